// One HiGHS solve through highspy, and how its raw outcome reads in the result record: the
// status texts and messages are those SciPy's linprog gives the generated program, so that
// both paths build the same record.
#pragma once

#include "zemra/kernel/highs_runs.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "zemra/core/far_big_m.hpp"
#include "zemra/core/highs_integer_bound.hpp"
#include "zemra/core/implied_ranges.hpp"
#include "zemra/core/highs_loose_tolerance.hpp"
#include "zemra/kernel/array_solve.hpp"

namespace zemra::kernel {

namespace pyb = pybind11;

// A model in HiGHS's column-wise form; rows are row_lower <= A x <= row_upper.
struct Problem {
    int64_t num_col = 0, num_row = 0;
    int64_t num_ub = 0;  // the `<=` rows come first, then the `==` rows
    bool is_mip = false;
    // Rows weigh integer columns heavily (the generator's _slip_prone): an infeasible answer
    // from presolve is confirmed without it.
    bool confirm_infeasible = false;
    // The model is a linear program: its "infeasible" from presolve is confirmed without it, as an
    // integer program's is (SciPy's HiGHS presolve has called an unbounded LP infeasible). Not its
    // checks' linear programs, which the program solves as they come.
    bool linear_model = false;
    // Conditional rows hold continuous columns: presolve may cut feasible points off them, so
    // an integral answer is checked by a solve without presolve and the better one kept.
    bool doubt_presolve = false;
    // Rows weigh integer columns by 1e6 or more (the generator's _heavy_integers): presolve may cut
    // the optimum off them, so an optimal answer gets a second look without it (second_look).
    bool second_look = false;
    // A slip repair's solve with the row that it beat the answer in hand: presolve, which
    // tightens the big-M rows against that row, is what closes it, and a solve without presolve
    // finds the slips again; the repair checks presolve's answer itself (solve_below).
    bool has_cutoff = false;
    bool presolve_off = false;
    // A continuous column that an `==` row ties to integer columns has a range HiGHS cannot step
    // through in 32-bit integers (the generator's _presolve_hangs): its presolve takes such a
    // column as integral, and its fixing by reduced costs then runs on past any time limit.
    // Every integral solve runs without presolve.
    bool presolve_hangs = false;
    // A row's coefficients span kWideRowSpan or more (the generator's _wide_rows): the first solve
    // probes presolve (first_solve).
    bool wide_rows = false;
    // The step of the objective's grid over integer columns (the generator's _objective_step; 0:
    // none): an answer whose gap is that step or more is solved again with the gap below it.
    double objective_step = 0.0;
    // A slip repair's solve: integrality and rows at kMipFeasibilityTolerance.
    bool tight = false;
    // A solve whose dual bound proves an answer: integrality at kBoundTolerance.
    bool bounding = false;
    // Rows and integrality at the tightest tolerance HiGHS takes (kExactTolerance): a solve
    // that failed at the usual ones, and the check of an answer with its integers held whole.
    bool exact = false;
    // A looser integrality tolerance than HiGHS's own, where not 0: a second look's (rows weighing
    // integer columns by 1e9 can leave HiGHS no whole value it accepts at its usual 1e-6, and a
    // feasible model infeasible).
    double loose = 0.0;
    // HiGHS's node limit (mip_max_nodes) where above 0: the second look's solves (kLookNodes).
    long long node_limit = 0;
    // The model's objective is -cost.x (a maximisation) or cost.x, plus the offset.
    bool maximize = false;
    double objective_offset = 0.0;
    std::string invalid;  // the input a solver refuses, as linprog says it
    pyb::array_t<double> col_cost, col_lower, col_upper, row_lower, row_upper, a_value;
    pyb::array_t<int32_t> a_start, a_index, integrality;
};

inline constexpr int kHighsSolutionLimit = 16;  // a node limit reached, among others
inline constexpr int kHighsModelError = 2, kHighsOptimal = 7, kHighsInfeasible = 8, kHighsUnboundedOrInfeasible = 9,
                     kHighsUnbounded = 10, kHighsSolveError = 4, kHighsTimeLimit = 13, kHighsInterrupt = 17;

// HiGHS's integrality and row tolerance in the slip repair's solves. Its default of 1e-6, times
// a big-M of 100, lets a binary slip past the strictness margin of 1e-5. Not for the first
// solve: rows with coefficients in the thousands, held to 1e-9, can leave no point HiGHS
// accepts (a feasible model called infeasible), and a point that needs more slack than that is
// cut off.
inline constexpr double kMipFeasibilityTolerance = 1e-9;

// The tightest feasibility tolerance HiGHS accepts.
inline constexpr double kExactTolerance = 1e-10;


struct RunSettings {
    bool presolve = true;
    bool zero_cost = false;  // a feasibility solve
    std::optional<double> time_limit;
    std::optional<double> mip_rel_gap;
};

// A time limit shared by several solves: each gets what is left of it.
struct Budget {
    std::optional<double> limit;  // seconds
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::optional<double> left() const;
};

// The second look's budget (kLookNodes on each of its solves, set on the problem): together at
// most kLookTimes the first solve's time, at least kLookFloor seconds, within what is left of `budget`.
Budget look_budget(const Budget& budget, double first_time);

// The budget of a check's extra solve: the time spent so far (at least kFarLookBound), within what
// is left of `budget`. A check must cost little beside the solve it checks; one that its bound ends
// settles nothing.
Budget extra_budget(const Budget& budget);

// The raw outcome of one run, in the shape linprog's HiGHS wrapper reads it.
struct HighsOutcome {
    int model_status = 0;
    std::string highs_message;  // what linprog puts after "HiGHS Status N: "
    bool has_solution = false;
    pyb::object x = pyb::none();  // a list of floats
    double fun = 0.0;
    double mip_dual_bound = 0.0;  // a MIP's, with a point
    long long mip_nodes = -1;     // a MIP's branch-and-bound nodes (0: presolve alone settled it)
    bool mip = false;
    pyb::object simplex_nit = pyb::none(), ipm_nit = pyb::none(), crossover_nit = pyb::none();
    bool interrupted = false;  // Ctrl-C reached the solver
    // An optimum whose re-solve to a narrower gap (close_gap) its bound ended: it holds only
    // within HiGHS's own relative gap. `gap_time`: the seconds that re-solve took.
    bool gap_open = false;
    double gap_time = 0.0;
    // The run ended at the probe's time (solve_once's `probe`), not the caller's: no answer.
    bool probe_ended = false;
};

// Solves with the options linprog's method='highs' sets (no output, presolve, dual simplex
// strategy). Ctrl-C interrupts the solver.
HighsOutcome run_highs(const Problem& p, const RunSettings& settings);


// Each solve runs in a process apart (run_apart.hpp), which starts HiGHS's scheduler
// afresh: with `threads` threads (0, the default: HiGHS's own choice).
void set_highs_threads(int threads);

// Starts that process now, where there is none (before a model is read and compiled), and
// returns at once.
void start_highs_host();

// The solver host's loop, in the process spawned for it: HiGHS runs for `caller` over `fd`.
[[noreturn]] void serve_highs_host(int fd, long caller, int early);

// The record's reading of one solve (a "solve error" retried without presolve), as linprog
// gives it to the program.
struct SolveReport {
    std::string status;  // OPTIMAL, INFEASIBLE, UNBOUNDED, ITERATION_LIMIT, TIME_LIMIT, INTERRUPTED, ERROR
    int code = 4;        // linprog's status number
    int model_status = 0;  // HiGHS's
    std::string message;
    bool has_solution = false;  // a point to report (optimal, or the best found before a limit)
    pyb::object x = pyb::none();  // a list of floats, one per column
    double fun = 0.0;
    pyb::object nit = pyb::int_(0), crossover_nit = pyb::none();
    // A MIP's dual bound, where it has a point (linprog leaves it out at a point of zero, and the
    // exported program takes HiGHS's gap from its optimum of 0 there).
    std::optional<double> dual_bound;
    // Where solve_once was asked for it (`bounding`): the dual bound of its check without presolve,
    // run held to kMipFeasibilityTolerance on the model as given, where that run ended optimal.
    std::optional<double> unpresolved_bound;
    bool gap_open = false;  // HighsOutcome::gap_open, gap_time
    double gap_time = 0.0;
    bool probe_ended = false;  // HighsOutcome::probe_ended: no answer
    double probe_time = 0.0;   // the seconds the first solve's ended probes took (first_solve)
    // The best point of a first solve whose runs all ended at their own time (first_solve): an
    // answer that only the final check may certify.
    bool unfinished = false;
    // linprog's "a point with status 0": an answer to check and build on.
    bool optimal_point() const { return code == 0 && has_solution; }
};

// The second look's solves, for rows that weigh integer columns heavily: at the tightest
// tolerances without presolve, and at looser integrality tolerances with presolve and without
// (as HiGHS can take them: looks_for). None with presolve at a tight
// integrality tolerance: at 1e-9 and 1e-10 HiGHS has run on without end there.
struct Look {
    bool presolve, exact;
    double loose;
    // Integer columns held within a window of their range (looks_for): the look is then a search
    // among the model's points, no longer a relaxation.
    bool held = false;
};
inline constexpr Look kExactLook{false, true, 0.0};
inline constexpr Look kLooks[] = {{true, false, kLoosePresolvedTolerance}, {false, false, kLooseTolerance}};
// The looks p gets: where its integer columns' bounds, as given or as the rows imply them, pass
// kHighsIntegerBound, each holds the integer columns within a window that HiGHS can take
// (kHighsLookSpan), worked out once here.
struct LookPlan {
    std::vector<Look> looks;
    std::vector<double> lower, upper;  // the held looks' column bounds; empty where none is held
    // Whether the point's integer columns lie within that window.
    bool holds_within(const Problem& p, const std::vector<double>& x) const;
};
LookPlan looks_for(const Problem& p);
// p set up for a look's solve (solve_plain: none of solve_once's retries or doubts).
Problem looking(Problem p, const Look& look, const LookPlan* plan = nullptr);

// `bounding`: where presolve is in doubt, its check without presolve is held to
// kMipFeasibilityTolerance and bounded as the certificate's solve is, and its dual bound kept
// (SolveReport::unpresolved_bound) for the certificate, which then needs no solve of its own.
// `probe`: the solver's own run gets at most that many seconds; where they end it (and not the
// caller's budget), the report says so (probe_ended) and nothing more is run.
SolveReport solve_once(const Problem& p, const Budget& budget, bool zero_cost = false, bool bounding = false,
                       std::optional<double> probe = std::nullopt);
// One solve with its gap closed as every solve's is, without solve_once's retries.
SolveReport solve_plain(const Problem& p, const Budget& budget);

// The matrix's entries, column by column.
std::vector<RowEntry> row_entries(const Problem& p);
// Each column's bounds narrowed by what the rows imply (implied_ranges).
std::pair<std::vector<double>, std::vector<double>> implied_bounds(const Problem& p);

// The warning for an answer of a model whose integer columns can reach past kFarInteger (at the
// point x, where given, or where a row over one changes, as written: without the terms `m_terms`
// of a default big-M), or none.
std::optional<std::string> far_integers_note(const Problem& p, const std::vector<double>* x, const pybind11::list& names,
                                             const std::vector<RowEntry>& m_terms);

}  // namespace zemra::kernel
