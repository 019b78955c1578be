// Safe program text: the generated program is executed, so model text never becomes code.
// Values are written as Python literals and comments stay on one line.
#pragma once

#include <string>
#include <string_view>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen::progtext {

// A Python literal that evaluates to `v`: repr() for finite values, float('inf'),
// float('-inf') and float('nan') for the non-finite floats (also inside containers).
std::string py_literal(const Value& v);

// `text` with every line break (and NUL, which no program text may hold) replaced by a
// blank, so a comment stays one line.
std::string one_line(std::string text);

// How often the program text reads or binds the module's `name`: identifiers outside string
// literals and comments (inside an f-string's braces they count), but not an attribute, a
// keyword argument, or a name a function binds for itself (its parameters, assignments, loop
// targets, imports) and its nested functions read.
size_t name_uses(std::string_view program, std::string_view name);

}  // namespace zemra::matrixgen::progtext
