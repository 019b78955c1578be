/*
 * Turns a problem text into an OPL model and its data by several prompting strategies, each a
 * subclass of Method with no data members of its own. A strategy opens one or more conversations
 * with start, gets replies through Session::ask and passes a reply, with the conversation it came
 * from, to Session::repair, which gives back an Outcome. Strategies that try for a better version
 * keep an earlier Outcome to fall back on. make_method picks the strategy by id, and method_label
 * gives the name to show for it.
 */
#include "zemra/genai/methods.hpp"

#include "zemra/genai/prompts.hpp"
#include "zemra/genai/reply.hpp"

namespace zemra::genai {

namespace {

using prompts::write_request;
using prompts::writer_system;

// One shot: the problem, the model; then the compiler's errors until it compiles.
class Standard : public Method {
public:
    Outcome generate(Session& s, const Request& req) override {
        Conversation c = start(writer_system(s.grammar()), req, write_request(req.text));
        return s.repair(c, s.ask(c, "Writing the model"));
    }
};

// Reasoning written out step by step before the code.
class ChainOfThought : public Method {
public:
    // Ends by asking for the two code blocks, so the reply still follows the answer format of the
    // system text although reasoning comes first.
    static constexpr const char* kSteps =
        "Think step by step and write your reasoning before the code: 1. the sets and indices; 2. every "
        "parameter with its values from the problem; 3. the decision variables and their types; 4. the "
        "objective and its direction; 5. each constraint, first in words, then as an OPL constraint. Then give "
        "the two code blocks.";
    Outcome generate(Session& s, const Request& req) override {
        Conversation c = start(writer_system(s.grammar()), req, write_request(req.text) + "\n\n" + kSteps);
        return s.repair(c, s.ask(c, "Reasoning step by step and writing the model"));
    }
    std::string review_style() const override {
        return "Reason step by step through the model and data before you answer.";
    }
};

// Weftline: a drafted formulation first, then the code written from it, then repair.
class Drafting : public Method {
public:
    // Takes two requests in one conversation, and only the reply to the second goes to repair.
    Outcome generate(Session& s, const Request& req) override {
        Conversation c = start(
            writer_system(s.grammar()), req,
            "Draft the formulation of this problem before writing any code: list the sets, the parameters with "
            "every value the problem gives, the decision variables, the objective and each constraint, in words "
            "and mathematical notation. Do not write OPL yet.\n\nProblem:\n" + req.text);
        // The return value is dropped on purpose: the next message speaks of "your draft", so the
        // draft can reach the model only through c. Starting a new conversation for the code would
        // lose it.
        s.ask(c, "Drafting the formulation");
        c.push_back(Message{Message::User,
                            "Now write the OPL model and its data from your draft, in the two code blocks.", {}});
        return s.repair(c, s.ask(c, "Writing the model from the draft"));
    }
};

// Formulation as code: the model written section by section, each part tied by a comment
// to the sentence of the problem it expresses.
class Cafa : public Method {
public:
    Outcome generate(Session& s, const Request& req) override {
        // The extra instructions follow the plain request, so the only difference from the
        // one-shot method is this added text; the system text and the repair step are the same.
        Conversation c = start(
            writer_system(s.grammar()), req,
            write_request(req.text) +
                "\n\nFormulate directly as code: write the model section by section (data declarations, "
                "decision variables, objective, constraints) and put before each declaration and each "
                "constraint a comment quoting the part of the problem it expresses. Every requirement of the "
                "problem must appear as a commented constraint.");
        return s.repair(c, s.ask(c, "Formulating the problem as code"));
    }
    std::string review_style() const override {
        return "Check each declaration and constraint against the sentence of the problem it expresses.";
    }
};

// Several independent candidates; our compiler (and the solver when asked) filters them,
// the language model picks among those that pass, and the pick is repaired if none passes.
class TreeOfThoughts : public Method {
public:
    static constexpr int kCandidates = 3;
    // Writes and checks all candidates first, then takes one of three ways out: return a passing
    // candidate, repair the first failing one that holds a model, or ask once more when no reply
    // held a model.
    Outcome generate(Session& s, const Request& req) override {
        // The conversation is kept beside the draft so that a failing candidate can later be
        // corrected in the exchange that produced it.
        struct Cand {
            Conversation convo;
            Draft draft;
            CheckResult check;
        };
        std::vector<Cand> cands;
        for (int k = 1; k <= kCandidates; ++k) {
            Cand cd;
            // Each candidate starts from a fresh conversation, so none is influenced by the text
            // of another.
            cd.convo = start(writer_system(s.grammar()), req,
                             write_request(req.text) + "\n\nThis is candidate " + std::to_string(k) + " of " +
                                 std::to_string(kCandidates) +
                                 ": choose your own formulation (sets, variables, constraints); the candidates "
                                 "will be compared.");
            std::string reply = s.ask(cd.convo, "Writing candidate " + std::to_string(k));
            cd.draft = read_draft(reply);
            // Without a model there is nothing to check and cd.check keeps its initial value,
            // which is why later code tests has_model before it reads the check.
            if (cd.draft.has_model) cd.check = s.check(cd.draft);
            cands.push_back(std::move(cd));
        }
        // Holds positions in cands, not candidates. If the first of three fails and the others
        // pass, passing is {1, 2}, and the judge sees those two as Candidate 1 and Candidate 2.
        std::vector<size_t> passing;
        for (size_t i = 0; i < cands.size(); ++i)
            if (cands[i].draft.has_model && cands[i].check.ok) passing.push_back(i);
        // A single survivor needs no judging, which saves a request.
        if (passing.size() == 1) return done(cands[passing[0]].draft, cands[passing[0]].check);
        if (passing.size() > 1) {
            std::string text = "Problem:\n" + req.text + "\n\nThese formulations all compile:\n";
            for (size_t n = 0; n < passing.size(); ++n)
                text += "\nCandidate " + std::to_string(n + 1) + ":\n```opl model\n" +
                        cands[passing[n]].draft.model + "```\n```opl data\n" + cands[passing[n]].draft.data +
                        "```\n";
            text += "\nWhich one models the problem best? Answer with 'CHOICE: n' and one sentence why.";
            // The judge gets a new conversation with the problem and the passing texts only, not
            // the exchanges in which the candidates were written.
            Conversation judge = start(writer_system(s.grammar()), Request{req.text, {}}, text);
            long pick = find_number_after(s.ask(judge, "Choosing among the candidates"), "choice");
            // Turns the judge's 1-based number into an index into passing, and falls back to the
            // first entry when it is out of range. With two passing candidates a pick of 2 gives n
            // = 1, while 0 or 3 gives n = 0.
            size_t n = (pick >= 1 && pick <= static_cast<long>(passing.size())) ? static_cast<size_t>(pick - 1) : 0;
            // The number shown counts within the passing candidates, so it can differ from the
            // number the candidate had while it was being written.
            s.progress("Chose candidate " + std::to_string(n + 1) + " of " + std::to_string(passing.size()) + ".");
            return done(cands[passing[n]].draft, cands[passing[n]].check);
        }
        // None passed: repair the first candidate that held a model.
        for (auto& cd : cands)
            if (cd.draft.has_model) {
                // The fallback result: a draft with its failing check, returned when the budget is
                // spent or when the repair ends without any draft. Callers must therefore look at
                // check.ok and not only at has_draft.
                Outcome out = done(cd.draft, cd.check);
                if (!s.budget_left()) return out;
                // This draft's check is already known, so its failure goes straight into the
                // conversation and a new reply is requested, instead of handing the old reply to
                // repair.
                cd.convo.push_back(
                    Message{Message::User, prompts::repair_request(prompts::describe_failure(cd.check, cd.draft)), {}});
                Outcome fixed = s.repair(cd.convo, s.ask(cd.convo, "Asking for a corrected model"));
                return fixed.has_draft ? fixed : out;
            }
        // Reached only when no candidate held a model. There is no draft to return, so a spent
        // budget gives an empty Outcome. cands has kCandidates entries, so front() exists.
        if (!s.budget_left()) return Outcome{};
        Conversation& c = cands.front().convo;
        c.push_back(Message{Message::User, prompts::no_model_found(), {}});
        return s.repair(c, s.ask(c, "Asking for a model"));
    }
    std::string review_style() const override {
        return "Consider more than one way to read the request before you settle on an answer.";
    }

private:
    // Wraps a draft that was already checked, so it can be returned without passing through repair
    // again.
    static Outcome done(const Draft& d, const CheckResult& r) {
        Outcome o;
        o.has_draft = true;
        o.draft = d;
        o.check = r;
        return o;
    }
};

// Experts in turn: an analyst reads the problem, a modeller formulates it, a programmer
// writes OPL (repaired against the compiler), a reviewer checks it against the problem.
class ChainOfExperts : public Method {
public:
    // Each expert has a separate conversation and knows the earlier ones only by the text pasted
    // into its prompt: notes go to the modeller, the formulation to the programmer, the finished
    // pair to the reviewer. The modeller and reviewer start from an empty Request, so the problem
    // text must be written into their prompts.
    Outcome generate(Session& s, const Request& req) override {
        Conversation analyst = start(
            "You are the problem analyst of an optimisation team. You read problem statements and identify the "
            "decisions, the objective, the constraints and every piece of data, precisely and without code.",
            req, "Problem:\n" + req.text);
        std::string notes = s.ask(analyst, "Analyst: reading the problem");
        Conversation modeller = start(
            "You are the modelling expert of an optimisation team. You turn an analyst's notes into a "
            "mathematical formulation: sets, parameters, decision variables, objective and constraints.",
            Request{}, "Problem:\n" + req.text + "\n\nAnalyst's notes:\n" + notes);
        std::string formulation = s.ask(modeller, "Modeller: writing the formulation");
        Conversation programmer =
            start(writer_system(s.grammar()) + "\n\nYou are the OPL programmer of an optimisation team.", req,
                  write_request(req.text) + "\n\nThe modeller's formulation:\n" + formulation);
        Outcome out = s.repair(programmer, s.ask(programmer, "Programmer: writing the model"));
        // The review is an extra request, made only for a pair that passed its check and while
        // budget remains.
        if (!out.check.ok || !s.budget_left()) return out;
        Conversation reviewer = start(
            writer_system(s.grammar()) +
                "\n\nYou are the reviewer of an optimisation team. You check a model against the problem.",
            Request{},
            "Problem:\n" + req.text + "\n\nModel:\n```opl model\n" + out.draft.model + "```\n\nData:\n```opl data\n" +
                out.draft.data +
                "```\n\nIf the model and data express the problem correctly, answer exactly APPROVED. Otherwise "
                "name the faults and give the corrected model and data in full in the two code blocks.");
        std::string verdict = s.ask(reviewer, "Reviewer: checking the model");
        // The presence of a model decides, not the word APPROVED: a reply that only describes
        // faults in words also leaves the programmer's result in place.
        if (!read_draft(verdict).has_model) return out;
        // The verdict already holds a draft, so it is itself the first reply for repair. The
        // revision replaces the programmer's pair only if it passes, so a bad review cannot turn a
        // passing result into a failing one.
        Outcome revised = s.repair(reviewer, verdict);
        return revised.check.ok ? revised : out;
    }
    std::string review_style() const override {
        return "Answer as a team of experts: the analyst's reading of the request, the modeller's view of the "
               "formulation, the programmer's view of the OPL.";
    }
};

// Reflexion: once the model compiles, the language model critiques it against the problem
// and revises it, while attempts remain and it still finds faults.
class Reflexion : public Method {
public:
    // Keeps one conversation throughout, so each critique follows the earlier revisions. If the
    // first repair fails, the loop is skipped and that failing Outcome is returned.
    Outcome generate(Session& s, const Request& req) override {
        Conversation c = start(writer_system(s.grammar()), req, write_request(req.text));
        Outcome out = s.repair(c, s.ask(c, "Writing the model"));
        // Inside the loop out holds a passing result. If A passes, its revision B passes and the
        // next revision C fails, the loop stops at C and B is returned.
        while (out.check.ok && s.budget_left()) {
            c.push_back(Message{
                Message::User,
                "Review your model critically against the problem: is every requirement a constraint, are the "
                "data values those of the problem, is the direction of the objective right? If the model is "
                "correct, answer exactly NO ISSUES. Otherwise list the faults and give the corrected model and "
                "data in full in the two code blocks.",
                {}});
            std::string critique = s.ask(c, "Reflecting on the model");
            // A reply without a model ends the loop whatever it says; the phrase "no issues" only
            // selects the progress text.
            if (!read_draft(critique).has_model) {
                s.progress(contains_ci(critique, "no issues") ? "Reflection found no issues."
                                                              : "Reflection proposed no revision.");
                break;
            }
            Outcome revised = s.repair(c, critique);
            if (!revised.check.ok) break;  // keep the last model that compiled
            out = revised;
        }
        return out;
    }
    std::string review_style() const override {
        return "Before answering, critique your first reading of the model and correct it where it is wrong.";
    }
};

}  // namespace

// Ids are compared exactly, case included, and each call builds a new object that the caller owns.
// A method added here also needs a line in method_label, or its raw id is shown as its label.
std::unique_ptr<Method> make_method(const std::string& id) {
    if (id == "zemra_drafting") return std::make_unique<Drafting>();
    if (id == "zemra_standard") return std::make_unique<Standard>();
    if (id == "zemra_chain_of_thought") return std::make_unique<ChainOfThought>();
    if (id == "zemra_tree_of_thoughts") return std::make_unique<TreeOfThoughts>();
    if (id == "zemra_cafa") return std::make_unique<Cafa>();
    if (id == "zemra_chain_of_experts") return std::make_unique<ChainOfExperts>();
    if (id == "zemra_reflexion") return std::make_unique<Reflexion>();
    return nullptr;
}

// An unknown id comes back unchanged, so this lookup has no failure case, unlike make_method.
std::string method_label(const std::string& id) {
    if (id == "zemra_drafting") return "Weftline";
    if (id == "zemra_standard") return "Standard";
    if (id == "zemra_chain_of_thought") return "Chain of Thought";
    if (id == "zemra_tree_of_thoughts") return "Tree of Thoughts";
    if (id == "zemra_cafa") return "CAFA";
    if (id == "zemra_chain_of_experts") return "Chain of Experts";
    if (id == "zemra_reflexion") return "Reflexion";
    return id;
}

}  // namespace zemra::genai
