/*
 * Checks a draft by driving the Python kernel through its stages: parse the model, parse the data,
 * compile, and solve if asked. The first stage that fails ends the check and is named in the
 * CheckResult. KernelChecker::check either runs this in the current process or hands the texts to
 * the _check_runner set on _method_base, whose answer comes back as the tuple that check_record
 * and from_check_record agree on.
 */
#include "zemra/genai/kernel_checker.hpp"

#include <filesystem>
#include <fstream>
#include <random>

#include <pybind11/pybind11.h>

namespace zemra::genai {

namespace pyb = pybind11;
using namespace pybind11::literals;
namespace fs = std::filesystem;

namespace {

// Runs `step`; an ordinary Python exception becomes a failed result of `stage`.
template <class F>
bool attempt(CheckResult& r, const char* stage, F&& step) {
    try {
        step();
        return true;
    } catch (pyb::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through and
        // stop the run instead of counting as a faulty draft.
        if (!e.matches(PyExc_Exception)) throw;
        pyb::object exc = e.value();
        r.ok = false;
        r.stage = stage;
        r.message = pyb::str(exc);
        // An exception raised without arguments has an empty text; its class name is used so that
        // the message still says something.
        if (r.message.empty()) r.message = pyb::str(pyb::type::handle_of(exc).attr("__name__"));
        pyb::object line = pyb::getattr(exc, "lineno", pyb::none());
        // Exceptions without an integer lineno give 0, the value for no line.
        r.line = pyb::isinstance<pyb::int_>(line) ? line.cast<long>() : 0;
        return false;
    }
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Owns a new folder and deletes it with its content when the scope ends, also on an exception.
struct TempDir {
    fs::path path;
    TempDir() {
        std::random_device rd;
        for (int i = 0; i < 100; ++i) {
            fs::path p = fs::temp_directory_path() / ("zemra_genai_" + std::to_string(rd()));
            // Returns false if the name already exists, in which case another random name is
            // tried, so a folder of another process is not reused.
            if (fs::create_directory(p)) {
                fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
                path = p;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

// A feasible solution is enough; optimality need not be proven. Other statuses, including an empty
// one, count as failure.
bool solved(const std::string& status) {
    return status == "OPTIMAL" || status == "FEASIBLE" || status == "optimal" || status == "feasible";
}

}  // namespace

pyb::tuple check_record(const CheckResult& r) {
    // The message travels as bytes because making a str would fail on text that is not valid
    // UTF-8. The order must match the indexes in from_check_record, where the message comes before
    // the line.
    return pyb::make_tuple(r.ok, r.stage, pyb::bytes(r.message), r.line, r.status);
}

CheckResult from_check_record(pyb::handle record) {
    pyb::tuple t = pyb::reinterpret_borrow<pyb::tuple>(record);
    CheckResult r;
    r.ok = t[0].cast<bool>();
    r.stage = t[1].cast<std::string>();
    r.message = t[2].cast<std::string>();
    r.line = t[3].cast<long>();
    r.status = t[4].cast<std::string>();
    return r;
}

CheckResult KernelChecker::check(const std::string& model, const std::string& data, bool solve) {
    // Looked up on each check, so a runner set after loading takes effect. None, the module's
    // initial value, means checking in this process.
    pyb::object runner = pyb::getattr(pyb::module_::import("zemra.genai._method_base"), "_check_runner", pyb::none());
    if (runner.is_none()) return check_here(model, data, solve);
    return from_check_record(runner(pyb::bytes(model), pyb::bytes(data), solve));
}

CheckResult KernelChecker::check_here(const std::string& model, const std::string& data, bool solve) {
    CheckResult r;
    pyb::module_ kernel = pyb::module_::import("zemra.zemra_kernel");
    if (!attempt(r, "model", [&] { kernel.attr("OPLParser")().attr("parse")(kernel.attr("OPLLexer")().attr("tokenize")(model)); }))
        return r;
    if (!blank(data) &&
        !attempt(r, "data", [&] { kernel.attr("OPLDataParser")().attr("parse")(kernel.attr("OPLDataLexer")().attr("tokenize")(data)); }))
        return r;
    // Blank data becomes None, so the compiler is told that there is no data rather than given an
    // empty text.
    pyb::object data_arg = blank(data) ? pyb::none() : pyb::object(pyb::str(data));
    if (!attempt(r, "compile", [&] { kernel.attr("OPLCompiler")().attr("compile_model")(model, data_arg, "solver"_a = "scipy"); }))
        return r;
    if (solve) {
        TempDir dir;
        fs::path mp = dir.path / "model.mod", dp = dir.path / "data.dat";
        write_file(mp, model);
        write_file(dp, data);
        pyb::object result;
        bool ran = attempt(r, "solve", [&] {
            // The generated program prints its report; keep it off our caller's stdout.
            pyb::module_ io = pyb::module_::import("io");
            pyb::object redirect = pyb::module_::import("contextlib").attr("redirect_stdout")(io.attr("StringIO")());
            // The context manager is entered and left by hand, so both the failing and the normal
            // path must call __exit__, or stdout would stay redirected after the check.
            redirect.attr("__enter__")();
            try {
                result = pyb::module_::import("zemra").attr("solve")(mp.string(), dp.string(), "solver"_a = "scipy");
            } catch (...) {
                redirect.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
                throw;
            }
            redirect.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        });
        if (!ran) {
            // An exception from the solve may carry a lineno that does not point into the draft,
            // so it is dropped.
            r.line = 0;
            return r;
        }
        pyb::object status = pyb::isinstance<pyb::dict>(result) ? result.attr("get")("status") : pyb::none();
        r.status = status.is_none() ? "" : std::string(pyb::str(status));
        // A solve that ran without an exception still fails the draft if its status is not
        // accepted; r.status keeps that status for the caller.
        if (!solved(r.status)) {
            pyb::object msg = pyb::isinstance<pyb::dict>(result) ? result.attr("get")("message") : pyb::none();
            r.ok = false;
            r.stage = "solve";
            r.message = "the solver reports " + (r.status.empty() ? std::string("no status") : r.status) +
                        (msg.is_none() ? std::string() : ": " + std::string(pyb::str(msg))) +
                        ". A model of the problem should have an optimal solution; check the constraints and the data.";
            return r;
        }
    }
    r.ok = true;
    return r;
}

}  // namespace zemra::genai
