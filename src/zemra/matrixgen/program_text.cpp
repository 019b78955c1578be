#include "zemra/matrixgen/program_text.hpp"

#include <cmath>

namespace zemra::matrixgen::progtext {

namespace {

void write_literal(const Value& v, std::string& out, int depth) {
    if (depth > DepthGuard::kMaxDepth) throw RecursionError("maximum nesting depth exceeded");
    switch (v.kind()) {
        case Kind::Float: {
            double d = v.as_double();
            if (std::isnan(d)) out += "float('nan')";
            else if (std::isinf(d)) out += d > 0 ? "float('inf')" : "float('-inf')";
            else out += float_repr(d);
            return;
        }
        case Kind::Tuple:
        case Kind::List: {
            const bool tup = v.is_tuple();
            const auto& items = v.items();
            out += tup ? '(' : '[';
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                write_literal(items[i], out, depth + 1);
            }
            if (tup && items.size() == 1) out += ',';
            out += tup ? ')' : ']';
            return;
        }
        case Kind::Dict: {
            out += '{';
            bool first = true;
            v.as_dict().for_each([&](const Value& k, const Value& x) {
                if (!first) out += ", ";
                first = false;
                write_literal(k, out, depth + 1);
                out += ": ";
                write_literal(x, out, depth + 1);
            });
            out += '}';
            return;
        }
        default: out += v.repr();
    }
}

bool word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool string_prefix(std::string_view w) {
    if (w.empty() || w.size() > 2) return false;
    for (char c : w)
        if (std::string("rRbBuUfF").find(c) == std::string::npos) return false;
    return true;
}

// Tokens of program text, counting the uses of one name. A pass over the text: no recursion.
struct NameCounter {
    std::string_view s;
    std::string_view name;
    size_t i = 0, count = 0;
    bool after_dot = false;
    int brackets = 0;

    // Whether the word just read is followed by a single `=`: a keyword argument or a parameter
    // default.
    bool keyword_argument() const {
        size_t j = i;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        return j < s.size() && s[j] == '=' && (j + 1 >= s.size() || s[j + 1] != '=');
    }

    // An identifier at i: counted unless it names an attribute; i moves past it.
    std::string_view word() {
        size_t j = i;
        while (j < s.size() && word_char(s[j])) ++j;
        std::string_view w = s.substr(i, j - i);
        if (!after_dot && w == name) ++count;
        after_dot = false;
        i = j;
        return w;
    }
    void number() {
        while (i < s.size() && (word_char(s[i]) || s[i] == '.')) ++i;
        after_dot = false;
    }
    // The string literal opening at i; an f-string's replacement fields are code.
    void literal(bool formatted) {
        const char q = s[i];
        const bool triple = s.substr(i, 3) == std::string(3, q);
        i += triple ? 3 : 1;
        while (i < s.size()) {
            char c = s[i];
            if (c == '\\') {
                i += 2;
            } else if (c == q && (!triple || s.substr(i, 3) == std::string(3, q))) {
                i += triple ? 3 : 1;
                break;
            } else if (c == '\n' && !triple) {
                break;
            } else if (formatted && c == '{' && i + 1 < s.size() && s[i + 1] == '{') {
                i += 2;
            } else if (formatted && c == '{') {
                ++i;
                field(q);
            } else {
                ++i;
            }
        }
        after_dot = false;
    }
    // An f-string's replacement field, up to its closing brace (strings inside it use the other
    // quote, and hold no braces that count).
    void field(char outer) {
        int depth = 1;
        after_dot = false;
        while (i < s.size() && depth > 0) {
            char c = s[i];
            if (word_start(c)) {
                word();
            } else if (digit(c)) {
                number();
            } else if ((c == '\'' || c == '"') && c != outer) {
                size_t end = s.find(c, i + 1);
                i = end == std::string_view::npos ? s.size() : end + 1;
                after_dot = false;
            } else if (c == outer || c == '\n') {
                return;  // the literal ends here: left to literal()
            } else {
                if (c == '{' || c == '[' || c == '(') ++depth;
                if (c == '}' || c == ']' || c == ')') --depth;
                if (c == '.') after_dot = true;
                else if (c != ' ') after_dot = false;
                ++i;
            }
        }
    }
    size_t run() {
        while (i < s.size()) {
            char c = s[i];
            if (c == '#') {
                size_t end = s.find('\n', i);
                i = end == std::string_view::npos ? s.size() : end;
            } else if (c == '\'' || c == '"') {
                literal(false);
            } else if (digit(c)) {
                number();
            } else if (word_start(c)) {
                const size_t before = count;
                std::string_view w = word();
                if (i < s.size() && (s[i] == '\'' || s[i] == '"') && string_prefix(w)) {
                    count = before;  // a prefix, not a name
                    literal(w.find_first_of("fF") != std::string_view::npos);
                } else if (brackets > 0 && keyword_argument()) {
                    count = before;  // f(side=...), def f(box=...): the callee's name or a local
                }
            } else {
                if (c == '(' || c == '[' || c == '{') ++brackets;
                if ((c == ')' || c == ']' || c == '}') && brackets > 0) --brackets;
                if (c == '.') after_dot = true;
                else if (c != ' ' && c != '\t') after_dot = false;
                ++i;
            }
        }
        return count;
    }
};

}  // namespace

size_t name_uses(std::string_view program, std::string_view name) { return NameCounter{program, name}.run(); }

std::string py_literal(const Value& v) {
    std::string out;
    write_literal(v, out, 0);
    return out;
}

std::string one_line(std::string text) {
    for (auto& ch : text)
        if (ch == '\n' || ch == '\r' || ch == '\0') ch = ' ';
    return text;
}

}  // namespace zemra::matrixgen::progtext
