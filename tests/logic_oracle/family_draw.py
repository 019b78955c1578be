"""Random models of six families, each judged exactly (exact.py):

- "literals": one literal (b == 1, !(b == 0), b != 1) conditioning several rows, chains of
  implications between literals and comparisons, a literal that also stands in its own row;
- "connectives": conjunctions and disjunctions of 3-4 comparisons, flat or nested, negated;
- "not_equal": `!=` over free integer columns, alone and under implications;
- "wide": rows whose coefficients span 1e-3..1e8, plain and logical, with a row that bounds the
  objective;
- "ties": columns tied to far ones by `y == K*x (+ c)`, K up to 1e6, and logical rows over them;
- "textbook": fixed charge, facility location, lot-sizing and one machine with disjunctions, with
  fractional data or whole data near 1e6.

Beside the forms each family is about, the draws write what users write: bounds mirrored
(`-1 <= x`) and in parentheses (`(x) >= (-1)`), foralls whose inner range reads the outer
iterator, data arrays (as lists or keyed), a scalar whose flattened name meets an array's
(`f_1` beside `f[1..2]`), and long flat sums. Every number is a decimal literal read exactly by the judge.
"""

import random
from fractions import Fraction as F

import scaled_draw
from exact import Each, Flat
from scaled import Bin, Cmp, Col, Count, Lin, Model, Not, Reif, lin, lit, num, sum_of

OPS = ("<=", ">=", "==", "!=", "<", ">")
TINY = (F("0.001"), F("0.002"), F("0.005"), F("0.5"))
HUGE = (1000000, 20000000, 50000000, 100000000)
MID = (1, 2, 3, F("2.5"), 10, 1000)


class Family(scaled_draw.Draw):
    """A model being drawn: its columns, declarations, rows, pins and data."""

    def __init__(self, rng):
        super().__init__(rng)
        self.arrays = set()

    # ------------------------------------------------------------ columns
    def ints(self, name, n=None, lo=None, hi=None, plus=False, kind="int"):
        """A column or an array of them; with lo and hi, bounded by rows written as users do."""
        names = [name] if n is None else [f"{name}[{i}]" for i in range(1, n + 1)]
        suffix = "+" if plus else ""
        self.decls.append(f"dvar {kind}{suffix} {name}{'' if n is None else f'[1..{n}]'};")
        if n is not None:
            self.arrays.add(name)
        role = "box" if lo is not None and hi is not None else "open"
        for full in names:
            c = Col(full, kind, 0 if plus else lo, hi, role if kind != "float" else "free")
            self.cols.append(c)
        if lo is not None and hi is not None and n is None:
            self.rows += [self.bound(name, ">=", lo), self.bound(name, "<=", hi)]
        elif lo is not None and hi is not None:
            it = self.r.choice("ijk")
            self.rows.append(Each(f"forall({it} in 1..{n}) {name}[{it}] >= {lit(lo)}", [Cmp(lin(x), ">=", num(lo)) for x in names]))
            self.rows.append(Each(f"forall({it} in 1..{n}) {lit(hi)} >= {name}[{it}]", [Cmp(num(hi), ">=", lin(x)) for x in names]))
        return names if n is not None else name

    def bools(self, name, n=None):
        return self.ints(name, n, kind="boolean")

    def clash(self, base):
        """A scalar whose flattened name meets the array's first element's (f_1 beside f[1])."""
        return f"{base}_1" if base in self.arrays and self.r.random() < 0.5 else None

    def point(self):
        """A random point: box columns within their bounds, the others small."""
        r = self.r
        p = {}
        for c in self.cols:
            lo = c.lo if c.lo is not None else -5
            hi = c.hi if c.hi is not None else lo + 10
            p[c.name] = F(r.randint(int(lo), int(hi))) if c.kind != "float" else F(r.randint(int(lo) * 4, int(hi) * 4), 4)
        for name, form in self.pins:
            p[name] = form.value(p)
        return p

    def comparison(self, names, coefs, steps=(0, 0, 1, -1, F(1, 2)), ops=OPS, p=None):
        """sum c*x op t, t near the form's value at a random point (so the row matters)."""
        r = self.r
        form = Lin({n: c for n, c in zip(names, coefs)})
        if not form.terms:
            form = Lin({names[0]: 1})
        p = p or self.point()
        t = form.value(p) + r.choice(steps)
        t = F(lit_round(t))
        op = r.choice(ops)
        if r.random() < 0.15:
            # the sides swapped: t op' form
            return Cmp(num(t), {"<=": ">=", ">=": "<=", "<": ">", ">": "<"}.get(op, op), form)
        if r.random() < 0.1:
            left = Lin(form.terms, 0, f"({form.text})")
            return Cmp(left, op, Lin({}, t, f"({lit(t)})"))
        return Cmp(form, op, num(t))

    def literal(self, b):
        """A literal over a boolean, as users write it."""
        r = self.r
        v = r.randint(0, 1)
        k = r.random()
        if k < 0.6:
            return Cmp(lin(b), "==", num(v))
        if k < 0.8:
            return Not(Cmp(lin(b), "==", num(1 - v)))
        return Cmp(lin(b), "!=", num(1 - v))

    def objective_over(self, weights):
        return Lin({k: F(v) for k, v in weights.items() if v})

    def finish(self, family, sense, objective):
        m = Model(" ".join(self.decls), sense, objective, self.rows, self.cols, self.pins,
                  data="\n".join(self.data) + "\n", name=family)
        long_sum(m)
        return m

    def coef(self, pool):
        return F(self.r.choice(pool))


def long_sum(model):
    """Now and then one comparison's side written as a long flat sum (`x + y - y + y - y ...`), as
    generated or pasted models have it. Its own generator, seeded by the text, leaves the draw's
    sequence as it was."""
    aux = random.Random(model.text())
    if aux.random() >= 0.15:
        return
    atoms = [a for row in model.rows if not isinstance(row, Each) for a in row.atoms() if a.left.terms]
    if not atoms:
        return
    a = aux.choice(atoms)
    name = aux.choice(list(a.left.terms))
    a.left = Lin(a.left.terms, a.left.const, a.left.text + f" + {name} - {name}" * aux.randint(10, 40))


def lit_round(v):
    """v to a decimal a double holds exactly enough for the text to mean the value: at most three
    places."""
    return F(round(v * 1000), 1000)


# ---------------------------------------------------------------- the families

def literals(rng):
    d = Family(rng)
    r = d.r
    n = r.randint(2, 4)
    bs = d.bools("b", n) if r.random() < 0.6 else [d.bools(f"b{i}") for i in range(1, n + 1)]
    xs = [d.ints(f"x{i}", lo=r.randint(-3, 0), hi=r.randint(1, 4)) for i in range(r.randint(1, 2))]
    f_names = d.ints("f", 2, plus=r.random() < 0.7, kind="float")
    clash = d.clash("f")
    if clash:
        d.ints(clash, plus=True, kind="float")
        f_names = f_names + [clash]
    if r.random() < 0.4:
        z = d.ints("z", plus=r.random() < 0.5)
        f_names.append(z)
    cols = xs + f_names
    rows = []
    # chains between literals: b[i] => b[i+1], written as a forall where the booleans form an array
    if isinstance(bs, list) and bs[0].startswith("b[") and r.random() < 0.5:
        it = r.choice("ij")
        rows.append(Each(f"forall({it} in 1..{n - 1}) (b[{it}] == 1) => (b[{it}+1] == 1)",
                         [Bin("=>", Cmp(lin(bs[i]), "==", num(1)), Cmp(lin(bs[i + 1]), "==", num(1))) for i in range(n - 1)]))
    for _ in range(r.randint(0, 2)):
        a, b = r.sample(bs, 2)
        rows.append(Bin("=>", d.literal(a), d.literal(b)))
    # one literal conditioning several rows
    for _ in range(r.randint(1, 2)):
        b = r.choice(bs)
        lit_b = d.literal(b)
        for _ in range(r.randint(2, 3)):
            names = r.sample(cols, r.randint(1, min(3, len(cols))))
            coefs = [d.coef(MID + TINY + (1000000,)) * r.choice((1, -1)) for _ in names]
            if r.random() < 0.3:
                names, coefs = names + [b], coefs + [d.coef(MID + (1000000,)) * r.choice((1, -1))]  # its own row
            rows.append(Bin("=>", lit_b, d.comparison(names, coefs, steps=(0, 1, -1, 1000, F(1, 2), 5))))
    # a comparison implying a literal, and a literal implying a comparison: a chain through b
    if r.random() < 0.6:
        b = r.choice(bs)
        names = r.sample(cols, 1)
        rows.append(Bin("=>", d.comparison(names, [d.coef(MID)], ops=("<=", ">=", "<", ">")), d.literal(b)))
    # a plain row linking a column to a literal (a fixed charge)
    if r.random() < 0.5:
        b = r.choice(bs)
        f = r.choice(f_names)
        cap = r.choice((10, 1000, 1000000, F("2.5")))
        rows.append(Cmp(lin(f), "<=", Lin({b: cap})))
    # keep the floats finite on the side the objective pushes, sometimes
    sense = r.choice(("minimize", "maximize"))
    weights = {c: r.choice((0, 1, -1, 2, F("0.5"), F("0.001"))) for c in cols}
    weights.update({b: r.choice((0, 5, -3, 1000000, F("2.5"))) for b in bs})
    for f in f_names:
        if r.random() < 0.5:
            rows.append(d.bound(f, "<=", r.choice((10, 100, 1000000))))
    r.shuffle(rows)
    d.rows += rows
    return d.finish("literals", sense, d.objective_over(weights))


def _mixed_cols(d):
    r = d.r
    cols = [d.ints(f"x{i}", lo=r.randint(-4, 0), hi=r.randint(1, 5)) for i in range(r.randint(1, 3))]
    if r.random() < 0.5:
        cols.append(d.ints("y", plus=r.random() < 0.5, kind="float"))
    if r.random() < 0.4:
        cols.append(d.ints("z", plus=r.random() < 0.5))
    return cols


def connectives(rng):
    d = Family(rng)
    r = d.r
    cols = _mixed_cols(d)
    if r.random() < 0.5:
        cols.append(d.bools("b"))

    def atom():
        names = r.sample(cols, r.randint(1, min(2, len(cols))))
        return d.comparison(names, [d.coef(MID + TINY + HUGE[:1]) * r.choice((1, -1)) for _ in names])

    def connective(k):
        shape = r.random()
        parts = [atom() for _ in range(k)]
        if shape < 0.35:
            return Flat(r.choice(("||", "&&", "||")), parts)
        if shape < 0.55:
            return Bin("||", Flat("&&", parts[:2]), Flat("&&", parts[2:]) if k > 3 else parts[2])
        if shape < 0.7:
            return Bin("&&", Flat("||", parts[:2]), Flat("||", parts[2:]) if k > 3 else parts[2])
        if shape < 0.8:
            return Not(Flat(r.choice(("||", "&&")), parts))
        if shape < 0.9:
            return Bin("=>", Flat(r.choice(("||", "&&")), parts[:-1]), parts[-1])
        return Count(parts, r.choice(("<=", ">=", "==")), r.randint(1, k - 1))

    d.rows += [connective(r.randint(3, 4)) for _ in range(r.randint(1, 3))]
    sense = r.choice(("minimize", "maximize"))
    weights = {c: r.choice((0, 1, -1, 3, F("0.5"), -2)) for c in cols}
    return d.finish("connectives", sense, d.objective_over(weights))


def not_equal(rng):
    d = Family(rng)
    r = d.r
    free = [d.ints(f"x{i}", plus=r.random() < 0.25) for i in range(1, r.randint(2, 3) + 1)]
    cols = list(free)
    if r.random() < 0.5:
        cols.append(d.ints("w", lo=r.randint(-2, 0), hi=r.randint(1, 3)))
    if r.random() < 0.3:
        cols.append(d.bools("b"))
    rows = []
    for _ in range(r.randint(1, 3)):
        names = r.sample(cols, r.randint(1, min(3, len(cols))))
        coefs = [d.coef((1, 1, 2, 3, 1000, 1000000, F("0.5"))) * r.choice((1, -1)) for _ in names]
        row = d.comparison(names, coefs, steps=(0, 0, 1, -1, F(1, 2), 7), ops=("!=",))
        k = r.random()
        if k < 0.2:
            a, b = r.sample(free, 2)
            row = Cmp(lin(a), "!=", lin(b))
        if k > 0.75:
            row = Bin("=>", d.comparison(r.sample(cols, 1), [1], ops=("<=", ">=", "==")), row)
        rows.append(row)
    sense = r.choice(("minimize", "maximize"))
    weights = {c: r.choice((0, 1, -1, 2, -3, F("0.001"), 1000)) for c in cols}
    # bounds on the free columns, mostly on the side the objective pushes, written as users do
    for x in free:
        if r.random() < 0.8:
            up = (weights[x] > 0) == (sense == "maximize")
            side = ("<=" if up else ">=") if r.random() < 0.8 else r.choice(("<=", ">="))
            rows.append(d.bound(x, side, r.randint(-10, 10)))
    if r.random() < 0.4:
        names = r.sample(free, 2)
        rows.append(d.comparison(names, [r.choice((1, -1, 2)), r.choice((1, -1, 3))], ops=("<=", ">=")))
    r.shuffle(rows)
    d.rows += rows
    return d.finish("not_equal", sense, d.objective_over(weights))


def wide(rng):
    """Rows over 1e-3..1e8 in one, like `0.005*x1 + 20000000*x2 >= -120000000`."""
    d = Family(rng)
    r = d.r
    cols = []
    for i in range(1, r.randint(2, 3) + 1):
        k = r.random()
        if k < 0.45:
            cols.append(d.ints(f"x{i}"))
        elif k < 0.7:
            cols.append(d.ints(f"x{i}", plus=True))
        elif k < 0.85:
            cols.append(d.ints(f"x{i}", plus=r.random() < 0.6, kind="float"))
        else:
            cols.append(d.ints(f"x{i}", lo=r.randint(-5, 0), hi=r.randint(1, 6)))
    bs = [d.bools(f"b{i}") for i in range(1, r.randint(1, 2) + 1)]

    def row(names):
        coefs = [d.coef(TINY) * r.choice((1, -1))] + [d.coef(HUGE) * r.choice((1, -1)) for _ in names[1:]]
        r.shuffle(coefs)
        p = d.point()
        return d.comparison(names, coefs, steps=(0, 0, 1, F("0.496"), -1, 1000000), ops=("<=", ">=", "<", ">"), p=p)

    rows = []
    for _ in range(r.randint(1, 2)):
        names = r.sample(cols, 2) + ([r.choice(bs)] if r.random() < 0.5 else [])
        rows.append(row(names))
    for _ in range(r.randint(1, 2)):
        k = r.random()
        if k < 0.4:
            rows.append(Bin("||", row(r.sample(cols, 2)), row(r.sample(cols, 2))))
        elif k < 0.8:
            rows.append(Bin("=>", d.literal(r.choice(bs)), row(r.sample(cols, 2))))
        else:
            rows.append(Reif(r.choice(bs), row(r.sample(cols, 2))))
    sense = r.choice(("minimize", "minimize", "maximize"))
    weights = {c: d.coef((F("0.001"), F("0.5"), 10, 100000, 1)) * r.choice((1, -1)) for c in cols}
    weights.update({b: r.choice((0, F("0.5"), 1000000, -1000)) for b in bs})
    objective = d.objective_over(weights)
    if r.random() < 0.4:
        # a row that bounds the objective where its optimum lies
        p = d.point()
        t = lit_round(objective.value(p) + r.choice((0, F("-0.346"), 3)))
        rows.append(Cmp(Lin(objective.terms), ">=" if sense == "minimize" else "<=", num(t)))
    if r.random() < 0.3:
        rows.append(d.bound(cols[0], r.choice((">=", "<=")), r.randint(-6, 6)))
    floats = {c.name for c in d.cols if c.kind == "float"}
    for row in rows:
        if isinstance(row, Cmp) and row.op in ("<", ">") and floats & set(row.left.terms) | floats & set(row.right.terms):
            row.op += "="  # a strict row of its own over a continuous column is refused by design
    r.shuffle(rows)
    d.rows += rows
    return d.finish("wide", sense, objective)


def ties(rng):
    """y == K*x (+ c) ties a continuous column to an integer one far away."""
    d = Family(rng)
    r = d.r
    x = d.ints("x", plus=r.random() < 0.5) if r.random() < 0.7 else d.ints("x", lo=r.randint(-3, 0), hi=r.randint(1, 4))
    k = r.choice((1000, 100000, 1000000, 1000000, 250000))
    off = r.choice((0, 0, F("0.5"), -3, F("0.25")))
    form = Lin({x: k}, off)
    d.decls.append("dvar float y;")
    d.pins.append(("y", form))
    shape = r.random()
    if shape < 0.5:
        d.rows.append(Cmp(lin("y"), "==", form))
    elif shape < 0.8:
        d.rows.append(Cmp(Lin({"y": 1, x: -k}, 0), "==", num(off)))
    else:
        d.rows.append(Cmp(Lin({"y": 1}, 0, "(y)"), "==", Lin(form.terms, off, f"({form.text})")))
    cols = [x]
    bs = []
    if r.random() < 0.7:
        bs.append(d.bools("b"))
    if r.random() < 0.4:
        cols.append(d.ints("u", lo=r.randint(-2, 0), hi=r.randint(1, 3)))
    rows = []
    for _ in range(r.randint(1, 3)):
        q = r.random()
        t = k * r.randint(-2, 3) + r.choice((0, 0, 1, -1, F("0.5")))
        ycmp = Cmp(lin("y"), r.choice(OPS), num(t))
        if q < 0.25 and bs:
            rows.append(Reif(bs[0], ycmp) if r.random() < 0.5 else Bin("==", Cmp(lin(bs[0]), "==", num(1)), ycmp))
        elif q < 0.45:
            rows.append(Cmp(lin(x), "!=", num(r.randint(-1, 2))))
        elif q < 0.65 and bs:
            rows.append(Bin("=>", d.literal(bs[0]), ycmp))
        elif q < 0.8:
            rows.append(Bin("||", ycmp, d.comparison(cols, [1] * len(cols), ops=("<=", ">="))))
        else:
            rows.append(Bin("=>", ycmp, d.comparison(cols[-1:], [1], ops=("<=", ">=", "=="))))
    if r.random() < 0.4:
        rows.append(d.bound("y", r.choice(("<=", ">=")), k * r.randint(-2, 3)))
    r.shuffle(rows)
    d.rows += rows
    sense = r.choice(("minimize", "maximize"))
    weights = {"y": r.choice((F("-0.001"), F("0.001"), 1, -1, 0))}
    weights.update({c: r.choice((0, 1, -1, 1000)) for c in cols})
    weights.update({b: r.choice((0, 1000000, -5)) for b in bs})
    return d.finish("ties", sense, d.objective_over(weights))


# ---------------------------------------------------------------- textbook shapes

def _data(r, n, near_million, lo=1, hi=9):
    """n values: fractional (two places) or whole near 1e6."""
    if near_million:
        return [r.choice((999983, 1000000, 1000003, 1200000, 750000, 999999)) for _ in range(n)]
    return [F(r.randint(lo * 100, hi * 100), 100) for _ in range(n)]


def _array(d, name, vals):
    d.decls.append(f"float {name}[1..{len(vals)}] = ...;")
    d.data.append(data_line(d.r, name, vals))


def data_line(r, name, vals):
    """An array's data as a list or keyed, a float's whole value now and then written with .0."""
    text = [lit(F(v)) + (".0" if F(v).denominator == 1 and r.random() < 0.2 else "") for v in vals]
    if r.random() < 0.5:
        return f"{name} = [{', '.join(text)}];"
    return f"{name} = #[" + ", ".join(f"{i}: {t}" for i, t in enumerate(text, 1)) + "]#;"


def fixed_charge(d, big):
    r = d.r
    n = r.randint(2, 3)
    f = d.ints("f", n, plus=True, kind="float")
    o = d.bools("open", n)
    cap, fixed, cost = _data(r, n, big), _data(r, n, big and r.random() < 0.5, 5, 60), _data(r, n, False)
    _array(d, "fixed", fixed)
    _array(d, "cost", cost)
    demand = lit_round(F(sum(cap)) * F(r.choice((30, 60, 90, 110)), 100))
    d.decls.append(f"float demand = {lit(demand)};")
    total = sum_of(f"sum(i in 1..{n}) f[i]", {x: 1 for x in f})
    d.rows.append(Cmp(total, ">=", Lin({}, demand, "demand")))
    it = r.choice("ij")
    k = r.random()
    if k < 0.4:
        _array(d, "cap", cap)
        d.rows.append(Each(f"forall({it} in 1..{n}) f[{it}] <= cap[{it}] * open[{it}]",
                           [Cmp(lin(f[i]), "<=", Lin({o[i]: cap[i]})) for i in range(n)]))
    else:
        # the flow left unbounded but for the implication: a default big-M where no cap row is written
        if k < 0.75:
            _array(d, "cap", cap)
            d.rows.append(Each(f"forall({it} in 1..{n}) f[{it}] <= cap[{it}]", [Cmp(lin(f[i]), "<=", num(cap[i])) for i in range(n)]))
        d.rows.append(Each(f"forall({it} in 1..{n}) (open[{it}] == 0) => (f[{it}] <= 0)",
                           [Bin("=>", Cmp(lin(o[i]), "==", num(0)), Cmp(lin(f[i]), "<=", num(0))) for i in range(n)]))
    obj = sum_of(f"sum(i in 1..{n}) (fixed[i] * open[i] + cost[i] * f[i])",
                 {**{o[i]: F(fixed[i]) for i in range(n)}, **{f[i]: F(cost[i]) for i in range(n)}})
    return "minimize", obj


def facility(d, big):
    r = d.r
    m, k = 2, r.randint(2, 3)
    y = d.bools("y", m)
    d.decls.append(f"dvar float+ x[1..{m}][1..{k}];")
    xs = [[f"x[{i}][{j}]" for j in range(1, k + 1)] for i in range(1, m + 1)]
    for row in xs:
        for name in row:
            d.cols.append(Col(name, "float", 0, None, "free"))
    fixed = _data(r, m, big, 10, 90)
    cost = [_data(r, k, False) for _ in range(m)]
    dem = _data(r, k, False, 1, 5)
    _array(d, "fixed", fixed)
    d.decls.append(f"float c[1..{m}][1..{k}] = ...;")
    d.data.append("c = [" + ", ".join("[" + ", ".join(lit(v) for v in row) + "]" for row in cost) + "];")
    d.rows.append(Each(f"forall(j in 1..{k}) sum(i in 1..{m}) x[i][j] == 1",
                       [Cmp(Lin({xs[i][j]: 1 for i in range(m)}), "==", num(1)) for j in range(k)]))
    if r.random() < 0.5:
        d.rows.append(Each(f"forall(i in 1..{m}, j in 1..{k}) (y[i] == 0) => (x[i][j] <= 0)",
                           [Bin("=>", Cmp(lin(y[i]), "==", num(0)), Cmp(lin(xs[i][j]), "<=", num(0)))
                            for i in range(m) for j in range(k)]))
    else:
        d.rows.append(Each(f"forall(i in 1..{m}, j in 1..{k}) x[i][j] <= y[i]",
                           [Cmp(lin(xs[i][j]), "<=", lin(y[i])) for i in range(m) for j in range(k)]))
    if r.random() < 0.5:
        cap = lit_round(F(sum(dem)) * F(r.choice((60, 80, 120)), 100))
        _array(d, "dem", dem)
        d.decls.append(f"float cap = {lit(cap)};")
        d.rows.append(Each(f"forall(i in 1..{m}) (y[i] == 1) => (sum(j in 1..{k}) dem[j] * x[i][j] <= cap)",
                           [Bin("=>", Cmp(lin(y[i]), "==", num(1)), Cmp(Lin({xs[i][j]: dem[j] for j in range(k)}), "<=", num(cap)))
                            for i in range(m)]))
    obj = sum_of(f"sum(i in 1..{m}) fixed[i] * y[i] + sum(i in 1..{m}, j in 1..{k}) c[i][j] * x[i][j]",
                 {**{y[i]: F(fixed[i]) for i in range(m)}, **{xs[i][j]: F(cost[i][j]) for i in range(m) for j in range(k)}})
    return "minimize", obj


def lot_sizing(d, big):
    r = d.r
    T = r.randint(2, 3)
    prod = d.ints("prod", T, plus=True, kind="float")
    setup = d.bools("setup", T)
    dem = _data(r, T, big and r.random() < 0.5, 0, 6)
    sc = _data(r, T, big, 5, 40)
    hold = _data(r, T, False, 0, 2)
    _array(d, "d", dem)
    _array(d, "sc", sc)
    _array(d, "h", hold)
    # cumulative supply covers cumulative demand: the inner range reads the outer iterator
    d.rows.append(Each(f"forall(t in 1..{T}) sum(s in 1..t) prod[s] >= sum(s in 1..t) d[s]",
                       [Cmp(Lin({prod[s]: 1 for s in range(t + 1)}), ">=", num(sum(F(v) for v in dem[:t + 1])))
                        for t in range(T)]))
    if r.random() < 0.5:
        d.rows.append(Each(f"forall(t in 1..{T}) (setup[t] == 0) => (prod[t] == 0)",
                           [Bin("=>", Cmp(lin(setup[t]), "==", num(0)), Cmp(lin(prod[t]), "==", num(0))) for t in range(T)]))
    else:
        big_m = lit_round(F(sum(F(v) for v in dem)) + 1)
        d.rows.append(Each(f"forall(t in 1..{T}) prod[t] <= {lit(big_m)} * setup[t]",
                           [Cmp(lin(prod[t]), "<=", Lin({setup[t]: big_m})) for t in range(T)]))
    # holding cost of what is carried: sum over t of h[t] * (supply to t - demand to t)
    terms = {setup[t]: F(sc[t]) for t in range(T)}
    const = F(0)
    for t in range(T):
        for s in range(t + 1):
            terms[prod[s]] = terms.get(prod[s], 0) + F(hold[t])
            const -= F(hold[t]) * F(dem[s])
    obj = Lin(terms, const, f"sum(t in 1..{T}) (sc[t] * setup[t] + h[t] * (sum(s in 1..t) prod[s] - sum(s in 1..t) d[s]))")
    return "minimize", obj


def one_machine(d, big):
    r = d.r
    n = r.randint(2, 3)
    s = d.ints("s", n, plus=True, kind="float")
    p = _data(r, n, big, 1, 9)
    rel = _data(r, n, False, 0, 5)
    w = [r.choice((1, 2, 3)) for _ in range(n)]
    _array(d, "p", p)
    _array(d, "rel", rel)
    d.decls.append(f"int w[1..{n}] = ...;")
    d.data.append(d.array_data("w", w, floats=False))
    d.rows.append(Each(f"forall(i in 1..{n}) s[i] >= rel[i]", [Cmp(lin(s[i]), ">=", num(rel[i])) for i in range(n)]))
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    d.rows.append(Each(f"forall(i in 1..{n}-1, j in i+1..{n}) (s[i] + p[i] <= s[j]) || (s[j] + p[j] <= s[i])",
                       [Bin("||", Cmp(Lin({s[i]: 1}, p[i]), "<=", lin(s[j])), Cmp(Lin({s[j]: 1}, p[j]), "<=", lin(s[i])))
                        for i, j in pairs]))
    if r.random() < 0.4:
        d.decls.append("dvar float+ cmax;")
        d.cols.append(Col("cmax", "float", 0, None, "free"))
        d.rows.append(Each(f"forall(i in 1..{n}) cmax >= s[i] + p[i]", [Cmp(lin("cmax"), ">=", Lin({s[i]: 1}, p[i])) for i in range(n)]))
        return "minimize", lin("cmax")
    obj = Lin({s[i]: w[i] for i in range(n)}, sum(w[i] * F(p[i]) for i in range(n)),
              f"sum(i in 1..{n}) w[i] * (s[i] + p[i])")
    return "minimize", obj


SHAPES = (fixed_charge, facility, lot_sizing, one_machine)


def textbook(rng):
    d = Family(rng)
    shape = rng.choice(SHAPES)
    sense, obj = shape(d, rng.random() < 0.5)
    m = d.finish("textbook", sense, obj)
    m.name = f"textbook/{shape.__name__}"
    return m


FAMILIES = {"literals": literals, "connectives": connectives, "not_equal": not_equal, "wide": wide,
            "ties": ties, "textbook": textbook}
