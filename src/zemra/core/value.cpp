/*
 * Builds, reads, compares, hashes and computes with values that follow Python's rules, and
 * implements the insertion-ordered dict behind them. A Value is a variant whose active alternative
 * gives its kind; the accessors check that kind and throw TypeError on a mismatch, and the
 * operators lean on them. Copies of a list or dict Value share one object, so a change through one
 * shows through the others. Hashing and equality must agree, because Dict finds keys through both.
 * Dict keeps its entries in a vector of slots and a hash index of slot positions, and the two must
 * change together.
 */
#include "zemra/core/value.hpp"

#include "zemra/core/interp.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace zemra {

namespace {

const Value kNone;

std::string type_name(const Value& v) { return kind_name(v.kind()); }

// The upper bound is exclusive because 2^63 is a valid float but one more than the largest
// int64_t. Nan fails both comparisons and so gives false.
bool fits_int64(long double x) {
    return x >= -9223372036854775808.0L && x < 9223372036854775808.0L;
}

// Exact comparison of an int with a float, as Python does it (no rounding of the int).
int cmp_int_float(int64_t i, double d) {  // -1, 0, 1; caller excludes nan
    // The comparison is exact only if long double has at least 64 significant bits, as the x87
    // format does; a plain double would round ints beyond 2^53.
    long double li = static_cast<long double>(i);
    long double ld = static_cast<long double>(d);
    return li < ld ? -1 : (li > ld ? 1 : 0);
}

}  // namespace

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::None: return "NoneType";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Str: return "str";
        case Kind::Tuple: return "tuple";
        case Kind::List: return "list";
        case Kind::Dict: return "dict";
    }
    return "object";
}

Value::Value(TupleTag, ValueList items) : v_(std::make_shared<const ValueList>(std::move(items))) {}

Value Value::tuple(ValueList items) { return Value(TupleTag{}, std::move(items)); }

Value Value::list(ValueList items) {
    Value v;
    // The pointer type alone picks the variant alternative: a pointer to a non-const ValueList
    // matches ListPtr exactly and makes a list, while a pointer to a const one makes a tuple.
    v.v_ = std::make_shared<ValueList>(std::move(items));
    return v;
}

Value Value::dict() {
    Value v;
    v.v_ = std::make_shared<Dict>();
    return v;
}

Value Value::dict(std::initializer_list<std::pair<Value, Value>> items) {
    Value v = dict();
    // Keys that compare equal collapse as in set(): the pairs (1, "a") and (True, "b") leave one
    // entry with key 1 and value "b".
    for (const auto& kv : items) v.as_dict().set(kv.first, kv.second);
    return v;
}

// Shares the caller's Dict instead of copying it. The pointer must not be null, since as_dict()
// dereferences it unchecked.
Value Value::from_dict(std::shared_ptr<Dict> d) {
    Value v;
    v.v_ = std::move(d);
    return v;
}

// The cast works because Kind lists its names in the same order as the alternatives of v_. A new
// kind has to go in the same place in both.
Kind Value::kind() const { return static_cast<Kind>(v_.index()); }

bool Value::as_bool() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    throw TypeError("expected bool, got " + type_name(*this));
}

int64_t Value::as_int() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    // Bools read as 0 or 1, which is how py_add gives 2 for True + True.
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
    throw TypeError("expected int, got " + type_name(*this));
}

double Value::as_double() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    // Ints beyond 2^53 in magnitude may be rounded here, so comparisons between an int and a float
    // go through cmp_int_float instead.
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
    throw TypeError("must be real number, not " + type_name(*this));
}

const std::string& Value::as_str() const {
    if (auto p = std::get_if<std::string>(&v_)) return *p;
    throw TypeError("expected str, got " + type_name(*this));
}

const ValueList& Value::items() const {
    if (auto p = std::get_if<TuplePtr>(&v_)) return **p;
    if (auto p = std::get_if<ListPtr>(&v_)) return **p;
    throw TypeError("'" + type_name(*this) + "' object is not a sequence");
}

ValueList& Value::list_items() {
    if (auto p = std::get_if<ListPtr>(&v_)) return **p;
    throw TypeError("expected list, got " + type_name(*this));
}

// Const applies to the handle, not to the dict: even a const Value hands out a mutable Dict, which
// the other copies share.
Dict& Value::as_dict() const {
    if (auto p = std::get_if<DictPtr>(&v_)) return **p;
    throw TypeError("expected dict, got " + type_name(*this));
}

std::shared_ptr<Dict> Value::dict_ptr() const {
    if (auto p = std::get_if<DictPtr>(&v_)) return *p;
    throw TypeError("expected dict, got " + type_name(*this));
}

size_t Value::size() const {
    switch (kind()) {
        case Kind::Str: {
            // len() counts code points, not bytes.
            size_t n = 0;
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3
            // A9 count as one code point.
            for (unsigned char c : as_str()) n += (c & 0xC0) != 0x80;
            return n;
        }
        case Kind::Tuple:
        case Kind::List: return items().size();
        case Kind::Dict: return as_dict().size();
        default: throw TypeError("object of type '" + type_name(*this) + "' has no len()");
    }
}

bool Value::truthy() const {
    switch (kind()) {
        case Kind::None: return false;
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Int: return std::get<int64_t>(v_) != 0;
        // Nan is truthy because it differs from 0.0, while -0.0 compares equal to it and is falsy.
        case Kind::Float: return std::get<double>(v_) != 0.0;
        case Kind::Str: return !std::get<std::string>(v_).empty();
        case Kind::Tuple:
        case Kind::List: return !items().empty();
        case Kind::Dict: return !as_dict().empty();
    }
    return false;
}

const Value& Value::operator[](const Value& key) const {
    switch (kind()) {
        // The reference points into the dict's slot vector, so adding a key, or an erase() that
        // compacts, can leave it dangling.
        case Kind::Dict: return as_dict().at(key);
        case Kind::Tuple:
        case Kind::List: {
            const auto& seq = items();
            if (!key.is_intlike()) {
                throw TypeError(std::string(kind_name(kind())) + " indices must be integers or slices, not " +
                                type_name(key));
            }
            int64_t i = key.as_int();
            int64_t n = static_cast<int64_t>(seq.size());
            // Negative indices count from the end: with three items, -1 becomes 2, while -4
            // becomes -1 and raises IndexError.
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw IndexError(std::string(kind_name(kind())) + " index out of range");
            return seq[static_cast<size_t>(i)];
        }
        default: throw TypeError("'" + type_name(*this) + "' object is not subscriptable");
    }
}

Value Value::get(const Value& key, const Value& dflt) const { return as_dict().get(key, dflt); }

const Value* Value::find(std::string_view key) const { return as_dict().find(key); }

Value Value::get(const char* key, const Value& dflt) const { return as_dict().get(key, dflt); }

// The text is looked up without building a Value; one is built only on the failing path, where
// operator[] is relied on to throw.
const Value& Value::at(const char* key) const {
    if (is_dict())
        if (const Value* v = as_dict().find(std::string_view(key))) return *v;
    return (*this)[Value(key)];  // the error a missing key or a non-mapping gives
}

bool Value::contains(const Value& key) const {
    switch (kind()) {
        case Kind::Dict: return as_dict().contains(key);
        case Kind::Tuple:
        case Kind::List: {
            for (const auto& x : items())
                if (x == key) return true;
            return false;
        }
        case Kind::Str:
            if (!key.is_str())
                throw TypeError("'in <string>' requires string as left operand, not " + type_name(key));
            // A byte search is enough, because a valid UTF-8 sequence can't match starting in the
            // middle of another character. An empty key is found in any string.
            return as_str().find(key.as_str()) != std::string::npos;
        default: throw TypeError("argument of type '" + type_name(*this) + "' is not iterable");
    }
}

Value Value::shallow_copy() const {
    // Only the outer vector is copied. Lists and dicts nested in it stay shared with the original.
    if (is_list()) return Value::list(items());
    if (is_dict()) {
        Value out = Value::dict();
        as_dict().for_each([&](const Value& k, const Value& v) { out.as_dict().set(k, v); });
        return out;
    }
    // Tuples also end up here: their item vector is const, so sharing it does no harm to copy
    // semantics.
    return *this;
}

// Compares the shared pointers, so two equal lists built separately are different objects. Scalars
// and strings give false even when compared with themselves.
bool Value::same_object(const Value& other) const {
    if (is_list() && other.is_list()) return std::get<ListPtr>(v_) == std::get<ListPtr>(other.v_);
    if (is_dict() && other.is_dict()) return std::get<DictPtr>(v_) == std::get<DictPtr>(other.v_);
    if (is_tuple() && other.is_tuple()) return std::get<TuplePtr>(v_) == std::get<TuplePtr>(other.v_);
    return false;
}

size_t Value::hash() const {
    switch (kind()) {
        case Kind::None: return 0x9e3779b97f4a7c15ULL;
        case Kind::Bool:
        case Kind::Int: return std::hash<int64_t>{}(as_int());
        case Kind::Float: {
            double d = std::get<double>(v_);
            // A whole float must hash like the int it equals, or 2.0 would miss an entry stored
            // under 2. Floats outside the int64_t range equal no int here, so their own hash will
            // do.
            if (std::isfinite(d) && std::floor(d) == d && fits_int64(d))
                return std::hash<int64_t>{}(static_cast<int64_t>(d));
            return std::hash<double>{}(d);
        }
        case Kind::Str: return std::hash<std::string>{}(std::get<std::string>(v_));
        case Kind::Tuple: {
            size_t h = 0x345678;
            // Each step multiplies the running hash, so the order of the items counts. A list or
            // dict anywhere inside the tuple throws from the nested hash() call.
            for (const auto& x : items()) h = (h ^ x.hash()) * 1000003ULL + 0x9e37;
            return h ^ items().size();
        }
        case Kind::List:
        case Kind::Dict: throw TypeError("unhashable type: '" + type_name(*this) + "'");
    }
    return 0;
}

bool operator==(const Value& a, const Value& b) {
    Kind ka = a.kind(), kb = b.kind();
    if (a.is_number() && b.is_number()) {
        if (ka == Kind::Float || kb == Kind::Float) {
            if (ka == Kind::Float && kb == Kind::Float) return a.as_double() == b.as_double();
            // Going through as_double() would round the int: 2^53 + 1 would wrongly equal
            // 9007199254740992.0. The exact comparison keeps them apart.
            const Value& f = ka == Kind::Float ? a : b;
            const Value& i = ka == Kind::Float ? b : a;
            double d = f.as_double();
            // Nan must be caught first, since cmp_int_float finds it neither larger nor smaller
            // and would return 0, meaning equal.
            if (std::isnan(d)) return false;
            return cmp_int_float(i.as_int(), d) == 0;
        }
        return a.as_int() == b.as_int();
    }
    // Numbers of mixed kinds were settled above, so from here a different kind means unequal: the
    // tuple (1,) is not equal to the list [1].
    if (ka != kb) return false;
    switch (ka) {
        case Kind::None: return true;
        case Kind::Str: return a.as_str() == b.as_str();
        case Kind::Tuple:
        case Kind::List: {
            // Besides saving time, this makes a list that holds nan equal to itself, which the
            // item-by-item loop would deny.
            if (a.same_object(b)) return true;
            const auto& x = a.items();
            const auto& y = b.items();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        case Kind::Dict: {
            if (a.same_object(b)) return true;
            const Dict& x = a.as_dict();
            const Dict& y = b.as_dict();
            if (x.size() != y.size()) return false;
            bool eq = true;
            // Insertion order plays no part. With equal sizes, finding each key of x in y with an
            // equal value is enough, so y needs no pass of its own.
            x.for_each([&](const Value& k, const Value& v) {
                // for_each can't be stopped early, so the flag turns the remaining calls into
                // no-ops after the first mismatch.
                if (!eq) return;
                const Value* o = y.find(k);
                if (!o || !(*o == v)) eq = false;
            });
            return eq;
        }
        default: return false;
    }
}

// ---- ordering ----------------------------------------------------------------------------

namespace {

[[noreturn]] void unorderable(const char* op, const Value& a, const Value& b) {
    throw TypeError(std::string("'") + op + "' not supported between instances of '" + type_name(a) + "' and '" +
                    type_name(b) + "'");
}

// Returns -1/0/1, or 2 for "unordered" (nan involved).
int compare(const Value& a, const Value& b, const char* op) {
    if (a.is_number() && b.is_number()) {
        if (a.is_float() || b.is_float()) {
            if (a.is_float() && b.is_float()) {
                double x = a.as_double(), y = b.as_double();
                if (std::isnan(x) || std::isnan(y)) return 2;
                return x < y ? -1 : (x > y ? 1 : 0);
            }
            if (a.is_float()) {
                double d = a.as_double();
                if (std::isnan(d)) return 2;
                // The arguments are passed in swapped order, with the int first, so the sign has
                // to be flipped back.
                return -cmp_int_float(b.as_int(), d);
            }
            double d = b.as_double();
            if (std::isnan(d)) return 2;
            return cmp_int_float(a.as_int(), d);
        }
        int64_t x = a.as_int(), y = b.as_int();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.kind() != b.kind()) unorderable(op, a, b);
    switch (a.kind()) {
        case Kind::Str: {
            int c = a.as_str().compare(b.as_str());  // UTF-8 byte order == code point order
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case Kind::Tuple:
        case Kind::List: {
            const auto& x = a.items();
            const auto& y = b.items();
            size_t n = std::min(x.size(), y.size());
            for (size_t i = 0; i < n; ++i) {
                // Only the first unequal pair decides: [1, 2, 5] against [1, 3] compares 2 with 3
                // and gives -1. Items of unorderable kinds therefore raise only if they are that
                // first unequal pair.
                if (x[i] == y[i]) continue;
                return compare(x[i], y[i], op);
            }
            // One sequence is a prefix of the other here, and the shorter one sorts first.
            return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
        }
        // None and dicts have no order, so even None < None raises TypeError.
        default: unorderable(op, a, b);
    }
}

}  // namespace

bool py_lt(const Value& a, const Value& b) { return compare(a, b, "<") == -1; }
bool py_le(const Value& a, const Value& b) {
    // This can't be written as the negation of py_gt: with nan, compare() returns 2 and both
    // operators must be false.
    int c = compare(a, b, "<=");
    return c == -1 || c == 0;
}
bool py_gt(const Value& a, const Value& b) { return compare(a, b, ">") == 1; }
bool py_ge(const Value& a, const Value& b) {
    int c = compare(a, b, ">=");
    return c == 1 || c == 0;
}
// Nan makes both tests false, so it yields 0 against any number.
int py_cmp(const Value& a, const Value& b) {
    if (py_lt(a, b)) return -1;
    if (py_lt(b, a)) return 1;
    return 0;
}

// ---- arithmetic --------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_operands(const char* op, const Value& a, const Value& b) {
    throw TypeError(std::string("unsupported operand type(s) for ") + op + ": '" + type_name(a) + "' and '" +
                    type_name(b) + "'");
}

[[noreturn]] void int_overflow() {
    throw OverflowError("integer result does not fit in 64 bits");
}

Value repeat(const Value& seq, int64_t n) {
    size_t len = seq.is_str() ? seq.as_str().size() : seq.items().size();
    // Negative counts give an empty result, as in Python. Zeroing the count for an empty sequence
    // also spares the loops below a huge number of useless rounds.
    if (n <= 0 || len == 0) n = 0;
    size_t total = 0;
    // The count is no longer negative, so the cast to size_t keeps its value. The cap of 2^40
    // applies to bytes for a string and to items for a tuple or list.
    if (__builtin_mul_overflow(len, static_cast<size_t>(n), &total) || total > (size_t{1} << 40))
        throw OverflowError("repeated " + type_name(seq) + " is too long");
    if (seq.is_str()) {
        std::string out;
        out.reserve(total);
        for (int64_t i = 0; i < n; ++i) out += seq.as_str();
        return Value(out);
    }
    ValueList out;
    out.reserve(total);
    for (int64_t i = 0; i < n; ++i) out.insert(out.end(), seq.items().begin(), seq.items().end());
    // The items are copied as handles, so [[]] * 3 holds the same inner list three times.
    return seq.is_tuple() ? Value::tuple(std::move(out)) : Value::list(std::move(out));
}

bool is_repeatable(const Value& v) { return v.is_str() || v.is_sequence(); }

}  // namespace

Value py_add(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_float() || b.is_float()) return Value(a.as_double() + b.as_double());
        int64_t r;
        if (__builtin_add_overflow(a.as_int(), b.as_int(), &r)) int_overflow();
        return Value(r);
    }
    if (a.is_str()) {
        if (!b.is_str()) throw TypeError("can only concatenate str (not \"" + type_name(b) + "\") to str");
        return Value(a.as_str() + b.as_str());
    }
    if (a.is_list() || a.is_tuple()) {
        if (b.kind() != a.kind())
            throw TypeError("can only concatenate " + type_name(a) + " (not \"" + type_name(b) + "\") to " +
                            type_name(a));
        // Works on a copy, so neither operand changes and adding a list to itself is well defined.
        ValueList out = a.items();
        out.insert(out.end(), b.items().begin(), b.items().end());
        return a.is_tuple() ? Value::tuple(std::move(out)) : Value::list(std::move(out));
    }
    bad_operands("+", a, b);
}

Value py_sub(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_float() || b.is_float()) return Value(a.as_double() - b.as_double());
        int64_t r;
        if (__builtin_sub_overflow(a.as_int(), b.as_int(), &r)) int_overflow();
        return Value(r);
    }
    bad_operands("-", a, b);
}

Value py_mul(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_float() || b.is_float()) return Value(a.as_double() * b.as_double());
        int64_t r;
        if (__builtin_mul_overflow(a.as_int(), b.as_int(), &r)) int_overflow();
        return Value(r);
    }
    // Either side may be the sequence, and a bool counts as an int: "ab" * 3 and 3 * "ab" agree,
    // and "ab" * True gives "ab".
    if (is_repeatable(a) && b.is_intlike()) return repeat(a, b.as_int());
    if (is_repeatable(b) && a.is_intlike()) return repeat(b, a.as_int());
    // The left sequence's repetition is tried first, then the right one's.
    if (is_repeatable(a))
        throw TypeError("can't multiply sequence by non-int of type '" + type_name(b) + "'");
    if (is_repeatable(b))
        throw TypeError("can't multiply sequence by non-int of type '" + type_name(a) + "'");
    bad_operands("*", a, b);
}

namespace {
// Declared ahead because py_truediv calls it before its definition. The unnamed namespace blocks
// in one source file are the same namespace, so both refer to one function.
double int_true_divide(int64_t x, int64_t y);
}  // namespace

Value py_truediv(const Value& a, const Value& b) {
    if (!(a.is_number() && b.is_number())) bad_operands("/", a, b);
    if (!a.is_float() && !b.is_float()) {
        int64_t y = b.as_int();
        if (y == 0) throw ZeroDivisionError("division by zero");
        int64_t x = a.as_int();
        // Exact when both fit in a double's mantissa; otherwise rounded once from the exact quotient.
        if (x > -(1LL << 53) && x < (1LL << 53) && y > -(1LL << 53) && y < (1LL << 53))
            return Value(static_cast<double>(x) / static_cast<double>(y));
        return Value(int_true_divide(x, y));
    }
    double y = b.as_double();
    // Raises where IEEE division would give inf or nan. A divisor of -0.0 compares equal to 0.0
    // and raises too.
    if (y == 0.0) throw ZeroDivisionError("float division by zero");
    return Value(a.as_double() / y);
}

namespace {

// x / y correctly rounded, like Python's int true division. The integer quotient is taken with
// 56 or 57 significant bits and a sticky bit for the remainder, so the one conversion to double
// rounds exactly as the real quotient would.
double int_true_divide(int64_t x, int64_t y) {
    bool neg = (x < 0) != (y < 0);
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63
    // doesn't fit in a signed 64-bit int.
    uint64_t a = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    uint64_t b = y < 0 ? 0 - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    // Has to return before the bit counts below, since __builtin_clzll is undefined for 0. The
    // caller has already ruled out a zero divisor.
    if (a == 0) return neg ? -0.0 : 0.0;
    int la = 64 - __builtin_clzll(a), lb = 64 - __builtin_clzll(b);
    // Chosen so that the quotient gets 56 or 57 bits. For 2^60 / 3 the lengths are 61 and 2, so
    // shift is -3, the divisor becomes 24 and q has 56 bits.
    int shift = 56 - (la - lb);
    unsigned __int128 n = a, d = b;
    // A shifted dividend has 56 + lb bits, at most 120, so it fits in the 128-bit type.
    if (shift >= 0) n <<= shift;
    else d <<= -shift;
    uint64_t q = static_cast<uint64_t>(n / d);
    // A double keeps 53 bits, so the lowest bits of q only steer the rounding. Setting the last
    // one stops a quotient just above a halfway point from passing for an exact tie.
    if (n % d != 0) q |= 1;
    // The result's magnitude lies between 2^-64 and 2^64, far from subnormals and overflow, so
    // ldexp only changes the exponent and adds no second rounding.
    double r = std::ldexp(static_cast<double>(q), -shift);
    return neg ? -r : r;
}

// CPython's float_divmod.
std::pair<double, double> float_divmod(double vx, double wx) {
    double mod = std::fmod(vx, wx);
    double div = (vx - mod) / wx;
    if (mod) {
        // fmod takes the sign of the dividend, but Python's remainder follows the divisor. For
        // -7.0 and 2.0, mod is -1 and div is -3; the correction makes them 1 and -4.
        if ((wx < 0) != (mod < 0)) {
            mod += wx;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, wx);
    }
    double floordiv;
    if (div) {
        floordiv = std::floor(div);
        // div should be whole but may fall just short through rounding. If floor() drops it by
        // more than a half, the next integer up was meant.
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, vx / wx);
    }
    return {floordiv, mod};
}

}  // namespace

Value py_floordiv(const Value& a, const Value& b) {
    if (!(a.is_number() && b.is_number())) bad_operands("//", a, b);
    if (!a.is_float() && !b.is_float()) {
        int64_t x = a.as_int(), y = b.as_int();
        if (y == 0) throw ZeroDivisionError("integer division or modulo by zero");
        // The quotient would be 2^63, and the division itself is undefined behaviour in C++, so it
        // must not be reached.
        if (x == std::numeric_limits<int64_t>::min() && y == -1) int_overflow();
        int64_t q = x / y;
        // C++ truncates towards zero while Python rounds down: -7 / 2 gives -3 with a remainder,
        // and the differing signs lower it to -4.
        if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
        return Value(q);
    }
    double y = b.as_double();
    if (y == 0.0) throw ZeroDivisionError("float floor division by zero");
    return Value(float_divmod(a.as_double(), y).first);
}

Value py_mod(const Value& a, const Value& b) {
    if (a.is_str()) throw TypeError("string formatting is not supported");
    if (!(a.is_number() && b.is_number())) bad_operands("%", a, b);
    if (!a.is_float() && !b.is_float()) {
        int64_t x = a.as_int(), y = b.as_int();
        if (y == 0) throw ZeroDivisionError("integer modulo by zero");
        // Any int leaves remainder 0 here, and returning early avoids the smallest int64_t % -1,
        // which is undefined in C++.
        if (y == -1) return Value(static_cast<int64_t>(0));
        int64_t r = x % y;
        // Moves the remainder to the divisor's sign, in step with py_floordiv: -7 % 3 goes from -1
        // to 2, and 7 % -3 from 1 to -2.
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return Value(r);
    }
    double y = b.as_double();
    if (y == 0.0) throw ZeroDivisionError("float modulo");
    return Value(float_divmod(a.as_double(), y).second);
}

Value py_neg(const Value& a) {
    if (a.is_float()) return Value(-a.as_double());
    if (a.is_intlike()) {
        int64_t x = a.as_int();
        // The smallest int64_t has no positive counterpart in 64 bits.
        if (x == std::numeric_limits<int64_t>::min()) int_overflow();
        return Value(-x);
    }
    throw TypeError("bad operand type for unary -: '" + type_name(a) + "'");
}

namespace {

// The ASCII whitespace that int() and float() strip (not the separators \x1c-\x1f).
bool is_py_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view strip(std::string_view s) {
    while (!s.empty() && is_py_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_py_space(s.back())) s.remove_suffix(1);
    return s;
}

// Digits with single underscores between them; returns the digits without underscores.
bool take_digits(std::string_view s, size_t& i, std::string& out) {
    size_t start = i;
    while (i < s.size()) {
        if (s[i] >= '0' && s[i] <= '9') {
            out.push_back(s[i++]);
        } else if (s[i] == '_' && i > start && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9' &&
                   s[i - 1] != '_') {
            ++i;
        } else {
            // Stops without an error and leaves i on the first character not taken, as on the
            // underscore of "1_". Callers must check where i ended up to reject trailing text.
            break;
        }
    }
    return i > start;
}

bool all_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

Value py_int(const Value& a) {
    if (a.is_intlike()) return Value(a.as_int());
    if (a.is_float()) {
        double d = a.as_double();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        double t = std::trunc(d);
        // Checked after truncation and before the cast, because converting an out-of-range double
        // to an integer is undefined.
        if (!fits_int64(t)) int_overflow();
        return Value(static_cast<int64_t>(t));
    }
    if (a.is_str()) {
        std::string_view s = strip(a.as_str());
        auto fail = [&]() -> Value {
            throw ValueError("invalid literal for int() with base 10: " + str_repr(a.as_str()));
        };
        // Unicode digits and spaces need the interpreter's tables.
        if (!all_ascii(s)) return detail::number_from_text(a.as_str(), false);
        size_t i = 0;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        std::string digits;
        // Fails on an empty string, on a lone sign and on anything left over, as in "12abc" or
        // "1__0".
        if (!take_digits(s, i, digits) || i != s.size()) fail();
        // The minus goes back in before parsing so that -9223372036854775808 is accepted; its
        // digits alone would be out of range. A plus is dropped, since from_chars doesn't accept
        // one.
        if (neg) digits.insert(digits.begin(), '-');
        int64_t r = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), r);
        if (res.ec == std::errc::result_out_of_range) int_overflow();
        if (res.ec != std::errc()) fail();
        return Value(r);
    }
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    type_name(a) + "'");
}

Value py_float(const Value& a) {
    if (a.is_number()) return Value(a.as_double());
    if (a.is_str()) {
        std::string_view s = strip(a.as_str());
        auto fail = [&]() -> Value {
            throw ValueError("could not convert string to float: " + str_repr(a.as_str()));
        };
        if (!all_ascii(s)) return detail::number_from_text(a.as_str(), true);
        // Must come before the sign test, which reads the first character.
        if (s.empty()) fail();
        size_t i = 0;
        bool neg = false;
        if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
        std::string rest(s.substr(i));
        std::string lower;
        for (char c : rest) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (lower == "inf" || lower == "infinity")
            return Value(neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        if (lower == "nan") return Value(std::copysign(std::numeric_limits<double>::quiet_NaN(), neg ? -1.0 : 1.0));
        // Collects the number without its sign and underscores, in the form from_chars accepts:
        // "-1_0.5e+3" becomes "10.5e+3" and gives -10500.0 once the sign is applied at the end.
        std::string clean;
        std::string_view r = rest;
        size_t j = 0;
        bool int_part = take_digits(r, j, clean);
        bool frac_part = false;
        if (j < r.size() && r[j] == '.') {
            clean.push_back('.');
            ++j;
            frac_part = take_digits(r, j, clean);
        }
        // One side of the point may be empty, so "5." and ".5" are valid, but "." alone is not.
        if (!int_part && !frac_part) fail();
        if (j < r.size() && (r[j] == 'e' || r[j] == 'E')) {
            clean.push_back('e');
            ++j;
            if (j < r.size() && (r[j] == '+' || r[j] == '-')) clean.push_back(r[j++]);
            if (!take_digits(r, j, clean)) fail();
        }
        if (j != r.size()) fail();
        double d = 0;
        auto res = std::from_chars(clean.data(), clean.data() + clean.size(), d);
        if (res.ec == std::errc::result_out_of_range) {
            // from_chars reports over/underflow; Python gives inf or 0.0. strtod in the C locale
            // gives the same, whatever locale a GUI toolkit may have set.
            static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
            d = strtod_l(clean.c_str(), nullptr, c_locale);
        } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
            fail();
        }
        // Applying the sign last turns "-0" into -0.0.
        return Value(neg ? -d : d);
    }
    throw TypeError("float() argument must be a string or a real number, not '" + type_name(a) + "'");
}

// ---- Dict --------------------------------------------------------------------------------

const Value* Dict::find(const Value& k) const {
    // Every position in index_ names a filled slot, so the optional is dereferenced unchecked.
    // erase() and compact() have to keep it that way.
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second]->second;
}

Value* Dict::find(const Value& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second]->second;
}

const Value* Dict::find(std::string_view k) const {
    // Syntax-tree records hold a handful of fields: comparing them beats hashing the key.
    if (entries_.size() <= 8) {
        // The size test above counts erased slots as well, so the scan has to skip the empty ones.
        for (const auto& e : entries_)
            if (e && e->first.is_str() && e->first.as_str() == k) return &e->second;
        return nullptr;
    }
    // DictKeyHash and DictKeyEq accept the text itself, so no temporary Value is needed.
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &entries_[it->second]->second;
}

const Value& Dict::at(const Value& k) const {
    const Value* v = find(k);
    if (!v) throw KeyError(k.repr(), std::make_shared<const Value>(k));
    return *v;
}

Value Dict::get(const Value& k, const Value& dflt) const {
    // hash() is called only for its TypeError, so the error doesn't depend on how index_ carries
    // out the lookup.
    if (k.is_list() || k.is_dict()) k.hash();  // unhashable key raises, as in Python
    const Value* v = find(k);
    return v ? *v : dflt;
}

void Dict::set(const Value& k, Value v) {
    auto it = index_.find(k);
    if (it != index_.end()) {
        // The stored key stays as it was: setting 1.0 where 1 exists changes the value but keeps 1
        // as the key.
        entries_[it->second]->second = std::move(v);
        return;
    }
    // Comes before the append for two reasons: entries_.size() is still the position the new slot
    // will get, and an unhashable key throws before entries_ has changed.
    index_.emplace(k, entries_.size());
    entries_.emplace_back(Entry{k, std::move(v)});
    if (k.is_tuple()) ++tuple_keys_;
}

bool Dict::erase(const Value& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    // Reads the key through the iterator, so it has to run before index_.erase(it) invalidates it.
    if (it->first.is_tuple()) --tuple_keys_;
    // The slot is emptied, not removed, because removing it would shift later entries and make
    // their positions in index_ wrong.
    entries_[it->second].reset();
    index_.erase(it);
    ++erased_;
    // Compacts once more than 32 slots are empty and they make up over half of the vector: 33 of
    // 65 triggers it, 33 of 66 doesn't. This keeps the average cost of an erase low.
    if (erased_ > 32 && erased_ * 2 > entries_.size()) compact();
    return true;
}

void Dict::clear() {
    entries_.clear();
    index_.clear();
    // size() subtracts erased_ from the slot count, so a leftover value would make it wrap around
    // on the emptied vector.
    erased_ = 0;
    tuple_keys_ = 0;
}

// Closes the gaps and keeps insertion order. Entries move to a new vector, so pointers from find()
// and a for_each() still running don't survive it. tuple_keys_ needs no change, as no live key is
// lost.
void Dict::compact() {
    std::vector<std::optional<Entry>> live;
    live.reserve(size());
    index_.clear();
    for (auto& e : entries_) {
        if (!e) continue;
        // The key is copied into the index before the entry is moved away on the next line, and
        // live.size() is the position that entry is about to take.
        index_.emplace(e->first, live.size());
        live.push_back(std::move(e));
    }
    entries_ = std::move(live);
    erased_ = 0;
}

// Returns copies, so a caller can change the dict while looping over the result, which isn't
// possible inside for_each().
std::vector<Value> Dict::keys() const {
    std::vector<Value> out;
    out.reserve(size());
    for_each([&](const Value& k, const Value&) { out.push_back(k); });
    return out;
}

std::vector<Value> Dict::values() const {
    std::vector<Value> out;
    out.reserve(size());
    for_each([&](const Value&, const Value& v) { out.push_back(v); });
    return out;
}

std::vector<Dict::Entry> Dict::entries() const {
    std::vector<Entry> out;
    out.reserve(size());
    for_each([&](const Value& k, const Value& v) { out.emplace_back(k, v); });
    return out;
}

}  // namespace zemra
