// Forall loops, loop ranges and index conditions: the generated program loops over the data
// when it runs.
#include <algorithm>
#include <functional>
#include <map>

#include "zemra/apigen/generator.hpp"
#include "zemra/apigen/literal.hpp"
#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {

const std::vector<std::string> kSetKinds = {"set_of_tuples", "set_of_tuples_external", "set_declaration", "typed_set",
                                            "typed_set_external"};

// Whether `node` names one of `names` (a range that depends on an earlier loop variable).
bool mentions(const Value& node, const std::set<std::string>& names) {
    if (node.is_dict()) {
        std::string t = node_type(node);
        for (const char* key : {"value", "name"})
            if ((t == "name" || t == "name_reference_index") && node.get(key).is_str() && names.count(node.get(key).as_str()))
                return true;
        bool hit = false;
        node.as_dict().for_each([&](const Value&, const Value& v) { hit = hit || mentions(v, names); });
        return hit;
    }
    if (node.is_sequence())
        for (const auto& x : node.items())
            if (mentions(x, names)) return true;
    return false;
}

struct ScopedIndent {
    int& level;
    int saved;
    explicit ScopedIndent(int& l) : level(l), saved(l) {}
    ~ScopedIndent() { level = saved; }
};

}  // namespace

std::string GurobiCodeGenerator::range_from_declaration(const std::string& name, const Scope& scope) {
    static const std::vector<std::string> kinds = {"range_declaration_inline", "range_declaration_external"};
    const Value* d = find_declaration(name, &kinds);
    if (!d) throw SemanticError("Range '" + name + "' not found in declarations.");
    if (node_type(*d) == "range_declaration_external") {
        const Value* r = data_dict.as_dict().find(name);
        if (!(r && r->is_dict() && r->find("start") && r->find("end")))
            throw SemanticError("the range '" + name + "' is declared with '= ...' but the data gives no range a..b for it");
        return "range(" + literal(r->at("start")) + ", " + literal(r->at("end")) + " + 1)";
    }
    RangeBeingWritten at(*this, name, *d);
    std::string s = bound_text(d->at("start"), scope);
    std::string e = bound_text(d->at("end"), scope);
    return "range(" + s + ", " + e + " + 1)";
}

// Wherever a declared range's bounds are written, a bound that is no whole number is the
// range's mistake, on the range's line, as the compiler names a known one.
GurobiCodeGenerator::RangeBeingWritten::RangeBeingWritten(GurobiCodeGenerator& g, const std::string& name,
                                                          const Value& decl)
    : g_(g), line_(g.statement_line_), range_(g.range_being_written_) {
    const Value* line = decl.find("lineno");
    g.statement_line_ = line && line->is_intlike() ? std::optional<long>(line->as_int()) : std::nullopt;
    g.range_being_written_ = "the range " + str_repr(name);
}

GurobiCodeGenerator::RangeBeingWritten::~RangeBeingWritten() {
    g_.statement_line_ = line_;
    g_.range_being_written_ = range_;
}

void GurobiCodeGenerator::check_range_bound(const Value& bound, const Scope& scope) const {
    if (bound.is_sequence()) {
        for (const auto& x : bound.items()) check_range_bound(x, scope);
        return;
    }
    if (!bound.is_dict()) return;
    if (node_type(bound) == "name" && bound.get("value").is_str()) {
        const std::string& name = bound.get("value").as_str();
        if (!scope.count(name) && holds_many_values(name))
            throw SemanticError("Semantic Error: Unsupported name in index bound type: " + name);
        return;
    }
    bound.as_dict().for_each([&](const Value&, const Value& v) { check_range_bound(v, scope); });
}

// Whether a bound's value is a float where it is known (a literal 3.0, data given as 3.0, a
// quotient): Python's range() takes whole numbers only as ints.
bool GurobiCodeGenerator::float_valued(const Value& node, const Scope& scope) const {
    std::string t = node_type(node);
    if (t == "number") return node.get("value").is_float();
    if (t == "name") {
        Value v = node.get("value");
        if (!v.is_str() || scope.count(v.as_str())) return false;
        const Value* d = data_dict.as_dict().find(v.as_str());
        return d && d->is_float();
    }
    if (t == "parenthesized_expression") return float_valued(node.get("expression"), scope);
    if (t == "uminus") return float_valued(node.get("value"), scope);
    if (t == "binop")
        return node.get("op") == Value("/") || float_valued(node.get("left"), scope) ||
               float_valued(node.get("right"), scope);
    if (t == "conditional") return float_valued(node.get("then"), scope) || float_valued(node.get("else"), scope);
    return false;
}

std::string GurobiCodeGenerator::bound_text(const Value& node, const Scope& scope) {
    std::string text = traverse(node, scope, true).str();
    if (!float_valued(node, scope) && !may_have_fraction(node, scope)) return text;
    // A whole number known here is written as one (the compiler refuses one with a fraction).
    auto v = constant_number(node, scope);
    if (v && std::floor(*v) == *v && std::fabs(*v) < 9e15) return literal(Value(static_cast<int64_t>(*v)));
    if (v && range_being_written_ && std::isfinite(*v))
        throw SemanticError(*range_being_written_ + " has the bound " + Value(*v).repr() + ", which is not a whole number",
                            statement_line_);
    if (v) return text;
    // A bound that reads loop variables (r / 2 in a loop over r): its values are checked here
    // where the loops' values are known, and by the program where they are not, so that a
    // fraction is the model error with its line, as in the sparse generator, and a whole float
    // is a whole number.
    refuse_fraction_in_loops(node, scope);
    whole_helper_used_ = true;
    return "_zm_whole(" + text + ", " + (statement_line_ ? std::to_string(*statement_line_) : "None") +
           (range_being_written_ ? ", " + str_repr(*range_being_written_) : "") + ")";
}

bool GurobiCodeGenerator::may_have_fraction(const Value& node, const Scope& scope) const {
    std::string t = node_type(node);
    if (t == "number") return node.get("value").is_float();
    if (t == "name") {
        Value v = node.get("value");
        if (v.is_str() && scope.count(v.as_str())) return !scope.count(loop_int_key(v.as_str()));
        return float_valued(node, scope);
    }
    // A tuple's field or an array's entry may hold a fraction.
    if (t == "field_access" || t == "field_access_index" || t == "indexed_name") return true;
    if (t == "parenthesized_expression") return may_have_fraction(node.get("expression"), scope);
    if (t == "uminus") return may_have_fraction(node.get("value"), scope);
    if (t == "binop")
        return node.get("op") == Value("/") || may_have_fraction(node.get("left"), scope) ||
               may_have_fraction(node.get("right"), scope);
    if (t == "minl" || t == "maxl") {
        Value args = node.get("args", Value::list());
        if (args.is_sequence())
            for (const auto& a : args.items())
                if (may_have_fraction(a, scope)) return true;
    }
    if (t == "conditional")
        return may_have_fraction(node.get("then"), scope) || may_have_fraction(node.get("else"), scope);
    return false;
}

namespace {

// The node with each loop variable in `at` written as its number.
Value substituted(const Value& node, const std::map<std::string, Value>& at, int depth = 0) {
    if (depth > 200) return node;
    if (node.is_dict()) {
        if (node_type(node) == "name" && node.get("value").is_str())
            if (auto it = at.find(node.get("value").as_str()); it != at.end())
                return Value::dict({{"type", "number"}, {"value", it->second}});
        Value out = Value::dict();
        node.as_dict().for_each([&](const Value& k, const Value& v) { out.as_dict().set(k, substituted(v, at, depth + 1)); });
        return out;
    }
    if (node.is_list()) {
        ValueList out;
        for (const auto& x : node.items()) out.push_back(substituted(x, at, depth + 1));
        return Value::list(std::move(out));
    }
    return node;
}

void loop_names(const Value& node, const Scope& scope, std::set<std::string>& out, int depth = 0) {
    if (depth > 200) return;
    if (node.is_dict()) {
        if (node_type(node) == "name" && node.get("value").is_str() && scope.count(node.get("value").as_str()))
            out.insert(node.get("value").as_str());
        node.as_dict().for_each([&](const Value&, const Value& v) { loop_names(v, scope, out, depth + 1); });
    } else if (node.is_sequence()) {
        for (const auto& x : node.items()) loop_names(x, scope, out, depth + 1);
    }
}

}  // namespace

void GurobiCodeGenerator::refuse_fraction_in_loops(const Value& node, const Scope& scope) const {
    if (auto v = loop_value_where(node, scope, [](double x) { return std::isfinite(x) && std::floor(x) != x; }))
        throw SemanticError("the range of a loop has the bound " + Value(*v).repr() + ", which is not a whole number");
}

std::optional<double> GurobiCodeGenerator::loop_value_where(const Value& node, const Scope& scope,
                                                            const std::function<bool(double)>& pred,
                                                            bool every_loop) const {
    std::set<std::string> names;
    loop_names(node, scope, names);
    // A value met only where another loop in scope is empty is never met: with every_loop, the
    // walk runs over all the loops in scope, and one whose values are not known here leaves the
    // question to the program.
    if (every_loop)
        for (const auto& [key, _] : scope)
            if (key.size() > 1 && key[0] == '\x05') names.insert(key.substr(1));
    // Outer loops first, each over its values in order: the first value with a fraction is the
    // one the sparse generator meets first.
    std::vector<std::pair<long, std::string>> ordered;
    for (const auto& n : names) {
        auto o = scope.find(loop_order_key(n));
        // A filtered loop skips values that are not known here: left to the program's test.
        if (o == scope.end() || scope.count(loop_filter_key(n))) return std::nullopt;
        ordered.emplace_back(std::stol(o->second), n);
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::pair<std::string, ValueList>> domains;
    size_t combinations = 1;
    for (const auto& [_, n] : ordered) {
        auto values = loop_values(n, scope);
        if (!values) return std::nullopt;
        for (const auto& v : values->items())
            if (!v.is_number() || v.is_bool()) return std::nullopt;
        combinations *= std::max<size_t>(values->items().size(), 1);
        if (combinations > 100000) return std::nullopt;
        domains.emplace_back(n, values->items());
    }
    std::map<std::string, Value> at;
    std::optional<double> found;
    std::function<void(size_t)> walk = [&](size_t k) {
        if (found) return;
        if (k == domains.size()) {
            auto v = constant_number(substituted(node, at), scope);
            if (v && pred(*v)) found = v;
            return;
        }
        for (const auto& x : domains[k].second) {
            at[domains[k].first] = x;
            walk(k + 1);
        }
    };
    walk(0);
    return found;
}

std::string GurobiCodeGenerator::forall_range_expr(const Value& rng, const Scope& scope, const char* what) {
    std::string t = node_type(rng);
    if (t == "range_specifier") {
        check_range_bound(rng.at("start"), scope);
        check_range_bound(rng.at("end"), scope);
        std::string s = bound_text(rng.at("start"), scope);
        std::string e = bound_text(rng.at("end"), scope);
        return "range(" + s + ", " + e + " + 1)";
    }
    if (t == "named_range") {
        const std::string& name = rng.at("name").as_str();
        try {
            return range_from_declaration(name, scope);
        } catch (SemanticError&) {
            if (find_declaration(name, &kSetKinds)) return py(name);
            throw ValueError("Range or set '" + name + "' not found in declarations.");
        }
    }
    if (t == "named_set" || t == "named_set_dimension") {
        const std::string& name = rng.at("name").as_str();
        if (find_declaration(name, &kSetKinds)) return py(name);
        throw ValueError("Set '" + name + "' not found in declarations.");
    }
    throw ValueError(std::string("Unsupported range type for ") + what + ": " + t);
}

std::string GurobiCodeGenerator::emit_index_condition(const Value& node, const Scope& scope) {
    if (!node.is_dict()) return literal(node);
    std::string t = node_type(node);
    auto rec = [&](const char* key) { return emit_index_condition(node.at(key), scope); };
    if (t == "boolean_literal") return node.get("value").truthy() ? "True" : "False";
    if (t == "number") return literal(node.at("value"));
    if (t == "string_literal") return node.get("value").repr();
    if (t == "name") {
        const Value& v = node.at("value");
        if (v.is_str() && !scope.count(v.as_str()) && gurobi_var_map.as_dict().find(v.as_str()))
            throw ValueError("Index constraint may not reference decision variables.");
        return expr_name(node, scope, true).str();
    }
    if (t == "indexed_name") {
        if (gurobi_var_map.as_dict().find(node.at("name").as_str()))
            throw ValueError("Index constraint may not reference decision variables.");
        return expr_indexed_name(node, scope, false).str();
    }
    if (t == "parenthesized_expression") return "(" + rec("expression") + ")";
    if (t == "tuple_literal") {
        // A tuple compared with a loop variable over a set of tuples.
        std::vector<std::string> parts;
        for (const auto& el : node.get("elements", Value::list()).items()) parts.push_back(emit_index_condition(el, scope));
        if (parts.size() == 1) return "(" + parts[0] + ",)";
        std::string out = "(";
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
        return out + ")";
    }
    if (t == "not") return "(not (" + rec("value") + "))";
    if (t == "and" || t == "or") {
        std::string l = rec("left");
        std::string r = rec("right");
        return "((" + l + ") " + t + " (" + r + "))";
    }
    // Written here, not left to the expression writer: that one hands logic over data back here.
    if (t == "implies") return "((not (" + rec("left") + ")) or (" + rec("right") + "))";
    if (t == "binop" || t == "constraint") {
        const Value& opv = node.at("op");
        std::string op = opv.is_str() ? opv.as_str() : "";
        static const char* const known[] = {"+", "-", "*", "/", ">=", "<=", "==", ">", "<", "!="};
        bool ok = false;
        for (const char* k : known) ok = ok || op == k;
        if (!ok) throw ValueError("Unsupported operator in condition: " + opv.repr());
        refuse_text_ordered_against_number(node.at("left"), op, node.at("right"), scope);
        std::string l = rec("left");
        std::string r = rec("right");
        return "(" + l + " " + op + " " + r + ")";
    }
    if (t == "sum") {
        Scope local = scope;
        std::string clauses = loop_clauses(node.at("iterators"), local, " ");
        // A sum of conditions counts those that hold; a sum of numbers adds them.
        Value body = node.at("expression");
        Value inner = body;
        while (node_type(inner) == "parenthesized_expression") inner = inner.at("expression");
        std::string it = node_type(inner);
        Value op = inner.is_dict() ? inner.get("op") : Value();
        bool truth = it == "not" || it == "and" || it == "or" || it == "implies" || it == "boolean_literal" ||
                     ((it == "binop" || it == "constraint") && op.is_str() && op.as_str().find_first_of("<>=!") != std::string::npos);
        std::string term, filter;
        std::string test = guarded_sum(node, local, clauses, filter, [&](Scope& in) {
            term = emit_index_condition(body, in);
            if (truth) term = "(1 if (" + term + ") else 0)";
        });
        return "sum(" + term + " " + clauses + test + ")";
    }
    if (depends_on_decision_var(node, scope)) throw ValueError("Index constraint may not reference decision variables.");
    return traverse(node, scope, true).str();
}

void GurobiCodeGenerator::constraint_forall(const Value& node, const std::string& prefix, const Scope& scope) {
    const Value& iterators = node.at("iterators");
    if (!iterators.is_sequence() || iterators.items().empty())
        throw ValueError("Forall constraint needs at least one iterator");
    Value cond = node.get("index_constraint");
    const Value* one = node.find("constraint");
    const Value* many = node.find("constraints");
    if (!one && !many) throw ValueError("Forall constraint node missing 'constraint' or 'constraints' key.");

    ScopedIndent indent(code.indent_level);
    struct Blocks {
        int& level;
        int added = 0;
        ~Blocks() { level -= added; }
    } blocks{loop_blocks_};
    int opened = 1;
    Scope inner = scope;
    std::vector<std::string> vars, ranges;
    std::set<std::string> own;
    bool dependent = false;
    for (const auto& it : iterators.items()) {
        const std::string& var = it.at("iterator").as_str();
        const Value& rng = it.at("range");
        dependent = dependent || mentions(rng, own);
        vars.push_back(var);
        own.insert(var);
    }
    if (!dependent && vars.size() > 1) {
        // Independent ranges: one loop over their product.
        for (const auto& it : iterators.items()) ranges.push_back(forall_range_expr(it.at("range"), scope));
        std::string head = "for ", prod;
        for (size_t i = 0; i < vars.size(); ++i) {
            head += (i ? ", " : "") + py(vars[i]);
            prod += (i ? ", " : "") + ranges[i];
        }
        add("import itertools  # needed for multi-index forall");
        add(head + " in itertools.product(" + prod + "):");
        code.indent_level++;
        Scope tmp = scope;
        loop_clauses(iterators, tmp, " ");  // records the loop variables and their sets
        inner = tmp;
    } else if (loop_blocks_ + static_cast<int>(vars.size()) <= kLoopBlocks / 2) {
        // One loop per variable, so a range may use the variables before it.
        for (const auto& it : iterators.items()) {
            Value one_it = Value::list({it});
            std::string clause = loop_clauses(one_it, inner, " ");
            add(clause + ":");
            code.indent_level++;
        }
        opened = static_cast<int>(vars.size());
    } else {
        // Deep nesting: the dependent ranges as one generator, so the loop is one block.
        std::string clauses = loop_clauses(iterators, inner, " ");
        std::string tuple;
        for (size_t i = 0; i < vars.size(); ++i) tuple += (i ? ", " : "") + py(vars[i]);
        if (vars.size() == 1) tuple += ",";
        add("for " + tuple + " in ((" + tuple + ") " + clauses + "):");
        code.indent_level++;
    }
    loop_blocks_ += opened;
    blocks.added = opened;
    // Python compiles at most 20 nested loops in one block of code.
    if (loop_blocks_ > kLoopBlocks)
        throw SemanticError("forall loops are nested more than " + std::to_string(kLoopBlocks) +
                            " deep, more than the generated program can hold");
    if (!cond.is_none()) {
        add("if " + emit_index_condition(cond, inner) + ":");
        code.indent_level++;
        for (const auto& v : vars) inner[loop_filter_key(v)] = "1";
    }
    const size_t body_start = code.lines.size();
    std::string name_prefix = prefix;
    for (const auto& v : vars) name_prefix += "_" + v;
    auto body = [&](const Value& c, const std::string& p) {
        std::optional<std::string> saved = active_label;
        try {
            if (c.is_dict() && c.find("label_template")) active_label = compute_label_expr(c.at("label_template"));
            generate_single_constraint(c, p, inner);
        } catch (...) {
            active_label = saved;
            throw;
        }
        active_label = saved;
    };
    if (one) body(*one, name_prefix);
    if (many) {
        if (!many->is_sequence()) throw TypeError("a forall's 'constraints' must be a list");
        size_t i = 0;
        for (const auto& c : many->items()) body(c, name_prefix + "_" + std::to_string(i++));
    }
    // An empty body still needs a statement under its loop header.
    if (code.lines.size() == body_start) add("pass");
}

}  // namespace zemra::apigen
