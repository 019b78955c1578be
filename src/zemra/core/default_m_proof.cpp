#include "zemra/core/default_m_proof.hpp"

#include <algorithm>
#include <cmath>

namespace zemra {

namespace {

// Rounds of narrowing: each pass carries a bound one row further; past this the gains are
// slivers (a chain of rows that halves a range each pass) that prove nothing new.
constexpr int kRounds = 30;

// A derived bound loosened by rounding: it must hold at every point, never cut one off. `scale`
// is the sum of the magnitudes that went into it, `count` their number: a plain sum of them is
// off by at most `count` units of rounding of `scale`.
double looser(double v, double scale, size_t count) {
    return v + 1e-7 * std::max(1.0, std::fabs(v)) + std::max(1e-12, 2.0 * static_cast<double>(count) * 0x1p-53) * scale;
}

// Products whose rounding error is itself a double (no overflow, no underflow): beyond these a
// row's sum is not taken as exact and the row proves nothing.
constexpr double kTiny = 1e-100, kHuge = 1e100;

bool plain(double v) { return v == 0.0 || (std::fabs(v) >= kTiny && std::fabs(v) <= kHuge); }

// Adds x to an exact sum kept as non-overlapping parts in increasing magnitude (Shewchuk's
// partials, as Python's math.fsum keeps them).
void add_exact(std::vector<double>& parts, double x) {
    size_t kept = 0;
    for (double y : parts) {
        if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
        const double sum = x + y;
        const double error = y - (sum - x);
        if (error != 0.0) parts[kept++] = error;
        x = sum;
    }
    parts.resize(kept);
    parts.push_back(x);
}

// a * v exactly, as its rounded value and the rounding error.
void add_product(std::vector<double>& parts, double a, double v) {
    const double p = a * v;
    add_exact(parts, p);
    add_exact(parts, std::fma(a, v, -p));
}

// The sign of the exact sum: that of its largest nonzero part.
bool positive(const std::vector<double>& parts) {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (*it != 0.0) return *it > 0.0;
    return false;
}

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
    std::vector<char> m_row(rows, 0), active(rows, 1);
    for (const RowEntry& t : m_terms) {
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
            const size_t count = row.size() + 2;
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
                (least > looser(rhi[r], scale, count) || -most > looser(-rlo[r], scale, count))) {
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
                        const double b = looser(v, s, count);
                        if (b < hi[j] - 1e-9 * std::max(1.0, std::fabs(b))) hi[j] = b, moved = true;
                    } else {
                        const double b = -looser(-v, s, count);
                        if (b > lo[j] + 1e-9 * std::max(1.0, std::fabs(b))) lo[j] = b, moved = true;
                    }
                }
                if (std::isfinite(rlo[r]) && most_open - !std::isfinite(h) == 0) {
                    const double v = (rlo[r] - (std::isfinite(h) ? most - h : most)) / a;
                    const double s = scale / std::fabs(a);
                    if (a > 0) {
                        const double b = -looser(-v, s, count);
                        if (b > lo[j] + 1e-9 * std::max(1.0, std::fabs(b))) lo[j] = b, moved = true;
                    } else {
                        const double b = looser(v, s, count);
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
    // Each row written with the default M, at each of its literals that may relax it, must hold
    // over the box: the row read from its entries as the matrix holds them (a literal that also
    // stands in the row has one entry, its own coefficient merged with the M), that literal at
    // the value that relaxes it (0 for +M, 1 for -M) and every other column, the other literals
    // too, at its extreme over the box. The sum is exact: a row that exceeds its side by any
    // amount fails.
    std::vector<std::vector<RowEntry>> terms_of(rows);
    for (const RowEntry& t : m_terms) terms_of[static_cast<size_t>(t.row)].push_back(t);
    bool exact = true;
    std::vector<double> parts;
    for (size_t r = 0; r < rows && exact; ++r) {
        if (!m_row[r]) continue;
        if (active[r]) {
            out.kept_rows.push_back(static_cast<int64_t>(r));
            continue;
        }
        if (!std::isfinite(rhi[r])) continue;  // no side: nothing to cut off
        for (const RowEntry& t : terms_of[r]) {
            if (keeps(t)) continue;  // no point of the box relaxes the row through it
            const double relaxed = t.value > 0 ? 0.0 : 1.0;
            parts.clear();
            add_exact(parts, -rhi[r]);
            for (auto [j, a] : by_row[r]) {
                const size_t c = static_cast<size_t>(j);
                const double v = j == t.col ? relaxed : a > 0 ? hi[c] : lo[c];
                if (!std::isfinite(v) || !plain(a) || !plain(v)) {
                    exact = false;
                    break;
                }
                add_product(parts, a, v);
            }
            if (!exact || positive(parts)) {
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
