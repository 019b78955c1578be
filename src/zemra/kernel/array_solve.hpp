// Solving from memory: the generator's columns, bounds and rows go to SciPy's HiGHS as numpy
// arrays, and the result record is built as the generated program's solve block builds it,
// without compiling or running the program text.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::kernel {

namespace pyb = pybind11;

// `generator` is a zemra.matrixgen.SciPyCSCCodeGenerator that has not failed; returns the
// record the program would store under results_container['scipy_output'].
pyb::dict solve_from_arrays(pyb::handle generator);

// The same from the generator's _solver_arrays() dict, which it consumes (the row triplets are
// dropped once the matrices are built).
pyb::dict solve_arrays(pyb::dict arrays);

}  // namespace zemra::kernel
