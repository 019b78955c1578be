// One generative method as a module: built once per method, ZEMRA_GENAI_METHOD naming it.
#include <pybind11/pybind11.h>

#include "zemra/genai/entry.hpp"

// Two steps are needed because # does not expand its argument. With ZEMRA_GENAI_METHOD defined as
// zemra_drafting, ZEMRA_STR gives "zemra_drafting", while ZEMRA_STR2 used directly would give
// "ZEMRA_GENAI_METHOD".
#define ZEMRA_STR2(x) #x
#define ZEMRA_STR(x) ZEMRA_STR2(x)

namespace pyb = pybind11;
using namespace pybind11::literals;

PYBIND11_MODULE(ZEMRA_GENAI_METHOD, m) {
    // The same macro gives the module its name and the method its id, so the two cannot drift
    // apart.
    const std::string id = ZEMRA_STR(ZEMRA_GENAI_METHOD);
    m.doc() = "A generative method: writes an OPL model and data from a problem description, checked by the "
              "Zemra compiler, and reviews existing models.";
    zemra::genai::install_translators();
    // The id is captured by value because the function outlives this init block. Arguments arrive
    // as plain objects, so entry.cpp does the type checks and words the errors. The names below
    // are matched to the parameters by position; as all have one type, the compiler would not
    // notice a swap.
    m.def("generative_solve",
          [id](pyb::object prompt, pyb::object model_file, pyb::object data_file, pyb::object model_name,
               pyb::object llm_provider, pyb::object iterations, pyb::object return_statistics, pyb::object progress,
               pyb::object check_solve) {
              return zemra::genai::generative_solve(id, prompt, model_file, data_file, model_name, llm_provider,
                                                    iterations, return_statistics, progress, check_solve);
          },
          "prompt"_a, "model_file"_a, "data_file"_a, pyb::kw_only(), "model_name"_a = pyb::none(),
          "llm_provider"_a = pyb::none(), "iterations"_a = 5, "return_statistics"_a = false,
          "progress"_a = pyb::none(), "check_solve"_a = false,
          "Writes a model and its data for the problem `prompt` (a text, or {'text': ..., 'images': [{'path': "
          "...}]}) to model_file and data_file. Every draft is compiled by Zemra (and solved when check_solve) "
          "and its errors go back to the language model, for at most `iterations` attempts. Returns the "
          "statistics record when return_statistics, else a one-line assessment.");
    // Here progress comes before iterations, unlike in generative_solve, and the names below
    // follow that order. The default is 3 corrections, not 5 attempts.
    m.def("generative_feedback",
          [id](pyb::object prompt, pyb::object model_file, pyb::object data_file, pyb::object model_name,
               pyb::object llm_provider, pyb::object progress, pyb::object iterations) {
              return zemra::genai::generative_feedback(id, prompt, model_file, data_file, model_name, llm_provider,
                                                       progress, iterations);
          },
          "prompt"_a, "model_file"_a, "data_file"_a, pyb::kw_only(), "model_name"_a = pyb::none(),
          "llm_provider"_a = pyb::none(), "progress"_a = pyb::none(), "iterations"_a = 3,
          "Answers a request about the model and data in the two files. Returns {'feedback', 'revised_model', "
          "'revised_data', 'method', 'provider', 'model'}; a revision is given only when Zemra compiles it "
          "(up to `iterations` corrections), else it is ''.");
}
