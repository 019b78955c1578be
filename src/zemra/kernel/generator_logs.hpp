// The generators' log records while one compile or solve runs. They log to "zemra.matrixgen" and
// "zemra.apigen"; the package gives its logger only a NullHandler, so where records go is the
// application's choice. Their warnings are also collected here, for the command to print in its
// own form and for `solve` to put in its result record.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

namespace zemra::kernel {

namespace pyb = pybind11;

class GeneratorLogs {
public:
    enum class Mode {
        kept,      // the records go only here (the command)
        shown,     // the records go to standard error as they come (the command with --verbose)
        captured,  // the warnings are collected besides whatever the application does with them
    };
    explicit GeneratorLogs(Mode mode);
    ~GeneratorLogs();
    GeneratorLogs(const GeneratorLogs&) = delete;
    GeneratorLogs& operator=(const GeneratorLogs&) = delete;

    // The warnings recorded since the last call, each text once.
    std::vector<std::string> take_warnings();

private:
    struct Saved {
        pyb::object logger, handlers, propagate;
    };
    pyb::object buffer_;              // the handler that keeps the records (captured mode)
    pyb::list records_;
    std::vector<Saved> saved_;        // loggers whose handlers this replaced
    std::vector<pyb::object> added_;  // loggers this added its buffer to
    std::unordered_set<std::string> seen_;
};

}  // namespace zemra::kernel
