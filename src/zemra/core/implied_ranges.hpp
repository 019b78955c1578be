// Each column's bounds narrowed by what the rows imply (three rounds): HiGHS's own propagation
// finds such bounds too, and it is these, not only the bounds given, that its fixing by reduced
// costs must hold in 32-bit integers. The in-memory solve and the generator use the same.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace zemra {

// One nonzero of a row: row_lower[row] <= sum(value * x[col]) <= row_upper[row].
struct RowEntry {
    int64_t row, col;
    double value;
};

std::pair<std::vector<double>, std::vector<double>> implied_ranges(std::vector<double> lo, std::vector<double> hi,
                                                                   const std::vector<RowEntry>& entries,
                                                                   const std::vector<double>& row_lower,
                                                                   const std::vector<double>& row_upper);

}  // namespace zemra
