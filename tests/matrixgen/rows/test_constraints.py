"""The constraint pass and the translator: sparse rows, forall blocks, refusals."""

import math

import pytest

from zemra.model_faults import SemanticError
from rows_trees import (con, dvar, dvar_indexed, forall, generate, idx, it, lines_from, matrices, model, name, num,
                        op, paren, param, range_dim, ref, rng, run, total)

DECLS = [dvar("x", "float"), dvar("y", "float"), dvar_indexed("z", [range_dim(1, 3)])]
Z = total([it("i", rng(1, 3))], idx("z", ref("i")))


def rows_of(constraints, decls=DECLS, data=None):
    return matrices(generate(model(decls, num(0), constraints), data))


def ub(rows, cols, data, b):
    return {"A_ub_rows": rows, "A_ub_cols": cols, "A_ub_data": data, "b_ub": b}


def eq(rows, cols, data, b):
    return {"A_eq_rows": rows, "A_eq_cols": cols, "A_eq_data": data, "b_eq": b}


@pytest.mark.parametrize("constraint, expected", [
    (con("<=", op("+", name("x"), op("*", num(2), name("y"))), num(10)), ub([0, 0], [0, 1], [1.0, 2.0], [10.0])),
    # k >= x is stored as x <= k; a >= row is stored negated
    (con(">=", num(5), name("x")), ub([0], [0], [1.0], [5.0])),
    (con(">=", name("x"), op("+", name("y"), num(1))), ub([0, 0], [0, 1], [-1.0, 1.0], [-1.0])),
    # an equation with a variable on the right is read from it: y - x == 0
    (con("==", name("x"), name("y")), eq([0, 0], [0, 1], [-1.0, 1.0], [0.0])),
    (con("==", op("+", name("x"), num(2)), idx("z", {"type": "number_literal_index", "value": 2})),
     eq([0, 0], [0, 3], [-1.0, 1.0], [2.0])),
    # ground rows keep their right-hand side; cancelled terms leave no entry
    (con("<=", num(3), num(2)), ub([], [], [], [-1.0])),
    (con("<=", op("-", name("x"), name("x")), num(4)), ub([], [], [], [4.0])),
    (con("<=", op("*", num(2), name("x")), op("+", name("x"), num(1))), ub([0], [0], [1.0], [1.0])),
    (con("<=", op("-", name("x"), paren(op("-", name("y"), num(3)))), num(0)), ub([0, 0], [0, 1], [1.0, -1.0], [-3.0])),
    # sums, sums beside other terms, and one column on both paths
    (con("<=", op("+", Z, name("y")), num(10)), ub([0] * 4, [1, 2, 3, 4], [1.0] * 4, [10.0])),
    (con("<=", op("+", idx("z", {"type": "number_literal_index", "value": 1}), Z), num(4)),
     ub([0] * 3, [2, 3, 4], [2.0, 1.0, 1.0], [4.0])),
    (con("==", op("-", num(6), Z), op("-", Z, num(2))), eq([0] * 3, [2, 3, 4], [-2.0] * 3, [-8.0])),
    # coefficients at or below 1e-12 are not stored
    (con("<=", op("+", op("*", num(1e-12), name("x")), op("*", num(1.1e-12), name("y"))), num(1)),
     ub([0], [1], [1.1e-12], [1.0])),
])
def test_rows_of_linear_constraints(constraint, expected):
    got = rows_of([constraint])
    for key, value in expected.items():
        assert got[key] == value, key


def test_section_of_a_model_without_constraints():
    code = generate(model(DECLS, name("x")))
    assert lines_from(code, "# Constraints (sparse)")[1:12] == [
        "from scipy.sparse import csr_matrix",
        "A_eq_rows = []", "A_eq_cols = []", "A_eq_data = []", "b_eq = []",
        "A_ub_rows = []", "A_ub_cols = []", "A_ub_data = []", "b_ub = []",
        "A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(0, 5)) if len(b_eq) > 0 else None",
        "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(0, 5)) if len(b_ub) > 0 else None",
    ]


def test_dense_copies_follow_the_rows():
    from zemra.matrixgen import SciPyCSCCodeGenerator
    g = SciPyCSCCodeGenerator(model(DECLS, num(0), [con("<=", name("x"), num(1)), con("==", name("y"), name("x")),
                                                    con(">=", name("y"), num(2))]), {})
    g.generate_code()
    assert g.A_ub == [[1.0, 0.0, 0.0, 0.0, 0.0], [0.0, -1.0, 0.0, 0.0, 0.0]]
    assert (g.b_ub, g.A_eq, g.b_eq) == ([1.0, -2.0], [[1.0, -1.0, 0.0, 0.0, 0.0]], [0.0])


@pytest.mark.parametrize("var_type, o, rhs, data, b", [
    ("int", "<", num(3), [1.0], [2.0]),
    ("int", ">", num(3), [-1.0], [-4.0]),
    ("int", "<", num(2.5), [1.0], [2.0]),
    ("int", ">", num(-2.5), [-1.0], [2.0]),
    ("boolean", ">", num(0), [-1.0], [-1.0]),
])
def test_strict_comparison_over_integers_shifts_by_one(var_type, o, rhs, data, b):
    got = rows_of([con(o, name("v"), rhs)], decls=[dvar("v", var_type)])
    assert (got["A_ub_data"], got["b_ub"]) == (data, b)


def test_strict_comparison_with_fractional_coefficients_over_integers_is_scaled():
    # 0.5 v < 3 over an integer v is v < 6, so v <= 5
    got = rows_of([con("<", op("*", num(0.5), name("v")), num(3))], decls=[dvar("v", "int")])
    assert (got["A_ub_data"], got["b_ub"]) == ([1.0], [5.0])


@pytest.mark.parametrize("left, var_type", [
    (name("v"), "float"),
    (op("+", name("v"), name("w")), "float+"),
])
def test_strict_comparison_over_a_continuous_expression_is_refused(left, var_type):
    decls = [dvar("v", var_type), dvar("w", "int")]
    with pytest.raises(SemanticError, match="Strict comparison '<'.*continuous"):
        generate(model(decls, num(0), [con("<", left, num(3))]))


def test_strict_comparison_reaches_the_integer_optimum():
    out = run(generate(model([dvar("v", "int")], name("v"), [con("<", name("v"), num(3))], sense="maximize")))
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(2.0))


@pytest.mark.parametrize("constraint, message", [
    # logical forms over things that are not numbers
    (con("!=", name("x"), {"type": "string_literal", "value": "a"}), "not a number"),
    ({"type": "implication_constraint", "antecedent": con("==", name("x"), num(1)),
      "consequent": con("<=", name("y"), num(float("inf")))}, "Non-finite constant"),
    ({"type": "objective"}, "Semantic Error: Unsupported constraint type: objective"),
    (con("=<", name("x"), num(1)), "Semantic Error: Unsupported operator in constraint: =<"),
    ({"type": "forall_constraint", "constraint": con("<=", name("x"), num(1))},
     "Unsupported forall_constraint type: missing iterators"),
    ({"type": "forall_constraint", "iterators": []}, "Unsupported forall_constraint type: missing constraint"),
    # a missing parameter is an error, never a silent zero
    (con("<=", name("x"), name("q")), "Parameter or variable 'q'"),
    (con("<=", name("x"), op("+", name("q"), num(1))), "Parameter or variable 'q'"),
    (con("<=", name("x"), name("p")), "Constraint references parameter with no data provided"),
    # a sum filter that cannot be evaluated is an error, not a pass
    (con("<=", total([it("i", rng(1, 3))], idx("z", ref("i")), where=op("<=", name("q"), num(2))), num(1)),
     "Parameter or variable 'q'"),
    (con("<=", name("x"), op("*", num(2), name("p"))), "'p'"),
])
def test_constraints_that_are_refused(constraint, message):
    with pytest.raises(SemanticError, match=message):
        generate(model(DECLS + [param("p")], num(0), [constraint]))


@pytest.mark.parametrize("left, infeasible", [(num(3), True), (num(4), False)])
def test_ground_not_equal(left, infeasible):
    got = rows_of([con("!=", left, num(3))])
    assert got["b_ub"] == ([-1.0] if infeasible else [])


def test_entries_outside_a_data_parameters_index_set_skip_their_summands():
    decls = DECLS + [param("a", [range_dim(1, 2)])]
    side = total([it("i", rng(1, 3))], op("*", idx("a", ref("i")), idx("z", ref("i"))))
    got = rows_of([con("<=", side, num(5))], decls, {"a": {1: 2, 2: 4}})
    assert (got["A_ub_cols"], got["A_ub_data"]) == ([2, 3], [2.0, 4.0])
    # an element of the index set without data is an error of the data
    with pytest.raises(SemanticError, match=r"'a' with indices \[2\] not found"):
        rows_of([con("<=", side, num(5))], decls, {"a": {1: 2}})


def test_forall_visits_the_product_in_order_with_filters_and_dependent_ranges():
    w = dvar_indexed("w", [range_dim(1, 2), range_dim(1, 3)])
    cell = idx("w", ref("i"), ref("j"))
    label = op("+", op("*", num(10), name("i")), name("j"))
    blocks = [
        forall([it("i", rng(1, 2)), it("j", rng(1, 3))], con("<=", cell, label)),
        forall([it("i", rng(1, 2)), it("j", rng(1, 2))], con("<=", cell, label), where=op("!=", name("i"), name("j"))),
        forall([it("i", rng(1, 2))], forall([it("j", rng(name("i"), 2))], con("<=", cell, label))),
        forall([], [con("<=", idx("w", {"type": "number_literal_index", "value": 2},
                                   {"type": "number_literal_index", "value": 2}), num(0))]),
    ]
    got = rows_of(blocks, [w], {})
    assert got["b_ub"] == [11.0, 12.0, 13.0, 21.0, 22.0, 23.0, 12.0, 21.0, 11.0, 12.0, 22.0, 0.0]


def test_forall_filter_over_decision_variables_is_refused():
    block = forall([it("i", rng(1, 3))], con("<=", idx("z", ref("i")), num(1)),
                   where=op(">=", idx("z", ref("i")), num(1)))
    with pytest.raises(SemanticError, match="Index condition depends on decision variables"):
        generate(model(DECLS, num(0), [block]))


def test_non_finite_data_runs():
    # rows that infinite data makes vacuous are left out; the finite ones decide the optimum
    cons = [con("<=", name("x"), op("+", name("y"), name("big"))), con("<=", name("x"), num(3)),
            con(">=", name("x"), op("*", num(2), name("low")))]
    decls = [dvar("x", "float"), dvar("y"), param("big"), param("low")]
    code = generate(model(decls, op("-", name("x"), name("y")), cons, sense="maximize"),
                    {"big": math.inf, "low": -math.inf})
    out = run(code)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(3.0))
    # a row that no finite point meets makes the model infeasible
    cons = [con(">=", name("x"), name("big"))]
    assert run(generate(model(decls, name("x"), cons), {"big": math.inf, "low": 0}))["status"] == "INFEASIBLE"


@pytest.mark.parametrize("constraints, error", [
    ([["not", "a", "record"]], (TypeError, AttributeError)),
    ([{"type": "constraint", "op": "<=", "left": name("x")}], KeyError),
    ([con("<=", {"value": "x"}, num(1))], Exception),
])
def test_malformed_constraints_raise_python_errors(constraints, error):
    with pytest.raises(error):
        generate(model(DECLS, num(0), constraints))


def test_deep_and_self_containing_trees_raise():
    deep = name("x")
    for _ in range(5000):
        deep = paren(deep)
    with pytest.raises(RecursionError):
        generate(model(DECLS, num(0), [con("<=", deep, num(1))]))
    loop = con("<=", name("x"), num(1))
    loop["right"] = loop
    with pytest.raises(RecursionError):
        generate(model(DECLS, num(0), [loop]))


def test_bounds_recorded_from_single_variable_constraints():
    from zemra.matrixgen import SciPyCSCCodeGenerator
    y = dvar_indexed("y", [range_dim(1, 2)], "float")
    cons = [con("<=", name("x"), num(10)), con("<=", name("x"), num(20)), con("<=", name("x"), num(5)),
            con(">=", num(7), name("v")), con("==", name("u"), num(3)),
            forall([it("i", rng(1, 2))], [con("<=", idx("y", ref("i")), op("+", num(1), op("*", num(3), name("i")))),
                                          con(">=", idx("y", ref("i")), op("-", num(5), op("*", num(3), name("i"))))]),
            con("<=", idx("y", {"type": "number_literal_index", "value": 1}), num(4)),
            con("<=", idx("y", {"type": "number_literal_index", "value": 2}), num(7)),
            con(">=", idx("y", {"type": "number_literal_index", "value": 2}), num(-1))]
    g = SciPyCSCCodeGenerator(model([dvar("x", "float"), dvar("v", "float"), dvar("u", "float"), y], num(0), cons), {})
    g.generate_code()
    assert g._collected_ubs == {"x": 5.0, "v": 7.0, "u": 3.0, "y_1": 4.0, "y": 7.0, "y_2": 7.0}
    assert g._collected_lbs == {"u": 3.0, "y_2": -1.0, "y": -1.0}
    assert g.b_ub[-3:] == [4.0, 7.0, 1.0]  # every constraint still has its row


def test_failed_pass_leaves_the_generator_as_before():
    from zemra.matrixgen import SciPyCSCCodeGenerator
    g = SciPyCSCCodeGenerator(model(DECLS, num(0), [con("<=", name("x"), num(1)), con("<", name("x"), name("y"),
                                                                                         label="c2")]), {})
    with pytest.raises(SemanticError, match=r"\(label 'c2'\)"):
        g.generate_code()
    assert (g._allow_symbolic_bool, g.A_ub, g.b_ub) == (False, [], [])
    ok = SciPyCSCCodeGenerator(model(DECLS, num(0), [con("<=", name("x"), num(1))]), {})
    assert ok.generate_code() == ok.generate_code()
