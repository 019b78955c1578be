"""Random small models, as in test_cross_generators, drawn around loops and indices: range and loop
bounds computed from data, iterators and arithmetic (parentheses, nesting, minl/maxl, float data
whose product or quotient is whole, as `1..h*1.5`), variables over such ranges, empty ranges,
inner ranges whose ends depend on outer iterators in sums, foralls and indexed dexprs, subscripts
computed from the iterators (x[2 * i - j], ?:) or read from data arrays (x[q[j]], x[q2[q1[j]]],
p[q[j]]), filters, long flat sums of sums, coefficients that
are zero, negative or ternaries over iterators, keyed and list data side by side, and names that
meet once flattened (data `x_2` beside `x[2]`, `p[1]` beside `p_1`, arrays `v[1][2]` and
`v_1[2]`). The judge is test_cross_generators': the in-memory HiGHS solve, the generated HiGHS
program run (same status and optimum), the Gurobi program and, where the domain is small,
enumeration must agree.

ZEMRA_LOOPS_MODELS sets the number of models (300 in CI, about 8 s), ZEMRA_LOOPS_SEED adds a seed and
ZEMRA_CROSS_ALL=1 lists every disagreement instead of stopping at the third."""

import math
import os

import pytest

from opl_files import outcome
from solve_paths import solve_texts
from test_cross_generators import Draw, Index, Pair, Var, check
from models import OPS

pytest.importorskip("gurobipy")

FIXED_SEED = 20261214
N_MODELS = int(os.environ.get("ZEMRA_LOOPS_MODELS", "300"))
EXTRA_SEED = os.environ.get("ZEMRA_LOOPS_SEED")


class Num:
    """A whole-valued expression: its text and its value given the iterators in scope."""

    def __init__(self, text, f, atom=False, tern=False):
        self.text, self.f, self.atom, self.tern = text, f, atom, tern

    def p(self):
        """The text as an operand of a product or a difference."""
        return self.text if self.atom else f"({self.text})"

    def s(self):
        """The text as a term of a sum or a range bound."""
        return f"({self.text})" if self.tern else self.text


class LoopDraw(Draw):
    # ------------------------------------------------------------ numbers
    def scalar(self, v):
        """A data scalar holding v: int, or float written whole or with .0."""
        r = self.r
        if r.random() < 0.4:
            name = self.fresh("h")
            self.value("float", name, r.choice([str(v), f"{v}.0"]))
        else:
            name = self.fresh("n")
            self.value("int", name, v)
        return name

    def num(self, its, depth=2, bound=False, sub=False):
        """A whole-valued expression over data scalars, literals and the iterators its (names);
        every operation keeps it whole. A subscript holds no quotient (no index value on either
        path); a declared range's bound (bound=True) no ?:, which a loop's (bound="loop") may."""
        r = self.r
        c = r.random()
        if sub and 0.66 <= c < 0.72 or bound is True and 0.8 <= c < 0.9:
            c = 0.2
        if depth <= 0 or c < 0.3:
            c = r.random()
            if its and c < 0.45:
                name = r.choice(list(its))
                return Num(name, lambda env, name=name: env[name], True)
            if c < 0.7:
                k = r.randint(-2, 4)
                return Num(str(k), lambda env: k, k >= 0)
            if c < 0.85:
                k = r.randint(-1, 4)
                name = self.scalar(k)
                return Num(name, lambda env: k, True)
            # float data whose product or quotient is whole: h * 1.5 with h even, h / 2
            m = r.randint(0, 2)
            name = self.fresh("h")
            self.value("float", name, f"{2 * m}" if r.random() < 0.5 else f"{2 * m}.0")
            if sub or r.random() < 0.5:
                return Num(f"{name} * 1.5", lambda env: 3 * m)
            return Num(f"{name} / 2", lambda env: m)
        a = self.num(its, depth - 1, bound, sub)
        if c < 0.45:
            b = self.num(its, depth - 1, bound, sub)
            return Num(f"{a.s()} + {b.s()}", lambda env: a.f(env) + b.f(env))
        if c < 0.58:
            b = self.num(its, depth - 1, bound, sub)
            return Num(f"{a.s()} - {b.p()}", lambda env: a.f(env) - b.f(env))
        if c < 0.66:
            k = r.choice([2, -1, 0, 3])
            return Num(f"{k} * {a.p()}" if k >= 0 else f"({k}) * {a.p()}", lambda env: k * a.f(env))
        if c < 0.72:
            k = r.choice([2, 3, 4])
            return Num(f"{a.p()} * {k} / {k}", lambda env: a.f(env))
        if c < 0.8:
            b = self.num(its, depth - 1, bound, sub)
            fn = r.choice(["minl", "maxl"])
            op = min if fn == "minl" else max
            return Num(f"{fn}({a.text}, {b.text})", lambda env: op(a.f(env), b.f(env)), True)
        if c < 0.9:
            b = self.num(its, depth - 1, bound, sub)
            cond = self.num(its, 0)
            k = r.randint(-1, 3)
            op = r.choice(list(OPS))
            return Num(f"{cond.p()} {op} {k} ? {a.s()} : {b.s()}",
                       lambda env: a.f(env) if OPS[op](cond.f(env), k) else b.f(env), tern=True)
        if c < 0.95:
            return Num(f"-{a.p()}", lambda env: -a.f(env))
        return Num(f"(({a.text}))", a.f, True)

    def bounds_text(self, lo, hi):
        a, b = lo.s(), hi.s()
        if self.r.random() < 0.4:
            a, b = f"({a})", f"({b})"
        elif not lo.atom and self.r.random() < 0.5:
            a = f"({a})"
        return f"{a}..{b}"

    def index(self):
        """Now and then a variable's range with ends computed from data and arithmetic."""
        r = self.r
        if r.random() < 0.7:
            return super().index()
        lo = self.num({}, 2, True)
        a = int(lo.f({}))
        for _ in range(6):
            mark = len(self.decls), len(self.data)
            hi = self.num({}, 2, True)
            if a <= hi.f({}) <= a + 3:
                break
            del self.decls[mark[0]:], self.data[mark[1]:]
        else:
            k = r.randint(0, 3)
            hi = Num(f"{lo.s()} + {k}", lambda env: a + k)
        elems = list(range(a, int(hi.f({})) + 1))
        text = self.bounds_text(lo, hi)
        if r.random() < 0.7:
            name = self.fresh("R")
            self.decls.append(f"range {name} = {text};")
            text = name
        return Index(text, elems, "int")

    # ------------------------------------------------------------ loops
    def iterators(self):
        """Two iterator names no enclosing forall of the base draw uses."""
        self.n += 1
        return self.r.choice([(f"a{self.n}", f"b{self.n}"), (f"i{self.n}", f"j{self.n}")])

    def int_arrays(self):
        return [v for v in self.ones() if v.index.kind == "int" and v.index.contiguous]

    def outer(self, name):
        """An outer iterator: over a variable's index, a named range with computed ends, or a
        range written in place (possibly empty); with a filter now and then."""
        r = self.r
        ints = [v.index for v in self.ones() if v.index.kind == "int"]
        if ints and r.random() < 0.35:
            ix = r.choice(ints)
            text, elems = ix.text, list(ix.elems)
        else:
            declared = r.random() < 0.4
            lo, hi = self.num({}, 2, declared or "loop"), self.num({}, 2, declared or "loop")
            a, b = int(lo.f({})), int(hi.f({}))
            if b - a > 4:
                k = r.randint(0, 3)
                hi, b = Num(f"{lo.s()} + {k}", None), a + k
            elems = list(range(a, b + 1))
            text = self.bounds_text(lo, hi)
            if declared:
                rname = self.fresh("R")
                self.decls.append(f"range {rname} = {text};")
                text = rname
        ftext, ff = "", (lambda env: True)
        if r.random() < 0.3:
            e = self.num({name: 0}, 1)
            k = r.randint(-1, 3)
            op = r.choice(list(OPS))
            ftext, ff = f"{e.s()} {op} {k}", (lambda env: OPS[op](e.f(env), k))
        return text, elems, ftext, ff

    def inner(self, v, its, tries=12):
        """An inner range lo..hi over variable v's index whose ends read the iterators its (with
        their values), every element inside v's index, mostly not empty for every iterator
        value; None if no draw fits. A draw that does not fit leaves no declaration behind."""
        L, H = v.index.elems[0], v.index.elems[-1]
        names = list(its)

        def near():
            # an end an iterator or the index's own end away: i - 1, i + 1, L, H - i + L
            it = self.r.choice(names)
            k = self.r.randint(-1, 1)
            return self.r.choice([
                Num(f"{it} + {k}" if k >= 0 else f"{it} - {-k}", lambda env: env[it] + k),
                Num(str(L), lambda env: L, L >= 0), Num(str(H), lambda env: H, H >= 0),
                Num(f"{H} - {it} + {L}", lambda env: H - env[it] + L)])
        for n in range(tries):
            mark = len(self.decls), len(self.data)
            if n < tries // 2 and self.r.random() < 0.5:
                lo, hi = near(), near()
            else:
                lo, hi = self.num(dict.fromkeys(names), 2, "loop"), self.num(dict.fromkeys(names), 2, "loop")
            spans = [(lo.f(env), hi.f(env)) for env in self.envs(its)]
            if all(a > b or (L <= a and b <= H) for a, b in spans) and (
                    any(a <= b for a, b in spans) or self.r.random() < 0.15):
                return lo, hi
            del self.decls[mark[0]:], self.data[mark[1]:]
        return None

    def subscript(self, v, j, pairs):
        """The subscript of v in a body over iterator j: j itself, or now and then arithmetic
        over the iterators in scope (x[j - 1], x[2 * i - j]) that stays inside v's index at every
        pair reached; a Num."""
        if self.r.random() < 0.6 or not pairs:
            return Num(j, lambda env: env[j], True)
        if self.r.random() < 0.3:
            return self.array_subscript(v, j, pairs)
        names = list(pairs[0])
        elems = set(v.index.elems)
        for _ in range(8):
            mark = len(self.decls), len(self.data)
            sub = self.num(dict.fromkeys(names), 2, sub=True)
            if all(sub.f(env) in elems for env in pairs):
                return sub
            del self.decls[mark[0]:], self.data[mark[1]:]
        return Num(j, lambda env: env[j], True)

    def array_subscript(self, v, j, pairs):
        """v read through a chain of one to three data arrays at j (x[q[j]], x[q2[q1[j]]]), each
        array over a range that holds every value the one inside it takes, the last one's values
        inside v's index; a Num."""
        r = self.r
        js = [env[j] for env in pairs]
        lo, hi = min(js) - r.randint(0, 1), max(js) + r.randint(0, 1)
        text, f = j, (lambda env: env[j])
        for k in range(r.randint(1, 3), 0, -1):
            if k == 1:
                a, b = v.index.elems[0], v.index.elems[-1]
            else:
                a = r.randint(-2, 2)
                b = a + r.randint(0, 3)
            name, vals = self.param(Index(f"{lo}..{hi}", list(range(lo, hi + 1)), "int"), a, b)
            text, f = f"{name}[{text}]", (lambda env, f=f, vals=vals: vals[f(env)])
            lo, hi = a, b
        return Num(text, f, True)

    @staticmethod
    def envs(its):
        names = list(its)
        for values in __import__("itertools").product(*(its[n] for n in names)):
            yield dict(zip(names, values))

    def coef_over(self, v, it, outer_its, in_sum=True):
        """A coefficient of v[it]: data (keyed and list side by side), zero or negative numbers,
        a ternary over the iterators."""
        r = self.r
        c = r.random()
        if c < 0.3:
            p1, pv1 = self.param(v.index)
            if r.random() < 0.2:
                # data read at a value another array holds (p[q[j]]); a value outside p's index
                # passes the whole term over
                L, H = v.index.elems[0], v.index.elems[-1]
                q, qv = self.param(v.index, L - (in_sum and r.random() < 0.3), H)
                return (f"{p1}[{q}[{it}]]",
                        lambda env: pv1[qv[env[it]]] if qv[env[it]] in pv1 else 0)
            if r.random() < 0.5:
                p2, pv2 = self.param(v.index)
                return f"({p1}[{it}] - {p2}[{it}])", (lambda env: pv1[env[it]] - pv2[env[it]])
            return f"{p1}[{it}]", (lambda env: pv1[env[it]])
        if c < 0.5:
            k = r.choice([0, -1, -2, 3, 0.5])
            return (f"({k})" if k < 0 else str(k)), (lambda env: k)
        if c < 0.8:
            o = r.choice(list(outer_its) + [it])
            k = r.randint(-1, 3)
            op = r.choice(list(OPS))
            a, b = r.choice([-1, 0, 1, 2]), r.choice([-2, 0, 1, 3])
            if r.random() < 0.3:
                m = r.choice([-1, 2])
                return (f"({it} {op} {o} ? {a} : ({o} > {k} ? {m} : {b}))",
                        lambda env: a if OPS[op](env[it], env[o]) else (m if env[o] > k else b))
            return (f"({o} {op} {k} ? {a} : {b})", lambda env: a if OPS[op](env[o], k) else b)
        return "", (lambda env: 1)

    def dep_sum(self):
        """sum over an outer iterator and an inner range that depends on it, written as one sum
        with two iterators or as nested sums; filters and coefficients over both."""
        r = self.r
        arrays = self.int_arrays()
        if not arrays:
            return self.indexed_sum()
        v = r.choice(arrays)
        i, j = self.iterators()
        otext, oelems, ofilt, off = self.outer(i)
        rng = self.inner(v, {i: oelems})
        if rng is None:
            return self.indexed_sum()
        lo, hi = rng
        ctext, cf = self.coef_over(v, j, [i])
        ftext, ff = "", (lambda env: True)
        c = r.random()
        if c < 0.3:
            k = r.randint(-1, 2)
            op = r.choice(list(OPS))
            ftext, ff = f"{j} {op} {i} {'+' if k >= 0 else '-'} {abs(k)}", (lambda env: OPS[op](env[j], env[i] + k))
        elif c < 0.45:
            # a filter on data read at the inner iterator, against the outer one
            fp, fv = self.param(v.index)
            op = r.choice(list(OPS))
            ftext, ff = f"{fp}[{j}] {op} {i}", (lambda env: OPS[op](fv[env[j]], env[i]))
        pairs = [{i: e, j: w} for e in oelems if off({i: e})
                 for w in range(int(lo.f({i: e})), int(hi.f({i: e})) + 1) if ff({i: e, j: w})]
        sub = self.subscript(v, j, pairs)
        body = f"{ctext} * {v.name}[{sub.s()}]" if ctext else f"{v.name}[{sub.s()}]"
        inner = f"{j} in {self.bounds_text(lo, hi)}"
        if r.random() < 0.5:
            # one sum with two iterators; one filter after the last
            conds = [t for t in (ofilt, ftext) if t]
            head = f"{i} in {otext}, {inner}" + (": " + " && ".join(f"({t})" for t in conds) if conds else "")
            text = f"sum({head}) {body}"
        else:
            oh = f"{i} in {otext}" + (f": {ofilt}" if ofilt else "")
            ih = inner + (f": {ftext}" if ftext else "")
            text = f"sum({oh}) sum({ih}) {body}"

        def value(p):
            total = 0
            for e in oelems:
                env = {i: e}
                if not off(env):
                    continue
                for w in range(int(lo.f(env)), int(hi.f(env)) + 1):
                    env2 = {i: e, j: w}
                    if ff(env2):
                        total += cf(env2) * p[v.name, sub.f(env2)]
            return total
        return text, value

    def flat_sums(self):
        """A long flat sum of sums and single terms with zero and negative coefficients."""
        r = self.r
        parts = []
        for _ in range(r.randint(8, 30)):
            c = r.random()
            if c < 0.4:
                parts.append(self.elem_term())
            elif c < 0.55:
                k = r.choice([0, -1, 2])
                t, f = self.elem_term()
                parts.append((f"{k} * ({t})" if k >= 0 else f"-({t})", lambda p, f=f, k=k: k * f(p)))
            else:
                parts.append(self.dep_sum() if r.random() < 0.3 else self.indexed_sum())
        text = " + ".join(t for t, _ in parts).replace("+ -", "- ")
        return f"({text})", lambda p: sum(f(p) for _, f in parts)

    def name_meet(self):
        """Data named like a flattened variable element, or an array p beside a scalar p_1."""
        r = self.r
        cands = [(v, e) for v in self.ones() if v.index.kind == "int" for e in v.index.elems if e >= 0]
        if cands and r.random() < 0.5:
            v, e = r.choice(cands)
            name = f"{v.name}_{e}"
            if name in self.names:
                return self.elem_term()
            self.names.add(name)
            k = r.choice([-2, 0, 3])
            if r.random() < 0.3:
                # a dexpr named like the element's column, over another element
                f = r.choice(v.index.elems)
                self.decls.append(f"dexpr float {name} = {k} * {v.name}[{f}] + 1;")
                return f"{name} - {v.name}[{e}]", lambda p: k * p[v.name, f] + 1 - p[v.name, e]
            self.value("int", name, k)
            return f"{name} * {v.name}[{e}]", lambda p: k * p[v.name, e]
        # p[1] and p_1 side by side as coefficients of one variable element
        if not self.vars:
            return self.elem_term()
        base = self.fresh("p")
        if f"{base}_1" in self.names:
            return self.elem_term()
        self.names.add(f"{base}_1")
        a, b = r.randint(-2, 3), r.randint(-2, 3)
        arr = [a, r.randint(-1, 2)]
        if r.random() < 0.5:
            self.value("int", base, f"[{arr[0]}, {arr[1]}]", "[1..2]")
        else:
            self.value("int", base, f"#[2: {arr[1]}, 1: {arr[0]}]#", "[1..2]")
        self.value("int", f"{base}_1", b)
        v = r.choice(self.vars)
        e = r.choice(v.index.elems) if v.index else None
        return (f"({base}[1] - {base}_1) * {v.ref(e)}", lambda p: (a - b) * p[v.name, e])

    def dexpr_decl(self):
        """dexpr d[i in R] = sum(j in lo(i)..hi(i)) c * x[j] + num(i), R a range with computed
        ends: (R, its elements, d, d's value at a point and an element) or None."""
        r = self.r
        arrays = self.int_arrays()
        if not arrays:
            return None
        v = r.choice(arrays)
        lo, hi = self.num({}, 1, True), self.num({}, 1, True)
        a, b = int(lo.f({})), int(hi.f({}))
        if b - a > 3:
            b = a + 3
            hi = Num(str(b), None)
        elems = list(range(a, b + 1))
        rng = self.inner(v, {"i": elems})
        if rng is None:
            return None
        ilo, ihi = rng
        rname, d = self.fresh("R"), self.fresh("d")
        self.decls.append(f"range {rname} = {self.bounds_text(lo, hi)};")
        ctext, cf = self.coef_over(v, "j", ["i"])
        extra = self.num({"i": None}, 1)
        body = f"{ctext} * {v.name}[j]" if ctext else f"{v.name}[j]"
        self.decls.append(f"dexpr {r.choice(['float', 'int'])} {d}[i in {rname}] = "
                          f"sum(j in {self.bounds_text(ilo, ihi)}) {body} + {extra.p()};")

        def dv(p, e):
            env = {"i": e}
            return sum(cf({"i": e, "j": w}) * p[v.name, w]
                       for w in range(int(ilo.f(env)), int(ihi.f(env)) + 1)) + extra.f(env)
        return rname, elems, d, dv

    def dexpr_over_range(self):
        """An indexed dexpr over a computed range, used at an element or summed with a filter."""
        r = self.r
        got = self.dexpr_decl()
        if got is None:
            return self.dexpr()
        rname, elems, d, dv = got
        if elems and r.random() < 0.4:
            e = r.choice(elems)
            return f"{d}[{e}]", lambda p: dv(p, e)
        k = r.randint(-1, 3)
        op = r.choice(list(OPS))
        return f"sum(t in {rname}: t {op} {k}) {d}[t]", lambda p: sum(dv(p, e) for e in elems if OPS[op](e, k))

    def dexpr_forall(self):
        """forall(t in R[: filter]) d[t] op rhs(t), d an indexed dexpr over the computed range R;
        holding at the witness point, mostly."""
        r = self.r
        got = self.dexpr_decl()
        if got is None:
            return False
        rname, elems, d, dv = got
        k0 = r.randint(-1, 3)
        fop = r.choice(list(OPS))
        outs = [e for e in elems if OPS[fop](e, k0)] if r.random() < 0.4 else elems
        head = f"t in {rname}" + (f": t {fop} {k0}" if outs is not elems else "")
        rhs = self.num({"t": None}, 1)
        op = r.choice(["<=", ">=", "=="])
        w = self.witness()
        gaps = [dv(w, e) - rhs.f({"t": e}) for e in outs] or [0]
        k = math.floor(max(gaps)) if op == "<=" else math.ceil(min(gaps)) if op == ">=" else gaps[0]
        k += r.choice([0, 0, 1, -1])
        if op == "==" and k != int(k):
            op = "<="
            k = math.ceil(k)
        k = int(k)
        rtext = f"{rhs.p()} + {k}" if k >= 0 else f"{rhs.p()} - {-k}"
        self.cons.append(f"forall({head}) {d}[t] {op} {rtext};")
        self.checks.append(lambda p: all(OPS[op](dv(p, e), rhs.f({"t": e}) + k) for e in outs))
        return True

    def dep_sum2(self):
        """sum over both indices of a two-dimensional array, the second range depending on the
        first: sum(i in A, j in lo(i)..hi(i)) c * y[i][j]."""
        r = self.r
        pairs = [v for v in self.vars if isinstance(v.index, Pair) and v.index.b.contiguous]
        if not pairs:
            return self.dep_sum()
        v = r.choice(pairs)
        a, b = v.index.a, v.index.b
        i, j = self.iterators()
        holder = Var(v.name, v.kind, b, v.lo, v.hi)
        rng = self.inner(holder, {i: list(a.elems)}) if a.kind == "int" else None
        if rng is None:
            return self.pair_sum(v)
        lo, hi = rng
        if r.random() < 0.5:
            # two-dimensional data, keyed or listed, read at both iterators
            qname, qv = self.param2(v.index)
            ctext, cf = f"{qname}[{i}][{j}]", (lambda e, x: qv[e, x])
        else:
            c = r.choice([1, -1, 2, 0])
            ctext, cf = str(c), (lambda e, x: c)
        head = f"{i} in {a.text}, {j} in {self.bounds_text(lo, hi)}"
        if r.random() < 0.5:
            text = f"sum({head}) {ctext} * {v.name}[{i}][{j}]"
        else:
            text = f"sum({i} in {a.text}) sum({j} in {self.bounds_text(lo, hi)}) {ctext} * {v.name}[{i}, {j}]"
        return text, lambda p: sum(cf(e, x) * p[v.name, (e, x)] for e in a.elems
                                   for x in range(int(lo.f({i: e})), int(hi.f({i: e})) + 1))

    def meeting_arrays(self):
        """v[1..2][1..2] beside v_1[1..2]: v[1][2] and v_1[2] meet once flattened."""
        ix = Index("1..2", [1, 2], "int")
        v = self.var(Pair(ix, ix), "boolean")
        if v is None:
            return
        name = f"{v.name}_1"
        if name in self.names:
            return
        self.names.add(name)
        self.vars.append(Var(name, "boolean", ix, 0, 1))
        self.decls.append(f"dvar boolean {name}[1..2];")

    def build(self):
        if self.r.random() < 0.1:
            self.meeting_arrays()
        return super().build()

    # ------------------------------------------------------------ where they enter
    def linear(self):
        r = self.r
        if r.random() < 0.5:
            return super().linear()
        parts = []
        for _ in range(r.choice([1, 1, 2, 3])):
            c = r.random()
            if c < 0.4:
                parts.append(self.dep_sum())
            elif c < 0.55:
                parts.append(self.dexpr_over_range())
            elif c < 0.65:
                parts.append(self.flat_sums())
            elif c < 0.7:
                parts.append(self.name_meet())
            elif c < 0.82:
                parts.append(self.dep_sum2())
            else:
                parts.append(self.elem_term())
        k = r.choice([0, 0, 1, -2])
        text = " + ".join(t for t, _ in parts) + (f" + {k}" if k > 0 else f" - {-k}" if k else "")
        return text, lambda p: sum(f(p) for _, f in parts) + k

    def dep_forall(self):
        """forall over an outer iterator and an inner one whose range depends on it, a row per
        pair; or a sum over the dependent range per outer element. The right-hand side reads the
        iterators and holds at the witness point, mostly."""
        r = self.r
        arrays = self.int_arrays()
        if not arrays:
            return False
        v = r.choice(arrays)
        i, j = self.iterators()
        otext, oelems, ofilt, off = self.outer(i)
        rng = self.inner(v, {i: oelems})
        if rng is None:
            return False
        lo, hi = rng
        w = self.witness()
        ops = ["<=", ">="] + (["==", "!=", "<"] if v.kind != "float" else [])
        op = r.choice(ops)
        rhs = self.num({i: None, j: None} if r.random() < 0.5 else {i: None}, 1)
        ctext, cf = self.coef_over(v, j, [i], in_sum=False)
        inner = f"{j} in {self.bounds_text(lo, hi)}"
        envs = [(e, x) for e in oelems if off({i: e}) for x in range(int(lo.f({i: e})), int(hi.f({i: e})) + 1)]
        sub = self.subscript(v, j, [{i: e, j: x} for e, x in envs])
        body = f"{ctext} * {v.name}[{sub.s()}]" if ctext else f"{v.name}[{sub.s()}]"

        def at(e, x):
            return v.name, sub.f({i: e, j: x})
        if r.random() < 0.5:
            # a row per pair (i, j): c * x[j] op rhs(i, j) + k
            gaps = [cf({i: e, j: x}) * w[at(e, x)] - rhs.f({i: e, j: x}) for e, x in envs] or [0]
            k = int(max(gaps) if op in ("<=", "<") else min(gaps)) + (1 if op == "<" else 0) + r.choice([0, 0, 1, -1])
            if op in ("==", "!="):
                k = int(gaps[0])
            head = f"{i} in {otext}, {inner}" + (f": {ofilt}" if ofilt else "")
            rtext = f"{rhs.p()} + {k}" if k >= 0 else f"{rhs.p()} - {-k}"
            self.cons.append(f"forall({head}) {body} {op} {rtext};")
            self.checks.append(lambda p: all(OPS[op](cf({i: e, j: x}) * p[at(e, x)], rhs.f({i: e, j: x}) + k)
                                             for e, x in envs))
            return True
        # a sum over the dependent range per outer element
        rhs = self.num({i: None}, 1)

        def lhs(p, e):
            return sum(cf({i: e, j: x}) * p[at(e, x)] for x in range(int(lo.f({i: e})), int(hi.f({i: e})) + 1))
        outs = [e for e in oelems if off({i: e})]
        gaps = [lhs(w, e) - rhs.f({i: e}) for e in outs] or [0]
        k = int(max(gaps) if op in ("<=", "<") else min(gaps)) + (1 if op == "<" else 0) + r.choice([0, 0, 1, -1])
        if op in ("==", "!="):
            k = int(gaps[0])
        head = f"{i} in {otext}" + (f": {ofilt}" if ofilt else "")
        label = self.fresh("ct") + ": " if r.random() < 0.3 else ""
        rtext = f"{rhs.p()} + {k}" if k >= 0 else f"{rhs.p()} - {-k}"
        nested = r.random() < 0.3
        row = f"sum({inner}) {body} {op} {rtext};"
        self.cons.append(f"forall({head}) {{ forall({inner}) {{ }} {label}{row} }}" if nested
                         else f"forall({head}) {label}{row}")
        self.checks.append(lambda p: all(OPS[op](lhs(p, e), rhs.f({i: e}) + k) for e in outs))
        return True

    def constraint(self, logical):
        r = self.r
        if r.random() < 0.4 and self.dep_forall():
            return
        if r.random() < 0.1 and self.dexpr_forall():
            return
        super().constraint(logical)


def test_loops_and_indices_agree_with_each_other_and_enumeration(tmp_path):
    seeds = [FIXED_SEED] + ([int(EXTRA_SEED)] if EXTRA_SEED else [])
    for seed in seeds:
        seen = check(tmp_path, seed, N_MODELS, LoopDraw, program=True)
        # The draw must keep producing both outcomes, or the comparison loses its edge.
        assert seen.get("OPTIMAL", 0) >= N_MODELS // 4 and seen.get("INFEASIBLE", 0) >= 3, seen


# Forms the draw found refused or wrong, with the optimum worked out by hand.
FOUND = {
    # a data entry the model reads only inside a loop that runs no time, or whose filter no
    # element passes, is never read: the Gurobi generator refused p[1] as missing
    "read behind an empty loop": ("""range R = 2..2;
int p[R] = #[2: 5]#;
dvar int+ x[1..4];
minimize sum(i in 1..4) x[i];
subject to {
  forall(i in 1..4) x[i] <= 3;
  forall(a in 3..0, b in 1..4) p[b] * x[2] >= a;
  x[3] >= 1;
}
""", "", ("OPTIMAL", 1.0)),
    "read behind a filter no element passes": ("""range R = 2..2;
int p[R] = ...;
dvar int+ x[1..4];
minimize sum(i in 1..4) x[i];
subject to {
  forall(i in 1..4) x[i] <= 3;
  forall(a in 1..4: a > 7) forall(b in 1..4) x[1] >= p[b];
  x[3] >= 1;
}
""", "p = #[2: 5]#;", ("OPTIMAL", 1.0)),
    # ... but one the loops surely reach is still the data error
    "read the loops reach": ("""range R = 2..2;
int p[R] = #[2: 5]#;
dvar int+ x[1..4];
minimize sum(i in 1..4) x[i];
subject to {
  forall(a in 1..1, b in 1..4) p[b] * x[2] >= a;
}
""", "", ("SemanticError", "Parameter or variable 'p' with indices [1] not found in environment.")),
    # a quotient in a declared range: 5 / 2 + 0.5 is 3
    "quotient in a range": ("""int n = ...;
range R = 1..n / 2 + 0.5;
dvar int+ x[R];
maximize sum(i in R) x[i];
subject to { forall(i in R) x[i] <= i; }
""", "n = 5;", ("OPTIMAL", 6.0)),
    # subscripts computed as written: i * 1.5 - i * 0.5 is the index i (the sparse path made a
    # text of it that no index matched, and the sum passed the terms over: OPTIMAL 0)
    "subscript with fractions": ("""int p[1..3] = #[1: 4, 2: 5, 3: 6]#;
dvar int+ x[1..3];
maximize sum(i in 1..2) p[i * 1.5 - i * 0.5] * x[2 * i * 0.5];
subject to { forall(i in 1..3) x[i] <= 1; }
""", "", ("OPTIMAL", 9.0)),
    "subscript by ?:": ("""int p[1..3] = #[1: 4, 2: 5, 3: 6]#;
dvar int+ x[1..3];
maximize sum(i in 1..2) p[(i > 1 ? i + 1 : i)] * x[(i > 1 ? i + 1 : i)];
subject to { forall(i in 1..3) x[i] <= 1; }
""", "", ("OPTIMAL", 10.0)),
    # list data over a range whose first index is computed (2.0 in Python): read by position
    "list over a computed range": ("""int n = ...;
range R = (0 + n * 3 / 3)..(4 * 3 / 3) * 2 / 2;
int p[R] = [1, 2, 3];
dvar int+ x[R];
maximize sum(j in R) p[j] * x[j];
subject to { forall(j in R) x[j] <= p[j]; }
""", "n = 2;", ("OPTIMAL", 14.0)),
    # ?: in loop bounds, also where a dexpr's argument reaches a bound (refused by the sparse
    # path, solved by the Gurobi program)
    "bounds by ?:": ("""int n = 3;
range R = 1..3;
dvar int+ x[1..4];
dexpr float e[i in 1..4] = sum(j in 1..i) x[j];
maximize sum(i in R) x[i] + sum(i in 1..2, j in i..(i > 1 ? 4 : i)) x[j] - e[(n > 2 ? 2 : 1)];
subject to { forall(i in 1..(n < 2 ? 2 : 4)) x[i] <= i; }
""", "", ("OPTIMAL", 13.0)),
}


@pytest.mark.parametrize("case", list(FOUND))
def test_found_loop_forms(tmp_path, case):
    model, data, want = FOUND[case]
    for solver in ("highs", "gurobi"):
        if solver == "highs" and want[0] == "OPTIMAL":
            # the in-memory solve, checked against the generated program run
            got = solve_texts(tmp_path, model, data, solver="highs")
            got = (got["status"], got["objective_value"])
        else:
            got = outcome(tmp_path, model, data, solver)[:2]
        if want[0] == "OPTIMAL":
            assert got[0] == "OPTIMAL" and got[1] == pytest.approx(want[1]), (solver, got)
        else:
            assert got[0].startswith(want[0]) and want[1] in got[0], (solver, got)
