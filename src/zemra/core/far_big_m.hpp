// The M by which a solve after an optimum relaxes the rows written with the default big-M, to
// look for a better point beyond it; the in-memory solve and the generated program use the same.
// At least kFarBigM; a row whose other terms are large gets kFarReach times its largest
// coefficient (a column weighed by 1e9 moved only 1e3 units at 1e12, and an unbounded model was
// called optimal), at most kFarBigMCap, below HiGHS's refusal of coefficients at 1e15. What its
// integrality tolerance lets slip at this size is repaired as in any answer.
#pragma once

namespace zemra {

inline constexpr double kFarBigM = 1e12;
inline constexpr double kFarReach = 1e6;
inline constexpr double kFarBigMCap = 1e14;
// A row's far M is at least this many times its reach (the most it can be broken with the
// default-M columns held one past their farthest threshold): at the reach itself, the optimum of
// 0.0001498*x1 >= 19706.14 beside 17350*x1 <= M had 1.2 units of x1 to lie in, and HiGHS found
// no point there.
inline constexpr double kFarReachRoom = 2.0;
// The least time bound of a check's extra solve (the far model's looks, the confirmation of
// "infeasible", the doubt of presolve), in seconds; otherwise the time the solve has taken so far.
inline constexpr double kFarLookBound = 0.5;
// The second look's solves share one budget: at most kLookNodes nodes each (HiGHS's search has run
// on without end there over a free integer column, with presolve off at the tightest tolerance; 10000
// nodes took it about a second), and together at most kLookTimes times the first solve's time, at
// least kLookFloor seconds, within the time limit. The nodes decide alike on every path; the time is
// only the backstop, far from them: it is not the same on two runs (at a floor of 2 s, a loaded
// machine ended the program's look and not the in-memory one, and their records differed). Where the
// budget runs out, the answer stands with a warning.
// How a far check ends where its model is held within a window HiGHS can take (the rows relaxed
// by a far M let integer columns reach past it) and it finds no better point there.
inline constexpr const char* kFarHeldText =
    "HiGHS searches integer variables only within 2e9 of zero, and the relaxed rows let them reach past it";
inline constexpr long long kLookNodes = 10000;
// The most literals of the rows written with the default M whose every choice is solved on its
// own (literal_branches): two solves for each of their 2^6 choices, each bounded as a
// certificate's, all within one budget.
inline constexpr int kBranchLiterals = 6;
// The integer columns not held within 2e9 whose reach below the literal choices' bound is solved
// for, at most: with more, that bound proves nothing.
inline constexpr int kReachColumns = 8;
// HiGHS's integrality tolerance in the solves whose dual bound proves an answer (the certificate's,
// and a far point's): 1e-9 gave bounds above the optimum on 1 one-machine model in 12 (529.5 where
// 323 holds), with presolve and without; HiGHS's own 1e-6 and this gave none in 115, and this lets
// a binary slip a hundred times less past a default M.
inline constexpr double kBoundTolerance = 1e-8;
inline constexpr double kLookTimes = 10.0;
inline constexpr double kLookFloor = 10.0;
// The first solve of an integer program with wide rows (kWideRowSpan) runs with presolve for at
// most this many seconds (and kLookNodes nodes), then without presolve as long, before it runs with presolve to its end:
// HiGHS's presolve has stalled at the root (no node in minutes) on rows spanning 1e-3..5e10, and
// its search has chased ever better points of an unbounded model, where a run without presolve
// answered at once.
inline constexpr double kPresolveProbe = 10.0;
// The node limit of the first solve's last run where its probes ended (first_solve).
inline constexpr long long kLastNodes = 30000;
// The span of a row's coefficients (its largest over its least) from which the first solve probes
// presolve: rows of 1e-3..1e8, scaled onto whole numbers, reach it; an ordinary big-M row does not.
inline constexpr double kWideRowSpan = 1e9;
// An integer program called unbounded whose point holds as written, where no ray with whole steps
// on its integer columns was found: the verdict says what it could not certify.
inline constexpr const char* kNoRayNote =
    "The problem is unbounded only as the solver found it: a point holds as written, but no ray with whole steps on "
    "the integer columns was found along which every row holds; bound the columns the objective weighs";
// A linear program HiGHS calls unbounded where no point and ray that hold as written were found.
inline constexpr const char* kLinearNoRayNote =
    "The problem is unbounded only as the solver found it: no point and ray that hold as written (every row within "
    "a few units of rounding of its terms) were found beside it; bound the columns the objective weighs";
// An answer the ray check shows to lie in a model without end; past the default M, the text is
// followed by the first column that M bounds and "' a bound in the model".
inline constexpr const char* kUnboundedRay =
    "The problem is unbounded: from a point that holds as written, the objective falls without end along a ray with "
    "whole steps on the integer columns that keeps every row.";
inline constexpr const char* kUnboundedPastM =
    "The problem is unbounded past the default big-M: from a point that holds as written, the objective "
    "falls without end along a ray with whole steps on the integer columns that keeps every row (the "
    "rows written with that M that it leaves, their literals relax); give '";
// An optimum whose re-solve to the gap its objective calls for (below one step of an objective on a
// grid, or 1e-4 of the objective with its constant) ran out of its time, uncertified after.
inline constexpr const char* kGapOpenNote =
    "the solve that narrows the answer's gap (below one step of the objective, or to 1e-4 of it with its constant) "
    "ran out of its time before it finished: the answer is optimal only within HiGHS's own relative gap of 1e-4; "
    "bounds on the integer variables let it finish";
// The first solve's answer where HiGHS's search ran past its probes and the time after them
// (first_solve) without ending: its best point, uncertified after.
inline constexpr const char* kUnfinishedNote =
    "The solution is not certified: HiGHS's search for the optimum ran past its probes and the time after them "
    "without closing its gap, and no bound on the model as written meets the answer, which is the best point it "
    "found; bounds on the integer variables let it finish";
// A search without presolve that HiGHS ended optimal at a bound the answer beats: the words
// around that bound (in the model's own sense of the objective).
inline constexpr const char* kSearchesDisagree[] = {
    "HiGHS's search without presolve called an objective of ",
    " optimal, and the answer, a point that holds as written, is better: HiGHS's bounds on this model are wrong, so "
    "the answer is not proven optimal and a better one may exist"};
inline constexpr const char* kLookRanOut =
    "the second look at the answer (solves without presolve and at other integrality tolerances, which rows "
    "weighing integer variables heavily call for) ran out of its budget before it finished: the answer stands, "
    "unchecked by it, so it is not proven optimal and a better one may exist; bounds on the integer variables let "
    "it finish";

}  // namespace zemra
