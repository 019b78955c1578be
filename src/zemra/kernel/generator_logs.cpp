#include "zemra/kernel/generator_logs.hpp"

namespace zemra::kernel {

namespace {

// The sparse generator's instance logger is named after its class.
constexpr const char* kLoggers[] = {"zemra.matrixgen", "zemra.apigen", "SciPyCSCCodeGenerator"};

}  // namespace

GeneratorLogs::GeneratorLogs(Mode mode) {
    pyb::module_ logging = pyb::module_::import("logging");
    pyb::object handler;
    if (mode == Mode::shown) {
        handler = logging.attr("StreamHandler")(pyb::module_::import("sys").attr("stderr"));
        handler.attr("setFormatter")(logging.attr("Formatter")("[%(levelname)s] %(name)s: %(message)s"));
    } else {
        // Only warnings are taken: debug traces (one per summand) are not kept. A plain handler
        // whose emit keeps the record (a BufferingHandler's work, without importing
        // logging.handlers and the socket and pickle modules behind it on every first solve).
        handler = buffer_ = logging.attr("Handler")(logging.attr("WARNING"));
        buffer_.attr("emit") = pyb::cpp_function([records = records_](pyb::handle record) mutable { records.append(record); });
        // Only this thread's records: another thread may compile at the same time.
        pyb::object thread = pyb::module_::import("threading").attr("get_ident")();
        buffer_.attr("addFilter")(pyb::cpp_function([thread](pyb::handle record) {
            pyb::object t = record.attr("thread");
            return t.is_none() || t.equal(thread);
        }));
    }
    for (const char* name : kLoggers) {
        pyb::object lg = logging.attr("getLogger")(name);
        if (mode == Mode::captured) {
            lg.attr("addHandler")(handler);
            added_.push_back(lg);
            continue;
        }
        saved_.push_back({lg, lg.attr("handlers"), lg.attr("propagate")});
        pyb::list only;
        only.append(handler);
        lg.attr("handlers") = only;
        lg.attr("propagate") = false;
    }
}

GeneratorLogs::~GeneratorLogs() {
    try {
        for (auto& lg : added_) lg.attr("removeHandler")(buffer_);
        for (auto& s : saved_) {
            s.logger.attr("handlers") = s.handlers;
            s.logger.attr("propagate") = s.propagate;
        }
    } catch (pyb::error_already_set&) {
    }
}

std::vector<std::string> GeneratorLogs::take_warnings() {
    std::vector<std::string> out;
    if (!buffer_) return out;
    for (auto rec : records_) {
        int level = rec.attr("levelno").cast<int>();
        if (level < 30 || level >= 40) continue;  // errors come back as exceptions
        std::string msg = pyb::str(rec.attr("getMessage")());
        if (msg.rfind("[SciPyCSCCodeGenerator] ", 0) == 0) msg.erase(0, 24);
        if (seen_.insert(msg).second) out.push_back(msg);
    }
    records_.attr("clear")();
    return out;
}

}  // namespace zemra::kernel
