// The seven generative methods. Each decides what to ask the language model; all of them
// end in the session's repair loop, so every model they hand back was checked.
#pragma once

#include <memory>
#include <string>

#include "zemra/genai/session.hpp"

namespace zemra::genai {

class Method {
public:
    virtual ~Method() = default;
    virtual Outcome generate(Session& s, const Request& req) = 0;
    // Added to a review request: how this method wants the model to think.
    virtual std::string review_style() const { return ""; }
};

// By module name ("zemra_standard", ...); nullptr for an unknown one.
std::unique_ptr<Method> make_method(const std::string& id);
// The display label of a method ("Weftline", ...).
std::string method_label(const std::string& id);

}  // namespace zemra::genai
