// zemra.matrixgen: the sparse generator (placeholder).
#include <pybind11/pybind11.h>

PYBIND11_MODULE(matrixgen, m) { m.doc() = "Sparse-matrix code generator."; }
