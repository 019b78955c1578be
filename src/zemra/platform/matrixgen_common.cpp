// zemra.matrixgen_common: the base class of the sparse generator. Nothing on it is called;
// it exists so that isinstance checks against the family of generators hold.
#include <pybind11/pybind11.h>

#include "zemra/platform/generator_base.hpp"

namespace pyb = pybind11;

PYBIND11_MODULE(matrixgen_common, m) {
    m.doc() = "Common base of the sparse code generators.";
    pyb::class_<zemra::SciPyCodeGeneratorBase>(m, "SciPyCodeGeneratorBase").def(pyb::init<>());
}
