// The generative layer's own vocabulary: conversations with a language model, drafts of a
// model and its data, and what our compiler says about a draft. Plain C++; the Python
// clients and the compiler are reached through the two interfaces at the end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemra::genai {

struct Image {
    std::string mime;   // "image/png", ...
    std::string bytes;  // raw file content
};

struct Message {
    enum Role { System, User, Assistant } role;
    std::string text;
    std::vector<Image> images;  // user messages only
};

using Conversation = std::vector<Message>;

// A model and data pair as a reply gave it.
struct Draft {
    bool has_model = false;
    std::string model;
    std::string data;
};

// What the compiler (and, when asked, the solver) made of a draft.
struct CheckResult {
    bool ok = false;
    std::string stage;    // "model", "data", "compile" or "solve" when !ok
    long line = 0;        // 1-based line in the model (or the data for stage "data"); 0 if none
    std::string message;  // the compiler's or solver's text
    std::string status;   // solver status when a solve ran
};

// Every failure of a provider or of a reply, with the kind callers can tell apart.
class GenAIFailure : public std::runtime_error {
public:
    enum Kind { MissingKey, Unreachable, RateLimited, ServerFailure, AuthRefused, ModelNotFound, BadRequest, NoModel };
    GenAIFailure(Kind kind, const std::string& msg) : std::runtime_error(msg), kind(kind) {}
    Kind kind;
};

class ChatClient {
public:
    virtual ~ChatClient() = default;
    // One completion for the whole conversation; the reply text.
    virtual std::string complete(const Conversation& convo) = 0;
    virtual const std::string& provider() const = 0;
    virtual const std::string& model() const = 0;
};

class ModelChecker {
public:
    virtual ~ModelChecker() = default;
    virtual CheckResult check(const std::string& model, const std::string& data, bool solve) = 0;
};

}  // namespace zemra::genai
