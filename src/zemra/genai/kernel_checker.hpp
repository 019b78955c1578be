// Our own compiler (and solver) as the judge of every draft.
#pragma once

#include "zemra/genai/chat.hpp"

namespace zemra::genai {

// Parses the model and the data on their own (so an error names the right text), compiles
// them together, and when asked solves them from temporary files.
class KernelChecker : public ModelChecker {
public:
    CheckResult check(const std::string& model, const std::string& data, bool solve) override;
};

}  // namespace zemra::genai
