// zemra.genai.zemra_drafting_threadloom: the drafting method for callers that run an event
// loop. The work runs in a thread of its own, so the loop keeps serving meanwhile.
#include <pybind11/pybind11.h>

namespace pyb = pybind11;
using namespace pybind11::literals;

PYBIND11_MODULE(zemra_drafting_threadloom, m) {
    m.doc() = "Asynchronous entry of the drafting method.";
    // The parameters stand in another order than in generative_solve, with llm_provider after
    // return_statistics. That does no harm, because they are passed on by keyword.
    m.def("generative_solve_async",
          [](pyb::object prompt, pyb::object model_file, pyb::object data_file, pyb::object model_name,
             pyb::object iterations, pyb::object return_statistics, pyb::object llm_provider, pyb::object progress,
             pyb::object check_solve) {
              // Imported at call time, so loading this module does not load the drafting method; a
              // failed import is raised by the call itself, not by the await.
              pyb::object solve = pyb::module_::import("zemra.genai.zemra_drafting").attr("generative_solve");
              // to_thread only makes the coroutine: argument checks, requests and file writes
              // start when it is awaited, and their exceptions come out of the await.
              return pyb::module_::import("asyncio").attr("to_thread")(
                  solve, prompt, model_file, data_file, "model_name"_a = model_name, "llm_provider"_a = llm_provider,
                  "iterations"_a = iterations, "return_statistics"_a = return_statistics, "progress"_a = progress,
                  "check_solve"_a = check_solve);
          },
          "prompt"_a, "model_file"_a, "data_file"_a, pyb::kw_only(), "model_name"_a = pyb::none(),
          "iterations"_a = 5, "return_statistics"_a = false, "llm_provider"_a = pyb::none(),
          "progress"_a = pyb::none(), "check_solve"_a = false,
          "Returns a coroutine that runs zemra_drafting.generative_solve with these arguments in a worker "
          "thread; await it for the same result.");
}
