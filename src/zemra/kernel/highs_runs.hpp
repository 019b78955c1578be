// The HiGHS runs this process has made, counted where they are issued: what a solve costs beyond
// its one run, for the tests and the benchmark to read (zemra_kernel._highs_runs()).
#pragma once

#include <atomic>

namespace zemra::kernel {

struct HighsRuns {
    std::atomic<long long> mip{0}, lp{0};  // the solve's runs and its checks' (run_highs)
    std::atomic<long long> relaxation{0};   // linear relaxations that prove bounds before the model is solved
};

inline HighsRuns& highs_runs() {
    static HighsRuns runs;
    return runs;
}

}  // namespace zemra::kernel
