/*
 * Maps the names found in a model tree to identifiers that the generated Python program can use.
 * The constructor walks declarations, constraints and objective, lets the usable names stand and
 * gives the others a prefixed name through claim. Later lookups go through py and index_map, which
 * remember their answers, so one model name keeps one identifier for the life of the object. Names
 * handed out are recorded in taken_, which claim consults, so the order of first lookups can
 * decide which name gets a longer suffix.
 */
#include "zemra/apigen/names.hpp"

#include <functional>

#include "zemra/core/errors.hpp"

namespace zemra::apigen {

namespace {

const char* const kKeywords[] = {"False", "None",   "True",    "and",      "as",       "assert", "async",
                                 "await", "break",  "class",   "continue", "def",      "del",    "elif",
                                 "else",  "except", "finally", "for",      "from",     "global", "if",
                                 "import", "in",    "is",      "lambda",   "nonlocal", "not",    "or",
                                 "pass",  "raise",  "return",  "try",      "while",    "with",   "yield",
                                 "match", "case",   "type",    "_"};

// Names the frame and the runtime helpers bind or read.
const char* const kProgramNames[] = {
    "gp", "GRB", "itertools", "math", "_safe_get", "model", "results", "solution", "stats", "v",
    "results_container", "container", "key", "default", "__builtins__", "__name__", "_status", "_message",
    "_status_name"};

// Python's builtins: a model name never hides one from the program's own lines.
const char* const kBuiltins[] = {
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "BaseExceptionGroup", "BlockingIOError", "BrokenPipeError", "BufferError",
    "BytesWarning", "ChildProcessError", "ConnectionAbortedError", "ConnectionError", "ConnectionRefusedError", "ConnectionResetError", "DeprecationWarning", "EOFError",
    "Ellipsis", "EncodingWarning", "EnvironmentError", "Exception", "ExceptionGroup", "False", "FileExistsError", "FileNotFoundError",
    "FloatingPointError", "FutureWarning", "GeneratorExit", "IOError", "ImportError", "ImportWarning", "IndentationError", "IndexError",
    "InterruptedError", "IsADirectoryError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError", "ModuleNotFoundError", "NameError",
    "None", "NotADirectoryError", "NotImplemented", "NotImplementedError", "OSError", "OverflowError", "PendingDeprecationWarning", "PermissionError",
    "ProcessLookupError", "RecursionError", "ReferenceError", "ResourceWarning", "RuntimeError", "RuntimeWarning", "StopAsyncIteration", "StopIteration",
    "SyntaxError", "SyntaxWarning", "SystemError", "SystemExit", "TabError", "TimeoutError", "True", "TypeError",
    "UnboundLocalError", "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeError", "UnicodeTranslateError", "UnicodeWarning", "UserWarning", "ValueError",
    "Warning", "ZeroDivisionError", "abs", "aiter", "all", "anext", "any", "ascii",
    "bin", "bool", "breakpoint", "bytearray", "bytes", "callable", "chr", "classmethod",
    "compile", "complex", "copyright", "credits", "delattr", "dict", "dir", "divmod",
    "enumerate", "eval", "exec", "exit", "filter", "float", "format", "frozenset",
    "getattr", "globals", "hasattr", "hash", "help", "hex", "id", "input",
    "int", "isinstance", "issubclass", "iter", "len", "license", "list", "locals",
    "map", "max", "memoryview", "min", "next", "object", "oct", "open",
    "ord", "pow", "print", "property", "quit", "range", "repr", "reversed",
    "round", "set", "setattr", "slice", "sorted", "staticmethod", "str", "sum",
    "super", "tuple", "type", "vars", "zip"};

// Every identifier the model introduces: declarations, tuple types, loop variables.
void collect(const Value& node, std::set<std::string>& out, int depth) {
    // Stops a very deep tree with an exception before the recursion can exhaust the C++ stack. The
    // root counts as depth 0.
    if (depth > 2000) throw RecursionError("model tree too deep");
    if (node.is_dict()) {
        node.as_dict().for_each([&](const Value& k, const Value& v) {
            // Only string values under these two keys count as names. The walk still goes into
            // each value, so a name nested inside another entry is found too.
            if (k.is_str() && (k.as_str() == "iterator" || k.as_str() == "name") && v.is_str()) out.insert(v.as_str());
            collect(v, out, depth + 1);
        });
    } else if (node.is_list() || node.is_tuple()) {
        for (const auto& item : node.items()) collect(item, out, depth + 1);
    }
}

}  // namespace

bool Names::is_identifier(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(name[i]);
        bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
        bool digit = ch >= '0' && ch <= '9';
        // x1 passes and 1x fails. Bytes outside ASCII fail as well, although Python itself would
        // accept many such letters, so those names go through claim.
        if (!(alpha || (i > 0 && digit))) return false;
    }
    return true;
}

bool Names::is_keyword(const std::string& name) {
    for (const char* k : kKeywords)
        if (name == k) return true;
    return false;
}

// Beyond the three tables, prefixes decide: _zm_x is reserved. Names with two leading underscores
// are reserved from five characters on, so __abc is and __a is not.
bool Names::is_reserved(const std::string& name) {
    if (is_keyword(name)) return true;
    for (const char* k : kProgramNames)
        if (name == k) return true;
    for (const char* k : kBuiltins)
        if (name == k) return true;
    // The generator's own auxiliary names and dunder names.
    return name.rfind("_zm_", 0) == 0 || name.rfind("_ZM_", 0) == 0 || (name.size() > 4 && name.rfind("__", 0) == 0);
}

// Two passes over the names, safe ones first, so that no replacement is chosen before those have
// their place. With the names for and x, x stays x and for becomes _zm_for. An ast that is not a
// dict leaves the object without names.
Names::Names(const Value& ast) {
    std::set<std::string> model;
    collect(ast.is_dict() ? ast.get("declarations", Value::list()) : Value::list(), model, 0);
    collect(ast.is_dict() ? ast.get("constraints", Value::list()) : Value::list(), model, 0);
    collect(ast.is_dict() ? ast.get("objective") : Value(), model, 0);
    // Unsafe names are recorded as well, so claim avoids the model's own spelling of each name.
    taken_ = model;
    // Safe names keep themselves; the others get a free name of their own.
    for (const auto& n : model)
        if (is_identifier(n) && !is_reserved(n)) py_[n] = n;
    for (const auto& n : model)
        if (!py_.count(n)) py_[n] = claim(n);
}

// Two names can share a stem: a b and a-b both give a_b. The first one claimed becomes _zm_a_b,
// the second _zm_a_b_, as underscores are added until the name is free.
std::string Names::claim(const std::string& base) const {
    std::string stem;
    for (char ch : base) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
        stem.push_back(ok ? ch : '_');
    }
    std::string cand = "_zm_" + stem;
    auto& taken = const_cast<std::set<std::string>&>(taken_);
    while (taken.count(cand)) cand += "_";
    taken.insert(cand);
    return cand;
}

// Also serves names the constructor did not meet, which are settled at their first lookup. The
// reference returned stays valid, since a std::map does not move its entries on insertion.
const std::string& Names::py(const std::string& model_name) const {
    auto it = py_.find(model_name);
    if (it != py_.end()) return it->second;
    std::string p = is_identifier(model_name) && !is_reserved(model_name) ? model_name : claim(model_name);
    // A name from claim is already recorded there; one that kept its own spelling is recorded
    // here.
    if (p == model_name) const_cast<std::set<std::string>&>(taken_).insert(p);
    return py_[model_name] = p;
}

const std::string& Names::index_map(const std::string& set_name) const {
    auto it = index_.find(set_name);
    if (it != index_.end()) return it->second;
    // For a set S this gives S_index, or _zm_S_index where the model uses S_index itself. A set
    // named for has the identifier _zm_for, and _zm_for_index is reserved by its prefix, so claim
    // builds the name from for_index.
    std::string cand = py(set_name) + "_index";
    auto& taken = const_cast<std::set<std::string>&>(taken_);
    if (taken.count(cand) || is_reserved(cand)) cand = claim(set_name + "_index");
    taken.insert(cand);
    return index_[set_name] = cand;
}

// Always prefixed and never the same twice: two calls with i give _zm_i, then _zm_i_.
std::string Names::fresh(const std::string& base) { return claim(base); }

}  // namespace zemra::apigen
