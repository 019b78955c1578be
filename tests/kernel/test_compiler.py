"""compile_model, solve and the zemra command, run end to end where the sparse generator can."""

import importlib
import re
import os
import subprocess
import sys

import pytest

from zemra.model_faults import SemanticError
from solve_paths import run_program, solve_files
from zemra.zemra_kernel import OPLCompiler, OPLSyntaxError, solve

LP = """
int n = ...;
range R = 1..n;
float profit[R] = ...;
float use[R] = [1, 2, 1];
float cap = ...;
dvar float+ x[R];
dexpr float total = sum(i in R) profit[i] * x[i];
maximize total;
subject to {
  ctCap: sum(i in R) use[i] * x[i] <= cap;
  forall(i in R) ctUpper: x[i] <= 4;
}
"""
LP_DATA = "n = 3;\nprofit = [3, 5, 4];\ncap = 10;\n"
# Best ratio first: x3 = 4, x1 = 4, then x2 = 1 fills the capacity: 16 + 12 + 5.
LP_OPTIMUM = 33.0


def generator_ready():
    try:
        mod = importlib.import_module("zemra.matrixgen")
        gen = mod.SciPyCSCCodeGenerator
        code = gen({"declarations": [{"type": "dvar", "name": "x", "var_type": "float+"}],
                    "objective": {"type": "minimize", "expression": {"type": "name", "value": "x"}},
                    "constraints": []}, {}).generate_code()
        return isinstance(code, str) and bool(code)
    except Exception:
        return False


needs_generator = pytest.mark.skipif(not generator_ready(), reason="zemra.matrixgen cannot generate programs yet")


@pytest.fixture
def lp_files(tmp_path):
    mod, dat = tmp_path / "lp.mod", tmp_path / "lp.dat"
    mod.write_text(LP, encoding="utf-8")
    dat.write_text(LP_DATA, encoding="utf-8")
    return str(mod), str(dat)


@needs_generator
@pytest.mark.parametrize("solver", ["scipy", "highs", " HiGHS "])
def test_solve_small_lp_end_to_end(lp_files, solver):
    result = solve_files(*lp_files, solver=solver)
    assert result["status"].lower().startswith("optimal")
    assert result["objective_value"] == pytest.approx(LP_OPTIMUM)
    sol = result["solution"]
    total = sum(v for k, v in sol.items() if k.startswith("x"))
    assert total == pytest.approx(4 + 4 + 1)


@needs_generator
def test_compile_model_returns_tree_program_and_data():
    ast, code, data = OPLCompiler().compile_model(LP, LP_DATA, solver="scipy")
    assert ast["objective"]["type"] == "maximize"
    assert data == {"n": 3, "profit": [3, 5, 4], "cap": 10}
    assert isinstance(code, str) and "results_container" in code
    # The program runs on its own and leaves its record in results_container.
    assert run_program(code)["objective_value"] == pytest.approx(LP_OPTIMUM)


@needs_generator
@pytest.mark.parametrize("data_text", [None, "", "  \n\t "])
def test_no_data_text(data_text):
    _, code, data = OPLCompiler().compile_model("dvar float+ x; minimize x; subject to { x >= 2; }", data_text)
    assert data == {} and isinstance(code, str)


def test_unknown_solver_names_the_accepted_ones():
    for bad in ["cplex", ""]:
        with pytest.raises(ValueError) as e:
            OPLCompiler().compile_model("dvar float x; minimize x;", None, solver=bad)
        for name in ("'scipy'", "'highs'", "'gurobi'"):
            assert name in str(e.value)


def test_gurobi_without_its_generator_is_a_clear_error(monkeypatch):
    # An installation without it, as far as the import goes: None in sys.modules stops it.
    monkeypatch.setitem(sys.modules, "zemra.apigen", None)
    with pytest.raises(RuntimeError, match="Gurobi generator"):
        OPLCompiler().compile_model("dvar float x; minimize x;", None, solver="gurobi")


def test_model_errors_reach_the_caller_with_their_line():
    with pytest.raises(SemanticError) as e:
        OPLCompiler().compile_model("dvar float x;\nminimize x + w;", None)
    assert e.value.lineno == 2
    with pytest.raises(OPLSyntaxError) as e:
        OPLCompiler().compile_model("dvar float x;", "n = ;\n")
    assert e.value.lineno == 1


@pytest.mark.parametrize("model, data, fragment", [
    ("int n = ...;\ndvar float x;\nminimize x;", "", "'n' is declared with '= ...' but the data gives no value"),
    ("dvar float x;\nrange R = ...;\nminimize x;", "", "range 'R'"),
    ("dvar float x;\n{string} S = ...;\nminimize x;", "n = 1;", "the set 'S' is declared with '= ...'"),
    ("dvar float x;\ntuple T { int a; }\n{T} P = ...;\nminimize x;", "", "the set 'P' is declared with '= ...'"),
    ("dvar float x;\nint n = ...;\nminimize x;", 'n = "abc";', "'n' is declared int but the data gives 'abc'"),
    ("dvar float x;\nint n = ...;\nminimize x;", "n = 2.5;", "'n' is declared int but the data gives 2.5"),
    ("dvar float x;\nfloat w[1..2] = ...;\nminimize x;", 'w = [1, "b"];', "'w' is declared float"),
    ("dvar float x;\nstring s = ...;\nminimize x;", "s = 3;", "'s' is declared string"),
    ("dvar float x;\n{int} S = ...;\nminimize x;", 'S = {1, "a"};', "the set 'S' is declared int"),
    ('dvar float x;\ntuple T { string k; float v; }\n{string} K = {"a"};\nT arr[K] = ...;\nminimize x;',
     'arr = [<"a", 1, 2>];', "tuple array 'arr' has the tuple ('a', 1, 2) with 3 values, but tuple type 'T' has 2"),
])
def test_data_that_does_not_fit_its_declaration_names_it_and_its_line(model, data, fragment):
    with pytest.raises(SemanticError, match=re.escape(fragment)) as e:
        OPLCompiler().compile_model(model, data)
    # The declaration is the line that names the culprit.
    name = re.search(r"'(\w+)'", fragment).group(1)
    line = next(i for i, text in enumerate(model.split("\n"), 1) if re.search(rf"\b{name}\b\s*(\[|=)", text))
    assert e.value.lineno == line


def test_data_of_the_declared_kinds_compiles():
    model = "int n = ...;\nfloat w[1..2] = ...;\n{string} S = ...;\ndvar float x;\nminimize x;"
    OPLCompiler().compile_model(model, 'n = 3.0; w = [1, 2.5]; S = {"a"};')


@pytest.mark.parametrize("constraints, line", [
    ("  x >= 1;\n  ct: x * y >= 2;\n", 6),
    ("  x >= 1;\n\n  forall(i in 1..2)\n    x / y <= i;\n", 7),
])
def test_generator_errors_carry_the_line_of_their_constraint_or_objective(constraints, line):
    model = "dvar float+ x;\ndvar float+ y;\nminimize x;\nsubject to {\n" + constraints + "}\n"
    with pytest.raises(SemanticError) as e:
        OPLCompiler().compile_model(model, None)
    assert e.value.lineno == line
    with pytest.raises(SemanticError) as e:
        OPLCompiler().compile_model("dvar float+ x;\ndvar float+ y;\n\nminimize x * y;\n", None)
    assert e.value.lineno == 4


_CHAIN_LINKS = 1995  # just under the parser's limit on the depth of one expression
_CHAINS = {
    "implications": "x >= 1 => " * _CHAIN_LINKS + "x >= 2",
    "conditionals": "x >= (" + "a ? 1 : " * _CHAIN_LINKS + "2)",
    "conjunctions": "x >= 1 && " * _CHAIN_LINKS + "x >= 2",
    "products": "x" + " * 1" * _CHAIN_LINKS + " >= 2",
}
_CHAIN_CHILD = """
import sys
from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLCompiler
try:
    OPLCompiler().compile_model(sys.stdin.read(), None, solver=sys.argv[1])
except SemanticError as e:
    print("refused", e.lineno, e)
"""


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("form", list(_CHAINS))
def test_what_the_parser_accepts_the_generators_refuse_with_a_line_or_generate(form, solver):
    # Runs in a child process: a stack overflow in a generator's walk fails the test.
    model = "dvar int+ x;\ndvar boolean a;\nminimize x;\nsubject to {\n  x <= 3;\n  " + _CHAINS[form] + ";\n}\n"
    child = subprocess.run([sys.executable, "-c", _CHAIN_CHILD, solver], input=model, capture_output=True,
                           text=True, timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.startswith("refused 6 ") and "nested too deeply" in child.stdout, child.stdout


def test_a_long_chain_of_implications_is_solved_right(tmp_path):
    # x >= 1 => (x >= 1 => ... => x >= 2) leaves out x = 1 only.
    mod = tmp_path / "m.mod"
    mod.write_text("dvar int+ x;\nminimize x;\nsubject to {\n  x >= 1;\n  " + "x >= 1 => " * 150 + "x >= 2;\n}\n")
    result = solve_files(str(mod))
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(2)


def test_argument_kinds_are_checked():
    with pytest.raises(TypeError, match="model_text"):
        OPLCompiler().compile_model(None, None)
    with pytest.raises(TypeError, match="data_text"):
        OPLCompiler().compile_model("dvar float x;", b"n = 1;")


def test_solve_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        solve(str(tmp_path / "absent.mod"), None)


def run_cli(*args, cwd):
    # Run away from the source tree, whose package has no compiled modules.
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, cwd=cwd,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}, timeout=120)


@needs_generator
def test_cli_prints_status_objective_and_nonzero_values(lp_files):
    r = run_cli(*lp_files, "--solver", "highs", cwd=os.path.dirname(lp_files[0]))
    assert r.returncode == 0, r.stderr
    assert "Status:" in r.stdout and "Objective: 33" in r.stdout
    values = [line.split(" = ") for line in r.stdout.splitlines() if " = " in line]
    assert len(values) == 3 and all(float(v) != 0 for _, v in values)


@pytest.mark.parametrize(
    "files, fragment",
    [
        ([], "expected a model file"),
        (["absent.mod"], "zemra: absent.mod: no such file"),
        (["bad.mod"], "line 2"),
        (["lp.mod", "--solver", "cplex"], "unknown solver"),
        (["lp.mod", "--frobnicate"], "unknown option"),
    ],
)
def test_cli_errors_exit_1_with_a_message(tmp_path, files, fragment):
    (tmp_path / "bad.mod").write_text("dvar float x;\nminimize x +;\n", encoding="utf-8")
    (tmp_path / "lp.mod").write_text(LP, encoding="utf-8")
    r = run_cli(*files, cwd=tmp_path)
    assert r.returncode == 1
    assert fragment in r.stderr
