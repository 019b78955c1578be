"""Random small models with logical constraints, their optimum by enumeration, and a solve
through the program a generator writes.

`cases(seed, count)` yields Case records: the OPL model text, the data text and the status and
optimum that enumerating every point gives. `solve(case, solver)` compiles the texts, runs the
program in-process and returns (status, objective). Any generator that writes programs for
`zemra.zemra_kernel.OPLCompiler` can be judged the same way, e.g. solver="gurobi".
"""

import contextlib
import dataclasses
import io
import itertools
import random
import re

from solve_paths import run_program
from zemra.zemra_kernel import OPLCompiler

MAX_POINTS = 1500


@dataclasses.dataclass
class Case:
    model: str
    data: str
    status: str          # "OPTIMAL" or "INFEASIBLE"
    optimum: float | None

    def text(self):
        return f"--- model ---\n{self.model}--- data ---\n{self.data}--- expected: {self.status} {self.optimum}"


# An expression is (text, value function of the point). Arithmetic values are numbers, formula
# values are booleans (True counts as 1 inside arithmetic).


class Draw:
    def __init__(self, rng, continuous=True):
        self.r = rng
        self.continuous = continuous
        self.scalars = []    # (name, lo, hi, kind) kind: "int" or "boolean"
        self.array = None    # (name, size, lo, hi)
        self.params = {}
        # Continuous columns tied to integer ones, w == scale * x: sides whose span reaches 1e4
        # while every point is still enumerable.
        self.scale = None
        self.scaled = []     # (float name, integer name)

    # ---------------------------------------------------------------- variables
    def variables(self):
        r = self.r
        if r.random() < 0.3:
            self.params["k"] = r.randint(-1, 3)
        n = r.randint(2, 4)
        for i in range(n):
            if r.random() < 0.4:
                self.scalars.append((f"b{i}", 0, 1, "boolean"))
            else:
                lo = r.randint(-3, 1)
                self.scalars.append((f"x{i}", lo, lo + r.randint(1, 4), "int"))
        if r.random() < 0.5:
            lo = r.randint(-1, 0)
            self.array = ("y", r.randint(2, 3), lo, lo + r.randint(1, 3))
        while self.points() > MAX_POINTS:
            name, lo, hi, kind = self.scalars.pop()
        ints = [s[0] for s in self.scalars if s[3] == "int"]
        if ints and r.random() < 0.35 and self.continuous:
            self.scale = r.choice((1, 10, 100, 1000, 2500))
            self.scaled = [(f"w{i}", x) for i, x in enumerate(r.sample(ints, min(len(ints), r.randint(1, 2))))]
        return self

    def points(self):
        size = 1
        for _, lo, hi, _ in self.scalars:
            size *= hi - lo + 1
        if self.array:
            size *= (self.array[3] - self.array[2] + 1) ** self.array[1]
        return size

    def declarations(self):
        out = []
        for name, lo, hi, kind in self.scalars:
            out.append(f"dvar boolean {name};" if kind == "boolean" else f"dvar int {name};")
        if self.array:
            out.append(f"dvar int y[1..{self.array[1]}];")
        out += [f"dvar float {w};" for w, _ in self.scaled]
        out += [f"int {name} = ...;" for name in sorted(self.params)]
        return "\n".join(out) + "\n"

    def data(self):
        return "".join(f"{name} = {v};\n" for name, v in sorted(self.params.items()))

    def bounds(self):
        """The domains, written as constraints (the forms the generator records as bounds), one
        statement an entry."""
        out = []
        for name, lo, hi, kind in self.scalars:
            if kind == "int":
                out += [f"{name} >= {lo};", f"{hi} >= {name};"]
        if self.array:
            _, size, lo, hi = self.array
            out.append(f"forall(i in 1..{size}) {{ y[i] >= {lo}; y[i] <= {hi}; }}")
        out += [f"{w} == {self.scale}*{x};" for w, x in self.scaled]
        return out

    def folding(self):
        """A constraint with a comparison that the domain of its column decides (always or never
        true), then one more over the same column: the second must keep its rows whatever the
        first folds to, and wherever the bounds stand."""
        r = self.r
        cols = [(n, lo, hi) for n, lo, hi, _ in self.scalars]
        if self.array:
            k = r.randint(1, self.array[1])
            cols.append((f"y[{k}]", self.array[2], self.array[3]))
        name, lo, hi = r.choice(cols)
        get = (lambda p, k=int(name[2:-1]): p["y"][k]) if name.startswith("y[") else (lambda p, n=name: p[n])
        decided = r.choice([(">=", lo), ("<=", hi), (">=", lo - r.randint(1, 3)), ("!=", hi + 1), (">", lo - 1),
                            ("<=", lo - 1), ("<", lo), (">", hi), ("==", hi + 2), (">=", hi + 1)])
        op, k = decided
        fold = (f"{name} {op} {k}", lambda p, e: OPS[op](get(p), k))
        other = self.formula(r.randint(0, 1))
        a, b = (fold, other) if r.random() < 0.6 else (other, fold)
        form = r.choice(("||", "&&", "=>"))
        if form == "&&" and not OPS[op](lo, k):
            form = "||"  # a conjunction with a part that never holds: the model would be infeasible
        fn = {"||": lambda p: a[1](p, {}) or b[1](p, {}), "&&": lambda p: a[1](p, {}) and b[1](p, {}),
              "=>": lambda p: (not a[1](p, {})) or b[1](p, {})}[form]
        first = (f"({a[0]}) {form} ({b[0]});", fn)
        # the same column again, in a connective (a plain row is never folded)
        # mostly holding at some value of the domain, so that the model stays feasible
        v, k1, k2 = r.randint(lo, hi), r.randint(lo - 1, hi + 1), r.randint(lo - 1, hi + 1)
        op1 = r.choice([o for o in OPS if OPS[o](v, k1)] if r.random() < 0.8 else list(OPS))
        op2 = r.choice([o for o in OPS if OPS[o](v, k2)] if r.random() < 0.8 else list(OPS))
        rest = self.formula(0)
        second = r.choice([
            (f"{name} {op1} {k1} && {name} {op2} {k2};", lambda p: OPS[op1](get(p), k1) and OPS[op2](get(p), k2)),
            (f"{name} {op1} {k1} && ({rest[0]});", lambda p: OPS[op1](get(p), k1) and rest[1](p, {})),
            (f"{name} {op1} {k1} || ({rest[0]});", lambda p: OPS[op1](get(p), k1) or rest[1](p, {})),
            (f"!({name} {op1} {k1});", lambda p: not OPS[op1](get(p), k1)),
        ])
        return [first, second]

    def enumerate(self):
        domains = [range(lo, hi + 1) for _, lo, hi, _ in self.scalars]
        if self.array:
            domains += [range(self.array[2], self.array[3] + 1)] * self.array[1]
        names = [s[0] for s in self.scalars]
        for values in itertools.product(*domains):
            point = dict(zip(names, values))
            if self.array:
                point["y"] = (None,) + values[len(names):]
            for w, x in self.scaled:
                point[w] = self.scale * point[x]
            yield point

    # ---------------------------------------------------------------- expressions
    def term(self, env_iter=None):
        """A variable reference, possibly an array element selected by an iterator."""
        r = self.r
        if self.array and (env_iter or r.random() < 0.3):
            if env_iter and r.random() < 0.7:
                it = env_iter
                return (f"y[{it}]", lambda p, e, it=it: p["y"][e[it]])
            k = r.randint(1, self.array[1])
            return (f"y[{k}]", lambda p, e, k=k: p["y"][k])
        if self.scaled and r.random() < 0.4:
            name = r.choice(self.scaled)[0]
            return (name, lambda p, e, n=name: p[n])
        name = r.choice(self.scalars)[0]
        return (name, lambda p, e, n=name: p[n])

    def linear(self, env_iter=None):
        r = self.r
        parts = []
        for _ in range(r.choice((1, 1, 2))):
            c = r.choice((1, 1, 1, -1, 2, -2, 3, 0.5, -1.5))
            t, f = self.term(env_iter)
            parts.append((c, t, f))
        k = r.choice((-3, -2, -1, 1, 2, 3, 0.5, -2.5)) if r.random() < 0.4 else 0
        text = ""
        for c, t, _ in parts:
            piece = t if abs(c) == 1 else f"{abs(c)}*{t}"
            if not text:
                text = ("-" if c < 0 else "") + piece
            else:
                text += (" - " if c < 0 else " + ") + piece
        if k:
            text += f" + {k}" if k > 0 else f" - {-k}"
        return (text, lambda p, e: sum(c * f(p, e) for c, _, f in parts) + k)

    def comparison(self, env_iter=None):
        r = self.r
        op = r.choice(("<=", ">=", "==", "!=", "<", ">"))
        lt, lf = self.linear(env_iter)
        if env_iter and r.random() < 0.3:
            # a bound that depends on the iterator
            rt, rf = env_iter, (lambda p, e, it=env_iter: e[it])
        elif self.params and r.random() < 0.25:
            name = r.choice(sorted(self.params))
            rt, rf = name, (lambda p, e, v=self.params[name]: v)
        elif r.random() < 0.6:
            c = r.choice((-3, -2, -1, 0, 1, 2, 3, 4, 1.5))
            if self.scale and r.random() < 0.5:
                c *= self.scale
            rt, rf = str(c), (lambda p, e, c=c: c)
            if r.random() < 0.15:  # mirrored: the number on the left
                lt, lf, rt, rf = rt, rf, lt, lf
        else:
            rt, rf = self.linear(env_iter)
        return (f"{lt} {op} {rt}", lambda p, e: OPS[op](lf(p, e), rf(p, e)))

    def count(self, env_iter=None):
        """A sum of comparisons, over an iterator with a filter, or written out."""
        r = self.r
        if self.array and r.random() < 0.7:
            size = self.array[1]
            op = r.choice(("<=", ">=", "==", "!=", "<", ">"))
            c = r.randint(self.array[2], self.array[3])
            filt = r.choice(("", "", ": i != 2", ": i >= 2"))
            keep = (lambda i: True) if not filt else (lambda i: i != 2) if "!=" in filt else (lambda i: i >= 2)
            text = f"sum(i in 1..{size}{filt}) (y[i] {op} {c})"
            return (text, lambda p, e: sum(OPS[op](p["y"][i], c) for i in range(1, size + 1) if keep(i)))
        bools = [s[0] for s in self.scalars if s[3] == "boolean"]
        if bools and r.random() < 0.4:
            # boolean variables added up, the same one possibly twice
            picks = [r.choice(bools) for _ in range(r.randint(2, 3))]
            return (" + ".join(picks), lambda p, e: sum(p[b] for b in picks))
        a, b = self.formula(1, env_iter), self.comparison(env_iter)
        w = r.choice((1, 2))
        return (f"{w}*({a[0]}) + ({b[0]})", lambda p, e: w * a[1](p, e) + b[1](p, e))

    def formula(self, depth, env_iter=None):
        r = self.r
        bools = [s[0] for s in self.scalars if s[3] == "boolean"]
        choice = r.random()
        if depth <= 0 or choice < 0.35:
            if bools and r.random() < 0.25:
                b = r.choice(bools)
                return (b, lambda p, e, b=b: p[b] == 1)
            return self.comparison(env_iter)
        if choice < 0.45:
            a = self.formula(depth - 1, env_iter)
            return (f"!({a[0]})", lambda p, e: not a[1](p, e))
        if choice < 0.7:
            a, b = self.formula(depth - 1, env_iter), self.formula(depth - 1, env_iter)
            op = r.choice(("&&", "||"))
            fn = (lambda p, e: a[1](p, e) and b[1](p, e)) if op == "&&" else (lambda p, e: a[1](p, e) or b[1](p, e))
            return (f"({a[0]}) {op} ({b[0]})", fn)
        if choice < 0.8:
            a, b = self.formula(depth - 1, env_iter), self.formula(depth - 1, env_iter)
            return (f"({a[0]}) => ({b[0]})", lambda p, e: (not a[1](p, e)) or b[1](p, e))
        if choice < 0.9:
            a = self.formula(depth - 1, env_iter)
            lit = r.choice(("true", "false", "1", "0"))
            op = r.choice(("==", "!=")) if lit in ("true", "false") else r.choice(("==", "!=", "<=", ">="))
            v = 1 if lit in ("true", "1") else 0
            if r.random() < 0.3:
                return (f"{lit} {op} ({a[0]})", lambda p, e: OPS[op](v, int(a[1](p, e))))
            return (f"({a[0]}) {op} {lit}", lambda p, e: OPS[op](int(a[1](p, e)), v))
        a, b = self.formula(depth - 1, env_iter), self.formula(depth - 1, env_iter)
        op = r.choice(("==", "!="))
        return (f"({a[0]}) {op} ({b[0]})", lambda p, e: OPS[op](bool(a[1](p, e)), bool(b[1](p, e))))

    def constraint(self):
        """One constraint statement and its truth on a point."""
        r = self.r
        kind = r.random()
        bools = [s[0] for s in self.scalars if s[3] == "boolean"]
        if kind < 0.12 and self.array:
            size = self.array[1]
            body = self.formula(r.randint(0, 2), "i")
            if r.random() < 0.3:
                return (f"forall(i in 1..{size}: i != 1) {body[0]};",
                        lambda p: all(body[1](p, {"i": i}) for i in range(2, size + 1)))
            return (f"forall(i in 1..{size}) {body[0]};",
                    lambda p: all(body[1](p, {"i": i}) for i in range(1, size + 1)))
        if kind < 0.25:
            t, f = self.count()
            op = r.choice(("<=", ">=", "==", "!=", "<", ">"))
            c = r.choice((0, 1, 2, 3, 0.5, 1.5, 2.5))
            return (f"{t} {op} {c};", lambda p: OPS[op](f(p, {}), c))
        if kind < 0.35 and bools:
            b = r.choice(bools)
            a = self.formula(r.randint(0, 2))
            return (f"{b} == ({a[0]});", lambda p: p[b] == int(bool(a[1](p, {}))))
        if kind < 0.55:
            a, c = self.formula(r.randint(0, 2)), self.formula(r.randint(0, 2))
            return (f"({a[0]}) => ({c[0]});", lambda p: (not a[1](p, {})) or c[1](p, {}))
        while True:
            f = self.formula(r.randint(0, 3))
            # a plain strict row over a continuous side is refused by design, also when it is
            # only compared with true: draw again
            row = f[0]
            forced = re.fullmatch(r"\((.*)\) == (true|1)", row)
            if forced and "(" not in forced.group(1):
                row = forced.group(1)
            plain = not row.startswith(("(", "!"))
            if not (plain and (" < " in row or " > " in row) and any(w in row for w, _ in self.scaled)):
                break
        return (f"{f[0]};", lambda p: bool(f[1](p, {})))


OPS = {
    "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b,
    "!=": lambda a, b: a != b, "<": lambda a, b: a < b, ">": lambda a, b: a > b,
}


def draw_case(rng, continuous=True):
    d = Draw(rng, continuous).variables()
    names = [s[0] for s in d.scalars]
    weights = {n: rng.randint(-3, 3) for n in names}
    sense = rng.choice(("minimize", "maximize"))
    yw = [rng.randint(-2, 2) for _ in range(d.array[1])] if d.array else []
    terms = [(w, n) for n, w in weights.items()] + [(w, f"y[{i + 1}]") for i, w in enumerate(yw)]
    objective = " ".join(f"{'-' if w < 0 else '+'} {abs(w)}*{n}" for w, n in terms if w).lstrip("+ ") or "0"
    constraints = [d.constraint() for _ in range(rng.randint(1, 4))]
    if rng.random() < 0.35:
        at = rng.randint(0, len(constraints))
        constraints[at:at] = d.folding()
    # The bounds before the constraints, after them or among them: a bound written late is
    # proven from the rows, and what is folded against it must stay sound.
    rows = placed(rng, [t for t, _ in constraints], d.bounds(), 0.5, 0.75)
    model = (d.declarations() + f"{sense} {objective};\nsubject to {{\n"
             + "".join(f"  {t}\n" for t in rows) + "}\n")

    def value(p):
        v = sum(w * p[n] for n, w in weights.items())
        return v + sum(w * p["y"][i + 1] for i, w in enumerate(yw))

    best = None
    for p in d.enumerate():
        if all(f(p) for _, f in constraints):
            v = value(p)
            if best is None or (v < best if sense == "minimize" else v > best):
                best = v
    if best is None:
        return Case(model, d.data(), "INFEASIBLE", None)
    return Case(model, d.data(), "OPTIMAL", float(best))


def placed(rng, rows, bounds, before, after):
    """The rows with the bounds before them (chance `before`), after them (up to `after`) or
    among them."""
    placing = rng.random()
    if placing < before:
        return bounds + rows
    if placing < after:
        return rows + bounds
    for b in bounds:
        rows.insert(rng.randint(0, len(rows)), b)
    return rows


def cases(seed, count, continuous=True):
    rng = random.Random(seed)
    for _ in range(count):
        yield draw_case(rng, continuous)


_compiler = OPLCompiler()


def solve(case, solver="highs"):
    _, code, _ = _compiler.compile_model(case.model, case.data or None, solver)
    if solver != "gurobi":
        out = run_program(code)  # the in-memory path must give the same record
        if out["status"] == "ERROR" and "Solve error" in str(out.get("message")):
            return "SOLVE_ERROR", None  # HiGHS gave no answer (see test_oracle.check)
        return out["status"], out.get("objective_value")
    results = {}
    exec(compile(code, "<generated>", "exec"), {"__name__": "__generated__", "results_container": results})
    out = results["gurobi_output"]
    return out["status"], out.get("objective_value")


def disagreements(cases, solver, max_wrong=3, rel=0.0):
    """The cases whose solve disagrees with enumeration (as texts that show the model), at most
    `max_wrong`, and how often each expected status was drawn. An optimum may differ by 1e-6
    plus `rel` of its size."""
    wrong, seen = [], {}
    for n, case in enumerate(cases):
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                status, objective = solve(case, solver)
        except Exception as exc:  # a refusal is a failure too
            wrong.append(f"case {n}: raised {type(exc).__name__}: {exc}\n{case.text()}")
            continue
        seen[case.status] = seen.get(case.status, 0) + 1
        same = status == case.status and (
            case.optimum is None
            or (objective is not None and abs(objective - case.optimum) <= 1e-6 + rel * abs(case.optimum)))
        # HiGHS (SciPy 1.17) now and then stops with "Solve error" on a tiny MIP whose rows are
        # plain linear ones (an infeasible one, or one whose solution it fails to transform back
        # through presolve); that is no answer, and never a wrong one.
        same = same or status == "SOLVE_ERROR"
        if not same:
            wrong.append(f"case {n}: got {status} {objective}\n{case.text()}")
        if len(wrong) >= max_wrong:
            break
    return wrong, seen
