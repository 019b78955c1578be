/*
 * Converts between UTF-8 and wide text and runs plain and regex searches on it. A case-sensitive
 * plain search stays in std::wstring; other searches go through Regex in UTF-8, with plain
 * patterns escaped first. The offsets of both routes are used alike, so both must count in
 * characters. The plain branch of replace_all builds its result from find_all, while regex
 * replacement is left to Regex::substitute.
 */
#include "zemra/workbench/search.hpp"

#include "zemra/core/utf8.hpp"

#include <algorithm>
#include "zemra/workbench/regex.hpp"

namespace zemra::workbench {

std::wstring to_wide(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t k = 0; k < s.size();) {
        unsigned char c = s[k];
        uint32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 3; }
        else { cp = 0xFFFD; n = 0; }
        ++k;
        // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and gives (3 << 6) | 0x29
        // = 0xE9. The bound on k stops at the end of a string that is cut off inside a sequence.
        for (int m = 0; m < n && k < s.size(); ++m, ++k) cp = (cp << 6) | (s[k] & 0x3F);
        out += wchar_t(cp);
    }
    return out;
}

std::string to_utf8(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w) append_utf8(out, uint32_t(wc));
    return out;
}

std::vector<Match> find_all(const std::wstring& text, const std::wstring& pattern, bool regex,
                            bool case_sensitive) {
    std::vector<Match> out;
    if (!regex) {
        if (pattern.empty()) return out;
        if (case_sensitive) {
            // Going on at the end of each match keeps matches apart: "aa" in "aaaa" gives [0, 2)
            // and [2, 4). An empty pattern has returned already; here it would never advance.
            for (size_t pos = text.find(pattern); pos != std::wstring::npos;
                 pos = text.find(pattern, pos + pattern.size()))
                out.emplace_back(pos, pos + pattern.size());
            return out;
        }
        // Ignoring case is the interpreter's: the same whatever the process's locale.
        return Regex(Regex::escape(to_utf8(pattern)), true).find_all(to_utf8(text));
    }
    return Regex(to_utf8(pattern), !case_sensitive).find_all(to_utf8(text));
}

std::optional<Match> find_next_plain(const std::wstring& text, const std::wstring& pattern, size_t from,
                                     bool case_sensitive) {
    if (pattern.empty()) return std::nullopt;
    if (case_sensitive) {
        size_t pos = text.find(pattern, std::min(from, text.size()));
        if (pos == std::wstring::npos) pos = text.find(pattern);
        if (pos == std::wstring::npos) return std::nullopt;
        return Match{pos, pos + pattern.size()};
    }
    const Regex literal(Regex::escape(to_utf8(pattern)), true);
    const std::string utf8 = to_utf8(text);
    if (auto m = literal.search_from(utf8, from)) return m;
    return literal.search_from(utf8, 0);
}

std::pair<std::wstring, size_t> replace_all(const std::wstring& text, const std::wstring& pattern,
                                            const std::wstring& replacement, bool regex,
                                            bool case_sensitive) {
    std::wstring out;
    size_t count = 0, last = 0;
    if (!regex) {
        // Each turn copies the gap since the last match, then the replacement: "a" to "bb" in
        // "xay" gives "x", "bb" and the tail "y". Without a match the tail is the whole text.
        for (const auto& [s, e] : find_all(text, pattern, false, case_sensitive)) {
            out.append(text, last, s - last);
            out += replacement;
            last = e;
            ++count;
        }
        out.append(text, last, std::wstring::npos);
        return {out, count};
    }
    auto [replaced, n] = Regex(to_utf8(pattern), !case_sensitive).substitute(to_utf8(replacement), to_utf8(text));
    return {to_wide(replaced), n};
}

std::wstring replace_first(const std::wstring& text, const std::wstring& pattern,
                           const std::wstring& templ, bool case_sensitive) {
    return to_wide(Regex(to_utf8(pattern), !case_sensitive).substitute(to_utf8(templ), to_utf8(text), 1).first);
}

}  // namespace zemra::workbench
