"""Forms the generator writes soundly where a literal translation would be wrong: each case
fails on the faulty behaviour."""

import math

import pytest

from gurobi_run import execute, generate, run
from zemra.apigen import GurobiCodeGenerator
from zemra.zemra_kernel import OPLCompiler


def optimum(model, data=None):
    r = run(model, data)
    assert r["status"] == "OPTIMAL", r
    return r["objective_value"]


@pytest.mark.parametrize(
    "model, data, want",
    [
        # List data is read from the range's own start, for inline and data-given ranges.
        ("range R = 0..2; float p[R] = [5, 6, 7]; dvar float+ x[R];"
         "minimize sum(i in R) p[i] * x[i]; subject to { forall(i in R) x[i] >= i + 1; }", None, 5 + 12 + 21),
        ("range R = ...; float p[R] = ...; dvar float+ x[R];"
         "minimize sum(i in R) p[i] * x[i]; subject to { forall(i in R) x[i] >= 1; x[5] >= 2; }",
         "R = 4..5; p = [3, 10];", 3 + 20),
        ("int n = 2; float p[0..n] = [1, 2, 4]; dvar float+ x[0..n];"
         "minimize sum(i in 0..n) p[i] * x[i]; subject to { forall(i in 0..n) x[i] >= 1; }", None, 7),
        # Nested list data over two offset ranges.
        ("float m[2..3][0..1] = [[1, 2], [3, 4]]; dvar float+ y[2..3][0..1];"
         "minimize sum(i in 2..3, j in 0..1) m[i][j] * y[i][j];"
         "subject to { forall(i in 2..3, j in 0..1) y[i][j] >= 1; }", None, 10),
    ],
)
def test_range_start_is_honoured(model, data, want):
    assert math.isclose(optimum(model, data), want)


def test_variable_over_named_range_keeps_its_start():
    code = generate("range R = 0..2; dvar int+ x[R]; minimize sum(i in R) x[i]; subject to { x[0] >= 1; }")
    assert "x = model.addVars(range(0, 2 + 1)," in code
    assert optimum("range R = 0..2; dvar int+ x[R]; minimize sum(i in R) x[i]; subject to { x[0] >= 1; }") == 1


def test_field_position_comes_from_the_set_the_loop_runs_over():
    # Two tuple types whose field 'c' stands at different positions.
    model = """
    tuple A { int c; int d; }
    tuple B { int d; int c; }
    {A} SA = {<1, 100>};
    {B} SB = {<100, 2>, <100, 3>};
    dvar float+ x;
    minimize x;
    subject to { forall(t in SB) x >= t.c; }
    """
    assert optimum(model) == 3


def test_composite_subscript_is_written_whole():
    model = """
    int p[1..2] = [2, 1];
    float c[1..2] = [10, 1];
    dvar float+ x[1..2];
    minimize sum(i in 1..2) c[i] * x[i];
    subject to { forall(i in 1..2) x[p[i]] >= i; }
    """
    # x[p[1]] = x[2] >= 1 and x[p[2]] = x[1] >= 2.
    assert optimum(model) == 21


@pytest.mark.parametrize(
    "model, words",
    [
        ("dvar int+ x; dvar float+ y; minimize y; subject to { y >= (x >= 2 ? 1 : 0); }", "conditional"),
        ("dvar int+ x; dvar float+ y; minimize y; subject to { y >= maxl(x, 2); }", "maxl"),
        ("dvar float x; maximize x; subject to { x < 5; }", "Strict comparison '<'"),
        ("dvar float+ x; dvar float+ y; minimize x; subject to { x * y >= 1; }", "product of decision variables"),
        ("dvar float+ x; dvar float+ y; minimize x; subject to { x / y >= 1; }", "Division"),
    ],
)
def test_forms_without_an_exact_encoding_are_refused(model, words):
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError) as e:
        generate(model)
    assert words.lower() in str(e.value).lower()
    assert e.value.lineno == 1


def _forall_filtered_by(cond):
    num = lambda v: {"type": "number", "value": v}
    return {"declarations": [
        {"type": "dvar", "name": "k", "var_type": "int+"},
        {"type": "dvar_indexed", "name": "x", "var_type": "int+",
         "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}],
        "objective": {"type": "minimize", "expression": num(0)},
        "constraints": [{"type": "forall_constraint",
                         "iterators": [{"iterator": "i", "range": {"type": "range_specifier", "start": num(1), "end": num(3)}}],
                         "index_constraint": cond,
                         "constraint": {"type": "constraint", "op": "<=", "right": num(2),
                                        "left": {"type": "indexed_name", "name": "x",
                                                 "dimensions": [{"type": "name_reference_index", "name": "i"}]}}}]}


@pytest.mark.parametrize("cond", [
    {"type": "binop", "op": "<=", "left": {"type": "name", "value": "i"}, "right": {"type": "name", "value": "k"}},
    {"type": "binop", "op": ">=", "left": {"type": "indexed_name", "name": "x",
                                            "dimensions": [{"type": "name_reference_index", "name": "i"}]},
     "right": {"type": "number", "value": 1}},
    {"type": "not", "value": {"type": "name", "value": "k"}},
])
def test_index_condition_over_variables_is_refused(cond):
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match="Index constraint may not reference decision variables."):
        GurobiCodeGenerator(_forall_filtered_by(cond), None).generate_code()


@pytest.mark.parametrize(
    "model, want",
    [
        ("dvar int x; maximize x; subject to { x < 5; }", 4),
        ("dvar int x; minimize x; subject to { 5 < x; }", 6),
        ("dvar int x; minimize x; subject to { x > -2; }", -1),
        # Whole-valued float data: the program checks the built row.
        ("float k = 2.0; dvar int x; maximize x; subject to { k * x < 7; }", 3),
        # Fractional coefficients over integers: the row's values lie on a grid of step 0.5.
        ("float k = 0.5; dvar int x; maximize x; subject to { k * x < 7; }", 13),
        ("float k = 0.5; dvar int x; dvar int y; minimize x; subject to { y == 1; k * x + 0.25 * y > 1; }", 2),
    ],
)
def test_strict_comparisons_over_whole_rows_shift_by_one(model, want):
    code = generate(model)
    assert " < " not in code.split("# Constraints")[1].split("import time as _zm_time")[0].replace("'<'", "")
    assert optimum(model) == want


def test_data_values_survive_as_literals():
    ast = {"declarations": [
        {"type": "typed_set_external", "name": "S", "value_type": "string"},
        {"type": "parameter_external_explicit_indexed", "name": "p", "value_type": "float",
         "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
        {"type": "parameter_external_explicit", "name": "big", "value_type": "float"},
        {"type": "parameter_external_explicit", "name": "odd", "value_type": "float"},
        {"type": "parameter_external_explicit", "name": "keyed", "value_type": "float"},
        {"type": "dvar_indexed", "name": "x", "var_type": "float+",
         "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
    ], "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}}, "constraints": []}
    words = ["true", "false", "it's \"true\"", "a\\b\nc", "'); import os; ('"]
    data = {"S": {"elements": words}, "p": {w: float(i) for i, w in enumerate(words)},
            "big": float("inf"), "odd": float("nan"), "keyed": {1: None, 2.5: -0.0, (1, "false"): 3}}
    code = GurobiCodeGenerator(ast, data).generate_code()
    result, ns = execute(code)
    assert ns["S"] == words and ns["p"] == data["p"]
    assert ns["big"] == float("inf") and math.isnan(ns["odd"])
    assert ns["keyed"] == {1: None, 2.5: -0.0, (1, "false"): 3}
    assert sorted(ns["x"].keys()) == sorted(words)
    assert "import os" not in code.replace("'); import os; ('", "")


def test_typed_set_records_are_unwrapped_and_never_rebound():
    ast = {"declarations": [
        {"type": "typed_set_external", "name": "S", "value_type": "int"},
        {"type": "dvar_indexed", "name": "x", "var_type": "int+",
         "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
        {"type": "dvar_indexed", "name": "y", "var_type": "int+",
         "dimensions": [{"type": "named_set_dimension", "name": "S"},
                        {"type": "named_set_dimension", "name": "S"}]},
    ], "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}}, "constraints": []}
    code = GurobiCodeGenerator(ast, {"S": {"elements": [3, 4]}}).generate_code()
    assert code.count("\nS = ") == 1
    _, ns = execute(code)
    assert sorted(ns["x"].keys()) == [3, 4] and len(ns["y"]) == 4


def test_names_that_would_shadow_the_program_are_renamed():
    model = """
    int model = 3;
    int gp = 2;
    float GRB[1..2] = [1, 2];
    {string} math = {"a", "b"};
    int results = 1;
    int v = 1;
    int isinstance = 4;
    int lambda = 5;
    dvar float+ print[math];
    dvar int+ itertools;
    minimize sum(s in math) GRB[v] * print[s] + itertools;
    subject to {
      forall(s in math) print[s] >= model - gp + results;
      itertools >= isinstance + lambda;
    }
    """
    r = run(model)
    assert r["status"] == "OPTIMAL" and r["objective_value"] == 2 * 2 + 9
    assert set(r["solution"]) == {"print[a]", "print[b]", "itertools"}


def test_label_of_another_kind_gives_a_text_name():
    ast = {"declarations": [{"type": "dvar", "name": "x", "var_type": "int+"}],
           "objective": {"type": "minimize", "expression": {"type": "name", "value": "x"}},
           "constraints": [{"type": "constraint", "op": ">=", "label": 7,
                            "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 2}}]}
    result, ns = execute(GurobiCodeGenerator(ast, None).generate_code())
    assert ns["model"].getConstrByName("7").RHS == 2


def test_empty_dimension_list_is_refused():
    ast = {"declarations": [{"type": "dvar_indexed", "name": "x", "var_type": "int+", "dimensions": []}],
           "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}}, "constraints": []}
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match="no dimensions"):
        GurobiCodeGenerator(ast, None).generate_code()


def test_names_of_builtins_that_the_runtime_helpers_call_are_renamed():
    # 'any' bound by the model would change what the logical helpers compute.
    model = """
    int any = 1; int ValueError = 2; float _ZM_EPS = 3; int len = 4;
    dvar int x; dvar boolean open;
    minimize x + open;
    subject to { x >= any + ValueError + len; (x >= 7) => open == 1; x != 8; _ZM_EPS * x >= 1; }
    """
    assert optimum(model) == 8


@pytest.mark.parametrize(
    "decls, data, words",
    [
        ("range R = 1..3; float p[R] = ...;", "p = [1, 2, 3, 4];", "has 4 (items but 'R' expects|values, but its dimension 'R' has) 3"),
        ("range R = 1..3; float p[R] = ...;", "p = [1, 2];", "has 2 (items but 'R' expects|values, but its dimension 'R' has) 3"),
        ("int n = ...; float p[1..n][1..2] = ...;", "n = 2; p = [[1, 2], [3]];", r"has 1 (items but its dimension 2|value at p\[2\], but its dimension 1..2 has 2)"),
        ('{string} S = {"a", "b"}; float p[S] = ...;', "p = [1, 2, 3];", "has 3 (items but 'S' expects|values, but its dimension 'S' has) 2"),
        ("range R = ...; float p[R][1..2] = ...;", "R = 0..1; p = #[0: [1, 2], 1: [3, 4, 5]]#;", "has 3 items"),
        ('{string} S = {"a", "b"}; float p[S] = ...;', 'p = #["a": 1, "z": 2]#;', ".*names 'z'"),
        ("float p[1..2][1..2] = ...;", "p = #[<1, 1>: 1, <3, 1>: 2]#;", ".*names \\(3, 1\\)"),
    ],
)
def test_data_that_does_not_fit_its_dimensions_is_refused(decls, data, words):
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match="(?i)(the data of the )?parameter '?p'? " + words):
        generate(decls + " dvar float+ x; minimize x; subject to { }", data)


def test_long_flat_sums_stay_within_the_parser_limit():
    from gurobi_run import run_both

    n = 300
    terms = " + ".join(f"x[{i}]" for i in range(1, n + 1))
    mixed = " - ".join(f"{i % 3} * x[{i}]" for i in range(1, n + 1))
    model = (f"dvar float+ x[1..{n}]; minimize {terms};"
             f"subject to {{ forall(i in 1..{n}) x[i] >= i; x[1] + {mixed} <= 100000; }}")
    g, s = run_both(model)
    assert g["status"] == "OPTIMAL" and math.isclose(g["objective_value"], s["objective_value"])


@pytest.mark.parametrize("row, merged", [
    ("x + y >= 1", False),
    ("sum(i in 1..3) z[i] - z[1] <= 5", False),
    ("0.001*x + x - x == 0.001", True),
    ("0.001*x + x == x + 0.001", True),
    ("(x - x + y <= 1) || (y >= 2)", True),
    # a sum whose iterators name one variable many times, or a third term beside a sum's
    ("sum(i in 1..3, j in 1..2) z[i] <= 4", True),
    ("sum(i in 1..3) x <= 2", True),
    ("sum(i in 1..3) z[i] + sum(j in 1..3) z[j] - z[2] <= 4", True),
    ("sum(i in 1..3) 2*z[i] - sum(j in 1..3) z[j] <= 1", False),
    ("sum(i in 1..3, j in 1..3) (z[i] + z[j]) <= 1", True),
])
def test_like_terms_are_summed_in_the_program_only_where_a_variable_is_written_twice(row, merged):
    code = generate(f"dvar boolean x; dvar float+ y; dvar float+ z[1..3]; minimize y; subject to {{ {row}; }}")
    assert ("_zm_like(" in code) == merged


def test_ranges_that_depend_on_outer_loop_variables():
    from gurobi_run import run_both

    model = """
    int n = 3; dvar int+ x[1..n][1..n];
    maximize sum(i in 1..n, j in i..n) x[i][j] - sum(i in 1..n, j in 1..(i)) 2 * x[i][j];
    subject to {
      forall(i in 1..n, j in i..n) x[i][j] <= i + j;
      forall(i in 1..n) forall(j in 1..i) x[(i)][j] <= ((i));
    }
    """
    g, s = run_both(model)
    assert g["status"] == "OPTIMAL" and g["objective_value"] == s["objective_value"] == 12


def test_hostile_and_non_ascii_set_elements_are_data():
    import pathlib
    import tempfile

    marker = pathlib.Path(tempfile.mkdtemp()) / "ran"
    hostile = f"'); __import__('pathlib').Path({str(marker)!r}).touch(); ('"
    data = ('S = {"a\'b", "q\\"uo", "' + hostile.replace('"', '\\"') + '", "back\\\\slash", "a b", "\u00e9t\u00e9"};\n'
            "w = [1, 2, 3, 4, 5, 6];\n")
    model = ("{string} S = ...;\nfloat w[S] = ...;\ndvar float+ x[S];\nminimize sum(s in S) w[s] * x[s];\n"
             "subject to { forall(s in S) x[s] >= 1; ct: x[\"a'b\"] >= 2; }\n")
    r = run(model, data)
    assert not marker.exists()
    assert r["objective_value"] == 2 + 2 + 3 + 4 + 5 + 6
    assert r["solution"]["x[\u00e9t\u00e9]"] == 1 and len(r["solution"]) == 6


@pytest.mark.parametrize(
    "model, data",
    [
        # Keyed rows that are keyed themselves, in another order than the sets.
        ('{string} A = ...; {string} B = ...; float p[A][B] = ...; dvar float+ x[A][B];'
         'minimize sum(a in A, b in B) p[a][b] * x[a][b]; subject to { forall(a in A, b in B) x[a][b] >= 1; }',
         'A = {"u", "v"}; B = {"n", "e"}; p = #["v": #["e": 4, "n": 3]#, "u": #["e": 2, "n": 1]#]#;'),
        # A loop variable over a set of tuples compared with a tuple literal.
        ('tuple T { int a; string b; } {T} S = {<1, "x">, <2, "y">}; dvar float+ f[S];'
         'minimize sum(t in S) f[t]; subject to { forall(t in S: t == <2, "y">) f[t] >= 4;'
         'sum(t in S: t != <2, "y">) f[t] >= 6; }', None),
    ],
)
def test_keyed_rows_and_tuple_filters_agree_with_the_sparse_generator(model, data):
    from gurobi_run import run_both

    g, s = run_both(model, data)
    assert g["status"] == "OPTIMAL" and math.isclose(g["objective_value"], s["objective_value"])
    assert g["objective_value"] == 10


@pytest.mark.parametrize(
    "model, words",
    [
        ("dvar float+ x[1..3]; minimize x[1]; subject to { x[5] >= 2; }", "'x' has no index value 5"),
        ('{string} S = {"a", "b"}; dvar float+ x[S]; minimize x["a"]; subject to { x["c"] >= 2; }',
         "'x' has no index value 'c'"),
        ("float w[1..3] = [1, 2, 3]; dvar float+ x; minimize x; subject to { x >= w[4]; }",
         r"Parameter or variable 'w' with indices \[4\] not found in environment"),  # the sparse path's words
        ("tuple T { int a; string b; } {T} S = {<1, \"x\">}; dvar float+ f[S]; minimize f[<1, \"x\">];"
         "subject to { f[<2, \"x\">] >= 1; }", "'f' has no index value \\(2, 'x'\\)"),
    ],
)
def test_constant_subscripts_outside_their_dimension_are_refused(model, words):
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match=words) as e:
        generate(model)
    assert e.value.lineno == 1


@pytest.mark.parametrize("keyed", [
    'c = #[<"a", "b">: 2, <"b", "a">: 5]#;',
    'c = #["a": #["b": 2]#, "b": #["a": 5]#]#;',
])
def test_sums_read_keyed_data_that_leaves_out_only_filtered_entries(keyed):
    from gurobi_run import run_both

    model = """{string} S = ...; float w[S] = ...; float c[S][S] = ...;
    dvar float+ x[S]; dvar float+ y[S][S];
    minimize sum(s in S) w[s] * x[s] + sum(a in S, b in S: a != b) c[a][b] * y[a][b];
    subject to { forall(s in S) x[s] >= 1; forall(a in S, b in S) y[a][b] >= 1; }"""
    data = 'S = {"a", "b"}; w = #["a": 1, "b": 3]#; ' + keyed
    g, s = run_both(model, data)
    assert g["status"] == "OPTIMAL" and g["objective_value"] == s["objective_value"] == 1 + 3 + 2 + 5


def test_a_keyed_value_missing_inside_its_index_set_is_a_data_error():
    from zemra.model_faults import SemanticError

    model = """{string} S = ...; float w[S] = ...; dvar float+ x[S];
    minimize sum(s in S) w[s] * x[s]; subject to { forall(s in S) x[s] >= 1; }"""
    with pytest.raises(SemanticError, match="the data gives no value of 'w' for 'b'"):
        OPLCompiler().compile_model(model, 'S = {"a", "b", "c"}; w = #["a": 1, "c": 3]#;', solver="highs")


@pytest.mark.parametrize(
    "model, names",
    [
        ('tuple T { string a; string b; } {T} S = {<"a", "b,c">, <"a,b", "c">}; dvar int+ x[S];'
         'maximize sum(t in S) x[t]; subject to { x[<"a", "b,c">] <= 1; x[<"a,b", "c">] <= 2; }',
         {"x['a','b,c']": 1, "x['a,b','c']": 2}),
        ('{string} A = {"1", "1,2"}; {string} B = {"2,3", "3"}; dvar int+ y[A][B];'
         'maximize sum(a in A, b in B) y[a][b]; subject to { forall(a in A, b in B) y[a][b] <= 1; y["1"]["2,3"] <= 0; }',
         {"y['1','2,3']": 0, "y['1','3']": 1, "y['1,2','2,3']": 1, "y['1,2','3']": 1}),
    ],
)
def test_variables_whose_names_would_meet_stay_apart(model, names):
    assert run(model)["solution"] == names


@pytest.mark.parametrize("model, line", [
    ("dvar float+ x;\nminimize x;\nsubject to {\n  x >= abs(-2);\n}", 4),
    ("dvar float+ x;\nminimize abs(-2) + x;\nsubject to {\n  x >= 1;\n}", 2),
])
def test_a_form_without_a_program_text_names_its_line(model, line):
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match=r"^Unsupported function call 'abs' in expression\.$") as e:
        generate(model)
    assert e.value.lineno == line


@pytest.mark.parametrize(
    "model, data",
    [
        # A name declared only as a range is a set of values, not a number.
        ("range R = 2..4; dvar int+ x; maximize x + R; subject to { x <= 1; }", None),
        ("range R = ...; dvar int+ x; maximize x; subject to { x <= R; }", "R = 2..4;"),
    ],
)
def test_a_range_used_as_a_number_is_refused(model, data):
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match=r"^Undeclared variable or unhandled context: R$") as e:
        generate(model, data)
    assert e.value.lineno == 1


DATA_MISTAKES = [
    # an array under a key of a parameter over one set
    ('{string} S = ...; float p[S] = ...;\ndvar float+ x[S];\nminimize sum(s in S) p[s] * x[s];\nsubject to { }',
     'S = {"a", "b"};\np = #["a": [2.0], "b": 3]#;',
     r"Parameter 'p' declared as 1-D over 'S' expects scalar values per key, but data provides an array for key 'a'\. "
     r"Use scalar values \(e\.g\., 2\.0\), not \[2\.0\]\.", None),
    # a tuple whose field names no element of the set the variable is indexed by
    ('{string} Slots = {"A", "B"};\ntuple T { string name; string slot; }\n{T} Ts = {<"t1", "A">, <"t2", "Z">};\n'
     'dvar float+ x[Slots];\nminimize sum(s in Slots) x[s];\nsubject to {\n  forall(t in Ts) x[t.slot] >= 1;\n}',
     None, r"Index \['Z'\] for 'x' is out of declared domain.*\('t2', 'Z'\) of 'Ts'", 7),
    # a divisor that the data fixes at zero
    ("int q = 0;\ndvar float+ x;\nminimize x;\nsubject to {\n  x >= 1 / q;\n}", None, "Division by zero", 5),
    ("float q = 2;\ndvar float+ x;\nminimize x;\nsubject to {\n  x >= 1 / (q - 2 * 1);\n}", None, "Division by zero", 5),
]


@pytest.mark.parametrize("model, data, words, line", DATA_MISTAKES)
def test_mistakes_in_data_are_semantic_errors_at_generation(model, data, words, line):
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match=words) as e:
        generate(model, data)
    assert e.value.lineno == line


def test_a_filtered_loop_may_skip_tuples_outside_the_index_set():
    model = """
    {string} Slots = {"A", "B"};
    tuple T { string name; string slot; }
    {T} Ts = {<"t1", "A">, <"t2", "Z">};
    dvar float+ x[Slots];
    minimize sum(s in Slots) x[s];
    subject to { forall(t in Ts: t.slot != "Z") x[t.slot] >= 1; }
    """
    assert optimum(model) == 1


@pytest.mark.parametrize(
    "kind, words",
    [
        ("parameter_external", "Parameter 'p' declared in .mod but not found in .dat file. "
                               "Add '= ...;' to explicitly declare it as external if intended."),
        ("parameter_external_indexed", "Parameter 'p' declared in .mod but not found in .dat file. "
                                       "Add '= ...;' to explicitly declare it as external if intended."),
        ("parameter_external_explicit", "Parameter 'p' declared with '= ...' in .mod but not found in .dat file."),
        ("parameter_external_explicit_indexed",
         "Parameter 'p' declared with '= ...' in .mod but not found in .dat file."),
    ],
)
def test_an_external_parameter_without_data_is_named_at_its_declaration(kind, words):
    from zemra.model_faults import SemanticError

    # Used or not, the parameter without data stops the generation at its own line.
    ast = {"declarations": [{"type": kind, "name": "p", "lineno": 3}, {"type": "dvar", "name": "x", "var_type": "int+"}],
           "objective": {"type": "minimize", "expression": {"type": "name", "value": "x"}}, "constraints": []}
    with pytest.raises(SemanticError) as e:
        GurobiCodeGenerator(ast, {}).generate_code()
    assert e.value.lineno == 3 and words in str(e.value)


def test_an_empty_forall_body_gives_a_program_that_runs():
    model = ("range I = 1..3; dvar int+ x[I]; minimize sum(i in I) x[i]; subject to {"
             " forall(i in I) { } forall(i in I, j in I: i < j) { forall(k in I) { } } forall(i in I) x[i] >= 1; }")
    assert optimum(model) == 3


@pytest.mark.parametrize(
    "model, data, want",
    [
        # Rows of data alone are added up, not counted term by term.
        ("range I = 1..3; int p[I] = [1, 2, 4]; dvar int+ x; minimize x; subject to { x >= 1; sum(i in I) p[i] >= 7; }",
         None, 1),
        ("range I = 1..3; int p[I] = [1, 2, 4]; dvar int+ x; minimize x; subject to { x >= 1; sum(i in I) p[i] >= 8; }",
         None, None),
        # through a constant decision expression
        ("range I = 1..3; int p[I] = [1, 2, 4]; dexpr float d = sum(i in I) p[i];"
         "dvar int+ x; minimize x; subject to { x >= 1; d >= 7; d + x >= 8; }", None, 1),
        ("int a = 1; int b = 2; dexpr int d = a + b; dvar int+ x; minimize x; subject to { d == 3; x >= d; }", None, 3),
        # counts of data still count
        ("range I = 1..3; int p[I] = [0, 2, 4]; dvar int+ x; minimize x; subject to { x >= sum(i in I) (p[i] > 1); }",
         None, 2),
    ],
)
def test_rows_without_variables_use_the_arithmetic_of_every_row(model, data, want):
    r = run(model, data)
    if want is None:
        assert r["status"] == "INFEASIBLE", r
    else:
        assert r["status"] == "OPTIMAL" and math.isclose(r["objective_value"], want), r


@pytest.mark.parametrize(
    "model, data",
    [
        # keyed rows of a parameter whose second dimension is a range with an expression bound
        ("int n = 3; range R = 1..n - 1; range C = 1..2; float q[C][R] = ...; dvar float+ x[C][R];"
         "minimize sum(c in C, r in R) q[c][r] * x[c][r]; subject to { forall(c in C, r in R) x[c][r] >= 1; }",
         "q = #[1: [1, 2], 2: [3, 4]]#;"),
        # a decision expression over a set of tuples called with tuples written out
        ("tuple P { int a; int b; } {P} Ps = {<1, 2>, <3, 4>}; dvar float+ x[Ps];"
         "dexpr float d[p in Ps] = p.a * x[p]; minimize d[<1, 2>] + d[<3, 4>];"
         "subject to { forall(p in Ps) x[p] >= p.b; }", None),
    ],
)
def test_forms_the_sparse_generator_solves_are_solved_alike(model, data):
    import warnings

    from gurobi_run import run_both

    with warnings.catch_warnings():
        warnings.simplefilter("error", SyntaxWarning)
        g, s = run_both(model, data)
    assert g["status"] == s["status"] == "OPTIMAL" and math.isclose(g["objective_value"], s["objective_value"])


def test_a_sum_filter_over_keyed_data_is_guarded_in_its_own_generator():
    from gurobi_run import run_both
    from zemra.model_faults import SemanticError

    model = ("int n = 3; range R = 1..n - 1; float q[R] = ...; range I = 1..2; dvar float+ x[I][R];"
             "minimize sum(i in I) sum(j in R: q[j] > 0) x[i][j]; subject to { forall(i in I, j in R) x[i][j] >= 1; }")
    # q has no entry for 2, which lies in R: the filter reads a value the data leaves out.
    with pytest.raises(SemanticError, match="the data gives no value of 'q' for 2"):
        generate(model, "q = #[1: 1]#;")
    # The filter reads q[3], outside q's index set: as on the sparse path, the whole term of the
    # enclosing sum is passed over (a filter is read whole before its sum takes a term).
    model = model.replace("sum(j in R: q[j] > 0)", "sum(j in 1..3: q[j] > 0)")
    for data in ("q = #[1: 1, 2: 0]#;", "q = [1, 0];"):
        g, s = run_both(model, data)
        assert g["objective_value"] == s["objective_value"] == 0


def test_names_longer_than_gurobi_takes_are_fitted():
    long = "a" * 300
    model = (f'{{string}} S = {{"{long}", "b"}};\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n'
             'subject to {\n  forall(s in S) ct: x[s] >= 1;\n  forall(s in S) (x[s] >= 2) => (x[s] >= 3);\n}')
    r, ns = execute(generate(model))
    assert r["status"] == "OPTIMAL" and r["objective_value"] == 2
    m = ns["model"]
    names = [v.VarName for v in m.getVars()] + [c.ConstrName for c in m.getConstrs()] + \
            [g.GenConstrName for g in m.getGenConstrs()]
    assert all(len(n.encode()) <= 255 for n in names)
    assert len(set(v.VarName for v in m.getVars())) == m.NumVars
    assert "x[b]" in names and "ct[b]" in names


def test_names_made_of_several_long_parts_are_fitted():
    a, b = "p" * 150, "q" * 150
    model = (f'{{string}} A = {{"{a}"}}; {{string}} B = {{"{b}", "r"}};\ndvar float+ x[A][B];\n'
             'minimize sum(i in A, j in B) x[i][j];\nsubject to { forall(i in A, j in B) ct: x[i][j] >= 1; }')
    r, ns = execute(generate(model))
    assert r["status"] == "OPTIMAL" and r["objective_value"] == 2
    names = [v.VarName for v in ns["model"].getVars()] + [c.ConstrName for c in ns["model"].getConstrs()]
    assert all(len(n.encode()) <= 255 for n in names) and len(set(names)) == 4


def test_loops_beyond_what_python_nests():
    from zemra.model_faults import SemanticError

    # 25 dependent iterators of one forall: one loop over a generator of their tuples.
    its = ", ".join(f"j{k} in {f'j{k - 1}' if k else 1}..2" for k in range(25))
    assert optimum(f"dvar int+ x; maximize x; subject to {{ forall({its}: j24 == 2) x <= j0 + 3; }}") == 4
    # 25 nested forall statements: refused at the model's line.
    body = "x >= 0;"
    for k in range(25):
        body = f"forall(i{k} in 1..1) {{ {body} }}"
    with pytest.raises(SemanticError, match="nested more than 18 deep") as e:
        generate(f"dvar int+ x;\nminimize x;\nsubject to {{\n  {body}\n}}")
    assert e.value.lineno == 4
