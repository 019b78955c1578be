// What keeps a server responsive and lets it go: a cap on the child processes that run at
// once, the list of those running, and the exit when the client closes standard input or a
// signal (SIGTERM, SIGINT, SIGHUP) asks the server to end.
#pragma once

#include <functional>
#include <memory>
#include <sys/types.h>

#include <pybind11/pybind11.h>

namespace zemra::servers {

// How many compiles and solves may run at once (default: the number of cores).
inline constexpr const char* kMaxSolvesVariable = "ZEMRA_MCP_MAX_SOLVES";

// The value of kMaxSolvesVariable (ValueError when it is no positive whole number).
int max_children();

// An awaitable that runs `work` (a callable without arguments) on a thread of its own once one
// of the kMaxSolvesVariable places is free, and gives its result. Awaiting a place holds no
// thread: calls beyond the cap wait on the event loop, and the server keeps answering. When
// the await is cancelled (the client cancelled the call), the child that `work` started, or
// starts from then on, is killed and the place is given up at once.
pybind11::object when_child_place_free(pybind11::object work);

// How many tool calls run on threads of their own at once: as many as the SDK's pool let
// through before the tools stopped using it.
inline constexpr int kOwnThreads = 40;

// An awaitable that runs `work` (a callable without arguments) on a thread of its own, outside
// the SDK's pool, at most kOwnThreads at a time, and gives its result: the SDK reads its input
// on that pool, so a call that waits long (on a language model) must not hold one of its
// threads. Calls beyond the cap wait on the event loop, holding no thread. A cancelled call
// gives its place back at once and is stopped: its child is killed, the connections its
// threads opened (those that `work` starts with a copy of its context count) are shut down,
// and from then on a connection (and, from Python 3.12 on, a time.sleep, as a client takes
// before a retry) raises a BaseException in its threads, so that they end without waiting for
// the provider.
pybind11::object on_thread_of_its_own(pybind11::object work);

// Raises that BaseException when the call the current thread works for was cancelled: the
// last check before work that a cancelled call must not do (writing a client's files).
void raise_if_stopped();

// Holds one of the kMaxSolvesVariable slots for its lifetime. Waiting for a slot releases the
// GIL; a server that is shutting down refuses with RuntimeError.
struct Call;

class ChildSlot {
public:
    ChildSlot();
    ~ChildSlot();
    ChildSlot(const ChildSlot&) = delete;
    ChildSlot& operator=(const ChildSlot&) = delete;
    // The child now running in this slot: killed if the server shuts down meanwhile.
    void started(pid_t pid);
    void ended();

private:
    pid_t pid_ = 0;
    std::shared_ptr<Call> call_;  // the awaited call this child works for, if any
};

// Work that the exit must not cut in two (replacing a client's files): the exit waits until
// it is done (at most kLongestUnbrokenWork seconds). Taking one while the server is shutting
// down refuses with RuntimeError, so work begun after that changes nothing.
class UnbrokenWork {
public:
    UnbrokenWork();
    ~UnbrokenWork();
    UnbrokenWork(const UnbrokenWork&) = delete;
    UnbrokenWork& operator=(const UnbrokenWork&) = delete;
};
inline constexpr int kLongestUnbrokenWork = 5;

// Runs `serve` (the SDK's stdio loop). When standard input closes, or SIGTERM, SIGINT or
// SIGHUP comes, the same exit runs at once: running children are killed, waiting calls
// refused, the private folders of calls in flight removed, UnbrokenWork let finish, and the
// process ends even if a worker thread is still busy (a provider call): with exit status 0
// when the input closed, by the signal itself (default action) when one came.
[[noreturn]] void serve_until_stdin_closes(const std::function<void()>& serve);

}  // namespace zemra::servers
