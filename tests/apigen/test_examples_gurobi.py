"""Every example solves under gurobipy to its stated optimum, through compile_model and
through zemra.solve, and agrees with the sparse generator."""

import json
import math
import pathlib

import pytest

from gurobi_run import execute, generate, run, run_both
from zemra.zemra_kernel import solve

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
OPTIMA = json.loads((EXAMPLES / "optima.json").read_text())


@pytest.mark.parametrize("name", sorted(OPTIMA["optima"]))
def test_example_reaches_stated_optimum(name):
    model = (EXAMPLES / f"{name}.mod").read_text()
    data = (EXAMPLES / f"{name}.dat").read_text()
    g, s = run_both(model, data)
    assert g["status"] == s["status"] == "OPTIMAL"
    assert "warnings" not in g  # no row of an ordinary model is left to the solver's tolerances
    assert math.isclose(g["objective_value"], s["objective_value"], rel_tol=1e-7, abs_tol=1e-7)
    assert math.isclose(g["objective_value"], OPTIMA["optima"][name], rel_tol=1e-7, abs_tol=1e-7)
    via_solve = solve(str(EXAMPLES / f"{name}.mod"), str(EXAMPLES / f"{name}.dat"), solver="gurobi")
    assert via_solve["status"] == "OPTIMAL"
    assert math.isclose(via_solve["objective_value"], OPTIMA["optima"][name], rel_tol=1e-7, abs_tol=1e-7)
    assert set(via_solve) == {"solution", "objective_value", "status", "stats", "warnings"}
    assert list(via_solve["stats"]) == ["MIPGap", "Runtime", "NodeCount", "IterCount"]


def test_named_constraints_are_readable_from_the_model():
    model = (EXAMPLES / "network.mod").read_text()
    data = (EXAMPLES / "network.dat").read_text()
    result, ns = execute(generate(model, data))
    m = ns["model"]
    # Labels of forall bodies are indexed by the loop values; top-level labels stand alone.
    assert m.getConstrByName("ctBalance[Hull]") is not None
    assert m.getConstrByName("ctCapacity[('Hull', 'York')]") is not None
    assert m.getConstrByName("ctMaintenance").RHS == 8
    # Unlabelled constraints are named from their position.
    r, ns = execute(generate("dvar int+ x; dvar int+ y; maximize x + y; subject to { x <= 3; y <= 4; }"))
    assert ns["model"].getConstrByName("c1").RHS == 4
    assert r["objective_value"] == 7


@pytest.mark.parametrize(
    "model, status",
    [
        ("dvar float+ x; minimize x; subject to { x >= 5; x <= 3; }", "INFEASIBLE"),
        ("dvar int x; maximize x; subject to { x >= 5; }", "UNBOUNDED"),
        ("dvar boolean b; minimize b; subject to { b == 2; }", "INFEASIBLE"),
        # A comparison of data alone that is false makes the model infeasible.
        ("int n = 3; dvar float+ x; minimize x; subject to { n >= 4; }", "INFEASIBLE"),
        ("int n = 3; dvar float+ x; minimize x; subject to { n <= 4; }", "OPTIMAL"),
        # integer models whose relaxation has a ray: feasible, or not
        ("dvar int x; dvar int y; maximize x + y; subject to { x - y == 0; x >= 1; }", "UNBOUNDED"),
        ("dvar int x; dvar int y; maximize x + y; subject to { 2*x + 2*y == 1; x - y >= 0; }", "INFEASIBLE"),
        # the unbounded direction lies behind an implication
        ("dvar float+ x; dvar float+ y; maximize x; subject to { (x >= 10) => (y >= 5); y <= 8; }", "UNBOUNDED"),
    ],
)
def test_statuses(model, status):
    record = run(model)
    assert record["status"] == status
    # the status alone when there is no optimum
    assert list(record) == (["status"] if status != "OPTIMAL" else ["solution", "objective_value", "status", "stats"])
