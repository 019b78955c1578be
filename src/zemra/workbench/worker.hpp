// The studio's worker threads and their calls into Python.
//
// At interpreter exit Python ends a daemon thread that waits for the GIL by unwinding its stack
// (pthread_exit). Unwinding native frames releases the Python references they hold, without the
// GIL and on a finalised interpreter: a crash at exit. Two guards:
// - `start` counts running workers; while one runs when the interpreter starts to shut down,
//   an exit hook waits a moment for it and, where the exit status is known, ends the process
//   before finalisation (the workers' native frames, ours and those of the modules they call,
//   are then never unwound);
// - a worker makes its calls that may wait (any call running Python code) through `call`, which
//   stops the thread for good at that point instead of unwinding, as newer Pythons do.
#pragma once

#include <pybind11/pybind11.h>

#include <cxxabi.h>
#include <unistd.h>

#include <utility>

namespace zemra::workbench::worker {

namespace py = pybind11;

// fn(*args, **kwargs). Arguments are built before the call, so no temporary of the call is
// live in this frame while Python runs.
inline py::object call_with(py::handle fn, const py::tuple& args, const py::dict& kwargs) {
    PyObject* result = nullptr;
    try {
        result = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
    } catch (abi::__forced_unwind&) {
        for (;;) ::pause();
    }
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

template <class... Args>
py::object call(py::handle fn, Args&&... args) {
    py::tuple t = py::make_tuple(std::forward<Args>(args)...);
    py::dict none;
    return call_with(fn, t, none);
}

// Starts `target` (a callable) on a daemon thread, counted while it runs.
void start(py::object target);

// Workers running now.
int running();

// The status the program will end with, for the exit hook (see worker.cpp).
void set_exit_status(int status);

}  // namespace zemra::workbench::worker
