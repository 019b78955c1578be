// Integral forms: a sum over integer columns whose coefficients are small fractions takes
// values on a grid, so strict comparisons over it shift by one step exactly.
#pragma once

#include <cmath>
#include <cstdint>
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

}  // namespace zemra::matrixgen::logic
