"""Everyday mistakes end in the toolkit's own error with the statement's line on every path: the
sparse program, the in-memory solve, the Gurobi program (refused when it is generated, never a
program that fails as it runs), and the command on both solvers."""

import os
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

import zemra
from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLCompiler, OPLSyntaxError

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
VALUE = "int value[1..3] = [1, 2, 3];\n"
NETWORK_TYPO = (EXAMPLES / "network.dat").read_text(encoding="utf-8").replace(
    '"Newcastle", "Carlisle", "Durham"}', '"Newcastel", "Carlisle", "Durham"}')
assert "Newcastel" in NETWORK_TYPO
NETWORK = (EXAMPLES / "network.mod").read_text(encoding="utf-8")
NETWORK_DATA = (EXAMPLES / "network.dat").read_text(encoding="utf-8")
NETWORK_GAP = NETWORK_DATA.replace('<"Durham", "Newcastle">: 15, ', "")
assert NETWORK_GAP != NETWORK_DATA
ARCS = 'tuple Arc { string o; string d; }\n{Arc} Arcs = {<"a", "b">, <"b", "c">};\nfloat cap[Arcs] = ...;\n' \
       "dvar float+ f[Arcs];\nmaximize sum(a in Arcs) f[a];\nsubject to {\n"
DIET_TEXT = (EXAMPLES / "diet.mod").read_text(encoding="utf-8").replace("servings[f] <= maxServings",
                                                                       "servings[f] <= f")

TEXTS = '{string} S = {"a", "b"};\ndvar float+ u;\n'

# model, data, line, the message (without the line prefix), the same on both solvers
MISTAKES = {
    "array as a dimension bound": (
        VALUE + "dvar boolean take[1..value];\nmaximize sum(i in 1..3) take[i];\n", None, 2,
        "a dimension of 'take' has the bound 'value', which is an array of values, not one number"),
    "array as a range bound": (
        VALUE + "range R = 1..value;\ndvar float+ x[R];\nminimize sum(r in R) x[r];\n", None, 2,
        "the range 'R' has the bound 'value', which is an array of values, not one number"),
    "array as a variable's first index": (
        VALUE + "dvar int x[value..3];\nminimize sum(i in 1..3) x[i];\nsubject to { forall(i in 1..3) x[i] >= 0; }\n",
        None, 2, "a dimension of 'x' has the bound 'value', which is an array of values, not one number"),
    "array as a forall bound": (
        VALUE + "dvar float+ x;\nminimize x;\nsubject to {\n  forall(i in 1..value) x >= i;\n}\n", None, 5,
        "Semantic Error: Unsupported name in index bound type: value"),
    "array as a sum bound": (
        VALUE + "dvar float+ x;\nminimize x;\nsubject to {\n  x >= sum(i in 1..value) i;\n}\n", None, 5,
        "Semantic Error: Unsupported name in index bound type: value"),
    "array as a number in a row": (
        VALUE + "dvar float+ x;\nminimize x;\nsubject to {\n  x >= value;\n}\n", None, 5,
        "Parameter or variable 'value' with indices None not found in environment."),
    "array as a number in the objective": (
        VALUE + "dvar float+ x;\nminimize value * x;\nsubject to {\n  x >= 1;\n}\n", None, 3,
        "Parameter or variable 'value' with indices None not found in environment."),
    "set in a filter": (
        '{int} S = {1, 2};\ndvar float+ x;\nminimize x;\nsubject to {\n  forall(i in 1..3: i <= S) x >= i;\n}\n',
        None, 5, "Parameter or variable 'S' with indices None not found in environment."),
    "node name mistyped in the data": (
        (EXAMPLES / "network.mod").read_text(encoding="utf-8"), NETWORK_TYPO, 31,
        "Parameter or variable 'info' with indices ['Newcastle'] not found in environment."),
    "set as an index": (
        '{string} Nutrients = {"a", "b"};\nfloat servings[Nutrients] = [1, 2];\ndvar float+ x;\nminimize x;\n'
        'subject to {\n  x >= servings[Nutrients];\n}\n', None, 6,
        "Parameter or variable 'servings' with indices [['a', 'b']] not found in environment."),
    "range bound with a fraction": (
        "range R = 1..4.9e-324;\ndvar float+ x[R];\nminimize sum(r in R) x[r];\n", None, 1,
        "the range 'R' has the bound 5e-324, which is not a whole number"),
    "loop bound with a fraction": (
        "float h = 2.5;\ndvar float+ x;\nminimize x;\nsubject to {\n  forall(i in 1..h) x >= i;\n}\n", None, 5,
        "the range of a loop has the bound 2.5, which is not a whole number"),
    "infinite constant in a logical row": (
        "dvar int u;\ndvar boolean b;\nminimize u + b;\nsubject to {\n  u >= 0; u <= 5;\n"
        "  (u-1e999 >= 1) => (b == 1);\n}\n", None, 6, "Non-finite constant -inf in a logical constraint"),
    "infinite weight in a logical row": (
        "dvar float+ u;\ndvar float+ v[1..2];\nminimize u;\nsubject to {\n"
        "  forall(i in 1..2) (v[i] * 1e999 >= 1) || (u >= 1);\n}\n", None, 5,
        "Non-finite coefficient of 'v_1' in a logical constraint"),
    "keyed data over tuples without one entry": (
        ARCS + "  forall(a in Arcs) f[a] <= cap[a];\n}\n", 'cap = #[<"a", "b">: 4]#;', 7,
        "Not found: tuple-indexed variable or parameter 'cap[('b', 'c')]'"),
    "keyed data over tuples without one entry, read in a sum": (
        ARCS + "  sum(a in Arcs) cap[a] * f[a] <= 5;\n}\n", 'cap = #[<"a", "b">: 4]#;', 7,
        "Not found: tuple-indexed variable or parameter 'cap[('b', 'c')]'"),
    "keyed data over tuples without one entry, read at a constant": (
        ARCS + '  f[<"b", "c">] <= cap[<"b", "c">];\n}\n', 'cap = #[<"a", "b">: 4]#;', 7,
        "Not found: tuple-indexed variable or parameter 'cap[('b', 'c')]'"),
    "network data without one capacity": (
        NETWORK, NETWORK_GAP, 40, "Not found: tuple-indexed variable or parameter 'cap[('Durham', 'Newcastle')]'"),
    "text in a row": (DIET_TEXT, (EXAMPLES / "diet.dat").read_text(encoding="utf-8"), 27,
                      "Non-numeric value 'Bread' in a linear expression"),
    "a tuple as a row side": ("dvar int u;\nminimize u;\nsubject to {\n  u == <9>;\n}\n", None, 4,
                              "Non-numeric value (9.0,) in a linear expression"),
    "a tuple of the loop as a row side": (
        ARCS + "  forall(a in Arcs) f[a] <= a;\n}\n", 'cap = #[<"a", "b">: 4, <"b", "c">: 1]#;', 7,
        "Non-numeric value ('a', 'b') in a linear expression"),
    "text field of the loop in a row": (
        ARCS + "  forall(a in Arcs) f[a] <= a.o;\n}\n", 'cap = #[<"a", "b">: 4, <"b", "c">: 1]#;', 7,
        "Operand a is not a number and cannot take part in a constraint"),
    "text as a row side": ("dvar int u;\nminimize u;\nsubject to {\n  u <= \"abc\";\n}\n", None, 4,
                           "Operand abc is not a number and cannot take part in a constraint"),
    "text ordered against a number in a loop's filter": (
        TEXTS + "minimize u;\nsubject to {\n  forall (s in S: s <= 4) u >= 1;\n}\n", None, 5,
        "Operand a is not a number and cannot be ordered against one (<=)"),
    "text ordered against a number in a sum's filter": (
        TEXTS + "minimize u + sum(s in S: 4 > s) 1;\nsubject to {\n  u >= 1;\n}\n", None, 3,
        "Operand a is not a number and cannot be ordered against one (>)"),
    "text ordered against a number in a conditional": (
        'string s = "a";\ndvar float+ u;\nminimize u + (s <= 4 ? 1 : 0);\nsubject to {\n  u >= 1;\n}\n', None, 3,
        "Operand a is not a number and cannot be ordered against one (<=)"),
    "inline array of the wrong length": (
        "float a[1..3] = [1, 2];\ndvar float+ x;\nminimize x;\nsubject to { x >= a[1]; }\n", None, 1,
        "the parameter 'a' has 2 values, but its dimension 1..3 has 3"),
}


def bare(message, line):
    head = f"Semantic error on line {line}: "
    return message[len(head):] if message.startswith(head) else message


def refusal(f):
    """The error `f` ends in: the toolkit's SemanticError, never a bare Python one."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(Exception) as e:
            f()
    assert type(e.value) is SemanticError, f"{type(e.value).__name__}: {e.value}"
    return e.value


def sparse_program(model, data):
    code = OPLCompiler().compile_model(model, data, solver="highs")[1]
    exec(compile(code, "<zemra model>", "exec"), {"__name__": "__zemra_model__", "results_container": {}})


def run_command(cwd, *args):
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, cwd=cwd,
                          encoding="utf-8", timeout=120,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("case", list(MISTAKES))
def test_a_mistake_is_the_same_model_error_on_every_path(tmp_path, case, solver):
    model, data, line, words = MISTAKES[case]
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    args = ["m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        args.append("m.dat")
    errors = []
    if solver == "highs":
        errors.append(refusal(lambda: sparse_program(model, data)))
    else:
        # Refused as the program is generated: no program that fails when it runs.
        errors.append(refusal(lambda: OPLCompiler().compile_model(model, data, solver="gurobi")))
    data_path = str(tmp_path / "m.dat") if data is not None else None
    errors.append(refusal(lambda: zemra.solve(str(tmp_path / "m.mod"), data_path, solver=solver)))
    for e in errors:
        assert (bare(str(e), line), e.lineno) == (words, line)
    p = run_command(tmp_path, *args, "--solver", solver)
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr.splitlines()[-1] == f"zemra: m.mod: error in the model (line {line}): {words}"


@pytest.mark.parametrize(
    "model, data, optimum",
    [
        # whole numbers, also written or given as floats, are bounds as before
        ("range R = 1..3.0;\ndvar float+ x[R];\nminimize sum(r in R) x[r];\nsubject to { forall(r in R) x[r] >= r; }",
         None, 6),
        ("int h = ...;\nrange R = 1..h;\ndvar float+ x[1..h];\nminimize sum(r in R) x[r];\n"
         "subject to { forall(r in 1.0..h) x[r] >= r; }", "h = 3.0;", 6),
        ("float h = 2;\nrange R = 1..h * 1.5;\ndvar float+ x[1..h + 1];\nminimize sum(r in R) x[r];\n"
         "subject to { forall(r in R) x[r] >= r; }", None, 6),
        # a loop variable may share nothing with an array but its place in a bound
        ("int value[1..3] = [1, 2, 3];\ndvar float+ x[1..3];\nminimize sum(i in 1..3) x[i];\n"
         "subject to { forall(i in 1..3) sum(j in 1..i) x[j] >= value[i]; }", None, 3),
        # infinite numbers outside a logical form keep their meaning
        ("dvar float+ u;\nminimize u;\nsubject to { u <= 1e999; u >= 2; }", None, 2),
        # text and a number are unequal
        ('{string} S = {"a", "b"};\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n'
         "subject to { forall(s in S: s != 4) x[s] >= 1; forall(s in S: s == 4) x[s] >= 5; }", None, 2),
    ],
)
@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_what_is_no_mistake_still_solves(tmp_path, model, data, optimum, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(model)
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
    result = zemra.solve(str(tmp_path / "m.mod"), data and str(tmp_path / "m.dat"), solver=solver)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(optimum)


def test_a_syntax_error_in_the_data_says_it_is_a_line_of_the_data(tmp_path):
    import zemra.solve_server as solve_server

    model = "float p = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= p; }\n"
    data = "\np = 3 +;\n"
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "m.dat").write_text(data)
    words = "Syntax error on line 2 of the data: unexpected '+', expected ';'"
    for solver in ("highs", "gurobi"):
        with pytest.raises(OPLSyntaxError) as e:
            zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver)
        assert (str(e.value), e.value.lineno) == (words, 2)
    with pytest.raises(OPLSyntaxError, match="^" + words.replace("+", r"\+") + "$"):
        solve_server.solve_from_strings(model, data, "highs")
    p = run_command(tmp_path, "m.mod", "m.dat")
    assert p.stderr.splitlines()[-1] == "zemra: m.dat: error in the data (line 2): unexpected '+', expected ';'"
    # a mistake in the model keeps its own words
    with pytest.raises(OPLSyntaxError, match=r"^Syntax error on line 2: "):
        OPLCompiler().compile_model("dvar float+ x;\nminimize x +;\n", None)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_keyed_data_over_tuples_read_behind_a_filter_is_refused_as_the_program_runs(tmp_path, solver):
    """Where the loops do not show the read at generation, the Gurobi program tests the entry."""
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model = ARCS + '  forall(a in Arcs: a.o == "b") f[a] <= cap[a];\n}\n'
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "m.dat").write_text('cap = #[<"a", "b">: 4]#;')
    e = refusal(lambda: zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver))
    assert (bare(str(e), 7), e.lineno) == ("Not found: tuple-indexed variable or parameter 'cap[('b', 'c')]'", 7)
    # with the entry given, the same model solves
    (tmp_path / "m.dat").write_text('cap = #[<"a", "b">: 4, <"b", "c">: 2]#;')
    result = zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver)
    assert result["status"] == "UNBOUNDED"


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_an_infinite_count_bound_is_a_number_of_the_program(solver):
    """`count <= -1e999` can never hold: INFEASIBLE on both solvers, the program names no `inf`."""
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    packing = EXAMPLES / "packing.mod"
    for bound, status in (("<= -1e999", "INFEASIBLE"), (">= -1e999", "OPTIMAL"), ("> 1e999", "INFEASIBLE")):
        model = packing.read_text(encoding="utf-8").replace("(copies[i] >= 1) <= 2", "(copies[i] >= 1) " + bound)
        result = solve_text(model, (EXAMPLES / "packing.dat").read_text(encoding="utf-8"), solver)
        assert result["status"] == status, bound


def solve_text(model, data, solver):
    import tempfile

    with tempfile.TemporaryDirectory() as d:
        Path(d, "m.mod").write_text(model, encoding="utf-8")
        Path(d, "m.dat").write_text(data, encoding="utf-8")
        return zemra.solve(str(Path(d, "m.mod")), str(Path(d, "m.dat")), solver=solver)


# data mistakes: the data, its line, the message; the same on both solvers
DATA_MISTAKES = {
    "a node named twice": (
        NETWORK, NETWORK_DATA.replace('"Carlisle", "Durham"}', '"Carlisle", "Carlisle"}'), 13,
        "the tuple array 'info' has 7 values, but its dimension 'Nodes' has 6: the data gives 'Carlisle' twice in "
        "'Nodes'"),
    "a product named twice": (
        '{string} Products = ...;\nfloat profit[Products] = ...;\ndvar float+ make[Products];\n'
        "maximize sum(p in Products) profit[p] * make[p];\nsubject to { forall(p in Products) make[p] <= 1; }\n",
        'Products = {"desk", "chair", "desk"};\nprofit = [1, 2, 3];', 2,
        "the parameter 'profit' has 3 values, but its dimension 'Products' has 2: the data gives 'desk' twice in "
        "'Products'"),
    "an infinite field of a tuple": (
        NETWORK, NETWORK_DATA.replace("<0, 1.0, 55>", "<0, -1e999, 55>"), 13,
        "the tuple array 'info' has the tuple (0, -inf, 55) whose field 'handling' is -inf, which is not a finite "
        "number"),
    "a number for a range": (
        (EXAMPLES / "assignment.mod").read_text(encoding="utf-8"),
        (EXAMPLES / "assignment.dat").read_text(encoding="utf-8").replace("Workers = 1..6;", "Workers = 9.6;"), 2,
        "the range 'Workers' is declared with '= ...', so its data is a range a..b, but the data gives 9.6"),
}


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("case", list(DATA_MISTAKES))
def test_a_data_mistake_is_named_with_its_data_line_on_every_path(tmp_path, case, solver):
    model, data, line, words = DATA_MISTAKES[case]
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    (tmp_path / "m.dat").write_text(data, encoding="utf-8")
    for e in (refusal(lambda: OPLCompiler().compile_model(model, data, solver=solver)),
              refusal(lambda: zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver))):
        assert words in str(e) and f"(line {line} of the data)" in str(e)
    p = run_command(tmp_path, "m.mod", "m.dat", "--solver", solver)
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr.splitlines()[-1] == f"zemra: m.dat: error in the data (line {line}): {words}"


@pytest.mark.parametrize("model, line, words", [
    ("dvar float+ x;\ndvar float+ y;\nminimize x + y;\nsubject to {\n  1e999 * x + y >= 1;\n}\n", 5,
     "Non-finite coefficient inf in a constraint"),
    ("float p = 1e308;\ndvar float+ x;\nminimize x * (p * 10);\nsubject to { x >= 1; }\n", 3,
     "Non-finite coefficient inf in the objective"),
])
def test_an_infinite_weight_of_a_variable_is_no_bare_solver_error(tmp_path, model, line, words):
    """The sparse path hands the row to linprog, which refuses it (status ERROR); gurobipy would
    raise as the program builds the row, so the Gurobi generator names it with its line."""
    pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text(model)
    assert zemra.solve(str(tmp_path / "m.mod"), solver="highs")["status"] == "ERROR"
    for e in (refusal(lambda: OPLCompiler().compile_model(model, None, solver="gurobi")),
              refusal(lambda: zemra.solve(str(tmp_path / "m.mod"), solver="gurobi"))):
        assert (bare(str(e), line), e.lineno) == (words, line)
