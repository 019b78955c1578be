// The texts shared by every method: how a model is asked for, how our compiler's verdict
// goes back to the language model, how a review is asked for.
#pragma once

#include <string>

#include "zemra/genai/chat.hpp"

namespace zemra::genai::prompts {

// System text for writing models: the role, the grammar and the answer format.
std::string writer_system(const std::string& grammar);
// System text for reviewing an existing model pair.
std::string reviewer_system(const std::string& grammar);

std::string write_request(const std::string& problem);

// The compiler's (or solver's) verdict on a draft, quoting the offending line.
std::string describe_failure(const CheckResult& r, const Draft& d);
std::string no_model_found();
// Asks for a corrected pair after `failure`.
std::string repair_request(const std::string& failure);

std::string review_request(const std::string& question, const std::string& model, const std::string& data,
                           const std::string& verdict);
std::string revision_repair_request(const std::string& failure);

}  // namespace zemra::genai::prompts
