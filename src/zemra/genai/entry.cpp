/*
 * Carries a Python call through to a generation, a review or a model listing, and brings the
 * outcome back as Python objects. generative_solve and generative_feedback share one path:
 * arguments are read and checked first, then a method, a chat client, a checker and a Session are
 * put together, and the resulting texts are redacted on their way out. Bad arguments therefore
 * surface before a client is connected. A GenAIFailure travels as a C++ exception until the
 * translator set up by install_translators looks up its Python class in the module that
 * add_error_classes filled.
 */
#include "zemra/genai/entry.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "zemra/core/errors.hpp"
#include "zemra/core/pyconv.hpp"
#include "zemra/genai/kernel_checker.hpp"
#include "zemra/genai/methods.hpp"
#include "zemra/genai/providers.hpp"
#include "zemra/genai/redact.hpp"

namespace zemra::genai {

using namespace pybind11::literals;
namespace fs = std::filesystem;

namespace {

// Must name the module whose init calls add_error_classes, because the translator imports it by
// this name to find the classes.
const char* const kBaseModule = "zemra.genai._method_base";

struct ErrorClass {
    GenAIFailure::Kind kind;
    const char* name;
    const char* doc;
};

// One row for each GenAIFailure kind. A new kind needs a row here, or it reaches Python as the
// plain GenAIError. The rows are searched by kind, so their order does not matter.
const ErrorClass kErrorClasses[] = {
    {GenAIFailure::MissingKey, "MissingKeyError", "The provider needs an API key and its variable is not set."},
    {GenAIFailure::Unreachable, "ProviderUnreachableError", "The provider's server cannot be reached."},
    {GenAIFailure::RateLimited, "RateLimitError", "The provider refused the request for its rate limit or quota."},
    {GenAIFailure::ServerFailure, "ProviderServerError", "The provider's server failed (HTTP 5xx)."},
    {GenAIFailure::AuthRefused, "AuthenticationError", "The provider refused the API key."},
    {GenAIFailure::ModelNotFound, "ModelNotFoundError", "The provider has no such model."},
    {GenAIFailure::BadRequest, "ProviderRequestError", "The provider rejected or failed the request."},
    {GenAIFailure::NoModel, "NoModelInReplyError", "The language model's replies held no OPL model."},
};

// None and an empty text both come back as "", so callers cannot tell them apart. Other types are
// refused rather than converted, so a number is not silently taken for a name.
std::string optional_text(pyb::handle v, const char* arg) {
    if (v.is_none()) return "";
    if (!pyb::isinstance<pyb::str>(v))
        throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected str, got " +
                        std::string(pyb::str(pyb::type::handle_of(v).attr("__name__"))) + ")");
    return pyb::str(v);
}

// os.fspath takes a str or a path object such as pathlib.Path and raises TypeError for types such
// as int. None is caught first so that the message can name the argument.
std::string path_text(pyb::handle v, const char* arg) {
    if (v.is_none()) throw TypeError(std::string("Argument '") + arg + "' must be a path, not None");
    return pyb::str(pyb::module_::import("os").attr("fspath")(v));
}

// Takes int and float, and also bool, which is a subclass of int in Python. Fractions are cut
// toward zero and the result is held between -1000000 and 1000000: 3.9 gives 3, -0.5 gives 0 and
// 2e9 gives 1000000. Zero and negative values are not refused here.
int iterations_of(pyb::handle v) {
    if (pyb::isinstance<pyb::float_>(v)) {
        double d = v.cast<double>();
        if (!std::isfinite(d)) throw ValueError("iterations must be a finite number");
        // Clamped while still a double, because converting a double that int cannot hold is
        // undefined behaviour.
        return static_cast<int>(std::max(-1e6, std::min(1e6, std::trunc(d))));
    }
    if (!pyb::isinstance<pyb::int_>(v))
        throw TypeError("Argument 'iterations' has incorrect type (expected int, got " +
                        std::string(pyb::str(pyb::type::handle_of(v).attr("__name__"))) + ")");
    long long n = v.cast<long long>();
    return static_cast<int>(std::max(-1000000LL, std::min(1000000LL, n)));
}

// Goes by the file name alone, not the content: "Plan.JPG" has its extension lowered to ".jpg" and
// gives "image/jpeg". A name without an extension is refused as well.
std::string mime_of(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // The cast to unsigned char matters for non-ASCII bytes: a plain char may be negative, and
    // std::tolower is undefined for such values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (ext == ".bmp") return "image/bmp";
    if (ext == ".png") return "image/png";
    throw ValueError("unsupported image file '" + path + "' (use PNG, JPEG, GIF, WebP or BMP)");
}

// OSError(errno, text, path): Python picks the subclass (FileNotFoundError for ENOENT).
[[noreturn]] void raise_os_error(int err, const std::string& text, const std::string& path) {
    pyb::object exc = pyb::reinterpret_borrow<pyb::object>(PyExc_OSError)(err, text, path);
    // The type is taken from the object just made, since OSError's constructor may return a
    // subclass. The error has to be set before error_already_set is constructed, because that
    // takes over the pending Python error.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw pyb::error_already_set();
}

Image read_image(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) raise_os_error(ENOENT, "No such file or directory", path);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The type is worked out only after the file was opened, so a missing file is reported as
    // missing whatever its extension.
    return Image{mime_of(path), std::move(bytes)};
}

// A problem text, or {"text": ..., "images": [{"path": ...}, ...]}.
Request read_prompt(pyb::handle prompt) {
    Request r;
    if (pyb::isinstance<pyb::str>(prompt)) {
        r.text = pyb::str(prompt);
    } else if (pyb::isinstance<pyb::dict>(prompt)) {
        pyb::dict d = pyb::reinterpret_borrow<pyb::dict>(prompt);
        // A missing "text" and a None both become "", which the blank check below then settles.
        r.text = d.contains("text") ? optional_text(d["text"], "text") : "";
        if (d.contains("images") && !d["images"].is_none()) {
            for (pyb::handle im : d["images"]) {
                // An entry may also be the path itself, so {"images": ["a.png"]} works too. A dict
                // entry without "path" raises KeyError.
                pyb::object p = pyb::isinstance<pyb::dict>(im) ? pyb::object(im["path"]) : pyb::reinterpret_borrow<pyb::object>(im);
                r.images.push_back(read_image(path_text(p, "images")));
            }
        }
    } else {
        throw TypeError("Argument 'prompt' has incorrect type (expected str or dict, got " +
                        std::string(pyb::str(pyb::type::handle_of(prompt).attr("__name__"))) + ")");
    }
    // Whitespace alone counts as no text. If there are images, a fixed sentence stands in for it,
    // so the returned request has a text that is not blank.
    if (r.text.find_first_not_of(" \t\r\n") == std::string::npos) {
        if (r.images.empty()) throw ValueError("the prompt is empty");
        r.text = "The problem is shown in the attached images.";
    }
    return r;
}

// Located through the installed package, so the working directory plays no part. A missing grammar
// file surfaces as a Python exception and ends the call.
std::string grammar_text() {
    return pyb::str(pyb::module_::import("importlib.resources")
                        .attr("files")("zemra")
                        .attr("joinpath")("grammars")
                        .attr("joinpath")("Zemra grammar.md")
                        .attr("read_text")("encoding"_a = "utf-8"));
}

// Progress to the caller's callback and debug lines to the method's logger, redacted.
Sink make_sink(pyb::object progress, const std::string& logger_name) {
    Sink s;
    // Shared by both lambdas, so the logger lives as long as either of them does.
    auto logger = std::make_shared<py::Logger>(logger_name);
    s.progress = [progress, logger](const std::string& m) {
        // Redacted once, since the log and the callback get the same text. An exception raised by
        // the callback is not caught here and leaves through the caller of progress.
        std::string text = redact(m);
        logger->info([&] { return text; });
        if (!progress.is_none()) progress(text);
    };
    s.debug = [logger](const std::string& m) { logger->debug([&] { return redact(m); }); };
    return s;
}

// Written next to its target and renamed over it, so a reader never sees half a file.
void write_atomic(const std::string& target, const std::string& text) {
    fs::path t(target);
    fs::path dir = t.parent_path().empty() ? fs::path(".") : t.parent_path();
    // The temporary file sits in the target's own folder so that the rename stays within one file
    // system. For "out/m.mod" it is "out/.m.mod.tmp" plus a random number, which keeps concurrent
    // writers apart.
    fs::path tmp = dir / ("." + t.filename().string() + ".tmp" + std::to_string(std::random_device{}()));
    {
        std::ofstream f(tmp, std::ios::binary);
        if (!f) raise_os_error(EACCES, "Cannot write to the folder of the file", target);
        f << text;
        // Closed before the test, because buffered text may fail to reach the disk only at this
        // point, for example when the disk is full.
        f.close();
        if (!f) {
            // The error_code overload does not throw, so a failed clean-up cannot replace the
            // error about the write.
            std::error_code ec;
            fs::remove(tmp, ec);
            throw RuntimeError("cannot write " + target);
        }
    }
    std::error_code ec;
    fs::rename(tmp, t, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw RuntimeError("cannot write " + target + ": " + ec.message());
    }
}

// Before any request: a generation whose files cannot be written is not worth its calls.
void check_folder(const std::string& target) {
    fs::path dir = fs::path(target).parent_path();
    // A bare file name has an empty parent path and means the working directory, so it passes.
    if (dir.empty() || fs::is_directory(dir)) return;
    raise_os_error(ENOENT, "No such folder for the generated file", target);
}

std::string read_text(const std::string& path) {
    // read_text opens in text mode, so "\r\n" in the file arrives as "\n". A missing file or bytes
    // that are not UTF-8 raise Python's own exceptions.
    return pyb::str(pyb::module_::import("pathlib").attr("Path")(path).attr("read_text")("encoding"_a = "utf-8"));
}

std::unique_ptr<Method> method_or_raise(const std::string& id) {
    // make_method signals an unknown id with a null pointer, which is turned into an error here so
    // that callers can use the result unchecked.
    std::unique_ptr<Method> m = make_method(id);
    if (!m) throw ValueError("unknown generative method '" + id + "'");
    return m;
}

pyb::list string_list(const std::vector<std::string>& v) {
    pyb::list out;
    for (const auto& s : v) out.append(s);
    return out;
}

}  // namespace

// Both files are written whenever there is a draft, even one that still fails its check; the
// summary and the "compiled" entry tell the difference.
pyb::object generative_solve(const std::string& method_id, pyb::object prompt, pyb::object model_file,
                             pyb::object data_file, pyb::object model_name, pyb::object llm_provider,
                             pyb::object iterations, pyb::object return_statistics, pyb::object progress,
                             pyb::object check_solve) {
    // Started before the arguments are read, so elapsed_seconds covers reading the images, the
    // generation and writing both files.
    auto t0 = std::chrono::steady_clock::now();
    Request req = read_prompt(prompt);
    std::string model_path = path_text(model_file, "model_file");
    std::string data_path = path_text(data_file, "data_file");
    check_folder(model_path);
    check_folder(data_path);
    std::string model = optional_text(model_name, "model_name");
    std::string provider = normalize_provider(optional_text(llm_provider, "llm_provider"));
    int budget = iterations_of(iterations);
    bool want_stats = pyb::bool_(return_statistics);
    bool solve = pyb::bool_(check_solve);
    std::string logger_name = "zemra.genai." + method_id;

    // llm and checker are declared before session, which works with them, so they are destroyed
    // after it.
    std::unique_ptr<Method> method = method_or_raise(method_id);
    std::unique_ptr<ChatClient> llm = connect(provider, model);
    KernelChecker checker;
    Session session(*llm, checker, make_sink(progress, logger_name), grammar_text(), budget, solve);
    Outcome out = method->generate(session, req);
    // Raised before anything is written, so files from an earlier run stay as they were.
    if (!out.has_draft)
        throw GenAIFailure(GenAIFailure::NoModel,
                           "No OPL model in the replies of " + llm->provider() + " \xe2\x80\xa2 " + llm->model() +
                               " after " + std::to_string(session.attempts()) + " attempt(s).");
    write_atomic(model_path, redact(out.draft.model));
    write_atomic(data_path, redact(out.draft.data));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::string label = method_label(method_id);
    std::string summary;
    // The status is empty when no solve ran, which drops the middle part. With status "OPTIMAL"
    // and 2 attempts the text ends "the model compiles and solves (OPTIMAL) after 2 attempt(s).".
    // The escaped bytes are a UTF-8 bullet.
    if (out.check.ok)
        summary = label + " (" + llm->provider() + " \xe2\x80\xa2 " + llm->model() + "): the model compiles" +
                  (out.check.status.empty() ? "" : " and solves (" + out.check.status + ")") + " after " +
                  std::to_string(session.attempts()) + " attempt(s).";
    else
        summary = label + " (" + llm->provider() + " \xe2\x80\xa2 " + llm->model() + "): the model still fails after " +
                  std::to_string(session.attempts()) + " attempt(s): " + session.errors().back();
    // Sent before the return below, so the callback gets the summary in both forms of the result.
    session.progress(summary);
    if (!want_stats) return pyb::str(redact(summary));

    pyb::dict stats;
    stats["method"] = method_id;
    stats["method_label"] = label;
    stats["provider"] = llm->provider();
    stats["model"] = llm->model();
    stats["iterations"] = session.attempts();
    stats["max_iterations"] = session.max_attempts();
    stats["llm_calls"] = session.calls();
    // Solving is the checker's last stage, so a draft that failed there did compile. A check with
    // stage "solve" and status "INFEASIBLE" gives compiled True, solved False and solve_status
    // "INFEASIBLE".
    stats["compiled"] = out.check.ok || out.check.stage == "solve";
    // None means that no solve was asked for, as opposed to False for a solve that was asked for
    // and not achieved.
    stats["solved"] = solve ? pyb::object(pyb::bool_(out.check.ok)) : pyb::none();
    stats["solve_status"] = out.check.status.empty() ? pyb::none() : pyb::object(pyb::str(out.check.status));
    std::vector<std::string> errs;
    for (const auto& e : session.errors()) errs.push_back(redact(e));
    stats["errors"] = string_list(errs);
    stats["model_file"] = model_path;
    stats["data_file"] = data_path;
    stats["elapsed_seconds"] = secs;
    stats["summary"] = redact(summary);
    return stats;
}

// Only reads the two files; a revision goes back in the record and is not written. The session is
// made with solving off, so drafts are compiled but not solved.
pyb::object generative_feedback(const std::string& method_id, pyb::object prompt, pyb::object model_file,
                                pyb::object data_file, pyb::object model_name, pyb::object llm_provider,
                                pyb::object progress, pyb::object iterations) {
    Request req = read_prompt(prompt);
    std::string model_text = read_text(path_text(model_file, "model_file"));
    // None stands for a model without data and becomes an empty text, which the checker does not
    // parse.
    std::string data_text = data_file.is_none() ? "" : read_text(path_text(data_file, "data_file"));
    std::string model = optional_text(model_name, "model_name");
    std::string provider = normalize_provider(optional_text(llm_provider, "llm_provider"));
    // The session below raises values under 1 to 1 and then adds one: 3 gives 4 attempts, while 0
    // or -2 gives 2.
    int budget = iterations_of(iterations);

    std::unique_ptr<Method> method = method_or_raise(method_id);
    std::unique_ptr<ChatClient> llm = connect(provider, model);
    KernelChecker checker;
    // One attempt goes to checking the pair as it stands.
    Session session(*llm, checker, make_sink(progress, "zemra.genai." + method_id), grammar_text(),
                    (budget < 1 ? 1 : budget) + 1, false);
    Review rv = review(session, req, model_text, data_text, method->review_style());
    pyb::dict out;
    out["feedback"] = redact(rv.feedback);
    out["revised_model"] = redact(rv.revised_model);
    out["revised_data"] = redact(rv.revised_data);
    out["method"] = method_id;
    out["provider"] = llm->provider();
    out["model"] = llm->model();
    return out;
}

pyb::list list_models_py(const char* provider, pyb::object prefix) {
    // The prefix is read first, so a wrong type raises TypeError before the provider is asked.
    return string_list(list_models(provider, optional_text(prefix, "prefix")));
}

// Builds the classes by calling Python's type(name, bases, namespace). "__module__" is set by hand
// so that tracebacks and pickling find them under their public module.
void add_error_classes(pyb::module_& m) {
    pyb::object type = pyb::module_::import("builtins").attr("type");
    auto make = [&](const char* name, pyb::handle base, const char* doc) {
        pyb::dict ns("__module__"_a = kBaseModule, "__doc__"_a = doc);
        pyb::object cls = type(name, pyb::make_tuple(base), ns);
        m.attr(name) = cls;
        return cls;
    };
    // Deriving from RuntimeError lets callers catch these failures without importing the classes.
    // The others derive from GenAIError, so it has to be made first.
    pyb::object base = make("GenAIError", PyExc_RuntimeError,
                            "A language-model provider or its reply failed; the text says what to do.");
    for (const auto& c : kErrorClasses) make(c.name, base, c.doc);
}

// Each extension module that can let a GenAIFailure out must call this, because the registration
// is local to the module. Without it pybind11 would see only a std::runtime_error and raise a
// plain RuntimeError.
void install_translators() {
    py::register_exception_translators();
    pyb::register_local_exception_translator([](std::exception_ptr p) {
        try {
            // Exceptions of other types leave this lambda again, which is how pybind11 passes them
            // to the next translator.
            if (p) std::rethrow_exception(p);
        } catch (const GenAIFailure& e) {
            const char* name = "GenAIError";
            for (const auto& c : kErrorClasses)
                if (c.kind == e.kind) name = c.name;
            // Looked up when the error occurs, so the modules raise the same class objects and one
            // except clause fits them all.
            pyb::object cls = pyb::module_::import(kBaseModule).attr(name);
            PyErr_SetString(cls.ptr(), redact(e.what()).c_str());
        }
    });
}

}  // namespace zemra::genai
