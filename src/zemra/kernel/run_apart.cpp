#include "zemra/kernel/run_apart.hpp"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <poll.h>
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
bool send_frame(int fd, const std::string& s) {
    const uint64_t n = s.size();
    return write_all(fd, reinterpret_cast<const char*>(&n), sizeof n) && write_all(fd, s.data(), s.size());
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

// A process apart takes Ctrl-C from the process it serves, which passes it on during a run: its
// own handler, not the caller's Python one (which may end the process, or find it loading a
// module in a stack copied from the caller's).
void become_apart(pid_t parent) {
    served = parent;
    struct sigaction on{};
    on.sa_handler = on_ctrl_c;
    sigemptyset(&on.sa_mask);
    sigaction(SIGINT, &on, nullptr);
}

[[noreturn]] void host_loop(int fd, pid_t parent, HighsRun run) {
    // The standard streams stay the caller's as they were when the host started (HiGHS prints
    // a few debug lines of its own there, which the command sets aside).
    if (fd < 3) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close_all_but(fd);
    become_apart(parent);
    std::string got, frame;
    bool fresh = true;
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
Host host;
std::mutex host_busy;

// Forks a process apart, joined to this one by a socket: `child` runs there with its end and this
// process's id, and must not return. Gives the child's id and this end, -1 where none was forked.
template <class Child>
pid_t fork_apart(int& fd, Child child) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    PyOS_BeforeFork();
    const pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        child(sv[1], parent);
        _exit(1);
    }
    PyOS_AfterFork_Parent();
    close(sv[1]);
    if (pid < 0) {
        close(sv[0]);
        return -1;
    }
    fd = sv[0];
    return pid;
}

bool start_host(HighsRun run, const void* serves) {
    int fd = -1;
    const pid_t pid = fork_apart(fd, [run](int end, pid_t parent) {
        PyOS_AfterFork_Child();
        host_loop(end, parent, run);
    });
    if (pid < 0) return false;
    host = Host{pid, getpid(), fd, serves};
    return true;
}

// Ends the host (where it is still there) and reaps it; its exit status.
int end_host() {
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

// Waits for what the other end sends until `done` says it is complete or the stream ends, with
// the GIL released. Ctrl-C sent to this process alone (a terminal's reaches both) is passed on
// to `pid`, whose HiGHS stops through its callback; another signal's handler that raises kills
// `pid`, and its exception is kept in type/value/trace for the caller.
struct Waiting {
    bool forwarded = false;  // a Ctrl-C this process took, passed on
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

template <class Done>
bool wait_for(int fd, pid_t pid, std::string& got, Waiting& w, Done done) {
    if (w.forwarded) kill(pid, SIGINT);
    take_signal(pid, w);
    PyThreadState* saved = PyEval_SaveThread();
    bool open = true;
    while (!done()) {
        bool interrupted = false;
        if (w.forwarded) {
            // Ctrl-C is passed on again until the run ends: the host drops one that comes
            // before its run starts, as one left over from a run before.
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) == 0) {
                kill(pid, SIGINT);
                continue;
            }
        }
        if (!read_some(fd, got, interrupted)) {
            open = false;
            break;
        }
        if (!interrupted) continue;
        PyEval_RestoreThread(saved);
        take_signal(pid, w);
        saved = PyEval_SaveThread();
    }
    PyEval_RestoreThread(saved);
    return open;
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

RunFacts crashed(int status) {
    RunFacts f;
    f.crash_signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    return f;
}

// The run in this process, where none apart can be started.
RunFacts run_here(const RunRequest& q, HighsRun run, const Waiting& w) {
    if (w.forwarded) PyErr_SetInterrupt();  // for the run's own callback
    return run(q, false, false);
}

// The run in a child forked for it alone, for a thread that finds the host busy.
RunFacts run_once(const RunRequest& q, HighsRun run, Waiting w) {
    int fd = -1;
    const pid_t pid = fork_apart(fd, [&q, run](int end, pid_t parent) {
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
    if (pid < 0) return run_here(q, run, w);
    std::string got, frame;
    wait_for(fd, pid, got, w, [&] { return false; });  // to the end of the stream
    close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunFacts f;
    if (w.type || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !take_frame(got, frame) || !decode(frame, f))
        f = crashed(status);
    return finish(std::move(f), w);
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

RunFacts run_apart(const RunRequest& q, HighsRun run, const void* serves) {
    // A signal taken before the run (its handler not yet run) is taken now, before a fork, whose
    // hooks would run the handler and lose its exception; Ctrl-C is then one for the run.
    Waiting w;
    if (PyErr_CheckSignals() != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw pybind11::error_already_set();
        PyErr_Clear();
        w.forwarded = true;
    }
    std::unique_lock<std::mutex> lock(host_busy, std::try_to_lock);
    if (!lock.owns_lock()) return run_once(q, run, w);
    if (host.owner != getpid()) {
        // A host inherited from the process this one was forked from is that one's.
        if (host.fd >= 0) close(host.fd);
        host = Host{};
    }
    if (host.fd >= 0 && host.serves != serves) end_host();  // a host for another HiGHS
    const std::string request = encode(q);
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (host.fd < 0 && !start_host(run, serves)) return run_once(q, run, w);
        PyThreadState* saved = PyEval_SaveThread();
        sent = send_frame(host.fd, request);
        PyEval_RestoreThread(saved);
        if (!sent) end_host();  // it ended while idle: a new one takes the run
    }
    if (!sent) return run_once(q, run, w);
    std::string got, frame;
    const bool open = wait_for(host.fd, host.pid, got, w, [&] { return take_frame(got, frame); });
    RunFacts f;
    if (w.type || !open || !decode(frame, f)) {
        const int status = end_host();
        f = crashed(w.type ? 0 : status);
    }
    return finish(std::move(f), w);
}

#else

void leave_if_orphaned() {}

RunFacts run_apart(const RunRequest& q, HighsRun run, const void*) { return run(q, false, false); }

#endif

}  // namespace zemra::kernel
