#include <functional>
#include "zemra/kernel/compiler.hpp"

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zemra/core/pyconv.hpp"
#include "zemra/kernel/array_solve.hpp"
#include "zemra/kernel/convert.hpp"
#include "zemra/kernel/kernel.hpp"
#include "zemra/kernel/proven_bounds.hpp"

namespace zemra::kernel {

namespace {

// An error in a value the data gives. Python sees a SemanticError whose lineno is the model
// line of the declaration and whose message names the data line; the command names both.
class DataError : public SemanticError {
public:
    DataError(const std::string& what, int model_line, int data_line)
        : SemanticError(full(what, model_line, data_line),
                        model_line > 0 ? std::optional<long>(model_line) : std::nullopt),
          bare(what),
          data_line(data_line) {}
    std::string bare;
    int data_line;

private:
    static std::string full(const std::string& what, int model_line, int data_line) {
        std::string out = model_line > 0 ? "Semantic error on line " + std::to_string(model_line) + ": " + what : what;
        if (data_line > 0) out += " (line " + std::to_string(data_line) + " of the data)";
        return out;
    }
};

int data_line_of(const CompileNotes& notes, const std::string& name) {
    auto it = notes.data_lines.find(name);
    return it == notes.data_lines.end() ? 0 : it->second;
}

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string accepted_list() {
    std::string out;
    for (const char* n : kSolverNames) out += std::string(out.empty() ? "" : ", ") + "'" + n + "'";
    return out;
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
void check_external_data(const NodeP& ast, const Value& data) {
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
        std::string msg = std::string("the ") + what + " '" + name.as_str() + "' is declared with '= ...' but the data gives no value for it";
        if (lineno > 0) semantic_error(lineno, msg);
        throw SemanticError(msg);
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

int decl_line(const Node& decl) {
    const Item* line = decl.find("lineno");
    return line && line->is_value() && line->value().is_intlike() ? static_cast<int>(line->value().as_int()) : 0;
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
            fail("has the tuple " + row.repr() + " with " + std::to_string(vals.size()) + " values, but tuple type '" +
                 tt->value().as_str() + "' has " + std::to_string(fields.size()) + " fields");
        for (size_t i = 0; i < vals.size(); ++i) {
            const Node& f = *fields[i].node();
            const Item* ft = f.find("type");
            if (!ft || !ft->is_value() || !ft->value().is_str()) continue;
            if (vals[i].is_list() || vals[i].is_dict() || wrong_kind(vals[i], ft->value().as_str()))
                fail("has the tuple " + row.repr() + " whose field '" + f.at("name").value().as_str() + "' is declared " +
                     ft->value().as_str() + " but holds " + vals[i].repr());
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

// Number of values in start..end, when both are known; a non-finite bound is an error.
std::optional<long double> range_size(const Item& start, const Item& end, const Value& data, const NodeP& ast,
                                      const std::string& what, int line) {
    std::optional<long double> a, b;
    try {
        a = known_bound(start, data, ast);
        b = known_bound(end, data, ast);
    } catch (const ZeroDivisionError&) {
        std::string msg = what + " has a bound with a division by zero";
        if (line) semantic_error(line, msg);
        throw SemanticError(msg);
    }
    for (auto v : {a, b})
        if (v && !std::isfinite(static_cast<double>(*v))) {  // as the generator would compute it
            std::string msg = what + " has the bound " + Value(static_cast<double>(*v)).repr() +
                              ", which is not a finite number";
            if (line) semantic_error(line, msg);
            throw SemanticError(msg);
        }
    for (auto v : {a, b})
        if (v && std::fabs(*v) > 9.3e18) {  // beyond the 64-bit integers
            std::string msg = what + " has the bound " + Value(static_cast<double>(*v)).repr() +
                              ", which is too large for an integer";
            if (line) semantic_error(line, msg);
            throw SemanticError(msg);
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
    std::string msg = what + " would hold " + buf + " values, too many for the model to fit in memory (at most "
                      "100000000 in one range, set or variable)";
    if (line) semantic_error(line, msg);
    throw SemanticError(msg);
}

struct Dim {
    std::optional<long double> size;
    std::string label;  // "'Plants'", "1..5", or its position when its bounds are not known yet
};

// List data must have as many values as each dimension it covers; a short or long list is a
// mistake in the data, to be named with its data line.
void check_list_lengths(const Node& decl, const Value& v, const std::vector<Dim>& dims, size_t level,
                        const std::string& at, const CompileNotes& notes) {
    if (level >= dims.size() || !v.is_list()) return;
    const ValueList& items = v.items();
    const Dim& d = dims[level];
    const std::string& name = decl.at("name").value().as_str();
    if (d.size && static_cast<long double>(items.size()) != *d.size) {
        std::string buf = whole_number(*d.size);
        throw DataError("the parameter '" + name + "' has " + std::to_string(items.size()) + " values" +
                            (at.empty() ? std::string() : " at " + name + at) + ", but its dimension " + d.label +
                            " has " + buf,
                        decl_line(decl), data_line_of(notes, name));
    }
    for (size_t i = 0; i < items.size(); ++i)
        check_list_lengths(decl, items[i], dims, level + 1, at + "[" + std::to_string(i + 1) + "]", notes);
}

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
    }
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

void check_keyed_data(const NodeP& ast, const Value& data, const CompileNotes& notes,
                      const KeyedDataCheck::Locate& locate) {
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

// Texts read by the caller may keep the byte-order mark some editors write.
std::string without_bom(std::string s) {
    if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
    return s;
}

// A model text with nothing but blanks and comments.
bool empty_model(const std::vector<Token>& toks) {
    return std::all_of(toks.begin(), toks.end(), [](const Token& t) { return t.type == Tok::COMMENT || t.type == Tok::END; });
}

// Nodes on the longest path down from `root`; shared subtrees (expanded dexprs) are measured
// once, and the walk keeps its own stack.
int tree_depth(const NodeP& root) {
    std::unordered_map<const Node*, int> depth;
    std::vector<std::pair<const Node*, bool>> todo{{root.get(), false}};
    auto children = [](const Node* n, const std::function<void(const Node*)>& f) {
        std::vector<const Item*> items;
        for (const auto& kv : n->fields) items.push_back(&kv.second);
        while (!items.empty()) {
            const Item* i = items.back();
            items.pop_back();
            if (i->is_node()) f(i->node().get());
            else if (i->is_list())
                for (const auto& x : i->list()) items.push_back(&x);
        }
    };
    while (!todo.empty()) {
        auto [n, seen] = todo.back();
        todo.pop_back();
        if (depth.count(n)) continue;
        if (!seen) {
            todo.emplace_back(n, true);
            children(n, [&](const Node* c) {
                if (!depth.count(c)) todo.emplace_back(c, false);
            });
            continue;
        }
        int d = 0;
        children(n, [&](const Node* c) { d = std::max(d, depth[c]); });
        depth[n] = d + 1;
    }
    return depth[root.get()];
}

// The generators refuse a tree deeper than their walkers may go, without a line: name the
// statement (objective, constraint or dexpr) whose expression is the deepest.
[[noreturn]] void too_deep(const NodeP& ast) {
    int best = 0, line = 0;
    auto consider = [&](const Item& item) {
        if (!item.is_node()) return;
        int d = tree_depth(item.node());
        if (d > best) {
            best = d;
            line = decl_line(*item.node());
        }
    };
    for (const auto& d : ast->at("declarations").list()) consider(d);
    consider(ast->at("objective"));
    for (const auto& c : ast->at("constraints").list()) consider(c);
    std::string msg = "this expression is nested too deeply to be generated (" + std::to_string(best) +
                      " levels); write it in smaller parts, for example with dexprs or separate constraints";
    if (line > 0) semantic_error(line, msg);
    throw SemanticError(msg);
}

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
        ValueList path = keyed_path(*v, idx);
        int line = path.empty() ? 0 : data_key_line(tokenize_data(without_bom(py::utf8(data_text))), name, path);
        throw DataError("the data gives no value of '" + name + "' for " + index_text(idx), decl_line(*decl),
                        line > 0 ? line : data_line_of(notes, name));
    };
}

// Numbers and sizes the checks before generation cannot know (an iterator's range, a product
// of sets) end in the generator as Python errors: they become one clear model error.
template <class F>
auto size_errors(const NodeP& ast, const std::function<void(const std::string&)>& data_mistakes, F&& f) {
    try {
        return f();
    } catch (pyb::error_already_set& e) {
        if (e.matches(PyExc_RecursionError)) too_deep(ast);
        if (data_mistakes && pyb::hasattr(e.value(), "lineno")) data_mistakes(pyb::str(e.value()));
        if (e.matches(PyExc_OverflowError))
            throw SemanticError("a number in the model is too large for its use (" + std::string(pyb::str(e.value())) +
                                ")");
        if (!e.matches(PyExc_MemoryError) &&
            !(e.matches(PyExc_ValueError) && std::string(pyb::str(e.value())).rfind("vector::", 0) == 0))
            throw;
        throw SemanticError("the model is too large to generate in memory: a range, set or sum holds too many "
                            "values (" + std::string(pyb::str(e.value())) + ")");
    }
}

// Checked tree and data, and the generator made for them (nothing generated yet).
struct Prepared {
    NodeP ast;
    pyb::object data, generator;
    // What a fresh generator for the same model is made from.
    pyb::object gen_cls, gen_ast, gen_data;
    bool sparse = false;
    std::function<void(const std::string&)> data_mistakes;  // turns a generator error into a data error
};

Prepared prepare(pyb::handle model_text, pyb::handle data_text, const std::string& solver, CompileNotes& notes) {
    py::check_arg(model_text, "model_text", "str");
    py::check_arg(data_text, "data_text", "str", true);
    std::vector<Token> model_tokens = tokenize_model(without_bom(py::utf8(model_text)));
    if (empty_model(model_tokens)) throw SemanticError("the model is empty");
    NodeP ast = parse_model(model_tokens);
    Value data = Value::dict();
    std::string dt;
    if (!data_text.is_none()) {
        dt = without_bom(py::utf8(data_text));
        notes.in_data = true;
        if (!blank(dt)) data = parse_data(tokenize_data(dt), &notes.data_lines);
        notes.in_data = false;
    }
    // Values the model folds from a scalar that the data gives (`float w[1..2] = [n, n];`)
    // are folded again from the data's value, which is the one that wins.
    if (overrides_inline_scalar(ast, data)) ast = parse_model(model_tokens, &data);
    model_tokens.clear();
    NodeP gen_ast = data_overrides_model(ast, data, notes);
    merge_inline_rows(gen_ast, data);
    Value gen_data = declared_data(ast, data, notes);
    check_external_data(gen_ast, gen_data);
    check_data_kinds(gen_ast, gen_data, notes);
    check_sizes(gen_ast, gen_data, notes);
    check_keyed_data(gen_ast, gen_data, notes, [&](const std::string& name, const ValueList& keys) {
        return data_key_line(tokenize_data(dt), name, keys);
    });

    pyb::object gen_cls;
    if (solver == "gurobi") {
        try {
            gen_cls = pyb::module_::import("zemra.apigen").attr("GurobiCodeGenerator");
        } catch (pyb::error_already_set& e) {
            if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
            throw RuntimeError("the Gurobi generator (zemra.apigen) is not available in this installation; "
                               "use the solver 'scipy' or 'highs'");
        }
    } else {
        gen_cls = pyb::module_::import("zemra.matrixgen").attr("SciPyCSCCodeGenerator");
    }
    Prepared out;
    if (!data_text.is_none())
        out.data_mistakes = keyed_data_mistakes(gen_ast, gen_data, notes, pyb::reinterpret_borrow<pyb::object>(data_text));
    out.data = to_py(data);
    // The generators may rewrite the tree they are given; the caller gets a pristine copy.
    pyb::object gen_data_py = &gen_data.as_dict() == &data.as_dict() ? out.data : to_py(gen_data);
    out.generator = size_errors(ast, out.data_mistakes, [&] { return gen_cls(to_py(gen_ast), gen_data_py); });
    out.sparse = solver != "gurobi";
    if (out.sparse) {
        out.gen_cls = gen_cls;
        out.gen_ast = to_py(gen_ast);
        out.gen_data = gen_data_py;
    }
    out.ast = std::move(ast);
    return out;
}

// Runs `make` (generation: the program text or the solver arrays) on the prepared generator.
// A big-M that fell back to its default may cut off feasible points: the columns it needed
// are then bounded by the model's linear relaxation, and a fresh generator makes `make`'s
// result again with those bounds. The first generation's warnings are given only if it stays.
pyb::object generate(Prepared& p, const std::function<pyb::object(pyb::object&)>& make) {
    if (!p.sparse) return make(p.generator);
    p.generator.attr("_hold_warnings") = true;
    auto release = [&] { p.generator.attr("_release_warnings")(); };
    pyb::object out;
    pyb::dict proven;
    try {
        out = make(p.generator);
        if (pyb::len(p.generator.attr("_fallback_bound_columns")) == 0) {
            release();
            return out;
        }
        pyb::dict arrays = pyb::isinstance<pyb::dict>(out) ? pyb::dict(out)
                                                           : pyb::dict(p.generator.attr("_solver_arrays")());
        try {
            proven = prove_fallback_bounds(p.generator, arrays);
        } catch (pyb::error_already_set& e) {
            // The solver failed on the relaxation: the first generation stands, warnings and all.
            if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_MemoryError)) throw;
        }
    } catch (...) {
        release();
        throw;
    }
    if (pyb::len(proven) == 0) {
        release();
        return out;
    }
    pyb::object fresh = size_errors(p.ast, p.data_mistakes, [&] { return p.gen_cls(p.gen_ast, p.gen_data); });
    fresh.attr("_add_proven_bounds")(proven);
    p.generator = fresh;
    return make(p.generator);
}

struct Compiled {
    pyb::object ast, code, data;
};

Compiled compile(pyb::handle model_text, pyb::handle data_text, const std::string& solver, CompileNotes& notes) {
    Prepared p = prepare(model_text, data_text, solver, notes);
    Compiled out;
    out.code = size_errors(p.ast, p.data_mistakes, [&] { return generate(p, [](pyb::object& g) { return g.attr("generate_code")(); }); });
    out.ast = to_py(p.ast);
    out.data = p.data;
    return out;
}

// A path is text or a path object; an int would be taken as an open file descriptor (and
// closed), bytes and other objects are not what callers mean.
void check_path(pyb::handle path, const char* arg) {
    pyb::module_ os = pyb::module_::import("os");
    if (!pyb::isinstance<pyb::str>(path) && !pyb::isinstance(path, os.attr("PathLike")))
        throw TypeError(std::string(arg) + " must be a path (str or os.PathLike), not " +
                        std::string(pyb::str(pyb::type::of(path).attr("__name__"))));
    pyb::object text = os.attr("fspath")(path);
    if (!pyb::isinstance<pyb::str>(text))
        throw TypeError(std::string(arg) + " must be a text path, not " +
                        std::string(pyb::str(pyb::type::of(text).attr("__name__"))));
    PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "strict");
    if (!b) {
        PyErr_Clear();
        throw ValueError(std::string(arg) + " " + str_repr(py::utf8(text)) +
                         " is not valid text: it holds a lone surrogate");
    }
    Py_DECREF(b);
}

// UTF-8, with a leading byte-order mark (as some editors write) dropped.
pyb::object read_utf8(pyb::handle path) {
    pyb::object f = pyb::module_::import("builtins").attr("open")(path, "r", pyb::arg("encoding") = "utf-8-sig");
    try {
        pyb::object text = f.attr("read")();
        f.attr("close")();
        return text;
    } catch (...) {
        f.attr("close")();
        throw;
    }
}

bool has_data(pyb::handle data_path) { return !data_path.is_none() && PyObject_IsTrue(data_path.ptr()); }

struct Texts {
    pyb::object model, data;
};

Texts read_files(pyb::handle model_path, pyb::handle data_path) {
    check_path(model_path, "model_path");
    if (!data_path.is_none()) check_path(data_path, "data_path");
    Texts t{read_utf8(model_path), pyb::none()};
    if (has_data(data_path)) t.data = read_utf8(data_path);
    return t;
}

Compiled compile_files(pyb::handle model_path, pyb::handle data_path, const std::string& solver,
                       CompileNotes& notes) {
    Texts t = read_files(model_path, data_path);
    return compile(t.model, t.data, solver, notes);
}

// Runs a generated program in a fresh namespace and returns the result record it leaves; a
// time limit reaches the program through its results container.
pyb::object execute(const Compiled& c, const std::string& solver, const SolveLimits& limits = {}) {
    if (!pyb::isinstance<pyb::str>(c.code)) throw TypeError("the generator returned no program text");

    pyb::dict results;
    if (limits.time_limit) results["time_limit"] = *limits.time_limit;
    pyb::dict ns;
    ns["__name__"] = "__zemra_model__";
    ns["results_container"] = results;
    pyb::module_ builtins = pyb::module_::import("builtins");
    pyb::object program = builtins.attr("compile")(c.code, "<zemra model>", "exec");
    builtins.attr("exec")(program, ns);

    const char* key = solver == "gurobi" ? "gurobi_output" : "scipy_output";
    if (!results.contains(key))
        throw RuntimeError(std::string("the generated program stored no result under '") + key + "'");
    return results[key];
}

// The reference path: generates the program text and runs it.
// `before_solve` runs once the model is generated, before the solver starts.
pyb::object run_program(pyb::handle model_path, pyb::handle data_path, const std::string& solver,
                        CompileNotes& notes, const std::function<void()>& before_solve = {},
                        const SolveLimits& limits = {}) {
    Compiled c = compile_files(model_path, data_path, solver, notes);
    if (before_solve) before_solve();
    return execute(c, solver, limits);
}

// The Gurobi program prints its log and its report: `solve` and the command print nothing of it.
pyb::object run_quietly(const std::function<pyb::object()>& f) {
    pyb::object quiet = pyb::module_::import("contextlib").attr("redirect_stdout")(
        pyb::module_::import("io").attr("StringIO")());
    quiet.attr("__enter__")();
    try {
        pyb::object out = f();
        quiet.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        return out;
    } catch (...) {
        quiet.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        throw;
    }
}

pyb::object run(pyb::handle model_path, pyb::handle data_path, const std::string& solver, CompileNotes& notes,
                const std::function<void()>& before_solve = {}, const SolveLimits& limits = {}) {
    // The Gurobi side has no in-memory path: its program is run.
    if (solver == "gurobi") {
        Compiled c = compile_files(model_path, data_path, solver, notes);
        if (before_solve) before_solve();
        return run_quietly([&] { return execute(c, solver, limits); });
    }
    Texts t = read_files(model_path, data_path);
    pyb::dict arrays;
    BigMWatch watch;
    {
        // Only the arrays go on to the solver: the tree, the data and the generator are freed first.
        Prepared p = prepare(t.model, t.data, solver, notes);
        t = Texts{};
        arrays = size_errors(p.ast, p.data_mistakes, [&] {
            return pyb::dict(generate(p, [](pyb::object& g) { return g.attr("_solver_arrays")(); }));
        });
        for (auto name : pyb::list(p.generator.attr("_auxiliary_columns"))) notes.auxiliary_columns.push_back(pyb::str(name));
        watch.columns = p.generator.attr("_fallback_bound_columns");
        if (!watch.columns.empty()) watch.rows = p.generator.attr("_unproven_rows");
    }
#ifdef __GLIBC__
    // Generation leaves many small blocks free inside the heap; the solver's large arrays are
    // mapped apart from it, so without this the freed heap would stay resident beside them.
    malloc_trim(0);
#endif
    if (before_solve) before_solve();
    return solve_arrays(std::move(arrays), limits, watch);
}

// Python callers get the notes as UserWarnings, attributed to their own line; also when the
// compile fails, since a misspelt data name is often the cause of the failure.
template <class F>
auto with_warnings(F&& f) {
    CompileNotes notes;
    auto emit = [&] {
        for (const auto& w : notes.warnings)
            if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) < 0) throw pyb::error_already_set();
    };
    try {
        auto out = f(notes);
        emit();
        return out;
    } catch (...) {  // a Python error here is already fetched: warning now is safe
        emit();
        throw;
    }
}

}  // namespace

std::string normalize_solver(pyb::handle solver) {
    py::check_arg(solver, "solver", "str");
    std::string s = py::utf8(solver);
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* n : kSolverNames)
        if (s == n) return s;
    throw ValueError("Unknown solver " + str_repr(py::utf8(solver)) + "; accepted solvers are " + accepted_list());
}

pyb::tuple compile_model(pyb::handle model_text, pyb::handle data_text, pyb::handle solver) {
    std::string s = normalize_solver(solver);
    return with_warnings([&](CompileNotes& notes) {
        Compiled c = compile(model_text, data_text, s, notes);
        return pyb::make_tuple(c.ast, c.code, c.data);
    });
}

SolveLimits solve_limits(pyb::handle time_limit) {
    SolveLimits limits;
    if (time_limit.is_none()) return limits;
    if (PyBool_Check(time_limit.ptr()) || !(PyFloat_Check(time_limit.ptr()) || PyLong_Check(time_limit.ptr())))
        throw TypeError("time_limit must be a number of seconds or None");
    double t = pyb::cast<double>(time_limit);
    if (!(t > 0) || !std::isfinite(t)) throw ValueError("time_limit must be a positive, finite number of seconds");
    limits.time_limit = t;
    return limits;
}

pyb::object solve(pyb::handle model_path, pyb::handle data_path, pyb::handle solver, pyb::handle time_limit) {
    std::string s = normalize_solver(solver);
    SolveLimits limits = solve_limits(time_limit);
    return with_warnings([&](CompileNotes& notes) { return run(model_path, data_path, s, notes, {}, limits); });
}

pyb::object solve_program(pyb::handle model_path, pyb::handle data_path, pyb::handle solver, pyb::handle time_limit) {
    std::string s = normalize_solver(solver);
    SolveLimits limits = solve_limits(time_limit);
    return with_warnings([&](CompileNotes& notes) { return run_program(model_path, data_path, s, notes, {}, limits); });
}

namespace {

const char* kUsage =
    "usage: zemra MODEL.mod [DATA.dat] [--solver NAME] [--time-limit SECONDS] [--program FILE] [--all] [--verbose]\n"
    "       zemra --version\n"
    "\n"
    "Solves an OPL model with its data and prints the status, the objective and the\n"
    "nonzero solution values; with --program, writes the generated Python program instead.\n"
    "\n"
    "options:\n"
    "  --solver NAME    highs (the default) or scipy: one and the same path, a program that\n"
    "                   solves with HiGHS through SciPy's linprog; gurobi: a program for the\n"
    "                   Gurobi Python interface (gurobipy)\n"
    "  --time-limit SECONDS\n"
    "                   stop the solver after SECONDS and report the best solution found\n"
    "                   (status TIME_LIMIT); with --program, written into the program\n"
    "  --program FILE   write the generated program to FILE ('-' for standard output)\n"
    "                   instead of solving\n"
    "  --all            also print the auxiliary columns of logical constraints\n"
    "  --verbose        let the generators' log records through to standard error\n"
    "  --version        print the version\n"
    "  -h, --help       print this help\n"
    "\n"
    "exit codes:\n"
    "  0  an optimal solution was found (or the program was written)\n"
    "  1  an error: in the command line, a file, the model or the data, or a solver\n"
    "     status other than OPTIMAL, INFEASIBLE and UNBOUNDED (ERROR, TIME_LIMIT,\n"
    "     ITERATION_LIMIT: no optimum proven, with or without a solution)\n"
    "  2  the model was solved and has no optimum: INFEASIBLE or UNBOUNDED\n"
    "  130  stopped by Ctrl-C (INTERRUPTED)";

constexpr int kExitOptimal = 0, kExitError = 1, kExitNoOptimum = 2, kExitInterrupted = 130;

// Text from the model (names, string elements, messages quoting them) reaches the terminal:
// control characters but the line break are shown escaped, so that none acts on the terminal.
std::string printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    char buf[8];
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {  // C1 controls, U+0080..U+009F
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[++i]));
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void print_out(const std::string& s) { pyb::print(printable(s)); }
void print_err(const std::string& s) {
    pyb::print(printable(s), pyb::arg("file") = pyb::module_::import("sys").attr("stderr"));
}

std::string text_of(pyb::handle v) {
    if (PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyObject_HasAttrString(v.ptr(), "__float__")) {
        try {
            return pyb::str(pyb::module_::import("builtins").attr("format")(v, ".10g"));
        } catch (pyb::error_already_set&) {
        }
    }
    return pyb::str(v);
}

// Which entries of a solution are auxiliary columns of logical constraints, and whether they
// are shown.
struct SolutionView {
    std::unordered_set<std::string> auxiliary;  // what the sparse generator says it added
    bool gurobi = false;  // the Gurobi program names its own aux$<n>: '$' stands in no model name
    bool all = false;
    bool is_auxiliary(const std::string& n) const { return auxiliary.count(n) || (gurobi && n.rfind("aux$", 0) == 0); }
};

// The model's nonzero values, then one line counting the auxiliary columns (--all: their
// values too).
void print_solution(const pyb::dict& sol, const SolutionView& view) {
    std::vector<std::string> lines;
    size_t hidden = 0;
    const pyb::object to_float = pyb::module_::import("builtins").attr("float");
    for (auto item : sol) {
        std::string name = pyb::str(item.first);
        bool aux = view.is_auxiliary(name);
        if (aux && !view.all) {
            ++hidden;
            continue;
        }
        double v = 0.0;
        try {
            v = pyb::cast<double>(to_float(item.second));
        } catch (pyb::error_already_set&) {
            v = 1.0;  // not a number: show it
        }
        if (std::fabs(v) <= 1e-9) continue;
        lines.push_back("  " + name + " = " + text_of(item.second));
    }
    print_out(lines.empty() ? "Solution: all values are zero" : "Solution (nonzero values):");
    for (const auto& l : lines) print_out(l);
    if (hidden)
        print_out("  (" + std::to_string(hidden) + " auxiliary column" + (hidden == 1 ? "" : "s") +
                  " of logical constraints not shown; --all shows them)");
}

// Prints the result record; returns the exit code its status means.
int report(pyb::handle result, const SolutionView& view) {
    if (!pyb::isinstance<pyb::dict>(result)) {
        print_out("Result: " + std::string(pyb::str(result)));
        return kExitError;
    }
    pyb::dict r = pyb::reinterpret_borrow<pyb::dict>(result);
    std::string status = r.contains("status") ? std::string(pyb::str(r["status"])) : std::string("unknown");
    print_out("Status: " + status);
    if (r.contains("objective_value") && !r["objective_value"].is_none())
        print_out("Objective: " + text_of(r["objective_value"]));
    if (r.contains("message") && !r["message"].is_none() && !std::string(pyb::str(r["message"])).empty())
        print_out("Message: " + std::string(pyb::str(r["message"])));
    std::string up = status;
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
    int code = up == "OPTIMAL"                         ? kExitOptimal
               : up == "INFEASIBLE" || up == "UNBOUNDED" ? kExitNoOptimum
               : up == "INTERRUPTED"                     ? kExitInterrupted
                                                         : kExitError;
    if (r.contains("solution") && pyb::isinstance<pyb::dict>(r["solution"])) print_solution(r["solution"], view);
    return code;
}

// "Syntax error on line 7: x" -> "x": the command states the line itself.
std::string without_line_prefix(const std::string& msg) {
    for (const char* p : {"Syntax error on line ", "Semantic error on line "}) {
        if (msg.rfind(p, 0) != 0) continue;
        size_t colon = msg.find(": ", std::strlen(p));
        if (colon != std::string::npos) return msg.substr(colon + 2);
    }
    return msg;
}

std::string located(const std::string& file, const char* where, long line, const std::string& msg) {
    std::string out = "zemra: " + file + ": error in the " + where;
    if (line > 0) out += " (line " + std::to_string(line) + ")";
    return out + ": " + without_line_prefix(msg);
}

// Whether two paths name one file (through links and other spellings alike).
bool same_file(const std::string& a, const std::string& b) {
    try {
        return pyb::module_::import("os").attr("path").attr("samefile")(a, b).cast<bool>();
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return false;  // one of them does not exist
    }
}

// A reader never meets a half-written program, nor a truncated one if writing fails: it goes
// to a temporary file beside the target and is renamed into place.
void write_program(pyb::object code, const std::string& target) {
    if (!pyb::str(code).cast<std::string>().ends_with("\n")) code = code + pyb::str("\n");
    if (target == "-") {
        pyb::object out = pyb::module_::import("sys").attr("stdout");
        out.attr("write")(code);
        out.attr("flush")();
        return;
    }
    pyb::module_ os = pyb::module_::import("os");
    pyb::object path = os.attr("path");
    if (path.attr("isdir")(target).cast<bool>()) {
        PyErr_SetObject(PyExc_IsADirectoryError, pyb::make_tuple(21, "is a directory", target).ptr());
        throw pyb::error_already_set();
    }
    pyb::object real = path.attr("realpath")(target);  // a link keeps pointing to the program
    if (!path.attr("isdir")(path.attr("dirname")(real)).cast<bool>()) {
        PyErr_SetObject(PyExc_FileNotFoundError, pyb::make_tuple(2, "no such directory", target).ptr());
        throw pyb::error_already_set();
    }
    pyb::tuple made = pyb::module_::import("tempfile").attr("mkstemp")(
        pyb::arg("dir") = path.attr("dirname")(real),
        pyb::arg("prefix") = pyb::str(".") + path.attr("basename")(real) + pyb::str("."), pyb::arg("suffix") = ".tmp");
    pyb::object tmp = made[1];
    try {
        pyb::object f = os.attr("fdopen")(made[0], "w", pyb::arg("encoding") = "utf-8");
        try {
            f.attr("write")(code);
            f.attr("close")();
        } catch (...) {
            f.attr("close")();
            throw;
        }
        // mkstemp makes the file private; the program gets the mode a new file would have.
        int mode;
        if (path.attr("exists")(real).cast<bool>()) {
            mode = os.attr("stat")(real).attr("st_mode").cast<int>() & 07777;
        } else {
            int mask = os.attr("umask")(0).cast<int>();
            os.attr("umask")(mask);
            mode = 0666 & ~mask;
        }
        os.attr("chmod")(tmp, mode);
        os.attr("replace")(tmp, real);
    } catch (...) {
        try {
            os.attr("unlink")(tmp);
        } catch (pyb::error_already_set&) {
        }
        throw;
    }
}

// The generators' log records are for their developers: the command keeps them off the
// terminal (--verbose lets them through) and gives their warnings in its own form, once each.
class GeneratorLogs {
public:
    explicit GeneratorLogs(bool verbose) {
        if (verbose) return;
        pyb::module_ logging = pyb::module_::import("logging");
        buffer_ = pyb::module_::import("logging.handlers").attr("BufferingHandler")(1 << 30);
        for (const char* name : {"zemra.matrixgen", "zemra.apigen", "SciPyCSCCodeGenerator"}) {
            pyb::object lg = logging.attr("getLogger")(name);
            saved_.push_back({lg, lg.attr("handlers"), lg.attr("propagate")});
            pyb::list only;
            only.append(buffer_);
            lg.attr("handlers") = only;
            lg.attr("propagate") = false;
        }
    }
    ~GeneratorLogs() {
        for (auto& s : saved_) {
            try {
                s.logger.attr("handlers") = s.handlers;
                s.logger.attr("propagate") = s.propagate;
            } catch (pyb::error_already_set&) {
            }
        }
    }
    GeneratorLogs(const GeneratorLogs&) = delete;
    GeneratorLogs& operator=(const GeneratorLogs&) = delete;

    // The warnings recorded since the last call, each text once.
    std::vector<std::string> take_warnings() {
        std::vector<std::string> out;
        if (!buffer_) return out;
        pyb::list records = buffer_.attr("buffer");
        for (auto rec : records) {
            int level = rec.attr("levelno").cast<int>();
            if (level < 30 || level >= 40) continue;  // errors come back as exceptions
            std::string msg = pyb::str(rec.attr("getMessage")());
            if (msg.rfind("[SciPyCSCCodeGenerator] ", 0) == 0) msg.erase(0, 24);
            if (seen_.insert(msg).second) out.push_back(msg);
        }
        records.attr("clear")();
        return out;
    }

private:
    struct Saved {
        pyb::object logger, handlers, propagate;
    };
    pyb::object buffer_;
    std::vector<Saved> saved_;
    std::unordered_set<std::string> seen_;
};

struct Options {
    std::vector<std::string> files;
    std::string solver = "highs";
    std::optional<std::string> program;
    bool all = false, verbose = false;
    std::optional<std::string> time_limit;
};

// The program reads the limit from its results container, set before its own lines run.
pyb::object with_time_limit(pyb::object code, const SolveLimits& limits) {
    if (!limits.time_limit) return code;
    std::string head = "# Seconds the solver may take (zemra --time-limit).\ntry:\n    results_container\nexcept NameError:\n"
                       "    results_container = {}\nresults_container['time_limit'] = " +
                       std::string(pyb::repr(pyb::float_(*limits.time_limit))) + "\n";
    return pyb::str(head) + code;
}

}  // namespace

namespace {
int run_command();
}

// A reader that closes the pipe early (`zemra ... --program - | head -1`) ends the command
// quietly, with the status a shell gives a command killed by SIGPIPE.
int main_command() {
    try {
        return run_command();
    } catch (pyb::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) {  // Ctrl-C outside the solver
            print_err("zemra: interrupted");
            return kExitInterrupted;
        }
        if (!e.matches(PyExc_BrokenPipeError)) throw;
        // Python's own flush of stdout at exit would hit the closed pipe again.
        pyb::module_ os = pyb::module_::import("os");
        pyb::object devnull = os.attr("open")(os.attr("devnull"), os.attr("O_WRONLY"));
        os.attr("dup2")(devnull, pyb::module_::import("sys").attr("stdout").attr("fileno")());
        return 128 + 13;
    }
}

namespace {
int run_command() {
    pyb::list argv = pyb::module_::import("sys").attr("argv");
    std::vector<std::string> args;
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(pyb::str(argv[i]));
    Options opt;
    auto usage_error = [](const std::string& msg) {
        print_err("zemra: " + msg + "\n" + kUsage);
        return kExitError;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            print_out(kUsage);
            return kExitOptimal;
        }
        if (a == "--version") {
            std::string v = "(version unknown: the package is not installed)";  // a development build
            try {
                v = pyb::str(pyb::module_::import("importlib.metadata").attr("version")("zemra"));
            } catch (pyb::error_already_set& e) {
                if (!e.matches(PyExc_ImportError)) throw;  // PackageNotFoundError is one
            }
            print_out("zemra " + v);
            return kExitOptimal;
        }
        std::string* target = nullptr;
        std::string name;
        if (a == "--solver" || a.rfind("--solver=", 0) == 0) {
            target = &opt.solver;
            name = "--solver";
        } else if (a == "--program" || a.rfind("--program=", 0) == 0) {
            opt.program.emplace();
            target = &*opt.program;
            name = "--program";
        } else if (a == "--time-limit" || a.rfind("--time-limit=", 0) == 0) {
            opt.time_limit.emplace();
            target = &*opt.time_limit;
            name = "--time-limit";
        }
        if (a == "--all" || a == "--verbose") {
            (a == "--all" ? opt.all : opt.verbose) = true;
        } else if (target) {
            if (a.size() > name.size()) {
                *target = a.substr(name.size() + 1);
            } else {
                if (i + 1 >= args.size()) return usage_error(name + " needs a value");
                *target = args[++i];
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else {
            opt.files.push_back(a);
        }
    }
    if (opt.files.empty() || opt.files.size() > 2) return usage_error("expected a model file and an optional data file");
    SolveLimits limits;
    if (opt.time_limit) {
        char* end = nullptr;
        double t = std::strtod(opt.time_limit->c_str(), &end);
        if (opt.time_limit->empty() || *end || !(t > 0) || !std::isfinite(t))
            return usage_error("--time-limit needs a positive number of seconds, not '" + *opt.time_limit + "'");
        limits.time_limit = t;
    }
    const std::string& model_file = opt.files[0];
    std::string data_file = opt.files.size() > 1 ? opt.files[1] : "";

    CompileNotes notes;
    GeneratorLogs logs(opt.verbose);
    auto print_warnings = [&] {
        for (const auto& w : notes.warnings) print_err("zemra: " + (data_file.empty() ? "" : data_file + ": ") + "warning: " + w);
        notes.warnings.clear();
        for (const auto& w : logs.take_warnings()) print_err("zemra: " + model_file + ": warning: " + w);
    };
    try {
        std::string solver = normalize_solver(pyb::str(opt.solver));
        pyb::object data = data_file.empty() ? pyb::object(pyb::none()) : pyb::object(pyb::str(data_file));
        if (opt.program) {
            for (const auto& input : opt.files)
                if (*opt.program != "-" && same_file(*opt.program, input)) {
                    print_err("zemra: " + *opt.program + ": is the input file " + input +
                              "; the program must go to another file");
                    return kExitError;
                }
            Compiled c = compile_files(pyb::str(model_file), data, solver, notes);
            print_warnings();
            write_program(with_time_limit(c.code, limits), *opt.program);
            if (*opt.program != "-") print_out("Program written to " + *opt.program);
            return kExitOptimal;
        }
        // A program that runs prints its own report; the command prints a single, tidier one.
        pyb::object quiet = pyb::module_::import("contextlib").attr("redirect_stdout")(
            pyb::module_::import("io").attr("StringIO")());
        bool quieted = false;
        auto unquiet = [&] {
            if (quieted) quiet.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
            quieted = false;
        };
        pyb::object result;
        try {
            result = run(pyb::str(model_file), data, solver, notes, [&] {
                print_warnings();  // before a solve that may take long
                quiet.attr("__enter__")();
                quieted = true;
            }, limits);
        } catch (...) {
            unquiet();
            throw;
        }
        unquiet();
        print_warnings();
        SolutionView view{{notes.auxiliary_columns.begin(), notes.auxiliary_columns.end()}, solver == "gurobi", opt.all};
        return report(result, view);
    } catch (const DataError& e) {
        print_warnings();
        print_err(located(data_file, "data", e.data_line, e.bare));
    } catch (const OplSyntaxError& e) {
        print_warnings();
        print_err(located(notes.in_data ? data_file : model_file, notes.in_data ? "data" : "model", e.lineno, e.what()));
    } catch (const SemanticError& e) {
        print_warnings();
        print_err(located(model_file, "model", e.lineno.value_or(0), e.what()));
    } catch (const PyException& e) {
        print_warnings();
        print_err(std::string("zemra: ") + e.what());
    } catch (pyb::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit) || e.matches(PyExc_BrokenPipeError))
            throw;
        print_warnings();
        pyb::object exc = e.value();
        std::string type = pyb::str(pyb::handle(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))).attr("__name__"));
        std::string msg = pyb::str(exc);
        if (e.matches(PyExc_OSError) && !exc.attr("filename").is_none()) {
            // A file that cannot be read or written: its name and the reason, in words.
            std::string reason = exc.attr("strerror").is_none() ? msg : std::string(pyb::str(exc.attr("strerror")));
            if (reason == "No such file or directory") reason = "no such file";
            if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
            print_err("zemra: " + std::string(pyb::str(exc.attr("filename"))) + ": " + reason);
        } else if (type == "SemanticError") {
            long line = 0;
            if (pyb::hasattr(exc, "lineno") && !exc.attr("lineno").is_none()) line = pyb::cast<long>(exc.attr("lineno"));
            print_err(located(model_file, "model", line, msg));
        } else {
            print_err("zemra: " + type + ": " + msg);
        }
    }
    return kExitError;
}
}  // namespace

}  // namespace zemra::kernel
