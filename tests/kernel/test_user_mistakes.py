"""Careless and hostile model and data texts: each gives one clear error naming its culprit and line."""

import importlib.util
import os
import subprocess
import sys
import warnings
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zemra.model_faults import SemanticError
from solve_paths import run_namespace, run_program, solve_texts
from zemra.zemra_kernel import OPLCompiler, OPLSyntaxError, solve

OBJ = "dvar float+ x;\nminimize x;\n"

# model, data, error class, fragment of the message, lineno
MISTAKES = [
    ("float p = ...;\n" + OBJ, "\n\np = 1e999;", SemanticError,
     "the parameter 'p' is given inf, which is not a finite number (line 3 of the data)", 1),
    ("float w[1..2] = ...;\n" + OBJ, "w = [1, -1e999];", SemanticError, "'w' is given -inf", 1),
    (OBJ + "float p = 1e999;\n", None, SemanticError, "the value of 'p' is inf, not a finite number", 3),
    (OBJ + "float q[1..2] = [1, 1e308 * 10];\n", None, SemanticError, "the value of 'q' is inf", 3),
    ("range R = 1..1e999;\n" + OBJ, None, SemanticError, "the range 'R' has the bound inf, which is not a finite", 1),
    ("range R = 1..(10 * 1e308);\n" + OBJ, None, SemanticError, "'R' has the bound inf, which is not a finite", 1),
    ("range R = 1..(2 / (1 - 1));\n" + OBJ, None, SemanticError, "'R' has a bound with a division by zero", 1),
    ("int n = 50000;\nrange R = 1..n * n;\n" + OBJ, None, SemanticError, "'R' would hold 2500000000 values", 2),
    (OBJ + "subject to { forall(i in 1..1e999) x >= i; }\n", None, SemanticError,
     "the range of a loop has the bound inf, which is not a finite number", 3),
    ("range R = 1e308..3;\n" + OBJ, None, SemanticError, "'R' has the bound 1e+308, which is too large for an", 1),
    ("int n = ...;\nrange R = 1..n;\n" + OBJ, "n = 1e999;", SemanticError, "'n' is given inf", 1),
    ("range R = 1..9223372036854775807;\n" + OBJ, None, SemanticError,
     "the range 'R' would hold 9223372036854775807 values, too many for the model to fit in memory", 1),
    ("range R = 1..1000000000;\n" + OBJ, None, SemanticError, "'R' would hold 1000000000 values", 1),
    ("range R = ...;\n" + OBJ, "R = 1..1000000000;", SemanticError, "'R' would hold 1000000000 values", 1),
    ("dvar float y[1..20000][1..30000];\n" + OBJ, None, SemanticError,
     "the variable 'y' would hold 600000000 values", 1),
    ("int n = ...;\n" + OBJ, "n = {1, 2};", SemanticError, "the parameter 'n' is one int value, but the data gives "
                                                            "[1, 2]", 1),
    ("tuple T { string a; int b; }\n{T} S = ...;\n" + OBJ, 'S = {<"A", 1..3>};', OPLSyntaxError,
     "a range 1..3 can only be the whole value of a name", 1),
    ("tuple T { string a; int b; }\n{T} S = ...;\n" + OBJ, 'S = {<"A", [1, 2]>, <"A", [1, 2]>};', SemanticError,
     "the set 'S' has the tuple ('A', [1, 2]) whose field 'b' is declared int", 2),
    ("float w[1..2] = ...;\n" + OBJ, "w = [[1, 2], [3, 4]];", SemanticError,
     "the parameter 'w' has 1 dimension, so its data is a list of float values, but the data gives the entry [1, 2]",
     1),
    ("float m[1..2][1..2] = ...;\n" + OBJ, "m = [1, 2];", SemanticError,
     "'m' has 2 dimensions, so its data is a list of a list of float values, but the data gives the entry 1", 1),
    ("float w[1..2] = ...;\n" + OBJ, "w = 3;", SemanticError, "the data gives 3", 1),
    ('{string} S = ...;\nfloat m[1..2][S] = ...;\n' + OBJ, 'S = {"a", "b", "a"};\nm = [[1, 2], [3]];', SemanticError,
     "the parameter 'm' has 1 value at m[2], but its dimension 'S' has 2 (line 2 of the data)", 2),
    ('{string} S = ...;\nfloat p[S] = ...;\n' + OBJ, 'S = {"desk", "chair", "desk"};\np = [1, 2, 3];', SemanticError,
     "the parameter 'p' has 3 values, but its dimension 'S' has 2: the data gives 'desk' twice in 'S' (line 2 of the "
     "data)", 2),
    ("{int} D = ...;\n" + OBJ, "D = {1, #[1: 2]#, 3};", SemanticError,
     "the set 'D' has the element {1: 2} where one int value belongs", 1),
    ('tuple T { int a; }\n{string} K = {"k", "l"};\nT arr[K] = ...;\n' + OBJ, "arr = [<1>, 2.5];", SemanticError,
     "the tuple array 'arr' has 2.5 where a tuple <...> belongs", 3),
    ("float p[1..2] = ...;\n" + OBJ, "p = #[<1, {2}>: 1]#;", OPLSyntaxError,
     "an index must be a number, a string or a tuple of them", 1),
    ("float p[1..2] = #[<1, {2}>: 1]#;\n" + OBJ, None, SemanticError, "an index must be a number, a string or a tuple", 1),
    (OBJ + "float p = 1 / 0;\n", None, SemanticError, "the value of 'p' has a division by zero", 3),
    (OBJ + "float q[1..2] = [1, 2 / (1 - 1)];\n", None, SemanticError, "the value of 'q' has a division by zero", 3),
    # keyed data: an index outside its set, or a value that a constraint reads and the data leaves out
    ('{string} N = ...;\nfloat net[N] = ...;\n' + OBJ + "subject to { forall(n in N) x >= net[n]; }\n",
     'N = {"h", "t"};\nnet = #[\n  "t": 1,\n  "hh": 2\n]#;', SemanticError,
     "the data of the parameter 'net' names 'hh', which is not in its index set 'N' (line 4 of the data)", 2),
    ('{string} N = ...;\nfloat net[N] = ...;\n' + OBJ + "subject to { forall(n in N) x >= net[n]; }\n",
     'N = {"h", "t"};\nnet = #[\n  "t": 1\n]#;', SemanticError,
     "the data gives no value of 'net' for 'h' (line 2 of the data)", 2),
    ("float c[1..2][1..2] = ...;\n" + OBJ + "subject to { forall(i in 1..2, j in 1..2) x >= c[i][j]; }\n",
     "c = #[\n  1: #[1: 1, 2: 2]#,\n  2: #[1: 3]#\n]#;", SemanticError,
     "the data gives no value of 'c' for (2, 2) (line 3 of the data)", 1),
    ("float c[1..2][1..2] = ...;\n" + OBJ, "c = #[<1, 1>: 1,\n<2, 0>: 2]#;", SemanticError,
     "the data of the parameter 'c' names (2, 0), whose 0 is not in its index set 1..2 (line 2 of the data)", 1),
    # what the parser refuses, named on the line where the mistake is
    ("{int} S = {1};\n" + OBJ + "subject to {\n  forall(ordered i, j in S) x >= i;\n}\n", None, OPLSyntaxError,
     "'ordered' is not supported", 5),
    (OBJ + "subject to {\n  x >= 1\n  x <= 2;\n}\n", None, OPLSyntaxError,
     "expected ';' at the end of the line, but found 'x' on line 5", 4),
    ("dvar float+ x;\nsubject to { " + "x >= 1 => " * 3000 + "x >= 2; }\n", None, OPLSyntaxError,
     "expression is too deeply nested", 2),
    ("", None, SemanticError, "the model is empty", None),
    ("  // a comment\n/* another */\n\t\n", "n = 1;", SemanticError, "the model is empty", None),
]


@pytest.mark.parametrize("model, data, cls, fragment, lineno", MISTAKES)
def test_mistake_is_named_with_its_line(model, data, cls, fragment, lineno):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(cls) as e:
            OPLCompiler().compile_model(model, data)
    assert fragment in str(e.value)
    assert e.value.lineno == lineno


needs_gurobi = pytest.mark.skipif(importlib.util.find_spec("gurobipy") is None, reason="gurobipy is not installed")

# OPL forms we do not take, each refused by its own name on its own line, also where a text
# the lexer cannot read follows it: model, line, fragment of the message.
H = '{string} H = {"a", "b"};\n{string} N = {"p"};\n'
OPL_FORMS = [
    (H + "int demand[h in H] = ...;\n" + OBJ, 3, "a named index in a declaration ('h in H') is not supported; "
                                                 "write 'demand[H]'"),
    (H + "dvar boolean works[n in N, h in H];\n" + OBJ, 3, "('n in N') is not supported; write 'works[N, H]'"),
    (H + "dvar float y[n in N][h in H];\n" + OBJ, 3, "write 'y[N][H]'"),
    ("float c[i in 1..3] = i * 2;\n" + OBJ, 1,
     "('i in 1..3') is not supported; write 'c[1..3]' and give its values as a list or in the data"),
    ('tuple T { int a; }\n{string} S = {"s"};\nT arr[s in S] = ...;\n' + OBJ, 3, "write 'arr[S]'"),
    ("using CP;\n" + OBJ + "subject to { x >= 1; }\n{int} S = {i | i in 1..3};\n", 1, "'using' is not supported"),
    (OBJ + "execute {\n  writeln('done');\n}\n", 3, "'execute' is not supported"),
    (OBJ + "{int} S = {i | i in 1..3};\n", 3, "set comprehensions ('{i | i in S}') are not supported"),
    ("tuple E { int a; int b; }\n{E} A = {<1, 2>};\n{E} B = {<e.b, e.a> | e in A : e.a > 0};\n" + OBJ, 3,
     "set comprehensions"),
    (OBJ + "subject to {\n  forall(i in {j | j in 1..3}) x >= i;\n}\n", 4, "set comprehensions"),
    ("tuple T {\n  int a;\n  float w[1..2];\n}\n" + OBJ, 3,
     "a tuple field that is an array ('float w[...]') is not supported"),
    ("dvar float+ y[1..3][1..3];\nminimize sum(i in 1..3 : i > 1, j in 1..3 : j > i) y[i][j];\n", 2,
     "a filter on each iterator of one sum ('i in I : c, j in J') is not supported; write one filter after the "
     "last iterator, the conditions joined with '&&': sum(i in I, j in J : c && d)"),
    (OBJ + "subject to {\n  forall(i in 1..3 : i > 1, j in 1..3) x >= i + j;\n}\n", 4,
     "a filter on each iterator of one forall"),
    ("dvar float+ x;\nconstraint ct1;\nmaximize x;\nsubject to {\n  ct1 = x <= 4;\n}\n", 2,
     "'constraint' declarations are not supported; name a constraint with a label where 'subject to' states it, "
     "as in 'ct1: x <= 4;'"),
    ("range T = 1..2;\n{int} Q[T] = [{1}, {2}];\n" + OBJ, 2,
     "an array of sets ('{int} Q[...]') is not supported; give its pairs as a set of tuples"),
    # the field's own line, also where the tuple starts lines before it
    ("tuple Task {\n  string name;\n  int length;\n  {string} pre;\n}\n" + OBJ, 4,
     "a tuple field that is a set ('{string} pre') is not supported; give its pairs as a set of tuples of their "
     "own, one tuple per 'Task' and element"),
    (OBJ + "subject to {\n  x = 4;\n}\n", 4, "'=' assigns and makes no constraint; compare with '==', '<=' or '>='"),
    ('// data\nProducts = {"desk", "chair"};\nmaxSales = [3, 4];\n', 2,
     "'Products = ...' is how data is written, not a model, which declares each name with its type ('int n = 5;'); "
     "are the model and data files given the wrong way round?"),
    # the first fault in the text is the one named, whichever of the two finds it
    (OBJ + "subject to { x >= 1 @ ; }\nusing CP;\n", 3, "unexpected character '@'"),
    (OBJ + "subject to {\n  x >= 1 + ;\n  x <= 'a';\n}\n", 4, "unexpected ';', expected an expression"),
]


@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
@pytest.mark.parametrize("model, line, fragment", OPL_FORMS)
def test_opl_forms_are_refused_by_name_on_every_path(tmp_path, model, line, fragment, solver):
    with pytest.raises(OPLSyntaxError) as e:  # in memory and through the generated program
        solve_texts(tmp_path, model, solver=solver)
    assert fragment in str(e.value) and e.value.lineno == line
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code, "m.mod", "--solver", solver], capture_output=True, text=True,
                       cwd=tmp_path, timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert r.returncode == 1 and f"zemra: m.mod: error in the model (line {line}): " in r.stderr, r.stderr
    assert fragment in r.stderr


# What the refusals tell the user to write solves.
@pytest.mark.parametrize("model, data, optimum", [
    (H + "float demand[H] = ...;\ndvar float+ y[N, H];\nminimize sum(n in N, h in H) y[n, h];\n"
         "subject to { forall(n in N, h in H) y[n, h] >= demand[h]; }\n", "demand = [3, 4];", 7),
    ("dvar float+ y[1..3][1..3];\nminimize sum(i in 1..3, j in 1..3 : i > 1 && j > i) y[i][j];\n"
     "subject to { forall(i in 1..3, j in 1..3 : i > 1 && j > i) y[i][j] >= i + j; }\n", "", 5),
    ("tuple T { string n; int a; }\n{T} S = ...;\nfloat w[S][1..2] = ...;\ndvar float+ y[S];\n"
     "minimize sum(t in S) y[t];\nsubject to { forall(t in S) y[t] >= w[t][1] + w[t][2] + t.a; }\n",
     'S = {<"p", 1>, <"q", 2>};\nw = [[1, 2], [3, 4]];', 13),
])
@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
def test_the_forms_the_refusals_name_solve(tmp_path, model, data, optimum, solver):
    if solver == "highs":  # both HiGHS paths, compared
        assert solve_texts(tmp_path, model, data)["objective_value"] == pytest.approx(optimum)
        return
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "m.dat").write_text(data)
    assert solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver)["objective_value"] == \
        pytest.approx(optimum)


@pytest.mark.parametrize("model, data, optimum", [
    ("int n = 5;\n" + OBJ + "subject to { x >= n; }\n", "n = 7;", 7),
    ("float w[1..2] = [5, 6];\n" + OBJ + "subject to { x >= w[1] + w[2]; }\n", "w = [1, 2];", 3),
    ('{string} S = {"a", "b", "c"};\n' + OBJ + "subject to { x >= sum(s in S) 1; }\n", 'S = {"a"};', 1),
    ("range R = 1..5;\n" + OBJ + "subject to { x >= sum(r in R) r; }\n", "R = 1..2;", 3),
])
def test_data_wins_over_the_model_and_says_so(model, data, optimum):
    with pytest.warns(UserWarning, match="which the model sets itself on line 1; the data's value is used") as w:
        ast, code, _ = OPLCompiler().compile_model(model, data)
    assert len(w) == 1
    assert run_program(code)["objective_value"] == pytest.approx(optimum)
    # the caller's tree still holds what the model wrote
    assert ast["declarations"][0]["type"] != "parameter_external_explicit"


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_values_folded_from_a_scalar_the_data_gives_use_the_data(tmp_path, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text("""int n = 5;
float w[1..2] = [n, n + 1];
range R = 1..n;
float h = n / 2;
dvar float+ x[1..2];
dvar float+ y[R];
minimize sum(i in 1..2) w[i] * x[i] + sum(r in R) y[r] + h;
subject to { forall(i in 1..2) x[i] >= 1; forall(r in R) y[r] >= 1; }
""")
    (tmp_path / "m.dat").write_text("n = 7;\n")
    with pytest.warns(UserWarning, match="gives 'n', which the model sets itself"):
        out = solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver)
    # w = [7, 8], R = 1..7, h = 3.5
    assert out["objective_value"] == pytest.approx(7 + 8 + 7 + 3.5)


def test_undeclared_data_name_is_a_warning_and_is_left_out_of_the_program():
    model = "float cap = ...;\n" + OBJ + "subject to { x >= cap; }\n"
    # 'c' is a name the generated program itself uses: left out, it cannot clash
    with pytest.warns(UserWarning) as w:
        _, code, data = OPLCompiler().compile_model(model, "cap = 2;\n\nc = 3;\ncapp = 4;\n")
    assert [str(x.message) for x in w] == [
        "the data (line 3) gives 'c', which the model does not declare; it is ignored",
        "the data (line 4) gives 'capp', which the model does not declare; it is ignored",
    ]
    assert data == {"cap": 2, "c": 3, "capp": 4}
    # the program binds neither name; its record carries the warnings
    namespace = run_namespace(code)
    assert "capp" not in namespace and namespace["c"] != 3
    assert namespace["results_container"]["scipy_output"]["warnings"] == [str(x.message) for x in w]


def test_warnings_come_with_the_error_they_explain():
    with pytest.warns(UserWarning, match="'cpa'"), pytest.raises(SemanticError, match="'cap' is declared"):
        OPLCompiler().compile_model("float cap = ...;\n" + OBJ, "cpa = 3;")


def test_solve_refuses_what_is_not_a_path(tmp_path):
    read_end, write_end = os.pipe()
    try:
        for fd_like in (read_end, float(write_end)):
            with pytest.raises(TypeError, match="model_path must be a path"):
                solve(fd_like, None)
        with pytest.raises(TypeError, match="data_path must be a path"):
            solve(str(tmp_path / "m.mod"), write_end)
        with pytest.raises(TypeError, match="not bytes"):
            solve(b"m.mod", None)
        # the caller's descriptors are untouched
        os.fstat(read_end)
        os.fstat(write_end)
    finally:
        os.close(read_end)
        os.close(write_end)
    with pytest.raises(ValueError, match="lone surrogate"):
        solve(str(tmp_path / "m\udc80.mod"), None)


def test_solve_takes_path_objects_and_a_byte_order_mark(tmp_path):
    (tmp_path / "m.mod").write_text("\ufefffloat lo = ...;\n" + OBJ + "subject to { x >= lo; }\n", encoding="utf-8")
    (tmp_path / "m.dat").write_text("\ufefflo = 4;\n", encoding="utf-8")
    result = solve(tmp_path / "m.mod", tmp_path / "m.dat")
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(4)
    # texts a caller read itself may keep the mark
    OPLCompiler().compile_model((tmp_path / "m.mod").read_text(encoding="utf-8"),
                                (tmp_path / "m.dat").read_text(encoding="utf-8"))


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
PAIRS = [(p.read_text(encoding="utf-8"), p.with_suffix(".dat").read_text(encoding="utf-8"))
         for p in sorted(EXAMPLES.glob("*.mod"))]
# careless and hostile pieces, each once the cause of a crash or an unnamed error
PIECES = ["1e999", "-1e999", "1e308", "1..1000000000", "9223372036854775807", "{1, 2}", "[[1, 2], [3, 4]]",
          '<"A", 1..3>', "1 / 0", "0", '"\x1b"', "[1, 2]", "#[1: 2]#", "x", "\ufeff", ";", "-1", "2.5", "{}", "[]",
          "<1>", "#[<1, {2}>: 1]#"]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.sampled_from(PAIRS), st.sampled_from(["model", "data", "both"]),
       st.lists(st.tuples(st.integers(0, 10_000), st.sampled_from(PIECES), st.booleans()), min_size=1, max_size=3))
def test_every_careless_text_is_compiled_or_named(pair, where, edits):
    def mutate(text):
        words = text.split(" ")
        for pos, piece, replace in edits:
            i = pos % len(words)
            words[i:i + replace] = [piece]
        return " ".join(words)

    model, data = pair
    if where != "data":
        model = mutate(model)
    if where != "model":
        data = mutate(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            OPLCompiler().compile_model(model, data)
        except (SemanticError, OPLSyntaxError):
            pass


PLAN = """{string} Products = ...;
float maxSales[Products] = ...;
dvar float+ make[Products];
maximize sum(p in Products) make[p];
subject to {
  forall(p in Products)
    make[p] <= maxSales[p];
}
"""
PLAN_DATA = 'Products = {"desk", "chair"};\nmaxSales = [3, 4];\n'


# model, data, line, the message; what the generators refuse, the same on both solvers
REFUSALS = [
    (PLAN.replace("}\n", "  min(p in Products) make[p] >= 1;\n}\n"), PLAN_DATA, 8,
     "the aggregate 'min(...)' is not supported, over decision variables or data; bound a variable by each term "
     "instead: declare 'dvar float m;' and write 'forall(...) m <= term;', then use m"),
    (PLAN.replace("}\n", "  max(p in Products) make[p] <= 5;\n}\n"), PLAN_DATA, 8, "write 'forall(...) m >= term;'"),
    # the line of the row inside its forall, named once
    (PLAN.replace("    make[p] <=", "    abs(make[p]) <="), PLAN_DATA, 7, "'abs'"),
    (PLAN, None, 1, "the set 'Products' is declared with '= ...' but no data file was given"),
]


@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
@pytest.mark.parametrize("model, data, line, fragment", REFUSALS)
def test_refusals_say_what_to_fix_on_one_line(tmp_path, model, data, line, fragment, solver):
    with pytest.raises(SemanticError) as e:
        solve_texts(tmp_path, model, data, solver=solver)
    assert fragment in str(e.value) and e.value.lineno == line
    (tmp_path / "m.mod").write_text(model)
    args = ["m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
        args.append("m.dat")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code, *args, "--solver", solver], capture_output=True, text=True,
                       cwd=tmp_path, timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    last = r.stderr.splitlines()[-1]
    assert r.returncode == 1 and last.startswith(f"zemra: m.mod: error in the model (line {line}): "), r.stderr
    assert fragment in last and "line" not in last.split("): ", 1)[1] and "_agg" not in last


U = "dvar float+ u;\nminimize u;\n"
# Text compared with a number, and a range bound that is no whole number once the model's data is
# read: the model's error with its line on both solvers (solve(), the command and the compiled
# program alike), never a TypeError of the generated program.
BARE_ERRORS = [
    (U + 'subject to {\n  (u >= 1) => ("a" <= 4);\n}\n', 4, "Operand a is not a number"),
    (U + 'subject to {\n  "a" <= 4;\n}\n', 4, "Operand a is not a number"),
    ('string s = "a";\n' + U + "subject to {\n  (u >= 1) => (4 >= s);\n}\n", 5, "Non-numeric value 'a'"),
    ("int n = 5;\nrange R = 1..(n > 2 ? n/2 : 1);\ndvar float+ y[R];\nminimize sum(i in R) y[i];\n", 2, "'R'"),
    ("float p[1..3] = [1, 2.5, 3];\nrange R = 1..p[2];\ndvar float+ y[R];\nmaximize sum(i in R) y[i];\n"
     "subject to { forall(i in R) y[i] <= 1; }\n", 2, "'R'"),
]


@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
@pytest.mark.parametrize("model, line, fragment", BARE_ERRORS)
def test_text_against_numbers_and_fractional_range_bounds_are_model_errors(tmp_path, model, line, fragment, solver):
    with pytest.raises(SemanticError) as e:
        solve_texts(tmp_path, model, solver=solver)
    assert fragment in str(e.value) and e.value.lineno == line
    with pytest.raises(SemanticError) as e:  # refused as it compiles, or by its program as it reads the data
        code = OPLCompiler().compile_model(model, None, solver=solver)[1]
        exec(compile(code, "<zemra model>", "exec"), {"__name__": "__zemra_model__", "results_container": {}})
    assert fragment in str(e.value) and e.value.lineno == line
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code, "m.mod", "--solver", solver], capture_output=True, text=True,
                       cwd=tmp_path, timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    last = r.stderr.splitlines()[-1]
    assert r.returncode == 1 and last.startswith(f"zemra: m.mod: error in the model (line {line}): "), r.stderr
    assert fragment in last


# A subscript of list data that is a float: a whole one (2.0) reads its entry; one that is not
# whole (3.0000000000000004 from i*0.1*10, like i + 0.5) is no index of the array, so its term
# is passed over inside a sum, as an index beyond the array's range is.
@pytest.mark.parametrize("solver", ["highs", pytest.param("gurobi", marks=needs_gurobi)])
@pytest.mark.parametrize("objective, rows, optimum", [
    ("sum(i in 1..3) p[i*1.5 - i*0.5] * x[i]", "x[i] <= 1", 6),
    ("sum(i in 1..3) p[i*0.1*10] * x[i]", "x[i] <= 1", 3),
    ("sum(i in 1..3) p[i + 0.5] * x[i]", "x[i] <= 1", 0),
    ("sum(i in 1..3) x[i]", "x[i] <= p[i*1.5 - i*0.5]", 6),
])
def test_float_subscripts_of_list_data(tmp_path, objective, rows, optimum, solver):
    model = (f"float p[1..5] = [1, 2, 3, 4, 5];\ndvar float+ x[1..3];\nmaximize {objective};\n"
             f"subject to {{ forall(i in 1..3) {rows}; }}\n")
    if solver == "highs":  # both HiGHS paths, compared
        assert solve_texts(tmp_path, model)["objective_value"] == pytest.approx(optimum)
        return
    (tmp_path / "m.mod").write_text(model)
    assert solve(str(tmp_path / "m.mod"), solver=solver)["objective_value"] == pytest.approx(optimum)
