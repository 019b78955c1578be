/*
 * Finds how large an integer column's value can be where some row over it starts or stops binding,
 * and words the warning for columns that go too far. The default-M terms are first taken out of
 * the rows, then the columns' ranges are narrowed by the rows that had none. Those ranges give
 * each row's least and greatest sum, from which each integer column's thresholds are solved.
 */
#include "zemra/core/far_integers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "zemra/core/value.hpp"

namespace zemra {

IntegerReach integer_reach(std::vector<double> lo0, std::vector<double> hi0, const std::vector<char>& integral,
                           const std::vector<RowEntry>& all, const std::vector<double>& row_lower,
                           std::vector<double> row_upper, const std::vector<RowEntry>& m_terms) {
    std::vector<std::pair<int64_t, int64_t>> m_at;
    std::vector<char> relaxed(row_lower.size(), 0);
    for (const RowEntry& t : m_terms) {
        m_at.emplace_back(t.row, t.col);
        relaxed[static_cast<size_t>(t.row)] = 1;
        // With the literal at 1 the M cancels against the side: x + 1000*b <= 1005 becomes x <= 5.
        // A row with -M already has its own side once the term is dropped.
        if (t.value > 0) row_upper[static_cast<size_t>(t.row)] -= t.value;
    }
    // The binary search below needs this order.
    std::sort(m_at.begin(), m_at.end());
    std::vector<RowEntry> entries, bounding;
    for (const RowEntry& e : all) {
        if (std::binary_search(m_at.begin(), m_at.end(), std::make_pair(e.row, e.col))) continue;
        entries.push_back(e);
        if (!relaxed[static_cast<size_t>(e.row)]) bounding.push_back(e);
    }
    IntegerReach out;
    std::tie(out.lo, out.hi) = implied_ranges(std::move(lo0), std::move(hi0), bounding, row_lower, row_upper);
    const std::vector<double>&lo = out.lo, &hi = out.hi;
    std::vector<double>& reach = out.reach;
    reach.assign(lo.size(), 0.0);
    const size_t rows = row_lower.size();
    std::vector<double> low(rows, 0.0), high(rows, 0.0);
    // Counts the terms with an infinite end; they stay out of both sums, which would otherwise
    // turn infinite or NaN.
    std::vector<int64_t> endless(rows, 0);
    auto range = [&](const RowEntry& e) {
        const double a = e.value * lo[static_cast<size_t>(e.col)], b = e.value * hi[static_cast<size_t>(e.col)];
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    for (const RowEntry& e : entries) {
        // Zero times an infinite bound is NaN, so such terms are skipped here and below.
        if (e.value == 0.0) continue;
        const auto [least, most] = range(e);
        if (std::isfinite(least) && std::isfinite(most))
            low[static_cast<size_t>(e.row)] += least, high[static_cast<size_t>(e.row)] += most;
        else
            ++endless[static_cast<size_t>(e.row)];
    }
    for (const RowEntry& e : entries) {
        const size_t r = static_cast<size_t>(e.row), j = static_cast<size_t>(e.col);
        if (e.value == 0.0 || !integral[j]) continue;
        const auto [least, most] = range(e);
        const bool own_endless = !(std::isfinite(least) && std::isfinite(most));
        // Only the column's own term may be endless, since a threshold needs finite ends for all
        // the others.
        if (endless[r] - own_endless != 0) continue;
        const double others_low = low[r] - (own_endless ? 0.0 : least), others_high = high[r] - (own_endless ? 0.0 : most);
        for (double b : {row_lower[r], row_upper[r]}) {
            if (!std::isfinite(b)) continue;
            // the values where the row changes lie between these two
            const double one = (b - others_high) / e.value, two = (b - others_low) / e.value;
            // For 2*x + y <= 10 with y in 0..4, x meets the side between 3 and 5, so its reach is
            // 5 if its range allows. A negative coefficient swaps the two ends, hence min and max;
            // a stretch wholly outside the column's range counts for nothing.
            const double first = std::max(std::min(one, two), lo[j]), last = std::min(std::max(one, two), hi[j]);
            if (first <= last) reach[j] = std::max({reach[j], std::fabs(first), std::fabs(last)});
        }
    }
    return out;
}

std::string far_integers_warning(const std::vector<std::pair<std::string, double>>& far) {
    std::string names;
    // Names at most five columns: seven give five names and "and 2 more", while the size below is
    // the largest over all seven.
    for (size_t k = 0; k < far.size() && k < 5; ++k) names += (k ? ", " : "") + str_repr(far[k].first);
    if (far.size() > 5) names += " and " + std::to_string(far.size() - 5) + " more";
    double most = 0.0;
    for (const auto& f : far) most = std::max(most, f.second);
    char size[32];
    std::snprintf(size, sizeof size, "%.3g", most);
    return std::string("the integer variable") + (far.size() > 1 ? "s " : " ") + names + " can reach " + size +
           " (at the answer or where a constraint over it changes): past 2e9, HiGHS does not search integer values "
           "reliably, so this answer may be wrong; bounds within 1e9 avoid it";
}

}  // namespace zemra
