/*
 * Builds the prompt strings for writing, repairing and reviewing OPL models, with no state and no
 * calls to a model. The system texts wrap the grammar and set the reply format, while
 * describe_failure turns a check into words that the two repair requests then embed. The fence
 * tags `opl model` and `opl data` recur in several of these texts and must be changed together.
 */
#include "zemra/genai/prompts.hpp"

#include <sstream>

namespace zemra::genai::prompts {

namespace {

// In OPL, `= ...` marks a parameter whose value is read from the data, which keeps the problem's
// numbers out of the model text.
const char* kFormat =
    "Answer format: give the complete model text in one fenced code block tagged `opl model` and the "
    "complete data text in one fenced code block tagged `opl data`, like this:\n\n"
    "```opl model\n// the model\n```\n\n```opl data\n// the data\n```\n\n"
    "Declare every number of the problem as a parameter given in the data (`= ...;`) and give its value in "
    "the data block. Use only what the grammar allows.";

std::string line_of(const std::string& text, long line) {
    if (line <= 0) return "";
    std::istringstream in(text);
    std::string l;
    for (long i = 1; std::getline(in, l); ++i)
        if (i == line) {
            // getline splits at '\n' only, so text with Windows line ends would keep a '\r'.
            if (!l.empty() && l.back() == '\r') l.pop_back();
            return l;
        }
    return "";
}

}  // namespace

std::string writer_system(const std::string& grammar) {
    return "You are an expert in mathematical optimisation. You write optimisation models in OPL for the "
           "Zemra compiler, which accepts exactly the OPL described in the grammar below and nothing else.\n\n"
           "<grammar>\n" + grammar + "\n</grammar>\n\n" + kFormat;
}

// Unlike the writer's format, code is optional here and either block may come alone.
std::string reviewer_system(const std::string& grammar) {
    return "You are an expert in mathematical optimisation who reviews OPL models written for the Zemra "
           "compiler, which accepts exactly the OPL described in the grammar below.\n\n"
           "<grammar>\n" + grammar + "\n</grammar>\n\n"
           "Answer the request in plain language. Only when you propose changes, give the complete revised "
           "model in a fenced code block tagged `opl model` and/or the complete revised data in a block tagged "
           "`opl data`; otherwise give no code block.";
}

std::string write_request(const std::string& problem) {
    return "Write an OPL model and its data for this problem:\n\n" + problem;
}

// The stage picks the opening sentence; an unlisted stage passes the bare message on.
std::string describe_failure(const CheckResult& r, const Draft& d) {
    std::string out;
    if (r.stage == "model") out = "The model was refused: " + r.message;
    else if (r.stage == "data") out = "The data was refused: " + r.message;
    else if (r.stage == "compile") out = "The model and the data do not compile together: " + r.message;
    else if (r.stage == "solve") out = "The model compiles, but solving it failed: " + r.message;
    else out = r.message;
    // Only the "data" stage counts lines in the data; for every other stage the number is looked
    // up in the model. A blank line, or one past the end, adds no quote.
    if (r.line > 0) {
        bool in_data = r.stage == "data";
        std::string l = line_of(in_data ? d.data : d.model, r.line);
        if (!l.empty())
            out += "\nLine " + std::to_string(r.line) + " of the " + (in_data ? "data" : "model") + " reads: " + l;
    }
    return out;
}

std::string no_model_found() {
    return "Your reply held no model. Give the complete model in a fenced code block tagged `opl model` and the "
           "data in a block tagged `opl data`.";
}

std::string repair_request(const std::string& failure) {
    return "Zemra could not use your model.\n" + failure +
           "\n\nCorrect the model and the data and give both again in full, in the two code blocks.";
}

// A newline is added before each closing fence, so the fence starts its own line even if the text
// lacks a final newline. Missing data is stated outright.
std::string review_request(const std::string& question, const std::string& model, const std::string& data,
                           const std::string& verdict) {
    std::string out = question + "\n\nThe model:\n```opl model\n" + model + "\n```\n";
    if (!data.empty()) out += "\nThe data:\n```opl data\n" + data + "\n```\n";
    else out += "\nThere is no data file.\n";
    out += "\nZemra's compiler says: " + verdict;
    return out;
}

// Says "the same code blocks" and not "the two", because a revision may hold just one.
std::string revision_repair_request(const std::string& failure) {
    return "Your revised model cannot be used.\n" + failure +
           "\n\nGive the corrected revision in full, in the same code blocks.";
}

}  // namespace zemra::genai::prompts
