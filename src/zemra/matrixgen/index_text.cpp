/*
 * Reads index text written in a small subset of Python's expression syntax and turns it into a
 * node tree or, on request, into a plain value. Characters become tokens in Lexer, and Parser
 * pulls them one at a time through rules nested by precedence, from comma lists down to single
 * atoms. literal_eval runs the same parse and then folds the tree with literal, which refuses
 * names and arithmetic. Text outside the grammar gives a null pointer or an empty optional, not an
 * exception. The parser does not back up, so the first failure ends the whole parse.
 */
#include "zemra/matrixgen/index_text.hpp"

#include "zemra/core/utf8.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zemra::matrixgen::index_text {

namespace {

// No parser rule accepts Bad, so an error in the characters surfaces as an ordinary parse failure.
// End is the default, which is why an untouched Token means the input is used up.
enum class Tok { End, Number, Str, Name, Op, Bad };

// Which member counts depends on the type: Op and Name fill text, Number and Str fill value. The
// decoded content of a string is in value, not in text.
struct Token {
    Tok type = Tok::End;
    std::string text;  // operator text, name, or decoded string
    Value value;       // number / string value
};

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
// Names are ASCII only; any other letter outside quotes becomes a Bad token.
bool is_name_start(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_'; }
bool is_name_char(char ch) { return is_name_start(ch) || is_digit(ch); }


// A forward-only scanner over a view, so the text must outlive it. Once the input is used up, each
// further next() gives End again.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    Token next() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r' ||
                                  s_[p_] == '\f'))
            ++p_;
        Token t;
        if (p_ >= s_.size()) return t;
        char ch = s_[p_];
        // A dot starts a number only if a digit follows, as in .5; a lone dot falls through to
        // bad().
        if (is_digit(ch) || (ch == '.' && p_ + 1 < s_.size() && is_digit(s_[p_ + 1]))) return number();
        if (is_name_start(ch)) {
            size_t b = p_;
            while (p_ < s_.size() && is_name_char(s_[p_])) ++p_;
            // The word is read before the quote is looked at, so a prefix must touch its string:
            // r'a' is one token, while r 'a' is a name followed by a string.
            std::string word(s_.substr(b, p_ - b));
            if (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '"')) {
                // String prefixes: r and u are plain text; bytes and f-strings are not ours.
                if (word == "r" || word == "R") return string_lit(true);
                if (word == "u" || word == "U") return string_lit(false);
                t.type = Tok::Bad;
                return t;
            }
            t.type = Tok::Name;
            t.text = std::move(word);
            return t;
        }
        if (ch == '\'' || ch == '"') return string_lit(false);
        // The floor division sign is handled before the single characters because "/" is not among
        // them; true division therefore ends in bad().
        if (ch == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
            if (p_ + 2 < s_.size() && s_[p_ + 2] == '=') return bad();
            p_ += 2;
            t.type = Tok::Op;
            t.text = "//";
            return t;
        }
        // Signs that Python reads as one token, such as ** and +=, are refused whole instead of
        // being split into two operators.
        if (ch == '*' && p_ + 1 < s_.size() && (s_[p_ + 1] == '*' || s_[p_ + 1] == '=')) return bad();
        if ((ch == '+' || ch == '-') && p_ + 1 < s_.size() && s_[p_ + 1] == '=') return bad();
        if (std::string_view("+-*()[]{},:").find(ch) != std::string_view::npos) {
            ++p_;
            t.type = Tok::Op;
            t.text = std::string(1, ch);
            return t;
        }
        return bad();
    }

private:
    std::string_view s_;
    size_t p_ = 0;

    Token bad() {
        Token t;
        t.type = Tok::Bad;
        return t;
    }

    // Digits with single underscores between them (Python's rule).
    bool digits(std::string& out, bool (*ok)(char)) {
        // Stops at the first character that does not fit and leaves it unread: 1_000 gives 1000,
        // while 1__0 stops before the first underscore, which number() then refuses. The result
        // tells whether there was at least one digit.
        bool any = false, last_us = false;
        while (p_ < s_.size()) {
            char ch = s_[p_];
            if (ok(ch)) {
                out.push_back(ch);
                any = true;
                last_us = false;
            } else if (ch == '_' && any && !last_us && p_ + 1 < s_.size() && ok(s_[p_ + 1])) {
                last_us = true;
            } else {
                break;
            }
            ++p_;
        }
        return any;
    }

    // Gives an integer value unless a dot or an exponent was seen, and a double otherwise. The
    // sign is not part of the number; the parser handles it as an operator.
    Token number() {
        Token t;
        std::string d;
        char ch = s_[p_];
        if (ch == '0' && p_ + 1 < s_.size() && std::string_view("xXoObB").find(s_[p_ + 1]) != std::string_view::npos) {
            // Setting this bit lowers an ASCII letter, so 0X and 0x take the same path.
            char base_ch = static_cast<char>(s_[p_ + 1] | 0x20);
            p_ += 2;
            // Python allows one underscore right after the prefix, as in 0x_ff. digits() would
            // refuse it, since it wants a digit first.
            if (p_ < s_.size() && s_[p_] == '_') ++p_;
            bool (*ok)(char) = base_ch == 'x'   ? +[](char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
                               : base_ch == 'o' ? +[](char c) { return c >= '0' && c <= '7'; }
                                                : +[](char c) { return c == '0' || c == '1'; };
            if (!digits(d, ok)) return bad();
            // Catches digits that do not belong to the base: 0b12 stops after the 1, and the 2
            // left over makes the token Bad.
            if (p_ < s_.size() && is_name_char(s_[p_])) return bad();
            // strtoull sets errno on overflow but does not clear it on success, so a value left by
            // an earlier call would look like an overflow.
            errno = 0;
            unsigned long long v = std::strtoull(d.c_str(), nullptr, base_ch == 'x' ? 16 : base_ch == 'o' ? 8 : 2);
            if (errno || v > static_cast<unsigned long long>(INT64_MAX)) return bad();
            t.type = Tok::Number;
            t.value = Value(static_cast<long long>(v));
            return t;
        }
        std::string intpart, frac, exp;
        bool is_float = false;
        // The result is ignored on purpose: .5 has no digits before the dot and 5. has none after
        // it, and both are valid.
        digits(intpart, is_digit);
        if (p_ < s_.size() && s_[p_] == '.') {
            is_float = true;
            ++p_;
            digits(frac, is_digit);
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            size_t save = p_;
            ++p_;
            std::string sign;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) sign = s_[p_++];
            if (!digits(exp, is_digit)) {
                p_ = save;
                return bad();
            }
            exp = sign + exp;
            is_float = true;
        }
        if (p_ < s_.size() && (is_name_char(s_[p_]) || s_[p_] == '.')) return bad();  // 3j, 1x, 1.2.3
        t.type = Tok::Number;
        if (!is_float) {
            // "007" is a syntax error in Python; "000" is zero.
            if (intpart.size() > 1 && intpart[0] == '0' && intpart.find_first_not_of('0') != std::string::npos)
                return bad();
            errno = 0;
            unsigned long long v = std::strtoull(intpart.c_str(), nullptr, 10);
            // The limit applies before any sign is seen, so 9223372036854775808 is refused even
            // when a minus stands in front of it.
            if (errno || v > static_cast<unsigned long long>(INT64_MAX)) return bad();
            t.value = Value(static_cast<long long>(v));
        } else {
            // Missing parts are filled with 0, so .5 becomes 0.5 and 2.e+3 becomes 2.0e+3, which
            // is 2000. The leading zero rule above is for integers only: 007.5 is 7.5. An exponent
            // that is too large, as in 1e999, gives infinity.
            std::string txt = (intpart.empty() ? "0" : intpart) + "." + (frac.empty() ? "0" : frac);
            if (!exp.empty()) txt += "e" + exp;
            t.value = Value(std::strtod(txt.c_str(), nullptr));
        }
        return t;
    }

    // Expects the position on the opening quote, with any prefix already consumed, and leaves it
    // just after the closing one. Bytes that are not part of an escape are copied as they are.
    Token string_lit(bool raw) {
        char q = s_[p_];
        // An empty string passes this test, because its two quotes are not followed by a third.
        if (p_ + 2 < s_.size() && s_[p_ + 1] == q && s_[p_ + 2] == q) return bad();  // triple quotes: not ours
        ++p_;
        std::string out;
        while (true) {
            if (p_ >= s_.size()) return bad();
            char ch = s_[p_++];
            if (ch == q) break;
            if (ch == '\n') return bad();
            if (ch != '\\') {
                out.push_back(ch);
                continue;
            }
            if (p_ >= s_.size()) return bad();
            char e = s_[p_++];
            // A raw string keeps the backslash and the character after it. Taking both at once
            // also means that an escaped quote does not end the string.
            if (raw) {
                out.push_back('\\');
                out.push_back(e);
                continue;
            }
            switch (e) {
                // A backslash at the end of a line joins the two lines and adds nothing.
                case '\n': break;
                case '\\': out.push_back('\\'); break;
                case '\'': out.push_back('\''); break;
                case '"': out.push_back('"'); break;
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                case 'x':
                case 'u':
                case 'U': {
                    // The number of hex digits is fixed by the letter, and fewer are refused.
                    // Eight digits still fit in 32 bits, so cp cannot overflow before the range
                    // test. For \x41 the sum is 4 * 16 + 1 = 65, the letter A.
                    size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    if (p_ + n > s_.size()) return bad();
                    uint32_t cp = 0;
                    for (size_t i = 0; i < n; ++i) {
                        char h = s_[p_ + i];
                        int dv = is_digit(h) ? h - '0' : ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') ? (h | 0x20) - 'a' + 10 : -1;
                        if (dv < 0) return bad();
                        cp = cp * 16 + static_cast<uint32_t>(dv);
                    }
                    // This is the highest Unicode code point.
                    if (cp > 0x10FFFF) return bad();
                    p_ += n;
                    // The number is encoded as a code point and not pushed as a raw byte, so \xe9
                    // stands for the character é.
                    append_utf8(out, cp);
                    break;
                }
                case 'N': return bad();
                default:
                    if (e >= '0' && e <= '7') {
                        // Up to three octal digits count, the first of them already in e: \101
                        // runs 1, 8, 65, the letter A. The largest, \777, is 511, so no range test
                        // is needed.
                        uint32_t cp = static_cast<uint32_t>(e - '0');
                        for (int i = 0; i < 2 && p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '7'; ++i)
                            cp = cp * 8 + static_cast<uint32_t>(s_[p_++] - '0');
                        append_utf8(out, cp);
                    } else {
                        // Python keeps the backslash of an escape it does not know, so \d stays
                        // two characters.
                        out.push_back('\\');
                        out.push_back(e);
                    }
            }
        }
        Token t;
        t.type = Tok::Str;
        t.value = Value(out);
        return t;
    }
};

// Recursive descent with one token of lookahead in cur_. Each rule starts with cur_ on its first
// token and leaves it on the first token it did not use. A null result means failure, and the
// callers hand it on up to top().
class Parser {
public:
    // The first token must be loaded here, since the rules look at cur_ before they advance.
    explicit Parser(std::string_view s) : lex_(s) { advance(); }

    NodePtr top() {
        NodePtr n = exprlist(true);
        // Text left over is a failure: in "1 2" the first number parses, but the second is still
        // in cur_. Empty text fails as well, because atom() finds nothing to read.
        if (!n || cur_.type != Tok::End) return nullptr;
        return n;
    }

private:
    Lexer lex_;
    Token cur_;
    int depth_ = 0;
    // Limits recursion, so deeply nested text fails instead of exhausting the stack. Each bracket
    // or sign costs one level and so does the innermost atom: a number inside 149 parentheses
    // parses, inside 150 it does not.
    static constexpr int kMaxDepth = 150;

    void advance() { cur_ = lex_.next(); }
    bool is_op(const char* op) const { return cur_.type == Tok::Op && cur_.text == op; }
    // Lets exprlist tell a trailing comma from one that is followed by another element.
    bool starts_expr() const {
        return cur_.type == Tok::Number || cur_.type == Tok::Str || cur_.type == Tok::Name ||
               (cur_.type == Tok::Op && (cur_.text == "(" || cur_.text == "[" || cur_.text == "{" ||
                                         cur_.text == "-" || cur_.text == "+"));
    }

    static NodePtr make(NodeKind k) {
        auto n = std::make_unique<Node>();
        n->kind = k;
        return n;
    }

    // a, b, c  -> Tuple (a trailing comma makes a tuple of one)
    NodePtr exprlist(bool allow_bare_tuple) {
        NodePtr first = arith();
        if (!first) return nullptr;
        // Without a comma the expression is returned bare, so (1) is a number and only (1,) is a
        // tuple.
        if (!is_op(",") || !allow_bare_tuple) return first;
        NodePtr tup = make(NodeKind::Tuple);
        tup->kids.push_back(std::move(first));
        while (is_op(",")) {
            advance();
            // A token that cannot start an element ends the tuple here without an error. If it is
            // not a proper end, as in "1, *", the caller finds it in cur_ and fails.
            if (!starts_expr()) break;
            NodePtr n = arith();
            if (!n) return nullptr;
            tup->kids.push_back(std::move(n));
        }
        return tup;
    }

    // Wrapping the tree built so far as the left child makes the operators group from the left: 5
    // - 2 - 1 becomes (5 - 2) - 1. A null from the first term skips the loop and is returned as
    // the failure.
    NodePtr arith() {
        NodePtr left = term();
        while (left && (is_op("+") || is_op("-"))) {
            NodeKind k = cur_.text == "+" ? NodeKind::Add : NodeKind::Sub;
            advance();
            NodePtr right = term();
            if (!right) return nullptr;
            NodePtr b = make(k);
            b->kids.push_back(std::move(left));
            b->kids.push_back(std::move(right));
            left = std::move(b);
        }
        return left;
    }

    // Sits below arith so that products bind tighter than sums: in 1 + 2 * 3 the product is one
    // operand of the Add node.
    NodePtr term() {
        NodePtr left = unary();
        while (left && (is_op("*") || is_op("//"))) {
            NodeKind k = cur_.text == "*" ? NodeKind::Mul : NodeKind::FloorDiv;
            advance();
            NodePtr right = unary();
            if (!right) return nullptr;
            NodePtr b = make(k);
            b->kids.push_back(std::move(left));
            b->kids.push_back(std::move(right));
            left = std::move(b);
        }
        return left;
    }

    // A sign binds tighter than a product, so -2 * 3 is Mul(Neg(2), 3). Signs may be stacked, each
    // adding its own node.
    NodePtr unary() {
        // Leaving with the counter still raised does no harm, since the null ends the whole parse.
        if (++depth_ > kMaxDepth) return nullptr;
        NodePtr out;
        if (is_op("-") || is_op("+")) {
            NodeKind k = cur_.text == "-" ? NodeKind::Neg : NodeKind::Pos;
            advance();
            NodePtr operand = unary();
            if (operand) {
                out = make(k);
                out->kids.push_back(std::move(operand));
            }
        } else {
            out = atom();
        }
        --depth_;
        return out;
    }

    NodePtr atom() {
        if (cur_.type == Tok::Number) {
            NodePtr n = make(NodeKind::Number);
            n->value = cur_.value;
            advance();
            return n;
        }
        if (cur_.type == Tok::Str) {
            // The text must be copied first, because advance() overwrites cur_.
            std::string s = cur_.value.as_str();
            advance();
            while (cur_.type == Tok::Str) {  // 'a' 'b' is one string
                s += cur_.value.as_str();
                advance();
            }
            NodePtr n = make(NodeKind::Str);
            n->value = Value(s);
            return n;
        }
        if (cur_.type == Tok::Name) {
            static const char* const keywords[] = {"and", "as", "assert", "async", "await", "break", "class",
                                                   "continue", "def", "del", "elif", "else", "except", "finally",
                                                   "for", "from", "global", "if", "import", "in", "is", "lambda",
                                                   "nonlocal", "not", "or", "pass", "raise", "return", "try",
                                                   "while", "with", "yield"};
            // Keywords arrive from the lexer as ordinary names and would otherwise pass as
            // variables. True, False and None are not in the list because they become constants
            // below.
            for (const char* k : keywords)
                if (cur_.text == k) return nullptr;
            NodePtr n;
            if (cur_.text == "True" || cur_.text == "False" || cur_.text == "None") {
                n = make(NodeKind::Constant);
                n->value = cur_.text == "None" ? Value() : Value(cur_.text == "True");
            } else {
                n = make(NodeKind::Name);
                n->name = cur_.text;
            }
            advance();
            if (is_op("(") || is_op("[")) return nullptr;  // calls and subscripts are not index text
            return n;
        }
        if (is_op("(")) {
            advance();
            if (is_op(")")) {
                advance();
                return make(NodeKind::Tuple);
            }
            // Parentheses leave no node of their own: ((1, 2)) gives the same Tuple as 1, 2.
            NodePtr inner = exprlist(true);
            if (!inner || !is_op(")")) return nullptr;
            advance();
            if (is_op("(") || is_op("[")) return nullptr;
            return inner;
        }
        if (is_op("[")) {
            advance();
            NodePtr lst = make(NodeKind::List);
            // The test at the top accepts both [] and a trailing comma as in [1,], while [,] fails
            // because arith() finds no element.
            while (!is_op("]")) {
                NodePtr n = arith();
                if (!n) return nullptr;
                lst->kids.push_back(std::move(n));
                if (is_op(",")) advance();
                else if (!is_op("]")) return nullptr;
            }
            advance();
            if (is_op("(") || is_op("[")) return nullptr;
            return lst;
        }
        if (is_op("{")) {
            advance();
            if (is_op("}")) {
                advance();
                return make(NodeKind::Dict);
            }
            // The first element decides the kind: a colon after it makes a dict, anything else a
            // set. An empty pair of braces was already taken as a dict, as in Python.
            NodePtr first = arith();
            if (!first) return nullptr;
            NodePtr out;
            if (is_op(":")) {
                out = make(NodeKind::Dict);
                advance();
                NodePtr v = arith();
                if (!v) return nullptr;
                // Keys and values alternate in kids, so {1: 'a', 2: 'b'} has four of them.
                // literal() steps through them in pairs and depends on this order.
                out->kids.push_back(std::move(first));
                out->kids.push_back(std::move(v));
                while (is_op(",")) {
                    advance();
                    if (is_op("}")) break;
                    NodePtr k = arith();
                    if (!k || !is_op(":")) return nullptr;
                    advance();
                    NodePtr vv = arith();
                    if (!vv) return nullptr;
                    out->kids.push_back(std::move(k));
                    out->kids.push_back(std::move(vv));
                }
            } else {
                out = make(NodeKind::Set);
                out->kids.push_back(std::move(first));
                while (is_op(",")) {
                    advance();
                    if (is_op("}")) break;
                    NodePtr k = arith();
                    if (!k) return nullptr;
                    out->kids.push_back(std::move(k));
                }
            }
            if (!is_op("}")) return nullptr;
            advance();
            return out;
        }
        return nullptr;
    }
};

// Folds a tree into a value from the leaves up; a single part that is not a literal makes the
// whole result empty. Text such as i + 1 or {1, 2} therefore parses but has no literal value.
std::optional<Value> literal(const Node& n) {
    switch (n.kind) {
        case NodeKind::Number:
        case NodeKind::Str:
        case NodeKind::Constant: return n.value;
        case NodeKind::Neg:
        case NodeKind::Pos: {
            // Only a sign directly on a number literal (not on True, not on another sign).
            const Node& k = *n.kids[0];
            if (k.kind != NodeKind::Number) return std::nullopt;
            // The lexer yields unsigned numbers only, so a negative literal such as -3 gets its
            // sign here.
            return n.kind == NodeKind::Neg ? py_neg(k.value) : k.value;
        }
        case NodeKind::Tuple:
        case NodeKind::List: {
            ValueList items;
            for (const auto& k : n.kids) {
                auto v = literal(*k);
                if (!v) return std::nullopt;
                items.push_back(std::move(*v));
            }
            return n.kind == NodeKind::Tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
        }
        case NodeKind::Dict: {
            Value d = Value::dict();
            for (size_t i = 0; i + 1 < n.kids.size(); i += 2) {
                auto k = literal(*n.kids[i]);
                auto v = literal(*n.kids[i + 1]);
                if (!k || !v) return std::nullopt;
                try {
                    d.as_dict().set(*k, *v);
                } catch (const PyException&) {
                    return std::nullopt;  // unhashable key
                }
            }
            return d;
        }
        default: return std::nullopt;  // names, sets, arithmetic
    }
}

}  // namespace

// Accepts the text only as a whole and returns null otherwise. Names and arithmetic stay in the
// tree unevaluated: i+1 gives an Add node over the name i and the number 1.
NodePtr parse(std::string_view text) {
    Parser p(text);
    return p.top();
}

// An empty optional covers both bad syntax and valid text that is no literal. The text None gives
// a filled optional holding an empty Value, so test the optional itself and not what it holds.
std::optional<Value> literal_eval(std::string_view text) {
    // literal_eval strips leading spaces and tabs only.
    size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
    NodePtr n = parse(text.substr(b));
    if (!n) return std::nullopt;
    // Errors raised while the values are built, for example in the negation, are also reported as
    // no literal.
    try {
        return literal(*n);
    } catch (const PyException&) {
        return std::nullopt;
    }
}

}  // namespace zemra::matrixgen::index_text
