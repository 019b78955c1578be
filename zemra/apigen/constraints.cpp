// Comparison constraints: one addConstr per comparison, strict comparisons made exact.
#include "zemra/apigen/generator.hpp"
#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {

Value unwrap(Value n) {
    while (n.is_dict() && n.get("type") == Value("parenthesized_expression")) n = n.get("expression");
    return n;
}

// Callers pass nodes that went through `unwrap` first, since a parenthesised comparison fails the
// type test here.
bool is_comparison(const Value& n) {
    if (!n.is_dict()) return false;
    std::string t = node_type(n);
    Value op = n.get("op");
    if ((t != "binop" && t != "constraint") || !op.is_str()) return false;
    const std::string& o = op.as_str();
    return o == ">=" || o == "<=" || o == "==" || o == ">" || o == "<";
}

bool is_true_literal(const Value& n) {
    return n.is_dict() && node_type(n) == "boolean_literal" && n.get("value").is_bool() && n.get("value").as_bool();
}

bool integral_type(const Value& t) {
    if (!t.is_str()) return false;
    const std::string& s = t.as_str();
    return s == "int" || s == "int+" || s == "boolean";
}

}  // namespace

// Whether an expression takes only whole values, whatever the data (checked from types).
bool GurobiCodeGenerator::is_integral(const Value& node, const Scope& scope) const {
    // False means not proven whole rather than known to be fractional. Node kinds not handled
    // below end in the final return, and a strict comparison over them is then refused instead of
    // being shifted by a wrong step.
    if (!node.is_dict()) return false;
    std::string t = node_type(node);
    if (t == "number") {
        Value v = node.get("value");
        // A literal 3.0 counts as whole and 2.5 does not. The finiteness test is needed because
        // infinity equals its own floor.
        return v.is_intlike() || (v.is_float() && std::isfinite(v.as_double()) && v.as_double() == std::floor(v.as_double()));
    }
    if (t == "boolean_literal") return true;
    if (t == "parenthesized_expression") return is_integral(node.get("expression"), scope);
    if (t == "uminus") return is_integral(node.get("value"), scope);
    if (t == "binop") {
        Value op = node.get("op");
        // Whole operands stay whole under these three operators; 3 / 2 shows why division has to
        // fail here.
        if (!(op == Value("+") || op == Value("-") || op == Value("*"))) return false;
        return is_integral(node.get("left"), scope) && is_integral(node.get("right"), scope);
    }
    if (t == "sum") {
        Scope inner = scope;
        for (const auto& it : node.get("iterators", Value::list()).items())
            if (it.is_dict() && it.get("iterator").is_str()) {
                std::string rt = node_type(it.get("range"));
                // Variables over ranges are whole; over sets they are whatever the set holds.
                const std::string& v = it.get("iterator").as_str();
                inner[v] = v;
                // Erasing matters when a name is reused: if an outer loop runs `i` over a range
                // and this sum runs `i` over a set, the outer mark would otherwise make the inner
                // `i` look whole.
                if (rt == "range_specifier") inner[loop_int_key(v)] = "int";
                else inner.erase(loop_int_key(v));
            }
        return is_integral(node.get("expression"), inner);
    }
    if (t == "name" || t == "indexed_name") {
        Value nm = node.get(t == "name" ? "value" : "name");
        if (!nm.is_str()) return false;
        // A loop variable hides a declaration of the same name, so the scope decides first and the
        // declaration is not looked at.
        if (t == "name" && scope.count(nm.as_str())) return scope.count(loop_int_key(nm.as_str())) != 0;
        const Value* d = find_declaration(nm.as_str());
        if (!d) return false;
        return integral_type(d->get("var_type")) || integral_type(d->get("value_type"));
    }
    return false;
}

void GurobiCodeGenerator::constraint_constraint(const Value& node, const std::string& prefix, const Scope& scope) {
    Value opv = node.at("op");
    Value left = node.at("left");
    Value right = node.at("right");
    Value L = unwrap(left), R = unwrap(right);
    // A comparison compared with true is that comparison.
    if (opv == Value("==") && is_true_literal(R) && is_comparison(L)) {
        // For (x <= 5) == true this leaves the operator <= with x on the left and 5 on the right;
        // the later steps work on these replaced parts.
        opv = L.at("op");
        left = L.at("left");
        right = L.at("right");
    } else if (opv == Value("==") && is_true_literal(L) && is_comparison(R)) {
        opv = R.at("op");
        left = R.at("left");
        right = R.at("right");
    }
    std::string op = opv.is_str() ? opv.as_str() : opv.str();
    if (op != "==" && op != "<=" && op != ">=" && op != "<" && op != ">" && op != "!=")
        throw ValueError("Unsupported constraint operator: " + opv.repr());
    std::string name = format_name_expr(prefix);
    bool vars = depends_on_decision_var(left, scope) || depends_on_decision_var(right, scope);
    if (!vars) {
        // A comparison of data alone holds or makes the model infeasible.
        std::string cond = emit_index_condition(Value::dict({{"type", "binop"}, {"op", op}, {"left", left}, {"right", right}}), scope);
        add("if not " + cond + ":");
        code.indent_level++;
        // An empty LinExpr is zero, so this reads 0 >= 1, which no solution meets. It is added
        // when the generated program finds the comparison false: data giving 3 <= 2 makes the
        // model infeasible, while 2 <= 3 adds nothing.
        add("model.addConstr(gp.LinExpr() >= 1, name=" + name + ")");
        code.indent_level--;
        return;
    }
    if (op == "!=")
        throw ValueError("Not-equal constraints over decision variables are not supported by the Gurobi code generator "
                         "(logical constraints are not available yet)");
    // After the unwrapping above, a comparison still standing on one side is being used as a
    // value, as in (x <= 5) == y. If both sides are comparisons, the left one is passed on.
    if (is_comparison(unwrap(left)) || is_comparison(unwrap(right)))
        refuse_on_variables(is_comparison(unwrap(left)) ? left : right, scope, "A comparison used as a value");
    std::string l = traverse(left, scope).str();
    std::string r = traverse(right, scope).str();
    if (op == "<" || op == ">") {
        // gurobipy has no strict comparison: over whole values a < b is a <= b - 1.
        if (!(is_integral(left, scope) && is_integral(right, scope)))
            throw ValueError("Strict comparison '" + op +
                             "' over an expression that is not integral cannot be stated exactly; use '" + op + "='");
        // The parentheses keep the right side one operand of the shift, whatever text `traverse`
        // gave. For x < 5 the line reads x <= (5) - 1, so x is at most 4; x > 5 gives x >= (5) +
        // 1.
        add("model.addConstr(" + l + (op == "<" ? " <= (" : " >= (") + r + (op == "<" ? ") - 1" : ") + 1") +
            ", name=" + name + ")");
        return;
    }
    add("model.addConstr(" + l + " " + op + " " + r + ", name=" + name + ")");
}

void GurobiCodeGenerator::constraint_implication(const Value& node, const std::string& prefix, const Scope& scope) {
    // The label goes into the message so that the user can find the constraint; a node without a
    // string label just leaves it out.
    std::string label;
    if (node.is_dict() && node.get("label").is_str()) label = " (label " + node.get("label").repr() + ")";
    throw ValueError("Logical constraint (implication) is not supported by the Gurobi code generator yet" + label);
}

}  // namespace zemra::apigen
