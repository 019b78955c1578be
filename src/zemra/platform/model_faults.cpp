// zemra.model_faults: SemanticError, the exception for errors in a model or its data.
#include <pybind11/pybind11.h>

#include "zemra/core/lineno_error.hpp"

PYBIND11_MODULE(model_faults, m) {
    m.doc() = "Errors in a model or its data.";
    m.attr("SemanticError") = zemra::py::make_lineno_exception(
        "zemra.model_faults", "SemanticError", "An error in a model or its data; lineno is the model line when known.");
}
