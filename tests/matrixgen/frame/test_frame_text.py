"""Expressions printed as program text, seen in the objective's comment line for a sum and in
the variable section's declaration comment."""

import pytest
from frame_trees import binop, dvar_indexed, idx, model, name, num, rng, run, slit

from zemra.matrixgen import SciPyCSCCodeGenerator

X = dvar_indexed("x", [rng(1, 2)])
PARAMS = [
    {"type": "parameter_external", "name": "n"},
    {"type": "parameter_external_indexed", "name": "w", "dimensions": [rng(1, 2)]},
    {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "dst"}]},
]
DATA = {"n": 2, "w": [3, 4]}


def it(var, start, end):
    return {"iterator": var, "range": {"type": "range_specifier", "start": start, "end": end}}


def comment_of(summand, iterators=None, decls=()):
    iterators = iterators or [it("i", num(1), num(2))]
    total = {"type": "sum", "iterators": iterators, "expression": summand}
    code = SciPyCSCCodeGenerator(model([X, *PARAMS, *decls], total), DATA).generate_code()
    lines = [line for line in code.split("\n") if line.startswith("# Symbolic objective: ")]
    assert len(lines) == 1
    run(code)  # the comment never breaks the program
    return lines[0][len("# Symbolic objective: "):]


@pytest.mark.parametrize(
    "summand, text",
    [
        (binop("*", num(2.0), idx("x", "i")), "(2.0 * x[i])"),
        (binop("*", idx("w", "i"), idx("x", "i")), "(w[i] * x[i])"),
        (binop("*", {"type": "parenthesized_expression", "expression": binop("+", name("n"), num(1))},
               idx("x", "i")), "(((n + 1)) * x[i])"),
        ({"type": "uminus", "value": idx("x", "i")}, "-(x[i])"),
        (binop("*", {"type": "conditional", "condition": binop(">", name("n"), num(1)), "then": num(1),
                     "else": num(2)}, idx("x", "i")), "((1 if ((n > 1)) else 2) * x[i])"),
        (binop("*", {"type": "minl", "args": [num(1), name("n")]}, idx("x", "i")), "(min(1, n) * x[i])"),
        (binop("*", {"type": "maxl", "args": [num(3)]}, idx("x", "i")), "(max(3) * x[i])"),
        (idx("x", {"type": "binop", "op": "+", "left": {"type": "name_reference_index", "name": "i"},
                   "right": {"type": "number_literal_index", "value": 0}}), "x[(i + 0)]"),
    ],
)
def test_summand_text(summand, text):
    assert comment_of(summand) == f"sum({text} for i in range(1, 2 + 1))"


def test_range_bounds_print_symbolically():
    text = comment_of(idx("x", "i"), [it("i", binop("-", name("n"), num(1)), name("n"))])
    assert text == "sum(x[i] for i in range((n - 1), n + 1))"


def test_declaration_comment_prints_range_bounds_symbolically():
    decl = dvar_indexed("y", [{"type": "range_index", "start": num(1), "end": binop("*", name("n"), num(1))}])
    code = SciPyCSCCodeGenerator(model([decl, *PARAMS], name("n")), DATA).generate_code()
    assert "# OPL: dvar float+ y[range(1, (n * 1) + 1)]" in code.split("\n")


def test_model_text_never_breaks_a_comment_line():
    # A string subscript with a line break is printed by repr; nothing of it starts a new line.
    summand = binop("*", idx("w", {"type": "string_literal", "value": "a\nimport os"}), idx("x", "i"))
    total = {"type": "sum", "iterators": [it("i", num(1), num(2))], "expression": summand}
    # w over a set that holds the text, so that its keyed data names an element
    keys = {"type": "typed_set", "name": "K", "value": ["a\nimport os"]}
    w = {"type": "parameter_external_indexed", "name": "w", "dimensions": [{"type": "named_set_dimension", "name": "K"}]}
    gen = SciPyCSCCodeGenerator(model([X, keys, w], total), {"n": 2, "w": {"a\nimport os": 1.0}})
    code = gen.generate_code()
    assert not any(line.startswith("import os") for line in code.split("\n"))
    assert "# Symbolic objective: sum((w['a\\nimport os'] * x[i]) for i in range(1, 2 + 1))" in code.split("\n")
    assert run(code)["objective_value"] == 0


def test_field_of_a_known_tuple_type_prints_by_position():
    arc = {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "dst"}, {"name": "w"}]}
    arcs = {"type": "set_of_tuples", "name": "arcs", "tuple_type": "Arc",
            "value": [{"elements": ["a", "b", 3]}, {"elements": ["b", "c", 4]}]}
    x = dvar_indexed("x", [{"type": "named_set_dimension", "name": "arcs"}])
    weight = {"type": "field_access", "base": {"type": "name", "value": "a", "sem_type": "Arc"}, "field": "w"}
    total = {"type": "sum", "iterators": [{"iterator": "a", "range": {"type": "named_set", "name": "arcs"}}],
             "expression": binop("*", weight, idx("x", "a"))}
    code = SciPyCSCCodeGenerator(model([arc, arcs, x], total)).generate_code()
    assert "# Symbolic objective: sum((a[2] * x[a]) for a in arcs)" in code.split("\n")
    assert run(code)["objective_value"] == 0
