// Data texts: `name = value;` statements. Value forms in the dictionary:
//   5, 2.5, "s", true        -> int, float, str, bool
//   [a, b, ...]              -> list (nested lists for several dimensions)
//   {a, b, ...}              -> list of the elements (a set)
//   <a, b, ...>              -> tuple
//   #[k1: v1, k2: v2]#       -> dict keyed by the index values (tuples for tuple keys)
//   a..b                     -> {"type": "range_data", "start": a, "end": b}
// Commas between elements are optional, as OPL data allows.
#include <unordered_map>

#include "zemra/kernel/kernel.hpp"
#include "zemra/kernel/literals.hpp"

namespace zemra::kernel {

namespace {

class DataParser : TokenCursor {
public:
    DataParser(const std::vector<Token>& toks, DataLines* lines, DataRepeats* repeats)
        : TokenCursor(toks), lines_(lines), repeats_(repeats) {}

    // Asks for the line of the deepest key of `keys` (a path through nested keyed rows) in
    // the data of `name`; 0 when none of them is there.
    void locate(const std::string& name, const ValueList& keys) {
        want_name_ = &name;
        want_keys_ = &keys;
    }
    int located() const { return found_line_; }

    Value run() {
        Value out = Value::dict();
        Dict& d = out.as_dict();
        std::unordered_map<std::string, int> first_line;
        while (peek().type != Tok::END) {
            if (peek().type == Tok::SEMI) { ++pos_; continue; }
            stmt_start_ = pos_;
            const Token& name = expect(Tok::NAME, "a data name");
            expect(Tok::ASSIGN, "'='");
            matched_ = want_name_ && name.text == *want_name_ ? 0 : kOffPath;
            name_ = &name.text;
            Value v = value();
            expect(Tok::SEMI, "';'");
            auto [it, fresh] = first_line.emplace(name.text, name.line);
            if (!fresh)
                syntax_error(name.line, "'" + name.text + "' is given twice (first on line " +
                                            std::to_string(it->second) + ")");
            d.set(Value(name.text), std::move(v));
            if (lines_) (*lines_)[name.text] = name.line;
        }
        return out;
    }

private:
    DataLines* lines_;
    DataRepeats* repeats_;
    const std::string* name_ = nullptr;  // the name whose value is being read
    int depth_ = 0;
    // locate(): the keys of the wanted path that the rows being read match so far.
    static constexpr size_t kOffPath = static_cast<size_t>(-1);
    const std::string* want_name_ = nullptr;
    const ValueList* want_keys_ = nullptr;
    size_t matched_ = kOffPath, found_depth_ = 0;
    int found_line_ = 0;

    [[noreturn]] void unexpected(const std::string& expected) const { unexpected_here(expected); }
    const Token& expect(Tok t, const char* what) {
        if (peek().type != t) unexpected(what);
        return next();
    }

    // A number with an optional sign.
    bool at_number() const {
        return peek().type == Tok::NUMBER ||
               ((peek().type == Tok::MINUS || peek().type == Tok::PLUS) && peek(1).type == Tok::NUMBER);
    }
    Value number() {
        bool neg = false;
        if (peek().type == Tok::MINUS || peek().type == Tok::PLUS) neg = next().type == Tok::MINUS;
        Value v = number_value(next());
        return neg ? py_neg(v) : v;
    }

    bool starts_value() const {
        switch (peek().type) {
            case Tok::NUMBER: case Tok::MINUS: case Tok::PLUS: case Tok::STRING_LITERAL: case Tok::BOOLEAN_LITERAL:
            case Tok::LBRACKET: case Tok::LBRACE: case Tok::LT: case Tok::HASH_LBRACKET: case Tok::NAME:
                return true;
            default:
                return false;
        }
    }

    Value value() {
        NestGuard guard(depth_, peek().line);
        const Token& t = peek();
        if (at_number()) {
            int line = t.line;
            Value v = number();
            if (peek().type != Tok::DOTDOT) return v;
            next();
            if (!at_number()) unexpected("the end of the range");
            Value e = number();
            if (!v.is_int() || !e.is_int()) syntax_error(line, "range bounds must be integers");
            // A range is the whole value of a name; inside a set or tuple it has no meaning.
            if (depth_ > 1)
                syntax_error(line, "a range " + v.repr() + ".." + e.repr() +
                                       " can only be the whole value of a name (as in 'R = 1..5;'), not an "
                                       "element of a set, list or tuple");
            return Value::dict({{"type", "range_data"}, {"start", v}, {"end", e}});
        }
        switch (t.type) {
            case Tok::STRING_LITERAL: next(); return Value(string_value(t));
            case Tok::BOOLEAN_LITERAL: next(); return Value(t.text == "true");
            case Tok::LBRACKET: next(); return Value::list(sequence(Tok::RBRACKET, "']'"));
            case Tok::LBRACE: {
                next();
                ValueList items = sequence(Tok::RBRACE, "'}'");
                Value set = distinct_elements(items);
                // A set keeps one of each element; an element written twice is remembered, so
                // that data whose length counts it can be explained.
                if (repeats_ && name_ && depth_ == 1 && set.items().size() < items.size())
                    for (size_t i = 0; i < items.size(); ++i)
                        if (i == set.items().size() || items[i] != set.items()[i]) {
                            repeats_->emplace(*name_, items[i]);
                            break;
                        }
                return set;
            }
            case Tok::LT: {
                next();
                ValueList items = sequence(Tok::GT, "'>'");
                if (items.empty()) syntax_error(t.line, "empty tuple '<>'");
                return Value::tuple(std::move(items));
            }
            case Tok::HASH_LBRACKET: next(); return indexed();
            case Tok::NAME:
                syntax_error(t.line, "unexpected name '" + t.text +
                                         "', expected a value (strings are written in double quotes)");
            default: unexpected("a value");
        }
    }

    ValueList sequence(Tok close, const char* close_text) {
        size_t matched = matched_;
        matched_ = kOffPath;  // a path of keys does not go through a list
        ValueList items;
        while (peek().type != close) {
            if (!starts_value()) unexpected(std::string("a value or ") + close_text);
            items.push_back(value());
            if (peek().type == Tok::COMMA) next();
        }
        next();
        matched_ = matched;
        return items;
    }

    Value indexed() {
        Value out = Value::dict();
        Dict& d = out.as_dict();
        while (peek().type != Tok::RBRACKET_HASH) {
            if (!starts_value()) unexpected("an index or ']#'");
            const Token& kt = peek();
            Value k = value();
            bool single = !k.is_list() && !k.is_dict();
            if (k.is_tuple())
                for (const auto& x : k.items()) single = single && !x.is_list() && !x.is_dict() && !x.is_tuple();
            if (!single) syntax_error(kt.line, "an index must be a number, a string or a tuple of them");
            expect(Tok::COLON, "':'");
            size_t here = matched_;
            bool on_path = here != kOffPath && here < want_keys_->size() && (*want_keys_)[here] == k;
            if (on_path && here + 1 > found_depth_) {
                found_depth_ = here + 1;
                found_line_ = kt.line;
            }
            matched_ = on_path ? here + 1 : kOffPath;
            d.set(k, value());
            matched_ = here;
            if (peek().type == Tok::COMMA) next();
        }
        next();
        return out;
    }
};

}  // namespace

Value parse_data(const std::vector<Token>& tokens, DataLines* lines, DataRepeats* repeats) {
    return DataParser(tokens, lines, repeats).run();
}

int data_key_line(const std::vector<Token>& tokens, const std::string& name, const ValueList& keys) {
    DataParser p(tokens, nullptr, nullptr);
    p.locate(name, keys);
    p.run();
    return p.located();
}

}  // namespace zemra::kernel
