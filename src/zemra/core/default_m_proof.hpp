// Bounds that every point that matters must meet, before any default big-M is trusted or doubted:
// the columns' bounds narrowed through the rows as written (and, once an answer is in hand, the
// row that asks the objective to be no worse than it) to a fixed point. A row written with the
// default M counts as the model's row only where the rows fix each of its literals at the value
// that keeps it. Where every such row holds its relaxed side over those bounds, the default M cut
// off no point that matters, and the answer (or the verdict "infeasible") is proven. The in-memory
// solve, the generated program's check and the bounds proven before generation use the same.
#pragma once

#include <cstdint>
#include <vector>

#include "zemra/core/implied_ranges.hpp"

namespace zemra {

struct ProvenBox {
    bool empty = false;  // no point meets the rows (and the cut)
    bool exact = false;  // every row written with the default M holds its relaxed side over the box
    std::vector<double> lo, hi;
    std::vector<int64_t> kept_rows;  // rows written with the default M that their literals keep, in order
};

// `entries` are every nonzero of the rows, the default-M terms among them; `m_terms` are those
// terms (value: the M, +M where the row holds at 1 and is relaxed at 0, -M the other way), all in
// `<=` rows. `costs`, where given, adds the row sum(costs * x) <= cut.
ProvenBox prove_box(std::vector<double> lo, std::vector<double> hi, const std::vector<char>& integral,
                    const std::vector<RowEntry>& entries, const std::vector<double>& row_lower,
                    const std::vector<double>& row_upper, const std::vector<RowEntry>& m_terms,
                    const std::vector<double>* costs = nullptr, double cut = 0.0);

}  // namespace zemra
