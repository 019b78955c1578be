// ExpressionEvaluator: evaluates syntax-tree expressions to linear forms.
//
// One evaluator per generator, made on first use. Every handler evaluates its operands by
// calling eval() again, so one outside call walks the expression depth first; the walk is
// bounded by the generator's DepthGuard.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "zemra/matrixgen/generator.hpp"

namespace zemra::matrixgen {

// A data parameter has data, but not under the requested key (entry missing, index outside
// the list). A sum skips such a summand; every other SemanticError of a summand is a model
// error and propagates. Python sees a plain SemanticError.
class MissingEntryError : public SemanticError {
public:
    using SemanticError::SemanticError;
};

// A decision variable read at an index value outside its declared dimensions. Inside a sum it is
// the model's error, unless the same term reads data the data leaves out there: that term is
// passed over whole, whichever factor is read first. Python sees a plain SemanticError.
class VariableDomainError : public SemanticError {
public:
    using SemanticError::SemanticError;
};

class ExpressionEvaluator {
public:
    explicit ExpressionEvaluator(SciPyCSCCodeGenerator& parent) : parent(parent) {}
    SciPyCSCCodeGenerator& parent;

    // Whole-expression evaluation; env may be null (no iterator bound).
    LinearForm eval(const Value& expr, const Env* env = nullptr);
    // Subscript evaluation: (coefficients, index value).
    std::pair<Coefs, Value> _eval_index_expr(const Value& dim_expr, const Env& env);
    // The value of an evaluated (mapping, value) pair, else idx itself.
    static Value _extract_index_value(const Value& idx);

    using Handler = LinearForm (ExpressionEvaluator::*)(const Value&, const Env&);
    // The handler for a node type, or nullptr.
    static Handler _get_handler(const std::string& t);
    static Value _rewrite_implies(const Value& expr);
    LinearForm _handle_literal_fallback(const std::string& t, const Value& expr, const Env& env);

    // ---- names, indexing, tuples, fields ----
    LinearForm _eval_number(const Value& expr, const Env& env);
    LinearForm _eval_boolean_literal(const Value& expr, const Env& env);
    LinearForm _eval_parenthesized_expression(const Value& expr, const Env& env);
    LinearForm _eval_conditional(const Value& expr, const Env& env);
    LinearForm _eval_name(const Value& expr, const Env& env);
    LinearForm _eval_name_reference_index(const Value& expr, const Env& env);
    LinearForm _eval_indexed_name(const Value& expr, const Env& env);
    LinearForm _handle_tuple_indexed(const Value& expr, const ValueList& indices);
    LinearForm _eval_tuple_literal(const Value& expr, const Env& env);
    LinearForm _eval_field_access(const Value& expr, const Env& env);
    LinearForm _resolve_tuple_field_access_by_index(const Value& base, const std::string& field,
                                                    const Value& tuple_val);
    Value _find_tuple_type_for_iterator(const std::string& iterator_name);  // str or None

    // ---- operators, sums, logic ----
    LinearForm _eval_binop(const Value& expr, const Env& env);
    LinearForm _handle_binop_cmp(const Value& left, const Value& right, const std::string& op,
                                 const Env& env);
    LinearForm _handle_binop_add(const Value& left, const Value& right, const Env& env);
    LinearForm _handle_binop_sub(const Value& left, const Value& right, const Env& env);
    LinearForm _handle_binop_mul(const Value& left, const Value& right, const Env& env);
    LinearForm _handle_binop_div(const Value& left, const Value& right, const Env& env);
    LinearForm _eval_not(const Value& expr, const Env& env);
    LinearForm _eval_and(const Value& expr, const Env& env);
    LinearForm _eval_or(const Value& expr, const Env& env);
    LinearForm _eval_uminus(const Value& expr, const Env& env);
    LinearForm _eval_sum(const Value& expr, const Env& env);
    bool _sum_index_constraint_satisfied(const Value& expr, const Env& env2);
    LinearForm _eval_minl(const Value& expr, const Env& env);
    LinearForm _eval_maxl(const Value& expr, const Env& env);

private:
    // > 0 while the base of a field access is evaluated: a record constant may pass eval().
    int field_access_depth_ = 0;
    // Nesting of eval() calls, and whether DEBUG traces are wanted for the current outermost one.
    int nesting_ = 0;
    bool debug_ = false;
    // Counts the symbolic boolean texts made so far, so that a condition or a sum filter can
    // tell a comparison over decision variables from a string-valued data value.
    uint64_t symbolic_made_ = 0;

    bool symbolic_allowed() const { return parent.allow_symbolic_bool.value_or(false); }
    LinearForm symbolic(std::string text);
    LinearForm add_sub(const Value& left, const Value& right, const Env& env, bool add);
    LinearForm min_max(const Value& expr, const Env& env, bool is_min);
    bool is_parameter_with_data(const std::string& name);
    // A look-up of name[indices] failed where the data may leave entries out: a parameter with
    // data, and indices outside its declared index set.
    bool is_missing_entry(const std::string& name, const ValueList& indices);
    const Value& find_decl(const std::string& name);
    std::unordered_map<std::string, Value> decl_cache_;
    // What an indexed reference needs of its name's declaration, read once per name.
    struct IndexedNameInfo {
        bool ok = false;             // the declarations could be read
        bool has_decl = false;
        bool tuple_indexed = false;  // declared over one set of tuples
        bool is_param = false;
        bool any_named_set = false;  // some dimension is a named set
        Value dims;                  // list of dimension records
        std::string map_key;         // name + "__map"
    };
    const IndexedNameInfo& indexed_name_info(const std::string& name);
    std::unordered_map<std::string, IndexedNameInfo> name_info_;
    void remap_set_positions(const std::string& name, const ValueList& dims, const ValueList& indices,
                             ValueList& remapped);
    // Sets of tuples with a float field: element by element, so an equal tuple finds the element.
    const Value* tuple_elements(const Value& set_name);
    std::unordered_map<std::string, std::optional<Value>> tuple_elements_;
    bool snap_tuple_indices(const ValueList& dims, ValueList& indices);
};

// {'x': 1.0} — the Python display form of a coefficient mapping.
std::string coefs_repr(const Coefs& c);
// str((coefs, const)).
std::string form_repr(const Coefs& c, const Value& v);

}  // namespace zemra::matrixgen
