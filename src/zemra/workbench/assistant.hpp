// The generative assistant of the studio window.
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::workbench {

// Adds the GenAI menu, dialogs and actions to the window class.
void register_assistant(pybind11::module_& m, pybind11::object cls);

}  // namespace zemra::workbench
