"""Strict and != comparisons over continuous columns near a threshold, with big-M values up to 1e6.

HiGHS takes an integer column within 1e-6 of a whole value as whole, which a big-M turns into a
row let through by up to M * 1e-6. The answers are checked with the integer columns rounded and
repaired where a row held only through such a slip; the margin of a strict comparison stays small
whatever M is, so points just past a threshold stay feasible. Both HiGHS paths run (solve_texts
compares them) and Gurobi is the reference."""

import contextlib
import io

import pytest
from opl_files import outcome
from highs_wraps import wrap_highs
from solve_paths import run_namespace, solve_texts

from zemra import solve
from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.zemra_kernel import OPLCompiler

FLOATS = "dvar float+ x; dvar float+ y; dvar float+ w; dvar boolean b; dvar boolean c;\n"

# name: (objective and rows with {B} for the bound of x and y, status, optimum)
CASES = {
    "reified_strict": ("maximize b; subject to { x + y == 11; y - x == 1; b == (x < y); }", "OPTIMAL", 1.0),
    "reified_not_equal": ("maximize b; subject to { x + y == 11; y - x == 1; b == (x != y); }", "OPTIMAL", 1.0),
    "not_equal_far_below": ("minimize x; subject to { y == 1; x != y; x >= 0.5; }", "OPTIMAL", 0.5),
    "not_equal_just_below": ("minimize x; subject to { y == 1; x != y; x >= 0.999; }", "OPTIMAL", 0.999),
    "strict_antecedent_of_a_pinned_column": (
        "maximize y; subject to { y <= 10; w <= 10; x - w == 0; w == 3; (x > 2.5) => (y <= 1); }", "OPTIMAL", 1.0),
    "reified_threshold_above_a_pinned_column": (
        "maximize b; subject to { w <= 10; x - w == 0; w == 1; b == (x >= 2); }", "OPTIMAL", 0.0),
    "threshold_above_a_pinned_column_forces_nothing": (
        "minimize c; subject to { w <= 10; x - w == 0; w == 2.4; (x >= 2.5) => (c == 1); }", "OPTIMAL", 0.0),
    # HiGHS's presolve calls this one infeasible at a bound of 1e6
    "pinned_column_among_three_logical_rows": (
        "minimize x + b - c; subject to { w <= 10; x - w == 0; w == 2.4; b == (x <= 2.5); b == (x != y); "
        "(y < 2.5) => (b == 0); }", "OPTIMAL", 2.4),
    # x == y stays refused, whatever M lets slip
    "equal_columns_kept_apart": ("minimize x; subject to { x + y == 10; x - y == 0; x != y; }", "INFEASIBLE", None),
    # just past the margin of 1e-5 a point is feasible; just short of it, cut off
    "not_equal_past_the_margin": ("minimize x; subject to { y == 1; x != y; x >= 0.99998; }", "OPTIMAL", 0.99998),
    "not_equal_short_of_the_margin": ("minimize x; subject to { y == 1; x != y; x >= 0.999995; }", "OPTIMAL", 1.00001),
}


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("bound", [100, 10000, 1000000])
@pytest.mark.parametrize("name", list(CASES))
def test_thresholds_near_the_point_hold_whatever_the_bound(tmp_path, name, bound, solver):
    body, status, optimum = CASES[name]
    model = FLOATS + body.replace("subject to { ", f"subject to {{ x <= {bound}; y <= {bound}; ")
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
        got, value, _ = outcome(tmp_path, model, None, "gurobi")
    else:
        with contextlib.redirect_stdout(io.StringIO()):
            record = solve_texts(tmp_path, model)  # the program and the in-memory solve agree
        got, value = record["status"], record.get("objective_value")
    assert got == status, f"{solver}: {got} {value}\n{model}"
    if optimum is not None:
        assert value == pytest.approx(optimum, abs=2e-6), f"{solver}\n{model}"


PAIRS = """range I = 1..{n};
dvar float+ x[I]; dvar float+ y[I];
minimize sum(i in I) (x[i] + y[i]);
subject to {{
  forall(i in I) {{ x[i] <= {bound}; y[i] <= {bound}; }}
  forall(i in I) {label}x[i] != y[i];
}}
"""


@pytest.mark.parametrize("bound", [100, 1000000])
@pytest.mark.parametrize("n", [1, 3, 5, 12, 20])
def test_slips_that_hold_pairs_together_are_repaired(tmp_path, n, bound):
    # HiGHS answers x == y with the binary of each pair left 1e-5 / M off its value; at a bound
    # of 1e6 also within an integrality tolerance of 1e-9, and searched one pair at a time the
    # repair would meet 2^n branches below the answer
    model = PAIRS.format(n=n, bound=bound, label="")
    with contextlib.redirect_stdout(io.StringIO()):
        record = solve_texts(tmp_path, model)
    assert record["status"] == "OPTIMAL"
    assert record["objective_value"] == pytest.approx(n * 1e-5, abs=1e-7)
    sol = record["solution"]
    for i in range(1, n + 1):
        assert abs(float(sol[f"x_{i}"]) - float(sol[f"y_{i}"])) >= 1e-5 - 1e-7


def test_a_first_solve_at_the_default_tolerance_keeps_points_of_large_rows(tmp_path):
    # held to 1e-9 (as the repair's solves are), HiGHS calls this feasible model infeasible:
    # f0 == 2500*x0 - 3.3828125 meets the `==` and `!=` margins only at HiGHS's own tolerance
    model = """dvar int x0; dvar float+ f0;
minimize - 3*x0 + 2*f0 - 9993.234375;
subject to {
  x0 >= 2; x0 <= 4; f0 <= 10000;
  (f0 != 7496.623046875) && (f0 >= 9996.6171875);
  f0 == 2500*x0 - 3.3828125;
  (f0 <= 7496.6171875) + (f0 > 7495.6171875) + (f0 == 9996.6171875) >= 1;
  (f0 < 9996.623046875) => (f0 != 9996.619140625);
}
"""
    with contextlib.redirect_stdout(io.StringIO()):
        record = solve_texts(tmp_path, model)
    assert (record["status"], record["objective_value"]) == ("OPTIMAL", pytest.approx(9988.0))


# Repairs where presolve, with the row below the answer in hand, misses the better point: the
# solve without presolve finds it resting on a slip of another column, whose other value holds.
PRESOLVE_MISSES = {
    # held below the first slip, f0 = -2485.27 holds (-6001); above it presolve finds no point
    "no_point": ("""dvar boolean b0; dvar int x1; dvar int x2; dvar float f0;
minimize - 2*b0 - 3*x1 - 1*x2 + 2*f0 - 1029.45703125;
subject to {
  f0 <= 10000; f0 >= -10000;
  (f0 >= -3485.271484375) + (f0 <= -3485.267578125) >= 1;
  x1 >= -2; x1 <= 2; x2 >= -1; x2 <= 2;
  f0 == 1000*x1 - 1485.271484375;
  f0 != 515.728515625;
}
""", -7998.0),
    # above the first slip presolve finds only a worse point (-10000)
    "a_worse_point": ("""dvar int x0; dvar int x1; dvar boolean b2; dvar float f0; dvar float f1;
minimize 1*x0 - 2*x1 + 3*b2 + 2*f1 - 14997.390625;
subject to {
  (f1 < 7498.693359375) => (f0 != f1 + 1.107421875);
  f1 == 2500*x0 - 1.3046875;
  (f1 < 7499.6953125) + (f1 - f0 <= -1.103515625) + (f1 - f0 >= -2.103515625) >= 0;
  (f0 != -9.197265625) || (f0 > -10.201171875);
  (b2 == 0) => (f0 > f1 + 1.1015625);
  f0 == -3*x0 - 0.201171875;
  x0 >= 0; x0 <= 4; x1 >= 0; x1 <= 2;
  f0 <= 10000; f0 >= -10000; f1 <= 10000; f1 >= -10000;
}
""", -15004.0),
}


@pytest.mark.parametrize("name", list(PRESOLVE_MISSES))
def test_a_better_point_that_presolve_misses_below_the_answer_is_found(tmp_path, name):
    model, optimum = PRESOLVE_MISSES[name]
    with contextlib.redirect_stdout(io.StringIO()):
        record = solve_texts(tmp_path, model)
    assert (record["status"], record["objective_value"]) == ("OPTIMAL", pytest.approx(optimum))


@pytest.mark.parametrize("label, named", [("apart: ", "constraint 'apart' (line 6)"),
                                          ("", "constraint 'c1' (line 6)")])
def test_too_many_slips_give_an_error_naming_the_constraint(capsys, monkeypatch, tmp_path, label, named):
    # without presolve, a branch's cutoff row leaves the big-M rows as they are: every branch
    # slips again, and 8 pairs searched one at a time pass the cap
    wrap_highs(monkeypatch, tmp_path, "presolve_off")
    _, code, _ = OPLCompiler().compile_model(PAIRS.format(n=8, bound=1000000, label=label))
    record = run_namespace(code)["results_container"]["scipy_output"]  # the in-memory path too
    assert record["status"] == "ERROR" and record["objective_value"] is None
    assert named in record["message"] and "16 repairs" in record["message"]
    printed = capsys.readouterr().out
    assert printed == "Optimization failed: " + record["message"] + "\n"


def test_infeasibility_reached_through_a_slip_names_the_constraint(tmp_path):
    # HiGHS answers x == y with the != binary left off its value; held whole, neither side holds
    model = FLOATS + "minimize x; subject to { x <= 1000000; y <= 1000000; x - y == 0; apart: x != y; x >= 3; }"
    with contextlib.redirect_stdout(io.StringIO()):
        record = solve_texts(tmp_path, model)
    assert record["status"] == "INFEASIBLE" and record["objective_value"] is None
    assert "constraint 'apart' (line 2)" in record["message"] and "no point is feasible" in record["message"]


def test_rows_are_named_after_their_constraints():
    # what the messages above name: a label (also on a forall compiled in one block), else c<n>
    model = """range I = 1..3;
dvar float+ x[I]; dvar int y[I]; dvar boolean b;
minimize sum(i in I) x[i];
subject to {
  forall(i in I) cap: x[i] <= 10 * y[i];
  sum(i in I) x[i] >= 2;
  forall(i in I) x[i] + y[i] == 4;
  lim: b == (x[1] >= 2);
}
"""
    arrays = SciPyCSCCodeGenerator(*OPLCompiler().compile_model(model)[::2])._solver_arrays()
    # the solver's row order: the 8 `<=` rows, then the 3 `==` rows
    assert (len(arrays["b_ub"]), len(arrays["b_eq"])) == (8, 3)
    assert arrays["row_origin_starts"].tolist() == [0, 3, 4, 8]
    assert arrays["row_origin_texts"] == ["constraint 'cap' (line 5)", "constraint 'c1' (line 6)",
                                          "constraint 'lim' (line 8)", "constraint 'c2' (line 7)"]


def test_a_result_past_the_default_big_m_prints_it(capsys):
    # unbounded past the default M (a point and a ray as written): said, naming the column to bound
    model = "dvar float+ x; dvar float+ y; maximize x; subject to { (x >= 10) => (y >= 5); y <= 8; }"
    _, code, _ = OPLCompiler().compile_model(model)
    record = run_namespace(code)["results_container"]["scipy_output"]
    assert record["status"] == "UNBOUNDED" and "default big-M" in record["message"] and "'x'" in record["message"]
    assert capsys.readouterr().out == "Optimization failed: " + record["message"] + "\n"


# An integer program that HiGHS calls "unbounded or infeasible", whose solve without objective
# fails in presolve: solved again without presolve, it finds a point.
UNBOUNDED_MODEL = """int n2 = ...;
range R1 = -3..n2;
range R3 = 1..4;
int w5 = 2;
range R4 = 1..1 + w5 - 1;
float p6[R1][R3] = ...;
int p7[R3][R1] = [[-1, 7, -2], [-2, -1, 4], [2, 4, -2], [-1, 4, 1]];
dvar float y11[R3][R4];
dvar int x12[R3, R3];
dexpr float de17 = sum(j18, j19 in R3, j20 in 1..3: j18 > p7[j19][-2] || j19 > 3) (p7[j19][n2] * x12[j19][j20 + 1] + sum(j21 in 1..j18, j22 in R3, j23 in 3..4) x12[j23 - 2][1]) + (n2 * sum(j24 in R3, j25 in R4: j24 == p6[-3][j24]) 5 * y11[j24, j25]) / 4;
float rhs37[R3] = ...;
maximize x12[w5][w5] - 2.5;
subject to {
  forall(i13 in R3, i14 in R4) {
    y11[i13][i14] >= -2.5;
    y11[i13][i14] <= 0;
  }
  290.6875 == -1 * de17;
  forall(t36 in R3)
    ct38: x12[t36][t36] - (t36 == 1 ? 1 : x12[t36 - 1][t36]) <= rhs37[t36];
}
"""
UNBOUNDED_DATA = "n2 = -1; p6 = [[4.25, 6.5, 6, 4], [-0.75, 2.25, 0, 0.25], [6, 7, -0.5, 4]]; rhs37 = [-2, -2, 0, 0];\n"


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_unbounded_or_infeasible_is_settled(tmp_path, capfd, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
        assert outcome(tmp_path, UNBOUNDED_MODEL, UNBOUNDED_DATA, "gurobi")[0] == "UNBOUNDED"
        return
    record = solve_texts(tmp_path, UNBOUNDED_MODEL, UNBOUNDED_DATA)
    assert record["status"] == "UNBOUNDED"
    assert record["message"].endswith("A solve without objective found a feasible point: the problem is unbounded.")


def test_a_point_that_holds_only_within_the_tolerances_tells_no_ray(tmp_path):
    # infeasible: z1 is 0, so v is 0; HiGHS's solve without objective took z1 = 1e-11 and
    # v = 1e-8, which meets 1000*v != 0 by its margin of 1e-5, and the model was called unbounded
    record = solve_texts(tmp_path, "dvar int x0; dvar int z0; dvar int z1; dvar float v;\n"
                         "minimize -x0 - 3*z0 + z1;\nsubject to {\n  x0 >= -2; x0 <= 1; z1 >= 0;\n"
                         "  v == 1000*z1;\n  1000*v != 0;\n  1000*z1 <= 999;\n}\n")
    assert record["status"] in ("INFEASIBLE", "ERROR"), record
    if record["status"] == "ERROR":
        assert "does not hold as written" in record["message"]


def test_a_feasible_program_called_infeasible_is_settled_unbounded(tmp_path):
    # the model above without its last row: z1 = 1 meets 1000*v != 0 and z0 is free. HiGHS's solve
    # without objective failed with presolve and called it infeasible without; at the tightest
    # tolerances it took z1 = 1e-11, which fails as written, and its branch z1 >= 1 holds
    record = solve_texts(tmp_path, "dvar int x0; dvar int z0; dvar int z1; dvar float v;\n"
                         "minimize -x0 - 3*z0 + z1;\nsubject to {\n  x0 >= -2; x0 <= 1; z1 >= 0;\n"
                         "  v == 1000*z1;\n  1000*v != 0;\n}\n")
    assert record["status"] == "UNBOUNDED", record


def test_a_slipped_column_without_upper_bound_is_branched_on_both_sides(tmp_path):
    # x2's upper bound is a row (2 >= x2), not a bound: the repair's branch above the slip must
    # keep x2 open upwards, not shut both branches and call the model infeasible
    model = """int k = 1;
dvar int x0; dvar boolean b1; dvar int x2; dvar int y[1..2]; dvar float w0; dvar float w1;
minimize - 3*x0 + 2*x2 + 2*y[1] - 2*y[2];
subject to {
  x0 >= -3; -2 >= x0; x2 >= 0; 2 >= x2;
  forall(i in 1..2) { y[i] >= 0; y[i] <= 3; }
  w0 == 100*x0; w1 == 100*x2;
  w1 + 1 != k;
  (0.5*y[2] > -3) || (x2 == 4);
  x2 <= 2 && (-1.5*w1 != -1.5*x0);
}
"""
    with contextlib.redirect_stdout(io.StringIO()):
        record = solve_texts(tmp_path, model)  # the program and the in-memory solve agree
    assert (record["status"], record["objective_value"]) == ("OPTIMAL", pytest.approx(2.0))


KNAPSACK = """range I = 1..6; range K = 1..2;
float w[I] = [3.1, 4.7, 2.2, 5.3, 1.9, 4.4]; float p[I] = [5, 7, 3, 8, 2.5, 6];
dvar boolean x[I][K];
maximize sum(i in I, k in K) p[i] * x[i][k];
subject to {
  forall(i in I) sum(k in K) x[i][k] <= 1;
  forall(k in K) cap: sum(i in I) w[i] * x[i][k] <= 7.5;
}
"""


def solve_stopped(tmp_path, model, status):
    """The record of a run stopped by the time limit (both paths, compared), or by Ctrl-C,
    which reaches HiGHS on the in-memory path only (the program ends at once)."""
    with contextlib.redirect_stdout(io.StringIO()):
        if status == "kTimeLimit":
            return solve_texts(tmp_path, model)
        (tmp_path / "m.mod").write_text(model, encoding="utf-8")
        return solve(str(tmp_path / "m.mod"))


STOPS = [("kTimeLimit", "TIME_LIMIT", "Time limit reached."), ("kInterrupt", "INTERRUPTED", "Interrupted by Ctrl-C.")]


@pytest.mark.parametrize("highs_status, status, message", STOPS)
def test_a_stopped_runs_point_is_reported_with_its_integers_whole(tmp_path, monkeypatch, highs_status, status, message):
    wrap_highs(monkeypatch, tmp_path, "stopped", highs_status)  # its point moved 1e-10 off HiGHS's
    record = solve_stopped(tmp_path, KNAPSACK, highs_status)
    assert record["status"] == status and record["message"].startswith(message)
    sol = record["solution"]
    assert all(v == round(v) for v in sol.values()), sol
    w, p = [3.1, 4.7, 2.2, 5.3, 1.9, 4.4], [5, 7, 3, 8, 2.5, 6]
    assert record["objective_value"] == pytest.approx(sum(p[i] * sol[f"x_{i + 1}_{k}"] for i in range(6) for k in (1, 2)))
    for k in (1, 2):
        assert sum(w[i] * sol[f"x_{i + 1}_{k}"] for i in range(6)) <= 7.5 + 1e-9


@pytest.mark.parametrize("highs_status, status, message", STOPS)
def test_a_stopped_runs_point_that_holds_only_through_a_slip_says_what_it_breaks(tmp_path, monkeypatch, highs_status,
                                                                                 status, message):
    # HiGHS's first point keeps each pair together with its binary 1e-11 off its value
    wrap_highs(monkeypatch, tmp_path, "stopped", highs_status)  # its point moved 1e-10 off HiGHS's
    record = solve_stopped(tmp_path, PAIRS.format(n=3, bound=1000000, label="apart: "), highs_status)
    assert record["status"] == status and record["message"].startswith(message)
    assert "The point found holds only with the integer column" in record["message"]
    assert "where constraint 'apart' (line 6) fails with it whole." in record["message"]
    # the values as found: a binary off its whole value
    assert any(k.startswith("_b") and v != round(v) for k, v in record["solution"].items())
