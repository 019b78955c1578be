#include "zemra/matrixgen/program_text.hpp"

#include <cmath>

namespace zemra::matrixgen::progtext {

namespace {

void write_literal(const Value& v, std::string& out, int depth) {
    if (depth > DepthGuard::kMaxDepth) throw RecursionError("maximum nesting depth exceeded");
    switch (v.kind()) {
        case Kind::Float: {
            double d = v.as_double();
            if (std::isnan(d)) out += "float('nan')";
            else if (std::isinf(d)) out += d > 0 ? "float('inf')" : "float('-inf')";
            else out += float_repr(d);
            return;
        }
        case Kind::Tuple:
        case Kind::List: {
            const bool tup = v.is_tuple();
            const auto& items = v.items();
            out += tup ? '(' : '[';
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ", ";
                write_literal(items[i], out, depth + 1);
            }
            if (tup && items.size() == 1) out += ',';
            out += tup ? ')' : ']';
            return;
        }
        case Kind::Dict: {
            out += '{';
            bool first = true;
            v.as_dict().for_each([&](const Value& k, const Value& x) {
                if (!first) out += ", ";
                first = false;
                write_literal(k, out, depth + 1);
                out += ": ";
                write_literal(x, out, depth + 1);
            });
            out += '}';
            return;
        }
        default: out += v.repr();
    }
}

}  // namespace

std::string py_literal(const Value& v) {
    std::string out;
    write_literal(v, out, 0);
    return out;
}

std::string one_line(std::string text) {
    for (auto& ch : text)
        if (ch == '\n' || ch == '\r' || ch == '\0') ch = ' ';
    return text;
}

}  // namespace zemra::matrixgen::progtext
