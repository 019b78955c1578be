// Refusals that both generators make in the same words, so that a model gets the same advice
// whichever solver it is given to.
#pragma once

#include <string>

namespace zemra {

// A min(...)/max(...) aggregate, which neither generator turns into rows: what to write instead.
// Empty for any other node type.
inline std::string aggregate_refusal(const std::string& node_type) {
    if (node_type != "min_agg" && node_type != "max_agg") return {};
    const bool min = node_type == "min_agg";
    const std::string fn = min ? "min" : "max";
    return "the aggregate '" + fn + "(...)' is not supported, over decision variables or data; bound a variable "
           "by each term instead: declare 'dvar float m;' and write 'forall(...) m " + (min ? "<=" : ">=") +
           " term;', then use m";
}

}  // namespace zemra
