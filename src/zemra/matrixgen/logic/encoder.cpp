#include "zemra/matrixgen/logic/encoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zemra/core/errors.hpp"
#include "zemra/matrixgen/logic/scale.hpp"
#include "zemra/matrixgen/nodes.hpp"

namespace zemra::matrixgen::logic {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kZero = 1e-12;
// The most a default big-M grows to with the other terms of its row: beyond it a binary within
// HiGHS's integrality tolerance moves the row by whole units.
constexpr double kDefaultMCap = 1e9;
// HiGHS refuses a matrix entry of 1e15 or more and drops one of 1e-9 or less. A row whose M
// reaches the first is divided by a power of two (exact: the same points hold) until its entries
// lie below kScaledMost, as long as its smallest stays above kScaledLeast.
constexpr double kHighsLargest = 1e15;
constexpr double kScaledMost = 1e14;
constexpr double kScaledLeast = 1e-8;

Terms merged(Terms t) {
    Terms out = merged_terms(std::move(t));
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto& p) { return std::fabs(p.second) <= kZero; }),
              out.end());
    return out;
}

Terms scaled(const Terms& g, double k) {
    Terms out = g;
    for (auto& p : out) p.second *= k;
    return out;
}

bool is_comparison(const Value& n) {
    std::string t = node_type(n);
    if (t == "constraint") return true;
    if (t != "binop") return false;
    Value op = n.get("op");
    static const char* const ops[] = {"==", "!=", "<=", ">=", "<", ">"};
    for (const char* o : ops)
        if (op == Value(o)) return true;
    return false;
}

bool holds(double a, const std::string& op, double b) {
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    throw SemanticError("Unsupported comparison operator '" + op + "' in a logical constraint");
}

std::string op_of(const Value& n) {
    Value op = n.get("op");
    if (!op.is_str()) throw SemanticError("Comparison without an operator in a logical constraint");
    return op.as_str();
}

// The operands of a chain of one connective, left to right; a chain of any length is flat.
void flatten(const Value& node, const std::string& type, ValueList& out) {
    std::vector<Value> todo{node};
    while (!todo.empty()) {
        Value n = unwrap_parens(todo.back());
        todo.pop_back();
        if (node_type(n) != type) {
            out.push_back(n);
            continue;
        }
        todo.push_back(n.at("right"));
        todo.push_back(n.at("left"));
    }
}

std::string number_key(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

bool Encoder::is_formula(const Value& node) {
    Value n = unwrap_parens(node);
    std::string t = node_type(n);
    if (t == "and" || t == "or" || t == "not" || t == "implies" || t == "constraint") return true;
    return t == "binop" && n.get("sem_type") == Value("boolean") && is_comparison(n);
}

// ------------------------------------------------------------------ linear forms

Lin Encoder::lin_of(const LinearForm& form) const {
    Lin out;
    const auto& items = form.coefs.items();
    out.terms.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        double v = items[i].second;
        if (!std::isfinite(v))
            throw SemanticError("Non-finite coefficient of '" + items[i].first + "' in a logical constraint");
        const int64_t col = host_.column_of(form, i);
        const auto [sum, comp] = form.coefs.parts(i);
        out.terms.emplace_back(col, sum);
        if (comp != 0.0) out.terms.emplace_back(col, comp);
    }
    out.terms = merged(std::move(out.terms));
    if (!form.constant.is_number())
        throw SemanticError("Operand " + form.constant.repr() + " of a logical constraint is not a number");
    out.k = form.constant.as_double();
    if (!std::isfinite(out.k))
        throw SemanticError("Non-finite constant " + form.constant.repr() + " in a logical constraint");
    return out;
}

Lin Encoder::lit_lin(const Lit& l) {
    Lin out;
    if (l.is_const()) {
        out.k = l.value;
    } else if (l.neg) {
        out.terms.emplace_back(l.col, -1.0);
        out.k = 1.0;
    } else {
        out.terms.emplace_back(l.col, 1.0);
    }
    return out;
}

Lin Encoder::eval(const Value& node, const Env& env) { return lin_of(host_.eval(node, env)); }

bool Encoder::is_binary(int64_t col) {
    if (!host_.is_integer(col)) return false;
    auto [lo, hi] = host_.proven_bounds(col);
    return lo && hi && *lo >= 0.0 && *hi <= 1.0;
}

std::pair<double, double> Encoder::range(const Terms& g) {
    double lo = 0.0, hi = 0.0;
    for (const auto& [col, a] : g) {
        auto [l, u] = host_.proven_bounds(col);
        double cl = a > 0 ? (l ? a * *l : -kInf) : (u ? a * *u : -kInf);
        double cu = a > 0 ? (u ? a * *u : kInf) : (l ? a * *l : kInf);
        lo += cl;
        hi += cu;
    }
    return {lo, hi};
}

double Encoder::rounding_room(const Terms& g, double b) {
    double size = std::fabs(b);
    for (const auto& [col, a] : g) {
        auto [l, u] = host_.proven_bounds(col);
        double most = 0.0;
        if (l) most = std::max(most, std::fabs(a * *l));
        if (u) most = std::max(most, std::fabs(a * *u));
        size += most;
    }
    return 16 * std::ldexp(size, -52);
}

// ------------------------------------------------------------------ atoms

Atom Encoder::make_atom(const Lin& diff, const std::string& op) const {
    Atom a{diff.terms, -kInf, kInf, true};
    for (const auto& [col, v] : a.g)
        if (!host_.is_integer(col)) a.integral = false;
    double m = a.integral ? integral_scale(a.g) : 0.0;
    if (m == 0.0) {
        a.integral = false;
        m = 1.0;
    } else {
        // The form scaled onto the integers: the same truth, an exact strict step of one.
        for (auto& t : a.g) t.second = std::nearbyint(t.second * m);
    }
    if (!a.integral) {
        const double r = -diff.k;
        if (op == "<=" || op == "<") {
            a.hi = r;
            a.hi_open = op == "<";
        } else if (op == ">=" || op == ">") {
            a.lo = r;
            a.lo_open = op == ">";
        } else if (op == "==" || op == "!=") {
            a.lo = a.hi = r;
        } else {
            throw SemanticError("Unsupported comparison operator '" + op + "' in a logical constraint");
        }
        return a;
    }
    // Whole ends on the scaled grid, then on the grid of the coefficients' common factor: the
    // constant is divided exactly, so 1000*y == 2001 has no whole end and never holds.
    const double r = snapped(-diff.k * m);
    double lo = -kInf, hi = kInf;
    if (op == "<=") {
        hi = std::floor(r);
    } else if (op == ">=") {
        lo = std::ceil(r);
    } else if (op == "<") {
        hi = std::ceil(r) - 1.0;
    } else if (op == ">") {
        lo = std::floor(r) + 1.0;
    } else if (op == "==" || op == "!=") {
        lo = std::ceil(r);
        hi = std::floor(r);
    } else {
        throw SemanticError("Unsupported comparison operator '" + op + "' in a logical constraint");
    }
    const double f = common_factor(a.g);
    if (f != 1.0)
        for (auto& t : a.g) t.second /= f;
    a.lo = ceil_div(lo, f);
    a.hi = floor_div(hi, f);
    return a;
}

Encoder::Prepared Encoder::classify(const Atom& a, bool pol) {
    Prepared p;
    p.pol = pol;
    auto constant = [&](bool atom_true) {
        p.kind = Prepared::Const;
        p.truth = atom_true == pol;
        return p;
    };
    if (a.g.empty()) return constant(a.above_lo(0.0) && a.below_hi(0.0));
    if (a.lo > a.hi || (a.lo == a.hi && (a.lo_open || a.hi_open))) return constant(false);
    auto [L, U] = range(a.g);
    if (a.above_lo(L) && a.below_hi(U)) return constant(true);
    // Never true only past the rounding of the ends: 999992.001 rounds up, and -999990*x1 -
    // 999992.001*x2 + y == 0.001 then seemed out of reach at x1 = 1, x2 = -1, y = -2, where it
    // holds. (On the grid of an integral atom the ends are exact.)
    const double room = a.integral ? 0.0 : rounding_room(a.g, std::isfinite(a.lo) ? a.lo : a.hi);
    if (!a.below_hi(L - room) || !a.above_lo(U + room)) return constant(false);
    if (a.g.size() == 1 && is_binary(a.g[0].first)) {
        double v = a.g[0].second;
        bool at0 = a.above_lo(0.0) && a.below_hi(0.0);
        bool at1 = a.above_lo(v) && a.below_hi(v);
        if (at0 == at1) return constant(at0);
        p.kind = Prepared::Literal;
        p.lit = Lit::column(a.g[0].first, !at1);
        if (!pol) p.lit = !p.lit;
        return p;
    }
    p.kind = Prepared::Cmp;
    p.atom = a;
    if (p.atom.above_lo(L)) p.atom.lo = -kInf, p.atom.lo_open = false;
    if (p.atom.below_hi(U)) p.atom.hi = kInf, p.atom.hi_open = false;
    return p;
}

// ------------------------------------------------------------------ conditional rows

double Encoder::big_m(const Terms& g, double b, double span, bool too_wide) {
    if (std::isfinite(span) && !too_wide) {
        // Over integer columns with integer coefficients the span is exact; anywhere else a
        // margin keeps rounding in the bounds from cutting off the extreme points.
        bool exact = std::nearbyint(span) == span;
        for (const auto& [col, v] : g)
            if (!exact || !host_.is_integer(col) || std::nearbyint(v) != v) exact = false;
        if (exact) return std::max(0.0, span);
        return std::max(0.0, span) + host_.strict_margin() + 1e-9 * std::fabs(span);
    }
    double m = host_.big_m_default();
    // The span is an upper end of g: a positive term needs its column's upper bound, a
    // negative one its lower bound; the warning names each column by the bound it lacks.
    // The terms without such a bound get m times their largest weight between them: each such
    // column reaches m (a flat m held 100000000*x1 <= 100000001 to x1 <= 1.01 where x1 = 2 is the
    // optimum), and a facility's unit flows still share one m. The terms with a bound get their
    // own reach on top (a flat m cut off 1e6*x1 - z <= -1 at x1 = 1, z = -10, the optimum: the
    // bounded 1e6*x1 took all of it). At most kDefaultMCap.
    std::vector<std::string> upper, lower;
    double bounded = -b, weight = 1.0;
    for (const auto& [col, v] : g) {
        auto [l, u] = host_.proven_bounds(col);
        // too_wide: a bound that carries its term past what the capped M covers counts as none
        if (((v > 0 && u) || (v < 0 && l)) && !(too_wide && std::fabs(v * (v > 0 ? *u : *l)) >= kDefaultMCap)) {
            bounded += v * (v > 0 ? *u : *l);
            continue;
        }
        weight = std::max(weight, std::fabs(v));
        host_.note_fallback(col, v < 0, v > 0);
        (v > 0 ? upper : lower).push_back(host_.column_name(col));
    }
    host_.warn_default_m(upper, lower, m);
    const double reach = m * weight + std::max(0.0, bounded);
    if (reach == m) return m;
    return std::min(kDefaultMCap, reach + host_.strict_margin() + 1e-9 * reach);
}

void Encoder::cond_le(const Conds& conds, const Terms& g, double b, bool strict) {
    Conds active;
    for (const Lit& c : conds) {
        if (c.is_const()) {
            if (c.value == 0) return;  // the condition never holds
            continue;
        }
        active.push_back(c);
    }
    if (strict) host_.note_margin(g, b);
    if (active.empty()) {
        if (strict) b -= host_.strict_margin();
        if (g.empty() && b >= 0.0) return;
        host_.add_row(g, "<=", b);
        return;
    }
    auto [L, U] = range(g);
    if (strict ? U < b : U <= b) return;  // every feasible point satisfies the row already
    // The fixed margin whatever M is: one grown with M would cut off feasible points near the
    // threshold. What a relaxed binary left off its value lets through is caught after the solve.
    if (strict) b -= host_.strict_margin();
    if (!g.empty() && L > b + rounding_room(g, b)) {
        // No point within the bounds meets the row: the conditions cannot all hold. Said so
        // directly, not as a row relaxed by an M barely above the margin, which HiGHS's
        // presolve has been seen to misjudge.
        cond_false(active);
        return;
    }
    // What tells the row's threshold apart: a whole step where every column and coefficient,
    // and b, is whole; else the strictness margin.
    bool whole = std::nearbyint(b) == b;
    for (const auto& [col, v] : g) whole = whole && host_.is_integer(col) && std::nearbyint(v) == v;
    const double resolution = whole ? 1.0 : host_.strict_margin();
    double unit = 1.0;  // the row's scale, where it is divided by a power of two below
    double M = big_m(g, b, U - b);
    // where M falls back to the default (no bound, or one too wide), the terms that relax the row
    // are noted with it: the checks beyond that M relax those rows, and only those
    bool fallback = !std::isfinite(U - b);
    Terms scaled_g;
    if (M >= kHighsLargest) {
        // A large coefficient times a wide proven bound (1e8*x with x <= 1e10): the row divided
        // by a power of two until HiGHS takes it; M is then no larger than the row's own reach.
        double most = M + std::fabs(b), least = kInf;
        for (const auto& [col, v] : g) most = std::max(most, std::fabs(v)), least = std::min(least, std::fabs(v));
        int k = 0;
        while (std::ldexp(most, -k) >= kScaledMost) ++k;
        if (std::ldexp(least, -k) > kScaledLeast) {
            scaled_g = g;
            for (auto& t : scaled_g) t.second = std::ldexp(t.second, -k);
            b = std::ldexp(b, -k);
            M = std::ldexp(M, -k);
            unit = std::ldexp(1.0, -k);
        } else {
            // No power of two fits both ends (0.5*x2 beside 20000000*x1 with x1 proven only to
            // 5e14): the row gets the default M, its widest columns named, and is checked as such.
            M = big_m(g, b, U - b, true);
            fallback = true;
        }
    }
    const Terms& row_g = scaled_g.empty() ? g : scaled_g;
    for (const auto& t : g)
        if (!host_.is_integer(t.first)) {
            host_.note_continuous_condition();
            break;
        }
    Terms row = row_g, relaxing;
    double rhs = b;
    double short_by = 0.0;  // what the rounded b + M falls short of the exact sum
    for (const Lit& c : active) {
        // c = 1 keeps the row; c = 0 relaxes it by M.
        if (c.neg) {
            relaxing.emplace_back(c.col, -M);
        } else {
            relaxing.emplace_back(c.col, M);
            const double sum = rhs + M, back = sum - rhs;
            short_by += (rhs - (sum - back)) + (M - back);
            rhs = sum;
        }
    }
    // b + M rounded up, never down: rounded down, the row with c = 1 kept g below b by a unit
    // of the sum (1e-6 at 5e9), and beside the row of the other side the two left an equality
    // of g no point.
    while (short_by > 0.0) {
        const double up = std::nextafter(rhs, kInf);
        short_by -= up - rhs;
        rhs = up;
    }
    // Rounded up by more than a tenth of that, the row as the solver sees it no longer tells its
    // threshold apart (1e10*x2 beside an M of 7e18 let x1 - 1e10*x2 pass 103 by 1024 steps), and
    // nothing after the solve can tell from those rows: the answer says so.
    if (-short_by > resolution * unit / 10) host_.note_loosened(std::fabs(rhs) / unit);
    row.insert(row.end(), relaxing.begin(), relaxing.end());
    if (fallback) host_.note_relaxing_terms(relaxing);
    host_.add_row(merged(std::move(row)), "<=", rhs);
}

void Encoder::cond_ge(const Conds& conds, const Terms& g, double b, bool strict) {
    cond_le(conds, scaled(g, -1.0), -b, strict);
}

void Encoder::cond_lin_ge(const Conds& conds, const Lin& f, double b) { cond_ge(conds, f.terms, b - f.k); }

void Encoder::cond_false(const Conds& conds) { cond_le(conds, Terms{}, -1.0); }

void Encoder::enforce_atom(const Atom& a, bool pol, const Conds& conds) {
    Prepared p = classify(a, pol);
    if (p.kind == Prepared::Const) {
        if (!p.truth) cond_false(conds);
        return;
    }
    if (p.kind == Prepared::Literal) {
        cond_lin_ge(conds, lit_lin(p.lit), 1.0);
        return;
    }
    const Atom& t = p.atom;
    if (pol) {
        if (std::isfinite(t.lo)) cond_ge(conds, t.g, t.lo, t.lo_open);
        if (std::isfinite(t.hi)) cond_le(conds, t.g, t.hi, t.hi_open);
        return;
    }
    // Outside the atom: below lo or above hi, strictly where the atom's end is closed. Over an
    // integral form strictness is a step of one.
    const double s = t.integral ? 1.0 : 0.0;
    auto below = [&](const Conds& c) { cond_le(c, t.g, t.lo - s, !t.integral && !t.lo_open); };
    auto above = [&](const Conds& c) { cond_ge(c, t.g, t.hi + s, !t.integral && !t.hi_open); };
    if (t.g.size() == 2 && t.lo == 0.0 && t.hi == 0.0 && t.g[0].second == -t.g[1].second &&
        std::fabs(t.g[0].second) == 1.0 && is_binary(t.g[0].first) && is_binary(t.g[1].first)) {
        // Two 0/1 columns that differ: x + y == 1.
        cond_le(conds, {{t.g[0].first, 1.0}, {t.g[1].first, 1.0}}, 1.0);
        cond_ge(conds, {{t.g[0].first, 1.0}, {t.g[1].first, 1.0}}, 1.0);
        return;
    }
    if (std::isfinite(t.lo) && std::isfinite(t.hi)) {
        // Outside [lo, hi]: below it or above it, as a direction column chooses.
        Lit d = Lit::column(host_.add_binary(Family::Aux));
        Conds when_below = conds, when_above = conds;
        when_below.push_back(d);
        when_above.push_back(!d);
        below(when_below);
        above(when_above);
    } else if (std::isfinite(t.lo)) {
        below(conds);
    } else {
        above(conds);
    }
}

// ------------------------------------------------------------------ truth columns

Lit Encoder::reify(const Atom& a, const std::string& op) {
    Prepared p = classify(a, true);
    if (p.kind == Prepared::Const) return Lit::constant(p.truth);
    if (p.kind == Prepared::Literal) return p.lit;
    std::string key = "cmp";
    for (const auto& [col, v] : p.atom.g) key += ":" + std::to_string(col) + "*" + number_key(v);
    key += (p.atom.lo_open ? "(" : "[") + number_key(p.atom.lo) + "," + number_key(p.atom.hi) +
           (p.atom.hi_open ? ")" : "]");
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    Lit b = Lit::column(host_.add_binary(Family::Truth));
    enforce_atom(p.atom, true, {b});
    enforce_atom(p.atom, false, {!b});
    cache_.emplace(key, b);
    cache_log_.push_back(key);
    host_.comment("# comparison truth var for " + op);
    return b;
}

Lit Encoder::lit_of(const Lin& f) {
    if (f.terms.empty()) return Lit::constant(f.k != 0.0);
    if (f.terms.size() == 1 && is_binary(f.terms[0].first)) {
        if (f.terms[0].second == 1.0 && f.k == 0.0) return Lit::column(f.terms[0].first);
        if (f.terms[0].second == -1.0 && f.k == 1.0) return Lit::column(f.terms[0].first, true);
    }
    // Any other number stands for "is not zero".
    return !reify(make_atom(f, "=="), "!=");
}

Lit Encoder::and_of(std::vector<Lit> lits) {
    std::vector<Lit> keep;
    for (const Lit& l : lits) {
        if (l.is_const()) {
            if (l.value == 0) return Lit::constant(false);
            continue;
        }
        bool dup = false;
        for (const Lit& k : keep) {
            if (k.col != l.col) continue;
            if (k.neg != l.neg) return Lit::constant(false);  // x and not x
            dup = true;
        }
        if (!dup) keep.push_back(l);
    }
    if (keep.empty()) return Lit::constant(true);
    if (keep.size() == 1) return keep[0];
    std::sort(keep.begin(), keep.end(), [](const Lit& a, const Lit& b) { return a.col < b.col; });
    std::string key = "and";
    for (const Lit& l : keep) key += (l.neg ? ":-" : ":") + std::to_string(l.col);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    int64_t y = host_.add_binary(Family::Aux);
    // y <= each operand; y >= sum of operands - (n - 1).
    Lin total;
    for (const Lit& l : keep) {
        Lin f = lit_lin(l);
        Terms row = f.terms;
        for (auto& t : row) t.second = -t.second;
        row.emplace_back(y, 1.0);
        host_.add_row(merged(std::move(row)), "<=", f.k);
        total.terms.insert(total.terms.end(), f.terms.begin(), f.terms.end());
        total.k += f.k;
    }
    total.terms.emplace_back(y, -1.0);
    host_.add_row(merged(std::move(total.terms)), "<=", static_cast<double>(keep.size()) - 1.0 - total.k);
    Lit out = Lit::column(y);
    cache_.emplace(key, out);
    cache_log_.push_back(key);
    return out;
}

Lin Encoder::compare(const Lin& left, const Lin& right, const std::string& op) {
    Lin diff = left;
    for (const auto& [c, v] : right.terms) diff.terms.emplace_back(c, -v);
    diff.terms = merged(std::move(diff.terms));
    diff.k = left.k - right.k;
    if (op == "!=") return lit_lin(!reify(make_atom(diff, "=="), op));
    return lit_lin(reify(make_atom(diff, op), op));
}

Lin Encoder::conj(const Lin& a, const Lin& b) { return lit_lin(and_of({lit_of(a), lit_of(b)})); }

Lin Encoder::disj(const Lin& a, const Lin& b) { return lit_lin(!and_of({!lit_of(a), !lit_of(b)})); }

Lin Encoder::negation(const Lin& a) { return lit_lin(!lit_of(a)); }

// ------------------------------------------------------------------ constraints

Encoder::Prepared Encoder::negate(Prepared p) const {
    if (p.kind == Prepared::Const)
        p.truth = !p.truth;
    else if (p.kind == Prepared::Literal)
        p.lit = !p.lit;
    else
        p.pol = !p.pol;
    return p;
}

Encoder::Prepared Encoder::prepare(const Value& node_in, const Env& env, bool pol) {
    DepthGuard guard(depth_);
    Value n = unwrap_parens(node_in);
    std::string t = node_type(n);
    if (t == "boolean_literal") {
        Prepared p;
        p.kind = Prepared::Const;
        p.truth = n.get("value").truthy() == pol;
        return p;
    }
    if (t == "not") return prepare(n.at("value"), env, !pol);
    if (t == "and" || t == "or" || t == "implies" || t == "implication_constraint") {
        Prepared p;
        p.kind = Prepared::Tree;
        p.node = n;
        p.env = env;
        p.pol = pol;
        return p;
    }
    if (t == "constraint" || (t == "binop" && is_comparison(n) && n.get("sem_type") == Value("boolean"))) {
        std::string op = op_of(n);
        Value left = unwrap_parens(n.at("left")), right = unwrap_parens(n.at("right"));
        bool lf = is_formula(left), rf = is_formula(right);
        if (lf != rf) {
            // A formula against a number: the truth values the comparison allows.
            const Value& other = lf ? right : left;
            Lin c = eval(other, env);
            if (c.terms.empty()) {
                bool allow0 = lf ? holds(0.0, op, c.k) : holds(c.k, op, 0.0);
                bool allow1 = lf ? holds(1.0, op, c.k) : holds(c.k, op, 1.0);
                if (allow0 == allow1) {
                    Prepared p;
                    p.kind = Prepared::Const;
                    p.truth = allow0 == pol;
                    return p;
                }
                return prepare(lf ? left : right, env, pol ? allow1 : allow0);
            }
        }
        Lin l = eval(left, env), r = eval(right, env);
        Lin diff = l;
        for (const auto& [col, v] : r.terms) diff.terms.emplace_back(col, -v);
        diff.terms = merged(std::move(diff.terms));
        diff.k = l.k - r.k;
        if (op == "!=") return classify(make_atom(diff, "=="), !pol);
        return classify(make_atom(diff, op), pol);
    }
    // A number used as a condition holds when it is not zero.
    Lin f = eval(n, env);
    return classify(make_atom(f, "=="), !pol);
}

void Encoder::enforce(const Prepared& p, const Conds& conds) {
    switch (p.kind) {
        case Prepared::Const:
            if (!p.truth) cond_false(conds);
            return;
        case Prepared::Literal:
            cond_lin_ge(conds, lit_lin(p.lit), 1.0);
            return;
        case Prepared::Cmp:
            enforce_atom(p.atom, p.pol, conds);
            return;
        case Prepared::Tree:
            enforce_tree(p.node, p.env, p.pol, conds);
            return;
    }
}

void Encoder::enforce_tree(const Value& n, const Env& env, bool pol, const Conds& conds) {
    DepthGuard guard(depth_);
    std::string t = node_type(n);
    if (t == "and" || t == "or") {
        ValueList parts;
        flatten(n, t, parts);
        if ((t == "and") == pol) {
            for (const Value& c : parts) enforce(prepare(c, env, pol), conds);
            return;
        }
        std::vector<Prepared> prepared;
        for (const Value& c : parts) prepared.push_back(prepare(c, env, pol));
        disjunction(prepared, conds);
        return;
    }
    Value ante = n.get(t == "implies" ? "left" : "antecedent");
    Value cons = n.get(t == "implies" ? "right" : "consequent");
    if (!ante.is_dict() || !cons.is_dict()) throw SemanticError("Implication without both of its sides");
    if (pol) {
        implication(ante, cons, env, conds);
    } else {
        enforce(prepare(ante, env, true), conds);
        enforce(prepare(cons, env, false), conds);
    }
}

void Encoder::implication(const Value& ante, const Value& cons, const Env& env, const Conds& conds) {
    Prepared a = prepare(ante, env, true);
    if (a.kind == Prepared::Const) {
        if (a.truth) enforce(prepare(cons, env, true), conds);
        return;
    }
    Conds when = conds;
    if (a.kind == Prepared::Literal) {
        when.push_back(a.lit);
    } else {
        // f = 0 only where the antecedent is false, so the antecedent forces f = 1.
        Lit f = Lit::column(host_.add_binary(Family::Implication));
        enforce(negate(a), {!f});
        when.push_back(f);
    }
    enforce(prepare(cons, env, true), when);
}

void Encoder::disjunction(const std::vector<Prepared>& parts, const Conds& conds) {
    std::vector<Lit> lits;
    std::vector<const Prepared*> pending;
    for (const Prepared& p : parts) {
        if (p.kind == Prepared::Const) {
            if (p.truth) return;  // one part always holds
            continue;
        }
        if (p.kind == Prepared::Literal)
            lits.push_back(p.lit);
        else
            pending.push_back(&p);
    }
    if (pending.empty()) {
        if (lits.empty()) {
            cond_false(conds);
            return;
        }
        Lin total;
        for (const Lit& l : lits) {
            Lin f = lit_lin(l);
            total.terms.insert(total.terms.end(), f.terms.begin(), f.terms.end());
            total.k += f.k;
        }
        total.terms = merged(std::move(total.terms));
        cond_lin_ge(conds, total, 1.0);
        return;
    }
    for (size_t i = 0; i + 1 < pending.size(); ++i) {
        Lit l = Lit::column(host_.add_binary(Family::Or, static_cast<size_t>(pending[i] - parts.data())));
        enforce(*pending[i], {l});
        lits.push_back(l);
    }
    // When no other part is chosen, the last one must hold.
    Conds when = conds;
    for (const Lit& l : lits) when.push_back(!l);
    enforce(*pending.back(), when);
}

void Encoder::enforce_constraint(const Value& constr, const Env& env) {
    if (node_type(constr) == "implication_constraint") {
        Value ante = constr.get("antecedent"), cons = constr.get("consequent");
        if (!ante.is_dict() || !cons.is_dict()) throw SemanticError("Implication without both of its sides");
        implication(ante, cons, env, {});
        return;
    }
    enforce(prepare(constr, env, true), {});
}

Encoder::Mark Encoder::mark() { return Mark{host_.mark(), cache_log_.size()}; }

void Encoder::rollback(const Mark& m) {
    while (cache_log_.size() > m.cache) {
        cache_.erase(cache_log_.back());
        cache_log_.pop_back();
    }
    host_.rollback(m.host);
}

}  // namespace zemra::matrixgen::logic
