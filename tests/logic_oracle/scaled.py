"""Models whose logical rows meet large coefficients, judged exactly.

A model is built from linear forms with Fraction coefficients and formulas over comparisons of
them; each part carries its OPL text and its exact value, so the judge reads the rows as they
are written. Its columns:
- integer and boolean columns with small domains (enumerated);
- continuous columns pinned by an equality to earlier columns (`w == 1000000*x + y + 0.5`):
  their value follows from the point;
- integer columns with no bound on one side or both ("open" columns), met alone in each
  comparison: between the breakpoints of its comparisons every row keeps its truth, so the
  integers next to each breakpoint and one far point either way (standing for the ray) are all
  the values that matter, and a ray that stays feasible while the objective improves is
  UNBOUNDED;
- a free continuous column met only in non-strict comparisons with numbers: its breakpoints,
  the midpoints between them and a point beyond either end decide (drawn models keep it out of
  the objective, where an open interval could hold a supremum no point attains; a fixed case
  may put it there when a ray settles the answer);
- a continuous column on a grid its optimum is known to sit on ("grid", the fixed cases only);
- columns bounded only from above by plain rows, which the objective pushes up, met together in
  logical rows ("far" columns): enumerated over a band below their caps, and judged only when a
  point outside the band provably cannot beat the band's best (else the model is not judged).
"""

import dataclasses
import decimal
import itertools
import math
import re
from fractions import Fraction as F

OPS = {
    "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b,
    "!=": lambda a, b: a != b, "<": lambda a, b: a < b, ">": lambda a, b: a > b,
}


def lit(v):
    """An exact OPL literal of a Fraction whose denominator divides a power of ten."""
    v = F(v)
    if v.denominator == 1:
        return str(v.numerator)
    with decimal.localcontext() as ctx:
        ctx.prec = 60
        text = format(decimal.Decimal(v.numerator) / decimal.Decimal(v.denominator), "f")
    assert F(text) == v, v
    return text


class Lin:
    """A linear form: {column: coefficient} plus a constant, and its text as written."""

    def __init__(self, terms, const=0, text=None):
        self.terms = {k: F(c) for k, c in terms.items() if c}
        self.const = F(const)
        self.text = text if text is not None else self.render()

    def render(self):
        out = ""
        for name, c in self.terms.items():
            mag = "" if abs(c) == 1 else lit(abs(c)) + "*"
            out += (("-" if c < 0 else "") if not out else (" - " if c < 0 else " + ")) + mag + name
        if self.const or not out:
            out += lit(self.const) if not out else (" - " if self.const < 0 else " + ") + lit(abs(self.const))
        return out

    def value(self, p):
        return sum((c * p[k] for k, c in self.terms.items()), self.const)

    def minus(self, other):
        terms = dict(self.terms)
        for k, c in other.terms.items():
            terms[k] = terms.get(k, 0) - c
        return Lin(terms, self.const - other.const, "")


def num(v):
    return Lin({}, v)


# ---------------------------------------------------------------- formulas

class Cmp:
    def __init__(self, left, op, right):
        self.left, self.op, self.right = left, op, right

    def text(self):
        return f"{self.left.text} {self.op} {self.right.text}"

    def ev(self, p):
        return OPS[self.op](self.left.value(p), self.right.value(p))

    def atoms(self):
        yield self


class Not:
    def __init__(self, a):
        self.a = a

    def text(self):
        return f"!({self.a.text()})"

    def ev(self, p):
        return not self.a.ev(p)

    def atoms(self):
        yield from self.a.atoms()


class Bin:
    FN = {"&&": lambda a, b: a and b, "||": lambda a, b: a or b, "=>": lambda a, b: (not a) or b,
          "==": lambda a, b: a == b, "!=": lambda a, b: a != b}

    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b

    def text(self):
        return f"({self.a.text()}) {self.op} ({self.b.text()})"

    def ev(self, p):
        return self.FN[self.op](bool(self.a.ev(p)), bool(self.b.ev(p)))

    def atoms(self):
        yield from self.a.atoms()
        yield from self.b.atoms()


class Count:
    """(a) + (b) + (c) op k: the number of parts that hold."""

    def __init__(self, parts, op, k):
        self.parts, self.op, self.k = parts, op, F(k)

    def text(self):
        return " + ".join(f"({q.text()})" for q in self.parts) + f" {self.op} {lit(self.k)}"

    def ev(self, p):
        return OPS[self.op](sum(bool(q.ev(p)) for q in self.parts), self.k)

    def atoms(self):
        for q in self.parts:
            yield from q.atoms()


class Reif:
    """b == (formula)."""

    def __init__(self, b, a):
        self.b, self.a = b, a

    def text(self):
        return f"{self.b} == ({self.a.text()})"

    def ev(self, p):
        return p[self.b] == int(bool(self.a.ev(p)))

    def atoms(self):
        yield from self.a.atoms()


class Raw:
    """A row written by hand: its text and its truth."""

    def __init__(self, text, ev, atoms=()):
        self._text, self.ev, self._atoms = text, ev, list(atoms)

    def text(self):
        return self._text

    def atoms(self):
        return iter(self._atoms)


# ---------------------------------------------------------------- models

@dataclasses.dataclass
class Col:
    name: str
    kind: str                 # "int", "boolean", "float"
    lo: int | None = None     # the domain the judge walks; None: open on that side
    hi: int | None = None
    role: str = "box"         # "box", "open", "free" (continuous), "far", "grid"
    values: tuple = ()        # a "grid" column's values (a continuous column the optimum sits on)


@dataclasses.dataclass
class Model:
    decls: str
    sense: str
    objective: Lin
    rows: list                # formulas; their texts end in ";" when written
    cols: list                # Col
    pins: list                # (name, Lin over earlier columns)
    data: str = ""
    bigm: bool = False        # a logical row over a column with no proven bound on some side
    name: str = ""
    objective_text: str | None = None
    hidden: list = dataclasses.field(default_factory=list)  # declared bounds of pinned columns

    def text(self):
        obj = self.objective_text or self.objective.text
        return (self.decls.rstrip() + f"\n{self.sense} {obj};\nsubject to {{\n"
                + "".join(f"  {r.text()};\n" for r in self.rows) + "}\n")

    def complete(self, p):
        """The point with its pinned columns filled in."""
        p = dict(p)
        for name, lin in self.pins:
            p[name] = lin.value(p)
        return p

    def feasible(self, p):
        return all(r.ev(p) for r in self.rows) and all(r.ev(p) for r in self.hidden)


@dataclasses.dataclass
class Truth:
    status: str               # OPTIMAL, INFEASIBLE, UNBOUNDED or UNJUDGED
    value: F | None = None


def _expand(model, lin):
    """A linear form over base columns (pins substituted)."""
    pins = dict(model.pins)
    terms, const = {}, lin.const
    for k, c in lin.terms.items():
        if k in pins:
            inner = _expand(model, pins[k])
            const += c * inner.const
            for k2, c2 in inner.terms.items():
                terms[k2] = terms.get(k2, 0) + c * c2
        else:
            terms[k] = terms.get(k, 0) + c
    return Lin(terms, const, "")


def _breakpoints(model, point, col):
    """Where the comparisons that meet `col` change their truth, the rest of the point fixed."""
    out = []
    for row in model.rows:
        for atom in row.atoms():
            form = _expand(model, atom.left.minus(atom.right))
            a = form.terms.get(col)
            if not a:
                continue
            rest = form.const + sum(c * point[k] for k, c in form.terms.items() if k != col)
            out.append(-rest / a)
    return out


def _candidates(model, col, point):
    """The values of an open or free column worth trying, and the two that stand for its rays."""
    bps = _breakpoints(model, point, col.name)
    far = max([abs(b) for b in bps] + [abs(col.lo or 0), abs(col.hi or 0)]) + 10
    far = F(math.ceil(far))
    if col.kind == "float":
        s = sorted(set(bps))
        vals = set(s) | {(a + b) / 2 for a, b in zip(s, s[1:])}
        if s:
            vals |= {s[0] - 1, s[-1] + 1}
        vals.add(F(0))
    else:
        vals = {F(math.floor(b)) + k for b in bps for k in (-1, 0, 1, 2)} | {F(0)}
    rays = {}
    if col.lo is None:
        rays[-far] = -1
    if col.hi is None:
        rays[far] = 1
    lo = -far if col.lo is None else col.lo
    hi = far if col.hi is None else col.hi
    vals = sorted(v for v in vals | set(rays) | ({F(col.lo)} if col.lo is not None else set())
                  | ({F(col.hi)} if col.hi is not None else set()) if lo <= v <= hi)
    return vals, rays


def enumerate_truth(model, band=4):
    """The optimum by enumeration (exact), or the status that enumeration proves."""
    box = [c for c in model.cols if c.role in ("box", "grid")]
    far = [c for c in model.cols if c.role == "far"]
    opened = [c for c in model.cols if c.role in ("open", "free")]
    objective = _expand(model, model.objective)
    sign = 1 if model.sense == "maximize" else -1
    best = None
    unbounded = False
    domains = [c.values or range(c.lo, c.hi + 1) for c in box] + [range(c.hi - band, c.hi + 1) for c in far]
    names = [c.name for c in box + far]
    for values in itertools.product(*domains):
        base = dict(zip(names, map(F, values)))
        cand = [_candidates(model, c, base) for c in opened]
        for vals in itertools.product(*(v for v, _ in cand)):
            point = dict(base)
            point.update(zip((c.name for c in opened), vals))
            p = model.complete(point)
            if not model.feasible(p):
                continue
            for c, v, (_, rays) in zip(opened, vals, cand):
                if v in rays and sign * rays[v] * objective.terms.get(c.name, 0) > 0:
                    unbounded = True
            v = objective.value(p)
            if best is None or sign * v > sign * best:
                best = v
    if unbounded:
        return Truth("UNBOUNDED")
    if best is None:
        return Truth("UNJUDGED") if far else Truth("INFEASIBLE")
    if far:
        # a point below the band loses at least (band + 1) * its weight on one far column
        top = objective.const
        for k, c in objective.terms.items():
            col = next(x for x in model.cols if x.name == k)
            ends = [col.hi] if col.role == "far" else ([col.lo, col.hi] if col.lo is not None else [])
            assert ends, k  # an open column in the objective of a far model is not drawn
            top += max(sign * c * e for e in ends)
        least = min(sign * objective.terms[c.name] for c in far)
        if least <= 0 or sign * best < top - (band + 1) * least:
            return Truth("UNJUDGED")
    return Truth("OPTIMAL", best)


# ---------------------------------------------------------------- the answer's point

def solution_point(model, solution):
    """The reported point as the judge reads it: integers rounded, a free continuous column at
    the nearest fraction of small denominator, pinned columns from their equalities. None when
    a column is missing or an integer is not near whole."""
    p = {}
    for c in model.cols:
        keys = (c.name, c.name.replace("[", "_").replace("]", ""))
        v = next((solution[k] for k in keys if k in solution), None)
        if v is None:
            return None, f"no value for {c.name}"
        if c.kind == "float":
            p[c.name] = F(v).limit_denominator(10 ** 6)
            continue
        if abs(v - round(v)) > 1e-6:
            return None, f"{c.name} = {v!r} is not whole"
        p[c.name] = F(round(v))
    return model.complete(p), None


def point_faults(model, p):
    out = []
    for c in model.cols:
        v = p[c.name]
        if c.kind == "boolean" and v not in (0, 1):
            out.append(f"{c.name} = {v}")
        if c.role in ("box",) and not (c.lo <= v <= c.hi):
            out.append(f"{c.name} = {v} outside [{c.lo}, {c.hi}]")
        if c.role == "open" and ((c.lo is not None and v < c.lo) or (c.hi is not None and v > c.hi)):
            out.append(f"{c.name} = {v} outside its declared bound")
    for r in model.rows + model.hidden:
        if not r.ev(p):
            out.append(f"breaks `{r.text()}`")
    return out


# A warning that names a logical row whose comparison no double-precision solve decides.
WARNED = re.compile(r"the logical constraint '[^']*'.* so this answer may be wrong")


def fault(model, truth, status, objective, solution, message=""):
    """None when the answer is right, else what is wrong with it."""
    if status == "OPTIMAL":
        if truth.status != "OPTIMAL":
            return f"OPTIMAL {objective!r}, truth {truth.status}"
        if objective is None or abs(objective - float(truth.value)) > 1e-9 * max(1.0, abs(float(truth.value))):
            return f"OPTIMAL {objective!r}, truth {float(truth.value)!r}"
        p, why = solution_point(model, solution or {})
        if p is None:
            return f"OPTIMAL {objective!r} but {why}"
        faults = point_faults(model, p)
        if faults:
            return f"OPTIMAL {objective!r} at a point that " + "; ".join(faults)
        at = _expand(model, model.objective).value(p)
        if abs(float(at) - objective) > 1e-9 * max(1.0, abs(objective)):
            return f"OPTIMAL {objective!r}, but its point gives {float(at)!r}"
        return None
    if status in ("INFEASIBLE", "UNBOUNDED"):
        return None if status == truth.status else f"{status}, truth {truth.status} {truth.value}"
    return f"{status} {message}"[:300] + f", truth {truth.status} {truth.value}"


REFUSED_SIZE = re.compile(r"HiGHS refused the model .* HiGHS takes none of magnitude 1e15 or more|"
                          r"in magnitude, which HiGHS reads as infinite")


def verdict(model, truth, status, objective, solution, message="", warnings=()):
    """None when the answer is right; "refused" for an ERROR that says the answer does not hold
    as written, that no repair of its slips held, or that the solver's point is no optimum (or
    names the default big-M where a logical row meets a column unbounded on a side, or a number
    too large for HiGHS); "warned" for a wrong answer that carries a warning naming the row it may
    be wrong over; else the fault."""
    wrong = fault(model, truth, status, objective, solution, message)
    if wrong is None:
        return None
    if status not in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED"):
        text = str(message)
        if "does not hold as written" in text or "found no answer that holds without" in text or \
                "it is no optimum" in text or (model.bigm and "big-m" in text.lower()):
            return "refused"
        # a big-M or coefficient beyond what HiGHS takes, named with its constraint: said, not wrong
        if REFUSED_SIZE.search(text):
            return "refused"
    if any(WARNED.search(w) for w in warnings or ()):
        return "warned"
    return wrong


# ---------------------------------------------------------------- texts into parts

def lin(text, const_text=None):
    """A linear form parsed from its text: terms `c*name`, `name`, `name/c`, numbers, joined by
    + and - (the forms the draws and the fixed cases write; sums come in as Sum)."""
    terms, const = {}, F(0)
    body = text.replace(" - ", " + -").replace(" + ", "\0").split("\0")
    for part in body:
        part = part.strip()
        sign = 1
        while part.startswith("-"):
            sign, part = -sign, part[1:].strip()
        if "*" in part:
            c, name = part.split("*", 1)
            terms[name.strip()] = terms.get(name.strip(), 0) + sign * F(c.strip())
        elif "/" in part:
            name, c = part.split("/", 1)
            terms[name.strip()] = terms.get(name.strip(), 0) + sign / F(c.strip())
        elif part[0].isdigit() or part[0] == ".":
            const += sign * F(part)
        else:
            terms[part] = terms.get(part, 0) + sign
    return Lin(terms, const, text)


def cmp(text):
    """A comparison parsed from its text: `left op right`, both linear forms."""
    for op in ("<=", ">=", "==", "!=", "<", ">"):
        if f" {op} " in text:
            a, b = text.split(f" {op} ", 1)
            return Cmp(lin(a), op, lin(b))
    raise ValueError(text)


def sum_of(text, terms):
    """A sum written with iterators and data, as a linear form whose terms are given."""
    return Lin(terms, 0, text)


# ---------------------------------------------------------------- the three paths

PATHS = ("highs", "program", "gurobi")
# Far above what any of these small models needs: a solve that reaches it never settles the model
# (a search that does not end is an answer no user gets), and the run stays bounded.
TIME_LIMIT = 60.0


def answers(model, folder, paths=PATHS):
    """{path: (status, objective, solution, message, warnings)}: zemra.solve in memory with HiGHS, the
    generated SciPy program run, and the generated gurobipy program; a raise is an answer too."""
    return answers_of(model.text(), model.data, folder, paths)


def answers_of(text, data, folder, paths=PATHS):
    """answers() from the model's texts alone (what a worker process is handed)."""
    import contextlib
    import io

    from zemra.zemra_kernel import _solve_program, solve

    folder.mkdir(parents=True, exist_ok=True)
    mod, dat = folder / "m.mod", folder / "m.dat"
    mod.write_text(text, encoding="utf-8")
    dat.write_text(data, encoding="utf-8")
    run = {"highs": lambda: solve(str(mod), str(dat), solver="highs", time_limit=TIME_LIMIT),
           "program": lambda: _solve_program(str(mod), str(dat), solver="highs", time_limit=TIME_LIMIT),
           "gurobi": lambda: solve(str(mod), str(dat), solver="gurobi", time_limit=TIME_LIMIT)}
    out = {}
    for path in paths:
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                r = run[path]()
        except Exception as exc:
            out[path] = (f"RAISE {type(exc).__name__}", None, None, str(exc), ())
            continue
        message = r.get("message") or (r.get("stats") or {}).get("message") or ""
        out[path] = (r["status"], r.get("objective_value"), r.get("solution"), message, tuple(r.get("warnings") or ()))
    return out


def judge(model, truth, folder, paths=PATHS):
    """{path: verdict} (None: right; "refused" or "warned", see verdict; else the fault)."""
    return {path: verdict(model, truth, *a) for path, a in answers(model, folder, paths).items()}


def run_in_worker(conn, fn, args):
    # Lives here, not in the test module: a worker unpickles its target by module name, and the
    # test module's name is only importable where the run started from the project's root.
    try:
        conn.send(("ok", fn(*args)))
    except BaseException as exc:  # noqa: B036 -- the parent reports whatever ended the work
        conn.send(("raise", f"{type(exc).__name__}: {exc}"))
    finally:
        conn.close()
