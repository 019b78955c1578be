// Exact encodings of logical constraints into rows and binary columns.
//
// A point satisfies the rows written here (for some values of the auxiliary columns) exactly
// when it satisfies the logical constraint. Big-M values come from proven bounds only; strict
// comparisons shift by one over integral forms and by a margin otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "zemra/matrixgen/logic/host.hpp"

namespace zemra::matrixgen::logic {

// A 0/1 quantity: a column (possibly negated) or a constant.
struct Lit {
    int64_t col = -1;
    bool neg = false;
    int value = -1;  // 0 or 1 when constant
    static Lit constant(bool b) { return Lit{-1, false, b ? 1 : 0}; }
    static Lit column(int64_t c, bool neg = false) { return Lit{c, neg, -1}; }
    bool is_const() const { return col < 0; }
    Lit operator!() const { return is_const() ? constant(value == 0) : column(col, !neg); }
};

// A linear expression over column positions: sum(terms) + k.
struct Lin {
    Terms terms;  // sorted by column, one entry per column, no zeros
    double k = 0.0;
};

// lo <= g <= hi over the terms g; infinite ends are open. A strict comparison over a
// continuous form keeps its end and marks it open: the margin that makes it strict depends on
// the big-M of the row that states it.
struct Atom {
    Terms g;
    double lo, hi;
    bool integral;
    bool lo_open = false, hi_open = false;
    bool above_lo(double v) const { return lo_open ? v > lo : v >= lo; }
    bool below_hi(double v) const { return hi_open ? v < hi : v <= hi; }
};

class Encoder {
public:
    explicit Encoder(Host& host) : host_(host) {}

    // A constraint record ("constraint" or "implication_constraint") that must hold.
    void enforce_constraint(const Value& constr, const Env& env);
    // Truth columns for the evaluator: the 0/1 linear form of a comparison or connective
    // whose operands are already linear forms.
    Lin compare(const Lin& left, const Lin& right, const std::string& op);
    Lin conj(const Lin& a, const Lin& b);
    Lin disj(const Lin& a, const Lin& b);
    Lin negation(const Lin& a);

    Lin lin_of(const LinearForm& form) const;
    static Lin lit_lin(const Lit& l);

    struct Mark {
        size_t host = 0, cache = 0;
    };
    Mark mark();
    void rollback(const Mark& m);
    void release(const Mark& m) { host_.release(m.host); }

    // Whether a node is a boolean formula (comparison, connective, implication).
    static bool is_formula(const Value& node);

private:
    using Conds = std::vector<Lit>;
    // A requirement on one node, prepared as far as possible without new columns.
    struct Prepared {
        enum Kind { Const, Literal, Cmp, Tree } kind = Tree;
        bool truth = false;  // Const: whether the requirement always holds
        Lit lit;             // Literal: holds exactly when lit is 1
        Atom atom{};         // Cmp: holds exactly when atom has truth `pol`
        Value node;          // Tree: node must have truth `pol`
        Env env;
        bool pol = true;
    };

    Prepared prepare(const Value& node, const Env& env, bool pol);
    Prepared negate(Prepared p) const;
    void enforce(const Prepared& p, const Conds& conds);
    void enforce_tree(const Value& node, const Env& env, bool pol, const Conds& conds);
    void implication(const Value& ante, const Value& cons, const Env& env, const Conds& conds);
    void disjunction(const std::vector<Prepared>& parts, const Conds& conds);
    void enforce_atom(const Atom& a, bool pol, const Conds& conds);
    // conds => g <= b, or g < b when strict (and the same for >=); conds => false.
    void cond_le(const Conds& conds, const Terms& g, double b, bool strict = false);
    void cond_ge(const Conds& conds, const Terms& g, double b, bool strict = false);
    void cond_lin_ge(const Conds& conds, const Lin& f, double b);
    void cond_false(const Conds& conds);

    Atom make_atom(const Lin& diff, const std::string& op) const;
    // Const or Literal when the atom's truth needs no column, else Cmp.
    Prepared classify(const Atom& a, bool pol);
    // The truth column of an atom; `op` names the comparison in the program's comment line.
    Lit reify(const Atom& a, const std::string& op);
    Lit lit_of(const Lin& f);
    Lit and_of(std::vector<Lit> lits);
    // Proven range of sum(terms).
    std::pair<double, double> range(const Terms& g);
    // The rounding errors the ends of range(g) and a threshold b may carry: a few units in the last
    // place of the sizes of their terms.
    double rounding_room(const Terms& g, double b);
    // too_wide: the M from the proven bounds is past what HiGHS takes, and no scaling helps.
    double big_m(const Terms& g, double b, double span, bool too_wide = false);
    Lin eval(const Value& node, const Env& env);
    bool is_binary(int64_t col);

    Host& host_;
    int depth_ = 0;  // nesting of the tree being walked
    std::unordered_map<std::string, Lit> cache_;
    std::vector<std::string> cache_log_;
};

}  // namespace zemra::matrixgen::logic
