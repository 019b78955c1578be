// Bounds of columns that the sparse generator could not prove on its own and for which a
// big-M fell back to its default: each is the optimum of a linear relaxation of the model.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::kernel {

namespace pyb = pybind11;

// `generator` has generated; `arrays` is its _solver_arrays() dict (left intact). Returns
// {column: (lower or None, upper or None)} for the columns in its _fallback_bound_columns
// whose needed end is finite over the model's own rows: the rows that hold model columns
// only, less those written with a default big-M, integrality relaxed. Every feasible point
// of the model lies within these bounds.
pyb::dict prove_fallback_bounds(pyb::handle generator, const pyb::dict& arrays);

}  // namespace zemra::kernel
