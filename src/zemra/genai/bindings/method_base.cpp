// zemra.genai._method_base: the provider enumeration, the model listings and the error classes.
#include <pybind11/pybind11.h>

#include "zemra/genai/bindings/listings.hpp"

namespace pyb = pybind11;
using namespace pybind11::literals;

PYBIND11_MODULE(_method_base, m) {
    m.doc() = "Providers of the generative methods, their model listings and their errors.";
    zemra::genai::add_error_classes(m);
    zemra::genai::install_translators();
    pyb::list members;
    members.append(pyb::make_tuple("OPENAI", "openai"));
    members.append(pyb::make_tuple("GOOGLE", "google"));
    members.append(pyb::make_tuple("OLLAMA", "ollama"));
    m.attr("LLMProvider") = pyb::module_::import("enum").attr("StrEnum")("LLMProvider", members,
                                                                           "module"_a = "zemra.genai._method_base");
    zemra::genai::def_listings(m);
}
