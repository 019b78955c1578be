// One generation or review: the language model, our compiler, the attempt budget and
// what happened. The repair loop lives here; the methods decide what to ask.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zemra/genai/chat.hpp"

namespace zemra::genai {

struct Request {
    std::string text;
    std::vector<Image> images;
};

// Where a session reports: progress lines for the user, debug lines for the log.
struct Sink {
    std::function<void(const std::string&)> progress;
    std::function<void(const std::string&)> debug;
};

struct Outcome {
    bool has_draft = false;  // some reply held a model
    Draft draft;             // the accepted draft, else the last one that held a model
    CheckResult check;       // the verdict on `draft`
};

class Session {
public:
    Session(ChatClient& llm, ModelChecker& checker, Sink sink, std::string grammar, int max_attempts,
            bool check_solve);

    // Sends the conversation, appends the reply to it and returns the reply.
    std::string ask(Conversation& convo, const std::string& what);
    // Checks a draft with our compiler (and the solver when asked), recording the attempt.
    CheckResult check(const Draft& d);

    // From `reply` (the last message of `convo`): check its draft, send the verdict back and
    // ask again until a draft passes or the attempts run out.
    Outcome repair(Conversation& convo, std::string reply);

    int attempts() const { return attempts_; }
    int max_attempts() const { return max_attempts_; }
    bool budget_left() const { return attempts_ < max_attempts_; }
    int calls() const { return calls_; }
    const std::vector<std::string>& errors() const { return errors_; }
    const std::string& grammar() const { return grammar_; }
    const Sink& sink() const { return sink_; }
    ChatClient& llm() { return llm_; }
    void progress(const std::string& msg) const;
    void debug(const std::string& msg) const;

private:
    ChatClient& llm_;
    ModelChecker& checker_;
    Sink sink_;
    std::string grammar_;
    int max_attempts_;
    bool check_solve_;
    int attempts_ = 0;
    int calls_ = 0;
    std::vector<std::string> errors_;
};

Conversation start(const std::string& system, const Request& req, const std::string& text);

// A review of an existing pair: the answer, and a revision only when it compiles.
struct Review {
    std::string feedback;
    std::string revised_model;
    std::string revised_data;
    bool revision_rejected = false;
};

Review review(Session& s, const Request& question, const std::string& model, const std::string& data,
              const std::string& style);

}  // namespace zemra::genai
