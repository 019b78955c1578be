// zemra.genai._method_base: the provider enumeration, the model listings and the error classes.
#include <pybind11/pybind11.h>

#include "zemra/genai/bindings/listings.hpp"
#include "zemra/genai/kernel_checker.hpp"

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
    // Checking a draft in this process; a server's child runs this for its _check_runner.
    m.def("_check", [](const std::string& model, const std::string& data, bool solve) {
        return zemra::genai::check_record(zemra::genai::KernelChecker::check_here(model, data, solve));
    });
    m.attr("_check_runner") = pyb::none();
}
