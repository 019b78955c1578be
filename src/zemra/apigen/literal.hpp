// Python literal text of a data value: repr, with non-finite floats written as float(...).
#pragma once

#include <string>

#include "zemra/core/value.hpp"

namespace zemra::apigen {

std::string literal(const Value& v);

}  // namespace zemra::apigen
