/*
 * Reads JSON text into a Json tree and writes a tree back as indented text. Reader is a recursive
 * descent parser: one position, p_, moves forward through the text, value() picks a branch by the
 * next character, and objects and arrays call value() again for their contents. An error throws
 * JsonError with the place p_ has reached. Writing mirrors this: dump() recurses over the tree and
 * appends to a single string, leaving quoting and escapes to dump_str().
 */
#include "zemra/workbench/json.hpp"

#include "zemra/core/utf8.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zemra::workbench {

// Searches linearly and returns a pointer into obj, so adding a member to this object may
// invalidate it.
const Json* Json::get(const std::string& key) const {
    if (t != T::Obj) return nullptr;
    for (const auto& [k, v] : obj)
        if (k == key) return &v;
    return nullptr;
}

// Replacing in place keeps keys unique: reading {"a":1,"b":2,"a":3} gives a=3 and then b=2, the
// first position with the last value.
void Json::set(const std::string& key, Json v) {
    for (auto& [k, old] : obj)
        if (k == key) { old = std::move(v); return; }
    obj.emplace_back(key, std::move(v));
}

namespace {


// Holds only a reference to the text, which must outlive the reader. Each parsing method leaves p_
// just behind what it consumed.
class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}
    Json document() {
        ws();
        Json v = value(0);
        ws();
        if (p_ != s_.size()) fail("Extra data");
        return v;
    }

private:
    [[noreturn]] void fail(const char* what) {
        // Line and column are counted from the start only when an error occurs, so normal parsing
        // need not track them. Both count from 1, the char position from 0, and columns count
        // bytes.
        size_t line = 1, col = 1;
        for (size_t k = 0; k < p_ && k < s_.size(); ++k) {
            if (s_[k] == '\n') { ++line; col = 1; } else ++col;
        }
        throw JsonError(std::string(what) + ": line " + std::to_string(line) + " column " +
                        std::to_string(col) + " (char " + std::to_string(p_) + ")");
    }
    void ws() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
    }
    bool lit(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        // compare() takes at most the characters that are left, so a word cut off by the end of
        // the text simply does not match.
        if (s_.compare(p_, n, w) == 0) { p_ += n; return true; }
        return false;
    }
    Json value(int depth) {
        // The outermost value has depth 0 and each container adds one. The limit bounds the
        // recursion, so deeply nested input ends in a JsonError instead of using up the stack.
        if (depth > 500) fail("Nesting too deep");
        if (p_ >= s_.size()) fail("Expecting value");
        char c = s_[p_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Json::string(string());
        if (lit("true")) return Json::boolean(true);
        if (lit("false")) return Json::boolean(false);
        if (lit("null")) return Json::null();
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("Expecting value");
    }
    Json object(int depth) {
        Json o = Json::object();
        ++p_;
        ws();
        // The empty object is handled before the loop, because the loop demands a member after
        // each comma and so rejects a trailing comma.
        if (p_ < s_.size() && s_[p_] == '}') { ++p_; return o; }
        for (;;) {
            ws();
            if (p_ >= s_.size() || s_[p_] != '"') fail("Expecting property name enclosed in double quotes");
            std::string k = string();
            ws();
            if (p_ >= s_.size() || s_[p_] != ':') fail("Expecting ':' delimiter");
            ++p_;
            ws();
            o.set(k, value(depth + 1));
            ws();
            if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
            if (p_ < s_.size() && s_[p_] == '}') { ++p_; return o; }
            fail("Expecting ',' delimiter");
        }
    }
    Json array(int depth) {
        Json a = Json::array();
        ++p_;
        ws();
        if (p_ < s_.size() && s_[p_] == ']') { ++p_; return a; }
        for (;;) {
            ws();
            a.arr.push_back(value(depth + 1));
            ws();
            if (p_ < s_.size() && s_[p_] == ',') { ++p_; continue; }
            if (p_ < s_.size() && s_[p_] == ']') { ++p_; return a; }
            fail("Expecting ',' delimiter");
        }
    }
    // Reads exactly four hex digits, shifting the value by four bits for each: 00e9 gives 0xE9.
    uint32_t hex4() {
        if (p_ + 4 > s_.size()) fail("Invalid \\uXXXX escape");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[p_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else fail("Invalid \\uXXXX escape");
        }
        return v;
    }
    std::string string() {
        std::string out;
        ++p_;
        for (;;) {
            if (p_ >= s_.size()) fail("Unterminated string starting at");
            unsigned char c = s_[p_++];
            if (c == '"') return out;
            // Raw control characters, line breaks included, must be written as escapes within a
            // string. Bytes from 0x80 up are copied unchanged.
            if (c < 0x20) fail("Invalid control character at");
            if (c != '\\') { out += char(c); continue; }
            if (p_ >= s_.size()) fail("Unterminated string starting at");
            char e = s_[p_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(p_, 2, "\\u") == 0) {
                        size_t save = p_;
                        p_ += 2;
                        uint32_t lo = hex4();
                        if (lo >= 0xDC00 && lo < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else p_ = save;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: fail("Invalid \\escape");
            }
        }
    }
    // Takes the longest prefix that is a valid number and leaves the rest to the caller. "01"
    // yields 0 and "1." yields 1, and the leftover character then fails there, for example as
    // extra data.
    Json number() {
        size_t start = p_;
        if (s_[p_] == '-') ++p_;
        if (p_ >= s_.size() || !isdigit((unsigned char)s_[p_])) fail("Expecting value");
        if (s_[p_] == '0') ++p_;
        else while (p_ < s_.size() && isdigit((unsigned char)s_[p_])) ++p_;
        bool is_float = false;
        if (p_ < s_.size() && s_[p_] == '.' && p_ + 1 < s_.size() && isdigit((unsigned char)s_[p_ + 1])) {
            is_float = true;
            ++p_;
            while (p_ < s_.size() && isdigit((unsigned char)s_[p_])) ++p_;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            // q looks ahead, so that p_ moves past the "e" only when at least one digit follows
            // the optional sign.
            size_t q = p_ + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && isdigit((unsigned char)s_[q])) {
                is_float = true;
                p_ = q;
                while (p_ < s_.size() && isdigit((unsigned char)s_[p_])) ++p_;
            }
        }
        std::string num = s_.substr(start, p_ - start);
        Json j;
        if (!is_float) {
            errno = 0;
            long long v = strtoll(num.c_str(), nullptr, 10);
            // An integer beyond the range of long long sets errno and falls through to be kept as
            // a double, so 9223372036854775808 becomes a Float.
            if (errno == 0) { j.t = Json::T::Int; j.i = v; return j; }
        }
        j.t = Json::T::Float;
        j.f = strtod(num.c_str(), nullptr);
        return j;
    }

    const std::string& s_;
    size_t p_ = 0;
};

void dump_str(std::string& out, const std::string& s, bool ascii) {
    out += '"';
    for (size_t k = 0; k < s.size();) {
        unsigned char c = s[k];
        // Each case ends in continue, which goes on with the for loop, so only characters without
        // a short escape get past the switch.
        switch (c) {
            case '"': out += "\\\""; ++k; continue;
            case '\\': out += "\\\\"; ++k; continue;
            case '\b': out += "\\b"; ++k; continue;
            case '\f': out += "\\f"; ++k; continue;
            case '\n': out += "\\n"; ++k; continue;
            case '\r': out += "\\r"; ++k; continue;
            case '\t': out += "\\t"; ++k; continue;
        }
        char buf[16];
        if (c < 0x20) { snprintf(buf, sizeof buf, "\\u%04x", c); out += buf; ++k; continue; }
        if (c < 0x80 || !ascii) { out += char(c); ++k; continue; }
        // Decode one UTF-8 sequence for \u escapes.
        uint32_t cp;
        // n is the number of continuation bytes still to read. A byte that cannot start a sequence
        // becomes U+FFFD and is consumed alone.
        int n;
        if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 3; }
        else { cp = 0xFFFD; n = 0; }
        ++k;
        for (int m = 0; m < n && k < s.size(); ++m, ++k) cp = (cp << 6) | (s[k] & 0x3F);
        if (cp >= 0x10000) {
            // The reverse of the pairing in Reader::string(): 0x1F600 leaves 0xF600, whose upper
            // bits give d83d and whose lower ten bits give de00.
            cp -= 0x10000;
            snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
        } else {
            snprintf(buf, sizeof buf, "\\u%04x", cp);
        }
        out += buf;
    }
    out += '"';
}

void dump(std::string& out, const Json& j, int indent, bool ascii, int level) {
    auto nl = [&](int lv) { out += '\n'; out.append(size_t(indent * lv), ' '); };
    switch (j.t) {
        case Json::T::Null: out += "null"; break;
        case Json::T::Bool: out += j.b ? "true" : "false"; break;
        case Json::T::Int: out += std::to_string(j.i); break;
        case Json::T::Float: {
            char buf[32];
            // Seventeen significant digits are enough to read the same finite double back, at the
            // price of forms such as 0.10000000000000001.
            snprintf(buf, sizeof buf, "%.17g", j.f);
            out += buf;
            break;
        }
        case Json::T::Str: dump_str(out, j.s, ascii); break;
        case Json::T::Arr:
            // Empty containers stay on one line, as the code below would put a line break between
            // the brackets.
            if (j.arr.empty()) { out += "[]"; break; }
            out += '[';
            for (size_t k = 0; k < j.arr.size(); ++k) {
                if (k) out += ',';
                nl(level + 1);
                dump(out, j.arr[k], indent, ascii, level + 1);
            }
            nl(level);
            out += ']';
            break;
        case Json::T::Obj:
            if (j.obj.empty()) { out += "{}"; break; }
            out += '{';
            for (size_t k = 0; k < j.obj.size(); ++k) {
                if (k) out += ',';
                nl(level + 1);
                dump_str(out, j.obj[k].first, ascii);
                out += ": ";
                dump(out, j.obj[k].second, indent, ascii, level + 1);
            }
            nl(level);
            out += '}';
            break;
    }
}

}  // namespace

Json parse_json(const std::string& text) { return Reader(text).document(); }

std::string dump_json(const Json& j, int indent, bool ascii) {
    std::string out;
    dump(out, j, indent, ascii, 0);
    return out;
}

}  // namespace zemra::workbench
