// zemra.solve_server: the MCP server "Zemra MCP" (solve, export, grammar). Bindings only:
// the module functions are defined with their real signatures and forward here.
#include <tuple>

#include <pybind11/pybind11.h>

#include "zemra/core/pyconv.hpp"
#include "zemra/servers/child_solve.hpp"
#include "zemra/servers/pyfuncs.hpp"
#include "zemra/servers/roots.hpp"
#include "zemra/servers/supervisor.hpp"

namespace pyb = pybind11;
using namespace zemra;
using namespace zemra::servers;

namespace {

const char* kModuleDoc =
    "FastMCP server exposing Zemra solver functionality as MCP tools.\n"
    "\n"
    "This module can be run as a standalone server or integrated into an existing\n"
    "MCP setup. It exposes tools for:\n"
    "\n"
    "- solving OPL models from files or strings\n"
    "- exporting compiled Python code from OPL inputs\n"
    "\n"
    "Example VS Code MCP config (.vscode/mcp.json):\n"
    "\n"
    "{\n"
    "  \"servers\": {\n"
    "    \"Zemra MCP\": {\n"
    "      \"type\": \"stdio\",\n"
    "      \"command\": \"${workspaceFolder}/venv/bin/zemra-solve-server\",\n"
    "      \"args\": []\n"
    "    }\n"
    "  },\n"
    "  \"inputs\": []\n"
    "}\n";

const char* kImports =
    "import tempfile\n"
    "from importlib.resources import files\n"
    "from pathlib import Path\n"
    "from typing import Optional, TypeVar, Union\n"
    "from mcp.server.mcpserver import MCPServer\n"
    "from . import solve\n"
    "from .zemra_kernel import OPLCompiler\n";

const char* kSolveFilesDoc =
    "Solve an optimization model from `.mod` and optional `.dat` files.\n"
    "\n"
    "    Args:\n"
    "        model_path: Path to the OPL model file.\n"
    "        data_path: Optional path to the OPL data file.\n"
    "        solver: Solver name or alias. Supported values currently map to SciPy/HiGHS\n"
    "            or Gurobi depending on configuration.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing solver outputs (status, objective value, variable\n"
    "        assignments, and any solver metadata) as produced by :func:`solve`.\n"
    "    ";

const char* kSolveStringsDoc =
    "Solve an OPL model and optional data provided as strings.\n"
    "\n"
    "    Args:\n"
    "        model_text: OPL model source code as a string.\n"
    "        data_text: Optional OPL data file contents as a string.\n"
    "        solver: Solver name or alias. This maps to the internal solver\n"
    "            backends (for example, ``highs`` -> SciPy/HiGHS or ``gurobi``).\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing solver outputs (status, objective value,\n"
    "        variable assignments, and any solver metadata) as produced by\n"
    "        :func:`solve`.\n"
    "    ";

const char* kExportStringsDoc =
    "Compile OPL model and optional data provided as strings to Python.\n\n    Useful for programmatic use where "
    "model/data are held in memory. The\n    function returns the compiled Python source as a string.\n\n    "
    "Args:\n        model_text: OPL model source as a string.\n        data_text: Optional OPL data contents as a "
    "string.\n        solver: Solver name or alias affecting code generation.\n\n    Returns:\n        A string "
    "with the compiled Python source.\n\n    Raises:\n        Compilation errors or other exceptions raised by the "
    "internal\n        compiler are propagated to the caller.\n    ";

const char* kExportFilesDoc =
    "Compile an OPL model (and optional data) to Python source.\n\n    This tool reads the given `.mod` and "
    "optional `.dat` file paths,\n    compiles them to Python using the internal compiler, and returns the\n    "
    "generated Python code as a string. It does not write the generated\n    code to disk (the caller may do "
    "so).\n\n    Args:\n        model_path: Filesystem path to an OPL model file (.mod).\n        data_path: "
    "Optional path to an OPL data file (.dat).\n        solver: Solver name or alias influencing backend "
    "codegen.\n\n    Returns:\n        A string containing the compiled Python source.\n\n    Raises:\n        "
    "Exceptions from the compiler (syntax/semantic errors) or I/O\n        errors reading the input files are "
    "propagated.\n    ";

const std::vector<Param> kModelArgs = {{"model_text", "str"}, {"data_text", "Optional[str]", "None"},
                                       {"solver", "str", "DEFAULT_SOLVER"}};
const std::vector<Param> kFileArgs = {{"model_path", "PathLike"}, {"data_path", "Optional[PathLike]", "None"},
                                      {"solver", "str", "DEFAULT_SOLVER"}};
const std::vector<Param> kToolFileArgs = {{"model_path", "str"}, {"data_path", "Optional[str]", "None"},
                                          {"solver", "str", "DEFAULT_SOLVER"}};

void check_texts(pyb::handle a, const char* an, pyb::handle b, const char* bn, pyb::handle solver) {
    py::check_arg(a, an, "str");
    py::check_arg(b, bn, "str", true);
    py::check_arg(solver, "solver", "str");
}

// The tool result of a solve: the record's JSON text as the one text item, as the SDK would
// have written the record itself, or no item when the solve gave no record.
pyb::object answer(pyb::object text) {
    if (text.is_none()) return text;
    return pyb::module_::import("mcp.types").attr("TextContent")(pyb::arg("type") = "text", pyb::arg("text") = text);
}

// A file tool reads its files here, inside the roots and without following a link after the
// check, and works on their texts as the tools on texts do. A false data path means no data,
// as for the functions behind the tools.
std::pair<pyb::object, pyb::object> tool_texts(pyb::handle model_path, pyb::handle data_path, pyb::handle solver) {
    check_texts(model_path, "model_path", data_path, "data_path", solver);
    PathRules rules = current_path_rules();
    pyb::object model = pyb::str(rules.read(py::utf8(model_path), "model_path", ".mod"));
    pyb::object data = pyb::none();
    if (!data_path.is_none() && PyUnicode_GetLength(data_path.ptr()) > 0)
        data = pyb::str(rules.read(py::utf8(data_path), "data_path", ".dat"));
    return {model, data};
}

// A tool of three arguments whose work runs in a child: it checks them (file tools read their
// files), then awaits a free place among the children, holding no worker thread while it
// waits. An export hands the texts to the module function `export_py_from_strings`; a solve
// passes on the answer text its child wrote, unread.
void child_tool(pyb::module_& m, const FuncSpec& spec, bool files, bool solve) {
    one_line_tool_errors(m);
    pyb::module_ g = m;
    FuncSpec async_spec = spec;
    async_spec.awaits = true;
    register_tool(m, async_spec, pyb::cpp_function([g, files, solve](pyb::object a, pyb::object b, pyb::object solver) {
                      return tool_call([&] {
                          if (files) {
                              std::tie(a, b) = tool_texts(a, b, solver);
                          } else {
                              check_texts(a, "model_text", b, "data_text", solver);
                          }
                          pyb::object backend = solve ? checked_backend(g, solver) : pyb::object(pyb::none());
                          pyb::cpp_function work([g, a, b, solver, backend, solve]() {
                              return tool_call([&] {
                                  if (solve) return answer(solve_answer_in_child(a, b, backend));
                                  pyb::object code = global(g, "export_py_from_strings")(a, b, solver);
                                  check_result(code, "str");
                                  return code;
                              });
                          });
                          return when_child_place_free(work);
                      });
                  }));
}

}  // namespace

PYBIND11_MODULE(solve_server, m) {
    py::register_exception_translators();
    m.doc() = kModuleDoc;
    exec_in_module(m, kImports);
    bind_shared_constants(m);
    m.attr("mcp") = m.attr("MCPServer")("Zemra MCP");
    pyb::module_ g = m;

    m.attr("_read_text") = make_function(m, {"_read_text", {{"path", "Path"}}, "str", nullptr},
                                         pyb::cpp_function([](pyb::object path) {
                                             std::string p = pyb::str(pyb::module_::import("os").attr("fspath")(path));
                                             return pyb::str(read_regular_file(p, p, true));
                                         }));
    define_solver_names(m);
    m.attr("_compile_to_python") = make_function(
        m, {"_compile_to_python", kModelArgs, "str", "Compile OPL model/data text to Python code."},
        pyb::cpp_function([g](pyb::object model_text, pyb::object data_text, pyb::object solver) {
            check_texts(model_text, "model_text", data_text, "data_text", solver);
            pyb::object name = global(g, "_normalize_solver")(solver);
            pyb::object code = compile_in_child(model_text, data_text, name);
            check_result(code, "str");
            return code;
        }));
    m.attr("solve_from_files") = make_function(
        m, {"solve_from_files", kFileArgs, "dict", "Solve a model from filesystem paths."},
        pyb::cpp_function([g](pyb::object model_path, pyb::object data_path, pyb::object solver) {
            py::check_arg(solver, "solver", "str");
            pyb::object backend = checked_backend(g, solver);
            pyb::object path = global(g, "Path");
            pyb::object model_text = global(g, "_read_text")(path(model_path));
            pyb::object data_text = pyb::none();
            if (PyObject_IsTrue(data_path.ptr())) data_text = global(g, "_read_text")(path(data_path));
            pyb::object result = solve_in_child(model_text, data_text, backend);
            check_result(result, "dict");
            return result;
        }));
    m.attr("solve_from_strings") = make_function(
        m, {"solve_from_strings", kModelArgs, "dict", "Solve a model provided as strings."},
        pyb::cpp_function([g](pyb::object model_text, pyb::object data_text, pyb::object solver) {
            check_texts(model_text, "model_text", data_text, "data_text", solver);
            pyb::object result = solve_in_child(model_text, data_text, checked_backend(g, solver));
            check_result(result, "dict");
            return result;
        }));
    m.attr("export_py_from_files") = make_function(
        m, {"export_py_from_files", kFileArgs, "str", "Compile a model from files into Python code."},
        pyb::cpp_function([g](pyb::object model_path, pyb::object data_path, pyb::object solver) {
            py::check_arg(solver, "solver", "str");
            pyb::object path = global(g, "Path");
            pyb::object model_code = global(g, "_read_text")(path(model_path));
            pyb::object data_code = pyb::none();
            if (PyObject_IsTrue(data_path.ptr())) data_code = global(g, "_read_text")(path(data_path));
            pyb::object code = global(g, "_compile_to_python")(model_code, data_code, pyb::arg("solver") = solver);
            check_result(code, "str");
            return code;
        }));
    m.attr("export_py_from_strings") = make_function(
        m, {"export_py_from_strings", kModelArgs, "str", "Compile model/data text into Python code."},
        pyb::cpp_function([g](pyb::object model_text, pyb::object data_text, pyb::object solver) {
            check_texts(model_text, "model_text", data_text, "data_text", solver);
            pyb::object code = global(g, "_compile_to_python")(model_text, data_text, pyb::arg("solver") = solver);
            check_result(code, "str");
            return code;
        }));
    m.attr("read_zemra_grammar") = make_function(
        m, {"read_zemra_grammar", {}, "str", "Return the Zemra grammar file contents as a UTF-8 string."},
        pyb::cpp_function([g]() {
            pyb::object root = global(g, "files")(global(g, "__package__"));
            pyb::object doc = root.attr("__truediv__")("grammars").attr("__truediv__")("Zemra grammar.md");
            pyb::object text = doc.attr("read_text")(pyb::arg("encoding") = "utf-8");
            check_result(text, "str");
            return text;
        }));

    register_tool(m, {"read_zemra_grammar_tool", {}, "str", "MCP tool returning the Zemra grammar as a string."},
                  pyb::cpp_function([g]() { return tool_call([&] { return global(g, "read_zemra_grammar")(); }); }));
    child_tool(m, {"solve_files_tool", kToolFileArgs, "dict", kSolveFilesDoc}, true, true);
    child_tool(m, {"export_py_files_tool", kToolFileArgs, "str", kExportFilesDoc}, true, false);
    child_tool(m, {"solve_strings_tool", kModelArgs, "dict", kSolveStringsDoc}, false, true);
    child_tool(m, {"export_py_strings_tool", kModelArgs, "str", kExportStringsDoc}, false, false);

    m.def(
        "main",
        [g]() {
            refuse_unusable_settings("zemra-solve-server");
            serve_until_stdin_closes([g] { g.attr("mcp").attr("run")(); });
        },
        "Serves MCP over standard input and output.");
}
