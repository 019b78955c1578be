"""Models whose objective exercises the evaluator, solved by the generated program."""

import pytest

from eval_nodes import (dvar_indexed, idx, it, model, name, num, op, param, range_dim, ref, rng, set_decl,
                        set_dim, solve, total, nset)


def test_maximisation_with_scaled_differences_and_a_constant():
    # coefficients (p[i] - 15) / 5 = -1, 1, 3 over binaries, plus 2: the optimum takes x2 and x3.
    decls = [dvar_indexed("x", [range_dim(1, 3)], "boolean"), param("p", [range_dim(1, 3)])]
    coef = op("/", op("-", idx("p", ref("i")), num(15)), num(5))
    expr = op("+", total([it("i", rng(1, 3))], op("*", coef, idx("x", ref("i")))), num(2))
    out = solve(model(decls, expr, sense="maximize"), {"p": [10, 20, 30]})
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(6.0)
    assert [round(out["solution"][f"x_{i}"]) for i in (1, 2, 3)] == [0, 1, 1]


def test_negated_sum_over_a_named_set_with_cancelling_terms():
    # -(sum_k c[k] * y[k]) + sum_k y[k] - sum_k y[k] over binaries: the cancelled terms leave
    # zero coefficients, and the optimum picks the column whose negated cost is negative.
    decls = [set_decl("S"), param("cost", [set_dim("S")]), dvar_indexed("y", [set_dim("S")], "boolean")]
    y = idx("y", ref("k"))
    body = total([it("k", nset("S"))], op("*", idx("cost", ref("k")), y))
    same = total([it("k", nset("S"))], y)
    expr = op("-", op("+", {"type": "uminus", "value": body}, same), same)
    out = solve(model(decls, expr), {"S": ["a", "b"], "cost": [3, -4]})
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(-3.0)
