// ExpressionEvaluator: operators, comparisons, connectives, sums, minl/maxl.
#include <cctype>
#include <cmath>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/evaluator_util.hpp"
#include "zemra/matrixgen/nodes.hpp"

namespace zemra::matrixgen {

using namespace evalutil;

namespace {

bool is_text(const Value& v) { return v.is_str() || v.is_tuple(); }

std::string paren_join(const Value& l, const char* mid, const Value& r) {
    return "(" + l.str() + ") " + mid + " (" + r.str() + ")";
}

LinearForm ground(Value v) { return LinearForm{Coefs{}, std::move(v)}; }
LinearForm truth(bool b) { return ground(Value(b ? 1.0 : 0.0)); }

}  // namespace

LinearForm ExpressionEvaluator::symbolic(std::string text) {
    ++symbolic_made_;
    return ground(Value(std::move(text)));
}

// ---------------------------------------------------------------- binop dispatch

LinearForm ExpressionEvaluator::_eval_binop(const Value& expr, const Env& env) {
    const Value& left = expr.at("left");
    const Value& right = expr.at("right");
    const Value& op_v = expr.at("op");
    const std::string op = op_v.is_str() ? op_v.as_str() : std::string();
    if (!op_v.is_str()) throw parent._unsupported_operator_error(Value("binop"), op_v);

    // "!=" between two boolean expressions goes through the comparison below like any other
    // "!=": ground operands fold to their truth, and operands over decision variables follow
    // the symbolic-boolean rule. A fresh auxiliary column here would be tied by no row.
    if (op == "==") {
        const uint64_t before = symbolic_made_;
        LinearForm l = eval(left, &env);
        LinearForm r = eval(right, &env);
        // An iterator named directly keeps its own value (an int stays an int, a tuple a tuple).
        auto operand_value = [&](const Value& node, const LinearForm& f) -> Value {
            if (node.is_dict() && node.get("type") == Value("name")) {
                Value n = node.get("value");
                if (n.is_str())
                    if (const Value* b = env.find(n.as_str())) return *b;
            }
            return f.constant;
        };
        Value lv = operand_value(left, l);
        Value rv = operand_value(right, r);
        // Symbolic text of an operand is no string value to compare with.
        bool non_ground = !l.coefs.empty() || !r.coefs.empty() || symbolic_made_ != before;
        // Ground strings compare by content at any time (a filter such as a.orig == "Leeds" in
        // the objective must fold). Over decision variables the equality has no value yet: it is
        // handed on as text like the other comparisons, never decided by the constants alone.
        if (non_ground) {
            if (auto t = parent._logic_compare(l, r, "==")) return std::move(*t);
            if (!symbolic_allowed()) throw SemanticError("Non-ground boolean == outside constraint build context");
            return symbolic(paren_join(l.constant, "==", r.constant));
        }
        bool eq;
        // Tuples compare element by element, as values: <2, "y"> equals the tuple (2, "y").
        if (((lv.is_number() || lv.is_str()) && (rv.is_number() || rv.is_str())) || (lv.is_tuple() && rv.is_tuple()))
            eq = lv == rv;
        else
            eq = lv.str() == rv.str();
        return ground(Value(eq));
    }
    if (op == "+") return _handle_binop_add(left, right, env);
    if (op == "-") return _handle_binop_sub(left, right, env);
    if (op == "*") return _handle_binop_mul(left, right, env);
    if (op == "/") return _handle_binop_div(left, right, env);
    if (op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=")
        return _handle_binop_cmp(left, right, op, env);
    throw parent._unsupported_operator_error(Value("binop"), op_v);
}

// ---------------------------------------------------------------- comparisons

LinearForm ExpressionEvaluator::_handle_binop_cmp(const Value& left, const Value& right, const std::string& op,
                                                  const Env& env) {
    const uint64_t before = symbolic_made_;
    LinearForm l = eval(left, &env);
    LinearForm r = eval(right, &env);
    const Value& lc = l.constant;
    const Value& rc = r.constant;
    // Two string values fold; two symbolic texts (comparisons over decision variables) do not.
    if (lc.is_str() && rc.is_str() && symbolic_made_ == before && l.coefs.empty() && r.coefs.empty()) {
        // Two ground strings: "!=" by content; an ordering (forall(i, j in Cities: i < j)) by
        // code points, as Python orders them.
        if (op == "!=") return truth(lc.as_str() != rc.as_str());
        if (op == "<" || op == ">" || op == "<=" || op == ">=") {
            int c = py_cmp(lc, rc);
            if (op == "<") return truth(c < 0);
            if (op == ">") return truth(c > 0);
            if (op == "<=") return truth(c <= 0);
            return truth(c >= 0);
        }
    }
    // Two ground tuples (tuple iterators, tuple literals) compare as values, element by element.
    if (lc.is_tuple() && rc.is_tuple() && symbolic_made_ == before && l.coefs.empty() && r.coefs.empty()) {
        if (op == "!=") return truth(lc != rc);
        try {
            int c = py_cmp(lc, rc);
            if (op == "<") return truth(c < 0);
            if (op == ">") return truth(c > 0);
            if (op == "<=") return truth(c <= 0);
            return truth(c >= 0);
        } catch (const TypeError& e) {
            throw SemanticError(std::string("Tuples ") + lc.repr() + " and " + rc.repr() + " cannot be ordered: " + e.what());
        }
    }
    // Text against a number, both fixed: unequal, as in Python, and without an order (a filter
    // s <= 4 over text is the model's mistake, not a condition over decision variables).
    if (symbolic_made_ == before && l.coefs.empty() && r.coefs.empty() &&
        ((lc.is_str() && rc.is_number()) || (lc.is_number() && rc.is_str()))) {
        if (op == "!=") return truth(true);
        throw SemanticError("Operand " + (lc.is_str() ? lc : rc).str() + " is not a number and cannot be ordered against one (" +
                            op + ")");
    }
    if (!l.coefs.empty() || !r.coefs.empty() || is_text(lc) || is_text(rc)) {
        if (auto t = parent._logic_compare(l, r, op)) return std::move(*t);
        if (!symbolic_allowed()) throw SemanticError("Non-ground boolean comparison outside constraint build context");
        return symbolic(paren_join(lc, op.c_str(), rc));
    }
    if (op == "!=") {
        if (lc.is_number() && rc.is_number()) return truth(lc.as_double() != rc.as_double());
        return truth(lc.truthy() != rc.truthy());
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=") {
        if (!lc.is_number() || !rc.is_number()) {
            if (!symbolic_allowed()) throw SemanticError("Non-numeric comparison outside constraint build context");
            return symbolic(paren_join(lc, op.c_str(), rc));
        }
        double a = lc.as_double(), b = rc.as_double();
        if (op == "<") return truth(a < b);
        if (op == ">") return truth(a > b);
        if (op == "<=") return truth(a <= b);
        return truth(a >= b);
    }
    throw parent._unsupported_operator_error(Value("binop"), Value(op));
}

// ---------------------------------------------------------------- connectives

LinearForm ExpressionEvaluator::_eval_not(const Value& expr, const Env& env) {
    LinearForm f = eval(expr.at("value"), &env);
    if (!f.coefs.empty() || f.constant.is_str()) {
        if (auto t = parent._logic_connective('!', f, nullptr)) return std::move(*t);
        if (!symbolic_allowed()) throw SemanticError("Non-ground boolean NOT outside constraint build context");
        return symbolic("!(" + f.constant.str() + ")");
    }
    return truth(!f.constant.truthy());
}

LinearForm ExpressionEvaluator::_eval_and(const Value& expr, const Env& env) {
    LinearForm l = eval(expr.at("left"), &env);
    LinearForm r = eval(expr.at("right"), &env);
    if (!l.coefs.empty() || !r.coefs.empty() || l.constant.is_str() || r.constant.is_str()) {
        if (auto t = parent._logic_connective('&', l, &r)) return std::move(*t);
        if (!symbolic_allowed()) throw SemanticError("Non-ground boolean AND outside constraint build context");
        return symbolic(paren_join(l.constant, "&&", r.constant));
    }
    return truth(l.constant.truthy() && r.constant.truthy());
}

LinearForm ExpressionEvaluator::_eval_or(const Value& expr, const Env& env) {
    LinearForm l = eval(expr.at("left"), &env);
    LinearForm r = eval(expr.at("right"), &env);
    if (!l.coefs.empty() || !r.coefs.empty() || l.constant.is_str() || r.constant.is_str()) {
        if (auto t = parent._logic_connective('|', l, &r)) return std::move(*t);
        if (!symbolic_allowed()) throw SemanticError("Non-ground boolean OR outside constraint build context");
        return symbolic(paren_join(l.constant, "||", r.constant));
    }
    return truth(l.constant.truthy() || r.constant.truthy());
}

// ---------------------------------------------------------------- arithmetic

LinearForm ExpressionEvaluator::add_sub(const Value& left, const Value& right, const Env& env, bool add) {
    // A chain a + b - c + ... nests to the left one level per term: its left spine is walked as
    // a list, so the chain's length costs no recursion. Operands are evaluated as the nesting
    // reads, leftmost first, and combined one by one as the nested calls would.
    std::vector<std::pair<const Value*, bool>> rest{{&right, add}};
    const Value* head = &left;
    while (node_type(*head) == "binop") {
        const Value* op = head->find("op");
        if (!op || (*op != Value("+") && *op != Value("-"))) break;
        rest.emplace_back(&head->at("right"), *op == Value("+"));
        head = &head->at("left");
    }
    LinearForm out = eval(*head, &env);
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        LinearForm r = eval(*it->first, &env);
        const bool plus = it->second;
        const double sign = plus ? 1.0 : -1.0;
        out.coefs.add_form(r.coefs, sign);
        if (is_text(out.constant) || is_text(r.constant))
            out.constant = Value(paren_join(out.constant, plus ? "+" : "-", r.constant));
        else {
            double a = py_float(out.constant).as_double();
            double b = py_float(r.constant).as_double();
            out.constant = Value(plus ? a + b : a - b);
        }
    }
    return out;
}

LinearForm ExpressionEvaluator::_handle_binop_add(const Value& left, const Value& right, const Env& env) {
    return add_sub(left, right, env, true);
}

LinearForm ExpressionEvaluator::_handle_binop_sub(const Value& left, const Value& right, const Env& env) {
    return add_sub(left, right, env, false);
}

LinearForm ExpressionEvaluator::_eval_uminus(const Value& expr, const Env& env) {
    LinearForm f = eval(expr.at("value"), &env);
    f.coefs.scale(-1.0);
    if (is_text(f.constant))
        f.constant = Value("-(" + f.constant.str() + ")");
    else
        f.constant = Value(-py_float(f.constant).as_double());
    return f;
}

namespace {

// The operand as the model wrote it, for naming it in an error; its columns if it has no text.
std::string operand_text(SciPyCSCCodeGenerator& gen, const Value& node, const LinearForm& f) {
    try {
        std::string text = gen._emit_symbolic_expr(node);
        for (unsigned char ch : text)
            if (std::isalnum(ch)) return text;
    } catch (const PyException&) {
    }
    std::string out;
    size_t n = 0;
    for (const auto& [name, coef] : f.coefs) {
        if (n++ == 3) return "(" + out + " + ...)";
        out += (out.empty() ? "" : " + ") + name;
    }
    return "(" + out + ")";
}

}  // namespace

LinearForm ExpressionEvaluator::_handle_binop_mul(const Value& left, const Value& right, const Env& env) {
    LinearForm l = eval(left, &env);
    LinearForm r = eval(right, &env);
    if (is_text(l.constant) || is_text(r.constant)) {
        // Folding to text would silently drop the columns of the other side.
        if (!l.coefs.empty() || !r.coefs.empty())
            throw parent._unsupported_type_error(Value("product"), Value("non-numeric operand with decision variables"));
        return ground(Value(paren_join(l.constant, "*", r.constant)));
    }
    if (!l.coefs.empty() && !r.coefs.empty()) {
        SemanticError e = parent._unsupported_type_error(Value("nonlinear term"), Value("variable * variable"));
        throw SemanticError(std::string(e.what()) + " (" + operand_text(parent, left, l) + " * " +
                            operand_text(parent, right, r) + ")");
    }
    if (!r.coefs.empty()) std::swap(l, r);  // the side with columns is the one scaled
    double factor = py_float(r.constant).as_double();
    double c = py_float(l.constant).as_double();
    l.coefs.scale(factor);
    l.constant = Value(c * factor);
    return l;
}

LinearForm ExpressionEvaluator::_handle_binop_div(const Value& left, const Value& right, const Env& env) {
    LinearForm l = eval(left, &env);
    LinearForm r = eval(right, &env);
    if (is_text(l.constant) || is_text(r.constant)) {
        if (!l.coefs.empty() || !r.coefs.empty())
            throw parent._unsupported_type_error(Value("division"), Value("non-numeric operand with decision variables"));
        return ground(Value(paren_join(l.constant, "/", r.constant)));
    }
    if (!r.coefs.empty()) {
        SemanticError e = parent._unsupported_type_error(Value("nonlinear term"), Value("division by variable"));
        throw SemanticError(std::string(e.what()) + " (" + operand_text(parent, left, l) + " / " +
                            operand_text(parent, right, r) + ")");
    }
    double divisor;
    try {
        divisor = py_float(r.constant).as_double();
    } catch (const PyException&) {
        throw parent._unsupported_type_error(Value("division"), Value("non-numeric divisor"));
    }
    if (std::fabs(divisor) < 1e-12) throw SemanticError("Division by zero");
    const double inv = 1.0 / divisor;
    l.coefs.scale(inv);
    l.constant = Value(py_float(l.constant).as_double() * inv);
    return l;
}

// ---------------------------------------------------------------- sums

bool ExpressionEvaluator::_sum_index_constraint_satisfied(const Value& expr, const Env& env2) {
    Value ic = expr.get("index_constraint");
    if (ic.is_none()) return true;
    // A filter that fails to evaluate is a model error, not a pass: letting every combination
    // through would silently change the model.
    uint64_t before = symbolic_made_;
    LinearForm f = eval(ic, &env2);
    if (!f.coefs.empty() || symbolic_made_ != before)
        throw parent._unsupported_type_error(Value("sum filter"), Value("non-ground condition"));
    if (debug_)
        module_logger().log(10, "[SCIPY_SUM] index_constraint=" + ic.str() + ", env2=" + env2.to_dict().str() +
                                    ", cond_val=" + f.constant.str());
    return f.constant.truthy();
}

LinearForm ExpressionEvaluator::_eval_sum(const Value& expr, const Env& env) {
    const Value& iterators = expr.at("iterators");
    LinearForm total;
    Value& const_total = total.constant;  // 0.0
    const Value* summand = nullptr;
    // Domains are evaluated under the iterators in scope: an inner sum over 1..i takes the
    // outer i's value, as forall blocks do.
    parent._for_each_iterator_env(iterators, env, [&](const Env& env2) {
        if (!_sum_index_constraint_satisfied(expr, env2)) return;
        if (!summand) summand = &expr.at("expression");
        LinearForm f;
        try {
            f = eval(*summand, &env2);
        } catch (const MissingEntryError& e) {
            // Sparse data: a parameter entry absent for this combination adds nothing.
            if (debug_) module_logger().log(10, std::string("[SCIPY_SUM] skipped summand: ") + e.what());
        } catch (const VariableDomainError&) {
            if (!parent._term_passed_over(*summand, env2)) throw;
        }
        total.coefs.add_form(f.coefs, 1.0);
        const Value& c = f.constant;
        if (const_total.is_str() || is_text(c))
            const_total = Value(paren_join(const_total, "+", c));
        else if (c.is_number())
            const_total = Value(py_float(const_total).as_double() + c.as_double());
    });
    return total;
}

// ---------------------------------------------------------------- minl / maxl

LinearForm ExpressionEvaluator::min_max(const Value& expr, const Env& env, bool is_min) {
    const std::string fn = is_min ? "minl()" : "maxl()";
    Value args = expr.get("args", Value::list());
    std::vector<double> vals;
    if (!args.is_none())
        for (const auto& a : args.items()) {
            LinearForm f = eval(a, &env);
            if (!f.coefs.empty()) throw SemanticError("Non-ground argument in " + fn);
            const Value& v = f.constant;
            if (v.is_number())
                vals.push_back(v.as_double());
            else if (v.is_str()) {
                try {
                    vals.push_back(py_float(v).as_double());
                } catch (const PyException&) {
                    throw SemanticError("Non-numeric argument '" + v.as_str() + "' in " + fn);
                }
            } else
                throw SemanticError("Unsupported argument type in " + fn + ": " + type_repr(v));
        }
    if (vals.empty()) throw SemanticError(fn + " requires at least one argument");
    double best = vals[0];
    for (size_t i = 1; i < vals.size(); ++i)
        if (is_min ? vals[i] < best : vals[i] > best) best = vals[i];
    return ground(Value(best));
}

LinearForm ExpressionEvaluator::_eval_minl(const Value& expr, const Env& env) { return min_max(expr, env, true); }
LinearForm ExpressionEvaluator::_eval_maxl(const Value& expr, const Env& env) { return min_max(expr, env, false); }

}  // namespace zemra::matrixgen
