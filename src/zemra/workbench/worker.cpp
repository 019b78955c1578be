#include "zemra/workbench/worker.hpp"

#include <atomic>
#include <chrono>
#include <optional>

namespace zemra::workbench::worker {

namespace {

std::atomic<int> g_running{0};
bool g_hook_registered = false;  // only touched with the GIL held

std::optional<int> g_exit_status;  // the status the program is known to end with

// Registered at the first start. Workers about to finish (a model listing) are given a
// moment, and the shutdown then goes on as usual. When some still run and the process's exit
// status is known (an uncaught exception was reported, or set_exit_status was called), the
// process ends here, before finalisation. Otherwise the shutdown goes on: ending the process
// here would have to guess the status of a pending SystemExit.
void exit_hook() {
    static bool active = false;  // the hooks run below include this one
    if (active || g_running.load() == 0) return;
    active = true;
    py::object sleep = py::module_::import("time").attr("sleep");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (g_running.load() > 0 && std::chrono::steady_clock::now() < deadline) sleep(0.02);
    if (g_running.load() == 0) return;
    py::module_ sys = py::module_::import("sys");
    std::optional<int> status = g_exit_status;
    if (!status && py::hasattr(sys, "last_value")) status = 1;
    if (!status) return;
    // atexit runs the latest registration first, so the hooks registered before this one
    // (logging, multiprocessing...) still need their turn: all hooks run once more here
    // (they bear being run twice).
    try {
        py::module_::import("atexit").attr("_run_exitfuncs")();
    } catch (const py::error_already_set&) {
    }
    for (const char* stream : {"stdout", "stderr", "__stdout__", "__stderr__"}) {
        try {
            py::object f = py::getattr(sys, stream, py::none());
            if (!f.is_none()) f.attr("flush")();
        } catch (const py::error_already_set&) {
        }
    }
    ::_exit(*status);
}

}  // namespace

void start(py::object target) {
    if (!g_hook_registered) {
        py::module_::import("atexit").attr("register")(py::cpp_function(&exit_hook));
        g_hook_registered = true;
    }
    py::object counted = py::cpp_function([target]() {
        struct Count {
            Count() { ++g_running; }
            ~Count() { --g_running; }
        } count;
        call(target);
    });
    py::module_::import("threading").attr("Thread")(py::arg("target") = counted, py::arg("daemon") = true).attr("start")();
}

int running() { return g_running.load(); }

void set_exit_status(int status) { g_exit_status = status; }

}  // namespace zemra::workbench::worker
