/*
 * Builds a Python exception class at run time by filling a class namespace with C++ functions and
 * calling type() on it. Each call makes a new, distinct class, so a caller must keep the one it
 * got for except clauses to match.
 */
#include "zemra/core/lineno_error.hpp"

namespace zemra::py {

namespace pyb = pybind11;

namespace {
// A built-in function stored in a class does not bind self on attribute access; the
// instance-method wrapper makes it do so.
pyb::object method(pyb::cpp_function f) {
    return pyb::reinterpret_steal<pyb::object>(PyInstanceMethod_New(f.ptr()));
}
}  // namespace

pyb::object make_lineno_exception(const char* module, const char* name, const char* doc) {
    pyb::object builtins = pyb::module_::import("builtins");
    pyb::dict ns;
    ns["__module__"] = module;
    ns["__doc__"] = doc;
    ns["__init__"] = method(pyb::cpp_function(
        [](pyb::object self, pyb::object message, pyb::object lineno) {
            // Leaves args holding the message alone, without lineno.
            pyb::module_::import("builtins").attr("Exception").attr("__init__")(self, message);
            self.attr("message") = message;
            self.attr("lineno") = lineno;
        },
        pyb::arg("self"), pyb::arg("message"), pyb::arg("lineno") = pyb::none()));
    ns["__str__"] = method(pyb::cpp_function([](pyb::object self) { return pyb::str(self.attr("message")); }));
    // The base class would pickle the message only.
    ns["__reduce__"] = method(pyb::cpp_function([](pyb::object self) {
        return pyb::make_tuple(pyb::type::of(self), pyb::make_tuple(self.attr("message"), self.attr("lineno")),
                               self.attr("__dict__"));
    }));
    return builtins.attr("type")(name, pyb::make_tuple(builtins.attr("Exception")), ns);
}

}  // namespace zemra::py
