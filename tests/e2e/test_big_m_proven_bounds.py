"""A logical constraint over a column whose bound follows only from several rows together:
the big-M must not cut off the optimum. Both solve paths (from memory and the generated
program) are run and compared by solve_texts."""

import math
import random

import pytest
from solve_paths import solve_texts

# x <= 3e6 follows from the two rows together, not from either alone.
TWO_ROWS = "x + y <= {k}; x - y <= {k};"


@pytest.mark.parametrize("logic", [
    "(x <= 5) || (b == 1);",
    "b == 0 => x <= 5;",
    "!(x > 5) || b == 1;",
])
def test_bound_through_two_rows_keeps_the_optimum(tmp_path, caplog, logic):
    model = ("dvar float x; dvar float y; dvar boolean b;\nmaximize x - 10 * b;\n"
             "subject to { " + TWO_ROWS.format(k=3000000) + " " + logic + " }\n")
    with caplog.at_level("WARNING", logger="zemra.matrixgen"):
        out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(2999990.0, abs=1e-6))
    assert "falls back" not in caplog.text


def test_relaxation_unbounded_in_the_needed_direction_keeps_the_fallback(tmp_path, caplog):
    # x has no upper bound at all: the default M stays, and so does its warning.
    model = ("dvar float x; dvar float y; dvar boolean b;\nminimize x - 5 * b;\n"
             "subject to { x - y >= 2; y >= 0; b == 1 => x <= 3; }\n")
    with caplog.at_level("WARNING", logger="zemra.matrixgen"):
        out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(-3.0))
    assert "falls back" in caplog.text and "'x'" in caplog.text


def test_lower_bound_through_two_rows(tmp_path):
    model = ("dvar int x; dvar int y; dvar boolean b;\nminimize x + 7 * b;\n"
             "subject to { x + y >= -4000001; x - y >= -4000001; b == 0 => x >= 3; }\n")
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(-4000001 + 7))


def _optimum(k1, k2, s, cost, kind):
    # maximize x - cost*b with x + y <= k1, x - y <= k2 (so x <= (k1 + k2) / 2, rounded down
    # for an int x) and, unless b, x <= s.
    top = (k1 + k2) / 2
    if kind == "int":
        top = math.floor(top)
    return max(top - cost, min(s, top))


def test_random_bounds_through_row_combinations(tmp_path):
    rng = random.Random(20261213)
    forms = ["(x <= {s}) || (b == 1)", "b == 0 => x <= {s}", "(x > {s}) => b == 1", "!(x > {s} && b == 0)"]
    for n in range(12):
        k1, k2 = rng.randint(1_000_000, 9_000_000), rng.randint(1_000_000, 9_000_000)
        s, cost = rng.randint(-50, 50), rng.choice([1, 10, 10_000_000])
        kind = rng.choice(["int", "float"])
        logic = rng.choice(forms).format(s=s)
        model = (f"dvar {kind} x; dvar float y; dvar boolean b;\nmaximize x - {cost} * b;\n"
                 f"subject to {{ x + y <= {k1}; x - y <= {k2}; {logic}; }}\n")
        out = solve_texts(tmp_path, model)
        want = _optimum(k1, k2, s, cost, kind)
        assert out["status"] == "OPTIMAL", model
        assert out["objective_value"] == pytest.approx(want, rel=1e-9, abs=1e-6), model


@pytest.mark.parametrize("sense, proven, optimum", [
    # a relaxation's optimum a hair past a whole number still lets that number through
    ("minimize", (2.0000004, None), 2.0),
    ("maximize", (None, 2.9999996), 3.0),
    # a proven fractional end moves inward over an integer column
    ("minimize", (2.1, None), 3.0),
    ("maximize", (None, 3.5), 3.0),
    # a proven bound is stated, so what it folds away stays away
    ("minimize", (3.0, 3.0), 3.0),
])
def test_proven_bounds_are_stated_as_column_bounds(sense, proven, optimum):
    from solve_paths import run_program
    from zemra.matrixgen import SciPyCSCCodeGenerator
    from zemra.zemra_kernel import OPLCompiler

    model = f"dvar int x;\n{sense} x;\nsubject to {{\n  x >= 2 || x >= 5;\n  x >= 0; x <= 4;\n}}\n"
    ast, _, _ = OPLCompiler().compile_model(model, None, "highs")
    g = SciPyCSCCodeGenerator(ast, {})
    g._add_proven_bounds({"x": proven})
    out = run_program(g.generate_code())
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum))


# An integer column stops a whole step short of the row the default big-M relaxes: that row
# binds though its slack is far above any tolerance.
STEP_SHORT = ("range I = 1..5; float w[I] = [0, 1, -1, 0, 1000000]; dvar int x[I]; dvar float u;\n"
              "maximize sum(i in I) x[i];\n"
              "subject to {{ (u >= 1) => (sum(i in I) w[i] * x[i] <= 19); forall(i in I) x[i] <= 100; {extra} }}\n")


# truth UNBOUNDED; the default M stopped the sum a step short of -499950
STEP_SHORT_UNBOUNDED = ("dvar int x[1..4]; minimize 1000000*x[1] + x[2] - x[3] + 2.5*x[4];\n"
                        "subject to { 1000000*x[1] + x[2] - x[3] + 2.5*x[4] != 49; }\n")


@pytest.mark.parametrize("model, column", [
    (STEP_SHORT_UNBOUNDED, "x_1"),
])
def test_a_row_binding_a_step_short_of_the_default_big_m_is_unbounded(tmp_path, model, column):
    # a point and a ray that hold as written, past the default M: UNBOUNDED, naming the column
    # to bound (the far check's ERROR naming it was all it could say before)
    out = solve_texts(tmp_path, model)
    assert out["status"] == "UNBOUNDED", out
    assert "unbounded past the default big-M" in out["message"] and f"'{column}'" in out["message"]


@pytest.mark.parametrize("model, optimum", [
    # x[5] at its own bound: no step is left to it, and 401 is the truth
    (STEP_SHORT.format(extra="x[5] <= 1;"), 401.0),
    # truth 500 (u below 1 voids the implication): a flat default M let x[5] reach 1 only; the
    # M taken with x[3] within it and x[5] at its bound of 100 lets x[5] reach 100
    (STEP_SHORT.format(extra=""), 500.0),
    # the relaxed row's slack (far from the default M's end) leaves every step of x and y free
    ("dvar int x; dvar int y; dvar boolean b;\nmaximize x + y - 10 * b;\n"
     "subject to { x <= 3; y <= 5; (b == 1) => (x - y <= -1000); }\n", 8.0),
])
def test_a_default_big_m_row_with_room_for_every_step_keeps_the_optimum(tmp_path, caplog, model, optimum):
    with caplog.at_level("WARNING", logger="zemra.matrixgen"):
        out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out
    assert "falls back" in caplog.text


# No row the default M relaxes binds at the point found: x0 = -3 pins z at -1049999 through
# -1650001 == 900000*x0 - z, far beyond that M in rows over 2500*z, in a branch the solve does
# not end in (truth 1049999; found 149999 at x0 = -2).
BEYOND = ("dvar int x0; dvar boolean b; dvar int z;\nmaximize - 1*z;\nsubject to {\n"
          "  -5000*x0 + 2*z <= 14992;\n"
          "  ((-5000*x0 - 2500*z <= 12500) => (b == 1)) + ((2500*x0 + 2500*z < 10000) != (-1650001 == 900000*x0 - z)) < 1.5;\n"
          "  (7*x0 <= -6.5) + (-x0 > -333333) != 0;\n  x0 >= -3;\n  x0 <= -1;\n}\n")


def test_a_better_point_beyond_the_default_big_m_is_proven_the_answer(tmp_path):
    # no relaxation without the logical rows bounds it: their branches, solved as written, do
    out = solve_texts(tmp_path, BEYOND)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(1049999.0)), out
    assert any("cut off the optimum" in w and "'z'" in w for w in out["warnings"]), out
    # z bounded: M comes from its bounds, and the point beyond 1e6 is the answer
    out = solve_texts(tmp_path, BEYOND.replace("x0 >= -3;", "x0 >= -3; z >= -2000000; z <= 2000000;"))
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(1049999.0)), out


# z runs to +inf with x0 = 1, once past 12500. A row weighs z by 1e9 beside the default M: the
# far M of 1e12 let z move only 1e3 units there, so the far model ended at the answer (z = -2)
# too, and OPTIMAL 1 was given.
HEAVY_FAR = ("dvar int x0; dvar int z;\nmaximize 3*x0 + 1*z;\nsubject to {\n  z >= -5;{bound}\n"
             "  ((300000*x0 - 300000*z < 750000) => (0 > 12500*x0 - z)) == (-2000*x0 - 1000*z < 7000);\n"
             "  x0 <= 1;\n  x0 >= -2;\n"
             "  ((1000000*x0 + 1000000*z >= -5000000) || (-x0 + 1000000000*z >= -999999999.5)) => "
             "((3000000*x0 <= -6000001) || (7 <= 7*x0));\n}\n")


def test_a_row_weighing_the_column_heavily_is_relaxed_far_enough(tmp_path):
    out = solve_texts(tmp_path, HEAVY_FAR.replace("{bound}", ""))
    # unbounded in z: a point and a ray as written, or the ERROR that it depends on the default M
    assert out["status"] in ("UNBOUNDED", "ERROR"), out
    assert ("unbounded past the default big-M" if out["status"] == "UNBOUNDED" else "depends on the default big-M") in out["message"]
    assert "'z'" in out["message"]
    # z bounded: the optimum at its bound is the answer
    out = solve_texts(tmp_path, HEAVY_FAR.replace("{bound}", " z <= 20000;"))
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(20003.0)), out


# Better points beyond the default M that the far solve missed or passed over (both with an
# optimum whose z lies far past that M).
# WITHIN_GAP: the far solve found x0 = 3 at -149999, but took it for no better than -149995
# within HiGHS's relative gap, though the objective moves in whole steps (truth -149999).
WITHIN_GAP = ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\n"
              "minimize - 2*x0 + 3*x1 + 3*x2 - 2*b + 1*z;\nsubject to {{\n"
              "  x0 >= 1; x0 <= 3; x1 >= 1; x1 <= 2; x2 >= 1; x2 <= 2;{bound}\n"
              "  b == (300000*x2 + 2*z < 299995);\n"
              "  (x2 + 5000000000*x0 + z < 11000000003) || (7499999998 <= 5000000000*x2 + 1000000000*x1 - z);\n"
              "  b == ((7*x1 + 300000*x2 != 600015) + (3000*x2 - x0 + 2*z > 5996) >= 1.5);\n"
              "  ((5000*x0 - x2 == 9998) => (-300000*x1 - 600000*x2 > -1200000)) && "
              "((500014 <= 7*x1) => (3000000*x0 - 2000000*x1 + 2*z <= 4000008));\n}}\n")
# FAR_THRESHOLD: z must pass 2e9*x0 (a row that weighs x0, not z, heavily); the far M of the
# row over 2500*z, set by that row's own terms, let z reach only 4e8 (truth 7 at z > 4e9).
FAR_THRESHOLD = ("dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\n"
                 "maximize 2*x0 - 3*x1 - 3*x2 - 1*b;\nsubject to {{\n"
                 "  7500*x1 + 2500*x0 + x2 - z <= 12502;\n"
                 "  (-6000000002 < 2000000000*x2 + 2000000000*x0 - x1) || (x1 - 2500*z == -12499);\n"
                 "  2000000000*x0 + 7*x1 - z < 7;\n  -x0 + 2500*x2 != -3332;\n"
                 "  x0 >= -2; x0 <= 2; x1 >= 1; x1 <= 2; x2 >= -2; x2 <= 0;{bound}\n}}\n")


# FOLLOWED: s = 1 needs y and so z past 2e12; z >= y, where y has no bound either, sets z no
# threshold, and the far M of 1e12 could not reach it (truth 1; found 0.5).
FOLLOWED = ("dvar float+ z; dvar float y; dvar boolean s; dvar boolean b;\nmaximize s + 0.5*b;\nsubject to {{\n"
            "  b == 1 => z <= 5;\n  z >= y;\n  y >= 2000000000000 * s;{bound}\n}}\n")


# WORSE_THAN_ANSWER: the far solve (without presolve) stopped at 12, worse than the answer 18,
# though the far model holds the answer's point (truth 20 at z = 1200006).
WORSE_THAN_ANSWER = ("dvar int x0; dvar int x1; dvar int x2; dvar int z;\nmaximize - 3*x0 + 2*x1 - 3*x2;\nsubject to {{\n"
                     "  x0 >= -3; x2 >= -3; x1 >= -3; x1 <= 1; x2 <= 0;{bound}\n  !(-6 < -300000*x0 + 300000*x1 - z);\n"
                     "  (5000*x1 + x0 + z < -4997) || (-1000000000*x0 - x2 - 1000000000*z < -999999999.5);\n"
                     "  x0 <= -1;\n}}\n")


# Where the better point is proven the optimum (FAR_THRESHOLD, WORSE_THAN_ANSWER: by the far model's
# own bound, the far M cutting off nothing; FOLLOWED, WITHIN_GAP: by the logical rows' choices solved
# as written, z within 2e9 below their bound in each) it is the answer, with the warning that names
# z; where not, the ERROR names z.
@pytest.mark.parametrize("model, bound, optimum, answered", [
    (WITHIN_GAP, " z >= -200000; z <= 200000;", -149999.0, True),
    (FAR_THRESHOLD, " z <= 5000000000;", 7.0, True),
    (FOLLOWED, " z <= 3000000000000;", 1.0, True),
    (WORSE_THAN_ANSWER, " z <= 2000000;", 20.0, True),
])
def test_a_better_point_far_beyond_the_default_big_m_is_the_answer_or_an_error(tmp_path, model, bound, optimum, answered):
    out = solve_texts(tmp_path, model.format(bound=""))
    if answered:
        assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out
        assert any("cut off the optimum" in w and "'z'" in w for w in out["warnings"]), out
    else:
        assert out["status"] == "ERROR", out
        assert "depends on the default big-M" in out["message"] and "'z'" in out["message"]
    # z bounded: its M comes from its bounds, and the optimum is the answer
    out = solve_texts(tmp_path, model.format(bound=bound))
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out


# No point: y >= 1, y >= 10*x and x >= 10*y. Propagation through the rows runs x's lower bound out
# to 1e59 without crossing an upper one; taken as the column's bound, HiGHS read it as infinite
# and refused the model ("Model error") in place of "infeasible".
RUNS_OUT = "dvar int x; dvar int y; dvar boolean b;\nmaximize b;\nsubject to {\n  (b == 1) => (x >= 5);\n" \
           "  x >= 10 * y;\n  y >= 10 * x;\n  y >= 1;\n}\n"


def test_a_proven_bound_past_what_highs_takes_is_not_kept(tmp_path):
    out = solve_texts(tmp_path, RUNS_OUT)
    assert out["status"] == "INFEASIBLE", out


# Truth UNBOUNDED (z falls without end, z != -1). The far model's solve finds z = -1e12 at once,
# then runs out of its time closing the gap to half a step at an objective of -1e12; its point
# was never read as written, and OPTIMAL -2000002 (z at the default M) stood with a warning.
FALLS_PAST_THE_FAR_SOLVE = ("dvar int x0; dvar int z; dvar int+ y;\nminimize x0 + z - y;\nsubject to {{\n"
                            "  x0 >= -3; x0 <= -2; y <= 999999;{bound}\n  (-2500*x0 > 4999) + (-z != 1) == 2;\n}}\n")


# Truth UNBOUNDED (x0 = 4 and z below -2.5e9); the row over 1e9*z needs an M past 1e18 to let z
# there, beyond any HiGHS takes, and every M it takes gives 2 (x0 = 1, z = -4).
PAST_ANY_M = ("dvar int x0; dvar int z;\nmaximize - 2*x0 - 1*z;\nsubject to {{\n"
              "  x0 >= 1; x0 <= 4; z <= 2;{bound}\n"
              "  (29166 < 7500*x0) + ((x0 + 1000000000*z <= -4999999997) == (7*x0 >= -333333327)) != 1;\n"
              "  5000000000*x0 + 2*z < 14999999992.5;\n}}\n")


# PAST_ANY_M: the branch where the literal relaxes the row over 1e9*z has no end, a ray of the model.
@pytest.mark.parametrize("model, bound, optimum", [(FALLS_PAST_THE_FAR_SOLVE, " z >= -5;", -1000007.0),
                                                   (PAST_ANY_M, " z >= -4;", 2.0)],
                         ids=["the far solve runs out", "no far M reaches the thresholds"])
def test_a_column_unbounded_past_the_default_big_m_is_an_error(tmp_path, model, bound, optimum):
    out = solve_texts(tmp_path, model.format(bound=""))
    # a point and a ray as written make it UNBOUNDED; without them, the ERROR names the column
    assert out["status"] in ("UNBOUNDED", "ERROR"), out
    assert ("unbounded past the default big-M" if out["status"] == "UNBOUNDED" else "depends on the default big-M") in out["message"]
    assert "'z'" in out["message"]
    # z bounded where the model can have it: the answer stands
    out = solve_texts(tmp_path, model.format(bound=bound))
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out


@pytest.mark.parametrize("model, optimum", [
    # the row over 1e9*z needs an M past 1e15 to let z past its thresholds; with its literal held
    # at each value (the row left out where it relaxes it) no branch beats 2 (x0 = 0, z = 2)
    ("dvar int x0; dvar int z;\nminimize 2*x0 + 1*z;\nsubject to {\n  x0 >= 0; x0 <= 3; z >= 2;\n"
     "  (1000000*x0 + 1000000*z != 2000000) + (7*x0 - 1000000000*z > -2999999986) <= 2;\n"
     "  ((2000000*x0 - z <= -2) => (8666 == 3000*x0)) => (!(7*x0 >= 1000));\n  0 >= 1500000*x0;\n}\n", 2.0),
    # two such literals; in one branch HiGHS's point holds only with a flag slipped, and with the
    # integer columns whole there is none: that branch has no point, and 9 stands
    ("dvar int x0; dvar int x1; dvar int x2; dvar int z;\nmaximize 3*x1 - 3*x2;\nsubject to {\n"
     "  x0 >= 1; x0 <= 4; x1 >= -1; x1 <= 0; x2 >= -3; x2 <= -2;\n  -3000 == 1000*x2;\n"
     "  -2000000000*x1 + 2*z < 1666666676;\n  3000000000*x0 + 1000000000*x1 < 6000000000.5;\n"
     "  ((-1000000*x1 - 1000000*x0 <= -3000000) == (2000000000*x1 + z > 2)) != "
     "((-2000000*x2 + x1 + 1000000*z != 2000000) || (1000*x2 - 2000*x0 - 1000*z > -10500));\n}\n", 9.0),
])
def test_rows_no_far_m_can_relax_are_settled_branch_by_branch(tmp_path, model, optimum):
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out


def test_the_command_names_the_default_big_m(tmp_path):
    import subprocess
    import sys

    (tmp_path / "m.mod").write_text(STEP_SHORT_UNBOUNDED, encoding="utf-8")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra', 'm.mod']; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert "Status: UNBOUNDED" in r.stdout and "unbounded past the default big-M" in r.stdout, (r.stdout, r.stderr)
    assert "'x_1'" in r.stdout and r.returncode != 0


def test_no_point_within_the_default_big_m_is_no_infeasibility(tmp_path):
    # z == 5 holds (x0 - 5e9 is far below -3333333332), but the side of != that z == 5 leaves
    # to the default M needs far more than that M; nor may that row bound z at 3. The rows fix
    # the literal of z != 5 (x0 < -2 never holds), so z is bounded before any M is chosen, and
    # the optimum x0 = 0, z = 5 is found.
    model = ("dvar int x0; dvar int z;\nminimize x0 - z;\n"
             "subject to { x0 >= -2; x0 <= 2; 600000*x0 + 2*z >= -300006;\n"
             "  (x0 - 1000000000*z != -3333333332) && ((x0 < -2) == (z != 5)); }\n")
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(-5.0)), out


def test_an_infeasibility_the_default_big_m_rows_take_no_part_in_stands(tmp_path, caplog):
    # no whole x, y make 2x + 2y odd; the row over z is written with the default M
    model = ("dvar int x; dvar int y; dvar int z;\nminimize z;\n"
             "subject to { x >= 0; x <= 3; y >= 0; y <= 3; 2*x + 2*y == 3; (z >= 3) || (x == 0); }\n")
    with caplog.at_level("WARNING", logger="zemra.matrixgen"):
        out = solve_texts(tmp_path, model)
    assert out["status"] == "INFEASIBLE", out
    assert "falls back" in caplog.text


# Truth UNBOUNDED: x0 - k*z >= 5k - 1 holds for every z <= -5, and b follows its comparison.
# From k = 1e7 on, HiGHS called the relaxation's min z optimal at -5, which became a proven
# lower bound of z, and the answer OPTIMAL -5.
FALLS_WITHOUT_END = ("dvar int x0; dvar boolean b; dvar int z;\nminimize z - b;\nsubject to {{\n"
                     "  b == (-2*x0 + z >= -1);\n  x0 - {k}*z >= {rhs};\n  x0 >= -3;\n  x0 <= 1;\n}}\n")
COEFFICIENTS = [10, 1000, 100000, 10_000_000, 1_000_000_000]


def _falls_without_end(k):
    return FALLS_WITHOUT_END.format(k=k, rhs=5 * k - 1)


@pytest.mark.parametrize("k", COEFFICIENTS)
def test_no_lower_bound_is_proven_for_a_column_that_falls_without_end(tmp_path, k):
    out = solve_texts(tmp_path, _falls_without_end(k))
    assert out["status"] in ("UNBOUNDED", "ERROR"), out
    if out["status"] == "ERROR":
        assert "depends on the default big-M" in out["message"] and "'z'" in out["message"], out


@pytest.mark.parametrize("k", [10, 1_000_000_000])
def test_the_column_falling_without_end_on_the_command_and_gurobi(tmp_path, k):
    import subprocess
    import sys

    (tmp_path / "m.mod").write_text(_falls_without_end(k), encoding="utf-8")
    code = ("import sys; from zemra.zemra_kernel import main; "
            "sys.argv = ['zemra', 'm.mod', '--program', 'p.py']; sys.exit(main())")
    subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    ns = {}
    for line in (tmp_path / "p.py").read_text(encoding="utf-8").splitlines():
        if line.startswith(("bounds = ", "var_names = ")):
            exec(line, ns)
    # the upper end -5 follows from the row; no lower end does
    assert ns["bounds"][ns["var_names"].index("z")] == [None, -5.0]
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra', 'm.mod']; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert "OPTIMAL" not in r.stdout and r.returncode != 0, (r.stdout, r.stderr)
    assert "UNBOUNDED" in r.stdout or "depends on the default big-M" in r.stdout + r.stderr, (r.stdout, r.stderr)
    pytest.importorskip("gurobipy")
    from zemra.zemra_kernel import solve

    assert solve(str(tmp_path / "m.mod"), solver="gurobi")["status"] == "UNBOUNDED"

