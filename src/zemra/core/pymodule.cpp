// zemra._core: a private window on the shared runtime, for tests that hold it against the
// interpreter.
#include <pybind11/pybind11.h>

#include "zemra/core/codebuf.hpp"
#include "zemra/core/pyconv.hpp"

namespace pyb = pybind11;
using zemra::Value;
using zemra::py::from_python;
using zemra::py::to_python;

// Almost every function here converts its arguments with from_python, does one runtime operation
// and converts the result back. Arguments outside the kinds from_python accepts therefore raise
// before the operation under test is reached.
PYBIND11_MODULE(_core, m) {
    m.doc() = "Private access to Zemra's value runtime.";
    // Comes first so that zemra exceptions thrown by the functions below reach Python as the
    // matching types.
    zemra::py::register_exception_translators();
    // The result is a new object built from plain types: a dict subclass goes in and a plain dict
    // comes out.
    m.def("roundtrip", [](pyb::object o) { return to_python(from_python(o)); });
    // The text is wrapped in a Value so that to_python decodes it with surrogatepass; pybind11's
    // own string conversion is strict and would fail on a lone surrogate.
    m.def("repr", [](pyb::object o) { return to_python(Value(from_python(o).repr())); });
    m.def("str", [](pyb::object o) { return to_python(Value(from_python(o).str())); });
    m.def("json_dumps", [](pyb::object o) { return to_python(Value(zemra::json_dumps(from_python(o)))); });
    m.def("equal", [](pyb::object a, pyb::object b) { return from_python(a) == from_python(b); });
    // Compares the two hashes inside C++ and returns only the verdict, so the hash values need not
    // match the interpreter's.
    m.def("hash_equal", [](pyb::object a, pyb::object b) { return from_python(a).hash() == from_python(b).hash(); });
    m.def("truthy", [](pyb::object o) { return from_python(o).truthy(); });
    m.def("len", [](pyb::object o) { return from_python(o).size(); });
    // A dict built key by key through Value's own dict: merging of equal keys and order.
    m.def("build_dict", [](pyb::list pairs) {
        Value d = Value::dict();
        for (auto p : pairs) {
            auto t = p.cast<pyb::tuple>();
            // A pair shorter than two items raises IndexError from the tuple access.
            d.as_dict().set(from_python(t[0]), from_python(t[1]));
        }
        return to_python(d);
    });
    // Runs ("set", key, value) and ("pop", key) steps on one Value dict.
    m.def("dict_script", [](pyb::list steps) {
        Value d = Value::dict();
        for (auto st : steps) {
            auto t = st.cast<pyb::tuple>();
            if (t[0].cast<std::string>() == "set") d.as_dict().set(from_python(t[1]), from_python(t[2]));
            else d.as_dict().erase(from_python(t[1]));
        }
        return to_python(d);
    });
    // The operator is chosen by its exact text. Both operands are converted before the choice, so
    // a bad operand is reported ahead of an unknown operator.
    m.def("binop", [](const std::string& op, pyb::object a, pyb::object b) {
        Value x = from_python(a), y = from_python(b);
        Value r;
        if (op == "+") r = zemra::py_add(x, y);
        else if (op == "-") r = zemra::py_sub(x, y);
        else if (op == "*") r = zemra::py_mul(x, y);
        else if (op == "/") r = zemra::py_truediv(x, y);
        else if (op == "//") r = zemra::py_floordiv(x, y);
        else if (op == "%") r = zemra::py_mod(x, y);
        else if (op == "<") r = zemra::py_lt(x, y);
        else if (op == "<=") r = zemra::py_le(x, y);
        else if (op == ">") r = zemra::py_gt(x, y);
        else if (op == ">=") r = zemra::py_ge(x, y);
        else if (op == "==") r = x == y;
        else if (op == "!=") r = x != y;
        else throw zemra::ValueError("unknown operator " + op);
        // The == and != branches store a C++ bool in r, so they come back as Python bools.
        return to_python(r);
    });
    m.def("neg", [](pyb::object a) { return to_python(zemra::py_neg(from_python(a))); });
    m.def("int_", [](pyb::object a) { return to_python(zemra::py_int(from_python(a))); });
    m.def("float_", [](pyb::object a) { return to_python(zemra::py_float(from_python(a))); });
    m.def("check_arg", [](pyb::object o, const char* arg, const char* expected, bool allow_none) {
        zemra::py::check_arg(o, arg, expected, allow_none);
    }, pyb::arg("obj"), pyb::arg("arg"), pyb::arg("expected"), pyb::arg("allow_none") = false);
    m.def("code_lines", [](pyb::list entries) {
        // entries: (indent_level, line) pairs
        zemra::CodeBuffer buf;
        for (auto e : entries) {
            auto t = e.cast<pyb::tuple>();
            // The level is set afresh for each entry, so it is absolute: it does not add to the
            // level of the entry before.
            buf.indent_level = t[0].cast<int>();
            buf.add(t[1].cast<std::string>());
        }
        return buf.join();
    });
    m.def("log", [](const std::string& name, int level, const std::string& msg) {
        zemra::py::Logger lg(name);
        lg.install_default_handler();
        // The logger's effective level decides here; the default handler sits at DEBUG and does
        // not filter out anything from that level up.
        if (lg.enabled_for(level)) lg.log(level, msg);
    });
    // Builds the message only when the logger is enabled for DEBUG; tells whether it did.
    m.def("debug_built", [](const std::string& name, const std::string& msg) {
        // No default handler is installed, so calling this leaves the logger's setup as it was.
        zemra::py::Logger lg(name);
        bool built = false;
        // Capturing by reference is sound because debug runs the callback, if at all, before it
        // returns.
        lg.debug([&] {
            built = true;
            return msg;
        });
        return built;
    });
    m.def("getitem", [](pyb::object c, pyb::object k) { return to_python(from_python(c)[from_python(k)]); });
    m.def("contains", [](pyb::object c, pyb::object k) { return from_python(c).contains(from_python(k)); });
    m.def("raise_semantic", [](const std::string& msg, pyb::object lineno) {
        if (lineno.is_none()) throw zemra::SemanticError(msg);
        // A lineno that is not None must convert to a C++ long; otherwise the cast fails and the
        // semantic error is not raised.
        throw zemra::SemanticError(msg, lineno.cast<long>());
    }, pyb::arg("message"), pyb::arg("lineno") = pyb::none());
}
