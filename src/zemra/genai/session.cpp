/*
 * Drives the exchange between the language model and the compiler under one budget of attempts.
 * ask sends a conversation and stores the answer in it, check compiles a draft and counts it, and
 * repair and review alternate the two, sending failures back until a draft passes or the budget is
 * spent. Neither ask nor check enforces the budget, so a loop must test budget_left before it asks
 * again. Attempts, calls and errors add up over the life of a Session, so a second run on it
 * starts with what the first left.
 */
#include "zemra/genai/session.hpp"

#include "zemra/genai/prompts.hpp"
#include "zemra/genai/reply.hpp"

namespace zemra::genai {

// The client and the checker are held by reference and must outlive the Session. A limit below 1
// is raised to 1.
Session::Session(ChatClient& llm, ModelChecker& checker, Sink sink, std::string grammar, int max_attempts,
                 bool check_solve)
    : llm_(llm), checker_(checker), sink_(std::move(sink)), grammar_(std::move(grammar)),
      max_attempts_(max_attempts < 1 ? 1 : max_attempts), check_solve_(check_solve) {}

void Session::progress(const std::string& msg) const {
    // Calling an empty std::function throws, so an unset sink is skipped.
    if (sink_.progress) sink_.progress(msg);
}
void Session::debug(const std::string& msg) const {
    if (sink_.debug) sink_.debug(msg);
}

// `convo` must not be empty: its last message is logged as the request.
std::string Session::ask(Conversation& convo, const std::string& what) {
    progress(what + " (" + llm_.provider() + " \xe2\x80\xa2 " + llm_.model() + ")...");
    // Counted before the call, so one that throws counts too, and the request and reply lines
    // share a number.
    ++calls_;
    debug("request " + std::to_string(calls_) + ": " + convo.back().text);
    std::string reply = llm_.complete(convo);
    debug("reply " + std::to_string(calls_) + ": " + reply);
    convo.push_back(Message{Message::Assistant, reply, {}});
    return reply;
}

CheckResult Session::check(const Draft& d) {
    ++attempts_;
    CheckResult r = checker_.check(d.model, d.data, check_solve_);
    if (r.ok) {
        progress("Attempt " + std::to_string(attempts_) + ": the model compiles" +
                 (r.status.empty() ? "." : " and solves (" + r.status + ")."));
    } else {
        std::string why = prompts::describe_failure(r, d);
        errors_.push_back(why);
        progress("Attempt " + std::to_string(attempts_) + ": " + why);
    }
    return r;
}

Outcome Session::repair(Conversation& convo, std::string reply) {
    Outcome out;
    while (true) {
        Draft d = read_draft(reply);
        std::string failure;
        if (d.has_model) {
            CheckResult r = check(d);
            out.has_draft = true;
            out.draft = d;
            out.check = r;
            if (r.ok) return out;
            failure = prompts::describe_failure(r, d);
        } else {
            // A reply without a model uses up an attempt as well; otherwise such replies could
            // keep the loop going without end. An earlier draft stays in `out`.
            ++attempts_;
            failure = prompts::no_model_found();
            errors_.push_back(failure);
            progress("Attempt " + std::to_string(attempts_) + ": the reply held no model.");
        }
        // Tested after the verdict, so the first reply is judged whatever is left. With a limit of
        // 3, a new Session judges up to 3 replies and asks again twice. The draft returned here
        // may have failed: callers must look at has_draft and check.ok.
        if (!budget_left()) return out;
        convo.push_back(Message{Message::User, prompts::repair_request(failure), {}});
        reply = ask(convo, "Asking for a corrected model");
    }
}

Conversation start(const std::string& system, const Request& req, const std::string& text) {
    Conversation c;
    c.push_back(Message{Message::System, system, {}});
    c.push_back(Message{Message::User, text, req.images});
    return c;
}

Review review(Session& s, const Request& question, const std::string& model, const std::string& data,
              const std::string& style) {
    // Checking the given pair takes an attempt itself: with a limit of 3, a new Session has room
    // for two revisions.
    CheckResult now = s.check(Draft{true, model, data});
    std::string verdict = now.ok ? std::string("the model and the data compile without errors.")
                                 : prompts::describe_failure(now, Draft{true, model, data});
    std::string text = prompts::review_request(question.text, model, data, verdict);
    if (!style.empty()) text += "\n\n" + style;
    Conversation convo = start(prompts::reviewer_system(s.grammar()), question, text);
    std::string reply = s.ask(convo, "Asking for feedback");
    Review out;
    out.feedback = prose(reply);
    // A revision is handed back only once our compiler accepts it.
    for (int round = 0;; ++round) {
        std::vector<CodeBlock> blocks = code_blocks(reply);
        if (blocks.empty()) return out;
        Draft d = read_draft(reply);
        std::string rev_model = d.has_model ? d.model : "";
        std::string rev_data = d.data;
        // A block tagged as data alone revises only the data.
        if (!d.has_model) {
            // read_draft returns no data when it finds no model, so the data is taken from the
            // blocks here; the last match wins.
            for (const auto& b : blocks)
                if (b.info.find("dat") != std::string::npos) rev_data = trim(b.body) + "\n";
            if (rev_data.empty()) return out;
        }
        // The compiler needs a whole pair, so the half that was not revised comes from the
        // original. The result carries just the revised halves, and an empty one means unchanged.
        Draft full{true, rev_model.empty() ? model : rev_model, rev_data.empty() ? data : rev_data};
        CheckResult r = s.check(full);
        if (r.ok) {
            out.revised_model = rev_model;
            out.revised_data = rev_data;
            return out;
        }
        std::string failure = prompts::describe_failure(r, full);
        if (!s.budget_left()) {
            // The revised fields stay empty here, so a pair that failed is not handed back.
            out.revision_rejected = true;
            out.feedback += "\n\n(The proposed revision was left out: it does not compile. " + failure + ")";
            return out;
        }
        convo.push_back(Message{Message::User, prompts::revision_repair_request(failure), {}});
        reply = s.ask(convo, "Asking for a corrected revision");
        std::string p = prose(reply);
        // A follow-up that is nothing but code keeps the earlier feedback.
        if (!p.empty()) out.feedback = p;
    }
}

}  // namespace zemra::genai
