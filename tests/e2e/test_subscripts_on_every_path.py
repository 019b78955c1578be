"""Subscripts are evaluated as written on every path: an array read inside a subscript (d[q[j]],
x[q[j]], nested, through tuple fields) is a value like any other, a sum passes a term over only
where an index value lies outside the data's index set, and a subscript no index value can be (a
set, a value outside a variable's dimensions) is the model's error with its line. Each model runs
on both solvers in memory, through the generated program and through the command."""

import re
from pathlib import Path

import pytest

import zemra
from test_mistakes_on_every_path import bare, refusal, run_command
from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLCompiler, _solve_program

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SOLVERS = ["highs", "gurobi"]

ARRAY_IN_SUBSCRIPT = """range I = 1..3; float d[I] = ...; int q[1..{n}] = ...; dvar float+ x[1..3];
maximize sum(j in 1..3) x[j];
subject to {{ c: sum(j in 1..{m}) {term} <= 10; forall(j in 1..3) x[j] <= 4; }}
"""


def tuple_chain(depth):
    """z read at arr8[arr8[..."g"...].f5].f5, `depth` reads deep; the chain cycles g -> h -> k."""
    sub = '"g"'
    for _ in range(depth):
        sub = f"arr8[{sub}].f5"
    return (f"{{string}} S3 = ...;\ntuple Tup4 {{ string f5; int f6; }}\nTup4 arr8[S3] = ...;\n"
            f"dvar float+ z[S3];\nminimize z[{sub}];\nsubject to {{ forall(s in S3) z[s] >= arr8[s].f6; }}\n",
            'S3 = {"g", "h", "k"};\narr8 = [<"h", 1>, <"k", 2>, <"g", 3>];\n')


FLOAT_HELD = ("{int} S = ...; float d[1..3] = ...; dvar float+ x[0..3];\nmaximize sum(j in 0..3) x[j];\n"
              "subject to { c: sum(j in S) d[j] * x[j] <= 10; forall(j in 0..3) x[j] <= 4; }\n")

# j = 0 lies outside both d's index set and x's dimension: the term is passed over for d's gap,
# whichever factor comes first
PASSED_OVER_WHOLE = ("{int} S = ...; float d[1..3] = ...; dvar float+ x[1..3];\nmaximize sum(j in 1..3) x[j];\n"
                     "subject to { c: sum(j in S) TERM <= 10; forall(j in 1..3) x[j] <= 4; }\n")

# model, data, optimum (worked out by hand)
ANSWERS = {
    # 1 * x1 + 5 * x2 <= 10: both terms count
    "array read in a subscript": (ARRAY_IN_SUBSCRIPT.format(n=2, m=2, term="d[q[j]] * x[j]"),
                                  "d = [1, 2, 5]; q = [1, 3];", 5.2 + 4),
    # d[q[q[1]]] = d[3] at x[q[1]] = x[2]; d[q[q[2]]] = d[1] at x[3]
    "nested reads and a read in the variable's subscript": (
        ARRAY_IN_SUBSCRIPT.format(n=3, m=2, term="d[q[q[j]]] * x[q[j]]"), "d = [1, 2, 5]; q = [2, 3, 1];", 9.2),
    # q[1] = 4 lies outside d's index set and q[3] outside q's: only 5 * x2 stays
    "values outside the data's index set pass a term over": (
        ARRAY_IN_SUBSCRIPT.format(n=2, m=3, term="d[q[j]] * x[j]"), "d = [1, 2, 5]; q = [4, 3];", 10),
    "tuple fields read 13 deep": (*tuple_chain(13), 2),
    # 0 lies outside d's index set; 2.0 and 3.0 are the whole numbers 2 and 3
    "whole numbers held as floats, list data": (FLOAT_HELD, "S = {0, 2.0, 3.0}; d = [1, 2, 5];", 12.4),
    "whole numbers held as floats, keyed data": (FLOAT_HELD, "S = {0, 2.0, 3.0}; d = #[1: 1, 2: 2, 3: 5]#;", 12.4),
    "a term passed over whole, data first": (PASSED_OVER_WHOLE.replace("TERM", "d[j] * x[j]"),
                                             "S = {0, 2, 3}; d = [1, 2, 5];", 8.4),
    "a term passed over whole, variable first": (PASSED_OVER_WHOLE.replace("TERM", "x[j] * d[j]"),
                                                 "S = {0, 2, 3}; d = #[1: 1, 2: 2, 3: 5]#;", 8.4),
}


def write(tmp_path, model, data):
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    (tmp_path / "m.dat").write_text(data, encoding="utf-8")
    return str(tmp_path / "m.mod"), str(tmp_path / "m.dat")


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("case", list(ANSWERS))
def test_subscripts_give_the_right_optimum(tmp_path, case, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model, data, optimum = ANSWERS[case]
    mod, dat = write(tmp_path, model, data)
    for result in (zemra.solve(mod, dat, solver=solver), _solve_program(mod, dat, solver=solver)):
        assert (result["status"], result["objective_value"]) == ("OPTIMAL", pytest.approx(optimum))
    p = run_command(tmp_path, "m.mod", "m.dat", "--solver", solver)
    assert p.returncode == 0, p.stderr
    assert float(re.search(r"^Objective: (\S+)$", p.stdout, re.M).group(1)) == pytest.approx(optimum)


def test_a_nested_subscript_is_written_once():
    # Each level of the chain adds a few reads to the program, never a copy of the levels inside.
    sizes = [len(OPLCompiler().compile_model(*tuple_chain(k), solver="gurobi")[1]) for k in (1, 2, 13)]
    assert sizes[2] - sizes[0] < 12 * (sizes[1] - sizes[0]) + 2000
    assert sizes[2] < 2 * sizes[0]


def example(name, old, new):
    text = (EXAMPLES / f"{name}.mod").read_text(encoding="utf-8")
    assert old in text
    return text.replace(old, new), (EXAMPLES / f"{name}.dat").read_text(encoding="utf-8")


# model, data, line, the message (without the line prefix), the same on both solvers
MISTAKES = {
    "a set as a subscript in a sum": (
        *example("blending", "packPrice[s] * packs[s]", "packPrice[PackSizes] * packs[s]"), 26,
        "Parameter or variable 'packPrice' with indices [[0.25, 0.5, 1.0]] not found in environment."),
    "a range as a subscript in a sum": (
        "range R = 1..3;\nfloat d[R] = ...;\ndvar float+ x[R];\nmaximize sum(j in R) x[j];\n"
        "subject to {\n  c: sum(j in R) d[R] * x[j] <= 10;\n  forall(j in R) x[j] <= 4;\n}\n", "d = [1, 2, 5];", 6,
        "Parameter or variable 'd' with indices ['R'] not found in environment."),
    "a set as a variable's subscript in a sum": (
        '{string} N = ...;\nfloat d[N] = ...;\ndvar float+ x[N];\nminimize sum(n in N) d[n] * x[N];\n'
        'subject to { forall(n in N) x[n] >= 1; }\n', 'N = {"a", "b"}; d = [1, 2];', 4,
        "Index [['a', 'b']] for 'x' is out of declared domain"),
    "a variable read over another set": (
        *example("transport", "sum(p in Plants) ship[p][m]", "sum(p in Markets) ship[p][m]"), 24,
        "Index ['Boston', 'Boston'] for 'ship' is out of declared domain (Boston not in Plants)"),
    "a variable declared over another set": (
        *example("facility", "dvar boolean open[Sites];", "dvar boolean open[Customers];"), 20,
        "Index ['Lyon'] for 'open' is out of declared domain (Lyon not in Customers)"),
    # reached only at the last period, in a branch: the Gurobi program finds it as it runs
    "a variable read past its range in a branch": (
        *example("production", "stock[p][t-1]", "stock[p][t+1]"), 35,
        "Index ['Chairs', 7] for 'stock' is out of declared domain (7 not in [1..6])"),
    # a term passed over needs a gap in its data: a variable alone outside is the mistake
    "a variable read outside in a sum with no gap in its data": (
        PASSED_OVER_WHOLE.replace("TERM", "x[j] * d[j - 1]").replace("float d[1..3]", "float d[-1..2]"),
        "S = {0, 2, 3}; d = [1, 2, 5, 7];", 3, "Index [0] for 'x' is out of declared domain (0 not in [1..3])"),
    "a variable read through an array past its range": (
        ARRAY_IN_SUBSCRIPT.format(n=2, m=2, term="d[j] * x[q[j]]"), "d = [1, 2, 5]; q = [1, 4];", 3,
        "Index [4] for 'x' is out of declared domain (4 not in [1..3])"),
    "a range bound with a fraction through minl": (
        "int n = 5;\nrange R = 1..minl(n/2, 10);\ndvar float+ x[R];\nminimize sum(r in R) x[r];\n"
        "subject to { forall(r in R) x[r] >= r; }\n", "", 2,
        "the range 'R' has the bound 2.5, which is not a whole number"),
}


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("case", list(MISTAKES))
def test_a_subscript_mistake_is_the_same_model_error_on_every_path(tmp_path, case, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model, data, line, words = MISTAKES[case]
    mod, dat = write(tmp_path, model, data)
    errors = [refusal(lambda: zemra.solve(mod, dat, solver=solver)),
              refusal(lambda: _solve_program(mod, dat, solver=solver))]
    for e in errors:
        assert (bare(str(e), line), e.lineno) == (words, line)
    p = run_command(tmp_path, "m.mod", "m.dat", "--solver", solver)
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr.splitlines()[-1] == f"zemra: m.mod: error in the model (line {line}): {words}"


@pytest.mark.parametrize("solver", SOLVERS)
def test_a_variable_read_outside_is_refused_as_the_gurobi_program_is_written_where_the_loops_show_it(solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model, data, line, words = MISTAKES["a variable read over another set"]
    with pytest.raises(SemanticError) as e:
        code = OPLCompiler().compile_model(model, data, solver=solver)[1]
        exec(compile(code, "<zemra model>", "exec"), {"__name__": "__zemra_model__", "results_container": {}})
    assert (bare(str(e.value), line), e.value.lineno) == (words, line)
