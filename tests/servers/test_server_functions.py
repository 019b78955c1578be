"""The servers' module functions called in-process: signatures, argument checks, solver and
provider names, and how a generation reaches its back end."""

import asyncio
import importlib
import inspect
import pathlib
import threading

import pytest

import zemra.solve_server as solve_server


@pytest.fixture(scope="module")
def assistant():
    return importlib.import_module("zemra.assistant_server")


@pytest.mark.parametrize(
    "name, normalized, backend",
    [
        (None, "scipy", "scipy"),
        ("", "scipy", "scipy"),
        (" HiGHS ", "scipy", "scipy"),
        ("SCIPY", "scipy", "scipy"),
        ("Gurobi\n", "gurobi", "gurobi"),
        ("\tMYSOLVER", "mysolver", "scipy"),
        ("   ", "", "scipy"),
    ],
)
def test_solver_names(assistant, name, normalized, backend):
    for module in (solve_server, assistant):
        assert module._normalize_solver(name) == normalized
        assert module._solve_backend(solver=name) == backend


def test_solver_name_must_be_a_text(assistant):
    class Name(str):
        pass

    for module in (solve_server, assistant):
        for fn in (module._normalize_solver, module._solve_backend):
            with pytest.raises(TypeError, match=r"Argument 'solver' has incorrect type \(expected str, got int\)"):
                fn(1)
            with pytest.raises(TypeError, match="got Name"):
                fn(Name("highs"))


def test_signatures_show_the_declared_parameters_and_keep_their_defaults(assistant, monkeypatch):
    monkeypatch.setattr(solve_server, "DEFAULT_SOLVER", "gurobi")
    monkeypatch.setattr(assistant, "DEFAULT_PROVIDER", "ollama")
    for name in ("solve_from_files", "export_py_from_files", "solve_files_tool", "_compile_to_python",
                 "solve_strings_tool", "export_py_strings_tool"):
        fn = getattr(solve_server, name)
        assert fn.__defaults__ == (None, "highs"), name
        assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in inspect.signature(fn).parameters.values())
    assert solve_server.solve_from_files.__annotations__ == {
        "model_path": "PathLike", "data_path": "Optional[PathLike]", "solver": "str", "return": "dict"
    }
    assert solve_server.solve_files_tool.__annotations__["data_path"] == "Optional[str]"
    assert solve_server._read_text.__doc__ is None
    assert assistant.list_models_tool.__defaults__ == ("openai", None)
    assert assistant.insight_tool.__defaults__ == (None, None, 5, "highs")
    params = inspect.signature(assistant._ask_for_feedback).parameters
    assert [p.kind for p in params.values()] == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 3 + [
        inspect.Parameter.KEYWORD_ONLY] * 2
    with pytest.raises(TypeError):
        assistant._ask_for_feedback("p", "m.mod", "d.dat", "gpt-5")
    assert assistant.METHODS is assistant.list_methods_tool()
    assert solve_server.METHODS == assistant.METHODS


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: solve_server.solve_from_strings(None), "Argument 'model_text' has incorrect type (expected str, got NoneType)"),
        (lambda: solve_server.export_py_from_files("x.mod", solver=None), "Argument 'solver' has incorrect type"),
        (lambda: solve_server.solve_from_files("x.mod", None, None), "Argument 'solver' has incorrect type"),
        # the tools that run a child are coroutine functions: their checks run when awaited
        (lambda: asyncio.run(solve_server.export_py_strings_tool("m", 3)), "TypeError: Argument 'data_text' has incorrect type"),
        (lambda: asyncio.run(solve_server.export_py_files_tool(pathlib.Path("x.mod"))), "TypeError: Argument 'model_path'"),
    ],
)
def test_arguments_are_checked_before_any_work(call, message):
    with pytest.raises(Exception) as info:
        call()
    assert message in str(info.value)


@pytest.mark.parametrize(
    "compiled, outcome",
    [
        (("tree", "program", {}), "program"),
        (("tree", None, {}), None),
        (("tree", "program"), ValueError("not enough values to unpack (expected 3, got 2)")),
        (("a", "b", "c", "d"), ValueError("too many values to unpack (expected 3)")),
    ],
)
def test_export_hands_back_the_second_of_three_results(monkeypatch, compiled, outcome):
    # Exports compile in the servers' child process; this is its handling of one request.
    from zemra import _solve_worker, zemra_kernel

    seen = {}

    class Compiler:
        def compile_model(self, model_text, data_text, solver):
            seen.update(model=model_text, data=data_text, solver=solver)
            return compiled

    monkeypatch.setattr(zemra_kernel, "OPLCompiler", Compiler)
    request = ("compile", "m", "", "gurobi")
    if isinstance(outcome, Exception):
        with pytest.raises(type(outcome), match=str(outcome).replace("(", r"\(").replace(")", r"\)")):
            _solve_worker.handle(request)
    else:
        assert _solve_worker.handle(request) == outcome
    assert seen == {"model": "m", "data": "", "solver": "gurobi"}


def test_export_compiles_in_a_child_with_the_normalised_solver_name():
    code = solve_server.export_py_from_strings("dvar float+ x; minimize x;", None, " Gurobi ")
    assert "gurobipy" in code
    with pytest.raises(ValueError, match="Unknown solver 'cplex'"):
        solve_server._compile_to_python("dvar float+ x; minimize x;", None, "cplex")


def test_provider_names(assistant):
    assert assistant._normalize_provider(None) == "openai"
    assert assistant._normalize_provider(" OpenAI ") == "openai"
    assert assistant._normalize_provider("GeMiNi") == "google"
    with pytest.raises(ValueError) as info:
        assistant._normalize_provider("   ")
    assert str(info.value) == "Unsupported provider '   '. Expected one of: gemini, google, ollama, openai."
    assert assistant._build_llm_kwargs(llm_model=" ", provider="gemini") == {"model_name": " ", "llm_provider": "google"}
    assert assistant._build_llm_kwargs("", "") == {}


def test_provider_listing_falls_back_when_the_enumeration_fails(assistant, monkeypatch):
    class Broken:
        def __iter__(self):
            raise RuntimeError("no enumeration")

    monkeypatch.setattr(assistant, "LLMProvider", Broken())
    assert assistant.list_providers() == ["openai", "google", "ollama"]


@pytest.mark.parametrize(
    "options, expected",
    [
        ({}, {"model_name": "gpt-5", "llm_provider": "openai"}),
        ({"provider": " Gemini"}, {"model_name": None, "llm_provider": "google"}),
        ({"provider": "ollama", "llm_model": "llama3.1"}, {"model_name": "llama3.1", "llm_provider": "ollama"}),
        ({"provider": "openai", "llm_model": ""}, {"model_name": "gpt-5", "llm_provider": "openai"}),
    ],
)
def test_the_async_back_end_gets_the_chosen_model_or_its_providers_default(assistant, monkeypatch, options, expected):
    calls = []

    async def generative_solve_async(prompt, model_file, data_file, **kwargs):
        calls.append((prompt, model_file, data_file, kwargs, threading.current_thread() is threading.main_thread()))
        await asyncio.sleep(0)
        return {"ok": True}

    monkeypatch.setattr(assistant, "_try_import_threadloom", lambda: generative_solve_async)

    async def from_a_running_loop():
        return assistant._generate_with_best_available_backend("p", "m.mod", "d.dat", iterations=2.9, **options)

    assert asyncio.run(from_a_running_loop()) == {"ok": True}
    (prompt, model_file, data_file, kwargs, on_main), = calls
    assert (prompt, model_file, data_file, on_main) == ("p", "m.mod", "d.dat", False)
    assert kwargs == {"iterations": 2, "return_statistics": True, **expected}


def test_the_sync_back_end_gets_only_the_options_given(assistant, monkeypatch):
    calls = []

    def generative_solve(*args, **kwargs):
        calls.append((args, kwargs))
        return None

    monkeypatch.setattr(assistant, "_try_import_threadloom", lambda: None)
    monkeypatch.setattr(assistant, "generative_solve", generative_solve)
    assert assistant._generate_with_best_available_backend("p", "m.mod", "d.dat", iterations=True) is None
    assert calls == [(("p", "m.mod", "d.dat"), {"iterations": 1, "return_statistics": True})]
    monkeypatch.setattr(assistant, "generative_solve", lambda *a, **k: "text")
    with pytest.raises(TypeError, match="Expected dict, got str"):
        assistant._generate_with_best_available_backend("p", "m.mod", "d.dat")
    with pytest.raises(TypeError, match=r"Argument 'iterations' has incorrect type \(expected int, got str\)"):
        assistant._generate_with_best_available_backend("p", "m.mod", "d.dat", iterations="3")
    with pytest.raises(ValueError, match="Unsupported provider 'x'"):
        assistant._generate_with_best_available_backend("p", "m.mod", "d.dat", provider="x")


def test_worker_threads_hand_back_results_and_the_same_exception(assistant):
    assert assistant._run_in_thread(lambda a, b, c=0: (a, b, c, threading.current_thread().name), 1, 2, c=3)[:3] == (1, 2, 3)
    error = KeyError("k")

    def fails():
        raise error

    with pytest.raises(KeyError) as info:
        assistant._run_in_thread(fails)
    assert info.value is error


@pytest.mark.parametrize("had_model", [True, False])
def test_generate_puts_the_old_model_back_when_the_data_file_cannot_be_replaced(assistant, monkeypatch, tmp_path,
                                                                                 had_model):
    import os
    import subprocess

    monkeypatch.chdir(tmp_path)
    if had_model:
        (tmp_path / "g.mod").write_text("old model")
    (tmp_path / "g.dat").write_text("old data")
    # An immutable data file: the rename that would replace it fails, after the model's.
    if subprocess.run(["chattr", "+i", str(tmp_path / "g.dat")], capture_output=True).returncode != 0:
        pytest.skip("chattr +i is not available here")

    def backend(prompt, model_file, data_file, **options):
        pathlib.Path(model_file).write_text("new model")
        pathlib.Path(data_file).write_text("new data")
        return {"model_file": model_file, "compiled": True}

    monkeypatch.setattr(assistant, "_generate_with_best_available_backend", backend)
    try:
        with pytest.raises(Exception, match="PermissionError"):
            asyncio.run(assistant.generate_tool("p", "g.mod", "g.dat"))
    finally:
        subprocess.run(["chattr", "-i", str(tmp_path / "g.dat")], check=True)
    assert sorted(os.listdir(tmp_path)) == (["g.dat", "g.mod"] if had_model else ["g.dat"])
    assert (tmp_path / "g.dat").read_text() == "old data"
    if had_model:
        assert (tmp_path / "g.mod").read_text() == "old model"


@pytest.mark.parametrize("answer, written", [
    ({"compiled": True, "summary": "done."}, True),
    ({"compiled": False, "summary": "still fails."}, False),
    ({}, False),  # a record that does not say the draft compiles
    (None, False),
])
def test_generate_writes_only_a_draft_that_compiles(assistant, monkeypatch, tmp_path, answer, written):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "g.mod").write_text("old model")

    def backend(prompt, model_file, data_file, **options):
        pathlib.Path(model_file).write_text("new model")
        pathlib.Path(data_file).write_text("new data")
        return answer

    monkeypatch.setattr(assistant, "_generate_with_best_available_backend", backend)
    record = asyncio.run(assistant.generate_tool("p", "g.mod", "g.dat"))
    assert record["files_written"] is written
    if written:
        assert (tmp_path / "g.mod").read_text() == "new model" and (tmp_path / "g.dat").read_text() == "new data"
        assert "draft_model" not in record
    else:
        assert (tmp_path / "g.mod").read_text() == "old model" and not (tmp_path / "g.dat").exists()
        assert (record["draft_model"], record["draft_data"]) == ("new model", "new data")
        assert record["summary"].endswith(f"'{tmp_path / 'g.mod'}' and '{tmp_path / 'g.dat'}' were left as they were; "
                                          "the draft is in draft_model and draft_data.")
    assert sorted(p.name for p in tmp_path.iterdir()) == (["g.dat", "g.mod"] if written else ["g.mod"])


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("model, data, line", [
    ('dvar float+ x; minimize x;\n{string} S = {"\ud800"};', None, 2),
    ("{string} S = ...; dvar float+ x; minimize x;", 'S = {"\udfff"};', 1),
])
def test_a_lone_surrogate_is_the_compilers_refusal_with_its_line(model, data, line, solver):
    # Text handed over as a Python str (a client or a language model) may hold one; the child
    # that solves it writes it to files first.
    from zemra.zemra_kernel import OPLSyntaxError

    with pytest.raises(OPLSyntaxError, match="lone surrogate") as e:
        solve_server.solve_from_strings(model, data, solver)
    assert e.value.lineno == line


def test_generate_keeps_the_files_when_the_back_end_writes_nothing(assistant, monkeypatch, tmp_path):
    # A back end that fails before writing (its wrapper answers None) leaves no draft files.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "g.mod").write_text("old model")
    monkeypatch.setattr(assistant, "_generate_with_best_available_backend", lambda *a, **k: None)
    record = asyncio.run(assistant.generate_tool("p", "g.mod", "g.dat"))
    assert record["files_written"] is False and (record["draft_model"], record["draft_data"]) == ("", "")
    assert (tmp_path / "g.mod").read_text() == "old model" and sorted(p.name for p in tmp_path.iterdir()) == ["g.mod"]
