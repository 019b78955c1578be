// HiGHS holds an integer column's bounds in 32-bit integers where it fixes columns by their
// reduced costs: without presolve at the tightest tolerances, a bound beyond that range has been
// seen to make that loop run on past any time limit (also where the rows imply such a bound). The
// in-memory solve and the generated program use the same.
#pragma once

namespace zemra {

inline constexpr double kHighsIntegerBound = 2e9;

// Where an integer column's range passes kHighsIntegerBound (as given or as the rows imply it,
// which HiGHS's own propagation finds too), the looks without presolve hold integer columns
// within this: a range of 2e9 still fits 32-bit integers.
inline constexpr double kHighsLookBound = 1e9;

}  // namespace zemra
