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

// How often `name` is read or bound in the program text: identifier tokens outside string
// literals and comments (inside an f-string's braces they count), attribute names after a dot
// excepted.
size_t name_uses(std::string_view program, std::string_view name);

}  // namespace zemra::matrixgen::progtext
