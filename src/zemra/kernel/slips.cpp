#include "zemra/kernel/slips.hpp"

#include <algorithm>
#include <cmath>

namespace zemra::kernel {

namespace {

// Repairs before the answer is given up as an error.
constexpr int kMaxRepairs = 16;
// HiGHS's feasibility tolerance for a row of an integer program.
constexpr double kRowTolerance = 1e-6;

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

// An answer still resting on a slip, with the column bounds it was solved under.
struct Branch {
    double fun;
    int order;
    SolveReport report;
    std::vector<double> lower, upper, x;
    Slip slip;
};

pyb::array_t<double> array_from(const std::vector<double>& v) {
    pyb::array_t<double> a(static_cast<pyb::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

}  // namespace

std::string RowOrigins::of(int64_t row) const {
    auto at = std::upper_bound(starts.begin(), starts.end(), row);
    if (at == starts.begin()) return "row " + std::to_string(row);
    return texts[static_cast<size_t>(at - starts.begin() - 1)];
}

// The row activities are summed as SciPy's sparse product sums them (each row's entries by
// column, from zero), so the program finds the same rows failing.
std::optional<Slip> find_slip(const Problem& p, const std::vector<double>& x) {
    const int64_t n = p.num_col, m = p.num_row;
    const int32_t* flags = p.integrality.data();
    std::vector<double> whole(x);
    for (int64_t j = 0; j < n; ++j)
        if (flags[j]) whole[static_cast<size_t>(j)] = std::nearbyint(x[static_cast<size_t>(j)]);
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

// Branches hold the slipped column through its bounds at most at the whole value below it, or
// at least at the one above: there it cannot slip back, and the two keep every whole value of
// the column. A branch found infeasible is infeasible without slips too (a slip only widens
// what passes), so with no branch left and no answer that holds, no point is feasible. No
// branch's answer is worse than its best point: an answer that holds is optimal once no open
// branch beats it by more than HiGHS's own gaps.
Repaired repair_slips(const Problem& p, SolveReport first, bool zero_cost, const Budget& budget,
                      const RowOrigins& origins, const pyb::list& names) {
    std::vector<double> x = values_of(first.x);
    std::optional<Slip> slip = find_slip(p, x);
    if (!slip) return {std::move(first), std::nullopt};
    const std::string found = slip_text(*slip, x, origins, names);
    std::vector<Branch> branches;
    {
        const double* lo = p.col_lower.data();
        const double* hi = p.col_upper.data();
        branches.push_back(Branch{first.fun, 0, first, std::vector<double>(lo, lo + p.num_col),
                                  std::vector<double>(hi, hi + p.num_col), x, *slip});
    }
    std::optional<SolveReport> best;
    int made = 0, repairs = 0;
    while (!branches.empty()) {
        size_t k = 0;
        for (size_t i = 1; i < branches.size(); ++i)
            if (branches[i].fun < branches[k].fun ||
                (branches[i].fun == branches[k].fun && branches[i].order > branches[k].order))
                k = i;
        const double fun = branches[k].fun;
        // HiGHS's gaps as it now closes them: on the model's objective where that is smaller
        const double total = (p.maximize ? -fun : fun) + p.objective_offset;
        if (best && best->fun <= fun + std::max(1e-6, 1e-4 * std::min(std::fabs(fun), std::fabs(total))))
            return {std::move(*best), std::nullopt};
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
        const std::pair<double, double> sides[] = {{lo, std::min(hi, std::floor(node.x[j]))},
                                                   {std::max(lo, std::ceil(node.x[j])), hi}};
        for (const auto& [side_lo, side_hi] : sides) {
            if (!(side_lo <= side_hi)) continue;
            std::vector<double> lower = node.lower, upper = node.upper;
            lower[j] = side_lo, upper[j] = side_hi;
            Problem q = p;
            q.col_lower = array_from(lower);
            q.col_upper = array_from(upper);
            SolveReport r = solve_once(q, budget, zero_cost);
            ++made;
            if (r.optimal_point()) {
                std::vector<double> rx = values_of(r.x);
                if (std::optional<Slip> s = find_slip(p, rx))
                    branches.push_back(Branch{r.fun, made, std::move(r), std::move(lower), std::move(upper), std::move(rx), *s});
                else if (!best || r.fun < best->fun)
                    best = std::move(r);
            } else if (r.code != 2) {
                return {std::move(r), std::nullopt};
            }
        }
    }
    if (best) return {std::move(*best), std::nullopt};
    return {std::move(first),
            std::make_pair(std::string("INFEASIBLE"), "The problem is infeasible: the solver's answer held only with " +
                                                          found + ", and with the integer columns held whole no point is feasible.")};
}

}  // namespace zemra::kernel
