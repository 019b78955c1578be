// Linear forms and iterator environments shared by every pass of the sparse generator.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen {

// One step of a compensated sum (Neumaier): sum += delta, the rounding error added to comp.
// An overflow stays one (inf, not inf - inf), as a plain sum gives it.
inline void compensated_add(double& sum, double& comp, double delta) {
    const double t = sum + delta;
    if (std::isfinite(t))
        comp += std::fabs(sum) >= std::fabs(delta) ? (sum - t) + delta : (delta - t) + sum;
    else
        comp = 0.0;
    sum = t;
}

// Column name -> coefficient, in insertion order (the order rows and vectors are written in).
// Terms of one column are summed with compensation (Neumaier): the coefficient is, but for
// extreme cancellations, their exact sum rounded once, where plain sums drift (0.001*b + b - b
// + ... + b - b came out 0.0010000000000000009, and b == 1 no longer held `... == 0.001`).
class Coefs {
public:
    using Item = std::pair<std::string, double>;
    // An entry of the generator's column index (name -> position). Entries are never erased,
    // so a reference stays valid and always shows the current position.
    using ColumnRef = const std::pair<const std::string, int64_t>*;
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    const std::vector<Item>& items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    const double* find(const std::string& name) const {
        size_t i = position(name);
        return i == kNone ? nullptr : &items_[i].second;
    }
    double get(const std::string& name, double dflt = 0.0) const {
        const double* p = find(name);
        return p ? *p : dflt;
    }
    // coefs[name] = coefs.get(name, 0.0) + delta
    void add(const std::string& name, double delta) {
        size_t i = position(name);
        if (i != kNone) {
            accumulate(i, delta);
            return;
        }
        push(name, delta);
    }
    // The same, remembering the column entry of `name` (whose key must be `name`).
    void add(const std::string& name, double delta, ColumnRef column) {
        size_t i = position(name);
        if (i != kNone) {
            accumulate(i, delta);
            if (!columns_[i]) columns_[i] = column;
            return;
        }
        push(name, delta);
        columns_.back() = column;
    }
    // Adds k times each term of o, its compensation too: the exact sum of o's terms, not its
    // rounded coefficients, carries over (0.001*b + b, then - b, gives 0.001 for b).
    void add_form(const Coefs& o, double k) {
        for (size_t i = 0; i < o.items_.size(); ++i) {
            const auto [sum, comp] = o.parts(i);
            add(o.items_[i].first, k * sum);
            if (comp != 0.0) add(o.items_[i].first, k * comp);
        }
    }
    // Appends a term whose name the form does not hold yet (the caller knows it is new).
    void append_new(const std::string& name, double delta, ColumnRef column) {
        push(name, delta);
        columns_.back() = column;
    }
    // The remembered column entry of item i, or nullptr.
    ColumnRef column(size_t i) const { return columns_[i]; }
    // Item i as its running sum and the compensation not yet added to it (0 where the form
    // keeps none): a form that takes in another's terms adds both, and keeps the exact sum.
    std::pair<double, double> parts(size_t i) const {
        return sums_.empty() ? std::pair<double, double>{items_[i].second, 0.0} : sums_[i];
    }
    void set(const std::string& name, double value) {
        size_t i = position(name);
        if (i != kNone) {
            items_[i].second = value;
            if (!sums_.empty()) sums_[i] = {value, 0.0};
            return;
        }
        push(name, value);
    }
    void scale(double k) {
        if (sums_.empty()) {
            for (auto& it : items_) it.second *= k;
            return;
        }
        for (size_t i = 0; i < items_.size(); ++i) {
            auto& [sum, comp] = sums_[i];
            sum *= k;
            // (no compensation times an infinite k is none, not 0 * inf)
            comp = comp == 0.0 || !std::isfinite(sum) ? 0.0 : comp * k;
            items_[i].second = sum + comp;
        }
    }

private:
    static constexpr size_t kLinear = 8;  // below this a scan beats hashing
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t position(const std::string& name) const {
        if (items_.size() <= kLinear) {
            for (size_t i = 0; i < items_.size(); ++i)
                if (items_[i].first == name) return i;
            return kNone;
        }
        // The index catches up with the items only when asked: a form that is built and then
        // only read (a long row) never hashes its names.
        for (; indexed_ < items_.size(); ++indexed_) index_.emplace(items_[indexed_].first, indexed_);
        auto it = index_.find(name);
        return it == index_.end() ? kNone : it->second;
    }
    // items_[i].second = sum + compensation, the running pair of sums_[i]
    void accumulate(size_t i, double delta) {
        if (sums_.empty()) {
            // (kept from a form's first repeated column on: a form of distinct columns pays nothing)
            sums_.reserve(items_.capacity());
            for (const auto& it : items_) sums_.emplace_back(it.second, 0.0);
        }
        auto& [sum, comp] = sums_[i];
        compensated_add(sum, comp, delta);
        items_[i].second = sum + comp;
    }
    std::vector<Item> items_;
    std::vector<ColumnRef> columns_;  // parallel to items_
    // (sum, compensation), parallel to items_ once a column repeats
    std::vector<std::pair<double, double>> sums_;
    mutable std::unordered_map<std::string, size_t> index_;
    mutable size_t indexed_ = 0;  // items_[0, indexed_) are in index_
    void push(const std::string& name, double v) {
        items_.emplace_back(name, v);
        columns_.push_back(nullptr);
        if (!sums_.empty()) sums_.emplace_back(v, 0.0);
    }
};

// Terms (column, value) sorted by column, the values of each column summed once, with
// compensation as in Coefs (a column named on both sides of a row: 0.001*b + b == b + 0.001).
inline std::vector<std::pair<int64_t, double>> merged_terms(std::vector<std::pair<int64_t, double>> t) {
    std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int64_t, double>> out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        size_t j = i + 1;
        double sum = t[i].second, comp = 0.0;
        for (; j < t.size() && t[j].first == t[i].first; ++j) compensated_add(sum, comp, t[j].second);
        out.emplace_back(t[i].first, sum + comp);
        i = j;
    }
    return out;
}

// The pair (coefficient mapping, constant). The constant is a float for numeric forms, or a
// str / tuple (or other ground value) when the expression denotes one.
struct LinearForm {
    Coefs coefs;
    Value constant = Value(0.0);
    bool ground() const { return coefs.empty(); }
};

// Iterator environment: iterator name -> current value. Small, copied and extended per
// combination of iterator values.
class Env {
public:
    const Value* find(const std::string& name) const {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
            if (it->first == name) return &it->second;
        return nullptr;
    }
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    void set(const std::string& name, Value v) {
        for (auto& it : vars_)
            if (it.first == name) {
                it.second = std::move(v);
                return;
            }
        vars_.emplace_back(name, std::move(v));
    }
    const std::vector<std::pair<std::string, Value>>& items() const { return vars_; }
    bool empty() const { return vars_.empty(); }
    Value to_dict() const {
        Value d = Value::dict();
        for (const auto& [k, v] : vars_) d.as_dict().set(Value(k), v);
        return d;
    }

private:
    std::vector<std::pair<std::string, Value>> vars_;
};

// (is_variable, value_or_varname, is_symbolic)
struct LookupResult {
    bool is_variable = false;
    Value value_or_varname;
    bool is_symbolic = false;
};

}  // namespace zemra::matrixgen
