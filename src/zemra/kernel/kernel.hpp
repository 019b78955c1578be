// The compiler core: lexers and parsers for OPL model and data texts. Plain C++ on
// zemra::Value; the Python bindings live in module.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zemra/core/errors.hpp"
#include "zemra/core/value.hpp"
#include "zemra/kernel/tree.hpp"

namespace zemra::kernel {

// Token types. The first block carries the names the studio colours by; the rest are the
// punctuation and keywords the grammar needs besides. FAULT stands where a lexer stopped at a
// text it cannot read (see tokenize_model_until_fault).
#define ZEMRA_TOKEN_TYPES(X)                                                          \
    X(DVAR) X(INT) X(FLOAT) X(INT_POS) X(FLOAT_POS) X(BOOLEAN) X(BOOLEAN_LITERAL)      \
    X(RANGE) X(PARAM) X(SET) X(SUBJECT_TO) X(MINIMIZE) X(MAXIMIZE) X(SUM) X(FORALL)    \
    X(IN) X(LE) X(GE) X(EQ) X(NEQ) X(NUMBER) X(NAME) X(ELLIPSIS) X(DOTDOT) X(DOT)      \
    X(STRING_LITERAL) X(STRING) X(UMINUS) X(TUPLE) X(COMMENT)                          \
    X(DEXPR) X(MINL) X(MAXL) X(MIN) X(MAX) X(LT) X(GT) X(PLUS) X(MINUS) X(TIMES)       \
    X(DIVIDE) X(ASSIGN) X(NOT) X(AND) X(OR) X(IMPLIES) X(QUESTION) X(COLON) X(SEMI)    \
    X(COMMA) X(LPAREN) X(RPAREN) X(LBRACKET) X(RBRACKET) X(LBRACE) X(RBRACE)           \
    X(HASH_LBRACKET) X(RBRACKET_HASH) X(EQUIV) X(BAR) X(FAULT) X(END)

enum class Tok : uint8_t {
#define X(n) n,
    ZEMRA_TOKEN_TYPES(X)
#undef X
};

const char* tok_name(Tok t);
bool tok_from_name(std::string_view name, Tok& out);

struct Token {
    Tok type;
    std::string text;  // the token's source text; its length in characters is its extent
    int line;          // 1-based
    int64_t index;     // 0-based character (code point) offset in the text
};

// A rejected text. Python sees zemra.zemra_kernel.OPLSyntaxError with `lineno`.
class OplSyntaxError : public PyException {
public:
    OplSyntaxError(const std::string& msg, long lineno) : PyException(msg), lineno(lineno) {}
    const char* py_type() const override { return "OPLSyntaxError"; }
    long lineno;
};

[[noreturn]] void syntax_error(int line, const std::string& what);
[[noreturn]] void semantic_error(int line, const std::string& what);

// Describes a token for messages: "'x'", "end of input".
std::string describe(const Token& t);

// A parser's view of a token list: comments skipped, always ending in END.
class TokenCursor {
public:
    explicit TokenCursor(const std::vector<Token>& toks) {
        toks_.reserve(toks.size());
        for (const auto& t : toks)
            if (t.type != Tok::COMMENT) toks_.push_back(&t);
        if (toks_.empty() || toks_.back()->type != Tok::END) {
            end_ = Token{Tok::END, "", toks_.empty() ? 1 : toks_.back()->line, 0};
            toks_.push_back(&end_);
        }
    }

protected:
    const Token& peek(size_t k = 0) const {
        size_t i = pos_ + k;
        return *toks_[i < toks_.size() ? i : toks_.size() - 1];
    }
    Tok ptype(size_t k = 0) const { return peek(k).type; }
    const Token& next() {
        const Token& t = peek();
        if (pos_ + 1 < toks_.size()) ++pos_;
        return t;
    }
    bool accept(Tok t) {
        if (ptype() != t) return false;
        next();
        return true;
    }

    // A statement left incomplete at the end of its line shows only at the next line's first
    // token, but the mistake is on the line before: that line's last token, or null when the
    // current token is on the same line or starts a statement.
    const Token* dangling() const {
        if (pos_ == 0 || pos_ <= stmt_start_) return nullptr;
        const Token& prev = *toks_[pos_ - 1];
        return prev.line < peek().line ? &prev : nullptr;
    }
    // "unexpected X, expected Y", on the line where the statement stopped short.
    [[noreturn]] void unexpected_here(const std::string& expected) const {
        // The parser got as far as a text the lexer could not read: that is the first fault.
        if (peek().type == Tok::FAULT) throw OplSyntaxError(peek().text, peek().line);
        if (const Token* d = dangling())
            syntax_error(d->line, "expected " + expected + " at the end of the line, but found " + describe(peek()) +
                                      " on line " + std::to_string(peek().line));
        syntax_error(peek().line, "unexpected " + describe(peek()) + ", expected " + expected);
    }

    std::vector<const Token*> toks_;
    Token end_{};
    size_t pos_ = 0;
    size_t stmt_start_ = 0;  // where the statement being read begins
};

// Both lexers run in linear time over UTF-8 text. The model lexer yields COMMENT tokens
// (the studio colours them); parsers skip them. The last token is always END.
std::vector<Token> tokenize_model(std::string_view text);
std::vector<Token> tokenize_data(std::string_view text);
// As tokenize_model, but a text the lexer cannot read (a stray character, an unterminated
// string or comment, a malformed number) ends the list with a FAULT token, whose text is the
// whole error message, followed by END. The parser reports it only when it gets that far, so
// a refusal of an earlier construct comes first, as the text reads.
std::vector<Token> tokenize_model_until_fault(std::string_view text);

// Model tokens -> syntax tree (records, lists, tuples, strings and numbers). Scalars that
// `data` (a dictionary) gives are used in place of the model's own in folded values.
NodeP parse_model(const std::vector<Token>& tokens, const Value* data = nullptr);
// Data tokens -> data dictionary; `lines`, when given, receives each name's line.
using DataLines = std::unordered_map<std::string, int>;
// `repeats`, when given, receives for each name whose set lists an element twice that element.
using DataRepeats = std::unordered_map<std::string, Value>;
Value parse_data(const std::vector<Token>& tokens, DataLines* lines = nullptr, DataRepeats* repeats = nullptr);
// The line of the deepest key of `keys`, a path through the nested keyed rows #[...]# of
// `name`'s data; 0 when its first key is not there.
int data_key_line(const std::vector<Token>& tokens, const std::string& name, const ValueList& keys);

}  // namespace zemra::kernel
