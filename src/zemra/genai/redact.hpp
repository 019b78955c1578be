// Secrets never leave in a text we produce: API keys, passwords in URLs, key parameters.
#pragma once

#include <string>

namespace zemra::genai {

// `text` with the values of the key variables (OPENAI_API_KEY, GEMINI_API_KEY,
// GOOGLE_API_KEY), the user part of URLs and `key=` query values replaced by "[redacted]".
std::string redact(std::string text);

// The variable's value, or "" when unset.
std::string env(const char* name);

}  // namespace zemra::genai
