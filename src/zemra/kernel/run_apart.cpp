#include "zemra/kernel/run_apart.hpp"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>
#define ZEMRA_RUN_APART 1
#endif

namespace zemra::kernel {

namespace pyb = pybind11;

#ifdef ZEMRA_RUN_APART
namespace {

void put_bytes(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
template <class T>
void put(std::string& out, const T& v) {
    put_bytes(out, &v, sizeof v);
}
void put_text(std::string& out, const std::string& s) {
    put(out, static_cast<uint64_t>(s.size()));
    out += s;
}
template <class T>
void put_list(std::string& out, const std::vector<T>& v) {
    put(out, static_cast<uint64_t>(v.size()));
    put_bytes(out, v.data(), v.size() * sizeof(T));
}

struct Reader {
    const std::string& in;
    size_t at = 0;
    bool ok = true;
    void take(void* p, size_t n) {
        if (!ok || in.size() - at < n) {
            ok = false;
            return;
        }
        std::memcpy(p, in.data() + at, n);
        at += n;
    }
    template <class T>
    T get() {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    std::string text() {
        const uint64_t n = get<uint64_t>();
        if (!ok || in.size() - at < n) {
            ok = false;
            return {};
        }
        std::string s = in.substr(at, n);
        at += n;
        return s;
    }
    template <class T>
    std::vector<T> list() {
        const uint64_t n = get<uint64_t>();
        if (!ok || (in.size() - at) / sizeof(T) < n) {
            ok = false;
            return {};
        }
        std::vector<T> v(n);
        take(v.data(), n * sizeof(T));
        return v;
    }
    bool done() const { return ok && at == in.size(); }
};

// A message on the host's socket is its length, then its bytes. The bytes of a run (megabytes
// for a large model) are written once, into room taken for them at the start, behind the
// length's place, which is filled in at the end.
std::string frame_start(size_t room) {
    std::string out;
    out.reserve(sizeof(uint64_t) + room);
    put(out, uint64_t{0});
    return out;
}

std::string frame_end(std::string out) {
    const uint64_t n = out.size() - sizeof n;
    std::memcpy(out.data(), &n, sizeof n);
    return out;
}

constexpr size_t kFixedRoom = 256;  // room for the counts, flags and length fields

std::string facts_frame(const RunFacts& f) {
    std::string out = frame_start(kFixedRoom + f.model_text.size() + f.primal_text.size() + f.error.size() +
                                  f.x.size() * sizeof(double));
    put(out, f.run), put(out, static_cast<int>(f.refused)), put(out, f.model_status);
    put_text(out, f.model_text), put_text(out, f.primal_text);
    put(out, f.objective), put(out, f.dual_bound), put(out, f.simplex), put(out, f.ipm), put(out, f.crossover);
    put(out, f.nodes);
    put_list(out, f.x);
    put(out, static_cast<int>(f.interrupted)), put_text(out, f.error);
    return frame_end(std::move(out));
}

bool decode(const std::string& in, RunFacts& f) {
    Reader r{in};
    f.run = r.get<int>(), f.refused = r.get<int>() != 0, f.model_status = r.get<int>();
    f.model_text = r.text(), f.primal_text = r.text();
    f.objective = r.get<double>(), f.dual_bound = r.get<double>();
    f.simplex = r.get<long long>(), f.ipm = r.get<long long>(), f.crossover = r.get<long long>();
    f.nodes = r.get<long long>();
    f.x = r.list<double>();
    f.interrupted = r.get<int>() != 0;
    f.error = r.text();
    return r.done();
}

// Seconds on the system's monotonic clock, which the host reads as the caller does.
double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The bytes of a run's arrays.
size_t array_bytes(const RunRequest& q) {
    size_t bytes = 0;
    for (const auto* v : {&q.cost, &q.col_lower, &q.col_upper, &q.row_lower, &q.row_upper, &q.a_value})
        bytes += v->size() * sizeof(double);
    for (const auto* v : {&q.a_start, &q.a_index, &q.integrality}) bytes += v->size() * sizeof(int32_t);
    return bytes;
}

std::string request_frame(const RunRequest& q) {
    size_t room = kFixedRoom + array_bytes(q);
    for (const HighsOption& o : q.options) room += kFixedRoom + o.name.size() + o.text.size();
    std::string out = frame_start(room);
    put(out, monotonic_now());  // when the run was sent: its time limit runs from then
    put(out, static_cast<uint64_t>(q.options.size()));
    for (const HighsOption& o : q.options) {
        put_text(out, o.name), put(out, o.kind), put(out, o.whole), put(out, o.real), put_text(out, o.text);
    }
    put(out, q.num_col), put(out, q.num_row), put(out, static_cast<int>(q.mip)), put(out, q.threads);
    for (const auto* v : {&q.cost, &q.col_lower, &q.col_upper, &q.row_lower, &q.row_upper, &q.a_value}) put_list(out, *v);
    for (const auto* v : {&q.a_start, &q.a_index, &q.integrality}) put_list(out, *v);
    return frame_end(std::move(out));
}

bool decode(const std::string& in, RunRequest& q) {
    Reader r{in};
    const double sent = r.get<double>();
    const uint64_t n = r.get<uint64_t>();
    for (uint64_t i = 0; r.ok && i < n; ++i) {
        HighsOption o;
        o.name = r.text(), o.kind = r.get<int>(), o.whole = r.get<long long>(), o.real = r.get<double>();
        o.text = r.text();
        q.options.push_back(std::move(o));
    }
    q.num_col = r.get<int64_t>(), q.num_row = r.get<int64_t>(), q.mip = r.get<int>() != 0, q.threads = r.get<int>();
    for (auto* v : {&q.cost, &q.col_lower, &q.col_upper, &q.row_lower, &q.row_upper, &q.a_value}) *v = r.list<double>();
    for (auto* v : {&q.a_start, &q.a_index, &q.integrality}) *v = r.list<int32_t>();
    // A host still starting when the run came has spent part of its time limit.
    const double waited = std::max(0.0, monotonic_now() - sent);
    for (HighsOption& o : q.options)
        if (o.name == "time_limit" && o.kind == HighsOption::Double) o.real = std::max(0.0, o.real - waited);
    return r.done();
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k, n -= static_cast<size_t>(k);
    }
    return true;
}

// A message of no bytes: a stop.
std::string stop_frame() { return frame_end(frame_start(0)); }

// Reads what is there into `got`; false at the end of the stream or on an error, -EINTR kept
// for the caller through `interrupted`.
bool read_some(int fd, std::string& got, bool& interrupted) {
    char buf[1 << 16];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) {
        interrupted = true;
        return true;
    }
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
    return true;
}

// The most room taken ahead for a frame; a larger one grows as it comes.
constexpr uint64_t kLargestReserve = uint64_t{1} << 32;

// A whole frame at the front of `got`, taken off it.
bool take_frame(std::string& got, std::string& frame) {
    uint64_t n = 0;
    if (got.size() < sizeof n) return false;
    std::memcpy(&n, got.data(), sizeof n);
    if (got.size() - sizeof n < n) {
        // the rest of it comes into room taken once, not grown step by step
        if (got.capacity() < sizeof n + n && n <= kLargestReserve) got.reserve(sizeof n + n);
        return false;
    }
    frame = got.substr(sizeof n, n);
    got.erase(0, sizeof n + n);
    return true;
}

RunFacts run_guarded(const RunRequest& q, HighsRun run, bool fresh) {
    try {
        return run(q, fresh, true);
    } catch (const std::exception& e) {
        RunFacts f;
        f.error = e.what()[0] ? e.what() : "an exception in the solve";
        return f;
    } catch (...) {
        RunFacts f;
        f.error = "an exception in the solve";
        return f;
    }
}

// The solver host's side ------------------------------------------------------------------

long served = -1;      // in the solver host: the process it serves
int host_fd = -1;      // in the solver host: its socket to that process
std::string host_got;  // what came on it and is not yet taken
bool stop_asked = false;  // the caller asked the run at work to stop

// A crash in the host ends it at once, as one failed solve: the handlers the interpreter set up
// (Python's faulthandler among them) have nothing to tell the caller.
void fatal_signals_default() {
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) signal(s, SIG_DFL);
}

// Takes what the caller sent without waiting: stop messages (empty frames) for the run at work
// are noted, and a closed socket (the caller gone) ends the host.
void take_stops() {
    for (;;) {
        pollfd ready{host_fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) break;
        bool interrupted = false;
        if (!read_some(host_fd, host_got, interrupted)) _exit(0);
        if (!interrupted) break;
    }
    uint64_t n = 0;
    while (host_got.size() >= sizeof n && (std::memcpy(&n, host_got.data(), sizeof n), n == 0)) {
        host_got.erase(0, sizeof n);
        stop_asked = true;
    }
}

// A run of nothing, one free column: HiGHS loaded, its scheduler started with `threads`.
RunRequest warm_up(int threads) {
    RunRequest q;
    q.threads = threads;
    q.options = {HighsOption{"output_flag", HighsOption::Bool, 0, 0.0, {}},
                 HighsOption{"log_to_console", HighsOption::Bool, 0, 0.0, {}}};
    q.num_col = 1;
    q.cost = {0.0}, q.col_lower = {0.0}, q.col_upper = {1.0};
    q.a_start = {0, 0}, q.integrality = {0};
    return q;
}

// The caller's side ------------------------------------------------------------------------

// What a host is started from: this interpreter, its module path and its Python settings (the
// PYTHON* variables). A host started from another recipe is replaced: it would import another
// zemra or HiGHS than this process would now.
struct Recipe {
    std::vector<std::string> argv, env;
    std::string key;  // the path and the Python settings, to compare
};

// The host's whole program: the kernel module, found on the caller's path, serves the runs.
constexpr const char* kHostEntry =
    "import sys; sys.path[:] = sys.argv[4:]; from zemra.zemra_kernel import _solver_host; "
    "_solver_host(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))";
constexpr int kHostFd = 3;  // the socket's number in the host
// The host computes nothing with NumPy (it only hands HiGHS its arrays), and NumPy's OpenBLAS
// starts a thread for each core at its import, each spinning a while before it sleeps: on
// every host's start, CPU taken from the caller's compile and HiGHS's run.
constexpr const char* kBlasThreads = "OPENBLAS_NUM_THREADS=";

Recipe recipe_now() {
    Recipe r;
    pyb::module_ sys = pyb::module_::import("sys");
    pyb::object exe = sys.attr("executable");
    r.argv = {exe.is_none() ? std::string() : std::string(pyb::str(exe)), "-c", kHostEntry, std::to_string(kHostFd),
              std::to_string(getpid()), "-1"};
    for (pyb::handle p : pyb::list(sys.attr("path")))
        if (pyb::isinstance<pyb::str>(p)) r.argv.push_back(pyb::str(p));
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, kBlasThreads, std::strlen(kBlasThreads)) == 0) continue;
        r.env.emplace_back(*e);
        if (std::strncmp(*e, "PYTHON", 6) == 0) r.key.append(*e).push_back('\0');
    }
    r.env.push_back(std::string(kBlasThreads) + "1");
    r.key.push_back('\0');
    for (size_t i = 0; i < r.argv.size(); ++i)
        if (i != 4 && i != 5) r.key.append(r.argv[i]).push_back('\0');  // not the pid, nor the warm-up
    return r;
}

// Spawns a host from `r`, joined to this process by a socket; its id and this end, or -1 with
// the cause. Spawned, not forked: no atfork hook runs, and no signal disposition of this process
// changes.
pid_t spawn_host(Recipe r, int early, int& fd, std::string& cause) {
    if (r.argv[0].empty()) {
        cause = "no Python interpreter to start it (sys.executable is empty)";
        return -1;
    }
    r.argv[5] = std::to_string(early);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        cause = std::string("no socket to it: ") + std::strerror(errno);
        return -1;
    }
    // Its end above the standard streams' numbers, so that opening them in the host leaves it be.
    const int end = fcntl(sv[1], F_DUPFD_CLOEXEC, kHostFd + 1);
    close(sv[1]);
    if (end < 0) {
        cause = std::string("no socket to it: ") + std::strerror(errno);
        close(sv[0]);
        return -1;
    }
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    // Its standard streams are the null device: what HiGHS prints never reaches the caller's
    // output, nor holds open a pipe the caller's reader waits on.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_adddup2(&files, end, kHostFd);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&files, kHostFd + 1);
#endif
    // Every signal at its default and none blocked; a process group of its own, which a
    // terminal's Ctrl-C does not reach.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv, envp;
    for (std::string& a : r.argv) argv.push_back(a.data());
    for (std::string& e : r.env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    close(end);
    if (err != 0) {
        close(sv[0]);
        cause = std::string("no process for it: ") + std::strerror(err);
        return -1;
    }
    fd = sv[0];
    return pid;
}

struct Host {
    pid_t pid = -1;
    pid_t owner = -1;  // the process that started it
    int fd = -1;
    std::string key;  // the recipe it was started from
};
// Two hosts: the first serves the runs a caller waits for (another thread's run meanwhile goes
// to a host spawned for it alone), the second a run started aside (run_aside) and read after.
constexpr int kHosts = 2;
Host hosts[kHosts];
pthread_mutex_t host_busy[kHosts] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};

// A process forked from this one (a user's os.fork, a fork Pool) starts clean, whichever thread
// held the host then: no lock held for good by a thread it does not have (each of its runs would
// go to a host of its own), no share in this process's host.
void start_clean() {
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    for (int k = 0; k < kHosts; ++k) {
        std::memcpy(&host_busy[k], &fresh, sizeof fresh);
        if (hosts[k].fd >= 0) close(hosts[k].fd);
        hosts[k] = Host{};
    }
}
const int clean_after_fork = pthread_atfork(nullptr, nullptr, start_clean);

bool start_host(Host& host, const Recipe& r, std::string& cause, int early = -1) {
    int fd = -1;
    const pid_t pid = spawn_host(r, early, fd, cause);
    if (pid < 0) return false;
    host = Host{pid, getpid(), fd, r.key};
    return true;
}

// Ends the host (where it is still there) and reaps it; its exit status.
int end_host(Host& host) {
    int status = 0;
    if (host.fd >= 0) close(host.fd);
    if (host.pid > 0) {
        kill(host.pid, SIGKILL);
        while (waitpid(host.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    host = Host{};
    return status;
}

// Threads other than the main one, while the interpreter exits: once it is finalizing, it ends
// such a thread where it takes the GIL back, inside our C++ frames (a forced unwind through
// destructors that hold Python objects, or through noexcept ones: -11, -6). The exit hook waits
// a while for each thread in a solve to reach its wait on a host, where it needs no GIL; from
// then on a thread whose wait ends, or that starts a solve, blocks for good instead: the
// process is ending.
std::mutex exit_lock;
bool exiting = false;
int inside = 0;  // threads in a solve
int safe = 0;    // of those, the ones in a wait with the GIL given up
constexpr double kExitWait = 5.0;  // seconds the exit hook waits for them at most

[[noreturn]] void park() {
    for (;;) pause();
}

// The GIL given up for a wait, and taken back after (see above for threads but the main one).
class GilGiven {
public:
    GilGiven() : main_(_PyOS_IsMainThread() != 0), saved_(PyEval_SaveThread()) {
        if (main_) return;
        std::lock_guard<std::mutex> hold(exit_lock);
        ++safe;
    }
    ~GilGiven() {
        if (saved_) take_back();
    }
    GilGiven(const GilGiven&) = delete;
    GilGiven& operator=(const GilGiven&) = delete;
    bool main() const { return main_; }
    // For a moment (the main thread's signal handlers): taken back, then given up again.
    template <class F>
    void with_gil(F f) {
        take_back();
        f();
        saved_ = PyEval_SaveThread();
    }

private:
    void take_back() {
        PyThreadState* s = std::exchange(saved_, nullptr);
        if (!main_) {
            std::unique_lock<std::mutex> hold(exit_lock);
            if (exiting || _Py_IsFinalizing()) {
                hold.unlock();
                park();
            }
            --safe;
        }
        PyEval_RestoreThread(s);
    }
    bool main_;
    PyThreadState* saved_;
};

// How the caller's wait for a host goes: a Ctrl-C this process took, a stop at a time of the
// wait's own (a run started aside), and the exception another signal's handler raised (kept in
// type/value/trace for the caller; the host is ended).
struct Waiting {
    bool forwarded = false;  // a Ctrl-C this process took: the host is asked to stop the run
    std::optional<double> stop_after;  // seconds of waiting after which the run is stopped
    double stopped_at = -1.0;          // when it was
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
};

// A signal taken before the wait (its handler not yet run) counts as one taken during it. With
// the GIL, in the main thread (elsewhere Python runs no handler).
bool take_signal(pid_t pid, Waiting& w) {
    if (PyErr_CheckSignals() == 0) return false;
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        PyErr_Clear();
        w.forwarded = true;
    } else if (!w.type) {
        PyErr_Fetch(&w.type, &w.value, &w.trace);
        kill(pid, SIGKILL);
    } else {
        PyErr_Clear();
    }
    return true;
}

// How a wait ended.
enum class Ending {
    Answered,     // `done`
    Unsent,       // the stream ended before the request was all sent
    Closed,       // the stream ended (the other end's process ended)
    Stopped,      // its process is stopped (SIGSTOP, SIGTSTP) and answers nothing
    PastLimit,    // no answer within the run's time limit and its margin
    Interrupted,  // no answer within a second of the stop asked
};

// The wait's bounds. A run with a time limit answers within it and a margin, counted once the
// request is sent (the host reads the request and builds HiGHS's model before HiGHS's clock
// starts, and HiGHS looks at its clock between steps); after a stop asked, within a second
// (HiGHS's callback stops it at its next step). With no time limit a run may rightly take hours:
// what ends that wait is the other process stopped or gone, never its running long.
constexpr double kLimitMargin = 10.0;  // seconds, a quarter of the limit, and a second per kBuildBytes
constexpr double kBuildBytes = 1e7;
constexpr double kCtrlCBound = 1.0;
constexpr double kStoppedBound = 1.0;  // seen stopped this long, at least kStoppedLooks times
constexpr int kStoppedLooks = 4;

// The seconds the host takes to read `q` and build HiGHS's model, at most.
double build_time(const RunRequest& q) { return static_cast<double>(array_bytes(q)) / kBuildBytes; }

// The run's time limit, where it has one.
std::optional<double> time_limit_of(const RunRequest& q) {
    for (const HighsOption& o : q.options)
        if (o.name == "time_limit" && o.kind == HighsOption::Double && std::isfinite(o.real)) return o.real;
    return std::nullopt;
}

// How long a wait for the answer to `q` may last once it is sent; none without a time limit.
std::optional<double> wait_bound(const RunRequest& q) {
    const std::optional<double> limit = time_limit_of(q);
    if (!limit) return std::nullopt;
    return *limit + kLimitMargin + *limit / 4 + build_time(q);
}

// HiGHS's own clock has let runs go on far past their time limit (8 s asked, 45 s taken, over rows
// weighing free integer columns by 1e9): a run with a time limit is asked to stop, as Ctrl-C stops
// it, once that limit, kStopGrace and its build time have passed since it was sent, and is read
// as its time limit ends it (stopped_for_time). One that answers no stop is ended a second later.
constexpr double kStopGrace = 0.5;

std::optional<double> stop_bound(const RunRequest& q) {
    const std::optional<double> limit = time_limit_of(q);
    if (!limit) return std::nullopt;
    return *limit + kStopGrace + build_time(q);
}

enum class Liveness { Running, Stopped, Gone };

Liveness liveness(pid_t pid) {
#ifdef __linux__
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Liveness::Gone : Liveness::Running;  // no descriptor: no news
    char stat[512];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return Liveness::Gone;
    stat[n] = '\0';
    const char* name_end = std::strrchr(stat, ')');  // the state follows the command's name
    if (!name_end || name_end[1] != ' ') return Liveness::Running;
    switch (name_end[2]) {
        case 'Z':
        case 'X': return Liveness::Gone;
        case 'T': return Liveness::Stopped;  // 't', a debugger's stop, is someone at work
        default: return Liveness::Running;
    }
#else
    return kill(pid, 0) != 0 && errno == ESRCH ? Liveness::Gone : Liveness::Running;
#endif
}

// Waits for the other end: sends it the request (where there is one) and reads what it sends
// until `done` says it is complete or the stream ends, with the GIL given up. The main thread
// takes it back between slices (and when a signal wakes it) for Python's signal handlers: where
// they raise KeyboardInterrupt, the host is asked to stop the run (an empty frame after the
// request); another exception ends the host. No signal goes to the host, and nothing of this
// process's signal handling changes.
template <class Done>
Ending exchange(int fd, pid_t pid, const std::string* request, std::string& got, Waiting& w,
                std::optional<double> bound, Done done) {
    using Clock = std::chrono::steady_clock;
    take_signal(pid, w);
    const size_t size = request ? request->size() : 0;
    size_t sent = 0;
    const std::string stop = stop_frame();
    size_t stop_sent = 0;
    bool stop_wanted = w.forwarded;
    // Seconds this wait has seen pass: a slice counts at most its length and half a second, so a
    // caller that was stopped itself does not count its own stop against the host.
    double waited = 0.0, stopped = 0.0, stop_at = -1.0, sent_at = size == 0 ? 0.0 : -1.0;
    int stopped_looks = 0;
    Ending end = Ending::Answered;
    GilGiven gil;
    while (!done()) {
        if (w.forwarded) stop_wanted = true;
        if (w.stop_after && w.stopped_at < 0 && waited >= *w.stop_after) {
            stop_wanted = true;
            w.stopped_at = waited;
        }
        if (stop_wanted && stop_at < 0) stop_at = waited;
        if (stop_at >= 0 && waited - stop_at > kCtrlCBound) {
            end = Ending::Interrupted;
            break;
        }
        if (sent_at < 0 && sent == size) sent_at = waited;
        if (bound && sent_at >= 0 && waited - sent_at > *bound) {
            end = Ending::PastLimit;
            break;
        }
        // The stop follows the whole request, and goes whole: the host reads frames.
        const bool sending = sent < size || (stop_wanted && stop_sent < stop.size());
        int slice = !gil.main() ? 1000 : stop_wanted ? 100 : 250;  // milliseconds
        if (w.stop_after && w.stopped_at < 0)
            slice = static_cast<int>(std::clamp(std::ceil((*w.stop_after - waited) * 1000.0), 1.0, double(slice)));
        pollfd ready{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        const Clock::time_point t0 = Clock::now();
        const int r = poll(&ready, 1, slice);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        waited += std::min(dt, slice / 1000.0 + 0.5);
        if (r > 0 && (ready.revents & POLLOUT) && sending) {
            const bool of_request = sent < size;
            const char* from = of_request ? request->data() + sent : stop.data() + stop_sent;
            const size_t left = of_request ? size - sent : stop.size() - stop_sent;
            const ssize_t k = send(fd, from, left, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) {
                (of_request ? sent : stop_sent) += static_cast<size_t>(k);
            } else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                end = sent < size ? Ending::Unsent : Ending::Closed;
                break;
            }
        }
        if (r > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR))) {
            bool interrupted = false;
            if (!read_some(fd, got, interrupted)) {
                end = sent < size ? Ending::Unsent : Ending::Closed;
                break;
            }
        }
        if (r > 0) continue;
        // Nothing came in a slice, or a signal: the main thread's handlers run, and the other
        // process is looked at.
        if (gil.main()) gil.with_gil([&] { take_signal(pid, w); });
        if (r < 0) continue;
        const Liveness now = liveness(pid);
        if (now == Liveness::Gone) {
            end = Ending::Closed;
            break;
        }
        if (now == Liveness::Running) {
            stopped = 0.0, stopped_looks = 0;
        } else if ((stopped += std::min(dt, slice / 1000.0 + 0.5)) >= kStoppedBound && ++stopped_looks >= kStoppedLooks) {
            end = Ending::Stopped;
            break;
        }
    }
    // A stop begun is sent whole, or the host would read the next request from its middle.
    if (stop_sent > 0 && stop_sent < stop.size() && end == Ending::Answered &&
        !write_all(fd, stop.data() + stop_sent, stop.size() - stop_sent))
        end = Ending::Closed;
    return end;
}

RunFacts finish(RunFacts f, const Waiting& w) {
    if (w.type) {
        PyErr_Restore(w.type, w.value, w.trace);
        throw pybind11::error_already_set();
    }
    // A Ctrl-C the run ended before seeing stays for the caller, as it would in one process.
    if (w.forwarded && !f.interrupted) PyErr_SetInterrupt();
    return f;
}

// A run whose process was not started: its error, with the cause.
RunFacts not_started(const std::string& cause) {
    RunFacts f;
    f.crash_signal = -1;
    f.error = "the solver host could not start (" + cause + ")";
    return f;
}

// A run whose process gave no answer (`status`: its exit status, where it was reaped): after
// Ctrl-C an interrupted run, otherwise a failed one, with the cause.
RunFacts unanswered(Ending end, int status, const Waiting& w, std::optional<double> bound) {
    RunFacts f;
    if (w.forwarded) {
        f.run = -1;  // HighsStatus kError: no point
        f.model_status = 17;  // HighsModelStatus kInterrupt
        f.model_text = "Interrupted by user";
        f.interrupted = true;
        return f;
    }
    f.crash_signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    if (end == Ending::Stopped) {
        f.crash_signal = -1;
        f.error = "the solver host was stopped (a stop signal) and answered nothing; it was ended";
    } else if (end == Ending::PastLimit) {
        f.crash_signal = -1;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3g", *bound);
        f.error = std::string("the solver host answered nothing within ") + seconds +
                  " s (the time limit and a margin); it was ended";
    } else if (f.crash_signal == -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        f.error = "the solver host ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                  " and answered nothing";
    }
    return f;
}

// A run the wait stopped for its time (Waiting::stop_after), not the user: read as its time limit
// would end it, with its best point where it answered with one.
RunFacts stopped_for_time(RunFacts f, bool answered, const Waiting& w) {
    if (w.stopped_at >= 0 && !w.forwarded && !w.type && (f.interrupted || !answered)) {
        if (!answered) f = RunFacts{}, f.run = -1;  // no point
        f.interrupted = false;
        f.model_status = 13;  // HighsModelStatus kTimeLimit
        f.model_text = "Time limit reached";
    }
    return f;
}

bool take_host(int k) { return pthread_mutex_trylock(&host_busy[k]) == 0; }
void give_host(int k) { pthread_mutex_unlock(&host_busy[k]); }
struct Held {
    int k;
    ~Held() { give_host(k); }
};

// A host this thread holds, made ready for a run from `r`.
void ready_for(Host& host, const Recipe& r) {
    if (host.owner != getpid()) {
        // A host inherited from the process this one was forked from is that one's.
        if (host.fd >= 0) close(host.fd);
        host = Host{};
    }
    if (host.fd >= 0 && host.key != r.key) end_host(host);  // started from another recipe
}

// The run in a host spawned for it alone, for a thread that finds the host busy.
RunFacts run_once(const RunRequest& q, const Recipe& r, Waiting w, std::optional<double> bound) {
    Host host;
    std::string cause;
    if (!start_host(host, r, cause)) return finish(not_started(cause), w);
    const std::string request = request_frame(q);
    std::string got, frame;
    if (!w.forwarded) w.stop_after = stop_bound(q);
    const Ending end = exchange(host.fd, host.pid, &request, got, w, bound, [&] { return take_frame(got, frame); });
    RunFacts f;
    const bool answered = end == Ending::Answered && !w.type && decode(frame, f);
    const int status = end_host(host);
    return finish(stopped_for_time(answered ? std::move(f) : unanswered(end, status, w, bound), answered, w), w);
}

// Sends the whole request to an idle host, with the GIL given up; false where the host is
// gone or stopped.
bool send_whole(const Host& host, const std::string& request) {
    GilGiven gil;
    size_t sent = 0;
    bool ok = true;
    while (ok && sent < request.size()) {
        pollfd ready{host.fd, POLLOUT, 0};
        const int r = poll(&ready, 1, 250);
        if (r > 0) {
            const ssize_t k = send(host.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) sent += static_cast<size_t>(k);
            else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ok = false;
        } else if (r == 0) {
            ok = liveness(host.pid) == Liveness::Running;
        }
    }
    return ok;
}

}  // namespace

void leave_if_orphaned() {
    if (served > 0 && getppid() != served) _exit(0);
}

bool ctrl_c_taken() {
    if (served > 0) {
        take_stops();
        return stop_asked;
    }
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Clear();
    return true;
}

void serve_host(int fd, long caller, HighsRun run, int early) {
    // Ctrl-C is the caller's to answer (it asks for a stop); a crash writes no core file (HiGHS's
    // would leave tens of megabytes in the user's folder) and ends the host without a word.
    signal(SIGINT, SIG_IGN);
    fatal_signals_default();
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#ifdef __linux__
    prctl(PR_SET_DUMPABLE, 0);
#endif
    served = caller;
    host_fd = fd;
    if (getppid() != caller) _exit(0);  // the caller is gone already
    // HiGHS in the caller's own process ends with it. Its interrupt callbacks look for the caller,
    // but its search has run for an hour between two of them (nodes that solve no LP) after the
    // caller was killed: a watch of its own ends the host within a quarter of a second.
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            leave_if_orphaned();
        }
    }).detach();
    bool fresh = true;
    if (early >= 0) {
        // Started before the caller needs it: HiGHS is loaded while the caller reads its model.
        run_guarded(warm_up(early), run, true);
        fresh = false;
    }
    std::string frame;
    for (;;) {
        // The next request; an empty frame before it asked a run now over to stop.
        for (bool have = false; !have;) {
            if (take_frame(host_got, frame)) {
                have = !frame.empty();
                continue;
            }
            pollfd wake{fd, POLLIN, 0};
            if (poll(&wake, 1, 200) == 0) {
                leave_if_orphaned();
                continue;
            }
            bool interrupted = false;
            if (!read_some(fd, host_got, interrupted)) _exit(0);
        }
        RunRequest q;
        if (!decode(frame, q)) _exit(1);
        stop_asked = false;
        const RunFacts f = run_guarded(q, run, fresh);
        fresh = false;
        const std::string answer = facts_frame(f);
        if (!write_all(fd, answer.data(), answer.size())) _exit(0);
    }
}

ThreadSolve::ThreadSolve() : counted_(_PyOS_IsMainThread() == 0) {
    if (!counted_) return;
    std::unique_lock<std::mutex> hold(exit_lock);
    if (exiting) {
        hold.unlock();
        PyEval_SaveThread();
        park();
    }
    ++inside;
}

ThreadSolve::~ThreadSolve() {
    if (!counted_) return;
    std::lock_guard<std::mutex> hold(exit_lock);
    --inside;
}

void hosts_at_exit() {
    {
        std::lock_guard<std::mutex> hold(exit_lock);
        exiting = true;
    }
    // Idle hosts end now, not when they next look at their socket.
    for (int k = 0; k < kHosts; ++k)
        if (take_host(k)) {
            if (hosts[k].owner == getpid()) end_host(hosts[k]);
            give_host(k);
        }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kExitWait);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> hold(exit_lock);
            if (inside <= safe) break;
        }
        Py_BEGIN_ALLOW_THREADS
        usleep(1000);
        Py_END_ALLOW_THREADS
    }
}

void start_host_early(int threads) {
    if (!take_host(0)) return;  // a run holds it: it is there
    Held held{0};
    Host& host = hosts[0];
    const Recipe r = recipe_now();
    ready_for(host, r);
    if (host.fd >= 0) return;
    std::string cause;
    start_host(host, r, cause, threads);  // where it cannot start, the run says why
}

RunFacts run_apart(const RunRequest& q, HighsRun) {
    // A signal taken before the run (its handler not yet run): Ctrl-C is one for the run.
    Waiting w;
    if (PyErr_CheckSignals() != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw pybind11::error_already_set();
        PyErr_Clear();
        w.forwarded = true;
    }
    const std::optional<double> bound = wait_bound(q);
    const Recipe r = recipe_now();
    if (!take_host(0)) return run_once(q, r, w, bound);
    Held held{0};
    Host& host = hosts[0];
    ready_for(host, r);
    const std::string request = request_frame(q);
    std::string got, frame;
    if (!w.forwarded) w.stop_after = stop_bound(q);
    Ending end = Ending::Unsent;
    for (int attempt = 0; attempt < 2 && end == Ending::Unsent; ++attempt) {
        if (attempt > 0) end_host(host);  // it ended while idle: a new one takes the run
        std::string cause;
        if (host.fd < 0 && !start_host(host, r, cause)) return finish(not_started(cause), w);
        got.clear();
        end = exchange(host.fd, host.pid, &request, got, w, bound, [&] { return take_frame(got, frame); });
    }
    RunFacts f;
    if (end == Ending::Answered && !w.type && decode(frame, f)) return finish(stopped_for_time(std::move(f), true, w), w);
    const int status = end_host(host);
    return finish(stopped_for_time(unanswered(end, status, w, bound), false, w), w);
}

RunAside::~RunAside() {
    if (slot < 0) return;
    end_host(hosts[slot]);
    give_host(slot);
}

RunAside run_aside(const RunRequest& q, HighsRun) {
    RunAside a;
    // Ctrl-C waiting is left for the caller's next run, which then answers it.
    if (PyErr_CheckSignals() != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw pybind11::error_already_set();
        PyErr_Clear();
        PyErr_SetInterrupt();
        return a;
    }
    const int k = kHosts - 1;
    if (!take_host(k)) return a;
    Host& host = hosts[k];
    const Recipe r = recipe_now();
    ready_for(host, r);
    const std::string request = request_frame(q);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) end_host(host);
        std::string cause;
        if (host.fd < 0 && !start_host(host, r, cause)) break;
        if (send_whole(host, request)) {
            a.slot = k;
            a.bound = wait_bound(q);
            a.sent = std::chrono::steady_clock::now();
            return a;
        }
    }
    give_host(k);
    return a;
}

RunFacts finish_aside(RunAside& a, std::optional<double> stop_after) {
    Waiting w;
    if (PyErr_CheckSignals() != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw pybind11::error_already_set();
        PyErr_Clear();
        w.forwarded = true;
    }
    if (stop_after)
        w.stop_after = std::max(0.0, *stop_after - std::chrono::duration<double>(std::chrono::steady_clock::now() - a.sent).count());
    Host& host = hosts[a.slot];
    std::string got, frame;
    const Ending end = exchange(host.fd, host.pid, nullptr, got, w, a.bound, [&] { return take_frame(got, frame); });
    RunFacts f;
    const bool answered = end == Ending::Answered && !w.type && decode(frame, f);
    const int status = answered ? 0 : end_host(host);
    give_host(a.slot);
    a.slot = -1;
    if (!answered) f = unanswered(end, status, w, a.bound);
    return finish(stopped_for_time(std::move(f), answered, w), w);
}

#else

void start_host_early(int) {}

void serve_host(int, long, HighsRun, int) { std::abort(); }

void leave_if_orphaned() {}

bool ctrl_c_taken() {
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Clear();
    return true;
}

void hosts_at_exit() {}

ThreadSolve::ThreadSolve() : counted_(false) {}
ThreadSolve::~ThreadSolve() {}

RunFacts run_apart(const RunRequest& q, HighsRun run) { return run(q, false, false); }

RunAside::~RunAside() {}

RunAside run_aside(const RunRequest&, HighsRun) { return RunAside{}; }

RunFacts finish_aside(RunAside&, std::optional<double>) { return RunFacts{}; }

#endif

}  // namespace zemra::kernel
