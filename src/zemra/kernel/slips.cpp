#include "zemra/kernel/slips.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <pybind11/stl.h>

namespace zemra::kernel {

namespace {

// Repairs before the answer is given up as an error.
constexpr int kMaxRepairs = 16;
// HiGHS's feasibility tolerance for a row of an integer program.
constexpr double kRowTolerance = 1e-6;
// What a row checked as written may be off by, in units of rounding of the sum of its terms'
// sizes: the rounding of the sum itself and of the solve's last steps.
constexpr double kRoundingUnits = 16.0;

}  // namespace

namespace {

// Each row x breaks as written, with its activity less its side (`visit(row, off)`, past the side by
// more than rounding), until `visit` returns true.
template <class Visit>
void broken_rows(const Problem& p, const std::vector<double>& x, Visit visit) {
    // Activities summed as SciPy's sparse product sums them, so both paths judge alike.
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    std::vector<double> act(static_cast<size_t>(p.num_row), 0.0), size(static_cast<size_t>(p.num_row), 0.0);
    for (int64_t j = 0; j < p.num_col; ++j)
        for (int32_t k = start[j]; k < start[j + 1]; ++k) {
            act[static_cast<size_t>(index[k])] += value[k] * x[static_cast<size_t>(j)];
            size[static_cast<size_t>(index[k])] += std::fabs(value[k]) * std::fabs(x[static_cast<size_t>(j)]);
        }
    const double* rlo = p.row_lower.data();
    const double* rhi = p.row_upper.data();
    for (int64_t i = 0; i < p.num_row; ++i) {
        const bool eq = std::isfinite(rlo[i]);
        const double b = eq ? rlo[i] : rhi[i];
        const double d = act[static_cast<size_t>(i)] - b;
        const double off = eq ? std::fabs(d) : std::max(d, 0.0);
        if (off > kRoundingUnits * DBL_EPSILON * (size[static_cast<size_t>(i)] + std::fabs(b)) && visit(i, d)) return;
    }
}

// HiGHS meets rows to its tolerance, the check to rounding: the rows x breaks held at their
// sides exactly, by the continuous columns inside their bounds, in one step of least squares
// (2*y beside a row's M of 1e7 left y = -2.95 off by 5e-11). A small system only; the caller
// checks the point it gives. As the exported program takes the step.
std::vector<double> refined(const Problem& p, const std::vector<double>& x) {
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    const int32_t* flags = p.integrality.data();
    const double* lo0 = p.col_lower.data();
    const double* hi0 = p.col_upper.data();
    std::vector<int64_t> free;
    for (int64_t j = 0; j < p.num_col; ++j)
        if (!flags[j] && lo0[j] < x[static_cast<size_t>(j)] && x[static_cast<size_t>(j)] < hi0[j]) free.push_back(j);
    if (free.empty()) return x;
    std::vector<int64_t> place(static_cast<size_t>(p.num_row), -1);  // row -> its row in the system
    std::vector<double> gap;
    broken_rows(p, x, [&](int64_t row, double off) {
        place[static_cast<size_t>(row)] = static_cast<int64_t>(gap.size());
        gap.push_back(-off);
        return false;
    });
    const auto rows = static_cast<pyb::ssize_t>(gap.size()), cols = static_cast<pyb::ssize_t>(free.size());
    if (rows == 0 || rows * cols > 250000) return x;
    pyb::array_t<double> m({rows, cols});
    double* md = m.mutable_data();
    std::fill(md, md + rows * cols, 0.0);
    for (pyb::ssize_t c = 0; c < cols; ++c) {
        const int64_t j = free[static_cast<size_t>(c)];
        for (int32_t k = start[j]; k < start[j + 1]; ++k)
            if (const int64_t r = place[static_cast<size_t>(index[k])]; r >= 0) md[r * cols + c] += value[k];
    }
    pyb::module_ np = pyb::module_::import("numpy");
    const pyb::object solved = np.attr("linalg").attr("lstsq")(m, array_from(gap), pyb::arg("rcond") = pyb::none());
    const auto step = solved[pyb::int_(0)].cast<std::vector<double>>();
    std::vector<double> y = x;
    for (size_t c = 0; c < free.size(); ++c) {
        const auto j = static_cast<size_t>(free[c]);
        y[j] = std::min(std::max(x[j] + step[c], lo0[free[c]]), hi0[free[c]]);
    }
    return y;
}

}  // namespace

int64_t failing_row(const Problem& p, const std::vector<double>& x) {
    int64_t first = -1;
    broken_rows(p, x, [&](int64_t row, double) { return first = row, true; });
    return first;
}

std::vector<double> values_of(const pyb::object& x) {
    pyb::list xs = x;
    std::vector<double> out(xs.size());
    for (size_t j = 0; j < out.size(); ++j) out[j] = xs[j].cast<double>();
    return out;
}

std::string slip_text(const Slip& s, const std::vector<double>& x, const RowOrigins& origins, const pyb::list& names) {
    return "the integer column '" + pyb::cast<std::string>(pyb::str(names[static_cast<size_t>(s.col)])) + "' at " +
           pyb::cast<std::string>(pyb::repr(pyb::float_(x[static_cast<size_t>(s.col)]))) +
           ", whole within the integrality tolerance, where " + origins.of(s.row) + " fails with it whole";
}

namespace {

// An answer still resting on a slip, with the column bounds it was solved under.
struct Branch {
    double fun;
    int order;
    SolveReport report;
    std::vector<double> lower, upper, x;
    Slip slip;
    bool probe = false;  // see Below
};

}  // namespace

double gap_at(const Problem& p, double fun) {
    const double total = (p.maximize ? -fun : fun) + p.objective_offset;
    return std::max(1e-6, 1e-4 * std::min(std::fabs(fun), std::fabs(total)));
}

double better_by(const Problem& p, double fun) {
    return p.objective_step > 0.0 ? p.objective_step / 2 : gap_at(p, fun);
}

pyb::array_t<double> array_from(const std::vector<double>& v) {
    pyb::array_t<double> a(static_cast<pyb::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

std::string RowOrigins::of(int64_t row) const {
    auto at = std::upper_bound(starts.begin(), starts.end(), row);
    if (at == starts.begin()) return "row " + std::to_string(row);
    return texts[static_cast<size_t>(at - starts.begin() - 1)];
}

std::vector<double> whole_point(const Problem& p, const std::vector<double>& x) {
    const int32_t* flags = p.integrality.data();
    std::vector<double> whole(x);
    for (int64_t j = 0; j < p.num_col; ++j)
        if (flags[j]) whole[static_cast<size_t>(j)] = std::nearbyint(x[static_cast<size_t>(j)]);
    return whole;
}

std::vector<std::pair<double, double>> branch_sides(double lo, double hi, double v) {
    // A value past its column's own bound (HiGHS's bound tolerance let it out) splits at that
    // bound's whole value, held there on one side: split at the value itself, one side would be
    // the column's whole range again, and its solve the same slip.
    double below = std::floor(v), above = std::ceil(v);
    if (v > hi) {
        above = std::floor(hi);
        below = above - 1.0;
    } else if (v < lo) {
        below = std::ceil(lo);
        above = below + 1.0;
    }
    std::vector<std::pair<double, double>> sides;
    for (auto side : {std::make_pair(lo, std::min(hi, below)), std::make_pair(std::max(lo, above), hi)})
        if (side.first <= side.second) sides.push_back(side);
    return sides;
}

// The row activities are summed as SciPy's sparse product sums them (each row's entries by
// column, from zero), so the program finds the same rows failing.
std::optional<Slip> find_slip(const Problem& p, const std::vector<double>& x) {
    const int64_t n = p.num_col, m = p.num_row;
    const std::vector<double> whole = whole_point(p, x);
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    std::vector<double> act(static_cast<size_t>(m), 0.0), act_whole(static_cast<size_t>(m), 0.0);
    for (int64_t j = 0; j < n; ++j) {
        const double xj = x[static_cast<size_t>(j)], wj = whole[static_cast<size_t>(j)];
        for (int32_t k = start[j]; k < start[j + 1]; ++k) {
            act[static_cast<size_t>(index[k])] += value[k] * xj;
            act_whole[static_cast<size_t>(index[k])] += value[k] * wj;
        }
    }
    const double* lo = p.row_lower.data();
    const double* hi = p.row_upper.data();
    for (int64_t i = 0; i < m; ++i) {
        const bool eq = std::isfinite(lo[i]);  // `<=` rows have no lower side
        const double b = eq ? lo[i] : hi[i];
        double off = act[static_cast<size_t>(i)] - b, off_whole = act_whole[static_cast<size_t>(i)] - b;
        if (eq) {
            off = std::fabs(off), off_whole = std::fabs(off_whole);
        } else {
            off = std::max(off, 0.0), off_whole = std::max(off_whole, 0.0);
        }
        if (!(off_whole > off + kRowTolerance)) continue;
        Slip s{i, -1};
        double most = -1.0;
        for (int64_t j = 0; j < n; ++j)
            for (int32_t k = start[j]; k < start[j + 1]; ++k) {
                if (index[k] != i) continue;
                double moved = std::fabs(value[k] * (whole[static_cast<size_t>(j)] - x[static_cast<size_t>(j)]));
                if (moved > most) most = moved, s.col = j;
            }
        return s;
    }
    return std::nullopt;
}

std::optional<std::vector<double>> ray_of(const Problem& p, const Budget& budget) {
    // A direction with each row's side moved to 0 along which the objective falls by kRayFall at
    // least: its continuous columns free where their bounds are, its integer ones within a reach
    // a side (an integer ray scaled to whole steps may need more than 1; a continuous column may
    // need a far longer step, y of y == 1e6*x). Searched within kRayReach first, then within
    // kRayFar: rows over 0.5*x1 and 20000000*x2 need 4e4 steps of x1 to one of x2 at least, and
    // the model was called optimal for want of that ray.
    constexpr double kRayReach = 1000.0, kRayFar = 1e8, kRayFall = 1e-6;
    if (objective_row(p, -kRayFall).cols.empty()) return std::nullopt;
    Problem r = p;
    r.has_cutoff = r.tight = r.bounding = false;
    r.presolve_off = r.exact = true;
    r.objective_step = r.objective_offset = 0.0;
    r.loose = 0.0;
    r.node_limit = 0;
    const double* lo0 = p.col_lower.data();
    const double* hi0 = p.col_upper.data();
    const int32_t* flags = p.integrality.data();
    const bool whole_steps = p.is_mip && std::find(flags, flags + p.num_col, 1) != flags + p.num_col;
    std::vector<double> rlo(static_cast<size_t>(p.num_row)), rhi(static_cast<size_t>(p.num_row));
    for (int64_t i = 0; i < p.num_row; ++i) {
        rlo[static_cast<size_t>(i)] = std::isfinite(p.row_lower.data()[i]) ? 0.0 : -INFINITY;
        rhi[static_cast<size_t>(i)] = 0.0;
    }
    r.row_lower = array_from(rlo), r.row_upper = array_from(rhi);
    // The direction within the box [lo, hi] of `q` (r, or its linear relaxation), the fall first
    // scaled by `scale`. A direction scaled down to the least fall is whole only within the
    // integrality tolerance: x2 at 4e-14 passed for 0 where the ray needs x2 = 1 beside x1 = 2.5e10;
    // and it meets its rows only within the search's feasibility tolerance: x3 left at 0 beside
    // 5e7*x3 >= 0.005*x2 with x2 at -2.5e-12. Where such a step rounded to 0 or such a row breaks
    // the direction, it is searched again with the fall scaled so that step would be a half and
    // that row's excess 1e-6, which the search cannot pass over. `stopped`: its time ran out.
    bool stopped = false;
    auto search_in = [&](Problem q, const std::vector<double>& lo, const std::vector<double>& hi,
                         double scale) -> std::optional<std::vector<double>> {
        q.col_lower = array_from(lo), q.col_upper = array_from(hi);
        q.col_cost = pyb::array_t<double>(p.num_col);
        std::fill_n(q.col_cost.mutable_data(), p.num_col, 0.0);
        const int32_t* whole = q.integrality.data();
        for (int attempt = 0; attempt < 3; ++attempt) {
            SolveReport s = solve_plain(with_rows(q, {objective_row(p, -kRayFall * scale)}), budget);
            if (s.status == "INTERRUPTED" || s.status == "TIME_LIMIT") return stopped = true, std::nullopt;
            if (!s.optimal_point()) break;
            const std::vector<double> raw = values_of(s.x);
            std::vector<double> d = whole_point(q, raw);
            for (int64_t j = 0; j < p.num_col; ++j)
                d[static_cast<size_t>(j)] = std::min(std::max(d[static_cast<size_t>(j)], lo[static_cast<size_t>(j)]), hi[static_cast<size_t>(j)]);
            double falls = 0.0;
            for (int64_t j = 0; j < p.num_col; ++j) falls += p.col_cost.data()[j] * d[static_cast<size_t>(j)];
            double excess = 0.0;
            broken_rows(q, d, [&](int64_t, double off) { return excess = std::max(excess, std::fabs(off)), false; });
            if (falls < 0.0 && excess == 0.0) return d;
            double tiny = INFINITY;  // the least integer step rounded away
            for (int64_t j = 0; j < p.num_col; ++j)
                if (whole[j] && raw[static_cast<size_t>(j)] != 0.0 && d[static_cast<size_t>(j)] == 0.0)
                    tiny = std::min(tiny, std::fabs(raw[static_cast<size_t>(j)]));
            double factor = std::isfinite(tiny) ? 0.5 / tiny : 1.0;
            if (excess > 0.0 && excess < 1e-7) factor = std::max(factor, 1e-6 / excess);
            if (!(factor > 1.0 && factor < 1e15)) break;
            scale *= factor;
        }
        return std::nullopt;
    };
    auto box = [&](double step) {
        std::vector<double> lo(static_cast<size_t>(p.num_col)), hi(static_cast<size_t>(p.num_col));
        for (int64_t j = 0; j < p.num_col; ++j) {
            const double reach = p.is_mip && flags[j] ? step : INFINITY;
            lo[static_cast<size_t>(j)] = std::isfinite(lo0[j]) ? 0.0 : -reach;
            hi[static_cast<size_t>(j)] = std::isfinite(hi0[j]) ? 0.0 : reach;
        }
        return std::make_pair(lo, hi);
    };
    if (!whole_steps) {
        const auto [lo, hi] = box(INFINITY);
        return search_in(r, lo, hi, 1.0);
    }
    for (const double step : {kRayReach, kRayFar}) {
        const auto [lo, hi] = box(step);
        if (auto d = search_in(r, lo, hi, 1.0)) return d;
        if (stopped) return std::nullopt;
    }
    // Past kRayFar, a ray of the linear relaxation scaled to whole steps: its least integer step
    // made 1 where the others come whole with it (x1 5e8 steps to one of x2 over rows of 0.002*x1
    // and 1e6*x2), the continuous columns searched again with the integer ones held there.
    Problem linear = r;
    linear.is_mip = false;
    linear.integrality = pyb::array_t<int32_t>(p.num_col);
    std::fill_n(linear.integrality.mutable_data(), p.num_col, 0);
    auto [lo, hi] = box(INFINITY);
    const std::optional<std::vector<double>> d = search_in(linear, lo, hi, 1.0);
    if (!d) return std::nullopt;
    double least = INFINITY, most = 0.0;
    for (int64_t j = 0; j < p.num_col; ++j)
        if (flags[j]) most = std::max(most, std::fabs((*d)[static_cast<size_t>(j)]));
    for (int64_t j = 0; j < p.num_col; ++j)
        if (flags[j] && std::fabs((*d)[static_cast<size_t>(j)]) > 1e-12 * most) least = std::min(least, std::fabs((*d)[static_cast<size_t>(j)]));
    if (!std::isfinite(least) || !(most / least <= 1e12)) return std::nullopt;
    for (int64_t j = 0; j < p.num_col; ++j) {
        if (!flags[j]) continue;
        const double v = (*d)[static_cast<size_t>(j)] / least;
        const double w = std::fabs(v) < 1e-9 * most / least ? 0.0 : std::nearbyint(v);
        if (std::fabs(v - w) > 1e-6 * std::max(1.0, std::fabs(v))) return std::nullopt;
        lo[static_cast<size_t>(j)] = hi[static_cast<size_t>(j)] = w;
    }
    return search_in(r, lo, hi, 0.5 / least);
}

bool unbounded_as_written(const Problem& p, const Budget& budget) {
    Problem q = p;
    q.exact = true;
    q.col_cost = pyb::array_t<double>(p.num_col);
    std::fill_n(q.col_cost.mutable_data(), p.num_col, 0.0);
    const SolveReport at = solve_plain(q, budget);
    if (!at.optimal_point()) return false;
    std::vector<double> x = values_of(at.x);
    for (int64_t j = 0; j < p.num_col; ++j)
        x[static_cast<size_t>(j)] = std::min(std::max(x[static_cast<size_t>(j)], p.col_lower.data()[j]), p.col_upper.data()[j]);
    return failing_row(p, x) < 0 && ray_of(p, budget).has_value();
}

AsWritten as_written(const Problem& p, const SolveReport& answer, const Budget& budget) {
    const std::vector<double> whole = whole_point(p, values_of(answer.x));
    const int32_t* flags = p.integrality.data();
    const double* lo0 = p.col_lower.data();
    const double* hi0 = p.col_upper.data();
    Problem q = p;
    q.is_mip = q.tight = q.has_cutoff = q.presolve_off = false;
    q.exact = true;
    q.integrality = pyb::array_t<int32_t>(p.num_col);
    std::fill(q.integrality.mutable_data(), q.integrality.mutable_data() + p.num_col, 0);
    q.col_lower = pyb::array_t<double>(p.num_col);
    q.col_upper = pyb::array_t<double>(p.num_col);
    double* lo = q.col_lower.mutable_data();
    double* hi = q.col_upper.mutable_data();
    for (int64_t j = 0; j < p.num_col; ++j) {
        const double w = whole[static_cast<size_t>(j)];
        lo[j] = lo0[j], hi[j] = hi0[j];
        if (!flags[j]) continue;
        if (!(lo0[j] <= w && w <= hi0[j])) return {};
        lo[j] = hi[j] = w;
    }
    // The answer's own point, its integer columns whole and the rest within their bounds.
    std::vector<double> own = values_of(answer.x);
    for (int64_t j = 0; j < p.num_col; ++j) {
        double& v = own[static_cast<size_t>(j)];
        v = flags[j] ? whole[static_cast<size_t>(j)] : std::min(std::max(v, lo0[j]), hi0[j]);
    }
    std::vector<double> solved = own;
    if (std::find(flags, flags + p.num_col, 0) != flags + p.num_col) {
        // (with every column integral, nothing is left to solve)
        SolveReport lp = solve_once(q, budget);
        if ((lp.code == 2 || lp.code == 4) && lp.status != "TIME_LIMIT" && lp.status != "INTERRUPTED") {
            // At 1e-10 a row whose terms reach 4e6, tight at the point, rounds past the tolerance
            // and the LP finds none: solved again at HiGHS's own, its point then checked as
            // written all the same.
            q.exact = false;
            lp = solve_once(q, budget);
            if (lp.code == 2 && lp.status != "TIME_LIMIT" && lp.status != "INTERRUPTED") {
                // HiGHS's presolve has called the LP of an integer choice infeasible where it is
                // unbounded (a column the rows let rise without end): confirmed without it, and
                // that choice's later solves run without it too.
                q.presolve_off = true;
                lp = solve_once(q, budget);
            }
        }
        if (lp.code == 3) {
            // A point of that integer choice (the LP without objective) and a ray of its LP.
            q.exact = true;
            SolveReport at = solve_once(q, budget, true);
            if (!at.optimal_point() && at.status != "TIME_LIMIT" && at.status != "INTERRUPTED") {
                // at 1e-10 beside a row of 1e8*x1 HiGHS found no point where the LP is unbounded:
                // solved again at its own tolerance, the point checked as written all the same
                q.exact = false;
                at = solve_once(q, budget, true);
                q.exact = true;
            }
            if (!at.optimal_point()) return {};
            std::vector<double> x = values_of(at.x);
            for (int64_t j = 0; j < p.num_col; ++j) {
                double& v = x[static_cast<size_t>(j)];
                v = flags[j] ? whole[static_cast<size_t>(j)] : std::min(std::max(v, lo0[j]), hi0[j]);
            }
            if (failing_row(p, x) >= 0) return {};
            if (ray_of(q, budget)) {
                SolveReport from = answer;
                from.x = pyb::cast(x);
                from.fun = pyb::module_::import("numpy").attr("dot")(p.col_cost, array_from(x)).cast<double>();
                return {AsWritten::kUnbounded, std::move(from)};
            }
            // a point and no ray as written: HiGHS called the LP unbounded beside a row of 1e8*x1
            // where the rows bound it. Solved again at its own tolerance without presolve, its
            // optimum then checked as written as any other.
            q.exact = false;
            q.presolve_off = true;
            lp = solve_once(q, budget);
        }
        if (!lp.optimal_point()) {
            if (lp.status == "TIME_LIMIT" || lp.status == "INTERRUPTED") return {AsWritten::kStopped, std::move(lp)};
            return {};
        }
        solved = values_of(lp.x);
        for (int64_t j = 0; j < p.num_col; ++j) {
            double& v = solved[static_cast<size_t>(j)];
            v = flags[j] ? whole[static_cast<size_t>(j)] : std::min(std::max(v, lo0[j]), hi0[j]);
        }
        if (failing_row(p, solved) >= 0) solved = refined(p, solved);
    }
    const double* cost = p.col_cost.data();
    auto objective = [&](const std::vector<double>& x) {
        double f = 0.0;
        for (int64_t j = 0; j < p.num_col; ++j) f += cost[j] * x[static_cast<size_t>(j)];
        return f;
    };
    // The better of the two points that hold. The solve's point comes first: it is the exact one
    // of that integer choice. The answer's own point stands where it holds and is better: at a
    // row weighing a column by 1e9, HiGHS's dual tolerance has taken a point whose objective
    // moves by 1e-9 a unit for optimal, and the check made a right answer worse (1e-3 to 1e-14).
    const int64_t solved_fails = failing_row(p, solved);
    const bool own_better =
        solved_fails >= 0 || objective(own) < objective(solved) - 1e-9 * std::max(1.0, std::fabs(objective(solved)));
    const bool own_holds = own_better && failing_row(p, own) < 0;
    if (solved_fails >= 0 && !own_holds) return {AsWritten::kFails, {}, solved_fails};
    const std::vector<double>& x = own_holds ? own : solved;
    SolveReport held = answer;
    held.x = pyb::cast(x);
    held.fun = pyb::module_::import("numpy").attr("dot")(p.col_cost, array_from(x)).cast<double>();
    return {AsWritten::kHolds, std::move(held)};
}

Cut objective_row(const Problem& p, double rhs) {
    Cut c;
    const double* cost = p.col_cost.data();
    for (int64_t j = 0; j < p.num_col; ++j)
        if (cost[j] != 0.0) c.cols.push_back(static_cast<int32_t>(j)), c.vals.push_back(cost[j]);
    c.rhs = rhs;
    return c;
}

void set_matrix(Problem& q, const std::vector<int32_t>& start, const std::vector<int32_t>& index,
                const std::vector<double>& value) {
    q.a_start = pyb::array_t<int32_t>(static_cast<pyb::ssize_t>(start.size()));
    std::copy(start.begin(), start.end(), q.a_start.mutable_data());
    q.a_index = pyb::array_t<int32_t>(static_cast<pyb::ssize_t>(index.size()));
    std::copy(index.begin(), index.end(), q.a_index.mutable_data());
    q.a_value = array_from(value);
}

Problem with_rows(const Problem& p, const std::vector<Cut>& cuts) {
    if (cuts.empty()) return p;
    Problem q = p;
    const int64_t k = static_cast<int64_t>(cuts.size());
    q.num_row = p.num_row + k;
    q.num_ub = p.num_ub + k;
    q.row_lower = pyb::array_t<double>(q.num_row);
    q.row_upper = pyb::array_t<double>(q.num_row);
    {
        const double *lo = p.row_lower.data(), *hi = p.row_upper.data();
        double *nlo = q.row_lower.mutable_data(), *nhi = q.row_upper.mutable_data();
        for (int64_t i = 0; i < q.num_row; ++i) {
            if (i < p.num_ub) {
                nlo[i] = lo[i], nhi[i] = hi[i];
            } else if (i < p.num_ub + k) {
                nlo[i] = -INFINITY, nhi[i] = cuts[static_cast<size_t>(i - p.num_ub)].rhs;
            } else {
                nlo[i] = lo[i - k], nhi[i] = hi[i - k];
            }
        }
    }
    // Each column's entries by row: its `<=` rows, the added rows, its `==` rows moved down.
    std::vector<std::vector<std::pair<int32_t, double>>> added(static_cast<size_t>(p.num_col));
    for (size_t c = 0; c < cuts.size(); ++c)
        for (size_t e = 0; e < cuts[c].cols.size(); ++e)
            added[static_cast<size_t>(cuts[c].cols[e])].emplace_back(static_cast<int32_t>(p.num_ub + static_cast<int64_t>(c)),
                                                                    cuts[c].vals[e]);
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    std::vector<int32_t> st(static_cast<size_t>(p.num_col) + 1), idx;
    std::vector<double> val;
    for (int64_t j = 0; j < p.num_col; ++j) {
        st[static_cast<size_t>(j)] = static_cast<int32_t>(idx.size());
        int32_t e = start[j];
        for (; e < start[j + 1] && index[e] < p.num_ub; ++e) idx.push_back(index[e]), val.push_back(value[e]);
        for (const auto& [r, v] : added[static_cast<size_t>(j)]) idx.push_back(r), val.push_back(v);
        for (; e < start[j + 1]; ++e) idx.push_back(static_cast<int32_t>(index[e] + k)), val.push_back(value[e]);
    }
    st[static_cast<size_t>(p.num_col)] = static_cast<int32_t>(idx.size());
    set_matrix(q, st, idx, val);
    return q;
}

namespace {

// A solve's answer, and whether it is a probe: a point without presolve, below the cutoff row,
// that holds only through a slip where presolve found none or only a worse one (then kept as
// `held`, an answer in its own right where it holds).
struct Below {
    SolveReport report;
    bool probe = false;
    std::optional<SolveReport> held;
};

// A solve with the cutoff row. Where presolve is in doubt (the model's first solve checks it by
// a solve without), its "infeasible", or its point, is checked by a solve without presolve.
// Without presolve the slips that the cutoff row shut out come back: a better point that holds
// is taken; one that holds only through a slip is a probe, whose branches are searched one level
// deep (a presolve that missed a point, and a point that a slip of one column hides).
Below solve_below(const Problem& p, Problem q, const Budget& budget, bool zero_cost) {
    SolveReport r = solve_once(q, budget, zero_cost);
    if (!q.has_cutoff || !(p.confirm_infeasible || p.doubt_presolve)) return {std::move(r)};
    if (!(r.code == 2 || (p.doubt_presolve && r.optimal_point()))) return {std::move(r)};
    q.presolve_off = true;
    SolveReport alt = solve_once(q, budget, zero_cost);
    if (!alt.optimal_point()) return {std::move(r)};
    const bool holds = !find_slip(p, values_of(alt.x));
    if (r.code == 2) return {std::move(alt), !holds};
    if (!(alt.fun < r.fun - 1e-9 * std::max(1.0, std::fabs(r.fun)))) return {std::move(r)};
    if (holds) return {std::move(alt)};
    return {std::move(alt), true, std::move(r)};
}

// A branch's solve, with integrality and rows held to kMipFeasibilityTolerance. Held so, rows
// with large coefficients can leave a feasible problem no point, or only worse ones: an
// "infeasible" is confirmed at HiGHS's own tolerance. So is a held search that runs past
// kLookNodes nodes, where no node limit is set already (held to 1e-9 over rows of 1e11, one
// searched on without end where HiGHS's own tolerance ended at once): the looser solve is a
// relaxation of the held one, so its optimum bounds the branch all the same. That solve stops at
// kLastNodes nodes (SciPy's HiGHS has searched 26 s past its time limit there, through nodes that
// solve no LP), and its end so ends the repair as its bound would.
Below solve_held(const Problem& p, Problem q, const Budget& budget, bool zero_cost) {
    q.tight = true;
    const bool probed = q.node_limit <= 0;
    if (probed) q.node_limit = kLookNodes;
    Below r = solve_below(p, q, budget, zero_cost);
    if (r.report.code != 2 && !(probed && r.report.model_status == kHighsSolutionLimit)) return r;
    q.tight = false;
    if (probed) q.node_limit = kLastNodes;
    return solve_below(p, std::move(q), budget, zero_cost);
}

}  // namespace

// First the integer columns are held at the whole values the point chose and the rest solved again:
// where that point holds, it is the answer to beat, and the whole problem is solved again at
// HiGHS's own tolerance with the row that its objective beats that answer by more than the gaps.
// HiGHS's presolve tightens the big-M rows against the bounds that row gives, where slips hide in
// the rows' full range: n pairs kept apart, which searched one column at a time open 2^n branches
// below the answer, are settled by that one solve. Where its answer still slips, branches hold the
// slipped column through its bounds at most at the whole value below it, or at least at the one
// above: there it cannot slip back, and the two keep every whole value of the column. A branch is
// solved with integrality and rows held to 1e-9 (solve_held), where a big-M of 100 cannot slip past
// the strictness margin, and with the cutoff row once an answer is in hand; of a probe's branches
// (see Below) only those that hold count. A branch found infeasible is infeasible without slips too
// (a slip only widens what passes), so with no branch left and no answer that holds, no point is
// feasible, or none better than the answer. No branch's answer is worse than its best point: an
// answer that holds is optimal once no open branch beats it by more than HiGHS's own gaps.
namespace {

// HiGHS calls a branch of the repair (p within these bounds) unbounded, or that or infeasible: a
// search for any point of it tells the two apart (without presolve where HiGHS fails with it).
// None where it has no point (HiGHS's word confirmed without presolve); the verdict "unbounded"
// with a point that holds as written, where the objective falls without end there along a ray
// with whole steps on the integer columns; else an empty Repaired, the branch not told apart (its
// solve then ends the repair, as before).
std::optional<Repaired> tell_branch(const Problem& p, const std::vector<double>& lower, const std::vector<double>& upper,
                                    const Budget& budget) {
    Problem b = p;
    b.col_lower = array_from(lower);
    b.col_upper = array_from(upper);
    Problem any = b;
    any.col_cost = array_from(std::vector<double>(static_cast<size_t>(p.num_col), 0.0));
    SolveReport point = solve_plain(any, budget);
    if (point.model_status == kHighsInfeasible || point.model_status == kHighsSolveError) {
        any.presolve_off = true;
        point = solve_plain(any, budget);
        if (point.model_status == kHighsInfeasible) return std::nullopt;
    }
    if (!point.optimal_point()) return Repaired{};
    AsWritten w = as_written(p, point, budget);
    if (w.kind == AsWritten::kUnbounded || (w.kind == AsWritten::kHolds && ray_of(b, budget)))
        return Repaired{std::move(w.report),
                        std::make_pair(std::string("UNBOUNDED"),
                                       "The problem is unbounded: a branch of the repair of the solver's answer, which "
                                       "HiGHS calls unbounded or infeasible, has a point that holds as written, and the "
                                       "objective falls without end along a ray with whole steps on the integer columns "
                                       "that keeps every row.")};
    return Repaired{};
}

Repaired repair_within(const Problem& p, SolveReport first, bool zero_cost, const Budget& budget,
                       const RowOrigins& origins, const pyb::list& names) {
    std::vector<double> x = values_of(first.x);
    std::optional<Slip> slip = find_slip(p, x);
    if (!slip) return {std::move(first), std::nullopt};
    const std::string found = slip_text(*slip, x, origins, names);
    const double* lo0 = p.col_lower.data();
    const double* hi0 = p.col_upper.data();
    const std::vector<double> lower0(lo0, lo0 + p.num_col), upper0(hi0, hi0 + p.num_col);
    std::optional<SolveReport> best;
    {
        const std::vector<double> whole = whole_point(p, x);
        std::vector<double> lower = lower0, upper = upper0;
        bool inside = true;
        const int32_t* flags = p.integrality.data();
        for (int64_t j = 0; j < p.num_col; ++j) {
            const size_t u = static_cast<size_t>(j);
            if (!flags[j]) continue;
            if (whole[u] < lower[u] || whole[u] > upper[u]) inside = false;
            lower[u] = upper[u] = whole[u];
        }
        if (inside) {
            Problem q = p;
            q.col_lower = array_from(lower);
            q.col_upper = array_from(upper);
            SolveReport r = solve_held(p, std::move(q), budget, zero_cost).report;
            if (r.optimal_point()) {
                if (!find_slip(p, values_of(r.x))) best = std::move(r);
            } else if (r.code != 2) {
                return {std::move(r), std::nullopt};
            }
        }
    }
    // The row that a point beat the answer in hand: sum(cost[j] * x[j]) <= answer - better_by (half
    // the objective's step: a relative gap of 1e-4 at 10998 passes over 10997).
    std::vector<Cut> cutoff;
    auto cut_below = [&](const SolveReport& answer) {
        cutoff.clear();
        Cut c = objective_row(p, answer.fun - better_by(p, answer.fun));
        if (!zero_cost && !c.cols.empty()) cutoff.push_back(std::move(c));
    };
    if (best) cut_below(*best);
    Branch root{first.fun, 0, first, lower0, upper0, x, *slip};
    if (!cutoff.empty()) {
        // The whole problem at HiGHS's own tolerance, below the answer in hand.
        Problem q = with_rows(p, cutoff);
        q.has_cutoff = true;
        Below below = solve_below(p, std::move(q), budget, zero_cost);
        SolveReport& r = below.report;
        if (below.held && !find_slip(p, values_of(below.held->x)) && below.held->fun < cutoff[0].rhs - kRowTolerance) {
            best = std::move(*below.held);
            cut_below(*best);
        }
        if (r.code == 2) return {std::move(*best), std::nullopt};
        if (!r.optimal_point()) return {std::move(r), std::nullopt};
        std::vector<double> rx = values_of(r.x);
        std::optional<Slip> s = find_slip(p, rx);
        // a point on the cutoff row may pass it by the row tolerance: the held answer then stands
        if (!s) return {r.fun < cutoff[0].rhs - kRowTolerance ? std::move(r) : std::move(*best), std::nullopt};
        root = Branch{r.fun, 0, std::move(r), lower0, upper0, std::move(rx), *s, below.probe};
    }
    std::vector<Branch> branches;
    branches.push_back(std::move(root));
    int made = 0, repairs = 0;
    while (!branches.empty()) {
        size_t k = 0;
        for (size_t i = 1; i < branches.size(); ++i)
            if (branches[i].fun < branches[k].fun ||
                (branches[i].fun == branches[k].fun && branches[i].order > branches[k].order))
                k = i;
        const double fun = branches[k].fun;
        if (best && best->fun <= fun + better_by(p, fun)) return {std::move(*best), std::nullopt};
        if (repairs == kMaxRepairs)
            return {std::move(branches[k].report),
                    std::make_pair(std::string("ERROR"), "The solver's answer holds only with " +
                                                             slip_text(branches[k].slip, branches[k].x, origins, names) +
                                                             "; " + std::to_string(kMaxRepairs) +
                                                             " repairs that held such columns whole found no answer "
                                                             "that holds without")};
        Branch node = std::move(branches[k]);
        branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(k));
        ++repairs;
        const size_t j = static_cast<size_t>(node.slip.col);
        const double lo = node.lower[j], hi = node.upper[j];
        for (const auto& [side_lo, side_hi] : branch_sides(lo, hi, node.x[j])) {
            std::vector<double> lower = node.lower, upper = node.upper;
            lower[j] = side_lo, upper[j] = side_hi;
            Problem q = with_rows(p, cutoff);
            q.has_cutoff = !cutoff.empty();
            q.col_lower = array_from(lower);
            q.col_upper = array_from(upper);
            Below below = solve_held(p, std::move(q), budget, zero_cost);
            SolveReport& r = below.report;
            ++made;
            if (below.held && !find_slip(p, values_of(below.held->x)) && below.held->fun < cutoff[0].rhs - kRowTolerance) {
                best = std::move(*below.held);
                cut_below(*best);
            }
            if (r.optimal_point()) {
                std::vector<double> rx = values_of(r.x);
                if (std::optional<Slip> s = find_slip(p, rx)) {
                    if (!node.probe)
                        branches.push_back(Branch{r.fun, made, std::move(r), std::move(lower), std::move(upper),
                                                  std::move(rx), *s, below.probe});
                } else if (!best || r.fun < (cutoff.empty() ? best->fun : cutoff[0].rhs - kRowTolerance)) {
                    // (a point on the cutoff row may pass it by the row tolerance: no better answer)
                    best = std::move(r);
                    cut_below(*best);
                }
            } else if (r.code != 2 && !(node.probe && r.code == 4 && r.status != "INTERRUPTED")) {
                if (r.model_status == kHighsUnboundedOrInfeasible || r.model_status == kHighsUnbounded) {
                    std::optional<Repaired> told = tell_branch(p, lower, upper, budget);
                    if (!told) continue;  // no point there
                    if (told->verdict) return std::move(*told);
                }
                // (a probe's branch that fails is passed over: it was to find an answer that holds)
                return {std::move(r), std::nullopt};
            }
        }
    }
    if (best) return {std::move(*best), std::nullopt};
    return {std::move(first),
            std::make_pair(std::string("INFEASIBLE"), "The problem is infeasible: the solver's answer held only with " +
                                                          found + ", and with the integer columns held whole no point is feasible.")};
}

}  // namespace

// The repair's solves share a bound of their own, as a check's: at most kLookTimes the time spent
// before it, at least kLookFloor (a branch held to 1e-9 over rows of 1e11 searched on without end,
// and at HiGHS's own tolerance too). Where that bound, not the caller's, ends it, the answer is no
// answer: an ERROR naming the slip, which the checks after it may yet refute with a point that holds.
Repaired repair_slips(const Problem& p, SolveReport first, bool zero_cost, const Budget& budget,
                      const RowOrigins& origins, const pyb::list& names) {
    const std::vector<double> x = values_of(first.x);
    const std::optional<Slip> slip = find_slip(p, x);
    if (!slip) return {std::move(first), std::nullopt};
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - budget.start;
    Repaired r = repair_within(p, std::move(first), zero_cost, look_budget(budget, spent.count()), origins, names);
    const std::optional<double> left = budget.left();
    const bool bound_ended = r.report.model_status == kHighsTimeLimit || r.report.model_status == kHighsSolutionLimit;
    if (!r.verdict && r.report.model_status == kHighsSolveError && r.report.status != "INTERRUPTED") {
        // HiGHS failing in a solve of the repair says nothing of the model (its answer was given
        // up for a bare "Solve error"): as one the repair's bound ended
        r.verdict = std::make_pair(std::string("ERROR"), "The solver's answer holds only with " + slip_text(*slip, x, origins, names) +
                                                             "; HiGHS failed in the repair that held such columns whole (" +
                                                             r.report.message + ")");
        r.ran_out = true;
        return r;
    }
    if (r.verdict || !bound_ended || r.report.status == "INTERRUPTED" || (left && *left <= 0.0))
        return r;
    r.verdict = std::make_pair(std::string("ERROR"),
                               "The solver's answer holds only with " + slip_text(*slip, x, origins, names) +
                                   "; the repair that held such columns whole ran out of its time (at most " +
                                   std::string(pyb::str(pyb::float_(kLookTimes))) + " times the time spent before it, at least " +
                                   std::string(pyb::str(pyb::float_(kLookFloor))) + " s) before it found an answer that holds without");
    r.ran_out = true;
    return r;
}

}  // namespace zemra::kernel
