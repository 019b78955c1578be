// The sparse generator seen through the logical layer's Host interface, and the generator's
// doors into the layer (the constraint pass, the translator and the evaluator use them).
#include <algorithm>
#include <cmath>
#include <limits>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/logic/encoder.hpp"
#include "zemra/matrixgen/nodes.hpp"

namespace zemra::matrixgen {

namespace logic {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

class GeneratorHost : public Host {
public:
    explicit GeneratorHost(SciPyCSCCodeGenerator& g) : g_(g) {}

    int64_t add_binary(Family family, size_t position) override {
        std::string name;
        if (family == Family::Aux) return g_.var_indices.at(g_._new_aux());
        if (family == Family::Or) {
            name = "or_flag_" + std::to_string(position);
            while (g_.has_column(name)) name += "_";
        } else {
            const char* prefix = family == Family::Truth ? "cmp_flag_" : "implication_flag_c";
            int64_t& counter =
                family == Family::Truth ? g_.truth_counter_ : g_.impl_counter.emplace(g_.impl_counter.value_or(0));
            do {
                name = prefix + std::to_string(counter++);
            } while (g_.has_column(name));
        }
        // Only "_baux" columns count in aux_created (their numbers follow its length).
        g_._register_binary_column(name);
        g_.aux_created->pop_back();
        return g_.var_indices.at(name);
    }

    void add_row(const Terms& terms, const char* op, double rhs) override {
        // The row that carries a default big-M is no consequence of the model.
        if (fallback_pending_ && std::string(op) == "<=") {
            g_.unproven_ub_rows_.push_back(g_.b_ub.size());
            for (const auto& [col, m] : relaxing_) g_.default_m_terms_.push_back({g_.b_ub.size(), col, m});
        }
        fallback_pending_ = false;
        relaxing_.clear();
        g_._append_row(terms, op, rhs);
    }

    std::pair<std::optional<double>, std::optional<double>> proven_bounds(int64_t col) override {
        const std::string& name = g_.var_names.at(static_cast<size_t>(col));
        auto [lo, hi] = g_._column_range(name);
        size_t c = static_cast<size_t>(col);
        auto known = [&] { return c < plo_.size() && std::isfinite(plo_[c]) && std::isfinite(phi_[c]); };
        // The rows may pin a column far inside its declared bounds (x == w, w == 3): a big-M
        // from the declared bound would be needlessly large, and so would what a binary left
        // off its value by the integrality tolerance lets through.
        propagate();
        if ((!lo || !hi) && !known()) resweep();
        if (c < plo_.size()) {
            if (std::isfinite(plo_[c]) && (!lo || plo_[c] > *lo)) lo = plo_[c];
            if (std::isfinite(phi_[c]) && (!hi || phi_[c] < *hi)) hi = phi_[c];
        }
        if (is_integer(col)) {
            if (lo) lo = std::ceil(*lo - 1e-9);
            if (hi) hi = std::floor(*hi + 1e-9);
        }
        return {lo, hi};
    }

    bool is_integer(int64_t col) const override {
        const auto& in = g_.integrality;
        return in && static_cast<size_t>(col) < in->size() && (*in)[static_cast<size_t>(col)] != 0;
    }

    std::string column_name(int64_t col) const override { return g_.var_names.at(static_cast<size_t>(col)); }

    int64_t column_of(const LinearForm& form, size_t item) const override {
        if (Coefs::ColumnRef ref = form.coefs.column(item)) return ref->second;
        const std::string& name = form.coefs.items()[item].first;
        auto it = g_.var_indices.find(name);
        if (it == g_.var_indices.end()) throw SemanticError("Variable '" + name + "' not indexed");
        return it->second;
    }

    LinearForm eval(const Value& node, const Env& env) override { return g_._accumulate_sum_to_dict(node, env, 1.0); }

    void warn(const std::string& message) override { g_._logic_warning(message); }

    void warn_default_m(const std::vector<std::string>& upper, const std::vector<std::string>& lower,
                        double m) override {
        g_._note_default_m(upper, lower, m);
    }

    void note_fallback(int64_t col, bool lower, bool upper) override {
        g_._note_fallback(g_.var_names.at(static_cast<size_t>(col)), lower, upper);
        fallback_pending_ = true;
    }

    void note_relaxing_terms(const Terms& terms) override { relaxing_ = terms; }

    double big_m_default() const override { return matrixgen::big_m_default(); }

    // At least ten times the solver's feasibility tolerance, so a strict row never passes as
    // the non-strict one.
    double strict_margin() const override { return std::max(bool_eps(), 1e-5); }

    void note_margin(const Terms& g, double b) override {
        // Sized as the Gurobi program sizes it: the right-hand side and each term at the larger
        // end of its column's proven bounds.
        double size = std::fabs(b);
        for (const auto& [col, v] : g) {
            auto [l, u] = proven_bounds(col);
            double reach = 0.0;
            if (l && std::isfinite(*l)) reach = std::max(reach, std::fabs(*l));
            if (u && std::isfinite(*u)) reach = std::max(reach, std::fabs(*u));
            size += std::fabs(v) * reach;
        }
        g_._note_delicate(size, strict_margin());
    }

    void note_loosened(double size) override { g_._note_delicate(size, strict_margin()); }

    void note_continuous_condition() override { g_.continuous_conditions_ = true; }

    void comment(const std::string& line) override { g_._add_code_line(line); }

    size_t mark() override {
        Snapshot s;
        s.columns = g_.var_names.size();
        s.integrality = g_.integrality ? g_.integrality->size() : 0;
        s.c = g_.c.size();
        s.aux = g_.aux_created ? g_.aux_created->size() : 0;
        s.eq_nnz = g_.A_eq_rows.size();
        s.ub_nnz = g_.A_ub_rows.size();
        s.eq_rows = g_.b_eq.size();
        s.ub_rows = g_.b_ub.size();
        s.lines = g_.code.lines.size();
        s.impl = g_.impl_counter;
        s.truth = g_.truth_counter_;
        marks_.push_back(s);
        return marks_.size() - 1;
    }

    void rollback(size_t m) override {
        if (m >= marks_.size()) return;
        Snapshot s = marks_[m];
        marks_.resize(m);
        for (size_t i = s.columns; i < g_.var_names.size(); ++i) g_.var_indices.erase(g_.var_names[i]);
        g_.var_names.resize(s.columns);
        if (g_.bounds.size() > s.columns) g_.bounds.resize(s.columns);
        if (g_.integrality && g_.integrality->size() > s.integrality) g_.integrality->resize(s.integrality);
        if (g_.c.size() > s.c) g_.c.resize(s.c);
        if (g_.aux_created && g_.aux_created->size() > s.aux) g_.aux_created->resize(s.aux);
        g_.A_eq_rows.resize(s.eq_nnz), g_.A_eq_cols.resize(s.eq_nnz), g_.A_eq_data.resize(s.eq_nnz);
        g_.A_ub_rows.resize(s.ub_nnz), g_.A_ub_cols.resize(s.ub_nnz), g_.A_ub_data.resize(s.ub_nnz);
        g_.b_eq.resize(s.eq_rows);
        g_.b_ub.resize(s.ub_rows);
        while (!g_.unproven_ub_rows_.empty() && g_.unproven_ub_rows_.back() >= s.ub_rows) g_.unproven_ub_rows_.pop_back();
        while (!g_.default_m_terms_.empty() && g_.default_m_terms_.back().row >= s.ub_rows) g_.default_m_terms_.pop_back();
        if (g_.code.lines.size() > s.lines) g_.code.lines.resize(s.lines);
        g_.impl_counter = s.impl;
        g_.truth_counter_ = s.truth;
        g_.last_column_ = nullptr;
        plo_.clear(), phi_.clear();
        eq_done_ = ub_done_ = eq_pos_ = ub_pos_ = swept_ = 0;
    }

    void release(size_t m) override {
        if (m < marks_.size()) marks_.resize(m);
    }

private:
    struct Snapshot {
        size_t columns, integrality, c, aux, eq_nnz, ub_nnz, eq_rows, ub_rows, lines;
        std::optional<int64_t> impl;
        int64_t truth;
    };

    // Bounds implied by the rows written so far: each row bounds every column in it by the
    // other columns' bounds. Rows already seen are not visited again, so the whole pass costs
    // one visit of every row.
    void propagate() {
        const size_t n = g_.var_names.size();
        for (size_t i = plo_.size(); i < n; ++i) {
            auto [lo, hi] = g_._column_range_at(static_cast<int64_t>(i), g_.var_names[i]);
            plo_.push_back(lo ? *lo : -kInf);
            phi_.push_back(hi ? *hi : kInf);
        }
        walk(g_.A_eq_rows, g_.A_eq_cols, g_.A_eq_data, g_.b_eq, eq_done_, eq_pos_, true);
        walk(g_.A_ub_rows, g_.A_ub_cols, g_.A_ub_data, g_.b_ub, ub_done_, ub_pos_, false);
    }

    // Rows seen before the bounds they needed were known: visit every row again, twice. Only
    // when the row count has doubled since the last time (or the model is small), so the
    // sweeps of a whole pass cost a few visits of every row.
    void resweep() {
        const size_t total = g_.b_eq.size() + g_.b_ub.size();
        if (total == swept_ || (total > 256 && total < 2 * swept_)) return;
        swept_ = total;
        for (size_t i = 0; i < plo_.size(); ++i) {
            auto [lo, hi] = g_._column_range_at(static_cast<int64_t>(i), g_.var_names[i]);
            if (lo && *lo > plo_[i]) plo_[i] = *lo;
            if (hi && *hi < phi_[i]) phi_[i] = *hi;
        }
        for (int round = 0; round < 2; ++round) {
            size_t done = 0, pos = 0;
            walk(g_.A_eq_rows, g_.A_eq_cols, g_.A_eq_data, g_.b_eq, done, pos, true);
            done = pos = 0;
            walk(g_.A_ub_rows, g_.A_ub_cols, g_.A_ub_data, g_.b_ub, done, pos, false);
        }
    }

    void walk(const std::vector<int64_t>& rows, const std::vector<int64_t>& cols, const std::vector<double>& data,
              const std::vector<double>& b, size_t& done, size_t& pos, bool eq) {
        for (; done < b.size(); ++done) {
            size_t begin = pos;
            while (pos < rows.size() && rows[pos] == static_cast<int64_t>(done)) ++pos;
            // A row written with the default big-M bounds nothing: its M is no consequence of the
            // model, and the bound it gives would cut off the points beyond that M.
            if (!eq && std::binary_search(g_.unproven_ub_rows_.begin(), g_.unproven_ub_rows_.end(), done)) continue;
            row_.clear();
            for (size_t k = begin; k < pos; ++k) row_.emplace_back(cols[k], data[k]);
            tighten(row_, b[done], 1.0);
            if (eq) tighten(row_, b[done], -1.0);
        }
    }

    // sign * (row . x) <= sign * rhs
    void tighten(const Terms& row, double rhs, double sign) {
        double finite_min = 0.0;
        // A bound drawn from large terms that nearly cancel is off by their rounding, which a
        // small coefficient multiplies: a big-M row whose right-hand side is about -2e5 plus an
        // M of 2e-4 proved its binary at 0.99999995, which rounds to 0. The slack grows with
        // the other terms (their rounding when the row was written) and with all of them (the
        // rounding of the sums here).
        double magnitude = std::fabs(rhs);
        int open = 0;
        for (const auto& [c, v] : row) {
            double a = sign * v;
            size_t j = static_cast<size_t>(c);
            if (j >= plo_.size()) return;
            double m = a > 0 ? a * plo_[j] : a * phi_[j];
            if (std::isfinite(m)) {
                finite_min += m;
                magnitude += std::fabs(m);
            } else {
                ++open;
            }
        }
        if (open > 1) return;
        const double b = sign * rhs;
        for (const auto& [c, v] : row) {
            double a = sign * v;
            size_t j = static_cast<size_t>(c);
            double m = a > 0 ? a * plo_[j] : a * phi_[j];
            double rest;
            if (std::isfinite(m)) {
                if (open) continue;
                rest = finite_min - m;
            } else {
                rest = finite_min;
            }
            double limit = (b - rest) / a;
            const double others = std::isfinite(m) ? magnitude - std::fabs(m) : magnitude;
            const double rounding = 1e-10 * others + 1e-15 * static_cast<double>(row.size() + 2) * magnitude;
            double slack = 1e-9 * std::max(1.0, std::fabs(limit)) + rounding / std::fabs(a);
            if (a > 0) {
                if (limit + slack < phi_[j]) phi_[j] = limit + slack;
            } else {
                if (limit - slack > plo_[j]) plo_[j] = limit - slack;
            }
        }
    }

    SciPyCSCCodeGenerator& g_;
    std::vector<Snapshot> marks_;
    std::vector<double> plo_, phi_;
    size_t eq_done_ = 0, ub_done_ = 0, eq_pos_ = 0, ub_pos_ = 0, swept_ = 0;
    Terms row_;
    bool fallback_pending_ = false;
    Terms relaxing_;  // the default big-M's terms of the row about to be written
};

}  // namespace logic

namespace {

LinearForm form_of(const SciPyCSCCodeGenerator& g, const logic::Lin& f) {
    LinearForm out;
    for (const auto& [col, v] : f.terms) out.coefs.add(g.var_names[static_cast<size_t>(col)], v);
    out.constant = Value(f.k);
    return out;
}

}  // namespace

void SciPyCSCCodeGenerator::_with_logic(const std::function<void()>& pass) {
    logic::GeneratorHost host(*this);
    logic::Encoder encoder(host);
    struct Reset {
        logic::Encoder*& slot;
        ~Reset() { slot = nullptr; }
    } reset{logic_};
    logic_ = &encoder;
    // A failed pass takes back every column and row it added, earlier constraints' included.
    _guarded(pass);
}

void SciPyCSCCodeGenerator::_guarded(const std::function<void()>& body) {
    if (!logic_) {
        body();
        return;
    }
    logic::Encoder::Mark m = logic_->mark();
    try {
        body();
    } catch (...) {
        logic_->rollback(m);
        throw;
    }
    logic_->release(m);
}

// The comment line that names how a != constraint is written.
std::string SciPyCSCCodeGenerator::_not_equal_comment(const Value& constr) {
    auto boolean_var = [&](const Value& n) {
        std::string t = node_type(n);
        if (t != "name" && t != "indexed_name") return false;
        Value name = n.get(t == "name" ? "value" : "name");
        if (!name.is_str()) return false;
        for (const Value& d : _find_decls(name.as_str()))
            if ((d.get(kType) == Value("dvar") || d.get(kType) == Value("dvar_indexed")) &&
                d.get("var_type") == Value("boolean"))
                return true;
        return false;
    };
    auto zero_one = [](const Value& n) {
        std::string t = node_type(n);
        if (t == "boolean_literal") return true;
        if (t != "number") return false;
        Value v = n.get("value");
        return v.is_number() && (v.as_double() == 0.0 || v.as_double() == 1.0);
    };
    Value l = unwrap_parens(constr.get("left")), r = unwrap_parens(constr.get("right"));
    if (boolean_var(l) && boolean_var(r)) return "# encoded != (boolean xor)";
    if ((boolean_var(l) && zero_one(r)) || (zero_one(l) && boolean_var(r))) return "# encoded != (boolean var vs literal)";
    return "# encoded != via truth var fallback";
}

void SciPyCSCCodeGenerator::_translate_logical(const Value& constr, const Env& env) {
    if (!logic_) _raise_logical(constr, "outside the constraint pass");
    _guarded([&] {
        logic_->enforce_constraint(constr, env);
        if (node_type(constr) == "constraint" && constr.get("op") == Value("!=")) _add_code_line(_not_equal_comment(constr));
    });
}

std::optional<LinearForm> SciPyCSCCodeGenerator::_logic_compare(const LinearForm& l, const LinearForm& r,
                                                                const std::string& op) {
    if (!logic_ || !l.constant.is_number() || !r.constant.is_number()) return std::nullopt;
    return form_of(*this, logic_->compare(logic_->lin_of(l), logic_->lin_of(r), op));
}

std::optional<LinearForm> SciPyCSCCodeGenerator::_logic_connective(char kind, const LinearForm& a,
                                                                   const LinearForm* b) {
    if (!logic_ || !a.constant.is_number() || (b && !b->constant.is_number())) return std::nullopt;
    logic::Lin la = logic_->lin_of(a);
    if (kind == '!') return form_of(*this, logic_->negation(la));
    logic::Lin lb = logic_->lin_of(*b);
    return form_of(*this, kind == '&' ? logic_->conj(la, lb) : logic_->disj(la, lb));
}

}  // namespace zemra::matrixgen
