/*
 * Narrows column ranges by what each row leaves for one column once its other terms sit at their
 * most favourable ends. Each round sums every row's extremes once, then subtracts a column's own
 * term to get the rest. Ends are not rounded for integer columns, and may come back crossed where
 * the rows and bounds conflict.
 */
#include "zemra/core/implied_ranges.hpp"

#include <algorithm>
#include <cmath>

namespace zemra {

std::pair<std::vector<double>, std::vector<double>> implied_ranges(std::vector<double> lo, std::vector<double> hi,
                                                                   const std::vector<RowEntry>& entries,
                                                                   const std::vector<double>& row_lower,
                                                                   const std::vector<double>& row_upper) {
    const size_t num_row = row_lower.size();
    // News travels one row per round: from x <= 5, y <= x and z <= y, z gets its 5 only in the
    // third. A longer chain stays wider than it could be, but still valid.
    for (int round = 0; round < 3; ++round) {
        // per row: the finite parts of its least and greatest activity, and how many terms are
        // endless, at the bounds the round starts from
        const std::vector<double> lo0 = lo, hi0 = hi;
        std::vector<double> least(num_row, 0.0), most(num_row, 0.0);
        std::vector<int64_t> least_endless(num_row, 0), most_endless(num_row, 0);
        auto low_term = [&](double a, int64_t j) { return a > 0 ? a * lo0[j] : a * hi0[j]; };
        auto high_term = [&](double a, int64_t j) { return a > 0 ? a * hi0[j] : a * lo0[j]; };
        for (const RowEntry& e : entries) {
            if (e.value == 0.0) continue;
            const double l = low_term(e.value, e.col), h = high_term(e.value, e.col);
            if (std::isfinite(l)) least[e.row] += l; else ++least_endless[e.row];
            if (std::isfinite(h)) most[e.row] += h; else ++most_endless[e.row];
        }
        for (const RowEntry& e : entries) {
            const double a = e.value;
            const int64_t i = e.row, j = e.col;
            if (a == 0.0) continue;
            const double l = low_term(a, j), h = high_term(a, j);
            // a*x <= row_upper - (the others' least) and a*x >= row_lower - (the others' most)
            if (std::isfinite(row_upper[i]) && least_endless[i] - !std::isfinite(l) == 0) {
                // For 2*x + 3*y <= 12 with x >= 0 and y >= 1, the least sum is 3, so x <= (12 - 3)
                // / 2 = 4.5. Dividing by a negative coefficient turns the bound into a lower one.
                const double b = (row_upper[i] - (least[i] - (std::isfinite(l) ? l : 0.0))) / a;
                // Dividing by a tiny coefficient can overflow; such a bound is dropped.
                if (std::isfinite(b)) {
                    if (a > 0) hi[j] = std::min(hi[j], b);
                    else lo[j] = std::max(lo[j], b);
                }
            }
            if (std::isfinite(row_lower[i]) && most_endless[i] - !std::isfinite(h) == 0) {
                const double b = (row_lower[i] - (most[i] - (std::isfinite(h) ? h : 0.0))) / a;
                if (std::isfinite(b)) {
                    if (a > 0) lo[j] = std::max(lo[j], b);
                    else hi[j] = std::min(hi[j], b);
                }
            }
        }
    }
    return {std::move(lo), std::move(hi)};
}

}  // namespace zemra
