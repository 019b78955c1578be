// zemra.model_faults: SemanticError, the exception for errors in a model or its data.
#include <pybind11/pybind11.h>

namespace pyb = pybind11;

PYBIND11_MODULE(model_faults, m) {
    m.doc() = "Errors in a model or its data.";
    pyb::object builtins = pyb::module_::import("builtins");
    pyb::dict ns;
    // Pickle looks the class up by module and name, so this must match the import path.
    ns["__module__"] = "zemra.model_faults";
    ns["__doc__"] = "An error in a model or its data; lineno is the model line when known.";
    pyb::cpp_function init(
        [](pyb::object self, pyb::object message, pyb::object lineno) {
            // The base class gets the message alone, so args is (message,) and lineno lives only
            // as an attribute.
            pyb::module_::import("builtins").attr("Exception").attr("__init__")(self, message);
            self.attr("message") = message;
            self.attr("lineno") = lineno;
        },
        pyb::arg("self"), pyb::arg("message"), pyb::arg("lineno") = pyb::none());
    // A bare cpp_function does not bind self when stored in a class; the instance method wrapper
    // does. PyInstanceMethod_New returns a new reference, hence the steal.
    ns["__init__"] = pyb::reinterpret_steal<pyb::object>(PyInstanceMethod_New(init.ptr()));
    pyb::cpp_function to_str([](pyb::object self) { return pyb::str(self.attr("message")); });
    ns["__str__"] = pyb::reinterpret_steal<pyb::object>(PyInstanceMethod_New(to_str.ptr()));
    // Pickled with its line number (the base class would keep the message only).
    pyb::cpp_function reduce([](pyb::object self) {
        // Unpickling calls the class again, for example with ("bad index", 7), then restores other
        // attributes from __dict__. Taking the type from self preserves subclasses.
        return pyb::make_tuple(pyb::type::of(self), pyb::make_tuple(self.attr("message"), self.attr("lineno")),
                               self.attr("__dict__"));
    });
    ns["__reduce__"] = pyb::reinterpret_steal<pyb::object>(PyInstanceMethod_New(reduce.ptr()));
    m.attr("SemanticError") =
        builtins.attr("type")("SemanticError", pyb::make_tuple(builtins.attr("Exception")), ns);
}
