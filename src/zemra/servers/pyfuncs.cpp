/*
 * Builds Python functions around C++ implementations and turns their failures into one-line tool
 * errors. make_function generates a small factory as source text, runs it in the module's
 * namespace and hands it the implementation; register_tool passes the result through the module's
 * `mcp` object. tool_call guards tool bodies, while the middleware flattens error texts produced
 * elsewhere. Solver helpers are looked up through global() at each call, so define_solver_names
 * must have run before checked_backend is used. The code works on Python objects throughout and
 * needs the GIL.
 */
#include "zemra/servers/pyfuncs.hpp"

#include <functional>

#include <pybind11/eval.h>

#include "zemra/core/errors.hpp"
#include "zemra/core/pyconv.hpp"

namespace zemra::servers {

namespace {

// repr adds the quotes and escapes, so any annotation text becomes a valid Python literal in the
// generated source.
std::string quoted(const char* text) { return pyb::repr(pyb::str(text)).cast<std::string>(); }

// Factory text: the inner def evaluates its defaults in the module's namespace, and its
// body only forwards to the C++ implementation passed to the factory.
std::string factory_text(const FuncSpec& spec) {
    // `sig` collects the parameter list and `call` the forwarded names. For _normalize_solver they
    // become "solver: 'Optional[str]'" and "solver", which gives "def _normalize_solver(solver:
    // 'Optional[str]') -> 'str':" with the body "return _zemra_native(solver)".
    std::string sig, call;
    for (const Param& p : spec.params) {
        std::string name = p.name;
        if (!sig.empty()) sig += ", ";
        sig += name;
        // A bare "*" belongs in the signature but is no argument. Skipping it also keeps the
        // star-stripping below from finding no name at all.
        if (name == "*") continue;
        if (p.annotation) sig += ": " + quoted(p.annotation);
        if (p.default_expr) sig += std::string(" = ") + p.default_expr;
        if (!call.empty()) call += ", ";
        // The stars are dropped, so "**kwargs" is forwarded as `kwargs`, one dict in one position.
        call += name.substr(name.find_first_not_of('*'));
    }
    return std::string("def _zemra_factory(_zemra_native):\n") + (spec.awaits ? "    async def " : "    def ") +
           spec.name + "(" + sig + ") -> " + quoted(spec.result) + ":\n" +
           (spec.awaits ? "        return await _zemra_native(" : "        return _zemra_native(") + call + ")\n" +
           "    return " + spec.name + "\n";
}

pyb::object tool_error_class() {
    return pyb::module_::import("mcp.server.mcpserver.exceptions").attr("ToolError");
}

[[noreturn]] void raise_tool_error(pyb::handle exc) {
    // The original exception stays reachable as __cause__, although the message is cut down to one
    // line.
    pyb::object err = tool_error_class()(one_line_message(exc));
    err.attr("__cause__") = exc;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
    throw pyb::error_already_set();
}

}  // namespace

pyb::object checked_backend(const pyb::module_& m, pyb::handle solver) {
    // Unknown names come back stripped and in lower case, so " CPLEX " arrives as "cplex" and is
    // refused, while "highs" arrives as "scipy". A solver of blanks alone becomes empty and
    // passes, to be given the default back end.
    std::string name = py::utf8(global(m, "_normalize_solver")(solver));
    if (!name.empty() && name != "scipy" && name != "gurobi")
        throw ValueError("Unknown solver " + pyb::repr(solver).cast<std::string>() +
                         "; accepted solvers are 'scipy', 'highs', 'gurobi'");
    return global(m, "_solve_backend")(solver);
}

void exec_in_module(pyb::module_& m, const char* code) {
    pyb::dict g = m.attr("__dict__");
    if (!g.contains("__package__") || g["__package__"].is_none()) {
        std::string name = pyb::str(m.attr("__name__"));
        // "zemra.servers.tool" gives "zemra.servers"; a name without a dot gives the empty string,
        // which marks a top-level module.
        g["__package__"] = name.substr(0, name.rfind('.') == std::string::npos ? 0 : name.rfind('.'));
    }
    pyb::exec(code, g);
}

// Follows Python's own order for global names: module, then builtins, then NameError.
pyb::object global(const pyb::module_& m, const char* name) {
    pyb::dict g = m.attr("__dict__");
    if (g.contains(name)) return g[name];
    pyb::object builtins = pyb::module_::import("builtins");
    if (pyb::hasattr(builtins, name)) return builtins.attr(name);
    PyErr_SetString(PyExc_NameError, (std::string("name '") + name + "' is not defined").c_str());
    throw pyb::error_already_set();
}

pyb::object make_function(pyb::module_& m, const FuncSpec& spec, pyb::cpp_function impl) {
    pyb::dict g = m.attr("__dict__");
    // Running in the module's own dict makes that dict the function's globals and lets default
    // expressions see the module's names.
    pyb::exec(factory_text(spec), g);
    pyb::object factory = g["_zemra_factory"];
    // The factory is a helper and must not stay visible as a module attribute.
    PyDict_DelItemString(g.ptr(), "_zemra_factory");
    pyb::object fn = factory(impl);
    // Python would otherwise report "_zemra_factory.<locals>." before the name.
    fn.attr("__qualname__") = spec.name;
    fn.attr("__doc__") = spec.doc ? pyb::object(pyb::str(spec.doc)) : pyb::object(pyb::none());
    return fn;
}

void register_tool(pyb::module_& m, const FuncSpec& spec, pyb::cpp_function impl) {
    pyb::object fn = make_function(m, spec, std::move(impl));
    pyb::object decorator = m.attr("mcp").attr("tool")();
    m.attr(spec.name) = decorator(fn);
}

std::string one_line_message(pyb::handle exc) {
    std::string type = pyb::str(pyb::type::of(exc).attr("__name__"));
    // split() without arguments breaks at any run of whitespace, so joining with one blank removes
    // newlines and indentation.
    pyb::object words = pyb::str(exc).attr("split")();
    std::string text = pyb::str(" ").attr("join")(words).cast<std::string>();
    if (pyb::hasattr(exc, "lineno")) {
        pyb::object line = exc.attr("lineno");
        // Some exceptions carry a lineno that is None or of another type. A bool is an int
        // subclass and is excluded explicitly.
        if (PyLong_Check(line.ptr()) && !PyBool_Check(line.ptr())) {
            std::string n = pyb::str(line);
            if (text.find("line " + n) == std::string::npos) type += " (line " + n + ")";
        }
    }
    constexpr size_t kMax = 2000;
    if (text.size() > kMax) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character starts
        // at 1999, byte 2000 is such a byte and the cut moves back to 1999.
        size_t cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        text = text.substr(0, cut) + " ...";
    }
    return text.empty() ? type : type + ": " + text;
}

pyb::object tool_call(const std::function<pyb::object()>& body) {
    try {
        return body();
    } catch (pyb::error_already_set& e) {
        // KeyboardInterrupt and SystemExit are outside Exception and pass through untouched; a
        // ToolError passes too, so it is not wrapped twice.
        if (!e.matches(PyExc_Exception) || e.matches(tool_error_class())) throw;
        raise_tool_error(e.value());
    } catch (const PyException& e) {
        // A C++ exception has no Python object yet: raise_python raises its counterpart, and the
        // catch takes the value from there.
        pyb::object exc;
        try {
            py::raise_python(e);
        } catch (pyb::error_already_set& err) {
            exc = err.value();
        }
        raise_tool_error(exc);
    }
}

void one_line_tool_errors(pyb::module_& m) {
    pyb::dict scope;
    // Defined in a dict of its own, so the helper's name does not appear in the module. It
    // rewrites the text items of the result in place and leaves successful results alone.
    pyb::exec(R"(
async def one_line_tool_errors(ctx, call_next):
    result = await call_next(ctx)
    if ctx.method == "tools/call" and isinstance(result, dict) and result.get("isError"):
        for item in result.get("content") or ():
            if isinstance(item, dict) and isinstance(item.get("text"), str):
                item["text"] = " ".join(item["text"].split())
    return result
)",
              scope);
    m.attr("mcp").attr("middleware").attr("append")(scope["one_line_tool_errors"]);
}

void check_result(pyb::handle value, const char* expected) {
    if (value.is_none()) return;
    std::string e = expected;
    // Anything other than "dict" or "list" is checked against str.
    PyTypeObject* want = e == "dict" ? &PyDict_Type : e == "list" ? &PyList_Type : &PyUnicode_Type;
    // Types are compared for identity, so a subclass such as OrderedDict is refused where "dict"
    // is expected.
    if (Py_TYPE(value.ptr()) == want) return;
    std::string got = Py_TYPE(value.ptr())->tp_name;
    if (got.size() > 200) got.resize(200);
    throw TypeError("Expected " + e + ", got " + got);
}

pyb::object int_arg(pyb::handle value, const char* name) {
    if (PyLong_CheckExact(value.ptr())) return pyb::reinterpret_borrow<pyb::object>(value);
    pyb::object real = pyb::module_::import("numbers").attr("Real");
    // 2.9 becomes 2 and -2.9 becomes -2; the string "3" is no Real and falls through to the
    // TypeError.
    if (PyObject_IsInstance(value.ptr(), real.ptr()) == 1) return pyb::int_(pyb::reinterpret_borrow<pyb::object>(value));
    std::string got = Py_TYPE(value.ptr())->tp_name;
    if (got.size() > 200) got.resize(200);
    throw TypeError(std::string("Argument '") + name + "' has incorrect type (expected int, got " + got + ")");
}

void bind_shared_constants(pyb::module_& m) {
    m.attr("PathLike") = m.attr("Union")[pyb::make_tuple(pyb::type::of(pyb::str()), m.attr("Path"))];
    m.attr("T") = m.attr("TypeVar")("T");
    m.attr("DEFAULT_SOLVER") = "highs";
    m.attr("DEFAULT_PROVIDER") = "openai";
    m.attr("DEFAULT_MODEL") = "gpt-5";
    pyb::list methods;
    const char* table[][2] = {{"Weftline", "zemra_drafting"},
                              {"Standard", "zemra_standard"},
                              {"Chain of Thought", "zemra_chain_of_thought"},
                              {"Tree of Thoughts", "zemra_tree_of_thoughts"},
                              {"CAFA", "zemra_cafa"},
                              {"Chain of Experts", "zemra_chain_of_experts"},
                              {"Reflexion", "zemra_reflexion"}};
    // METHODS becomes a list of (label, identifier) tuples in the order of the table.
    for (const auto& row : table) methods.append(pyb::make_tuple(row[0], row[1]));
    m.attr("METHODS") = methods;
}

void define_solver_names(pyb::module_& m) {
    // The lambda for _solve_backend captures this copy, which holds its own reference to the
    // module.
    pyb::module_ mod = m;
    m.attr("_normalize_solver") = make_function(
        m, {"_normalize_solver", {{"solver", "Optional[str]"}}, "str",
            "Normalize solver names for compiler/backend compatibility."},
        pyb::cpp_function([](pyb::object solver) -> pyb::object {
            py::check_arg(solver, "solver", "str", true);
            // None and "" both select the default here, before any string method is called.
            if (solver.is_none() || PyUnicode_GetLength(solver.ptr()) == 0) return pyb::str("scipy");
            pyb::object normalized = solver.attr("strip")().attr("lower")();
            std::string n = py::utf8(normalized);
            if (n == "highs" || n == "scipy") return pyb::str("scipy");
            if (n == "gurobi") return pyb::str("gurobi");
            // An unknown name is returned rather than refused, which is what lets checked_backend
            // recognise it.
            return normalized;
        }));
    m.attr("_solve_backend") = make_function(
        m, {"_solve_backend", {{"solver", "Optional[str]"}}, "str", "Normalize solver names for solve() backend selection."},
        pyb::cpp_function([mod](pyb::object solver) -> pyb::object {
            py::check_arg(solver, "solver", "str", true);
            // Looked up at call time, so replacing _normalize_solver in the module changes this
            // function too.
            pyb::object name = global(mod, "_normalize_solver")(solver);
            // Every name but "gurobi" ends up as "scipy", even "cplex"; callers that must refuse
            // unknown names go through checked_backend.
            return pyb::str(name.equal(pyb::str("gurobi")) ? "gurobi" : "scipy");
        }));
}

}  // namespace zemra::servers
