// The studio's settings record: how the saved members are read into preferences and how
// the record is written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zemra/workbench/json.hpp"

namespace zemra::workbench {

// Python's truth value of a JSON value (the text "false" is true).
bool json_truth(const Json& v);

// int() of a JSON value: ints unchanged, floats truncated, bools 1/0, decimal texts with
// optional sign and blanks; anything else gives nullopt.
std::optional<int64_t> json_int(const Json& v);

struct Preferences {
    int64_t font_size = 12;
    std::optional<std::string> desired_theme;  // only a text value is kept
    bool verbose = false;
    std::string method = "zemra_drafting";
    std::optional<std::string> desired_provider, desired_model;
    std::string selection;  // the selection variable's text ("" when none)
};

// Applies a loaded record (an object, or anything else standing for "empty").
Preferences read_preferences(const Json& record, bool debug);

// The five-member record, four-space indented, ASCII-escaped, no final newline.
std::string settings_text(const std::string& theme, int64_t font_size, bool verbose,
                          const std::string& selection, const std::string& method);

// "provider|model" when both are non-empty, else "".
std::string join_selection(const std::string& provider, const std::string& model);

}  // namespace zemra::workbench
