#include "zemra/kernel/proven_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pybind11/numpy.h>

#include "zemra/core/default_m_proof.hpp"
#include "zemra/kernel/highs_runs.hpp"

namespace zemra::kernel {

namespace {

// A proven bound this large or past is not kept (prove_fallback_bounds).
constexpr double kLargestProvenBound = 1e15;

struct Rows {
    std::vector<int64_t> rows, cols;
    std::vector<double> data, b;
};

template <class T>
pyb::array_t<T> array_of(const std::vector<T>& v) {
    pyb::array_t<T> out(static_cast<pyb::ssize_t>(v.size()));
    auto w = out.template mutable_unchecked<1>();
    for (size_t i = 0; i < v.size(); ++i) w(static_cast<pyb::ssize_t>(i)) = v[i];
    return out;
}

// The rows of one side whose columns are all kept (renumbered by `pos`), less `dropped`.
Rows kept_rows(const pyb::dict& a, const char* side, const std::vector<int64_t>& pos,
               const std::unordered_set<int64_t>& dropped) {
    std::string s(side);
    auto rows = pyb::array_t<int64_t, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("A_" + s + "_rows")]);
    auto cols = pyb::array_t<int64_t, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("A_" + s + "_cols")]);
    auto data = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("A_" + s + "_data")]);
    auto b = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("b_" + s)]);
    auto r = rows.unchecked<1>();
    auto c = cols.unchecked<1>();
    auto d = data.unchecked<1>();
    auto bb = b.unchecked<1>();
    const size_t nrows = static_cast<size_t>(bb.shape(0));
    std::vector<char> keep(nrows, 1);
    for (int64_t k : dropped)
        if (k >= 0 && static_cast<size_t>(k) < nrows) keep[static_cast<size_t>(k)] = 0;
    for (pyb::ssize_t k = 0; k < r.shape(0); ++k)
        if (pos[static_cast<size_t>(c(k))] < 0) keep[static_cast<size_t>(r(k))] = 0;
    std::vector<int64_t> renum(nrows, -1);
    Rows out;
    for (size_t i = 0; i < nrows; ++i)
        if (keep[i]) {
            renum[i] = static_cast<int64_t>(out.b.size());
            out.b.push_back(bb(static_cast<pyb::ssize_t>(i)));
        }
    for (pyb::ssize_t k = 0; k < r.shape(0); ++k) {
        int64_t row = renum[static_cast<size_t>(r(k))];
        if (row < 0) continue;
        out.rows.push_back(row);
        out.cols.push_back(pos[static_cast<size_t>(c(k))]);
        out.data.push_back(d(k));
    }
    return out;
}

pyb::object matrix(const Rows& rows, size_t n) {
    if (rows.b.empty()) return pyb::none();
    pyb::object csr = pyb::module_::import("scipy.sparse").attr("csr_matrix");
    return csr(pyb::make_tuple(array_of(rows.data), pyb::make_tuple(array_of(rows.rows), array_of(rows.cols))),
               pyb::arg("shape") = pyb::make_tuple(rows.b.size(), n));
}

// The arrays' rows as entries, the `<=` rows first, then the `==` rows (the solver's order).
struct AllRows {
    std::vector<RowEntry> entries;
    std::vector<double> lower, upper;
};

AllRows all_rows(const pyb::dict& a) {
    AllRows out;
    int64_t offset = 0;
    for (const char* side : {"ub", "eq"}) {
        std::string s(side);
        auto rows = pyb::array_t<int64_t, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("A_" + s + "_rows")]);
        auto cols = pyb::array_t<int64_t, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("A_" + s + "_cols")]);
        auto data = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("A_" + s + "_data")]);
        auto b = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>(a[pyb::str("b_" + s)]);
        for (pyb::ssize_t k = 0; k < rows.size(); ++k) out.entries.push_back({offset + rows.at(k), cols.at(k), data.at(k)});
        for (pyb::ssize_t i = 0; i < b.size(); ++i) {
            out.lower.push_back(s == "eq" ? b.at(i) : -INFINITY);
            out.upper.push_back(b.at(i));
        }
        offset += b.size();
    }
    return out;
}

// What propagation through the rows proves of every column (prove_box), before any solve.
ProvenBox propagated(pyb::handle generator, const pyb::dict& a) {
    auto bounds = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>(a["bounds"]);
    auto bv = bounds.unchecked<2>();
    const size_t n = static_cast<size_t>(bv.shape(0));
    std::vector<double> lo(n), hi(n);
    for (size_t j = 0; j < n; ++j) {
        const double l = bv(static_cast<pyb::ssize_t>(j), 0), h = bv(static_cast<pyb::ssize_t>(j), 1);
        lo[j] = std::isnan(l) ? -INFINITY : l;
        hi[j] = std::isnan(h) ? INFINITY : h;
    }
    std::vector<char> integral(n, 0);
    if (!a["integrality"].is_none()) {
        auto given = pyb::array_t<int64_t, pyb::array::c_style | pyb::array::forcecast>(a["integrality"]);
        for (pyb::ssize_t j = 0; j < given.size() && static_cast<size_t>(j) < n; ++j) integral[static_cast<size_t>(j)] = given.at(j) != 0;
    }
    std::vector<RowEntry> terms;
    for (auto t : pyb::list(generator.attr("_default_m_terms"))) {
        pyb::tuple e = t.cast<pyb::tuple>();
        terms.push_back({e[0].cast<int64_t>(), e[1].cast<int64_t>(), e[2].cast<double>()});
    }
    AllRows rows = all_rows(a);
    return prove_box(std::move(lo), std::move(hi), integral, rows.entries, rows.lower, rows.upper, terms);
}

}  // namespace

pyb::dict prove_fallback_bounds(pyb::handle generator, const pyb::dict& a) {
    pyb::dict out;
    pyb::list wanted = generator.attr("_fallback_bound_columns");
    if (wanted.empty() || !a["has_columns"].cast<bool>()) return out;

    std::unordered_set<std::string> aux;
    for (auto name : pyb::list(generator.attr("_auxiliary_columns"))) aux.insert(name.cast<std::string>());
    pyb::list names = a["var_names"];
    const size_t n = names.size();
    std::vector<int64_t> pos(n, -1);
    std::unordered_map<std::string, int64_t> index;
    auto bounds = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>(a["bounds"]);
    auto bv = bounds.unchecked<2>();
    std::vector<double> lo, hi;
    for (size_t i = 0; i < n; ++i) {
        std::string name = names[i].cast<std::string>();
        if (aux.count(name)) continue;
        pos[i] = static_cast<int64_t>(lo.size());
        index[name] = pos[i];
        lo.push_back(bv(static_cast<pyb::ssize_t>(i), 0));
        hi.push_back(bv(static_cast<pyb::ssize_t>(i), 1));
    }
    const size_t m = lo.size();
    if (m == 0) return out;
    // Rows whose literals the other rows fix (sum(j in J) late[j] <= 0 fixes each late[j] at 0) are
    // the model's own rows there, whatever the M they were written with: late[j] == 0 => start[j] <= 1
    // bounds start[j]. Where propagation bounds a column so, no relaxation is solved for it.
    const ProvenBox box = propagated(generator, a);
    std::unordered_set<int64_t> unproven;
    for (auto r : pyb::list(generator.attr("_unproven_rows"))) unproven.insert(r.cast<int64_t>());
    if (!box.empty)
        for (int64_t r : box.kept_rows) unproven.erase(r);
    Rows ub = kept_rows(a, "ub", pos, unproven);
    Rows eq = kept_rows(a, "eq", pos, {});

    pyb::object linprog = pyb::module_::import("scipy.optimize").attr("linprog");
    pyb::dict kw;
    kw["A_ub"] = matrix(ub, m);
    kw["b_ub"] = ub.b.empty() ? pyb::object(pyb::none()) : pyb::object(array_of(ub.b));
    kw["A_eq"] = matrix(eq, m);
    kw["b_eq"] = eq.b.empty() ? pyb::object(pyb::none()) : pyb::object(array_of(eq.b));
    pyb::list bl(m);
    for (size_t j = 0; j < m; ++j) bl[j] = pyb::make_tuple(lo[j], hi[j]);
    kw["bounds"] = bl;
    kw["method"] = "highs";

    // A bound is what a combination of the rows proves, not what the solver reports: on a row
    // like x0 - 1e9*z >= 5e9 - 1 HiGHS calls min z optimal at -5 (the dual it needs, -1e-9, is
    // within its tolerance of zero), though z falls without end. The solver's duals, clipped to
    // their valid signs, give the combination g.x <= B, which holds at every feasible point;
    // the bound is read from it over the other columns' bounds, or there is none.
    auto marginals = [](const pyb::object& res, const char* side, size_t count) {
        std::vector<double> out(count, 0.0);
        if (count == 0 || !pyb::hasattr(res, side)) return out;
        pyb::object part = res.attr(side);
        if (part.is_none() || !pyb::hasattr(part, "marginals")) return out;
        auto mv = pyb::array_t<double, pyb::array::c_style | pyb::array::forcecast>(part.attr("marginals"));
        auto r = mv.unchecked<1>();
        for (size_t i = 0; i < count && static_cast<pyb::ssize_t>(i) < r.shape(0); ++i)
            out[i] = -r(static_cast<pyb::ssize_t>(i));
        return out;
    };
    auto certified = [&](const pyb::object& res, size_t t, double sign) -> std::optional<double> {
        std::vector<double> mu = marginals(res, "ineqlin", ub.b.size());
        std::vector<double> nu = marginals(res, "eqlin", eq.b.size());
        for (double& v : mu) v = std::isfinite(v) ? std::max(0.0, v) : 0.0;  // a <= row adds only with a weight >= 0
        for (double& v : nu) if (!std::isfinite(v)) v = 0.0;
        std::vector<double> g(m, 0.0), scale(m, 0.0);
        double B = 0.0, size = 0.0;
        auto add = [&](const Rows& rows, const std::vector<double>& w) {
            for (size_t k = 0; k < rows.rows.size(); ++k) {
                double y = w[static_cast<size_t>(rows.rows[k])];
                if (y == 0.0) continue;
                size_t j = static_cast<size_t>(rows.cols[k]);
                g[j] += y * rows.data[k];
                scale[j] += std::fabs(y * rows.data[k]);
            }
            for (size_t i = 0; i < rows.b.size(); ++i) {
                B += w[i] * rows.b[i];
                size += std::fabs(w[i] * rows.b[i]);
            }
        };
        add(ub, mu);
        add(eq, nu);
        // g[t]*x_t <= B - sum(g[j]*x_j, j != t), at most B minus the least the others can be.
        double rest = B;
        for (size_t j = 0; j < m; ++j) {
            if (j == t) continue;
            // Cancellation left at the level of rounding is a zero coefficient.
            if (std::fabs(g[j]) <= 1e-12 * scale[j]) continue;
            double end = g[j] > 0 ? lo[j] : hi[j];
            if (!std::isfinite(end)) return std::nullopt;
            rest -= g[j] * end;
            size += std::fabs(g[j] * end) + 1e-12 * scale[j] * std::fabs(end);
        }
        // A lower bound needs x_t with a negative weight (-x_t <= ...), an upper one a positive.
        const double gt = g[t];
        if (!(sign * gt < 0.0) || std::fabs(gt) <= 1e-9 * scale[t]) return std::nullopt;
        double v = rest / gt;
        double slack = (1e-12 * size + 1e-12 * std::fabs(rest)) / std::fabs(gt) + 1e-7 * std::max(1.0, std::fabs(v));
        v = sign > 0 ? v - slack : v + slack;
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    // A column that moves alone without end one way (its bound that way missing, each kept `<=`
    // row over it loosened or unchanged by the move, no `==` row over it) leaves its relaxation
    // that way unbounded where it has a point, infeasible where not: no bound either way, and
    // nothing to solve (a fixed charge's flows, which only the rows written with the default M held).
    std::vector<char> moves_up(m, 1), moves_down(m, 1);
    for (size_t j = 0; j < m; ++j) {
        if (!(std::isnan(hi[j]) || hi[j] == INFINITY)) moves_up[j] = 0;
        if (!(std::isnan(lo[j]) || lo[j] == -INFINITY)) moves_down[j] = 0;
    }
    for (size_t k = 0; k < ub.data.size(); ++k) {
        const size_t j = static_cast<size_t>(ub.cols[k]);
        if (!(ub.data[k] <= 0.0)) moves_up[j] = 0;
        if (!(ub.data[k] >= 0.0)) moves_down[j] = 0;
    }
    for (size_t k = 0; k < eq.data.size(); ++k)
        if (eq.data[k] != 0.0) moves_up[static_cast<size_t>(eq.cols[k])] = moves_down[static_cast<size_t>(eq.cols[k])] = 0;
    auto extreme = [&](int64_t j, double sign) -> pyb::object {
        if ((sign > 0 ? moves_down : moves_up)[static_cast<size_t>(j)]) return pyb::none();
        std::vector<double> c(m, 0.0);
        c[static_cast<size_t>(j)] = sign;
        ++highs_runs().relaxation;
        pyb::object res = linprog(array_of(c), **kw);
        if (pyb::object(res.attr("status")).cast<int>() != 0) return pyb::none();
        std::optional<double> v = certified(res, static_cast<size_t>(j), sign);
        if (!v) return pyb::none();
        return pyb::float_(*v);
    };
    std::unordered_map<std::string, size_t> column;
    for (size_t i = 0; i < n; ++i) column[names[i].cast<std::string>()] = i;
    // One relaxation a column is costly where there are many and most are unbounded (the flows of
    // a facility model, which only the objective bounds, once an answer is in hand). One solve
    // over all the columns a side still needs tells: where their sum is bounded, each is, and each
    // gets its own; where it is not, only the first kUnboundedSideColumns get theirs.
    constexpr int kUnboundedSideColumns = 16;
    int tried[2] = {0, 0};
    std::optional<bool> endless[2];
    auto side_endless = [&](int s) {
        if (endless[s]) return *endless[s];
        std::vector<double> c(m, 0.0);
        for (auto item : wanted) {
            pyb::tuple t = item.cast<pyb::tuple>();
            auto it = index.find(t[0].cast<std::string>());
            if (it == index.end() || !t[1 + s].cast<bool>()) continue;
            const size_t j = column.at(t[0].cast<std::string>());
            if (!box.empty && std::isfinite(s == 0 ? box.lo[j] : box.hi[j])) continue;
            c[static_cast<size_t>(it->second)] = s == 0 ? 1.0 : -1.0;
            // one column of the sum moving alone without end: unbounded, or infeasible, where each
            // column's own relaxation finds no bound either, as it does past the cap
            if ((s == 0 ? moves_down : moves_up)[static_cast<size_t>(it->second)]) return *(endless[s] = true);
        }
        ++highs_runs().relaxation;
        endless[s] = pyb::object(linprog(array_of(c), **kw).attr("status")).cast<int>() == 3;
        return *endless[s];
    };
    // A bound at 1e15 or past serves no big-M (HiGHS takes no coefficient that large) and, once a
    // column bound, HiGHS reads one past 1e20 as infinite and refuses the model: propagation
    // through the rows of an infeasible model ran a free column out to -6.9e24 (sound, as no
    // point exists, but "Model error" in place of "infeasible"). Such a bound is not kept.
    auto usable = [](pyb::object v) {
        return v.is_none() || std::fabs(v.cast<double>()) < kLargestProvenBound ? v : pyb::object(pyb::none());
    };
    for (auto item : wanted) {
        pyb::tuple t = item.cast<pyb::tuple>();
        std::string name = t[0].cast<std::string>();
        auto it = index.find(name);
        if (it == index.end()) continue;
        const size_t j = column.at(name);
        auto side = [&](bool needed, double from_box, double sign) -> pyb::object {
            if (!needed) return pyb::none();
            if (!box.empty && std::isfinite(from_box)) return pyb::float_(from_box);
            const int s = sign > 0 ? 0 : 1;
            if (tried[s] >= kUnboundedSideColumns && side_endless(s)) return pyb::none();
            ++tried[s];
            return extreme(it->second, sign);
        };
        pyb::object l = usable(side(t[1].cast<bool>(), box.empty ? 0.0 : box.lo[j], 1.0));
        pyb::object h = usable(side(t[2].cast<bool>(), box.empty ? 0.0 : box.hi[j], -1.0));
        if (!l.is_none() || !h.is_none()) out[pyb::str(name)] = pyb::make_tuple(l, h);
    }
    return out;
}

}  // namespace zemra::kernel
