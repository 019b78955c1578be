// Program identifiers for model names. Every model name becomes a Python identifier of the
// generated program; a name that is a Python keyword, or that the program itself (its frame,
// the builtins its lines call) or another generated name already uses, is written under a
// name that cannot collide.
#pragma once

#include <map>
#include <set>
#include <string>

#include "zemra/core/value.hpp"

namespace zemra::apigen {

class Names {
public:
    Names() = default;
    explicit Names(const Value& ast);

    // The program identifier of a model name (the name itself when it is safe).
    const std::string& py(const std::string& model_name) const;
    // The name of a set's position map in the program ("<set>_index" when free).
    const std::string& index_map(const std::string& set_name) const;
    // A program name for an auxiliary object, free of every model and program name.
    std::string fresh(const std::string& base);

    static bool is_identifier(const std::string& name);
    static bool is_keyword(const std::string& name);
    static bool is_reserved(const std::string& name);  // keyword, frame name or builtin

private:
    std::set<std::string> taken_;
    mutable std::map<std::string, std::string> py_;
    mutable std::map<std::string, std::string> index_;
    std::string claim(const std::string& base) const;
};

}  // namespace zemra::apigen
