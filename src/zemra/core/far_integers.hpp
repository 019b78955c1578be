// Integer columns that can reach past 2e9: HiGHS's search has missed optima there (z = 5e9 needed,
// a point 3 worse called optimal) and it holds integer ranges in 32-bit integers in places. An
// answer of a model with such a column says it may be wrong, and that bounds within 1e9 avoid it:
// a range of +-2e9, wider than those integers hold, has made HiGHS run on without end. The
// in-memory solve and the generated program use the same.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zemra/core/implied_ranges.hpp"

namespace zemra {

inline constexpr double kFarInteger = 2e9;

// A column every point of a model holds this far from zero or further (by its bounds, which the
// rows narrowed) leaves HiGHS's "infeasible" on an integer program no proof: rows tying such a
// column to others (0.001*f1 against 1000000*f2, f1 below -5e14) have been called infeasible where
// a ray holds, and from 1.8e8 on, such rows have been called infeasible with a point in reach. Its
// linear programs were answered right at every magnitude tried.
inline constexpr double kFarColumn = 1e8;
// How far a column's range as the rows imply it must be empty, relative to its ends, to show the
// model has no point whatever HiGHS's tolerances: far beyond the rounding of the terms that imply it.
inline constexpr double kEmptyRange = 1e-6;

// The warning beside "infeasible" where HiGHS solves the linear relaxation of an integer program
// with columns that can pass kFarInteger neither with presolve nor without.
inline constexpr const char* kRelaxationUnsolved =
    "HiGHS calls the model infeasible, but it could not solve the model's linear relaxation, where integer "
    "variables can pass 2e9, with presolve or without, so the verdict is not certified; bounds within 1e9 avoid it";

// How far each integer column reaches where a row over it changes: the row's other terms held
// within their ranges, which must be finite, and the values clipped to the column's own range (0
// for other columns and where no row sets it); and each column's range (lo, hi: as given, narrowed
// by what the rows imply). The rows are taken as written: the terms `m_terms` that a default big-M
// adds are left out (a row's side with them where they are +M), and the rows that hold them imply
// no range (that M, not the model, bounds a column there).
struct IntegerReach {
    std::vector<double> reach, lo, hi;
};
IntegerReach integer_reach(std::vector<double> lo, std::vector<double> hi, const std::vector<char>& integral,
                           const std::vector<RowEntry>& entries, const std::vector<double>& row_lower,
                           std::vector<double> row_upper, const std::vector<RowEntry>& m_terms);

// The warning for the columns `far` (name, how far; at least one), in column order.
std::string far_integers_warning(const std::vector<std::pair<std::string, double>>& far);

}  // namespace zemra
