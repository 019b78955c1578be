// zemra.matrixgen: Python binding of the sparse generator. Thin: argument checks,
// conversion, exception translation.
#include <pybind11/pybind11.h>

#include "zemra/matrixgen/generator.hpp"
#include "zemra/platform/generator_base.hpp"

namespace pyb = pybind11;
using zemra::matrixgen::SciPyCSCCodeGenerator;

PYBIND11_MODULE(matrixgen, m) {
    m.doc() = "Sparse-matrix code generator: OPL syntax tree and data to a SciPy/HiGHS program.";
    zemra::py::register_exception_translators();
    m.attr("BIG_M_DEFAULT") = 1e6;
    m.attr("BOOL_EPS") = 1e-6;
    pyb::class_<SciPyCSCCodeGenerator>(m, "SciPyCSCCodeGenerator")
        .def(pyb::init([](pyb::object ast, pyb::object data_dict, pyb::object logger) {
                 // Both arguments are checked before either is converted. They arrive as plain
                 // objects, which lets None for data_dict get as far as the fallback below.
                 zemra::py::check_arg(ast, "ast", "dict");
                 zemra::py::check_arg(data_dict, "data_dict", "dict", true);
                 auto g = std::make_unique<SciPyCSCCodeGenerator>(
                     zemra::py::from_python(ast),
                     data_dict.is_none() ? zemra::Value::dict() : zemra::py::from_python(data_dict));
                 // The generator works on converted Values; the original Python tree is kept
                 // beside them, and holding it as a pyb::object keeps it alive as long as the
                 // generator.
                 g->ast_py = ast;
                 g->logger = logger;
                 // pybind11 takes ownership from the unique_ptr, so the generator is destroyed
                 // with its Python object.
                 return g;
             }),
             pyb::arg("ast"), pyb::arg("data_dict") = pyb::none(), pyb::arg("logger") = pyb::none())
        .def("generate_code", &SciPyCSCCodeGenerator::generate_code);
}
