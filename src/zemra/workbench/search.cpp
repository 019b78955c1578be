#include "zemra/workbench/search.hpp"

#include "zemra/core/utf8.hpp"

#include <cwctype>
#include <regex>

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

namespace {

std::wregex compile(const std::wstring& pattern, bool case_sensitive) {
    try {
        auto flags = std::regex::ECMAScript;
        if (!case_sensitive) flags |= std::regex::icase;
        return std::wregex(pattern, flags);
    } catch (const std::regex_error& e) {
        throw RegexError(std::string("Invalid regular expression: ") + e.what());
    }
}

std::wstring fold(const std::wstring& s) {
    std::wstring out(s);
    for (auto& c : out) c = wchar_t(std::towlower(wint_t(c)));
    return out;
}

// A parsed replacement template: literal pieces and group references.
struct Piece {
    std::wstring lit;
    int group = -1;  // -1: literal
};

std::vector<Piece> parse_template(const std::wstring& t, size_t groups) {
    std::vector<Piece> out;
    std::wstring lit;
    auto flush = [&] { if (!lit.empty()) { out.push_back({lit, -1}); lit.clear(); } };
    auto ref = [&](size_t g) {
        if (g > groups) throw RegexError("invalid group reference " + std::to_string(g));
        flush();
        out.push_back({L"", int(g)});
    };
    for (size_t k = 0; k < t.size(); ++k) {
        wchar_t c = t[k];
        if (c != L'\\') { lit += c; continue; }
        if (k + 1 >= t.size()) throw RegexError("bad escape (end of pattern)");
        wchar_t e = t[++k];
        if (e >= L'1' && e <= L'9') {
            size_t g = size_t(e - L'0');
            if (k + 1 < t.size() && t[k + 1] >= L'0' && t[k + 1] <= L'9') g = g * 10 + size_t(t[++k] - L'0');
            ref(g);
        } else if (e == L'0') {
            // \0 and octal escapes: a NUL or the octal character.
            unsigned v = 0;
            int n = 0;
            while (n < 2 && k + 1 < t.size() && t[k + 1] >= L'0' && t[k + 1] <= L'7') v = v * 8 + unsigned(t[++k] - L'0'), ++n;
            lit += wchar_t(v);
        } else if (e == L'g') {
            if (k + 1 >= t.size() || t[k + 1] != L'<') throw RegexError("missing <");
            size_t close = t.find(L'>', k + 2);
            if (close == std::wstring::npos) throw RegexError("missing >, unterminated name");
            std::wstring name = t.substr(k + 2, close - k - 2);
            if (name.empty()) throw RegexError("missing group name");
            size_t g = 0;
            for (wchar_t d : name) {
                if (d < L'0' || d > L'9') throw RegexError("unknown group name");
                g = g * 10 + size_t(d - L'0');
            }
            ref(g);
            k = close;
        } else {
            switch (e) {
                case L'n': lit += L'\n'; break;
                case L't': lit += L'\t'; break;
                case L'r': lit += L'\r'; break;
                case L'f': lit += L'\f'; break;
                case L'v': lit += L'\v'; break;
                case L'a': lit += L'\a'; break;
                case L'b': lit += L'\b'; break;
                case L'\\': lit += L'\\'; break;
                default:
                    if ((e >= L'a' && e <= L'z') || (e >= L'A' && e <= L'Z'))
                        throw RegexError("bad escape \\" + std::string(1, char(e)));
                    lit += L'\\';
                    lit += e;
            }
        }
    }
    flush();
    return out;
}

std::wstring expand(const std::vector<Piece>& pieces, const std::wsmatch& m) {
    std::wstring out;
    for (const auto& p : pieces) {
        if (p.group < 0) out += p.lit;
        else if (m[size_t(p.group)].matched) out += m[size_t(p.group)].str();
    }
    return out;
}

}  // namespace

std::vector<Match> find_all(const std::wstring& text, const std::wstring& pattern, bool regex,
                            bool case_sensitive) {
    std::vector<Match> out;
    if (!regex) {
        if (pattern.empty()) return out;
        const std::wstring hay = case_sensitive ? text : fold(text);
        const std::wstring needle = case_sensitive ? pattern : fold(pattern);
        for (size_t pos = hay.find(needle); pos != std::wstring::npos; pos = hay.find(needle, pos + needle.size()))
            out.emplace_back(pos, pos + needle.size());
        return out;
    }
    std::wregex re = compile(pattern, case_sensitive);
    for (auto it = std::wsregex_iterator(text.begin(), text.end(), re); it != std::wsregex_iterator(); ++it)
        out.emplace_back(size_t(it->position(0)), size_t(it->position(0) + it->length(0)));
    return out;
}

std::pair<std::wstring, size_t> replace_all(const std::wstring& text, const std::wstring& pattern,
                                            const std::wstring& replacement, bool regex,
                                            bool case_sensitive) {
    std::wstring out;
    size_t count = 0, last = 0;
    if (!regex) {
        for (const auto& [s, e] : find_all(text, pattern, false, case_sensitive)) {
            out.append(text, last, s - last);
            out += replacement;
            last = e;
            ++count;
        }
        out.append(text, last, std::wstring::npos);
        return {out, count};
    }
    std::wregex re = compile(pattern, case_sensitive);
    auto pieces = parse_template(replacement, re.mark_count());  // checked before any match
    for (auto it = std::wsregex_iterator(text.begin(), text.end(), re); it != std::wsregex_iterator(); ++it) {
        size_t s = size_t(it->position(0));
        out.append(text, last, s - last);
        out += expand(pieces, *it);
        last = s + size_t(it->length(0));
        ++count;
    }
    out.append(text, last, std::wstring::npos);
    return {out, count};
}

std::wstring replace_first(const std::wstring& text, const std::wstring& pattern,
                           const std::wstring& templ, bool case_sensitive) {
    std::wregex re = compile(pattern, case_sensitive);
    auto pieces = parse_template(templ, re.mark_count());
    std::wsmatch m;
    if (!std::regex_search(text, m, re)) return text;
    return m.prefix().str() + expand(pieces, m) + m.suffix().str();
}

}  // namespace zemra::workbench
