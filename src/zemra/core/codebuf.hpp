// The generators' line buffer: four spaces per indentation level, joined by "\n" with no
// final line feed.
#pragma once

#include <string>
#include <vector>

namespace zemra {

struct CodeBuffer {
    std::vector<std::string> lines;
    int indent_level = 0;

    void add(const std::string& line) {
        lines.push_back(indent() + line);
    }
    // Four spaces per level; none at level 0 or below.
    std::string indent() const {
        return std::string(indent_level > 0 ? static_cast<size_t>(indent_level) * 4 : 0, ' ');
    }
    std::string join() const {
        std::string out;
        size_t n = 0;
        for (const auto& l : lines) n += l.size() + 1;
        out.reserve(n);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out.push_back('\n');
            out += lines[i];
        }
        return out;
    }
};

}  // namespace zemra
