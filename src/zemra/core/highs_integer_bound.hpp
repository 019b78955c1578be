// HiGHS holds an integer column's bounds in 32-bit integers where it fixes columns by their
// reduced costs: without presolve at the tightest tolerances, a bound beyond that range has been
// seen to make that loop run on past any time limit. The second look's exact solve is left out
// where an integer column has a finite bound this large; the in-memory solve and the generated
// program use the same.
#pragma once

namespace zemra {

inline constexpr double kHighsIntegerBound = 2e9;

}  // namespace zemra
