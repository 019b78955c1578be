#include "zemra/servers/child_solve.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "zemra/core/errors.hpp"
#include "zemra/servers/private_folder.hpp"
#include "zemra/servers/roots.hpp"
#include "zemra/servers/supervisor.hpp"

namespace zemra::servers {

namespace {

// Below this a child cannot load the solvers' libraries and solve one variable: its answers
// would be the loader's failures, not the model's.
constexpr long long kMinMemoryLimit = 384LL << 20;

std::string format_g(double v) { return pyb::str(pyb::module_::import("builtins").attr("format")(v, ".15g")); }

// The longest limit the waits can hold: poll() takes the time in milliseconds, as an int.
constexpr double kMaxTimeLimit = 2147483;

double time_limit() {
    const char* raw = std::getenv(kTimeLimitVariable);
    if (!raw || !*raw) return 300.0;
    char* end = nullptr;
    double v = std::strtod(raw, &end);
    while (end && *end == ' ') ++end;
    if (end == raw || !end || *end || !std::isfinite(v) || v <= 0 || v > kMaxTimeLimit)
        throw ValueError(std::string("the environment variable ") + kTimeLimitVariable +
                         " must be a positive number of seconds of at most " + format_g(kMaxTimeLimit) + ", not '" +
                         raw + "'");
    return v;
}

long long memory_limit() {
    const char* raw = std::getenv(kMemoryLimitVariable);
    if (!raw || !*raw) {
        long long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
        return pages > 0 && size > 0 ? std::max(pages * size / 2, kMinMemoryLimit) : 4LL << 30;
    }
    char* end = nullptr;
    double v = std::strtod(raw, &end);
    std::string unit = end ? end : "";
    while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
    while (!unit.empty() && unit.back() == ' ') unit.pop_back();
    for (auto& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "IB")) unit.resize(1);
    double scale = unit.empty() || unit == "B" ? 1 : unit == "K" ? 1024.0 : unit == "M" ? 1048576.0
                   : unit == "G" ? 1073741824.0 : unit == "T" ? 1099511627776.0 : 0;
    double bytes = v * scale;
    if (end == raw || scale == 0 || !std::isfinite(bytes) || bytes < kMinMemoryLimit || bytes > 9e18)
        throw ValueError(std::string("the environment variable ") + kMemoryLimitVariable + " must be a size of at least " +
                         std::to_string(kMinMemoryLimit >> 20) + "M, such as 4G or 512M, not '" + raw + "'");
    return static_cast<long long>(bytes);
}

std::string size_text(long long bytes) {
    if (bytes >= (1LL << 30)) return format_g(std::round(bytes / 1073741824.0 * 10) / 10) + " GiB";
    return format_g(std::round(bytes / 1048576.0)) + " MiB";
}

std::string memory_words(long long limit) {
    return "its memory limit of " + size_text(limit) + " (set by " + kMemoryLimitVariable + ")";
}

[[noreturn]] void raise_as(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    throw pyb::error_already_set();
}

// Seconds on the steady clock, which parent and child share (CLOCK_MONOTONIC).
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the child keeps of its time limit after the solver has stopped: to make its record and
// send it. A tenth of the limit, at least 0.25 s and at most 10 s.
double time_after_solver(double limit) { return std::clamp(limit / 10, 0.25, 10.0); }

// A file of a request: written into the folder that the child makes for the request's files.
struct RequestFile {
    std::string name;
    pyb::object bytes;
};

[[noreturn]] void raise_time_limit(const char* work, double limit) {
    raise_as(PyExc_TimeoutError, std::string("the ") + work + " was stopped after its time limit of " + format_g(limit) +
                                     " s (set by " + kTimeLimitVariable + ")");
}

// The first line the child writes: the folder it made for the request's files, once it is
// armed to remove that folder when the server dies. Read byte by byte from the pipe (the rest
// of the pipe is the reply, which communicate() reads), until `deadline`. Empty when the
// child ended first.
std::string folder_of_child(int fd, double deadline, const char* work, double limit) {
    std::string line;
    for (;;) {
        double left = deadline - steady_seconds();
        if (left <= 0) raise_time_limit(work, limit);
        struct pollfd p {fd, POLLIN, 0};
        int n;
        {
            pyb::gil_scoped_release nogil;
            n = ::poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise_os_error(errno, "the child's pipe");
        if (n == 0) continue;
        char c;
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
}

// Runs `request` (kind, three arguments) in `python -P -c "...run()"` and hands back what the
// worker answered. The worker receives a fifth item, the steady-clock time by which a solver
// must stop so that the answer arrives within the time limit, and a sixth, the time the child
// is stopped. `files`: written into a folder that the child makes first, armed to remove it when
// the server is killed outright (so no moment leaves it behind); request items 1 and 2 that are
// indexes into `files` become the paths of those files there.
pyb::object run_in_child(pyb::tuple request, const char* work, const std::vector<RequestFile>& files = {}) {
    double limit = time_limit();
    long long memory = memory_limit();
    ChildSlot slot;  // may wait for a running child to end
    // The time runs from here: starting the child, writing the files and building the model
    // spend it as the solve does.
    double started = steady_seconds();
    double solver_deadline = started + limit - time_after_solver(limit);
    pyb::module_ subprocess = pyb::module_::import("subprocess");
    pyb::module_ pickle = pyb::module_::import("pickle");
    pyb::module_ os = pyb::module_::import("os");
    pyb::object sys = pyb::module_::import("sys");
    std::string folder_pattern;
    if (!files.empty()) {
        std::string base = pyb::str(pyb::module_::import("tempfile").attr("gettempdir")());
        folder_pattern = base + "/zemra_mcp_";
    }
    pyb::list argv;
    argv.append(sys.attr("executable"));
    // -P: the server's working folder (a user's workspace, maybe a source checkout) must not
    // shadow the installed package in the child.
    argv.append("-P");
    argv.append("-c");
    argv.append("from zemra._solve_worker import run; run()");
    argv.append(pyb::str(os.attr("getpid")()));
    argv.append(pyb::str(std::to_string(memory)));
    argv.append(pyb::str(folder_pattern));
    // One thread per child for the numeric libraries; the worker sets the solvers' own
    // options, so that the cap on children is a cap on the cores used.
    pyb::dict env = os.attr("environ").attr("copy")();
    for (const char* var : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"})
        env.attr("setdefault")(var, "1");
    pyb::object proc = subprocess.attr("Popen")(argv, pyb::arg("stdin") = subprocess.attr("PIPE"),
                                                pyb::arg("stdout") = subprocess.attr("PIPE"), pyb::arg("env") = env);
    slot.started(proc.attr("pid").cast<pid_t>());
    auto stop_child = [&] {
        proc.attr("kill")();
        proc.attr("communicate")();
        slot.ended();
    };
    std::optional<PrivateFolder> folder;
    pyb::object out;
    try {
        if (!files.empty()) {
            std::string made = folder_of_child(proc.attr("stdout").attr("fileno")().cast<int>(), started + limit, work, limit);
            if (!made.empty() && made[0] == '!')
                throw RuntimeError("no folder could be made for the " + std::string(work) + "'s files in " +
                                   folder_pattern.substr(0, folder_pattern.rfind('/')) + ": " + made.substr(1));
            if (!made.empty()) {
                folder.emplace(made, folder_pattern, PrivateFolder::Adopt{});
                pyb::list items(request);
                for (size_t i : {size_t{1}, size_t{2}}) {
                    if (!PyLong_Check(items[i].ptr())) continue;
                    const RequestFile& f = files.at(items[i].cast<size_t>());
                    items[i] = pyb::str(folder->add(f.name, f.bytes.cast<std::string>()));
                }
                request = pyb::tuple(items);
            }
        }
        request = pyb::make_tuple(request[0], request[1], request[2], request[3], solver_deadline, started + limit);
        pyb::object data = pickle.attr("dumps")(request);
        out = proc.attr("communicate")(data, pyb::arg("timeout") = std::max(started + limit - steady_seconds(), 0.001))[pyb::int_(0)];
    } catch (pyb::error_already_set& e) {
        stop_child();
        if (e.matches(subprocess.attr("TimeoutExpired"))) raise_time_limit(work, limit);
        throw;
    } catch (...) {
        stop_child();
        throw;
    }
    slot.ended();
    pyb::object reply;
    try {
        reply = pickle.attr("loads")(out);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        long code = proc.attr("returncode").cast<long>();
        std::string how = code < 0 ? "signal " + std::to_string(-code) : "exit status " + std::to_string(code);
        throw RuntimeError(std::string("the ") + work + " process ended without a result (" + how +
                           "); it may have passed " + memory_words(memory));
    }
    out = pyb::none();
    std::string kind = pyb::str(reply[pyb::int_(0)]);
    pyb::object value = reply[pyb::int_(1)];
    if (kind == "ok") return value;
    // The worker found the limit behind the failure: the client learns which limit and where
    // it is set, whatever part of the work ran short.
    if (kind == "memory") {
        std::string text = pyb::str(value);
        raise_as(PyExc_MemoryError,
                 std::string("the ") + work + " passed " + memory_words(memory) + (text.empty() ? "" : ": " + text));
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())), value.ptr());
    throw pyb::error_already_set();
}

}  // namespace

void check_child_settings() {
    time_limit();
    memory_limit();
    max_children();
}

void refuse_unusable_settings(const char* program) {
    try {
        check_child_settings();
    } catch (const PyException& e) {
        raise_as(PyExc_SystemExit, std::string(program) + ": " + e.what());
    }
}

pyb::object check_in_child(pyb::handle model, pyb::handle data, bool solve) {
    const char* stage = solve ? "solve" : "compile";
    try {
        return run_in_child(pyb::make_tuple("check", model, data, solve), stage);
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_TimeoutError) && !e.matches(PyExc_MemoryError) && !e.matches(PyExc_RuntimeError)) throw;
        std::string text = pyb::str(e.value());
        return pyb::make_tuple(false, stage, pyb::bytes(text), 0, "");
    }
}

namespace {

// The texts as the files the child solves, in a folder that the child makes: it goes when the
// call ends, also when the child was killed, and with the child when the server was killed. A
// lone surrogate from the client goes into the file as it is, for the compiler to refuse with
// its line.
pyb::object solve_files_in_child(const char* kind, pyb::handle model_text, pyb::handle data_text, pyb::handle backend) {
    auto bytes = [](pyb::handle text) { return pyb::object(text.attr("encode")("utf-8", "surrogatepass")); };
    std::vector<RequestFile> files{{"model.mod", bytes(model_text)}};
    pyb::object data = pyb::none();
    if (!data_text.is_none()) {
        files.push_back({"data.dat", bytes(data_text)});
        data = pyb::int_(1);
    }
    return run_in_child(pyb::make_tuple(kind, pyb::int_(0), data, backend), "solve", files);
}

}  // namespace

pyb::object solve_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle backend) {
    return solve_files_in_child("solve", model_text, data_text, backend);
}

pyb::object solve_answer_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle backend) {
    return solve_files_in_child("solve_json", model_text, data_text, backend);
}

pyb::object compile_in_child(pyb::handle model_text, pyb::handle data_text, pyb::handle solver) {
    return run_in_child(pyb::make_tuple("compile", model_text, data_text, solver), "compile");
}

}  // namespace zemra::servers
