// An optimum found with rows written with the default big-M holds only within that M: a point
// beyond it, in a branch the solve did not end in, may be better, and no row relaxed at the
// point found shows it. The model is solved again with those rows relaxed by a far larger M;
// a better point found there that holds as written shows the answer depends on the default M.
// The generated program does the same, step for step.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zemra/core/far_big_m.hpp"
#include "zemra/kernel/highs_outcome.hpp"
#include "zemra/kernel/slips.hpp"

namespace zemra::kernel {

// A term the default big-M put in a `<=` row: coef = +M on a literal column (the row holds at
// 1 and is relaxed at 0) or -M (the other way).
struct DefaultMTerm {
    int64_t row = 0, col = 0;
    double coef = 0.0;
};

// A row written with the default M asks nothing where its literal relaxes it (0 for +M, 1 for -M)
// and holds as written where its literal keeps it. The literals of the terms whose rows `of`
// takes (all where none), sorted, and each choice of their values (bit k of the mask is literal
// k's) with the rows, of every term on those literals, that the choice relaxes (sorted, each once).
struct LiteralChoice {
    std::vector<double> values;    // by literal, in order
    std::vector<int64_t> relaxed;  // the rows the choice relaxes
};
struct LiteralChoices {
    std::vector<int64_t> literals;
    std::vector<LiteralChoice> choices;
};
// None where there are more than `most` literals.
std::optional<LiteralChoices> literal_choices(const std::vector<DefaultMTerm>& terms, size_t most,
                                              const std::vector<int64_t>* of = nullptr);
// p at `choice` of `literals`: without the rows it relaxes, its literals held at their values; none
// where the columns' bounds leave the choice no point.
std::optional<Problem> choice_part(const Problem& p, const std::vector<int64_t>& literals, const LiteralChoice& choice);

struct BeyondBigM {
    enum Kind {
        Holds,      // no better point within the far M
        Better,     // a better point that holds as written
        Unbounded,  // the far solve is unbounded
        Undecided,  // the far solve failed, or its better point does not hold, or it was held (FarHold)
        Stopped,    // a time limit or Ctrl-C ended the far solve
        Unreached,  // no better point, but the far M cannot reach past every threshold of `column`
    } kind = Holds;
    std::string column;  // the default-M column the better point moved (else the first), or unreached
    std::string status;  // Stopped: TIME_LIMIT or INTERRUPTED
    std::string message;  // Undecided and Stopped: how the far solve ended
    std::optional<SolveReport> point;  // Better: the better point, its integer choice as written
    // the far solve's own point, before the repair of its slips, where it beat the answer
    std::optional<SolveReport> raw;
};

// How the far model's integer columns stand where HiGHS walks their ranges in 32-bit integers
// (highs_walk_endless): the far M lets the rows imply ranges that walk has run on without end,
// whatever the time limit, with presolve and without. Such a column is held within a window HiGHS
// can take: a point found there is one of the far model, and finding none there says nothing of
// the rest (Beyond: a range lies wholly past what it takes).
enum class FarHold { Fits, Held, Beyond };

// The model with the rows written with the default M relaxed by a far M (its integer columns
// held as `hold` says), and those terms at it.
struct FarModel {
    Problem problem;
    std::vector<DefaultMTerm> terms;
    FarHold hold = FarHold::Fits;
    // the far model unheld, the columns held continuous: a relaxation of it HiGHS does not walk
    Problem open;
};
FarModel far_model(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m, const pyb::list& names,
                   const std::vector<std::string>& columns);

// The far model's optimum, its integer choice as written (that point and its objective), or none
// where the far solve ends without one or its choice has no point as written.
std::optional<SolveReport> far_optimum(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m,
                                       const Budget& budget, const RowOrigins& origins, const pyb::list& names,
                                       const std::vector<std::string>& columns);

// The problem without the `<=` rows `out` (sorted, each once), the rest renumbered in order.
Problem without_rows(const Problem& p, const std::vector<int64_t>& out);

// `answer` is the optimal point of `p`, whose rows carry `terms` with M = `big_m`; `columns`
// are the columns whose bounds the default M stands in for, in the generator's order.
// `budget` bounds the check's solves together; `outer` is the solve's own, which bounds the one LP
// that reads the far solve's point as written once that budget has run out.
BeyondBigM check_beyond_big_m(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m,
                              const SolveReport& answer, const Budget& budget, const Budget& outer,
                              const RowOrigins& origins, const pyb::list& names, const std::vector<std::string>& columns);

// An answer no bound certifies, where the model without the rows written with the default M
// (`rows`) has a ray with whole steps on its integer columns: each row of those the ray breaks is
// relaxed by its literal (as written it then asks nothing), and where a point holds as written
// with those literals so (`answer`'s, where it has one, else one solved for), the model is
// unbounded along the ray from it.
bool unbounded_beyond_big_m(const Problem& p, const std::vector<DefaultMTerm>& terms, const std::vector<int64_t>& rows,
                            const Budget& budget, const SolveReport* answer = nullptr);

// Where "infeasible" rests on the rows written with the default big-M alone: the model with those
// rows relaxed by a far M has a point whose integer choice holds as written (which refutes it), or
// none though the far M reaches past every value where a row changes, or it cannot tell.
enum class BeyondInfeasible { Point, None, Unknown };
BeyondInfeasible feasible_beyond_big_m(const Problem& p, const std::vector<DefaultMTerm>& terms, double big_m,
                                       const Budget& budget, const pyb::list& names, const std::vector<std::string>& columns);

}  // namespace zemra::kernel
