// The generator object and the program template: header, passes in order, column lists,
// and the closing block (solver call or the short-circuit of a model without columns).
#include <cmath>

#include <algorithm>
#include <set>
#include <numeric>
#include <unordered_map>

#include "zemra/core/far_big_m.hpp"
#include "zemra/core/highs_integer_bound.hpp"
#include "zemra/core/highs_loose_tolerance.hpp"
#include "zemra/core/far_integers.hpp"
#include "zemra/core/implied_ranges.hpp"
#include "zemra/matrixgen/evaluator.hpp"
#include "zemra/matrixgen/program_text.hpp"

namespace zemra::matrixgen {

namespace {

// Gives the error messages in this file one spelling for the kind of a value, so that a refused
// argument and a record without 'get' name the offending type alike. The name depends on the kind
// alone and not on the content, which is why a caller may pass any value of the right kind.
std::string type_name_of(const Value& v) { return kind_name(v.kind()); }

// str.strip() for the whitespace a generated line can carry.
std::string_view strip_ws(std::string_view s) {
    // The six characters are the ASCII whitespace set: space, tab, line feed, carriage return,
    // form feed and vertical tab. Wider Unicode spaces are left in place.
    const char* ws = " \t\n\r\f\v";
    // Both searches look for the first character outside the set, from the front and from the
    // back. For "  x = 1 " b is 2 and e is 6, so the view returned starts at 2 and is 5 characters
    // long.
    size_t b = s.find_first_not_of(ws);
    // A line of blanks or an empty one has no such character. It must leave here, because with b
    // at npos the substr below would throw out_of_range.
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    // The result is a view into the caller's text and not a copy, so it is valid as long as that
    // text is neither changed nor destroyed. The filter in _generate_program reads it before it
    // moves the line away.
    return s.substr(b, e - b + 1);
}

// substr clamps the length to what the text holds, so a text shorter than the prefix compares
// unequal instead of reading past its end. An empty prefix matches any text.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// Takes over both arguments, checks that they are dicts and joins the model's inline parameter
// values to the data. No pass runs here: a fresh generator holds no columns and no lines until
// generate_code or solver_input is called, and a model error in a statement shows up there and not
// in the constructor.
SciPyCSCCodeGenerator::SciPyCSCCodeGenerator(Value ast_, Value data_)
    : ast(std::move(ast_)), data_dict(std::move(data_)) {
    // Checked before anything reads the tree, because the later lookups call as_dict on it without
    // asking again. The members are already moved in at this point, so the message names the type
    // of the member and not of the emptied argument.
    if (!ast.is_dict()) throw TypeError("Argument 'ast' has incorrect type (expected dict, got " + type_name_of(ast) + ")");
    // None stands for "no data given". It is turned into an empty dict before the type test below,
    // which would refuse it otherwise, and so that the merge of inline parameters has a dict to
    // write into.
    if (data_dict.is_none()) data_dict = Value::dict();
    // Whatever is left must be a dict: lists, strings and numbers are refused here, since the
    // merge and the data pass both address the data by name.
    if (!data_dict.is_dict())
        throw TypeError("Argument 'data_dict' has incorrect type (expected dict, got " + type_name_of(data_dict) + ")");
    // Stands last, as it reads the declarations from the checked tree and writes into the checked
    // data. If it throws, the constructor fails and no half-merged generator remains.
    _merge_inline_parameters();
}

SciPyCSCCodeGenerator::~SciPyCSCCodeGenerator() = default;

// Inline parameter values join the data copy when the data lacks them; the caller's data
// wins, and of two inline declarations of one name the first is kept.
void SciPyCSCCodeGenerator::_merge_inline_parameters() {
    // A tree without declarations yields an empty list, so the loop below has nothing to do and
    // the data stays as given.
    Value decls = ast.get("declarations", Value::list());
    // Mirrors what a Python for loop would say: a number or None cannot be iterated and is a
    // TypeError, while the kinds that can be iterated go on and are judged by what they yield.
    if (!decls.is_sequence() && !decls.is_dict() && !decls.is_str())
        throw TypeError("'" + type_name_of(decls) + "' object is not iterable");
    // A dict or a string passes the test above and still holds no usable record, so both are
    // settled here and the loop further down sees sequences alone. An empty one is accepted, as a
    // loop over it would not run at all.
    if (decls.is_dict() || decls.is_str()) {
        // Iterating them yields keys or characters, none of which is a record.
        if (decls.size() == 0) return;
        // The value serves the message alone, through its type name. For a dict the first key
        // decides that name, since keys may be of several kinds; for a string an empty string does
        // as well as its first character, both being of the same kind.
        Value first = decls.is_dict() ? decls.as_dict().keys().front() : Value("");
        throw AttributeError("'" + type_name_of(first) + "' object has no attribute 'get'");
    }
    // Records are taken in the order of the declarations, and that order decides which of two
    // inline values of one name is kept. A record that is no dict stops the merge with an error,
    // with the records before it already merged.
    for (const Value& rec : decls.items()) {
        if (!rec.is_dict()) throw AttributeError("'" + type_name_of(rec) + "' object has no attribute 'get'");
        // Other kinds of declaration carry no inline value to merge and are passed over. The
        // comparison also covers a record without a type, whose missing entry does not equal the
        // text.
        if (rec.get("type") != Value("parameter_inline")) continue;
        const Value& name = rec.at("name");
        Dict& dd = data_dict.as_dict();
        // One test keeps both rules of the merge. With data {n: 5} an inline n = 3 finds the name
        // present and changes nothing; without data the first inline n is stored, and a second one
        // then finds it there. A name given in the data with the value None counts as present too.
        if (!dd.contains(name)) dd.set(name, rec.at("value"));
    }
}

// Adds one column to the model. The names, bounds, integrality flags and costs are parallel lists
// indexed by the column number, so they have to grow together: the matrix triplets, the bounds
// text and the solver input all address a column by its place in these lists. Code that appends to
// one of them alone shifts the meaning of the later entries.
void SciPyCSCCodeGenerator::append_column(const std::string& name, Bound b, int integral, double cost) {
    // The size is read before the name is pushed, so it is the index the new column is about to
    // get: with three columns present, the fourth gets index 3. A name appended twice keeps two
    // columns, and the map then leads to the later one.
    var_indices[name] = static_cast<int64_t>(var_names.size());
    var_names.push_back(name);
    bounds.push_back(b);
    // The flag list comes into being with the first column. Until then it is absent and not empty,
    // which is what the tests for a missing list in the analyses below and in attr_core rely on.
    if (!integrality) integrality.emplace();
    integrality->push_back(integral);
    c.push_back(cost);
}

// Four spaces for each level of nesting. The guard on zero also catches a negative level, which
// the cast to size_t would turn into an enormous length.
std::string SciPyCSCCodeGenerator::_indent() const {
    return code.indent_level > 0 ? std::string(static_cast<size_t>(code.indent_level) * 4, ' ') : std::string();
}

// The gate between the two ways a generator is used. With emit_text_ off the passes run unchanged
// and fill the tables, and the program lines are dropped here, so a pass does not need to know
// whether a program is wanted. The indentation is added here as well, so callers pass the line
// without it.
void SciPyCSCCodeGenerator::_add_code_line(const std::string& line) {
    if (emit_text_) code.lines.push_back(_indent() + line);
}

// ---------------------------------------------------------------------------------------
// Program identifiers

bool SciPyCSCCodeGenerator::is_python_keyword(const std::string& name) {
    // Holds the reserved words and also match, case and _, which Python treats as keywords in some
    // places only. The comparison is exact and sees case, so none and true are free names while
    // None and True are not.
    static const char* const kw[] = {"False",  "None",   "True",    "and",      "as",       "assert", "async",
                                     "await",  "break",  "class",   "continue", "def",      "del",    "elif",
                                     "else",   "except", "finally", "for",      "from",     "global", "if",
                                     "import", "in",     "is",      "lambda",   "nonlocal", "not",    "or",
                                     "pass",   "raise",  "return",  "try",      "while",    "with",   "yield",
                                     "match",  "case",   "_"};
    // A plain scan is enough for a list this short. The result decides two different things: a
    // results name that hits is refused, and a data name that hits is given a prefix.
    for (const char* k : kw)
        if (name == k) return true;
    return false;
}

// Tells whether a name is taken by the program around the model. _check_program_identifier refuses
// such a name, while program_data_name renames it. A line added to the template that binds a new
// name before the data, or that reads another builtin, needs its name in this list, or data of
// that name would replace it.
bool SciPyCSCCodeGenerator::is_template_name(const std::string& name) {
    // Names bound before the data lines run (imports, the results container, the sense), the
    // program's own model-level variables, and the builtins the program calls. The solve
    // block's locals (res, i, name, e, ...) are bound before they are read, so a data line of
    // the same name cannot change what the program does.
    static const char* const names[] = {
        "np",        "numpy",      "time",        "linprog",     "csr_matrix",  "scipy",      "results_container",
        "sense",     "c",          "objective_offset", "A_eq",   "b_eq",        "A_ub",       "b_ub",
        "A_eq_rows", "A_eq_cols",  "A_eq_data",   "A_ub_rows",   "A_ub_cols",   "A_ub_data",  "var_names",
        "bounds",    "integrality", "results",    "print",       "enumerate",   "abs",        "getattr",
        "str",       "float",      "int",         "len",         "range",       "min",        "max",
        "sum",       "list",       "dict",        "tuple",       "set",         "zip",        "Exception",
        "NameError", "None",       "True",        "False"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Accepts an ASCII letter or underscore followed by letters, digits and underscores. It looks at
// the shape alone: a keyword such as for passes here, so the callers test for keywords separately
// and after this.
bool SciPyCSCCodeGenerator::is_python_identifier(const std::string& name) {
    // An empty name would pass the loop without a single test and be called valid, so it is turned
    // away first.
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // The bytes of a character outside ASCII have values of 128 and more in UTF-8 and fall
        // outside the ranges compared below, so such a name is refused at its first such byte.
        unsigned char ch = static_cast<unsigned char>(name[i]);
        // Letters and the underscore are allowed in every place, digits from the second place on:
        // x2 passes, and 2x fails at index 0 because the digit test counts only where i is above
        // 0.
        bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
        bool digit = ch >= '0' && ch <= '9';
        if (!(alpha || (i > 0 && digit))) return false;  // ASCII only: nothing to normalise
    }
    return true;
}

// Refuses a name that cannot be written into the program as a variable, with one message for each
// reason. The tests go from shape to keyword to clash, so a name is reported for the most basic
// thing wrong with it. The argument what says in the message which name is meant, as in "results
// variable".
void SciPyCSCCodeGenerator::_check_program_identifier(const std::string& name, const char* what) {
    // str_repr puts the name into the message quoted, so that a name with spaces or line breaks in
    // it stays readable there and does not run into the text around it.
    if (!is_python_identifier(name))
        throw SemanticError(std::string("Invalid ") + what + " name " + str_repr(name) +
                            ": not a valid Python identifier");
    if (is_python_keyword(name))
        throw SemanticError(std::string("Invalid ") + what + " name " + str_repr(name) + ": it is a Python keyword");
    // The list this asks also holds the word results, the default name of the record. That is why
    // _run_passes leaves the default out of this check.
    if (is_template_name(name))
        throw SemanticError(std::string("Invalid ") + what + " name " + str_repr(name) +
                            ": it is a name the generated program uses");
}

// Unlike _check_program_identifier this renames where it can: a data name is the modeller's choice
// and may well be sum or bounds. Only a name that is no identifier at all is an error, since a
// prefix would not make it one.
std::string SciPyCSCCodeGenerator::program_data_name(const std::string& name) {
    if (!is_python_identifier(name))
        throw SemanticError("Invalid data name " + str_repr(name) + ": not a valid Python identifier");
    // sum becomes __opl_sum, and a name that itself begins with two underscores is prefixed too.
    // Without that last case, data called __opl_sum would meet the renamed sum; with it, the two
    // become __opl___opl_sum and __opl_sum. Different data names therefore stay different in the
    // program.
    if (is_python_keyword(name) || is_template_name(name) || name.rfind("__", 0) == 0) return "__opl_" + name;
    return name;
}

// Writes a bound or a number as Python source. It is also used for the constants that the solve
// block's fragments take, so its output has to be a complete expression that can stand in a list
// or an argument without parentheses.
std::string SciPyCSCCodeGenerator::program_literal(const Value& v) {
    switch (v.kind()) {
        // None is how linprog is told that a column has no bound on that side, so it is a valid
        // value here and not an error.
        case Kind::None: return "None";
        // Python spells the two words with a capital, and as numbers they count as 1 and 0, the
        // same values bound_number gives for them.
        case Kind::Bool: return v.as_bool() ? "True" : "False";
        case Kind::Int: return v.repr();
        // Floats need a case of their own because three of their values have no literal in Python.
        // Written as nan or inf they would be read as variable names, and the program would stop
        // with a NameError.
        case Kind::Float: {
            double d = v.as_double();
            if (std::isnan(d)) return "float('nan')";
            // The sign is kept by choosing between two texts, as an infinite lower bound and an
            // infinite upper one mean opposite things to the solver.
            if (std::isinf(d)) return d > 0 ? "float('inf')" : "float('-inf')";
            return float_repr(d);
        }
        // The text is turned into a number first and the function called again on the result, so
        // text that is no number ends as a SemanticError and not as source code.
        case Kind::Str: return program_literal(text_bound_number(v));  // written as its number, never pasted
        // Lists, dicts and the other kinds have no meaning as a bound. The message shows the value
        // as written, to let the modeller find it.
        default: throw SemanticError("Bound " + v.repr() + " is not a number");
    }
}

// Reads a bound given as text. It is shared by program_literal and bound_number, so the program
// and the solver's arrays take the same number from the same text and fail on the same texts.
Value SciPyCSCCodeGenerator::text_bound_number(const Value& v) {
    try {
        return py_float(v);
    } catch (const PyException&) {
        // A Python conversion error would speak of types and floats; it is replaced by a model
        // error that names the bound. The original error is dropped.
        throw SemanticError("Bound " + v.repr() + " is not a number");
    }
}

// The number a bound stands for in the analyses of this file, as program_literal is its text. The
// two have to agree on what counts as a bound, and both refuse the same kinds.
double SciPyCSCCodeGenerator::bound_number(const Value& v) {
    switch (v.kind()) {
        // NaN marks "no bound", since a single double has to carry that case too. A caller has to
        // test for it with isnan before comparing, because comparisons with NaN are false;
        // _rows_and_ranges does so and puts an infinity in its place.
        case Kind::None: return std::nan("");
        case Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
        // Integers and floats share one path. An integer past 2^53 may lose its last digits as a
        // double, which is as exact as the solver's own bounds are.
        case Kind::Int:
        case Kind::Float: return v.as_double();
        case Kind::Str: return text_bound_number(v).as_double();
        default: throw SemanticError("Bound " + v.repr() + " is not a number");
    }
}

// Both bounds of column i as doubles, NaN where there is none. A bound kept as a plain number is
// read directly, and one kept as some other value goes through bound_number, which may throw on
// text that is no number.
std::pair<double, double> SciPyCSCCodeGenerator::bound_numbers(size_t i) const {
    return {bounds.lo_is_other(i) ? bound_number(bounds.lo(i)) : bounds.lo_number(i),
            bounds.hi_is_other(i) ? bound_number(bounds.hi(i)) : bounds.hi_number(i)};
}

// ---------------------------------------------------------------------------------------
// generate_code

std::string SciPyCSCCodeGenerator::generate_code() {
    // The text is kept after the first call. The passes append to the generator's tables, so
    // running them again would add the columns and rows a second time; later calls must get the
    // stored text.
    if (generated_text_) return *generated_text_;
    // After solver_input has run on its own the tables are full but the lines were dropped, so
    // there is no text to return and no way to make it from this object. The caller is told to
    // start with a new generator.
    if (arrays_only_)
        throw RuntimeError("this generator built the solver's arrays without a program; make a new generator for "
                           "the program text");
    // Either stores the text or throws, so the dereference on the next line finds a value.
    _run_passes();
    return *generated_text_;
}

// Gathers what a solver call needs beyond the matrices: whether there are columns, the sense, and
// the findings that steer the solve. It may follow generate_code, whose tables it then reuses, or
// come first, in which case it runs the passes without writing a program. The result is stored and
// handed out again on later calls.
SciPyCSCCodeGenerator::SolverInput SciPyCSCCodeGenerator::solver_input() {
    if (solver_input_) return *solver_input_;
    // A stored text proves that the passes have run to their end on this generator, so the tables
    // can be read as they are. Without it they still have to be run.
    if (!generated_text_) {
        // A failed run leaves tables that are partly filled. The test stands here as well as in
        // _run_passes so that emit_text_ and arrays_only_ are not touched on a generator that is
        // already spoilt.
        if (generation_failed_)
            throw RuntimeError("generate_code() failed earlier on this generator; make a new generator to try again");
        emit_text_ = false;
        // Set before the passes and not taken back when they throw, so that generate_code on this
        // object explains itself instead of returning an empty program.
        arrays_only_ = true;
        // Turns the text back on when the block is left, by its end or by an exception. The flag
        // is held by reference, and the destructor writes true and not an earlier value, as true
        // is the state outside this block.
        struct Restore {
            bool& flag;
            ~Restore() { flag = true; }
        } restore{emit_text_};
        // Runs with the lines switched off: the column, row and cost tables come out as they do
        // for a program, and the costly assembly of text is saved.
        _run_passes();
        // _run_passes has just stored what the text-free run returned, which is no program. It is
        // dropped at once, as generate_code would otherwise hand it out as one.
        generated_text_.reset();
    }
    // The passes are over: the column grids served only their sums.
    column_grids_.clear();
    SolverInput in;
    // A model without columns has nothing to pass to a solver. Its two results, feasible and
    // objective, are filled in below instead, and the fields about integer columns keep their
    // defaults.
    in.has_columns = !var_names.empty();
    {
        const Value* objp = ast.as_dict().find(Value("objective"));
        // A missing objective and one that is no dict both count as minimize here, without an
        // error. In _generate_program the second case is an AttributeError, so after a finished
        // run the tree is known to hold a dict or nothing.
        Value sense = objp && objp->is_dict() ? objp->get("type", Value("minimize")) : Value("minimize");
        // The match is exact: "maximize" gives true and any other text, "Maximize" among them,
        // gives false. A sense that is no string is compared by its string form, the same one the
        // program's sense line is written from.
        in.maximize = (sense.is_str() ? sense.as_str() : sense.str()) == "maximize";
    }
    if (!in.has_columns) {
        // _emit_short_circuit has worked the verdict out and stored it while the passes ran,
        // whether or not text was written. Evaluating the objective again is thus avoided, and the
        // program and the solver input give the same value.
        if (!short_circuit_) short_circuit_ = _short_circuit_verdict();
        in.feasible = short_circuit_->first;
        in.objective = short_circuit_->second;
    } else {
        // Reading through the optional is fine here because with at least one column the passes
        // have created the list and padded it to the number of columns.
        for (int f : *integrality)
            if (f) in.any_integral = true;
        // The findings from here on are worked out for integer programs alone, since they concern
        // how integrality tolerances meet large coefficients and long ranges. The test on
        // any_integral stands first in each, so that a linear program does not pay for the scans.
        // _emit_solve_block asks the same questions to choose its fragments, and the two have to
        // stay in step.
        in.slip_prone = in.any_integral && _slip_prone();
        // Set by the passes where a conditional row ranges over continuous columns. It stands for
        // doubt in presolve: the program checks such solves by one without it.
        in.doubt_presolve = in.any_integral && continuous_conditions_;
        // Counts the rows written with the default big-M as heavy too, while heavy_own on the next
        // line looks at the other weights alone. A model can therefore have the first set and the
        // second not, and a set second implies the first.
        in.second_look = in.any_integral && _heavy_integers();
        in.heavy_own = in.any_integral && _heavy_own();
        in.presolve_hangs = in.any_integral && _presolve_hangs();
        in.wide_rows = in.any_integral && _wide_rows();
        // Zero stands for "no step known", and the comparison of answers then falls back on a gap
        // relative to the objective.
        in.objective_step = in.any_integral ? _objective_step() : 0.0;
    }
    // Stored after the fields are complete, so an exception in one of the scans does not leave a
    // half-filled result to be returned by the next call.
    solver_input_ = in;
    return in;
}

// True where some row multiplies an integer column by a number of at least this weight, in size. A
// column may be off its whole value by the integrality tolerance, and the coefficient scales that
// error into the row, so the question is how far such an error can move a row.
bool SciPyCSCCodeGenerator::_weighs_integers(double weight) const {
    if (!integrality) return false;
    // The two lists are the column numbers and the values of a sparse matrix in triplet form, with
    // equal lengths. The row of an entry does not matter here, as a single entry decides.
    auto heavy = [&](const std::vector<int64_t>& cols, const std::vector<double>& data) {
        for (size_t k = 0; k < cols.size(); ++k) {
            size_t j = static_cast<size_t>(cols[k]);
            // A column number past the end of the flag list counts as continuous. fabs makes the
            // sign irrelevant: with weight 10 a coefficient of -12 on an integer column is enough,
            // and 9.5 is not. The scan stops at the first hit.
            if (j < integrality->size() && (*integrality)[j] && std::fabs(data[k]) >= weight) return true;
        }
        return false;
    };
    return heavy(A_ub_cols, A_ub_data) || heavy(A_eq_cols, A_eq_data);
}

// At a weight of 10 a column that is 1e-6 off its whole value moves its row by 1e-5, the size of
// the strictness margin that the slip repair speaks of. From there on the program confirms
// "infeasible" without presolve and checks the cutoff solves.
bool SciPyCSCCodeGenerator::_slip_prone() const { return _weighs_integers(10.0); }

// A 0/1 column weighs in a row only as much as the rest of that row can move over the bounds the
// rows prove, as a presolve tightens it: beside x[t] <= cap[t], x[t] <= 1000000*y[t] is an M of
// cap[t]. Other integer columns weigh as written.
bool SciPyCSCCodeGenerator::_weighs_binaries_through_bounds(double weight) const {
    // The plain scan is a cheap way out: the test below only passes over entries that this one
    // counts, so where it finds none there is no need to work out the implied ranges.
    if (!_weighs_integers(weight)) return false;
    const RowsAndRanges m = _rows_and_ranges();
    // Ranges narrowed by the rows and not just as declared, because a binary's large coefficient
    // is harmless exactly where other rows limit what stands beside it.
    auto [lo, hi] = implied_ranges(m.lo, m.hi, m.entries, m.row_lower, m.row_upper);
    const size_t rows = m.row_lower.size();
    // For each row the sum of how far its terms can move, coefficient size times width of the
    // column's range. A column without a bound makes the sum infinite, and the row then counts as
    // one that can move without limit.
    std::vector<double> span(rows, 0.0);
    for (const RowEntry& e : m.entries) span[static_cast<size_t>(e.row)] += std::fabs(e.value) * (hi[e.col] - lo[e.col]);
    // the default M's own terms count apart (_heavy_integers)
    std::set<std::pair<int64_t, int64_t>> m_terms;
    // The terms the generator itself wrote with the default big-M, as pairs of row and column.
    // They are kept apart by place and not by value, as a modeller's own coefficient may happen to
    // equal that M.
    for (const auto& t : default_m_terms_) m_terms.insert({static_cast<int64_t>(t.row), t.col});
    for (const RowEntry& e : m.entries) {
        const size_t j = static_cast<size_t>(e.col);
        if (!(j < integrality->size() && (*integrality)[j]) || std::fabs(e.value) < weight) continue;
        // The stored row numbers belong to the `<=` rows, and the entries of the `==` rows were
        // shifted behind them. The test on the row number says so explicitly before the pair is
        // looked up.
        if (static_cast<size_t>(e.row) < b_ub.size() && m_terms.count({e.row, e.col})) continue;
        // Asked of the narrowed range, so an integer column declared wider counts as binary where
        // the rows hold it within 0 and 1.
        const bool binary = lo[j] >= 0.0 && hi[j] <= 1.0;
        // the rest of the row: its whole span less this column's own share
        const double rest = span[static_cast<size_t>(e.row)] - std::fabs(e.value) * (hi[j] - lo[j]);
        // Take x - 1000000*y <= 0 with x in 0..50 and y binary. The row spans 50 + 1000000, the
        // share of y is 1000000 and the rest is 50, below a weight of 1e6, so y is passed over.
        // Had x no upper bound, the rest would be infinite and y would count. Written as a negated
        // "less than", the test also counts a rest that came out as NaN.
        if (!binary || !(rest < weight)) return true;
    }
    return false;
}

// Finds the continuous columns that some `==` row ties to integer columns alone, and so makes them
// move in steps although nothing declares them integral. For each it gives the heaviest tie: the
// weight, the row and the column's own coefficient there. _weighs_pinned, _presolve_hangs and
// _objective_step build on the result.
std::unordered_map<int64_t, SciPyCSCCodeGenerator::Pinned> SciPyCSCCodeGenerator::_pinned_columns() const {
    std::unordered_map<int64_t, Pinned> pinned;
    if (!integrality) return pinned;
    auto integral = [&](int64_t j) { return static_cast<size_t>(j) < integrality->size() && (*integrality)[j]; };
    // What one pass over the entries learns about a row. free stays -1 until a continuous column
    // is met, and pins falls to false at a second one, after which the row ties no single column.
    // The entries of a row need not stand together, hence one such record for each row number.
    struct Row {
        int64_t free = -1;   // its continuous column, where it has one alone
        double own = 0.0;    // that column's coefficient
        double most = 0.0;   // the largest integer coefficient
        bool pins = true;
    };
    std::unordered_map<int64_t, Row> rows;
    for (size_t k = 0; k < A_eq_cols.size(); ++k) {
        // An entry stored with the value 0 ties nothing. Counted, it could make a continuous
        // column the row's own with a coefficient of 0, by which the weight below would be
        // divided.
        if (A_eq_data[k] == 0.0) continue;
        Row& r = rows[A_eq_rows[k]];
        // Integer columns are summed up by their largest coefficient, as that one decides how
        // heavily the continuous column passes their errors on.
        if (integral(A_eq_cols[k])) {
            r.most = std::max(r.most, std::fabs(A_eq_data[k]));
        } else if (r.free < 0) {
            // The first continuous column of the row is noted with its signed coefficient. The
            // sign is kept because _objective_step divides by it when it substitutes the column.
            r.free = A_eq_cols[k];
            r.own = A_eq_data[k];
        } else {
            // Two continuous columns can trade against each other freely, so neither is held to
            // steps by this row. A second entry for the same column ends here too, and the row is
            // then left unused.
            r.pins = false;
        }
    }
    for (const auto& [row, r] : rows) {
        // Left out are rows with several continuous columns, rows of integer columns alone, and
        // rows such as y == 3 where no integer column takes part.
        if (!r.pins || r.free < 0 || r.most <= 0.0) continue;
        // The step that one unit of the heaviest integer column forces on the continuous one. In w
        // == 2500*x + 1.5 it is 2500 / 1; in 2*w == 2500*x it is 1250.
        const double weight = r.most / std::fabs(r.own);
        auto [it, added] = pinned.try_emplace(r.free, Pinned{weight, row, r.own});
        // A column tied by several rows keeps the one with the greatest weight. Where two weigh
        // the same, the row met first in the unordered map stays, so callers may not count on
        // which of them it is.
        if (!added && weight > it->second.weight) it->second = Pinned{weight, row, r.own};
    }
    return pinned;
}

// A continuous column that an `==` row ties to integer columns alone moves on their grid: a row
// that weighs it heavily weighs them through it (under 1000000*w, w == 2500*x + 1.5 is 2.5e9*x
// once presolve substitutes it, and HiGHS missed the optimum there).
bool SciPyCSCCodeGenerator::_weighs_pinned(double weight) const {
    // Built once for both matrices below. An empty result means that no continuous column is tied,
    // and the scan is left out.
    const std::unordered_map<int64_t, Pinned> through = _pinned_columns();
    if (through.empty()) return false;
    auto heavy = [&](const std::vector<int64_t>& cols, const std::vector<double>& data) {
        for (size_t k = 0; k < cols.size(); ++k) {
            auto it = through.find(cols[k]);
            // The coefficient on the tied column times what that column carries gives the weight
            // on the integer columns behind it. The tying row is scanned too: its own coefficient
            // cancels against the division, and it counts with its largest integer coefficient.
            if (it != through.end() && std::fabs(data[k]) * it->second.weight >= weight) return true;
        }
        return false;
    };
    return heavy(A_ub_cols, A_ub_data) || heavy(A_eq_cols, A_eq_data);
}

// The given bounds (infinite where none), and the rows as entries (A_eq's after A_ub's) with their sides.
SciPyCSCCodeGenerator::RowsAndRanges SciPyCSCCodeGenerator::_rows_and_ranges() const {
    // Brings the model into the one form that implied_ranges and integer_reach take: each column
    // with a lower and an upper limit, and each row with a lower and an upper side. It is built
    // anew on each call from the finished tables and holds copies, so a caller may change it
    // freely.
    RowsAndRanges m;
    const size_t n = var_names.size();
    // Starts from "no bound on either side", so that a column whose bounds are both missing is
    // right without further work.
    m.lo.assign(n, -INFINITY), m.hi.assign(n, INFINITY);
    for (size_t i = 0; i < n; ++i) {
        // bound_numbers gives NaN for a missing bound, and the two tests leave the infinity in
        // place there. Copying NaN over would make later comparisons with that limit false.
        auto [l, h] = bound_numbers(i);
        if (!std::isnan(l)) m.lo[i] = l;
        if (!std::isnan(h)) m.hi[i] = h;
    }
    // A `<=` row has no lower side, which minus infinity says. It keeps the row number it has in
    // A_ub.
    m.row_lower.assign(b_ub.size(), -INFINITY);
    m.row_upper.assign(b_ub.begin(), b_ub.end());
    for (size_t k = 0; k < A_ub_cols.size(); ++k) m.entries.push_back({A_ub_rows[k], A_ub_cols[k], A_ub_data[k]});
    // The `==` rows are numbered from 0 in their own matrix and follow the others here: with three
    // `<=` rows, row 0 of A_eq becomes row 3. A caller can tell the two sorts apart by comparing a
    // row number with b_ub.size().
    const int64_t shift = static_cast<int64_t>(b_ub.size());
    for (size_t k = 0; k < A_eq_cols.size(); ++k) m.entries.push_back({A_eq_rows[k] + shift, A_eq_cols[k], A_eq_data[k]});
    // An `==` row gets the same number on both sides. The sides are appended after the `<=` rows'
    // ones, in the order the shift above assumes.
    m.row_lower.insert(m.row_lower.end(), b_eq.begin(), b_eq.end());
    m.row_upper.insert(m.row_upper.end(), b_eq.begin(), b_eq.end());
    return m;
}

// Finds the integer columns whose values may lie beyond kFarInteger in size, where the program's
// warning says HiGHS does not search reliably. reach lists those for which the rows matter that
// far out, with the distance; open lists those whose range is not held within the limit. A column
// can be in both, and both are in column order.
SciPyCSCCodeGenerator::FarIntegers SciPyCSCCodeGenerator::_far_integers() const {
    FarIntegers out;
    if (!integrality) return out;
    const RowsAndRanges m = _rows_and_ranges();
    const size_t n = var_names.size();
    std::vector<char> integral(n, 0);
    bool within = true;
    // Collects the flags as integer_reach takes them and tests the declared bounds in the same
    // loop. Columns past the end of the flag list keep 0 and count as continuous.
    for (size_t i = 0; i < n && i < integrality->size(); ++i) {
        integral[i] = (*integrality)[i] != 0;
        // Asks that both bounds lie within the limit. A missing bound is infinite here and fails
        // the test, so an undeclared range leads to the closer look and is not taken as small.
        if (integral[i] && !(-kFarInteger <= m.lo[i] && m.hi[i] <= kFarInteger)) within = false;
    }
    // The usual case: with the declared bounds of the integer columns within the limit nothing can
    // lie beyond it, and the work on the rows is saved. Both lists are then empty.
    if (within) return out;
    std::vector<RowEntry> m_terms;
    // The default big-M terms are handed over separately with row, column and coefficient, so that
    // they can be told from the coefficients that the model itself gives.
    for (const auto& t : default_m_terms_) m_terms.push_back({static_cast<int64_t>(t.row), t.col, t.coef});
    const IntegerReach r = integer_reach(m.lo, m.hi, integral, m.entries, m.row_lower, m.row_upper, m_terms);
    for (size_t j = 0; j < n; ++j) {
        if (!integral[j]) continue;
        if (r.reach[j] > kFarInteger) out.reach.emplace_back(static_cast<int64_t>(j), r.reach[j]);
        // Judged by the range that integer_reach returns and not by the declared one, so a column
        // without declared bounds is left out where that range is within the limit. The program
        // looks at the value of these columns in the answer, to warn where they did end up far
        // out.
        if (!(-kFarInteger <= r.lo[j] && r.hi[j] <= kFarInteger)) out.open.push_back(static_cast<int64_t>(j));
    }
    return out;
}

// Tells whether a single row mixes very small and very large coefficients. Where one does, the
// program gives the first solve with presolve a limited time and tries without presolve after it
// (kFirstSolve).
bool SciPyCSCCodeGenerator::_wide_rows() const {
    auto wide = [](const std::vector<int64_t>& rows, const std::vector<double>& data) {
        // Least and largest size seen so far for each row. One map for each matrix, because the
        // row numbers of the two both begin at 0 and would mix.
        std::unordered_map<int64_t, std::pair<double, double>> span;  // row -> (least, largest)
        for (size_t k = 0; k < rows.size(); ++k) {
            const double a = std::fabs(data[k]);
            // A stored 0 is no coefficient of the row. Taken as the least, it would make the ratio
            // test true for whatever stands beside it.
            if (a == 0.0) continue;
            auto [at, fresh] = span.try_emplace(rows[k], a, a);
            // The first entry of a row sets both ends, so a row with one entry has a ratio of 1.
            // Later entries widen the pair.
            if (!fresh) at->second = {std::min(at->second.first, a), std::max(at->second.second, a)};
            // Tested as a product and not as a quotient, after each entry, so the scan ends at the
            // first row that is wide enough. A row holding 0.5 and 2000 has a span of 4000.
            if (at->second.second >= kWideRowSpan * at->second.first) return true;
        }
        return false;
    };
    return wide(A_ub_rows, A_ub_data) || wide(A_eq_rows, A_eq_data);
}

// Tells whether HiGHS's presolve would have to walk a range it cannot count. The columns in
// question are the continuous ones tied to integer columns, which presolve takes as integral.
// Where this is true the program turns presolve off for its integral solves and has no need of the
// timed first solve.
bool SciPyCSCCodeGenerator::_presolve_hangs() const {
    const std::unordered_map<int64_t, Pinned> pinned = _pinned_columns();
    if (pinned.empty()) return false;
    const RowsAndRanges m = _rows_and_ranges();
    // The ranges come from the rows as well as the bounds, since the solver narrows a column in
    // the same way before it walks it. A column declared without bounds may thus have a finite
    // range here.
    auto [l, h] = implied_ranges(m.lo, m.hi, m.entries, m.row_lower, m.row_upper);
    // HiGHS steps from the lower bound to the upper one in 32-bit integers, where a bound beyond
    // them reads as the least of them; where that span is wider than they hold, the step count
    // overflows and the loop walks the span a unit at a time. (An endless range is not stepped.)
    constexpr double least = -2147483648.0, most = 2147483647.0;
    // Imitates the conversion described above: a bound that fits is cut to a whole number, and one
    // that does not, on either side, becomes -2147483648.
    auto as_int32 = [&](double b) { return b >= least && b <= most ? std::trunc(b) : least; };
    for (const auto& [j, _] : pinned) {
        // Both ends must be finite, as a range open on one side is not stepped through.
        if (!std::isfinite(l[j]) || !std::isfinite(h[j])) continue;
        // ceil and floor give the whole values inside the range. A range without one, such as 0.2
        // to 0.8, becomes 1 to 0 and fails the test on the next line.
        const double from = as_int32(std::ceil(l[j])), to = as_int32(std::floor(h[j]));
        // With a range of -3e9 to 5, from becomes -2147483648 and to is 5. The difference of
        // 2147483653 is more than 2147483647, so the walk would overflow. With -10 to 3e9 the
        // upper end reads as -2147483648, below the lower one, and there is no walk.
        if (from <= to && to - from > most) return true;
    }
    return false;
}

// The smallest amount by which the objective can change between two integer choices, or 0 where
// none is known. Once a solver's gap is below that step, no better point can lie inside it. The
// program uses half of it as the margin by which one answer must beat another.
double SciPyCSCCodeGenerator::_objective_step() const {
    if (!integrality || c.empty()) return 0.0;
    // A column past the end of the flag list counts as continuous, as in the other analyses.
    auto integral = [&](size_t j) { return j < integrality->size() && (*integrality)[j]; };
    // the objective's cost on each integer column, a pinned column's cost spread over its row
    std::vector<double> cost(c.size(), 0.0);
    std::unordered_map<int64_t, Pinned> pinned;
    std::unordered_map<int64_t, std::vector<size_t>> entries;  // A_eq's entries by row
    for (size_t j = 0; j < c.size(); ++j) {
        // Columns without a cost do not move the objective, so a free continuous column among them
        // does not spoil the step.
        if (c[j] == 0.0) continue;
        // Added and not assigned, because the cost of a tied column handled earlier may already
        // have been spread onto this one.
        if (integral(j)) {
            cost[j] += c[j];
            continue;
        }
        // Filled when the first continuous column with a cost turns up, since many objectives have
        // none. It happens once at most: if the map stays empty the lookup below fails and the
        // function returns, so the entry lists are not filled twice.
        if (pinned.empty()) {
            pinned = _pinned_columns();
            for (size_t k = 0; k < A_eq_cols.size(); ++k) entries[A_eq_rows[k]].push_back(k);
        }
        auto it = pinned.find(static_cast<int64_t>(j));
        // A continuous column that nothing ties can move by any amount, and the objective with it.
        // One such column is enough to leave no step.
        if (it == pinned.end()) return 0.0;
        // Replaces the tied column by the rest of its row. From w - 2500*x == 1.5 and a cost of 2
        // on w follows a cost of 2*2500 on x: the code subtracts 2 * (-2500) / 1 and adds 5000.
        // The constant part, 2*1.5, shifts the objective and does not change its step, so it is
        // left out.
        for (size_t k : entries[it->second.row])
            if (static_cast<size_t>(A_eq_cols[k]) != j)
                cost[static_cast<size_t>(A_eq_cols[k])] -= c[j] * A_eq_data[k] / it->second.own;
    }
    // the finest step the costs share, scaled by a power of ten (costs within 1e-9 of it); none
    // where every cost cancelled
    for (double scale = 1.0; scale <= 1e6; scale *= 10.0) {
        // Tries the scales 1, 10, 100 and so on up to 1e6 until the costs are whole. With costs
        // 1.5 and 2.25, scale 1 and 10 fail and scale 100 gives 150 and 225. Their greatest common
        // divisor is 75, and the step is 75 / 100 = 0.75.
        int64_t g = 0;
        bool fits = true;
        for (double v : cost) {
            // The sign of a cost does not matter for the step, and the divisor is taken of sizes.
            const double a = std::fabs(v) * scale;
            if (std::fabs(v) < 1e-12) continue;  // (x0 - x0 cancelled in a long sum)
            const double whole = std::nearbyint(a);
            // Up to 9e15 a double still holds each whole number exactly, so the rounding test
            // means something there; beyond it the scale is given up. The tolerance grows with the
            // value, as a product of decimal costs carries a relative rounding error.
            if (whole > 9e15 || std::fabs(a - whole) > 1e-9 * std::max(1.0, a)) {
                fits = false;
                break;
            }
            // The divisor of 0 and a number is that number, so the first cost sets g and needs no
            // special case. It is still 0 at the end of the loop where the costs were all
            // cancelled ones.
            g = std::gcd(g, static_cast<int64_t>(whole));
        }
        // Capped at 1: costs of 4 and 6 share 2, and the step reported is 1. A smaller step is the
        // cautious side, since it demands a narrower gap and a finer comparison.
        if (fits && g > 0) return std::min(1.0, static_cast<double>(g) / scale);
    }
    // Reached where no scale makes the costs whole, with a cost of 1/3 for instance, or where they
    // cancelled. Callers read 0 as "use the relative gap".
    return 0.0;
}

// Rows written with the default big-M count too, whatever that M is: the check beyond it takes the
// second look's solves.
bool SciPyCSCCodeGenerator::_heavy_integers() const { return _heavy_own() || !default_m_terms_.empty(); }

// Weight that the model brings without the default big-M: directly on integer columns, or through
// a continuous column tied to them. At 1e6 a column that is 1e-6 off its whole value moves the row
// by a whole unit. The second test is left out where the first is true.
bool SciPyCSCCodeGenerator::_heavy_own() const { return _weighs_binaries_through_bounds(1e6) || _weighs_pinned(1e6); }

// Runs the passes once and stores the program. It is the single way into them for generate_code
// and solver_input, and it keeps the rule that a generator which failed cannot be run again. On
// success generated_text_ is set, to an empty text where nothing was to be written.
void SciPyCSCCodeGenerator::_run_passes() {
    // Read once: the lookups run per term and would otherwise ask Python each time.
    lookup_debug_ = module_logger().enabled_for(10);
    // Clears generating_ on the way out, also when a pass throws, so that the flag tells truly
    // whether a run is going on. It is declared before the flag is raised, and from then on no
    // exit can miss it.
    struct Generating {
        bool& flag;
        ~Generating() { flag = false; }
    } generating{generating_};
    generating_ = true;
    // The results name is written as a program identifier: it must be one, and not clash.
    if (results_varname != "results") {
        // The default name is left out because it stands in the template's own list and would be
        // refused. A failure here comes before any pass has run, so it does not mark the generator
        // as failed, and a corrected name can still be tried.
        _check_program_identifier(results_varname, "results variable");
    }
    // The passes fill the generator's tables as they go: after a failure they cannot run
    // again on the same generator without writing every line and column twice.
    if (generation_failed_)
        throw RuntimeError("generate_code() failed earlier on this generator; make a new generator to try again");
    // Anything thrown from here on may have left columns, rows or lines behind, which is why the
    // handler catches everything and not the model errors alone.
    try {
        // The text stays in a local until the name test below it has passed. Stored earlier, a
        // refused program would be returned by the next call of generate_code. The test compares
        // the uses of the results name in the finished text with the writes counted while the
        // template was filled in: more uses mean that something else goes by that name.
        std::string text = _generate_program();
        // Any other name is free unless the program reads or binds it beside the results
        // themselves (a helper's local, a data name): then one would overwrite the other.
        if (results_varname != "results" && progtext::name_uses(text, results_varname) > results_name_writes_)
            throw SemanticError("Invalid results variable name " + str_repr(results_varname) +
                                ": it is a name the generated program uses");
        generated_text_ = std::move(text);
    } catch (...) {
        // Set before the error is passed on unchanged, so the caller sees the original type and
        // message, and later calls get the explanation that a new generator is needed.
        generation_failed_ = true;
        throw;
    }
}

// Writes the program from top to bottom while the passes fill the tables. The order is fixed: the
// data, the columns, the objective, the constraints, the final column lists and then the closing
// block, which depends on the finished tables. With the text switched off the same steps run for
// their effect on the tables alone.
std::string SciPyCSCCodeGenerator::_generate_program() {

    // The imports are plain program lines at level 0. The names they bind are in the list of
    // template names, so that data cannot take their place.
    _add_code_line("import numpy as np");
    _add_code_line("import time");
    _add_code_line("from scipy.optimize import linprog");
    _add_code_line("from scipy.sparse import csr_matrix");
    // Lets the caller pass in a container, with a time limit for instance: if the name exists
    // already it is kept, else an empty dict is made. The results are left in it at the end under
    // 'scipy_output'.
    _add_code_line("try:");
    code.indent_level += 1;
    // The bare name is an expression whose value is dropped. Its purpose is the NameError that
    // Python raises where the name is not bound, and the except branch answers it.
    _add_code_line("results_container");
    // Each raise of the level is undone before the except line, which has to stand at the level of
    // its try. The same pair of steps repeats for the handler's body, and the level is back at 0
    // afterwards.
    code.indent_level -= 1;
    _add_code_line("except NameError:");
    code.indent_level += 1;
    _add_code_line("results_container = {}");
    code.indent_level -= 1;
    {
        const Value* objp = ast.as_dict().find(Value("objective"));
        // A model without an objective is allowed and treated like one with an empty record: its
        // sense is minimize.
        Value obj = objp ? *objp : Value::dict();
        // Refused here, before the passes, in the words Python would use, as the next line asks
        // the record for its type.
        if (!obj.is_dict()) throw AttributeError("'" + type_name_of(obj) + "' object has no attribute 'get'");
        Value sense = obj.get("type", Value("minimize"));
        // Written as a string literal: model text never becomes code.
        _add_code_line("sense = " + str_repr(sense.is_str() ? sense.as_str() : sense.str()));
    }
    _add_code_line("");

    // Comes after the sense and before the matrices, so that what the model's lines refer to by a
    // data name is bound by then. The line that follows separates the two parts.
    _generate_data_declarations(data_dict);
    _add_code_line("");
    _add_code_line("# Build LP vectors/matrices");

    // The columns have to exist before the objective and the constraints are built, since costs
    // and matrix entries refer to them by number.
    _build_variables();
    try {
        // A static empty value gives the lambda's wrapper something to refer to where the tree has
        // no objective. It outlives the call, which a temporary would not do with certainty.
        static const Value none;
        const Value* objective = ast.is_dict() ? ast.as_dict().find(Value("objective")) : nullptr;
        // The pass runs inside _at_statement, which receives the objective's record along with the
        // work.
        _at_statement(objective ? *objective : none, [&] { _build_objective(); });
        // An infinite cost is looked for as soon as the objective is built, so the message can
        // name the objective as its place.
        for (double v : c) _refuse_solver_infinity(v, "the objective");
        // NaN beside an infinite coefficient is that coefficient's product with 0, left to the solver.
        if (std::isnan(obj_const_offset) && std::all_of(c.begin(), c.end(), [](double v) { return !std::isinf(v); }))
            _refuse_solver_infinity(obj_const_offset, "the objective");
    } catch (const SemanticError& e) {
        // As for constraints: the error learns the objective's model line when it is known.
        const Value* obj = ast.is_dict() ? ast.as_dict().find(Value("objective")) : nullptr;
        Value line = obj && obj->is_dict() ? obj->get("lineno") : Value();
        // Copied because the text may grow below, while the error object itself stays as it was
        // thrown.
        std::string what = e.what();
        // Truth columns exist only among the constraints: say so, and how to write it there.
        if (what.rfind("Non-ground boolean", 0) == 0 || what.rfind("Non-numeric comparison", 0) == 0)
            what += ": a comparison or logical operator over decision variables in the objective is not "
                    "supported by the SciPy generator; declare a boolean b, add the constraint "
                    "b == (comparison) and use b in the objective";
        else if (e.lineno || !line.is_int())
            throw;
        // An error that already knows its line keeps it, and where the objective has no line there
        // is none to add. The new error carries the text as extended above, which a bare rethrow
        // would lose.
        if (e.lineno || !line.is_int()) throw SemanticError(what, e.lineno);
        // The remaining case: the error came without a line and the objective has one, so that
        // line is used.
        throw SemanticError(what, static_cast<long>(line.as_int()));
    }
    // Runs last of the passes. It may still append columns of its own, truth columns among them,
    // and for that reason the column lists are written after it and not with the variables.
    _build_constraints();

    // Asked after the constraints for the same reason: whether the model has columns is known only
    // now. A model without any needs no solver, as its rows and objective are constants.
    if (var_names.empty()) {
        _emit_short_circuit();
    } else {
        while (bounds.size() < var_names.size()) bounds.push_back(Bound{Value(0), Value(1)});
        // The list may still be missing here, and the padding on the next line reads through it.
        // The padding on both sides of this line gives a column without bounds or flag the range 0
        // to 1 and the flag 1, a binary. Afterwards the lists are as long as var_names, which
        // solver_input and the solve block count on.
        if (!integrality) integrality.emplace();
        while (integrality->size() < var_names.size()) integrality->push_back(1);
        // Without text there is nothing to filter or to write. The padding above has been done all
        // the same, as the solver's arrays need it. The empty result is dropped by solver_input.
        if (!emit_text_) {
            _emit_solve_block();
            return {};
        }

        // Lines that earlier passes wrote for these three lists describe the model before the
        // constraints added their columns. They are taken out, and complete lists are written
        // below, once.
        std::vector<std::string> filtered;
        filtered.reserve(code.lines.size());
        for (auto& line : code.lines) {
            // Compared without the indentation, and with " = " as part of the prefix, so that a
            // line assigning to a longer name, bounds_x for example, stays.
            std::string_view t = strip_ws(line);
            if (starts_with(t, "var_names = ") || starts_with(t, "bounds = ") || starts_with(t, "integrality = "))
                continue;
            // The kept lines are moved and not copied. That leaves the old vector with emptied
            // strings until the assignment below replaces it, so nothing may read code.lines in
            // between.
            filtered.push_back(std::move(line));
        }
        code.lines = std::move(filtered);

        std::string names = "var_names = [";
        for (size_t i = 0; i < var_names.size(); ++i) {
            if (i) names += ", ";
            // Written as quoted literals, since a column's name can hold brackets, commas and
            // quotes from the model's index values.
            names += str_repr(var_names[i]);
        }
        names += "]";
        _add_code_line(names);
        _add_code_line("bounds = " + _bounds_text());
        // The flags go out as plain numbers in column order, the form that linprog's integrality
        // argument takes.
        std::string flags = "integrality = [";
        for (size_t i = 0; i < integrality->size(); ++i) {
            if (i) flags += ", ";
            flags += std::to_string((*integrality)[i]);
        }
        flags += "]";
        _add_code_line(flags);
        // The solve block reads var_names, bounds and integrality, so it comes after their lines.
        _emit_solve_block();
    }
    // Both branches end here. In a run without text the lines are empty for a model without
    // columns too.
    return code.join();
}

// The bounds as a Python list of [lower, upper] pairs in column order, None for a side without a
// bound, which is the shape linprog takes. A binary followed by a column bounded below by 0 alone
// reads [[0, 1], [0, None]]. Throws a SemanticError for a bound that is no number.
std::string SciPyCSCCodeGenerator::_bounds_text() const {
    std::string out = "[";
    for (size_t i = 0; i < bounds.size(); ++i) {
        if (i) out += ", ";
        out += "[" + program_literal(bounds.lo(i)) + ", " + program_literal(bounds.hi(i)) + "]";
    }
    out += "]";
    return out;
}

// The right-hand sides by name, "b_eq" or "b_ub". A missing list is given as an empty one, which
// the feasibility test accepts, as a model without such rows cannot break them.
Value SciPyCSCCodeGenerator::_rhs_list(const char* name) const {
    std::optional<Value> v = attr_constraints(name);
    if (!v) return Value::list();
    return *v;
}

// Settles a model without columns. Each row's left side is 0 there, so an `==` row holds where its
// right side is 0 and a `<=` row where its right side is not negative, both within 1e-9. The
// objective is its constant. The pair is (feasible, objective), and the objective is worked out
// even where the rows fail.
std::pair<bool, double> SciPyCSCCodeGenerator::_short_circuit_verdict() {
    auto all_ok = [](const Value& rhs, bool eq) {
        // None counts as "no rows" and passes. Another kind that cannot be iterated is an error,
        // since it says nothing about feasibility.
        if (rhs.is_none()) return true;
        if (!rhs.is_sequence()) throw TypeError("'" + std::string(kind_name(rhs.kind())) + "' object is not iterable");
        // The loop does not stop at the first row that fails: it goes on so that an entry that is
        // no number is still reported, wherever it stands in the list.
        bool ok = true;
        for (const Value& v : rhs.items()) {
            // Text or another kind among the right sides cannot be compared with 0. It is an error
            // and not an infeasible model.
            if (!v.is_number()) throw TypeError("bad operand type for the feasibility test: '" +
                                                std::string(kind_name(v.kind())) + "'");
            double d = v.as_double();
            // Both tests are written as a negated "holds", so that a NaN, for which comparisons
            // are false, counts as a row that fails. With a right side of -1e-10 a `<=` row still
            // passes, and with -0.5 it does not.
            if (eq ? !(std::fabs(d) <= 1e-09) : !(d >= -1e-09)) ok = false;
        }
        return ok;
    };
    // Both lists are tested before the results are combined, so a bad entry in b_ub is reported
    // even where b_eq has already failed.
    bool beq_ok = all_ok(_rhs_list("b_eq"), true);
    bool bub_ok = all_ok(_rhs_list("b_ub"), false);
    bool feasible = beq_ok && bub_ok;

    double obj_val = 0.0;
    // Evaluated with an empty environment, because no loop index is bound around the objective as
    // a whole.
    try {
        const Value& expression = ast.at("objective").at("expression");
        Env empty;
        LinearForm lf = _eval_expr(expression, &empty);
        // Without columns the linear form is its constant alone. A constant that is no number
        // gives 0, the same value as a failed evaluation below.
        obj_val = lf.constant.is_number() ? lf.constant.as_double() : 0.0;
    } catch (const SemanticError&) {
        // C++ takes the first handler that fits, so the three that pass the error on have to stand
        // before the general one, which would swallow it.
        throw;  // a model error is never reported as a solved model
    } catch (const NotImplementedError&) {
        throw;
    } catch (const RecursionError&) {
        // Running out of depth says nothing about the objective's value, and the error is passed
        // on for the same reason as the two above.
        throw;
    } catch (const PyException&) {
        // Other Python errors leave the objective at 0 and the verdict on the rows intact, so a
        // model is not refused for an objective that gives no value.
        obj_val = 0.0;
    }
    return {feasible, obj_val};
}

// The closing block of a model without columns: the record is written directly, and neither
// linprog nor the solve block takes part. It also runs when no text is written, for the verdict it
// stores.
void SciPyCSCCodeGenerator::_emit_short_circuit() {
    auto [feasible, obj_val] = _short_circuit_verdict();
    // Kept for solver_input, which would otherwise evaluate the objective again.
    short_circuit_ = {feasible, obj_val};
    _add_code_line("");
    _add_code_line("# No decision variables: short-circuit without linprog");
    _add_code_line("results = {}");
    // An infeasible model gets None as its objective, as in the record of a failed solve. The
    // solution is an empty dict in both cases, because there is no column to give a value to.
    if (feasible) {
        _add_code_line("results['status'] = 'OPTIMAL'");
        // The value is written as a literal into the text: the program does not compute it again.
        // An infinite one comes out as a float('inf') call.
        _add_code_line("results['objective_value'] = " + program_literal(Value(obj_val)));
    } else {
        _add_code_line("results['status'] = 'INFEASIBLE'");
        _add_code_line("results['objective_value'] = None");
    }
    _add_code_line("results['solution'] = {}");
    // The key is present only where there is something to say, so a reader of the record has to
    // ask with get.
    if (!record_warnings().empty()) _add_code_line("results['warnings'] = " + _warnings_literal());
    _add_code_line("results_container['scipy_output'] = results");
}

namespace {

// The solve block, in fragments that the program takes or leaves; "{R}" stands for the results name.
constexpr const char* kSolveHead = R"(

{R} = {}
if __name__ == '__main__':
    import signal
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl-C ends the solve: HiGHS does not look
try:
    start_time = time.time())";

// The solve functions of a program without integer columns. solve_once confirms "infeasible" by a
// run without presolve, limited to what is left of the time: with 3 s used of a limit of 10 the
// check gets 7 s at most. If that run ends at its own bound the first verdict stays. A failure
// inside the solver is retried without presolve, then at the tightest row tolerance with presolve
// and at last without. Options given by the caller are not overwritten by the time limit.
constexpr const char* kSolveWithLinear = R"(
    def solve_with(cost, **options):
        # Every solve gets what is left of the time limit.
        if results_container.get('time_limit') is not None and 'time_limit' not in options:
            options['time_limit'] = max(0.0, results_container['time_limit'] - (time.time() - start_time))
        return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', options=options)
    def solve_once(cost):
        res = solve_with(cost)
        if res.status == 2:
            # "infeasible" from presolve is confirmed without it (SciPy's HiGHS presolve has called
            # an unbounded LP infeasible): a check, bounded by the time spent so far (at least
            # {LOOK_BOUND} s); where that bound ends it, or it cannot tell infeasible from
            # unbounded, presolve's verdict stands
            spent = time.time() - start_time
            limit = max({LOOK_BOUND}, spent)
            if results_container.get('time_limit') is not None:
                limit = min(limit, max(0.0, results_container['time_limit'] - spent))
            confirmed = solve_with(cost, presolve=False, time_limit=limit)
            out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
            if not (confirmed.status == 1 and confirmed.message.startswith('Time limit reached.') and not out_of_time) and '(HiGHS Status 9:' not in confirmed.message:
                res = confirmed
        # HiGHS failing inside its solver is sometimes its presolve's doing.
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, presolve=False)
            if res.status == 4 and '(HiGHS Status 4:' in res.message:
                # still failing: the tightest tolerance HiGHS takes, with presolve and without
                res = solve_with(cost, primal_feasibility_tolerance=1e-10)
                if res.status == 4 and '(HiGHS Status 4:' in res.message:
                    res = solve_with(cost, presolve=False, primal_feasibility_tolerance=1e-10)
        return res)";

// The head of solve_with for integer programs. It stops in the middle of the Python function, at
// the choice of tolerances: the fragments up to kSolveWithEnd continue the same body and have to
// follow in their order. The variables set first are module-level state that callers change around
// a solve, and each limit is taken as the least of those in force. A caller must therefore put
// look_until, check_until and node_cap back, which the helpers do in a finally where a solve may
// throw.
constexpr const char* kSolveWithIntegral = R"(
    # the second look's repair of its exact look's point: every solve at the tightest tolerances
    repairing_exactly = False
    # the second look's end (time.time()): its solves share one budget
    look_until = None
    # the far check's end (time.time()), as the second look's
    check_until = None
    # the node limit of a branch of the slip repair held to 1e-9 (solve_held), and of the first
    # solve's last run (first_solve); None: none
    node_cap = None
    def solve_with(cost, box=bounds, integral=True, cuts=(), tight=False, probe=None, **options):
        import warnings
        from scipy.sparse import vstack
        # Every solve gets what is left of the time limit.
        if results_container.get('time_limit') is not None and 'time_limit' not in options:
            options['time_limit'] = max(0.0, results_container['time_limit'] - (time.time() - start_time))
        if look_until is not None:
            # a second look's solve: {LOOK_NODES} nodes at most, within what is left of the look's time
            options['time_limit'] = min(options.get('time_limit', np.inf), max(0.0, look_until - time.time()))
            if integral:
                options['mip_max_nodes'] = {LOOK_NODES}
        if check_until is not None:
            options['time_limit'] = min(options.get('time_limit', np.inf), max(0.0, check_until - time.time()))
        if node_cap is not None and integral:
            options['mip_max_nodes'] = node_cap
        # the first solve's probe (first_solve): HiGHS's own run gets at most `probe` seconds and
        # {LOOK_NODES} nodes (its clock has run 80 s past a limit of 10 s, through nodes that
        # solve no LP), and where they end it, not the time limit, nothing more is run
        probing = probe is not None and options.get('time_limit', np.inf) > probe
        if repairing_exactly:
            options.update(mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
        elif tight:
            # the slip repair's: HiGHS's default of 1e-6, times a big-M of 100, lets a binary
            # slip past the strictness margin of 1e-5
            options['mip_feasibility_tolerance'] = 1e-9)";

// Where an `==` row ties a continuous column to integer columns over a range HiGHS cannot hold in
// 32-bit integers (_presolve_hangs).
constexpr const char* kSolveWithoutPresolve = R"(
        if integral:
            # HiGHS's presolve would take that column as integral, and its fixing by reduced costs
            # has run on past any time limit over such a range
            options['presolve'] = False)";

// Each cut is (columns, coefficients, side); two cuts with three columns and one give the row
// numbers 0, 0, 0, 1. The gap test asks for a new solve where objective_offset cancels most of the
// value: with res.fun 100000, an offset of -99990 and a gap of 5, the model's value is 10, and
// narrow becomes 1e-4 * 5 / 100000. The fragment must end on that test, because kSolveWithStep
// goes on with an elif. A probe that ran out returns before any of this.
constexpr const char* kSolveWithIntegralRest = R"(
        A_side, b_side = A_ub, b_ub
        if cuts:
            # rows the slip repair adds, under the model's `<=` rows
            added = csr_matrix((np.concatenate([cut[1] for cut in cuts]), (np.repeat(np.arange(len(cuts)), [len(cut[0]) for cut in cuts]), np.concatenate([cut[0] for cut in cuts]))), shape=(len(cuts), len(cost)))
            A_side = added if A_ub is None else vstack([A_ub, added], format='csr')
            b_side = list(b_ub) + [cut[2] for cut in cuts]
        with warnings.catch_warnings():
            # linprog hands the options it does not know to HiGHS, and says so
            warnings.filterwarnings('ignore', 'Unrecognized options')
            res = linprog(cost, A_ub=A_side, b_ub=b_side if b_side else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=box, method='highs', integrality=integrality if integral else None, options=dict(options, time_limit=probe, mip_max_nodes={LOOK_NODES}) if probing else options)
        if probing and ((res.status == 1 and res.message.startswith('Time limit reached.')) or '(HiGHS Status 16:' in res.message):
            res.probe_ended = True
            return res
        if integral and res.status == 0 and res.x is not None and 'mip_dual_bound' not in res:
            # linprog gives the dual bound only with a point off zero: at zero, HiGHS's optimum
            # (cost @ x = 0) is within its gap of it, which bounds it as surely (a choice of the
            # literals whose only point is zero was read as a choice without a bound)
            res.mip_dual_bound = -1e-4
        # HiGHS closes its gap relative to cost @ x, without objective_offset: where the offset
        # cancels most of it, that gap is wide on the model's objective. Such an answer is
        # solved again with the gap the model's objective calls for.
        if integral and res.status == 0 and 'mip_rel_gap' not in options:
            total = (-res.fun if sense == 'maximize' else res.fun) + objective_offset
            # linprog gives the dual bound only with a point off zero; at zero, cost @ x is 0
            gap = abs(res.fun - res.mip_dual_bound) if abs(total) < abs(res.fun) else 0.0
            narrow = None
            if gap > max(1e-6, 1e-4 * max(1.0, abs(total))):
                narrow = 1e-4 * max(1.0, abs(total) - gap) / max(1.0, abs(res.fun)))";

// Where the objective lies on a grid over the integer columns (_objective_step).
constexpr const char* kSolveWithStep = R"(
            # the objective moves in steps of {STEP} (its costs lie on integer columns, directly or
            # through a continuous column an `==` row ties to them): it has no better point once its
            # gap is below that step, and HiGHS's relative gap leaves whole steps at a large one
            elif res.fun != 0 and abs(res.fun - res.mip_dual_bound) >= {STEP} * (1 - 1e-6):
                narrow = 0.5 * {STEP} / max(1.0, abs(res.fun)))";

// The re-solve that narrows the gap, where one is called for.
constexpr const char* kSolveWithNarrowed = R"(
            if narrow is not None:
                # it only narrows the gap of an answer HiGHS calls optimal at its own: bounded as the
                # second look is (at most {LOOK_TIMES} times the time spent so far, at least {LOOK_FLOOR} s),
                # so that an ordinary search closes its steps; a search that cannot close a step (an
                # objective on a grid of 1 over free integer columns, 3 above its linear bound) runs on
                # without end. Where the bound or the time limit ends it, the answer stands at HiGHS's
                # usual gap, at the re-solve's point where that is better, and says so (res.gap_open)
                bound = max({LOOK_FLOOR}, {LOOK_TIMES} * (time.time() - start_time))
                began = time.time()
                alt = solve_with(cost, box, integral, cuts, tight, **dict(options, mip_rel_gap=narrow, time_limit=min(options.get('time_limit', np.inf), bound)))
                if not (alt.status == 1 and alt.message.startswith('Time limit reached.')):
                    return alt
                if alt.x is not None and alt.fun < res.fun:
                    res.x, res.fun = alt.x, alt.fun
                res.gap_open, res.gap_time = True, time.time() - began)";

// Ends solve_with and adds the helpers the solve_once variants share. past_postsolve cannot call
// itself without end: its own solve has presolve off, and solve_with goes there only where
// presolve was on. extra_limit gives a check as long as the solve has taken so far, within the
// rest of the time limit: with 4 s used of 6 it is 2 s. confirmed_infeasible and still_failing
// return the result to go on with, and it may be the one they were given.
constexpr const char* kSolveWithEnd = R"(
        if integral and res.status == 0 and options.get('presolve', True) is not False and res.x is not None:
            res = past_postsolve(res, cost, box, cuts, tight, options)
        return res
    def past_postsolve(res, cost, box, cuts, tight, options):
        # HiGHS's postsolve has handed back a point worse than the bound it proved on the
        # presolved model (25720 beside a dual bound of 25715.14, the gap closed there): an
        # optimum whose own point lies beyond HiGHS's gap from its bound is solved again without
        # presolve, a check bounded as one, and its point taken where better. So is an optimum
        # that presolve reached alone, no node searched, where a column has no bound either way:
        # HiGHS's presolve, eliminating such a column, has ended small models at a worse point with
        # its bound claimed there (3 where 2 holds, w0 of w0 == 100*x0 in a strict row; -1 where -2
        # holds, z in two rows). linprog gives the dual bound and the node count only with a point
        # off zero: a point at zero is checked.
        beyond = np.any(res.x) and res.fun - res.mip_dual_bound > max(1e-6, 1e-4 * max(1.0, abs(res.fun)))
        free = any((lo is None or lo == -np.inf) and (hi is None or hi == np.inf) for lo, hi in box)
        if not (beyond or (free and getattr(res, 'mip_node_count', 0) == 0)):
            return res
        # (at HiGHS's own integrality tolerance where a second look's is looser: without presolve,
        # HiGHS has searched past its time limit without end at 3e-4 on a five-column model)
        again = {k: v for k, v in options.items() if k not in ('mip_rel_gap', 'time_limit') and not (k == 'mip_feasibility_tolerance' and v > 1e-6)}
        alt = solve_with(cost, box, True, cuts, tight, **dict(again, presolve=False, time_limit=extra_limit()))
        if alt.status == 0 and alt.x is not None and alt.fun < res.fun - 1e-9 * max(1.0, abs(res.fun)):
            return alt
        return res
    def extra_limit():
        # a check's extra solve is bounded by the time the solve has taken so far (at least
        # {LOOK_BOUND} s), within what is left of the time limit
        spent = time.time() - start_time
        bound = max({LOOK_BOUND}, spent)
        if results_container.get('time_limit') is not None:
            bound = min(bound, max(0.0, results_container['time_limit'] - spent))
        return bound
    def confirmed_infeasible(res, cost, box, integral, cuts, tight):
        # the confirmation of "infeasible" without presolve is a check: where its bound ends it,
        # or it cannot tell infeasible from unbounded, presolve's verdict (HiGHS's own) stands
        # (without presolve it has run on without end over free integer columns where presolve
        # answered at once, and its "unbounded or infeasible" sent the model to a search for a
        # point that never ended)
        confirmed = solve_with(cost, box, integral, cuts, tight, presolve=False, time_limit=extra_limit())
        out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
        if confirmed.status == 1 and confirmed.message.startswith('Time limit reached.') and not out_of_time:
            return res
        if '(HiGHS Status 9:' in confirmed.message:
            return res
        return confirmed
    def still_failing(res, cost, box, integral, cuts, tight):
        # rows with large coefficients can leave HiGHS no point it accepts at its usual
        # tolerances: first its integrality held tighter (binaries within 1e-6 of whole, times a
        # big-M, break a row past what HiGHS's own final check allows), then the tightest
        # tolerances it takes, with presolve and without
        if integral and not tight:
            res = solve_with(cost, box, integral, cuts, True)
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
        return res)";

// The plain variant, for models where presolve is not in doubt and no integer column is weighed by
// 10 or more: "infeasible" is taken at its word, and a failure inside the solver is retried alone.
// The three variants share their leading parameters, so the later fragments call solve_once
// without knowing which is in place. The extra parameter bounding exists in the doubted variant
// only, and _emit_solve_block passes it only there.
constexpr const char* kSolveOnceIntegral = R"(
    def solve_once(cost, box=bounds, integral=True, cuts=(), tight=False, probe=None):
        res = solve_with(cost, box, integral, cuts, tight, probe)
        # HiGHS failing inside its solver is sometimes its presolve's doing.
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, tight, presolve=False)
            if res.status == 4 and '(HiGHS Status 4:' in res.message:
                res = still_failing(res, cost, box, integral, cuts, tight)
        return res)";

// Rows weigh integer columns heavily: presolve may bound such a column within the integrality
// tolerance of a whole value, take it as whole on one side and not on the other, and call the
// program infeasible when it is not.
constexpr const char* kSolveOnceConfirmed = R"(
    def solve_once(cost, box=bounds, integral=True, cuts=(), tight=False, probe=None):
        res = solve_with(cost, box, integral, cuts, tight, probe)
        # HiGHS failing inside its solver is sometimes its presolve's doing; an integer program
        # found infeasible is confirmed without presolve, which may take a heavily weighed
        # integer column as whole on one side of a row and not on the other. Not where the slip
        # repair adds the row that a branch beat its answer: presolve, which tightens the
        # big-M rows against that row, closes such a branch; without it the slips come back.
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, tight, presolve=False)
        elif integral and res.status == 2 and not cuts:
            res = confirmed_infeasible(res, cost, box, integral, cuts, tight)
        else:
            return res
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = still_failing(res, cost, box, integral, cuts, tight)
        return res)";

// Conditional rows over continuous columns: HiGHS's presolve has been seen to cut feasible points
// off them and report a worse optimum, or none. Each integral solve is checked by one without
// presolve, whose answer is taken when it is better; what it lets slip is repaired as any other.
constexpr const char* kSolveOnceDoubted = R"(
    # the dual bound of the first solve's check without presolve, where it was held tight (bounding)
    unpresolved_bound = None
    def solve_once(cost, box=bounds, integral=True, cuts=(), tight=False, bounding=False, probe=None):
        global unpresolved_bound
        began = time.time()
        res = solve_with(cost, box, integral, cuts, tight, probe)
        took = time.time() - began
        # HiGHS failing inside its solver is sometimes its presolve's doing, and an integer
        # program found infeasible is confirmed without presolve (not where the slip repair adds
        # the row that a branch beat its answer: presolve, which tightens the big-M rows against
        # that row, closes such a branch; without it the slips come back).
        retried = True
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, tight, presolve=False)
        elif integral and res.status == 2 and not cuts:
            res = confirmed_infeasible(res, cost, box, integral, cuts, tight)
        else:
            retried = False
        if retried:
            if res.status == 4 and '(HiGHS Status 4:' in res.message:
                res = still_failing(res, cost, box, integral, cuts, tight)
            return res
        # Presolve may have cut the optimum off a row a binary relaxes over a continuous column:
        # a check, bounded as one.
        if integral and res.status == 0 and not cuts:
            checked = False
            if bounding:
                # held and bounded as the certificate's solve is ({LOOK_NODES} nodes, at most {LOOK_TIMES}
                # times this solve's time, at least {LOOK_FLOOR} s), its dual bound is that solve's: one
                # run serves both. Held so, rows with large coefficients can leave HiGHS no point it
                # accepts: where it ends without one for any reason but its time, the check runs at
                # the usual tolerance.
                look_time = max({LOOK_FLOOR}, {LOOK_TIMES} * took)
                if results_container.get('time_limit') is not None:
                    look_time = min(look_time, max(0.0, results_container['time_limit'] - (time.time() - start_time)))
                alt = solve_with(cost, box, integral, cuts, False, presolve=False, time_limit=look_time, mip_max_nodes={LOOK_NODES}, mip_feasibility_tolerance={BOUND_TOLERANCE})
                checked = (alt.status == 0 and alt.x is not None) or (alt.status == 1 and alt.message.startswith('Time limit reached.'))
                if alt.status == 0 and alt.x is not None:
                    unpresolved_bound = getattr(alt, 'mip_dual_bound', None)
            if not checked:
                alt = solve_with(cost, box, integral, cuts, tight, presolve=False, time_limit=extra_limit())
            if alt.status == 0 and alt.x is not None and alt.fun < res.fun - 1e-9 * max(1.0, abs(res.fun)):
                res = alt
            elif alt.status == 3:
                # a point and a ray of the relaxation: presolve's optimum was no optimum
                res = alt
        return res)";

// HiGHS takes an integer column within its integrality tolerance of a whole value as whole;
// times a big-M that lets a row through that no whole value does. The answer is checked with
// the integer columns rounded, and a row that holds only through such a slip is repaired.
constexpr const char* kSlipRepair = R"(
    def find_slip(x):
        # A row that holds at the solver's point and fails at the rounded one beyond the
        # feasibility tolerance holds only through an integer column off its whole value.
        whole = x.copy()
        whole[integral_columns] = np.round(x[integral_columns])
        first = 0
        for A, b, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
            if A is not None:
                off, off_whole = A @ x - b, A @ whole - b
                if eq:
                    off, off_whole = np.abs(off), np.abs(off_whole)
                else:
                    off, off_whole = np.maximum(off, 0.0), np.maximum(off_whole, 0.0)
                failing = np.flatnonzero(off_whole > off + 1e-6)
                if len(failing):
                    row = int(failing[0])
                    cols = A.indices[A.indptr[row]:A.indptr[row + 1]]
                    moved = np.abs(A.data[A.indptr[row]:A.indptr[row + 1]] * (whole[cols] - x[cols]))
                    return first + row, int(cols[np.argmax(moved)])
            first += len(b)
        return None
    def slip_text(slip, x):
        k = int(np.searchsorted(row_origin_starts, slip[0], side='right')) - 1
        where = row_origin_texts[k] if k >= 0 else 'row ' + str(slip[0])
        return "the integer column '" + var_names[slip[1]] + "' at " + repr(float(x[slip[1]])) + ', whole within the integrality tolerance, where ' + where + ' fails with it whole'
    def solve_below(cost, box, cuts, tight):
        # A solve with the cutoff row: its answer, whether that is a probe, and a point presolve
        # found that the probe replaced. Where presolve is in doubt (the model's first solve checks
        # it by a solve without), its "infeasible", or its point, is checked by a solve without
        # presolve. Without presolve the slips that the cutoff row shut out come back: a better
        # point that holds is taken; one that holds only through a slip is a probe, whose branches
        # are searched one level deep (a presolve that missed a point, and a point that a slip of
        # one column hides).
        res = solve_once(cost, box, True, cuts, tight)
        if not cuts or not {CHECKED}:
            return res, False, None
        if not (res.status == 2 or ({DOUBTED} and res.status == 0 and res.x is not None)):
            return res, False, None
        alt = solve_with(cost, box, True, cuts, tight, presolve=False)
        if alt.status != 0 or alt.x is None:
            return res, False, None
        holds = find_slip(alt.x) is None
        if res.status == 2:
            return alt, not holds, None
        if not alt.fun < res.fun - 1e-9 * max(1.0, abs(res.fun)):
            return res, False, None
        if holds:
            return alt, False, None
        return alt, True, res
    def solve_held(cost, box, cuts):
        # A branch's solve, with integrality and rows held to 1e-9. Held so, rows with large
        # coefficients can leave a feasible problem no point, or only worse ones: an "infeasible"
        # is confirmed at HiGHS's own tolerance.
        # So is a held search that runs past {LOOK_NODES} nodes, outside a second look (whose
        # solves have that limit already): held to 1e-9 over rows of 1e11, one searched on without
        # end where HiGHS's own tolerance ended at once, and the looser solve is a relaxation of
        # the held one, so its optimum bounds the branch all the same. That solve stops at
        # {LAST_NODES} nodes (HiGHS has searched 26 s past its time limit there, through nodes that
        # solve no LP), and its end so ends the repair as its bound would.
        global node_cap
        probed = look_until is None
        node_cap = {LOOK_NODES} if probed else None
        try:
            below = solve_below(cost, box, cuts, True)
        finally:
            node_cap = None
        if below[0].status == 2 or (probed and '(HiGHS Status 16:' in below[0].message):
            node_cap = {LAST_NODES} if probed else None
            try:
                below = solve_below(cost, box, cuts, False)
            finally:
                node_cap = None
        return below
    def ray_of(cost, box, integral, **limit):
        # A ray of the model as written: a direction along which every row holds (to a few units
        # of rounding of its terms, as a point is checked), within the columns' bounds, whole on
        # the integer columns, and along which the objective falls; None where the search finds
        # none. Searched with each row's side moved to 0 and the objective falling by 1e-6 at
        # least: the continuous columns free where their bounds are, the integer ones within 1000
        # a side, then within 1e8 (an integer ray scaled to whole steps may need more than 1, and
        # rows over 0.5*x1 and 20000000*x2 need 4e4 steps of x1 to one of x2; a continuous column
        # may need a far longer step, y of y == 1e6*x).
        global b_ub, b_eq
        costs = np.asarray(cost, dtype=float)
        priced = np.flatnonzero(costs)
        if not len(priced):
            return None
        whole_steps = integral and any(integrality[j] for j in range(len(box)))
        exact = {'mip_feasibility_tolerance': 1e-10} if integral else {}
        def search_in(ray_box, integral, fall):
            # a direction scaled down to the least fall is whole only within the integrality
            # tolerance: x2 at 4e-14 passed for 0 where the ray needs x2 = 1 beside x1 = 2.5e10;
            # and it meets its rows only within the search's feasibility tolerance: x3 left at 0
            # beside 5e7*x3 >= 0.005*x2 with x2 at -2.5e-12. Where such a step rounded to 0 or
            # such a row breaks the direction, it is searched again with the fall scaled so that
            # step would be a half and that row's excess 1e-6, which the search cannot pass over.
            # (None, its time ran out) where no direction is found.
            for attempt in range(3):
                r = solve_with(np.zeros(len(cost)), ray_box, integral, [(priced.tolist(), costs[priced].tolist(), -fall)], False, presolve=False, mip_rel_gap=1e-4, primal_feasibility_tolerance=1e-10, **(exact if integral else {}), **limit)
                if r.status == 1:
                    return None, True
                if r.status != 0 or r.x is None:
                    break
                raw = np.asarray(r.x, dtype=float)
                d = raw.copy()
                if integral:
                    d[integral_columns] = np.round(d[integral_columns])
                d = np.minimum(np.maximum(d, [lo for lo, _ in ray_box]), [hi for _, hi in ray_box])
                excess = 0.0
                for A, eq in ((A_ub, False), (A_eq, True)):
                    if A is not None:
                        act = np.abs(A @ d) if eq else A @ d
                        broken = act > 16.0 * np.finfo(float).eps * (abs(A) @ np.abs(d))
                        if np.any(broken):
                            excess = max(excess, float(np.max(act[broken])))
                if float(np.dot(costs, d)) < 0 and not excess:
                    return d, False
                gone = [abs(raw[j]) for j in integral_columns if raw[j] != 0 and d[j] == 0] if integral else []
                scale = 0.5 / min(gone) if gone else 1.0
                if 0.0 < excess < 1e-7:
                    scale = max(scale, 1e-6 / excess)
                if not 1.0 < scale < 1e15:
                    break
                fall *= scale
            return None, False
        def box_within(reach):
            return [(0.0 if lo is not None and np.isfinite(lo) else -(reach if integral and integrality[j] else np.inf),
                     0.0 if hi is not None and np.isfinite(hi) else (reach if integral and integrality[j] else np.inf)) for j, (lo, hi) in enumerate(box)]
        kept = b_ub, b_eq
        b_ub, b_eq = [0.0] * len(b_ub), [0.0] * len(b_eq)
        try:
            if not whole_steps:
                return search_in(box_within(np.inf), integral, 1e-6)[0]
            for step in (1000.0, 1e8):
                d, stopped = search_in(box_within(step), True, 1e-6)
                if d is not None or stopped:
                    return d
            # past 1e8, a ray of the linear relaxation scaled to whole steps: its least integer
            # step made 1 where the others come whole with it (x1 5e8 steps to one of x2 over
            # rows of 0.002*x1 and 1e6*x2), the continuous columns searched again with the
            # integer ones held there
            ray_box = box_within(np.inf)
            d, _ = search_in(ray_box, False, 1e-6)
            if d is None:
                return None
            steps = np.abs(d[integral_columns])
            most = float(np.max(steps)) if len(steps) else 0.0
            least = float(np.min(steps[steps > 1e-12 * most])) if most > 0 else np.inf
            if not np.isfinite(least) or not most / least <= 1e12:
                return None
            for j in integral_columns:
                v = d[j] / least
                w = 0.0 if abs(v) < 1e-9 * most / least else float(np.round(v))
                if abs(v - w) > 1e-6 * max(1.0, abs(v)):
                    return None
                ray_box[j] = (w, w)
            return search_in(ray_box, True, 1e-6 * 0.5 / least)[0]
        finally:
            b_ub, b_eq = kept
    def as_written(res, cost, time_limit=None):
        # The answer checked as the user wrote it: its integer columns held at their whole
        # values and the rest solved again at the tightest tolerance HiGHS takes (which also
        # gives the objective of that integer choice), every bound then held exactly and every
        # row within a few units of rounding of its terms (a tolerance scaled with a row's
        # largest term would pass a whole unit at 3e9). ('holds', the answer at that point),
        # ('fails', row or -1 where no point fits those whole values) or ('stopped', the solve).
        checked_from = time.time()
        whole = np.round(res.x[integral_columns])
        box = list(bounds)
        for j, v in zip(integral_columns, whole):
            lo, hi = bounds[j]
            lo, hi = -np.inf if lo is None else float(lo), np.inf if hi is None else float(hi)
            if not lo <= v <= hi:
                return 'fails', -1
            box[j] = (float(v), float(v))
        # the answer's own point, its integer columns whole and the rest within their bounds
        lower = np.array([-np.inf if lo is None else float(lo) for lo, _ in bounds])
        upper = np.array([np.inf if hi is None else float(hi) for _, hi in bounds])
        own = np.minimum(np.maximum(res.x, lower), upper)
        own[integral_columns] = whole
        def failing_row(x):
            # the first row x breaks as written, or -1
            first = 0
            for A, b, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
                if A is not None:
                    off = A @ x - np.asarray(b, dtype=float)
                    off = np.abs(off) if eq else np.maximum(off, 0.0)
                    size = abs(A) @ np.abs(x) + np.abs(np.asarray(b, dtype=float))
                    failing = np.flatnonzero(off > 16.0 * np.finfo(float).eps * size)
                    if len(failing):
                        return first + int(failing[0])
                first += len(b)
            return -1
        def refined(x):
            # HiGHS meets rows to its tolerance, the check to rounding: the rows x breaks held at
            # their sides exactly, by the continuous columns inside their bounds, in one step of
            # least squares (2*y beside a row's M of 1e7 left y = -2.95 off by 5e-11). A small
            # system only; the caller checks the point it gives.
            movable = (lower < x) & (x < upper)
            movable[integral_columns] = False
            free = np.flatnonzero(movable)
            parts, gaps = [], []
            for A, b, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
                if A is not None and len(free):
                    b = np.asarray(b, dtype=float)
                    off = A @ x - b
                    size = abs(A) @ np.abs(x) + np.abs(b)
                    near = np.flatnonzero((np.abs(off) if eq else off) > 16.0 * np.finfo(float).eps * size)
                    parts.append(A[near][:, free])
                    gaps.append(-off[near])
            rows = sum(part.shape[0] for part in parts)
            if not rows or rows * len(free) > 250000:
                return x
            from scipy.sparse import vstack as stacked
            step = np.linalg.lstsq(stacked(parts).toarray(), np.concatenate(gaps), rcond=None)[0]
            y = x.copy()
            y[free] = np.minimum(np.maximum(x[free] + step, lower[free]), upper[free])
            return y
        x = own.copy()
        if len(integral_columns) < len(bounds):
            # (with every column integral, nothing is left to solve; a point stopped by the time
            # limit is checked in a moment of its own: time_limit)
            limit = {} if time_limit is None else {'time_limit': time_limit}
            settings = {}
            lp = solve_with(cost, box, False, (), False, primal_feasibility_tolerance=1e-10, **limit)
            if lp.status == 4 and '(HiGHS Status 4:' in lp.message:
                if time_limit is not None:
                    limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                lp = solve_with(cost, box, False, (), False, presolve=False, primal_feasibility_tolerance=1e-10, **limit)
            if lp.status in (2, 4) and not lp.message.startswith('Time limit reached.'):
                # at 1e-10 a row whose terms reach 4e6, tight at the point, rounds past the
                # tolerance and the LP finds none: solved again at HiGHS's own, its point then
                # checked as written all the same
                if time_limit is not None:
                    limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                lp = solve_with(cost, box, False, (), False, **limit)
                if lp.status == 4 and '(HiGHS Status 4:' in lp.message:
                    if time_limit is not None:
                        limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                    lp = solve_with(cost, box, False, (), False, presolve=False, **limit)
                elif lp.status == 2 and not lp.message.startswith('Time limit reached.'):
                    # HiGHS's presolve has called the LP of an integer choice infeasible where it
                    # is unbounded (a column the rows let rise without end): confirmed without it,
                    # and that choice's point then found without it too
                    if time_limit is not None:
                        limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                    lp = solve_with(cost, box, False, (), False, presolve=False, **limit)
                    if lp.status == 3:
                        settings['presolve'] = False
            if lp.status == 3:
                # a point of that integer choice (its LP without objective) and a ray of that LP:
                # the model is unbounded there
                at = solve_with(np.zeros(len(cost)), box, False, (), False, primal_feasibility_tolerance=1e-10, **settings, **limit)
                if (at.status != 0 or at.x is None) and not at.message.startswith('Time limit reached.'):
                    # at 1e-10 beside a row of 1e8*x1 HiGHS found no point where the LP is
                    # unbounded: solved again at its own tolerance, the point checked as written
                    # all the same
                    if time_limit is not None:
                        limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                    at = solve_with(np.zeros(len(cost)), box, False, (), False, **settings, **limit)
                if at.status != 0 or at.x is None:
                    return 'fails', -1
                x = np.minimum(np.maximum(at.x, lower), upper)
                x[integral_columns] = whole
                if failing_row(x) >= 0:
                    return 'fails', -1
                if ray_of(cost, box, False, **limit) is not None:
                    held = res
                    held.x = x
                    held.fun = float(np.dot(np.asarray(cost, dtype=float), x))
                    return 'unbounded', held
                # a point and no ray as written: HiGHS called the LP unbounded beside a row of
                # 1e8*x1 where the rows bound it. Solved again at its own tolerance without
                # presolve, its optimum then checked as written as any other.
                if time_limit is not None:
                    limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                lp = solve_with(cost, box, False, (), False, presolve=False, **limit)
            if lp.status != 0 or lp.x is None:
                return ('stopped', lp) if lp.message.startswith('Time limit reached.') else ('fails', -1)
            x = np.minimum(np.maximum(lp.x, lower), upper)
            x[integral_columns] = whole
            if failing_row(x) >= 0:
                x = refined(x)
        # the better of the two points that hold; the solve's first, the exact one of that integer
        # choice. The answer's own point stands where it holds and is better: at a row weighing a
        # column by 1e9, HiGHS's dual tolerance has taken a point whose objective moves by 1e-9 a
        # unit for optimal, and the check made a right answer worse (1e-3 to 1e-14).
        cost_of = lambda x: float(np.dot(np.asarray(cost, dtype=float), x))
        failing = failing_row(x)
        if (failing >= 0 or cost_of(own) < cost_of(x) - 1e-9 * max(1.0, abs(cost_of(x)))) and failing_row(own) < 0:
            x, failing = own, -1
        if failing >= 0:
            return 'fails', failing
        held = res
        held.x = x
        held.fun = float(np.dot(np.asarray(cost, dtype=float), x))
        return 'holds', held
    def gap_at(fun):
        # HiGHS's gaps as it now closes them: on the model's objective where that is smaller
        total = (-fun if sense == 'maximize' else fun) + objective_offset
        return max(1e-6, 1e-4 * min(abs(fun), abs(total)))
    def branch_sides(box, j, v):
        # the two branches on integer column j at v: at most the whole value below, at least the
        # one above (a side left empty is left out); every whole value stays in one of them
        lo, hi = box[j]
        lo, hi = -np.inf if lo is None else float(lo), np.inf if hi is None else float(hi)
        # a value past the column's own bound (HiGHS's bound tolerance let it out) splits at that
        # bound's whole value, held there on one side: else one side is the whole range again
        below, above = float(np.floor(v)), float(np.ceil(v))
        if v > hi:
            above = float(np.floor(hi))
            below = above - 1.0
        elif v < lo:
            below = float(np.ceil(lo))
            above = below + 1.0
        return [side for side in ((lo, min(hi, below)), (max(lo, above), hi)) if side[0] <= side[1]]
    def held_whole(x):
        # x with its integer columns whole, the bounds that hold those columns there, and whether
        # each whole value lies within its column's own bounds
        whole = x.copy()
        whole[integral_columns] = np.round(x[integral_columns])
        box, inside = list(bounds), True
        for j in integral_columns:
            lo, hi = bounds[j]
            lo, hi = -np.inf if lo is None else float(lo), np.inf if hi is None else float(hi)
            inside = inside and lo <= whole[j] <= hi
            box[j] = (float(whole[j]), float(whole[j]))
        return whole, box, inside
    REPAIR_RAN_OUT = 'the repair that held such columns whole ran out of its time'
    REPAIR_FAILED = 'HiGHS failed in the repair that held such columns whole'
    def repair_slips(res, cost):
        # The repair's solves share a bound of their own, as a check's: at most {LOOK_TIMES} times
        # the time spent before it, at least {LOOK_FLOOR} s (a branch held to 1e-9 over rows of 1e11
        # searched on without end, and at HiGHS's own tolerance too). Where that bound, not the
        # caller's, ends it, the answer is no answer: an ERROR naming the slip, which the checks
        # after it may yet refute with a point that holds.
        global check_until
        slip = find_slip(res.x)
        if slip is None:
            return res, None
        outer = check_until
        until = time.time() + max({LOOK_FLOOR}, {LOOK_TIMES} * (time.time() - start_time))
        check_until = until if outer is None else min(outer, until)
        try:
            fixed, verdict = repair_within(res, cost)
        finally:
            check_until = outer
        out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
        if verdict is None and ((fixed.status == 1 and fixed.message.startswith('Time limit reached.')) or '(HiGHS Status 16:' in fixed.message) and not out_of_time and (outer is None or time.time() < outer):
            verdict = ('ERROR', "The solver's answer holds only with " + slip_text(slip, res.x) + '; ' + REPAIR_RAN_OUT + ' (at most ' + str({LOOK_TIMES}) + ' times the time spent before it, at least ' + str({LOOK_FLOOR}) + ' s) before it found an answer that holds without')
        elif verdict is None and fixed.status == 4 and '(HiGHS Status 4:' in fixed.message:
            # HiGHS failing in a solve of the repair says nothing of the model (its answer was
            # given up for a bare "Solve error"): as one the repair's bound ended
            verdict = ('ERROR', "The solver's answer holds only with " + slip_text(slip, res.x) + '; ' + REPAIR_FAILED + ' (' + fixed.message + ')')
        return fixed, verdict
    def tell_branch(box, cost):
        # HiGHS calls a branch of the repair (the model within box) unbounded, or that or
        # infeasible: a search for any point of it tells the two apart (without presolve where
        # HiGHS fails with it). None where it has no point (HiGHS's word confirmed without
        # presolve); a point that holds as written where the objective falls without end there
        # along a ray with whole steps on the integer columns (the model is unbounded); else
        # False, the branch not told apart
        point = solve_with(np.zeros(len(cost)), box, True, (), False)
        if (point.status == 2 and '(HiGHS Status 8:' in point.message) or (point.status == 4 and '(HiGHS Status 4:' in point.message):
            point = solve_with(np.zeros(len(cost)), box, True, (), False, presolve=False)
            if point.status == 2 and '(HiGHS Status 8:' in point.message:
                return None
        if point.status != 0 or point.x is None:
            return False
        kind, held = as_written(point, cost)
        if kind == 'unbounded' or (kind == 'holds' and ray_of(cost, box, True) is not None):
            return held
        return False
    UNBOUNDED_BRANCH = "The problem is unbounded: a branch of the repair of the solver's answer, which HiGHS calls unbounded or infeasible, has a point that holds as written, and the objective falls without end along a ray with whole steps on the integer columns that keeps every row."
    def repair_within(res, cost):
        # First the integer columns are held at the whole values the point chose and the rest solved
        # again: where that point holds, it is the answer to beat, and the whole problem is solved
        # again at HiGHS's own tolerance with the row that its objective beats that answer by more
        # than the gaps. HiGHS's presolve tightens the big-M rows against the bounds that row gives,
        # where slips hide in the rows' full range: n pairs kept apart, which searched one column at
        # a time open 2^n branches below the answer, are settled by that one solve. Where its answer
        # still slips, branches hold the slipped column through its bounds at most at the whole
        # value below it, or at least at the one above: there it cannot slip back, and the two keep
        # every whole value of the column. A branch is solved with integrality and rows held to 1e-9
        # (solve_held), where a big-M of 100 cannot slip past the strictness margin, and with the
        # cutoff row once an answer is in hand; of a probe's branches (see solve_below) only those
        # that hold count. A branch found infeasible is infeasible without slips too (a slip only
        # widens what passes), so with no branch left and no answer that holds, no point is
        # feasible, or none better than the answer. No branch's answer is worse than its best point:
        # an answer that holds is optimal once no open branch beats it by more than HiGHS's own
        # gaps.
        slip = find_slip(res.x)
        if slip is None:
            return res, None
        found = slip_text(slip, res.x)
        best = None
        _, box_held, inside = held_whole(res.x)
        if inside:
            held = solve_held(cost, box_held, [])[0]
            if held.status == 0 and held.x is not None:
                if find_slip(held.x) is None:
                    best = held
            elif held.status != 2:
                return held, None
        # the row that a point beat the answer in hand: cost @ x <= answer - half the objective's
        # step, else HiGHS's gap (a relative gap of 1e-4 at 10998 passes over 10997)
        costs = np.asarray(cost, dtype=float)
        priced = np.flatnonzero(costs)
        def cut_below(answer):
            if len(priced):
                return [(priced.tolist(), costs[priced].tolist(), answer.fun - {BETTER_BY_ANSWER})]
            return []
        cutoff = cut_below(best) if best is not None else []
        root = (res.fun, 0, res, bounds, slip, False)
        if cutoff:
            # the whole problem at HiGHS's own tolerance, below the answer in hand
            below, probe, held = solve_below(cost, bounds, cutoff, False)
            if held is not None and find_slip(held.x) is None and held.fun < cutoff[0][2] - 1e-6:
                best = held
                cutoff = cut_below(best)
            if below.status == 2:
                return best, None
            if below.status != 0 or below.x is None:
                return below, None
            slip = find_slip(below.x)
            if slip is None:
                # a point on the cutoff row may pass it by the row tolerance: the held answer then stands
                return (below if below.fun < cutoff[0][2] - 1e-6 else best), None
            root = (below.fun, 0, below, bounds, slip, probe)
        branches = [root]
        made = repairs = 0
        while branches:
            k = min(range(len(branches)), key=lambda k: (branches[k][0], -branches[k][1]))
            fun, _, node, box, slip, probing = branches[k]
            if best is not None and best.fun <= fun + {BETTER_BY_FUN}:
                return best, None
            if repairs == 16:
                return node, ('ERROR', "The solver's answer holds only with " + slip_text(slip, node.x) + '; 16 repairs that held such columns whole found no answer that holds without')
            branches.pop(k)
            repairs += 1
            j = slip[1]
            for side in branch_sides(box, j, node.x[j]):
                box_side = list(box)
                box_side[j] = side
                branch, probe, held = solve_held(cost, box_side, cutoff)
                made += 1
                if held is not None and find_slip(held.x) is None and held.fun < cutoff[0][2] - 1e-6:
                    best = held
                    cutoff = cut_below(best)
                if branch.status == 0 and branch.x is not None:
                    slip = find_slip(branch.x)
                    if slip is not None:
                        if not probing:
                            branches.append((branch.fun, made, branch, box_side, slip, probe))
                    elif best is None or branch.fun < (cutoff[0][2] - 1e-6 if cutoff else best.fun):
                        # (a point on the cutoff row may pass it by the row tolerance: no better answer)
                        best = branch
                        cutoff = cut_below(best)
                elif branch.status != 2 and not (probing and branch.status == 4):
                    if branch.status == 3 or (branch.status == 4 and '(HiGHS Status 9:' in branch.message):
                        told = tell_branch(box_side, cost)
                        if told is None:
                            continue  # no point there
                        if told is not False:
                            return told, ('UNBOUNDED', UNBOUNDED_BRANCH)
                    # (a probe's branch that fails is passed over: it was to find an answer that holds)
                    return branch, None
        if best is not None:
            return best, None
        return res, ('INFEASIBLE', "The problem is infeasible: the solver's answer held only with " + found + ', and with the integer columns held whole no point is feasible.'))";

// HiGHS refuses a model with a coefficient it cannot take, and linprog reports that as an
// infeasible model: it is no verdict on the model, and the row that holds the coefficient is named.
constexpr const char* kRefusal = R"(
    def refused(message):
        text = 'HiGHS refused the model ' + message
        first = 0
        for A, b in ((A_ub, b_ub), (A_eq, b_eq)):
            if A is not None and A.nnz:
                rows = np.repeat(np.arange(A.shape[0]), np.diff(A.indptr))
                big = np.flatnonzero(np.abs(A.data) >= 1e15)
                if len(big):
                    k = big[np.lexsort((A.indices[big], rows[big]))[0]]
                    at = int(np.searchsorted(row_origin_starts, first + rows[k], side='right')) - 1
                    where = row_origin_texts[at] if at >= 0 else 'row ' + str(first + int(rows[k]))
                    return text + ': ' + where + ' has a coefficient of ' + repr(float(A.data[k])) + ", and HiGHS takes none of magnitude 1e15 or more"
            first += len(b)
        return text)";

// An integer program's first solve (kSolveFirst): the kernel's unbounded_relaxation.
constexpr const char* kFirstUnbounded = R"(
    res = None
    # An integer program whose objective has no floor over the columns' bounds, whose linear
    # relaxation is unbounded (with presolve and without) and which has a point, is unbounded:
    # yet HiGHS's search for its optimum chases ever better points without end. The relaxation's
    # answer then stands for the first solve's, and the verdict on an unbounded integer program
    # settles it below (it finds its point again and certifies the ray). Where no point is found,
    # the model is solved as any other (presolve proves such a model infeasible at once).
    costs = np.asarray(c, dtype=float)
    if any((bounds[j][0] if costs[j] > 0 else bounds[j][1]) is None for j in np.flatnonzero(costs)):
        relaxed = solve_with(c, bounds, False)
        if relaxed.status == 3 and solve_with(c, bounds, False, presolve=False).status == 3:
            if solve_with(np.zeros(len(c)), bounds, True).status == 0:
                res = relaxed)";

// An integer program's first solve, where presolve is not put aside (first_solve in the kernel).
constexpr const char* kFirstSolve = R"(
    def first_solve(cost, **how):
        # HiGHS's presolve has stalled at the root of an integer program whose rows span
        # 1e-3..5e10 (no node in minutes, where a run without presolve ended in 0.1 s), and its
        # search has chased ever better points of an unbounded one whose run without presolve
        # called it unbounded at once. So the run with presolve gets {PROBE} s; where they end it,
        # one without presolve gets as long, and where they end that too, a model whose objective
        # has no floor is settled as unbounded where either relaxation is unbounded and it has a
        # point (as before the first solve, below). A run a probe ended is no answer, and its
        # time no measure of the model (res.probe_time). Otherwise the better of the probes'
        # points is the answer, but unfinished (res.unfinished): only the final check certifies
        # it (the run with presolve has searched on without end over a gap of 1e5 that a row
        # weighing a free integer by 1e8 held open). Where neither found a point, the run with
        # presolve goes on for {PROBE} s and {LAST_NODES} nodes more (its clock has run 40 s past
        # a limit of 10 s), and its point, where its bound ends it with one, is such an answer;
        # where it ends without one, the run goes on to its end.
        global check_until, node_cap
        began = time.time()
        res = solve_once(cost, probe={PROBE}, **how)
        if not getattr(res, 'probe_ended', False):
            return res
        if res.x is None:
            # a linear relaxation without a point proves there is none, where no search ends
            # (HiGHS without presolve looped on in its node queue past its limit on wide 14701/13,
            # whose relaxation has no point): presolve's word confirmed without it
            relaxed = solve_with(cost, bounds, False)
            if relaxed.status == 2 and '(HiGHS Status 8:' in relaxed.message:
                relaxed = solve_with(cost, bounds, False, presolve=False)
                if relaxed.status == 2 and '(HiGHS Status 8:' in relaxed.message:
                    relaxed.probe_time = time.time() - began
                    return relaxed
        second = time.time()
        probed = res
        res = solve_with(cost, presolve=False, probe={PROBE})
        if not getattr(res, 'probe_ended', False):
            res.probe_time = second - began
            return res
        # (an unbounded model's search chases ever better points with presolve and without:
        # HiGHS without presolve has called its relaxation "unknown", and optimal over rows of
        # 1e-8 slopes, where it is unbounded)
        third = time.time()
        relaxed = None
        costs = np.asarray(cost, dtype=float)
        if any((bounds[j][0] if costs[j] > 0 else bounds[j][1]) is None for j in np.flatnonzero(costs)):
            relaxed = solve_with(cost, bounds, False)
            if relaxed.status != 3:
                relaxed = solve_with(cost, bounds, False, presolve=False)
            if relaxed.status != 3 or solve_with(np.zeros(len(cost)), bounds, True).status != 0:
                relaxed = None
        if relaxed is not None:
            relaxed.probe_time = third - began
            return relaxed
        points = [run for run in (probed, res) if run.x is not None]
        if not points:
            outer = check_until
            check_until = time.time() + {PROBE} if outer is None else min(outer, time.time() + {PROBE})
            node_cap = {LAST_NODES}
            try:
                res = solve_once(cost, **how)
            finally:
                check_until, node_cap = outer, None
            res.probe_time = third - began
            out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
            if not ((res.status == 1 and res.message.startswith('Time limit reached.')) or '(HiGHS Status 16:' in res.message) or out_of_time:
                return res
            if res.x is None:
                # no run found a point: the search goes on to its end, as HiGHS's own would (its
                # limit's status, where the user set none, would be no answer)
                res = solve_once(cost, **how)
                res.probe_time = third - began
                return res
            points.append(res)
        answer = min(points, key=lambda run: run.fun)
        answer.status, answer.success, answer.message = 0, True, 'Optimization terminated successfully. (HiGHS Status 7: Optimal)'
        answer.probe_ended, answer.gap_open, answer.unfinished = False, False, True
        answer.probe_time = time.time() - began
        return answer)";

// The first solve, with its calls filled in. For an integer program the test for an unbounded
// relaxation goes in front, and if it leaves a result the search is skipped. first_time is the
// unit for the budgets of the later checks, which are multiples of it, so the filled-in lines take
// the time of narrowing solves and ended probes off again.
constexpr const char* kSolveFirst = R"(
    first_started = time.time(){FIRST_ON}
    res = {FIRST_RES}{FIRST_SOLVE}(c{BOUNDING})
    first_time = time.time() - first_started{GAP_OPEN})";

// verdict stays None as long as res speaks for itself. Once set, it is a pair (status, message)
// that overrides res in the later fragments and in the record. A refusal is settled first, because
// linprog reports it with the code of an infeasible model. The last lines open the body of an if,
// which the next fragments fill at a deeper indentation, so they have to follow directly.
constexpr const char* kSettleHead = R"(
    verdict = None
    # what the verdict on "unbounded or infeasible" could not certify
    settle_notes = []
    undecided = False  # that verdict, or a repair its bound ended, was left an ERROR
    no_ray = False  # that verdict is "unbounded", and no ray holds as written
    if res.status == 2 and '(HiGHS Status 2:' in res.message:
        verdict = ('ERROR', refused(res.message)){REPAIR}
    # 'Unbounded or infeasible': a solve without objective tells the two apart; so it does for an
    # integer program HiGHS calls unbounded (its presolve and tolerances have called one unbounded
    # whose own rows bound the objective), or fails on with every retry's options (it has been
    # unbounded).
    if verdict is None and ((res.status == 4 and '(HiGHS Status 9:' in res.message){UNBOUNDED_TOO}):
        zero = np.zeros(len(c))
        feasibility = solve_once(zero))";

// (a repair of the answer's slips that ends where HiGHS calls a branch unbounded, or unbounded or
// infeasible, is settled as such a first solve is)
constexpr const char* kEarlyRepair = R"(
    # a repair of the answer's slips may end where HiGHS calls a branch unbounded, or unbounded or
    # infeasible: that is settled as such a first solve is, not left a bare ERROR
    if verdict is None and res.status == 0 and res.x is not None:
        res, verdict = repair_slips(res, c)
        # (a repair its bound ended: the search for a ray past the default M below may yet settle it)
        undecided = verdict is not None and (REPAIR_RAN_OUT in verdict[1] or REPAIR_FAILED in verdict[1]))";

// For integer programs the point found without an objective is tested before it counts. An
// "infeasible" is checked by a run at the tightest tolerances, and where that run's point fails,
// by two branches on the integer column furthest from a whole value: at 2.4 one holds it at 2 or
// less and the other at 3 or more. A point that remains goes through the slip repair, and found
// takes that repair's verdict, or None.
constexpr const char* kSettleRepair = R"(
        found = None
        if feasibility.status == 2:
            # HiGHS has called a feasible integer program infeasible, with presolve and without,
            # where any z1 >= 1e-11 would do (1000*v != 0 over v == 1000*z1): a point found at the
            # tightest tolerances without presolve refutes it where it holds as written, or where
            # one of the two branches on its integer column furthest from a whole value (at most
            # the whole value below, at least the one above) finds one that holds
            again = solve_with(zero, bounds, True, (), False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
            if again.status == 0 and again.x is not None:
                if as_written(again, zero)[0] == 'holds':
                    feasibility = again
                else:
                    off = np.abs(again.x[integral_columns] - np.round(again.x[integral_columns]))
                    if np.max(off) > 0:
                        j = integral_columns[int(np.argmax(off))]
                        for side in branch_sides(bounds, j, again.x[j]):
                            box = list(bounds)
                            box[j] = side
                            branch = solve_with(zero, box, True, (), False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
                            if branch.status == 0 and branch.x is not None and as_written(branch, zero)[0] == 'holds':
                                feasibility = branch
                                break
        if feasibility.status == 0 and feasibility.x is not None:
            feasibility, found = repair_slips(feasibility, zero))";

// For a linear program the two answers are enough. HiGHS has said "unbounded or infeasible", so a
// feasible point leaves unbounded and the lack of one leaves infeasible. Other outcomes fall to
// the else of kSettleUndecidedLinear, which continues this chain and must come next.
constexpr const char* kSettleVerdictsLinear = R"(
        if feasibility.status == 0 and feasibility.x is not None:
            verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
        elif feasibility.status == 2:
            verdict = ('INFEASIBLE', res.message + ' A solve without objective found no feasible point: the problem is infeasible.'))";

// A point alone does not make an integer program unbounded. It must hold as written, and the
// linear relaxation must have no optimum or a ray must be found. With a point and an optimal
// relaxation the verdict of the first solve is put aside, and the model is solved again without
// presolve within a bounded time. That result replaces res, and the later checks judge it like any
// first answer. Where the ray is missing the verdict carries a note, and no_ray lets the default
// big-M check reopen it.
constexpr const char* kSettleVerdictsIntegral = R"(
        if found is None and feasibility.status == 0 and feasibility.x is not None:
            # the point must hold as written: one whole only within the tolerances (a column 1e-11
            # off zero beside a margin of 1e-5) has called an infeasible program unbounded
            kind, held = as_written(feasibility, zero)
            if kind == 'fails':
                k = int(np.searchsorted(row_origin_starts, held, side='right')) - 1
                where = ((row_origin_texts[k] if k >= 0 else 'row ' + str(held)) + ' fails') if held >= 0 else 'no point fits its rows and bounds'
                verdict = ('ERROR', res.message + ' A solve without objective found only a point that does not hold as written (with its integer columns whole, ' + where + '): the two could not be told apart.')
            else:
                # unbounded as written only along a ray with whole steps on the integer columns:
                # where the search finds none, the verdict says so. Where its relaxation shows no
                # ray either, "unbounded" rests on nothing (HiGHS called a relaxation so whose own
                # objective row bounds it, beside a row scaled to 5e10*x2): the model is solved
                # again without presolve as below, and the verdict stands only where that solve
                # gives no answer
                rests_on_nothing = False
                if solve_once(c, integral=False).status != 0:
                    rayless = ray_of(c, bounds, True, time_limit=extra_limit()) is None
                    rests_on_nothing = rayless and ray_of(c, bounds, False, time_limit=extra_limit()) is None
                    if not rests_on_nothing:
                        if rayless:
                            settle_notes.append({NO_RAY})
                            no_ray = True
                        verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
                if verdict is None:
                    # a point makes it unbounded only beside a ray of its linear relaxation, and
                    # that relaxation has an optimum: no ray. Presolve's verdict (HiGHS's, over an
                    # integer column a row bounds near 2e9) is put aside and the model solved again
                    # without presolve, its answer checked as any other. That solve is bounded as
                    # the second look is ({LOOK_TIMES} times the first solve's time, at least
                    # {LOOK_FLOOR} s); one its bound ends settles nothing.
                    bound = max({LOOK_FLOOR}, {LOOK_TIMES} * first_time)
                    if results_container.get('time_limit') is not None:
                        bound = min(bound, max(0.0, results_container['time_limit'] - (time.time() - start_time)))
                    again = solve_with(c, bounds, True, (), False, presolve=False, time_limit=bound)
                    out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
                    # HiGHS's relaxation has been seen optimal where the integer program without
                    # presolve is unbounded: a ray with whole steps beside the point that holds as
                    # written settles it
                    if again.status == 3 and not rests_on_nothing and ray_of(c, bounds, True, time_limit=extra_limit()) is not None:
                        verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
                    elif rests_on_nothing and (again.status != 0 or again.x is None):
                        settle_notes.append({NO_RAY})
                        no_ray = True
                        verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
                    elif again.status in (2, 3, 4) or (again.status == 1 and not out_of_time):
                        verdict = ('ERROR', res.message + ' A solve without objective found a feasible point, but the linear relaxation has an optimum, so the problem is not unbounded; a solve without presolve did not settle it (' + again.message + ').')
                    else:
                        res = again
        elif feasibility.status == 2 or (found is not None and found[0] == 'INFEASIBLE'):
            verdict = ('INFEASIBLE', res.message + ' A solve without objective found no feasible point: the problem is infeasible.'))";

// One more case for the chain, between the verdicts above and the closing else. The relaxation
// contains the points of the integer program, so if it has none, neither has the program. It is
// asked only where the search without an objective came to no end.
constexpr const char* kSettleRelaxation = R"(
        elif solve_once(zero, integral=False).status == 2:
            verdict = ('INFEASIBLE', res.message + ' Its linear relaxation has no feasible point: the problem is infeasible.'))";

// Closes the chain for linear programs. A solve cut off by the time limit is reported as that, and
// any other end as an ERROR that quotes the solver's message. In neither case is one of the two
// verdicts guessed.
constexpr const char* kSettleUndecidedLinear = R"(
        else:
            verdict = ('TIME_LIMIT' if feasibility.message.startswith('Time limit reached.') else 'ERROR', res.message + ' A solve without objective did not tell the two apart (' + feasibility.message + ').'))";

// Closes the chain for integer programs. The last line stands outside the else and runs after
// whichever case was taken: it marks an ERROR as undecided, which the search for a ray and the
// choices of the default big-M's literals may still settle. A firm verdict leaves the mark off.
constexpr const char* kSettleUndecidedIntegral = R"(
        else:
            verdict = ('TIME_LIMIT' if feasibility.message.startswith('Time limit reached.') else 'ERROR', res.message + ' Neither a solve without objective (' + (found[1] if found else feasibility.message) + ') nor its linear relaxation told the two apart.')
        undecided = verdict is not None and verdict[0] == 'ERROR')";

// A linear program called unbounded is so as written only beside a point and a ray that hold as
// written (the kernel's unbounded_as_written): looked for only where it is called so.
constexpr const char* kLinearRay = R"(
    def unbounded_as_written():
        # a point without objective, solved at the tightest tolerance HiGHS takes, that holds as
        # written (every row within a few units of rounding of its terms), and a ray: with each
        # row's side moved to 0 and the objective falling by 1e-6 at least, the columns free where
        # their bounds are; both solves a check's, bounded by the time spent so far (at least
        # {LOOK_BOUND} s), within what is left of the time limit
        from scipy.sparse import vstack
        until = time.time() + max({LOOK_BOUND}, time.time() - start_time)
        if results_container.get('time_limit') is not None:
            until = min(until, start_time + results_container['time_limit'])
        def breaks(x, sides):
            for A, b, eq in ((A_ub, sides[0], False), (A_eq, sides[1], True)):
                if A is not None:
                    off = A @ x - np.asarray(b, dtype=float)
                    off = np.abs(off) if eq else np.maximum(off, 0.0)
                    if np.any(off > 16.0 * np.finfo(float).eps * (abs(A) @ np.abs(x) + np.abs(np.asarray(b, dtype=float)))):
                        return True
            return False
        at = solve_with(np.zeros(len(c)), primal_feasibility_tolerance=1e-10, time_limit=max(0.0, until - time.time()))
        if at.status != 0 or at.x is None:
            return False
        lower = np.array([-np.inf if lo is None else float(lo) for lo, _ in bounds])
        upper = np.array([np.inf if hi is None else float(hi) for _, hi in bounds])
        if breaks(np.minimum(np.maximum(at.x, lower), upper), (b_ub, b_eq)):
            return False
        costs = np.asarray(c, dtype=float)
        priced = np.flatnonzero(costs)
        if not len(priced):
            return False
        falls = csr_matrix((costs[priced], (np.zeros(len(priced), dtype=int), priced)), shape=(1, len(c)))
        ray_box = [(0.0 if np.isfinite(lo) else -np.inf, 0.0 if np.isfinite(hi) else np.inf) for lo, hi in zip(lower, upper)]
        r = linprog(np.zeros(len(c)), A_ub=falls if A_ub is None else vstack([A_ub, falls], format='csr'), b_ub=[0.0] * len(b_ub) + [-1e-6], A_eq=A_eq, b_eq=[0.0] * len(b_eq) if b_eq else None, bounds=ray_box, method='highs', options={'presolve': False, 'primal_feasibility_tolerance': 1e-10, 'time_limit': max(0.0, until - time.time())})
        if r.status != 0 or r.x is None:
            return False
        d = np.minimum(np.maximum(np.asarray(r.x, dtype=float), [lo for lo, _ in ray_box]), [hi for _, hi in ray_box])
        return float(np.dot(costs, d)) < 0 and not breaks(d, ([0.0] * len(b_ub), [0.0] * len(b_eq)))
    if (res.status == 3 if verdict is None else verdict[0] == 'UNBOUNDED') and not unbounded_as_written():
        settle_notes.append({TEXT}))";

// The repair is called again because the settling may have put another answer in place of res. An
// answer that was already repaired passes through cheaply, as the repair returns at once where no
// slip is found. A repair that ends at an unbounded branch gives an ERROR marked undecided, so
// that the checks further down may still turn it into a firm verdict.
constexpr const char* kRepairCall = R"(
    if verdict is None and res.status == 0 and res.x is not None:
        res, verdict = repair_slips(res, c)
        undecided = undecided or (verdict is not None and (REPAIR_RAN_OUT in verdict[1] or REPAIR_FAILED in verdict[1]))
        # the answer solved again in settle's place repairs to such a branch too: the two are not
        # told apart, and the search for a ray past the default M below may yet settle it
        if verdict is None and ((res.status == 4 and '(HiGHS Status 9:' in res.message) or res.status == 3):
            verdict, undecided = ('ERROR', res.message + " The repair of the answer's slips ended at a branch HiGHS calls so, and the two could not be told apart"{PAST_M} + "."), True)";

// An optimal answer stands only where its point holds as written (as_written); it is then
// reported at that point, with that point's objective. One that fails is solved again at the
// tightest tolerances without presolve, its slips repaired, and checked again; failing still,
// it is an ERROR that says so. A check cut short by the time limit leaves a stopped answer.
constexpr const char* kHoldAsWritten = R"(
    # the answer's integer choice may leave an LP without end: a point that holds as written and a
    # ray that keeps every row make the model unbounded
    unbounded_at_choice = ('UNBOUNDED', 'The problem is unbounded: at the integer columns\' values of the solver\'s answer, a point holds as written and the objective falls without end along a ray that keeps every row.')
    if verdict is None and res.status == 0 and res.x is not None:
        kind, held = as_written(res, c)
        if kind == 'unbounded':
            verdict = unbounded_at_choice
        elif kind == 'fails':
            row = held
            again = solve_with(c, bounds, True, (), False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
            if again.status == 0 and again.x is not None:
                again, verdict = repair_slips(again, c)
                if verdict is None:
                    if again.status == 0 and again.x is not None:
                        kind, held = as_written(again, c)
                    elif again.message.startswith('Time limit reached.'):
                        kind, held = 'stopped', again
            elif again.message.startswith('Time limit reached.'):
                kind, held = 'stopped', again
            if verdict is None and kind == 'unbounded':
                verdict = unbounded_at_choice
            if verdict is None and kind == 'fails':
                k = int(np.searchsorted(row_origin_starts, row, side='right')) - 1
                where = (row_origin_texts[k] if k >= 0 else 'row ' + str(row)) + ' fails' if row >= 0 else 'no point fits its rows and bounds'
                verdict = ('ERROR', "The solver's answer does not hold as written: with its integer columns whole and the rest solved again at the tightest tolerance, " + where + '; a solve at that tolerance without presolve found no answer that holds either')
        if verdict is None:
            if kind == 'holds':
                res.x, res.fun = held.x, held.fun
            else:
                res.status, res.message = held.status, held.message)";

// An answer that holds as written is the optimum, proven, where no point of the model can beat it
// by more than the solve's own gap: where it reaches the objective's floor over the columns'
// bounds, or, where the box proves the default M cut off no point that matters, where it lies
// within that of the first solve's dual bound (a bound on the model as written there). Then
// nothing is solved again: no second look, no check beyond the default M.
constexpr const char* kCertificate = R"(
    # the answer (its point as written, never the solver's slipped one) is the optimum, proven, where
    # no point of the model can beat it by more than the solve's own gap: where it reaches the
    # objective's floor over the columns' bounds{PROVEN_TEXT}. Then nothing is solved again.
    certified = False
    if verdict is None and res.status == 0 and res.x is not None:
        costs = np.asarray(c, dtype=float)
        floor = 0.0
        for j in np.flatnonzero(costs):
            end = bounds[j][0] if costs[j] > 0 else bounds[j][1]
            floor = (floor + float(costs[j]) * float(end)) if end is not None else -np.inf
        certified = bool(np.isfinite(floor)) and res.fun - floor <= {BETTER_BY}{PROVEN})";

// The certificate's dual bounds, where the default M is watched and the user's rows are not heavy.
// Where the box proves the default M, the box-M solve (kBoxM) comes before the bound of the model
// as given: on a ten-job schedule that bound's search ran to its node limit short of the optimum
// the box-M solve then proved in half the time.
constexpr const char* kCertifiedByBounds = R"(
{FIRST_BOUND}        {ELSE}if not certified:
            certified = box_m_answer()
        if not certified{NOT_FIRST}:
            # each bound from a solve without presolve where presolve is in doubt: on a one-machine
            # model HiGHS's presolve ended at 158 with a dual bound of 158 where 157.5 holds;
            # elsewhere with it, as the answer was found (without it, a free integer column's dive
            # ran to the node limit where presolve settled the bound at once)
            look_time = max({LOOK_FLOOR}, {LOOK_TIMES} * first_time)
            if results_container.get('time_limit') is not None:
                look_time = min(look_time, max(0.0, results_container['time_limit'] - (time.time() - start_time)))
            kept_rows = A_ub, b_ub
            if not proven_answer():
                keep = np.setdiff1d(np.arange(len(b_ub)), big_m_rows)
                A_ub, b_ub = (A_ub[keep] if len(keep) else None), np.asarray(b_ub, dtype=float)[keep].tolist()
            try:
                # integrality held to {BOUND_TOLERANCE}: at HiGHS's usual 1e-6 a start slipped a whole unit
                # past a default M (28 for 29), and at 1e-9 HiGHS's dual bound has passed the optimum
                bounding = solve_with(c, bounds, True, (), False, presolve={BOUND_PRESOLVE}, time_limit=look_time, mip_max_nodes={LOOK_NODES}, mip_feasibility_tolerance={BOUND_TOLERANCE})
            finally:
                A_ub, b_ub = kept_rows
            bound = getattr(bounding, 'mip_dual_bound', None) if bounding.status == 0 and bounding.x is not None else None
            certified = bound is not None and abs(res.fun - bound) <= {BETTER_BY})";

// Where the box proves the default M: the model again with each such row's M shrunk to its reach
// over the box (with_box_m), at HiGHS's usual tolerances, without presolve where presolve is in
// doubt, within the second look's time (no node limit: at 10,000 nodes a ten-job schedule's search
// had not reached the optimum it then proved). Its point (the best found where its time ends it)
// that holds as written and beats the answer replaces it; one within that solve's gap of its own
// dual bound, where it ended, is the optimum, proven. (At the default M a binary within HiGHS's
// integrality tolerance moved a one-machine schedule's rows by whole units, and the searches held
// tight enough to stop it claimed optima past the true one: 315 where 313.5 holds.)
constexpr const char* kBoxM = R"(
    def box_m_answer():
        # the answer's box-M solve: whether it proved the answer (which its better point replaces)
        global A_ub, b_ub
        held_box = []
        shrunk = with_box_m(*held_box) if proven_box(res.fun + 1e-9 * max(1.0, abs(res.fun)), held_box)[1] else None
        if shrunk is None:
            return False
        look_time = max({LOOK_FLOOR}, {LOOK_TIMES} * first_time)
        if results_container.get('time_limit') is not None:
            look_time = min(look_time, max(0.0, results_container['time_limit'] - (time.time() - start_time)))
        kept_rows = A_ub, b_ub
        A_ub, b_ub = shrunk[0], shrunk[1]
        try:
            boxed = solve_with(c, shrunk[2], True, (), False, presolve={PRESOLVE}, time_limit=look_time)
        finally:
            A_ub, b_ub = kept_rows
        checked = as_written(boxed, c) if boxed.x is not None else ('fails', -1)
        if checked[0] != 'holds':
            return False
        if checked[1].fun < res.fun - {BETTER_BY}:
            res.x, res.fun = checked[1].x, checked[1].fun
        bound = getattr(boxed, 'mip_dual_bound', None) if boxed.status == 0 else None
        return bound is not None and abs(res.fun - bound) <= {BETTER_BY})";

// Where presolve is in doubt, the first solve's check without presolve was held as the
// certificate's solve is (solve_once's `bounding`): where the box proves the default M, its bound,
// and where that leaves the answer unproven, the box-M solve.
constexpr const char* kCertifiedByFirstBound = R"(
        if not certified and unpresolved_bound is not None and proven_answer():
            # the first solve's check without presolve was that solve, run to its end
            certified = abs(res.fun - unpresolved_bound) <= {BETTER_BY} or box_m_answer()
)";

// Each column's bounds narrowed by three rounds of what the rows imply (the kernel's
// implied_bounds): the second look's window and the far checks read them.
constexpr const char* kImpliedRanges = R"(
    def implied_ranges():
        # HiGHS holds an integer column's range in 32-bit integers where it fixes columns by their
        # reduced costs: a bound beyond that range, given or implied by the rows (HiGHS's own
        # propagation finds those too), or a range wider than it, has been seen to make that loop
        # run on past any time limit. Each column's bounds narrowed by three rounds of what the
        # rows imply:
        lo = np.array([-np.inf if b[0] is None else b[0] for b in bounds], dtype=float)
        up = np.array([np.inf if b[1] is None else b[1] for b in bounds], dtype=float)
        # every row as a.x <= b, once: the `==` rows both ways
        parts = [(A, np.asarray(b, dtype=float)) for A, b in ((A_ub, b_ub), (A_eq, b_eq)) if A is not None and len(b)]
        parts += [(-A_eq, -np.asarray(b_eq, dtype=float))] if A_eq is not None and len(b_eq) else []
        r, j, a, b, shift = [], [], [], [], 0
        for A, rhs in parts:
            entries = A.tocoo()
            used = entries.data != 0
            r.append(entries.row[used] + shift)
            j.append(entries.col[used])
            a.append(entries.data[used])
            b.append(rhs)
            shift += len(rhs)
        r, j, a, b = (np.concatenate(x) if parts else np.zeros(0) for x in (r, j, a, b))
        r, j = r.astype(np.int64), j.astype(np.int64)
        with np.errstate(all='ignore'):
            for _ in range(3 if parts else 0):
                least = np.where(a > 0, a * lo[j], a * up[j])
                endless = ~np.isfinite(least)
                finite = np.where(endless, 0.0, least)
                total = np.bincount(r, weights=finite, minlength=len(b))
                count = np.bincount(r, weights=endless.astype(float), minlength=len(b))
                # a*x <= b - (the others' least), where every one of them is finite
                bound = (b[r] - (total[r] - finite)) / a
                fits = (count[r] - endless == 0) & np.isfinite(bound)
                np.minimum.at(up, j[fits & (a > 0)], bound[fits & (a > 0)])
                np.maximum.at(lo, j[fits & (a < 0)], bound[fits & (a < 0)])
        return lo, up)";

// Rows that weigh integer columns by 1e6 or more: HiGHS's presolve, and its usual tolerances
// beside terms of 1e9, have been seen to cut the optimum off such rows, or every point (a
// feasible model called infeasible, or a point whose slips no repair could settle). An answer
// gets a second look: a solve without presolve at the tightest tolerances, and solves at looser
// integrality tolerances, with presolve and without (each a relaxation of the model). The best of
// their points that holds as written replaces an optimal answer where it is better, and refutes a
// verdict of no answer ("infeasible", or an ERROR of the checks above, which leave the point they
// judged) where no look found a better point, holding or not: it is then the optimum. An optimal
// answer then gets a look below it.
constexpr const char* kSecondLook = R"(
    exact_look = {'presolve': False, 'mip_feasibility_tolerance': 1e-10, 'primal_feasibility_tolerance': 1e-10}
    # none with presolve at a tight integrality tolerance: at 1e-9 and 1e-10 HiGHS has run on
    # without end there
    looks = (exact_look, {'mip_feasibility_tolerance': {PRESOLVED_LOOSE}}, {'presolve': False, 'mip_feasibility_tolerance': {LOOSE}})
    look_box = {}
    implied_lo, implied_up = implied_ranges()
    beyond = lambda v: np.isfinite(v) & (np.abs(v) >= {INTEGER_BOUND})
    integer_columns = np.asarray(integrality, dtype=bool)
    if np.any(integer_columns & (beyond(implied_lo) | beyond(implied_up))):
        # the looks hold the integer columns within a window: the range as given and as the rows
        # imply it (a unit wider, against rounding), cut to +-{INTEGER_BOUND} and, where still wider
        # than {LOOK_SPAN}, to the span of that width nearest zero. Each look is then a search among
        # the model's points, no longer a relaxation. Where a column's range lies wholly beyond,
        # the look with presolve runs as it is and those without are left out.
        given_lo = np.array([-np.inf if b[0] is None else b[0] for b in bounds], dtype=float)
        given_up = np.array([np.inf if b[1] is None else b[1] for b in bounds], dtype=float)
        window_lo = np.maximum(np.maximum(given_lo, np.floor(implied_lo) - 1.0), -{INTEGER_BOUND})
        window_up = np.minimum(np.minimum(given_up, np.ceil(implied_up) + 1.0), {INTEGER_BOUND})
        if np.all(window_lo[integer_columns] <= window_up[integer_columns]):
            wide = window_up - window_lo > {LOOK_SPAN}
            window_lo = np.where(wide, np.clip(-{LOOK_SPAN} / 2, window_lo, window_up - {LOOK_SPAN}), window_lo)
            window_up = np.where(wide, window_lo + {LOOK_SPAN}, window_up)
            look_bounds = [[float(lo), float(up)] if integral else b for lo, up, integral, b in zip(window_lo, window_up, integrality, bounds)]
            look_box = {id(look): look_bounds for look in looks}
        else:
            looks = tuple(look for look in looks if look.get('presolve', True))
    answered = verdict is None and res.status == 0 and res.x is not None and not certified
    if verdict is None:
        refutable = res.status == 2 and '(HiGHS Status 8:' in res.message
    else:
        refutable = verdict[0] in ('ERROR', 'INFEASIBLE') and res.status == 0 and res.x is not None
    look_ran_out = False
    # a look without presolve is a relaxation of the model (or, held, a search within its window):
    # where it ends optimal at a bound that the answer, a point that holds as written, beats,
    # HiGHS's search itself is wrong on this model, and no bound of HiGHS's proves the answer
    look_beaten = None
    # a look's solve that its node limit or its time ended before an answer
    out_of_budget = lambda r: r.status != 0 and ('(HiGHS Status 13:' in r.message or '(HiGHS Status 16:' in r.message)
    if answered or refutable:
        # its solves share one budget: {LOOK_NODES} nodes each, and together at most {LOOK_TIMES} times the
        # first solve's time (at least {LOOK_FLOOR} s), within what is left of the time limit
        look_time = max({LOOK_FLOOR}, {LOOK_TIMES} * first_time)
        if results_container.get('time_limit') is not None:
            look_time = min(look_time, max(0.0, results_container['time_limit'] - (time.time() - start_time)))
        look_until = time.time() + look_time
        best, lowest, failing, exact_held = None, np.inf, np.inf, False
        claims = []  # (bound, held) of the looks without presolve
        below = lambda fun, than: fun < than - 1e-9 * max(1.0, abs(than))
        def better(fun):
            # points that hold as written are compared finer: 1e-9 of 2e9 passed over an
            # optimum 2 better
            to = best if best is not None else res if answered else None
            return to is None or fun < to.fun - 1e-12 * max(1.0, abs(to.fun))
        # where the point to improve on lies beyond the window, a held look could not search near
        # it: the look with presolve then runs as it is (on one such model the held look missed
        # the optimum by a billion)
        beyond_window = res.x is not None and look_box and not all(
            lo - 0.5 <= v <= up + 0.5 for v, (lo, up), integral in zip(res.x, look_bounds, integrality) if integral)
        for look in looks:
            box = bounds if beyond_window and look.get('presolve', True) else look_box.get(id(look), bounds)
            alt = solve_with(c, box, True, (), False, **look)
            look_ran_out = look_ran_out or out_of_budget(alt)
            if alt.status != 0 or alt.x is None:
                continue
            if not look.get('presolve', True):
                claim = getattr(alt, 'mip_dual_bound', None)
                claims.append((alt.fun if claim is None or not np.isfinite(claim) else float(claim), id(look) in look_box))
            if not better(alt.fun):
                lowest = min(lowest, alt.fun)
                continue
            if look is exact_look and find_slip(alt.x) is not None:
                # whole only within the tightest tolerance (x0 at 1 - 1.5e-12, weighed by 1e12, was
                # a whole unit of a row): the slip repair settles the point on the model as written,
                # its solves at the same tolerances (at HiGHS's usual row tolerance a continuous
                # column 1e-8 off its `==` row was 1e-5 of a row weighing it by 1000, the whole
                # margin). Not a looser look's point: its repair searches the whole model again, and
                # on one that HiGHS searches without end it took a run of 0.7 s past any time limit.
                found = alt.fun
                repairing_exactly = True
                alt, unsettled = repair_slips(alt, c)
                repairing_exactly = False
                look_ran_out = look_ran_out or (unsettled is None and out_of_budget(alt))
                if unsettled is not None or alt.status != 0 or alt.x is None:
                    lowest = min(lowest, found)
                    continue
            if not better(alt.fun):
                lowest = min(lowest, alt.fun)
                continue
            look_x = alt.x.copy()
            kind, held = as_written(alt, c)
            if look is exact_look:
                exact_held = kind == 'holds'
            if not answered and look is exact_look and kind == 'fails':
                # a verdict of no answer, where the exact look's point fails as written with an
                # integer column off its whole value that no row shows as a slip (x1 at -1e-10,
                # its row moved by 1e-6 whole, where only x1 = -1 holds): the two branches on the
                # column furthest from whole are solved as the look is, and a point of theirs that
                # holds is taken. The least objective a point of the look can have is then the
                # branches' optima, or the look's own where a branch ended otherwise.
                off = np.abs(look_x[integral_columns] - np.round(look_x[integral_columns]))
                least = alt.fun
                if len(off) and np.max(off) > 0:
                    j = integral_columns[int(np.argmax(off))]
                    least = np.inf
                    for side in branch_sides(box, j, look_x[j]):
                        box_side = list(box)
                        box_side[j] = side
                        branch = solve_with(c, box_side, True, (), False, **look)
                        look_ran_out = look_ran_out or out_of_budget(branch)
                        if branch.status != 0 or branch.x is None:
                            if branch.status != 2:
                                least = min(least, alt.fun)
                            continue
                        least = min(least, branch.fun)
                        kind, held = as_written(branch, c)
                        if kind == 'holds' and better(held.fun):
                            best = held
                lowest = min(lowest, least)
                continue
            if kind == 'fails' and look is not exact_look:
                failing = min(failing, alt.fun)
            else:
                lowest = min(lowest, alt.fun)
            if kind == 'holds' and better(held.fun):
                best = held
        searching = [look for look in looks if look is not exact_look and not look.get('presolve', True)]
        priced = np.flatnonzero(np.asarray(c, dtype=float))
        if answered and searching and len(priced):
            # HiGHS's search has been seen to end a whole step above the optimum, with presolve
            # and without, at every tolerance, where the same search below that point finds it:
            # the answer gets a look below it, without presolve (in the window of the look without
            # presolve, where it has one), with the row that the objective beats it by {BELOW_BY_TEXT}
            below_answer = best if best is not None else res
            cutoff = [(priced.tolist(), [float(c[j]) for j in priced], below_answer.fun - {BELOW_BY})]
            alt = solve_with(c, look_box.get(id(searching[0]), bounds), True, cutoff, False, presolve=False)
            look_ran_out = look_ran_out or out_of_budget(alt)
            if alt.status == 0 and alt.x is not None and better(alt.fun):
                kind, held = as_written(alt, c)
                if kind == 'holds' and better(held.fun):
                    best = held
        look_until = None
        if not exact_held:
            lowest = min(lowest, failing)
        answer = best if best is not None else res if answered else None
        if answer is not None:
            within = bool(look_box) and all(lo - 0.5 <= v <= up + 0.5 for v, (lo, up), integral in zip(answer.x, look_bounds, integrality) if integral)
            for bound, held in claims:
                if bound > answer.fun + {ANSWER_BETTER_BY} and (not held or within):
                    look_beaten = bound if look_beaten is None else max(look_beaten, bound)
        if best is not None and (answered or not below(lowest, best.fun)):
            verdict = None
            if answered:
                res.x, res.fun = best.x, best.fun
            else:
                res = best)";

// Translates linprog's codes into the status words of the record. Code 1 covers each kind of
// limit, and the message tells the time limit from the others. The clock stops here, so the time
// in the record covers the solves and the second look above, and leaves out the ray, far-value and
// default big-M checks that follow.
constexpr const char* kStatus = R"(
    end_time = time.time()
    status_map = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}
    status_str = status_map.get(res.status, 'ERROR')
    if res.status == 1 and res.message.startswith('Time limit reached.'):
        status_str = 'TIME_LIMIT')";

// A stopped run's best point gets the check an optimal one gets: where it holds with its integer
// columns rounded, it is reported so, with the objective of that point; otherwise as found, and
// the message names the row its rounding breaks.
constexpr const char* kStoppedPoint = R"(
    if verdict is None and res.x is not None and status_str in ('TIME_LIMIT', 'ITERATION_LIMIT'):
        slip = find_slip(res.x)
        if slip is None:
            # then checked as written too, its solve given a moment past the limit: a tenth of
            # the time limit, at most half a second
            kind, held = as_written(res, c, 0.5 if results_container.get('time_limit') is None else min(0.5, results_container['time_limit'] / 10))
            if kind == 'holds':
                res.x, res.fun = held.x, held.fun
            elif kind == 'fails':
                res.message = res.message + ' The point found does not hold as written: with its integer columns whole, ' + ((row_origin_texts[int(np.searchsorted(row_origin_starts, held, side='right')) - 1] if int(np.searchsorted(row_origin_starts, held, side='right')) > 0 else 'row ' + str(held)) + ' fails' if held >= 0 else 'no point fits its rows and bounds') + '.'
            else:
                res.x = res.x.copy()
                res.x[integral_columns] = np.round(res.x[integral_columns])
                res.fun = float(np.dot(np.asarray(c, dtype=float), res.x))
        else:
            res.message = res.message + ' The point found holds only with ' + slip_text(slip, res.x) + '.')";

// An optimum is no optimum where the model has no end: where the objective has no floor over the
// columns' bounds, a ray of the model without the rows written with the default M (every row where
// there are none), from a point that holds as written with the rows the ray breaks relaxed by their
// literals, shows it unbounded. HiGHS has called such a model optimal, its dual bound claimed.
constexpr const char* kUnboundedCheck = R"(
    def unbounded_beyond(m_rows, m_terms, answer=None):
        # a ray (whole steps on the integer columns) of the model without the rows m_rows, from a
        # point that holds as written with each of those rows the ray breaks relaxed by its literal
        # (as written it then asks nothing there; the answer's point where it has one, else one
        # solved for): the model is unbounded
        global A_ub, b_ub
        kept_rows = A_ub, b_ub
        keep = np.setdiff1d(np.arange(len(b_ub)), m_rows)
        A_ub, b_ub = (A_ub[keep] if len(keep) else None), np.asarray(b_ub, dtype=float)[keep].tolist()
        try:
            # (the LP first: a ray of the rest is a ray of its LP, and most models have none; where
            # HiGHS calls that LP optimal, its ray is searched for all the same: HiGHS has called
            # one with a ray optimal, a cost of 1e-3 beside terms of 5e7 within its tolerance)
            if solve_with(c, bounds, False).status != 3 and ray_of(c, bounds, False) is None:
                return False
            ray = ray_of(c, bounds, True)
        finally:
            A_ub, b_ub = kept_rows
        if ray is None:
            return False
        box = list(bounds)
        broken = []
        relaxable = True
        for row in sorted(set(int(r) for r in m_rows)):
            entries = A_ub.indices[A_ub.indptr[row]:A_ub.indptr[row + 1]]
            values = A_ub.data[A_ub.indptr[row]:A_ub.indptr[row + 1]] * ray[entries]
            if not float(np.sum(values)) > 16.0 * np.finfo(float).eps * float(np.sum(np.abs(values))):
                continue
            broken.append(row)
            term = next(((j, coef) for r, j, coef in m_terms if r == row), None)
            if term is None:
                relaxable = False
                break
            v = 0.0 if term[1] > 0 else 1.0
            lo, hi = box[term[0]]
            if (lo is not None and lo > v) or (hi is not None and hi < v):
                # another row asks the other value
                relaxable = False
                break
            box[term[0]] = (v, v)
        zero = np.zeros(len(c))
        kept_box = list(bounds)
        def holds_in():
            bounds[:] = box
            try:
                # (the answer's own point first: a search without objective over rows of 1e10 has
                # run out of its time where the answer, its literals already so, held)
                if answer is not None and as_written(answer, zero)[0] == 'holds':
                    return True
            finally:
                bounds[:] = kept_box
            at = solve_once(zero, box)
            if at.status != 0 or at.x is None:
                return False
            bounds[:] = box
            try:
                return as_written(at, zero)[0] == 'holds'
            finally:
                bounds[:] = kept_box
        def by_choices():
            # a ray that breaks both sides of a literal (x3 falling through both alternatives of
            # an `||`, where x2 alone rises without end), or one from which no point holds (its
            # literals there asking what the logical rows forbid), is none of the model's: each
            # choice of the literals, the rows it relaxes left out and its literals held, is
            # searched for a ray of its own, from a point of it that holds as written
            global A_ub, b_ub
            literals = sorted({j for _, j, _ in m_terms})
            if not literals or len(literals) > {BRANCH_LITERALS}:
                return False
            for mask in range(1 << len(literals)):
                value = {j: float((mask >> k) & 1) for k, j in enumerate(literals)}
                relaxed = sorted({row for row, j, coef in m_terms if (coef > 0) == (value[j] == 0.0)})
                part = list(bounds)
                inside = True
                for j in literals:
                    lo, hi = bounds[j]
                    inside = inside and (lo is None or lo <= value[j]) and (hi is None or value[j] <= hi)
                    part[j] = (value[j], value[j])
                if not inside:
                    continue
                keep = np.setdiff1d(np.arange(len(b_ub)), relaxed)
                A_ub, b_ub = (A_ub[keep] if len(keep) else None), np.asarray(b_ub, dtype=float)[keep].tolist()
                bounds[:] = part
                try:
                    if ray_of(c, part, True) is None:
                        continue
                    # (the answer's own point first, as above)
                    if answer is not None and as_written(answer, zero)[0] == 'holds':
                        return True
                    at = solve_once(zero, part)
                    if at.status == 0 and at.x is not None and as_written(at, zero)[0] == 'holds':
                        return True
                finally:
                    A_ub, b_ub = kept_rows
                    bounds[:] = kept_box
            return False
        if relaxable and holds_in():
            return True
        if relaxable and broken:
            # else without the rows so relaxed: as written they ask nothing there, while their M,
            # too small for a row's own terms, may still cut off every point (x1 <= 2.25 beside
            # x1 >= 3.99)
            keep = np.setdiff1d(np.arange(len(b_ub)), broken)
            A_ub, b_ub = (A_ub[keep] if len(keep) else None), np.asarray(b_ub, dtype=float)[keep].tolist()
            try:
                if holds_in():
                    return True
            finally:
                A_ub, b_ub = kept_rows
        return by_choices()
    # so it decides where "unbounded or infeasible" was left an ERROR, past the default M (the
    # relaxation's optimum, which that M gives it, said "not unbounded")
    # The search runs here, and again after the checks below where it had no answer to start from
    # and they turn a verdict of no answer into an optimum (ray_looked).
    def ray_check(start=None):
        # (start: a point that holds as written where no answer stands, to start the ray from)
        global verdict, check_until, ray_looked, ray_found
        # (a search without an answer to start from runs again once the checks below give one)
        answer = start if start is not None else res if verdict is None and status_str == 'OPTIMAL' and res.x is not None else None
        ray_looked = answer is not None
        # a check: its solves bounded as one
        check_until = time.time() + extra_limit()
        try:
            if unbounded_beyond({ROWS}, answer):
                ray_found = True
                verdict = ('UNBOUNDED', {TEXT}{COLUMN})
        finally:
            check_until = None
    costs = np.asarray(c, dtype=float)
    floor = 0.0
    for j in np.flatnonzero(costs):
        end = bounds[j][0] if costs[j] > 0 else bounds[j][1]
        floor = (floor + float(costs[j]) * float(end)) if end is not None else -np.inf
    no_floor = not np.isfinite(floor)
    ray_looked = False
    # the verdict is a ray that holds as written
    ray_found = False
    if no_floor and ((verdict is None and status_str == 'OPTIMAL' and res.x is not None) or (undecided and verdict is not None and verdict[0] == 'ERROR')):
        ray_check()
)";

// An integer program called infeasible whose linear relaxation has points with an integer column
// past {FAR}: HiGHS does not search such values reliably (it called one infeasible with presolve
// and without, its relaxation "unknown", where x2 = -10000000205 holds), so the verdict proves
// nothing there. A point found without objective that holds as written refutes it; else the
// relaxation's point is where the warning on far integer columns looks. Nothing is solved where
// every integer column's bounds lie within {FAR}.
constexpr const char* kFarInfeasible = R"(
    far_relaxed = None
    relaxation_unsolved = False  # HiGHS solved that relaxation neither with presolve nor without
    if (status_str if verdict is None else verdict[0]) == 'INFEASIBLE' and not all(lo is not None and hi is not None and -{FAR} <= lo and hi <= {FAR} for (lo, hi), whole in zip(bounds, integrality) if whole):
        zero = np.zeros(len(c))
        check_until = time.time() + extra_limit()
        try:
            relaxed = solve_with(zero, bounds, False)
            if not (relaxed.status == 0 and relaxed.x is not None) and not (relaxed.status == 2 and '(HiGHS Status 8:' in relaxed.message):
                # (it ended "unknown", with presolve and without, where x1 = -2.5e19 holds)
                relaxed = solve_with(zero, bounds, False, presolve=False)
                relaxation_unsolved = not (relaxed.status == 0 and relaxed.x is not None) and not (relaxed.status == 2 and '(HiGHS Status 8:' in relaxed.message)
            if relaxed.status == 0 and relaxed.x is not None and any(whole and abs(v) > {FAR} for v, whole in zip(relaxed.x, integrality)):
                far_relaxed = relaxed.x
                point = solve_once(zero)
                if point.status == 0 and point.x is not None and as_written(point, zero)[0] == 'holds':
                    far_names = [(name, float(v)) for name, v, whole in zip(var_names, point.x, integrality) if whole and abs(v) > {FAR}]
                    verdict = ('ERROR', 'HiGHS calls the model infeasible, but a point holds as written' + (", with '" + far_names[0][0] + "' at " + str(float(round(far_names[0][1]))) + ': past 2e9, HiGHS does not search integer values reliably; bounds within 1e9 avoid it' if far_names else '') + '.')
                    far_relaxed = None
        finally:
            check_until = None
)";

// An integer program HiGHS calls infeasible whose bounds, as given and as the rows imply them,
// hold a column {FAR} or more from zero (the kernel's far_columns_verdict): solved again without
// objective with such columns (a row weighing them) shifted to their bounds nearest zero, whole on
// an integer column. A point that holds as written, back at its place, refutes the verdict: beside
// a ray it is UNBOUNDED (the shift moves no ray), else an ERROR that says so; where none is found,
// the verdict stands with the warning that it is not certified. Nothing is solved where no column
// is so far, or where a range the rows imply is empty beyond its rounding.
constexpr const char* kFarColumns = R"(
    far_columns_note = None
    if (status_str if verdict is None else verdict[0]) == 'INFEASIBLE':
        weighed = np.zeros(len(c), dtype=bool)
        for A in (A_ub, A_eq):
            if A is not None:
                weighed |= A.getnnz(axis=0) > 0
        shift = np.zeros(len(c))
        far_lo, far_up = implied_ranges()
        for j, (lo, hi) in enumerate(zip(far_lo, far_up)):
            near = lo if lo > 0 else hi if hi < 0 else 0.0
            if weighed[j] and np.isfinite(near) and abs(near) >= {FAR}:
                shift[j] = np.round(near) if integrality[j] else near
        with np.errstate(invalid='ignore'):
            if np.any(far_lo - far_up > {EMPTY} * np.maximum(1.0, np.maximum(np.abs(far_lo), np.abs(far_up)))):
                # a range the rows imply empty beyond its rounding: no point, whatever HiGHS's tolerances
                shift[:] = 0.0
        if np.any(shift):
            far = int(np.argmax(np.abs(shift)))
            where = "'" + var_names[far] + "' at " + str(float(shift[far])) + (' or below' if shift[far] < 0 else ' or above')
            zero = np.zeros(len(c))
            kept = b_ub, b_eq
            if A_ub is not None:
                b_ub = list(np.asarray(b_ub, dtype=float) - A_ub @ shift)
            if A_eq is not None:
                b_eq = list(np.asarray(b_eq, dtype=float) - A_eq @ shift)
            check_until = time.time() + extra_limit()
            try:
                point = solve_once(zero, [(None if lo is None else lo - s, None if hi is None else hi - s) for (lo, hi), s in zip(bounds, shift)])
            finally:
                b_ub, b_eq = kept
                check_until = None
            held = False
            if point.status == 0 and point.x is not None:
                x = np.asarray(point.x, dtype=float) + shift
                x[integral_columns] = np.round(x[integral_columns])
                lower = np.array([-np.inf if lo is None else float(lo) for lo, _ in bounds])
                upper = np.array([np.inf if hi is None else float(hi) for _, hi in bounds])
                held = all(lower[j] <= x[j] <= upper[j] for j in integral_columns)
                x = np.minimum(np.maximum(x, lower), upper)
                for A, rhs, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
                    if held and A is not None:
                        off = A @ x - np.asarray(rhs, dtype=float)
                        off = np.abs(off) if eq else np.maximum(off, 0.0)
                        held = not np.any(off > 16.0 * np.finfo(float).eps * (abs(A) @ np.abs(x) + np.abs(np.asarray(rhs, dtype=float))))
            if held:
                found = "HiGHS calls the model infeasible, but a point holds as written, with " + where + ' (found with the columns the model holds that far from zero shifted to their bounds)'
                if ray_of(c, bounds, True, time_limit=extra_limit()) is not None:
                    verdict = ('UNBOUNDED', found + ', and the objective falls without end along a ray that keeps every row: the problem is unbounded.')
                else:
                    verdict = ('ERROR', found + '.')
            else:
                far_columns_note = 'HiGHS calls the model infeasible, but every point of it holds ' + where + ', where its tolerances cannot tell a point from none, and a solve with such columns shifted to their bounds found none either: the verdict is not certified.'
)";

// Both notes concern the verdict "infeasible" as it stands at the end. The first asks for it
// again, because a check after kFarInfeasible may have replaced it. Each adds to the list by
// building a new one, so it works whether or not the record has warnings yet.
constexpr const char* kFarColumnsNote = R"(
    if relaxation_unsolved and (status_str if verdict is None else verdict[0]) == 'INFEASIBLE':
        {R}['warnings'] = {R}.get('warnings', []) + [{UNSOLVED}]
    if far_columns_note is not None:
        {R}['warnings'] = {R}.get('warnings', []) + [far_columns_note])";

// An optimum the default M's checks found where the first solve gave none (the literal choices'
// bounds, a far point) is no optimum where the model has a ray: each choice's bound is HiGHS's, and
// it has called a choice with a ray optimal. The notes of that answer go with it.
constexpr const char* kLateRayCheck = R"(
    if not ray_looked and no_floor and verdict is None and status_str == 'OPTIMAL' and res.x is not None:
        ray_check()
        if verdict is not None:
            big_m_notes.clear()
)";

// Columns still bounded by the default big-M: the model may be unbounded in such a column, or the
// M may cut its optimum off. A row written with that M tight at the answer proves neither; a
// better point may lie beyond the M, in the answer's branch or one the solve did not end in:
// the model is solved again with those rows relaxed by a far larger M, and a better point there
// whose integer choice holds as written (its relaxed rows dropped, the rest solved as a linear
// program) shows the dependence, and is the answer where it is proven optimal. No point within that M proves nothing beyond it: the model
// stays infeasible only where it has no point without the rows written with the default M
// either.
constexpr const char* kDefaultMProof = R"(
    big_m = float({BIG_M})
    big_m_notes = []  # the check's warnings, given after the record's status
    {ROWS}
    {COLUMNS}
    {TERMS}
    def proven_box(cut=None, held=None):
        # (no point meets them, the rows written with the default M hold their relaxed side over
        # them): the bounds every point that matters must meet, propagated through the rows as
        # written (with cut, the objective no worse than it) to a fixed point; a row written with
        # the default M counts once the rows fix each of its literals at the value that keeps it.
        # `held`, where given, gets those bounds (lower, upper) where the rows hold so
        lo = np.array([-np.inf if b[0] is None else float(b[0]) for b in bounds])
        up = np.array([np.inf if b[1] is None else float(b[1]) for b in bounds])
        whole = np.asarray(integrality, dtype=bool) if integrality is not None else np.zeros(len(lo), dtype=bool)
        ub = A_ub.tocoo()
        parts = [(ub.row, ub.col, ub.data, np.full(len(b_ub), -np.inf), np.asarray(b_ub, dtype=float))]
        count = len(b_ub)
        if A_eq is not None:
            eq, b = A_eq.tocoo(), np.asarray(b_eq, dtype=float)
            parts.append((eq.row + count, eq.col, eq.data, b, b))
            count += len(b)
        if cut is not None:
            costed = np.flatnonzero(np.asarray(c, dtype=float))
            parts.append((np.full(len(costed), count), costed, np.asarray(c, dtype=float)[costed], np.array([-np.inf]), np.array([cut])))
            count += 1
        rows, cols, vals = (np.concatenate([part[k] for part in parts]) for k in range(3))
        row_lo, row_up = np.concatenate([part[3] for part in parts]), np.concatenate([part[4] for part in parts])
        nonzero = vals != 0
        rows, cols, vals = rows[nonzero].astype(np.int64), cols[nonzero].astype(np.int64), vals[nonzero]
        t_row = np.array([row for row, _, _ in big_m_terms], dtype=np.int64)
        t_col = np.array([j for _, j, _ in big_m_terms], dtype=np.int64)
        t_coef = np.array([coef for _, _, coef in big_m_terms], dtype=float)
        m_row = np.zeros(count, dtype=bool)
        m_row[t_row] = True
        def loosen(v, scale, n):
            # a derived bound loosened by rounding: it must hold at every point, never cut one off
            # (a plain sum of n magnitudes adding up to scale is off by at most n roundings of it)
            return v + 1e-7 * np.maximum(1.0, np.abs(v)) + np.maximum(1e-12, 2.0 * n * 2.0 ** -53) * scale
        def kept():
            # a row whose literals all keep it is the model's own row
            keeps = np.where(t_coef > 0, lo[t_col] >= 1.0, up[t_col] <= 0.0)
            active = ~m_row.copy()
            active[np.setdiff1d(t_row, t_row[~keeps])] = True
            return active
        with np.errstate(invalid='ignore', over='ignore', divide='ignore'):
            for _ in range(30):
                lo0, up0 = lo.copy(), up.copy()
                on = kept()[rows]
                r, j, a = rows[on], cols[on], vals[on]
                least = np.where(a > 0, a * lo[j], a * up[j])
                most = np.where(a > 0, a * up[j], a * lo[j])
                fin_l, fin_m = np.isfinite(least), np.isfinite(most)
                sum_l = np.bincount(r[fin_l], least[fin_l], minlength=count)
                sum_m = np.bincount(r[fin_m], most[fin_m], minlength=count)
                open_l = np.bincount(r[~fin_l], minlength=count)
                open_m = np.bincount(r[~fin_m], minlength=count)
                scale = np.bincount(r[fin_l], np.abs(least[fin_l]), minlength=count) + np.bincount(r[fin_m], np.abs(most[fin_m]), minlength=count)
                scale = scale + np.where(np.isfinite(row_lo), np.abs(row_lo), 0.0) + np.where(np.isfinite(row_up), np.abs(row_up), 0.0)
                n = np.bincount(r, minlength=count) + 2.0
                if np.any((open_l == 0) & (open_m == 0) & np.isfinite(row_lo) & np.isfinite(row_up) & ((sum_l > loosen(row_up, scale, n)) | (-sum_m > loosen(-row_lo, scale, n)))):
                    return True, False
                s, n = scale[r] / np.abs(a), n[r]
                upper_ok = np.isfinite(row_up[r]) & (open_l[r] - ~fin_l == 0)
                v = (row_up[r] - np.where(fin_l, sum_l[r] - least, sum_l[r])) / a
                sel = upper_ok & (a > 0)
                np.minimum.at(up, j[sel], loosen(v[sel], s[sel], n[sel]))
                sel = upper_ok & (a < 0)
                np.maximum.at(lo, j[sel], -loosen(-v[sel], s[sel], n[sel]))
                lower_ok = np.isfinite(row_lo[r]) & (open_m[r] - ~fin_m == 0)
                v = (row_lo[r] - np.where(fin_m, sum_m[r] - most, sum_m[r])) / a
                sel = lower_ok & (a > 0)
                np.maximum.at(lo, j[sel], -loosen(-v[sel], s[sel], n[sel]))
                sel = lower_ok & (a < 0)
                np.minimum.at(up, j[sel], loosen(v[sel], s[sel], n[sel]))
                lo[whole] = np.ceil(lo[whole] - 1e-6)
                up[whole] = np.floor(up[whole] + 1e-6)
                if np.any(lo > up + 1e-6 * np.maximum(1.0, np.abs(up))):
                    return True, False
                moved = (up < up0 - 1e-9 * np.maximum(1.0, np.abs(up))) | (lo > lo0 + 1e-9 * np.maximum(1.0, np.abs(lo)))
                if not moved.any():
                    break
            # each row written with the default M, at each of its literals that may relax it, must
            # hold over the box: read from its entries as the matrix holds them (a literal that also
            # stands in the row has one entry, its own coefficient merged with the M), that literal
            # at the value that relaxes it (0 for +M, 1 for -M), every other column, the other
            # literals too, at its extreme over the box; summed exactly, so that no excess passes
            active = kept()
            keeps = np.where(t_coef > 0, lo[t_col] >= 1.0, up[t_col] <= 0.0)
            tried = ~active[t_row] & ~keeps & np.isfinite(row_up[t_row])
            t_row, t_col, relaxed = t_row[tried], t_col[tried], np.where(t_coef[tried] > 0, 0.0, 1.0)
            order = np.argsort(rows, kind='stable')
            first = np.searchsorted(rows[order], t_row, side='left')
            size = np.searchsorted(rows[order], t_row, side='right') - first
            k = np.repeat(np.arange(len(t_row)), size)
            e = order[np.repeat(first - np.cumsum(size) + size, size) + np.arange(int(size.sum()))]
            a, j = vals[e], cols[e]
            at = np.where(j == t_col[k], relaxed[k], np.where(a > 0, up[j], lo[j]))
            plain = lambda x: (x == 0) | ((np.abs(x) >= 1e-100) & (np.abs(x) <= 1e100))
            if not np.all(np.isfinite(at) & plain(a) & plain(at)):
                return False, False
            def split(x):
                t = 134217729.0 * x
                high = t - (t - x)
                return high, x - high
            p = a * at
            (ah, al), (vh, vl) = split(a), split(at)
            err = ((ah * vh - p) + ah * vl + al * vh) + al * vl  # p + err is a * at exactly
            side = row_up[t_row]
            over = np.bincount(k, p, minlength=len(t_row)) + np.bincount(k, err, minlength=len(t_row)) - side
            doubt = 2.0 * (2 * size + 4) * 2.0 ** -53 * (np.bincount(k, np.abs(p), minlength=len(t_row)) + np.bincount(k, np.abs(err), minlength=len(t_row)) + np.abs(side))
            if np.any(over > doubt):
                return False, False
            for i in np.flatnonzero(over >= -doubt):  # within rounding of the side: the exact sum decides
                from math import fsum
                mine = k == i
                if fsum(np.concatenate([p[mine], err[mine], [-side[i]]])) > 0:
                    return False, False
            if held is not None:
                held[:] = [lo, up]
            return False, True
    def proven_answer():
        # the answer's better points all lie where the default M cuts none off
        return res.status == 0 and res.x is not None and proven_box(res.fun + 1e-9 * max(1.0, abs(res.fun)))[1]
    def with_box_m(lo, up):
        # (the `<=` rows and their sides with each default-M term shrunk to its row's reach over
        # the bounds lo, up, every other column at its worst there and a little room against
        # rounding, the M kept to 10 significant bits; and the bounds held to them), or None where
        # no term shrinks
        n = A_ub.shape[1]
        keep = np.asarray(b_ub, dtype=float).copy()
        for row, _, coef in big_m_terms:
            if coef > 0:
                keep[row] -= coef
        entries = A_ub.tocoo()
        keys = entries.row.astype(np.int64) * n + entries.col
        m_keys, at = np.unique(np.array([row * n + j for row, j, _ in big_m_terms], dtype=np.int64), return_inverse=True)
        m_part = np.bincount(at, np.array([coef for _, _, coef in big_m_terms], dtype=float))
        pos = np.minimum(np.searchsorted(m_keys, keys), len(m_keys) - 1)
        v = entries.data - np.where(m_keys[pos] == keys, m_part[pos], 0.0)
        with np.errstate(invalid='ignore'):
            worst = np.where(v > 0, v * up[entries.col], np.where(v < 0, v * lo[entries.col], 0.0))
            most = np.bincount(entries.row, worst, minlength=len(keep))
            size = np.bincount(entries.row, np.abs(worst), minlength=len(keep))
            reach = most - keep
            shrunk = np.where(np.isfinite(reach), np.maximum(reach, 0.0) + 1e-7 * (size + np.abs(keep)) + 1e-6, np.inf)
            mantissa, exponent = np.frexp(shrunk)
            shrunk = np.where(np.isfinite(shrunk), np.ldexp(np.ceil(mantissa * 1024.0) / 1024.0, exponent), np.inf)
        A_box, b_box, changed = A_ub.tolil(copy=True), np.asarray(b_ub, dtype=float).copy(), False
        for row, j, coef in big_m_terms:
            if shrunk[row] < abs(coef):
                d = (shrunk[row] - abs(coef)) * (1.0 if coef > 0 else -1.0)
                A_box[row, j] += d
                if coef > 0:
                    b_box[row] += d
                changed = True
        if not changed:
            return None
        box = []
        for b, l, u in zip(bounds, lo, up):
            l = max(-np.inf if b[0] is None else float(b[0]), float(l))
            u = min(np.inf if b[1] is None else float(b[1]), float(u))
            if l > u:
                return None  # rounding between the two: left to the checks
            box.append([None if l == -np.inf else l, None if u == np.inf else u])
        return A_box.tocsr(), b_box.tolist(), box)";

// Asks whether the default big-M shaped the answer. An answer that the bounds prove is left alone.
// Otherwise the model is solved with those rows' M raised, and where that does not settle it, once
// for each choice of their literals with the relaxed rows left out: three literals make eight
// models. A better point becomes the answer where a bound proves it, or stands with a note.
// with_rows swaps rows and bounds in place and restores them in a finally, so the helpers can be
// nested.
constexpr const char* kBigMCheck = R"(
    def with_rows(A, b, solve, box=None):
        # a solve with other `<=` rows in place of the model's, and other bounds where given (put
        # in place: the list is every solve's own by default)
        global A_ub, b_ub
        kept, kept_box = (A_ub, b_ub), list(bounds)
        A_ub, b_ub = A, b
        if box:
            bounds[:] = box
        try:
            return solve()
        finally:
            A_ub, b_ub = kept
            bounds[:] = kept_box
    def far_reach(entries, other):
        # (each `<=` row's reach, the default-M column it cannot hold, the rows it cannot hold):
        # a row whose other columns are bounded sets a default-M column thresholds no farther
        # than (the most its rhs less its other terms can be) / its weight; past the farthest (by
        # one) nothing changes as the column moves on, so a better point beyond the default M
        # lies within that, or the model is unbounded there. A row where another column no bound
        # stops moves with a continuous one sets it none (x >= y, y >= 2e12*s: s = 1 needs x past
        # any far M), and neither does the column then. A row's reach is the most it can be broken
        # with each column so held; a row that a continuous column no bound stops can break
        # without end is one the far M cannot hold. (Integer columns are left as they were: their
        # branches without those rows ran HiGHS's 32-bit loop without end, and an integer column
        # that a row as written lets reach past 2e9 gets its own warning.)
        at = {name: j for j, name in enumerate(var_names)}
        m_cols = [at[name] for name in big_m_columns if name in at]
        lo = np.array([-np.inf if b[0] is None else float(b[0]) for b in bounds])
        up = np.array([np.inf if b[1] is None else float(b[1]) for b in bounds])
        plus = [(row, coef) for row, _, coef in big_m_terms if coef > 0]
        rhs = np.asarray(b_ub, dtype=float) - np.bincount([row for row, _ in plus], [coef for _, coef in plus], minlength=len(b_ub))
        sources = [(entries.row[other], entries.col[other], entries.data[other], rhs)]
        if A_eq is not None:
            eq = A_eq.tocoo()
            sources.append((eq.row, eq.col, eq.data, np.asarray(b_eq, dtype=float)))
        def weigh(rows, cols, vals, rhs):
            # each row's least and most over the columns' ranges, and how many are open
            least, most = np.where(vals > 0, vals * lo[cols], vals * up[cols]), np.where(vals > 0, vals * up[cols], vals * lo[cols])
            known = np.isfinite(least) & np.isfinite(most)
            low, high = np.zeros(len(rhs)), np.zeros(len(rhs))
            np.add.at(low, rows[known], least[known])
            np.add.at(high, rows[known], most[known])
            # and the most over the columns that a bound stops on that side, and how many are not
            capped = np.isfinite(most)
            top = np.zeros(len(rhs))
            np.add.at(top, rows[capped], most[capped])
            continuous = ~np.asarray(integrality, dtype=bool)[cols]
            return (low, high, np.bincount(rows[~known], minlength=len(rhs)), top, np.bincount(rows[~capped], minlength=len(rhs)),
                    np.bincount(rows[~capped & continuous], minlength=len(rhs)))
        threshold = np.full(len(lo), -1.0)
        loose = np.zeros(len(lo), dtype=bool)
        for rows, cols, vals, rhs in sources:
            low, high, open_, _, _, _ = weigh(rows, cols, vals, rhs)
            mine = np.isin(cols, m_cols) & (vals != 0) & np.isfinite(rhs[rows])
            loose[cols[mine & (open_[rows] > 1) & ~np.asarray(integrality, dtype=bool)[cols]]] = True
            sets = mine & (open_[rows] == 1)
            far = np.maximum(np.abs(rhs - low), np.abs(rhs - high))
            np.maximum.at(threshold, cols[sets], far[rows[sets]] / np.abs(vals[sets]))
        threshold[loose] = -1.0
        found = np.array(m_cols, dtype=int)[threshold[m_cols] >= 0] if m_cols else np.array([], dtype=int)
        lo[found] = np.where(np.isfinite(lo[found]), lo[found], -threshold[found] - 1)
        up[found] = np.where(np.isfinite(up[found]), up[found], threshold[found] + 1)
        rows, cols, vals, rhs = sources[0]
        _, _, _, top, endless, endless_continuous = weigh(rows, cols, vals, rhs)
        reach = np.where((endless == 0) & np.isfinite(rhs), np.maximum(top - rhs, 0.0), 0.0)
        past = np.isin(rows, [row for row, _, _ in big_m_terms]) & ((reach[rows] > {FAR_CAP}) | (endless_continuous[rows] > 0)) & np.isin(cols, m_cols)
        past_cols = set(cols[past].tolist())
        held = [name for name in big_m_columns if name in at and at[name] in past_cols]
        return reach, (held[0] if held else None), set(rows[past].tolist())
    def far_model():
        # (the `<=` rows and their sides with the default-M terms grown to a far M, the default-M
        # column the far M cannot hold, the rows it cannot hold, those terms at it, and the window
        # its solves hold the integer columns within: the far M lets the rows imply ranges past
        # what HiGHS holds in 32-bit integers, where its fixing by reduced costs has run on without
        # end whatever the time limit. A point found within the window is one of the far model;
        # finding none there says nothing of the rest)
        far_m = {FAR}
        # each row's far M: at least far_m; 1e6 times the largest of its other coefficients (a
        # column weighed by 1e9 moved only 1e3 units at 1e12), at most 1e14, below HiGHS's
        # refusal of coefficients at 1e15
        entries = A_ub.tocoo()
        other = ~np.isin(entries.row.astype(np.int64) * A_ub.shape[1] + entries.col, [row * A_ub.shape[1] + j for row, j, _ in big_m_terms])
        largest = np.zeros(A_ub.shape[0])
        np.maximum.at(largest, entries.row[other], np.abs(entries.data[other]))
        far_by_row = np.minimum({FAR_CAP}, np.maximum(far_m, {FAR_REACH} * largest))
        reach, unreached, past_rows = far_reach(entries, other)
        # and at least its reach, with room: at the reach itself HiGHS has found no point in the
        # unit of room left beyond the farthest threshold
        far_by_row = np.minimum({FAR_CAP}, np.maximum(far_by_row, {FAR_ROOM} * reach))
        # each term grown to its row's far M, and its row's right-hand side with it where it is
        # +M: at the literal's value that keeps the row, the row is unchanged
        deltas = [(far_by_row[row] - big_m) * (1.0 if coef > 0 else -1.0) for row, _, coef in big_m_terms]
        A_far = (A_ub + csr_matrix((deltas, ([row for row, _, _ in big_m_terms], [j for _, j, _ in big_m_terms])), shape=A_ub.shape)).tocsr()
        b_far = np.asarray(b_ub, dtype=float).copy()
        for (row, _, coef), d in zip(big_m_terms, deltas):
            if coef > 0:
                b_far[row] += d
        far_terms = [(row, j, float(far_by_row[row]) * (1.0 if coef > 0 else -1.0)) for row, j, coef in big_m_terms]
        return A_far, b_far, unreached, past_rows, far_terms, with_rows(A_far, b_far.tolist(), far_window)
    def far_walks(lo=None, up=None):
        # the integer columns whose range, as given and as the rows imply it (implied_ranges, of
        # the rows in place), HiGHS walks in 32-bit integers without end: both ends finite, an end
        # past them read as the least such integer, 2^31 steps or more
        if lo is None:
            lo, up = implied_ranges()
        as_int = lambda v: np.where(np.abs(v) < -({INT_LEAST}), v, {INT_LEAST})
        with np.errstate(invalid='ignore'):
            return np.asarray(integrality, dtype=bool) & np.isfinite(lo) & np.isfinite(up) & (as_int(up) - as_int(lo) >= {ENDLESS_WALK})
    def far_window():
        # the bounds that hold each integer column whose range, as given and as the rows imply it,
        # HiGHS walks in 32-bit integers without end (both ends finite, an end past them read as
        # the least such integer, 2^31 steps or more) within the span of {LOOK_SPAN} nearest zero
        # within +-{INTEGER_BOUND}; None where no column needs it, False where a range lies wholly
        # beyond
        lo, up = implied_ranges()
        endless = far_walks(lo, up)
        if not np.any(endless):
            return None
        given_lo = np.array([-np.inf if b[0] is None else b[0] for b in bounds], dtype=float)
        given_up = np.array([np.inf if b[1] is None else b[1] for b in bounds], dtype=float)
        with np.errstate(invalid='ignore'):
            held_lo = np.maximum(np.maximum(given_lo, np.floor(lo) - 1.0), -{INTEGER_BOUND})
            held_up = np.minimum(np.minimum(given_up, np.ceil(up) + 1.0), {INTEGER_BOUND})
        if np.any(held_lo[endless] > held_up[endless]):
            return False
        wide = endless & (held_up - held_lo > {LOOK_SPAN})
        held_lo = np.where(wide, np.clip(-{LOOK_SPAN} / 2, held_lo, held_up - {LOOK_SPAN}), held_lo)
        held_up = np.where(wide, held_lo + {LOOK_SPAN}, held_up)
        return [[float(held_lo[j]), float(held_up[j])] if endless[j] else b for j, b in enumerate(bounds)]
    def written_at(point, cost):
        # the point's integer choice as written: its integer columns whole, the rows its literals
        # relax dropped (they ask nothing there), the rest a linear program (None: outside the bounds)
        whole, box_held, inside = held_whole(point.x)
        if not inside:
            return None
        keep = np.setdiff1d(np.arange(len(b_ub)), sorted({row for row, j, coef in big_m_terms if (coef > 0) == (whole[j] < 0.5)}))
        return with_rows(A_ub[keep] if len(keep) else None, np.asarray(b_ub, dtype=float)[keep].tolist(), lambda: solve_once(cost, box_held, False))
    better_point = [None]  # the far check's better point, its integer choice as written
    raw_far = [None]  # the far solve's own point, before the repair of its slips, where it beat the answer
    def far_optimum():
        # the far model's optimum, its integer choice as written (None: the far solve ends without
        # one, or that choice has no point as written); as the check of an optimum solves it
        A_far, b_far, _, _, _, window = far_model()
        if window is False:
            return None
        def solve():
            far = solve_with(c, presolve=False, mip_max_nodes={LAST_NODES})
            if far.status == 4 and '(HiGHS Status 4:' in far.message:
                far = solve_once(c)
            if far.status != 0 or far.x is None:
                return None
            far, found = repair_slips(far, c)
            return far if found is None and far.status == 0 and far.x is not None else None
        far = with_rows(A_far, b_far.tolist(), solve, window)
        written = written_at(far, c) if far is not None else None
        return written if written is not None and written.status == 0 and written.x is not None else None
    def at_objective_floor(point):
        # (the objective's floor as the ray check worked it out)
        return bool(np.isfinite(floor) and point.fun - floor <= {POINT_BETTER_BY})
    def linear_bound(until):
        # the linear relaxation of the model without the rows written with the default M bounds
        # every point: HiGHS's integer search has no reliable bound where integer columns reach
        # past 2e9, where its LP has one (a row 10*x1 + 0.5*x2 <= 28 that bounds the objective
        # itself); an LP HiGHS calls optimal counts only where no ray of it is found (None)
        def lp_bound():
            lp = solve_with(c, bounds, False, time_limit=max(0.0, until - time.time()))
            if lp.status != 0 or lp.x is None or ray_of(c, bounds, False, time_limit=max(0.0, until - time.time())) is not None:
                return None
            return lp.fun
        keep = np.setdiff1d(np.arange(len(b_ub)), big_m_rows)
        return with_rows(A_ub[keep] if len(keep) else None, np.asarray(b_ub, dtype=float)[keep].tolist(), lp_bound)
    def linear_bound_proven(point, until):
        bound = linear_bound(until)
        return bound is not None and abs(point.fun - bound) <= {POINT_BETTER_BY}
    def branch_point_proven(point):
        # a point the choices of the literals found (it holds as written) where their own bounds
        # prove nothing (integer columns that may pass 2e9 void every integer search's bound) is
        # proven at the objective's floor or by the linear relaxation of the model without the
        # rows written with the default M (a row of the model that bounds its objective itself)
        return at_objective_floor(point) or linear_bound_proven(point, time.time() + extra_limit())
    def far_point_proven(point):
        # a point beyond the default M that holds as written is the optimum, proven, where no point
        # of the model can beat it by more than the solve's own gap: where it reaches the
        # objective's floor; or lies within that of the dual bound of the model without the rows
        # written with the default M (a relaxation of the model as written), or of its linear
        # relaxation; or, where the box at it proves the far M cut off no point no worse than it,
        # of the far model's own dual bound; each solved as the certificate's are, within one
        # bound of time
        global A_ub, b_ub, big_m_terms
        if at_objective_floor(point):
            return True
        until = time.time() + max({LOOK_BOUND}, time.time() - start_time)
        if results_container.get('time_limit') is not None:
            until = min(until, start_time + results_container['time_limit'])
        def bound_of(A, b):
            def solve():
                # integrality held to {BOUND_TOLERANCE}, without presolve, as the certificate's bound
                return solve_with(c, bounds, True, (), False, presolve={BOUND_PRESOLVE}, time_limit=max(0.0, until - time.time()), mip_max_nodes={LOOK_NODES}, mip_feasibility_tolerance={BOUND_TOLERANCE})
            bounding = with_rows(A, b, solve)
            return getattr(bounding, 'mip_dual_bound', None) if bounding.status == 0 and bounding.x is not None else None
        keep = np.setdiff1d(np.arange(len(b_ub)), big_m_rows)
        bound = bound_of(A_ub[keep] if len(keep) else None, np.asarray(b_ub, dtype=float)[keep].tolist())
        if bound is not None and abs(point.fun - bound) <= {POINT_BETTER_BY}:
            return True
        if linear_bound_proven(point, until):
            return True
        A_far, b_far, _, _, far_terms, window = far_model()
        # a far model held within a window bounds only that window: the box and the bound come from
        # it with the held columns continuous (a relaxation of it that HiGHS does not walk)
        kept = A_ub, b_ub, big_m_terms
        kept_integrality = list(integrality)
        A_ub, b_ub, big_m_terms = A_far, b_far.tolist(), far_terms
        if window:
            integrality[:] = [0 if held != given else whole for held, given, whole in zip(window, bounds, kept_integrality)]
        elif window is False:
            integrality[:] = [0 if far_walk else whole for far_walk, whole in zip(far_walks(), kept_integrality)]
        try:
            exact = proven_box(point.fun + 1e-9 * max(1.0, abs(point.fun)))[1]
            bound = bound_of(A_far, b_far.tolist()) if exact else None
        finally:
            A_ub, b_ub, big_m_terms = kept
            integrality[:] = kept_integrality
        return bound is not None and abs(point.fun - bound) <= {POINT_BETTER_BY}
    def far_answer(point, column):
        # a point beyond the default M that shows the answer wrong is the answer where it is proven
        if not far_point_proven(point):
            return False
        big_m_notes.append('the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") cut off the optimum: the answer comes from a solve with the rows written with it relaxed further, holds as written, and is proven optimal; give '" + column + "' a bound in the model")
        return True
    def literal_choices(most, rows=None):
        # a row written with the default big-M asks nothing where its literal relaxes it (0 for +M,
        # 1 for -M) and holds as written where its literal keeps it: the literals of the terms whose
        # rows are in `rows` (all where None), sorted, and each choice of their values (bit k of the
        # mask is literal k's) with the rows, of every term on those literals, that it relaxes
        # (sorted); None past `most` literals
        literals = sorted({j for row, j, _ in big_m_terms if rows is None or row in rows})
        if len(literals) > most:
            return None
        choices = []
        for mask in range(1 << len(literals)):
            value = {j: float((mask >> k) & 1) for k, j in enumerate(literals)}
            choices.append((value, sorted({row for row, j, coef in big_m_terms if j in value and (coef > 0) == (value[j] == 0.0)})))
        return literals, choices
    def literal_branches():
        # a row written with the default big-M asks nothing where its literal relaxes it and holds
        # as written where its literal keeps it: each choice of those literals (at most
        # {BRANCH_LITERALS}), solved with them held and the rows they relax left out, is a model
        # without that M, its points hold as written, and the least of the choices' dual bounds
        # bounds the model as written; where the M is too small for a row's own terms (1e6*x2 at
        # x2 = 3e5), the point it cut off is found there, which no M relaxed in the rows reaches.
        # (the best point that holds as written or None, the bound or None where a choice ended
        # without one); None where there are more literals. Every choice's solve is bounded as a
        # certificate's, all within one budget
        global check_until
        choices = literal_choices({BRANCH_LITERALS})
        if choices is None or not choices[0]:
            return None
        literals, choices = choices
        best, bound, bounded = None, np.inf, True
        bounding = []  # the choices that gave a bound
        pointless = []  # those that ended without a point
        # the integer columns their bounds do not hold within 2e9
        open_ints = [j for j in range(len(c)) if integrality[j] and not (bounds[j][0] is not None and bounds[j][1] is not None and -{INT_FAR} <= bounds[j][0] and bounds[j][1] <= {INT_FAR})]
        check_until = time.time() + max({LOOK_FLOOR}, {LOOK_TIMES} * first_time)
        try:
            for value, relaxed in choices:
                box, inside = list(bounds), True
                for j in literals:
                    lo, hi = bounds[j]
                    lo, hi = -np.inf if lo is None else float(lo), np.inf if hi is None else float(hi)
                    inside = inside and lo <= value[j] <= hi
                    box[j] = (value[j], value[j])
                if not inside:
                    # the columns' bounds leave this choice no point
                    continue
                keep = np.setdiff1d(np.arange(len(b_ub)), relaxed)
                def solve():
                    # as a certificate's bound is solved, with presolve and without: HiGHS's presolve
                    # has ended a choice at a worse point with its bound claimed there (-1038 where
                    # -1040 holds at x1 = 0), so a choice counts only where both end, at the lesser
                    # of their bounds (None: one ended without a bound; inf: neither has a point)
                    dual, ended, point = np.inf, True, None
                    infeasible = 0
                    for presolve in (True, False):
                        res = solve_with(c, bounds, True, (), False, presolve=presolve, mip_max_nodes={LOOK_NODES}, mip_feasibility_tolerance={BOUND_TOLERANCE})
                        if res.status == 2 and '(HiGHS Status 8:' in res.message:
                            infeasible += 1
                            continue
                        if res.status == 3:
                            # HiGHS has called a choice unbounded whose own row bounds the objective
                            # (rows of 1e10, without presolve): its linear relaxation bounds it, where
                            # HiGHS calls that optimal and no ray of it is found
                            lp = solve_with(c, bounds, False)
                            if lp.status == 0 and lp.x is not None and ray_of(c, bounds, False) is None:
                                dual = min(dual, lp.fun)
                            else:
                                ended = False
                            continue
                        at = getattr(res, 'mip_dual_bound', None) if res.status == 0 and res.x is not None else None
                        if at is None:
                            ended = False
                            continue
                        dual = min(dual, at)
                        # (rows weighing integer columns by 1e11 let a point through a whole unit
                        # off: repaired as any)
                        fixed, found = repair_slips(res, c)
                        if found is not None or fixed.status != 0 or fixed.x is None:
                            continue
                        kind, held = as_written(fixed, c)
                        if kind == 'holds' and (point is None or held.fun < point.fun):
                            point = held
                    if infeasible == 2:
                        # HiGHS has called a choice infeasible, with presolve and without, whose
                        # linear relaxation's optimum was whole and held as written (x2 = 1639999206
                        # beside rows of 1e6*x1 and 0.001*x2; f[2] at -9e9 over rows of 0.001*f[2]
                        # and 1e6*f[2]): that optimum, its integers rounded and the rest solved
                        # again, is a point of the choice where it holds, and it bounds the choice.
                        # Else, where the relaxation has an optimum, a search for any point, with
                        # presolve, as the choice's own solves are bounded, looks for a point of the
                        # choice; unless it confirms "infeasible", the relaxation's optimum bounds
                        # the choice where no ray of the relaxation is found (a choice whose
                        # relaxation lies far above the others' bound needs no point: HiGHS failed
                        # to search one over rows of 1e8 and 0.002, status 16)
                        lp = solve_with(c, bounds, False)
                        if lp.status == 0 and lp.x is not None:
                            kind, held = as_written(lp, c)
                            if kind == 'holds':
                                dual, point = min(dual, lp.fun), held
                        if lp.status == 0 and lp.x is not None and point is None:
                            res = solve_with(np.zeros(len(c)), bounds, True, (), False, presolve=True, mip_max_nodes=10000, mip_feasibility_tolerance=1e-08)
                            if res.status == 0 and res.x is not None:
                                kind, held = as_written(res, c)
                                if kind == 'holds':
                                    point = held
                            if not (res.status == 2 and '(HiGHS Status 8:' in res.message):
                                if ray_of(c, bounds, False) is None:
                                    dual = min(dual, lp.fun)
                                else:
                                    ended = False
                    return (dual if ended else None), point
                dual, point = with_rows(A_ub[keep] if len(keep) else None, np.asarray(b_ub, dtype=float)[keep].tolist(), solve, box)
                if dual is None:
                    bounded = False
                else:
                    bound = min(bound, dual)
                    if np.isfinite(dual):
                        bounding.append((keep, box))
                    else:
                        pointless.append((keep, box))
                if point is not None and (best is None or point.fun < best.fun):
                    best = point
            # a choice's bound is HiGHS's, and it has called a choice optimal whose linear relaxation
            # rises without end (x2 at 1e3..1e10 steps to one of x1): where the model without the
            # rows written with the default M has a linear ray, a choice counts only where its own
            # relaxation has none (a choice with a point and a linear ray has no optimum)
            def linear_ray(rows, box=None):
                return with_rows(A_ub[rows] if len(rows) else None, np.asarray(b_ub, dtype=float)[rows].tolist(), lambda: ray_of(c, bounds, False), box) is not None
            if bounded and bounding and linear_ray(np.setdiff1d(np.arange(len(b_ub)), sorted({row for row, _, _ in big_m_terms}))):
                bounded = not any(linear_ray(keep, box) for keep, box in bounding)
            # HiGHS has also called a choice optimal at a bound that a point of it beats (249399995.5
            # where 199399996.5 holds, over rows of 2.5e10*x2 beside x1, with presolve and without):
            # each choice that gave a bound gets a look below the least of them, without presolve;
            # a point there that holds as written is a better point, and the bound proves nothing
            costs = np.asarray(c, dtype=float)
            priced = np.flatnonzero(costs)
            if bounded and bounding and np.isfinite(bound) and len(priced):
                below = bound - {BOUND_BETTER_BY}
                for keep, box in bounding:
                    def look():
                        res = solve_with(c, bounds, True, [(priced.tolist(), costs[priced].tolist(), below)], False, presolve=False, mip_max_nodes={LOOK_NODES}, mip_feasibility_tolerance={BOUND_TOLERANCE})
                        if res.status != 0 or res.x is None:
                            return None
                        kind, held = as_written(res, c)
                        return held if kind == 'holds' else None
                    point = with_rows(A_ub[keep] if len(keep) else None, np.asarray(b_ub, dtype=float)[keep].tolist(), look, box)
                    if point is not None and point.fun < bound - 1e-9 * max(1.0, abs(bound)):
                        bounded = False
                        if best is None or point.fun < best.fun:
                            best = point
            # nor is HiGHS's search below that bound a proof where an integer column can run past
            # 2e9 there: it bounded a choice at 498999.5 where 496000 holds with x3 at 1.6e14
            # (0.005*x3 beside rows of 1e8), which no single row bounds. Each integer column not
            # held within 2e9 by its bounds gets its reach below the bound over the look's linear
            # relaxation: past 2e9, or without end, or left unsolved, the bound proves nothing (as
            # it does with more than {REACH_COLUMNS} such columns). Where every choice with points
            # below the bound keeps them within 2e9 there, those HiGHS called infeasible too, its
            # verdicts there stand, whatever reach the rows allow elsewhere (`reached`). Where HiGHS
            # fails on such an LP (a solve error over rows of 1e8 and 0.005), whether any point lies
            # past 2e9 that way, called infeasible with presolve and without, decides it
            reached = False
            if bounded and bounding and np.isfinite(bound) and len(priced):
                below = bound - {BOUND_BETTER_BY}
                if len(open_ints) > {REACH_COLUMNS}:
                    bounded = False
                def within_reach():
                    for j in open_ints:
                        for sign in (1.0, -1.0):
                            toward = np.zeros(len(c))
                            toward[j] = -sign
                            lp = solve_with(toward, bounds, False, [(priced.tolist(), costs[priced].tolist(), below)], False)
                            if lp.status == 2 and '(HiGHS Status 8:' in lp.message:
                                # no point of this choice lies below the bound (presolve's word
                                # confirmed without it: it has called an LP with points infeasible;
                                # where HiGHS fails there, status Unknown over rows of 1e8, by the
                                # choice's own relaxation with presolve, whose optimum is then no
                                # lower than the bound)
                                again = solve_with(toward, bounds, False, [(priced.tolist(), costs[priced].tolist(), below)], False, presolve=False)
                                if again.status == 2 and '(HiGHS Status 8:' in again.message:
                                    return True
                                if again.x is not None or again.status == 3:
                                    return False
                                least = solve_with(c, bounds, False)
                                return least.status == 0 and least.x is not None and least.fun >= below
                            if lp.status == 0 and lp.x is not None:
                                if abs(lp.x[j]) > {INT_FAR}:
                                    return False
                                continue
                            past = list(bounds)
                            lo, hi = past[j]
                            past[j] = (max({INT_FAR}, -np.inf if lo is None else lo), hi) if sign > 0 else (lo, min(-{INT_FAR}, np.inf if hi is None else hi))
                            for presolve in (True, False):
                                lp = solve_with(np.zeros(len(c)), past, False, [(priced.tolist(), costs[priced].tolist(), below)], False, presolve=presolve)
                                if not (lp.status == 2 and '(HiGHS Status 8:' in lp.message):
                                    return False
                    return True
                for keep, box in bounding:
                    if not bounded or not open_ints:
                        break
                    bounded = with_rows(A_ub[keep] if len(keep) else None, np.asarray(b_ub, dtype=float)[keep].tolist(), within_reach, box)
                reached = bounded and bool(open_ints)
                for keep, box in pointless:
                    if not reached:
                        break
                    reached = with_rows(A_ub[keep] if len(keep) else None, np.asarray(b_ub, dtype=float)[keep].tolist(), within_reach, box)
        finally:
            check_until = None
        # HiGHS does not search integer values past 2e9 reliably: where a row lets an integer column
        # reach past it, or the best point lies there, the choices' bounds prove nothing (x1 at -2e9
        # was "proven" where -2.7e9 is better), unless `reached` (a best point past it then lies at
        # the bound: 4000004.5 at x1 = 6.3e12, where x1 = 4000009 gives the same)
        far = not reached and ({INT_REACH} or (best is not None and any(abs(best.x[j]) > {INT_FAR} for j in {INT_OPEN})))
        return best, (bound if bounded and not far else None)
    def far_check(answer):
        # (what the solve beyond the default big-M found, the column it names, how it ended)
        if not big_m_terms or not {FAR} > big_m:
            return 'holds', None, None
        A_far, b_far, unreached, past_rows, _, window = far_model()
        def no_better():
            # held within a window, a search that finds no better point settles nothing
            return ('holds', None, None) if window is None else ('undecided', None, {HELD_TEXT})
        if window is False:
            return no_better()
        def solve_far(keep=False):
            # without presolve: at this M HiGHS's presolve has been seen to end at a point worse
            # than the answer, whose point the far model holds; where HiGHS fails inside its
            # solver there, the solve as any other (a branch that failed so left a right answer
            # unchecked); its repairs solve as any other. Its own point (the best found, where its
            # time ends the solve) is kept (`keep`) where it beats the answer: where the solve or
            # its repair ends without a word, that point may still hold as written (beyond_big_m)
            far = solve_with(c, presolve=False, mip_max_nodes={LAST_NODES})
            if far.status == 4 and '(HiGHS Status 4:' in far.message:
                far = solve_once(c)
            if keep and far.x is not None and far.fun is not None and far.fun < answer.fun - {BETTER_BY}:
                raw_far[0] = far
            if far.status == 0 and far.x is not None:
                return repair_slips(far, c)
            return far, None
        def confirmed_far():
            # HiGHS without presolve has called a branch infeasible that presolve solves (x1 =
            # 3.1e10 where 2e7*x1 and 1e12*s share a row, the only point that beats the answer): a
            # branch's "infeasible" is confirmed with presolve, a check bounded as one, and its
            # point taken
            far, found = solve_far()
            if found is not None or not (far.status == 2 and '(HiGHS Status 8:' in far.message):
                return far, found
            again = solve_with(c, time_limit=extra_limit())
            if again.status != 0 or again.x is None:
                return far, found
            again, again_found = repair_slips(again, c)
            return (far, found) if again_found is not None or again.status != 0 or again.x is None else (again, None)
        raw_far[0] = None
        far, found = with_rows(A_far, b_far.tolist(), lambda: solve_far(True), window)
        if found is None and far.status == 0 and far.x is not None and far.fun > answer.fun + {BETTER_BY}:
            # the far model holds the answer's point: an optimum of it worse than the answer is
            # HiGHS's fault (without presolve it stopped at 12 where the answer is 18 and the far
            # optimum 20); the solve with presolve then decides
            def solve_again():
                again = solve_once(c)
                return repair_slips(again, c) if again.status == 0 and again.x is not None else (again, None)
            again, again_found = with_rows(A_far, b_far.tolist(), solve_again, window)
            if again_found is None and again.status == 0 and again.x is not None:
                far = again
        if far.status == 1 and far.message.startswith('Time limit reached.'):
            return 'stopped', None, far.message
        if found is None and ('(HiGHS Status 10:' in far.message or '(HiGHS Status 9:' in far.message):
            # the far model holds every point of the model: it has points, so it is unbounded
            return 'better', big_m_columns[0], None
        if found is not None or far.status != 0 or far.x is None:
            return 'undecided', None, found[1] if found is not None else 'it reached its limit of {LAST_NODES} nodes' if '(HiGHS Status 16:' in far.message else far.message
        beaten = answer.fun - {BETTER_BY}
        better_point[0] = None
        def beats(point):
            written = written_at(point, c)
            if written is not None and written.status == 0 and written.x is not None and written.fun < beaten:
                better_point[0] = written
                return True
            return False
        def moved(point):
            at = {name: j for j, name in enumerate(var_names)}
            names = [name for name in big_m_columns if name in at and abs(answer.x[at[name]] - point.x[at[name]]) > 1e-6 * max(1.0, abs(answer.x[at[name]]))]
            return (names + big_m_columns)[0]
        def settled_open():
            # held within a window, the far model with the held columns continuous may show what
            # lies past it: a relaxation of it that HiGHS does not walk (a better point at z =
            # -2000000002 lay past the window), solved without presolve and with it; a better point
            # there that holds as written shows the dependence; finding none settles nothing
            # (without presolve, at these coefficients, HiGHS has ended such a relaxation worse
            # than that point)
            if window is None:
                return 'holds', None, None
            for presolve in (False, True):
                kept_integrality = list(integrality)
                integrality[:] = [0 if held != given else whole for held, given, whole in zip(window, bounds, kept_integrality)]
                try:
                    relaxed = with_rows(A_far, b_far.tolist(), lambda: solve_with(c, presolve=presolve))
                finally:
                    integrality[:] = kept_integrality
                if relaxed.status == 0 and relaxed.x is not None and relaxed.fun < beaten and beats(relaxed):
                    return 'better', moved(relaxed), None
            return no_better()
        if not far.fun < beaten:
            # rows written with a far M weigh integer columns heavily: HiGHS has been seen to miss
            # the far model's better point, which the second look's solves see; only one whose
            # integer choice holds as written counts. Only the looks with presolve: the far M lets
            # an integer column's range run past 32-bit integers, where HiGHS's fixing by reduced
            # costs without presolve has run on without end, whatever the time limit. Even with
            # presolve, a dive there has run on without end, and past a time limit HiGHS unwound it
            # for the square of that time (5 s at 1 s, 20 s at 2 s): each look is bounded by the
            # time spent so far, at least {LOOK_BOUND} s, and finds nothing where that ends it.
            look_limit = max({LOOK_BOUND}, time.time() - start_time)
            if results_container.get('time_limit') is not None:
                look_limit = min(look_limit, max(0.0, results_container['time_limit'] - (time.time() - start_time)))
            for look in [look for look in looks if look.get('presolve', True)]:
                alt = with_rows(A_far, b_far.tolist(), lambda: solve_with(c, bounds, True, (), False, **dict(look, time_limit=look_limit)), window)
                if alt.status == 0 and alt.x is not None and alt.fun < beaten and beats(alt):
                    return 'better', moved(alt), None
            if not unreached:
                return settled_open()
            # rows the far M cannot relax far enough: each literal that relaxes them is held at 0
            # and at 1, and every row it relaxes there is left out (they ask nothing there; a far
            # M left on one made HiGHS fail inside its solver); a branch's better point that holds
            # as written shows the dependence. Past three such
            # literals, or where a branch ends without an answer, it stays unchecked.
            choices = literal_choices(3, past_rows)
            if choices is None:
                return 'unreached', unreached, None
            literals, choices = choices
            for at_value, left_out in choices:
                values = [int(at_value[j]) for j in literals]
                left_out = set(left_out)
                keep = [row for row in range(len(b_far)) if row not in left_out]
                kept = A_far[keep].tocoo()
                signs = [1.0 if v == 0 else -1.0 for v in values]
                A_branch = csr_matrix((np.concatenate([kept.data, signs]), (np.concatenate([kept.row, len(keep) + np.arange(len(literals))]), np.concatenate([kept.col, literals]))), shape=(len(keep) + len(literals), A_ub.shape[1]))
                branch, found = with_rows(A_branch, b_far[keep].tolist() + [0.0 if v == 0 else -1.0 for v in values], confirmed_far, window)
                if branch.status == 1 and branch.message.startswith('Time limit reached.'):
                    return 'stopped', None, branch.message
                # a branch without a point: HiGHS's own word, or its repair's (no point with the
                # integer columns held whole)
                if found is None and branch.status == 2 and '(HiGHS Status 8:' in branch.message or found is not None and found[0] == 'INFEASIBLE':
                    continue
                if found is None and '(HiGHS Status 10:' in branch.message:
                    # a branch is a part of the model: a ray there is one of the model's
                    return 'better', unreached, None
                if found is not None or branch.status != 0 or branch.x is None:
                    return 'unreached', unreached, None
                if branch.fun < beaten:
                    return ('better', moved(branch), None) if beats(branch) else ('unreached', unreached, None)
            return settled_open()
        if not beats(far):
            return 'undecided', None, 'its better point does not hold as written'
        return 'better', moved(far), None
    def beyond_big_m(answer):
        # the answer's own integer choice as written may show it wrong where the far solve cannot:
        # a linear program without end there is a ray of the model (the default M stopped a
        # continuous column that nothing else stops; the far M of 1e12 made HiGHS fail there, and
        # HiGHS's MIP printed its debug lines), so it is looked at first; and where the far solve
        # leaves the answer unchecked, a better point there is a better point of the model
        global check_until
        own = written_at(answer, c) if big_m_terms and {FAR} > big_m else None
        if own is not None and '(HiGHS Status 10:' in own.message:
            return 'better', big_m_columns[0], None
        # its solves share one budget, as the second look's do: where it runs out before the time
        # limit, the answer stands unchecked
        check_until = time.time() + max({LOOK_FLOOR}, {LOOK_TIMES} * first_time)
        try:
            found = far_check(answer)
        finally:
            check_until = None
        out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
        if found[0] == 'stopped' and not out_of_time:
            found = 'undecided', None, "its time, at most " + str(float({LOOK_TIMES})) + " times the first solve's, ran out"
        def better(point):
            # a point as written that beats the answer: the far check's finding, with the column it moved
            better_point[0] = point
            at = {name: j for j, name in enumerate(var_names)}
            names = [name for name in big_m_columns if name in at and abs(answer.x[at[name]] - point.x[at[name]]) > 1e-6 * max(1.0, abs(answer.x[at[name]]))]
            return 'better', (names + big_m_columns)[0], None
        if found[0] in ('undecided', 'unreached') and own is not None and own.status == 0 and own.x is not None and own.fun < answer.fun - {BETTER_BY}:
            return better(own)
        if found[0] in ('undecided', 'unreached') and raw_far[0] is not None:
            # the far solve's own point, where its repair ended without a word (its time ran out on
            # a column at -1e12 where the model is unbounded, and the answer stood at the default
            # M): that point as written, where it holds and beats the answer, shows the answer
            # wrong; one LP, bounded as a check's extra solve, as the far check's own time may be spent
            check_until = time.time() + extra_limit()
            try:
                written = written_at(raw_far[0], c)
            finally:
                check_until = None
            if written is not None and written.status == 0 and written.x is not None and written.fun < answer.fun - {BETTER_BY}:
                return better(written)
        return found
    if verdict is None and status_str == 'OPTIMAL' and not certified and not proven_answer():
        # where the bounds every better point must meet leave the default M room for all of them,
        # the answer is proven and nothing is searched beyond it; else the far check decides: only
        # a better point that holds as written shows the answer wrong
        far_check = beyond_big_m(res)
        # where the far check leaves the answer unchecked, each choice of the literals of the rows
        # written with the default M, solved without them, may find the point that M cut off and
        # prove it (a row's M too small for its own terms: 1e6*x2 at x2 = 3e5, which no far M reached)
        branched = proven = False
        unchecked = far_check[0] in ('holds', 'undecided', 'unreached')
        branches = literal_branches() if unchecked else None
        if branches is not None:
            if branches[0] is not None and branches[0].fun < res.fun - {RES_BETTER_BY}:
                res, branched = branches[0], True
            proven = branches[1] is not None and res.fun - branches[1] <= {RES_BETTER_BY}
            # where the choices' bounds prove nothing (integer columns past 2e9), their point may
            # still meet a bound of a relaxation of the model as written
            if branched and not proven:
                proven = branch_point_proven(res)
        if unchecked and proven:
            certified = True
            if branched:
                big_m_notes.append('the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") cut off the optimum: the answer comes from solving each choice of the literals of the rows written with it without those rows, holds as written, and is proven optimal; give '" + big_m_columns[0] + "' a bound in the model")
        elif unchecked and branched:
            big_m_notes.append('The solution is not certified: the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") cut it off, and solving each choice of the literals of the rows written with it without those rows found it, but their bounds do not prove it optimal; give '" + big_m_columns[0] + "' a bound in the model")
        elif far_check[0] == 'better':
            if better_point[0] is not None and far_answer(better_point[0], far_check[1]):
                res, certified = better_point[0], True
            else:
                # before the answer is refused, each choice of the literals of the rows written with
                # the default M, solved without them, may prove the optimum past it
                branches = literal_branches()
                best = better_point[0]
                if branches is not None and branches[0] is not None and (best is None or branches[0].fun < best.fun):
                    best = branches[0]
                if branches is not None and best is not None and ((branches[1] is not None and best.fun - branches[1] <= {BEST_BETTER_BY}) or (branches[0] is not None and best.fun == branches[0].fun and branch_point_proven(best))):
                    res, certified = best, True
                    big_m_notes.append('the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") cut off the optimum: the answer comes from solving each choice of the literals of the rows written with it without those rows, holds as written, and is proven optimal; give '" + far_check[1] + "' a bound in the model")
                else:
                    # where the model as written has a bound, the point beyond the default M that
                    # holds as written is no sign of a model without end: it is the answer, and says
                    # it is not proven (wide 14400/21: -102995 beside a bound of -102996, where the
                    # answer within that M was -102990). Without one, a ray from that point shows
                    # the model unbounded; failing that, no point shows it wrong and it stands all
                    # the same (wide 16105/12: an ERROR where that point, x1 at -1.6e10, is the optimum).
                    stands = best is not None and (not no_floor or linear_bound(time.time() + extra_limit()) is not None)
                    if best is not None and not stands:
                        ray_check(best)
                        stands = not ray_found
                    if stands:
                        res = best
                        big_m_notes.append('The solution is not certified: the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") cut off better points than the optimum within it, and this one, found beyond it, holds as written, but no bound proves it optimal; give '" + far_check[1] + "' a bound in the model")
                    elif not ray_found:
                        verdict = ('ERROR', 'The solution depends on the default big-M (BIG_M_DEFAULT = ' + str(big_m) + "): '" + far_check[1] + "' stops only where that M allows, so the model may be unbounded in it or its optimum cut off; give '" + far_check[1] + "' a bound in the model")
        elif far_check[0] == 'holds':
            # a search that finds nothing proves nothing: HiGHS has missed better points within
            # that M and beyond it on rows spanning 1e-3..1e8, where its own bound was no bound
            big_m_notes.append('The solution is not certified: no bound on the model as written meets it while the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ') may cut off better points, and a solve with the rows written with it relaxed by ' + str(float({FAR})) + " found none, which proves nothing; give '" + big_m_columns[0] + "' a bound in the model")
        elif far_check[0] == 'undecided':
            # no proof the answer is wrong: it stands, and says what it could not check
            big_m_notes.append('The solution could not be checked beyond the default big-M (BIG_M_DEFAULT = ' + str(big_m) + '): a solve with the rows written with it relaxed by ' + str(float({FAR})) + ' ended without an answer (' + far_check[2] + "), so it is the optimum only within that M; give '" + big_m_columns[0] + "' a bound in the model")
        elif far_check[0] == 'unreached':
            big_m_notes.append('The solution could not be checked beyond the default big-M (BIG_M_DEFAULT = ' + str(big_m) + "): the rows written with it weigh '" + far_check[1] + "' so heavily that relaxed by the largest M HiGHS takes (" + str(float({FAR_CAP})) + ") they do not reach every value where they change, so it is the optimum only within that M; give '" + far_check[1] + "' a bound in the model")
        elif far_check[0] == 'stopped':
            status_str = 'TIME_LIMIT'
            res.message = far_check[2] + ' The point found is the optimum within the default big-M (BIG_M_DEFAULT = ' + str(big_m) + '); the solve beyond it did not finish.'
    elif (status_str if verdict is None else verdict[0]) == 'INFEASIBLE' and not any(proven_box()):
        keep = np.setdiff1d(np.arange(len(b_ub)), big_m_rows)
        options = {}
        if results_container.get('time_limit') is not None:
            options['time_limit'] = max(0.0, results_container['time_limit'] - (time.time() - start_time))
        beyond = linprog(np.zeros(len(c)), A_ub=A_ub[keep] if len(keep) else None, b_ub=np.asarray(b_ub, dtype=float)[keep] if len(keep) else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', integrality=integrality, options=options)
        if beyond.status == 2 and '(HiGHS Status 8:' in beyond.message:
            # presolve has called this relaxation infeasible where a point held (rows of 1e10
            # beside 0.001): its verdict stands only confirmed without it
            options = {'presolve': False, 'time_limit': extra_limit()}
            beyond = linprog(np.zeros(len(c)), A_ub=A_ub[keep] if len(keep) else None, b_ub=np.asarray(b_ub, dtype=float)[keep] if len(keep) else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', integrality=integrality, options=options)
        if not (beyond.status == 2 and '(HiGHS Status 8:' in beyond.message):
            # a point beyond the default M refutes the verdict; none where the far M reaches every
            # threshold leaves it standing, with the variable to bound named; else it stays unsettled
            found, none = None, False
            if big_m_terms and {FAR} > big_m:
                A_far, b_far, unreached, _, _, window = far_model()
                if window is not False:
                    # bounded as the far check's solves are, and at most {LAST_NODES} nodes: unbounded,
                    # this search for a point ran on for minutes over rows of 2e7 beside 0.002
                    check_until, node_cap = time.time() + max({LOOK_FLOOR}, {LOOK_TIMES} * first_time), {LAST_NODES}
                    try:
                        far = with_rows(A_far, b_far.tolist(), lambda: solve_once(np.zeros(len(c))), window)
                    finally:
                        check_until, node_cap = None, None
                    if far.status == 0 and far.x is not None:
                        found = written_at(far, c)
                    none = (found is None or found.status != 0 or found.x is None) and unreached is None and window is None and far.status == 2 and '(HiGHS Status 8:' in far.message
            # a refuted verdict gives way to the far model's optimum where that is proven; else each
            # choice of the literals of those rows, solved without them: a point there holds as
            # written, and their bounds together prove its optimum, or that there is none
            point = found is not None and found.status == 0 and found.x is not None
            # (its solves bounded as the far check's: its solve without presolve, and the repair of
            # its slips, have searched on without end)
            check_until = time.time() + max({LOOK_FLOOR}, {LOOK_TIMES} * first_time)
            try:
                optimum = far_optimum() if point else None
            finally:
                check_until = None
            far_answered = optimum is not None and far_answer(optimum, big_m_columns[0])
            branches = None if far_answered else literal_branches()
            best = branches[0] if branches is not None else None
            if far_answered:
                res, verdict, status_str, certified = optimum, None, 'OPTIMAL', True
            elif best is not None and ((branches[1] is not None and best.fun - branches[1] <= {BEST_BETTER_BY}) or branch_point_proven(best)):
                res, verdict, status_str, certified = best, None, 'OPTIMAL', True
                big_m_notes.append('the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") cut off every point: the answer comes from solving each choice of the literals of the rows written with it without those rows, holds as written, and is proven optimal; give '" + big_m_columns[0] + "' a bound in the model")
            elif best is not None:
                # (their bounds prove nothing where a choice has a ray: from that point, it may show one)
                if no_floor:
                    ray_check(best)
                if not ray_found:
                    # no point shows it wrong: the choices' point is the answer, with what is not
                    # certified (wide 16007/15: an ERROR where that point, 24999999247.5 at x2 =
                    # 2.5e10, is the optimum)
                    res, verdict, status_str = best, None, 'OPTIMAL'
                    big_m_notes.append('The solution is not certified: the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") cut off every point, and solving each choice of the literals of the rows written with it without those rows found this one, which holds as written, but their bounds do not prove it optimal; give '" + big_m_columns[0] + "' a bound in the model")
            elif branches is not None and branches[1] is not None and np.isinf(branches[1]) and not point:
                # proven: no choice of those literals has a point without the rows they relax
                pass
            elif point:
                verdict = ('ERROR', 'No point holds within the default big-M (BIG_M_DEFAULT = ' + str(big_m) + "), and only the rows written with it rule out the rest: '" + big_m_columns[0] + "' may have feasible values beyond that M; give '" + big_m_columns[0] + "' a bound in the model")
            elif none:
                big_m_notes.append('only the rows written with the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ') rule out every point, and a solve with them relaxed by ' + str(float({FAR})) + " found none either: '" + big_m_columns[0] + "' may have feasible values beyond any such M; give '" + big_m_columns[0] + "' a bound in the model")
            else:
                # the far model cannot tell (its point breaks the model as written): the verdict stands
                big_m_notes.append('only the rows written with the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ') rule out every point, and a solve with them relaxed by ' + str(float({FAR})) + " could not tell whether '" + big_m_columns[0] + "' has feasible values beyond that M, so the model is infeasible only within that M; give '" + big_m_columns[0] + "' a bound in the model")
    elif verdict is not None and ((undecided and verdict[0] == 'ERROR') or (no_ray and verdict[0] == 'UNBOUNDED')):
        # HiGHS's verdict left an ERROR it could not settle (no ray, yet no answer): each choice of
        # the literals of the rows written with the default M, solved without them, may give a point
        # as written and a bound that proves it (HiGHS called an integer program unbounded whose own
        # row bounds the objective, and a branch of its slip repair so over rows of 1e11). So may they
        # where HiGHS called the model unbounded and no ray holds as written: past the default M that
        # verdict may be the M's doing (wide 14605/0, whose optimum 5999999950 lies at x1 near -6e8,
        # beyond it). The note that no ray holds goes where the verdict does.
        was_no_ray = no_ray and verdict[0] == 'UNBOUNDED'
        branches = literal_branches()
        best = branches[0] if branches is not None else None
        if best is not None and ((branches[1] is not None and best.fun - branches[1] <= {BEST_BETTER_BY}) or branch_point_proven(best)):
            res, verdict, status_str, certified = best, None, 'OPTIMAL', True
            if was_no_ray and {NO_RAY} in settle_notes:
                settle_notes.remove({NO_RAY})
            big_m_notes.append('HiGHS could not settle its verdict on the model: the answer comes from solving each choice of the literals of the rows written with the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") without those rows, holds as written, and is proven optimal; give '" + big_m_columns[0] + "' a bound in the model")
        elif best is not None:
            if no_floor:
                ray_check(best)
            if was_no_ray and ray_found and {NO_RAY} in settle_notes:
                settle_notes.remove({NO_RAY})
            elif was_no_ray and not ray_found and (not no_floor or linear_bound(time.time() + extra_limit()) is not None):
                # no ray holds, and the model as written has a bound: "unbounded" is wrong, and the
                # choices' point is the answer, not proven (wide 15004/14: UNBOUNDED where the
                # objective's own row bounds it and -70 holds)
                res, verdict, status_str = best, None, 'OPTIMAL'
                if {NO_RAY} in settle_notes:
                    settle_notes.remove({NO_RAY})
                big_m_notes.append('The solution is not certified: HiGHS called the model unbounded, but no ray holds as written and the model as written has a bound; this point, from solving each choice of the literals of the rows written with the default big-M (BIG_M_DEFAULT = ' + str(big_m) + ") without those rows, holds as written, but no bound proves it optimal; give '" + big_m_columns[0] + "' a bound in the model"))";

// Integer columns that can reach past 2e9, where HiGHS's search has missed optima: how far where a
// row over each changes (worked out here), and at the answer.
// The check's warnings, after the record's status (the in-memory record's order).
// The second look that ran out of its budget: the answer stands, and the record says so first.
constexpr const char* kSettleNotes = R"(
    if settle_notes:
        {R}['warnings'] = {R}.get('warnings', []) + settle_notes)";

// Both notes express doubt in HiGHS's integer search, so they are dropped where the answer is
// proven without it. That function comes from kSearchFree, which has to be in the program before
// this. The beaten bound is shown in the model's own terms: for a maximisation the sign is turned
// back, and the objective's constant is added.
constexpr const char* kLookNotes = R"(
    if look_ran_out and not proven_without_search():
        {R}['warnings'] = {R}.get('warnings', []) + [{TEXT}]
    if look_beaten is not None and not proven_without_search():
        {R}['warnings'] = {R}.get('warnings', []) + [{BEATEN_0} + str(float((-look_beaten if sense == 'maximize' else look_beaten) + objective_offset)) + {BEATEN_1}])";

// An answer a relaxation of the model as written proves (the objective's floor over the columns'
// bounds, or the linear relaxation without the rows written with the default M), or a ray that
// holds as written, owes nothing to HiGHS's integer search: the doubts about that search are not
// true of it. Worked out only where such a doubt would be said.
constexpr const char* kSearchFree = R"(
    search_free = []
    def proven_without_search():
        if not search_free:
            search_free.append(ray_found or (certified and verdict is None and status_str == 'OPTIMAL' and res.x is not None and ({PROVEN})))
        return search_free[0])";

// Gives out what the default big-M check collected. Adding to the existing list and not replacing
// it keeps the notes of the fragments before this one.
constexpr const char* kBigMNotes = R"(
    if big_m_notes:
        {R}['warnings'] = {R}.get('warnings', []) + big_m_notes)";

// Starts from the columns found far-reaching when the program was generated and adds those whose
// value in the answer is far out; the larger distance wins for a column in both. The text names
// five columns at most: with seven it lists five and says "and 2 more". Where neither an answer
// nor a relaxation's point exists, the first list alone decides.
constexpr const char* kFarIntegers = R"(
    far_integers = {REACH}
    # (a model called infeasible: at its relaxation's point)
    far_at = res.x if res.x is not None else far_relaxed
    if far_at is not None:
        for j in {OPEN}:
            if abs(far_at[j]) > {FAR}:
                far_integers[j] = max(far_integers.get(j, 0.0), abs(float(far_at[j])))
    if far_integers and not proven_without_search():
        far_names = [repr(var_names[j]) for j in sorted(far_integers)]
        {R}['warnings'] = {R}.get('warnings', []) + ['the integer variable' + ('s ' if len(far_names) > 1 else ' ') + ', '.join(far_names[:5])
                           + (' and ' + str(len(far_names) - 5) + ' more' if len(far_names) > 5 else '') + ' can reach '
                           + format(max(far_integers.values()), '.3g') + ' (at the answer or where a constraint over it '
                           'changes): past 2e9, HiGHS does not search integer values reliably, so this answer may be '
                           'wrong; bounds within 1e9 avoid it'])";

// Fills the record. A point is reported for an optimum and for a run stopped by a limit that has
// one; a verdict or a missing point gives status, message and None. The 1e-8 threshold concerns
// the printed lines alone, and the solution dict holds every column. The objective is worked out
// from the reported point, turned back for a maximisation and shifted by the constant, so that it
// belongs to the values beside it.
constexpr const char* kReport = R"(
    message = res.message
    if verdict is not None:
        status_str, message = verdict
    if verdict is None and res.x is not None and (status_str in ('TIME_LIMIT', 'ITERATION_LIMIT') or (res.success and res.status == 0)):
        print('Optimal solution found:' if status_str == 'OPTIMAL' else 'Best solution found (' + status_str + '):')
        solution = dict(zip(var_names, res.x.tolist()))
        for name, value in solution.items():
            if abs(value) > 1e-8:
                print(f'{name}: {value}')
        # the objective of the point given, its terms summed exactly: at columns near 9e11 a plain
        # sum lost 1e-4 (31.00390625 where the point gives 31.004)
        import math
        objective_value = math.fsum((np.asarray(c, dtype=float) * np.asarray(res.x, dtype=float)).tolist())
        if sense == 'maximize':
            objective_value = -objective_value
        objective_value += objective_offset
        print(f'Objective value: {objective_value}')
        {R}['solution'] = solution
        {R}['objective_value'] = objective_value
        {R}['status'] = status_str
        stats = {}
        stats['status'] = res.status
        stats['message'] = res.message
        stats['nit'] = res.nit
        stats['crossover_nit'] = getattr(res, 'crossover_nit', None)
        stats['time'] = end_time - start_time
        {R}['stats'] = stats
        if status_str != 'OPTIMAL':
            {R}['message'] = message
    else:
        print('Optimization failed: ' + message)
        {R}['status'] = status_str
        {R}['message'] = message
        {R}['objective_value'] = None)";

// Closes the try that kSolveHead opened, so it must be the last fragment inside it. An exception
// in a solve or a check ends as an ERROR record with the exception's text, and the program still
// reaches the lines that publish the record.
constexpr const char* kReportEnd = R"(
except Exception as e:
    {R}['status'] = 'ERROR'
    {R}['message'] = str(e)
    {R}['objective_value'] = None)";

// The default M's warnings, where the bounds every point as good as the answer meets keep each row
// written with that M within its reach: they say it cut none of those points off.
// The first solve's optimum whose re-solve to a narrower gap ran out of its time, uncertified after.
constexpr const char* kGapOpenNotes = R"(
    if first_gap_open and verdict is None and status_str == 'OPTIMAL' and not certified:
        {R}['warnings'] = {R}.get('warnings', []) + [{TEXT}]
    if first_unfinished and verdict is None and status_str == 'OPTIMAL' and not certified:
        {R}['warnings'] = {R}.get('warnings', []) + [{UNFINISHED}])";

// Overwrites the False that _emit_solve_block puts at the start of the try. The flag is read after
// the except block, so it has to have a value on the path where an exception skipped this line.
constexpr const char* kDefaultMCutNothing = R"(
    default_m_cut_nothing = verdict is None and status_str == 'OPTIMAL' and proven_answer())";

// The generation's warnings (the data's among them), before the solve's own: the record says what
// solve() says. Only where there are any, as the solve's own.
constexpr const char* kRecordWarnings = R"(
{R}['warnings'] = {WARNINGS} + {R}.get('warnings', []))";

// Stands outside the try, so the record is published whether the solve succeeded, failed or raised
// an exception.
constexpr const char* kRecordOut = R"(
results_container['scipy_output'] = {R})";

// Replaces the occurrences from left to right and counts them. The count matters for the results
// name: _run_passes compares it with the uses found in the finished text.
size_t replace_all(std::string& s, const std::string& from, const std::string& to) {
    size_t n = 0;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again and the loop ends. "{R} = {R}" filled with out becomes "out =
    // out" and returns 2.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()), ++n)
        s.replace(at, from.size(), to);
    return n;
}

}  // namespace

// The block after the column lists: the solver calls, the settling of "unbounded or
// infeasible", the check of an integral answer against slips, and the record.
void SciPyCSCCodeGenerator::_emit_solve_block() {
    // The findings below serve the choice of fragments alone, and solver_input works out what it
    // needs on its own. Leaving at once therefore loses nothing and saves the scans.
    if (!emit_text_) return;
    // Decides between the two families of fragments. An integer program gets the slip repair, the
    // settling and the checks; a linear one gets a far shorter program. The flag is asked at each
    // step below, and fragments that call each other depend on the same answer.
    bool any_integral = false;
    if (integrality)
        for (int f : *integrality)
            if (f) any_integral = true;
    // Writes one fragment: it fills in the results name, then the given values, and adds the text
    // line by line. The writes of the results name are counted on the way, for the test in
    // _run_passes that no other line uses that name.
    auto emit = [&](std::string text, const std::vector<std::pair<std::string, std::string>>& fill = {}) {
        // The results name first: the values filled in come from the model and stay as they are.
        results_name_writes_ += replace_all(text, "{R}", results_varname);
        // The pairs are applied in order, and a later one also works inside the text an earlier
        // one put in. Placeholders that arrive with an inserted fragment must therefore be listed
        // after it, as kCertificate's list does with {PROVEN}.
        for (const auto& [from, to] : fill) replace_all(text, from, to);
        // The fragments carry their own leading spaces, so the level has to be 0 or they would be
        // indented twice.
        code.indent_level = 0;
        // The raw strings open with a line break after the parenthesis, which keeps them readable
        // here. Starting at 1 drops it, and a fragment that really begins with blank lines has
        // further breaks.
        size_t begin = 1;  // each fragment starts with its own line break
        while (begin <= text.size()) {
            // Each line is added on its own, since _add_code_line and the filter work on lines.
            // The last one has no line break behind it, hence the end of the text as a fallback.
            // Empty lines inside a fragment are kept.
            size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            _add_code_line(text.substr(begin, end - begin));
            begin = end + 1;
        }
    };
    // the objective's step, worked out once: the solve's gap, the look below the answer and the check
    // beyond the default big-M take it
    const double step = any_integral ? _objective_step() : 0.0;
    // how far a point must beat the answer `fun` to be better: half the step, else HiGHS's gap
    auto better_by = [&](const std::string& fun) {
        // Gives a Python expression and not a number, because the gap depends on a value known
        // only when the program runs. With a step of 1 the text is 0.5: beside an answer of 10998
        // a point at 10997 is better by a whole step and clears the margin, while rounding noise
        // does not.
        return step > 0.0 ? program_literal(Value(step / 2)) : "gap_at(" + fun + ")";
    };
    // Opens the try block in which the fragments up to kReportEnd stand. Their text is indented
    // for it, so a fragment cannot be moved in front of this one or behind that one.
    emit(kSolveHead);
    // Pairs of a place in the record's warnings and the text to put there if the default big-M
    // turns out to have cut nothing off.
    const auto cut_nothing = _default_m_cut_nothing();
    // Beyond having such texts, the program must contain proven_answer, which comes with
    // kDefaultMProof. The last two conditions are the ones under which that fragment is written.
    const bool default_m_said = !cut_nothing.empty() && !fallback_bound_columns_.empty() && !unproven_ub_rows_.empty();
    // Comes directly after the try's first lines, so that the flag exists even where the very
    // first solve raises an exception.
    if (default_m_said) _add_code_line("    default_m_cut_nothing = False");
    // Both fragments define solve_with, and the linear one defines solve_once too. A placeholder
    // that a fragment does not hold is simply not found, so one list of values serves both.
    emit(any_integral ? kSolveWithIntegral : kSolveWithLinear,
         {{"{LOOK_NODES}", std::to_string(kLookNodes)}, {"{LOOK_BOUND}", program_literal(Value(kFarLookBound))}});
    // Goes between the head of solve_with and its rest, where the options are still being set and
    // linprog has not been called.
    if (any_integral && _presolve_hangs()) emit(kSolveWithoutPresolve);
    if (any_integral) {
        emit(kSolveWithIntegralRest, {{"{LOOK_NODES}", std::to_string(kLookNodes)}});
        // Written only where a step is known. It continues the if at the end of the fragment
        // before it, so nothing may come between the two; without it the chain is complete as it
        // stands.
        if (step > 0.0) emit(kSolveWithStep, {{"{STEP}", program_literal(Value(step))}});
        emit(kSolveWithNarrowed, {{"{LOOK_TIMES}", program_literal(Value(kLookTimes))},
                                  {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))}});
        emit(kSolveWithEnd, {{"{LOOK_BOUND}", program_literal(Value(kFarLookBound))}});
    }
    if (any_integral)
        emit(continuous_conditions_ ? kSolveOnceDoubted : _slip_prone() ? kSolveOnceConfirmed : kSolveOnceIntegral,
             {{"{LOOK_NODES}", std::to_string(kLookNodes)},
              {"{LOOK_TIMES}", program_literal(Value(kLookTimes))},
              {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))},
              {"{BOUND_TOLERANCE}", program_literal(Value(kBoundTolerance))}});
    {
        // Where each group of rows begins and the text that describes it, so that messages name a
        // constraint and not a row number.
        auto [starts, texts] = row_origins();
        // The two lists are parallel. The program looks a row up by binary search: with starts 0,
        // 3 and 7, row 5 falls behind two of them, and index 1 is its origin. This needs the
        // starts in ascending order.
        std::string s = "    row_origin_starts = [", t = "    row_origin_texts = [";
        for (size_t i = 0; i < starts.size(); ++i) {
            s += (i ? ", " : "") + std::to_string(starts[i]);
            t += (i ? ", " : "") + str_repr(texts[i]);
        }
        code.indent_level = 0;
        // The positions of the integer columns, read by the slip repair and the checks of an
        // answer as written. A linear program has no use for the line.
        if (any_integral) _add_code_line("    integral_columns = np.flatnonzero(integrality)");
        _add_code_line(s + "]");
        _add_code_line(t + "]");
    }
    if (any_integral) {
        // Repeats the choice made for solve_once above: the doubted variant and the confirming one
        // both count as checked. In the repair the two flags decide whether a solve below the
        // cutoff row is checked by one without presolve, so the pair must match the variant in the
        // program.
        const bool doubted = continuous_conditions_, checked = doubted || _slip_prone();
        emit(kSlipRepair, {{"{CHECKED}", checked ? "True" : "False"}, {"{DOUBTED}", doubted ? "True" : "False"},
                         {"{BETTER_BY_ANSWER}", better_by("answer.fun")}, {"{BETTER_BY_FUN}", better_by("fun")},
                         {"{LOOK_TIMES}", program_literal(Value(kLookTimes))}, {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))},
                         {"{LOOK_NODES}", std::to_string(kLookNodes)}, {"{LAST_NODES}", std::to_string(kLastNodes)}});
    }
    // Comes after the row origin lists, which it reads, and before the settling, which calls it.
    // Linear programs get it too, since a coefficient of 1e15 is refused there as well.
    emit(kRefusal);
    // the first solve's check without presolve serves the certificate too (kCertifiedByFirstBound)
    const bool bounding = any_integral && continuous_conditions_ && !fallback_bound_columns_.empty() &&
                          !unproven_ub_rows_.empty() && !_heavy_own();
    // The timed first solve compares a run with presolve to one without. Where presolve is off
    // already the two would be the same, so it is left out there.
    const bool probed = any_integral && !_presolve_hangs() && _wide_rows();
    if (probed)
        emit(kFirstSolve, {{"{PROBE}", program_literal(Value(kPresolveProbe))}, {"{LAST_NODES}", std::to_string(kLastNodes)}});
    // The placeholders are filled so that one fragment serves four cases: linear or integer, and
    // timed or plain. In the linear case the insertions are empty and what remains is a single
    // call between two readings of the clock.
    emit(kSolveFirst, {{"{BOUNDING}", bounding ? ", bounding=True" : ""},
                       {"{FIRST_SOLVE}", probed ? "first_solve" : "solve_once"},
                       {"{FIRST_ON}", any_integral ? kFirstUnbounded : ""},
                       {"{FIRST_RES}", any_integral ? "res if res is not None else " : ""},
                       {"{GAP_OPEN}", any_integral ? "\n    # (a re-solve to a narrower gap that its bound ended, and runs a probe ended, are no measure\n"
                                                     "    # of the model: the checks' budgets, a multiple of this, would grow with them)\n"
                                                     "    first_time -= getattr(res, 'gap_time', 0.0) + getattr(res, 'probe_time', 0.0)\n"
                                                     "    first_gap_open = getattr(res, 'gap_open', False)\n"
                                                     "    first_unfinished = getattr(res, 'unfinished', False)" : ""}});
    // An integer program widens the condition: "unbounded" and a lasting solver failure are
    // settled in the same way as "unbounded or infeasible". The early repair goes in before that
    // condition is tested, since its result may be one of these.
    emit(kSettleHead, {{"{UNBOUNDED_TOO}", any_integral ? " or res.status == 3 or (res.status == 4 and '(HiGHS Status 4:' in res.message)" : ""},
                       {"{REPAIR}", any_integral ? kEarlyRepair : ""}});
    // From here to kSettleUndecided the fragments form one if and elif chain in the program. The
    // order of the calls is the order of its cases, and a new case has to go in before the closing
    // else.
    if (any_integral) emit(kSettleRepair);
    emit(any_integral ? kSettleVerdictsIntegral : kSettleVerdictsLinear,
         {{"{LOOK_TIMES}", program_literal(Value(kLookTimes))}, {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))},
          {"{NO_RAY}", str_repr(kNoRayNote)}});
    if (any_integral) emit(kSettleRelaxation);
    emit(any_integral ? kSettleUndecidedIntegral : kSettleUndecidedLinear);
    // A linear program has no repair to look for rays, so its "unbounded" is checked by a fragment
    // of its own. Where the check finds no point and ray that hold, the verdict stays and a note
    // is added.
    if (!any_integral)
        emit(kLinearRay, {{"{LOOK_BOUND}", program_literal(Value(kFarLookBound))}, {"{TEXT}", str_repr(kLinearNoRayNote)}});
    // The text about the default big-M names the first column that is bounded by it. It is added
    // where such columns and such rows both exist, as otherwise that M cannot be what held the
    // objective back.
    if (any_integral)
        emit(kRepairCall, {{"{PAST_M}", fallback_bound_columns_.empty() || unproven_ub_rows_.empty()
                                            ? ""
                                            : " + \": the model may be unbounded past the default big-M in '\" + " +
                                                  str_repr(fallback_bound_columns_[0].first) + " + \"'; give it a bound in the model\""}});
    // Follows the repair, because a point that holds only through a slip would fail this check for
    // that reason. From here on an optimal answer is a point that was tested with whole integer
    // columns.
    if (any_integral) emit(kHoldAsWritten);
    // Both parts are needed: columns bounded by nothing but the default big-M, and `<=` rows that
    // were written with it and are not proven. The flag governs every later fragment that calls
    // into kDefaultMProof or kBigMCheck.
    const bool default_m_check = !fallback_bound_columns_.empty() && !unproven_ub_rows_.empty();
    if (default_m_check) {
        // The tables of the default big-M are written into the program as literal lists, since the
        // program cannot tell from a matrix entry whether it came from that M.
        std::string rows = "big_m_rows = [", cols = "big_m_columns = [";
        for (size_t i = 0; i < unproven_ub_rows_.size(); ++i) rows += (i ? ", " : "") + std::to_string(unproven_ub_rows_[i]);
        for (size_t i = 0; i < fallback_bound_columns_.size(); ++i)
            cols += (i ? ", " : "") + str_repr(fallback_bound_columns_[i].first);
        std::string terms = "big_m_terms = [";
        // Each term is (row, column, coefficient). The sign of the coefficient says which value of
        // the literal relaxes the row: 0 for a positive one and 1 for a negative one.
        for (size_t i = 0; i < default_m_terms_.size(); ++i) {
            const auto& t = default_m_terms_[i];
            terms += std::string(i ? ", " : "") + "(" + std::to_string(t.row) + ", " + std::to_string(t.col) + ", " +
                     program_literal(Value(t.coef)) + ")";
        }
        // Comes before the certificate, which calls proven_answer and with_box_m. The M itself is
        // written into the program too, because the far check and its messages refer to it.
        emit(kDefaultMProof, {{"{BIG_M}", program_literal(Value(big_m_default()))},
                              {"{ROWS}", rows + "]"},
                              {"{COLUMNS}", cols + "]"},
                              {"{TERMS}", terms + "]"}});
    }
    // Heavy rows of the model's own switch the certificate by dual bounds off, while the floor of
    // the objective is tested in either case. The box-M solve is written first, as the certificate
    // calls it by name.
    if (any_integral) {
        // (rows the user wrote heavy keep the second look: presolve has cut the optimum off such
        // rows, and with it the dual bound)
        const bool proving = default_m_check && !_heavy_own();
        if (proving)
            emit(kBoxM, {{"{BETTER_BY}", better_by("res.fun")},
                         {"{LOOK_TIMES}", program_literal(Value(kLookTimes))},
                         {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))},
                         {"{PRESOLVE}", continuous_conditions_ ? "False" : "True"}});
        // The order of this list matters. {PROVEN} brings in a fragment that holds {FIRST_BOUND},
        // {ELSE} and {NOT_FIRST}, and these bring in {BETTER_BY} and the limits, so each stands
        // after the one that introduces it.
        emit(kCertificate,
             {{"{PROVEN_TEXT}", proving ? ",\n    # or, where the box proves the default M cut off no point that matters, where it lies within\n"
                                          "    # that of the dual bound of the model with each such M shrunk to its reach over the box, or\n"
                                          "    # of the model's own (each a bound on the model as written there); where the box\n"
                                          "    # leaves that M unproven, within that of the dual bound of the model without the rows\n"
                                          "    # written with it (a relaxation of the model as written); each solved without presolve\n"
                                          "    # where presolve is in doubt, bounded as the second look's solves are"
                                        : ""},
              {"{PROVEN}", proving ? std::string(kCertifiedByBounds) : ""},
              {"{FIRST_BOUND}", bounding ? std::string(kCertifiedByFirstBound).substr(1) : ""},
              {"{ELSE}", bounding ? "el" : ""},
              {"{NOT_FIRST}", bounding ? " and not (unpresolved_bound is not None and proven_answer())" : ""},
              {"{BETTER_BY}", better_by("res.fun")},
              {"{LOOK_NODES}", std::to_string(kLookNodes)},
              {"{LOOK_TIMES}", program_literal(Value(kLookTimes))},
              {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))},
              {"{BOUND_TOLERANCE}", program_literal(Value(kBoundTolerance))},
              {"{BOUND_PRESOLVE}", continuous_conditions_ ? "False" : "True"}});
    }
    // Needed by the second look and by the far checks, which are written under different
    // conditions, so it is written for every integer program and ahead of them all.
    if (any_integral) emit(kImpliedRanges);
    // The second look costs several more solves, so it is kept for models that weigh integer
    // columns by 1e6 or were written with the default big-M. It comes after the certificate, whose
    // success spares it, and before the status, as it may replace res and take back a verdict.
    if (any_integral && _heavy_integers())
        emit(kSecondLook, {{"{INTEGER_BOUND}", program_literal(Value(kHighsIntegerBound))},
                           {"{LOOK_SPAN}", program_literal(Value(kHighsLookSpan))},
                           {"{PRESOLVED_LOOSE}", program_literal(Value(kLoosePresolvedTolerance))},
                           {"{LOOSE}", program_literal(Value(kLooseTolerance))},
                           {"{BELOW_BY_TEXT}", step > 0.0 ? "half its step" : "more than HiGHS's gap"},
                           {"{BELOW_BY}", better_by("below_answer.fun")},
                           {"{ANSWER_BETTER_BY}", better_by("answer.fun")},
                           {"{LOOK_NODES}", std::to_string(kLookNodes)},
                           {"{LOOK_TIMES}", program_literal(Value(kLookTimes))},
                           {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))}});
    // Here the code of res becomes a status word. Fragments after this one have to change
    // status_str along with res when they put another answer in place, as kBigMCheck does.
    emit(kStatus);
    if (any_integral) {
        const bool m_rows = !fallback_bound_columns_.empty() && !unproven_ub_rows_.empty();
        // Where default big-M rows exist the ray is sought without them and the message asks for a
        // bound on the first such column. Otherwise the lists are empty, the model is searched as
        // it is, and the message has no column to name.
        emit(kUnboundedCheck,
             {{"{ROWS}", m_rows ? "big_m_rows, big_m_terms" : "[], []"},
              {"{TEXT}", str_repr(m_rows ? kUnboundedPastM : kUnboundedRay)},
              {"{COLUMN}", m_rows ? " + big_m_columns[0] + \"' a bound in the model\"" : ""},
              {"{BRANCH_LITERALS}", std::to_string(kBranchLiterals)}});
    }
    if (default_m_check) {
        // The columns that can run far out are worked out once for the default big-M check, which
        // voids the bounds of its choices where such a column may lie past the limit.
        const FarIntegers far_ints = _far_integers();
        std::string int_open = "[";
        for (size_t k = 0; k < far_ints.open.size(); ++k) int_open += (k ? ", " : "") + std::to_string(far_ints.open[k]);
        // The largest fragment, written after the ray check whose floor, flags and ray_check
        // function it uses. The margins differ in the name they are given, since the text goes
        // into functions that hold the point to beat under different variables.
        emit(kBigMCheck, {{"{FAR}", program_literal(Value(kFarBigM))},
                          {"{FAR_REACH}", program_literal(Value(kFarReach))},
                          {"{FAR_CAP}", program_literal(Value(kFarBigMCap))},
                          {"{FAR_ROOM}", program_literal(Value(kFarReachRoom))},
                          {"{LOOK_BOUND}", program_literal(Value(kFarLookBound))},
                          {"{LOOK_NODES}", std::to_string(kLookNodes)},
                          {"{LAST_NODES}", std::to_string(kLastNodes)},
                          {"{BOUND_TOLERANCE}", program_literal(Value(kBoundTolerance))},
                          {"{BOUND_PRESOLVE}", continuous_conditions_ ? "False" : "True"},
                          {"{POINT_BETTER_BY}", better_by("point.fun")},
                          {"{LOOK_TIMES}", program_literal(Value(kLookTimes))},
                          {"{LOOK_FLOOR}", program_literal(Value(kLookFloor))},
                          {"{HELD_TEXT}", str_repr(kFarHeldText)},
                          {"{INTEGER_BOUND}", program_literal(Value(kHighsIntegerBound))},
                          {"{LOOK_SPAN}", program_literal(Value(kHighsLookSpan))},
                          {"{INT_LEAST}", program_literal(Value(kHighsIntLeast))},
                          {"{ENDLESS_WALK}", program_literal(Value(kHighsEndlessWalk))},
                          {"{BETTER_BY}", better_by("answer.fun")},
                          {"{RES_BETTER_BY}", better_by("res.fun")},
                          {"{BEST_BETTER_BY}", better_by("best.fun")},
                          {"{BOUND_BETTER_BY}", better_by("bound")},
                          {"{BRANCH_LITERALS}", std::to_string(kBranchLiterals)},
                          {"{INT_REACH}", far_ints.reach.empty() ? "False" : "True"},
                          {"{INT_OPEN}", int_open + "]"},
                          {"{INT_FAR}", program_literal(Value(kFarInteger))},
                          {"{REACH_COLUMNS}", std::to_string(kReachColumns)},
                          {"{NO_RAY}", str_repr(kNoRayNote)}});
    }
    // Must follow the default big-M check, as it looks at an optimum that this check may just have
    // found where the first solve had none.
    if (any_integral && default_m_check) emit(kLateRayCheck);
    // The two fragments that doubt "infeasible" ask for the verdict as it is after the checks
    // above, so that a verdict already refuted there costs no further solve.
    if (any_integral) emit(kFarInfeasible, {{"{FAR}", program_literal(Value(kFarInteger))}});
    if (any_integral) emit(kFarColumns, {{"{FAR}", program_literal(Value(kFarColumn))}, {"{EMPTY}", program_literal(Value(kEmptyRange))}});
    // Last of the checks, because it concerns a run that a limit ended, and the default big-M
    // check can still turn an optimum into such a run.
    if (any_integral) emit(kStoppedPoint);
    // From here on the record exists with its status. The fragments that follow only add warnings
    // to it.
    emit(kReport);
    // Asked for again, as the earlier result was needed inside the default big-M branch alone. A
    // linear program has no integer column and gets empty lists.
    const FarIntegers far = any_integral ? _far_integers() : FarIntegers{};
    const bool far_said = !far.reach.empty() || !far.open.empty();
    // The function written here is called by kLookNotes, which heavy models get, and by
    // kFarIntegers, which far-reaching ones get. The condition is the union of theirs, so that
    // neither calls a function that is not in the program.
    if (any_integral && (_heavy_integers() || far_said))
        // (the objective's floor as the ray check worked it out)
        emit(kSearchFree, {{"{PROVEN}", "bool(np.isfinite(floor)) and res.fun - floor <= " + better_by("res.fun") +
                                            (default_m_check ? " or linear_bound_proven(res, time.time() + extra_limit())" : "")}});
    // The notes from settling come first among the solve's own warnings. The calls below fix the
    // order in which a reader of the record sees the rest.
    emit(kSettleNotes);
    if (any_integral && _heavy_integers())
        emit(kLookNotes, {{"{TEXT}", str_repr(kLookRanOut)},
                          {"{BEATEN_0}", str_repr(kSearchesDisagree[0])},
                          {"{BEATEN_1}", str_repr(kSearchesDisagree[1])}});
    if (default_m_check) emit(kBigMNotes);
    // Worked out once the status and the verdict are final, and still inside the try, where
    // proven_answer can be called. The flag is used after the except block.
    if (default_m_said) emit(kDefaultMCutNothing);
    if (any_integral) emit(kGapOpenNotes, {{"{TEXT}", str_repr(kGapOpenNote)}, {"{UNFINISHED}", str_repr(kUnfinishedNote)}});
    if (any_integral) emit(kFarColumnsNote, {{"{UNSOLVED}", str_repr(kRelaxationUnsolved)}});
    if (any_integral) {
        // Both lists are written as literals: a dict from column number to distance, and a list of
        // column numbers to look at in the answer. Nothing is written where both are empty, and
        // the program then has no such warning.
        if (far_said) {
            std::string reach = "{", open = "[";
            for (size_t k = 0; k < far.reach.size(); ++k)
                reach += (k ? ", " : "") + std::to_string(far.reach[k].first) + ": " + program_literal(Value(far.reach[k].second));
            for (size_t k = 0; k < far.open.size(); ++k) open += (k ? ", " : "") + std::to_string(far.open[k]);
            emit(kFarIntegers, {{"{REACH}", reach + "}"}, {"{OPEN}", open + "]"}, {"{FAR}", program_literal(Value(kFarInteger))}});
        }
    }
    // Ends the try. What follows stands at level 0 and runs for a failed solve too.
    emit(kReportEnd);
    // Put in front of the solve's own warnings, and after the except block, so that an ERROR
    // record carries them as well. Their places in the list are then 0, 1, 2 and so on, which the
    // replacement below relies on.
    if (!record_warnings().empty()) emit(kRecordWarnings, {{"{WARNINGS}", _warnings_literal()}});
    if (default_m_said) {
        code.indent_level = 0;
        // Replaces single warnings in the finished list by the texts that say the default big-M
        // cut nothing off. It has to come after the generation's warnings have been put in front,
        // since the places count from the start of that list.
        _add_code_line("if default_m_cut_nothing:");
        for (const auto& [place, text] : cut_nothing) {
            // These lines do not go through emit, which counts the writes of the results name, so
            // the count is kept by hand. Without it the test in _run_passes would see one use too
            // many and refuse a custom results name.
            ++results_name_writes_;
            _add_code_line("    " + results_varname + "['warnings'][" + std::to_string(place) + "] = " + str_repr(text));
        }
    }
    // The last line of the program, at level 0 like the one before it, so that the container
    // receives the record with its warnings complete.
    emit(kRecordOut);
}

// The record's warnings as a list literal.
std::string SciPyCSCCodeGenerator::_warnings_literal() const {
    // A list literal with each text quoted, so that quotes and line breaks in a model's names stay
    // inside the string. The list is "[]" where there is nothing to warn of; the callers here test
    // for that first and leave the line out.
    std::string out = "[";
    // The size of the text tells whether an entry has been written: it is 1 as long as there is
    // the opening bracket alone, and the comma goes in from the second entry on.
    for (const auto& w : record_warnings()) out += (out.size() > 1 ? ", " : "") + str_repr(w);
    return out + "]";
}

// ---------------------------------------------------------------------------------------
// Attributes Python reads

std::optional<Value> SciPyCSCCodeGenerator::attr_core(const std::string& name) const {
    // Looks an attribute up by the name Python knows it under. No value means that the attribute
    // is not set at the moment or that this function does not know the name, and the caller cannot
    // tell the two apart from the result. Lists are built anew from the C++ vectors, so adding to
    // a returned list does not change the generator.
    auto str_list = [](const std::vector<std::string>& v) {
        ValueList out;
        out.reserve(v.size());
        for (const auto& s : v) out.emplace_back(s);
        return Value::list(std::move(out));
    };
    // Two names for the same data: the dict with the inline parameters already merged in.
    if (name == "data_dict" || name == "data") return data_dict;
    // The lines as they stand now: empty on a generator that built arrays alone, and partial where
    // a pass failed.
    if (name == "scipy_code_lines") return str_list(code.lines);
    if (name == "indent_level") return Value(static_cast<int64_t>(code.indent_level));
    if (name == "var_names") return str_list(var_names);
    if (name == "var_indices") {
        Value d = Value::dict();
        // Goes through the columns in order, so that the dict lists the names by column number;
        // the map behind it gives no such order. A name held by two columns appears once, with the
        // index the map has for it.
        for (size_t i = 0; i < var_names.size(); ++i) {
            auto it = var_indices.find(var_names[i]);
            if (it != var_indices.end()) d.as_dict().set(Value(var_names[i]), Value(it->second));
        }
        // Entries without a var_names row (none in practice) still show.
        for (const auto& [k, v] : var_indices)
            if (!d.as_dict().contains(Value(k))) d.as_dict().set(Value(k), Value(v));
        return d;
    }
    // Pairs of lower and upper bound as the model gave them, text and None included, and not the
    // numbers that bound_numbers makes of them.
    if (name == "bounds") {
        ValueList out;
        out.reserve(bounds.size());
        for (size_t i = 0; i < bounds.size(); ++i) out.push_back(Value::list({bounds.lo(i), bounds.hi(i)}));
        return Value::list(std::move(out));
    }
    if (name == "integrality") {
        // Before the first column there is no list, and the attribute counts as not set. An empty
        // list would say something else, a model known to have no columns.
        if (!integrality) return std::nullopt;
        ValueList out;
        for (int f : *integrality) out.emplace_back(f);
        return Value::list(std::move(out));
    }
    if (name == "c") {
        // The costs as floats, one for each column in column order. The constant part of the
        // objective is not among them and is given as obj_const_offset.
        ValueList out;
        for (double d : c) out.emplace_back(d);
        return Value::list(std::move(out));
    }
    if (name == "results_varname") return Value(results_varname);
    // The values from here to var_integrality are kept as Python values already and are handed out
    // without conversion.
    if (name == "_comparison_truth_cache") return comparison_truth_cache;
    if (name == "_bool_subtree_cache") return bool_subtree_cache;
    if (name == "lower_bounds") return lower_bounds;
    if (name == "upper_bounds") return upper_bounds;
    if (name == "var_index_map") return var_index_map;
    if (name == "var_index_tuple_map") return var_index_tuple_map;
    if (name == "var_bounds") return var_bounds;
    if (name == "var_integrality") return var_integrality;
    if (name == "obj_const_offset") return Value(obj_const_offset);
    // This one and the three after it are optional members. They yield no value until a pass has
    // set them, so Python sees the attribute as missing and not as None or 0.
    if (name == "tuple_types") return tuple_types ? std::optional<Value>(*tuple_types) : std::nullopt;
    if (name == "aux_created") {
        // The check stands before the conversion, as the list can only be read through the
        // optional where it has a value.
        if (!aux_created) return std::nullopt;
        return str_list(*aux_created);
    }
    if (name == "_allow_symbolic_bool")
        return allow_symbolic_bool ? std::optional<Value>(Value(*allow_symbolic_bool)) : std::nullopt;
    // A counter at 0 is a value and is returned as such; only a counter that was never set gives
    // none.
    if (name == "_impl_counter") return impl_counter ? std::optional<Value>(Value(*impl_counter)) : std::nullopt;
    // A name that none of the tests above knows. The comparisons are exact, so a misspelt name
    // ends here too.
    return std::nullopt;
}

}  // namespace zemra::matrixgen
