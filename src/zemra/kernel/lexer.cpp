/*
 * Turns model or data text into a list of tokens, and words the error messages that quote them.
 * One scanner serves both languages, with a flag for the few places where they differ. Its loop
 * skips white space, then reads one token by its first characters; the helpers find where that
 * token ends, and a shared step records it and moves the position on. A text that cannot be read
 * raises a syntax error, which either leaves the scanner or becomes the token before the end
 * marker. The token names come from the same macro list as the enum.
 */
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "zemra/kernel/kernel.hpp"

namespace zemra::kernel {

namespace {

// Expands the list in the enum's own order, so a token's numeric value is its index here; tok_name
// and tok_from_name both rely on that.
const char* const kTokNames[] = {
#define X(n) #n,
    ZEMRA_TOKEN_TYPES(X)
#undef X
};

// Looked up only for model text, after lex_word has dealt with the forms a single word cannot
// settle, such as `int+` and `subject to`. The keys view string literals, so they stay valid for
// the whole run.
const std::unordered_map<std::string_view, Tok>& model_keywords() {
    static const std::unordered_map<std::string_view, Tok> kw = {
        {"dvar", Tok::DVAR},       {"dexpr", Tok::DEXPR},         {"int", Tok::INT},
        {"float", Tok::FLOAT},     {"boolean", Tok::BOOLEAN},     {"string", Tok::STRING},
        {"true", Tok::BOOLEAN_LITERAL}, {"false", Tok::BOOLEAN_LITERAL},
        {"range", Tok::RANGE},     {"tuple", Tok::TUPLE},         {"minimize", Tok::MINIMIZE},
        {"maximize", Tok::MAXIMIZE}, {"sum", Tok::SUM},           {"forall", Tok::FORALL},
        {"in", Tok::IN},           {"minl", Tok::MINL},           {"maxl", Tok::MAXL},
        {"min", Tok::MIN},         {"max", Tok::MAX},
    };
    return kw;
}

// Plain ASCII ranges, whatever the locale: a byte of 0x80 or above starts no word, and outside
// strings and comments it ends up as an unexpected character.
bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || is_digit(c); }

// Good for one run: the result is moved out at its end. It only views the text, which must outlive
// the run, while the tokens hold copies of their own.
class Lexer {
public:
    Lexer(std::string_view text, bool data) : s_(text), data_(data) {}

    // `until_fault`: a lexer error becomes a FAULT token that ends the list (its text the message).
    std::vector<Token> run(bool until_fault = false) {
        // Stands outside the try, so a lone surrogate throws even with `until_fault`, and before
        // any token is read.
        refuse_surrogates();
        out_.reserve(s_.size() / 4 + 16);
        try {
            while (true) {
                skip_space();
                if (pos_ >= s_.size()) break;
                lex_one();
            }
        } catch (const OplSyntaxError& e) {
            if (!until_fault) throw;
            // The failing token was never emitted, so cpos_ is still at its first character, and
            // END below gets the same place.
            out_.push_back(Token{Tok::FAULT, e.what(), static_cast<int>(e.lineno), cpos_});
        }
        out_.push_back(Token{Tok::END, "", line_, cpos_});
        return std::move(out_);
    }

private:
    std::string_view s_;
    bool data_;
    // These three describe one place and must move together: the text is cut by bytes, while
    // tokens report code points and lines.
    size_t pos_ = 0;     // byte offset
    int64_t cpos_ = 0;   // code point offset
    int line_ = 1;
    std::vector<Token> out_;

    // Reads 0 past the end, so looking ahead needs no bounds check. A NUL in the text looks the
    // same, which is why the loops that must find the end compare with the size.
    unsigned char at(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }
    // LF, CRLF and a lone CR (old Mac files) each end a line, as they do for text read from a
    // file: a CR counts where no LF follows it, so CRLF counts once.
    bool ends_line(size_t i) const { return at(i) == '\n' || (at(i) == '\r' && at(i + 1) != '\n'); }

    // Text handed over as a Python str may hold a lone surrogate (U+D800..U+DFFF), which is no
    // character: no file, program or answer could carry it, so it is refused where it stands.
    void refuse_surrogates() const {
        int line = 1;
        for (size_t i = 0; i < s_.size(); ++i) {
            unsigned char c = at(i);
            if (ends_line(i)) ++line;
            if (c == 0xED && at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF) {
                // Puts the three UTF-8 bytes back together: ED A0 80 gives 0xD000 | 0x800 | 0 =
                // 0xD800. U+D7FF, the last character before the range, is ED 9F BF and passes the
                // test above.
                unsigned cp = ((c & 0x0Fu) << 12) | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04x", cp);
                syntax_error(line, std::string("the text holds a lone surrogate '\\u") + hex +
                                       "', which is not a character");
            }
        }
    }

    // Moves over [pos_, end) keeping the line and code point counters.
    void advance_to(size_t end) {
        for (; pos_ < end; ++pos_) {
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            // Continuation bytes (10xxxxxx) add nothing, so a two-byte é moves pos_ by 2 and cpos_
            // by 1.
            if ((c & 0xC0) != 0x80) ++cpos_;
            if (ends_line(pos_)) ++line_;
        }
    }

    void skip_space() {
        while (pos_ < s_.size()) {
            unsigned char c = at(pos_);
            if (ends_line(pos_)) { ++line_; ++pos_; ++cpos_; }
            else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') { ++pos_; ++cpos_; }
            else break;
        }
    }

    void emit(Tok t, size_t end) {
        // Built before advance_to moves the counters, so a token that spans lines, such as a block
        // comment, carries the line and offset of its start.
        Token tok{t, std::string(s_.substr(pos_, end - pos_)), line_, cpos_};
        advance_to(end);
        out_.push_back(std::move(tok));
    }

    // The previous token ends an operand, so a following '-' is binary.
    bool after_operand() const {
        for (auto it = out_.rbegin(); it != out_.rend(); ++it) {
            if (it->type == Tok::COMMENT) continue;
            switch (it->type) {
                case Tok::NUMBER: case Tok::NAME: case Tok::RPAREN: case Tok::RBRACKET:
                case Tok::STRING_LITERAL: case Tok::BOOLEAN_LITERAL:
                    return true;
                default:
                    return false;
            }
        }
        return false;
    }

    // Needs pos_ on a character that is not white space; emits exactly one token or throws. Longer
    // operators are tried before their own prefixes: `...` before `..`, and `<=>` before `<=` and
    // `<`.
    void lex_one() {
        unsigned char c = at(pos_);
        size_t p = pos_;
        if (c == '/' && at(p + 1) == '/') {
            size_t e = p + 2;
            while (e < s_.size() && s_[e] != '\n' && s_[e] != '\r') ++e;
            emit(Tok::COMMENT, e);
            return;
        }
        if (c == '/' && at(p + 1) == '*') {
            size_t e = s_.find("*/", p + 2);
            if (e == std::string_view::npos) syntax_error(line_, "unterminated comment '/*'");
            emit(Tok::COMMENT, e + 2);
            return;
        }
        // Comes before the operators, so `.5` is a number and not a DOT followed by 5.
        if (is_digit(c) || (c == '.' && is_digit(at(p + 1)))) return lex_number();
        if (is_ident_start(c)) return lex_word();
        if (c == '"') return lex_string();
        auto two = [&](char a, char b) { return c == static_cast<unsigned char>(a) && at(p + 1) == static_cast<unsigned char>(b); };
        if (c == '.' && at(p + 1) == '.' && at(p + 2) == '.') return emit(Tok::ELLIPSIS, p + 3);
        if (two('.', '.')) return emit(Tok::DOTDOT, p + 2);
        if (c == '<' && at(p + 1) == '=' && at(p + 2) == '>') return emit(Tok::EQUIV, p + 3);
        if (two('<', '=')) return emit(Tok::LE, p + 2);
        if (two('>', '=')) return emit(Tok::GE, p + 2);
        if (two('=', '=')) return emit(Tok::EQ, p + 2);
        if (two('!', '=')) return emit(Tok::NEQ, p + 2);
        if (two('=', '>')) return emit(Tok::IMPLIES, p + 2);
        if (two('&', '&')) return emit(Tok::AND, p + 2);
        if (two('|', '|')) return emit(Tok::OR, p + 2);
        if (two('#', '[')) return emit(Tok::HASH_LBRACKET, p + 2);
        if (two(']', '#')) return emit(Tok::RBRACKET_HASH, p + 2);
        switch (c) {
            case '.': return emit(Tok::DOT, p + 1);
            case '<': return emit(Tok::LT, p + 1);
            case '>': return emit(Tok::GT, p + 1);
            case '+': return emit(Tok::PLUS, p + 1);
            // Data text has no separate sign token: there a minus is MINUS wherever it stands. In
            // a model, `a - b` gives MINUS and `(-b` gives UMINUS.
            case '-': return emit(data_ || after_operand() ? Tok::MINUS : Tok::UMINUS, p + 1);
            case '*': return emit(Tok::TIMES, p + 1);
            case '/': return emit(Tok::DIVIDE, p + 1);
            case '=': return emit(Tok::ASSIGN, p + 1);
            case '!': return emit(Tok::NOT, p + 1);
            case '?': return emit(Tok::QUESTION, p + 1);
            case ':': return emit(Tok::COLON, p + 1);
            case ';': return emit(Tok::SEMI, p + 1);
            case ',': return emit(Tok::COMMA, p + 1);
            case '(': return emit(Tok::LPAREN, p + 1);
            case ')': return emit(Tok::RPAREN, p + 1);
            case '[': return emit(Tok::LBRACKET, p + 1);
            case ']': return emit(Tok::RBRACKET, p + 1);
            case '{': return emit(Tok::LBRACE, p + 1);
            case '}': return emit(Tok::RBRACE, p + 1);
            // only a set comprehension has it; the parser refuses that by name
            case '|': if (!data_) return emit(Tok::BAR, p + 1); break;
            default: break;
        }
        // Name the offending character as the interpreter would show it.
        size_t e = p + 1;
        while (e < s_.size() && (static_cast<unsigned char>(s_[e]) & 0xC0) == 0x80) ++e;
        std::string ch(s_.substr(p, e - p));
        syntax_error(line_, "unexpected character " + str_repr(ch));
    }

    // `1..5` yields 1, `..` and 5; `3.x` yields 3, a dot and `x`; `2.` is a number as it stands.
    void lex_number() {
        size_t e = pos_;
        while (is_digit(at(e))) ++e;
        // A point starts a fraction unless it begins '..' (a range) or a field name.
        if (at(e) == '.' && at(e + 1) != '.' && !is_ident_start(at(e + 1))) {
            ++e;
            while (is_digit(at(e))) ++e;
        }
        if (at(e) == 'e' || at(e) == 'E') {
            size_t x = e + 1;
            if (at(x) == '+' || at(x) == '-') ++x;
            // The exponent is taken only if it has a digit. In `2e+` the end stays at the `e`, and
            // the test below refuses it as malformed `2e`.
            if (is_digit(at(x))) {
                while (is_digit(at(x))) ++x;
                e = x;
            }
        }
        if (is_ident_start(at(e)))
            syntax_error(line_, "malformed number " + str_repr(std::string(s_.substr(pos_, e - pos_ + 1))));
        emit(Tok::NUMBER, e);
    }

    void lex_word() {
        size_t e = pos_;
        while (is_ident_char(at(e))) ++e;
        std::string_view w = s_.substr(pos_, e - pos_);
        // Before the data test, since true and false are literals in both languages; other
        // keywords are plain names in data.
        if (w == "true" || w == "false") return emit(Tok::BOOLEAN_LITERAL, e);
        if (data_) return emit(Tok::NAME, e);
        // Only a plus directly behind the word joins it: `int +` gives INT and PLUS.
        if ((w == "int" || w == "float") && at(e) == '+')
            return emit(w == "int" ? Tok::INT_POS : Tok::FLOAT_POS, e + 1);
        if (w == "subject") {
            size_t x = e;
            while (x < s_.size() && (s_[x] == ' ' || s_[x] == '\t' || s_[x] == '\r' || s_[x] == '\n')) ++x;
            // The two words may stand on different lines and form one token, whose text keeps the
            // gap. `subject total` fails the last test, so `subject` is an ordinary name.
            if (x > e && at(x) == 't' && at(x + 1) == 'o' && !is_ident_char(at(x + 2)))
                return emit(Tok::SUBJECT_TO, x + 2);
        }
        auto& kw = model_keywords();
        auto it = kw.find(w);
        emit(it == kw.end() ? Tok::NAME : it->second, e);
    }

    void lex_string() {
        size_t e = pos_ + 1;
        while (true) {
            if (e >= s_.size() || s_[e] == '\n' || s_[e] == '\r') syntax_error(line_, "unterminated string literal");
            // Steps over the escaped character, so `\"` does not close the string. Nothing is
            // decoded: the token keeps its quotes and backslashes. A step past the end is caught
            // by the size test on the next pass.
            if (s_[e] == '\\') { e += 2; continue; }
            if (s_[e] == '"') break;
            ++e;
        }
        emit(Tok::STRING_LITERAL, e + 1);
    }
};

}  // namespace

const char* tok_name(Tok t) { return kTokNames[static_cast<int>(t)]; }

bool tok_from_name(std::string_view name, Tok& out) {
    static const std::unordered_map<std::string_view, Tok> m = [] {
        std::unordered_map<std::string_view, Tok> r;
        // Runs up to END, so END must stay last in the macro list for all names to be found.
        for (int i = 0; i <= static_cast<int>(Tok::END); ++i) r.emplace(kTokNames[i], static_cast<Tok>(i));
        return r;
    }();
    auto it = m.find(name);
    // `out` is left as it was when the name is unknown.
    if (it == m.end()) return false;
    out = it->second;
    return true;
}

void syntax_error(int line, const std::string& what) {
    // The line goes into the message and also along as a number, which run() reads back for a
    // FAULT token.
    throw OplSyntaxError("Syntax error on line " + std::to_string(line) + ": " + what, line);
}

void semantic_error(int line, const std::string& what) {
    throw SemanticError("Semantic error on line " + std::to_string(line) + ": " + what, line);
}

std::string describe(const Token& t) {
    if (t.type == Tok::END) return "end of input";
    std::string txt = t.text;
    if (txt.size() > 40) {
        // Limits are in bytes: 37 plus the dots make 40. The loop backs up to the start of a
        // character, so a three-byte one at bytes 36 to 38 is dropped whole instead of split.
        size_t cut = 37;
        while (cut > 0 && (static_cast<unsigned char>(txt[cut]) & 0xC0) == 0x80) --cut;
        txt = txt.substr(0, cut) + "...";
    }
    // Keeps the message on one line when the token's text spans several.
    for (auto& ch : txt)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return "'" + txt + "'";
}

std::vector<Token> tokenize_model(std::string_view text) { return Lexer(text, false).run(); }
std::vector<Token> tokenize_data(std::string_view text) { return Lexer(text, true).run(); }
std::vector<Token> tokenize_model_until_fault(std::string_view text) { return Lexer(text, false).run(true); }

}  // namespace zemra::kernel
