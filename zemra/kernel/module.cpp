// zemra.zemra_kernel: the compiler core (placeholder until the parsers land).
#include <pybind11/pybind11.h>

#include "zemra/core/pyconv.hpp"

namespace pyb = pybind11;

PYBIND11_MODULE(zemra_kernel, m) {
    m.doc() = "OPL compiler core.";
    zemra::py::register_exception_translators();
    m.def("main", []() {
        pyb::print("zemra: the compiler core is not built yet");
        return 1;
    });
}
