// One highlighting pass over an editor's text: the colour ranges of each tag, as editor
// indices ("line.column"), and the syntax error the compiler core reports, if any.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemra/workbench/mirror.hpp"

namespace zemra::workbench {

// Tk's cost of tagging, laying out and reading back (get) one line grows with the square of
// the colour ranges on it (Tk 8.6.13: 3.3 us a range to tag at 100 ranges on a line, 95 us at
// 1,000; redrawing a line after a key 2 ms at 100 ranges, 20 ms at 500, 110 ms at 1,200), and
// the studio colours its buffers after every pause in typing. So a run of tokens of one colour
// with only blanks between them (in data, also commas between numbers) is one range, and every
// line keeps the colours of its first FREE_RANGES_PER_LINE ranges, which cost no more than short
// lines do per range; past those, a line is coloured up to MAX_RANGES_PER_LINE ranges (a key on
// it stays within about 30 ms) while the pass's LONG_LINE_BUDGET lasts, a line of m ranges
// spending m * m of it, earlier lines first. A row of 1,000 numbers is one range; a one-line
// model of 250,000 terms gets its first 500 ranges coloured.
constexpr size_t FREE_RANGES_PER_LINE = 100;
constexpr size_t MAX_RANGES_PER_LINE = 500;
constexpr size_t LONG_LINE_BUDGET = 2'000'000;

// The colour of each model token type, in tag order.
const std::vector<std::pair<std::string, std::string>>& token_colors();

struct SyntaxFault {
    int line;             // the editor line marked "ERROR", within the text
    std::string message;  // "Lexer Error on line N: ..." / "Parser Error on line N: ..."
};

struct HighlightPass {
    std::vector<std::pair<std::string, std::vector<std::string>>> ranges;  // tag -> start,end,...
    std::optional<SyntaxFault> fault;
};

// `code` is the editor's text with its final newline (UTF-8).
HighlightPass highlight_model(const std::string& code);
HighlightPass highlight_data(const std::string& code, bool validate);

// The same passes with the ranges as character offsets; `wcode` is `code` in code points.
struct ColourPass {
    std::vector<std::pair<std::string, Spans>> spans;  // tag -> ranges, ascending
    std::optional<SyntaxFault> fault;
};
ColourPass colour_model(const std::string& code, const std::wstring& wcode);
ColourPass colour_data(const std::string& code, const std::wstring& wcode, bool validate);

// Maps character offsets of a text to editor indices. Tk 8.6 gives a character outside the
// Basic Multilingual Plane two columns, but "+ N chars" steps over it as one: past such a
// character on its line, a position is written "line.0 + N chars".
class IndexMap {
public:
    explicit IndexMap(const std::wstring& code);
    std::string index(long long pos) const;
    size_t line_of(long long pos) const;  // 0-based
    int lines() const { return int(starts_.size()); }

private:
    std::vector<size_t> starts_;
    std::vector<size_t> first_wide_;  // per line: offset of its first such character, or npos
    size_t len_;
};

}  // namespace zemra::workbench
