// The checks of the data against the model, made before generation so that a mistake in
// the data is reported with its name and line rather than deep inside a generator.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zemra/core/pyconv.hpp"
#include "zemra/kernel/compiler_internal.hpp"
#include "zemra/kernel/kernel.hpp"

namespace zemra::kernel {

namespace {

// "1 value", "2 values".
std::string count_of(size_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// A mistake of the model, with its statement's line where one is known.
[[noreturn]] void refuse(int line, const std::string& msg) {
    if (line) semantic_error(line, msg);
    throw SemanticError(msg);
}

// Calls `f` on each node below `root` once (expanded dexprs share their subtrees; `seen` is
// kept across calls by a caller that walks several roots).
template <class F>
void each_node(const Item& root, std::unordered_set<const Node*>& seen, F&& f) {
    std::vector<const Item*> todo{&root};
    for (size_t k = 0; k < todo.size(); ++k) {
        const Item& it = *todo[k];
        if (it.is_list()) {
            for (const auto& x : it.list()) todo.push_back(&x);
            continue;
        }
        if (!it.is_node() || !seen.insert(it.node().get()).second) continue;
        const Node& n = *it.node();
        f(n);
        for (const auto& kv : n.fields) todo.push_back(&kv.second);
    }
}

// A data value of the wrong kind for its declaration ("abc" for an int) would only surface
// deep inside generation, far from its cause: name the parameter and its line here.
const Value* wrong_kind(const Value& v, const std::string& kind, int depth = 0) {
    if (depth > 64) return nullptr;
    if (v.is_list() || v.is_tuple()) {
        for (const auto& x : v.items())
            if (const Value* bad = wrong_kind(x, kind, depth + 1)) return bad;
        return nullptr;
    }
    if (v.is_dict()) {
        const Value* bad = nullptr;
        v.as_dict().for_each([&](const Value&, const Value& x) {
            if (!bad) bad = wrong_kind(x, kind, depth + 1);
        });
        return bad;
    }
    bool numeric = kind == "int" || kind == "int+" || kind == "float" || kind == "float+";
    if (numeric && !v.is_number()) return &v;
    if ((kind == "int" || kind == "int+") && v.is_float() && std::floor(v.as_double()) != v.as_double()) return &v;
    if (kind == "string" && !v.is_str()) return &v;
    return nullptr;
}

// Tuples in the data must have their type's fields, each of its declared kind: a short tuple
// would fail later on a bare index error, a number for a string field would quietly match no
// filter.
void check_tuple_data(const Node& decl, const Value& v, const std::unordered_map<std::string, const Node*>& types,
                      const char* what, int data_line) {
    const Item* tt = decl.find("tuple_type");
    if (!tt || !tt->is_value() || !tt->value().is_str()) return;
    auto it = types.find(tt->value().as_str());
    if (it == types.end()) return;
    const ItemList& fields = it->second->at("fields").list();
    const std::string& name = decl.at("name").value().as_str();
    auto fail = [&](const std::string& msg) {
        throw DataError(std::string("the ") + what + " '" + name + "' " + msg, decl_line(decl), data_line);
    };
    ValueList rows;
    if (v.is_sequence()) rows = v.items();
    else if (v.is_dict() && !v.as_dict().contains(Value("type"))) rows = v.as_dict().values();
    for (const Value& row : rows) {
        if (!row.is_sequence()) fail("has " + row.repr() + " where a tuple <...> belongs");
        const ValueList& vals = row.items();
        if (vals.size() != fields.size())
            fail("has the tuple " + row.repr() + " with " + count_of(vals.size(), "value") + ", but tuple type '" +
                 tt->value().as_str() + "' has " + count_of(fields.size(), "field"));
        for (size_t i = 0; i < vals.size(); ++i) {
            const Node& f = *fields[i].node();
            const Item* ft = f.find("type");
            if (!ft || !ft->is_value() || !ft->value().is_str()) continue;
            if (vals[i].is_list() || vals[i].is_dict() || wrong_kind(vals[i], ft->value().as_str()))
                fail("has the tuple " + row.repr() + " whose field '" + f.at("name").value().as_str() + "' is declared " +
                     ft->value().as_str() + " but holds " + vals[i].repr());
            // As for a parameter: data is finite (an infinite weight fails in either solver).
            if (vals[i].is_float() && !std::isfinite(vals[i].as_double()))
                fail("has the tuple " + row.repr() + " whose field '" + f.at("name").value().as_str() + "' is " +
                     vals[i].repr() + ", which is not a finite number");
        }
    }
}

// The nesting a parameter's data must have: a list level per dimension, then single values.
// Keyed data (#[...]#) may cover several dimensions at once and is left to the generator.
const Value* wrong_shape(const Value& v, size_t dims) {
    if (dims > 0 && v.is_dict() && !v.as_dict().contains(Value("type"))) return nullptr;
    if (dims == 0) return v.is_list() || v.is_tuple() || v.is_dict() ? &v : nullptr;
    if (!v.is_list()) return &v;
    for (const auto& x : v.items())
        if (const Value* bad = wrong_shape(x, dims - 1)) return bad;
    return nullptr;
}

std::string shape_text(size_t dims, const std::string& kind) {
    if (dims == 0) return "one " + kind + " value";
    std::string out;
    for (size_t i = 0; i < dims; ++i) out += "a list of ";
    return out + kind + " values";
}

const Value* non_finite(const Value& v, int depth = 0) {
    if (depth > 64) return nullptr;
    if (v.is_float()) return std::isfinite(v.as_double()) ? nullptr : &v;
    const Value* bad = nullptr;
    if (v.is_list() || v.is_tuple()) {
        for (const auto& x : v.items())
            if (!bad) bad = non_finite(x, depth + 1);
    } else if (v.is_dict()) {
        v.as_dict().for_each([&](const Value&, const Value& x) {
            if (!bad) bad = non_finite(x, depth + 1);
        });
    }
    return bad;
}

// Declarations that give their own value, and the form that takes it from the data instead.
const char* external_form(const std::string& type) {
    if (type == "parameter_inline") return "parameter_external_explicit";
    if (type == "parameter_inline_indexed") return "parameter_external_explicit_indexed";
    if (type == "typed_set") return "typed_set_external";
    if (type == "set_of_tuples") return "set_of_tuples_external";
    if (type == "range_declaration_inline") return "range_declaration_external";
    if (type == "tuple_array") return "tuple_array_external";
    return nullptr;
}

// The most values one range, set or variable may hold: far more than a generated program can
// hold in memory, so a larger one is a mistake to report before anything is allocated.
constexpr long double kMaxValues = 1e8;

// Exact for every 64-bit integer, so sizes near the integer limits are stated exactly.
std::optional<long double> number_of(const Value& v) {
    if (v.is_int()) return static_cast<long double>(v.as_int());
    if (v.is_float()) return static_cast<long double>(v.as_double());
    return std::nullopt;
}

// A range bound known before generation: numbers, scalars given in the model or the data, and
// arithmetic on them. Anything else is the generator's to evaluate.
std::optional<long double> known_bound(const Item& item, const Value& data, const NodeP& ast, int depth = 0) {
    if (!item.is_node() || depth > 16) return std::nullopt;
    const Node& n = *item.node();
    const std::string& t = n.type();
    if (t == "number") return number_of(n.at("value").value());
    if (t == "parenthesized_expression") return known_bound(n.at("expression"), data, ast, depth + 1);
    if (t == "uminus") {
        auto v = known_bound(n.at("value"), data, ast, depth + 1);
        return v ? std::optional<long double>(-*v) : std::nullopt;
    }
    if (t == "binop") {
        auto a = known_bound(n.at("left"), data, ast, depth + 1), b = known_bound(n.at("right"), data, ast, depth + 1);
        const Item& op = n.at("op");
        if (!a || !b || !op.is_value() || !op.value().is_str()) return std::nullopt;
        const std::string& o = op.value().as_str();
        if (o == "+") return *a + *b;
        if (o == "-") return *a - *b;
        if (o == "*") return *a * *b;
        if (o == "/") {
            if (*b == 0) throw ZeroDivisionError("division by zero");
            return *a / *b;
        }
        return std::nullopt;
    }
    if (t == "minl" || t == "maxl") {
        // The bound is the value the function picks: 1..minl(n/2, 10) has the bound n/2.
        const Item* args = n.find("args");
        if (!args || !args->is_list() || args->list().empty()) return std::nullopt;
        std::optional<long double> out;
        for (const auto& a : args->list()) {
            auto v = known_bound(a, data, ast, depth + 1);
            if (!v) return std::nullopt;
            if (!out || (t == "minl" ? *v < *out : *v > *out)) out = v;
        }
        return out;
    }
    if (t != "name") return std::nullopt;
    const Value& name = n.at("value").value();
    if (const Value* v = data.as_dict().find(name)) return number_of(*v);
    for (const auto& d : ast->at("declarations").list()) {
        const Node& decl = *d.node();
        if (decl.type() == "parameter_inline" && decl.at("name").value() == name)
            return number_of(decl.at("value").value());
    }
    return std::nullopt;
}

// What a declared name holds when it holds many values ("an array", "a set", "a range"), or
// nullptr for a single value or a name the model does not declare.
const char* many_values(const NodeP& ast, const Value& name) {
    for (const auto& d : ast->at("declarations").list()) {
        const Node& decl = *d.node();
        const Item* n = decl.find("name");
        if (!n || !n->is_value() || n->value() != name) continue;
        const std::string& t = decl.type();
        if (t.rfind("range_declaration", 0) == 0) return "a range";
        if (t == "typed_set" || t == "typed_set_external" || t == "set_declaration" || t.rfind("set_of_tuples", 0) == 0)
            return "a set";
        if (t.rfind("tuple_array", 0) == 0 || t.ends_with("_indexed")) return "an array";
        return nullptr;
    }
    return nullptr;
}

// The text a scalar named in a bound holds (`string n = "abc";` or given in the data), if it
// holds text rather than a number.
std::optional<std::string> text_scalar(const Node& n, const Value& data, const NodeP& ast) {
    const Item* type = n.find("type");
    if (!type || !type->is_value() || type->value() != Value("name") || !n.find("value") || !n.at("value").is_value())
        return std::nullopt;
    const Value& name = n.at("value").value();
    const Value* v = data.as_dict().find(name);
    if (!v)
        for (const auto& d : ast->at("declarations").list()) {
            const Node& decl = *d.node();
            if (decl.type() == "parameter_inline" && decl.at("name").value() == name && decl.at("value").is_value())
                v = &decl.at("value").value();
        }
    if (v && v->is_str()) return name.str();
    return std::nullopt;
}

// A bound of a range is one whole number: a name of many values in it (`1..value` with an
// array `value`), a name of text or a number with a fraction would end in a bare Python
// error of either generator, or be cut to a whole number without a word.
void check_bound_values(const Item& bound, const Value& data, const NodeP& ast, const std::string& what, int line) {
    auto fail = [&](const std::string& msg) { refuse(line, msg); };
    std::unordered_set<const Node*> seen;
    each_node(bound, seen, [&](const Node& n) {
        const Item* type = n.find("type");
        if (type && type->is_value() && type->value() == Value("name") && n.find("value") && n.at("value").is_value())
            if (const char* kind = many_values(ast, n.at("value").value()))
                fail(what + " has the bound '" + n.at("value").value().str() + "', which is " + kind +
                     " of values, not one number");
        if (auto text = text_scalar(n, data, ast)) fail(what + " has the bound '" + *text + "', which is text, not a number");
    });
    std::optional<long double> v;
    try {
        v = known_bound(bound, data, ast);
    } catch (const ZeroDivisionError&) {
        return;  // named by range_size
    }
    if (v && std::isfinite(static_cast<double>(*v)) && std::floor(*v) != *v)
        fail(what + " has the bound " + Value(static_cast<double>(*v)).repr() + ", which is not a whole number");
}

// Number of values in start..end, when both are known; a non-finite bound is an error.
std::optional<long double> range_size(const Item& start, const Item& end, const Value& data, const NodeP& ast,
                                      const std::string& what, int line) {
    std::optional<long double> a, b;
    check_bound_values(start, data, ast, what, line);
    check_bound_values(end, data, ast, what, line);
    try {
        a = known_bound(start, data, ast);
        b = known_bound(end, data, ast);
    } catch (const ZeroDivisionError&) {
        refuse(line, what + " has a bound with a division by zero");
    }
    for (auto v : {a, b})
        if (v && !std::isfinite(static_cast<double>(*v))) {  // as the generator would compute it
            refuse(line, what + " has the bound " + Value(static_cast<double>(*v)).repr() +
                             ", which is not a finite number");
        }
    for (auto v : {a, b})
        if (v && std::fabs(*v) > 9.3e18) {  // beyond the 64-bit integers
            refuse(line, what + " has the bound " + Value(static_cast<double>(*v)).repr() +
                             ", which is too large for an integer");
        }
    if (!a || !b) return std::nullopt;
    return std::max(0.0L, std::floor(*b) - std::ceil(*a) + 1);
}

std::string whole_number(long double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0Lf", v);
    return buf;
}

[[noreturn]] void too_large(const std::string& what, long double count, int line) {
    std::string buf = whole_number(count);
    refuse(line, what + " would hold " + buf + " values, too many for the model to fit in memory (at most "
                       "100000000 in one range, set or variable)");
}

struct Dim {
    std::optional<long double> size;
    std::string label;  // "'Plants'", "1..5", or its position when its bounds are not known yet
    std::string set;    // the set it is, where it is one
};

// List data must have as many values as each dimension it covers; a short or long list is a
// mistake in the data, to be named with its data line. A list written in the model itself
// (`float a[1..3] = [1, 2];`, `inline_value`) is a mistake of the model, on its own line.
void check_list_lengths(const Node& decl, const Value& v, const std::vector<Dim>& dims, size_t level,
                        const std::string& at, const CompileNotes& notes, bool inline_value = false,
                        const char* noun = "parameter") {
    if (level >= dims.size() || !v.is_list()) return;
    const ValueList& items = v.items();
    const Dim& d = dims[level];
    const std::string& name = decl.at("name").value().as_str();
    if (d.size && static_cast<long double>(items.size()) != *d.size) {
        std::string buf = whole_number(*d.size);
        std::string msg = "the " + std::string(noun) + " '" + name + "' has " + count_of(items.size(), "value") +
                          (at.empty() ? std::string() : " at " + name + at) + ", but its dimension " + d.label + " has " + buf;
        // The set counts an element the data writes twice once: name it, as the likely cause.
        if (auto twice = notes.repeated.find(d.set);
            static_cast<long double>(items.size()) > *d.size && twice != notes.repeated.end())
            msg += ": the data gives " + twice->second.repr() + " twice in '" + d.set + "'";
        if (!inline_value) throw DataError(msg, decl_line(decl), data_line_of(notes, name));
        if (decl_line(decl)) semantic_error(decl_line(decl), msg);
        throw SemanticError(msg);
    }
    for (size_t i = 0; i < items.size(); ++i)
        check_list_lengths(decl, items[i], dims, level + 1, at + "[" + std::to_string(i + 1) + "]", notes,
                           inline_value, noun);
}

// The elements of one dimension, when known before generation, each mapped to its position
// (list data is read by position); `label` names it in messages.
struct DimElements {
    Value index = Value::dict();
    std::string label;
};

// Ranges larger than this are not enumerated here; the generator checks their data.
constexpr long double kMaxEnumerated = 1e6;

std::optional<DimElements> dimension_elements(const Node& dim, const Value& data, const NodeP& ast) {
    DimElements out;
    auto add = [&](const Value& v) { out.index.as_dict().set(v, Value(static_cast<int64_t>(out.index.as_dict().size()))); };
    auto add_range = [&](std::optional<long double> a, std::optional<long double> b) {
        if (!a || !b || *b - *a + 1 > kMaxEnumerated) return false;
        for (long double i = std::ceil(*a); i <= std::floor(*b); ++i) add(Value(static_cast<int64_t>(i)));
        return true;
    };
    if (dim.type() == "range_index") {
        auto a = known_bound(dim.at("start"), data, ast), b = known_bound(dim.at("end"), data, ast);
        if (!add_range(a, b)) return std::nullopt;
        out.label = whole_number(*a) + ".." + whole_number(*b);
        return out;
    }
    const Item* nm = dim.find("name");
    if (!nm || !nm->is_value() || !nm->value().is_str()) return std::nullopt;
    const Value& name = nm->value();
    out.label = "'" + name.as_str() + "'";
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const Item* dn = decl.find("name");
        if (!dn || !dn->is_value() || dn->value() != name) continue;
        const std::string& type = decl.type();
        const Value* given = data.as_dict().find(name);
        if (type == "range_declaration_inline") {
            if (!add_range(known_bound(decl.at("start"), data, ast), known_bound(decl.at("end"), data, ast)))
                return std::nullopt;
        } else if (type == "range_declaration_external") {
            const Value* a = given && given->is_dict() ? given->as_dict().find(Value("start")) : nullptr;
            const Value* b = given && given->is_dict() ? given->as_dict().find(Value("end")) : nullptr;
            if (!a || !b || !a->is_number() || !b->is_number() || !add_range(number_of(*a), number_of(*b)))
                return std::nullopt;
        } else if (type == "typed_set_external" || type == "set_of_tuples_external") {
            if (!given || !given->is_sequence()) return std::nullopt;
            for (const auto& v : given->items()) add(v);
        } else if (type == "typed_set" || type == "set_of_tuples") {
            const Item& v = decl.at("value");
            if (v.is_value() && v.value().is_sequence()) {
                for (const auto& x : v.value().items()) add(x);
            } else if (v.is_list()) {
                for (const auto& x : v.list()) {
                    if (x.is_value()) {
                        add(x.value());
                        continue;
                    }
                    const Item* els = x.is_node() ? x.node()->find("elements") : nullptr;
                    if (!els || !els->is_list()) return std::nullopt;
                    ValueList t;
                    for (const auto& e : els->list()) {
                        if (!e.is_value()) return std::nullopt;
                        t.push_back(e.value());
                    }
                    add(Value::tuple(std::move(t)));
                }
            } else {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        return out;
    }
    return std::nullopt;
}

std::string index_text(const ValueList& idx) {
    return idx.size() == 1 ? idx[0].repr() : Value::tuple(idx).repr();
}

// Keyed data (#[...]#) names its indices itself: one that is not in its index set is a
// mistake in the data, found here with the line of its entry rather than deep in generation.
// (Keyed data may leave indices out: a sum passes over them, other uses fail in generation.)
class KeyedDataCheck {
public:
    using Locate = std::function<int(const std::string&, const ValueList&)>;
    KeyedDataCheck(const Node& decl, std::vector<DimElements> dims, const CompileNotes& notes, const Locate& locate)
        : decl_(decl), name_(decl.at("name").value().as_str()), dims_(std::move(dims)), notes_(notes),
          locate_(locate) {}

    void run(const Value& v) { members(v, 0, {}); }

private:
    const Node& decl_;
    const std::string& name_;
    std::vector<DimElements> dims_;
    const CompileNotes& notes_;
    const Locate& locate_;

    [[noreturn]] void fail(const std::string& msg, int line) const {
        throw DataError(msg, decl_line(decl_), line > 0 ? line : data_line_of(notes_, name_));
    }
    bool in(size_t level, const Value& k) const { return dims_[level].index.as_dict().contains(k); }

    // Each key of the keyed rows must be an element of its dimension; a tuple key may stand
    // for several dimensions at once.
    void members(const Value& v, size_t level, ValueList path) {
        if (level >= dims_.size() || !v.is_dict() || v.as_dict().contains(Value("type"))) return;
        v.as_dict().for_each([&](const Value& k, const Value& x) {
            ValueList here = path;
            here.push_back(k);
            if (in(level, k)) return members(x, level + 1, here);
            if (k.is_tuple() && level + k.items().size() <= dims_.size()) {
                const ValueList& parts = k.items();
                size_t i = 0;
                while (i < parts.size() && in(level + i, parts[i])) ++i;
                if (i == parts.size()) return members(x, level + parts.size(), here);
                if (parts.size() > 1) {
                    fail("the data of the parameter '" + name_ + "' names " + k.repr() + ", whose " + parts[i].repr() +
                             " is not in its index set " + dims_[level + i].label,
                         locate_(name_, here));
                }
            }
            fail("the data of the parameter '" + name_ + "' names " + k.repr() + ", which is not in its index set " +
                     dims_[level].label,
                 locate_(name_, here));
        });
    }

};

// The keys of the nested keyed rows of `v` that lead towards `idx`, as far as they go.
ValueList keyed_path(const Value& v, const ValueList& idx) {
    ValueList path;
    const Value* at = &v;
    for (size_t level = 0; level < idx.size() && at->is_dict(); ++level) {
        const Dict& d = at->as_dict();
        if (idx.size() - level >= 2 &&
            d.contains(Value::tuple(ValueList(idx.begin() + static_cast<std::ptrdiff_t>(level), idx.end()))))
            break;
        at = d.find(idx[level]);
        if (!at) break;
        path.push_back(idx[level]);
    }
    return path;
}

}  // namespace

int data_line_of(const CompileNotes& notes, const std::string& name) {
    auto it = notes.data_lines.find(name);
    return it == notes.data_lines.end() ? 0 : it->second;
}

int decl_line(const Node& decl) {
    const Item* line = decl.find("lineno");
    return line && line->is_value() && line->value().is_intlike() ? static_cast<int>(line->value().as_int()) : 0;
}

// Texts read by the caller may keep the byte-order mark some editors write.
std::string without_bom(std::string s) {
    if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
    return s;
}

// Inline tuple arrays travel like external ones: the generators read their rows from the
// data dictionary, where data given in the data text takes precedence.
void merge_inline_rows(const NodeP& ast, Value& data) {
    Dict& d = data.as_dict();
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        if (decl.type() != "tuple_array") continue;
        const Value& name = decl.at("name").value();
        if (!d.contains(name)) d.set(name, decl.at("value").value());
    }
}

// Every name declared with "= ..." must have data: say which one is missing and where,
// before the generator meets it in some expression.
void check_external_data(const NodeP& ast, const Value& data, bool no_data) {
    const Dict& d = data.as_dict();
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const std::string& type = decl.type();
        const char* what = type == "parameter_external_explicit" || type == "parameter_external_explicit_indexed"
                               ? "parameter"
                           : type == "range_declaration_external" ? "range"
                           : type == "tuple_array_external"       ? "tuple array"
                           : type == "typed_set_external" || type == "set_of_tuples_external" ? "set"
                                                                  : nullptr;
        if (!what) continue;
        const Value& name = decl.at("name").value();
        if (d.contains(name) || d.contains(Value(name.as_str() + "__map"))) continue;
        const Item* line = decl.find("lineno");
        int lineno = line && line->is_value() && line->value().is_intlike() ? static_cast<int>(line->value().as_int()) : 0;
        std::string msg = std::string("the ") + what + " '" + name.as_str() + "' is declared with '= ...' but " +
                          (no_data ? "no data file was given" : "the data gives no value for it");
        if (lineno > 0) semantic_error(lineno, msg);
        throw SemanticError(msg);
    }
}

void check_data_kinds(const NodeP& ast, const Value& data, const CompileNotes& notes) {
    const Dict& d = data.as_dict();
    std::unordered_map<std::string, const Node*> tuple_types;
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        if (decl.type() == "tuple_type") tuple_types[decl.at("name").value().as_str()] = &decl;
    }
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const std::string& type = decl.type();
        if (type == "set_of_tuples_external" || type == "tuple_array_external") {
            const Value& name = decl.at("name").value();
            if (const Value* v = d.find(name))
                check_tuple_data(decl, *v, tuple_types, type == "set_of_tuples_external" ? "set" : "tuple array",
                                 data_line_of(notes, name.as_str()));
            continue;
        }
        if (type == "range_declaration_external") {
            const Value& name = decl.at("name").value();
            const Value* v = d.find(name);
            if (v && !(v->is_dict() && v->as_dict().contains(Value("start")) && v->as_dict().contains(Value("end"))))
                throw DataError("the range '" + name.as_str() + "' is declared with '= ...', so its data is a range "
                                "a..b, but the data gives " + v->repr(),
                                decl_line(decl), data_line_of(notes, name.as_str()));
            continue;
        }
        bool param = type == "parameter_external_explicit" || type == "parameter_external_explicit_indexed";
        if (!param && type != "typed_set_external") continue;
        const Item* kind = decl.find("value_type");
        if (!kind || !kind->is_value() || !kind->value().is_str()) continue;
        const Value& name = decl.at("name").value();
        const Value* v = d.find(name);
        if (!v) continue;
        const std::string& k = kind->value().as_str();
        std::string what = std::string(param ? "the parameter '" : "the set '") + name.as_str() + "'";
        int model_line = decl_line(decl), data_line = data_line_of(notes, name.as_str());
        if (param) {
            const Item* dims = decl.find("dimensions");
            size_t nd = dims && dims->is_list() ? dims->list().size() : 0;
            if (const Value* bad = wrong_shape(*v, nd)) {
                std::string dim_text = nd == 0   ? "is " + shape_text(nd, k)
                                       : nd == 1 ? "has 1 dimension, so its data is " + shape_text(nd, k)
                                                 : "has " + std::to_string(nd) + " dimensions, so its data is " +
                                                       shape_text(nd, k);
                throw DataError(what + " " + dim_text +
                                    ", but the data gives " + (bad == v ? std::string() : "the entry ") + bad->repr(),
                                model_line, data_line);
            }
        }
        if (!param && v->is_list())
            for (const auto& x : v->items())
                if (x.is_list() || x.is_tuple() || x.is_dict())
                    throw DataError(what + " has the element " + x.repr() + " where one " + k + " value belongs",
                                    model_line, data_line);
        if (const Value* bad = non_finite(*v))
            throw DataError(what + " is given " + bad->repr() + ", which is not a finite number", model_line, data_line);
        if (const Value* bad = wrong_kind(*v, k))
            throw DataError(what + " is declared " + k + " but the data gives " + bad->repr(), model_line, data_line);
    }
}

// Data given for a name the model sets itself wins, for every kind of declaration alike, and
// the user is told: the generators get declarations that read it from the data. The caller's
// tree is left as parsed.
NodeP data_overrides_model(const NodeP& ast, const Value& data, CompileNotes& notes) {
    const Dict& d = data.as_dict();
    auto root = std::make_shared<Node>(*ast);
    ItemList decls;
    bool changed = false;
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const char* ext = external_form(decl.type());
        const Item* name = decl.find("name");
        if (!ext || !name || !name->is_value() || !d.contains(name->value())) {
            decls.push_back(item);
            continue;
        }
        auto copy = std::make_shared<Node>();
        for (const auto& [k, v] : decl.fields)
            if (std::strcmp(k, "value") != 0 && std::strcmp(k, "start") != 0 && std::strcmp(k, "end") != 0)
                copy->fields.emplace_back(k, v);
        copy->set("type", std::string(ext));
        decls.push_back(Item(copy));
        changed = true;
        const std::string& n = name->value().as_str();
        std::string where = decl_line(decl) ? " on line " + std::to_string(decl_line(decl)) : "";
        int dl = data_line_of(notes, n);
        notes.warnings.push_back("the data" + (dl ? " (line " + std::to_string(dl) + ")" : std::string()) +
                                 " gives '" + n + "', which the model sets itself" + where +
                                 "; the data's value is used");
    }
    if (!changed) return ast;
    root->set("declarations", std::move(decls));
    return root;
}

bool overrides_inline_scalar(const NodeP& ast, const Value& data) {
    const Dict& d = data.as_dict();
    if (d.empty()) return false;
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const Item* name = decl.find("name");
        if (decl.type() == "parameter_inline" && name && name->is_value() && d.contains(name->value())) return true;
    }
    return false;
}

// A misspelt name in the data would otherwise silently leave its parameter without a value:
// say so, and leave the name out of what the generators see. Returns the data they get.
Value declared_data(const NodeP& ast, const Value& data, CompileNotes& notes) {
    std::unordered_map<std::string, bool> declared;
    for (const auto& item : ast->at("declarations").list()) {
        const Item* name = item.node()->find("name");
        if (name && name->is_value() && name->value().is_str()) declared[name->value().as_str()] = true;
    }
    auto known = [&](const std::string& k) {
        // name__map is the generators' own form of keyed data for name
        return declared.count(k) || (k.size() > 5 && k.ends_with("__map") && declared.count(k.substr(0, k.size() - 5)));
    };
    Value out = Value::dict();
    bool dropped = false;
    data.as_dict().for_each([&](const Value& k, const Value& v) {
        if (!k.is_str() || known(k.as_str())) {
            out.as_dict().set(k, v);
            return;
        }
        dropped = true;
        int dl = data_line_of(notes, k.as_str());
        notes.warnings.push_back("the data" + (dl ? " (line " + std::to_string(dl) + ")" : std::string()) +
                                 " gives '" + k.as_str() + "', which the model does not declare; it is ignored");
    });
    return dropped ? out : data;
}

namespace {

// The names a node mentions (bare names and index references).
void names_in(const Item& item, std::unordered_set<std::string>& out) {
    std::unordered_set<const Node*> seen;
    each_node(item, seen, [&](const Node& n) {
        for (const char* key : {"value", "name", "iterator"})
            if (const Item* v = n.find(key); v && v->is_value() && v->value().is_str()) out.insert(v->value().as_str());
    });
}

// A loop's range written with a number that has a fraction (`forall(i in 1..2.5)`) is the
// same mistake as in a declared range; bounds that read a loop variable are known only as the
// loops run, and are left to the generators.
void check_loop_ranges(const NodeP& ast, const Value& data) {
    std::unordered_set<std::string> loop_vars;
    std::vector<std::pair<const Item*, int>> statements;
    for (const auto& d : ast->at("declarations").list()) statements.emplace_back(&d, decl_line(*d.node()));
    if (const Item* o = ast->find("objective"); o && o->is_node()) statements.emplace_back(o, decl_line(*o->node()));
    for (const auto& c : ast->at("constraints").list()) statements.emplace_back(&c, decl_line(*c.node()));
    // Expanded dexprs share their subtrees: each node is walked once.
    std::unordered_set<const Node*> seen;
    for (const auto& [st, line] : statements) {
        std::vector<const Node*> ranges;
        each_node(*st, seen, [&](const Node& n) {
            if (const Item* v = n.find("iterator"); v && v->is_value() && v->value().is_str())
                loop_vars.insert(v->value().as_str());
            const Item* type = n.find("type");
            if (type && type->is_value() && type->value() == Value("range_specifier")) ranges.push_back(&n);
        });
        for (const Node* rp : ranges) {
            const Node& r = *rp;
            for (const char* end : {"start", "end"}) {
                const Item& b = r.at(end);
                std::unordered_set<std::string> used;
                names_in(b, used);
                bool local = false;
                for (const auto& u : used) local = local || loop_vars.count(u);
                if (local) continue;
                auto fail = [&](const std::string& msg) { refuse(line, msg); };
                if (b.is_node())
                    if (auto text = text_scalar(*b.node(), data, ast))
                        fail("the range of a loop has the bound '" + *text + "', which is text, not a number");
                std::optional<long double> v;
                try {
                    v = known_bound(b, data, ast);
                } catch (const ZeroDivisionError&) {
                    continue;
                }
                if (v && !std::isfinite(static_cast<double>(*v)))  // as the generators would compute it
                    fail("the range of a loop has the bound " + Value(static_cast<double>(*v)).repr() +
                         ", which is not a finite number");
                if (v && std::floor(*v) != *v)
                    fail("the range of a loop has the bound " + Value(static_cast<double>(*v)).repr() +
                         ", which is not a whole number");
            }
        }
    }
}

}  // namespace

// Ranges and variables too large to build are reported by name before generation, and list
// data that does not fit its dimensions.
void check_sizes(const NodeP& ast, const Value& data, const CompileNotes& notes) {
    std::unordered_map<std::string, long double> sizes;  // named ranges and sets of known size
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const std::string& type = decl.type();
        const Item* nm = decl.find("name");
        if (!nm || !nm->is_value() || !nm->value().is_str()) continue;
        const std::string& name = nm->value().as_str();
        int line = decl_line(decl);
        std::optional<long double> size;
        if (type == "range_declaration_inline") {
            size = range_size(decl.at("start"), decl.at("end"), data, ast, "the range '" + name + "'", line);
        } else if (type == "range_declaration_external") {
            const Value* v = data.as_dict().find(nm->value());
            if (v && v->is_dict()) {
                const Value* a = v->as_dict().find(Value("start"));
                const Value* b = v->as_dict().find(Value("end"));
                if (a && b && a->is_number() && b->is_number())
                    size = std::max(0.0L, *number_of(*b) - *number_of(*a) + 1);
            }
        } else if (type == "typed_set" || type == "set_of_tuples") {
            const Item& v = decl.at("value");
            if (v.is_list()) size = static_cast<long double>(v.list().size());
            else if (v.is_value() && v.value().is_sequence()) size = static_cast<long double>(v.value().items().size());
        } else if (type == "typed_set_external" || type == "set_of_tuples_external") {
            const Value* v = data.as_dict().find(nm->value());
            if (v && v->is_sequence()) size = static_cast<long double>(v->items().size());
        }
        if (size) {
            const char* noun = type.rfind("range", 0) == 0 ? "the range '" : "the set '";
            if (*size > kMaxValues) too_large(noun + name + "'", *size, line);
            sizes[name] = *size;
        }
        if (const Item* over = decl.find("index_set"); type == "tuple_array_external" && over && over->is_value() &&
                                                       over->value().is_str()) {
            const Value* v = data.as_dict().find(nm->value());
            auto it = sizes.find(over->value().as_str());
            if (v && it != sizes.end())
                check_list_lengths(decl, *v, {Dim{it->second, "'" + over->value().as_str() + "'", over->value().as_str()}},
                                   0, "", notes, false, "tuple array");
        }
        const Item* dims = decl.find("dimensions");
        if (!dims || !dims->is_list()) continue;
        bool is_var = type == "dvar_indexed";
        long double product = 1;
        bool known = true;
        std::vector<Dim> dim_list;
        for (const auto& dim : dims->list()) {
            const Node& dn = *dim.node();
            Dim d;
            d.label = std::to_string(dim_list.size() + 1);
            if (dn.type() == "range_index") {
                d.size = range_size(dn.at("start"), dn.at("end"), data, ast, "a dimension of '" + name + "'", line);
                auto a = known_bound(dn.at("start"), data, ast), b = known_bound(dn.at("end"), data, ast);
                if (a && b) d.label = whole_number(*a) + ".." + whole_number(*b);
                if (d.size && *d.size > kMaxValues) too_large("a dimension of '" + name + "'", *d.size, line);
            } else if (const Item* dname = dn.find("name"); dname && dname->is_value() && dname->value().is_str()) {
                d.label = "'" + dname->value().as_str() + "'";
                d.set = dname->value().as_str();
                auto it = sizes.find(dname->value().as_str());
                if (it != sizes.end()) d.size = it->second;
            }
            if (d.size) product *= *d.size;
            else known = false;
            dim_list.push_back(std::move(d));
        }
        if (is_var && known && product > kMaxValues) too_large("the variable '" + name + "'", product, line);
        if (type == "parameter_external_explicit_indexed")
            if (const Value* v = data.as_dict().find(nm->value())) check_list_lengths(decl, *v, dim_list, 0, "", notes);
        if (type == "parameter_inline_indexed")
            if (const Item* v = decl.find("value"); v && v->is_value())
                check_list_lengths(decl, v->value(), dim_list, 0, "", notes, true);
    }
    check_loop_ranges(ast, data);
}

void check_keyed_data(const NodeP& ast, const Value& data, const CompileNotes& notes,
                      const DataLocator& locate) {
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        if (decl.type() != "parameter_external_explicit_indexed") continue;
        const Value* v = data.as_dict().find(decl.at("name").value());
        const Item* dims = decl.find("dimensions");
        if (!v || !v->is_dict() || v->as_dict().contains(Value("type")) || !dims || !dims->is_list()) continue;
        std::vector<DimElements> elements;
        for (const auto& dim : dims->list()) {
            if (!dim.is_node()) break;
            auto e = dimension_elements(*dim.node(), data, ast);
            if (!e) break;
            elements.push_back(std::move(*e));
        }
        if (elements.size() != dims->list().size()) continue;
        KeyedDataCheck(decl, std::move(elements), notes, locate).run(*v);
    }
}

// A look-up that fails in the sparse generator ("Parameter or variable 'net' with indices
// ['h'] not found in environment.") on a parameter whose keyed data comes from the data text
// is a value the data leaves out: said as such, with the line of the row that lacks it.
std::function<void(const std::string&)> keyed_data_mistakes(const NodeP& ast, const Value& data,
                                                           const CompileNotes& notes, pyb::object data_text) {
    return [ast, data, &notes, data_text](const std::string& msg) {
        static const std::string head = "Parameter or variable '", mid = "' with indices ",
                                 tail = " not found in environment.";
        if (msg.rfind(head, 0) != 0 || !msg.ends_with(tail)) return;
        size_t m = msg.find(mid, head.size());
        if (m == std::string::npos) return;
        std::string name = msg.substr(head.size(), m - head.size());
        const Value* v = data.as_dict().find(Value(name));
        if (!v || !v->is_dict() || v->as_dict().contains(Value("type"))) return;
        const Node* decl = nullptr;
        for (const auto& item : ast->at("declarations").list()) {
            const Item* n = item.node()->find("name");
            if (item.node()->type() == "parameter_external_explicit_indexed" && n && n->is_value() &&
                n->value() == Value(name))
                decl = item.node().get();
        }
        if (!decl) return;
        std::string indices = msg.substr(m + mid.size(), msg.size() - tail.size() - m - mid.size());
        ValueList idx;
        try {
            pyb::object parsed = pyb::module_::import("ast").attr("literal_eval")(indices);
            if (!pyb::isinstance<pyb::list>(parsed)) return;
            for (auto x : parsed) idx.push_back(py::from_python(x));
        } catch (pyb::error_already_set&) {
            return;
        }
        // A set written as a subscript is a mistake of the model, not a value the data leaves out.
        for (const Value& x : idx)
            if (x.is_list() || x.is_dict()) return;
        ValueList path = keyed_path(*v, idx);
        int line = path.empty() ? 0 : data_key_line(tokenize_data(without_bom(py::utf8(data_text))), name, path);
        throw DataError("the data gives no value of '" + name + "' for " + index_text(idx), decl_line(*decl),
                        line > 0 ? line : data_line_of(notes, name));
    };
}

}  // namespace zemra::kernel
