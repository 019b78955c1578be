// Solve runs and export of the studio window.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::workbench {

// Adds the run and export methods to the window class and _solve_wrapper to the module.
void register_runs(pybind11::module_& m, pybind11::object cls);

}  // namespace zemra::workbench
