// Solving in a child process with a time limit: one hard model must not stall the server.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::servers {

namespace pyb = pybind11;

// Seconds a solve may take before its process is stopped (default 300).
inline constexpr const char* kTimeLimitVariable = "ZEMRA_MCP_SOLVE_TIMEOUT";

// Calls the package's `solve(model_path, data_path, solver=backend)` in a fresh interpreter
// and returns its result record. An exception raised there is raised here again (its own
// type when it can be carried over, else RuntimeError with its type and text); past the time
// limit the child is killed and a TimeoutError names the limit.
pyb::object solve_in_child(pyb::handle model_path, pyb::handle data_path, pyb::handle backend);

}  // namespace zemra::servers
