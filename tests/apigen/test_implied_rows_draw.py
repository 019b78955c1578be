"""Random equality systems with heavy coefficients beside implications `b == v => row op r` (r on
or near the row's value at a point that holds), as users write them with costs from 5e-07 to 1e6
and a large constant: the Gurobi program's answer is judged by enumerating the booleans (an LP for
each choice, with Gurobi's numerical care) where plain gurobipy with indicator constraints agrees.
Such models were answered INFEASIBLE where the consequent's margin cut the optimum off, and a
point better than the first answer by less than 1e-9 of the constant was passed over."""

import itertools
import math
import random

import pytest

from gurobi_run import run

gp = pytest.importorskip("gurobipy")
GRB = gp.GRB

N_MODELS = 60
WEIGHTS = (200, 70, 5000, 7000000, 0.007, 1e-05, 2e-05, 3, 5, 0.5, 1000000, 2.5e-06, 40, 0.001)


def draw(rng):
    """The model text and its parts: columns, booleans, rows (condition, terms, op, rhs), costs."""
    nx, nb = rng.randint(2, 3), rng.randint(2, 4)
    xs, bs = [f"x{i}" for i in range(1, nx + 1)], [f"b{i}" for i in range(1, nb + 1)]
    free = {x: rng.random() < 0.5 for x in xs}
    at = {x: 10 ** rng.uniform(-1, 6) * (rng.choice((-1, 1)) if free[x] else 1) for x in xs}
    at.update({b: rng.randint(0, 1) for b in bs})

    def terms(nx_, nb_):
        t = {x: rng.choice(WEIGHTS) for x in rng.sample(xs, min(nx_, nx))}
        t.update({b: rng.choice((3, 5, 2e-05, 1, 0.5, 200, 1000000)) for b in rng.sample(bs, min(nb_, nb))})
        return t

    def value(t, p):
        return math.fsum(c * p[k] for k, c in t.items())

    rows, equalities = [], rng.randint(1, min(2, nx))
    for _ in range(equalities):
        t = terms(rng.randint(1, nx), rng.randint(1, 2))
        rows.append((None, t, "==", value(t, at)))
    cost = {x: rng.choice((5e-07, 10, 1, 3e-05, 0.01)) for x in xs}
    cost.update({b: rng.choice((200, 2, 10, 1000000, 0)) for b in bs})
    cost = {k: c for k, c in cost.items() if c}
    constant = rng.choice((0, 0, 1000000000, 1000))
    if rng.random() < 0.7:
        rows.append((None, dict(cost), ">=", value(cost, at) * rng.uniform(0.2, 1.0)))
    for _ in range(rng.randint(1, 3)):
        t, op = terms(rng.randint(1, nx), 0), rng.choice(("<=", ">=", "==", "=="))
        here = value(t, at)
        if op != "==":
            r = here * (1 + rng.choice((0, 1e-9, -1e-9, 1e-4, -1e-4, 0.3, -0.3)))
        else:
            # on the row's value near the point; on it exactly only while the equalities leave
            # the columns room, as an exact system off by rounding alone has no one truth
            size = math.fsum(abs(c * at[k]) for k, c in t.items())
            while True:
                near, x = dict(at), rng.choice(list(t))
                off = rng.choice((0, 1e-4, -1e-4, 1e-6, 1e-3, 0.01))
                near[x] = at[x] * (1 + off)
                r = value(t, near)
                if off == 0 and equalities < nx:
                    equalities += 1
                    break
                if abs(r - here) > max(1e-7 * size, 1e-10):
                    break
        rows.append(((rng.choice(bs), rng.randint(0, 1)), t, op, r))
    text = lambda t: " + ".join(f"{c!r}*{k}" for k, c in t.items())
    lines = [f"dvar float{'' if free[x] else '+'} {x};" for x in xs] + [f"dvar boolean {b};" for b in bs]
    lines += [f"minimize {text(cost)}{f' + {constant}' if constant else ''};", "subject to {"]
    for cond, t, op, r in rows:
        lines.append(f"  {f'{cond[0]} == {cond[1]} => ' if cond else ''}{text(t)} {op} {r!r};")
    return "\n".join(lines + ["}"]), (xs, bs, free, rows, cost, constant)


def build(parts, fixed=None):
    """Plain gurobipy: indicator constraints, or with `fixed` booleans an LP of the rows they keep."""
    xs, bs, free, rows, cost, constant = parts
    m = gp.Model(env=ENV)
    v = {x: m.addVar(lb=-GRB.INFINITY if free[x] else 0.0) for x in xs}
    v.update({b: m.addVar(vtype=GRB.BINARY) if fixed is None else m.addVar(lb=fixed[b], ub=fixed[b]) for b in bs})
    sense = {"<=": GRB.LESS_EQUAL, ">=": GRB.GREATER_EQUAL, "==": GRB.EQUAL}
    for cond, t, op, r in rows:
        e = gp.LinExpr([(c, v[k]) for k, c in t.items()])
        if cond is None or (fixed is not None and fixed[cond[0]] == cond[1]):
            m.addLConstr(e, sense[op], r)
        elif fixed is None:
            m.addGenConstrIndicator(v[cond[0]], cond[1], e, sense[op], r)
    m.setObjective(gp.LinExpr([(c, v[k]) for k, c in cost.items()]) + constant, GRB.MINIMIZE)
    for name, value in (("NumericFocus", 3), ("FeasibilityTol", 1e-9), ("OptimalityTol", 1e-9), ("MIPGap", 0),
                        ("IntFeasTol", 1e-9)):
        m.setParam(name, value)
    return m


def verdict(m):
    m.optimize()
    if m.Status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
        m.setParam("DualReductions", 0)
        m.reset()
        m.optimize()
    return {GRB.OPTIMAL: m.ObjVal if m.Status == GRB.OPTIMAL else None, GRB.INFEASIBLE: "INFEASIBLE",
            GRB.UNBOUNDED: "UNBOUNDED"}.get(m.Status, "unsure")


def close(a, b):
    return abs(a - b) <= 1e-4 + 1e-12 * abs(a)


def truth(parts):
    """The enumerated optimum (or verdict) where plain gurobipy agrees with it; None otherwise."""
    found = []
    for bits in itertools.product((0, 1), repeat=len(parts[1])):
        found.append(verdict(build(parts, dict(zip(parts[1], bits)))))
    if "unsure" in found:
        return None
    values = [f for f in found if not isinstance(f, str)]
    enumerated = "UNBOUNDED" if "UNBOUNDED" in found else min(values) if values else "INFEASIBLE"
    plain = verdict(build(parts))
    if isinstance(enumerated, str) or isinstance(plain, str):
        return enumerated if enumerated == plain else None
    return enumerated if close(enumerated, plain) else None


@pytest.fixture(scope="module", autouse=True)
def env():
    global ENV
    ENV = gp.Env(params={"OutputFlag": 0, "Threads": 1})
    yield
    ENV.dispose()


def test_implied_rows_beside_heavy_equalities_reach_the_enumerated_answer():
    wrong, judged = [], 0
    for seed in range(N_MODELS):
        model, parts = draw(random.Random(seed))
        expected = truth(parts)
        if expected is None:
            continue
        judged += 1
        record = run(model)
        if isinstance(expected, str):
            ok = record["status"] == expected
        else:
            ok = record["status"] == "OPTIMAL" and close(record["objective_value"], expected)
        if not ok:
            wrong.append((seed, expected, record["status"], record.get("objective_value"), model))
    assert judged >= N_MODELS // 2
    assert not wrong, wrong
