// The `zemra` command: its arguments, its report of the solution, the program it writes.
#include "zemra/kernel/command.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "zemra/kernel/array_solve.hpp"
#include "zemra/kernel/compiler.hpp"
#include "zemra/kernel/compiler_internal.hpp"
#include "zemra/kernel/generator_logs.hpp"
#include "zemra/kernel/highs_outcome.hpp"
#include "zemra/kernel/gurobi_outcome.hpp"
#include "zemra/kernel/kernel.hpp"
#include "zemra/kernel/output_aside.hpp"

namespace zemra::kernel {

namespace {

const char* kUsage =
    "usage: zemra MODEL.mod [DATA.dat] [--solver NAME] [--time-limit SECONDS] [--program FILE] [--all] [--verbose]\n"
    "       zemra --version\n"
    "\n"
    "Solves an OPL model with its data and prints the status, the objective and the\n"
    "nonzero solution values; with --program, writes the generated Python program instead.\n"
    "\n"
    "options:\n"
    "  --solver NAME    highs (the default) or scipy: one and the same path, a program that\n"
    "                   solves with HiGHS through SciPy's linprog; gurobi: a program for the\n"
    "                   Gurobi Python interface (gurobipy)\n"
    "  --time-limit SECONDS\n"
    "                   stop the solver after SECONDS and report the best solution found\n"
    "                   (status TIME_LIMIT); with --program, written into the program\n"
    "  --program FILE   write the generated program to FILE ('-' for standard output)\n"
    "                   instead of solving\n"
    "  --all            also print the auxiliary columns of logical constraints\n"
    "  --verbose        let the generators' log records through to standard error\n"
    "  --version        print the version\n"
    "  -h, --help       print this help\n"
    "\n"
    "exit codes:\n"
    "  0  an optimal solution was found (or the program was written)\n"
    "  1  an error: in the command line, a file, the model or the data, or a solver\n"
    "     status other than OPTIMAL, INFEASIBLE and UNBOUNDED (ERROR, TIME_LIMIT,\n"
    "     ITERATION_LIMIT: no optimum proven, with or without a solution)\n"
    "  2  the model was solved and has no optimum: INFEASIBLE or UNBOUNDED\n"
    "  130  stopped by Ctrl-C (INTERRUPTED)";

constexpr int kExitOptimal = 0, kExitError = 1, kExitNoOptimum = 2, kExitInterrupted = 130;

// Text from the model (names, string elements, messages quoting them) reaches the terminal:
// control characters but the line break are shown escaped, so that none acts on the terminal.
std::string printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    char buf[8];
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {  // C1 controls, U+0080..U+009F
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[++i]));
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void print_out(const std::string& s) { pyb::print(printable(s)); }
void print_err(const std::string& s) {
    pyb::print(printable(s), pyb::arg("file") = pyb::module_::import("sys").attr("stderr"));
}

// A number in 15 significant digits: every digit a double holds for certain (an objective of
// 17199999499998 read 1.71999995e+13 at 10), none of a solve's rounding noise (2.9999999999999996
// reads 3).
std::string text_of(pyb::handle v) {
    if (PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyObject_HasAttrString(v.ptr(), "__float__")) {
        try {
            return pyb::str(pyb::module_::import("builtins").attr("format")(v, ".15g"));
        } catch (pyb::error_already_set&) {
        }
    }
    return pyb::str(v);
}

// Which entries of a solution are auxiliary columns of logical constraints, and whether they
// are shown.
struct SolutionView {
    std::unordered_set<std::string> auxiliary;  // what the sparse generator says it added
    bool gurobi = false;  // the Gurobi program names its own aux$<n>: '$' stands in no model name
    bool all = false;
    bool is_auxiliary(const std::string& n) const { return auxiliary.count(n) || (gurobi && n.rfind("aux$", 0) == 0); }
};

// The model's nonzero values, then one line counting the nonzero auxiliary columns, the ones
// --all adds to the listing (a zero, -0.0 too, is listed by neither).
void print_solution(const pyb::dict& sol, const SolutionView& view) {
    std::vector<std::string> lines;
    size_t hidden = 0;
    const pyb::object to_float = pyb::module_::import("builtins").attr("float");
    for (auto item : sol) {
        std::string name = pyb::str(item.first);
        double v = 0.0;
        try {
            v = pyb::cast<double>(to_float(item.second));
        } catch (pyb::error_already_set&) {
            v = 1.0;  // not a number: show it
        }
        if (std::fabs(v) <= 1e-9) continue;
        if (view.is_auxiliary(name) && !view.all) {
            ++hidden;
            continue;
        }
        lines.push_back("  " + name + " = " + text_of(item.second));
    }
    print_out(lines.empty() ? "Solution: all values are zero" : "Solution (nonzero values):");
    for (const auto& l : lines) print_out(l);
    if (hidden)
        print_out("  (" + std::to_string(hidden) + " auxiliary column" + (hidden == 1 ? "" : "s") +
                  " of logical constraints not shown; --all shows them)");
}

// Prints the result record; returns the exit code its status means.
int report(pyb::handle result, const SolutionView& view) {
    if (!pyb::isinstance<pyb::dict>(result)) {
        print_out("Result: " + std::string(pyb::str(result)));
        return kExitError;
    }
    pyb::dict r = pyb::reinterpret_borrow<pyb::dict>(result);
    std::string status = r.contains("status") ? std::string(pyb::str(r["status"])) : std::string("unknown");
    print_out("Status: " + status);
    if (r.contains("objective_value") && !r["objective_value"].is_none())
        print_out("Objective: " + text_of(r["objective_value"]));
    if (r.contains("message") && !r["message"].is_none() && !std::string(pyb::str(r["message"])).empty())
        print_out("Message: " + std::string(pyb::str(r["message"])));
    std::string up = status;
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
    int code = up == "OPTIMAL"                         ? kExitOptimal
               : up == "INFEASIBLE" || up == "UNBOUNDED" ? kExitNoOptimum
               : up == "INTERRUPTED"                     ? kExitInterrupted
                                                         : kExitError;
    if (r.contains("solution") && pyb::isinstance<pyb::dict>(r["solution"])) print_solution(r["solution"], view);
    return code;
}

// "Syntax error on line 7: x" -> "x": the command states the line itself.
std::string without_line_prefix(const std::string& msg) {
    for (const char* p : {"Syntax error on line ", "Semantic error on line "}) {
        if (msg.rfind(p, 0) != 0) continue;
        size_t colon = msg.find(": ", std::strlen(p));
        if (colon != std::string::npos) return msg.substr(colon + 2);
    }
    return msg;
}

std::string located(const std::string& file, const char* where, long line, const std::string& msg) {
    std::string out = "zemra: " + file + ": error in the " + where;
    if (line > 0) out += " (line " + std::to_string(line) + ")";
    return out + ": " + without_line_prefix(msg);
}

// Whether two paths name one file (through links and other spellings alike).
bool same_file(const std::string& a, const std::string& b) {
    try {
        return pyb::module_::import("os").attr("path").attr("samefile")(a, b).cast<bool>();
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return false;  // one of them does not exist
    }
}

// A reader never meets a half-written program, nor a truncated one if writing fails: it goes
// to a temporary file beside the target and is renamed into place.
void write_program(pyb::object code, const std::string& target) {
    if (!pyb::str(code).cast<std::string>().ends_with("\n")) code = code + pyb::str("\n");
    if (target == "-") {
        pyb::object out = pyb::module_::import("sys").attr("stdout");
        out.attr("write")(code);
        out.attr("flush")();
        return;
    }
    pyb::module_ os = pyb::module_::import("os");
    pyb::object path = os.attr("path");
    if (path.attr("isdir")(target).cast<bool>()) {
        PyErr_SetObject(PyExc_IsADirectoryError, pyb::make_tuple(21, "is a directory", target).ptr());
        throw pyb::error_already_set();
    }
    pyb::object real = path.attr("realpath")(target);  // a link keeps pointing to the program
    if (!path.attr("isdir")(path.attr("dirname")(real)).cast<bool>()) {
        PyErr_SetObject(PyExc_FileNotFoundError, pyb::make_tuple(2, "no such directory", target).ptr());
        throw pyb::error_already_set();
    }
    pyb::tuple made = pyb::module_::import("tempfile").attr("mkstemp")(
        pyb::arg("dir") = path.attr("dirname")(real),
        pyb::arg("prefix") = pyb::str(".") + path.attr("basename")(real) + pyb::str("."), pyb::arg("suffix") = ".tmp");
    pyb::object tmp = made[1];
    try {
        pyb::object f = os.attr("fdopen")(made[0], "w", pyb::arg("encoding") = "utf-8");
        try {
            f.attr("write")(code);
            f.attr("close")();
        } catch (...) {
            f.attr("close")();
            throw;
        }
        // mkstemp makes the file private; the program gets the mode a new file would have.
        int mode;
        if (path.attr("exists")(real).cast<bool>()) {
            mode = os.attr("stat")(real).attr("st_mode").cast<int>() & 07777;
        } else {
            int mask = os.attr("umask")(0).cast<int>();
            os.attr("umask")(mask);
            mode = 0666 & ~mask;
        }
        os.attr("chmod")(tmp, mode);
        os.attr("replace")(tmp, real);
    } catch (...) {
        try {
            os.attr("unlink")(tmp);
        } catch (pyb::error_already_set&) {
        }
        throw;
    }
}

struct Options {
    std::vector<std::string> files;
    std::string solver = "highs";
    std::optional<std::string> program;
    bool all = false, verbose = false;
    std::optional<std::string> time_limit;
};

// The program reads the limit from its results container, set before its own lines run.
pyb::object with_time_limit(pyb::object code, const SolveLimits& limits) {
    if (!limits.time_limit) return code;
    std::string head = "# Seconds the solver may take (zemra --time-limit).\ntry:\n    results_container\nexcept NameError:\n"
                       "    results_container = {}\nresults_container['time_limit'] = " +
                       std::string(pyb::repr(pyb::float_(*limits.time_limit))) + "\n";
    return pyb::str(head) + code;
}

}  // namespace

namespace {
int run_command();
}

// A reader that closes the pipe early (`zemra ... --program - | head -1`) ends the command
// quietly, with the status a shell gives a command killed by SIGPIPE.
int main_command() {
    try {
        return run_command();
    } catch (pyb::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) {  // Ctrl-C outside the solver
            print_err("zemra: interrupted");
            return kExitInterrupted;
        }
        if (!e.matches(PyExc_BrokenPipeError)) throw;
        // Python's own flush of stdout at exit would hit the closed pipe again.
        pyb::module_ os = pyb::module_::import("os");
        pyb::object devnull = os.attr("open")(os.attr("devnull"), os.attr("O_WRONLY"));
        os.attr("dup2")(devnull, pyb::module_::import("sys").attr("stdout").attr("fileno")());
        return 128 + 13;
    }
}

namespace {
int run_command() {
    pyb::list argv = pyb::module_::import("sys").attr("argv");
    std::vector<std::string> args;
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(pyb::str(argv[i]));
    Options opt;
    // The usage line and the mistake, not the whole help: the mistake stays in sight.
    auto usage_error = [](const std::string& msg) {
        const std::string usage(kUsage);
        print_err(usage.substr(0, usage.find('\n')) + "\nzemra: error: " + msg);
        return kExitError;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            print_out(kUsage);
            return kExitOptimal;
        }
        if (a == "--version") {
            std::string v = "(version unknown: the package is not installed)";  // a development build
            try {
                v = pyb::str(pyb::module_::import("importlib.metadata").attr("version")("zemra"));
            } catch (pyb::error_already_set& e) {
                if (!e.matches(PyExc_ImportError)) throw;  // PackageNotFoundError is one
            }
            print_out("zemra " + v);
            return kExitOptimal;
        }
        std::string* target = nullptr;
        std::string name;
        if (a == "--solver" || a.rfind("--solver=", 0) == 0) {
            target = &opt.solver;
            name = "--solver";
        } else if (a == "--program" || a.rfind("--program=", 0) == 0) {
            opt.program.emplace();
            target = &*opt.program;
            name = "--program";
        } else if (a == "--time-limit" || a.rfind("--time-limit=", 0) == 0) {
            opt.time_limit.emplace();
            target = &*opt.time_limit;
            name = "--time-limit";
        }
        if (a == "--all" || a == "--verbose") {
            (a == "--all" ? opt.all : opt.verbose) = true;
        } else if (target) {
            if (a.size() > name.size()) {
                *target = a.substr(name.size() + 1);
            } else {
                if (i + 1 >= args.size()) return usage_error(name + " needs a value");
                *target = args[++i];
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option '" + a + "'");
        } else {
            opt.files.push_back(a);
        }
    }
    if (opt.files.empty() || opt.files.size() > 2) return usage_error("expected a model file and an optional data file");
    SolveLimits limits;
    if (opt.time_limit) {
        char* end = nullptr;
        double t = std::strtod(opt.time_limit->c_str(), &end);
        if (opt.time_limit->empty() || *end || !(t > 0) || !std::isfinite(t))
            return usage_error("--time-limit needs a positive number of seconds, not '" + *opt.time_limit + "'");
        limits.time_limit = t;
    }
    std::string solver;
    try {
        solver = normalize_solver(pyb::str(opt.solver));
    } catch (const ValueError& e) {
        // Python callers (and the servers) read "Unknown solver ..."; the command's messages all
        // start in lower case.
        std::string msg = e.what();
        if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
        return usage_error(msg);
    }
    const std::string& model_file = opt.files[0];
    std::string data_file = opt.files.size() > 1 ? opt.files[1] : "";

    CompileNotes notes;
    // The generators' log records are for their developers: the command keeps them off the
    // terminal (--verbose lets them through) and gives their warnings in its own form, once each.
    GeneratorLogs logs(opt.verbose ? GeneratorLogs::Mode::shown : GeneratorLogs::Mode::kept);
    // The record repeats them (as the program's does): each is printed once.
    std::unordered_set<std::string> printed;
    // `solving`: the solve is on its way to a record, which gives some warnings as the solve has
    // amended them; those wait for it.
    std::vector<std::string> held;
    auto print_warnings = [&](bool solving = false) {
        if (!solving) {  // no record came
            for (const auto& w : held)
                if (printed.insert(w).second) print_err("zemra: " + model_file + ": warning: " + w);
            held.clear();
        }
        for (const auto& w : notes.warnings)
            if (printed.insert(w).second) print_err("zemra: " + (data_file.empty() ? "" : data_file + ": ") + "warning: " + w);
        notes.warnings.clear();
        for (const auto& w : logs.take_warnings()) {
            if (solving && std::find(notes.from_record.begin(), notes.from_record.end(), w) != notes.from_record.end()) {
                held.push_back(w);
                continue;
            }
            if (printed.insert(w).second) print_err("zemra: " + model_file + ": warning: " + w);
        }
    };
    try {
        pyb::object data = data_file.empty() ? pyb::object(pyb::none()) : pyb::object(pyb::str(data_file));
        if (opt.program) {
            for (const auto& input : opt.files)
                if (*opt.program != "-" && same_file(*opt.program, input)) {
                    print_err("zemra: " + *opt.program + ": is the input file " + input +
                              "; the program must go to another file");
                    return kExitError;
                }
            Compiled c = compile_files(pyb::str(model_file), data, solver, notes);
            print_warnings();
            write_program(with_time_limit(c.code, limits), *opt.program);
            if (*opt.program != "-") print_out("Program written to " + *opt.program);
            return kExitOptimal;
        }
        // The solver's and a program's own output stay off the command's report.
        pyb::object result;
        if (solver != "gurobi") start_highs_host();
        {
            std::optional<OutputAside> aside;
            result = run(pyb::str(model_file), data, solver, notes, [&] {
                print_warnings(true);  // before a solve that may take long
                aside.emplace();
            }, limits);
        }
        print_warnings(true);
        for (const auto& w : solve_warnings(result))
            if (printed.insert(w).second) print_err("zemra: " + model_file + ": warning: " + w);
        SolutionView view{{notes.auxiliary_columns.begin(), notes.auxiliary_columns.end()}, solver == "gurobi", opt.all};
        return report(result, view);
    } catch (const DataError& e) {
        print_warnings();
        print_err(located(data_file, "data", e.data_line, e.bare));
    } catch (const OplSyntaxError& e) {
        print_warnings();
        print_err(located(notes.in_data ? data_file : model_file, notes.in_data ? "data" : "model", e.lineno, e.what()));
    } catch (const SemanticError& e) {
        print_warnings();
        print_err(located(model_file, "model", e.lineno.value_or(0), e.what()));
    } catch (const PyException& e) {
        print_warnings();
        print_err(std::string("zemra: ") + e.what());
    } catch (pyb::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit) || e.matches(PyExc_BrokenPipeError))
            throw;
        print_warnings();
        pyb::object exc = e.value();
        std::string type = pyb::str(pyb::handle(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))).attr("__name__"));
        std::string msg = pyb::str(exc);
        if (e.matches(PyExc_OSError) && !exc.attr("filename").is_none()) {
            // A file that cannot be read or written: its name and the reason, in words.
            std::string reason = exc.attr("strerror").is_none() ? msg : std::string(pyb::str(exc.attr("strerror")));
            if (reason == "No such file or directory") reason = "no such file";
            if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
            print_err("zemra: " + std::string(pyb::str(exc.attr("filename"))) + ": " + reason);
        } else if (type == "SemanticError") {
            long line = 0;
            if (pyb::hasattr(exc, "lineno") && !exc.attr("lineno").is_none()) line = pyb::cast<long>(exc.attr("lineno"));
            print_err(located(model_file, "model", line, msg));
        } else {
            print_err("zemra: " + type + ": " + msg);
        }
    }
    return kExitError;
}
}  // namespace

}  // namespace zemra::kernel
