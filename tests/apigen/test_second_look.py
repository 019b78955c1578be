"""The second look of rows that weigh integer columns by 1e6 or more: solves without presolve at
the tightest and at a looser integrality tolerance. A look's point counts only where it holds as
written: one better only within the looser tolerance leaves a right answer, and an infeasible
verdict, as they were."""

import contextlib
import io

import pytest

from gurobi_run import generate

pytest.importorskip("gurobipy")

# x = -1 puts 1000000*w half a unit below its bound: a solve that lets x or w slip by its
# tolerance takes it, the better point (-9999.75), which does not hold; v weighs x by 1e9.
SLIP = ("dvar int x; dvar float w; dvar float v; minimize w; subject to {{ x >= -2; x <= {top}; "
        "w == 10000*x + 0.25; 1000000*w >= -9999749999.5; v == 1000000000*x; }}")


def looked(model):
    """The record of the program, and the (IntFeasTol, status, objective) of each of its solves."""
    code = generate(model).replace("model.optimize()", "model.optimize(); _SEEN.append((model.Params.IntFeasTol, model.Status, "
                                             "model.ObjVal if model.SolCount else None))")
    ns = {"__name__": "__zemra_model__", "results_container": {}, "_SEEN": []}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<zemra model>", "exec"), ns)
    return ns["results_container"]["gurobi_output"], ns["_SEEN"]


@pytest.mark.parametrize("top, status, objective", [(0, "OPTIMAL", 0.25), (-1, "INFEASIBLE", None)])
def test_a_look_better_only_within_its_tolerance_changes_nothing(top, status, objective):
    record, solves = looked(SLIP.format(top=top))
    loose = [value for tol, _, value in solves if tol == 1e-4]
    # the looser look ran and found the point that does not hold
    assert loose and loose[0] is not None and abs(loose[0] + 9999.75) < 1e-3
    assert record["status"] == status
    assert record.get("objective_value") == objective
    if objective is not None:
        assert record["solution"]["x"] == 0.0


def test_only_rows_that_weigh_integers_that_heavily_take_a_look():
    # no number reaches 1e6: the program has no look at all
    assert "_zm_look(" not in generate("dvar int x; maximize x; subject to { x >= 0; x <= 10; 1000*x <= 3050; }")
    # one does, but weighs no integer column: one solve
    record, solves = looked("dvar float w; dvar int x; maximize w + x; subject to { x >= 0; x <= 3; w <= 1000000; }")
    assert record["status"] == "OPTIMAL" and len(solves) == 1


# Lot-sizing with a big-M of 1e6: beside x[t] <= cap[t] that M weighs y[t] by cap[t] only, as
# presolve tightens it, and no look is taken; with x bounded by nothing else, the looks run.
LOTS = """int T = 4; range P = 1..T; float dem[P] = [30, 50, 20, 40]; float cap[P] = [100, 120, 90, 100];
dvar float+ x[P]; dvar float+ s[P]; dvar boolean y[P];
minimize sum(t in P) (500*y[t] + 2*s[t] + x[t]);
subject to {{ forall(t in P) {{ x[t] <= 1000000*y[t]; {cap}
  (t == 1 ? 0 : s[t-1]) + x[t] - dem[t] == s[t]; }} }}
"""


@pytest.mark.parametrize("cap, looks", [("x[t] <= cap[t];", False), ("", True)])
def test_a_binary_weighs_only_as_far_as_its_row_can_move(cap, looks):
    record, solves = looked(LOTS.format(cap=cap))
    assert (record["status"], record["objective_value"]) == ("OPTIMAL", pytest.approx(1320.0 if cap else 1060.0))
    assert any(tol == 1e-4 for tol, _, _ in solves) is looks
