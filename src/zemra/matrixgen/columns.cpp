// The variable section: decision-variable declarations become named columns with bounds and
// integrality marks, and the column lists are written into the program.
#include <algorithm>
#include <cmath>
#include <new>

#include "zemra/matrixgen/columns_util.hpp"
#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/generator.hpp"
#include "zemra/matrixgen/program_text.hpp"
#include "zemra/platform/tuple_sets.hpp"

namespace zemra::matrixgen {

using colutil::is_type;
using colutil::iterate_values;
using colutil::rat;
using colutil::rget;

namespace {

constexpr int kDebug = 10;

// The one rule from a declared variable type to a column's bounds and integrality mark.
Bound type_bound(const Value& vtype, int& integral) {
    const std::string t = vtype.is_str() ? vtype.as_str() : std::string();
    if (t == "boolean") { integral = 1; return {Value(0), Value(1)}; }
    if (t == "int+") { integral = 1; return {Value(0), Value()}; }
    if (t == "int") { integral = 1; return {Value(), Value()}; }
    if (t == "float+") { integral = 0; return {Value(0), Value()}; }
    integral = 0;
    return {Value(), Value()};
}

Coefs::ColumnRef add_column(SciPyCSCCodeGenerator& g, std::string vname, const Value& vtype,
                           std::vector<std::string>& var_names, BoundTable& bounds,
                           std::vector<int>& integrality) {
    var_names.push_back(std::move(vname));
    Coefs::ColumnRef entry = g.var_indices.put(var_names.back(), static_cast<int64_t>(var_names.size()) - 1);
    int integral = 0;
    bounds.push_back(type_bound(vtype, integral));
    integrality.push_back(integral);
    return entry;
}

void check_lists(const Value& decl) {
    if (!decl.is_dict()) throw TypeError("argument 'decl' must be dict, not " + std::string(kind_name(decl.kind())));
}

const std::string& str_of(const Value& v, const char* what) {
    if (!v.is_str()) throw TypeError(std::string(what) + " must be str, not " + kind_name(v.kind()));
    return v.as_str();
}

// The text of an index value in a column name. An integral float is written as the integer
// it equals: references reach the column with subscripts normalised that way (1.0 -> 1).
std::string index_text(const Value& v) {
    if (v.is_float()) {
        double d = v.as_double();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return py_int(v).str();
    }
    return v.str();
}


// Runs `f`; a SemanticError without a line learns the declaration's name and line, so that an
// unreadable bound or dimension points at the line that holds it.
template <class F>
void at_declaration(const Value& decl, F&& f) {
    try {
        f();
    } catch (const SemanticError& e) {
        Value line = rget(decl, "lineno");
        if (e.lineno || !line.is_int()) throw;
        throw SemanticError(std::string(e.what()) + " in the declaration of '" + rget(decl, "name").str() + "' (line " +
                                line.str() + ")",
                            static_cast<long>(line.as_int()));
    }
}

std::string list_text(const std::vector<std::string>& names) {
    std::string s = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += str_repr(names[i]);
    }
    return s + "]";
}

}  // namespace

void SciPyCSCCodeGenerator::_handle_scalar_variable_declaration(const Value& decl, std::vector<std::string>& names,
                                                                BoundTable& bnds, std::vector<int>& integ) {
    check_lists(decl);
    const std::string& name = str_of(rat(decl, "name"), "variable name");
    add_column(*this, name, rget(decl, "var_type"), names, bnds, integ);
}

void SciPyCSCCodeGenerator::_handle_tuple_type_declaration(const Value& decl) {
    const Value& fields = rat(decl, "fields");
    const Value& name = rat(decl, "name");
    if (!tuple_types) throw AttributeError("'SciPyCSCCodeGenerator' object has no attribute 'tuple_types'");
    tuple_types->as_dict().set(name, fields);
}

void SciPyCSCCodeGenerator::_handle_indexed_variable_declaration(const Value& decl, std::vector<std::string>& names,
                                                                 BoundTable& bnds, std::vector<int>& integ) {
    check_lists(decl);
    const py::Logger& log = module_logger();
    const bool dbg = log.enabled_for(kDebug);
    const std::string& name = str_of(rat(decl, "name"), "variable name");
    const Value& dims = rat(decl, "dimensions");
    if (dbg)
        log.log(kDebug, "[SciPyCSCCodeGenerator] _handle_indexed_variable_declaration: name=" + name +
                            ", dims=" + dims.str());
    const Value vtype = rget(decl, "var_type");
    ValueList dim_list = iterate_values(dims);

    if (dim_list.size() == 1 && rat(dim_list[0], "type") == Value("named_set_dimension")) {
        const Value& set_name_v = rat(dim_list[0], "name");
        const std::string& set_name = str_of(set_name_v, "set name");
        Value set_decl = _find_decl(set_name);
        ValueList elements;
        if (set_decl.is_dict() && set_decl.truthy() &&
            (is_type(set_decl, "set_of_tuples") || is_type(set_decl, "set_of_tuples_external"))) {
            elements = get_tuple_set(set_name, ast, data_dict).items();
        } else if (data_dict.as_dict().contains(set_name_v)) {
            elements = iterate_values(data_dict.as_dict().at(set_name_v));
        } else if (set_decl.is_dict() && set_decl.truthy()) {
            Value v = set_decl.as_dict().get("value");
            if (v.truthy()) elements = iterate_values(v);
        }
        if (dbg)
            log.log(kDebug, "[SciPyCSCCodeGenerator] Elements for " + name + " over " + set_name + ": " +
                                Value::list(elements).str());
        const int64_t first = static_cast<int64_t>(names.size());
        for (const auto& k : elements) {
            std::string vname = k.is_tuple() ? name + "[" + k.repr() + "]" : name + "_" + index_text(k);
            if (auto f = var_indices.find(vname); f != var_indices.end() && f->second >= first) {
                const Value& earlier = elements[static_cast<size_t>(f->second - first)];
                if (earlier != k)
                    vname = _separate_meeting_indices(name, vname, Value::tuple({earlier}), Value::tuple({k}));
            }
            add_column(*this, std::move(vname), vtype, names, bnds, integ);
        }
        return;
    }

    if (dbg) log.log(kDebug, "[SciPyCSCCodeGenerator] Fallback for " + name + ", dims=" + dims.str());
    std::vector<ValueList> dim_ranges;
    std::vector<std::string> symbolic;
    auto int_dim = [&](const Value& start, const Value& end, const char* what) {
        Value s = _eval_bound(start);
        Value e = _eval_bound(end);
        if (dbg)
            log.log(kDebug, std::string("[SciPyCSCCodeGenerator] ") + what + " for " + name + ": start=" + s.str() +
                                ", end=" + e.str());
        int64_t a = py_int(s).as_int(), b = py_int(e).as_int();
        ValueList vals;
        if (b >= a) vals.reserve(static_cast<size_t>(b - a) + 1);
        for (int64_t i = a; i <= b; ++i) vals.emplace_back(i);
        dim_ranges.push_back(std::move(vals));
        symbolic.push_back("range(" + _emit_symbolic_expr(start) + ", " + _emit_symbolic_expr(end) + " + 1)");
    };
    for (const auto& dim : dim_list) {
        const Value& kind = rat(dim, "type");
        if (kind == Value("range_index")) {
            int_dim(rat(dim, "start"), rat(dim, "end"), "Range");
        } else if (kind == Value("named_range_dimension")) {
            const Value& rname = rat(dim, "name");
            Value rng;
            for (const auto& d : iterate_values(rat(ast, "declarations"))) {
                if (rat(d, "type") == Value("range_declaration_inline") && rat(d, "name") == rname) {
                    rng = d;
                    break;
                }
            }
            if (rng.is_none()) {
                // A range declared external comes from the data as a range record.
                Value rd = data_dict.as_dict().get(rname);
                if (!rd.is_dict() || rd.as_dict().get("type") != Value("range_data"))
                    throw _not_found_error("range", rname);
                int_dim(Value::dict({{Value("type"), Value("number")}, {Value("value"), rat(rd, "start")}}),
                        Value::dict({{Value("type"), Value("number")}, {Value("value"), rat(rd, "end")}}),
                        "Named range");
                continue;
            }
            at_declaration(rng, [&] { int_dim(rat(rng, "start"), rat(rng, "end"), "Named range"); });
        } else if (kind == Value("named_set_dimension")) {
            const Value& set_name_v = rat(dim, "name");
            const std::string& set_name = str_of(set_name_v, "set name");
            Value set_decl = _find_decl(set_name);
            ValueList vals;
            if (set_decl.is_dict() && set_decl.truthy() &&
                (is_type(set_decl, "set_of_tuples") || is_type(set_decl, "set_of_tuples_external")))
                vals = get_tuple_set(set_name, ast, data_dict).items();
            else if (data_dict.as_dict().contains(set_name_v))
                vals = iterate_values(data_dict.as_dict().at(set_name_v));
            if (dbg)
                log.log(kDebug, "[SciPyCSCCodeGenerator] Named set for " + name + ": " + Value::list(vals).str());
            dim_ranges.push_back(std::move(vals));
            symbolic.push_back(set_name);
        }
    }
    std::string ranges;
    for (size_t i = 0; i < symbolic.size(); ++i) ranges += (i ? ", " : "") + symbolic[i];
    _add_code_line(progtext::one_line("# OPL: dvar " + vtype.str() + " " + name + "[" + ranges + "]"));

    // Cartesian product, first dimension slowest; value texts computed once per dimension.
    std::vector<std::vector<std::string>> texts(dim_ranges.size());
    size_t total = 1;
    for (size_t d = 0; d < dim_ranges.size(); ++d) {
        for (const auto& v : dim_ranges[d]) texts[d].push_back(index_text(v));
        // A product too large to hold fails at once (MemoryError), never after filling memory.
        if (!dim_ranges[d].empty() && total > (size_t{1} << 40) / dim_ranges[d].size()) throw std::bad_alloc();
        total *= dim_ranges[d].size();
    }
    if (total == 0) return;
    // Over integer ranges only, a column's position follows from its indices (see fast_sums.cpp).
    bool int_ranges = true;
    for (const auto& d : dim_ranges)
        for (size_t k = 0; k < d.size() && int_ranges; ++k)
            int_ranges = d[k].is_int() && d[k].as_int() == d[0].as_int() + static_cast<int64_t>(k);
    ColumnGrid* grid = nullptr;
    if (int_ranges) {
        grid = &column_grids_[name];
        *grid = ColumnGrid{};
        grid->first = static_cast<int64_t>(names.size());
        for (const auto& d : dim_ranges) {
            grid->start.push_back(d[0].as_int());
            grid->size.push_back(static_cast<int64_t>(d.size()));
        }
        grid->nodes.reserve(total);
    } else {
        column_grids_.erase(name);
    }
    names.reserve(names.size() + total);
    bnds.reserve(bnds.size() + total);
    integ.reserve(integ.size() + total);
    var_indices.reserve(var_indices.size() + total);
    const int64_t first = static_cast<int64_t>(names.size());
    auto key_at = [&](const std::vector<size_t>& at) {
        ValueList key;
        for (size_t d = 0; d < at.size(); ++d) key.push_back(dim_ranges[d][at[d]]);
        return Value::tuple(std::move(key));
    };
    std::vector<size_t> pos(dim_ranges.size(), 0);
    while (true) {
        std::string vname = name + "_";
        for (size_t d = 0; d < pos.size(); ++d) {
            if (d) vname += "_";
            vname += texts[d][pos[d]];
        }
        // Distinct integers always give distinct names: only other index kinds can clash.
        if (auto f = grid ? var_indices.end() : var_indices.find(vname); f != var_indices.end() && f->second >= first) {
            // Decode the earlier column's combination (last dimension fastest).
            std::vector<size_t> at(pos.size());
            size_t rest = static_cast<size_t>(f->second - first);
            for (size_t d = pos.size(); d-- > 0;) {
                at[d] = rest % dim_ranges[d].size();
                rest /= dim_ranges[d].size();
            }
            Value earlier = key_at(at), now = key_at(pos);
            if (earlier != now) vname = _separate_meeting_indices(name, vname, earlier, now);
        }
        if (dbg) log.log(kDebug, "[SciPyCSCCodeGenerator] Adding range-indexed variable: " + vname);
        Coefs::ColumnRef entry = add_column(*this, std::move(vname), vtype, names, bnds, integ);
        if (grid) grid->nodes.push_back(entry);
        size_t d = pos.size();
        while (d > 0) {
            --d;
            if (++pos[d] < texts[d].size()) break;
            pos[d] = 0;
            if (d == 0) return;
        }
        if (pos.empty()) return;
    }
}

// Two distinct index values whose texts give one column name would be read as one column, so
// the model would silently lose a variable: the later one gets a column name of its own.
std::string SciPyCSCCodeGenerator::_separate_meeting_indices(const std::string& var, const std::string& column,
                                                             const Value& earlier, const Value& key) {
    auto& owners = index_clashes_[column];
    if (owners.empty()) owners.emplace_back(earlier, column);
    std::string fresh;
    for (int k = 2; fresh.empty() || var_indices.count(fresh); ++k) fresh = column + "#" + std::to_string(k);
    owners.emplace_back(key, fresh);
    const std::string shown = (key.items().size() == 1 ? key.items()[0] : key).repr();
    const std::string first = (earlier.items().size() == 1 ? earlier.items()[0] : earlier).repr();
    const std::string message = "Variable '" + var + "' has distinct indices " + first + " and " + shown +
                                " that both give the column name " + str_repr(column) + "; the column of " + shown +
                                " is named " + str_repr(fresh) + " instead.";
    _record_warning(message);
    module_logger().warning([&] { return message; });
    return fresh;
}

const std::string& SciPyCSCCodeGenerator::_clash_column(const std::string& name, const ValueList& key) const {
    if (index_clashes_.empty()) return name;
    auto it = index_clashes_.find(name);
    if (it == index_clashes_.end()) return name;
    Value k = Value::tuple(key);
    for (const auto& [owner_key, column] : it->second)
        if (owner_key == k) return column;
    return name;
}

void SciPyCSCCodeGenerator::_build_variables() {
    index_clashes_.clear();
    _add_code_line("# Variable definitions");
    std::vector<std::string> names;
    BoundTable bnds;
    std::vector<int> integ;
    const Value& decls = rat(ast, "declarations");
    tuple_types = Value::dict();
    static const char* const kPassed[] = {
        "range_declaration_inline", "range_declaration_external", "set_declaration", "parameter_inline",
        "parameter_inline_indexed", "parameter_external", "parameter_external_indexed",
        "parameter_external_explicit", "parameter_external_explicit_indexed"};
    static const char* const kSetKinds[] = {"set_of_tuples", "set_of_tuples_external", "typed_set",
                                            "typed_set_external", "tuple_array", "tuple_array_external"};
    auto one_of = [](const Value& t, const auto& kinds) {
        for (const char* k : kinds)
            if (t == Value(k)) return true;
        return false;
    };
    // Before "# Variable definitions"; without program text (the solver-array path) no line was written.
    const size_t code_mark = emit_text_ ? code.lines.size() - 1 : code.lines.size();
    std::vector<VarSpan> spans;
    for (const auto& decl : iterate_values(decls)) {
        Value t0 = rget(decl, "type");
        if (t0 == Value("dexpr") || t0 == Value("dexpr_indexed")) continue;
        const Value& t = rat(decl, "type");
        const size_t first = names.size();
        if (one_of(t, kPassed)) continue;
        _at_statement(decl, [&] {
            if (t == Value("tuple_type")) _handle_tuple_type_declaration(decl);
            else if (one_of(t, kSetKinds)) _handle_set_of_tuples_declaration(decl, data_dict);
            else if (t == Value("dvar")) _handle_scalar_variable_declaration(decl, names, bnds, integ);
            else if (t == Value("dvar_indexed"))
                at_declaration(decl, [&] { _handle_indexed_variable_declaration(decl, names, bnds, integ); });
            else throw SemanticError("Unsupported declaration type: " + t.str());
        });
        if (names.size() > first) spans.push_back({decl, first, names.size()});
    }
    if (var_indices.size() != names.size() && _separate_meeting_variables(spans, names)) {
        // Built again from the start under the new names: no line or column of this round stays.
        if (code.lines.size() > code_mark) code.lines.resize(code_mark);
        var_indices.clear();
        column_grids_.clear();  // their entries point into the index just cleared
        last_column_ = nullptr;
        return _build_variables();
    }
    _record_column_owners(spans, names.size());
    Value constraints = ast.as_dict().get("constraints", Value::list());
    _tighten_bounds_from_constraints(bnds, names, var_indices, constraints);
    // Bounds proven from an earlier generation's rows are stated as column bounds: the
    // encoders fold comparisons and skip rows that these bounds imply, and the rows they were
    // proven from may be among them. Unstated, they would vanish with the rows they rest on.
    for (auto& [name, ends] : extra_bounds_) {
        auto it = var_indices.find(name);
        if (it == var_indices.end() || it->second < 0 || static_cast<size_t>(it->second) >= bnds.size()) continue;
        const size_t i = static_cast<size_t>(it->second);
        auto& [lo, hi] = ends;
        if (i < integ.size() && integ[i]) {
            // Whole ends, rounded outward past what the relaxation's tolerance may have shaved
            // off: a looser bound is still a bound, a tighter one would cut off a point.
            constexpr double kSolveTol = 1e-6;
            if (lo && std::isfinite(*lo)) lo = std::ceil(*lo - kSolveTol) + 0.0;
            if (hi && std::isfinite(*hi)) hi = std::floor(*hi + kSolveTol) + 0.0;
        }
        if (lo && std::isfinite(*lo) && (!bnds.lo(i).is_number() || *lo > bnds.lo(i).as_double()))
            bnds.set_lo(i, Value(*lo));
        if (hi && std::isfinite(*hi) && (!bnds.hi(i).is_number() || *hi < bnds.hi(i).as_double()))
            bnds.set_hi(i, Value(*hi));
    }
    // An integral column takes only whole values: a fractional end (b >= 0.5) moves inward,
    // so the solver never sees it; the tolerance keeps 2.9999999999 at 3. An interval left
    // empty makes the model infeasible, as it should.
    for (size_t i = 0; i < bnds.size() && i < integ.size(); ++i) {
        if (!integ[i]) continue;
        constexpr double kTol = 1e-9;
        auto inward = [&](const Value& end, bool lower) -> std::optional<Value> {
            if (!end.is_float()) return std::nullopt;
            double v = end.as_double();
            if (!std::isfinite(v)) return std::nullopt;
            double r = lower ? std::ceil(v - kTol) : std::floor(v + kTol);
            if (r == v) return std::nullopt;
            return Value(r + 0.0);  // -1e-7 rounds up to 0, not to -0.0
        };
        if (auto lo = inward(bnds.lo(i), true)) bnds.set_lo(i, *lo);
        if (auto hi = inward(bnds.hi(i), false)) bnds.set_hi(i, *hi);
    }
    var_names = std::move(names);
    bounds = std::move(bnds);
    integrality = std::move(integ);

    if (!emit_text_) return;  // the lines below grow with the columns
    _add_code_line("var_names = " + list_text(var_names));
    for (const auto& n : var_names) {
        if (n.find('[') != std::string::npos) continue;
        size_t us = n.find('_');
        if (us == std::string::npos) continue;
        std::string base = n.substr(0, us), rest = n.substr(us + 1);
        std::string flat;
        for (char ch : rest)
            if (ch != '_') flat += ch;
        if (!base.empty() && !rest.empty() && colutil::is_alnum_text(flat))
            _add_code_line(progtext::one_line("# Alias: " + base + "['" + rest + "']"));
    }
    std::string btext = "[";
    for (size_t i = 0; i < bounds.size(); ++i) {
        if (i) btext += ", ";
        btext += "[" + progtext::py_literal(bounds.lo(i)) + ", " + progtext::py_literal(bounds.hi(i)) + "]";
    }
    _add_code_line("bounds = " + btext + "]");
    std::string itext = "[";
    for (size_t i = 0; i < integrality->size(); ++i) itext += (i ? ", " : "") + std::to_string((*integrality)[i]);
    _add_code_line("integrality = " + itext + "]");
}

namespace {

// Every reference to variable `from` below `root` now names `to`: name nodes for a scalar,
// indexed_name nodes for an indexed variable. An iterator of the same name hides it. The walk
// keeps its own stack, so a long chain of additions is no deep recursion.
void rename_references(const Value& root, const Value& from, const Value& to, bool indexed) {
    std::vector<Value> stack{root};
    while (!stack.empty()) {
        Value node = std::move(stack.back());
        stack.pop_back();
        if (node.is_list()) {
            for (const Value& v : node.items()) stack.push_back(v);
            continue;
        }
        if (!node.is_dict()) continue;
        Dict& d = node.as_dict();
        if (const Value* its = d.find("iterators"); its && its->is_list()) {
            bool hidden = false;
            for (const Value& it : its->items()) hidden = hidden || (it.is_dict() && it.get("iterator") == from);
            if (hidden) continue;
        }
        const Value type = d.get("type");
        const char* key = indexed ? "name" : "value";
        if (type == Value(indexed ? "indexed_name" : "name") && d.get(key) == from) d.set(Value(key), to);
        d.for_each([&](const Value&, const Value& v) {
            if (v.is_dict() || v.is_list()) stack.push_back(v);
        });
    }
}

}  // namespace

bool SciPyCSCCodeGenerator::_separate_meeting_variables(const std::vector<VarSpan>& spans,
                                                        const std::vector<std::string>& names) {
    // The declaration of each column, then, for every name two declarations share, the one of
    // them that gives way.
    std::vector<size_t> owner(names.size());
    for (size_t s = 0; s < spans.size(); ++s)
        for (size_t i = spans[s].first; i < spans[s].end; ++i) owner[i] = s;
    std::unordered_map<std::string, size_t> first_owner;
    std::vector<bool> rename(spans.size(), false);
    std::optional<std::pair<size_t, size_t>> pair_seen;
    for (size_t i = 0; i < names.size(); ++i) {
        auto [it, fresh] = first_owner.emplace(names[i], owner[i]);
        if (fresh || it->second == owner[i]) continue;
        const size_t a = it->second, b = owner[i];
        // Two declarations of one name are the parser's to refuse; they keep sharing here.
        if (rget(spans[a].decl, "name") == rget(spans[b].decl, "name") || rename[a] || rename[b]) continue;
        const size_t na = spans[a].end - spans[a].first, nb = spans[b].end - spans[b].first;
        rename[na < nb ? a : b] = true;
        pair_seen = {a, b};
    }
    if (!pair_seen) return false;
    // A renamed column could meet yet another name; that settles within a few rounds.
    if (++variable_renames_ > 8) {
        auto describe = [&](size_t s) {
            Value line = rget(spans[s].decl, "lineno");
            return "'" + rget(spans[s].decl, "name").str() + "'" + (line.is_int() ? " (line " + line.str() + ")" : "");
        };
        throw SemanticError("Variables " + describe(pair_seen->first) + " and " + describe(pair_seen->second) +
                            " give the same column names.");
    }
    std::unordered_set<std::string> taken(names.begin(), names.end());
    for (size_t s = 0; s < spans.size(); ++s) {
        if (!rename[s]) continue;
        const Value& decl = spans[s].decl;
        const std::string old = rget(decl, "name").str();
        const bool indexed = rget(decl, "type") == Value("dvar_indexed");
        auto free = [&](const std::string& cand) {
            if (taken.count(cand) || !_find_decl(cand).is_none()) return false;
            const std::string prefix = cand + "_";
            for (const auto& n : taken)
                if (n.compare(0, prefix.size(), prefix) == 0) return false;
            return true;
        };
        std::string fresh;
        for (int k = 2; fresh.empty() || !free(fresh); ++k) fresh = old + "#" + std::to_string(k);
        taken.insert(fresh);
        decl.as_dict().set(Value("name"), Value(fresh));
        for (const char* part : {"objective", "constraints"})
            if (const Value* p = ast.as_dict().find(part)) rename_references(*p, Value(old), Value(fresh), indexed);
        const std::string message = "Variable '" + old +
                                    "' gives column names that another variable gives; its columns are named '" +
                                    fresh + "' instead.";
        _record_warning(message);
        module_logger().warning([&] { return message; });
    }
    // Answers kept under the old names are stale now.
    decl_index_.reset();
    typed_decl_cache_.clear();
    start_cache_.clear();
    expr_evaluator.reset();
    return true;
}

std::pair<Value, Value> SciPyCSCCodeGenerator::_infer_var_bounds(const std::string& vname) {
    if (auto it = var_indices.find(vname); it != var_indices.end()) {
        if (it->second >= 0 && static_cast<size_t>(it->second) < bounds.size()) {
            const Bound b = bounds[static_cast<size_t>(it->second)];
            return {b.lo, b.hi};
        }
    }
    auto lookup = [&](const std::string& key) -> std::pair<Value, Value> {
        Value lo, hi;
        if (collected_lbs)
            if (auto f = collected_lbs->find(key); f != collected_lbs->end()) lo = Value(f->second);
        if (collected_ubs)
            if (auto f = collected_ubs->find(key); f != collected_ubs->end()) hi = Value(f->second);
        return {lo, hi};
    };
    auto by_name = lookup(vname);
    if (!by_name.first.is_none() || !by_name.second.is_none()) return by_name;
    // Base name: an ASCII letter and letters or digits, up to the first "_" (the rest of the
    // name must stay on one line, as the pattern's "." requires).
    auto alpha = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (vname.empty() || !alpha(vname[0])) return {Value(), Value()};
    size_t i = 1;
    while (i < vname.size() && (alpha(vname[i]) || digit(vname[i]))) ++i;
    if (i < vname.size()) {
        if (vname[i] != '_') return {Value(), Value()};
        size_t nl = vname.find('\n', i);
        if (nl != std::string::npos && nl != vname.size() - 1) return {Value(), Value()};
    }
    auto by_base = lookup(vname.substr(0, i));
    if (!by_base.first.is_none() || !by_base.second.is_none()) return by_base;
    return {Value(), Value()};
}

std::optional<Value> SciPyCSCCodeGenerator::attr_columns(const std::string& name) const {
    if (name == "tuple_types" && tuple_types) return *tuple_types;
    return std::nullopt;
}

}  // namespace zemra::matrixgen
