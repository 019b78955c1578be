#include "zemra/genai/redact.hpp"

#include <cctype>
#include <cstdlib>

namespace zemra::genai {

namespace {

const char* const kSecretVars[] = {"OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"};
const char* const kMask = "[redacted]";

void replace_all(std::string& s, const std::string& what) {
    if (what.empty()) return;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 10)) s.replace(p, what.size(), kMask);
}

bool url_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~%!$&'()*+,;=:").find(c) != std::string_view::npos;
}

}  // namespace

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string redact(std::string text) {
    for (const char* var : kSecretVars) {
        std::string v = env(var);
        // Very short values would mask ordinary words; nobody's key is that short.
        if (v.size() >= 6) replace_all(text, v);
    }
    // scheme://user:password@host -> scheme://[redacted]@host
    for (size_t p = text.find("://"); p != std::string::npos; p = text.find("://", p + 3)) {
        size_t b = p + 3, e = b;
        while (e < text.size() && url_char(text[e]) && text[e] != '@') ++e;
        if (e < text.size() && text[e] == '@' && e > b) text.replace(b, e - b, kMask);
    }
    // ?key=... / &key=... (the Gemini API accepts the key as a query parameter)
    for (const char* k : {"key=", "api_key=", "apikey="}) {
        for (size_t p = text.find(k); p != std::string::npos; p = text.find(k, p + 1)) {
            if (p > 0 && text[p - 1] != '?' && text[p - 1] != '&') continue;
            size_t b = p + std::char_traits<char>::length(k), e = b;
            while (e < text.size() && text[e] != '&' && text[e] != ' ' && text[e] != '\'' && text[e] != '"' &&
                   text[e] != '\n')
                ++e;
            if (e > b) text.replace(b, e - b, kMask);
        }
    }
    return text;
}

}  // namespace zemra::genai
