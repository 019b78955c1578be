// Small record helpers shared by the variable section, the index domains and the data section.
#pragma once

#include <string>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen::colutil {

// rec.get(key) for a dict record; None for a missing key. AttributeError when `rec` is no
// dict, as a record walk over a malformed tree would raise.
Value rget(const Value& rec, const char* key, const Value& dflt = Value());
// rec[key]: KeyError for a missing key, TypeError when `rec` is no dict.
const Value& rat(const Value& rec, const char* key);
bool is_type(const Value& rec, const char* type);  // rec.get("type") == type (dict records only)

// The values that iterating `v` in Python yields: list and tuple items, dict keys (a record
// {"elements": [...]} is unwrapped to its elements first), the characters of a string.
// TypeError for anything that cannot be iterated.
ValueList iterate_values(const Value& v);

// "<class 'int'>": the text of a value's type object.
std::string type_text(const Value& v);

// Python's str.isalnum for a non-empty ASCII text; other code points count as letters.
bool is_alnum_text(const std::string& s);

}  // namespace zemra::matrixgen::colutil
