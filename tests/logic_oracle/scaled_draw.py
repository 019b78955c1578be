"""Random models for test_scaled_rows, in three families:

- "scaled": integer and boolean columns with small domains, continuous columns pinned to them
  with coefficients from 1e3 to 1e9 and a fractional offset (w == 1000000*x0 + x1 + 0.5), and
  logical rows (==, !=, <, >, <=, >=, counts, =>, ||, &&, !, b == (...)) over those columns and
  over integer columns with large whole coefficients (1000000*x0 > 2000000, 1000*x1 == 2001),
  and over sums whose subscripts read data arrays (d[q[j]] * y[j], y[q[j]]), list or keyed;
- "open": integer columns with no bound on one side or both, each met alone in a comparison,
  inside logical rows, and a free continuous column that can void an implication: the truth may
  be UNBOUNDED or an optimum the default big-M must not cut off;
- "far": columns capped from above by plain rows only, pushed up by the objective and met
  together in logical rows with weights up to 1e6 (the truth sits where the weighted sum is
  far beyond the default big-M).
Every literal is a decimal whose value a double holds exactly, so the text means what the
judge reads."""

from fractions import Fraction as F

from scaled import OPS as HOLDS
from scaled import _expand, Bin, Cmp, Col, Count, Lin, Model, Not, Raw, Reif, lin, lit, num, sum_of

LIMIT = 2 ** 50  # every value stays a whole number of quarters a double holds exactly
OPS = tuple(HOLDS)


class Draw:
    def __init__(self, rng):
        self.r = rng
        self.cols, self.decls, self.rows, self.pins, self.hidden, self.data = [], [], [], [], [], []
        self.array = None  # (name, size) of the integer array the subscripts read into

    # ------------------------------------------------------------ columns
    def box_int(self, name, span=4):
        r = self.r
        lo = r.randint(-3, 1)
        c = Col(name, "int", lo, lo + r.randint(1, span))
        self.cols.append(c)
        self.decls.append(f"dvar int {name};")
        self.rows += [self.bound(name, ">=", c.lo), self.bound(name, "<=", c.hi)]
        return c

    def bound(self, name, op, v):
        """name op v as a user may write it: plainly, mirrored, or in parentheses."""
        form = self.r.random()
        if form < 0.6:
            return Cmp(lin(name), op, num(v))
        if form < 0.8:
            return Cmp(num(v), {">=": "<=", "<=": ">="}[op], lin(name))
        return Cmp(Lin({name: 1}, 0, f"({name})"), op, Lin({}, v, f"({lit(F(v))})"))

    def boolean(self, name):
        c = Col(name, "boolean", 0, 1)
        self.cols.append(c)
        self.decls.append(f"dvar boolean {name};")
        return c

    def int_array(self):
        """y[1..m] with small bounds, written as two foralls, and the data its subscripts read."""
        r = self.r
        m = r.randint(2, 3)
        lo = r.randint(-1, 0)
        hi = lo + (1 if m == 3 else r.randint(1, 2))
        for j in range(1, m + 1):
            self.cols.append(Col(f"y[{j}]", "int", lo, hi))
        self.decls.append(f"dvar int y[1..{m}];")
        ys = [f"y[{j}]" for j in range(1, m + 1)]
        self.rows.append(Raw(f"forall(j in 1..{m}) y[j] >= {lo}", lambda p: all(p[y] >= lo for y in ys)))
        self.rows.append(Raw(f"forall(j in 1..{m}) y[j] <= {hi}", lambda p: all(p[y] <= hi for y in ys)))
        k = r.randint(2, 4)
        d = [r.choice((1, 2, 5, -1, 1000, 2.5, 1000000, 0)) for _ in range(k)]
        q = [r.randint(1, k) for _ in range(m)]
        e = [r.choice((1, -2, 1000, 0.5)) for _ in range(m)]
        qy = [r.randint(1, m) for _ in range(m)]
        self.decls += [f"float d[1..{k}] = ...;", f"int q[1..{m}] = ...;", f"float e[1..{m}] = ...;",
                       f"int s[1..{m}] = ...;"]
        for name, vals in (("d", d), ("q", q), ("e", e), ("s", qy)):
            self.data.append(self.array_data(name, vals, name in "de"))
        self.array = (m, d, q, e, qy)

    def array_data(self, name, vals, floats=True):
        """List or keyed data; a float array's whole numbers now and then written with .0."""
        text = [lit(F(v)) if not floats or self.r.random() < 0.8 or isinstance(v, float) else f"{v}.0"
                for v in vals]
        if self.r.random() < 0.5:
            return f"{name} = [{', '.join(text)}];"
        return f"{name} = #[" + ", ".join(f"{i}: {t}" for i, t in enumerate(text, 1)) + "]#;"

    def pin(self, name, over):
        """name == A*x + B*x' + C, or the same over a sum that reads data."""
        r = self.r
        a = r.choice((1000, 2500, 10000, 1000000, 1000000000))
        terms = {over[0]: a}
        if len(over) > 1 and r.random() < 0.6:
            terms[over[1]] = r.choice((1, 0.5, 2.5, 1000, -1))
        off = r.choice((0, F(1, 2), 3, F(-1, 2), F(1, 4), F(3, 2), -1000))
        form = Lin(terms, off)
        if r.random() < 0.15:
            # a long flat sum: the same column again and again, adding up to one more of it
            extra = over[-1]
            n = r.randint(10, 40)
            text = form.text + "".join(f" + {extra} - {extra}" for _ in range(n)) + f" + {extra}"
            form = lin(text)
        if self.array and r.random() < 0.3:
            s = self.subscript_sum()
            form = Lin({**form.terms, **{k: form.terms.get(k, 0) + c for k, c in s.terms.items()}}, off,
                       f"{form.text} + {s.text}")
        self.decls.append(f"dvar float {name};")
        self.pins.append((name, form))
        self.rows.append(Cmp(lin(name), "==", form))
        if r.random() < 0.25:
            # declared bounds on the pinned column, the least and greatest values it takes
            values = [form.value(p) for p in self.sample(30)]
            lo, hi = min(values) - r.choice((0, 1)), max(values) + r.choice((0, 1))
            self.rows += [Cmp(lin(name), ">=", num(F(int(lo // 1)))), Cmp(lin(name), "<=", num(F(-int(-hi // 1))))]
        return form

    def subscript_sum(self):
        m, d, q, e, qy = self.array
        if self.r.random() < 0.5:
            terms = {}
            for j in range(1, m + 1):
                terms[f"y[{j}]"] = terms.get(f"y[{j}]", 0) + F(d[q[j - 1] - 1])
            return sum_of(f"sum(j in 1..{m}) d[q[j]] * y[j]", terms)
        terms = {}
        for j in range(1, m + 1):
            terms[f"y[{qy[j - 1]}]"] = terms.get(f"y[{qy[j - 1]}]", 0) + F(e[j - 1])
        return sum_of(f"sum(j in 1..{m}) e[j] * y[s[j]]", terms)

    # ------------------------------------------------------------ points
    def sample(self, n=1):
        r = self.r
        out = []
        for _ in range(n):
            p = {c.name: F(r.randint(c.lo, c.hi)) for c in self.cols if c.role == "box"}
            for name, form in self.pins:
                if all(k in p for k in form.terms):
                    p[name] = form.value(p)
            out.append(p)
        return out

    def threshold(self, form, steps):
        """A number on or near the value the form takes at a point of the box."""
        p = self.sample()[0]
        v = form.value(p)
        return v + self.r.choice(steps)

    def compare(self, form, steps, strict=True):
        r = self.r
        t = self.threshold(form, steps)
        ops = [o for o in OPS if strict or o not in ("<", ">")]
        p = self.sample()[0]
        holding = [o for o in ops if HOLDS[o](form.value(p), t)] if all(k in p for k in form.terms) else []
        op = r.choice(holding if holding and r.random() < 0.6 else ops)
        return Cmp(form, op, num(t))

    # ------------------------------------------------------------ atoms over box columns
    def atom(self):
        r = self.r
        ints = [c.name for c in self.cols if c.kind == "int" and c.role == "box"]
        bools = [c.name for c in self.cols if c.kind == "boolean"]
        boxed = {c.name for c in self.cols if c.role == "box"}
        pins = [(n, f) for n, f in self.pins if set(f.terms) <= boxed]
        k = r.random()
        if not ints:
            k = 0.5 if bools else 0.65
        if pins and k < 0.45:
            name, form = r.choice(pins)
            big = max(abs(form.value(p)) for p in self.sample(20)) + 1
            c = r.choice([c for c in (1, 2, F(1, 2), 1000, 1000000) if c * big < LIMIT] or [1])
            terms = {name: c}
            if ints and r.random() < 0.3:
                terms[r.choice(ints)] = r.choice((F(5, 2), 1, 1000))
            return self.compare(Lin(terms), (0, 0, 0, 1, -1, F(1, 2), F(-1, 2), c, -c, 1000, F(1, 4)))
        if bools and k < 0.55:
            return Cmp(lin(r.choice(bools)), r.choice(("==", "==", "!=")), num(r.randint(0, 1)))
        if self.array and k < 0.7 or not ints:
            return self.compare(self.subscript_sum(), (0, 0, 1, -1, F(1, 2), 1000))
        a, b = r.sample(ints, 2) if len(ints) > 1 else (ints[0], None)
        big = r.choice((1, 1000, 2500, 1000000, 1000000))
        terms = {a: big}
        if b and r.random() < 0.4:
            terms[b] = r.choice((1, -1, 1000, 1000000))
        if r.random() < 0.2:
            terms = {**{k: -v for k, v in terms.items()}}
        return self.compare(Lin(terms), (0, 0, 1, -1, big, -big, F(1, 2), -2))

    def grid_reification(self, b, x):
        """b == (K*x op K*v + d): a whole-coefficient comparison on the integer grid, K up to 1e9."""
        r = self.r
        col = next(c for c in self.cols if c.name == x)
        k = r.choice((1000, 1000000, 1000000, 1000000000))
        t = k * r.randint(col.lo - 1, col.hi + 1) + r.choice((0, 0, 0, 1, -1, F(1, 2)))
        return Reif(b, Cmp(Lin({x: k}), r.choice(OPS), num(t)))

    def formula(self, depth, atom=None):
        r = self.r
        atom = atom or self.atom
        k = r.random()
        if depth <= 0 or k < 0.3:
            return atom()
        if k < 0.4:
            return Not(self.formula(depth - 1, atom))
        if k < 0.85:
            return Bin(r.choice(("&&", "||", "||", "=>")), self.formula(depth - 1, atom), self.formula(depth - 1, atom))
        return Bin(r.choice(("==", "!=")), self.formula(depth - 1, atom), self.formula(depth - 1, atom))

    def logical_row(self, atom=None):
        r = self.r
        atom = atom or self.atom
        bools = [c.name for c in self.cols if c.kind == "boolean"]
        k = r.random()
        if k < 0.2:
            parts = [atom() for _ in range(r.randint(2, 3))]
            return Count(parts, r.choice(("<=", ">=", "==")), r.randint(0, len(parts)))
        if k < 0.4 and bools:
            return Reif(r.choice(bools), self.formula(r.randint(0, 1), atom))
        if k < 0.55:
            return Bin("=>", self.formula(r.randint(0, 1), atom), self.formula(r.randint(0, 1), atom))
        f = self.formula(r.randint(0, 2), atom)
        if isinstance(f, Cmp) and f.op in ("<", ">") and any(n in dict(self.pins) for n in f.left.terms):
            f.op = "<=" if f.op == "<" else ">="  # a strict plain row over a continuous side is refused by design
        return f

    def objective(self, extra=()):
        r = self.r
        terms = {c.name: r.randint(-3, 3) for c in self.cols if c.role == "box" and r.random() < 0.8}
        terms.update(extra)
        text = Lin(terms).text
        if self.pins and r.random() < 0.3:
            name = r.choice(self.pins)[0]
            # no w/1e9: points a few units of w apart would differ by less than the solvers' MIP gap
            text += r.choice((f" + {name}", f" - {name}", f" - {name}/1000", f" + {name}/1000"))
        return lin(text)

    def model(self, sense, objective, family):
        order = self.rows
        decls = " ".join(self.decls)
        m = Model(decls, sense, objective, order, self.cols, self.pins, data="\n".join(self.data) + "\n",
                  hidden=self.hidden, name=family)
        m.bigm = depends_on_default_bigm(m)
        return m

    # ------------------------------------------------------------ the families
    def scaled(self):
        r = self.r
        array = r.random() < 0.35
        for i in range(2 if array else r.randint(2, 3)):
            self.box_int(f"x{i}", 2 if array else 4)
        for i in range(r.choice((0, 1, 1, 2))):
            self.boolean(f"b{i}")
        if array:
            self.int_array()
        ints = [c.name for c in self.cols if c.kind == "int" and not c.name.startswith("y")]
        for k in range(r.choice((1, 1, 2))):
            self.pin(f"w{k}", r.sample(ints, len(ints)))
        logical = [self.logical_row() for _ in range(r.randint(1, 4))]
        bools = [c.name for c in self.cols if c.kind == "boolean"]
        if bools and r.random() < 0.4:
            logical.append(self.grid_reification(r.choice(bools), r.choice(ints)))
        r.shuffle(logical)
        self.rows += logical
        return self.model(r.choice(("minimize", "maximize")), self.objective(), "scaled")

    def open(self):
        r = self.r
        for i in range(r.randint(1, 2)):
            self.box_int(f"x{i}")
        if r.random() < 0.4:
            self.boolean("b0")
        opened, extra = [], {}
        sense = r.choice(("minimize", "maximize"))
        for i in range(r.randint(1, 2)):
            plus = r.random() < 0.3
            c = Col(f"z{i}", "int", 0 if plus else None, None, "open")
            self.cols.append(c)
            self.decls.append(f"dvar int{'+' if plus else ''} z{i};")
            opened.append(c.name)
            extra[c.name] = r.randint(-3, 3)
            if r.random() < 0.6:
                # mostly a cap on the side the objective pushes toward
                up = (extra[c.name] > 0) == (sense == "maximize")
                side = ("<=" if up else ">=") if r.random() < 0.7 else r.choice(("<=", ">="))
                self.rows.append(Cmp(lin(c.name), side, num(r.choice((0, 3, 100, -5, 1000, 999999)))))
        free = r.random() < 0.6
        if free:
            self.cols.append(Col("u", "float", None, None, "free"))
            self.decls.append("dvar float u;")
            if r.random() < 0.5:
                self.rows.append(cmp_u("<=", 1000))
        far_pin = None
        if r.random() < 0.3:
            far_pin = r.choice(opened)
            k = r.choice((1000, 1000000))
            form = Lin({far_pin: k}, r.choice((0, F(1, 2))))
            self.decls.append("dvar float v;")
            self.pins.append(("v", form))
            self.rows.append(Cmp(lin("v"), "==", form))
        ints = [c.name for c in self.cols if c.role == "box" and c.kind == "int"]

        def open_atom():
            k = r.random()
            if free and k < 0.25:
                return cmp_u(r.choice((">=", "<=")), r.choice((0, 1, F(1, 2), -2)))
            if far_pin and k < 0.4:
                return Cmp(Lin({"v": r.choice((1, 2, 1000))}), r.choice(OPS), num(r.choice((0, 1, F(1, 2), 1000000, -3000001))))
            if k < 0.55:
                return self.atom()
            terms = {r.choice(opened): r.choice((1, -1, 2, -3, 1000, 1000000))}
            if ints and r.random() < 0.4:
                terms[r.choice(ints)] = r.choice((1, -2, 1000000))
            t = r.choice((0, 1, -1, 19, 29, -49, F(1, 2), 2000000, 49))
            return Cmp(Lin(terms), r.choice(OPS), num(t))

        self.rows += [self.logical_row(open_atom) for _ in range(r.randint(1, 3))]
        return self.model(sense, self.objective(extra), "open")

    def far(self):
        r = self.r
        n = r.randint(2, 3)
        cap = r.choice((2, 5, 100))
        sense = r.choice(("minimize", "maximize"))
        sign = 1 if sense == "maximize" else -1
        names = [f"x[{i}]" for i in range(1, n + 1)]
        for name in names:
            self.cols.append(Col(name, "int", None, cap, "far"))
        self.decls.append(f"dvar int x[1..{n}];")
        self.rows.append(Raw(f"forall(i in 1..{n}) x[i] <= {cap}", lambda p: all(p[x] <= cap for x in names)))
        if r.random() < 0.5:
            self.boolean("b0")
        if r.random() < 0.5:
            self.box_int("x0")
        self.cols.append(Col("u", "float", None, None, "free"))
        self.decls.append("dvar float u;")
        weights = [r.choice((0, 1, -1, 1000000, 2.5, -1000, 1000000)) for _ in range(n)]
        self.decls.append(f"float c[1..{n}] = ...;")
        self.data.append(self.array_data("c", weights))
        total = sum_of(f"sum(i in 1..{n}) c[i] * x[i]", {x: F(w) for x, w in zip(names, weights)})
        top = total.value({x: F(cap) for x in names})

        def far_atom():
            k = r.random()
            if k < 0.3:
                return cmp_u(r.choice((">=", "<=")), r.choice((0, 1, F(1, 2))))
            if k < 0.45 and len(self.cols) > n + 1:
                return self.atom()
            if k < 0.8:
                return Cmp(total, r.choice(OPS), num(r.choice((19, 0, top, top - 1, top + 1, -1))))
            a, b = r.sample(names, 2)
            return Cmp(Lin({a: 1000000, b: -1}), r.choice(OPS), num(r.choice((19, 1000000 * cap - 1, 0))))

        self.rows += [self.logical_row(far_atom) for _ in range(r.randint(1, 3))]
        extra = {x: sign * r.randint(1, 3) for x in names}
        return self.model(sense, self.objective(extra), "far")


def cmp_u(op, t):
    return Cmp(lin("u"), op, num(t))


def depends_on_default_bigm(model):
    """A logical row (a plain != row is one too: an either-or) meets a column with no bound on
    some side, after its pins are read."""
    loose = {c.name for c in model.cols if c.role in ("open", "free", "far")}
    for row in model.rows:
        if isinstance(row, Raw) or isinstance(row, Cmp) and row.op != "!=":
            continue
        for atom in row.atoms():
            if loose & set(_expand(model, atom.left.minus(atom.right)).terms):
                return True
    return False


def draw(rng):
    k = rng.random()
    d = Draw(rng)
    if k < 0.6:
        return d.scaled()
    if k < 0.85:
        return d.open()
    return d.far()
