// What both MCP server modules share on the Python side: module-level functions with real
// signatures that forward into C++, the tool-error boundary, result checks, the shared
// constants and the solver-name functions.
#pragma once

#include <string>
#include <vector>

#include <functional>

#include <pybind11/pybind11.h>

namespace zemra::servers {

namespace pyb = pybind11;

// One parameter of a module function. `name` may start with "*" or "**" (variable argument
// lists); a bare "*" marks the parameters after it keyword-only. `annotation` is the text
// recorded in __annotations__ (nullptr: none); `default_expr` is evaluated in the module's
// namespace when the function is defined (nullptr: required).
struct Param {
    const char* name;
    const char* annotation = nullptr;
    const char* default_expr = nullptr;
};

struct FuncSpec {
    const char* name;
    std::vector<Param> params;
    const char* result;  // result annotation text
    const char* doc;     // nullptr: no documentation text
    // A coroutine function, awaiting what the implementation returns: the SDK runs it on its
    // event loop instead of a worker thread.
    bool awaits = false;
};

// Defines `spec` as a plain Python function in module `m` whose body calls `impl` with its
// arguments in order (a "*args" parameter arrives as the tuple, "**kwargs" as the dict).
// The function shows introspection and the MCP SDK its real name, parameters, annotation
// texts, defaults and documentation text. Returns the function; the caller binds it.
pyb::object make_function(pyb::module_& m, const FuncSpec& spec, pyb::cpp_function impl);

// make_function, then the registration steps: `mcp.tool()` with no arguments, the decorator
// applied to the function, and the decorator's result bound under the function's name.
void register_tool(pyb::module_& m, const FuncSpec& spec, pyb::cpp_function impl);

// Runs the body of a tool. Any Exception-family error becomes the SDK's ToolError with a
// one-line message "<Type>: <text>" (and the model line when the error carries one), so the
// client reads what went wrong and the server keeps serving.
pyb::object tool_call(const std::function<pyb::object()>& body);

// Makes every failed tool call answer with one line, also where the SDK itself refuses the
// arguments before a tool runs (its validation messages span several lines).
void one_line_tool_errors(pyb::module_& m);

// Message of the one-line error of a Python exception object.
std::string one_line_message(pyb::handle exc);

// "Expected dict, got list": results must be exactly of the declared kind, or None.
void check_result(pyb::handle value, const char* expected);

// `iterations` of the generative tools: an int passes, another real number is truncated
// toward zero, anything else is refused with the argument-type TypeError.
pyb::object int_arg(pyb::handle value, const char* name);

// The constants both servers hold: PathLike, T, DEFAULT_SOLVER, DEFAULT_PROVIDER,
// DEFAULT_MODEL, METHODS. Needs Path, TypeVar and Union bound in `m` first.
void bind_shared_constants(pyb::module_& m);

// _normalize_solver and _solve_backend, defined in `m` (they look each other up there).
void define_solver_names(pyb::module_& m);

// The solve back end for `solver` (`_solve_backend` of module `m`); a name that is no solver
// is refused with a ValueError listing the solvers, not solved with the default one.
pyb::object checked_backend(const pyb::module_& m, pyb::handle solver);

// Runs Python statements in the module's namespace (its imports, with the module's package
// set so that relative imports resolve as they do for a source module).
void exec_in_module(pyb::module_& m, const char* code);

// Looks a name up in the module's namespace at call time, so a rebinding takes effect.
pyb::object global(const pyb::module_& m, const char* name);

}  // namespace zemra::servers
