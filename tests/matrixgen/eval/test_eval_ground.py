"""Ground expressions fold at generation time: a model without columns reports its
objective constant, so the program's objective value is the evaluator's answer."""

import pytest
from zemra.model_faults import SemanticError

from eval_nodes import (boolean, cmp, cond, idx, it, lit, name, nset, num, objective_value, op, param,
                        ref, rng, s, set_decl, set_dim, total)

GROUND = [
    ("arithmetic", op("+", op("*", num(2), num(3)), num(4)), 10.0),
    ("division", op("/", num(7), num(2)), 3.5),
    ("unary minus", op("-", {"type": "uminus", "value": num(3)}, num(1)), -4.0),
    ("parentheses", {"type": "parenthesized_expression",
                     "expression": {"type": "parenthesized_expression", "expression": num(5)}}, 5.0),
    ("minl", {"type": "minl", "args": [num(3), num(1), num(2)]}, 1.0),
    ("maxl with a boolean", {"type": "maxl", "args": [boolean(False), num(-1)]}, 0.0),
    ("conditional then, no else", {"type": "conditional", "condition": cmp("<", num(2), num(3)),
                                   "then": num(5)}, 5.0),
    ("conditional else", cond(cmp(">=", num(2), num(3)), num(5), num(6)), 6.0),
    ("implication 1 => 0", {"type": "implies", "left": num(1), "right": num(0)}, 0.0),
    ("not, and, or", op("+", {"type": "not", "value": num(0)},
                        op("+", {"type": "and", "left": num(1), "right": num(0)},
                           {"type": "or", "left": num(0), "right": num(3)})), 2.0),
    ("3 == 3.0", cmp("==", num(3), num(3.0)), 1.0),
    ("no tolerance", cmp("<=", op("+", num(0.1), num(0.2)), num(0.3)), 0.0),
    ("strings differ", cmp("!=", s("a"), s("b")), 1.0),
    ("strings ordered", op("+", cmp("<", s("a"), s("b")), cmp(">=", s("a"), s("b"))), 1.0),
    ("boolean literals differ", cmp("!=", boolean(True), boolean(False)), 1.0),
    ("sum of the iterator", total([it("i", rng(1, 3))], name("i")), 6.0),
    ("empty range", total([it("i", rng(1, 0))], name("undefined")), 0.0),
    ("filter", total([it("i", rng(1, 3))], name("i"), cmp("!=", name("i"), num(2))), 4.0),
    ("two iterators, last fastest",
     total([it("i", rng(1, 2)), it("j", rng(1, 3))], op("+", op("*", num(10), name("i")), name("j")),
           cmp("!=", name("i"), name("j"))), 12.0 + 13 + 21 + 23),
    ("iterator bound in an outer sum", total([it("i", rng(1, 2))], total([it("i", rng(5, 5))], name("i"))), 10.0),
    ("minl in a subscript", idx("p", {"type": "minl", "args": [num(3), num(2.0)]}), 20.0),
    ("iterator in a subscript expression", total([it("i", rng(1, 2))],
                                                idx("p", op("+", ref("i"), lit(1)))), 20.0 + 30),
]


@pytest.mark.parametrize("expr, expected", [c[1:] for c in GROUND], ids=[c[0] for c in GROUND])
def test_ground_expression_value(expr, expected):
    decls = [param("p", [{"type": "range_index", "start": num(1), "end": num(4)}])]
    assert objective_value(expr, decls, {"p": [10, 20, 30, 40]}) == pytest.approx(expected)


def test_quotient_uses_the_reciprocal():
    # 3 / 5 is 3 * (1 / 5): one binary step above the float nearest to 0.6.
    assert objective_value(op("/", num(3), num(5))) == 3 * (1 / 5)
    assert objective_value(op("/", num(2), num(1e-12))) == pytest.approx(2e12)


def test_nan_passes_through_division_to_the_objective_that_refuses_it():
    with pytest.raises(SemanticError, match="^The value nan in the objective is not a number$"):
        objective_value(op("/", num(1), num(float("nan"))))


SET_DECLS = [set_decl("S"), param("p", [set_dim("S")]),
             param("q", [set_dim("S"), {"type": "range_index", "start": num(1), "end": num(3)}])]
SET_DATA = {"S": ["a", "b", "c"], "p": [10, 20, 30], "q": [[1, 2, 3], [4, 5, 6], [7, 8, 9]]}


@pytest.mark.parametrize("expr, expected", [
    (idx("p", s("b")), 20.0),
    (idx("q", s("c"), lit(2)), 8.0),
    (total([it("k", nset("S"))], idx("p", ref("k"))), 60.0),
    # ground strings compare outside the constraint pass too
    (total([it("k", nset("S"))], idx("p", ref("k")), cmp("==", name("k"), s("b"))), 20.0),
    # a string index bound to an iterator is looked up by its position in the set
    (total([it("k", nset("S"))], idx("q", ref("k"), lit(3)), cmp("!=", name("k"), s("a"))), 6.0 + 9),
])
def test_string_index_over_a_named_set_reads_list_data_by_position(expr, expected):
    assert objective_value(expr, SET_DECLS, SET_DATA) == expected


def test_index_values_the_remapping_leaves_alone_keep_their_place():
    # q["b"]["v"]: "b" becomes position 2; "v" stands over a range dimension and reaches the
    # lookup unchanged, which reads the mapping of row 2.
    decls = [set_decl("S"), param("q", [set_dim("S"), {"type": "range_index", "start": num(1), "end": num(2)}])]
    data = {"S": ["a", "b"], "q": [{"u": 1, "v": 2}, {"u": 3, "v": 4}]}
    assert objective_value(idx("q", s("b"), s("v")), decls, data) == 4.0


ARCS = [
    {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "dst"}, {"name": "cost"}]},
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc",
     "value": [{"elements": ["A", "B", 7]}, {"elements": ["B", "C", 5]}]},
]


def test_tuple_fields_and_tuple_keyed_data():
    field = {"type": "field_access", "base": name("a", "Arc"), "field": "cost"}
    decls = ARCS + [{"type": "parameter_external_indexed", "name": "w", "dimensions": [set_dim("Arcs")]}]
    data = {"w__map": {("A", "B", 7): 2, ("B", "C", 5): 3}}
    expr = total([it("a", nset("Arcs"))], op("*", field, idx("w", ref("a"))))
    assert objective_value(expr, decls, data) == 7 * 2 + 5 * 3
    key = {"type": "tuple_literal", "elements": [s("B"), s("C"), lit(5)]}
    assert objective_value(idx("w", key), decls, data) == 3.0


def test_a_sum_passes_over_entries_outside_the_index_set_only():
    decls = [param("p", [{"type": "range_index", "start": num(1), "end": num(3)}])]
    over = total([it("i", rng(1, 4))], idx("p", ref("i")))
    assert objective_value(over, decls, {"p__map": {1: 5, 2: 1, 3: 7}}) == 13.0
    # 2 belongs to p's index set: a gap in the data, never a summand of zero
    with pytest.raises(SemanticError, match=r"'p' with indices \[2\] not found"):
        objective_value(total([it("i", rng(1, 3))], idx("p", ref("i"))), decls, {"p__map": {1: 5, 3: 7}})


def test_list_data_over_a_set_of_tuples_follows_the_set_order():
    decls = ARCS + [{"type": "parameter_external_indexed", "name": "toll", "dimensions": [set_dim("Arcs")]}]
    key = {"type": "tuple_literal", "elements": [s("B"), s("C"), lit(5)]}
    assert objective_value(idx("toll", key), decls, {"toll": [3, 8]}) == 8.0
    assert objective_value(total([it("a", nset("Arcs"))], idx("toll", ref("a"))), decls, {"toll": [3, 8]}) == 11.0


NUMBER_SET = ([{"type": "typed_set_external", "name": "D"}, param("p", [set_dim("D")])],
              {"D": [101, 103, 102], "p": [10, 30, 20]})


def test_numbers_over_a_named_set_are_read_by_their_position_in_the_set():
    decls, data = NUMBER_SET
    assert objective_value(idx("p", lit(102)), decls, data) == 20.0
    assert objective_value(total([it("d", nset("D"))], op("*", name("d"), idx("p", ref("d")))), decls, data) == (
        101 * 10 + 103 * 30 + 102 * 20)


def test_a_number_outside_the_named_set_is_not_found():
    decls, data = NUMBER_SET
    with pytest.raises(SemanticError, match="not found"):
        objective_value(idx("p", lit(2)), decls, data)


def test_the_evaluator_entry_from_python():
    from zemra.matrixgen import ExpressionEvaluator, SciPyCSCCodeGenerator
    bare = ExpressionEvaluator(None)  # construction takes any parent
    assert bare.parent is None
    assert bare.eval(num(3)) == bare.eval(num(3), {}) == ({}, 3.0)
    assert bare.eval(lit(3)) == ({}, 3) and type(bare.eval(lit(3))[1]) is int
    assert bare.eval({"type": "constraint", "left": name("undefined")}) == ({}, 0.0)
    assert bare.eval(expr={"type": "implies", "left": num(1), "right": num(0)}, env=None) == ({}, 0.0)
    with pytest.raises(NotImplementedError, match="Expression type 'unaryop' is not supported"):
        bare.eval({"type": "unaryop"})
    with pytest.raises(SemanticError, match="missing or non-string 'type'"):
        bare.eval({"type": 5})
    with pytest.raises(TypeError, match="expr"):
        bare.eval([num(3)])
    with pytest.raises(TypeError, match="env"):
        bare.eval(num(3), [("i", 1)])

    g = SciPyCSCCodeGenerator({"type": "model", "declarations": []}, {"p": 4})
    ev = ExpressionEvaluator(g)
    assert ev.parent is g
    assert ev.eval(op("+", name("p"), name("i")), {"i": 2}) == ({}, 6.0)
    assert ev.eval(total([it("i", rng(1, 3))], op("*", name("p"), name("i")))) == ({}, 24.0)
