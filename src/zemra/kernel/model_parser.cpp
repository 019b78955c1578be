// Model texts -> syntax tree. Recursive descent with a symbol table, so that names are
// checked (undeclared, declared twice) and typed (boolean variables, tuple types) here.
#include <cmath>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "zemra/kernel/kernel.hpp"
#include "zemra/kernel/literals.hpp"

namespace zemra::kernel {

namespace {

// Deepest tree we hand out: long operator chains grow the tree without recursion in the
// parser, and every later walker (conversion, generators) must stay within the stack.
constexpr int kMaxTreeDepth = 2000;

// What a name stands for, as later statements need it: `kind` decides which uses are allowed,
// `type` feeds the tuple-field checks and the boolean mark, and `ndims` is the exact number of
// subscripts a use must give. A scalar has 0, `x[1..3][S]` has 2. An iterator's `type` is empty
// unless it runs over a set of tuples.
struct Sym {
    enum Kind { Dvar, Dexpr, Param, Range, Set, TupleType, TupleArray, Iter } kind;
    std::string type;  // var/param/set element type, tuple type of an array or iterator
    int ndims = 0;
    int line = 0;
};

// A parsed piece of expression: its tree node plus the facts the parser needs while it builds the
// parent. An empty `ttype` means the value is no tuple, so postfix() refuses '.field' on it.
// `boolean` lets as_constraint() accept a bare logical expression, and `depth` is the height that
// make() holds to kMaxTreeDepth.
struct Ex {
    NodeP node;
    std::string ttype;   // tuple type of the value, when it is a tuple
    bool boolean = false;
    int depth = 1;
    int line = 0;
};

// These words are refused only where no declaration has taken them: the callers also ask find(). A
// model may thus declare a parameter called `count` and use it; an undeclared one gets "is not
// supported" in place of "is not declared".
const std::unordered_set<std::string>& unsupported_words() {
    static const std::unordered_set<std::string> w = {
        "execute", "main", "mod", "div", "card", "ord", "first", "last", "next", "prev",
        "nextc", "prevc", "union", "inter", "diff", "symdiff", "setof", "asSet", "all",
        "piecewise", "stepwise", "using", "include", "ordered", "sorted", "reversed",
        "constraint", "constraints", "with", "key", "if", "else", "infinity", "maxint",
        "prod", "count", "and", "or", "not",
    };
    return w;
}

// Consulted by name_ref() for an undeclared name directly before '('. A declared name wins, so a
// parameter called `log` is read as that parameter.
const std::unordered_set<std::string>& functions() {
    static const std::unordered_set<std::string> f = {"abs", "sqrt", "exp", "log", "ceil", "floor", "pow"};
    return f;
}


// The null result doubles as the test "this token is no type", so callers check it before they
// consume the token. STRING has a name here because parameters, sets and tuple fields may hold
// strings; dvar() and dexpr() have to refuse it themselves.
const char* var_type_name(Tok t) {
    switch (t) {
        case Tok::INT: return "int";
        case Tok::INT_POS: return "int+";
        case Tok::FLOAT: return "float";
        case Tok::FLOAT_POS: return "float+";
        case Tok::BOOLEAN: return "boolean";
        case Tok::STRING: return "string";
        default: return nullptr;
    }
}

// Parses in one forward pass over the tokens: a name must be declared before the statement that
// uses it, and types are settled as soon as an expression is read. run() moves the collected lists
// out of the object, so an instance serves for a single parse.
class ModelParser : TokenCursor {
public:
    // The scan for comprehensions comes before any parsing because no_comprehension() looks up the
    // current position in its result. `data` may be null; otherwise it is kept as a bare pointer
    // and has to outlive the parse.
    ModelParser(const std::vector<Token>& toks, const Value* data) : TokenCursor(toks), data_(data) {
        find_comprehensions();
    }

    // Statements may come in any order that declares names first. Several 'subject to' blocks add
    // to one list, while a second objective is refused. The default objective is made only after
    // the last token, since an objective may still follow the constraints.
    NodeP run() {
        while (peek().type != Tok::END) item();
        if (!objective_)
            // A model without an objective is a feasibility problem.
            objective_ = node({{"type", "minimize"}, {"expression", node({{"type", "number"}, {"value", 0}})}});
        return node({{"declarations", std::move(decls_)},
                     {"objective", objective_},
                     {"constraints", std::move(constraints_)}});
    }

private:
    // One counter shared by the NestGuards of literal(), constraint(), expr() and unary(), so
    // mixed nesting counts toward a single limit. A pair of parentheses costs two levels, one for
    // expr() and one for unary().
    int depth_ = 0;
    ItemList decls_, constraints_;
    NodeP objective_;
    // Declared names of the whole model; entries are added and not removed. Pointers to them stay
    // valid as more names are declared, because an unordered_map does not move its elements when
    // it grows.
    std::unordered_map<std::string, Sym> syms_;
    // A stack of iterators in scope. Whoever calls iterators() notes the size first and cuts the
    // stack back to that mark after the body, so the names are gone once their forall, aggregate
    // or dexpr ends.
    std::vector<std::pair<std::string, Sym>> iters_;  // innermost last
    // For each tuple type, its fields as (name, type) in declaration order, the order in which a
    // <...> value lists them. The keys also tell item(), set_decl() and tuple_decl() that a plain
    // name is a type.
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> tuple_fields_;
    // Values that fold() may put in place of a name. Scalars with a written value are entered; one
    // given as '= ...' is not, so an expression built on it fails to fold and is reported as not
    // constant.
    std::unordered_map<std::string, Value> inline_values_;
    const Value* data_;  // the data, whose scalars win over the model's in folded values
    // Pushed outermost first and kept apart from iters_, which also holds the iterators of sums
    // and dexprs. constraint() copies this list into the label template, where sum iterators have
    // no place.
    std::vector<std::string> forall_names_;  // loop names of the enclosing foralls
    // Positions of the '{' that open a set comprehension `{i | i in S}`: its head names
    // iterators declared only after the '|', so it must be known before the head is read.
    std::unordered_set<size_t> comprehensions_;

    // One pass: a '|' whose innermost open bracket is a '{' marks that brace.
    void find_comprehensions() {
        // Most of the cost is in the bracket scan, which a text without any '|' can skip: the set
        // of marked braces then stays empty and no_comprehension() finds nothing.
        if (std::none_of(toks_.begin(), toks_.end(), [](const Token* t) { return t->type == Tok::BAR; })) return;
        std::vector<size_t> open;
        for (size_t i = 0; i < toks_.size(); ++i) {
            Tok t = toks_[i]->type;
            if (t == Tok::LBRACE || t == Tok::LBRACKET || t == Tok::LPAREN || t == Tok::HASH_LBRACKET) {
                open.push_back(i);
            } else if (t == Tok::RBRACE || t == Tok::RBRACKET || t == Tok::RPAREN || t == Tok::RBRACKET_HASH) {
                // A closing bracket without an opener is ignored and the kinds are not compared.
                // This pass only marks braces; unbalanced text is reported later by the parser, at
                // the token where it cannot go on.
                if (!open.empty()) open.pop_back();
            } else if (t == Tok::BAR && !open.empty() && toks_[open.back()]->type == Tok::LBRACE) {
                // Only the innermost open bracket counts. In `{i | i in S}` that is the brace,
                // which is marked; in `{(a | b)}` it is the parenthesis, so the brace stays
                // unmarked.
                comprehensions_.insert(open.back());
            }
        }
    }
    // Must be called while the '{' is still the current token, since the marks are token
    // positions. literal() calls it before consuming anything, and unexpected() calls it ahead of
    // the general message.
    void no_comprehension() const {
        if (ptype() == Tok::LBRACE && comprehensions_.count(pos_))
            syntax_error(peek().line, "set comprehensions ('{i | i in S}') are not supported; list the elements, "
                                      "or give the set in the data");
    }

    // Decision expressions are expanded where they are used (the generators skip their
    // declarations): a reference becomes the parenthesized body, with the subscripts put in
    // place of the declaration's iterators.
    struct DexprDef {
        // This is the same node that the declaration in decls_ holds, not a copy. substitute()
        // builds new nodes for each use, so the declaration keeps its text as written.
        NodeP body;
        // In the order of the declaration's brackets, with `[i in I][j in J]` and `[i in I, j in
        // J]` both giving i, j. expand_dexpr() pairs them with the subscripts by position.
        std::vector<std::string> params;
        std::unordered_set<std::string> inner;  // iterators bound inside the body
        int depth;
        size_t size = 0;  // records in the body
    };
    // Each use of a dexpr copies its body, so dexprs that use each other twice over would double
    // the tree with every level: the copies made in one model are bounded.
    static constexpr size_t kMaxExpandedRecords = 2'000'000;
    // Running total for the model, never reset. A body's size already includes the dexprs expanded
    // inside it. With d0 = 5 and each further dk = d(k-1) + d(k-1), the bodies have 1, 5, 13, 29
    // records, and the total goes past the limit at the second use of d17, inside d18.
    size_t expanded_ = 0;

    // Records in a tree, counted up to `cap`, without recursion.
    static size_t records(const NodeP& root, size_t cap) {
        // Returns at most cap + 1, since the walk stops as soon as the count passes `cap`. dexpr()
        // passes the expansion limit itself, so an oversized body gets a size that trips the limit
        // at its first use. A node reachable by two paths counts twice, as substitute() would copy
        // it twice.
        size_t n = 0;
        std::vector<const Item*> todo;
        // The work list holds pointers to Items, so the root needs an Item of its own that lives
        // as long as the loop; the others are owned by the tree, which does not change meanwhile.
        Item top(root);
        todo.push_back(&top);
        while (!todo.empty() && n <= cap) {
            const Item* i = todo.back();
            todo.pop_back();
            if (i->is_list()) {
                for (const auto& x : i->list()) todo.push_back(&x);
            } else if (i->is_node()) {
                ++n;
                for (const auto& kv : i->node()->fields) todo.push_back(&kv.second);
            }
        }
        return n;
    }
    // An entry is made after the dexpr's body has been parsed, and the name is declared then too.
    // A dexpr therefore cannot refer to itself, and expansion always ends.
    std::unordered_map<std::string, DexprDef> dexprs_;

    // Finds iterator records at any depth, including those of dexprs that were already expanded
    // inside this body. They are all names that a subscript put into the body could be caught by.
    static void collect_iterators(const Item& item, std::unordered_set<std::string>& out) {
        if (item.is_list()) {
            for (const auto& x : item.list()) collect_iterators(x, out);
        } else if (item.is_node()) {
            const Node& n = *item.node();
            if (const Item* its = n.find("iterator"); its && its->is_value() && its->value().is_str())
                out.insert(its->value().as_str());
            for (const auto& [k, x] : n.fields) collect_iterators(x, out);
        }
    }

    // Records without a kind (iterator records, label templates) give "".
    static const std::string& kind_of(const Node& n) {
        // The function returns a reference, so the empty answer needs an object that outlives the
        // call.
        static const std::string none;
        const Item* t = n.find("type");
        return t && t->is_value() && t->value().is_str() ? t->value().as_str() : none;
    }

    // Gathers names in value position and in subscript position, which have different node kinds.
    // Parameter names come along as well; that does no harm, as the caller only compares the
    // result with the body's own iterators.
    static void collect_names(const Item& item, std::unordered_set<std::string>& out) {
        if (item.is_list()) {
            for (const auto& x : item.list()) collect_names(x, out);
        } else if (item.is_node()) {
            const Node& n = *item.node();
            const std::string& t = kind_of(n);
            if (t == "name") out.insert(n.at("value").value().as_str());
            if (t == "name_reference_index") out.insert(n.at("name").value().as_str());
            for (const auto& [k, x] : n.fields) collect_names(x, out);
        }
    }

    // Kinds that read as one unit and can replace a name without parentheses. Anything else must
    // be wrapped: with i replaced by j + 1, the body `2 * i` has to become `2 * (j + 1)`, not `2 *
    // j + 1`.
    static bool atomic(const Node& n) {
        const std::string& t = kind_of(n);
        return t == "name" || t == "number" || t == "string_literal" || t == "indexed_name" ||
               t == "field_access" || t == "parenthesized_expression" || t == "boolean_literal";
    }

    // Builds a new tree in which the names in `args` are replaced, all in a single pass. Inserted
    // arguments are not searched again, so a dexpr declared as d[i][j] can be used as d[j][i]
    // without the two swaps undoing each other.
    Item substitute(const Item& item, const std::unordered_map<std::string, NodeP>& args) {
        if (item.is_value()) return item;
        if (item.is_list()) {
            ItemList out;
            out.reserve(item.list().size());
            for (const auto& x : item.list()) out.push_back(substitute(x, args));
            return Item(std::move(out));
        }
        const Node& n = *item.node();
        const std::string& t = kind_of(n);
        if (t == "name" || t == "name_reference_index") {
            auto it = args.find(n.at(t == "name" ? "value" : "name").value().as_str());
            if (it != args.end()) {
                // A name standing as a subscript needs an index node, not a value node. With i
                // replaced by 3, the subscript in `c[i]` becomes a number_literal_index;
                // index_node() makes the same choice as for a subscript written by hand.
                if (t == "name_reference_index") {
                    Ex e;
                    e.node = it->second;
                    return Item(index_node(e));
                }
                // An atomic argument is copied because the next step may set a field on it.
                // Without the copy, that mark would also show up on the caller's own subscript and
                // in the other places where the argument is inserted.
                NodeP r = atomic(*it->second) ? std::make_shared<Node>(*it->second)
                                              : node({{"type", "parenthesized_expression"}, {"expression", it->second}});
                // postfix() marks the base of a field access with its tuple type. When the body
                // says `p.cost` and p is replaced by q, the mark has to move to q, or the new base
                // would no longer say which tuple type it has.
                if (const Item* st = n.find("sem_type")) r->set("sem_type", *st);
                return Item(r);
            }
        }
        auto out = std::make_shared<Node>();
        out->fields.reserve(n.fields.size());
        for (const auto& [k, x] : n.fields) out->fields.emplace_back(k, substitute(x, args));
        return Item(out);
    }

    // `subs` must have exactly one entry per iterator of the declaration; subscripts() checks the
    // count and name_ref() passes none for a scalar. The size is added before anything is copied,
    // so an expansion that is too large is refused without being built.
    Ex expand_dexpr(const std::string& name, const std::vector<Ex>& subs, int line) {
        const DexprDef& def = dexprs_.at(name);
        expanded_ += def.size;
        if (expanded_ > kMaxExpandedRecords)
            semantic_error(line, "the model is too large once its dexprs are written out where they are used (more "
                                 "than " + std::to_string(kMaxExpandedRecords) + " expression records; '" + name +
                                 "' alone has " + std::to_string(def.size) + "); use dexprs that build on each other "
                                 "fewer times");
        std::unordered_map<std::string, NodeP> args;
        std::unordered_set<std::string> used;
        // An upper bound that needs no walk over the result: the body's depth plus that of each
        // subscript, and one for the parentheses. A body of depth 4 with subscripts of depth 1 and
        // 2 counts as 4 + 1 + 2 + 1 = 8.
        int depth = def.depth;
        for (size_t i = 0; i < subs.size(); ++i) {
            args[def.params[i]] = subs[i].node;
            collect_names(Item(subs[i].node), used);
            depth += subs[i].depth;
        }
        // Keeps an outer iterator from being captured. Take d[i in I] = sum(k in K) c[i][k] and a
        // use d[k] under forall(k in K): plain substitution would give sum(k in K) c[k][k], where
        // both subscripts mean the inner k. Parameters' names in `used` cannot match.
        for (const auto& u : used)
            if (def.inner.count(u))
                semantic_error(line, "'" + name + "' cannot be expanded here: its body has its own iterator '" + u +
                                         "'; give the outer iterator another name");
        NodeP body = substitute(Item(def.body), args).node();
        Ex r = make(node({{"type", "parenthesized_expression"}, {"expression", body}}), line, depth + 1);
        return r;
    }

    // ---- tokens -------------------------------------------------------------------------

    [[noreturn]] void unexpected(const std::string& expected) const {
        // The order sets which message wins: first an undeclared word known to be unsupported,
        // then a set comprehension, and last the general "expected ..." text. Each step ends the
        // parse if it applies.
        const Token& t = peek();
        if (t.type == Tok::NAME && unsupported_words().count(t.text) && !find(t.text)) unsupported(t);
        no_comprehension();
        unexpected_here(expected);
    }
    [[noreturn]] void unsupported(const Token& t) const {
        if (t.text == "constraint") {
            // OPL's declared constraints (`constraint ct1;` ... `ct1 = x <= 4;`): a label names one.
            std::string name = "ct1";
            // The token is found by address, so `t` has to be a token of this cursor and not a
            // copy. The name after it goes into the suggestion; without one the example keeps
            // `ct1`.
            for (size_t i = 0; i + 1 < toks_.size(); ++i)
                if (toks_[i] == &t && toks_[i + 1]->type == Tok::NAME) name = toks_[i + 1]->text;
            syntax_error(t.line, "'constraint' declarations are not supported; name a constraint with a label where "
                                 "'subject to' states it, as in '" + name + ": x <= 4;'");
        }
        syntax_error(t.line, "'" + t.text + "' is not supported");
    }
    const Token& expect(Tok t, const char* what) {
        if (ptype() != t) unexpected(what);
        return next();
    }

    // ---- names --------------------------------------------------------------------------

    const Sym* find(const std::string& name) const {
        // Iterators are searched from the innermost outward, then the declarations. The result may
        // point into iters_, a vector, so it must not be held while further iterators are read.
        for (auto it = iters_.rbegin(); it != iters_.rend(); ++it)
            if (it->first == name) return &it->second;
        auto it = syms_.find(name);
        return it == syms_.end() ? nullptr : &it->second;
    }
    const Sym& lookup(const Token& t) const {
        // A declaration is tried before the list of unsupported words, which is what lets a model
        // reuse such a word as a name. This call does not return null: it yields the symbol or
        // ends the parse.
        if (const Sym* s = find(t.text)) return *s;
        if (unsupported_words().count(t.text)) unsupported(t);
        semantic_error(t.line, "name '" + t.text + "' is not declared");
    }
    void check_fresh(const Token& t) const {
        if (const Sym* s = find(t.text))
            semantic_error(t.line, "name '" + t.text + "' is declared twice (first on line " +
                                       std::to_string(s->line) + ")");
    }
    // Called once the whole statement has been read, so a name is not visible inside its own
    // declaration. The line is taken from the token, which is why callers leave it out of the Sym.
    void declare(const Token& t, Sym s) {
        check_fresh(t);
        s.line = t.line;
        syms_.emplace(t.text, std::move(s));
    }
    void add_decl(NodeP d, int line) {
        d->set("lineno", line);
        decls_.push_back(std::move(d));
    }

    // ---- declarations -------------------------------------------------------------------

    void item() {
        // Picks the parser by the first token. A NAME starts a statement only if it is a known
        // tuple type, as in `Arc arcs[S];`; other names fall through to the general error, after a
        // check for text that looks like data.
        stmt_start_ = pos_;
        const Token& t = peek();
        switch (t.type) {
            case Tok::DVAR: return dvar();
            case Tok::DEXPR: return dexpr();
            case Tok::INT: case Tok::INT_POS: case Tok::FLOAT: case Tok::FLOAT_POS:
            case Tok::STRING: case Tok::BOOLEAN:
                return parameter();
            case Tok::RANGE: return range_decl();
            case Tok::LBRACE: return set_decl();
            case Tok::TUPLE: return tuple_decl();
            case Tok::MINIMIZE: case Tok::MAXIMIZE: return objective();
            case Tok::SUBJECT_TO: return subject_to();
            case Tok::SEMI: next(); return;
            case Tok::NAME:
                if (tuple_fields_.count(t.text)) return tuple_array();
                // `n = 5;` with an undeclared n is taken as a data file passed as the model.
                // Declared names and unsupported words are left out, because the hint about
                // swapped files would mislead there.
                if (ptype(1) == Tok::ASSIGN && !find(t.text) && !unsupported_words().count(t.text))
                    syntax_error(t.line, "'" + t.text + " = ...' is how data is written, not a model, which "
                                         "declares each name with its type ('int n = 5;'); are the model and "
                                         "data files given the wrong way round?");
                [[fallthrough]];
            default:
                unexpected("a declaration, an objective or 'subject to'");
        }
    }

    // Checks for a repeat before the rest of the statement is read, so a duplicate is reported at
    // its name and not hidden by a later error. declare() checks again when it enters the name.
    const Token& declared_name() {
        const Token& n = expect(Tok::NAME, "a name");
        check_fresh(n);
        return n;
    }

    void no_multiple(const Token& name) {
        if (ptype() == Tok::COMMA)
            syntax_error(peek().line, "declaring several names in one statement is not supported (after '" +
                                          name.text + "')");
    }

    void dvar() {
        int line = next().line;
        const char* vt = var_type_name(ptype());
        if (!vt || ptype() == Tok::STRING) unexpected("a variable type (int, int+, float, float+, boolean)");
        next();
        const Token& name = declared_name();
        ItemList dims = dimensions(name.text);
        if (ptype() == Tok::IN)
            syntax_error(peek().line, "bounds written on a dvar declaration ('in') are not supported; "
                                      "state them as constraints");
        no_multiple(name);
        expect(Tok::SEMI, "';'");
        // Counted before `dims` is moved into the node below; afterwards the list can no longer be
        // relied on. The same order is kept for parameters.
        int nd = static_cast<int>(dims.size());
        declare(name, {Sym::Dvar, vt, nd});
        if (nd == 0)
            add_decl(node({{"type", "dvar"}, {"name", name.text}, {"var_type", vt}}), line);
        else
            add_decl(node({{"type", "dvar_indexed"}, {"name", name.text}, {"var_type", vt},
                           {"dimensions", std::move(dims)}}),
                     line);
    }

    void dexpr() {
        int line = next().line;
        const char* vt = var_type_name(ptype());
        if (!vt || ptype() == Tok::STRING) unexpected("an expression type (int, float, boolean)");
        next();
        const Token& name = declared_name();
        ItemList iters;
        // Iterators stay in scope through the body, and a later bracket may use an earlier one, as
        // in `d[i in 1..n][j in 1..i]`. They are dropped before the name is declared, since
        // declare() would otherwise see them as taken names.
        size_t mark = iters_.size();
        while (accept(Tok::LBRACKET)) {
            ItemList more = iterators();
            for (auto& v : more) iters.push_back(std::move(v));
            expect(Tok::RBRACKET, "']'");
        }
        expect(Tok::ASSIGN, "'='");
        Ex e = expr();
        iters_.resize(mark);
        expect(Tok::SEMI, "';'");
        declare(name, {Sym::Dexpr, vt, static_cast<int>(iters.size())});
        DexprDef def{e.node, {}, {}, e.depth, records(e.node, kMaxExpandedRecords)};
        // Has to run while `iters` still holds its records; they are moved into the declaration's
        // node further down.
        for (const auto& it : iters) def.params.push_back(it.node()->at("iterator").value().as_str());
        collect_iterators(Item(e.node), def.inner);
        dexprs_[name.text] = std::move(def);
        if (iters.empty())
            add_decl(node({{"type", "dexpr"}, {"name", name.text}, {"var_type", vt}, {"expression", e.node}}), line);
        else
            add_decl(node({{"type", "dexpr_indexed"}, {"name", name.text}, {"var_type", vt},
                           {"iterators", std::move(iters)}, {"expression", e.node}}),
                     line);
    }

    void parameter() {
        const Token& tt = next();
        std::string pt = var_type_name(tt.type);
        const Token& name = declared_name();
        int line = name.line;
        ItemList dims = dimensions(name.text);
        no_multiple(name);
        int nd = static_cast<int>(dims.size());
        std::string base = nd ? "parameter_external_indexed" : "parameter_external";
        NodeP d;
        if (accept(Tok::ASSIGN)) {
            // Three forms give three node kinds: '= ...' is marked explicit, a written value is
            // inline, and no '=' at all is plain external.
            if (accept(Tok::ELLIPSIS)) {
                d = node({{"type", nd ? "parameter_external_explicit_indexed" : "parameter_external_explicit"}});
            } else if (nd == 0) {
                Value v = constant(name.text);
                // A value the data gives for this name wins, also where later values are
                // folded from it; its kind is checked with the rest of the data.
                const Value* given = data_ ? data_->as_dict().find(Value(name.text)) : nullptr;
                // With `int n = 5;` in the model and n = 8 in the data, a later `int m = n + 1;`
                // folds to 9. The node made next still carries 5, the value as the model states
                // it; only folding sees the other one.
                inline_values_[name.text] = given && (given->is_number() || given->is_str()) ? *given : v;
                d = node({{"type", "parameter_inline"}, {"value", v}});
            } else {
                if (ptype() != Tok::LBRACKET && ptype() != Tok::HASH_LBRACKET)
                    unexpected("'[' or '#[' (the values of '" + name.text + "') or '...'");
                d = node({{"type", "parameter_inline_indexed"}, {"value", literal(name.text)}});
            }
        } else {
            d = node({{"type", base}});
        }
        expect(Tok::SEMI, "';'");
        Node& dd = *d;
        dd.set("name", name.text);
        dd.set("value_type", pt);
        if (nd) dd.set("dimensions", std::move(dims));
        declare(name, {Sym::Param, pt, nd});
        add_decl(d, line);
    }

    // `[a..b]`, `[R]`, `[S]`, `[A][B]` and `[A, B]`, after the declared name `owner`.
    ItemList dimensions(const std::string& owner) {
        // `[A][B]` and `[A, B]` end up as the same flat list of two entries, so the number of
        // dimensions does not depend on how the brackets were written. No bracket gives an empty
        // list, which callers treat as a scalar.
        ItemList dims;
        const size_t start = pos_;
        while (accept(Tok::LBRACKET)) {
            do {
                const Token& t = peek();
                if (t.type == Tok::NAME && ptype(1) == Tok::IN) named_index(owner, start);
                // A look at the next token tells a set or range name from a bound: in `[S]` the
                // name is followed by ']', in `[n..5]` by '..'. A lone name that is a number
                // parameter is refused here, since it gives no range.
                if (t.type == Tok::NAME && (ptype(1) == Tok::RBRACKET || ptype(1) == Tok::COMMA)) {
                    next();
                    const Sym& s = lookup(t);
                    if (s.kind == Sym::Range)
                        dims.push_back(node({{"type", "named_range_dimension"}, {"name", t.text}}));
                    else if (s.kind == Sym::Set)
                        dims.push_back(node({{"type", "named_set_dimension"}, {"name", t.text}}));
                    else
                        semantic_error(t.line, "'" + t.text + "' is not a range or a set");
                } else {
                    Ex a = ground("a dimension's bounds");
                    expect(Tok::DOTDOT, "'..'");
                    Ex b = ground("a dimension's bounds");
                    dims.push_back(node({{"type", "range_index"}, {"start", a.node}, {"end", b.node}}));
                }
            } while (accept(Tok::COMMA));
            expect(Tok::RBRACKET, "']'");
        }
        return dims;
    }

    // OPL's `int demand[h in H]`: refused with the declaration written as we read it,
    // `demand[H]`, made from the brackets that begin at `start` without their `h in` parts.
    [[noreturn]] void named_index(const std::string& owner, size_t start) const {
        const Token& it = peek();
        // Looks ahead without moving the cursor. Positions past the end give the last token, so
        // the loops may probe i + 1 and i + 2 freely.
        auto tok = [&](size_t j) -> const Token& { return *toks_[std::min(j, toks_.size() - 1)]; };
        std::string dims, domain;
        // For `int demand[h in H, t in 1..T]` with h as the current token, the scan drops `h in`
        // and `t in` and builds `[H, 1..T]`. `domain` collects just the part that belongs to h, so
        // the message can quote 'h in H'.
        size_t i = start;
        bool in_domain = false;
        while (tok(i).type == Tok::LBRACKET) {
            dims += "[";
            int level = 0;
            bool element_start = true;
            for (++i;; ++i) {
                const Token& t = tok(i);
                if (t.type == Tok::END || t.type == Tok::FAULT || t.type == Tok::SEMI) break;
                if (t.type == Tok::LBRACKET || t.type == Tok::LPAREN || t.type == Tok::LBRACE) ++level;
                if (t.type == Tok::RBRACKET || t.type == Tok::RPAREN || t.type == Tok::RBRACE) {
                    if (level == 0) { ++i; break; }
                    --level;
                }
                if (level == 0 && t.type == Tok::COMMA) {
                    dims += ", ";
                    element_start = true;
                    in_domain = false;
                    continue;
                }
                if (element_start && t.type == Tok::NAME && tok(i + 1).type == Tok::IN) {
                    ++i;  // the iterator and its 'in' go
                    element_start = false;
                    in_domain = &t == &it;
                    continue;
                }
                element_start = false;
                dims += t.text;
                if (in_domain) domain += t.text;
            }
            dims += "]";
        }
        // A value written as an expression of the index has no form here but a list or the data.
        bool formula = tok(i).type == Tok::ASSIGN && tok(i + 1).type != Tok::ELLIPSIS &&
                       tok(i + 1).type != Tok::LBRACKET && tok(i + 1).type != Tok::HASH_LBRACKET;
        syntax_error(it.line, "a named index in a declaration ('" + it.text + " in " + domain +
                                  "') is not supported; write '" + owner + dims + "'" +
                                  (formula ? " and give its values as a list or in the data" : ""));
    }

    void range_decl() {
        int line = next().line;
        const Token& name = declared_name();
        expect(Tok::ASSIGN, "'='");
        NodeP d;
        if (accept(Tok::ELLIPSIS)) {
            d = node({{"type", "range_declaration_external"}, {"name", name.text}});
        } else {
            Ex a = ground("a range's bounds");
            expect(Tok::DOTDOT, "'..'");
            Ex b = ground("a range's bounds");
            d = node({{"type", "range_declaration_inline"}, {"name", name.text}, {"start", a.node}, {"end", b.node}});
        }
        expect(Tok::SEMI, "';'");
        declare(name, {Sym::Range, "int", 0});
        add_decl(d, line);
    }

    void set_decl() {
        int line = next().line;
        const Token& et = peek();
        std::string elem;
        bool tuples = false;
        if (et.type == Tok::INT || et.type == Tok::FLOAT || et.type == Tok::STRING) {
            elem = var_type_name(et.type);
        } else if (et.type == Tok::NAME && tuple_fields_.count(et.text)) {
            elem = et.text;
            tuples = true;
        } else if (et.type == Tok::NAME) {
            lookup(et);  // undeclared or unsupported names get their own message
            semantic_error(et.line, "'" + et.text + "' is not a tuple type");
        } else {
            unexpected("a set element type (int, float, string or a tuple type)");
        }
        next();
        expect(Tok::RBRACE, "'}'");
        const Token& name = declared_name();
        if (ptype() == Tok::LBRACKET)
            syntax_error(peek().line, "an array of sets ('{" + elem + "} " + name.text + "[...]') is not supported; "
                                      "give its pairs as a set of tuples, one tuple per index and element");
        NodeP d;
        // No '=' and '= ...' give the same external kind for sets, unlike scalar parameters, where
        // the two are told apart.
        if (!accept(Tok::ASSIGN)) {
            d = node({{"type", tuples ? "set_of_tuples_external" : "typed_set_external"}});
        } else if (accept(Tok::ELLIPSIS)) {
            d = node({{"type", tuples ? "set_of_tuples_external" : "typed_set_external"}});
        } else {
            if (ptype() != Tok::LBRACE) unexpected("'{' (the elements of '" + name.text + "') or '...'");
            // The check for '{' before this makes sure literal() returns a list. Repeats go before
            // the elements are checked, so {1, 2, 1} is stored as 1, 2.
            Value v = distinct_elements(literal(name.text).items());
            if (tuples) {
                ItemList recs;
                for (const auto& item : v.items()) {
                    if (!item.is_tuple())
                        semantic_error(line, "the elements of '" + name.text + "' must be tuples <...>");
                    check_tuple_arity(item, elem, name.text, line);
                    recs.push_back(node({{"elements", Value::list(item.items())}}));
                }
                d = node({{"type", "set_of_tuples"}, {"value", std::move(recs)}});
            } else {
                for (const auto& item : v.items())
                    if (!(item.is_number() || item.is_str()))
                        semantic_error(line, "the elements of '" + name.text + "' must be numbers or strings");
                d = node({{"type", "typed_set"}, {"value", v}});
            }
        }
        expect(Tok::SEMI, "';'");
        Node& dd = *d;
        dd.set("name", name.text);
        if (tuples) dd.set("tuple_type", elem);
        else dd.set("value_type", elem);
        declare(name, {Sym::Set, elem, 0});
        add_decl(d, line);
    }

    // Compares the number of values only; their kinds and the arity of nested tuples are not
    // looked at. `ttype` must be a declared tuple type, as at() throws otherwise.
    void check_tuple_arity(const Value& t, const std::string& ttype, const std::string& what, int line) const {
        size_t n = tuple_fields_.at(ttype).size();
        if (t.items().size() != n)
            semantic_error(line, "a tuple of '" + what + "' has " + std::to_string(t.items().size()) +
                                     (t.items().size() == 1 ? " value" : " values") + " but type '" + ttype + "' has " +
                                     std::to_string(n) + (n == 1 ? " field" : " fields"));
    }

    void tuple_decl() {
        int line = next().line;
        const Token& name = declared_name();
        expect(Tok::LBRACE, "'{'");
        std::vector<std::pair<std::string, std::string>> fields;
        ItemList recs;
        std::unordered_set<std::string> seen;
        while (!accept(Tok::RBRACE)) {
            const Token& ft = peek();
            std::string ftype;
            if (const char* vt = var_type_name(ft.type)) ftype = vt;
            else if (ft.type == Tok::NAME && tuple_fields_.count(ft.text)) ftype = ft.text;
            else if (ft.type == Tok::LBRACE) {
                // Rebuilds the field for the message from the tokens ahead: in `{string} parts`
                // the type is one token on and the name three. The name is left out if something
                // else stands there.
                std::string set = "{" + peek(1).text + "}" + (ptype(3) == Tok::NAME ? " " + peek(3).text : "");
                syntax_error(ft.line, "a tuple field that is a set ('" + set + "') is not supported; give its "
                                      "pairs as a set of tuples of their own, one tuple per '" + name.text +
                                      "' and element");
            } else unexpected("a field type or '}'");
            next();
            const Token& fname = expect(Tok::NAME, "a field name");
            if (ptype() == Tok::LBRACKET)
                syntax_error(peek().line, "a tuple field that is an array ('" + ftype + " " + fname.text +
                                              "[...]') is not supported; declare '" + fname.text +
                                              "' as an array of its own, indexed by the set of '" + name.text +
                                              "' tuples");
            if (!seen.insert(fname.text).second)
                semantic_error(fname.line, "field '" + fname.text + "' is declared twice in tuple '" + name.text + "'");
            expect(Tok::SEMI, "';'");
            fields.emplace_back(fname.text, ftype);
            recs.push_back(node({{"name", fname.text}, {"type", ftype}}));
        }
        accept(Tok::SEMI);
        // The type becomes known only after its fields, so a tuple cannot have itself as a field
        // type; a field may use tuple types declared earlier.
        declare(name, {Sym::TupleType, name.text, 0});
        tuple_fields_[name.text] = std::move(fields);
        add_decl(node({{"type", "tuple_type"}, {"name", name.text}, {"fields", std::move(recs)}}), line);
    }

    void tuple_array() {
        const Token& tt = next();
        const Token& name = declared_name();
        int line = name.line;
        if (ptype() != Tok::LBRACKET)
            syntax_error(peek().line, "a tuple value must be declared as an array indexed by a set: " + tt.text + " " +
                                          name.text + "[S]");
        const size_t start = pos_;
        next();
        if (ptype() == Tok::NAME && ptype(1) == Tok::IN) named_index(name.text, start);
        const Token& st = expect(Tok::NAME, "the name of the index set");
        const Sym& s = lookup(st);
        if (s.kind != Sym::Set)
            semantic_error(st.line, "a tuple array must be indexed by a named set, and '" + st.text + "' is not one");
        expect(Tok::RBRACKET, "']'");
        if (ptype() == Tok::LBRACKET) syntax_error(peek().line, "a tuple array has exactly one index set");
        NodeP d = node({{"type", "tuple_array_external"}});
        // The second accept runs only if there was an '='. No '=' and '= ...' thus both keep the
        // external node made above, and the block is entered only for a written list of tuples.
        if (accept(Tok::ASSIGN) && !accept(Tok::ELLIPSIS)) {
            if (ptype() != Tok::LBRACKET) unexpected("'[' (the tuples of '" + name.text + "') or '...'");
            Value v = literal(name.text);
            for (const auto& row : v.items()) {
                if (!row.is_tuple())
                    semantic_error(line, "the values of '" + name.text + "' must be tuples <...>");
                check_tuple_arity(row, tt.text, name.text, line);
            }
            d = node({{"type", "tuple_array"}, {"value", v}});
        }
        expect(Tok::SEMI, "';'");
        Node& dd = *d;
        dd.set("name", name.text);
        dd.set("tuple_type", tt.text);
        dd.set("index_set", st.text);
        declare(name, {Sym::TupleArray, tt.text, 1});
        add_decl(d, line);
    }

    // A value written in a declaration: numbers (with constant arithmetic), strings,
    // booleans, [lists], {sets} and <tuples>.
    Value literal(const std::string& owner) {
        // Nested lists and tuples recurse through this method, so the guard refuses a value nested
        // too deeply before the C++ stack runs out.
        NestGuard guard(depth_, peek().line);
        no_comprehension();
        Tok t = ptype();
        // Lists and sets both come back as a list value, and dropping repeats is left to
        // set_decl(). Empty brackets are accepted, and so is a comma before the closing bracket,
        // because the loop tests for `close` again after each comma.
        if (t == Tok::LBRACKET || t == Tok::LBRACE) {
            Tok close = t == Tok::LBRACKET ? Tok::RBRACKET : Tok::RBRACE;
            next();
            ValueList items;
            while (!accept(close)) {
                items.push_back(literal(owner));
                if (!accept(Tok::COMMA) && ptype() != close)
                    unexpected(close == Tok::RBRACKET ? "',' or ']'" : "',' or '}'");
            }
            return Value::list(std::move(items));
        }
        if (t == Tok::HASH_LBRACKET) {
            next();
            Value out = Value::dict();
            while (!accept(Tok::RBRACKET_HASH)) {
                int line = peek().line;
                Value k = literal(owner);
                bool single = !k.is_list() && !k.is_dict();
                if (k.is_tuple())  // a tuple key holds single values only: a list inside cannot be a key
                    for (const auto& x : k.items()) single = single && !x.is_list() && !x.is_dict() && !x.is_tuple();
                if (!single) semantic_error(line, "an index must be a number, a string or a tuple");
                expect(Tok::COLON, "':'");
                out.as_dict().set(k, literal(owner));
                if (!accept(Tok::COMMA) && ptype() != Tok::RBRACKET_HASH) unexpected("',' or ']#'");
            }
            return out;
        }
        if (t == Tok::LT) {
            next();
            ValueList items;
            // A tuple needs at least one value, and a comma must be followed by another; `<1,>`
            // fails when the next literal starts at '>'.
            do items.push_back(literal(owner));
            while (accept(Tok::COMMA));
            expect(Tok::GT, "',' or '>'");
            return Value::tuple(std::move(items));
        }
        int line = peek().line;
        // Reads a sum, not a full expression, because a comparison would take the '>' that closes
        // a tuple as "greater than": in `<1, 2>` it would look for an operand after `2 >`. A
        // comparison inside parentheses is still parsed, but does not fold.
        Ex e = additive();
        return folded(e.node, owner, line);
    }

    Value constant(const std::string& owner) {
        int line = peek().line;
        Ex e = expr();
        return folded(e.node, owner, line);
    }

    // Turns the ways a value can fail into errors that name its owner: division by zero, overflow,
    // not a constant, and a float that is infinite or not a number. Callers therefore get a usable
    // value or no return at all.
    Value folded(const NodeP& e, const std::string& owner, int line) {
        std::optional<Value> v;
        try {
            v = fold(e);
        } catch (const ZeroDivisionError&) {
            semantic_error(line, "the value of '" + owner + "' has a division by zero");
        } catch (const OverflowError&) {
            semantic_error(line, "the value of '" + owner + "' is too large");
        }
        if (!v) semantic_error(line, "the value of '" + owner + "' must be a constant (give it in the data with '= ...')");
        // inf and nan would reach the solver as a bound or coefficient it refuses, far from here
        if (v->is_float() && !std::isfinite(v->as_double()))
            semantic_error(line, "the value of '" + owner + "' is " + v->repr() + ", not a finite number");
        return *v;
    }

    // Constant folding of literals, arithmetic and earlier inline scalar parameters.
    std::optional<Value> fold(const NodeP& np) {
        const Node& n = *np;
        const std::string& t = n.type();
        try {
            if (t == "number" || t == "string_literal" || t == "boolean_literal") return n.at("value").value();
            if (t == "parenthesized_expression") return fold(n.at("expression").node());
            if (t == "uminus") {
                auto v = fold(n.at("value").node());
                if (v && v->is_number()) return py_neg(*v);
                return std::nullopt;
            }
            if (t == "name") {
                auto it = inline_values_.find(n.at("value").value().as_str());
                if (it != inline_values_.end()) return it->second;
                return std::nullopt;
            }
            if (t == "binop") {
                const std::string& op = n.at("op").value().as_str();
                if (op != "+" && op != "-" && op != "*" && op != "/") return std::nullopt;
                auto a = fold(n.at("left").node());
                auto b = fold(n.at("right").node());
                if (!a || !b || !a->is_number() || !b->is_number()) return std::nullopt;
                if (op == "+") return py_add(*a, *b);
                if (op == "-") return py_sub(*a, *b);
                if (op == "*") return py_mul(*a, *b);
                return py_truediv(*a, *b);
            }
        } catch (const TypeError&) {
            return std::nullopt;
        }
        return std::nullopt;
    }

    void objective() {
        const Token& t = next();
        if (objective_) syntax_error(t.line, "a model has only one objective");
        Ex e = expr();
        expect(Tok::SEMI, "';'");
        objective_ = node({{"type", t.type == Tok::MINIMIZE ? "minimize" : "maximize"}, {"expression", e.node}});
        objective_->set("lineno", t.line);
    }

    void subject_to() {
        next();
        expect(Tok::LBRACE, "'{'");
        while (!accept(Tok::RBRACE)) {
            // Tests for the end of the text first, so a missing '}' is reported as such and not as
            // a constraint that could not be read.
            if (ptype() == Tok::END) unexpected("'}'");
            if (accept(Tok::SEMI)) continue;
            constraints_.push_back(constraint());
        }
        accept(Tok::SEMI);
    }

    // ---- constraints --------------------------------------------------------------------

    NodeP constraint() {
        NestGuard guard(depth_, peek().line);
        stmt_start_ = pos_;
        std::optional<std::string> label;
        // `ct[i]: ...` and `x[i] <= 4` begin alike, so the lookahead runs to the matching ']' and
        // checks for a ':'. In `ct[i]:` the count returns to 0 at the third token after the name
        // and k ends on the colon. Declared names skip this, being ordinary subscripts.
        if (ptype() == Tok::NAME && ptype(1) == Tok::LBRACKET && !find(peek().text)) {
            // `name[...]:` is an indexed label, which OPL writes only with constraint arrays.
            size_t k = 1;
            int level = 0;
            do {
                Tok t = ptype(k);
                if (t == Tok::LBRACKET) ++level;
                else if (t == Tok::RBRACKET) --level;
                else if (t == Tok::END) break;
                ++k;
            } while (level > 0);
            if (level == 0 && ptype(k) == Tok::COLON)
                syntax_error(peek().line, "indexed constraint labels ('" + peek().text +
                                              "[...]:') are not supported; a label inside forall is indexed by "
                                              "its loops");
        }
        // A name directly followed by ':' can only be a label here, since the ':' of a conditional
        // needs a '?' before it. The label is not entered in the symbol table.
        if (ptype() == Tok::NAME && ptype(1) == Tok::COLON) {
            label = next().text;
            next();
        }
        // "lineno" lets the generators' errors point at the constraint they came from.
        if (ptype() == Tok::FORALL) {
            int line = peek().line;
            NodeP f = forall();
            if (label) f->set("label", *label);
            f->set("lineno", line);
            return f;
        }
        int line = peek().line;
        Ex e = expr();
        // Caught before the ';' is demanded, so the common slip `x = 4;` gets advice about '=='
        // and not a bare "expected ';'".
        if (ptype() == Tok::ASSIGN)
            syntax_error(peek().line, "'=' assigns and makes no constraint; compare with '==', '<=' or '>='");
        expect(Tok::SEMI, "';'");
        NodeP c = as_constraint(e, line);
        c->set("lineno", line);
        if (label) {
            c->set("label", *label);
            // Inside loops one label covers many constraints, so the names that tell them apart
            // are recorded with it. `forall(i in I) forall(j in J) c: ...` gives the name c with
            // iterators i, j.
            if (!forall_names_.empty()) {
                ItemList names(forall_names_.begin(), forall_names_.end());
                c->set("label_template", node({{"name", *label}, {"iterators", std::move(names)}}));
            }
        }
        return c;
    }

    // Parentheses are stripped first, so `(x <= 4);` and a boolean dexpr, which expands to a
    // parenthesized body, are treated like the bare comparison. The boolean flag comes from the
    // outer expression, which took it over from the inner one.
    NodeP as_constraint(const Ex& e, int line) {
        NodeP n = e.node;
        bool boolean = e.boolean;
        while (n->type() == "parenthesized_expression") n = n->at("expression").node();
        const std::string& t = n->type();
        // Comparisons and arithmetic share the kind "binop". Only comparison() puts a sem_type on
        // one, so its presence separates `x <= 4` from `x + 4`, which must be refused as a
        // constraint.
        if (t == "binop" && n->find("sem_type"))
            return node({{"type", "constraint"}, {"op", n->at("op")}, {"left", n->at("left")}, {"right", n->at("right")}});
        if (t == "implies")
            return node({{"type", "implication_constraint"}, {"antecedent", n->at("left")}, {"consequent", n->at("right")}});
        if (!boolean)
            semantic_error(line, "a constraint must be a comparison or a logical expression");
        // A logical expression stands as the constraint `expression == true`.
        return node({{"type", "constraint"}, {"op", "=="}, {"left", n},
                     {"right", node({{"type", "boolean_literal"}, {"value", true}, {"sem_type", "boolean"}})}});
    }

    NodeP forall() {
        next();
        expect(Tok::LPAREN, "'('");
        // Two marks, because the loop names live on two stacks: iters_ for looking names up and
        // forall_names_ for labels. Both are cut back after the body, so nested foralls leave the
        // outer names in place.
        size_t mark = iters_.size();
        size_t names_mark = forall_names_.size();
        ItemList its = iterators();
        NodeP filter = iterator_filter("forall");
        expect(Tok::RPAREN, "')'");
        // The names are read before `its` is moved into the node on the next step, and pushed
        // before the body is parsed, since labels in it copy this list.
        for (const auto& it : its) forall_names_.push_back(it.node()->at("iterator").value().as_str());
        NodeP f = node({{"type", "forall_constraint"}, {"iterators", std::move(its)}});
        if (filter) f->set("index_constraint", filter);
        // The braced and the single form use different keys, "constraints" with a list and
        // "constraint" with one node. An empty block gives an empty list.
        if (accept(Tok::LBRACE)) {
            ItemList body;
            while (!accept(Tok::RBRACE)) {
                if (ptype() == Tok::END) unexpected("'}'");
                if (accept(Tok::SEMI)) continue;
                body.push_back(constraint());
            }
            f->set("constraints", std::move(body));
        } else {
            f->set("constraint", constraint());
        }
        iters_.resize(mark);
        forall_names_.resize(names_mark);
        return f;
    }

    // `i in I, j in 1..n, k, l in S` (the filter, if any, is left to the caller). The
    // iterators stay in scope until the caller pops them.
    ItemList iterators() {
        ItemList out;
        do {
            std::vector<const Token*> names;
            if (ptype() == Tok::LT)
                syntax_error(peek().line, "tuple patterns '<...> in' in iterators are not supported; iterate over "
                                          "the tuples and read their fields");
            // `ordered i, j in S` and the like: name the word, not the token after it
            if (ptype() == Tok::NAME && ptype(1) == Tok::NAME && unsupported_words().count(peek().text) &&
                !find(peek().text))
                unsupported(peek());
            names.push_back(&expect(Tok::NAME, "an iterator name"));
            // Separates `k, l in S`, two names over one domain, from `i in I, j in J`. The comma
            // belongs to the group only if a name and then another comma or 'in' follow it.
            while (ptype() == Tok::COMMA && ptype(1) == Tok::NAME &&
                   (ptype(2) == Tok::COMMA || ptype(2) == Tok::IN)) {
                next();
                names.push_back(&next());
            }
            expect(Tok::IN, "'in'");
            std::string ttype;
            // The domain is read before its names come into scope, so `i in 1..i` does not see
            // itself, while a later group may use an earlier name: `i in I, j in 1..i`. Names of
            // one group share the same range node.
            NodeP range = domain(ttype);
            for (const Token* n : names) {
                // Each name enters scope right after its own check, so `i, i in S` is refused as
                // well. Refusing any hiding is what allows substitute() and first_variable() to go
                // by name alone within a body.
                if (const Sym* s = find(n->text))
                    semantic_error(n->line, "iterator '" + n->text + "' hides the name declared on line " +
                                                std::to_string(s->line));
                out.push_back(node({{"iterator", n->text}, {"range", range}}));
                iters_.emplace_back(n->text, Sym{Sym::Iter, ttype, 0, n->line});
            }
        } while (accept(Tok::COMMA));
        return out;
    }

    // `: condition` after the iterators of `what` (forall, sum, min, max), or null. OPL also
    // lets each iterator have its own (`i in I : c, j in J`), which is refused by name.
    NodeP iterator_filter(const std::string& what) {
        // Must run while the iterators are in scope and before the body, since the condition
        // usually names them. ground() keeps decision variables out of it.
        if (ptype() != Tok::COLON) return nullptr;
        int line = next().line;
        NodeP f = ground("a filter").node;
        if (ptype() == Tok::COMMA)
            syntax_error(line, "a filter on each iterator of one " + what + " ('i in I : c, j in J') is not "
                               "supported; write one filter after the last iterator, the conditions joined with "
                               "'&&': " + what + "(i in I, j in J : c && d)");
        return f;
    }

    NodeP domain(std::string& ttype) {
        const Token& t = peek();
        Tok after = ptype(1);
        // A lone name is recognized by what may follow a domain: ',', ':', ')' or, in a dexpr's
        // brackets, ']'. Anything else, such as `n..m`, is read as two bounds.
        if (t.type == Tok::NAME &&
            (after == Tok::COMMA || after == Tok::COLON || after == Tok::RPAREN || after == Tok::RBRACKET)) {
            next();
            const Sym& s = lookup(t);
            if (s.kind == Sym::Range) return node({{"type", "named_range"}, {"name", t.text}});
            if (s.kind == Sym::Set) {
                // `ttype` is set only for a set of tuples; otherwise the caller's empty string
                // stands and the iterator counts as a plain value.
                if (tuple_fields_.count(s.type)) ttype = s.type;
                return node({{"type", "named_set"}, {"name", t.text}});
            }
            semantic_error(t.line, "'" + t.text + "' is not a range or a set");
        }
        Ex a = ground("a range's bounds");
        expect(Tok::DOTDOT, "'..' or a range or set name");
        Ex b = ground("a range's bounds");
        return node({{"type", "range_specifier"}, {"start", a.node}, {"end", b.node}});
    }

    // ---- expressions --------------------------------------------------------------------

    // Filters, subscripts and bounds are evaluated before any solving, so they must not
    // depend on decision variables.
    Ex ground(const char* what) {
        // The line is taken before parsing, as the cursor has moved past the expression when the
        // check fails. Dexprs are expanded by then, so one that uses a decision variable in its
        // body is caught here too.
        int line = peek().line;
        Ex e = expr();
        if (const std::string* v = first_variable(Item(e.node)))
            semantic_error(line, std::string(what) + " cannot depend on the decision variable '" + *v + "'");
        return e;
    }

    // A depth-first walk that looks at plain and indexed names. Names in index nodes need no look,
    // because a subscript goes through ground() before index_node() converts it. The pointer
    // returned is to the key in syms_.
    const std::string* first_variable(const Item& item) const {
        if (item.is_list()) {
            for (const auto& x : item.list())
                if (const std::string* v = first_variable(x)) return v;
        } else if (item.is_node()) {
            const Node& n = *item.node();
            const std::string& t = kind_of(n);
            if (t == "name" || t == "indexed_name") {
                const std::string& nm = n.at(t == "name" ? "value" : "name").value().as_str();
                auto it = syms_.find(nm);
                if (it != syms_.end() && it->second.kind == Sym::Dvar) return &it->first;
            }
            for (const auto& [k, x] : n.fields)
                if (const std::string* v = first_variable(x)) return v;
        }
        return nullptr;
    }

    // The depth limit is enforced here, so expression nodes are built through this method with
    // their children's greatest depth plus one. The result starts as neither boolean nor tuple;
    // callers set those afterwards where they apply.
    static Ex make(NodeP n, int line, int depth) {
        if (depth > kMaxTreeDepth)
            syntax_error(line, "expression is too deeply nested (more than " + std::to_string(kMaxTreeDepth) +
                                   " levels)");
        Ex e;
        e.node = std::move(n);
        e.line = line;
        e.depth = depth;
        return e;
    }

    // Entry to the precedence ladder, loosest first: '=>', '? :', '||', '&&', one comparison, '+'
    // and '-', '*' and '/', unary, then subscripts and fields. Each level reads its operands from
    // the next.
    Ex expr() {
        NestGuard guard(depth_, peek().line);
        return implication();
    }

    // A right-nested chain (a => b => c, a ? x : b ? y : z) is read in a loop and nested
    // afterwards, so its length never becomes the parser's own recursion; one too long for
    // the tree is refused at the link that passes the limit.
    void chain_link(size_t links) const {
        if (links >= static_cast<size_t>(kMaxTreeDepth))
            syntax_error(peek().line, "expression is too deeply nested (more than " + std::to_string(kMaxTreeDepth) +
                                          " levels)");
    }

    Ex implication() {
        std::vector<Ex> parts{conditional()};
        while (ptype() == Tok::IMPLIES) {
            chain_link(parts.size());
            next();
            parts.push_back(conditional());
        }
        Ex r = std::move(parts.back());
        // Nests from the back, so the chain groups to the right: for a => b => c it builds b => c
        // first and then a => (b => c). With one part the loop does not run and the operand keeps
        // its own flags.
        for (size_t k = parts.size() - 1; k-- > 0;) {
            const Ex& a = parts[k];
            r = make(node({{"type", "implies"}, {"left", a.node}, {"right", r.node}}), a.line,
                     std::max(a.depth, r.depth) + 1);
            r.boolean = true;
        }
        return r;
    }

    Ex conditional() {
        std::vector<std::pair<Ex, Ex>> arms;  // (condition, then)
        Ex last = logical_or();
        while (ptype() == Tok::QUESTION) {
            chain_link(arms.size());
            next();
            Ex a = expr();
            expect(Tok::COLON, "':'");
            // For `a ? x : b ? y : z` the pairs are (a, x) and (b, y), and `last` ends as z. What
            // was read as the else part becomes the next condition as soon as another '?' follows.
            arms.emplace_back(std::move(last), std::move(a));
            last = logical_or();
        }
        Ex r = std::move(last);
        for (size_t k = arms.size(); k-- > 0;) {
            const Ex& c = arms[k].first;
            const Ex& a = arms[k].second;
            Ex b = std::move(r);
            r = make(node({{"type", "conditional"}, {"condition", c.node}, {"then", a.node}, {"else", b.node}}), c.line,
                     std::max({c.depth, a.depth, b.depth}) + 1);
            // The result is logical only if both branches are, and has a tuple type only if both
            // agree on it, so a field can be read only when either outcome has it.
            r.boolean = a.boolean && b.boolean;
            if (a.ttype == b.ttype) r.ttype = a.ttype;
        }
        return r;
    }

    Ex logical_or() {
        Ex a = logical_and();
        // Nests to the left with one more level per operator. Unlike sums, a long '||' or '&&'
        // chain is not balanced, so its length counts toward the depth limit in make().
        while (ptype() == Tok::OR) {
            next();
            Ex b = logical_and();
            a = make(node({{"type", "or"}, {"left", a.node}, {"right", b.node}}), a.line, std::max(a.depth, b.depth) + 1);
            a.boolean = true;
        }
        return a;
    }

    Ex logical_and() {
        Ex a = comparison();
        while (ptype() == Tok::AND) {
            next();
            Ex b = comparison();
            a = make(node({{"type", "and"}, {"left", a.node}, {"right", b.node}}), a.line, std::max(a.depth, b.depth) + 1);
            a.boolean = true;
        }
        return a;
    }

    static const char* comparison_op(Tok t) {
        switch (t) {
            case Tok::LE: return "<=";
            case Tok::GE: return ">=";
            case Tok::EQ: return "==";
            case Tok::NEQ: return "!=";
            case Tok::LT: return "<";
            case Tok::GT: return ">";
            default: return nullptr;
        }
    }

    void no_equivalence() const {
        if (ptype() == Tok::EQUIV)
            syntax_error(peek().line, "'<=>' is not supported; compare the two conditions with '==' "
                                      "in parentheses: (a) == (b)");
    }

    Ex comparison() {
        Ex a = additive();
        no_equivalence();
        const char* op = comparison_op(ptype());
        if (!op) return a;
        next();
        Ex b = additive();
        no_equivalence();
        // A second operator is refused because `0 <= x <= 4` would otherwise compare the truth
        // value of `0 <= x` with 4. With parentheses the left side is a single operand and this
        // test does not see its operator.
        if (comparison_op(ptype()))
            syntax_error(peek().line, "chained comparison: '" + peek().text +
                                          "' after a comparison; write two constraints or use parentheses");
        Ex r = make(node({{"type", "binop"}, {"op", op}, {"left", a.node}, {"right", b.node}, {"sem_type", "boolean"}}),
                    a.line, std::max(a.depth, b.depth) + 1);
        r.boolean = true;
        return r;
    }

    // A chain a + b - c + ... is no nesting, however long (script-written models have thousands
    // of terms). Short chains nest to the left as they read; a longer one is built balanced,
    // so its depth grows with the logarithm of its length and no walker recurses per term.
    static constexpr size_t kLeftNestedChain = 32;

    Ex additive() {
        std::vector<Ex> terms{multiplicative()};
        std::vector<bool> minus;  // minus[k]: the operator before terms[k + 1]
        while (ptype() == Tok::PLUS || ptype() == Tok::MINUS || ptype() == Tok::UMINUS) {
            // The tokens may mark a minus as unary even after a term. In this position it can only
            // be the binary operator, so both kinds count as minus.
            minus.push_back(ptype() != Tok::PLUS);
            next();
            terms.push_back(multiplicative());
        }
        if (terms.size() > kLeftNestedChain) return balanced_chain(terms, minus, 0, terms.size() - 1, false);
        Ex a = std::move(terms[0]);
        for (size_t k = 1; k < terms.size(); ++k) {
            const Ex& b = terms[k];
            a = make(node({{"type", "binop"}, {"op", minus[k - 1] ? "-" : "+"}, {"left", a.node}, {"right", b.node}}),
                     a.line, std::max(a.depth, b.depth) + 1);
        }
        return a;
    }

    // terms[i] .. terms[j] with their operators, each inverted when `flip` (the segment stands
    // behind a minus): (a - b) - (c - d) is a - b - c + d.
    static Ex balanced_chain(const std::vector<Ex>& terms, const std::vector<bool>& minus, size_t i, size_t j,
                             bool flip) {
        if (i == j) return terms[i];
        // Takes the upper middle, so both halves are non-empty for any i < j and the recursion
        // ends. For a - b - c + d it splits before c; the minus there flips the right half to c -
        // d, and the result is (a - b) - (c - d). A thousand terms need 10 levels.
        const size_t m = i + (j - i + 1) / 2;  // first term of the right half
        const bool sub = minus[m - 1] != flip;
        Ex l = balanced_chain(terms, minus, i, m - 1, flip);
        Ex r = balanced_chain(terms, minus, m, j, flip != sub);
        return make(node({{"type", "binop"}, {"op", sub ? "-" : "+"}, {"left", l.node}, {"right", r.node}}), l.line,
                    std::max(l.depth, r.depth) + 1);
    }

    Ex multiplicative() {
        Ex a = unary();
        // Groups to the left whatever the length, so `a / b * c` is (a / b) * c. Regrouping as for
        // sums is not done here.
        while (ptype() == Tok::TIMES || ptype() == Tok::DIVIDE) {
            const char* op = ptype() == Tok::TIMES ? "*" : "/";
            next();
            Ex b = unary();
            a = make(node({{"type", "binop"}, {"op", op}, {"left", a.node}, {"right", b.node}}), a.line,
                     std::max(a.depth, b.depth) + 1);
        }
        return a;
    }

    Ex unary() {
        NestGuard guard(depth_, peek().line);
        const Token& t = peek();
        if (t.type == Tok::UMINUS || t.type == Tok::MINUS) {
            next();
            Ex v = unary();
            // A sign on a literal is folded at once, so `-5` is a plain number and, as a
            // subscript, gets a number index node. `-(5)` keeps its uminus node. The sign binds
            // tighter than '*', so `-a * b` is (-a) * b.
            if (v.node->type() == "number") {
                Value n = py_neg(v.node->at("value").value());
                return make(node({{"type", "number"}, {"value", n}}), t.line, 1);
            }
            return make(node({{"type", "uminus"}, {"value", v.node}}), t.line, v.depth + 1);
        }
        if (t.type == Tok::NOT) {
            next();
            Ex v = unary();
            Ex r = make(node({{"type", "not"}, {"value", v.node}}), t.line, v.depth + 1);
            r.boolean = true;
            return r;
        }
        if (t.type == Tok::PLUS) syntax_error(t.line, "unary '+' is not supported");
        return postfix();
    }

    // Gives names, numbers and field reads their own index kinds; other expressions, such as `i +
    // 1` or a string, are used as they are. substitute() relies on it so that an expanded dexpr
    // has the same subscripts as a hand-written one.
    NodeP index_node(const Ex& e) {
        const Node& n = *e.node;
        const std::string& t = n.type();
        if (t == "name") return node({{"type", "name_reference_index"}, {"name", n.at("value")}});
        if (t == "number") return node({{"type", "number_literal_index"}, {"value", n.at("value")}});
        if (t == "field_access")
            return node({{"type", "field_access_index"}, {"base", n.at("base")}, {"field", n.at("field")}});
        return e.node;
    }

    Ex postfix() {
        Ex e = primary();
        // Loops so that accesses can follow one another, as in `arcs[s].from.city`. Each field
        // read passes on its tuple type, if it has one, which the next '.' then needs.
        while (true) {
            if (ptype() == Tok::LBRACKET) {
                e = subscripts(e);
            } else if (ptype() == Tok::DOT) {
                next();
                const Token& f = expect(Tok::NAME, "a field name");
                if (e.ttype.empty())
                    semantic_error(f.line, "field '" + f.text + "' is read from a value that is not a tuple");
                std::string ftype;
                bool found = false;
                for (const auto& [fname, ft] : tuple_fields_.at(e.ttype))
                    if (fname == f.text) { ftype = ft; found = true; }
                if (!found) semantic_error(f.line, "tuple type '" + e.ttype + "' has no field '" + f.text + "'");
                NodeP base = e.node;
                // Written on the existing node, so the tree itself says which tuple type the field
                // is read from. substitute() carries the mark over when the base is replaced.
                base->set("sem_type", e.ttype);
                Ex r = make(node({{"type", "field_access"}, {"base", base}, {"field", f.text}}), e.line, e.depth + 1);
                if (tuple_fields_.count(ftype)) r.ttype = ftype;
                r.boolean = ftype == "boolean";
                e = std::move(r);
            } else {
                return e;
            }
        }
    }

    Ex subscripts(const Ex& base) {
        int line = peek().line;
        if (base.node->type() != "name")
            syntax_error(line, "unexpected '[': only a declared array can be subscripted");
        const std::string name = base.node->at("value").value().as_str();
        // A copy, not a reference: a subscript may contain an aggregate that pushes iterators, and
        // the vector behind iters_ may then move. find() cannot give null here, as name_ref() has
        // already looked the name up.
        const Sym s = *find(name);
        ItemList dims;
        std::vector<Ex> raw;
        int depth = 1;
        while (accept(Tok::LBRACKET)) {
            do {
                Ex i = ground("a subscript");
                depth = std::max(depth, i.depth);
                dims.push_back(index_node(i));
                // The value nodes are kept next to the index nodes because a dexpr needs them: its
                // parameters may stand in arithmetic as well as in subscripts, and substitute()
                // picks the form for each place.
                raw.push_back(std::move(i));
            } while (accept(Tok::COMMA));
            expect(Tok::RBRACKET, "',' or ']'");
        }
        if (s.ndims == 0) semantic_error(line, "'" + name + "' is not an array and cannot be subscripted");
        if (static_cast<int>(dims.size()) != s.ndims)
            semantic_error(line, "'" + name + "' has " + std::to_string(s.ndims) + " dimension" +
                                     (s.ndims == 1 ? "" : "s") + " but " + std::to_string(dims.size()) +
                                     (dims.size() == 1 ? " subscript is" : " subscripts are") + " given");
        // The name is replaced by the body, so no indexed_name is made for a dexpr. The type comes
        // from its declaration: one declared boolean stays logical whatever its body looks like.
        if (s.kind == Sym::Dexpr) {
            Ex r = expand_dexpr(name, raw, base.line);
            r.boolean = s.type == "boolean";
            return r;
        }
        NodeP n = node({{"type", "indexed_name"}, {"name", name}, {"dimensions", std::move(dims)}});
        if (s.kind == Sym::Dvar && s.type == "boolean") n->set("sem_type", "boolean");
        Ex r = make(n, base.line, depth + 1);
        if (s.kind == Sym::TupleArray) r.ttype = s.type;
        r.boolean = s.type == "boolean";
        return r;
    }

    Ex primary() {
        const Token& t = peek();
        switch (t.type) {
            case Tok::NUMBER:
                next();
                return make(node({{"type", "number"}, {"value", number_value(t)}}), t.line, 1);
            case Tok::STRING_LITERAL:
                next();
                return make(node({{"type", "string_literal"}, {"value", string_value(t)}}), t.line, 1);
            case Tok::BOOLEAN_LITERAL: {
                next();
                Ex r = make(node({{"type", "boolean_literal"}, {"value", t.text == "true"}}), t.line, 1);
                r.boolean = true;
                return r;
            }
            case Tok::LPAREN: {
                next();
                Ex e = expr();
                expect(Tok::RPAREN, "')'");
                Ex r = make(node({{"type", "parenthesized_expression"}, {"expression", e.node}}), t.line, e.depth + 1);
                // Parentheses change neither type nor truth value, so `(p).cost` and `(a <= b);`
                // work as they do without them.
                r.boolean = e.boolean;
                r.ttype = e.ttype;
                return r;
            }
            // '<' reaches this point only where an operand must start, so it opens a tuple and
            // cannot be "less than". The elements are read as sums for the same reason as in
            // literal(): the closing '>' must not be taken as a comparison.
            case Tok::LT: {
                next();
                ItemList els;
                int depth = 1;
                do {
                    Ex e = additive();
                    depth = std::max(depth, e.depth);
                    els.push_back(e.node);
                } while (accept(Tok::COMMA));
                expect(Tok::GT, "',' or '>'");
                return make(node({{"type", "tuple_literal"}, {"elements", std::move(els)}}), t.line, depth + 1);
            }
            case Tok::SUM: return aggregate("sum");
            case Tok::MIN: return aggregate("min_agg");
            case Tok::MAX: return aggregate("max_agg");
            case Tok::MINL: case Tok::MAXL: {
                next();
                expect(Tok::LPAREN, "'('");
                ItemList args;
                int depth = 1;
                do {
                    Ex e = expr();
                    depth = std::max(depth, e.depth);
                    args.push_back(e.node);
                } while (accept(Tok::COMMA));
                expect(Tok::RPAREN, "',' or ')'");
                return make(node({{"type", t.type == Tok::MINL ? "minl" : "maxl"}, {"args", std::move(args)}}),
                            t.line, depth + 1);
            }
            case Tok::NAME: return name_ref();
            default: unexpected("an expression");
        }
    }

    Ex name_ref() {
        const Token& t = next();
        if (ptype() == Tok::LPAREN && !find(t.text)) {
            if (!functions().count(t.text)) {
                if (unsupported_words().count(t.text)) unsupported(t);
                semantic_error(t.line, "unknown function '" + t.text + "'");
            }
            next();
            ItemList args;
            int depth = 1;
            if (ptype() != Tok::RPAREN) {
                do {
                    Ex e = expr();
                    depth = std::max(depth, e.depth);
                    args.push_back(e.node);
                } while (accept(Tok::COMMA));
            }
            expect(Tok::RPAREN, "',' or ')'");
            // The generators refuse function calls; the line lets them say where.
            return make(node({{"type", "funcall"}, {"name", t.text}, {"args", std::move(args)}, {"lineno", t.line}}),
                        t.line, depth + 1);
        }
        const Sym& s = lookup(t);
        if (s.kind == Sym::TupleType) semantic_error(t.line, "'" + t.text + "' is a tuple type, not a value");
        // Without subscripts there is nothing to put in place of the iterators, so it cannot be
        // expanded. With a '[' ahead the method returns a plain name node, which subscripts() then
        // replaces.
        if (s.kind == Sym::Dexpr && s.ndims > 0 && ptype() != Tok::LBRACKET)
            semantic_error(t.line, "'" + t.text + "' is indexed and needs " + std::to_string(s.ndims) + " subscript" +
                                       (s.ndims == 1 ? "" : "s"));
        if (s.kind == Sym::Dexpr && s.ndims == 0) {
            Ex r = expand_dexpr(t.text, {}, t.line);
            r.boolean = s.type == "boolean";
            return r;
        }
        NodeP n = node({{"type", "name"}, {"value", t.text}});
        if (s.kind == Sym::Dvar && s.type == "boolean" && s.ndims == 0) n->set("sem_type", "boolean");
        Ex r = make(n, t.line, 1);
        if (s.kind == Sym::Iter || s.kind == Sym::TupleArray) r.ttype = s.type;
        // A tuple array is a tuple only once subscripted. Clearing the type makes postfix() refuse
        // `arcs.cost`, while `arcs[s].cost` gets its type from subscripts().
        if (s.kind == Sym::TupleArray && ptype() != Tok::LBRACKET) r.ttype.clear();
        r.boolean = s.type == "boolean";
        return r;
    }

    // sum / min / max over iterators with an optional filter; the body is a product term,
    // so `sum(i in I) a[i] * x[i] + b` adds b once.
    Ex aggregate(const char* kind) {
        const Token& t = next();
        expect(Tok::LPAREN, "'('");
        size_t mark = iters_.size();
        ItemList its = iterators();
        NodeP filter = iterator_filter(t.text);
        expect(Tok::RPAREN, "')'");
        Ex body = multiplicative();
        // The iterators end with the body, so in `sum(i in I) x[i] + y[i]` the second i is out of
        // scope and is reported as undeclared unless an outer loop declares it.
        iters_.resize(mark);
        NodeP n = node({{"type", kind}, {"iterators", std::move(its)}, {"expression", body.node}});
        if (filter) n->set("index_constraint", filter);
        return make(n, t.line, body.depth + 1);
    }
};

}  // namespace

// Each call has its own parser, so no names or expansion counts carry over from one model to the
// next. `data` may be null when the model is parsed alone.
NodeP parse_model(const std::vector<Token>& tokens, const Value* data) { return ModelParser(tokens, data).run(); }

}  // namespace zemra::kernel
