// A row written with the default big-M asks nothing where its literal relaxes it, and holds as
// written where its literal keeps it; its M matters only in between. Each choice of those
// literals, solved with the literals held and the rows they relax left out, is a model without
// the default M: its points hold as written, and the least of the choices' dual bounds bounds
// the model as written. Where the M is too small for a row's own terms (1e6*x2 at x2 = 3e5), the
// point it cut off is found there, which no M relaxed in the rows reaches. The generated program
// does the same, step for step.
#pragma once

#include <optional>
#include <vector>

#include "zemra/kernel/beyond_big_m.hpp"
#include "zemra/kernel/highs_outcome.hpp"
#include "zemra/kernel/slips.hpp"

namespace zemra::kernel {

struct LiteralBranches {
    std::optional<SolveReport> best;  // the best point that holds as written, its objective so checked
    // the least of the choices' dual bounds (+inf where none has a point), where every choice ended
    // with a bound or none
    std::optional<double> bound;
};

// None where the rows written with the default M have more than kBranchLiterals literals. Every
// choice is solved with presolve and without, each bounded as a certificate's (kLookNodes), all
// within `budget` together.
std::optional<LiteralBranches> literal_branches(const Problem& p, const std::vector<DefaultMTerm>& terms,
                                                const Budget& budget, const RowOrigins& origins, const pyb::list& names);

}  // namespace zemra::kernel
