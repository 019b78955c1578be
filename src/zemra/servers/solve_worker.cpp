// zemra._solve_worker: the child side of a server's solve. Reads the pickled request
// (model path, data path, solver) from stdin, solves, and writes the pickled reply
// ("ok", result) or ("error", exception) to its stdout. What the generated program prints
// goes to the null device, so only the reply travels on the pipe.
#include <string>

#include <pybind11/pybind11.h>

#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace pyb = pybind11;

namespace {

// The exception itself when it survives the trip through pickle, else a RuntimeError that
// keeps its type name and text.
pyb::object portable(pyb::object exc) {
    pyb::module_ pickle = pyb::module_::import("pickle");
    try {
        pickle.attr("loads")(pickle.attr("dumps")(exc));
        return exc;
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    std::string type = pyb::str(pyb::type::of(exc).attr("__name__"));
    return pyb::module_::import("builtins").attr("RuntimeError")(type + ": " + std::string(pyb::str(exc)));
}

// A solve outlives no server: when the server process goes (killed, crashed), so does its
// child, instead of running on to the time limit.
// `server_pid` comes on the command line: a server that went before the signal was armed
// is noticed too.
void die_with_parent(long server_pid) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (server_pid > 0 && getppid() != static_cast<pid_t>(server_pid)) _exit(1);
#endif
}

void run() {
    pyb::list argv = pyb::module_::import("sys").attr("argv");
    die_with_parent(argv.size() > 1 ? std::stol(std::string(pyb::str(argv[1]))) : 0);
    pyb::module_ os = pyb::module_::import("os");
    pyb::module_ sys = pyb::module_::import("sys");
    pyb::module_ pickle = pyb::module_::import("pickle");
    sys.attr("stdout").attr("flush")();
    pyb::object reply_fd = os.attr("dup")(1);
    pyb::object devnull = os.attr("open")(os.attr("devnull"), os.attr("O_WRONLY"));
    os.attr("dup2")(devnull, 1);
    os.attr("close")(devnull);

    pyb::object reply;
    try {
        pyb::object request = pickle.attr("load")(sys.attr("stdin").attr("buffer"));
        pyb::object solve = pyb::module_::import("zemra").attr("solve");
        pyb::object result = solve(request[pyb::int_(0)], request[pyb::int_(1)], pyb::arg("solver") = request[pyb::int_(2)]);
        sys.attr("stdout").attr("flush")();
        reply = pyb::make_tuple("ok", result);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        reply = pyb::make_tuple("error", portable(e.value()));
    }
    pyb::bytes data;
    try {
        data = pickle.attr("dumps")(reply);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        data = pickle.attr("dumps")(pyb::make_tuple("error", portable(e.value())));
    }
    pyb::object out = os.attr("fdopen")(reply_fd, "wb");
    out.attr("write")(data);
    out.attr("close")();
}

}  // namespace

PYBIND11_MODULE(_solve_worker, m) {
    m.doc() = "Child process of the MCP servers' solves.";
    m.def("run", &run, "Serves one pickled solve request from stdin.");
}
