// zemra.record_sets: TupleSetHelper.get_tuple_set(set_name, ast, data_dict).
#include <pybind11/pybind11.h>

#include "zemra/core/pyconv.hpp"
#include "zemra/platform/tuple_sets.hpp"

namespace pyb = pybind11;

namespace {
// Carries no state: it is the class the static function hangs on in Python. No constructor is
// bound, so callers write TupleSetHelper.get_tuple_set(...).
struct TupleSetHelper {};
}  // namespace

PYBIND11_MODULE(record_sets, m) {
    m.doc() = "Elements of sets of tuples.";
    zemra::py::register_exception_translators();
    pyb::class_<TupleSetHelper>(m, "TupleSetHelper")
        .def_static(
            "get_tuple_set",
            [](pyb::object set_name, pyb::object ast, pyb::object data_dict) {
                zemra::py::check_arg(set_name, "set_name", "str");
                // The lookup works on Values alone, so both structures are converted whole first.
                // The list Value it returns goes back through to_python.
                zemra::Value a = zemra::py::from_python(ast);
                zemra::Value d = zemra::py::from_python(data_dict);
                return zemra::py::to_python(zemra::get_tuple_set(set_name.cast<std::string>(), a, d));
            },
            pyb::arg("set_name"), pyb::arg("ast"), pyb::arg("data_dict"),
            "The elements of a set of tuples as tuples, in set order.");
}
