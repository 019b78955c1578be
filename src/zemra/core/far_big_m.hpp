// The M by which a solve after an optimum relaxes the rows written with the default big-M, to
// look for a better point beyond it; the in-memory solve and the generated program use the same.
// Far beyond what rows over columns with coefficients up to 1e9 need, and far below HiGHS's
// refusal of coefficients at 1e15; what its integrality tolerance lets slip at this size is
// repaired as in any answer.
#pragma once

namespace zemra {

inline constexpr double kFarBigM = 1e12;

}  // namespace zemra
