// The Python face shared by the generative modules: argument reading, files, statistics,
// progress and logging, and the error classes of zemra.genai._method_base.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace zemra::genai {

namespace pyb = pybind11;

// generative_solve of method `method_id`: writes the checked model and data to the two
// paths; returns the statistics record, or an assessment text unless return_statistics.
pyb::object generative_solve(const std::string& method_id, pyb::object prompt, pyb::object model_file,
                             pyb::object data_file, pyb::object model_name, pyb::object llm_provider,
                             pyb::object iterations, pyb::object return_statistics, pyb::object progress,
                             pyb::object check_solve);

// generative_feedback of method `method_id`: a record with "feedback", "revised_model" and
// "revised_data" (revisions only when our compiler accepts them; "" otherwise).
pyb::object generative_feedback(const std::string& method_id, pyb::object prompt, pyb::object model_file,
                                pyb::object data_file, pyb::object model_name, pyb::object llm_provider,
                                pyb::object progress, pyb::object iterations);

// list_<provider>_models(prefix=None)
pyb::list list_models_py(const char* provider, pyb::object prefix);

// Adds the error classes to `m` (only _method_base does this).
void add_error_classes(pyb::module_& m);
// Translates the layer's C++ failures into those classes, and the core's exceptions.
void install_translators();

}  // namespace zemra::genai
