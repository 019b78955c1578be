// The constraint pass: hands every top-level constraint to the translator, keeps the rows as
// sparse triplets, writes the matrix section and brings the column lines up to date.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/logic/scale.hpp"
#include "zemra/matrixgen/rows_text.hpp"

namespace zemra::matrixgen {

namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

struct SavedRows {
    std::vector<int64_t> eq_r, eq_c, ub_r, ub_c;
    std::vector<double> eq_d, ub_d, beq, bub;
    size_t width = 0;
};

ValueList dense_rows(const std::vector<int64_t>& rows, const std::vector<int64_t>& cols,
                     const std::vector<double>& data, size_t nrows, size_t width) {
    std::vector<std::vector<double>> dense(nrows, std::vector<double>(width, 0.0));
    for (size_t k = 0; k < rows.size(); ++k) {
        size_t r = static_cast<size_t>(rows[k]), col = static_cast<size_t>(cols[k]);
        if (r < nrows && col < width) dense[r][col] = data[k];
    }
    ValueList out;
    out.reserve(nrows);
    for (auto& row : dense) {
        ValueList vals;
        vals.reserve(row.size());
        for (double d : row) vals.emplace_back(d);
        out.push_back(Value::list(std::move(vals)));
    }
    return out;
}

Value float_values(const std::vector<double>& v) {
    ValueList out;
    out.reserve(v.size());
    for (double d : v) out.emplace_back(d);
    return Value::list(std::move(out));
}

Value int_values(const std::vector<int64_t>& v) {
    ValueList out;
    out.reserve(v.size());
    for (int64_t i : v) out.emplace_back(static_cast<long long>(i));
    return Value::list(std::move(out));
}

}  // namespace

void SciPyCSCCodeGenerator::_build_constraints() {
    _add_code_line("# Constraints (sparse)");
    module_logger().debug([] { return std::string("[SciPyCSCCodeGenerator] Entering _build_constraints"); });

    // Non-ground boolean sub-expressions evaluate to text while constraints are translated,
    // so the translator can tell them apart; the previous setting comes back on every exit.
    bool prev_symbolic = allow_symbolic_bool.value_or(false);
    allow_symbolic_bool = true;

    SavedRows saved{std::move(A_eq_rows), std::move(A_eq_cols), std::move(A_ub_rows), std::move(A_ub_cols),
                    std::move(A_eq_data), std::move(A_ub_data), std::move(b_eq),      std::move(b_ub),
                    rows_width};
    A_eq_rows.clear(), A_eq_cols.clear(), A_ub_rows.clear(), A_ub_cols.clear();
    A_eq_data.clear(), A_ub_data.clear(), b_eq.clear(), b_ub.clear();

    if (!collected_lbs) {
        collected_lbs.emplace();
        collected_ubs.emplace();
    }
    aux_created = std::vector<std::string>{};
    continuous_conditions_ = false;
    delicate_rows_.clear();
    default_m_warnings_.clear();
    default_m_texts_.clear();

    try {
        const Value& constraints = ast.at("constraints");
        if (!constraints.is_sequence())
            throw TypeError("'constraints' must be a list, not " + std::string(kind_name(constraints.kind())));
        _with_logic([&] {
            size_t place = 0;
            for (const Value& constr : constraints.items()) {
                row_origin_ = _row_origin_id("c" + std::to_string(place++), constr.is_dict() ? constr.get("lineno") : Value());
                row_origin_labelled_ = false;
                try {
                    _at_statement(constr, [&] { handle_constraint(constr, Env()); });
                    _warn_default_m();
                } catch (const SemanticError& e) {
                    // The message stays as it is; the error learns the model line of its
                    // constraint when the compiler core recorded one.
                    Value line = constr.is_dict() ? constr.get("lineno") : Value();
                    if (e.lineno || !line.is_int()) throw;
                    throw SemanticError(e.what(), static_cast<long>(line.as_int()));
                }
            }
        });
    } catch (...) {
        allow_symbolic_bool = prev_symbolic;
        A_eq_rows = std::move(saved.eq_r), A_eq_cols = std::move(saved.eq_c);
        A_ub_rows = std::move(saved.ub_r), A_ub_cols = std::move(saved.ub_c);
        A_eq_data = std::move(saved.eq_d), A_ub_data = std::move(saved.ub_d);
        b_eq = std::move(saved.beq), b_ub = std::move(saved.bub);
        rows_width = saved.width;
        throw;
    }
    allow_symbolic_bool = prev_symbolic;
    _warn_delicate();

    const size_t n = var_names.size();
    rows_width = n;
    if (!emit_text_) {
        if (c.size() != n) c.resize(n, 0.0);
        return;
    }
    _add_code_line("from scipy.sparse import csr_matrix");
    _add_code_line("A_eq_rows = " + rows_text::int_list(A_eq_rows));
    _add_code_line("A_eq_cols = " + rows_text::int_list(A_eq_cols));
    _add_code_line("A_eq_data = " + rows_text::float_list(A_eq_data));
    _add_code_line("b_eq = " + rows_text::float_list(b_eq));
    _add_code_line("A_ub_rows = " + rows_text::int_list(A_ub_rows));
    _add_code_line("A_ub_cols = " + rows_text::int_list(A_ub_cols));
    _add_code_line("A_ub_data = " + rows_text::float_list(A_ub_data));
    _add_code_line("b_ub = " + rows_text::float_list(b_ub));
    _add_code_line("A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(" + std::to_string(b_eq.size()) +
                   ", " + std::to_string(n) + ")) if len(b_eq) > 0 else None");
    _add_code_line("A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(" + std::to_string(b_ub.size()) +
                   ", " + std::to_string(n) + ")) if len(b_ub) > 0 else None");

    // The column lines written before the pass now list the auxiliary columns too.
    if (c.size() != n) c.resize(n, 0.0);
    for (std::string& line : code.lines) {
        if (starts_with(line, "var_names = ")) {
            ValueList names;
            names.reserve(n);
            for (const auto& nm : var_names) names.emplace_back(nm);
            line = "var_names = " + Value::list(std::move(names)).repr();
        } else if (starts_with(line, "bounds = ")) {
            std::string text = "[";
            for (size_t i = 0; i < bounds.size(); ++i) {
                if (i) text += ", ";
                text += "[" + rows_text::scalar_lit(bounds.lo(i)) + ", " + rows_text::scalar_lit(bounds.hi(i)) + "]";
            }
            line = "bounds = " + text + "]";
        } else if (starts_with(line, "integrality = ")) {
            if (!integrality) continue;
            std::string text = "[";
            for (size_t i = 0; i < integrality->size(); ++i) {
                if (i) text += ", ";
                text += std::to_string((*integrality)[i]);
            }
            line = "integrality = " + text + "]";
        } else if (starts_with(line, "c = ")) {
            line = "c = " + rows_text::float_list(c);
        }
    }
}

// A fresh binary column "_baux<n>", n counting the auxiliary columns of this pass; a number
// whose name a model column already bears is passed over.
std::string SciPyCSCCodeGenerator::_new_aux() {
    size_t k = aux_created ? aux_created->size() : 0;
    std::string name = "_baux" + std::to_string(k);
    while (var_indices.count(name)) name = "_baux" + std::to_string(++k);
    _register_binary_column(name);
    return name;
}

void SciPyCSCCodeGenerator::_append_row(const std::vector<std::pair<int64_t, double>>& coefs, const std::string& op,
                                        double rhs) {
    constexpr double kZeroTol = 1e-12;
    const bool eq = op == "==";
    const double k = op == ">=" ? -1.0 : 1.0;  // a >= row is stored as its negation
    auto& rows = eq ? A_eq_rows : A_ub_rows;
    auto& cols = eq ? A_eq_cols : A_ub_cols;
    auto& data = eq ? A_eq_data : A_ub_data;
    auto& b = eq ? b_eq : b_ub;
    if (std::isinf(rhs)) {
        // linprog takes finite right-hand sides only: a row <= +inf restricts nothing, and
        // one that no finite point meets becomes the empty row 0 <= -1 (or 0 == 1).
        if (!eq && k * rhs > 0) return;
        b.push_back(eq ? 1.0 : -1.0);
        return;
    }
    if (!eq && k * rhs >= 1e20) {
        // A bound of one column written as x >= -1e20 or x <= 1e20 means "free" on that side.
        size_t terms = 0;
        for (const auto& [pos, v] : coefs) terms += std::fabs(v) > kZeroTol;
        if (terms == 1) return;
    }
    // An infinite coefficient (1e308 * 10) leaves NaN on the right as its product with 0: that
    // row stays as it was, for the solver to report, not named as a NaN of the model.
    bool infinite_coef = false;
    for (const auto& [pos, v] : coefs) infinite_coef = infinite_coef || std::isinf(v);
    if (!infinite_coef) _refuse_solver_infinity(rhs, "a constraint");
    const int64_t r = static_cast<int64_t>(b.size());
    {
        // Runs past the end stand for rows taken back.
        auto& runs = eq ? eq_origin_runs_ : ub_origin_runs_;
        while (!runs.empty() && runs.back().first >= r) runs.pop_back();
        if (runs.empty() || runs.back().second != row_origin_) runs.emplace_back(r, row_origin_);
    }
    for (const auto& [pos, v] : coefs) {
        if (std::fabs(v) <= kZeroTol) continue;  // NaN stays, to be refused below
        _refuse_solver_infinity(v, "a constraint");
        rows.push_back(r);
        cols.push_back(pos);
        data.push_back(k * v);
    }
    b.push_back(k * rhs);
}

// A plain row over integer columns with whole coefficients (after a small multiplier) takes
// values on a grid: a right-hand side off it is rounded onto it, and an equality off it never
// holds. HiGHS's integrality tolerance took 2000000*x0 + 2000000*x1 == 2000001 as met (x1 5e-7
// from whole) and called such a model unbounded, a verdict with no point to check. Rows on the
// grid stay as written.
bool SciPyCSCCodeGenerator::_on_integer_columns(const std::vector<std::pair<int64_t, double>>& coefs) const {
    for (const auto& [pos, v] : coefs)
        if (std::fabs(v) > 1e-12 && !(integrality && static_cast<size_t>(pos) < integrality->size() &&
                                      (*integrality)[static_cast<size_t>(pos)] != 0))
            return false;
    return true;
}

void SciPyCSCCodeGenerator::_append_plain_row(const std::vector<std::pair<int64_t, double>>& coefs,
                                              const std::string& op, double rhs) {
    const bool any = std::any_of(coefs.begin(), coefs.end(), [](const auto& e) { return std::fabs(e.second) > 1e-12; });
    const double m = any && std::isfinite(rhs) && _on_integer_columns(coefs) ? logic::integral_scale(coefs) : 0.0;
    if (m == 0.0) return _append_row(coefs, op, rhs);
    std::vector<std::pair<int64_t, double>> row = coefs;
    for (auto& e : row) {
        // whole to the rounding of the product only: a coefficient 1e-10 off whole moves the row by
        // a tenth at 1e9
        const double v = e.second * m, w = std::nearbyint(v);
        if (std::fabs(v - w) > 8 * DBL_EPSILON * std::fabs(v)) return _append_row(coefs, op, rhs);
        e.second = w;
    }
    const double r = logic::snapped(rhs * m);
    const double f = logic::common_factor(row);
    if (r == std::nearbyint(r) && std::fmod(r, f) == 0.0) return _append_row(coefs, op, rhs);
    if (op == "==") return _append_row({}, "<=", -1.0);
    for (auto& e : row) e.second /= f;
    if (op == "<=")
        _append_row(row, "<=", logic::floor_div(std::floor(r), f));
    else
        _append_row(row, ">=", logic::ceil_div(std::ceil(r), f));
}

uint32_t SciPyCSCCodeGenerator::_row_origin_id(const std::string& name, const Value& line) {
    std::string text = "constraint " + str_repr(name);
    if (line.is_int()) text += " (line " + line.repr() + ")";
    auto [it, added] = row_origin_ids_.try_emplace(text, static_cast<uint32_t>(row_origin_texts_.size()));
    if (added) row_origin_texts_.push_back(text);
    return it->second;
}

SciPyCSCCodeGenerator::RowOriginScope::RowOriginScope(SciPyCSCCodeGenerator& gen, const Value& constr)
    : g(gen), id(gen.row_origin_), labelled(gen.row_origin_labelled_) {
    if (labelled || !constr.is_dict()) return;
    Value label = constr.get("label");
    if (!label.is_str()) return;
    g.row_origin_ = g._row_origin_id(label.as_str(), constr.get("lineno"));
    g.row_origin_labelled_ = true;
}

SciPyCSCCodeGenerator::RowOriginScope::~RowOriginScope() {
    g.row_origin_ = id;
    g.row_origin_labelled_ = labelled;
}

std::pair<std::vector<int64_t>, std::vector<std::string>> SciPyCSCCodeGenerator::row_origins() const {
    std::pair<std::vector<int64_t>, std::vector<std::string>> out;
    auto add = [&](const std::vector<std::pair<int64_t, uint32_t>>& runs, size_t rows, int64_t offset) {
        for (const auto& [first, id] : runs) {
            if (first >= static_cast<int64_t>(rows)) break;
            if (!out.second.empty() && out.second.back() == row_origin_texts_[id]) continue;
            out.first.push_back(first + offset);
            out.second.push_back(row_origin_texts_[id]);
        }
    };
    add(ub_origin_runs_, b_ub.size(), 0);
    add(eq_origin_runs_, b_eq.size(), static_cast<int64_t>(b_ub.size()));
    return out;
}

// HiGHS reads every magnitude from 1e20 up as infinite: such a number in a row or in the
// objective would silently change the model. NaN (inf - inf) would end in a solver ERROR or a
// NaN objective: a mistake of the model.
void SciPyCSCCodeGenerator::_refuse_solver_infinity(double v, const char* where) {
    constexpr double kSolverInfinity = 1e20;
    if (std::isnan(v)) throw SemanticError(std::string("The value nan in ") + where + " is not a number");
    if (std::isfinite(v) && std::fabs(v) >= kSolverInfinity)
        throw SemanticError("The number " + Value(v).repr() + " in " + where +
                            " is 1e20 or more in magnitude, which HiGHS reads as infinite");
}

std::optional<Value> SciPyCSCCodeGenerator::attr_constraints(const std::string& name) const {
    if (name == "A_eq") return Value::list(dense_rows(A_eq_rows, A_eq_cols, A_eq_data, b_eq.size(), rows_width));
    if (name == "A_ub") return Value::list(dense_rows(A_ub_rows, A_ub_cols, A_ub_data, b_ub.size(), rows_width));
    if (name == "b_eq") return float_values(b_eq);
    if (name == "b_ub") return float_values(b_ub);
    if (name == "A_eq_rows") return int_values(A_eq_rows);
    if (name == "A_eq_cols") return int_values(A_eq_cols);
    if (name == "A_eq_data") return float_values(A_eq_data);
    if (name == "A_ub_rows") return int_values(A_ub_rows);
    if (name == "A_ub_cols") return int_values(A_ub_cols);
    if (name == "A_ub_data") return float_values(A_ub_data);
    if (name == "aux_created" && aux_created) {
        ValueList v;
        for (const auto& s : *aux_created) v.emplace_back(s);
        return Value::list(std::move(v));
    }
    if ((name == "_collected_lbs" && collected_lbs) || (name == "_collected_ubs" && collected_ubs)) {
        const auto& m = name == "_collected_lbs" ? *collected_lbs : *collected_ubs;
        Value d = Value::dict();
        for (const auto& [k, v] : m) d.as_dict().set(Value(k), Value(v));
        return d;
    }
    if (name == "_allow_symbolic_bool" && allow_symbolic_bool) return Value(*allow_symbolic_bool);
    return std::nullopt;
}

}  // namespace zemra::matrixgen
