"""zemra.solve from memory: the arrays it hands to the solver are the program's own lists, it
never compiles program text, and the generator keeps its two outputs apart."""

import builtins
import importlib.util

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
    ("(x >= 10) => (y >= 5); y <= 8;", "ERROR"),                                 # unbounded in x
    ("(x >= 10) => (y >= 5); (y >= 5) => (x <= 2000000); y <= 8;", "ERROR"),     # optimum 2e6, cut off
    ("(x >= 10) => (y >= 5); y <= 3;", "OPTIMAL"),
    ("(x >= 10) => (y >= 5); (x >= 10) => (x + y <= 30);", "OPTIMAL"),
])
def test_no_optimum_rests_on_the_default_big_m(tmp_path, constraints, status):
    model = "dvar float+ x; dvar float+ y; maximize x; subject to { " + constraints + " }"
    record = solve_tree(OPLCompiler().compile_model(model)[0])
    assert record["status"] == status
    if status == "ERROR":
        assert "BIG_M_DEFAULT" in record["message"] and "'x'" in record["message"]
