// Small text helpers of the objective and constraint sections: numbers written as Python
// literals (non-finite floats included) and comment text kept on one line.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen::rows_text {

inline std::string float_lit(double d) {
    if (std::isnan(d)) return "float('nan')";
    if (std::isinf(d)) return d > 0 ? "float('inf')" : "float('-inf')";
    return float_repr(d);
}

inline std::string float_list(const std::vector<double>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += float_lit(v[i]);
    }
    out += "]";
    return out;
}

inline std::string int_list(const std::vector<int64_t>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(v[i]);
    }
    out += "]";
    return out;
}

// A bound or other scalar as a literal: ints and floats as repr, None as None.
inline std::string scalar_lit(const Value& v) {
    if (v.is_float()) return float_lit(v.as_double());
    if (v.is_none() || v.is_int()) return v.repr();
    if (v.is_bool()) return v.as_bool() ? "1" : "0";
    Value f;
    try {
        f = py_float(v);  // text that spells a number is written as that number, never pasted
    } catch (const PyException&) {
        throw SemanticError("Bound " + v.repr() + " is not a number");
    }
    return float_lit(f.as_double());
}

// Control characters (line breaks among them) become blanks: a comment stays one line.
inline std::string one_line(std::string s) {
    for (char& ch : s) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) ch = ' ';
    }
    return s;
}

}  // namespace zemra::matrixgen::rows_text
