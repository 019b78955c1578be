// Solving from memory: the generator's columns, bounds and rows go to HiGHS (highspy) as CSC
// arrays, and the result record is built as the generated program's solve block builds it,
// without compiling or running the program text.
#pragma once

#include <optional>

#include <pybind11/pybind11.h>

namespace zemra::kernel {

namespace pyb = pybind11;

struct SolveLimits {
    std::optional<double> time_limit;  // seconds
    // When the limit began (time.monotonic()): a program's limit counts from there, so that
    // compiling and building the model spend it too. None: from the program's solve on.
    std::optional<double> since;
};

// The columns whose bound still rests on the default big-M, (name, lower?, upper?) as the
// generator's _fallback_bound_columns lists them, and the `<=` rows written with that default.
// `terms` are the generator's _default_m_terms: (row, column, +-M) of those rows.
struct BigMWatch {
    pyb::list columns = pyb::list(), rows = pyb::list(), terms = pyb::list();
};

// `generator` is a zemra.matrixgen.SciPyCSCCodeGenerator that has not failed; returns the
// record the program would store under results_container['scipy_output'].
pyb::dict solve_from_arrays(pyb::handle generator, const SolveLimits& limits = {});

// The same from the generator's _solver_arrays() dict, which it consumes (the row triplets are
// dropped once the matrix is built). A solution that only the default big-M stops is not
// reported as optimal.
pyb::dict solve_arrays(pyb::dict arrays, const SolveLimits& limits, const BigMWatch& watch);

}  // namespace zemra::kernel
