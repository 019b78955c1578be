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
#include <optional>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#include <unistd.h>
#define ZEMRA_RUN_APART 1
#endif

namespace zemra::kernel {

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

std::string encode(const RunFacts& f) {
    std::string out;
    put(out, f.run), put(out, static_cast<int>(f.refused)), put(out, f.model_status);
    put_text(out, f.model_text), put_text(out, f.primal_text);
    put(out, f.objective), put(out, f.dual_bound), put(out, f.simplex), put(out, f.ipm), put(out, f.crossover);
    put(out, f.nodes);
    put_list(out, f.x);
    put(out, static_cast<int>(f.interrupted)), put_text(out, f.error);
    return out;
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

std::string encode(const RunRequest& q) {
    std::string out;
    put(out, static_cast<uint64_t>(q.options.size()));
    for (const HighsOption& o : q.options) {
        put_text(out, o.name), put(out, o.kind), put(out, o.whole), put(out, o.real), put_text(out, o.text);
    }
    put(out, q.num_col), put(out, q.num_row), put(out, static_cast<int>(q.mip)), put(out, q.threads);
    for (const auto* v : {&q.cost, &q.col_lower, &q.col_upper, &q.row_lower, &q.row_upper, &q.a_value}) put_list(out, *v);
    for (const auto* v : {&q.a_start, &q.a_index, &q.integrality}) put_list(out, *v);
    return out;
}

bool decode(const std::string& in, RunRequest& q) {
    Reader r{in};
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

// A message on the host's socket: its length, then its bytes.
std::string framed(const std::string& s) {
    std::string out;
    put(out, static_cast<uint64_t>(s.size()));
    return out + s;
}

bool send_frame(int fd, const std::string& s) {
    const std::string f = framed(s);
    return write_all(fd, f.data(), f.size());
}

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

// A whole frame at the front of `got`, taken off it.
bool take_frame(std::string& got, std::string& frame) {
    uint64_t n = 0;
    if (got.size() < sizeof n) return false;
    std::memcpy(&n, got.data(), sizeof n);
    if (got.size() - sizeof n < n) return false;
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

void close_all_but(int keep) {
    // The host keeps no copy of the caller's files and sockets: a connection the caller
    // closes must end at once, not with the host.
#if defined(__linux__) && defined(SYS_close_range)
    if (keep > 3 && syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0 &&
        syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0)
        return;
    if (keep == 3 && syscall(SYS_close_range, 4u, ~0u, 0u) == 0) return;
#endif
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd)
        if (fd != keep) close(fd);
}

pid_t served = -1;  // in a process apart: the process it serves
volatile sig_atomic_t ctrl_c_came = 0;

void on_ctrl_c(int) { ctrl_c_came = 1; }

volatile sig_atomic_t ctrl_c_in_fork = 0;  // Ctrl-C came while this process forked
void on_ctrl_c_in_fork(int) { ctrl_c_in_fork = 1; }

// A process apart takes Ctrl-C from the process it serves, which passes it on during a run: its
// own handler, not the caller's Python one (which may end the process, or find it loading a
// module in a stack copied from the caller's).
sigset_t mask_before_fork;  // the signal mask the forking thread had, held through the fork

void become_apart(pid_t parent) {
    served = parent;
    struct sigaction on{};
    on.sa_handler = on_ctrl_c;
    sigemptyset(&on.sa_mask);
    sigaction(SIGINT, &on, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_before_fork, nullptr);  // a Ctrl-C held till now comes here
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

[[noreturn]] void host_loop(int fd, pid_t parent, HighsRun run, std::optional<int> early) {
    // The standard streams stay the caller's as they were when the host started (HiGHS prints
    // a few debug lines of its own there, which the command sets aside).
    if (fd < 3) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close_all_but(fd);
    become_apart(parent);
    std::string got, frame;
    bool fresh = true;
    if (early) {
        // Started before the caller needs it: HiGHS is loaded while the caller reads its model.
        run_guarded(warm_up(*early), run, true);
        fresh = false;
    }
    for (;;) {
        bool interrupted = false;
        while (!take_frame(got, frame)) {
            // The host ends with the process it serves, whichever of its threads started it
            // (a parent-death signal would follow that thread). No thread of its own: HiGHS's
            // scheduler, started afresh, fails beside one.
            pollfd wake{fd, POLLIN, 0};
            if (poll(&wake, 1, 200) == 0) {
                leave_if_orphaned();
                continue;
            }
            if (!read_some(fd, got, interrupted)) _exit(0);
        }
        RunRequest q;
        if (!decode(frame, q)) _exit(1);
        // A Ctrl-C that reached the host while it waited was meant for a run now over.
        ctrl_c_came = 0;
        const RunFacts f = run_guarded(q, run, fresh);
        fresh = false;
        if (!send_frame(fd, encode(f))) _exit(0);
    }
}

struct Host {
    pid_t pid = -1;
    pid_t owner = -1;  // the process that started it
    int fd = -1;
    const void* serves = nullptr;  // the HiGHS it was started with
};
// Two hosts: the first serves the runs a caller waits for (another thread's run meanwhile goes
// to a child forked for it alone), the second a run started aside (run_aside) and read after.
constexpr int kHosts = 2;
Host hosts[kHosts];
pthread_mutex_t host_busy[kHosts] = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER};

// A process forked from this one (a user's os.fork, a fork Pool) starts clean, whichever thread
// held the host then: no lock held for good by a thread it does not have (each of its runs would
// go to a child of its own), no share in this process's host.
void start_clean() {
    const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    for (int k = 0; k < kHosts; ++k) {
        std::memcpy(&host_busy[k], &fresh, sizeof fresh);
        if (hosts[k].fd >= 0) close(hosts[k].fd);
        hosts[k] = Host{};
    }
}
const int clean_after_fork = pthread_atfork(nullptr, nullptr, start_clean);

// A crash in a process apart ends it at once, as one failed solve: the handlers it was forked
// with (Python's faulthandler among them) would write the caller's stack to the caller's
// standard error, and block there for good where that is a pipe nobody reads.
void fatal_signals_default() {
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) signal(s, SIG_DFL);
}

// Forks a process apart, joined to this one by a socket: `child` runs there with its end and this
// process's id, and must not return. Gives the child's id and this end; -1 where none was forked,
// with the cause.
template <class Child>
pid_t fork_apart(int& fd, std::string& cause, Child child) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        cause = std::string("no socket to it: ") + std::strerror(errno);
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    // No signal is taken through the fork: the hooks run around it (Python's own among them,
    // logging's lock) are Python code, where a handler that raises (Ctrl-C) would leave a lock
    // held for good, on either side. A signal that comes meanwhile is taken after. The mask is
    // this thread's only: Ctrl-C sent to the process goes to another thread where there is one
    // (OpenBLAS's), whose Python handler would still run here, in a hook; so Ctrl-C is noted
    // aside meanwhile and raised again after.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mask_before_fork);
    struct sigaction note{}, ctrl_c_before{};
    note.sa_handler = on_ctrl_c_in_fork;
    note.sa_flags = SA_RESTART;
    sigfillset(&note.sa_mask);
    ctrl_c_in_fork = 0;
    sigaction(SIGINT, &note, &ctrl_c_before);
    PyOS_BeforeFork();
    const pid_t pid = fork();
    const int fork_errno = errno;
    if (pid == 0) {
        fatal_signals_default();
        close(sv[0]);
        child(sv[1], parent);
        _exit(1);
    }
    PyOS_AfterFork_Parent();
    sigaction(SIGINT, &ctrl_c_before, nullptr);
    if (ctrl_c_in_fork) raise(SIGINT);  // held by the mask till the line below
    pthread_sigmask(SIG_SETMASK, &mask_before_fork, nullptr);
    close(sv[1]);
    if (pid < 0) {
        close(sv[0]);
        cause = std::string("fork failed: ") + std::strerror(fork_errno);
        return -1;
    }
    fd = sv[0];
    return pid;
}

bool start_host(Host& host, HighsRun run, const void* serves, std::string& cause, std::optional<int> early = std::nullopt) {
    int fd = -1;
    const pid_t pid = fork_apart(fd, cause, [run, early](int end, pid_t parent) {
        PyOS_AfterFork_Child();
        host_loop(end, parent, run, early);
    });
    if (pid < 0) return false;
    host = Host{pid, getpid(), fd, serves};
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

// Waits for the other end: sends it the request (where there is one) and reads what it sends
// until `done` says it is complete or the stream ends, with the GIL released. Ctrl-C sent to
// this process alone (a terminal's reaches both) is passed on to `pid`, whose HiGHS stops
// through its callback; another signal's handler that raises kills `pid`, and its exception is
// kept in type/value/trace for the caller.
struct Waiting {
    bool forwarded = false;  // a Ctrl-C this process took, passed on
    std::optional<double> stop_after;  // seconds of waiting after which the run is stopped (SIGINT)
    double stopped_at = -1.0;          // when it was
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
};

// A signal taken before the wait (its handler not yet run) counts as one taken during it.
bool take_signal(pid_t pid, Waiting& w) {
    if (PyErr_CheckSignals() == 0) return false;
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        PyErr_Clear();
        w.forwarded = true;
        kill(pid, SIGINT);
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
    Interrupted,  // no answer within a second of Ctrl-C
};

// The wait's bounds. A run with a time limit answers within it and a margin, counted once the
// request is sent (the host reads the request and builds HiGHS's model before HiGHS's clock
// starts, and HiGHS looks at its clock between steps); after Ctrl-C, within a second (HiGHS's
// callback stops it at its next step). With no time limit a run may rightly take hours: what
// ends that wait is the other process stopped or gone, never its running long.
constexpr double kLimitMargin = 10.0;  // seconds, a quarter of the limit, and a second per kBuildBytes
constexpr double kBuildBytes = 1e7;
constexpr double kCtrlCBound = 1.0;
constexpr double kStoppedBound = 1.0;  // seen stopped this long, at least kStoppedLooks times
constexpr int kStoppedLooks = 4;

// How long a wait for the answer to `q` may last once it is sent; none without a time limit.
std::optional<double> wait_bound(const RunRequest& q) {
    for (const HighsOption& o : q.options)
        if (o.name == "time_limit" && o.kind == HighsOption::Double && std::isfinite(o.real)) {
            const double bytes = 8.0 * (q.cost.size() + q.col_lower.size() + q.col_upper.size() + q.row_lower.size() +
                                        q.row_upper.size() + q.a_value.size()) +
                                 4.0 * (q.a_start.size() + q.a_index.size() + q.integrality.size());
            return o.real + kLimitMargin + o.real / 4 + bytes / kBuildBytes;
        }
    return std::nullopt;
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

template <class Done>
Ending exchange(int fd, pid_t pid, const std::string* request, std::string& got, Waiting& w,
                std::optional<double> bound, Done done) {
    using Clock = std::chrono::steady_clock;
    if (w.forwarded) kill(pid, SIGINT);
    take_signal(pid, w);
    const size_t size = request ? request->size() : 0;
    size_t sent = 0;
    // Seconds this wait has seen pass: a slice counts at most its length and half a second, so a
    // caller that was stopped itself (a terminal's Ctrl-Z stops the host with it) does not count
    // its own stop against the host.
    double waited = 0.0, stopped = 0.0, ctrl_c_at = -1.0, sent_at = size == 0 ? 0.0 : -1.0;
    int stopped_looks = 0;
    Ending end = Ending::Answered;
    PyThreadState* saved = PyEval_SaveThread();
    while (!done()) {
        if (w.forwarded && ctrl_c_at < 0) ctrl_c_at = waited;
        if (ctrl_c_at >= 0 && waited - ctrl_c_at > kCtrlCBound) {
            end = Ending::Interrupted;
            break;
        }
        if (w.stop_after && w.stopped_at < 0 && waited >= *w.stop_after) {
            kill(pid, SIGINT);
            w.stopped_at = waited;
        }
        if (w.stopped_at >= 0 && waited - w.stopped_at > kCtrlCBound) {
            end = Ending::Interrupted;
            break;
        }
        if (sent_at < 0 && sent == size) sent_at = waited;
        if (bound && sent_at >= 0 && waited - sent_at > *bound) {
            end = Ending::PastLimit;
            break;
        }
        int slice = w.forwarded || w.stopped_at >= 0 ? 100 : 250;  // milliseconds
        if (w.stop_after && w.stopped_at < 0)
            slice = static_cast<int>(std::clamp(std::ceil((*w.stop_after - waited) * 1000.0), 1.0, double(slice)));
        pollfd ready{fd, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
        const Clock::time_point t0 = Clock::now();
        const int r = poll(&ready, 1, slice);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        waited += std::min(dt, slice / 1000.0 + 0.5);
        if (r > 0 && (ready.revents & POLLOUT) && sent < size) {
            const ssize_t k = send(fd, request->data() + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) {
                sent += static_cast<size_t>(k);
            } else if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                end = Ending::Unsent;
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
        // Nothing came in a slice, or a signal: the caller's handlers run, Ctrl-C is passed on
        // again until the run ends (the host drops one that comes before its run starts, as one
        // left over from a run before), and the other process is looked at.
        PyEval_RestoreThread(saved);
        take_signal(pid, w);
        saved = PyEval_SaveThread();
        if (r < 0) continue;
        // (a run read before its request: the host drops a SIGINT that comes before the run)
        if (w.forwarded || w.stopped_at >= 0) kill(pid, SIGINT);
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
    PyEval_RestoreThread(saved);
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
    }
    return f;
}

// The run in a child forked for it alone, for a thread that finds the host busy.
RunFacts run_once(const RunRequest& q, HighsRun run, Waiting w, std::optional<double> bound) {
    int fd = -1;
    std::string cause;
    const pid_t pid = fork_apart(fd, cause, [&q, run](int end, pid_t parent) {
#ifdef __linux__
        // A parent killed mid-solve (a server's child past its limit) takes the solve with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (getppid() != parent) _exit(1);
        PyOS_AfterFork_Child();
        become_apart(parent);
        send_frame(end, encode(run_guarded(q, run, true)));
        std::fflush(stdout);  // HiGHS's own printf lines
        std::fflush(stderr);
        _exit(0);  // no interpreter shutdown in the child: the parent owns the process's state
    });
    if (pid < 0) return finish(not_started(cause), w);
    std::string got, frame;
    const Ending end = exchange(fd, pid, nullptr, got, w, bound, [] { return false; });  // to the end of the stream
    close(fd);
    if (end != Ending::Closed) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunFacts f;
    if (end == Ending::Closed && !w.type && WIFEXITED(status) && WEXITSTATUS(status) == 0 && take_frame(got, frame) &&
        decode(frame, f))
        return finish(std::move(f), w);
    return finish(unanswered(end, status, w, bound), w);
}

bool take_host(int k) { return pthread_mutex_trylock(&host_busy[k]) == 0; }
void give_host(int k) { pthread_mutex_unlock(&host_busy[k]); }
struct Held {
    int k;
    ~Held() { give_host(k); }
};

// A host this thread holds, made ready for a run of `serves`.
void ready_for(Host& host, const void* serves) {
    if (host.owner != getpid()) {
        // A host inherited from the process this one was forked from is that one's.
        if (host.fd >= 0) close(host.fd);
        host = Host{};
    }
    if (host.fd >= 0 && host.serves != serves) end_host(host);  // a host for another HiGHS
}

// Sends the whole request to an idle host, with the GIL released; false where the host is
// gone or stopped.
bool send_whole(const Host& host, const std::string& request) {
    PyThreadState* saved = PyEval_SaveThread();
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
    PyEval_RestoreThread(saved);
    return ok;
}

}  // namespace

void leave_if_orphaned() {
    if (served > 0 && getppid() != served) _exit(0);
}

bool ctrl_c_taken() {
    if (served > 0) return ctrl_c_came != 0;
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Clear();
    return true;
}

void start_host_early(HighsRun run, const void* serves, int threads) {
    // A signal taken before (its handler not yet run) is the caller's, not the fork hooks'.
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
    if (!take_host(0)) return;  // a run holds it: it is there
    Held held{0};
    Host& host = hosts[0];
    if (host.owner == getpid() && host.fd >= 0) return;
    if (host.fd >= 0) close(host.fd);  // a host inherited from the process this one was forked from
    host = Host{};
    std::string cause;
    start_host(host, run, serves, cause, threads);  // where it cannot start, the run says why
}

RunFacts run_apart(const RunRequest& q, HighsRun run, const void* serves) {
    // A signal taken before the run (its handler not yet run) is taken now, before a fork, whose
    // hooks would run the handler and lose its exception; Ctrl-C is then one for the run.
    Waiting w;
    if (PyErr_CheckSignals() != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw pybind11::error_already_set();
        PyErr_Clear();
        w.forwarded = true;
    }
    const std::optional<double> bound = wait_bound(q);
    if (!take_host(0)) return run_once(q, run, w, bound);
    Held held{0};
    Host& host = hosts[0];
    ready_for(host, serves);
    const std::string request = framed(encode(q));
    std::string got, frame;
    Ending end = Ending::Unsent;
    for (int attempt = 0; attempt < 2 && end == Ending::Unsent; ++attempt) {
        if (attempt > 0) end_host(host);  // it ended while idle: a new one takes the run
        std::string cause;
        if (host.fd < 0 && !start_host(host, run, serves, cause)) return finish(not_started(cause), w);
        got.clear();
        end = exchange(host.fd, host.pid, &request, got, w, bound, [&] { return take_frame(got, frame); });
    }
    RunFacts f;
    if (end == Ending::Answered && !w.type && decode(frame, f)) return finish(std::move(f), w);
    const int status = end_host(host);
    return finish(unanswered(end, status, w, bound), w);
}

RunAside::~RunAside() {
    if (slot < 0) return;
    end_host(hosts[slot]);
    give_host(slot);
}

RunAside run_aside(const RunRequest& q, HighsRun run, const void* serves) {
    RunAside a;
    // As before a run: a signal's handler runs now, not in the fork hooks. Ctrl-C is left for
    // the caller's next run, which then answers it.
    if (PyErr_CheckSignals() != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw pybind11::error_already_set();
        PyErr_Clear();
        PyErr_SetInterrupt();
        return a;
    }
    const int k = kHosts - 1;
    if (!take_host(k)) return a;
    Host& host = hosts[k];
    ready_for(host, serves);
    const std::string request = framed(encode(q));
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) end_host(host);
        std::string cause;
        if (host.fd < 0 && !start_host(host, run, serves, cause)) break;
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
    if (w.stopped_at >= 0 && !w.forwarded && !w.type && (f.interrupted || !answered)) {
        // stopped for its time, not by the user: read as its time limit would end it
        if (!answered) f = RunFacts{}, f.run = -1;  // no point
        f.interrupted = false;
        f.model_status = 13;  // HighsModelStatus kTimeLimit
        f.model_text = "Time limit reached";
    }
    return finish(std::move(f), w);
}

#else

void start_host_early(HighsRun, const void*, int) {}

void leave_if_orphaned() {}

RunFacts run_apart(const RunRequest& q, HighsRun run, const void*) { return run(q, false, false); }

RunAside::~RunAside() {}

RunAside run_aside(const RunRequest&, HighsRun, const void*) { return RunAside{}; }

RunFacts finish_aside(RunAside&, std::optional<double>) { return RunFacts{}; }

#endif

}  // namespace zemra::kernel
