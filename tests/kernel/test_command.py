"""The `zemra` command as a user meets it: options, what it prints, and its exit codes."""

import importlib.metadata
import importlib.util
import os
import signal
import subprocess
import sys
import time
import tomllib

import pytest
from solve_paths import HARD

LP = """int n = ...;
range R = 1..n;
float profit[R] = ...;
float cap = ...;
dvar float+ x[R];
maximize sum(i in R) profit[i] * x[i];
subject to {
  ctCap: sum(i in R) x[i] <= cap;
  forall(i in R) ctUpper: x[i] <= 4;
}
"""
LP_DATA = "n = 3;\nprofit = [3, 5, 4];\ncap = 10;\n"  # x2 = 4, x3 = 4, x1 = 2: 20 + 16 + 6

FILES = {
    "lp.mod": LP,
    "lp.dat": LP_DATA,
    # line 7 holds the mistake
    "syntax.dat": "n = 3;\nprofit = [3, 5, 4];\n\n// capacity\n\n\ncap = ;\n",
    "kind.dat": 'n = 3;\nprofit = [3, "five", 4];\ncap = 10;\n',
    "shape.dat": "n = 3;\nprofit = [[3, 5], [4, 1]];\ncap = 10;\n",
    "short.dat": "n = 3;\ncap = 10;\nprofit = [3, 5];\n",
    "single.dat": "n = 3;\ncap = 10;\nprofit = [3];\n",
    # a misspelt name leaves its parameter without data
    "misspelt.dat": "n = 3;\nprofit = [3, 5, 4];\n\ncpa = 10;\n",
    "extra.dat": LP_DATA + "colour = \"red\";\n",
    "bom.mod": "\ufeff" + LP,
    "bom.dat": "\ufeff" + LP_DATA,
    "empty.mod": "  // nothing here yet\n/* and nothing */\n\n",
    "infeasible.mod": "dvar float+ x;\nminimize x;\nsubject to { x <= -1; }\n",
    "unbounded.mod": "dvar float x;\nmaximize x;\nsubject to { x >= 1; }\n",
    # the objective coefficient overflows to inf: linprog refuses it, the status is ERROR
    "overflow.mod": "float p = 1e308;\ndvar float+ x;\nminimize p * 10 * x;\nsubject to { x >= 1; }\n",
    "bad.mod": "dvar float x;\nminimize x +;\n",
    "twomissing.mod": "float b = ...;\nfloat a = ...;\ndvar float+ x;\nminimize a * x + b;\n",
    "escape.mod": "{string} S = ...;\ndvar float+ x[S];\nmaximize sum(s in S) x[s];\n"
                  "subject to { forall(s in S) x[s] <= 1; }\n",
    "escape.dat": 'S = {"a\x1b]0;owned\x07\x9bb"};\n',
    # the model gives w itself; the data's w wins
    "override.mod": "float w[1..2] = [5, 6];\ndvar float+ x;\nminimize x;\nsubject to { x >= w[1] + w[2]; }\n",
    "override.dat": "w = [1, 2];\n",
    # keyed data: line 5 leaves out "h", line 6 names "hh", which is no node
    "net.mod": '{string} Nodes = ...;\nfloat net[Nodes] = ...;\ndvar float+ x[Nodes];\nminimize sum(n in Nodes) x[n];\n'
               'subject to { forall(n in Nodes) x[n] >= net[n]; }\n',
    "net_missing.dat": 'Nodes = {"h", "t2", "t3"};\n\nnet = #[\n  "t3": 10,\n  "t2": -25\n]#;\n',
    "net_extra.dat": 'Nodes = {"h", "t2"};\n\nnet = #[\n  "h": 5,\n  "t2": -25,\n  "hh": 10\n]#;\n',
    # keyed rows of a 2-D table: the row of "b" (line 5) has no value for 2
    "table.mod": "{string} A = ...;\n{int} B = ...;\nfloat c[A][B] = ...;\ndvar float+ x[A][B];\n"
                 "minimize sum(a in A, b in B) x[a][b];\nsubject to { forall(a in A, b in B) x[a][b] >= c[a][b]; }\n",
    "table_rows.dat": 'A = {"a", "b"};\nB = {1, 2};\nc = #[\n  "a": #[1: 1, 2: 2]#,\n  "b": #[1: 3]#\n]#;\n',
    "table_pairs.dat": 'A = {"a", "b"};\nB = {1, 2};\nc = #[\n  <"a", 1>: 1, <"a", 2>: 2,\n  <"b", 1>: 3, <"b", 3>: 4\n]#;\n',
    # x["a"] and x_a both give the column name x_a: the generator warns
    "clash.mod": '{string} S = {"a"};\ndvar float+ x[S];\ndvar float+ x_a;\nminimize x["a"] + x_a;\n'
                 'subject to { x["a"] >= 1; x_a >= 2; }\n',
    # only the default big-M stops x: unbounded, shown by a ray past that M (x >= 10 relaxes
    # nothing y <= 8 keeps); an optimum the default M cuts off stays an ERROR (optimum 2e6 below)
    "implied.mod": "dvar float+ x; dvar float+ y;\nmaximize x;\nsubject to { (x >= 10) => (y >= 5); y <= 8; }\n",
    "cutoff.mod": "dvar float+ x; dvar float+ y;\nmaximize x;\n"
                  "subject to { (x >= 10) => (y >= 5); (y >= 5) => (x <= 2000000); y <= 8; }\n",
    # HiGHS calls it "unbounded or infeasible"; a feasibility solve settles it
    "intray.mod": "dvar int x; dvar int y;\nmaximize x + y;\nsubject to { x - y == 0; x >= 1; }\n",
    "intinfeasible.mod": "dvar int x; dvar int y;\nmaximize x + y;\nsubject to { 2*x + 2*y == 1; x - y >= 0; }\n",
    "hard.mod": HARD,
    # an objective and a value whose digits past the tenth matter
    "large.mod": "dvar float x;\nmaximize x;\nsubject to { x <= 17199999499998.5; }\n",
    # HiGHS prints "HighsMipSolverData::transformNewIntegerFeasibleSolution tmpSolver.run();" with
    # printf three times while it solves this multiple knapsack (optimum 494)
    "knapsack.mod": "int n = ...; int m = ...;\nrange I = 1..n; range K = 1..m;\n"
                    "int w[I] = ...; int p[I] = ...; int cap[K] = ...;\ndvar boolean x[I][K];\n"
                    "maximize sum(i in I, k in K) p[i] * x[i][k];\nsubject to {\n"
                    "  forall(i in I) sum(k in K) x[i][k] <= 1;\n"
                    "  forall(k in K) sum(i in I) w[i] * x[i][k] <= cap[k];\n}\n",
    "knapsack.dat": "n = 20; m = 3;\n"
                    "w = [25, 47, 44, 18, 33, 48, 40, 50, 47, 14, 48, 10, 40, 26, 45, 24, 22, 55, 40, 44];\n"
                    "p = [37, 57, 51, 33, 32, 50, 55, 49, 58, 21, 43, 7, 40, 39, 41, 28, 17, 58, 50, 58];\n"
                    "cap = [123, 135, 123];\n",
}


def run_zemra(*args, cwd):
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, cwd=cwd,
                          encoding="utf-8", timeout=120,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})


@pytest.fixture
def workdir(tmp_path):
    for name, text in FILES.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    return tmp_path


VERSION = importlib.metadata.version("zemra")
needs_gurobi = pytest.mark.skipif(importlib.util.find_spec("gurobipy") is None, reason="gurobipy is not installed")

# args, exit code, fragments of stdout, fragments of stderr
CASES = [
    (["lp.mod", "lp.dat"], 0, ["Status: OPTIMAL", "Objective: 42", "x_2 = 4"], []),
    (["lp.mod", "lp.dat", "--solver", "scipy"], 0, ["Objective: 42"], []),
    (["--version"], 0, [f"zemra {VERSION}"], []),
    (["--help"], 0, ["highs", "scipy", "gurobi", "--program", "exit codes", "INFEASIBLE"], []),
    (["bom.mod", "bom.dat"], 0, ["Objective: 42"], []),
    (["infeasible.mod"], 2, ["Status: INFEASIBLE"], []),
    (["unbounded.mod"], 2, ["Status: UNBOUNDED"], []),
    (["overflow.mod"], 1, ["Status: ERROR"], []),
    (["empty.mod"], 1, [], ["empty.mod: error in the model: the model is empty"]),
    (["bad.mod"], 1, [], ["bad.mod: error in the model (line 2): unexpected ';'"]),
    (["lp.mod", "syntax.dat"], 1, [], ["syntax.dat: error in the data (line 7): unexpected ';', expected a value"]),
    (["lp.mod", "kind.dat"], 1, [], ["kind.dat: error in the data (line 2): the parameter 'profit' is declared "
                                     "float but the data gives 'five'"]),
    (["lp.mod", "shape.dat"], 1, [], ["error in the data (line 2): the parameter 'profit' has 1 dimension, so its "
                                      "data is a list of float values, but the data gives the entry [3, 5]"]),
    (["lp.mod", "short.dat"], 1, [], ["short.dat: error in the data (line 3): the parameter 'profit' has 2 values, "
                                      "but its dimension 'R' has 3"]),
    (["lp.mod", "single.dat"], 1, [], ["single.dat: error in the data (line 3): the parameter 'profit' has 1 value, "
                                       "but its dimension 'R' has 3"]),
    (["lp.mod", "misspelt.dat"], 1, [], ["misspelt.dat: warning: the data (line 4) gives 'cpa', which the model "
                                         "does not declare", "error in the model (line 4): the parameter 'cap'"]),
    (["lp.mod", "extra.dat"], 0, ["Objective: 42"], ["warning: the data (line 4) gives 'colour'"]),
    (["twomissing.mod"], 1, [], ["(line 1): the parameter 'b' is declared with '= ...'"]),
    (["override.mod", "override.dat"], 0, ["Objective: 3"],
     ["warning: the data (line 1) gives 'w', which the model sets itself on line 1; the data's value is used"]),
    (["escape.mod", "escape.dat"], 0, ["x_a\\x1b]0;owned\\x07\\x9bb = 1"], []),
    pytest.param(["lp.mod", "lp.dat", "--solver", "gurobi"], 0, ["Status: OPTIMAL", "Objective: 42", "x[2] = 4"], [],
                 marks=needs_gurobi),
    pytest.param(["infeasible.mod", "--solver", "gurobi"], 2, ["Status: INFEASIBLE"], [], marks=needs_gurobi),
    (["lp.mod", "lp.dat", "--solver", "gurobi", "--program", "-"], 0, ["import gurobipy"], []),
    (["lp.mod", "short.dat", "--solver", "gurobi", "--program", "-"], 1, [], ["short.dat: error in the data (line 3)"]),
    (["lp.mod", "--program"], 1, [], ["--program needs a value"]),
    (["lp.mod", "--solver", "cplex"], 1, [], ["unknown solver 'cplex'"]),
    (["absent.mod"], 1, [], ["zemra: absent.mod: no such file"]),
    (["lp.mod", "absent.dat"], 1, [], ["zemra: absent.dat: no such file"]),
    (["lp.mod", "lp.dat", "--program", "missing/program.py"], 1, [], ["zemra: missing/program.py: no such directory"]),
    (["net.mod", "net_missing.dat"], 1, [], ["net_missing.dat: error in the data (line 3): the data gives no value of "
                                             "'net' for 'h'"]),
    (["net.mod", "net_extra.dat"], 1, [], ["net_extra.dat: error in the data (line 6): the data of the parameter "
                                           "'net' names 'hh', which is not in its index set 'Nodes'"]),
    (["net.mod", "net_extra.dat", "--solver", "gurobi", "--program", "-"], 1, [],
     ["net_extra.dat: error in the data (line 6): the data of the parameter 'net' names 'hh'"]),
    (["table.mod", "table_rows.dat"], 1, [], ["table_rows.dat: error in the data (line 5): the data gives no value of "
                                              "'c' for ('b', 2)"]),
    (["table.mod", "table_pairs.dat"], 1, [], ["table_pairs.dat: error in the data (line 5): the data of the "
                                               "parameter 'c' names ('b', 3), whose 3 is not in its index set 'B'"]),
    # the generators' log records stay off the terminal; their warnings come once, in the command's form
    (["clash.mod"], 0, ["Objective: 3"], ["zemra: clash.mod: warning: Variable 'x_a' gives column names"]),
    (["clash.mod", "--verbose"], 0, ["Objective: 3"], ["[WARNING] zemra.matrixgen: Variable 'x_a'"]),
    (["implied.mod"], 2, ["Status: UNBOUNDED", "default big-M", "give 'x' a bound"], []),
    # the optimum past the default M, proven choice by choice of the literals of its rows
    (["cutoff.mod"], 0, ["Status: OPTIMAL", "Objective: 2000000"], ["cut off the optimum", "give 'x' a bound"]),
    pytest.param(["implied.mod", "--solver", "gurobi"], 2, ["Status: UNBOUNDED"], [], marks=needs_gurobi),
    pytest.param(["cutoff.mod", "--solver", "gurobi"], 0, ["Status: OPTIMAL", "Objective: 2000000"], [],
                 marks=needs_gurobi),
    (["intray.mod"], 2, ["Status: UNBOUNDED", "found a feasible point"], []),
    pytest.param(["intray.mod", "--solver", "gurobi"], 2, ["Status: UNBOUNDED"], [], marks=needs_gurobi),
    (["intinfeasible.mod"], 2, ["Status: INFEASIBLE"], []),
    (["large.mod"], 0, ["Objective: 17199999499998.5", "x = 17199999499998.5"], []),
    pytest.param(["intinfeasible.mod", "--solver", "gurobi"], 2, ["Status: INFEASIBLE"], [], marks=needs_gurobi),
    (["hard.mod", "--time-limit", "1"], 1, ["Status: TIME_LIMIT"], []),
    pytest.param(["hard.mod", "--time-limit=1", "--solver", "gurobi"], 1, ["Status: TIME_LIMIT"], [],
                 marks=needs_gurobi),
    (["lp.mod", "lp.dat", "--time-limit", "30"], 0, ["Status: OPTIMAL"], []),
    (["lp.mod", "lp.dat", "--time-limit", "-3"], 1, [], ["--time-limit needs a positive number of seconds"]),
    (["lp.mod", "lp.dat", "--time-limit", "soon"], 1, [], ["--time-limit needs a positive number of seconds"]),
]


@pytest.mark.parametrize("args, code, out, err", CASES,
                         ids=[" ".join(c.values[0] if hasattr(c, "values") else c[0]) for c in CASES])
def test_command(workdir, args, code, out, err):
    r = run_zemra(*args, cwd=workdir)
    assert r.returncode == code, r.stdout + r.stderr
    for fragment in out:
        assert fragment in r.stdout, r.stdout
    for fragment in err:
        assert fragment in r.stderr, r.stderr
    # nothing from the model acts on the terminal
    assert not any(ch in r.stdout + r.stderr for ch in "\x1b\x07\x9b")
    # each message is printed once, and log records only when asked for
    lines = [line for line in r.stderr.splitlines() if line.startswith("zemra: ")]
    assert len(lines) == len(set(lines)), r.stderr
    if "--verbose" not in args:
        assert "] zemra." not in r.stderr, r.stderr


@pytest.mark.parametrize("args, error", [
    ([], "expected a model file and an optional data file"),
    (["lp.mod", "--frobnicate"], "unknown option '--frobnicate'"),
    (["lp.mod", "--program"], "--program needs a value"),
    (["lp.mod", "--solver", "cplex"], "unknown solver 'cplex'; accepted solvers are 'scipy', 'highs', 'gurobi'"),
    (["lp.mod", "lp.dat", "--time-limit", "soon"], "--time-limit needs a positive number of seconds, not 'soon'"),
])
def test_a_command_line_mistake_prints_the_usage_line_and_the_error(workdir, args, error):
    # not the whole help, which would scroll the mistake out of sight
    usage = run_zemra("--help", cwd=workdir).stdout.splitlines()[0]
    r = run_zemra(*args, cwd=workdir)
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr.splitlines() == [usage, "zemra: error: " + error]


@pytest.mark.parametrize("raw, err", [
    # saved as Latin-1: the file, the byte and its line
    (b'dvar float+ x;\nminimize x;\n{string} S = {"caf\xe9"};\nsubject to { x >= 1; }\n',
     "zemra: enc.mod: not UTF-8 text: byte 0xe9 on line 3"),
    # an encoded lone surrogate is no character: refused with its line like any text
    (b'dvar float+ x;\nminimize x;\nsubject to { x >= 1; }\n{string} S = {"\xed\xa0\x80"};\n',
     "zemra: enc.mod: error in the model (line 4): the text holds a lone surrogate"),
])
@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
def test_text_that_is_not_utf8_is_named(workdir, raw, err, solver):
    (workdir / "enc.mod").write_bytes(raw)
    p = run_zemra("enc.mod", "--solver", solver, cwd=workdir)
    assert p.returncode == 1 and p.stdout == ""
    assert p.stderr.startswith(err) and "Traceback" not in p.stderr


def run_program(text, cwd):
    report = "\nr = results_container['scipy_output']\nprint('RESULT', r['status'], float(r['objective_value']))"
    r = subprocess.run([sys.executable, "-c", text + report], capture_output=True, text=True, cwd=cwd, timeout=120)
    assert r.returncode == 0, r.stderr
    status, objective = r.stdout.split("RESULT ", 1)[1].split()
    return status, float(objective)


@pytest.mark.parametrize("target", ["program.py", "-"])
def test_program_is_written_and_solves_the_model(workdir, target):
    r = run_zemra("lp.mod", "lp.dat", "--program", target, cwd=workdir)
    assert r.returncode == 0, r.stderr
    if target == "-":
        program = r.stdout
    else:
        assert "Program written to program.py" in r.stdout
        program = (workdir / target).read_text(encoding="utf-8")
    assert "linprog" in program and "Status:" not in program
    assert program.endswith("\n")
    status, objective = run_program(program, workdir)
    assert status == "OPTIMAL" and objective == pytest.approx(42)


@pytest.mark.parametrize("args", [("lp.mod", "lp.dat", "--program", "-"), ("lp.mod", "lp.dat")])
def test_closed_output_ends_the_command_quietly(workdir, args):
    # `zemra ... | head -1` once head has gone: the reader's end of the pipe is closed first
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    p = subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=workdir, env={**os.environ, "PYTHONPATH": os.pathsep.join(x for x in sys.path if x)})
    p.stdout.close()
    err = p.stderr.read().decode()
    assert p.wait(timeout=120) == 141 and err == ""


def test_standard_output_carries_only_the_report(workdir):
    # the fixture makes HiGHS print, as the exported program, which runs HiGHS in its own process, shows
    program = run_zemra("knapsack.mod", "knapsack.dat", "--program", "-", cwd=workdir).stdout
    plain = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, cwd=workdir, timeout=120)
    assert "tmpSolver.run();" in plain.stdout, plain.stdout + plain.stderr
    # zemra.solve's solver host writes nothing to the caller's streams
    code = "import sys; from zemra import solve; print(solve('knapsack.mod', 'knapsack.dat')['status'])"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=workdir, timeout=120,
                       env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert (r.stdout, r.stderr) == ("OPTIMAL\n", ""), r.stdout + r.stderr
    r = run_zemra("knapsack.mod", "knapsack.dat", cwd=workdir)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[:3] == ["Status: OPTIMAL", "Objective: 494", "Solution (nonzero values):"], r.stdout
    assert all(line.startswith("  x_") and line.endswith(" = 1") for line in lines[3:]), r.stdout
    assert "HighsMipSolverData" not in r.stderr


def test_program_for_a_model_with_errors_is_not_written(workdir):
    r = run_zemra("lp.mod", "kind.dat", "--program", "program.py", cwd=workdir)
    assert r.returncode == 1 and "error in the data (line 2)" in r.stderr
    assert not (workdir / "program.py").exists()


LOGIC = """dvar int+ x;
dvar int+ y;
minimize 2 * x + y;
subject to {
  x <= 5;
  y <= 5;
  x >= 1 => y >= 2;
  x >= 1 || y >= 3;
  x != y;
}
"""


@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
def test_auxiliary_columns_are_counted_and_shown_with_all(workdir, solver):
    (workdir / "logic.mod").write_text(LOGIC)
    from zemra.zemra_kernel import solve
    record = solve(str(workdir / "logic.mod"), solver="scipy" if solver == "highs" else solver)
    # the count names the auxiliary columns --all adds: the nonzero ones (a zero, -0.0 too, is
    # listed by neither)
    n_aux = sum(1 for name, value in record["solution"].items() if name not in ("x", "y") and value != 0)
    assert 1 < n_aux < len(record["solution"]) - 2  # some auxiliary columns are 0
    r = run_zemra("logic.mod", "--solver", solver, cwd=workdir)
    assert r.returncode == 0, r.stderr
    shown = [line.split(" = ")[0].strip() for line in r.stdout.splitlines() if " = " in line]
    assert shown == ["y"]  # x = 0, y = 3 is the only optimum
    assert f"({n_aux} auxiliary columns of logical constraints not shown; --all shows them)" in r.stdout
    r = run_zemra("logic.mod", "--solver", solver, "--all", cwd=workdir)
    shown_all = [line.split(" = ")[0].strip() for line in r.stdout.splitlines() if " = " in line]
    assert shown_all[0] == "y" and len(shown_all) == 1 + n_aux and set(shown_all) <= set(record["solution"])
    assert "auxiliary columns" not in r.stdout


def test_program_never_replaces_an_input(workdir):
    (workdir / "sub").mkdir()
    (workdir / "link.mod").symlink_to("lp.mod")
    before = {name: (workdir / name).read_bytes() for name in ("lp.mod", "lp.dat")}
    for target in ["lp.mod", "lp.dat", "./lp.dat", "sub/../lp.mod", "link.mod", str(workdir / "lp.mod")]:
        r = run_zemra("lp.mod", "lp.dat", "--program", target, cwd=workdir)
        assert r.returncode == 1 and f"zemra: {target}: is the input file" in r.stderr, (target, r.stderr)
        assert r.stdout == ""
    # through a link the input is named as given, and the link stays
    r = run_zemra("link.mod", "lp.dat", "--program", "lp.mod", cwd=workdir)
    assert r.returncode == 1 and "is the input file link.mod" in r.stderr
    assert {name: (workdir / name).read_bytes() for name in ("lp.mod", "lp.dat")} == before
    assert (workdir / "link.mod").is_symlink()


def test_program_replaces_its_target_whole(workdir):
    target = workdir / "program.py"
    target.write_text("old program\n" * 10000)
    target.chmod(0o640)
    (workdir / "latest.py").symlink_to("program.py")
    r = run_zemra("lp.mod", "lp.dat", "--program", "latest.py", cwd=workdir)
    assert r.returncode == 0, r.stderr
    # the link still points to the program, which was replaced, mode and all; no temporary file is left
    assert (workdir / "latest.py").is_symlink()
    assert "old program" not in target.read_text() and "linprog" in target.read_text()
    assert target.stat().st_mode & 0o777 == 0o640
    assert not [p for p in workdir.iterdir() if p.name.startswith(".")]
def default_sigint():
    # Ctrl-C keeps its default action in the command, also where the test run ignores SIGINT
    # (a shell's background job, nohup)
    signal.signal(signal.SIGINT, signal.SIG_DFL)


@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
def test_ctrl_c_stops_the_solve(workdir, solver):
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    p = subprocess.Popen([sys.executable, "-c", code, "hard.mod", "--solver", solver], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, cwd=workdir, preexec_fn=default_sigint,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(x for x in sys.path if x)})
    time.sleep(4)  # well into the solve
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    assert p.returncode == 130, out + err
    assert "Status: INTERRUPTED" in out or "interrupted" in err


def console_script_code():
    """The Python lines the installed `zemra` script runs, from the entry point pyproject.toml names."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "pyproject.toml"), "rb") as f:
        module, function = tomllib.load(f)["project"]["scripts"]["zemra"].split(":")
    return f"import sys; from {module} import {function}; sys.argv[0] = 'zemra'; sys.exit({function}())"


@pytest.mark.skipif(not os.path.exists("/proc/self/maps"), reason="needs /proc")
def test_ctrl_c_while_the_command_loads(workdir):
    # Ctrl-C as NumPy, SciPy and HiGHS load for the solve ends the command as Ctrl-C during the
    # solve does: no traceback, no import error, nothing lost
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(x for x in sys.path if x)}
    for delay in [0, 0.005, 0.01, 0.02, 0.04, 0.07, 0.1, 0.15, 0.25, 0.4]:
        p = subprocess.Popen([sys.executable, "-c", console_script_code(), "hard.mod"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, cwd=workdir, env=env, preexec_fn=default_sigint)
        # from the moment the compiler core is mapped, the command's own code runs
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(f"/proc/{p.pid}/maps") as maps:
                if "zemra_kernel" in maps.read():
                    break
        time.sleep(delay)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
        assert p.returncode == 130, (delay, out, err)
        assert "zemra: interrupted" in err or "Status: INTERRUPTED" in out, (delay, out, err)
        assert "Traceback" not in err and "Error" not in err, (delay, err)


@pytest.mark.skipif(not hasattr(os, "register_at_fork"), reason="needs fork")
@pytest.mark.parametrize("when", ["before", "after_in_parent"])
def test_the_solver_host_starts_without_running_the_programs_fork_hooks(workdir, when):
    # The host was a fork of the command, and ran its fork hooks (here a Ctrl-C, which ended the
    # command); it is spawned now, and takes nothing of the command's.
    hook = f"import os, signal; os.register_at_fork({when}=lambda: os.kill(os.getpid(), signal.SIGINT)); "
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(x for x in sys.path if x)}
    r = subprocess.run([sys.executable, "-c", hook + console_script_code(), "hard.mod", "--time-limit", "1"],
                       capture_output=True, text=True, cwd=workdir, env=env, preexec_fn=default_sigint, timeout=60)
    assert r.returncode == 1 and r.stdout.startswith("Status: TIME_LIMIT"), (r.stdout, r.stderr)


@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
def test_program_carries_the_time_limit(workdir, solver):
    r = run_zemra("hard.mod", "--solver", solver, "--time-limit", "1", "--program", "program.py", cwd=workdir)
    assert r.returncode == 0, r.stderr
    report = ("\nr = results_container['gurobi_output' if 'gurobipy' in globals() or 'gp' in globals() "
              "else 'scipy_output']\nprint('RESULT', r['status'])")
    program = (workdir / "program.py").read_text(encoding="utf-8") + report
    ran = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, cwd=workdir, timeout=60)
    assert ran.returncode == 0, ran.stderr
    # the Gurobi program reports Gurobi's own status code (9, the time limit)
    assert f"RESULT {'OPTIMIZATION_STATUS_9' if solver == 'gurobi' else 'TIME_LIMIT'}" in ran.stdout


@needs_gurobi
def test_gurobi_program_runs_on_its_own(workdir):
    r = run_zemra("lp.mod", "lp.dat", "--solver", "gurobi", "--program", "program.py", cwd=workdir)
    assert r.returncode == 0, r.stderr
    ran = subprocess.run([sys.executable, "program.py"], capture_output=True, text=True, cwd=workdir, timeout=60)
    assert ran.returncode == 0 and "Objective value: 42" in ran.stdout, ran.stderr


def test_gurobipy_is_installed_with_the_package_and_named_when_missing(workdir):
    # The plain install brings gurobipy (the studio solves with Gurobi by default)
    requires = importlib.metadata.requires("zemra") or []
    assert any(r.split(";")[0].strip() == "gurobipy" for r in requires), requires
    # Without it, the command says how to get it in its own error form, and --program still writes
    hide = "import sys; sys.modules['gurobipy'] = None; "
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(x for x in sys.path if x)}
    for args, code, needle in [(["lp.mod", "lp.dat", "--solver", "gurobi"], 1, "pip install gurobipy"),
                               (["lp.mod", "lp.dat", "--solver", "gurobi", "--program", "out.py"], 0, "")]:
        r = subprocess.run([sys.executable, "-c", hide + console_script_code().split("; ", 1)[1], *args],
                           capture_output=True, text=True, cwd=workdir, env=env, timeout=120)
        assert r.returncode == code, r.stdout + r.stderr
        assert needle in r.stderr and "Traceback" not in r.stderr, r.stderr
        if needle:
            assert r.stderr.startswith("zemra: ModuleNotFoundError: the solver 'gurobi' needs the gurobipy package")
    assert "import gurobipy" in (workdir / "out.py").read_text(encoding="utf-8")
