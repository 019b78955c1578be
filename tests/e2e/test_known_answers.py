"""Models that one path or another once answered wrong, each with its truth (known by enumerating
its branches with no big-M, or by its ray), solved on every path: zemra.solve and the exported
program (one record for both), the command on HiGHS and the command on Gurobi.

Each case gives the status and objective every path must reach. Where a column is named, a HiGHS
path may answer instead with the ERROR that the answer depends on the default big-M there. Cases
answered from beyond the default M say so in the note that names the column to bound; the others
carry no such note."""

from collections import namedtuple

import pytest

from solve_paths import run_command, solve_texts

# status, objective: the truth; named: the column an ERROR may name instead (None: no ERROR is
# right); note: the column the note "cut off the optimum" names, None where no such note may
# stand, ANY where either is right
ANY = object()
Case = namedtuple("Case", "model data status objective named note", defaults=(None, "OPTIMAL", None, None, ANY))


def optimum(model, data, value, named=None, note=ANY):
    return Case(model, data, "OPTIMAL", value, named, note)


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

# Answers past the default big-M: a row written with that M that is tight at the answer is no proof
# the answer is wrong, and a point beyond the M that shows it wrong is the answer where it is proven
# optimal. Each was refused (ERROR) before. (model, data, optimum, the column the note names)
FAR = {
    # the default-M answer 6 is cut off at z = -3000003 + ...; x0 = -3 needs z past the M
    "heavy x0 row, optimum at the objective's floor": ("""dvar int x0; dvar int z; maximize - 3*x0;
subject to { x0 >= -3; x0 <= 0; 1000000000*x0 + z >= -3000000005;
  ((1000000*x0 + z != -3000002) != (300003 < 900000*x0 - z)) == (!(7*x0 + 1000*z < -2020.5)); }
""", None, 9.0, None),
    # infeasible within the default M: x0 = 2 needs z = 666666662
    "no point within the M": ("""dvar int x0; dvar int z; maximize 3*x0;
subject to { !((1000000000*x0 + z < -333333337) == (2500*x0 - 2500*z <= 15001));
  7*x0 + 1000000*z >= -5333320; x0 >= -1; x0 <= 2; }
""", None, 6.0, "z"),
    # z in the objective: no floor, proven by the far model's own bound
    "free column in the objective": ("""dvar int x0; dvar boolean b; dvar int z; maximize 3*x0 - 2*b - 1*z;
subject to { x0 >= -2; x0 <= 1; b == (-299996 != 300000*x0 - z);
  (300000*x0 + 2*z <= 199996) + ((600000 > 600000*x0) && (2000000*x0 - z > -2000002)) != 2;
  b == (-300000*x0 >= 600000); 2000000 >= 5000000*x0 - 1000000*z; }
""", None, 4.0, None),
    "no point within the M, small columns": ("""dvar int x0; dvar boolean b; dvar int z;
minimize 2*x0 + 1*b;
subject to { x0 >= 1; x0 <= 4; z >= -2; -1 != -5000*x0 + 2500*z; b == (-1000000*x0 - z > -1333329); -x0 < -3; }
""", None, 8.0, None),
    "continuous condition, weights of 1e6 in the data": ("""dvar int x[1..3]; dvar float u; float c[1..3] = ...;
minimize -2*x[1] - 3*x[2] - 2*x[3];
subject to {
  forall(i in 1..3) x[i] <= 100;
  ((u >= 0) && (1000000*x[1] - x[3] == 0)) => ((sum(i in 1..3) c[i] * x[i] <= 19) != (u >= 0));
}
""", "c = #[1: 1000000, 2: 2.5, 3: 1000000]#;\n", -700.0, None),
    "three conditions, one weighing x[3] by 1e6": ("""dvar int x[1..3]; dvar float u; float c[1..3] = ...;
maximize 2*x[1] + 2*x[2] + 2*x[3];
subject to {
  forall(i in 1..3) x[i] <= 5;
  (u >= 1) + (sum(i in 1..3) c[i] * x[i] > 8.5) + (1000000*x[3] - x[2] <= 0) == 0;
  (u >= 0.5) => (1000000*x[3] - x[2] == 19);
  (sum(i in 1..3) c[i] * x[i] <= 8.5) + (sum(i in 1..3) c[i] * x[i] <= 0) <= 1;
}
""", "c = [-1, 0, 2.5];\n", 30.0, None),
    # default-M rows tight at the answer, and nothing better beyond the M: the answer stands
    "tight default-M rows, answer right": ("""dvar int x[1..2]; dvar int x0; dvar float u; float c[1..2] = ...;
maximize 3*x[1] + x[2];
subject to {
  forall(i in 1..2) x[i] <= 2;
  (x0) >= (0);
  (x0) <= (3);
  (sum(i in 1..2) c[i] * x[i] == 19) + (sum(i in 1..2) c[i] * x[i] >= 2000002) + (sum(i in 1..2) c[i] * x[i] >= 2000001) == 1;
}
""", "c = [1, 1000000.0];\n", 5.0, None),
    "tight default-M row under heavy rows, answer right": ("""dvar int x0; dvar int x1; dvar boolean b; dvar int z;
minimize 3*x0 - 2*x1 + 2*b;
subject to {
  2000000000*x0 + 5000000000*x1 >= -14000000000;
  b == (1500000*x0 == -3000000);
  (b == 1) => (-x0 - 1000000000*z <= 1000000003);
  x1 <= 0; x0 >= -2; x1 >= -2;
  ((b == 1) => (-2000000*x0 > 2000001)) => (!(b == 1));
  x0 <= -1;
}
""", None, -3.0, None),
}

# Drawn models that HiGHS once answered OPTIMAL with a worse objective and no warning.
DRAWN = {
    # HiGHS's own final check finds its binaries within 1e-6 of whole, times the default M, break a
    # row by 1.00001e-6, and calls the optimum a solve error, with presolve and without
    "three jobs HiGHS fails on": ("""float p[1..3] = [6.26, 2.21, 8.91]; float rel[1..3] = [0.88, 2.5, 2.47];
dvar float+ s[1..3]; dvar float+ cmax;
minimize cmax;
subject to {
  forall(i in 1..3) s[i] >= rel[i];
  forall(i in 1..3-1, j in i+1..3) (s[i] + p[i] <= s[j]) || (s[j] + p[j] <= s[i]);
  forall(i in 1..3) cmax >= s[i] + p[i];
}
""", None, 18.26),
    # the slip repair's cutoff was HiGHS's relative gap, 1.1 at 10998: it cut off 10997
    "cutoff below a whole step": ("""dvar int x0; dvar int x1; dvar int y[1..3]; dvar float w0; dvar float w1;
minimize 2*y[1] - 2*y[2] - w1;
subject to {
  x0 >= -2; x0 <= -1; -3 <= x1; x1 <= -1;
  forall(j in 1..3) y[j] >= 0;
  forall(j in 1..3) y[j] <= 1;
  w0 == 10000*x1 + 2.5*x0 + 1.5;
  w1 == 10000*x1 - x0 - 1000;
  (!(2*w0 + 1000*y[3] == -59007)) => ((2*w0 <= -20002) != (2500*y[2] + 1000000*y[3] == 0));
  0.5*w1 + 1000*y[1] != -5499;
}
""", None, 10997.0),
    # at x0 = 1 the reified `==` rows are tight in terms of 4e6: the check's LP at 1e-10 found no
    # point, and the answer gave way to a worse one, though its own point holds as written
    "tight rows of 4e6 the check's LP cannot meet": ("""dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar float w0; dvar float w1;
minimize -3*x0 - x1 + x2;
subject to {
  x0 >= 0; 2 >= x0; x1 >= -2; x1 <= 2; x2 >= -3; x2 <= 1;
  w0 == 2500*x1 + 1.5; w0 >= -5000; w0 <= 5003;
  w1 == 1000000*x0 + 0.25; w1 >= -1; w1 <= 2000002;
  (1000*x0 > 1000) => (1000*w1 <= 1000001250);
  (1000000*x2 + 1000000*x1 < -5000000) + (b0 == 0) >= 0;
  b0 == (2*w1 == 2000000.5);
}
""", None, -8.0),
    # z has no lower bound: the flat default M of 1e6 relaxed 1e6*x1 - z <= -1 only to 999999,
    # which cut off x1 = 1, z = -10 (the optimum) though z lies well within that M
    "default M beside a heavy bounded term": ("""dvar int x0; dvar int x1; dvar int x2; dvar int z;
maximize 1*x1 - 3*x2;
subject to {
  x0 >= -1; x0 <= 3; x1 >= 0; x1 <= 1; x2 >= -3; x2 <= 0;
  ((7500*x2 - 2500*z != 2500) != (-1000000*x2 + 2000000*x1 < 2000000)) => ((2500*x1 + 7*x2 >= 2478) && (-1000*x0 - x1 + 2*z == 496));
  300000*x2 + 300000*z != -1600000;
  ((1000000*x1 + 1000000*x0 < 1000001) + (2500*x0 - 2500*z == -2500) > 1.5) != ((3000000000*x0 - x2 < 8666666667) => (1000000*x1 - z != -1));
  12500*x0 - 5000*x2 + 2500*z < 22500;
}
""", None, 10.0),
    # HiGHS's presolve alone settled each of these at a worse point, its bound claimed there; a
    # solve without presolve finds the optimum. w0 == 100*x0 substituted into a strict row:
    "presolve, a free column in a strict row": ("""dvar int x0; dvar boolean b1; dvar int x2; dvar boolean b3; dvar int y[1..3]; dvar float w0; dvar float w1;
maximize - 1*x0 - 3*b1 - 1*x2 + 3*b3 - 2*y[1] - 2*y[2];
subject to { x0 >= -2; 1 >= x0; x2 >= -2; 0 >= x2; forall(i in 1..3) { y[i] >= 0; y[i] <= 2; }
  w0 == 100*x0; w1 == 100*x2; true == (!(b3)); -w0 + w0 + 0.5 >= 0.5*b3;
  (b1) => (-1.5*b3 + 2*y[1] > -w0 + 0.5*w0); b1; }
""", None, -2.0),
    # ... its point at zero, where linprog tells no node count:
    "presolve, a point at zero": ("""dvar boolean b0; dvar int x1; dvar int y[1..3]; dvar float w0;
maximize - 1*b0 - 1*x1 + 2*y[2] - 2*y[3];
subject to { x1 >= -1; 1 >= x1; forall(i in 1..3) { y[i] >= -1; y[i] <= 0; }
  w0 == 2500*x1; forall(i in 1..3) (b0) != 1; !(3*y[3] + 0.5*w0 + 2 <= y[3]); }
""", None, 1.0),
    # a free integer column in two rows, every column integral:
    "presolve, all integral": ("""dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;
minimize 2*x0 + 1*x1 + 2*x2 - 2*b;
subject to { x0 >= -1; x0 <= 3; x1 >= 1; x1 <= 3; x2 >= -3; x2 <= 1;
  300000*x1 - 300000*x0 + 300000*z > -1000000;
  (-2500*x1 > -5000) == (-6000000 < 1000000*x1 + 3000000*x2);
  1000*x0 - z >= 2002;
  b == (!(1000000000*x2 - x0 == 1000000000)); }
""", None, -2.0),
}

# The proof that a default M cut nothing off reads each row as the matrix holds it: (model,
# optimum, the column an ERROR must name).
ROWS_AS_WRITTEN = {
    # b's own 500000 merged with the -M: relaxed, the row leaves x at 500003, not 1e6 + 3
    "literal in its own row, -M": ("""dvar float+ x; dvar boolean b; dvar boolean z;
minimize x + 1000000*z;
subject to { x + 600000*z >= 600000; b == 0 => x + 500000*b <= 3; }
""", 600000.0, "x"),
    # open's own -500000 merged with the +M: relaxed (open = 0), the row leaves flow at 1e6
    "literal in its own row, +M": ("""dvar float+ flow; dvar boolean open; dvar boolean buy;
minimize flow + 1400000*buy;
subject to { flow + 1200000*buy >= 1200000; open == 1 => flow <= 500000*open; }
""", 1200000.0, "flow"),
    # at y = 1000 the relaxed row leaves x at 1e6, 1000 short of x = 1001000, in terms of 2e12
    "terms of 2e12 that cancel": ("""dvar float+ x; dvar int+ y; dvar boolean b; dvar boolean z;
minimize x + 1100000*z - 1000*y;
subject to { y <= 1000; x + 1001000*z >= 1001000; b == 1 => x + 2000000000*y <= 2000000000000; }
""", 1000.0, "x"),
}

# Unbounded along y == K*x, the reification over y holding at every whole x. Gurobi's search for a
# point beyond the feasible one answered TIME_LIMIT at 0 with no limit given (it found x = 2, a
# margin off the threshold), and the search below a floor then blessed 0.
TIED = """dvar int x; dvar float y; dvar boolean b1;
maximize {cost};
subject to {{ y == {k}*x; (b1 == 1) == (y {op} {t}); }}
"""

CASES = {
    "reified row over a tied column": Case(TIED.format(cost="y", k=1000000, op=">=", t=1000000), None, "UNBOUNDED",
                                           named="y"),
    "tied column's far point on its threshold": Case(TIED.format(cost="0.001*y", k=10000000, op="<=", t=20000000),
                                                     None, "UNBOUNDED", named="y"),
    "lost ray": Case(LOST_RAY, LOST_RAY_DATA, "UNBOUNDED"),
    "far branch": optimum(FAR_BRANCH, None, 924440.6, "x1"),
    "far room": optimum(FAR_ROOM, None, 19706.14, "x1"),
    "postsolve": optimum(POSTSOLVE, None, 25715.14),
    "bound in parentheses": optimum(PAREN_BOUND, None, -1.0),
    "bound as a row": optimum(ROW_BOUND, None, -1.0),
    "rounded M": optimum(ROUNDED_M, None, -2.0),
    "no ray": optimum(NO_RAY, None, 1999999991.0),
    **{name: optimum(model, data, value, note=column) for name, (model, data, value, column) in FAR.items()},
    **{name: optimum(model, data, value) for name, (model, data, value) in DRAWN.items()},
    **{name: optimum(model, None, value, named=column) for name, (model, value, column) in ROWS_AS_WRITTEN.items()},
}


def _named_error(case, status, text):
    return case.named is not None and status == "ERROR" and "depends on the default big-M" in text \
        and f"'{case.named}'" in text


def _far_notes(text):
    return [line for line in text.splitlines() if "cut off the optimum" in line]


def _check(case, status, objective, message, notes):
    if _named_error(case, status, message):
        return
    assert status == case.status, (status, objective, message)
    if case.objective is not None:
        assert objective == pytest.approx(case.objective, rel=1e-9), (status, objective, message)
    if case.note is None:
        assert not notes, notes
    elif case.note is not ANY:
        assert len(notes) == 1 and f"give '{case.note}' a bound" in notes[0] and "proven optimal" in notes[0], notes


@pytest.mark.parametrize("name", list(CASES))
def test_in_memory_and_in_the_program(tmp_path, name):
    case = CASES[name]
    out = solve_texts(tmp_path, case.model, case.data)
    message = out.get("message") or out.get("stats", {}).get("message") or ""
    _check(case, out["status"], out["objective_value"], message, _far_notes("\n".join(out.get("warnings", []))))


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("name", list(CASES))
def test_on_the_command(tmp_path, name, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    case = CASES[name]
    run, status, objective = run_command(tmp_path, case.model, case.data, "--solver", solver)
    assert (run.returncode == 0) == (status == "OPTIMAL"), (run.stdout, run.stderr)
    # the note past the default M is HiGHS's: Gurobi's indicator rows take no M
    notes = _far_notes(run.stderr) if solver == "highs" else []
    _check(case._replace(note=ANY) if solver == "gurobi" else case, status, objective,
           run.stdout + run.stderr, notes)
