// What keeps a server responsive and lets it go: a cap on the child processes that run at
// once, the list of those running, and the exit when the client closes standard input.
#pragma once

#include <functional>
#include <sys/types.h>

namespace zemra::servers {

// How many compiles and solves may run at once (default: the number of cores).
inline constexpr const char* kMaxSolvesVariable = "ZEMRA_MCP_MAX_SOLVES";

// Holds one of the kMaxSolvesVariable slots for its lifetime. Waiting for a slot releases the
// GIL; a server that is shutting down refuses with RuntimeError.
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
};

// Runs `serve` (the SDK's stdio loop). When standard input closes, running children are
// killed, waiting calls refused, and the process ends (exit status 0) even if a worker thread
// is still busy.
[[noreturn]] void serve_until_stdin_closes(const std::function<void()>& serve);

}  // namespace zemra::servers
