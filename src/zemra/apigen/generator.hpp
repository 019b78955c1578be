// The solver-API generator: a model syntax tree and its data become a gurobipy program that
// builds the model statement by statement (addVars, quicksum, addConstr) and solves it.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "zemra/core/codebuf.hpp"
#include "zemra/core/value.hpp"
#include "zemra/apigen/names.hpp"
#include "zemra/apigen/scope.hpp"
#include "zemra/apigen/logic/encoder.hpp"

namespace zemra::apigen {

// An emitter's result: program text, or a number literal kept as a number until written.
struct Expr {
    std::string text;
    std::optional<Value> number;
    Expr() = default;
    Expr(std::string t) : text(std::move(t)) {}
    static Expr num(Value v) {
        Expr e;
        e.number = std::move(v);
        return e;
    }
    std::string str() const;  // str() of the result as the program shows it
};

// Interval bounds of an expression; nullopt ends are unknown.
struct Bounds {
    std::optional<double> lo, hi;
};

class LogicHost;
struct LoopSubscript;

class GurobiCodeGenerator {
public:
    GurobiCodeGenerator(Value ast, const Value& data_dict);
    ~GurobiCodeGenerator();

    std::string generate_code();

    // Generator state that Python may read.
    Value ast;
    Value data_dict;
    CodeBuffer code;
    Value gurobi_var_map = Value::dict();
    std::optional<std::string> active_label;  // _active_label_name_expr

    // The module logger, set by the binding: whether a level is enabled, and the write.
    std::function<bool(int)> log_enabled;
    std::function<void(int, const std::string&)> log_write;
    template <class F> void debug(F&& make) const {
        if (log_enabled && log_enabled(10)) log_write(10, make());
    }

    const std::set<std::string>& dict_params() const { return dict_params_; }
    const Value& tuple_types() const { return tuple_types_; }

    // Declaration lookup: the first declaration of `name`, optionally of one of `types`.
    const Value* find_declaration(const std::string& name, const std::vector<std::string>* types = nullptr) const;
    // find_declaration's index: positions of the declarations of each name, for the list it
    // was built from.
    mutable Value decl_index_of_;
    mutable std::unordered_map<std::string, std::vector<size_t>> decl_index_;

    // Bound pre-pass and proven interval bounds of expressions. The logical encodings switch
    // rows with indicator constraints and need no big-M; the bounds stay available to callers.
    void collect_variable_bounds(const Value& constraints);
    std::optional<Bounds> linear_bounds(const Value& node) const;

    // Name text of one emitted row.
    std::string format_name_expr(const std::string& prefix, const std::string& suffix = "") const;
    std::string compute_label_expr(const Value& label_template) const;
    // A name text fitted to gurobipy's length limit where the model or data can make it long.
    std::string fit_name(const std::string& text) const;

    // Expressions.
    Expr traverse(const Value& node, const Scope& scope, bool symbolic = false);
    bool depends_on_decision_var(const Value& node, const Scope& scope) const;

private:
    friend class LogicHost;
    std::unique_ptr<LogicHost> logic_host_;
    std::unique_ptr<logic::Encoder> logic_;
    bool started_ = false;
    Names names_;
    std::set<std::string> dict_params_;
    Value tuple_types_ = Value::dict();  // tuple type -> list of field records
    // Collected bounds: whole-array bounds by name, element bounds by (name, subscripts).
    std::map<std::string, Bounds> array_bounds_;
    std::map<std::pair<std::string, std::string>, Bounds> element_bounds_;
    bool generated_ = false;
    // Whether the program carries the runtime helpers of the logical forms.
    bool runtime_ = false;
    // Some number of the model or its data reaches 1e6 (see the solve frame's second look).
    bool large_numbers_ = false;
    // Text in the model or data long enough that a name made from a few such parts may pass gurobipy's
    // limit of 255 bytes: names are then written through `_zm_short`.
    bool long_names_ = false;
    size_t hoisted_ = 0;
    // Loop statements open around the statement being written.
    int loop_blocks_ = 0;
    static constexpr int kLoopBlocks = 18;
    // Per enclosing sum: conditions that skip a term whose keyed data lacks its entry.
    std::vector<std::vector<std::string>> sum_guards_;
    // Writing the filter of a sum outside any other sum: what it reads is read outside a sum,
    // as the sparse generator evaluates a filter before it takes a term.
    bool outer_sum_filter_ = false;
    bool in_sum_term() const { return !sum_guards_.empty() && !outer_sum_filter_; }
    bool keyed_data_incomplete(const Value* decl, const Value& data) const;
    // An entry that keyed data leaves out: the program's test of it, and the refusal at
    // generation of those the loops are known to read.
    std::string missing_entry_test(const std::string& name, const Value* decl, const std::vector<std::string>& raw,
                                   bool pass_over);
    bool check_entries_read(const std::string& name, const Value* decl, const Value& data, const ValueList& subs,
                            const Scope& scope, bool tuple_keys) const;
    std::string domain_text(const Value& dim) const;
    void refuse_known_tuple_keys(const std::string& name, const Value* decl, const Value& dims,
                                 const Scope& scope) const;
    std::string set_member_read(const std::string& name, const Value& sub, const std::string& key, const std::string& set,
                                const Scope& scope, bool tuple_key, const std::string& access);
    // A decision variable read at its subscripts: as it stands where the loops keep them inside its
    // dimensions, refused now where they are known to leave them, else tested as the program reads it.
    std::string variable_read(const std::string& name, const Value* decl, const ValueList& subs,
                              const std::vector<std::string>& keys, const Scope& scope);
    std::optional<bool> variable_reads_inside(const std::string& name, const Value* decl, const ValueList& subs,
                                              const Scope& scope) const;
    bool var_helper_used_ = false;
    // A run of + and - that names one variable more than once has its like terms summed by the
    // program with compensation (_zm_like): Gurobi adds them in order, and 0.001*b + b - b ...
    // drifts from 0.001*b by units in the last place, which the check as written then finds.
    bool names_a_variable_twice(const Value& n, const Scope& scope);
    // left - right as one such run where the two name a variable more than once between them
    // (0.001*b + b == b + 0.001), else empty.
    std::string like_difference(const Value& left, const Value& right, const Scope& scope);
    std::unordered_set<const Dict*> like_inner_;
    bool like_helper_used_ = false;
    // Per enclosing sum: a variable read known to lie outside its dimensions in the sum's term. It
    // is refused when the sum ends, unless the term may be passed over for data it reads (then the
    // program tests it), whichever factor the term reads first.
    std::vector<std::optional<std::string>> outside_reads_;
    // Subscripts that a read writes more than once are bound once (see bind_repeated).
    std::string bind_repeated(const std::string& expr, const std::vector<std::string>& parts);
    long bound_names_ = 0;
    std::string keyed_tuple_entry(const std::string& name, const Value& sub, const std::string& key,
                                  const std::string& set, const Scope& scope, const std::string& read);
    std::string list_inside_test(const Value& dims, const std::vector<std::string>& raw,
                                 const std::vector<std::string>& pos, const std::string& base) const;
    std::optional<Value> first_loop_value(const Value& node, const Scope& scope) const;
    std::optional<LoopSubscript> scoped_loop_subscript(const Value& sub, const Scope& scope) const;
    bool subscripts_in_domain(const Value* decl, const ValueList& subs, const Scope& scope) const;
    std::optional<Value> loop_values(const std::string& var, const Scope& scope) const;
    bool surely_reached(const Scope& scope) const;
    std::optional<std::pair<int64_t, int64_t>> int_span(const Value& dim) const;
    std::optional<std::pair<int64_t, int64_t>> loop_span(const std::string& var, const Scope& scope) const;
    // The model line of the statement being written, for the program's own data errors.
    std::optional<long> statement_line_;
    // Branches of a conditional expression being written: what they read depends on the run.
    int conditional_branches_ = 0;
    // Where the program's helper for left-out entries goes, and whether it is needed.
    size_t gap_helper_at_ = 0;
    bool gap_helper_used_ = false;
    // Whether the program's test of a loop bound known only as it runs is needed.
    bool whole_helper_used_ = false;
    // Whether a list position is read from an index that may be a float (_zm_pos).
    bool position_helper_used_ = false;
    // The declared range whose bounds are being written: a bound with a fraction names it.
    std::optional<std::string> range_being_written_;
    struct RangeBeingWritten {
        RangeBeingWritten(GurobiCodeGenerator& g, const std::string& name, const Value& decl);
        ~RangeBeingWritten();
        GurobiCodeGenerator& g_;
        std::optional<long> line_;
        std::optional<std::string> range_;
    };
    // Loop variables bound so far, to order them outer first (loop_order_key).
    long loops_bound_ = 0;

    void add(const std::string& line);
    std::string py(const std::string& model_name) const { return names_.py(model_name); }

    // Frame and drivers (generator.cpp).
    void generate_objective(const Value& objective);
    void generate_solve_report();
    void generate_constraints(const Value& constraints);
    void generate_single_constraint(const Value& node, const std::string& prefix, const Scope& scope);

    // Data section (data_section.cpp).
    void generate_data_declarations();
    void write_set(const std::string& name, const Value& elements);
    Value set_elements(const std::string& name) const;
    Value tuple_array_value(const Value& decl, const Value& data) const;
    std::optional<int64_t> constant_int(const Value& node) const;
    std::optional<int64_t> dimension_size(const Value& dim) const;
    std::optional<Value> dimension_values(const Value& dim) const;
    void check_keys(const std::string& name, const Value& dims, const Value& data) const;
    Value keyed_if_mixed(const std::string& name, const Value& dims, const Value& data) const;
    void check_constant_subscripts(const std::string& name, const Value* decl, const Value& dims) const;
    [[noreturn]] void missing_data(const Value& decl) const;
    void check_scalar_per_key(const std::string& name, const Value& dims, const Value& data) const;
    void check_whole_subscripts(const std::string& name, bool is_var, const Value& dims, const Scope& scope) const;
    void check_field_subscripts(const std::string& name, const Value* decl, const Value& dims, const Scope& scope) const;
    void check_shape(const std::string& name, const Value& dims, const Value& data, size_t level) const;

    // Declarations (declarations.cpp).
    void generate_declarations(const Value& decls);
    void decl_dvar(const Value& decl);
    void decl_dvar_indexed(const Value& decl);
    void decl_range_inline(const Value& decl);
    std::string dimension_range(const Value& dim, const std::string& var_name);
    bool names_collide(const Value& dims) const;

    // Constraints (constraints.cpp, loops.cpp).
    void constraint_constraint(const Value& node, const std::string& prefix, const Scope& scope);
    void constraint_forall(const Value& node, const std::string& prefix, const Scope& scope);
    void constraint_implication(const Value& node, const std::string& prefix, const Scope& scope);
    std::string forall_range_expr(const Value& rng, const Scope& scope, const char* what = "forall");
    std::string range_from_declaration(const std::string& name, const Scope& scope);
    std::string emit_index_condition(const Value& node, const Scope& scope);
    // `what` names the construct in errors ("sum", "forall"); a sum passes `ranges` to have its
    // iterators traced and their range texts collected.
    std::string loop_clauses(const Value& iterators, Scope& scope, const char* sep, const char* what = "forall",
                             std::vector<std::string>* ranges = nullptr);
    bool is_integral(const Value& node, const Scope& scope) const;
    bool is_boolean_variable(const Value& node, const Scope& scope) const;
    bool has_continuous_var(const Value& node) const;

    // Expression emitters (expressions.cpp, indexed.cpp, sums.cpp).
    Expr expr_name(const Value& n, const Scope& scope, bool symbolic);
    // Whether a declared name holds many values (an array, a set, a range), not one.
    bool holds_many_values(const std::string& name) const;
    // Refuses a range bound that names such a name, as the sparse generator does.
    void check_range_bound(const Value& bound, const Scope& scope) const;
    // Program text of a range bound; whole numbers held as floats are written as ints.
    bool float_valued(const Value& node, const Scope& scope) const;
    std::string bound_text(const Value& node, const Scope& scope);
    // A loop bound that reads loop variables and may have a fraction: refused here where the
    // values it takes are known, tested by the program where they are not.
    bool may_have_fraction(const Value& node, const Scope& scope) const;
    void refuse_fraction_in_loops(const Value& node, const Scope& scope) const;
    // The first value of `node` over its loops' values (outer loops first) that meets `pred`,
    // where those values are known here.
    std::optional<double> loop_value_where(const Value& node, const Scope& scope,
                                           const std::function<bool(double)>& pred,
                                           bool every_loop = false) const;
    Expr expr_binop(const Value& n, const Scope& scope, bool symbolic);
    Expr expr_indexed_name(const Value& n, const Scope& scope, bool symbolic);
    Expr expr_field_access(const Value& n, const Scope& scope, bool symbolic);
    Expr expr_sum(const Value& n, const Scope& scope, bool symbolic);
    std::string guarded_sum(const Value& n, Scope& local, const std::string& clauses, std::string& filter,
                            const std::function<void(Scope&)>& body);
    Expr expr_minmax(const Value& n, const Scope& scope, bool symbolic, const char* fn);
    Expr expr_conditional(const Value& n, const Scope& scope, bool symbolic);
    Expr expr_funcall(const Value& n, const Scope& scope, bool symbolic);
    std::string index_expr(const Value& dim, const Scope& scope, bool symbolic);
    std::string list_position(const Value* dim_decl, const std::string& idx, const Scope& scope, bool whole = true);
    std::string set_index_name(const std::string& set) const { return names_.index_map(set); }
    Value decl_dims(const Value* decl) const;
    bool is_tuple_indexed(const Value* decl) const;
    // The value of an expression that the model and data fix (numbers, scalar data), if any.
    std::optional<double> constant_number(const Value& node, const Scope& scope) const;
    std::optional<double> constant_part(const Value& node, const Scope& scope) const;
    void check_row_values(const Value& node, const Scope& scope, const char* where);
    void refuse_text_against_number(const Value& left, const Value& right, const Scope& scope);
    void refuse_text_ordered_against_number(const Value& left, const std::string& op, const Value& right,
                                            const Scope& scope) const;
    std::optional<std::string> fixed_text(const Value& side, const Scope& scope) const;
    bool fixed_number(const Value& side, const Scope& scope) const;
    void refuse_on_variables(const Value& node, const Scope& scope, const std::string& what) const;
};

// Runs the generation of one statement; its refusals become SemanticErrors with its line.
void with_line(const Value& node, const std::function<void()>& f);

// repr() of a node's "type" for messages; "None" when absent.
std::string node_type(const Value& node);

// Keyed data whose keys are whole index tuples (#[<1, "a">: v]#), not rows keyed by the
// elements of a first dimension that holds tuples.
bool whole_index_keys(const Dict& data);

}  // namespace zemra::apigen
