// Sums: a quicksum over generator clauses written from the sum's iterators and filter.
#include <cmath>

#include "zemra/apigen/generator.hpp"
#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {
Value unwrap(Value n) {
    while (n.is_dict() && n.get("type") == Value("parenthesized_expression")) n = n.get("expression");
    return n;
}

// Numbers and names joined by + - *: an end that evaluates, or fails to, alike at every outer value.
bool whole_arithmetic(const Value& node) {
    std::string t = node_type(node);
    if (t == "number" || t == "name") return true;
    if (t == "parenthesized_expression") return whole_arithmetic(node.get("expression"));
    if (t == "uminus") return whole_arithmetic(node.get("value"));
    Value op = node.get("op");
    return t == "binop" && (op == Value("+") || op == Value("-") || op == Value("*")) &&
           whole_arithmetic(node.get("left")) && whole_arithmetic(node.get("right"));
}
}  // namespace

std::string GurobiCodeGenerator::loop_clauses(const Value& iterators, Scope& scope, const char* sep, const char* what,
                                              std::vector<std::string>* ranges) {
    std::string out;
    if (!iterators.is_sequence() || iterators.items().empty()) throw ValueError("A sum needs at least one iterator");
    for (const auto& it : iterators.items()) {
        const std::string& var = it.at("iterator").as_str();
        const Value& rng = it.at("range");
        if (ranges) debug([&] { return "[GurobiCodeGen] SUM iterator: " + it.repr(); });
        std::string r = forall_range_expr(rng, scope, what);  // sees the earlier variables
        if (ranges) ranges->push_back(r);
        if (!out.empty()) out += sep;
        out += "for " + py(var) + " in " + r;
        scope[var] = py(var);
        scope[loop_order_key(var)] = std::to_string(++loops_bound_);
        std::string rt = node_type(rng);
        if (rt == "range_specifier" || (rt == "named_range" && rng.get("name").is_str() &&
                                        find_declaration(rng.get("name").as_str()) &&
                                        node_type(*find_declaration(rng.get("name").as_str())).rfind("range_", 0) == 0))
            scope[loop_int_key(var)] = "int";
        else
            scope.erase(loop_int_key(var));
        std::optional<int64_t> first, last;
        if (rt == "range_specifier") {
            first = constant_int(rng.get("start"));
            last = constant_int(rng.get("end"));
        }
        if (first && last)
            scope[loop_range_key(var)] = std::to_string(*first) + ":" + std::to_string(*last);
        else
            scope.erase(loop_range_key(var));
        scope.erase(loop_hull_key(var));
        if (rt == "range_specifier" && !(first && last) && whole_arithmetic(rng.get("start")) &&
            whole_arithmetic(rng.get("end"))) {
            // Ends over outer loops (j in i..n): the values j can take, over every outer value.
            std::optional<double> lo, hi;
            auto least = [&](double x) { lo = lo ? std::min(*lo, x) : x; return false; };
            auto most = [&](double x) { hi = hi ? std::max(*hi, x) : x; return false; };
            Scope outer = scope;
            outer.erase(var);
            loop_value_where(rng.get("start"), outer, least);
            loop_value_where(rng.get("end"), outer, most);
            if (lo && hi && std::fabs(*lo) < 1e15 && std::fabs(*hi) < 1e15)
                scope[loop_hull_key(var)] = std::to_string(static_cast<int64_t>(std::ceil(*lo))) + ":" +
                                            std::to_string(static_cast<int64_t>(std::floor(*hi)));
        }
        if ((rt == "named_set" || rt == "named_range" || rt == "named_set_dimension") && rng.get("name").is_str())
            scope[loop_set_key(var)] = rng.get("name").as_str();
        else
            scope.erase(loop_set_key(var));
    }
    return out;
}

Expr GurobiCodeGenerator::expr_sum(const Value& n, const Scope& scope, bool symbolic) {
    Scope local = scope;
    Value cond = n.get("index_constraint");
    debug([&] {
        return "[GurobiCodeGen] SUM: iterators=" + n.at("iterators").repr() + ", index_constraint=" + cond.repr() +
               ", inner_expression=" + n.at("expression").repr();
    });
    std::vector<std::string> ranges;
    std::string clauses = loop_clauses(n.at("iterators"), local, " ", "sum", &ranges);
    debug([&] {
        ValueList vars, texts;
        for (const auto& it : n.at("iterators").items()) vars.push_back(it.get("iterator"));
        for (const auto& r : ranges) texts.push_back(Value(r));
        return "[GurobiCodeGen] SUM loop_vars=" + Value::list(vars).repr() + ", loop_ranges=" + Value::list(texts).repr();
    });
    Value body = n.at("expression");
    std::string b;
    std::string raw_filter;
    std::string filter = guarded_sum(n, local, clauses, raw_filter, [&](Scope& in) {
        Value inner = unwrap(body);
        std::string it = node_type(inner);
        if ((it == "binop" || it == "constraint") && inner.get("op").is_str()) {
            std::string op = inner.get("op").as_str();
            if (op == ">=" || op == "<=" || op == "==" || op == ">" || op == "<" || op == "!=") {
                // A count: each comparison is a 0/1 term of its own.
                if (depends_on_decision_var(inner, in))
                    b = logic_->truth(inner, in);
                else
                    b = "(1 if (" + emit_index_condition(inner, in) + ") else 0)";
            }
        }
        if (b.empty()) {
            b = traverse(body, in).str();
            debug([&] { return "[GurobiCodeGen] SUM inner_expr_str: " + b; });
        }
    });
    if (!raw_filter.empty()) debug([&] { return "[GurobiCodeGen] SUM cond_str: " + raw_filter; });
    // A sum of data is a number: gurobipy's quicksum would make it an expression, which a
    // comparison of data turns into a constraint object instead of a truth value.
    std::string fn = depends_on_decision_var(n, scope) ? "gp.quicksum(" : "sum(";
    std::string out = fn + b + " " + clauses + filter + ")";
    debug([&] { return "[GurobiCodeGen] SUM generated quicksum: " + out; });
    return Expr(out);
}

// Writes a sum's filter and then its body (`body`, which sees the sum's iterators in `local`)
// under the sum's own guards: the tests of entries the filter reads come before it, those of the
// body after it, so that what the filter leaves out is never read. Returns the generator's
// condition (" if ...", or empty); `filter` receives the filter as written.
std::string GurobiCodeGenerator::guarded_sum(const Value& n, Scope& local, const std::string& clauses,
                                             std::string& filter, const std::function<void(Scope&)>& body) {
    // This sum's own guards, all tested in its generator (a guard of the filter attached to an
    // enclosing sum would name a variable not yet bound).
    sum_guards_.emplace_back();
    outside_reads_.emplace_back();
    struct Pop {
        std::vector<std::vector<std::string>>& g;
        std::vector<std::optional<std::string>>& o;
        ~Pop() {
            g.pop_back();
            o.pop_back();
        }
    } pop{sum_guards_, outside_reads_};
    struct Keep {
        bool& flag;
        bool was;
        ~Keep() { flag = was; }
    } keep{outer_sum_filter_, outer_sum_filter_};
    Value cond = n.get("index_constraint");
    if (!cond.is_none()) {
        outer_sum_filter_ = sum_guards_.size() == 1;
        filter = emit_index_condition(cond, local);
    }
    outer_sum_filter_ = false;
    const size_t filter_guards = sum_guards_.back().size();
    if (!filter.empty())
        for (const auto& it : n.at("iterators").items()) local[loop_filter_key(it.at("iterator").as_str())] = "1";
    body(local);
    std::vector<std::string> guards = sum_guards_.back();
    size_t own_filter_guards = filter_guards;
    if (filter_guards > 0 && sum_guards_.size() >= 2 && !keep.was) {
        // A filter is evaluated whole before its sum takes a term: an entry it cannot read passes
        // over the enclosing sum's term, as in the sparse generator, not this sum's term alone.
        std::string all = "all(";
        for (size_t i = 0; i < filter_guards; ++i) all += (i ? " and " : "") + guards[i];
        sum_guards_[sum_guards_.size() - 2].push_back(all + " " + clauses + ")");
        guards.erase(guards.begin(), guards.begin() + static_cast<std::ptrdiff_t>(filter_guards));
        own_filter_guards = 0;
    }
    // A variable read outside its dimensions in a term no test passes over: the model's error,
    // here or in the enclosing sum's term, which may still be passed over.
    if (outside_reads_.back() && guards.empty() && filter.empty()) {
        if (outside_reads_.size() >= 2 && !keep.was) {
            auto& outer = outside_reads_[outside_reads_.size() - 2];
            if (!outer) outer = outside_reads_.back();
        } else {
            throw SemanticError(*outside_reads_.back());
        }
    }
    std::string test;
    if (!filter.empty() && guards.empty()) {
        test = filter;
    } else {
        for (size_t i = 0; i <= guards.size(); ++i) {
            if (i == own_filter_guards && !filter.empty()) test += (test.empty() ? "(" : " and (") + filter + ")";
            if (i < guards.size()) test += (test.empty() ? "" : " and ") + guards[i];
        }
    }
    return test.empty() ? "" : " if " + test;
}

}  // namespace zemra::apigen
