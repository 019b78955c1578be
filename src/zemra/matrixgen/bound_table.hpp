// The columns' bounds: [lower, upper] per column, stored compactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <vector>

#include "zemra/core/value.hpp"

namespace zemra::matrixgen {

// [lower, upper] of a column; None for an open end. Values keep int/float apart because
// they are written into the program as Python literals.
struct Bound {
    Value lo;
    Value hi;
};

// One Bound per column, 17 bytes each instead of two Values: an end is a double (NaN for
// None) and two bits telling None, int or float. An end of any other kind (a text bound, a
// bool, an int a double cannot hold) keeps its Value aside. Ends are read as Values and
// written whole, never through a reference.
class BoundTable {
public:
    size_t size() const { return lo_.size(); }
    bool empty() const { return lo_.empty(); }
    Bound operator[](size_t i) const { return {end(i, 0), end(i, 1)}; }
    Value lo(size_t i) const { return end(i, 0); }
    Value hi(size_t i) const { return end(i, 1); }
    // Whether the end is an int or a float (so that lo_number()/hi_number() is its value).
    bool lo_is_number(size_t i) const { return is_number(kind(i, 0)); }
    bool hi_is_number(size_t i) const { return is_number(kind(i, 1)); }
    // The end as a double: NaN for None; for an end of another kind, its Value decides.
    double lo_number(size_t i) const { return lo_[i]; }
    double hi_number(size_t i) const { return hi_[i]; }
    // Whether the end is neither None, an int nor a float.
    bool lo_is_other(size_t i) const { return kind(i, 0) == kOther; }
    bool hi_is_other(size_t i) const { return kind(i, 1) == kOther; }

    void set_lo(size_t i, const Value& v) { put(i, 0, v); }
    void set_hi(size_t i, const Value& v) { put(i, 1, v); }
    void set(size_t i, const Bound& b) { put(i, 0, b.lo), put(i, 1, b.hi); }
    void push_back(const Bound& b) {
        lo_.push_back(0.0), hi_.push_back(0.0), kinds_.push_back(0);
        set(lo_.size() - 1, b);
    }
    void reserve(size_t n) { lo_.reserve(n), hi_.reserve(n), kinds_.reserve(n); }
    void resize(size_t n, const Bound& fill = {}) {
        if (n < size()) {
            for (auto it = other_.begin(); it != other_.end();) it = it->first / 2 >= n ? other_.erase(it) : std::next(it);
            lo_.resize(n), hi_.resize(n), kinds_.resize(n);
            return;
        }
        while (size() < n) push_back(fill);
    }
    void clear() { resize(0); }

private:
    enum : uint8_t { kNone = 0, kInt = 1, kFloat = 2, kOther = 3 };
    static bool is_number(uint8_t k) { return k == kInt || k == kFloat; }
    // Integers a double holds exactly.
    static constexpr int64_t kExact = int64_t{1} << 53;

    uint8_t kind(size_t i, int side) const { return (kinds_[i] >> (2 * side)) & 3; }
    Value end(size_t i, int side) const {
        const double d = side ? hi_[i] : lo_[i];
        switch (kind(i, side)) {
            case kNone: return Value();
            case kInt: return Value(static_cast<int64_t>(d));
            case kFloat: return Value(d);
            default: return other_.at(2 * i + static_cast<size_t>(side));
        }
    }
    void put(size_t i, int side, const Value& v) {
        uint8_t k = kOther;
        double d = std::numeric_limits<double>::quiet_NaN();
        if (v.is_none()) k = kNone;
        else if (v.is_float()) k = kFloat, d = v.as_double();
        else if (v.is_int() && v.as_int() > -kExact && v.as_int() < kExact) k = kInt, d = static_cast<double>(v.as_int());
        const size_t key = 2 * i + static_cast<size_t>(side);
        if (k == kOther) other_[key] = v;
        else if (kind(i, side) == kOther) other_.erase(key);
        (side ? hi_ : lo_)[i] = d;
        kinds_[i] = static_cast<uint8_t>((kinds_[i] & ~(3 << (2 * side))) | (k << (2 * side)));
    }

    std::vector<double> lo_, hi_;
    std::vector<uint8_t> kinds_;                 // bits 0-1: lower end, bits 2-3: upper end
    std::unordered_map<size_t, Value> other_;    // 2 * column + side -> an end of another kind
};

}  // namespace zemra::matrixgen
