// Index domains: declaration lookup, range bounds, iterator unrolling (static and under outer
// iterator values) and the naming of indexed references.
#include <algorithm>
#include <cmath>
#include <functional>

#include "zemra/matrixgen/columns_util.hpp"
#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/generator.hpp"
#include "zemra/platform/tuple_sets.hpp"

namespace zemra::matrixgen {

using colutil::is_type;
using colutil::iterate_values;
using colutil::rat;
using colutil::rget;
using colutil::type_text;

namespace {

// Returns a reference into the tree itself, not a copy, so the result is usable only while the
// tree stays in place and unchanged.
const Value& declarations_of(const Value& ast) {
    if (!ast.is_dict()) throw TypeError("syntax tree must be a dict");
    return ast.as_dict().at(Value("declarations"));
}

// A null decl_type accepts a declaration of whatever type, so callers that only know the name can
// leave the type open.
bool decl_matches(const Value& d, const Value& name, const char* decl_type) {
    if (rget(d, "name") != name) return false;
    return decl_type == nullptr || rget(d, "type") == Value(decl_type);
}

// Both ends belong to the range: 2..4 gives 2, 3, 4, and an end below the start, as in 3..2, gives
// an empty list. The reserve is guarded because a negative length cast to size_t would become a
// huge request.
Value int_range(int64_t start, int64_t end) {
    ValueList out;
    if (end >= start) out.reserve(static_cast<size_t>(end - start + 1));
    for (int64_t i = start; i <= end; ++i) out.emplace_back(i);
    return Value::list(std::move(out));
}

// Accepts the none value that a failed _find_decl returns, and answers false for it, so callers
// can pass a lookup result straight in.
bool is_set_of_tuples_decl(const Value& d) {
    return d.is_dict() && d.truthy() && (is_type(d, "set_of_tuples") || is_type(d, "set_of_tuples_external"));
}

}  // namespace

// Returns the first declaration, in declaration order, that has this name and, when decl_type is
// given, this type. When nothing matches the result is a none value, which callers test with
// is_none() or truthy(). A tree that is not a dict throws.
Value SciPyCSCCodeGenerator::_find_decl(const std::string& name, const char* decl_type) const {
    const Value& decls = declarations_of(ast);
    if (!decls.is_list()) {
        Value key(name);
        // Declarations kept in something other than a list are scanned on each call; the index
        // below stores positions and so needs a list.
        for (const auto& d : iterate_values(decls))
            if (decl_matches(d, key, decl_type)) return d;
        return Value();
    }
    // Looked up once per reference: a scan per lookup would make generation quadratic in the
    // number of declarations.
    const ValueList& items = decls.items();
    // The index is reused while the list is the same object with the same length, so appending a
    // declaration or swapping the list rebuilds it. An edit in place that keeps the length does
    // not.
    if (!find_index_of_.same_object(decls) || find_index_of_.items().size() != items.size()) {
        find_index_.clear();
        for (size_t i = 0; i < items.size(); ++i) {
            Value n = rget(items[i], "name");
            // One name can have several declarations, so all their positions are kept. Pushing
            // them in ascending order is what keeps "first declared wins" true for the lookup
            // below.
            if (n.is_str()) find_index_[n.as_str()].push_back(i);
        }
        find_index_of_ = decls;
    }
    auto it = find_index_.find(name);
    if (it == find_index_.end()) return Value();
    Value key(name);
    // The index knows names only, so the type is checked here, and the name again with it. With a
    // set and a range both called R, asking for the range skips the set's position and goes on.
    for (size_t i : it->second)
        if (i < items.size() && decl_matches(items[i], key, decl_type)) return items[i];
    return Value();
}

// Collects every match instead of the first, by a full scan without the index. Unlike _find_decl,
// it answers a tree that is not a dict, or one without declarations, with an empty list.
ValueList SciPyCSCCodeGenerator::_find_decls(const std::string& name, const char* decl_type) const {
    ValueList out;
    if (!ast.is_dict()) return out;
    Value decls = ast.as_dict().get("declarations", Value::list());
    Value key(name);
    for (const auto& d : iterate_values(decls))
        if (decl_matches(d, key, decl_type)) out.push_back(d);
    return out;
}

// ---------------------------------------------------------------- range bounds

Value SciPyCSCCodeGenerator::_eval_bound(const Value& expr) {
    // Each nested operand, argument or parenthesis comes back through this function, so the guard
    // counts the nesting of the expression. _eval_bound_value does the same.
    DepthGuard guard(depth);
    if (!expr.is_dict()) throw _unsupported_type_error("expr in index bound", Value(type_text(expr)));
    Value t = expr.as_dict().get("type");
    // A type that is missing or not a string becomes the empty text, which matches no case below
    // and ends in the unsupported-type error.
    const std::string ts = t.is_str() ? t.as_str() : std::string();
    if (ts == "number") return rat(expr, "value");
    // Only the data is consulted here, since no iterator values are passed in. A name the data
    // lacks counts as 1, whereas _eval_bound_value goes on to the declarations and throws if they
    // do not help.
    if (ts == "name") return data_dict.as_dict().get(rat(expr, "value"), Value(1));
    if (ts == "binop") {
        // Both operands are evaluated before the operator is looked at, so an error inside an
        // operand is reported ahead of an unsupported operator.
        Value left = _eval_bound(rat(expr, "left"));
        Value right = _eval_bound(rat(expr, "right"));
        const Value& op = rat(expr, "op");
        if (op == Value("+")) return py_add(left, right);
        if (op == Value("-")) return py_sub(left, right);
        if (op == Value("*")) return py_mul(left, right);
        // A quotient as everywhere in the model (n / 2 is 2.5 for n = 5); the compiler has
        // already refused a declared bound that is not whole.
        if (op == Value("/")) return py_truediv(left, right);
        throw _unsupported_operator_error("index bound binop", op);
    }
    if (ts == "uminus") return py_neg(_eval_bound(rat(expr, "value")));
    if (ts == "parenthesized_expression") return _eval_bound(rat(expr, "expression"));
    if (ts == "minl" || ts == "maxl") {
        ValueList vals;
        for (const auto& a : iterate_values(expr.as_dict().get("args", Value::list()))) vals.push_back(_eval_bound(a));
        if (vals.empty()) throw _unsupported_type_error("expr in index bound", t);
        // The comparison is strict, so among equal values the earliest argument stays. For minl
        // over 4, 2, 3 the best goes from 4 to 2 and 3 does not replace it.
        Value best = vals[0];
        for (size_t i = 1; i < vals.size(); ++i)
            if (ts == "minl" ? py_lt(vals[i], best) : py_gt(vals[i], best)) best = vals[i];
        return best;
    }
    if (ts == "funcall") throw _unsupported_function_error(expr);
    throw _unsupported_type_error("expr in index bound", t);
}

// The branch of c ? a : b in a loop's bound that the condition, over data and the iterators in
// scope, picks. (A declared range's bound stays arithmetic: refused with its line.)
const char* SciPyCSCCodeGenerator::bound_branch(const Value& condition, const Env* env) {
    // A condition that still has coefficients depends on decision variables, which have no value
    // while the model is being generated. Otherwise the constant decides, with zero meaning
    // "else". The returned text is the key under which the conditional record holds that branch.
    LinearForm c = _eval_expr(condition, env);
    if (!c.coefs.empty() || !c.constant.is_number())
        throw _unsupported_type_error("conditional in index bound", Value("condition on decision variables"));
    return c.constant.truthy() ? "then" : "else";
}

// A loop bound is computed as written (h * 1.5 is 3.0, never 2 * 1) and only then taken as a
// whole number: one with a fraction is the model's mistake, named as the compiler names a
// constant one, never cut to a whole number.
int64_t SciPyCSCCodeGenerator::_eval_bound_dynamic(const Value& expr, const Env& env) {
    Value v = _eval_bound_value(expr, env);
    // Only a float can carry a fraction, so other values go straight to the conversion. With h =
    // 3, h * 1.5 is 4.5 and throws, while h = 2 gives 3.0 and passes as 3. Infinity and NaN are
    // not caught by the floor test and are left to py_int.
    if (v.is_float()) {
        double d = v.as_double();
        if (std::isfinite(d) && std::floor(d) != d)
            throw SemanticError("the range of a loop has the bound " + v.repr() + ", which is not a whole number");
    }
    return py_int(v).as_int();
}

Value SciPyCSCCodeGenerator::_eval_bound_value(const Value& expr, const Env& env) {
    // The counterpart of _eval_bound for loops: it also sees the iterators in scope and accepts
    // tuple fields and conditionals. It keeps fractions; _eval_bound_dynamic applies the
    // whole-number rule once, to the finished result, so intermediate values may be fractional.
    DepthGuard guard(depth);
    if (!expr.is_dict())
        throw TypeError("argument 'expr' must be dict, not " + std::string(kind_name(expr.kind())));
    const Dict& e = expr.as_dict();
    Value t = e.get("type");
    const std::string ts = t.is_str() ? t.as_str() : std::string();
    if (ts == "number") {
        // A literal record without a value counts as 0; a value that is present but not a number
        // is refused.
        Value v = e.get("value", Value(0));
        if (!v.is_number()) throw _unsupported_type_error("number literal in index bound", Value(type_text(v)));
        return v;
    }
    if (ts == "name") {
        Value name = e.get("value");
        // Iterators are looked up before the data, so a loop variable hides a parameter of the
        // same name. An iterator value that is not a number is converted with py_int.
        if (name.is_str())
            if (const Value* v = env.find(name.as_str())) return v->is_number() ? *v : py_int(*v);
        Value dv = data_dict.as_dict().get(name);
        // Data counts only if it is a number. A list or record stored under this name is passed
        // over and the range declarations are tried next.
        if (dv.is_number()) return dv;
        if (name.is_str()) {
            // The name of a declared range used as a number stands for its upper end: with R
            // declared as 1..5, a bound of R + 1 is 6.
            Value decl = _find_decl(name.as_str(), "range_declaration_inline");
            if (decl.truthy()) return py_int(_eval_bound(rat(decl, "end")));
        }
        throw _unsupported_type_error("name in index bound", name);
    }
    if (ts == "binop") {
        Value op = e.get("op");
        Value left = _eval_bound_value(e.get("left"), env);
        Value right = _eval_bound_value(e.get("right"), env);
        if (op == Value("+")) return py_add(left, right);
        if (op == Value("-")) return py_sub(left, right);
        if (op == Value("*")) return py_mul(left, right);
        // A quotient, as everywhere in the model: 5/2 is 2.5, not 2.
        if (op == Value("/")) return py_truediv(left, right);
        throw _unsupported_operator_error("index bound binop", op);
    }
    if (ts == "uminus") return py_neg(_eval_bound_value(e.get("value"), env));
    if (ts == "parenthesized_expression") return _eval_bound_value(e.get("expression"), env);
    if (ts == "minl" || ts == "maxl") {
        Value args = e.get("args");
        // Missing, null and empty arguments all become the empty list, so they share the error
        // raised below when there is nothing to compare.
        if (!args.truthy()) args = Value::list();
        ValueList vals;
        for (const auto& a : iterate_values(args)) vals.push_back(_eval_bound_value(a, env));
        if (vals.empty()) throw _unsupported_type_error("expr in index bound", t);
        Value best = vals[0];
        for (size_t i = 1; i < vals.size(); ++i)
            if (ts == "minl" ? py_lt(vals[i], best) : py_gt(vals[i], best)) best = vals[i];
        return best;
    }
    if (ts == "field_access" || ts == "field_access_index") {
        // A field of a tuple in scope (t.k), also where a dexpr argument put it.
        LinearForm f = _eval_expr(expr, &env);
        // The field must reduce to a plain number. Remaining coefficients mean it involves a
        // decision variable, and the message tells that case apart from a field that holds, say,
        // text.
        if (!f.coefs.empty() || !f.constant.is_number())
            throw _unsupported_type_error("expr in index bound", Value(f.coefs.empty() ? "non-numeric field" : "decision variable"));
        return f.constant;
    }
    // Only the chosen branch is evaluated, so the other one may hold an expression that would fail
    // for the current iterator values.
    if (ts == "conditional") return _eval_bound_value(e.get(bound_branch(e.get("condition"), &env)), env);
    if (ts == "funcall") throw _unsupported_function_error(expr);
    throw _unsupported_type_error("expr in index bound", t);
}

// ---------------------------------------------------------------- iterator domains

std::pair<std::vector<std::string>, std::vector<Value>> SciPyCSCCodeGenerator::_unroll_iterators(
    const Value& iterators) {
    // Builds two parallel lists, where position i holds an iterator's name and its complete
    // domain. Each domain is computed without the values of the other iterators, so a bound such
    // as j in 1..i cannot be resolved against i here; _for_each_iterator_env handles those.
    if (!iterators.is_list())
        throw TypeError("argument 'iterators' must be list, not " + std::string(kind_name(iterators.kind())));
    std::vector<std::string> loop_vars;
    std::vector<Value> loop_ranges;
    const Value& decls = declarations_of(ast);
    // Evaluates against the data alone. With n = 4 in the data, 2..n gives 2, 3, 4.
    auto range_of = [&](const Value& start, const Value& end) {
        int64_t s = py_int(_eval_bound(start)).as_int();
        int64_t e = py_int(_eval_bound(end)).as_int();
        return int_range(s, e);
    };
    for (const auto& it : iterators.items()) {
        const Value& var = rat(it, "iterator");
        const Value& rng = rat(it, "range");
        const Value& kind = rat(rng, "type");
        Value domain;
        if (kind == Value("range_specifier")) {
            domain = range_of(rat(rng, "start"), rat(rng, "end"));
        } else if (kind == Value("named_range") || kind == Value("named_set")) {
            // A name is resolved in a fixed order: an inline declared range, then a range record
            // in the data, then a declared set. The record kind (named_range or named_set) does
            // not affect that order.
            const Value& n = rat(rng, "name");
            bool found = false;
            for (const auto& d : iterate_values(decls)) {
                if (rat(d, "type") == Value("range_declaration_inline") && rat(d, "name") == n) {
                    domain = range_of(rat(d, "start"), rat(d, "end"));
                    found = true;
                    break;
                }
            }
            if (!found) {
                // A range declared external comes from the data as a range record.
                Value rd = data_dict.as_dict().get(n);
                if (rd.is_dict() && rd.as_dict().get("type") == Value("range_data")) {
                    domain = int_range(py_int(rat(rd, "start")).as_int(), py_int(rat(rd, "end")).as_int());
                    found = true;
                }
            }
            if (!found) {
                // Only declarations of a set kind count in this scan, so another declaration with
                // the same name is stepped over rather than taken for the domain.
                Value set_decl;
                for (const auto& d : iterate_values(decls)) {
                    const Value& dt = rat(d, "type");
                    bool kind_ok = dt == Value("set_of_tuples") || dt == Value("set_of_tuples_external") ||
                                   dt == Value("set_declaration") || dt == Value("typed_set") ||
                                   dt == Value("typed_set_external");
                    if (kind_ok && rat(d, "name") == n) {
                        set_decl = d;
                        break;
                    }
                }
                if (set_decl.is_none()) throw _not_found_error("range or set", n);
                const Value& dt = rat(set_decl, "type");
                Value stored;
                if (dt == Value("set_of_tuples") || dt == Value("set_of_tuples_external")) {
                    if (!n.is_str()) throw TypeError("set name must be str");
                    // Sets of tuples go through get_tuple_set instead of being read from the data
                    // directly, so that their elements arrive as tuples.
                    stored = get_tuple_set(n.as_str(), ast, data_dict);
                } else if (dt == Value("set_declaration")) {
                    // Data overrides the declared value unless it is none; with neither, the set
                    // is empty.
                    Value dv = data_dict.as_dict().get(n);
                    stored = !dv.is_none() ? dv : rget(set_decl, "value", Value::list());
                } else {
                    // For the typed kinds the presence of the key in the data decides, whatever is
                    // stored there. The branch above instead falls back to the declared value when
                    // the data holds none.
                    Value dv = rget(set_decl, "value");
                    if (data_dict.as_dict().contains(n)) stored = data_dict.as_dict().at(n);
                    else stored = dv.truthy() ? dv : Value::list();
                }
                // A set given as a record {"elements": [...]} iterates over its elements.
                domain = stored.is_list() ? stored : Value::list(iterate_values(stored));
            }
        } else {
            throw _unsupported_type_error("iterator range type", kind);
        }
        if (!var.is_str()) throw TypeError("iterator name must be str, not " + std::string(kind_name(var.kind())));
        loop_ranges.push_back(std::move(domain));
        loop_vars.push_back(var.as_str());
    }
    return {std::move(loop_vars), std::move(loop_ranges)};
}

// Lists all environments at once, one copy per combination. Where the combinations are many,
// _for_each_iterator_env avoids holding them together.
std::vector<Env> SciPyCSCCodeGenerator::_iterate_iterators_dynamic(const Value& iterators, const Env& outer_env) {
    std::vector<Env> result;
    _for_each_iterator_env(iterators, outer_env, [&](const Env& env) { result.push_back(env); });
    return result;
}

// Calls body once per combination, with the last iterator changing fastest and each domain seeing
// the iterators before it. For i in 1..2, j in 1..i the order is (1,1), (2,1), (2,2). With no
// iterators body runs once with the outer values; if a domain is empty, the combinations through
// it yield no call.
void SciPyCSCCodeGenerator::_for_each_iterator_env(const Value& iterators, const Env& outer_env,
                                                   const std::function<void(const Env&)>& body) {
    if (!iterators.is_list())
        throw TypeError("argument 'iterators' must be list, not " + std::string(kind_name(iterators.kind())));
    const ValueList& its = iterators.items();
    // The working environment: entries are removed again after each value, so it is kept
    // as a plain list and turned into an Env where one is needed.
    std::vector<std::pair<std::string, Value>> work(outer_env.items().begin(), outer_env.items().end());
    // Builds a fresh Env on each call, so what a body or a domain receives is not affected by
    // later changes to the working list.
    auto make_env = [&]() {
        Env env;
        for (const auto& [k, v] : work) env.set(k, v);
        return env;
    };
    auto set_work = [&](const std::string& k, const Value& v) {
        // An existing name is overwritten in place instead of being added again, so an iterator
        // hides an outer value of the same name.
        for (auto& e : work)
            if (e.first == k) {
                e.second = v;
                return;
            }
        work.emplace_back(k, v);
    };
    auto erase_work = [&](const std::string& k) {
        for (auto it = work.begin(); it != work.end(); ++it)
            if (it->first == k) {
                work.erase(it);
                return;
            }
    };

    auto domain_for = [&](const Value& it, const Env& env) -> ValueList {
        if (!it.is_dict()) throw TypeError("iterator record must be dict, not " + std::string(kind_name(it.kind())));
        Value rng = it.as_dict().get("range");
        // A missing or empty range is turned into an empty record, which has no type and therefore
        // ends in the unsupported-type error at the bottom.
        if (!rng.truthy()) rng = Value::dict();
        if (!rng.is_dict()) throw AttributeError("range record must be dict");
        Value kind = rng.as_dict().get("type");
        if (kind == Value("range_specifier")) {
            // These bounds are evaluated with the current environment, which is what makes 1..i
            // work, and a fractional result is refused.
            int64_t s = _eval_bound_dynamic(rng.as_dict().get("start"), env);
            int64_t e = _eval_bound_dynamic(rng.as_dict().get("end"), env);
            return int_range(s, e).items();
        }
        if (kind == Value("named_range") || kind == Value("named_set") || kind == Value("named_set_dimension")) {
            Value n = rng.as_dict().get("name");
            if (!n.is_str()) throw _not_found_error("range or set", n);
            const std::string& ns = n.as_str();
            // A declared range first, whichever record kind names it (as the static unrolling does).
            if (Value decl = _find_decl(ns, "range_declaration_inline"); !decl.is_none()) {
                // The bounds of a declared range depend on the data only; env is deliberately not
                // passed, so a loop variable cannot change the range by sharing a name with a
                // parameter.
                int64_t s = py_int(_eval_bound(rat(decl, "start"))).as_int();
                int64_t e = py_int(_eval_bound(rat(decl, "end"))).as_int();
                return int_range(s, e).items();
            }
            // Fetched before the declaration is examined because data wins over a declared value:
            // for sets other than tuple sets, the declared value is read only when the data holds
            // none.
            Value vals = data_dict.as_dict().get(n);
            // A range given by the data: its integers, never the keys of its record.
            if (vals.is_dict() && vals.as_dict().get("type") == Value("range_data"))
                return int_range(py_int(rat(vals, "start")).as_int(), py_int(rat(vals, "end")).as_int()).items();
            Value decl = _find_decl(ns);
            // Elements of a set of tuples are always tuples, whatever shape the data gave them.
            if (is_set_of_tuples_decl(decl)) return get_tuple_set(ns, ast, data_dict).items();
            if (!vals.is_none()) return iterate_values(vals);
            if (decl.truthy() && (is_type(decl, "typed_set") || is_type(decl, "typed_set_external") ||
                                  is_type(decl, "set_declaration"))) {
                // A set declared without a value, or with an empty one, is a valid empty domain,
                // unlike a name that nothing knows.
                Value v = rget(decl, "value");
                return v.truthy() ? iterate_values(v) : ValueList{};
            }
            // A name that nothing declares and the data lacks is a model error: an empty
            // domain here would silently drop sums and constraints.
            if (decl.is_none() || is_type(decl, "range_declaration_external"))
                throw _not_found_error("range or set", n);
            // Reached when the name is declared as some other kind and the data holds nothing for
            // it.
            return {};
        }
        throw _unsupported_type_error("iterator range type", kind);
    };

    // Two walks over the same combinations. The first evaluates every domain, in the order
    // and environments of a single walk, and keeps them; the second hands each combination's
    // environment to `body`. So every domain is evaluated (and may fail) before any body runs,
    // as when the environments were listed first, without holding one Env per combination.
    std::vector<ValueList> domains;   // in the order the first walk evaluates them
    // One name per nesting level, filled in by the first walk. A level that the first walk never
    // reaches keeps an empty name, and the second walk does not reach it either, because the
    // domains above it were empty.
    std::vector<std::string> names(its.size());
    std::function<void(size_t)> collect = [&](size_t idx) {
        if (idx == its.size()) return;
        DepthGuard guard(depth);
        const Value& it = its[idx];
        Value name_v = it.is_dict() ? it.as_dict().get("iterator") : Value();
        // Evaluated once per combination of the iterators before it. For i in 1..2, j in 1..i the
        // list ends up as {1,2}, {1}, {1,2}: the domain of i, then that of j for i = 1 and for i =
        // 2.
        domains.push_back(domain_for(it, make_env()));
        std::string name = name_v.is_str() ? name_v.as_str() : std::string("None");
        names[idx] = name;
        if (idx + 1 == its.size()) return;  // the innermost level evaluates nothing further
        // A position is kept rather than a reference, because the recursive calls append to
        // domains and may move its elements.
        const size_t mine = domains.size() - 1;
        for (size_t k = 0; k < domains[mine].size(); ++k) {
            set_work(name, domains[mine][k]);
            collect(idx + 1);
            erase_work(name);
        }
    };
    collect(0);

    // Cursor into domains, advanced once for each visit to a level. It needs no key only because
    // both walks visit levels in the same order; changing the order of one without the other would
    // pair iterators with the wrong domains.
    size_t next = 0;
    std::function<void(size_t)> replay = [&](size_t idx) {
        if (idx == its.size()) {
            body(make_env());
            return;
        }
        // No depth guard here: the first walk checked this depth, and the bodies must run at
        // the caller's depth.
        const ValueList& domain = domains[next++];
        // Holding references is fine in this walk, since neither names nor domains is changed any
        // more.
        const std::string& name = names[idx];
        for (const auto& v : domain) {
            set_work(name, v);
            replay(idx + 1);
            erase_work(name);
        }
    };
    replay(0);
}

// ---------------------------------------------------------------- evaluator doors

LinearForm SciPyCSCCodeGenerator::_eval_expr(const Value& expr, const Env* env) {
    // The evaluator is built on first use and then kept, bound to this generator. _eval_index_expr
    // does the same, so whichever runs first creates it.
    if (!expr_evaluator) expr_evaluator = std::make_unique<ExpressionEvaluator>(*this);
    return expr_evaluator->eval(expr, env);
}

std::pair<Coefs, Value> SciPyCSCCodeGenerator::_eval_index_expr(const Value& dim_expr, const Env& env) {
    if (!dim_expr.is_dict())
        throw TypeError("argument 'dim_expr' must be dict, not " + std::string(kind_name(dim_expr.kind())));
    if (!expr_evaluator) expr_evaluator = std::make_unique<ExpressionEvaluator>(*this);
    return expr_evaluator->_eval_index_expr(dim_expr, env);
}

// ---------------------------------------------------------------- naming

std::string SciPyCSCCodeGenerator::_multi_indexed_var_name(const Value& expr, const Env& env) {
    // An empty function means that dimensions are resolved by looking their names up in env,
    // without evaluating expressions.
    return _multi_indexed_var_name(expr, env, IndexEvalFn());
}

std::string SciPyCSCCodeGenerator::_multi_indexed_var_name(const Value& expr, const Env& env,
                                                          const IndexEvalFn& eval_index_expr) {
    // Tries the possible spellings of an indexed reference in a fixed order and returns the first
    // that exists as a column of this base or as a key in the data. If none does, the bare base
    // name comes back, so the caller gets a name either way.
    const Value& name = rat(expr, "name");
    if (rat(expr, "type") != Value("indexed_name") || !rat(expr, "name").is_str()) {
        if (!name.is_str()) throw TypeError("name of a reference must be str, not " + std::string(kind_name(name.kind())));
        return name.as_str();
    }
    const std::string& base = name.as_str();
    ValueList index_values;
    Value dims = expr.as_dict().get("dimensions");
    if (!dims.is_none()) {
        for (const auto& dim : iterate_values(dims)) {
            Value v;
            if (dim.is_dict() && dim.as_dict().get("type") == Value("number_literal_index")) {
                v = rat(dim, "value");
            } else if (eval_index_expr) {
                v = eval_index_expr(dim, env).second;
            } else {
                // A name that env does not hold leaves v as none. It is still appended below, so
                // the number of indices always equals the number of dimensions.
                Value n = rget(dim, "name");
                if (n.is_str())
                    if (const Value* ev = env.find(n.as_str())) v = *ev;
            }
            // A two-item tuple that starts with a dict is a coefficients-and-value pair; only the
            // value belongs in the name.
            if (v.is_tuple() && v.items().size() == 2 && v.items()[0].is_dict()) v = v.items()[1];
            index_values.push_back(std::move(v));
        }
    }
    const Dict& data = data_dict.as_dict();
    // A column of another declaration under the same flattened name (a scalar dvar p_1 beside
    // p[1]) is not this element.
    auto exists = [&](const std::string& cand) {
        auto col = var_indices.find(cand);
        // A column with this name settles the question by itself: if it belongs to another
        // declaration the answer is no, and the data is not asked.
        if (col != var_indices.end()) return _column_owned_by(col->second, base, false);
        return data.contains(Value(cand));
    };
    auto joined = [&](const std::string& head) {
        // For head p and the indices 1 and 2 this gives p_1_2.
        std::string s = head + "_";
        for (size_t i = 0; i < index_values.size(); ++i) {
            if (i) s += "_";
            s += index_values[i].str();
        }
        return s;
    };
    // A single tuple index is tried as it stands inside the brackets. The next attempt wraps the
    // whole index list in a tuple, which would nest this one a level deeper.
    if (index_values.size() == 1 && index_values[0].is_tuple()) {
        std::string cand = base + "[" + index_values[0].repr() + "]";
        if (exists(cand)) return cand;
    }
    {
        std::string cand = base + "[" + Value::tuple(index_values).repr() + "]";
        if (exists(cand)) return cand;
    }
    if (index_values.size() == 1) {
        std::string cand = _clash_column(base + "_" + index_values[0].str(), index_values);
        if (exists(cand)) return cand;
    }
    if (index_values.size() >= 2) {
        std::string cand = _clash_column(joined(base), index_values);
        if (exists(cand)) return cand;
    }
    // A base that already carries brackets is flattened before its indices are added: x[(1, 2)]
    // becomes x_1_2, and with index 3 the candidate is x_1_2_3.
    if (base.find('[') != std::string::npos && base.find(']') != std::string::npos) {
        std::string cleaned;
        for (char ch : base) {
            if (ch == '[' || ch == ',') cleaned += '_';
            else if (ch == ']' || ch == '(' || ch == ')' || ch == ' ') continue;
            else cleaned += ch;
        }
        std::string cand = joined(cleaned);
        if (exists(cand)) return cand;
    }
    return base;
}

std::string SciPyCSCCodeGenerator::_format_varname(const std::string& base, const ValueList& indices,
                                                   bool is_tuple_indexed) const {
    // The bracketed form uses the first index alone, which must be the whole tuple; further
    // indices are ignored.
    if (is_tuple_indexed) {
        if (indices.empty()) throw IndexError("list index out of range");
        return base + "[" + indices[0].repr() + "]";
    }
    auto text = [](const Value& v) -> std::string {
        if (v.is_intlike()) return v.str();
        // Whole floats are written like integers, so 3.0 and 3 lead to the same name, while 2.5
        // keeps its fraction.
        if (v.is_float()) {
            double d = v.as_double();
            if (std::isfinite(d) && d == std::trunc(d)) return py_int(v).str();
            return v.str();
        }
        // Spaces become underscores and quotes are dropped, so the text North 'A' turns into
        // North_A.
        std::string out;
        for (char ch : v.str()) {
            if (ch == ' ') out += '_';
            else if (ch != '\'' && ch != '"') out += ch;
        }
        return out;
    };
    std::string s = base + "_";
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i) s += "_";
        // Tuples are spread into their components: base x with the indices (1, 2) and 3 gives
        // x_1_2_3.
        if (indices[i].is_tuple()) {
            const auto& comps = indices[i].items();
            for (size_t j = 0; j < comps.size(); ++j) {
                if (j) s += "_";
                s += text(comps[j]);
            }
        } else {
            s += text(indices[i]);
        }
    }
    return s;
}

// True only for a declaration with exactly one dimension that names a set of tuples. Two
// dimensions, or a single plain set or range, give false.
bool SciPyCSCCodeGenerator::_is_tuple_indexed(const Value& decl) const {
    if (!decl.is_dict()) return false;
    Value dims = decl.as_dict().get("dimensions", Value::list());
    if (!dims.is_list() || dims.items().size() != 1) return false;
    const Value& dim = dims.items()[0];
    if (!is_type(dim, "named_set_dimension")) return false;
    Value n = dim.as_dict().get("name");
    if (!n.is_str()) return false;
    return is_set_of_tuples_decl(_find_decl(n.as_str()));
}

}  // namespace zemra::matrixgen

namespace zemra::matrixgen {

bool SciPyCSCCodeGenerator::_is_number_literal_index(const Value& dim) {
    return rget(dim, "type") == Value("number_literal_index");
}

bool SciPyCSCCodeGenerator::_is_field_access_index(const Value& dim) {
    return rget(dim, "type") == Value("field_access_index");
}

// Builds the index value for a tuple reference. With explicit elements each component is resolved
// on its own: for i = 3, the elements i, "a" and 2 give (3, "a", 2). Without them the whole
// dimension is evaluated and its constant is the index.
Value SciPyCSCCodeGenerator::_extract_tuple_index(const Value& dim, const Env& env) {
    if (dim.is_dict() && dim.as_dict().contains(Value("elements"))) {
        ValueList comps;
        for (const auto& c : iterate_values(dim.as_dict().at(Value("elements")))) {
            if (c.is_str()) {
                comps.push_back(c);
            } else if (c.is_dict() && c.as_dict().contains(Value("name"))) {
                const Value& n = c.as_dict().at(Value("name"));
                const Value* v = n.is_str() ? env.find(n.as_str()) : nullptr;
                // A name that is not an iterator in scope stays in the tuple as the name itself.
                comps.push_back(v ? *v : n);
            } else {
                comps.push_back(_eval_expr(c, &env).constant);
            }
        }
        return Value::tuple(std::move(comps));
    }
    return _eval_expr(dim, &env).constant;
}

// A result that is text may itself be a name, so it is looked up once more, first among the
// iterators and then in the data. If neither knows it, the text is the index.
Value SciPyCSCCodeGenerator::_extract_normal_index(const Value& dim, const Env& env) {
    Value v = _eval_expr(dim, &env).constant;
    if (v.is_str()) {
        if (const Value* e = env.find(v.as_str())) return *e;
        if (const Value* d = data_dict.as_dict().find(v)) return *d;
    }
    return v;
}

// Reads one field of the tuple or record that the base stands for. A value stored as a sequence
// needs the field's position, a dict is read by field name, and anything else gives none.
Value SciPyCSCCodeGenerator::_extract_field_access_index(const Value& dim, const Env& env) {
    const Value& base = rat(dim, "base");
    const Value& field = rat(dim, "field");
    Value bv;
    if (rat(base, "type") == Value("name")) {
        const Value& id = rat(base, "value");
        const Value* e = id.is_str() ? env.find(id.as_str()) : nullptr;
        bv = e ? *e : id;
    } else {
        bv = _eval_expr(base, &env).constant;
    }
    if (bv.is_sequence()) {
        std::optional<size_t> pos;
        Value sem = rget(base, "sem_type");
        // The position comes from the declared tuple type of the base. If that type lists the
        // fields id and cost, then cost is position 1, and the value ("a", 7) yields 7.
        if (tuple_types && tuple_types->as_dict().contains(sem)) {
            const ValueList fields = iterate_values(tuple_types->as_dict().at(sem));
            for (size_t k = 0; k < fields.size(); ++k)
                if (rat(fields[k], "name") == field) {
                    pos = k;
                    break;
                }
        }
        const ValueList& items = bv.items();
        if (pos) {
            // The value may have fewer items than its type has fields, so the position is checked
            // before it is used.
            if (*pos >= items.size()) throw IndexError("tuple index out of range");
            return items[*pos];
        }
        // Without a known type or a matching field the first item is taken, and an empty sequence
        // gives none.
        return items.empty() ? Value() : items[0];
    }
    if (bv.is_dict()) return bv.as_dict().get(field);
    return Value();
}

}  // namespace zemra::matrixgen
