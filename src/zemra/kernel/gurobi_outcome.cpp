/*
 * Turns the status text of a Gurobi run into a shared status, a message and a stopped flag, then
 * rebuilds the run's result dict around them. The status is read first, because its stopped flag
 * and the presence of a point together decide the wording of the message. The input dict is only
 * read: a new dict is filled in a fixed key order, and the remaining keys follow. Warnings are
 * pulled from a record separately, and nothing is shared between calls.
 */
#include "zemra/kernel/gurobi_outcome.hpp"

#include <cctype>

namespace zemra::kernel {

namespace pyb = pybind11;

namespace {
constexpr const char* kCodePrefix = "OPTIMIZATION_STATUS_";

// Gurobi's status codes of a run that stopped before it proved anything.
GurobiReading read_code(const std::string& digits) {
    int code = std::stoi(digits);
    switch (code) {
        case 7: return {"ITERATION_LIMIT", "Iteration limit reached", true};
        case 8: return {"ITERATION_LIMIT", "Node limit reached", true};
        case 9: return {"TIME_LIMIT", "Time limit reached", true};
        case 10: return {"ITERATION_LIMIT", "Solution limit reached", true};
        case 11: return {"INTERRUPTED", "Interrupted by Ctrl-C", true};
        default: return {"ERROR", "Optimization ended with status " + digits, false};
    }
}

// Guards std::stoi in read_code: it throws on text without digits or on overflow, while nine
// digits, at most 999999999, fit a 32-bit int.
bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    // Taken as unsigned char because std::isdigit is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}
}  // namespace

GurobiReading read_gurobi_status(const std::string& s) {
    if (s == "OPTIMAL") return {"OPTIMAL", "", false};
    if (s == "INFEASIBLE") return {"INFEASIBLE", "Model is infeasible", false};
    if (s == "UNBOUNDED") return {"UNBOUNDED", "Model is unbounded", false};
    // Left only when the solve without objective settled nothing.
    if (s == "INF_OR_UNBD") return {"ERROR", "Model is infeasible or unbounded: Gurobi could not tell which", false};
    if (s == "ERROR") return {"ERROR", "The Gurobi program reported an error", false};
    const std::string prefix = kCodePrefix;
    // rfind from position 0 matches only at the start. "OPTIMIZATION_STATUS_9" gives TIME_LIMIT,
    // while "OPTIMIZATION_STATUS_9x" falls through and is quoted whole as an ERROR.
    if (s.rfind(prefix, 0) == 0 && all_digits(s.substr(prefix.size()))) return read_code(s.substr(prefix.size()));
    return {"ERROR", "The Gurobi program reported the status '" + s + "'", false};
}

pyb::object gurobi_record(pyb::handle program_record) {
    if (!pyb::isinstance<pyb::dict>(program_record)) return pyb::reinterpret_borrow<pyb::object>(program_record);
    pyb::dict in = pyb::reinterpret_borrow<pyb::dict>(program_record);
    pyb::object status = in.contains("status") ? pyb::object(in["status"]) : pyb::object(pyb::str(""));
    // A status that is not text is read by its repr, so a bare integer 9 becomes "9", lacks the
    // prefix and ends as ERROR.
    GurobiReading r = read_gurobi_status(pyb::isinstance<pyb::str>(status) ? status.cast<std::string>()
                                                                             : std::string(pyb::repr(status)));
    const bool has_point = in.contains("solution");
    pyb::object message = pyb::none();
    std::string own;  // the program's own words: an ERROR's, or what a stopped run's point breaks
    if (in.contains("message") && pyb::isinstance<pyb::str>(in["message"])) own = in["message"].cast<std::string>();
    // Only here are both texts joined; otherwise the program's own words replace the status
    // message.
    if (r.stopped && has_point)
        message = pyb::str(r.message + ": the best solution found is given, not proven optimal" +
                           (own.empty() ? "" : "; " + own));
    else if (!own.empty())
        message = pyb::str(own);
    else if (!r.message.empty())
        message = pyb::str(r.message);
    // The keys in the order of the HiGHS record.
    pyb::dict out;
    if (has_point) {
        out["solution"] = in["solution"];
        out["objective_value"] = in.contains("objective_value") ? pyb::object(in["objective_value"]) : pyb::none();
        out["status"] = r.status;
        if (in.contains("stats")) out["stats"] = in["stats"];
        if (!message.is_none()) out["message"] = message;
    } else {
        out["status"] = r.status;
        if (!message.is_none()) out["message"] = message;
        out["objective_value"] = pyb::none();
    }
    // Keys set above win, so without a point the None objective stays. "message" is skipped by
    // name because it may have been left out on purpose, as when it was not text.
    for (auto item : in)
        if (!out.contains(item.first) && std::string(pyb::str(item.first)) != "message") out[item.first] = item.second;
    return out;
}

std::vector<std::string> solve_warnings(pyb::handle record) {
    std::vector<std::string> out;
    if (!pyb::isinstance<pyb::dict>(record)) return out;
    pyb::dict r = pyb::reinterpret_borrow<pyb::dict>(record);
    if (!r.contains("warnings") || !pyb::isinstance<pyb::list>(r["warnings"])) return out;
    // Entries that are not text are dropped silently, and the rest keep their order.
    for (auto w : pyb::reinterpret_borrow<pyb::list>(r["warnings"]))
        if (pyb::isinstance<pyb::str>(w)) out.push_back(w.cast<std::string>());
    return out;
}

}  // namespace zemra::kernel
