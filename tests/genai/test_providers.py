"""Providers over their real protocols (against the loopback fake): listings, the failure
modes and their clear errors, and keys that never show."""

import logging
import re
import socket
import struct
import threading
import time

import pytest

from zemra.genai import _method_base as base
from zemra.genai import model_catalogue, zemra_standard

from drafts import GOOD
from fake_llm import GEMINI_KEY, OPENAI_KEY


def test_the_provider_enumeration():
    assert [p.value for p in base.LLMProvider] == ["openai", "google", "ollama"]
    assert base.LLMProvider("google") is base.LLMProvider.GOOGLE


@pytest.mark.parametrize("module", [base, model_catalogue])
def test_listings_keep_chat_models_sorted_and_filter_by_prefix(fake_llm, module):
    assert module.list_openai_models() == ["gpt-4o-mini", "gpt-5"]
    assert module.list_gemini_models() == ["gemini-2.5-flash", "gemini-2.5-pro"]
    assert module.list_ollama_models() == ["llama3.1:8b", "qwen2.5:7b"]
    assert module.list_openai_models(prefix="gpt-5") == ["gpt-5"]
    assert module.list_ollama_models(prefix="qwen") == ["qwen2.5:7b"]
    assert module.list_gemini_models(prefix="x") == []


def test_keys_are_sent_to_the_provider_from_the_environment(fake_llm, tmp_path):
    for provider in ("openai", "google"):
        fake_llm.reply(GOOD)
        zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), llm_provider=provider)
    openai, gemini = fake_llm.chats()
    assert openai["headers"]["authorization"] == "Bearer " + OPENAI_KEY
    assert gemini["headers"]["x-goog-api-key"] == GEMINI_KEY


def test_without_a_default_model_ollama_takes_its_first_installed_one(fake_llm, tmp_path):
    fake_llm.reply(GOOD)
    stats = zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                            llm_provider="Ollama", return_statistics=True)
    assert stats["model"] == "llama3.1:8b"
    fake_llm.ollama_models = []
    with pytest.raises(base.ModelNotFoundError, match="ollama pull"):
        zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), llm_provider="ollama")


@pytest.mark.parametrize("status, error, words", [
    (429, base.RateLimitError, "rate limit"),
    (500, base.ProviderServerError, "server error (HTTP 500)"),
    (503, base.ProviderServerError, "server error (HTTP 503)"),
    (401, base.AuthenticationError, "HTTP 401"),
    (404, base.ModelNotFoundError, "'m1' was not found"),
    (400, base.ProviderRequestError, "rejected the request (HTTP 400)"),
])
@pytest.mark.parametrize("provider", ["openai", "google", "ollama"])
def test_http_failures_give_their_clear_error(fake_llm, tmp_path, provider, status, error, words):
    fake_llm.fail(status, times=3)  # OpenAI's client retries rate limits and server errors twice
    with pytest.raises(error, match=re.escape(words)) as info:
        zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                        llm_provider=provider, model_name="m1")
    assert isinstance(info.value, base.GenAIError)
    assert not (tmp_path / "a.mod").exists()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.mark.parametrize("provider, variable", [
    ("openai", "OPENAI_BASE_URL"), ("google", "GOOGLE_GEMINI_BASE_URL"), ("ollama", "OLLAMA_HOST")])
def test_an_unreachable_provider_names_its_address_and_setting(fake_llm, monkeypatch, tmp_path, provider, variable):
    url = f"http://127.0.0.1:{closed_port()}"
    monkeypatch.setenv(variable, url + ("/v1" if provider == "openai" else ""))
    with pytest.raises(base.ProviderUnreachableError, match=variable) as info:
        zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                        llm_provider=provider, model_name="m1")
    assert url in str(info.value)
    with pytest.raises(base.ProviderUnreachableError):
        base.list_ollama_models() if provider == "ollama" else (
            base.list_openai_models() if provider == "openai" else base.list_gemini_models())


@pytest.mark.parametrize("provider, lister, variable", [
    ("openai", base.list_openai_models, "OPENAI_API_KEY"),
    ("gemini", base.list_gemini_models, "GEMINI_API_KEY"),
])
def test_a_missing_key_is_named_before_any_request(fake_llm, monkeypatch, tmp_path, provider, lister, variable):
    for var in ("OPENAI_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"):
        monkeypatch.delenv(var, raising=False)
    with pytest.raises(base.MissingKeyError, match=variable):
        zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), llm_provider=provider)
    with pytest.raises(base.MissingKeyError, match=variable):
        lister()
    assert not fake_llm.requests


def test_gemini_also_takes_google_api_key(fake_llm, monkeypatch):
    monkeypatch.delenv("GEMINI_API_KEY")
    monkeypatch.setenv("GOOGLE_API_KEY", GEMINI_KEY)
    assert base.list_gemini_models()
    assert fake_llm.requests[-1]["headers"]["x-goog-api-key"] == GEMINI_KEY


def test_no_key_appears_in_errors_progress_logs_or_results(fake_llm, monkeypatch, tmp_path, caplog, capfd):
    # A provider that echoes the key back, and a base URL that carries a password.
    monkeypatch.setenv("OPENAI_BASE_URL", f"http://user:hunter2secret@127.0.0.1:{fake_llm.port}/v1")
    caplog.set_level(logging.DEBUG)
    seen = []
    texts = []
    for provider in ("openai", "google", "ollama"):
        fake_llm.fail(400, f"Incorrect API key provided: {OPENAI_KEY} / {GEMINI_KEY}")
        with pytest.raises(base.GenAIError) as info:
            zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                            llm_provider=provider, model_name="m1", progress=seen.append)
        texts += [str(info.value), repr(info.value), repr(info.value.__context__), repr(info.value.__cause__)]
    fake_llm.reply(f"My key is {OPENAI_KEY}.\n" + GOOD)
    stats = zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                            return_statistics=True, progress=seen.append)
    monkeypatch.setenv("OPENAI_BASE_URL", f"http://user:hunter2secret@127.0.0.1:{closed_port()}/v1")
    with pytest.raises(base.ProviderUnreachableError) as info:
        base.list_openai_models()
    texts += [str(info.value), repr(stats), *seen, *capfd.readouterr()]
    ours = "\n".join(texts + [r.getMessage() for r in caplog.records if r.name.startswith("zemra")])
    assert "[redacted]" in ours and "hunter2secret" not in ours
    # The HTTP clients' own logs may show the URL, but no key reaches any log.
    everything = ours + caplog.text
    for secret in (OPENAI_KEY, GEMINI_KEY):
        assert secret not in everything


@pytest.mark.parametrize("provider, key", [("openai", OPENAI_KEY), ("google", GEMINI_KEY), ("ollama", OPENAI_KEY)])
def test_a_key_echoed_near_the_cut_of_a_long_error_never_shows(fake_llm, tmp_path, provider, key):
    # Error texts are cut to a few hundred characters: wherever the key falls against the
    # cut, not even a prefix of it may show.
    for offset in range(150, 340):
        fake_llm.fail(400, "x" * offset + key + " y")
        with pytest.raises(base.ProviderRequestError) as info:
            zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                            llm_provider=provider, model_name="m1")
        assert key[:8] not in str(info.value), offset


def test_a_client_gone_before_its_reply_leaves_the_log_quiet(fake_llm, capfd):
    # A cancelled request: the fake's reply finds the connection reset, which is no fault of its own.
    fake_llm.hold(600)
    fake_llm.reply("too late")
    body = b'{"model": "m1", "messages": []}'
    before = set(threading.enumerate())  # other tests' requests may still be held elsewhere
    deadline = time.monotonic() + 60
    with socket.create_connection(("127.0.0.1", fake_llm.port)) as s:
        s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        while not fake_llm.chats():  # read and held
            assert time.monotonic() < deadline, "the fake never read the request"
            time.sleep(0.05)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # close as a reset
    fake_llm.release()
    while fake_llm.script or any(t.name.endswith("(process_request_thread)") for t in set(threading.enumerate()) - before):
        assert time.monotonic() < deadline, "the fake never answered"
        time.sleep(0.05)
    assert capfd.readouterr().err == ""
