// zemra.workbench: the desktop studio. Bindings only; the window lives in window.cpp.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "zemra/workbench/highlight.hpp"
#include "zemra/workbench/run_checks.hpp"
#include "zemra/workbench/search.hpp"
#include "zemra/workbench/window.hpp"
#include "zemra/workbench/worker.hpp"

namespace py = pybind11;
using namespace py::literals;
namespace wb = zemra::workbench;

namespace zemra::workbench {
// Ends in a newline of its own, which is why main() prints it with an empty `end`.
const char* const USAGE =
    "usage: zemra-studio [-h | --help]\n"
    "\n"
    "Quorin, the Zemra modelling studio: edit OPL models (.mod) and data (.dat), solve them with\n"
    "HiGHS or Gurobi, export them as Python programs, and write them with a language model.\n"
    "\n"
    "It works in the current folder: the session (open files and output history) is kept in\n"
    ".zemra_session, and run files are written to ./tmp. It needs a graphical display (DISPLAY).\n"
    "\n"
    "options:\n"
    "  -h, --help  show this message and exit\n";
}

// Runs once, when Python first imports the module. An exception that leaves it makes the import
// fail, so tkinter has to be importable even for a caller that only wants the helper functions.
PYBIND11_MODULE(workbench, m) {
    m.doc() = "The Zemra modelling studio (run it with zemra-studio).";
    m.attr("APP_NAME") = "quorin";
    m.attr("CONFIG_FILENAME") = "settings.json";
    m.attr("USER_GUIDE_URL") = "https://github.com/zemra-opl/zemra/blob/main/README.md";
    m.attr("EXAMPLES_URL") = "https://github.com/zemra-opl/zemra/tree/main/examples";
    m.attr("PROJECT_URL") = "https://github.com/zemra-opl/zemra";
    py::dict colors;
    for (const auto& [tag, color] : wb::token_colors()) colors[py::str(tag)] = color;
    m.attr("TOKEN_COLORS") = colors;
    try {
        m.attr("PILImage") = py::module_::import("PIL.Image");
        m.attr("PILImageTk") = py::module_::import("PIL.ImageTk");
    } catch (const py::error_already_set& e) {
        // Only a failed import is tolerated; other errors raised while Pillow loads are passed on.
        // Both names are then set to None together, even if the first import succeeded, so code
        // can test either one.
        if (!e.matches(PyExc_ImportError)) throw;
        m.attr("PILImage") = py::none();
        m.attr("PILImageTk") = py::none();
        py::print("Pillow not found: the studio runs without its icon.");
    }
    // Looked up at each use, so tests can put non-blocking stand-ins here.
    m.attr("messagebox") = py::module_::import("tkinter.messagebox");
    m.attr("filedialog") = py::module_::import("tkinter.filedialog");

    wb::register_window(m);

    // `validate` is passed on for data only and has no effect on a model. The fault is None when
    // the pass reports no syntax error.
    m.def("_highlight_ranges", [](const std::string& code, bool is_data, bool validate) {
        wb::HighlightPass p = is_data ? wb::highlight_data(code, validate) : wb::highlight_model(code);
        py::dict ranges;
        for (const auto& [tag, idx] : p.ranges) ranges[py::str(tag)] = py::cast(idx);
        py::object fault = p.fault ? py::object(py::make_tuple(p.fault->line, p.fault->message)) : py::none();
        return py::make_tuple(ranges, fault);
    }, "code"_a, "is_data"_a = false, "validate"_a = true,
          "Colour ranges (tag -> [start, end, ...] editor indices) and the (line, message) of a syntax error.");
    // These are Python copies made at import; assigning to them from Python does not change what
    // the C++ code uses.
    m.attr("_FREE_RANGES_PER_LINE") = wb::FREE_RANGES_PER_LINE;
    m.attr("_MAX_RANGES_PER_LINE") = wb::MAX_RANGES_PER_LINE;
    m.attr("_LONG_LINE_BUDGET") = wb::LONG_LINE_BUDGET;
    m.def("_find_all", [](const std::string& text, const std::string& pattern, bool regex, bool case_sensitive) {
        try {
            return wb::find_all(wb::to_wide(text), wb::to_wide(pattern), regex, case_sensitive);
        } catch (const wb::RegexError& e) {
            throw py::value_error(e.what());
        }
    }, "text"_a, "pattern"_a, "regex"_a = false, "case_sensitive"_a = false);
    m.def("_replace_all", [](const std::string& text, const std::string& pattern, const std::string& repl, bool regex,
                             bool case_sensitive) {
        try {
            // The inputs arrive from pybind11 as UTF-8 and are widened for the search; the result
            // goes back to UTF-8. Python receives the new text and the second result, n, as a
            // tuple.
            auto [out, n] = wb::replace_all(wb::to_wide(text), wb::to_wide(pattern), wb::to_wide(repl), regex,
                                            case_sensitive);
            return py::make_tuple(wb::to_utf8(out), n);
        } catch (const wb::RegexError& e) {
            throw py::value_error(e.what());
        }
    }, "text"_a, "pattern"_a, "replacement"_a, "regex"_a = false, "case_sensitive"_a = false);

    m.def("_missing_data_names", &wb::missing_data_names, "model"_a, "data"_a,
          "The names the model declares with \"= ...\" that the data text never assigns.");

    // Captures the module by value, because the parameter `m` is gone by the time Python calls
    // main(). The return value is 0 for help or a normal end and 1 when there is no usable
    // display; other errors leave as Python exceptions.
    m.def("main", [m]() -> int {
        py::module_ sys = py::module_::import("sys");
        py::list argv = sys.attr("argv");
        // Starts at 1 because argv[0] is the program itself. Help is handled before the display
        // check, so it works without a display too. Other arguments are ignored.
        for (size_t k = 1; k < argv.size(); ++k) {
            std::string arg = py::str(argv[k]);
            if (arg == "-h" || arg == "--help") {
                py::print(wb::USAGE, "end"_a = "");
                return 0;
            }
        }
        // Tk needs an X display here; without one, say so instead of a Tcl traceback.
        std::string platform = sys.attr("platform").cast<std::string>();
        bool x11 = platform != "win32" && platform != "darwin";
        // The default "" makes an unset DISPLAY and an empty one count alike.
        if (x11 && py::module_::import("os").attr("environ").attr("get")("DISPLAY", "").cast<std::string>().empty()) {
            py::print("zemra-studio: no display: set DISPLAY to an X display to start the studio",
                      "file"_a = sys.attr("stderr"));
            return 1;
        }
        py::module_ mp = py::module_::import("multiprocessing");
        // In a frozen Windows program, a child process runs the same executable; this call lets it
        // do its work and exit there, so it must come before the window is built.
        mp.attr("freeze_support")();
        try {
            // With "spawn", children start in a fresh interpreter instead of inheriting a copy of
            // this process. Python raises RuntimeError if a start method is already set, and in
            // that case the existing one stays.
            mp.attr("set_start_method")("spawn");
        } catch (const py::error_already_set& e) {
            if (!e.matches(PyExc_RuntimeError)) throw;
        }
        py::object ide;
        try {
            // Looked up on the module at each call, so whatever the attribute holds at that moment
            // is what gets built.
            ide = m.attr("VEZARI")();
        } catch (const py::error_already_set& e) {
            // Only a display that cannot be opened: Tk fails before the window is built.
            std::string text = py::str(e.value());
            // Both conditions must hold: a TclError about something else is passed on with its
            // traceback instead of being reported as a display problem.
            if (!e.matches(py::module_::import("tkinter").attr("TclError")) || text.find("display") == std::string::npos)
                throw;
            py::print("zemra-studio: cannot open the display: " + text, "file"_a = sys.attr("stderr"));
            return 1;
        }
        // Makes the window reachable from Python as an attribute of the module, and keeps it alive
        // after main() returns.
        m.attr("ide") = ide;
        // Blocks until Tk's event loop ends. If it throws, the exit status below is not set.
        ide.attr("mainloop")();
        wb::worker::set_exit_status(0);
        return 0;
    }, "Starts the studio (zemra-studio); --help prints its usage.");
}
