/*
 * Talks to OpenAI, Gemini and Ollama through their Python client libraries by way of pybind11.
 * connect normalizes the provider name, builds the Python client and wraps it in a PyChat
 * subclass, whose complete method turns a Conversation into one request and returns the reply
 * text. list_models takes a similar path to a sorted list of names. Python errors from both paths
 * and from complete end in fail, which rethrows them as a GenAIFailure with a readable message.
 * Nothing here acquires the GIL, so callers must hold it.
 */
#include "zemra/genai/providers.hpp"

#include <algorithm>
#include <cctype>

#include <pybind11/pybind11.h>

#include "zemra/core/errors.hpp"
#include "zemra/genai/redact.hpp"

namespace zemra::genai {

namespace pyb = pybind11;
using namespace pybind11::literals;

namespace {

// The OpenAI and Ollama clients take this value in seconds; the Gemini client takes milliseconds,
// so it is given 600000.
constexpr double kTimeoutSeconds = 600;

// One row per provider. The strings are literals and the rows are namespace-level constants, so
// the references that PyChat keeps stay valid.
struct ProviderInfo {
    const char* key;
    const char* label;
    const char* key_hint;   // how to give the key; "" when none is needed
    // Text for the refused-key message, not a name to look up: the Gemini row names two variables
    // in it.
    const char* key_var;
    const char* host_var;   // the base-URL setting
    // Used only in messages, through base_url. The clients are given the setting or nothing at
    // all, so a change here does not redirect any request.
    const char* default_url;
};

const ProviderInfo kOpenAI{"openai", "OpenAI", "set OPENAI_API_KEY", "OPENAI_API_KEY", "OPENAI_BASE_URL", "https://api.openai.com/v1"};
const ProviderInfo kGemini{"google", "Gemini", "set GEMINI_API_KEY (or GOOGLE_API_KEY)",
                           "GEMINI_API_KEY (or GOOGLE_API_KEY)", "GOOGLE_GEMINI_BASE_URL",
                           "https://generativelanguage.googleapis.com"};
const ProviderInfo kOllama{"ollama", "Ollama", "", "", "OLLAMA_HOST", "http://127.0.0.1:11434"};

// Expects a key from normalize_provider; anything but "google" and "ollama" gives the OpenAI row.
const ProviderInfo& info_of(const std::string& key) {
    if (key == "google") return kGemini;
    if (key == "ollama") return kOllama;
    return kOpenAI;
}

std::string base_url(const ProviderInfo& p) {
    std::string v = env(p.host_var);
    return v.empty() ? p.default_url : v;
}

// A provider's text for one of our messages, cut to `n` bytes on a character boundary. It is
// relayed only where neither the whole text nor what is relayed of it can show a key (a key
// cut in two by the cut shows in the whole); otherwise a sentence that names the provider's
// error type stands instead.
std::string short_text(std::string s, const std::string& type, size_t n = 300) {
    // Only the copy is shortened, because the key test below also needs the whole text.
    std::string cut = s;
    for (auto& c : cut)
        if (c == '\n' || c == '\r') c = ' ';
    // cut[n] is the first byte to drop. While it is a UTF-8 continuation byte (10xxxxxx), n moves
    // back to the start of that character. If a two-byte character occupies bytes 299 and 300, n
    // goes from 300 to 299 and the whole character is left out. The added dots come on top of n.
    if (cut.size() > n) {
        while (n > 0 && (static_cast<unsigned char>(cut[n]) & 0xC0) == 0x80) --n;
        cut = cut.substr(0, n) + "...";
    }
    if (may_show_key(s) || may_show_key(cut))
        return "the provider's " + type + " message was withheld because it may echo the API key";
    return cut;
}

std::string type_of(pyb::handle exc) { return pyb::str(pyb::type::handle_of(exc).attr("__name__")); }

// Compares class names along the inheritance chain, so no exception class has to be imported from
// a client library, and subclasses match too: Python's ConnectionRefusedError is found through
// ConnectionError.
bool has_base_named(pyb::handle exc, std::initializer_list<const char*> names) {
    pyb::tuple mro = pyb::type::handle_of(exc).attr("__mro__");
    for (pyb::handle t : mro) {
        std::string n = pyb::str(t.attr("__name__"));
        for (const char* want : names)
            if (n == want) return true;
    }
    return false;
}

// Returns the first integer found under the two attribute names, or 0 when there is none, which
// fail reads as "no HTTP answer".
long status_of(pyb::handle exc) {
    for (const char* attr : {"status_code", "code"}) {
        if (!pyb::hasattr(exc, attr)) continue;
        pyb::object v = exc.attr(attr);
        // In Python bool is a subclass of int, so True would otherwise pass as status 1.
        if (pyb::isinstance<pyb::int_>(v) && !pyb::isinstance<pyb::bool_>(v)) return v.cast<long>();
    }
    return 0;
}

// Takes the first attribute that is a non-empty string. One that holds something else, such as a
// dict, is passed over, and the last resort is the exception's own text.
std::string message_of(pyb::handle exc) {
    for (const char* attr : {"message", "error"}) {
        if (!pyb::hasattr(exc, attr)) continue;
        pyb::object v = exc.attr(attr);
        if (pyb::isinstance<pyb::str>(v) && !v.cast<std::string>().empty()) return v.cast<std::string>();
    }
    return pyb::str(exc);
}

// A failed client call as a GenAIFailure. Interrupts and other non-Exception errors pass.
[[noreturn]] void fail(const ProviderInfo& p, pyb::error_already_set& e, const std::string& model) {
    // The bare throw rethrows the exception being handled, so fail must be called from inside a
    // catch block. KeyboardInterrupt and SystemExit do not derive from Exception and leave this
    // way.
    if (!e.matches(PyExc_Exception)) throw;
    pyb::object exc = e.value();
    std::string label = p.label;
    long status = status_of(exc);
    // A status means that the server answered, so the class names count only when there is none.
    if (status == 0 && (has_base_named(exc, {"ConnectionError", "TimeoutError", "APIConnectionError",
                                             "TransportError", "TimeoutException", "NetworkError"}))) {
        throw GenAIFailure(GenAIFailure::Unreachable,
                           redact("Cannot reach " + label + " at " + base_url(p) + " (" + short_text(pyb::str(exc), type_of(exc)) +
                                  "); check that it runs and that " + p.host_var + " points at it."));
    }
    std::string http = " (HTTP " + std::to_string(status) + ")";
    // From here the order matters: 401, 403, 404 and 429 would also match the general test for 400
    // and above. A 400 whose message contains "API key" counts as a refused key. An empty
    // key_hint, as for Ollama, selects the wording without a key.
    if (status == 401 || status == 403 ||
        (status == 400 && message_of(exc).find("API key") != std::string::npos))
        throw GenAIFailure(GenAIFailure::AuthRefused,
                           *p.key_hint ? label + " refused the API key" + http + ": check " + p.key_var + "."
                                       : label + " refused the request" + http + ": check the server's access settings.");
    // list_models passes an empty model name, so the message then speaks of a resource and leaves
    // out the pull hint.
    if (status == 404) {
        std::string what = model.empty() ? "The requested resource" : "The model '" + model + "'";
        std::string hint = p.key == std::string("ollama") && !model.empty() ? ": pull it with `ollama pull " + model + "`" : "";
        throw GenAIFailure(GenAIFailure::ModelNotFound, redact(what + " was not found at " + label + http + hint + "."));
    }
    if (status == 429)
        throw GenAIFailure(GenAIFailure::RateLimited,
                           label + " rate limit or quota reached" + http + ": wait a moment and try again.");
    if (status >= 500)
        throw GenAIFailure(GenAIFailure::ServerFailure,
                           redact(label + " server error" + http + ": " + short_text(message_of(exc), type_of(exc)) + "; try again later."));
    if (status >= 400)
        throw GenAIFailure(GenAIFailure::BadRequest,
                           redact(label + " rejected the request" + http + ": " + short_text(message_of(exc), type_of(exc))));
    // What remains has no status, or one below 400, and is not a connection error. A client
    // library that is not installed ends here, with ModuleNotFoundError as the type.
    std::string type = type_of(exc);
    throw GenAIFailure(GenAIFailure::BadRequest, redact(label + " request failed: " + type + ": " + short_text(pyb::str(exc), type)));
}

// Encodes image bytes for the request formats that carry them as text. "Man" becomes "TWFu", "Ma"
// becomes "TWE=" and "M" becomes "TQ==".
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every three bytes, rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // Without the casts a byte of 0x80 or more could be sign-extended where char is signed,
        // and would spoil the bits of its neighbours.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += t[v >> 6 & 63];
        out += t[v & 63];
    }
    if (i < in.size()) {
        // One or two bytes are left. The missing ones count as zero bits, and '=' fills the group
        // up to four characters.
        unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
        out += t[v >> 18 & 63];
        out += t[v >> 12 & 63];
        out += i + 1 < in.size() ? t[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Python's str(None) is "None", which would otherwise be taken for the model's reply.
std::string text_or_empty(pyb::handle v) {
    if (v.is_none()) return "";
    return pyb::str(v);
}

// For Gemini, GOOGLE_API_KEY is read only when GEMINI_API_KEY is empty. The GenAIFailure thrown
// here is not a Python error, so it passes through the catch blocks of connect and list_models
// unchanged.
std::string require_key(const ProviderInfo& p) {
    std::string key;
    if (p.key == std::string("openai")) key = env("OPENAI_API_KEY");
    else if (p.key == std::string("google")) {
        key = env("GEMINI_API_KEY");
        if (key.empty()) key = env("GOOGLE_API_KEY");
    }
    if (key.empty())
        throw GenAIFailure(GenAIFailure::MissingKey, std::string(p.label) + " needs an API key: " + p.key_hint + ".");
    return key;
}

// ---- the clients --------------------------------------------------------------------------

pyb::object openai_client() {
    const ProviderInfo& p = kOpenAI;
    std::string key = require_key(p);
    pyb::object mod = pyb::module_::import("openai");
    // None leaves the choice of address to the library. The explicit pyb::object gives both
    // branches of the conditional a common type.
    pyb::object url = env("OPENAI_BASE_URL").empty() ? pyb::none() : pyb::object(pyb::str(env("OPENAI_BASE_URL")));
    return mod.attr("OpenAI")("api_key"_a = key, "base_url"_a = url, "timeout"_a = kTimeoutSeconds, "max_retries"_a = 2);
}

pyb::object gemini_client() {
    std::string key = require_key(kGemini);
    pyb::object genai = pyb::module_::import("google.genai");
    pyb::dict http;
    http["timeout"] = static_cast<long>(kTimeoutSeconds * 1000);  // milliseconds
    http["api_version"] = "v1beta";  // the version of the models list and generateContent we speak
    std::string url = env("GOOGLE_GEMINI_BASE_URL");
    if (!url.empty()) http["base_url"] = url;
    return genai.attr("Client")("api_key"_a = key, "http_options"_a = http);
}

pyb::object ollama_client() {
    pyb::object mod = pyb::module_::import("ollama");
    std::string host = env("OLLAMA_HOST");
    return mod.attr("Client")("host"_a = host.empty() ? pyb::none() : pyb::object(pyb::str(host)),
                              "timeout"_a = kTimeoutSeconds);
}

// Shared frame of the three clients: a subclass builds the request and reads the reply in call,
// while errors are handled once in complete. The object owns a Python reference, so the GIL must
// be held when it is destroyed too.
class PyChat : public ChatClient {
public:
    PyChat(const ProviderInfo& p, pyb::object client, std::string model)
        : info_(p), client_(std::move(client)), provider_(p.key), model_(std::move(model)) {}
    const std::string& provider() const override { return provider_; }
    const std::string& model() const override { return model_; }

    std::string complete(const Conversation& convo) override {
        try {
            return call(convo);
        } catch (pyb::error_already_set& e) {
            // fail does not return, which is why no return statement follows. It is given the
            // model name for the not-found message.
            fail(info_, e, model_);
        }
    }

protected:
    virtual std::string call(const Conversation& convo) = 0;
    const ProviderInfo& info_;
    pyb::object client_;
    std::string provider_, model_;
};

// The assistant's role is called "model" by Gemini. GeminiChat takes system messages out
// beforehand, so "system" is not requested with that flag set.
const char* role_name(Message::Role r, bool gemini = false) {
    switch (r) {
        case Message::System: return "system";
        case Message::User: return "user";
        default: return gemini ? "model" : "assistant";
    }
}

class OpenAIChat : public PyChat {
public:
    using PyChat::PyChat;

private:
    std::string call(const Conversation& convo) override {
        pyb::list msgs;
        for (const auto& m : convo) {
            pyb::dict d;
            d["role"] = role_name(m.role);
            // Content is a plain string for a message without images. With images it becomes a
            // list of parts, the text first and then each image as a data URL.
            if (m.images.empty()) {
                d["content"] = m.text;
            } else {
                pyb::list parts;
                parts.append(pyb::dict("type"_a = "text", "text"_a = m.text));
                for (const auto& im : m.images)
                    parts.append(pyb::dict("type"_a = "image_url",
                                           "image_url"_a = pyb::dict("url"_a = "data:" + im.mime + ";base64," + base64(im.bytes))));
                d["content"] = parts;
            }
            msgs.append(d);
        }
        pyb::object resp = client_.attr("chat").attr("completions").attr("create")("model"_a = model_, "messages"_a = msgs);
        pyb::list choices = resp.attr("choices");
        // Indexing an empty list would raise an IndexError; an answer without choices counts as
        // empty text instead.
        if (choices.empty()) return "";
        return text_or_empty(choices[0].attr("message").attr("content"));
    }
};

class GeminiChat : public PyChat {
public:
    using PyChat::PyChat;

private:
    std::string call(const Conversation& convo) override {
        pyb::list contents;
        std::string system;
        for (const auto& m : convo) {
            // Gemini takes the system text apart from the turns, so these messages are gathered
            // here, joined by a blank line, and sent as system_instruction.
            if (m.role == Message::System) {
                system += (system.empty() ? "" : "\n\n") + m.text;
                continue;
            }
            pyb::list parts;
            parts.append(pyb::dict("text"_a = m.text));
            // The image goes in as raw Python bytes, without the base64 step the other two clients
            // need. A plain std::string would be converted to a Python str and fail on bytes that
            // are not UTF-8.
            for (const auto& im : m.images)
                parts.append(pyb::dict("inline_data"_a = pyb::dict("mime_type"_a = im.mime, "data"_a = pyb::bytes(im.bytes))));
            contents.append(pyb::dict("role"_a = role_name(m.role, true), "parts"_a = parts));
        }
        pyb::dict config;
        if (!system.empty()) config["system_instruction"] = system;
        pyb::object resp = client_.attr("models").attr("generate_content")("model"_a = model_, "contents"_a = contents,
                                                                          "config"_a = config);
        return text_or_empty(resp.attr("text"));
    }
};

class OllamaChat : public PyChat {
public:
    using PyChat::PyChat;

private:
    std::string call(const Conversation& convo) override {
        pyb::list msgs;
        for (const auto& m : convo) {
            pyb::dict d("role"_a = role_name(m.role), "content"_a = m.text);
            // Ollama takes bare base64 strings in a separate list, with no data URL prefix and no
            // MIME type.
            if (!m.images.empty()) {
                pyb::list ims;
                for (const auto& im : m.images) ims.append(base64(im.bytes));
                d["images"] = ims;
            }
            msgs.append(d);
        }
        // With streaming off, the call returns one response that holds the whole reply.
        pyb::object resp = client_.attr("chat")("model"_a = model_, "messages"_a = msgs, "stream"_a = false);
        return text_or_empty(resp["message"]["content"]);
    }
};

// ---- listings -----------------------------------------------------------------------------

bool chat_capable_openai(const std::string& id) {
    // Works by exclusion: an id is dropped if it contains any of these words anywhere, as
    // "text-embedding-3-small" does, and an unfamiliar id is kept.
    for (const char* skip : {"embedding", "whisper", "tts", "dall-e", "moderation", "transcribe", "audio", "realtime",
                             "image", "babbage", "davinci", "search", "sora"})
        if (id.find(skip) != std::string::npos) return false;
    return true;
}

// Expects a normalized key, since every other value is treated as Ollama. Order and duplicates are
// left as the service gives them, and Python errors pass to list_models for translation.
std::vector<std::string> raw_models(const std::string& provider) {
    std::vector<std::string> out;
    if (provider == "openai") {
        pyb::object client = openai_client();
        for (pyb::handle m : client.attr("models").attr("list")()) {
            std::string id = pyb::str(m.attr("id"));
            if (chat_capable_openai(id)) out.push_back(id);
        }
    } else if (provider == "google") {
        pyb::object client = gemini_client();
        for (pyb::handle m : client.attr("models").attr("list")()) {
            pyb::object actions = pyb::getattr(m, "supported_actions", pyb::none());
            // A model that does not state its actions is kept; one that states them without
            // generateContent is skipped.
            if (!actions.is_none()) {
                bool ok = false;
                for (pyb::handle a : actions) ok = ok || pyb::str(a).cast<std::string>() == "generateContent";
                if (!ok) continue;
            }
            std::string name = pyb::str(m.attr("name"));
            // rfind with position 0 tests for a prefix, and 7 is the length of "models/":
            // "models/gemini-2.5-flash" becomes "gemini-2.5-flash".
            if (name.rfind("models/", 0) == 0) name = name.substr(7);
            out.push_back(name);
        }
    } else {
        pyb::object client = ollama_client();
        pyb::object listing = client.attr("list")();
        pyb::object models = listing.attr("models");
        for (pyb::handle m : models) {
            pyb::object name = pyb::getattr(m, "model", pyb::none());
            if (!name.is_none()) out.push_back(pyb::str(name));
        }
    }
    return out;
}

}  // namespace

// Trims and lowercases before comparing, so " Gemini " gives "google". The casts to unsigned char
// are needed because isspace and tolower are undefined for negative values other than EOF.
std::string normalize_provider(const std::string& provider) {
    std::string n;
    size_t b = 0, e = provider.size();
    while (b < e && std::isspace(static_cast<unsigned char>(provider[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(provider[e - 1]))) --e;
    for (size_t i = b; i < e; ++i) n += static_cast<char>(std::tolower(static_cast<unsigned char>(provider[i])));
    // The default applies to an empty argument only; a name made of blanks reaches the ValueError
    // below.
    if (provider.empty() || n == "openai") return "openai";
    if (n == "google" || n == "gemini") return "google";
    if (n == "ollama") return "ollama";
    throw ValueError("Unsupported provider '" + provider + "'. Expected one of: gemini, google, ollama, openai.");
}

// An empty prefix keeps every name. An unknown provider throws ValueError before any client is
// built.
std::vector<std::string> list_models(const std::string& provider, const std::string& prefix) {
    std::string key = normalize_provider(provider);
    std::vector<std::string> all;
    try {
        all = raw_models(key);
    } catch (pyb::error_already_set& e) {
        fail(info_of(key), e, "");
    }
    std::vector<std::string> out;
    for (auto& m : all)
        if (m.rfind(prefix, 0) == 0) out.push_back(std::move(m));
    // unique removes only neighbouring duplicates, so the sort has to come first. connect also
    // relies on this order when it picks a model.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::unique_ptr<ChatClient> connect(const std::string& provider, const std::string& model) {
    std::string key = normalize_provider(provider);
    const ProviderInfo& p = info_of(key);
    // Declared outside the try block so that the handler can report the name finally chosen,
    // defaults included.
    std::string name = model;
    try {
        if (key == "openai") {
            if (name.empty()) name = "gpt-5";
            return std::make_unique<OpenAIChat>(p, openai_client(), name);
        }
        if (key == "google") {
            if (name.empty()) name = "gemini-2.5-flash";
            return std::make_unique<GeminiChat>(p, gemini_client(), name);
        }
        // Built before the name is settled; list_models opens a client of its own for the listing.
        // Its Python errors are already translated there, so they pass this function's catch as
        // GenAIFailure.
        pyb::object client = ollama_client();
        if (name.empty()) {
            // A local server has no fixed model: take the first one installed.
            std::vector<std::string> installed = list_models("ollama", "");
            if (installed.empty())
                throw GenAIFailure(GenAIFailure::ModelNotFound,
                                   "No model is installed in Ollama at " + redact(base_url(p)) +
                                       ": pull one with `ollama pull NAME`.");
            // The list is sorted, so "first" means first by name: with "mistral" and "llama3"
            // installed, "llama3" is taken.
            name = installed.front();
        }
        return std::make_unique<OllamaChat>(p, client, name);
    } catch (pyb::error_already_set& e) {
        // Also covers a client library that cannot be imported and a client constructor that
        // raises.
        fail(p, e, name);
    }
}

}  // namespace zemra::genai
