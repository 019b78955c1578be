/*
 * Turns a model's logical forms into Python text: an expression worth 0 or 1, in which calls to
 * the _zm_ helpers add the rows that give a binary its meaning. truth walks down the syntax tree
 * and passes on which way the result must be tied, turning that round at each negation; truth_of
 * picks the form and comparison handles the relations at the leaves. The name in name_ goes into
 * the and, or and comparison calls, and from there into the row names. hold, imply, differ and
 * bind wrap finished terms into statements. The helpers' own source comes from short_names and
 * runtime, which must both be in the program before such a statement runs, and needs_runtime tells
 * whether a model has a form that calls for them.
 */
#include "zemra/apigen/logic/encoder.hpp"

#include <cmath>

#include "zemra/core/errors.hpp"

namespace zemra::apigen::logic {

namespace {

// Gives "" for anything that is not a dict or has no string under "type", so callers can compare
// the result without checking the node first.
std::string type_of(const Value& n) {
    if (!n.is_dict()) return "";
    Value t = n.get("type");
    return t.is_str() ? t.as_str() : "";
}

// Nested brackets are all peeled off. Callers do this before they look at a node's type, since a
// bracketed form would otherwise match none of the cases.
Value unwrap(Value n) {
    while (type_of(n) == "parenthesized_expression") n = n.get("expression");
    return n;
}

// Arithmetic operators and values that are not strings give false; is_comparison relies on this to
// tell x <= 3 from x + 3.
bool comparison_op(const Value& op) {
    if (!op.is_str()) return false;
    const std::string& o = op.as_str();
    return o == ">=" || o == "<=" || o == "==" || o == ">" || o == "<" || o == "!=";
}

// A negation is true where its operand is false, so a tie needed one way on the outside is needed
// the other way inside. Both has no direction and stays as it is.
Encoder::Need flip(Encoder::Need need) {
    using Need = Encoder::Need;
    return need == Need::Holds ? Need::Fails : need == Need::Fails ? Need::Holds : Need::Both;
}

// The runtime helpers' argument for a need: the rows of both ways (0), of "1 only where it
// holds" (1), or of "0 only where it fails" (-1).
std::string way(Encoder::Need need) {
    return need == Encoder::Need::Holds ? "1" : need == Encoder::Need::Fails ? "-1" : "0";
}

// A binop node can be arithmetic as well as a relation, so the type alone does not settle it and
// the operator has to be looked at.
bool is_comparison(const Value& n) {
    std::string t = type_of(n);
    return (t == "binop" || t == "constraint") && comparison_op(n.get("op"));
}

// Backslash and single quote are the two characters escaped, which is enough for the comparison
// operators that comparison passes in.
std::string py_str(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// Whether a number literal that is not finite (1e999) stands in the node.
bool has_non_finite(const Value& n, int depth = 0) {
    // The limit keeps the recursion off the end of the stack; whatever lies deeper than 400 levels
    // counts as finite.
    if (depth > 400) return false;
    if (n.is_dict()) {
        if (type_of(n) == "number") {
            Value v = n.get("value");
            // A number node is decided by its own value and not searched further. An integer
            // cannot be infinite, so only floats are tested.
            return v.is_float() && !std::isfinite(v.as_double());
        }
        bool hit = false;
        // The callback has no way to stop the walk, so once hit is set the remaining entries are
        // passed over without a search.
        n.as_dict().for_each([&](const Value&, const Value& v) { hit = hit || has_non_finite(v, depth + 1); });
        return hit;
    }
    if (n.is_sequence())
        for (const auto& x : n.items())
            if (has_non_finite(x, depth + 1)) return true;
    return false;
}

// The constant part of a linear side as its number literals make it (variables and data count
// as 0: the data is finite, so only the literals can make it infinite).
double literal_constant(const Value& n, const Host& host, const Scope& scope, int depth = 0) {
    // For 3*x + 1e999 - 2 the product gives 0, the sum infinity, and the difference infinity,
    // which refuse_non_finite then reports as the constant.
    Value u = unwrap(n);
    std::string t = type_of(u);
    if (depth > 400) return 0;
    if (t == "number" && u.get("value").is_number()) return u.get("value").as_double();
    if (t == "uminus") return -literal_constant(u.get("value"), host, scope, depth + 1);
    // Names, calls and other nodes count as 0; a bare variable therefore adds nothing to a sum.
    if (t != "binop") return 0;
    Value op = u.get("op");
    double a = literal_constant(u.get("left"), host, scope, depth + 1);
    double b = literal_constant(u.get("right"), host, scope, depth + 1);
    if (op == Value("+")) return a + b;
    if (op == Value("-")) return a - b;
    // A product or quotient with a variable in it is a weighted term and no constant. Without this
    // test 1e999 * x would be infinity times 0, a NaN, and would be reported as a constant.
    bool lv = host.on_variables(u.get("left"), scope), rv = host.on_variables(u.get("right"), scope);
    if (op == Value("*")) return lv || rv ? 0 : a * b;
    // The divisor can be 0 merely because it is data, which counts as 0 here. Giving 0 keeps 5 / n
    // from looking infinite.
    if (op == Value("/")) return lv || rv || b == 0 ? 0 : a / b;
    return 0;
}

// The name of the first decision variable in the node, for messages.
std::string first_variable(const Value& n, const Host& host, const Scope& scope, int depth = 0) {
    Value u = unwrap(n);
    // A subtree without variables is cut off at once, so the walk goes down only where there is a
    // name to find.
    if (depth > 400 || !host.on_variables(u, scope)) return "";
    std::string t = type_of(u);
    if (t == "name" && u.get("value").is_str() && host.is_variable(u, scope)) return u.get("value").as_str();
    if (t == "indexed_name" && u.get("name").is_str() && host.is_variable(u, scope)) {
        // The column's name as the sparse generator writes it (x_1), where the subscripts are
        // known: literals, and loop variables over constant ranges at their first value.
        std::string out = u.get("name").as_str();
        // With i running over 2:5, x[1, i] becomes x_1_2: the literal adds _1, and the loop
        // variable adds the part of its range text before the colon.
        for (const auto& d : u.get("dimensions", Value::list()).items()) {
            std::string dt = type_of(d);
            Value nm = dt == "name" ? d.get("value") : dt == "name_reference_index" ? d.get("name") : Value();
            if (dt == "number_literal_index" || dt == "number" || dt == "string_literal") {
                out += "_" + d.get("value").str();
            } else if (auto r = nm.is_str() ? scope.find(loop_range_key(nm.as_str())) : scope.end(); r != scope.end()) {
                out += "_" + r->second.substr(0, r->second.find(':'));
            } else {
                // One subscript that is not known here makes the whole suffix unreliable, so the
                // parts gathered so far are dropped and the bare name is given.
                return u.get("name").as_str();
            }
        }
        return out;
    }
    std::string out;
    if (u.is_dict())
        u.as_dict().for_each([&](const Value&, const Value& v) {
            // The first name found wins, in the order in which the dict holds its entries; later
            // entries are skipped once out is filled.
            if (out.empty()) out = first_variable(v, host, scope, depth + 1);
        });
    else if (u.is_sequence())
        for (const auto& x : u.items())
            if (out.empty()) out = first_variable(x, host, scope, depth + 1);
    return out;
}

// A variable weighed by a number that is not finite: its name, or "".
std::string non_finite_weight(const Value& n, const Host& host, const Scope& scope, int depth = 0) {
    if (depth > 400) return "";
    Value u = unwrap(n);
    if (type_of(u) == "binop" && u.get("op") == Value("*")) {
        // Both orders are tried, so 1e999 * x and x * 1e999 are found alike. The weight must be
        // free of variables and the other side must have one.
        for (int side = 0; side < 2; ++side) {
            const Value& k = u.get(side ? "right" : "left");
            const Value& x = u.get(side ? "left" : "right");
            if (!host.on_variables(k, scope) && has_non_finite(k) && host.on_variables(x, scope))
                return first_variable(x, host, scope);
        }
    }
    std::string out;
    if (u.is_dict())
        u.as_dict().for_each([&](const Value&, const Value& v) {
            // A product that did not match is still searched inside, which finds the weight in 2 *
            // (1e999 * x).
            if (out.empty()) out = non_finite_weight(v, host, scope, depth + 1);
        });
    else if (u.is_sequence())
        for (const auto& x : u.items())
            if (out.empty()) out = non_finite_weight(x, host, scope, depth + 1);
    return out;
}

}  // namespace

// A comparison inside a logical form is tied to a binary by rows over its two sides; a number
// that is not finite there would end the program in an OverflowError or a solver error. It is
// refused here with the words of the sparse generator, which refuses it too.
void Encoder::refuse_non_finite(const Value& l, const Value& r, const Scope& scope) const {
    // Side by side, weights before the constant, as the sparse generator reads them.
    for (const Value* side : {&l, &r}) {
        // A side without such a literal is passed over here, so ordinary models pay for one walk
        // and no more.
        if (!has_non_finite(*side)) continue;
        std::string v = non_finite_weight(*side, host_, scope);
        if (!v.empty()) throw SemanticError("Non-finite coefficient of '" + v + "' in a logical constraint");
        // Reached when no variable carries the bad number. A literal that vanishes in the
        // arithmetic is let through: 5 / 1e999 comes to 0, which is finite.
        double c = literal_constant(*side, host_, scope);
        if (!std::isfinite(c)) throw SemanticError("Non-finite constant " + Value(c).repr() + " in a logical constraint");
    }
}

// Tells a truth value from a number by the node's form. comparison uses it to choose between truth
// and the host's plain term for each side, so a new logical node type has to be added here as well
// as in truth_of.
bool Encoder::is_truth(const Value& node, const Scope& scope) const {
    Value n = unwrap(node);
    std::string t = type_of(n);
    if (t == "and" || t == "or" || t == "not" || t == "implies" || t == "boolean_literal") return true;
    if (is_comparison(n)) return true;
    if (t == "name" || t == "indexed_name") return host_.is_boolean_variable(n, scope);
    return false;
}

// Appends one term to out for each operand of the run, brackets inside the run included. Every
// operand gets the same need, because raising an operand of "and" or "or" can never lower the
// result.
void Encoder::flatten(const Value& node, const std::string& op, const Scope& scope, Need need,
                      std::vector<std::string>& out) {
    // Without recursion along the chain: a left- or right-nested run of one operator.
    std::vector<Value> todo{unwrap(node)};
    while (!todo.empty()) {
        Value n = todo.back();
        todo.pop_back();
        if (type_of(n) == op) {
            // The right side goes on the stack first so that the left one comes off first: a and b
            // and c gives a, b, c in the model's order, with the row numbers following it.
            todo.push_back(unwrap(n.at("right")));
            todo.push_back(unwrap(n.at("left")));
        } else {
            out.push_back(truth(n, scope, need));
        }
    }
}

// Deepest bracket nesting of one line of Python, leaving out brackets in strings and after a #.
// For f(a[1], '((') it is 2, as the two in quotes do not count.
size_t bracket_depth(const std::string& line) {
    size_t depth = 0, most = 0;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            most = std::max(most, ++depth);
        } else if ((c == ')' || c == ']' || c == '}') && depth) {
            // A closing bracket with nothing open is ignored; the unsigned depth would otherwise
            // wrap round to a huge number.
            --depth;
        } else if (c == '#') {
            break;
        }
    }
    return most;
}

// Inner forms come back through here too, not straight to truth_of, so a deep formula is cut into
// pieces on the way up instead of once at the end.
std::string Encoder::truth(const Value& node, const Scope& scope, Need need) {
    // A deep term is bound to a variable of its own, so that nesting in the model never
    // becomes nesting beyond what Python reads.
    std::string t = truth_of(node, scope, need);
    // The length test is a cheap way out before the scan: 25 nested pairs take at least 50
    // characters, so a closed term of 40 or fewer cannot be too deep.
    if (t.size() > 40 && bracket_depth(t) > 24) {
        std::string v = host_.hoist(t);
        // An empty name means that no variable was made, and the nested text is then used as it
        // stands.
        if (!v.empty()) return v;
    }
    return t;
}

// The order of the cases matters: what needs no variable is settled as a constant first, so the
// later cases can count on a variable somewhere in the node. The result is Python text worth 0 or
// 1, or an expression over binaries.
std::string Encoder::truth_of(const Value& node, const Scope& scope, Need need) {
    Value n = unwrap(node);
    std::string t = type_of(n);
    if (t == "boolean_literal") return n.get("value").truthy() ? "1" : "0";
    // Done before the branch for plain data, so that a comparison without any variable is checked
    // as well.
    if (is_comparison(n)) host_.refuse_text_against_number(n.at("left"), n.at("right"), scope);
    // Data alone is decided when the Python program runs. The result is a plain number, which the
    // helpers fold away without a binary or a row.
    if (!host_.on_variables(n, scope)) return "(1 if (" + host_.condition(n, scope) + ") else 0)";
    if (t == "name" || t == "indexed_name") {
        if (host_.is_boolean_variable(n, scope)) return host_.term(n, scope);
        if (host_.is_variable(n, scope))
            throw ValueError("A decision variable that is not boolean is used as a condition; compare it with a value");
    }
    if (t == "not") {
        // not not a is a: a long run of negations stays one term.
        size_t count = 0;
        // Three negations of a give (1 - a) with the need turned round; two give a with the need
        // unchanged.
        while (type_of(n) == "not") {
            n = unwrap(n.at("value"));
            ++count;
        }
        std::string inner = truth(n, scope, count % 2 ? flip(need) : need);
        return count % 2 ? "(1 - " + inner + ")" : inner;
    }
    if (t == "and" || t == "or" || t == "implies") {
        // A chain of one operator is one call over all its operands: a => b => c is
        // (not a) or (not b) or c. Flat, so any length gives a program line Python can read.
        std::vector<std::string> parts;
        if (t == "implies") {
            while (type_of(n) == "implies") {
                // The left side of an implication enters negated, so its need is flipped. With a
                // need of Holds, a => b => c over boolean variables becomes _zm_or(name, (1 - a),
                // (1 - b), c, way=1).
                parts.push_back("(1 - " + truth(n.at("left"), scope, flip(need)) + ")");
                n = unwrap(n.at("right"));
            }
            std::vector<std::string> last;
            // An "or" at the end of the chain joins the same call, since a => (b or c) is (not a)
            // or b or c; this saves a binary.
            if (type_of(n) == "or") flatten(n, "or", scope, need, last);
            else last.push_back(truth(n, scope, need));
            parts.insert(parts.end(), last.begin(), last.end());
        } else {
            flatten(n, t, scope, need, parts);
        }
        std::string out = (t == "and" ? "_zm_and(" : "_zm_or(") + name_;
        for (const auto& p : parts) out += ", " + p;
        // Left out for Both, where the helper's default of 0 already says it. It must go by
        // keyword, as the helper takes any number of operands before it.
        return out + (need == Need::Both ? ")" : ", way=" + way(need) + ")");
    }
    if (is_comparison(n)) return comparison(n, scope, need);
    throw ValueError("Unsupported boolean expression type for auxiliary binary: " + t);
}

std::string Encoder::comparison(const Value& n, const Scope& scope, Need need) {
    const std::string op = n.at("op").as_str();
    const Value& l = n.at("left");
    const Value& r = n.at("right");
    // A boolean variable against a number is settled exactly by its two values: itself, its
    // negation, or a constant. No row is built, so no number (1e100, which Gurobi reads as
    // infinite) reaches the solver.
    for (int flip = 0; flip < 2; ++flip) {
        // With b boolean, b >= 0.5 fails at 0 and holds at 1 and gives b; b < 1 gives (1 - b); b
        // <= 1 holds at both and gives 1; b == 2 holds at neither and gives 0.
        const Value& v = flip ? r : l;
        Value k = unwrap(flip ? l : r);
        if (!host_.is_boolean_variable(unwrap(v), scope) ||
            (type_of(k) != "number" && type_of(k) != "boolean_literal"))
            continue;
        Value kv = k.get("value");
        // A NaN is not settled here and goes on to the check for numbers that are not finite.
        if (!kv.is_number() || std::isnan(kv.as_double())) continue;
        double c = kv.as_double();
        auto holds = [&](double b) {
            double a = flip ? c : b, z = flip ? b : c;  // the sides in the model's order
            return op == "==" ? a == z : op == "!=" ? a != z : op == "<" ? a < z : op == "<=" ? a <= z
                 : op == ">" ? a > z : a >= z;
        };
        bool at0 = holds(0), at1 = holds(1);
        if (at0 == at1) return at0 ? "1" : "0";
        std::string b = host_.term(unwrap(v), scope);
        return at1 ? b : "(1 - " + b + ")";
    }
    // Must stay behind the boolean shortcut: b <= 1e999 is simply true there and needs no refusal.
    refuse_non_finite(l, r, scope);
    // The need is not handed down to a logical side. In a == (b or c) the side must be right both
    // when it is 1 and when it is 0, whichever way the comparison itself is needed.
    auto side = [&](const Value& s) { return is_truth(s, scope) ? truth(s, scope) : host_.term(s, scope); };
    std::string lt, rt = "0";
    // Two arithmetic sides are first offered to the host as one expression worth left minus right,
    // compared with 0. An empty answer means the sides are written out separately.
    if (!is_truth(l, scope) && !is_truth(r, scope)) lt = host_.difference(l, r, scope);
    if (lt.empty()) {
        lt = side(l);
        rt = side(r);
    }
    host_.comment("# Reify (" + lt + " " + op + " " + rt + ") -> a binary, by indicator constraints");
    // Here the way is the sixth positional argument of _zm_reify, after the line, so both orders
    // have to be kept in step.
    return "_zm_reify(" + lt + ", " + rt + ", " + py_str(op) + ", " + name_ + ", " + line_text() +
           (need == Need::Both ? ")" : ", " + way(need) + ")");
}

// Makes a term true as a statement. A constant 1 adds no row, while a constant 0 adds the row 0 >=
// 1, which makes the model infeasible as the statement demands.
std::string Encoder::hold(const std::string& t, const std::string& name) const {
    return "_zm_hold(" + t + ", " + name + ")";
}

// States a <= c directly, with no binary for the implication itself. If a is a constant, the
// helper either holds c or adds nothing.
std::string Encoder::imply(const std::string& a, const std::string& c, const std::string& name) const {
    return "_zm_imply(" + a + ", " + c + ", " + name + ")";
}

// For l != r as a statement: one binary picks the side, above at 1 and below at 0, so equality is
// left no room. This takes fewer binaries than reifying == and negating it.
std::string Encoder::differ(const std::string& l, const std::string& r, const std::string& name) const {
    return "_zm_differ(" + l + ", " + r + ", " + name + ", " + line_text() + ")";
}

// Ties var to t by one row for <= and one for >=, hence the two names.
std::string Encoder::bind(const std::string& var, const std::string& t, const std::string& name1,
                          const std::string& name2) const {
    return "_zm_bind(" + var + ", " + t + ", " + name1 + ", " + name2 + ")";
}

namespace {
// True if the node holds a form that needs the helpers. top marks a node that is a statement by
// itself, where <=, >= and == can be ordinary rows: x + y <= 3 does not count there, but does
// inside another expression.
bool scan(const Value& node, bool top) {
    if (node.is_dict()) {
        std::string t = type_of(node);
        if (t == "implication_constraint" || t == "and" || t == "or" || t == "not" || t == "implies") return true;
        if (is_comparison(node)) {
            Value op = node.get("op");
            if (!top || op == Value("<") || op == Value(">") || op == Value("!=")) return true;
            // A relation with true or false written on one side counts even as a statement of its
            // own.
            if (type_of(unwrap(node.get("left"))) == "boolean_literal" ||
                type_of(unwrap(node.get("right"))) == "boolean_literal")
                return true;
        }
        bool hit = false;
        bool child_top = t == "forall_constraint";
        node.as_dict().for_each([&](const Value& k, const Value& v) {
            // Whatever stands under index_constraint is left out, so a comparison there does not
            // call for the helpers.
            if (hit || k == Value("index_constraint")) return;
            // The body of a forall is again a statement of its own and keeps its plain relations;
            // any other child is nested and loses that standing.
            bool next_top = child_top && (k == Value("constraint") || k == Value("constraints"));
            hit = scan(v, next_top);
        });
        return hit;
    }
    if (node.is_sequence())
        for (const auto& x : node.items())
            if (scan(x, top)) return true;
    return false;
}
}  // namespace

// Constraints are scanned as statements and the objective as a nested expression, so even a plain
// <= in the objective counts.
bool needs_runtime(const Value& ast) {
    if (!ast.is_dict()) return false;
    if (const Value* cs = ast.find("constraints"))
        if (cs->is_sequence())
            for (const auto& c : cs->items())
                if (scan(c, true)) return true;
    if (const Value* o = ast.find("objective"))
        if (o->is_dict() && scan(o->get("expression"), false)) return true;
    return false;
}

// The functions in runtime call _zm_short, so these lines are needed along with them. A long name
// shrinks to at most 200 + 1 + 20 = 221 bytes, and the digest of the full name keeps two names
// with the same head apart.
const std::vector<std::string>& short_names() {
    static const std::vector<std::string> lines = {
        "def _zm_short(name):",
        "    # gurobipy refuses names longer than 255 bytes: keep a readable head and a digest.",
        "    if not isinstance(name, str) or len(name.encode()) <= 255:",
        "        return name",
        "    import hashlib",
        "    head = name.encode()[:200].decode('utf-8', 'ignore')",
        "    return head + '~' + hashlib.sha1(name.encode()).hexdigest()[:20]",
        ""};
    return lines;
}

// Source of the helpers, one Python line per entry; it expects gp, GRB and model to exist in the
// program. Strict relations over integer variables are made exact by the grid of the row: 2x + 4y
// - 3 has step 2 and offset 1, so > 0 becomes >= 1 and < 0 becomes <= -1, with no margin. Where
// _zm_grid finds no step, _ZM_EPS is used and the row is noted in _ZM_MARGINS. Names and argument
// order must match the calls built above.
const std::vector<std::string>& Encoder::runtime() {
    static const std::vector<std::string> lines = {
        "# Exact logical forms: a binary is tied to its meaning both ways by indicator constraints.",
        "_ZM_EPS = 1e-5",
        "# Over a continuous row, `==` holds on the threshold (within the feasibility tolerance) and",
        "# fails from _ZM_EPS away on; `<` holds from _ZM_EPS below on, `<=` fails from _ZM_EPS above",
        "# on, and so on. A point strictly between the threshold and the margin admits neither value",
        "# of the binary: it is cut off. The solver's tolerance holds in the space its presolve and",
        "# scaling make, where the margin can vanish: the answer is checked as the model states it.",
        "# Each row a margin decides is kept with its constraint's name and model line: where its",
        "# terms are large beside the margin, the solver's tolerances decide it (see _zm_delicate).",
        "_ZM_MARGINS = []",
        "_ZM_AT = [None, None]",
        "def _zm_margin(row):",
        "    if not _ZM_MARGINS or _ZM_MARGINS[-1][0] is not row:",
        "        _ZM_MARGINS.append((row, _ZM_AT[0], _ZM_AT[1]))",
        "    return _ZM_EPS",
        "def _zm_vtype(v):",
        "    try:",
        "        return v.VType",
        "    except (gp.GurobiError, AttributeError):",
        "        return GRB.BINARY  # an auxiliary binary the model has not seen an update of",
        "def _zm_row(lhs, rhs):",
        "    row = gp.LinExpr() + lhs - rhs",
        "    if not isinstance(row, gp.LinExpr):",
        "        raise ValueError('a logical constraint needs linear sides')",
        "    # Gurobi reads 1e100 and more as infinite: the row would not be the one written.",
        "    for a in [row.getConstant()] + [row.getCoeff(k) for k in range(row.size())]:",
        "        if abs(a) >= 1e100:",
        "            _zm_refuse(f'The number {a!r} in a logical constraint is 1e100 or more in magnitude, which Gurobi reads as infinite')",
        "    return row",
        "def _zm_refuse(message):",
        "    # The model's mistake, at the line of the statement being built.",
        "    try:",
        "        from zemra.model_faults import SemanticError",
        "    except ImportError:",
        "        raise ValueError(message) from None",
        "    raise SemanticError(message, _ZM_AT[1])",
        "def _zm_grid(row):",
        "    # The step between the values a row over integer variables can take; None otherwise.",
        "    from fractions import Fraction",
        "    from math import gcd",
        "    num, den = 0, 1",
        "    for k in range(row.size()):",
        "        if row.getCoeff(k) != 0 and _zm_vtype(row.getVar(k)) not in (GRB.INTEGER, GRB.BINARY):",
        "            return None",
        "        a = row.getCoeff(k)",
        "        c = Fraction(a).limit_denominator(10**6)",
        "        if abs(float(c) - a) > 1e-9 * max(1.0, abs(a)):",
        "            return None  # a coefficient no small fraction holds: the row has no exact grid",
        "        if c == 0:",
        "            continue",
        "        num, den = gcd(num * c.denominator, c.numerator * den), den * c.denominator",
        "    g = Fraction(num, den) if num else Fraction(1)  # a constant row: any step will do",
        "    return g if g >= _ZM_EPS else None",
        "def _zm_offset(row, g):",
        "    # How far the row's constant lies above its grid: within the rounding of the constant",
        "    # it lies on it (-150000000.007 is stored 7e-10 off its grid of 0.001, and that offset",
        "    # made `> 0` read `>= 7e-10`, letting the threshold itself through)",
        "    from fractions import Fraction",
        "    c = row.getConstant()",
        "    r = Fraction(c) % g",
        "    tiny = Fraction(16 * 2.0 ** -52 * max(1.0, abs(c)))",
        "    return Fraction(0) if r <= tiny or g - r <= tiny else r",
        "def _zm_below(row):",
        "    # t with: row < 0 exactly when row <= t",
        "    from fractions import Fraction",
        "    g = _zm_grid(row)",
        "    if g is None:",
        "        return -_zm_margin(row)",
        "    r = _zm_offset(row, g)",
        "    return float(r - g)",
        "def _zm_above(row):",
        "    # t with: row > 0 exactly when row >= t",
        "    from fractions import Fraction",
        "    g = _zm_grid(row)",
        "    if g is None:",
        "        return _zm_margin(row)",
        "    r = _zm_offset(row, g)",
        "    return float(r if r else g)",
        "def _zm_var(x):",
        "    return isinstance(x, (gp.Var, gp.LinExpr))",
        "_zm_aux = [0]",
        "def _zm_bin():",
        "    # '$' never stands in a model's names, so the solution keeps every variable apart.",
        "    _zm_aux[0] += 1",
        "    n = f'aux${_zm_aux[0]}'",
        "    return model.addVar(vtype=GRB.BINARY, name=n), n",
        "# Every row is named after its constraint and its role in the encoding.",
        "def _zm_when(b, val, row, sense, name):",
        "    name = _zm_short(name)",
        "    if sense == '<=':",
        "        model.addConstr((b == val) >> (row <= 0), name=name)",
        "    elif sense == '>=':",
        "        model.addConstr((b == val) >> (row >= 0), name=name)",
        "    else:",
        "        model.addConstr((b == val) >> (row == 0), name=name)",
        "_ZM_ROLE = {'<=': 'le', '>=': 'ge', '<': 'lt', '>': 'gt', '==': 'eq'}",
        "# way: 0 ties the binary to the comparison both ways; 1 only makes it hold where the binary",
        "# is 1, -1 only makes it fail where the binary is 0 (where its statement needs no more: the",
        "# other way's margin would cut off points where the binary's value does not matter).",
        "def _zm_reify(lhs, rhs, sense, name, line=None, way=0):",
        "    if sense == '!=':",
        "        return 1 - _zm_reify(lhs, rhs, '==', name, line, -way)",
        "    _ZM_AT[:] = [name, line]",
        "    if sense not in _ZM_ROLE:",
        "        raise ValueError(f'unknown comparison {sense}')",
        "    row = _zm_row(lhs, rhs)",
        "    b, bn = _zm_bin()",
        "    role = f'{name}_reify_{_ZM_ROLE[sense]}'",
        "    holds, fails = way >= 0, way <= 0",
        "    if sense == '<=':",
        "        if holds: _zm_when(b, 1, row, '<=', f'{role}1_{bn}')",
        "        if fails: _zm_when(b, 0, row - _zm_above(row), '>=', f'{role}2_{bn}')",
        "    elif sense == '>=':",
        "        if holds: _zm_when(b, 1, row, '>=', f'{role}1_{bn}')",
        "        if fails: _zm_when(b, 0, row - _zm_below(row), '<=', f'{role}2_{bn}')",
        "    elif sense == '<':",
        "        if holds: _zm_when(b, 1, row - _zm_below(row), '<=', f'{role}1_{bn}')",
        "        if fails: _zm_when(b, 0, row, '>=', f'{role}2_{bn}')",
        "    elif sense == '>':",
        "        if holds: _zm_when(b, 1, row - _zm_above(row), '>=', f'{role}1_{bn}')",
        "        if fails: _zm_when(b, 0, row, '<=', f'{role}2_{bn}')",
        "    else:",
        "        if holds: _zm_when(b, 1, row, '==', f'{role}1_{bn}')",
        "        if fails:",
        "            up, _ = _zm_bin()",
        "            down, _ = _zm_bin()",
        "            model.addConstr(b + up + down == 1, name=_zm_short(f'{role}2_{bn}'))",
        "            _zm_when(up, 1, row - _zm_above(row), '>=', f'{role}3_{bn}')",
        "            _zm_when(down, 1, row - _zm_below(row), '<=', f'{role}4_{bn}')",
        "    return b",
        "def _zm_and(name, *xs, way=0):",
        "    if any(not _zm_var(x) and x < 1 for x in xs):",
        "        return 0",
        "    vs = [x for x in xs if _zm_var(x)]",
        "    if not vs:",
        "        return 1",
        "    z, zn = _zm_bin()",
        "    if way >= 0:",
        "        for k, x in enumerate(vs, 1):",
        "            model.addConstr(z <= x, name=_zm_short(f'{name}_and{k}_{zn}'))",
        "    if way <= 0:",
        "        model.addConstr(z >= gp.quicksum(vs) - (len(vs) - 1), name=_zm_short(f'{name}_and{len(vs) + 1}_{zn}'))",
        "    return z",
        "def _zm_or(name, *xs, way=0):",
        "    if any(not _zm_var(x) and x >= 1 for x in xs):",
        "        return 1",
        "    vs = [x for x in xs if _zm_var(x)]",
        "    if not vs:",
        "        return 0",
        "    z, zn = _zm_bin()",
        "    if way <= 0:",
        "        for k, x in enumerate(vs, 1):",
        "            model.addConstr(z >= x, name=_zm_short(f'{name}_or{k}_{zn}'))",
        "    if way >= 0:",
        "        model.addConstr(z <= gp.quicksum(vs), name=_zm_short(f'{name}_or{len(vs) + 1}_{zn}'))",
        "    return z",
        "def _zm_hold(x, name):",
        "    if _zm_var(x):",
        "        return model.addConstr(x >= 1, name=_zm_short(name))",
        "    if x < 1:",
        "        return model.addConstr(gp.LinExpr() >= 1, name=_zm_short(name))",
        "def _zm_imply(a, c, name):",
        "    if not _zm_var(a):",
        "        return _zm_hold(c, name) if a >= 1 else None",
        "    return model.addConstr(a <= c, name=_zm_short(name))",
        "def _zm_bind(v, t, name1, name2):",
        "    model.addConstr(v <= t, name=_zm_short(name1))",
        "    model.addConstr(v >= t, name=_zm_short(name2))",
        "def _zm_differ(lhs, rhs, name, line=None):",
        "    _ZM_AT[:] = [name, line]",
        "    row = _zm_row(lhs, rhs)",
        "    up, _ = _zm_bin()",
        "    _zm_when(up, 1, row - _zm_above(row), '>=', f'{name}_neq1')",
        "    _zm_when(up, 0, row - _zm_below(row), '<=', f'{name}_neq2')",
        "def _zm_strict(lhs, rhs, sense, name):",
        "    row = _zm_row(lhs, rhs)",
        "    if _zm_grid(row) is None:",
        "        raise ValueError(f'strict comparison {name}: the row has continuous variables or a coefficient no small fraction holds, so {sense} cannot be stated exactly')",
        "    if sense == '<':",
        "        return model.addConstr(row <= _zm_below(row), name=_zm_short(name))",
        "    return model.addConstr(row >= _zm_above(row), name=_zm_short(name))",
        ""};
    // One vector, built on the first call and shared by later ones. To see how way works, take
    // _zm_and over three variables: way 1 writes just the rows z <= x, way -1 just z >= sum - 2,
    // and 0 writes both. For != the helper returns 1 minus the binary of ==, and so passes on the
    // way with its sign turned.
    return lines;
}

}  // namespace zemra::apigen::logic
