// Small helpers shared by the studio window's Tk code.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zemra/workbench/colouring.hpp"

namespace zemra::workbench::tk {

namespace py = pybind11;
using namespace py::literals;

inline py::module_ mod() { return py::module_::import("zemra.workbench"); }
inline py::module_ tkmod() { return py::module_::import("tkinter"); }
inline py::module_ ttkmod() { return py::module_::import("tkinter.ttk"); }
inline py::object messagebox() { return mod().attr("messagebox"); }
inline py::object filedialog() { return mod().attr("filedialog"); }

inline bool truth(py::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
inline py::object field(py::handle self, const char* name) { return py::getattr(self, name, py::none()); }
inline bool has(py::handle self, const char* name) { return py::hasattr(self, name); }
inline bool shutting_down(py::handle self) { return truth(py::getattr(self, "_shutting_down", py::bool_(false))); }
inline bool is_darwin() { return py::module_::import("sys").attr("platform").cast<std::string>() == "darwin"; }
inline std::string str_of(py::handle h) { return py::str(h).cast<std::string>(); }

inline bool is_tcl_error(const py::error_already_set& e) { return e.matches(tkmod().attr("TclError")); }

inline void print_line(const std::string& s) { py::print(s); }

// A callable taking any arguments and calling f(); for commands and bindings.
inline py::object callback(std::function<py::object()> f) {
    return py::cpp_function([f](py::args, py::kwargs) { return f(); });
}

inline std::string accel(const std::string& key) { return std::string(is_darwin() ? "Cmd" : "Ctrl") + "+" + key; }

inline py::object active_editor(py::handle self) {
    try {
        py::object nb = self.attr("editor_notebook");
        int idx = nb.attr("index")(nb.attr("select")()).cast<int>();
        return idx == 0 ? self.attr("model_text") : self.attr("data_text");
    } catch (const py::error_already_set&) {
        return self.attr("model_text");
    } catch (const py::cast_error&) {
        return self.attr("model_text");
    }
}

inline int selected_tab(py::handle self) {
    py::object nb = self.attr("editor_notebook");
    return nb.attr("index")(nb.attr("select")()).cast<int>();
}

// The editor's text; without Tk's final newline it comes from the editor's mirror, never read
// back from Tk (see colouring.hpp).
inline std::string buffer_text(py::handle editor, const char* end = "end-1c") {
    if (std::string_view(end) == "end-1c")
        if (auto text = mirrored_text(editor)) return *text;
    return editor.attr("get")("1.0", end).cast<std::string>();
}

inline std::string strip_trailing_newlines(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

inline void set_pane_text(py::handle self, const std::string& text) {
    py::object out = field(self, "output_text");
    if (out.is_none() || !truth(out.attr("winfo_exists")())) return;
    out.attr("config")("state"_a = "normal");
    out.attr("delete")("1.0", "end");
    out.attr("insert")("end", text);
    out.attr("see")("end");
    out.attr("config")("state"_a = "disabled");
}

inline std::optional<std::string> opt_str(py::handle h) {
    if (h.is_none()) return std::nullopt;
    std::string s = str_of(h);
    if (s.empty()) return std::nullopt;
    return s;
}

// Adds a method to `cls`, a class pybind11 did not make.
template <class F, class... Extra>
void def_method(py::handle cls, const char* name, F&& f, const Extra&... extra) {
    // pybind11 treats a function named "__init__" as the constructor of one of its own
    // classes; this class is tkinter's, so the initialiser carries another name.
    const char* fn_name = std::string_view(name) == "__init__" ? "_init_window" : name;
    // Overloads join only a function defined on this class itself, never an inherited one.
    py::object own = cls.attr("__dict__").attr("get")(name);
    cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(fn_name), py::is_method(cls), py::sibling(own),
                                      extra...);
}

}  // namespace zemra::workbench::tk
