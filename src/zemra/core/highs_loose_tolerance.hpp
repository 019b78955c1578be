// Looser integrality tolerances than HiGHS's own, for the second look's solves: relaxations of
// the model, so a point found at one that holds as written is as good as any. With presolve,
// HiGHS's presolve has been seen to crash the process at 3e-5 and 1e-4 on one model (a read out
// of bounds among its row singletons), and not at 3e-4. Without presolve, it has searched past
// its time limit without end at 1e-4 to 5e-4 on five-column models with an integer column near
// -1e6 (the program, which cannot stop it, hung there), and not at 3e-5 or 1e-3. The in-memory
// solve and the generated program use the same.
#pragma once

namespace zemra {

inline constexpr double kLooseTolerance = 3e-5, kLoosePresolvedTolerance = 3e-4;

}  // namespace zemra
