"""zemra.solve from memory: the arrays it hands to the solver are the program's own lists, it
never compiles program text, and the generator keeps its two outputs apart."""

import builtins
import importlib.util
import os
import subprocess
import sys
import time

import numpy as np
import pytest

from solve_paths import HARD, run_namespace, solve_files, solve_tree
from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.zemra_kernel import OPLCompiler, _solve_generator

MODEL = """
range I = 1..3;
float w[I] = ...;
dvar float x[I];
dvar int+ k;
dvar float+ y;
dvar float z;
maximize sum(i in I) w[i] * x[i] + 2 * k - y + 7;
subject to {
  forall(i in I) x[i] <= i;
  forall(i in I) x[i] >= -1;
  sum(i in I) x[i] + k == 5;
  k <= 3;
  y >= 0.5;
  y <= 4.5;
  z + k >= -10;
  z - y <= 1;
}
"""
DATA = "w = [1.5, -2, 0.25];\n"


def program_namespace(model, data):
    _, code, _ = OPLCompiler().compile_model(model, data, solver="scipy")
    return run_namespace(code)


def test_arrays_are_the_program_lists():
    ast, _, data = OPLCompiler().compile_model(MODEL, DATA, solver="scipy")
    arrays = SciPyCSCCodeGenerator(ast, data)._solver_arrays()
    ns = program_namespace(MODEL, DATA)
    assert arrays["var_names"] == ns["var_names"]
    assert arrays["maximize"] and arrays["objective_offset"] == ns["objective_offset"]
    for name in ("c", "b_eq", "b_ub", "A_eq_data", "A_ub_data"):
        assert arrays[name].dtype == np.float64 and arrays[name].tolist() == ns[name], name
    for name in ("A_eq_rows", "A_eq_cols", "A_ub_rows", "A_ub_cols"):
        assert arrays[name].dtype == np.int64 and arrays[name].tolist() == ns[name], name
    assert arrays["integrality"].tolist() == ns["integrality"]
    # None (no bound) travels as NaN, which linprog reads as it reads None.
    expected = np.array(ns["bounds"], dtype=float)
    assert arrays["bounds"].shape == (len(ns["var_names"]), 2)
    assert np.array_equal(arrays["bounds"], expected, equal_nan=True)
    assert np.isnan(arrays["bounds"][ns["var_names"].index("z")]).all()


def test_solve_compiles_and_runs_no_program_text(tmp_path, monkeypatch):
    (tmp_path / "m.mod").write_text(MODEL, encoding="utf-8")
    (tmp_path / "m.dat").write_text(DATA, encoding="utf-8")
    expected = solve_files(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"))

    def refuse(*args, **kwargs):
        raise AssertionError("program text was compiled or run")

    from zemra import solve

    monkeypatch.setattr(builtins, "compile", refuse)
    monkeypatch.setattr(builtins, "exec", refuse)
    got = solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver="highs")
    assert got["status"] == "OPTIMAL" and got["objective_value"] == expected["objective_value"]


def test_generator_keeps_arrays_and_text_apart():
    ast, _, data = OPLCompiler().compile_model(MODEL, DATA, solver="scipy")
    arrays_first = SciPyCSCCodeGenerator(ast, data)
    record = _solve_generator(arrays_first)
    with pytest.raises(RuntimeError, match="without a program"):
        arrays_first.generate_code()
    # After the program text, the arrays come from the same tables.
    text_first = SciPyCSCCodeGenerator(ast, data)
    text = text_first.generate_code()
    assert text_first._solver_arrays()["c"].tolist() == run_namespace(text)["c"]
    assert _solve_generator(text_first)["objective_value"] == record["objective_value"]


NUM = lambda v: {"type": "number", "value": v}  # noqa: E731


@pytest.mark.parametrize("coef, status", [
    (float("inf"), "ERROR"),      # linprog refuses an infinite cost: the program's except branch
    (1.0, "UNBOUNDED"),
])
def test_failure_records_match_the_program(coef, status):
    ast = {"declarations": [{"type": "dvar", "name": "x", "var_type": "float"}],
           "objective": {"type": "minimize",
                         "expression": {"type": "binop", "op": "*", "left": NUM(coef), "right": {"type": "name", "value": "x"}}},
           "constraints": []}
    record = solve_tree(ast)
    assert record["status"] == status and record["objective_value"] is None and record["message"]

SOLVERS = ["highs", pytest.param("gurobi", marks=pytest.mark.skipif(
    importlib.util.find_spec("gurobipy") is None, reason="gurobipy is not installed"))]


@pytest.mark.parametrize("solver", SOLVERS)
def test_time_limit_and_the_record_of_each_solver(tmp_path, capfd, solver):
    from zemra import solve

    (tmp_path / "hard.mod").write_text(HARD, encoding="utf-8")
    (tmp_path / "m.mod").write_text(MODEL, encoding="utf-8")
    (tmp_path / "m.dat").write_text(DATA, encoding="utf-8")
    stopped = solve(str(tmp_path / "hard.mod"), solver=solver, time_limit=1)
    assert stopped["status"] == "TIME_LIMIT" and stopped["message"]
    assert list(stopped) in (["status", "message", "objective_value", "warnings"],
                             ["solution", "objective_value", "status", "stats", "message", "warnings"])
    solved = solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver, time_limit=60)
    assert solved["status"] == "OPTIMAL" and list(solved) == ["solution", "objective_value", "status", "stats", "warnings"]
    assert solved["objective_value"] == pytest.approx(16.5)
    out, _ = capfd.readouterr()
    assert out == ""  # solve prints nothing, whichever the solver
    for bad in (0, -1, float("inf"), "5", True):
        with pytest.raises((TypeError, ValueError), match="time_limit"):
            solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver, time_limit=bad)


@pytest.mark.parametrize("constraints, status", [
    ("(x >= 10) => (y >= 5); y <= 8;", "UNBOUNDED"),                             # a ray in x
    # optimum 2e6, cut off by the default M and proven choice by choice of the literals
    ("(x >= 10) => (y >= 5); (y >= 5) => (x <= 2000000); y <= 8;", "OPTIMAL"),
    ("(x >= 10) => (y >= 5); y <= 3;", "OPTIMAL"),
    ("(x >= 10) => (y >= 5); (x >= 10) => (x + y <= 30);", "OPTIMAL"),
])
def test_no_optimum_rests_on_the_default_big_m(tmp_path, constraints, status):
    model = "dvar float+ x; dvar float+ y; maximize x; subject to { " + constraints + " }"
    record = solve_tree(OPLCompiler().compile_model(model)[0])
    assert record["status"] == status
    if status == "ERROR":
        assert "BIG_M_DEFAULT" in record["message"] and "'x'" in record["message"]
    if status == "UNBOUNDED":  # past the default M: the column to bound is named
        assert "default big-M" in record["message"] and "'x'" in record["message"]


# A drawn model (infeasible) on which SciPy 1.17.1's copy of HiGHS (1.12) died in its feasibility
# jump (a segmentation fault), in the confirmation of INFEASIBLE without presolve.
CRASHES_HIGHS = """int m = 2 * 1 + 3;
range R1 = 0..m;
{int} K3 = ...;
range R4 = 1..9;
float p5[K3] = ...;
float p6[K3] = ...;
float p7[R1] = #[1: 7.25, 4: 1.5, 2: 1, 3: 3, 5: -3.5, 0: -1]#;
dvar int x8[R1];
dexpr float objective_offset = minl(-1, -3, -1) * x8[m];
dexpr float model[i11 in R1] = p7[i11] + p7[i11] * objective_offset;
float pass[R1, K3] = #[1: [98.5, 101.5, -1], 4: [5, 62.5, 60.5], 3: [85, 86, 87], 5: [-148, -143, -144], 0: [9, 13, 10], 2: [12, -5, 16]]#;
float lambda[K3] = ...;
minimize -(-3);
subject to {
  solution: 521.4375 >= sum(j12 in 0..3: j12 <= p7[j12]) (x8[j12] * 5 + sum(j13 in 0..j12) p7[j12] * model[j13]);
  -(-1 + 3) + p6[2] * objective_offset >= -16;
  forall(len in R1, sense in K3) {
    1 * objective_offset + sum(integrality in len..5: integrality <= 0 || integrality - 1 > len) 2 * x8[len] + x8[len] >= -x8[len] + x8[sense] - sum(j19 in R1: j19 <= len && len != sense) model[len] + pass[len][sense];
  }
  forall(j21 in K3)
    -pass[j21, j21] * model[j21] + pass[j21][j21] * (sum(time in R1: time - 1 < j21 || time < 0) (pass[time, j21] * model[time] - -x8[j21]) - -model[j21]) + (j21 != 1 && j21 != 2 ? -x8[j21] : sum(j23 in R1: j21 + 1 == pass[j21][j21] && j21 > j23) x8[j23]) <= lambda[j21];
}
"""
CRASHES_HIGHS_DATA = """K3 = {4, 2, 1};
p5 = [6, 0, 3.5];
p6 = [5, -2, 3];
lambda = #[4: 34311.875, 1: 124.75, 2: -25093.625]#;
"""


# A drawn model (infeasible) whose first solve HiGHS crashes in, every time, in its feasibility
# jump: the run goes once more without the jump, and the verdict is HiGHS's own, not an ERROR.
CRASHES_FIRST_SOLVE = """dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize -x1 + 0.5*x2 + 0.5*b1;
subject to {
  (-20000000*x2 + 0.002*x1 >= 100999999.99) || (0.005*x2 - 20000000*x1 > -39000000.015);
  -20000000*x1 + 0.002*x2 <= -39999999.504;
  -x1 + 0.5*x2 + 0.5*b1 >= 0.654;
  -2999999.992 >= -0.002*x1 + 1000000*x2;
  (b1 == 1) => (-1000000*x2 + 0.001*x1 < -3000000.002);
}
"""


@pytest.mark.parametrize("model, data", [(CRASHES_HIGHS, CRASHES_HIGHS_DATA), (CRASHES_FIRST_SOLVE, "")],
                         ids=["confirmation", "first solve"])
def test_a_crash_of_highs_is_one_failed_solve_not_the_end_of_the_process(tmp_path, model, data):
    # In a process of its own, so that a crash fails this test instead of ending pytest.
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    (tmp_path / "m.dat").write_text(data, encoding="utf-8")
    code = "import sys; from zemra import solve; sys.stderr.write('status=' + solve('m.mod', 'm.dat')['status'])"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert run.returncode == 0, f"the solve ended with {run.returncode}: {run.stderr[-2000:]}"
    assert run.stderr.endswith("status=INFEASIBLE")


# A process of its own: it starts its solver host, sees it serve solves from two threads (two
# at once: one of them apart), kills it between two more, and ends; the host must neither keep
# the process's connections nor outlive it.
HOST_LIFE = """
import os, pathlib, signal, socket, sys, threading, time
from zemra import solve

def hosts():
    me = str(os.getpid())
    return [int(p.name) for p in pathlib.Path("/proc").iterdir() if p.name.isdigit()
            and (p / "stat").exists() and (p / "stat").read_text().rsplit(")", 1)[-1].split()[1] == me]

ours, theirs = socket.socketpair()
def answer(path):
    record = solve(path)
    return record["status"], round(record["objective_value"], 6)

assert answer("mip.mod") == ("OPTIMAL", 12), "first"
first = hosts()
assert len(first) == 1, first
# a solve from another thread, which the host serves as well
box = []
t = threading.Thread(target=lambda: box.append(answer("mip.mod")))
t.start(); t.join()
assert box == [("OPTIMAL", 12)] and hosts() == first, (box, hosts(), first)
# two at once: one in the host, the other in a child of its own
both = []
runs = [threading.Thread(target=lambda: both.append(solve("hard.mod", time_limit=1)["status"])) for _ in range(2)]
for t in runs: t.start()
for t in runs: t.join()
assert both == ["TIME_LIMIT", "TIME_LIMIT"] and hosts() == first, (both, hosts(), first)
# the host keeps no copy of the connection: closing ours ends theirs
ours.close()
theirs.settimeout(5)
assert theirs.recv(1) == b""
os.kill(first[0], signal.SIGKILL)
time.sleep(0.2)
assert answer("mip.mod") == ("OPTIMAL", 12), "after the kill"
print(hosts()[0])
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_the_solver_host_serves_the_process_and_ends_with_it(tmp_path):
    (tmp_path / "mip.mod").write_text(
        "dvar int+ x[1..3]; maximize sum(i in 1..3) i * x[i]; subject to { sum(i in 1..3) x[i] <= 4; }\n")
    (tmp_path / "hard.mod").write_text(HARD)
    run = subprocess.run([sys.executable, "-c", HOST_LIFE], capture_output=True, text=True, cwd=tmp_path,
                         timeout=120)
    assert run.returncode == 0, run.stderr[-3000:]
    host = f"/proc/{int(run.stdout.strip())}/stat"

    def alive():
        try:
            with open(host) as stat:
                return stat.read().rsplit(")", 1)[-1].split()[0] != "Z"
        except OSError:
            return False

    deadline = time.monotonic() + 10
    while alive() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not alive(), "the host outlived its process"


@pytest.mark.parametrize("model, runs", [
    ("dvar float+ x;\nmaximize x;\nsubject to { x <= 4; }\n", {"mip": 0, "lp": 1, "relaxation": 0}),
    # the MIP once, then its integers fixed for the LP that checks the point as written
    ("dvar int+ k;\ndvar float+ y;\nmaximize 2*k - y;\nsubject to { k <= 3.5; y >= 0.5; }\n",
     {"mip": 1, "lp": 1, "relaxation": 0}),
], ids=["linear", "integral"])
def test_the_highs_runs_of_a_solve_are_counted(tmp_path, model, runs):
    from zemra.zemra_kernel import _highs_runs, solve

    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    before = _highs_runs()
    assert solve(str(tmp_path / "m.mod"))["status"] == "OPTIMAL"
    after = _highs_runs()
    assert {k: after[k] - before[k] for k in after} == runs
