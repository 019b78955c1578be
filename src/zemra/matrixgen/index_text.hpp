// Index text: the small part of Python's expression syntax in which index values reach the
// generator as text ("i+1", "(1, 'a')", "007"). Parsing never runs anything; the caller
// evaluates the tree with its own narrow rules.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen::index_text {

enum class NodeKind { Number, Str, Constant, Name, Tuple, List, Dict, Set, Neg, Pos, Add, Sub, Mul, FloorDiv };

struct Node {
    NodeKind kind;
    Value value;                               // Number, Str, Constant (True/False/None)
    std::string name;                          // Name
    std::vector<std::unique_ptr<Node>> kids;   // operands / elements (Dict: key, value, key, value...)
};
using NodePtr = std::unique_ptr<Node>;

// The expression tree of `text`, or nullptr when it is not an expression of this subset
// (Python would reject it, or it uses syntax that no index reader accepts).
NodePtr parse(std::string_view text);

// ast.literal_eval of `text`: nullopt when it is not a literal that a Value can hold.
std::optional<Value> literal_eval(std::string_view text);

}  // namespace zemra::matrixgen::index_text
