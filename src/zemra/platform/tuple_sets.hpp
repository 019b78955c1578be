// Elements of a named set of tuples, shared by record_sets.TupleSetHelper and the generators.
#pragma once

#include "zemra/core/value.hpp"

namespace zemra {

// The set's elements as tuples, in set order: the data dictionary's entry first (a list, or a
// record {"elements": [...]}, each element a tuple, a list or an element record), else the
// "value" of the model's set_of_tuples / set_of_tuples_external declaration, else [].
// Returns a list Value.
Value get_tuple_set(const std::string& set_name, const Value& ast, const Value& data_dict);

}  // namespace zemra
