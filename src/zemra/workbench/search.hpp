// Find and replace over an editor's text, in characters (code points) as the editor counts
// them. Regular expressions and replacement templates are Python's re (\1, \g<name>, \n, ...);
// see regex.hpp. Callers hold the GIL.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemra/workbench/regex.hpp"

namespace zemra::workbench {

using Match = std::pair<size_t, size_t>;  // [start, end) in characters

std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& w);

// Every occurrence, left to right, non-overlapping. Plain mode matches the text literally.
// Case is ignored as Python's re ignores it (Unicode, whatever the locale), in every mode.
// An empty plain pattern gives nothing. Raises RegexError for a bad pattern.
std::vector<Match> find_all(const std::wstring& text, const std::wstring& pattern, bool regex,
                            bool case_sensitive);

// The next occurrence of a plain pattern: the first that starts at or after `from`, else the
// first in the text (the search wraps around once). Occurrences may overlap the one before.
// An empty pattern gives nothing.
std::optional<Match> find_next_plain(const std::wstring& text, const std::wstring& pattern, size_t from,
                                     bool case_sensitive);

// Replaces every occurrence. In regex mode `replacement` is a template; otherwise it goes in
// as typed. Returns the new text and the count. Raises RegexError for a bad pattern/template.
std::pair<std::wstring, size_t> replace_all(const std::wstring& text, const std::wstring& pattern,
                                            const std::wstring& replacement, bool regex,
                                            bool case_sensitive);

// Substitutes the first regex match inside `text` only (the text of a selection).
std::wstring replace_first(const std::wstring& text, const std::wstring& pattern,
                           const std::wstring& templ, bool case_sensitive);

}  // namespace zemra::workbench
