// ExpressionEvaluator: entry, dispatch, literals, names, subscripts, tuples and fields.
#include "zemra/matrixgen/evaluator.hpp"

#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>

#include "zemra/core/refusals.hpp"
#include "zemra/matrixgen/evaluator_util.hpp"
#include "zemra/platform/tuple_sets.hpp"

namespace zemra::matrixgen {

// Renders coefficients as dict-like text in the iteration order of Coefs, keys through str_repr
// and values through float_repr. An empty set gives "{}", because the separator is written before
// an entry and skipped for the first one.
std::string coefs_repr(const Coefs& c) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : c) {
        if (!first) out += ", ";
        first = false;
        out += str_repr(k) + ": " + float_repr(v);
    }
    return out + "}";
}

// Puts coefficients and constant side by side as "(coefs, constant)". The text goes into the
// SemanticError messages of eval as well as into debug output, so changing the format changes what
// a user reads.
std::string form_repr(const Coefs& c, const Value& v) { return "(" + coefs_repr(c) + ", " + v.repr() + ")"; }

namespace evalutil {

// Lets callers read keys from a node without testing its kind again. A wrong kind ends in a
// TypeError that names the argument and the kind received.
void require_dict(const Value& v, const char* arg) {
    if (!v.is_dict())
        throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected dict, got " +
                        kind_name(v.kind()) + ")");
}

// Besides checking the kind, this hands back the string held by v rather than a fresh copy, so the
// result must not be used after v is gone.
const std::string& require_str(const Value& v, const char* arg) {
    if (!v.is_str())
        throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected str, got " +
                        kind_name(v.kind()) + ")");
    return v.as_str();
}

// Gives index values one form: 3.0 becomes the integer 3, while 2.5, infinities, NaN and
// non-floats come back unchanged. The finiteness test comes before the cast because converting a
// non-finite double to int64_t is undefined, and the 9.2e18 bound keeps the cast below 2^63.
Value integral_float(const Value& v) {
    if (!v.is_float()) return v;
    double d = v.as_double();
    // Beyond 64-bit integers a float stays a float rather than overflowing.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return Value(static_cast<int64_t>(d));
    return v;
}

std::string type_repr(const Value& v) { return std::string("<class '") + kind_name(v.kind()) + "'>"; }

}  // namespace evalutil

using namespace evalutil;

// ---------------------------------------------------------------- entry and dispatch

ExpressionEvaluator::Handler ExpressionEvaluator::_get_handler(const std::string& t) {
    // Built once, on the first call. Types missing here are not all errors: eval deals with
    // "implies" and "constraint" before the lookup, literals are answered by
    // _handle_literal_fallback, and "field_access_index" is understood by _eval_index_expr alone.
    static const std::unordered_map<std::string, Handler> table = {
        {"number", &ExpressionEvaluator::_eval_number},
        {"boolean_literal", &ExpressionEvaluator::_eval_boolean_literal},
        {"parenthesized_expression", &ExpressionEvaluator::_eval_parenthesized_expression},
        {"conditional", &ExpressionEvaluator::_eval_conditional},
        {"name", &ExpressionEvaluator::_eval_name},
        {"name_reference_index", &ExpressionEvaluator::_eval_name_reference_index},
        {"indexed_name", &ExpressionEvaluator::_eval_indexed_name},
        {"tuple_literal", &ExpressionEvaluator::_eval_tuple_literal},
        {"field_access", &ExpressionEvaluator::_eval_field_access},
        {"binop", &ExpressionEvaluator::_eval_binop},
        {"not", &ExpressionEvaluator::_eval_not},
        {"and", &ExpressionEvaluator::_eval_and},
        {"or", &ExpressionEvaluator::_eval_or},
        {"uminus", &ExpressionEvaluator::_eval_uminus},
        {"sum", &ExpressionEvaluator::_eval_sum},
        {"minl", &ExpressionEvaluator::_eval_minl},
        {"maxl", &ExpressionEvaluator::_eval_maxl},
    };
    auto it = table.find(t);
    // A null handler is a normal answer; eval tests for it and goes to _handle_literal_fallback.
    return it == table.end() ? nullptr : it->second;
}

// Turns "a implies b" into "(not a) or b" as a new tree. Both operands are put in unevaluated, so
// how and when they are computed is left to the handlers of "or" and "not".
Value ExpressionEvaluator::_rewrite_implies(const Value& expr) {
    const Value& left = expr.at("left");
    const Value& right = expr.at("right");
    return Value::dict({{Value("type"), Value("or")},
                        {Value("left"), Value::dict({{Value("type"), Value("not")}, {Value("value"), left}})},
                        {Value("right"), right}});
}

// Takes the types that have no handler. Literals give their stored value, and the remaining types
// end in an error, tried from the most specific to the general one. Since eval returns this result
// directly, its conversion of integers to doubles does not apply: a number_literal_index holding 3
// stays the integer 3 here.
LinearForm ExpressionEvaluator::_handle_literal_fallback(const std::string& t, const Value& expr, const Env&) {
    if (t == "number_literal_index" || t == "string_literal") return LinearForm{Coefs{}, expr.at("value")};
    if (t == "funcall") throw parent._unsupported_function_error(expr);
    if (std::string why = aggregate_refusal(t); !why.empty()) throw SemanticError(why);
    throw NotImplementedError("Expression type '" + t + "' is not supported by the SciPy code generator.");
}

// Evaluates one node to a linear form: coefficients by column name plus a constant. Handlers call
// back into this method for their children, so the checks at the end apply at each level that went
// through a handler. A null environment is treated as an empty one.
LinearForm ExpressionEvaluator::eval(const Value& expr, const Env* env_in) {
    require_dict(expr, "expr");
    // The guard works on parent.depth, which the subscript, tuple and iterator searches below also
    // use, so recursion that alternates between these methods is tracked as one nesting.
    DepthGuard guard(parent.depth);
    const auto& log = module_logger();
    // Asking the logger costs a call into Python: ask once per outermost evaluation.
    if (nesting_ == 0) debug_ = parent.generating_ ? parent.lookup_debug_ : log.enabled_for(10);
    // Raised after the test above, so that the outermost call still sees zero there. The
    // destructor of Unnest lowers it again on return and on a throw; without that, one failed
    // evaluation would leave the count above zero and debug_ would no longer be refreshed.
    ++nesting_;
    struct Unnest {
        int& n;
        ~Unnest() { --n; }
    } unnest{nesting_};
    // The message is assembled before log is called, so the flag also saves turning the whole
    // expression and environment into text when debugging is off.
    if (debug_)
        log.log(10, "[EVAL_ENTRY] type=" + expr.get("type").str() + ", expr=" + expr.str() +
                        ", env=" + (env_in ? env_in->to_dict().str() : std::string("None")));
    static const Env kEmpty;
    const Env& env = env_in ? *env_in : kEmpty;

    // find is used so that an absent type and a type that is not a string lead to the same
    // unsupported-type error, before anything is dispatched.
    const Value* tp = expr.find("type");
    if (!tp || !tp->is_str()) throw parent._unsupported_type_error(Value("expr"), Value("missing or non-string 'type'"));
    const Value& tv = *tp;
    const std::string& t = tv.as_str();
    // The rewritten tree goes through eval again, so its result has already been normalised and
    // checked by the inner call.
    if (t == "implies") return eval(_rewrite_implies(expr), &env);
    // A constraint node met as an expression counts as the constant 0.0, and its children are not
    // visited.
    if (t == "constraint") return LinearForm{Coefs{}, Value(0.0)};

    Handler h = _get_handler(t);
    if (!h) return _handle_literal_fallback(t, expr, env);
    LinearForm r = (this->*h)(expr, env);

    if (debug_) {
        log.log(10, "[EVAL] Handler for type '" + t + "' returned: " + form_repr(r.coefs, r.constant) +
                        " (type: <class 'tuple'>)");
        log.log(10, "[EVAL] Handler for type '" + t + "' returned tuple: coef=" + coefs_repr(r.coefs) +
                        ", val=" + r.constant.str() + " (type(val): " + type_repr(r.constant) + ")");
    }
    // This is a reference into r, not a copy. Assigning r.constant below also changes what val
    // shows, which is harmless because that branch returns at once.
    const Value& val = r.constant;
    // Settles what may leave a handler as a constant. Integers and booleans become doubles, so 3
    // turns into 3.0 and true into 1.0; floats, strings and tuples pass as they are. Kinds not
    // listed, such as a list or None, end in the default branch as an error.
    switch (val.kind()) {
        case Kind::Float:
        case Kind::Str:
        case Kind::Tuple:
            return r;
        case Kind::Int:
        case Kind::Bool:
            r.constant = Value(val.as_double());
            return r;
        case Kind::Dict:
            // A dict makes sense as the base of a field access and nowhere else. The counter is
            // raised by _eval_field_access and holds for the whole base expression, so dicts
            // produced deeper inside that base pass too.
            if (field_access_depth_ > 0) return r;
            {
                std::string msg = "handler for type '" + t + "' returned tuple with dict value: " +
                                  form_repr(r.coefs, val) + ", which is not allowed by type signature.";
                log.error([&] { return "[EVAL] Handler for type '" + t + "' returned tuple with dict value: " +
                                       form_repr(r.coefs, val) + ", which is not allowed by type signature."; });
                throw SemanticError("ExpressionEvaluator.eval: " + msg);
            }
        default: {
            std::string res = form_repr(r.coefs, val);
            log.error([&] { return "[EVAL] Handler for type '" + t + "' returned non-tuple result: " + res; });
            throw SemanticError("ExpressionEvaluator.eval: handler for type '" + t + "' returned non-tuple result: " + res);
        }
    }
}

// ---------------------------------------------------------------- literals, conditionals

LinearForm ExpressionEvaluator::_eval_number(const Value& expr, const Env&) {
    // The number is returned as stored; eval converts an integer to a double afterwards.
    return LinearForm{Coefs{}, expr.at("value")};
}

// Truth is expressed as 1.0 or 0.0 so that it can enter arithmetic. A node without a value counts
// as false.
LinearForm ExpressionEvaluator::_eval_boolean_literal(const Value& expr, const Env&) {
    return LinearForm{Coefs{}, Value(expr.get("value", Value(false)).truthy() ? 1.0 : 0.0)};
}

LinearForm ExpressionEvaluator::_eval_parenthesized_expression(const Value& expr, const Env& env) {
    return eval(expr.at("expression"), &env);
}

LinearForm ExpressionEvaluator::_eval_conditional(const Value& expr, const Env& env) {
    // Taken before the condition is evaluated, so the comparison below reacts to symbolic text
    // made by this condition and not to text made by earlier terms.
    uint64_t before = symbolic_made_;
    LinearForm cond = eval(expr.at("condition"), &env);
    // A condition over decision variables has no value at generation time, whether it comes
    // back as coefficients or as symbolic text made inside the constraint pass.
    if (!cond.coefs.empty() || symbolic_made_ != before)
        throw parent._unsupported_type_error(Value("conditional"), Value("non-ground condition"));
    // The branch that is not picked is left unevaluated. With a condition of 0.0 the "else" part
    // is computed, and a missing entry in the "then" part raises nothing.
    return eval(expr[Value(cond.constant.truthy() ? "then" : "else")], &env);
}

// ---------------------------------------------------------------- names

LinearForm ExpressionEvaluator::_eval_name(const Value& expr, const Env& env) {
    const Value& v = expr.at("value");
    const std::string& vname = require_str(v, "name");
    // The null pointer says that the name carries no subscripts. The result has three outcomes: a
    // decision variable, an unresolved symbolic name, or a data value.
    LookupResult r = parent._lookup_var_or_param(vname, nullptr, &env);
    if (r.is_variable) {
        LinearForm f;
        // A variable contributes the single coefficient {name: 1.0}; scaling it is left to the
        // operators above.
        f.coefs.set(r.value_or_varname.str(), 1.0);
        return f;
    }
    if (r.is_symbolic)
        throw SemanticError("Unresolved name '" + vname + "' in expression (missing parameter or variable)");
    // The value is handed on in whatever kind the data holds. For a whole array used as a bare
    // name, eval then refuses the list.
    return LinearForm{Coefs{}, r.value_or_varname};
}

LinearForm ExpressionEvaluator::_eval_name_reference_index(const Value& expr, const Env& env) {
    Value name_any = expr.get("name");
    std::string name = name_any.is_str() ? name_any.as_str() : name_any.str();
    // Looks in the iterators alone, unlike _eval_index_expr, which also consults the data for this
    // node type. An unbound name stands for its own text.
    const Value* bound = env.find(name);
    Value val = bound ? *bound : Value(name);
    // Numbers become doubles here, so an iterator at 2 yields 2.0. Other values, tuples included,
    // are flattened to text on the next line.
    if (val.is_number()) return LinearForm{Coefs{}, Value(val.as_double())};
    return LinearForm{Coefs{}, Value(val.str())};
}

// ---------------------------------------------------------------- subscripts

Value ExpressionEvaluator::_extract_index_value(const Value& idx) {
    // Unwraps a (coefficients, value) pair, recognised by a dict in first place. A real tuple key
    // such as (1, 3) also has two items, but its first is no dict, so it stays whole.
    if (idx.is_tuple() && idx.items().size() == 2 && idx.items()[0].is_dict()) return idx.items()[1];
    return idx;
}

// Evaluates a node as a subscript rather than as a term. The main difference from eval is the form
// of numbers: integral floats are brought back to integers, so that 3.0 and 3 name the same entry
// or column. The callers in this file use the second part of the result, the index value.
std::pair<Coefs, Value> ExpressionEvaluator::_eval_index_expr(const Value& dim_expr, const Env& env) {
    require_dict(dim_expr, "dim_expr");
    DepthGuard guard(parent.depth);
    // Static because references to it are handed out, by tv here and by the field lambda below; a
    // temporary would be gone by the time they are read.
    static const Value kNone;
    const Value* tp = dim_expr.find("type");
    const Value& tv = tp ? *tp : kNone;
    static const std::string kUntyped;
    const std::string& t = tv.is_str() ? tv.as_str() : kUntyped;
    const bool typed = tv.is_str();

    // An identifier in a subscript: the iterator's value, else the data entry, else the text.
    auto lookup_name = [&](const Value& name) -> Value {
        if (name.is_str())
            if (const Value* b = env.find(name.as_str())) return *b;
        // The entry may be a whole list or dict. It is passed on as it is, and _eval_indexed_name
        // reports such a subscript as standing for many values.
        if (const Value* d = parent.data_dict.as_dict().find(name)) return *d;
        return name;
    };
    // A string value stays the string it is, even where it reads as a number ("1", "07").
    auto normalise_name = [](const Value& v) { return integral_float(v); };

    if (typed && (t == "field_access_index" || t == "field_access")) {
        // Calls the handler directly because "field_access_index" is not in the dispatch table and
        // eval would refuse it.
        LinearForm f = _eval_field_access(dim_expr, env);
        return {std::move(f.coefs), integral_float(f.constant)};
    }
    if (typed && t == "number_literal_index") return {Coefs{}, integral_float(dim_expr.at("value"))};
    auto field = [&](const char* key) -> const Value& {
        const Value* v = dim_expr.find(key);
        return v ? *v : kNone;
    };
    if (typed && t == "name_reference_index") return {Coefs{}, normalise_name(lookup_name(field("name")))};
    if (typed && t == "name") return {Coefs{}, normalise_name(lookup_name(field("value")))};
    if (typed && t == "string_literal") return {Coefs{}, dim_expr.get("value")};
    if (typed && t == "indexed_name") {
        // An array read inside a subscript is a value like any other (d[q[j]]); a read the data
        // does not hold propagates, so a sum passes the term over only for its index values.
        LinearForm f = eval(dim_expr, &env);
        // Coefficients mean that the inner name is a decision variable, whose value is unknown
        // while the model is being generated, so it cannot select an entry.
        if (!f.coefs.empty())
            throw SemanticError("A subscript may not be a decision variable: " + dim_expr.get("name").str());
        return {Coefs{}, integral_float(f.constant)};
    }
    if (typed && t == "binop") {
        // Both sides are evaluated as subscripts too, so in d[i + 1] with i at 2 the operands are
        // the integers 2 and 1 and the result is the index 3. Errors in an operand surface before
        // the operator is checked.
        Value lval = _eval_index_expr(dim_expr.at("left"), env).second;
        Value rval = _eval_index_expr(dim_expr.at("right"), env).second;
        const Value& op = dim_expr.at("op");
        // An operator that is not a string becomes empty text here and is then refused by the test
        // below, with the original value shown in the error.
        const std::string o = op.is_str() ? op.as_str() : std::string();
        // A quotient is no index value, whatever its operands (a text fallback was passed over).
        if (o != "+" && o != "-" && o != "*") throw parent._unsupported_operator_error(Value("index"), op);
        // Numbers are combined as written (2 * 0.5 is the index 1, never a text that no index
        // matches and a sum passes over); a fraction stays a number outside every range.
        if (lval.is_number() && rval.is_number() && !lval.is_bool() && !rval.is_bool()) {
            Value v = o == "+" ? py_add(lval, rval) : o == "-" ? py_sub(lval, rval) : py_mul(lval, rval);
            return {Coefs{}, integral_float(v)};
        }
        // An operand without a numeric value keeps the subscript symbolic: an unresolved name i
        // plus 1 gives the text "(i + 1)". The parentheses keep the grouping when this text
        // becomes part of a larger one.
        if (!(lval.is_intlike() && rval.is_intlike()))
            return {Coefs{}, Value("(" + lval.str() + " " + op.str() + " " + rval.str() + ")")};
        // Two plain numbers have already returned, so at least one operand is a boolean at this
        // point. as_int makes both integers first, so true + 1 gives 2.
        Value l(lval.as_int()), r(rval.as_int());
        return {Coefs{}, o == "+" ? py_add(l, r) : o == "-" ? py_sub(l, r) : py_mul(l, r)};
    }
    if (typed && t == "uminus") {
        Value val = _eval_index_expr(dim_expr.at("value"), env).second;
        // Unresolved text is kept symbolic, as in the binary case: i becomes "-(i)". Numbers are
        // made integral before the sign changes, so 2.0 gives -2.
        if (val.is_str()) return {Coefs{}, Value("-(" + val.as_str() + ")")};
        return {Coefs{}, py_neg(integral_float(val))};
    }
    if (typed && t == "parenthesized_expression") return _eval_index_expr(dim_expr.at("expression"), env);
    if (typed && t == "conditional") {
        // c ? a : b over data and iterators: the subscript is the branch the condition picks.
        uint64_t before = symbolic_made_;
        LinearForm cond = eval(dim_expr.at("condition"), &env);
        if (!cond.coefs.empty() || symbolic_made_ != before)
            throw parent._unsupported_type_error(Value("conditional"), Value("non-ground condition"));
        // The condition went through eval, but the chosen branch is evaluated as a subscript, so a
        // result of 3.0 there still becomes the index 3.
        return _eval_index_expr(dim_expr.at(cond.constant.truthy() ? "then" : "else"), env);
    }
    if (typed && (t == "minl" || t == "maxl")) {
        LinearForm f = t == "minl" ? _eval_minl(dim_expr, env) : _eval_maxl(dim_expr, env);
        return {Coefs{}, integral_float(f.constant)};
    }
    if (typed && t == "tuple_literal") {
        // Builds nested tuples by recursion; std::function is what lets the lambda call itself.
        // Elements are evaluated as subscripts, so <1, 3.0> becomes (1, 3). If the set spells its
        // element (1, 3.0), snap_tuple_indices restores that form later.
        std::function<Value(const Value&)> to_tuple = [&](const Value& e) -> Value {
            if (e.is_dict() && e.get("type") == Value("tuple_literal")) {
                DepthGuard g(parent.depth);
                ValueList out;
                for (const auto& ee : e.at("elements").items()) out.push_back(to_tuple(ee));
                return Value::tuple(std::move(out));
            }
            if (e.is_dict()) return _eval_index_expr(e, env).second;
            return e;
        };
        ValueList out;
        for (const auto& e : dim_expr.at("elements").items()) out.push_back(to_tuple(e));
        return {Coefs{}, Value::tuple(std::move(out))};
    }
    // Last resort for nodes with no type or with one not handled above. A "value" key takes
    // precedence over a "name" key if both are present.
    if (dim_expr.as_dict().contains(Value("value"))) return {Coefs{}, integral_float(dim_expr.at("value"))};
    if (dim_expr.as_dict().contains(Value("name"))) {
        const Value& name = dim_expr.at("name");
        // Iterators alone are consulted here, not the data; an unbound name is used as the index
        // itself.
        const Value* b = name.is_str() ? env.find(name.as_str()) : nullptr;
        return {Coefs{}, integral_float(b ? *b : name)};
    }
    throw parent._unsupported_type_error(Value("index expr"), tv);
}

// ---------------------------------------------------------------- indexed names

const Value& ExpressionEvaluator::find_decl(const std::string& name) {
    // The declarations do not change while a model is generated; indexed references look the
    // same few names up once per term.
    auto it = decl_cache_.find(name);
    // Whatever _find_decl returns is stored, an empty result included, so an undeclared name is
    // not searched for again. Callers receive a reference into the cache.
    if (it == decl_cache_.end()) it = decl_cache_.emplace(name, parent._find_decl(name)).first;
    return it->second;
}

// Decides whether a failed lookup is reported as MissingEntryError, the kind a sum may pass over,
// or as a plain error. True needs a parameter that has data and indices that are not confirmed to
// lie inside its declared domain.
bool ExpressionEvaluator::is_missing_entry(const std::string& name, const ValueList& indices) {
    if (!is_parameter_with_data(name)) return false;
    // An element of the parameter's own index set without a value is a gap in the data, never
    // an entry a sum may pass over.
    try {
        ValueList norm;
        // Integral floats are made integers first, so that an index of 3.0 is compared with the
        // domain as 3.
        for (const Value& v : indices) norm.push_back(integral_float(v));
        auto misses = parent._domain_misses(find_decl(name), norm);
        // An empty list of misses with the flag set confirms that all indices belong to the
        // domain, so the answer is false. No result at all counts as missing.
        return !(misses && misses->second && misses->first.empty());
    } catch (const PyException&) {
        // If the domain cannot be worked out, the entry is treated as missing rather than as a
        // gap.
        return true;
    }
}

// True for a declaration whose type starts with "parameter" and that has values somewhere: under
// the "__map" key, under its own name in the data, or inline in the declaration. Decision
// variables fail the type test.
bool ExpressionEvaluator::is_parameter_with_data(const std::string& name) {
    Value decl = find_decl(name);
    if (!decl.is_dict()) return false;
    Value dt = decl.get("type", Value(""));
    // rfind with position 0 can match at the start only, so this is a prefix test that covers the
    // various parameter types.
    if (!dt.is_str() || dt.as_str().rfind("parameter", 0) != 0) return false;
    const Dict& data = parent.data_dict.as_dict();
    if (data.contains(Value(name + "__map")) || data.contains(Value(name))) return true;
    return !decl.get("value").is_none();
}

// Condenses the declaration of a name into a few flags and keeps them, because indexed references
// ask for the same names again and again. It distinguishes three cases: unreadable (ok false),
// readable but undeclared (has_decl false), and declared.
const ExpressionEvaluator::IndexedNameInfo& ExpressionEvaluator::indexed_name_info(const std::string& name) {
    auto it = name_info_.find(name);
    if (it != name_info_.end()) return it->second;
    // What the declarations say about a name never changes during a run; a declaration this
    // cannot read leaves `ok` false and every reference takes the full path, with its errors.
    IndexedNameInfo in;
    try {
        Value decl = find_decl(name);
        in.has_decl = decl.is_dict() && !decl.as_dict().empty();
        if (in.has_decl) {
            Value dims = decl.get("dimensions", Value::list());
            if (dims.is_none()) dims = Value::list();
            const ValueList& di = dims.items();
            // One dimension over a named set is the shape that can be keyed by tuples. Whether it
            // is depends on the set's own declaration, which is looked up next.
            if (di.size() == 1 && di[0].is_dict() && di[0].get("type") == Value("named_set_dimension")) {
                Value set_decl = find_decl(di[0].get("name").str());
                if (set_decl.is_dict() && !set_decl.as_dict().empty()) {
                    Value st = set_decl.get("type");
                    in.tuple_indexed = st == Value("set_of_tuples") || st == Value("set_of_tuples_external");
                }
            }
            Value dt = decl.get("type", Value(""));
            in.is_param = dt.is_str() && dt.as_str().rfind("parameter", 0) == 0;
            for (const Value& dim : di)
                if (dim.is_dict() && dim.get("type") == Value("named_set_dimension")) in.any_named_set = true;
            in.dims = dims;
            in.map_key = name + "__map";
        }
        // Set last, so an exception in any step above leaves it false; the handler below also
        // clears fields that were already filled.
        in.ok = true;
    } catch (const PyException&) {
        in = IndexedNameInfo{};
    }
    // A failed reading is stored as well, so the attempt is not repeated for later references.
    return name_info_.emplace(name, std::move(in)).first->second;
}

// Indices over named sets of scalars become 1-based positions (for list data); `remapped`
// is replaced only when some index was turned into a position.
void ExpressionEvaluator::remap_set_positions(const std::string& name, const ValueList& dims,
                                              const ValueList& indices, ValueList& remapped) {
    // Indices over named sets of scalars become 1-based positions, matching how list
    // data over a named set is read. Numbers too: over {101, 102} or {0.25, 0.5} the
    // element is not its own position.
    ValueList work;
    bool remapped_any = false;
    // Walks indices and dimensions in step and reads dims[k] without a check. Callers must make
    // sure that both have the same length, as both calls in _eval_indexed_name do.
    for (size_t k = 0; k < remapped.size(); ++k) {
        const Value& val = remapped[k];
        const Value& dim = dims[k];
        if (dim.is_dict() && dim.get("type") == Value("named_set_dimension") &&
            (val.is_str() || val.is_number())) {
            Value set_name = dim.get("name");
            // Elements supplied with the data win over those written in the declaration, which are
            // consulted when the data has no entry for the set.
            Value elems = parent.data_dict.as_dict().get(set_name);
            if (elems.is_none()) {
                Value sd = find_decl(set_name.str());
                if (sd.is_dict() && !sd.as_dict().empty()) {
                    Value st = sd.get("type");
                    if (st == Value("typed_set") || st == Value("typed_set_external") ||
                        st == Value("set_declaration")) {
                        Value v = sd.get("value");
                        // A declared set without a value counts as empty, not as unknown. Any
                        // numeric index over it then ends in the missing-entry error below.
                        elems = v.truthy() ? v : Value::list();
                    }
                }
            }
            if (elems.is_list()) {
                const ValueList& items = elems.items();
                size_t p = 0;
                // The search stops at the first equal element, so a duplicate takes the earlier
                // position. Over {101, 102} the index 102 stops at p = 1 and is stored as 2.
                for (; p < items.size(); ++p)
                    if (items[p] == val) break;
                if (p < items.size()) {
                    work.push_back(Value(static_cast<int64_t>(p + 1)));
                    remapped_any = true;
                    continue;
                }
                // A number outside the set would otherwise be read as a position.
                if (!val.is_str()) {
                    // The message shows the indices as the model gave them, not the list that is
                    // partly turned into positions.
                    ValueList shown(indices);
                    throw MissingEntryError("Parameter or variable '" + name + "' with indices " +
                                            Value::list(std::move(shown)).str() +
                                            " not found in environment.");
                }
            }
        }
        // Every value the pass does not turn into a position keeps its place.
        work.push_back(val);
    }
    if (remapped_any) remapped = std::move(work);
}

// Returns a table from each element of a tuple set to itself, or null when no respelling is
// needed. Looking up an equal tuple yields the set's own spelling. The table is built for sets in
// which some element contains a float, since subscript evaluation already gives integral numbers
// as integers.
const Value* ExpressionEvaluator::tuple_elements(const Value& set_name) {
    if (!set_name.is_str()) return nullptr;
    auto it = tuple_elements_.find(set_name.as_str());
    if (it == tuple_elements_.end()) {
        // Left empty for names that are not tuple sets and for sets without floats. The empty
        // result is cached too, so the scan over the elements is not repeated.
        std::optional<Value> table;
        const Value& decl = find_decl(set_name.as_str());
        Value st = decl.is_dict() ? decl.get("type") : Value();
        if (st == Value("set_of_tuples") || st == Value("set_of_tuples_external")) {
            Value elems = get_tuple_set(set_name.as_str(), parent.ast, parent.data_dict);
            // Looks inside nested tuples, so an element such as (1, (2, 3.0)) counts as containing
            // a float.
            std::function<bool(const Value&)> has_float = [&](const Value& v) {
                if (v.is_float()) return true;
                if (!v.is_tuple()) return false;
                for (const Value& x : v.items())
                    if (has_float(x)) return true;
                return false;
            };
            bool any_float = false;
            for (const Value& el : elems.items()) any_float = any_float || has_float(el);
            if (any_float) {
                Value d = Value::dict();
                for (const Value& el : elems.items()) d.as_dict().set(el, el);
                table = std::move(d);
            }
        }
        it = tuple_elements_.emplace(set_name.as_str(), std::move(table)).first;
    }
    return it->second ? &*it->second : nullptr;
}

// Columns are named after the set's own elements: a tuple index equal to an element but
// written otherwise (<1, 3> or <1, 3.0> for the element (1, 3.0)) takes the element's form.
bool ExpressionEvaluator::snap_tuple_indices(const ValueList& dims, ValueList& indices) {
    bool changed = false;
    // Bounded by both lengths, since this runs before the number of subscripts has been compared
    // with the declaration.
    for (size_t k = 0; k < indices.size() && k < dims.size(); ++k) {
        if (!indices[k].is_tuple()) continue;
        const Value& dim = dims[k];
        if (!dim.is_dict() || dim.get("type") != Value("named_set_dimension")) continue;
        const Value* table = tuple_elements(dim.get("name"));
        if (!table) continue;
        const Value* el = table->as_dict().find(indices[k]);
        // The lookup has already shown that the two are equal, so comparing their repr detects a
        // difference in spelling, such as 3 against 3.0.
        if (el && el->repr() != indices[k].repr()) {
            indices[k] = *el;
            changed = true;
        }
    }
    return changed;
}

// Resolves name[subscripts] in a fixed order: evaluate subscripts, respell tuples, hand
// tuple-keyed names to _handle_tuple_indexed, turn set elements into positions for list data,
// refuse many-valued subscripts, then look up. A reference that is still symbolic afterwards
// becomes a column name or an error, depending on its indices.
LinearForm ExpressionEvaluator::_eval_indexed_name(const Value& expr, const Env& env) {
    const Value& name_v = expr.at("name");
    const Value& dims_v = expr.at("dimensions");
    ValueList indices;
    // A set or a range as a subscript stands for many index values, not one: a model error
    // inside a sum too, never a term passed over. A range is named by its name.
    bool many_values = false;
    for (const auto& d : dims_v.items()) {
        const Value* nm = nullptr;
        if (d.is_dict()) nm = d.get("type") == Value("name") ? d.find("value")
                              : d.get("type") == Value("name_reference_index") ? d.find("name") : nullptr;
        // An iterator that shares its name with a range wins: it has one value, so it is evaluated
        // as an ordinary subscript below.
        if (nm && nm->is_str() && !env.find(nm->as_str())) {
            Value dt = find_decl(nm->as_str()).get("type");
            if (dt.is_str() && dt.as_str().rfind("range_declaration", 0) == 0) {
                indices.push_back(*nm);
                many_values = true;
                continue;
            }
        }
        indices.push_back(_eval_index_expr(d, env).second);
    }
    // Two lists from here on: remapped may receive positions and is used for the lookup, while
    // indices keeps the model's values for messages and for is_missing_entry.
    ValueList remapped = indices;
    const std::string& name = require_str(name_v, "name");

    const IndexedNameInfo& info = indexed_name_info(name);
    // Must come before any lookup or dispatch, because _handle_tuple_indexed builds the column
    // name from the tuple's text. With <1, 3> left unsnapped for the element (1, 3.0), that name
    // would not match the column.
    if (info.ok && info.has_decl && snap_tuple_indices(info.dims.items(), indices)) remapped = indices;
    if (info.ok) {
        if (info.has_decl) {
            if (info.tuple_indexed) return _handle_tuple_indexed(expr, remapped);
            if (info.is_param && info.any_named_set) {
                const Dict& data = parent.data_dict.as_dict();
                const Value* param_data = data.find(info.map_key);
                if (!param_data) param_data = data.find(name);
                // List data is read by position, so elements have to be converted. Data held as a
                // dict is left with the original indices. A different number of subscripts skips
                // the conversion, which relies on equal lengths.
                if (param_data && param_data->is_list() && info.dims.items().size() == remapped.size())
                    remap_set_positions(name, info.dims.items(), indices, remapped);
            }
        }
    } else {
        // The summary could not be built, so the declaration is read again outside any handler,
        // and an exception raised on the way reaches the caller instead of being swallowed.
        Value decl = find_decl(name);
        if (decl.is_dict() && !decl.as_dict().empty()) {
            Value dims = decl.get("dimensions", Value::list());
            if (dims.is_none()) dims = Value::list();
            // A name declared over one set of tuples is keyed by a tuple.
            if (dims.items().size() == 1 && dims.items()[0].is_dict() &&
                dims.items()[0].get("type") == Value("named_set_dimension")) {
                Value set_decl = find_decl(dims.items()[0].get("name").str());
                if (set_decl.is_dict() && !set_decl.as_dict().empty()) {
                    Value st = set_decl.get("type");
                    if (st == Value("set_of_tuples") || st == Value("set_of_tuples_external"))
                        return _handle_tuple_indexed(expr, remapped);
                }
            }
            Value dt = decl.get("type", Value(""));
            if (dt.is_str() && dt.as_str().rfind("parameter", 0) == 0) {
                Value param_data = parent.data_dict.as_dict().get(Value(name + "__map"),
                                                                  parent.data_dict.as_dict().get(Value(name)));
                if (param_data.is_list() && dims.items().size() == remapped.size()) {
                    remap_set_positions(name, dims.items(), indices, remapped);
                }
            }
        }

    }

    // Catches what the range test above does not: a subscript naming a set or array in the data,
    // which evaluates to the whole list or dict.
    for (const Value& v : indices) many_values = many_values || v.is_list() || v.is_dict();
    // Variables and parameters get different wording. Both are plain SemanticErrors, not
    // MissingEntryErrors, so that a sum does not skip the term.
    if (many_values && find_decl(name).get("type") == Value("dvar_indexed"))
        throw SemanticError("Index " + Value::list(indices).str() + " for '" + name + "' is out of declared domain");
    if (many_values)
        throw SemanticError("Parameter or variable '" + name + "' with indices " + Value::list(indices).str() +
                            " not found in environment.");
    LookupResult r;
    try {
        r = parent._lookup_var_or_param(name, &remapped, &env);
    } catch (const MissingEntryError&) {
        throw;
    } catch (const SemanticError& e) {
        // The text stays the same and the class changes: a parameter read outside its domain
        // becomes an error a sum may pass over, while a gap inside the domain or an unknown name
        // remains a hard error.
        if (!many_values && is_missing_entry(name, indices)) throw MissingEntryError(e.what());
        throw;
    }
    bool all_int = true;
    // Judged on the remapped values, so a string element that was turned into a position counts as
    // an integer.
    for (const auto& v : remapped) all_int = all_int && v.is_intlike();

    if (r.is_variable) {
        LinearForm f;
        f.coefs.set(r.value_or_varname.str(), 1.0);
        return f;
    }
    const Value& val = r.value_or_varname;
    if (!r.is_symbolic) {
        if (val.is_number()) return LinearForm{Coefs{}, Value(val.as_double())};
        // A dict is let through for a field access on the entry; outside one, eval rejects it.
        // Other kinds, such as a list left by too few subscripts, are refused on the next line.
        if (val.is_str() || val.is_dict()) return LinearForm{Coefs{}, val};
        throw SemanticError("Expected float, str, or dict for parameter value, got " + type_repr(val) + ": " + val.str());
    }
    std::string vname = parent._multi_indexed_var_name(expr, env);
    // With integer indices throughout, nothing is left to resolve, so an unresolved reference is a
    // real miss. If some index is still text or a tuple, the reference is kept as a column under
    // its generated name with coefficient 1.0.
    if (all_int) {
        SemanticError e = parent._not_found_error(Value("indexed variable or parameter"), Value(vname));
        if (!many_values && is_missing_entry(name, indices)) throw MissingEntryError(e.what());
        throw e;
    }
    LinearForm f;
    f.coefs.set(vname, 1.0);
    return f;
}

// Handles names keyed by one tuple. It tries the column named by the key's repr, keyed data,
// inline declarations, list data in set order, and finally the column named by the key's str text;
// the first match wins, so a variable takes precedence over data.
LinearForm ExpressionEvaluator::_handle_tuple_indexed(const Value& expr, const ValueList& indices) {
    if (indices.empty()) throw IndexError("list index out of range");
    Value tuple_key = _extract_index_value(indices[0]);
    std::string name = expr.at("name").str();
    std::string vname_tuple = name + "[" + tuple_key.repr() + "]";
    if (parent.has_column(vname_tuple)) {
        LinearForm f;
        f.coefs.set(vname_tuple, 1.0);
        return f;
    }
    const Dict& data = parent.data_dict.as_dict();
    const Value* map_entry = data.find(Value(name + "__map"));
    // The "__map" entry replaces the plain one whenever it exists; the two are not merged.
    Value param_dict = map_entry ? *map_entry : data.get(Value(name));
    if (param_dict.is_dict()) {
        if (const Value* hit = param_dict.as_dict().find(tuple_key)) return LinearForm{Coefs{}, *hit};
    }
    // Values listed in the order of the set: the key's position in the set picks the value.
    auto by_position = [&](const Value& d, const Value& vals) -> std::optional<Value> {
        if (!vals.is_list()) return std::nullopt;
        Value dims = d.get("dimensions", Value::list());
        if (!dims.is_sequence() || dims.items().size() != 1 || !dims.items()[0].is_dict() ||
            dims.items()[0].get("type") != Value("named_set_dimension"))
            return std::nullopt;
        std::string set_name = dims.items()[0].at("name").str();
        Value elems = get_tuple_set(set_name, parent.ast, parent.data_dict);
        if (!elems.truthy()) return std::nullopt;
        const ValueList& items = elems.items();
        for (size_t p = 0; p < items.size(); ++p) {
            // Sets may list scalars, whereas keys are compared as tuples, so an element 5 is
            // wrapped as (5,) before the comparison.
            Value el = items[p].is_tuple() ? items[p] : Value::tuple({items[p]});
            if (el == tuple_key) {
                // The value list can be shorter than the set. A key beyond its end counts as not
                // found instead of reading past the list.
                if (p < vals.items().size()) return vals.items()[p];
                return std::nullopt;
            }
        }
        return std::nullopt;
    };
    for (const Value& d : parent._find_decls(name, "parameter_inline_indexed")) {
        // Keyed inline values (#[<...>: v]#) name their tuples; listed ones follow the set's order.
        Value vals = d.get("value");
        if (vals.is_dict()) {
            // A keyed declaration without this key does not end the search; the next declaration
            // of the same name is tried.
            if (const Value* hit = vals.as_dict().find(tuple_key)) return LinearForm{Coefs{}, *hit};
            continue;
        }
        if (auto v = by_position(d, vals)) return LinearForm{Coefs{}, *v};
    }
    // Data given as a list in the set's order is read the same way as inline values.
    if (param_dict.is_list()) {
        // The declaration is needed to learn which set gives the list its order. Requiring a
        // parameter type keeps other declarations from being read this way.
        Value decl = find_decl(name);
        Value dt = decl.is_dict() ? decl.get("type", Value("")) : Value("");
        if (dt.is_str() && dt.as_str().rfind("parameter", 0) == 0)
            if (auto v = by_position(decl, param_dict)) return LinearForm{Coefs{}, *v};
    }
    // Second spelling of the column name, with str in place of repr, for columns that were
    // registered that way. It comes after all data sources.
    std::string vname_str = name + "[" + tuple_key.str() + "]";
    if (parent.has_column(vname_str)) {
        LinearForm f;
        f.coefs.set(vname_str, 1.0);
        return f;
    }
    SemanticError e = parent._not_found_error(Value("tuple-indexed variable or parameter"), Value(vname_tuple));
    // As in _eval_indexed_name, a key outside the parameter's domain becomes the error kind a sum
    // may pass over.
    if (is_missing_entry(name, ValueList{tuple_key})) throw MissingEntryError(e.what());
    throw e;
}

// ---------------------------------------------------------------- tuples and fields

LinearForm ExpressionEvaluator::_eval_tuple_literal(const Value& expr, const Env& env) {
    // Builds a tuple used as a value. Unlike the version for subscripts, elements go through eval,
    // so a number node holding 1 becomes 1.0 in the tuple. Nested literals recurse here directly,
    // and entries that are not nodes are taken as they stand.
    std::function<Value(const Value&)> to_tuple = [&](const Value& e) -> Value {
        if (e.is_dict()) {
            Value t = e.get("type");
            if (t == Value("tuple_literal")) {
                DepthGuard g(parent.depth);
                ValueList out;
                for (const auto& ee : e.at("elements").items()) out.push_back(to_tuple(ee));
                return Value::tuple(std::move(out));
            }
            // Handled before eval, which would turn the boolean into 1.0 or 0.0; in a tuple it
            // stays a boolean.
            if (t == Value("boolean_literal")) return Value(e.get("value").truthy());
            LinearForm f = eval(e, &env);
            const Value& v = f.constant;
            if (v.is_number() || v.is_tuple() || v.is_str()) return v;
            throw SemanticError("Tuple element evaluated to unsupported type: " + type_repr(v));
        }
        return e;
    };
    ValueList out;
    for (const auto& e : expr.at("elements").items()) out.push_back(to_tuple(e));
    return LinearForm{Coefs{}, Value::tuple(std::move(out))};
}

// Evaluates the base, then looks for the field in three ways: by the tuple type noted on the base
// node, as a key of a dict value, and finally as symbolic text. The text fallback means that an
// unknown field raises no error here.
LinearForm ExpressionEvaluator::_eval_field_access(const Value& expr, const Env& env) {
    const Value& base = expr.at("base");
    const Value& field_v = expr.at("field");
    const std::string& field = require_str(field_v, "field");
    const auto& log = module_logger();
    if (debug_)
        log.log(10, "[_eval_field_access] base expr: " + base.str() + ", field: " + field +
                        ", env: " + env.to_dict().str());
    LinearForm b;
    {
        // Raised for the base alone, so that eval accepts a dict as its result. Restore lowers it
        // when the block ends or eval throws; a count left too high would let dicts pass as
        // ordinary values later.
        ++field_access_depth_;
        struct Restore {
            int& d;
            ~Restore() { --d; }
        } restore{field_access_depth_};
        b = eval(base, &env);
    }
    if (debug_) log.log(10, "[_eval_field_access] base result: " + form_repr(b.coefs, b.constant));
    const Value& bval = b.constant;
    if (debug_) log.log(10, "[_eval_field_access] base value: " + bval.str() + " (type: " + type_repr(bval) + ")");
    if (base.is_dict()) {
        Value sem = base.get("sem_type");
        if (sem.truthy()) {
            Value hit = parent._resolve_tuple_field(sem, field, bval);
            if (debug_) log.log(10, "[_eval_field_access] tuple field lookup: " + hit.str());
            // None means that the type lookup had no answer, and the search continues with the
            // dict.
            if (!hit.is_none()) return LinearForm{Coefs{}, hit};
        }
    }
    if (bval.is_dict()) {
        if (const Value* hit = bval.as_dict().find(Value(field))) {
            if (debug_) log.log(10, "[_eval_field_access] Returning field from dict: " + field + " -> " + hit->str());
            return LinearForm{Coefs{}, *hit};
        }
    }
    // A plain name is shown by its text, so field cost of t reads t['cost']; any other base shows
    // its whole node.
    std::string base_text =
        base.get("type") == Value("name") ? base.get("value").str() : base.str();
    std::string text = base_text + "['" + field + "']";
    if (debug_) log.log(10, "[_eval_field_access] Fallback to string field access: " + text);
    return LinearForm{Coefs{}, Value(text)};
}

// Maps a field name to a position through the declared tuple type and takes the element there.
// With fields (from, to, cost) and the value (1, 3, 7.5), cost is found at p = 2 and gives 7.5.
LinearForm ExpressionEvaluator::_resolve_tuple_field_access_by_index(const Value& base, const std::string& field,
                                                                      const Value& tuple_val) {
    require_dict(base, "base");
    if (!tuple_val.is_tuple())
        throw TypeError(std::string("Argument 'tuple_val' has incorrect type (expected tuple, got ") +
                        kind_name(tuple_val.kind()) + ")");
    const Value& iter_name = base.at("value");
    Value type_name = _find_tuple_type_for_iterator(require_str(iter_name, "iterator_name"));
    const ValueList& elems = tuple_val.items();
    // Without type information no position can be derived, so the reference is returned as text
    // such as t[cost].
    if (!parent.tuple_types) return LinearForm{Coefs{}, Value(iter_name.str() + "[" + field + "]")};
    const Dict& types = parent.tuple_types->as_dict();
    if (type_name.truthy()) {
        if (const Value* fields = types.find(type_name)) {
            const ValueList& fl = fields->items();
            for (size_t p = 0; p < fl.size(); ++p)
                if (fl[p].is_dict() && fl[p].get("name") == Value(field)) {
                    // The value may have fewer elements than its type has fields; this turns a
                    // read past the end into an IndexError.
                    if (p >= elems.size()) throw IndexError("tuple index out of range");
                    return LinearForm{Coefs{}, elems[p]};
                }
            // Once the type is known, a field it lacks is an error; the search by tuple length
            // below is for iterators whose type could not be found.
            throw parent._not_found_error(Value("tuple field"), Value(field + " in tuple type " + type_name.str() +
                                                                      " for value " + iter_name.str()));
        }
    }
    Value found;
    bool hit = false;
    // Falls back to the first type, in dictionary order, that has as many fields as the tuple has
    // elements and contains the field. Returning from the lambda ends one step of for_each, not
    // the loop, so hit makes the remaining steps do nothing.
    types.for_each([&](const Value&, const Value& fields) {
        if (hit || !fields.is_sequence() || fields.items().size() != elems.size()) return;
        const ValueList& fl = fields.items();
        for (size_t p = 0; p < fl.size(); ++p)
            if (fl[p].is_dict() && fl[p].get("name") == Value(field)) {
                found = elems[p];
                hit = true;
                return;
            }
    });
    if (hit) return LinearForm{Coefs{}, found};
    throw parent._not_found_error(Value("tuple field"),
                                  Value(field + " in tuple types for value " + iter_name.str()));
}

// Finds the tuple type of an iterator by searching the model tree depth-first for a sum that binds
// the name over a named set. The result is the type name, or None if no such sum is found or the
// set has no type.
Value ExpressionEvaluator::_find_tuple_type_for_iterator(const std::string& iterator_name) {
    const Value& root = parent.ast;
    if (!root.is_dict()) return Value();
    Value decls = root.get("declarations", Value::list());
    std::function<Value(const Value&)> search = [&](const Value& e) -> Value {
        DepthGuard g(parent.depth);
        if (e.is_dict()) {
            if (e.get("type") == Value("sum")) {
                Value its = e.get("iterators", Value::list());
                for (const auto& rec : its.items()) {
                    // Iterators with another name, and those over something other than a named
                    // set, are passed over; neither says anything about a tuple type.
                    if (rec.at("iterator") != Value(iterator_name)) continue;
                    const Value& rng = rec.at("range");
                    if (rng.at("type") != Value("named_range")) continue;
                    const Value& set_name = rng.at("name");
                    if (decls.is_sequence())
                        for (const auto& d : decls.items())
                            if (d.is_dict() && d.get("type") == Value("set_of_tuples") &&
                                d.get("name") == set_name)
                                return d.get("tuple_type");
                    // Reached when no declaration matched: the data may describe the set with a
                    // dict that carries its own "tuple_type".
                    Value entry = parent.data_dict.as_dict().get(set_name);
                    if (entry.is_dict() && entry.as_dict().contains(Value("tuple_type")))
                        return entry.at("tuple_type");
                }
            }
            Value r;
            // Reached for non-sum nodes and for sums that gave no answer, so inner sums are
            // searched as well. The truthiness test makes the remaining children no-ops after the
            // first find.
            e.as_dict().for_each([&](const Value&, const Value& v) {
                if (!r.truthy()) r = search(v);
            });
            return r.truthy() ? r : Value();
        }
        if (e.is_list()) {
            for (const auto& x : e.items()) {
                Value r = search(x);
                if (r.truthy()) return r;
            }
        }
        return Value();
    };
    Value r;
    // The objective is searched first, so if the same iterator name is used over different sets,
    // its sum there decides the type.
    if (root.as_dict().contains(Value("objective"))) r = search(root.at("objective"));
    if (!r.truthy() && root.as_dict().contains(Value("constraints"))) r = search(root.at("constraints"));
    if (!r.truthy()) return Value();
    // The type name can come from the data, so its kind is checked before callers use it as a key.
    if (!r.is_str()) throw TypeError("tuple type name must be str, not " + std::string(kind_name(r.kind())));
    return r;
}

}  // namespace zemra::matrixgen
