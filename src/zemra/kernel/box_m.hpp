// Where the box proves that the default M cut off no point as good as an answer that holds as
// written, every such point meets each row written with that M relaxed by no more than the row's
// reach over the box: the model with each such term shrunk to that reach, its columns held to the
// box, keeps every point that matters, and HiGHS's integrality tolerance times so small an M moves
// a row by little. At the default M a binary within that tolerance moved a one-machine schedule's
// rows by whole units, and the searches held tight enough to stop it claimed optima past the true
// one (315 where 313.5 holds).
#pragma once

#include <optional>
#include <vector>

#include "zemra/core/default_m_proof.hpp"
#include "zemra/kernel/highs_outcome.hpp"

namespace zemra::kernel {

// p with each default-M term (`m_terms`, as prove_box takes them) shrunk to its row's reach over
// `box` (every other column at its worst there, a little room against rounding), and its columns
// held to the box; none where no term shrinks.
std::optional<Problem> with_box_m(const Problem& p, const std::vector<RowEntry>& m_terms, const ProvenBox& box);

}  // namespace zemra::kernel
