// zemra._solve_worker: the child side of a server's compile or solve. Reads the pickled
// request ("solve", "solve_json" or "compile", then model, data or None, solver, the
// steady-clock time by which a solver must stop and the time the server stops this process)
// from stdin, does it under the memory limit
// given on its command line, with one solver thread, and writes the pickled reply to its
// stdout: ("ok", result), ("error", exception), or ("memory", what failed) when the failure
// came from the memory limit. A solve's model and data are files the server writes into a
// folder that this process makes first (see make_request_folder); a compile's are texts. What
// the generated program prints goes to the null device, so only the reply travels on the pipe.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>

#include <pybind11/pybind11.h>

#ifdef __linux__
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

#ifdef __linux__
// The server's private folder that holds this request's files ("" for none), kept where the
// signal handler can read it without allocating.
char server_folder[4096] = "";

// Empties the request's folder of its files and removes it, with system calls only
// (async-signal-safe): from the signal handler, and on every way this process ends.
void remove_server_folder() {
    if (!server_folder[0]) return;
    int fd = ::open(server_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        struct Entry {
            unsigned long long ino;
            long long off;
            unsigned short reclen;
            unsigned char type;
            char name[1];
        };
        alignas(8) char buf[4096];
        // Removing entries while reading them may hide others from this pass: read again
        // until a pass removes nothing.
        for (bool removed = true; removed;) {
            removed = false;
            ::lseek(fd, 0, SEEK_SET);
            for (;;) {
                long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
                if (n <= 0) break;
                for (long at = 0; at < n;) {
                    const Entry* e = reinterpret_cast<const Entry*>(buf + at);
                    at += e->reclen;
                    if (e->name[0] == '.' && (!e->name[1] || (e->name[1] == '.' && !e->name[2]))) continue;
                    if (::unlinkat(fd, e->name, 0) == 0) removed = true;
                }
            }
        }
        ::close(fd);
    }
    ::rmdir(server_folder);
}

// The server went without removing the folder (killed outright: SIGKILL): the child removes
// it, then ends as the signal's default action ends it.
extern "C" void on_server_gone(int signal) {
    remove_server_folder();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}
#else
void remove_server_folder() {}
#endif

// A solve outlives no server: when the server process goes (killed, crashed), so does its
// child, instead of running on to the time limit, and the folder that holds its files.
// `server_pid` comes on the command line: a server that went before the signal was armed
// is noticed too.
void die_with_parent(long server_pid) {
#ifdef __linux__
    struct sigaction action {};
    action.sa_handler = on_server_gone;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (server_pid > 0 && getppid() != static_cast<pid_t>(server_pid)) _exit(1);
#else
    (void)server_pid;
#endif
}

// Makes the folder for the request's files (`pattern` and six characters; none when the
// pattern is empty) once this process is armed to remove it, and tells the server its path
// on the first line of the reply pipe: the server writes the files there only then, so that
// no moment of a server killed outright leaves the folder behind. A folder that cannot be made
// is told as "!" and the reason.
void make_request_folder(const std::string& pattern) {
    if (pattern.empty()) return;
    std::string line;
#ifdef __linux__
    std::string name = pattern + "XXXXXX";
    if (name.size() < sizeof server_folder) {
        // Named in place, where the signal handler reads it: a folder made is always known there.
        server_folder[name.copy(server_folder, name.size())] = 0;
        if (::mkdtemp(server_folder)) line = server_folder;
        else line = std::string("!") + std::strerror(errno), server_folder[0] = 0;
    } else {
        line = "!the temporary folder's path is too long";
    }
#else
    line = "!no folder for the files on this system";
#endif
    line += "\n";
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(1, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // the server is gone: nobody removes the folder but this process
            remove_server_folder();
            _exit(1);
        }
        done += static_cast<size_t>(n);
    }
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

double steady_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double cpu_now() {
    struct timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// When this process got its request, on the steady clock and in CPU time: how much slower than
// its CPU time its wall time ran since tells how busy the machine is.
double began_at = 0, began_cpu = 0;

// How much of the time kept after the solver (from the solver's deadline to the server's
// stop) a quiet machine leaves unused: the margin for a busier one.
constexpr double kAnswerMargin = 2.5;

// Seconds a solver may take to stop by `deadline` (steady-clock seconds; None: no limit) so
// that the answer is made by `end`, when the server stops the child. Checking the point and
// answering need CPU time: on a machine so busy that this process ran more than kAnswerMargin
// times slower than its CPU time so far, the solver stops that much earlier. A solver that has
// no time left still gets a moment, to answer TIME_LIMIT rather than be killed.
pyb::object time_left(pyb::handle deadline, pyb::handle end) {
    if (deadline.is_none()) return pyb::none();
    double now = steady_now(), stop = deadline.cast<double>();
    if (!end.is_none()) {
        double slower = std::clamp((now - began_at) / std::max(cpu_now() - began_cpu, 1e-3), 1.0, 10.0);
        double kept = end.cast<double>() - stop;
        stop = std::min(stop, end.cast<double>() - kept / kAnswerMargin * slower);
    }
    return pyb::float_(std::max(stop - now, 0.01));
}

// The files solved, by `deadline`; warnings caught on the way join those the record already
// carries, each once.
pyb::object solve_files(pyb::object model_file, pyb::object data_file, pyb::object solver, pyb::object deadline,
                        pyb::object end) {
    pyb::module_ warnings = pyb::module_::import("warnings");
    pyb::object catcher = warnings.attr("catch_warnings")(pyb::arg("record") = true);
    pyb::list caught = catcher.attr("__enter__")();
    pyb::object result;
    try {
        warnings.attr("simplefilter")("always");
        pyb::object solve = pyb::module_::import("zemra").attr("solve");
        result = solve(model_file, data_file, pyb::arg("solver") = solver, pyb::arg("time_limit") = time_left(deadline, end));
    } catch (...) {
        catcher.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        throw;
    }
    catcher.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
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

// One request: ("solve", model file, data file or None, solver[, deadline, end]), ("compile", model
// text, data text or None, solver), or ("check", model, data, solve wanted). ("solve_json" is a
// solve whose answer is its text: see run.)
pyb::object handle(pyb::tuple request) {
    std::string kind = pyb::str(request[0]);
    pyb::object model = request[1], data = request[2], solver = request[3];
    auto item = [&](size_t i) { return request.size() > i ? pyb::object(request[i]) : pyb::object(pyb::none()); };
    if (kind == "solve") return solve_files(model, data, solver, item(4), item(5));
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
    // zemra.solve runs each HiGHS solve in a process of its own, which starts its scheduler anew;
    // started now, it loads HiGHS while this process does.
    pyb::module_ kernel = pyb::module_::import("zemra.zemra_kernel");
    kernel.attr("_highs_threads")(1);
    kernel.attr("_start_solver_host")();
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
            // The program checks the solver's point with SciPy's sparse matrices: loaded now, it
            // costs the solver's share of the time limit, not the moment left for the answer.
            pyb::module_::import("scipy.sparse");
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

// Set when an allocation is refused: Python's allocators and C++'s operator new (the solvers'
// and ours) report it here.
std::atomic<bool> allocation_refused{false};

PyMemAllocatorEx previous_allocators[3];

void* watched_malloc(void* ctx, size_t size) {
    auto* prev = static_cast<PyMemAllocatorEx*>(ctx);
    void* p = prev->malloc(prev->ctx, size);
    if (!p) allocation_refused = true;
    return p;
}

void* watched_calloc(void* ctx, size_t count, size_t size) {
    auto* prev = static_cast<PyMemAllocatorEx*>(ctx);
    void* p = prev->calloc(prev->ctx, count, size);
    if (!p) allocation_refused = true;
    return p;
}

void* watched_realloc(void* ctx, void* ptr, size_t size) {
    auto* prev = static_cast<PyMemAllocatorEx*>(ctx);
    void* p = prev->realloc(prev->ctx, ptr, size);
    if (!p) allocation_refused = true;
    return p;
}

void watched_free(void* ctx, void* ptr) {
    auto* prev = static_cast<PyMemAllocatorEx*>(ctx);
    prev->free(prev->ctx, ptr);
}

// Wraps the allocators in hooks that only note a refusal: what was allocated before is freed
// through them by the allocator that made it.
void watch_allocations() {
    const PyMemAllocatorDomain domains[] = {PYMEM_DOMAIN_RAW, PYMEM_DOMAIN_MEM, PYMEM_DOMAIN_OBJ};
    for (int i = 0; i < 3; ++i) {
        PyMem_GetAllocator(domains[i], &previous_allocators[i]);
        PyMemAllocatorEx hook{&previous_allocators[i], watched_malloc, watched_calloc, watched_realloc, watched_free};
        PyMem_SetAllocator(domains[i], &hook);
    }
    std::set_new_handler([] {
        allocation_refused = true;
        throw std::bad_alloc();
    });
}

// Whether `exc` says by its type that memory ran short: a MemoryError (NumPy's, and a C++
// bad_alloc carried into Python, among them), an OSError with ENOMEM, or Gurobi's
// out-of-memory error (10001).
bool memory_exception(pyb::handle exc) {
    if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_MemoryError)) return true;
    if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_OSError)) {
        pyb::object err = exc.attr("errno");
        return PyLong_Check(err.ptr()) && err.cast<long>() == ENOMEM;
    }
    pyb::dict modules = pyb::module_::import("sys").attr("modules");
    if (!modules.contains("gurobipy")) return false;
    pyb::object gurobi_error = pyb::getattr(modules["gurobipy"], "GurobiError", pyb::none());
    if (gurobi_error.is_none() || !PyErr_GivenExceptionMatches(exc.ptr(), gurobi_error.ptr())) return false;
    pyb::object code = pyb::getattr(exc, "errno", pyb::none());
    return PyLong_Check(code.ptr()) && code.cast<long>() == 10001;
}

// Whether a failure came from the memory limit: an allocation was refused during the work, or
// the process had come so close to the limit that the next library or thread stack no longer
// fit (such failures are told in many other words, some empty). Never the failure's words: a
// model can hold any of them (a variable named MemoryError, a string "Out of memory").
bool near_or_past_limit(long long limit) {
    if (allocation_refused) return true;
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

// The pickled reply to the request on standard input: what the work gave, or the failure
// (also of reading the request: an input that ended early or holds no request).
pyb::bytes answer(long long limit) {
    pyb::module_ sys = pyb::module_::import("sys");
    pyb::module_ pickle = pyb::module_::import("pickle");
    pyb::object reply;
    try {
        pyb::tuple request = pickle.attr("load")(sys.attr("stdin").attr("buffer"));
        // Measured from here on, where the work needs the processor and waits for nothing else.
        began_at = steady_now();
        began_cpu = cpu_now();
        // A solve's record becomes its answer's text only once it is known to be no failure
        // of the limit.
        bool as_text = pyb::str(request[0]).equal(pyb::str("solve_json"));
        pyb::tuple work = request;
        if (as_text) {
            pyb::list items(request);
            items[0] = pyb::str("solve");
            work = pyb::tuple(items);
        }
        one_solver_thread(work);
        pyb::object result = handle(work);
        sys.attr("stdout").attr("flush")();
        std::optional<std::string> failure = reported_failure(work, result);
        if (failure && near_or_past_limit(limit))
            reply = pyb::make_tuple("memory", first_line(*failure));
        else
            reply = pyb::make_tuple("ok", as_text ? answer_text(result) : result);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        std::string text = pyb::str(e.value());
        std::string type = pyb::str(pyb::type::of(e.value()).attr("__name__"));
        if (memory_exception(e.value()) || near_or_past_limit(limit))
            reply = pyb::make_tuple("memory", first_line(text.empty() ? type : text));
        else
            reply = pyb::make_tuple("error", portable(e.value()));
    }
    try {
        return pickle.attr("dumps")(reply);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        reply = pyb::none();
        if (e.matches(PyExc_MemoryError)) return pickle.attr("dumps")(pyb::make_tuple("memory", "its answer did not fit"));
        return pickle.attr("dumps")(pyb::make_tuple("error", portable(e.value())));
    }
}

// Writes all of `data` to `fd`; false when nobody reads the pipe any more.
bool write_all(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void run() {
    pyb::list argv = pyb::module_::import("sys").attr("argv");
    die_with_parent(argv.size() > 1 ? std::stol(std::string(pyb::str(argv[1]))) : 0);
    make_request_folder(argv.size() > 3 ? std::string(pyb::str(argv[3])) : std::string());
    int reply_fd = -1;
    pyb::bytes data;
    // However this process ends from here on (an answer, an input that ended mid-request or
    // holds none, an interrupt), the folder goes first: a server killed while it wrote the
    // files has closed both pipes, and nobody else is left to remove it.
    try {
        long long limit = argv.size() > 2 ? std::stoll(std::string(pyb::str(argv[2]))) : 0;
        limit_memory(limit);
        watch_allocations();
        pyb::module_ os = pyb::module_::import("os");
        pyb::module_::import("sys").attr("stdout").attr("flush")();
        // The reply keeps the pipe; what the generated program prints goes to the null device.
        reply_fd = os.attr("dup")(1).cast<int>();
        pyb::object devnull = os.attr("open")(os.attr("devnull"), os.attr("O_WRONLY"));
        os.attr("dup2")(devnull, 1);
        os.attr("close")(devnull);
        data = answer(limit);
    } catch (...) {
        remove_server_folder();
        throw;
    }
    // The files were read by now; removed before the reply, the folder goes also when the
    // server is gone and the reply pipe with it.
    remove_server_folder();
    bool sent = write_all(reply_fd, PyBytes_AS_STRING(data.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
    // The reply is out (or nobody reads it); tearing down the interpreter (the solvers'
    // libraries, their environments) would only hold up the server, which waits for this
    // process to end, and eat into the time limit of the calls next to it.
    std::fflush(nullptr);
    ::_exit(sent ? 0 : 1);
}

}  // namespace

PYBIND11_MODULE(_solve_worker, m) {
    m.doc() = "Child process of the MCP servers' solves.";
    m.def("run", &run, "Serves one pickled request from stdin.");
    m.def("handle", &handle, "Does one request in this process and returns its result.");
}
