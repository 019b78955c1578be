// The elements of a named set of tuples, as the solver-API generator reads them.
#pragma once

#include <string>

#include "zemra/core/value.hpp"

namespace zemra::apigen {

// The set's elements as a list of tuples (nested fields as nested tuples), from the data first
// and else from its inline "set_of_tuples" declaration; a data value of another shape comes
// back unchanged, and a set that neither holds gives an empty list.
Value tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict);

}  // namespace zemra::apigen
