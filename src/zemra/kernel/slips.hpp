// HiGHS takes an integer column within its integrality tolerance of a whole value as whole;
// times a big-M that lets a row through that no whole value does. An answer with integer
// columns is checked with those columns rounded, and a row that holds only through such a
// slip is repaired by branching on the column. The generated program does the same, step for
// step, so that both paths keep one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemra/kernel/highs_outcome.hpp"

namespace zemra::kernel {

// Which constraint each row comes from: runs of rows, their first rows ascending.
struct RowOrigins {
    std::vector<int64_t> starts;
    std::vector<std::string> texts;  // "constraint 'ct' (line 7)"
    std::string of(int64_t row) const;
};

// A row that fails at the rounded point, and the integer column whose rounding moved it most.
struct Slip {
    int64_t row = 0, col = 0;
};

std::optional<Slip> find_slip(const Problem& p, const std::vector<double>& x);

// HiGHS's gaps as it now closes them, at the objective cost.x = fun: on the model's objective
// where that is smaller.
double gap_at(const Problem& p, double fun);
// How far a point must beat the answer cost.x = fun to be better: half the objective's step
// where it moves in steps (the solve closes its gap to that), else more than HiGHS's gap.
double better_by(const Problem& p, double fun);
pyb::array_t<double> array_from(const std::vector<double>& v);

// The first row that x breaks as written (beyond a few units of rounding of its terms), or -1.
int64_t failing_row(const Problem& p, const std::vector<double>& x);

// x with its integer columns rounded to the nearest whole value (halves to even).
std::vector<double> whole_point(const Problem& p, const std::vector<double>& x);
std::vector<double> values_of(const pyb::object& x);
// The two branches on an integer column at v within lo..hi: at most the whole value below, at
// least the one above (a side left empty is left out). Every whole value stays in one of them.
std::vector<std::pair<double, double>> branch_sides(double lo, double hi, double v);
std::string slip_text(const Slip& s, const std::vector<double>& x, const RowOrigins& origins, const pyb::list& names);

// An answer checked as the user wrote it: its integer columns held at their whole values and
// the rest solved again at the tightest tolerance HiGHS takes (which also gives the objective of
// that integer choice), every bound then held exactly and every row within a few units of
// rounding of its terms. A tolerance scaled with a row's largest term would pass a whole unit
// at 3e9.
// An LP without end at that integer choice is a point plus a ray (kUnbounded): the model is
// unbounded where the point holds as written and the ray keeps every row; else it fails.
struct AsWritten {
    enum Kind { kHolds, kFails, kStopped, kUnbounded } kind = kFails;
    SolveReport report;  // kHolds: the answer at the checked point; kStopped: the check's solve;
                         // kUnbounded: the point the ray starts from
    int64_t row = -1;    // kFails: the row that breaks; -1: no point fits those whole values
};

AsWritten as_written(const Problem& p, const SolveReport& answer, const Budget& budget);

// A ray of p as written: a direction along which every row holds (to a few units of rounding of
// its terms, as a point is checked), within the columns' bounds, whole on the integer columns,
// and along which the objective falls. None where the search finds none.
std::optional<std::vector<double>> ray_of(const Problem& p, const Budget& budget);

// A linear program called unbounded is so as written beside a point without objective (solved at
// the tightest tolerance HiGHS takes) that holds as written, and a ray (ray_of); false where the
// search finds either missing.
bool unbounded_as_written(const Problem& p, const Budget& budget);
// A `<=` row added to a branch: sum(vals[e] * x[cols[e]]) <= rhs.
struct Cut {
    std::vector<int32_t> cols;
    std::vector<double> vals;
    double rhs = 0.0;
};

// The row sum(cost[j] * x[j]) <= rhs over the columns with a cost (none: no columns).
Cut objective_row(const Problem& p, double rhs);

// The problem with `<=` rows added after its own `<=` rows (before the `==` rows), as SciPy
// stacks the program's extra rows under A_ub.
Problem with_rows(const Problem& p, const std::vector<Cut>& cuts);
// q's matrix set to the column-wise arrays given (starts, row indices, values).
void set_matrix(Problem& q, const std::vector<int32_t>& start, const std::vector<int32_t>& index,
                const std::vector<double>& value);

// The answer after the repair, or a verdict that replaces it: (INFEASIBLE or ERROR, message).
struct Repaired {
    SolveReport report;
    std::optional<std::pair<std::string, std::string>> verdict;
    bool ran_out = false;  // the verdict is the ERROR of a repair its own bound ended, or HiGHS failed in (repair_slips)
};

// `first` is an answer with a point (linprog's status 0) of the problem solved with its own
// cost, or without one (`zero_cost`). Branch solves share the budget; one that ends neither
// with a point nor infeasible (a limit, Ctrl-C, a failure) ends the repair and is the answer.
Repaired repair_slips(const Problem& p, SolveReport first, bool zero_cost, const Budget& budget,
                      const RowOrigins& origins, const pyb::list& names);

}  // namespace zemra::kernel
