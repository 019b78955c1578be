// zemra.genai.model_catalogue: which models each provider offers.
#include <pybind11/pybind11.h>

#include "zemra/genai/bindings/listings.hpp"

PYBIND11_MODULE(model_catalogue, m) {
    m.doc() = "Model discovery: the models each language-model provider offers.";
    // The translator for GenAIFailure is local to one extension module, so this module must
    // install its own.
    zemra::genai::install_translators();
    zemra::genai::def_listings(m);
}
