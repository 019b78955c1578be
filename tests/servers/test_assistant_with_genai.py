"""The "Quorin MCP" server with the real generative layer, over stdio, against the loopback fake
provider: what a client does with it end to end, and what reaches the provider."""

import asyncio
import json
import os
import pathlib
import random
import signal
import string
import sys
import time

import pytest
from mcp_client import StdioServer, error_of, items_of, raw_stdio_server, script, send, text_of, value_of, workers_in

TESTS = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS / "fixtures"))
sys.path.insert(0, str(TESTS / "genai"))

from drafts import BROKEN, BROKEN_LINE, GOOD, GOOD_DATA, GOOD_MODEL, GOOD_OPTIMUM, reply  # noqa: E402
from fake_llm import GEMINI_KEY, OPENAI_KEY, FakeLLM  # noqa: E402


@pytest.fixture(scope="module")
def fake():
    llm = FakeLLM().start()
    yield llm
    llm.stop()


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    return tmp_path_factory.mktemp("quorin")


@pytest.fixture(scope="module")
def server(fake, root):
    env = {
        "OPENAI_BASE_URL": fake.url + "/v1",
        "GOOGLE_GEMINI_BASE_URL": fake.url,
        "OLLAMA_HOST": fake.url,
        "OPENAI_API_KEY": OPENAI_KEY,
        "GEMINI_API_KEY": GEMINI_KEY,
    }
    srv = StdioServer(script("zemra-assistant-server"), cwd=root, env=env)
    yield srv
    srv.close()


@pytest.fixture
def answers():
    """Every text a test's calls sent back: none may hold a key."""
    seen = []
    yield seen
    for text in seen:
        assert OPENAI_KEY not in text and GEMINI_KEY not in text


def keep(answers, result):
    answers.append(text_of(result) + repr(result.structured_content))
    return result


def test_listings_come_from_the_providers(server, answers):
    assert items_of(keep(answers, server.call("list_providers_tool"))) == ["openai", "google", "ollama"]
    assert "gpt-5" in items_of(keep(answers, server.call("list_models_tool")))
    assert items_of(keep(answers, server.call("list_models_tool", provider="gemini", prefix="gemini-2.5-p"))) == [
        "gemini-2.5-pro"
    ]
    assert "llama3.1:8b" in items_of(keep(answers, server.call("list_models_tool", provider="Ollama")))


def test_generate_repairs_the_model_after_a_compile_error(server, fake, root, answers):
    fake.requests.clear()
    fake.reply("Draft: maximise 3x + 2y.", BROKEN, GOOD)  # the default method drafts first
    stats = value_of(keep(answers, server.call("generate_tool", prompt="Maximise 3x + 2y with x + y <= 4, x <= 3.",
                                               model_file="lp.mod", data_file="lp.dat")))
    assert stats["compiled"]
    assert (root / "lp.mod").read_text(encoding="utf-8") == GOOD_MODEL
    assert (root / "lp.dat").read_text(encoding="utf-8") == GOOD_DATA
    chats = fake.chats()
    assert len(chats) == 3
    assert all(c["body"]["model"] == "gpt-5" for c in chats)  # the default model goes to its own provider
    assert "Syntax error on line 4" in fake.text_of(chats[2]) and BROKEN_LINE in fake.text_of(chats[2])


def test_another_provider_never_gets_the_default_openai_model(server, fake, answers):
    fake.requests.clear()
    fake.reply("draft", GOOD)
    value_of(keep(answers, server.call("generate_tool", prompt="p", model_file="o.mod", data_file="o.dat",
                                       provider="ollama")))
    chats = fake.chats()
    assert chats and all(c["path"] == "/api/chat" and c["body"]["model"] != "gpt-5" for c in chats)


def test_ask_and_insight(server, fake, answers):
    fake.reply("The model is right; cap binds.")
    answer = value_of(keep(answers, server.call("ask_tool", prompt="Is it right?", model_file="lp.mod",
                                                data_file="lp.dat")))
    assert "cap binds" in str(answer)
    fake.requests.clear()
    fake.reply("draft", GOOD, "Make 3 of x and 1 of y for a value of 11.")
    result = value_of(keep(answers, server.call("insight_tool", prompt="Maximise 3x + 2y.", provider="openai")))
    assert result["results"]["objective_value"] == pytest.approx(GOOD_OPTIMUM)
    assert "Make 3 of x and 1 of y" in result["markdown"]
    assert "Translate the following optimization solution" in fake.text_of(fake.chats()[-1])


@pytest.mark.parametrize("status", [401, 429, 500])
def test_provider_failures_are_one_line_errors_without_keys(server, fake, answers, status):
    fake.script.clear()
    fake.fail(status, "scripted failure", times=20)
    message = error_of(keep(answers, server.call("generate_tool", prompt="p", model_file="f.mod", data_file="f.dat")))
    assert "generate_tool" in message
    fake.script.clear()


def test_a_provider_error_that_echoes_the_key_in_pieces_is_withheld(fake, root, tmp_path):
    # A project key as OpenAI issues them, echoed by a proxy in JSON fields of 4: the answer
    # keeps the status and says why the provider's words are missing.
    key = "sk-proj-" + "".join(random.Random(7).choice(string.ascii_letters + string.digits + "-_") for _ in range(96))
    (root / "w.mod").write_text(GOOD_MODEL, encoding="utf-8")
    (root / "w.dat").write_text(GOOD_DATA, encoding="utf-8")
    env = {"OPENAI_BASE_URL": fake.url + "/v1", "OPENAI_API_KEY": key}
    srv = StdioServer(script("zemra-assistant-server"), cwd=root, env=env)
    try:
        fake.script.clear()
        fields = json.dumps({f"k{i}": key[i:i + 4] for i in range(0, len(key), 4)})
        fake.fail(400, f"proxy refused credentials {fields}")
        message = error_of(srv.call("ask_tool", prompt="?", model_file="w.mod", data_file="w.dat"))
        assert "(HTTP 400)" in message and "message was withheld because it may echo the API key" in message
        own = key[len("sk-proj-"):]
        assert not any(own[i:i + 4] in message for i in range(len(own) - 3)), message
    finally:
        fake.script.clear()
        srv.close()


def test_the_process_ends_when_stdin_closes(root):
    proc = raw_stdio_server([script("zemra-assistant-server")], root, "Quorin MCP")
    proc.stdin.close()
    assert proc.wait(timeout=60) == 0


def test_a_huge_draft_is_checked_under_the_limits_and_the_server_keeps_answering(fake, root):
    # The layer compiles every draft a provider returns; in the server that runs in a child
    # with the solves' time and memory limits, and the next attempt learns which limit it hit.
    env = {"OPENAI_BASE_URL": fake.url + "/v1", "OPENAI_API_KEY": OPENAI_KEY,
           "ZEMRA_MCP_SOLVE_TIMEOUT": "20", "ZEMRA_MCP_MEMORY_LIMIT": "1G"}
    huge = reply("range I = 1..10000000;\ndvar float+ x[I];\nminimize sum(i in I) x[i];\n"
                 "subject to { forall(i in I) x[i] >= 1; }\n", data="")
    srv = StdioServer(script("zemra-assistant-server"), cwd=root, env=env)
    try:
        fake.script.clear()
        fake.requests.clear()
        fake.reply("draft", huge, GOOD)
        call = srv.submit("generate_tool", prompt="p", model_file="h.mod", data_file="h.dat")
        # a check of seconds, pings of milliseconds: a server busy with the check answers at most
        # the one ping that waited for it
        assert srv.pings_while(lambda: not call.done()) >= 2
        assert value_of(call.result())["compiled"]
        assert "memory limit of 1 GiB (set by ZEMRA_MCP_MEMORY_LIMIT)" in fake.text_of(fake.chats()[2])
    finally:
        srv.close()


def files_under(*folders):
    """(name, text) of every regular file below the folders, links not followed."""
    found = []
    for folder in folders:
        for top, _, names in os.walk(folder):
            for name in names:
                path = pathlib.Path(top, name)
                if path.is_file() and not path.is_symlink():
                    found.append((name, path.read_text(encoding="utf-8")))
    return sorted(found)


def link_in_place_of_folder(sub, outside):
    sub.rename(sub.with_name("sub_was"))
    sub.symlink_to(outside, target_is_directory=True)


def new_folder_in_place(sub, outside):
    sub.rename(sub.with_name("sub_was"))
    sub.mkdir()


def folder_moved_out(sub, outside):
    sub.rename(outside / "moved")


def link_in_place_of_file(sub, outside):
    (sub / "g.mod").unlink()
    (sub / "g.mod").symlink_to(outside / "g.mod")


@pytest.mark.parametrize("swap, refused", [
    (link_in_place_of_folder, True),
    (new_folder_in_place, True),
    (folder_moved_out, True),
    (link_in_place_of_file, False),  # the rename replaces the link, never the file it names
])
def test_a_folder_swapped_while_the_model_answers_gets_no_write(server, fake, root, tmp_path, answers, swap, refused):
    case = root / ("swap_" + swap.__name__)
    sub = case / "sub"
    sub.mkdir(parents=True)
    (sub / "g.mod").write_text("old model", encoding="utf-8")
    (sub / "g.dat").write_text("old data", encoding="utf-8")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "g.mod").write_text("outside model", encoding="utf-8")
    fake.script.clear()
    fake.act(lambda: swap(sub, outside))
    fake.reply("draft", GOOD)
    result = keep(answers, server.call("generate_tool", prompt="p", model_file=str(sub / "g.mod"),
                                       data_file=str(sub / "g.dat")))
    assert (outside / "g.mod").read_text(encoding="utf-8") == "outside model"
    if refused:
        message = error_of(result)
        assert f"the folder '{sub}' changed while the model was being generated" in message
        # no file written, no staging file left, wherever the folder went
        assert files_under(case, outside) == [("g.dat", "old data"), ("g.mod", "old model"), ("g.mod", "outside model")]
    else:
        assert value_of(result)["files_written"]
        assert not (sub / "g.mod").is_symlink()
        assert (sub / "g.mod").read_text(encoding="utf-8") == GOOD_MODEL
        assert (sub / "g.dat").read_text(encoding="utf-8") == GOOD_DATA
        assert sorted(p.name for p in sub.iterdir()) == ["g.dat", "g.mod"]


def test_a_draft_that_does_not_compile_leaves_the_files_and_comes_back_in_the_record(server, fake, root, answers):
    (root / "kept.mod").write_text("old model", encoding="utf-8")
    fake.script.clear()
    fake.reply(*[reply("this is not a model at all ;;;\n")] * 6)
    stats = value_of(keep(answers, server.call("generate_tool", prompt="p", model_file="kept.mod",
                                               data_file="kept.dat", iterations=2)))
    fake.script.clear()
    assert stats["compiled"] is False and stats["files_written"] is False
    assert "this is not a model at all ;;;" in stats["draft_model"]
    assert isinstance(stats["draft_data"], str)
    assert f"'{root / 'kept.mod'}' and '{root / 'kept.dat'}' were left as they were" in stats["summary"]
    assert (root / "kept.mod").read_text(encoding="utf-8") == "old model"
    assert not (root / "kept.dat").exists()  # both stay as they were: the missing one is not created
    assert not [p for p in root.iterdir() if p.name.startswith(".")]


@pytest.fixture
def slow(fake, tmp_path):
    """A provider that holds every chat request until released (at most 30 s), a working
    folder with a model and its data, and an empty folder as the server's TMPDIR."""
    work, temp = tmp_path / "work", tmp_path / "temp"
    work.mkdir()
    temp.mkdir()
    (work / "lp.mod").write_text(GOOD_MODEL, encoding="utf-8")
    (work / "lp.dat").write_text(GOOD_DATA, encoding="utf-8")
    fake.script.clear()
    fake.requests.clear()
    fake.reply(*[GOOD] * 60)
    fake.hold(30)
    yield work, temp, {"OPENAI_BASE_URL": fake.url + "/v1", "OPENAI_API_KEY": OPENAI_KEY, "TMPDIR": str(temp)}
    fake.release()
    fake.script.clear()


def wait_for_chats(fake, n):
    deadline = time.monotonic() + 30
    while len(fake.chats()) < n:
        assert time.monotonic() < deadline, "the calls never reached the provider"
        time.sleep(0.05)


def test_calls_waiting_on_a_slow_provider_hold_no_thread_of_the_sdk(fake, slow):
    # The SDK reads its input on its pool of 40 threads: 45 calls waiting on the provider must
    # leave pings, a cancellation and the end of input readable.
    work, temp, env = slow
    srv = StdioServer(script("zemra-assistant-server"), cwd=work, env=env)
    try:
        # The client gives up after 2 s and sends notifications/cancelled.
        cancelled = srv.start(lambda s: s.call_tool("generate_tool", {"prompt": "p", "model_file": "g.mod",
                                                                      "data_file": "g.dat", "iterations": 1},
                                                    read_timeout_seconds=2))
        wait_for_chats(fake, 1)
        asks = [srv.submit("ask_tool", prompt="Is it right?", model_file="lp.mod", data_file="lp.dat")
                for _ in range(45)]
        # None of the calls can end before the provider is released: every ping answered
        # meanwhile was read with the asks waiting.
        until = time.monotonic() + 4
        while time.monotonic() < until:
            srv.ping(timeout=20)
            time.sleep(0.05)
        assert cancelled.exception(20) is not None
        assert not any(a.done() for a in asks)
        fake.release()
        for a in asks:
            assert "maximize" in str(value_of(a.result(60)))
        deadline = time.monotonic() + 30
        while list(temp.iterdir()) and time.monotonic() < deadline:  # the cancelled call ends after its reply
            time.sleep(0.1)
        assert list(temp.iterdir()) == []
        assert sorted(p.name for p in work.iterdir()) == ["lp.dat", "lp.mod"]  # the cancelled call wrote nothing
    finally:
        fake.release()
        srv.close()


def test_cancelled_asks_give_their_places_back_at_once(fake, slow):
    # The provider calls run on at most 40 threads; 40 asks cancelled while the provider holds
    # them (for 30 s) leave every place free for the calls that follow.
    work, temp, env = slow
    srv = StdioServer(script("zemra-assistant-server"), cwd=work, env=env)
    try:
        asks = [srv.start(lambda s: s.call_tool("ask_tool", {"prompt": "?", "model_file": "lp.mod",
                                                             "data_file": "lp.dat"}, read_timeout_seconds=5))
                for _ in range(40)]
        wait_for_chats(fake, 40)
        for a in asks:  # the client gives up after 5 s and sends notifications/cancelled
            assert a.exception(30) is not None
        assert "gpt-5" in items_of(srv.call("list_models_tool", timeout=20))
    finally:
        fake.release()
        srv.close()


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def connections_of(pid, port):
    """The TCP connections that process `pid` holds to `port` (IPv4)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[len("socket:["):-1])
    with open(f"/proc/{pid}/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return sum(1 for row in rows if int(row[2].split(":")[1], 16) == port and row[9] in inodes)


def asks_cancelled_at_the_provider(fake, n, provider):
    """A client job: `n` asks, each cancelled by the client (notifications/cancelled) once the
    provider holds all of them."""
    async def job(session):
        reached = len(fake.chats()) + n
        arguments = {"prompt": "?", "model_file": "lp.mod", "data_file": "lp.dat", "provider": provider}
        asks = [asyncio.ensure_future(session.call_tool("ask_tool", arguments)) for _ in range(n)]
        deadline = time.monotonic() + 60
        while len(fake.chats()) < reached and time.monotonic() < deadline:
            await asyncio.sleep(0.05)
        for a in asks:
            a.cancel()
        return len(fake.chats()) >= reached, await asyncio.gather(*asks, return_exceptions=True)
    return job


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize("provider", ["openai", "google", "ollama"])
def test_cancelled_asks_close_their_requests_and_end_their_threads(fake, slow, provider):
    # 120 asks cancelled while the provider holds them far longer than the test waits: only
    # closing their requests ends their threads. An ask not cancelled meanwhile keeps its
    # request and gets its answer.
    work, temp, env = slow
    env = {**env, "GEMINI_API_KEY": GEMINI_KEY, "GOOGLE_GEMINI_BASE_URL": fake.url, "OLLAMA_HOST": fake.url}
    fake.reply(*[GOOD] * 200)  # the held requests each take a reply when released
    fake.hold(600)
    srv = StdioServer(script("zemra-assistant-server"), cwd=work, env=env)
    try:
        kept = srv.submit("ask_tool", prompt="?", model_file="lp.mod", data_file="lp.dat", provider=provider)
        wait_for_chats(fake, 1)
        before = threads_of(srv.pid), connections_of(srv.pid, fake.port)
        for _ in range(4):  # 30 at a time, within the 40 places (one of them the kept ask's)
            reached, ends = srv.run(asks_cancelled_at_the_provider(fake, 30, provider))
            assert reached and all(isinstance(e, asyncio.CancelledError) for e in ends), ends

        def held():
            return threads_of(srv.pid), connections_of(srv.pid, fake.port)

        deadline = time.monotonic() + 30
        while not all(now <= then for now, then in zip(held(), before)):
            assert time.monotonic() < deadline, (before, held())
            time.sleep(0.1)
        assert not kept.done()
        fake.release()
        assert "maximize" in str(value_of(kept.result(60)))
    finally:
        fake.release()
        srv.close()


def test_closing_stdin_while_calls_wait_on_the_provider_leaves_no_private_folder(fake, slow):
    work, temp, env = slow
    srv = StdioServer(script("zemra-assistant-server"), cwd=work, env=env)
    try:
        calls = [srv.submit("generate_tool", prompt="p", model_file="g.mod", data_file="g.dat")]
        wait_for_chats(fake, 1)
        calls += [srv.submit("ask_tool", prompt="?", model_file="lp.mod", data_file="lp.dat") for _ in range(44)]
        wait_for_chats(fake, 40)
        assert {p.name.split("_")[1] for p in temp.iterdir()} == {"generate", "ask"}
    finally:
        srv.close()  # the client closes stdin, and sends SIGTERM past 2 s
    assert srv.returncode == 0  # it left before the SIGTERM: the calls waiting held it up not
    assert list(temp.iterdir()) == []
    fake.release()
    time.sleep(0.5)
    assert sorted(p.name for p in work.iterdir()) == ["lp.dat", "lp.mod"]


def test_closing_stdin_while_calls_wait_ends_the_server_at_once(fake, slow):
    work, temp, env = slow
    proc = raw_stdio_server([script("zemra-assistant-server")], work, "Quorin MCP", env=env)
    try:
        for i in range(45):
            send(proc, {"jsonrpc": "2.0", "id": 2 + i, "method": "tools/call", "params": {
                "name": "ask_tool", "arguments": {"prompt": "?", "model_file": "lp.mod", "data_file": "lp.dat"}}})
        wait_for_chats(fake, 40)
        proc.stdin.close()
        assert proc.wait(timeout=15) == 0  # the provider holds the calls for 30 s
        assert list(temp.iterdir()) == []
    finally:
        if proc.poll() is None:
            proc.kill()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_ends_the_server_while_calls_wait_and_leaves_nothing(fake, slow, sig):
    work, temp, env = slow
    proc = raw_stdio_server([script("zemra-assistant-server")], work, "Quorin MCP", env=env)
    try:
        send(proc, {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {
            "name": "generate_tool", "arguments": {"prompt": "p", "model_file": "g.mod", "data_file": "g.dat"}}})
        for i in range(5):
            send(proc, {"jsonrpc": "2.0", "id": 3 + i, "method": "tools/call", "params": {
                "name": "ask_tool", "arguments": {"prompt": "?", "model_file": "lp.mod", "data_file": "lp.dat"}}})
        wait_for_chats(fake, 6)
        assert {p.name.split("_")[1] for p in temp.iterdir()} == {"generate", "ask"}
        proc.send_signal(sig)
        assert proc.wait(timeout=15) == -sig  # the provider holds the calls for 30 s
        assert list(temp.iterdir()) == [] and workers_in(work) == []
    finally:
        if proc.poll() is None:
            proc.kill()
    fake.release()
    time.sleep(0.5)
    assert sorted(p.name for p in work.iterdir()) == ["lp.dat", "lp.mod"]
