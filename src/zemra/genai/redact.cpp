#include "zemra/genai/redact.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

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
    // The symbol for `c`, or -1 when it cannot be part of a window (keys are ASCII).
    int symbol(char32_t c) const {
        if (c >= 0x80) return -1;
        unsigned char b = static_cast<unsigned char>(c);
        return alphabet == HexDigits ? hex_value(static_cast<char>(b)) : alphabet == Letters ? fold(b) : b;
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

// One character of a view of the text (a byte of the raw text, a code point of a decoded
// view), and the bytes of the text it stands for.
struct Unit {
    char32_t c;
    size_t begin, end;
};

// The value of `n` hex digits at `p` of a view, or -1.
long hex_at(const std::vector<Unit>& s, size_t p, size_t n) {
    if (p + n > s.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < n; ++k) {
        int d = s[p + k].c < 0x80 ? hex_value(static_cast<char>(s[p + k].c)) : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Characters that show nothing or only a gap: split into a key, they hide it from a plain search.
bool blank(char32_t cp) {
    return cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0xA0 || cp == 0xAD || cp == 0x34F || cp == 0x61C ||
           cp == 0x115F || cp == 0x1160 || cp == 0x17B4 || cp == 0x17B5 || cp == 0x180E ||
           (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) ||
           cp == 0x3000 || cp == 0x3164 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 ||
           (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0xE0000 && cp <= 0xE0FFF);
}

// The code point of the UTF-8 sequence at `i` and its length, or length 0 when it is none.
size_t utf8_at(std::string_view s, size_t i, char32_t& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3F);
    }
    return n;
}

// The ASCII text a character stands for under NFKC (fullwidth `ｓ`, mathematical `𝐬`, circled
// `ⓢ` are `s`), or "" when its compatibility form is not ASCII. Python's own Unicode tables
// answer, once per character and thread.
const std::string& nfkc_ascii(char32_t cp) {
    thread_local std::unordered_map<char32_t, std::string> known;
    auto it = known.find(cp);
    if (it != known.end()) return it->second;
    std::string ascii;
    if (Py_IsInitialized() && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        pybind11::gil_scoped_acquire gil;
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);  // a caller may be between an error and its report
        try {
            auto ch = pybind11::reinterpret_steal<pybind11::str>(PyUnicode_FromOrdinal(static_cast<int>(cp)));
            if (!ch) throw pybind11::error_already_set();
            std::string form = pybind11::str(pybind11::module_::import("unicodedata").attr("normalize")("NFKC", ch));
            if (std::all_of(form.begin(), form.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                ascii = form;
        } catch (pybind11::error_already_set&) {
        }
        PyErr_Restore(type, value, trace);
    }
    return known.emplace(cp, std::move(ascii)).first->second;
}

// Appends what `cp` shows to a decoded view: nothing for a blank (or a space, where the view
// keeps blanks as separators), its NFKC form where that is ASCII, else the code point itself.
void show(std::vector<Unit>& out, char32_t cp, size_t begin, size_t end, bool spaced = false) {
    if (blank(cp)) {
        if (spaced) out.push_back({' ', begin, end});
        return;
    }
    if (cp >= 0x80) {
        const std::string& ascii = nfkc_ascii(cp);
        if (!ascii.empty()) {
            for (char c : ascii)
                if (!blank(static_cast<unsigned char>(c))) out.push_back({static_cast<unsigned char>(c), begin, end});
            return;
        }
    }
    out.push_back({cp, begin, end});
}

// The text as code points (a byte that starts no UTF-8 sequence stands for itself).
std::vector<Unit> code_points(std::string_view s) {
    std::vector<Unit> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = utf8_at(s, i, cp);
        if (n == 0) cp = static_cast<unsigned char>(s[i]), n = 1;
        out.push_back({cp, i, i + n});
        i += n;
    }
    return out;
}

// How many hex digits (at most `most`) stand at `p` of a view.
size_t hex_run(const std::vector<Unit>& s, size_t p, size_t most) {
    size_t k = 0;
    while (p + k < s.size() && k < most && s[p + k].c < 0x80 && hex_value(static_cast<char>(s[p + k].c)) >= 0) ++k;
    return k;
}

// Named references a key's characters, or an escaped ampersand, may come as.
char32_t named_entity(const std::vector<Unit>& s, size_t p, size_t& len) {
    static const std::pair<std::string_view, char32_t> names[] = {
        {"amp;", '&'},    {"lt;", '<'},     {"gt;", '>'},     {"quot;", '"'},     {"apos;", '\''},
        {"lowbar;", '_'}, {"UnderBar;", '_'}, {"period;", '.'}, {"colon;", ':'},  {"sol;", '/'},
        {"plus;", '+'},   {"equals;", '='}, {"num;", '#'},    {"percnt;", '%'},   {"nbsp;", 0xA0}};
    for (const auto& [name, cp] : names) {
        if (p + name.size() > s.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) same = s[p + k].c == static_cast<unsigned char>(name[k]);
        if (same) {
            len = name.size();
            return cp;
        }
    }
    return 0;
}

// `&#115;`, `&#x73;` (the semicolon may be missing, as HTML allows) and the named references
// above, at `i` (an ampersand): the code point and the units read, or 0.
char32_t entity_at(const std::vector<Unit>& s, size_t i, size_t& len) {
    size_t p = i + 1;
    if (p < s.size() && s[p].c == '#') {
        bool hex = p + 1 < s.size() && (s[p + 1].c == 'x' || s[p + 1].c == 'X');
        p += hex ? 2 : 1;
        size_t start = p;
        while (p < s.size() && s[p].c == '0') ++p;  // zero padding says nothing
        size_t digits = p;
        uint32_t v = 0;
        for (; p < s.size() && p - digits < 8; ++p) {
            int d = s[p].c < 0x80 ? hex_value(static_cast<char>(s[p].c)) : -1;
            if (d < 0 || (!hex && d > 9)) break;
            v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        if (p == start || v == 0 || v > 0x10FFFF) return 0;
        if (p < s.size() && s[p].c == ';') ++p;
        len = p - i;
        return v;
    }
    size_t n = 0;
    char32_t cp = named_entity(s, p, n);
    if (cp) len = 1 + n;
    return cp;
}

// One layer of escapes read: `\uXXXX` (surrogate pairs joined), `\xXX`, `\\`, `\/`, `\"`, `\'`,
// `\n` `\t` `\r` (blanks), `\U0000XXXX`, `\u{XX}`, CSS `\XX ` (up to six hex digits, one blank
// ending it), `%XX` (UTF-8 sequences joined), `%uXXXX` and HTML character references (zero
// padding allowed); blanks left out (kept as spaces where `spaced`) and every other character in
// its NFKC form. `changed` tells whether an escape was
// read: a text escaped twice (`%2573`, `&amp;#115;`, `\\u0073`) needs another layer.
std::vector<Unit> decode_layer(const std::vector<Unit>& s, bool& changed, bool spaced = false) {
    std::vector<Unit> out;
    out.reserve(s.size());
    changed = false;
    for (size_t i = 0; i < s.size();) {
        char32_t c = s[i].c;
        long v;
        size_t n = 0;
        char32_t cp = 0;
        if (c == '\\' && i + 1 < s.size()) {
            char32_t e = s[i + 1].c;
            size_t k = 0;
            if (e == 'U' && (v = hex_at(s, i + 2, 8)) >= 0 && v <= 0x10FFFF) {
                cp = static_cast<char32_t>(v), n = 10;
            } else if (e == 'u' && i + 2 < s.size() && s[i + 2].c == '{' && (k = hex_run(s, i + 3, 6)) > 0 &&
                       i + 3 + k < s.size() && s[i + 3 + k].c == '}') {
                cp = static_cast<char32_t>(hex_at(s, i + 3, k)), n = k + 4;  // \u{73}
            } else if (e == 'u' && (v = hex_at(s, i + 2, 4)) >= 0) {
                cp = static_cast<char32_t>(v), n = 6;
                long low;
                if (v >= 0xD800 && v < 0xDC00 && i + 7 < s.size() && s[i + 6].c == '\\' && s[i + 7].c == 'u' &&
                    (low = hex_at(s, i + 8, 4)) >= 0xDC00 && low < 0xE000)
                    cp = static_cast<char32_t>(0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00)), n = 12;
            } else if (e == 'x' && (v = hex_at(s, i + 2, 2)) >= 0) {
                cp = static_cast<char32_t>(v), n = 4;
            } else if (e == '\\' || e == '/' || e == '"' || e == '\'') {
                cp = e, n = 2;
            } else if (e == 'n' || e == 't' || e == 'r') {
                cp = ' ', n = 2;
            } else if ((k = hex_run(s, i + 1, 6)) > 0) {  // CSS: \73 or \000073, a blank may end it
                cp = static_cast<char32_t>(hex_at(s, i + 1, k)), n = k + 1;
                if (i + n < s.size() && (s[i + n].c == ' ' || s[i + n].c == '\t' || s[i + n].c == '\n')) ++n;
            }
        } else if (c == '%' && i + 1 < s.size() && (s[i + 1].c == 'u' || s[i + 1].c == 'U') &&
                   (v = hex_at(s, i + 2, 4)) >= 0) {
            cp = static_cast<char32_t>(v), n = 6;  // %u0073
        } else if (c == '%' && (v = hex_at(s, i + 1, 2)) >= 0) {
            cp = static_cast<char32_t>(v), n = 3;
            // The bytes of one character, each percent-encoded.
            size_t more = v >= 0xF0 && v < 0xF5 ? 3 : v >= 0xE0 && v < 0xF0 ? 2 : v >= 0xC2 && v < 0xE0 ? 1 : 0;
            char32_t joined = static_cast<char32_t>(more == 3 ? v & 0x07 : more == 2 ? v & 0x0F : v & 0x1F);
            size_t k = 0;
            for (; k < more; ++k) {
                size_t at = i + 3 * (k + 1);
                long d = at < s.size() && s[at].c == '%' ? hex_at(s, at + 1, 2) : -1;
                if (d < 0 || (d & 0xC0) != 0x80) break;
                joined = joined << 6 | static_cast<char32_t>(d & 0x3F);
            }
            if (more && k == more) cp = joined, n = 3 * (more + 1);
        } else if (c == '&') {
            cp = entity_at(s, i, n);
            if (!cp) n = 0;
        }
        if (n == 0) {
            show(out, c, s[i].begin, s[i].end, spaced);
            ++i;
            continue;
        }
        changed = true;
        show(out, cp, s[i].begin, s[i + n - 1].end, spaced);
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

bool ascii_alnum(char32_t c) { return c < 0x80 && std::isalnum(static_cast<int>(c)); }

// Lists of character codes read as the characters they stand for: decimal (`[115, 107, 45]`,
// a traceback's list of a key's bytes) or hex (`0x73 0x6b`, `73-6B-2D`, `{0x73, 0x6b}`, and
// runs of hex digits read two by two: `736b2d`). Separators are left out; a word that is no such
// number stands as a break.
std::vector<Unit> codes_view(const std::vector<Unit>& s, bool hex) {
    constexpr char32_t kBreak = 0xFFFF;
    std::vector<Unit> out;
    for (size_t i = 0; i < s.size();) {
        if (!ascii_alnum(s[i].c)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && ascii_alnum(s[j].c)) ++j;
        size_t a = hex && j - i > 2 && s[i].c == '0' && (s[i + 1].c == 'x' || s[i + 1].c == 'X') ? i + 2 : i;
        size_t len = j - a;
        bool number = true;
        for (size_t k = a; k < j && number; ++k)
            number = hex ? hex_value(static_cast<char>(s[k].c)) >= 0 : std::isdigit(static_cast<int>(s[k].c)) != 0;
        if (!number || (!hex && len > 7)) {
            out.push_back({kBreak, s[i].begin, s[j - 1].end});
        } else if (!hex) {
            long v = 0;
            for (size_t k = a; k < j; ++k) v = v * 10 + static_cast<long>(s[k].c - '0');
            show(out, static_cast<char32_t>(v), s[i].begin, s[j - 1].end);
        } else if (len <= 2 || (a > i && len <= 6)) {
            show(out, static_cast<char32_t>(hex_at(s, a, len)), s[i].begin, s[j - 1].end);
        } else {
            for (size_t k = a + len % 2; k + 1 < j; k += 2)
                show(out, static_cast<char32_t>(hex_at(s, k, 2)), s[k].begin, s[k + 1].end);
        }
        i = j;
    }
    return out;
}

// The text as it stands (NFKC), then one view more for each layer of escapes read, up to a
// depth no honest text needs. `spaced`: blanks stay, as spaces, to separate numbers.
std::vector<std::vector<Unit>> layers(const std::vector<Unit>& points, bool spaced) {
    constexpr int kLayers = 4;
    std::vector<std::vector<Unit>> views(1);
    for (const Unit& u : points) show(views[0], u.c, u.begin, u.end, spaced);
    bool changed = false;
    views.push_back(decode_layer(points, changed, spaced));
    while (changed && views.size() < kLayers + 1) views.push_back(decode_layer(views.back(), changed, spaced));
    return views;
}

// The string values of the JSON documents (and Python literals) in a view, joined in order: a
// key echoed a character or two per field (`[{"c": "s"}, {"c": "k"}]`) shows there in one run.
// Member names are left out (they stand between the values); a string's escaped quotes and
// backslashes are read, its other escapes left to the layers. Quotes open a string only inside
// brackets, so that an apostrophe in prose opens none, and a string ends on its line. Linear:
// a quote that finds no end is passed over, and so is every later one of its kind before where
// that search stopped.
std::vector<Unit> string_values(const std::vector<Unit>& s) {
    std::vector<Unit> out, text;
    size_t depth = 0, dead_double = 0, dead_single = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t q = s[i].c;
        if (q == '[' || q == '{') ++depth;
        if ((q == ']' || q == '}') && depth > 0) --depth;
        size_t& dead = q == '"' ? dead_double : dead_single;
        if (depth == 0 || (q != '"' && q != '\'') || i < dead) continue;
        text.clear();
        size_t j = i + 1;
        for (; j < s.size() && s[j].c != q && s[j].c != '\n'; ++j) {
            const char32_t e = j + 1 < s.size() && s[j].c == '\\' ? s[j + 1].c : 0;
            if (e == '"' || e == '\'' || e == '\\' || e == '/') {
                text.push_back({e, s[j].begin, s[j + 1].end});
                ++j;
            } else {
                text.push_back(s[j]);
                if (e) text.push_back(s[++j]);
            }
        }
        if (j >= s.size() || s[j].c != q) {
            dead = j;
            continue;
        }
        size_t k = j + 1;
        while (k < s.size() && blank(s[k].c)) ++k;
        if (k >= s.size() || s[k].c != ':') out.insert(out.end(), text.begin(), text.end());
        i = j;
    }
    return out;
}

// Every view of the text that a key is looked for in: its layers with blanks left out, the
// character codes each layer lists, and the layers of its JSON documents' string values (and
// of the documents those values hold, as an error message quoted in another's field).
std::vector<std::vector<Unit>> all_views(std::string_view s) {
    constexpr int kNesting = 3;
    std::vector<Unit> points = code_points(s);
    std::vector<std::vector<Unit>> views = layers(points, false);
    for (const std::vector<Unit>& spaced : layers(points, true)) {
        views.push_back(codes_view(spaced, false));
        views.push_back(codes_view(spaced, true));
    }
    std::vector<Unit> values = string_values(points);
    for (int level = 0; level < kNesting && !values.empty(); ++level) {
        for (std::vector<Unit>& view : layers(values, false)) views.push_back(std::move(view));
        values = string_values(values);
    }
    return views;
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

// The longest gap between two characters of a key that still reads as a separator: `.`, `, `,
// `', '` of a Python list (blanks are out of the view already).
constexpr size_t kGap = 4;
// The shortest pieces of a key that, placed in order, show it wherever they stand.
constexpr size_t kPiece = 6;

bool separator(char32_t c) { return c >= 0x80 || (c < 0x80 && !std::isalnum(static_cast<int>(c))); }

// A key, letter case folded, with where each character stands in it.
struct KeyShape {
    std::string key;
    std::vector<std::vector<uint32_t>> where = std::vector<std::vector<uint32_t>>(128);
    explicit KeyShape(std::string_view k) {
        for (char c : k) key += static_cast<char>(fold(static_cast<unsigned char>(c)));
        for (uint32_t j = 0; j < key.size(); ++j)
            if (static_cast<unsigned char>(key[j]) < 128) where[static_cast<unsigned char>(key[j])].push_back(j);
    }
    const std::vector<uint32_t>* at(char32_t c) const {
        if (c >= 128) return nullptr;
        const auto& w = where[fold(static_cast<unsigned char>(c))];
        return w.empty() ? nullptr : &w;
    }
};

// The key's characters in order, with up to kGap separators between any two of them
// (`s.k.-.p`, `SK-P-ROJ--`, `sk-proj, -abcdef`, `['s', 'k', '-']`): `need` of them show it,
// unless they read as a list of numbers, `0, 1, 2, 3, ...` (with a word before or after): so
// `need` of them that are no digits, or with separators next to a letter twice or more. For
// each unit, the chains that end there, over the last kGap + 1 units: linear in the text.
void find_separated(const std::vector<Unit>& view, const KeyShape& k, size_t need, std::vector<Hit>& hits) {
    struct Cell {
        size_t stamp = 0;  // unit + 1 it was set at
        uint32_t count = 0, words = 0;  // characters; those that are no digits
        uint32_t lettered = 0;          // separators standing next to a letter
        bool letter = false;            // this character is one
        size_t first = 0;
    };
    // Rows for this unit and the kGap + 1 before it, so that writing this unit's row never
    // overwrites a chain a later character of the same unit goes on from.
    const size_t m = k.key.size(), rows = kGap + 2;
    std::vector<Cell> ring(rows * m);
    size_t seps = 0;  // separators in a row before this unit
    for (size_t t = 0; t < view.size(); ++t) {
        char32_t c = view[t].c;
        if (const auto* js = k.at(c)) {
            bool letter = std::isalpha(static_cast<int>(c)) != 0, digit = std::isdigit(static_cast<int>(c)) != 0;
            for (uint32_t j : *js) {
                const Cell* best = nullptr;
                size_t gap = 0;
                for (size_t d = 1; j > 0 && d <= std::min(kGap + 1, seps + 1) && d <= t; ++d) {
                    const Cell& prev = ring[((t - d) % rows) * m + j - 1];
                    if (prev.stamp == t - d + 1 && (!best || prev.count >= best->count)) best = &prev, gap = d - 1;
                }
                Cell cell{t + 1, 1, digit ? 0u : 1u, 0, letter, t};
                if (best) {
                    cell.count += best->count;
                    cell.words += best->words;
                    cell.lettered = best->lettered + (gap > 0 && (letter || best->letter) ? 1 : 0);
                    cell.first = best->first;
                }
                ring[(t % rows) * m + j] = cell;
                if (cell.count >= need && (cell.words >= need || cell.lettered >= 2))
                    hits.push_back({view[cell.first].begin, view[t].end, false});
            }
        }
        seps = separator(c) ? seps + 1 : 0;
    }
}

// Pieces of kPiece or more of the key's characters, placed in order where each goes on where
// the one before ended (`"a": "sk-proj", "b": "-abcdef"`), whatever stands between them: two or
// more show the key. Runs are closed as they end; a chain is kept per key position it reached.
void find_pieces(const std::vector<Unit>& view, const KeyShape& k, std::vector<Hit>& hits) {
    const size_t m = k.key.size();
    if (m < 2 * kPiece) return;
    struct Chain {
        uint32_t pieces = 0;
        size_t last = 0;  // unit
        int node = -1;
    };
    struct Node {
        size_t begin, end;
        int parent;
        bool shown;
    };
    std::vector<Chain> chains(m + 1);  // per key position: the chain whose last piece ends there
    std::vector<Node> nodes;
    std::vector<size_t> stamp(m, 0);  // per key position: the unit + 1 its run last reached
    std::vector<uint32_t> length(m, 0);
    std::vector<uint32_t> active, next, next_length;
    auto close = [&](uint32_t j, size_t last) {
        size_t len = length[j];
        if (len < kPiece) return;
        size_t s = j + 1 - len, e = j + 1, first = last + 1 - len;
        // The best chain that this piece, or its tail from x on, goes on from.
        uint32_t pieces = 0;
        int parent = -1;
        for (size_t x = s; x + kPiece <= e; ++x)
            if (chains[x].pieces > pieces && chains[x].last < first + (x - s)) pieces = chains[x].pieces, parent = chains[x].node;
        nodes.push_back({view[first].begin, view[last].end, parent, false});
        int node = static_cast<int>(nodes.size()) - 1;
        if (pieces + 1 > chains[e].pieces) chains[e] = {pieces + 1, last, node};
        if (pieces == 0) return;
        for (int n = node; n >= 0 && !nodes[n].shown; n = nodes[n].parent) {
            nodes[n].shown = true;
            hits.push_back({nodes[n].begin, nodes[n].end, false});
        }
    };
    for (size_t t = 0; t < view.size(); ++t) {
        char32_t c = view[t].c;
        next.clear();
        next_length.clear();
        if (const auto* js = k.at(c))
            for (uint32_t j : *js) {
                next.push_back(j);
                next_length.push_back(j > 0 && stamp[j - 1] == t ? length[j - 1] + 1 : 1);
            }
        for (uint32_t j : active)
            if (!(j + 1 < m && c < 128 && static_cast<unsigned char>(k.key[j + 1]) == fold(static_cast<unsigned char>(c))))
                close(j, t - 1);
        for (size_t i = 0; i < next.size(); ++i) stamp[next[i]] = t + 1, length[next[i]] = next_length[i];
        std::swap(active, next);
    }
    for (uint32_t j : active) close(j, view.size() - 1);
}

// The beginnings that every key of a provider shares: shown on their own, they show nobody's key.
std::string_view own_part(std::string_view key) {
    static const std::string_view shared[] = {"sk-proj-", "sk-svcacct-", "sk-admin-", "sk-None-", "sk-", "AIzaSy", "AIza"};
    for (std::string_view prefix : shared)
        if (key.size() >= prefix.size() + kRun && key.substr(0, prefix.size()) == prefix) return key.substr(prefix.size());
    return key;
}

// The shortest piece of a key, and the most of its characters that pieces placed in order may
// show, before a provider's text counts as showing the key.
constexpr size_t kLeastPiece = 3;
constexpr size_t kMostShown = 11;

// What the text may not show: the windows of every key, and the keys themselves for the
// searches that follow their characters in order.
struct Patterns {
    std::vector<Grams> grams;
    std::vector<KeyShape> keys;
    std::vector<size_t> need;  // characters in order that show each key
    std::vector<std::string> pieced;  // keys, letter case folded, long enough to look for in pieces
};

Patterns key_patterns(const std::vector<std::string>& keys) {
    Patterns out;
    Grams plain{kRun, Grams::Letters, false, {}}, hex{2 * kRun, Grams::HexDigits, false, {}},
        encoded{kRun, Grams::Bytes, true, {}};
    for (const std::string& value : keys) {
        std::string_view key = own_part(value);
        if (key.size() < kShortestKey) continue;
        out.keys.emplace_back(key);
        out.need.push_back(std::min(kRun, key.size()));
        if (key.size() > kMostShown) out.pieced.push_back(out.keys.back().key);
        if (key.size() < kRun) {
            out.grams.push_back(Grams{key.size(), Grams::Letters, false, {}});
            out.grams.back().add(key);
            continue;
        }
        plain.add(key);
        hex.add(hex_of(key));
        // The key starts a 3-byte group after 0, 1 or 2 of its bytes, whatever precedes it.
        for (size_t skip = 0; skip < 3; ++skip)
            for (const char* alphabet : {kBase64, kBase64Url}) encoded.add(base64_groups(key.substr(skip), alphabet));
    }
    out.grams.push_back(std::move(plain));
    out.grams.push_back(std::move(hex));
    out.grams.push_back(std::move(encoded));
    return out;
}

// The patterns for the keys set now, built again only when a key changes.
const Patterns& current_patterns() {
    thread_local std::vector<std::string> keys;
    thread_local Patterns patterns;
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

// Where the views show a key: its windows, its characters with separators between, and its
// pieces of kPiece going on from one another.
std::vector<Hit> key_hits(const std::string& text, const std::vector<std::vector<Unit>>& views, const Patterns& patterns) {
    std::vector<Hit> hits;
    std::vector<Unit> raw = raw_view(text);
    for (const Grams& g : patterns.grams) find_hits(raw, g, hits);
    for (const std::vector<Unit>& view : views) {
        for (const Grams& g : patterns.grams) find_hits(view, g, hits);
        for (size_t k = 0; k < patterns.keys.size(); ++k) {
            find_separated(view, patterns.keys[k], patterns.need[k], hits);
            find_pieces(view, patterns.keys[k], hits);
        }
    }
    return hits;
}

// The most characters of `key` (letter case folded) that `view` shows in pieces of
// kLeastPiece or more of its consecutive characters, the pieces in the key's order and in the
// view's, whatever stands between them (JSON fields, query parameters, other words). Dynamic
// programming over (view position, key position): best(t, j) is the most shown by pieces that
// end by view position t and key position j; a piece reaches back at most the key's length,
// so only that many rows are kept.
size_t shown_in_pieces(const std::vector<Unit>& view, const std::string& key) {
    const size_t n = view.size(), m = key.size();
    if (n < kLeastPiece || m < kLeastPiece) return 0;
    std::vector<uint32_t> run(m, 0), next(m, 0);  // the length of the match ending at (t, j)
    const size_t rows = m + 1;
    std::vector<uint32_t> best(rows * (m + 1), 0);
    auto at = [&](size_t t, size_t j) -> uint32_t& { return best[(t % rows) * (m + 1) + j]; };
    size_t most = 0;
    for (size_t t = 0; t < n; ++t) {
        char32_t c = view[t].c;
        int folded = c < 0x80 ? fold(static_cast<unsigned char>(c)) : -1;
        at(t + 1, 0) = 0;
        for (size_t j = 0; j < m; ++j) {
            uint32_t r = folded == static_cast<unsigned char>(key[j]) ? (j > 0 ? run[j - 1] : 0) + 1 : 0;
            next[j] = r;
            uint32_t here = 0;
            for (size_t len = kLeastPiece; len <= r; ++len)
                here = std::max<uint32_t>(here, static_cast<uint32_t>(len) + at(t + 1 - len, j + 1 - len));
            at(t + 1, j + 1) = std::max({at(t, j + 1), at(t + 1, j), here});
            most = std::max<size_t>(most, here);
        }
        std::swap(run, next);
    }
    return most;
}

std::string redact_keys(const std::string& text) {
    const Patterns& patterns = current_patterns();
    if (patterns.keys.empty()) return text;
    std::vector<Hit> hits = key_hits(text, all_views(text), patterns);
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

bool may_show_key(const std::string& text) {
    const Patterns& patterns = current_patterns();
    if (patterns.keys.empty()) return false;
    std::vector<std::vector<Unit>> views = all_views(text);
    if (!key_hits(text, views, patterns).empty()) return true;
    for (const std::vector<Unit>& view : views)
        for (const std::string& key : patterns.pieced)
            if (shown_in_pieces(view, key) > kMostShown) return true;
    return false;
}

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
