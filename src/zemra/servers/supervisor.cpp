#include "zemra/servers/supervisor.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "zemra/core/errors.hpp"
#include "zemra/servers/private_folder.hpp"

namespace zemra::servers {

namespace pyb = pybind11;

// One awaited tool call (see when_child_place_free and on_thread_of_its_own), shared by the
// threads that work for it and the event loop that may cancel it. Guarded by State::mu.
struct Call {
    pid_t pid = 0;         // its running child, 0 for none
    bool stopped = false;  // cancelled: its child is killed, its connections shut
    // The sockets its threads connected, each as a copy of the descriptor (shutting a copy
    // down ends the connection, and no other file can take its number) and the descriptor and
    // inode it was copied from: a descriptor that no longer holds that inode was closed by its
    // owner, and its copy goes too.
    struct Socket {
        int copy, fd;
        ino_t inode;
    };
    std::vector<Socket> sockets;
    void close_sockets(bool shut) {
        for (const Socket& s : sockets) {
            if (shut) ::shutdown(s.copy, SHUT_RDWR);
            ::close(s.copy);
        }
        sockets.clear();
    }
    ~Call() { close_sockets(false); }
};

namespace {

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

// ---- the call a thread works for ------------------------------------------------------------
// A context variable, not a thread-local: the work hands its context on to the threads it
// starts itself (asyncio.to_thread, anyio's workers, _run_in_thread), and the provider
// requests run there. Its value is a capsule holding a std::shared_ptr<Call>.

constexpr const char* kCallCapsule = "zemra.servers.Call";

PyObject* the_call_variable = nullptr;  // made on first use, with the GIL held; never freed

PyObject* call_variable() {
    if (!the_call_variable) the_call_variable = PyContextVar_New("zemra_servers_call", nullptr);
    if (!the_call_variable) throw pyb::error_already_set();
    return the_call_variable;
}

// The call of the current context, or none; C API only, for the audit hook (which is
// installed once the variable exists). -1 with a Python error set when it cannot be read.
int call_of_context(std::shared_ptr<Call>& out) {
    PyObject* value = nullptr;
    if (PyContextVar_Get(the_call_variable, nullptr, &value) < 0) return -1;
    if (!value) return 0;
    if (auto* p = static_cast<std::shared_ptr<Call>*>(PyCapsule_GetPointer(value, kCallCapsule))) out = *p;
    else PyErr_Clear();
    Py_DECREF(value);
    return 0;
}

std::shared_ptr<Call> current_call() {
    std::shared_ptr<Call> call;
    call_variable();
    if (call_of_context(call) < 0) throw pyb::error_already_set();
    return call;
}

// `work` run as the work of `call`: the threads it runs on, and those they start with a copy
// of their context, count as the call's. Its sockets are closed when the work ends.
pyb::cpp_function as_call(pyb::object work, const std::shared_ptr<Call>& call) {
    pyb::capsule value(new std::shared_ptr<Call>(call), kCallCapsule,
                       [](PyObject* o) { delete static_cast<std::shared_ptr<Call>*>(PyCapsule_GetPointer(o, kCallCapsule)); });
    return pyb::cpp_function([work, call, value]() {
        PyObject* token = PyContextVar_Set(call_variable(), value.ptr());
        if (!token) throw pyb::error_already_set();
        struct Reset {
            PyObject* token;
            std::shared_ptr<Call> call;
            ~Reset() {
                PyObject *type, *exc, *trace;
                PyErr_Fetch(&type, &exc, &trace);
                if (PyContextVar_Reset(the_call_variable, token) < 0) PyErr_Clear();
                PyErr_Restore(type, exc, trace);
                Py_DECREF(token);
                std::lock_guard<std::mutex> lock(state().mu);
                call->close_sockets(false);
            }
        } reset{token, call};
        return work();
    });
}

// What a stopped call's thread meets at its next connection (see watch_calls): a
// BaseException, as asyncio's CancelledError is, so that no client retries it as a failed
// request. Made on first use, with the GIL held, before the audit hook is installed; never
// freed.
PyObject* the_stopped_class = nullptr;

PyObject* stopped_class() {
    if (!the_stopped_class)
        the_stopped_class = PyErr_NewExceptionWithDoc("zemra.servers.CallCancelled",
                                                      "The client cancelled the tool call this thread worked for.",
                                                      PyExc_BaseException, nullptr);
    if (!the_stopped_class) throw pyb::error_already_set();
    return the_stopped_class;
}

constexpr const char* kStoppedText = "the client cancelled the call";

[[noreturn]] void raise_stopped() {
    PyErr_SetString(stopped_class(), kStoppedText);
    throw pyb::error_already_set();
}

// Sees every socket that a call's thread connects (the provider clients' connections) and,
// from Python 3.12 on, every time.sleep it takes (a client's wait before a retry): a stopped
// call's thread is refused both, so that it ends, and the sockets are kept to be shut when the
// call is stopped. On 3.11 a client's retry after the shut connection waits out its back-off
// first (OpenAI's: at most 0.5 s) and is then refused its connection.
int watch_calls(const char* event, PyObject* args, void*) {
    bool connect = std::strcmp(event, "socket.connect") == 0;
    if (!connect && std::strcmp(event, "time.sleep") != 0) return 0;
    std::shared_ptr<Call> call;
    if (call_of_context(call) < 0) return -1;
    if (!call) return 0;
    int fd = -1;
    if (connect && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 0) {
        fd = PyObject_AsFileDescriptor(PyTuple_GET_ITEM(args, 0));
        if (fd < 0) PyErr_Clear();
    }
    std::lock_guard<std::mutex> lock(state().mu);
    if (call->stopped) {
        PyErr_SetString(the_stopped_class, kStoppedText);
        return -1;
    }
    if (fd < 0) return 0;
    auto& sockets = call->sockets;
    for (size_t i = 0; i < sockets.size();) {
        struct stat st {};
        if (::fstat(sockets[i].fd, &st) == 0 && st.st_ino == sockets[i].inode) {
            ++i;
            continue;
        }
        ::close(sockets[i].copy);
        sockets.erase(sockets.begin() + static_cast<long>(i));
    }
    struct stat st {};
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return 0;
    if (::fstat(copy, &st) != 0) {
        ::close(copy);
        return 0;
    }
    sockets.push_back({copy, fd, st.st_ino});
    return 0;
}

// Cancelled: kills the call's child and shuts its connections down, which wakes a thread
// waiting on one (a closed descriptor would not). Needs no GIL.
void stop(Call& call) {
    std::lock_guard<std::mutex> lock(state().mu);
    call.stopped = true;
    if (call.pid) ::kill(call.pid, SIGKILL);
    call.close_sockets(true);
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
    static PyObject* awaiting = nullptr;
    pyb::module_ anyio = pyb::module_::import("anyio");
    if (!places) places = anyio.attr("CapacityLimiter")(kOwnThreads).release().ptr();
    static bool watching = false;
    if (!watching) {
        call_variable();
        stopped_class();
        if (PySys_AddAuditHook(watch_calls, nullptr) < 0) throw pyb::error_already_set();
        watching = true;
    }
    if (!awaiting) {
        pyb::dict scope;
        scope["asyncio"] = pyb::module_::import("asyncio");
        scope["threading"] = pyb::module_::import("threading");
        scope["contextvars"] = pyb::module_::import("contextvars");
        // A thread of its own for each call, which ends with the work (a pool would keep
        // it). A cancelled call is stopped and gives its place back at once.
        pyb::exec(R"(
async def on_own_thread(work, stop, places):
    async with places:
        loop = asyncio.get_running_loop()
        done = loop.create_future()

        def settle(value, error):
            if not done.done():
                done.set_exception(error) if error is not None else done.set_result(value)

        def run():
            value = error = None
            try:
                value = work()
            except BaseException as exc:
                error = exc
            try:
                loop.call_soon_threadsafe(settle, value, error)
            except RuntimeError:  # the loop is closed: the server is on its way out
                pass

        # In a copy of the caller's context, as the SDK's own workers run.
        context = contextvars.copy_context()
        threading.Thread(target=context.run, args=(run,), name="zemra-call", daemon=True).start()
        try:
            return await done
        except asyncio.CancelledError:
            stop()
            raise
)",
                  scope);
        awaiting = pyb::object(scope["on_own_thread"]).release().ptr();
    }
    auto call = std::make_shared<Call>();
    pyb::cpp_function stop_call([call]() { stop(*call); });
    return pyb::handle(awaiting)(as_call(work, call), stop_call, pyb::handle(places));
}

void raise_if_stopped() {
    std::shared_ptr<Call> call = current_call();
    if (!call) return;
    bool stopped;
    {
        std::lock_guard<std::mutex> lock(state().mu);
        stopped = call->stopped;
    }
    if (stopped) raise_stopped();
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
    auto call = std::make_shared<Call>();
    pyb::cpp_function stop_call([call]() { stop(*call); });
    return pyb::handle(awaiting)(as_call(work, call), stop_call, pyb::handle(places));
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
    call_ = current_call();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    pid_ = pid;
    s.children.insert(pid);
    if (call_) call_->pid = pid;
    if (s.closing || (call_ && call_->stopped)) ::kill(pid, SIGKILL);
}

void ChildSlot::ended() {
    if (!pid_) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.children.erase(pid_);
    if (call_ && call_->pid == pid_) call_->pid = 0;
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
