"""Rows that weigh integer columns by 1e6 to 1e12: HiGHS, left to itself, cut the optimum off
them (with presolve, or at its usual tolerances) and called a worse point optimal, or a feasible
model infeasible. Each truth below was worked out by hand (and by exact enumeration); both solve
paths must give it, and a point that holds only within a tolerance must never replace it."""

import json
import os
import subprocess
import sys

import pytest
import zemra
from solve_paths import solve_texts

CASES = [
    # x0 = -1 puts 0.5*w0 exactly on its bound
    ("dvar int x0; dvar int x2; dvar float w0;\nmaximize -x0 - 3*x2;\n"
     "subject to { x0 >= -1; x0 <= 0; -3 <= x2; x2 <= 0; w0 == 1000000000*x0 + x2 - 1000; 0.5*w0 >= -500000501.5; }\n",
     10.0, {"x0": -1.0, "x2": -3.0}),
    # x1 = -2 puts 1000*w0 + 2.5*x0 exactly on 1999997999505
    ("dvar int x0; dvar int x1; dvar float w0;\nminimize -3*x0 - 2*x1 + w0;\n"
     "subject to { x0 >= 0; x0 <= 2; x1 >= -3; 0 >= x1; w0 == 1000000000*x0 + 1000*x1 - 0.5;\n"
     "  w0 >= -3002; w0 <= 2000000000; 1000*w0 + 2.5*x0 >= 1999997999505; }\n",
     1999997997.5, {"x0": 2.0, "x1": -2.0}),
    # z's bounds follow from the rows (-7..5000000003): the logical rows get big-Ms near 5e12
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize -3*x0 + 2*x1 + 2*b;\nsubject to {\n"
     "  x0 >= -3; x0 <= -2; x1 >= 0; x1 <= 4;\n"
     "  ((5000*x1 + 1000*x0 <= 17000) => (1000*x0 + 2*z <= -2995)) => (-2850000 > 300000*x1 + 900000*x0 + 300000*z);\n"
     "  (1000*x1 + 7*x0 + 1000*z == 3986) => (1000000000*x1 + z < 4000000002);\n"
     "  3000000000*x1 - 2000000000*x0 + 2*z < 14000000008;\n"
     "  2000*x1 + 1000*z >= 1000;\n}\n",
     6.0, {"x0": -2.0, "x1": 0.0, "b": 0.0}),
    # called infeasible: z near 2e9 is whole only beyond HiGHS's usual integrality tolerance
    ("dvar int x0; dvar boolean b; dvar int z;\nminimize 2*x0 + 1*b + 1*z;\nsubject to {\n"
     "  (-2000000000*x0 + z <= 3) && (-2000000000*x0 + 2*z > 500000004);\n"
     "  (2000000000*x0 - z < 2) || (3000000*x0 + 2*z < 5999994);\n"
     "  (-333333340 == 2000000000*x0 + 2*z) => (25006 < 12500*x0 + 2*z);\n"
     "  1000000000*x0 + 2*z > 3499999998;\n  x0 >= 0; x0 <= 3;\n}\n",
     2000000001.0, {"x0": 1.0, "z": 1999999999.0}),
    # called infeasible too
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nmaximize - 1*x1 + 2*b;\nsubject to {\n"
     "  x0 >= -3; x0 <= -2; x1 >= 0; x1 <= 3;\n"
     "  b == (-x0 + 1000000*x1 + z != 666670);\n"
     "  ((3000*x0 + 2000*x1 == -6000) || (-2000000*x1 + z > -4999997)) == (!(1000*x1 - z == 1503));\n"
     "  -1000000000*x1 + 5000000000*x0 + z == -16333333333;\n"
     "  b == (-5000*x0 > 12500);\n}\n",
     0.0, {"x0": -3.0, "x1": 2.0, "b": 1.0, "z": 666666667.0}),
    # the sum runs to 100000000 at x = 100 each, the only point where b0 = 0 is not forced; -898 was
    # given for it (x[2] = 99)
    ("dvar int x[1..3]; dvar boolean b0; dvar int x0; dvar float u; float c[1..3] = [0, 1000000, -1];\n"
     "minimize -b0 - 3*x[1] - 3*x[2] - 3*x[3];\nsubject to {\n  forall(i in 1..3) x[i] <= 100;\n  0 <= x0;\n  x0 <= 3;\n"
     "  ((b0 != 0) && (sum(i in 1..3) c[i] * x[i] > 99999899)) => (sum(i in 1..3) c[i] * x[i] < 99999899);\n}\n",
     -900.0, {"x_1": 100.0, "x_2": 100.0, "x_3": 100.0, "b0": 0.0}),
    # called infeasible: w0 = 2499.5 at x1 = 1 meets 0.5*w0 > 1249.25 by 0.5
    ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar float w0; dvar float w1;\n"
     "minimize -3*x1 + b0 - w0;\nsubject to {\n  (x0) >= (0);\n  x0 <= 2;\n  x1 >= 0;\n  1 >= x1;\n  x2 >= -1;\n  x2 <= 3;\n"
     "  w0 == 2500*x1 - 0.5;\n  w0 >= -2;\n  w0 <= 2501;\n  w1 == 1000000*x0 + x2;\n"
     "  (x1 - x2 != -4) => (0.5*w0 > 1249.25);\n  2*w0 >= -3;\n"
     "  (-1000000*x2 != -4000000) + (1000*w0 <= 2499500) >= 1;\n}\n",
     -2502.5, {"x1": 1.0, "b0": 0.0, "w0": 2499.5}),
    # w0 = 2999999999.5 meets w0 <= 3000000998.5 with x0 = 3 and x2 = 0; 19 was given for it
    ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar boolean b1; dvar float w0;\n"
     "maximize 2*x0 - 3*x1 + x2 + 3*b0 + 3*b1;\nsubject to {\n  (x0) >= (1);\n  (x0) <= (3);\n  x1 >= -3;\n  -1 >= x1;\n"
     "  x2 >= -1;\n  (x2) <= (2);\n  w0 == 1000000000*x0 + 1000*x2 - 0.5;\n  w0 >= 999999998;\n  w0 <= 3000002000;\n"
     "  0.5*w0 <= 1500000499.75;\n  !(!(w0 <= 3000000998.5));\n}\n",
     21.0, {"x1": -3.0, "b0": 1.0, "b1": 1.0}),
    # x0 = 1 leaves x1 no room (1e12 + 2.5*x1 <= 1e12 + 1); without presolve HiGHS took x0 at
    # 1 - 1.5e-12, where x1 = 1 fits, and with presolve it missed x0 = 0: -4 was given
    (
     "dvar int x0; dvar int x1; dvar boolean b0; dvar int y[1..2]; dvar float w0;\n"
     "minimize -x0 - 3*x1 + b0 + 3*y[1];\n"
     "subject to {\n"
     "  (x0) >= (0);\n"
     "  x0 <= 1;\n"
     "  x1 >= 0;\n"
     "  x1 <= 1;\n"
     "  forall(j in 1..2) y[j] >= -1;\n"
     "  forall(j in 1..2) y[j] <= 1;\n"
     "  w0 == 1000000*x0;\n"
     "  w0 != 1000000.25;\n"
     "  (0.5*w0 != -1) => (1000000*w0 + 2.5*x1 <= 1000000000001);\n"
     "}\n",
     -6.0, {"x0": 0.0, "x1": 1.0, "y_1": -1.0}),
    # two better than the answer at 2e9 (x0 = 3): once passed over as no better
    (
     "dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar boolean b1; dvar float w0; dvar float w1;\n"
     "maximize x0 - 3*x2 + 2*b0 - 2*b1 + w1;\n"
     "subject to {\n"
     "  (x0) >= (1);\n"
     "  x0 <= 3;\n"
     "  x1 >= -3;\n"
     "  -1 >= x1;\n"
     "  1 <= x2;\n"
     "  5 >= x2;\n"
     "  w0 == 10000*x1 + 1000*x0;\n"
     "  w1 == 1000000000*x1 + 0.5*x2 + 1.5 + x0;\n"
     "  0.5*w1 <= -999999996.5;\n"
     "  b1 == (1000000*x0 > 1000001);\n"
     "}\n",
     -1999999995.0, {"x0": 3.0, "x1": -2.0, "x2": 1.0, "b1": 1.0}),
    # no row weighs an integer column by 1e6, but 1000000*w0 weighs x0 by 2.5e9 through
    # w0 == 2500*x0 + 1.5: HiGHS's presolve missed x0 = -1 (-6 was given)
    ("dvar int x0; dvar int x1; dvar boolean b1; dvar int y[1..2]; dvar float w0;\n"
     "minimize -2*x0 + x1 + b1 - 2*y[1] - 2*y[2];\nsubject to {\n"
     "  -1 <= x0; x0 <= 0; x1 >= -2; -1 >= x1; forall(j in 1..2) y[j] >= 0; forall(j in 1..2) y[j] <= 2;\n"
     "  w0 == 2500*x0 + 1.5;\n  b1 == (1000000*y[2] >= 1);\n  1000000*w0 + y[2] <= 1500000.5;\n}\n",
     -7.0, {"x0": -1.0, "y_2": 2.0, "b1": 1.0}),
    # HiGHS answers z = 8000000004 at first; the optimum lies a billion further, beyond the window
    # (+-2e9) in which the second look holds integer columns when their ranges pass it
    ("dvar int x0; dvar int x1; dvar int x2; dvar int z;\nmaximize - 2*x1 + 1*z;\nsubject to {\n"
     "  x0 >= -2; x0 <= 1; x1 >= -3; x1 <= 1; x2 >= -1; x2 <= 1;\n"
     "  !(1000000000*x0 + x2 - 1000000000*z > 1499999999);\n"
     "  7000000010 > -1000000000*x2 + 5000000000*x0 + 2*z;\n"
     "  ((300000*x0 + z >= -150003) || (-1000000*x2 + x1 <= -499999)) != "
     "((7500*x1 + 2500*x0 + 7*x2 > -14994) || (-11500000 == 5000000*x1 + 1000000*x0 + 7*x2));\n}\n",
     9000000010.0, {"x0": -2.0, "x1": -3.0, "x2": 1.0, "z": 9000000004.0}),
    # HiGHS calls it infeasible, with presolve and without; the second look's exact search, its slips
    # repaired at its own tolerances, finds x0 = 1, while the looser looks take x0 = 2, where
    # 1000*w0 == 2003000 holds and 0.5*w0 <= 1001 does not (w0 is 2003 as written)
    ("dvar int x0; dvar int x1; dvar int x2; dvar float w0; dvar float w1;\nminimize x1 - w0/1000;\n"
     "subject to {\n  x0 >= 1;\n  (x0) <= (2);\n  -3 <= x1;\n  x1 <= 0;\n  x2 >= 0;\n  (x2) <= (1);\n"
     "  w0 == 1000*x0 + 3;\n  w1 == 1000*x2 + 0.5;\n  (1000*w0 == 2003000) => (0.5*w0 <= 1001);\n}\n",
     -4.003, {"x0": 1.0, "x1": -3.0, "w0": 1003.0}),
    # w0 ranges over 1e9..5e9, wider than 32-bit integers hold, but beyond them, where HiGHS's fixing
    # by reduced costs reads it as empty: presolve stays. Without it HiGHS stopped at its relative
    # gap of 1e-4 of 1e9, at x0 = 2, x1 = 0 (6 short)
    ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar float w0; dvar float w1;\n"
     "maximize 3*x0 + 2*x1 + x2 - 3*b0 - w0;\nsubject to {\n  (x0) >= (1);\n  3 >= x0;\n  x1 >= 0;\n  x1 <= 2;\n"
     "  x2 >= 1;\n  (x2) <= (5);\n  w0 == 1000000000*x2 + 0.25 + x0" + " - x0 + x0" * 30 + ";\n"
     "  w1 == 1000000*x1 + 0.5*x0;\n  w1 >= -1;\n  w1 <= 2000003;\n  b0 == ((2500*x0 < 5001) || (x0 >= 3));\n"
     "  x2 + 1000*x0 != 2001.5;\n}\n",
     -999999992.25, {"x0": 3.0, "x1": 2.0, "x2": 1.0, "b0": 1.0}),
    # w0 ranges over 1e9..3e9, as above: without presolve HiGHS called x1 = 3 (0) optimal
    ("dvar int x0; dvar int x1; dvar boolean b0; dvar boolean b1; dvar float w0;\nmaximize 3*x0 - x1 + 3*b0;\n"
     "subject to {\n  x0 >= -3;\n  1 >= x0;\n  x1 >= 1;\n  (x1) <= (3);\n  w0 == 1000000000*x1 + 0.5*x0 - 0.5;\n"
     "  w0 >= 999999998;\n  w0 <= 3000000000;\n  (1000000*x1 + 1000000*x0 != 2000000) || (w0 >= 2000000999.5);\n"
     "  (1000*w0 != 2000000000000) => (w0 + x1 <= 3000001002.5);\n  (b0 == 0) == (b1 == 1);\n"
     "  (1000000*x0 < 999999) => ((2500*x0 <= 2500) || (x1 - x0 >= 5.5));\n}\n",
     4.0, {"x0": 1.0, "x1": 2.0, "b0": 1.0}),
    # the objective lies on a grid of 0.5 through w1 (w1 == 1000000000*x1 + 0.5*x0 + ...): HiGHS's
    # relative gap of 1e-4 of 1e9 left -999999998.5 standing, 4 short
    (
     "dvar int x0; dvar int x1; dvar boolean b0; dvar boolean b1; dvar int y[1..3]; float e[1..3] = [0.5, 0.5, -2]; int s[1..3] = [2, 2, 3]; dvar float w0; dvar float w1;\n"
     "minimize 2*x0 - b0 + 2*y[1] - 2*y[3] + w1;\n"
     "subject to {\n"
     "  -1 <= x0;\n"
     "  x0 <= 0;\n"
     "  x1 >= -1;\n"
     "  0 >= x1;\n"
     "  forall(j in 1..3) y[j] >= -1;\n"
     "  forall(j in 1..3) y[j] <= 0;\n"
     "  w0 == 2500*x1 + x0 - 1000 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0;\n"
     "  w1 == 1000000000*x1 + 0.5*x0 + 1.5 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 + sum(j in 1..3) e[j] * y[s[j]];\n"
     "  w1 >= -1000000001;\n"
     "  w1 <= 4;\n"
     "  1000*w1 >= -1000000000000;\n"
     "  1000000*y[2] > -1000001;\n"
     "  ((y[2] > -2) && (b0 == 1)) => (2500*y[3] + 1000*x0 != -1001);\n"
     "  1000*y[2] <= -2;\n"
     "}\n",
     -1000000002.5, {"x1": -1.0, "y_1": -1.0, "y_2": -1.0, "y_3": 0.0}),
    # HiGHS ended at 9 (x0 = -3, x1 = -2) with presolve and without, at every tolerance of the second
    # look; only its search below 9 finds 7
    ("dvar int x0; dvar int x1; dvar int x2; dvar int z;\nminimize - 3*x0 - 1*x1 + 1*x2;\nsubject to {\n"
     "  600000*x0 + 900000*x2 + z < -1050001;\n  1000*x1 - x2 + 2*z == -2002;\n"
     "  !(-1000000000*x1 - 1000000000*x0 - x2 + z <= 4000000002);\n"
     "  (3000000000*x1 + 7*x2 - z >= -12) == (-2000000000 <= 3000000000*x1);\n"
     "  x0 >= -3;\n  x0 <= -2;\n  x1 >= -3;\n  x1 <= 0;\n  x2 >= -3;\n  x2 <= 0;\n}\n",
     7.0, {"x0": -2.0, "x1": -3.0, "x2": -2.0, "z": 498.0}),
]


@pytest.mark.parametrize("model, optimum, point", CASES)
def test_the_optimum_on_heavy_rows(tmp_path, model, optimum, point):
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, abs=1e-9))
    assert {k: out["solution"][k] for k in point} == point


# A looser integrality tolerance lets x sit 5e-5 off a whole value: a point that holds only so is never taken.
@pytest.mark.parametrize("model, status, optimum", [
    ("dvar int x; dvar int y;\nmaximize y;\nsubject to { 0 <= x; x <= 10; 0 <= y; y <= 10; 1000000*x == 1000001*y + 50; }\n",
     "INFEASIBLE", None),
    ("dvar int x; dvar int y;\nmaximize x - y;\nsubject to { 0 <= x; x <= 10; 0 <= y; y <= 10; 1000000*x <= 1000001*y + 50; }\n",
     "OPTIMAL", 0.0),
])
def test_a_point_whole_only_within_a_tolerance_is_not_taken(tmp_path, model, status, optimum):
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == (status, optimum)


# (model, the column an ERROR names, the optimum where the answer is proven: by Gurobi, None where UNBOUNDED)
@pytest.mark.parametrize("model, column, optimum", [
    # HiGHS without presolve at integrality 1e-10 never ended on this model, whatever its time
    # limit: z's bound, proven at -7500000754, is beyond the 32-bit integers in which HiGHS fixes
    # columns by reduced cost. The second look must not take such a solve.
    ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\n"
     "minimize 1*x0 + 3*x1 + 2*x2 + 2*b - 1*z;\nsubject to {\n"
     "  x0 >= -2; x0 <= -1; x1 >= -2; x1 <= 2; x2 >= 1; x2 <= 3;\n"
     "  ((b == 1) != (1000*x0 <= -1999)) => ((-4999990 < 5000000*x1 + 7*x2 - z) => (-9999999999 < 5000000000*x1));\n"
     "  b == (!(300000*x2 - z != 599999));\n"
     "  5000000000*x1 + 1000000000*x0 + 2*z >= -6000000009;\n}\n", "z", None),
    # answered in 0.7 s, until the slip repair of a looser look's point searched the whole model
    # again, which HiGHS does without end here (truth 19: the default M with the bounded terms'
    # reach on top lets the first solve find it)
    ("dvar int x[1..3]; dvar boolean b0; dvar int x0; dvar float u; float c[1..3] = [1, 1000000, -1000.0];\n"
     "maximize -3*b0 - x0 + 2*x[1] + x[2] + x[3];\nsubject to {\n  forall(i in 1..3) x[i] <= 5;\n  x0 >= -2;\n  0 >= x0;\n"
     "  ((u >= 0) == (sum(i in 1..3) c[i] * x[i] >= 4995004)) && ((b0 == 0) || (u >= 0));\n"
     "  b0 == (sum(i in 1..3) c[i] * x[i] != 4995006);\n}\n", "x_1", 19.0),
    # the look without presolve at integrality 1e-4 never ended: z's range, -2500999994 as the
    # rows imply it, is beyond 32-bit integers though no bound says so (truth -9, as above)
    ("dvar int x0; dvar int x1; dvar int z;\nminimize 3*x0 + 2*x1 - 1*z;\nsubject to {\n"
     "  x0 >= -3; x0 <= -1; x1 >= 0; x1 <= 3; z <= 0;\n"
     "  (2500*x1 + 7*x0 == 2479) != (500000008 >= 1000000000*x1 - x0 + z);\n"
     "  3000000000*x0 + 7*x1 <= -5499999986;\n  2000*x1 + 1000*z <= 10000;\n"
     "  !(!(-1000000000*x0 != 1000000000));\n}\n", "z", -9.0),
])
@pytest.mark.parametrize("path", ["SOLVE", "PROGRAM"])
def test_heavy_rows_beside_the_default_big_m_still_end(tmp_path, model, column, optimum, path):
    out = solve_apart(tmp_path, model, None, globals()[path])
    # the column runs on past the default M: the answer is the ERROR that names it, or the optimum
    # where a tight default-M row was all that refused it, or UNBOUNDED where a ray shows it so
    if out["status"] == "OPTIMAL":
        assert optimum is not None and out["objective_value"] == pytest.approx(optimum), out
    elif out["status"] == "UNBOUNDED":
        assert optimum is None, out
    else:
        assert out["status"] == "ERROR" and "default big-M" in out["message"] and f"'{column}'" in out["message"]


# The look with presolve at its loose tolerance never ended: z's range as the rows imply it,
# -4001000018..2001000008, is beyond 32-bit integers; held within +-2e9 the look without presolve
# never ended either (a range wider than 32-bit integers), within a span of 2e9 it ends. An answer
# no worse than the first bounds z from below, far past the default M: the optimum z = 3500000005
# (x0 = 1, x2 = -1) is found, with the warning that z reaches past 2e9.
PAST_THE_DEFAULT_M = ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\n"
                      "maximize 3*x0 + 1*x2 - 2*b + 1*z;\nsubject to {\n"
                      "  x0 >= 1; x0 <= 4; x1 >= 0; x1 <= 1; x2 >= -1; x2 <= 3; b == 1;\n"
                      "  2000000000*x0 + 7*x2 + z != 4000000002;\n"
                      "  b == (2000000000*x2 + 3000000000*x0 + 2*z < 8000000011);\n}\n")


@pytest.mark.parametrize("path", ["SOLVE", "PROGRAM"])
def test_an_optimum_past_the_default_big_m_is_found_and_ends(tmp_path, path):
    out = solve_apart(tmp_path, PAST_THE_DEFAULT_M, None, globals()[path])
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(3500000005.0, abs=0.5)), out


# Solved in a process of its own, so that a hang fails and ends, and a crash fails the test and
# not the run: the record's status, objective and message.
SOLVE = "import zemra; r = zemra.solve('m.mod', DAT, solver='highs')"
PROGRAM = ("from zemra.zemra_kernel import OPLCompiler\n"
           "_, code, _ = OPLCompiler().compile_model(open('m.mod').read(), DAT and open(DAT).read(), 'highs')\n"
           "ns = {'results_container': {}}; exec(code, ns); r = ns['results_container']['scipy_output']")


def solve_apart(tmp_path, model, data, path):
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
    code = (f"DAT = {'m.dat' if data is not None else None!r}\n" + path +
            "\nimport json; print(json.dumps({k: r.get(k) for k in ('status', 'objective_value', 'message')}))")
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert out.returncode == 0, out.stderr[-2000:]
    return json.loads(out.stdout.splitlines()[-1])


# The far model's looks without presolve ran on without end (HiGHS's fixing by reduced costs, past
# 32-bit integers), whatever the time limit: z is free, and the optimum puts it at 3999999998.
FAR_LOOK = ("dvar int x0; dvar int x1; dvar int x2; dvar int z;\n"
            "maximize - 1*x0 + 2*x1 + 3*x2 - 1*z;\nsubject to {\n  x1 <= 2;\n"
            "  ((2000*x2 + 5000*x1 < 5500) => (3000*x2 - 1000*x0 == -2334)) != (!(5000000000*x1 + x2 >= 10000000000));\n"
            "  x0 >= -2;\n  x0 <= 0;\n"
            "  (3000*x2 + 3000*x0 != -1) != (-1999999998 > 1000000000*x2 - 1000000000*x0 + z);\n"
            "  x2 >= -2;\n  x2 <= 0;\n  (-10001 >= 5000*x2 + x0) || (5000000*x2 + x1 <= -1);\n  x1 >= -2;\n}\n")


# The far model's look with presolve dived without end (z free above), and past a time limit
# HiGHS unwound that dive for the square of the time (5 s at 1 s, 20 s at 2 s): a limit of 10 s
# ended the run after minutes. The optimum puts z at -500000006.
FAR_DIVE = ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\n"
            "minimize 3*x0 - 3*x1 - 2*x2 + 1*b + 1*z;\nsubject to {\n  x1 <= 0; x2 >= -3; x2 <= -1;\n"
            "  b == ((-5000*x0 + 7500*x1 - x2 <= -24996.5) + (-600000*x1 + 300000*x2 - x0 - 300000*z != 2400000) <= 1.5);\n"
            "  b == (2100003 < 300000*x0 - 600000*x2 + x1 + z);\n  x1 >= -2; x0 <= 2;\n"
            "  -1500000014 > -1000000000*x0 + 7*x2 - z;\n  x0 >= 0;\n}\n")


# The far model bounds z on both sides, 1e14 apart, and HiGHS's fixing by reduced costs walked that
# range a step at a time without end, with a time limit or none. Truth -1500000002 (x0 = -1,
# z = -1499999999), which the default M cuts off: found past it, and proven by the disjunction's
# branches solved as written.
FAR_WALK = ("dvar int x0; dvar int z;\nminimize 3*x0 + 1*z;\nsubject to {\n"
            "  (!(3000000000*x0 + 2*z <= -5999999999)) || (!(-1000000000*x0 - z >= 1999999997.5));\n"
            "  !(599998.5 >= -600000*x0 - z);\n  x0 <= -1;\n  x0 >= -2;\n}\n")


# z <= -5 and the far M bound it below at -1e14: held within a window, the far model still finds
# the optimum 9 the default M cut off (the answer within it is 10), and the far model with z
# continuous proves it.
FAR_HELD = ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize - 1*x0 - 1*x1 + 2*b - 1*z;\nsubject to {\n"
            "  x0 >= -2; x0 <= 0; x1 >= -3; x1 <= -1; z <= -5;\n"
            "  ((2000000000*x1 - z > -4000000001) && (1500000*x0 != -1500000)) != "
            "((-400000 == 300000*x0 + 900000*x1 - 300000*z) => (2000000*x1 <= -6000000));\n"
            "  (2500001 < -1000000*x0 + z) || (3000*x0 + z < 5.5);\n  b == ((b == 1) == (b == 1));\n}\n")


# Held within the window (z >= -2e9), the far model misses the optimum -5 at z = -2000000002 (b = 1
# needs z below -2e9 - 1): the far model with z continuous finds it, and it is proven.
PAST_WINDOW = ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize - 2*x1 - 1*b;\nsubject to {\n"
               "  x0 >= 0; x0 <= 3; x1 >= 0; x1 <= 2; z <= -5;\n  b == (!(-2000000*x1 + 7*x0 - z < -2333335));\n"
               "  b == (x0 + 1000000000*x1 + z < -1);\n  -1000*x0 + 2000*x1 + 1000*z < -4334;\n"
               "  !(-1000*x1 + 1000*z == 2000);\n}\n")


@pytest.mark.parametrize("path", [SOLVE, PROGRAM])
@pytest.mark.parametrize("model, optimum", [(FAR_LOOK, 3999999998.0), (FAR_DIVE, -499999988.0), (FAR_WALK, -1500000002.0),
                                            (FAR_HELD, 9.0), (PAST_WINDOW, -5.0)])
def test_the_check_beyond_the_default_big_m_ends(tmp_path, path, model, optimum):
    out = solve_apart(tmp_path, model, None, path)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", optimum)


# b = 0 voids the implication for any x0 below 5, and z runs free: unbounded. Neither of Gurobi's
# bounded searches ended (its relaxation is unbounded, its points ever farther: z = -4.8e28), and the
# search after them ran on without end.
FAR_DIVE_GUROBI = ("dvar int x0; dvar boolean b; dvar int z;\nmaximize 1*x0 - 1*b - 1*z;\nsubject to {\n"
                   "  b == ((5000000000*x0 < 25000000000) => (1000*x0 + z == 999));\n  x0 >= 1;\n  x0 <= 5;\n}\n")


def test_gurobi_tells_an_endless_dive_unbounded(tmp_path):
    pytest.importorskip("gurobipy")
    out = solve_apart(tmp_path, FAR_DIVE_GUROBI, None, SOLVE.replace("'highs'", "'gurobi'"))
    assert out["status"] == "UNBOUNDED"


# A row over integer columns takes its values on the grid of its coefficients. HiGHS's integrality
# tolerance took 2000000*x0 + 2000000*x1 == 2000001 as met (x1 5e-7 from whole) and called the
# model, whose z runs free, unbounded: a verdict with no point to check.
GRID_ROW = ("dvar int x0; dvar int x1; dvar int z;\nminimize 3*x0 + 3*x1 - z;\n"
            "subject to { x0 >= 1; x0 <= 3; x1 >= -2; x1 <= 0;{bound} {row}; }\n")


@pytest.mark.parametrize("bound, row, status, optimum", [
    ("", "2000001 == 2000000*x1 + 2000000*x0", "INFEASIBLE", None),
    (" z <= 10;", "2000001 == 2000000*x1 + 2000000*x0", "INFEASIBLE", None),
    (" z <= 10;", "2000000 == 2000000*x1 + 2000000*x0", "OPTIMAL", -7.0),
    (" z <= 10;", "2000000*x1 + 2000000*x0 >= 2000001", "OPTIMAL", -4.0),
    (" z <= 10;", "2000000*x1 + 2000000*x0 <= 1999999", "OPTIMAL", -13.0),
    (" z <= 10;", "0.5*x1 + 0.5*x0 == 0.75", "INFEASIBLE", None),
    (" z <= 10;", "0.5*x1 + 0.5*x0 >= 0.75", "OPTIMAL", -4.0),
    (" z <= 10;", "2*x1 + 2*x0 >= 2.5", "OPTIMAL", -4.0),
])
@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_a_row_over_integer_columns_holds_on_its_grid(tmp_path, bound, row, status, optimum, solver):
    model = GRID_ROW.replace("{bound}", bound).replace("{row}", row)
    if solver == "highs":
        out = solve_texts(tmp_path, model)
    else:
        (tmp_path / "m.mod").write_text(model, encoding="utf-8")
        out = zemra.solve(str(tmp_path / "m.mod"), solver="gurobi")
    assert (out["status"], out["objective_value"]) == (status, optimum)


# HiGHS's presolve crashed the process (a read out of bounds among its row singletons) in the
# second look's solve at an integrality tolerance of 1e-4 on this model; the optimum is x0 = -1,
# x1 = 1 (w0 = -999999996; Gurobi agrees). HiGHS's relative gap of 1e-4 had left x1 = 2 standing,
# 1.0025 worse, which this test took for the optimum until the gap was closed to the objective's
# step (0.0025).
CRASHED = ("dvar int x0; dvar int x1; dvar int y[1..3]; float d[1..4] = ...; int q[1..3] = ...; dvar float w0;\n"
           "minimize x0 + x1 + 2*y[1] + y[2] + y[3] + w0/1000;\n"
           "subject to {\n  x0 >= -1;\n  x0 <= 0;\n  1 <= x1;\n  2 >= x1;\n  forall(j in 1..3) y[j] >= 0;\n"
           "  forall(j in 1..3) y[j] <= 1;\n  w0 == 1000000000*x0 + 2.5*x1 + 1.5;\n  1000*w0 != -999999995999.75;\n"
           "  ((w0 > 3) && (0.5*w0 <= 1.5)) => (1000000*x0 + 1000000*y[1] != 999999);\n"
           "  (0.5*w0 > -499999996.25) + (sum(j in 1..3) d[q[j]] * y[j] >= 999999) + (2500*x1 + 1000000*y[3] > 5001) == 0;\n"
           "}\n", "d = [1000000.0, -1, 1.0, 1000000];\nq = [1, 2, 1];\n")


@pytest.mark.parametrize("path", [SOLVE, PROGRAM])
def test_the_second_look_leaves_the_process_standing(tmp_path, path):
    out = solve_apart(tmp_path, *CRASHED, path)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(-999999.996, abs=1e-9))


# Gurobi proved worse points optimal on these (9 for 11, -12 for -15): without presolve, with
# numerical care or at the tightest tolerances as well; only a search that seeks to prove the bound
# (MIPFocus 3) found the optimum.
@pytest.mark.parametrize("model, optimum", [
    ("dvar int x0; dvar int x1; dvar int x2; dvar int z;\nmaximize - 1*x0 - 3*x1 + 1*x2;\nsubject to {\n"
     "  x0 >= -1; x0 <= 3; x1 >= -3; x1 <= -1; x2 >= -1; x2 <= 1;\n  600000*x0 + 2*z > 150002;\n"
     "  (2000000*x2 > -1999999) || (4479 <= 3000*x0 - 1000*x2 + 7*x1);\n"
     "  ((-2699999.5 == 900000*x1 - 600000*x2 - 300000*z) + (x0 + 5000*x2 - z != 1000) > 0) && (12500*x0 <= 37501);\n"
     "  (!(5000000000*x2 - 2000000000*x1 - 1000000000*z == 4000000000.5)) => (1000*x2 + 5000*x1 + x0 < -4997);\n}\n",
     11.0),
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize - 2*x0 - 3*x1;\nsubject to {\n"
     "  b == (-2000*x1 + 1000*x0 != -1334);\n  5000000000*x1 + 5000000000*x0 - z == 19666666668;\n"
     "  ((300000*x1 + 300000*z == 900000) != (b == 1)) || ((-2000000000*x0 + 3000000000*x1 < 5000000000) && (b == 1));\n"
     "  x0 >= 1; x0 <= 3; x1 >= 1; x1 <= 3; z >= 1;\n}\n",
     -15.0),
    # Gurobi proved 7 and -4 optimal under every setting of the second look; its own search below
    # the answer finds 9 (z = 1499999995) and -5
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nmaximize - 2*x0 - 3*x1 + 2*b;\nsubject to {\n"
     "  ((1000000*x1 - x0 >= -1500002) != (2500*x0 - z == 1671)) == ((b == 1) != (1050002 <= 900000*x0 - x1 + z));\n"
     "  b == ((4500000012 >= -2000000000*x1 + 7*x0 - z) || (3000000000*x1 - 1000000000*z == -13999999999.5));\n"
     "  x0 >= 1; x0 <= 2; x1 >= -3; x1 <= -2;\n}\n",
     9.0),
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize 1*x0 + 1*x1 - 2*b;\nsubject to {\n"
     "  x0 >= 0; x0 <= 2; x1 >= -3; x1 <= -1;\n  (1253 < -x1) + (1000000*x1 + 7*x0 + 2*z <= -999999) <= 2;\n"
     "  b == ((-1000000000*x0 + 1000000000*z != 1) => (1999999998 == -1000000000*x1 + 1000000000*x0 - z));\n"
     "  7500*x0 + 7*x1 <= 7493;\n}\n",
     -5.0),
])
def test_gurobi_finds_the_optimum_over_terms_past_1e9(tmp_path, model, optimum):
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    out = zemra.solve(str(tmp_path / "m.mod"), solver="gurobi")
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", optimum)


# The objective moves in whole steps around 2e9, where Gurobi's relative gap of 1e-4 leaves 2e5 of
# them: it proved 1999999989 optimal (x1 = -1) beside 1999999990. z reaches -1999999999 at most, so
# the answer carries no warning.
STEP_AT_2E9 = ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\n"
               "maximize - 3*x0 + 1*x1 - 1*x2 - 1*b - 1*z;\nsubject to {\n"
               "  x0 >= 1; x0 <= 4; x1 >= -2; x1 <= 0; x2 >= -3; x2 <= 0;\n"
               "  (1000000000*x0 == 4000000000) == (1000*x1 > -2000);\n"
               "  2500*x1 + 2500*z <= -17500;\n  2000000000*x0 + z > 6000000000;\n}\n")


def test_gurobi_closes_its_gap_to_the_objectives_step(tmp_path):
    (tmp_path / "m.mod").write_text(STEP_AT_2E9, encoding="utf-8")
    out = zemra.solve(str(tmp_path / "m.mod"), solver="gurobi")
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", 1999999990.0)
    assert not out.get("warnings")


# Past 2e9 Gurobi answers wrong under every setting: -2 for 2 (z = 4000000002), -4 for -10 (z past
# 7e9), "unbounded" where -2000000001 is the optimum (z = -1999999999), an optimum where the model is
# unbounded. The answer must say it may be wrong, naming z; with z held within 2e9 the answer is
# right (worked out by hand) and says nothing.
FAR_INTEGERS = [
    ("dvar int x0; dvar boolean b; dvar int z;\nmaximize - 2*x0 - 1*b;\nsubject to {\n  x0 <= 1; x0 >= -1;{bound}\n"
     "  (2000000000*x0 + z != 2000000002) => ((-1000000000*x0 - 1000000000*z == -1500000000) && (3000000*x0 == -2500000));\n}\n",
     ("OPTIMAL", -2.0)),
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize - 2*x1 - 1*b;\nsubject to {\n"
     "  ((b == 1) && (b == 1)) != ((2000000000*x1 + 1000000000*x0 > 4000000000.5) || (7500*x0 == 1));\n"
     "  -2000000000*x1 + 1000000000*x0 + z > -2999999996.5;\n"
     "  (!(-1500009 < 300000*x0 - 600000*x1 + 2*z)) => (!(2000000000*x1 - 2000000000*x0 + 1000000000*z == 8666666666));\n"
     "  x0 >= 0; x0 <= 1; x1 >= 1; x1 <= 5;{bound}\n}\n",
     ("OPTIMAL", -5.0)),
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize - 1*x0 - 2*x1 + 1*z;\nsubject to {\n"
     "  x0 >= 0; x0 <= 4; x1 >= -1; x1 <= 2;{bound}\n  (49998 >= 12500*x0 + x1) && (-3999999.5 < -2000000*x1);\n"
     "  4999 != -2500*x1 + 5000*x0;\n"
     "  (-3000000000 >= -1000000000*x0 + 1000000000*x1 + 2*z) != ((900000*x1 + 300000*z == -1500000) => (-999999 <= 1000000*x1 + x0));\n}\n",
     ("OPTIMAL", -2000000001.0)),
    ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\nminimize - 1*x0 - 1*x1 - 3*x2 - 1*b - 1*z;\n"
     "subject to {\n  x0 >= -3; x0 <= -2; x1 >= -3; x1 <= 1; x2 >= 0; x2 <= 1; b == 1;{bound}\n"
     "  ((b == 1) => (2000*x1 - z <= -3997)) && ((7*x1 + 1000000000*x2 - 1000000000*z != 3999999993) == (-5000*x2 + x0 > -5001.5));\n"
     "  b == ((3000000000*x2 - 2000000000*x0 + z == 6500000002) => (300000*x0 <= -600000));\n}\n",
     ("OPTIMAL", -2000000000.0)),
]


@pytest.mark.parametrize("model, within", FAR_INTEGERS)
def test_gurobi_says_an_answer_past_2e9_may_be_wrong(tmp_path, model, within):
    (tmp_path / "m.mod").write_text(model.replace("{bound}", ""), encoding="utf-8")
    out = zemra.solve(str(tmp_path / "m.mod"), solver="gurobi")
    assert any("'z'" in w and "past 2e9" in w and "may be wrong" in w for w in out.get("warnings", [])), out
    (tmp_path / "m.mod").write_text(model.replace("{bound}", " z >= -2000000000; z <= 2000000000;"), encoding="utf-8")
    out = zemra.solve(str(tmp_path / "m.mod"), solver="gurobi")
    assert (out["status"], out["objective_value"]) == within and not out.get("warnings")


# HiGHS's search missed these optima, which put z past 2e9 (z = 4999999999 for -21; z beyond -1e10
# for 1), and called worse points optimal: the answer says it may be wrong, with z free (the first
# two, where the default big-M bounds z) and bounded past 2e9. Within 1e9 (a range of +-2e9 has run
# on without end) the answer is right and says nothing.
HIGHS_FAR_INTEGERS = [
    ("dvar int x0; dvar int x1; dvar int z;\nminimize - 3*x0 + 3*x1;\nsubject to {{bound}\n  x0 >= 1; x0 <= 5; "
     "x1 >= -2; x1 <= -1;\n  1000*x1 - 2000*x0 < -6000;\n"
     "  ((-2000000*x1 + 3000000*x0 < 13000000.5) != (10000000001.5 >= 5000000000*x1 + 5000000000*x0 - z)) != "
     "((1000000*x0 < 5000000) || (-1000000*x0 + 2000000*x1 + z == -9000000.5));\n  7*x0 + 2500*x1 - z < -4969;\n"
     "  -3300000 != 600000*x1 - 600000*x0 + 300000*z;\n}\n", ("", -21.0), -18.0),
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nmaximize 1*x0 + 1*b;\nsubject to {{bound}\n"
     "  x0 >= -2; x0 <= 2; x1 >= -2; x1 <= 1; z <= 0;\n"
     "  ((900000*x1 + 1500000*x0 < 2000000) => (3000000000*x1 + 1000000000*x0 + z < -8000000005)) != "
     "((7*x0 + 1000000000*x1 + z > -1000000018) && (7*x1 + 600000*x0 - 300000*z < 299986));\n"
     "  !(299998 < x1 + 300000*x0);\n"
     "  b == ((-7500 != 5000*x1 + 5000*x0) => (-2000000000*x0 + 2000000000*x1 + 1000000000*z == 2000000000.5));\n}\n",
     ("", 1.0), 0.0),
    ("dvar int x0; dvar int x1; dvar int z;\nminimize - 3*x0 + 3*x1;\nsubject to {{bound}\n  x0 >= 1; x0 <= 5; "
     "x1 >= -2; x1 <= -1;\n  1000*x1 - 2000*x0 < -6000;\n"
     "  ((-2000000*x1 + 3000000*x0 < 13000000.5) != (10000000001.5 >= 5000000000*x1 + 5000000000*x0 - z)) != "
     "((1000000*x0 < 5000000) || (-1000000*x0 + 2000000*x1 + z == -9000000.5));\n  7*x0 + 2500*x1 - z < -4969;\n"
     "  -3300000 != 600000*x1 - 600000*x0 + 300000*z;\n}\n", (" z >= -100; z <= 6000000000;", -21.0), -18.0),
]


@pytest.mark.parametrize("model, far, within", HIGHS_FAR_INTEGERS)
def test_highs_says_an_answer_past_2e9_may_be_wrong(tmp_path, model, far, within):
    bound, truth = far
    out = solve_texts(tmp_path, model.replace("{bound}", bound))
    said = [w for w in out["warnings"] if "'z'" in w and "past 2e9" in w and "may be wrong" in w]
    assert said or (out["status"], out["objective_value"]) == ("OPTIMAL", truth), out
    out = solve_texts(tmp_path, model.replace("{bound}", " z >= -1000000000; z <= 1000000000;"))
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", within) and not out["warnings"], out


# With presolve at a tight integrality tolerance, HiGHS's fixing by reduced costs ran on without
# end on these models (at 1e-10 on the first, at 1e-9 down to 1e-8 on the second): the second look
# must not take such a solve.
TIGHT_LOOKS = [("dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar float w0; dvar float w1;\n"
               "minimize 2*x0 - 2*x1 - x2;\nsubject to {\n  -1 <= x0;\n  x0 <= 3;\n  -2 <= x1;\n  x1 <= 0;\n"
               "  x2 >= -2;\n  x2 <= 1;\n  w0 == 1000000000*x2 + x1 + 1.5;\n"
               "  w1 == 2500*x1 + 0.5*x2 + 1.5 + x0 - x0 + x0 - x0 + x0;\n  w1 >= -5002;\n  w1 <= 5;\n"
               "  b0 == (0.5*w0 <= 500000000);\n  b0 == (1000*x2 < 2000);\n  (-1000*x1 > 0) || (b0 == 1);\n}\n", -2.0),
               ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar boolean b1; dvar float w0;\n"
                "minimize 2*x0 - 3*x1 + x2 - 3*b0 - w0/1000;\nsubject to {\n  (x0) >= (-1);\n  (x0) <= (2);\n"
                "  1 <= x1;\n  x1 <= 4;\n  x2 >= -1;\n  x2 <= 1;\n  w0 == 1000000000*x0 + 0.5*x1 - 0.5;\n"
                "  (2*w0 > -1999999999) + (2500*x0 <= 5000.5) <= 2;\n"
                "  (b1 == 1) + (1000*w0 >= 1000000000500) + (2500*x2 != 0) == 0;\n"
                "  (w0 == 999999999) || (-2500*x0 != 2500);\n}\n", -1000007.0005)]


@pytest.mark.parametrize("path", [SOLVE, PROGRAM])
@pytest.mark.parametrize("model, optimum", TIGHT_LOOKS)
def test_the_second_look_ends(tmp_path, path, model, optimum):
    out = solve_apart(tmp_path, model, None, path)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, abs=1e-9))


# w0 == 1000000000*x1 + x2 - 1000 ties w0 to integer columns over a range of 4e9: HiGHS's presolve
# takes w0 as integral, and its fixing by reduced costs then ran on past any time limit. Solved
# with w0's range as written, and with w0 free (the rows imply the same range).
PINNED_WIDE = ("dvar int x0; dvar int x1; dvar int x2; dvar float w0; dvar float w1;\n"
               "maximize -2*x1 + 3*x2 + w0/1000;\nsubject to {\n  x0 >= -3;\n  x0 <= -1;\n  x1 >= -3;\n  1 >= x1;\n"
               "  x2 >= -3;\n  x2 <= -1;\n  w0 == 1000000000*x1 + x2 - 1000;\n{ROWS}  w1 == 2500*x1 + x0 + 3;\n"
               "  1000*x1 + x2 != -2;\n  (w0 <= -2) => (-1000000*x1 != 2000000);\n}\n")


@pytest.mark.parametrize("path", [SOLVE, PROGRAM])
@pytest.mark.parametrize("rows", ["  w0 >= -3000001003;\n  w0 <= 999999000;\n", ""])
def test_a_column_pinned_to_integers_over_a_wide_range_ends(tmp_path, path, rows):
    model = PINNED_WIDE.replace("{ROWS}", rows)
    out = solve_apart(tmp_path, model, None, path)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(999993.999, abs=1e-9))
