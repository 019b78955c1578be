// zemra.assistant_server: the MCP server "Quorin MCP" (listings, generation, feedback,
// insight). Bindings only: the module functions are defined with their real signatures and
// forward here; the language-model work is the generative layer's.
#include <pybind11/pybind11.h>

#include "zemra/core/pyconv.hpp"
#include "zemra/servers/child_solve.hpp"
#include "zemra/servers/held_folder.hpp"
#include "zemra/servers/private_folder.hpp"
#include "zemra/servers/pyfuncs.hpp"
#include "zemra/servers/roots.hpp"
#include "zemra/servers/supervisor.hpp"

namespace pyb = pybind11;
using namespace zemra;
using namespace zemra::servers;

namespace {

const char* kModuleDoc =
    "FastMCP server exposing Quorin functionality as MCP tools.\n"
    "\n"
    "This module can be run as a standalone server or integrated into an existing\n"
    "MCP setup. It exposes tools for:\n"
    "\n"
    "- listing available LLM models and generative methods\n"
    "- generating model/data files from natural-language prompts\n"
    "- requesting feedback on an existing model/data pair\n"
    "- producing an end-to-end \"insight\" workflow: generate, solve, summarize\n"
    "\n"
    "Example VS Code MCP config (.vscode/mcp.json):\n"
    "\n"
    "{\n"
    "    \"servers\": {\n"
    "        \"Quorin MCP\": {\n"
    "            \"type\": \"stdio\",\n"
    "            \"command\": \"${workspaceFolder}/venv/bin/zemra-assistant-server\",\n"
    "            \"args\": []\n"
    "        }\n"
    "    },\n"
    "    \"inputs\": []\n"
    "}\n";

// Run in the module's own namespace when it is initialised. The functions below fetch these names
// by text through global(g, ...) on each call, so a name dropped here shows up as a failure when a
// tool is called, not when the code is built.
const char* kImports =
    "import asyncio\n"
    "import concurrent.futures\n"
    "import json\n"
    "import tempfile\n"
    "from datetime import datetime\n"
    "from functools import partial\n"
    "from pathlib import Path\n"
    "from typing import Any, Callable, Coroutine, Optional, TypeVar, Union\n"
    "from mcp.server.mcpserver import MCPServer\n"
    "from . import generative_feedback, generative_solve, solve\n"
    "from .genai._method_base import LLMProvider, list_gemini_models, list_ollama_models, list_openai_models\n";

const char* kListProvidersDoc =
    "Return supported LLM provider identifiers.\n\n    Returns a list of canonical provider names (strings), e.g.\n    `['openai', 'google', 'ollama']`.\n\n    Returns:\n        A list of provider name strings.\n    ";

const char* kListModelsDoc =
    "List available LLM models for a provider.\n\n    The `provider` argument is normalized (aliases like ``gemini`` ->\n    ``google`` are accepted). When `prefix` is supplied, the returned\n    models are filtered to those starting with the prefix.\n\n    Args:\n        provider: Provider identifier (e.g., ``openai``, ``google``, ``ollama``).\n        prefix: Optional prefix for filtering model names.\n\n    Returns:\n        A list of model names (strings). The exact format depends on the\n        provider but is typically a list of model identifier strings.\n\n    Raises:\n        ValueError: if an unsupported provider is supplied.\n    ";

const char* kListMethodsDoc =
    "List available generative method choices.\n\n    Returns a list of tuples ``(display_name, method_id)`` where\n    ``display_name`` is a human-friendly label and ``method_id`` is the\n    identifier used by the MCP client to select the method.\n    ";

const char* kGenerateDoc =
    "Generate an OPL model and data file from a natural-language prompt.\n\n    This is a potentially long-running operation that uses a generative\n    LLM to produce a `.mod` model file and a `.dat` data file at the\n    specified output paths. The function writes those files as a side\n    effect and returns statistics and metadata describing the\n    generation/refinement process.\n\n    Important: generative backends require appropriate environment\n    variables (for example `OPENAI_API_KEY` or `GEMINI_API_KEY`) to be set.\n\n    Args:\n        prompt: Natural-language problem description.\n        model_file: Path where the generated `.mod` will be written.\n        data_file: Path where the generated `.dat` will be written.\n        llm_model: Optional explicit model identifier to use.\n        provider: Optional LLM provider override.\n        iterations: Number of refinement iterations to run.\n\n    Returns:\n        A dictionary containing generation statistics and metadata. Keys\n        typically include timing, chosen model, and any per-iteration\n        diagnostics; exact contents are backend-dependent.\n\n    Raises:\n        Exceptions raised by the LLM client or I/O operations are\n        propagated to the caller.\n    ";

const char* kAskDoc =
    "Ask an LLM for feedback on an existing OPL model and data file.\n\n    The tool reads the model and data from the supplied filesystem paths\n    and sends a feedback request to the configured LLM provider. The\n    returned value may be a plain string (text feedback) or a structured\n    dictionary containing richer metadata (for example, score, suggested\n    edits, or structured comments) depending on the backend.\n\n    Args:\n        prompt: Question or feedback request about the supplied model/data pair.\n        model_file: Path to an existing `.mod` file (read by the tool).\n        data_file: Path to an existing `.dat` file (read by the tool).\n        llm_model: Optional model name to use.\n        provider: Optional LLM provider.\n\n    Returns:\n        A feedback string or a structured dictionary, backend-dependent.\n\n    Raises:\n        Exceptions from file I/O or the LLM client are propagated.\n    ";

const char* kInsightDoc =
    "Generate, solve, and provide insights on an optimization problem from a prompt.\n\n    This tool creates a model/data pair in a persistent temporary directory,\n    attempts to solve the generated problem, and produces a non-technical summary\n    of the results.\n\n    Returns:\n        A dictionary containing:\n            - model_path: Path to the generated `.mod` file.\n            - data_path: Path to the generated `.dat` file.\n            - stats: Generation statistics.\n            - results: Solver output or an error payload.\n            - feedback: LLM-generated explanation or an error payload.\n            - markdown: A human-readable markdown summary.\n\n        Retention and cleanup:\n                - Artifacts are written into a persistent directory under the system\n                    temporary directory (see `tempfile.gettempdir()`) and are named with\n                    the prefix ``solve_server_``. Example on macOS: ``/var/folders/.../T/solve_server_*``.\n                - The directories and files are intentionally persistent and are NOT\n                    removed automatically by this function so the MCP client can access\n                    the produced `.mod`/`.dat` files after the call returns.\n                - The returned ``model_path`` and ``data_path`` point to the exact\n                    files; callers are responsible for removing the artifact directory\n                    when it is no longer needed (either manually or via an explicit\n                    cleanup tool).\n    ";

// Also read by position: [0] is llm_model and [1] is provider. Signatures below pick the entries
// by index, so swapping the two here would rename their parameters without changing the order in
// which the bodies receive the values.
const std::vector<Param> kLlmOptions = {{"llm_model", "Optional[str]", "None"}, {"provider", "Optional[str]", "None"}};

// The final true marks an argument that may be None, which is the default of both options. Callers
// run this before any generation or feedback starts, so a wrong type costs no model time.
void check_llm_options(pyb::handle llm_model, pyb::handle provider) {
    py::check_arg(llm_model, "llm_model", "str", true);
    py::check_arg(provider, "provider", "str", true);
}

void check_files(pyb::handle prompt, pyb::handle model_file, pyb::handle data_file) {
    py::check_arg(prompt, "prompt", "str");
    py::check_arg(model_file, "model_file", "str");
    py::check_arg(data_file, "data_file", "str");
}

// Registers a tool whose body runs on a thread of its own: the SDK runs it on its event
// loop, and a call that waits long on a language model holds none of the SDK's threads (it
// reads its input on them).
void threaded_tool(pyb::module_& m, FuncSpec spec, pyb::cpp_function impl) {
    // Kept as a Python object inside the lambda, so the tool body lives as long as the registered
    // wrapper that calls it.
    pyb::object body = impl;
    spec.awaits = true;
    register_tool(m, spec, pyb::cpp_function([body](pyb::args args) {
                      // The arguments arrive by position, in the order of spec's parameters, and
                      // partial binds them into a callable that needs none. A body must therefore
                      // declare its parameters in the same order as its spec.
                      pyb::object work = pyb::module_::import("functools").attr("partial")(body, *args);
                      return tool_call([&] { return on_thread_of_its_own(work); });
                  }));
}

// Python's own truth test: None, an empty string and an empty dict all count as false, so an
// option given as "" is treated like one that was left out.
bool truthy(pyb::handle v) { return PyObject_IsTrue(v.ptr()) == 1; }

// Awaits `awaitable` on a fresh event loop of the calling (worker) thread.
pyb::object run_awaitable(pyb::object awaitable) {
    pyb::module_ asyncio = pyb::module_::import("asyncio");
    // asyncio.run takes a coroutine and nothing else. Testing first gives a TypeError that names
    // the offending type, as a Python await would: an int yields "object int can't be used in
    // 'await' expression".
    if (!asyncio.attr("iscoroutine")(awaitable).cast<bool>())
        throw TypeError(std::string("object ") + Py_TYPE(awaitable.ptr())->tp_name +
                        " can't be used in 'await' expression");
    // asyncio.run refuses a thread that already has a running event loop, which is why this is
    // called on a worker and not on the thread of the server's loop. It also closes the loop it
    // made, so nothing carries over to the next call.
    return asyncio.attr("run")(awaitable);
}

// Text for the Markdown document: a text stays as it is; records and lists are written as
// indented JSON, anything else in its string form.
pyb::object as_text(pyb::handle value) {
    if (PyUnicode_Check(value.ptr())) return pyb::reinterpret_borrow<pyb::object>(value);
    // Passing str as default makes json.dumps write a value it has no form for, such as a Path, as
    // its string, where it would otherwise raise TypeError.
    if (PyDict_Check(value.ptr()) || PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()))
        return pyb::module_::import("json").attr("dumps")(value, pyb::arg("indent") = 2,
                                                          pyb::arg("default") = pyb::type::of(pyb::str()));
    return pyb::str(value);
}

// A confined target: its folder held from the check on, and its name there.
struct Target {
    HeldFolder folder;
    std::string name;
};

// Splits at the last slash: "/srv/a.mod" gives folder "/srv" and name "a.mod". For "/a.mod" the
// slash is at 0 and the part before it is empty, so the root is named explicitly. The path must
// contain a slash; both callers' paths come from PathRules::confine.
Target hold_target(const std::string& resolved) {
    std::string::size_type slash = resolved.rfind('/');
    std::string folder = slash == 0 ? "/" : resolved.substr(0, slash);
    std::string name = resolved.substr(slash + 1);
    return Target{HeldFolder(folder, name), name};
}

// The statistics name the back end's private files; they name the targets instead.
void rename_in_stats(pyb::dict stats, const std::vector<std::pair<pyb::str, std::string>>& renames) {
    // Only text values at the top level of the record are rewritten; numbers and nested lists or
    // dicts keep their content. Each pair is applied in turn to the result of the one before.
    for (auto item : stats) {
        if (!PyUnicode_Check(item.second.ptr())) continue;
        pyb::object v = pyb::reinterpret_borrow<pyb::object>(item.second);
        for (const auto& [from, to] : renames) v = v.attr("replace")(from, to);
        // The key already exists, so the assignment does not change the dict's size and the
        // iteration over it stays valid. Adding or removing keys in this loop would break it.
        stats[item.first] = v;
    }
}

// The targets get the draft only when it compiles; otherwise they stay as they were and the
// record carries the draft.
void write_or_return_draft(pyb::dict stats, Target& model, Target& data, const std::string& model_text,
                           const std::string& data_text) {
    // A record without "compiled" counts as not compiled, so a back end that says nothing about it
    // never causes the targets to be replaced.
    bool compiled = stats.contains("compiled") && truthy(stats["compiled"]);
    // Set before the files are written. If staging or committing throws below, the exception
    // leaves the tool and this record is not returned, so a caller does not see true for a write
    // that failed.
    stats["files_written"] = pyb::bool_(compiled);
    if (!compiled) {
        // Drafts are raw bytes and may hold sequences that are not UTF-8. With "replace" these
        // turn into replacement characters, so the draft still reaches the client instead of the
        // call ending in a decoding error.
        auto text = [](const std::string& b) { return pyb::str(pyb::bytes(b).attr("decode")("utf-8", "replace")); };
        stats["draft_model"] = text(model_text);
        stats["draft_data"] = text(data_text);
        std::string note = "The draft does not compile, so '" + model.folder.path_of(model.name) + "' and '" +
                           data.folder.path_of(data.name) +
                           "' were left as they were; the draft is in draft_model and draft_data.";
        // The note is added to a summary that is a non-empty text and takes the place of any other
        // value. "Two rounds." becomes "Two rounds. The draft does not compile, so ...", while
        // None or a missing key leaves the note alone.
        pyb::object summary = stats.contains("summary") ? pyb::object(stats["summary"]) : pyb::object(pyb::none());
        stats["summary"] = PyUnicode_Check(summary.ptr()) && PyUnicode_GetLength(summary.ptr()) > 0
                               ? pyb::str(py::utf8(summary) + " " + note)
                               : pyb::str(note);
        return;
    }
    // A server on its way out waits for this to end: a staging file left in the client's
    // folder, or one file of the two replaced, would outlast the server.
    UnbrokenWork unbroken;
    // Not even a staging file goes into a folder that has moved out of its place.
    model.folder.check_unchanged();
    // Both folders are checked before the first staging file is made, so a data folder that has
    // moved leaves nothing behind in the model's folder either.
    data.folder.check_unchanged();
    // Both texts are staged before commit_pair replaces anything. Staging and committing one file
    // after the other could leave a new model beside old data when the second one fails.
    StagedWrite staged_model(model.folder, model.name, model_text);
    StagedWrite staged_data(data.folder, data.name, data_text);
    commit_pair(staged_model, staged_data);
}

}  // namespace

PYBIND11_MODULE(assistant_server, m) {
    py::register_exception_translators();
    m.doc() = kModuleDoc;
    // Must come before the lines below: MCPServer is read from the module as a name these imports
    // bring in, and the server object made from it is what main runs.
    exec_in_module(m, kImports);
    bind_shared_constants(m);
    m.attr("mcp") = m.attr("MCPServer")("Quorin MCP");
    one_line_tool_errors(m);
    // Each binding captures this handle and looks its helpers up in the module when called. The
    // order in which the helpers are defined below therefore does not matter, as long as all exist
    // before the first call.
    pyb::module_ g = m;

    define_solver_names(m);
    m.attr("_normalize_provider") = make_function(
        m, {"_normalize_provider", {{"provider", "Optional[str]"}}, "str", "Normalize supported LLM provider names."},
        pyb::cpp_function([g](pyb::object provider) -> pyb::object {
            py::check_arg(provider, "provider", "str", true);
            // None and "" give the module's default provider as it stands, without passing through
            // the alias table. A text of blanks is not empty at this point; it is stripped to ""
            // below, matches no alias and is refused.
            if (provider.is_none() || PyUnicode_GetLength(provider.ptr()) == 0) return global(g, "DEFAULT_PROVIDER");
            std::string normalized = py::utf8(provider.attr("strip")().attr("lower")());
            // Left is the accepted spelling, right the canonical name, so " Gemini " is stripped
            // and lowered to "gemini" and returned as "google". The error text below spells the
            // accepted names out, so a new alias has to be added there too.
            const char* aliases[][2] = {{"openai", "openai"}, {"google", "google"}, {"gemini", "google"}, {"ollama", "ollama"}};
            for (const auto& a : aliases)
                if (normalized == a[0]) return pyb::str(a[1]);
            throw ValueError("Unsupported provider '" + py::utf8(provider) +
                             "'. Expected one of: gemini, google, ollama, openai.");
        }));
    m.attr("_build_llm_kwargs") = make_function(
        m, {"_build_llm_kwargs", kLlmOptions, "dict[str, str]", "Build kwargs for generative helper calls."},
        pyb::cpp_function([g](pyb::object llm_model, pyb::object provider) {
            check_llm_options(llm_model, provider);
            pyb::dict kwargs;
            // Options that are None or empty are left out rather than passed as None. A missing
            // key is how the callers see that nothing was chosen, and both
            // _generate_with_best_available_backend and the feedback call rely on it.
            if (truthy(llm_model)) kwargs["model_name"] = llm_model;
            if (truthy(provider)) kwargs["llm_provider"] = global(g, "_normalize_provider")(provider);
            return kwargs;
        }));
    m.attr("_run_in_thread") = make_function(
        m, {"_run_in_thread", {{"func", "Callable[..., T]"}, {"*args", "Any"}, {"**kwargs", "Any"}}, "T",
            "Run a synchronous callable in a dedicated worker thread."},
        pyb::cpp_function([g](pyb::object func, pyb::tuple args, pyb::dict kwargs) {
            // The pool is made for this one call and holds one thread. The caller still blocks:
            // result() waits for the function to end, then returns its value or raises its
            // exception here.
            pyb::object executor =
                global(g, "concurrent").attr("futures").attr("ThreadPoolExecutor")(pyb::arg("max_workers") = 1);
            pyb::object result;
            try {
                // Context.run gets a single callable with everything already bound, so keyword
                // arguments meant for func cannot be mixed up with those of submit or run.
                pyb::object call = global(g, "partial")(func, *args, **kwargs);
                // In a copy of the caller's context: the worker counts as the tool call's,
                // and a cancelled call stops its provider requests there too.
                pyb::object context = pyb::module_::import("contextvars").attr("copy_context")();
                result = executor.attr("submit")(context.attr("run"), call).attr("result")();
            } catch (...) {
                // Catches everything, including exceptions outside Python's Exception such as
                // KeyboardInterrupt, so that the pool is shut down on every way out. Waiting means
                // the worker has ended before the exception goes on.
                executor.attr("shutdown")(pyb::arg("wait") = true);
                throw;
            }
            executor.attr("shutdown")(pyb::arg("wait") = true);
            return result;
        }));
    m.attr("_run_coro_in_thread") = make_function(
        m, {"_run_coro_in_thread", {{"coro_factory", "Callable[[], Coroutine[Any, Any, T]]"}}, "T",
            "Run an async coroutine safely from a sync context in a worker thread."},
        pyb::cpp_function([g](pyb::object coro_factory) {
            // The factory is called on the worker, not here, so the coroutine is created and run
            // on the same thread. That thread is new and has no running event loop, which
            // asyncio.run inside run_awaitable requires.
            pyb::cpp_function runner([coro_factory]() { return run_awaitable(coro_factory()); });
            return global(g, "_run_in_thread")(runner);
        }));
    m.attr("_try_import_threadloom") = make_function(
        m, {"_try_import_threadloom", {}, "Optional[Callable[..., Any]]",
            "Try to import async Threadloom generation implementation."},
        pyb::cpp_function([g]() -> pyb::object {
            try {
                pyb::object mod = pyb::module_::import("importlib").attr("import_module")(
                    ".genai.zemra_drafting_threadloom", global(g, "__package__"));
                // Read inside the try, so a module that imports but lacks this function counts as
                // unavailable too, and generation falls back to the synchronous path.
                return mod.attr("generative_solve_async");
            } catch (pyb::error_already_set& e) {
                // Only subclasses of Exception mean that the back end is not there.
                // KeyboardInterrupt and SystemExit are not among them and go on to the caller.
                if (!e.matches(PyExc_Exception)) throw;
                return pyb::none();
            }
        }));
    m.attr("_generate_with_best_available_backend") = make_function(
        m, {"_generate_with_best_available_backend",
            {{"prompt", "str"}, {"model_file", "str"}, {"data_file", "str"}, {"*"}, {"iterations", "int", "5"},
             {"llm_model", "Optional[str]", "None"}, {"provider", "Optional[str]", "None"}},
            "Optional[dict]", "Use async Threadloom if available, otherwise fall back to sync generation."},
        pyb::cpp_function([g](pyb::object prompt, pyb::object model_file, pyb::object data_file, pyb::object iterations,
                              pyb::object llm_model, pyb::object provider) {
            // Arguments are checked here as well as in the tools, since this helper is a module
            // attribute that can be called directly. The checks come before the back end is
            // chosen, so both paths start from the same valid values.
            iterations = int_arg(iterations, "iterations");
            check_files(prompt, model_file, data_file);
            check_llm_options(llm_model, provider);
            pyb::dict kwargs = global(g, "_build_llm_kwargs")(pyb::arg("llm_model") = llm_model, pyb::arg("provider") = provider);
            pyb::object solve_async = global(g, "_try_import_threadloom")();
            pyb::object result;
            if (!solve_async.is_none()) {
                // Builds the coroutine without running it; _run_coro_in_thread calls this on its
                // worker. The captures are copies of the Python references, so the objects stay
                // alive for that thread.
                pyb::cpp_function coro([g, solve_async, prompt, model_file, data_file, iterations, kwargs]() {
                    pyb::object provider_key =
                        kwargs.contains("llm_provider") ? kwargs["llm_provider"] : global(g, "DEFAULT_PROVIDER");
                    // Without a chosen model, the default model goes only to its own provider;
                    // another provider gets None and applies its own default.
                    pyb::object model = kwargs.contains("model_name") ? pyb::object(kwargs["model_name"])
                                        : provider_key.equal(global(g, "DEFAULT_PROVIDER"))
                                            ? global(g, "DEFAULT_MODEL")
                                            : pyb::object(pyb::none());
                    // Model and provider are always passed here, even when the caller chose
                    // neither. Statistics are asked for because the result has to be a record, not
                    // just the written files.
                    return solve_async(prompt, model_file, data_file, pyb::arg("model_name") = model,
                                       pyb::arg("iterations") = iterations, pyb::arg("return_statistics") = true,
                                       pyb::arg("llm_provider") = provider_key);
                });
                result = global(g, "_run_coro_in_thread")(coro);
            } else {
                // Unlike the asynchronous call, this one passes a model or provider only when
                // kwargs holds one, so generative_solve applies its own defaults for the rest.
                pyb::dict call_kwargs;
                call_kwargs["iterations"] = iterations;
                call_kwargs["return_statistics"] = true;
                for (auto item : kwargs) call_kwargs[item.first] = item.second;
                result = global(g, "_run_in_thread")(global(g, "generative_solve"), prompt, model_file, data_file,
                                                     **call_kwargs);
            }
            // The declared result is Optional[dict]: generate_tool still deals with None after a
            // check of the same kind, and insight_tool hands the value on as "stats" without
            // looking inside.
            check_result(result, "dict");
            return result;
        }));
    m.attr("_ask_for_feedback") = make_function(
        m, {"_ask_for_feedback",
            {{"prompt", "str"}, {"model_file", "str"}, {"data_file", "str"}, {"*"}, kLlmOptions[0], kLlmOptions[1]},
            "dict | str", "Get feedback on an existing model/data pair."},
        pyb::cpp_function([g](pyb::object prompt, pyb::object model_file, pyb::object data_file, pyb::object llm_model,
                              pyb::object provider) {
            check_files(prompt, model_file, data_file);
            check_llm_options(llm_model, provider);
            pyb::dict kwargs = global(g, "_build_llm_kwargs")(pyb::arg("llm_model") = llm_model, pyb::arg("provider") = provider);
            // The answer may be a text or a record and is returned unchecked. insight_tool
            // branches on which of the two it got; ask_tool passes it on as it is.
            return global(g, "_run_in_thread")(global(g, "generative_feedback"), prompt, model_file, data_file, **kwargs);
        }));
    m.attr("list_providers") = make_function(
        m, {"list_providers", {}, "list", "List supported LLM providers."}, pyb::cpp_function([g]() {
            pyb::list out;
            try {
                for (pyb::handle member : pyb::iter(global(g, "LLMProvider"))) out.append(member.attr("value"));
            } catch (pyb::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                // The loop may have failed after appending some members, so the list is started
                // afresh. Without this the fallback could name a provider twice.
                out = pyb::list();
                for (const char* key : {"openai", "google", "ollama"}) out.append(key);
            }
            return out;
        }));
    m.attr("list_models") = make_function(
        m, {"list_models", {{"provider", "Optional[str]", "DEFAULT_PROVIDER"}, {"prefix", "Optional[str]", "None"}},
            "list", "List available models for a given provider."},
        pyb::cpp_function([g](pyb::object provider, pyb::object prefix) {
            py::check_arg(provider, "provider", "str", true);
            py::check_arg(prefix, "prefix", "str", true);
            std::string key = py::utf8(global(g, "_normalize_provider")(provider));
            // The key is already canonical, so "gemini" arrives as "google". The last branch takes
            // whatever is neither openai nor google: a provider added to the alias table without a
            // branch here would be listed as ollama.
            pyb::object lister = global(g, key == "openai"   ? "list_openai_models"
                                           : key == "google" ? "list_gemini_models"
                                                             : "list_ollama_models");
            // An empty prefix is not passed on at all, so "" and None both ask for the unfiltered
            // list.
            pyb::object models = truthy(prefix) ? lister(pyb::arg("prefix") = prefix) : lister();
            check_result(models, "list");
            return models;
        }));

    // Registered directly, without a thread of its own, because it only reads the members of an
    // enum and waits on nothing.
    register_tool(m, {"list_providers_tool", {}, "list", kListProvidersDoc}, pyb::cpp_function([g]() {
                      return tool_call([&] { return global(g, "list_providers")(); });
                  }));
    threaded_tool(m,
                  {"list_models_tool",
                   {{"provider", "Optional[str]", "DEFAULT_PROVIDER"}, {"prefix", "Optional[str]", "None"}},
                   "list",
                   kListModelsDoc},
                  pyb::cpp_function([g](pyb::object provider, pyb::object prefix) {
                      return tool_call([&] {
                          py::check_arg(provider, "provider", "str", true);
                          py::check_arg(prefix, "prefix", "str", true);
                          return global(g, "list_models")(pyb::arg("provider") = provider, pyb::arg("prefix") = prefix);
                      });
                  }));
    // Hands out the module's METHODS constant and waits on nothing, so it needs no thread of its
    // own either.
    register_tool(m, {"list_methods_tool", {}, "list[tuple[str, str]]", kListMethodsDoc}, pyb::cpp_function([g]() {
                      return tool_call([&] { return global(g, "METHODS"); });
                  }));
    threaded_tool(
        m,
        {"generate_tool",
         {{"prompt", "str"}, {"model_file", "str"}, {"data_file", "str"}, kLlmOptions[0], kLlmOptions[1],
          {"iterations", "int", "5"}},
         "dict",
         kGenerateDoc},
        pyb::cpp_function([g](pyb::object prompt, pyb::object model_file, pyb::object data_file, pyb::object llm_model,
                              pyb::object provider, pyb::object iterations) {
            // The back end is never given the client's paths. It writes drafts into a private
            // folder, and the targets are touched only in write_or_return_draft, after generation
            // has ended and the call is known not to be cancelled.
            return tool_call([&] {
                iterations = int_arg(iterations, "iterations");
                check_files(prompt, model_file, data_file);
                check_llm_options(llm_model, provider);
                // Both paths are confined before generation starts, so a path that is refused ends
                // the call before any model time is spent.
                PathRules rules = current_path_rules();
                std::string model_target = rules.confine(py::utf8(model_file), "model_file", ".mod");
                std::string data_target = rules.confine(py::utf8(data_file), "data_file", ".dat");
                // Held from here on: the language model may take minutes, and the folders
                // may be renamed or replaced meanwhile.
                Target model = hold_target(model_target), data = hold_target(data_target);
                // Drafts carry the targets' own file names, which is how their bytes are found
                // again after generation. The folder object has to live until those bytes are read
                // below.
                PrivateFolder drafts("zemra_generate_");
                pyb::str model_draft(drafts.path(model.name)), data_draft(drafts.path(data.name));
                pyb::object stats = global(g, "_generate_with_best_available_backend")(
                    prompt, model_draft, data_draft, pyb::arg("iterations") = iterations,
                    pyb::arg("llm_model") = llm_model, pyb::arg("provider") = provider);
                check_result(stats, "dict");
                // A back end that answers nothing does not say the draft compiles.
                pyb::dict record = stats.is_none() ? pyb::dict() : pyb::reinterpret_borrow<pyb::dict>(stats);
                // A cancelled call changes no file.
                raise_if_stopped();
                write_or_return_draft(record, model, data, drafts.bytes(model.name), drafts.bytes(data.name));
                // Comes after write_or_return_draft so that the texts it adds, the summary and the
                // drafts, are covered too. With a draft at /tmp/x/a.mod and a target /srv/a.mod,
                // "wrote /tmp/x/a.mod" becomes "wrote /srv/a.mod".
                rename_in_stats(record, {{model_draft, model.folder.path_of(model.name)},
                                         {data_draft, data.folder.path_of(data.name)}});
                return pyb::object(record);
            });
        }));
    threaded_tool(m,
                  {"ask_tool",
                   {{"prompt", "str"}, {"model_file", "str"}, {"data_file", "str"}, kLlmOptions[0], kLlmOptions[1]},
                   "dict | str",
                   kAskDoc},
                  pyb::cpp_function([g](pyb::object prompt, pyb::object model_file, pyb::object data_file,
                                        pyb::object llm_model, pyb::object provider) {
                      return tool_call([&] {
                          check_files(prompt, model_file, data_file);
                          check_llm_options(llm_model, provider);
                          PathRules rules = current_path_rules();
                          // Each file is read once and the back end gets copies of that content. A
                          // change the client makes to its files during a long call does not alter
                          // what the feedback is about.
                          std::string model_text = rules.read(py::utf8(model_file), "model_file", ".mod");
                          std::string data_text = rules.read(py::utf8(data_file), "data_file", ".dat");
                          // Must outlive the feedback call: the back end opens the copies by path,
                          // and _ask_for_feedback blocks until it has finished with them.
                          PrivateFolder copies("zemra_ask_");
                          pyb::str model(copies.add("model.mod", model_text));
                          pyb::str data(copies.add("data.dat", data_text));
                          return global(g, "_ask_for_feedback")(prompt, model, data, pyb::arg("llm_model") = llm_model,
                                                                pyb::arg("provider") = provider);
                      });
                  }));
    // Here provider comes before llm_model, the reverse of the other tools, and the body's
    // parameters follow suit. Arguments are forwarded by position, so changing only one of the two
    // lists would swap the values, and both being optional texts, the type checks would not
    // notice.
    threaded_tool(
        m,
        {"insight_tool",
         {{"prompt", "str"}, kLlmOptions[1], kLlmOptions[0], {"iterations", "int", "5"},
          {"solver", "str", "DEFAULT_SOLVER"}},
         "dict",
         kInsightDoc},
        pyb::cpp_function([g](pyb::object prompt, pyb::object provider, pyb::object llm_model, pyb::object iterations,
                              pyb::object solver) {
            return tool_call([&] {
                iterations = int_arg(iterations, "iterations");
                py::check_arg(prompt, "prompt", "str");
                check_llm_options(llm_model, provider);
                py::check_arg(solver, "solver", "str");
                // The solver is checked before the folder is made and the model is asked, so a
                // wrong choice fails at once and leaves no empty folder behind.
                pyb::object backend = checked_backend(g, solver);
                pyb::object path = global(g, "Path");
                // Nothing here removes this folder: the returned paths point into it and have to
                // work after the call. For that reason the back end writes straight into it, with
                // no private drafts or staging as in generate_tool.
                pyb::object artifact_dir = path(global(g, "tempfile").attr("mkdtemp")(pyb::arg("prefix") = "solve_server_"));
                std::string stamp = pyb::str(global(g, "datetime").attr("now")().attr("strftime")("%Y-%m-%d_%H-%M-%S"));
                // One time stamp serves both files, so they differ only in their ending. Two calls
                // within the same second get equal file names but do not collide, since mkdtemp
                // makes a new folder for each.
                std::string base = "gen_zemra_" + stamp;
                pyb::str model_path(pyb::str(artifact_dir.attr("__truediv__")(base + ".mod")));
                pyb::str data_path(pyb::str(artifact_dir.attr("__truediv__")(base + ".dat")));
                // Not wrapped in a try: without a generated pair there is nothing to solve or
                // explain, so a failure here ends the call. Python exceptions in the solve and
                // feedback steps below become error records instead.
                pyb::object stats = global(g, "_generate_with_best_available_backend")(
                    prompt, model_path, data_path, pyb::arg("iterations") = iterations,
                    pyb::arg("llm_model") = llm_model, pyb::arg("provider") = provider);

                // Gives a failed step the same shape as a successful one, a dict, so the steps
                // after it need no special case. A ValueError with the text "bad index" in the
                // solve is recorded as "Error solving generated model: bad index".
                auto error_record = [](const char* prefix, pyb::error_already_set& e) {
                    pyb::dict rec;
                    rec["error"] = pyb::str(std::string(prefix) + std::string(pyb::str(e.value())));
                    return rec;
                };
                pyb::object results;
                try {
                    std::string mp = model_path.cast<std::string>(), dp = data_path.cast<std::string>();
                    // The child gets the texts, not the paths, so the files are read in this
                    // process before it starts.
                    pyb::str model_text(read_regular_file(mp, mp, true));
                    pyb::str data_text(read_regular_file(dp, dp, true));
                    results = solve_in_child(model_text, data_text, backend);
                } catch (pyb::error_already_set& e) {
                    // Only subclasses of Exception turn into a record; an interrupt or an exit
                    // request must still end the call.
                    if (!e.matches(PyExc_Exception)) throw;
                    results = error_record("Error solving generated model: ", e);
                }
                pyb::object json = global(g, "json");
                pyb::object str_type = pyb::type::of(pyb::str());
                // Also run when the solve failed: the error record is then what the model is asked
                // to explain. Sorted keys keep the text the same for equal results, and str as
                // default covers values JSON has no form for.
                std::string solution_json = pyb::str(json.attr("dumps")(results, pyb::arg("indent") = 2,
                                                                         pyb::arg("sort_keys") = true,
                                                                         pyb::arg("default") = str_type));
                pyb::str feedback_prompt(
                    "Translate the following optimization solution into clear, non-technical language for a lay "
                    "user. Include key findings and suggested next steps.\n\nSolution:\n" +
                    solution_json);
                pyb::object feedback;
                try {
                    // The generated files go along with the question, so the answer can draw on
                    // the model and its data as well as on the solution text in the prompt.
                    feedback = global(g, "_ask_for_feedback")(feedback_prompt, model_path, data_path,
                                                              pyb::arg("llm_model") = llm_model,
                                                              pyb::arg("provider") = provider);
                } catch (pyb::error_already_set& e) {
                    if (!e.matches(PyExc_Exception)) throw;
                    feedback = error_record("Error generating feedback: ", e);
                }
                pyb::object summary;
                if (PyDict_Check(feedback.ptr())) {
                    pyb::object get = feedback.attr("get");
                    // The first of "feedback" and "summary" that is not empty becomes the text;
                    // failing both, the whole record is written out. An error record has neither
                    // key, so {"error": "..."} shows up in the Markdown as indented JSON.
                    if (truthy(get("feedback")))
                        summary = as_text(get("feedback"));
                    else if (truthy(get("summary")))
                        summary = as_text(get("summary"));
                    else
                        summary = json.attr("dumps")(feedback, pyb::arg("indent") = 2, pyb::arg("default") = str_type);
                } else {
                    summary = pyb::str(feedback);
                }
                pyb::list lines;
                // Joining needs every item to be a text: prompt was checked above and each branch
                // made summary one. The empty items give the blank lines Markdown wants around
                // headings, and the last one ends the document with a newline.
                for (pyb::object line : {pyb::object(pyb::str("# GenAI Insight")), pyb::object(pyb::str("")),
                                         pyb::object(pyb::str("## Problem Description")), pyb::object(pyb::str("")),
                                         pyb::object(prompt), pyb::object(pyb::str("")),
                                         pyb::object(pyb::str("## Insight")), pyb::object(pyb::str("")), summary,
                                         pyb::object(pyb::str(""))})
                    lines.append(line);
                // The raw results and feedback are returned beside the Markdown, so a client can
                // tell a failed step by its "error" key without parsing the text.
                pyb::dict out;
                out["model_path"] = model_path;
                out["data_path"] = data_path;
                out["stats"] = stats;
                out["results"] = results;
                out["feedback"] = feedback;
                out["markdown"] = pyb::str("\n").attr("join")(lines);
                return pyb::object(out);
            });
        }));

    m.def(
        "main",
        [g]() {
            // The generative layer checks every draft a provider returns by compiling it: while
            // serving, that runs in a child under the same limits as a solve.
            pyb::object base = pyb::module_::import("zemra.genai._method_base");
            // Installed when serving starts, not on import, so a program that merely imports the
            // module keeps the layer's own way of checking. A layer without this hook is left
            // alone.
            if (pyb::hasattr(base, "_check_runner"))
                base.attr("_check_runner") = pyb::cpp_function(
                    [](pyb::object model, pyb::object data, bool solve) { return check_in_child(model, data, solve); });
            // Comes before the server starts, so settings it refuses are reported before any
            // request is taken.
            refuse_unusable_settings("zemra-assistant-server");
            // The server object is fetched from the module at this point, with every tool above
            // already registered on it.
            serve_until_stdin_closes([g] { g.attr("mcp").attr("run")(); });
        },
        "Serves MCP over standard input and output.");
}
