// The few operations that need the interpreter's own Unicode tables. Callers hold the GIL or
// not: these take it themselves.
#pragma once

#include <string>

#include "zemra/core/value.hpp"

namespace zemra::detail {

// int(text) (as_float false) or float(text) by the interpreter, for text with non-ASCII
// characters (Unicode digits and spaces). Errors come back as zemra exceptions with the
// interpreter's message; an int outside 64 bits raises OverflowError.
Value number_from_text(const std::string& text, bool as_float);

}  // namespace zemra::detail
