// Logical constraints for the gurobipy program. Every truth value becomes a 0/1 term of the
// program: a boolean variable, a constant, or a binary that a runtime helper ties to its
// meaning both ways (or the one way its statement needs) with indicator constraints (no big-M, so no bound can cut off a solution;
// strict comparisons shift by one over integral rows and by a margin otherwise).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zemra/apigen/scope.hpp"
#include "zemra/core/value.hpp"

namespace zemra::apigen::logic {

// What the encoder needs of its generator.
class Host {
public:
    virtual ~Host() = default;
    // Program text of a linear expression (which may itself hold truth values as terms).
    virtual std::string term(const Value& node, const Scope& scope) = 0;
    // Program text of a condition over data only.
    virtual std::string condition(const Value& node, const Scope& scope) = 0;
    virtual bool on_variables(const Value& node, const Scope& scope) const = 0;
    // Refuses a comparison of text with a number, which has no truth value.
    virtual void refuse_text_against_number(const Value& left, const Value& right, const Scope& scope) = 0;
    // Whether a name or indexed name is a decision variable, and a boolean one.
    virtual bool is_variable(const Value& node, const Scope& scope) const = 0;
    virtual bool is_boolean_variable(const Value& node, const Scope& scope) const = 0;
    // Program text of left - right with like terms summed once, where the two name a variable
    // more than once between them; else empty.
    virtual std::string difference(const Value& left, const Value& right, const Scope& scope) = 0;
    // Writes a comment line before the statement being built.
    virtual void comment(const std::string& line) = 0;
    // Binds a term to a program variable written before the statement being built, and
    // returns the variable; empty where the term cannot leave its place (inside a sum).
    virtual std::string hoist(const std::string& text) = 0;
};

class Encoder {
public:
    explicit Encoder(Host& host) : host_(host) {}

    // The program text of the name of the constraint being written: the rows the encoder
    // creates are named after it and their role.
    void set_name(std::string name) { name_ = std::move(name); }
    const std::string& name() const { return name_; }
    // The model line of the statement being written, named where the solver's tolerances
    // decide one of its comparisons.
    void set_line(std::optional<long> line) { line_ = line; }
    std::optional<long> line() const { return line_; }

    // Whether a node denotes a truth value (a comparison, a logical operator, a boolean
    // literal or a boolean variable).
    bool is_truth(const Value& node, const Scope& scope) const;
    // Program text of the node's truth value as a 0/1 term. Where the statement needs it one
    // way only (it must be 1 in a constraint that holds, or must be 0), the term is tied to its
    // meaning that way alone: the other way's rows would cut off, by the strictness margin,
    // points where the term's value does not matter (x2 near 302.6 beside b == 0 in
    // b == 1 => 1e-5*x2 == 0.003026).
    enum class Need { Both, Holds, Fails };
    std::string truth(const Value& node, const Scope& scope, Need need = Need::Both);
    // Program statements that require a truth value, an implication or a difference.
    std::string hold(const std::string& truth_text, const std::string& name) const;
    std::string imply(const std::string& a, const std::string& c, const std::string& name) const;
    std::string differ(const std::string& l, const std::string& r, const std::string& name) const;
    // A 0/1 variable that is not boolean bound to a truth value by two rows.
    std::string bind(const std::string& var, const std::string& t, const std::string& name1,
                     const std::string& name2) const;

    // The runtime helpers the statements call, written once before the data section.
    static const std::vector<std::string>& runtime();

private:
    Host& host_;
    std::string name_ = "'obj'";
    std::optional<long> line_;
    std::string line_text() const { return line_ ? std::to_string(*line_) : "None"; }
    std::string comparison(const Value& node, const Scope& scope, Need need);
    void refuse_non_finite(const Value& l, const Value& r, const Scope& scope) const;
    std::string truth_of(const Value& node, const Scope& scope, Need need);
    void flatten(const Value& node, const std::string& op, const Scope& scope, Need need, std::vector<std::string>& out);
};

// The helper `_zm_short` that fits a name to gurobipy's length limit; the runtime uses it.
const std::vector<std::string>& short_names();

// Deepest bracket nesting of a line of program text, outside string literals and comments.
size_t bracket_depth(const std::string& line);

// Whether the tree holds a form that needs the runtime helpers.
bool needs_runtime(const Value& ast);

}  // namespace zemra::apigen::logic
