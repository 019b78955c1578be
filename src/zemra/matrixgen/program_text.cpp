/*
 * Writes values as Python literal text, and scans Python program text to count how often it
 * reaches one module-level name. The literal writer is recursive and appends to a single string.
 * The counter makes one forward pass: characters become the tokens of a logical line, and each
 * finished line is judged as a whole against a stack of open functions. When a function closes,
 * its count passes to the entry below unless the name was its own, so the bottom entry ends with
 * the answer. Tokens are views, so the scanned text must stay alive and unchanged during the pass.
 */
#include "zemra/matrixgen/program_text.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace zemra::matrixgen::progtext {

namespace {

// The depth grows by one per container level and is checked on entry, so a value nested too deeply
// raises RecursionError instead of running down the call stack.
void write_literal(const Value& v, std::string& out, int depth) {
    if (depth > DepthGuard::kMaxDepth) throw RecursionError("maximum nesting depth exceeded");
    switch (v.kind()) {
        case Kind::Float: {
            double d = v.as_double();
            // A bare nan or inf would be read by Python as an ordinary name, hence the float()
            // calls.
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
            // Python reads (5) as the number 5; only the comma in (5,) makes it a tuple.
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

// Bytes from 0x80 up are parts of UTF-8 characters, so a non-ASCII identifier stays one word. The
// cast matters because plain char may be signed, and such bytes would then compare as negative.
bool word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Decides whether a word that touches a quote belongs to the string: the rb in rb'x' does, while
// the in of in'x' stays a word of its own.
bool string_prefix(std::string_view w) {
    if (w.empty() || w.size() > 2) return false;
    for (char c : w)
        if (std::string("rRbBuUfF").find(c) == std::string::npos) return false;
    return true;
}

// Keywords enter the token list as ordinary words, so the binding rules in end_line() have to rule
// them out themselves.
bool is_keyword(std::string_view w) {
    static const char* const kw[] = {"False", "None",   "True",    "and",    "as",       "assert", "async",  "await",
                                     "break", "class",  "continue", "def",   "del",      "elif",   "else",   "except",
                                     "finally", "for",  "from",    "global", "if",       "import", "in",     "is",
                                     "lambda", "nonlocal", "not",  "or",     "pass",     "raise",  "return", "try",
                                     "while", "with",   "yield"};
    for (const char* k : kw)
        if (w == k) return true;
    return false;
}

// Comparisons such as == and <= are left out; op() reads them as single tokens, so their = is not
// mistaken for an assignment.
bool assignment_op(std::string_view op) {
    static const char* const ops[] = {"=", "+=", "-=", "*=", "/=", "//=", "%=", "**=", "&=", "|=", "^=", ">>=", "<<=", "@="};
    for (const char* o : ops)
        if (op == o) return true;
    return false;
}

// The uses of one name in program text that reach the module's own binding of it: a use inside
// a function that binds the name itself (an assignment, a loop target, a parameter, an import,
// `as`), or inside a function nested in one that does, is that function's own and does not
// count. What it cannot tell for sure (a comprehension's or a lambda's variable) counts, so it
// errs on the side of a refusal. One pass over the text, line by logical line: no recursion.
class NameUses {
public:
    // The bottom frame stands for the module. Its indent of -1 is below that of any line, and the
    // closing loops stop at one frame, so it stays until the end.
    NameUses(std::string_view s, std::string_view name) : s_(s), name_(name) { frames_.push_back({-1}); }

    size_t run() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                line_begin_ = ++i_;
                // Inside open brackets a newline does not end the statement, so the tokens keep
                // collecting in the same logical line.
                if (depth_ == 0) end_line();
            } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
                i_ += 2;
                line_begin_ = i_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
                ++i_;
            } else if (c == '#') {
                // Stops at the newline without consuming it, so the branch above still ends the
                // logical line.
                size_t end = s_.find('\n', i_);
                i_ = end == std::string_view::npos ? s_.size() : end;
            } else {
                // Only the first token of a logical line sets the indent; continuation lines may
                // start in any column.
                if (indent_ < 0) indent_ = static_cast<long>(i_ - line_begin_);
                if (c == '\'' || c == '"') {
                    literal(false);
                } else if (digit(c)) {
                    while (i_ < s_.size() && (word_char(s_[i_]) || s_[i_] == '.')) ++i_;
                    value();
                } else if (word_start(c)) {
                    size_t j = i_;
                    while (j < s_.size() && word_char(s_[j])) ++j;
                    std::string_view w = s_.substr(i_, j - i_);
                    i_ = j;
                    if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"') && string_prefix(w)) {
                        literal(w.find_first_of("fF") != std::string_view::npos);
                    } else {
                        line_.push_back({w, true, after_dot_, depth_});
                        after_dot_ = false;
                    }
                } else {
                    op();
                }
            }
        }
        // Text without a final newline still has a pending line. Closing the remaining functions
        // afterwards moves their counts down to the module.
        end_line();
        while (frames_.size() > 1) close_frame();
        return frames_[0].uses;
    }

private:
    struct Tok {
        std::string_view text;
        bool word;
        bool attr;  // a word after a dot
        int depth;  // brackets open around it
    };
    struct Frame {
        long indent;
        bool binds = false;     // the function binds the name: its uses are its own
        bool declared = false;  // global or nonlocal: they are not
        size_t uses = 0;
    };
    std::string_view s_, name_;
    size_t i_ = 0, line_begin_ = 0;
    long indent_ = -1;
    int depth_ = 0;
    bool after_dot_ = false;
    std::vector<Tok> line_;  // the logical line; a run of numbers, strings and commas is one value
    size_t field_uses_ = 0;  // uses inside the line's f-string fields
    std::vector<Frame> frames_;

    // Neighbouring values and commas collapse into one \x01 token: f(1, 'a', x) becomes f ( \x01 x
    // ). The marker still separates words, so end_line() can tell that x starts a new item.
    void value() {
        if (line_.empty() || line_.back().text != "\x01") line_.push_back({"\x01", false, false, depth_});
        after_dot_ = false;
    }
    void op() {
        static const char* const multi[] = {">>=", "<<=", "**=", "//=", "==", "!=", "<=", ">=", ":=", "->", "**", "//",
                                            "+=",  "-=",  "*=",  "/=",  "%=", "&=", "|=", "^=", "@=", "<<", ">>"};
        std::string_view rest = s_.substr(i_);
        size_t len = 1;
        // Three-character operators come first in the table; otherwise >>= would be cut into >>
        // and =, and the = judged alone.
        for (const char* m : multi)
            if (rest.substr(0, std::char_traits<char>::length(m)) == m) {
                len = std::char_traits<char>::length(m);
                break;
            }
        std::string_view o = rest.substr(0, len);
        i_ += len;
        if (o == ",") {
            value();  // a separator: what follows is not the operand of what precedes
            return;
        }
        // A closing bracket lowers the depth before it is stored and an opening one raises it
        // after, so both carry the depth outside them: in f(x) the brackets have depth 0 and x has
        // 1.
        if (o == ")" || o == "]" || o == "}") depth_ = std::max(0, depth_ - 1);
        line_.push_back({o, false, false, depth_});
        if (o == "(" || o == "[" || o == "{") ++depth_;
        after_dot_ = o == ".";
    }
    // A string literal; the words in an f-string's replacement fields are uses.
    void literal(bool formatted) {
        const char q = s_[i_];
        const bool triple = s_.substr(i_, 3) == std::string(3, q);
        i_ += triple ? 3 : 1;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            // The escaped character is skipped with its backslash, so an escaped quote does not
            // close the literal. At the end of the text this may step past it, which the loop
            // conditions allow for.
            if (c == '\\') {
                i_ += 2;
            } else if (c == q && (!triple || s_.substr(i_, 3) == std::string(3, q))) {
                i_ += triple ? 3 : 1;
                break;
            } else if (c == '\n' && !triple) {
                // An unclosed one-line string ends here, and the newline is left for run() to
                // finish the line.
                break;
            } else if (formatted && c == '{' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
                i_ += 2;
            } else if (formatted && c == '{') {
                ++i_;
                field(q);
            } else {
                ++i_;
            }
        }
        value();
    }
    // Entered just past the opening brace and left just past its match. Brackets of all kinds
    // share one counter. Words in a format spec are compared too, so {x:d} counts as a use of a
    // name d.
    void field(char outer) {
        int depth = 1;
        bool after_dot = false;
        while (i_ < s_.size() && depth > 0) {
            const char c = s_[i_];
            if (word_start(c)) {
                size_t j = i_;
                while (j < s_.size() && word_char(s_[j])) ++j;
                if (!after_dot && s_.substr(i_, j - i_) == name_) ++field_uses_;
                i_ = j;
                after_dot = false;
            } else if (digit(c)) {
                while (i_ < s_.size() && (word_char(s_[i_]) || s_[i_] == '.')) ++i_;
                after_dot = false;
            } else if ((c == '\'' || c == '"') && c != outer) {
                // A nested string is skipped whole: in {row['side']} the word side is a key, not a
                // use.
                size_t end = s_.find(c, i_ + 1);
                i_ = end == std::string_view::npos ? s_.size() : end + 1;
                after_dot = false;
            } else if (c == outer || c == '\n') {
                return;  // the literal ends here
            } else {
                if (c == '{' || c == '[' || c == '(') ++depth;
                if (c == '}' || c == ']' || c == ')') --depth;
                if (c == '.') after_dot = true;
                else if (c != ' ') after_dot = false;
                ++i_;
            }
        }
    }

    // The decision waits until the function ends because a binding anywhere in its body makes
    // earlier uses local too. A nested function's count first joins its parent's, and is dropped
    // with it if the parent binds the name.
    void close_frame() {
        Frame f = frames_.back();
        frames_.pop_back();
        if (!f.binds || f.declared) frames_.back().uses += f.uses;
    }
    bool is(size_t k, std::string_view text) const { return k < line_.size() && line_[k].text == text; }
    // A word that a statement binds, not a subscript, attribute or call of it.
    bool target(size_t k) const {
        // The following token decides: side = 1 binds side, while side[0] = 1 and side.x = 1 only
        // reach through it and remain uses.
        const Tok& t = line_[k];
        return t.word && !t.attr && t.text == name_ && !is(k + 1, "[") && !is(k + 1, ".") && !is(k + 1, "(");
    }

    // Judges one complete logical line. Functions indented at least as far as the line are closed
    // first, so its uses go to the function that really contains it. Blank and comment-only lines
    // have no tokens and close nothing.
    void end_line() {
        if (line_.empty()) {
            field_uses_ = 0;
            indent_ = -1;
            return;
        }
        while (frames_.size() > 1 && frames_.back().indent >= indent_) close_frame();
        Frame& here = frames_.back();
        const bool in_function = frames_.size() > 1;
        here.uses += field_uses_;
        const std::string_view first = line_[0].text;
        std::optional<Frame> opened;
        size_t params_end = 0;  // the def's header: its parameters are the new function's
        if (first == "def" && line_.size() > 2 && line_[2].text == "(") {
            // The new frame is kept aside until the line is counted, because defaults and
            // annotations in the header are evaluated in the enclosing scope.
            opened = Frame{indent_};
            for (size_t k = 3; k < line_.size() && !(line_[k].text == ")" && line_[k].depth == 0); ++k) {
                params_end = k + 1;
                const Tok& t = line_[k];
                const std::string_view prev = line_[k - 1].text;
                bool param = t.word && !t.attr && t.depth == 1 && !is_keyword(t.text) &&
                             (prev == "(" || prev == "*" || prev == "**" || prev == "\x01" || line_[k - 1].word ||
                              prev == ")" || prev == "]" || prev == "}");
                if (param && t.text == name_) opened->binds = true;
                // In def f(side, k=side) the first side is blanked and marks the new function as
                // binding; the second follows an = and still counts for the enclosing scope.
                if (param) line_[k].text = {};  // a binding of the new function, no use here
            }
        }
        // Looked for only inside functions: at module level a binding is itself one of the uses
        // being counted.
        bool binds = false;
        if (in_function) {
            if (first == "def" && line_.size() > 1 && line_[1].text == name_) binds = true;
            if (first == "for")
                for (size_t k = 1; k < line_.size() && !(line_[k].text == "in" && line_[k].depth == 0); ++k)
                    binds |= line_[k].depth == 0 && target(k);
            if (first == "import" || first == "from") {
                size_t k = first == "from" ? 1 : 0;
                while (k < line_.size() && line_[k].text != "import") ++k;
                for (++k; k < line_.size(); ++k) {
                    const bool renamed = is(k + 1, "as");
                    // With import side as s only s is bound, since side is followed by as; with
                    // import side it is side itself.
                    const bool named = (k > 0 && line_[k - 1].text == "as") || (!renamed && !line_[k].attr);
                    binds |= line_[k].word && line_[k].text == name_ && named && !is(k + 1, ".");
                }
            }
            if (first == "except" || first == "with")
                for (size_t k = 1; k + 1 < line_.size(); ++k)
                    binds |= line_[k].text == "as" && line_[k].depth == 0 && target(k + 1);
            if (first == "global" || first == "nonlocal")
                for (size_t k = 1; k < line_.size(); ++k)
                    if (line_[k].text == name_) here.declared = true;
            if (line_[0].word && !is_keyword(first)) {
                // name = ..., a, name = ..., name += ...: the targets before the first assignment
                for (size_t k = 0; k < line_.size(); ++k) {
                    const Tok& t = line_[k];
                    if (t.depth == 0 && !t.word && assignment_op(t.text)) {
                        // In a, side = 1, 2 the tokens before the = are a, \x01 and side, so side
                        // is found as a target.
                        for (size_t m = 0; m < k; ++m) binds |= line_[m].depth == 0 && target(m);
                        break;
                    }
                    if (t.word && is_keyword(t.text)) break;
                    if (t.depth == 0 && (t.text == ":" || t.text == "lambda")) break;
                }
            }
        }
        if (binds) here.binds = true;
        for (size_t k = 0; k < line_.size(); ++k) {
            const Tok& t = line_[k];
            if (!t.word || t.attr || t.text != name_) continue;
            // For f(side=side) the first is skipped and the second counted. Header tokens are
            // exempt from the skip, because in def f(a: side = 3) the annotation is a real use
            // although an = follows it.
            if (t.depth > 0 && k >= params_end && is(k + 1, "=")) continue;  // f(side=...): the callee's name
            ++here.uses;
        }
        // Pushed last, so that only the following, deeper-indented lines belong to the new
        // function.
        if (opened) frames_.push_back(*opened);
        line_.clear();
        field_uses_ = 0;
        indent_ = -1;
    }
};

}  // namespace

// A scanner serves one run, as its position and frames are used up by it; each call therefore
// builds a new one.
size_t name_uses(std::string_view program, std::string_view name) { return NameUses(program, name).run(); }

std::string py_literal(const Value& v) {
    std::string out;
    write_literal(v, out, 0);
    return out;
}

// Each character is replaced one for one, so the length is kept and a CR LF pair becomes two
// blanks.
std::string one_line(std::string text) {
    for (auto& ch : text)
        if (ch == '\n' || ch == '\r' || ch == '\0') ch = ' ';
    return text;
}

}  // namespace zemra::matrixgen::progtext
