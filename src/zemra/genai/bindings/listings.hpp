// The three model listings, bound alike in _method_base and model_catalogue.
#pragma once

#include <pybind11/pybind11.h>

#include "zemra/genai/entry.hpp"

namespace zemra::genai {

// Each function fixes a provider name and passes prefix on untouched, so list_models_py alone
// decides what None, a text or a wrong type means. The names "openai", "google" and "ollama" are
// also the values of the LLMProvider members; Gemini goes under "google". It is inline because
// several source files include this header.
inline void def_listings(pybind11::module_& m) {
    using namespace pybind11::literals;
    namespace pyb = pybind11;
    m.def("list_openai_models", [](pyb::object prefix) { return list_models_py("openai", prefix); },
          "prefix"_a = pyb::none(),
          "Chat models of OpenAI (OPENAI_API_KEY, OPENAI_BASE_URL), sorted; those starting with prefix.");
    m.def("list_gemini_models", [](pyb::object prefix) { return list_models_py("google", prefix); },
          "prefix"_a = pyb::none(),
          "Gemini models that generate content (GEMINI_API_KEY or GOOGLE_API_KEY, GOOGLE_GEMINI_BASE_URL), "
          "sorted; those starting with prefix.");
    m.def("list_ollama_models", [](pyb::object prefix) { return list_models_py("ollama", prefix); },
          "prefix"_a = pyb::none(),
          "Models installed in the Ollama server at OLLAMA_HOST, sorted; those starting with prefix.");
}

}  // namespace zemra::genai
