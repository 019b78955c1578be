"""Random small logical models, solved under gurobipy and judged by enumerating every
assignment of their bounded integer and boolean variables; the sparse generator must agree."""

import itertools
import math
import random

import pytest

from gurobi_run import run_both

N_MODELS = 120
INTS = {"x": (-1, 2), "z": (0, 3)}
BOOLS = ["b", "c"]
ARR = (1, 3, 0, 2)  # y[1..3] in 0..2


class Gen:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def var(self):
        r = self.rng.random()
        if r < 0.5:
            v = self.rng.choice(list(INTS))
            return v, lambda a, v=v: a[v]
        i = self.rng.randint(1, 3)
        return f"y[{i}]", lambda a, i=i: a[f"y{i}"]

    def linear(self):
        terms, fns = [], []
        for _ in range(self.rng.randint(1, 2)):
            c = self.rng.choice([-2, -1, 1, 2])
            t, f = self.var()
            terms.append(f"{c} * {t}")
            fns.append(lambda a, c=c, f=f: c * f(a))
        k = self.rng.randint(-2, 2)
        return " + ".join(terms) + f" + {k}", lambda a: sum(f(a) for f in fns) + k

    OPS = {"==": lambda p, q: p == q, "!=": lambda p, q: p != q, "<=": lambda p, q: p <= q,
           ">=": lambda p, q: p >= q, "<": lambda p, q: p < q, ">": lambda p, q: p > q}

    def comparison(self):
        lt, lf = self.linear()
        k = self.rng.randint(-3, 3)
        op = self.rng.choice(list(self.OPS))
        return f"({lt} {op} {k})", lambda a: self.OPS[op](lf(a), k)

    def atom(self):
        r = self.rng.random()
        if r < 0.55:
            return self.comparison()
        b = self.rng.choice(BOOLS)
        if r < 0.7:
            return b, lambda a: a[b] == 1
        if r < 0.8:
            return f"({b} == 1)", lambda a: a[b] == 1
        if r < 0.9:
            # A count of comparisons over the array.
            k, m = self.rng.randint(0, 2), self.rng.randint(0, 3)
            op = self.rng.choice(["==", ">=", "<=", "!="])
            return (f"(sum(i in 1..3) (y[i] >= {k}) {op} {m})",
                    lambda a: self.OPS[op](sum(a[f"y{i}"] >= k for i in (1, 2, 3)), m))
        # A comparison used as a 0/1 term.
        t, f = self.var()
        ct, cf = self.comparison()
        k = self.rng.randint(-1, 3)
        return f"({t} + 2 * {ct} <= {k})", lambda a: f(a) + 2 * int(cf(a)) <= k

    def formula(self, depth):
        if depth == 0 or self.rng.random() < 0.35:
            return self.atom()
        kind = self.rng.choice(["not", "and", "or", "implies"])
        if kind == "not":
            t, f = self.formula(depth - 1)
            return f"!({t})", lambda a: not f(a)
        (lt, lf), (rt, rf) = self.formula(depth - 1), self.formula(depth - 1)
        if kind == "and":
            return f"({lt} && {rt})", lambda a: lf(a) and rf(a)
        if kind == "or":
            return f"({lt} || {rt})", lambda a: lf(a) or rf(a)
        return f"({lt} => {rt})", lambda a: (not lf(a)) or rf(a)

    def constraint(self):
        r = self.rng.random()
        if r < 0.35:
            t, f = self.formula(2)
            return f"{t};", f
        if r < 0.55:
            (at, af), (ct, cf) = self.formula(1), self.formula(1)
            return f"{at} => {ct};", lambda a: (not af(a)) or cf(a)
        if r < 0.7:
            b = self.rng.choice(BOOLS)
            ct, cf = self.comparison()
            return f"{b} == {ct};", lambda a: a[b] == int(cf(a))
        if r < 0.85:
            lt, lf = self.linear()
            k = self.rng.randint(-2, 2)
            return f"{lt} != {k};", lambda a: lf(a) != k
        # A forall whose body is a formula over y[i].
        k = self.rng.randint(0, 2)
        b = self.rng.choice(BOOLS)
        return (f"forall(i in 1..3) (y[i] >= {k} => {b} == 1) || y[i] == 0;",
                lambda a: all(((not a[f"y{i}"] >= k) or a[b] == 1) or a[f"y{i}"] == 0 for i in (1, 2, 3)))

    def model(self):
        cons = [self.constraint() for _ in range(self.rng.randint(1, 3))]
        coef = {v: self.rng.randint(-3, 3) for v in list(INTS) + BOOLS + ["y1", "y2", "y3"]}
        sense = self.rng.choice(["minimize", "maximize"])
        obj = " + ".join(f"{c} * {v if not v.startswith('y') else f'y[{v[1]}]'}" for v, c in coef.items())
        decls = [f"dvar int {v};" for v in INTS] + [f"dvar boolean {b};" for b in BOOLS] + ["dvar int y[1..3];"]
        bounds = [f"{v} >= {lo}; {v} <= {hi};" for v, (lo, hi) in INTS.items()]
        bounds.append("forall(i in 1..3) { y[i] >= 0; y[i] <= 2; }")
        text = "\n".join(decls) + f"\n{sense} {obj};\nsubject to {{\n  " + "\n  ".join(
            bounds + [c for c, _ in cons]) + "\n}\n"
        return text, sense, coef, [f for _, f in cons]


def enumerate_optimum(sense, coef, checks):
    names = list(INTS) + BOOLS + ["y1", "y2", "y3"]
    domains = [range(lo, hi + 1) for lo, hi in INTS.values()] + [range(2)] * len(BOOLS) + [range(3)] * 3
    best = None
    for vals in itertools.product(*domains):
        a = dict(zip(names, vals))
        if all(f(a) for f in checks):
            v = sum(coef[n] * a[n] for n in names)
            if best is None or (v < best if sense == "minimize" else v > best):
                best = v
    return best


def test_random_logical_models_reach_the_enumerated_optimum():
    statuses = {}
    for seed in range(N_MODELS):
        text, sense, coef, checks = Gen(seed).model()
        want = enumerate_optimum(sense, coef, checks)
        r, sparse = run_both(text)
        assert r["status"] == sparse["status"], f"seed {seed}\n{text}\n{r}\n{sparse}"
        statuses[r["status"]] = statuses.get(r["status"], 0) + 1
        if want is None:
            assert r["status"] == "INFEASIBLE", f"seed {seed}\n{text}\n{r}"
        else:
            assert r["status"] == "OPTIMAL", f"seed {seed}\n{text}\n{r}"
            assert math.isclose(r["objective_value"], want, abs_tol=1e-6), f"seed {seed}\n{text}\nwant {want}\n{r}"
            assert math.isclose(sparse["objective_value"], want, abs_tol=1e-6), f"seed {seed}\n{text}\n{sparse}"
    assert statuses.get("OPTIMAL", 0) > N_MODELS // 3 and statuses.get("INFEASIBLE", 0) > 0, statuses
