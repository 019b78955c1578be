// What the logical encoders need of a generator, and nothing more: binary columns, rows,
// proven bounds of columns, linear forms of expression nodes under the iterators in scope,
// and a way to undo everything written since a mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemra/core/value.hpp"
#include "zemra/matrixgen/linform.hpp"

namespace zemra::matrixgen::logic {

// Sparse row: (column position, coefficient).
using Terms = std::vector<std::pair<int64_t, double>>;

// The families of auxiliary binary columns, each with its own naming.
enum class Family {
    Truth,        // truth column of a comparison: "cmp_flag_<n>"
    Aux,          // any other auxiliary binary: "_baux<n>"
    Implication,  // flag of an implication's antecedent: "implication_flag_c<n>"
    Or,           // flag of the disjunct at a position: "or_flag_<position>", "_" added while taken
};

class Host {
public:
    virtual ~Host() = default;
    // A new binary column (bounds 0 and 1, integer, no cost); returns its position.
    virtual int64_t add_binary(Family family, size_t position = 0) = 0;
    // Appends terms <op> rhs; op is "<=", ">=" or "==".
    virtual void add_row(const Terms& terms, const char* op, double rhs) = 0;
    // Lower and upper bound that every feasible point satisfies; nullopt when none is known.
    virtual std::pair<std::optional<double>, std::optional<double>> proven_bounds(int64_t col) = 0;
    virtual bool is_integer(int64_t col) const = 0;
    virtual std::string column_name(int64_t col) const = 0;
    // Position of a column named in a linear form; SemanticError when there is none.
    virtual int64_t column_of(const LinearForm& form, size_t item) const = 0;
    // Linear form of an expression node; comparisons and connectives inside it come back as
    // their truth columns (through the hook the host installs for the encoder).
    virtual LinearForm eval(const Value& node, const Env& env) = 0;
    virtual void warn(const std::string& message) = 0;
    // A big-M fell back to `m` for want of these columns' upper and lower bounds: warned once
    // for each constraint as written, whatever its instances lack.
    virtual void warn_default_m(const std::vector<std::string>& upper, const std::vector<std::string>& lower,
                                double m) = 0;
    // A big-M fell back to the default because this column had no proven lower/upper bound.
    virtual void note_fallback(int64_t col, bool lower, bool upper) = 0;
    // The terms by which the default big-M relaxes the next row: (literal column, +-M) as
    // written, before they merge with the row's own terms.
    virtual void note_relaxing_terms(const Terms& terms) { (void)terms; }
    virtual double big_m_default() const = 0;
    // Margin of a strict comparison over a continuous form, the same whatever big-M relaxes it.
    virtual double strict_margin() const = 0;
    // A row g <= b that the strict margin decides (before the margin is taken off b).
    virtual void note_margin(const Terms& g, double b) { (void)g, (void)b; }
    // A conditional row whose right-hand side, rounded with its big-M added, loosens it past a
    // tenth of what tells its threshold apart; size is that right-hand side, unscaled.
    virtual void note_loosened(double size) { (void)size; }
    // A row that a binary condition relaxes holds a continuous column: HiGHS's presolve has
    // been seen to cut feasible points off such rows.
    virtual void note_continuous_condition() {}
    // A comment line in the program, where the rows just written stand.
    virtual void comment(const std::string& line) = 0;
    // A mark of everything written so far, and the undoing of all that came after it.
    virtual size_t mark() = 0;
    virtual void rollback(size_t mark) = 0;
    // The mark is no longer needed: what came after it stays.
    virtual void release(size_t mark) = 0;
};

}  // namespace zemra::matrixgen::logic
