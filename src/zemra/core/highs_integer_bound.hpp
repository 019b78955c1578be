// HiGHS holds an integer column's bounds in 32-bit integers where it fixes columns by their
// reduced costs: a bound beyond that range has been seen to make that loop run on past any time
// limit, with presolve and without (also where the rows imply such a bound). The in-memory solve
// and the generated program use the same.
#pragma once

namespace zemra {

inline constexpr double kHighsIntegerBound = 2e9;

// Where an integer column's range passes kHighsIntegerBound (as given or as the rows imply it,
// which HiGHS's own propagation finds too), the second look's solves hold it within a window: its
// range cut to +-kHighsIntegerBound and, where still wider, to the span of this width nearest zero.
// That loop steps through a column's range in 32-bit integers: its width must fit too (+-2e9 has
// run on without end where +-1e9 ended).
inline constexpr double kHighsLookSpan = 2e9;

}  // namespace zemra
