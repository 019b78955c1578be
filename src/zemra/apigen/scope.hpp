// The loop variables in scope where program text is written.
#pragma once

#include <map>
#include <string>

namespace zemra::apigen {

// The loop variables in scope where program text is written: model name -> program text.
// A loop variable over a named set also records the set, under loop_set_key(variable).
using Scope = std::map<std::string, std::string>;
inline std::string loop_set_key(const std::string& var) { return "\x01" + var; }
// A loop variable over a range of whole numbers is marked under loop_int_key(variable).
inline std::string loop_int_key(const std::string& var) { return "\x02" + var; }
// A loop variable whose loop has a filter (it may skip some elements) is marked under
// loop_filter_key(variable).
inline std::string loop_filter_key(const std::string& var) { return "\x03" + var; }
// A loop variable over a range whose bounds the model and data fix records them as "first:last"
// under loop_range_key(variable).
inline std::string loop_range_key(const std::string& var) { return "\x04" + var; }
// When a loop variable was bound, under loop_order_key(variable): an outer loop's is smaller.
inline std::string loop_order_key(const std::string& var) { return "\x05" + var; }
// A loop variable over a range whose ends read outer loop variables: the least and greatest
// value it can take ("first:last"), under loop_hull_key(variable), where the outer loops fix them.
inline std::string loop_hull_key(const std::string& var) { return "\x06" + var; }

}  // namespace zemra::apigen
