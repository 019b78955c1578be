// zemra.zemra_kernel: the compiler core's Python face (lexers, parsers, OPLCompiler, solve,
// the `zemra` command). The work happens in the plain C++ of the other files.
#include <memory>
#include <unordered_map>

#include <pybind11/pybind11.h>

#include "zemra/core/lineno_error.hpp"
#include "zemra/core/pyconv.hpp"
#include "zemra/kernel/array_solve.hpp"
#include "zemra/kernel/command.hpp"
#include "zemra/kernel/compiler.hpp"
#include "zemra/kernel/convert.hpp"
#include "zemra/kernel/highs_outcome.hpp"
#include "zemra/kernel/highs_runs.hpp"
#include "zemra/kernel/kernel.hpp"
#include "zemra/kernel/run_apart.hpp"

namespace pyb = pybind11;
using namespace zemra;
using namespace zemra::kernel;

namespace {

using TokenVec = std::shared_ptr<const std::vector<Token>>;

// A token as Python sees it: `type`, `value` (the source text), `lineno`, `index`.
struct LexToken {
    // The text is held by value, so a token stays usable after the stream it came from is gone.
    // `type` is the token type's name rather than the enum value, which is why tokens_from has to
    // look it up again.
    std::string type, value;
    long lineno;
    long long index;
};

// Copies the name and text on each call, so indexing the same position twice gives two separate
// Python objects.
LexToken to_lex(const Token& t) { return LexToken{tok_name(t.type), t.text, t.line, t.index}; }

// What tokenize() returns: iterable, sized, indexable. The parsers take it (or an iterator
// over it) without re-reading each token through Python.
struct TokenStream {
    TokenVec toks;  // ends with END, which Python does not see
    // Leaves END out of the count and relies on it being there: an empty vector would wrap around
    // to a huge size. With 5 stored tokens Python sees a length of 4.
    size_t size() const { return toks->size() - 1; }
};

// Shares ownership of the vector, so an iterator keeps working after its TokenStream is dropped.
// `pos` is the next token to hand out and stops at END's position.
struct TokenIter {
    TokenVec toks;
    size_t pos = 0;
};

// Tokens from any Python iterable of token-like objects.
TokenVec tokens_from(pyb::handle obj) {
    // Shares the vector without copying or consuming anything, so one stream can be parsed
    // repeatedly.
    if (pyb::isinstance<TokenStream>(obj)) return obj.cast<TokenStream&>().toks;
    if (pyb::isinstance<TokenIter>(obj)) {
        auto& it = obj.cast<TokenIter&>();
        // The parser gets what the iterator has left, and the iterator is then marked exhausted,
        // as a Python loop over it would leave it. With 6 stored tokens and `pos` at 2, the parser
        // receives the last 4, END among them, and `pos` becomes 5, where the next call to
        // __next__ stops.
        size_t from = it.pos;
        it.pos = it.toks->size() - 1;
        // An iterator not yet advanced stands for the whole text, so the vector is shared; the
        // copy below is needed just for a partial one.
        if (from == 0) return it.toks;
        return std::make_shared<const std::vector<Token>>(it.toks->begin() + static_cast<std::ptrdiff_t>(from),
                                                          it.toks->end());
    }
    auto out = std::make_shared<std::vector<Token>>();
    // Looked up once before the loop, so each item costs a pointer comparison.
    auto lex_type = pyb::type::of<LexToken>();
    for (pyb::handle item : pyb::iter(obj)) {
        // The match is on the exact type. An instance of a Python subclass may override the
        // attributes, so it takes the slower path below, which reads them through Python.
        if (Py_TYPE(item.ptr()) == reinterpret_cast<PyTypeObject*>(lex_type.ptr())) {
            // Our own tokens (the studio lists them before parsing): read them directly.
            const auto& lt = item.cast<const LexToken&>();
            Tok t;
            // A LexToken built from Python can carry any string as its type, since the constructor
            // doesn't check it; an unknown name is first rejected here.
            if (!tok_from_name(lt.type, t)) throw ValueError("unknown token type " + str_repr(lt.type));
            out->push_back(Token{t, lt.value, static_cast<int>(lt.lineno), lt.index});
            continue;
        }
        // Converted with str(), so an object that prints as a token name is accepted as well as a
        // plain string.
        std::string type = pyb::str(item.attr("type"));
        Tok t;
        if (!tok_from_name(type, t)) throw ValueError("unknown token type " + str_repr(type));
        pyb::object v = item.attr("value");
        // A value that isn't a string is replaced by its str() form: the number 5 becomes the text
        // "5".
        std::string text = pyb::isinstance<pyb::str>(v) ? py::utf8(v) : py::utf8(pyb::str(v));
        long line = pyb::cast<long>(pyb::int_(item.attr("lineno")));
        long long index = pyb::cast<long long>(pyb::int_(item.attr("index")));
        out->push_back(Token{t, std::move(text), static_cast<int>(line), index});
    }
    return out;
}

// Lives as long as the interpreter; never released, so nothing is touched at static destruction.
PyObject* syntax_error_class = nullptr;

}  // namespace

PYBIND11_MODULE(zemra_kernel, m) {
    m.doc() = "OPL compiler core: lexers and parsers for models and data, OPLCompiler and solve.";
    py::register_exception_translators();

    // OPLSyntaxError(message, lineno): a rejected model or data text.
    pyb::object cls = py::make_lineno_exception(
        "zemra.zemra_kernel", "OPLSyntaxError",
        "A model or data text that does not follow the grammar; lineno is its 1-based line.");
    m.attr("OPLSyntaxError") = cls;
    // The pointer keeps a reference of its own, apart from the module attribute's. Rebinding or
    // deleting that attribute therefore can't leave the translator with a dead class.
    syntax_error_class = cls.release().ptr();
    // Local: tried before the package-wide translator, which would map it to a plain Exception.
    pyb::register_local_exception_translator([](std::exception_ptr p) {
        // An exception of another type isn't caught here: it leaves the lambda, and pybind11
        // passes it on to the next translator.
        try {
            if (p) std::rethrow_exception(p);
        } catch (const OplSyntaxError& e) {
            // The instance is built first so that it carries `lineno` as well as the message.
            // PyErr_SetObject takes its own reference, so `exc` may be released at the end of the
            // block.
            pyb::object exc = pyb::handle(syntax_error_class)(e.what(), e.lineno);
            PyErr_SetObject(syntax_error_class, exc.ptr());
        }
    });

    pyb::class_<LexToken>(m, "LexToken", "A token: type, value (its source text), lineno (1-based), index "
                                         "(0-based character offset).")
        .def(pyb::init([](std::string type, std::string value, long lineno, long long index) {
                 return LexToken{std::move(type), std::move(value), lineno, index};
             }),
             pyb::arg("type"), pyb::arg("value"), pyb::arg("lineno"), pyb::arg("index"))
        .def_readonly("type", &LexToken::type)
        .def_readonly("value", &LexToken::value)
        .def_readonly("lineno", &LexToken::lineno)
        .def_readonly("index", &LexToken::index)
        .def("__repr__", [](const LexToken& t) {
            return "LexToken(" + t.type + "," + str_repr(t.value) + "," + std::to_string(t.lineno) + "," +
                   std::to_string(t.index) + ")";
        });

    pyb::class_<TokenIter>(m, "TokenIterator")
        .def("__iter__", [](pyb::object self) { return self; })
        .def("__next__", [](TokenIter& it) {
            // Stops one short of the end to hide END. With 3 stored tokens, positions 0 and 1 are
            // returned, and at position 2 the iteration ends.
            if (it.pos + 1 >= it.toks->size()) throw pyb::stop_iteration();
            return to_lex((*it.toks)[it.pos++]);
        });

    pyb::class_<TokenStream>(m, "TokenStream", "The tokens of one text.")
        .def("__len__", &TokenStream::size)
        .def("__iter__", [](const TokenStream& s) { return TokenIter{s.toks, 0}; })
        .def("__getitem__", [](const TokenStream& s, long long i) {
            // The size is made signed so that negative indexes count from the end. With 4 visible
            // tokens, -1 becomes 3, while -5 becomes -1 and raises IndexError.
            long long n = static_cast<long long>(s.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw pyb::index_error("token index out of range");
            return to_lex((*s.toks)[static_cast<size_t>(i)]);
        });

    // `data` picks the lexer when the method is bound, and the inner lambda captures it by value
    // because it outlives this call. The Python instance is ignored, so calls share no state
    // through it.
    auto tokenizer = [](bool data) {
        return [data](pyb::object, pyb::object text) {
            py::check_arg(text, "text", "str");
            std::string s = py::utf8(text);
            auto v = std::make_shared<const std::vector<Token>>(data ? tokenize_data(s) : tokenize_model(s));
            return TokenStream{std::move(v)};
        };
    };

    // Empty types that exist to give Python its classes. The instances hold nothing, so one object
    // can serve any number of texts.
    struct Lexer {};
    struct DataLexer {};
    struct Parser {};
    struct DataParser {};
    struct Compiler {};
    pyb::class_<Lexer>(m, "OPLLexer", "Tokenizes OPL model texts (comments included).")
        .def(pyb::init<>())
        .def("tokenize", tokenizer(false), pyb::arg("text"));
    pyb::class_<DataLexer>(m, "OPLDataLexer", "Tokenizes OPL data texts.")
        .def(pyb::init<>())
        .def("tokenize", tokenizer(true), pyb::arg("text"));
    pyb::class_<Parser>(m, "OPLParser", "Parses model tokens into the syntax tree.")
        .def(pyb::init<>())
        .def("parse", [](pyb::object, pyb::object tokens) { return to_py(parse_model(*tokens_from(tokens))); },
             pyb::arg("tokens"));
    pyb::class_<DataParser>(m, "OPLDataParser", "Parses data tokens into the data dictionary.")
        .def(pyb::init<>())
        .def("parse",
             [](pyb::object, pyb::object tokens, pyb::object) { return to_py(parse_data(*tokens_from(tokens))); },
             pyb::arg("tokens"), pyb::arg("lexer") = pyb::none());
    pyb::class_<Compiler>(m, "OPLCompiler", "Compiles OPL model and data texts into a program for a solver.")
        .def(pyb::init<>())
        .def("compile_model",
             [](pyb::object, pyb::object model_text, pyb::object data_text, pyb::object solver) {
                 return compile_model(model_text, data_text, solver);
             },
             pyb::arg("model_text"), pyb::arg("data_text") = pyb::none(), pyb::arg("solver") = "scipy",
             "Returns (syntax tree, program text, data dictionary).");

    m.def("solve", [](pyb::object model_path, pyb::object data_path, pyb::object solver, pyb::object time_limit) {
              return solve(model_path, data_path, solver, time_limit);
          },
          pyb::arg("model_path"), pyb::arg("data_path") = pyb::none(), pyb::arg("solver") = "scipy",
          pyb::arg("time_limit") = pyb::none(),
          "Reads, compiles and solves a model with its data; returns the solve result record. "
          "time_limit: seconds the solver may take.");
    m.def("_solve_program", [](pyb::object model_path, pyb::object data_path, pyb::object solver,
                               pyb::object time_limit) { return solve_program(model_path, data_path, solver, time_limit); },
          pyb::arg("model_path"), pyb::arg("data_path") = pyb::none(), pyb::arg("solver") = "scipy",
          pyb::arg("time_limit") = pyb::none(),
          "As solve, through the generated program: compiles the program text and runs it.");
    m.def("_solve_generator", [](pyb::object generator) { return solve_from_arrays(generator); },
          pyb::arg("generator"),
          "Solves a SciPyCSCCodeGenerator's model from memory; returns the record its program would store.");
    m.def("_highs_threads", [](int threads) { set_highs_threads(threads); }, pyb::arg("threads"),
          "The threads HiGHS's scheduler gets in each in-memory solve (0: HiGHS's own choice).");
    m.def("_highs_runs",
          [] {
              // Each counter is loaded separately, so the dictionary isn't one consistent snapshot
              // if a solve in another thread is counting meanwhile.
              pyb::dict out;
              out["mip"] = highs_runs().mip.load();
              out["lp"] = highs_runs().lp.load();
              out["relaxation"] = highs_runs().relaxation.load();
              return out;
          },
          "The HiGHS runs this process has made: {'mip': ..., 'lp': ...} through the in-memory solve and its "
          "checks, 'relaxation': linear relaxations solved to prove bounds before a solve.");
    m.def("_start_solver_host", [] { start_highs_host(); },
          "Starts the solver host now, where this process has none, and returns at once.");
    m.def("_solver_host", [](int fd, long caller, int early) { serve_highs_host(fd, caller, early); },
          pyb::arg("fd"), pyb::arg("caller"), pyb::arg("early"),
          "The solver host's loop, in the process spawned for it; never returns.");
    // Runs before the interpreter is finalized, while daemon threads may still wait on a host.
    pyb::module_::import("atexit").attr("register")(pyb::cpp_function([] { hosts_at_exit(); }));
    m.def("main", &main_command, "The `zemra` command: zemra MODEL.mod [DATA.dat] [--solver highs|scipy|gurobi].");
}
