// Looser integrality tolerances than HiGHS's own, for the second look's solves: relaxations of
// the model, so a point found at one that holds as written is as good as any. With presolve,
// HiGHS's presolve has been seen to crash the process at 3e-5 and 1e-4 on one model (a read out
// of bounds among its row singletons), and not at 3e-4. The in-memory solve and the generated
// program use the same.
#pragma once

namespace zemra {

inline constexpr double kLooseTolerance = 1e-4, kLoosePresolvedTolerance = 3e-4;

}  // namespace zemra
