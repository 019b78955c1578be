// The data section: the model's sets, ranges, parameters and tuple arrays written as Python
// literals, so that the program reads them as values and never as code.
#include <cmath>
#include <functional>

#include "zemra/apigen/generator.hpp"
#include "zemra/apigen/literal.hpp"
#include "zemra/core/errors.hpp"
#include "zemra/apigen/tuple_set.hpp"

namespace zemra::apigen {

// Turns the declared data into lines of the generated program and checks it on the way.
// generate_data_declarations drives the work in two passes: sets and tuple arrays go through
// set_elements, write_set and tuple_array_value, then ranges and parameters pass the shape, scalar
// and key checks. Those checks ask dimension_size and dimension_values what an index holds, and
// these rest on constant_int and set_elements. The passes share state: data_dict is read
// throughout and receives rewritten parameter values, tuple_types_ collects tuple fields, and
// dict_params_ names what is written as a dict. literal renders the values.
std::string literal(const Value& v) {
    switch (v.kind()) {
        case Kind::Float: {
            double d = v.as_double();
            // Python's own repr of these values, nan and inf, would be read as undefined names, so
            // they are written as float calls.
            if (std::isnan(d)) return "float('nan')";
            if (std::isinf(d)) return d > 0 ? "float('inf')" : "float('-inf')";
            return v.repr();
        }
        case Kind::Tuple: {
            const auto& it = v.items();
            std::string out = "(";
            for (size_t i = 0; i < it.size(); ++i) out += (i ? ", " : "") + literal(it[i]);
            // A tuple of one needs the trailing comma: (5,) is a tuple, while (5) is just the
            // number 5.
            return out + (it.size() == 1 ? ",)" : ")");
        }
        case Kind::List: {
            std::string out = "[";
            bool first = true;
            for (const auto& x : v.items()) {
                out += (first ? "" : ", ") + literal(x);
                first = false;
            }
            return out + "]";
        }
        case Kind::Dict: {
            std::string out = "{";
            bool first = true;
            // Keys go through literal as well, since a key may be a tuple or hold a special float.
            v.as_dict().for_each([&](const Value& k, const Value& x) {
                out += (first ? "" : ", ") + literal(k) + ": " + literal(x);
                first = false;
            });
            return out + "}";
        }
        default: return v.repr();
    }
}

namespace {

bool is_set_kind(const std::string& t) {
    return t == "typed_set" || t == "typed_set_external" || t == "set_declaration" || t == "set_of_tuples" ||
           t == "set_of_tuples_external";
}

// {"elements": [...]} records and range data become plain element lists.
Value unwrap_set(const Value& v) {
    if (v.is_dict()) {
        if (const Value* e = v.find("elements")) return *e;
        // Both ends are included, so 2..4 gives [2, 3, 4]; a start above the end gives an empty
        // list. The size limit is tested before the list is built.
        if (v.get("type") == Value("range_data")) {
            ValueList out;
            int64_t a = py_int(v.at("start")).as_int(), b = py_int(v.at("end")).as_int();
            if (b - a > 10000000) throw SemanticError("a set given as a range is too large");
            for (int64_t i = a; i <= b; ++i) out.push_back(Value(i));
            return Value::list(std::move(out));
        }
    }
    return v;
}

// The entry under the name with "__map" wins over the plain one. None comes back when neither
// exists, so callers that must tell absent data from an empty value ask has_entry first.
Value data_entry(const Value& data, const std::string& name) {
    const Dict& d = data.as_dict();
    if (const Value* m = d.find(name + "__map")) return *m;
    if (const Value* v = d.find(name)) return *v;
    return Value();
}

bool has_entry(const Value& data, const std::string& name) {
    const Dict& d = data.as_dict();
    return d.find(name + "__map") || d.find(name);
}

}  // namespace

// Gives the elements of a set as a list, or throws SemanticError. Sets of tuples are resolved by
// tuple_set; for other sets the data wins over the value written in the model.
Value GurobiCodeGenerator::set_elements(const std::string& name) const {
    const Value* decl = find_declaration(name);
    std::string t = decl ? node_type(*decl) : "";
    if (t == "set_of_tuples" || t == "set_of_tuples_external") {
        Value elems = tuple_set(name, ast, data_dict);
        if (!elems.is_list()) throw SemanticError("the data of the set '" + name + "' is not a set of tuples");
        return elems;
    }
    Value v = has_entry(data_dict, name) ? unwrap_set(data_entry(data_dict, name)) : decl ? unwrap_set(decl->get("value")) : Value();
    // The list test below and the callers expect a list, so a tuple is converted first.
    if (v.is_tuple()) v = Value::list(v.items());
    if (!v.is_list()) {
        if (v.is_none()) throw SemanticError("the set '" + name + "' is declared with '= ...' but the data gives no value for it");
        throw SemanticError("the data of the set '" + name + "' is not a set: " + v.repr());
    }
    // A set of whole numbers given as 2.0 holds the int 2: list data over it is read by position.
    if (decl && decl->get("value_type") == Value("int")) {
        ValueList whole;
        for (const auto& e : v.items()) {
            // Fractions such as 2.5 stay as they are. The 9.2e18 limit lies just under the largest
            // int64_t, which keeps the cast in range.
            const bool integral = e.is_float() && std::isfinite(e.as_double()) &&
                                  e.as_double() == std::trunc(e.as_double()) && std::fabs(e.as_double()) < 9.2e18;
            whole.push_back(integral ? Value(static_cast<int64_t>(e.as_double())) : e);
        }
        v = Value::list(std::move(whole));
    }
    return v;
}

// Writes two lines: the list itself, and a dict from each element to its position, such as {'a':
// 0, 'b': 1}.
void GurobiCodeGenerator::write_set(const std::string& name, const Value& elements) {
    add(py(name) + " = " + literal(elements));
    // The position of each element in the list that holds the set.
    std::string pos = "{";
    int64_t i = 0;
    for (const auto& e : elements.items()) {
        pos += (i ? ", " : "") + literal(e) + ": " + std::to_string(i);
        ++i;
    }
    add(set_index_name(name) + " = " + pos + "}");
}

// Returns the tuples keyed by the elements of the index set, whether the data came keyed or as a
// list.
Value GurobiCodeGenerator::tuple_array_value(const Value& decl, const Value& data) const {
    std::string set = decl.get("index_set").is_str() ? decl.get("index_set").as_str() : "";
    Value elems = set_elements(set);
    Value out = Value::dict();
    const std::string name = decl.at("name").as_str();
    if (data.is_dict()) {
        data.as_dict().for_each([&](const Value& k, const Value& row) {
            if (!elems.contains(k))
                throw SemanticError("the data of '" + name + "' names " + k.repr() + ", which is not an element of '" + set + "'");
        });
        // Rows are added in the order of the set, not of the data. An element without a row is
        // left out and raises no error.
        for (const auto& e : elems.items())
            if (const Value* row = data.as_dict().find(e)) out.as_dict().set(e, *row);
        return out;
    }
    if (!data.is_sequence()) throw SemanticError("the data of '" + name + "' must list its tuples");
    // List data is paired with the set by position, so the lengths must agree: over {"a", "b"} the
    // first tuple belongs to "a" and the second to "b".
    if (data.items().size() != elems.items().size())
        throw SemanticError("the data of '" + name + "' holds " + std::to_string(data.items().size()) +
                            " tuples, but '" + set + "' has " + std::to_string(elems.items().size()) + " elements");
    for (size_t i = 0; i < data.items().size(); ++i) out.as_dict().set(elems.items()[i], data.items()[i]);
    return out;
}

// Evaluates a range end to an integer, or nullopt when it is not whole or not known. A float with
// a whole value counts: 4.0 gives 4, 4.5 gives nullopt.
std::optional<int64_t> GurobiCodeGenerator::constant_int(const Value& node) const {
    std::string t = node_type(node);
    Value v;
    if (t == "number") {
        v = node.get("value");
    } else if (t == "name" && node.get("value").is_str()) {
        const Value* d = data_dict.as_dict().find(node.get("value").as_str());
        if (!d) return std::nullopt;
        v = *d;
    } else if (t == "uminus") {
        auto inner = constant_int(node.get("value"));
        if (inner) return -*inner;
        return std::nullopt;
    } else {
        // An expression of numbers and scalar data (1..n - 1).
        auto x = constant_number(node, Scope{});
        // Up to 9e15, which is below 2^53, a double holds each whole number exactly, so the cast
        // loses nothing.
        if (!x || !std::isfinite(*x) || *x != std::floor(*x) || std::fabs(*x) > 9e15) return std::nullopt;
        return static_cast<int64_t>(*x);
    }
    if (v.is_intlike()) return v.as_int();
    if (v.is_float() && std::isfinite(v.as_double()) && v.as_double() == std::floor(v.as_double()))
        return static_cast<int64_t>(v.as_double());
    return std::nullopt;
}

// The number of index values of one declared dimension, when the data fixes it.
std::optional<int64_t> GurobiCodeGenerator::dimension_size(const Value& dim) const {
    std::string t = node_type(dim);
    auto span = [](std::optional<int64_t> a, std::optional<int64_t> b) -> std::optional<int64_t> {
        if (!a || !b) return std::nullopt;
        // Both ends count, so 1..5 has 5 values; a reversed range such as 5..1 has 0, not a
        // negative size.
        return std::max<int64_t>(0, *b - *a + 1);
    };
    if (t == "range_index") return span(constant_int(dim.get("start")), constant_int(dim.get("end")));
    if (!dim.get("name").is_str()) return std::nullopt;
    const std::string name = dim.get("name").as_str();
    const Value* d = find_declaration(name);
    std::string dt = d ? node_type(*d) : "";
    if (dt == "range_declaration_inline") return span(constant_int(d->get("start")), constant_int(d->get("end")));
    if (dt == "range_declaration_external") {
        const Value* r = data_dict.as_dict().find(name);
        if (r && r->is_dict() && r->find("start") && r->find("end") && r->at("start").is_intlike() &&
            r->at("end").is_intlike())
            return std::max<int64_t>(0, r->at("end").as_int() - r->at("start").as_int() + 1);
        return std::nullopt;
    }
    // For a set whose data is missing or malformed, set_elements throws, so this case reports an
    // error and does not return nullopt.
    if (dt == "typed_set" || dt == "typed_set_external" || dt == "set_of_tuples" || dt == "set_of_tuples_external" ||
        dt == "set_declaration")
        return static_cast<int64_t>(set_elements(name).items().size());
    return std::nullopt;
}

// The index values of one declared dimension, when the model and data fix them.
std::optional<Value> GurobiCodeGenerator::dimension_values(const Value& dim) const {
    // Follows the same cases as dimension_size but builds the values. A new kind of dimension has
    // to be added to both, or a size would be known without its values.
    std::string t = node_type(dim);
    auto range = [](std::optional<int64_t> a, std::optional<int64_t> b) -> std::optional<Value> {
        // Ranges whose ends lie more than 1000000 apart are not listed. check_keys then skips its
        // test, and keyed_if_mixed refuses a list at that level.
        if (!a || !b || *b - *a > 1000000) return std::nullopt;
        ValueList out;
        for (int64_t i = *a; i <= *b; ++i) out.push_back(Value(i));
        return Value::list(std::move(out));
    };
    if (t == "range_index") return range(constant_int(dim.get("start")), constant_int(dim.get("end")));
    if (!dim.get("name").is_str()) return std::nullopt;
    const std::string name = dim.get("name").as_str();
    const Value* d = find_declaration(name);
    std::string dt = d ? node_type(*d) : "";
    if (dt == "range_declaration_inline") return range(constant_int(d->get("start")), constant_int(d->get("end")));
    if (dt == "range_declaration_external") {
        const Value* r = data_dict.as_dict().find(name);
        if (r && r->is_dict() && r->find("start") && r->find("end") && r->at("start").is_intlike() &&
            r->at("end").is_intlike())
            return range(r->at("start").as_int(), r->at("end").as_int());
        return std::nullopt;
    }
    if (dt == "typed_set" || dt == "typed_set_external" || dt == "set_of_tuples" || dt == "set_of_tuples_external" ||
        dt == "set_declaration")
        return set_elements(name);
    return std::nullopt;
}

// List data must have one entry per index value at every level: a short list would fail
// when the program runs, and a long one would have its surplus silently ignored.
void GurobiCodeGenerator::check_shape(const std::string& name, const Value& dims, const Value& data, size_t level) const {
    // Past the last dimension the value is a cell, and whatever it holds is not measured.
    if (!dims.is_list() || level >= dims.items().size()) return;
    const Value& dim = dims.items()[level];
    // Keyed data has no length to compare here. At the top level its list rows are measured from
    // the second dimension on; a dict met deeper ends the check.
    if (data.is_dict()) {
        // Rows keyed by the first index: each row covers the next dimension.
        if (level == 0)
            data.as_dict().for_each([&](const Value&, const Value& row) {
                if (row.is_sequence()) check_shape(name, dims, row, 1);
            });
        return;
    }
    if (!data.is_sequence()) return;
    // An unknown size skips the comparison but not the rows below. For a 2 by 3 parameter, [[1, 2,
    // 3], [4, 5]] passes the first level and fails at dimension 2, with 2 items where 3 are
    // expected.
    if (auto n = dimension_size(dim); n && static_cast<int64_t>(data.items().size()) != *n) {
        std::string what = node_type(dim) == "range_index" ? "its dimension " + std::to_string(level + 1)
                                                            : "'" + dim.get("name").str() + "'";
        throw SemanticError("Parameter '" + name + "' has " + std::to_string(data.items().size()) + " items but " +
                            what + " expects " + std::to_string(*n) + ".");
    }
    for (const auto& row : data.items())
        if (row.is_sequence() || row.is_dict()) check_shape(name, dims, row, level + 1);
}

// A parameter over one named set or range takes one number per key: an array under a key
// would reach the program as a list multiplied by a variable.
void GurobiCodeGenerator::check_scalar_per_key(const std::string& name, const Value& dims, const Value& data) const {
    if (!dims.is_list() || dims.items().size() != 1 || !data.is_dict()) return;
    const Value& dim = dims.items()[0];
    std::string t = node_type(dim);
    if (t != "named_set_dimension" && t != "named_range_dimension") return;
    std::optional<Value> bad;
    data.as_dict().for_each([&](const Value& k, const Value& v) {
        // Only the first offending key is kept, and the message names it.
        if (!bad && (v.is_sequence() || v.is_dict())) bad = k;
    });
    if (!bad) return;
    Value dn = dim.get("name");
    throw SemanticError("Parameter '" + name + "' declared as 1-D over '" + (dn.is_none() ? "" : dn.str()) +
                        "' expects scalar values per key, but data provides an array for key " + literal(*bad) +
                        ". Use scalar values (e.g., 2.0), not [2.0].");
}

// Keyed data may name only index values of its first dimension: a stray key is a mistake in
// the data that would otherwise go unnoticed.
void GurobiCodeGenerator::check_keys(const std::string& name, const Value& dims, const Value& data) const {
    // Checks keys against the first dimension alone; keys of nested rows are not looked at. Data
    // that is not keyed passes.
    if (!data.is_dict() || !dims.is_list() || dims.items().empty()) return;
    auto first = dimension_values(dims.items()[0]);
    if (!first) return;
    // With several dimensions a tuple key is split, and (1, 'a') is tested by its head 1. With one
    // dimension a tuple key is itself one element of a set of tuples and must stay whole.
    bool tuple_keys = whole_index_keys(data.as_dict()) && dims.items().size() > 1;
    data.as_dict().for_each([&](const Value& k, const Value&) {
        Value head = tuple_keys && k.is_tuple() && !k.items().empty() ? k.items()[0] : k;
        if (!first->contains(head))
            throw SemanticError("the data of the parameter '" + name + "' names " + k.repr() +
                                ", which is not an index value of its first dimension");
    });
}

// Lists and keyed rows mixed over the levels (`[#["a": 1]#, ...]`, `#[1: [1, 2]]#`) are read
// through one form: keyed by index value at every level.
Value GurobiCodeGenerator::keyed_if_mixed(const std::string& name, const Value& dims, const Value& data) const {
    if (!dims.is_list() || dims.items().size() < 2) return data;
    const size_t n = dims.items().size();
    bool lists = false, dicts = false;
    std::function<void(const Value&, size_t)> kinds = [&](const Value& v, size_t level) {
        // Values below the last dimension are cells, so a tuple stored as a cell does not count as
        // a list level.
        if (level >= n || level > 64) return;
        if (v.is_sequence()) lists = true;
        else if (v.is_dict()) dicts = true;
        else return;
        for (const auto& x : v.is_dict() ? v.as_dict().values() : v.items()) kinds(x, level + 1);
    };
    kinds(data, 0);
    // Data in one form comes back as the same object, which the caller tests with same_object to
    // see whether anything was rewritten.
    if (!lists || !dicts) return data;
    std::vector<std::optional<Value>> values;
    // A dimension with unknown values is no error yet; it becomes one only if a list turns up at
    // that level.
    for (const auto& dim : dims.items()) values.push_back(dimension_values(dim));
    std::function<Value(const Value&, size_t)> keyed = [&](const Value& v, size_t level) -> Value {
        if (level == n) return v;
        Value out = Value::dict();
        if (v.is_dict()) {
            v.as_dict().for_each([&](const Value& k, const Value& x) {
                // A list cannot be a key of a Python dict, so a list key becomes a tuple.
                out.as_dict().set(k.is_list() ? Value::tuple(k.items()) : k, keyed(x, level + 1));
            });
            return out;
        }
        if (!v.is_sequence())
            throw SemanticError("Parameter '" + name + "' mixes lists and keyed rows in a way that does not match its " +
                                std::to_string(n) + " dimensions.");
        if (!values[level])
            throw SemanticError("Parameter '" + name + "' mixes lists and keyed rows, but the index values of its "
                                "dimension " + std::to_string(level + 1) + " are not known here: give its data in one form.");
        const ValueList& keys = values[level]->items();
        if (keys.size() != v.items().size())
            throw SemanticError("Parameter '" + name + "' has " + std::to_string(v.items().size()) +
                                " items where its dimension " + std::to_string(level + 1) + " expects " +
                                std::to_string(keys.size()) + ".");
        // The list item at position i takes the i-th index value. Over 1..2, [#["a": 1]#, #["a":
        // 2]#] becomes {1: {"a": 1}, 2: {"a": 2}}.
        for (size_t i = 0; i < keys.size(); ++i) out.as_dict().set(keys[i], keyed(v.items()[i], level + 1));
        return out;
    };
    return keyed(data, 0);
}

// An external parameter without data is a mistake in the data, named at its declaration.
void GurobiCodeGenerator::missing_data(const Value& decl) const {
    // Both ways out of this method throw. generate_data_declarations relies on that: it has no
    // value for the parameter after the call.
    std::string t = node_type(decl);
    const std::string& name = decl.at("name").as_str();
    std::string msg = t.rfind("parameter_external_explicit", 0) == 0
                          ? "Parameter '" + name + "' declared with '= ...' in .mod but not found in .dat file."
                          : "Parameter '" + name +
                                "' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare it as "
                                "external if intended.";
    const Value* line = decl.find("lineno");
    if (line && line->is_intlike()) throw SemanticError(msg, line->as_int());
    throw SemanticError(msg);
}

void GurobiCodeGenerator::generate_data_declarations() {
    debug([] { return std::string("Entering _generate_data_declarations"); });
    const Value* decls = ast.find("declarations");
    // These pointers lead into the declarations held by ast, so that list must not change while
    // the two passes run.
    std::vector<const Value*> named;
    if (decls && decls->is_list())
        for (const auto& d : decls->items())
            if (d.is_dict() && d.get("name").is_str()) named.push_back(&d);
    // Sets, sets of tuples and tuple arrays first, then the parameters under the header.
    for (const Value* dp : named) {
        const Value& d = *dp;
        std::string t = node_type(d);
        const std::string name = d.at("name").as_str();
        if (t == "tuple_type") {
            // Writes nothing to the program; the fields are kept for later questions about a
            // field's type, as in is_integral.
            tuple_types_.as_dict().set(name, d.get("fields", Value::list()));
        } else if (is_set_kind(t)) {
            write_set(name, set_elements(name));
        } else if (t == "tuple_array" || t == "tuple_array_external") {
            Value v = has_entry(data_dict, name) ? data_entry(data_dict, name) : d.get("value");
            // A tuple array with no data and no value is skipped, unlike an external parameter,
            // which is an error.
            if (v.is_none()) continue;
            dict_params_.insert(name);
            add(py(name) + " = " + literal(tuple_array_value(d, v)));
        }
    }
    add("# Data from .dat file");
    for (const Value* dp : named) {
        const Value& d = *dp;
        std::string t = node_type(d);
        const std::string name = d.at("name").as_str();
        if (t == "range_declaration_external") {
            Value r = data_entry(data_dict, name);
            if (!(r.is_dict() && r.get("type") == Value("range_data")))
                throw SemanticError("the range '" + name + "' is declared with '= ...' but the data gives no range a..b for it");
            // Only the upper end is written: for data 2..7 the name holds 7 in the program.
            add(py(name) + " = " + literal(r.at("end")));
        } else if (t.rfind("parameter_", 0) == 0) {
            Value v;
            // The data wins over values written in the model. Of the parameters without data, an
            // inline indexed one uses its model value, an external one is an error, and other
            // kinds write nothing here.
            if (has_entry(data_dict, name))
                v = data_entry(data_dict, name);
            else if (t == "parameter_inline_indexed")
                v = d.get("value");
            else if (t.rfind("parameter_external", 0) == 0)
                missing_data(d);
            else
                continue;
            if (v.is_dict() && v.find("elements")) v = v.at("elements");
            // These two checks need the data as it was given. After keyed_if_mixed the lists are
            // dicts, whose lengths check_shape does not compare.
            check_scalar_per_key(name, d.get("dimensions", Value::list()), v);
            check_shape(name, d.get("dimensions", Value::list()), v, 0);
            if (Value keyed = keyed_if_mixed(name, d.get("dimensions", Value::list()), v);
                !keyed.same_object(v) || !has_entry(data_dict, name)) {
                // References read the form of the values from here, those written in the model too.
                v = keyed;
                // The new value goes under the key that data_entry reads first; stored under the
                // plain name, it would stay hidden behind an existing "__map" entry.
                const bool mapped = data_dict.as_dict().contains(Value(name + "__map"));
                data_dict.as_dict().set(Value(mapped ? name + "__map" : name), v);
            }
            // Runs after the rewrite, so the keys tested are those the program will receive.
            check_keys(name, d.get("dimensions", Value::list()), v);
            // Tested on the final value, because a list parameter may have become a dict just
            // above.
            if (v.is_dict()) dict_params_.insert(name);
            add(py(name) + " = " + literal(v));
        }
    }
}

}  // namespace zemra::apigen
