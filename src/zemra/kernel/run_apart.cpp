#include "zemra/kernel/run_apart.hpp"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>
#define ZEMRA_RUN_APART 1
#endif

namespace zemra::kernel {

#ifdef ZEMRA_RUN_APART
namespace {

void put_bytes(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
template <class T>
void put(std::string& out, const T& v) { put_bytes(out, &v, sizeof v); }
void put_text(std::string& out, const std::string& s) {
    put(out, static_cast<uint64_t>(s.size()));
    out += s;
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
};

std::string encode(const RunFacts& f) {
    std::string out;
    put(out, f.run), put(out, f.model_status), put_text(out, f.model_text), put_text(out, f.primal_text);
    put(out, f.objective), put(out, f.dual_bound), put(out, f.simplex), put(out, f.ipm), put(out, f.crossover);
    put(out, static_cast<uint64_t>(f.x.size()));
    put_bytes(out, f.x.data(), f.x.size() * sizeof(double));
    put(out, static_cast<int>(f.interrupted)), put_text(out, f.error);
    return out;
}

bool decode(const std::string& in, RunFacts& f) {
    Reader r{in};
    f.run = r.get<int>(), f.model_status = r.get<int>(), f.model_text = r.text(), f.primal_text = r.text();
    f.objective = r.get<double>(), f.dual_bound = r.get<double>();
    f.simplex = r.get<long long>(), f.ipm = r.get<long long>(), f.crossover = r.get<long long>();
    const uint64_t n = r.get<uint64_t>();
    if (!r.ok || (in.size() - r.at) / sizeof(double) < n) return false;
    f.x.resize(n);
    r.take(f.x.data(), n * sizeof(double));
    f.interrupted = r.get<int>() != 0;
    f.error = r.text();
    return r.ok && r.at == in.size();
}

void write_all(int fd, const std::string& s) {
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = write(fd, s.data() + at, s.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

}  // namespace

RunFacts run_apart(const std::function<RunFacts(bool apart)>& solve) {
    int fds[2];
    if (pipe(fds) != 0) return solve(false);
    // What either stream holds now is written once, by this process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    PyOS_BeforeFork();
    const pid_t pid = fork();
    if (pid == 0) {
#ifdef __linux__
        // A parent killed mid-solve (a server's child past its limit) takes the solve with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        if (getppid() != parent) _exit(1);
        PyOS_AfterFork_Child();
        close(fds[0]);
        RunFacts f;
        try {
            f = solve(true);
        } catch (const std::exception& e) {
            f = RunFacts{};
            f.error = e.what()[0] ? e.what() : "an exception in the solve";
        } catch (...) {
            f = RunFacts{};
            f.error = "an exception in the solve";
        }
        write_all(fds[1], encode(f));
        close(fds[1]);
        std::fflush(stdout);  // HiGHS's own printf lines
        std::fflush(stderr);
        _exit(0);  // no interpreter shutdown in the child: the parent owns the process's state
    }
    PyOS_AfterFork_Parent();
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return solve(false);
    }
    std::string in;
    int status = 0;
    bool forwarded = false;              // a Ctrl-C this process took, passed on to the child
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;  // another signal's exception
    {
        // Ctrl-C sent to this process alone (a terminal's reaches both) is passed on to the
        // child, whose HiGHS stops through its callback; another signal's handler that raises
        // ends the child, and its exception is raised here once the child is gone.
        PyThreadState* saved = PyEval_SaveThread();
        char buf[1 << 16];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                PyEval_RestoreThread(saved);
                if (PyErr_CheckSignals() != 0) {
                    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
                        PyErr_Clear();
                        forwarded = true;
                        kill(pid, SIGINT);
                    } else if (!type) {
                        PyErr_Fetch(&type, &value, &trace);
                        kill(pid, SIGKILL);
                    } else {
                        PyErr_Clear();
                    }
                }
                saved = PyEval_SaveThread();
                continue;
            }
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        PyEval_RestoreThread(saved);
    }
    close(fds[0]);
    if (type) {
        PyErr_Restore(type, value, trace);
        throw pybind11::error_already_set();
    }
    RunFacts f;
    if (WIFSIGNALED(status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !decode(in, f)) {
        f = RunFacts{};
        f.crash_signal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    // A Ctrl-C the child ended before seeing stays for the caller, as it would in one process.
    if (forwarded && !f.interrupted) PyErr_SetInterrupt();
    return f;
}

#else

RunFacts run_apart(const std::function<RunFacts(bool apart)>& solve) { return solve(false); }

#endif

}  // namespace zemra::kernel
