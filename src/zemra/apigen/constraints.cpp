// Comparison constraints: one addConstr per comparison, strict comparisons made exact.
#include <cmath>

#include "zemra/apigen/generator.hpp"
#include "zemra/apigen/literal.hpp"
#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {

Value unwrap(Value n) {
    while (n.is_dict() && n.get("type") == Value("parenthesized_expression")) n = n.get("expression");
    return n;
}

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

bool whole(const Value& v) {
    if (v.is_intlike()) return true;
    if (v.is_float()) return std::isfinite(v.as_double()) && v.as_double() == std::floor(v.as_double());
    if (v.is_sequence()) {
        for (const auto& x : v.items())
            if (!whole(x)) return false;
        return true;
    }
    if (v.is_dict()) {
        bool ok = true;
        v.as_dict().for_each([&](const Value&, const Value& x) { ok = ok && whole(x); });
        return ok;
    }
    return false;
}

// A sum whose body is a comparison: it counts the comparisons that hold.
bool is_count(const Value& node) {
    Value n = unwrap(node);
    if (node_type(n) != "sum") return false;
    Value body = unwrap(n.get("expression"));
    return is_comparison(body) || (node_type(body) == "binop" && body.get("op") == Value("!="));
}

bool integral_type(const Value& t) {
    if (!t.is_str()) return false;
    const std::string& s = t.as_str();
    return s == "int" || s == "int+" || s == "boolean";
}

}  // namespace

// Whether an expression takes only whole values, whatever the data (checked from types).
bool GurobiCodeGenerator::is_integral(const Value& node, const Scope& scope) const {
    if (!node.is_dict()) return false;
    // A value the model and data fix is whole when its value is, whatever its form says.
    if (auto v = constant_number(node, scope)) return std::isfinite(*v) && *v == std::floor(*v);
    std::string t = node_type(node);
    if (t == "number") {
        Value v = node.get("value");
        return v.is_intlike() || (v.is_float() && std::isfinite(v.as_double()) && v.as_double() == std::floor(v.as_double()));
    }
    if (t == "boolean_literal") return true;
    if (is_count(node)) return true;
    if (is_comparison(node) || t == "and" || t == "or" || t == "not" || t == "implies") return true;  // 0 or 1
    if (t == "binop" && node.get("op") == Value("!=")) return true;                                   // 0 or 1
    if (t == "parenthesized_expression") return is_integral(node.get("expression"), scope);
    if (t == "uminus") return is_integral(node.get("value"), scope);
    if (t == "binop") {
        Value op = node.get("op");
        if (!(op == Value("+") || op == Value("-") || op == Value("*"))) return false;
        return is_integral(node.get("left"), scope) && is_integral(node.get("right"), scope);
    }
    if (t == "sum") {
        Scope inner = scope;
        for (const auto& it : node.get("iterators", Value::list()).items())
            if (it.is_dict() && it.get("iterator").is_str()) {
                std::string rt = node_type(it.get("range"));
                // Variables over ranges are whole; over sets they are whatever the set holds.
                const std::string v = it.get("iterator").as_str();
                inner[v] = v;
                if (rt == "range_specifier") inner[loop_int_key(v)] = "int";
                else inner.erase(loop_int_key(v));
            }
        return is_integral(node.get("expression"), inner);
    }
    if (t == "name" || t == "indexed_name") {
        Value nm = node.get(t == "name" ? "value" : "name");
        if (!nm.is_str()) return false;
        if (t == "name" && scope.count(nm.as_str())) return scope.count(loop_int_key(nm.as_str())) != 0;
        const Value* d = find_declaration(nm.as_str());
        if (!d) return false;
        if (integral_type(d->get("var_type")) || integral_type(d->get("value_type"))) return true;
        // Data of another declared type whose values are all whole numbers.
        if (d->find("var_type")) return false;
        const Dict& data = data_dict.as_dict();
        const Value* v = data.find(nm.as_str() + "__map");
        if (!v) v = data.find(nm.as_str());
        if (!v && node_type(*d) == "parameter_inline_indexed") v = d->find("value");
        return v && whole(*v);
    }
    if (t == "conditional") return is_integral(node.get("then"), scope) && is_integral(node.get("else"), scope);
    if (t == "minl" || t == "maxl") {
        Value args = node.get("args", Value::list());
        if (!args.is_sequence() || args.items().empty()) return false;
        for (const auto& a : args.items())
            if (!is_integral(a, scope)) return false;
        return true;
    }
    if (t == "field_access") {
        // A field of a tuple array or set whose values are all whole numbers.
        Value base = node.get("base");
        Value field = node.get("field");
        std::string tt = base.is_dict() && base.get("sem_type").is_str() ? base.get("sem_type").as_str() : "";
        const Value* fields = tt.empty() ? nullptr : tuple_types_.as_dict().find(tt);
        if (!fields || !fields->is_sequence()) return false;
        size_t pos = 0;
        for (; pos < fields->items().size(); ++pos) {
            const Value& f = fields->items()[pos];
            if (f.is_dict() && f.get("name") == field) break;
        }
        if (pos == fields->items().size()) return false;
        if (integral_type(fields->items()[pos].get("type"))) return true;
        // The field's values in the tuples the base can take.
        Value rows;
        if (node_type(base) == "name" && base.get("value").is_str()) {
            auto it = scope.find(loop_set_key(base.get("value").as_str()));
            if (it == scope.end()) return false;
            try {
                rows = set_elements(it->second);
            } catch (PyException&) {
                return false;
            }
        } else if (node_type(base) == "indexed_name" && base.get("name").is_str()) {
            const Value* v = data_dict.as_dict().find(base.get("name").as_str());
            if (!v) return false;
            ValueList vals;
            if (v->is_dict()) v->as_dict().for_each([&](const Value&, const Value& x) { vals.push_back(x); });
            else if (v->is_sequence()) vals = v->items();
            rows = Value::list(vals);
        } else {
            return false;
        }
        for (const auto& r : rows.items())
            if (!r.is_sequence() || pos >= r.items().size() || !whole(r.items()[pos])) return false;
        return true;
    }
    return false;
}

bool GurobiCodeGenerator::has_continuous_var(const Value& node) const {
    if (node.is_dict()) {
        std::string t = node_type(node);
        // A truth value is a 0/1 term, whatever it compares.
        if (is_comparison(node) || t == "and" || t == "or" || t == "not" || t == "implies" ||
            (t == "binop" && node.get("op") == Value("!=")))
            return false;
        Value nm = t == "name" ? node.get("value") : t == "indexed_name" ? node.get("name") : Value();
        if (nm.is_str() && gurobi_var_map.as_dict().find(nm.as_str())) {
            const Value* d = find_declaration(nm.as_str());
            Value vt = d ? d->get("var_type") : Value();
            if (vt == Value("float") || vt == Value("float+")) return true;
        }
        bool hit = false;
        node.as_dict().for_each([&](const Value&, const Value& v) { hit = hit || has_continuous_var(v); });
        return hit;
    }
    if (node.is_sequence())
        for (const auto& x : node.items())
            if (has_continuous_var(x)) return true;
    return false;
}

void GurobiCodeGenerator::constraint_constraint(const Value& node, const std::string& prefix, const Scope& scope) {
    Value opv = node.at("op");
    Value left = node.at("left");
    Value right = node.at("right");
    Value L = unwrap(left), R = unwrap(right);
    // A comparison compared with true is that comparison; a strict one over continuous
    // variables stays a truth value, held with the strictness margin of logical forms.
    auto plain = [&](const Value& c) {
        return is_comparison(c) && !((c.at("op") == Value("<") || c.at("op") == Value(">")) &&
                                     (has_continuous_var(c.at("left")) || has_continuous_var(c.at("right"))));
    };
    if (opv == Value("==") && is_true_literal(R) && plain(L)) {
        opv = L.at("op");
        left = L.at("left");
        right = L.at("right");
    } else if (opv == Value("==") && is_true_literal(L) && plain(R)) {
        opv = R.at("op");
        left = R.at("left");
        right = R.at("right");
    }
    std::string op = opv.is_str() ? opv.as_str() : opv.str();
    if (op != "==" && op != "<=" && op != ">=" && op != "<" && op != ">" && op != "!=")
        throw ValueError("Unsupported constraint operator: " + opv.repr());
    std::string name = format_name_expr(prefix);
    bool vars = depends_on_decision_var(left, scope) || depends_on_decision_var(right, scope);
    if (vars) {
        check_row_values(left, scope, "a constraint");
        check_row_values(right, scope, "a constraint");
        // x + 1e999 >= 1e999: the row's constant is inf - inf
        auto a = constant_part(left, scope), b = constant_part(right, scope);
        if (a && b && std::isnan(*a - *b)) throw SemanticError("The value nan in a constraint is not a number");
    }
    if (!vars) {
        // A comparison of data alone holds or makes the model infeasible.
        refuse_text_against_number(left, right, scope);
        std::string cond = emit_index_condition(Value::dict({{"type", "binop"}, {"op", op}, {"left", left}, {"right", right}}), scope);
        add("if not " + cond + ":");
        code.indent_level++;
        add("model.addConstr(gp.LinExpr() >= 1, name=" + name + ")");
        code.indent_level--;
        return;
    }
    // A truth value compared with true or false must hold or fail.
    for (int flip = 0; flip < 2; ++flip) {
        Value lit = unwrap(flip ? left : right), other = flip ? right : left;
        if ((op == "==" || op == "!=") && node_type(lit) == "boolean_literal" && logic_->is_truth(other, scope)) {
            bool want = lit.get("value").truthy() == (op == "==");
            using Need = logic::Encoder::Need;
            std::string t = logic_->truth(other, scope, want ? Need::Holds : Need::Fails);
            add(logic_->hold(want ? t : "(1 - " + t + ")", name));
            return;
        }
    }
    // Sides that are truth values (comparisons, logical operators) compare as 0/1 terms.
    auto logical = [&](const Value& x) {
        std::string t = node_type(unwrap(x));
        return logic_->is_truth(x, scope) && t != "name" && t != "indexed_name" && t != "boolean_literal";
    };
    // A 0/1 variable that is not declared boolean set to the truth of a count.
    if (op == "==" && (node_type(left) == "name" || node_type(left) == "indexed_name") &&
        !is_boolean_variable(left, scope) && depends_on_decision_var(left, scope)) {
        Value c = unwrap(right);
        Value cop = c.get("op");
        if ((node_type(c) == "binop" || node_type(c) == "constraint") && (cop == Value(">=") || cop == Value(">")) &&
            is_count(c.get("left")) && node_type(c.get("right")) == "number") {
            std::string b = traverse(left, scope).str();
            std::string t = logic_->truth(c, scope);
            Value kv = c.get("right").get("value");
            std::string kt = kv.str();
            if (cop == Value(">") && kv.is_intlike()) kt = std::to_string(kv.as_int() + 1);
            else if (cop == Value(">") && kv.is_number()) kt = Value(kv.as_double() + 1).repr();
            add(std::string("# Reified cardinality") + (node_type(c) == "binop" ? " (binop)" : "") + ": " + b +
                " == (sum(comparisons) >= " + kt + ")");
            add(logic_->bind(b, t, format_name_expr(prefix, "_reif_card1"), format_name_expr(prefix, "_reif_card2")));
            return;
        }
    }
    if (logical(left) || logical(right)) {
        auto side = [&](const Value& x) {
            return logic_->is_truth(x, scope) ? logic_->truth(x, scope) : traverse(x, scope).str();
        };
        std::string l = side(left), r = side(right);
        if (op == "!=")
            add(logic_->hold("_zm_reify(" + l + ", " + r + ", '!=', " + name + ")", name));
        else if (op == "<" || op == ">")
            add("_zm_strict(" + l + ", " + r + ", " + str_repr(op) + ", " + name + ")");
        else
            add("model.addConstr(" + l + " " + op + " " + r + ", name=" + name + ")");
        return;
    }
    if (op == "!=") {
        std::string l = traverse(left, scope).str(), r = traverse(right, scope).str();
        if (is_boolean_variable(left, scope) && is_boolean_variable(right, scope))
            // Two booleans differ when exactly one of them is 1.
            add("model.addConstr(" + l + " + " + r + " == 1, name=" + fit_name(str_repr(prefix + "_xor")) + ")");
        else
            add(logic_->differ(l, r, name));
        return;
    }
    // A count of comparisons against a number: one row over the comparisons' binaries.
    if (is_count(left) && node_type(right) == "number" && right.get("value").is_number()) {
        Value kv = right.get("value");
        std::string bound;
        if (op == ">" || op == "<") {
            // A count is whole: count > k is count >= floor(k) + 1.
            double x = kv.as_double();
            double b = op == ">" ? std::floor(x) + 1 : std::ceil(x) - 1;
            bound = kv.is_intlike() ? std::to_string(static_cast<int64_t>(b)) : literal(Value(b));
        } else {
            bound = literal(kv);  // float('-inf') where the model writes -1e999
        }
        std::string rel = op == ">" || op == ">=" ? " >= " : op == "==" ? " == " : " <= ";
        add("model.addConstr(" + traverse(left, scope).str() + rel + bound + ", name=" + format_name_expr(prefix, "_card") +
            ")");
        return;
    }
    // A variable named more than once across the two sides: the row is their difference, its
    // like terms summed once (0.001*b + b == b + 0.001 holds at b = 1).
    if (op == "==" || op == "<=" || op == ">=")
        if (std::string d = like_difference(left, right, scope); !d.empty()) {
            add("model.addConstr(" + d + " " + op + " 0, name=" + name + ")");
            return;
        }
    std::string l = traverse(left, scope).str();
    std::string r = traverse(right, scope).str();
    if (op == "<" || op == ">") {
        // gurobipy has no strict comparison. Over whole values a < b is a - b <= -1: written
        // directly when the types prove it, else checked on the built row when the program runs.
        if (is_integral(left, scope) && is_integral(right, scope))
            add("model.addConstr(" + l + (op == "<" ? " <= (" : " >= (") + r + (op == "<" ? ") - 1" : ") + 1") +
                ", name=" + name + ")");
        else if (is_integral(left, scope) && !depends_on_decision_var(right, scope))
            // A whole side against data: w > r is w >= floor(r) + 1.
            add("model.addConstr(" + l + (op == "<" ? " <= math.ceil(" : " >= math.floor(") + r +
                (op == "<" ? ") - 1" : ") + 1") + ", name=" + name + ")");
        else if (is_integral(right, scope) && !depends_on_decision_var(left, scope))
            add("model.addConstr(" + r + (op == "<" ? " >= math.floor(" : " <= math.ceil(") + l +
                (op == "<" ? ") + 1" : ") - 1") + ", name=" + name + ")");
        else if (has_continuous_var(left) || has_continuous_var(right))
            throw ValueError("Strict comparison '" + op +
                             "' over continuous decision variables cannot be stated exactly; use '" + op + "='");
        else
            add("_zm_strict(" + l + ", " + r + ", " + str_repr(op) + ", " + name + ")");
        return;
    }
    add("model.addConstr(" + l + " " + op + " " + r + ", name=" + name + ")");
}

void GurobiCodeGenerator::constraint_implication(const Value& node, const std::string& prefix, const Scope& scope) {
    const Value& a = node.at("antecedent");
    const Value& c = node.at("consequent");
    // Antecedent and consequent are truth values: a => c is a <= c over their 0/1 terms.
    if (!logic_->is_truth(a, scope) || !logic_->is_truth(c, scope))
        throw ValueError("Implication constraints must be between constraints or binops.");
    // Each side one way: where a is 1, c must be; where c is 0, a must be.
    std::string at = logic_->truth(a, scope, logic::Encoder::Need::Fails);
    std::string ct = logic_->truth(c, scope, logic::Encoder::Need::Holds);
    add(logic_->imply(at, ct, format_name_expr(prefix, "_impl_bin")));
}

}  // namespace zemra::apigen
