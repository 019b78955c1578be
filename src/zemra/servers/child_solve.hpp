// Compiling and solving in a child process with a time and a memory limit: one hard or huge
// model must not stall the server, nor exhaust its memory.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::servers {

namespace pyb = pybind11;

// Seconds a compile or solve may take before its process is stopped (default 300).
inline constexpr const char* kTimeLimitVariable = "ZEMRA_MCP_SOLVE_TIMEOUT";
// The address space a child may use: bytes, or a number with K, M, G or T (binary units).
// Default: half the machine's memory.
inline constexpr const char* kMemoryLimitVariable = "ZEMRA_MCP_MEMORY_LIMIT";

// The package's `solve` on the model and data texts (data: a text or None), written to files
// of the child's own, with solver `backend` ("scipy" or "gurobi"). Returns the result record;
// a record gets the data warnings as "warnings" (a list of texts). An exception raised there
// is raised here again (its own type when it can be carried over, else RuntimeError with its
// type and text); past the time limit the child is killed and a TimeoutError names the limit;
// past the memory limit a MemoryError names that one.
pyb::object solve_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle backend);

// The compiler core's program text (or None) for the texts and the normalised solver name,
// under the same limits.
pyb::object compile_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle solver);

// The generative layer's check of a draft (model and data as bytes; `solve`: also solve it),
// under the same limits: its record (ok, stage, message, line, status). A limit reached is a
// failed check whose message says which.
pyb::object check_in_child(pyb::handle model, pyb::handle data, bool solve);

}  // namespace zemra::servers
