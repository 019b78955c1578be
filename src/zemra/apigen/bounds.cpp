// Proven bounds of variables and linear expressions, from which big-M values are sized.
// A bound from a constraint is recorded for the element it names when its subscripts are
// constants, and for the whole array only when a forall runs over the array's whole declared
// domain without a filter; anything else proves nothing.
#include "zemra/apigen/generator.hpp"
#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {

// Collects the limits that simple comparisons put on decision variables, then does interval
// arithmetic over expression trees with them. collect_variable_bounds walks the constraints and
// fills two shared maps: element_bounds_, keyed by name and constant subscripts, and
// array_bounds_, keyed by name alone. linear_bounds reads both maps, so it profits from the
// records only once collection has run; before that it works from declared types and numbers. The
// helpers compare syntax nodes, turn constant subscripts into map keys, and give nullopt for a
// number that does not convert.
bool same_node(const Value& a, const Value& b) {
    if (a.is_dict() && b.is_dict()) {
        // Compare structure, ignoring line numbers and semantic types.
        bool same = true;
        a.as_dict().for_each([&](const Value& k, const Value& v) {
            if (!same || k == Value("lineno") || k == Value("sem_type")) return;
            const Value* w = b.as_dict().find(k);
            same = w && same_node(v, *w);
        });
        // The first pass cannot see keys that b has and a lacks; without this one {x: 1} would
        // equal {x: 1, y: 2}.
        b.as_dict().for_each([&](const Value& k, const Value&) {
            if (same && !(k == Value("lineno") || k == Value("sem_type")) && !a.as_dict().find(k)) same = false;
        });
        return same;
    }
    if (a.is_sequence() && b.is_sequence()) {
        if (a.items().size() != b.items().size()) return false;
        for (size_t i = 0; i < a.items().size(); ++i)
            if (!same_node(a.items()[i], b.items()[i])) return false;
        return true;
    }
    return a == b;
}

// The constant subscripts of an indexed name as one key text, or nullopt.
std::optional<std::string> constant_key(const Value& dims) {
    if (!dims.is_list()) return std::nullopt;
    // Recording and lookup both build their key here, so x[1][2] in an expression finds what a
    // constraint on x[1][2] recorded.
    ValueList vals;
    for (const auto& d : dims.items()) {
        std::string t = node_type(d);
        // One subscript that is not constant voids the whole key: x[1][i] names no single element.
        if (t == "number_literal_index" || t == "number" || t == "string_literal")
            vals.push_back(d.get("value"));
        else
            return std::nullopt;
    }
    return Value::tuple(std::move(vals)).repr();
}

std::optional<double> to_double(const Value& v) {
    try {
        return py_float(v).as_double();
    } catch (PyException&) {
        return std::nullopt;
    }
}

}  // namespace

// Walks each constraint tree and adds what it proves to element_bounds_ and array_bounds_.
// Existing records are tightened and not cleared, so a second call adds to the first.
void GurobiCodeGenerator::collect_variable_bounds(const Value& constraints) {
    // Loop variables of the enclosing unfiltered foralls, with their ranges.
    std::vector<std::pair<std::string, Value>> loops;
    // Keeps the tightest value on each side: x >= 2 followed by x >= 5 leaves lo = 5. An equality
    // sets both sides.
    auto record = [&](Bounds& b, const std::string& op, double v) {
        if (op == ">=" || op == "==") b.lo = b.lo ? std::max(*b.lo, v) : v;
        if (op == "<=" || op == "==") b.hi = b.hi ? std::min(*b.hi, v) : v;
    };
    // The forall loops cover the array's whole domain, subscript by subscript.
    auto covers_all = [&](const Value& decl, const Value& dims) {
        Value ddims = decl_dims(&decl);
        if (!dims.is_list() || dims.items().size() != ddims.items().size() || dims.items().empty()) return false;
        std::set<std::string> used;
        for (size_t i = 0; i < dims.items().size(); ++i) {
            const Value& s = dims.items()[i];
            if (node_type(s) != "name_reference_index" || !s.get("name").is_str()) return false;
            const std::string var = s.get("name").as_str();
            // A repeated variable covers only a diagonal: x[i][i] says nothing about x[1][2].
            if (used.count(var)) return false;
            used.insert(var);
            const Value* rng = nullptr;
            // Searched from the innermost loop outwards, so an inner variable hides an outer one
            // of the same name.
            for (auto it = loops.rbegin(); it != loops.rend(); ++it)
                if (it->first == var) {
                    rng = &it->second;
                    break;
                }
            if (!rng) return false;
            const Value& dd = ddims.items()[i];
            std::string dt = node_type(dd), rt = node_type(*rng);
            // Ranges match by their written form, not their value: a loop over 1..5 does not match
            // a dimension declared 1..n, even where n is 5. Named sets and ranges match by name.
            bool match = (dt == "range_index" && rt == "range_specifier" && same_node(dd.get("start"), rng->get("start")) &&
                          same_node(dd.get("end"), rng->get("end"))) ||
                         ((dt == "named_range_dimension" || dt == "named_set_dimension") &&
                          (rt == "named_range" || rt == "named_set") && dd.get("name") == rng->get("name"));
            if (!match) return false;
        }
        return true;
    };
    std::function<void(const Value&, bool)> walk = [&](const Value& node, bool filtered) {
        if (!node.is_dict()) return;
        std::string t = node_type(node);
        if (t == "forall_constraint") {
            // A filter on an outer forall also counts for everything nested inside it.
            bool f = filtered || !node.get("index_constraint").is_none();
            size_t mark = loops.size();
            // Under a filter the loop is stored with an empty name, which no subscript matches.
            for (const auto& it : node.get("iterators", Value::list()).items())
                if (it.is_dict() && it.get("iterator").is_str())
                    loops.emplace_back(f ? std::string() : it.get("iterator").as_str(), it.get("range"));
            if (const Value* c = node.find("constraint")) walk(*c, f);
            if (const Value* cs = node.find("constraints"); cs && cs->is_sequence())
                for (const auto& c : cs->items()) walk(c, f);
            // Drops this forall's variables again, so that constraints beside it do not see them.
            loops.resize(mark);
            return;
        }
        // Other forms, such as an implication, are not entered: a comparison inside one need not
        // hold by itself.
        if (t != "constraint") return;
        Value op = node.get("op");
        if (!(op == Value(">=") || op == Value("<=") || op == Value("=="))) return;
        Value var = node.get("left"), num = node.get("right");
        std::string o = op.as_str();
        // Puts the number on the right. Swapping the sides mirrors the operator, so 3 <= x is read
        // as x >= 3.
        if (node_type(num) != "number") {
            std::swap(var, num);
            if (o == ">=") o = "<=";
            else if (o == "<=") o = ">=";
        }
        if (node_type(num) != "number") return;
        std::optional<double> v = to_double(num.get("value", Value(0)));
        if (!v) return;
        std::string vt = node_type(var);
        if (vt == "name" && var.get("value").is_str()) {
            const Value* d = find_declaration(var.get("value").as_str());
            if (!d || node_type(*d) != "dvar") return;
            // A scalar is stored under the empty key, the same key linear_bounds looks up for a
            // plain name.
            record(element_bounds_[{var.get("value").as_str(), ""}], o, *v);
        } else if (vt == "indexed_name" && var.get("name").is_str()) {
            const std::string name = var.get("name").as_str();
            const Value* decl = find_declaration(name);
            if (!decl || node_type(*decl) != "dvar_indexed") return;
            if (auto key = constant_key(var.get("dimensions")))
                record(element_bounds_[{name, *key}], o, *v);
            else if (!filtered && covers_all(*decl, var.get("dimensions")))
                record(array_bounds_[name], o, *v);
        }
    };
    if (!constraints.is_sequence()) throw TypeError("constraints must be a list");
    for (const auto& c : constraints.items()) walk(c, false);
}

// Two kinds of "don't know" are kept apart. nullopt means the form is not handled here, and it
// passes up through the enclosing operators; a Bounds with an empty side means the form is handled
// but that side is not proven.
std::optional<Bounds> GurobiCodeGenerator::linear_bounds(const Value& n) const {
    if (!n.is_dict()) return std::nullopt;
    std::string t = node_type(n);
    if (t == "name" || t == "indexed_name") {
        Value nm = n.get(t == "name" ? "value" : "name");
        if (!nm.is_str()) return Bounds{};
        const std::string& name = nm.as_str();
        Bounds b;
        // The declared type gives the starting interval, and the records can only narrow it: an
        // int+ variable with a recorded x <= 8 gets 0..8.
        if (const Value* d = find_declaration(name)) {
            Value vt = d->get("var_type");
            if (vt == Value("boolean")) b = {0.0, 1.0};
            else if (vt == Value("int+") || vt == Value("float+")) b.lo = 0.0;
        }
        auto tighten = [&](const Bounds& c) {
            if (c.lo) b.lo = b.lo ? std::max(*b.lo, *c.lo) : *c.lo;
            if (c.hi) b.hi = b.hi ? std::min(*b.hi, *c.hi) : *c.hi;
        };
        if (auto it = array_bounds_.find(name); it != array_bounds_.end()) tighten(it->second);
        std::optional<std::string> key = t == "name" ? std::optional<std::string>("") : constant_key(n.get("dimensions"));
        if (key)
            if (auto it = element_bounds_.find({name, *key}); it != element_bounds_.end()) tighten(it->second);
        // Contradictory records prove nothing usable.
        if (b.lo && b.hi && *b.lo > *b.hi) return Bounds{};
        return b;
    }
    if (t == "number") {
        Value v = n.get("value", Value(0));
        return Bounds{py_float(v).as_double(), py_float(v).as_double()};
    }
    if (t == "parenthesized_expression") return linear_bounds(n.get("expression"));
    // Negation swaps the ends: 2..5 becomes -5..-2. With only a lower bound known, the result has
    // only an upper one.
    if (t == "uminus") {
        auto b = linear_bounds(n.get("value"));
        if (!b) return b;
        Bounds r;
        if (b->hi) r.lo = -*b->hi;
        if (b->lo) r.hi = -*b->lo;
        return r;
    }
    if (t == "binop") {
        Value op = n.get("op");
        auto lb = linear_bounds(n.get("left"));
        auto rb = linear_bounds(n.get("right"));
        if (!lb || !rb) return std::nullopt;
        // Addition and subtraction need all four ends; one missing end leaves both sides of the
        // result unknown.
        bool known = lb->lo && lb->hi && rb->lo && rb->hi;
        if (op == Value("+")) return known ? Bounds{*lb->lo + *rb->lo, *lb->hi + *rb->hi} : Bounds{};
        // The low end subtracts the other side's high end: 0..10 minus 2..3 is -3..8.
        if (op == Value("-")) return known ? Bounds{*lb->lo - *rb->hi, *lb->hi - *rb->lo} : Bounds{};
        if (op == Value("*")) {
            const Value &l = n.get("left"), r = n.get("right");
            double coef;
            Bounds base;
            // The coefficient must be a plain number node on either side. A product of two other
            // expressions, a parameter times a variable included, gives nullopt.
            if (node_type(l) == "number") {
                coef = py_float(l.get("value", Value(0))).as_double();
                base = *rb;
            } else if (node_type(r) == "number") {
                coef = py_float(r.get("value", Value(0))).as_double();
                base = *lb;
            } else {
                return std::nullopt;
            }
            if (!base.lo || !base.hi) return Bounds{};
            // A negative coefficient reverses the ends: -2 times 1..4 is -8..-2.
            return coef >= 0 ? Bounds{coef * *base.lo, coef * *base.hi} : Bounds{coef * *base.hi, coef * *base.lo};
        }
        return std::nullopt;
    }
    if (t == "sum") {
        auto inner = linear_bounds(n.get("expression"));
        if (!inner) return std::nullopt;
        if (!inner->lo || !inner->hi) return Bounds{};
        // Counts the terms as the product of the iterator ranges: 1..3 with 1..4 gives 12, so a
        // body within 0..5 sums to 0..60. Ranges without literal ends, and empty ones, leave the
        // bounds unknown.
        double card = 1;
        for (const auto& it : n.get("iterators", Value::list()).items()) {
            Value rng = it.is_dict() ? it.get("range") : Value();
            if (node_type(rng) != "range_specifier") return Bounds{};
            Value s = rng.get("start"), e = rng.get("end");
            if (node_type(s) != "number" || node_type(e) != "number") return Bounds{};
            auto a = to_double(s.get("value", Value(0))), b = to_double(e.get("value", Value(0)));
            if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return Bounds{};
            double ia = std::trunc(*a), ib = std::trunc(*b);
            if (ib < ia) return Bounds{};
            card *= ib - ia + 1;
        }
        // A filter may skip terms: the bounds of the full sum widened to include zero.
        bool filtered = !n.get("index_constraint").is_none();
        double lo = *inner->lo * card, hi = *inner->hi * card;
        // With three terms within 2..5 the full sum is 6..15, and the filtered one is 0..15.
        if (filtered) {
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 0.0);
        }
        return Bounds{lo, hi};
    }
    return std::nullopt;
}

}  // namespace zemra::apigen
