// Secrets never leave in a text we produce: API keys, passwords in URLs, key parameters.
#pragma once

#include <string>

namespace zemra::genai {

// `text` with the values of the key variables (OPENAI_API_KEY, GEMINI_API_KEY,
// GOOGLE_API_KEY), the user part of URLs and `key=` query values replaced by "[redacted]".
//
// A key is found in the forms a server, a proxy or a client library may echo it: any run of 8
// or more consecutive characters of it, in any letter case, also when spaces, line breaks or
// zero-width characters split it or escapes stand for some of its characters (`\u002d`,
// `\x2d`, `%2D`, `&#45;`, `&#x2d;`, also escaped twice: `%252D`, `&amp;#45;`, `\\u002d`) or
// their compatibility forms (fullwidth `ｓｋ`, mathematical letters; NFKC); 8 or more of its
// characters in order with up to 4 separators between any two (`s.k.-.p`, `SK-P-ROJ--`,
// `sk-proj, -abcdef`, `['s', 'k', '-']`), unless they read as a list of numbers; two or more
// pieces of 6 or more characters placed in order, each going on where the one before ended,
// whatever stands between them (separate JSON fields); its hex form; and its base64 and
// base64url forms at any
// alignment, which also covers those of `Bearer <key>` and `user:key` (the whole base64 word is
// masked, since its edge characters carry bits of the key). A key of fewer than 8 characters is
// masked only whole, and one of fewer than 6 not at all (it would mask ordinary words).
// Linear in the length of the text (for a given key).
std::string redact(std::string text);

// The variable's value, or "" when unset.
std::string env(const char* name);

}  // namespace zemra::genai
