// Value: a dynamically typed value with Python's semantics (None, bool, int, float, str,
// tuple, list, dict). Lists and dicts are shared by reference like Python objects; use
// shallow_copy() where Python code would copy.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zemra/core/errors.hpp"

namespace zemra {

class Value;
class Dict;
using ValueList = std::vector<Value>;

enum class Kind { None, Bool, Int, Float, Str, Tuple, List, Dict };

const char* kind_name(Kind k);  // Python's type name: "NoneType", "bool", "int", ...

class Value {
public:
    Value() = default;                       // None
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(long i) : v_(static_cast<int64_t>(i)) {}
    Value(long long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}

    static Value tuple(ValueList items);
    static Value list(ValueList items = {});
    static Value dict();
    static Value dict(std::initializer_list<std::pair<Value, Value>> items);
    static Value from_dict(std::shared_ptr<Dict> d);

    Kind kind() const;
    bool is_none() const { return kind() == Kind::None; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_int() const { return kind() == Kind::Int; }          // exact int, not bool
    bool is_float() const { return kind() == Kind::Float; }
    bool is_str() const { return kind() == Kind::Str; }
    bool is_tuple() const { return kind() == Kind::Tuple; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_dict() const { return kind() == Kind::Dict; }
    // isinstance(x, int): bools count as ints.
    bool is_intlike() const { return is_int() || is_bool(); }
    // isinstance(x, (int, float)) including bool.
    bool is_number() const { return is_int() || is_bool() || is_float(); }
    bool is_sequence() const { return is_tuple() || is_list(); }

    bool as_bool() const;                  // exact bool; TypeError otherwise
    int64_t as_int() const;                // int or bool
    double as_double() const;              // int, bool or float
    const std::string& as_str() const;
    const ValueList& items() const;        // tuple or list elements
    ValueList& list_items();               // list only (mutable, shared)
    Dict& as_dict() const;                 // dict only (shared)
    std::shared_ptr<Dict> dict_ptr() const;

    size_t size() const;                   // len(): str, tuple, list, dict
    bool truthy() const;                   // bool(x)

    // Mapping/sequence access with Python's errors (KeyError, IndexError, TypeError).
    const Value& operator[](const Value& key) const;   // d[k], seq[i] (negative i allowed)
    const Value& at(const char* key) const;           // d[key] for a str key, without building one
    Value get(const Value& key, const Value& dflt = Value()) const;  // dict.get
    Value get(const char* key, const Value& dflt = Value()) const;   // dict.get with a str key
    // The entry under a str key, or nullptr; TypeError when this is no dict. No copy is made.
    const Value* find(std::string_view key) const;
    bool contains(const Value& key) const;   // `key in self` (dict keys, list/tuple items, substr)

    Value shallow_copy() const;            // list(x)/dict(x) copies; others return self
    bool same_object(const Value& other) const;  // `is` for lists and dicts

    std::string repr() const;              // repr(x), byte-identical to CPython
    std::string str() const;               // str(x)
    size_t hash() const;                   // consistent with ==; TypeError for list/dict

    // Python's == (1 == 1.0 == True, containers element-wise).
    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

    const auto& raw() const { return v_; }

private:
    using TuplePtr = std::shared_ptr<const ValueList>;
    using ListPtr = std::shared_ptr<ValueList>;
    using DictPtr = std::shared_ptr<Dict>;
    std::variant<std::monostate, bool, int64_t, double, std::string, TuplePtr, ListPtr, DictPtr> v_;
    struct TupleTag {};
    Value(TupleTag, ValueList items);
};

// Python's ordering: `a < b`; TypeError "'<' not supported between instances of 'x' and 'y'".
bool py_lt(const Value& a, const Value& b);
bool py_le(const Value& a, const Value& b);
bool py_gt(const Value& a, const Value& b);
bool py_ge(const Value& a, const Value& b);
int py_cmp(const Value& a, const Value& b);  // -1/0/1 via py_lt, for sorting

// Python arithmetic. Ints are 64-bit: a result that leaves that range raises OverflowError.
Value py_add(const Value& a, const Value& b);
Value py_sub(const Value& a, const Value& b);
Value py_mul(const Value& a, const Value& b);
Value py_truediv(const Value& a, const Value& b);
Value py_floordiv(const Value& a, const Value& b);
Value py_mod(const Value& a, const Value& b);
Value py_neg(const Value& a);
Value py_int(const Value& a);     // int(x): numbers truncate, strings parse like Python
Value py_float(const Value& a);   // float(x): numbers and strings ("inf", "1e3", " 2 ")

// Text forms.
std::string float_repr(double d);           // repr(float)
std::string str_repr(std::string_view s);   // repr(str)
std::string json_dumps(const Value& v);     // json.dumps(v) with default arguments

struct ValueHash {
    size_t operator()(const Value& v) const { return v.hash(); }
};
struct ValueEq {
    bool operator()(const Value& a, const Value& b) const { return a == b; }
};

// Lets a dict be searched with a str key held as text: std::hash of a string_view equals
// that of a std::string with the same bytes, which is what Value::hash uses for str.
struct DictKeyHash : ValueHash {
    using is_transparent = void;
    using ValueHash::operator();
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct DictKeyEq : ValueEq {
    using is_transparent = void;
    using ValueEq::operator();
    bool operator()(const Value& a, std::string_view b) const { return a.is_str() && a.as_str() == b; }
    bool operator()(std::string_view a, const Value& b) const { return b.is_str() && b.as_str() == a; }
};

// Insertion-ordered dict with Python's key equality (1, 1.0 and True are one key).
class Dict {
public:
    using Entry = std::pair<Value, Value>;
    size_t size() const { return entries_.size() - erased_; }
    bool empty() const { return size() == 0; }
    bool contains(const Value& k) const { return index_.count(k) != 0; }
    const Value* find(const Value& k) const;
    Value* find(const Value& k);
    const Value* find(std::string_view k) const;  // a str key
    const Value* find(const char* k) const { return find(std::string_view(k)); }
    const Value* find(const std::string& k) const { return find(std::string_view(k)); }
    // True when some key is a tuple (kept up to date by set/erase/clear).
    bool has_tuple_key() const { return tuple_keys_ != 0; }
    const Value& at(const Value& k) const;   // KeyError(repr(k))
    Value get(const Value& k, const Value& dflt = Value()) const;
    Value get(const char* k, const Value& dflt = Value()) const {
        const Value* v = find(std::string_view(k));
        return v ? *v : dflt;
    }
    void set(const Value& k, Value v);       // keeps the position of an existing key
    bool erase(const Value& k);
    void clear();
    // Live entries in insertion order.
    std::vector<Value> keys() const;
    std::vector<Value> values() const;
    std::vector<Entry> entries() const;
    template <class F> void for_each(F&& f) const {
        for (const auto& e : entries_) if (e) f(e->first, e->second);
    }

private:
    std::vector<std::optional<Entry>> entries_;
    std::unordered_map<Value, size_t, DictKeyHash, DictKeyEq> index_;
    size_t erased_ = 0;
    size_t tuple_keys_ = 0;
    void compact();
};

}  // namespace zemra
