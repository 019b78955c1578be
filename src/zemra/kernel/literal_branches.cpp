#include "zemra/kernel/literal_branches.hpp"

#include <algorithm>
#include <cmath>

#include "zemra/core/far_big_m.hpp"
#include "zemra/core/far_integers.hpp"
#include "zemra/kernel/slips.hpp"

namespace zemra::kernel {

std::optional<LiteralBranches> literal_branches(const Problem& p, const std::vector<DefaultMTerm>& terms,
                                                const Budget& budget, const RowOrigins& origins, const pyb::list& names) {
    const auto choices = literal_choices(terms, static_cast<size_t>(kBranchLiterals));
    if (!choices || choices->literals.empty()) return std::nullopt;
    const std::vector<int64_t>& literals = choices->literals;
    LiteralBranches out;
    double bound = INFINITY;
    bool bounded = true;  // every choice so far ended with a bound, or with none for want of a point
    std::vector<Problem> bounding;  // the choices that gave a bound
    std::vector<Problem> pointless;  // those HiGHS called infeasible, with presolve and without
    const int32_t* integral = p.integrality.data();
    std::vector<int64_t> open;  // the integer columns their bounds do not hold within 2e9
    for (int64_t j = 0; j < p.num_col; ++j)
        if (integral[j] && !(-kFarInteger <= p.col_lower.data()[j] && p.col_upper.data()[j] <= kFarInteger)) open.push_back(j);
    auto linear = [&](Problem q) {  // q's linear relaxation
        q.is_mip = false;
        q.integrality = pyb::array_t<int32_t>(p.num_col);
        std::fill_n(q.integrality.mutable_data(), p.num_col, 0);
        return q;
    };
    for (const LiteralChoice& choice : choices->choices) {
        const std::optional<Problem> part = choice_part(p, literals, choice);
        if (!part) continue;  // the columns' bounds leave this choice no point
        Problem q = *part;
        const Problem base = q;  // its points repaired and checked as any answer's are
        // as a certificate's bound is solved (certificate_bound), with presolve and without: HiGHS's
        // presolve has ended a choice at a worse point with its bound claimed there (-1038 where -1040
        // holds at x1 = 0), so a choice counts only where both end, at the lesser of their bounds
        q.bounding = true;
        q.node_limit = kLookNodes;
        bool gave = false;
        int infeasible = 0;
        for (const bool presolve : {true, false}) {
            q.presolve_off = !presolve;
            SolveReport r = solve_plain(q, budget);
            if (r.model_status == kHighsInfeasible) {
                ++infeasible;
                continue;
            }
            if (r.code == 3) {
                // HiGHS has called a choice unbounded whose own row bounds the objective (rows of
                // 1e10, without presolve): its linear relaxation bounds it, where HiGHS calls that
                // optimal and no ray of it is found
                const Problem lp = linear(base);
                const SolveReport relaxed = solve_plain(lp, budget);
                if (relaxed.optimal_point() && !ray_of(lp, budget))
                    bound = std::min(bound, relaxed.fun), gave = true;
                else
                    bounded = false;
                continue;
            }
            if (!r.optimal_point() || !r.dual_bound) {
                bounded = false;
                continue;
            }
            bound = std::min(bound, *r.dual_bound);
            gave = true;
            // (rows weighing integer columns by 1e11 let a point through a whole unit off: repaired as any)
            Repaired fixed = repair_slips(base, std::move(r), false, budget, origins, names);
            if (fixed.verdict || !fixed.report.optimal_point()) continue;
            AsWritten w = as_written(base, fixed.report, budget);
            if (w.kind == AsWritten::kHolds && (!out.best || w.report.fun < out.best->fun)) out.best = std::move(w.report);
        }
        // HiGHS has called a choice infeasible, with presolve and without, whose linear relaxation's
        // optimum was whole and held as written (x2 = 1639999206 beside rows of 1e6*x1 and
        // 0.001*x2; f[2] at -9e9 over rows of 0.001*f[2] and 1e6*f[2]): that optimum, its integers
        // rounded and the rest solved again, is a point of the choice where it holds, and it bounds
        // the choice. Else, where the relaxation has an optimum, a search for any point, with
        // presolve, as the choice's own solves are bounded, looks for a point of the choice; unless
        // it confirms "infeasible", the relaxation's optimum bounds the choice where no ray of the
        // relaxation is found (a choice whose relaxation lies far above the others' bound needs no
        // point: HiGHS failed to search one over rows of 1e8 and 0.002, status 16).
        if (infeasible == 2) {
            const Problem lp = linear(base);
            const SolveReport relaxed = solve_plain(lp, budget);
            if (relaxed.optimal_point()) {
                AsWritten w = as_written(base, relaxed, budget);
                if (w.kind == AsWritten::kHolds) {
                    bound = std::min(bound, relaxed.fun), gave = true;
                    if (!out.best || w.report.fun < out.best->fun) out.best = std::move(w.report);
                }
            }
            if (relaxed.optimal_point() && !gave) {
                Problem any = base;
                any.col_cost = pyb::array_t<double>(p.num_col);
                std::fill_n(any.col_cost.mutable_data(), p.num_col, 0.0);
                any.bounding = true;
                any.node_limit = kLookNodes;
                SolveReport r = solve_plain(any, budget);
                if (r.optimal_point()) {
                    AsWritten w = as_written(base, r, budget);
                    if (w.kind == AsWritten::kHolds && (!out.best || w.report.fun < out.best->fun)) out.best = std::move(w.report);
                }
                if (r.model_status != kHighsInfeasible) {
                    if (!ray_of(lp, budget)) bound = std::min(bound, relaxed.fun), gave = true;
                    else bounded = false;
                }
            }
        }
        if (gave) bounding.push_back(base);
        else if (infeasible == 2) pointless.push_back(base);
    }
    // A choice's bound is HiGHS's, and it has called a choice optimal whose linear relaxation rises
    // without end (x2 at 1e3..1e10 steps to one of x1): where the model without the rows written
    // with the default M has a linear ray, a choice counts only where its own relaxation has none
    // (a choice with a point and a linear ray has no optimum)
    if (bounded && !bounding.empty()) {
        std::vector<int64_t> m_rows;
        for (const DefaultMTerm& t : terms) m_rows.push_back(t.row);
        std::sort(m_rows.begin(), m_rows.end());
        m_rows.erase(std::unique(m_rows.begin(), m_rows.end()), m_rows.end());
        if (ray_of(linear(without_rows(p, m_rows)), budget))
            for (const Problem& q : bounding)
                if (ray_of(linear(q), budget)) {
                    bounded = false;
                    break;
                }
    }
    // HiGHS has also called a choice optimal at a bound that a point of it beats (249399995.5 where
    // 199399996.5 holds, over rows of 2.5e10*x2 beside x1, with presolve and without): each choice
    // that gave a bound gets a look below the least of them, without presolve; a point there that
    // holds as written is a better point, and the bound proves nothing
    if (bounded && !bounding.empty() && std::isfinite(bound)) {
        const double below = bound - better_by(p, bound);
        for (const Problem& base : bounding) {
            const Cut cut = objective_row(base, below);
            if (cut.cols.empty()) break;
            Problem q = with_rows(base, {cut});
            q.bounding = true;
            q.node_limit = kLookNodes;
            q.presolve_off = true;
            SolveReport r = solve_plain(q, budget);
            if (!r.optimal_point()) continue;
            AsWritten w = as_written(base, r, budget);
            if (w.kind != AsWritten::kHolds || !(w.report.fun < bound - 1e-9 * std::max(1.0, std::fabs(bound)))) continue;
            bounded = false;
            if (!out.best || w.report.fun < out.best->fun) out.best = std::move(w.report);
        }
    }
    // Nor is HiGHS's search below that bound a proof where an integer column can run past 2e9
    // there: it bounded a choice at 498999.5 where 496000 holds with x3 at 1.6e14 (0.005*x3 beside
    // rows of 1e8), which no single row bounds. Each integer column not held within 2e9 by its
    // bounds gets its reach below the bound over the look's linear relaxation: past 2e9, or
    // without end, or left unsolved, the bound proves nothing (as it does with more such columns
    // than kReachColumns). True where every column stays within 2e9, or no point lies below.
    // Where HiGHS fails on such an LP (a solve error over rows of 1e8 and 0.005), whether any point
    // lies past 2e9 that way, called infeasible with presolve and without, decides it.
    auto none_past = [&](const Problem& q, int64_t j, double sign) {
        Problem r = q;
        std::vector<double> lower(q.col_lower.data(), q.col_lower.data() + q.num_col);
        std::vector<double> upper(q.col_upper.data(), q.col_upper.data() + q.num_col);
        const auto k = static_cast<size_t>(j);
        if (sign > 0) lower[k] = std::max(lower[k], kFarInteger);
        else upper[k] = std::min(upper[k], -kFarInteger);
        r.col_lower = array_from(lower);
        r.col_upper = array_from(upper);
        r.col_cost = array_from(std::vector<double>(static_cast<size_t>(q.num_col), 0.0));
        for (const bool off : {false, true}) {
            r.presolve_off = off;
            if (solve_plain(r, budget).model_status != kHighsInfeasible) return false;
        }
        return true;
    };
    auto within_reach = [&](const Problem& base, double below) {
        const Problem q = linear(with_rows(base, {objective_row(base, below)}));
        for (const int64_t j : open) {
            for (const double sign : {1.0, -1.0}) {
                Problem r = q;
                std::vector<double> cost(static_cast<size_t>(p.num_col), 0.0);
                cost[static_cast<size_t>(j)] = -sign;  // the least of -sign*x_j: its reach that way
                r.col_cost = array_from(cost);
                const SolveReport s = solve_plain(r, budget);
                if (s.model_status == kHighsInfeasible) {
                    // no point of this choice lies below the bound (presolve's word confirmed
                    // without it: it has called an LP with points infeasible; where HiGHS fails
                    // there, status Unknown over rows of 1e8, by the choice's own relaxation
                    // with presolve, whose optimum is then no lower than the bound)
                    r.presolve_off = true;
                    const SolveReport again = solve_plain(r, budget);
                    if (again.model_status == kHighsInfeasible) return true;
                    if (again.optimal_point() || again.model_status == kHighsUnbounded) return false;
                    const SolveReport least = solve_plain(linear(base), budget);
                    return least.optimal_point() && least.fun >= below;
                }
                if (s.optimal_point() ? std::fabs(values_of(s.x)[static_cast<size_t>(j)]) > kFarInteger : !none_past(q, j, sign))
                    return false;
            }
        }
        return true;
    };
    // (every choice with points below the bound kept its integer columns within 2e9 there, those
    // HiGHS called infeasible too: its verdicts there stand, whatever reach the rows allow elsewhere)
    bool reached = false;
    if (bounded && !bounding.empty() && std::isfinite(bound) && !objective_row(p, bound).cols.empty()) {
        const double below = bound - better_by(p, bound);
        if (open.size() > static_cast<size_t>(kReachColumns)) bounded = false;
        for (const Problem& base : bounding)
            if (bounded && !open.empty()) bounded = within_reach(base, below);
        reached = bounded && !open.empty();
        for (const Problem& base : pointless)
            if (reached) reached = within_reach(base, below);
    }
    // HiGHS does not search integer values past 2e9 reliably: where a row lets an integer column
    // reach past it, or the best point lies there, the choices' bounds prove nothing (x1 at -2e9
    // was "proven" where -2.7e9 is better), unless every choice was seen to keep within 2e9 below
    // the bound (a best point past it then lies at the bound: 4000004.5 at x1 = 6.3e12, where
    // x1 = 4000009 gives the same)
    if (bounded) {
        std::vector<RowEntry> m_terms;
        for (const DefaultMTerm& t : terms) m_terms.push_back({t.row, t.col, t.coef});
        const std::vector<double> x = out.best ? values_of(out.best->x) : std::vector<double>{};
        const bool far = out.best && std::any_of(open.begin(), open.end(), [&](int64_t j) {
                             return std::fabs(x[static_cast<size_t>(j)]) > kFarInteger;
                         });
        if (reached || (!far && !far_integers_note(p, out.best ? &x : nullptr, names, m_terms))) out.bound = bound;
    }
    return out;
}

}  // namespace zemra::kernel
