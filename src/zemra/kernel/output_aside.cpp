#include "zemra/kernel/output_aside.hpp"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace zemra::kernel {

namespace {

// Python's and C's buffers are emptied on both sides of a switch: what was written before goes to
// the real output, what the solver wrote stays out of it.
void flush_all() {
    pyb::module_ sys = pyb::module_::import("sys");
    for (const char* name : {"stdout", "__stdout__"}) {
        pyb::object s = sys.attr(name);
        if (!s.is_none()) s.attr("flush")();
    }
    std::fflush(stdout);
}

}  // namespace

OutputAside::OutputAside() {
    redirect_ = pyb::module_::import("contextlib").attr("redirect_stdout")(pyb::module_::import("io").attr("StringIO")());
    flush_all();
    saved_fd_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (saved_fd_ >= 0) {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 1) < 0) {
            ::close(saved_fd_);
            saved_fd_ = -1;
        }
        if (null >= 0) ::close(null);
    }
    try {
        redirect_.attr("__enter__")();
    } catch (...) {
        restore_fd();
        throw;
    }
}

void OutputAside::restore_fd() {
    std::fflush(stdout);
    if (saved_fd_ < 0) return;
    ::dup2(saved_fd_, 1);
    ::close(saved_fd_);
    saved_fd_ = -1;
}

OutputAside::~OutputAside() {
    try {
        redirect_.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        flush_all();
    } catch (pyb::error_already_set& e) {
        // Ctrl-C whose handler ran here is the command's still: taken again at the next check,
        // not lost to a solve with no end.
        if (e.matches(PyExc_KeyboardInterrupt)) PyErr_SetInterrupt();
    }
    restore_fd();
}

}  // namespace zemra::kernel
