"""Answers that Gurobi's usual tolerances get wrong, through the program and `solve`: costs below its
optimality tolerance (1e-6) on columns that run without end or sit in no row, and integer choices
whose rows break by less than its tightest feasibility tolerance but more than the rounding of
their terms. Each optimum is worked out in exact arithmetic."""

from fractions import Fraction as F

import pytest

from gurobi_run import run
from zemra import solve

UNBOUNDED = {
    # x1 is free and held only under b1 == 1: Gurobi took its cost of 5e-7 for none (x1 = 0)
    "a_tiny_cost_on_a_free_column": (
        "dvar float x1; dvar float x2; dvar boolean b1; dvar boolean b2; dvar boolean b3; dvar boolean b4;\n"
        "minimize 5e-07*x1 + 10*x2 + 2*b1 + 200*b2 + 1000000*b4 + 1000;\nsubject to {\n"
        "  2.5e-06*x2 + 1*b2 + 5*b4 == 0.9495150074898624;\n  b1 == 1 => 1000000*x1 == 337633.5974513485;\n"
        "  b1 == 1 => 0.5*x1 >= 0.16881679872567426;\n}"),
    "a_tiny_cost_on_a_column_in_no_row": (
        "dvar float+ x1; dvar float x2; dvar float+ x3; dvar boolean b1; dvar boolean b2;\n"
        "minimize 0.01*x1 + 5e-07*x2 + 1*x3 + 200*b1 + 10*b2 + 1000;\nsubject to {\n"
        "  7000000*x1 + 1*b2 == 606604918.5178049;\n  b1 == 1 => 3*x1 <= 337.965596902777;\n}"),
    # the answer's choice (b2 = 1) holds x1; the ray lies under b2 = 0, as cheap
    "a_ray_under_another_integer_choice": (
        "dvar float x1; dvar float+ x2; dvar boolean b1; dvar boolean b2;\nminimize 5e-07*x1 + 1*x2 + 200*b1;\n"
        "subject to {\n  5000*x2 + 2e-05*b1 + 1*b2 == 27053495.298797287;\n  b2 == 1 => 200*x1 == 45.20781186323347;\n}"),
    # x3 runs to -inf as x2 follows it; no point better by 1e9 was found, and the solve under that
    # floor ended on it and was taken for the optimum (-1 at x3 = -3.3e13)
    "an_optimum_on_the_floor_of_its_own_search": (
        "dvar float x1; dvar float+ x2; dvar float x3; dvar boolean b1; dvar boolean b2; dvar boolean b3;\n"
        "minimize 3e-05*x1 + 3e-05*x2 + 3e-05*x3 + 10*b1 + 1000000*b2 + 2*b3 + 1000000000;\nsubject to {\n"
        "  0.007*x1 + 5000*x2 + 0.001*x3 + 2e-05*b2 == 3863.3713377299205;\n"
        "  5000*x1 + 0.5*b1 == 2328985566.071013;\n"
        "  b1 == 1 => 1000000*x2 + 7000000*x3 == 368312107378.29224;\n}"),
}


@pytest.mark.parametrize("name", list(UNBOUNDED))
def test_a_ray_below_the_optimality_tolerance_is_unbounded(tmp_path, name):
    model = UNBOUNDED[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    for record in (run(model), solve(tmp_path / "m.mod", solver="gurobi")):
        assert record["status"] == "UNBOUNDED", record


def column_in_no_row():
    # b1 = b3 = b4 = 1 fixes x1; x2 is in no row that holds there and costs 5e-7
    x1 = (F(1000000.0005404626) - 1000000) / F(2e-05)
    return F(1) / 100 * x1 + 1001000200


def choice_off_by_rounding():
    # b4 = 0 fixes x1; b1 = b3 = 0 and the first row give x2 >= 0
    x1 = F(2.327255993302128) / F(0.007)
    return F(1) / 100 * x1 + F(5e-07) * (F(166.23275597158957) - x1 / 2) / F(2.5e-06)


OPTIMAL = {
    # Gurobi left x2 at 7613.7 (5e-7 each), below its optimality tolerance
    "a_tiny_cost_left_on_a_column": (
        "dvar float+ x1; dvar float+ x2; dvar boolean b1; dvar boolean b2; dvar boolean b3; dvar boolean b4;\n"
        "minimize 0.01*x1 + 5e-07*x2 + 1000000*b2 + 200*b3 + 1000000*b4 + 1000000000;\nsubject to {\n"
        "  2e-05*x1 + 200*b4 + 1000000*b3 == 1000200.0005404626;\n  2e-05*x1 + 1000000*b1 == 1000000.0005404626;\n"
        "  b1 == 0 => 5*x2 + 1000000*x1 == 27061242.751556292;\n}", column_in_no_row, False),
    # b2 = 1 puts x1 6.7e-6 off the second row's value (a break of 6.7e-11 over terms of 0.05,
    # below every feasibility tolerance): the program answered ERROR; b2 = 0 is as good and holds
    "a_choice_broken_below_the_tolerances": (
        "dvar float+ x1; dvar float+ x2; dvar boolean b1; dvar boolean b2; dvar boolean b3; dvar boolean b4;\n"
        "minimize 5e-07*x1 + 10*x2 + 2*b1 + 10*b2 + 200*b3;\nsubject to {\n"
        "  3*x1 + 2e-05*b2 == 16427.50640914667;\n  1e-05*x1 + 1000000*b1 == 0.05475835469715558;\n"
        "  5e-07*x1 + 10*x2 + 2*b1 + 10*b2 + 200*b3 >= 161625.41330899784;\n"
        "  b3 == 1 => 5*x1 + 2.5e-06*x2 == 27406.622868971783;\n}", lambda: F(161625.41330899784), True),
    "a_logical_choice_broken_below_the_tolerances": (
        "dvar float+ x1; dvar float+ x2; dvar boolean b1; dvar boolean b2; dvar boolean b3; dvar boolean b4;\n"
        "minimize 0.01*x1 + 5e-07*x2 + 200*b2 + 200*b4;\nsubject to {\n"
        "  0.5*x1 + 2.5e-06*x2 + 2e-05*b3 + 5*b1 == 166.23275597158957;\n"
        "  b3 == 1 => 0.007*x1 + 200*x2 == 14802.562088227021;\n  b4 == 0 => 0.007*x1 == 2.327255993302128;\n}",
        choice_off_by_rounding, True),
}


@pytest.mark.parametrize("name", list(OPTIMAL))
def test_the_optimum_at_the_tightest_tolerances(tmp_path, name):
    model, truth, set_aside = OPTIMAL[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    for record in (run(model), solve(tmp_path / "m.mod", solver="gurobi")):
        assert record["status"] == "OPTIMAL", record
        assert record["objective_value"] == pytest.approx(float(truth()), abs=1e-6, rel=1e-12)
        # an integer choice set aside without proof is named in a warning
        assert any("set aside" in w for w in record.get("warnings", ())) == set_aside, record
