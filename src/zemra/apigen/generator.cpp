// Construction, the program frame, the objective and constraint drivers, and row names.
#include "zemra/apigen/generator.hpp"
#include "zemra/apigen/literal.hpp"

#include "zemra/core/errors.hpp"

#include <cmath>

namespace zemra::apigen {

bool whole_index_keys(const Dict& data) {
    if (!data.has_tuple_key()) return false;
    for (const auto& v : data.values())
        if (v.is_dict() || v.is_sequence()) return false;
    return true;
}

std::string node_type(const Value& node) {
    if (!node.is_dict()) return "None";
    Value t = node.get("type");
    return t.is_str() ? t.as_str() : t.str();
}

// A program names nothing it does not define: a non-finite number is written float('inf'), not inf.
std::string Expr::str() const {
    if (!number) return text;
    return number->is_float() && !std::isfinite(number->as_double()) ? literal(*number) : number->str();
}

// The logic encoder's view of this generator.
class LogicHost : public logic::Host {
public:
    explicit LogicHost(GurobiCodeGenerator& g) : g_(g) {}
    std::string term(const Value& node, const Scope& scope) override { return g_.traverse(node, scope).str(); }
    std::string condition(const Value& node, const Scope& scope) override { return g_.emit_index_condition(node, scope); }
    bool on_variables(const Value& node, const Scope& scope) const override {
        return g_.depends_on_decision_var(node, scope);
    }
    void refuse_text_against_number(const Value& left, const Value& right, const Scope& scope) override {
        g_.refuse_text_against_number(left, right, scope);
    }
    bool is_variable(const Value& node, const Scope& scope) const override {
        return g_.depends_on_decision_var(node, scope) && (node_type(node) == "name" || node_type(node) == "indexed_name");
    }
    bool is_boolean_variable(const Value& node, const Scope& scope) const override {
        return g_.is_boolean_variable(node, scope);
    }
    std::string difference(const Value& left, const Value& right, const Scope& scope) override {
        return g_.like_difference(left, right, scope);
    }
    void comment(const std::string& line) override { g_.add(line); }
    std::string hoist(const std::string& text) override {
        if (!g_.sum_guards_.empty()) return "";
        std::string v = "_ZM_H" + std::to_string(++g_.hoisted_);
        g_.add(v + " = " + text);
        return v;
    }

private:
    GurobiCodeGenerator& g_;
};

GurobiCodeGenerator::GurobiCodeGenerator(Value ast_in, const Value& data) : ast(std::move(ast_in)) {
    data_dict = data.is_none() ? Value::dict() : data.shallow_copy();
    if (!ast.is_dict()) throw TypeError("ast must be a dict");
    Value decls = ast.get("declarations", Value::list());
    if (!decls.is_list()) throw TypeError("the syntax tree's 'declarations' must be a list");
    // Inline scalar parameters join the data unless the data gives them.
    for (const auto& d : decls.items()) {
        if (!d.is_dict()) throw TypeError("a declaration must be a dict");
        if (d.get("type") == Value("parameter_inline")) {
            Value name = d.get("name");
            if (!data_dict.as_dict().contains(name)) data_dict.as_dict().set(d.at("name"), d.get("value"));
        }
    }
    names_ = Names(ast);
    logic_host_ = std::make_unique<LogicHost>(*this);
    logic_ = std::make_unique<logic::Encoder>(*logic_host_);
}

GurobiCodeGenerator::~GurobiCodeGenerator() = default;

namespace {
// The statement's model line while it is written; an inner statement without one keeps the outer's.
// The line of the statement being generated: a constraint nested in a forall keeps the line
// of the forall, as the sparse generator names it.
struct LineGuard {
    std::optional<long>& slot;
    std::optional<long> saved;
    LineGuard(std::optional<long>& s, const Value& node) : slot(s), saved(s) {
        const Value* line = node.is_dict() ? node.find("lineno") : nullptr;
        if (!slot && line && line->is_intlike()) slot = line->as_int();
    }
    ~LineGuard() { slot = saved; }
};

// Whether some leaf of v meets `hit` (and, where `keys`, some key of its dicts).
template <class Hit>
bool any_leaf(const Value& v, const Hit& hit, bool keys, int depth = 0) {
    if (depth > 200) return false;
    if (v.is_sequence()) {
        for (const auto& x : v.items())
            if (any_leaf(x, hit, keys, depth + 1)) return true;
        return false;
    }
    if (v.is_dict()) {
        bool found = false;
        v.as_dict().for_each([&](const Value& k, const Value& x) {
            found = found || (keys && any_leaf(k, hit, keys, depth + 1)) || any_leaf(x, hit, keys, depth + 1);
        });
        return found;
    }
    return hit(v);
}

bool has_long_text(const Value& v) {
    // a few such parts make a name past 255 bytes
    return any_leaf(v, [](const Value& x) { return x.is_str() && x.as_str().size() > 50; }, true);
}

// Whether some number of the model or its data reaches 1e6: the rows of such programs are the
// ones seen to weigh integer columns that heavily (the program itself tells whether one does).
// Without one, a weight that large comes only from products of smaller numbers or from the
// default big-M, and the program keeps the text it had.
bool has_large_number(const Value& v) {
    return any_leaf(v, [](const Value& x) { return (x.is_int() || x.is_float()) && std::fabs(x.as_double()) >= 1e6; },
                    false);
}
}  // namespace

void GurobiCodeGenerator::add(const std::string& line) {
    // Python reads at most 200 nested brackets in one statement, and its parser gives up
    // sooner where comparisons nest (at 194): a deeper line would make a program that does not
    // compile.
    if (logic::bracket_depth(line) > 192)
        throw SemanticError("the expression is nested too deeply to be written as one statement of the program; "
                            "write it in flatter steps");
    code.add(line);
}



const Value* GurobiCodeGenerator::find_declaration(const std::string& name, const std::vector<std::string>* types) const {
    const Value* decls = ast.find("declarations");
    if (!decls || !decls->is_list()) return nullptr;
    // Looked up once per reference: a scan per lookup would make generation quadratic in the
    // number of declarations.
    const ValueList& items = decls->items();
    if (!decl_index_of_.same_object(*decls) || decl_index_of_.items().size() != items.size()) {
        decl_index_.clear();
        for (size_t i = 0; i < items.size(); ++i) {
            const Value* n = items[i].is_dict() ? items[i].find("name") : nullptr;
            if (n && n->is_str()) decl_index_[n->as_str()].push_back(i);
        }
        decl_index_of_ = *decls;
    }
    auto found = decl_index_.find(name);
    if (found == decl_index_.end()) return nullptr;
    for (size_t i : found->second) {
        const Value& d = items[i];
        if (!d.is_dict()) continue;
        const Value* n = d.find("name");
        if (!n || !n->is_str() || n->as_str() != name) continue;
        if (!types) return &d;
        const Value* t = d.find("type");
        if (!t || !t->is_str()) continue;
        for (const auto& ty : *types)
            if (t->as_str() == ty) return &d;
    }
    return nullptr;
}

std::string GurobiCodeGenerator::generate_code() {
    if (generated_) return code.join();
    if (started_) throw RuntimeError("generate_code() failed before on this generator; make a new one");
    started_ = true;
    static const char* const head[] = {"import gurobipy as gp",
                                       "from gurobipy import GRB",
                                       "import itertools  # needed for multi-index forall",
                                       "import math  # for math.sqrt and friends",
                                       "",
                                       // A program run on its own has no results container: it makes its own.
                                       "try:",
                                       "    results_container",
                                       "except NameError:",
                                       "    results_container = {}",
                                       "",
                                       "def _safe_get(container, key, default=0):"};
    for (const char* l : head) add(l);
    code.indent_level++;
    add("try:");
    code.indent_level++;
    add("return container[key]");
    code.indent_level--;
    add("except Exception:");
    code.indent_level++;
    add("return default");
    code.indent_level -= 2;
    add("");
    long_names_ = has_long_text(ast) || has_long_text(data_dict);
    runtime_ = logic::needs_runtime(ast);
    large_numbers_ = has_large_number(ast) || has_large_number(data_dict);
    if (runtime_ || long_names_)
        for (const auto& l : logic::short_names()) add(l);
    if (runtime_)
        for (const auto& l : logic::Encoder::runtime()) add(l);
    generate_data_declarations();
    gap_helper_at_ = code.lines.size();
    add("model = gp.Model('OPLModel')");
    if (runtime_) {
        // A binary left within the default integrality tolerance of 0 or 1 lets a bounded row
        // slip past an indicator by more than the strict margin: keep the binaries exact. Presolve
        // still let indicator rows slip by the margin (x != y held at x == y, a violation of 1e-5
        // reported as optimal): integrality focus keeps the solution faithful to them.
        add("model.setParam(GRB.Param.IntFeasTol, 1e-9)");
        add("model.setParam(GRB.Param.IntegralityFocus, 1)");
        // Presolve's faults on indicator rows are met by the solve frame (solve_frame.cpp).
    }
    add("");
    generate_declarations(ast.at("declarations"));
    generate_objective(ast.at("objective"));
    collect_variable_bounds(ast.get("constraints", Value::list()));
    generate_constraints(ast.at("constraints"));

    generate_solve_report();
    add("results_container['gurobi_output'] = results");
    if (gap_helper_used_ || whole_helper_used_ || var_helper_used_ || position_helper_used_ || like_helper_used_) {
        std::vector<std::string> helpers;
        if (gap_helper_used_)
            helpers = {"# An entry the data leaves out is passed over in a sum where its index lies outside the",
                       "# parameter's index set; anywhere else it is an error in the data."};
        if (gap_helper_used_ || whole_helper_used_ || var_helper_used_ || position_helper_used_)
            helpers.insert(helpers.end(), {
                "try:",
                "    from zemra.model_faults import SemanticError as _ZM_DataError",
                "except ImportError:",
                "    class _ZM_DataError(LookupError):",
                "        def __init__(self, message, lineno=None):",
                "            super().__init__(message)",
                "            self.lineno = lineno",
                "        def __str__(self):",
                "            return self.args[0]"});
        if (gap_helper_used_)
            helpers.insert(helpers.end(), {
                "def _zm_gap(name, idx, dims, line, text=None):",
                "    if dims is not None and not all(d is not None and k in d for k, d in zip(idx, dims)):",
                "        return False",
                "    raise _ZM_DataError(text or f\"Parameter or variable '{name}' with indices {list(idx)!r} not found in environment.\", line)"});
        if (var_helper_used_)
            helpers.insert(helpers.end(), {
                "# A variable read at an index value outside its declared dimensions: the model's mistake.",
                "def _zm_var_at(var, idx, name, doms, line):",
                "    try:",
                "        return var[idx[0] if len(idx) == 1 else idx]",
                "    except (KeyError, TypeError):",
                "        pass",
                "    shown = [int(k) if isinstance(k, float) and k.is_integer() else int(k) if isinstance(k, bool) else k for k in idx]",
                "    miss = [f'{k} not in {label}' for k, (label, d) in zip(shown, doms) if d is not None and not (isinstance(k, (int, float, str, tuple)) and k in d)]",
                "    detail = ' (' + '; '.join(miss) + ')' if miss else ''",
                "    raise _ZM_DataError(f\"Index {shown!r} for '{name}' is out of declared domain{detail}\", line)"});
        if (whole_helper_used_)
            helpers.insert(helpers.end(), {
                "# A loop bound known only as the loops run: a whole number, or the model's mistake.",
                "def _zm_whole(v, line, what='the range of a loop'):",
                "    if isinstance(v, float):",
                "        if not (math.isfinite(v) and v == int(v)):",
                "            raise _ZM_DataError(f'{what} has the bound {v!r}, which is not a whole number', line)",
                "        return int(v)",
                "    return v"});
        if (like_helper_used_)
            helpers.insert(helpers.end(), {
                "# A variable named more than once in a sum: its terms summed once, with compensation, as",
                "# Gurobi would add them in order and drift (0.001*b + b - b + ... is 0.001*b). Terms that",
                "# cancel to within the rounding of their decimals (0.5 + 0.1 - 0.6) cancel: their exact",
                "# binary sum, 3e-17, is no coefficient the model wrote.",
                "def _zm_like(e):",
                "    if not isinstance(e, gp.LinExpr):",
                "        return e",
                "    terms = {}",
                "    for k in range(e.size()):",
                "        terms.setdefault(e.getVar(k), []).append(e.getCoeff(k))",
                "    return gp.LinExpr([_zm_cancel(c) for c in terms.values()], list(terms)) + e.getConstant()",
                "",
                "def _zm_cancel(c):",
                "    s = math.fsum(c)",
                "    return 0.0 if len(c) > 1 and abs(s) <= 16 * 2.0 ** -52 * math.fsum(map(abs, c)) else s"});
        if (position_helper_used_)
            helpers.insert(helpers.end(), {
                "# A list position from an index that may be a float: 2.0 reads entry 2.",
                "def _zm_pos(v):",
                "    return int(v) if isinstance(v, float) and v.is_integer() else v"});
        helpers.push_back("");
        code.lines.insert(code.lines.begin() + static_cast<std::ptrdiff_t>(gap_helper_at_), helpers.begin(),
                          helpers.end());
    }
    generated_ = true;
    // Data and names are written as literals, so the program needs no rewrite of the words
    // true and false: a program-wide rewrite would corrupt text data that holds them.
    return code.join();
}

// A refusal of one statement is a SemanticError carrying the statement's model line, whatever
// part of the generator found it: the command and the servers name that line as for any
// other error in the model.
void with_line(const Value& node, const std::function<void()>& f) {
    const Value* line = node.is_dict() ? node.find("lineno") : nullptr;
    std::optional<long> at;
    if (line && line->is_intlike()) at = line->as_int();
    try {
        f();
    } catch (SemanticError& e) {
        if (!e.lineno && at) throw SemanticError(e.what(), at);
        throw;
    } catch (ValueError& e) {
        throw SemanticError(e.what(), at);
    } catch (NotImplementedError& e) {
        throw SemanticError(e.what(), at);
    }
}

void GurobiCodeGenerator::generate_objective(const Value& objective) {
    if (!objective.is_dict()) throw TypeError("the objective must be a dict");
    Value type = objective.at("type");
    const char* sense = type == Value("maximize") ? "GRB.MAXIMIZE" : "GRB.MINIMIZE";
    const Value& expr = objective.at("expression");
    Expr e;
    LineGuard at(statement_line_, objective);
    with_line(objective, [&] {
        check_row_values(expr, Scope{}, "the objective");
        if (auto k = constant_part(expr, Scope{}); k && std::isnan(*k))
            throw SemanticError("The value nan in the objective is not a number");
        e = traverse(expr, Scope{});
    });
    std::string text = e.number ? e.number->repr() : e.text;
    if (e.number && e.number->is_float() && !std::isfinite(e.number->as_double()))
        text = "float('" + e.number->repr() + "')";
    add("model.setObjective(" + text + ", " + sense + ")");
    add("");
}

void GurobiCodeGenerator::generate_constraints(const Value& constraints) {
    add("# Constraints");
    if (!constraints.is_list()) throw TypeError("the syntax tree's 'constraints' must be a list");
    size_t i = 0;
    for (const auto& c : constraints.items()) generate_single_constraint(c, "c" + std::to_string(i++), Scope{});
    add("");
}

namespace {
struct LabelGuard {
    std::optional<std::string>& slot;
    std::optional<std::string> saved;
    explicit LabelGuard(std::optional<std::string>& s) : slot(s), saved(s) {}
    ~LabelGuard() { slot = saved; }
};

}  // namespace

void GurobiCodeGenerator::generate_single_constraint(const Value& node, const std::string& prefix, const Scope& scope) {
    LabelGuard guard(active_label);
    LineGuard at(statement_line_, node);
    if (node.is_dict() && node.find("label") && (!active_label || active_label->empty())) {
        const Value& label = *node.find("label");
        // A name is text: a label of another kind is named by its printed form.
        active_label = label.is_str() ? label.repr() : str_repr(label.str());
    }
    const Value& type = node.at("type");
    std::string t = type.is_str() ? type.as_str() : type.str();
    struct NameGuard {
        logic::Encoder& e;
        std::string saved;
        std::optional<long> line;
        ~NameGuard() {
            e.set_name(saved);
            e.set_line(line);
        }
    } name_guard{*logic_, logic_->name(), logic_->line()};
    logic_->set_name(format_name_expr(prefix));
    logic_->set_line(statement_line_);
    with_line(statement_line_ ? Value::dict({{"lineno", Value(static_cast<int64_t>(*statement_line_))}}) : node, [&] {
        if (t == "constraint")
            constraint_constraint(node, prefix, scope);
        else if (t == "forall_constraint")
            constraint_forall(node, prefix, scope);
        else if (t == "implication_constraint")
            constraint_implication(node, prefix, scope);
        else
            throw NotImplementedError("Constraint type '" + t + "' is not supported by the Gurobi code generator.");
    });
}

std::string GurobiCodeGenerator::format_name_expr(const std::string& prefix, const std::string& suffix) const {
    std::string text;
    if (active_label && !active_label->empty())
        text = suffix.empty() ? *active_label : "(" + *active_label + " + " + str_repr(suffix) + ")";
    else
        text = str_repr(prefix + suffix);
    return fit_name(text);
}

std::string GurobiCodeGenerator::fit_name(const std::string& text) const {
    return long_names_ ? "_zm_short(" + text + ")" : text;
}

std::string GurobiCodeGenerator::compute_label_expr(const Value& tmpl) const {
    if (!tmpl.is_dict()) throw TypeError("a label template must be a dict");
    const Value* n = tmpl.find("name");
    std::string base = n ? (n->is_str() ? str_repr(n->as_str()) : n->repr()) : str_repr("ct");
    Value its = tmpl.get("iterators");
    if (!its.is_sequence() || its.items().empty()) return base;
    std::string joined;
    for (const auto& it : its.items()) {
        if (!it.is_str()) throw TypeError("label iterators must be names");
        if (!joined.empty()) joined += ", ";
        joined += py(it.as_str());
    }
    return "(" + base + " + '[' + ','.join(str(v) for v in [" + joined + "]) + ']')";
}

}  // namespace zemra::apigen
