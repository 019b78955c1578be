"""Proven bounds for big-M values: element bounds from constant subscripts, array bounds only
from a forall over the whole declared domain without a filter, contradictions unused."""

import pytest

from zemra.zemra_kernel import OPLCompiler
from zemra.apigen import GurobiCodeGenerator


def prepared(decls, constraints):
    ast, _, data = OPLCompiler().compile_model(decls + " minimize 0; subject to { " + constraints + " }", None,
                                               solver="highs")
    g = GurobiCodeGenerator(ast, data)
    g._collect_variable_bounds(ast["constraints"])
    return g


def el(name, *subs):
    return {"type": "indexed_name", "name": name,
            "dimensions": [{"type": "number_literal_index", "value": s} for s in subs]}


X = "dvar float x[1..3];"


@pytest.mark.parametrize(
    "constraints, node, want",
    [
        # Constant subscripts bound that element only.
        ("x[1] <= 5; x[1] >= -2;", el("x", 1), (-2.0, 5.0)),
        ("x[1] <= 5;", el("x", 2), (None, None)),
        # A forall over the whole domain bounds every element.
        ("forall(i in 1..3) x[i] <= 4; forall(i in 1..3) -1 <= x[i];", el("x", 2), (-1.0, 4.0)),
        # ... but not one over part of it, nor a filtered one.
        ("forall(i in 1..2) x[i] <= 4;", el("x", 3), (None, None)),
        ("forall(i in 1..3: i != 2) x[i] <= 4;", el("x", 2), (None, None)),
        # Both sources together: the tighter holds.
        ("forall(i in 1..3) x[i] <= 4; x[2] <= 3;", el("x", 2), (None, 3.0)),
        # Several constraints on one element all hold: the tightest is proven.
        ("x[1] <= 5; x[1] <= 7;", el("x", 1), (None, 5.0)),
        # A contradictory record proves nothing.
        ("x[1] >= 5; x[1] <= 2;", el("x", 1), (None, None)),
    ],
)
def test_collected_bounds(constraints, node, want):
    assert prepared(X, constraints)._linear_bounds_safe(node) == want


def test_declared_bounds_and_arithmetic():
    g = prepared("dvar boolean b[1..5]; dvar int+ z; dvar float w;", "w <= 4; w >= 1;")
    name = lambda n: {"type": "name", "value": n}
    num = lambda v: {"type": "number", "value": v}
    binop = lambda op, l, r: {"type": "binop", "op": op, "left": l, "right": r}
    assert g._linear_bounds_safe(el("b", 1)) == (0.0, 1.0)
    assert g._linear_bounds_safe(name("z")) == (0.0, None)
    assert g._linear_bounds_safe(binop("+", el("b", 1), name("z"))) == (None, None)
    assert g._linear_bounds_safe(binop("*", num(-2), name("w"))) == (-8.0, -2.0)
    assert g._linear_bounds_safe(binop("-", el("b", 1), el("b", 2))) == (-1.0, 1.0)
    assert g._linear_bounds_safe(binop("*", name("w"), name("w"))) is None
    s = {"type": "sum", "expression": {"type": "indexed_name", "name": "b",
                                       "dimensions": [{"type": "name_reference_index", "name": "i"}]},
         "iterators": [{"iterator": "i", "range": {"type": "range_specifier", "start": num(1), "end": num(5)}}]}
    assert g._linear_bounds_safe(s) == (0.0, 5.0)
    # A filter may drop terms, so the bounds reach zero.
    s_neg = dict(s, expression=binop("*", num(-1), s["expression"]))
    assert g._linear_bounds_safe(dict(s_neg, index_constraint=binop(">", name("i"), num(2)))) == (-5.0, 0.0)
