#pragma once

namespace zemra {

// Registered with Python by zemra.matrixgen_common; the sparse generator derives from it.
struct SciPyCodeGeneratorBase {
    virtual ~SciPyCodeGeneratorBase() = default;
};

}  // namespace zemra
