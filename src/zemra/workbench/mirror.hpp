// What the studio knows of an editor without reading it back from Tk: its text, and the colour
// ranges Tk holds on it. Tk's cost of reading back or untagging a line grows with the square of
// the colour ranges on it, so the studio follows each edit here instead, and recolours by the
// difference between the colours a pass wants and those already there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zemra::workbench {

// [start, end) in characters (code points) of the editor's text; sorted, disjoint, and never
// touching (Tk merges two ranges of one tag that meet).
using Spans = std::vector<std::pair<size_t, size_t>>;

// Adds (on) or removes (off) `s` in `spans`.
void merge_spans(Spans& spans, const Spans& s, bool on);

struct ColourChange {
    std::string tag;
    Spans off, on;  // ranges to untag, ranges to tag
};

class EditorMirror {
public:
    // The editor's whole text as Tk holds it, with its final newline; the colours on it are
    // unknown until forget_colours() (the caller untags everything).
    void reset(std::wstring text);
    void forget_colours() { colours_.clear(); }

    const std::wstring& text() const { return text_; }
    uint64_t version() const { return version_; }
    size_t lines() const;                        // Tk's lines of text: the newlines
    // The character offset of Tk's index "line.column" (columns as Tk 8.6 counts them: two for
    // a character outside the Basic Multilingual Plane); clamped to the text.
    size_t offset(long line, long column) const;
    bool line_start(size_t at) const { return at == 0 || (at <= text_.size() && text_[at - 1] == L'\n'); }

    // Edits, with Tk's rules: nothing goes after the final newline, which is never deleted.
    // Inserted text takes the colours present on both sides of it, or exactly `tags` when given.
    void insert(size_t at, const std::wstring& s, const std::vector<std::string>* tags = nullptr);
    void erase(size_t from, size_t to);

    // The colours Tk holds, as the studio gave them.
    const std::vector<std::pair<std::string, Spans>>& colours() const { return colours_; }
    void colour(const std::string& tag, const Spans& s, bool on);
    // What turns the colours held into `wanted` (tags absent from `wanted` are to be cleared).
    std::vector<ColourChange> difference(const std::vector<std::pair<std::string, Spans>>& wanted) const;

private:
    Spans* spans_of(const std::string& tag, bool make);
    void edited();

    std::wstring text_ = L"\n";
    std::vector<std::pair<std::string, Spans>> colours_;
    uint64_t version_ = 0;
    mutable uint64_t starts_version_ = ~uint64_t(0);
    mutable std::vector<size_t> starts_;  // offset of each line's start
};

}  // namespace zemra::workbench
