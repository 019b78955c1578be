// Literal decoding shared by the model and data parsers.
#pragma once

#include <charconv>
#include <cstdlib>
#include <string>

#include "zemra/kernel/kernel.hpp"

namespace zemra::kernel {

// A set's elements with repeats dropped, first occurrence kept: a set holds each element once.
inline Value distinct_elements(ValueList items) {
    Dict seen;
    ValueList out;
    out.reserve(items.size());
    for (auto& v : items) {
        if (v.is_list() || v.is_dict()) {  // unhashable: keep as written
            out.push_back(std::move(v));
            continue;
        }
        try {
            if (seen.contains(v)) continue;
            seen.set(v, Value());
        } catch (const TypeError&) {
            // a tuple holding a list: kept as written, its checks will name it
        }
        out.push_back(std::move(v));
    }
    return Value::list(std::move(out));
}

// NUMBER token text -> int (no point or exponent) or float.
inline Value number_value(const Token& t) {
    const std::string& s = t.text;
    if (s.find_first_of(".eE") == std::string::npos) {
        long long v = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            syntax_error(t.line, "integer literal " + s + " is too large");
        return Value(v);
    }
    double d = 0.0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    // Out of range (1e999) and forms from_chars does not take ("2.") go through strtod,
    // which gives inf and the usual value.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) d = std::strtod(s.c_str(), nullptr);
    return Value(d);
}

// STRING_LITERAL token text (with its quotes) -> the string it denotes.
inline std::string string_value(const Token& t) {
    const std::string& s = t.text;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c != '\\' || i + 2 >= s.size()) { out.push_back(c); continue; }
        char n = s[++i];
        switch (n) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            default: out.push_back(n); break;  // \" \\ and anything else: the character itself
        }
    }
    return out;
}

// Guards recursive descent: a clear error instead of a deep C++ stack.
struct NestGuard {
    static constexpr int kMax = DepthGuard::kMaxDepth;
    int& depth;
    NestGuard(int& d, int line) : depth(d) {
        if (++depth > kMax) {
            --depth;
            syntax_error(line, "nesting is too deep (more than " + std::to_string(kMax) + " levels)");
        }
    }
    ~NestGuard() { --depth; }
    NestGuard(const NestGuard&) = delete;
    NestGuard& operator=(const NestGuard&) = delete;
};

}  // namespace zemra::kernel
