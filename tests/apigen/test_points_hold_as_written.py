"""Answers of the Gurobi program that stand only where their point holds as the model states it:
scaled equalities beside logical rows, where the solver's tolerances, its cutoffs and its reading
of large numbers have given wrong optima. Each optimum is worked out by enumerating every integer
choice in exact arithmetic; each model is solved through the program, `solve` and the command,
and on one thread (as the MCP solve server runs Gurobi)."""

import contextlib
import io
import itertools
import re
import subprocess
import sys
from fractions import Fraction as F

import pytest

from gurobi_run import execute, generate, run, run_both
from zemra import solve
from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLCompiler


def best(points, sense):
    """The optimum over (feasible, objective) pairs: max for sense 1, min for -1."""
    values = [v for ok, v in points if ok]
    return (max if sense > 0 else min)(values)


def r1():
    def at(x, y):
        w = 1000000 * x + y + 3
        ok = (2 * w == -3999998) + (1000 * w >= 1001) + (F(1, 2) * w <= F(1000001, 2)) <= 2
        return ok, 1000 * y + x
    return best((at(x, y) for x in range(-2, 2) for y in range(-2, 1)), 1)


def r1b():
    def at(x, y, z, b1, b2):
        w = 2500 * x + F(1, 2)
        ok = (1000000 * z + 1000000 * y != -1000000 or b2 == 1 or
              (1000000 * w + F(5, 2) * y == -2499500001 and 1000 * z == 2001))
        ok = ok and 1000000 * w >= 500001 and (not (-z + 1000 * x > 1998) or b2 == 1)
        return ok, -5 * b1 + 3 * x + z
    return best((at(*p) for p in itertools.product(range(-1, 3), range(0, 4), range(-1, 3), (0, 1), (0, 1))), -1)


def o3():
    def at(x, z, b1, b2):
        w = 2500 * x + F(1, 2)
        ok = 1000000 * w >= 500001 and (not (-z + 1000 * x > 1998) or b2 == 1)
        return ok, -5 * b1 + 3 * x + z
    return best((at(*p) for p in itertools.product(range(-1, 3), range(-1, 3), (0, 1), (0, 1))), -1)


def g1():
    # cost <= 2999999999 keeps trucks below 3
    return best(((1000000000 * t <= 2999999999, 10 * t - F(1000000000 * t, 1000000000)) for t in range(0, 10)), 1)


def n1():
    return best(((1000000 * sum(k) <= F(5999999, 2), 1000000 * sum(k)) for k in itertools.product(range(4), repeat=3)), 1)


def g2():
    return best(((1000 * (1000000 * x + F(y, 2)) != 7, x) for x in range(5) for y in range(5)), 1)


def forced_equality():
    # the logical row stands by itself: 2000000000*x0 + z == -2333333339 always holds
    return best(((5000000000 * x0 <= -4500000000, -2 * x0 - (-2333333339 - 2000000000 * x0)) for x0 in (-2, -1)), 1)


def careful_doubt():
    def at(x0, x1, z):
        b = x0 - x1 >= -2
        ok = b == (3000 * x0 - x1 - z > F(5995, 2))
        ok = ok and not (-300000 * x1 - x0 - 300000 * z == -300000 and 5000 * x0 - z > 7495)
        return ok, x0 + 2 * b
    # beyond these values of z each comparison keeps its truth
    return best((at(*p) for p in itertools.product(range(-1, 2), range(-3, 2), range(-20000, 20000))), -1)


def heavy_equalities():
    # the equalities fix x1 and x2 for each choice of the booleans
    def at(b1, b2, b3):
        x1 = (F("2094483230.5051837") - 5 * b3 - F("2e-05") * b2) / 5000
        x2 = (F("83800512.08183095") - 3 * b2 - 200 * x1) / 70
        ok = x2 >= 0 and F("5e-07") * x1 + 10 * x2 + 200 * b1 + 2 * b3 >= F("2644.657")
        ok = ok and (not b1 or 7000000 * x1 + F("0.007") * x2 <= 2747379148535)
        ok = ok and (not b3 or F("1e-05") * x2 == F("0.0030261516605145805"))
        return ok, F("5e-07") * x1 + 10 * x2 + 200 * b1 + 2 * b3 + 1000000000
    return best((at(*p) for p in itertools.product((0, 1), repeat=3)), -1)


CASES = {
    # the first solve gives 0; a doubting solve with a cutoff at the first answer ends CUTOFF
    "cutoff_is_no_proof": ("dvar int x; dvar int y; dvar float w; maximize 1000*y + x; subject to { x >= -2; x <= 1; "
                           "y >= -2; y <= 0; w == 1000000*x + y + 3; (2*w == -3999998) + (1000*w >= 1001) + "
                           "(0.5*w <= 500000.5) <= 2; }", r1),
    # -6 at w = 0.500001, 1e-6 off its defining row: the 1e6 scale makes that a whole unit
    "a_millionth_off_a_scaled_row": (
        "dvar int x; dvar int y; dvar int z; dvar boolean b1; dvar boolean b2; dvar float w; minimize -5*b1 + 3*x + 1*z; "
        "subject to { x >= -1; x <= 2; y >= 0; y <= 3; z >= -1; z <= 2; w == 2500*x + 0*y + 0.5; "
        "(((1000000*z + 1000000*y != -1000000) || (b2 == 1)) || ((1000000*w + 2.5*y == -2499500001) && (1000*z == 2001))); "
        "(1000000*w >= 500001); ((-1*z + 1000*x > 1998) => (b2 == 1)); }", r1b),
    "a_millionth_off_without_the_disjunction": (
        "dvar int x; dvar int z; dvar boolean b1; dvar boolean b2; dvar float w; minimize -5*b1 + 3*x + 1*z; "
        "subject to { x >= -1; x <= 2; z >= -1; z <= 2; w == 2500*x + 0.5; (1000000*w >= 500001); "
        "((-1*z + 1000*x > 1998) => (b2 == 1)); }", o3),
    # 27 at trucks = 3, cost = 2999999999: 1e-9 of the row's largest term would admit its break of 1
    "a_unit_off_a_row_of_3e9": ("dvar int+ trucks; dvar float+ cost; maximize 10*trucks - cost/1000000000; "
                                "subject to { cost == 1000000000 * trucks; cost <= 2999999999; }", g1),
    # and where the row allows 3e9, that point holds: rounding room, not a share of the largest term
    "a_row_of_3e9_that_holds": ("dvar int+ trucks; dvar float+ cost; maximize 10*trucks - cost/1000000000; "
                                "subject to { cost == 1000000000 * trucks; cost <= 3000000000; }", lambda: 27),
    # the repair once ended at its cap though one of its solves held 2e6 with every integer whole
    "three_integers_that_slip": ("dvar int+ k[1..3]; dvar float z; maximize z; subject to { "
                                 "z == sum(i in 1..3) 1000000*k[i]; z <= 2999999.5; }", n1),
    # terms of 4e9 beside the strictness margin: Gurobi's default settings answer 1
    "terms_of_4e9_beside_the_margin": ("dvar int x; dvar int y; dvar float w; maximize x; subject to { x >= 0; x <= 4; "
                                       "y >= 0; y <= 4; w == 1000000*x + 0.5*y; 1000*w != 7; }", g2),
    # a boolean never equals 1e100, a number Gurobi would read as infinite
    # Gurobi called it unbounded (z is free); the logical row, fixed on by a row of its own, bounds z
    "a_logical_row_that_stands_by_itself": ("dvar int x0; dvar boolean b; dvar int z; maximize - 2*x0 - 1*z; subject to { "
                                            "!(-2333333339 != 2000000000*x0 + z); 5000000000*x0 <= -4500000000; "
                                            "b == (x0 + 300000*z < -600001); x0 >= -2; x0 <= -1; }", forced_equality),
    # Gurobi proves 3 optimal, and 2 without presolve; only with numerical care does it find 1
    "a_doubt_with_numerical_care": ("dvar int x0; dvar int x1; dvar boolean b; dvar int z; minimize 1*x0 + 2*b; "
                                    "subject to { x1 <= 1; b == (2500*x0 - 2500*x1 >= -5000); x0 <= 1; x0 >= -1; "
                                    "b == (3000*x0 - x1 - z > 2997.5); x1 >= -3; "
                                    "!((-300000*x1 - x0 - 300000*z == -300000) && (5000*x0 - z > 7495)); }", careful_doubt),
    # the optimum puts 1e-05*x2 within the strictness margin of 0.0030261516605145805 with b3 = 0:
    # a consequent tied to its binary both ways cut it off, and the program answered INFEASIBLE
    "an_implied_equality_near_its_value": (
        "dvar float x1; dvar float+ x2; dvar boolean b1; dvar boolean b2; dvar boolean b3;\n"
        "minimize 5e-07*x1 + 10*x2 + 200*b1 + 2*b3 + 1000000000;\n"
        "subject to { 3*b2 + 200*x1 + 70*x2 == 83800512.08183095; 5*b3 + 5000*x1 + 2e-05*b2 == 2094483230.5051837;\n"
        "  5e-07*x1 + 10*x2 + 200*b1 + 2*b3 >= 2644.657; b1 == 1 => 7000000*x1 + 0.007*x2 <= 2747379148535;\n"
        "  b3 == 1 => 1e-05*x2 == 0.0030261516605145805; }", heavy_equalities),
    "a_boolean_against_1e100": ("dvar boolean b; dvar float+ x; minimize x; subject to { x >= 1; b == 1e100 => x >= 5; }",
                                lambda: 1),
}

UNBOUNDED = {
    # on one thread, the solve without dual reductions calls it optimal at 3 (u = 1); the solve
    # without presolve, unbounded: a point far beyond 3 settles it
    "free_column_voiding_an_implication":
        "dvar float u; dvar int z; minimize 3 * u; subject to { (u >= 1) => (-3 * z <= 29); u <= 1000; z <= 100; }",
    # z0 runs to -inf; the solve without presolve that rows of 1e6 call for finds a better point,
    # then calls the model unbounded
    "unbounded_after_a_better_point": (
        "dvar int x0; dvar int x1; dvar int z0; dvar int+ z1; dvar float u;\nminimize -x0 - 2*x1 + z0 - z1;\n"
        "subject to { x0 >= -2; x0 <= 2; -3 <= x1; x1 <= 1; z1 <= 0;\n"
        "  (1000000*z0 + 1000000*x1 != 2000000) => (!(1000000*x0 + x1 < 999999));\n"
        "  (u >= 0) + (-3*z1 == -1) == 1; }"),
    # z0 runs to -inf (v with it): the same, over a margin row of 1e9
    "unbounded_after_a_better_point_over_1e9": (
        "dvar int x0; dvar int x1; dvar int z0; dvar int z1; dvar float u; dvar float v;\n"
        "minimize 2*x0 + x1 - 2*z0 - z1;\n"
        "subject to { -3 <= x0; (x0) <= (-2); x1 >= -2; 0 >= x1; z0 <= 100; v == 1000*z0;\n"
        "  (1000*v > 1) + (1000000*z0 < -1) + (u <= 1) >= 0; 1000000*x1 < -1000002;\n"
        "  ((1000000*z1 + x0 == -1) || (1000000*z0 >= -49)) => (z0 + x0 != -1); }"),
}

COMMAND = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"


def exported(folder):
    """The objective the program written by `--program` prints when run on its own, or None."""
    r = subprocess.run([sys.executable, "-c", COMMAND, "m.mod", "--solver", "gurobi", "--program", "p.py"],
                       capture_output=True, text=True, cwd=folder, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    r = subprocess.run([sys.executable, "p.py"], capture_output=True, text=True, cwd=folder, timeout=300)
    found = re.search(r"^Objective value: (\S+)$", r.stdout, re.M)
    return found and float(found[1])


def command(folder, one_thread=False):
    """The command's status, objective (None without one) and warnings; on one thread through a
    gurobi.env in its folder."""
    if one_thread:
        (folder / "gurobi.env").write_text("Threads 1\n", encoding="utf-8")
    r = subprocess.run([sys.executable, "-c", COMMAND, "m.mod", "--solver", "gurobi"], capture_output=True, text=True,
                       cwd=folder, timeout=300)
    status = re.search(r"^Status: (\S+)$", r.stdout, re.M)
    objective = re.search(r"^Objective: (\S+)$", r.stdout, re.M)
    assert status, r.stdout + r.stderr
    warnings = [line.split(": warning: ", 1)[1] for line in r.stderr.splitlines() if ": warning: " in line]
    return status[1], objective and float(objective[1]), warnings


@pytest.mark.parametrize("name", list(CASES))
def test_the_optimum_holds_as_written(tmp_path, name):
    model, truth = CASES[name]
    optimum = truth()
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    for record in (run(model), solve(tmp_path / "m.mod", solver="gurobi")):
        assert record["status"] == "OPTIMAL" and record["objective_value"] == pytest.approx(float(optimum), abs=1e-6), record
    for one_thread in (False, True):
        status, objective, _ = command(tmp_path, one_thread)
        # the command prints ten significant digits
        assert status == "OPTIMAL" and objective == pytest.approx(float(optimum), abs=1e-6, rel=1e-9)
        assert exported(tmp_path) == pytest.approx(float(optimum), abs=1e-6)


@pytest.mark.parametrize("name", list(UNBOUNDED))
def test_an_unbounded_verdict_is_settled_not_dropped(tmp_path, name):
    model = UNBOUNDED[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    assert run(model)["status"] == "UNBOUNDED"
    assert solve(tmp_path / "m.mod", solver="gurobi")["status"] == "UNBOUNDED"
    for one_thread in (False, True):
        assert command(tmp_path, one_thread)[0] == "UNBOUNDED"


def test_an_unbounded_verdict_after_a_better_point_settles_on_the_optimum_where_none_lies_beyond():
    # a solve found the point y = 3 (worth 6), then called the model unbounded: no point holds
    # far beyond 6, so a solve under that bound gives the optimum 7 (x = 1, y = 3)
    _, ns = execute(generate("dvar int x; dvar int y; maximize x + 2*y; subject to { x >= 0; y >= 0; x + y <= 4; "
                             "y <= 3; (x >= 1) => (y >= 1); }"))
    model = ns["model"]
    rows = model.NumConstrs
    with contextlib.redirect_stdout(io.StringIO()):
        status, point = ns["_zm_loose"]((None, [0.0, 3.0] + [0.0] * (model.NumVars - 2), 6.0, 0.0))
        model.update()
    assert status == 2 and point[0] is None and point[1][:2] == [1.0, 3.0] and point[2] == 7
    assert model.NumConstrs == rows  # the bound is gone again


def test_terms_that_dwarf_the_margin_are_named_in_a_warning(tmp_path):
    model = CASES["terms_of_4e9_beside_the_margin"][0].replace("; 1000*w", ";\n  1000*w")
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    for record in (run(model), solve(tmp_path / "m.mod", solver="gurobi")):
        assert record["objective_value"] == 4
        [warning] = record["warnings"]
        assert warning.startswith("the logical constraint 'c5' (line 2) compares terms up to ")
        assert "without presolve and with NumericFocus 3" in warning
    assert command(tmp_path)[2] == [warning]
    # the same row over small terms is left to the solver as it is
    record = run(model.replace("1000000*x", "1000*x"))
    assert record["objective_value"] == 4 and "warnings" not in record


def test_terms_reach_as_far_as_the_rows_let_their_variables():
    # w1's range is stated by rows (and by its defining equality), not by bounds: its terms in the
    # last row reach 1e12 there, which Gurobi's answer (x1 = 0, 1999.9995 for 2000.0005) depends on
    model = ("dvar int x0; dvar int x1; dvar boolean b0; dvar float w0; dvar float w1;\n"
             "maximize -2*b0 - w0/1000;\nsubject to {\n  x0 >= -2; x0 <= 0; x1 >= 0; x1 <= 1;\n"
             "  w0 == 1000000*x0 - x1 + 0.5;\n  w1 == 1000000000*x1 + 0.5*x0 + 3;\n  w1 >= 2;\n  w1 <= 1000000004;\n"
             "  (w1 >= 1002) + (0.5*w0 + 1000*x0 > -1000999.75) + (1000*w1 + x0 != 2999.5) >= 1;\n}\n")
    record = run(model)
    [warning] = record["warnings"]
    assert warning.startswith("the logical constraint 'c8' (line 9) compares terms up to 1e+12 ")
    assert warning.endswith("so this answer may be wrong")
    # held to x1 = 0 by a row, w1 stays below 4 and the terms with it
    record = run(model.replace("x1 <= 1;", "x1 <= 0;"))
    assert record["objective_value"] == pytest.approx(1999.9995, abs=1e-9) and "warnings" not in record



def test_a_point_the_second_look_puts_in_place_of_infeasible_meets_the_same_measure():
    # infeasible: x1 = -3 puts w1 at -3000.5 exactly, where the last row's count is 2; a look found
    # that point with w1 1e-11 off it (the 1e6 in the row makes that the margin) and, without a word,
    # put it in place of Gurobi's right "infeasible"
    model = ("dvar int x0; dvar int x1; dvar float w0; dvar float w1;\nminimize 2*x1;\nsubject to {\n"
             "  x0 >= 0; x0 <= 3; x1 >= -3; -2 >= x1;\n  w0 == 1000000000*x0 + 1000*x1 + 1.5;\n"
             "  w0 >= -3000; w0 <= 2999998002;\n  w1 == 1000*x0 + 1000*x1 - 0.5;\n  w1 >= -3001; w1 <= 1001;\n"
             "  ((-2500*x0 - 1000*x1 > 2998) != (0.5*w0 + x1 != 999998998.75)) => (!(x0 == 1));\n"
             "  (w1 < 0.5) + (1000*x0 + 1000*x1 != -1001) + (x1 > -2.5) <= 2;\n"
             "  ((2*w0 + 2.5*x0 == 1999997005.5) != (2500*x0 - x1 > 5003)) => "
             "((1000000*w1 + 2.5*x0 >= -1000499997) || (1000*w0 + 2.5*x1 > 999997001493.5));\n"
             "  (-2500*x0 - 1000*x1 <= -499) + (1000000*w1 != -3000500000) == 1;\n}\n")
    record = run(model)
    assert record["status"] == "INFEASIBLE" or any(w.endswith("so this answer may be wrong")
                                                   for w in record.get("warnings", ())), record


# A strict comparison over continuous variables compared with true: held with the strictness
# margin of logical forms, as the sparse program holds it; alone it stays refused by both.
STRICT_AS_TRUE = [("dvar float y; minimize -y; subject to { y >= -10; (2 * y < -4.5) == true; }", lambda y: 2 * y < -4.5),
                  ("dvar float y; minimize y; subject to { y <= 10; true == (2 * y > -4.5); }", lambda y: 2 * y > -4.5)]


@pytest.mark.parametrize("model, holds", STRICT_AS_TRUE)
def test_a_strict_comparison_held_true_is_solved_as_the_sparse_program_solves_it(model, holds):
    g, s = run_both(model)
    assert g["status"] == s["status"] == "OPTIMAL" and holds(g["solution"]["y"])
    assert g["objective_value"] == pytest.approx(s["objective_value"], abs=1e-9)
    for solver in ("gurobi", "highs"):
        with pytest.raises(SemanticError, match="Strict comparison '<'"):
            OPLCompiler().compile_model("dvar float y; minimize -y; subject to { 2 * y < -4.5; }", None, solver=solver)


def test_a_boolean_against_a_number_is_settled_by_its_two_values():
    ops = {"==": lambda a, b: a == b, "!=": lambda a, b: a != b, "<": lambda a, b: a < b,
           "<=": lambda a, b: a <= b, ">": lambda a, b: a > b, ">=": lambda a, b: a >= b}
    wrong = []
    for (op, holds), k, flip, sense in itertools.product(ops.items(), ["1e100", "-1e100", "0.5", "0", "1", "2", "-1"],
                                                         (False, True), ("maximize", "minimize")):
        cmp = f"{k} {op} b" if flip else f"b {op} {k}"
        model = f"dvar boolean b; dvar boolean t; {sense} 2*t + b; subject to {{ t == ({cmp}); }}"
        at = [2 * (holds(float(k), b) if flip else holds(b, float(k))) + b for b in (0, 1)]
        want = max(at) if sense == "maximize" else min(at)
        got = run(model)
        if got.get("objective_value") != want:
            wrong.append((model, got, want))
    assert not wrong


def test_a_number_gurobi_reads_as_infinite_is_refused_in_a_logical_row(tmp_path):
    (tmp_path / "m.mod").write_text("float K = ...;\ndvar float x; dvar boolean b; minimize x; subject to {\n  x >= 1;\n"
                                    "  (x <= K) => b == 1;\n}\n", encoding="utf-8")
    (tmp_path / "m.dat").write_text("K = 1e100;", encoding="utf-8")
    with pytest.raises(SemanticError, match="1e100 or more in magnitude, which Gurobi reads as infinite") as e:
        solve(tmp_path / "m.mod", tmp_path / "m.dat", solver="gurobi")
    assert e.value.lineno == 4
    (tmp_path / "m.dat").write_text("K = 1e6;", encoding="utf-8")
    assert solve(tmp_path / "m.mod", tmp_path / "m.dat", solver="gurobi")["objective_value"] == 1
