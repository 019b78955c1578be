// The studio window class, built on tkinter.Tk.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::workbench {

// Creates VEZARI (a tkinter.Tk subclass) and its methods in module `m`.
void register_window(pybind11::module_& m);

}  // namespace zemra::workbench
