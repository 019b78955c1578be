#include "zemra/apigen/logic/encoder.hpp"

#include "zemra/core/errors.hpp"

namespace zemra::apigen::logic {

namespace {

std::string type_of(const Value& n) {
    if (!n.is_dict()) return "";
    Value t = n.get("type");
    return t.is_str() ? t.as_str() : "";
}

Value unwrap(Value n) {
    while (type_of(n) == "parenthesized_expression") n = n.get("expression");
    return n;
}

bool comparison_op(const Value& op) {
    if (!op.is_str()) return false;
    const std::string& o = op.as_str();
    return o == ">=" || o == "<=" || o == "==" || o == ">" || o == "<" || o == "!=";
}

bool is_comparison(const Value& n) {
    std::string t = type_of(n);
    return (t == "binop" || t == "constraint") && comparison_op(n.get("op"));
}

std::string py_str(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

}  // namespace

bool Encoder::is_truth(const Value& node, const Scope& scope) const {
    Value n = unwrap(node);
    std::string t = type_of(n);
    if (t == "and" || t == "or" || t == "not" || t == "implies" || t == "boolean_literal") return true;
    if (is_comparison(n)) return true;
    if (t == "name" || t == "indexed_name") return host_.is_boolean_variable(n, scope);
    return false;
}

void Encoder::flatten(const Value& node, const std::string& op, const Scope& scope, std::vector<std::string>& out) {
    Value n = unwrap(node);
    if (type_of(n) == op) {
        flatten(n.at("left"), op, scope, out);
        flatten(n.at("right"), op, scope, out);
    } else {
        out.push_back(truth(n, scope));
    }
}

std::string Encoder::truth(const Value& node, const Scope& scope) {
    Value n = unwrap(node);
    std::string t = type_of(n);
    if (t == "boolean_literal") return n.get("value").truthy() ? "1" : "0";
    if (!host_.on_variables(n, scope)) return "(1 if (" + host_.condition(n, scope) + ") else 0)";
    if (t == "name" || t == "indexed_name") {
        if (host_.is_boolean_variable(n, scope)) return host_.term(n, scope);
        if (host_.is_variable(n, scope))
            throw ValueError("A decision variable that is not boolean is used as a condition; compare it with a value");
    }
    if (t == "not") return "(1 - " + truth(n.at("value"), scope) + ")";
    if (t == "and" || t == "or") {
        std::vector<std::string> parts;
        flatten(n, t, scope, parts);
        std::string out = t == "and" ? "_zm_and(" : "_zm_or(";
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
        return out + ")";
    }
    if (t == "implies") return "_zm_or((1 - " + truth(n.at("left"), scope) + "), " + truth(n.at("right"), scope) + ")";
    if (is_comparison(n)) return comparison(n, scope);
    throw ValueError("Unsupported boolean expression type for auxiliary binary: " + t);
}

std::string Encoder::comparison(const Value& n, const Scope& scope) {
    const std::string op = n.at("op").as_str();
    const Value& l = n.at("left");
    const Value& r = n.at("right");
    // A boolean variable against 1 or 0 is itself or its negation.
    for (int flip = 0; flip < 2; ++flip) {
        const Value& v = flip ? r : l;
        Value k = unwrap(flip ? l : r);
        if ((op == "==" || op == "!=") && host_.is_boolean_variable(unwrap(v), scope) &&
            (type_of(k) == "number" || type_of(k) == "boolean_literal")) {
            Value kv = k.get("value");
            if (kv.is_number() && (kv.as_double() == 0 || kv.as_double() == 1)) {
                bool one = (kv.as_double() == 1) == (op == "==");
                std::string b = host_.term(unwrap(v), scope);
                return one ? b : "(1 - " + b + ")";
            }
        }
    }
    auto side = [&](const Value& s) { return is_truth(s, scope) ? truth(s, scope) : host_.term(s, scope); };
    std::string lt = side(l);
    std::string rt = side(r);
    return "_zm_reify(" + lt + ", " + rt + ", " + py_str(op) + ")";
}

std::string Encoder::hold(const std::string& t, const std::string& name) const {
    return "_zm_hold(" + t + ", " + name + ")";
}

std::string Encoder::imply(const std::string& a, const std::string& c, const std::string& name) const {
    return "_zm_imply(" + a + ", " + c + ", " + name + ")";
}

std::string Encoder::differ(const std::string& l, const std::string& r, const std::string& name) const {
    return "_zm_differ(" + l + ", " + r + ", " + name + ")";
}

namespace {
bool scan(const Value& node, bool top) {
    if (node.is_dict()) {
        std::string t = type_of(node);
        if (t == "implication_constraint" || t == "and" || t == "or" || t == "not" || t == "implies") return true;
        if (is_comparison(node)) {
            Value op = node.get("op");
            if (!top || op == Value("<") || op == Value(">") || op == Value("!=")) return true;
            if (type_of(unwrap(node.get("left"))) == "boolean_literal" ||
                type_of(unwrap(node.get("right"))) == "boolean_literal")
                return true;
        }
        bool hit = false;
        bool child_top = t == "forall_constraint";
        node.as_dict().for_each([&](const Value& k, const Value& v) {
            if (hit || k == Value("index_constraint")) return;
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

const std::vector<std::string>& Encoder::runtime() {
    static const std::vector<std::string> lines = {
        "# Exact logical forms: a binary is tied to its meaning both ways by indicator constraints.",
        "_ZM_EPS = 1e-5",
        "def _zm_vtype(v):",
        "    try:",
        "        return v.VType",
        "    except (gp.GurobiError, AttributeError):",
        "        return GRB.BINARY  # an auxiliary binary the model has not seen an update of",
        "def _zm_row(lhs, rhs):",
        "    row = gp.LinExpr() + lhs - rhs",
        "    if not isinstance(row, gp.LinExpr):",
        "        raise ValueError('a logical constraint needs linear sides')",
        "    return row",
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
        "def _zm_below(row):",
        "    # t with: row < 0 exactly when row <= t",
        "    from fractions import Fraction",
        "    g = _zm_grid(row)",
        "    if g is None:",
        "        return -_ZM_EPS",
        "    r = Fraction(row.getConstant()).limit_denominator(10**6) % g",
        "    return float(r - g)",
        "def _zm_above(row):",
        "    # t with: row > 0 exactly when row >= t",
        "    from fractions import Fraction",
        "    g = _zm_grid(row)",
        "    if g is None:",
        "        return _ZM_EPS",
        "    r = Fraction(row.getConstant()).limit_denominator(10**6) % g",
        "    return float(r if r else g)",
        "def _zm_var(x):",
        "    return isinstance(x, (gp.Var, gp.LinExpr))",
        "_zm_aux = [0]",
        "def _zm_bin():",
        "    # '$' never stands in a model's names, so the solution keeps every variable apart.",
        "    _zm_aux[0] += 1",
        "    return model.addVar(vtype=GRB.BINARY, name=f'aux${_zm_aux[0]}')",
        "def _zm_when(b, val, row, sense):",
        "    if sense == '<=':",
        "        model.addConstr((b == val) >> (row <= 0))",
        "    elif sense == '>=':",
        "        model.addConstr((b == val) >> (row >= 0))",
        "    else:",
        "        model.addConstr((b == val) >> (row == 0))",
        "def _zm_reify(lhs, rhs, sense):",
        "    if sense == '!=':",
        "        return 1 - _zm_reify(lhs, rhs, '==')",
        "    row = _zm_row(lhs, rhs)",
        "    lt, gt = _zm_below(row), _zm_above(row)",
        "    b = _zm_bin()",
        "    if sense == '<=':",
        "        _zm_when(b, 1, row, '<=')",
        "        _zm_when(b, 0, row - gt, '>=')",
        "    elif sense == '>=':",
        "        _zm_when(b, 1, row, '>=')",
        "        _zm_when(b, 0, row - lt, '<=')",
        "    elif sense == '<':",
        "        _zm_when(b, 1, row - lt, '<=')",
        "        _zm_when(b, 0, row, '>=')",
        "    elif sense == '>':",
        "        _zm_when(b, 1, row - gt, '>=')",
        "        _zm_when(b, 0, row, '<=')",
        "    elif sense == '==':",
        "        _zm_when(b, 1, row, '==')",
        "        up, down = _zm_bin(), _zm_bin()",
        "        model.addConstr(b + up + down == 1)",
        "        _zm_when(up, 1, row - gt, '>=')",
        "        _zm_when(down, 1, row - lt, '<=')",
        "    else:",
        "        raise ValueError(f'unknown comparison {sense}')",
        "    return b",
        "def _zm_and(*xs):",
        "    if any(not _zm_var(x) and x < 1 for x in xs):",
        "        return 0",
        "    vs = [x for x in xs if _zm_var(x)]",
        "    if not vs:",
        "        return 1",
        "    z = _zm_bin()",
        "    for x in vs:",
        "        model.addConstr(z <= x)",
        "    model.addConstr(z >= gp.quicksum(vs) - (len(vs) - 1))",
        "    return z",
        "def _zm_or(*xs):",
        "    if any(not _zm_var(x) and x >= 1 for x in xs):",
        "        return 1",
        "    vs = [x for x in xs if _zm_var(x)]",
        "    if not vs:",
        "        return 0",
        "    z = _zm_bin()",
        "    for x in vs:",
        "        model.addConstr(z >= x)",
        "    model.addConstr(z <= gp.quicksum(vs))",
        "    return z",
        "def _zm_hold(x, name):",
        "    if _zm_var(x):",
        "        return model.addConstr(x >= 1, name=name)",
        "    if x < 1:",
        "        return model.addConstr(gp.LinExpr() >= 1, name=name)",
        "def _zm_imply(a, c, name):",
        "    if not _zm_var(a):",
        "        return _zm_hold(c, name) if a >= 1 else None",
        "    return model.addConstr(a <= c, name=name)",
        "def _zm_differ(lhs, rhs, name):",
        "    row = _zm_row(lhs, rhs)",
        "    up = _zm_bin()",
        "    _zm_when(up, 1, row - _zm_above(row), '>=')",
        "    _zm_when(up, 0, row - _zm_below(row), '<=')",
        "def _zm_strict(lhs, rhs, sense, name):",
        "    row = _zm_row(lhs, rhs)",
        "    if _zm_grid(row) is None:",
        "        raise ValueError(f'strict comparison {name}: the row has continuous variables or a coefficient no small fraction holds, so {sense} cannot be stated exactly')",
        "    if sense == '<':",
        "        return model.addConstr(row <= _zm_below(row), name=name)",
        "    return model.addConstr(row >= _zm_above(row), name=name)",
        ""};
    return lines;
}

}  // namespace zemra::apigen::logic
