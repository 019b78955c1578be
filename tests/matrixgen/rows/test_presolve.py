"""Column bounds narrowed from single-variable constraints before the columns are written."""

import pytest

from zemra.matrixgen import SciPyCSCCodeGenerator
from rows_trees import (con, dvar, dvar_indexed, forall, idx, it, model, name, num, op, param, paren, range_dim, ref,
                        rng, run)

T = {"type": "boolean_literal", "value": True}


def bounds_after(decls, constraints, data=None):
    g = SciPyCSCCodeGenerator(model(decls, num(0), constraints), data or {})
    code = g.generate_code()
    return g.bounds, code


@pytest.mark.parametrize("var_type, constraints, expected", [
    ("float", [con(">=", name("x"), num(2)), con("<=", name("x"), num(7))], [2.0, 7.0]),
    ("int+", [con(">=", name("x"), num(0))], [0, None]),          # ties keep the integer end
    ("boolean", [con("<=", name("x"), num(5))], [0, 1]),
    # an integral column's fractional end moves inward; near-whole ends land on the whole value
    ("boolean", [con("<=", name("x"), num(0.5))], [0, 0.0]),
    ("int", [con(">=", name("x"), num(-1.5)), con("<=", name("x"), num(2.9999999999))], [-1.0, 3.0]),
    ("int", [con(">=", name("x"), num(1.0000000001)), con("<=", name("x"), num(2.7))], [1.0, 2.0]),
    ("float", [con("<=", name("x"), num(3)), con("==", name("x"), num(5))], [5.0, 3.0]),
    ("float", [con("==", name("x"), num(5)), con("<=", name("x"), num(3))], [5.0, 3.0]),
    # == meets the declared bounds: a boolean is never widened
    ("boolean", [con("==", name("x"), num(2))], [2.0, 1]),
    ("int+", [con("==", name("x"), num(-3))], [0, -3.0]),
    # the column on the right, or in parentheses, bounds it as well
    ("int", [con(">=", num(5), name("x")), con("<=", paren(num(-2)), paren(name("x")))], [-2.0, 5.0]),
    # nothing to learn from these
    ("int", [con("<", name("x"), num(4)), con(">", name("x"), num(1)),
               con("<=", op("*", num(2), name("x")), num(10)), con("<=", name("x"), name("y"))], [None, None]),
    ("float", [con("<=", name("x"), name("n")), con(">=", name("x"), T)], [1.0, 4.0]),
])
def test_scalar_bounds(var_type, constraints, expected):
    got, _ = bounds_after([dvar("x", var_type), dvar("y", "int"), param("n")], constraints, {"n": 4})
    assert got[0] == expected


@pytest.mark.parametrize("var_type, constraint", [
    ("boolean", con("==", name("b"), num(2))),
    ("int", con("==", name("b"), num(0.5))),      # no whole value in [0.5, 0.5]
])
def test_bounds_without_a_value_are_infeasible(var_type, constraint):
    _, code = bounds_after([dvar("b", var_type)], [constraint])
    assert run(code)["status"] == "INFEASIBLE"


@pytest.mark.parametrize("block, expected", [
    (forall([it("i", rng(1, 3))], con("<=", idx("z", ref("i")), idx("cap", ref("i")))),
     [[0, 4.0], [0, 5.0], [0, 6.0]]),
    (forall([it("i", rng(1, 3))], con(">=", idx("z", ref("i")), num(1)), where=op("!=", name("i"), num(2))),
     [[1.0, None], [0, None], [1.0, None]]),
    (forall([it("i", {"type": "named_range", "name": "R"})], con("<=", idx("z", ref("i")), num(2))),
     [[0, 2.0], [0, 2.0], [0, None]]),
])
def test_bounds_from_forall_blocks(block, expected):
    decls = [dvar_indexed("z", [range_dim(1, 3)]), param("cap", [range_dim(1, 3)]),
             {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(2)}]
    got, _ = bounds_after(decls, [block], {"cap": [4, 5, 6]})
    assert got == expected


def test_forall_over_several_iterators_tightens_every_combination():
    decls = [dvar_indexed("w", [range_dim(1, 2), range_dim(1, 3)])]
    block = forall([it("i", rng(1, 2)), it("j", rng(1, 3))], con("<=", idx("w", ref("i"), ref("j")), num(5)))
    got, _ = bounds_after(decls, [block])
    assert got == [[0, 5.0]] * 6
