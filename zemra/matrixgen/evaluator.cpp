#include "zemra/matrixgen/evaluator.hpp"
