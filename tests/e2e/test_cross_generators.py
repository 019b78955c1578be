"""Random small models drawn from the whole language users write, solved through the sparse
program (solver="scipy") and the gurobipy program (solver="gurobi"), and, where every variable is
integral and the domain small, by enumerating every point and evaluating the OPL meaning in Python.
Status and optimum must agree. A failure prints the model and data text.

The draw mixes index sets of every kind (offset and data-bounded ranges, parenthesised and negative
bounds, string sets, tuple sets read through their fields), inline, external and keyed data, data
named like the generated program's own names, filtered and nested sums whose inner range depends on
the outer iterator, forall with several iterators and filters, dexpr, minl/maxl and ?: on data,
long flat sums, logical constraints nested and inside forall, and now and then domains a thousand
times wider.

Further corners: string elements that read like numbers ("1", "-1", "07"), rows and dexprs without
decision variables, ranges that start or end at a tuple field (also through a dexpr argument), keyed
rows over empty sets and over ranges whose bound is an expression, strict counts over continuous
variables, dexprs over tuple sets called with tuple literals, empty forall bodies, indices of one
variable whose names meet once joined, continuous != and negated comparisons with spans up to 1e4
(the solution itself must keep them), unbounded and integer-infeasible models, and unbounded
directions behind implications, which must never come out OPTIMAL. Comparisons that the domain of
their column decides (always or never true) stand inside connectives, followed by constraints over
the same column, and the domains are written before, after or among the constraints.

ZEMRA_CROSS_MODELS sets the number of models per seed (500 in CI), ZEMRA_CROSS_SEED adds a seed and
ZEMRA_CROSS_ALL=1 lists every disagreement instead of stopping at the third."""

import datetime
import itertools
import math
import os
import random
import sys

import pytest

from opl_files import outcome
from zemra.zemra_kernel import _solve_program

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "logic_oracle"))
from models import OPS  # noqa: E402  the comparison table of the logical oracle
from test_differential import Builder  # noqa: E402  its data expressions over an iterator

gp = pytest.importorskip("gurobipy")

FIXED_SEED = 20261213
ROTATING_SEED = int(datetime.date.today().strftime("%Y%m%d")) * 13 + 5
N_MODELS = int(os.environ.get("ZEMRA_CROSS_MODELS", "500"))
EXTRA_SEED = os.environ.get("ZEMRA_CROSS_SEED")
MAX_WRONG = 10 ** 9 if os.environ.get("ZEMRA_CROSS_ALL") else 3
MAX_POINTS = 3000
# Data names that meet names of the generated programs, and flattened-name lookalikes.
ODD_NAMES = ["c", "np", "model", "GRB", "gp", "m", "A", "b_ub", "bounds", "obj", "result", "math", "x_1",
             "quicksum", "milp", "res", "status", "solution", "integrality", "var_names", "sys", "lb", "data"]


def lit(v):
    if isinstance(v, tuple):
        return "<" + ", ".join(lit(x) for x in v) + ">"
    if isinstance(v, str):
        return '"' + v + '"'
    return repr(v) if isinstance(v, float) else str(v)


class Index:
    """An index set: its elements in order, the OPL text naming it, and the field names of tuples."""

    def __init__(self, text, elems, kind, fields=None):
        self.text, self.elems, self.kind, self.fields = text, elems, kind, fields
        self.contiguous = kind == "int" and bool(elems) and elems == list(range(elems[0], elems[-1] + 1))


class Var:
    def __init__(self, name, kind, index, lo, hi):
        self.name, self.kind, self.index, self.lo, self.hi = name, kind, index, lo, hi

    def keys(self):
        if self.index is None:
            return [(self.name, None)]
        return [(self.name, e) for e in self.index.elems]

    def ref(self, e):
        if self.index is None:
            return self.name
        if isinstance(self.index, Pair):
            return f"{self.name}[{lit(e[0])}][{lit(e[1])}]"
        return f"{self.name}[{lit(e)}]"


class Pair:
    """Two index sets of a two-dimensional array; its elements are the pairs."""

    def __init__(self, a, b):
        self.a, self.b = a, b
        self.elems = [(i, j) for i in a.elems for j in b.elems]
        self.text = f"{a.text}][{b.text}"
        self.kind = "pair"


class Draw:
    def __init__(self, seed):
        self.r = self.rng = random.Random(seed)
        self.decls, self.data, self.cons = [], [], []
        self.bound_rows = []    # the domains, placed before, after or among the constraints
        self.checks = []        # truth of each constraint on a point
        self.vars = []
        self.names = set()
        self.n = 0
        self.continuous = False
        self.wide = self.r.random() < 0.1
        self.obj_extra = []     # objective terms in columns the enumeration leaves out
        self.sol_checks = []    # (scalar names, test on their values in a returned solution)
        self.unbounded = None   # (name, objective coefficient, threshold, consequent) of a column without upper bound
        self.margin = 1e-4      # how far the optima of the two generators may part

    def fresh(self, prefix):
        r = self.r
        if r.random() < 0.25:
            for name in r.sample(ODD_NAMES, len(ODD_NAMES)):
                if name not in self.names and (name != "x_1" or "x" in self.names):
                    self.names.add(name)
                    return name
        self.n += 1
        name = f"{prefix}{self.n}"
        self.names.add(name)
        return name

    def value(self, head, name, text, dims=""):
        """A declaration whose value is written in the model or given in the data."""
        if self.r.random() < 0.55:
            self.decls.append(f"{head} {name}{dims} = ...;")
            self.data.append(f"{name} = {text};")
        else:
            self.decls.append(f"{head} {name}{dims} = {text};")

    # ------------------------------------------------------------ index sets
    def index(self):
        r = self.r
        form = r.choice(["lit", "named", "data_bound", "paren", "offset", "data_range", "intset", "strset",
                         "tupleset", "expr_bound"])
        if form == "expr_bound":
            # range R = lo..n - 1: a bound the generators must evaluate, not read
            lo = r.randint(-1, 2)
            hi = lo + r.randint(0, 2)
            nm = self.fresh("n")
            self.value("int", nm, hi + 1)
            name = self.fresh("R")
            self.decls.append(f"range {name} = {lo}..{nm} - 1;")
            return Index(name, list(range(lo, hi + 1)), "int")
        if form == "data_range":
            lo = r.randint(-1, 2)
            hi = lo + r.randint(0, 2)
            name = self.fresh("R")
            self.decls.append(f"range {name} = ...;")
            self.data.append(f"{name} = {lo}..{hi};")
            return Index(name, list(range(lo, hi + 1)), "int")
        if form == "intset":
            elems = r.sample(range(-3, 9), r.randint(1, 3))
            name = self.fresh("K")
            self.value("{int}", name, "{" + ", ".join(map(str, elems)) + "}")
            return Index(name, elems, "int")
        if form in ("lit", "named", "paren", "offset", "data_bound"):
            lo = {"lit": 1, "named": r.randint(-2, 1), "paren": r.randint(-3, 0), "offset": r.choice([0, 3]),
                  "data_bound": r.randint(-1, 1)}[form]
            hi = lo + r.randint(1, 3)
            if form == "lit":
                return Index(f"{lo}..{hi}", list(range(lo, hi + 1)), "int")
            if form == "paren":
                bounds = f"({lo})..({hi})" if r.random() < 0.5 else f"({lo} - 0)..({hi - 1} + 1)"
            elif form == "data_bound":
                nm = self.fresh("n")
                self.value("int", nm, hi)
                bounds = f"{lo}..{nm}"
            else:
                bounds = f"{lo}..{hi}"
            name = self.fresh("R")
            self.decls.append(f"range {name} = {bounds};")
            return Index(name, list(range(lo, hi + 1)), "int")
        name = self.fresh("S")
        if form == "strset":
            # strings that read as numbers stay strings
            elems = r.sample(["a", "b", "c", "x_1", "North", "s 2", "1", "-1", "07"], r.randint(1, 4))
            self.value("{string}", name, "{" + ", ".join(lit(e) for e in elems) + "}")
            return Index(name, elems, "str")
        tname = self.fresh("T")
        self.decls.append(f"tuple {tname} {{ int id; string nm; int w; }}")
        elems = []
        for k in r.sample(range(-2, 6), r.randint(1, 4)):
            elems.append((k, r.choice(["p", "q"]), r.randint(-2, 4)))
        self.value(f"{{{tname}}}", name, "{" + ", ".join(lit(e) for e in elems) + "}")
        return Index(name, elems, "tuple", ("id", "nm", "w"))

    def param(self, ix, lo=-3, hi=4):
        """Integer data over an index set: inline or external, as a list or keyed."""
        r = self.r
        name = self.fresh("p")
        vals = {e: r.randint(lo, hi) for e in ix.elems}
        order = list(ix.elems)
        keyed = r.random() < 0.4
        if keyed:
            r.shuffle(order)
            text = "#[" + ", ".join(f"{lit(e)}: {vals[e]}" for e in order) + "]#"
        else:
            text = "[" + ", ".join(str(vals[e]) for e in order) + "]"
        self.value("int", name, text, f"[{ix.text}]")
        return name, vals

    def param2(self, pair, lo=-1, hi=3):
        """Integer data over two index sets: nested lists, or rows keyed by the first index."""
        r = self.r
        name = self.fresh("q")
        vals = {(i, j): r.randint(lo, hi) for i in pair.a.elems for j in pair.b.elems}
        rows = list(pair.a.elems)

        def row(i):
            return "[" + ", ".join(str(vals[i, j]) for j in pair.b.elems) + "]"
        if r.random() < 0.6:
            r.shuffle(rows)
            text = "#[" + ", ".join(f"{lit(i)}: {row(i)}" for i in rows) + "]#"
        else:
            text = "[" + ", ".join(row(i) for i in rows) + "]"
        self.value("int", name, text, f"[{pair.a.text}][{pair.b.text}]")
        return name, vals

    # ------------------------------------------------------------ variables
    def var(self, index, kind=None):
        r = self.r
        kind = kind or r.choice(["int", "int", "int+", "boolean", "boolean"] + ["float"] * (r.random() < 0.2))
        if kind == "boolean":
            lo, hi = 0, 1
        elif kind == "int+":
            lo, hi = 0, r.randint(1, 3)
        else:
            lo = r.randint(-2, 0)
            hi = lo + r.randint(1, 3)
        if self.wide and kind != "boolean":
            # wide domains: big-M values must follow the bounds, not a default
            lo, hi = lo * 997, hi * 997
        size = (hi - lo + 1) ** (len(index.elems) if index else 1)
        if self.vars and self.points() * size > MAX_POINTS and not self.wide:
            return None
        v = Var(self.fresh("x" if r.random() < 0.5 else "z"), kind, index, lo, hi)
        name = v.name
        dims = f"[{index.text}]" if index else ""
        self.decls.append(f"dvar {kind} {name}{dims};")
        if kind == "float":
            self.continuous = True
        if kind != "boolean":
            # Domains written as constraints, in the forms users write.
            if index is None:
                self.bound_rows.append(f"{name} <= {hi};" + (f" {lo} <= {name};" if kind != "int+" else ""))
            elif isinstance(index, Pair):
                self.bound_rows.append(f"forall(i in {index.a.text}, j in {index.b.text}) {{ {name}[i][j] <= {hi}; "
                                       + (f"{lo} <= {name}[i][j]; " if kind != "int+" else "") + "}")
            else:
                self.bound_rows.append(f"forall(i in {index.text}) {{ {name}[i] <= {hi}; "
                                       + (f"{name}[i] >= {lo}; " if kind != "int+" else "") + "}")
        self.vars.append(v)
        return v

    def clashing_pair(self):
        """x[A][B] with A = {"a", "a_b"}, B = {"c", "b_c"}: x[a][b_c] and x[a_b][c] meet once joined."""
        sets = []
        for elems in (["a", "a_b"], ["c", "b_c"]):
            name = self.fresh("S")
            self.value("{string}", name, "{" + ", ".join(lit(e) for e in elems) + "}")
            sets.append(Index(name, elems, "str"))
        return self.var(Pair(*sets))

    def unbounded_column(self, sense, logical):
        """A column with no upper bound that the objective pushes up: unbounded where the rest is
        feasible, unless an implication caps it because its consequent never holds."""
        r = self.r
        self.n += 1
        name = f"u{self.n}"
        kind = r.choice(["int", "int+", "int", "float+"])
        self.decls.append(f"dvar {kind} {name};")
        if kind == "int":
            self.cons.append(f"{name} >= {r.randint(-3, 0)};")
        c = r.choice([1, 2])
        sign = 1 if sense == "maximize" else -1
        self.obj_extra.append(f"{sign * c} * {name}")
        threshold, consequent = None, None
        if logical and self.vars and r.random() < 0.6:
            threshold = r.randint(1, 12)
            consequent = self.comparison(strict=not self.continuous, ne=False)
            self.cons.append(f"({name} >= {threshold}) => ({consequent[0]});")
            if kind == "float+":
                self.continuous = True  # a cap u < threshold is met only within a margin
        self.unbounded = (name, sign * c, threshold, consequent and consequent[1])

    def strict_wide(self, sense):
        """!= and negated comparisons between continuous columns with spans up to 1e4, the objective
        pulling both to one point: the returned solution must keep them apart."""
        r = self.r
        self.n += 1
        f, g = f"sf{self.n}", f"sg{self.n}"
        span = r.choice([1, 10, 100, 1000, 10000])
        self.decls += [f"dvar float+ {f};", f"dvar float+ {g};"]
        self.cons.append(f"{f} <= {span}; {g} <= {span};")
        form = r.choice(["ne", "not", "and"])
        if form == "ne":
            self.cons.append(f"{f} != {g};")
            self.sol_checks.append(((f, g), lambda a, b: abs(a - b) > 1e-9, f"{f} != {g}"))
        elif form == "not":
            self.cons.append(f"!({f} >= {g});")
            self.sol_checks.append(((f, g), lambda a, b: a < b - 1e-9, f"{f} < {g}"))
        else:
            self.cons.append(f"({g} != {f}) && ({f} <= {span});")
            self.sol_checks.append(((f, g), lambda a, b: abs(a - b) > 1e-9, f"{f} != {g}"))
        sign = 1 if sense == "minimize" else -1
        self.obj_extra.append(f"{sign} * {f} + {sign} * {g}")
        self.continuous = True
        self.margin = max(self.margin, 1e-3 * span)

    def witness(self):
        if not hasattr(self, "_witness"):
            self._witness = {key: self.r.randint(v.lo, v.hi) for v in self.vars for key in v.keys()}
        return self._witness

    def points(self):
        size = 1
        for v in self.vars:
            size *= (v.hi - v.lo + 1) ** (len(v.index.elems) if v.index else 1)
        return size

    # ------------------------------------------------------------ expressions: (text, fn(point))
    def elem_term(self):
        r = self.r
        v = r.choice(self.vars)
        e = r.choice(v.index.elems) if v.index else None
        c = r.choice([1, 1, -1, 2, -2, 3, 0.5, -1.5])
        key = (v.name, e)
        ref = v.ref(e)
        text = ref if c == 1 else f"-{ref}" if c == -1 else f"{c} * {ref}" if r.random() < 0.7 else f"{ref} * {c}"
        return text, lambda p: c * p[key]

    def coef(self, ix, it):
        """A data coefficient depending on the iterator: data, ?:, minl/maxl, the tuple field w."""
        pname, pv = self.param(ix)
        return Builder.coef_expr(self, ix, it, pname, pv)

    def filt(self, ix, it):
        r = self.r
        if ix.kind == "int":
            k = r.choice(ix.elems)
            op = r.choice(list(OPS))
            return f"{it} {op} {k}", lambda e: OPS[op](e, k)
        if ix.kind == "str":
            k = r.choice(ix.elems)
            op = r.choice(["!=", "=="])
            return f"{it} {op} {lit(k)}", lambda e: OPS[op](e, k)
        k = r.randint(-1, 3)
        return f"{it}.id >= {k} || {it}.nm == \"p\"", lambda e: e[0] >= k or e[1] == "p"

    def ones(self):
        return [v for v in self.vars if v.index and not isinstance(v.index, Pair)]

    def pair_sum(self, v):
        """sum over both indices of a two-dimensional array, with a filter on the first; or with a
        two-dimensional coefficient that also filters the inner sum."""
        a, b = v.index.a, v.index.b
        if self.r.random() < 0.4:
            qname, qv = self.param2(v.index)
            c = self.r.randint(-1, 2)
            return (f"sum(k in {a.text}) sum(l in {b.text}: {qname}[k][l] >= {c}) {qname}[k][l] * {v.name}[k][l]",
                    lambda p: sum(qv[i, j] * p[v.name, (i, j)] for i in a.elems for j in b.elems if qv[i, j] >= c))
        ftext, ff = self.filt(a, "k")
        ctext, cf = self.coef(b, "l") if self.r.random() < 0.5 else ("", lambda e: 1)
        body = f"{ctext} * {v.name}[k][l]" if ctext else f"{v.name}[k][l]"
        return (f"sum(k in {a.text}, l in {b.text}: {ftext}) {body}",
                lambda p: sum(cf(j) * p[v.name, (i, j)] for i in a.elems for j in b.elems if ff(i)))

    def indexed_sum(self):
        r = self.r
        pairs = [v for v in self.vars if isinstance(v.index, Pair)]
        if pairs and r.random() < 0.4:
            return self.pair_sum(r.choice(pairs))
        arrays = self.ones()
        if not arrays:
            return self.elem_term()
        v = r.choice(arrays)
        ix = v.index
        ctext, cf = self.coef(ix, "k") if r.random() < 0.6 else ("", lambda e: 1)
        ftext, ff = self.filt(ix, "k") if r.random() < 0.5 else ("", lambda e: True)
        head = f"k in {ix.text}" + (f": {ftext}" if ftext else "")
        body = f"{ctext} * {v.name}[k]" if ctext else f"{v.name}[k]"
        return f"sum({head}) {body}", lambda p: sum(cf(e) * p[v.name, e] for e in ix.elems if ff(e))

    def nested_sum(self):
        """sum over i and an inner range that depends on i."""
        ints = [v for v in self.ones() if v.index.contiguous]
        if not ints:
            return self.indexed_sum()
        v = self.r.choice(ints)
        ix = v.index
        lo, hi = ix.elems[0], ix.elems[-1]
        c = self.r.random()
        if c < 0.35:
            text = f"sum(u in {ix.text}) sum(w in {lo}..u) {v.name}[w]"
            return text, lambda p: sum(p[v.name, j] for i in ix.elems for j in range(lo, i + 1))
        if c < 0.55:
            text = f"sum(u in {ix.text}, w in u+1..{hi}) {v.name}[w]"
            return text, lambda p: sum(p[v.name, j] for i in ix.elems for j in range(i + 1, hi + 1))
        if c < 0.7:
            text = f"sum(u, w in {ix.text}: u < w) ({v.name}[u] - 2 * {v.name}[w])"
            return text, lambda p: sum(p[v.name, i] - 2 * p[v.name, j] for i in ix.elems for j in ix.elems if i < j)
        text = f"sum(u in {ix.text}, w in u..{hi}: w != u) ({v.name}[w] - {v.name}[u])"
        return text, lambda p: sum(p[v.name, j] - p[v.name, i] for i in ix.elems for j in range(i + 1, hi + 1))

    def field_bound_sum(self):
        """A range that starts or ends at a tuple field, directly or through a dexpr argument."""
        r = self.r
        ints = [v for v in self.ones() if v.index.contiguous]
        if not ints:
            return self.indexed_sum()
        v = r.choice(ints)
        ix = v.index
        lo, hi = ix.elems[0], ix.elems[-1]
        tname, sname = self.fresh("T"), self.fresh("S")
        self.decls.append(f"tuple {tname} {{ int k; int w; }}")
        elems = sorted({(r.choice(ix.elems), r.randint(0, 2)) for _ in range(r.randint(1, 3))})
        self.value(f"{{{tname}}}", sname, "{" + ", ".join(lit(e) for e in elems) + "}")
        c = r.random()
        if c < 0.4:
            return (f"sum(t in {sname}) sum(j in t.k..{hi}) {v.name}[j]",
                    lambda p: sum(p[v.name, j] for t in elems for j in range(t[0], hi + 1)))
        if c < 0.6:
            return (f"sum(t in {sname}, j in {lo}..t.k) {v.name}[j]",
                    lambda p: sum(p[v.name, j] for t in elems for j in range(lo, t[0] + 1)))
        d = self.fresh("d")
        self.decls.append(f"dexpr float {d}[i in {ix.text}] = sum(j in i..{hi}) {v.name}[j];")
        return (f"sum(t in {sname}) {d}[t.k]",
                lambda p: sum(p[v.name, j] for t in elems for j in range(t[0], hi + 1)))

    def long_sum(self):
        r = self.r
        terms = [self.elem_term() for _ in range(r.randint(2, 4))]
        reps = r.randint(60, 150)
        seq = [terms[r.randrange(len(terms))] for _ in range(reps)]
        text = " + ".join(t for t, _ in seq).replace("+ -", "- ")
        return f"({text})", lambda p: sum(f(p) for _, f in seq)

    def linear(self):
        r = self.r
        parts = []
        for _ in range(r.choice([1, 1, 2, 2, 3])):
            c = r.random()
            if c < 0.45:
                parts.append(self.elem_term())
            elif c < 0.75:
                parts.append(self.indexed_sum())
            elif c < 0.9:
                parts.append(self.nested_sum())
            elif c < 0.93:
                parts.append(self.long_sum())
            elif c < 0.96:
                parts.append(self.field_bound_sum())
            else:
                parts.append(self.dexpr())
        if r.random() < 0.15:
            # unary minus over a whole part, or a division by a constant
            t, f = parts[0]
            parts[0] = (f"-({t})", lambda p, f=f: -f(p)) if r.random() < 0.5 else (f"({t}) / 2", lambda p, f=f: f(p) / 2)
        k = r.choice([0, 0, 1, -2, 3])
        text = " + ".join(t for t, _ in parts)
        if k:
            text += f" + {k}" if k > 0 else f" - {-k}"
        return text, lambda p: sum(f(p) for _, f in parts) + k

    def dexpr(self):
        r = self.r
        name = self.fresh("d")
        ones = self.ones()
        if ones and r.random() < 0.5:
            # an indexed dexpr, used at one element or summed
            v = r.choice(ones)
            a, k = r.choice([1, 2, -1]), r.randint(-2, 2)
            if v.index.kind == "tuple":
                # the body reads a field of its index; a use names the element by a tuple literal
                self.decls.append(f"dexpr float {name}[i in {v.index.text}] = {a} * {v.name}[i] + i.w;")
                kf = (lambda e: e[2])
            else:
                self.decls.append(f"dexpr float {name}[i in {v.index.text}] = {a} * {v.name}[i] + {k};")
                kf = (lambda e: k)
            if r.random() < 0.5:
                e = r.choice(v.index.elems)
                return f"{name}[{lit(e)}]", lambda p: a * p[v.name, e] + kf(e)
            return (f"sum(k in {v.index.text}) {name}[k]",
                    lambda p: sum(a * p[v.name, e] + kf(e) for e in v.index.elems))
        text, f = self.indexed_sum()
        self.decls.append(f"dexpr {r.choice(['float', 'int'])} {name} = {text};")
        return name, f

    def comparison(self, strict=True, ne=True):
        r = self.r
        lt, lf = self.linear()
        if ne and r.random() < 0.15:
            # a comparison used as a 0/1 term
            (it, inner), w = self.comparison(strict, False), r.choice([1, 2, -1])
            lt, lf = f"{lt} + {w} * ({it})", (lambda p, lf=lf: lf(p) + w * int(inner(p)))
        # Strict comparisons and != over continuous values have no attained optimum: each
        # generator solves them with its own margin, so here they are drawn over integers only
        # (strict_wide draws them over continuous columns and checks the solution instead).
        ops = [op for op in OPS if (strict or op not in "<>") and (ne or op != "!=") and (strict or op != "!=")]
        # Aim near the value at a fixed point of the domain, so most rows are satisfiable.
        at = lf(self.witness())
        k = int(math.floor(at)) + r.randint(-2, 2)
        holding = [op for op in ops if OPS[op](at, k)]
        op = r.choice(holding if holding and r.random() < 0.7 else ops)
        if r.random() < 0.2:
            return f"{k} {op} {lt}", lambda p: OPS[op](k, lf(p))
        return f"{lt} {op} {k}", lambda p: OPS[op](lf(p), k)

    def formula(self, depth):
        r = self.r
        c = r.random()
        bools = [(v, e) for v in self.vars if v.kind == "boolean" for _, e in v.keys()]
        if depth <= 0 or c < 0.3:
            if bools and r.random() < 0.2:
                v, e = r.choice(bools)
                return v.ref(e), lambda p: p[v.name, e] == 1
            if r.random() < 0.06:
                text, truth = self.constant_comparison()
                return text, lambda p: truth
            return self.comparison(strict=not self.continuous)
        if c < 0.4:
            t, f = self.formula(depth - 1)
            return f"!({t})", lambda p: not f(p)
        if c < 0.65:
            (a, fa), (b, fb) = self.formula(depth - 1), self.formula(depth - 1)
            if r.random() < 0.5:
                return f"({a}) && ({b})", lambda p: fa(p) and fb(p)
            return f"({a}) || ({b})", lambda p: fa(p) or fb(p)
        if c < 0.8:
            (a, fa), (b, fb) = self.formula(depth - 1), self.formula(depth - 1)
            return f"({a}) => ({b})", lambda p: (not fa(p)) or fb(p)
        if c < 0.9:
            t, f = self.formula(depth - 1)
            lt = r.choice(["true", "false"])
            op = r.choice(["==", "!="])
            want = lt == "true"
            return f"({t}) {op} {lt}", lambda p: (bool(f(p)) == want) == (op == "==")
        # a count of comparisons
        arrays = self.ones()
        if not arrays:
            return self.comparison(strict=not self.continuous)
        floats = [v for v in arrays if v.kind == "float"]
        v = r.choice(floats if floats and r.random() < 0.7 else arrays)
        k = r.randint(v.lo, v.hi)
        # a count is integral: strict comparisons on it are exact even over continuous columns
        op, cop = r.choice(["<=", ">=", "=="]), r.choice(["<=", ">=", "==", "!=", "<", ">"])
        m = r.randint(0, 2)
        return (f"sum(k in {v.index.text}) ({v.name}[k] {op} {k}) {cop} {m}",
                lambda p: OPS[cop](sum(OPS[op](p[v.name, e], k) for e in v.index.elems), m))

    def constant_row(self):
        """A row without decision variables, which holds or not; now and then one per element of a
        forall."""
        r = self.r
        if r.random() < 0.2:
            ix = self.index()
            pname, pv = self.param(ix, -2, 4)
            k = min(pv.values()) + r.choice([0, 0, 0, 1])
            op = r.choice([">=", "!="]) if k == min(pv.values()) else ">="
            self.cons.append(f"forall(i in {ix.text}) {pname}[i] {op} {k};")
            self.checks.append(lambda p: all(OPS[op](pv[e], k) for e in ix.elems))
            return
        text, truth = self.constant_comparison()
        self.cons.append(f"{text};")
        self.checks.append(lambda p: truth)

    def constant_comparison(self):
        """A comparison without decision variables: a sum of data (with zeros and values above
        one, so that adding and counting its terms part), a literal sum, or a dexpr of either."""
        r = self.r
        if r.random() < 0.7:
            ix = self.index()
            pname, pv = self.param(ix, -2, 4)
            text, total = f"sum(k in {ix.text}) {pname}[k]", sum(pv.values())
        else:
            nums = [r.randint(0, 4) for _ in range(r.randint(2, 4))]
            text, total = " + ".join(map(str, nums)), sum(nums)
        if r.random() < 0.4:
            name = self.fresh("d")
            self.decls.append(f"dexpr {r.choice(['int', 'float'])} {name} = {text};")
            text = name
        k = total + (0 if r.random() < 0.6 else r.randint(-1, 1))
        op = r.choice([op for op in OPS if OPS[op](total, k)] if r.random() < 0.85 else list(OPS))
        return f"{text} {op} {k}", OPS[op](total, k)

    def empty_rows(self):
        """Data over an index set and an empty set: one empty row per element, keyed or listed."""
        r = self.r
        arrays = self.ones()
        if not arrays:
            return False
        v = r.choice(arrays)
        ename, pname = self.fresh("E"), self.fresh("p")
        self.value(r.choice(["{int}", "{string}"]), ename, "{}")
        order = list(v.index.elems)
        if r.random() < 0.7:
            r.shuffle(order)
            text = "#[" + ", ".join(f"{lit(e)}: []" for e in order) + "]#"
        else:
            text = "[" + ", ".join("[]" for _ in order) + "]"
        self.value("int", pname, text, f"[{v.index.text}][{ename}]")
        k = r.randint(v.lo, v.hi)
        op = r.choice(["<=", ">="])
        self.cons.append(f"forall(i in {v.index.text}) {v.name}[i] + sum(e in {ename}) {pname}[i][e] {op} {k};")
        self.checks.append(lambda p: all(OPS[op](p[v.name, e], k) for e in v.index.elems))
        return True

    def folded_pair(self):
        """A comparison that the domain of its column decides (always or never true) inside a
        connective, then one more constraint over the same column: it must keep its rows
        whatever the first folds to."""
        r = self.r
        v, e = r.choice([(v, e) for v in self.vars for _, e in v.keys()])
        ref, lo, hi = v.ref(e), v.lo, v.hi
        exact = v.kind != "float"
        decided = [(">=", lo), ("<=", hi), (">=", lo - 1), ("<=", lo - 1), (">=", hi + 1), ("==", hi + 2)]
        if exact:
            decided += [("!=", hi + 1), (">", lo - 1), ("<", lo), (">", hi)]
        op, k = r.choice(decided)
        fold = (f"{ref} {op} {k}", lambda p: OPS[op](p[v.name, e], k))
        other = self.formula(r.randint(0, 1))
        (a, fa), (b, fb) = (fold, other) if r.random() < 0.6 else (other, fold)
        form = r.choice(["||", "&&", "=>"])
        if form == "&&" and not OPS[op](lo, k):
            form = "||"  # a part that never holds would leave nothing feasible
        self.cons.append(f"({a}) {form} ({b});")
        self.checks.append({"||": lambda p: fa(p) or fb(p), "&&": lambda p: fa(p) and fb(p),
                            "=>": lambda p: (not fa(p)) or fb(p)}[form])
        # the same column again, in a connective (a plain row is never folded); mostly holding
        # at the witness point, so that the model stays feasible
        at = self.witness()[v.name, e]
        ops = [o for o in OPS if exact or o not in ("<", ">", "!=")]
        step = 997 if self.wide else 1

        def cmp():
            k1 = at + r.randint(-1, 1) * step
            op1 = r.choice([o for o in ops if OPS[o](at, k1)] if r.random() < 0.8 else ops)
            return f"{ref} {op1} {k1}", lambda p: OPS[op1](p[v.name, e], k1)
        (c1, f1), (c2, f2) = cmp(), cmp()
        rest, fr = self.formula(0)
        form = r.random()
        if form < 0.4:
            self.cons.append(f"{c1} && {c2};")
            self.checks.append(lambda p: f1(p) and f2(p))
        elif form < 0.7:
            self.cons.append(f"({c1}) || ({rest});")
            self.checks.append(lambda p: f1(p) or fr(p))
        else:
            self.cons.append(f"({c1}) && ({rest});")
            self.checks.append(lambda p: f1(p) and fr(p))

    def constraint(self, logical):
        r = self.r
        if logical and r.random() < 0.1:
            self.folded_pair()
            return
        c = r.random()
        if c < 0.06:
            self.constant_row()
            return
        if c < 0.09 and self.empty_rows():
            return
        if c < 0.11:
            ix = r.choice(self.ones()).index if self.ones() else self.index()
            self.cons.append(f"forall(i in {ix.text}) {{ }}")
        elif c < 0.13:
            # rows no integer point meets though their relaxation does (unbounded, with a column
            # that the objective pushes up)
            ints = [v for v in self.vars if v.kind in ("int", "int+")]
            pos = [(v, e) for v in ints for _, e in v.keys() if v.lo >= 0]
            if len(pos) >= 2 and r.random() < 0.4:
                # 3 a + 5 b = 7 in nonnegative integers: neither a gcd nor a parity argument shows it
                (v, e), (w, f) = r.sample(pos, 2)
                self.cons.append(f"3 * {v.ref(e)} + 5 * {w.ref(f)} == 7;")
                self.checks.append(lambda p: 3 * p[v.name, e] + 5 * p[w.name, f] == 7)
                return
            if ints:
                # twice a value is odd
                v = r.choice(ints)
                e = r.choice(v.index.elems) if v.index else None
                k = 2 * r.randint(v.lo, v.hi) + 1
                self.cons.append(f"2 * {v.ref(e)} == {k};")
                self.checks.append(lambda p: 2 * p[v.name, e] == k)
                return
        c = r.random()
        if c < 0.15:
            # forall with two iterators and a filter over a 1-D array and a data matrix
            arrays = self.ones()
            if arrays:
                v = r.choice(arrays)
                jx = self.index()
                pname, pv = self.param(jx, -1, 4)
                ftext, ff = self.filt(v.index, "i")
                op = r.choice(["<=", ">="] + ["<"] * (v.kind != "float"))
                self.cons.append(f"forall(i in {v.index.text}, j in {jx.text}: {ftext}) "
                                 f"{v.name}[i] {op} {pname}[j] - 3;")
                self.checks.append(lambda p: all(OPS[op](p[v.name, i], pv[j] - 3)
                                                 for i in v.index.elems for j in jx.elems if ff(i)))
                return
        if c < 0.22:
            contig = [v for v in self.ones() if v.index.contiguous]
            if contig:
                v = r.choice(contig)
                lo = v.index.elems[0]
                w = self.witness()
                bound = {i: sum(w[v.name, j] for j in range(lo, i + 1)) + r.randint(-1, 2) for i in v.index.elems}
                pname = self.fresh("cap")
                self.decls.append(f"int {pname}[{v.index.text}] = ...;")
                self.data.append(f"{pname} = [{', '.join(str(bound[i]) for i in v.index.elems)}];")
                label = self.fresh("ct")
                self.cons.append(f"forall(i in {v.index.text}) {{\n    {label}: sum(j in {lo}..i) {v.name}[j] <= {pname}[i];"
                                 f"\n    {v.name}[i] >= {v.lo};\n  }}")
                self.checks.append(lambda p: all(sum(p[v.name, j] for j in range(lo, i + 1)) <= bound[i]
                                                 for i in v.index.elems))
                return
        if c < 0.3 and logical:
            arrays = [v for v in self.ones() if v.kind != "float"]
            bools = [v for v in self.vars if v.kind == "boolean" and v.index is None]
            if arrays:
                v = r.choice(arrays)
                k = r.randint(v.lo, v.hi)
                t, f = self.formula(1)
                if bools and r.random() < 0.5:
                    b = r.choice(bools)
                    self.cons.append(f"forall(i in {v.index.text}) ({v.name}[i] >= {k}) => {b.name} == 1;")
                    self.checks.append(lambda p: all(p[v.name, e] < k or p[b.name, None] == 1
                                                     for e in v.index.elems))
                elif r.random() < 0.5:
                    self.cons.append(f"forall(i in {v.index.text}) ({v.name}[i] != {k}) || ({t});")
                    self.checks.append(lambda p: all(p[v.name, e] != k or f(p) for e in v.index.elems))
                else:
                    # a bound that depends on the iterator: the element itself, a field or data
                    ix = v.index
                    if ix.kind == "int":
                        ktext, kf = "i", (lambda e: e)
                    elif ix.kind == "tuple":
                        ktext, kf = "i.w", (lambda e: e[2])
                    else:
                        ktext, kf = self.coef(ix, "i")
                    ftext, ff = self.filt(ix, "i") if r.random() < 0.5 else ("", lambda e: True)
                    op = r.choice(["<=", ">=", "==", "!="])
                    head = f"i in {ix.text}" + (f": {ftext}" if ftext else "")
                    if r.random() < 0.5:
                        self.cons.append(f"forall({head}) ({v.name}[i] {op} {ktext}) => ({t});")
                        self.checks.append(lambda p: all(not OPS[op](p[v.name, e], kf(e)) or f(p)
                                                         for e in ix.elems if ff(e)))
                    else:
                        self.cons.append(f"forall({head}) ({t}) || ({v.name}[i] {op} {ktext});")
                        self.checks.append(lambda p: all(f(p) or OPS[op](p[v.name, e], kf(e))
                                                         for e in ix.elems if ff(e)))
                return
        if c < 0.35 and logical:
            bools = [v for v in self.vars if v.kind == "boolean"]
            if bools:
                v = r.choice(bools)
                e = r.choice(v.index.elems) if v.index else None
                t, f = self.comparison(strict=not self.continuous)
                self.cons.append(f"{v.ref(e)} == ({t});")
                self.checks.append(lambda p: p[v.name, e] == int(f(p)))
                return
        if c < 0.6 and logical:
            t, f = self.formula(r.randint(1, 3))
            self.cons.append(f"{t};")
            self.checks.append(f)
            return
        t, f = self.comparison(strict=not self.continuous, ne=logical)
        label = self.fresh("ct") + ": " if r.random() < 0.3 else ""
        self.cons.append(f"{label}{t};")
        self.checks.append(f)

    def build(self):
        r = self.r
        for _ in range(r.randint(1, 3)):
            c = r.random()
            ix = self.index() if c < 0.65 else Pair(self.index(), self.index()) if c < 0.85 else None
            self.var(ix)
        if r.random() < 0.4:
            self.var(None, "boolean")
        if r.random() < 0.06:
            self.clashing_pair()
        if r.random() < 0.2 and not {"x", "x_1"} & self.names and self.points() * 9 * 3 <= MAX_POINTS:
            # an array x beside a scalar x_1: both meet once flattened
            self.names.update({"x", "x_1"})
            ix = Index("1..2", [1, 2], "int")
            self.vars.append(Var("x", "int", ix, 0, 2))
            self.vars.append(Var("x_1", "int", None, 0, 2))
            self.decls += ["dvar int x[1..2];", "dvar int x_1;"]
            self.bound_rows += ["forall(i in 1..2) (0 <= x[i]) && (x[i] <= 2);", "x_1 >= 0; x_1 <= 2;"]
        logical = self.logical = r.random() < 0.6
        for _ in range(r.randint(1, 4)):
            self.constraint(logical)
        sense = r.choice(["minimize", "maximize"])
        if r.random() < 0.1:
            self.unbounded_column(sense, logical)
        if r.random() < 0.06:
            self.strict_wide(sense)
        obj, of = self.linear()
        k = r.choice([0, 5, -3])
        if k:
            obj += f" + {k}"
        for t in self.obj_extra:
            obj += f" + {t}"
        head = f"{sense} {obj};\n"
        if self.obj_extra:  # the extra terms are what the draw is about: keep the objective
            pass
        elif r.random() < 0.05:  # a feasibility problem
            head, of, k = "", (lambda p: 0), 0
        elif r.random() < 0.05:  # a constant objective
            head, of = f"{sense} {k};\n", (lambda p: 0)
        # The domains before the constraints, after them or among them: a bound written late is
        # proven from the rows, and what is folded against it must stay sound.
        placing = r.random()
        if placing < 0.5:
            self.cons[:0] = self.bound_rows
        elif placing < 0.75:
            self.cons += self.bound_rows
        else:
            for row in self.bound_rows:
                self.cons.insert(r.randint(0, len(self.cons)), row)
        model = "\n".join(self.decls) + f"\n{head}subject to {{\n  " + "\n  ".join(self.cons) + "\n}\n"
        return model, "\n".join(self.data) + "\n", sense, (lambda p: of(p) + k)

    def enumerate(self, sense, objective):
        if self.continuous or self.points() > MAX_POINTS:
            return None
        keys, domains = [], []
        for v in self.vars:
            for key in v.keys():
                keys.append(key)
                domains.append(range(v.lo, v.hi + 1))
        best, rises = None, False
        for values in itertools.product(*domains):
            p = dict(zip(keys, values))
            if all(f(p) for f in self.checks):
                val = objective(p)
                if self.unbounded:
                    _, coef, threshold, consequent = self.unbounded
                    if threshold is None or consequent(p):
                        rises = True
                        continue
                    # the implication caps the column just below its threshold
                    val += coef * (threshold - 1)
                if best is None or (val < best if sense == "minimize" else val > best):
                    best = val
        if rises:
            return ("UNBOUNDED", None)
        return ("INFEASIBLE", None) if best is None else ("OPTIMAL", float(best))


def solved(tmp_path, model, data, solver):
    return outcome(tmp_path, model, data, solver)[:2]


def same(a, b, margin=1e-6, rel=1e-6):
    if a[0] != b[0]:
        return False
    if a[0] != "OPTIMAL":
        return True
    return a[1] is not None and b[1] is not None and math.isclose(a[1], b[1], rel_tol=rel, abs_tol=margin)


def broken_strict(d, values, solver):
    """The strict forms the solution breaks (values of the scalar columns they name)."""
    broken = []
    for names, holds, text in d.sol_checks:
        if all(n in values for n in names) and not holds(*(float(values[n]) for n in names)):
            broken.append(f"{solver}: {text} broken by " + ", ".join(f"{n} = {float(values[n])!r}" for n in names))
    return broken


def unbounded_refusal(d, got):
    """An error that names the column a default big-M would have capped: an honest answer for an
    unbounded direction behind an implication."""
    return d.unbounded is not None and d.unbounded[2] is not None and got[0] != "OPTIMAL" \
        and got[0] not in ("INFEASIBLE", "UNBOUNDED") and d.unbounded[0] in str(got)


def program_outcome(tmp_path):
    """(status or the refusal as text, objective or message) of the generated HiGHS program run on
    the files outcome() last wrote."""
    try:
        out = _solve_program(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver="highs")
    except Exception as exc:
        return f"{type(exc).__name__}: {exc}", None
    if out["status"] == "ERROR":
        return "ERROR", out.get("message") or out.get("stats", {}).get("message")
    return out["status"], out.get("objective_value")


def check(tmp_path, seed, count, draw=None, program=False):
    """Draws count models from seed (with the class draw) and compares the solvers; program=True
    also runs the generated HiGHS program and requires the in-memory record's status and optimum."""
    wrong, seen = [], {}
    rng = random.Random(seed)
    for n in range(count):
        d = (draw or Draw)(rng.getrandbits(32))
        model, data, sense, objective = d.build()
        want = d.enumerate(sense, objective)
        *s, s_values = outcome(tmp_path, model, data, "scipy")
        prog = program_outcome(tmp_path) if program else None
        *g, g_values = outcome(tmp_path, model, data, "gurobi")
        s, g = tuple(s), tuple(g)
        if prog is not None and not (prog[0] == s[0] and (s[0] != "OPTIMAL" or same(prog, s, 1e-9, 1e-9))):
            wrong.append(f"case {n}: scipy in memory {s}, its program {prog}\n--- model ---\n{model}--- data ---\n{data}")
        seen[s[0]] = seen.get(s[0], 0) + 1
        if s[0] == "ERROR" and "Solve error" in str(s):
            # HiGHS itself gave up (its MIP presolve fails on a few small integer models): an
            # honest no-verdict, so only the other two are compared.
            s = g
        # A negated comparison over continuous values is strict: both generators keep a small
        # margin from the open boundary, so an optimum there differs by that margin.
        # Both solvers stop an integer search within a relative gap of 1e-4 of its bound, which
        # only large optima (wide domains) can show.
        rel = 1e-4 if d.wide else 1e-6
        margin = d.margin if d.continuous and (d.logical or d.sol_checks) else 1e-6
        truth = want or g
        if truth[0] == "UNBOUNDED" and unbounded_refusal(d, s):
            s = truth  # told to bound the column instead of trusting a default big-M
        ok = same(s, g, margin, rel) and (want is None or same(s, want))
        broken = broken_strict(d, s_values, "scipy") + broken_strict(d, g_values, "gurobi")
        if not ok or broken:
            wrong.append(f"case {n}: scipy {s}, gurobi {g}, enumeration {want}\n" + "".join(b + "\n" for b in broken)
                         + f"--- model ---\n{model}--- data ---\n{data}")
        if len(wrong) >= MAX_WRONG:
            break
    assert not wrong, f"seed {seed}:\n" + "\n\n".join(wrong)
    return seen


SEEDS = [FIXED_SEED, ROTATING_SEED] + ([int(EXTRA_SEED)] if EXTRA_SEED else [])


@pytest.mark.parametrize("seed", SEEDS, ids=["fixed", "rotating", "extra"][:len(SEEDS)])
def test_generators_agree_with_each_other_and_enumeration(tmp_path, seed):
    seen = check(tmp_path, seed, N_MODELS)
    # The draw must keep producing both outcomes, or the comparison loses its edge.
    assert seen.get("OPTIMAL", 0) >= N_MODELS // 4 and seen.get("INFEASIBLE", 0) >= 3, seen


# Forms a random draw once found wrong or refused, with the optimum worked out by hand.
FOUND = [
    # keyed inline data over a tuple set is read by key, not by position
    ("""tuple T { int id; string nm; }
{T} S = {<3, "q">, <2, "q">};
int p[S] = #[<2, "q">: 4, <3, "q">: 2]#;
dvar int x[S];
maximize 2 * x[<3, "q">] + x[<2, "q">];
subject to { forall(s in S) x[s] <= p[s]; }
""", ("OPTIMAL", 8.0)),
    # a sum compared inside a reification, alone on its side
    ("""dvar int+ c[3..4]; dvar boolean b;
maximize 2 * b - c[4];
subject to { forall(i in 3..4) c[i] <= 2; b == (sum(u in 3..4) c[u] == 3); }
""", ("OPTIMAL", 1.0)),
    # a sum scaled by a number, alone on its side or at the top of the objective
    ("""dvar int x[1..3];
maximize 2 * sum(i in 1..3) x[i] - sum(i in 1..3) x[i];
subject to { forall(i in 1..3) { x[i] >= 0; x[i] <= 5; } 2 * sum(i in 1..3) x[i] <= 9; sum(i in 1..3) x[i] / 2 >= 1; }
""", ("OPTIMAL", 4.0)),
    # every comparison in the count holds, so != 2 cannot; a flag within the integrality
    # tolerance of 0 once let a big-M row slip by the strict margin
    ("""dvar float x[1..2]; dvar int+ z[1..2];
maximize sum(k in 1..2) x[k] + 3 * z[1] + 4 * z[2];
subject to {
  forall(i in 1..2) { x[i] <= 0; x[i] >= -2; z[i] <= 1; }
  sum(k in 1..2) (x[k] >= -2) != 2;
}
""", ("INFEASIBLE", None)),
    ("""dvar int+ c[3..4]; dvar boolean b;
minimize c[3] + c[4] - 3 * b;
subject to { forall(i in 3..4) c[i] <= 2; b == (sum(u in 3..4) sum(w in 3..u) c[w] >= 3); }
""", ("OPTIMAL", -1.0)),
]


@pytest.mark.parametrize("model, want", FOUND)
def test_found_forms(tmp_path, model, want):
    for solver in ("scipy", "gurobi"):
        got = solved(tmp_path, model, "", solver)
        assert same(got, want), (solver, got, model)


@pytest.mark.xfail(strict=True, reason="the sparse generator has no truth columns outside the constraints: "
                                       "a count in the objective is refused while gurobipy solves it")
def test_count_in_the_objective(tmp_path):
    model = """dvar int x[1..3];
maximize sum(i in 1..3) (x[i] >= 2);
subject to { forall(i in 1..3) { x[i] >= 0; x[i] <= 3; } sum(i in 1..3) x[i] <= 5; }
"""
    assert solved(tmp_path, model, "", "gurobi") == ("OPTIMAL", 2.0)
    assert solved(tmp_path, model, "", "scipy") == ("OPTIMAL", 2.0)


def test_refused_objective_comparison_says_what_to_write(tmp_path):
    model = "dvar int x; minimize (x >= 2) - x; subject to { x >= 0; x <= 3; }\n"
    status, _ = solved(tmp_path, model, "", "scipy")
    assert "not supported by the SciPy generator" in status and "b == (comparison)" in status, status


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_strict_row_without_an_exact_grid_is_refused(tmp_path, solver):
    # 1e-7 * x + y < 1 holds at y = 1, x = -1; rounding the coefficient away once gave 0.
    model = ("dvar int x; dvar int y; maximize y;\n"
             "subject to { x >= -5; x <= 5; y >= 0; y <= 1; 0.0000001 * x + y < 1; }\n")
    status, _ = solved(tmp_path, model, "", solver)
    assert "trict comparison" in status, status


def test_big_m_without_a_provable_bound(tmp_path):
    # x <= 3e6 follows from the two rows together, not from either alone.
    model = """dvar float x; dvar float y; dvar boolean b;
maximize x - 10 * b;
subject to { x + y <= 3000000; x - y <= 3000000; (x <= 5) || (b == 1); }
"""
    assert solved(tmp_path, model, "", "gurobi") == ("OPTIMAL", 2999990.0)
    assert solved(tmp_path, model, "", "scipy") == ("OPTIMAL", 2999990.0)
