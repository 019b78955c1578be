// Python exception classes that carry a model line: Cls(message, lineno=None), str() is the
// message, and pickling keeps the line (errors cross process boundaries in the front ends).
#pragma once

#include <pybind11/pybind11.h>

namespace zemra::py {

pybind11::object make_lineno_exception(const char* module, const char* name, const char* doc);

}  // namespace zemra::py
