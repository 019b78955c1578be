// Expressions printed as Python expression text: under an iterator environment
// (_emit_python_expr) or symbolically (_emit_symbolic_expr). The text lands in comment and
// program lines, so model text never carries a line break into it.
#include "zemra/matrixgen/evaluator.hpp"

namespace zemra::matrixgen {

namespace {

// Works on its own copy and replaces characters one for one, so the length never changes: "a\r\nb"
// becomes "a", two spaces, "b".
std::string one_line(std::string s) {
    for (char& ch : s)
        if (ch == '\n' || ch == '\r') ch = ' ';
    return s;
}

std::string text_of(const Value& v) { return one_line(v.str()); }

// Hands back the same reference it was given. Both emitters call it before reading any key, so a
// node that is not a dict ends in a TypeError that names its kind.
const Value& need_dict(const Value& expr) {
    if (!expr.is_dict())
        throw TypeError(std::string("Argument 'expr' has incorrect type (expected dict, got ") + kind_name(expr.kind()) +
                        ")");
    return expr;
}

}  // namespace

// Recursive printer that picks a branch by the node's "type" and joins the text of the children.
// The environment matters only for name_reference_index nodes: with i bound to 3, such an index
// prints 3, while a "name" node prints its own name even when the environment binds it.
std::string SciPyCSCCodeGenerator::_emit_python_expr(const Value& expr, const Env* env) {
    DepthGuard guard(depth);
    need_dict(expr);
    // A null env is replaced by one shared empty environment, so the lookup below and the
    // recursive calls need no null check.
    static const Env empty_env;
    const Env& e = env ? *env : empty_env;
    auto sub = [&](const Value& child) { return _emit_python_expr(child, &e); };
    // Field access: by position when the base's tuple type is known.
    auto field_text = [&](const std::string& base_text, const Value& base, const Value& field) {
        // With fields named a, b in the tuple type, access to b on base t gives t[1]. When there
        // are no tuple types, the base has no usable sem_type, or no record matches, the text
        // falls back to t['b'].
        if (tuple_types) {
            Value sem = base.is_dict() ? base.get("sem_type") : Value();
            if (sem.truthy()) {
                if (const Value* fields = tuple_types->as_dict().find(sem)) {
                    if (fields->is_sequence()) {
                        int64_t pos = 0;
                        for (const Value& rec : fields->items()) {
                            if (rec.at("name") == field) return base_text + "[" + std::to_string(pos) + "]";
                            ++pos;
                        }
                    }
                }
            }
        }
        return base_text + "['" + text_of(field) + "']";
    };

    Value t = expr.get("type");
    // A type that is not a string becomes a marker equal to none of the names tested below, so the
    // node reaches the final fallback.
    std::string ty = t.is_str() ? t.as_str() : std::string("\x01");
    if (ty == "number") return text_of(expr.at("value"));
    if (ty == "name") {
        const Value& v = expr.at("value");
        if (v.is_none()) return "None";
        if (!v.is_str()) throw TypeError(std::string("Expected str, got ") + kind_name(v.kind()));
        return one_line(v.as_str());
    }
    if (ty == "binop") {
        // Separate locals fix the order: left is printed before right, so if both would throw, the
        // left error is the one raised.
        std::string l = sub(expr.at("left"));
        std::string r = sub(expr.at("right"));
        // Each binop brings its own parentheses, so the tree's grouping survives without
        // precedence rules: a times the sum of b and c prints (a * (b + c)).
        return "(" + l + " " + text_of(expr.at("op")) + " " + r + ")";
    }
    if (ty == "uminus") return "-(" + sub(expr.at("value")) + ")";
    if (ty == "parenthesized_expression") return "(" + sub(expr.at("expression")) + ")";
    if (ty == "conditional") {
        // The condition is visited first although it is printed in the middle, so its errors come
        // before those of the two branches.
        std::string c = sub(expr.at("condition"));
        std::string th = sub(expr.at("then"));
        std::string el = sub(expr.at("else"));
        return "(" + th + " if (" + c + ") else " + el + ")";
    }
    if (ty == "indexed_name") {
        std::string name = text_of(expr.at("name"));
        const Value& dims = expr.at("dimensions");
        if (!dims.is_sequence()) throw TypeError("'" + std::string(kind_name(dims.kind())) + "' object is not iterable");
        std::string out = name + "[";
        for (size_t i = 0; i < dims.items().size(); ++i) {
            if (i) out += ", ";
            out += sub(dims.items()[i]);
        }
        return out + "]";
    }
    if (ty == "field_access") {
        const Value& base = expr.at("base");
        std::string b = sub(base);
        return field_text(b, base, expr.at("field"));
    }
    if (ty == "boolean_literal") return expr.get("value").truthy() ? "True" : "False";
    if (ty == "minl" || ty == "maxl") {
        // Missing args count as an empty list, and args that are not a sequence are skipped; both
        // print an empty call such as min().
        Value args = expr.get("args", Value::list());
        std::string out = ty == "minl" ? "min(" : "max(";
        if (args.is_sequence())
            for (size_t i = 0; i < args.items().size(); ++i) {
                if (i) out += ", ";
                out += sub(args.items()[i]);
            }
        return out + ")";
    }
    if (ty == "name_reference_index") {
        const Value& n = expr.at("name");
        // An unbound name is not an error here; it falls through and prints as itself.
        if (n.is_str())
            if (const Value* v = e.find(n.as_str())) return text_of(*v);
        return text_of(n);
    }
    if (ty == "number_literal_index") return text_of(expr.at("value"));
    // Uses repr instead of text_of because the literal must appear as a Python string literal, not
    // as its bare characters.
    if (ty == "string_literal") return expr.at("value").repr();
    // An unrecognised node prints as the text of its whole dict, on one line.
    return text_of(expr);
}

std::string SciPyCSCCodeGenerator::_emit_symbolic_expr(const Value& expr) { return _traverse_expression(expr); }

// Symbolic counterpart of _emit_python_expr: it takes no environment, so index names stay names,
// and it is more lenient about malformed nodes. It also prints tuple literals.
std::string SciPyCSCCodeGenerator::_traverse_expression(const Value& expr) {
    DepthGuard guard(depth);
    need_dict(expr);
    // Children that are not dicts are printed directly instead of reaching need_dict, so a bare
    // string i as a dimension gives x[i] rather than a TypeError.
    auto child = [&](const Value& v) { return v.is_dict() ? _traverse_expression(v) : text_of(v); };
    auto get = [&](const char* k) { return expr.get(Value(k)); };
    Value t = get("type");
    std::string ty = t.is_str() ? t.as_str() : std::string("\x01");
    if (ty == "number") return text_of(get("value"));
    if (ty == "name") {
        Value v = get("value");
        // A None name gives empty text here, where _emit_python_expr prints None.
        return v.is_none() ? std::string() : text_of(v);
    }
    if (ty == "binop") {
        std::string l = child(get("left"));
        std::string r = child(get("right"));
        return "(" + l + " " + text_of(get("op")) + " " + r + ")";
    }
    if (ty == "uminus") return "-(" + child(get("value")) + ")";
    if (ty == "parenthesized_expression") return "(" + child(get("expression")) + ")";
    if (ty == "conditional") {
        std::string c = child(get("condition"));
        std::string th = child(get("then"));
        std::string el = child(get("else"));
        return "(" + th + " if (" + c + ") else " + el + ")";
    }
    if (ty == "indexed_name") {
        std::string out = text_of(get("name")) + "[";
        Value dims = get("dimensions");
        // Dimensions that are not a sequence leave empty brackets, x[], instead of raising.
        if (dims.is_sequence())
            for (size_t i = 0; i < dims.items().size(); ++i) {
                if (i) out += ", ";
                out += child(dims.items()[i]);
            }
        return out + "]";
    }
    if (ty == "field_access") {
        Value base = get("base");
        std::string b = child(base);
        Value field = get("field");
        // Same position rule as field_text, with the first matching record winning; the dict check
        // is needed because child also accepts bases that are not dicts.
        if (tuple_types && base.is_dict()) {
            Value sem = base.get("sem_type");
            if (sem.truthy())
                if (const Value* fields = tuple_types->as_dict().find(sem))
                    if (fields->is_sequence()) {
                        int64_t pos = 0;
                        for (const Value& rec : fields->items()) {
                            if (rec.at("name") == field) return b + "[" + std::to_string(pos) + "]";
                            ++pos;
                        }
                    }
        }
        return b + "['" + text_of(field) + "']";
    }
    if (ty == "name_reference_index" || ty == "number_literal_index") {
        // Tests for the key's presence, not its truth, so a stored 0 still prints 0. When both
        // keys exist, value wins over name.
        if (expr.as_dict().contains(Value("value"))) return text_of(get("value"));
        if (expr.as_dict().contains(Value("name"))) return text_of(get("name"));
        return text_of(expr);
    }
    if (ty == "tuple_literal") {
        Value els = get("elements");
        std::string out = "(";
        if (els.is_sequence())
            for (size_t i = 0; i < els.items().size(); ++i) {
                if (i) out += ", ";
                // Recurses without child, so an element that is not a dict raises a TypeError; the
                // min and max arguments below behave the same way.
                out += _traverse_expression(els.items()[i]);
            }
        return out + ")";
    }
    if (ty == "string_literal") return get("value").repr();
    if (ty == "minl" || ty == "maxl") {
        Value args = get("args");
        std::string out = ty == "minl" ? "min(" : "max(";
        if (args.is_sequence())
            for (size_t i = 0; i < args.items().size(); ++i) {
                if (i) out += ", ";
                out += _traverse_expression(args.items()[i]);
            }
        return out + ")";
    }
    // Unknown types yield empty text, unlike the dict dump of _emit_python_expr.
    return std::string();
}

}  // namespace zemra::matrixgen
