#include "zemra/workbench/highlight.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cwctype>

#include "zemra/core/errors.hpp"
#include "zemra/kernel/kernel.hpp"
#include "zemra/workbench/search.hpp"

namespace zemra::workbench {

const std::vector<std::pair<std::string, std::string>>& token_colors() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"DVAR", "#56b6c2"}, {"INT", "#61afef"}, {"FLOAT", "#61afef"}, {"INT_POS", "#61afef"},
        {"FLOAT_POS", "#61afef"}, {"BOOLEAN", "#e5c07b"}, {"BOOLEAN_LITERAL", "#e5c07b"},
        {"RANGE", "#c678dd"}, {"PARAM", "#e5c07b"}, {"SET", "#e5c07b"}, {"SUBJECT_TO", "#a1c181"},
        {"MINIMIZE", "#a1c181"}, {"MAXIMIZE", "#a1c181"}, {"SUM", "#a1c181"}, {"FORALL", "#c678dd"},
        {"IN", "#c678dd"}, {"LE", "#e06c75"}, {"GE", "#e06c75"}, {"EQ", "#e06c75"}, {"NEQ", "#e06c75"},
        {"NUMBER", "#d19a66"}, {"NAME", "#abb2bf"}, {"ELLIPSIS", "#5c6370"}, {"DOTDOT", "#5c6370"},
        {"DOT", "#5c6370"}, {"STRING_LITERAL", "#98c379"}, {"STRING", "#98c379"},
        {"UMINUS", "#e06c75"}, {"TUPLE", "#c678dd"}, {"COMMENT", "#5c6370"},
    };
    return table;
}

IndexMap::IndexMap(const std::wstring& code) : len_(code.size()) {
    starts_.push_back(0);
    first_wide_.push_back(std::wstring::npos);
    for (size_t k = 0; k < code.size(); ++k) {
        if (code[k] == L'\n') {
            starts_.push_back(k + 1);
            first_wide_.push_back(std::wstring::npos);
        } else if (uint32_t(code[k]) > 0xFFFF && first_wide_.back() == std::wstring::npos) {
            first_wide_.back() = k;
        }
    }
}

size_t IndexMap::line_of(long long pos) const {
    size_t p = pos < 0 ? 0 : std::min(size_t(pos), len_);
    return size_t(std::upper_bound(starts_.begin(), starts_.end(), p) - starts_.begin()) - 1;
}

std::string IndexMap::index(long long pos) const {
    size_t p = pos < 0 ? 0 : std::min(size_t(pos), len_);
    size_t line = line_of(pos);
    if (first_wide_[line] < p)
        return std::to_string(line + 1) + ".0 + " + std::to_string(p - starts_[line]) + " chars";
    return std::to_string(line + 1) + "." + std::to_string(p - starts_[line]);
}

namespace {

// The error line must lie inside the text, so the mark is always visible and a rejected
// text never reads as clean.
SyntaxFault fault_of(const char* prefix, const std::exception& e, std::optional<long> lineno,
                     const std::wstring& code) {
    // The last line that holds text: an error "at end of input" belongs there, not on the
    // empty line after the final newline, which could carry no mark.
    long lines = 1, line_no = 1;
    for (size_t k = 0; k < code.size(); ++k) {
        if (code[k] == L'\n') ++line_no;
        else if (!std::iswspace(wint_t(code[k]))) lines = line_no;
    }
    long line = lineno.value_or(1);
    line = std::clamp(line, 1L, lines);
    std::string text = e.what();
    text = text.substr(0, text.find('\n'));
    // The core's own "Syntax error on line N: " would repeat (or, once clamped, contradict)
    // the line the message names.
    for (const char* head : {"Syntax error on line ", "Semantic error on line "}) {
        if (text.rfind(head, 0) != 0) continue;
        size_t k = std::strlen(head);
        while (k < text.size() && std::isdigit((unsigned char)text[k])) ++k;
        if (text.compare(k, 2, ": ") == 0) text = text.substr(k + 2);
    }
    if (text.empty()) text = "Unknown syntax error";
    return {int(line), std::string(prefix) + std::to_string(line) + ": " + text};
}

std::optional<long> lineno_of(const std::exception& e) {
    if (auto* s = dynamic_cast<const kernel::OplSyntaxError*>(&e)) return s->lineno;
    if (auto* s = dynamic_cast<const SemanticError*>(&e)) return s->lineno;
    return std::nullopt;
}

template <class Parse>
std::optional<SyntaxFault> check(const std::string& code, const std::wstring& wcode,
                                 std::vector<kernel::Token>& toks,
                                 std::vector<kernel::Token> (*lex)(std::string_view), Parse parse) {
    try {
        toks = lex(code);
    } catch (const std::exception& e) {
        toks.clear();
        return fault_of("Lexer Error on line ", e, lineno_of(e), wcode);
    }
    try {
        parse(toks);
    } catch (const std::exception& e) {
        return fault_of("Parser Error on line ", e, lineno_of(e), wcode);
    }
    return std::nullopt;
}

size_t wlen(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

size_t isqrt(size_t n) {
    size_t r = size_t(std::sqrt(double(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

bool word_char(wchar_t c) {
    if (c == L'_') return true;
    if (c < 0x80) return std::iswalnum(wint_t(c));
    return true;  // letters and digits of other scripts
}

// Ranges gathered by tag, in order, then written as editor indices, as many on each line as the
// rules beside FREE_RANGES_PER_LINE allow: its first ones by position.
//
// A range that follows one of its tag on the same line with only blanks between them (and, for
// the numbers of data, commas) extends it: Tk's cost of a line grows with its ranges, and the
// tags colour only the text's foreground, so a blank looks the same in most of them. A row of
// 1,000 numbers is one range.
class RangeSet {
public:
    RangeSet(const IndexMap& map, const std::wstring& code, bool commas_join_numbers)
        : map_(map), code_(code), commas_(commas_join_numbers), per_line_(size_t(map.lines()), 0) {}

    void add(const std::string& tag, long long start, long long end) {
        auto it = std::find_if(spans_.begin(), spans_.end(), [&](const auto& r) { return r.first == tag; });
        if (it == spans_.end()) {
            spans_.emplace_back(tag, std::vector<std::pair<long long, long long>>{});
            it = spans_.end() - 1;
        }
        auto& list = it->second;
        if (!list.empty() && joins(tag, list.back().second, start)) {
            list.back().second = std::max(list.back().second, end);
            return;
        }
        list.emplace_back(start, end);
        ++per_line_[map_.line_of(start)];
    }

    // The ranges kept, by tag, in the order they were added.
    std::vector<std::pair<std::string, Spans>> kept() const {
        // Per line over its free share: the start of the last range that is coloured.
        std::vector<long long> last_start(per_line_.size(), -1);
        std::vector<std::vector<long long>> starts(per_line_.size());
        for (const auto& [tag, spans] : spans_)
            for (const auto& [s, e] : spans) {
                size_t line = map_.line_of(s);
                if (per_line_[line] > FREE_RANGES_PER_LINE) starts[line].push_back(s);
            }
        size_t budget = LONG_LINE_BUDGET;
        for (size_t line = 0; line < starts.size(); ++line) {
            auto& st = starts[line];
            if (st.empty()) continue;
            size_t m = std::min({st.size(), MAX_RANGES_PER_LINE, isqrt(budget)});
            if (m > FREE_RANGES_PER_LINE) budget -= m * m;
            else m = FREE_RANGES_PER_LINE;
            std::nth_element(st.begin(), st.begin() + long(m - 1), st.end());
            last_start[line] = st[m - 1];
        }
        std::vector<std::pair<std::string, Spans>> out;
        for (const auto& [tag, spans] : spans_) {
            Spans keep;
            for (const auto& [s, e] : spans) {
                long long last = last_start[map_.line_of(s)];
                if (last >= 0 && s > last) continue;
                keep.emplace_back(size_t(s), size_t(e));
            }
            if (!keep.empty()) out.emplace_back(tag, std::move(keep));
        }
        return out;
    }

private:
    // Whether only separators lie in [from, to) of one line.
    bool joins(const std::string& tag, long long from, long long to) const {
        if (to < from || tag == "COMMENT") return false;  // a comment's italic blank may be wider
        bool commas = commas_ && tag == "NUMBER";
        for (long long k = from; k < to; ++k) {
            wchar_t c = code_[size_t(k)];
            if (c != L' ' && c != L'\t' && !(commas && c == L',')) return false;
        }
        return true;
    }

    const IndexMap& map_;
    const std::wstring& code_;
    bool commas_;
    std::vector<size_t> per_line_;
    std::vector<std::pair<std::string, std::vector<std::pair<long long, long long>>>> spans_;
};

}  // namespace

static std::vector<std::pair<std::string, std::vector<std::string>>> indices_of(
    const std::vector<std::pair<std::string, Spans>>& spans, const IndexMap& map) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& [tag, list] : spans) {
        std::vector<std::string> idx;
        for (const auto& [s, e] : list) {
            idx.push_back(map.index((long long)s));
            idx.push_back(map.index((long long)e));
        }
        out.emplace_back(tag, std::move(idx));
    }
    return out;
}

ColourPass colour_model(const std::string& code, const std::wstring& wcode) {
    ColourPass out;
    IndexMap map(wcode);
    std::vector<kernel::Token> toks;
    out.fault = check(code, wcode, toks, &kernel::tokenize_model,
                      [](const std::vector<kernel::Token>& t) { kernel::parse_model(t); });
    const auto& colors = token_colors();
    RangeSet ranges(map, wcode, false);
    for (const auto& t : toks) {
        const char* name = kernel::tok_name(t.type);
        bool known = std::any_of(colors.begin(), colors.end(), [&](const auto& c) { return c.first == name; });
        if (known) ranges.add(name, t.index, t.index + (long long)wlen(t.text));
    }
    out.spans = ranges.kept();
    return out;
}

ColourPass colour_data(const std::string& code, const std::wstring& wcode, bool validate) {
    ColourPass out;
    IndexMap map(wcode);
    if (validate) {
        std::vector<kernel::Token> toks;
        out.fault = check(code, wcode, toks, &kernel::tokenize_data,
                          [](const std::vector<kernel::Token>& t) { kernel::parse_data(t); });
    }
    static const std::pair<const wchar_t*, const char*> words[] = {
        {L"param", "PARAM"}, {L"set", "SET"}, {L"true", "BOOLEAN"}, {L"false", "BOOLEAN"}};
    RangeSet ranges(map, wcode, true);
    for (const auto& [word, tag] : words) {
        std::wstring w(word);
        for (size_t pos = wcode.find(w); pos != std::wstring::npos; pos = wcode.find(w, pos + 1)) {
            size_t end = pos + w.size();
            if (pos > 0 && word_char(wcode[pos - 1])) continue;
            if (end < wcode.size() && word_char(wcode[end])) continue;
            ranges.add(tag, (long long)pos, (long long)end);
        }
    }
    auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    for (size_t k = 0; k < wcode.size();) {
        if (!digit(wcode[k])) { ++k; continue; }
        size_t s = k;
        while (k < wcode.size() && digit(wcode[k])) ++k;
        if (k + 1 < wcode.size() && wcode[k] == L'.' && digit(wcode[k + 1])) {
            ++k;
            while (k < wcode.size() && digit(wcode[k])) ++k;
        }
        ranges.add("NUMBER", (long long)s, (long long)k);
    }
    out.spans = ranges.kept();
    return out;
}

HighlightPass highlight_model(const std::string& code) {
    std::wstring wcode = to_wide(code);
    ColourPass pass = colour_model(code, wcode);
    return {indices_of(pass.spans, IndexMap(wcode)), pass.fault};
}

HighlightPass highlight_data(const std::string& code, bool validate) {
    std::wstring wcode = to_wide(code);
    ColourPass pass = colour_data(code, wcode, validate);
    return {indices_of(pass.spans, IndexMap(wcode)), pass.fault};
}

}  // namespace zemra::workbench
