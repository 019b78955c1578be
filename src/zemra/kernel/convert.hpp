// One conversion of a parsed tree or data dictionary into Python objects.
#pragma once

#include <pybind11/pybind11.h>

#include "zemra/kernel/kernel.hpp"

namespace zemra::kernel {

pybind11::object to_py(const NodeP& tree);
pybind11::object to_py(const Value& value);

}  // namespace zemra::kernel
