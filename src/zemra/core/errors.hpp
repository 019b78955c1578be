// C++ exceptions that mirror Python's; module bindings translate them at the boundary
// (see pyconv.hpp: register_exception_translators).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zemra {

class Value;

// Base of every error that crosses into Python as a Python exception. `what()` is the
// message, i.e. str(exception) on the Python side.
class PyException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* py_type() const { return "Exception"; }
};

#define ZEMRA_PY_EXCEPTION(Name)                                       \
    class Name : public PyException {                                  \
    public:                                                            \
        using PyException::PyException;                                \
        const char* py_type() const override { return #Name; }         \
    };

ZEMRA_PY_EXCEPTION(TypeError)
ZEMRA_PY_EXCEPTION(ValueError)
ZEMRA_PY_EXCEPTION(IndexError)
ZEMRA_PY_EXCEPTION(AttributeError)
ZEMRA_PY_EXCEPTION(NotImplementedError)
ZEMRA_PY_EXCEPTION(ZeroDivisionError)
ZEMRA_PY_EXCEPTION(RecursionError)
ZEMRA_PY_EXCEPTION(OverflowError)
ZEMRA_PY_EXCEPTION(RuntimeError)
#undef ZEMRA_PY_EXCEPTION

// KeyError carries the key itself, so Python sees KeyError(key) and str() is repr(key).
class KeyError : public PyException {
public:
    explicit KeyError(const std::string& key_repr, std::shared_ptr<const Value> key = nullptr)
        : PyException(key_repr), key(std::move(key)) {}
    const char* py_type() const override { return "KeyError"; }
    std::shared_ptr<const Value> key;
};

// zemra.model_faults.SemanticError: an error in a model or its data.
class SemanticError : public PyException {
public:
    explicit SemanticError(const std::string& msg, std::optional<long> lineno = std::nullopt)
        : PyException(msg), lineno(lineno) {}
    const char* py_type() const override { return "SemanticError"; }
    std::optional<long> lineno;
};

// A Python exception raised by Python code we called, carried through C++ unchanged.
// (pybind11::error_already_set is used for that; this alias documents the intent.)

// Depth guard for recursive walkers over user trees: construct one per recursion level.
class DepthGuard {
public:
    static constexpr int kMaxDepth = 400;
    explicit DepthGuard(int& depth) : DepthGuard(depth, kMaxDepth) {}
    // A walker with small frames (the conversion of input values) may allow deeper nesting.
    DepthGuard(int& depth, int max_depth) : depth_(depth) {
        if (++depth_ > max_depth) {
            --depth_;
            throw RecursionError("maximum nesting depth exceeded");
        }
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

}  // namespace zemra
