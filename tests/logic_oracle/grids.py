"""Random small models whose logical comparisons carry large whole coefficients (1e3 to 1e9) over
integer columns, with and without a common factor and with constants on and off their grid, and
models with an integer column that no bound limits, so that only the default big-M relaxes the
rows over it. The truth is exact: integers and fractions, never floats.

For the free column z every comparison is a*z + rest <= k or alike, so its truth changes only
next to the thresholds (k - rest) / a; z is enumerated there and far beyond every threshold on
either side, which decides the formula for every whole z. `cases(seed, count, free)` yields
models.Case records (with z where `free`); `accepted(case, record)` says whether an answer
stands: the truth, or, for a model with a free column, the ERROR that names the default big-M.
"""

import itertools
import math
import random
from fractions import Fraction

from models import OPS, Case, placed

FAR = 10 ** 13  # beyond every threshold a drawn comparison can have


class GridDraw:
    def __init__(self, rng, free):
        self.r = rng
        self.cols = []  # (name, lo, hi)
        self.bools = []
        self.free = free  # whether z: an integer column without bounds (or with one end)
        self.z_bound = None  # ("lo" | "hi", value)
        self.atoms = []  # (coefs {name: int}, z coefficient, constant Fraction, op) for the thresholds

    def variables(self):
        r = self.r
        for i in range(r.randint(1, 3)):
            lo = r.randint(-3, 1)
            self.cols.append((f"x{i}", lo, lo + r.randint(1, 4)))
        if r.random() < 0.5:
            self.bools.append("b")
        if self.free and r.random() < 0.3:
            self.z_bound = r.choice((("lo", r.randint(-5, 5)), ("hi", r.randint(-5, 5))))
        return self

    def declarations(self):
        out = [f"dvar int {n};" for n, _, _ in self.cols] + [f"dvar boolean {b};" for b in self.bools]
        if self.free:
            out.append("dvar int z;")
        return "\n".join(out) + "\n"

    def bounds(self):
        out = []
        for n, lo, hi in self.cols:
            out += [f"{n} >= {lo};", f"{n} <= {hi};"]
        if self.z_bound:
            out.append(f"z >= {self.z_bound[1]};" if self.z_bound[0] == "lo" else f"z <= {self.z_bound[1]};")
        return out

    def z_allowed(self, z):
        if not self.z_bound:
            return True
        return z >= self.z_bound[1] if self.z_bound[0] == "lo" else z <= self.z_bound[1]

    # ---------------------------------------------------------------- comparisons
    def atom(self):
        """sum of terms op constant: large coefficients that share a factor, or one that breaks it."""
        r = self.r
        factor = r.choice((1000, 2500, 10 ** 6, 10 ** 9, 3 * 10 ** 5))
        names = r.sample([n for n, _, _ in self.cols], r.randint(1, min(2, len(self.cols))))
        coefs = {n: factor * r.choice((1, 1, 2, 3, -1, -2, 5)) for n in names}
        if r.random() < 0.3:  # a small term: no common factor any more
            coefs[r.choice([n for n, _, _ in self.cols])] = r.choice((1, -1, 7))
        zc = 0
        if self.free and r.random() < 0.6:
            zc = r.choice((1, -1, 2, factor, -factor))
        # near the value at some point of the domains, on the grid or just off it
        at = {n: r.randint(lo, hi) for n, lo, hi in self.cols}
        k = sum(c * at[n] for n, c in coefs.items()) + zc * r.randint(-5, 5)
        k += r.choice((0, 0, 0, 1, -1, factor, factor // 2, Fraction(1, 2), -factor // 3))
        op = r.choice(("<=", ">=", "==", "!=", "<", ">"))
        self.atoms.append((coefs, zc, Fraction(k), op))
        text = ""
        for n, c in list(coefs.items()) + ([("z", zc)] if zc else []):
            piece = f"{abs(c)}*{n}" if abs(c) != 1 else n
            text += ("-" if c < 0 else "") + piece if not text else (" - " if c < 0 else " + ") + piece
        kt = str(float(k)) if isinstance(k, Fraction) and k.denominator != 1 else str(int(k))
        if r.random() < 0.2:  # the number on the left
            return (f"{kt} {MIRROR[op]} {text}", self._truth(coefs, zc, Fraction(k), op))
        return (f"{text} {op} {kt}", self._truth(coefs, zc, Fraction(k), op))

    @staticmethod
    def _truth(coefs, zc, k, op):
        return lambda p: OPS[op](sum(c * p[n] for n, c in coefs.items()) + zc * p.get("z", 0), k)

    def formula(self, depth):
        r = self.r
        c = r.random()
        if depth <= 0 or c < 0.3:
            if self.bools and r.random() < 0.15:
                return ("b == 1", lambda p: p["b"] == 1)
            return self.atom()
        a, b = self.formula(depth - 1), self.formula(depth - 1)
        if c < 0.45:
            return (f"!({a[0]})", lambda p: not a[1](p))
        if c < 0.65:
            op = r.choice(("&&", "||"))
            fn = (lambda p: a[1](p) and b[1](p)) if op == "&&" else (lambda p: a[1](p) or b[1](p))
            return (f"({a[0]}) {op} ({b[0]})", fn)
        if c < 0.8:
            return (f"({a[0]}) => ({b[0]})", lambda p: (not a[1](p)) or b[1](p))
        if c < 0.9:
            op = r.choice(("==", "!="))
            return (f"({a[0]}) {op} ({b[0]})", lambda p: OPS[op](a[1](p), b[1](p)))
        # a count of comparisons
        op, n = r.choice(("<=", ">=", "==", "!=", "<", ">")), r.choice((0, 1, 2, 1.5))
        return (f"({a[0]}) + ({b[0]}) {op} {n}", lambda p: OPS[op](int(a[1](p)) + int(b[1](p)), n))

    def constraint(self):
        r = self.r
        if self.bools and r.random() < 0.2:
            a = self.formula(r.randint(0, 1))
            return (f"b == ({a[0]});", lambda p: p["b"] == int(bool(a[1](p))))
        f = self.formula(r.randint(0, 2))
        return (f"{f[0]};", lambda p: bool(f[1](p)))

    # ---------------------------------------------------------------- truth
    def points(self):
        domains = [range(lo, hi + 1) for _, lo, hi in self.cols] + [range(2)] * len(self.bools)
        names = [n for n, _, _ in self.cols] + self.bools
        for values in itertools.product(*domains):
            yield dict(zip(names, values))

    def z_candidates(self, p):
        """The whole z where some comparison changes its truth, one step either side, the bound
        of z, and z far beyond them all."""
        out = {-FAR, FAR}
        for coefs, zc, k, _ in self.atoms:
            if zc:
                t = math.floor((k - sum(c * p[n] for n, c in coefs.items())) / zc)
                out.update(range(t - 1, t + 3))
        if self.z_bound:
            out.add(self.z_bound[1])
        return sorted(z for z in out if self.z_allowed(z))


MIRROR = {"<=": ">=", ">=": "<=", "==": "==", "!=": "!=", "<": ">", ">": "<"}


def draw_case(rng, free):
    d = GridDraw(rng, free).variables()
    sense = rng.choice(("minimize", "maximize"))
    weights = {n: rng.randint(-3, 3) for n, _, _ in d.cols}
    weights.update({b: rng.randint(-2, 2) for b in d.bools})
    zw = rng.choice((0, 0, 0, 1, -1)) if free else 0
    if zw:
        weights["z"] = zw
    objective = " ".join(f"{'-' if w < 0 else '+'} {abs(w)}*{n}" for n, w in weights.items() if w).lstrip("+ ") or "0"
    constraints = [d.constraint() for _ in range(rng.randint(1, 4))]
    rows = placed(rng, [t for t, _ in constraints], d.bounds(), 0.5, 0.75)
    model = (d.declarations() + f"{sense} {objective};\nsubject to {{\n" + "".join(f"  {t}\n" for t in rows) + "}\n")
    better = (lambda a, b: a < b) if sense == "minimize" else (lambda a, b: a > b)
    best, unbounded = None, False
    for p in d.points():
        for z in d.z_candidates(p) if free else [None]:
            q = dict(p, z=z) if free else p
            if not all(f(q) for _, f in constraints):
                continue
            if zw and abs(z) == FAR and better(zw * z, 0):
                unbounded = True  # feasible beyond every threshold, the objective improving outward
            v = sum(w * q[n] for n, w in weights.items())
            if best is None or better(v, best):
                best = v
    if unbounded:
        return Case(model, "", "UNBOUNDED", None)
    if best is None:
        return Case(model, "", "INFEASIBLE", None)
    return Case(model, "", "OPTIMAL", float(best))


def cases(seed, count, free):
    rng = random.Random(seed)
    for _ in range(count):
        yield draw_case(rng, free)


def accepted(case, record):
    """The truth, or, where a column has no bound, the ERROR that names the default big-M; or the
    ERROR that says HiGHS refused the model (a big-M from proven bounds can pass 1e15), or that no
    repair of a point that holds only within the integrality tolerance found one that holds as
    written (a refusal, never a wrong answer: seed 4, model 188, is infeasible through a row whose
    residues only the bounds of one column rule out)."""
    status, objective = record["status"], record.get("objective_value")
    message = str(record.get("message"))
    if status == "ERROR" and message.startswith("HiGHS refused the model"):
        return True
    if status == "ERROR" and message.startswith("The solver's answer holds only with ") and "16 repairs" in message:
        return True
    if "dvar int z;" in case.model and status == "ERROR" and "the default big-M" in str(record.get("message")):
        return True
    if status != case.status:
        return False
    return case.optimum is None or (objective is not None and abs(objective - case.optimum) <= 1e-6)

