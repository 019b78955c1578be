#include "zemra/kernel/box_m.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "zemra/kernel/slips.hpp"

namespace zemra::kernel {

std::optional<Problem> with_box_m(const Problem& p, const std::vector<RowEntry>& m_terms, const ProvenBox& box) {
    const size_t rows = static_cast<size_t>(p.num_row), cols = static_cast<size_t>(p.num_col);
    if (m_terms.empty() || box.lo.size() != cols || box.hi.size() != cols) return std::nullopt;
    // the M of each (row, column) entry, summed where a literal stands in its row twice
    std::map<std::pair<int64_t, int64_t>, double> m_part;
    for (const RowEntry& t : m_terms) m_part[{t.row, t.col}] += t.value;
    std::vector<double> keep(p.row_upper.data(), p.row_upper.data() + rows);  // the side where the literals keep it
    for (const RowEntry& t : m_terms)
        if (t.value > 0) keep[static_cast<size_t>(t.row)] -= t.value;
    // each row's most over the box with every M left out, and the size of its terms for rounding
    std::vector<double> most(rows, 0.0), size(rows, 0.0);
    const int32_t* start = p.a_start.data();
    const int32_t* index = p.a_index.data();
    const double* value = p.a_value.data();
    for (size_t j = 0; j < cols; ++j)
        for (int32_t e = start[j]; e < start[j + 1]; ++e) {
            const size_t r = static_cast<size_t>(index[e]);
            auto m = m_part.find({index[e], static_cast<int64_t>(j)});
            const double v = value[e] - (m == m_part.end() ? 0.0 : m->second);
            if (v == 0.0) continue;
            const double worst = v > 0 ? v * box.hi[j] : v * box.lo[j];
            most[r] += worst;
            size[r] += std::fabs(worst);
        }
    // each row's M: its reach with room, kept to 10 significant bits (the program sums in another
    // order: so both paths hand HiGHS the same M), never above the M it has
    std::vector<double> shrunk(rows, INFINITY);
    for (size_t r = 0; r < rows; ++r) {
        const double reach = most[r] - keep[r];
        if (!std::isfinite(reach)) continue;
        int exponent = 0;
        const double mantissa = std::frexp(std::max(reach, 0.0) + 1e-7 * (size[r] + std::fabs(keep[r])) + 1e-6, &exponent);
        shrunk[r] = std::ldexp(std::ceil(mantissa * 1024.0) / 1024.0, exponent);
    }
    std::vector<double> upper(p.row_upper.data(), p.row_upper.data() + rows);
    std::map<std::pair<int64_t, int64_t>, double> change;
    for (const RowEntry& t : m_terms) {
        const double m = std::fabs(t.value), to = shrunk[static_cast<size_t>(t.row)];
        if (!(to < m)) continue;
        const double d = t.value > 0 ? to - m : m - to;  // +M down to +to, -M up to -to
        change[{t.row, t.col}] += d;
        if (t.value > 0) upper[static_cast<size_t>(t.row)] += d;
    }
    if (change.empty()) return std::nullopt;
    std::vector<int32_t> st(cols + 1), idx(index, index + start[cols]);
    std::vector<double> val(value, value + start[cols]);
    for (size_t j = 0; j < cols; ++j) {
        st[j] = start[j];
        for (int32_t e = start[j]; e < start[j + 1]; ++e)
            if (auto c = change.find({index[e], static_cast<int64_t>(j)}); c != change.end()) val[static_cast<size_t>(e)] += c->second;
    }
    st[cols] = start[cols];
    Problem q = p;
    set_matrix(q, st, idx, val);
    q.row_upper = array_from(upper);
    std::vector<double> lo(p.col_lower.data(), p.col_lower.data() + cols), hi(p.col_upper.data(), p.col_upper.data() + cols);
    for (size_t j = 0; j < cols; ++j) {
        if (std::isfinite(box.lo[j])) lo[j] = std::max(lo[j], box.lo[j]);
        if (std::isfinite(box.hi[j])) hi[j] = std::min(hi[j], box.hi[j]);
        if (lo[j] > hi[j]) return std::nullopt;  // rounding between the two: leave it to the checks
    }
    q.col_lower = array_from(lo);
    q.col_upper = array_from(hi);
    return q;
}

}  // namespace zemra::kernel
