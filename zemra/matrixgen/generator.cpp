/*
 * Builds up the columns of the sparse model and joins the collected code into the program text.
 * Names, bounds, integrality and costs are parallel lists, so one index addresses the same column
 * in each.
 */
#include "zemra/matrixgen/evaluator.hpp"

namespace zemra::matrixgen {

SciPyCSCCodeGenerator::SciPyCSCCodeGenerator(Value ast_, Value data_) : ast(std::move(ast_)), data_dict(std::move(data_)) {}
SciPyCSCCodeGenerator::~SciPyCSCCodeGenerator() = default;

void SciPyCSCCodeGenerator::append_column(const std::string& name, Bound b, int integral, double cost) {
    // The size is read before the push, so the first column gets index 0.
    var_indices[name] = static_cast<int64_t>(var_names.size());
    var_names.push_back(name);
    bounds.push_back(std::move(b));
    if (!integrality) integrality.emplace();
    integrality->push_back(integral);
    c.push_back(cost);
}

std::string SciPyCSCCodeGenerator::generate_code() { return code.join(); }

std::optional<Value> SciPyCSCCodeGenerator::attr_core(const std::string& name) const { return std::nullopt; }

}  // namespace zemra::matrixgen
