"""Two draws of rows written with the default big-M, and their judge.

- own_row: the literal that conditions a row stands in it too (`b == v => x + c*b <= r`): the
  matrix holds one entry for b, its own coefficient merged with the M;
- cancelling: large terms that cancel in the row (`b == 1 => x + big*y <= big*Y`): a share of
  the terms' size is far more than what the M cuts off.
In both, `x + K*z >= K` with cost `x + C*z` offers points with x near K, which a default M of
1e6 may cut off, and the sides are drawn around the point where the row, as written or relaxed
by that M, meets them. Every number is whole, so the text means what the judge reads.

The judge enumerates every branch of the integer columns with no big-M (a logical row holds or
is dropped as its condition says) and sets x at its least value in the branch: x has cost 1 and
no other term in the objective."""

import itertools
import math
from fractions import Fraction as F

BIG_M = 1000000  # the generator's default big-M
OPS = {"<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b}


class Drawn:
    """A model: its text, the domains of its integer columns, its rows as the judge reads them
    (condition (column, value) or None, {column: coefficient}, op, side) and its costs."""

    def __init__(self, kind, text, domains, rows, costs, offset=0):
        self.kind, self.text, self.domains, self.rows, self.costs = kind, text, domains, rows, costs
        self.offset = offset  # the objective's constant

    def truth(self):
        """The optimum, exact (every drawn model has a point and no ray)."""
        if getattr(self, "_truth", None) is None:
            self._truth = self._enumerate()
        return self._truth

    def _enumerate(self):
        best = None
        names = list(self.domains)
        for values in itertools.product(*self.domains.values()):
            p = dict(zip(names, map(F, values)))
            lo, hi = F(0), None
            for cond, terms, op, side in self.rows:
                if cond is not None and p[cond[0]] != cond[1]:
                    continue
                a = F(terms.get("x", 0))
                rest = F(side) - sum(F(c) * p[k] for k, c in terms.items() if k != "x")
                if a == 0:
                    if not OPS[op](0, rest):
                        lo = None
                        break
                elif (op == "<=") == (a > 0):
                    hi = rest / a if hi is None else min(hi, rest / a)
                else:
                    lo = max(lo, rest / a)
            if lo is None or (hi is not None and lo > hi):
                continue
            value = lo * self.costs["x"] + sum(F(self.costs.get(k, 0)) * p[k] for k in names) + self.offset
            best = value if best is None else min(best, value)
        assert best is not None, self.text
        return best

    def fault(self, status, objective, solution, message, refusable=True):
        """None for the truth or (where refusable) an ERROR that names the default big-M and the
        column it bounds; else what is wrong."""
        truth = self.truth()
        if refusable and status == "ERROR" and "default big-M" in (message or "") and "'x'" in message:
            return None
        if status != "OPTIMAL":
            return f"{status} {(message or '')[:200]}, truth {float(truth)!r}"
        point = {k: solution.get(k) for k in ["x", *self.domains]}
        if any(v is None for v in point.values()):
            return f"OPTIMAL {objective!r} without a value for each column: {solution}"
        if any(abs(point[k] - round(point[k])) > 1e-6 for k in self.domains):
            return f"OPTIMAL {objective!r} at a point with an integer off whole: {point}"
        p = {k: F(round(v)) for k, v in point.items() if k != "x"}
        p["x"] = F(point["x"])
        # the relative gap the solvers close (HiGHS's and Gurobi's 1e-4): a wrong answer the
        # draws aim at is off by a whole step of y or by the cost of z against x
        if abs(objective - float(truth)) > 1e-4 * max(1.0, abs(float(truth))):
            return f"OPTIMAL {objective!r}, truth {float(truth)!r} (at {point})"
        for cond, terms, op, side in self.rows:
            if cond is not None and p[cond[0]] != cond[1]:
                continue
            at = sum(F(c) * p[k] for k, c in terms.items())
            scale = max([1.0, abs(side)] + [abs(float(F(c) * p[k])) for k, c in terms.items()])
            if not OPS[op](float(at - F(side)), 1e-7 * scale if op == "<=" else -1e-7 * scale):
                return f"OPTIMAL {objective!r} at {point}, which breaks a row over {sorted(terms)}"
        return None


def _term(c, name, first=False):
    """c*name as written after other terms (or first)."""
    mag = "" if abs(c) == 1 else f"{abs(c)}*"
    if first:
        return ("-" if c < 0 else "") + mag + name
    return (" - " if c < 0 else " + ") + mag + name


def _row(rng, c, lit, op, side):
    """x + c*lit op side, in one of the ways a user writes it."""
    form = rng.random()
    if form < 0.5:
        return f"x{_term(c, lit)} {op} {side}"
    if form < 0.75:
        return f"{_term(c, lit, True)} + x {op} {side}"
    # c*lit moved to the side: x op side - c*lit
    return f"x {op} {side}{_term(-c, lit)}"


def own_row(rng):
    """minimize x + C*z; x + K*z >= K; b == v => x + c*b op r (c from 5 to 8e5 either sign)."""
    k = int(10 ** rng.uniform(5.5, 6.5))
    v = rng.randint(0, 1)
    # mostly the sign whose merged entry shrinks the relaxed row's reach (b's c and the M opposed)
    sign = (-1 if v == 1 else 1) * (1 if rng.random() < 0.8 else -1)
    c = sign * int(round(10 ** rng.uniform(math.log10(5), math.log10(8e5))))
    # z's cost: mostly just above K, so that the point x = K, if the M cuts it off, is the
    # better answer by little (within |c|)
    cost = k + rng.randint(1, abs(c)) if rng.random() < 0.7 else max(1, int(k * rng.uniform(0.5, 1.6)))
    op = "<=" if rng.random() < 0.8 else ">="
    # the side: where the row, relaxed by the default M or as written, meets x = C (the objective
    # cut when z = 1 is the answer) or x = K (with b at either value), or near zero
    small = rng.choice((0, 0, 1, -1, rng.randint(-abs(c) // 10, abs(c) // 10)))
    kind = rng.random()
    if kind < 0.6:
        r = cost - BIG_M + int(rng.random() * c) + small
    elif kind < 0.7:
        r = k - BIG_M + int(rng.random() * c) + small
    elif kind < 0.85:
        r = rng.choice((k, cost)) + int(rng.random() * c) + small
    else:
        r = rng.randint(-10, 10)
    if op == ">=":
        r = -r if kind >= 0.85 else r + BIG_M
    # at times a constant that all but cancels the optimum: a wrong answer off by little is then
    # no sliver of it
    offset = -(min(k, cost) - rng.randint(0, 1000)) if rng.random() < 0.5 else 0
    text = (f"dvar float+ x; dvar boolean b; dvar boolean z;\nminimize x + {cost}*z{f' - {-offset}' if offset else ''};\n"
            f"subject to {{\n  x + {k}*z >= {k};\n  b == {v} => {_row(rng, c, 'b', op, r)};\n}}\n")
    rows = [(None, {"x": 1, "z": k}, ">=", k), (("b", v), {"x": 1, "b": c}, op, r)]
    return Drawn("own_row", text, {"b": range(2), "z": range(2)}, rows, {"x": 1, "z": cost}, offset)


def cancelling(rng):
    """minimize x + C*z - D*y (+ e*b); y <= Y; x + K*z >= K; b == v => x + big*y <= big*Y + s
    (big from 1e7 to 2e9): relaxed at y = Y, the row leaves x at s + M, drawn mostly a little
    short of K (by less than 1e-9 of the row's terms), and D*Y mostly just below K, so that a
    step of y is no sliver of the optimum."""
    big = int(10 ** rng.uniform(7, math.log10(2e9)))
    top = rng.randint(1, 1000)
    reach = top + rng.choice((0, 0, 0, 0, 1, -1))
    room = max(1, int(2e-9 * big * top))  # a share of 1e-9 of the row's terms at y = Y
    if rng.random() < 0.7:
        short = rng.randint(1, room)
        d = rng.randint(1, max(1, room // 2))
        k = d * top + rng.randint(1, max(1, d * top // 20))
    else:
        short = rng.randint(-1000, 5000)
        d = rng.randint(1, 1000)
        k = int(10 ** rng.uniform(3, 6.5))
    s = k - BIG_M - short
    cost = k + rng.randint(1, k) if rng.random() < 0.8 else max(1, int(k * rng.uniform(0.5, 1)))
    v = rng.choice((1, 1, 0))
    e = rng.choice((0, 0, 0, 1, 10, -10))
    side = big * reach + s
    extra = "" if e == 0 else _term(e, "b")
    text = (f"dvar float+ x; dvar int+ y; dvar boolean b; dvar boolean z;\n"
            f"minimize x + {cost}*z - {d}*y{extra};\n"
            f"subject to {{\n  y <= {top};\n  x + {k}*z >= {k};\n  b == {v} => {_row(rng, big, 'y', '<=', side)};\n}}\n")
    rows = [(None, {"x": 1, "z": k}, ">=", k), (("b", v), {"x": 1, "y": big}, "<=", side)]
    return Drawn("cancelling", text, {"y": range(top + 1), "b": range(2), "z": range(2)}, rows,
                 {"x": 1, "z": cost, "y": -d, "b": e})


DRAWS = {"own_row": own_row, "cancelling": cancelling}


# ---------------------------------------------------------------- the paths

PATHS = ("solve", "program", "gurobi")
TIME_LIMIT = 60.0  # far above what these models need: a solve that reaches it settles nothing


def answers(text, folder, paths=PATHS):
    """{path: (status, objective, solution, message)} for zemra.solve with HiGHS in memory, the
    generated HiGHS program run, and zemra.solve with Gurobi; a raise is an answer too."""
    import contextlib
    import io
    import os

    from zemra.zemra_kernel import _solve_program, solve

    os.makedirs(folder, exist_ok=True)
    mod = os.path.join(folder, "m.mod")
    with open(mod, "w", encoding="utf-8") as f:
        f.write(text)
    run = {"solve": lambda: solve(mod, solver="highs", time_limit=TIME_LIMIT),
           "program": lambda: _solve_program(mod, None, solver="highs", time_limit=TIME_LIMIT),
           "gurobi": lambda: solve(mod, solver="gurobi", time_limit=TIME_LIMIT)}
    out = {}
    for path in paths:
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                r = run[path]()
        except Exception as exc:
            out[path] = (f"RAISE {type(exc).__name__}", None, None, str(exc))
            continue
        message = r.get("message") or (r.get("stats") or {}).get("message") or ""
        out[path] = (r["status"], r.get("objective_value"), r.get("solution") or {}, message)
    return out


def timed_answers(job):
    """answers() in a worker, for a job (key, text, folder, paths): (key, seconds, answers)."""
    import time

    key, text, folder, paths = job
    start = time.monotonic()
    got = answers(text, folder, paths)
    return key, time.monotonic() - start, got
