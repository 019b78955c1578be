#include "zemra/kernel/compiler.hpp"

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

#include "zemra/core/pyconv.hpp"
#include "zemra/kernel/array_solve.hpp"
#include "zemra/kernel/highs_outcome.hpp"
#include "zemra/kernel/compiler_internal.hpp"
#include "zemra/kernel/convert.hpp"
#include "zemra/kernel/generator_logs.hpp"
#include "zemra/kernel/gurobi_outcome.hpp"
#include "zemra/kernel/kernel.hpp"
#include "zemra/kernel/proven_bounds.hpp"
#include "zemra/kernel/run_apart.hpp"

namespace zemra::kernel {

namespace {

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string accepted_list() {
    std::string out;
    for (const char* n : kSolverNames) out += std::string(out.empty() ? "" : ", ") + "'" + n + "'";
    return out;
}

// A model text with nothing but blanks and comments.
bool empty_model(const std::vector<Token>& toks) {
    return std::all_of(toks.begin(), toks.end(), [](const Token& t) { return t.type == Tok::COMMENT || t.type == Tok::END; });
}

// Nodes on the longest path down from `root`; shared subtrees (expanded dexprs) are measured
// once, and the walk keeps its own stack.
int tree_depth(const NodeP& root) {
    std::unordered_map<const Node*, int> depth;
    std::vector<std::pair<const Node*, bool>> todo{{root.get(), false}};
    auto children = [](const Node* n, const std::function<void(const Node*)>& f) {
        std::vector<const Item*> items;
        for (const auto& kv : n->fields) items.push_back(&kv.second);
        while (!items.empty()) {
            const Item* i = items.back();
            items.pop_back();
            if (i->is_node()) f(i->node().get());
            else if (i->is_list())
                for (const auto& x : i->list()) items.push_back(&x);
        }
    };
    while (!todo.empty()) {
        auto [n, seen] = todo.back();
        todo.pop_back();
        if (depth.count(n)) continue;
        if (!seen) {
            todo.emplace_back(n, true);
            children(n, [&](const Node* c) {
                if (!depth.count(c)) todo.emplace_back(c, false);
            });
            continue;
        }
        int d = 0;
        children(n, [&](const Node* c) { d = std::max(d, depth[c]); });
        depth[n] = d + 1;
    }
    return depth[root.get()];
}

// The generators refuse a tree deeper than their walkers may go, without a line: name the
// statement (objective, constraint or dexpr) whose expression is the deepest.
[[noreturn]] void too_deep(const NodeP& ast) {
    int best = 0, line = 0;
    auto consider = [&](const Item& item) {
        if (!item.is_node()) return;
        int d = tree_depth(item.node());
        if (d > best) {
            best = d;
            line = decl_line(*item.node());
        }
    };
    for (const auto& d : ast->at("declarations").list()) consider(d);
    consider(ast->at("objective"));
    for (const auto& c : ast->at("constraints").list()) consider(c);
    std::string msg = "this expression is nested too deeply to be generated (" + std::to_string(best) +
                      " levels); write it in smaller parts, for example with dexprs or separate constraints";
    if (line > 0) semantic_error(line, msg);
    throw SemanticError(msg);
}

// Numbers and sizes the checks before generation cannot know (an iterator's range, a product
// of sets) end in the generator as Python errors: they become one clear model error.
template <class F>
auto size_errors(const NodeP& ast, const std::function<void(const std::string&)>& data_mistakes, F&& f) {
    try {
        return f();
    } catch (pyb::error_already_set& e) {
        if (e.matches(PyExc_RecursionError)) too_deep(ast);
        if (data_mistakes && pyb::hasattr(e.value(), "lineno")) data_mistakes(pyb::str(e.value()));
        if (e.matches(PyExc_OverflowError))
            throw SemanticError("a number in the model is too large for its use (" + std::string(pyb::str(e.value())) +
                                ")");
        if (!e.matches(PyExc_MemoryError) &&
            !(e.matches(PyExc_ValueError) && std::string(pyb::str(e.value())).rfind("vector::", 0) == 0))
            throw;
        throw SemanticError("the model is too large to generate in memory: a range, set or sum holds too many "
                            "values (" + std::string(pyb::str(e.value())) + ")");
    }
}

// Checked tree and data, and the generator made for them (nothing generated yet).
struct Prepared {
    NodeP ast;
    pyb::object data, generator;
    // What a fresh generator for the same model is made from.
    pyb::object gen_cls, gen_ast, gen_data;
    bool sparse = false;
    std::function<void(const std::string&)> data_mistakes;  // turns a generator error into a data error
};

Prepared prepare(pyb::handle model_text, pyb::handle data_text, const std::string& solver, CompileNotes& notes) {
    py::check_arg(model_text, "model_text", "str");
    py::check_arg(data_text, "data_text", "str", true);
    std::vector<Token> model_tokens = tokenize_model_until_fault(without_bom(py::utf8(model_text)));
    if (empty_model(model_tokens)) throw SemanticError("the model is empty");
    NodeP ast = parse_model(model_tokens);
    Value data = Value::dict();
    std::string dt;
    if (!data_text.is_none()) {
        dt = without_bom(py::utf8(data_text));
        notes.in_data = true;
        try {
            if (!blank(dt)) data = parse_data(tokenize_data(dt), &notes.data_lines, &notes.repeated);
        } catch (const OplSyntaxError& e) {
            // Its line is one of the data, not of the model: say so where the message is read
            // without the command's file name (solve, the servers).
            static const std::string head = "Syntax error on line ";
            std::string msg = e.what(), at = head + std::to_string(e.lineno) + ": ";
            if (msg.rfind(at, 0) == 0)
                msg = head + std::to_string(e.lineno) + " of the data: " + msg.substr(at.size());
            throw OplSyntaxError(msg, e.lineno);
        }
        notes.in_data = false;
    }
    // Values the model folds from a scalar that the data gives (`float w[1..2] = [n, n];`)
    // are folded again from the data's value, which is the one that wins.
    if (overrides_inline_scalar(ast, data)) ast = parse_model(model_tokens, &data);
    model_tokens.clear();
    NodeP gen_ast = data_overrides_model(ast, data, notes);
    merge_inline_rows(gen_ast, data);
    Value gen_data = declared_data(ast, data, notes);
    check_external_data(gen_ast, gen_data, data_text.is_none());
    check_data_kinds(gen_ast, gen_data, notes);
    check_sizes(gen_ast, gen_data, notes);
    check_keyed_data(gen_ast, gen_data, notes, [&](const std::string& name, const ValueList& keys) {
        return data_key_line(tokenize_data(dt), name, keys);
    });

    pyb::object gen_cls;
    if (solver == "gurobi") {
        try {
            gen_cls = pyb::module_::import("zemra.apigen").attr("GurobiCodeGenerator");
        } catch (pyb::error_already_set& e) {
            if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
            throw RuntimeError("the Gurobi generator (zemra.apigen) is not available in this installation; "
                               "use the solver 'scipy' or 'highs'");
        }
    } else {
        gen_cls = pyb::module_::import("zemra.matrixgen").attr("SciPyCSCCodeGenerator");
    }
    Prepared out;
    if (!data_text.is_none())
        out.data_mistakes = keyed_data_mistakes(gen_ast, gen_data, notes, pyb::reinterpret_borrow<pyb::object>(data_text));
    out.data = to_py(data);
    // The generators may rewrite the tree they are given; the caller gets a pristine copy.
    pyb::object gen_data_py = &gen_data.as_dict() == &data.as_dict() ? out.data : to_py(gen_data);
    out.generator = size_errors(ast, out.data_mistakes, [&] { return gen_cls(to_py(gen_ast), gen_data_py); });
    out.sparse = solver != "gurobi";
    if (out.sparse) {
        out.gen_cls = gen_cls;
        out.gen_ast = to_py(gen_ast);
        out.gen_data = gen_data_py;
        // The program's record carries the data's warnings, as solve's does.
        pyb::list texts;
        for (const auto& w : notes.warnings) texts.append(pyb::str(w));
        out.generator.attr("_data_warnings") = texts;
    }
    out.ast = std::move(ast);
    return out;
}

// The sparse generator's NotImplementedError or ValueError of a statement reaches its own
// callers unchanged, with the statement's line kept beside it: here it becomes the error in the
// model at that line, as the Gurobi generator gives it. Errors outside a statement pass on.
pyb::object statement_refusals(const pyb::object& generator, const std::function<pyb::object()>& f) {
    try {
        return f();
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_NotImplementedError) && !e.matches(PyExc_ValueError)) throw;
        pyb::object refused = generator.attr("_refused_statement");
        std::string what = pyb::str(e.value());
        if (what.rfind("vector::", 0) == 0) throw;  // memory, which size_errors words
        if (refused.is_none() || pyb::str(refused[pyb::int_(1)]).cast<std::string>() != what) throw;
        pyb::object line = refused[pyb::int_(0)];
        std::optional<long> lineno;
        if (pyb::isinstance<pyb::int_>(line)) lineno = line.cast<long>();
        throw SemanticError(what, lineno);
    }
}

// Runs `make` (generation: the program text or the solver arrays) on the prepared generator.
// A big-M that fell back to its default may cut off feasible points: the columns it needed
// are then bounded by the model's linear relaxation, and a fresh generator makes `make`'s
// result again with those bounds. The first generation's warnings are given only if it stays.
pyb::object generate(Prepared& p, const std::function<pyb::object(pyb::object&)>& make) {
    if (!p.sparse) return make(p.generator);
    p.generator.attr("_hold_warnings") = true;
    auto release = [&] { p.generator.attr("_release_warnings")(); };
    pyb::object out;
    pyb::dict proven;
    try {
        out = statement_refusals(p.generator, [&] { return make(p.generator); });
        if (pyb::len(p.generator.attr("_fallback_bound_columns")) == 0) {
            release();
            return out;
        }
        pyb::dict arrays = pyb::isinstance<pyb::dict>(out) ? pyb::dict(out)
                                                           : pyb::dict(p.generator.attr("_solver_arrays")());
        try {
            proven = prove_fallback_bounds(p.generator, arrays);
        } catch (pyb::error_already_set& e) {
            // The solver failed on the relaxation: the first generation stands, warnings and all.
            if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_MemoryError)) throw;
        }
    } catch (...) {
        release();
        throw;
    }
    if (pyb::len(proven) == 0) {
        release();
        return out;
    }
    pyb::object fresh = size_errors(p.ast, p.data_mistakes, [&] { return p.gen_cls(p.gen_ast, p.gen_data); });
    fresh.attr("_add_proven_bounds")(proven);
    fresh.attr("_data_warnings") = p.generator.attr("_data_warnings");
    p.generator = fresh;
    return statement_refusals(p.generator, [&] { return make(p.generator); });
}

Compiled compile(pyb::handle model_text, pyb::handle data_text, const std::string& solver, CompileNotes& notes) {
    Prepared p = prepare(model_text, data_text, solver, notes);
    Compiled out;
    out.code = size_errors(p.ast, p.data_mistakes, [&] { return generate(p, [](pyb::object& g) { return g.attr("generate_code")(); }); });
    if (p.sparse)
        for (auto w : pyb::list(p.generator.attr("_default_m_warnings"))) notes.from_record.push_back(pyb::str(w));
    out.ast = to_py(p.ast);
    out.data = p.data;
    out.data_mistakes = p.data_mistakes;
    return out;
}

// A path is text or a path object; an int would be taken as an open file descriptor (and
// closed), bytes and other objects are not what callers mean.
void check_path(pyb::handle path, const char* arg) {
    pyb::module_ os = pyb::module_::import("os");
    if (!pyb::isinstance<pyb::str>(path) && !pyb::isinstance(path, os.attr("PathLike")))
        throw TypeError(std::string(arg) + " must be a path (str or os.PathLike), not " +
                        std::string(pyb::str(pyb::type::of(path).attr("__name__"))));
    pyb::object text = os.attr("fspath")(path);
    if (!pyb::isinstance<pyb::str>(text))
        throw TypeError(std::string(arg) + " must be a text path, not " +
                        std::string(pyb::str(pyb::type::of(text).attr("__name__"))));
    PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "strict");
    if (!b) {
        PyErr_Clear();
        throw ValueError(std::string(arg) + " " + str_repr(py::utf8(text)) +
                         " is not valid text: it holds a lone surrogate");
    }
    Py_DECREF(b);
}

// UTF-8, with a leading byte-order mark (as some editors write) dropped. An encoded lone
// surrogate is read as one, for the lexer to refuse with its line.
pyb::object read_utf8(pyb::handle path) {
    pyb::object f = pyb::module_::import("builtins").attr("open")(path, "r", pyb::arg("encoding") = "utf-8-sig",
                                                                   pyb::arg("errors") = "surrogatepass");
    try {
        pyb::object text = f.attr("read")();
        f.attr("close")();
        return text;
    } catch (pyb::error_already_set& e) {
        f.attr("close")();
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        // Not UTF-8 (a file saved as Latin-1, say): name the file, the byte and its line.
        pyb::object exc = e.value();
        auto start = exc.attr("start").cast<Py_ssize_t>();
        pyb::bytes raw = exc.attr("object");
        std::string_view bytes(PyBytes_AS_STRING(raw.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(raw.ptr())));
        size_t line = 1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + start, '\n'));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[static_cast<size_t>(start)]));
        pyb::object err = pyb::reinterpret_borrow<pyb::object>(PyExc_OSError)(
            EILSEQ, "not UTF-8 text: byte " + std::string(hex) + " on line " + std::to_string(line), path);
        PyErr_SetObject(PyExc_OSError, err.ptr());
        throw pyb::error_already_set();
    } catch (...) {
        f.attr("close")();
        throw;
    }
}

bool has_data(pyb::handle data_path) { return !data_path.is_none() && PyObject_IsTrue(data_path.ptr()); }

struct Texts {
    pyb::object model, data;
};

Texts read_files(pyb::handle model_path, pyb::handle data_path) {
    check_path(model_path, "model_path");
    if (!data_path.is_none()) check_path(data_path, "data_path");
    Texts t{read_utf8(model_path), pyb::none()};
    if (has_data(data_path)) t.data = read_utf8(data_path);
    return t;
}

}  // namespace

Compiled compile_files(pyb::handle model_path, pyb::handle data_path, const std::string& solver,
                       CompileNotes& notes) {
    Texts t = read_files(model_path, data_path);
    return compile(t.model, t.data, solver, notes);
}

namespace {

// The Gurobi program's first line imports gurobipy; an install without it would otherwise end in a
// bare "No module named 'gurobipy'" from inside the generated program.
void require_gurobipy() {
    try {
        pyb::module_::import("gurobipy");
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        pyb::object name = e.value().attr("name");
        if (name.is_none() || pyb::str(name).cast<std::string>() != "gurobipy") throw;
        pyb::object err = pyb::module_::import("builtins").attr("ModuleNotFoundError")(
            "the solver 'gurobi' needs the gurobipy package, which is not installed; install it with "
            "'pip install gurobipy' (its licence solves models of up to 2000 variables and constraints), "
            "or solve with HiGHS",
            pyb::arg("name") = "gurobipy");
        PyErr_SetObject(PyExc_ModuleNotFoundError, err.ptr());
        throw pyb::error_already_set();
    }
}

// Runs a generated program in a fresh namespace and returns the result record it leaves; a
// time limit reaches the program through its results container.
pyb::object execute(const Compiled& c, const std::string& solver, const SolveLimits& limits = {}) {
    if (!pyb::isinstance<pyb::str>(c.code)) throw TypeError("the generator returned no program text");
    if (solver == "gurobi") require_gurobipy();

    pyb::dict results;
    if (limits.time_limit) results["time_limit"] = *limits.time_limit;
    if (limits.time_limit && limits.since) results["time_limit_from"] = *limits.since;
    pyb::dict ns;
    ns["__name__"] = "__zemra_model__";
    ns["results_container"] = results;
    pyb::module_ builtins = pyb::module_::import("builtins");
    pyb::object program = builtins.attr("compile")(c.code, "<zemra model>", "exec");
    try {
        builtins.attr("exec")(program, ns);
    } catch (pyb::error_already_set& e) {
        // Only the running program knows some of the keyed values it reads.
        if (c.data_mistakes && pyb::hasattr(e.value(), "lineno")) c.data_mistakes(pyb::str(e.value()));
        throw;
    }

    const char* key = solver == "gurobi" ? "gurobi_output" : "scipy_output";
    if (!results.contains(key))
        throw RuntimeError(std::string("the generated program stored no result under '") + key + "'");
    return solver == "gurobi" ? gurobi_record(results[key]) : pyb::object(results[key]);
}

// The reference path: generates the program text and runs it.
// `before_solve` runs once the model is generated, before the solver starts.
pyb::object run_program(pyb::handle model_path, pyb::handle data_path, const std::string& solver,
                        CompileNotes& notes, const std::function<void()>& before_solve = {},
                        const SolveLimits& limits = {}) {
    Compiled c = compile_files(model_path, data_path, solver, notes);
    if (before_solve) before_solve();
    return execute(c, solver, limits);
}

// The Gurobi program prints its log and its report: `solve` and the command print nothing of it.
pyb::object run_quietly(const std::function<pyb::object()>& f) {
    pyb::object quiet = pyb::module_::import("contextlib").attr("redirect_stdout")(
        pyb::module_::import("io").attr("StringIO")());
    quiet.attr("__enter__")();
    try {
        pyb::object out = f();
        quiet.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        return out;
    } catch (...) {
        quiet.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        throw;
    }
}

}  // namespace

pyb::object run(pyb::handle model_path, pyb::handle data_path, const std::string& solver, CompileNotes& notes,
                const std::function<void()>& before_solve, const SolveLimits& limits) {
    // The Gurobi side has no in-memory path: its program is run.
    if (solver == "gurobi") {
        Compiled c = compile_files(model_path, data_path, solver, notes);
        if (before_solve) before_solve();
        return run_quietly([&] { return execute(c, solver, limits); });
    }
    start_highs_host();  // HiGHS loads there while the model is read and compiled here
    Texts t = read_files(model_path, data_path);
    pyb::dict arrays;
    BigMWatch watch;
    {
        // Only the arrays go on to the solver: the tree, the data and the generator are freed first.
        Prepared p = prepare(t.model, t.data, solver, notes);
        t = Texts{};
        arrays = size_errors(p.ast, p.data_mistakes, [&] {
            return pyb::dict(generate(p, [](pyb::object& g) { return g.attr("_solver_arrays")(); }));
        });
        for (auto name : pyb::list(p.generator.attr("_auxiliary_columns"))) notes.auxiliary_columns.push_back(pyb::str(name));
        for (auto w : pyb::list(p.generator.attr("_default_m_warnings"))) notes.from_record.push_back(pyb::str(w));
        watch.columns = p.generator.attr("_fallback_bound_columns");
        if (!watch.columns.empty()) {
            watch.rows = p.generator.attr("_unproven_rows");
            watch.terms = p.generator.attr("_default_m_terms");
        }
    }
#ifdef __GLIBC__
    // Generation leaves many small blocks free inside the heap; the solver's large arrays are
    // mapped apart from it, so without this the freed heap would stay resident beside them.
    malloc_trim(0);
#endif
    if (before_solve) before_solve();
    return solve_arrays(std::move(arrays), limits, watch);
}

namespace {

// Python callers get the notes as UserWarnings, attributed to their own line; also when the
// compile fails, since a misspelt data name is often the cause of the failure.
template <class F>
auto with_warnings(F&& f) {
    CompileNotes notes;
    auto emit = [&] {
        for (const auto& w : notes.warnings)
            if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) < 0) throw pyb::error_already_set();
    };
    try {
        auto out = f(notes);
        emit();
        return out;
    } catch (...) {  // a Python error here is already fetched: warning now is safe
        emit();
        throw;
    }
}

// The result record carries the warnings as texts ([] when none): the data's, which Python
// callers also get as UserWarnings, and the generators', whose log records reach only the
// handlers the application sets up.
pyb::object with_record_warnings(const std::function<pyb::object(CompileNotes&)>& f) {
    GeneratorLogs logs(GeneratorLogs::Mode::captured);
    std::vector<std::string> data_warnings, from_record;
    pyb::object record = with_warnings([&](CompileNotes& notes) {
        pyb::object r = f(notes);
        data_warnings = notes.warnings;
        from_record = notes.from_record;
        return r;
    });
    if (PyDict_Check(record.ptr())) {
        // The record's own (the program's) repeat the data's and the generator's: each once.
        pyb::list texts;
        auto add = [&](const std::string& w) {
            pyb::str text(w);
            if (!texts.contains(text)) texts.append(text);
        };
        for (const auto& w : data_warnings) add(w);
        for (const auto& w : logs.take_warnings())
            if (std::find(from_record.begin(), from_record.end(), w) == from_record.end()) add(w);
        for (const auto& w : solve_warnings(record)) add(w);
        record["warnings"] = texts;
    }
    return record;
}

}  // namespace

std::string normalize_solver(pyb::handle solver) {
    py::check_arg(solver, "solver", "str");
    std::string s = py::utf8(solver);
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* n : kSolverNames)
        if (s == n) return s;
    throw ValueError("Unknown solver " + str_repr(py::utf8(solver)) + "; accepted solvers are " + accepted_list());
}

pyb::tuple compile_model(pyb::handle model_text, pyb::handle data_text, pyb::handle solver) {
    std::string s = normalize_solver(solver);
    return with_warnings([&](CompileNotes& notes) {
        Compiled c = compile(model_text, data_text, s, notes);
        return pyb::make_tuple(c.ast, c.code, c.data);
    });
}

SolveLimits solve_limits(pyb::handle time_limit) {
    SolveLimits limits;
    if (time_limit.is_none()) return limits;
    if (PyBool_Check(time_limit.ptr()) || !(PyFloat_Check(time_limit.ptr()) || PyLong_Check(time_limit.ptr())))
        throw TypeError("time_limit must be a number of seconds or None");
    double t = pyb::cast<double>(time_limit);
    if (!(t > 0) || !std::isfinite(t)) throw ValueError("time_limit must be a positive, finite number of seconds");
    limits.time_limit = t;
    limits.since = pyb::module_::import("time").attr("monotonic")().cast<double>();
    return limits;
}

pyb::object solve(pyb::handle model_path, pyb::handle data_path, pyb::handle solver, pyb::handle time_limit) {
    const ThreadSolve region;  // a daemon thread's solve, when the program ends
    std::string s = normalize_solver(solver);
    SolveLimits limits = solve_limits(time_limit);
    return with_record_warnings([&](CompileNotes& notes) { return run(model_path, data_path, s, notes, {}, limits); });
}

pyb::object solve_program(pyb::handle model_path, pyb::handle data_path, pyb::handle solver, pyb::handle time_limit) {
    std::string s = normalize_solver(solver);
    SolveLimits limits = solve_limits(time_limit);
    return with_record_warnings(
        [&](CompileNotes& notes) { return run_program(model_path, data_path, s, notes, {}, limits); });
}

}  // namespace zemra::kernel
