// compile_model / solve. These call into Python (generator imports, running the generated
// program), so they work on pybind11 objects.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "zemra/core/value.hpp"

namespace zemra::kernel {

namespace pyb = pybind11;

// Accepted solver names, in the order messages list them.
inline constexpr const char* kSolverNames[] = {"scipy", "highs", "gurobi"};

// Trims and lower-cases a solver name; ValueError naming the accepted ones otherwise.
std::string normalize_solver(pyb::handle solver);

// What a compile learns besides its result: warnings for the user, where an error lies.
struct CompileNotes {
    std::vector<std::string> warnings;
    std::unordered_map<std::string, int> data_lines;  // the data line of each name
    std::unordered_map<std::string, Value> repeated;  // a set's element the data writes twice
    bool in_data = false;                             // an error escaping now is in the data text
    std::vector<std::string> auxiliary_columns;       // added by the sparse generator for logical forms
    // Warnings the record gives again, amended by what the solve proves (the default big-M's):
    // the command prints them from the record.
    std::vector<std::string> from_record;
};

// (syntax tree, program text, data dictionary).
pyb::tuple compile_model(pyb::handle model_text, pyb::handle data_text, pyb::handle solver);

// Reads both files as UTF-8, compiles and returns the solve result record. For SciPy/HiGHS the
// generator's arrays go to the solver from memory; for Gurobi the generated program runs.
// `time_limit`: seconds, or None.
pyb::object solve(pyb::handle model_path, pyb::handle data_path, pyb::handle solver, pyb::handle time_limit);

// The same through the generated program, always: the reference the in-memory path matches.
pyb::object solve_program(pyb::handle model_path, pyb::handle data_path, pyb::handle solver,
                          pyb::handle time_limit);

}  // namespace zemra::kernel
