"""An answer stands only where its point holds as the user wrote it.

A continuous column pinned to integer columns by coefficients up to 1e9, with a fractional offset,
turns HiGHS's tolerances (1e-6 on integrality and rows) into whole units on the rows over it: a
point whose integers are whole only within the tolerance, or whose rows hold only within it,
passes HiGHS and fails the model. Each answer is checked with its integers whole and the rest
solved again at the tightest tolerance; the optima below were found by exact enumeration. Both
HiGHS paths run (solve_texts compares them), and the command prints what solve() returns."""

import contextlib
import io
import os
import subprocess
import sys

import pytest
from highs_wraps import wrap_highs
from solve_paths import solve_texts

from zemra.zemra_kernel import _solve_program, solve

# name: (model, optimum); every column but the `dvar float` ones is whole at the answer
CASES = {
    # HiGHS ends in "Solve error" at its usual tolerances, with presolve and without
    "solve_error_at_usual_tolerances": (
        "dvar int x; dvar int z; dvar boolean b1; dvar boolean b2; dvar float w; minimize -5*b1 + 3*x + 1*z; "
        "subject to { x >= -1; x <= 2; z >= -1; z <= 2; w == 2500*x + 0.5; (1000000*w >= 500001); "
        "((-1*z + 1000*x > 1998) => (b2 == 1)); }", -3),
    # trucks = 3 breaks `cost <= 2999999999` by a whole unit, 1e-9 of the row's largest term
    "a_unit_at_three_billion": (
        "dvar int+ trucks; dvar float+ cost; maximize 10*trucks - cost/1000000000; "
        "subject to { cost == 1000000000 * trucks; cost <= 2999999999; }", 18),
    "a_sum_half_a_unit_short": (
        "dvar int+ k[1..3]; dvar float z; maximize z; "
        "subject to { z == sum(i in 1..3) 1000000*k[i]; z <= 2999999.5; }", 2000000),
    "a_count_of_comparisons_over_a_pinned_column": (
        "dvar int x; dvar int y; dvar float w; maximize 1000*y + x; subject to { x >= -2; x <= 1; y >= -2; "
        "y <= 0; w == 1000000*x + y + 3; (2*w == -3999998) + (1000*w >= 1001) + (0.5*w <= 500000.5) <= 2; }", 1),
    # w = 0.500001 sits 1e-6 off its defining row, a whole unit on 1000000*w
    "a_disjunction_beside_a_pinned_column": (
        "dvar int x; dvar int y; dvar int z; dvar boolean b1; dvar boolean b2; dvar float w; "
        "minimize -5*b1 + 3*x + 1*z; subject to { x >= -1; x <= 2; y >= 0; y <= 3; z >= -1; z <= 2; "
        "w == 2500*x + 0*y + 0.5; (((1000000*z + 1000000*y != -1000000) || (b2 == 1)) || "
        "((1000000*w + 2.5*y == -2499500001) && (1000*z == 2001))); (1000000*w >= 500001); "
        "((-1*z + 1000*x > 1998) => (b2 == 1)); }", -3),
    "not_equal_at_four_billion": (
        "dvar int x; dvar int y; dvar float w; maximize x; subject to { x >= 0; x <= 4; y >= 0; y <= 4; "
        "w == 1000000*x + 0.5*y; 1000*w != 7; }", 4),
    # with k held at 0 the solve again at the tightest row tolerance stops at x = 1e-5: the
    # objective moves by 1e-9 a unit of x, within HiGHS's dual tolerance; the answer's own point
    # (x = 1e6) holds and is better
    "an_objective_that_moves_by_a_billionth": (
        "dvar float+ x; dvar float y; dvar int+ k; maximize y - 0.5*k; subject to { y <= 1; "
        "1000000000*y <= x; x + 1000000*k <= 1000000; -x - 0.00002*k <= -0.00001; k <= 1; }", 0.001),
}


def continuous(model):
    """The names of the model's `dvar float` columns."""
    return {part.split(";")[0].lstrip("+ ").split("[")[0] for part in model.split("dvar float")[1:]}


@pytest.mark.parametrize("name", list(CASES))
def test_optimum_holds_as_written_on_both_paths(tmp_path, name):
    model, optimum = CASES[name]
    with contextlib.redirect_stdout(io.StringIO()):
        record = solve_texts(tmp_path, model)
    assert (record["status"], record["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, abs=1e-9))
    floats = continuous(model)
    assert all(v == round(v) for k, v in record["solution"].items() if k.split("_")[0] not in floats)


def test_the_command_reports_the_optimum_that_holds(tmp_path):
    model, optimum = CASES["solve_error_at_usual_tolerances"]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    out = subprocess.run([sys.executable, "-c", code, "m.mod"], capture_output=True, text=True, cwd=tmp_path,
                         timeout=300, env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert out.returncode == 0, out.stderr
    assert "Status: OPTIMAL" in out.stdout and f"Objective: {optimum}" in out.stdout


# From a random draw: solution[2] and solution[3] may run off along a line at no cost, two `!=`
# rows keep the objective from being integral, and HiGHS dives along that line without end (it
# finds the optimum, 24.875, at once).
ENDLESS = """range R1 = ...; {int} float_ = {11, -1, 4, -4}; range R3 = 1..2; float p4[R1] = ...;
dvar int solution[R1]; dvar float e[R1, R1]; dvar int j; dvar float y8; float p11[R1] = ...;
dexpr float de12 = sum(j13 in R1) solution[j13];
dexpr float x[i15 in R3] = i15 > p4[1] ? p11[1] : -3;
float rhs21[R1] = [-12.875, -56.875, -25.875]; float rhs33[float_][R3] = ...; float rhs39[float_] = [-5, -7, -6, -5];
minimize e[1][2] - e[2][3] - -de12 + e[3, 1] * rhs21[3] + 10;
subject to {
  forall(i9 in R1, i10 in R1) { e[i9, i10] >= -5; e[i9, i10] <= p11[i9]; }
  -4.5 <= y8; y8 <= 5.75;
  forall(len in R1: len <= 1 || len >= 1 || len == 3)
    m: p11[len] * sum(j17 in 1..1: j17 >= 1 && j17 - 1 != len && j17 - 1 < len) x[j17] + sum(j18 in R1, j19 in j18..3) minl(j18, 0.25) * e[j18][j18] + len * (p4[len] * x[1] + sum(j20 in R1: j20 < 3) 5 * solution[j20]) <= rhs21[len];
  maxl(1, rhs21[3], 3) - sum(j23 in R1) (3 * solution[j23] + y8) <= 15.25;
  forall(j24 in float_) forall(j25 in R3: j25 >= 2 && j25 - 1 < j24)
    ct34: sum(j26 in 2..3) sum(j27 in 3..3: j26 == 3) (p4[j26] * solution[j27 - 2] + sum(np, j29 in R1: np < j26 && np == 2) (1 - 1) * e[3][j26]) <= de12 - sum(integrality in 3..3) sum(csr_matrix in R1: (!(integrality <= 2) || csr_matrix == 3) && integrality <= 2) e[csr_matrix][integrality] * maxl(rhs21[integrality], p11[integrality]) + (p4[3] * 3 * sum(j32 in R3) x[j25] * minl(3, p11[1])) + rhs33[j24][j25];
  forall(j35 in float_) ct40: sum(j36 in R3: j36 == 2) x[j36] + sum(objective_offset in 3..3, j38 in 3..3) 1.5 * solution[j38 - 2] >= rhs39[j35];
  y8 + 2 * e[2, 3] != -7.5;
  (0.5 * y8 != 3 * e[3, 1] - 0.5 * y8 && y8 - y8 <= 0) != false;
  forall(j41 in R3: j41 > 2 && j41 == 3) ((0.5 <= y8) || (4 > -e[1][2])) && ((-1 >= 0.5 * y8) || (e[3][2] > -1));
  forall(j42 in R1: j42 == 3) { 2 * e[j42, j42] < -9.5 => sum(j43 in 1..1: j43 < p4[j42] && j43 <= 2) (2 * y8 <= -1.5) >= 1; }
}
"""
ENDLESS_DATA = """R1 = 1..3;
p4 = [-2, 6.75, -3.5];
p11 = [-2, -3, -1];
rhs33 = #[-4: [0, 0], 4: [0, 96], -1: [0, 0], 11: [0, 94]]#;
"""


@pytest.mark.parametrize("path", [solve, _solve_program])
def test_a_time_limit_ends_an_endless_search_with_its_best_point(tmp_path, path):
    (tmp_path / "m.mod").write_text(ENDLESS, encoding="utf-8")
    (tmp_path / "m.dat").write_text(ENDLESS_DATA, encoding="utf-8")
    with contextlib.redirect_stdout(io.StringIO()):
        record = path(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver="highs", time_limit=2)
    assert record["status"] == "TIME_LIMIT", record.get("message")
    assert record["objective_value"] == pytest.approx(24.875)
    x = record["solution"]
    s = [x[f"solution_{i}"] for i in (1, 2, 3)]
    assert all(v == round(v) for v in s) and sum(s) == -9
    assert 3 - sum(3 * v + x["y8"] for v in s) <= 15.25 and x["y8"] != 3 * x["e_3_1"]


# 1e-4 past its bound at trucks = 3: within what SciPy's linprog lets pass (3.16e-4), 200 units of
# rounding at 3e9; the optimum is 18 at trucks = 2.
TRUCKS = ("dvar int+ trucks; dvar float+ cost; maximize 10*trucks - cost/1000000000; "
          "subject to { cost == 1000000000 * trucks; cost <= 2999999999.9999; }")


@pytest.mark.parametrize("at_tightest, status, optimum", [(False, "OPTIMAL", 18), (True, "ERROR", None)])
def test_an_answer_that_breaks_a_row_as_written_is_solved_again_or_refused(tmp_path, monkeypatch, at_tightest,
                                                                           status, optimum):
    # HiGHS's integer runs answer trucks = 3, cost = 3e9 at its usual tolerance, and at any where
    # `at_tightest`; its linear runs, the check among them, are its own
    wrap_highs(monkeypatch, tmp_path, "three_trucks", at_tightest)
    with contextlib.redirect_stdout(io.StringIO()):
        record = solve_texts(tmp_path, TRUCKS)
    assert record["status"] == status, record
    if optimum is None:
        assert record["objective_value"] is None
        assert record["message"].startswith("The solver's answer does not hold as written")
    else:
        assert record["objective_value"] == pytest.approx(optimum, abs=1e-9)
        assert record["solution"] == {"trucks": 2.0, "cost": 2e9}
