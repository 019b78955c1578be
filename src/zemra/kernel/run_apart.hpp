// One HiGHS run in a child process of its own: HiGHS has crashed the process (a segmentation
// fault) on models other releases solve, in its presolve and its feasibility jump, and no
// release has been free of it. A crash in the child is one failed solve, which the callers
// already read as HiGHS's "solve error"; the process and its record go on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zemra::kernel {

// What the parent needs of one run: all plain values, sent back over a pipe.
struct RunFacts {
    int run = 0;           // HighsStatus of run()
    int model_status = 0;  // HighsModelStatus
    std::string model_text, primal_text;  // their texts
    double objective = 0.0, dual_bound = 0.0;
    long long simplex = 0, ipm = 0, crossover = 0;  // iteration counts
    std::vector<double> x;                          // the column values
    bool interrupted = false;                       // Ctrl-C reached the solver
    int crash_signal = 0;  // the signal that ended the child, 0 where it ended normally
    std::string error;     // an exception raised in the child, as its text
};

// Calls `solve(true)` (which runs HiGHS and reads its facts) in a forked child and returns the
// facts it read; where the child dies, crash_signal says how. The caller holds the GIL. Where
// fork is not available, calls `solve(false)` in this process.
RunFacts run_apart(const std::function<RunFacts(bool apart)>& solve);

}  // namespace zemra::kernel
