// zemra.apigen: Python binding of the solver-API generator. Thin: argument checks,
// conversion, exception translation.
#include <pybind11/pybind11.h>

#include "zemra/apigen/generator.hpp"
#include "zemra/core/pyconv.hpp"
#include "zemra/apigen/tuple_set.hpp"

namespace pyb = pybind11;
using zemra::Value;
using zemra::apigen::GurobiCodeGenerator;

namespace {

// Tells a missing pair from a pair with open ends: no Bounds at all gives None, while a Bounds
// with only hi = 5 gives (None, 5.0). Python callers must therefore test the result for None
// before they unpack it.
pyb::object bound_pair(const std::optional<zemra::apigen::Bounds>& b) {
    if (!b) return pyb::none();
    // Both arms are cast to pyb::object so that the conditional has one type, whichever end is
    // present.
    auto end = [](const std::optional<double>& x) -> pyb::object { return x ? pyb::object(pyb::float_(*x)) : pyb::object(pyb::none()); };
    return pyb::make_tuple(end(b->lo), end(b->hi));
}

// An empty tag type: it only gives Python a class name to hang the static get_tuple_set on. No
// constructor is bound, so Python code cannot create an instance.
struct TupleSetHelper {};

}  // namespace

PYBIND11_MODULE(apigen, m) {
    m.doc() = "Solver-API code generator: OPL syntax tree and data to a gurobipy program.";
    zemra::py::register_exception_translators();
    // These imports run while apigen itself is being loaded, so a module that cannot be found
    // makes the import of apigen fail rather than some later call.
    m.attr("json") = pyb::module_::import("json");
    m.attr("logging") = pyb::module_::import("logging");
    m.attr("re") = pyb::module_::import("re");
    m.attr("SemanticError") = pyb::module_::import("zemra.model_faults").attr("SemanticError");
    // Strictness margin and equality tolerance of comparisons tied to a binary.
    m.attr("EPS") = 1e-5;
    m.attr("EQ_TOL") = 1e-6;
    m.attr("logger") = pyb::module_::import("logging").attr("getLogger")("zemra.apigen");

    pyb::class_<TupleSetHelper>(m, "TupleSetHelper")
        .def_static(
            "get_tuple_set",
            [](pyb::object set_name, pyb::object ast, pyb::object data_dict) {
                // The check has to come before the cast below: on an object that is not a string,
                // the cast would throw pybind11's own cast error.
                zemra::py::check_arg(set_name, "set_name", "str");
                return zemra::py::to_python(zemra::apigen::tuple_set(set_name.cast<std::string>(), zemra::py::from_python(ast),
                                                                 zemra::py::from_python(data_dict)));
            },
            pyb::arg("set_name"), pyb::arg("ast"), pyb::arg("data_dict"),
            "The elements of a set of tuples as tuples, in set order.");

    pyb::class_<GurobiCodeGenerator>(m, "GurobiCodeGenerator")
        .def(pyb::init([](pyb::object ast, pyb::object data_dict) {
                 zemra::py::check_arg(ast, "ast", "dict");
                 zemra::py::check_arg(data_dict, "data_dict", "dict", true);
                 // None is not passed to from_python: a generator made without data gets a default
                 // Value.
                 Value d = data_dict.is_none() ? Value() : zemra::py::from_python(data_dict);
                 auto* g = new GurobiCodeGenerator(zemra::py::from_python(ast), d);
                 // The module logger as the host configured it: no handler or level of our own.
                 static const zemra::py::Logger logger("zemra.apigen");
                 // Neither callback captures anything: logger is a function-local static, built at
                 // the first construction and shared by every generator, so the callbacks stay
                 // valid after this constructor returns.
                 g->log_enabled = [](int level) { return logger.enabled_for(level); };
                 g->log_write = [](int level, const std::string& msg) { logger.log(level, msg); };
                 // pybind11 takes ownership of the pointer a factory returns and deletes the
                 // generator with its Python object.
                 return g;
             }),
             pyb::arg("ast"), pyb::arg("data_dict") = pyb::none(),
             "Initialize the code generator with AST and optional data dictionary.")
        .def("generate_code", &GurobiCodeGenerator::generate_code,
             "Generate the full GurobiPy Python code as a string.")
        .def("_collect_variable_bounds",
             [](GurobiCodeGenerator& g, pyb::object constraints) {
                 g.collect_variable_bounds(zemra::py::from_python(constraints));
             },
             pyb::arg("constraints"))
        .def("_linear_bounds_safe",
             [](GurobiCodeGenerator& g, pyb::object node) {
                 return bound_pair(g.linear_bounds(zemra::py::from_python(node)));
             },
             pyb::arg("node"))
        .def("_format_name_expr", &GurobiCodeGenerator::format_name_expr, pyb::arg("base_prefix"),
             pyb::arg("suffix") = "")
        .def("_compute_label_expr",
             [](GurobiCodeGenerator& g, pyb::object t) { return g.compute_label_expr(zemra::py::from_python(t)); },
             pyb::arg("label_template"))
        .def("_is_data_array",
             [](GurobiCodeGenerator& g, pyb::object name) {
                 // Tests only whether the name is a key of the data; the value is not looked at,
                 // so a scalar entry counts as well.
                 return g.data_dict.as_dict().contains(zemra::py::from_python(name));
             },
             pyb::arg("name"))
        .def_property_readonly("ast", [](GurobiCodeGenerator& g) { return zemra::py::to_python(g.ast); })
        .def_property_readonly("data_dict", [](GurobiCodeGenerator& g) { return zemra::py::to_python(g.data_dict); })
        .def_property_readonly("gurobi_code_lines",
                               [](GurobiCodeGenerator& g) {
                                   // A new list is built at each read, with the lines in program
                                   // order. Changing it in Python leaves the generator's own lines
                                   // as they are.
                                   pyb::list out;
                                   for (const auto& l : g.code.lines) out.append(pyb::str(l));
                                   return out;
                               })
        .def_property_readonly("indent_level", [](GurobiCodeGenerator& g) { return g.code.indent_level; })
        .def_property_readonly("gurobi_var_map",
                               [](GurobiCodeGenerator& g) { return zemra::py::to_python(g.gurobi_var_map); })
        .def_property_readonly("dict_params",
                               [](GurobiCodeGenerator& g) {
                                   // Also a copy made at each read, as a set: the order is lost
                                   // and repeated names fall together.
                                   pyb::set out;
                                   for (const auto& n : g.dict_params()) out.add(pyb::str(n));
                                   return out;
                               })
        .def_property_readonly("tuple_types", [](GurobiCodeGenerator& g) { return zemra::py::to_python(g.tuple_types()); })
        .def_property_readonly("_active_label_name_expr", [](GurobiCodeGenerator& g) -> pyb::object {
            // None stands for no active label, which keeps it apart from a label expression that
            // is an empty string.
            return g.active_label ? pyb::object(pyb::str(*g.active_label)) : pyb::none();
        });
}
