"""Checks that cost ordinary models little: an infeasible verdict of HiGHS's presolve whose
confirmation without presolve cannot tell, the second look, which a 0/1 column weighed by 1e6
calls for only where the rest of its row can move that far, the certificate of an answer that
makes it unnecessary, and the budget its solves share where it is taken."""

import json
import os
import random
import subprocess
import sys

import pytest

import ordinary_models as om
from solve_paths import solve_texts
from test_heavy_integer_rows import PROGRAM, SOLVE, solve_apart
from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.zemra_kernel import OPLCompiler, _highs_runs

# A drawn model: presolve calls it infeasible at once; without presolve HiGHS says "unbounded or
# infeasible", and the search for a point that followed never ended (free integer columns).
ENDLESS_MODEL = """
// endless (truth INFEASIBLE)
int w2 = 2;
range R1 = -3..w2 - 4;
tuple Tup3 { string f4; int f5; }
{Tup3} TS6 = {<"e_f", -3>, <"c", -3>, <"Z", -2>};
tuple Tup7 { int f8; string f9; string f10; }
{Tup7} TS11 = ...;
float p12[R1] = ...;
int p13[TS11] = ...;
float p14 = ...;
float p15[0..3, TS6] = [[-0.5, 8.25, 7], [5, -1, -1], [-2.5, 4, 6.75], [2, 4, 4]];
dvar boolean b16[R1][TS11];
dvar int x17[TS6][TS6];
dvar float y18[R1];
dvar float y19[TS6][TS11];
dexpr float de23 = (sum(j24 in R1) (j24 + 1 == -2 ? p12[j24] : 3) * y18[j24]) * (-2);
float rhs37[TS6] = ...;
float rhs39[TS6] = #[<"Z", -2>: 1, <"c", -3>: 1, <"e_f", -3>: 1]#;
minimize x17[<"e_f", -3>][<"e_f", -3>] * 0.25 - (3 - 2) * de23 + -1 * b16[-2][<-3, "south", "c">] - 3;
subject to {
  forall(i22 in R1) {
    y18[i22] >= -3;
    y18[i22] <= 1.25;
  }
  sum(j25 in R1) (-y18[j25]) + sum(j26 in TS6, j27 in TS11) p15[w2][j26] * y19[<"Z", -2>][j27] == -x17[<"Z", -2>][<"Z", -2>] + sum(j28 in TS6) sum(j29 in TS11) y19[j28][j29] + 2.125;
  forall(j30 in TS6: j30.f5 <= -3) {
    sum(j31 in TS6: !(j31.f4 != "c") || j31.f5 > -3) (x17[j31][j31] + sum(j32 in R1) sum(j33 in TS11) b16[j32, j33]) == sum(j34 in R1: j34 > -3 && j34 < -2) (1 * y18[j34] + de23) - p15[w2][j30] - sum(j35, j36 in TS6) (-x17[j35][j30] - p15[0][j36] * b16[j35.f5, <-2, "south", "s1">]) + rhs37[j30];
  }
  forall(j38 in TS6)
    b16[-3][<-2, "s1", "c">] >= rhs39[j38];
  ct40: b16[-2, <-2, "s1", "c">] == (1.5 >= b16[-2][<-3, "south", "c">] - 3 * y18[-2]);
  b16[-2, <-2, "s1", "c">] != 0;
}
"""
ENDLESS_DATA = """
TS11 = {<-2, "s1", "south">, <-2, "s1", "c">, <-3, "south", "c">, <-2, "south", "s1">};
p12 = [5, 3];
p13 = [-1, 4, 6, 1];
p14 = 4.75;
rhs37 = [1.75, 1.25, 0];
"""


@pytest.mark.parametrize("path", ["SOLVE", "PROGRAM"])
def test_an_infeasible_verdict_the_confirmation_cannot_tell_stands(tmp_path, path):
    out = solve_apart(tmp_path, ENDLESS_MODEL, ENDLESS_DATA, globals()[path])
    assert out["status"] == "INFEASIBLE", out


# Lot-sizing: the user's big-M of 1e6 beside a capacity row; without that row nothing bounds x.
LOTS = """int T = 4; range P = 1..T; float dem[P] = [30, 50, 20, 40]; float cap[P] = [100, 120, 90, 100];
dvar float+ x[P]; dvar float+ s[P]; dvar boolean y[P];
minimize sum(t in P) (500*y[t] + 2*s[t] + x[t]);
subject to {{ forall(t in P) {{ x[t] <= 1000000*y[t]; {cap}
  (t == 1 ? 0 : s[t-1]) + x[t] - dem[t] == s[t]; }} }}
"""


@pytest.mark.parametrize("cap, heavy, optimum", [("x[t] <= cap[t];", False, 1320.0), ("", True, 1060.0)])
def test_a_binary_weighs_only_as_far_as_its_row_can_move(tmp_path, cap, heavy, optimum):
    model = LOTS.format(cap=cap)
    arrays = SciPyCSCCodeGenerator(*OPLCompiler().compile_model(model)[::2])._solver_arrays()
    assert bool(arrays["second_look"]) is heavy
    for path in (SOLVE, PROGRAM):
        out = solve_apart(tmp_path, model, None, path)
        assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out


def _arrays(model, data=None):
    return SciPyCSCCodeGenerator(*OPLCompiler().compile_model(model, data)[::2])._solver_arrays()


# Each proven by the box (the default M cut off nothing no worse than the answer) and the dual bound
# of a solve without presolve: the first MIP solve, that one (where conditional rows hold continuous
# columns, the first solve's own check of presolve, held tight), the LP of the answer as written, and
# no second look. Where what only the rows written with the default M hold (flows, starts) moves alone
# without end in the relaxations that would bound it, none of those is solved (`alone`).
@pytest.mark.parametrize("kind, draw, alone", [
    ("fixed_charge", lambda rng: om.fixed_charge(rng, 6), True),
    ("uncapacitated", lambda rng: om.uncapacitated(rng, 4, 8), True),
    ("machine", lambda rng: om.machine(rng, 5), True),
    ("makespan", lambda rng: om.makespan(rng, 5), False),
])
def test_a_certified_answer_takes_one_integer_solve(tmp_path, kind, draw, alone):
    for seed in range(3):
        drawn = draw(random.Random(seed))
        arrays = _arrays(drawn.model, drawn.data)
        assert arrays["second_look"], kind  # what the certificate spares
        before = _highs_runs()
        out = solve_texts(tmp_path, drawn.model, drawn.data)
        mip = _highs_runs()["mip"] - before["mip"]
        relaxations = _highs_runs()["relaxation"] - before["relaxation"]
        status, optimum = om.judge(drawn)
        assert (out["status"], out["objective_value"]) == (status, pytest.approx(optimum)), (drawn.text(), out)
        assert mip == 2, (drawn.text(), mip, bool(arrays["doubt_presolve"]))
        assert relaxations == 0 or not alone, (drawn.text(), relaxations)


# Presolve's own dual bound is no certificate: here HiGHS with presolve ends at 158 with a dual bound
# of 158, where 157.5 holds (and a search without presolve finds it).
PRESOLVE_BOUND = om.MACHINE.format(limit_decl="", limit_row="")
PRESOLVE_BOUND_DATA = ("n = 5;\ndur = [10, 10, 2, 5, 9];\nrel = [0, 9, 15, 0, 11];\ndue = [15, 33, 25, 14, 32];\n"
                       "pen = [11.0, 15.0, 6.0, 10.0, 14.0];\nw = [3.0, 2.0, 2.0, 0.5, 0.5];\n")


def test_presolves_dual_bound_certifies_nothing(tmp_path):
    out = solve_texts(tmp_path, PRESOLVE_BOUND, PRESOLVE_BOUND_DATA)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", 157.5), out


# Ten-job schedules whose answers were wrong, judged by enumerating the schedules. A bound from
# integrality held to 1e-9 passed the optimum on 1 one-machine model in 12 (with presolve and
# without), and 371 was certified where 370 holds; at the default M a binary within HiGHS's
# tolerance moves the rows by whole units, and the repair's searches held tight enough to stop that
# claimed 315 optimal where 313.5 holds: the model again with each M shrunk to its row's reach over
# the box finds and proves the optimum. Ten jobs stay: none of the second schedule's nine-job
# subsets is answered wrong without that solve, and the nine-job draw found that is solves no faster.
TEN_JOBS = [
    (dict(dur=[10, 4, 7, 8, 5, 9, 2, 9, 7, 9], rel=[10, 0, 0, 14, 0, 13, 0, 0, 11, 0],
          due=[55, 33, 24, 30, 17, 38, 28, 39, 32, 20], pen=[14.0, 7.0, 2.0, 15.0, 10.0, 10.0, 7.0, 5.0, 9.0, 4.0],
          w=[1.0, 1.5, 1.0, 0.5, 3.0, 1.5, 1.0, 0.5, 2.0, 2.0]), 370.0),
    (dict(dur=[1, 8, 2, 3, 7, 2, 7, 8, 10, 4], rel=[14, 0, 0, 0, 7, 0, 0, 12, 2, 0],
          due=[54, 23, 40, 29, 19, 30, 34, 58, 24, 15], pen=[19.0, 12.0, 9.0, 4.0, 8.0, 3.0, 14.0, 12.0, 1.0, 10.0],
          w=[1.5, 1.5, 3.0, 1.5, 1.0, 1.0, 3.0, 2.0, 0.5, 1.5]), 313.5),
]


@pytest.mark.parametrize("numbers, optimum", TEN_JOBS)
def test_a_ten_job_schedule_gets_its_optimum(tmp_path, numbers, optimum):
    assert om.judge_machine(**numbers, max_late=None) == ("OPTIMAL", optimum)
    data = "n = 10;\n" + "".join(f"{k} = {v};\n" for k, v in numbers.items())
    out = solve_texts(tmp_path, PRESOLVE_BOUND, data)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", optimum), out


# A nine-job schedule the box-M solve proves: the first solve and that one. The model's own bound,
# solved before it, ended at its node limit at 158.5 beside the optimum 250 (before the offset).
def test_a_schedule_the_box_proves_takes_no_other_bound(tmp_path):
    drawn = om.machine(random.Random(110), 9)
    before = _highs_runs()["mip"]
    out = solve_texts(tmp_path, drawn.model, drawn.data)
    status, optimum = om.judge(drawn)
    assert (out["status"], out["objective_value"]) == (status, pytest.approx(optimum)), out
    assert _highs_runs()["mip"] - before == 2


# The objective at its own floor over the columns' bounds: no point beats it, whatever the default
# M cut off (x has no bound at all, and the answer puts it at that M).
FLOORED = "dvar float x; dvar boolean b; maximize b; subject to { b == 0 => x == 3; }\n"


def test_an_answer_at_the_objectives_floor_stands(tmp_path):
    out = solve_texts(tmp_path, FLOORED)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", 1.0), out
    (tmp_path / "m.mod").write_text(FLOORED, encoding="utf-8")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra', 'm.mod']; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert r.returncode == 0 and "Status: OPTIMAL" in r.stdout and "Objective: 1" in r.stdout, (r.stdout, r.stderr)


# A free integer column: the second look's exact solve (presolve off, tolerance 1e-10) searched on
# past 100 s without a time limit. The model without the row written with the default M (that of
# x2 != 1) bounds the answer 10.1: it is proven, and no look is taken. With c, that relaxation
# bounds it no longer (c = 1 there): the look's solves share a budget, and the run ends with the
# warning that says so.
ENDLESS_LOOK = ("dvar int x1; dvar int+ x2; dvar boolean b;{c}\nmaximize x1 + x2 + 0.1*b{cost};\n"
                "subject to {{ x1 + x2 + 0.1*b <= 10.5; x2 != 1;{row} }}\n")


@pytest.mark.parametrize("path", ["SOLVE", "PROGRAM"])
@pytest.mark.parametrize("c, cost, row, runs_out", [
    ("", "", "", False),
    (" dvar boolean c;", " + 5*c", " c == 1 => x1 + x2 <= 3;", True),
])
def test_the_second_look_ends_within_its_budget(tmp_path, path, c, cost, row, runs_out):
    (tmp_path / "m.mod").write_text(ENDLESS_LOOK.format(c=c, cost=cost, row=row), encoding="utf-8")
    code = ("DAT = None\n" + globals()[path] + "\nimport json; print(json.dumps({k: r.get(k) for k in "
            "('status', 'objective_value', 'message', 'warnings')}))")
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=120,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert out.returncode == 0, out.stderr[-2000:]
    record = json.loads(out.stdout.splitlines()[-1])
    assert any("ran out of its budget" in w for w in record["warnings"]) is runs_out, record
    if not runs_out:
        assert (record["status"], record["objective_value"]) == ("OPTIMAL", pytest.approx(10.1)), record
    elif record["status"] == "OPTIMAL":  # never a wrong optimum
        assert record["objective_value"] == pytest.approx(10.1), record
    else:  # or the refusal naming the column only the default M stops
        assert record["status"] == "ERROR" and "'x2'" in record["message"], record
