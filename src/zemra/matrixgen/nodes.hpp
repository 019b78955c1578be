// Reading syntax-tree nodes: the "type" of a record, or "" for anything that is not one.
#pragma once

#include <string>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen {

inline const Value kType("type");

inline std::string node_type(const Value& v) {
    if (!v.is_dict()) return std::string();
    const Value* t = v.as_dict().find(kType);
    return (t && t->is_str()) ? t->as_str() : std::string();
}

// The node inside any parenthesis wrappers.
inline Value unwrap_parens(Value v) {
    while (node_type(v) == "parenthesized_expression") {
        Value inner = v.get("expression");
        if (!inner.is_dict()) break;
        v = inner;
    }
    return v;
}

}  // namespace zemra::matrixgen
