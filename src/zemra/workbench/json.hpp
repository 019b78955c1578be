// A small JSON value, reader and writers for the studio's settings and session files.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zemra::workbench {

struct Json {
    enum class T { Null, Bool, Int, Float, Str, Arr, Obj } t = T::Null;
    bool b = false;
    int64_t i = 0;
    double f = 0;
    std::string s;
    std::vector<Json> arr;
    std::vector<std::pair<std::string, Json>> obj;  // insertion order kept

    static Json null() { return {}; }
    static Json boolean(bool v) { Json j; j.t = T::Bool; j.b = v; return j; }
    static Json integer(int64_t v) { Json j; j.t = T::Int; j.i = v; return j; }
    static Json string(std::string v) { Json j; j.t = T::Str; j.s = std::move(v); return j; }
    static Json array() { Json j; j.t = T::Arr; return j; }
    static Json object() { Json j; j.t = T::Obj; return j; }

    const Json* get(const std::string& key) const;  // object member or nullptr
    void set(const std::string& key, Json v);       // append or replace
};

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strict JSON (RFC 8259); raises JsonError "Expecting value: line 1 column 1 (char 0)"-like texts.
Json parse_json(const std::string& text);

// Pretty form: `indent` spaces per level, ": " and "," separators, no trailing newline.
// ascii=true escapes every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF).
std::string dump_json(const Json& j, int indent, bool ascii);

}  // namespace zemra::workbench
