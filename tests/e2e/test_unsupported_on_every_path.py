"""Constructs the generators do not support end in the toolkit's SemanticError with the line of
the statement that holds them, on every path and both solvers, with the generator's own words."""

import pytest

import zemra
from test_mistakes_on_every_path import bare, refusal, run_command
from zemra.zemra_kernel import OPLCompiler, _solve_program

HEAD = "range I = 1..3;\nfloat p[I] = [3, 1, 2];\ndvar float+ x[I];\n"


def unsupported(kind):
    """A min/max aggregate: the same advice on both solvers, no internal node name."""
    fn, bound = ("min", "<=") if kind == "min_agg" else ("max", ">=")
    return dict.fromkeys(("highs", "gurobi"), f"the aggregate '{fn}(...)' is not supported, over decision variables "
                         f"or data; bound a variable by each term instead: declare 'dvar float m;' and write "
                         f"'forall(...) m {bound} term;', then use m")


# model, data, line, message per solver
CASES = {
    "min aggregate in a row": (
        HEAD + "minimize sum(i in I) x[i];\nsubject to {\n  forall(i in I) x[i] >= min(j in I) p[j];\n}\n",
        None, 6, unsupported("min_agg")),
    "max aggregate over variables": (
        HEAD + "minimize sum(i in I) x[i];\nsubject to {\n  max(j in I) x[j] <= 4;\n}\n",
        None, 6, unsupported("max_agg")),
    "aggregate in the objective": (
        HEAD + "minimize sum(i in I) x[i] + min(j in I) p[j];\nsubject to {\n  x[1] >= 1;\n}\n",
        None, 4, unsupported("min_agg")),
    # a dexpr is read where a statement uses it: that statement's line
    "aggregate in a dexpr": (
        HEAD + "dexpr float m = min(j in I) p[j];\nminimize sum(i in I) x[i];\nsubject to {\n  x[1] >= 1;\n"
        "  x[2] >= m;\n}\n", None, 8, unsupported("min_agg")),
    "aggregate in a loop filter": (
        HEAD + "minimize sum(i in I) x[i];\nsubject to {\n  forall(i in I: i <= max(j in I) p[j]) x[i] >= 1;\n}\n",
        None, 6, unsupported("max_agg")),
    "text as a dimension bound": (
        "string n = ...;\ndvar float+ y[1..n];\n" + HEAD + "minimize sum(i in I) x[i];\n", 'n = "abc";', 2,
        dict.fromkeys(("highs", "gurobi"), "a dimension of 'y' has the bound 'n', which is text, not a number")),
}


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("case", list(CASES))
def test_an_unsupported_construct_is_a_model_error_with_its_line_on_every_path(tmp_path, case, solver):
    model, data, line, words = CASES[case]
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    words = words[solver]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    args = ["m.mod"]
    data_path = None
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        args.append("m.dat")
        data_path = str(tmp_path / "m.dat")
    model_path = str(tmp_path / "m.mod")
    errors = [
        refusal(lambda: OPLCompiler().compile_model(model, data, solver=solver)),
        refusal(lambda: zemra.solve(model_path, data_path, solver=solver)),
        refusal(lambda: _solve_program(model_path, data_path, solver=solver)),
    ]
    for e in errors:
        assert (bare(str(e), line), e.lineno) == (words, line)
    p = run_command(tmp_path, *args, "--solver", solver)
    assert (p.returncode, p.stdout) == (1, "")
    last, head = p.stderr.splitlines()[-1], f"zemra: m.mod: error in the model (line {line}): "
    assert last == head + words

