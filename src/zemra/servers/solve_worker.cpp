// zemra._solve_worker: the child side of a server's compile or solve. Reads the pickled
// request ("solve", "solve_json" or "compile", model text, data text or None, solver) from
// stdin, does it under the memory limit given on its command line, with one solver thread,
// and writes the pickled reply to its stdout: ("ok", result), ("error", exception), or
// ("memory", what failed) when the failure came from the memory limit. What the generated
// program prints goes to the null device, so only the reply travels on the pipe.
#include <cstdlib>
#include <fstream>
#include <optional>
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

// The texts in files of a private folder, solved; warnings caught on the way join those the
// record already carries, each once.
pyb::object solve_texts(pyb::object model_text, pyb::object data_text, pyb::object solver) {
    pyb::module_ tempfile = pyb::module_::import("tempfile");
    pyb::object folder = tempfile.attr("TemporaryDirectory")(pyb::arg("prefix") = "zemra_mcp_");
    pyb::object path = pyb::module_::import("pathlib").attr("Path")(folder.attr("name"));
    pyb::object model_file = path.attr("__truediv__")("model.mod");
    // A lone surrogate from the client goes into the file as it is, for the compiler to refuse
    // with its line.
    model_file.attr("write_text")(model_text, pyb::arg("encoding") = "utf-8", pyb::arg("errors") = "surrogatepass");
    pyb::object data_file = pyb::none();
    if (!data_text.is_none()) {
        data_file = path.attr("__truediv__")("data.dat");
        data_file.attr("write_text")(data_text, pyb::arg("encoding") = "utf-8", pyb::arg("errors") = "surrogatepass");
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
        if (result.contains("warnings"))
            for (pyb::handle w : result["warnings"]) texts.append(w);
        for (pyb::handle w : caught) {
            pyb::str text(w.attr("message"));
            if (!texts.contains(text)) texts.append(text);
        }
        result["warnings"] = texts;
    }
    return result;
}

// The record as the JSON text of a tool's answer: what the MCP SDK makes of a returned dict,
// made here so that the server only passes it on. None stays None (an empty answer).
pyb::object answer_text(pyb::object record) {
    if (record.is_none()) return record;
    if (!PyDict_CheckExact(record.ptr())) {
        std::string got = Py_TYPE(record.ptr())->tp_name;
        PyErr_SetString(PyExc_TypeError, ("Expected dict, got " + got.substr(0, 200)).c_str());
        throw pyb::error_already_set();
    }
    pyb::object json = pyb::module_::import("pydantic_core")
                           .attr("to_json")(record, pyb::arg("fallback") = pyb::type::of(pyb::str()), pyb::arg("indent") = 2);
    return json.attr("decode")();
}

// One request: ("solve" | "compile", model text, data text or None, solver), or ("check", model,
// data, solve wanted). ("solve_json" is a solve whose answer is its text: see run.)
pyb::object handle(pyb::tuple request) {
    std::string kind = pyb::str(request[0]);
    pyb::object model = request[1], data = request[2], solver = request[3];
    if (kind == "solve") return solve_texts(model, data, solver);
    if (kind == "check")  // a language model's draft, checked by the generative layer's checker
        return pyb::module_::import("zemra.genai._method_base").attr("_check")(model, data, solver);
    pyb::object compiler = pyb::module_::import("zemra.zemra_kernel").attr("OPLCompiler")();
    return second_of_three(compiler.attr("compile_model")(model, data, pyb::arg("solver") = solver));
}

// HiGHS runs its parallel work on one scheduler per copy of the library, made by the first
// solve with that solve's `threads` option; later solves (SciPy's linprog among them, which
// takes no such option) run on it as it is. A first solve on one thread in each copy makes
// all of the child's HiGHS solves run on one.
void highs_on_one_thread() {
    for (const char* core : {"scipy.optimize._highspy._core", "highspy._core"}) {
        pyb::object highs;
        try {
            highs = pyb::module_::import(core).attr("_Highs")();
        } catch (pyb::error_already_set& e) {
            if (!e.matches(PyExc_ImportError)) throw;
            continue;
        }
        highs.attr("setOptionValue")("output_flag", false);
        highs.attr("setOptionValue")("threads", 1);
        highs.attr("addVar")(0.0, 1.0);
        highs.attr("run")();
    }
}

// Solvers run on one thread in a server's child, so that the cap on children bounds the
// cores. Gurobi's default environment, which the generated program's model uses, gets the
// parameter before any model is built. A compile is left as it is: it solves at most the
// relaxations behind default big-M bounds, briefly, and loading HiGHS up front would double
// the time of every export.
void one_solver_thread(const pyb::tuple& request) {
    std::string kind = pyb::str(request[0]);
    // A check that solves does so with the checker's own solver, HiGHS.
    bool solves = kind == "solve" || (kind == "check" && PyObject_IsTrue(pyb::object(request[3]).ptr()) == 1);
    if (!solves) return;
    if (kind == "solve" && pyb::str(request[3]).equal(pyb::str("gurobi"))) {
        try {
            pyb::module_::import("gurobipy").attr("setParam")("Threads", 1);
        } catch (pyb::error_already_set& e) {
            // No gurobipy or no licence: the solve itself reports that in its own words.
            if (!e.matches(PyExc_Exception)) throw;
        }
        return;
    }
    highs_on_one_thread();
}

// The most address space this process has held, in bytes (0 where it cannot be read).
long long peak_address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0) return std::atoll(line.c_str() + 7) * 1024;
    return 0;
}

// Whether a failure came from the memory limit: its words say so (an allocation refused, a
// library that could not be mapped), or the process had come so close to the limit that the
// next library or thread stack no longer fit (such failures are told in many other words,
// some empty).
bool from_memory_limit(const std::string& text, long long limit) {
    for (const char* mark : {"MemoryError", "bad_alloc", "too large to generate in memory", "failed to map segment",
                             "annot allocate memory", "Out of memory", "Memory limit reached"})
        if (text.find(mark) != std::string::npos) return true;
    constexpr long long kNear = 64LL << 20;
    return limit > 0 && peak_address_space() + kNear >= limit;
}

// The first line of a failure's text, where the rest is advice that does not apply here
// (NumPy's import failure runs over many lines).
std::string first_line(const std::string& text) {
    size_t start = text.find_first_not_of("\n ");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('\n', start) - start);
}

// The failure a request's result reports, if any: an ERROR record, or a failed check.
std::optional<std::string> reported_failure(const pyb::tuple& request, const pyb::object& result) {
    std::string kind = pyb::str(request[0]);
    if (kind == "solve" && PyDict_Check(result.ptr())) {
        pyb::dict record = pyb::reinterpret_borrow<pyb::dict>(result);
        if (!record.contains("status") || !pyb::str(record["status"]).equal(pyb::str("ERROR"))) return std::nullopt;
        return record.contains("message") ? std::string(pyb::str(record["message"])) : std::string();
    }
    if (kind == "check" && PyTuple_Check(result.ptr()) && pyb::len(result) > 2 && !PyObject_IsTrue(pyb::tuple(result)[0].ptr()))
        return pyb::tuple(result)[2].cast<std::string>();
    return std::nullopt;
}

void run() {
    pyb::list argv = pyb::module_::import("sys").attr("argv");
    die_with_parent(argv.size() > 1 ? std::stol(std::string(pyb::str(argv[1]))) : 0);
    long long limit = argv.size() > 2 ? std::stoll(std::string(pyb::str(argv[2]))) : 0;
    limit_memory(limit);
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
        pyb::tuple request = pickle.attr("load")(sys.attr("stdin").attr("buffer"));
        // A solve's record becomes its answer's text only once it is known to be no failure
        // of the limit.
        bool as_text = pyb::str(request[0]).equal(pyb::str("solve_json"));
        pyb::tuple work = as_text ? pyb::tuple(pyb::make_tuple("solve", request[1], request[2], request[3])) : request;
        one_solver_thread(work);
        pyb::object result = handle(work);
        sys.attr("stdout").attr("flush")();
        std::optional<std::string> failure = reported_failure(work, result);
        if (failure && from_memory_limit(*failure, limit))
            reply = pyb::make_tuple("memory", first_line(*failure));
        else
            reply = pyb::make_tuple("ok", as_text ? answer_text(result) : result);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        std::string text = pyb::str(e.value());
        std::string type = pyb::str(pyb::type::of(e.value()).attr("__name__"));
        if (from_memory_limit(type + ": " + text, limit))
            reply = pyb::make_tuple("memory", first_line(text.empty() ? type : text));
        else
            reply = pyb::make_tuple("error", portable(e.value()));
    }
    pyb::bytes data;
    try {
        data = pickle.attr("dumps")(reply);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        reply = pyb::none();
        if (e.matches(PyExc_MemoryError))
            data = pickle.attr("dumps")(pyb::make_tuple("memory", "its answer did not fit"));
        else
            data = pickle.attr("dumps")(pyb::make_tuple("error", portable(e.value())));
    }
    reply = pyb::none();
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
