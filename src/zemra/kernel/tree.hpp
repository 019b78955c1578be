// The syntax tree as the parser builds it: records with fixed string-literal keys, lists,
// and zemra::Value leaves. Much lighter to build and drop than a tree of hashed Dicts (a
// 10,000-line model makes hundreds of thousands of records); converted to Python once.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zemra/core/value.hpp"

namespace zemra::kernel {

struct Node;
struct Item;
using NodeP = std::shared_ptr<Node>;
using ItemList = std::vector<Item>;

struct Item {
    std::variant<Value, NodeP, std::shared_ptr<ItemList>> v;

    Item() = default;
    Item(Value x) : v(std::move(x)) {}
    Item(NodeP n) : v(std::move(n)) {}
    Item(ItemList l) : v(std::make_shared<ItemList>(std::move(l))) {}
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, Item> && !std::is_same_v<std::decay_t<T>, Value> &&
                 std::is_constructible_v<Value, T>)
    Item(T&& x) : v(Value(std::forward<T>(x))) {}

    bool is_node() const { return std::holds_alternative<NodeP>(v); }
    bool is_list() const { return std::holds_alternative<std::shared_ptr<ItemList>>(v); }
    bool is_value() const { return std::holds_alternative<Value>(v); }
    const Value& value() const { return std::get<Value>(v); }
    const NodeP& node() const { return std::get<NodeP>(v); }
    const ItemList& list() const { return *std::get<std::shared_ptr<ItemList>>(v); }
};

struct Node {
    std::vector<std::pair<const char*, Item>> fields;  // keys are string literals

    const Item* find(const char* k) const {
        for (const auto& f : fields)
            if (std::strcmp(f.first, k) == 0) return &f.second;
        return nullptr;
    }
    const Item& at(const char* k) const {
        if (const Item* i = find(k)) return *i;
        throw KeyError(str_repr(k));
    }
    void set(const char* k, Item v) {
        for (auto& f : fields)
            if (std::strcmp(f.first, k) == 0) {
                f.second = std::move(v);
                return;
            }
        fields.emplace_back(k, std::move(v));
    }
    const std::string& type() const { return at("type").value().as_str(); }
};

inline NodeP node(std::initializer_list<std::pair<const char*, Item>> items) {
    auto n = std::make_shared<Node>();
    n->fields.reserve(items.size() + 1);
    for (const auto& kv : items) n->fields.push_back(kv);
    return n;
}

}  // namespace zemra::kernel
