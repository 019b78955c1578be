#include "zemra/kernel/array_solve.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/numpy.h>

#include "zemra/core/default_m_proof.hpp"
#include "zemra/core/far_integers.hpp"
#include "zemra/kernel/beyond_big_m.hpp"
#include "zemra/kernel/box_m.hpp"
#include "zemra/kernel/highs_outcome.hpp"
#include "zemra/kernel/literal_branches.hpp"
#include "zemra/kernel/slips.hpp"

namespace zemra::kernel {

namespace {

pyb::object steal(PyObject* p) {
    if (!p) throw pyb::error_already_set();
    return pyb::reinterpret_steal<pyb::object>(p);
}

template <class T>
using Arr = pyb::array_t<T, pyb::array::c_style | pyb::array::forcecast>;

// The record of a model without columns: the program's short-circuit.
pyb::dict short_circuit(const pyb::dict& a) {
    pyb::dict r;
    if (a["feasible"].cast<bool>()) {
        r["status"] = "OPTIMAL";
        r["objective_value"] = a["objective"];
    } else {
        r["status"] = "INFEASIBLE";
        r["objective_value"] = pyb::none();
    }
    r["solution"] = pyb::dict();
    return r;
}

bool all_finite(const Arr<double>& v) {
    const double* d = v.data();
    for (pyb::ssize_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(d[i])) return false;
    return true;
}

// The rows as HiGHS reads them, the program's order: the `<=` rows, then the `==` rows, the
// entries of each column by row, repeated entries summed (as SciPy's conversions do).
void build_matrix(const pyb::dict& a, Problem& p) {
    const char* const sides[] = {"ub", "eq"};
    size_t nnz = 0;
    int64_t offset[2] = {0, 0};
    Arr<int64_t> rows[2], cols[2];
    Arr<double> data[2], b[2];
    for (int s = 0; s < 2; ++s) {
        std::string k(sides[s]);
        rows[s] = Arr<int64_t>(a[pyb::str("A_" + k + "_rows")]);
        cols[s] = Arr<int64_t>(a[pyb::str("A_" + k + "_cols")]);
        data[s] = Arr<double>(a[pyb::str("A_" + k + "_data")]);
        b[s] = Arr<double>(a[pyb::str("b_" + k)]);
        nnz += static_cast<size_t>(data[s].size());
    }
    offset[1] = b[0].size();
    p.num_ub = offset[1];
    p.num_row = static_cast<int64_t>(b[0].size() + b[1].size());
    const int64_t n = p.num_col;
    // linprog's order of checks: A_ub, b_ub, A_eq, b_eq (c is checked first, by the caller).
    for (int s = 0; s < 2 && p.invalid.empty(); ++s) {
        const std::string side(sides[s]);
        if (!all_finite(data[s])) p.invalid = "A_" + side;
        else if (!all_finite(b[s])) p.invalid = "b_" + side;
    }
    if (!p.invalid.empty())
        p.invalid = "Invalid input for linprog: " + p.invalid + " must not contain values inf, nan, or None";

    p.row_lower = pyb::array_t<double>(p.num_row);
    p.row_upper = pyb::array_t<double>(p.num_row);
    {
        double* lo = p.row_lower.mutable_data();
        double* hi = p.row_upper.mutable_data();
        const double* bu = b[0].data();
        for (int64_t i = 0; i < b[0].size(); ++i) {
            lo[i] = -INFINITY;
            hi[i] = bu[i];
        }
        const double* be = b[1].data();
        for (int64_t i = 0; i < b[1].size(); ++i) lo[offset[1] + i] = hi[offset[1] + i] = be[i];
    }

    // Counting sort by column; within a column the entries come in row order because the
    // rows are visited in order (a first pass sorts by row).
    std::vector<int64_t> row_count(static_cast<size_t>(p.num_row) + 1, 0);
    for (int s = 0; s < 2; ++s) {
        const int64_t* r = rows[s].data();
        for (int64_t k = 0; k < rows[s].size(); ++k) {
            if (r[k] < 0 || r[k] >= b[s].size()) throw pyb::value_error("row index out of range");
            ++row_count[static_cast<size_t>(offset[s] + r[k]) + 1];
        }
    }
    for (size_t i = 1; i < row_count.size(); ++i) row_count[i] += row_count[i - 1];
    std::vector<int32_t> by_row_col(nnz);
    std::vector<double> by_row_val(nnz);
    std::vector<int32_t> by_row_row(nnz);
    {
        std::vector<int64_t> next(row_count.begin(), row_count.end() - 1);
        for (int s = 0; s < 2; ++s) {
            const int64_t* r = rows[s].data();
            const int64_t* c = cols[s].data();
            const double* d = data[s].data();
            for (int64_t k = 0; k < rows[s].size(); ++k) {
                if (c[k] < 0 || c[k] >= n) throw pyb::value_error("column index out of range");
                size_t at = static_cast<size_t>(next[static_cast<size_t>(offset[s] + r[k])]++);
                by_row_col[at] = static_cast<int32_t>(c[k]);
                by_row_val[at] = d[k];
                by_row_row[at] = static_cast<int32_t>(offset[s] + r[k]);
            }
        }
    }
    row_count.clear();
    row_count.shrink_to_fit();

    std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
    for (size_t k = 0; k < nnz; ++k) ++start[static_cast<size_t>(by_row_col[k]) + 1];
    for (size_t j = 1; j < start.size(); ++j) start[j] += start[j - 1];
    std::vector<int32_t> index(nnz);
    std::vector<double> value(nnz);
    {
        std::vector<int64_t> next(start.begin(), start.end() - 1);
        for (size_t k = 0; k < nnz; ++k) {
            size_t at = static_cast<size_t>(next[static_cast<size_t>(by_row_col[k])]++);
            index[at] = by_row_row[k];
            value[at] = by_row_val[k];
        }
    }
    by_row_col = {};
    by_row_val = {};
    by_row_row = {};
    // Repeated (row, column) entries are adjacent now: sum them.
    p.a_start = pyb::array_t<int32_t>(n + 1);
    int32_t* st = p.a_start.mutable_data();
    size_t w = 0;
    for (int64_t j = 0; j < n; ++j) {
        st[j] = static_cast<int32_t>(w);
        for (int64_t k = start[static_cast<size_t>(j)]; k < start[static_cast<size_t>(j) + 1]; ++k) {
            if (w > static_cast<size_t>(st[j]) && index[w - 1] == index[static_cast<size_t>(k)]) {
                value[w - 1] += value[static_cast<size_t>(k)];
            } else {
                index[w] = index[static_cast<size_t>(k)];
                value[w] = value[static_cast<size_t>(k)];
                ++w;
            }
        }
    }
    st[n] = static_cast<int32_t>(w);
    p.a_index = pyb::array_t<int32_t>(static_cast<pyb::ssize_t>(w));
    p.a_value = pyb::array_t<double>(static_cast<pyb::ssize_t>(w));
    std::copy(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(w), p.a_index.mutable_data());
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(w), p.a_value.mutable_data());
}

Problem build_problem(pyb::dict& a) {
    Problem p;
    p.col_cost = Arr<double>(a["c"]);
    p.num_col = p.col_cost.size();
    if (!all_finite(p.col_cost)) p.invalid = "Invalid input for linprog: c must not contain values inf, nan, or None";
    if (p.num_col > INT32_MAX) throw pyb::value_error("too many columns for HiGHS");
    // A missing bound travels as NaN, the same as no bound.
    Arr<double> bounds(a["bounds"]);
    p.col_lower = pyb::array_t<double>(p.num_col);
    p.col_upper = pyb::array_t<double>(p.num_col);
    {
        const double* bv = bounds.data();
        double* lo = p.col_lower.mutable_data();
        double* hi = p.col_upper.mutable_data();
        for (int64_t j = 0; j < p.num_col; ++j) {
            lo[j] = std::isnan(bv[2 * j]) ? -INFINITY : bv[2 * j];
            hi[j] = std::isnan(bv[2 * j + 1]) ? INFINITY : bv[2 * j + 1];
        }
    }
    p.integrality = pyb::array_t<int32_t>(p.num_col);
    int32_t* flags = p.integrality.mutable_data();
    std::fill(flags, flags + p.num_col, 0);
    if (!a["integrality"].is_none()) {
        Arr<int64_t> given(a["integrality"]);
        const int64_t* g = given.data();
        for (int64_t j = 0; j < std::min<int64_t>(given.size(), p.num_col); ++j) {
            flags[j] = static_cast<int32_t>(g[j]);
            if (g[j]) p.is_mip = true;
        }
    }
    p.confirm_infeasible = a.contains("slip_prone") && a["slip_prone"].cast<bool>();
    p.linear_model = !p.is_mip;
    p.doubt_presolve = a.contains("doubt_presolve") && a["doubt_presolve"].cast<bool>();
    p.second_look = a.contains("second_look") && a["second_look"].cast<bool>();
    p.presolve_hangs = a.contains("presolve_hangs") && a["presolve_hangs"].cast<bool>();
    p.wide_rows = a.contains("wide_rows") && a["wide_rows"].cast<bool>();
    p.objective_step = a.contains("objective_step") ? a["objective_step"].cast<double>() : 0.0;
    p.maximize = a["maximize"].cast<bool>();
    p.objective_offset = pyb::float_(pyb::object(a["objective_offset"])).cast<double>();
    std::string c_invalid = p.invalid;
    build_matrix(a, p);
    if (!c_invalid.empty()) p.invalid = c_invalid;
    // HiGHS has its own copy now: the triplets go before the solver starts.
    for (const char* k : {"A_eq_rows", "A_eq_cols", "A_eq_data", "A_ub_rows", "A_ub_cols", "A_ub_data"})
        PyDict_DelItemString(a.ptr(), k);
    return p;
}

// The record's solution: names to the solver's values (the floats HiGHS's binding made), as
// dict(zip(names, x)) makes it, but into a dict sized for them at once: grown step by step, it
// took twice as long (20 ms of transport 300's 90,000 columns, most of the time after the solve).
pyb::object solution_of(const pyb::object& names, const pyb::object& x) {
    const pyb::object keys = steal(PySequence_Fast(names.ptr(), "the column names are not a sequence"));
    const pyb::object values = steal(PySequence_Fast(x.ptr(), "the solution is not a sequence"));
    const Py_ssize_t n = std::min(PySequence_Fast_GET_SIZE(keys.ptr()), PySequence_Fast_GET_SIZE(values.ptr()));
    pyb::object out = steal(_PyDict_NewPresized(n));
    PyObject** k = PySequence_Fast_ITEMS(keys.ptr());
    PyObject** v = PySequence_Fast_ITEMS(values.ptr());
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyDict_SetItem(out.ptr(), k[i], v[i]) != 0) throw pyb::error_already_set();
    return out;
}

// No point within the default big-M proves nothing beyond it. The model without the rows written
// with that M is a relaxation of it (every other row holds at each of its points): where that
// relaxation has no point either, the model has none; anything else leaves the verdict open.
bool beyond_big_m_ruled_out(const Problem& p, const pyb::list& watched_rows, const Budget& budget) {
    Problem relaxed = p;
    relaxed.row_upper = pyb::array_t<double>(p.num_row);
    std::copy(p.row_upper.data(), p.row_upper.data() + p.num_row, relaxed.row_upper.mutable_data());
    double* hi = relaxed.row_upper.mutable_data();
    for (auto r : watched_rows) {
        int64_t i = r.cast<int64_t>();
        if (i >= 0 && i < p.num_ub) hi[i] = INFINITY;
    }
    RunSettings settings;
    settings.zero_cost = true;
    settings.time_limit = budget.left();
    HighsOutcome out = run_highs(relaxed, settings);
    if (out.interrupted || out.model_status != kHighsInfeasible) return out.interrupted;
    // Presolve has called this relaxation infeasible where a point held (rows of 1e10 beside
    // 0.001): its verdict stands only confirmed without it.
    settings.presolve = false;
    settings.time_limit = extra_budget(budget).left();
    out = run_highs(relaxed, settings);
    return out.interrupted || out.model_status == kHighsInfeasible;
}

}  // namespace

pyb::dict solve_from_arrays(pyb::handle generator, const SolveLimits& limits) {
    pyb::dict arrays = generator.attr("_solver_arrays")();
    BigMWatch watch;
    watch.columns = generator.attr("_fallback_bound_columns");
    if (!watch.columns.empty()) {
        watch.rows = generator.attr("_unproven_rows");
        watch.terms = generator.attr("_default_m_terms");
    }
    return solve_arrays(arrays, limits, watch);
}

namespace {

using Verdict = std::optional<std::pair<std::string, std::string>>;

// Seconds the check of a point stopped by a limit may take past it: a tenth of the time limit,
// at most half a second (a caller's own deadline, such as the solve server's, keeps a tenth).
double stopped_check_time(const std::optional<double>& time_limit) {
    return time_limit ? std::min(0.5, *time_limit / 10) : 0.5;
}

RowOrigins origins_of(const pyb::dict& a) {
    RowOrigins o;
    if (!a.contains("row_origin_starts")) return o;
    Arr<int64_t> starts(a["row_origin_starts"]);
    o.starts.assign(starts.data(), starts.data() + starts.size());
    for (auto t : pyb::list(a["row_origin_texts"])) o.texts.push_back(pyb::cast<std::string>(t));
    return o;
}

// p with every cost 0: a point found without objective is checked as written so.
Problem without_objective(Problem p) {
    p.col_cost = pyb::array_t<double>(p.num_col);
    std::fill_n(p.col_cost.mutable_data(), p.num_col, 0.0);
    return p;
}

// The integer column of x furthest from a whole value (-1 where every one is whole).
int64_t furthest_from_whole(const Problem& p, const std::vector<double>& x) {
    const int32_t* integral = p.integrality.data();
    int64_t col = -1;
    double most = 0.0;
    for (int64_t j = 0; j < p.num_col; ++j)
        if (integral[j] && std::fabs(x[j] - std::round(x[j])) > most) most = std::fabs(x[j] - std::round(x[j])), col = j;
    return col;
}

// q with column `col` held to [l, h].
Problem with_column_range(const Problem& q, int64_t col, double l, double h) {
    Problem b = q;
    std::vector<double> lower(q.col_lower.data(), q.col_lower.data() + q.num_col);
    std::vector<double> upper(q.col_upper.data(), q.col_upper.data() + q.num_col);
    lower[col] = l, upper[col] = h;
    b.col_lower = array_from(lower);
    b.col_upper = array_from(upper);
    return b;
}

// "Unbounded or infeasible" told apart: a point without objective means unbounded; none, or
// none once slips are repaired, means infeasible, and so does an infeasible linear relaxation.
// HiGHS has called a feasible integer program infeasible, with presolve and without, where any
// z1 >= 1e-11 would do (1000*v != 0 over v == 1000*z1): a point found without objective at the
// tightest tolerances without presolve refutes it where it holds as written, or where one of the
// two branches on its integer column furthest from a whole value (at most the whole value below,
// at least the one above) finds one that holds. A point that fails leaves the verdict as it was.
std::optional<SolveReport> exact_feasible_point(const Problem& p, const Budget& budget) {
    Problem q = looking(p, kExactLook);
    SolveReport again = solve_once(q, budget, true);
    if (!again.optimal_point()) return std::nullopt;
    const Problem zero = without_objective(p);  // as the points are found
    auto holds = [&](const SolveReport& r) { return as_written(zero, r, budget).kind == AsWritten::kHolds; };
    if (holds(again)) return again;
    const std::vector<double> x = values_of(again.x);
    const int64_t col = furthest_from_whole(p, x);
    if (col < 0) return std::nullopt;
    for (auto [l, h] : branch_sides(p.col_lower.data()[col], p.col_upper.data()[col], x[col])) {
        SolveReport r = solve_once(with_column_range(q, col, l, h), budget, true);
        if (r.optimal_point() && holds(r)) return r;
    }
    return std::nullopt;
}

// The linear relaxation of p, its objective kept.
Problem relaxation_of(Problem p) {
    p.is_mip = false;
    p.integrality = pyb::array_t<int32_t>(p.num_col);
    std::fill(p.integrality.mutable_data(), p.integrality.mutable_data() + p.num_col, 0);
    return p;
}

// An integer program called infeasible whose linear relaxation has points with an integer column
// past kFarInteger: HiGHS does not search such values reliably (it called one infeasible with
// presolve and without, its relaxation "unknown", where x2 = -10000000205 holds), so the verdict
// proves nothing there. `far` gets the relaxation's point, for the warning that says so; a point
// of the model found without objective that holds as written is returned, refuting the verdict.
// Where HiGHS can solve that relaxation neither way (it ended "unknown", with presolve and
// without, where x1 = -2.5e19 holds), `unsolved` is set: nothing certifies the verdict. Nothing is
// solved where every integer column's bounds lie within kFarInteger.
std::optional<SolveReport> far_infeasible_point(const Problem& p, const Budget& budget, std::vector<double>& far,
                                                bool& unsolved) {
    const int32_t* integral = p.integrality.data();
    bool within = true;
    for (int64_t j = 0; j < p.num_col; ++j)
        if (integral[j] && !(-kFarInteger <= p.col_lower.data()[j] && p.col_upper.data()[j] <= kFarInteger)) within = false;
    if (within) return std::nullopt;
    Problem relaxed = without_objective(relaxation_of(p));
    SolveReport r = solve_plain(relaxed, budget);
    if (!r.optimal_point() && r.model_status != kHighsInfeasible) {
        relaxed.presolve_off = true;
        r = solve_plain(relaxed, budget);
        unsolved = !r.optimal_point() && r.model_status != kHighsInfeasible;
    }
    if (!r.optimal_point()) return std::nullopt;
    const std::vector<double> x = values_of(r.x);
    bool past = false;
    for (int64_t j = 0; j < p.num_col; ++j) past = past || (integral[j] && std::fabs(x[static_cast<size_t>(j)]) > kFarInteger);
    if (!past) return std::nullopt;
    far = x;
    const Problem zero = without_objective(p);
    SolveReport point = solve_once(zero, budget, true);
    if (point.optimal_point() && as_written(zero, point, budget).kind == AsWritten::kHolds) return point;
    return std::nullopt;
}

// Each column's shift to its bound nearest zero, as given or as the rows imply it, where that
// bound is kFarColumn or more from zero and a row weighs the column (whole on an integer column);
// 0 elsewhere. Empty where none is, or where a column's range so implied is empty by more than
// its rounding (no point: the verdict holds, whatever HiGHS's tolerances).
std::vector<double> far_shift(const Problem& p) {
    std::vector<double> u(static_cast<size_t>(p.num_col), 0.0);
    bool any = false;
    const int32_t* start = p.a_start.data();
    const int32_t* integral = p.integrality.data();
    const auto [implied_lo, implied_hi] = implied_bounds(p);
    for (int64_t j = 0; j < p.num_col; ++j) {
        const double lo = implied_lo[static_cast<size_t>(j)], hi = implied_hi[static_cast<size_t>(j)];
        if (lo - hi > kEmptyRange * std::max({1.0, std::fabs(lo), std::fabs(hi)})) return {};
        const double near = lo > 0.0 ? lo : hi < 0.0 ? hi : 0.0;
        if (start[j] == start[j + 1] || !std::isfinite(near) || std::fabs(near) < kFarColumn) continue;
        u[static_cast<size_t>(j)] = integral[j] ? std::nearbyint(near) : near;
        any = true;
    }
    if (!any) u.clear();
    return u;
}

// p with each column x[j] replaced by u[j] + x[j]: the same rows and rays, its values moderate.
Problem shifted(const Problem& p, const std::vector<double>& u) {
    Problem q = p;
    q.col_lower = pyb::array_t<double>(p.num_col);
    q.col_upper = pyb::array_t<double>(p.num_col);
    q.row_lower = pyb::array_t<double>(p.num_row);
    q.row_upper = pyb::array_t<double>(p.num_row);
    std::vector<double> moved(static_cast<size_t>(p.num_row), 0.0);
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    for (int64_t j = 0; j < p.num_col; ++j) {
        const double s = u[static_cast<size_t>(j)];
        q.col_lower.mutable_data()[j] = p.col_lower.data()[j] - s;
        q.col_upper.mutable_data()[j] = p.col_upper.data()[j] - s;
        for (int32_t k = start[j]; k < start[j + 1]; ++k) moved[static_cast<size_t>(index[k])] += value[k] * s;
    }
    for (int64_t i = 0; i < p.num_row; ++i) {
        q.row_lower.mutable_data()[i] = p.row_lower.data()[i] - moved[static_cast<size_t>(i)];
        q.row_upper.mutable_data()[i] = p.row_upper.data()[i] - moved[static_cast<size_t>(i)];
    }
    return q;
}

// An integer program HiGHS calls infeasible whose bounds, as given and as the rows imply them, hold
// a column kFarColumn or more from zero: solved again without objective with such columns shifted
// to their bounds nearest zero. A point that holds as written, back at its place, refutes the
// verdict: beside a ray it is UNBOUNDED (the shift moves no ray), else an ERROR that says so. Where
// none is found, the verdict stands and `note` says it is not certified. Nothing is solved where no
// column is so far.
Verdict far_columns_verdict(const Problem& p, const Budget& budget, const pyb::list& names, std::optional<std::string>& note) {
    const std::vector<double> u = far_shift(p);
    if (u.empty()) return std::nullopt;
    size_t far = 0;
    for (size_t j = 0; j < u.size(); ++j)
        if (std::fabs(u[j]) > std::fabs(u[far])) far = j;
    const std::string where = "'" + pyb::cast<std::string>(names[far]) + "' at " + std::string(pyb::str(pyb::float_(u[far]))) +
                              (u[far] < 0.0 ? " or below" : " or above");
    const SolveReport s = solve_once(without_objective(shifted(p, u)), budget, true);
    if (s.status == "INTERRUPTED") return std::nullopt;
    if (s.optimal_point()) {
        std::vector<double> x = values_of(s.x);
        for (size_t j = 0; j < x.size(); ++j) x[j] += u[j];
        x = whole_point(p, x);
        bool inside = true;
        for (int64_t j = 0; j < p.num_col; ++j) {
            double& v = x[static_cast<size_t>(j)];
            const double lo = p.col_lower.data()[j], hi = p.col_upper.data()[j];
            if (p.integrality.data()[j] && !(lo <= v && v <= hi)) inside = false;
            v = std::min(std::max(v, lo), hi);
        }
        if (inside && failing_row(p, x) < 0) {
            const std::string found = "HiGHS calls the model infeasible, but a point holds as written, with " + where +
                                      " (found with the columns the model holds that far from zero shifted to their bounds)";
            if (ray_of(p, extra_budget(budget)))
                return std::make_pair(std::string("UNBOUNDED"),
                                      found + ", and the objective falls without end along a ray that keeps every row: "
                                              "the problem is unbounded.");
            return std::make_pair(std::string("ERROR"), found + ".");
        }
    }
    note = "HiGHS calls the model infeasible, but every point of it holds " + where +
           ", where its tolerances cannot tell a point from none, and a solve with such columns shifted to their "
           "bounds found none either: the verdict is not certified.";
    return std::nullopt;
}

// The verdict on "unbounded or infeasible", and on an integer program HiGHS calls unbounded (its
// presolve and tolerances have called one unbounded whose own rows bound the objective); none
// where the model was solved again in its place (res is then that solve's answer, to be checked
// as any other). `note`: what the verdict could not certify.
Verdict settle(const Problem& p, SolveReport& res, const Budget& budget, double first_time, const RowOrigins& origins,
               const pyb::list& names, std::optional<std::string>& note) {
    SolveReport feasibility = solve_once(p, budget, true);
    Verdict found;
    if (p.is_mip && feasibility.code == 2 && feasibility.status != "INTERRUPTED")
        if (std::optional<SolveReport> point = exact_feasible_point(p, budget)) feasibility = std::move(*point);
    if (p.is_mip && feasibility.optimal_point()) {
        Repaired r = repair_slips(p, feasibility, true, budget, origins, names);
        feasibility = std::move(r.report);
        found = std::move(r.verdict);
    }
    auto interrupted = [&] {
        return std::make_pair(std::string("INTERRUPTED"),
                              res.message + " Ctrl-C stopped the solves that would tell the two apart.");
    };
    if (feasibility.status == "INTERRUPTED") return interrupted();
    if (!found && feasibility.optimal_point()) {
        // The point must hold as written: one whole only within the tolerances (a column 1e-11
        // off zero beside a margin of 1e-5) has called an infeasible program unbounded.
        AsWritten w{AsWritten::kHolds};
        if (p.is_mip) w = as_written(without_objective(p), feasibility, budget);
        if (w.kind == AsWritten::kFails)
            return std::make_pair(
                std::string("ERROR"),
                res.message + " A solve without objective found only a point that does not hold as written (with its "
                              "integer columns whole, " +
                    (w.row < 0 ? std::string("no point fits its rows and bounds") : origins.of(w.row) + " fails") +
                    "): the two could not be told apart.");
        const SolveReport relaxed = p.is_mip ? solve_once(relaxation_of(p), budget) : SolveReport{};
        if (relaxed.status == "INTERRUPTED") return interrupted();
        // An integer program is unbounded as written only along a ray with whole steps on its
        // integer columns: where the search finds none, the verdict says so. Where its relaxation
        // shows no ray either, "unbounded" rests on nothing (HiGHS called a relaxation so whose own
        // objective row bounds it, beside a row scaled to 5e10*x2): the model is solved again without
        // presolve as below, and the verdict stands only where that solve gives no answer.
        bool rests_on_nothing = false;
        if (!p.is_mip || relaxed.code != 0) {
            const bool rayless = p.is_mip && !ray_of(p, extra_budget(budget));
            if (!rayless || ray_of(relaxation_of(p), extra_budget(budget))) {
                if (rayless) note = kNoRayNote;
                return std::make_pair(std::string("UNBOUNDED"),
                                      res.message + " A solve without objective found a feasible point: the problem is unbounded.");
            }
            rests_on_nothing = true;
        }
        // A point makes it unbounded only beside a ray of its linear relaxation, and that
        // relaxation has an optimum: no ray. Presolve's verdict (HiGHS's, over an integer column a
        // row bounds near 2e9) is put aside and the model solved again without presolve, its
        // answer checked as any other. That solve is bounded as the second look is (look_budget);
        // one its bound ends settles nothing.
        Problem q = p;
        q.presolve_off = true;
        SolveReport again = solve_once(q, look_budget(budget, first_time));
        if (again.status == "INTERRUPTED") return interrupted();
        const bool out_of_time = budget.left() && *budget.left() <= 0.0;
        // HiGHS's relaxation has been seen optimal where the integer program without presolve is
        // unbounded: a ray with whole steps beside the point that holds as written settles it
        if (again.code == 3 && !rests_on_nothing && ray_of(p, extra_budget(budget)))
            return std::make_pair(std::string("UNBOUNDED"),
                                  res.message + " A solve without objective found a feasible point: the problem is unbounded.");
        if (rests_on_nothing && !again.optimal_point()) {
            note = kNoRayNote;
            return std::make_pair(std::string("UNBOUNDED"),
                                  res.message + " A solve without objective found a feasible point: the problem is unbounded.");
        }
        if (again.code == 2 || again.code == 3 || again.code == 4 || (again.code == 1 && !out_of_time))
            return std::make_pair(std::string("ERROR"),
                                  res.message + " A solve without objective found a feasible point, but the linear relaxation "
                                                "has an optimum, so the problem is not unbounded; a solve without presolve did "
                                                "not settle it (" + again.message + ").");
        res = std::move(again);
        return std::nullopt;
    }
    if (feasibility.code == 2 || (found && found->first == "INFEASIBLE"))
        return std::make_pair(std::string("INFEASIBLE"),
                              res.message + " A solve without objective found no feasible point: the problem is infeasible.");
    std::string status = feasibility.message.rfind("Time limit reached.", 0) == 0 ? "TIME_LIMIT" : "ERROR";
    if (!p.is_mip)
        return std::make_pair(status, res.message + " A solve without objective did not tell the two apart (" +
                                          feasibility.message + ").");
    SolveReport relaxation = solve_once(relaxation_of(p), budget, true);
    if (relaxation.status == "INTERRUPTED") return interrupted();
    if (relaxation.code == 2)
        return std::make_pair(std::string("INFEASIBLE"),
                              res.message + " Its linear relaxation has no feasible point: the problem is infeasible.");
    return std::make_pair(status, res.message + " Neither a solve without objective (" +
                                      (found ? found->second : feasibility.message) +
                                      ") nor its linear relaxation told the two apart.");
}

// A stopped run's best point gets the check an optimal one gets: where it holds with its integer
// columns rounded, it is reported so, with the objective of that point (numpy's dot, as the
// program computes it); otherwise as found, and the message names the row its rounding breaks.
// A point stopped by a limit is then checked as written too, its solve given a moment past the
// limit (stopped_check_time): where it holds, it is reported at the checked point; where it fails,
// as found, and the message says so.
void check_stopped_point(const Problem& p, SolveReport& rep, const RowOrigins& origins, const pyb::list& names,
                         const std::optional<double>& time_limit) {
    const std::vector<double> x = values_of(rep.x);
    if (std::optional<Slip> slip = find_slip(p, x)) {
        rep.message += " The point found holds only with " + slip_text(*slip, x, origins, names) + ".";
        return;
    }
    if (rep.status == "TIME_LIMIT" || rep.status == "ITERATION_LIMIT") {
        AsWritten w = as_written(p, rep, Budget{stopped_check_time(time_limit)});
        if (w.kind == AsWritten::kHolds) {
            rep.x = w.report.x;
            rep.fun = w.report.fun;
            return;
        }
        if (w.kind == AsWritten::kFails) {
            rep.message += " The point found does not hold as written: with its integer columns whole, " +
                           (w.row < 0 ? std::string("no point fits its rows and bounds") : origins.of(w.row) + " fails") +
                           ".";
            return;
        }
    }
    const std::vector<double> whole = whole_point(p, x);
    pyb::array_t<double> w(static_cast<pyb::ssize_t>(whole.size()));
    std::copy(whole.begin(), whole.end(), w.mutable_data());
    rep.fun = pyb::module_::import("numpy").attr("dot")(p.col_cost, w).cast<double>();
    rep.x = w.attr("tolist")();
}

// The answer's integer choice leaves a linear program without end, from a point that holds as
// written along a ray that keeps every row.
Verdict unbounded_at_choice() {
    return std::make_pair(std::string("UNBOUNDED"),
                          "The problem is unbounded: at the integer columns' values of the solver's answer, a point "
                          "holds as written and the objective falls without end along a ray that keeps every row.");
}

// An optimal answer stands only where its point holds as written (as_written); it is then
// reported at that point, with that point's objective. One that fails is solved again at the
// tightest tolerances without presolve, its slips repaired, and checked again; failing still,
// it is an ERROR that says so. A check cut short by a limit or Ctrl-C leaves a stopped answer.
Verdict hold_as_written(const Problem& p, SolveReport& rep, const Budget& budget, const RowOrigins& origins,
                        const pyb::list& names) {
    AsWritten w = as_written(p, rep, budget);
    if (w.kind == AsWritten::kUnbounded) return unbounded_at_choice();
    if (w.kind == AsWritten::kFails) {
        const int64_t row = w.row;
        Problem q = p;
        q.exact = true;
        q.presolve_off = true;
        SolveReport again = solve_once(q, budget);
        if (!again.optimal_point()) {
            if (again.status == "TIME_LIMIT" || again.status == "INTERRUPTED") {
                w = {AsWritten::kStopped, std::move(again)};
            }
        } else {
            Repaired r = repair_slips(p, std::move(again), false, budget, origins, names);
            if (r.verdict) return r.verdict;
            if (r.report.optimal_point()) {
                w = as_written(p, r.report, budget);
            } else if (r.report.status == "TIME_LIMIT" || r.report.status == "INTERRUPTED") {
                w = {AsWritten::kStopped, std::move(r.report)};
            }
        }
        if (w.kind == AsWritten::kUnbounded) return unbounded_at_choice();
        if (w.kind == AsWritten::kFails)
            return std::make_pair(
                std::string("ERROR"),
                "The solver's answer does not hold as written: with its integer columns whole and the rest solved "
                "again at the tightest tolerance, " +
                    (row < 0 ? std::string("no point fits its rows and bounds") : origins.of(row) + " fails") +
                    "; a solve at that tolerance without presolve found no answer that holds either");
    }
    if (w.kind == AsWritten::kHolds) {
        rep.x = w.report.x;
        rep.fun = w.report.fun;
    } else {
        rep.status = w.report.status;
        rep.code = w.report.code;
        rep.message = w.report.message;
    }
    return std::nullopt;
}

// A check's solve that its node limit or its time ended before an answer.
bool out_of_budget(const SolveReport& r) {
    return !r.optimal_point() && (r.model_status == kHighsTimeLimit || r.model_status == kHighsSolutionLimit);
}

// HiGHS's search has been seen to end a whole step above the optimum, with presolve and without,
// at every tolerance, where the same search below that point finds it. The answer's look below
// it: a solve without presolve (held as the plan's look without presolve is), with the row that
// the objective beats the answer by half its step, or by more than HiGHS's gap. None where the
// plan leaves the looks without presolve out, or the objective has no cost.
std::optional<SolveReport> look_below(const Problem& p, const SolveReport& answer, const LookPlan& plan,
                                      const Budget& budget, bool& ran_out) {
    auto searching = std::find_if(plan.looks.begin(), plan.looks.end(), [](const Look& l) { return !l.presolve && !l.exact; });
    if (searching == plan.looks.end()) return std::nullopt;
    Cut cut = objective_row(p, answer.fun - better_by(p, answer.fun));
    if (cut.cols.empty()) return std::nullopt;
    Look look = *searching;
    look.loose = 0.0;
    SolveReport alt = solve_plain(with_rows(looking(p, look, &plan), {cut}), budget);
    ran_out = ran_out || out_of_budget(alt);
    if (!alt.optimal_point()) return std::nullopt;
    return alt;
}

// A verdict of no answer, where the exact look's point fails as written with an integer column off
// its whole value that no row shows as a slip (x1 at -1e-10, its row moved by 1e-6 whole, where
// only x1 = -1 holds): the two branches on the column furthest from whole (at most the whole value
// below, at least the one above) are solved as the look is, and a point of theirs that holds as
// written is taken (`best`, where `better`). Returns the least objective a point of the look can
// have: the branches' optima (a branch found infeasible has none), or the look's own where a
// branch ended otherwise. (p as written, q as the look solves it.)
template <class Better>
double exact_branches(const Problem& p, const Problem& q, const SolveReport& alt, const Budget& budget, std::optional<SolveReport>& best,
                      const Better& better, bool& ran_out) {
    const std::vector<double> x = values_of(alt.x);
    const int64_t col = furthest_from_whole(q, x);
    if (col < 0) return alt.fun;
    double least = INFINITY;
    for (auto [l, h] : branch_sides(q.col_lower.data()[col], q.col_upper.data()[col], x[col])) {
        SolveReport r = solve_plain(with_column_range(q, col, l, h), budget);
        ran_out = ran_out || out_of_budget(r);
        if (!r.optimal_point()) {
            if (r.code != 2) least = std::min(least, alt.fun);
            continue;
        }
        least = std::min(least, r.fun);
        AsWritten w = as_written(p, r, budget);
        if (w.kind == AsWritten::kHolds && better(w.report.fun)) best = std::move(w.report);
    }
    return least;
}

// Rows that weigh integer columns heavily: HiGHS's presolve, and its usual tolerances beside
// terms of 1e9, have been seen to cut the optimum off such rows, or every point (a feasible model
// called infeasible, or a point whose slips no repair could settle). An answer gets a second look:
// a solve at the tightest tolerances without presolve, and solves at looser integrality tolerances,
// with presolve and without (each a relaxation of the model; looks_for says how HiGHS can take
// those without presolve). Where `improve`, the best of their points that holds as written replaces an optimal
// answer where it is better; else it refutes a verdict of no answer ("infeasible", or an ERROR of
// the checks) and is the answer, where no look found a better point: it is then the optimum. A
// looser look's better point that fails as written counts only where the exact look's point did
// not hold (a looser tolerance passes points the rows as written do not: on one model every
// looser look took x0 = 2, which a margin of 1e-5 at 1e6 rules out, and the search at the tightest
// tolerances was the one to trust). An answer to improve then gets a look below it (look_below).
// A look without presolve is a relaxation of the model (or, held, a search within its window):
// where it ends optimal at a bound that the answer, a point that holds as written, beats, HiGHS's
// search itself is wrong on this model (on one it called 8 optimal with presolve and without,
// 7.5 at the tightest tolerance, where 6 holds), and `beaten` is that bound: no bound of HiGHS's
// proves the answer. Says whether it replaced the answer.
bool second_look(const Problem& p, SolveReport& rep, const Budget& budget, bool improve, const RowOrigins& origins,
                 const pyb::list& names, bool& ran_out, std::optional<double>& beaten) {
    std::optional<SolveReport> best;
    std::vector<std::pair<double, bool>> claims;  // (bound, held) of the looks without presolve
    double lowest = INFINITY, failing = INFINITY;
    bool exact_held = false;
    auto below = [](double fun, double than) { return fun < than - 1e-9 * std::max(1.0, std::fabs(than)); };
    // Points that hold as written are compared finer: 1e-9 of 2e9 passed over an optimum 2 better.
    auto better = [&](double fun) {
        const SolveReport* to = best ? &*best : improve ? &rep : nullptr;
        return !to || fun < to->fun - 1e-12 * std::max(1.0, std::fabs(to->fun));
    };
    // Where the point to improve on lies beyond the window, a held look could not search near it:
    // the look with presolve then runs as it is (on one such model the held look missed the
    // optimum by a billion).
    const LookPlan plan = looks_for(p);
    const bool beyond = rep.has_solution && !plan.holds_within(p, values_of(rep.x));
    for (Look look : plan.looks) {
        if (look.held && look.presolve && beyond) look.held = false;
        SolveReport alt = solve_plain(looking(p, look, &plan), budget);
        ran_out = ran_out || out_of_budget(alt);
        if (!alt.optimal_point()) continue;
        if (!look.presolve && alt.status == "OPTIMAL") claims.emplace_back(alt.dual_bound.value_or(alt.fun), look.held);
        if (!better(alt.fun)) {
            lowest = std::min(lowest, alt.fun);
            continue;
        }
        if (look.exact && find_slip(p, values_of(alt.x))) {
            // Whole only within the tightest tolerance (x0 at 1 - 1.5e-12, weighed by 1e12, was a
            // whole unit of a row): the slip repair settles the point on the model as written, its
            // solves at the same tolerances (at HiGHS's usual row tolerance a continuous column
            // 1e-8 off its `==` row was 1e-5 of a row weighing it by 1000, the whole margin). Not
            // a looser look's point: its repair searches the whole model again, and on one that
            // HiGHS searches without end it took a run of 0.7 s past any time limit.
            const double found = alt.fun;
            Problem exact = p;
            exact.exact = true;
            Repaired r = repair_slips(exact, std::move(alt), false, budget, origins, names);
            ran_out = ran_out || (!r.verdict && out_of_budget(r.report));
            if (r.verdict || !r.report.optimal_point()) {
                lowest = std::min(lowest, found);
                continue;
            }
            alt = std::move(r.report);
        }
        if (!better(alt.fun)) {
            lowest = std::min(lowest, alt.fun);
            continue;
        }
        AsWritten w = as_written(p, alt, budget);
        if (look.exact) exact_held = w.kind == AsWritten::kHolds;
        double& bound = w.kind == AsWritten::kFails && !look.exact ? failing : lowest;
        if (!improve && look.exact && w.kind == AsWritten::kFails) {
            bound = std::min(bound, exact_branches(p, looking(p, look, &plan), alt, budget, best, better, ran_out));
            continue;
        }
        bound = std::min(bound, alt.fun);
        if (w.kind == AsWritten::kHolds && better(w.report.fun)) best = std::move(w.report);
    }
    if (improve) {
        if (std::optional<SolveReport> alt = look_below(p, best ? *best : rep, plan, budget, ran_out); alt && better(alt->fun)) {
            AsWritten w = as_written(p, *alt, budget);
            if (w.kind == AsWritten::kHolds && better(w.report.fun)) best = std::move(w.report);
        }
    }
    if (!exact_held) lowest = std::min(lowest, failing);
    if (const SolveReport* answer = best ? &*best : improve ? &rep : nullptr) {
        for (const auto& [bound, held] : claims)
            if (bound > answer->fun + better_by(p, answer->fun) && (!held || plan.holds_within(p, values_of(answer->x))))
                beaten = std::max(beaten.value_or(bound), bound);
    }
    if (!best || (!improve && below(lowest, best->fun))) return false;
    if (improve) {
        rep.x = best->x;
        rep.fun = best->fun;
    } else {
        rep = std::move(*best);
    }
    return true;
}

// What every point that matters must meet (prove_box): with `answer`, the points no worse than it.
ProvenBox default_m_box(const Problem& p, const std::vector<RowEntry>& m_terms, const SolveReport* answer) {
    std::vector<double> costs;
    double cut = 0.0;
    if (answer) {
        costs.assign(p.col_cost.data(), p.col_cost.data() + p.num_col);
        cut = answer->fun + 1e-9 * std::max(1.0, std::fabs(answer->fun));
    }
    const int32_t* integral = p.integrality.data();
    return prove_box(std::vector<double>(p.col_lower.data(), p.col_lower.data() + p.num_col),
                     std::vector<double>(p.col_upper.data(), p.col_upper.data() + p.num_col),
                     std::vector<char>(integral, integral + p.num_col), row_entries(p),
                     std::vector<double>(p.row_lower.data(), p.row_lower.data() + p.num_row),
                     std::vector<double>(p.row_upper.data(), p.row_upper.data() + p.num_row), m_terms,
                     answer ? &costs : nullptr, cut);
}

// The least cost.x over the columns' bounds (-inf where a bound it needs is missing).
double objective_floor(const Problem& p) {
    const double* cost = p.col_cost.data();
    const double* lo = p.col_lower.data();
    const double* hi = p.col_upper.data();
    double floor = 0.0;
    for (int64_t j = 0; j < p.num_col; ++j) {
        if (cost[j] > 0.0) floor += cost[j] * lo[j];
        else if (cost[j] < 0.0) floor += cost[j] * hi[j];
    }
    return floor;
}

// An integer program whose objective has no floor over the columns' bounds, whose linear
// relaxation is unbounded (with presolve and without) and which has a point, is unbounded: yet
// HiGHS's search for its optimum chases ever better points without end (-1e6, then -9e11 over
// free integer columns whose sum the objective weighs). The relaxation's answer then stands for
// the first solve's, and the verdict on an unbounded integer program settles it (settle): it
// finds its point again and certifies the ray. Where no point is found, the model is solved as
// any other (presolve proves such a model infeasible at once, where a search does not end).
//
// `either`: one of the two relaxations unbounded will do, where the first solve's runs with
// presolve and without both ran past their probe (first_solve): HiGHS without presolve has called
// such a relaxation "unknown", and one over rows of 1e-8 slopes optimal, where it is unbounded.
std::optional<SolveReport> unbounded_relaxation(const Problem& p, const Budget& budget, bool either = false) {
    if (!p.is_mip || std::isfinite(objective_floor(p))) return std::nullopt;
    // Ctrl-C ends the solve here, with no point (these runs' points are no answer)
    auto stopped = [](SolveReport r) {
        r.has_solution = false;
        return r;
    };
    Problem q = relaxation_of(p);
    SolveReport relaxed = solve_plain(q, budget);
    if (relaxed.status == "INTERRUPTED") return stopped(std::move(relaxed));
    if (relaxed.model_status != kHighsUnbounded && !either) return std::nullopt;
    if (relaxed.model_status != kHighsUnbounded || !either) {
        q.presolve_off = true;
        SolveReport again = solve_plain(q, budget);
        if (again.status == "INTERRUPTED") return stopped(std::move(again));
        if (again.model_status != kHighsUnbounded) return std::nullopt;
        if (relaxed.model_status != kHighsUnbounded) relaxed = std::move(again);
    }
    SolveReport point = solve_plain(without_objective(p), budget);
    if (point.status == "INTERRUPTED") return stopped(std::move(point));
    if (!point.optimal_point()) return std::nullopt;
    return relaxed;
}

// The first solve of the model. HiGHS's presolve has stalled at the root of an integer program
// whose rows span 1e-3..5e10 (no node in minutes, where a run without presolve ended in 0.1 s), and
// its search has chased ever better points of an unbounded one whose run without presolve called it
// unbounded at once. So the run with presolve gets kPresolveProbe seconds; where they end it, one
// without presolve gets as long, and where they end that too, a model whose objective has no floor
// is settled as unbounded where either relaxation is unbounded and it has a point (as
// unbounded_relaxation). A run a probe ended is no answer, and its time no measure of the model
// (SolveReport::probe_time). Otherwise the better of the probes' points is the answer, but
// unfinished (SolveReport::unfinished): only the final check certifies it (the run with presolve
// has searched on without end over a gap of 1e5 that a row weighing a free integer by 1e8 held
// open). Where neither found a point, the run with presolve goes on for kPresolveProbe seconds and
// kLastNodes nodes more, and its point, where its bound ends it with one, is such an answer; where
// it ends without one, the run goes on to its end.
SolveReport first_solve(const Problem& p, const Budget& budget, bool proving) {
    if (!p.is_mip || p.presolve_off || p.presolve_hangs || !p.wide_rows) return solve_once(p, budget, false, proving);
    const auto began = std::chrono::steady_clock::now();
    SolveReport r = solve_once(p, budget, false, proving, kPresolveProbe);
    if (!r.probe_ended) return r;
    if (!(r.has_solution && r.x && !r.x.is_none())) {
        // A linear relaxation without a point proves there is none, where no search ends (HiGHS
        // without presolve looped on in its node queue past its limit on wide 14701/13, whose
        // relaxation has no point): presolve's word confirmed without it.
        Problem lp = relaxation_of(p);
        SolveReport relaxed = solve_plain(lp, budget);
        if (relaxed.model_status == kHighsInfeasible) {
            lp.presolve_off = true;
            relaxed = solve_plain(lp, budget);
            if (relaxed.model_status == kHighsInfeasible) {
                relaxed.probe_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                return relaxed;
            }
        }
    }
    Problem q = p;
    q.presolve_off = true;
    const auto second = std::chrono::steady_clock::now();
    SolveReport probed = std::move(r);
    r = solve_once(q, budget, false, proving, kPresolveProbe);
    if (!r.probe_ended) {
        r.probe_time = std::chrono::duration<double>(second - began).count();
        return r;
    }
    // (an unbounded model's search chases ever better points with presolve and without)
    const auto third = std::chrono::steady_clock::now();
    std::optional<SolveReport> unbounded = unbounded_relaxation(p, budget, true);
    if (unbounded) {
        unbounded->probe_time = std::chrono::duration<double>(third - began).count();
        return std::move(*unbounded);
    }
    std::vector<SolveReport> points;
    for (SolveReport* run : {&probed, &r})
        if (run->has_solution && run->x && !run->x.is_none()) points.push_back(std::move(*run));
    if (points.empty()) {
        // (and at most kLastNodes nodes: HiGHS's clock has run 40 s past a limit of 10 s here)
        Problem last = p;
        last.node_limit = kLastNodes;
        const std::optional<double> left = budget.left();
        r = solve_once(last, Budget{left ? std::min(*left, kPresolveProbe) : kPresolveProbe}, false, proving);
        const std::optional<double> after = budget.left();
        r.probe_time = std::chrono::duration<double>(third - began).count();
        const bool ended = r.model_status == kHighsTimeLimit || r.model_status == kHighsSolutionLimit;
        if (!ended || r.status == "INTERRUPTED" || (after && *after <= 0.0)) return r;
        if (!(r.has_solution && r.x && !r.x.is_none())) {
            // no run found a point: the search goes on to its end, as HiGHS's own would (its
            // limit's status, where the user set none, would be no answer)
            r = solve_once(p, budget, false, proving);
            r.probe_time = std::chrono::duration<double>(third - began).count();
            return r;
        }
        points.push_back(r);
    }
    auto best = std::min_element(points.begin(), points.end(), [](const SolveReport& a, const SolveReport& b) { return a.fun < b.fun; });
    SolveReport answer = std::move(*best);
    answer.code = 0;
    answer.model_status = kHighsOptimal;
    answer.status = "OPTIMAL";
    answer.message = "Optimization terminated successfully. (HiGHS Status 7: Optimal)";
    answer.dual_bound.reset();
    answer.unpresolved_bound.reset();
    answer.gap_open = false;
    answer.probe_ended = false;
    answer.unfinished = true;
    answer.probe_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return answer;
}

// The dual bound of p, its solve bounded as the second look's are (kLookNodes, `budget`), or none
// where it ends without an answer. Without presolve where presolve is in doubt: on a one-machine
// model HiGHS's presolve ended at 158 with a dual bound of 158 where 157.5 holds, and a search
// without it found 157.5. Elsewhere with it, as the answer was found (without it, a free integer
// column's dive ran to the node limit where presolve settled the bound at once).
std::optional<double> certificate_bound(Problem q, const Budget& budget) {
    q.presolve_off = q.doubt_presolve;
    q.bounding = true;  // at HiGHS's usual 1e-6 a start slipped a whole unit past a default M (28 for 29)
    q.node_limit = kLookNodes;
    SolveReport r = solve_plain(q, budget);
    return r.optimal_point() ? r.dual_bound : std::nullopt;
}

// An answer that holds as written is the optimum, proven, where no point of the model can beat it
// by more than the solve's own gap (better_by): where it reaches the objective's floor over the
// columns' bounds.
bool at_objective_floor(const Problem& p, const SolveReport& answer) {
    const double floor = objective_floor(p);
    return std::isfinite(floor) && answer.fun - floor <= better_by(p, answer.fun);
}

// p without the `<=` rows `dropped` (the others in their order, as the program's A_ub[keep]).
Problem without_ub_rows(const Problem& p, const pyb::list& dropped) {
    std::vector<int64_t> out;
    for (auto r : dropped) {
        const int64_t i = r.cast<int64_t>();
        if (i >= 0 && i < p.num_ub) out.push_back(i);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return without_rows(p, out);
}

// Or where it lies within that of a dual bound of the model as written: where the box proves the
// default M cut off nothing no worse than the answer, the model's own bound (a solve of these very
// arrays: slips through the integrality tolerance only widen what HiGHS searched); where it leaves
// that M unproven, the bound of the model without the rows written with it, a relaxation of the
// model as written (every other row holds at each of its points). Each solved as
// certificate_bound says. The answer must be the point as written, not the solve's: a slipped point's
// objective lies below what holds (164.5 where 170.5 is the optimum). Then nothing is solved again:
// no second look, no check beyond the default M.
// A point as written that a bound's own solve calls beaten by more than that (HiGHS has called
// a relaxation with a ray optimal, a reduced cost of 1e-8 within its tolerance) shows the bound
// false: it proves nothing.
bool within_bound(const Problem& p, const SolveReport& answer, const std::optional<double>& bound) {
    return bound && std::fabs(answer.fun - *bound) <= better_by(p, answer.fun);
}

std::string searches_disagree(const Problem& p, double bound) {
    const double shown = (p.maximize ? -bound : bound) + p.objective_offset;
    return kSearchesDisagree[0] + std::string(pyb::str(pyb::float_(shown))) + kSearchesDisagree[1];
}

// No point meets the bounds, or the default M cut none off: "infeasible" is proven.
bool settled_infeasible(const ProvenBox& box) { return box.empty || box.exact; }

// The linear relaxation of the model without the rows written with the default M bounds every
// point: HiGHS's integer search has no reliable bound where integer columns reach past 2e9, where
// its LP has one (a row 10*x1 + 0.5*x2 <= 28 that bounds the objective itself); an LP HiGHS calls
// optimal counts only where no ray of it is found.
std::optional<double> linear_bound(const Problem& p, const pyb::list& rows, const Budget& bounded) {
    const Problem lp = relaxation_of(without_ub_rows(p, rows));
    const SolveReport relaxed = solve_plain(lp, bounded);
    if (!relaxed.optimal_point() || ray_of(lp, bounded)) return std::nullopt;
    return relaxed.fun;
}

bool linear_bound_proven(const Problem& p, const SolveReport& point, const pyb::list& rows, const Budget& bounded) {
    return within_bound(p, point, linear_bound(p, rows, bounded));
}

// A point beyond the default M that holds as written (its integer choice solved as written) is
// the optimum, proven, where no point of the model can beat it by more than the solve's own gap:
// where it reaches the objective's floor; or lies within that of the dual bound of the model
// without the rows written with the default M (a relaxation of the model as written), or of its
// linear relaxation; or, where
// the box at it proves the far M cut off no point no worse than it, of the far model's own dual
// bound. Each solved as the certificate's are (certificate_bound), within one `bounded`.
bool far_point_proven(const Problem& p, const SolveReport& point, const pyb::list& rows, const FarModel& far,
                      const Budget& bounded) {
    if (at_objective_floor(p, point)) return true;
    const Problem rest = without_ub_rows(p, rows);
    if (within_bound(p, point, certificate_bound(rest, bounded))) return true;
    if (linear_bound_proven(p, point, rows, bounded)) return true;
    std::vector<RowEntry> far_terms;
    for (const DefaultMTerm& t : far.terms) far_terms.push_back({t.row, t.col, t.coef});
    // (a far model held within a window bounds only that window: the bound and the box come from
    // the far model with those columns continuous)
    return default_m_box(far.open, far_terms, &point).exact && within_bound(p, point, certificate_bound(far.open, bounded));
}

// HiGHS refuses a model with a coefficient it cannot take (linprog reads that as infeasible):
// the message names the first such coefficient and the constraint of its row.
std::string refusal(const Problem& p, const std::string& message, const RowOrigins& origins) {
    std::string text = "HiGHS refused the model " + message;
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    int64_t row = -1;
    double v = 0.0;
    for (int64_t j = 0; j < p.num_col; ++j)  // the first by row, then by column
        for (int32_t k = start[j]; k < start[j + 1]; ++k)
            if (std::fabs(value[k]) >= 1e15 && (row < 0 || index[k] < row)) row = index[k], v = value[k];
    if (row < 0) return text;
    return text + ": " + origins.of(row) + " has a coefficient of " + pyb::cast<std::string>(pyb::repr(pyb::float_(v))) +
           ", and HiGHS takes none of magnitude 1e15 or more";
}

// `cut_nothing`, where given, learns whether the bounds every point as good as the answer meets
// keep the rows written with the default M within its reach.
pyb::dict solved(pyb::dict a, const SolveLimits& limits, const BigMWatch& big_m, bool* cut_nothing = nullptr) {
    pyb::module_ time = pyb::module_::import("time");
    pyb::list names = a["var_names"];
    const RowOrigins origins = origins_of(a);
    const bool watch = !big_m.columns.empty() && !big_m.rows.empty();
    // As in the program, the matrix is built before its try block: a failure here is raised.
    Problem p = build_problem(a);

    pyb::dict results;
    try {
        if (!p.invalid.empty()) {
            results["status"] = "ERROR";
            results["message"] = p.invalid;
            results["objective_value"] = pyb::none();
            return results;
        }
        pyb::object start = time.attr("time")();
        Budget budget{limits.time_limit};
        if (limits.since)  // time.monotonic() reads the steady clock
            budget.start = std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(*limits.since)));
        std::vector<RowEntry> m_terms;  // the default big-M's
        for (auto t : big_m.terms) {
            pyb::tuple e = t.cast<pyb::tuple>();
            m_terms.push_back({e[0].cast<int64_t>(), e[1].cast<int64_t>(), e[2].cast<double>()});
        }
        // (rows the user wrote heavy keep the second look: presolve has cut the optimum off such rows,
        // and with it the dual bound)
        const bool heavy_own = a.contains("heavy_own") && a["heavy_own"].cast<bool>();
        const bool proving = watch && !heavy_own;  // an answer's certificate may need a dual bound
        const auto first_began = std::chrono::steady_clock::now();
        std::optional<SolveReport> unbounded = unbounded_relaxation(p, budget);
        SolveReport rep = unbounded ? std::move(*unbounded) : first_solve(p, budget, proving);
        // a dual bound of the model as given, from a solve without presolve held tight
        const std::optional<double> first_bound = rep.unpresolved_bound;
        const bool gap_open = rep.gap_open;
        const bool unfinished = rep.unfinished;
        // (a re-solve to a narrower gap that its bound ended, and runs a probe ended, are no measure of
        // the model: the checks' budgets, a multiple of this, would grow with them)
        const double first_time =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - first_began).count() - rep.gap_time -
            rep.probe_time;
        Verdict verdict;
        if (rep.model_status == kHighsModelError) verdict = std::make_pair(std::string("ERROR"), refusal(p, rep.message, origins));
        std::optional<std::string> settle_note;
        bool undecided = false;  // "unbounded or infeasible", or a repair its bound ended, left an ERROR
        // A repair of the answer's slips may end where HiGHS calls a branch unbounded, or unbounded
        // or infeasible: that is settled as such a first solve is, not left a bare ERROR.
        if (!verdict && p.is_mip && rep.optimal_point()) {
            Repaired r = repair_slips(p, std::move(rep), false, budget, origins, names);
            rep = std::move(r.report);
            verdict = std::move(r.verdict);
            undecided = r.ran_out;  // (the search for a ray past the default M below may yet settle it)
        }
        // (an integer program HiGHS fails on with every retry's options has been unbounded: settled
        // as one it could not tell)
        if (!verdict &&
            (rep.model_status == kHighsUnboundedOrInfeasible ||
             (p.is_mip && (rep.model_status == kHighsUnbounded || rep.model_status == kHighsSolveError))) &&
            rep.status != "INTERRUPTED") {
            verdict = settle(p, rep, budget, first_time, origins, names, settle_note);
            undecided = verdict && verdict->first == "ERROR";
        }
        // A linear program called unbounded is so as written only beside a point and a ray that hold
        // as written: looked for only where it is called so, within a check's budget.
        const bool linear_unbounded = !p.is_mip && rep.status != "INTERRUPTED" &&
                                      (verdict ? verdict->first == "UNBOUNDED" : rep.model_status == kHighsUnbounded);
        const bool linear_uncertified = linear_unbounded && !unbounded_as_written(p, extra_budget(budget));
        if (!verdict && p.is_mip && rep.optimal_point()) {
            Repaired r = repair_slips(p, std::move(rep), false, budget, origins, names);
            rep = std::move(r.report);
            verdict = std::move(r.verdict);
            undecided = undecided || r.ran_out;
            // the answer solved again in settle's place repairs to such a branch too: the two are not
            // told apart, and the search for a ray past the default M below may yet settle it
            if (!verdict && rep.status != "INTERRUPTED" &&
                (rep.model_status == kHighsUnboundedOrInfeasible || rep.model_status == kHighsUnbounded)) {
                std::string text = rep.message + " The repair of the answer's slips ended at a branch HiGHS calls so, "
                                                 "and the two could not be told apart";
                if (watch)
                    text += ": the model may be unbounded past the default big-M in '" +
                            pyb::cast<std::string>(big_m.columns[0].cast<pyb::tuple>()[0]) + "'; give it a bound in the model";
                verdict = std::make_pair(std::string("ERROR"), text + ".");
                undecided = true;
            }
        }
        if (!verdict && p.is_mip && rep.optimal_point()) verdict = hold_as_written(p, rep, budget, origins, names);
        // The box at an answer depends only on its objective: worked out once for each objective
        // the checks below meet (the certificate, the box-M solve, the proof, the warning's note).
        std::optional<std::pair<double, ProvenBox>> box_at;
        auto box_of = [&](const SolveReport& r) -> const ProvenBox& {
            if (!box_at || box_at->first != r.fun) box_at.emplace(r.fun, default_m_box(p, m_terms, &r));
            return box_at->second;
        };
        auto exact_at = [&](const SolveReport& r) { return box_of(r).exact; };
        // Where the box proves the default M: the model again with each such row's M shrunk to its
        // reach over the box (with_box_m), at HiGHS's usual tolerances, without presolve where
        // presolve is in doubt, within the second look's time (no node limit: at 10,000 nodes a
        // ten-job schedule's search had not reached the optimum it then proved). Its point (the best
        // found where its time ends it) that holds as written and beats the answer replaces it; one
        // within that solve's gap of its own dual bound, where it ended, is the optimum, proven.
        auto box_m_answer = [&]() {
            const ProvenBox& box = box_of(rep);
            std::optional<Problem> q = box.exact ? with_box_m(p, m_terms, box) : std::nullopt;
            if (!q) return false;
            q->presolve_off = q->doubt_presolve;
            const SolveReport r = solve_plain(*q, look_budget(budget, first_time));
            AsWritten w = r.has_solution && r.x && !r.x.is_none() ? as_written(p, r, budget) : AsWritten{};
            if (w.kind != AsWritten::kHolds) return false;
            if (w.report.fun < rep.fun - better_by(p, rep.fun)) rep.x = w.report.x, rep.fun = w.report.fun;
            return r.status == "OPTIMAL" && within_bound(p, rep, r.dual_bound);
        };
        bool certified = false;
        if (!verdict && p.is_mip && rep.status == "OPTIMAL" && rep.optimal_point()) {
            certified = at_objective_floor(p, rep);
            if (!certified && proving) {
                const bool exact = exact_at(rep);
                if (exact && first_bound) {
                    // the first solve's check without presolve was that solve, run to its end
                    certified = within_bound(p, rep, first_bound) || box_m_answer();
                } else {
                    // The box-M solve before the bound of the model as given: on a ten-job schedule
                    // that bound's search ran to its node limit short of the optimum the box-M
                    // solve then proved in half the time.
                    certified = exact && box_m_answer();
                    if (!certified) {
                        const Budget bounded = look_budget(budget, first_time);
                        certified = within_bound(p, rep, certificate_bound(exact ? p : without_ub_rows(p, big_m.rows), bounded));
                    }
                }
            }
        }
        bool look_ran_out = false;
        std::optional<double> look_beaten;  // a look's bound the answer beats
        if (p.is_mip && p.second_look && !certified) {
            const bool answered = !verdict && rep.status == "OPTIMAL" && rep.optimal_point();
            const bool refutable = verdict ? (verdict->first == "ERROR" || verdict->first == "INFEASIBLE") && rep.optimal_point()
                                           : rep.model_status == kHighsInfeasible;
            if (answered || refutable) {
                // its solves share one budget (kLookNodes each, their time together)
                Problem looked = p;
                looked.node_limit = kLookNodes;
                if (second_look(looked, rep, look_budget(budget, first_time), answered, origins, names, look_ran_out,
                                look_beaten))
                    verdict.reset();
            }
        }
        pyb::object end = time.attr("time")();

        std::vector<std::string> notes;  // the record's warnings
        if (settle_note) notes.push_back(*settle_note);
        if (linear_uncertified) notes.push_back(kLinearNoRayNote);
        // (the look's notes stand here, unless the answer is proven without HiGHS's search: below)
        size_t look_at = notes.size();
        const double m = watch ? pyb::module_::import("zemra.matrixgen").attr("BIG_M_DEFAULT").cast<double>() : 0.0;
        const std::string m_text = "(BIG_M_DEFAULT = " + std::string(pyb::str(pyb::float_(m))) + ")";
        std::vector<DefaultMTerm> terms;
        std::vector<std::string> columns;
        if (watch) {
            for (const RowEntry& t : m_terms) terms.push_back({t.row, t.col, t.value});
            for (auto c : big_m.columns) columns.push_back(pyb::cast<std::string>(c.cast<pyb::tuple>()[0]));
        }
        // A point the choices of the literals found (it holds as written) where their own bounds
        // prove nothing (integer columns that may pass 2e9 void every integer search's bound) is
        // proven at the objective's floor or by the linear relaxation of the model without the rows
        // written with the default M (a row of the model that bounds its objective itself).
        auto branch_point_proven = [&](const SolveReport& point) {
            return at_objective_floor(p, point) || linear_bound_proven(p, point, big_m.rows, extra_budget(budget));
        };
        // A point beyond the default M that shows its answer wrong (a better one, or one where it
        // found none) is the answer where it is proven the optimum (far_point_proven).
        auto answer_far = [&](const SolveReport& point, const std::string& col) {
            if (!far_point_proven(p, point, big_m.rows, far_model(p, terms, m, names, columns), extra_budget(budget)))
                return false;
            rep = point;
            verdict.reset();
            certified = true;
            notes.push_back("the default big-M " + m_text + " cut off the optimum: the answer comes from a solve with the rows "
                            "written with it relaxed further, holds as written, and is proven optimal; give '" + col +
                            "' a bound in the model");
            return true;
        };
        // An optimum is no optimum where the model has no end: where the objective has no floor over
        // the columns' bounds, a ray of the model without the rows written with the default M (every
        // row where there are none), from a point that holds as written with the rows the ray breaks
        // relaxed by their literals, shows it unbounded. HiGHS has called such a model optimal, its
        // dual bound claimed. So it decides where "unbounded or infeasible" was left an ERROR, past the
        // default M (the relaxation's optimum, which that M gives it, said "not unbounded").
        // The search runs here, and again after the checks below where it had no answer to start
        // from and they turn a verdict of no answer into an optimum (ray_looked).
        bool ray_looked = false;
        bool ray_found = false;  // the verdict is a ray that holds as written
        const size_t answer_notes = notes.size();  // the notes below speak of an answer a ray refutes
        // (`start`: a point that holds as written where no answer stands, to start the ray from)
        auto ray_check = [&](const SolveReport* start = nullptr) {
            // (a search without an answer to start from runs again once the checks below give one)
            const SolveReport* from = start ? start : !verdict && rep.status == "OPTIMAL" && rep.has_solution ? &rep : nullptr;
            ray_looked = from != nullptr;
            std::vector<int64_t> m_rows;
            if (watch)
                for (auto r : big_m.rows) m_rows.push_back(r.cast<int64_t>());
            std::sort(m_rows.begin(), m_rows.end());
            m_rows.erase(std::unique(m_rows.begin(), m_rows.end()), m_rows.end());
            if (unbounded_beyond_big_m(p, terms, m_rows, extra_budget(budget), from)) {  // a check: bounded as one
                ray_found = true;
                verdict = std::make_pair(std::string("UNBOUNDED"), watch ? std::string(kUnboundedPastM) + columns[0] + "' a bound in the model"
                                                                         : std::string(kUnboundedRay));
            }
        };
        const bool no_floor = p.is_mip && !std::isfinite(objective_floor(p));
        const bool answered = !verdict && rep.status == "OPTIMAL" && rep.has_solution;
        undecided = undecided && verdict && verdict->first == "ERROR";
        if ((answered || undecided) && no_floor) ray_check();
        undecided = undecided && watch;
        // Where the bounds every better point must meet leave the default M room for all of them,
        // the answer is proven and nothing is searched beyond it. Else the far check decides: only
        // a better point that holds as written shows the answer wrong.
        if (!verdict && !certified && watch && rep.status == "OPTIMAL" && rep.has_solution &&
            !exact_at(rep)) {
            // the model may be unbounded in that column, or the default M may cut off its optimum
            auto depends = [&](const std::string& col) {
                return std::make_pair(std::string("ERROR"),
                                      "The solution depends on the default big-M " + m_text + ": '" + col +
                                          "' stops only where that M allows, so the model may be unbounded in it or "
                                          "its optimum cut off; give '" + col + "' a bound in the model");
            };
            // the far check's solves share one budget, as the second look's do: where it runs out
            // before the time limit, the answer stands unchecked
            BeyondBigM beyond = check_beyond_big_m(p, terms, m, rep, look_budget(budget, first_time), budget, origins, names, columns);
            const std::optional<double> left = budget.left();
            if (beyond.kind == BeyondBigM::Stopped && beyond.status == "TIME_LIMIT" && (!left || *left > 0.0)) {
                beyond.kind = BeyondBigM::Undecided;
                beyond.message = "its time, at most " + std::string(pyb::str(pyb::float_(kLookTimes))) +
                                 " times the first solve's, ran out";
            }
            // Where the far check leaves the answer unchecked, each choice of the literals of the rows
            // written with the default M, solved without them, may find the point that M cut off
            // and prove it (a row's M too small for its own terms: 1e6*x2 at x2 = 3e5, which no
            // far M reached).
            bool branched = false, proven = false;
            const bool unchecked = beyond.kind == BeyondBigM::Holds || beyond.kind == BeyondBigM::Undecided ||
                                   beyond.kind == BeyondBigM::Unreached;
            if (unchecked) {
                if (const auto branches = literal_branches(p, terms, look_budget(budget, first_time), origins, names)) {
                    if (branches->best && branches->best->fun < rep.fun - better_by(p, rep.fun)) rep = *branches->best, branched = true;
                    proven = branches->bound && within_bound(p, rep, branches->bound);
                }
                // where the choices' bounds prove nothing (integer columns past 2e9), their point
                // may still meet a bound of a relaxation of the model as written
                if (branched && !proven) proven = branch_point_proven(rep);
            }
            if (unchecked && proven) {
                certified = true;
                if (branched)
                    notes.push_back("the default big-M " + m_text + " cut off the optimum: the answer comes from solving "
                                    "each choice of the literals of the rows written with it without those rows, holds "
                                    "as written, and is proven optimal; give '" + columns[0] + "' a bound in the model");
            } else if (unchecked && branched) {
                notes.push_back("The solution is not certified: the default big-M " + m_text + " cut it off, and solving "
                                "each choice of the literals of the rows written with it without those rows found it, "
                                "but their bounds do not prove it optimal; give '" + columns[0] + "' a bound in the model");
            } else if (beyond.kind == BeyondBigM::Better || beyond.kind == BeyondBigM::Unbounded) {
                const bool far_answered = beyond.kind == BeyondBigM::Better && beyond.point && answer_far(*beyond.point, beyond.column);
                if (!far_answered) {
                    // before the answer is refused, each choice of the literals of the rows written
                    // with the default M, solved without them, may prove the optimum past it
                    const auto branches = literal_branches(p, terms, look_budget(budget, first_time), origins, names);
                    std::optional<SolveReport> best = beyond.kind == BeyondBigM::Better ? beyond.point : std::nullopt;
                    if (branches && branches->best && (!best || branches->best->fun < best->fun)) best = branches->best;
                    if (branches && best && ((branches->bound && within_bound(p, *best, branches->bound)) ||
                                             (branches->best && best->fun == branches->best->fun &&
                                              branch_point_proven(*best)))) {
                        rep = *best;
                        certified = true;
                        notes.push_back("the default big-M " + m_text + " cut off the optimum: the answer comes from "
                                        "solving each choice of the literals of the rows written with it without those "
                                        "rows, holds as written, and is proven optimal; give '" + beyond.column +
                                        "' a bound in the model");
                    } else {
                        // where the model as written has a bound, the point beyond the default M
                        // that holds as written is no sign of a model without end: it is the
                        // answer, and says it is not proven (wide 14400/21: -102995 beside a bound
                        // of -102996, where the answer within that M was -102990). Without one, a
                        // ray from that point shows the model unbounded; failing that, no point
                        // shows it wrong and it stands all the same (wide 16105/12: an ERROR where
                        // that point, x1 at -1.6e10, is the optimum).
                        bool stands = best && (!no_floor || linear_bound(p, big_m.rows, extra_budget(budget)));
                        if (best && !stands) {
                            ray_check(&*best);
                            stands = !ray_found;
                        }
                        if (stands) {
                            rep = *best;
                            notes.push_back("The solution is not certified: the default big-M " + m_text +
                                            " cut off better points than the optimum within it, and this one, found "
                                            "beyond it, holds as written, but no bound proves it optimal; give '" +
                                            beyond.column + "' a bound in the model");
                        } else if (!ray_found) {
                            verdict = depends(beyond.column);
                        }
                    }
                }
            } else if (beyond.kind == BeyondBigM::Holds) {
                // a search that finds nothing proves nothing: HiGHS has missed better points within
                // that M and beyond it on rows spanning 1e-3..1e8, where its own bound was no bound
                notes.push_back("The solution is not certified: no bound on the model as written meets it while the default "
                                "big-M " + m_text + " may cut off better points, and a solve with the rows written with it "
                                "relaxed by " + std::string(pyb::str(pyb::float_(kFarBigM))) +
                                " found none, which proves nothing; give '" + columns[0] + "' a bound in the model");
            } else if (beyond.kind == BeyondBigM::Undecided) {
                // no proof the answer is wrong: it stands, and says what it could not check
                notes.push_back("The solution could not be checked beyond the default big-M " + m_text +
                                ": a solve with the rows written with it relaxed by " +
                                std::string(pyb::str(pyb::float_(kFarBigM))) + " ended without an answer (" +
                                beyond.message + "), so it is the optimum only within that M; give '" + columns[0] +
                                "' a bound in the model");
            } else if (beyond.kind == BeyondBigM::Unreached) {
                notes.push_back("The solution could not be checked beyond the default big-M " + m_text +
                                ": the rows written with it weigh '" + beyond.column +
                                "' so heavily that relaxed by the largest M HiGHS takes (" +
                                std::string(pyb::str(pyb::float_(kFarBigMCap))) +
                                ") they do not reach every value where they change, so it is the optimum only within "
                                "that M; give '" + beyond.column + "' a bound in the model");
            } else if (beyond.kind == BeyondBigM::Stopped) {
                rep.status = beyond.status;
                rep.message = beyond.message + " The point found is the optimum within the default big-M " +
                              m_text + "; the solve beyond it did not finish.";
            }
        }
        if (watch && (verdict ? verdict->first : rep.status) == "INFEASIBLE" && !settled_infeasible(default_m_box(p, m_terms, nullptr)) &&
            !beyond_big_m_ruled_out(p, big_m.rows, budget)) {
            const std::string& col = columns[0];
            // A point beyond the default M that holds as written refutes the verdict, which gives way
            // to the far model's optimum where that is proven; none where the far M reaches every
            // threshold leaves it standing, with the variable to bound named; where the far model
            // cannot tell (its point breaks the model as written), it stands with a warning.
            const BeyondInfeasible beyond = feasible_beyond_big_m(p, terms, m, look_budget(budget, first_time), names, columns);
            std::optional<SolveReport> far;
            // (its solves bounded as the far check's: its solve without presolve, and the repair of
            // its slips, have searched on without end)
            if (beyond == BeyondInfeasible::Point)
                far = far_optimum(p, terms, m, look_budget(budget, first_time), origins, names, columns);
            const bool far_answered = beyond == BeyondInfeasible::Point && far && answer_far(*far, col);
            // Else each choice of the literals of those rows, solved without them: a point there holds
            // as written, and their bounds together prove its optimum, or that there is none.
            std::optional<LiteralBranches> branches;
            if (!far_answered) branches = literal_branches(p, terms, look_budget(budget, first_time), origins, names);
            const bool none_as_written = branches && !branches->best && branches->bound && std::isinf(*branches->bound);
            if (far_answered) {
            } else if (branches && branches->best &&
                       ((branches->bound && within_bound(p, *branches->best, branches->bound)) ||
                        branch_point_proven(*branches->best))) {
                rep = *branches->best;
                verdict.reset();
                certified = true;
                notes.push_back("the default big-M " + m_text + " cut off every point: the answer comes from solving "
                                "each choice of the literals of the rows written with it without those rows, holds as "
                                "written, and is proven optimal; give '" + col + "' a bound in the model");
            } else if (branches && branches->best) {
                // (their bounds prove nothing where a choice has a ray: from that point, it may show one)
                if (no_floor) ray_check(&*branches->best);
                if (!ray_found) {
                    // no point shows it wrong: the choices' point is the answer, with what is not
                    // certified (wide 16007/15: an ERROR where that point, 24999999247.5 at x2 =
                    // 2.5e10, is the optimum)
                    rep = *branches->best;
                    verdict.reset();
                    notes.push_back("The solution is not certified: the default big-M " + m_text +
                                    " cut off every point, and solving each choice of the literals of the rows "
                                    "written with it without those rows found this one, which holds as written, but "
                                    "their bounds do not prove it optimal; give '" + col + "' a bound in the model");
                }
            } else if (none_as_written && beyond != BeyondInfeasible::Point) {
                // proven: no choice of those literals has a point without the rows they relax
            } else if (beyond == BeyondInfeasible::Point)
                verdict = std::make_pair(std::string("ERROR"),
                                         "No point holds within the default big-M " + m_text +
                                             ", and only the rows written with it rule out the rest: '" + col +
                                             "' may have feasible values beyond that M; give '" + col + "' a bound in the model");
            else if (beyond == BeyondInfeasible::None)
                notes.push_back("only the rows written with the default big-M " + m_text +
                                " rule out every point, and a solve with them relaxed by " +
                                std::string(pyb::str(pyb::float_(kFarBigM))) + " found none either: '" + col +
                                "' may have feasible values beyond any such M; give '" + col + "' a bound in the model");
            else if (beyond == BeyondInfeasible::Unknown)
                notes.push_back("only the rows written with the default big-M " + m_text +
                                " rule out every point, and a solve with them relaxed by " +
                                std::string(pyb::str(pyb::float_(kFarBigM))) + " could not tell whether '" + col +
                                "' has feasible values beyond that M, so the model is infeasible only within that M; "
                                "give '" + col + "' a bound in the model");
        }
        // HiGHS's verdict left an ERROR it could not settle (no ray, yet no answer): each choice of the
        // literals of the rows written with the default M, solved without them, may give a point as
        // written and a bound that proves it (HiGHS called an integer program unbounded whose own row
        // bounds the objective, and a branch of its slip repair so over rows of 1e11)
        // So may they where HiGHS called the model unbounded and no ray holds as written (the settle
        // note said so): past the default M that verdict may be the M's doing (wide 14605/0, whose
        // optimum 5999999950 lies at x1 near -6e8, beyond it). The note goes where the verdict does.
        const bool no_ray = settle_note && *settle_note == kNoRayNote && verdict && verdict->first == "UNBOUNDED";
        if (watch && ((undecided && verdict && verdict->first == "ERROR") || no_ray)) {
            auto drop_settle_note = [&]() {
                if (no_ray && !notes.empty() && notes.front() == kNoRayNote) notes.erase(notes.begin()), --look_at;
            };
            const auto branches = literal_branches(p, terms, look_budget(budget, first_time), origins, names);
            if (branches && branches->best &&
                ((branches->bound && within_bound(p, *branches->best, branches->bound)) ||
                 branch_point_proven(*branches->best))) {
                rep = *branches->best;
                verdict.reset();
                certified = true;
                drop_settle_note();
                notes.push_back("HiGHS could not settle its verdict on the model: the answer comes from solving each "
                                "choice of the literals of the rows written with the default big-M " + m_text +
                                " without those rows, holds as written, and is proven optimal; give '" + columns[0] +
                                "' a bound in the model");
            } else if (branches && branches->best) {
                if (no_floor) ray_check(&*branches->best);
                if (ray_found) {
                    drop_settle_note();
                } else if (no_ray && (!no_floor || linear_bound(p, big_m.rows, extra_budget(budget)))) {
                    // no ray holds, and the model as written has a bound: "unbounded" is wrong, and
                    // the choices' point is the answer, not proven (wide 15004/14: UNBOUNDED where
                    // the objective's own row bounds it and -70 holds)
                    rep = *branches->best;
                    verdict.reset();
                    drop_settle_note();
                    notes.push_back("The solution is not certified: HiGHS called the model unbounded, but no ray holds "
                                    "as written and the model as written has a bound; this point, from solving each "
                                    "choice of the literals of the rows written with the default big-M " + m_text +
                                    " without those rows, holds as written, but no bound proves it optimal; give '" +
                                    columns[0] + "' a bound in the model");
                }
            }
        }
        std::vector<double> far_relaxed;  // a point of the relaxation of a model called infeasible
        bool relaxation_unsolved = false;  // that relaxation HiGHS could not solve
        if (p.is_mip && (verdict ? verdict->first : rep.status) == "INFEASIBLE") {
            if (const auto point = far_infeasible_point(p, extra_budget(budget), far_relaxed, relaxation_unsolved)) {
                std::vector<std::pair<std::string, double>> far;
                const std::vector<double> x = values_of(point->x);
                const int32_t* integral = p.integrality.data();
                for (int64_t j = 0; j < p.num_col; ++j)
                    if (integral[j] && std::fabs(x[static_cast<size_t>(j)]) > kFarInteger)
                        far.emplace_back(pyb::cast<std::string>(names[static_cast<size_t>(j)]), std::round(x[static_cast<size_t>(j)]));
                std::string text = "HiGHS calls the model infeasible, but a point holds as written";
                if (!far.empty())
                    text += ", with '" + far[0].first + "' at " + std::string(pyb::str(pyb::float_(far[0].second))) +
                            ": past 2e9, HiGHS does not search integer values reliably; bounds within 1e9 avoid it";
                verdict = std::make_pair(std::string("ERROR"), text + ".");
                far_relaxed.clear();
            }
        }
        std::optional<std::string> far_columns_note;
        if (p.is_mip && (verdict ? verdict->first : rep.status) == "INFEASIBLE")
            if (Verdict refuted = far_columns_verdict(p, extra_budget(budget), names, far_columns_note)) verdict = std::move(refuted);
        // An optimum the checks above found where the first solve gave none (the literal choices'
        // bounds, a far point) is no optimum where the model has a ray: each choice's bound is
        // HiGHS's, and it has called a choice with a ray optimal.
        if (!ray_looked && no_floor && !verdict && rep.status == "OPTIMAL" && rep.has_solution) {
            ray_check();
            if (verdict) notes.resize(answer_notes);
        }
        if (!verdict && p.is_mip && rep.has_solution &&
            (rep.status == "TIME_LIMIT" || rep.status == "ITERATION_LIMIT" || rep.status == "INTERRUPTED"))
            check_stopped_point(p, rep, origins, names, limits.time_limit);
        const bool reported = !verdict && rep.has_solution &&
                              (rep.status == "OPTIMAL" || rep.status == "TIME_LIMIT" ||
                               rep.status == "ITERATION_LIMIT" || rep.status == "INTERRUPTED");
        if (reported) {
            // the objective of the point given, its terms summed exactly (as the program sums
            // them): at columns near 9e11 a plain sum lost 1e-4 (31.00390625 where it gives 31.004)
            const std::vector<double> at = values_of(rep.x);
            pyb::list terms;
            for (int64_t j = 0; j < p.num_col; ++j) terms.append(p.col_cost.data()[j] * at[static_cast<size_t>(j)]);
            pyb::object objective = pyb::module_::import("math").attr("fsum")(terms);
            if (a["maximize"].cast<bool>()) objective = steal(PyNumber_Negative(objective.ptr()));
            objective = steal(PyNumber_InPlaceAdd(objective.ptr(), pyb::object(a["objective_offset"]).ptr()));
            results["solution"] = solution_of(names, rep.x);
            results["objective_value"] = objective;
            results["status"] = rep.status;
            pyb::dict stats;
            stats["status"] = rep.code;
            stats["message"] = rep.message;
            stats["nit"] = rep.nit;
            stats["crossover_nit"] = rep.crossover_nit;
            stats["time"] = steal(PyNumber_Subtract(end.ptr(), start.ptr()));
            results["stats"] = stats;
            if (rep.status != "OPTIMAL") results["message"] = rep.message;
        } else {
            results["status"] = verdict ? verdict->first : rep.status;
            results["message"] = verdict ? verdict->second : rep.message;
            results["objective_value"] = pyb::none();
        }
        if (gap_open && !certified && !verdict && rep.status == "OPTIMAL") notes.push_back(kGapOpenNote);
        if (unfinished && !certified && !verdict && rep.status == "OPTIMAL") notes.push_back(kUnfinishedNote);
        if (relaxation_unsolved && (verdict ? verdict->first : rep.status) == "INFEASIBLE") notes.push_back(kRelaxationUnsolved);
        if (far_columns_note) notes.push_back(*far_columns_note);
        // An answer a relaxation of the model as written proves (the objective's floor over the
        // columns' bounds, or the linear relaxation without the rows written with the default M), or a
        // ray that holds as written, owes nothing to HiGHS's integer search: the doubts about that
        // search (a look that ran out or whose bound the answer beats, integers past 2e9) are not true
        // of it. Worked out only where such a doubt would be said.
        std::optional<bool> search_free;
        auto proven_without_search = [&]() {
            if (!search_free)
                search_free = ray_found || (certified && !verdict && rep.status == "OPTIMAL" && rep.has_solution &&
                                            (at_objective_floor(p, rep) ||
                                             (watch && linear_bound_proven(p, rep, big_m.rows, extra_budget(budget)))));
            return *search_free;
        };
        if (p.is_mip) {
            // (a model called infeasible: at its relaxation's point)
            const std::vector<double> at = rep.has_solution ? values_of(rep.x) : far_relaxed;
            if (auto note = far_integers_note(p, rep.has_solution || !at.empty() ? &at : nullptr, names, m_terms))
                if (!proven_without_search()) notes.push_back(*note);
        }
        if ((look_ran_out || look_beaten) && !proven_without_search()) {
            std::vector<std::string> look;
            if (look_ran_out) look.push_back(kLookRanOut);
            if (look_beaten) look.push_back(searches_disagree(p, *look_beaten));
            notes.insert(notes.begin() + static_cast<std::ptrdiff_t>(look_at), look.begin(), look.end());
        }
        if (cut_nothing && watch && !verdict && rep.status == "OPTIMAL" && rep.has_solution)
            *cut_nothing = exact_at(rep);
        if (!notes.empty()) {
            pyb::list warnings;
            for (const std::string& note : notes) warnings.append(note);
            results["warnings"] = warnings;
        }
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        results["status"] = "ERROR";
        results["message"] = pyb::str(e.value());
        results["objective_value"] = pyb::none();
    }
    return results;
}

}  // namespace

pyb::dict solve_arrays(pyb::dict a, const SolveLimits& limits, const BigMWatch& big_m) {
    pyb::list warnings;
    if (a.contains("warnings"))
        for (pyb::handle w : a["warnings"]) warnings.append(w);
    // The default M's warnings, as they read where the proof after the solve shows it cut nothing off.
    pyb::list amended = a.contains("default_m_cut_nothing") ? pyb::list(a["default_m_cut_nothing"]) : pyb::list();
    bool cut_nothing = false;
    pyb::dict results = a["has_columns"].cast<bool>()
                            ? solved(std::move(a), limits, big_m, amended.empty() ? nullptr : &cut_nothing)
                            : short_circuit(a);
    if (cut_nothing)
        for (auto e : amended) {
            pyb::tuple t = e.cast<pyb::tuple>();
            warnings[t[0].cast<size_t>()] = t[1];
        }
    // As the program ends: the generation's warnings (the data's among them), then the solve's own.
    if (warnings.empty()) return results;
    if (results.contains("warnings"))
        for (pyb::handle w : results["warnings"]) warnings.append(w);
    results["warnings"] = warnings;
    return results;
}

}  // namespace zemra::kernel
