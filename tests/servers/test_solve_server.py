"""The "Zemra MCP" server as a client sees it: started as a child process and driven over stdio
by the MCP SDK's client, with the server's working folder as the only allowed root."""

import json
import os
import pathlib
import pickle
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest
import pydantic_core
from mcp.shared.exceptions import MCPError
from mcp_client import StdioServer, error_of, raw_stdio_server, script, search_path, send, value_of, workers_in

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
OPTIMA = json.loads((EXAMPLES / "optima.json").read_text(encoding="utf-8"))["optima"]
SECRET = "sk-do-not-echo-4711"


def close(value, expected):
    return value is not None and abs(value - expected) <= 1e-6 * max(1.0, abs(expected))


@pytest.fixture(scope="module")
def root(tmp_path_factory):
    """The server's working folder: copies of three examples, a file that is no model, links
    that point out of the folder, and a source folder named like the package (a solve must
    still run the installed one)."""
    base = tmp_path_factory.mktemp("solve_server")
    work = base / "work"
    work.mkdir()
    for name in ("diet", "transport", "network"):
        shutil.copy(EXAMPLES / f"{name}.mod", work)
        shutil.copy(EXAMPLES / f"{name}.dat", work)
    (work / "zemra").mkdir()
    (work / "zemra" / "__init__.py").write_text("raise ImportError('the source folder was imported')\n")
    (work / "notes.txt").write_text(f"OPENAI_API_KEY={SECRET}\n", encoding="utf-8")
    outside = base / "outside"
    outside.mkdir()
    shutil.copy(EXAMPLES / "diet.mod", outside / "diet.mod")
    (outside / "secret.mod").write_text(f"{SECRET} = 1;\n", encoding="utf-8")
    (work / "escape.mod").symlink_to(outside / "secret.mod")
    (work / "linked").symlink_to(outside, target_is_directory=True)
    (work / "renamed.mod").symlink_to(work / "notes.txt")
    (work / "here").symlink_to(".")
    (work / "back").symlink_to(work)
    os.mkfifo(work / "x.mod")  # no writer: whoever opens it for reading blindly waits forever
    os.mkfifo(work / "x.dat")
    (work / "folder.mod").mkdir()
    with open(work / "big.mod", "wb") as f:  # sparse: costs no disk
        f.truncate(300 << 20)
    return work


@pytest.fixture(scope="module")
def server(root):
    srv = StdioServer(script("zemra-solve-server"), cwd=root)
    yield srv
    srv.close()


def test_tools_are_listed_in_order_with_their_descriptions_and_schemas(server):
    assert server.initialize.server_info.name == "Zemra MCP"
    tools = server.tools()
    assert [t.name for t in tools] == [
        "read_zemra_grammar_tool",
        "solve_files_tool",
        "export_py_files_tool",
        "solve_strings_tool",
        "export_py_strings_tool",
    ]
    by_name = {t.name: t for t in tools}
    assert by_name["read_zemra_grammar_tool"].description == "MCP tool returning the Zemra grammar as a string."
    assert by_name["read_zemra_grammar_tool"].input_schema.get("properties", {}) == {}
    assert by_name["solve_files_tool"].description.startswith(
        "Solve an optimization model from `.mod` and optional `.dat` files.\n\n    Args:\n"
    )
    assert by_name["solve_strings_tool"].description.endswith("        :func:`solve`.\n    ")
    assert by_name["export_py_files_tool"].description.startswith(
        "Compile an OPL model (and optional data) to Python source.\n\n    This tool reads"
    )
    assert by_name["export_py_strings_tool"].description.endswith("compiler are propagated to the caller.\n    ")
    for name, first in [
        ("solve_files_tool", "model_path"),
        ("export_py_files_tool", "model_path"),
        ("solve_strings_tool", "model_text"),
        ("export_py_strings_tool", "model_text"),
    ]:
        schema = by_name[name].input_schema
        second = first.replace("model", "data")
        assert list(schema["properties"]) == [first, second, "solver"]
        assert schema["required"] == [first]
        assert schema["properties"][first]["type"] == "string"
        assert schema["properties"][second]["default"] is None
        assert {"type": "null"} in schema["properties"][second]["anyOf"]
        assert schema["properties"]["solver"] == {"default": "highs", "title": "Solver", "type": "string"}


@pytest.mark.parametrize(
    "name, solver, relative",
    [("diet", "highs", True), ("transport", " SciPy ", False), ("network", "HiGHS", True), ("transport", "Gurobi\n", True)],
)
def test_solve_files_reaches_the_examples_optimum(server, root, name, solver, relative):
    model, data = (f"{name}.mod", f"{name}.dat") if relative else (str(root / f"{name}.mod"), str(root / f"{name}.dat"))
    result = value_of(server.call("solve_files_tool", model_path=model, data_path=data, solver=solver))
    assert result["status"] == "OPTIMAL"
    assert close(result["objective_value"], OPTIMA[name])


def test_solve_strings_reaches_the_examples_optimum_and_keeps_no_files(server, root):
    before = set(os.listdir(root))
    for name in ("diet", "network"):
        result = value_of(
            server.call(
                "solve_strings_tool",
                model_text=(EXAMPLES / f"{name}.mod").read_text(encoding="utf-8"),
                data_text=(EXAMPLES / f"{name}.dat").read_text(encoding="utf-8"),
            )
        )
        assert close(result["objective_value"], OPTIMA[name])
    # a model with inline data needs no data text
    result = value_of(
        server.call("solve_strings_tool", model_text="dvar float+ x; maximize 3 * x; subject to { x <= 4.5; }")
    )
    assert close(result["objective_value"], 13.5) and close(result["solution"]["x"], 4.5)
    assert set(os.listdir(root)) == before


# Gurobi on one thread, as the server's children run it: the solve without dual reductions calls
# the first model optimal at 3, and a point 1e-6 off a row scaled by 1e6 gave the second -6.
@pytest.mark.parametrize("model, status, optimum", [
    ("dvar float u; dvar int z; minimize 3 * u; subject to { (u >= 1) => (-3 * z <= 29); u <= 1000; z <= 100; }",
     "UNBOUNDED", None),
    ("dvar int x; dvar int z; dvar boolean b1; dvar boolean b2; dvar float w; minimize -5*b1 + 3*x + 1*z; subject to {"
     " x >= -1; x <= 2; z >= -1; z <= 2; w == 2500*x + 0.5; (1000000*w >= 500001); ((-1*z + 1000*x > 1998) => (b2 == 1)); }",
     "OPTIMAL", -3.0),
])
def test_a_gurobi_answer_on_one_thread_holds_as_written(server, model, status, optimum):
    result = value_of(server.call("solve_strings_tool", model_text=model, solver="gurobi"))
    assert result["status"] == status and result["objective_value"] == optimum


def test_export_returns_the_program_that_solves_the_model(server, root, tmp_path):
    from_files = value_of(server.call("export_py_files_tool", model_path="diet.mod", data_path="diet.dat"))
    from_texts = value_of(
        server.call(
            "export_py_strings_tool",
            model_text=(root / "diet.mod").read_text(encoding="utf-8"),
            data_text=(root / "diet.dat").read_text(encoding="utf-8"),
            solver="scipy",
        )
    )
    assert from_files == from_texts
    assert "linprog" in from_files
    program = tmp_path / "diet_program.py"
    program.write_text(from_files + "\nimport json\nprint(json.dumps(results_container['scipy_output']['objective_value']))\n")
    out = subprocess.run([sys.executable, str(program)], capture_output=True, text=True, timeout=120, check=True)
    assert close(json.loads(out.stdout.strip().splitlines()[-1]), OPTIMA["diet"])


def test_grammar_tool_returns_the_packaged_document(server):
    from importlib.resources import files

    document = (files("zemra") / "grammars" / "Zemra grammar.md").read_text(encoding="utf-8")
    assert value_of(server.call("read_zemra_grammar_tool")) == document
    assert "dvar" in document


@pytest.mark.parametrize(
    "tool, arguments, expected",
    [
        ("solve_strings_tool", {"model_text": "dvar float x; minimize x subject to { x >= 1; }"},
         "OPLSyntaxError: Syntax error on line 1"),
        ("export_py_strings_tool", {"model_text": "int n = ...; dvar float x[1..n]; minimize sum(i in 1..n) x[i];"},
         "SemanticError: Semantic error on line 1: the parameter 'n' is declared with '= ...'"),
        ("solve_files_tool", {"model_path": "missing.mod"}, "FileNotFoundError"),
        ("solve_strings_tool", {"model_text": 3}, "model_text Input should be a valid string"),
        ("export_py_files_tool", {}, "model_path Field required"),
        ("export_py_strings_tool", {"model_text": "dvar float x;", "solver": "cplex"}, "ValueError: Unknown solver 'cplex'"),
        ("solve_strings_tool", {"model_text": "dvar float+ x; minimize x;", "solver": "cplex"},
         "ValueError: Unknown solver 'cplex'; accepted solvers are 'scipy', 'highs', 'gurobi'"),
        ("solve_files_tool", {"model_path": "diet.mod", "data_path": "diet.dat", "solver": "CPLEX "},
         "ValueError: Unknown solver 'CPLEX '; accepted solvers are"),
        ("solve_strings_tool", {"model_text": "dvar float x; maximize x; subject to { x >= 1; }"}, None),
    ],
)
def test_failures_come_back_as_one_line_error_results_and_the_server_keeps_serving(server, tool, arguments, expected):
    result = server.call(tool, **arguments)
    if expected is None:  # an unbounded model is a result, not a failure
        assert value_of(result)["status"] != "OPTIMAL"
    else:
        assert expected in error_of(result)
    assert value_of(server.call("solve_files_tool", model_path="diet.mod", data_path="diet.dat"))["status"] == "OPTIMAL"


@pytest.mark.parametrize(
    "tool, arguments, expected",
    [
        ("solve_files_tool", {"model_path": "../outside/diet.mod"}, "lies outside the folders"),
        ("export_py_files_tool", {"model_path": "linked/diet.mod"}, "lies outside the folders"),
        ("solve_files_tool", {"model_path": "escape.mod"}, "lies outside the folders"),
        ("export_py_files_tool", {"model_path": "here/../outside/diet.mod"}, "lies outside the folders"),
        ("solve_files_tool", {"model_path": "diet.mod", "data_path": "/etc/hostname.dat"}, "lies outside the folders"),
        ("export_py_files_tool", {"model_path": "notes.txt"}, "is not a .mod file"),
        ("solve_files_tool", {"model_path": "renamed.mod"}, "is not a .mod file"),
        ("solve_files_tool", {"model_path": "diet.mod", "data_path": "notes.txt"}, "is not a .dat file"),
        ("export_py_files_tool", {"model_path": "x.mod"}, "ValueError: 'x.mod' is not a regular file"),
        ("solve_files_tool", {"model_path": "x.mod"}, "'x.mod' is not a regular file"),
        ("solve_files_tool", {"model_path": "diet.mod", "data_path": "x.dat"}, "'x.dat' is not a regular file"),
        ("export_py_files_tool", {"model_path": "folder.mod"}, "'folder.mod' is not a regular file (it is a folder)"),
        ("solve_files_tool", {"model_path": "big.mod"}, "'big.mod' is larger than the 256 MiB a file may have here"),
    ],
)
def test_paths_must_stay_inside_the_roots_and_name_model_files(server, tool, arguments, expected):
    message = error_of(server.call(tool, **arguments))
    assert expected in message
    assert SECRET not in message


@pytest.mark.parametrize(
    "path",
    ["linked/../work/diet.mod", "missing/../diet.mod", "here/here/./zemra/../diet.mod", "back/here/diet.mod",
     "notes.txt/../diet.mod", "{root}//here/./diet.mod"],
)
def test_paths_through_links_and_parents_reach_the_file_they_name(server, root, path):
    expected = value_of(server.call("export_py_files_tool", model_path="diet.mod", data_path="diet.dat"))
    assert value_of(server.call("export_py_files_tool", model_path=path.format(root=root), data_path="diet.dat")) == expected


def nested_folders(base, depth):
    """`depth` folders named d, one in the other, each holding a copy of diet.mod. The whole
    path may pass the system's limit: each folder is made inside the one before it."""
    model = (EXAMPLES / "diet.mod").read_bytes()
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
            out = os.open("diet.mod", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(out, model)
            os.close(out)
    finally:
        os.close(fd)


def remove_nested(folder):
    """Removes what nested_folders made, one level at a time (a recursive removal would pass
    Python's recursion limit)."""
    level, name = 0, folder.name
    while folder.exists():
        below = folder.with_name(f"{name}.{level}")
        if (folder / "d").exists():
            os.rename(folder / "d", below)
        for entry in folder.iterdir():
            entry.unlink()
        folder.rmdir()
        folder, level = below, level + 1


@pytest.fixture
def deep(root):
    folder = root / "deep"
    folder.mkdir()
    yield folder
    remove_nested(folder)


def test_a_path_is_refused_at_once_past_the_systems_limit_and_walked_within_it(server, root, deep):
    longest = os.pathconf("/", "PC_PATH_MAX") - 1
    depth = (longest - len("deep/diet.mod")) // 2
    nested_folders(deep, depth + 1)
    within = "deep/" + "d/" * depth + "diet.mod"
    assert len(within) <= longest < len(within) + 2
    expected = value_of(server.call("export_py_files_tool", model_path="diet.mod", data_path="diet.dat"))
    assert value_of(server.call("export_py_files_tool", model_path=within, data_path="diet.dat")) == expected
    past = "deep/" + "d/" * (depth + 1) + "diet.mod"
    message = error_of(server.call("export_py_files_tool", model_path=past, data_path="diet.dat"))
    assert f"model_path is longer than the {longest} bytes a path may have on this system" in message
    message = error_of(server.call("solve_files_tool", model_path="a/" * 20_000 + "x.mod", timeout=30))
    assert "is longer than" in message


def test_data_warnings_come_back_with_the_result(server):
    result = value_of(server.call("solve_strings_tool", model_text="dvar float+ x; minimize x + 1;",
                                  data_text="n = 3;\ncolour = 2;\n"))
    assert close(result["objective_value"], 1)
    assert len(result["warnings"]) == 2
    assert "'colour', which the model does not declare" in result["warnings"][1]
    assert value_of(server.call("solve_files_tool", model_path="diet.mod", data_path="diet.dat"))["warnings"] == []


def test_many_calls_on_fifos_fail_at_once_and_the_server_keeps_answering(server):
    calls = [server.submit("export_py_files_tool" if i % 2 else "solve_files_tool", model_path="x.mod")
             for i in range(45)]
    for call in calls:
        assert "is not a regular file" in error_of(call.result(30))
    server.ping()
    assert value_of(server.call("solve_files_tool", model_path="diet.mod", data_path="diet.dat"))["status"] == "OPTIMAL"


SECRET_MODEL = "dvar float+ sk_outside_secret; minimize sk_outside_secret + 7;"


@pytest.mark.parametrize("swapped", ["file", "folder"])
def test_a_link_swapped_in_after_the_check_is_never_followed(root, tmp_path, swapped):
    # Someone who can write inside a root swaps the checked file (or a folder on its path)
    # for a link out of the roots and back, as fast as they can, while solves come in. Whatever
    # state each solve meets, at its check or at its open, no answer holds the file outside;
    # what each state alone gives is settled first, with no swapping.
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "m.mod").write_text(SECRET_MODEL)
    box = root / f"race_{swapped}"
    inside = box / "m.mod"
    box.mkdir()
    inside.write_text("dvar float+ y; minimize y + 3;")
    real, link = (inside, outside / "m.mod") if swapped == "file" else (box, outside)
    spare = real.with_name(real.name + ".real")
    stop = threading.Event()

    def link_in():
        os.rename(real, spare)
        os.symlink(link, real)

    def real_back():
        os.unlink(real)
        os.rename(spare, real)

    def swap():
        while not stop.is_set():
            link_in()
            time.sleep(0.001)
            real_back()
            time.sleep(0.001)

    def judge(answer):
        if answer.is_error:
            message = error_of(answer)
            assert "sk_outside_secret" not in message
            assert any(m in message for m in ("changed while it was opened", "lies outside the folders",
                                              "FileNotFoundError", "cannot read the symbolic link")), message
            return message
        result = value_of(answer)
        assert "sk_outside_secret" not in json.dumps(result)
        assert close(result["objective_value"], 3)
        return None

    swapper = threading.Thread(target=swap)
    srv = StdioServer(script("zemra-solve-server"), cwd=root)
    try:
        assert judge(srv.call("solve_files_tool", model_path=f"race_{swapped}/m.mod")) is None
        link_in()
        assert "lies outside the folders" in judge(srv.call("solve_files_tool", model_path=f"race_{swapped}/m.mod"))
        real_back()
        swapper.start()
        answers = [a.result(120) for a in
                   [srv.submit("solve_files_tool", model_path=f"race_{swapped}/m.mod") for _ in range(24)]]
    finally:
        stop.set()
        if swapper.is_alive():
            swapper.join()
        srv.close()
    for answer in answers:
        judge(answer)


def test_roots_come_from_the_environment(root, tmp_path):
    other = tmp_path / "models"
    other.mkdir()
    shutil.copy(EXAMPLES / "diet.mod", other)
    shutil.copy(EXAMPLES / "diet.dat", other)
    srv = StdioServer(script("zemra-solve-server"), cwd=root, env={"ZEMRA_MCP_ROOTS": f"{tmp_path / 'none'}{os.pathsep}{other}"})
    try:
        ok = value_of(srv.call("solve_files_tool", model_path=str(other / "diet.mod"), data_path=str(other / "diet.dat")))
        assert close(ok["objective_value"], OPTIMA["diet"])
        # the working folder is no root once the variable names others
        assert "lies outside the folders" in error_of(srv.call("export_py_files_tool", model_path="diet.mod"))
    finally:
        srv.close()


def broken_rows(record):
    """The rows of SLACK_MODEL that the record's point breaks, and the objective it gives."""
    solution = record["solution"]

    def x(name, i):  # Gurobi's record names x[1] 'x[1]', HiGHS's 'x_1'
        return solution[f"{name}[{i}]"] if f"{name}[{i}]" in solution else solution[f"{name}_{i}"]

    rows = [sum(a * x("x", j) for j, a in enumerate(row, 1)) + x("under", i) - x("over", i) - b
            for i, (row, b) in enumerate(zip(_ROWS, HARD_B), 1)]
    objective = sum(x("over", i) + x("under", i) for i in range(1, len(_ROWS) + 1))
    return [r for r in rows if abs(r) > 1e-6], objective


def test_a_solve_that_reaches_the_time_limit_keeps_its_best_solution(root):
    srv = StdioServer(script("zemra-solve-server"), cwd=root, env={"ZEMRA_MCP_SOLVE_TIMEOUT": "3"})
    try:
        for solver in ("highs", "gurobi"):
            record = value_of(srv.call("solve_strings_tool", model_text=SLACK_MODEL, data_text=HARD_DATA, solver=solver))
            assert record["status"] == "TIME_LIMIT", record
            broken, objective = broken_rows(record)
            assert not broken and close(record["objective_value"], objective), (solver, record)
        # a solve that cannot reach its solver in time is still stopped at the limit
        started = time.monotonic()
        message = error_of(srv.call("solve_strings_tool", model_text=HUGE.format(n=3_000_000)))
        assert "TimeoutError: the solve was stopped after its time limit of 3 s" in message
        assert time.monotonic() - started < 60
        # compiling is no solve: it still answers
        assert "linprog" in value_of(srv.call("export_py_strings_tool", model_text="dvar float x; minimize x;"))
    finally:
        srv.close()


@pytest.mark.parametrize("limit, at_once, cores", [("1", 1, None), ("2", 1, None), ("3", 4, "0,1")],
                         ids=["1 s", "2 s", "3 s, four on two cores"])
def test_the_time_limit_runs_from_the_call_and_a_solve_that_reaches_it_keeps_its_point(root, limit, at_once, cores):
    # Starting the child, Gurobi and the model spend the limit too: the solver gets what is
    # left, and stops in time to check its point and answer, also where solves share cores.
    if cores and shutil.which("taskset") is None:
        pytest.skip("needs taskset")
    command, args = ("taskset", ["-c", cores, script("zemra-solve-server")]) if cores else (script("zemra-solve-server"), [])
    srv = StdioServer(command, args=args, cwd=root, env={"ZEMRA_MCP_SOLVE_TIMEOUT": limit})
    try:
        for solver in ("highs", "gurobi"):
            calls = [srv.submit("solve_strings_tool", model_text=SLACK_MODEL, data_text=HARD_DATA, solver=solver)
                     for _ in range(at_once)]
            for call in calls:
                record = value_of(call.result(300))
                assert record["status"] == "TIME_LIMIT", (solver, record)
                if "solution" not in record:
                    # on a loaded machine starting the child and sharing the cores can spend the
                    # whole limit before the solver finds a point: nothing to keep then, and none
                    # is made up
                    assert record.get("objective_value") is None, (solver, record)
                    continue
                broken, objective = broken_rows(record)
                assert not broken and close(record["objective_value"], objective), (solver, record)
    finally:
        srv.close()


def raw_server(root):
    return raw_stdio_server([script("zemra-solve-server")], root, "Zemra MCP")


def test_the_process_ends_when_stdin_closes(root):
    proc = raw_server(root)
    proc.stdin.close()
    assert proc.wait(timeout=60) == 0


def live_children(pid):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text()
        except (OSError, ValueError):
            continue
        fields = stat.rsplit(")", 1)[-1].split()
        if fields[1] == str(pid) and fields[0] != "Z":
            found.append(int(entry.name))
    return found


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_a_running_solve_ends_with_its_server(root, tmp_path, sig):
    # SIGTERM comes from process managers and from the SDK's own client 2 s after it closed
    # stdin; SIGKILL leaves the server no say, so the child removes the call's folder.
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    proc = raw_stdio_server([script("zemra-solve-server")], root, "Zemra MCP", env={"TMPDIR": str(scratch)})
    model = "range I = 1..600; dvar float+ x[I][I];\nminimize sum(i in I, j in I) (i + j) * x[i][j];\n" \
            "subject to { forall(i in I) sum(j in I) x[i][j] >= 1; }\n"
    send(proc, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                "params": {"name": "solve_strings_tool", "arguments": {"model_text": model}}})
    try:
        assert wait_for(lambda: live_children(proc.pid) and call_files(scratch), 30), "no solve started"
        children = live_children(proc.pid)
        proc.send_signal(sig)
        assert proc.wait(timeout=5) == -sig
    finally:
        if proc.poll() is None:
            proc.kill()
    # the solve itself needs several times longer
    assert wait_for(lambda: not any(alive(c) for c in children), 5), "the solve outlived its server"
    assert wait_for(lambda: not list(scratch.iterdir()), 10), list(scratch.iterdir())


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_a_server_killed_while_it_writes_a_calls_files_leaves_no_folder(root, tmp_path):
    # A model of 20 MB takes the server a while to write; killed outright at any moment of
    # that, its child (or nobody yet) removes the folder.
    model = "// " + "x" * (20 << 20) + "\ndvar float+ x; minimize x;\n"
    for delay in (0.0, 0.02, 0.05, 0.08, 0.12, 0.2, 0.4):
        scratch = tmp_path / f"tmp{delay}"
        scratch.mkdir()
        proc = raw_stdio_server([script("zemra-solve-server")], root, "Zemra MCP", env={"TMPDIR": str(scratch)})
        try:
            send(proc, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                        "params": {"name": "solve_strings_tool", "arguments": {"model_text": model}}})
            time.sleep(delay)
            children = live_children(proc.pid)
            proc.kill()
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
        assert wait_for(lambda: not any(alive(c) for c in children + live_children(proc.pid)), 30)
        assert wait_for(lambda: not list(scratch.iterdir()), 30), (delay, list(scratch.rglob("*")))


WORKER = [sys.executable, "-P", "-c", "from zemra._solve_worker import run; run()"]
SMALL = "dvar float+ x; minimize x; subject to { x >= 1; }\n"


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the worker makes its folder on Linux only")
@pytest.mark.parametrize("written, sent, reply_open", [
    (SMALL[:20], b"", True),          # the server went while it wrote the model: only the input closes
    (SMALL[:20], b"", False),         # ... and the reply pipe with it
    (SMALL, "half", True),            # the request ends mid-way
    (SMALL, b"no request", False),    # an error while reading, and no one to read the reply
    (SMALL, "whole", False),          # a solve whose server went before its reply
], ids=["model-cut", "model-cut-no-reply", "request-cut", "no-request-no-reply", "solved-no-reply"])
def test_a_worker_removes_its_folder_however_it_ends(tmp_path, written, sent, reply_open):
    # The worker as its server starts it (this process is its parent), in each way its server
    # may leave it: nobody but the worker is left to remove the folder it made.
    proc = subprocess.Popen(WORKER + [str(os.getpid()), "0", str(tmp_path / "zemra_mcp_")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        folder = pathlib.Path(proc.stdout.readline().decode().rstrip("\n"))
        assert folder.parent == tmp_path and folder.is_dir()
        (folder / "model.mod").write_text(written)
        request = pickle.dumps(("solve", str(folder / "model.mod"), None, "scipy", None, None))
        data = {"half": request[:len(request) // 2], "whole": request}.get(sent, sent)
        if not reply_open:
            proc.stdout.close()
        proc.stdin.write(data)
        proc.stdin.close()
        proc.wait(timeout=120)
        if reply_open:
            kind, value = pickle.loads(proc.stdout.read())
            assert kind == "error" and isinstance(value, (EOFError, pickle.UnpicklingError)), value
        assert list(tmp_path.iterdir()) == []
        assert b"Traceback" not in proc.stderr.read()  # a reply nobody reads ends it quietly
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[-1].split()[0]
    except OSError:
        return False
    return state != "Z"


HUGE = "range I = 1..{n}; dvar float+ x[I];\nminimize sum(i in I) x[i];\nsubject to {{ forall(i in I) x[i] >= 1; }}\n"


def wait_pinging(srv, call):
    """Pings the server until `call` is answered: it answers pings while the call runs (a
    call of seconds, pings of milliseconds; a server busy with the call answers at most the
    one ping that waited for it)."""
    assert srv.pings_while(lambda: not call.done()) >= 2
    return call.result()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_a_huge_export_runs_in_the_time_limited_child_and_pings_are_answered(root):
    srv = StdioServer(script("zemra-solve-server"), cwd=root, env={"ZEMRA_MCP_SOLVE_TIMEOUT": "3"})
    try:
        call = srv.submit("export_py_strings_tool", model_text=HUGE.format(n=1_000_000))
        started = time.monotonic()
        message = error_of(wait_pinging(srv, call))
        assert "TimeoutError: the compile was stopped after its time limit of 3 s" in message
        assert time.monotonic() - started < 30
        assert "linprog" in value_of(srv.call("export_py_strings_tool", model_text=HUGE.format(n=3)))
    finally:
        srv.close()


def test_past_the_memory_limit_the_child_fails_with_a_clear_error(root):
    srv = StdioServer(script("zemra-solve-server"), cwd=root, env={"ZEMRA_MCP_MEMORY_LIMIT": "1G"})
    try:
        for tool in ("export_py_strings_tool", "solve_strings_tool"):
            message = error_of(wait_pinging(srv, srv.submit(tool, model_text=HUGE.format(n=10_000_000))))
            assert "MemoryError" in message and "memory limit of 1 GiB (set by ZEMRA_MCP_MEMORY_LIMIT)" in message
        assert value_of(srv.call("solve_files_tool", model_path="diet.mod", data_path="diet.dat"))["status"] == "OPTIMAL"
    finally:
        srv.close()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_concurrent_solves_are_capped_and_the_rest_wait(root, tmp_path):
    work = tmp_path / "capped"
    work.mkdir()
    # Long enough to overlap, with a short answer (a long one keeps the test's client busy).
    model = "range I = 1..40000; dvar float+ x; minimize x; subject to { forall(i in I) x >= i / 1000; }"
    srv = StdioServer(script("zemra-solve-server"), cwd=work, env={"ZEMRA_MCP_MAX_SOLVES": "2"})
    try:
        calls = [srv.submit("solve_strings_tool", model_text=model) for _ in range(8)]
        most, answered = 0, 0
        while not all(c.done() for c in calls):
            most = max(most, len(workers_in(work)))
            srv.ping()
            answered += not all(c.done() for c in calls)
            time.sleep(0.02)
        assert most == 2 and answered >= 2
        for call in calls:
            assert close(value_of(call.result())["objective_value"], 40)
    finally:
        srv.close()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_closing_stdin_mid_call_ends_the_server_and_its_solve(root):
    proc = raw_server(root)
    send(proc, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                "params": {"name": "export_py_strings_tool", "arguments": {"model_text": HUGE.format(n=3_000_000)}}})
    deadline = time.monotonic() + 30
    while not (children := live_children(proc.pid)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert children, "no compile started"
    proc.stdin.close()
    assert proc.wait(timeout=10) == 0
    deadline = time.monotonic() + 5
    while any(alive(c) for c in children):
        assert time.monotonic() < deadline, "the compile outlived its server"
        time.sleep(0.1)


# A market split problem: 0-1 rows that branch and bound cannot settle in seconds, on either
# solver, within the size-limited Gurobi licence.
_SPLIT = random.Random(7)
_ROWS = [[_SPLIT.randint(0, 99) for _ in range(50)] for _ in range(6)]
HARD_MODEL = ("range I = 1..6; range J = 1..50; int a[I][J] = ...; int b[I] = ...;\n"
              "dvar boolean x[J];\nminimize sum(j in J) x[j];\n"
              "subject to { forall(i in I) sum(j in J) a[i][j] * x[j] == b[i]; }\n")
HARD_B = [sum(r) // 2 for r in _ROWS]
HARD_DATA = f"a = {_ROWS};\nb = {HARD_B};\n"
# The same rows with slack: feasible at once, its optimum as hard to prove. A solve stopped by
# a limit has a point to give.
SLACK_MODEL = ("range I = 1..6; range J = 1..50; int a[I][J] = ...; int b[I] = ...;\n"
               "dvar boolean x[J]; dvar float+ over[I]; dvar float+ under[I];\n"
               "minimize sum(i in I) (over[i] + under[i]);\n"
               "subject to { forall(i in I) sum(j in J) a[i][j] * x[j] + under[i] - over[i] == b[i]; }\n")
# HiGHS proves bounds for the big-M first (SciPy's linprog), then solves: an ERROR record
# naming the default big-M, from HiGHS's own verdict.
BIG_M_MODEL = "dvar float x; dvar boolean b; maximize x; subject to { b == 0 => x <= 5; }"


def big_m_verdict(srv):
    record = value_of(srv.call("solve_strings_tool", model_text=BIG_M_MODEL))
    assert record["status"] == "UNBOUNDED" and "unbounded past the default big-M" in record["message"], record


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_calls_waiting_for_a_place_hold_no_thread_and_pings_are_answered(tmp_path):
    # The SDK has 40 worker threads and reads its input on one of them: a call waiting for the
    # one place must not hold one.
    work = tmp_path / "queued"
    work.mkdir()
    srv = StdioServer(script("zemra-solve-server"), cwd=work,
                      env={"ZEMRA_MCP_MAX_SOLVES": "1", "ZEMRA_MCP_SOLVE_TIMEOUT": "4"})
    try:
        calls = [srv.submit("solve_strings_tool", model_text=HARD_MODEL, data_text=HARD_DATA) for _ in range(100)]
        most = 0

        def none_done():
            nonlocal most
            most = max(most, len(workers_in(work)))
            return not any(c.done() for c in calls)

        # With its threads held by waiting calls, the SDK would read no ping before a solve ends.
        assert srv.pings_while(none_done) >= 2 and most == 1
        until = time.monotonic() + 60
        while sum(c.done() for c in calls) < 2:  # the waiting calls go on, one after the other
            assert time.monotonic() < until
            most = max(most, len(workers_in(work)))
            time.sleep(0.05)
        assert most == 1
        for call in calls:
            if call.done():  # the solver stopped itself just before the server's limit
                assert value_of(call.result())["status"] == "TIME_LIMIT"
    finally:
        srv.close()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_each_childs_solver_runs_one_thread(tmp_path):
    work = tmp_path / "threads"
    work.mkdir()
    srv = StdioServer(script("zemra-solve-server"), cwd=work, env={"ZEMRA_MCP_SOLVE_TIMEOUT": "3"})
    try:
        for solver in ("highs", "gurobi"):
            call = srv.submit("solve_strings_tool", model_text=HARD_MODEL, data_text=HARD_DATA, solver=solver)
            most = 0
            while not call.done():
                for pid in workers_in(work):
                    try:
                        most = max(most, len(os.listdir(f"/proc/{pid}/task")))
                    except OSError:
                        pass
                time.sleep(0.01)
            # it ran to the limit: every thread the solver starts had time to show
            assert value_of(call.result())["status"] == "TIME_LIMIT"
            assert most == 1, solver
        # one thread also where HiGHS has already run for the bounds
        big_m_verdict(srv)
    finally:
        srv.close()


def memory_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError(field)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_a_large_answer_is_passed_on_and_pings_are_answered_meanwhile(root):
    # On plain pipes: the SDK's client takes seconds to read a large answer itself, which would
    # hide the server's pace.
    n = 1_000_000
    proc = raw_server(root)
    answers = {}

    def read():
        for line in proc.stdout:
            answers[json.loads(line).get("id")] = (time.monotonic(), line)

    threading.Thread(target=read, daemon=True).start()
    try:
        before = memory_kib(proc.pid, "VmRSS")
        send(proc, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                    "params": {"name": "solve_strings_tool", "arguments": {"model_text": HUGE.format(n=n)}}})
        ping, answered = 100, 0
        until = time.monotonic() + 180
        while 2 not in answers:
            assert time.monotonic() < until
            ping += 1
            sent = time.monotonic()
            send(proc, {"jsonrpc": "2.0", "id": ping, "method": "ping"})
            while ping not in answers:
                assert time.monotonic() - sent < 30
                time.sleep(0.002)
            answered += 2 not in answers
            time.sleep(0.02)
        # answered while the solve ran and its answer was made (a server busy with it answers
        # at most the one ping that waited)
        assert answered >= 2
        line = answers[2][1]
        # The answer's text passes through: the server holds a few copies of it on the way
        # out (the SDK's own among them), never the record's million objects.
        grown = memory_kib(proc.pid, "VmHWM") - before
        assert grown * 1024 < 6 * len(line), (grown, len(line))
        result = json.loads(line)["result"]
        assert not result.get("isError") and "structuredContent" not in result
        (item,) = result["content"]
        record = json.loads(item["text"])
        # the text the SDK itself writes for a returned record
        assert item["text"] == pydantic_core.to_json(record, indent=2).decode()
        assert record["status"] == "OPTIMAL" and close(record["objective_value"], n)
        assert len(record["solution"]) == n
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)


@pytest.mark.parametrize(
    "variable, value, expected",
    [
        ("ZEMRA_MCP_SOLVE_TIMEOUT", "2147484", "a positive number of seconds of at most 2147483, not '2147484'"),
        ("ZEMRA_MCP_SOLVE_TIMEOUT", "1e7", "of at most 2147483"),
        ("ZEMRA_MCP_SOLVE_TIMEOUT", "86400000", "of at most 2147483"),
        ("ZEMRA_MCP_SOLVE_TIMEOUT", "1e308", "of at most 2147483"),
        ("ZEMRA_MCP_SOLVE_TIMEOUT", "-1", "of at most 2147483"),
        ("ZEMRA_MCP_MEMORY_LIMIT", "64M", "a size of at least 384M, such as 4G or 512M, not '64M'"),
        ("ZEMRA_MCP_MEMORY_LIMIT", "383M", "a size of at least 384M"),
        ("ZEMRA_MCP_MAX_SOLVES", "0", "a positive whole number, not '0'"),
    ],
)
def test_a_setting_the_calls_could_not_use_stops_the_server_at_start(root, variable, value, expected):
    for command in ("zemra-solve-server", "zemra-assistant-server"):
        out = subprocess.run([script(command)], cwd=root, input=b"", capture_output=True, timeout=60,
                             env={**os.environ, **search_path(), variable: value})
        message = out.stderr.decode()
        assert out.returncode == 1, message
        assert message.startswith(f"{command}: the environment variable {variable} must be ")
        assert expected in message and out.stdout == b""


def test_at_the_edges_of_the_settings_a_model_solves_and_the_memory_limit_is_named(root):
    # Every answer the limit causes says so, wherever the work ran short: generating the model,
    # loading a library, HiGHS or Gurobi at work.
    srv = StdioServer(script("zemra-solve-server"), cwd=root,
                      env={"ZEMRA_MCP_SOLVE_TIMEOUT": "2147483", "ZEMRA_MCP_MEMORY_LIMIT": "384M"})
    try:
        for solver, sizes in [("highs", (1, 200_000, 400_000, 800_000, 1_600_000)), ("gurobi", (1, 400_000, 1_600_000))]:
            for n in sizes:
                result = srv.call("solve_strings_tool", model_text=HUGE.format(n=n), solver=solver)
                if n == 1 or not result.is_error:
                    assert close(value_of(result)["objective_value"], n), (solver, n)
                    continue
                message = error_of(result)
                if solver == "gurobi" and "size-limited license" in message:
                    continue
                assert "MemoryError" in message, (solver, n, message)
                assert "its memory limit of 384 MiB (set by ZEMRA_MCP_MEMORY_LIMIT)" in message
        # a failure of the model's own keeps its words
        big_m_verdict(srv)
        assert "OPLSyntaxError" in error_of(srv.call("solve_strings_tool", model_text="dvar float x; minimize x x;"))
    finally:
        srv.close()


@pytest.mark.parametrize(
    "model, solver, expected",
    [
        ("dvar float MemoryError; dvar boolean b; maximize MemoryError; subject to { b == 0 => MemoryError <= 5; }",
         "highs", "the default big-M"),
        ('string s = "Out of memory"; dvar float+ x; minimize x; subject to { x >= s; }', "highs",
         "SemanticError (line 1): Non-numeric value 'Out of memory'"),
        ('{string} S = {"bad_alloc"}; dvar float+ x[S]; minimize sum(s in S) x[s]; subject to { x["MemoryError"] >= 1; }',
         "gurobi", "SemanticError (line 1): 'x' has no index value 'MemoryError'"),
        ("dvar float+ x; minimize bad_alloc;", "highs", "name 'bad_alloc' is not declared"),
        ("dvar float+ x; minimize bad_alloc;", "gurobi", "name 'bad_alloc' is not declared"),
    ],
)
def test_words_in_a_model_never_blame_the_memory_limit(server, model, solver, expected):
    result = server.call("solve_strings_tool", model_text=model, solver=solver)
    if result.is_error:
        message = error_of(result)
        assert "memory limit" not in message and expected in message, message
    else:
        record = value_of(result)
        assert record["status"] in {"ERROR", "UNBOUNDED"} and expected in record["message"], record


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def call_files(scratch):
    """The files of the calls in flight: each call's folder in the temporary folder."""
    return sorted(str(p.relative_to(scratch)) for p in scratch.rglob("*") if p.is_file())


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_a_cancelled_solve_ends_its_child_and_frees_its_place_at_once(tmp_path):
    work, scratch = tmp_path / "cancelled", tmp_path / "tmp"
    work.mkdir()
    scratch.mkdir()
    srv = StdioServer(script("zemra-solve-server"), cwd=work,
                      env={"ZEMRA_MCP_MAX_SOLVES": "1", "ZEMRA_MCP_SOLVE_TIMEOUT": "300", "TMPDIR": str(scratch)})
    small = "dvar float+ x; minimize x + 1;"
    try:
        for _ in range(2):  # a place lost the first time leaves none for the second
            # the client gives up after 3 s and sends notifications/cancelled
            call = srv.start(lambda s: s.call_tool("solve_strings_tool", {"model_text": SLACK_MODEL, "data_text": HARD_DATA},
                                                   read_timeout_seconds=3))
            assert wait_for(lambda: workers_in(work) and len(call_files(scratch)) == 2, 10)
            (folder,) = {name.split("/")[0] for name in call_files(scratch)}
            assert folder.startswith("zemra_mcp_") and call_files(scratch) == [f"{folder}/data.dat", f"{folder}/model.mod"]
            with pytest.raises(MCPError, match="timed out"):
                call.result(30)
            # it would run on to its time limit of minutes, and hold the one place
            assert wait_for(lambda: not workers_in(work), 30), "the cancelled solve's child runs on"
            assert wait_for(lambda: not list(scratch.iterdir()), 30)
            assert close(value_of(srv.call("solve_strings_tool", model_text=small, timeout=60))["objective_value"], 1)
    finally:
        srv.close()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_no_private_folder_outlives_its_call(root, tmp_path):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    env = {"TMPDIR": str(scratch), "ZEMRA_MCP_SOLVE_TIMEOUT": "2"}
    slow = {"model_text": HUGE.format(n=3_000_000), "data_text": ""}
    srv = StdioServer(script("zemra-solve-server"), cwd=root, env=env)
    try:  # the child is killed at the time limit
        assert "TimeoutError" in error_of(srv.call("solve_strings_tool", **slow))
        assert list(scratch.iterdir()) == []
    finally:
        srv.close()
    # the client leaves while the child solves
    proc = raw_stdio_server([script("zemra-solve-server")], root, "Zemra MCP", env=env)
    send(proc, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                "params": {"name": "solve_strings_tool", "arguments": slow}})
    assert wait_for(lambda: live_children(proc.pid) and len(call_files(scratch)) == 2, 30)
    children = live_children(proc.pid)
    proc.stdin.close()
    assert proc.wait(timeout=10) == 0
    assert list(scratch.iterdir()) == []
    assert wait_for(lambda: not any(alive(c) for c in children), 5)


@pytest.mark.parametrize("end", ["\r", "\r\n", "\n"], ids=["CR", "CRLF", "LF"])
def test_every_line_end_reads_one_model_from_text_and_file(server, root, end):
    """A comment runs to the end of its line whichever line end the text has: the text and the
    file are one model, solved and exported alike, with the same error lines."""
    from zemra.zemra_kernel import OPLCompiler

    model = end.join(["dvar float+ x;", "minimize x; // the objective", "subject to { x >= 5; }", ""])
    path = root / f"ends_{len(end)}_{ord(end[0])}.mod"
    path.write_bytes(model.encode())
    try:
        for result in (value_of(server.call("solve_strings_tool", model_text=model)),
                       value_of(server.call("solve_files_tool", model_path=path.name))):
            assert result["status"] == "OPTIMAL" and close(result["objective_value"], 5)
        program = value_of(server.call("export_py_strings_tool", model_text=model, solver="scipy"))
        assert program == value_of(server.call("export_py_files_tool", model_path=path.name))
        assert program == OPLCompiler().compile_model(model, None)[1]
        ns = {"__name__": "__zemra_model__", "results_container": {}}
        exec(compile(program, "<zemra model>", "exec"), ns)
        assert close(ns["results_container"]["scipy_output"]["objective_value"], 5)
        # a mistake is named on the same line both ways, in the model and in the data
        path.write_bytes(model.replace("x >= 5", "x >= ").encode())
        for message in (error_of(server.call("solve_files_tool", model_path=path.name)),
                        error_of(server.call("export_py_strings_tool", model_text=model.replace("x >= 5", "x >= ")))):
            assert "line 3" in message
        data = end.join(["// the bound", "", "p = 3 +;", ""])
        message = error_of(server.call("solve_strings_tool", model_text="float p = ...;" + end + model, data_text=data))
        assert "line 3 of the data" in message
    finally:
        path.unlink()


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_model_mistakes_come_back_with_their_line_on_both_solvers(server, root, solver):
    """The solve server's tools name a mistake as the command does, whichever solver runs it."""
    pytest.importorskip("gurobipy")
    model = (root / "network.mod").read_text(encoding="utf-8")
    data = (root / "network.dat").read_text(encoding="utf-8").replace('<"Durham", "Newcastle">: 15, ', "")
    words = "SemanticError (line 40): Not found: tuple-indexed variable or parameter 'cap[('Durham', 'Newcastle')]'"
    for tool in ("solve_strings_tool", "export_py_strings_tool"):
        assert words in error_of(server.call(tool, model_text=model, data_text=data, solver=solver))
    diet = (root / "diet.mod").read_text(encoding="utf-8").replace("servings[f] <= maxServings", "servings[f] <= f")
    message = error_of(server.call("solve_strings_tool", model_text=diet,
                                   data_text=(root / "diet.dat").read_text(encoding="utf-8"), solver=solver))
    assert "SemanticError (line 27): Non-numeric value 'Bread' in a linear expression" in message
