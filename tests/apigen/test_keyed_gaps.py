"""Keyed data that leaves entries out, and refusals, read alike on the Gurobi and the sparse path."""

import math
import os
import subprocess
import sys

import pytest

import zemra
from gurobi_run import generate, run, run_both
from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLCompiler

PRODUCTS = """{string} P = ...; {string} R = ...;
float profit[P] = ...; float use[R][P] = ...; float cap[R] = ...;
dvar float+ x[P];
maximize sum(p in P) profit[p] * x[p];
subject to {
  forall(r in R) ctCap: sum(p in P) use[r][p] * x[p] <= cap[r];
  forall(p in P) x[p] <= 100;
}
"""
# The row r2 of use is left out whole.
PRODUCTS_DATA = """P = {"a", "b"}; R = {"r1", "r2"}; profit = #["a": 3, "b": 2]#;
use = #["r1": #["a": 1,
 "b": 1]#]#; cap = #["r1": 50, "r2": 10]#;
"""


def both_refusals(model, data):
    """The error each path raises for the same texts."""
    out = []
    for solver in ("highs", "gurobi"):
        with pytest.raises(SemanticError) as e:
            OPLCompiler().compile_model(model, data, solver=solver)
        out.append((str(e.value), e.value.lineno))
    return out


@pytest.mark.parametrize(
    "model, data, words",
    [
        (PRODUCTS, PRODUCTS_DATA, "the data gives no value of 'use' for ('r2', 'a') (line 2 of the data)"),
        # whole index tuples as keys
        (PRODUCTS, PRODUCTS_DATA.replace('#["r1": #["a": 1,\n "b": 1]#]#', '#[<"r1", "a">: 1, <"r1", "b">: 1,\n<"r2", "b">: 1]#'),
         "the data gives no value of 'use' for ('r2', 'a') (line 2 of the data)"),
        # read outside a sum
        ('{string} S = ...;\nfloat cap[S] = ...;\ndvar float+ x;\nminimize x;\nsubject to {\n  forall(s in S) x >= cap[s];\n}',
         'S = {"a", "exterior"};\ncap = #["a": 3]#;', "the data gives no value of 'cap' for 'exterior'"),
        # a loop over a range; a constant subscript
        ("range I = 1..3; float p[I] = ...; dvar float+ x[I];\nminimize sum(i in I) p[i] * x[i];\nsubject to { }",
         "p = #[1: 1, 3: 2]#;", "the data gives no value of 'p' for 2"),
        ("range I = 1..3; float p[I] = ...; dvar float+ x;\nminimize x;\nsubject to { x >= p[2]; }",
         "p = #[1: 1, 3: 2]#;", "the data gives no value of 'p' for 2"),
    ],
)
def test_a_value_left_out_inside_the_index_set_is_the_same_data_error_at_generation(model, data, words):
    highs, gurobi = both_refusals(model, data)
    assert gurobi == highs and words in gurobi[0]


# Filters over loop variables: only the running program knows which entries are read.
RUNTIME_GAPS = [
    (PRODUCTS.replace("sum(p in P)", 'sum(p in P: p != "zz")'), PRODUCTS_DATA,
     "the data gives no value of 'use' for ('r2', 'a')", 2),
    ('{string} S = ...;\nfloat cap[S] = ...;\ndvar float+ x;\nminimize x;\nsubject to {\n'
     '  forall(s in S: s != "zz") x >= cap[s];\n}', 'S = {"a", "exterior"};\ncap = #["a": 3]#;',
     "the data gives no value of 'cap' for 'exterior'", 2),
]


@pytest.mark.parametrize("model, data, words, data_line", RUNTIME_GAPS)
def test_a_value_the_program_finds_left_out_is_the_same_data_error(tmp_path, model, data, words, data_line):
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "m.dat").write_text(data)
    errors = []
    for solver in ("highs", "gurobi"):
        with pytest.raises(SemanticError) as e:
            zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver)
        errors.append((str(e.value), e.value.lineno))
    assert errors[0] == errors[1] and words in errors[1][0]
    # The command names the data line, as for any error in the data.
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    p = subprocess.run([sys.executable, "-c", code, "m.mod", "m.dat", "--solver", "gurobi"], cwd=tmp_path,
                       capture_output=True, text=True, env=dict(os.environ))
    assert p.returncode == 1
    assert p.stderr.strip() == f"zemra: m.dat: error in the data (line {data_line}): {words}"


@pytest.mark.parametrize(
    "model, data, want",
    [
        # 'c' lies outside w's index set Q: its term is passed over.
        ('{string} P = ...; {string} Q = ...; float w[Q] = ...; dvar float+ x[P];\n'
         'maximize sum(p in P) x[p]; subject to { forall(p in P) x[p] <= 10; sum(p in P) w[p] * x[p] <= 15; }',
         'P = {"a", "b", "c"}; Q = {"a", "b"}; w = #["a": 1, "b": 3]#;', 10 + 5 / 3 + 10),
        # an entry left out that the sum's filter skips is never read
        ('{string} P = ...; float w[P] = ...; dvar float+ x[P];\n'
         'maximize sum(p in P) x[p]; subject to { forall(p in P) x[p] <= 10; sum(p in P: p != "b") w[p] * x[p] <= 5; }',
         'P = {"a", "b"}; w = #["a": 1]#;', 15),
    ],
)
def test_entries_a_sum_passes_over(model, data, want):
    g, s = run_both(model, data)
    assert g["status"] == s["status"] == "OPTIMAL"
    assert math.isclose(g["objective_value"], want) and math.isclose(s["objective_value"], want)


@pytest.mark.parametrize(
    "model, want",
    [
        # A truth value is whole, and so is a constant whatever its form: the strict row is exact.
        ("range R = 1..3; dvar int+ n[R]; dvar float+ f; minimize sum(i in R) n[i]; subject to { f <= 2;"
         " forall(i in R) n[i] <= 3; maxl(0.5, -2, 2) * n[2] + (f >= 1) > 3; }", 2),
        ("range R = 1..3; dvar int+ n[R]; dvar float+ f; minimize sum(i in R) n[i]; subject to { f <= 2;"
         " forall(i in R) n[i] <= 3; maxl(0.5, -2, 2.5) * n[2] + (f >= 1) > 3; }", 1),
        # A constant decision expression in a row of data alone.
        ("range R = 1..2; dvar float+ x; dexpr float d[i in R] = 0.25; minimize x;"
         " subject to { x >= 1; -(sum(i in R) d[i]) >= -5; }", 1),
        ("range R = 1..2; dvar float+ x; dexpr float d[i in R] = 0.25; minimize x;"
         " subject to { x >= 1; -(sum(i in R) d[i]) >= 0; }", None),
    ],
)
def test_valid_rows_the_sparse_path_solves_are_solved_alike(model, want):
    g, s = run_both(model)
    if want is None:
        assert g["status"] == s["status"] == "INFEASIBLE"
    else:
        assert g["status"] == s["status"] == "OPTIMAL"
        assert math.isclose(g["objective_value"], want) and math.isclose(s["objective_value"], want)


def test_a_continuous_term_beside_a_truth_value_is_still_refused():
    with pytest.raises(SemanticError, match="Strict comparison '>'") as e:
        generate("dvar int+ n; dvar float+ f; minimize n;\nsubject to { 2 * n + f + (f >= 1) > 3; }")
    assert e.value.lineno == 2


@pytest.mark.parametrize("term", ["abs(-3)", "abs(x)", "sqrt(4, 2)", "floor(2.5)", "sqrt(x)", "maxl(x, 2)"])
def test_refusals_have_the_type_and_line_of_the_sparse_path(term):
    model = f"dvar float+ x;\nminimize x;\nsubject to {{\n  x >= {term};\n}}"
    highs, gurobi = both_refusals(model, None)
    assert gurobi[1] == highs[1] == 4 and "(line" not in gurobi[0]


@pytest.mark.parametrize(
    "model, data, line",
    [
        ('{string} S = {"\ud800"};\ndvar float+ x[S];\nminimize sum(s in S) x[s];\nsubject to { }', None, 1),
        ('{string} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\nsubject to { }', 'S = {"a",\n "\udfff"};', 2),
        # in a comment too: the text could not be written to a file
        ("dvar float+ x;\nminimize x; // \udc80\nsubject to { }", None, 2),
    ],
)
def test_a_lone_surrogate_is_refused_with_its_line_on_both_paths(model, data, line):
    from zemra.zemra_kernel import OPLSyntaxError

    for solver in ("highs", "gurobi"):
        with pytest.raises(OPLSyntaxError, match="lone surrogate") as e:
            OPLCompiler().compile_model(model, data, solver=solver)
        assert e.value.lineno == line
    # A character that a surrogate pair stands for is text like any other.
    assert run(model.replace("\ud800", "\U0001f600").replace("\udc80", "\U0001f600"),
               data and data.replace("\udfff", "\U0001f600"))["status"] == "OPTIMAL"
