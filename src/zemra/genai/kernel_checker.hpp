// Our own compiler (and solver) as the judge of every draft.
#pragma once

#include <pybind11/pybind11.h>

#include "zemra/genai/chat.hpp"

namespace zemra::genai {

// Parses the model and the data on their own (so an error names the right text), compiles
// them together, and when asked solves them from temporary files. A process that must bound
// this work (an MCP server) sets `zemra.genai._method_base._check_runner` to a callable
// (model, data, solve) -> check record that does it elsewhere; otherwise it runs here.
class KernelChecker : public ModelChecker {
public:
    CheckResult check(const std::string& model, const std::string& data, bool solve) override;
    static CheckResult check_here(const std::string& model, const std::string& data, bool solve);
};

// A CheckResult as the tuple (ok, stage, message, line, status), and back.
pybind11::tuple check_record(const CheckResult& r);
CheckResult from_check_record(pybind11::handle record);

}  // namespace zemra::genai
