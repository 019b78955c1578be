"""Small logical models whose optimum is known by hand, each guarding one way an encoding can go
wrong (the comment above each case names it), and continuous variables at the boundary of a
comparison."""

import contextlib
import copy
import io

import pytest
from zemra.model_faults import SemanticError

import models

INT2 = "dvar int x;\ndvar int y;\ndvar boolean b;\n"
BOUNDS = "  x >= 0; x <= 4; y >= 0; y <= 3;\n"


def case(decls, objective, body):
    return models.Case(decls + objective + ";\nsubject to {\n" + body + "}\n", "", "", None)


def solved(decls, objective, body):
    with contextlib.redirect_stdout(io.StringIO()):
        return models.solve(case(decls, objective, body))


EXACT = [
    # x >= 0 in an antecedent is not x > 0: at x = 0 it holds
    (INT2, "minimize b + x", BOUNDS + "  x >= 0 => b == 1;\n", 1.0),
    # the number on the left: 0 > x means x < 0
    (INT2 + "dvar int z;\n", "minimize b", "  z == -1;\n  (0 > z) => b == 1;\n", 1.0),
    (INT2 + "dvar int z;\n", "minimize b", "  z == 0;\n  (0 > z) => b == 1;\n", 0.0),
    # M comes from the column's own bound, not from another element of its array
    ("dvar int+ v[1..2];\ndvar boolean b;\n", "maximize v[2] - 5*b",
     "  v[1] <= 1;\n  v[2] <= 10;\n  b == 0 => v[2] <= 0;\n", 5.0),
    # a bound recorded for one element never stands for the others (v[2]'s comes later)
    ("dvar int+ v[1..2];\ndvar boolean b;\n", "maximize v[2] - b",
     "  v[1] <= 2;\n  b == 0 => v[2] <= 1;\n  v[2] <= 9;\n", 8.0),
    # the extreme values of a column stay feasible when the implication is off
    (INT2, "maximize x", BOUNDS + "  b == 1 => x <= 2;\n", 4.0),
    # an equality consequent over a column that can be negative keeps both of its sides
    ("dvar int v;\ndvar boolean b;\n", "minimize v + 10*b", "  v >= -3; v <= 5;\n  b == 0 => v == 0;\n", 0.0),
    ("dvar int v;\ndvar boolean b;\n", "minimize v + 2*b", "  v >= -3; v <= 5;\n  b == 0 => v == 0;\n", -1.0),
    # M spans the whole consequent, not one of its columns
    (INT2, "maximize x + y - b", BOUNDS + "  b == 1 => x + y <= 1;\n", 7.0),
    # == reified both ways: b = 0 forces the sides apart
    (INT2, "minimize b", BOUNDS + "  x == 2;\n  b == (x == 2);\n", 1.0),
    (INT2, "maximize b", BOUNDS + "  x == 3;\n  b == (x == 2);\n", 0.0),
    # != holds both ways, and x != x has no solution
    (INT2, "minimize x", BOUNDS + "  x >= 2;\n  x != 2;\n", 3.0),
    (INT2, "minimize x", BOUNDS + "  x != x;\n", None),
    # strict comparisons over integers shift by one, fractional bounds round inwards
    (INT2, "maximize x", BOUNDS + "  b == 1;\n  b == 1 => x < 2.5;\n", 2.0),
    (INT2, "minimize x", BOUNDS + "  b == 1;\n  b == 1 => x > 2;\n", 3.0),
    (INT2, "minimize x", BOUNDS + "  0.5*x > 1;\n", 3.0),
    (INT2, "minimize x", BOUNDS + "  b == 1;\n  b == 1 => 1.5*x > 3;\n", 3.0),
    # a conjunctive antecedent is reified as a whole: its parts are no hard constraints
    (INT2, "minimize b", BOUNDS + "  x == 3;\n  y == 0;\n  (x >= 1 && y >= 1) => b == 1;\n", 0.0),
    (INT2, "minimize b", BOUNDS + "  x == 3;\n  y == 2;\n  (x >= 1 && y >= 1) => b == 1;\n", 1.0),
    # sums of truth values count every occurrence; fractional thresholds round soundly
    (INT2, "minimize x", BOUNDS + "  (x >= 1) + (x >= 1) >= 2;\n", 1.0),
    (INT2, "minimize x + y", BOUNDS + "  (x >= 1) + (y >= 1) > 1.5;\n", 2.0),
    (INT2, "minimize x + y", BOUNDS + "  (x >= 1) + (y >= 1) >= 0.5;\n", 1.0),
    # a count honours its filter, its inner operator and == exactly
    ("dvar int y[1..3];\n", "maximize sum(i in 1..3) y[i]",
     "  forall(i in 1..3) { y[i] >= 0; y[i] <= 2; }\n  sum(i in 1..3: i != 2) (y[i] >= 1) == 1;\n", 4.0),
    ("dvar int y[1..3];\n", "maximize sum(i in 1..3) y[i]",
     "  forall(i in 1..3) { y[i] >= 0; y[i] <= 2; }\n  sum(i in 1..3) (y[i] > 1) <= 1;\n", 4.0),
    # a tree compared with true or 1 is forced, never skipped as a tautology
    (INT2, "minimize x", BOUNDS + "  x >= 2;\n  (x <= 1 || x >= 3) == true;\n", 3.0),
    (INT2, "minimize x", BOUNDS + "  x >= 2;\n  (x <= 1 || x >= 3) == 1;\n", 3.0),
    # an implication compared with a literal honours the operator
    (INT2, "minimize x + 2*y", BOUNDS + "  ((x >= 1) => (y >= 1)) == false;\n", 1.0),
    (INT2, "minimize x + 2*y", BOUNDS + "  ((x >= 1) => (y >= 1)) != true;\n", 1.0),
    # sides swapped: the operator is mirrored
    (INT2, "minimize x", BOUNDS + "  1 <= (x >= 2);\n", 2.0),
    (INT2, "minimize x", BOUNDS + "  1 >= (x >= 2);\n", 0.0),
    # a != disjunct is encoded, never vacuous
    (INT2, "minimize x", BOUNDS + "  x >= 2;\n  x != 2 || y >= 5;\n", 3.0),
    # strict comparisons inside a conjunction add their rows
    (INT2, "maximize x", BOUNDS + "  x > 1 && x < 3;\n", 2.0),
    (INT2, "minimize x", BOUNDS + "  x > 1 && x < 3;\n", 2.0),
    # x == 1 as an antecedent over an integer column that is not 0/1
    (INT2, "minimize y", BOUNDS + "  x == 2;\n  x == 1 => y >= 2;\n", 0.0),
    (INT2, "minimize y", BOUNDS + "  x == 1;\n  x == 1 => y >= 2;\n", 2.0),
    # every forall instance gets truth columns of its own
    ("dvar boolean c[1..2];\ndvar int y[1..2];\n", "maximize c[1] + c[2]",
     "  forall(i in 1..2) { y[i] >= 0; y[i] <= 2; }\n  y[1] == 0;\n  y[2] == 2;\n"
     "  forall(i in 1..2) c[i] == (y[i] >= 1);\n", 1.0),
    # a model column named like an auxiliary column is a column of its own
    ("dvar int cmp_flag_0;\ndvar int x;\n", "maximize cmp_flag_0 + x",
     "  cmp_flag_0 >= 0; cmp_flag_0 <= 5; x >= 0; x <= 3;\n  (x >= 2) == (cmp_flag_0 <= 1);\n", 6.0),
    # nested implications
    (INT2, "minimize y", BOUNDS + "  x == 3;\n  b == 1;\n  (b == 1) => ((x >= 3) => (y >= 2));\n", 2.0),
    # boolean variables as conditions
    (INT2, "minimize x", BOUNDS + "  b || (x >= 3);\n  !b;\n", 3.0),
    # large whole coefficients: the comparison is taken on the grid of their common factor
    ("dvar int x;\ndvar int y;\ndvar int z;\ndvar boolean b1;\ndvar boolean b2;\n", "minimize -1*b2 + 0.5*b1 + 3*z",
     "  x >= 0; x <= 4; y >= -2; y <= 2; z >= 0; z <= 4;\n"
     "  b2 == (1000000*x > 2000000);\n  b2 == (1000*y == 2000);\n", -1.0),
    (INT2, "minimize x", BOUNDS + "  (1000000*x > 2000000.5) || (y >= 3);\n  y <= 1;\n", 3.0),
    # a constant off the grid: never equal, always unequal
    (INT2, "maximize b", BOUNDS + "  b == (1000*y == 2001);\n", 0.0),
    (INT2, "minimize b", BOUNDS + "  b == (1000*y + 3000*x != 2001);\n", 1.0),
    # a constant of 2e9 keeps its fraction: 2000000000 < 2000000000.4
    ("dvar int x;\ndvar boolean b;\n", "maximize b",
     "  x == 2000000000;\n  b == (x < 2000000000.4);\n", 1.0),
    ("dvar int x;\n", "maximize x", "  x <= 2000000002;\n  x < 2000000000.4;\n", 2000000000.0),
    ("dvar int x;\n", "minimize x", "  x >= -5;\n  2000*x > 3999999999;\n", 2000000.0),
]


@pytest.mark.parametrize("decls, objective, body, optimum", EXACT)
def test_logical_model_reaches_known_optimum(decls, objective, body, optimum):
    status, value = solved(decls, objective, body)
    if optimum is None:
        assert status == "INFEASIBLE"
    else:
        assert status == "OPTIMAL" and value == pytest.approx(optimum, abs=1e-6)


FLOAT = "dvar float x;\ndvar boolean b;\n"
FBOUNDS = "  x >= 0; x <= 10;\n"


@pytest.mark.parametrize("objective, body, optimum", [
    # a non-strict antecedent holds at its threshold
    ("minimize b", FBOUNDS + "  x == 5;\n  x >= 5 => b == 1;\n", 1.0),
    # a strict one does not
    ("minimize b", FBOUNDS + "  x == 5;\n  x > 5 => b == 1;\n", 0.0),
    # at the upper bound
    ("minimize b", FBOUNDS + "  x == 10;\n  x >= 10 => b == 1;\n", 1.0),
    ("maximize x", FBOUNDS + "  b == 0 => x <= 4;\n  b == 0;\n", 4.0),
    # a reified threshold
    ("minimize x", FBOUNDS + "  b == (x >= 2.5);\n  b == 1;\n", 2.5),
    ("maximize 2*b - x", FBOUNDS + "  b == (x >= 2.5);\n", 0.0),
])
def test_continuous_variable_at_the_boundary(objective, body, optimum):
    status, value = solved(FLOAT, objective, body)
    assert status == "OPTIMAL" and value == pytest.approx(optimum, abs=1e-6)


@pytest.mark.parametrize("objective, body, optimum", [
    # a strict consequent keeps a margin above the solver's tolerance
    ("maximize x", FBOUNDS + "  b == 1;\n  b == 1 => x < 3;\n", 3.0),
    ("minimize x", FBOUNDS + "  x >= 2;\n  x != 2;\n", 2.0),
])
def test_strict_continuous_comparison_keeps_a_margin(objective, body, optimum):
    status, value = solved(FLOAT, objective, body)
    assert status == "OPTIMAL"
    assert value != pytest.approx(optimum, abs=1e-7) and value == pytest.approx(optimum, abs=1e-4)


@pytest.mark.parametrize("span", [10, 100, 1e4])
@pytest.mark.parametrize("body", [
    "  x != y;\n",
    "  !(x == y);\n",
    "  x < y || x > y;\n",
    "  b == (x <= y);\n  b == 0;\n",
    "  b == 1;\n  b == 1 => x > y;\n",
])
def test_strict_forms_over_wide_continuous_spans_keep_their_margin(span, body):
    # A binary left at 0.999999 by the solver's integrality tolerance relaxes a big-M row by
    # M * 1e-6: unless the check after the solve repairs that slip, x == y passes for x != y.
    status, value = solved("dvar float+ x;\ndvar float+ y;\ndvar boolean b;\n", "minimize x + y",
                           f"  x <= {span}; y <= {span};\n" + body)
    assert status == "OPTIMAL" and 1e-6 < value < 1e-4 * span


def test_unencodable_form_is_refused_with_its_line():
    model = "dvar int x;\ndvar boolean b;\nminimize x;\nsubject to {\n  x >= 0;\n  b == 1 => x * x <= 4;\n}\n"
    with pytest.raises(SemanticError) as err:
        models.solve(models.Case(model, "", "", None))
    assert "line 6" in str(err.value) or getattr(err.value, "lineno", None) == 6, str(err.value)


def test_failed_encoding_leaves_no_columns_or_rows():
    from zemra.matrixgen import SciPyCSCCodeGenerator
    from zemra.zemra_kernel import OPLCompiler

    ast, _, _ = OPLCompiler().compile_model("dvar int x;\nminimize x;\nsubject to { x >= 0; }\n", None, "highs")
    bad = copy.deepcopy(ast)
    ok = bad["constraints"][0]
    good = {"type": "implication_constraint", "antecedent": {**ok, "type": "binop", "sem_type": "boolean", "op": "<="},
            "consequent": {**ok, "right": {"type": "number", "value": 2}}}
    # a good implication, then one whose consequent cannot be read: the columns and rows of both go
    bad["constraints"].append(good)
    bad["constraints"].append({"type": "implication_constraint",
                               "antecedent": {**ok, "type": "binop", "sem_type": "boolean", "op": "<="},
                               "consequent": {**ok, "right": {"type": "string_literal", "value": "a"}}})
    before = copy.deepcopy(bad)
    g = SciPyCSCCodeGenerator(bad, {})
    with pytest.raises(SemanticError):
        g.generate_code()
    assert g.var_names == ["x"] and len(g.integrality) == 1
    assert bad == before  # the caller's tree is never rewritten


def test_program_names_each_not_equal_encoding():
    from zemra.zemra_kernel import OPLCompiler

    model = ("dvar boolean p;\ndvar boolean q;\ndvar int x;\nmaximize x + p;\nsubject to {\n"
             "  x >= 0; x <= 4;\n  p != q;\n  q != 0;\n  x != 4;\n  x <= 1 || x >= 3;\n}\n")
    _, code, _ = OPLCompiler().compile_model(model, None, "highs")
    for line in ("# encoded != (boolean xor)", "# encoded != (boolean var vs literal)",
                 "# encoded != via truth var fallback"):
        assert line in code
    assert "'or_flag_0'" in code
    # a truth column is announced once, where it is made, by the operator it stands for
    _, code, _ = OPLCompiler().compile_model(
        "dvar float+ x;\ndvar boolean b;\ndvar boolean c;\nminimize x;\nsubject to {\n  x <= 10;\n"
        "  b == (x >= 4);\n  c == (x >= 4);\n  b + (x != 3) + (x < 2) >= 1;\n}\n", None, "highs")
    lines = [ln.strip() for ln in code.splitlines() if ln.strip().startswith("# comparison truth var")]
    assert lines == ["# comparison truth var for >=", "# comparison truth var for !=",
                     "# comparison truth var for <"]
    with contextlib.redirect_stdout(io.StringIO()):
        assert models.solve(models.Case(model, "", "", None)) == ("OPTIMAL", pytest.approx(3.0))


def test_big_m_uses_bounds_that_rows_imply(caplog):
    # x's bound comes only through a chain of rows (x <= y <= z <= 5), the first one written
    # before y had a bound.
    body = "  x >= 0; y >= 0; z >= 0;\n  x <= y;\n  y <= z;\n  z <= 5;\n  b == 0 => x <= 1;\n"
    with caplog.at_level("WARNING", logger="zemra.matrixgen"):
        status, value = solved("dvar int x;\ndvar int y;\ndvar int z;\ndvar boolean b;\n", "maximize x - 2*b", body)
    assert (status, value) == ("OPTIMAL", pytest.approx(3.0))
    assert "falls back" not in caplog.text


def test_big_m_without_any_bound_warns_and_names_the_variable(caplog):
    with caplog.at_level("WARNING", logger="zemra.matrixgen"):
        status, value = solved("dvar float w;\ndvar boolean b;\n", "minimize w - 5*b", "  w >= 2;\n  b == 1 => w <= 3;\n")
    assert (status, value) == ("OPTIMAL", pytest.approx(-3.0))
    assert "falls back" in caplog.text and "'w'" in caplog.text


@pytest.mark.parametrize("body, optimum", [
    # a chain of one connective is flat, whatever its length
    (" || ".join(f"x == {3 * i}" for i in range(1, 600)) + ";\n  x >= 500;\n", 501.0),
    (" && ".join(f"x != {i}" for i in range(0, 600)) + ";\n", 600.0),
])
def test_long_chains_of_connectives(body, optimum):
    status, value = solved("dvar int x;\n", "minimize x", "  x >= 0; x <= 5000;\n  " + body)
    assert (status, value) == ("OPTIMAL", pytest.approx(optimum))


XY = "dvar int x;\ndvar int y;\n"
XY_BOUNDS = "  0 <= x; x <= 2; 0 <= y; y <= 3;\n"


@pytest.mark.parametrize("bounds_first", [False, True], ids=["bounds after", "bounds before"])
@pytest.mark.parametrize("folded, later, optimum", [
    # a disjunct that always holds within bounds written later (x >= 0) folds its row away;
    # the bounds proven on the way must not fold away the rows after it
    ("y == 3 || x >= 0", "x >= 1 && x >= 2", 2.0),
    ("y == 3 || x >= 0", "x >= 2 && y >= 0", 2.0),
    ("y == 3 || x >= 0", "x >= 2 || y >= 5", 2.0),
    ("x >= 0 || y == 3", "x >= 1 && x >= 2", 2.0),
    ("y == 3 || x >= 0", "x >= 2", 2.0),
    ("y == 3 || x >= 0", "!(x <= 1)", 2.0),
    ("y == 3 || x >= 0", "(x >= 2) == true", 2.0),
    # a disjunct that never holds (x <= -1) leaves the other one as a plain row
    ("y == 3 || x <= -1", "x >= 1 && x >= 2", 5.0),
    ("x <= -1 || y >= 1", "x >= 2 || y >= 3", 3.0),
    # an implication whose consequent always holds, and one whose antecedent never does
    ("(y >= 1) => (x >= 0)", "x >= 1 && x >= 2", 2.0),
    ("(x <= -1) => (y >= 3)", "y >= 2 && x >= 1", 3.0),
])
def test_rows_after_a_folded_constraint_keep_their_rows(tmp_path, folded, later, optimum, bounds_first):
    from solve_paths import solve_texts

    body = f"  {folded};\n" + XY_BOUNDS + f"  {later};\n"
    if bounds_first:
        body = XY_BOUNDS + f"  {folded};\n  {later};\n"
    model = case(XY, "minimize x + y", body)
    solvers = ["highs"]
    try:
        import gurobipy  # noqa: F401
        import zemra.apigen  # noqa: F401
        solvers.append("gurobi")
    except ImportError:
        pass
    for solver in solvers:
        with contextlib.redirect_stdout(io.StringIO()):
            assert models.solve(model, solver) == ("OPTIMAL", pytest.approx(optimum)), (solver, body)
    # zemra.solve from files: the in-memory arrays, checked against the program
    with contextlib.redirect_stdout(io.StringIO()):
        out = solve_texts(tmp_path, model.model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), body


def test_a_side_no_point_can_meet_makes_its_condition_false():
    # w0 - 2500*x2 == 0 and x2 >= 0 leave -1.5*x2 - 4*w0 no room above 0: of the two sides of
    # the != only the one below stays. Written as a row relaxed by an M of 2e-5, HiGHS's
    # presolve called this model infeasible.
    decls = "dvar int x0;\ndvar boolean b1;\ndvar int x2;\ndvar float w0;\ndvar float w1;\n"
    body = ("  x0 >= 0;\n  4 >= x0;\n  x2 >= 0;\n  4 >= x2;\n  w0 == 2500*x2;\n  w1 == 2500*x0;\n"
            "  -1.5*x2 != w0 + 3*w0;\n  (b1) => (10000 != 3*w1 - 2.5);\n")
    assert solved(decls, "minimize - 3*x0 + 2*b1 + 2*x2", body) == ("OPTIMAL", pytest.approx(-10.0))


HIDDEN_OPTIMA = [
    # HiGHS's presolve cut b0 = 0 off the truth rows of f0 <= 4.6640625, whose M is about 1e4
    # while f0 moves by 0.25: a solve without presolve finds it
    ("dvar boolean b0;\ndvar float f0;\n", "minimize 1*b0",
     "  (f0 <= 4.6640625) + (f0 < 4.91015625) <= 2;\n  f0 <= 10000;\n  f0 >= -10000;\n"
     "  f0 == 0.25*b0 + 4.66015625;\n", 0.0),
    # cost @ x is about -203856 and the constant cancels it: HiGHS's relative gap of 1e-4 on
    # cost @ x left the optimum 1.75 away on the objective
    ("dvar boolean b0;\ndvar int x1;\ndvar float+ f0;\n", "minimize - 2*b0 + 2*x1 - 1*f0 + 203856.30859375",
     "  (f0 > 203856.306640625) + (f0 <= 203856.310546875) + (f0 == 203855.80859375) <= 2;\n"
     "  f0 == 0.25*x1 + 203855.30859375;\n  (f0 != 203855.810546875) => (f0 != 203855.810546875);\n"
     "  x1 >= 2;\n  x1 <= 5;\n  f0 <= 1000000;\n", 2.5),
    # the same cancelling constant: the repair of slipped binaries stopped at an answer 2.5 worse
    # than its open branch, a gap of 1e-4 on cost @ x
    ("dvar int x0;\ndvar float f0;\ndvar float f1;\n", "minimize 1*x0 + 2*f0 + 315739.21484375",
     "  x0 >= -2;\n  x0 <= 2;\n  f0 <= 1000000;\n  f0 >= -1000000;\n  f1 <= 1000000;\n  f1 >= -1000000;\n"
     "  (f0 <= -157868.607421875) || (x0 > 0);\n  (f1 < -157869.60546875) => (f1 < -157869.6015625);\n"
     "  f1 - f0 == 0.0;\n  f0 != -157869.609375;\n  f0 + f1 == 0.25*x0 - 315738.96484375;\n", -2.25),
]


@pytest.mark.parametrize("decls, objective, body, optimum", HIDDEN_OPTIMA)
def test_highs_tolerances_hide_no_optimum(decls, objective, body, optimum):
    assert solved(decls, objective, body) == ("OPTIMAL", pytest.approx(optimum, abs=1e-6))
