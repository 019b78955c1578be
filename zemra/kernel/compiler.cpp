/*
 * Turns optimisation model text and data text into a Python program, runs that program and serves
 * the command line on top of it. `compile` parses both texts, checks the data against the
 * declarations and lets a Python generator class write the program; `run` executes it in a fresh
 * namespace and picks the result out of a dictionary shared with it. `compile_model` stops after
 * the first step, while `solve` goes through both, and each normalises the solver name before
 * anything else. `main_command` calls `solve` with the program's output silenced, then prints its
 * own report or a one-line error and returns the exit code.
 */
#include "zemra/kernel/compiler.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "zemra/core/pyconv.hpp"
#include "zemra/kernel/convert.hpp"
#include "zemra/kernel/kernel.hpp"

namespace zemra::kernel {

namespace {

// An empty string is blank too. The lambda takes unsigned char because `std::isspace` is undefined
// for negative values, which UTF-8 bytes can be in a plain char.
bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string accepted_list() {
    std::string out;
    for (const char* n : kSolverNames) out += std::string(out.empty() ? "" : ", ") + "'" + n + "'";
    return out;
}

// Inline tuple arrays travel like external ones: the generators read their rows from the
// data dictionary, where data given in the data text takes precedence.
void merge_inline_rows(const NodeP& ast, Value& data) {
    Dict& d = data.as_dict();
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        if (decl.type() != "tuple_array") continue;
        const Value& name = decl.at("name").value();
        // The rows go into the caller's `data`, so they also show up in the data object that
        // `compile` returns.
        if (!d.contains(name)) d.set(name, decl.at("value").value());
    }
}

// Every name declared with "= ..." must have data: say which one is missing and where,
// before the generator meets it in some expression.
void check_external_data(const NodeP& ast, const Value& data) {
    const Dict& d = data.as_dict();
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const std::string& type = decl.type();
        // `what` does two jobs: it names the kind of declaration in the message, and nullptr marks
        // declarations that this check skips.
        const char* what = type == "parameter_external_explicit" || type == "parameter_external_explicit_indexed"
                               ? "parameter"
                           : type == "range_declaration_external" ? "range"
                           : type == "tuple_array_external"       ? "tuple array"
                           : type == "typed_set_external" || type == "set_of_tuples_external" ? "set"
                                                                  : nullptr;
        if (!what) continue;
        const Value& name = decl.at("name").value();
        // Either key is enough: for `cost`, the data may hold `cost` or `cost__map`.
        if (d.contains(name) || d.contains(Value(name.as_str() + "__map"))) continue;
        const Item* line = decl.find("lineno");
        int lineno = line && line->is_value() && line->value().is_intlike() ? static_cast<int>(line->value().as_int()) : 0;
        std::string msg = std::string("the ") + what + " '" + name.as_str() + "' is declared with '= ...' but the data gives no value for it";
        if (lineno > 0) semantic_error(lineno, msg);
        throw SemanticError(msg);
    }
}

// A data value of the wrong kind for its declaration ("abc" for an int) would only surface
// deep inside generation, far from its cause: name the parameter and its line here.
const Value* wrong_kind(const Value& v, const std::string& kind, int depth = 0) {
    // Bounds the recursion; anything nested deeper than this counts as fitting.
    if (depth > 64) return nullptr;
    if (v.is_list() || v.is_tuple()) {
        for (const auto& x : v.items())
            if (const Value* bad = wrong_kind(x, kind, depth + 1)) return bad;
        return nullptr;
    }
    if (v.is_dict()) {
        // The visit runs over all entries, so the test on `bad` keeps the first offender from
        // being overwritten. Only the values of a dict are judged, not its keys.
        const Value* bad = nullptr;
        v.as_dict().for_each([&](const Value&, const Value& x) {
            if (!bad) bad = wrong_kind(x, kind, depth + 1);
        });
        return bad;
    }
    bool numeric = kind == "int" || kind == "int+" || kind == "float" || kind == "float+";
    if (numeric && !v.is_number()) return &v;
    // For an int, 3.0 passes and 3.5 does not. The sign is not judged here, and a kind not named
    // in these tests accepts any value.
    if ((kind == "int" || kind == "int+") && v.is_float() && std::floor(v.as_double()) != v.as_double()) return &v;
    if (kind == "string" && !v.is_str()) return &v;
    return nullptr;
}

// Zero stands for an unknown line; `check_tuple_data` relies on that to choose between an error
// with a line and one without.
int decl_line(const Node& decl) {
    const Item* line = decl.find("lineno");
    return line && line->is_value() && line->value().is_intlike() ? static_cast<int>(line->value().as_int()) : 0;
}

// Tuples in the data must have their type's fields, each of its declared kind: a short tuple
// would fail later on a bare index error, a number for a string field would quietly match no
// filter.
void check_tuple_data(const Node& decl, const Value& v, const std::unordered_map<std::string, const Node*>& types,
                      const char* what) {
    const Item* tt = decl.find("tuple_type");
    if (!tt || !tt->is_value() || !tt->value().is_str()) return;
    auto it = types.find(tt->value().as_str());
    if (it == types.end()) return;
    const ItemList& fields = it->second->at("fields").list();
    const std::string& name = decl.at("name").value().as_str();
    auto fail = [&](const std::string& msg) {
        std::string full = std::string("the ") + what + " '" + name + "' " + msg;
        if (int line = decl_line(decl)) semantic_error(line, full);
        throw SemanticError(full);
    };
    // A sequence is taken as the rows themselves, and a dict as a map whose values are the rows. A
    // dict with a `type` key is not read as such a map: `rows` stays empty and nothing is checked.
    ValueList rows;
    if (v.is_sequence()) rows = v.items();
    else if (v.is_dict() && !v.as_dict().contains(Value("type"))) rows = v.as_dict().values();
    for (const Value& row : rows) {
        if (!row.is_sequence()) continue;  // other shapes are the generator's to judge
        const ValueList& vals = row.items();
        // This has to come before the loop, which indexes `fields` by position in the row. With a
        // three-field type, the row ("a", 1) is reported here.
        if (vals.size() != fields.size())
            fail("has the tuple " + row.repr() + " with " + std::to_string(vals.size()) + " values, but tuple type '" +
                 tt->value().as_str() + "' has " + std::to_string(fields.size()) + " fields");
        for (size_t i = 0; i < vals.size(); ++i) {
            const Node& f = *fields[i].node();
            const Item* ft = f.find("type");
            if (!ft || !ft->is_value() || !ft->value().is_str()) continue;
            if (wrong_kind(vals[i], ft->value().as_str()))
                fail("has the tuple " + row.repr() + " whose field '" + f.at("name").value().as_str() + "' is declared " +
                     ft->value().as_str() + " but holds " + vals[i].repr());
        }
    }
}

void check_data_kinds(const NodeP& ast, const Value& data) {
    const Dict& d = data.as_dict();
    // Filled in a pass of its own, so a set may be declared before its tuple type. The pointers
    // refer into the tree that `ast` keeps alive during the call.
    std::unordered_map<std::string, const Node*> tuple_types;
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        if (decl.type() == "tuple_type") tuple_types[decl.at("name").value().as_str()] = &decl;
    }
    for (const auto& item : ast->at("declarations").list()) {
        const Node& decl = *item.node();
        const std::string& type = decl.type();
        if (type == "set_of_tuples_external" || type == "tuple_array_external") {
            if (const Value* v = d.find(decl.at("name").value()))
                check_tuple_data(decl, *v, tuple_types, type == "set_of_tuples_external" ? "set" : "tuple array");
            continue;
        }
        bool param = type == "parameter_external_explicit" || type == "parameter_external_explicit_indexed";
        if (!param && type != "typed_set_external") continue;
        const Item* kind = decl.find("value_type");
        if (!kind || !kind->is_value() || !kind->value().is_str()) continue;
        const Value& name = decl.at("name").value();
        const Value* v = d.find(name);
        // Not an error at this point: `check_external_data` ran earlier and accepts data stored
        // under the `__map` key alone.
        if (!v) continue;
        // `bad` is the single offending element, so for an int parameter given [1, "abc"] the
        // message quotes "abc" and not the whole array.
        const Value* bad = wrong_kind(*v, kind->value().as_str());
        if (!bad) continue;
        const Item* line = decl.find("lineno");
        int lineno = line && line->is_value() && line->value().is_intlike() ? static_cast<int>(line->value().as_int()) : 0;
        std::string msg = std::string(param ? "the parameter '" : "the set '") + name.as_str() + "' is declared " +
                          kind->value().as_str() + " but the data gives " + bad->repr();
        if (lineno > 0) semantic_error(lineno, msg);
        throw SemanticError(msg);
    }
}

struct Compiled {
    pyb::object ast, code, data;
};

// `solver` must already be normalised: it is compared exactly with "gurobi", and any other name
// leads to the matrix generator.
Compiled compile(pyb::handle model_text, pyb::handle data_text, const std::string& solver) {
    py::check_arg(model_text, "model_text", "str");
    py::check_arg(data_text, "data_text", "str", true);
    NodeP ast = parse_model(tokenize_model(py::utf8(model_text)));
    // With no data text, or a blank one, this stays an empty dict. A model that needs no outside
    // data still compiles, and one that does is reported by `check_external_data`.
    Value data = Value::dict();
    if (!data_text.is_none()) {
        std::string dt = py::utf8(data_text);
        if (!blank(dt)) data = parse_data(tokenize_data(dt));
    }
    merge_inline_rows(ast, data);
    check_external_data(ast, data);
    check_data_kinds(ast, data);

    pyb::object gen_cls;
    if (solver == "gurobi") {
        try {
            gen_cls = pyb::module_::import("zemra.apigen").attr("GurobiCodeGenerator");
        } catch (pyb::error_already_set& e) {
            // Just these two errors mean that the generator cannot be had. Others raised while the
            // module loads go on unchanged, so their real cause stays visible.
            if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
            throw RuntimeError("the Gurobi generator (zemra.apigen) is not available in this installation; "
                               "use the solver 'scipy' or 'highs'");
        }
    } else {
        gen_cls = pyb::module_::import("zemra.matrixgen").attr("SciPyCSCCodeGenerator");
    }
    Compiled out;
    // The generator gets this same Python object that the caller receives later, unlike the tree,
    // which is converted separately for each.
    out.data = to_py(data);
    // The generators may rewrite the tree they are given; the caller gets a pristine copy.
    pyb::object code = gen_cls(to_py(ast), out.data).attr("generate_code")();
    out.ast = to_py(ast);
    out.code = code;
    return out;
}

pyb::object read_utf8(pyb::handle path) {
    pyb::object f = pyb::module_::import("builtins").attr("open")(path, "r", pyb::arg("encoding") = "utf-8");
    // The file is closed on both paths, and a failed read, such as text that is not valid UTF-8,
    // still reaches the caller as its own error.
    try {
        pyb::object text = f.attr("read")();
        f.attr("close")();
        return text;
    } catch (...) {
        f.attr("close")();
        throw;
    }
}

pyb::object run(pyb::handle model_path, pyb::handle data_path, const std::string& solver) {
    pyb::object model_text = read_utf8(model_path);
    pyb::object data_text = pyb::none();
    // The test is on truth, so an empty path string means no data file, just like None.
    if (!data_path.is_none() && PyObject_IsTrue(data_path.ptr())) data_text = read_utf8(data_path);
    Compiled c = compile(model_text, data_text, solver);
    // Python's `compile` would also take bytes or a syntax tree, so the type is checked here,
    // where the message can name the generator.
    if (!pyb::isinstance<pyb::str>(c.code)) throw TypeError("the generator returned no program text");

    pyb::dict results;
    pyb::dict ns;
    ns["__name__"] = "__zemra_model__";
    // The program and this function share the one dict: whatever the program stores in
    // `results_container` can be read from `results` afterwards.
    ns["results_container"] = results;
    pyb::module_ builtins = pyb::module_::import("builtins");
    pyb::object program = builtins.attr("compile")(c.code, "<zemra model>", "exec");
    // A single namespace serves as globals and locals, so functions defined in the program can see
    // its top-level names.
    builtins.attr("exec")(program, ns);

    // The scipy and highs solvers share one generator and therefore one result key.
    const char* key = solver == "gurobi" ? "gurobi_output" : "scipy_output";
    if (!results.contains(key))
        throw RuntimeError(std::string("the generated program stored no result under '") + key + "'");
    return results[key];
}

}  // namespace

std::string normalize_solver(pyb::handle solver) {
    py::check_arg(solver, "solver", "str");
    std::string s = py::utf8(solver);
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    // Trimming and lowering turn " HiGHS " into "highs". If the name is all whitespace both
    // positions are npos, so `a` is tested before `substr` may use it.
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* n : kSolverNames)
        if (s == n) return s;
    throw ValueError("Unknown solver " + str_repr(py::utf8(solver)) + "; accepted solvers are " + accepted_list());
}

pyb::tuple compile_model(pyb::handle model_text, pyb::handle data_text, pyb::handle solver) {
    std::string s = normalize_solver(solver);
    Compiled c = compile(model_text, data_text, s);
    return pyb::make_tuple(c.ast, c.code, c.data);
}

pyb::object solve(pyb::handle model_path, pyb::handle data_path, pyb::handle solver) {
    // The name is normalised before `run` is entered, so an unknown solver is reported even when
    // the model file does not exist.
    return run(model_path, data_path, normalize_solver(solver));
}

namespace {

const char* kUsage =
    "usage: zemra MODEL.mod [DATA.dat] [--solver highs|scipy|gurobi]\n"
    "Solves an OPL model and prints the status, the objective and the nonzero solution values.";

// Printing through Python follows whatever `sys.stdout` is at that moment, which is why
// `main_command` has to restore it before reporting.
void print_out(const std::string& s) { pyb::print(s); }
void print_err(const std::string& s) {
    pyb::print(s, pyb::arg("file") = pyb::module_::import("sys").attr("stderr"));
}

std::string text_of(pyb::handle v) {
    if (PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyObject_HasAttrString(v.ptr(), "__float__")) {
        try {
            // Ten significant digits hide rounding noise: 2.9999999999996 prints as 3. A value
            // whose own formatting rejects this specification falls back to `str` below.
            return pyb::str(pyb::module_::import("builtins").attr("format")(v, ".10g"));
        } catch (pyb::error_already_set&) {
        }
    }
    return pyb::str(v);
}

void report(pyb::handle result) {
    if (!pyb::isinstance<pyb::dict>(result)) {
        print_out("Result: " + std::string(pyb::str(result)));
        return;
    }
    pyb::dict r = pyb::reinterpret_borrow<pyb::dict>(result);
    print_out("Status: " + (r.contains("status") ? std::string(pyb::str(r["status"])) : std::string("unknown")));
    if (r.contains("objective_value") && !r["objective_value"].is_none())
        print_out("Objective: " + text_of(r["objective_value"]));
    if (r.contains("message") && !r["message"].is_none() && !std::string(pyb::str(r["message"])).empty())
        print_out("Message: " + std::string(pyb::str(r["message"])));
    if (!r.contains("solution") || !pyb::isinstance<pyb::dict>(r["solution"])) return;
    pyb::dict sol = r["solution"];
    std::vector<std::string> lines;
    for (auto item : sol) {
        double v = 0.0;
        try {
            v = pyb::cast<double>(pyb::module_::import("builtins").attr("float")(item.second));
        } catch (pyb::error_already_set&) {
            v = 1.0;  // not a number: show it
        }
        // Compares the magnitude, so -0.5 is shown and 1e-10 is dropped as zero. A NaN is shown as
        // well, because the comparison is false for it.
        if (std::fabs(v) <= 1e-9) continue;
        lines.push_back("  " + std::string(pyb::str(item.first)) + " = " + text_of(item.second));
    }
    // The lines are collected first because the heading depends on whether any value survived the
    // filter.
    print_out(lines.empty() ? "Solution: all values are zero" : "Solution (nonzero values):");
    for (const auto& l : lines) print_out(l);
}

}  // namespace

int main_command() {
    pyb::list argv = pyb::module_::import("sys").attr("argv");
    std::vector<std::string> args;
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(pyb::str(argv[i]));
    std::vector<std::string> files;
    std::string solver = "highs";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            print_out(kUsage);
            return 0;
        }
        if (a == "--solver") {
            if (i + 1 >= args.size()) {
                print_err("zemra: --solver needs a value\n" + std::string(kUsage));
                return 1;
            }
            // Moving `i` on consumes the value, which would otherwise be read as a file name in
            // the next round.
            solver = args[++i];
        } else if (a.rfind("--solver=", 0) == 0) {
            // Nine is the length of "--solver=", so the rest is the value.
            solver = a.substr(9);
        } else if (a.size() > 1 && a[0] == '-') {
            print_err("zemra: unknown option '" + a + "'\n" + std::string(kUsage));
            return 1;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty() || files.size() > 2) {
        print_err(std::string("zemra: expected a model file and an optional data file\n") + kUsage);
        return 1;
    }
    try {
        pyb::object data = files.size() > 1 ? pyb::object(pyb::str(files[1])) : pyb::object(pyb::none());
        // The program prints its own report; the command prints a single, tidier one.
        pyb::object quiet = pyb::module_::import("contextlib").attr("redirect_stdout")(
            pyb::module_::import("io").attr("StringIO")());
        pyb::object result;
        // The context manager is driven by hand, so `__exit__` must run on success and on failure
        // alike. Otherwise `sys.stdout` would stay the StringIO and the report below would vanish
        // into it.
        quiet.attr("__enter__")();
        try {
            result = solve(pyb::str(files[0]), data, pyb::str(solver));
        } catch (...) {
            quiet.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
            throw;
        }
        quiet.attr("__exit__")(pyb::none(), pyb::none(), pyb::none());
        report(result);
        return 0;
    } catch (const PyException& e) {
        print_err(std::string("zemra: ") + e.what());
    } catch (pyb::error_already_set& e) {
        // An interrupt or a requested exit is not a failed solve; both pass through to the caller
        // instead of becoming exit code 1.
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
        pyb::object exc = e.value();
        std::string type = pyb::str(pyb::handle(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()))).attr("__name__"));
        std::string msg = pyb::str(exc);
        bool model_error = type == "SemanticError";
        std::string line;
        if (model_error && pyb::hasattr(exc, "lineno") && !exc.attr("lineno").is_none()) {
            std::string n = pyb::str(exc.attr("lineno"));
            if (msg.find("line " + n) == std::string::npos) line = " (line " + n + ")";
        }
        print_err("zemra: " + (model_error ? std::string("error in the model") : type) + line + ": " + msg);
    }
    return 1;
}

}  // namespace zemra::kernel
