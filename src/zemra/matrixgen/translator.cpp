// The constraint translator: plain linear comparisons and forall blocks become sparse rows.
// Logical forms (implications, !=, boolean trees, counted comparisons) are refused with a
// SemanticError until their linearisation exists; nothing is ever dropped silently.
#include <algorithm>
#include <cmath>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/logic/scale.hpp"
#include "zemra/matrixgen/nodes.hpp"

namespace zemra::matrixgen {

namespace {

bool is_logical_node(const Value& v) {
    static const char* const kinds[] = {"and", "or", "not", "implies", "constraint", "aux_var"};
    std::string t = node_type(v);
    for (const char* k : kinds)
        if (t == k) return true;
    if (t != "binop" || v.get("sem_type") != Value("boolean")) return false;
    static const char* const ops[] = {"==", "!=", "<=", ">=", "<", ">"};
    for (const char* o : ops)
        if (v.get("op") == Value(o)) return true;
    return false;
}

std::string coefs_text(const Coefs& cf) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : cf) {
        if (!first) out += ", ";
        first = false;
        out += str_repr(k) + ": " + float_repr(v);
    }
    return out + "}";
}

// Sorted by column, one entry per column (terms of one column add up).

std::string label_suffix(const Value& constr) {
    Value label = constr.is_dict() ? constr.get("label") : Value();
    return label.is_str() ? " (label " + str_repr(label.as_str()) + ")" : std::string();
}

}  // namespace

[[noreturn]] void SciPyCSCCodeGenerator::_raise_logical(const Value& constr, const std::string& kind) const {
    throw SemanticError("Logical constraint (" + kind + ") is not supported yet" + label_suffix(constr));
}

// A side that names a declared parameter for which neither the model nor the data gives a value.
static bool is_unbound_param_node(SciPyCSCCodeGenerator& g, const Value& node) {
    std::string t = node_type(node);
    if (t != "name" && t != "indexed_name") return false;
    Value name = node.get(Value(t == "name" ? "value" : "name"));
    if (!name.is_str()) return false;
    Value decl = g._find_decl(name.as_str());
    if (!decl.is_dict()) return false;
    Value dt = decl.get(kType);
    static const char* const kinds[] = {"parameter_inline",
                                        "parameter_inline_indexed",
                                        "parameter_external",
                                        "parameter_external_indexed",
                                        "parameter_external_explicit",
                                        "parameter_external_explicit_indexed"};
    bool is_param = false;
    for (const char* k : kinds)
        if (dt == Value(k)) is_param = true;
    if (!is_param) return false;
    if (dt.as_str().rfind("parameter_inline", 0) == 0 && decl.contains(Value("value"))) return false;
    const Dict& dd = g.data_dict.as_dict();
    return dd.get(name).is_none() && dd.get(Value(name.as_str() + "__map")).is_none();
}

void SciPyCSCCodeGenerator::handle_constraint(const Value& constr, const Env& env) {
    DepthGuard guard(depth);
    if (!constr.is_dict())
        throw AttributeError("'" + std::string(kind_name(constr.kind())) + "' object has no attribute 'get'");
    const Value type = constr.get(kType);
    const bool plain = type == Value("constraint");
    if (plain && (is_unbound_param_node(*this, constr.get("left")) ||
                  is_unbound_param_node(*this, constr.get("right"))))
        throw SemanticError("Constraint references parameter with no data provided");

    module_logger().debug([&] { return "[SciPyCSCCodeGenerator] handle_constraint: " + constr.str(); });

    RowOriginScope origin(*this, constr);
    if (plain) {
        // Bounds of single variables feed later big-M values; a side that cannot be read
        // here is still translated below.
        try {
            _record_collected_bounds(constr, env);
        } catch (const PyException&) {
        }
    }
    if (type == Value("implication_constraint")) {
        _translate_logical(constr, env);
        return;
    }
    if (plain) {
        Value left = unwrap_parens(constr.at("left"));
        Value right = unwrap_parens(constr.at("right"));
        if (is_logical_node(left) || is_logical_node(right) || constr.get("op") == Value("!=")) {
            _translate_logical(constr, env);
            return;
        }
        // An equation with a variable on the right is read from that variable: x == y is
        // written as y - x == 0 (the same equation).
        std::string rt = node_type(right);
        if (constr.get("op") == Value("==") && (rt == "name" || rt == "indexed_name")) std::swap(left, right);
        // Comparisons inside the sides (a count of comparisons) become truth columns.
        _guarded([&] { _translate_linear(constr, left, right, env); });
        return;
    }
    if (type == Value("forall_constraint")) {
        _translate_forall(constr, env);
        return;
    }
    throw _unsupported_type_error(Value("constraint"), type);
}

void SciPyCSCCodeGenerator::_translate_linear(const Value& constr, const Value& left, const Value& right,
                                              const Env& env) {
    const Value& opv = constr.at("op");
    static const char* const ops[] = {"==", "<=", ">=", "<", ">", "!="};
    std::string op;
    for (const char* o : ops)
        if (opv == Value(o)) op = o;
    if (op.empty()) throw _unsupported_operator_error(Value("constraint"), opv);

    LinearForm lhs, rhs;
    try {
        lhs = _accumulate_sum_to_dict(left, env, 1.0);
        rhs = _accumulate_sum_to_dict(right, env, 1.0);
    } catch (const SemanticError& e) {
        std::string label = label_suffix(constr);
        if (label.empty() || std::string(e.what()).rfind("Logical constraint", 0) != 0) throw;
        throw SemanticError(e.what() + label);
    }
    const double lconst = lhs.constant.as_double(), rconst = rhs.constant.as_double();
    module_logger().debug([&] {
        return "[SciPyCSCCodeGenerator] lhs_dict: " + coefs_text(lhs.coefs) + ", lhs_const: " + float_repr(lconst);
    });
    module_logger().debug([&] {
        return "[SciPyCSCCodeGenerator] rhs_dict: " + coefs_text(rhs.coefs) + ", rhs_const: " + float_repr(rconst);
    });

    std::vector<std::pair<int64_t, double>> entries;
    entries.reserve(lhs.coefs.size() + rhs.coefs.size());
    auto column = [&](const std::string& name) {
        auto it = var_indices.find(name);
        if (it == var_indices.end()) throw SemanticError("Variable '" + name + "' not indexed");
        return it->second;
    };
    // Columns the sums already found are not looked up again.
    auto add_side = [&](const Coefs& side, double k) {
        const auto& items = side.items();
        for (size_t i = 0; i < items.size(); ++i) {
            Coefs::ColumnRef col = side.column(i);
            const int64_t j = col ? col->second : column(items[i].first);
            const auto [sum, comp] = side.parts(i);
            entries.emplace_back(j, k * sum);
            if (comp != 0.0) entries.emplace_back(j, k * comp);
        }
    };
    add_side(lhs.coefs, 1.0);
    add_side(rhs.coefs, -1.0);
    std::vector<std::pair<int64_t, double>> row = merged_terms(std::move(entries));
    double rhs_value = rconst - lconst;

    if (op == "==" || op == "<=" || op == ">=") {
        _append_plain_row(row, op, rhs_value);
        return;
    }
    bool ground = true;
    for (const auto& e : row)
        if (std::fabs(e.second) > 1e-12) ground = false;
    if (op == "!=") {
        if (!ground) _raise_logical(constr, "!= between expressions");
        // A ground != holds or not: when it fails, 0 <= -1 makes the model infeasible.
        if (rhs_value == 0.0) _append_row({}, "<=", -1.0);
        return;
    }
    // Strict comparison: over integer columns with integral coefficients the row takes
    // integral values only, so < r is <= ceil(r) - 1 and > r is >= floor(r) + 1.
    // Over integer columns with fractional coefficients the row is scaled onto the integers first.
    const double m = _on_integer_columns(row) ? logic::integral_scale(row) : 0.0;
    if (m == 0.0)
        throw SemanticError("Strict comparison '" + op + "' over a continuous expression is not supported; use '" +
                            op + "=' instead" + label_suffix(constr));
    for (auto& e : row) e.second = std::nearbyint(e.second * m);
    const double r = logic::snapped(rhs_value * m);
    // Then onto the grid of the coefficients' common factor, the constant divided exactly.
    const double f = logic::common_factor(row);
    if (f != 1.0)
        for (auto& e : row) e.second /= f;
    if (op == "<")
        _append_row(row, "<=", logic::floor_div(std::ceil(r) - 1.0, f));
    else
        _append_row(row, ">=", logic::ceil_div(std::floor(r) + 1.0, f));
}

void SciPyCSCCodeGenerator::_translate_forall(const Value& constr, const Env& env) {
    Value iterators = constr.get("iterators");
    if (iterators.is_none()) throw _unsupported_type_error(Value("forall_constraint"), Value("missing iterators"));
    ValueList inner;
    if (constr.contains(Value("constraint"))) {
        inner.push_back(constr.at("constraint"));
    } else if (constr.contains(Value("constraints"))) {
        const Value& cs = constr.at("constraints");
        if (!cs.is_sequence())
            throw TypeError("forall 'constraints' must be a list, not " + std::string(kind_name(cs.kind())));
        inner = cs.items();
    } else {
        throw _unsupported_type_error(Value("forall_constraint"), Value("missing constraint(s)"));
    }
    if (_fast_forall(constr, env)) return;
    Value filter = constr.get("index_constraint");
    // Domains may depend on earlier iterators and on enclosing blocks; every combination of
    // the block's iterators is visited, the last one fastest.
    for (const Env& env2 : _iterate_iterators_dynamic(iterators, env)) {
        // A filter that cannot be evaluated is an error of the model, not a pass.
        if (!filter.is_none() && !_filter_holds(filter, env2)) continue;
        for (const Value& c2 : inner) handle_constraint(c2, env2);
    }
}

void SciPyCSCCodeGenerator::_record_collected_bounds(const Value& constr, const Env& env) {
    Value op = constr.get("op");
    bool ge = op == Value(">="), le = op == Value("<="), eq = op == Value("==");
    if (!ge && !le && !eq) return;
    // (x) >= (-1) is x >= -1
    Value left = unwrap_parens(constr.get("left")), right = unwrap_parens(constr.get("right"));
    auto is_var = [](const Value& n) {
        std::string t = node_type(n);
        return t == "name" || t == "indexed_name";
    };
    auto is_num = [](const Value& n) { return node_type(n) == "number"; };
    Value var, num;
    bool var_left;
    if (is_var(left) && is_num(right)) {
        var = left, num = right, var_left = true;
    } else if (is_var(right) && is_num(left)) {
        var = right, num = left, var_left = false;
    } else {
        return;
    }
    std::string vname = node_type(var) == "indexed_name" ? _multi_indexed_var_name(var, env) : var.at("value").str();
    // Bounds are kept by column name: a name whose text is another declaration's column (a
    // parameter p_1 beside the column of p[1]) bounds nothing.
    if (node_type(var) == "name")
        if (auto col = var_indices.find(vname); col != var_indices.end() && !_column_owned_by(col->second, vname, true))
            return;
    double val = py_float(num.get("value")).as_double();
    if (!std::isfinite(val)) return;
    // k >= x bounds x from above: read the operator from the variable's side.
    bool lower = eq || (var_left ? ge : le);
    bool upper = eq || (var_left ? le : ge);
    auto& lbs = *collected_lbs;
    auto& ubs = *collected_ubs;
    if (lower) {
        auto it = lbs.find(vname);
        if (it == lbs.end() || val > it->second) lbs[vname] = val;
    }
    if (upper) {
        auto it = ubs.find(vname);
        if (it == ubs.end() || val < it->second) ubs[vname] = val;
    }
    if (node_type(var) == "indexed_name") {
        // The base name carries the loosest bound over the variable's elements.
        std::string base = var.get("name").str();
        if (var_indices.count(base)) return;  // that name is another declaration's column
        if (lower) {
            auto it = lbs.find(base);
            if (it == lbs.end() || val < it->second) lbs[base] = val;
        }
        if (upper) {
            auto it = ubs.find(base);
            if (it == ubs.end() || val > it->second) ubs[base] = val;
        }
    }
}

}  // namespace zemra::matrixgen
