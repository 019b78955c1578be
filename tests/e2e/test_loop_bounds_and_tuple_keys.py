"""Loop bounds are computed as written and must be whole numbers, and a tuple array is read only
at keys of its index set, alike on every path: the in-memory solve, the generated program (both
solvers, each run) and the command. A mistake is the toolkit's model error with the statement's
line; the Gurobi program refuses it when it is generated wherever the loops' values are known
there, and otherwise when it runs, never with a bare Python error."""

import pytest

import zemra
from solve_paths import solve_texts
from zemra.zemra_kernel import _solve_program
from test_mistakes_on_every_path import bare, refusal, run_command
from zemra.zemra_kernel import OPLCompiler

SOLVERS = ["highs", "gurobi"]
FRACTION = "the range of a loop has the bound {}, which is not a whole number"
TUPLE_MISS = "Parameter or variable 'lim' with indices [{}] not found in environment."
LIM = 'tuple P { float lo; float hi; }\n{string} S = {"a", "b"};\n{string} Q = {"a", "b", "z"};\nP lim[S] = [<1, 5>, <2, 6>];\n'
LIMI = "tuple P { float lo; float hi; }\n{int} S = {1, 2, 3};\nP lim[S] = [<1, 5>, <2, 6>, <3, 7>];\n"
X5 = "dvar float+ x[1..5];\nminimize sum(r in 1..5) x[r];\n"

# model, line, message, whether the Gurobi generator itself refuses it (the loops' values are
# known there) rather than the program when it runs
MISTAKES = {
    "a data scalar times a fraction": (
        "int h = 3;\n" + X5 + "subject to {\n  forall(r in 1..h*1.5) x[r] >= r;\n}\n", 5, FRACTION.format(4.5), True),
    "a quotient of a loop variable": (
        X5 + "subject to {\n  forall(r in 1..5) x[r] >= sum(j in 1..r/2) j;\n}\n", 4, FRACTION.format(0.5), True),
    "a loop variable times a fraction": (
        X5 + "subject to {\n  forall(r in 2..4) x[r] >= sum(j in 1..r*1.5) j;\n}\n", 4, FRACTION.format(4.5), True),
    "outer loops first": (
        X5 + "subject to {\n  forall(r in 1..3, k in 2..3) x[r] >= sum(j in 1..(3*r + k + 1)/2) j;\n}\n", 4,
        FRACTION.format(3.5), True),
    "in the objective": (
        "dvar float+ x[1..5];\nminimize sum(r in 2..3) sum(j in 1..r/2) x[j];\nsubject to { x[1] >= 1; }\n", 2,
        FRACTION.format(1.5), True),
    "a filtered loop": (
        X5 + "subject to {\n  forall(r in 1..5: r >= 2) x[r] >= sum(j in 1..r/2) j;\n}\n", 4, FRACTION.format(1.5),
        False),
    "a field of the loop's tuples": (
        "tuple T { int a; float b; }\n{T} S = {<1, 2.0>, <2, 3.5>};\n" + X5 +
        "subject to {\n  forall(t in S) x[t.a] >= sum(j in 1..t.b) j;\n}\n", 6, FRACTION.format(3.5), False),
    "a tuple array read at a constant key": (
        LIM + "dvar float+ x[Q];\nminimize sum(q in Q) x[q];\nsubject to {\n  x[\"a\"] >= lim[\"z\"].lo;\n}\n", 8,
        TUPLE_MISS.format("'z'"), True),
    "a tuple array read through a loop over another set": (
        LIM + "dvar float+ x[Q];\nminimize sum(q in Q) x[q];\nsubject to {\n  forall(q in Q) x[q] >= lim[q].lo;\n}\n",
        8, TUPLE_MISS.format("'z'"), True),
    "a tuple array read in a sum": (
        LIM + "dvar float+ x[Q];\nminimize sum(q in Q) x[q];\nsubject to {\n"
        "  sum(q in Q) x[q] >= sum(q in Q) lim[q].hi;\n}\n", 8, TUPLE_MISS.format("'z'"), True),
    "a tuple array read through a filtered loop": (
        LIM + "dvar float+ x[Q];\nminimize sum(q in Q) x[q];\nsubject to {\n"
        "  forall(q in Q: q != \"a\") x[q] >= lim[q].lo;\n}\n", 8, TUPLE_MISS.format("'z'"), False),
    "a tuple array over numbers read through a range": (
        LIMI + "dvar float+ x[1..4];\nminimize sum(i in 1..4) x[i];\nsubject to {\n"
        "  forall(i in 1..4) x[i] >= lim[i].lo;\n}\n", 7, TUPLE_MISS.format(4), True),
    "a tuple array read in the objective": (
        LIMI + "dvar float+ x;\nminimize x * lim[0].hi;\nsubject to { x >= 1; }\n", 5, TUPLE_MISS.format(0), True),
}


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("case", list(MISTAKES))
def test_a_mistake_is_the_same_model_error_on_every_path(tmp_path, case, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model, line, words, at_generation = MISTAKES[case]
    # the in-memory solve and the generated program, run, fail alike (checked by solve_texts)
    e = refusal(lambda: solve_texts(tmp_path, model, solver=solver))
    assert (bare(str(e), line), e.lineno) == (words, line)
    if solver == "highs" or at_generation:
        e = refusal(lambda: OPLCompiler().compile_model(model, None, solver=solver))
        assert (bare(str(e), line), e.lineno) == (words, line)
    else:
        OPLCompiler().compile_model(model, None, solver=solver)  # the program tests what it meets
    p = run_command(tmp_path, "m.mod", "--solver", solver)
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr.splitlines()[-1] == f"zemra: m.mod: error in the model (line {line}): {words}"


@pytest.mark.parametrize(
    "model, data, optimum",
    [
        # h * 1.5 is 3: the loop runs 1..3 (the sparse path ran 1..2)
        ("int h = 2;\n" + X5 + "subject to { forall(r in 1..h*1.5) x[r] >= r; }", None, 6),
        ("float h = 2;\nrange R = 1..h*1.5;\nfloat p[R] = ...;\ndvar float+ x[R];\nminimize sum(r in R) x[r];\n"
         "subject to { forall(r in R) x[r] >= p[r]; }", "p = [1, 2, 3];", 6),
        # whole numbers held as floats, also where they read a loop variable
        (X5 + "subject to { forall(r in 1..3) x[r] >= sum(j in 1..r*2.0) 1; }", None, 12),
        (X5 + "subject to { forall(r in 1..4) x[r] >= sum(j in 1..(r*2)/2) j; }", None, 20),
        (X5 + "subject to { forall(r in 1..5: r == 2 || r == 4) x[r] >= sum(j in 1..r/2) j; }", None, 4),
        ("tuple T { int a; float b; }\n{T} S = {<1, 2.0>, <2, 3.0>};\n" + X5 +
         "subject to { forall(t in S) x[t.a] >= sum(j in 1..t.b) j; }", None, 9),
        ("dvar float+ x[1..5];\nminimize sum(r in 1..2) sum(j in 1..(r*2)/2) x[j] + x[5];\n"
         "subject to { forall(j in 1..5) x[j] >= j; }", None, 1 + 1 + 2 + 5),
        # a tuple array read at keys of its set, also through a loop over another set
        (LIM.replace(', "z"', "") + 'dvar float+ x[Q];\nminimize sum(q in Q) x[q] + x["a"];\n'
         'subject to { forall(q in Q) x[q] >= lim[q].lo; x["b"] >= lim["b"].hi - 1; }', None, 7),
        (LIM + "dvar float+ x[Q];\nminimize sum(q in Q) x[q];\n"
         'subject to { forall(q in Q: q != "z") x[q] >= lim[q].lo; x["z"] >= sum(q in S) lim[q].hi; }', None, 14),
        (LIMI + "dvar float+ x[1..3];\nminimize sum(i in 1..3) x[i] * lim[2].lo;\n"
         "subject to { forall(i in 1..3) x[i] >= lim[i].hi; }", None, 36),
    ],
)
@pytest.mark.parametrize("solver", SOLVERS)
def test_what_is_no_mistake_solves_right(tmp_path, model, data, optimum, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    if solver == "highs":
        # the in-memory solve, checked against the generated program run
        results = [solve_texts(tmp_path, model, data)]
    else:
        (tmp_path / "m.mod").write_text(model)
        dat = None
        if data is not None:
            (tmp_path / "m.dat").write_text(data)
            dat = str(tmp_path / "m.dat")
        results = [zemra.solve(str(tmp_path / "m.mod"), dat, solver=solver),
                   _solve_program(str(tmp_path / "m.mod"), dat, solver=solver)]
    for result in results:
        assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(optimum)
