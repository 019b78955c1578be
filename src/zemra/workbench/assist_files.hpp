// File names and texts of the generative assistant: stamps, reserved output files and the
// redaction of secrets from relayed log text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zemra::workbench {

// "2025-01-31 09:05:07" -> "2025-01-31_09-05-07".
std::string safe_stamp(const std::string& label);

// Drops one trailing "_YYYY-MM-DD_HH-MM-SS" (and its "_N" counter) from a file stem, unless
// nothing would be left.
std::string strip_ts_suffix(const std::string& stem);

// Creates `base + ext` exclusively (never through a link), or `base_1 + ext`, `base_2 + ext`...
// and returns the path taken. Raises FileError.
std::string reserve_file(const std::string& base, const std::string& ext);

// The same for a model/data pair sharing one name: both files are created together.
std::pair<std::string, std::string> reserve_pair(const std::string& base);

// Replaces the given secret values, bearer tokens, API-key headers and "key=" query values.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace zemra::workbench
