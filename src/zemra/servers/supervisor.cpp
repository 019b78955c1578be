#include "zemra/servers/supervisor.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "zemra/core/errors.hpp"
#include "zemra/servers/private_folder.hpp"

namespace zemra::servers {

namespace pyb = pybind11;

namespace {

// The child of one awaited call (see when_child_place_free), shared by the thread that runs
// it and the event loop that may cancel it.
struct CallChild {
    pid_t pid = 0;
    bool stopped = false;
};

// The call the current thread works for; none outside when_child_place_free.
thread_local std::shared_ptr<CallChild> current_call;

struct State {
    std::mutex mu;
    std::condition_variable freed;
    int running = 0;
    bool closing = false;
    std::set<pid_t> children;
    std::condition_variable unbroken_done;
    int unbroken = 0;  // UnbrokenWork in progress
};

State& state() {
    static State* s = new State();  // never destroyed: worker threads may outlive static destruction
    return *s;
}

}  // namespace

int max_children() {
    const char* raw = std::getenv(kMaxSolvesVariable);
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (!raw || !*raw) return cores > 0 ? static_cast<int>(cores) : 1;
    char* end = nullptr;
    long v = std::strtol(raw, &end, 10);
    while (end && *end == ' ') ++end;
    if (!end || *end || v < 1 || v > 100000)
        throw ValueError(std::string("the environment variable ") + kMaxSolvesVariable +
                         " must be a positive whole number, not '" + raw + "'");
    return static_cast<int>(v);
}

namespace {

[[noreturn]] void refuse_closing() { throw RuntimeError("the server is shutting down"); }

// Kills the running children and wakes the waiting calls; nothing here needs the GIL.
void begin_closing() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.closing = true;
    for (pid_t pid : s.children) ::kill(pid, SIGKILL);
    s.freed.notify_all();
    remove_private_folders();
}

// The one way out, whatever asked for it (the input closed, a signal, the SDK's loop ended):
// needs no GIL. `signal` 0 ends with `status`; otherwise the process ends by that signal, as
// its default action would have ended it, so that whoever sent it sees the usual status.
[[noreturn]] void leave(int status, int signal) {
    static std::atomic<bool> leaving{false};
    if (leaving.exchange(true)) {
        for (;;) ::pause();  // another thread is on its way out: it decides the status
    }
    begin_closing();
    {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mu);
        s.unbroken_done.wait_for(lock, std::chrono::seconds(kLongestUnbrokenWork), [&] { return s.unbroken == 0; });
    }
    // Folders of calls that began while the children were being killed.
    remove_private_folders();
    std::fflush(nullptr);
    if (signal) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigemptyset(&dfl.sa_mask);
        ::sigaction(signal, &dfl, nullptr);
        sigset_t only;
        ::sigemptyset(&only);
        ::sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        status = 128 + signal;  // not reached: the default action of these signals ends the process
    }
    ::_exit(status);
}

// stdin is a pipe or a socket: wait until the client's end is gone, then leave. The SDK's
// loop may never end by itself: a thread that waits on a language model holds it up.
void watch_stdin() {
    struct stat st {};
    if (::fstat(0, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
    // A descriptor of our own: the SDK may put the null device on descriptor 0 once it has
    // taken the input for itself.
    int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return;
    std::thread([fd] {
        struct pollfd p {fd, POLLRDHUP, 0};
        for (;;) {
            int n = ::poll(&p, 1, -1);
            if (n > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) break;
            if (n < 0 && errno != EINTR) return;
        }
        leave(0, 0);
    }).detach();
}

// The signals that ask a server to end. Their handler only writes the signal's number to a
// pipe (async-signal-safe); a thread of ours reads it and leaves by the ordinary exit path.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signal_pipe[2] = {-1, -1};

extern "C" void on_end_signal(int signal) {
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    ssize_t ignored = ::write(signal_pipe[1], &number, 1);
    (void)ignored;
    errno = saved;
}

void watch_end_signals() {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    // A full pipe (signals faster than the thread reads) loses nothing that matters: the first
    // one already started the exit.
    ::fcntl(signal_pipe[1], F_SETFL, ::fcntl(signal_pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread([] {
        unsigned char number = 0;
        for (;;) {
            ssize_t n = ::read(signal_pipe[0], &number, 1);
            if (n == 1) leave(0, number);
            if (n == 0 || (n < 0 && errno != EINTR)) return;
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (int sig : kEndSignals) ::sigaddset(&action.sa_mask, sig);
    pyb::module_ signal_module = pyb::module_::import("signal");
    for (int sig : kEndSignals) {
        // A signal the server was started with ignored (nohup, a shell's background job)
        // stays ignored.
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        // Python's own SIGINT handler would raise KeyboardInterrupt in whatever the main
        // thread runs, and the SDK's event loop puts one of its own in place of Python's:
        // told that the signal has its default action, neither touches ours.
        signal_module.attr("signal")(sig, signal_module.attr("SIG_DFL"));
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace

pyb::object on_thread_of_its_own(pyb::object work) {
    static PyObject* places = nullptr;
    pyb::module_ anyio = pyb::module_::import("anyio");
    if (!places) places = anyio.attr("CapacityLimiter")(kOwnThreads).release().ptr();
    // A cancelled call gives its place back at once: its thread, left to wait for the provider's
    // answer (which nobody reads), counts no longer against the cap.
    return anyio.attr("to_thread").attr("run_sync")(work, pyb::arg("limiter") = pyb::handle(places),
                                                    pyb::arg("abandon_on_cancel") = true);
}

pyb::object when_child_place_free(pyb::object work) {
    // One limiter for the process, made on first use (inside the event loop); its places are
    // the cap, so the ChildSlot taken in the thread waits at most for a cancelled call's
    // thread to finish.
    static PyObject* places = nullptr;
    // A cancelled call stops waiting for its thread (anyio would otherwise wait, shielded,
    // until the work ends by itself) and kills its child, so that the thread ends at once.
    static PyObject* awaiting = nullptr;
    pyb::module_ anyio = pyb::module_::import("anyio");
    if (!places) places = anyio.attr("CapacityLimiter")(max_children()).release().ptr();
    if (!awaiting) {
        pyb::dict scope;
        scope["anyio"] = anyio;
        pyb::exec(R"(
async def in_child_place(work, stop, places):
    try:
        return await anyio.to_thread.run_sync(work, limiter=places, abandon_on_cancel=True)
    except anyio.get_cancelled_exc_class():
        stop()
        raise
)",
                  scope);
        awaiting = pyb::object(scope["in_child_place"]).release().ptr();
    }
    auto call = std::make_shared<CallChild>();
    pyb::cpp_function in_thread([work, call]() {
        current_call = call;
        struct Reset {
            ~Reset() { current_call.reset(); }
        } reset;
        return work();
    });
    pyb::cpp_function stop([call]() {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mu);
        call->stopped = true;
        if (call->pid) ::kill(call->pid, SIGKILL);
    });
    return pyb::handle(awaiting)(in_thread, stop, pyb::handle(places));
}

ChildSlot::ChildSlot() {
    int cap = max_children();
    State& s = state();
    pyb::gil_scoped_release nogil;
    std::unique_lock<std::mutex> lock(s.mu);
    s.freed.wait(lock, [&] { return s.closing || s.running < cap; });
    if (s.closing) {
        lock.unlock();
        pyb::gil_scoped_acquire gil;
        refuse_closing();
    }
    ++s.running;
}

ChildSlot::~ChildSlot() {
    ended();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    --s.running;
    s.freed.notify_one();
}

void ChildSlot::started(pid_t pid) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    pid_ = pid;
    s.children.insert(pid);
    if (current_call) current_call->pid = pid;
    if (s.closing || (current_call && current_call->stopped)) ::kill(pid, SIGKILL);
}

void ChildSlot::ended() {
    if (!pid_) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.children.erase(pid_);
    if (current_call && current_call->pid == pid_) current_call->pid = 0;
    pid_ = 0;
}

UnbrokenWork::UnbrokenWork() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.closing) {
            ++s.unbroken;
            return;
        }
    }
    refuse_closing();
}

UnbrokenWork::~UnbrokenWork() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    --s.unbroken;
    s.unbroken_done.notify_all();
}

void serve_until_stdin_closes(const std::function<void()>& serve) {
    watch_end_signals();
    watch_stdin();
    int status = 0;
    try {
        serve();
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_KeyboardInterrupt)) {
            e.restore();
            PyErr_Print();
            status = 1;
        }
    }
    pyb::module_ sys = pyb::module_::import("sys");
    for (const char* stream : {"stdout", "stderr"}) {
        try {
            sys.attr(stream).attr("flush")();
        } catch (pyb::error_already_set&) {
        }
    }
    // Threads still busy in a tool call would hold up the interpreter's exit; those doing
    // UnbrokenWork may need the GIL to finish it.
    pyb::gil_scoped_release nogil;
    leave(status, 0);
}

}  // namespace zemra::servers
