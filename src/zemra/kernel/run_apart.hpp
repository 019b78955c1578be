// HiGHS runs in a process apart from the caller's: HiGHS has crashed the process (a
// segmentation fault) on models other releases solve, in its presolve and its feasibility jump,
// and no release has been free of it. A crash there is one failed solve, which the callers
// already read as HiGHS's "solve error"; the process and its record go on.
//
// The process apart is a solver host: a Python interpreter of its own, spawned (never a fork of
// the caller, whose memory, locks, signal dispositions and output streams it would keep) with
// the caller's interpreter, path and Python settings, and kept for the runs that follow. It
// takes nothing of the caller's but what a run sends over its socket; its standard streams are
// the null device, it ignores Ctrl-C in a process group of its own, writes no core file, and
// ends when its caller's end of the socket closes. A host that crashed is replaced at the next
// run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemra::kernel {

// One HiGHS option as plain values.
struct HighsOption {
    enum Kind : int { Bool, Int, Double, Text };
    std::string name;
    int kind = Bool;
    long long whole = 0;
    double real = 0.0;
    std::string text;
};

// Everything one run needs, as plain values: the host rebuilds the HiGHS object from it.
struct RunRequest {
    std::vector<HighsOption> options;
    int64_t num_col = 0, num_row = 0;
    bool mip = false;  // the dual bound is read
    std::vector<double> cost, col_lower, col_upper, row_lower, row_upper, a_value;
    std::vector<int32_t> a_start, a_index, integrality;
    int threads = 0;  // HiGHS's threads in a process apart (0: HiGHS's own choice)
};

// What the caller needs of one run: all plain values, sent back over a socket.
struct RunFacts {
    int run = 0;           // HighsStatus of run()
    bool refused = false;  // HiGHS refused the model (passModel failed)
    int model_status = 0;  // HighsModelStatus
    std::string model_text, primal_text;  // their texts
    double objective = 0.0, dual_bound = 0.0;
    long long simplex = 0, ipm = 0, crossover = 0;  // iteration counts
    long long nodes = -1;  // a MIP's branch-and-bound nodes (0: presolve alone settled it)
    std::vector<double> x;                          // the column values
    bool interrupted = false;                       // Ctrl-C reached the solver
    int crash_signal = 0;  // the signal that ended the process apart (-1: it ended otherwise), 0 where it went on
    std::string error;     // an exception raised in the run, as its text; where crash_signal is set, why
};

// Runs HiGHS on a request and reads its facts. `fresh`: the first run of this process, whose
// HiGHS scheduler starts afresh; `apart`: the run is in a process apart, where the request's
// thread count applies.
using HighsRun = RunFacts (*)(const RunRequest& request, bool fresh, bool apart);

// Sends the run to the solver host (started at the first call) and returns the facts it read;
// where the host dies in the run, crash_signal says how. A host started with another
// interpreter, path or Python settings than this process has now is replaced. A run while
// another thread's holds the host goes to a host spawned for it alone. The wait has an end: a
// host that answers nothing within the run's time limit and a margin, within a second of the
// caller asking it to stop, or that is stopped, is ended, and the run read as failed (its cause
// in `error`, crash_signal -1) or, after Ctrl-C, as interrupted. Ctrl-C counts where this
// process's Python handlers raise KeyboardInterrupt in the main thread's wait: then the host is
// asked to stop the run; a Ctrl-C ignored or only noted never stops it. A host that cannot
// start is the run's failure too, with its cause: HiGHS never runs in the caller's process (a
// crash would end it). The caller holds the GIL. Where there is no POSIX spawn, calls `run`
// in this process.
RunFacts run_apart(const RunRequest& request, HighsRun run);

// A run started in a host of its own while the caller goes on (a check it would otherwise run
// after the run it awaits), read by finish_aside. One not started leaves the run to the caller.
struct RunAside {
    int slot = -1;  // the host that runs it; -1: none
    std::optional<double> bound;  // the wait's bound, from its time limit
    std::chrono::steady_clock::time_point sent;
    RunAside() = default;
    RunAside(RunAside&& o) noexcept : slot(o.slot), bound(o.bound), sent(o.sent) { o.slot = -1; }
    RunAside& operator=(RunAside&&) = delete;
    RunAside(const RunAside&) = delete;
    ~RunAside();  // a run never read is ended with its host
    bool started() const { return slot >= 0; }
};

// Sends `request` to the second solver host (started where this process has none) and returns
// at once; not started where that host is busy or cannot take it, or Ctrl-C is waiting (left
// for the caller's next run).
RunAside run_aside(const RunRequest& request, HighsRun run);

// The facts of a run started aside, waited for as run_apart waits. Where `stop_after` seconds
// from its start pass first, it is stopped as its own time limit would (HiGHS's model status
// "Time limit reached", with its best point where it has one).
RunFacts finish_aside(RunAside& aside, std::optional<double> stop_after);

// Starts the solver host where this process has none, and returns at once: the host loads
// HiGHS while the caller goes on (to read and compile its model). Where it cannot start, the
// first run says why. `threads`: those of the runs to come (HiGHS's scheduler, started now,
// keeps them).
void start_host_early(int threads);

// The solver host's own loop, in the process spawned for it (never returns): serves the runs
// `caller` sends on `fd` with `run`. `early`: the threads of a warm-up run made at once (< 0:
// none).
[[noreturn]] void serve_host(int fd, long caller, HighsRun run, int early);

// In the solver host, during a run: ends the host where the process it serves is gone.
void leave_if_orphaned();

// Whether the run is to stop: in the solver host, as its caller asked; in this process, as
// Python's signal handlers say (any exception they raise counts, and is cleared).
bool ctrl_c_taken();

// A solve in a thread other than the main one, for as long as it lasts: at the interpreter's
// exit, such a thread must not take the GIL back inside C++ frames (the finalizing interpreter
// ends it there). One that starts while the interpreter exits blocks for good.
class ThreadSolve {
public:
    ThreadSolve();
    ~ThreadSolve();
    ThreadSolve(const ThreadSolve&) = delete;
    ThreadSolve& operator=(const ThreadSolve&) = delete;

private:
    bool counted_;
};

// At the interpreter's exit, before it is finalized: idle hosts are ended, the threads in a
// solve get a while to reach their wait on a host, and from then on a thread whose wait ends
// never resumes Python (it blocks; the process is ending).
void hosts_at_exit();

}  // namespace zemra::kernel
