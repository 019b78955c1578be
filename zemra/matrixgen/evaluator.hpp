// ExpressionEvaluator: evaluates syntax-tree expressions to linear forms.
#pragma once

#include "zemra/matrixgen/generator.hpp"

namespace zemra::matrixgen {

class ExpressionEvaluator {
public:
    explicit ExpressionEvaluator(SciPyCSCCodeGenerator& parent) : parent(parent) {}
    SciPyCSCCodeGenerator& parent;
};

}  // namespace zemra::matrixgen
