"""Models whose first solve gives a wrong optimum that only a check after it can catch: a ray
that the solve without presolve finds and presolve's optimum hides, a point that HiGHS's
postsolve hands back worse than the bound it proved, a branch beyond the default big-M that
HiGHS without presolve calls infeasible, a feasible model HiGHS calls infeasible (a bound left a
row, big-M rows rounded against it) or unbounded (a point, and no ray). Each is checked on both
solve paths (solve_texts compares solve() with the generated program), on the command and on
Gurobi."""

import subprocess
import sys

import pytest
from solve_paths import solve_texts

# Maximizes -55*x10[3]; x10[1] takes up any change of x10[3] in the `==` rows, so there is no
# optimum. HiGHS's presolve calls it optimal at x10[3] = 0 (the `!=` of two comparisons puts the
# model's first solve in doubt, and the solve without presolve answers unbounded).
LOST_RAY = """int n2 = ...; range R1 = 0..n2; range R3 = 0..2;
float p4[R3] = ...; int p5[R1] = ...; float p6[R1][R3] = ...; float p7[R1] = ...;
int p8[R1][R3] = [[2, 7, 2], [2, 6, 8], [4, -2, -2], [-2, 0, 5]];
dvar int+ n9[R1][R3]; dvar int x10[R1]; dvar float y11[R3]; dvar int x12[R3];
float p16[R3] = ...;
dexpr float de18[i19 in R3] = -1 + (i19 <= p6[0][i19] && i19 > 2 && i19 > 2 ? -2 : 1) * n9[n2, i19] - (sum(j20 in i19..2: j20 > 1 && j20 == -1) 3 * (-1) * y11[j20]) * p4[i19];
dexpr float de21[i22 in R3] = de18[i22];
float rhs33[R1] = [0, -55, -55, -55];
maximize sum(j39 in R1: j39 > p6[j39, 0]) (rhs33[j39] * x10[j39] + 3 * x12[0] + sum(j40 in j39 + 1..3, j41 in R3: j41 >= 2 && j41 > p8[j40, j41] || j40 <= p8[j40][j41]) p6[n2][2] * n9[j40][j41]) + -3 * x12[0] - rhs33[n2];
subject to {
  ct38: (0.5 * y11[2] - -y11[1] == -1.5) != (3 * y11[0] <= 25);
  forall(i17 in R3) { x12[i17] >= -3; x12[i17] <= 0; }
  forall(i13 in R1, i14 in R3) n9[i13][i14] <= 10;
  forall(i15 in R3) { y11[i15] >= -2; y11[i15] <= p16[i15]; }
  forall(j28 in 1..3)
    ct34: sum(j29 in R3) y11[j29] == sum(j30 in R1: j30 + 1 > 1) x10[j30] + sum(j31 in R1) sum(j32 in R3) j31 * n9[j31][0] + rhs33[j28];
}
"""
LOST_RAY_DATA = """n2 = 3; p4 = [6, 6.5, 7.25]; p5 = [8, 2, -3, 4];
p6 = [[1.5, 4.5, -0.75], [7, 5, -2.75], [4, 3.5, -1.75], [-1.5, 1, 3]];
p7 = #[1: 5, 3: 3.5, 0: 3, 2: 8.25]#; p16 = [8.5, 9.5, 7.5];
"""

# The optimum 924440.6 lies at x1 = 3.08e10 with b1 = 0, past what the default M lets the
# implication's row hold; the far check's branch b1 = 0 is that point, which HiGHS without presolve
# called infeasible (with presolve it solves it).
FAR_BRANCH = """dvar float+ x1; dvar boolean b1;
minimize 3e-05*x1 + 1000000*b1;
subject to { 3e-05*x1 + 1000000*b1 >= 924440.6; b1 == 1 => 5000000000*x1 <= 94883140;
  20000000*x1 >= 21604390 || 2e-07*x1 <= 10.39621; }
"""

# The same beyond the default M, where the optimum (b1 = 0, x1 = 131549666.2) has 1.2 units of x1
# to lie in before the implication's row, relaxed only as far as it can be broken, holds it back.
FAR_ROOM = """dvar float+ x1; dvar boolean b1;
minimize 0.0001498*x1 + 36290.0*b1;
subject to { 0.0001498*x1 + 36290.0*b1 >= 19706.14; b1 == 1 => 17350.0*x1 <= 127600000.0;
  77.51*x1 >= 200400.0 || 7.442e-08*x1 <= 4.853; }
"""

# No default M: the optimum lies on the objective's own bound (x1 = -47430, x2 = 500005.14); HiGHS's
# presolve proves it and its postsolve hands back x1 = -47429, x2 = 500000 at 25720.
POSTSOLVE = """dvar int x1; dvar float+ x2; dvar boolean b1; dvar boolean b2;
minimize 10*x1 + x2 + 10*b2;
subject to { 5*b2 >= 0; b2 == 1; b1 <= 0; 10*x1 + x2 + 10*b2 >= 25715.14;
  b2 == 1 => x2 - 500000*b2 >= 0; b1 == 1 => 2*x1 <= 0; }
"""

# Only x1 = -1 holds (1000000*w0 <= -1000000001 beside w0 == 10000*x1 - 1000). HiGHS's presolve
# fails on it and the solve without presolve calls it infeasible where x1's lower bound is a row
# only: written in parentheses, that bound was left a row. Written as a row (-x1 <= 1) it stays
# one, and the exact look's point has x1 at -1e-10, its `==` row moved by 1e-6 with x1 whole: no
# slip a row shows, a point that fails as written, whose branch x1 <= -1 holds the optimum.
PAREN_BOUND = """dvar int x0; dvar int x1; dvar float w0;
minimize -x0;
subject to { x0 >= -3; x0 <= 1; (x1) >= (-1); x1 <= 0; w0 == 10000*x1 - 1000; w0 >= -11000; w0 <= -999;
  1000000*w0 <= -1000000001; }
"""
ROW_BOUND = PAREN_BOUND.replace("(x1) >= (-1)", "-x1 <= 1")

# The implication's `!=` of 1000000*w1 is false only at w1 == -3998, kept by two big-M rows; their
# right-hand sides b + M, rounded down at 5e9, left that equality no point, and every solve
# called the model infeasible. The optimum lies there (x0 = 2, x1 = x2 = -2).
ROUNDED_M = """dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar float w0; dvar float w1;
maximize -3*x0 + x1 - 3*x2 + b0;
subject to {
  x0 >= -1; 3 >= x0; (x1) >= (-3); x1 <= -1; (x2) >= (-2); x2 <= 2;
  w0 == 1000000000*x0 + x2 + 0.25;
  w1 == 1000*x2 + 1000*x1 + x0 - x0 + x0;
  b0 == (w1 > -2997);
  2500*x0 + 1000*x2 <= 3500;
  ((1000000*w1 != -3998000000) && (1000*w0 + 2.5*x1 != 3000000002243)) => (1000*w0 == 1999999999250);
}
"""

# z is bounded by the last row (z <= 1999999997 + 1000000000*x2, x2 <= 0), near the 2e9 past which
# HiGHS holds no integer column: its presolve calls the model unbounded or infeasible, and a point
# without objective made that "unbounded" though the linear relaxation has an optimum (no ray).
NO_RAY = """dvar int x0; dvar int x1; dvar int x2; dvar int z;
maximize - 1*x0 - 3*x1 - 2*x2 + 1*z;
subject to { x0 >= -1; x0 <= 3; x1 >= 0; x1 <= 2; x2 >= -3; x2 <= 0; z >= 1;
  300000*x1 - z != 600002;
  !((-1000*x0 >= -2000) || (1.5 >= 1000000*x1 - x2));
  -2000000000*x2 + 2*z <= 3999999994.5; }
"""

# (model, data, status, objective, the column an ERROR may name instead): the truth each must get,
# or where a column is named, the ERROR that says the answer depends on the default M there
CASES = {
    "lost ray": (LOST_RAY, LOST_RAY_DATA, "UNBOUNDED", None, None),
    "far branch": (FAR_BRANCH, None, "OPTIMAL", 924440.6, "x1"),
    "far room": (FAR_ROOM, None, "OPTIMAL", 19706.14, "x1"),
    "postsolve": (POSTSOLVE, None, "OPTIMAL", 25715.14, None),
    "bound in parentheses": (PAREN_BOUND, None, "OPTIMAL", -1.0, None),
    "bound as a row": (ROW_BOUND, None, "OPTIMAL", -1.0, None),
    "rounded M": (ROUNDED_M, None, "OPTIMAL", -2.0, None),
    "no ray": (NO_RAY, None, "OPTIMAL", 1999999991.0, None),
}


def _expect(out, status, objective, named):
    if named is not None and out["status"] == "ERROR":
        assert "default big-M" in out["message"] and f"'{named}'" in out["message"], out
        return
    assert out["status"] == status, out
    if objective is not None:
        assert out["objective_value"] == pytest.approx(objective, rel=1e-9), out


@pytest.mark.parametrize("case", CASES)
def test_both_paths_get_the_truth(tmp_path, case):
    model, data, status, objective, named = CASES[case]
    _expect(solve_texts(tmp_path, model, data), status, objective, named)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("case", CASES)
def test_the_command_gets_the_truth(tmp_path, case, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model, data, status, objective, named = CASES[case]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    args = ["zemra", "m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        args.append("m.dat")
    args += ["--solver", solver]
    code = f"import sys; from zemra.zemra_kernel import main; sys.argv = {args!r}; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    if named is not None and "Status: ERROR" in r.stdout:
        assert "default big-M" in r.stdout and f"'{named}'" in r.stdout, (r.stdout, r.stderr)
        return
    assert f"Status: {status}" in r.stdout, (r.stdout, r.stderr)
    if objective is not None:
        line = next(line for line in r.stdout.splitlines() if line.startswith("Objective:"))
        assert float(line.split(":", 1)[1]) == pytest.approx(objective, rel=1e-9), r.stdout
