#include "zemra/servers/child_solve.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "zemra/core/errors.hpp"

namespace zemra::servers {

namespace {

double time_limit() {
    const char* raw = std::getenv(kTimeLimitVariable);
    if (!raw || !*raw) return 300.0;
    char* end = nullptr;
    double v = std::strtod(raw, &end);
    while (end && *end == ' ') ++end;
    if (!end || *end || !std::isfinite(v) || v <= 0)
        throw ValueError(std::string("the environment variable ") + kTimeLimitVariable +
                         " must be a positive number of seconds, not '" + raw + "'");
    return v;
}

std::string seconds_text(double v) {
    std::string s = pyb::str(pyb::module_::import("builtins").attr("format")(v, "g"));
    return s;
}

}  // namespace

pyb::object solve_in_child(pyb::handle model_path, pyb::handle data_path, pyb::handle backend) {
    double limit = time_limit();
    pyb::module_ subprocess = pyb::module_::import("subprocess");
    pyb::module_ pickle = pyb::module_::import("pickle");
    pyb::object sys = pyb::module_::import("sys");
    pyb::list argv;
    argv.append(sys.attr("executable"));
    // -P: the server's working folder (a user's workspace, maybe a source checkout) must not
    // shadow the installed package in the child.
    argv.append("-P");
    argv.append("-c");
    argv.append("from zemra._solve_worker import run; run()");
    argv.append(pyb::str(pyb::module_::import("os").attr("getpid")()));
    pyb::object request = pickle.attr("dumps")(pyb::make_tuple(model_path, data_path, backend));
    pyb::object proc = subprocess.attr("Popen")(argv, pyb::arg("stdin") = subprocess.attr("PIPE"),
                                                pyb::arg("stdout") = subprocess.attr("PIPE"));
    pyb::object out;
    try {
        out = proc.attr("communicate")(request, pyb::arg("timeout") = limit)[pyb::int_(0)];
    } catch (pyb::error_already_set& e) {
        proc.attr("kill")();
        proc.attr("communicate")();
        if (e.matches(subprocess.attr("TimeoutExpired"))) {
            PyErr_SetString(PyExc_TimeoutError,
                            ("the solve was stopped after its time limit of " + seconds_text(limit) + " s (set by " +
                             kTimeLimitVariable + ")")
                                .c_str());
            throw pyb::error_already_set();
        }
        throw;
    }
    pyb::object reply;
    try {
        reply = pickle.attr("loads")(out);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        std::string code = pyb::str(proc.attr("returncode"));
        throw RuntimeError("the solver process ended without a result (exit status " + code + ")");
    }
    std::string kind = pyb::str(reply[pyb::int_(0)]);
    pyb::object value = reply[pyb::int_(1)];
    if (kind == "ok") return value;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), value.ptr());
    throw pyb::error_already_set();
}

}  // namespace zemra::servers
