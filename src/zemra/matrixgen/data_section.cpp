// The data section: the data dictionary is checked against the parameter declarations,
// normalised in place for every later pass, and written into the program as assignments.
#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "zemra/matrixgen/columns_util.hpp"
#include "zemra/matrixgen/generator.hpp"
#include "zemra/matrixgen/nodes.hpp"
#include "zemra/matrixgen/program_text.hpp"
#include "zemra/platform/tuple_sets.hpp"

namespace zemra::matrixgen {

using colutil::is_type;
using colutil::iterate_values;
using colutil::rat;
using colutil::rget;

namespace {

// The passes below ask is_param_kind before they touch a declaration's data, so a parameter kind
// that is absent from this table is neither reshaped nor checked by them.
const char* const kParamKinds[] = {"parameter_external",          "parameter_external_indexed",
                                   "parameter_external_explicit", "parameter_external_explicit_indexed",
                                   "parameter_inline",            "parameter_inline_indexed"};

bool is_param_kind(const Value& t) {
    for (const char* k : kParamKinds)
        if (t == Value(k)) return true;
    return false;
}

// A dimension list as a vector; missing or None counts as no dimensions.
ValueList dims_of(const Value& decl) {
    Value d = rget(decl, "dimensions");
    if (d.is_none()) return {};
    return iterate_values(d);
}

bool is_seq(const Value& v) { return v.is_list() || v.is_tuple(); }

// A key or set element given as a list or tuple becomes a tuple of its items.
Value norm_key(const Value& k) { return is_seq(k) ? Value::tuple(k.items()) : k; }

// A set given as a record {"elements": [...]} stands for its element list.
Value unwrap_elements(const Value& v) {
    // Takes off one level only and returns whatever stands under "elements", a sequence or not.
    // iterate_values differs: it unwraps only when the inner value is a list or tuple.
    if (v.is_dict())
        if (const Value* inner = v.as_dict().find(Value("elements"))) return *inner;
    return v;
}

// The three flavours of the data section's range-bound evaluator: they differ in how they
// read a node's kind and in what they do with an unknown operator or node kind.
enum class BoundMode { Local, Bound, Expr };

// A bound node of a kind no flavour evaluates; `node` tells the user which.
struct UnsupportedBound : PyException {
    UnsupportedBound(const std::string& msg, Value node) : PyException(msg), node(std::move(node)) {}
    Value node;
};

// Evaluates a bound by recursion over the expression tree, with `depth` shared by all levels so
// that the guard can limit the nesting. The result may still have a fraction; the `bound` lambda
// of the data pass turns it into an integer.
Value eval_range_bound(const Value& expr, const Value& data, BoundMode mode, int& depth) {
    DepthGuard guard(depth);
    const char* plain = "Unsupported range bound expr";
    Value t;
    if (mode == BoundMode::Local) {
        // The local flavour raises a plain PyException for something that is no record, while the
        // others let rat raise its own error for it.
        if (!expr.is_dict()) throw PyException(plain);
        t = expr.as_dict().get("type");
    } else {
        t = rat(expr, "type");
    }
    // Numbers stay as written until the bound is whole: h * 1.5 is 3, not h * 1.
    auto number = [](const Value& v) { return v.is_number() ? v : py_int(v); };
    // A literal that is no number, such as the text "5", goes through py_int; a real number keeps
    // its fraction for the arithmetic above it.
    if (t == Value("number")) return number(rat(expr, "value"));
    // Names are looked up in the data dictionary itself, so a bound sees what earlier passes have
    // stored there.
    if (t == Value("name")) return number(data.as_dict().at(rat(expr, "value")));
    // Any constant expression bounds a range: (-1), -(n), minl(n, 3), ...
    if (t == Value("parenthesized_expression")) return eval_range_bound(rat(expr, "expression"), data, mode, depth);
    if (t == Value("uminus")) return py_neg(eval_range_bound(rat(expr, "value"), data, mode, depth));
    if (t == Value("minl") || t == Value("maxl")) {
        // None marks "no argument seen yet". With equal arguments the first one is kept, and an
        // empty argument list leaves best at None, so control falls through to the
        // unsupported-bound error at the end.
        Value best;
        for (const auto& a : iterate_values(rget(expr, "args", Value::list()))) {
            Value v = eval_range_bound(a, data, mode, depth);
            if (best.is_none() || (t == Value("minl") ? py_lt(v, best) : py_gt(v, best))) best = v;
        }
        if (!best.is_none()) return best;
    }
    if (t == Value("binop")) {
        const Value& op = rat(expr, "op");
        // Both operands are evaluated before the operator is looked at, so an error inside an
        // operand is reported ahead of an unsupported operator.
        Value l = eval_range_bound(rat(expr, "left"), data, mode, depth);
        Value r = eval_range_bound(rat(expr, "right"), data, mode, depth);
        if (op == Value("+")) return py_add(l, r);
        if (op == Value("-")) return py_sub(l, r);
        if (op == Value("*")) return py_mul(l, r);
        if (op == Value("/")) return py_truediv(l, r);
        // The flavours part after the four operators above: Bound floor-divides, so 7 and 2 give
        // 3; Expr raises a PyException that names the operator; Local raises an UnsupportedBound
        // that carries the node.
        if (mode == BoundMode::Bound) return py_floordiv(l, r);
        if (mode == BoundMode::Expr) throw PyException("Unsupported binop in range bound expr: " + op.str());
        throw UnsupportedBound(plain, expr);
    }
    if (mode == BoundMode::Expr) throw UnsupportedBound("Unsupported range bound expr: " + expr.str(), expr);
    throw UnsupportedBound(plain, expr);
}

// The declaration (name, line) whose range bound, or dimension bound, `expr` is.
std::pair<Value, Value> bound_owner(const ValueList& decls, const Value& expr) {
    // The test is identity, not equality. Two ranges may both end in an equal node for the number
    // 3, and only the object itself tells which declaration the failing bound belongs to.
    auto is_end_of = [&](const Value& rec) {
        return rec.is_dict() && (rget(rec, "start").same_object(expr) || rget(rec, "end").same_object(expr));
    };
    for (const auto& decl : decls) {
        bool hit = is_end_of(decl);
        for (const auto& d : dims_of(decl)) hit = hit || is_end_of(d);
        if (hit) return {rget(decl, "name"), rget(decl, "lineno")};
    }
    // A pair of None values tells the caller that no declaration holds this expression, and the
    // caller then passes the first error on unchanged.
    return {Value(), Value()};
}

// Gives a line of the written program that maps an element to its position: for S = ['a', 'b'] the
// dictionary S_index is {'a': 0, 'b': 1}.
std::string index_line(const std::string& name) {
    return name + "_index = {v: i for i, v in enumerate(" + name + ")}";
}

// An empty list passes, so a typed set without elements still gets an index line; the data lines
// further down test for emptiness themselves.
bool all_int_or_str(const ValueList& items) {
    for (const auto& x : items)
        if (!x.is_intlike() && !x.is_str()) return false;
    return true;
}

}  // namespace

// The passes depend on their order. Flat key/value lists become mappings first, then rows are
// keyed by set and range elements, then lengths and stray keys are checked, and only then is text
// written from the normalised values. D is changed as the passes go, so an exception halfway
// leaves it partly normalised.
void SciPyCSCCodeGenerator::_generate_data_declarations(Value& D) {
    if (!D.is_dict()) throw TypeError("argument 'data_dict' must be dict, not " + std::string(kind_name(D.kind())));
    // A reference into D, not a copy: what dd.set stores is what `bound` and get_tuple_set read
    // through D later on.
    Dict& dd = D.as_dict();
    const ValueList decls = ast.is_dict() ? iterate_values(ast.as_dict().get("declarations", Value::list()))
                                          : ValueList{};

    // A data name becomes a program identifier: a safe one, that no name of the program meets.
    auto written_name = [](const Value& name) {
        // Callers that go on to use name.as_str() run this check first, so a name that is no
        // string ends in this message.
        if (!name.is_str()) throw SemanticError("Invalid data name " + name.repr() + ": not a valid Python identifier");
        return program_data_name(name.as_str());
    };
    // A bound that cannot be evaluated names its declaration and line (the local flavour's
    // callers skip what they cannot read, so its errors stay as they are).
    auto bound = [&](const Value& expr, BoundMode mode) {
        try {
            // A bound with a fraction is refused before generation; a whole float counts as its int.
            return py_int(eval_range_bound(expr, D, mode, depth)).as_int();
        } catch (const SemanticError&) {
            // These two kinds leave unchanged; the general handler below would turn what it takes
            // into a SemanticError with the declaration's name added.
            throw;
        } catch (const RecursionError&) {
            throw;
        } catch (const PyException& e) {
            if (mode == BoundMode::Local) throw;
            // The owner is searched for only after a failure. An expression that belongs to no
            // declaration keeps its original error.
            auto [owner, line] = bound_owner(decls, expr);
            if (owner.is_none()) throw;
            std::optional<long> lineno;
            if (line.is_int()) lineno = static_cast<long>(line.as_int());
            std::string what = e.what();
            if (auto* u = dynamic_cast<const UnsupportedBound*>(&e)) {
                if (node_type(u->node) == "funcall") throw _unsupported_function_error(u->node);
                what = "Unsupported range bound expr: " + rget(u->node, "type").str();
            }
            throw SemanticError(what + " in the declaration of '" + owner.str() + "'" +
                                    (lineno ? " (line " + line.str() + ")" : ""),
                                lineno);
        }
    };

    // ---- list data checked against the declared dimensions
    auto check_shape = [&](const Value& param_data, const Value& dims, const Value& pname) {
        // Keyed data is left to the later passes. Only one and two dimensions are handled here,
        // and only for lists.
        if (!dims.is_list() || param_data.is_dict()) return;
        const ValueList& dl = dims.items();
        if (dl.size() == 1 && param_data.is_list()) {
            const Value& d = dl[0];
            const Value& t = rat(d, "type");
            const size_t count = param_data.items().size();
            if (t == Value("named_range_dimension")) {
                const Value& rname = rat(d, "name");
                for (const auto& decl : decls) {
                    // Only a range declared inline is checked here. If no such declaration bears
                    // the name, the loop ends without a verdict.
                    if (rget(decl, "type") == Value("range_declaration_inline") && rget(decl, "name") == rname) {
                        int64_t s = bound(rat(decl, "start"), BoundMode::Bound);
                        int64_t e = bound(rat(decl, "end"), BoundMode::Bound);
                        // Both ends belong to the range: 2..5 expects 5 - 2 + 1 = 4 items.
                        int64_t expected = e - s + 1;
                        if (static_cast<int64_t>(count) != expected)
                            throw SemanticError("Parameter '" + pname.str() + "' has " + std::to_string(count) +
                                                " items but declared range '" + rname.str() + "' expects " +
                                                std::to_string(expected) + ".");
                        break;
                    }
                }
            } else if (t == Value("named_set_dimension")) {
                const Value& sname = rat(d, "name");
                // The data wins over the model: the declaration's own value is consulted only when
                // the data holds nothing for the set.
                Value elems = dd.get(sname);
                if (elems.is_none()) {
                    for (const auto& decl : decls) {
                        if (rget(decl, "name") != sname) continue;
                        if (is_type(decl, "typed_set") || is_type(decl, "set_declaration")) {
                            Value v = rget(decl, "value");
                            elems = v.truthy() ? v : Value::list();
                        }
                        break;
                    }
                }
                // Zero stands for both an empty and an unknown set, which is why the comparison
                // below leaves it out.
                size_t size = 0;
                if (elems.is_dict() && elems.as_dict().contains(Value("elements")))
                    size = elems.as_dict().at(Value("elements")).size();
                else if (elems.truthy())
                    size = elems.size();
                if (size != 0 && count != size)
                    throw SemanticError("Parameter '" + pname.str() + "' has " + std::to_string(count) +
                                        " items but declared set '" + sname.str() + "' has " + std::to_string(size) +
                                        " elements.");
            }
        } else if (dl.size() == 2 && param_data.is_list()) {
            // Rows that are not all lists or tuples are passed over without an error. For real
            // rows only the equal length is tested here; the later passes compare that length with
            // the dimensions.
            const ValueList& rows = param_data.items();
            for (const auto& r : rows)
                if (!is_seq(r)) return;
            const size_t len = rows.empty() ? 0 : rows[0].items().size();
            for (const auto& r : rows)
                if (r.items().size() != len)
                    throw SemanticError("Parameter '" + pname.str() +
                                        "' 2-D data must be rectangular (all rows same length).");
        }
    };

    // ---- pass 1: a one-dimensional parameter holds one scalar per key
    Value pmap = _get_param_decl_map();
    // This runs ahead of the reshaping passes, so the error can quote the key as the data gave it.
    // A dictionary such as {"a": [2.0]} over a named set is refused here.
    for (const auto& [name, decl] : pmap.as_dict().entries()) {
        ValueList dl = dims_of(decl);
        if (dl.size() != 1) continue;
        Value dt = rget(dl[0], "type");
        if (dt != Value("named_set_dimension") && dt != Value("named_range_dimension")) continue;
        Value val = dd.get(name);
        // A parameter without data and one given as a list both end here; lists are judged by
        // later passes.
        if (!val.is_dict()) continue;
        for (const auto& [k, v] : val.as_dict().entries()) {
            if (is_seq(v) || v.is_dict()) {
                Value dname = rget(dl[0], "name", Value(""));
                throw SemanticError("Parameter '" + name.str() + "' declared as 1-D over '" + dname.str() +
                                    "' expects scalar values per key, but data provides an array for key " + k.repr() +
                                    ". Use scalar values (e.g., 2.0), not [2.0].");
            }
        }
    }

    // ---- pass 2: flat key/value lists become mappings; other list data is shape-checked
    for (const auto& decl : decls) {
        if (!is_param_kind(rget(decl, "type"))) continue;
        Value dims = rget(decl, "dimensions");
        if (!dims.truthy()) continue;
        const Value& name = rat(decl, "name");
        Value pdata = dd.get(name);
        // A None result means that the data is no flat key/value list. A converted parameter is a
        // mapping from here on, so the list checks pass it by.
        Value converted = _convert_flat_kv_to_dict(pdata);
        if (!converted.is_none()) dd.set(name, converted);
        else if (is_seq(pdata)) check_shape(pdata, dims, name);
    }

    // ---- element lists of named sets for the reshaping passes (nullopt: unknown set)
    auto resolve_set_elems = [&](const Value& set_name) -> std::optional<ValueList> {
        // Data comes first, then the declarations in their order. Keys taken from the data are
        // already in tuple form, but the values of a typed set are returned as written, so callers
        // use norm_key on them again.
        if (dd.contains(set_name)) {
            ValueList out;
            for (const auto& e : iterate_values(unwrap_elements(dd.at(set_name)))) out.push_back(norm_key(e));
            return out;
        }
        for (const auto& decl : decls) {
            if (rget(decl, "name") != set_name) continue;
            if (is_type(decl, "typed_set") || is_type(decl, "set_declaration")) {
                Value v = rget(decl, "value");
                // A declared set without a value is known and empty, which is not the same as
                // nullopt for a name that nothing declares.
                return v.truthy() ? iterate_values(v) : ValueList{};
            }
            if (is_type(decl, "set_of_tuples")) {
                Value v = rget(decl, "value");
                // A set of tuples without a written value does not end the search, so the result
                // can still be nullopt.
                if (!v.truthy()) continue;
                ValueList out;
                // iterate_values unwraps a tuple record, so {"elements": [1, 2]} becomes the key
                // (1, 2).
                for (const auto& item : iterate_values(v)) out.push_back(Value::tuple(iterate_values(item)));
                return out;
            }
        }
        return std::nullopt;
    };

    // ---- (start, end) of a range dimension: its own bounds, the inline declaration, or the data
    auto get_range_bounds = [&](const Value& rng_dim) -> std::pair<int64_t, int64_t> {
        Value s = rget(rng_dim, "start"), e = rget(rng_dim, "end");
        // The dimension's own bounds count only when both are expression records; with one of them
        // absent the range is looked up by its name.
        if (s.is_dict() && e.is_dict()) return {bound(s, BoundMode::Bound), bound(e, BoundMode::Bound)};
        Value rname = rget(rng_dim, "name");
        Value decl = rname.is_str() ? _find_decl(rname.as_str(), "range_declaration_inline") : Value();
        if (decl.is_dict())
            return {bound(rat(decl, "start"), BoundMode::Bound), bound(rat(decl, "end"), BoundMode::Bound)};
        // The last source is a record in the data, whose ends are plain values and not
        // expressions. They therefore go through py_int and not through the bound evaluator.
        Value rd = dd.get(rname);
        if (rd.is_dict() && rd.as_dict().get("type") == Value("range_data"))
            return {py_int(rat(rd, "start")).as_int(), py_int(rat(rd, "end")).as_int()};
        throw SemanticError("Named range '" + rname.str() + "' has no bounds.");
    };

    // Filters for the two-dimensional passes: it gives the dimension list back only for a
    // parameter over a named set first and a dimension of kind `second` next, and nullopt for the
    // rest.
    auto two_dims = [&](const Value& decl, const char* second) -> std::optional<ValueList> {
        if (!is_param_kind(rget(decl, "type"))) return std::nullopt;
        ValueList dl = dims_of(decl);
        if (dl.size() != 2 || rget(dl[0], "type") != Value("named_set_dimension") ||
            rget(dl[1], "type") != Value(second))
            return std::nullopt;
        return dl;
    };
    // True when the values are all rows, either lists or mappings, and true for an empty mapping
    // as well. The callers handle that case by not storing an empty result.
    auto all_rows = [](const Value& val) {
        for (const auto& v : val.as_dict().values())
            if (!is_seq(v) && !v.is_dict()) return false;
        return true;
    };

    // ---- pass 3: parameters over a named set and a named range become {elem: {r: float}}
    for (const auto& decl : decls) {
        auto dl = two_dims(decl, "named_range_dimension");
        if (!dl) continue;
        const Value& name = rat(decl, "name");
        Value val = dd.get(name);
        if (val.is_none()) continue;
        const Value& set_name = rat((*dl)[0], "name");
        const Value& rng = (*dl)[1];
        int64_t start = 0, end = 0;
        // Bounds that cannot be worked out leave this parameter as it was given, without an error
        // at this point.
        try {
            Value s = rget(rng, "start"), e = rget(rng, "end");
            if (s.is_dict() && e.is_dict()) {
                start = bound(s, BoundMode::Local);
                end = bound(e, BoundMode::Local);
            } else {
                // A dimension that only names its range is resolved like every other range.
                std::tie(start, end) = get_range_bounds(rng);
            }
        } catch (const PyException&) {
            continue;
        }
        const int64_t expected_len = end - start + 1;
        auto set_elems = resolve_set_elems(set_name);
        auto row_map = [&](const Value& row) {
            // Position 0 belongs to `start`: over 2..4 the row [5, 6, 7] becomes {2: 5.0, 3: 6.0,
            // 4: 7.0}. The row is indexed directly, so its length must have been checked before
            // the call.
            Value inner = Value::dict();
            for (int64_t r = start; r <= end; ++r)
                inner.as_dict().set(Value(r), py_float(row.items()[static_cast<size_t>(r - start)]));
            return inner;
        };
        // The comparison is signed, because a reversed range such as 3..1 has an expected length
        // of -1, which no row can match.
        auto fits = [&](const Value& row) {
            return is_seq(row) && static_cast<int64_t>(row.items().size()) == expected_len;
        };
        // A row of the wrong length is a data error, never a silently missing row.
        Value rname = rget(rng, "name");
        const std::string range_label =
            rname.is_str() ? rname.as_str() : std::to_string(start) + ".." + std::to_string(end);
        auto check_row = [&](const Value& key, const Value& row) {
            if (is_seq(row) && !fits(row))
                throw SemanticError("Parameter '" + name.str() + "' has " + std::to_string(row.items().size()) +
                                    " values for key " + key.repr() + " but range '" + range_label + "' expects " +
                                    std::to_string(expected_len) + ".");
        };
        // Keyed rows need no element list, since the key of a row is already its element. The list
        // branch further down pairs by position and therefore needs the set to be known.
        if (val.is_dict() && all_rows(val)) {
            Value nested = Value::dict();
            for (const auto& [k, row] : val.as_dict().entries()) {
                if (row.is_dict()) {
                    Value inner = Value::dict();
                    // Inner keys become integers, so an entry given under "2" is found under the
                    // range element 2.
                    for (const auto& [i, v] : row.as_dict().entries()) inner.as_dict().set(py_int(i), py_float(v));
                    nested.as_dict().set(norm_key(k), inner);
                } else {
                    check_row(k, row);
                    nested.as_dict().set(norm_key(k), row_map(row));
                }
            }
            // An empty mapping stays as the data gave it.
            if (!nested.as_dict().empty()) dd.set(name, nested);
        } else if (val.is_list() && set_elems) {
            const ValueList& rows = val.items();
            // A list that holds anything but rows is no table and is left for the level check
            // below.
            if (!std::all_of(rows.begin(), rows.end(), is_seq)) continue;
            if (rows.size() != set_elems->size())
                throw SemanticError("Parameter '" + name.str() + "' has " + std::to_string(rows.size()) +
                                    " rows but declared set '" + set_name.str() + "' has " +
                                    std::to_string(set_elems->size()) + " elements.");
            // All rows are checked before the first is converted, so a bad row raises while the
            // parameter's data is still as given, and row_map never reads past the end of a row.
            for (size_t p = 0; p < rows.size(); ++p) check_row((*set_elems)[p], rows[p]);
            Value nested = Value::dict();
            // Rows and elements are paired by position. With the set ['a', 'b'] and the range
            // 1..2, [[1, 2], [3, 4]] becomes {'a': {1: 1.0, 2: 2.0}, 'b': {1: 3.0, 2: 4.0}}.
            for (size_t p = 0; p < set_elems->size(); ++p)
                nested.as_dict().set(norm_key((*set_elems)[p]), row_map(rows[p]));
            dd.set(name, nested);
        }
    }

    // ---- pass 4: parameters over two named sets become {elem1: {elem2: float}}
    for (const auto& decl : decls) {
        auto dl = two_dims(decl, "named_set_dimension");
        if (!dl) continue;
        const Value& name = rat(decl, "name");
        Value val = dd.get(name);
        if (val.is_none()) continue;
        auto keys1 = resolve_set_elems(rat((*dl)[0], "name"));
        auto keys2 = resolve_set_elems(rat((*dl)[1], "name"));
        // An unknown set gives no keys to pair with. An empty one is skipped too, and the level
        // check below decides whether its size of zero counts as known.
        if (!keys1 || !keys2 || keys1->empty() || keys2->empty()) continue;
        auto row_map = [&](const Value& row) {
            Value inner = Value::dict();
            // Columns follow the order of the second set: for ['x', 'y'] the row [4, 5] becomes
            // {'x': 4.0, 'y': 5.0}. check_row must have accepted the row first, as the items are
            // read without a length test.
            for (size_t j = 0; j < keys2->size(); ++j)
                inner.as_dict().set(norm_key((*keys2)[j]), py_float(row.items()[j]));
            return inner;
        };
        auto check_row = [&](const Value& key, const Value& row) {
            if (is_seq(row) && row.items().size() != keys2->size())
                throw SemanticError("Parameter '" + name.str() + "' has " + std::to_string(row.items().size()) +
                                    " values for key " + key.repr() + " but declared set '" +
                                    rat((*dl)[1], "name").str() + "' has " + std::to_string(keys2->size()) +
                                    " elements.");
        };
        // An empty list also satisfies all_of. Since the first set has elements at this point, it
        // then fails the row count below with "has 0 rows".
        if (val.is_list() && std::all_of(val.items().begin(), val.items().end(), is_seq)) {
            const ValueList& rows = val.items();
            if (rows.size() != keys1->size())
                throw SemanticError("Parameter '" + name.str() + "' has " + std::to_string(rows.size()) +
                                    " rows but declared set '" + rat((*dl)[0], "name").str() + "' has " +
                                    std::to_string(keys1->size()) + " elements.");
            for (size_t i = 0; i < rows.size(); ++i) check_row((*keys1)[i], rows[i]);
            Value nested = Value::dict();
            for (size_t i = 0; i < keys1->size(); ++i)
                nested.as_dict().set(norm_key((*keys1)[i]), row_map(rows[i]));
            dd.set(name, nested);
        } else if (val.is_dict() && all_rows(val)) {
            // The table is built apart from the data and stored only when complete, so the entries
            // being read do not change during the loop.
            Value nested = Value::dict();
            for (const auto& [k, row] : val.as_dict().entries()) {
                if (row.is_dict()) {
                    Value inner = Value::dict();
                    // Both key levels go through norm_key, so an element given as a list is stored
                    // under the tuple that set elements use.
                    for (const auto& [k2, v] : row.as_dict().entries()) inner.as_dict().set(norm_key(k2), py_float(v));
                    nested.as_dict().set(norm_key(k), inner);
                } else {
                    check_row(k, row);
                    nested.as_dict().set(norm_key(k), row_map(row));
                }
            }
            if (!nested.as_dict().empty()) dd.set(name, nested);
        }
    }

    // ---- tuple-keyed rows: list data over a set of tuples and a named range
    for (const auto& decl : decls) {
        if (!is_param_kind(rget(decl, "type"))) continue;
        const Value& name = rat(decl, "name");
        Value rows = dd.get(name);
        // Lists that pass 3 could resolve are mappings by now; only those it left alone come this
        // far.
        if (!rows.is_list()) continue;
        auto dl = two_dims(decl, "named_range_dimension");
        if (!dl) continue;
        const Value& set_name = rat((*dl)[0], "name");
        Value set_decl;
        if (set_name.is_str()) {
            set_decl = _find_decl(set_name.as_str(), "set_of_tuples");
            if (set_decl.is_none()) set_decl = _find_decl(set_name.as_str(), "set_of_tuples_external");
        }
        Value elements;
        // Elements from the data take precedence here as well; the written value of the set is
        // used only when the data has no entry for it.
        if (dd.contains(set_name)) {
            elements = unwrap_elements(dd.at(set_name));
        } else if (set_decl.is_dict() && rget(set_decl, "value").truthy()) {
            ValueList out;
            for (const auto& item : iterate_values(rget(set_decl, "value"))) out.push_back(rat(item, "elements"));
            elements = Value::list(std::move(out));
        }
        if (elements.is_none()) continue;
        ValueList keys;
        for (const auto& e : iterate_values(elements)) {
            Value el = unwrap_elements(e);
            // A scalar element becomes a tuple of one item, so the keys have one form: 5 is stored
            // as (5,).
            keys.push_back(is_seq(el) ? Value::tuple(el.items()) : Value::tuple({el}));
        }
        auto [start, end] = get_range_bounds((*dl)[1]);
        const int64_t expected = end - start + 1;
        // A wrong number of rows, or a row of the wrong length, is no error here. The list stays
        // as it is for the level check below, which can name the place.
        if (keys.size() != rows.items().size()) continue;
        bool ok = true;
        for (const auto& r : rows.items())
            ok = ok && is_seq(r) && static_cast<int64_t>(r.items().size()) == expected;
        if (!ok) continue;
        Value table = Value::dict();
        for (size_t i = 0; i < keys.size(); ++i) {
            Value inner = Value::dict();
            for (int64_t j = start; j <= end; ++j)
                inner.as_dict().set(Value(j), py_float(rows.items()[i].items()[static_cast<size_t>(j - start)]));
            table.as_dict().set(keys[i], inner);
        }
        dd.set(name, table);
    }

    // ---- list data still left: every level against its dimension where that dimension's size
    // is known (a short list would read its missing entries as absent, a long one would lose
    // values). Over a set of tuples, rows are read by the element's position, so such data
    // becomes keyed by element at every level.
    struct DimKeys {
        // nullopt means that the size is not known and nothing is checked; an empty list is a
        // known size of zero, against which data is checked.
        std::optional<ValueList> keys;
        std::string what, unit;  // "declared set 'S' has " N " elements."
        std::string label;       // "index set 'S'", "range 'R'", "range '1..3'"
        bool tuple_set = false;
    };
    // Works out the elements of one dimension together with the pieces of text for its messages.
    // Failures to evaluate a bound or a set are absorbed, so a caller sees them only as absent
    // keys.
    auto dim_keys = [&](const Value& dim) -> DimKeys {
        DimKeys out;
        const Value t = rget(dim, "type");
        try {
            if (t == Value("range_index") || t == Value("named_range_dimension")) {
                int64_t s, e;
                if (t == Value("range_index")) {
                    s = bound(rat(dim, "start"), BoundMode::Bound);
                    e = bound(rat(dim, "end"), BoundMode::Bound);
                } else {
                    std::tie(s, e) = get_range_bounds(dim);
                }
                if (e - s + 1 > 100000000) return out;  // sizes this large are the index checks' to refuse
                ValueList ks;
                // A reversed range yields an empty list, which is a known size of zero.
                for (int64_t i = s; i <= e; ++i) ks.emplace_back(i);
                Value rname = rget(dim, "name");
                const std::string rtext = rname.is_str() ? rname.as_str() : std::to_string(s) + ".." + std::to_string(e);
                out.what = "declared range '" + rtext + "' expects ";
                out.label = "range '" + rtext + "'";
                out.unit = ".";
                out.keys = std::move(ks);
            } else if (t == Value("named_set_dimension")) {
                const Value& sname = rat(dim, "name");
                out.what = "declared set '" + sname.str() + "' has ";
                out.label = "index set '" + sname.str() + "'";
                out.unit = " elements.";
                // An empty list of elements is a known size only where the set has values: the
                // data's, or those the model writes.
                auto has_values = [&] {
                    if (dd.contains(sname)) return true;
                    Value sd = sname.is_str() ? _find_decl(sname.as_str()) : Value();
                    return sd.is_dict() && rget(sd, "value").is_sequence();
                };
                // Sets of tuples are asked for first, because their elements come from
                // get_tuple_set, and the tuple_set flag makes the caller turn lists over them into
                // keyed data.
                if (sname.is_str() && (!_find_decl(sname.as_str(), "set_of_tuples").is_none() ||
                                       !_find_decl(sname.as_str(), "set_of_tuples_external").is_none())) {
                    out.tuple_set = true;
                    ValueList ks = iterate_values(get_tuple_set(sname.as_str(), ast, D));
                    if (!ks.empty() || has_values()) out.keys = std::move(ks);
                } else if (auto ks = resolve_set_elems(sname); ks && (!ks->empty() || has_values())) {
                    out.keys = std::move(*ks);
                }
            }
        } catch (const PyException&) {
            out.keys.reset();  // a size that cannot be worked out here is not checked
        }
        return out;
    };
    for (const auto& decl : decls) {
        if (!is_param_kind(rget(decl, "type"))) continue;
        const Value& name = rat(decl, "name");
        Value val = dd.get(name);
        // Values written in the model are held to the same shape.
        const bool inline_values = val.is_none() && rget(decl, "type") == Value("parameter_inline_indexed");
        // Written values stand in only when the data has no entry for the parameter, and only for
        // the indexed inline kind.
        if (inline_values) val = rget(decl, "value");
        ValueList dl = dims_of(decl);
        if (dl.empty()) continue;
        // Lists and keyed rows mixed over the levels (`[#["a": 1]#, ...]`, `#[1: [1, 2]]#`) are
        // read only once they are keyed at every level.
        bool has_list = false, has_dict = false;
        // Looks only as deep as there are dimensions, so a list or tuple that is itself a value
        // does not count. Over two dimensions [{"a": 1}, {"a": 2}] has a list at level 0 and
        // mappings at level 1, which makes it mixed.
        std::function<void(const Value&, size_t)> kinds = [&](const Value& v, size_t level) {
            DepthGuard guard(depth);
            if (level >= dl.size()) return;
            if (is_seq(v)) has_list = true;
            else if (v.is_dict()) has_dict = true;
            else return;
            for (const auto& x : v.is_dict() ? v.as_dict().values() : v.items()) kinds(x, level + 1);
        };
        kinds(val, 0);
        const bool mixed = has_list && has_dict && dl.size() >= 2;
        // Data that is keyed throughout needs nothing here; its first-level keys are checked in
        // the next pass.
        if (!val.is_list() && !mixed) continue;
        std::vector<DimKeys> dk;
        bool all_known = true, any_tuple_set = false;
        for (const auto& d : dl) {
            // One entry per dimension, in order, so that `level` indexes dk in the walks below.
            dk.push_back(dim_keys(d));
            all_known = all_known && dk.back().keys.has_value();
            any_tuple_set = any_tuple_set || dk.back().tuple_set;
        }
        // Checked first, so that a wrong length is reported before anything is read.
        std::function<void(const Value&, size_t, const std::string&)> check = [&](const Value& v, size_t level,
                                                                                 const std::string& at) {
            DepthGuard guard(depth);
            const DimKeys& d = dk[level];
            // A mapping has no length to compare, since missing keys are allowed as sparse data;
            // only the rows inside it are followed.
            if (v.is_dict()) {
                if (level + 1 >= dk.size()) return;
                for (const auto& [k, x] : v.as_dict().entries())
                    if (is_seq(x) || x.is_dict()) check(x, level + 1, at + "[" + k.repr() + "]");
                return;
            }
            if (!is_seq(v)) return;
            const ValueList& items = v.items();
            if (d.keys && items.size() != d.keys->size())
                throw SemanticError("Parameter '" + name.str() + "' has " + std::to_string(items.size()) + " items" +
                                    (at.empty() ? std::string() : " at " + name.str() + at) + " but " + d.what +
                                    std::to_string(d.keys->size()) + d.unit);
            if (level + 1 >= dk.size()) return;
            for (size_t p = 0; p < items.size(); ++p) {
                if (!is_seq(items[p]) && !items[p].is_dict()) continue;
                // With known elements the path names the element of this position, and the length
                // test above keeps p within the keys. Without them it shows the position counted
                // from 1.
                std::string key = d.keys ? (*d.keys)[p].repr() : std::to_string(p + 1);
                check(items[p], level + 1, at + "[" + key + "]");
            }
        };
        check(val, 0, "");
        // Bringing mixed data into one form needs an element for each list position at every
        // level, so one dimension of unknown size is enough to refuse it.
        if (mixed && !all_known)
            throw SemanticError("Parameter '" + name.str() + "' mixes lists and keyed rows, but the size of one of "
                                "its index sets is not known here: give its data in one form.");
        if (inline_values && mixed && !all_known)
            throw SemanticError("Parameter '" + name.str() + "' mixes lists and keyed rows in the values the model "
                                "gives it: write them in one form, or give them in the data.");
        // Other lists stay positional. Only mixed data and data over a set of tuples are
        // rewritten, and only with two or more dimensions.
        if (!all_known || !(any_tuple_set || mixed) || dl.size() < 2) continue;
        // Builds the same data with a mapping at every level. nullopt means that a scalar stood
        // where a row was needed; it travels up through all levels, so no partial table is stored.
        std::function<std::optional<Value>(const Value&, size_t)> keyed = [&](const Value& v,
                                                                              size_t level) -> std::optional<Value> {
            DepthGuard guard(depth);
            // Below the last dimension the value is taken as it is, whether it is a list, a tuple
            // or a scalar.
            if (level == dk.size()) return v;
            if (v.is_dict()) {
                // The label text tells the two kinds of dimension apart: it starts with "range"
                // for ranges and with "index set" for sets. Changing that wording in dim_keys
                // would switch off the integer keys here.
                const bool range = dk[level].label.starts_with("range");
                Value out = Value::dict();
                for (const auto& [k, x] : v.as_dict().entries()) {
                    auto inner = keyed(x, level + 1);
                    if (!inner) return std::nullopt;
                    Value key = norm_key(k);
                    if (range && !key.is_int()) {
                        try {
                            // A key "2" of a range becomes 2, the form the range's own elements
                            // have. A key that py_int refuses stays as written.
                            key = py_int(key);
                        } catch (const PyException&) {
                        }
                    }
                    out.as_dict().set(key, *inner);
                }
                return out;
            }
            if (!is_seq(v)) return std::nullopt;
            Value out = Value::dict();
            for (size_t p = 0; p < v.items().size(); ++p) {
                auto inner = keyed(v.items()[p], level + 1);
                if (!inner) return std::nullopt;
                // The element list is present and long enough here: all_known held for every
                // dimension, and `check` has already compared the lengths at this level.
                out.as_dict().set((*dk[level].keys)[p], *inner);
            }
            return out;
        };
        auto table = keyed(val, 0);
        if (table && inline_values) {
            Value record = decl;  // the tree's own record: values keyed at every level are read by key
            record.as_dict().set(Value("value"), *table);
        } else if (table) {
            // Data goes back into the dictionary under the parameter's name; inline values go into
            // the declaration instead, where the declaration pass below reads them.
            dd.set(name, *table);
        } else if (mixed)
            throw SemanticError("Parameter '" + name.str() + "' mixes lists and keyed rows in a way that does not "
                                "match its " + std::to_string(dl.size()) + " dimensions.");
    }

    // ---- keyed data names only elements of its first dimension (a set or a range): a stray key
    // is a mistake that no reference could ever read. Missing keys are sparse data, whose terms
    // sums skip. Data keyed by whole index tuples (values that are no rows) is left to the lookups.
    for (const auto& decl : decls) {
        if (!is_param_kind(rget(decl, "type"))) continue;
        const Value& name = rat(decl, "name");
        Value val = dd.get(name);
        ValueList dl = dims_of(decl);
        if (!val.is_dict() || val.as_dict().empty() || dl.empty()) continue;
        const Dict& given = val.as_dict();
        // With two or more dimensions a value that is no row means that the keys may be whole
        // index tuples, which cannot be compared with the first dimension alone.
        if (dl.size() >= 2 && !all_rows(val)) continue;
        const Value dt = rget(dl[0], "type");
        if (dt != Value("named_set_dimension") && dt != Value("named_range_dimension") && dt != Value("range_index"))
            continue;
        DimKeys d = dim_keys(dl[0]);
        // Without known elements no key can be called stray, so the parameter passes.
        if (!d.keys) continue;
        const bool is_range = dt != Value("named_set_dimension");
        auto as_key = [&](const Value& k) {
            if (!is_range || k.is_int()) return k;
            try {
                return py_int(k);  // "2" or 2.0 for an element of a range, as the rows are read
            } catch (const PyException&) {
                return k;
            }
        };
        // Maps the converted key to the key as given, so that the message can quote the data's own
        // spelling. Over 1..3 the key "2" is found as 2, while "7" is looked up as 7 and reported
        // as '7'.
        Value keys = Value::dict();
        for (const auto& k : given.keys()) keys.as_dict().set(as_key(k), k);
        // A mapping used as a set: only its keys matter, and the values stay None.
        Value in_dim = Value::dict();
        for (const auto& el : *d.keys) in_dim.as_dict().set(norm_key(el), Value());
        for (const auto& [k, orig] : keys.as_dict().entries())
            if (!in_dim.as_dict().contains(k))
                throw SemanticError("Parameter '" + name.str() + "' has data for " + orig.repr() +
                                    ", which is not in its " + d.label + ".");
    }

    // ---- declaration pass: tuple types, sets of tuples, typed sets, tuple arrays, inline arrays
    struct TupleArrayLines {
        std::string arr, data, index_text, index_set, records;  // written names, then the set's own name
    };
    // Filled during this pass and written after the data lines, because the mapping line of an
    // array needs its index set to be assigned already.
    std::vector<TupleArrayLines> tuple_arrays;
    for (const auto& decl : decls) {
        Value t = rget(decl, "type");
        if (t == Value("tuple_type")) {
            // Types are registered in declaration order. A tuple array whose type is not
            // registered when its turn comes is skipped by the lookup further down.
            if (!tuple_types) tuple_types = Value::dict();
            const Value& fields = rat(decl, "fields");
            tuple_types->as_dict().set(rat(decl, "name"), fields);
        } else if (t == Value("set_of_tuples")) {
            const Value& name = rat(decl, "name");
            const std::string pname = written_name(name);
            Value tuples = get_tuple_set(name.as_str(), ast, D);
            // A set without tuples writes no line here and leaves its data entry as it is.
            if (!tuples.truthy()) continue;
            if (emit_text_) _add_code_line(pname + " = " + progtext::py_literal(tuples));
            // From here on the data holds the set in the form get_tuple_set returned, which the
            // parameters and data lines below read.
            dd.set(name, tuples);
        } else if (t == Value("typed_set") || t == Value("typed_set_external")) {
            const Value& name = rat(decl, "name");
            Value values;
            // Data first, then the value written in the model, then an empty list, so the set is
            // defined in the program even when nothing gives it elements.
            if (dd.contains(name)) values = unwrap_elements(dd.at(name));
            else if (Value v = rget(decl, "value"); v.truthy()) values = v;
            else values = Value::list();
            const std::string pname = written_name(name);
            if (emit_text_) _add_code_line(pname + " = " + progtext::py_literal(values));
            try {
                // Stores a plain list, so later lookups need not unwrap a record. Values that
                // cannot be iterated leave the data entry unchanged.
                dd.set(name, Value::list(iterate_values(values)));
            } catch (const PyException&) {
            }
            if (values.is_list() && all_int_or_str(values.items())) _add_code_line(index_line(pname));
        } else if (t == Value("tuple_array") || t == Value("tuple_array_external")) {
            const Value& arr = rat(decl, "name");
            const Value& ttype = rat(decl, "tuple_type");
            const Value& index_set = rat(decl, "index_set");
            Value rows = dd.get(arr);
            // An array without data is left out altogether: it gets neither records nor a line.
            if (rows.is_none()) continue;
            // Keyed data (#[key: <...>]#) gives one row per element of the index set, in any
            // order: the rows are put in the set's order, every element with its row.
            if (rows.is_dict() && !(rows.as_dict().size() == 1 && rows.as_dict().contains(Value("elements")))) {
                Value idx_vals = dd.get(index_set);
                const Dict& by_key = rows.as_dict();
                // With a known index set the rows follow its order: for ['a', 'b'] the data {'b':
                // r2, 'a': r1} becomes [r1, r2]. Later steps pair rows with elements by position,
                // so the order of the data must not leak through.
                if (idx_vals.is_list()) {
                    ValueList ordered;
                    for (const auto& el : idx_vals.items()) {
                        const Value* r = by_key.find(norm_key(el));
                        if (!r)
                            throw SemanticError("Tuple array '" + arr.str() + "' has no data for " + el.repr() +
                                                " of its index set '" + index_set.str() + "'.");
                        ordered.push_back(*r);
                    }
                    Value in_set = Value::dict();
                    // Every element has found its row by now, so for distinct elements only a
                    // surplus of keys can mean a stray one. The lookup of elements is therefore
                    // built only in that case.
                    if (by_key.size() > ordered.size())
                        for (const auto& el : idx_vals.items()) in_set.as_dict().set(norm_key(el), Value());
                    for (const auto& k : by_key.keys())
                        if (by_key.size() > ordered.size() && !in_set.as_dict().contains(k))
                            throw SemanticError("Tuple array '" + arr.str() + "' has data for " + k.repr() +
                                                ", which is not in its index set '" + index_set.str() + "'.");
                    rows = Value::list(std::move(ordered));
                } else {
                    // Without a list for the index set there is no order to follow, so the rows
                    // keep the order of the data.
                    rows = Value::list(by_key.values());
                }
            }
            if (!tuple_types || !tuple_types->as_dict().contains(ttype)) continue;
            std::vector<Value> field_names;
            for (const auto& f : iterate_values(tuple_types->as_dict().at(ttype))) field_names.push_back(rat(f, "name"));
            ValueList records;
            for (const auto& row0 : iterate_values(rows)) {
                Value row = unwrap_elements(row0);
                if (!is_seq(row))
                    throw TypeError("tuple array '" + arr.str() + "' has a row that is not a sequence: " + row.repr());
                Value rec = Value::dict();
                // Fields are filled by position up to the shorter of the two: for the fields x, y,
                // z the row [1, 2] gives {x: 1, y: 2}.
                for (size_t k = 0; k < field_names.size() && k < row.items().size(); ++k)
                    rec.as_dict().set(field_names[k], row.items()[k]);
                records.push_back(rec);
            }
            const std::string parr = written_name(arr);
            const std::string pindex = written_name(index_set);
            Value rec_list = Value::list(records);
            // The literal is rendered now, from the records as they stand, and held until the end.
            // With text output off an empty string takes its place, which saves the work.
            tuple_arrays.push_back({parr, parr + "_data", pindex, index_set.as_str(), emit_text_ ? progtext::py_literal(rec_list) : std::string()});
            Value idx_vals = dd.get(index_set);
            // When the counts agree, the data holds the records by element, so an array can be
            // read by index. Otherwise the entry keeps its original rows.
            if (idx_vals.is_list() && idx_vals.items().size() == records.size()) {
                try {
                    Value structured = Value::dict();
                    for (size_t k = 0; k < records.size(); ++k) structured.as_dict().set(idx_vals.items()[k], records[k]);
                    // Stored only once the mapping is complete, so an element that cannot serve as
                    // a key leaves the data entry unchanged.
                    dd.set(arr, structured);
                } catch (const PyException&) {
                }
            }
        } else if (t == Value("parameter_inline_indexed")) {
            const Value& name = rat(decl, "name");
            ValueList dl = dims_of(decl);
            Value tuple_decl;
            if (dl.size() == 1 && rat(dl[0], "type") == Value("named_set_dimension")) {
                const Value& sname = rat(dl[0], "name");
                // Looks for a set of tuples behind the single dimension, since values over such a
                // set are written with tuple keys and not as a plain list.
                for (const auto& d : decls)
                    if (rget(d, "type") == Value("set_of_tuples") && rget(d, "name") == sname) {
                        tuple_decl = d;
                        break;
                    }
            }
            const std::string pname = written_name(name);
            if (!tuple_decl.is_none() && rat(decl, "value").is_dict()) {
                // Keyed inline values already map each tuple to its value.
                _add_code_line(pname + " = " + progtext::py_literal(rat(decl, "value")));
                continue;
            }
            if (!tuple_decl.is_none()) {
                const Value& sname = rat(dl[0], "name");
                Value tuples = get_tuple_set(sname.as_str(), ast, D);
                ValueList vals = iterate_values(rat(decl, "value"));
                Value mapping = Value::dict();
                // Values and tuples are paired by position up to the shorter list: [5, 6] over (1,
                // 2) and (3, 4) gives {(1, 2): 5, (3, 4): 6}.
                size_t n = std::min(vals.size(), tuples.items().size());
                for (size_t k = 0; k < n; ++k) {
                    const Value& tk = tuples.items()[k];
                    // The key must be a tuple, because a list cannot be a dictionary key in the
                    // written Python program.
                    mapping.as_dict().set(tk.is_tuple() ? tk : Value::tuple(iterate_values(tk)), vals[k]);
                }
                if (emit_text_) _add_code_line(pname + " = " + progtext::py_literal(mapping));
                // Values over a set of tuples are only written as text; unlike the general case
                // below, they are not stored in the data.
                continue;
            }
            const Value& value = rat(decl, "value");
            if (emit_text_) _add_code_line(pname + " = " + progtext::py_literal(value));
            // Once stored, inline values count as data: the loop over the data lines checks their
            // length and writes them as well.
            dd.set(name, value);
        }
    }

    // ---- data lines
    if (dd.empty()) {
        // The section ends with a blank line on this path too, just as it does after the data
        // lines.
        _add_code_line("");
        return;
    }
    _add_code_line("# Data from .dat file");
    std::set<std::string> tuple_array_names, no_index_names;
    for (const auto& decl : decls) {
        Value t = rget(decl, "type"), n = rget(decl, "name");
        if (!n.is_str()) continue;
        if (t == Value("tuple_array") || t == Value("tuple_array_external")) tuple_array_names.insert(n.as_str());
        // Sets of tuples and tuple arrays get no position lookup. Tuple arrays are also kept in
        // the first set, which holds them back from the data loop.
        if (t == Value("tuple_array") || t == Value("tuple_array_external") || t == Value("set_of_tuples") ||
            t == Value("set_of_tuples_external"))
            no_index_names.insert(n.as_str());
    }
    pmap = _get_param_decl_map();
    std::set<std::string> written;
    // The loop only reads the dictionary; storing into dd in here would change what is being
    // iterated.
    for (const auto& [name, value] : dd.entries()) {
        Value pdecl = pmap.as_dict().get(name);
        // A second length check for one-dimensional lists. It also reaches inline values, which
        // the declaration pass stored only after the earlier shape check had run.
        if (pdecl.is_dict() && is_param_kind(rget(pdecl, "type")) && value.is_list() && !value.items().empty()) {
            ValueList dl = dims_of(pdecl);
            if (dl.size() == 1) {
                const size_t count = value.items().size();
                Value dt = rget(dl[0], "type");
                if (dt == Value("named_range_dimension")) {
                    const Value& rname = rat(dl[0], "name");
                    Value rdecl = rname.is_str() ? _find_decl(rname.as_str(), "range_declaration_inline") : Value();
                    if (rdecl.is_dict()) {
                        // Uses the Expr flavour, so an operator outside + - * / is an error here,
                        // where the Bound flavour would floor-divide.
                        int64_t s = bound(rat(rdecl, "start"), BoundMode::Expr);
                        int64_t e = bound(rat(rdecl, "end"), BoundMode::Expr);
                        if (static_cast<int64_t>(count) != e - s + 1)
                            throw SemanticError("Parameter '" + name.str() + "' has " + std::to_string(count) +
                                                " items but declared range '" + rname.str() + "' expects " +
                                                std::to_string(e - s + 1) + ".");
                    }
                } else if (dt == Value("named_set_dimension")) {
                    const Value& sname = rat(dl[0], "name");
                    // Typed sets and sets of tuples with elements have been stored by the
                    // declaration pass, so their sizes are found here even when the model wrote
                    // them. Unlike in check_shape, a size of zero is compared too.
                    Value sdata = dd.get(sname);
                    if (!sdata.is_none()) {
                        size_t size = (sdata.is_dict() && sdata.as_dict().contains(Value("elements")))
                                          ? sdata.as_dict().at(Value("elements")).size()
                                          : sdata.size();
                        if (count != size)
                            throw SemanticError("Parameter '" + name.str() + "' has " + std::to_string(count) +
                                                " items but declared set '" + sname.str() + "' has " +
                                                std::to_string(size) + " elements.");
                    }
                }
            }
        }
        // Skipped because the name is assigned at the end, from the records with named fields and
        // not from the raw rows.
        if (name.is_str() && tuple_array_names.count(name.as_str())) continue;
        // Range data only supplies bounds and has no assignment of its own.
        if (value.is_dict() && value.as_dict().get("type") == Value("range_data")) continue;
        const std::string& n = name.as_str();
        const std::string pname = written_name(name);
        if (emit_text_) _add_code_line(pname + " = " + progtext::py_literal(value));
        // Holds the model's own names, not the written ones, to match the index_set field that the
        // tuple array lines look up.
        written.insert(n);
        // A position lookup is written for non-empty lists of whole numbers and texts. This also
        // covers parameter values that happen to be such lists, as the test looks at the value and
        // not at the declaration.
        if (value.is_list() && !value.items().empty() && !no_index_names.count(n) && all_int_or_str(value.items()))
            _add_code_line(index_line(pname));
    }
    // Tuple arrays come last: their mapping line reads the index set, written above.
    for (const auto& ta : tuple_arrays) {
        // An array T over S gives T_data = [...] and then a mapping from each element of S to its
        // record. If S was never assigned, zip would name an undefined variable, so T becomes the
        // plain list instead.
        _add_code_line(ta.data + " = " + ta.records);
        if (written.count(ta.index_set))
            _add_code_line(ta.arr + " = {idx: rec for idx, rec in zip(" + ta.index_text + ", " + ta.data + ")}");
        else
            _add_code_line(ta.arr + " = " + ta.data);
    }
    _add_code_line("");
}

std::optional<Value> SciPyCSCCodeGenerator::attr_data(const std::string& name) const { return std::nullopt; }

}  // namespace zemra::matrixgen
