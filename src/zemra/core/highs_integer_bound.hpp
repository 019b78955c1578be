// HiGHS holds an integer column's bounds in 32-bit integers where it fixes columns by their
// reduced costs: a bound beyond that range has been seen to make that loop run on past any time
// limit, with presolve and without (also where the rows imply such a bound). The in-memory solve
// and the generated program use the same.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace zemra {

inline constexpr double kHighsIntegerBound = 2e9;

// Where an integer column's range passes kHighsIntegerBound (as given or as the rows imply it,
// which HiGHS's own propagation finds too), the second look's solves hold it within a window: its
// range cut to +-kHighsIntegerBound and, where still wider, to the span of this width nearest zero.
// That loop steps through a column's range in 32-bit integers: its width must fit too (+-2e9 has
// run on without end where +-1e9 ended).
inline constexpr double kHighsLookSpan = 2e9;

// That window for one integer column, from its range as given and as the rows imply it (a unit
// wider, against rounding); none where that range lies wholly beyond.
inline std::optional<std::pair<double, double>> highs_window(double given_lo, double given_hi, double lo, double hi) {
    double l = std::max({given_lo, std::floor(lo) - 1.0, -kHighsIntegerBound});
    double h = std::min({given_hi, std::ceil(hi) + 1.0, kHighsIntegerBound});
    if (l > h) return std::nullopt;
    if (h - l > kHighsLookSpan) {
        l = std::clamp(-kHighsLookSpan / 2, l, h - kHighsLookSpan);
        h = l + kHighsLookSpan;
    }
    return std::make_pair(l, h);
}

// Where both ends of an integer column's range (as given or as the rows imply it) are finite, that
// loop walks from one to the other in 32-bit integers, an end past them read as the least such
// integer (as x86 converts it): a walk of 2^31 steps has run on without end, whatever the time
// limit, where a range with an open end (a thousand steps) or both ends past them did not. The far
// check holds such a column within a window (the span of kHighsLookSpan nearest zero within
// +-kHighsIntegerBound), and only such a column: one whose better point lies past 2e9 keeps it.
inline constexpr double kHighsIntLeast = -2147483648.0;
inline constexpr double kHighsEndlessWalk = 2147483647.0 - 1024.0;
inline bool highs_walk_endless(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    auto as_int = [](double v) { return std::fabs(v) < -kHighsIntLeast ? v : kHighsIntLeast; };
    return as_int(hi) - as_int(lo) >= kHighsEndlessWalk;
}

}  // namespace zemra
