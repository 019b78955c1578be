"""The "Quorin MCP" server as a client sees it, over stdio through the MCP SDK's client, with
a stand-in generative layer (stubs/stub_genai.py) installed in the server process: it reports
what reached it and fails, writes broken or slow models and answers in odd shapes at will.
test_assistant_with_genai.py drives the real layer."""

import json
import os
import pathlib
import re
import sys

import pytest
from mcp_client import StdioServer, error_of, items_of, value_of

STUBS = pathlib.Path(__file__).resolve().parent / "stubs"


def start(cwd, env=None):
    return StdioServer(sys.executable, args=[str(STUBS / "stub_genai.py")], cwd=cwd, env=env)


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    base = tmp_path_factory.mktemp("assistant_server")
    work = base / "work"
    (work / "out").mkdir(parents=True)
    outside = base / "outside"
    outside.mkdir()
    (work / "escape.mod").symlink_to(outside / "new.mod")  # dangling, pointing out
    (work / "notes.txt").write_text("OPENAI_API_KEY=sk-private\n", encoding="utf-8")
    os.mkfifo(work / "out" / "pipe.mod")  # no writer: a blind read waits forever
    os.mkfifo(work / "out" / "pipe.dat")
    return work


@pytest.fixture(scope="module")
def server(root):
    srv = start(root, env={"ZEMRA_MCP_SOLVE_TIMEOUT": "20"})
    yield srv
    srv.close()


def test_tools_are_listed_in_order_with_their_descriptions_and_schemas(server):
    assert server.initialize.server_info.name == "Quorin MCP"
    tools = {t.name: t for t in server.tools()}
    assert list(tools) == [
        "list_providers_tool",
        "list_models_tool",
        "list_methods_tool",
        "generate_tool",
        "ask_tool",
        "insight_tool",
    ]
    assert tools["list_methods_tool"].description.startswith("List available generative method choices.\n\n    Returns")
    assert "`OPENAI_API_KEY` or `GEMINI_API_KEY`" in tools["generate_tool"].description
    assert tools["insight_tool"].description.endswith("cleanup tool).\n    ")
    schema = {name: tools[name].input_schema for name in tools}
    assert schema["list_providers_tool"].get("properties", {}) == {}
    assert schema["list_models_tool"]["properties"]["provider"]["default"] == "openai"
    assert list(schema["generate_tool"]["properties"]) == [
        "prompt", "model_file", "data_file", "llm_model", "provider", "iterations"
    ]
    assert schema["generate_tool"]["required"] == ["prompt", "model_file", "data_file"]
    assert schema["generate_tool"]["properties"]["iterations"] == {"default": 5, "title": "Iterations", "type": "integer"}
    assert list(schema["ask_tool"]["properties"]) == ["prompt", "model_file", "data_file", "llm_model", "provider"]
    assert list(schema["insight_tool"]["properties"]) == ["prompt", "provider", "llm_model", "iterations", "solver"]
    assert schema["insight_tool"]["required"] == ["prompt"]
    assert schema["insight_tool"]["properties"]["solver"]["default"] == "highs"


def test_listings(server):
    assert items_of(server.call("list_providers_tool")) == ["openai", "google", "ollama"]
    assert items_of(server.call("list_models_tool")) == ["gpt-5", "gpt-4.1", "o3"]
    assert items_of(server.call("list_models_tool", provider=" Gemini ", prefix="gemini-2.5-f")) == ["gemini-2.5-flash"]
    assert items_of(server.call("list_models_tool", provider="ollama", prefix="")) == ["llama3.1", "qwen2.5"]
    methods = value_of(server.call("list_methods_tool"))
    assert len(methods) == 7 and methods[0] == ["Weftline", "zemra_drafting"] and methods[-1] == ["Reflexion", "zemra_reflexion"]
    message = error_of(server.call("list_models_tool", provider="Mistral "))
    assert "ValueError: Unsupported provider 'Mistral '. Expected one of: gemini, google, ollama, openai." in message


def test_generate_writes_both_files_and_reports_what_the_back_end_received(server, root):
    stats = value_of(
        server.call("generate_tool", prompt="pack items", model_file="out/k.mod", data_file="out/k.dat",
                    provider=" GEMINI", iterations=3)
    )
    assert stats["kwargs"] == {"llm_provider": "google"}
    assert stats["iterations"] == 3 and stats["return_statistics"] is True
    assert "int n = ...;" in (root / "out" / "k.mod").read_text(encoding="utf-8")
    assert (root / "out" / "k.dat").read_text(encoding="utf-8").startswith("n = 3;")
    stats = value_of(server.call("generate_tool", prompt="pack", model_file="out/k.mod", data_file="out/k.dat",
                                 llm_model="llama3.1", provider=""))
    assert stats["kwargs"] == {"model_name": "llama3.1"} and stats["iterations"] == 5
    # the statistics name the files as they are now, not the staging files the back end wrote
    assert (stats["model_file"], stats["data_file"]) == (str(root / "out" / "k.mod"), str(root / "out" / "k.dat"))
    assert sorted(n for n in os.listdir(root / "out") if not n.startswith("pipe")) == ["k.dat", "k.mod"]


def test_a_failed_generation_leaves_the_files_as_they_were(server, root):
    (root / "out" / "keep.mod").write_text("old model", encoding="utf-8")
    message = error_of(server.call("generate_tool", prompt="fail now", model_file="out/keep.mod",
                                   data_file="out/keep.dat"))
    assert message.endswith("ConnectionError: the provider at http://127.0.0.1:9 cannot be reached")
    assert (root / "out" / "keep.mod").read_text(encoding="utf-8") == "old model"
    assert not (root / "out" / "keep.dat").exists()
    assert not [n for n in os.listdir(root / "out") if n.startswith(".")]


def test_generate_replaces_both_files_or_neither(server, root):
    (root / "out" / "both.mod").write_text("old model", encoding="utf-8")
    (root / "out" / "both.dat").mkdir()  # the data file cannot take its place
    message = error_of(server.call("generate_tool", prompt="pack", model_file="out/both.mod",
                                   data_file="out/both.dat"))
    assert "IsADirectoryError" in message
    assert (root / "out" / "both.mod").read_text(encoding="utf-8") == "old model"
    assert not [n for n in os.listdir(root / "out") if n.startswith(".")]


@pytest.mark.parametrize(
    "tool, arguments, expected",
    [
        ("ask_tool", {"model_file": "out/pipe.mod", "data_file": "out/k.dat"}, "'out/pipe.mod' is not a regular file"),
        ("ask_tool", {"model_file": "out/k.mod", "data_file": "out/pipe.dat"}, "'out/pipe.dat' is not a regular file"),
        ("insight_tool", {"solver": "cplex"}, "ValueError: Unknown solver 'cplex'; accepted solvers are"),
        ("generate_tool", {"model_file": "../outside/a.mod", "data_file": "out/a.dat"}, "lies outside the folders"),
        ("generate_tool", {"model_file": "escape.mod", "data_file": "out/a.dat"}, "lies outside the folders"),
        ("generate_tool", {"model_file": "out/a.mod", "data_file": "out/a.txt"}, "is not a .dat file"),
        ("generate_tool", {"model_file": "out/a.mod", "data_file": "new/a.dat"}, "FileNotFoundError: the folder"),
        ("ask_tool", {"model_file": "notes.txt", "data_file": "out/k.dat"}, "is not a .mod file"),
        ("ask_tool", {"model_file": "/etc/passwd.mod", "data_file": "out/k.dat"}, "lies outside the folders"),
    ],
)
def test_bad_paths_fifos_and_solvers_are_refused(server, root, tool, arguments, expected):
    if tool == "ask_tool" and not (root / "out" / "k.mod").exists():
        value_of(server.call("generate_tool", prompt="pack", model_file="out/k.mod", data_file="out/k.dat"))
    message = error_of(server.call(tool, prompt="pack", **arguments))
    assert expected in message and "sk-private" not in message
    assert not (root.parent / "outside" / "new.mod").exists()
    assert not (root.parent / "outside" / "a.mod").exists()
    assert not (root / "out" / "a.mod").exists()


def test_ask_returns_the_back_ends_answer(server, root):
    value_of(server.call("generate_tool", prompt="pack", model_file="out/q.mod", data_file="out/q.dat"))
    answer = value_of(server.call("ask_tool", prompt="Is it right?", model_file="out/q.mod", data_file="out/q.dat",
                                  llm_model="", provider="ollama"))
    assert answer["kwargs"] == {"llm_provider": "ollama"}
    assert answer["prompt"] == "Is it right?"
    assert "FileNotFoundError" in error_of(server.call("ask_tool", prompt="?", model_file="out/none.mod",
                                                       data_file="out/q.dat"))


def test_insight_generates_solves_and_explains(server):
    result = value_of(server.call("insight_tool", prompt="Pack three items\ninto a bag of 5.", provider="gemini"))
    assert list(result) == ["model_path", "data_path", "stats", "results", "feedback", "markdown"]
    model, data = pathlib.Path(result["model_path"]), pathlib.Path(result["data_path"])
    assert model.parent == data.parent and model.parent.name.startswith("solve_server_")
    assert re.fullmatch(r"gen_zemra_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mod", model.name) and data.name == model.stem + ".dat"
    assert model.is_file() and data.is_file()
    assert abs(result["results"]["objective_value"] - 13) < 1e-6
    assert result["stats"]["kwargs"] == {"llm_provider": "google"}
    feedback = result["feedback"]
    assert feedback["kwargs"] == {"llm_provider": "google"}
    assert feedback["prompt"].startswith("Translate the following optimization solution into clear, non-technical "
                                         "language for a lay user. Include key findings and suggested next steps."
                                         "\n\nSolution:\n{\n  \"objective_value\": 13")
    assert result["markdown"] == (
        "# GenAI Insight\n\n## Problem Description\n\nPack three items\ninto a bag of 5.\n\n## Insight\n\n"
        + feedback["feedback"] + "\n"
    )


@pytest.mark.parametrize(
    "prompt, check",
    [
        ("broken model", lambda r: r["results"] == {"error": "Error solving generated model: Syntax error on line 2: "
                                                    "unexpected 'subject to', expected ';'"}),
        ("as-list", lambda r: r["markdown"].endswith('## Insight\n\n[\n  "first point",\n  "second point"\n]\n')),
        ("silent", lambda r: r["feedback"] == {"error": "Error generating feedback: no reply"}
         and r["markdown"].endswith('## Insight\n\n{\n  "error": "Error generating feedback: no reply"\n}\n')),
    ],
)
def test_insight_reports_failed_steps_in_its_result(server, prompt, check):
    result = value_of(server.call("insight_tool", prompt=prompt))
    assert check(result), result


def test_insight_solve_has_the_time_limit(root):
    srv = start(root, env={"ZEMRA_MCP_SOLVE_TIMEOUT": "1"})
    try:
        result = value_of(srv.call("insight_tool", prompt="slow model"))
        # The solver stops at what is left of the limit; where the machine is too slow even for
        # that, the server's kill ends the solve: either way the call is bounded by the limit.
        solved = result["results"]
        assert solved.get("status") == "TIME_LIMIT" or solved.get("error", "").startswith(
            "Error solving generated model: the solve was stopped after its time limit of 1 s"), solved
        assert items_of(srv.call("list_providers_tool")) == ["openai", "google", "ollama"]
    finally:
        srv.close()


def test_failed_generation_fails_the_insight_call(server):
    assert "ConnectionError" in error_of(server.call("insight_tool", prompt="fail"))
