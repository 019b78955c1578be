// The objective vector and the linear forms of constraint sides (sums over iterators,
// additions and subtractions with sum operands).
#include <cmath>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/nodes.hpp"
#include "zemra/matrixgen/rows_text.hpp"

namespace zemra::matrixgen {

namespace {

bool is_sum_node(const Value& v) { return node_type(v) == "sum"; }

// The constant part of an objective term, times k; text (`minimize x + s` with a string s)
// is no number and would otherwise be passed over without a word.
double objective_constant(const Value& constant, double k) {
    if (constant.is_str()) throw SemanticError("Non-numeric value " + constant.repr() + " in a linear expression");
    return constant.is_number() ? k * constant.as_double() : 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Objective

void SciPyCSCCodeGenerator::_build_objective() {
    _add_code_line("# Objective vector c");
    std::vector<double> cv(var_names.size(), 0.0);
    const Value& obj = ast.at("objective");
    const Value& sense = obj.at("type");
    const Value& expr = obj.at("expression");
    obj_const_offset = 0.0;
    _accumulate_objective(expr, cv);
    // linprog minimises: a maximisation is the minimisation of -c; the offset keeps its sign
    // because the report block negates the solver's value before adding it.
    if (sense.is_str() && sense.as_str() == "maximize")
        for (double& v : cv) v = -v;
    c = std::move(cv);
    if (emit_text_) _add_code_line("c = " + rows_text::float_list(c));
    _add_code_line("objective_offset = " + rows_text::float_lit(obj_const_offset));
}

void SciPyCSCCodeGenerator::_accumulate_objective(const Value& expr, std::vector<double>& cv) {
    std::string t = node_type(expr);
    if (t == "sum") return _accumulate_objective_sum(expr, cv, 1.0);
    if (t == "binop") return _accumulate_objective_binop(expr, cv);
    LinearForm f = _eval_expr(expr, nullptr);
    for (const auto& [name, coef] : f.coefs) {
        auto it = var_indices.find(name);
        if (it == var_indices.end()) throw SemanticError("Variable '" + name + "' not indexed");
        cv[static_cast<size_t>(it->second)] += coef;
    }
    obj_const_offset += objective_constant(f.constant, 1.0);
}

void SciPyCSCCodeGenerator::_accumulate_objective_sum(const Value& expr, std::vector<double>& cv, double sign) {
    DepthGuard guard(depth);
    const Value& iterators = expr.at("iterators");
    if (!iterators.is_list()) throw TypeError("sum 'iterators' must be a list");
    std::string ranges;
    Env names_env;
    for (const Value& it : iterators.items()) {
        const Value& var = it.at("iterator");
        const Value& rng = it.at("range");
        std::string v = var.str();
        std::string text;
        if (rng.at("type") == Value("range_specifier")) {
            text = v + " in range(" + _emit_symbolic_expr(rng.at("start")) + ", " + _emit_symbolic_expr(rng.at("end")) +
                   " + 1)";
        } else {
            text = v + " in " + rng.at("name").str();
        }
        if (!ranges.empty()) ranges += ", ";
        ranges += text;
        names_env.set(v, Value(v));
    }
    const Value& summand_node = expr.at("expression");
    _add_code_line(rows_text::one_line("# Symbolic objective: sum(" + _emit_python_expr(summand_node, &names_env) +
                                       " for " + ranges + ")"));

    if (_fast_objective_sum(expr, cv, sign)) return;
    Value filter = expr.get("index_constraint");
    _for_each_iterator_env(iterators, Env(), [&](const Env& env) {
        // A filter that cannot be evaluated is an error of the model, not a pass.
        if (!filter.is_none() && !_filter_holds(filter, env)) return;
        std::optional<LinearForm> f = _eval_summand(summand_node, env);
        if (!f) return;
        for (const auto& [name, coef] : f->coefs) {
            const auto* col = find_column(name);
            int64_t pos = -1;
            if (col) {
                pos = col->second;
            } else {
                std::optional<int64_t> r;
                try {
                    r = _resolve_tuple_index_varname(name);
                } catch (const SemanticError&) {
                }
                if (!r) throw SemanticError("Variable '" + name + "' not indexed");
                pos = *r;
            }
            if (pos < 0 || static_cast<size_t>(pos) >= cv.size()) throw SemanticError("Variable '" + name + "' not indexed");
            cv[static_cast<size_t>(pos)] += sign * coef;
        }
        obj_const_offset += objective_constant(f->constant, sign);
    });
}

void SciPyCSCCodeGenerator::_accumulate_objective_binop(const Value& expr, std::vector<double>& cv) {
    const Value& left = expr.at("left");
    const Value& right = expr.at("right");
    bool ls = is_sum_node(left), rs = is_sum_node(right);
    auto add_evaluated = [&](const Value& node, double k) {
        LinearForm f = _eval_expr(node, nullptr);
        for (const auto& [name, coef] : f.coefs) {
            auto it = var_indices.find(name);
            if (it == var_indices.end()) throw SemanticError("Variable '" + name + "' not indexed");
            cv[static_cast<size_t>(it->second)] += k * coef;
        }
        obj_const_offset += objective_constant(f.constant, k);
    };
    const Value& op = expr.at("op");
    bool plus = op == Value("+"), minus = op == Value("-");
    // A sum scaled by a number (2 * sum(...)) is linear too: the evaluator takes it, and
    // refuses a product that is not.
    if ((!ls && !rs) || (!plus && !minus)) return add_evaluated(expr, 1.0);
    if (ls && rs) {
        _accumulate_objective_sum(left, cv, 1.0);
        _accumulate_objective_sum(right, cv, plus ? 1.0 : -1.0);
    } else if (ls) {
        _accumulate_objective_sum(left, cv, 1.0);
        add_evaluated(right, plus ? 1.0 : -1.0);
    } else {
        _accumulate_objective_sum(right, cv, plus ? 1.0 : -1.0);
        add_evaluated(left, 1.0);
    }
}

// ---------------------------------------------------------------------------------------
// Summands

// A parameter entry the data leaves out, for an element outside the parameter's index set
// (the evaluator tells; every other failure of a summand is an error of the model).
bool SciPyCSCCodeGenerator::_is_missing_param_entry(const SemanticError& e) const {
    return dynamic_cast<const MissingEntryError*>(&e) != nullptr;
}

// An index condition that cannot be evaluated is an error of the model: its error propagates.
bool SciPyCSCCodeGenerator::_filter_holds(const Value& filter, const Env& env) {
    LinearForm f = _eval_expr(filter, &env);
    // While constraints are translated a condition over decision variables comes back as
    // text; either way it has no value at generation time.
    if (!f.coefs.empty() || (allow_symbolic_bool.value_or(false) && f.constant.is_str())) {
        std::string text;
        try {
            text = _emit_symbolic_expr(filter);
        } catch (const PyException&) {
            text = filter.str();
        }
        throw SemanticError("Index condition depends on decision variables: " + text);
    }
    return f.constant.truthy();
}

std::optional<LinearForm> SciPyCSCCodeGenerator::_eval_summand(const Value& expr, const Env& env) {
    try {
        return _eval_expr(expr, &env);
    } catch (const VariableDomainError&) {
        if (_term_passed_over(expr, env)) return std::nullopt;
        throw;
    } catch (const SemanticError& e) {
        if (_is_missing_param_entry(e)) return std::nullopt;
        throw;
    }
}

bool SciPyCSCCodeGenerator::_term_passed_over(const Value& summand, const Env& env) {
    if (lenient_var_domains_) return false;
    struct Lenient {
        bool& flag;
        explicit Lenient(bool& f) : flag(f) { flag = true; }
        ~Lenient() { flag = false; }
    } lenient{lenient_var_domains_};
    try {
        _eval_expr(summand, &env);
    } catch (const MissingEntryError&) {
        return true;
    } catch (const PyException&) {
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Linear forms of constraint sides

namespace {

[[noreturn]] void non_numeric(const Value& constant, bool symbolic_context) {
    if (symbolic_context && constant.is_str())
        throw SemanticError("Operand " + constant.str() + " is not a number and cannot take part in a constraint");
    throw SemanticError("Non-numeric value " + constant.repr() + " in a linear expression");
}

}  // namespace

void SciPyCSCCodeGenerator::_accumulate_sum_expr(const Value& expr, const Env& env, LinearForm& acc, double sign) {
    DepthGuard guard(depth);
    const Value& iterators = expr.at("iterators");
    if (_fast_constraint_sum(expr, env, acc, sign)) return;
    Value filter = expr.get("index_constraint");
    bool symbolic = allow_symbolic_bool.value_or(false);
    double konst = acc.constant.is_number() ? acc.constant.as_double() : 0.0;
    _for_each_iterator_env(iterators, env, [&](const Env& env2) {
        if (!filter.is_none() && !_filter_holds(filter, env2)) return;
        std::optional<LinearForm> f = _eval_summand(expr.at("expression"), env2);
        if (!f) return;
        for (const auto& [name, coef] : f->coefs) {
            if (const auto* col = find_column(name)) {
                acc.coefs.add(name, sign * coef, col);
                continue;
            }
            // A tuple key written in another text form counts under the column's own name; a
            // name that no column has stays, so the row builder reports it.
            std::optional<int64_t> r;
            try {
                r = _resolve_tuple_index_varname(name);
            } catch (const SemanticError&) {
            }
            acc.coefs.add(r ? var_names[static_cast<size_t>(*r)] : name, sign * coef);
        }
        if (!f->constant.is_number()) non_numeric(f->constant, symbolic);
        konst += sign * f->constant.as_double();
    });
    acc.constant = Value(konst);
}

void SciPyCSCCodeGenerator::_accumulate_binop_with_sum(const Value& expr, const Env& env, LinearForm& acc,
                                                       double sign) {
    Value op = expr.get("op");
    Value left = expr.get("left");
    Value right = expr.get("right");
    bool ls = is_sum_node(left), rs = is_sum_node(right);
    bool symbolic = allow_symbolic_bool.value_or(false);
    auto sum_form = [&](const Value& node) {
        LinearForm f;
        f.constant = Value(0.0);
        _accumulate_sum_expr(node, env, f, 1.0);
        return f;
    };
    auto eval_form = [&](const Value& node) {
        LinearForm f = _eval_expr(node, &env);
        if (!f.constant.is_number()) non_numeric(f.constant, symbolic);
        return f;
    };
    LinearForm lf = ls ? sum_form(left) : eval_form(left);
    LinearForm rf = rs ? sum_form(right) : eval_form(right);
    bool plus = op == Value("+"), minus = op == Value("-");
    if (!plus && !minus) throw _unsupported_operator_error(Value("binop-with-sum"), op);
    double factor = plus ? 1.0 : -1.0;
    acc.coefs.add_form(lf.coefs, sign);
    acc.coefs.add_form(rf.coefs, sign * factor);
    double konst = acc.constant.is_number() ? acc.constant.as_double() : 0.0;
    konst += sign * lf.constant.as_double() + sign * factor * rf.constant.as_double();
    acc.constant = Value(konst);
}

LinearForm SciPyCSCCodeGenerator::_accumulate_sum_to_dict(const Value& expr, const Env& env, double sign) {
    DepthGuard guard(depth);
    LinearForm acc;
    acc.constant = Value(0.0);
    if (!expr.is_dict()) throw TypeError("expression node must be a mapping, not " + std::string(kind_name(expr.kind())));
    const std::string t = expr.at("type").is_str() ? expr.at("type").as_str() : std::string();
    bool symbolic = allow_symbolic_bool.value_or(false);
    double konst = 0.0;
    auto merge = [&](const LinearForm& f, double k) {
        acc.coefs.add_form(f.coefs, k);
        konst += k * f.constant.as_double();
    };
    if (t == "sum") {
        _accumulate_sum_expr(expr, env, acc, sign);
        return acc;
    }
    const bool additive = t == "binop" && (expr.get("op") == Value("+") || expr.get("op") == Value("-"));
    // A comparison with a sum on one side (a reified count or total) is the evaluator's, like any other.
    if (additive && (is_sum_node(expr.at("left")) || is_sum_node(expr.at("right")))) {
        _accumulate_binop_with_sum(expr, env, acc, sign);
        return acc;
    }
    if (t == "name") {
        const Value& nm = expr.at("value");
        if (!nm.is_str()) throw TypeError("name node 'value' must be a str");
        LookupResult r = _lookup_var_or_param(nm.as_str(), nullptr, &env);
        if (r.is_variable) {
            acc.coefs.add(r.value_or_varname.is_str() ? r.value_or_varname.as_str() : nm.as_str(), sign);
        } else if (!r.is_symbolic && r.value_or_varname.is_number()) {
            konst += sign * r.value_or_varname.as_double();
        } else {
            non_numeric(r.value_or_varname, false);
        }
    } else if (t == "number") {
        konst += sign * py_float(expr.get("value", Value(0.0))).as_double();
    } else if (additive) {
        // The left spine of a chain a + b - c + ... is walked as a list (its length is no
        // nesting); each right operand, and the spine's foot, as the nested calls would.
        auto is_chain_link = [](const Value& n) {
            if (node_type(n) != "binop") return false;
            Value op = n.get("op");
            return (op == Value("+") || op == Value("-")) && !is_sum_node(n.at("left")) && !is_sum_node(n.at("right"));
        };
        std::vector<const Value*> spine{&expr};
        while (is_chain_link(spine.back()->at("left"))) spine.push_back(&spine.back()->at("left"));
        LinearForm acc0 = _accumulate_sum_to_dict(spine.back()->at("left"), env, 1.0);
        for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
            LinearForm rf = _accumulate_sum_to_dict((*it)->at("right"), env, 1.0);
            const double factor = (*it)->at("op") == Value("+") ? 1.0 : -1.0;
            acc0.coefs.add_form(rf.coefs, factor);
            acc0.constant = Value(acc0.constant.as_double() + factor * rf.constant.as_double());
        }
        merge(acc0, sign);
    } else if (t == "parenthesized_expression") {
        merge(_accumulate_sum_to_dict(expr.at("expression"), env, 1.0), sign);
    } else {
        // Everything else (indexed names, products, quotients, conditionals, ...) is the
        // evaluator's; a missing parameter is an error here, never a silent 0.
        LinearForm f = _eval_expr(expr, &env);
        if (!f.constant.is_number()) non_numeric(f.constant, symbolic);
        merge(f, sign);
    }
    acc.constant = Value(konst);
    return acc;
}

std::optional<Value> SciPyCSCCodeGenerator::attr_objective(const std::string& name) const {
    if (name == "c") {
        ValueList v;
        v.reserve(c.size());
        for (double d : c) v.emplace_back(d);
        return Value::list(std::move(v));
    }
    if (name == "obj_const_offset") return Value(obj_const_offset);
    return std::nullopt;
}

}  // namespace zemra::matrixgen
