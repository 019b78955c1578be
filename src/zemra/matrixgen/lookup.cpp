// Name lookup: a name (with or without index values) to an iterator value, a decision-variable
// column, a data value or an inline parameter value, and the evaluation of index text.
#include <charconv>
#include <cmath>
#include <functional>

#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/index_text.hpp"

namespace zemra::matrixgen {

namespace {

// One shared object serves each missing name that reads as zero. The functions below return
// LookupResult by value, so a caller gets its own copy and cannot alter this one.
const LookupResult& zero_result() {
    static const LookupResult r{false, Value(0.0), false};
    return r;
}

// A null pointer means a read without indices and prints as "None", so a message tells x from
// x[...].
std::string list_str(const ValueList* indices) { return indices ? Value::list(*indices).str() : "None"; }

std::string env_str(const Env& env) { return env.to_dict().str(); }

std::string type_display(const Value& v) { return std::string("<class '") + kind_name(v.kind()) + "'>"; }

// A float with an integral value as that int; ints (and bools) as plain ints.
Value integral_or_self(const Value& v) {
    // Only floats are changed: 3.0 becomes 3 and 2.5 stays 2.5. Bools come back as they are, so
    // code that needs a plain int from one converts it itself.
    if (v.is_float()) {
        double d = v.as_double();
        // The size limit comes before the cast because converting a double beyond the int64 range
        // (about 9.22e18) is undefined. Infinities and NaN are turned away first for the same
        // reason.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return Value(static_cast<int64_t>(d));
    }
    return v;
}

bool is_paren(char ch) { return ch == '(' || ch == ')'; }

// Only the parentheses go; commas and spaces stay. "p_(1, 2)" becomes "p_1, 2", so two names
// compare equal only if both went through this function.
std::string strip_parens(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s)
        if (!is_paren(ch)) out.push_back(ch);
    return out;
}

}  // namespace

std::optional<Value> SciPyCSCCodeGenerator::attr_lookup(const std::string& name) const { return std::nullopt; }

// ---------------------------------------------------------------------------------------
// Declarations by name. The syntax tree never changes during generation, so the answers of
// _find_decl are kept: lookups run once per term and must not scan the declarations.

Value SciPyCSCCodeGenerator::_cached_decl(const std::string& name, const char* decl_type) {
    if (decl_type) {
        // The zero character keeps type and name apart in the joined key, so that type "a" with
        // name "bc" and type "ab" with name "c" stay two entries.
        std::string key = std::string(decl_type) + '\0' + name;
        auto it = typed_decl_cache_.find(key);
        if (it != typed_decl_cache_.end()) return it->second;
        Value d = _find_decl(name, decl_type);
        // Whatever _find_decl returned is kept, an empty answer included, so a name without such a
        // declaration is searched for once and not on each term.
        typed_decl_cache_.emplace(std::move(key), d);
        return d;
    }
    // The first untyped lookup builds the whole index, and later ones only read it. A declaration
    // added to the tree afterwards would not be found here.
    if (!decl_index_) {
        std::unordered_map<std::string, Value> index;
        Value decls = ast.get("declarations", Value::list());
        if (decls.is_sequence())
            for (const Value& d : decls.items()) {
                if (!d.is_dict()) continue;
                Value n = d.get("name");
                if (n.is_str()) index.emplace(n.as_str(), d);  // the first of a name wins
            }
        // The index is filled in a local map and moved in at the end, so an exception on the way
        // leaves decl_index_ unset and the next call starts afresh.
        decl_index_ = std::move(index);
    }
    auto it = decl_index_->find(name);
    return it == decl_index_->end() ? Value() : it->second;
}

// ---------------------------------------------------------------------------------------
// The chain

LookupResult SciPyCSCCodeGenerator::_lookup_var_or_param(const std::string& name, const ValueList* indices,
                                                         const Env* env, bool default_zero_if_missing) {
    return _resolve_param_value(name, indices, env, default_zero_if_missing);
}

// Sources are tried in a fixed order: iterator in scope, decision variable, data, inline value,
// and last the zero the caller may ask for. An earlier source hides a later one of the same name,
// so changing the order changes what a model means.
LookupResult SciPyCSCCodeGenerator::_resolve_param_value(const std::string& name, const ValueList* indices,
                                                         const Env* env, bool default_zero_if_missing) {
    static const Env empty_env;
    const Env& e = env ? *env : empty_env;
    if (!indices) {
        // Only a name without indices can be an iterator. With i = 3 in scope, "i" gives 3 even if
        // a column or data value is also called i, while i[1] skips this step.
        if (const Value* v = e.find(name)) return LookupResult{false, *v, false};
    }
    // This call stands outside the try blocks below on purpose: a VariableDomainError must reach
    // the caller. Inside them, an index outside a variable's domain could go on to the data or end
    // as zero.
    if (auto r = _resolve_variable(name, indices)) return *r;
    // Data first, then the model's inline values; only a name that neither gives reads as
    // zero when the caller asks for that.
    try {
        // The last argument is false whatever the caller asked for. With true, a name missing from
        // the data would come back as 0 here and its inline value would never be read.
        return _resolve_parameter(name, indices, e, false);
    } catch (const SemanticError&) {
    }
    try {
        return _resolve_ast_parameter(name, indices);
    } catch (const SemanticError&) {
    }
    // Both sources have thrown by now, so zero stands for a name or index that neither could give.
    if (default_zero_if_missing) return zero_result();
    std::string msg =
        "Parameter or variable '" + name + "' with indices " + list_str(indices) + " not found in environment.";
    module_logger().error([&] { return "[resolve_param_value] SemanticError: " + msg; });
    throw SemanticError(msg);
}

// ---------------------------------------------------------------------------------------
// Decision variables

// Flattening loses the difference between p[1] and p_1, so a column name alone does not say
// which declaration it stands for: each column remembers the one that made it.
void SciPyCSCCodeGenerator::_record_column_owners(const std::vector<VarSpan>& spans, size_t columns) {
    column_owners_.clear();
    // UINT32_MAX marks a column without a declaration. With x over [0,1), p over [1,4) and 6
    // columns, the owners become 0, 1, 1, 1 and the last two keep the mark.
    column_owner_.assign(columns, UINT32_MAX);
    for (const VarSpan& sp : spans) {
        Value n = sp.decl.get("name");
        if (!n.is_str()) continue;
        const auto id = static_cast<uint32_t>(column_owners_.size());
        // The second field is true only for a plain "dvar". It separates a scalar named p_1 from
        // the element p[1], whose flattened name is the same.
        column_owners_.push_back({n.as_str(), sp.decl.get("type") == Value("dvar")});
        // The second bound keeps a span that reaches past the column count from writing outside
        // column_owner_.
        for (size_t i = sp.first; i < sp.end && i < columns; ++i) column_owner_[i] = id;
    }
    owners_known_ = true;
}

bool SciPyCSCCodeGenerator::_column_owned_by(int64_t pos, const std::string& name, bool scalar) const {
    // Until _record_column_owners has run there is nothing to compare with, so the column's name
    // alone decides.
    if (!owners_known_) return true;
    if (pos < 0 || static_cast<size_t>(pos) >= column_owner_.size()) return false;  // an auxiliary column
    const uint32_t id = column_owner_[static_cast<size_t>(pos)];
    // This also catches the UINT32_MAX mark, which is larger than the index of any recorded owner,
    // so a column nobody declared belongs to no name.
    if (id >= column_owners_.size()) return false;
    const ColumnOwner& o = column_owners_[id];
    // Both parts must agree. A read of p[1] that lands on the column of a scalar p_1 fails on the
    // flag, and on the name as well, and the search goes on.
    return o.scalar == scalar && o.name == name;
}

// Finds the column a name and its indices stand for and returns the column's name, not its
// position. It gives nullopt where the name may still be data, and throws VariableDomainError
// where the declaration proves an index out of range, unless lenient_var_domains_ is set.
std::optional<LookupResult> SciPyCSCCodeGenerator::_resolve_variable(const std::string& name,
                                                                     const ValueList* indices) {
    const auto& log = module_logger();
    const bool dbg = lookup_debug_;
    if (!indices) {
        if (auto col = var_indices.find(name); col != var_indices.end() && _column_owned_by(col->second, name, true)) {
            if (dbg) log.debug([&] { return "[resolve_variable] Found scalar variable: " + name; });
            return LookupResult{true, Value(name), false};
        }
        if (dbg) log.debug([&] { return "[resolve_variable] Scalar variable not found: " + name; });
        return std::nullopt;
    }
    // Indices are brought to one form before they become text: 2.0 turns into 2 and true into 1.
    // So x[2.0] and x[2] both ask for "x_2"; otherwise the text of the float would miss the
    // column.
    ValueList norm;
    norm.reserve(indices->size());
    for (const Value& v : *indices) {
        if (v.is_float()) norm.push_back(integral_or_self(v));
        else if (v.is_bool()) norm.emplace_back(static_cast<int64_t>(v.as_int()));
        else norm.push_back(v);
    }
    std::string candidate;
    candidate.reserve(name.size() + 8 * norm.size());
    candidate += name;
    candidate += '_';
    for (size_t i = 0; i < norm.size(); ++i) {
        if (i) candidate += '_';
        if (norm[i].is_int()) {
            // An int64 takes at most 20 characters, sign included, so 24 always suffice and the
            // result's error code needs no test.
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, norm[i].as_int());
            candidate.append(buf, res.ptr);
        } else if (norm[i].is_str()) {
            candidate += norm[i].as_str();
        } else {
            candidate += norm[i].str();
        }
    }
    candidate = _clash_column(candidate, norm);
    std::string norm_text;
    if (dbg) norm_text = Value::list(norm).str();
    if (dbg)
        log.debug([&] { return "[resolve_variable] Trying indexed variable: " + candidate + " (indices=" + norm_text + ")"; });
    // The end iterator stands in when may_hold_head_of says no, which spares the hash lookup for
    // names such as data tables that are read with indices once per term.
    if (auto col = var_indices.may_hold_head_of(name) ? var_indices.find(candidate) : var_indices.end();
        col != var_indices.end() && _column_owned_by(col->second, name, false)) {
        // Within this function only this direct hit sets last_column_. The scalar hit above and
        // the match without parentheses below leave its former value, so it must not be taken for
        // the column of every successful call.
        last_column_ = &*col;
        if (dbg) log.debug([&] { return "[resolve_variable] Found indexed variable: " + candidate; });
        return LookupResult{true, Value(candidate), false};
    }

    // Same column with its tuple written without parentheses. While no column name holds a
    // parenthesis (the usual case) that is a plain lookup of the stripped name; once one does,
    // an index of every column by its paren-free name keeps it a hash lookup.
    {
        // Columns can be taken back and others written in their place, so the index is checked
        // before use. After 5 names were taken in, a list cut to 3 fails the first test, and one
        // cut and grown again to 6 with another fifth name fails the second. Either way the index
        // starts from nothing.
        if (paren_free_upto_ > var_names.size() ||
            (paren_free_upto_ > 0 && var_names[paren_free_upto_ - 1] != paren_free_last_)) {
            paren_free_columns_.clear();
            paren_free_upto_ = 0;
            paren_columns_ = false;
        }
        // Only names added since the last call are visited, so the cost over a whole run grows
        // with the number of columns and not with the number of lookups.
        for (; paren_free_upto_ < var_names.size(); ++paren_free_upto_) {
            const std::string& k = var_names[paren_free_upto_];
            if (!paren_columns_ && k.find_first_of("()") != std::string::npos) {
                paren_columns_ = true;
                // Nothing was stored while no name held a parenthesis, so the first one that does
                // brings in all names before it; the name itself follows below. As emplace does
                // not overwrite, the earliest column keeps a shared stripped name.
                for (size_t j = 0; j < paren_free_upto_; ++j) paren_free_columns_.emplace(var_names[j], var_names[j]);
            }
            if (paren_columns_) paren_free_columns_.emplace(strip_parens(k), k);
        }
        // The copy is made only when the last name has changed, since this line runs on each
        // indexed lookup that missed.
        if (paren_free_upto_ && paren_free_last_ != var_names[paren_free_upto_ - 1])
            paren_free_last_ = var_names[paren_free_upto_ - 1];
        std::optional<std::string> hit;
        bool candidate_parens = candidate.find_first_of("()") != std::string::npos;
        if (!paren_columns_ && !candidate_parens) {
            // nothing to strip on either side
        } else if (!paren_columns_) {
            std::string prefix = name + "_";
            if (candidate_parens) {
                // No column holds a parenthesis here, so the stripped candidate can be looked up
                // directly: "p_(1, 2)" is sought as "p_1, 2". The prefix test makes sure that what
                // is left still begins with this variable's name.
                std::string stripped = strip_parens(candidate);
                if (stripped.compare(0, prefix.size(), prefix) == 0 && var_indices.count(stripped)) hit = stripped;
            }
        } else {
            std::string prefix = name + "_";
            std::string stripped = strip_parens(candidate);
            // The map holds one column for each stripped name. If that one begins with another
            // variable's name, a later column may still be the right one, which is why the scan
            // below exists.
            auto it = paren_free_columns_.find(stripped);
            if (it != paren_free_columns_.end() && it->second.compare(0, prefix.size(), prefix) == 0 &&
                var_indices.count(it->second)) {
                hit = it->second;
            } else if (it != paren_free_columns_.end()) {
                for (const auto& k : var_names)  // rare: the first such column does not start with the name
                    if (k.compare(0, prefix.size(), prefix) == 0 && strip_parens(k) == stripped && var_indices.count(k)) {
                        hit = k;
                        break;
                    }
            }
        }
        // A match without parentheses is looser than the direct one, so it has to pass the same
        // ownership test. A refused hit goes on to the domain check like a plain miss.
        if (hit && !_column_owned_by(var_indices.at(*hit), name, false)) hit.reset();
        if (hit) {
            if (dbg) log.debug([&] { return "[resolve_variable] Found symbolic indexed variable: " + *hit; });
            return LookupResult{true, Value(*hit), false};
        }
    }

    // Domain check of an indexed decision variable.
    std::vector<std::string> details;
    // No column was found, and the declaration now tells why. For an indexed decision variable
    // with an index proven outside its dimensions this is an error; in the other cases the name is
    // left to the data lookups.
    try {
        Value decl = _cached_decl(name);
        if (decl.is_dict() && decl.as_dict().size() && decl.get("type") == Value("dvar_indexed")) {
            // Only proven misses count: the flag that says whether every dimension could be
            // checked is not used here, so an unreadable dimension raises no error.
            if (auto misses = _domain_misses(decl, norm)) details = std::move(misses->first);
        }
    } catch (const SemanticError&) {
        // This handler comes first so that a SemanticError reaches the caller, whatever the
        // broader handler after it would match.
        throw;
    } catch (const PyException&) {
        details.clear();  // a declaration the check cannot read leaves the reference unchecked
    }
    if (!details.empty()) {
        std::string joined;
        for (size_t i = 0; i < details.size(); ++i) joined += (i ? "; " : "") + details[i];
        std::string msg = "Index " + Value::list(norm).str() + " for '" + name + "' is out of declared domain (" +
                          joined + ")";
        log.debug([&] { return "[resolve_variable] " + msg; });
        // While a sum asks whether the term is passed over anyway, the read stands as a column
        // no row will hold.
        if (lenient_var_domains_) return LookupResult{true, Value(candidate), false};
        throw VariableDomainError(msg);
    }
    if (dbg)
        log.debug([&] {
            return "[resolve_variable] Indexed variable not found: " + candidate + " (indices=" + norm_text + ")";
        });
    return std::nullopt;
}

std::optional<std::pair<std::vector<std::string>, bool>> SciPyCSCCodeGenerator::_domain_misses(
    const Value& decl, const ValueList& norm) {
    // Each index is tested against its own dimension, and each miss adds one line of text. The
    // second part of the result turns false when some dimension could not be judged, so an empty
    // list proves membership only together with true. A differing number of indices and dimensions
    // gives nullopt.
    std::vector<std::string> details;
    bool complete = true;
    Value dims = decl.get("dimensions", Value::list());
    if (!dims.is_sequence() || dims.items().size() != norm.size()) return std::nullopt;
    auto range_test = [&](const Value& v, const Value& start, const Value& end) {
        Value s = py_int(_eval_bound(start));
        Value e = py_int(_eval_bound(end));
        // Both ends belong to the range: in 1..3, 3 passes and 4 is reported as "4 not in [1..3]".
        // The integer test comes first so that a string index fails without being compared with
        // numbers.
        bool fail = !v.is_intlike() || py_lt(v, s) || py_gt(v, e);
        if (fail) details.push_back(v.str() + " not in [" + s.str() + ".." + e.str() + "]");
    };
    for (size_t i = 0; i < norm.size(); ++i) {
        const Value& dim = dims.items()[i];
        const Value& v = norm[i];
        Value dt = dim.get("type");
        if (dt == Value("range_index")) {
            range_test(v, dim.at("start"), dim.at("end"));
        } else if (dt == Value("named_range_dimension")) {
            Value rname = dim.at("name");
            // Only an inline range declaration supplies bounds here. Without one the dimension
            // counts as unchecked, not as missed.
            Value rdecl = rname.is_str() ? _cached_decl(rname.as_str(), "range_declaration_inline") : Value();
            if (rdecl.is_dict() && rdecl.as_dict().size())
                range_test(v, rdecl.at("start"), rdecl.at("end"));
            else
                complete = false;
        } else if (dt == Value("named_set_dimension")) {
            Value set_name = dim.at("name");
            Value set_decl = set_name.is_str() ? _cached_decl(set_name.as_str()) : Value();
            std::optional<Value> members;
            // Data comes before the model's own declaration. A record with "elements" keeps its
            // members there; otherwise the entry itself is taken as the collection of members.
            const Value* entry = data_dict.as_dict().find(set_name);
            if (entry) {
                if (entry->is_dict() && entry->as_dict().contains(Value("elements")))
                    members = entry->as_dict().at(Value("elements"));
                else
                    members = *entry;
            } else if (set_decl.is_dict() && set_decl.as_dict().size()) {
                Value st = set_decl.get("type");
                Value val = set_decl.get("value");
                if (st == Value("typed_set")) {
                    // A typed set without a value counts as known and empty, so each index misses
                    // it. A set of tuples without a value leaves members unset and the dimension
                    // unchecked.
                    members = val.truthy() ? val : Value::list();
                } else if ((st == Value("set_of_tuples") || st == Value("set_of_tuples_external")) &&
                           val.truthy()) {
                    ValueList tuples;
                    // The elements of each record are rebuilt as a tuple, the form in which a
                    // tuple index arrives, so that the membership test compares like with like.
                    for (const Value& rec : val.items()) tuples.push_back(Value::tuple(rec.at("elements").items()));
                    members = Value::list(std::move(tuples));
                }
            }
            if (members && !members->contains(v)) details.push_back(v.str() + " not in " + set_name.str());
            if (!members) complete = false;
        } else {
            complete = false;
        }
    }
    return std::make_pair(std::move(details), complete);
}

// ---------------------------------------------------------------------------------------
// Data values

int64_t SciPyCSCCodeGenerator::_declared_start(const Value& decl, size_t pos) {
    // Gives the index value that stands for the first element along dimension pos. Where no start
    // can be read, as for a set dimension or a bound that fails to evaluate, it is 1. A range 0..4
    // gives 0, so index 0 reads the first element; with 1 it would be out of range.
    try {
        if (!decl.is_dict() || !decl.truthy()) return 1;
        Value dims = decl.get("dimensions");
        if (!dims.is_sequence() || dims.items().size() <= pos) return 1;
        const Value& dim = dims.items()[pos];
        Value dt = dim.get("type");
        if (dt == Value("range_index")) return py_int(_eval_bound(dim.at("start"))).as_int();
        if (dt == Value("named_range_dimension")) {
            Value rname = dim.get("name");
            if (!rname.is_str()) return 1;
            Value rdecl = _cached_decl(rname.as_str(), "range_declaration_inline");
            if (rdecl.truthy()) return py_int(_eval_bound(rdecl.at("start"))).as_int();
            // A range given by the data (range R = ...;) starts where its range record says.
            const Value* rdata = data_dict.as_dict().find(rname);
            if (rdata && rdata->is_dict() && rdata->get("type") == Value("range_data"))
                return py_int(rdata->get("start")).as_int();
        }
    } catch (const PyException&) {
    }
    return 1;
}

LookupResult SciPyCSCCodeGenerator::_resolve_parameter(const std::string& name, const ValueList* indices,
                                                       const Env& env, bool default_zero_if_missing) {
    const auto& log = module_logger();
    const bool dbg = lookup_debug_;
    // The reference must be writable because a list read as a key/value table is put back as a
    // mapping further down.
    Dict& dd = data_dict.as_dict();
    Value val;
    // An entry under the name with "__map" added wins over the plain one. If neither exists val
    // stays None, which the later tests turn into not_found.
    if (const Value* m = dd.find(Value(name + "__map"))) val = *m;
    else if (const Value* p = dd.find(Value(name))) val = *p;

    // The one exit for a failed read: zero if the caller asked for it, otherwise a SemanticError,
    // which _resolve_param_value takes as the sign to try the inline values.
    auto not_found = [&]() -> LookupResult {
        if (dbg) log.debug([&] { return "[resolve_parameter] Param not found: " + name + ", indices=" + list_str(indices); });
        if (default_zero_if_missing) return zero_result();
        throw SemanticError("Parameter or variable '" + name + "' with indices " + list_str(indices) +
                            " not found in environment.");
    };

    // Key/value tables given as lists become mappings once they are read with indices.
    if (val.is_list() && indices) {
        try {
            const ValueList& items = val.items();
            std::optional<Value> built;
            auto key_ok = [](const Value& k) { return k.is_sequence() || k.is_str(); };
            // A key written as a list becomes a tuple, because several indices are joined into a
            // tuple when the mapping is read: [1, 2] has to be stored as (1, 2) to be found.
            auto as_key = [](const Value& k) { return k.is_sequence() ? Value::tuple(k.items()) : k; };
            if (!items.empty() && items.size() % 2 == 0) {
                bool ok = true;
                for (size_t i = 0; i < items.size() && ok; i += 2)
                    ok = key_ok(items[i]) && items[i + 1].is_number();
                if (ok) {
                    Value d = Value::dict();
                    for (size_t i = 0; i < items.size(); i += 2) d.as_dict().set(as_key(items[i]), items[i + 1]);
                    built = d;
                }
            }
            if (!built) {
                // Stop at the first row that is no (key, number) pair: a table row such as
                // cost[p] settles it at once, and this runs on every indexed read of the list.
                bool pairs = true;
                for (const Value& it : items)
                    if (!it.is_sequence() || it.items().size() != 2) {
                        pairs = false;
                        break;
                    }
                // An empty list has no row that fails, so it becomes an empty mapping, and a read
                // with an index then ends in not_found.
                if (pairs) {
                    bool ok = true;
                    for (const Value& it : items)
                        if (!key_ok(it.items()[0]) || !it.items()[1].is_number()) {
                            ok = false;
                            break;
                        }
                    if (ok) {
                        Value d = Value::dict();
                        for (const Value& it : items) d.as_dict().set(as_key(it.items()[0]), it.items()[1]);
                        built = d;
                    }
                }
            }
            if (built) {
                // The mapping replaces the list in the data itself, so a list held under the plain
                // name is converted once and later reads skip the tests above.
                dd.set(Value(name), *built);
                if (dbg)
                    log.debug([&] {
                        return "[resolve_parameter] Converted flat KV list to dict for param '" + name + "': " + built->str();
                    });
                val = *built;
            }
        } catch (const PyException&) {
        }
    }
    if (dbg)
        log.debug([&] {
            return "[resolve_parameter] Lookup param: " + name + ", indices=" + list_str(indices) + ", val=" + val.str() +
                   ", env=" + env_str(env);
        });

    // Without indices only a single value counts. Strings and bools are returned unchanged, tested
    // ahead of numbers so that true does not turn into 1.0; numbers become doubles. A table read
    // without indices ends in not_found.
    if (!indices) {
        if (val.is_str() || val.is_bool()) {
            if (dbg) log.debug([&] { return "[resolve_parameter] Found scalar non-numeric param: " + val.repr(); });
            return LookupResult{false, val, false};
        }
        if (val.is_number()) {
            if (dbg) log.debug([&] { return "[resolve_parameter] Found scalar param: " + val.str(); });
            return LookupResult{false, Value(val.as_double()), false};
        }
        return not_found();
    }
    if (val.is_none()) return not_found();

    // Sorts what the indices led to. Numbers are turned into doubles, while a mapping or a row is
    // returned whole, so cost[p] on a two-level table gives the row of p.
    auto classify = [&](const Value& v, bool tuple_hit) -> std::optional<LookupResult> {
        if (v.is_number()) {
            if (dbg) log.debug([&] { return "[resolve_parameter] Found numeric param: " + v.str(); });
            return LookupResult{false, Value(v.as_double()), false};
        }
        if (v.is_str()) {
            if (dbg) log.debug([&] { return "[resolve_parameter] Found scalar indexed param: " + v.repr(); });
            return LookupResult{false, v, false};
        }
        if (v.is_dict()) {
            if (dbg) log.debug([&] { return "[resolve_parameter] Found dict param: " + v.str(); });
            return LookupResult{false, v, false};
        }
        if (v.is_sequence()) {
            if (dbg) log.debug([&] { return "[resolve_parameter] Found list/tuple param: " + v.str(); });
            return LookupResult{false, v, false};
        }
        if (tuple_hit) return LookupResult{false, v, false};  // None under a tuple key
        return std::nullopt;
    };

    std::optional<LookupResult> found;
    try {
        bool done = false;
        if (val.is_dict()) {
            // Here all indices form one key: d[1, 2] looks for (1, 2) and does not go down two
            // levels.
            if (val.as_dict().has_tuple_key()) {
                ValueList evals;
                for (const Value& idx : *indices) evals.push_back(_eval_index(idx, env));
                // A single index that is already a tuple is the key itself. Wrapping it once more
                // would look for ((1, 2),) and miss (1, 2).
                Value key = (evals.size() == 1 && evals[0].is_tuple()) ? evals[0] : Value::tuple(evals);
                // The key as written first: its strings stay strings.
                Value raw = (indices->size() == 1 && (*indices)[0].is_tuple()) ? (*indices)[0] : Value::tuple(*indices);
                const Value* hit = val.as_dict().find(raw);
                // With i = 1 in scope, indices "i" and "2" are sought first as ("i", "2") and then
                // as (1, 2), so a table keyed by strings is not misread as one keyed by numbers.
                if (!hit && raw != key) hit = val.as_dict().find(key);
                if (hit) {
                    found = classify(*hit, true);
                    done = true;
                }
            }
        }
        // Without a hit on the whole key each index goes down one level. With both dimensions
        // starting at 1, cost[2][3] takes item 1 of the outer list and then item 2 of that row.
        if (!done) {
            Value v = val;
            Value decl;
            bool decl_read = false;
            for (size_t i = 0; i < indices->size(); ++i) {
                const Value& idx = (*indices)[i];
                Value idx_eval = _eval_index(idx, env);
                if (dbg)
                    log.debug([&] {
                        return "[resolve_parameter] Index eval: idx=" + idx.str() + ", idx_eval=" + idx_eval.str() +
                               ", v=" + v.str() + ", env=" + env_str(env);
                    });
                if (v.is_dict()) {
                    if (dbg)
                        log.debug([&] {
                            return "[resolve_parameter] Dict lookup: v[" + idx_eval.str() + "] (keys=" +
                                   Value::list(v.as_dict().keys()).str() + ")";
                        });
                    // A string key is found under its own text first, also where it reads
                    // as a number or names a scalar parameter.
                    const Value* hit = idx.is_str() ? v.as_dict().find(idx) : nullptr;
                    if (!hit) hit = v.as_dict().find(idx_eval);
                    if (!hit) throw KeyError(idx_eval.repr());
                    // The element is copied out before v is replaced, because hit points into what
                    // v holds and the assignment may free it.
                    Value next = *hit;
                    v = std::move(next);
                    continue;
                }
                idx_eval = integral_or_self(idx_eval);
                if (!idx_eval.is_intlike()) {
                    if (dbg)
                        log.debug([&] {
                            return "[resolve_parameter] Non-int index: idx_eval=" + idx_eval.str() +
                                   " (type=" + type_display(idx_eval) + ")";
                        });
                    throw ValueError("Index '" + idx.str() + "' could not be resolved to int (got " + idx_eval.repr() +
                                     ") for param '" + name + "' with env=" + env_str(env));
                }
                if (v.is_list()) {
                    // The declaration is needed only at list levels, so it is read at the first of
                    // them and kept for the rest of the call. If it cannot be read, the start
                    // falls back to 1.
                    if (!decl_read) {
                        try {
                            decl = _cached_decl(name);
                        } catch (const PyException&) {
                            decl = Value();
                        }
                        decl_read = true;
                    }
                    // Starts are kept across calls by name and dimension, so a bound is evaluated
                    // once and not for each term. A later change to the range would not be
                    // noticed.
                    std::string skey = name + '\0' + std::to_string(i);
                    auto sit = start_cache_.find(skey);
                    int64_t start = sit != start_cache_.end() ? sit->second
                                                              : start_cache_.emplace(skey, _declared_start(decl, i)).first->second;
                    // With a declared start of 5, index 7 gives offset 2 and index 4 gives -1,
                    // which the test below rejects.
                    int64_t offset = idx_eval.as_int() - start;
                    const ValueList& items = v.items();
                    if (dbg)
                        log.debug([&] {
                            return "[resolve_parameter] List lookup with start=" + std::to_string(start) + ": v[" +
                                   std::to_string(offset) + "] (len=" + std::to_string(items.size()) + ")";
                        });
                    // Below the declared start is outside the parameter, never the list's far end.
                    if (offset < 0 || offset >= static_cast<int64_t>(items.size()))
                        throw IndexError("list index out of range");
                    Value next = items[static_cast<size_t>(offset)];
                    v = std::move(next);
                    continue;
                }
                if (dbg)
                    log.debug([&] {
                        return "[resolve_parameter] List/dict lookup: v[" + idx_eval.str() + "] (type=" + type_display(v) +
                               ")";
                    });
                // What is neither a mapping nor a list, a tuple for example, is read with the
                // index as it stands: the declared start is not taken off here.
                Value next = v[idx_eval];
                v = std::move(next);
            }
            found = classify(v, false);
        }
    } catch (const PyException& ex) {
        // A missing key, an index outside the list or one that is no integer all end the same way
        // as an unknown name. The particular cause appears only in the debug log.
        if (dbg) log.debug([&] { return std::string("[resolve_parameter] Exception during lookup: ") + ex.what(); });
        found.reset();
    }
    if (found) return *found;
    return not_found();
}

// ---------------------------------------------------------------------------------------
// Inline values of the syntax tree

LookupResult SciPyCSCCodeGenerator::_resolve_ast_parameter(const std::string& name, const ValueList* indices) {
    Value decls = ast.get("declarations", Value::list());
    Value want(name);
    static const Env empty_env;
    if (decls.is_sequence()) {
        for (const Value& d : decls.items()) {
            if (!d.is_dict()) throw AttributeError("'" + std::string(kind_name(d.kind())) + "' object has no attribute 'get'");
            Value t = d.get("type");
            if (t == Value("parameter_inline") && d.at("name") == want)
                return LookupResult{false, py_float(d.at("value")), false};
            if (indices && t == Value("parameter_inline_indexed") && d.at("name") == want) {
                try {
                    Value v = d.at("value");
                    for (size_t i = 0; i < indices->size(); ++i) {
                        // Index text is evaluated without iterators, since this function is given
                        // no environment. A name in it can only stand for a scalar in the data.
                        Value k = _eval_index((*indices)[i], empty_env);
                        if (v.is_list() && k.is_intlike()) {
                            // Inline lists use the declared start too: for a range 0..2, index 0
                            // reads item 0, and for 1..3 index 1 does.
                            int64_t off = k.as_int() - _declared_start(d, i);
                            const ValueList& items = v.items();
                            if (off < 0 || off >= static_cast<int64_t>(items.size()))
                                throw IndexError("list index out of range");
                            Value next = items[static_cast<size_t>(off)];
                            v = std::move(next);
                        } else {
                            Value next = v[k];
                            v = std::move(next);
                        }
                    }
                    // Only a number ends the search. A partial read that leaves a row, like a
                    // failed one, lets the loop go on to the next declaration.
                    if (v.is_number()) return LookupResult{false, Value(v.as_double()), false};
                } catch (const PyException&) {
                }
            }
        }
    }
    throw SemanticError("AST parameter '" + name + "' with indices " + list_str(indices) + " not found.");
}

// ---------------------------------------------------------------------------------------
// Index values

Value SciPyCSCCodeGenerator::_eval_index(const Value& idx, const Env& env) {
    // Text is tried as a literal, then as integer arithmetic, then as a number in looser notation,
    // and is returned unchanged if none fits. With i = 2, "i+1" gives 3, while an unknown name
    // such as "north" stays a string and can still be a key of a table.
    if (!idx.is_str()) return idx;
    const std::string& text = idx.as_str();
    if (auto lit = index_text::literal_eval(text)) return *lit;

    // Integer arithmetic over iterator values and scalar data values; nothing else runs.
    std::function<Value(const index_text::Node&)> eval = [&](const index_text::Node& n) -> Value {
        using K = index_text::NodeKind;
        DepthGuard guard(depth);
        switch (n.kind) {
            // The truncation happens before the arithmetic: with k = 2, "2.5*k" is 2*2 = 4. A
            // name's own value is not cut, so with w = 2.5, "w*2" gives 5.
            case K::Number: return py_int(n.value);  // literals truncate toward zero
            case K::Constant:
                if (n.value.is_bool()) return Value(static_cast<int64_t>(n.value.as_bool()));
                throw ValueError("Non-numeric constant in index");
            case K::Str: throw ValueError("Non-numeric constant in index");
            case K::Name: {
                Value v;
                // An iterator hides a data value of the same name. A name found in neither stands
                // for its own text, which is not numeric, so the evaluation fails and the text
                // goes on to the fallbacks below.
                if (const Value* e = env.find(n.name)) v = *e;
                else v = data_dict.get(Value(n.name), Value(n.name));
                if (v.is_bool()) return Value(static_cast<int64_t>(v.as_bool()));
                if (v.is_int()) return v;
                if (v.is_float()) return integral_or_self(v);
                throw ValueError("Name '" + n.name + "' not numeric for index");
            }
            case K::Neg: return py_neg(eval(*n.kids[0]));
            case K::Add:
            case K::Sub:
            case K::Mul:
            case K::FloorDiv: {
                Value l = eval(*n.kids[0]);
                Value r = eval(*n.kids[1]);
                // Operands can be tuples, since those are valid nodes too; (1, 2)+1 stops here.
                if (!(l.is_int() || l.is_float()) || !(r.is_int() || r.is_float()))
                    throw ValueError("Non-numeric operands in index arithmetic");
                if (n.kind == K::Add) return py_add(l, r);
                if (n.kind == K::Sub) return py_sub(l, r);
                if (n.kind == K::Mul) return py_mul(l, r);
                return py_floordiv(l, r);
            }
            case K::Tuple: {
                ValueList items;
                for (const auto& k : n.kids) items.push_back(eval(*k));
                return Value::tuple(std::move(items));
            }
            case K::Pos: throw ValueError("Unsupported node in index");
            default: throw ValueError("Disallowed expression in index");
        }
    };
    try {
        // Python's parser refuses leading indentation in an expression.
        if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) throw ValueError("unexpected indent");
        index_text::NodePtr tree = index_text::parse(text);
        if (!tree) throw ValueError("invalid syntax");
        // A result such as 3.0, from a data value 1.5 times 2, becomes 3, so that it can serve as
        // a list position or match an integer key.
        return integral_or_self(eval(*tree));
    } catch (const PyException&) {
    }
    try {
        return py_int(idx);  // "007", "0_7"
    } catch (const PyException&) {
    }
    return idx;
}

}  // namespace zemra::matrixgen
