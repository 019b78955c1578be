#include "zemra/workbench/worker.hpp"

#include <atomic>
#include <chrono>

namespace zemra::workbench::worker {

namespace {

std::atomic<int> g_running{0};
bool g_hook_registered = false;  // only touched with the GIL held

// Registered at the first start. atexit runs the latest registration first, so the hooks
// registered before this one (logging, multiprocessing...) still need their turn: all hooks
// are run once more here before the process ends (they bear being run twice).
void exit_hook() {
    static bool active = false;  // the hooks run below include this one
    if (active || g_running.load() == 0) return;  // a normal shutdown: nothing native is left running
    active = true;
    // Workers about to finish (a model listing) may: the shutdown then goes on as usual.
    py::object sleep = py::module_::import("time").attr("sleep");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (g_running.load() > 0 && std::chrono::steady_clock::now() < deadline) sleep(0.02);
    if (g_running.load() == 0) return;
    py::module_ sys = py::module_::import("sys");
    // An uncaught exception has been reported (and stored) already; the status of a pending
    // SystemExit is not visible here, so that case ends with 0.
    int status = py::hasattr(sys, "last_value") ? 1 : 0;
    try {
        py::module_::import("atexit").attr("_run_exitfuncs")();
    } catch (const py::error_already_set&) {
    }
    for (const char* stream : {"stdout", "stderr"}) {
        try {
            py::object f = sys.attr(stream);
            if (!f.is_none()) f.attr("flush")();
        } catch (const py::error_already_set&) {
        }
    }
    ::_exit(status);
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

}  // namespace zemra::workbench::worker
