// Compiled sums: the common large sums (a product of numbers, dense parameters and one
// decision variable, summed over integer ranges) walked as typed nodes. A sum that does not
// fit, or whose sampled terms the evaluator does not confirm, is left to the evaluator, which
// stays the definition of what a sum means.
#include <cmath>

#include "zemra/matrixgen/columns_util.hpp"
#include "zemra/matrixgen/evaluator.hpp"

namespace zemra::matrixgen {

using colutil::rat;
using colutil::rget;

namespace {

// Where an index value comes from: an iterator of the sum (by position) or a fixed integer
// (a number literal or an iterator of an enclosing forall).
struct IndexSource {
    int iter = -1;
    int64_t value = 0;
};

struct Reference {
    std::vector<IndexSource> index;
    std::vector<int64_t> start, size;  // declared ranges of the referenced name
};

// A node of the compiled summand. Evaluation mirrors the evaluator's: every constant is a
// double, and a product scales the side that holds the column by the other side's constant.
struct Node {
    enum Kind { Number, Param, Column, Product } kind = Number;
    double number = 0.0;
    const SciPyCSCCodeGenerator::ParamTable* table = nullptr;
    Reference ref;
    int left = -1, right = -1;  // Product operands (node positions)
    bool has_column = false;
};

struct Term {
    double coef = 0.0, constant = 0.0;
};

struct Plan {
    std::vector<std::string> iter_names;
    std::vector<int64_t> iter_start, iter_count;
    std::vector<Node> nodes;
    int root = -1;
    int column_node = -1;
    const SciPyCSCCodeGenerator::ColumnGrid* grid = nullptr;
};

bool is_type(const Value& node, const char* t) {
    if (!node.is_dict()) return false;
    const Value* v = node.as_dict().find(Value("type"));
    return v && v->is_str() && v->as_str() == t;
}

int64_t flat_offset(const Reference& r, const std::vector<int64_t>& at) {
    int64_t off = 0;
    for (size_t d = 0; d < r.index.size(); ++d) {
        int64_t v = r.index[d].iter >= 0 ? at[static_cast<size_t>(r.index[d].iter)] : r.index[d].value;
        off = off * r.size[d] + (v - r.start[d]);
    }
    return off;
}

Term eval_node(const Plan& p, int i, const std::vector<int64_t>& at) {
    const Node& n = p.nodes[static_cast<size_t>(i)];
    switch (n.kind) {
        case Node::Number: return {0.0, n.number};
        case Node::Param: return {0.0, n.table->values[static_cast<size_t>(flat_offset(n.ref, at))]};
        case Node::Column: return {1.0, 0.0};
        case Node::Product: {
            Term l = eval_node(p, n.left, at), r = eval_node(p, n.right, at);
            bool l_col = p.nodes[static_cast<size_t>(n.left)].has_column;
            if (!l_col && p.nodes[static_cast<size_t>(n.right)].has_column) std::swap(l, r);
            return {l.coef * r.constant, l.constant * r.constant};
        }
    }
    return {};
}

bool same_double(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

}  // namespace

const SciPyCSCCodeGenerator::ColumnGrid* SciPyCSCCodeGenerator::_checked_grid(const std::string& name) {
    auto it = column_grids_.find(name);
    if (it == column_grids_.end()) return nullptr;
    const ColumnGrid& g = it->second;
    int64_t count = 1;
    for (int64_t s : g.size) count *= s;
    // Each name must still lead to its own column. While no name was given to two columns
    // (as many names as columns) that holds; otherwise a lookup by name may answer with
    // another column, and only the evaluator knows which.
    if (var_indices.size() != var_names.size() || static_cast<int64_t>(g.nodes.size()) != count ||
        static_cast<size_t>(g.first + count) > var_names.size())
        return nullptr;
    return &g;
}

const SciPyCSCCodeGenerator::ParamTable* SciPyCSCCodeGenerator::_param_table(const std::string& name) {
    auto cached = param_tables_.find(name);
    if (cached != param_tables_.end()) return cached->second ? &*cached->second : nullptr;
    std::optional<ParamTable> out;
    try {
        [&] {
            Value decl = _cached_decl(name);
            Value t = rget(decl, "type");
            if (!t.is_str() || t.as_str().rfind("parameter", 0) != 0) return;
            const Dict& data = data_dict.as_dict();
            if (data.contains(Value(name + "__map"))) return;
            const Value* values = data.find(Value(name));
            if (!values || !values->is_list()) return;
            ParamTable tab;
            for (const Value& dim : rget(decl, "dimensions", Value::list()).items()) {
                int64_t s, e;
                if (is_type(dim, "named_range_dimension")) {
                    const Value& rn = rat(dim, "name");
                    if (!rn.is_str() || data.contains(rn)) return;
                    Value rd = _find_decl(rn.as_str(), "range_declaration_inline");
                    if (!rd.is_dict()) return;
                    s = py_int(_eval_bound(rat(rd, "start"))).as_int();
                    e = py_int(_eval_bound(rat(rd, "end"))).as_int();
                } else if (is_type(dim, "range_index")) {
                    s = py_int(_eval_bound(rat(dim, "start"))).as_int();
                    e = py_int(_eval_bound(rat(dim, "end"))).as_int();
                } else {
                    return;
                }
                if (e < s) return;
                tab.start.push_back(s);
                tab.size.push_back(e - s + 1);
            }
            if (tab.start.empty()) return;
            // Exactly the declared shape, every entry a number.
            std::function<bool(const Value&, size_t)> fill = [&](const Value& v, size_t d) {
                if (d == tab.size.size()) {
                    if (!(v.is_int() || v.is_float())) return false;
                    tab.values.push_back(v.as_double());
                    return true;
                }
                if (!v.is_list() || static_cast<int64_t>(v.items().size()) != tab.size[d]) return false;
                for (const Value& x : v.items())
                    if (!fill(x, d + 1)) return false;
                return true;
            };
            if (fill(*values, 0)) out = std::move(tab);
        }();
    } catch (const PyException&) {
        out.reset();
    }
    auto [it, _] = param_tables_.emplace(name, std::move(out));
    return it->second ? &*it->second : nullptr;
}

namespace {

// Builds the plan of a sum under the environment of its enclosing forall; false when the sum
// is not of the compiled kind.
class PlanBuilder {
public:
    PlanBuilder(SciPyCSCCodeGenerator& g, const Env& outer) : g_(g), outer_(outer) {}

    bool build(const Value& expr, Plan& p) {
        if (!rget(expr, "index_constraint").is_none()) return false;
        if (!iterators(rat(expr, "iterators"), p)) return false;
        plan_ = &p;
        p.root = node(rat(expr, "expression"));
        return p.root >= 0 && p.column_node >= 0 && p.nodes[static_cast<size_t>(p.root)].has_column;
    }

    // One side of a row: a product with at most one column, under the iterators already in p.
    bool build_term(const Value& expr, Plan& p) {
        plan_ = &p;
        p.root = node(expr);
        return p.root >= 0;
    }

    // The iterators of a sum or a forall block, each over integer ranges fixed before it runs.
    bool iterators(const Value& its, Plan& p) {
        if (!its.is_list() || its.items().empty()) return false;
        for (const Value& it : its.items()) {
            Value name = rget(it, "iterator");
            Value rng = rget(it, "range");
            if (!name.is_str()) return false;
            for (const auto& n : p.iter_names)
                if (n == name.as_str()) return false;
            int64_t s, e;
            if (is_type(rng, "named_range")) {
                const Value& rn = rat(rng, "name");
                if (!rn.is_str()) return false;
                Value decl = g_._find_decl(rn.as_str(), "range_declaration_inline");
                if (decl.is_none()) return false;
                s = py_int(g_._eval_bound(rat(decl, "start"))).as_int();
                e = py_int(g_._eval_bound(rat(decl, "end"))).as_int();
            } else if (is_type(rng, "range_specifier") && is_type(rat(rng, "start"), "number") &&
                       is_type(rat(rng, "end"), "number")) {
                s = g_._eval_bound_dynamic(rat(rng, "start"), outer_);
                e = g_._eval_bound_dynamic(rat(rng, "end"), outer_);
            } else {
                return false;
            }
            p.iter_names.push_back(name.as_str());
            p.iter_start.push_back(s);
            p.iter_count.push_back(e >= s ? e - s + 1 : 0);
        }
        return true;
    }

private:
    SciPyCSCCodeGenerator& g_;
    const Env& outer_;
    Plan* plan_ = nullptr;

    int add(Node n) {
        plan_->nodes.push_back(std::move(n));
        return static_cast<int>(plan_->nodes.size()) - 1;
    }

    // The index sources of a reference, each inside the declared range [start, start + size).
    bool indices(const Value& dims, Reference& r) {
        if (!dims.is_list() || dims.items().size() != r.start.size()) return false;
        for (size_t d = 0; d < dims.items().size(); ++d) {
            const Value& dim = dims.items()[d];
            IndexSource src;
            int64_t lo, hi;
            if (is_type(dim, "name_reference_index") || is_type(dim, "name")) {
                Value n = rget(dim, is_type(dim, "name") ? "value" : "name");
                if (!n.is_str()) return false;
                for (size_t k = 0; k < plan_->iter_names.size(); ++k)
                    if (plan_->iter_names[k] == n.as_str()) src.iter = static_cast<int>(k);
                if (src.iter >= 0) {
                    lo = plan_->iter_start[static_cast<size_t>(src.iter)];
                    hi = lo + plan_->iter_count[static_cast<size_t>(src.iter)] - 1;
                    if (plan_->iter_count[static_cast<size_t>(src.iter)] == 0) hi = lo = r.start[d];
                } else {
                    const Value* v = outer_.find(n.as_str());
                    if (!v || !v->is_int()) return false;
                    src.value = lo = hi = v->as_int();
                }
            } else if (is_type(dim, "number_literal_index")) {
                Value v = rget(dim, "value");
                if (!v.is_int()) return false;
                src.value = lo = hi = v.as_int();
            } else {
                return false;
            }
            if (lo < r.start[d] || hi >= r.start[d] + r.size[d]) return false;
            r.index.push_back(src);
        }
        return true;
    }

    int node(const Value& e) {
        if (is_type(e, "parenthesized_expression")) return node(rat(e, "expression"));
        if (is_type(e, "number")) {
            Value v = rget(e, "value");
            if (!(v.is_int() || v.is_float())) return -1;
            Node n;
            n.number = v.as_double();
            return add(n);
        }
        if (is_type(e, "binop")) {
            if (rget(e, "op") != Value("*")) return -1;
            int l = node(rat(e, "left"));
            if (l < 0) return -1;
            int r = node(rat(e, "right"));
            if (r < 0) return -1;
            bool lc = plan_->nodes[static_cast<size_t>(l)].has_column, rc = plan_->nodes[static_cast<size_t>(r)].has_column;
            if (lc && rc) return -1;  // the evaluator reports the product of two variables
            if (plan_->nodes[static_cast<size_t>(l)].kind == Node::Number &&
                plan_->nodes[static_cast<size_t>(r)].kind == Node::Number)
                return -1;  // two literals: the evaluator folds them as it reads them
            Node n;
            n.kind = Node::Product;
            n.left = l;
            n.right = r;
            n.has_column = lc || rc;
            return add(n);
        }
        if (is_type(e, "indexed_name")) {
            const Value& nm = rat(e, "name");
            if (!nm.is_str()) return -1;
            const std::string& name = nm.as_str();
            if (const auto* grid = g_._checked_grid(name)) {
                if (plan_->column_node >= 0) return -1;
                Node n;
                n.kind = Node::Column;
                n.has_column = true;
                n.ref.start = grid->start;
                n.ref.size = grid->size;
                if (!indices(rat(e, "dimensions"), n.ref)) return -1;
                plan_->grid = grid;
                plan_->column_node = add(n);
                return plan_->column_node;
            }
            // A parameter: no column may bear a name of its form, or the lookup would find it.
            if (g_.var_indices.may_hold_head_of(name)) return -1;
            const auto* tab = g_._param_table(name);
            if (!tab) return -1;
            Node n;
            n.kind = Node::Param;
            n.table = tab;
            n.ref.start = tab->start;
            n.ref.size = tab->size;
            if (!indices(rat(e, "dimensions"), n.ref)) return -1;
            return add(n);
        }
        return -1;
    }
};

// Calls body(at) for every combination, first iterator slowest, as the evaluator walks them.
template <class F>
void for_each_combination(const Plan& p, F&& body) {
    size_t k = p.iter_count.size();
    for (int64_t c : p.iter_count)
        if (c == 0) return;
    std::vector<int64_t> at(p.iter_start);
    while (true) {
        body(at);
        size_t d = k;
        while (d > 0) {
            --d;
            if (++at[d] < p.iter_start[d] + p.iter_count[d]) break;
            at[d] = p.iter_start[d];
            if (d == 0) return;
        }
    }
}

}  // namespace

namespace {

int64_t combination_count(const Plan& p) {
    int64_t total = 1;
    for (int64_t c : p.iter_count) total *= c;
    return total;
}

// The iterator values of combination number `flat` (first iterator slowest), and the
// environment the evaluator would see for them.
std::vector<int64_t> combination_at(const Plan& p, int64_t flat) {
    std::vector<int64_t> at(p.iter_count.size());
    for (size_t d = at.size(); d-- > 0;) {
        at[d] = p.iter_start[d] + flat % p.iter_count[d];
        flat /= p.iter_count[d];
    }
    return at;
}

Env combination_env(const Plan& p, const Env& outer, const std::vector<int64_t>& at) {
    Env env = outer;
    for (size_t d = 0; d < at.size(); ++d) env.set(p.iter_names[d], Value(at[d]));
    return env;
}

// The compiled sum, if it compiles and the evaluator gives the same term at its first, middle
// and last combinations.
std::optional<Plan> compile_sum(SciPyCSCCodeGenerator& g, const Value& expr, const Env& outer) {
    if (g.lookup_debug_) return std::nullopt;  // traces are written by the evaluator
    Plan p;
    try {
        if (!PlanBuilder(g, outer).build(expr, p)) return std::nullopt;
        const int64_t total = combination_count(p);
        if (total == 0) return p;
        const Value& summand = rat(expr, "expression");
        for (int64_t flat : {int64_t{0}, total / 2, total - 1}) {
            std::vector<int64_t> at = combination_at(p, flat);
            std::optional<LinearForm> f = g._eval_summand(summand, combination_env(p, outer, at));
            Term t = eval_node(p, p.root, at);
            auto node = p.grid->nodes[static_cast<size_t>(flat_offset(p.nodes[static_cast<size_t>(p.column_node)].ref, at))];
            if (!f || f->coefs.size() != 1 || f->coefs.items()[0].first != node->first ||
                !same_double(f->coefs.items()[0].second, t.coef) || !f->constant.is_float() ||
                !same_double(f->constant.as_double(), t.constant))
                return std::nullopt;
        }
    } catch (const PyException&) {
        return std::nullopt;  // the evaluator raises it again, in its own order
    }
    return p;
}

}  // namespace

bool SciPyCSCCodeGenerator::_fast_objective_sum(const Value& expr, std::vector<double>& cv, double sign) {
    std::optional<Plan> plan = compile_sum(*this, expr, Env());
    if (!plan) return false;
    const Plan& p = *plan;
    const Reference& col = p.nodes[static_cast<size_t>(p.column_node)].ref;
    const int64_t first = p.grid->first;
    double offset = obj_const_offset;
    for_each_combination(p, [&](const std::vector<int64_t>& at) {
        Term t = eval_node(p, p.root, at);
        cv[static_cast<size_t>(first + flat_offset(col, at))] += sign * t.coef;
        offset += t.constant * sign;
    });
    obj_const_offset = offset;
    return true;
}

bool SciPyCSCCodeGenerator::_fast_constraint_sum(const Value& expr, const Env& env, LinearForm& acc, double sign) {
    std::optional<Plan> plan = compile_sum(*this, expr, env);
    if (!plan) return false;
    const Plan& p = *plan;
    const Reference& col = p.nodes[static_cast<size_t>(p.column_node)].ref;
    double konst = acc.constant.is_number() ? acc.constant.as_double() : 0.0;
    // Every iterator in the column's subscripts: each term has a column of its own, so into an
    // empty form the terms go without looking for an earlier one.
    bool distinct = acc.coefs.empty();
    for (size_t k = 0; k < p.iter_names.size() && distinct; ++k) {
        bool used = false;
        for (const IndexSource& s : col.index) used = used || s.iter == static_cast<int>(k);
        distinct = used;
    }
    for_each_combination(p, [&](const std::vector<int64_t>& at) {
        Term t = eval_node(p, p.root, at);
        Coefs::ColumnRef node = p.grid->nodes[static_cast<size_t>(flat_offset(col, at))];
        if (distinct) acc.coefs.append_new(node->first, sign * t.coef, node);
        else acc.coefs.add(node->first, sign * t.coef, node);
        konst += sign * t.constant;
    });
    acc.constant = Value(konst);
    return true;
}

namespace {

Value unwrapped(Value v) {
    while (is_type(v, "parenthesized_expression") && rget(v, "expression").is_dict()) v = rget(v, "expression");
    return v;
}

// One side of a compiled row: a number, or a product with at most one column.
struct Side {
    bool is_number = false;
    double number = 0.0;
    Plan plan;
};

// The row one combination gives, as the translator builds it: sides read as linear forms
// (constant 0.0 + term), left columns minus right columns in column order, equal columns summed.
struct Row {
    std::vector<std::pair<int64_t, double>> entries;
    double rhs = 0.0;
};

void side_form(const Side& s, const std::vector<int64_t>& at, std::optional<std::pair<int64_t, double>>& column,
               double& konst) {
    konst = 0.0;
    if (s.is_number) {
        konst += 1.0 * s.number;
        return;
    }
    Term t = eval_node(s.plan, s.plan.root, at);
    if (s.plan.column_node >= 0)
        column = std::make_pair(s.plan.grid->first + flat_offset(s.plan.nodes[static_cast<size_t>(s.plan.column_node)].ref, at),
                                1.0 * t.coef);
    konst += 1.0 * t.constant;
}

void make_row(const Side& l, const Side& r, const std::vector<int64_t>& at, Row& row) {
    std::optional<std::pair<int64_t, double>> lc, rc;
    double lconst, rconst;
    side_form(l, at, lc, lconst);
    side_form(r, at, rc, rconst);
    row.entries.clear();
    if (lc && rc && lc->first == rc->first) {
        row.entries.emplace_back(lc->first, 1.0 * lc->second + -1.0 * rc->second);
    } else {
        if (lc) row.entries.emplace_back(lc->first, 1.0 * lc->second);
        if (rc) row.entries.emplace_back(rc->first, -1.0 * rc->second);
        if (row.entries.size() == 2 && row.entries[1].first < row.entries[0].first)
            std::swap(row.entries[0], row.entries[1]);
    }
    row.rhs = rconst - lconst;
}

}  // namespace

bool SciPyCSCCodeGenerator::_fast_forall(const Value& constr, const Env& env) {
    if (lookup_debug_) return false;  // traces are written by the translator
    try {
        if (!rget(constr, "index_constraint").is_none()) return false;
        Value inner = rget(constr, "constraint");
        if (inner.is_none()) {
            Value cs = rget(constr, "constraints");
            if (!cs.is_list() || cs.items().size() != 1) return false;
            inner = cs.items()[0];
        }
        if (!is_type(inner, "constraint")) return false;
        Value opv = rget(inner, "op");
        if (!opv.is_str() || (opv.as_str() != "==" && opv.as_str() != "<=" && opv.as_str() != ">=")) return false;
        const std::string op = opv.as_str();
        Value raw_l = rget(inner, "left"), raw_r = rget(inner, "right");
        auto is_ref = [](const Value& v) { return is_type(v, "name") || is_type(v, "indexed_name"); };
        // A variable against a number also records a bound for big-M: the translator's business.
        if ((is_ref(raw_l) && is_type(raw_r, "number")) || (is_ref(raw_r) && is_type(raw_l, "number"))) return false;
        Value left = unwrapped(raw_l), right = unwrapped(raw_r);
        if (op == "==" && is_ref(right)) std::swap(left, right);

        Plan block;
        if (!PlanBuilder(*this, env).iterators(rget(constr, "iterators"), block)) return false;
        auto side = [&](const Value& e, Side& s) {
            if (is_type(e, "number")) {
                Value v = rget(e, "value");
                if (!(v.is_int() || v.is_float())) return false;
                s.is_number = true;
                s.number = v.as_double();
                return true;
            }
            s.plan.iter_names = block.iter_names;
            s.plan.iter_start = block.iter_start;
            s.plan.iter_count = block.iter_count;
            return PlanBuilder(*this, env).build_term(e, s.plan);
        };
        Side l, r;
        if (!side(left, l) || !side(right, r)) return false;
        if ((l.is_number || l.plan.column_node < 0) && (r.is_number || r.plan.column_node < 0)) return false;

        // The translator's rows for the first, middle and last combinations, taken back after.
        const int64_t total = combination_count(block);
        if (total == 0) return false;
        const bool eq = op == "==";
        auto& rows = eq ? A_eq_rows : A_ub_rows;
        auto& cols = eq ? A_eq_cols : A_ub_cols;
        auto& data = eq ? A_eq_data : A_ub_data;
        auto& b = eq ? b_eq : b_ub;
        const size_t columns_before = var_names.size();
        Row row;
        for (int64_t flat : {int64_t{0}, total / 2, total - 1}) {
            std::vector<int64_t> at = combination_at(block, flat);
            Env env2 = combination_env(block, env, at);
            const size_t n0 = rows.size(), b0 = b.size();
            const size_t o0 = (eq ? A_ub_rows : A_eq_rows).size(), ob0 = (eq ? b_ub : b_eq).size();
            handle_constraint(inner, env2);
            bool same = var_names.size() == columns_before && (eq ? A_ub_rows : A_eq_rows).size() == o0 &&
                        (eq ? b_ub : b_eq).size() == ob0;
            std::vector<std::pair<int64_t, double>> got;
            double got_b = 0.0;
            if (same && b.size() == b0 + 1) {
                got_b = b.back();
                for (size_t k = n0; k < rows.size(); ++k) got.emplace_back(cols[k], data[k]);
            } else {
                same = false;
            }
            rows.resize(n0), cols.resize(n0), data.resize(n0), b.resize(b0);
            if (!same) return false;
            make_row(l, r, at, row);
            const size_t before = rows.size();
            _append_plain_row(row.entries, op, row.rhs);
            bool match = b.size() == b0 + 1 && same_double(b.back(), got_b) && rows.size() - before == got.size();
            for (size_t k = 0; match && k < got.size(); ++k)
                match = cols[before + k] == got[k].first && same_double(data[before + k], got[k].second);
            rows.resize(n0), cols.resize(n0), data.resize(n0), b.resize(b0);
            if (!match) return false;
        }
        RowOriginScope origin(*this, inner);  // the rows are the inner constraint's
        for_each_combination(block, [&](const std::vector<int64_t>& at) {
            make_row(l, r, at, row);
            _append_plain_row(row.entries, op, row.rhs);
        });
    } catch (const PyException&) {
        return false;  // the translator raises it again, in its own order
    }
    return true;
}

}  // namespace zemra::matrixgen
