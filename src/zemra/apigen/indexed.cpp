// Indexed names: decision variables, tuple arrays and data subscripts.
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
        if (o != "+" && o != "-" && o != "*" && o != "/")
            throw ValueError("Unsupported operator in a subscript: " + op.repr());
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

std::string GurobiCodeGenerator::list_position(const Value* dim, const std::string& idx, const Scope& scope) {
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
    check_constant_subscripts(base_name, decl, dims);
    check_field_subscripts(base_name, decl, dims, scope);

    if (is_tuple_indexed(decl)) {
        const Value& idx = dims.items()[0];
        std::string key = index_expr(idx, scope, symbolic);
        if (is_var) return Expr(base + "[" + key + "]");
        std::string set = decl_dims(decl).items()[0].at("name").as_str();
        return Expr("(" + base + "[" + key + "] if isinstance(" + base + ", dict) else " + base + "[" +
                    set_index_name(set) + "[" + key + "]])");
    }
    if (is_var) {
        if (dims.items().size() == 1) return Expr(base + "[" + index_expr(dims.items()[0], scope, symbolic) + "]");
        std::string out = base + "[(";
        for (size_t i = 0; i < dims.items().size(); ++i) out += (i ? ", " : "") + index_expr(dims.items()[i], scope, symbolic);
        return Expr(out + ")]");
    }
    std::string dt = decl ? node_type(*decl) : "";
    if (dt == "tuple_array" || dt == "tuple_array_external") {
        std::string out = base;
        for (const auto& d : dims.items()) out += "[" + index_expr(d, scope, symbolic) + "]";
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
    for (size_t p = 0; p < raw.size(); ++p) pos.push_back(list_position(dim_at(p), raw[p], scope));
    std::string list_access = base;
    for (const auto& p : pos) list_access += "[" + p + "]";
    if (!is_dict) return Expr(list_access);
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
        return Expr(access());
    // Keyed data that leaves entries out: those the loops are known to read are checked here;
    // the program tests the others as it reads them.
    if (check_entries_read(base_name, decl, *container, subs, scope, tuple_keys)) return Expr(access());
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
    if (!sum_guards_.empty()) {
        sum_guards_.back().push_back("(" + present + " or " + missing_entry_test(base_name, decl, raw, true) + ")");
        return Expr(access());
    }
    return Expr("(" + access() + " if " + present + " else " + missing_entry_test(base_name, decl, raw, false) + ")");
}

// Whether every value the subscripts take is an index value of the parameter: constants
// (checked on their own) and loop variables over the dimension's set or a part of it.
bool GurobiCodeGenerator::subscripts_in_domain(const Value* decl, const ValueList& subs, const Scope& scope) const {
    Value dims = decl_dims(decl);
    if (dims.items().size() != subs.size()) return false;
    for (size_t p = 0; p < subs.size(); ++p) {
        const Value& dim = dims.items()[p];
        if (!constant_subscript(subs[p]).is_none()) continue;
        std::string t = node_type(subs[p]);
        Value nm = t == "name" ? subs[p].get("value") : t == "name_reference_index" ? subs[p].get("name") : Value();
        if (!nm.is_str() || !scope.count(nm.as_str())) return false;
        auto set = scope.find(loop_set_key(nm.as_str()));
        if (set != scope.end() && dim.get("name") == Value(set->second)) continue;
        auto values = loop_values(nm.as_str(), scope);
        auto domain = dimension_values(dim);
        if (!values || !domain) return false;
        Value in = Value::dict();
        for (const auto& v : domain->items()) in.as_dict().set(v, Value());
        for (const auto& v : values->items())
            if (!in.as_dict().contains(v)) return false;
    }
    return true;
}

// Whether every loop around a statement runs its body at least once whatever the element: no
// loop has a filter, and each runs over values the model and data fix, at least one of them.
bool GurobiCodeGenerator::surely_reached(const Scope& scope) const {
    for (const auto& [key, text] : scope) {
        if (key.empty() || key[0] == loop_set_key("")[0] || key[0] == loop_int_key("")[0] ||
            key[0] == loop_filter_key("")[0] || key[0] == loop_range_key("")[0])
            continue;
        if (scope.count(loop_filter_key(key))) return false;
        auto values = loop_values(key, scope);
        if (!values || values->items().empty()) return false;
    }
    return true;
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
    std::map<std::string, size_t> vars;
    int64_t total = 1;
    for (const auto& s : subs) {
        Value c = constant_subscript(s);
        if (!c.is_none()) {
            choice_of.push_back(choices.size());
            choices.push_back({c});
            continue;
        }
        std::string t = node_type(s);
        Value nm = t == "name" ? s.get("value") : t == "name_reference_index" ? s.get("name") : Value();
        if (!nm.is_str()) return false;
        const std::string var = nm.as_str();
        if (auto seen = vars.find(var); seen != vars.end()) {
            choice_of.push_back(seen->second);
            continue;
        }
        if (!scope.count(var) || scope.count(loop_filter_key(var))) return false;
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
    const bool in_sum = !sum_guards_.empty();
    Value dims = decl_dims(decl);
    std::vector<std::optional<Value>> domains;
    for (size_t p = 0; p < subs.size(); ++p) {
        std::optional<Value> d;
        if (p < dims.items().size())
            if (auto vals = dimension_values(dims.items()[p])) {
                d = Value::dict();
                for (const auto& v : vals->items()) d->as_dict().set(v, Value());
            }
        domains.push_back(std::move(d));
    }
    std::vector<size_t> at(choices.size(), 0);
    ValueList idx(subs.size());
    while (true) {
        for (size_t p = 0; p < subs.size(); ++p) idx[p] = choices[choice_of[p]][at[choice_of[p]]];
        if (!entry_given(data, idx, tuple_keys)) {
            bool inside = true;
            for (size_t p = 0; p < idx.size(); ++p)
                inside = inside && domains[p] && domains[p]->as_dict().contains(idx[p]);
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

}  // namespace zemra::apigen
