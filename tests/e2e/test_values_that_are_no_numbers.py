"""Text where a number belongs, NaN (inf - inf), an infinite loop bound and a subscript that no
index value can be end in the toolkit's model error with the statement's line on every path: the
in-memory solve, the generated program (the Gurobi one refused as it is generated) and the
command, on both solvers."""

import pytest

import zemra
from test_mistakes_on_every_path import bare, refusal, run_command
from zemra.zemra_kernel import OPLCompiler, _solve_program

TEXT = 'string n = "abc";\n'
X3 = "dvar float+ x[1..3];\nminimize sum(i in 1..3) x[i];\n"
NOT_TEXT = "{} has the bound 'n', which is text, not a number"
OUT = "Index [{0}] for 'x' is out of declared domain ({0} not in [1..3])"

# model, data, line, message on both solvers (None: the solvers word it differently)
MISTAKES = {
    "text as a dimension bound": (TEXT + "dvar float+ y[1..n];\nminimize sum(i in 1..2) y[i];\n", None, 2,
                                  NOT_TEXT.format("a dimension of 'y'")),
    "text from the data as a range bound": (
        "string n = ...;\nrange R = 1..n;\ndvar float+ y[R];\nminimize sum(i in R) y[i];\n", 'n = "abc";', 2,
        NOT_TEXT.format("the range 'R'")),
    "text as a loop bound": (TEXT + X3 + "subject to {\n  forall(i in 1..n) x[i] >= 1;\n}\n", None, 5,
                             NOT_TEXT.format("the range of a loop")),
    "a fraction as a variable's index": ("float q = 1.5;\n" + X3 + "subject to {\n  x[q] >= 1;\n}\n", None, 5,
                                         OUT.format(1.5)),
    "a fraction in a 2-D index": ("float q = 1.5;\ndvar float+ y[1..2][1..3];\nminimize y[1][1];\n"
                                 "subject to {\n  y[1][q] >= 1;\n}\n", None, 5,
                                 "Index [1, 1.5] for 'y' is out of declared domain (1.5 not in [1..3])"),
    # the sparse generator writes these indices as expressions
    "nan as a variable's index": (X3 + "subject to {\n  x[1e999-1e999] >= 1;\n}\n", None, 4, None),
    "a loop variable plus a fraction as an index": (
        X3 + "subject to {\n  forall(i in 1..2)\n    x[i + 0.5] >= 1;\n}\n", None, 4, None),
    "a loop variable moved out of the dimension": (
        X3 + "subject to {\n  forall(i in 1..3)\n    x[i + 1] >= 1;\n}\n", None, 4, OUT.format(4)),
    "a sum's variable moved out of the dimension": (
        X3 + "subject to {\n  sum(i in 1..3) x[i + 1] >= 1;\n}\n", None, 4, OUT.format(4)),
    "a fraction from a sum's variable": (
        X3 + "subject to {\n  forall(k in 1..2)\n    sum(i in 1..2) x[i * 0.5 + k] >= 1;\n}\n", None, 4, None),
    "text as a number in a row": (TEXT + "dvar float+ x;\nminimize x;\nsubject to {\n  x >= n + 1;\n}\n", None, 5,
                                  "Non-numeric value 'abc' in a linear expression"),
    "text as a number in a row of a loop": (
        TEXT + X3 + "subject to {\n  forall(i in 1..3)\n    x[i] >= n;\n}\n", None, 5,
        "Non-numeric value 'abc' in a linear expression"),
    "text added to the objective": (TEXT + "dvar float+ x;\nminimize x + n;\nsubject to { x >= 1; }\n", None, 3,
                                    None),
    "text as a number in the objective": (TEXT + "dvar float+ x;\nminimize n * x;\nsubject to { x >= 1; }\n",
                                          None, 3, None),
    "an infinite loop bound": (X3 + "subject to {\n  forall(i in 1..1e999) x[1] >= i;\n}\n", None, 4,
                               "the range of a loop has the bound inf, which is not a finite number"),
    "an infinite sum bound": (X3 + "subject to {\n  x[1] >= sum(i in 1..1e999) i;\n}\n", None, 4,
                              "the range of a loop has the bound inf, which is not a finite number"),
    "nan on the right": ("dvar float+ x;\nminimize x;\nsubject to {\n  x >= 1e999-1e999;\n}\n", None, 4,
                         "The value nan in a constraint is not a number"),
    "nan as a coefficient": ("dvar float+ x;\nminimize x;\nsubject to {\n  (1e999-1e999) * x >= 1;\n}\n", None, 4,
                             "The value nan in a constraint is not a number"),
    "nan in a row of a loop": (X3 + "subject to {\n  forall(i in 1..3)\n    x[i] >= i * (1e999 - 1e999);\n}\n",
                               None, 4, "The value nan in a constraint is not a number"),
    "inf - inf across a row's terms": (X3 + "subject to {\n  2 * x[1] + 1e999 >= 1e999;\n}\n", None, 4,
                                       "The value nan in a constraint is not a number"),
    "inf - inf across the objective's terms": ("dvar float+ x;\nminimize x + 1e999 - 1e999;\nsubject to { x >= 1; }\n",
                                               None, 2, "The value nan in the objective is not a number"),
    "nan in the objective": ("dvar float+ x;\nminimize x + (1e999-1e999);\nsubject to { x >= 1; }\n", None, 2,
                             "The value nan in the objective is not a number"),
}


@pytest.mark.parametrize("case", list(MISTAKES))
def test_a_value_that_is_no_number_is_a_model_error_on_every_path(tmp_path, case):
    pytest.importorskip("gurobipy")
    model, data, line, words = MISTAKES[case]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    args, data_path = ["m.mod"], None
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        args.append("m.dat")
        data_path = str(tmp_path / "m.dat")
    said = {}
    for solver in ("highs", "gurobi"):
        errors = [
            refusal(lambda: OPLCompiler().compile_model(model, data, solver=solver)),
            refusal(lambda: zemra.solve(str(tmp_path / "m.mod"), data_path, solver=solver)),
            refusal(lambda: _solve_program(str(tmp_path / "m.mod"), data_path, solver=solver)),
        ]
        texts = {bare(str(e), line) for e in errors}
        assert [e.lineno for e in errors] == [line] * 3 and len(texts) == 1, (solver, errors)
        said[solver] = texts.pop()
        p = run_command(tmp_path, *args, "--solver", solver)
        assert (p.returncode, p.stdout) == (1, "")
        assert p.stderr.splitlines()[-1] == f"zemra: m.mod: error in the model (line {line}): {said[solver]}"
    if words is not None:
        assert said == {"highs": words, "gurobi": words}


@pytest.mark.parametrize(
    "model, optimum",
    [
        # whole numbers held as floats index variables and bound loops as before
        ("float q = 2.0;\n" + X3 + "subject to { x[q] >= 1; forall(i in 1..q * 1.5) x[i] >= i; }", 6),
        (X3 + "subject to { x[3.0] >= 4; x[1] >= 1e15 / 1e15; }", 5),
        # a loop variable moved, inside the dimension or kept there by a filter
        (X3 + "subject to { forall(i in 1..2) x[i + 1] >= i; forall(i in 1..3: i < 3) x[i + 1] >= 1; "
              "forall(i in 2..3) x[i - 1] >= 0.5; }", 3.5),
        (X3 + "subject to { sum(i in 1..3: i <= 2) x[i + 1] >= 3; sum(i in 0..1, j in 1..2) x[i + j] >= 1; }", 3),
        # fractions that are index values of a set of numbers
        ("{float} S = {0.25, 0.5};\ndvar float+ p[S];\nminimize sum(s in S) s * p[s] + p[0.5];\n"
         "subject to { sum(s in S) p[s] >= 1; forall(s in S) p[s] <= 2; }", 0.25),
        # text where text belongs: a subscript and a filter
        ('{string} S = {"abc", "d"};\nstring n = "abc";\ndvar float+ y[S];\nminimize sum(s in S) y[s];\n'
         'subject to { y[n] >= 2; forall(s in S: s != n) y[s] >= 1; }', 3),
        # large finite numbers and infinite bounds outside logical forms keep their meaning
        ("dvar float+ x;\nminimize x;\nsubject to { x <= 1e999; x >= 1e15 - 1; x + 1 <= 1e999; x >= -1e999 + 0; }",
         1e15 - 1),
        ("dvar float+ x;\nminimize 1e12 * x + 1e15;\nsubject to { x >= 2.5; }", 1e15 + 2.5e12),
    ],
)
@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_neighbours_of_these_mistakes_solve_right(tmp_path, model, optimum, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(model)
    for solve in (zemra.solve, _solve_program):
        result = solve(str(tmp_path / "m.mod"), None, solver=solver)
        assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(optimum)
