// The M by which a solve after an optimum relaxes the rows written with the default big-M, to
// look for a better point beyond it; the in-memory solve and the generated program use the same.
// At least kFarBigM; a row whose other terms are large gets kFarReach times its largest
// coefficient (a column weighed by 1e9 moved only 1e3 units at 1e12, and an unbounded model was
// called optimal), at most kFarBigMCap, below HiGHS's refusal of coefficients at 1e15. What its
// integrality tolerance lets slip at this size is repaired as in any answer.
#pragma once

namespace zemra {

inline constexpr double kFarBigM = 1e12;
inline constexpr double kFarReach = 1e6;
inline constexpr double kFarBigMCap = 1e14;
// A row's far M is at least this many times its reach (the most it can be broken with the
// default-M columns held one past their farthest threshold): at the reach itself, the optimum of
// 0.0001498*x1 >= 19706.14 beside 17350*x1 <= M had 1.2 units of x1 to lie in, and HiGHS found
// no point there.
inline constexpr double kFarReachRoom = 2.0;
// The least time bound of a check's extra solve (the far model's looks, the confirmation of
// "infeasible", the doubt of presolve), in seconds; otherwise the time the solve has taken so far.
inline constexpr double kFarLookBound = 0.5;

}  // namespace zemra
