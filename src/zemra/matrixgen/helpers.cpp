// Shared error constructors, row and vector helpers, flat key/value data, tuple fields and
// the declaration lookups that several passes use.
#include <algorithm>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/index_text.hpp"

namespace zemra::matrixgen {

// This and the three constructors below return the error instead of throwing it, so nothing
// happens until the caller writes throw in front of the call.
SemanticError SciPyCSCCodeGenerator::_not_found_error(const Value& what, const Value& name) const {
    return SemanticError("Not found: " + what.str() + " '" + name.str() + "'");
}

SemanticError SciPyCSCCodeGenerator::_unsupported_type_error(const Value& context, const Value& typ) const {
    return SemanticError("Semantic Error: Unsupported " + context.str() + " type: " + typ.str());
}

SemanticError SciPyCSCCodeGenerator::_unsupported_operator_error(const Value& context, const Value& op) const {
    return SemanticError("Semantic Error: Unsupported operator in " + context.str() + ": " + op.str());
}

SemanticError SciPyCSCCodeGenerator::_unsupported_function_error(const Value& funcall) const {
    Value name = funcall.is_dict() ? funcall.get("name") : Value();
    // A call that is not a dict gives neither name nor line; the error is still built, with lineno
    // left empty. The same holds for a lineno that is not an integer.
    Value line = funcall.is_dict() ? funcall.get("lineno") : Value();
    std::optional<long> lineno;
    if (line.is_int()) lineno = static_cast<long>(line.as_int());
    // The line goes with the error, which names it once where it is shown.
    return SemanticError("Function '" + name.str() + "' is not supported by the SciPy code generator.", lineno);
}

// The first record stands, since the error ends the generation. A dexpr is no statement of its
// own here: what it refuses is the refusal of the statement that reads it, as on the Gurobi path.
void SciPyCSCCodeGenerator::_note_refused_statement(const Value& node, const PyException& e) {
    if (refused_statement_) return;
    Value line = node.is_dict() ? node.get("lineno") : Value();
    // A node without an integer lineno is stored with an empty Value as its line. The record
    // exists all the same, and its existence is what the guard above tests.
    refused_statement_.emplace(line.is_int() ? line : Value(), e.what());
}

// Applies coefficients by column position. "+" adds, "-" subtracts, and anything else, a null op
// included, overwrites: with 5 in the vector and a coefficient of 2 the result is 7, 3 or 2.
void SciPyCSCCodeGenerator::_update_vector_from_coef_dict(const Coefs& coef_dict, std::vector<double>& vector,
                                                          const char* op) {
    std::string o = op ? op : "";
    for (const auto& [name, coef] : coef_dict) {
        auto it = var_indices.find(name);
        // A name that has no column is skipped without an error.
        if (it == var_indices.end()) continue;
        int64_t pos = it->second;
        // The vector may be shorter than the column list, for instance when columns were added
        // after it was sized. Entries written earlier in the loop stay changed when this throws.
        if (pos < 0 || static_cast<size_t>(pos) >= vector.size()) throw IndexError("list index out of range");
        if (o == "+") vector[pos] += coef;
        else if (o == "-") vector[pos] -= coef;
        else vector[pos] = coef;
    }
}

// The row is dense and as wide as the column list is at this moment, so a column added afterwards
// has no entry in it.
std::vector<double> SciPyCSCCodeGenerator::_make_constraint_row(const Coefs& coef_dict) const {
    std::vector<double> row(var_names.size(), 0.0);
    for (const auto& [name, coef] : coef_dict) {
        auto it = var_indices.find(name);
        // Unlike _update_vector_from_coef_dict, a position outside the row is dropped, not thrown.
        // A negative one is dropped too, because the cast turns it into a huge number.
        if (it != var_indices.end() && static_cast<size_t>(it->second) < row.size()) row[it->second] += coef;
    }
    return row;
}

// The name may differ from base_name, so callers must go on with the returned one: if x and x_1
// are taken, the new column is x_2.
std::pair<std::string, int64_t> SciPyCSCCodeGenerator::_add_variable(const std::string& base_name, const Value& lower,
                                                                     const Value& upper) {
    std::string name = base_name;
    for (int64_t k = 1; var_indices.count(name); ++k) name = base_name + "_" + std::to_string(k);
    // The position must be read before the push, while the size still equals the index of the new
    // entry. Names, index map and the two bound lists grow together here; bounds, c and
    // integrality are not touched.
    int64_t pos = static_cast<int64_t>(var_names.size());
    var_names.push_back(name);
    var_indices[name] = pos;
    lower_bounds.list_items().push_back(lower);
    upper_bounds.list_items().push_back(upper);
    return {name, pos};
}

// Finds the field by its place in the type's declaration: with fields from and to, asking for "to"
// on ('a', 'b') gives 'b'. An empty Value means that the type or field is unknown or the value
// does not hold it.
Value SciPyCSCCodeGenerator::_resolve_tuple_field(const Value& tuple_type, const std::string& field,
                                                  const Value& tuple_val) const {
    // tuple_types stays unset until a pass fills it; reading it earlier fails as a missing Python
    // attribute would.
    if (!tuple_types) throw AttributeError("'SciPyCSCCodeGenerator' object has no attribute 'tuple_types'");
    const Value* fields = tuple_types->as_dict().find(tuple_type);
    if (!fields) return Value();
    if (!fields->is_sequence()) return Value();
    Value want(field);
    int64_t pos = 0;
    for (const Value& rec : fields->items()) {
        if (rec.at("name") == want) {
            if (tuple_val.is_tuple()) return tuple_val[Value(pos)];
            // A dict value is read by field name, so the position counted so far plays no part.
            if (tuple_val.is_dict() && tuple_val.as_dict().contains(want)) return tuple_val.as_dict().at(want);
            return Value();
        }
        ++pos;
    }
    return Value();
}

// Turns ['a', 1, 'b', 2] into {'a': 1, 'b': 2}. Anything else, an empty list included, gives an
// empty Value and not an empty dict.
Value SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(const Value& param_data) const {
    if (!param_data.is_list()) return Value();
    const ValueList& items = param_data.items();
    if (items.empty() || items.size() % 2) return Value();
    // All pairs are checked before the dict is built, so one bad pair rejects the whole list and
    // no partial result gets out.
    for (size_t i = 0; i < items.size(); i += 2)
        if (!items[i].is_str() || !items[i + 1].is_number()) return Value();
    Value d = Value::dict();
    for (size_t i = 0; i < items.size(); i += 2) d.as_dict().set(items[i], items[i + 1]);
    return d;
}

// Collects the parameter declarations by name, scanning the ast anew on each call. Without a
// usable declaration list the result is an empty dict, so callers can look names up without a test
// for none.
Value SciPyCSCCodeGenerator::_get_param_decl_map() const {
    static const char* const kinds[] = {"parameter_external",          "parameter_external_indexed",
                                        "parameter_external_explicit", "parameter_external_explicit_indexed",
                                        "parameter_inline",            "parameter_inline_indexed"};
    Value out = Value::dict();
    Value decls = ast.get("declarations", Value::list());
    if (!decls.is_sequence()) return out;
    for (const Value& rec : decls.items()) {
        if (!rec.is_dict()) continue;
        Value t = rec.get("type");
        bool is_param = false;
        for (const char* k : kinds)
            if (t == Value(k)) is_param = true;
        if (is_param) out.as_dict().set(rec.at("name"), rec);
    }
    return out;
}

// Returns iterator names, not set names: for e in Edges, with Edges declared as a set of tuples,
// the result holds "e". _should_include_sum_term compares its loop variables with such a list.
std::vector<std::string> SciPyCSCCodeGenerator::_get_tuple_set_names(const Value& iterators) const {
    std::vector<std::string> out;
    if (!iterators.is_sequence()) return out;
    for (const Value& it : iterators.items()) {
        if (!it.is_dict()) continue;
        Value rng = it.get("range", Value::dict());
        if (!rng.is_dict() || rng.get("type") != Value("named_set")) continue;
        Value set_name = rng.get("name");
        if (!set_name.is_str()) continue;
        Value decl = _find_decl(set_name.as_str());
        if (!decl.is_dict()) continue;
        Value t = decl.get("type");
        if (t == Value("set_of_tuples") || t == Value("set_of_tuples_external")) {
            Value name = it.get("iterator");
            // An iterator name is listed once, in order of first appearance.
            if (name.is_str() && std::find(out.begin(), out.end(), name.as_str()) == out.end())
                out.push_back(name.as_str());
        }
    }
    return out;
}

// A column of a tuple-indexed variable reached under another spelling of its tuple:
// x[(1,'a')] finds x[(1, 'a')].
std::optional<int64_t> SciPyCSCCodeGenerator::_resolve_tuple_index_varname(const std::string& vname) const {
    auto not_found = [&]() { return SemanticError("Variable '" + vname + "' not found in environment."); };
    size_t lb = vname.find('[');
    // A leading quote marks a string and not a column name, so it is refused even if a bracket
    // follows.
    if (lb == std::string::npos || (!vname.empty() && vname[0] == '\'')) throw not_found();
    std::string base = vname.substr(0, lb);
    std::string key = vname.substr(lb + 1);
    while (!key.empty() && key.back() == ']') key.pop_back();
    if (key.empty() || key.front() != '(' || key.back() != ')') throw not_found();
    std::optional<Value> lit = index_text::literal_eval(key);
    // Three outcomes: a position, a throw when no such column exists, and nullopt when the key is
    // no literal, as in x[(i, 1)] where i is still a name.
    if (!lit) return std::nullopt;
    std::string canon = base + "[" + lit->repr() + "]";
    auto it = var_indices.find(canon);
    if (it != var_indices.end()) return it->second;
    throw not_found();
}

// Binds the loop variables to one index tuple and decides whether that term belongs to the sum.
// The extended environment is returned with the verdict, so the caller can evaluate the term body
// with the same bindings.
std::pair<Env, bool> SciPyCSCCodeGenerator::_should_include_sum_term(const std::vector<std::string>& loop_vars,
                                                                     const ValueList& idx_tuple,
                                                                     const std::vector<std::string>& tuple_set_names,
                                                                     const Env& env, const Value& index_constraint) {
    // Work on a copy, so the bindings of one term do not leak into the caller's environment.
    Env out = env;
    // Only as many pairs are bound as both lists have; surplus names or values are ignored.
    size_t n = std::min(loop_vars.size(), idx_tuple.size());
    for (size_t i = 0; i < n; ++i) {
        Value v = idx_tuple[i];
        bool tuple_iter =
            std::find(tuple_set_names.begin(), tuple_set_names.end(), loop_vars[i]) != tuple_set_names.end();
        // An element of a tuple set that arrives as the list [1, 2] is bound as the tuple (1, 2).
        if (tuple_iter && v.is_list()) v = Value::tuple(v.items());
        out.set(loop_vars[i], std::move(v));
    }
    if (index_constraint.is_none()) return {std::move(out), true};
    bool include = true;
    try {
        include = _eval_expr(index_constraint, &out).constant.truthy();
    } catch (const PyException&) {
        // A condition that cannot be evaluated keeps the term. Only PyException is absorbed; other
        // exceptions reach the caller.
        include = true;
    }
    return {std::move(out), include};
}

}  // namespace zemra::matrixgen
