/*
 * Answers each data attribute lookup with nullopt, whatever name is passed.
 */
#include "zemra/matrixgen/generator.hpp"

namespace zemra::matrixgen {

std::optional<Value> SciPyCSCCodeGenerator::attr_data(const std::string& name) const { return std::nullopt; }

}  // namespace zemra::matrixgen
