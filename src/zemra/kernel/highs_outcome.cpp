#include "zemra/kernel/highs_outcome.hpp"

#include "zemra/core/far_integers.hpp"
#include "zemra/core/implied_ranges.hpp"
#include "zemra/kernel/highs_runs.hpp"
#include "zemra/kernel/run_apart.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace zemra::kernel {

namespace {

// HiGHS model status -> linprog's status number and the start of its message. Statuses that
// linprog does not know read "not recognized", as they do in the program.
struct LinprogText {
    int model_status, code;
    const char* text;
};
constexpr LinprogText kLinprogTexts[] = {
    {0, 4, ""},
    {1, 4, ""},
    {2, 2, ""},
    {3, 4, ""},
    {4, 4, ""},
    {5, 4, ""},
    {6, 4, ""},
    {7, 0, "Optimization terminated successfully. "},
    {8, 2, "The problem is infeasible. "},
    {9, 4, "The problem is unbounded or infeasible. "},
    {10, 3, "The problem is unbounded. "},
    {11, 4, ""},
    {12, 4, ""},
    {13, 1, "Time limit reached. "},
    {14, 1, "Iteration limit reached. "},
    {17, 4, "Interrupted by Ctrl-C. "},  // only the in-memory path lets Ctrl-C reach HiGHS
};
constexpr LinprogText kUnrecognized = {-1, 4, "The HiGHS status code was not recognized. "};

const LinprogText& linprog_text(int model_status) {
    for (const auto& t : kLinprogTexts)
        if (t.model_status == model_status) return t;
    return kUnrecognized;
}

// The record's status for linprog's number; a time limit and Ctrl-C are told apart by HiGHS's.
std::string record_status(int code, int model_status) {
    if (model_status == kHighsTimeLimit) return "TIME_LIMIT";
    if (model_status == kHighsInterrupt) return "INTERRUPTED";
    static const char* const kByCode[] = {"OPTIMAL", "ITERATION_LIMIT", "INFEASIBLE", "UNBOUNDED"};
    return code >= 0 && code < 4 ? kByCode[code] : "ERROR";
}

int as_int(const pyb::handle& v) { return pyb::int_(pyb::reinterpret_borrow<pyb::object>(v)).cast<int>(); }

void set_option(pyb::object& h, const std::string& name, pyb::object value) {
    if (as_int(h.attr("setOptionValue")(name, value)) < 0)
        throw pyb::value_error("HiGHS refused the option " + name);
}

bool in_host = false;  // this process is a solver host

// SciPy's copy of highspy's core module. In the solver host it is loaded by its file, without the
// rest of scipy.optimize, whose import was most of a host's start (nothing else of SciPy runs
// there); elsewhere, where it is imported already, or where that fails, it is imported.
pyb::object scipy_highs_core() {
    constexpr const char* kName = "scipy.optimize._highspy._core";
    pyb::dict modules = pyb::module_::import("sys").attr("modules");
    if (!in_host || modules.contains(kName)) return pyb::module_::import(kName);
    try {
        pyb::module_ util = pyb::module_::import("importlib.util");
        pyb::module_ machinery = pyb::module_::import("importlib.machinery");
        pyb::module_ path = pyb::module_::import("os.path");
        pyb::object scipy = util.attr("find_spec")("scipy");
        if (!scipy.is_none()) {
            pyb::object folder = path.attr("join")(scipy.attr("submodule_search_locations")[pyb::int_(0)], "optimize", "_highspy");
            for (pyb::handle suffix : machinery.attr("EXTENSION_SUFFIXES")) {
                pyb::object file = path.attr("join")(folder, pyb::str("_core") + pyb::reinterpret_borrow<pyb::str>(suffix));
                if (!path.attr("isfile")(file).cast<bool>()) continue;
                pyb::object loader = machinery.attr("ExtensionFileLoader")(kName, file);
                pyb::object spec = util.attr("spec_from_file_location")(kName, file, pyb::arg("loader") = loader);
                pyb::object module = util.attr("module_from_spec")(spec);
                modules[kName] = module;
                loader.attr("exec_module")(module);
                return module;
            }
        }
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        if (modules.contains(kName)) PyDict_DelItemString(modules.ptr(), kName);
    }
    return pyb::module_::import(kName);
}

}  // namespace

// highspy's core module. The generated program solves with the HiGHS that SciPy's linprog
// carries (a copy of highspy inside SciPy): where the installed highspy runs another HiGHS
// version, that copy is used, so that both paths find the same point among equal optima.
pyb::object highs_core() {
    static PyObject* chosen = nullptr;  // kept for the life of the process
    if (chosen) return pyb::reinterpret_borrow<pyb::object>(chosen);
    pyb::object scipy_core = scipy_highs_core();
    pyb::object core = scipy_core;
    try {
        pyb::module_ own = pyb::module_::import("highspy._core");
        if (pyb::str(own.attr("_Highs")().attr("version")()).equal(pyb::str(scipy_core.attr("_Highs")().attr("version")())))
            core = own;
    } catch (pyb::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
    }
    chosen = core.release().ptr();
    return pyb::reinterpret_borrow<pyb::object>(chosen);
}

namespace {
int highs_threads = 0;
}  // namespace

void set_highs_threads(int threads) { highs_threads = std::max(0, threads); }

namespace {

HighsOption flag(const char* name, bool v) { return HighsOption{name, HighsOption::Bool, v, 0.0, {}}; }
HighsOption whole(const char* name, long long v) { return HighsOption{name, HighsOption::Int, v, 0.0, {}}; }
HighsOption real(const char* name, double v) { return HighsOption{name, HighsOption::Double, 0, v, {}}; }
HighsOption text(const char* name, const char* v) { return HighsOption{name, HighsOption::Text, 0, 0.0, v}; }

template <class T>
std::vector<T> values_of(const pyb::array_t<T>& a) {
    const T* d = a.data();
    return std::vector<T>(d, d + a.size());
}

template <class T>
pyb::array_t<T> array_of(const std::vector<T>& v) {
    return pyb::array_t<T>(static_cast<pyb::ssize_t>(v.size()), v.data());
}

pyb::object option_value(const HighsOption& o) {
    switch (o.kind) {
        case HighsOption::Bool: return pyb::bool_(o.whole != 0);
        case HighsOption::Int: return pyb::int_(o.whole);
        case HighsOption::Double: return pyb::float_(o.real);
        default: return pyb::str(o.text);
    }
}

// One run as the solver host (or this process) makes it: the options, the model, the interrupt
// callbacks, then the facts the caller reads.
RunFacts highs_run(const RunRequest& q, bool fresh, bool apart) {
    pyb::object core = highs_core();
    pyb::object h = core.attr("_Highs")();
    for (const HighsOption& o : q.options) set_option(h, o.name, option_value(o));
    RunFacts f;
    int pass = as_int(h.attr("passModel")(q.num_col, q.num_row, q.a_value.size(), 1 /* column-wise */,
                                          1 /* minimise */, 0.0, array_of(q.cost), array_of(q.col_lower),
                                          array_of(q.col_upper), array_of(q.row_lower), array_of(q.row_upper),
                                          array_of(q.a_start), array_of(q.a_index), array_of(q.a_value),
                                          array_of(q.integrality)));
    if (pass < 0) {
        f.refused = true;
        return f;
    }

    // HiGHS does not look at signals: its interrupt callbacks ask whether Ctrl-C came.
    auto interrupted = std::make_shared<bool>(false);
    pyb::cpp_function on_interrupt([interrupted](pyb::handle, pyb::handle, pyb::handle, pyb::handle data_in,
                                                 pyb::handle) {
        leave_if_orphaned();
        if (!*interrupted && ctrl_c_taken()) *interrupted = true;
        if (*interrupted && !data_in.is_none()) data_in.attr("user_interrupt") = true;
    });
    h.attr("setCallback")(on_interrupt, pyb::none());
    pyb::object kinds = core.attr("cb").attr("HighsCallbackType");
    for (const char* k : {"kCallbackSimplexInterrupt", "kCallbackIpmInterrupt", "kCallbackMipInterrupt"})
        h.attr("startCallback")(kinds.attr(k));
    // The host's first run starts HiGHS's scheduler with the threads asked for.
    if (fresh) h.attr("resetGlobalScheduler")(false);
    if (apart && q.threads > 0) set_option(h, "threads", pyb::int_(q.threads));

    f.run = as_int(h.attr("run")());
    f.interrupted = *interrupted;
    pyb::object ms = h.attr("getModelStatus")();
    f.model_status = as_int(ms);
    f.model_text = pyb::str(h.attr("modelStatusToString")(ms));
    if (f.run < 0) return f;
    pyb::object info = h.attr("getInfo")();
    f.objective = info.attr("objective_function_value").cast<double>();
    f.primal_text = pyb::str(h.attr("solutionStatusToString")(info.attr("primal_solution_status")));
    f.simplex = info.attr("simplex_iteration_count").cast<long long>();
    f.ipm = info.attr("ipm_iteration_count").cast<long long>();
    f.crossover = info.attr("crossover_iteration_count").cast<long long>();
    if (q.mip) f.dual_bound = info.attr("mip_dual_bound").cast<double>(), f.nodes = info.attr("mip_node_count").cast<long long>();
    pyb::object values = h.attr("getSolution")().attr("col_value");
    f.x.reserve(static_cast<size_t>(q.num_col));
    for (auto v : values) f.x.push_back(v.cast<double>());
    return f;
}

}  // namespace

void start_highs_host() { start_host_early(highs_threads); }

void serve_highs_host(int fd, long caller, int early) {
    in_host = true;
    serve_host(fd, caller, &highs_run, early);
}

namespace {

RunRequest request_of(const Problem& p, const RunSettings& s) {
    // The options linprog's method='highs' sets; output off first, before HiGHS prints anything.
    RunRequest q;
    q.options = {flag("output_flag", false), flag("log_to_console", false),
                 text("presolve", s.presolve && !(p.is_mip && p.presolve_hangs) ? "on" : "off"),
                 whole("highs_debug_level", 0), whole("simplex_strategy", 1)};
    if (s.time_limit) q.options.push_back(real("time_limit", *s.time_limit));
    if (s.mip_rel_gap) q.options.push_back(real("mip_rel_gap", *s.mip_rel_gap));
    if (p.is_mip && p.tight) q.options.push_back(real("mip_feasibility_tolerance", kMipFeasibilityTolerance));
    if (p.is_mip && p.bounding) q.options.push_back(real("mip_feasibility_tolerance", kBoundTolerance));
    if (p.exact) {
        q.options.push_back(real("primal_feasibility_tolerance", kExactTolerance));
        if (p.is_mip) q.options.push_back(real("mip_feasibility_tolerance", kExactTolerance));
    }
    if (p.is_mip && p.loose > 0) q.options.push_back(real("mip_feasibility_tolerance", p.loose));
    if (p.is_mip && p.node_limit > 0) q.options.push_back(whole("mip_max_nodes", p.node_limit));
    q.num_col = p.num_col, q.num_row = p.num_row, q.mip = p.is_mip, q.threads = highs_threads;
    q.cost = s.zero_cost ? std::vector<double>(p.num_col, 0.0) : values_of(p.col_cost);
    q.col_lower = values_of(p.col_lower), q.col_upper = values_of(p.col_upper);
    q.row_lower = values_of(p.row_lower), q.row_upper = values_of(p.row_upper);
    q.a_start = values_of(p.a_start), q.a_index = values_of(p.a_index), q.a_value = values_of(p.a_value);
    q.integrality = values_of(p.integrality);
    return q;
}

HighsOutcome outcome_of(const Problem& p, const RunFacts& f) {
    HighsOutcome out;
    if (f.crash_signal != 0) {
        out.model_status = kHighsSolveError;
        out.highs_message = "model_status is Solve error; " +
                            (f.error.empty() ? "HiGHS ended its process (signal " + std::to_string(f.crash_signal) + ")"
                                             : f.error);
        return out;
    }
    if (!f.error.empty()) throw std::runtime_error(f.error);
    if (f.refused) {
        out.model_status = 2;  // linprog reads a model HiGHS refuses as a model error
        pyb::object core = highs_core();
        out.highs_message = pyb::str(core.attr("_Highs")().attr("modelStatusToString")(core.attr("HighsModelStatus")(2)));
        return out;
    }
    // Ctrl-C may have reached this process too: the solve has answered it.
    if (f.interrupted && PyErr_CheckSignals() != 0) PyErr_Clear();
    out.interrupted = f.interrupted;
    out.model_status = f.model_status;
    if (f.run < 0) {
        out.highs_message = f.model_text;
        return out;
    }
    const int m = out.model_status;
    // linprog's reading: a linear program has a point only when optimal; a MIP also after a
    // limit, when it found one. A MIP interrupted by Ctrl-C keeps its best point too.
    bool stopped = m == kHighsTimeLimit || m == 14 || m == 16 || m == kHighsInterrupt;
    bool no_point = std::isinf(f.objective);
    bool fail = p.is_mip ? (!(m == kHighsOptimal || stopped) || (stopped && no_point)) : m != kHighsOptimal;
    out.simplex_nit = pyb::int_(f.simplex);
    out.ipm_nit = pyb::int_(f.ipm);
    out.crossover_nit = pyb::int_(f.crossover);
    if (fail) {
        out.highs_message = "model_status is " + f.model_text + "; primal_status is " + f.primal_text;
        return out;
    }
    out.highs_message = f.model_text;
    out.has_solution = true;
    pyb::list x(f.x.size());
    for (size_t j = 0; j < f.x.size(); ++j) x[j] = pyb::float_(f.x[j]);
    out.x = x;
    out.fun = f.objective;
    out.mip = p.is_mip;
    if (p.is_mip) out.mip_dual_bound = f.dual_bound, out.mip_nodes = f.nodes;
    return out;
}

}  // namespace

HighsOutcome run_highs(const Problem& p, const RunSettings& s) {
    ++(p.is_mip ? highs_runs().mip : highs_runs().lp);
    RunRequest q = request_of(p, s);
    RunFacts f = run_apart(q, &highs_run);
    if (f.crash_signal > 0 && p.is_mip) {
        // HiGHS has crashed in its feasibility jump (reading past its arrays, over integer columns
        // free on both sides: wide 14701/18 in its first solve, every time): the run goes once more
        // without the jump, as HiGHS would have gone on had the jump found nothing
        q.options.push_back(flag("mip_heuristic_run_feasibility_jump", false));
        ++highs_runs().mip;
        f = run_apart(q, &highs_run);
    }
    return outcome_of(p, f);
}

// A run of p started aside (run_aside), or none where the second host cannot take it.
RunAside start_aside(const Problem& p, const RunSettings& s) {
    RunAside a = run_aside(request_of(p, s), &highs_run);
    if (a.started()) ++(p.is_mip ? highs_runs().mip : highs_runs().lp);
    return a;
}

// Its outcome, stopped as its time limit would where `stop_after` seconds from its start pass.
HighsOutcome finish_highs(const Problem& p, RunAside& a, std::optional<double> stop_after) {
    return outcome_of(p, finish_aside(a, stop_after));
}

std::optional<double> Budget::left() const {
    if (!limit) return std::nullopt;
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return std::max(0.0, *limit - spent.count());
}

Budget look_budget(const Budget& budget, double first_time) {
    const double bound = std::max(kLookFloor, kLookTimes * first_time);
    const std::optional<double> left = budget.left();
    return Budget{left ? std::min(*left, bound) : bound};
}

Budget extra_budget(const Budget& budget) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - budget.start;
    const double bound = std::max(kFarLookBound, spent.count());
    const std::optional<double> left = budget.left();
    return Budget{left ? std::min(*left, bound) : bound};
}

namespace {

// A re-solve that only narrows the gap of an answer HiGHS calls optimal at its own: bounded as the
// second look is (at most kLookTimes the time spent so far, at least kLookFloor, within what is left
// of `budget`), so that an ordinary search closes its steps. A search that cannot close a step (an
// objective on a grid of 1 over free integer columns, 3 above its linear bound) runs on without
// end; where the bound or the time limit ends it, the answer stands at HiGHS's usual gap, at the
// re-solve's point where that is better, and says so (HighsOutcome::gap_open).
HighsOutcome narrowed(const Problem& p, HighsOutcome o, bool presolve, bool zero_cost, const Budget& budget, double rel) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - budget.start;
    const auto began = std::chrono::steady_clock::now();
    HighsOutcome alt = run_highs(p, RunSettings{presolve, zero_cost, look_budget(budget, spent.count()).limit, rel});
    if (alt.interrupted || alt.model_status != kHighsTimeLimit) return alt;
    if (alt.has_solution && alt.fun < o.fun) o.x = alt.x, o.fun = alt.fun;
    o.gap_open = true;
    o.gap_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return o;
}

// HiGHS closes its gap relative to cost.x, without the objective's offset: where the offset
// cancels most of cost.x, that gap is wide on the model's objective. Such an answer is solved
// again with the gap the model's objective calls for. An objective on a grid (Problem::objective_step)
// has no better point once its gap is below the step; HiGHS's relative gap leaves whole steps at a
// large one (3 at 5e8).
HighsOutcome close_gap(const Problem& p, HighsOutcome o, bool presolve, bool zero_cost, const Budget& budget) {
    if (!p.is_mip || o.interrupted || !o.has_solution || linprog_text(o.model_status).code != 0) return o;
    const double total = (p.maximize ? -o.fun : o.fun) + p.objective_offset;
    const double gap = std::fabs(o.fun - o.mip_dual_bound);
    if (std::fabs(total) < std::fabs(o.fun) && gap > std::max(1e-6, 1e-4 * std::max(1.0, std::fabs(total)))) {
        const double rel = 1e-4 * std::max(1.0, std::fabs(total) - gap) / std::max(1.0, std::fabs(o.fun));
        return narrowed(p, std::move(o), presolve, zero_cost, budget, rel);
    }
    const double step = p.objective_step;
    if (o.fun != 0.0 && step > 0.0 && gap >= step * (1.0 - 1e-6))
        return narrowed(p, std::move(o), presolve, zero_cost, budget, 0.5 * step / std::max(1.0, std::fabs(o.fun)));
    return o;
}

HighsOutcome run_gap_closed(const Problem& p, bool presolve, bool zero_cost, const Budget& budget,
                            std::optional<double> probe = std::nullopt) {
    std::optional<double> limit = budget.left();
    const bool probing = probe && (!limit || *limit > *probe);
    if (probing) limit = probe;
    // (and kLookNodes nodes: HiGHS's clock has run 80 s past a probe of 10 s, through nodes that
    // solve no LP)
    Problem probed = p;
    if (probing) probed.node_limit = kLookNodes;
    HighsOutcome o = run_highs(probed, RunSettings{presolve, zero_cost, limit, std::nullopt});
    if (probing && !o.interrupted && (o.model_status == kHighsTimeLimit || o.model_status == kHighsSolutionLimit)) {
        o.probe_ended = true;
        return o;
    }
    return close_gap(p, std::move(o), presolve, zero_cost, budget);
}

// HiGHS's postsolve has handed back a point worse than the bound it proved on the presolved
// model (25720 beside a dual bound of 25715.14, the gap closed there): an optimum whose own point
// lies beyond HiGHS's gap from its bound is solved again without presolve, a check bounded as one,
// and its point taken where better. So
// is an optimum that presolve reached alone, no node searched, where a column has no bound either
// way: HiGHS's presolve, eliminating such a column, has ended small models at a worse point with
// its bound claimed there (3 where 2 holds, w0 of w0 == 100*x0 in a strict row; -1 where -2 holds,
// z in two rows).
HighsOutcome past_postsolve(const Problem& p, HighsOutcome o, bool zero_cost, const Budget& budget) {
    bool off_zero = false;
    for (auto v : o.x) off_zero = off_zero || v.cast<double>() != 0.0;
    // (linprog gives the dual bound and the node count only with a point off zero: the program
    // checks a point at zero, and so does this path)
    const bool beyond = off_zero && o.fun - o.mip_dual_bound > std::max(1e-6, 1e-4 * std::max(1.0, std::fabs(o.fun)));
    bool free = false;
    for (int64_t j = 0; j < p.num_col && !free; ++j)
        free = !std::isfinite(p.col_lower.data()[j]) && !std::isfinite(p.col_upper.data()[j]);
    if (!(beyond || (free && (!off_zero || o.mip_nodes == 0)))) return o;
    // at HiGHS's own integrality tolerance: without presolve, a second look's looser one has
    // searched past the time limit without end (see kLooseTolerance)
    Problem q = p;
    q.loose = 0.0;
    HighsOutcome alt = run_gap_closed(q, false, zero_cost, extra_budget(budget));
    if (!alt.interrupted && alt.has_solution && linprog_text(alt.model_status).code == 0 &&
        alt.fun < o.fun - 1e-9 * std::max(1.0, std::fabs(o.fun)))
        return alt;
    return o;
}

HighsOutcome run_closed(const Problem& p, bool presolve, bool zero_cost, const Budget& budget,
                        std::optional<double> probe = std::nullopt) {
    HighsOutcome o = run_gap_closed(p, presolve, zero_cost, budget, probe);
    const bool presolved = presolve && !(p.is_mip && p.presolve_hangs);
    if (!p.is_mip || !presolved || o.probe_ended || o.interrupted || !o.has_solution || linprog_text(o.model_status).code != 0) return o;
    return past_postsolve(p, std::move(o), zero_cost, budget);
}

// The record's reading of a solve: linprog's status, message and counts.
SolveReport report_of(const HighsOutcome& o) {
    SolveReport r;
    r.model_status = o.model_status;
    const LinprogText& t = linprog_text(o.model_status);
    r.code = t.code;
    r.message = std::string(t.text) + "(HiGHS Status " + std::to_string(o.model_status) + ": " + o.highs_message + ")";
    if (r.code == 0 && !o.has_solution) {
        r.code = 4;
        r.message = "The solver did not provide a solution nor did it report a failure. Please submit a bug report.";
    }
    r.status = record_status(r.code, o.model_status);
    if (o.interrupted && o.model_status != kHighsOptimal) r.status = "INTERRUPTED";
    // linprog's count: the simplex iterations, else the interior point ones.
    pyb::object nit = o.simplex_nit.is_none() ? pyb::object(pyb::int_(0)) : o.simplex_nit;
    if (!PyObject_IsTrue(nit.ptr())) nit = o.ipm_nit.is_none() ? pyb::object(pyb::int_(0)) : o.ipm_nit;
    r.nit = nit;
    r.crossover_nit = o.crossover_nit;
    r.has_solution = o.has_solution;
    r.gap_open = o.gap_open;
    r.gap_time = o.gap_time;
    if (o.has_solution) {
        r.x = o.x;
        r.fun = o.fun;
        if (o.mip) r.dual_bound = o.mip_dual_bound;
    }
    return r;
}

}  // namespace

std::vector<RowEntry> row_entries(const Problem& p) {
    std::vector<RowEntry> entries;
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    for (int64_t j = 0; j < p.num_col; ++j)
        for (int32_t k = start[j]; k < start[j + 1]; ++k) entries.push_back({index[k], j, value[k]});
    return entries;
}

std::pair<std::vector<double>, std::vector<double>> implied_bounds(const Problem& p) {
    return implied_ranges(std::vector<double>(p.col_lower.data(), p.col_lower.data() + p.num_col),
                          std::vector<double>(p.col_upper.data(), p.col_upper.data() + p.num_col), row_entries(p),
                          std::vector<double>(p.row_lower.data(), p.row_lower.data() + p.num_row),
                          std::vector<double>(p.row_upper.data(), p.row_upper.data() + p.num_row));
}

std::optional<std::string> far_integers_note(const Problem& p, const std::vector<double>* x, const pyb::list& names,
                                             const std::vector<RowEntry>& m_terms) {
    const int32_t* integral = p.integrality.data();
    const double* lo0 = p.col_lower.data();
    const double* hi0 = p.col_upper.data();
    // Bounds within it hold every integer there, at once.
    bool within = true;
    for (int64_t j = 0; j < p.num_col; ++j)
        if (integral[j] && !(-kFarInteger <= lo0[j] && hi0[j] <= kFarInteger)) within = false;
    if (within) return std::nullopt;
    IntegerReach r = integer_reach(std::vector<double>(lo0, lo0 + p.num_col), std::vector<double>(hi0, hi0 + p.num_col),
                                   std::vector<char>(integral, integral + p.num_col), row_entries(p),
                                   std::vector<double>(p.row_lower.data(), p.row_lower.data() + p.num_row),
                                   std::vector<double>(p.row_upper.data(), p.row_upper.data() + p.num_row), m_terms);
    std::vector<std::pair<std::string, double>> far;
    for (int64_t j = 0; j < p.num_col; ++j) {
        if (!integral[j]) continue;
        double& reach = r.reach[static_cast<size_t>(j)];
        if (x) reach = std::max(reach, std::fabs((*x)[static_cast<size_t>(j)]));
        if (reach > kFarInteger) far.emplace_back(pyb::cast<std::string>(names[static_cast<size_t>(j)]), reach);
    }
    if (far.empty()) return std::nullopt;
    return far_integers_warning(far);
}

// The window a held look gives (LookPlan), from the range as given and as the rows imply it.
std::optional<std::pair<std::vector<double>, std::vector<double>>> look_window(
    const Problem& p, std::vector<double> lo, std::vector<double> hi) {
    const int32_t* integral = p.integrality.data();
    const double* given_lo = p.col_lower.data();
    const double* given_hi = p.col_upper.data();
    for (int64_t j = 0; j < p.num_col; ++j) {
        if (!integral[j]) {
            lo[j] = given_lo[j], hi[j] = given_hi[j];
            continue;
        }
        const auto window = highs_window(given_lo[j], given_hi[j], lo[j], hi[j]);
        if (!window) return std::nullopt;
        std::tie(lo[j], hi[j]) = *window;
    }
    return std::make_pair(std::move(lo), std::move(hi));
}

LookPlan looks_for(const Problem& p) {
    const int32_t* integral = p.integrality.data();
    auto [lo, hi] = implied_bounds(p);
    auto within = [](double b) { return !std::isfinite(b) || std::fabs(b) < kHighsIntegerBound; };
    bool fits = true;
    for (int64_t j = 0; j < p.num_col && fits; ++j) fits = !integral[j] || (within(lo[j]) && within(hi[j]));
    LookPlan plan;
    if (!fits) {
        if (auto window = look_window(p, std::move(lo), std::move(hi))) {
            plan.lower = std::move(window->first);
            plan.upper = std::move(window->second);
        }
    }
    // where a column cannot be held (its range lies wholly beyond), the look with presolve runs as
    // it is and those without are left out
    const bool holdable = fits || !plan.lower.empty();
    for (Look look : {kExactLook, kLooks[0], kLooks[1]}) {
        if (!holdable && !look.presolve) continue;
        look.held = !fits && holdable;
        plan.looks.push_back(look);
    }
    return plan;
}

bool LookPlan::holds_within(const Problem& p, const std::vector<double>& x) const {
    if (lower.empty()) return false;
    const int32_t* integral = p.integrality.data();
    for (int64_t j = 0; j < p.num_col; ++j)
        if (integral[j] && !(x[j] >= lower[j] - 0.5 && x[j] <= upper[j] + 0.5)) return false;
    return true;
}

Problem looking(Problem p, const Look& look, const LookPlan* plan) {
    if (look.held && plan && !plan->lower.empty()) {
        p.col_lower = pyb::array_t<double>(plan->lower.size(), plan->lower.data());
        p.col_upper = pyb::array_t<double>(plan->upper.size(), plan->upper.data());
    }
    p.presolve_off = !look.presolve;
    p.exact = look.exact;
    p.loose = look.loose;
    p.tight = false;
    return p;
}

SolveReport solve_plain(const Problem& p, const Budget& budget) {
    return report_of(run_closed(p, !p.presolve_off, false, budget));
}

SolveReport solve_once(const Problem& p, const Budget& budget, bool zero_cost, bool bounding, std::optional<double> probe) {
    const auto began = std::chrono::steady_clock::now();
    // Where presolve is in doubt, the check of its answer (below) starts beside the solve, in a
    // host of its own: an ordinary model's two runs then take about the time of the longer.
    Problem held = p;
    held.bounding = true;
    held.node_limit = kLookNodes;
    const bool checks_aside = bounding && p.is_mip && p.doubt_presolve && !p.has_cutoff && !p.presolve_off;
    RunAside aside = checks_aside ? start_aside(held, RunSettings{false, zero_cost, budget.left(), std::nullopt}) : RunAside{};
    HighsOutcome o = run_closed(p, !p.presolve_off, zero_cost, budget, probe);
    if (o.probe_ended) {
        if (aside.started()) finish_aside(aside, 0.0);  // stopped, unread
        SolveReport r = report_of(o);
        r.probe_ended = true;
        return r;
    }
    const double first_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::optional<double> bound;
    // HiGHS failing inside its solver is sometimes its presolve's doing; "infeasible" from
    // presolve is confirmed without it for the model's LP, and for an integer program where rows
    // weigh integer columns heavily: presolve may take such a column as whole on one side of a
    // row and not on the other, and has called an unbounded LP infeasible. (A solve already
    // without presolve is not repeated.)
    const bool retry = !p.presolve_off && (o.model_status == kHighsSolveError ||
                                           (((p.is_mip && (p.confirm_infeasible || p.doubt_presolve)) || p.linear_model) &&
                                            !p.has_cutoff && linprog_text(o.model_status).code == 2));
    const bool takes_check = !retry && p.is_mip && p.doubt_presolve && !p.has_cutoff && !p.presolve_off &&
                             !o.interrupted && o.has_solution && linprog_text(o.model_status).code == 0;
    if (aside.started() && !(takes_check && bounding)) finish_aside(aside, 0.0);  // stopped, unread
    if (retry && !o.interrupted) {
        if (o.model_status == kHighsSolveError) {
            o = run_closed(p, false, zero_cost, budget);
        } else {
            // The confirmation of "infeasible" is a check: bounded as one, and where its bound
            // ends it, or it cannot tell infeasible from unbounded, presolve's verdict (HiGHS's
            // own) stands. (Without presolve it has run on without end over free integer columns
            // where presolve answered at once, and its "unbounded or infeasible" sent the model
            // to a search for a point that never ended.)
            HighsOutcome confirmed = run_closed(p, false, zero_cost, extra_budget(budget));
            const bool own_limit = budget.left() && *budget.left() <= 0.0;
            const bool settles = confirmed.model_status != kHighsTimeLimit || own_limit;
            if (confirmed.interrupted || (settles && confirmed.model_status != kHighsUnboundedOrInfeasible)) o = std::move(confirmed);
        }
        if (o.model_status == kHighsSolveError && !o.interrupted && !p.exact) {
            // Still failing: rows with large coefficients can leave HiGHS no point it accepts at
            // its usual tolerances (a column within them of a value that breaks another row).
            // First its integrality held tighter: binaries within 1e-6 of whole, times a big-M, break
            // a row past what HiGHS's own final check allows.
            Problem q = p;
            if (p.is_mip && !p.tight) {
                q.tight = true;
                o = run_closed(q, true, zero_cost, budget);
            }
            q.exact = true;
            q.tight = false;
            if (o.model_status == kHighsSolveError && !o.interrupted) o = run_closed(q, true, zero_cost, budget);
            if (o.model_status == kHighsSolveError && !o.interrupted) o = run_closed(q, false, zero_cost, budget);
        }
    } else if (takes_check) {
        // Presolve may have cut the optimum off a row a binary relaxes over a continuous column.
        HighsOutcome alt;
        bool checked = false;
        if (bounding) {
            // Held and bounded as the certificate's solve is (kLookNodes, at most kLookTimes this
            // solve's time, at least kLookFloor), its dual bound is that solve's: one run serves both.
            const double most = std::max(kLookFloor, kLookTimes * first_time);
            const std::optional<double> left = budget.left();
            const Budget check{left ? std::min(*left, most) : most};
            alt = aside.started() ? close_gap(held, finish_highs(held, aside, most), false, zero_cost, check)
                                  : run_closed(held, false, zero_cost, check);
            // Held so, rows with large coefficients can leave HiGHS no point it accepts: where it
            // ends without one for any reason but its time, the check runs at the usual tolerance.
            checked = alt.interrupted || alt.model_status == kHighsTimeLimit ||
                      (alt.has_solution && linprog_text(alt.model_status).code == 0);
            if (checked && !alt.interrupted && alt.has_solution && linprog_text(alt.model_status).code == 0)
                bound = report_of(alt).dual_bound;
        }
        if (!checked) alt = run_closed(p, false, zero_cost, extra_budget(budget));
        if (!alt.interrupted && alt.has_solution && linprog_text(alt.model_status).code == 0 &&
            alt.fun < o.fun - 1e-9 * std::max(1.0, std::fabs(o.fun)))
            o = std::move(alt);
        else if (!alt.interrupted && alt.model_status == kHighsUnbounded)
            o = std::move(alt);  // a point and a ray of the relaxation: presolve's optimum was no optimum
    }

    SolveReport r = report_of(o);
    r.unpresolved_bound = bound;
    return r;
}

}  // namespace zemra::kernel
