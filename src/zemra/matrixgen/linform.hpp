// Linear forms and iterator environments shared by every pass of the sparse generator.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen {

// Column name -> coefficient, in insertion order (the order rows and vectors are written in).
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
        if (double* p = const_cast<double*>(find(name))) {
            *p += delta;
            return;
        }
        push(name, delta);
    }
    // The same, remembering the column entry of `name` (whose key must be `name`).
    void add(const std::string& name, double delta, ColumnRef column) {
        size_t i = position(name);
        if (i != kNone) {
            items_[i].second += delta;
            if (!columns_[i]) columns_[i] = column;
            return;
        }
        push(name, delta);
        columns_.back() = column;
    }
    // Appends a term whose name the form does not hold yet (the caller knows it is new).
    void append_new(const std::string& name, double delta, ColumnRef column) {
        push(name, delta);
        columns_.back() = column;
    }
    // The remembered column entry of item i, or nullptr.
    ColumnRef column(size_t i) const { return columns_[i]; }
    void set(const std::string& name, double value) {
        if (double* p = const_cast<double*>(find(name))) {
            *p = value;
            return;
        }
        push(name, value);
    }
    void scale(double k) {
        for (auto& it : items_) it.second *= k;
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
    std::vector<Item> items_;
    std::vector<ColumnRef> columns_;  // parallel to items_
    mutable std::unordered_map<std::string, size_t> index_;
    mutable size_t indexed_ = 0;  // items_[0, indexed_) are in index_
    void push(const std::string& name, double v) {
        items_.emplace_back(name, v);
        columns_.push_back(nullptr);
    }
};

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
