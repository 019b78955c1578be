#include "zemra/genai/redact.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zemra::genai {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

namespace {

const char* const kSecretVars[] = {"OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"};
const char* const kMask = "[redacted]";

// The fewest consecutive characters of a key that count as showing it.
constexpr size_t kRun = 8;
// Very short values would mask ordinary words; nobody's key is that short.
constexpr size_t kShortestKey = 6;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool base64_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '-' || c == '_';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The windows of `width` symbols, packed into a number, that no text may show. A symbol is a
// byte (letter case kept or ignored) or a hex digit, so that a hex window spans 16 digits:
// the same 8 characters of the key as elsewhere, and too long for numbers in a model or its
// data to match by chance.
struct Grams {
    enum Alphabet { Bytes, Letters, HexDigits };  // Letters: bytes, letter case ignored
    size_t width;
    Alphabet alphabet;
    bool widen;  // a hit spreads over the base64 word around it
    std::unordered_set<uint64_t> set;

    unsigned bits() const { return alphabet == HexDigits ? 4 : 8; }
    // The symbol for `c`, or -1 when it cannot be part of a window.
    int symbol(unsigned char c) const {
        return alphabet == HexDigits ? hex_value(static_cast<char>(c)) : alphabet == Letters ? fold(c) : c;
    }
    uint64_t mask() const { return width * bits() >= 64 ? ~uint64_t{0} : (uint64_t{1} << (width * bits())) - 1; }

    void add(std::string_view s) {
        for (size_t i = 0; i + width <= s.size(); ++i) {
            uint64_t v = 0;
            for (size_t k = 0; k < width; ++k) v = v << bits() | static_cast<uint64_t>(symbol(static_cast<unsigned char>(s[i + k])));
            set.insert(v);
        }
    }
};

// Whole 3-byte groups only: the characters of a partial group depend on the bytes around it.
std::string base64_groups(std::string_view bytes, const char* alphabet) {
    std::string out;
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
    }
    return out;
}

std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

// One character of a view of the text, and the bytes of the text it stands for.
struct Unit {
    unsigned char c;
    size_t begin, end;
};

// The value of `n` hex digits at `p`, or -1.
long hex_at(std::string_view s, size_t p, size_t n) {
    if (p + n > s.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < n; ++k) {
        int d = hex_value(s[p + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Characters that show nothing or only a gap: split into a key, they hide it from a plain search.
bool blank(long cp) {
    return cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0xA0 || cp == 0xAD || cp == 0x180E ||
           (cp >= 0x2000 && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x2060 || cp == 0x3000 || cp == 0xFEFF;
}

// The code point of the UTF-8 sequence at `i` and its length, or length 0 when it is none.
size_t utf8_at(std::string_view s, size_t i, long& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || n == 4 || i + n > s.size()) return 0;  // four-byte characters are never blank
    cp = n == 2 ? c & 0x1F : c & 0x0F;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    return n;
}

// The text as the bytes it stands for: blanks left out, and `\uXXXX`, `\xXX`, `\/` and `%XX`
// read as the character they escape (0 for a non-ASCII one, which no pattern holds).
std::vector<Unit> decoded_view(std::string_view s) {
    std::vector<Unit> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        long cp = static_cast<unsigned char>(s[i]), v;
        size_t n = 1;
        if (cp >= 0x80) {
            size_t len = utf8_at(s, i, v);
            if (len && blank(v)) {
                i += len;
                continue;
            }
            out.push_back({static_cast<unsigned char>(cp), i, i + 1});
            ++i;
            continue;
        }
        if (s[i] == '\\' && i + 1 < s.size()) {
            if (s[i + 1] == 'u' && (v = hex_at(s, i + 2, 4)) >= 0)
                cp = v, n = 6;
            else if (s[i + 1] == 'x' && (v = hex_at(s, i + 2, 2)) >= 0)
                cp = v, n = 4;
            else if (s[i + 1] == '/')
                cp = '/', n = 2;
        } else if (s[i] == '%' && (v = hex_at(s, i + 1, 2)) >= 0) {
            cp = v, n = 3;
        }
        if (!blank(cp)) out.push_back({static_cast<unsigned char>(n == 6 && cp >= 0x80 ? 0 : cp), i, i + n});
        i += n;
    }
    return out;
}

std::vector<Unit> raw_view(std::string_view s) {
    std::vector<Unit> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) out.push_back({static_cast<unsigned char>(s[i]), i, i + 1});
    return out;
}

struct Hit {
    size_t begin, end;
    bool widen;
};

void find_hits(const std::vector<Unit>& view, const Grams& g, std::vector<Hit>& hits) {
    if (g.set.empty()) return;
    const uint64_t mask = g.mask();
    uint64_t v = 0;
    size_t run = 0;  // symbols in a row so far
    for (size_t i = 0; i < view.size(); ++i) {
        int sym = g.symbol(view[i].c);
        if (sym < 0) {
            run = 0;
            continue;
        }
        v = (v << g.bits() | static_cast<uint64_t>(sym)) & mask;
        if (++run >= g.width && g.set.count(v)) hits.push_back({view[i + 1 - g.width].begin, view[i].end, g.widen});
    }
}

// The patterns for these keys.
std::vector<Grams> key_patterns(const std::vector<std::string>& keys) {
    std::vector<Grams> out;
    Grams plain{kRun, Grams::Letters, false, {}}, hex{2 * kRun, Grams::HexDigits, false, {}},
        encoded{kRun, Grams::Bytes, true, {}};
    for (const std::string& value : keys) {
        std::string_view key = value;
        if (key.size() < kShortestKey) continue;
        if (key.size() < kRun) {
            out.push_back(Grams{key.size(), Grams::Letters, false, {}});
            out.back().add(key);
            continue;
        }
        plain.add(key);
        hex.add(hex_of(key));
        // The key starts a 3-byte group after 0, 1 or 2 of its bytes, whatever precedes it.
        for (size_t skip = 0; skip < 3; ++skip)
            for (const char* alphabet : {kBase64, kBase64Url}) encoded.add(base64_groups(key.substr(skip), alphabet));
    }
    out.push_back(std::move(plain));
    out.push_back(std::move(hex));
    out.push_back(std::move(encoded));
    return out;
}

// The patterns for the keys set now, built again only when a key changes.
const std::vector<Grams>& current_patterns() {
    thread_local std::vector<std::string> keys;
    thread_local std::vector<Grams> patterns;
    thread_local bool built = false;
    std::vector<std::string> now;
    for (const char* var : kSecretVars) now.push_back(env(var));
    if (!built || now != keys) {
        patterns = key_patterns(now);
        keys = std::move(now);
        built = true;
    }
    return patterns;
}

std::string redact_keys(const std::string& text) {
    const std::vector<Grams>& patterns = current_patterns();
    std::vector<Hit> hits;
    for (const std::vector<Unit>& view : {raw_view(text), decoded_view(text)})
        for (const Grams& g : patterns) find_hits(view, g, hits);
    if (hits.empty()) return text;
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.begin < b.begin; });
    std::string out;
    size_t done = 0;  // text before this is copied or masked
    for (size_t k = 0; k < hits.size();) {
        size_t begin = std::max(hits[k].begin, done), end = hits[k].end;
        bool widen = hits[k].widen;
        for (++k; k < hits.size() && hits[k].begin <= end; ++k) end = std::max(end, hits[k].end), widen |= hits[k].widen;
        if (end <= done) continue;
        if (widen) {
            while (begin > done && base64_char(text[begin - 1])) --begin;
            while (end < text.size() && base64_char(text[end])) ++end;
            while (end < text.size() && text[end] == '=') ++end;
            while (k < hits.size() && hits[k].begin <= end) end = std::max(end, hits[k++].end);
        }
        out.append(text, done, begin - done);
        out += kMask;
        done = end;
    }
    out.append(text, done, std::string::npos);
    return out;
}

bool url_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~%!$&'()*+,;=:").find(c) != std::string_view::npos;
}

}  // namespace

std::string redact(std::string text) {
    text = redact_keys(text);
    // scheme://user:password@host -> scheme://[redacted]@host
    for (size_t p = text.find("://"); p != std::string::npos; p = text.find("://", p + 3)) {
        size_t b = p + 3, e = b;
        while (e < text.size() && url_char(text[e]) && text[e] != '@') ++e;
        if (e < text.size() && text[e] == '@' && e > b) text.replace(b, e - b, kMask);
    }
    // ?key=... / &key=... (the Gemini API accepts the key as a query parameter)
    for (const char* k : {"key=", "api_key=", "apikey="}) {
        for (size_t p = text.find(k); p != std::string::npos; p = text.find(k, p + 1)) {
            if (p > 0 && text[p - 1] != '?' && text[p - 1] != '&') continue;
            size_t b = p + std::char_traits<char>::length(k), e = b;
            while (e < text.size() && text[e] != '&' && text[e] != ' ' && text[e] != '\'' && text[e] != '"' &&
                   text[e] != '\n')
                ++e;
            if (e > b) text.replace(b, e - b, kMask);
        }
    }
    return text;
}

}  // namespace zemra::genai
