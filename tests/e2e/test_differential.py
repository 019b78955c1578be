"""Random small LP/MILP models written as OPL text (model + data) are solved through zemra and,
independently, as a matrix built straight from the same random numbers with scipy.optimize.milp.
Statuses must agree exactly, optima within solver tolerance, and the solution zemra returns must
satisfy the independent formulation and reproduce the objective it reports."""

import math
import random

import numpy as np
import pytest

from opl_files import milp_optimum
from zemra.zemra_kernel import solve

N_MODELS = 400


def lit(v):
    """OPL literal of a data value."""
    if isinstance(v, tuple):
        return "<" + ", ".join(lit(x) for x in v) + ">"
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, float):
        return repr(v)
    return str(v)


def num(rng, lo, hi, floats):
    """A number exactly representable in binary, so both sides see the same data."""
    if floats and rng.random() < 0.5:
        return rng.randint(2 * lo, 2 * hi) / 2
    return rng.randint(lo, hi)


class Index:
    def __init__(self, name, elems, kind):
        self.name, self.elems, self.kind = name, elems, kind


class Group:
    """A dvar declaration: scalar (index None) or over one or two index sets."""

    def __init__(self, name, kind, index):
        self.name, self.kind, self.index = name, kind, index
        self.integral = kind in ("int", "int+", "boolean")


class Builder:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.decls, self.data, self.cons = [], [], []
        self.n = 0
        self.cols = {}  # (group name, element) -> column number
        self.lb, self.ub, self.integral, self.keys = [], [], [], []
        self.rows = []  # (coef dict, lo, hi)
        self.obj = {}
        self.const = 0.0

    def fresh(self, prefix):
        self.n += 1
        return f"{prefix}{self.n}"

    # ----- index sets in their various declaration forms
    def index(self):
        rng = self.rng
        name = self.fresh("Ix")
        form = rng.choice(["range", "range_data", "intset", "intset_data", "strset", "tupleset"])
        if form.startswith("range"):
            lo = rng.randint(-2, 2)
            hi = lo + rng.randint(1, 3)
            if form == "range":
                self.decls.append(f"range {name} = {lo}..{hi};")
            else:
                nm = self.fresh("nb")
                self.decls.append(f"int {nm} = ...;")
                self.data.append(f"{nm} = {hi};")
                self.decls.append(f"range {name} = {lo}..{nm};")
            ix = Index(name, list(range(lo, hi + 1)), "int")
            ix.kind = "range"
            return ix
        if form.startswith("intset"):
            elems = rng.sample(range(-5, 12), rng.randint(1, 4))
            text = "{" + ", ".join(map(str, elems)) + "}"
            if form == "intset":
                self.decls.append(f"{{int}} {name} = {text};")
            else:
                self.decls.append(f"{{int}} {name} = ...;")
                self.data.append(f"{name} = {text};")
            return Index(name, elems, "int")
        if form == "strset":
            elems = rng.sample(["a", "b", "c d", "e1", "Zed", "x_y"], rng.randint(1, 4))
            self.decls.append(f"{{string}} {name} = ...;")
            self.data.append(f"{name} = {{{', '.join(lit(e) for e in elems)}}};")
            return Index(name, elems, "str")
        tname = self.fresh("Tup")
        self.decls.append(f"tuple {tname} {{ int a; string b; float w; }}")
        elems = []
        while len(elems) < rng.randint(1, 4):
            t = (rng.randint(-3, 3), rng.choice(["p", "q", "r"]), rng.randint(-4, 8) / 2)
            if t not in elems:
                elems.append(t)
        self.decls.append(f"{{{tname}}} {name} = ...;")
        self.data.append(f"{name} = {{{', '.join(lit(e) for e in elems)}}};")
        return Index(name, elems, "tuple")

    # ----- parameters over an index set, inline or in the data in several forms
    def param(self, ix, lo, hi, floats=True):
        rng = self.rng
        name = self.fresh("pa")
        vals = {e: num(rng, lo, hi, floats) for e in ix.elems}
        typ = "float" if any(isinstance(v, float) for v in vals.values()) or rng.random() < 0.3 else "int"
        if typ == "float":
            vals = {e: float(v) for e, v in vals.items()}
        order = list(ix.elems)
        form = rng.choice(["list", "keyed", "inline_list", "inline_keyed"])
        if form.endswith("keyed"):
            rng.shuffle(order)  # keyed data need not follow the set's order
            text = "#[" + ", ".join(f"{lit(e)}: {lit(vals[e])}" for e in order) + "]#"
        else:
            text = "[" + ", ".join(lit(vals[e]) for e in order) + "]"
        if form.startswith("inline"):
            self.decls.append(f"{typ} {name}[{ix.name}] = {text};")
        else:
            self.decls.append(f"{typ} {name}[{ix.name}] = ...;")
            self.data.append(f"{name} = {text};")
        return name, vals

    def param2(self, ix, jx, lo, hi):
        """Two-dimensional data as nested lists."""
        name = self.fresh("pm")
        vals = {(i, j): num(self.rng, lo, hi, True) for i in ix.elems for j in jx.elems}
        rows = ["[" + ", ".join(lit(float(vals[i, j])) for j in jx.elems) + "]" for i in ix.elems]
        self.decls.append(f"float {name}[{ix.name}][{jx.name}] = ...;")
        self.data.append(f"{name} = [{', '.join(rows)}];")
        return name, vals

    # ----- decision variables, kept bounded
    def group(self, index):
        rng = self.rng
        kind = rng.choice(["float", "float+", "int", "int+", "boolean"])
        g = Group(self.fresh("xv"), kind, index)
        dims = "".join(f"[{ix.name}]" for ix in index) if index else ""
        self.decls.append(f"dvar {kind} {g.name}{dims};")
        g.elems = []
        if not index:
            g.elems = [None]
        elif len(index) == 1:
            g.elems = [(e,) for e in index[0].elems]
        else:
            g.elems = [(i, j) for i in index[0].elems for j in index[1].elems]
        for e in g.elems:
            self.cols[g.name, e] = len(self.lb)
            self.lb.append(0 if kind in ("float+", "int+", "boolean") else -math.inf)
            self.ub.append(1 if kind == "boolean" else math.inf)
            self.integral.append(1 if g.integral else 0)
            self.keys.append(self.key(g, e))
        if kind != "boolean":
            self.bound(g)
        return g

    @staticmethod
    def key(g, e):
        if e is None:
            return g.name
        if len(e) == 1 and isinstance(e[0], tuple):
            return f"{g.name}[{e[0]!r}]"
        return g.name + "".join(f"_{x}" for x in e)

    def ref(self, g, e, iters=None):
        if iters:
            return g.name + "".join(f"[{p}]" for p in iters)
        if e is None:
            return g.name
        parts = [lit(x) for x in e]
        return g.name + "".join(f"[{p}]" for p in parts)

    def tighten(self, col, lo=None, hi=None):
        if lo is not None:
            self.lb[col] = max(self.lb[col], lo)
        if hi is not None:
            self.ub[col] = min(self.ub[col], hi)

    def bound(self, g):
        rng = self.rng
        neg = g.kind in ("float", "int")
        if g.index is None:
            hi = num(rng, 0, 6, g.kind == "float")
            self.cons.append(f"{self.fresh('ub')}: {g.name} <= {lit(hi)};")
            self.tighten(self.cols[g.name, None], hi=hi)
            if neg:
                lo = rng.randint(-5, 0)
                self.cons.append(f"{g.name} >= {lo};")
                self.tighten(self.cols[g.name, None], lo=lo)
            return
        if len(g.index) == 1 and g.index[0].kind != "range" and rng.random() < 0.5:
            # bounds from an array of tuples, read through fields
            ix = g.index[0]
            tname, pname = self.fresh("Lim"), self.fresh("lim")
            self.decls.append(f"tuple {tname} {{ float lo; float hi; }}")
            vals = {e: (float(rng.randint(-4, 0) if neg else 0), float(rng.randint(0, 6))) for e in ix.elems}
            self.decls.append(f"{tname} {pname}[{ix.name}] = ...;")
            self.data.append(f"{pname} = [{', '.join(lit(vals[e]) for e in ix.elems)}];")
            self.cons.append(f"forall(i in {ix.name}) {{ {g.name}[i] <= {pname}[i].hi; "
                             f"{g.name}[i] >= {pname}[i].lo; }}")
            for e in ix.elems:
                self.tighten(self.cols[g.name, (e,)], vals[e][0], vals[e][1])
            return
        its = ["i", "j"][: len(g.index)]
        head = ", ".join(f"{it} in {ix.name}" for it, ix in zip(its, g.index))
        hi = rng.randint(1, 5)
        self.cons.append(f"forall({head}) {self.ref(g, None, its)} <= {hi};")
        for e in g.elems:
            self.tighten(self.cols[g.name, e], hi=hi)
        if neg:
            lo = rng.randint(-4, 0)
            self.cons.append(f"forall({head}) {lo} <= {self.ref(g, None, its)};")
            for e in g.elems:
                self.tighten(self.cols[g.name, e], lo=lo)

    # ----- filters and data expressions written in OPL and evaluated here
    def filter(self, ix, it):
        rng = self.rng
        if ix.kind in ("int", "range"):
            k = rng.choice(ix.elems)
            op = rng.choice(["<=", ">=", "!=", "==", "<", ">"])
            return f"{it} {op} {k}", lambda e: {"<=": e <= k, ">=": e >= k, "!=": e != k, "==": e == k,
                                                "<": e < k, ">": e > k}[op]
        if ix.kind == "str":
            k = rng.choice(ix.elems)
            return f"{it} != {lit(k)}", lambda e: e != k
        if rng.random() < 0.5:
            k = rng.randint(-3, 3)
            return f"{it}.a >= {k} && {it}.b != \"q\"", lambda e: e[0] >= k and e[1] != "q"
        k = rng.randint(-2, 4)
        return f"{it}.w > {k} || !({it}.a < 0)", lambda e: e[2] > k or not e[0] < 0

    def coef_expr(self, ix, it, pname, pvals):
        """A data expression depending on the iterator: ?:, minl, maxl, field access."""
        rng = self.rng
        choices = ["p", "cond", "minl", "maxl"] + (["field"] if ix.kind == "tuple" else [])
        c = rng.choice(choices)
        p = f"{pname}[{it}]"
        if c == "p":
            return p, lambda e: pvals[e]
        if c == "cond":
            k = rng.randint(-2, 3)
            return f"({p} > {k} ? {p} : {k} - 1)", lambda e: pvals[e] if pvals[e] > k else k - 1
        if c == "minl":
            k = rng.randint(-1, 3)
            return f"minl({p}, {k}, 5)", lambda e: min(pvals[e], k, 5)
        if c == "maxl":
            k = rng.randint(-2, 2)
            return f"maxl({k}, {p})", lambda e: max(k, pvals[e])
        return f"{it}.w", lambda e: e[2]

    # ----- constraints
    def rhs_sense(self, coefs, strict_ok):
        rng = self.rng
        # Aim the right-hand side near the attainable range so some rows bind and a few contradict.
        span = sum(abs(v) * max(abs(self.lb[c]) if self.lb[c] > -math.inf else 0, self.ub[c])
                   for c, v in coefs.items())
        rhs = num(rng, -int(span // 2) - 1, int(span // 2) + 2, not strict_ok)
        ops = ["<=", ">=", "<=", ">="] + (["<", ">"] if strict_ok else []) + ["=="] * (rng.random() < 0.15)
        op = rng.choice(ops)
        lo, hi = {"<=": (-math.inf, rhs), ">=": (rhs, math.inf), "==": (rhs, rhs),
                  "<": (-math.inf, rhs - 1), ">": (rhs + 1, math.inf)}[op]
        return op, rhs, lo, hi

    def add_row(self, coefs, lo, hi):
        self.rows.append(({c: v for c, v in coefs.items() if v != 0}, lo, hi))

    def explicit_row(self, groups):
        """A few hand-picked terms spread over both sides with constants; coefficients literal or
        named scalars. Strict comparisons only over integral columns with integer coefficients."""
        rng = self.rng
        picked, coefs = [], {}
        for _ in range(rng.randint(1, 4)):
            g = rng.choice(groups)
            # Tuple literals with a whole-valued float field are exercised in test_user_models.py.
            usable = [e for e in g.elems if not any(isinstance(x, tuple) and float(x[2]).is_integer()
                                                    for x in (e or ()))]
            if not usable:
                continue
            e = rng.choice(usable)
            col = self.cols[g.name, e]
            a = rng.choice([-3, -2, -1, 1, 2, 4])
            coefs[col] = coefs.get(col, 0) + a
            picked.append((a, self.ref(g, e)))
        if not coefs:
            return
        strict_ok = all(self.integral[c] for c in coefs)
        op, rhs, lo, hi = self.rhs_sense(coefs, strict_ok)
        shift = num(rng, -4, 4, not strict_ok)
        sides = {False: [], True: []}
        for a, ref in picked:
            right = rng.random() < 0.35
            sides[right].append(self.term(-a if right else a, ref))
        if not sides[False] or rng.random() < 0.5:
            sides[False].append(lit(shift))
            rhs += shift
        left, right = " + ".join(sides[False]), " + ".join(sides[True] + [lit(rhs)])
        left, right = left.replace("+ -", "- "), right.replace("+ -", "- ")
        if rng.random() < 0.5:
            self.cons.append(f"{self.fresh('ct')}: {left} {op} {right};")
        else:  # sides swapped, sense mirrored
            mirror = {"<=": ">=", ">=": "<=", "==": "==", "<": ">", ">": "<"}[op]
            self.cons.append(f"{right} {mirror} {left};")
        self.add_row(coefs, lo, hi)

    def term(self, a, ref):
        rng = self.rng
        form = rng.random()
        if form < 0.3:  # a named scalar, inline or from the data
            name = self.fresh("kp")
            if rng.random() < 0.5:
                self.decls.append(f"int {name} = {a};")
            else:
                self.decls.append(f"int {name} = ...;")
                self.data.append(f"{name} = {a};")
            return f"{name} * {ref}"
        if form < 0.5 and a > 0:
            return f"{ref} * {a}"
        if a == 1 and form < 0.7:
            return ref
        return f"{a} * {ref}"

    def sum_row(self, g):
        """sum over a filtered index set with a data coefficient."""
        ix = g.index[0]
        pname, pvals = self.param(ix, -3, 4)
        ftext, fn = self.filter(ix, "k")
        ctext, cfn = self.coef_expr(ix, "k", pname, pvals)
        coefs = {}
        for e in ix.elems:
            if fn(e):
                coefs[self.cols[g.name, (e,)]] = cfn(e)
        strict_ok = g.integral and all(float(v).is_integer() for v in coefs.values())
        op, rhs, lo, hi = self.rhs_sense(coefs, strict_ok)
        self.cons.append(f"sum(k in {ix.name}: {ftext}) {ctext} * {g.name}[k] {op} {lit(rhs)};")
        self.add_row(coefs, lo, hi)

    def forall_pair(self, g, h):
        """forall over two iterators with a filter: g[i] + coef * h[j] <= m[i][j]."""
        ix, jx = g.index[0], h.index[0]
        mname, mvals = self.param2(ix, jx, -2, 6)
        ftext, fn = self.filter(ix, "i")
        a = self.rng.choice([-2, -1, 1, 3])
        op = self.rng.choice(["<=", ">="])
        self.cons.append(f"forall(i in {ix.name}, j in {jx.name}: {ftext})\n"
                         f"    {g.name}[i] + {a} * {h.name}[j] {op} {mname}[i][j];")
        for i in ix.elems:
            for j in jx.elems:
                if not fn(i):
                    continue
                coefs = {}
                for col, v in ((self.cols[g.name, (i,)], 1), (self.cols[h.name, (j,)], a)):
                    coefs[col] = coefs.get(col, 0) + v
                m = mvals[i, j]
                self.add_row(coefs, *((-math.inf, m) if op == "<=" else (m, math.inf)))

    def forall_single(self, g):
        """forall with a filter and a data-dependent bound (?: on data)."""
        ix = g.index[0]
        pname, pvals = self.param(ix, -2, 5)
        ftext, fn = self.filter(ix, "i")
        self.cons.append(f"forall(i in {ix.name}: {ftext})\n"
                         f"    {g.name}[i] >= ({pname}[i] >= 2 ? {pname}[i] - 2 : 0);")
        for e in ix.elems:
            if fn(e):
                self.add_row({self.cols[g.name, (e,)]: 1}, pvals[e] - 2 if pvals[e] >= 2 else 0, math.inf)

    def link(self, g, h):
        """forall(i) h[i] op (sum over j of g[i][j], filtered) + constant, the sum as an indexed
        dexpr or written out."""
        rng = self.rng
        ix, jx = g.index
        ftext, fn = self.filter(jx, "j")
        a = rng.choice([-2, -1, 1, 2])
        const = rng.randint(-3, 3)
        total = f"sum(j in {jx.name}: {ftext}) {a} * {g.name}[i][j]"
        if rng.random() < 0.5:
            dname = self.fresh("de")
            self.decls.append(f"dexpr float {dname}[i in {ix.name}] = {total};")
            total = f"{dname}[i]"
        op = rng.choice(["<=", ">=", "<=", ">=", "=="])
        self.cons.append(f"forall(i in {ix.name}) {h.name}[i] {op} {total} + {const};")
        for i in ix.elems:
            coefs = {self.cols[h.name, (i,)]: 1}
            for j in jx.elems:
                if fn(j):
                    col = self.cols[g.name, (i, j)]
                    coefs[col] = coefs.get(col, 0) - a
            self.add_row(coefs, const if op != "<=" else -math.inf, const if op != ">=" else math.inf)

    def objective(self, groups):
        rng = self.rng
        parts = []
        for g in groups:
            if g.index is None:
                a = num(rng, -4, 4, True)
                parts.append(f"{lit(a)} * {g.name}")
                self.obj[self.cols[g.name, None]] = self.obj.get(self.cols[g.name, None], 0) + a
            elif len(g.index) == 1:
                ix = g.index[0]
                pname, pvals = self.param(ix, -4, 5)
                ctext, cfn = self.coef_expr(ix, "o", pname, pvals)
                parts.append(f"sum(o in {ix.name}) {ctext} * {g.name}[o]")
                for e in ix.elems:
                    col = self.cols[g.name, (e,)]
                    self.obj[col] = self.obj.get(col, 0) + cfn(e)
            else:
                ix, jx = g.index
                mname, mvals = self.param2(ix, jx, -3, 3)
                parts.append(f"sum(o in {ix.name}, q in {jx.name}) {mname}[o][q] * {g.name}[o][q]")
                for (i, j), v in mvals.items():
                    col = self.cols[g.name, (i, j)]
                    self.obj[col] = self.obj.get(col, 0) + v
        const = num(rng, -9, 9, True)
        self.const = const
        sense = rng.choice(["minimize", "maximize"])
        return sense, f"{sense}\n  " + "\n  + ".join(parts) + f"\n  + {lit(const)};"

    def build(self):
        rng = self.rng
        indexes = [self.index() for _ in range(rng.randint(1, 3))]
        groups = [self.group(None)] if rng.random() < 0.6 else []
        for _ in range(rng.randint(1, 3)):
            groups.append(self.group([rng.choice(indexes)]))
        # Two-dimensional data over a set of tuples is exercised in test_user_models.py.
        plain = [ix for ix in indexes if ix.kind != "tuple"]
        if plain and rng.random() < 0.3:
            groups.append(self.group([rng.choice(plain), rng.choice(plain)]))
        single = [g for g in groups if g.index and len(g.index) == 1]
        paired = [g for g in single if g.index[0].kind != "tuple"]
        for _ in range(rng.randint(1, 4)):
            kind = rng.choice(["explicit", "sum", "pair", "single"])
            if kind == "explicit" or not single:
                self.explicit_row(groups)
            elif kind == "sum":
                self.sum_row(rng.choice(single))
            elif kind == "pair" and paired:
                self.forall_pair(rng.choice(paired), rng.choice(paired))
            elif kind == "single":
                self.forall_single(rng.choice(single))
            else:
                self.explicit_row(groups)
        for g in groups:
            heads = [h for h in single if g.index and len(g.index) == 2 and h.index[0] is g.index[0]]
            if heads and rng.random() < 0.7:
                self.link(g, rng.choice(heads))
        sense, obj = self.objective(groups)
        model = "\n".join(self.decls) + "\n\n" + obj + "\n\nsubject to {\n  " + "\n  ".join(self.cons) + "\n}\n"
        return sense, model, "\n".join(self.data) + "\n"

    def reference(self, sense):
        status, value = milp_optimum(sense, self.obj, self.rows, self.lb, self.ub, self.integral)
        return status, (value + self.const if value is not None else None)

    def check_point(self, solution, tol=1e-6):
        """The returned point satisfies every row, bound and integrality; returns its objective."""
        assert set(solution) == set(self.keys)
        x = np.array([float(solution[k]) for k in self.keys])
        for c, v in enumerate(x):
            assert self.lb[c] - tol <= v <= self.ub[c] + tol, (self.keys[c], v)
            if self.integral[c]:
                assert abs(v - round(v)) <= tol, (self.keys[c], v)
        for coefs, lo, hi in self.rows:
            act = sum(v * x[c] for c, v in coefs.items())
            assert lo - tol <= act <= hi + tol, (coefs, lo, hi, act)
        return sum(v * x[c] for c, v in self.obj.items()) + self.const


def test_random_models_match_independent_formulation(tmp_path):
    outcomes = {}
    for seed in range(N_MODELS):
        b = Builder(seed)
        sense, model, data = b.build()
        mod, dat = tmp_path / f"m{seed}.mod", tmp_path / f"m{seed}.dat"
        mod.write_text(model, encoding="utf-8")
        dat.write_text(data, encoding="utf-8")
        where = f"seed {seed}\n--- model\n{model}--- data\n{data}"
        want_status, want_value = b.reference(sense)
        if want_status not in ("OPTIMAL", "INFEASIBLE"):
            continue  # the reference solver itself gave no verdict
        try:
            result = solve(str(mod), str(dat), solver="highs")
        except Exception as e:  # show the model that was refused
            pytest.fail(f"{type(e).__name__}: {e}\n{where}")
        where += f"--- got\n{result}\n--- expected\n{want_status} {want_value}"
        assert result["status"] == want_status, where
        outcomes[want_status] = outcomes.get(want_status, 0) + 1
        if want_status == "OPTIMAL":
            got = result["objective_value"]
            assert got == pytest.approx(want_value, rel=1e-6, abs=1e-6), where
            assert b.check_point(result["solution"]) == pytest.approx(got, rel=1e-6, abs=1e-6), where
        else:
            assert result["objective_value"] is None, where
    # The generator must keep producing both kinds of outcome, or the comparison loses its edge.
    assert outcomes.get("OPTIMAL", 0) >= N_MODELS // 4 and outcomes.get("INFEASIBLE", 0) >= 5, outcomes
