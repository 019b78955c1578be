// zemra.matrixgen: Python binding of the sparse generator. Thin: argument checks,
// conversion, exception translation.
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <tuple>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/platform/generator_base.hpp"

namespace pyb = pybind11;
using zemra::matrixgen::ExpressionEvaluator;
using zemra::matrixgen::SciPyCSCCodeGenerator;

namespace zemra::matrixgen {

namespace {
// The module's namespace, kept for reading BIG_M_DEFAULT / BOOL_EPS at the moment of use.
PyObject* g_module_dict = nullptr;

// The fallback serves only while the module dict is unset. Once module init has stored it, the
// name must exist: deleting it from the module raises AttributeError and does not bring the
// fallback back. Since the dict is read on each call, a value assigned from Python takes effect at
// the next read.
double read_constant(const char* name, double fallback) {
    if (!g_module_dict) return fallback;
    PyObject* v = PyDict_GetItemString(g_module_dict, name);  // borrowed
    if (!v) throw AttributeError(std::string("module 'zemra.matrixgen' has no attribute '") + name + "'");
    double d = PyFloat_AsDouble(v);
    // -1.0 is both a legal value and PyFloat_AsDouble's error marker, so the pending-exception
    // test is what tells them apart.
    if (d == -1.0 && PyErr_Occurred()) throw pyb::error_already_set();
    return d;
}
}  // namespace

// Built on the first call, not at load time, and shared by later callers.
const py::Logger& module_logger() {
    static const py::Logger logger("zemra.matrixgen");
    return logger;
}

// These fallbacks repeat the values that module init assigns; a change to one has to be made in
// both places.
double big_m_default() { return read_constant("BIG_M_DEFAULT", 1e6); }
double bool_eps() { return read_constant("BOOL_EPS", 1e-6); }

namespace {

// A numpy array over its own copy of `v`: one memcpy, no Python object per element.
template <class T, class U>
pyb::array_t<T> array_of(const std::vector<U>& v) {
    // Going through iterators lets the element type change on the way, as when the integrality
    // table becomes int64. The source table keeps its contents, unlike with array_taking.
    auto* owned = new std::vector<T>(v.begin(), v.end());
    // The capsule becomes the array's base object. With a base, numpy refers to the buffer without
    // copying it, and the vector is deleted when the last array or view holding the capsule goes.
    pyb::capsule free_it(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return pyb::array_t<T>(static_cast<pyb::ssize_t>(owned->size()), owned->data(), free_it);
}

// A numpy array over `v`'s own buffer, which it takes over: `v` is left empty.
template <class T>
pyb::array_t<T> array_taking(std::vector<T>& v) {
    auto* owned = new std::vector<T>(std::move(v));
    v.clear();
    pyb::capsule free_it(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return pyb::array_t<T>(static_cast<pyb::ssize_t>(owned->size()), owned->data(), free_it);
}

// The solver's inputs as arrays: what the program's column and row lines spell out. The
// costs, right-hand sides and row triplets move into the arrays rather than being copied
// (those tables of the generator are empty afterwards); a later call gives the same arrays
// in a new dict.
pyb::dict solver_arrays(SciPyCSCCodeGenerator& g) {
    // The copy is shallow: the dict is new but the arrays in it are shared, so writing into an
    // array in place shows in the dicts of other calls too.
    if (g.solver_arrays_) return pyb::dict(g.solver_arrays_.attr("copy")());
    const SciPyCSCCodeGenerator::SolverInput& in = g.solver_input();
#ifdef __GLIBC__
    // The passes leave many small blocks free inside the heap: returned before the arrays are
    // made, they do not stay resident beside them.
    malloc_trim(0);
#endif
    pyb::dict out;
    out["has_columns"] = in.has_columns;
    out["maximize"] = in.maximize;
    pyb::list warnings;
    for (const auto& w : g.record_warnings()) warnings.append(pyb::str(w));
    out["warnings"] = warnings;
    // Each entry pairs an index into the "warnings" list with a text. The key is left out when
    // there are no entries, so a reader has to test for it before use.
    pyb::list cut_nothing;
    for (const auto& [place, text] : g._default_m_cut_nothing()) cut_nothing.append(pyb::make_tuple(place, text));
    if (!cut_nothing.empty()) out["default_m_cut_nothing"] = cut_nothing;
    // Without columns the dict ends here, with the verdict and the objective value in place of
    // arrays. It returns before any table is moved and before the result is stored, so a later
    // call goes through these steps again.
    if (!in.has_columns) {
        out["feasible"] = in.feasible;
        out["objective"] = in.objective;
        return out;
    }
    const size_t n = g.var_names.size();
    // The list starts with n empty slots, filled directly below. It must not be handed to Python
    // code until each slot is set.
    pyb::list names(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string& nm = g.var_names[i];
        // Strict decoding raises on a name that is not valid UTF-8; it does not substitute
        // characters, which could make two names equal.
        PyObject* s = PyUnicode_DecodeUTF8(nm.data(), static_cast<Py_ssize_t>(nm.size()), "strict");
        if (!s) throw pyb::error_already_set();
        // PyList_SET_ITEM takes over the new reference, so s needs no release here. It does not
        // release an old item either, which is fine as the slot is still empty.
        PyList_SET_ITEM(names.ptr(), static_cast<pyb::ssize_t>(i), s);
    }
    out["var_names"] = names;
    // One flat buffer holds the pairs: column i sits at 2i and 2i+1. With n = 3 there are 6
    // doubles, and column 2 fills places 4 and 5.
    auto* b = new std::vector<double>(2 * n);
    for (size_t i = 0; i < n; ++i) std::tie((*b)[2 * i], (*b)[2 * i + 1]) = g.bound_numbers(i);
    pyb::capsule free_b(b, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    // With no strides given, the layout is row by row, so row i of the (n, 2) array is exactly the
    // pair written for column i.
    out["bounds"] = pyb::array_t<double>({static_cast<pyb::ssize_t>(n), pyb::ssize_t(2)}, b->data(), free_b);
    out["slip_prone"] = in.slip_prone;
    out["doubt_presolve"] = in.doubt_presolve;
    out["second_look"] = in.second_look;
    out["heavy_own"] = in.heavy_own;
    out["presolve_hangs"] = in.presolve_hangs;
    out["wide_rows"] = in.wide_rows;
    out["objective_step"] = in.objective_step;
    // The table is dereferenced only when some column is integral; otherwise the value is None.
    // Both branches are wrapped as pyb::object because the conditional needs a single type.
    out["integrality"] = in.any_integral ? pyb::object(array_of<int64_t>(*g.integrality)) : pyb::object(pyb::none());
    out["objective_offset"] = g.obj_const_offset;
    // Read before the right-hand sides move out: the runs are cut at the row counts.
    auto [origin_starts, origin_texts] = g.row_origins();
    // From here on the generator's tables are being emptied, so anything that reads costs,
    // triplets or right-hand sides has to come earlier.
    out["c"] = array_taking(g.c);
    out["A_eq_rows"] = array_taking(g.A_eq_rows);
    out["A_eq_cols"] = array_taking(g.A_eq_cols);
    out["A_eq_data"] = array_taking(g.A_eq_data);
    out["b_eq"] = array_taking(g.b_eq);
    out["A_ub_rows"] = array_taking(g.A_ub_rows);
    out["A_ub_cols"] = array_taking(g.A_ub_cols);
    out["A_ub_data"] = array_taking(g.A_ub_data);
    out["b_ub"] = array_taking(g.b_ub);
    out["row_origin_starts"] = array_taking(origin_starts);
    pyb::list texts;
    for (const auto& t : origin_texts) texts.append(pyb::str(t));
    out["row_origin_texts"] = texts;
    // Keeping the dict is required, not just faster: the tables are empty now, and a second build
    // would give arrays of length zero.
    g.solver_arrays_ = out;
    return out;
}

}  // namespace

// normalize_index on the caller's own objects: only lists and tuples are rebuilt, every other
// value comes back as the very object it was.
pyb::object normalize_index_object(pyb::handle idx) {
    // For example, [1, [2, 3]] becomes (1, (2, 3)), while a string, a number or a set passes
    // through as is. The checks accept subclasses, so a named tuple comes back as a plain tuple.
    if (!PyList_Check(idx.ptr()) && !PyTuple_Check(idx.ptr())) return pyb::reinterpret_borrow<pyb::object>(idx);
    // A list that contains itself would recurse without end; the interpreter's depth counter turns
    // that into a RecursionError before the C stack runs out.
    if (Py_EnterRecursiveCall(" in normalize_index")) throw pyb::error_already_set();
    // Balances the counter on every way out, including an exception from a nested element. It is
    // declared after the check because a failed enter must not be matched by a leave.
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    pyb::sequence seq = pyb::reinterpret_borrow<pyb::sequence>(idx);
    pyb::tuple out(seq.size());
    for (size_t i = 0; i < seq.size(); ++i) out[i] = normalize_index_object(seq[i]);
    return out;
}

// The evaluator as Python sees it: any parent is taken; one that is no generator gets an
// evaluator over an empty model of its own, so the parent-free node types still evaluate.
struct BoundEvaluator {
    // Holding the Python object keeps a generator passed as parent alive for as long as this
    // evaluator exists.
    pyb::object parent;
    // Set only when parent is no generator; null otherwise.
    std::unique_ptr<SciPyCSCCodeGenerator> own;
    // Declared last so that it is destroyed first, before the generator it was built over, whether
    // that one is in own or behind parent.
    std::unique_ptr<ExpressionEvaluator> ev;

    explicit BoundEvaluator(pyb::object p) : parent(std::move(p)) {
        SciPyCSCCodeGenerator* g = nullptr;
        if (pyb::isinstance<SciPyCSCCodeGenerator>(parent)) {
            // A reference, not a copy: the evaluator works on the caller's live generator.
            g = &parent.cast<SciPyCSCCodeGenerator&>();
        } else {
            own = std::make_unique<SciPyCSCCodeGenerator>(zemra::Value::dict(), zemra::Value::dict());
            g = own.get();
        }
        ev = std::make_unique<ExpressionEvaluator>(*g);
    }

    // Returns a pair: a dict from column name to coefficient, and the constant. A form with
    // coefficient 2 on x and constant 3 comes back as ({"x": 2}, 3).
    pyb::tuple eval(pyb::object expr, pyb::object env) {
        zemra::py::check_arg(expr, "expr", "dict");
        zemra::py::check_arg(env, "env", "dict", true);
        Env e;
        // Keys go through str(), so an environment key 1 is stored under "1".
        if (!env.is_none())
            for (auto [k, v] : env.cast<pyb::dict>()) e.set(pyb::str(k).cast<std::string>(), zemra::py::from_python(v));
        // A missing environment is passed as a null pointer, not as an empty Env. Otherwise e
        // lives on this stack frame and is lent for the length of the call only.
        LinearForm f = ev->eval(zemra::py::from_python(expr), env.is_none() ? nullptr : &e);
        pyb::dict coefs;
        for (const auto& [name, v] : f.coefs) coefs[pyb::str(name)] = v;
        return pyb::make_tuple(coefs, zemra::py::to_python(f.constant));
    }
};

}  // namespace zemra::matrixgen

// Runs once at import, and the order counts: the base class is fetched before the generator class
// that derives from it, and the constants are set before their dict is published. An import that
// fails here makes the import of the whole module fail.
PYBIND11_MODULE(matrixgen, m) {
    m.doc() = "Sparse-matrix code generator: OPL syntax tree and data to a SciPy/HiGHS program.";
    zemra::py::register_exception_translators();

    // Imports bound in the module namespace, in load order; the package modules have no fallback.
    m.attr("itertools") = pyb::module_::import("itertools");
    pyb::module_ logging = pyb::module_::import("logging");
    m.attr("logging") = logging;
    m.attr("defaultdict") = pyb::module_::import("collections").attr("defaultdict");
    pyb::module_ typing = pyb::module_::import("typing");
    for (const char* n : {"Any", "Dict", "List", "Optional", "Tuple", "Union", "cast"}) m.attr(n) = typing.attr(n);
    pyb::object base = pyb::module_::import("zemra.matrixgen_common").attr("SciPyCodeGeneratorBase");
    m.attr("SciPyCodeGeneratorBase") = base;
    m.attr("SemanticError") = pyb::module_::import("zemra.model_faults").attr("SemanticError");
    m.attr("TupleSetHelper") = pyb::module_::import("zemra.record_sets").attr("TupleSetHelper");

    m.attr("BIG_M_DEFAULT") = 1e6;
    m.attr("BOOL_EPS") = 1e-6;
    // The pointer holds no reference of its own; it stays valid because the module owns its dict.
    // From this line on, read_constant looks in the module and no longer uses its fallbacks.
    zemra::matrixgen::g_module_dict = m.attr("__dict__").ptr();

    const auto& mlog = zemra::matrixgen::module_logger();
    mlog.install_default_handler();
    m.attr("logger") = logging.attr("getLogger")("zemra.matrixgen");

    pyb::class_<zemra::matrixgen::BoundEvaluator>(m, "ExpressionEvaluator")
        .def(pyb::init<pyb::object>(), pyb::arg("parent"))
        .def_readonly("parent", &zemra::matrixgen::BoundEvaluator::parent)
        .def("eval", &zemra::matrixgen::BoundEvaluator::eval, pyb::arg("expr"), pyb::arg("env") = pyb::none());

    // Passing the Python class as base makes isinstance checks against SciPyCodeGeneratorBase hold
    // for this generator.
    pyb::class_<SciPyCSCCodeGenerator> cls(m, "SciPyCSCCodeGenerator", base);
    cls.def(pyb::init([](pyb::object ast, pyb::object data_dict, pyb::object logger) {
                zemra::py::check_arg(ast, "ast", "dict");
                zemra::py::check_arg(data_dict, "data_dict", "dict", true);
                pyb::object lg = logger;
                // Only the default logger is set up here; one passed by the caller keeps its
                // handlers and level.
                if (lg.is_none()) {
                    pyb::module_ logging = pyb::module_::import("logging");
                    lg = logging.attr("getLogger")("SciPyCSCCodeGenerator");
                    // hasHandlers also looks at parent loggers, so an application that has
                    // configured the root logger gets no second handler and no doubled lines. A
                    // second generator finds the handler that the first one added.
                    if (!lg.attr("hasHandlers")().cast<bool>()) {
                        pyb::object h = logging.attr("StreamHandler")();
                        h.attr("setFormatter")(logging.attr("Formatter")("[%(levelname)s] %(name)s: %(message)s"));
                        lg.attr("addHandler")(h);
                    }
                    lg.attr("setLevel")(logging.attr("INFO"));
                }
                auto g = std::make_unique<SciPyCSCCodeGenerator>(
                    zemra::py::from_python(ast),
                    data_dict.is_none() ? zemra::Value::dict() : zemra::py::from_python(data_dict));
                // The caller's own object is kept beside the converted tree, so that reading .ast
                // gives back the very object passed in. Both fields are set after the constructor
                // has run, so it cannot rely on them.
                g->ast_py = ast;
                g->logger = lg;
                return g;
            }),
            pyb::arg("ast"), pyb::arg("data_dict") = pyb::none(), pyb::arg("logger") = pyb::none())
        .def("generate_code", &SciPyCSCCodeGenerator::generate_code)
        .def_static("normalize_index", &zemra::matrixgen::normalize_index_object, pyb::arg("idx"),
                    "Nested lists and tuples as nested tuples; any other value unchanged.")
        .def("_solver_arrays", &zemra::matrixgen::solver_arrays,
             "The solver's inputs as numpy arrays, built without the program text.")
        .def_property_readonly(
            "_default_m_warnings",
            [](const SciPyCSCCodeGenerator& g) {
                pyb::list out;
                // place indexes the record's warnings: a pair with place 2 selects the third one.
                // The paired text is left aside here; _solver_arrays hands it out under
                // "default_m_cut_nothing".
                for (const auto& [place, text] : g._default_m_cut_nothing()) out.append(pyb::str(g.record_warnings()[place]));
                return out;
            },
            "The default big-M's warnings among the record's, which the record amends where the proof after the solve "
            "shows that M cut nothing off.")
        .def_property_readonly("_fallback_bound_columns",
                               [](const SciPyCSCCodeGenerator& g) {
                                   pyb::list out;
                                   // The inner pair is flattened, so a name with (a, b) comes out
                                   // as (name, a, b).
                                   for (const auto& [name, need] : g.fallback_bound_columns_)
                                       out.append(pyb::make_tuple(name, need.first, need.second));
                                   return out;
                               })
        .def_property_readonly("_unproven_rows",
                               [](const SciPyCSCCodeGenerator& g) {
                                   pyb::list out;
                                   for (size_t r : g.unproven_ub_rows_) out.append(r);
                                   return out;
                               })
        .def_property_readonly("_default_m_terms",
                               [](const SciPyCSCCodeGenerator& g) {
                                   pyb::list out;
                                   for (const auto& t : g.default_m_terms_) out.append(pyb::make_tuple(t.row, t.col, t.coef));
                                   return out;
                               })
        .def_property_readonly("_refused_statement",
                               [](const SciPyCSCCodeGenerator& g) -> pyb::object {
                                   // None when no statement was refused; otherwise a pair. The
                                   // explicit return type is needed because the two returns differ
                                   // in type.
                                   if (!g.refused_statement_) return pyb::none();
                                   return pyb::make_tuple(zemra::py::to_python(g.refused_statement_->first),
                                                          g.refused_statement_->second);
                               })
        .def_property_readonly("_auxiliary_columns",
                               [](const SciPyCSCCodeGenerator& g) {
                                   pyb::list out;
                                   // Walking var_names, not the name set, gives the result in
                                   // column order. It also works after _solver_arrays, which
                                   // leaves var_names in place.
                                   for (const auto& name : g.var_names)
                                       if (g.aux_names_.count(name)) out.append(name);
                                   return out;
                               })
        .def("_add_proven_bounds",
             [](SciPyCSCCodeGenerator& g, pyb::dict proven) {
                 // Program text, solver input or a failed attempt each show that generation has
                 // already run; bounds added then would come too late for its result.
                 if (g.generated_text_ || g.solver_input_ || g.generation_failed_)
                     throw zemra::RuntimeError("proven bounds must be added before generation");
                 // None, an infinity and NaN all mean no bound on that side: (0, inf) gives a
                 // lower bound of 0 and no upper one.
                 auto end = [](pyb::handle v) -> std::optional<double> {
                     if (v.is_none()) return std::nullopt;
                     double d = v.cast<double>();
                     if (!std::isfinite(d)) return std::nullopt;
                     return d;
                 };
                 for (auto [k, v] : proven) {
                     zemra::py::check_arg(k, "column", "str");
                     // The cast converts, so a list [0, 5] is accepted as well as a tuple; the
                     // length is checked afterwards.
                     pyb::tuple t = v.cast<pyb::tuple>();
                     if (t.size() != 2) throw zemra::ValueError("a proven bound is a pair (lower, upper)");
                     g._add_proven_bound(k.cast<std::string>(), end(t[0]), end(t[1]));
                 }
             },
             pyb::arg("bounds"), "Bounds {column: (lower or None, upper or None)} that every feasible point meets.")
        .def_property(
            "_hold_warnings", [](const SciPyCSCCodeGenerator& g) { return g.hold_warnings_; },
            [](SciPyCSCCodeGenerator& g, bool hold) { g.hold_warnings_ = hold; })
        .def_property(
            "_data_warnings",
            [](const SciPyCSCCodeGenerator& g) {
                // Builds a fresh list on each read, so appending to it does not reach the
                // generator; a change has to be assigned back.
                pyb::list out;
                for (const auto& w : g.data_warnings_) out.append(pyb::str(w));
                return out;
            },
            [](SciPyCSCCodeGenerator& g, pyb::iterable texts) {
                // Collected aside first: if an item is not a string, the check raises and the
                // earlier warnings stay as they were.
                std::vector<std::string> kept;
                for (pyb::handle t : texts) {
                    zemra::py::check_arg(t, "a warning", "str");
                    kept.push_back(t.cast<std::string>());
                }
                g.data_warnings_ = std::move(kept);
            },
            "The caller's warnings (the data's) that the record carries before the generator's own.")
        .def("_release_warnings",
             [](SciPyCSCCodeGenerator& g) {
                 // The held texts are moved to a local list and the hold is lifted before the
                 // replay, so the loop neither runs under the hold nor walks a list that logging
                 // might alter. They are replayed in the order they were held.
                 std::vector<std::string> held = std::move(g.held_warnings_);
                 g.held_warnings_.clear();
                 g.hold_warnings_ = false;
                 for (const auto& w : held) g._logic_warning(w);
             })
        .def_property(
            "results_varname", [](const SciPyCSCCodeGenerator& g) { return g.results_varname; },
            [](SciPyCSCCodeGenerator& g, pyb::object v) {
                zemra::py::check_arg(v, "results_varname", "str");
                g.results_varname = v.cast<std::string>();
            })
        .def("__getattr__", [](pyb::object self, const std::string& name) -> pyb::object {
            // Python calls __getattr__ only after normal lookup has failed, so the methods and
            // properties bound above never pass through here.
            auto& g = self.cast<SciPyCSCCodeGenerator&>();
            if (name == "logger") return g.logger;
            if (name == "ast") return g.ast_py;
            // Each lookup answers with an empty optional for a name it does not know, and the
            // first one that knows it wins. The order therefore decides if two groups share a
            // name.
            std::optional<zemra::Value> v = g.attr_core(name);
            if (!v) v = g.attr_lookup(name);
            if (!v) v = g.attr_columns(name);
            if (!v) v = g.attr_data(name);
            if (!v) v = g.attr_objective(name);
            if (!v) v = g.attr_constraints(name);
            // Row tables start empty until the constraint pass fills them.
            if (!v && (name == "A_eq" || name == "b_eq" || name == "A_ub" || name == "b_ub"))
                v = zemra::Value::list();
            // It has to be an AttributeError, since hasattr and getattr with a default rely on
            // that type to mean "absent".
            if (!v)
                throw zemra::AttributeError("'SciPyCSCCodeGenerator' object has no attribute '" + name + "'");
            return zemra::py::to_python(*v);
        });
    // The annotations are plain strings for tools and readers; they create no attributes and check
    // no types.
    cls.attr("__annotations__") = pyb::dict(
        pyb::arg("_debug_ast") = "Dict[str, Any]", pyb::arg("_comparison_truth_cache") = "dict[Any, Any]",
        pyb::arg("_bool_subtree_cache") = "dict[Any, Any]", pyb::arg("lower_bounds") = "list[Any]",
        pyb::arg("upper_bounds") = "list[Any]", pyb::arg("var_index_map") = "dict[Any, Any]",
        pyb::arg("var_index_tuple_map") = "dict[Any, Any]", pyb::arg("var_bounds") = "list[Any]",
        pyb::arg("var_integrality") = "list[Any]");
}
