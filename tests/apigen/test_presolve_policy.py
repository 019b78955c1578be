"""Wrong optima and endless searches of the Gurobi program, each run as generated: integers a hair
off whole, and the faults of Gurobi's presolve met without switching it off."""

import subprocess
import sys
import time

import gurobipy
import pytest

from gurobi_run import generate, run
from zemra import solve

# (model, optimum, the integer's value there): each row over k holds only at whole values of k
# when the answer is right; Gurobi's presolve and integrality tolerance let k slip
SLIPS = [
    # the optimum Gurobi called 1 at k = 1e-06, and -1 at k = -1e-06
    ("minimize z; subject to { k >= 0; k <= 10; z == 1000000*k; z >= 0.5; }", 1000000.0, 1.0),
    ("maximize z; subject to { k >= -10; k <= 10; z == 1000000*k; z <= -0.5; }", -1000000.0, -1.0),
    # presolve reads k <= 0.9999995 as k <= 1: z = 1000000 breaks z <= 999999.5 by 0.5
    ("maximize z; subject to { k >= 0; k <= 10; z == 1000000*k; z <= 999999.5; }", 0.0, 0.0),
    # the points that hold are kept as they are
    ("minimize z; subject to { k >= 0; k <= 10; z == 1000000*k; z >= 0; }", 0.0, 0.0),
    ("maximize z; subject to { k >= 0; k <= 10; z == 1000000*k; z <= 2000000; }", 2000000.0, 2.0),
]


@pytest.mark.parametrize("body, optimum, k", SLIPS)
def test_an_integer_a_hair_off_whole_is_never_optimal(tmp_path, body, optimum, k):
    model = "dvar int k; dvar float z; " + body
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    for record in (run(model), solve(tmp_path / "m.mod", solver="gurobi")):
        assert record["status"] == "OPTIMAL"
        assert record["objective_value"] == optimum and record["solution"] == {"k": k, "z": optimum}
    if body is SLIPS[0][0]:  # and through the command
        code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
        r = subprocess.run([sys.executable, "-c", code, "m.mod", "--solver", "gurobi"], capture_output=True, text=True,
                           cwd=tmp_path, timeout=120)
        assert r.returncode == 0 and "Objective: 1000000\n" in r.stdout and "  k = 1\n" in r.stdout, r.stdout + r.stderr


# Without presolve, Gurobi 14 answers 88442.90625 with a proven gap of 0.
WORSE_WITHOUT_PRESOLVE = ("""
range R1 = 1..4;
{string} S2 = {"north", "south"};
tuple Tup3 { int f4; float f5; }
{Tup3} TS6 = {<5, 2.5>, <3, 3.25>, <0, -1.5>, <5, -1.5>};
float p7[R1][S2] = ...;
string sp8 = "south";
dvar int x9[0..0];
dvar int+ n10;
dvar float+ z11[0..2][R1];
dvar float+ x9_0;
float rhs17[TS6] = #[<5, 2.5>: 67.1875, <0, -1.5>: 165.9375, <3, 3.25>: 165.9375, <5, -1.5>: 67.1875]#;
float rhs20[TS6] = ...;
minimize -2 * n10 + ((sum(j21 in 0..0) (x9[0])) * 0.5 + (x9_0 + rhs20[<0, -1.5>]) * rhs20[<5, -1.5>]) / 0.5 + sum(j22 in 0..2, j23 in R1: j23 + 1 > 3 && j23 >= p7[j23][sp8]) z11[j22][j23] - n10;
subject to {
  n10 <= 10;
  forall(j15 in TS6) {
    ct18: 1.5 / 2 * x9[0] - (j15.f4 >= 5 ? (!(j15.f4 != 3) && j15.f4 >= 0 ? -n10 : p7[3, sp8] * x9[0]) : sum(j16 in 0..2) (-z11[j16, 2])) - rhs17[j15] == -z11[0][2] - x9[0] * minl(1, p7[3, "south"], p7[1][sp8]) + (p7[4][sp8] * n10 + x9_0) / 4;
  }
  ct14: 1 <= -1 + p7[3]["south"] * (-1) * x9[0];
  forall(i12 in 0..2, i13 in R1)
    z11[i12][i13] <= 100.5;
  p7[3, "north"] * n10 - -6 == 0;
  forall(j19 in TS6)
    -x9_0 + -rhs17[j19] * x9[0] + -x9_0 >= rhs20[j19];
}
""", """
p7 = [[-2, -2], [5, 7.25], [-1.5, 2], [5.75, 8]]; rhs20 = [132.875, 330.375, 330.375, 133.875];
""")

# Without presolve, Gurobi 14 searches millions of nodes at a gap of 0.88%; with it, 0.4 s.
ENDLESS_WITHOUT_PRESOLVE = ("""
range R1 = ...; range R2 = ...; int w4 = 4; range R3 = -1..w4 - 2;
float p5[R1, R2] = ...; float p6[R2] = ...; float p7[R2] = #[3: 0.75, 1: 4.5, 2: 0]#;
float p8[R1][R2] = ...;
dvar int x9[R2]; dvar float y10; dvar float+ z11[R1]; dvar int x12[R3];
int p14[R2] = ...;
dexpr float de16[i17 in R1] = z11[i17] * (p5[i17][1] * i17) + (-(sum(j18 in R2: j18 < i17) (x9[j18] - x12[1])) + sum(j19 in R3) x12[j19] * 3) * 1;
float rhs22[R2] = #[3: -20.3125, 1: -14.6875, 2: -23.1875]#;
float rhs25[R1] = ...; float rhs27[R3] = [8, 7, 9, 9]; float rhs29[R1] = ...;
subject to {
  forall(i13 in R2) { x9[i13] >= -5; x9[i13] <= p14[i13]; }
  forall(i15 in R1) z11[i15] <= 10.5;
  4 * (z11[w4] * (-2) + p6[3] * (-(x12[1] * 3) + de16[1] * (-2))) - x9[1] - -97 <= 0;
  forall(j20 in R2) (sum(j21 in 1..j20: j21 >= j20) x9[j20]) * 5 - 3 / 4 * y10 + p6[j20] * y10 <= rhs22[j20];
  forall(j23 in R1: j23 != 2 || j23 > 2) sum(j24 in j23 + 1..4) 0.5 * z11[j24] <= rhs25[j23];
  forall(j26 in R3) z11[3] >= rhs27[j26];
  forall(t28 in R1) z11[t28] - (t28 == 1 ? 1 : z11[t28 - 1]) <= rhs29[t28];
}
minimize (rhs27[2] < -1 ? 1.5 : rhs29[4]) + sum(j30 in R1) -2 * de16[j30] + 10;
""", """
R1 = 1..4; R2 = 1..3; p5 = [[-0.5, 6, -2.75], [7.5, 1, 3.5], [1, 7.5, -2.5], [7.75, 7, -1]];
p6 = #[1: -2, 2: 0, 3: -0.5]#; p8 = [[-2.5, 4.25, 3], [-2.5, -1, -0.75], [0.5, -2, 4.25], [2, 4.5, 1.75]];
p14 = [-3, -4, -4]; rhs25 = [15, 0, 4.375, 0]; rhs29 = [8, 1.25, -1.25, 0.75];
""")


# With presolve, Gurobi 14 answers 17002, within its relative MIP gap of the optimum 17003 (a
# random model of the continuous logic oracle).
WITHIN_THE_GAP = ("""
dvar int x0; dvar int x1; dvar int x2; dvar float f0; dvar float f1; dvar float+ f2; dvar float g;
maximize 1*x0 + 2*x1 + 2*f1 - 2*g + 4993.15234375;
subject to {
  x0 >= 0; x0 <= 1; x1 >= 1; x1 <= 4; x2 >= -2; x2 <= 2;
  f0 <= 10000; f0 >= -10000; f1 <= 10000; f1 >= -10000; f2 <= 1000000;
  f0 == 1*x0 - 0.228515625;
  f2 == 2500*x1 + 2.47265625;
  g >= -1000;
  (f0 == 0.771484375) + (f2 < 5002.474609375) <= 2;
  g >= 1*f2 + 1*x0 - 5003.99609375;
  (f1 >= -4996.578125) || (f2 != 5002.474609375);
  (f2 <= 5002.47265625) + (f1 != -4996.572265625) + (f1 != -2497.576171875) >= 2;
  f1 == 2500*x2 + 3.423828125;
  g <= 1000;
}
""", None)


# Presolve calls it infeasible or unbounded; without dual reductions Gurobi 14 takes 3 to 5 s to
# say unbounded, the solve without objective 1 ms to find a point (a random model of the
# cross-generator test).
SLOW_TO_TELL = ("""range R1 = (-1 - 0)..(-1 + 1);
dvar boolean res[R1];
dvar boolean z2;
dvar int x[1..2];
dvar int x_1;
int p3[R1] = [3, 2];
int p4[1..2] = [4, -1];
dvar float+ u5;
dvar float+ sf6;
dvar float+ sg6;
minimize 0.5 * res[0] - 2 + 5 + -1 * u5 + 1 * sf6 + 1 * sg6;
subject to {
  forall(i in 1..2) (0 <= x[i]) && (x[i] <= 2);
  x_1 >= 0; x_1 <= 2;
  ((2 * res[0] + 1 >= 0) && (z2)) || ((res[0]) => (sum(k in R1: k == 0) maxl(-2, p3[k]) * res[k] + x_1 + sum(k in 1..2) p4[k] * x[k] + 3 != 3));
  ((-405 >= (x_1 * -2 + x_1 * -2 + x_1 * -2 - 2 * x_1 - 2 * x_1 - 2 * x_1 + x_1 * -2 - 2 * x_1 + x_1 * -2 + x_1 * -2 - 2 * x_1 - 2 * x_1 - 2 * x_1 + 3 * x[2] + 3 * x[2] - 2 * x_1 + 3 * x[2] + x_1 * -2 + 3 * x[2] + x_1 * -2 - 2 * x_1 + 3 * x[2] - 2 * x_1 + 3 * x[2] + 3 * x[2] + 3 * x[2] - 2 * x_1 + x_1 * -2 - 2 * x_1 + 3 * x[2] + 3 * x[2] + x_1 * -2 + 3 * x[2] - 2 * x_1 + 3 * x[2] + x_1 * -2 + x_1 * -2 - 2 * x_1 - 2 * x_1 + 3 * x[2] - 2 * x_1 + 3 * x[2] + x_1 * -2 + 3 * x[2] + 3 * x[2] + 3 * x[2] - 2 * x_1 + x_1 * -2 + 3 * x[2] + x_1 * -2 + x_1 * -2 + 3 * x[2] + x_1 * -2 + x_1 * -2 + 3 * x[2] + 3 * x[2] - 2 * x_1 - 2 * x_1 + 3 * x[2] + x_1 * -2 + x_1 * -2 + 3 * x[2] + 3 * x[2] + 3 * x[2] + x_1 * -2 - 2 * x_1 - 2 * x_1 + x_1 * -2 - 2 * x_1 - 2 * x_1 + x_1 * -2 + x_1 * -2 + 3 * x[2] - 2 * x_1 + 3 * x[2] + x_1 * -2 - 2 * x_1 + 3 * x[2] - 2 * x_1 - 2 * x_1 - 2 * x_1 + 3 * x[2] - 2 * x_1 + x_1 * -2 + x_1 * -2 + 3 * x[2] - 2 * x_1 + x_1 * -2 + 3 * x[2] + x_1 * -2 + x_1 * -2 - 2 * x_1 - 2 * x_1 + x_1 * -2 - 2 * x_1 - 2 * x_1 - 2 * x_1 + 3 * x[2] + 3 * x[2] + x_1 * -2 - 2 * x_1 + x_1 * -2 + x_1 * -2 + x_1 * -2 + x_1 * -2 - 2 * x_1 - 2 * x_1 + 3 * x[2] + x_1 * -2 + x_1 * -2 - 2 * x_1 + 3 * x[2] + 3 * x[2] + x_1 * -2 + x_1 * -2 - 2 * x_1 + x_1 * -2 - 2 * x_1 + x_1 * -2 - 2 * x_1 + x_1 * -2 + 3 * x[2] + x_1 * -2 + 3 * x[2] - 2 * x_1 - 2 * x_1 - 2 * x_1 + x_1 * -2 - 2 * x_1 - 2 * x_1 + 3 * x[2] + 3 * x[2] + x_1 * -2 + 3 * x[2] + x_1 * -2 + 3 * x[2] + 3 * x[2] + x_1 * -2 - 2 * x_1 - 2 * x_1 + x_1 * -2 - 2 * x_1 + x_1 * -2 + 3 * x[2] - 2 * x_1 - 2 * x_1) + 3) && (res[-1])) == false;
  sf6 <= 10; sg6 <= 10;
  sf6 != sg6;
}
""", """
""")


@pytest.mark.parametrize("texts, optimum", [(WORSE_WITHOUT_PRESOLVE, 88422.90625), (ENDLESS_WITHOUT_PRESOLVE, -908.25),
                                            (WITHIN_THE_GAP, 17003.0), (SLOW_TO_TELL, None)],
                         ids=["worse without presolve", "endless without presolve", "within the gap", "slow to tell"])
def test_presolve_stays_on_and_its_answer_is_doubted_within_a_bound(texts, optimum):
    code = generate(*texts)
    assert "Presolve, 0)" not in code.split("import time as _zm_time")[0]
    start = time.monotonic()
    record = run(*texts)
    if optimum is None:
        assert record == {"status": "UNBOUNDED"}
    else:
        assert record["status"] == "OPTIMAL" and record["objective_value"] == pytest.approx(optimum, abs=1e-6)
    # each doubting solve is bounded by the first solve's time, at least 0.5 s (under a second
    # here on a quiet machine); an unbounded one runs on for good
    assert time.monotonic() - start < 30


# A fixed charge whose rows are whole numbers, and the same with a fractional demand.
FIXED_CHARGE = """int n = 3; range I = 1..n;
float fixed[I] = [120, 80, 150]; float cost[I] = [2, 5, 1]; float demand = %s;
dvar float+ x[I]; dvar boolean open[I];
minimize sum(i in I) (cost[i] * x[i] + fixed[i] * open[i]);
subject to {
  sum(i in I) x[i] >= demand;
  forall(i in I) open[i] == 0 => x[i] == 0;
}
"""


@pytest.mark.parametrize("demand, optimum, solves", [("40", 190.0, [(1, -1), (0, 0)]),
                                                     ("40.5", 190.5, [(1, -1), (1, 0), (0, 0)])],
                         ids=["whole rows: one MIP solve", "a fraction: doubted"])
def test_an_optimum_over_whole_rows_is_not_doubted(monkeypatch, demand, optimum, solves):
    # Each solve as (integer program?, presolve); the last is the LP of the answer's integer choice.
    seen = []
    optimize = gurobipy.Model.optimize

    def counted(model, *args):
        optimize(model, *args)
        seen.append((model.IsMIP, model.Params.Presolve))

    monkeypatch.setattr(gurobipy.Model, "optimize", counted)
    record = run(FIXED_CHARGE % demand)
    assert record["status"] == "OPTIMAL" and record["objective_value"] == pytest.approx(optimum, abs=1e-9)
    assert seen == solves
