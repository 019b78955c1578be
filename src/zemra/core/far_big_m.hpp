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
// The least time bound of a check's extra solve (the far model's looks, the confirmation of
// "infeasible", the doubt of presolve), in seconds; otherwise the time the solve has taken so far.
inline constexpr double kFarLookBound = 0.5;

}  // namespace zemra
