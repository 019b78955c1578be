// Secrets never leave in a text we produce: API keys, passwords in URLs, key parameters.
#pragma once

#include <string>

namespace zemra::genai {

// `text` with the values of the key variables (OPENAI_API_KEY, GEMINI_API_KEY,
// GOOGLE_API_KEY), the user part of URLs and `key=` query values replaced by "[redacted]".
//
// A key is looked for without the beginning that all keys of its provider share (`sk-proj-`,
// `sk-`, `AIza`...): named on its own, that beginning shows nobody's key. It is found in the forms
// a server, a proxy or a client library may echo it: any run of 8
// or more consecutive characters of it, in any letter case, also when spaces, line breaks or
// zero-width characters split it or escapes stand for some of its characters (`\u002d`,
// `\x2d`, `\U0000002d`, `\u{2d}`, CSS `\2d `, `%2D`, `%u002d`, `&#45;`, `&#x2d;`, `&#00045;`, also
// escaped twice: `%252D`, `&amp;#45;`, `\\u002d`), lists of its character codes (`[115, 107]`,
// `0x73 0x6b`, `73-6B`), the string values of JSON documents joined in order (`[{"c": "s"},
// {"c": "k"}]`, also a document quoted in another's value) or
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

// Whether `text` may show one of the keys, so that a provider's text is relayed only where it
// cannot: in any of the forms redact() finds, or wherever any view of it (as it stands, with its
// escapes read layer by layer, its lists of character codes read as characters, its JSON
// documents' string values joined; blanks and
// invisible characters left out, NFKC) shows more than 11 of a key's characters in pieces of 3
// or more of its consecutive characters, placed in the key's order, whatever stands between them
// (a key split over JSON fields or query parameters). Quadratic in the length of the text: meant
// for the short texts relayed.
bool may_show_key(const std::string& text);

// The variable's value, or "" when unset.
std::string env(const char* name);

}  // namespace zemra::genai
