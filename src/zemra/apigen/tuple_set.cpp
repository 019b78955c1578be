#include "zemra/apigen/tuple_set.hpp"

#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {

bool has_elements(const Value& v) { return v.is_dict() && v.as_dict().contains(Value("elements")); }

// A record with "elements" or a sequence becomes a tuple of its converted fields; any other
// value stays as it is.
Value to_tuple(const Value& v, int& depth) {
    DepthGuard guard(depth);
    const Value* seq = has_elements(v) ? &v.as_dict().at(Value("elements")) : v.is_sequence() ? &v : nullptr;
    if (!seq) return v;
    if (!seq->is_sequence()) throw TypeError("the elements of a tuple must be a sequence, not " + seq->repr());
    ValueList out;
    out.reserve(seq->items().size());
    for (const auto& f : seq->items()) out.push_back(to_tuple(f, depth));
    return Value::tuple(std::move(out));
}

// An element: a tuple. A single value is a tuple of one field, as the sparse generator reads
// it: left bare, a field access on it would fail when the program runs.
Value element(const Value& e) {
    int depth = 0;
    Value t = to_tuple(e, depth);
    return t.is_tuple() ? t : Value::tuple({t});
}

// `declared`: elements as a declaration lists them, where a record's "elements" is converted
// as a value of its own.
Value elements(const Value& seq, bool declared = false) {
    if (!seq.is_sequence()) throw TypeError("the elements of a set must be a sequence, not " + seq.repr());
    ValueList out;
    out.reserve(seq.items().size());
    for (const auto& e : seq.items())
        out.push_back(element(declared && has_elements(e) ? e.as_dict().at(Value("elements")) : e));
    return Value::list(std::move(out));
}

}  // namespace

Value tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict) {
    const Value name(set_name);
    if (data_dict.is_dict())
        if (const Value* v = data_dict.as_dict().find(name)) {
            if (has_elements(*v)) return elements(v->as_dict().at(Value("elements")));
            if (v->is_list()) return elements(*v);
            return *v;
        }
    const Value* decls = ast.is_dict() ? ast.as_dict().find(Value("declarations")) : nullptr;
    if (decls && decls->is_sequence())
        for (const auto& d : decls->items()) {
            if (!d.is_dict()) throw TypeError("a declaration must be a dict");
            const Dict& rec = d.as_dict();
            if (rec.get(Value("type")) != Value("set_of_tuples") || rec.get(Value("name")) != name) continue;
            Value value = rec.get(Value("value"));
            if (value.is_none()) continue;
            return elements(value, true);
        }
    return Value::list();
}

}  // namespace zemra::apigen
