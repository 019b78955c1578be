// Reading a language model's reply: fenced code blocks holding a model and data.
#pragma once

#include <string>
#include <vector>

#include "zemra/genai/chat.hpp"

namespace zemra::genai {

struct CodeBlock {
    std::string info;  // the words after the opening fence, lower-cased
    std::string body;
    size_t begin = 0, end = 0;  // byte span of the whole block in the reply
};

std::vector<CodeBlock> code_blocks(const std::string& reply);

// The model and data of a reply. Blocks tagged "model"/"mod" and "data"/"dat" are taken
// by their tag; untagged ones in order (model first). A reply without fences counts as a
// model only when it declares a decision variable.
Draft read_draft(const std::string& reply);

// The reply's prose: the text with its code blocks taken out, trimmed.
std::string prose(const std::string& reply);

// First integer after `key` (case-insensitive), or -1.
long find_number_after(const std::string& reply, const std::string& key);

bool contains_ci(const std::string& text, const std::string& what);
std::string trim(const std::string& s);

}  // namespace zemra::genai
