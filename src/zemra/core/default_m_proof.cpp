#include "zemra/core/default_m_proof.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace zemra {

namespace {

// Rounds of narrowing: each pass carries a bound one row further; past this the gains are
// slivers (a chain of rows that halves a range each pass) that prove nothing new.
constexpr int kRounds = 30;

// A derived bound loosened by rounding: it must hold at every point, never cut one off.
double looser(double v, double scale) { return v + 1e-7 * std::max(1.0, std::fabs(v)) + 1e-12 * scale; }

}  // namespace

ProvenBox prove_box(std::vector<double> lo, std::vector<double> hi, const std::vector<char>& integral,
                    const std::vector<RowEntry>& entries, const std::vector<double>& row_lower,
                    const std::vector<double>& row_upper, const std::vector<RowEntry>& m_terms,
                    const std::vector<double>* costs, double cut) {
    const size_t n = lo.size();
    size_t rows = row_lower.size();
    std::vector<double> rlo(row_lower), rhi(row_upper);
    // row-wise: each row's entries
    std::vector<std::vector<std::pair<int64_t, double>>> by_row(rows);
    for (const RowEntry& e : entries)
        if (e.value != 0.0) by_row[static_cast<size_t>(e.row)].push_back({e.col, e.value});
    if (costs) {
        by_row.emplace_back();
        for (size_t j = 0; j < n; ++j)
            if ((*costs)[j] != 0.0) by_row.back().push_back({static_cast<int64_t>(j), (*costs)[j]});
        rlo.push_back(-INFINITY), rhi.push_back(cut);
        ++rows;
    }
    std::set<std::pair<int64_t, int64_t>> is_term;
    std::vector<char> m_row(rows, 0), active(rows, 1);
    for (const RowEntry& t : m_terms) {
        is_term.insert({t.row, t.col});
        m_row[static_cast<size_t>(t.row)] = 1;
        active[static_cast<size_t>(t.row)] = 0;
    }
    auto keeps = [&](const RowEntry& t) { return t.value > 0 ? lo[static_cast<size_t>(t.col)] >= 1.0 : hi[static_cast<size_t>(t.col)] <= 0.0; };
    auto whole = [&](size_t j) {
        if (!integral[j]) return;
        if (std::isfinite(lo[j])) lo[j] = std::ceil(lo[j] - 1e-6);
        if (std::isfinite(hi[j])) hi[j] = std::floor(hi[j] + 1e-6);
    };
    for (size_t j = 0; j < n; ++j) whole(j);

    ProvenBox out;
    for (int round = 0; round < kRounds; ++round) {
        // a row written with the default M whose literals all keep it is the model's own row
        std::vector<char> open(rows, 0);
        for (const RowEntry& t : m_terms)
            if (!keeps(t)) open[static_cast<size_t>(t.row)] = 1;
        for (size_t r = 0; r < rows; ++r)
            if (m_row[r] && !open[r]) active[r] = 1;
        bool moved = false;
        for (size_t r = 0; r < rows; ++r) {
            if (!active[r]) continue;
            const auto& row = by_row[r];
            double least = 0.0, most = 0.0, scale = 0.0;
            for (double side : {rlo[r], rhi[r]})
                if (std::isfinite(side)) scale += std::fabs(side);
            int least_open = 0, most_open = 0;
            for (auto [j, a] : row) {
                const double l = a > 0 ? a * lo[static_cast<size_t>(j)] : a * hi[static_cast<size_t>(j)];
                const double h = a > 0 ? a * hi[static_cast<size_t>(j)] : a * lo[static_cast<size_t>(j)];
                if (std::isfinite(l)) least += l, scale += std::fabs(l); else ++least_open;
                if (std::isfinite(h)) most += h, scale += std::fabs(h); else ++most_open;
            }
            if (std::isfinite(rlo[r]) && std::isfinite(rhi[r]) && least_open == 0 && most_open == 0 &&
                (least > looser(rhi[r], scale) || -most > looser(-rlo[r], scale))) {
                out.empty = true;
                return out;
            }
            for (auto [jj, a] : row) {
                const size_t j = static_cast<size_t>(jj);
                const double l = a > 0 ? a * lo[j] : a * hi[j];
                const double h = a > 0 ? a * hi[j] : a * lo[j];
                // a*x <= upper - (the others' least); a*x >= lower - (the others' most)
                if (std::isfinite(rhi[r]) && least_open - !std::isfinite(l) == 0) {
                    const double v = (rhi[r] - (std::isfinite(l) ? least - l : least)) / a;
                    const double s = scale / std::fabs(a);
                    if (a > 0) {
                        const double b = looser(v, s);
                        if (b < hi[j] - 1e-9 * std::max(1.0, std::fabs(b))) hi[j] = b, moved = true;
                    } else {
                        const double b = -looser(-v, s);
                        if (b > lo[j] + 1e-9 * std::max(1.0, std::fabs(b))) lo[j] = b, moved = true;
                    }
                }
                if (std::isfinite(rlo[r]) && most_open - !std::isfinite(h) == 0) {
                    const double v = (rlo[r] - (std::isfinite(h) ? most - h : most)) / a;
                    const double s = scale / std::fabs(a);
                    if (a > 0) {
                        const double b = -looser(-v, s);
                        if (b > lo[j] + 1e-9 * std::max(1.0, std::fabs(b))) lo[j] = b, moved = true;
                    } else {
                        const double b = looser(v, s);
                        if (b < hi[j] - 1e-9 * std::max(1.0, std::fabs(b))) hi[j] = b, moved = true;
                    }
                }
                whole(j);
                if (lo[j] > hi[j] + 1e-6 * std::max(1.0, std::fabs(hi[j]))) {
                    out.empty = true;
                    return out;
                }
            }
        }
        if (!moved) break;
    }
    for (const RowEntry& t : m_terms)
        if (!keeps(t)) active[static_cast<size_t>(t.row)] = 0;
    // Each row written with the default M, at each of its literals relaxing it (the others keeping
    // it, the hardest case: more relaxed literals only leave it more room), must hold over the box.
    bool exact = true;
    for (size_t r = 0; r < rows && exact; ++r) {
        if (!m_row[r]) continue;
        if (active[r]) {
            out.kept_rows.push_back(static_cast<int64_t>(r));
            continue;
        }
        double most = 0.0, kept = 0.0, scale = std::fabs(rhi[r]);
        bool open = false;
        for (auto [j, a] : by_row[r]) {
            if (is_term.count({static_cast<int64_t>(r), j})) {
                if (a > 0) kept += a;  // kept at 1
                continue;
            }
            const double h = a > 0 ? a * hi[static_cast<size_t>(j)] : a * lo[static_cast<size_t>(j)];
            if (!std::isfinite(h)) open = true;
            most += h, scale += std::fabs(h);
        }
        if (open) {
            exact = false;
            break;
        }
        for (const RowEntry& t : m_terms) {
            if (t.row != static_cast<int64_t>(r)) continue;
            // this literal at its relaxing value: +M at 0 drops its share of `kept`, -M at 1 adds M
            const double at = most + (t.value > 0 ? kept - t.value : kept + t.value);
            if (at > rhi[r] + 1e-9 * std::max(1.0, scale)) {
                exact = false;
                break;
            }
        }
    }
    out.exact = exact;
    out.lo = std::move(lo), out.hi = std::move(hi);
    return out;
}

}  // namespace zemra
