#include "zemra/kernel/beyond_big_m.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "zemra/core/far_big_m.hpp"
#include "zemra/core/highs_integer_bound.hpp"

namespace zemra::kernel {

namespace {

// The (row, column) entries of the default-M terms, sorted.
std::vector<std::pair<int64_t, int64_t>> default_m_entries(const std::vector<DefaultMTerm>& terms) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const DefaultMTerm& t : terms) out.emplace_back(t.row, t.col);
    std::sort(out.begin(), out.end());
    return out;
}

// Each `<=` row's reach, and the default-M column (of `m_cols`, in order) that a row written with
// the default M cannot hold within kFarBigMCap (-1 where none). A row whose other columns are
// bounded sets a default-M column thresholds no farther than (the most its rhs less its other
// terms can be) / its weight; past the farthest (by one) nothing changes as the column moves on,
// so a better point beyond the default M lies within that, or the model is unbounded there. A
// row where another column no bound stops moves with a continuous one sets it none (x >= y,
// y >= 2e12*s: s = 1 needs x past any far M), and neither does the column then. A row's reach is
// the most it can be broken with each column so held; a row that a continuous column no bound
// stops can break without end is one the far M cannot hold. (Integer columns are left as they
// were: their branches without those rows ran HiGHS's 32-bit loop without end, and an integer
// column that a row as written lets reach past 2e9 gets its own warning.)
struct FarReach {
    std::vector<double> by_row;
    int64_t unreached = -1;
    std::vector<int64_t> past_rows;  // the rows written with the default M it cannot hold, in order
};

FarReach far_reach(const Problem& p, const std::vector<DefaultMTerm>& terms, const std::vector<int64_t>& m_cols) {
    const auto m_terms = default_m_entries(terms);
    const size_t cols = static_cast<size_t>(p.num_col), rows = static_cast<size_t>(p.num_row);
    std::vector<double> lo(p.col_lower.data(), p.col_lower.data() + cols);
    std::vector<double> up(p.col_upper.data(), p.col_upper.data() + cols);
    std::vector<char> is_m(cols, 0);
    for (int64_t j : m_cols) is_m[static_cast<size_t>(j)] = 1;
    std::vector<double> rhs(p.row_upper.data(), p.row_upper.data() + rows);
    for (const DefaultMTerm& t : terms)
        if (t.coef > 0) rhs[static_cast<size_t>(t.row)] -= t.coef;
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    // the entries that are default-M terms, found once for the walks below
    std::vector<char> m_entry(static_cast<size_t>(start[p.num_col]), 0);
    for (int64_t j = 0; j < p.num_col; ++j)
        for (int32_t e = start[j]; e < start[j + 1]; ++e)
            m_entry[static_cast<size_t>(e)] = std::binary_search(m_terms.begin(), m_terms.end(), std::make_pair(int64_t{index[e]}, j));
    auto each_entry = [&](auto&& f) {
        for (int64_t j = 0; j < p.num_col; ++j)
            for (int32_t e = start[j]; e < start[j + 1]; ++e)
                if (!m_entry[static_cast<size_t>(e)]) f(static_cast<size_t>(index[e]), static_cast<size_t>(j), value[e]);
    };
    // each row's least and most over the columns' ranges, and how many columns leave it open;
    // and its most over the columns a bound stops on that side, and how many it does not
    const int32_t* integral = p.integrality.data();
    std::vector<double> low, high, top;
    std::vector<int> open, endless, endless_continuous;
    auto weigh = [&] {
        low.assign(rows, 0.0), high.assign(rows, 0.0), top.assign(rows, 0.0), open.assign(rows, 0), endless.assign(rows, 0);
        endless_continuous.assign(rows, 0);
        each_entry([&](size_t r, size_t j, double v) {
            const double least = v > 0 ? v * lo[j] : v * up[j], most = v > 0 ? v * up[j] : v * lo[j];
            if (std::isfinite(least) && std::isfinite(most))
                low[r] += least, high[r] += most;
            else
                ++open[r];
            if (std::isfinite(most))
                top[r] += most;
            else
                ++endless[r], endless_continuous[r] += !integral[j];
        });
    };
    weigh();
    std::vector<double> threshold(cols, -1.0);
    std::vector<char> loose(cols, 0);
    each_entry([&](size_t r, size_t j, double v) {
        if (!is_m[j] || v == 0 || !std::isfinite(rhs[r])) return;
        if (open[r] > 1 && !integral[j]) loose[j] = 1;
        if (open[r] == 1)
            threshold[j] = std::max(threshold[j], std::max(std::fabs(rhs[r] - low[r]), std::fabs(rhs[r] - high[r])) / std::fabs(v));
    });
    for (int64_t j : m_cols) {
        const size_t u = static_cast<size_t>(j);
        if (threshold[u] < 0 || loose[u]) continue;
        if (!std::isfinite(lo[u])) lo[u] = -threshold[u] - 1;
        if (!std::isfinite(up[u])) up[u] = threshold[u] + 1;
    }
    weigh();
    FarReach out;
    out.by_row.assign(rows, 0.0);
    for (size_t r = 0; r < static_cast<size_t>(p.num_ub); ++r)
        if (endless[r] == 0 && std::isfinite(rhs[r])) out.by_row[r] = std::max(top[r] - rhs[r], 0.0);
    std::vector<char> relaxed(rows, 0);
    for (const DefaultMTerm& t : terms) relaxed[static_cast<size_t>(t.row)] = 1;
    std::vector<char> held(cols, 0);
    std::vector<char> past(rows, 0);
    each_entry([&](size_t r, size_t j, double) {
        if (is_m[j] && relaxed[r] && (out.by_row[r] > kFarBigMCap || endless_continuous[r] > 0)) held[j] = 1, past[r] = 1;
    });
    for (size_t r = 0; r < rows; ++r)
        if (past[r]) out.past_rows.push_back(static_cast<int64_t>(r));
    for (int64_t j : m_cols)
        if (held[static_cast<size_t>(j)]) {
            out.unreached = j;
            break;
        }
    return out;
}


// Each row's far M (see kFarReach): from the largest coefficient of its terms other than the
// default-M ones, and at least its reach, with room (kFarReachRoom).
std::vector<double> far_m_by_row(const Problem& p, const std::vector<DefaultMTerm>& terms, const FarReach& reach) {
    const auto m_terms = default_m_entries(terms);
    std::vector<double> largest(static_cast<size_t>(p.num_row), 0.0);
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    for (int64_t j = 0; j < p.num_col; ++j)
        for (int32_t e = start[j]; e < start[j + 1]; ++e)
            if (!std::binary_search(m_terms.begin(), m_terms.end(), std::make_pair(int64_t{index[e]}, j)))
                largest[static_cast<size_t>(index[e])] = std::max(largest[static_cast<size_t>(index[e])], std::fabs(value[e]));
    for (size_t r = 0; r < largest.size(); ++r)
        largest[r] = std::min(kFarBigMCap, std::max({kFarBigM, kFarReach * largest[r], kFarReachRoom * reach.by_row[r]}));
    return largest;
}

// Holds each integer column of q whose range, as given and as the rows imply it, HiGHS would walk
// without end (highs_walk_endless) within a window it can take (FarHold); `open`, where given, gets
// q as it was with those columns continuous: a relaxation of it that HiGHS does not walk.
FarHold hold_for_highs(Problem& q, Problem* open = nullptr) {
    const int32_t* integral = q.integrality.data();
    std::vector<double> lower(q.col_lower.data(), q.col_lower.data() + q.num_col);
    std::vector<double> upper(q.col_upper.data(), q.col_upper.data() + q.num_col);
    const auto [lo, hi] = implied_bounds(q);
    std::vector<int32_t> whole(integral, integral + q.num_col);  // the held columns continuous, for `open`
    FarHold hold = FarHold::Fits;
    for (size_t j = 0; j < lower.size(); ++j) {
        if (!integral[j] || !highs_walk_endless(lo[j], hi[j])) continue;
        const auto window = highs_window(lower[j], upper[j], lo[j], hi[j]);
        if (!window) return FarHold::Beyond;
        std::tie(lower[j], upper[j]) = *window;
        whole[j] = 0, hold = FarHold::Held;
    }
    if (open) {
        *open = q;
        if (hold == FarHold::Held)
            open->integrality = pyb::array_t<int32_t>(static_cast<pyb::ssize_t>(whole.size()), whole.data());
    }
    if (hold == FarHold::Held) {
        q.col_lower = array_from(lower);
        q.col_upper = array_from(upper);
    }
    return hold;
}

// The problem with each default-M term grown to its row's far M, and its row's right-hand side
// with it where the term is +M: at the literal's value that keeps the row, the row is unchanged.
Problem with_far_m(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m, const FarReach& reach) {
    Problem q = p;
    const std::vector<double> far = far_m_by_row(p, terms, reach);
    q.row_upper = array_from(std::vector<double>(p.row_upper.data(), p.row_upper.data() + p.num_row));
    double* hi = q.row_upper.mutable_data();
    // Each column's added amounts by row, those of one (row, column) summed first.
    std::vector<std::vector<std::pair<int32_t, double>>> added(static_cast<size_t>(p.num_col));
    for (const DefaultMTerm& t : terms) {
        const double d = std::copysign(far[static_cast<size_t>(t.row)] - big_m, t.coef);
        auto& col = added[static_cast<size_t>(t.col)];
        auto at = std::find_if(col.begin(), col.end(), [&](const auto& e) { return e.first == t.row; });
        if (at == col.end())
            col.emplace_back(static_cast<int32_t>(t.row), d);
        else
            at->second += d;
        if (t.coef > 0) hi[t.row] += d;
    }
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    std::vector<int32_t> st(static_cast<size_t>(p.num_col) + 1), idx;
    std::vector<double> val;
    for (int64_t j = 0; j < p.num_col; ++j) {
        st[static_cast<size_t>(j)] = static_cast<int32_t>(idx.size());
        auto& more = added[static_cast<size_t>(j)];
        std::sort(more.begin(), more.end());
        auto m = more.begin();
        for (int32_t e = start[j]; e < start[j + 1]; ++e) {
            for (; m != more.end() && m->first < index[e]; ++m) idx.push_back(m->first), val.push_back(m->second);
            double v = value[e];
            if (m != more.end() && m->first == index[e]) v += (m++)->second;
            idx.push_back(index[e]), val.push_back(v);
        }
        for (; m != more.end(); ++m) idx.push_back(m->first), val.push_back(m->second);
    }
    st[static_cast<size_t>(p.num_col)] = static_cast<int32_t>(idx.size());
    set_matrix(q, st, idx, val);
    return q;
}

// A point's integer choice in the model as written: its integer columns held whole, the rows its
// literals relax dropped (they ask nothing there), the rest solved as a linear program; that
// solve. None where the whole values lie outside the columns' bounds.
std::optional<SolveReport> written_solve(const Problem& p, const std::vector<DefaultMTerm>& terms,
                                        const std::vector<double>& x, const Budget& budget) {
    const std::vector<double> whole = whole_point(p, x);
    Problem q = p;
    q.is_mip = false;
    q.integrality = pyb::array_t<int32_t>(p.num_col);
    std::fill(q.integrality.mutable_data(), q.integrality.mutable_data() + p.num_col, 0);
    std::vector<double> lower(p.col_lower.data(), p.col_lower.data() + p.num_col);
    std::vector<double> upper(p.col_upper.data(), p.col_upper.data() + p.num_col);
    const int32_t* flags = p.integrality.data();
    for (int64_t j = 0; j < p.num_col; ++j) {
        const size_t u = static_cast<size_t>(j);
        if (!flags[j]) continue;
        if (whole[u] < lower[u] || whole[u] > upper[u]) return std::nullopt;
        lower[u] = upper[u] = whole[u];
    }
    q.col_lower = array_from(lower);
    q.col_upper = array_from(upper);
    q.row_upper = array_from(std::vector<double>(p.row_upper.data(), p.row_upper.data() + p.num_row));
    double* hi = q.row_upper.mutable_data();
    for (const DefaultMTerm& t : terms)
        if ((t.coef > 0) == (whole[static_cast<size_t>(t.col)] < 0.5)) hi[t.row] = INFINITY;
    return solve_once(q, budget);
}

// That solve where it ends at a point.
std::optional<SolveReport> as_written(const Problem& p, const std::vector<DefaultMTerm>& terms,
                                     const std::vector<double>& x, const Budget& budget) {
    std::optional<SolveReport> r = written_solve(p, terms, x, budget);
    if (!r || !r->optimal_point()) return std::nullopt;
    return r;
}

std::string moved_column(const std::vector<std::string>& columns, const pyb::list& names, const pyb::object& from,
                         const pyb::object& to) {
    if (columns.empty()) return "";
    if (from.is_none() || to.is_none()) return columns[0];
    const std::vector<double> a = values_of(from), b = values_of(to);
    std::unordered_map<std::string, size_t> at;
    for (size_t j = 0; j < names.size(); ++j) at.emplace(pyb::cast<std::string>(names[j]), j);
    for (const auto& c : columns) {
        auto it = at.find(c);
        if (it != at.end() && std::fabs(a[it->second] - b[it->second]) > 1e-6 * std::max(1.0, std::fabs(a[it->second])))
            return c;
    }
    return columns[0];
}

}  // namespace

std::optional<LiteralChoices> literal_choices(const std::vector<DefaultMTerm>& terms, size_t most,
                                              const std::vector<int64_t>* of) {
    LiteralChoices out;
    for (const DefaultMTerm& t : terms)
        if (!of || std::binary_search(of->begin(), of->end(), t.row)) out.literals.push_back(t.col);
    std::sort(out.literals.begin(), out.literals.end());
    out.literals.erase(std::unique(out.literals.begin(), out.literals.end()), out.literals.end());
    if (out.literals.size() > most) return std::nullopt;
    const auto& literals = out.literals;
    for (unsigned mask = 0; mask < (1u << literals.size()); ++mask) {
        LiteralChoice c;
        for (size_t k = 0; k < literals.size(); ++k) c.values.push_back(static_cast<double>((mask >> k) & 1u));
        for (const DefaultMTerm& t : terms) {
            const auto at = std::lower_bound(literals.begin(), literals.end(), t.col);
            if (at == literals.end() || *at != t.col) continue;
            if ((t.coef > 0) == (c.values[static_cast<size_t>(at - literals.begin())] == 0.0)) c.relaxed.push_back(t.row);
        }
        std::sort(c.relaxed.begin(), c.relaxed.end());
        c.relaxed.erase(std::unique(c.relaxed.begin(), c.relaxed.end()), c.relaxed.end());
        out.choices.push_back(std::move(c));
    }
    return out;
}

std::optional<Problem> choice_part(const Problem& p, const std::vector<int64_t>& literals, const LiteralChoice& choice) {
    std::vector<double> lower(p.col_lower.data(), p.col_lower.data() + p.num_col);
    std::vector<double> upper(p.col_upper.data(), p.col_upper.data() + p.num_col);
    for (size_t k = 0; k < literals.size(); ++k) {
        const size_t u = static_cast<size_t>(literals[k]);
        const double v = choice.values[k];
        if (!(lower[u] <= v && v <= upper[u])) return std::nullopt;
        lower[u] = upper[u] = v;
    }
    Problem q = without_rows(p, choice.relaxed);
    q.col_lower = array_from(lower);
    q.col_upper = array_from(upper);
    return q;
}

// The problem without the `<=` rows `out` (sorted), the rest renumbered in order.
Problem without_rows(const Problem& p, const std::vector<int64_t>& out) {
    if (out.empty()) return p;
    std::vector<int32_t> to(static_cast<size_t>(p.num_row), -1);
    int32_t next = 0;
    std::vector<double> lower, upper;
    for (int64_t r = 0; r < p.num_row; ++r) {
        if (std::binary_search(out.begin(), out.end(), r)) continue;
        to[static_cast<size_t>(r)] = next++;
        lower.push_back(p.row_lower.data()[r]), upper.push_back(p.row_upper.data()[r]);
    }
    Problem q = p;
    q.num_row = next;
    q.num_ub = p.num_ub - static_cast<int64_t>(out.size());
    q.row_lower = array_from(lower);
    q.row_upper = array_from(upper);
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    std::vector<int32_t> st(static_cast<size_t>(p.num_col) + 1), idx;
    std::vector<double> val;
    for (int64_t j = 0; j < p.num_col; ++j) {
        st[static_cast<size_t>(j)] = static_cast<int32_t>(idx.size());
        for (int32_t e = start[j]; e < start[j + 1]; ++e)
            if (to[static_cast<size_t>(index[e])] >= 0) idx.push_back(to[static_cast<size_t>(index[e])]), val.push_back(value[e]);
    }
    st[static_cast<size_t>(p.num_col)] = static_cast<int32_t>(idx.size());
    set_matrix(q, st, idx, val);
    return q;
}

namespace {

// The indices of the named default-M columns.
std::vector<int64_t> column_indices(const pyb::list& names, const std::vector<std::string>& columns) {
    std::vector<int64_t> m_cols;
    std::unordered_map<std::string, int64_t> at;
    for (size_t j = 0; j < names.size(); ++j) at.emplace(pyb::cast<std::string>(names[j]), static_cast<int64_t>(j));
    for (const auto& c : columns)
        if (auto it = at.find(c); it != at.end()) m_cols.push_back(it->second);
    return m_cols;
}

}  // namespace

BeyondInfeasible feasible_beyond_big_m(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m,
                                       const Budget& budget, const pyb::list& names, const std::vector<std::string>& columns) {
    if (terms.empty() || !(kFarBigM > big_m)) return BeyondInfeasible::Unknown;
    const FarReach reach = far_reach(p, terms, column_indices(names, columns));
    Problem far = with_far_m(p, terms, big_m, reach);
    const FarHold hold = hold_for_highs(far);
    if (hold == FarHold::Beyond) return BeyondInfeasible::Unknown;
    // (bounded as the far check's solves are, and at most kLastNodes nodes: unbounded, this search
    // for a point ran on for minutes over rows of 2e7 beside 0.002)
    far.node_limit = kLastNodes;
    SolveReport r = solve_once(far, budget, true);
    if (r.optimal_point() && as_written(p, terms, values_of(r.x), budget).has_value()) return BeyondInfeasible::Point;
    // none where the far M reaches past every value where a row changes, as the check of an optimum
    // takes it; elsewhere (a row the far M cannot relax far enough, or a far model held within a
    // window) a point may lie beyond it still
    return reach.unreached < 0 && hold == FarHold::Fits && r.model_status == kHighsInfeasible ? BeyondInfeasible::None
                                                                                             : BeyondInfeasible::Unknown;
}

namespace {

BeyondBigM far_check(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m, const SolveReport& answer,
                     const Budget& budget, const RowOrigins& origins, const pyb::list& names,
                     const std::vector<std::string>& columns) {
    BeyondBigM out;
    if (terms.empty() || !(kFarBigM > big_m)) return out;
    const FarReach reach = far_reach(p, terms, column_indices(names, columns));
    Problem far = with_far_m(p, terms, big_m, reach), open;
    const FarHold hold = hold_for_highs(far, &open);
    // held so, a search that finds no better point settles nothing
    auto no_better = [&] {
        if (hold == FarHold::Fits) return out;
        out.kind = BeyondBigM::Undecided;
        out.message = kFarHeldText;
        return out;
    };
    if (hold == FarHold::Beyond) return no_better();
    // Without presolve: at this M HiGHS's presolve has been seen to end at a point worse than
    // the answer, whose point the far model holds. Where HiGHS fails inside its solver there, the
    // solve as any other (presolve, then its retries): a branch that failed so left a right answer
    // unchecked. Its repairs solve as any other.
    // The far model's own point (the best found, where its time ends the solve) is kept (`keep`)
    // where it beats the answer: where the solve or its repair ends without a word, that point may
    // still hold as written (check_beyond_big_m).
    auto solve_far = [&](const Problem& q, bool keep = false) {
        Problem first = q;
        first.presolve_off = true;
        first.doubt_presolve = first.confirm_infeasible = false;
        first.node_limit = kLastNodes;  // (see far_optimum)
        SolveReport r = solve_once(first, budget);
        if (r.model_status == kHighsSolveError && r.status != "INTERRUPTED") r = solve_once(q, budget);
        if (keep && r.has_solution && !r.x.is_none() && r.fun < answer.fun - better_by(p, answer.fun)) out.raw = r;
        Repaired fixed{std::move(r), std::nullopt};
        if (p.is_mip && fixed.report.optimal_point())
            fixed = repair_slips(q, std::move(fixed.report), false, budget, origins, names);
        return fixed;
    };
    // HiGHS without presolve has called a branch infeasible that presolve solves (x1 = 3.1e10 where
    // 2e7*x1 and 1e12*s share a row, the only point that beats the answer): a branch's
    // "infeasible" is confirmed with presolve, a check bounded as one, and its point taken.
    auto confirmed_far = [&](const Problem& q, Repaired found) {
        if (found.verdict || found.report.model_status != kHighsInfeasible) return found;
        Problem with = q;
        with.presolve_off = false;
        with.doubt_presolve = with.confirm_infeasible = false;
        SolveReport r = solve_plain(with, extra_budget(budget));
        if (!r.optimal_point()) return found;
        Repaired again = repair_slips(q, std::move(r), false, budget, origins, names);
        return again.verdict || !again.report.optimal_point() ? found : again;
    };
    Repaired solved = solve_far(far, true);
    // The far model holds the answer's point: an optimum of it worse than the answer is HiGHS's
    // fault (without presolve it stopped at 12 where the answer is 18 and the far optimum 20).
    // The solve with presolve then decides.
    if (!solved.verdict && solved.report.optimal_point() && solved.report.fun > answer.fun + better_by(p, answer.fun)) {
        Repaired again{solve_once(far, budget), std::nullopt};
        if (p.is_mip && again.report.optimal_point())
            again = repair_slips(far, std::move(again.report), false, budget, origins, names);
        if (!again.verdict && again.report.optimal_point()) solved = std::move(again);
    }
    SolveReport r = std::move(solved.report);
    std::optional<std::pair<std::string, std::string>> verdict = std::move(solved.verdict);
    if (r.status == "TIME_LIMIT" || r.status == "INTERRUPTED") {
        out.kind = BeyondBigM::Stopped;
        out.status = r.status;
        out.message = r.message;
        return out;
    }
    if (!verdict && (r.model_status == kHighsUnbounded || r.model_status == kHighsUnboundedOrInfeasible)) {
        // The far model holds every point of the model: it has points, so it is unbounded.
        out.kind = BeyondBigM::Unbounded;
        out.column = columns.empty() ? "" : columns[0];
        return out;
    }
    if (verdict || !r.optimal_point()) {
        out.kind = BeyondBigM::Undecided;
        out.message = verdict ? verdict->second
                      : r.model_status == kHighsSolutionLimit ? "it reached its limit of " + std::to_string(kLastNodes) + " nodes"
                                                              : r.message;
        return out;
    }
    const double beaten = answer.fun - better_by(p, answer.fun);
    auto beats = [&](const SolveReport& at) {
        std::optional<SolveReport> written = as_written(p, terms, values_of(at.x), budget);
        if (!written || !(written->fun < beaten)) return false;
        out.point = std::move(written);
        return true;
    };
    // Held within a window, the far model with the held columns continuous may show what lies past
    // it: a relaxation of it that HiGHS does not walk (a better point at z = -2000000002 lay past
    // the window), solved without presolve and with it. A better point there that holds as written
    // shows the dependence; finding none settles nothing (without presolve, at these coefficients,
    // HiGHS has ended such a relaxation worse than that point).
    auto settled_open = [&] {
        if (hold == FarHold::Fits) return out;
        for (const bool presolve : {false, true}) {
            Problem q = open;
            q.presolve_off = !presolve;
            q.doubt_presolve = q.confirm_infeasible = false;
            const SolveReport o = solve_once(q, budget);
            if (o.optimal_point() && o.fun < beaten && beats(o)) {
                out.kind = BeyondBigM::Better;
                out.column = moved_column(columns, names, answer.x, o.x);
                return out;
            }
        }
        return no_better();
    };
    if (!(r.fun < beaten)) {
        // Rows written with a far M weigh integer columns heavily: HiGHS has been seen to miss the
        // far model's better point, which the second look's solves see. Only one whose integer
        // choice holds as written counts. Only the looks with presolve: the far M lets an integer
        // column's range run past 32-bit integers, where HiGHS's fixing by reduced costs without
        // presolve has run on without end, whatever the time limit. Even with presolve, a dive
        // there has run on without end, and past a time limit HiGHS unwound it for the square of
        // that time (5 s at 1 s, 20 s at 2 s): each look is bounded by the time spent so far, at
        // least kFarLookBound (extra_budget), and finds nothing where that ends it.
        const Budget look_budget = extra_budget(budget);
        for (const Look& look : kLooks) {
            if (!look.presolve) continue;
            SolveReport alt = solve_plain(looking(far, look), look_budget);
            if (alt.optimal_point() && alt.fun < beaten && beats(alt)) {
                out.kind = BeyondBigM::Better;
                out.column = moved_column(columns, names, answer.x, alt.x);
                return out;
            }
        }
        if (reach.unreached < 0) return settled_open();
        // Rows the far M cannot relax far enough: each literal that relaxes them is held at 0 and
        // at 1, and every row it relaxes there is left out (they ask nothing there; a far M left
        // on one made HiGHS fail inside its solver); a branch's better point that holds as
        // written shows the dependence. Past three such literals, or
        // where a branch ends without an answer, it stays unchecked.
        auto unchecked = [&] {
            out.kind = BeyondBigM::Unreached;
            out.column = pyb::cast<std::string>(names[static_cast<size_t>(reach.unreached)]);
            return out;
        };
        const auto choices = literal_choices(terms, 3, &reach.past_rows);
        if (!choices) return unchecked();
        const std::vector<int64_t>& literals = choices->literals;
        for (const LiteralChoice& choice : choices->choices) {
            std::vector<Cut> held;
            for (size_t k = 0; k < literals.size(); ++k) {
                const bool one = choice.values[k] != 0;
                held.push_back(Cut{{static_cast<int32_t>(literals[k])}, {one ? -1.0 : 1.0}, one ? -1.0 : 0.0});
            }
            const Problem branch_model = with_rows(without_rows(far, choice.relaxed), held);
            Repaired branch = confirmed_far(branch_model, solve_far(branch_model));
            const SolveReport& b = branch.report;
            if (b.status == "TIME_LIMIT" || b.status == "INTERRUPTED") {
                out.kind = BeyondBigM::Stopped;
                out.status = b.status;
                out.message = b.message;
                return out;
            }
            // a branch without a point: HiGHS's own word, or its repair's (no point with the
            // integer columns held whole)
            if (branch.verdict ? branch.verdict->first == "INFEASIBLE" : b.model_status == kHighsInfeasible) continue;
            if (!branch.verdict && b.model_status == kHighsUnbounded) {
                // a branch is a part of the model: a ray there is one of the model's
                out.kind = BeyondBigM::Unbounded;
                out.column = pyb::cast<std::string>(names[static_cast<size_t>(reach.unreached)]);
                return out;
            }
            if (branch.verdict || !b.optimal_point()) return unchecked();
            if (b.fun < beaten) {
                if (!beats(b)) return unchecked();
                out.kind = BeyondBigM::Better;
                out.column = moved_column(columns, names, answer.x, b.x);
                return out;
            }
        }
        return settled_open();
    }
    if (beats(r)) {
        out.kind = BeyondBigM::Better;
        out.column = moved_column(columns, names, answer.x, r.x);
    } else {
        out.kind = BeyondBigM::Undecided;
        out.message = "its better point does not hold as written";
    }
    return out;
}

}  // namespace

// The answer's own integer choice as written may show it wrong where the far solve cannot: a
// linear program without end there is a ray of the model (the default M stopped a continuous
// column that nothing else stops; the far M of 1e12 made HiGHS fail there, and HiGHS's MIP printed
// its debug lines), so it is looked at first; and where the far solve leaves the answer
// unchecked, a better point there is a better point of the model.
BeyondBigM check_beyond_big_m(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m,
                              const SolveReport& answer, const Budget& budget, const Budget& outer,
                              const RowOrigins& origins, const pyb::list& names, const std::vector<std::string>& columns) {
    std::optional<SolveReport> own;
    if (!terms.empty() && kFarBigM > big_m) own = written_solve(p, terms, values_of(answer.x), budget);
    if (own && own->model_status == kHighsUnbounded) {
        BeyondBigM out;
        out.kind = BeyondBigM::Unbounded;
        out.column = columns.empty() ? "" : columns[0];
        return out;
    }
    BeyondBigM out = far_check(p, terms, big_m, answer, budget, origins, names, columns);
    // a point as written that beats the answer: a better point, with the column it moved
    auto take = [&](std::optional<SolveReport> point) {
        if (!point || !point->optimal_point() || !(point->fun < answer.fun - better_by(p, answer.fun))) return;
        out.kind = BeyondBigM::Better;
        out.column = moved_column(columns, names, answer.x, point->x);
        out.point = std::move(point);
    };
    if (out.kind == BeyondBigM::Undecided || out.kind == BeyondBigM::Unreached) take(std::move(own));
    // The far solve's own point, where its repair ended without a word (its time ran out on a
    // column at -1e12 where the model is unbounded, and the answer stood at the default M): that
    // point as written, where it holds and beats the answer, shows the answer wrong. One LP,
    // bounded as a check's extra solve, as the far check's own time may be spent.
    const bool silent = out.kind == BeyondBigM::Undecided || out.kind == BeyondBigM::Unreached ||
                        (out.kind == BeyondBigM::Stopped && out.status == "TIME_LIMIT");
    if (silent && out.raw) take(as_written(p, terms, values_of(out.raw->x), extra_budget(outer)));
    return out;
}

FarModel far_model(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m, const pyb::list& names,
                   const std::vector<std::string>& columns) {
    const FarReach reach = far_reach(p, terms, column_indices(names, columns));
    const std::vector<double> far = far_m_by_row(p, terms, reach);
    FarModel out{with_far_m(p, terms, big_m, reach), {}};
    out.hold = hold_for_highs(out.problem, &out.open);
    for (const DefaultMTerm& t : terms) out.terms.push_back({t.row, t.col, std::copysign(far[static_cast<size_t>(t.row)], t.coef)});
    return out;
}

std::optional<SolveReport> far_optimum(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m,
                                       const Budget& budget, const RowOrigins& origins, const pyb::list& names,
                                       const std::vector<std::string>& columns) {
    if (terms.empty() || !(kFarBigM > big_m)) return std::nullopt;
    const FarModel model = far_model(p, terms, big_m, names, columns);
    if (model.hold == FarHold::Beyond) return std::nullopt;
    const Problem& far = model.problem;
    // as the check of an optimum solves it: without presolve, and as any other where HiGHS fails there
    Problem first = far;
    first.presolve_off = true;
    first.doubt_presolve = first.confirm_infeasible = false;
    // and at most kLastNodes nodes: SciPy's HiGHS has searched minutes past the check's time
    // here, through nodes that never read its clock (the program runs it in its own process)
    first.node_limit = kLastNodes;
    SolveReport r = solve_once(first, budget);
    if (r.model_status == kHighsSolveError && r.status != "INTERRUPTED") r = solve_once(far, budget);
    if (!r.optimal_point()) return std::nullopt;
    if (p.is_mip) {
        Repaired fixed = repair_slips(far, std::move(r), false, budget, origins, names);
        if (fixed.verdict || !fixed.report.optimal_point()) return std::nullopt;
        r = std::move(fixed.report);
    }
    return as_written(p, terms, values_of(r.x), budget);
}

bool unbounded_beyond_big_m(const Problem& p, const std::vector<DefaultMTerm>& terms, const std::vector<int64_t>& rows,
                            const Budget& budget, const SolveReport* answer) {
    const Problem rest = without_rows(p, rows);
    // (the LP first: a ray of the rest is a ray of its LP, and most models have none; where HiGHS
    // calls that LP optimal, its ray is searched for all the same: HiGHS has called one with a ray
    // optimal, a cost of 1e-3 beside terms of 5e7 within its tolerance)
    Problem lp = rest;
    lp.is_mip = false;
    lp.integrality = pyb::array_t<int32_t>(p.num_col);
    std::fill_n(lp.integrality.mutable_data(), p.num_col, 0);
    if (solve_plain(lp, budget).code != 3 && !ray_of(lp, budget)) return false;
    const std::optional<std::vector<double>> ray = ray_of(rest, budget);
    if (!ray) return false;
    // The rows written with the M that the ray breaks, as failing_row reads a row.
    std::vector<double> act(static_cast<size_t>(p.num_row), 0.0), size(static_cast<size_t>(p.num_row), 0.0);
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    for (int64_t j = 0; j < p.num_col; ++j)
        for (int32_t k = start[j]; k < start[j + 1]; ++k) {
            act[static_cast<size_t>(index[k])] += value[k] * (*ray)[static_cast<size_t>(j)];
            size[static_cast<size_t>(index[k])] += std::fabs(value[k] * (*ray)[static_cast<size_t>(j)]);
        }
    std::vector<double> lo(p.col_lower.data(), p.col_lower.data() + p.num_col);
    std::vector<double> hi(p.col_upper.data(), p.col_upper.data() + p.num_col);
    std::vector<int64_t> broken;
    bool relaxable = true;
    for (int64_t r : rows) {
        if (!(act[static_cast<size_t>(r)] > 16.0 * DBL_EPSILON * size[static_cast<size_t>(r)])) continue;
        broken.push_back(r);
        // relaxed where its literal stands at 0 (an M of +M) or at 1 (-M)
        auto t = std::find_if(terms.begin(), terms.end(), [&](const DefaultMTerm& e) { return e.row == r; });
        if (t == terms.end()) {
            relaxable = false;
            break;
        }
        const double v = t->coef > 0 ? 0.0 : 1.0;
        const size_t c = static_cast<size_t>(t->col);
        if (lo[c] > v || hi[c] < v) {  // another row asks the other value
            relaxable = false;
            break;
        }
        lo[c] = hi[c] = v;
    }
    Problem q = p;
    q.col_lower = array_from(lo), q.col_upper = array_from(hi);
    q.col_cost = pyb::array_t<double>(p.num_col);
    std::fill_n(q.col_cost.mutable_data(), p.num_col, 0.0);
    auto holds_in = [&](const Problem& r) {
        // (the answer's own point first: a search without objective over rows of 1e10 has run out
        // of its time where the answer, its literals already so, held)
        if (answer && answer->has_solution && answer->x && !answer->x.is_none() &&
            as_written(r, *answer, budget).kind == AsWritten::kHolds) return true;
        SolveReport at = solve_once(r, budget, true);
        return at.optimal_point() && as_written(r, at, budget).kind == AsWritten::kHolds;
    };
    // Else without the rows so relaxed: as written they ask nothing there, while their M, too
    // small for a row's own terms, may still cut off every point (x1 <= 2.25 beside x1 >= 3.99).
    if (relaxable && (holds_in(q) || (!broken.empty() && holds_in(without_rows(q, broken))))) return true;
    // A ray that breaks both sides of a literal (x3 falling through both alternatives of an `||`,
    // where x2 alone rises without end), or one from which no point holds (its literals there
    // asking what the logical rows forbid), is none of the model's: each choice of the literals,
    // the rows it relaxes left out and its literals held, is searched for a ray of its own, from a
    // point of it that holds as written.
    const auto choices = literal_choices(terms, static_cast<size_t>(kBranchLiterals));
    if (!choices || choices->literals.empty()) return false;
    for (const LiteralChoice& choice : choices->choices) {
        std::optional<Problem> part = choice_part(p, choices->literals, choice);
        if (!part || !ray_of(*part, budget)) continue;
        part->col_cost = pyb::array_t<double>(p.num_col);
        std::fill_n(part->col_cost.mutable_data(), p.num_col, 0.0);
        if (holds_in(*part)) return true;
    }
    return false;
}

}  // namespace zemra::kernel
