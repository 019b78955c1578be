// The declarations section: decision variables and inline ranges. Sets, parameters and tuple
// arrays are bound by the data section before it.
#include "zemra/apigen/generator.hpp"
#include "zemra/apigen/literal.hpp"
#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {

struct VarKind {
    const char* vtype;  // nullptr: none written
    const char* lb;     // text after name=..., "" for none
};

VarKind var_kind(const Value& var_type) {
    std::string t = var_type.is_str() ? var_type.as_str() : "";
    if (t == "boolean") return {"GRB.BINARY", ""};
    if (t == "int+") return {"GRB.INTEGER", ", lb=0"};
    if (t == "int") return {"GRB.INTEGER", ", lb=-GRB.INFINITY"};
    if (t == "float+") return {"GRB.CONTINUOUS", ", lb=0"};
    if (t == "float") return {"GRB.CONTINUOUS", ", lb=-GRB.INFINITY"};
    throw ValueError("Unsupported variable type " + var_type.repr());
}

bool non_ascii(const Value& v) {
    if (v.is_str()) {
        for (unsigned char c : v.as_str())
            if (c >= 0x80) return true;
        return false;
    }
    if (v.is_sequence())
        for (const auto& x : v.items())
            if (non_ascii(x)) return true;
    return false;
}

}  // namespace

void GurobiCodeGenerator::generate_declarations(const Value& decls) {
    add("# Decision Variables and Parameters");
    debug([] { return std::string("Entering _generate_declarations"); });
    if (!decls.is_list()) throw TypeError("the syntax tree's 'declarations' must be a list");
    for (const auto& d : decls.items()) {
        std::string t = node_type(d);
        if (t.rfind("parameter_", 0) == 0)
            debug([&] {
                return "_generate_declarations: Emitting parameter '" + d.get("name").str() + "' type=" + t +
                       " inline=" + d.get("inline").str() + " external=" + d.get("external").str();
            });
        if (t == "dvar")
            with_line(d, [&] { decl_dvar(d); });
        else if (t == "dvar_indexed")
            with_line(d, [&] { decl_dvar_indexed(d); });
        else if (t == "range_declaration_inline")
            with_line(d, [&] { decl_range_inline(d); });
        else if (t == "dexpr" || t == "dexpr_indexed" || t == "tuple_type" || t == "tuple_array" ||
                 t == "tuple_array_external" || t == "range_declaration_external" || t == "typed_set" ||
                 t == "typed_set_external" || t == "set_declaration" || t == "set_of_tuples" ||
                 t == "set_of_tuples_external" || t.rfind("parameter_", 0) == 0)
            continue;  // written by the data section, or expanded where used
        else
            throw NotImplementedError("Declaration type '" + t + "' is not supported by the Gurobi code generator.");
    }
    add("");
    add("model.update()");
    add("");
}

void GurobiCodeGenerator::decl_dvar(const Value& decl) {
    const std::string& name = decl.at("name").as_str();
    VarKind k = var_kind(decl.at("var_type"));
    add(py(name) + " = model.addVar(vtype=" + k.vtype + ", name=" + fit_name(str_repr(name)) + k.lb + ")");
    gurobi_var_map.as_dict().set(name, py(name));
}

std::string GurobiCodeGenerator::dimension_range(const Value& dim, const std::string& var_name) {
    std::string t = node_type(dim);
    if (t == "range_index")
        return "range(" + bound_text(dim.at("start"), {}) + ", " + bound_text(dim.at("end"), {}) + " + 1)";
    if (t == "named_range_dimension" || t == "named_set_dimension") {
        Value rng = Value::dict({{"type", t == "named_set_dimension" ? "named_set" : "named_range"}, {"name", dim.at("name")}});
        return forall_range_expr(rng, {});
    }
    throw ValueError("Unsupported dimension type in declaration for " + var_name + ": " + t);
}

void GurobiCodeGenerator::decl_dvar_indexed(const Value& decl) {
    const std::string& name = decl.at("name").as_str();
    VarKind k = var_kind(decl.at("var_type"));
    const Value& dims = decl.at("dimensions");
    if (!dims.is_list() || dims.items().empty())
        throw ValueError("Indexed decision variable '" + name + "' has no dimensions");
    std::vector<std::string> args;
    for (const auto& dim : dims.items()) args.push_back(dimension_range(dim, name));
    std::string idx;
    if (args.size() == 1) {
        idx = args[0];
    } else {
        idx = "itertools.product(";
        for (size_t i = 0; i < args.size(); ++i) idx += (i ? ", " : "") + args[i];
        idx += ")";
    }
    // With long text about, gurobipy would refuse the names it makes from the keys before
    // they could be fitted: the variables are named one by one below.
    add(py(name) + " = model.addVars(" + idx + ", vtype=" + k.vtype + (long_names_ ? "" : ", name=" + str_repr(name)) +
        k.lb + ")");
    gurobi_var_map.as_dict().set(name, py(name));
    // gurobipy writes names made from keys as Latin-1, which it cannot read back: variables
    // indexed by text outside ASCII get their names set as text.
    bool wide = false;
    for (const auto& dim : dims.items())
        if (node_type(dim) == "named_set_dimension" || node_type(dim) == "named_range_dimension") {
            const Value* sd = find_declaration(dim.at("name").as_str());
            if (sd && node_type(*sd).find("set") != std::string::npos && non_ascii(set_elements(dim.at("name").as_str())))
                wide = true;
        }
    // Names gurobipy makes from keys join the key's parts with commas: two keys whose texts
    // meet that way ("a,b" and "a" with "b") would share a name, and the solution would keep
    // only one value. Such a variable is named by the parts' literals instead.
    bool ambiguous = names_collide(dims);
    if (wide || ambiguous || long_names_)
        add("for _zm_k, _zm_v in " + py(name) + ".items(): _zm_v.VarName = " + (long_names_ ? "_zm_short(" : "(") +
            str_repr(name + "[") + " + ','.join(" + (ambiguous ? "repr(p)" : "str(p)") +
            " for p in (_zm_k if isinstance(_zm_k, tuple) else (_zm_k,))) + ']')");
}

bool GurobiCodeGenerator::names_collide(const Value& dims) const {
    std::vector<ValueList> values;
    size_t total = 1;
    for (const auto& dim : dims.items()) {
        auto v = dimension_values(dim);
        if (!v) return false;
        values.push_back(v->items());
        total *= std::max<size_t>(1, v->items().size());
        if (total > 1000000) return false;
    }
    std::set<std::string> seen;
    std::vector<size_t> at(values.size(), 0);
    for (const auto& v : values)
        if (v.empty()) return false;
    while (true) {
        std::string key;
        for (size_t d = 0; d < values.size(); ++d) {
            const Value& part = values[d][at[d]];
            // A single dimension over tuples is keyed by the tuple itself, whose parts join.
            if (values.size() == 1 && part.is_tuple()) {
                for (size_t i = 0; i < part.items().size(); ++i) key += (i ? "," : "") + part.items()[i].str();
            } else {
                key += (d ? "," : "") + part.str();
            }
        }
        if (!seen.insert(key).second) return true;
        size_t d = values.size();
        while (d > 0) {
            --d;
            if (++at[d] < values[d].size()) break;
            at[d] = 0;
            if (d == 0) return false;
        }
    }
}

void GurobiCodeGenerator::decl_range_inline(const Value& decl) {
    RangeBeingWritten at(*this, decl.at("name").as_str(), decl);
    add(py(decl.at("name").as_str()) + " = " + bound_text(decl.at("end"), {}));
}

}  // namespace zemra::apigen
