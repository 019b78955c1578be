// Small helpers shared by the evaluator's source files.
#pragma once

#include <string>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen::evalutil {

// TypeError naming the argument when v is not a dict / not a str.
void require_dict(const Value& v, const char* arg);
const std::string& require_str(const Value& v, const char* arg);
// An integral float becomes the int of the same value; everything else is left alone.
Value integral_float(const Value& v);
// "<class 'list'>"
std::string type_repr(const Value& v);

}  // namespace zemra::matrixgen::evalutil
