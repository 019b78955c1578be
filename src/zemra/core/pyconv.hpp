// Bridge between Value and Python objects, exception translation, argument checks and the
// logging bridge. Only binding code and code that must call into Python include this.
#pragma once

#include <functional>
#include <string>

#include <pybind11/pybind11.h>

#include "zemra/core/value.hpp"

namespace zemra::py {

namespace pyb = pybind11;

// Python object -> Value. Accepts None, bool, int (64-bit; larger raises OverflowError),
// float, str, tuple, list and dict; anything else raises TypeError. A container that
// contains itself, or nesting deeper than DepthGuard allows, raises RecursionError.
Value from_python(pyb::handle obj);
// A Python str as UTF-8 bytes (lone surrogates kept, as the interpreter's "surrogatepass").
std::string utf8(pyb::handle s);

// Value -> new Python object (lists and dicts are fresh Python objects each call).
pyb::object to_python(const Value& v);

// The exact-kind argument check: "Argument 'ast' has incorrect type (expected dict, got list)".
// `expected` is a Python type name ("dict", "list", "str", "tuple", "set"); a subclass is
// refused; None passes only when allow_none.
void check_arg(pyb::handle obj, const char* arg, const char* expected, bool allow_none = false);

// Installs the translator of zemra exceptions into Python exceptions for a module.
// SemanticError maps to zemra.model_faults.SemanticError (imported when first raised).
void register_exception_translators();

// Raises `e` as the matching Python exception (the translator's core; also usable directly).
[[noreturn]] void raise_python(const PyException& e);

// Logging bridge: a module logger by name. Messages are built only when the logger is
// enabled for the level (the callback runs only then).
class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    // At import: when logger.hasHandlers() is false, add a StreamHandler at DEBUG with the
    // format "[%(levelname)s] %(name)s: %(message)s". The logger's own level is not set.
    void install_default_handler() const;
    bool enabled_for(int level) const;
    void log(int level, const std::string& msg) const;
    template <class F> void debug(F&& make) const { if (enabled_for(10)) log(10, make()); }
    template <class F> void info(F&& make) const { if (enabled_for(20)) log(20, make()); }
    template <class F> void warning(F&& make) const { if (enabled_for(30)) log(30, make()); }
    template <class F> void error(F&& make) const { if (enabled_for(40)) log(40, make()); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    mutable PyObject* cached_ = nullptr;
    pyb::object get() const;
};

}  // namespace zemra::py
