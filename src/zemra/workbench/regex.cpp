/*
 * Runs searches and substitutions by calling the interpreter's own compiled pattern object, one of
 * which each instance owns from constructor to destructor. Text goes in as UTF-8 and becomes a
 * Python str, so the offsets that come back count code points, not bytes. Faults found while
 * compiling a pattern or applying a substitution template leave as RegexError, while other Python
 * errors pass through as they are.
 */
#include "zemra/workbench/regex.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zemra::workbench {

namespace {

py::module_ re_module() { return py::module_::import("re"); }

// re.error, and the interpreter's own limits on what a pattern may hold (nesting depth,
// repeat counts), are all faults of the pattern.
[[noreturn]] void rethrow_as_regex_error(const py::error_already_set& e) {
    if (e.matches(re_module().attr("error")) || e.matches(PyExc_RecursionError) || e.matches(PyExc_OverflowError))
        throw RegexError(py::str(e.value()).cast<std::string>());
    // A bare throw raises again the exception being handled, so this function may be called only
    // from inside a catch block.
    throw;
}

py::handle pattern_of(void* p) { return py::handle(static_cast<PyObject*>(p)); }

}  // namespace

Regex::Regex(const std::string& pattern, bool ignore_case) {
    py::module_ re = re_module();
    try {
        py::object flags = ignore_case ? re.attr("IGNORECASE") : py::object(py::int_(0));
        // release() passes the reference to compiled_, and the destructor gives it back. If
        // compile raises, the constructor fails and the destructor does not run.
        compiled_ = re.attr("compile")(py::str(pattern), flags).release().ptr();
    } catch (const py::error_already_set& e) {
        rethrow_as_regex_error(e);
    }
}

Regex::~Regex() { Py_XDECREF(static_cast<PyObject*>(compiled_)); }

std::vector<Span> Regex::find_all(const std::string& text) const {
    std::vector<Span> out;
    for (py::handle m : pattern_of(compiled_).attr("finditer")(py::str(text))) {
        py::tuple span = m.attr("span")();
        // In "ébb" the pattern "b" gives (1, 2) and (2, 3), although "é" takes two bytes in UTF-8.
        out.emplace_back(span[0].cast<size_t>(), span[1].cast<size_t>());
    }
    return out;
}

std::vector<std::string> Regex::find_all_texts(const std::string& text, int group) const {
    std::vector<std::string> out;
    for (py::handle m : pattern_of(compiled_).attr("finditer")(py::str(text))) {
        py::object g = m.attr("group")(group);
        out.push_back(g.is_none() ? std::string() : g.cast<std::string>());
    }
    return out;
}

bool Regex::search(const std::string& text) const {
    return !pattern_of(compiled_).attr("search")(py::str(text)).is_none();
}

std::optional<Span> Regex::search_from(const std::string& text, size_t pos) const {
    // Passing pos instead of cutting the text keeps the span relative to the whole text.
    py::object m = pattern_of(compiled_).attr("search")(py::str(text), pos);
    if (m.is_none()) return std::nullopt;
    py::tuple span = m.attr("span")();
    return Span{span[0].cast<size_t>(), span[1].cast<size_t>()};
}

std::string Regex::escape(const std::string& text) {
    return re_module().attr("escape")(py::str(text)).cast<std::string>();
}

std::pair<std::string, size_t> Regex::substitute(const std::string& templ, const std::string& text,
                                                 size_t count) const {
    py::tuple r;
    try {
        r = pattern_of(compiled_).attr("subn")(py::str(templ), py::str(text), count);
    } catch (const py::error_already_set& e) {
        rethrow_as_regex_error(e);
    }
    return {r[0].cast<std::string>(), r[1].cast<size_t>()};
}

}  // namespace zemra::workbench
