/*
 * Follows an editor's text and the colour ranges of each tag through insertions and deletions, as
 * plain arithmetic on character offsets. The range helpers unite, subtract and normalise sorted
 * lists, and every change to colours_ has to leave its lists sorted, disjoint and not touching.
 * Edits move the ranges along with the text and raise a version number, by which lines() knows
 * when its table of line starts is stale. difference() compares wanted colours with those held and
 * changes neither.
 */
#include "zemra/workbench/mirror.hpp"

#include <algorithm>

namespace zemra::workbench {

namespace {

// `a` with every range of `b` added.
Spans unite(const Spans& a, const Spans& b) {
    Spans out;
    out.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // Takes whichever list has the lower start next, so one pass over two sorted lists is
        // enough. A range that meets the last one extends it: [0,3) and [3,5) give [0,5).
        const auto& next = (j == b.size() || (i < a.size() && a[i].first <= b[j].first)) ? a[i++] : b[j++];
        if (next.first >= next.second) continue;
        if (!out.empty() && next.first <= out.back().second) out.back().second = std::max(out.back().second, next.second);
        else out.push_back(next);
    }
    return out;
}

// `a` without the ranges of `b`.
Spans subtract(const Spans& a, const Spans& b) {
    Spans out;
    // Both lists are sorted, so j never moves back. k runs ahead separately because one range of b
    // may reach into several ranges of a. Example: [0,10) without [2,4) and [6,12) leaves [0,2)
    // and [4,6).
    size_t j = 0;
    for (auto [s, e] : a) {
        while (j < b.size() && b[j].second <= s) ++j;
        size_t k = j;
        while (s < e && k < b.size() && b[k].first < e) {
            if (b[k].first > s) out.emplace_back(s, b[k].first);
            s = std::max(s, b[k].second);
            ++k;
        }
        if (s < e) out.emplace_back(s, e);
    }
    return out;
}

// Sorted and merged where ranges meet or overlap.
Spans normal(Spans s) {
    if (!std::is_sorted(s.begin(), s.end())) std::sort(s.begin(), s.end());
    return unite(s, {});
}

}  // namespace

// Only `s` is normalised; `spans` must already be in order.
void merge_spans(Spans& spans, const Spans& s, bool on) {
    spans = on ? unite(spans, normal(s)) : subtract(spans, normal(s));
}

void EditorMirror::reset(std::wstring text) {
    // The text is never empty after this, which insert() and erase() rely on when they compute
    // size() - 1.
    if (text.empty() || text.back() != L'\n') text += L'\n';
    text_ = std::move(text);
    edited();
}

// Counts changes of the text only; colour() leaves the version alone.
void EditorMirror::edited() { ++version_; }

size_t EditorMirror::lines() const {
    if (starts_version_ != version_) {
        // Holds one entry more than there are lines: "ab\nc\n" gives 0, 3, 5. The last entry lets
        // offset() find the end of the last line like that of the others.
        starts_.assign(1, 0);
        for (size_t k = 0; k < text_.size(); ++k)
            if (text_[k] == L'\n') starts_.push_back(k + 1);
        starts_version_ = version_;
    }
    return starts_.size() - 1;
}

size_t EditorMirror::offset(long line, long column) const {
    size_t n = lines();
    if (line < 1) return 0;
    if (size_t(line) > n) return text_.size();
    size_t start = starts_[size_t(line) - 1], stop = starts_[size_t(line)] - 1;  // at its newline
    size_t at = start;
    // A column that falls inside a two-column character lands behind it, and one past the end of
    // the line stops at its newline.
    for (long col = 0; col < column && at < stop; ++at) col += uint32_t(text_[at]) > 0xFFFF ? 2 : 1;
    return at;
}

void EditorMirror::insert(size_t at, const std::wstring& s, const std::vector<std::string>* tags) {
    at = std::min(at, text_.size() - 1);
    if (s.empty()) return;
    text_.insert(at, s);
    size_t n = s.size();
    // Ranges behind the insertion shift by n. With [2,6) and three characters inserted at 4, the
    // range grows to [2,9) without `tags`, and splits into [2,4) and [7,9) with them. The split
    // must come before colour(), which works on the new offsets.
    for (auto& [tag, spans] : colours_) {
        Spans out;
        out.reserve(spans.size() + 1);
        for (auto [a, b] : spans) {
            if (b <= at) out.emplace_back(a, b);
            else if (a >= at) out.emplace_back(a + n, b + n);
            else if (!tags) out.emplace_back(a, b + n);
            else {
                out.emplace_back(a, at);
                out.emplace_back(at + n, b + n);
            }
        }
        spans = std::move(out);
    }
    if (tags)
        for (const auto& t : *tags) colour(t, {{at, at + n}}, true);
    edited();
}

void EditorMirror::erase(size_t from, size_t to) {
    size_t len = text_.size();
    to = std::min(to, len);
    from = std::min(from, to);
    // Tk keeps a final newline: a deletion that reaches the end takes the newline before the
    // deleted lines instead, and the newline that stays loses its tags.
    bool to_end = to == len;
    if (to_end) {
        to = len - 1;
        // For "ab\ncd\n", erase(3, 6) becomes the range [2,5) and leaves "ab\n".
        if (from > 0 && line_start(from)) --from;
    }
    if (from < to) {
        text_.erase(from, to - from);
        size_t gone = to - from;
        // Maps an old offset to its new one; offsets inside the deleted part collapse onto `from`.
        // A range deleted entirely thus becomes empty and is dropped, and normal() joins two that
        // now meet.
        auto at = [&](size_t p) { return p <= from ? p : p <= to ? from : p - gone; };
        for (auto& [tag, spans] : colours_) {
            Spans out;
            for (auto [a, b] : spans)
                if (at(a) < at(b)) out.emplace_back(at(a), at(b));
            spans = normal(std::move(out));
        }
        edited();
    }
    if (to_end)
        for (auto& [tag, spans] : colours_) spans = subtract(spans, {{text_.size() - 1, text_.size()}});
}

// The pointer leads into colours_ and may dangle once another tag is added. Without `make`,
// removing an unknown tag creates no entry.
Spans* EditorMirror::spans_of(const std::string& tag, bool make) {
    for (auto& [t, s] : colours_)
        if (t == tag) return &s;
    if (!make) return nullptr;
    colours_.emplace_back(tag, Spans{});
    return &colours_.back().second;
}

void EditorMirror::colour(const std::string& tag, const Spans& s, bool on) {
    Spans* spans = spans_of(tag, on);
    if (spans) merge_spans(*spans, s, on);
}

std::vector<ColourChange> EditorMirror::difference(const std::vector<std::pair<std::string, Spans>>& wanted) const {
    std::vector<ColourChange> out;
    auto held_of = [&](const std::string& tag) -> const Spans* {
        for (const auto& [t, s] : colours_)
            if (t == tag) return &s;
        return nullptr;
    };
    static const Spans none;
    for (const auto& [tag, raw] : wanted) {
        Spans want = normal(raw);
        const Spans* held = held_of(tag);
        if (!held) held = &none;
        // Held [0,10) and wanted [5,15) give off [0,5) and on [10,15), so the common part is not
        // touched. Each entry is compared on its own, so a tag belongs in `wanted` once.
        ColourChange c{tag, subtract(*held, want), subtract(want, *held)};
        if (!c.off.empty() || !c.on.empty()) out.push_back(std::move(c));
    }
    for (const auto& [tag, held] : colours_) {
        bool asked = std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == tag; });
        if (!asked && !held.empty()) out.push_back({tag, held, {}});
    }
    return out;
}

}  // namespace zemra::workbench
