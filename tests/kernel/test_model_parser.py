"""Syntax trees of model texts: every construct against a hand-written expected tree."""

import subprocess
import sys

import pytest

from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLLexer, OPLParser, OPLSyntaxError


def parse_model(text):
    return OPLParser().parse(OPLLexer().tokenize(text))


# Declarations shared by the expression and constraint cases (lines 1 to 4).
PRE = """int n = 3; range R = 1..n; {string} S = {"a", "b"};
tuple T { int a; string b; } {T} TS = ...; T arr[S] = ...;
float p[R] = ...; float q[S][R] = ...; dvar float x[R]; dvar boolean b; dvar int y;
dvar boolean bb[R]; dvar float z[S, R];
"""


def num(v):
    return {"type": "number", "value": v}


def name(v, **extra):
    return {"type": "name", "value": v, **extra}


def ref(v):
    return {"type": "name_reference_index", "name": v}


def idx(v):
    return {"type": "number_literal_index", "value": v}


def ix(nm, *dims, **extra):
    return {"type": "indexed_name", "name": nm, "dimensions": list(dims), **extra}


def binop(op, left, right):
    node = {"type": "binop", "op": op, "left": left, "right": right}
    if op in ("<=", ">=", "==", "!=", "<", ">"):
        node["sem_type"] = "boolean"
    return node


def it(i, rng):
    return {"iterator": i, "range": rng}


NR = {"type": "named_range", "name": "R"}
NS = {"type": "named_set", "name": "S"}
NTS = {"type": "named_set", "name": "TS"}
TRUE = {"type": "boolean_literal", "value": True, "sem_type": "boolean"}


def objective_of(text):
    return parse_model(PRE + "minimize " + text + ";")["objective"]["expression"]


def constraints_of(text):
    return parse_model(PRE + "subject to {\n" + text + "\n}")["constraints"]


EXPRESSIONS = [
    ("3", num(3)),
    ("2.5", num(2.5)),
    ("1e3", num(1000.0)),
    ("-4", num(-4)),
    ('"s"', {"type": "string_literal", "value": "s"}),
    ("true", {"type": "boolean_literal", "value": True}),
    ("y", name("y")),
    ("b", name("b", sem_type="boolean")),
    ("n", name("n")),
    ("x[1]", ix("x", idx(1))),
    ("bb[2]", ix("bb", idx(2), sem_type="boolean")),
    ('z["a", 1]', ix("z", {"type": "string_literal", "value": "a"}, idx(1))),
    ('z["a"][n]', ix("z", {"type": "string_literal", "value": "a"}, ref("n"))),
    ("x[n - 1]", ix("x", binop("-", name("n"), num(1)))),
    ("x[-1]", ix("x", idx(-1))),
    ("-y", {"type": "uminus", "value": name("y")}),
    ("y - 2 * y / 4", binop("-", name("y"), binop("/", binop("*", num(2), name("y")), num(4)))),
    ("(y + 1) * 2", binop("*", {"type": "parenthesized_expression", "expression": binop("+", name("y"), num(1))},
                          num(2))),
    ("y - 1 - 2", binop("-", binop("-", name("y"), num(1)), num(2))),
    ("sum(i in R) p[i] * x[i] + 1",
     binop("+", {"type": "sum", "iterators": [it("i", NR)], "expression": binop("*", ix("p", ref("i")), ix("x", ref("i")))},
           num(1))),
    ("sum(i in 1..n, s in S: i != 2) q[s][i]",
     {"type": "sum",
      "iterators": [it("i", {"type": "range_specifier", "start": num(1), "end": name("n")}), it("s", NS)],
      "index_constraint": binop("!=", name("i"), num(2)),
      "expression": ix("q", ref("s"), ref("i"))}),
    ("sum(i in n - 2..n) x[i]",
     {"type": "sum", "iterators": [it("i", {"type": "range_specifier", "start": binop("-", name("n"), num(2)),
                                            "end": name("n")})], "expression": ix("x", ref("i"))}),
    ("sum(i, j in R) x[i]", {"type": "sum", "iterators": [it("i", NR), it("j", NR)], "expression": ix("x", ref("i"))}),
    ("sum(i in R) sum(j in i..n) x[j]",
     {"type": "sum", "iterators": [it("i", NR)],
      "expression": {"type": "sum", "iterators": [it("j", {"type": "range_specifier", "start": name("i"), "end": name("n")})],
                     "expression": ix("x", ref("j"))}}),
    ("minl(y, 3, n)", {"type": "minl", "args": [name("y"), num(3), name("n")]}),
    ("maxl(1, 2.5)", {"type": "maxl", "args": [num(1), num(2.5)]}),
    ("n > 2 ? y : 0", {"type": "conditional", "condition": binop(">", name("n"), num(2)), "then": name("y"), "else": num(0)}),
    ("sum(t in TS) t.a * x[t.a]",
     {"type": "sum", "iterators": [it("t", NTS)],
      "expression": binop("*", {"type": "field_access", "base": name("t", sem_type="T"), "field": "a"},
                          ix("x", {"type": "field_access_index", "base": name("t", sem_type="T"), "field": "a"}))}),
    ('arr["a"].a', {"type": "field_access", "field": "a",
                    "base": ix("arr", {"type": "string_literal", "value": "a"}, sem_type="T")}),
    ("sqrt(y)", {"type": "funcall", "name": "sqrt", "args": [name("y")], "lineno": 5}),
    ("min(i in R) x[i]", {"type": "min_agg", "iterators": [it("i", NR)], "expression": ix("x", ref("i"))}),
    ("!(y >= 1) && b || y == 0",
     {"type": "or",
      "left": {"type": "and",
               "left": {"type": "not", "value": {"type": "parenthesized_expression",
                                                 "expression": binop(">=", name("y"), num(1))}},
               "right": name("b", sem_type="boolean")},
      "right": binop("==", name("y"), num(0))}),
    ("y >= 1 => b", {"type": "implies", "left": binop(">=", name("y"), num(1)), "right": name("b", sem_type="boolean")}),
]


@pytest.mark.parametrize("text, expected", EXPRESSIONS, ids=[e[0] for e in EXPRESSIONS])
def test_expression_trees(text, expected):
    assert objective_of(text) == expected


def test_int_and_float_literals_stay_apart():
    assert type(objective_of("2")["value"]) is int
    assert type(objective_of("2.0")["value"]) is float


def test_tuple_literal_subscript():
    # A tuple-indexed parameter: q over a set of tuples.
    tree = parse_model(PRE + 'float w[TS] = ...; minimize w[<1, "a">];')
    assert tree["objective"]["expression"] == ix(
        "w", {"type": "tuple_literal", "elements": [num(1), {"type": "string_literal", "value": "a"}]})


DECLARATIONS = [
    ("dvar float x;", {"type": "dvar", "name": "x", "var_type": "float"}),
    ("dvar int+ x;", {"type": "dvar", "name": "x", "var_type": "int+"}),
    ("dvar float+ x[1..3];", {"type": "dvar_indexed", "name": "x", "var_type": "float+",
                              "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}),
    ("range R = 1..2; {int} K = {4, 5}; dvar boolean x[R][K];",
     {"type": "dvar_indexed", "name": "x", "var_type": "boolean",
      "dimensions": [{"type": "named_range_dimension", "name": "R"}, {"type": "named_set_dimension", "name": "K"}]}),
    ("int n = 4;", {"type": "parameter_inline", "name": "n", "value": 4}),
    ("int n = 4; float h = n / 2 + 1;", {"type": "parameter_inline", "name": "h", "value": 3.0}),
    ('string s = "abc";', {"type": "parameter_inline", "name": "s", "value": "abc"}),
    ("float c[1..3] = [1, -2.5, 3];", {"type": "parameter_inline_indexed", "name": "c", "value": [1, -2.5, 3],
                                       "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}),
    ('{string} K = {"a", "b"}; float c[K][1..2] = #["a": [1, 2], "b": [3, 4]]#;',
     {"type": "parameter_inline_indexed", "name": "c", "value": {"a": [1, 2], "b": [3, 4]}}),
    ("int m[1..2][1..2] = [[1, 2], [3, 4]];", {"type": "parameter_inline_indexed", "name": "m", "value": [[1, 2], [3, 4]]}),
    ("int n;", {"type": "parameter_external", "name": "n"}),
    ("int n = ...;", {"type": "parameter_external_explicit", "name": "n"}),
    ("{int} K = ...; float c[K];", {"type": "parameter_external_indexed", "name": "c"}),
    ("{int} K = ...; float c[K] = ...;", {"type": "parameter_external_explicit_indexed", "name": "c",
                                          "dimensions": [{"type": "named_set_dimension", "name": "K"}]}),
    ("int n = 2; range R = 0..n+1;", {"type": "range_declaration_inline", "name": "R", "start": num(0),
                                      "end": binop("+", name("n"), num(1))}),
    ("range R = ...;", {"type": "range_declaration_external", "name": "R"}),
    ("{int} K = {1, 3};", {"type": "typed_set", "name": "K", "value": [1, 3]}),
    ('{string} K = {"a"};', {"type": "typed_set", "name": "K", "value": ["a"]}),
    ("{float} K = ...;", {"type": "typed_set_external", "name": "K"}),
    ("{string} K;", {"type": "typed_set_external", "name": "K"}),
    ("tuple P { int a; float b; string c; }",
     {"type": "tuple_type", "name": "P", "fields": [{"name": "a", "type": "int"}, {"name": "b", "type": "float"},
                                                    {"name": "c", "type": "string"}]}),
    ('tuple P { int a; string b; } {P} K = {<1, "x">, <2, "y">};',
     {"type": "set_of_tuples", "name": "K", "tuple_type": "P",
      "value": [{"elements": [1, "x"]}, {"elements": [2, "y"]}]}),
    ("tuple P { int a; } {P} K = ...;", {"type": "set_of_tuples_external", "name": "K", "tuple_type": "P"}),
    ("tuple P { int a; } {string} K = ...; P arr[K] = ...;",
     {"type": "tuple_array_external", "name": "arr", "tuple_type": "P", "index_set": "K"}),
    ('tuple P { int a; float f; } {string} K = {"u"}; P arr[K] = [<1, 2.5>];',
     {"type": "tuple_array", "name": "arr", "tuple_type": "P", "index_set": "K", "value": [(1, 2.5)]}),
    ("dvar float x; dexpr float e = 2 * x;",
     {"type": "dexpr", "name": "e", "var_type": "float", "expression": binop("*", num(2), name("x"))}),
]


@pytest.mark.parametrize("text, expected", DECLARATIONS, ids=[d[0] for d in DECLARATIONS])
def test_declaration_records(text, expected):
    last = parse_model(text)["declarations"][-1]
    assert {k: last[k] for k in expected} == expected


def test_declarations_carry_their_line_and_keep_text_order():
    tree = parse_model("int a = ...;\n\n{int} K = ...;\nfloat c[K] = ...;\n")
    assert [(d["name"], d["lineno"]) for d in tree["declarations"]] == [("a", 1), ("K", 3), ("c", 4)]


def test_root_and_objective_records():
    tree = parse_model("dvar float x; maximize x;")
    assert set(tree) == {"declarations", "objective", "constraints"}
    assert tree["objective"] == {"type": "maximize", "expression": name("x"), "lineno": 1}
    assert tree["constraints"] == []
    # Without an objective the model is a feasibility problem.
    assert parse_model("dvar float x; subject to { x >= 1; }")["objective"] == {"type": "minimize",
                                                                               "expression": num(0)}


CONSTRAINTS = [
    ("x[1] <= 3;", [{"type": "constraint", "op": "<=", "left": ix("x", idx(1)), "right": num(3)}]),
    ("cap: y >= n;", [{"type": "constraint", "op": ">=", "left": name("y"), "right": name("n"), "label": "cap"}]),
    ("(y == 2);", [{"type": "constraint", "op": "==", "left": name("y"), "right": num(2)}]),
    ("forall(i in R) x[i] < 5;",
     [{"type": "forall_constraint", "iterators": [it("i", NR)],
       "constraint": {"type": "constraint", "op": "<", "left": ix("x", ref("i")), "right": num(5)}}]),
    ("forall(i in R, s in S: i > 1) { z[s][i] != 1; lim: z[s][i] >= 0; }",
     [{"type": "forall_constraint", "iterators": [it("i", NR), it("s", NS)],
       "index_constraint": binop(">", name("i"), num(1)),
       "constraints": [
           {"type": "constraint", "op": "!=", "left": ix("z", ref("s"), ref("i")), "right": num(1)},
           {"type": "constraint", "op": ">=", "left": ix("z", ref("s"), ref("i")), "right": num(0), "label": "lim",
            "label_template": {"name": "lim", "iterators": ["i", "s"]}}]}]),
    ("forall(i in R) forall(j in R: j > i) c: x[i] + x[j] <= 1;",
     [{"type": "forall_constraint", "iterators": [it("i", NR)],
       "constraint": {"type": "forall_constraint", "iterators": [it("j", NR)],
                      "index_constraint": binop(">", name("j"), name("i")),
                      "constraint": {"type": "constraint", "op": "<=", "left": binop("+", ix("x", ref("i")), ix("x", ref("j"))),
                                     "right": num(1), "label": "c",
                                     "label_template": {"name": "c", "iterators": ["i", "j"]}}}}]),
    ("b => y >= 2;",
     [{"type": "implication_constraint", "antecedent": name("b", sem_type="boolean"),
       "consequent": binop(">=", name("y"), num(2))}]),
    ("y <= 1 || y >= 3;",
     [{"type": "constraint", "op": "==", "right": TRUE,
       "left": {"type": "or", "left": binop("<=", name("y"), num(1)), "right": binop(">=", name("y"), num(3))}}]),
    ("!b;", [{"type": "constraint", "op": "==", "right": TRUE, "left": {"type": "not", "value": name("b", sem_type="boolean")}}]),
    ("(y >= 1) == b;", [{"type": "constraint", "op": "==", "right": name("b", sem_type="boolean"),
                         "left": {"type": "parenthesized_expression", "expression": binop(">=", name("y"), num(1))}}]),
]


def without_lines(nodes, line):
    """The constraint nodes without their "lineno", which must be `line` on every one."""
    out = []
    for n in nodes:
        n = dict(n)
        assert n.pop("lineno") == line, n
        if "constraint" in n:
            n["constraint"] = without_lines([n["constraint"]], line)[0]
        if "constraints" in n:
            n["constraints"] = without_lines(n["constraints"], line)
        out.append(n)
    return out


@pytest.mark.parametrize("text, expected", CONSTRAINTS, ids=[c[0] for c in CONSTRAINTS])
def test_constraint_nodes(text, expected):
    line = PRE.count("\n") + 2
    assert without_lines(constraints_of(text), line) == expected


def test_decision_expressions_are_expanded_where_used():
    tree = parse_model(PRE + """dexpr float tot = sum(i in R) p[i] * x[i];
dexpr float twice[j in R] = 2 * x[j] + p[j];
dexpr float f[t in TS] = x[t.a];
maximize tot + twice[n - 1];
subject to { forall(u in TS) f[u] >= 1; }""")
    decls = {d["name"]: d for d in tree["declarations"]}
    assert decls["tot"]["type"] == "dexpr" and decls["twice"]["type"] == "dexpr_indexed"
    paren = lambda e: {"type": "parenthesized_expression", "expression": e}
    tot = {"type": "sum", "iterators": [it("i", NR)], "expression": binop("*", ix("p", ref("i")), ix("x", ref("i")))}
    sub = binop("-", name("n"), num(1))
    twice = binop("+", binop("*", num(2), ix("x", sub)), ix("p", sub))
    assert tree["objective"]["expression"] == binop("+", paren(tot), paren(twice))
    field = {"type": "field_access_index", "base": name("u", sem_type="T"), "field": "a"}
    assert tree["constraints"][0]["constraint"]["left"] == paren(ix("x", field))


def test_forall_label_goes_on_the_forall_node():
    (f,) = constraints_of("all: forall(i in R) x[i] >= 0;")
    assert f["label"] == "all" and "label" not in f["constraint"]


def test_tree_is_plain_python_data():
    def walk(v):
        assert type(v) in (dict, list, tuple, str, int, float, bool, type(None))
        if isinstance(v, dict):
            assert all(type(k) is str for k in v)
            for x in v.values():
                walk(x)
        elif isinstance(v, (list, tuple)):
            for x in v:
                walk(x)

    walk(parse_model(PRE + "minimize sum(t in TS) t.a * x[t.a]; subject to { forall(i in R) x[i] <= p[i]; }"))


SEMANTIC_ERRORS = [
    ("dvar float x;\nminimize x + w;", 2, "'w' is not declared"),
    ("int n = 1;\nint n = 2;", 2, "declared twice (first on line 1)"),
    ("dvar float x;\ntuple x { int a; }", 2, "declared twice"),
    ("dvar float x[1..2];\nsubject to { forall(x in 1..2) x >= 0; }", 2, "hides the name declared on line 1"),
    ("dvar float x[1..2];\nminimize x[1][2];", 2, "1 dimension but 2 subscripts"),
    ("int n = 2;\nminimize n[1];", 2, "not an array"),
    ("tuple P { int a; } {P} K = ...;\nminimize sum(k in K) k.c;", 2, "has no field 'c'"),
    ("int n = 2;\nminimize n.a;", 2, "not a tuple"),
    ("int m = ...;\nint n = m + 1;", 2, "must be a constant"),
    ("int n = 2;\ndvar float x[n];", 2, "not a range or a set"),
    ("dvar float x;\nsubject to {\n  x + 1;\n}", 3, "comparison or a logical expression"),
    ("dvar float x;\nminimize foo(x);", 2, "unknown function 'foo'"),
    ("tuple P { int a; }\n{P} K = {<1, 2>};", 2, "has 2 values but type 'P' has 1 field"),
    ("dvar float x[1..3];\ndexpr float e[j in 1..3] = sum(i in 1..3) x[i] * j;\nsubject to {\n"
     "forall(i in 1..3) e[i] >= 0; }", 4, "its body has its own iterator 'i'"),
    ("dvar float x[1..3];\ndexpr float e[j in 1..3] = x[j];\nminimize e;", 3, "needs 1 subscript"),
    ("dvar int k;\ndvar float x[1..3];\nminimize x[k];", 3, "a subscript cannot depend on the decision variable 'k'"),
    ("dvar int k;\ndvar float x[1..3];\nminimize sum(i in 1..3: i <= k) x[i];", 3,
     "a filter cannot depend on the decision variable 'k'"),
    ("dvar int k;\nrange R = 1..k;", 2, "a range's bounds cannot depend"),
]


@pytest.mark.parametrize("text, line, fragment", SEMANTIC_ERRORS, ids=[s[2] for s in SEMANTIC_ERRORS])
def test_semantic_errors_carry_the_line(text, line, fragment):
    with pytest.raises(SemanticError) as e:
        parse_model(text)
    assert e.value.lineno == line
    assert fragment in str(e.value)


SYNTAX_ERRORS = [
    # A statement that stops short at the end of a line is reported on that line.
    ("dvar float x\nminimize x;", 1, "expected ';' at the end of the line, but found 'minimize' on line 2"),
    ("dvar float x;\nminimize (x + ;", 2, "unexpected ';', expected an expression"),
    ("dvar float x;\nsubject to {\n  x >= 1\n}", 3, "expected ';' at the end of the line, but found '}' on line 4"),
    ("dvar float x;\nminimize x +\n\n  ;", 2, "expected an expression at the end of the line"),
    ("dvar float x\n", 1, "found end of input"),
    ("dvar float x;\nfoo bar;", 2, "unexpected 'foo'"),  # a statement's first token is its own line
    ("{int} S = {1};\ndvar float x;\nsubject to {\n  forall(ordered i, j in S) x >= i;\n}", 4,
     "'ordered' is not supported"),
    ("dvar float x;\nsubject to { 1 <= x <= 3; }", 2, "chained comparison"),
    ("dvar float x;\nexecute { }", 2, "'execute' is not supported"),
    ("dvar int x;\nminimize x mod 2;", 2, "'mod' is not supported"),
    ("{int} K = {1};\nminimize card(K);", 2, "'card' is not supported"),
    ("dvar float x in 0..3;", 1, "bounds written on a dvar"),
    ("dvar float x, y;", 1, "several names"),
    ("dvar float x;\nminimize x;\nmaximize x;", 3, "only one objective"),
    ("dvar float x;\nminimize x;\n", None, None),  # a valid control
    ("tuple P { int a; }\n{P} K = ...;\nsubject to { forall(<a> in K) a >= 0; }", 3, "tuple patterns"),
    ("dvar float x;\nminimize +x;", 2, "unary '+'"),
    ("dvar float x;\nsubject to { x >= 1 <=> x <= 2; }", 2, "'<=>' is not supported"),
    ("dvar float x[1..2];\nsubject to { forall(i in 1..2) ct[i]: x[i] >= 0; }", 2, "indexed constraint labels"),
    ("minimize 99999999999999999999;", 1, "too large"),
    ("dvar float x;\nminimize x;\nsubject to { x >= 1 x <= 2; }", 3, "unexpected 'x', expected ';'"),
]


@pytest.mark.parametrize("text, line, fragment", SYNTAX_ERRORS, ids=[str(s[2]) for s in SYNTAX_ERRORS])
def test_syntax_errors_name_line_token_and_expectation(text, line, fragment):
    if line is None:
        parse_model(text)
        return
    with pytest.raises(OPLSyntaxError) as e:
        parse_model(text)
    assert e.value.lineno == line
    assert fragment in str(e.value) and f"line {line}" in str(e.value)
    assert "\n" not in str(e.value)


# Every form that nests to the right, a million links deep: each is refused with its line, and
# runs in a child process so that a stack overflow fails the test instead of ending pytest.
_DEEP = 10**6
_DEEP_MODELS = {
    "implications": "subject to { " + "x >= 1 => " * _DEEP + "x >= 2; }",
    "conditionals in else": "minimize " + "a ? 1 : " * _DEEP + "2;",
    "conditionals in then": "minimize " + "a ? " * _DEEP + "1" + " : 2" * _DEEP + ";",
    "parentheses": "minimize " + "(" * _DEEP + "x" + ")" * _DEEP + ";",
    "unary minus": "minimize " + "- " * _DEEP + "x;",
    "not": "subject to { " + "!" * _DEEP + "(x >= 1); }",
    "tuple literals": "minimize " + "<" * _DEEP + "1" + ">" * _DEEP + ";",
    "sums": "minimize " + "".join(f"sum(i{k} in 1..1) " for k in range(_DEEP // 10)) + "x;",
    "literal lists": "float p[1..1] = " + "[" * _DEEP + "1" + "]" * _DEEP + ";",
}
_DEEP_DATA = {
    "data lists": "p = " + "[" * _DEEP + "1" + "]" * _DEEP + ";",
    "data sets": "p = " + "{" * _DEEP + "1" + "}" * _DEEP + ";",
    "data tuples": "p = " + "<" * _DEEP + "1" + ">" * _DEEP + ";",
    "data keyed rows": "p = " + "#[1: " * _DEEP + "1" + "]#" * _DEEP + ";",
}
_DEEP_CHILD = """
import sys
from zemra.zemra_kernel import OPLCompiler, OPLSyntaxError
model, data = sys.stdin.read().split("\\0")
try:
    OPLCompiler().compile_model(model, data or None)
except OPLSyntaxError as e:
    print("refused", e.lineno, e)
"""


@pytest.mark.parametrize("form", list(_DEEP_MODELS) + list(_DEEP_DATA))
def test_million_link_chains_are_refused_with_their_line_not_a_crash(form):
    if form in _DEEP_MODELS:
        text = "dvar int+ x;\ndvar boolean a;\n" + _DEEP_MODELS[form] + "\0"
    else:
        text = "float p = ...;\ndvar float+ x;\nminimize x;\0\n" + _DEEP_DATA[form]
    child = subprocess.run([sys.executable, "-c", _DEEP_CHILD], input=text, capture_output=True, text=True,
                           timeout=600)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.startswith(f"refused {3 if form in _DEEP_MODELS else 2} "), child.stdout
    assert "deep" in child.stdout, child.stdout


def test_dexprs_that_double_each_other_are_refused_before_the_tree_explodes():
    # e40 written out would hold 2**40 records
    text = "dvar float+ x;\ndexpr float e0 = x;\n" + "".join(
        f"dexpr float e{k} = e{k - 1} + e{k - 1};\n" for k in range(1, 41)) + "minimize e40;\n"
    with pytest.raises(SemanticError, match="too large once its dexprs are written out") as e:
        parse_model(text)
    assert 3 <= e.value.lineno <= 42


def test_deep_nesting_is_a_clear_error_not_a_crash():
    for text in ["minimize " + "(" * 5000 + "1" + ")" * 5000 + ";",
                 "minimize " + "-" * 5000 + "1;"]:
        with pytest.raises(OPLSyntaxError, match="too deep"):
            parse_model(text)
    # Ordinary depths pass, and a flat chain of additions is no nesting at any length.
    parse_model("minimize " + "(" * 100 + "1" + ")" * 100 + ";")
    parse_model("dvar float x; minimize " + " + ".join(["x"] * 100000) + ";")


def test_parser_accepts_tokens_from_python_objects():
    # The studio hands the parser an iterator over a list of tokens.
    toks = list(OPLLexer().tokenize("dvar float x; minimize x; // done"))
    assert OPLParser().parse(iter(toks))["objective"]["expression"] == name("x")

    class Tok:
        def __init__(self, type, value, lineno, index):
            self.type, self.value, self.lineno, self.index = type, value, lineno, index

    fake = [Tok("MINIMIZE", "minimize", 1, 0), Tok("NUMBER", "7", 1, 9), Tok("SEMI", ";", 1, 10)]
    assert OPLParser().parse(fake)["objective"]["expression"] == num(7)
    with pytest.raises(ValueError, match="unknown token type"):
        OPLParser().parse([Tok("BOGUS", "x", 1, 0)])
