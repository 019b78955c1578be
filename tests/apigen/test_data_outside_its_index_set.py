"""Data read at an index outside its declared range or set: list and keyed data alike, on every path.

Inside a sum the term is passed over; anywhere else (a row of a forall, a dexpr used outside a
sum, a sum's filter) it is the sparse path's error with the model line. A list never wraps round.
"""

import contextlib
import io
import math
import os
import subprocess
import sys

import pytest

import zemra
from gurobi_run import execute, generate
from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLCompiler

HEAD = """range I = 1..3;
{string} P = {"a", "b"};
{string} Q = {"a", "b", "z"};
float d[I] = ...;
float w[P] = ...;
float e[I][P] = ...;
dvar float+ x[0..5];
dvar float+ y[Q];
dexpr float u[j in 0..5] = d[j] * x[j];
"""
DATA = {
    "list": "d = [1, 2, 5]; w = [1, 2]; e = [[1, 2], [3, 4], [5, 6]];",
    "keyed": 'd = #[1: 1, 2: 2, 3: 5]#; w = #["a": 1, "b": 2]#;\n'
             'e = #[1: #["a": 1, "b": 2]#, 2: #["a": 3, "b": 4]#, 3: #["a": 5, "b": 6]#]#;',
}


def model(objective, *rows):
    """The objective on line 10, `subject to {` on 11, the rows from line 12, then bounds."""
    return (HEAD + objective + "\nsubject to {\n" + "".join(f"  {r}\n" for r in rows) +
            "  forall(j in 0..5) x[j] <= 4;\n  forall(q in Q) y[q] <= 100;\n}\n")


MAX_X = "maximize sum(j in 0..3) x[j];"
# (case, model, optimum, or (line, indices) of the error a read outside a sum gives)
CASES = [
    # the model; its sums over 0..5 and over 1..5
    ("issue", model(MAX_X, "c: sum(j in 0..3) d[j] * x[j] <= 10;"), 11),
    ("sum over 0..5", model("maximize sum(j in 0..5) x[j];", "c: sum(j in 0..5) d[j] * x[j] <= 10;"), 19),
    ("sum over 1..5", model("maximize sum(j in 1..5) x[j];", "c: sum(j in 1..5) d[j] * x[j] <= 10;"), 15),
    # a set: "z" lies outside w's index set P
    ("set", model("maximize sum(q in Q) y[q];", "sum(q in Q) w[q] * y[q] <= 10;"), 110),
    # in the objective; 2-D in the objective and in a row
    ("objective", model("maximize sum(j in 0..5) (d[j] + 1) * x[j];"), (2 + 3 + 6) * 4),
    ("2-D", model("maximize sum(j in 0..5, q in Q) e[j][q] * y[q];", "sum(j in 0..4, q in Q) e[j][q] * y[q] <= 90;"),
     90),  # 9 y["a"] + 12 y["b"], y["z"] passed over in both
    # a dexpr summed; a conditional reads d[j] only where its branch is taken
    ("dexpr", model(MAX_X, "sum(j in 0..5) u[j] <= 10;"), 11),
    ("conditional", model(MAX_X, "sum(j in 0..3) (j >= 1 ? d[j] : 3) * x[j] <= 20;"), 4 + 4 + 8 / 3),
    # loops that only the running program knows (a range that starts at k - 2)
    ("sum the program checks", model(MAX_X, "forall(k in 1..2: k >= 2) sum(j in k - 2..3) d[j] * x[j] <= 10;"), 11),
    # a filter of a sum within a sum passes over the enclosing term, as on the sparse path
    ("filter in a sum", model(MAX_X, "sum(i in 1..2) sum(j in 0..3: d[j] >= 2) x[j] <= 5;"), 16),
    ("shifted", model(MAX_X, "forall(j in 2..3) x[j] <= d[j - 1] / 2;"), 4 + 4 + 0.5 + 1),
    ("product", model(MAX_X, "c: sum(j in 0..3) d[j * 1] * x[j] <= 10;"), 11),
    ("sum in a forall's filter", model(MAX_X, "forall(k in 1..2: sum(j in 0..3) d[j] >= 8) x[k] <= 1;"), 4 + 1 + 1 + 4),
    # outside a sum
    ("forall", model(MAX_X, "forall(j in 0..3) c: x[j] <= d[j];"), (12, [0])),
    ("set forall", model("maximize sum(q in Q) y[q];", "forall(q in Q) y[q] <= w[q];"), (12, ["z"])),
    ("2-D forall", model("maximize sum(q in Q) y[q];", "x[0] <= 1;", "forall(j in I, q in Q) y[q] <= e[j][q];"),
     (13, [1, "z"])),
    ("constant", model(MAX_X, "x[1] <= d[4];"), (12, [4])),
    ("shifted forall", model(MAX_X, "forall(j in 1..3) x[j] <= d[j - 1];"), (12, [0])),
    ("dexpr forall", model(MAX_X, "x[0] <= 1;", "forall(j in 0..3) u[j] <= 10;"), (13, [0])),
    ("dexpr in the objective", model("maximize u[0];"), (10, [0])),
    ("filter", model(MAX_X, "sum(j in 0..3: d[j] >= 2) x[j] <= 5;"), (12, [0])),
    # a quotient is no index value, even where it is whole
    ("quotient", model(MAX_X, "sum(j in 1..3) d[j / 1] * x[j] <= 10;"),
     (12, "Semantic Error: Unsupported operator in index: /")),
    ("forall the program checks", model(MAX_X, "forall(k in 1..2: k >= 2) forall(j in k - 2..3) x[j] <= d[j];"),
     (12, [0])),
]

# Over a set of tuples: f is indexed by S, g is an array of tuples over S; U holds one more tuple,
# whose field a lies outside h's range.
TUPLE_HEAD = """tuple T { string n; int a; }
{T} S = {<"p", 1>, <"q", 2>};
{T} U = {<"p", 1>, <"q", 2>, <"r", 3>};
tuple V { float a; }
V g[S] = ...;
float f[S] = ...; float h[1..2] = ...;
dvar float+ y[U];
maximize sum(u in U) y[u];
subject to {
  forall(u in U) y[u] <= 100;
"""
TUPLE_DATA = {
    "list": "f = [1, 2]; g = [<1>, <2>]; h = [1, 2];",
    "keyed": 'f = #[<"p", 1>: 1, <"q", 2>: 2]#; g = #[<"p", 1>: <1>, <"q", 2>: <2>]#; h = #[1: 1, 2: 2]#;',
}
F_MISSING = "Not found: tuple-indexed variable or parameter 'f[('r', 3)]'"
G_MISSING = "Parameter or variable 'g' with indices [('r', 3)] not found in environment."
TUPLE_CASES = [
    ("tuples: sum", "sum(u in U) f[u] * y[u] <= 10;", 110),
    ("tuples: field in a sum", "sum(u in U) h[u.a] * y[u] <= 10;", 110),
    ("tuples: field in a forall", "forall(u in U) y[u] <= h[u.a];", (11, [3])),
    ("tuples: inside", "forall(u in S) y[u] <= g[u].a + f[u];", 100 + 2 + 4),
    ("tuples: forall", "forall(u in U) y[u] <= f[u];", (11, F_MISSING)),
    ("tuples: forall the program checks", "forall(u in U: u.a >= 1) y[u] <= f[u];", (11, F_MISSING)),
    # the sparse path reads no field of a tuple that is not there, in a sum either
    ("tuples: tuple array in a sum", "sum(u in U) g[u].a * y[u] <= 10;", (11, G_MISSING)),
]


def cases():
    """(model, data, form, want): an optimum, or the error as (line, words) where the words are
    known, or (line, indices) of the sparse path's look-up error for list data; keyed data then
    takes the sparse path's data error (a value the data does not give)."""
    for case, model_text, want in CASES:
        for form, data in DATA.items():
            yield pytest.param(model_text, data, form, want, id=f"{case}-{form}")
    for case, row, want in TUPLE_CASES:
        for form, data in TUPLE_DATA.items():
            yield pytest.param(TUPLE_HEAD + "  " + row + "\n}\n", data, form, want, id=f"{case}-{form}")


def sparse_program(model_text, data):
    _, code, _ = OPLCompiler().compile_model(model_text, data, solver="highs")
    ns = {"__name__": "__zemra_model__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<zemra model>", "exec"), ns)
    return ns["results_container"]["scipy_output"]


def solve(tmp_path, model_text, data, solver):
    (tmp_path / "m.mod").write_text(model_text)
    (tmp_path / "m.dat").write_text(data)
    return zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver)


def outcome(f):
    try:
        r = f()
    except SemanticError as e:
        return ("error", str(e), e.lineno)
    return (r["status"], r["objective_value"])


@pytest.mark.parametrize("model_text, data, form, want", list(cases()))
def test_list_and_keyed_data_read_alike_on_every_path(tmp_path, model_text, data, form, want):
    paths = {
        "sparse in memory": lambda: solve(tmp_path, model_text, data, "highs"),
        "sparse program": lambda: sparse_program(model_text, data),
        "gurobi program": lambda: execute(generate(model_text, data))[0],
        "gurobi solve": lambda: solve(tmp_path, model_text, data, "gurobi"),
    }
    got = {name: outcome(f) for name, f in paths.items()}
    if not isinstance(want, tuple):
        for name, g in got.items():
            assert g[0] == "OPTIMAL" and math.isclose(g[1], want, abs_tol=1e-9), (name, g)
        return
    line, words = want
    if isinstance(words, str):
        assert all(g == ("error", words, line) for g in got.values()), got
    elif form == "list":
        # The row's own line and the sparse path's words, from generation or from the program.
        for g in got.values():
            assert g[0] == "error" and g[2] == line, g
            assert g[1].startswith("Parameter or variable '")
            assert g[1].endswith(f"' with indices {words!r} not found in environment.")
    else:
        assert got["gurobi solve"] == got["sparse in memory"]
        assert "the data gives no value of" in got["gurobi solve"][1]


def test_the_command_names_the_rows_line(tmp_path):
    """A read the program itself finds outside d's range prints as the sparse path's model error."""
    (tmp_path / "m.mod").write_text(dict((c[0], c[1]) for c in CASES)["forall the program checks"])
    (tmp_path / "m.dat").write_text(DATA["list"])
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    err = {}
    for solver in ("highs", "gurobi"):
        p = subprocess.run([sys.executable, "-c", code, "m.mod", "m.dat", "--solver", solver], cwd=tmp_path,
                           capture_output=True, text=True, env=dict(os.environ))
        assert p.returncode == 1
        err[solver] = p.stderr.strip()
    assert err["gurobi"] == err["highs"] == ("zemra: m.mod: error in the model (line 12): Parameter or variable 'd' "
                                             "with indices [0] not found in environment.")


def test_reads_known_to_lie_inside_stay_plain_list_reads():
    code = generate(model("maximize sum(j in I) d[j] * x[j];", "forall(j in I) x[j] <= d[j];",
                          "forall(j in 2..3) x[j] <= d[j - 1];", "forall(j in I, p in P) y[p] <= e[j][p];"),
                    DATA["list"])
    assert "gp.quicksum((d[((j) - 1)] * x[j]) for j in range(1, 3 + 1))" in code
    assert "x[j] <= d[((j) - 1)]," in code and "x[j] <= d[(((j - 1)) - 1)]," in code
    assert "y[p] <= e[((j) - 1)][P_index[p]]," in code
    assert "_zm_gap" not in code
