// Keeps what a solve prints off the command's standard output, which carries its report only:
// HiGHS writes debug lines with printf from its C++ code (a MIP may print
// "HighsMipSolverData::transformNewIntegerFeasibleSolution tmpSolver.run();"), and a generated
// program prints its own report. While an OutputAside lives, file descriptor 1 points to the null
// device and Python's sys.stdout to a buffer that is dropped.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::kernel {

namespace pyb = pybind11;

class OutputAside {
public:
    OutputAside();
    ~OutputAside();
    OutputAside(const OutputAside&) = delete;
    OutputAside& operator=(const OutputAside&) = delete;

private:
    void restore_fd();
    pyb::object redirect_;  // contextlib.redirect_stdout, entered
    int saved_fd_ = -1;     // the real standard output, while descriptor 1 points elsewhere
};

}  // namespace zemra::kernel
