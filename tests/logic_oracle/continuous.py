"""Random small models whose logical constraints compare continuous columns, and their optimum by
enumeration plus an LP per assignment.

Integer and boolean columns have small domains and are enumerated. Continuous columns have wide
proven bounds (up to 1e6) and are pinned by rows to values that the integer columns decide:
`f == a*x + c`, or a pair `f + g == x + s; g - f == d`. Comparisons of them (strict, non-strict,
== and !=) against thresholds, or against each other, sit in implications, reifications,
connectives and counts. One more continuous column, free, appears only in plain rows and the
objective: once an assignment is fixed, what it adds is a linear programme in that one column,
solved exactly.

Every pinned value and every threshold is a multiple of GRID = 1/512 with magnitude below 2**30,
so Python's floats hold them exactly: a value lies either on a threshold (and a strict comparison
there is false) or at least GRID (about 2e-3) from it. The generators make strict comparisons over
continuous forms strict by a fixed margin of about 1e-5; a value within that margin of a threshold
would be cut off by design, and none is drawn there.
"""

import dataclasses
import itertools
import random

from models import OPS, Case, placed

GRID = 1.0 / 512
MAX_POINTS = 400


@dataclasses.dataclass
class Column:
    name: str
    lo: int
    hi: int
    kind: str  # "int" or "boolean"


class Draw:
    def __init__(self, rng):
        self.r = rng
        self.ints = []        # Column
        self.floats = []      # (name, value function of the point, declared lower, proven upper)
        self.decls = []
        self.bounds = []      # (row text, truth on a point) of the domains and proven bounds
        self.pins = []        # (row text, truth): the rows that pin the continuous columns
        self.rows = []        # (row text, truth): the constraints drawn
        self.free = None      # the free column: (name, [lower-bound functions], cap, cost)
        self._sample = None

    # ------------------------------------------------------------------ columns
    def columns(self):
        r = self.r
        for i in range(r.randint(1, 3)):
            if r.random() < 0.3:
                self.ints.append(Column(f"b{i}", 0, 1, "boolean"))
                self.decls.append(f"dvar boolean b{i};")
            else:
                lo = r.randint(-3, 2)
                c = Column(f"x{i}", lo, lo + r.randint(1, 4), "int")
                self.ints.append(c)
                self.decls.append(f"dvar int x{i};")
                self.bounds += [(f"{c.name} >= {c.lo};", lambda p: True), (f"{c.name} <= {c.hi};", lambda p: True)]
        while self.points() > MAX_POINTS:
            self.ints.pop()
            self.decls.pop()
        wide = r.choice((10, 1000, 10000, 1000000))
        n = r.randint(1, 3)
        k = 0
        while k < n:
            if n - k >= 2 and r.random() < 0.4:
                self.pair(f"f{k}", f"f{k + 1}", wide)
                k += 2
            else:
                self.single(f"f{k}", wide)
                k += 1
        return self

    def points(self):
        size = 1
        for c in self.ints:
            size *= c.hi - c.lo + 1
        return size

    def grid_constant(self, wide):
        """A multiple of GRID, now and then of the order of the proven bound."""
        r = self.r
        if r.random() < 0.3:
            return r.randint(-wide // 4, wide // 4) + r.randint(0, 511) * GRID
        return r.randint(-5 * 512, 5 * 512) * GRID

    def declare(self, name, value, wide):
        """A continuous column with a proven bound of `wide` on each side (or 0 below, float+).
        Mostly the bounds hold every value the pins give, widened where needed."""
        r = self.r
        values = [value(p) for p in self.enumerate()]
        if r.random() < 0.9:
            wide = max(wide, min([w for w in (10, 1000, 10000, 1000000) if w >= max(map(abs, values))] + [1000000]))
        positive = r.random() < (0.6 if min(values) >= 0 else 0.05)
        self.decls.append(f"dvar float{'+' if positive else ''} {name};")
        lo = 0 if positive else -wide
        rows = [(f"{name} <= {wide};", lambda p: value(p) <= wide)]
        if not positive:
            rows.append((f"{name} >= {-wide};", lambda p: value(p) >= -wide))
        else:
            rows.append(("", lambda p: value(p) >= 0))  # the declared bound, no row
        self.bounds += rows
        self.floats.append((name, value, lo, wide))

    def term(self):
        """An integer column with a coefficient, or nothing: (text, function)."""
        r = self.r
        ints = [c for c in self.ints if c.kind == "int"] or self.ints
        if not ints or r.random() < 0.15:
            return "", lambda p: 0
        c = r.choice(ints)
        a = r.choice((1, 2, -1, 0.5, 0.25, 1000, 2500, -3))
        return f"{a}*{c.name}", lambda p, a=a, n=c.name: a * p[n]

    def single(self, name, wide):
        t, tf = self.term()
        c = self.grid_constant(wide)
        rhs = (t + (f" + {c!r}" if c >= 0 else f" - {-c!r}")) if t else repr(c)
        self.declare(name, lambda p: tf(p) + c, wide)
        self.pins.append((f"{name} == {rhs};", lambda p: True))

    def pair(self, f, g, wide):
        """f + g == t + s and g - f == d: f = (t + s - d) / 2, g = (t + s + d) / 2."""
        t, tf = self.term()
        s = self.grid_constant(wide) * 2   # multiples of 2 * GRID keep the halves on the grid
        d = self.r.choice((0.0, 1.0, GRID * 2, -GRID * 2, 2.0 * self.r.randint(-3, 3), self.grid_constant(wide) * 2))
        fv = (lambda p: (tf(p) + s - d) / 2)
        gv = (lambda p: (tf(p) + s + d) / 2)
        self.declare(f, fv, wide)
        self.declare(g, gv, wide)
        rhs = (t + (f" + {s!r}" if s >= 0 else f" - {-s!r}")) if t else repr(s)
        self.pins.append((f"{f} + {g} == {rhs};", lambda p: True))
        self.pins.append((f"{g} - {f} == {d!r};", lambda p: True))

    # ------------------------------------------------------------------ comparisons
    def sample(self):
        """A few points of the domain: thresholds are drawn on or near the values there."""
        if self._sample is None:
            every = list(self.enumerate())
            self._sample = [self.r.choice(every) for _ in range(3)]
        return self._sample

    def comparison(self, strict=True):
        """A comparison of continuous columns: f op t, or f op g + t; t on, or a few grid steps
        (or a whole unit) from, a value that f (or f - g) takes."""
        r = self.r
        name, fv, _, _ = r.choice(self.floats)
        if len(self.floats) > 1 and r.random() < 0.35:
            other, gv, _, _ = r.choice([c for c in self.floats if c[0] != name])
            side, sf = f"{name} - {other}", (lambda p: fv(p) - gv(p))
        else:
            side, sf = name, fv
        point = r.choice(self.sample())
        at = sf(point)
        t = at + r.choice((0, 0, 0, GRID, -GRID, 2 * GRID, -1, 1, 3 * GRID)) + 0.0  # never -0.0
        ops = [o for o in OPS if strict or o not in ("<", ">")]
        # mostly one that holds at that point, so that the model stays feasible
        holding = [o for o in ops if OPS[o](at, t)]
        op = r.choice(holding if holding and r.random() < 0.6 else ops)
        if " - " in side and r.random() < 0.5:
            a, b = side.split(" - ")
            text = f"{a} {op} {b} + {t!r}" if t >= 0 else f"{a} {op} {b} - {-t!r}"
        else:
            text = f"{side} {op} {t!r}"
        return text, lambda p: OPS[op](sf(p), t)

    def int_comparison(self):
        r = self.r
        c = r.choice(self.ints)
        k = r.randint(c.lo, c.hi)
        op = r.choice(list(OPS))
        return f"{c.name} {op} {k}", lambda p: OPS[op](p[c.name], k)

    def formula(self, top=False):
        """A connective over comparisons; at the top of a constraint a lone comparison is
        non-strict (a strict plain row over continuous columns is refused by design)."""
        r = self.r
        a = self.comparison()
        b = self.comparison() if r.random() < 0.6 else self.int_comparison()
        form = r.random()
        if form < 0.2:
            return f"({a[0]}) && ({b[0]})", lambda p: a[1](p) and b[1](p)
        if form < 0.5:
            return f"({a[0]}) || ({b[0]})", lambda p: a[1](p) or b[1](p)
        if form < 0.65:
            return f"!({a[0]})", lambda p: not a[1](p)
        if form < 0.8:
            return f"({b[0]}) => ({a[0]})", lambda p: (not b[1](p)) or a[1](p)
        return self.comparison(strict=not top)

    def constraint(self):
        r = self.r
        bools = [c for c in self.ints if c.kind == "boolean"]
        kind = r.random()
        if kind < 0.25 and bools:
            b = r.choice(bools)
            t, f = self.formula() if r.random() < 0.3 else self.comparison()
            return f"{b.name} == ({t});", lambda p: p[b.name] == int(bool(f(p)))
        if kind < 0.45:
            a, c = self.comparison(), (self.comparison() if r.random() < 0.5 else self.int_comparison())
            if r.random() < 0.5:
                a, c = c, a
            return f"({a[0]}) => ({c[0]});", lambda p: (not a[1](p)) or c[1](p)
        if kind < 0.6:
            # a count compared without strictness (strict comparisons of a count over continuous
            # conditions are refused by the Gurobi generator)
            parts = [self.comparison() for _ in range(r.randint(2, 3))]
            op = r.choice(("<=", ">=", "=="))
            m = r.randint(0, len(parts))
            text = " + ".join(f"({t})" for t, _ in parts)
            return f"{text} {op} {m};", lambda p: OPS[op](sum(bool(f(p)) for _, f in parts), m)
        if kind < 0.7:
            # a plain row: non-strict, or != (a strict plain row over continuous columns is refused)
            t, f = self.comparison(strict=False)
            return f"{t};", f
        t, f = self.formula(top=True)
        return f"{t};", f

    # ------------------------------------------------------------------ the free column
    def free_column(self, sense):
        """g, pushed down by the objective and held up by plain rows g >= h(point)."""
        r = self.r
        lows = []
        rows = []
        for _ in range(r.randint(1, 2)):
            name, fv, _, _ = r.choice(self.floats)
            t, tf = self.term()
            k = r.choice((1, -1, 2))
            # centred on the value at a point of the domain, so that g stays within its cap
            c = self.grid_constant(10) - k * fv(self.sample()[0])
            tail = f" + {c!r}" if c >= 0 else f" - {-c!r}"
            if t:
                rows.append(f"g >= {k}*{name} + {t}{tail};")
                lows.append(lambda p, k=k, fv=fv, tf=tf, c=c: k * fv(p) + tf(p) + c)
            else:
                rows.append(f"g >= {k}*{name}{tail};")
                lows.append(lambda p, k=k, fv=fv, c=c: k * fv(p) + c)
        cap = r.choice((10, 1000))
        rows.append(f"g <= {cap};")
        rows.append(f"g >= {-cap};")
        self.decls.append("dvar float g;")
        cost = r.choice((1, 2, 0.5))
        self.free = (lows, cap, cost)
        return rows, (f"+ {cost}*g" if sense == "minimize" else f"- {cost}*g")

    def g_value(self, p):
        """The LP in g for one assignment: its least value, or None when no g fits."""
        lows, cap, _ = self.free
        g = max([-cap] + [f(p) for f in lows])
        return g if g <= cap else None

    # ------------------------------------------------------------------ enumeration
    def enumerate(self):
        names = [c.name for c in self.ints]
        for values in itertools.product(*(range(c.lo, c.hi + 1) for c in self.ints)):
            yield dict(zip(names, values))


def draw_case(rng):
    d = Draw(rng).columns()
    sense = rng.choice(("minimize", "maximize"))
    weights = [(rng.randint(-3, 3), c.name) for c in d.ints]
    fweights = [(rng.choice((0, 0, 1, -1, 2)), name) for name, _, _, _ in d.floats]
    constraints = [d.constraint() for _ in range(rng.randint(1, 4))]
    free_rows, free_term = d.free_column(sense) if rng.random() < 0.4 else ([], "")
    objective = " ".join(f"{'-' if w < 0 else '+'} {abs(w)}*{n}" for w, n in weights + fweights if w)
    objective = (objective + " " + free_term).strip().lstrip("+ ") or "0"
    # The continuous terms less their value at a point of the domain: a small optimum, which
    # the solvers' relative gap of 1e-4 cannot blur.
    fvalues = {name: fv for name, fv, _, _ in d.floats}
    centre = sum(w * fvalues[n](d.sample()[0]) for w, n in fweights)
    if centre:
        objective += f" - {centre!r}" if centre > 0 else f" + {-centre!r}"

    rows = [t for t, _ in constraints] + [t for t, _ in d.pins] + free_rows
    rng.shuffle(rows)
    rows = placed(rng, rows, [t for t, _ in d.bounds if t], 0.4, 0.7)
    model = ("\n".join(d.decls) + f"\n{sense} {objective};\nsubject to {{\n"
             + "".join(f"  {t}\n" for t in rows) + "}\n")

    best = None
    for p in d.enumerate():
        if not all(f(p) for _, f in d.bounds) or not all(f(p) for _, f in constraints):
            continue
        v = sum(w * p[n] for w, n in weights) + sum(w * fvalues[n](p) for w, n in fweights) - centre
        if d.free:
            g = d.g_value(p)
            if g is None:
                continue
            v += d.free[2] * g if sense == "minimize" else -d.free[2] * g
        if best is None or (v < best if sense == "minimize" else v > best):
            best = v
    if best is None:
        return Case(model, "", "INFEASIBLE", None)
    return Case(model, "", "OPTIMAL", float(best))


def cases(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        yield draw_case(rng)
