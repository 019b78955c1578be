// Expression emitters: model expressions as program text of the generated gurobipy program.
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "zemra/apigen/generator.hpp"
#include "zemra/apigen/literal.hpp"
#include "zemra/core/errors.hpp"
#include "zemra/core/refusals.hpp"

namespace zemra::apigen {

namespace {

const int kMaxDepth = 400;
thread_local int g_depth = 0;
struct DepthGuard {
    DepthGuard() {
        if (++g_depth > kMaxDepth) {
            --g_depth;
            throw RecursionError("expression nested too deeply");
        }
    }
    ~DepthGuard() { --g_depth; }
};

bool is_comparison_op(const Value& op) {
    if (!op.is_str()) return false;
    const std::string& o = op.as_str();
    return o == ">=" || o == "<=" || o == "==" || o == ">" || o == "<";
}

Value unwrap_paren(Value n) {
    while (n.is_dict() && n.get("type") == Value("parenthesized_expression")) n = n.get("expression");
    return n;
}

bool is_comparison_node(const Value& node) {
    Value n = unwrap_paren(node);
    if (!n.is_dict()) return false;
    std::string t = node_type(n);
    return (t == "binop" || t == "constraint") && is_comparison_op(n.get("op"));
}

}  // namespace

Expr GurobiCodeGenerator::traverse(const Value& node, const Scope& scope, bool symbolic) {
    DepthGuard guard;
    if (!node.is_dict()) throw TypeError("an expression must be a dict, not " + node.repr());
    const Value& tv = node.at("type");
    std::string t = tv.is_str() ? tv.as_str() : tv.str();
    if (t == "number") {
        const Value& v = node.at("value");
        if (v.is_float() && !std::isfinite(v.as_double())) return Expr(literal(v));
        return Expr::num(v);
    }
    if (t == "boolean_literal") return Expr::num(Value(node.at("value").truthy() ? 1 : 0));
    if (t == "string_literal") return Expr(node.get("value").repr());
    if (t == "name") return expr_name(node, scope, symbolic);
    if (t == "binop") return expr_binop(node, scope, symbolic);
    if (t == "indexed_name") return expr_indexed_name(node, scope, symbolic);
    if (t == "sum") return expr_sum(node, scope, symbolic);
    if (t == "minl") return expr_minmax(node, scope, symbolic, "min");
    if (t == "maxl") return expr_minmax(node, scope, symbolic, "max");
    if (t == "field_access") return expr_field_access(node, scope, symbolic);
    if (t == "conditional") return expr_conditional(node, scope, symbolic);
    if (t == "funcall") return expr_funcall(node, scope, symbolic);
    // Brackets are written as the model wrote them, each pair once.
    if (t == "parenthesized_expression") return Expr("(" + traverse(node.at("expression"), scope).str() + ")");
    if (t == "uminus") return Expr("-(" + traverse(node.at("value"), scope).str() + ")");
    // A tuple written out, as a decision expression's argument leaves it: a Python tuple.
    if (t == "tuple_literal") return Expr(index_expr(node, scope, symbolic));
    if (t == "not" || t == "and" || t == "or" || t == "implies") {
        // Over decision variables a logical operator is a 0/1 term tied to its operands;
        // Python's own not/and/or would only test an object's truth.
        if (depends_on_decision_var(node, scope)) return Expr(logic_->truth(node, scope));
        return Expr("(1 if (" + emit_index_condition(node, scope) + ") else 0)");
    }
    if (std::string why = aggregate_refusal(t); !why.empty()) throw SemanticError(why);
    throw NotImplementedError("Expression type '" + t + "' is not supported by the Gurobi code generator.");
}

std::optional<double> GurobiCodeGenerator::constant_number(const Value& node, const Scope& scope) const {
    std::string t = node_type(node);
    if (t == "number") {
        Value v = node.get("value");
        return v.is_number() ? std::optional<double>(v.as_double()) : std::nullopt;
    }
    if (t == "name") {
        Value v = node.get("value");
        if (!v.is_str() || scope.count(v.as_str())) return std::nullopt;
        const Value* d = data_dict.as_dict().find(v.as_str());
        if (d && d->is_number() && !d->is_bool()) return d->as_double();
        return std::nullopt;
    }
    if (t == "parenthesized_expression") return constant_number(node.get("expression"), scope);
    if (t == "minl" || t == "maxl") {
        Value args = node.get("args", Value::list());
        if (!args.is_sequence() || args.items().empty()) return std::nullopt;
        std::optional<double> out;
        for (const auto& a : args.items()) {
            auto v = constant_number(a, scope);
            if (!v || std::isnan(*v)) return std::nullopt;
            out = !out ? *v : t == "minl" ? std::min(*out, *v) : std::max(*out, *v);
        }
        return out;
    }
    if (t == "uminus") {
        auto v = constant_number(node.get("value"), scope);
        return v ? std::optional<double>(-*v) : std::nullopt;
    }
    if (t == "binop") {
        Value op = node.get("op");
        auto a = constant_number(node.get("left"), scope);
        if (!a) return std::nullopt;
        auto b = constant_number(node.get("right"), scope);
        if (!b) return std::nullopt;
        if (op == Value("+")) return *a + *b;
        if (op == Value("-")) return *a - *b;
        if (op == Value("*")) return *a * *b;
        if (op == Value("/") && *b != 0) return *a / *b;
    }
    return std::nullopt;
}

namespace {
// Numbers and names joined by + - * / and brackets: what constant_number computes.
bool arithmetic_only(const Value& node) {
    std::string t = node_type(node);
    if (t == "number" || t == "name") return true;
    if (t == "parenthesized_expression") return arithmetic_only(node.get("expression"));
    if (t == "uminus") return arithmetic_only(node.get("value"));
    return t == "binop" && arithmetic_only(node.get("left")) && arithmetic_only(node.get("right"));
}
}  // namespace

// The constant part of a side of a row or of the objective, where the model and data fix it:
// the constant terms of its top-level sum (inf + -inf is NaN only there).
std::optional<double> GurobiCodeGenerator::constant_part(const Value& node, const Scope& scope) const {
    std::string t = node_type(node);
    if (t == "parenthesized_expression") return constant_part(node.get("expression"), scope);
    if (t == "uminus") {
        auto v = constant_part(node.get("value"), scope);
        return v ? std::optional<double>(-*v) : std::nullopt;
    }
    if (auto v = constant_number(node, scope)) return v;
    if (t == "binop" && (node.get("op") == Value("+") || node.get("op") == Value("-"))) {
        auto a = constant_part(node.get("left"), scope), b = constant_part(node.get("right"), scope);
        if (!a || !b) return std::nullopt;
        return node.get("op") == Value("+") ? *a + *b : *a - *b;
    }
    // A decision variable, alone or times a number (x, 2 * x[i]), adds no constant.
    auto variable = [&](const Value& v) {
        std::string vt = node_type(v);
        return (vt == "name" || vt == "indexed_name") && depends_on_decision_var(v, scope);
    };
    if (variable(node)) return 0.0;
    if (t == "binop" && node.get("op") == Value("*") &&
        ((variable(node.get("left")) && constant_number(node.get("right"), scope)) ||
         (variable(node.get("right")) && constant_number(node.get("left"), scope))))
        return 0.0;
    return std::nullopt;
}

namespace {
// Marks a scope inside a sum's term (a control character: no loop variable's name).
const std::string kInSumMark = "\x07sum";
}  // namespace

// The text a side of a comparison holds where the model and data fix it: a literal, text data, a
// loop variable or its field (by the first value it surely takes).
std::optional<std::string> GurobiCodeGenerator::fixed_text(const Value& side, const Scope& scope) const {
    Value n = side;
    while (node_type(n) == "parenthesized_expression") n = n.get("expression");
    std::string t = node_type(n);
    if (t == "string_literal") return n.get("value").is_str() ? std::optional(n.get("value").as_str()) : std::nullopt;
    if (t != "name" && t != "field_access") return std::nullopt;
    if (auto first = first_loop_value(n, scope)) return first->is_str() ? std::optional(first->as_str()) : std::nullopt;
    if (t != "name" || !n.get("value").is_str() || scope.count(n.get("value").as_str())) return std::nullopt;
    const Value* d = data_dict.as_dict().find(n.get("value").as_str());
    return d && d->is_str() ? std::optional(d->as_str()) : std::nullopt;
}

// Whether a side of a comparison is a number where the model and data fix it.
bool GurobiCodeGenerator::fixed_number(const Value& side, const Scope& scope) const {
    Value n = side;
    while (node_type(n) == "parenthesized_expression") n = n.get("expression");
    if (constant_number(n, scope)) return true;
    auto first = first_loop_value(n, scope);
    return first && first->is_number();
}

// A comparison of text with a number has no truth value: Python would end the program in a
// TypeError. It is refused as the sparse generator refuses it; text against text stays.
void GurobiCodeGenerator::refuse_text_against_number(const Value& left, const Value& right, const Scope& scope) {
    auto bare = [](Value n) {
        while (node_type(n) == "parenthesized_expression") n = n.get("expression");
        return n;
    };
    auto number = [&](const Value& n) { return fixed_number(n, scope) || depends_on_decision_var(n, scope); };
    Value l = bare(left), r = bare(right);
    const Value* side = fixed_text(l, scope) && number(r) ? &l : fixed_text(r, scope) && number(l) ? &r : nullptr;
    if (!side) return;
    check_row_values(*side, scope, "a constraint");
    throw SemanticError("A comparison of text with a number cannot take part in a constraint");
}

// Text ordered against a number in a condition over data (a filter, a conditional) would end the
// program in a TypeError: it is the model's mistake, in the sparse generator's words. Text and a
// number are unequal, as in Python.
void GurobiCodeGenerator::refuse_text_ordered_against_number(const Value& left, const std::string& op,
                                                             const Value& right, const Scope& scope) const {
    if (op != "<" && op != "<=" && op != ">" && op != ">=") return;
    std::optional<std::string> text = fixed_text(left, scope);
    if (!(text && fixed_number(right, scope))) text = fixed_number(left, scope) ? fixed_text(right, scope) : std::nullopt;
    if (text) throw SemanticError("Operand " + *text + " is not a number and cannot be ordered against one (" + op + ")");
}

// Values of a row or the objective that the model and data fix, checked here with the
// statement's line rather than left to fail in the program (a TypeError, a KeyError, Gurobi's
// "Constant is Nan") or be dropped by the solver (a NaN coefficient): text used as a number, NaN
// (inf - inf), and a subscript of a decision variable that no index value can be (1.5, NaN).
// Only the arithmetic of the expression is walked: subscripts, conditions and filters may
// hold text.
void GurobiCodeGenerator::check_row_values(const Value& node, const Scope& scope, const char* where) {
    if (node.is_sequence()) {
        for (const auto& x : node.items()) check_row_values(x, scope, where);
        return;
    }
    if (!node.is_dict()) return;
    const std::string t = node_type(node);
    // Text or a tuple where a number is wanted, as the sparse generator names it. A loop variable
    // or a field of one is named here where the loops are known to reach the row.
    auto not_a_number = [&](const Value& v) {
        if (v.is_str() || v.is_sequence()) throw SemanticError("Non-numeric value " + v.repr() + " in a linear expression");
    };
    if (t == "string_literal" && node.get("value").is_str())
        throw SemanticError("Operand " + node.get("value").as_str() + " is not a number and cannot take part in " + where);
    if (t == "tuple_literal") {
        ValueList parts;
        for (const auto& e : node.get("elements", Value::list()).items()) {
            if (node_type(e) == "string_literal") parts.push_back(e.get("value"));
            else if (auto x = constant_number(e, scope)) parts.push_back(Value(*x));
            else throw SemanticError(std::string("A tuple is not a number and cannot take part in ") + where);
        }
        not_a_number(Value::tuple(std::move(parts)));
    }
    if (auto first = first_loop_value(node, scope)) {
        if (t == "name") not_a_number(*first);
        else if (first->is_str() || first->is_sequence())
            throw SemanticError("Operand " + first->str() + " is not a number and cannot take part in " + where);
    }
    if (t == "name") {
        Value v = node.get("value");
        if (!v.is_str() || scope.count(v.as_str())) return;
        const Value* d = data_dict.as_dict().find(v.as_str());
        if (d && d->is_str()) throw SemanticError("Non-numeric value " + d->repr() + " in a linear expression");
        return;
    }
    if (t == "indexed_name") {
        Value nm = node.get("name"), dims = node.get("dimensions");
        if (!nm.is_str() || !gurobi_var_map.as_dict().find(nm.as_str()) || !dims.is_list()) return;
        Value ddims = decl_dims(find_declaration(nm.as_str()));
        auto fraction = [](double x) { return x != std::floor(x); };  // NaN too
        ValueList subs = dims.items(), known;
        for (size_t p = 0; p < subs.size(); ++p) {
            Value sub = subs[p];
            std::string st = node_type(sub);
            if (st == "name_reference_index") sub = Value::dict({{"type", "name"}, {"value", sub.get("name")}});
            if (st == "number_literal_index") sub = Value::dict({{"type", "number"}, {"value", sub.get("value")}});
            subs[p] = sub;
            if (auto v = constant_number(sub, scope))
                known.push_back(std::floor(*v) == *v && std::fabs(*v) < 9e15 ? Value(static_cast<int64_t>(*v)) : Value(*v));
        }
        // Known to lie inside (the loops' spans within the dimensions): nothing to look for.
        const bool inside = subscripts_in_domain(find_declaration(nm.as_str()), dims.items(), scope);
        for (size_t p = 0; p < subs.size(); ++p) {
            std::optional<Value> values;
            if (p < ddims.items().size()) values = dimension_values(ddims.items()[p]);
            const bool whole_range = values && !values->items().empty() && values->items().front().is_int();
            // An index value of the dimension; where its values are not known here, a whole number.
            auto in_dim = [&](double x) {
                if (!values) return !fraction(x);
                if (values->contains(Value(x))) return true;
                return !fraction(x) && std::fabs(x) < 9e15 && values->contains(Value(static_cast<int64_t>(x)));
            };
            auto v = constant_number(subs[p], scope);
            // A whole constant outside is the generator's own refusal when it reads the subscript.
            if (v && !fraction(*v)) continue;
            // Arithmetic on loop variables (i + 0.5, i + 1): over the loops' values, where known.
            if (!v && !inside && arithmetic_only(subs[p]) && (values || may_have_fraction(subs[p], scope)))
                v = loop_value_where(subs[p], scope, [&](double x) { return !in_dim(x); }, true);
            if (!v || in_dim(*v)) continue;
            // A whole number outside, in a sum's term, is refused as the term is written: the
            // term may be passed over for data it reads (variable_read).
            if (!fraction(*v) && scope.count(kInSumMark)) continue;
            Value at = fraction(*v) || std::fabs(*v) >= 9e15 ? Value(*v) : Value(static_cast<int64_t>(*v));
            std::string detail;
            if (whole_range) {
                detail = " (" + at.repr() + " not in [" + values->items().front().repr() + ".." +
                         values->items().back().repr() + "])";
            }
            // The whole subscript where every part is known, as the sparse generator names it.
            Value idx = known.size() == subs.size() ? Value::list(known) : Value::list({at});
            throw SemanticError("Index " + idx.str() + " for '" + nm.as_str() + "' is out of declared domain" + detail);
        }
        return;
    }
    if (t == "binop" && (node.get("op") == Value("+") || node.get("op") == Value("-") ||
                         node.get("op") == Value("*") || node.get("op") == Value("/"))) {
        if (auto v = constant_number(node, scope); v && std::isnan(*v))
            throw SemanticError(std::string("The value nan in ") + where + " is not a number");
        // A weight of a decision variable that the model makes infinite (1e999 * x), which gurobipy
        // refuses as it builds the row: named here with the statement's line.
        if (node.get("op") == Value("*"))
            for (const char* side : {"left", "right"})
                if (depends_on_decision_var(node.get(side[0] == 'l' ? "right" : "left"), scope))
                    if (auto c = constant_number(node.get(side), scope); c && std::isinf(*c))
                        throw SemanticError("Non-finite coefficient " + Value(*c).repr() + " in " + where);
        check_row_values(node.get("left"), scope, where);
        check_row_values(node.get("right"), scope, where);
        return;
    }
    if (t == "uminus") return check_row_values(node.get("value"), scope, where);
    if (t == "parenthesized_expression") return check_row_values(node.get("expression"), scope, where);
    if (t == "sum") {
        // The sum's variables as its loops bind them, so that their values are known as a
        // forall's are; a filter leaves them to the program.
        Scope inner = scope;
        loop_clauses(node.at("iterators"), inner, " ", "sum");
        inner[kInSumMark] = "1";
        if (!node.get("index_constraint").is_none())
            for (const auto& it : node.at("iterators").items()) inner[loop_filter_key(it.at("iterator").as_str())] = "1";
        check_row_values(node.get("expression"), inner, where);
    }
}

void GurobiCodeGenerator::refuse_on_variables(const Value& node, const Scope& scope, const std::string& what) const {
    if (depends_on_decision_var(node, scope))
        throw ValueError(what + " over decision variables has no exact linear form in the Gurobi code generator");
}

bool GurobiCodeGenerator::holds_many_values(const std::string& name) const {
    const Value* decl = find_declaration(name);
    std::string t = decl ? node_type(*decl) : "";
    return t.rfind("range_declaration", 0) == 0 || t.rfind("set_of_tuples", 0) == 0 || t == "typed_set" ||
           t == "typed_set_external" || t == "set_declaration" || t.rfind("tuple_array", 0) == 0 ||
           t.ends_with("_indexed");
}

Expr GurobiCodeGenerator::expr_name(const Value& n, const Scope& scope, bool symbolic) {
    const Value& v = n.at("value");
    std::string name = v.is_str() ? v.as_str() : v.str();
    if (auto it = scope.find(name); it != scope.end()) return Expr(it->second);
    const Value* decl = find_declaration(name);
    std::string t = decl ? node_type(*decl) : "";
    // A range is a set of values, not a number: its data entry (a..b) does not make it one.
    if (!symbolic && (t == "range_declaration_inline" || t == "range_declaration_external"))
        throw ValueError("Undeclared variable or unhandled context: " + name);
    // An array, a set or a range where one value belongs would reach the program as a list
    // or a dict and fail there: refused here, in the sparse generator's words.
    if (holds_many_values(name))
        throw SemanticError("Parameter or variable '" + name + "' with indices None not found in environment.");
    if (const Value* var = gurobi_var_map.as_dict().find(name)) return Expr(var->as_str());
    if (symbolic) return Expr(py(name));
    const Dict& d = data_dict.as_dict();
    if (d.find(name) || d.find(name + "__map")) return Expr(py(name));
    if (t.rfind("parameter_external", 0) == 0)
        throw ValueError("Parameter '" + name + "' is declared as external in the model but no value was provided in the data file.");
    if (t == "parameter_inline_indexed") return Expr(py(name));
    throw ValueError("Undeclared variable or unhandled context: " + name);
}

namespace {
// The one name a subscript is (an iterator, as written), else empty.
std::string subscript_name(const Value& sub) {
    Value s = unwrap_paren(sub);
    std::string t = node_type(s);
    if (t == "name_reference_index" && s.get("name").is_str()) return s.get("name").as_str();
    if (t == "name" && s.get("value").is_str()) return s.get("value").as_str();
    return "";
}

std::string read_variable(const Value& x) {
    std::string t = node_type(x);
    Value nm = t == "name" ? x.get("value") : t == "indexed_name" ? x.get("name") : Value();
    return nm.is_str() ? nm.as_str() : "";
}
}  // namespace

bool GurobiCodeGenerator::names_a_variable_twice(const Value& n, const Scope& scope) {
    // The leaves of the run (its +/- nodes marked as inner, not runs of their own): a variable read
    // alone or times data is named by its program text; a sum may give one variable many terms.
    std::set<std::string> seen;
    std::map<std::string, int> reads, in_sums;  // per variable: leaves that read it, those in sums
    bool twice = false;
    // Peels data factors and signs off a term.
    auto term = [&](Value x, const Scope& sc) {
        for (;;) {
            x = unwrap_paren(x);
            if (!x.is_dict()) return x;
            std::string t = node_type(x);
            if (t == "uminus") x = x.at("value");
            else if (t == "binop" && (x.get("op") == Value("*") || x.get("op") == Value("/")) &&
                     !depends_on_decision_var(x.at("right"), sc))
                x = x.at("left");
            else if (t == "binop" && x.get("op") == Value("*") && !depends_on_decision_var(x.at("left"), sc))
                x = x.at("right");
            else return x;
        }
    };
    auto is_run = [](const Value& x) {
        return x.is_dict() && node_type(x) == "binop" && (x.get("op") == Value("+") || x.get("op") == Value("-"));
    };
    // A sum's terms: a variable read whose subscripts do not name each iterator of the sums around
    // it (sum(i in I, j in J) x[i], x[f[i]]) may be the same variable many times.
    std::function<void(const Value&, std::vector<std::string>, Scope, std::set<std::string>&)> in_sum =
        [&](const Value& sum, std::vector<std::string> iters, Scope sc, std::set<std::string>& vars) {
            for (const auto& it : sum.at("iterators").items()) {
                const std::string v = it.at("iterator").as_str();
                iters.push_back(v);
                sc[v] = py(v);
            }
            std::vector<Value> todo{sum.at("expression")};
            while (!todo.empty() && !twice) {
                Value x = term(todo.back(), sc);
                todo.pop_back();
                if (is_run(x)) {
                    todo.push_back(x.at("left"));
                    todo.push_back(x.at("right"));
                    continue;
                }
                std::string t = x.is_dict() ? node_type(x) : "";
                if (t == "sum" && depends_on_decision_var(x, sc)) {
                    in_sum(x, iters, sc, vars);
                    continue;
                }
                if ((t != "name" && t != "indexed_name") || !depends_on_decision_var(x, sc)) continue;
                std::set<std::string> named;
                if (t == "indexed_name" && x.get("dimensions").is_list())
                    for (const auto& d : x.get("dimensions").items()) named.insert(subscript_name(d));
                for (const auto& v : iters) twice = twice || !named.count(v);
                if (!vars.insert(read_variable(x)).second) twice = true;
            }
        };
    // (walked to the end even once a repeat is found: every inner run is marked, so that the run is
    // summed once as a whole, not in parts each rounded)
    std::vector<Value> todo{n};
    while (!todo.empty()) {
        Value x = unwrap_paren(todo.back());
        todo.pop_back();
        if (is_run(x)) {
            like_inner_.insert(x.dict_ptr().get());
            todo.push_back(x.at("left"));
            todo.push_back(x.at("right"));
            continue;
        }
        x = term(x, scope);
        if (is_run(x)) {  // k * (a + b): its terms are the run's
            todo.push_back(x);
            continue;
        }
        std::string t = x.is_dict() ? node_type(x) : "";
        if (t == "sum" && depends_on_decision_var(x, scope)) {
            std::set<std::string> vars;
            in_sum(x, {}, scope, vars);
            for (const auto& v : vars) ++reads[v], ++in_sums[v];
            continue;
        }
        if ((t == "name" || t == "indexed_name") && depends_on_decision_var(x, scope)) {
            ++reads[read_variable(x)];
            if (!seen.insert(traverse(x, scope).str()).second) twice = true;
        }
    }
    // Two leaves give a variable at most two terms, whose sum Gurobi rounds once as fsum does;
    // a third, where a sum's terms may meet the others, can drift.
    for (const auto& [v, k] : reads) twice = twice || (k >= 3 && in_sums[v] > 0);
    return twice;
}

std::string GurobiCodeGenerator::like_difference(const Value& left, const Value& right, const Scope& scope) {
    if (!names_a_variable_twice(Value::dict({{"type", "binop"}, {"op", "-"}, {"left", left}, {"right", right}}), scope))
        return "";
    const std::string l = traverse(left, scope).str(), r = traverse(right, scope).str();
    like_helper_used_ = true;
    return "_zm_like(" + l + " - (" + r + "))";
}

Expr GurobiCodeGenerator::expr_binop(const Value& n, const Scope& scope, bool symbolic) {
    if (!symbolic && (n.get("op") == Value("+") || n.get("op") == Value("-")) &&
        !like_inner_.count(n.dict_ptr().get()) && names_a_variable_twice(n, scope)) {
        like_helper_used_ = true;
        return Expr("_zm_like(" + expr_binop(n, scope, symbolic).str() + ")");
    }
    // A long chain of + and - (a flat sum written out term by term) is written as one
    // parenthesised run: nested parentheses for each term would pass Python's parser limit.
    {
        std::vector<const Value*> chain;
        const Value* cur = &n;
        while (cur->is_dict() && node_type(*cur) == "binop" &&
               (cur->get("op") == Value("+") || cur->get("op") == Value("-"))) {
            chain.push_back(cur);
            cur = &cur->at("left");
        }
        if (chain.size() > 32) {
            std::string out = "(" + traverse(*cur, scope, symbolic).str();
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const Value& right = (*it)->at("right");
                std::string r = is_comparison_node(right) || unwrap_paren(right).get("op") == Value("!=")
                                    ? (depends_on_decision_var(right, scope) && !symbolic
                                           ? logic_->truth(right, scope)
                                           : "(1 if (" + emit_index_condition(unwrap_paren(right), scope) + ") else 0)")
                                    : traverse(right, scope, symbolic).str();
                out += " " + (*it)->at("op").as_str() + " " + r;
            }
            return Expr(out + ")");
        }
    }
    const Value& opv = n.at("op");
    std::string op = opv.is_str() ? opv.as_str() : opv.str();
    static const char* const known[] = {"+", "-", "*", "/", ">=", "<=", "==", ">", "<", "!="};
    bool ok = false;
    for (const char* k : known) ok = ok || op == k;
    if (!ok) throw ValueError("Unsupported operator in expression: " + opv.repr());
    const Value& left = n.at("left");
    const Value& right = n.at("right");
    bool arith = op == "+" || op == "-" || op == "*" || op == "/";
    if (op == "/" && !depends_on_decision_var(right, scope)) {
        // A divisor that the model and data fix is checked here, with the model's line, rather
        // than as a bare ZeroDivisionError of the program.
        auto k = constant_number(right, scope);
        if (k && *k == 0) throw SemanticError("Division by zero");
    }
    if (arith && !symbolic) {
        if (op == "/" && depends_on_decision_var(right, scope))
            throw ValueError("Division by an expression over decision variables is not linear");
        if (op == "*" && depends_on_decision_var(left, scope) && depends_on_decision_var(right, scope))
            throw ValueError("A product of decision variables is not linear");
    }
    std::string l, r;
    bool ground_cmp = !arith && !symbolic;
    if (ground_cmp) {
        // A comparison inside an expression is a truth value counted as 0/1.
        if (depends_on_decision_var(n, scope)) return Expr(logic_->truth(n, scope));
        return Expr("(1 if (" + emit_index_condition(n, scope) + ") else 0)");
    }
    auto side = [&](const Value& s) {
        if (arith && !symbolic && (is_comparison_node(s) || unwrap_paren(s).get("op") == Value("!="))) {
            if (depends_on_decision_var(s, scope)) return logic_->truth(s, scope);
            return "(1 if (" + emit_index_condition(unwrap_paren(s), scope) + ") else 0)";
        }
        return traverse(s, scope, symbolic).str();
    };
    l = side(left);
    r = side(right);
    return Expr("(" + l + " " + op + " " + r + ")");
}

Expr GurobiCodeGenerator::expr_field_access(const Value& n, const Scope& scope, bool symbolic) {
    const Value& base = n.at("base");
    std::string b = traverse(base, scope).str();
    const Value& fv = n.at("field");
    std::string field = fv.is_str() ? fv.as_str() : fv.str();
    // The tuple type: the base's own type, else the set a loop variable runs over.
    std::string ttype;
    if (base.is_dict()) {
        Value st = base.get("sem_type");
        if (st.is_str() && tuple_types_.as_dict().find(st)) ttype = st.as_str();
    }
    if (ttype.empty() && base.is_dict() && node_type(base) == "name") {
        Value bv = base.get("value");
        if (bv.is_str() && scope.count(bv.as_str())) {
            auto it = scope.find(loop_set_key(bv.as_str()));
            if (it != scope.end())
                if (const Value* sd = find_declaration(it->second)) {
                    Value tt = sd->get("tuple_type");
                    if (tt.is_str()) ttype = tt.as_str();
                }
        }
    }
    if (!ttype.empty())
        if (const Value* fields = tuple_types_.as_dict().find(ttype); fields && fields->is_sequence()) {
            const auto& fs = fields->items();
            for (size_t i = 0; i < fs.size(); ++i)
                if (fs[i].is_dict() && fs[i].get("name") == Value(field)) {
                    Value lit = base;
                    while (node_type(lit) == "parenthesized_expression") lit = lit.get("expression");
                    if (node_type(lit) == "tuple_literal") return Expr(b + "[" + std::to_string(i) + "]");
                    return Expr(bind_repeated("(" + b + "[" + str_repr(field) + "] if isinstance(" + b +
                                                  ", dict) else " + b + "[" + std::to_string(i) + "])",
                                              {b}));
                }
        }
    return Expr(b + "[" + str_repr(field) + "]");
}

Expr GurobiCodeGenerator::expr_conditional(const Value& n, const Scope& scope, bool symbolic) {
    const Value& cond = n.at("condition");
    refuse_on_variables(cond, scope, "A conditional expression whose condition is");
    std::string c = emit_index_condition(cond, scope);
    struct Branches {
        int& n;
        explicit Branches(int& c) : n(++c) {}
        ~Branches() { --n; }
    } branches(conditional_branches_);
    // In a sum, the test of an entry a branch reads counts only when that branch is taken.
    auto only_when = [&](size_t from, const std::string& taken) {
        if (!in_sum_term()) return;
        auto& guards = sum_guards_.back();
        for (size_t i = from; i < guards.size(); ++i) guards[i] = "(" + taken + " or " + guards[i] + ")";
    };
    size_t from = in_sum_term() ? sum_guards_.back().size() : 0;
    std::string a = traverse(n.at("then"), scope, symbolic).str();
    only_when(from, "not (" + c + ")");
    from = in_sum_term() ? sum_guards_.back().size() : 0;
    std::string b = traverse(n.at("else"), scope, symbolic).str();
    only_when(from, "(" + c + ")");
    if (c.size() >= 2 && c.front() == '(' && c.back() == ')') c = c.substr(1, c.size() - 2);
    return Expr("(" + a + " if (" + c + ") else " + b + ")");
}

Expr GurobiCodeGenerator::expr_funcall(const Value& n, const Scope& scope, bool symbolic) {
    Value name = n.get("name");
    Value args = n.get("args", Value::list());
    if (name == Value("sqrt") && args.is_sequence() && args.items().size() == 1) {
        refuse_on_variables(args.items()[0], scope, "sqrt");
        return Expr("math.sqrt(" + traverse(args.items()[0], scope, symbolic).str() + ")");
    }
    // The call's own line, as the sparse generator names it: inside a forall, the line of the row.
    std::optional<long> line;
    if (Value at = n.get("lineno"); at.is_intlike()) line = at.as_int();
    throw SemanticError("Unsupported function call '" + (name.is_str() ? name.as_str() : name.str()) +
                            "' in expression.",
                        line);
}

Expr GurobiCodeGenerator::expr_minmax(const Value& n, const Scope& scope, bool symbolic, const char* fn) {
    Value args = n.get("args", Value::list());
    if (!args.is_sequence() || args.items().empty())
        throw ValueError(std::string(fn) + "l needs at least one argument");
    std::string out = std::string(fn) + "(";
    bool first = true;
    for (const auto& a : args.items()) {
        refuse_on_variables(a, scope, std::string(fn) + "l");
        out += (first ? "" : ", ") + traverse(a, scope, symbolic).str();
        first = false;
    }
    if (args.items().size() == 1) out += ", " + std::string(fn == std::string("min") ? "float('inf')" : "float('-inf')");
    return Expr(out + ")");
}

bool GurobiCodeGenerator::is_boolean_variable(const Value& node, const Scope& scope) const {
    std::string t = node_type(node);
    Value nm = t == "name" ? node.get("value") : t == "indexed_name" ? node.get("name") : Value();
    if (!nm.is_str() || (t == "name" && scope.count(nm.as_str()))) return false;
    if (!gurobi_var_map.as_dict().find(nm.as_str())) return false;
    const Value* d = find_declaration(nm.as_str());
    return d && d->get("var_type") == Value("boolean");
}

bool GurobiCodeGenerator::depends_on_decision_var(const Value& node, const Scope& scope) const {
    if (node.is_dict()) {
        std::string t = node_type(node);
        if (t == "name") {
            Value v = node.get("value");
            return v.is_str() && !scope.count(v.as_str()) && gurobi_var_map.as_dict().find(v.as_str());
        }
        if (t == "indexed_name") {
            Value v = node.get("name");
            if (v.is_str() && gurobi_var_map.as_dict().find(v.as_str())) return true;
        }
        if (t == "sum" || t == "min_agg" || t == "max_agg") {
            // The sum's own variables hide names of the scope.
            Scope inner = scope;
            for (const auto& it : node.get("iterators", Value::list()).items())
                if (it.is_dict() && it.get("iterator").is_str()) inner[it.get("iterator").as_str()] = it.get("iterator").as_str();
            bool dep = false;
            node.as_dict().for_each([&](const Value& k, const Value& v) {
                if (!dep && !(k == Value("iterators"))) dep = depends_on_decision_var(v, inner);
            });
            return dep;
        }
        bool dep = false;
        node.as_dict().for_each([&](const Value& k, const Value& v) {
            if (!dep && !(k == Value("sem_type"))) dep = depends_on_decision_var(v, scope);
        });
        return dep;
    }
    if (node.is_sequence())
        for (const auto& x : node.items())
            if (depends_on_decision_var(x, scope)) return true;
    return false;
}

}  // namespace zemra::apigen
