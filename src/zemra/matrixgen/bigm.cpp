// Interval bounds of variables and linear expressions, big-M values, auxiliary binary
// columns, boolean flattening and the bound-tightening presolve.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <functional>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/nodes.hpp"

namespace zemra::matrixgen {

namespace {

// Looks only at the node's type, so a parameter's name passes as well; _var_bounds_safe then finds
// no decision variable of that name and returns an unknown range.
bool is_var_ref(const Value& v) {
    std::string t = node_type(v);
    return t == "name" || t == "indexed_name";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Interval bounds

std::pair<Value, Value> SciPyCSCCodeGenerator::_var_bounds_safe(const Value& node) {
    // Gives the range that the declaration alone implies, with None for an end that is not known.
    // The first decision-variable declaration of that name with a listed var_type decides: boolean
    // gives 0..1, the `+` types give 0 and an open upper end. Indices play no part, since an
    // indexed name is looked up by its base name.
    if (!node.is_dict()) throw TypeError("node must be a mapping, not " + std::string(kind_name(node.kind())));
    std::string t = node_type(node);
    if (t == "name" || t == "indexed_name") {
        Value base = node.get(Value(t == "name" ? "value" : "name"));
        Value decls = ast.get("declarations", Value::list());
        if (!decls.is_sequence()) return {Value(), Value()};
        for (const Value& d : decls.items()) {
            if (!d.is_dict()) throw TypeError("declaration must be a mapping");
            if (d.get("name") != base) continue;
            Value dt = d.get(kType);
            // A parameter or other declaration of the same name says nothing of a column, so the
            // search goes on past it.
            if (dt != Value("dvar") && dt != Value("dvar_indexed")) continue;
            Value vt = d.get("var_type");
            if (vt == Value("boolean")) return {Value(0.0), Value(1.0)};
            if (vt == Value("int+") || vt == Value("float+")) return {Value(0.0), Value()};
            if (vt == Value("int") || vt == Value("float")) return {Value(), Value()};
        }
        return {Value(), Value()};
    }
    // A literal is an interval of one point, so sums and differences can treat it like any other
    // operand: 4 becomes 4..4.
    if (t == "number") {
        Value v = py_float(node.get("value", Value(0)));
        return {v, v};
    }
    return {Value(), Value()};
}

// Interval arithmetic over the syntax tree. A single name may come back with one end known, but
// negation, sums and products need both ends and otherwise return None for both, so a caller must
// test each end before using it. The same column met twice is not cancelled: with x in 0..1, x - x
// gives -1..1, wider than the truth but still a valid enclosure.
std::pair<Value, Value> SciPyCSCCodeGenerator::_linear_bounds_safe(const Value& node) {
    if (!node.is_dict()) throw TypeError("node must be a mapping, not " + std::string(kind_name(node.kind())));
    DepthGuard guard(depth);
    const std::pair<Value, Value> unknown{Value(), Value()};
    std::string t = node_type(node);
    if (t == "name" || t == "indexed_name") {
        std::string vname;
        if (t == "name") {
            vname = node.get("value").str();
        } else {
            try {
                // No iterator is bound here, so an index that depends on one may not resolve to an
                // element.
                vname = _multi_indexed_var_name(node, Env());
            } catch (const PyException&) {
                vname = node.get("name").str();
            }
        }
        if (!collected_lbs) return _var_bounds_safe(node);
        auto read = [](const std::optional<std::unordered_map<std::string, double>>& m, const std::string& k) {
            if (!m) return Value();
            auto it = m->find(k);
            return it == m->end() ? Value() : Value(it->second);
        };
        // Only the element's own record counts: the base name's record is the loosest of the
        // elements recorded so far, and says nothing of the others.
        Value lb = read(collected_lbs, vname), ub = read(collected_ubs, vname);
        if (lb.is_none() && ub.is_none()) return _var_bounds_safe(node);
        auto [vL, vU] = _var_bounds_safe(node);
        // Intersects the declared range with the recorded one; where one source lacks an end, the
        // other supplies it. Declared 0..None with a recorded upper bound of 10 gives 0..10, and a
        // recorded lower bound of -3 leaves the declared 0 in place.
        Value lo = lb.is_none() ? vL : vL.is_none() ? lb : (py_gt(vL, lb) ? vL : lb);
        Value hi = ub.is_none() ? vU : vU.is_none() ? ub : (py_lt(vU, ub) ? vU : ub);
        return {lo, hi};
    }
    if (t == "number") return _var_bounds_safe(node);
    if (t == "unaryop" && node.get("op") == Value("-")) {
        Value operand = node.get("value");
        if (!operand.is_dict()) return unknown;
        auto [L, U] = _linear_bounds_safe(operand);
        if (L.is_none() || U.is_none()) return unknown;
        // Negation swaps the ends as well as their signs: 2..5 becomes -5..-2. That is why one
        // missing end makes the whole result unknown.
        return {py_neg(U), py_neg(L)};
    }
    if (t == "binop") {
        Value op = node.get("op");
        Value left = node.get("left"), right = node.get("right");
        if (!left.is_dict() || !right.is_dict()) return unknown;
        if (op == Value("+") || op == Value("-")) {
            auto [lL, lU] = _linear_bounds_safe(left);
            auto [rL, rU] = _linear_bounds_safe(right);
            if (lL.is_none() || lU.is_none() || rL.is_none() || rU.is_none()) return unknown;
            if (op == Value("+")) return {py_add(lL, rL), py_add(lU, rU)};
            // The least difference takes the right side's upper end and the greatest its lower
            // end: 0..4 minus 1..3 gives -3..3.
            return {py_sub(lL, rU), py_sub(lU, rL)};
        }
        // Only a literal times a plain column reference is handled, in either order. Two literals,
        // two references or a nested expression give an unknown range.
        if (op == Value("*")) {
            Value num, var;
            if (node_type(left) == "number" && is_var_ref(right)) {
                num = left;
                var = right;
            } else if (node_type(right) == "number" && is_var_ref(left)) {
                num = right;
                var = left;
            } else {
                return unknown;
            }
            double k = py_float(num.get("value", Value(0))).as_double();
            // The declared range is read here, not the recorded one, and it has both ends only for
            // a boolean. A product with a column of another declared type is therefore unknown.
            auto [vL, vU] = _var_bounds_safe(var);
            if (vL.is_none() || vU.is_none()) return unknown;
            double a = k * vL.as_double(), b = k * vU.as_double();
            // A negative factor turns the interval round: for a boolean, k = -3 gives a = 0 and b
            // = -3, so the pair must be returned as (b, a) to keep the lower end first.
            return k >= 0 ? std::pair<Value, Value>{Value(a), Value(b)} : std::pair<Value, Value>{Value(b), Value(a)};
        }
    }
    return unknown;
}

// ---------------------------------------------------------------------------------------
// Big-M

std::pair<std::optional<double>, std::optional<double>> SciPyCSCCodeGenerator::_column_range(
    const std::string& vname) const {
    // A name without a column passes -1, which skips the bounds table; bounds recorded or proven
    // under that name still count.
    auto it = var_indices.find(vname);
    return _column_range_at(it != var_indices.end() ? it->second : -1, vname);
}

// (the column's index known: a sweep over every column reads each one without looking up its name)
std::pair<std::optional<double>, std::optional<double>> SciPyCSCCodeGenerator::_column_range_at(
    int64_t col, const std::string& vname) const {
    // Intersects up to three sources: the bounds table by position, then the collected bounds and
    // the proven extra bounds by name. Each later source replaces an end only where it is strictly
    // tighter or the end is still missing, so the result is never looser than any one of them.
    std::optional<double> lo, hi;
    if (col >= 0 && static_cast<size_t>(col) < bounds.size()) {
        const size_t i = static_cast<size_t>(col);
        if (bounds.lo_is_number(i)) lo = bounds.lo_number(i);
        else if (bounds.lo_is_other(i) && bounds.lo(i).is_number()) lo = bounds.lo(i).as_double();
        if (bounds.hi_is_number(i)) hi = bounds.hi_number(i);
        else if (bounds.hi_is_other(i) && bounds.hi(i).is_number()) hi = bounds.hi(i).as_double();
    }
    if (collected_lbs) {
        auto l = collected_lbs->find(vname);
        if (l != collected_lbs->end() && (!lo || l->second > *lo)) lo = l->second;
    }
    if (collected_ubs) {
        auto u = collected_ubs->find(vname);
        if (u != collected_ubs->end() && (!hi || u->second < *hi)) hi = u->second;
    }
    if (!extra_bounds_.empty()) {
        auto e = extra_bounds_.find(vname);
        if (e != extra_bounds_.end()) {
            if (e->second.first && (!lo || *e->second.first > *lo)) lo = e->second.first;
            if (e->second.second && (!hi || *e->second.second < *hi)) hi = e->second.second;
        }
    }
    // Done after the merge, so a finite bound from a later source has already replaced an infinite
    // one. Callers then need to test only for a missing end, and no infinity enters their sums.
    if (lo && !std::isfinite(*lo)) lo.reset();
    if (hi && !std::isfinite(*hi)) hi.reset();
    return {lo, hi};
}

// Tests the shape of the node only: a boolean binop with one of these four operators. The strict
// `<` and `>` are refused, and the operands are not examined, so true does not prove that they are
// linear.
bool SciPyCSCCodeGenerator::_is_linear_comparison(const Value& node) const {
    if (!node.is_dict()) throw TypeError("node must be a mapping, not " + std::string(kind_name(node.kind())));
    if (node.get(kType) != Value("binop")) return false;
    if (node.get("sem_type") != Value("boolean")) return false;
    Value op = node.get("op");
    return op == Value("<=") || op == Value(">=") || op == Value("==") || op == Value("!=");
}

// M bounds |left - right| over every point within the proven column bounds (declared,
// tightened or recorded). Where a needed bound is unknown, BIG_M_DEFAULT with a warning.
double SciPyCSCCodeGenerator::_big_m_for_comparison(const Value& comp, const Env& env) {
    if (!comp.is_dict()) throw TypeError("comp must be a mapping, not " + std::string(kind_name(comp.kind())));
    try {
        LinearForm lf = _eval_expr(comp.get("left"), &env);
        Value right = comp.get("right");
        // Moves everything to the left, so that one linear form stands for left - right. A column
        // on both sides is netted before its range is used, which keeps M smaller than bounding
        // the two sides apart would.
        Coefs expr_coef = lf.coefs;
        double rconst = 0.0;
        if (right.is_dict()) {
            LinearForm rf = _eval_expr(right, &env);
            for (const auto& [k, v] : rf.coefs) expr_coef.add(k, -v);
            rconst = rf.constant.as_double();
        } else if (right.is_number()) {
            rconst = right.as_double();
        }
        double k0 = lf.constant.as_double() - rconst;
        double f_min = k0, f_max = k0;
        for (const auto& [name, cf] : expr_coef) {
            // A column that cancelled out needs no bounds. Without this skip, an unbounded x in x
            // + y <= x + 3 would force the default M although x has no effect.
            if (cf == 0.0) continue;
            auto [lo, hi] = _column_range(name);
            if (!lo || !hi) {
                const std::string message =
                    "no finite bounds for '" + name + "'; big-M falls back to " + float_repr(big_m_default());
                _record_warning(message);
                module_logger().warning([&] { return "[SciPyCSCCodeGenerator] " + message; });
                return big_m_default();
            }
            // A positive coefficient reaches its least value at the column's lower end, a negative
            // one at the upper end; mixing them up would give an M too small to cover the
            // extremes.
            if (cf > 0) {
                f_min += cf * *lo;
                f_max += cf * *hi;
            } else {
                f_min += cf * *hi;
                f_max += cf * *lo;
            }
        }
        // For 2x <= 5 with x in 0..10, f_min = -5 and f_max = 15, so the width is max(5, 15, 20) =
        // 20 and M is 21. The added 1 keeps M strictly above the width.
        double width = std::max({std::fabs(f_min), std::fabs(f_max), std::fabs(f_max - f_min)});
        // Finite bounds can still overflow once multiplied and summed; an infinite M could not
        // serve as a coefficient. This fallback gives no warning.
        if (!std::isfinite(width)) return big_m_default();
        return std::max(1.0, width + 1.0);
    } catch (const PyException&) {
        // A side that cannot be evaluated, or a constant that is no number, also ends in the
        // default M, without a warning.
        return big_m_default();
    }
}

// Keeps one entry per column in the order first noted and merges the needed ends with "or": a call
// for the lower end and a later one for the upper end leave both flags set.
void SciPyCSCCodeGenerator::_note_fallback(const std::string& name, bool lower, bool upper) {
    for (auto& [n, need] : fallback_bound_columns_)
        if (n == name) {
            need.first = need.first || lower;
            need.second = need.second || upper;
            return;
        }
    fallback_bound_columns_.push_back({name, {lower, upper}});
}

void SciPyCSCCodeGenerator::_note_default_m(const std::vector<std::string>& upper, const std::vector<std::string>& lower,
                                            double m) {
    // Warnings are grouped by the row's origin and the M used, so one constraint that gives many
    // rows yields one message listing its columns. The pointer is used only within this call,
    // because a later emplace_back may move the entries.
    DefaultMWarning* w = nullptr;
    for (auto& e : default_m_warnings_)
        if (e.origin == row_origin_ && e.m == m) w = &e;
    if (!w) w = &default_m_warnings_.emplace_back(DefaultMWarning{row_origin_, m, {}, {}, {}, {}});
    // The set decides whether a name is new, while the vector keeps the order of first sight that
    // the message prints.
    for (const auto& n : upper)
        if (w->seen_upper.insert(n).second) w->upper.push_back(n);
    for (const auto& n : lower)
        if (w->seen_lower.insert(n).second) w->lower.push_back(n);
}

void SciPyCSCCodeGenerator::_warn_default_m() {
    // A few columns and how many more: a facility model's thousands of flows named one by one
    // would bury the answer.
    auto named = [](const std::vector<std::string>& names) {
        constexpr size_t kShown = 5;
        std::string out;
        // Seven names give five in quotes followed by " and 2 more"; five or fewer are all listed.
        for (size_t k = 0; k < names.size() && k < kShown; ++k) out += (k ? ", '" : "'") + names[k] + "'";
        if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
        return out;
    };
    // The list is taken out and cleared before any message goes out, so a second call does not
    // repeat these warnings.
    std::vector<DefaultMWarning> pending = std::move(default_m_warnings_);
    default_m_warnings_.clear();
    for (const auto& w : pending) {
        std::string lacking = w.upper.empty() ? "" : "no finite upper bound for " + named(w.upper);
        if (!w.lower.empty()) lacking += (lacking.empty() ? "" : " and ") + std::string("no finite lower bound for ") + named(w.lower);
        char m[40];
        // Seventeen significant digits identify a double exactly, so two different values of M
        // never print alike.
        std::snprintf(m, sizeof m, "%.17g", w.m);
        // Named by the constraint and its line: two constraints over the same columns are two
        // places to bound them.
        const std::string where = w.origin < row_origin_texts_.size() ? "the logical " + row_origin_texts_[w.origin]
                                                                       : std::string("a logical constraint");
        const std::string text = lacking + " in " + where + "; big-M falls back to " + m;
        // The text kept here must equal the one passed to _logic_warning, character for character:
        // _default_m_cut_nothing finds these warnings in the record by comparing whole strings.
        if (std::find(default_m_texts_.begin(), default_m_texts_.end(), text) == default_m_texts_.end())
            default_m_texts_.push_back(text);
        _logic_warning(text);
    }
}

// Pairs each default-M warning's position in record_warnings() with its extended text. It changes
// nothing itself, and the positions hold only while the record keeps its present order and length.
// Calling it is right only once the claim in the added text has been established; no check of that
// is made here.
std::vector<std::pair<size_t, std::string>> SciPyCSCCodeGenerator::_default_m_cut_nothing() const {
    std::vector<std::pair<size_t, std::string>> out;
    const std::vector<std::string> record = record_warnings();
    for (size_t i = 0; i < record.size(); ++i)
        if (std::find(default_m_texts_.begin(), default_m_texts_.end(), record[i]) != default_m_texts_.end())
            out.emplace_back(i, record[i] + ", which cuts off no point as good as the answer (proven after the solve)");
    return out;
}

// An end only ever moves inwards: after a lower bound of 3, a call with 1 changes nothing. An
// empty argument leaves its end alone. _column_range_at reads the result, so a bound added here
// shrinks only the values of M computed afterwards.
void SciPyCSCCodeGenerator::_add_proven_bound(const std::string& name, std::optional<double> lo,
                                              std::optional<double> hi) {
    auto& [l, h] = extra_bounds_[name];
    if (lo && (!l || *lo > *l)) l = lo;
    if (hi && (!h || *hi < *h)) h = hi;
}

// Notes a row whose terms are large against the margin, keeping the largest size seen for each row
// origin. With a margin of 1e-5 the threshold is 1e-6 / (16 * 2.2e-16), about 2.8e8. Nothing is
// noted without origin texts, since the warning has to name the constraint.
void SciPyCSCCodeGenerator::_note_delicate(double size, double margin) {
    // Past this the terms' rounding errors alone (16 ulps of their sum) outgrow a tenth of the
    // margin, the measure the Gurobi program warns by.
    if (!(16 * DBL_EPSILON * size >= margin / 10) || row_origin_texts_.empty()) return;
    for (auto& [id, most] : delicate_rows_)
        if (id == row_origin_) {
            most = std::max(most, size);
            return;
        }
    delicate_rows_.emplace_back(row_origin_, size);
}

void SciPyCSCCodeGenerator::_warn_delicate() {
    const double margin = std::max(bool_eps(), 1e-5);
    for (const auto& [id, size] : delicate_rows_) {
        char figures[64];
        std::snprintf(figures, sizeof figures, "%.3g with a margin of %g", size, margin);
        // Each noted id must still have its text when this runs, because at() throws for an id out
        // of range.
        _logic_warning("the logical " + row_origin_texts_.at(id) + " compares terms up to " + figures +
                       ": their rounding errors exceed a tenth of the margin, so this answer may be wrong");
    }
    delicate_rows_.clear();
}

void SciPyCSCCodeGenerator::_logic_warning(const std::string& message) {
    _record_warning(message);  // held or not: the program this generator writes carries it
    // While warnings are held they are queued for later instead of logged. The queue may contain
    // the same message twice; the record above does not.
    if (hold_warnings_) {
        held_warnings_.push_back(message);
        return;
    }
    module_logger().warning([&] { return "[SciPyCSCCodeGenerator] " + message; });
}

// Compares whole texts, so a repeated message is kept once, at its first position.
void SciPyCSCCodeGenerator::_record_warning(const std::string& message) {
    if (std::find(own_warnings_.begin(), own_warnings_.end(), message) == own_warnings_.end())
        own_warnings_.push_back(message);
}

// Data warnings come first, then this generator's own that are not already among them.
// _default_m_cut_nothing returns positions in this order, so a change to it shifts them.
std::vector<std::string> SciPyCSCCodeGenerator::record_warnings() const {
    std::vector<std::string> out = data_warnings_;
    for (const auto& w : own_warnings_)
        if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    return out;
}

// ---------------------------------------------------------------------------------------
// Auxiliary binary columns and flattening

void SciPyCSCCodeGenerator::_register_binary_column(const std::string& name) {
    // The new column goes at the end, and its position must be the same in the names, bounds,
    // integrality and cost tables. The position is therefore read before anything is appended.
    size_t pos = var_names.size();
    aux_names_.insert(name);
    var_indices[name] = static_cast<int64_t>(pos);
    var_names.push_back(name);
    // Earlier columns that have no bounds yet are padded with open ends, so the 0..1 pushed next
    // lands at pos.
    if (bounds.size() < pos) bounds.resize(pos, Bound{Value(), Value()});
    bounds.push_back(Bound{Value(0), Value(1)});
    // Tables that the column pass has not filled yet grow to the full column count, so the
    // new column's mark never lands on another column's position.
    if (!integrality) integrality.emplace();
    if (integrality->size() < pos) integrality->resize(pos, 0);
    integrality->push_back(1);
    // The new column costs nothing, so it does not change the objective by itself. A cost table
    // that already reaches past pos is left as it is.
    if (c.size() < pos) c.resize(pos, 0.0);
    if (c.size() == pos) c.push_back(0.0);
    if (!aux_created) aux_created.emplace();
    aux_created->push_back(name);
}

// Returns the name actually registered, which callers must use in place of base_name. If `b` and
// `b_1` are taken, the loop tries `b_1`, then settles on `b_2`.
std::string SciPyCSCCodeGenerator::_ensure_aux_binary(const std::string& base_name) {
    std::string name = base_name;
    for (int64_t k = 1; var_indices.count(name); ++k) name = base_name + "_" + std::to_string(k);
    _register_binary_column(name);
    return name;
}

// Collects the operands of a chain of one operator from left to right: (a and b) and c gives a, b,
// c. A node of any other type stays whole as one operand, so an `or` inside an `and` is not taken
// apart.
ValueList SciPyCSCCodeGenerator::_flatten_bool(const Value& node, const std::string& target_type) {
    DepthGuard guard(depth);
    if (!node.is_dict() || node_type(node) != target_type) return ValueList{node};
    ValueList out = _flatten_bool(node.get("left"), target_type);
    ValueList r = _flatten_bool(node.get("right"), target_type);
    out.insert(out.end(), r.begin(), r.end());
    return out;
}

// ---------------------------------------------------------------------------------------
// Bound-tightening presolve

void SciPyCSCCodeGenerator::_tighten_bounds_from_constraints(BoundTable& bnds,
                                                             const std::vector<std::string>& names,
                                                             const std::unordered_map<std::string, int64_t>& indices,
                                                             const Value& constraints) {
    (void)names;
    // Narrows bnds in place from rows that compare a single column with a constant. The rows
    // themselves are left untouched, and a row that yields no bound is passed over.
    if (!constraints.is_list()) throw TypeError("constraints must be a list, not " + std::string(kind_name(constraints.kind())));

    auto update = [&](std::optional<int64_t> idx, const Value& op, std::optional<double> val) {
        if (!idx || !val || *idx < 0 || static_cast<size_t>(*idx) >= bnds.size()) return;
        if (!std::isfinite(*val)) return;  // no restriction, or one the row itself reports
        const size_t i = static_cast<size_t>(*idx);
        const Value lo = bnds.lo(i), hi = bnds.hi(i);
        // An equality may move both ends, and an end moves only inwards: x == 12 on 0..10 raises
        // the lower end to 12 and leaves the upper at 10, so the crossed bounds still show the
        // conflict. Any other operator sets none of the flags and changes nothing.
        bool ge = op == Value(">="), le = op == Value("<="), eq = op == Value("==");
        // Ties keep the existing end, so an integer end stays an integer.
        if ((ge || eq) && (lo.is_none() || *val > lo.as_double())) bnds.set_lo(i, Value(*val));
        if ((le || eq) && (hi.is_none() || *val < hi.as_double())) bnds.set_hi(i, Value(*val));
    };
    auto column = [&](const std::string& n) -> std::optional<int64_t> {
        auto it = indices.find(n);
        if (it == indices.end()) return std::nullopt;
        return it->second;
    };

    // Declared before its body because tighten_forall calls it and it calls tighten_forall. It is
    // captured by reference, so it must be assigned before the first row is processed.
    std::function<void(const Value&, const Env&)> tighten_constraint;

    auto is_column_side = [](const Value& side) {
        const std::string t = node_type(side);
        return t == "name" || t == "indexed_name";
    };
    auto tighten_simple = [&](const Value& constr, const Env& env) {
        // (x) >= (-1) and -1 <= x bound x as x >= -1 does: the bound that HiGHS is handed
        // must not hang on how the row was written (with the bound a row only, HiGHS without
        // presolve called a feasible program infeasible).
        Value left = unwrap_parens(constr.at("left"));
        Value right = unwrap_parens(constr.at("right"));
        Value op = constr.at("op");
        // Turns the row round so that the column stands on the left: 5 >= x becomes x <= 5. An
        // equality keeps its operator, and a row with names on both sides stays as written.
        if (!is_column_side(left) && is_column_side(right)) {
            std::swap(left, right);
            if (op == Value(">=")) op = Value("<=");
            else if (op == Value("<=")) op = Value(">=");
        }
        // Read only after the swap, so that it is the type of the side now on the left.
        const Value& lt = left.at("type");
        // Only a single column on one side can be narrowed, and the other side is evaluated only
        // once that column is found: a sum beside a parameter (supply[p] against a row's sum)
        // would cost as much as its row, for every row of every model.
        std::optional<int64_t> idx;
        if (lt == Value("name")) {
            const Value& v = left.at("value");
            idx = v.is_str() ? column(v.as_str()) : std::nullopt;
            if (idx && !_column_owned_by(*idx, v.as_str(), true)) idx.reset();  // p_1 the parameter, not p[1]
        } else if (lt == Value("indexed_name")) {
            // Tells a name that could not be built from one that was built but has no column. Only
            // the first case goes on to resolve the indices one by one.
            bool done = false;
            try {
                idx = column(_multi_indexed_var_name(left, env));
                done = true;
            } catch (const PyException&) {
            }
            if (!done) {
                ValueList remapped;
                for (const Value& dim : left.at("dimensions").items()) {
                    const Value& dt = dim.at("type");
                    Value v;
                    if (dt == Value("name_reference_index")) {
                        const Value& nm = dim.at("name");
                        const Value* bound = nm.is_str() ? env.find(nm.as_str()) : nullptr;
                        v = bound ? *bound : Value();
                    } else if (dt == Value("number_literal_index")) {
                        v = dim.at("value");
                    } else {
                        v = _eval_index_expr(dim, env).second;
                    }
                    // A whole-valued float index becomes an integer, 2.0 to 2, while 2.5 stays as
                    // it is. Infinity equals its own floor, so the finiteness test is what keeps
                    // it out of the integer conversion, which is undefined for it.
                    if (v.is_float() && std::floor(v.as_double()) == v.as_double() && std::isfinite(v.as_double()))
                        v = Value(static_cast<long long>(v.as_double()));
                    remapped.push_back(v);
                }
                const Value& nm = left.at("name");
                if (!nm.is_str()) return;
                LookupResult r = _lookup_var_or_param(nm.as_str(), &remapped, &env);
                // A parameter leaves idx empty, and the row then gives no bound.
                if (r.is_variable && r.value_or_varname.is_str()) idx = column(r.value_or_varname.as_str());
            }
        }
        if (!idx) return;
        std::optional<double> rhs;
        try {
            LinearForm f = _eval_expr(right, &env);
            // The other side counts only if it holds no column at all: x <= y + 3 is no fixed
            // bound on x. If it cannot be evaluated, rhs stays empty and update does nothing.
            if (f.coefs.empty() && f.constant.is_number()) rhs = f.constant.as_double();
        } catch (const PyException&) {
        }
        update(idx, op, rhs);
    };

    // Every combination of the block's iterators, over the full product of their domains.
    auto tighten_forall = [&](const Value& constr, const Env& env) {
        Value iterators = constr.get("iterators");
        if (!iterators.is_list() || iterators.size() == 0) return;
        std::vector<Env> envs;
        try {
            envs = _iterate_iterators_dynamic(iterators, env);
        } catch (const PyException&) {
            return;  // a domain that cannot be enumerated gives no tightening
        }
        Value filter = constr.get("index_constraint");
        ValueList inner;
        // A block carries either a single `constraint` or a list under `constraints`; both are
        // brought to one list here.
        if (constr.contains(Value("constraint"))) {
            inner.push_back(constr.at("constraint"));
        } else {
            Value cs = constr.get("constraints", Value::list());
            if (cs.is_sequence()) inner = cs.items();
        }
        // For i in 1..3 with the filter i != 2, a body x[i] <= 5 narrows x[1] and x[3] only. A
        // nested block receives env2, so the outer iterators stay bound inside it.
        for (const Env& env2 : envs) {
            if (!filter.is_none()) {
                bool keep = false;
                try {
                    keep = _eval_expr(filter, &env2).constant.truthy();
                } catch (const PyException&) {
                    keep = false;  // a filter that cannot be decided proves nothing
                }
                if (!keep) continue;
            }
            for (const Value& c2 : inner) tighten_constraint(c2, env2);
        }
    };

    tighten_constraint = [&](const Value& constr, const Env& env) {
        DepthGuard guard(depth);
        const Value& t = constr.at("type");
        // Only plain constraints and forall blocks can narrow a column. Any other type is passed
        // over without an error, so a new kind of row gives no bounds until it is handled here.
        if (t == Value("constraint"))
            tighten_simple(constr, env);
        else if (t == Value("forall_constraint"))
            tighten_forall(constr, env);
    };

    // One pass is enough: each bound comes from a constant, so no narrowed column can tighten
    // another, and the order of the rows does not alter the resulting numbers.
    for (const Value& constr : constraints.items()) tighten_constraint(constr, Env());
}

}  // namespace zemra::matrixgen
