// Regular expressions of the studio, run by the interpreter's `re` module: its matcher keeps
// its backtracking state on the heap, so no pattern or text can overflow the native stack
// (std::regex recurses once per repeated character). Callers hold the GIL.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zemra::workbench {

struct RegexError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Span = std::pair<size_t, size_t>;  // [start, end) in characters (code points)

// Python's re dialect. Compiling checks the pattern (RegexError); the interpreter caches
// compiled patterns, so building one per call costs little.
class Regex {
public:
    Regex(const std::string& pattern_utf8, bool ignore_case = false);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Every match of one left-to-right scan, as spans.
    std::vector<Span> find_all(const std::string& text_utf8) const;
    // The text of group `group` of every match (empty where the group took no part).
    std::vector<std::string> find_all_texts(const std::string& text_utf8, int group) const;
    bool search(const std::string& text_utf8) const;
    // The first match that starts at or after character `pos`.
    std::optional<Span> search_from(const std::string& text_utf8, size_t pos) const;

    // A pattern that matches `text` literally (re.escape).
    static std::string escape(const std::string& text_utf8);

    // Python's re.subn: `templ` is a substitution template (\1, \g<name>, \n ...), checked
    // before any match (RegexError); count 0 replaces all. Returns the text and the count.
    std::pair<std::string, size_t> substitute(const std::string& templ_utf8, const std::string& text_utf8,
                                              size_t count = 0) const;

private:
    void* compiled_;  // the re.Pattern, owned
};

}  // namespace zemra::workbench
