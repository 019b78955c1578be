// Integral forms: a sum over integer columns whose coefficients are small fractions takes
// values on a grid, so strict comparisons over it shift by one step exactly.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace zemra::matrixgen::logic {

// The smallest of a few common multipliers that makes every coefficient an integer, or 0
// when none does (a caller then treats the form as continuous).
inline double integral_scale(const std::vector<std::pair<int64_t, double>>& g) {
    static const double kCandidates[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 25, 30, 32, 40, 50, 60, 64, 100,
                                         120, 125, 200, 250, 500, 1000};
    for (double m : kCandidates) {
        bool ok = true;
        for (const auto& t : g) {
            double v = t.second * m;
            if (std::fabs(v - std::nearbyint(v)) > 1e-9 * std::max(1.0, std::fabs(v))) {
                ok = false;
                break;
            }
        }
        if (ok) return m;
    }
    return 0.0;
}

// Below this every double is whole and int64 holds it exactly.
constexpr double kExactWhole = 9007199254740992.0;  // 2^53

// The common factor of whole coefficients, or 1 where one is too large to be held exactly:
// 1000000*x > 2000000 takes its steps over x > 2, where a big-M and a margin stay small.
inline double common_factor(const std::vector<std::pair<int64_t, double>>& g) {
    int64_t f = 0;
    for (const auto& t : g) {
        double v = std::fabs(t.second);
        if (!(v < kExactWhole) || v != std::nearbyint(v)) return 1.0;
        f = std::gcd(f, static_cast<int64_t>(v));
    }
    return f > 0 ? static_cast<double>(f) : 1.0;
}

// A right-hand side on an integer grid: within the rounding of its own digits of a whole number,
// it is that number. Never a fixed fraction of its size: 1e-9 of 2e9 is two whole steps.
inline double snapped(double r) {
    if (!std::isfinite(r)) return r;
    double w = std::nearbyint(r);
    return std::fabs(r - w) <= std::max(1e-9, 8 * DBL_EPSILON * std::fabs(r)) ? w : r;
}

// floor(a / f) and ceil(a / f) for a whole a and a whole f > 0, exact where a is held exactly.
inline double floor_div(double a, double f) {
    if (!std::isfinite(a) || f == 1.0) return a;
    if (!(std::fabs(a) < kExactWhole)) return std::floor(a / f);
    int64_t n = static_cast<int64_t>(a), d = static_cast<int64_t>(f);
    int64_t q = n / d;
    if (n % d != 0 && n < 0) --q;
    return static_cast<double>(q);
}

inline double ceil_div(double a, double f) { return -floor_div(-a, f); }

}  // namespace zemra::matrixgen::logic
