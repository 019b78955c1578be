// One highlighting pass over an editor's text: the colour ranges of each tag, as editor
// indices ("line.column"), and the syntax error the compiler core reports, if any.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemra::workbench {

// A line with more coloured tokens than this is left uncoloured: Tk's cost of tagging one
// line grows with the square of the ranges on it, so a one-line model of a few hundred
// thousand terms held the window for minutes, and 300 data rows of 400 numbers for 20 s.
// Up to this many, colouring costs at most a few times what short lines cost per token.
constexpr size_t MAX_RANGES_PER_LINE = 100;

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
