// SciPyCSCCodeGenerator: model syntax tree + data dictionary -> a SciPy/HiGHS program.
//
// One plain C++ class; every pass is a group of member functions in its own .cpp file, and
// each group declares its members in its own members_*.inc file, included in the class body
// below. The Python binding (module.cpp) exposes the constructor, generate_code() and the
// generator state as attributes produced on access.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

#include "zemra/core/implied_ranges.hpp"

#include "zemra/core/codebuf.hpp"
#include "zemra/core/errors.hpp"
#include "zemra/core/pyconv.hpp"
#include "zemra/core/value.hpp"
#include "zemra/matrixgen/bound_table.hpp"
#include "zemra/matrixgen/linform.hpp"

namespace zemra::matrixgen {

class ExpressionEvaluator;  // evaluator.hpp
namespace logic {
class Encoder;  // logic/encoder.hpp
class GeneratorHost;
}  // namespace logic

// The module logger "zemra.matrixgen".
const py::Logger& module_logger();
// BIG_M_DEFAULT and BOOL_EPS, read from the module's namespace at the moment of use so
// that a caller who rebinds them is obeyed.
double big_m_default();
double bool_eps();

// Column name -> position. Columns are added with operator[] and never removed; the map also
// keeps the distinct heads of the names (the text before the first '_'), so that a lookup of
// an indexed parameter such as cost[3][7] can tell at once that no column "cost_..." exists.
class ColumnIndex : public std::unordered_map<std::string, int64_t> {
public:
    int64_t& operator[](const std::string& name) {
        auto it = find(name);
        if (it != end()) return it->second;
        heads_.emplace(head(name));
        return std::unordered_map<std::string, int64_t>::operator[](name);
    }
    // name -> pos as operator[] does it, giving back the entry (which stays where it is).
    const value_type* put(const std::string& name, int64_t pos) {
        auto [it, inserted] = try_emplace(name, pos);
        if (inserted) heads_.emplace(head(name));
        else it->second = pos;
        return &*it;
    }
    // False only when no column name starts with the head of `name`.
    bool may_hold_head_of(const std::string& name) const { return heads_.count(std::string(head(name))) != 0; }

private:
    static std::string_view head(const std::string& name) {
        return std::string_view(name).substr(0, name.find('_'));
    }
    std::unordered_set<std::string> heads_;
};

class SciPyCSCCodeGenerator {
public:
    SciPyCSCCodeGenerator(Value ast, Value data_dict);
    ~SciPyCSCCodeGenerator();
    SciPyCSCCodeGenerator(const SciPyCSCCodeGenerator&) = delete;
    SciPyCSCCodeGenerator& operator=(const SciPyCSCCodeGenerator&) = delete;

    // ---- state shared by every pass (the generator attributes) ----
    pybind11::object logger;              // instance logger (receives no messages)
    pybind11::object ast_py;              // the caller's ast object, kept as given
    Value ast;                            // dict
    Value data_dict;                      // dict, the generator's own shallow copy
    CodeBuffer code;                      // scipy_code_lines + indent_level
    std::vector<std::string> var_names;
    ColumnIndex var_indices;
    BoundTable bounds;
    std::optional<std::vector<int>> integrality;   // absent until the variable pass
    std::vector<double> c;
    std::string results_varname = "results";
    Value comparison_truth_cache = Value::dict();  // _comparison_truth_cache
    Value bool_subtree_cache = Value::dict();      // _bool_subtree_cache
    Value lower_bounds = Value::list();
    Value upper_bounds = Value::list();
    Value var_index_map = Value::dict();
    Value var_index_tuple_map = Value::dict();
    Value var_bounds = Value::list();
    Value var_integrality = Value::list();
    double obj_const_offset = 0.0;
    std::optional<Value> tuple_types;             // dict; absent until data or variable pass
    std::unique_ptr<ExpressionEvaluator> expr_evaluator;  // _expr_evaluator, made on first use
    std::optional<std::vector<std::string>> aux_created;
    std::optional<bool> allow_symbolic_bool;      // _allow_symbolic_bool
    std::optional<int64_t> impl_counter;          // _impl_counter
    int depth = 0;                                // recursion guard for tree walkers

    // Appends one column to every column table at once (auxiliary binaries and the like).
    void append_column(const std::string& name, Bound b, int integral, double cost);
    bool has_column(const std::string& name) const { return var_indices.count(name) != 0; }

    // ---- the passes; each file declares its own members ----
#include "zemra/matrixgen/members_core.inc"         // generator.cpp, helpers.cpp: frame, template, errors
#include "zemra/matrixgen/members_lookup.inc"       // lookup.cpp, expr_text.cpp: names, indices, text
#include "zemra/matrixgen/members_columns.inc"      // columns.cpp, domains.cpp: variables, domains
#include "zemra/matrixgen/members_data.inc"         // data_section.cpp
#include "zemra/matrixgen/members_objective.inc"    // objective.cpp, bigm.cpp: objective, bounds, big-M
#include "zemra/matrixgen/members_constraints.inc"  // constraint_pass.cpp, translator.cpp
#include "zemra/matrixgen/members_fastsum.inc"      // fast_sums.cpp: compiled sums
};

}  // namespace zemra::matrixgen
