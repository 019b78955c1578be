/*
 * Finds a set of tuples by name and brings its elements to one shape. The data dictionary is asked
 * first and the model's declarations second; the value found goes through elements_of, which
 * passes each element to as_tuple. A name found in neither place gives an empty list, not an
 * error.
 */
#include "zemra/platform/tuple_sets.hpp"

namespace zemra {

namespace {

Value as_tuple(const Value& e, int& depth) {
    DepthGuard guard(depth);
    if (e.is_tuple()) return e;
    if (e.is_list()) return Value::tuple(e.items());
    if (e.is_dict() && e.as_dict().contains(Value("elements"))) {
        const Value& inner = e.as_dict().at(Value("elements"));
        if (inner.is_sequence()) return Value::tuple(inner.items());
    }
    // A scalar becomes a tuple of one, so 5 gives (5,); so does a record without a sequence under
    // "elements".
    return Value::tuple({e});
}

Value elements_of(const Value& v) {
    const Value* seq = &v;
    if (v.is_dict()) {
        const Value* inner = v.as_dict().find(Value("elements"));
        if (!inner) return Value::list();
        seq = inner;
    }
    if (!seq->is_sequence()) return Value::list();
    ValueList out;
    out.reserve(seq->items().size());
    int depth = 0;
    for (const auto& e : seq->items()) out.push_back(as_tuple(e, depth));
    return Value::list(std::move(out));
}

}  // namespace

Value get_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict) {
    Value name(set_name);
    if (data_dict.is_dict()) {
        // An entry that is None counts as absent and the search goes on to the declarations, while
        // an empty list is an answer and ends it.
        if (const Value* v = data_dict.as_dict().find(name); v && !v->is_none()) return elements_of(*v);
    }
    if (ast.is_dict()) {
        const Value* decls = ast.as_dict().find(Value("declarations"));
        if (decls && decls->is_sequence()) {
            for (const auto& d : decls->items()) {
                if (!d.is_dict()) continue;
                const Dict& rec = d.as_dict();
                Value type = rec.get(Value("type"));
                if (rec.get(Value("name")) != name) continue;
                if (type != Value("set_of_tuples") && type != Value("set_of_tuples_external")) continue;
                Value value = rec.get(Value("value"));
                if (value.is_none()) return Value::list();
                return elements_of(value);
            }
        }
    }
    return Value::list();
}

}  // namespace zemra
