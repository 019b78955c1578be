"""Whole models generated, run with SciPy and checked against independent optima."""

import itertools

import pytest
from scipy.optimize import linprog

from rows_trees import con, dvar, dvar_indexed, forall, idx, it, model, name, num, op, param, range_dim, ref, rng, \
    solve, total

S, C = ["a", "b"], ["u", "v", "w"]
SUPPLY = {"a": 20, "b": 30}
DEMAND = {"u": 10, "v": 25, "w": 15}
COST = {("a", "u"): 4, ("a", "v"): 6, ("a", "w"): 9, ("b", "u"): 5, ("b", "v"): 3, ("b", "w"): 8}


def nset(n):
    return {"type": "named_set", "name": n}


def set_dim(n):
    return {"type": "named_set_dimension", "name": n}


def test_transportation_lp_reaches_the_optimum():
    decls = [{"type": "set_declaration", "name": "S"}, {"type": "set_declaration", "name": "C"},
             param("supply", [set_dim("S")]), param("demand", [set_dim("C")]),
             param("cost", [set_dim("S"), set_dim("C")]), dvar_indexed("ship", [set_dim("S"), set_dim("C")])]
    ship = idx("ship", ref("s"), ref("c"))
    objective = total([it("s", nset("S")), it("c", nset("C"))], op("*", idx("cost", ref("s"), ref("c")), ship))
    cons = [forall([it("s", nset("S"))], con("<=", total([it("c", nset("C"))], ship), idx("supply", ref("s")))),
            forall([it("c", nset("C"))], con(">=", total([it("s", nset("S"))], ship), idx("demand", ref("c"))))]
    data = {"S": S, "C": C, "supply": SUPPLY, "demand": DEMAND, "cost": COST}
    out = solve(model(decls, objective, cons), data)

    pairs = list(itertools.product(S, C))
    a_ub = [[1.0 if p[0] == s else 0.0 for p in pairs] for s in S] + \
           [[-1.0 if p[1] == c else 0.0 for p in pairs] for c in C]
    b_ub = [SUPPLY[s] for s in S] + [-DEMAND[c] for c in C]
    ref_opt = linprog([COST[p] for p in pairs], A_ub=a_ub, b_ub=b_ub, method="highs").fun
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(ref_opt)


def test_knapsack_milp_matches_enumeration():
    w, v, cap = [3, 4, 5, 6, 2], [4, 5, 7, 8, 2], 10
    decls = [dvar_indexed("x", [range_dim(1, 5)], "boolean"), param("w", [range_dim(1, 5)]),
             param("v", [range_dim(1, 5)]), param("cap")]
    term = lambda p: total([it("i", rng(1, 5))], op("*", idx(p, ref("i")), idx("x", ref("i"))))
    out = solve(model(decls, term("v"), [con("<=", term("w"), name("cap"))], sense="maximize"),
                {"w": w, "v": v, "cap": cap})
    best = max(sum(vi for vi, b in zip(v, pick) if b) for pick in itertools.product([0, 1], repeat=5)
               if sum(wi for wi, b in zip(w, pick) if b) <= cap)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(best)
    assert all(abs(val - round(val)) < 1e-6 for val in out["solution"].values())


def test_integer_model_with_strict_comparisons_matches_enumeration():
    x, y = name("x"), name("y")
    cons = [con(">", op("+", x, y), num(2)), con("<", op("-", x, y), num(1)),
            con("<=", op("+", op("*", num(2), x), y), num(7)), con("<=", y, num(4))]
    objective = op("+", op("-", op("*", num(3), x), op("*", num(2), y)), num(1))
    for sense, pick in (("minimize", min), ("maximize", max)):
        out = solve(model([dvar("x", "int+"), dvar("y", "int+")], objective, cons, sense=sense))
        best = pick(3 * a - 2 * b + 1 for a in range(8) for b in range(5)
                    if a + b > 2 and a - b < 1 and 2 * a + b <= 7)
        assert out["objective_value"] == pytest.approx(best), sense


@pytest.mark.parametrize("cons, sense, status", [
    ([con(">=", op("+", name("x"), name("y")), num(5)), con("<=", op("+", name("x"), name("y")), num(3))],
     "minimize", "INFEASIBLE"),
    ([con("<=", name("y"), num(1))], "maximize", "UNBOUNDED"),
])
def test_infeasible_and_unbounded_models(cons, sense, status):
    out = solve(model([dvar("x"), dvar("y")], name("x"), cons, sense=sense))
    assert out["status"] == status
    assert out["objective_value"] is None


@pytest.mark.parametrize("bound, status", [(5, "OPTIMAL"), (2, "INFEASIBLE")])
def test_model_without_columns_is_decided_by_its_ground_rows(bound, status):
    cons = [con("<=", name("p"), num(bound)), forall([it("i", rng(1, 2))], con(">=", name("i"), num(1)))]
    out = solve(model([param("p")], name("p"), cons), {"p": 3})
    assert out["status"] == status


def test_sums_and_blocks_over_a_set_of_tuples():
    decls = [{"type": "tuple_type", "name": "Arc", "fields": [{"name": "i"}, {"name": "j"}]},
             {"type": "set_of_tuples_external", "name": "Arcs", "tuple_type": "Arc"},
             param("cost", [set_dim("Arcs")]), dvar_indexed("f", [set_dim("Arcs")])]
    flow = idx("f", ref("a"))
    objective = total([it("a", nset("Arcs"))], op("*", idx("cost", ref("a")), flow))
    cons = [con(">=", total([it("a", nset("Arcs"))], flow), num(2)),
            forall([it("a", nset("Arcs"))], con("<=", flow, num(1.5)))]
    data = {"Arcs": [("a", "b"), ("b", "c"), ("c", "d")], "cost": {("a", "b"): 3, ("b", "c"): 1, ("c", "d"): 2}}
    out = solve(model(decls, objective, cons), data)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(1.5 * 1 + 0.5 * 2)


def test_random_integer_models_match_enumeration():
    # Small models over integers in 0..3 with every comparison operator, terms on both sides
    # and single-variable bounds that the presolve narrows: the generated program's optimum
    # (or infeasibility) must be the one found by trying every point.
    import operator
    import random

    rnd = random.Random(7)
    ops = {"<=": operator.le, ">=": operator.ge, "==": operator.eq, "<": operator.lt, ">": operator.gt}
    names = ["a", "b", "c"]

    def side(coefs, const):
        expr = num(const)
        for n, k in coefs.items():
            expr = op("+", expr, op("*", num(k), name(n)))
        return expr

    for _ in range(40):
        rows = []
        for _ in range(rnd.randint(1, 3)):
            lc = {n: rnd.randint(-3, 3) for n in names if rnd.random() < 0.6}
            rc = {n: rnd.randint(-3, 3) for n in names if rnd.random() < 0.3}
            rows.append((lc, rnd.randint(-4, 4), rnd.choice(list(ops)), rc, rnd.randint(-4, 4)))
        obj = {n: rnd.randint(-5, 5) for n in names}
        cons = [con("<=", name(n), num(3)) for n in names]
        cons += [con(o, side(lc, lk), side(rc, rk)) for lc, lk, o, rc, rk in rows]
        out = solve(model([dvar(n, "int+") for n in names], side(obj, 0), cons))

        def holds(pt):
            value = lambda coefs, k: k + sum(c * pt[n] for n, c in coefs.items())
            return all(ops[o](value(lc, lk), value(rc, rk)) for lc, lk, o, rc, rk in rows)

        points = [dict(zip(names, p)) for p in itertools.product(range(4), repeat=3)]
        feasible = [sum(obj[n] * p[n] for n in names) for p in points if holds(p)]
        if feasible:
            assert out["status"] == "OPTIMAL", (rows, out)
            assert out["objective_value"] == pytest.approx(min(feasible)), rows
        else:
            assert out["status"] == "INFEASIBLE", (rows, out)


def test_long_chains_built_outside_the_parser_need_no_recursion_per_term():
    # A tree handed over directly nests its chain to the left, one level per term.
    n = 1200
    chain = name("v0")
    for i in range(1, n):
        chain = op("+" if i % 2 else "-", chain, op("*", num(i % 5 + 1), name(f"v{i}")))
    decls = [dvar(f"v{i}", "boolean") for i in range(n)]
    best = 1 + sum(i % 5 + 1 for i in range(1, n) if i % 2)
    assert solve(model(decls, chain, sense="maximize"))["objective_value"] == pytest.approx(best)
    row = model(decls + [dvar("z", "float")], name("z"), [con("<=", name("z"), chain)], sense="maximize")
    assert solve(row)["objective_value"] == pytest.approx(best)
