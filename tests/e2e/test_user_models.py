"""What a user does: typical modelling mistakes must stop with an error that points at the
culprit (its line or its name), and small models that once went wrong must reach their optimum."""

import pytest

from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLSyntaxError

from opl_files import run


def bug(reason):
    return pytest.mark.xfail(strict=True, reason=reason)


# (model, data, exception type, alternatives): the message must contain every fragment of at least
# one alternative, so an error may point either at the line or at the names involved.
MISTAKES = [
    pytest.param("dvar float+ x;\nminimize x;\nsubject to {\n  x >= capacity;\n}\n", None,
                 SemanticError, [("capacity",)], id="undeclared parameter"),
    pytest.param("dvar float+ x[Items];\nminimize sum(i in Items) x[i];\n", None,
                 SemanticError, [("Items",)], id="undeclared set"),
    pytest.param("dvar float+ x;\nminimize x\nsubject to { x >= 1; }\n", None,
                 OPLSyntaxError, [("line 3",)], id="missing semicolon"),
    pytest.param("int n = ...;\nfloat w[1..n] = ...;\ndvar float+ x[1..n];\n"
                 "minimize sum(i in 1..n) w[i] * x[i];\n", "n = 3;\n",
                 SemanticError, [("'w'",)], id="array missing from the data"),
    pytest.param('{string} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n'
                 'subject to { forall(s in S) x[s] >= 1; }\n', "", SemanticError, [("'S'", "line 1")],
                 id="set missing from the data"),
    pytest.param("int n = 2;\nrange R = 1..(n > 1 ? n : 1);\nfloat w[R] = [1, 2];\ndvar float+ x;\nminimize x;\n",
                 None, SemanticError, [("'R'", "line 2")], id="range bound that is no arithmetic"),
    pytest.param("int n = 2;\nrange R = 1..(n > 1 ? n : 1);\ndvar float+ x[R];\nminimize sum(r in R) x[r];\n",
                 None, SemanticError, [("'R'", "line 2")], id="range bound that is no arithmetic, under a dvar"),
    pytest.param("int demand = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= demand; }\n", None,
                 SemanticError, [("demand",)], id="no data file at all"),
    pytest.param("float w[1..2][1..2] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= w[1][2]; }\n",
                 "w = [1, 2, 3, 4];\n", SemanticError, [("'w'",)], id="flat list for a matrix"),
    pytest.param("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", "n = [1, 2];\n",
                 SemanticError, [("'n'",)], id="list for a scalar"),
    pytest.param("float w[1..3] = ...;\ndvar float+ x[1..3];\nminimize sum(i in 1..3) w[i] * x[i];\n"
                 "subject to { forall(i in 1..3) x[i] >= 1; }\n", "w = [1, 2];\n",
                 SemanticError, [("w",)], id="list too short"),
    pytest.param("float w[1..2] = ...;\ndvar float+ x[1..2];\nminimize sum(i in 1..2) w[i] * x[i];\n"
                 "subject to { forall(i in 1..2) x[i] >= 1; }\n", "w = [1, 2, 3];\n",
                 SemanticError, [("w",)], id="list too long"),
    pytest.param('{string} S = ...;\nfloat w[S] = ...;\ndvar float+ x[S];\nminimize sum(s in S) w[s] * x[s];\n'
                 'subject to { forall(s in S) x[s] >= 1; }\n', 'S = {"a", "b"};\nw = #["a": 1, "z": 2]#;\n',
                 SemanticError, [("w",)], id="keyed data with an unknown key"),
    pytest.param("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", 'n = "abc";\n',
                 SemanticError, [("'n'",), ("line 4",)], id="text where a number is declared"),
    pytest.param("float w[1..3] = [1, 2, 3];\ndvar float+ x[1..3];\nminimize x[1];\n"
                 "subject to {\n  x[1] >= w[4];\n}\n", None, SemanticError, [("'w'", "4")],
                 id="data index out of range"),
    pytest.param("dvar float+ x[1..3];\nminimize x[1];\nsubject to {\n  x[5] >= 2;\n}\n", None,
                 SemanticError, [("'x'", "5")], id="variable index out of range"),
    pytest.param('{string} S = {"a", "b"};\ndvar float+ x[S];\nminimize x["a"];\n'
                 'subject to {\n  x["c"] >= 2;\n}\n', None, SemanticError, [("'x'", "c")],
                 id="variable key not in its set"),
    pytest.param('{string} S = {"a", "b", "c"};\nfloat p[S] = ...;\ndvar float+ x[S];\n'
                 'maximize sum(s in S) p[s] * x[s];\nsubject to { forall(s in S) x[s] <= 1; }\n',
                 'p = #["a": 2, "c": 4]#;\n', SemanticError, [("'p'", "'b'")],
                 id="keyed data without an element of its set, read in a sum"),
    # HiGHS reads magnitudes from 1e20 up as infinite
    pytest.param("dvar float+ x;\nminimize x;\nsubject to {\n  x >= 1e25;\n}\n", None, SemanticError,
                 [("1e+25", "line 4")], id="right-hand side HiGHS reads as infinite"),
    pytest.param("dvar float+ x;\nminimize 1e25 * x;\nsubject to {\n  x >= 1;\n}\n", None, SemanticError,
                 [("1e+25", "line 2")], id="objective coefficient HiGHS reads as infinite"),
    pytest.param("float k = ...;\ndvar float+ x;\ndvar float+ y;\nminimize x;\nsubject to {\n  x + k * y >= 1;\n}\n",
                 "k = -3e21;\n", SemanticError, [("-3e+21", "line 6")], id="coefficient from the data HiGHS reads as infinite"),
    pytest.param("dvar float x;\ndvar float y;\nminimize x;\nsubject to {\n  x >= -5;\n  x + y <= 1e21;\n}\n", None,
                 SemanticError, [("1e+21", "line 6")], id="right-hand side of a row of two columns HiGHS reads as infinite"),
    pytest.param("dvar float+ price;\ndvar float+ qty;\nminimize price;\n"
                 "subject to {\n  ctRevenue: price * qty >= 2;\n}\n", None, SemanticError,
                 [("price", "qty"), ("ctRevenue",), ("line 5",)], id="product of two variables"),
    pytest.param("dvar float+ price;\ndvar float+ qty;\nminimize price * qty;\n"
                 "subject to { price >= 1; }\n", None, SemanticError,
                 [("price", "qty"), ("line 3",)], id="product in the objective"),
    pytest.param("dvar float+ x;\ndvar float+ rate;\nminimize x;\n"
                 "subject to {\n  ctRatio: x / rate <= 1;\n}\n", None, SemanticError,
                 [("rate",), ("ctRatio",), ("line 5",)], id="division by a variable"),
]


@pytest.mark.parametrize("model, data, kind, alternatives", MISTAKES)
def test_mistake_is_reported_with_its_culprit(tmp_path, model, data, kind, alternatives):
    with pytest.raises(kind) as err:
        run(tmp_path, model, data)
    message = str(err.value)
    if getattr(err.value, "lineno", None):  # the command prints it with the message
        message += f" (line {err.value.lineno})"
    assert any(all(f in message for f in alt) for alt in alternatives), message


def test_unbounded_and_refused_models(tmp_path):
    result = run(tmp_path, "dvar float x;\nminimize x;\nsubject to { x <= 3; }\n")
    assert result["status"] == "UNBOUNDED" and result["objective_value"] is None
    # != between two variables holds them apart.
    result = run(tmp_path, "dvar int+ x;\ndvar int+ y;\nminimize x + y;\nsubject to { x <= 5; y <= 5; x != y; }\n")
    assert (result["status"], result["objective_value"]) == ("OPTIMAL", pytest.approx(1.0))


def test_hostile_set_elements_are_data_not_code(tmp_path):
    marker = tmp_path / "ran"
    hostile = f"'); __import__('pathlib').Path({str(marker)!r}).touch(); ('"
    data = ('S = {"a\'b", "q\\"uo", "' + hostile.replace('"', '\\"') + '", "back\\\\slash", "a b", "\u00e9"};\n'
            "w = [1, 2, 3, 4, 5, 6];\n")
    model = ("{string} S = ...;\nfloat w[S] = ...;\ndvar float+ x[S];\nminimize sum(s in S) w[s] * x[s];\n"
             "subject to { forall(s in S) x[s] >= 1; ct: x[\"a'b\"] >= 2; }\n")
    result = run(tmp_path, model, data)
    assert not marker.exists()
    assert result["objective_value"] == pytest.approx(2 + 2 + 3 + 4 + 5 + 6)
    assert len(result["solution"]) == 6


TUPLES = 'tuple T { int a; string b; }\n{T} TS = {<1, "x">, <2, "y">};\ndvar float+ f[TS];\nminimize sum(t in TS) f[t];\n'

# (model, data, optimum) reduced from failures of the random comparison and user reports.
FIELD_BOUND = "tuple T { int k; int w; }\n{T} TS = {<1, 2>, <2, 5>};\ndvar float+ x[1..3];\n"
EMPTY_ROWS = ("{{int}} E = {0};\nfloat p[1..2][E] = {1};\ndvar float+ x[1..2];\n"
              "minimize sum(i in 1..2) x[i] + sum(i in 1..2, e in E) p[i][e];\n"
              "subject to {{ forall(i in 1..2) x[i] >= i; }}\n")

KNOWN_OPTIMA = [
    pytest.param("tuple T { int a; float w; }\n{T} S = ...;\ndvar float+ x[S];\n"
                 "minimize sum(t in S) x[t];\nsubject to { x[<1, 3.0>] >= 2; }\n",
                 "S = {<1, 3.0>, <2, 0.5>};\n", 2.0, id="tuple literal with a whole-valued float field"),
    pytest.param("tuple T { int a; float w; }\n{T} S = ...;\nfloat m[1..2][S] = ...;\ndvar float y[1..2][S];\n"
                 "maximize sum(i in 1..2, t in S) m[i][t] * y[i][t];\n"
                 "subject to { forall(i in 1..2, t in S) { y[i][t] <= 5; y[i][t] >= -1; } }\n",
                 "S = {<1, 0.5>};\nm = [[-3], [1]];\n", 8.0, id="matrix over a tuple set in the objective"),
    pytest.param("tuple T { int a; float w; }\n{T} S = ...;\nfloat m[1..2][S] = ...;\ndvar float y[1..2];\n"
                 "maximize sum(i in 1..2) y[i];\nsubject to { forall(i in 1..2, t in S) y[i] <= m[i][t]; }\n",
                 "S = {<1, 0.5>};\nm = [[-3], [1]];\n", -2.0, id="matrix over a tuple set in a constraint"),
    pytest.param("dvar boolean b;\ndvar boolean d;\nmaximize b + d;\nsubject to { b >= 0.5; d <= b; }\n",
                 None, 2.0, id="fractional bound on an integer variable"),
    pytest.param('{string} S = {"a", "b"};\ntuple L { float lo; float hi; }\nL lim[S] = ...;\ndvar float x[S];\n'
                 'maximize sum(s in S) x[s];\nsubject to { forall(s in S) { x[s] <= lim[s].hi; x[s] >= lim[s].lo; } }\n',
                 'lim = #["b": <0, 5>, "a": <1, 2>]#;\n', 7.0, id="keyed data for an array of tuples"),
    pytest.param('tuple P { string a; int b; }\n{P} Ps = {<"u", 1>, <"w", 2>};\ntuple L { float lo; float hi; }\n'
                 'L lim[Ps] = ...;\ndvar float x[Ps];\nmaximize sum(p in Ps) x[p];\n'
                 'subject to { forall(p in Ps) { x[p] <= lim[p].hi; x[p] >= lim[p].lo; } }\n',
                 'lim = #[<"w", 2>: <0, 5>, <"u", 1>: <1, 2>]#;\n', 7.0,
                 id="tuple-keyed data for an array of tuples"),
    pytest.param(TUPLES + 'subject to { forall(t in TS: t == <2, "y">) f[t] >= 5; }\n', None, 5.0,
                 id="tuple iterator equal to a literal in a forall filter"),
    pytest.param(TUPLES + 'subject to { sum(t in TS: t == <1, "x">) f[t] >= 4; }\n', None, 4.0,
                 id="tuple iterator equal to a literal in a sum filter"),
    pytest.param(TUPLES + "subject to { forall(t in TS, u in TS: t != u) f[t] >= 1; }\n", None, 2.0,
                 id="two tuple iterators not equal"),
    pytest.param('{string} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n'
                 'subject to { forall(s in S) x[s] >= 1; }\n', 'S = {"a", "a", "b"};\n', 2.0,
                 id="repeated set element"),
    # A bound of 1e20 or more written as a bound means "free" on that side.
    pytest.param("dvar float x;\nmaximize -x;\nsubject to {\n  x >= -1e20;\n  x >= -7;\n  x <= 1e30;\n}\n", None, 7.0,
                 id="bounds of 1e20 and more"),
    # A tuple field as a range bound, directly and through a dexpr argument.
    pytest.param(FIELD_BOUND + "minimize sum(t in TS) sum(j in t.k..3) x[j];\n"
                 "subject to { forall(t in TS) sum(j in t.k..3) x[j] >= t.w; }\n", None, 10.0,
                 id="tuple field as a range bound"),
    pytest.param(FIELD_BOUND + "dexpr float d[i in 1..3] = sum(j in i..3) x[j];\nminimize sum(t in TS) d[t.k] + x[1];\n"
                 "subject to { forall(t in TS) d[t.k] >= t.w; }\n", None, 10.0,
                 id="tuple field as a range bound through a dexpr argument"),
    # Keyed rows of empty lists over an empty set, in the data and in the model.
    pytest.param(EMPTY_ROWS.format("...", "..."), "E = {};\np = #[2: [], 1: []]#;\n", 3.0,
                 id="keyed rows of empty lists over an empty set"),
    pytest.param(EMPTY_ROWS.format("{}", "#[2: [], 1: []]#"), None, 3.0,
                 id="keyed rows of empty lists over an empty set, in the model"),
    # A string that reads as a number stays the string it is.
    pytest.param('{string} S = {"1", "b"};\nfloat p[S] = [2, 3];\ndvar float+ x[S];\n'
                 'maximize sum(s in S) p[s] * x[s];\nsubject to { forall(s in S) x[s] <= 1; }\n', None, 5.0,
                 id="string elements that read as numbers"),
    pytest.param('{string} S = {"-1", "07", "b"};\nfloat p[S] = ...;\ndvar float+ x[S];\n'
                 'maximize sum(s in S) p[s] * x[s];\nsubject to { forall(s in S) x[s] <= 1; x["07"] <= 0.5; }\n',
                 'p = #["-1": 2, "07": 4, "b": 3]#;\n', 7.0, id="keyed data whose keys read as numbers"),
    pytest.param('{string} S = ...;\nfloat p[S] = ...;\ndvar float+ x[S];\n'
                 'maximize sum(s in S) p[s] * x[s] + p["1"];\nsubject to { forall(s in S) x[s] <= 1; }\n',
                 'S = {"1", "2.5", "b"};\np = #["1": 2, "2.5": 4, "b": 3]#;\n', 11.0,
                 id="set data whose elements read as numbers"),
    # Inner sums over domains that depend on an outer iterator, in the objective and in rows.
    pytest.param("dvar float+ x[1..2];\nminimize sum(i in 1..2) sum(j in 1..i) x[j];\n"
                 "subject to { forall(j in 1..2) x[j] >= 1; }\n", None, 3.0, id="inner sum over 1..i in the objective"),
    pytest.param("dvar float+ x[1..3];\nminimize x[3];\n"
                 "subject to { sum(i in 1..3) sum(j in 1..i) x[j] >= 6; forall(j in 1..2) x[j] <= 1; }\n",
                 None, 1.0, id="inner sum over 1..i in a constraint"),
    pytest.param("int n = 3;\ndvar float+ x[1..n];\nmaximize sum(j in 1..n) x[j];\n"
                 "subject to { forall(k in 1..n) sum(i in 1..k) sum(j in i..k: j > i - 1) x[j] <= k; }\n",
                 None, 11 / 6, id="doubly nested dependent sums inside forall"),
    # Range bounds are constant expressions of any shape.
    pytest.param("range R = (-1)..2;\nfloat w[R] = ...;\ndvar float+ x[R];\nminimize sum(r in R) w[r] * x[r];\n"
                 "subject to { forall(r in R) x[r] >= r + 2; }\n", "w = [1, 2, 3, 4];\n", 1 + 4 + 9 + 16,
                 id="parenthesised negative range bound"),
    pytest.param("int n = ...;\nrange R = -(1)..maxl((n - 1) * 2, 0);\nfloat w[R] = ...;\ndvar float+ x[(0)..(n)];\n"
                 "minimize sum(r in R: r >= 0) w[r] * x[r];\nsubject to { forall(r in (0)..n) x[r] >= r; }\n",
                 "n = 2;\nw = [5, 1, 1, 1];\n", 0 + 1 + 2, id="range bounds with unary minus, maxl and parentheses"),
    # Names the generated program or Python itself uses are a user's names all the same.
    pytest.param('{string} np = ...;\nfloat c[np] = ...;\nfloat lambda = ...;\nrange class = 1..2;\n'
                 'float A_ub[class] = [1, 2];\ntuple P { float lo; }\nP from[np] = ...;\nint print = 3;\n'
                 'dvar float+ x[np];\nminimize sum(s in np) c[s] * x[s] + sum(k in class) A_ub[k] + print;\n'
                 'subject to { forall(s in np) x[s] >= lambda + from[s].lo; }\n',
                 'np = {"a", "b"};\nc = [1, 2];\nlambda = 1;\nfrom = [<1>, <2>];\n__x = 4;\n',
                 2 + 2 * 3 + 3 + 3, id="names of the generated program and Python keywords"),
]


@pytest.mark.parametrize("model, data, optimum", KNOWN_OPTIMA)
def test_small_model_reaches_its_optimum(tmp_path, model, data, optimum):
    result = run(tmp_path, model, data)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-6)


# Two variables whose flattened column names meet must stay two columns; the record names the
# later or smaller one apart.
MEETING_NAMES = [
    pytest.param('dvar float+ x_a;\n{string} S = {"a", "b"};\ndvar float+ x[S];\n'
                 'minimize x_a + 2 * x["a"] + 4 * sum(s in S) x[s];\n'
                 'subject to { x_a >= 1; forall(s in S) x[s] >= 2; x["a"] >= 3; }\n',
                 {"x_a#2": 1, "x_a": 3, "x_b": 2}, 1 + 6 + 20, id="scalar before an indexed variable"),
    pytest.param("dvar float+ x[1..1];\ndvar float+ x_1;\nminimize x_1 + 2 * x[1];\n"
                 "subject to { x_1 >= 1; x[1] >= 2; }\n", {"x_1": 2, "x_1#2": 1}, 5, id="scalar after"),
    pytest.param("dvar int+ x[1..2][1..2];\ndvar int+ x_1[1..2];\n"
                 "minimize sum(i in 1..2, j in 1..2) x[i][j] + 10 * sum(j in 1..2) x_1[j];\n"
                 "subject to { forall(i in 1..2, j in 1..2) x[i][j] >= i + j; forall(j in 1..2) x_1[j] >= j; }\n",
                 {"x_1_1": 2, "x_1_2": 3, "x_2_1": 3, "x_2_2": 4, "x_1#2_1": 1, "x_1#2_2": 2}, 42,
                 id="two indexed variables"),
    pytest.param('{string} A = {"a", "a_b"};\n{string} B = {"c", "b_c"};\ndvar float+ x[A][B];\n'
                 'minimize sum(a in A, b in B) x[a][b] + 10 * x["a_b"]["c"];\n'
                 'subject to { x["a"]["b_c"] >= 1; forall(b in B) x["a_b"][b] >= 2; }\n',
                 {"x_a_c": 0, "x_a_b_c": 1, "x_a_b_c#2": 2, "x_a_b_b_c": 2}, 5 + 20, id="indices of one variable"),
]


@pytest.mark.parametrize("model, solution, optimum", MEETING_NAMES)
def test_variables_whose_column_names_meet_stay_apart(tmp_path, model, solution, optimum):
    result = run(tmp_path, model)
    assert result["objective_value"] == pytest.approx(optimum)
    assert {k: pytest.approx(v) for k, v in result["solution"].items()} == solution


@pytest.mark.parametrize("place", ["objective", "constraint"])
def test_long_flat_sums_as_scripts_write_them(tmp_path, place):
    # 5,000 terms with mixed signs, over booleans: the optimum takes every term with a positive
    # coefficient.
    n = 5000
    coef = [(-1) ** (i // 3) * (i % 7 + 1) for i in range(n)]
    chain = " ".join(f"{'+' if c > 0 else '-'} {abs(c)} * v{i}" for i, c in enumerate(coef)).lstrip("+ ")
    decls = "".join(f"dvar boolean v{i};\n" for i in range(n))
    if place == "objective":
        model = decls + f"maximize {chain};\n"
    else:
        model = decls + f"dvar float z;\nmaximize z;\nsubject to {{\n  z <= {chain};\n}}\n"
    result = run(tmp_path, model)
    assert result["objective_value"] == pytest.approx(sum(c for c in coef if c > 0))
