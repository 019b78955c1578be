// zemra._solve_worker: the child side of a server's compile or solve. Reads the pickled
// request ("solve" or "compile", model text, data text or None, solver) from stdin, does it
// under the memory limit given on its command line, and writes the pickled reply
// ("ok", result) or ("error", exception) to its stdout. What the generated program prints
// goes to the null device, so only the reply travels on the pipe.
#include <string>
#include <vector>

#include <sys/resource.h>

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

// Past the limit an allocation fails: Python raises MemoryError, which goes back as the reply.
void limit_memory(long long bytes) {
    if (bytes <= 0) return;
    struct rlimit r {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(RLIMIT_AS, &r);
}

// Python's message when a result does not unpack into three items.
pyb::object second_of_three(pyb::handle result) {
    pyb::object it;
    try {
        it = pyb::iter(result);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        PyErr_SetString(PyExc_TypeError,
                        (std::string("cannot unpack non-iterable ") + Py_TYPE(result.ptr())->tp_name + " object").c_str());
        throw pyb::error_already_set();
    }
    std::vector<pyb::object> items;
    for (pyb::handle x : it) {
        items.push_back(pyb::reinterpret_borrow<pyb::object>(x));
        if (items.size() > 3) {
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
            throw pyb::error_already_set();
        }
    }
    if (items.size() < 3) {
        PyErr_SetString(PyExc_ValueError,
                        ("not enough values to unpack (expected 3, got " + std::to_string(items.size()) + ")").c_str());
        throw pyb::error_already_set();
    }
    return items[1];
}

// The texts in files of a private folder, solved; the data warnings join the record.
pyb::object solve_texts(pyb::object model_text, pyb::object data_text, pyb::object solver) {
    pyb::module_ tempfile = pyb::module_::import("tempfile");
    pyb::object folder = tempfile.attr("TemporaryDirectory")(pyb::arg("prefix") = "zemra_mcp_");
    pyb::object path = pyb::module_::import("pathlib").attr("Path")(folder.attr("name"));
    pyb::object model_file = path.attr("__truediv__")("model.mod");
    model_file.attr("write_text")(model_text, pyb::arg("encoding") = "utf-8");
    pyb::object data_file = pyb::none();
    if (!data_text.is_none()) {
        data_file = path.attr("__truediv__")("data.dat");
        data_file.attr("write_text")(data_text, pyb::arg("encoding") = "utf-8");
    }
    pyb::module_ warnings = pyb::module_::import("warnings");
    pyb::object catcher = warnings.attr("catch_warnings")(pyb::arg("record") = true);
    pyb::list caught = catcher.attr("__enter__")();
    pyb::object result;
    try {
        warnings.attr("simplefilter")("always");
        pyb::object solve = pyb::module_::import("zemra").attr("solve");
        result = solve(pyb::str(model_file), data_file.is_none() ? pyb::object(pyb::none()) : pyb::object(pyb::str(data_file)),
                       pyb::arg("solver") = solver);
    } catch (...) {
        catcher.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        folder.attr("cleanup")();
        throw;
    }
    catcher.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
    folder.attr("cleanup")();
    if (PyDict_Check(result.ptr())) {
        pyb::list texts;
        for (pyb::handle w : caught) texts.append(pyb::str(w.attr("message")));
        result["warnings"] = texts;
    }
    return result;
}

// One request: ("solve" | "compile", model text, data text or None, solver), or ("check",
// model, data, solve wanted).
pyb::object handle(pyb::tuple request) {
    std::string kind = pyb::str(request[0]);
    pyb::object model = request[1], data = request[2], solver = request[3];
    if (kind == "solve") return solve_texts(model, data, solver);
    if (kind == "check")  // a language model's draft, checked by the generative layer's checker
        return pyb::module_::import("zemra.genai._method_base").attr("_check")(model, data, solver);
    pyb::object compiler = pyb::module_::import("zemra.zemra_kernel").attr("OPLCompiler")();
    return second_of_three(compiler.attr("compile_model")(model, data, pyb::arg("solver") = solver));
}

void run() {
    pyb::list argv = pyb::module_::import("sys").attr("argv");
    die_with_parent(argv.size() > 1 ? std::stol(std::string(pyb::str(argv[1]))) : 0);
    limit_memory(argv.size() > 2 ? std::stoll(std::string(pyb::str(argv[2]))) : 0);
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
        pyb::object result = handle(request);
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
    m.def("run", &run, "Serves one pickled request from stdin.");
    m.def("handle", &handle, "Does one request in this process and returns its result.");
}
