"""The exact judge of the family draws, and the paths it judges.

Truth: the model as written (the formulas of scaled.py: comparisons under !, &&, ||, =>, ==, !=,
counts and reifications) handed to z3's optimiser over exact rationals and integers. z3 splits on
the logical alternatives and solves each as a plain LP/MILP exactly: no big-M, no tolerance, and a
ray or an empty model is read as such. A strict comparison over continuous columns can leave a
supremum no point attains; z3 says so (an epsilon), and the truth is then "SUP": an OPTIMAL at most
a margin away from it, at a point that holds as written, is right.

The paths: zemra.solve with HiGHS in memory, the exported HiGHS program run, the `zemra` command,
and zemra.solve with Gurobi. Each answer is ruled on by `ruling`, the contract a user holds:
- an answer without a warning of doubt is the truth (OPTIMAL within the gap, at a point that holds
  as written; INFEASIBLE; UNBOUNDED); a wrong one is a fault, and so is one with only the default
  big-M's notice (that is no doubt), an exception out of solve(), a limit status where no limit was
  given, and a path past a minute;
- an ERROR on a model with a finite optimum is a refusal (counted, allowed rarely); on HiGHS an
  unbounded truth may be the ERROR that names the default big-M; any other ERROR is a fault;
- a wrong answer whose warning says it may be wrong, or could not be checked, is "warned".
"""

import contextlib
import dataclasses
import io
import multiprocessing
import os
import re
import subprocess
import sys
import time
from fractions import Fraction as F
from multiprocessing.connection import wait

import z3

from scaled import Bin, Cmp, Count, Lin, Not, Raw, Reif, Truth, _expand

PATHS = ("highs", "program", "command", "gurobi")
HIGHS_PATHS = ("highs", "program", "command")
MINUTE = 60.0
Z3_MS = 30000  # a model z3 cannot settle in this is not judged


class Each:
    """A row written once that stands for several (a forall, over ranges that may read outer
    iterators): its text as written and the rows it expands to."""

    def __init__(self, text, parts):
        self._text, self.parts = text, list(parts)

    def text(self):
        return self._text

    def ev(self, p):
        return all(q.ev(p) for q in self.parts)

    def atoms(self):
        for q in self.parts:
            yield from q.atoms()


class Flat:
    """(a) || (b) || (c) written flat, as users chain one connective."""

    def __init__(self, op, parts):
        self.op, self.parts = op, list(parts)

    def text(self):
        return f" {self.op} ".join(f"({q.text()})" for q in self.parts)

    def ev(self, p):
        vals = [bool(q.ev(p)) for q in self.parts]
        return all(vals) if self.op == "&&" else any(vals)

    def atoms(self):
        for q in self.parts:
            yield from q.atoms()


# ---------------------------------------------------------------- truth

def _q(v):
    v = F(v)
    return z3.RealVal(f"{v.numerator}/{v.denominator}")


def _form(lin, var):
    return z3.Sum([_q(c) * var[k] for k, c in lin.terms.items()] + [_q(lin.const)])


def _kept(op, a, b, m):
    """a op b, a strict side of it kept m from its threshold (m = 0: as written)."""
    if not m:
        return {"<=": a <= b, ">=": a >= b, "==": a == b, "!=": a != b, "<": a < b, ">": a > b}[op]
    m = _q(m)
    return {"<=": a <= b, ">=": a >= b, "==": a == b, "!=": z3.Or(a <= b - m, a >= b + m),
            "<": a <= b - m, ">": a >= b + m}[op]


NEGATED = {"<=": ">", ">=": "<", "==": "!=", "!=": "==", "<": ">=", ">": "<="}


def _formula(f, var, margin=None):
    """f in z3; with a margin (a set of continuous columns, a width and a list the side rows go
    to), a comparison over them is kept that far from its threshold on whichever side is strict
    (`<`, `>`, `!=`, and the failing side of `<=`, `>=`, `==` under !, counts and
    reifications), as the generators keep it."""
    if isinstance(f, Cmp):
        a, b = _form(f.left, var), _form(f.right, var)
        if margin and margin[0] & (set(f.left.terms) | set(f.right.terms)):
            holds = z3.FreshBool()
            margin[2].append(z3.Implies(holds, _kept(f.op, a, b, margin[1])))
            margin[2].append(z3.Implies(z3.Not(holds), _kept(NEGATED[f.op], a, b, margin[1])))
            return holds
        return _kept(f.op, a, b, 0)
    if isinstance(f, Not):
        return z3.Not(_formula(f.a, var, margin))
    if isinstance(f, Bin):
        a, b = _formula(f.a, var, margin), _formula(f.b, var, margin)
        return {"&&": z3.And(a, b), "||": z3.Or(a, b), "=>": z3.Implies(a, b), "==": a == b,
                "!=": z3.Xor(a, b)}[f.op]
    if isinstance(f, Count):
        n = z3.Sum([z3.If(_formula(q, var, margin), 1, 0) for q in f.parts])
        k = _q(f.k)
        return {"<=": n <= k, ">=": n >= k, "==": n == k, "!=": n != k, "<": n < k, ">": n > k}[f.op]
    if isinstance(f, Reif):
        return var[f.b] == z3.If(_formula(f.a, var, margin), 1, 0)
    if isinstance(f, Each):
        return z3.And([_formula(q, var, margin) for q in f.parts])
    if isinstance(f, Flat):
        return (z3.And if f.op == "&&" else z3.Or)([_formula(q, var, margin) for q in f.parts])
    raise TypeError(f"no exact form for {type(f).__name__}: {f.text()}")


def _number(e):
    e = z3.simplify(e)
    return F(e.as_long()) if z3.is_int_value(e) else F(e.as_fraction())


# Past this the objective is taken to have no end; a point there is proven a ray's by its own
# alternative's relaxation (below). No optimum of these small models comes near it.
HUGE_OBJECTIVE = 10 ** 60


def _columns(model, solver, real=False):
    """z3 columns of the model (integers as reals where `real`), with bounds and pins added."""
    var = {}
    for c in model.cols:
        v = var[c.name] = z3.Real(c.name) if c.kind == "float" or real else z3.Int(c.name)
        lo, hi = (0, 1) if c.kind == "boolean" else (c.lo, c.hi)
        if lo is not None:
            solver.add(v >= lo)
        if hi is not None:
            solver.add(v <= hi)
    for name, lin in model.pins:
        var[name] = z3.Real(name)
    for name, lin in model.pins:
        solver.add(var[name] == _form(lin, var))
    return var


def _side(model, f):
    """left - right of a comparison over base columns (pins read through)."""
    terms = dict(f.left.terms)
    for k, c in f.right.terms.items():
        terms[k] = terms.get(k, 0) - c
    return _expand(model, Lin(terms, f.left.const - f.right.const, ""))


def _chosen(f, p, var, model):
    """The comparisons of f as they stand at the point p, each a single row (a false `==` on the
    side p lies): a conjunction whose points all keep f, as p does."""
    if isinstance(f, Cmp):
        d = _side(model, f)
        v = d.value(p)
        e = _form(d, var)
        return [e == 0] if v == 0 else [e < 0] if v < 0 else [e > 0]
    if isinstance(f, Reif):
        return [var[f.b] == p[f.b]] + _chosen(f.a, p, var, model)
    parts = {Not: lambda: [f.a], Bin: lambda: [f.a, f.b]}.get(type(f), lambda: f.parts)()
    return [row for q in parts for row in _chosen(q, p, var, model)]


def _ray(model, at, var):
    """Whether the alternative of the integer point `at` (every comparison on the side it lies)
    has an unbounded relaxation: the model then has no end either (a rational polyhedron with an
    integer point has the recession cone of its integer hull)."""
    p = {k: _number(at.eval(v, model_completion=True)) for k, v in var.items()}
    opt = z3.Optimize()
    opt.set(timeout=Z3_MS)
    real = _columns(model, opt, real=True)
    for row in list(model.rows) + list(model.hidden):
        opt.add(*_chosen(row, p, real, model))
    goal = _form(model.objective, real)
    h = opt.maximize(goal) if model.sense == "maximize" else opt.minimize(goal)
    if opt.check() != z3.sat:
        return False
    inf = (h.upper_values() if model.sense == "maximize" else h.lower_values())[0]
    return _number(inf) != 0


@dataclasses.dataclass
class Optimum(Truth):
    """An optimum and a point that attains it."""
    point: dict | None = None


@dataclasses.dataclass
class Sup(Optimum):
    """A supremum no point attains (a strict comparison over continuous columns), a point near it,
    and the optimum with those comparisons kept MARGIN from their thresholds (None where that
    has none)."""
    tight: F | None = None


# Ten times the generators' strictness margin: their answer lies between this optimum and the
# supremum.
MARGIN = F(1, 10 ** 4)


def exact_truth(model, ms=Z3_MS, margin=None):
    """Truth of the model as written: OPTIMAL, SUP (a supremum no point attains), INFEASIBLE,
    UNBOUNDED, or UNJUDGED where z3 does not settle it in time.

    z3's optimiser can walk an unbounded integer objective a step at a time, so unboundedness is
    settled first: a point past HUGE_OBJECTIVE whose alternative's relaxation has a ray shows it;
    where none exists, the objective is bounded and the optimiser runs over that bound."""
    s = z3.Solver()
    s.set(timeout=ms)
    var = _columns(model, s)
    side = []
    for row in list(model.rows) + list(model.hidden):
        s.add(_formula(row, var, margin and (*margin, side)))
    s.add(*side)
    r = s.check()
    if r == z3.unsat:
        return Truth("INFEASIBLE")
    if r != z3.sat:
        return Truth("UNJUDGED")
    goal = _form(model.objective, var)
    sign = 1 if model.sense == "maximize" else -1
    s.push()
    s.add(sign * goal >= HUGE_OBJECTIVE)
    r = s.check()
    if r == z3.sat:
        return Truth("UNBOUNDED") if _ray(model, s.model(), var) else Truth("UNJUDGED")
    if r != z3.unsat:
        return Truth("UNJUDGED")
    s.pop()
    opt = z3.Optimize()
    opt.set(timeout=min(ms, 3000))
    var2 = _columns(model, opt)
    side = []
    for row in list(model.rows) + list(model.hidden):
        opt.add(_formula(row, var2, margin and (*margin, side)))
    opt.add(*side)
    goal2 = _form(model.objective, var2)
    opt.add(sign * goal2 <= HUGE_OBJECTIVE)
    h = opt.maximize(goal2) if model.sense == "maximize" else opt.minimize(goal2)
    if opt.check() == z3.sat:
        inf, val, eps = (h.upper_values() if model.sense == "maximize" else h.lower_values())
        if _number(inf) == 0 and _number(eps) == 0:
            return Optimum("OPTIMAL", _number(val), _values(opt.model(), var2))
        if _number(inf) == 0 and margin is None:
            return Sup("SUP", _number(val), _values(opt.model(), var2), _tight(model, ms))
    out = _bisect(s, sign, goal, ms, var)
    if out.status == "OPTIMAL" and margin is None:
        # bisection cannot tell a supremum from an optimum: where keeping the margins moves the
        # value, the generators' answer may lie anywhere between the two
        tight = _tight(model, ms)
        if tight is not None and tight != out.value:
            return Sup("SUP", out.value, out.point, tight)
    return out


def _tight(model, ms):
    """The optimum with every comparison over continuous columns kept MARGIN from its threshold on
    its strict side, or None where that has none."""
    tight = exact_truth(model, ms, ({c.name for c in model.cols if c.kind == "float"} | {n for n, _ in model.pins}, MARGIN))
    return tight.value if tight.status == "OPTIMAL" else None


def _values(at, var):
    return {k: _number(at.eval(v, model_completion=True)) for k, v in var.items()}


def _bisect(s, sign, goal, ms, var):
    """The optimum by bisection on the objective where z3's optimiser walks too slowly: each
    point found raises the floor, each threshold with no point lowers the roof, down to 1e-12 of
    the value (far inside any tolerance the paths are judged by)."""
    s.set(timeout=max(1000, ms // 10))
    if s.check() != z3.sat:
        return Truth("UNJUDGED")
    lo, hi = sign * _number(s.model().eval(goal, model_completion=True)), F(HUGE_OBJECTIVE)
    best = s.model()
    for _ in range(400):
        if hi - lo <= max(1, abs(lo)) / 10 ** 12:
            return Optimum("OPTIMAL", sign * lo, _values(best, var))
        t = lo + (hi - lo) / 2
        s.push()
        s.add(sign * goal > _q(t))
        r = s.check()
        if r == z3.sat:
            best = s.model()
            lo = sign * _number(best.eval(goal, model_completion=True))
        s.pop()
        if r == z3.unsat:
            hi = t
        elif r != z3.sat:
            return Truth("UNJUDGED")
    return Truth("UNJUDGED")


# ---------------------------------------------------------------- reading an answer

RENAMED = re.compile(r"Variable '([^']+)' gives column names that another variable gives; its columns are named '([^']+)' instead")


def column_value(solution, name, path, warnings=()):
    """A column's value as the path names it: Gurobi `y[1,2]`, HiGHS `y_1_2` (or the name a
    clash of flattened names gave the variable); the command lists nonzero values only."""
    base, _, rest = name.partition("[")
    idx = rest.rstrip("]").split("][") if rest else []
    if path == "gurobi":
        key = base + (f"[{','.join(idx)}]" if idx else "")
    else:
        renames = dict(m.groups() for w in warnings for m in [RENAMED.search(w)] if m)
        key = "_".join([renames.get(base, base)] + idx)
    if key in solution:
        return solution[key]
    return 0.0 if path == "command" else None


def _tol(lin, p, whole):
    """Slack a row over continuous columns may show at a reported point: the rounding of its
    terms and the solvers' feasibility tolerance; none where every column is whole."""
    if set(lin.terms) <= whole:
        return F(0)
    return F(1, 10 ** 6) + sum((abs(c * p[k]) for k, c in lin.terms.items()), abs(lin.const)) / 10 ** 9


def holds(f, p, model):
    """(can hold, can fail) of a formula at p, each comparison read with its slack either way."""
    if isinstance(f, Cmp):
        d = _side(model, f)
        v, t = d.value(p), _tol(d, p, {c.name for c in model.cols if c.kind != "float"})
        yes = {"<=": v <= t, ">=": v >= -t, "==": abs(v) <= t, "!=": v != 0, "<": v < t, ">": v > -t}[f.op]
        no = {"<=": v > -t, ">=": v < t, "==": v != 0, "!=": abs(v) <= t, "<": v >= -t, ">": v <= t}[f.op]
        return yes, no
    if isinstance(f, Not):
        yes, no = holds(f.a, p, model)
        return no, yes
    if isinstance(f, Bin):
        (at, af), (bt, bf) = holds(f.a, p, model), holds(f.b, p, model)
        return {"&&": (at and bt, af or bf), "||": (at or bt, af and bf), "=>": (af or bt, at and bf),
                "==": ((at and bt) or (af and bf), (at and bf) or (af and bt)),
                "!=": ((at and bf) or (af and bt), (at and bt) or (af and bf))}[f.op]
    if isinstance(f, Count):
        both = [holds(q, p, model) for q in f.parts]
        least = sum(1 for t, fl in both if not fl)
        most = sum(1 for t, fl in both if t)
        ks = range(least, most + 1)
        ok = {"<=": lambda n: n <= f.k, ">=": lambda n: n >= f.k, "==": lambda n: n == f.k,
              "!=": lambda n: n != f.k, "<": lambda n: n < f.k, ">": lambda n: n > f.k}[f.op]
        return any(ok(n) for n in ks), any(not ok(n) for n in ks)
    if isinstance(f, Reif):
        yes, no = holds(f.a, p, model)
        return (yes if p[f.b] == 1 else no), (no if p[f.b] == 1 else yes)
    if isinstance(f, Each) or isinstance(f, Flat) and f.op == "&&":
        both = [holds(q, p, model) for q in f.parts]
        return all(t for t, _ in both), any(fl for _, fl in both)
    if isinstance(f, Flat):
        both = [holds(q, p, model) for q in f.parts]
        return any(t for t, _ in both), all(fl for _, fl in both)
    if isinstance(f, Raw):
        v = f.ev(p)
        return v, not v
    raise TypeError(type(f).__name__)


def point_of(model, solution, path, warnings):
    """The reported point (integers rounded, continuous values exact), or (None, why)."""
    p = {}
    for c in model.cols:
        v = column_value(solution or {}, c.name, path, warnings)
        if v is None:
            return None, f"no value for {c.name}"
        if c.kind != "float":
            if abs(v - round(v)) > 1e-6:
                return None, f"{c.name} = {v!r} is not whole"
            v = round(v)
        p[c.name] = F(v)
    for name, lin in model.pins:
        v = column_value(solution or {}, name, path, warnings)
        if v is None:
            return None, f"no value for {name}"
        p[name] = F(v)
    return p, None


def point_faults(model, p):
    out = []
    for c in model.cols:
        v = p[c.name]
        lo, hi = (0, 1) if c.kind == "boolean" else (c.lo, c.hi)
        if (lo is not None and v < lo) or (hi is not None and v > hi):
            out.append(f"{c.name} = {float(v)!r} outside its bounds")
    for name, lin in model.pins:
        pinned = lin.value(p)
        if abs(p[name] - pinned) > F(1, 10 ** 6) + abs(pinned) / 10 ** 9:
            out.append(f"{name} = {float(p[name])!r} where its row gives {float(pinned)!r}")
    for r in list(model.rows) + list(model.hidden):
        if not holds(r, p, model)[0]:
            out.append(f"breaks `{r.text()}`")
    return out


# A warning that says the answer may be wrong or was not checked; the default big-M's notice
# ("no finite bounds ... falls back"), a renamed column or a data note is no such word.
DOUBT = re.compile(r"may be wrong|could not be checked|only within|may have feasible values|not certified|"
                   r"cannot be certified|could not certify|uncertified|not proven|only as the solver found", re.I)
LIMITS = ("TIME_LIMIT", "ITERATION_LIMIT", "INTERRUPTED")


def _near(a, b, rel):
    return abs(a - b) <= rel * max(1.0, abs(b))


def wrongness(model, truth, path, a):
    """None when the answer is the truth, else what is wrong with it."""
    status, objective = a["status"], a.get("objective")
    if status == "OPTIMAL":
        if truth.status not in ("OPTIMAL", "SUP"):
            return f"OPTIMAL {objective!r}, truth {truth.status}"
        t = float(truth.value)
        if objective is None:
            return f"OPTIMAL without an objective, truth {truth.status} {t!r}"
        if truth.status == "SUP":
            # a strict comparison kept a margin from its threshold: between the supremum and the
            # optimum with a wider margin, less the solvers' relative gap (or, where that has none,
            # no better than the supremum)
            sign = 1 if model.sense == "maximize" else -1
            floor = float(truth.tight) if truth.tight is not None else None
            if sign * objective > sign * t + 1e-6 * max(1.0, abs(t)) or \
                    (floor is not None and sign * objective < sign * floor - 1e-4 * max(1.0, abs(floor))):
                return f"OPTIMAL {objective!r}, truth a supremum {t!r} (with a margin {floor!r})"
        # within the solvers' own relative gap
        elif not _near(objective, t, 1e-4):
            return f"OPTIMAL {objective!r}, truth {truth.status} {t!r}"
        p, why = point_of(model, a.get("solution"), path, a.get("warnings", ()))
        if p is None:
            return f"OPTIMAL {objective!r} but {why}"
        faults = point_faults(model, p)
        if faults:
            return f"OPTIMAL {objective!r} at a point that " + "; ".join(faults[:3])
        at = float(_expand(model, model.objective).value(p))
        if not _near(objective, at, 1e-6) and not _near(at, objective, 1e-6):
            return f"OPTIMAL {objective!r}, but its point gives {at!r}"
        return None
    if status == truth.status:
        return None
    return f"{status} {str(a.get('message') or '')[:240]}, truth {truth.status} {truth.value}".replace("\n", " ")


def ruling(model, truth, path, a):
    """(kind, detail): kind "right", "warned", "refused" or "fault"."""
    if a["status"] == "hang":
        return "fault", f"no answer within {a['seconds']:.0f} s (killed)"
    if a["seconds"] > MINUTE:
        return "fault", f"{a['status']} after {a['seconds']:.0f} s"
    if a["status"].startswith("RAISE"):
        return "fault", f"{a['status']}: {str(a.get('message'))[:240]}"
    wrong = wrongness(model, truth, path, a)
    if wrong is None:
        return "right", None
    status, message = a["status"], str(a.get("message") or "")
    if status == "ERROR":
        if truth.status == "UNBOUNDED" and path in HIGHS_PATHS and "default big-M" in message:
            return "right", None
        # a refusal is of a finite optimum; an ERROR on a model with none says something untrue
        return ("refused" if truth.status in ("OPTIMAL", "SUP") else "fault"), wrong
    if status in LIMITS:
        return "fault", wrong + " (no limit was given)"
    doubts = [w for w in a.get("warnings", ()) if DOUBT.search(w)]
    if doubts and all("default big-M" in w for w in doubts) and within_default_m(truth):
        # the doubt is put beyond the default big-M, but the optimum has a point inside it
        return "fault", wrong + " (its warning blames the default big-M; the optimum has a point within it)"
    if doubts:
        return "warned", wrong
    return "fault", wrong


def within_default_m(truth, m=10 ** 6):
    point = getattr(truth, "point", None)
    return truth.status == "OPTIMAL" and point is not None and all(abs(v) <= m for v in point.values())


# ---------------------------------------------------------------- the paths

_COMMAND = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
WARNED_LINE = re.compile(r"^zemra: [^:]+: warning: (.*)$")


def _command(mod, dat, folder):
    p = subprocess.run([sys.executable, "-c", _COMMAND, mod, dat], capture_output=True, text=True, cwd=folder,
                       encoding="utf-8", timeout=3 * MINUTE,
                       env={**os.environ, "PYTHONPATH": os.pathsep.join(q for q in sys.path if q)})
    status, objective, solution = "NO STATUS", None, {}
    for line in p.stdout.splitlines():
        if line.startswith("Status: "):
            status = line.split(": ", 1)[1].strip()
        elif line.startswith("Objective: "):
            objective = float(line.split(": ", 1)[1])
        elif line.startswith("  ") and " = " in line:
            k, v = line.strip().split(" = ", 1)
            solution[k] = float(v)
    warnings = tuple(m.group(1) for line in p.stderr.splitlines() for m in [WARNED_LINE.match(line)] if m)
    if status == "NO STATUS":
        status = "ERROR"
    return {"status": status, "objective": objective, "solution": solution, "message": p.stdout + p.stderr,
            "warnings": warnings}


def answer(text, data, folder, path):
    """One path's answer to the model: status, objective, solution, message, warnings, seconds.
    No time limit is given: a path must end on its own."""
    from zemra.zemra_kernel import _solve_program, solve

    os.makedirs(folder, exist_ok=True)
    mod, dat = os.path.join(folder, "m.mod"), os.path.join(folder, "m.dat")
    with open(mod, "w", encoding="utf-8") as f:
        f.write(text)
    with open(dat, "w", encoding="utf-8") as f:
        f.write(data)
    start = time.monotonic()
    try:
        if path == "command":
            out = _command(mod, dat, folder)
        else:
            run = {"highs": lambda: solve(mod, dat, solver="highs"),
                   "program": lambda: _solve_program(mod, dat, solver="highs"),
                   "gurobi": lambda: solve(mod, dat, solver="gurobi")}[path]
            with contextlib.redirect_stdout(io.StringIO()):
                r = run()
            out = {"status": r["status"], "objective": r.get("objective_value"), "solution": r.get("solution"),
                   "message": r.get("message") or (r.get("stats") or {}).get("message") or "",
                   "warnings": tuple(r.get("warnings") or ())}
    except subprocess.TimeoutExpired:
        out = {"status": "hang", "objective": None, "solution": None, "message": "", "warnings": ()}
    except Exception as exc:
        out = {"status": f"RAISE {type(exc).__name__}", "objective": None, "solution": None, "message": str(exc),
               "warnings": ()}
    out["seconds"] = time.monotonic() - start
    return out


# ---------------------------------------------------------------- workers

def _serve(conn):
    # A worker answers jobs until its pipe closes; one stuck in native code is killed from outside.
    while True:
        try:
            job = conn.recv()
        except EOFError:
            return
        try:
            conn.send(("ok", answer(*job)))
        except BaseException as exc:  # noqa: B036 -- the parent reports whatever ended the work
            conn.send(("raise", f"{type(exc).__name__}: {exc}"))


_CTX = multiprocessing.get_context("forkserver")
_CTX.set_forkserver_preload(["exact", "scaled", "zemra.zemra_kernel"])


def run_paths(jobs, workers=2, deadline=2 * MINUTE):
    """Runs each (key, (text, data, folder, path)) in long-lived worker processes, at most
    `workers` at a time, and yields (key, answer); a job past the deadline is killed (its worker
    replaced) and answered as a "hang"."""
    pending, idle, busy, more = iter(jobs), [], {}, True

    def spawn():
        a, b = _CTX.Pipe()
        proc = _CTX.Process(target=_serve, args=(b,), daemon=True)
        proc.start()
        b.close()
        return a, proc

    try:
        while more or busy:
            while more and len(busy) < workers:
                job = next(pending, None)
                if job is None:
                    more = False
                    break
                conn, proc = idle.pop() if idle else spawn()
                conn.send(job[1])
                busy[conn] = (job, proc, time.monotonic())
            if not busy:
                break
            soonest = min(t for _, _, t in busy.values()) + deadline
            for conn in wait(list(busy), timeout=max(0.0, soonest - time.monotonic())):
                (key, args), proc, t0 = busy.pop(conn)
                try:
                    kind, value = conn.recv()
                except EOFError:
                    kind, value = "raise", f"worker ended with code {proc.exitcode}"
                    proc.join()
                else:
                    idle.append((conn, proc))
                if kind != "ok":
                    value = {"status": "RAISE worker", "objective": None, "solution": None, "message": value,
                             "warnings": (), "seconds": time.monotonic() - t0}
                yield key, value
            now = time.monotonic()
            for conn, ((key, args), proc, t0) in list(busy.items()):
                if now - t0 >= deadline:
                    del busy[conn]
                    proc.kill()
                    proc.join()
                    conn.close()
                    yield key, {"status": "hang", "objective": None, "solution": None, "message": "",
                                "warnings": (), "seconds": now - t0}
    finally:
        for conn, proc in [(c, p) for c, (_, p, _) in busy.items()] + idle:
            proc.kill()
            proc.join()
            conn.close()
