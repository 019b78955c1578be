// Compiling and solving in a child process with a time and a memory limit: one hard or huge
// model must not stall the server, nor exhaust its memory.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::servers {

namespace pyb = pybind11;

// Seconds a compile or solve may take before its process is stopped (default 300, at most
// 2147483: the longest wait the system's poll can hold).
inline constexpr const char* kTimeLimitVariable = "ZEMRA_MCP_SOLVE_TIMEOUT";
// The address space a child may use: bytes, or a number with K, M, G or T (binary units), at
// least 384M. Default: half the machine's memory.
inline constexpr const char* kMemoryLimitVariable = "ZEMRA_MCP_MEMORY_LIMIT";

// The package's `solve` on the model and data texts (data: a text or None), written to files
// in a scratch folder of the server's (removed when the call ends, however the child ended;
// by the child when the server is killed outright), with solver `backend` ("scipy" or
// "gurobi"). Returns the result record; a record gets the
// data warnings as "warnings" (a list of texts). The solver gets a time limit a little under
// the call's, so a solve that reaches it answers TIME_LIMIT with its best solution. An
// exception raised there is raised here again (its own type when it can be carried over, else
// RuntimeError with its type and text); a child still running at the time limit is killed and
// a TimeoutError names the limit; whatever fails because of the memory limit (an allocation
// refused, a library that cannot be loaded, a solver that cannot start) is a MemoryError
// naming that limit.
pyb::object solve_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle backend);

// Refuses (ValueError naming the variable and the values it takes) a time limit, memory limit
// or cap on children that the calls could not use: a server checks them before it serves.
void check_child_settings();

// check_child_settings for `program`, a server about to serve: a setting it cannot use ends it
// at once (SystemExit with "<program>: <message>"), before any call can fail on it.
void refuse_unusable_settings(const char* program);

// solve_in_child, answered the way a tool result carries a record: its JSON text (indented by
// two, as the MCP SDK writes a returned dict), made in the child, or None when the solve gave
// none. The server passes the text on without reading it.
pyb::object solve_answer_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle backend);

// The compiler core's program text (or None) for the texts and the normalised solver name,
// under the same limits.
pyb::object compile_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle solver);

// The generative layer's check of a draft (model and data as bytes; `solve`: also solve it),
// under the same limits: its record (ok, stage, message, line, status). A limit reached is a
// failed check whose message says which.
pyb::object check_in_child(pyb::handle model, pyb::handle data, bool solve);

}  // namespace zemra::servers
