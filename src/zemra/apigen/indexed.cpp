// Indexed names: decision variables, tuple arrays and data subscripts.
#include <cstdlib>

#include "zemra/apigen/generator.hpp"
#include "zemra/apigen/literal.hpp"
#include "zemra/core/errors.hpp"

namespace zemra::apigen {

Value GurobiCodeGenerator::decl_dims(const Value* decl) const {
    if (!decl) return Value::list();
    Value d = decl->get("dimensions", Value::list());
    return d.is_list() ? d : Value::list();
}

bool GurobiCodeGenerator::is_tuple_indexed(const Value* decl) const {
    if (!decl) return false;
    Value dims = decl_dims(decl);
    if (dims.items().size() != 1) return false;
    const Value& d = dims.items()[0];
    if (node_type(d) != "named_set_dimension" || !d.get("name").is_str()) return false;
    const Value* set = find_declaration(d.get("name").as_str());
    if (!set) return false;
    std::string t = node_type(*set);
    return t == "set_of_tuples" || t == "set_of_tuples_external";
}

std::string GurobiCodeGenerator::index_expr(const Value& dim, const Scope& scope, bool symbolic) {
    if (!dim.is_dict()) return literal(dim);
    std::string t = node_type(dim);
    if (t == "field_access_index" || t == "field_access") return expr_field_access(dim, scope, symbolic).str();
    if (t == "number_literal_index" || t == "number") return literal(dim.at("value"));
    if (t == "string_literal") return dim.get("value").repr();
    if (t == "name_reference_index" || t == "name") {
        const Value& nm = dim.at(t == "name" ? "value" : "name");
        if (!nm.is_str()) return literal(nm);
        if (!scope.count(nm.as_str()) && gurobi_var_map.as_dict().find(nm.as_str()))
            throw ValueError("A subscript may not be a decision variable: " + nm.as_str());
        Value node = Value::dict({{"type", "name"}, {"value", nm}});
        return expr_name(node, scope, true).str();
    }
    if (t == "binop") {
        std::string l = index_expr(dim.at("left"), scope, symbolic);
        std::string r = index_expr(dim.at("right"), scope, symbolic);
        const Value& op = dim.at("op");
        std::string o = op.is_str() ? op.as_str() : "";
        // As in the sparse generator: a quotient is no index value (a list read at 1.0 fails).
        if (o != "+" && o != "-" && o != "*") throw SemanticError("Semantic Error: Unsupported operator in index: " + op.str());
        return "(" + l + " " + o + " " + r + ")";
    }
    if (t == "uminus") return "-(" + index_expr(dim.at("value"), scope, symbolic) + ")";
    if (t == "parenthesized_expression") return "(" + index_expr(dim.at("expression"), scope, symbolic) + ")";
    if (t == "tuple_literal") {
        std::vector<std::string> parts;
        for (const auto& el : dim.get("elements", Value::list()).items()) {
            if (el.is_dict() && node_type(el) == "boolean_literal")
                parts.push_back(el.get("value").truthy() ? "True" : "False");
            else
                parts.push_back(index_expr(el, scope, symbolic));
        }
        if (parts.size() == 1) return "(" + parts[0] + ",)";
        std::string out = "(";
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
        return out + ")";
    }
    // A composite subscript (another indexed name, a sum, ...) is written whole: data only.
    if (depends_on_decision_var(dim, scope))
        throw ValueError("A subscript may not depend on decision variables");
    Expr e = traverse(dim, scope, symbolic);
    return e.str();
}

std::string GurobiCodeGenerator::list_position(const Value* dim, const std::string& idx, const Scope& scope, bool whole) {
    std::string start = "1";
    // The first index as the whole number it is (n * 3 / 3 is 2.0 in Python: a list position
    // must be an int); the expression's text only where the data does not fix it.
    auto first = [&](const Value& node) {
        auto v = constant_int(node);
        return v ? std::to_string(*v) : traverse(node, {}, true).str();
    };
    if (dim && dim->is_dict()) {
        std::string t = node_type(*dim);
        if (t == "named_set_dimension") return set_index_name(dim->at("name").as_str()) + "[" + idx + "]";
        if (t == "range_index") {
            start = first(dim->at("start"));
        } else if (t == "named_range_dimension") {
            const std::string& rn = dim->at("name").as_str();
            const Value* rd = find_declaration(rn);
            std::string rt = rd ? node_type(*rd) : "";
            if (rt == "range_declaration_inline") {
                start = first(rd->at("start"));
            } else if (rt == "range_declaration_external") {
                const Value* r = data_dict.as_dict().find(rn);
                if (r && r->is_dict() && r->find("start")) start = literal(r->at("start"));
            } else if (rd) {
                // A dimension over a named set: position in the set.
                return set_index_name(rn) + "[" + idx + "]";
            }
        }
    }
    // An index that may be a float (i * 1.5 - i * 0.5 is 2.0) reaches here only where it is one of
    // the dimension's whole values: as a list position it must be an int.
    if (!whole) {
        position_helper_used_ = true;
        return "_zm_pos((" + idx + ") - " + start + ")";
    }
    return "((" + idx + ") - " + start + ")";
}

// Whether keyed data may lack entries for some index values (unknown domains count as may).
bool GurobiCodeGenerator::keyed_data_incomplete(const Value* decl, const Value& data) const {
    Value dims = decl_dims(decl);
    if (dims.items().empty()) return true;
    int64_t want = 1;
    size_t used = whole_index_keys(data.as_dict()) ? dims.items().size() : 1;
    for (size_t p = 0; p < used; ++p) {
        auto vals = dimension_values(dims.items()[p]);
        if (!vals) return true;
        want *= static_cast<int64_t>(vals->items().size());
    }
    int64_t have = static_cast<int64_t>(data.as_dict().size());
    bool nested = !data.as_dict().empty() && data.as_dict().values()[0].is_dict() && dims.items().size() > 1;
    if (nested) {
        auto inner = dimension_values(dims.items()[1]);
        if (!inner) return true;
        bool missing = false;
        data.as_dict().for_each([&](const Value&, const Value& row) {
            if (!row.is_dict() || row.as_dict().size() < inner->items().size()) missing = true;
        });
        return missing || have < want;
    }
    return have < want;
}

// A subscript that a loop variable fixes: the variable itself, moved by a whole constant (t - 1,
// 2 + t), or one field of the tuple it stands for (t.k).
struct LoopSubscript {
    std::string var;
    int64_t shift = 0;
    std::string field;
    std::optional<size_t> field_at;  // the field's position in the loop's tuples
    bool plain() const { return shift == 0 && field.empty(); }
    // The index value when the variable takes `v`; none where that is not known here.
    std::optional<Value> at(const Value& v) const {
        if (!field.empty()) {
            if (!field_at || !v.is_sequence() || *field_at >= v.items().size()) return std::nullopt;
            return v.items()[*field_at];
        }
        if (shift == 0) return v;
        if (!v.is_intlike()) return std::nullopt;
        return Value(v.as_int() + shift);
    }
};

namespace {
// The value of a constant subscript, or None.
Value constant_subscript(const Value& d) {
    std::string t = node_type(d);
    if (t == "number_literal_index" || t == "number" || t == "string_literal") return d.get("value");
    if (t == "uminus") {
        Value v = constant_subscript(d.get("value"));
        return v.is_number() ? py_neg(v) : Value();
    }
    if (t == "tuple_literal") {
        ValueList parts;
        for (const auto& el : d.get("elements", Value::list()).items()) {
            Value v = constant_subscript(el);
            if (v.is_none()) return Value();
            parts.push_back(v);
        }
        return Value::tuple(std::move(parts));
    }
    return Value();
}

std::optional<LoopSubscript> loop_subscript(const Value& d) {
    std::string t = node_type(d);
    if (t == "name" || t == "name_reference_index") {
        Value nm = d.get(t == "name" ? "value" : "name");
        if (nm.is_str()) return LoopSubscript{nm.as_str()};
        return std::nullopt;
    }
    if (t == "parenthesized_expression") return loop_subscript(d.get("expression"));
    if (t == "field_access" || t == "field_access_index") {
        Value base = d.get("base"), field = d.get("field");
        if (node_type(base) != "name" || !base.get("value").is_str() || !field.is_str()) return std::nullopt;
        return LoopSubscript{base.get("value").as_str(), 0, field.as_str()};
    }
    if (t != "binop" || !d.get("op").is_str()) return std::nullopt;
    const std::string op = d.get("op").as_str();
    if (op != "+" && op != "-") return std::nullopt;
    auto whole = [](const Value& v) -> std::optional<int64_t> {
        Value c = constant_subscript(v);
        if (c.is_intlike() && std::llabs(c.as_int()) < (int64_t{1} << 40)) return c.as_int();
        return std::nullopt;
    };
    auto left = loop_subscript(d.get("left"));
    if (auto c = whole(d.get("right")); left && left->field.empty() && c) {
        left->shift += op == "+" ? *c : -*c;
        return left;
    }
    auto right = loop_subscript(d.get("right"));
    if (auto c = whole(d.get("left")); op == "+" && right && right->field.empty() && c) {
        right->shift += *c;
        return right;
    }
    return std::nullopt;
}
}  // namespace

// A subscript written as a constant must name an index value of its dimension.
void GurobiCodeGenerator::check_constant_subscripts(const std::string& name, const Value* decl, const Value& dims) const {
    Value ddims = decl_dims(decl);
    if (!dims.is_list()) return;
    ValueList subs = dims.items();
    if (subs.size() == 1 && node_type(subs[0]) == "tuple_literal" && !is_tuple_indexed(decl))
        subs = subs[0].get("elements", Value::list()).items();
    for (size_t p = 0; p < subs.size() && p < ddims.items().size(); ++p) {
        Value v = constant_subscript(subs[p]);
        if (v.is_none()) continue;
        auto values = dimension_values(ddims.items()[p]);
        if (values && !values->contains(v))
            throw SemanticError("'" + name + "' has no index value " + v.repr() + " in its dimension " +
                                std::to_string(p + 1));
    }
}

// A subscript that names a set, a range or an array (`servings[Nutrients]`) stands for many
// index values, not one: refused here, in the sparse generator's words, rather than left to
// the program's look-up of a list.
void GurobiCodeGenerator::check_whole_subscripts(const std::string& name, bool is_var, const Value& dims,
                                                 const Scope& scope) const {
    ValueList subs = dims.items();
    if (subs.size() == 1 && node_type(subs[0]) == "tuple_literal") subs = subs[0].get("elements", Value::list()).items();
    auto named = [&](const Value& s) -> Value {
        std::string t = node_type(s);
        Value nm = t == "name" ? s.get("value") : t == "name_reference_index" ? s.get("name") : Value();
        return nm.is_str() && !scope.count(nm.as_str()) ? nm : Value();
    };
    bool refused = false;
    for (const auto& s : subs) {
        Value nm = named(s);
        refused = refused || (nm.is_str() && holds_many_values(nm.as_str()));
    }
    if (!refused) return;
    ValueList idx;
    for (const auto& s : subs) {
        Value nm = named(s);
        std::string t = node_type(s);
        const Value* sd = nm.is_str() ? find_declaration(nm.as_str()) : nullptr;
        std::string st = sd ? node_type(*sd) : "";
        if (st == "typed_set" || st == "typed_set_external" || st == "set_declaration" ||
            st.rfind("set_of_tuples", 0) == 0)
            idx.push_back(set_elements(nm.as_str()));
        else if (t == "number_literal_index" || t == "number" || t == "string_literal")
            idx.push_back(s.get("value"));
        else
            idx.push_back(s.get(t == "name" ? "value" : "name"));  // a name, or a loop variable's
    }
    if (is_var)
        throw SemanticError("Index " + Value::list(idx).str() + " for '" + name + "' is out of declared domain");
    throw SemanticError("Parameter or variable '" + name + "' with indices " + Value::list(idx).str() +
                        " not found in environment.");
}

// A subscript that is a field of a loop variable over a set of tuples takes the field's value
// in every element of that set: each must be an index value of its dimension. Checked here,
// where the model line is known, and not left to a bare KeyError of the program.
void GurobiCodeGenerator::check_field_subscripts(const std::string& name, const Value* decl, const Value& dims,
                                                 const Scope& scope) const {
    Value ddims = decl_dims(decl);
    // A tuple array is indexed by its one index set; a field outside it is the sparse
    // generator's failed look-up, in its words.
    bool tuple_array = decl && node_type(*decl).rfind("tuple_array", 0) == 0 && decl->get("index_set").is_str();
    if (tuple_array)
        ddims = Value::list({Value::dict({{"type", "named_set_dimension"}, {"name", decl->get("index_set")}})});
    if (!dims.is_list() || dims.items().size() != ddims.items().size()) return;
    for (size_t p = 0; p < dims.items().size(); ++p) {
        const Value& sub = dims.items()[p];
        std::string t = node_type(sub);
        if (t != "field_access" && t != "field_access_index") continue;
        Value base = sub.get("base");
        Value field = sub.get("field");
        if (node_type(base) != "name" || !base.get("value").is_str() || !field.is_str()) continue;
        const std::string var = base.get("value").as_str();
        auto set_it = scope.find(loop_set_key(var));
        if (set_it == scope.end() || scope.count(loop_filter_key(var))) continue;
        const Value* set_decl = find_declaration(set_it->second);
        if (!set_decl || !set_decl->get("tuple_type").is_str()) continue;
        const Value* fields = tuple_types_.as_dict().find(set_decl->get("tuple_type"));
        if (!fields || !fields->is_sequence()) continue;
        size_t pos = 0;
        while (pos < fields->items().size() && !(fields->items()[pos].is_dict() && fields->items()[pos].get("name") == field))
            ++pos;
        if (pos == fields->items().size()) continue;
        auto values = dimension_values(ddims.items()[p]);
        if (!values) continue;
        Value elems = set_elements(set_it->second);
        for (const auto& e : elems.items()) {
            if (!e.is_sequence() || pos >= e.items().size()) continue;
            const Value& v = e.items()[pos];
            if (!values->contains(v)) {
                if (tuple_array)
                    throw SemanticError("Parameter or variable '" + name + "' with indices " +
                                        Value::list({v}).str() + " not found in environment.");
                std::string dim = ddims.items()[p].get("name").is_str() ? "'" + ddims.items()[p].get("name").as_str() + "'"
                                                                        : "dimension " + std::to_string(p + 1);
                throw SemanticError("Index [" + v.repr() + "] for '" + name + "' is out of declared domain: the element " +
                                    literal(e) + " of '" + set_it->second + "' has " + field.as_str() + " " + v.repr() +
                                    ", which is not in " + dim);
            }
        }
    }
}

Expr GurobiCodeGenerator::expr_indexed_name(const Value& n, const Scope& scope, bool symbolic) {
    const std::string base_name = n.at("name").as_str();
    const std::string base = py(base_name);
    const Value* decl = find_declaration(base_name);
    bool is_var = gurobi_var_map.as_dict().find(base_name) != nullptr;
    const Value& dims = n.at("dimensions");
    if (!dims.is_list() || dims.items().empty()) throw ValueError("Indexed name '" + base_name + "' has no subscript");
    check_whole_subscripts(base_name, is_var, dims, scope);
    // A data subscript outside its dimension is read by the data case below, the same way
    // whether written as a constant, taken by a loop variable or by a field of one.
    const std::string dt = decl ? node_type(*decl) : "";
    const bool tuple_array = dt == "tuple_array" || dt == "tuple_array_external";
    const Value* held = data_dict.as_dict().find(base_name);
    if (is_var || is_tuple_indexed(decl) || tuple_array || !held || !(held->is_dict() || held->is_sequence())) {
        check_constant_subscripts(base_name, decl, dims);
        check_field_subscripts(base_name, decl, dims, scope);
    }

    if (is_tuple_indexed(decl)) {
        const Value& idx = dims.items()[0];
        std::string key = index_expr(idx, scope, symbolic);
        if (is_var) return Expr(variable_read(base_name, decl, dims.items(), {key}, scope));
        std::string set = decl_dims(decl).items()[0].at("name").as_str();
        return Expr(bind_repeated(
            keyed_tuple_entry(base_name, idx, key, set, scope,
                              set_member_read(base_name, idx, key, set, scope, true,
                                              "(" + base + "[" + key + "] if isinstance(" + base + ", dict) else " +
                                                  base + "[" + set_index_name(set) + "[" + key + "]])")),
            {key}));
    }
    if (is_var) {
        std::vector<std::string> keys;
        for (const auto& d : dims.items()) keys.push_back(index_expr(d, scope, symbolic));
        return Expr(variable_read(base_name, decl, dims.items(), keys, scope));
    }
    if (tuple_array) {
        std::string out = base, key;
        for (const auto& d : dims.items()) out += "[" + (key = index_expr(d, scope, symbolic)) + "]";
        refuse_known_tuple_keys(base_name, decl, dims, scope);
        if (dims.items().size() == 1 && decl->get("index_set").is_str())
            return Expr(bind_repeated(set_member_read(base_name, dims.items()[0], key, decl->get("index_set").as_str(), scope, false,
                                        out), {key}));
        return Expr(out);
    }

    // Data: a dict is read by key, nested lists by list position.
    Value dims_decl = decl_dims(decl);
    ValueList subs = dims.items();
    if (subs.size() == 1 && subs[0].is_dict() && node_type(subs[0]) == "tuple_literal")
        subs = subs[0].get("elements", Value::list()).items();
    if (subs.empty()) throw ValueError("Indexed name '" + base_name + "' has no subscript");
    const Value* container = data_dict.as_dict().find(base_name);
    bool is_dict = dict_params_.count(base_name) || (container && container->is_dict());
    bool tuple_keys = container && container->is_dict() && whole_index_keys(container->as_dict());
    std::vector<std::string> raw;
    for (const auto& s : subs) raw.push_back(index_expr(s, scope, symbolic));
    auto dim_at = [&](size_t p) -> const Value* {
        return p < dims_decl.items().size() ? &dims_decl.items()[p] : nullptr;
    };
    std::vector<std::string> pos;
    for (size_t p = 0; p < raw.size(); ++p)
        pos.push_back(list_position(dim_at(p), raw[p], scope, !may_have_fraction(subs[p], scope)));
    std::string list_access = base;
    for (const auto& p : pos) list_access += "[" + p + "]";
    if (!is_dict) {
        // List data holds every index value of its dimensions and nothing else: an index
        // outside them is passed over in a sum and refused elsewhere, never a list position
        // that wraps round or runs past the end.
        if (!container || !container->is_sequence() || dims_decl.items().size() != subs.size() ||
            subscripts_in_domain(decl, subs, scope) || check_entries_read(base_name, decl, *container, subs, scope, false))
            return Expr(list_access);
        std::string inside = list_inside_test(dims_decl, raw, pos, base);
        if (in_sum_term()) {
            sum_guards_.back().push_back(inside);
            return Expr(list_access);
        }
        return Expr(bind_repeated("(" + list_access + " if " + inside + " else " + missing_entry_test(base_name, decl, raw, false) + ")", raw));
    }
    auto access = [&]() -> std::string {
        if (!tuple_keys && raw.size() > 1 && container && container->is_dict() && !container->as_dict().empty()) {
            // Keyed rows that are themselves keyed (#[a: #[b: v]#]#): one key per level, and list
            // positions below the first level that holds a list.
            Value level = *container;
            std::string out = base;
            for (size_t k = 0; k < raw.size(); ++k) {
                if (level.is_dict()) {
                    out += "[" + raw[k] + "]";
                    Value next;
                    level.as_dict().for_each([&](const Value&, const Value& v) {
                        if (next.is_none()) next = v;
                    });
                    level = next;
                } else {
                    out += "[" + pos[k] + "]";
                    level = level.is_sequence() && !level.items().empty() ? level.items()[0] : Value();
                }
            }
            if (container->as_dict().values()[0].is_dict()) return std::string(out);
        }
        if (tuple_keys || raw.size() > 1) {
            std::string tup = "(";
            for (size_t i = 0; i < raw.size(); ++i) tup += (i ? ", " : "") + raw[i];
            tup += ")";
            // Rows keyed by the first index: the remaining subscripts are list positions.
            std::string rest;
            for (size_t i = 1; i < pos.size(); ++i) rest += "[" + pos[i] + "]";
            if (rest.empty()) rest = "[" + pos[0] + "]";
            const std::string& r0 = raw[0];
            return std::string("(" + base + "[" + tup + "] if isinstance(" + base + ", dict) and (" + tup + ") in " + base +
                        " else (" + base + "[" + r0 + "]" + rest + " if isinstance(" + base + ", dict) and " + r0 +
                        " in " + base + " and isinstance(" + base + "[" + r0 + "], (list,tuple)) else " + list_access +
                        "))");
        }
        return std::string("(" + base + "[" + raw[0] + "] if isinstance(" + base + ", dict) else " + base + "[" + pos[0] + "])");
    };
    if (!(container && container->is_dict()) ||
        (!keyed_data_incomplete(decl, *container) && subscripts_in_domain(decl, subs, scope)))
        return Expr(bind_repeated(access(), raw));
    // Keyed data that leaves entries out: those the loops are known to read are checked here;
    // the program tests the others as it reads them.
    if (check_entries_read(base_name, decl, *container, subs, scope, tuple_keys)) return Expr(bind_repeated(access(), raw));
    std::string present;
    if (tuple_keys) {
        std::string tup = raw.size() == 1 ? raw[0] : "(";
        if (raw.size() > 1) {
            for (size_t i = 0; i < raw.size(); ++i) tup += (i ? ", " : "") + raw[i];
            tup += ")";
        }
        present = "(" + tup + ") in " + base;
    } else {
        // One test per level of keyed rows.
        Value level = *container;
        std::string at = base;
        for (size_t k = 0; k < raw.size() && level.is_dict(); ++k) {
            present += (k ? " and " : "") + raw[k] + " in " + at;
            at += "[" + raw[k] + "]";
            Value next;
            level.as_dict().for_each([&](const Value&, const Value& v) {
                if (next.is_none()) next = v;
            });
            level = next;
        }
        present = "(" + present + ")";
    }
    // Inside a sum, a term whose index lies outside the parameter's index set is passed over,
    // as the sparse generator does; a term inside it, and any read elsewhere, is a data error.
    if (in_sum_term()) {
        sum_guards_.back().push_back("(" + present + " or " + missing_entry_test(base_name, decl, raw, true) + ")");
        return Expr(bind_repeated(access(), raw));
    }
    return Expr(bind_repeated("(" + access() + " if " + present + " else " + missing_entry_test(base_name, decl, raw, false) + ")", raw));
}

// The value a loop variable, or one field of it, first takes where the loops surely reach the
// expression; none where that is not known here.
std::optional<Value> GurobiCodeGenerator::first_loop_value(const Value& node, const Scope& scope) const {
    std::string t = node_type(node);
    if ((t != "name" && t != "field_access") || !surely_reached(scope)) return std::nullopt;
    auto ls = scoped_loop_subscript(node, scope);
    if (!ls || (t == "name" ? !ls->plain() : ls->field.empty())) return std::nullopt;
    auto values = loop_values(ls->var, scope);
    if (!values || values->items().empty()) return std::nullopt;
    return ls->at(values->items().front());
}

// A subscript fixed by a loop variable in scope, with the position of its field in the tuples of
// the loop's set.
std::optional<LoopSubscript> GurobiCodeGenerator::scoped_loop_subscript(const Value& sub, const Scope& scope) const {
    auto ls = loop_subscript(sub);
    if (!ls || !scope.count(ls->var)) return std::nullopt;
    if (ls->field.empty()) return ls;
    auto set = scope.find(loop_set_key(ls->var));
    const Value* set_decl = set == scope.end() ? nullptr : find_declaration(set->second);
    if (!set_decl || !set_decl->get("tuple_type").is_str()) return ls;
    const Value* fields = tuple_types_.as_dict().find(set_decl->get("tuple_type"));
    if (!fields || !fields->is_sequence()) return ls;
    for (size_t pos = 0; pos < fields->items().size(); ++pos)
        if (fields->items()[pos].is_dict() && fields->items()[pos].get("name") == Value(ls->field)) ls->field_at = pos;
    return ls;
}

// Whether every value the subscripts take is an index value of the parameter: constants
// (checked on their own) and loop variables over the dimension's set or a part of it.
bool GurobiCodeGenerator::subscripts_in_domain(const Value* decl, const ValueList& subs, const Scope& scope) const {
    Value dims = decl_dims(decl);
    if (dims.items().size() != subs.size()) return false;
    for (size_t p = 0; p < subs.size(); ++p) {
        const Value& dim = dims.items()[p];
        if (Value c = constant_subscript(subs[p]); !c.is_none()) {
            auto domain = dimension_values(dim);
            if (!domain || !domain->contains(c)) return false;
            continue;
        }
        auto ls = scoped_loop_subscript(subs[p], scope);
        if (!ls) return false;
        auto set = scope.find(loop_set_key(ls->var));
        if (ls->plain() && set != scope.end() && dim.get("name") == Value(set->second)) continue;
        // Ranges of whole numbers are compared by their ends, whatever their length.
        if (ls->field.empty())
            if (auto span = int_span(dim))
                if (auto run = loop_span(ls->var, scope)) {
                    if (run->first > run->second ||
                        (span->first <= run->first + ls->shift && run->second + ls->shift <= span->second))
                        continue;
                    return false;
                }
        auto values = loop_values(ls->var, scope);
        auto domain = dimension_values(dim);
        if (!values || !domain) return false;
        Value in = Value::dict();
        for (const auto& v : domain->items()) in.as_dict().set(v, Value());
        for (const auto& v : values->items()) {
            auto x = ls->at(v);
            if (!x || !in.as_dict().contains(*x)) return false;
        }
    }
    return true;
}

// Whether every loop around a statement runs its body at least once whatever the element: no
// loop has a filter, and each runs over values the model and data fix, at least one of them.
bool GurobiCodeGenerator::surely_reached(const Scope& scope) const {
    for (const auto& [key, text] : scope) {
        // The marks of a variable (its set, range, filter, ...) start with a control character.
        if (key.empty() || static_cast<unsigned char>(key[0]) < 0x20) continue;
        if (scope.count(loop_filter_key(key))) return false;
        auto values = loop_values(key, scope);
        if (!values || values->items().empty()) return false;
    }
    return true;
}

// The first and last value of a dimension over a range, when the model and data fix them.
std::optional<std::pair<int64_t, int64_t>> GurobiCodeGenerator::int_span(const Value& dim) const {
    std::string t = node_type(dim);
    if (t == "range_index") {
        auto a = constant_int(dim.get("start")), b = constant_int(dim.get("end"));
        if (a && b) return std::make_pair(*a, *b);
        return std::nullopt;
    }
    if (!dim.get("name").is_str()) return std::nullopt;
    const Value* d = find_declaration(dim.get("name").as_str());
    std::string dt = d ? node_type(*d) : "";
    if (dt == "range_declaration_inline") {
        auto a = constant_int(d->get("start")), b = constant_int(d->get("end"));
        if (a && b) return std::make_pair(*a, *b);
    } else if (dt == "range_declaration_external") {
        const Value* r = data_dict.as_dict().find(dim.get("name").as_str());
        if (r && r->is_dict() && r->get("start").is_intlike() && r->get("end").is_intlike())
            return std::make_pair(r->at("start").as_int(), r->at("end").as_int());
    }
    return std::nullopt;
}

// The first and last value of a loop variable over a range, when the model and data fix them.
std::optional<std::pair<int64_t, int64_t>> GurobiCodeGenerator::loop_span(const std::string& var,
                                                                          const Scope& scope) const {
    if (auto set = scope.find(loop_set_key(var)); set != scope.end())
        return int_span(Value::dict({{"type", "named_range_dimension"}, {"name", set->second}}));
    auto range = scope.find(loop_range_key(var));
    if (range == scope.end()) return std::nullopt;
    size_t colon = range->second.find(':');
    return std::make_pair(std::stoll(range->second.substr(0, colon)), std::stoll(range->second.substr(colon + 1)));
}

// The values a loop variable runs over, where the model and data fix them.
std::optional<Value> GurobiCodeGenerator::loop_values(const std::string& var, const Scope& scope) const {
    if (auto set = scope.find(loop_set_key(var)); set != scope.end())
        return dimension_values(Value::dict({{"type", "named_set_dimension"}, {"name", set->second}}));
    auto range = scope.find(loop_range_key(var));
    if (range == scope.end()) return std::nullopt;
    size_t colon = range->second.find(':');
    int64_t first = std::stoll(range->second.substr(0, colon)), last = std::stoll(range->second.substr(colon + 1));
    if (last - first > 1000000) return std::nullopt;
    ValueList out;
    for (int64_t i = first; i <= last; ++i) out.push_back(Value(i));
    return Value::list(std::move(out));
}

std::string GurobiCodeGenerator::domain_text(const Value& dim) const {
    std::string t = node_type(dim);
    std::string dt;
    if (dim.get("name").is_str())
        if (const Value* d = find_declaration(dim.get("name").as_str())) dt = node_type(*d);
    if (dt == "typed_set" || dt == "typed_set_external" || dt == "set_declaration" || dt == "set_of_tuples" ||
        dt == "set_of_tuples_external")
        return set_index_name(dim.get("name").as_str());
    if (t == "range_index" || dt == "range_declaration_inline" || dt == "range_declaration_external") {
        auto values = dimension_values(dim);
        if (!values) return "None";
        if (values->items().empty()) return "()";
        return "range(" + literal(values->items().front()) + ", " + literal(values->items().back()) + " + 1)";
    }
    return "None";
}

// A read of data over the set `set` at one member, `access` as written. As it stands where the
// loops keep the member inside the set; otherwise, as on the sparse path, a member outside it is
// passed over in a sum for a parameter indexed by tuples, and refused elsewhere and for a tuple
// array, at generation where the loops show it, else when the program reads it.
std::string GurobiCodeGenerator::set_member_read(const std::string& name, const Value& sub, const std::string& key,
                                                 const std::string& set, const Scope& scope, bool tuple_key,
                                                 const std::string& access) {
    auto refusal = [&](const Value& v) {
        return tuple_key ? "Not found: tuple-indexed variable or parameter '" + name + "[" + v.repr() + "]'"
                         : "Parameter or variable '" + name + "' with indices " + Value::list({v}).str() +
                               " not found in environment.";
    };
    const bool in_sum = tuple_key && in_sum_term();
    Value members = set_elements(set);
    auto var = scoped_loop_subscript(sub, scope);
    bool known = conditional_branches_ == 0;
    for (const auto& g : sum_guards_) known = known && g.empty();
    if (known && var && var->plain() && !scope.count(loop_filter_key(var->var))) {
        auto own = scope.find(loop_set_key(var->var));
        if (own != scope.end() && own->second == set) return access;
        if (auto values = loop_values(var->var, scope)) {
            Value in = Value::dict();
            for (const auto& m : members.items()) in.as_dict().set(m, Value());
            bool outside = false;
            for (const auto& v : values->items()) {
                if (in.as_dict().contains(v)) continue;
                if (!in_sum) throw SemanticError(refusal(v));
                outside = true;
            }
            if (!outside) return access;
        }
    }
    std::string present = "(" + key + ") in " + set_index_name(set);
    if (in_sum) {
        sum_guards_.back().push_back(present);
        return access;
    }
    gap_helper_used_ = true;
    std::string line = statement_line_ ? std::to_string(*statement_line_) : "None";
    std::string text = tuple_key ? "\"Not found: tuple-indexed variable or parameter '" + name + "[\" + repr(" + key +
                                       ") + \"]'\""
                                 : "None";
    return "(" + access + " if " + present + " else _zm_gap(" + str_repr(name) + ", (" + key + ",), None, " + line +
           ", " + text + "))";
}

// Keyed data over a set of tuples that leaves members of the set out: reading one of those is the
// sparse generator's error wherever the read stands, inside a sum too. Refused here where the
// loops show the read is made, tested by the program where they do not.
std::string GurobiCodeGenerator::keyed_tuple_entry(const std::string& name, const Value& sub, const std::string& key,
                                                   const std::string& set, const Scope& scope, const std::string& read) {
    const Value* held = data_dict.as_dict().find(name);
    if (!held || !held->is_dict()) return read;
    Value members = set_elements(set);
    const Dict& given = held->as_dict();
    bool complete = true;
    for (const auto& m : members.items()) complete = complete && given.contains(m);
    if (complete) return read;
    auto refuse = [&](const Value& v) {
        throw SemanticError("Not found: tuple-indexed variable or parameter '" + name + "[" + v.repr() + "]'");
    };
    bool known = conditional_branches_ == 0 && surely_reached(scope);
    for (const auto& g : sum_guards_) known = known && g.empty();
    if (known) {
        Value c = constant_subscript(sub);
        auto var = c.is_none() ? scoped_loop_subscript(sub, scope) : std::nullopt;
        std::optional<Value> values;
        if (!c.is_none()) values = Value::list({c});
        else if (var && var->plain()) values = loop_values(var->var, scope);
        if (values) {
            for (const auto& v : values->items())
                if (members.contains(v) && !given.contains(v)) refuse(v);
            return read;
        }
    }
    gap_helper_used_ = true;
    std::string line = statement_line_ ? std::to_string(*statement_line_) : "None";
    return "(" + read + " if (" + key + ") in " + py(name) + " else _zm_gap(" + str_repr(name) + ", (" + key +
           ",), None, " + line + ", \"Not found: tuple-indexed variable or parameter '" + name + "[\" + repr(" + key +
           ") + \"]'\"))";
}

// The program's test that list data holds the entry at these subscripts: each index value in
// its dimension, or, where the dimension's values are not known here, a list position inside
// the list at that level.
std::string GurobiCodeGenerator::list_inside_test(const Value& dims, const std::vector<std::string>& raw,
                                                  const std::vector<std::string>& pos, const std::string& base) const {
    std::string out, at = base;
    for (size_t p = 0; p < raw.size(); ++p) {
        std::string dom = domain_text(dims.items()[p]);
        out += p ? " and " : "(";
        out += dom != "None" ? "(" + raw[p] + ") in " + dom : "0 <= " + pos[p] + " < len(" + at + ")";
        at += "[" + pos[p] + "]";
    }
    return out + ")";
}

std::string GurobiCodeGenerator::missing_entry_test(const std::string& name, const Value* decl,
                                                    const std::vector<std::string>& raw, bool pass_over) {
    gap_helper_used_ = true;
    std::string idx = "(";
    for (size_t i = 0; i < raw.size(); ++i) idx += (i ? ", " : "") + raw[i];
    idx += raw.size() == 1 ? ",)" : ")";
    std::string doms = "None";
    if (pass_over) {
        Value dims = decl_dims(decl);
        if (dims.items().size() == raw.size()) {
            doms = "(";
            for (size_t i = 0; i < raw.size(); ++i) doms += (i ? ", " : "") + domain_text(dims.items()[i]);
            doms += raw.size() == 1 ? ",)" : ")";
        } else {
            doms = "(None,)";  // index values not known here: passed over
        }
    }
    std::string line = statement_line_ ? std::to_string(*statement_line_) : "None";
    return "_zm_gap(" + str_repr(name) + ", " + idx + ", " + doms + ", " + line + ")";
}

namespace {
bool entry_given(const Value& data, const ValueList& idx, bool tuple_keys) {
    if (tuple_keys) return data.as_dict().contains(idx.size() == 1 ? idx[0] : Value::tuple(idx));
    const Value* at = &data;
    for (const auto& k : idx) {
        if (!at->is_dict()) return true;  // list rows hold every position
        at = at->as_dict().find(k);
        if (!at) return false;
    }
    return true;
}
}  // namespace

// The entries that loops over whole, known sets read without a condition: one the data leaves
// out is refused now, with the statement's line, where the data shows it. True when every
// entry read is given, so that the program need not test them.
bool GurobiCodeGenerator::check_entries_read(const std::string& name, const Value* decl, const Value& data,
                                             const ValueList& subs, const Scope& scope, bool tuple_keys) const {
    if (conditional_branches_ > 0) return false;
    for (const auto& g : sum_guards_)
        if (!g.empty()) return false;  // an earlier test of the term may pass it over
    // One choice per distinct loop variable or constant; each subscript takes one of them.
    std::vector<ValueList> choices;
    std::vector<size_t> choice_of;
    std::vector<LoopSubscript> sub_of;  // how each subscript takes its choice
    std::map<std::string, size_t> vars;
    int64_t total = 1;
    for (const auto& s : subs) {
        Value c = constant_subscript(s);
        if (!c.is_none()) {
            choice_of.push_back(choices.size());
            sub_of.emplace_back();
            choices.push_back({c});
            continue;
        }
        auto ls = scoped_loop_subscript(s, scope);
        if (!ls) return false;
        const std::string var = ls->var;
        sub_of.push_back(*ls);
        if (auto seen = vars.find(var); seen != vars.end()) {
            choice_of.push_back(seen->second);
            continue;
        }
        if (scope.count(loop_filter_key(var))) return false;
        auto values = loop_values(var, scope);
        if (!values) return false;
        total *= static_cast<int64_t>(values->items().size());
        if (total > 1000000) return false;
        vars[var] = choices.size();
        choice_of.push_back(choices.size());
        choices.push_back(values->items());
    }
    if (total == 0) return true;
    bool given = true;
    const bool in_sum = in_sum_term();
    Value dims = decl_dims(decl);
    std::vector<std::optional<Value>> domains;
    for (size_t p = 0; p < subs.size(); ++p) {
        std::optional<Value> d;
        if (p < dims.items().size())
            if (auto vals = dimension_values(dims.items()[p])) {
                d = Value::dict();
                for (const auto& v : vals->items()) d->as_dict().set(v, Value());
            }
        if (!d && data.is_sequence()) return false;  // the program tests what lies inside
        domains.push_back(std::move(d));
    }
    std::vector<size_t> at(choices.size(), 0);
    ValueList idx(subs.size());
    while (true) {
        for (size_t p = 0; p < subs.size(); ++p) {
            auto x = sub_of[p].at(choices[choice_of[p]][at[choice_of[p]]]);
            if (!x) return false;  // the program tests it
            idx[p] = *x;
        }
        bool inside = true;
        for (size_t p = 0; p < idx.size(); ++p)
            inside = inside && domains[p] && domains[p]->as_dict().contains(idx[p]);
        // List data holds an entry exactly at the index values of its dimensions.
        if (data.is_sequence() ? !inside : !entry_given(data, idx, tuple_keys)) {
            if (inside || !in_sum) {
                // Only a read the loops around it certainly reach is refused now; behind a
                // filter or a loop that may run no time the program tests it as it reads.
                if (!surely_reached(scope)) return false;
                throw SemanticError("Parameter or variable '" + name + "' with indices " + Value::list(idx).str() +
                                    " not found in environment.");
            }
            given = false;
        }
        size_t p = choices.size();
        while (p > 0 && ++at[p - 1] == choices[p - 1].size()) at[--p] = 0;
        if (p == 0) break;
    }
    return given;
}


// A tuple array read at a key outside its index set is the sparse generator's model error. Where
// the key is a constant or the loop's values are known, it is refused here, so no program that
// fails as it runs is handed out; other keys are tested by the program (set_member_read).
void GurobiCodeGenerator::refuse_known_tuple_keys(const std::string& name, const Value* decl, const Value& dims,
                                                  const Scope& scope) const {
    if (!decl || !decl->get("index_set").is_str() || !dims.is_list() || dims.items().size() != 1) return;
    const std::string set = decl->get("index_set").as_str();
    const Value& sub = dims.items()[0];
    Value elements = set_elements(set);
    auto refuse = [&](const Value& v) {
        throw SemanticError("Parameter or variable '" + name + "' with indices " + Value::list({v}).str() +
                            " not found in environment.");
    };
    Value key = constant_subscript(sub);
    if (!key.is_none()) {
        if (!elements.contains(key)) refuse(key);
        return;
    }
    std::string t = node_type(sub);
    Value var = t == "name" ? sub.get("value") : t == "name_reference_index" ? sub.get("name") : Value();
    if (!var.is_str() || !scope.count(var.as_str())) return;
    auto over = scope.find(loop_set_key(var.as_str()));
    if (over != scope.end() && over->second == set) return;
    auto values = scope.count(loop_filter_key(var.as_str())) ? std::nullopt : loop_values(var.as_str(), scope);
    if (values)
        for (const auto& v : values->items())
            if (!elements.contains(v)) refuse(v);
}

// Whether every read of a variable at these subscripts lies inside its dimensions, where the
// loops around it fix their values: true, or none where not known here. One that lies outside is
// the model's error, in the sparse generator's words (the caller decides whether it stands).
std::optional<bool> GurobiCodeGenerator::variable_reads_inside(const std::string& name, const Value* decl,
                                                               const ValueList& subs, const Scope& scope) const {
    Value dims = decl_dims(decl);
    if (dims.items().size() != subs.size()) return std::nullopt;
    if (subscripts_in_domain(decl, subs, scope)) return true;
    // Loop variables over ranges with ends over outer loops: inside where their least and
    // greatest values are.
    bool hulls_inside = true;
    for (size_t p = 0; p < subs.size() && hulls_inside; ++p) {
        if (!constant_subscript(subs[p]).is_none()) {
            auto domain = dimension_values(dims.items()[p]);
            hulls_inside = domain && domain->contains(constant_subscript(subs[p]));
            continue;
        }
        auto ls = scoped_loop_subscript(subs[p], scope);
        if (!ls || !ls->field.empty()) {
            hulls_inside = false;
            break;
        }
        auto own = scope.find(loop_set_key(ls->var));
        if (ls->plain() && own != scope.end() && dims.items()[p].get("name") == Value(own->second)) continue;
        std::optional<std::pair<int64_t, int64_t>> run;
        if (auto hull = scope.find(loop_hull_key(ls->var)); hull != scope.end()) {
            size_t colon = hull->second.find(':');
            run = std::make_pair(std::stoll(hull->second.substr(0, colon)), std::stoll(hull->second.substr(colon + 1)));
        } else {
            run = loop_span(ls->var, scope);
        }
        auto span = int_span(dims.items()[p]);
        hulls_inside = run && span &&
                       (run->first > run->second ||
                        (span->first <= run->first + ls->shift && run->second + ls->shift <= span->second));
    }
    if (hulls_inside) return true;
    std::vector<ValueList> choices;
    std::vector<size_t> choice_of;
    std::vector<LoopSubscript> sub_of;
    std::map<std::string, size_t> vars;
    int64_t total = 1;
    for (const auto& s : subs) {
        if (Value c = constant_subscript(s); !c.is_none()) {
            choice_of.push_back(choices.size());
            sub_of.emplace_back();
            choices.push_back({c});
            continue;
        }
        auto ls = scoped_loop_subscript(s, scope);
        if (!ls || scope.count(loop_filter_key(ls->var))) return std::nullopt;
        sub_of.push_back(*ls);
        if (auto seen = vars.find(ls->var); seen != vars.end()) {
            choice_of.push_back(seen->second);
            continue;
        }
        auto values = loop_values(ls->var, scope);
        if (!values) return std::nullopt;
        total *= static_cast<int64_t>(values->items().size());
        if (total > 1000000) return std::nullopt;
        vars[ls->var] = choices.size();
        choice_of.push_back(choices.size());
        choices.push_back(values->items());
    }
    std::vector<Value> domains;
    for (const auto& d : dims.items()) {
        auto vals = dimension_values(d);
        if (!vals) return std::nullopt;
        Value in = Value::dict();
        for (const auto& v : vals->items()) in.as_dict().set(v, Value());
        domains.push_back(std::move(in));
    }
    if (total == 0) return true;
    std::vector<size_t> at(choices.size(), 0);
    while (true) {
        ValueList idx;
        for (size_t p = 0; p < subs.size(); ++p) {
            auto x = sub_of[p].at(choices[choice_of[p]][at[choice_of[p]]]);
            if (!x) return std::nullopt;
            idx.push_back(*x);
        }
        for (size_t p = 0; p < idx.size(); ++p)
            if (!domains[p].as_dict().contains(idx[p])) {
                // As the sparse generator words it: the index, then each value outside its dimension.
                std::string detail;
                for (size_t k = 0; k < idx.size(); ++k) {
                    if (domains[k].as_dict().contains(idx[k])) continue;
                    const Value& dim = dims.items()[k];
                    auto vals = dimension_values(dim);
                    std::string where = int_span(dim) ? "[" + vals->items().front().str() + ".." +
                                                            vals->items().back().str() + "]"
                                                      : dim.get("name").str();
                    detail += (detail.empty() ? "" : "; ") + idx[k].str() + " not in " + where;
                }
                throw SemanticError("Index " + Value::list(idx).str() + " for '" + name +
                                    "' is out of declared domain (" + detail + ")");
            }
        size_t p = choices.size();
        while (p > 0 && ++at[p - 1] == choices[p - 1].size()) at[--p] = 0;
        if (p == 0) break;
    }
    return true;
}

std::string GurobiCodeGenerator::variable_read(const std::string& name, const Value* decl, const ValueList& subs,
                                               const std::vector<std::string>& keys, const Scope& scope) {
    std::string key = keys.size() == 1 ? keys[0] : "(";
    if (keys.size() > 1) {
        for (size_t i = 0; i < keys.size(); ++i) key += (i ? ", " : "") + keys[i];
        key += ")";
    }
    const std::string plain = py(name) + "[" + key + "]";
    // Only a read the loops certainly reach is refused: one behind a filter or a branch is tested
    // by the program as it reads it, and one in a sum's term when the sum is written whole.
    bool known = conditional_branches_ == 0 && surely_reached(scope);
    const bool in_sum = in_sum_term() && outside_reads_.size() == sum_guards_.size();
    if (!in_sum)
        for (const auto& g : sum_guards_) known = known && g.empty();
    try {
        if (auto inside = variable_reads_inside(name, decl, subs, scope); inside && *inside) return plain;
    } catch (const SemanticError& e) {
        if (known && !in_sum) throw;
        if (known && !outside_reads_.back()) outside_reads_.back() = e.what();
    }
    var_helper_used_ = true;
    Value dims = decl_dims(decl);
    std::string doms = "(";
    for (size_t p = 0; p < keys.size(); ++p) {
        std::string dom = p < dims.items().size() ? domain_text(dims.items()[p]) : "None";
        std::string label = "None";
        if (p < dims.items().size() && dom != "None") {
            const Value& dim = dims.items()[p];
            auto vals = int_span(dim) ? dimension_values(dim) : std::nullopt;
            label = vals && !vals->items().empty()
                        ? str_repr("[" + vals->items().front().str() + ".." + vals->items().back().str() + "]")
                        : str_repr(dim.get("name").str());
        }
        doms += (p ? ", " : "") + std::string("(") + label + ", " + dom + ")";
    }
    doms += keys.size() == 1 ? ",)" : ")";
    std::string idx = "(" + key + (keys.size() == 1 ? ",)" : ")");
    if (keys.size() > 1) idx = key;
    std::string line = statement_line_ ? std::to_string(*statement_line_) : "None";
    return "_zm_var_at(" + py(name) + ", " + idx + ", " + str_repr(name) + ", " + doms + ", " + line + ")";
}

// A read that writes a subscript more than once (its test, its look-up, its error) would repeat
// the subscript's own reads at every level of a nested subscript: such a subscript is bound once,
// by a lambda's parameter, so that the program grows with the model and not with its depth.
namespace {
// Where `part` stands in the program text `text` as code: never inside a string literal, which
// holds data (Python's quotes and backslash escapes, as repr writes them).
std::vector<size_t> code_occurrences(const std::string& text, const std::string& part) {
    std::vector<size_t> out;
    char quote = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (quote) {
            i += c == '\\' ? 2 : 1;
            if (c == quote) quote = 0;
            continue;
        }
        if (text.compare(i, part.size(), part) == 0) {
            out.push_back(i);
            i += part.size();
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        ++i;
    }
    return out;
}
}  // namespace

std::string GurobiCodeGenerator::bind_repeated(const std::string& expr, const std::vector<std::string>& parts) {
    std::vector<std::string> names, args;
    std::string out = expr;
    for (const auto& part : parts) {
        // Only a subscript that reads something grows with the depth of a nested subscript.
        if (part.find('[') == std::string::npos) continue;
        std::vector<size_t> at = code_occurrences(out, part);
        if (at.size() < 2) continue;
        std::string nm = "_zm_s" + std::to_string(bound_names_++);
        std::string replaced;
        size_t from = 0;
        for (size_t hit : at) {
            replaced += out.substr(from, hit - from) + nm;
            from = hit + part.size();
        }
        out = replaced + out.substr(from);
        names.push_back(nm);
        args.push_back(part);
    }
    if (names.empty()) return expr;
    std::string head = "(lambda ", tail = ")(";
    for (size_t i = 0; i < names.size(); ++i) {
        head += (i ? ", " : "") + names[i];
        tail += (i ? ", " : "") + args[i];
    }
    return head + ": " + out + tail + ")";
}

}  // namespace zemra::apigen
