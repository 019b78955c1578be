"""Logical rows that meet large coefficients, judged exactly on every path.

Random models (see scaled_draw) and a table of small ones found wrong before, each judged by
exact enumeration with Fractions: zemra.solve with HiGHS in memory, the generated SciPy program
run, and the generated gurobipy program must each give the true status and optimum (1e-9 of its
size) at a point that keeps every row as written once its integers are rounded. A wrong answer
passes only as "refused" (an ERROR saying the answer does not hold as written, or naming the
default big-M where a logical row meets a column with no bound on some side) or "warned" (a
warning naming the logical row no double-precision solve decides); both are counted and shown.
Each model's solves run in a worker process (two at a time): one past its deadline is killed and
reported as a hang, which fails, so a solver that ignores its time limit cannot hold up the run.

ZEMRA_SCALED_MODELS sets the number of random models per seed (200 in CI), ZEMRA_SCALED_SEED adds
a seed and ZEMRA_SCALED_ALL=1 lists every wrong answer instead of stopping at the third."""

import datetime
import multiprocessing
import os
import random
import time
from multiprocessing.connection import wait
from fractions import Fraction as F

import pytest

import scaled_draw
from scaled import PATHS, run_in_worker, Bin, Cmp, Col, Count, Model, Raw, Reif, Truth, answers_of, cmp, enumerate_truth, lin, sum_of, verdict

pytest.importorskip("gurobipy")
pytest.importorskip("zemra.apigen")

FIXED_SEED = 20261214
ROTATING_SEED = int(datetime.date.today().strftime("%Y%m%d")) * 17 + 9
N_MODELS = int(os.environ.get("ZEMRA_SCALED_MODELS", "200"))
EXTRA_SEED = os.environ.get("ZEMRA_SCALED_SEED")
MAX_WRONG = 10 ** 9 if os.environ.get("ZEMRA_SCALED_ALL") else 3
SEEDS = [FIXED_SEED, ROTATING_SEED] + ([int(EXTRA_SEED)] if EXTRA_SEED else [])
# Far above a normal model's three solves (seconds): only a solve stuck in native code reaches it.
DEADLINE = 120.0
WORKERS = 2
# Workers fork from a server that has loaded zemra but never solved: a fork of this process,
# whose solver threads may hold locks, could hang in the child.
_FORK = multiprocessing.get_context("forkserver")
_FORK.set_forkserver_preload(["scaled", "zemra.zemra_kernel"])


def bounded(jobs, workers=WORKERS, deadline=DEADLINE):
    """Runs each (key, fn, args) in a forked process, at most `workers` at a time, and yields
    (key, (kind, value)) as they end: kind "ok" (fn's value), "raise" or "hang" (killed at the
    deadline). Workers still running when the caller stops are killed."""
    pending, running = iter(jobs), {}
    more = True
    try:
        while more or running:
            while more and len(running) < workers:
                job = next(pending, None)
                if job is None:
                    more = False
                    break
                key, fn, args = job
                r, w = _FORK.Pipe(duplex=False)
                p = _FORK.Process(target=run_in_worker, args=(w, fn, args), daemon=True)
                p.start()
                w.close()
                running[r] = (key, p, time.monotonic() + deadline)
            if not running:
                break
            soonest = min(t for _, _, t in running.values())
            ready = wait(list(running), timeout=max(0.0, soonest - time.monotonic()))
            for r in ready:
                key, p, _ = running.pop(r)
                try:
                    result = r.recv()
                except EOFError:
                    result = ("raise", f"worker ended with code {p.exitcode}")
                r.close()
                p.join()
                yield key, result
            now = time.monotonic()
            for r, (key, p, t) in list(running.items()):
                if now >= t:
                    del running[r]
                    p.kill()
                    p.join()
                    r.close()
                    yield key, ("hang", None)
    finally:
        for r, (_, p, _) in running.items():
            p.kill()
            p.join()
            r.close()


def judged(model, truth, folder):
    """judge() with the solves in a worker: {path: verdict}, or {"all": fault} for a raise or hang."""
    (_, (kind, value)), = bounded([(0, answers_of, (model.text(), model.data, folder))], workers=1)
    if kind != "ok":
        return {"all": f"{kind} {value or ''}".strip()}
    return {path: verdict(model, truth, *a) for path, a in value.items()}


def box(name, lo, hi, kind="int"):
    return Col(name, kind, lo, hi)


def bounds(*cols):
    return [cmp(f"{c.name} >= {c.lo}") for c in cols if c.kind == "int"] + \
        [cmp(f"{c.name} <= {c.hi}") for c in cols if c.kind == "int"]


def pin(name, form):
    return Cmp(lin(name), "==", form)


def decls(cols, floats=()):
    return " ".join(f"dvar {c.kind} {c.name};" for c in cols) + "".join(f" dvar float {w};" for w in floats)


def scaled_count():
    x, y = box("x", -2, 1), box("y", -2, 0)
    w = lin("1000000*x + y + 3")
    return Model(decls([x, y], ["w"]), "maximize", lin("1000*y + x"),
                 bounds(x, y) + [pin("w", w), Count([cmp("2*w == -3999998"), cmp("1000*w >= 1001"), cmp("0.5*w <= 500000.5")], "<=", 2)],
                 [x, y], [("w", w)], name="count of scaled comparisons")


def scaled_either_or(with_y):
    x, z = box("x", -1, 2), box("z", -1, 2)
    y = box("y", 0, 3)
    b1, b2 = box("b1", 0, 1, "boolean"), box("b2", 0, 1, "boolean")
    ints = [x, y, z] if with_y else [x, z]
    w = lin("2500*x + 0*y + 0.5" if with_y else "2500*x + 0.5")
    rows = bounds(*ints) + [pin("w", w)]
    if with_y:
        rows.append(Bin("||", Bin("||", cmp("1000000*z + 1000000*y != -1000000"), cmp("b2 == 1")),
                        Bin("&&", cmp("1000000*w + 2.5*y == -2499500001"), cmp("1000*z == 2001"))))
    rows += [cmp("1000000*w >= 500001"), Bin("=>", cmp("-1*z + 1000*x > 1998"), cmp("b2 == 1"))]
    return Model(decls(ints + [b1, b2], ["w"]), "minimize", lin("-5*b1 + 3*x + 1*z"), rows,
                 ints + [b1, b2], [("w", w)], name="either-or over scaled sides" if with_y else "implication beside a scaled bound")


def trucks():
    trucks = Col("trucks", "int", 0, None, "open")
    cost = lin("1000000000 * trucks".replace(" * ", "*"))
    return Model("dvar int+ trucks; dvar float+ cost;", "maximize", lin("10*trucks - cost/1000000000"),
                 [pin("cost", cost), cmp("cost <= 2999999999")], [trucks], [("cost", cost)],
                 hidden=[cmp("cost >= 0")], name="cost pinned at 1e9 a truck")


def million_multiples():
    # k >= 0 and 1000000 * (k1 + k2 + k3) <= 2999999.5: every k within 0..2, so 0..3 holds them all
    ks = [box(f"k[{i}]", 0, 3) for i in (1, 2, 3)]
    z = sum_of("sum(i in 1..3) 1000000*k[i]", {c.name: 1000000 for c in ks})
    return Model("dvar int+ k[1..3]; dvar float z;", "maximize", lin("z"),
                 [pin("z", z), cmp("z <= 2999999.5")], ks, [("z", z)], name="1e6 multiples under a half")


def grid_reifications():
    x, y, z = box("x", 0, 4), box("y", -2, 2), box("z", 0, 4)
    b1, b2 = box("b1", 0, 1, "boolean"), box("b2", 0, 1, "boolean")
    return Model(decls([x, y, z, b1, b2]), "minimize", lin("-1*b2 + 0.5*b1 + 3*z"),
                 bounds(x, y, z) + [Reif("b2", cmp("1000000*x > 2000000")), Reif("b2", cmp("1000*y == 2000"))],
                 [x, y, z, b1, b2], [], name="reified 1e6 grid comparisons")


def not_equal_near_4e9():
    x, y = box("x", 0, 4), box("y", 0, 4)
    w = lin("1000000*x + 0.5*y")
    return Model(decls([x, y], ["w"]), "maximize", lin("x"), bounds(x, y) + [pin("w", w), cmp("1000*w != 7")],
                 [x, y], [("w", w)], name="!= over terms near 4e9")


def implied_sum():
    """(u >= 1) => (sum w[i] * x[i] <= 19) with w[5] = 1000000 and x[i] <= 100: u = 0 voids it."""
    xs = [Col(f"x[{i}]", "int", None, 100, "far") for i in range(1, 6)]
    u = Col("u", "float", None, None, "free")
    weights = [0, 1, -1, 0, 1000000]
    total = sum_of("sum(i in I) w[i] * x[i]", {f"x[{i + 1}]": c for i, c in enumerate(weights)})
    cap = Raw("forall(i in I) x[i] <= 100", lambda p: all(p[f"x[{i}]"] <= 100 for i in range(1, 6)))
    return Model("range I = 1..5; float w[I] = [0, 1, -1, 0, 1000000]; dvar int x[I]; dvar float u;",
                 "maximize", sum_of("sum(i in I) x[i]", {c.name: 1 for c in xs}),
                 [Bin("=>", cmp("u >= 1"), Cmp(total, "<=", lin("19"))), cap], xs + [u], [],
                 bigm=True, name="implication over a 1e6-weighted sum")


def ray_ne():
    """A != row over four free integers: x[3] alone runs to +inf with the row kept."""
    xs = [Col(f"x[{i}]", "int", None, None, "open") for i in range(1, 5)]
    form = lin("1000000*x[1] + x[2] - x[3] + 2.5*x[4]")
    return Model("dvar int x[1..4];", "minimize", form, [cmp("1000000*x[1] + x[2] - x[3] + 2.5*x[4] != 49")],
                 xs, [], bigm=True, name="!= over free integers")


def ray_u():
    z = Col("z", "int", None, None, "open")
    u = Col("u", "float", None, None, "free")
    return Model("dvar float u; dvar int z;", "minimize", lin("3*u"),
                 [Bin("=>", cmp("u >= 1"), cmp("-3*z <= 29")), cmp("u <= 1000"), cmp("z <= 100")],
                 [u, z], [], bigm=True, name="free column voiding an implication")


def subscript_read(keyed):
    """sum(j) d[q[j]] * x[j]: the read inside the subscript is a value like any other."""
    # x is continuous; the optimum (4, 6/5) is a vertex on the grid of tenths walked here
    tenths = tuple(F(k, 10) for k in range(0, 41))
    xs = [Col(f"x[{j}]", "float", 0, 4, "grid", tenths) for j in (1, 2)]
    total = sum_of("sum(j in 1..2) d[q[j]] * x[j]", {"x[1]": 1, "x[2]": 5})
    data = "d = #[1: 1, 2: 2, 3: 5]#; q = #[1: 1, 2: 3]#;\n" if keyed else "d = [1, 2, 5]; q = [1, 3];\n"
    return Model("range I = 1..3; float d[I] = ...; int q[1..2] = ...; dvar float+ x[1..2];", "maximize",
                 sum_of("sum(j in 1..2) x[j]", {"x[1]": 1, "x[2]": 1}),
                 [Raw("c: " + Cmp(total, "<=", lin("10")).text(), Cmp(total, "<=", lin("10")).ev),
                  Raw("forall(j in 1..2) x[j] <= 4", lambda p: p["x[1]"] <= 4 and p["x[2]"] <= 4)],
                 xs, [], data=data, name="d[q[j]] " + ("keyed" if keyed else "list"))


def array_read_subscript():
    """y[p[j]] in a sum: the array read is the index value."""
    ys = [box(f"y[{j}]", 0, 3) for j in (1, 2)]
    return Model("int p[1..2] = ...; float e[1..2] = ...; dvar int y[1..2];", "maximize",
                 sum_of("sum(j in 1..2) e[j] * y[p[j]]", {"y[2]": 2}),
                 [Raw("forall(j in 1..2) y[j] <= 3", lambda p: p["y[1]"] <= 3 and p["y[2]"] <= 3),
                  Raw("forall(j in 1..2) y[j] >= 0", lambda p: p["y[1]"] >= 0 and p["y[2]"] >= 0)],
                 ys, [], data="p = [2, 2]; e = [1, 1];\n", name="array read as a subscript")


def pinned_plain_row():
    """1000000*w >= t with w == 1000000*x + 3: a pin kept within 1e-6 breaks the row by a whole unit."""
    x = box("x", -1, 1)
    w = lin("1000000*x + 3")
    return Model(decls([x], ["w"]), "maximize", lin("-x"), bounds(x) + [pin("w", w), cmp("1000000*w >= -999996999999.75")],
                 [x], [("w", w)], name="1e6 times a pinned column, plain row")


def pinned_strict_row():
    x = box("x", 0, 1)
    w = lin("1000000*x + 0.25")
    return Model(decls([x], ["w"]), "maximize", lin("x"),
                 bounds(x) + [pin("w", w), Bin("||", cmp("1000000*w < 1000000250000"), cmp("x >= 5"))],
                 [x], [("w", w)], name="1e6 times a pinned column, strict")


def coefficients_near_1e15():
    x0, x1 = box("x0", -1, 1), box("x1", 0, 1)
    w = lin("1000000000*x0 + 2.5*x1 - 0.5")
    return Model(decls([x0, x1], ["w0"]), "maximize", lin("2*x0 + 2*x1"),
                 bounds(x0, x1) + [pin("w0", w), Bin("=>", cmp("1000000*w0 + x0 > -500001"), cmp("1000000*w0 + x1 > -499999"))],
                 [x0, x1], [("w0", w)], name="1e6 times a column pinned at 1e9")


def parity_implication():
    """The antecedent always holds (1000000*z0 - 2*x0 is even), so z0 <= -1 - x1 / 2: z0 = -1."""
    x0, x1 = box("x0", 1, 3), box("x1", 0, 2)
    z0 = Col("z0", "int", None, None, "open")
    v = lin("1000*z0 + 0.5")
    return Model(decls([x0, x1, z0], ["v"]), "maximize", lin("-x1"),
                 bounds(x0, x1) + [pin("v", v), Bin("=>", cmp("1000000*z0 - 2*x0 != -1"), cmp("2*z0 + x1 <= -1"))],
                 [x0, x1, z0], [("v", v)], bigm=True, name="free integer behind an implication that always applies")


def implication_never_applying():
    """x0 > 1 never holds, so the consequent over terms near 2e12 binds nothing."""
    x0, x1 = box("x0", -2, 0), box("x1", -2, 2)
    w = lin("1000000000*x1 - 0.5")
    return Model(decls([x0, x1], ["w0"]), "minimize", lin("x0 - 2.5*x1"),
                 bounds(x0, x1) + [pin("w0", w), Bin("=>", cmp("x0 > 1"), cmp("1000*w0 >= -1000000000500"))],
                 [x0, x1], [("w0", w)], name="implication never applying over terms near 2e12")


def not_equal_near_1e12():
    """x = 1, y = 3 meets the excluded value exactly: 1000*w + y == 1000000000003."""
    x, y = box("x", 0, 1), box("y", 0, 3)
    w = lin("1000000000*x")
    return Model(decls([x, y], ["w"]), "maximize", lin("x + y"),
                 bounds(x, y) + [pin("w", w), cmp("1000*w + y != 1000000000003")],
                 [x, y], [("w", w)], name="!= over terms near 1e12")



def optimum_on_a_1e9_row():
    """x0 = -1 puts 0.5*w0 exactly on its bound: presolve cut that point off."""
    x0, x2 = box("x0", -1, 0), box("x2", -3, 0)
    w = lin("1000000000*x0 + x2 - 1000")
    return Model(decls([x0, x2], ["w0"]), "maximize", lin("-x0 - 3*x2"),
                 bounds(x0, x2) + [pin("w0", w), cmp("0.5*w0 >= -500000501.5")],
                 [x0, x2], [("w0", w)], name="optimum on a row of terms near 1e9")


def column_pinned_at_1e9_beside_a_reified_not_equal():
    """x2 = 1 pins w0 near 1e9; the usual tolerances, with presolve or without, cut it off."""
    x0, x1, x2 = box("x0", -1, 0), box("x1", -3, 1), box("x2", -3, 1)
    b0 = box("b0", 0, 1, "boolean")
    w = lin("1000000000*x2 + 2.5*x1 + 3")
    rows = bounds(x0, x1, x2) + [pin("w0", w), cmp("w0 >= -3000000005"), cmp("w0 <= 1000000006"),
                                 Reif("b0", cmp("1000000*x0 != 0")),
                                 Bin("||", cmp("2*w0 <= -1999999996"), Bin("||", cmp("w0 > -3000000005.5"), cmp("b0 == 1"))),
                                 cmp("2500*x0 - x2 != -2503")]
    return Model(decls([x0, x1, x2, b0], ["w0"]), "maximize", lin("-x1 + 3*x2 + 2*b0"), rows,
                 [x0, x1, x2, b0], [("w0", w)], name="column pinned at 1e9 beside a reified !=")


def said(left, op, right):
    """A comparison written with its sides in parentheses."""
    row = cmp(f"{left} {op} {right}")
    row.left.text, row.right.text = f"({row.left.text})", f"({row.right.text})"
    return row


def bounded_called_unbounded():
    """Every column has a bound (w0 through its pin): presolve called it unbounded with the optimum in hand."""
    x0, x1, x2 = box("x0", 1, 5), box("x1", -1, 2), box("x2", -1, 0)
    b0, b1 = box("b0", 0, 1, "boolean"), box("b1", 0, 1, "boolean")
    w = lin("1000000000*x0 + 2.5*x1 + 0.25")
    return Model(decls([x0, x1, x2, b0, b1], ["w0"]), "minimize", lin("2*x1 + 3*b0 + b1 + w0"),
                 [cmp("x0 >= 1"), cmp("5 >= x0"), said("x1", ">=", "-1"), cmp("x1 <= 2"), cmp("x2 >= -1"), cmp("0 >= x2"),
                  pin("w0", w), cmp("w0 >= 999999997"), cmp("w0 <= 5000000006"),
                  Reif("b1", Bin("||", cmp("1000*w0 != 2000000000249.5"), cmp("w0 > 3000000004.25")))],
                 [x0, x1, x2, b0, b1], [("w0", w)], name="bounded columns called unbounded")


def free_integer_past_a_count():
    """z0 -> -inf keeps every row (u < 0.5 voids the implication, -3*z0 < 19 turns false in the
    count): the search with presolve ran the whole limit without telling."""
    x0, x1 = box("x0", 0, 2), box("x1", 1, 5)
    z0, z1 = Col("z0", "int", None, None, "open"), Col("z1", "int", None, None, "open")
    u = Col("u", "float", None, None, "free")
    return Model(decls([x0, x1, z0, z1, u]), "minimize", lin("-2*x0 + 3*z0 - z1"),
                 [cmp("0 <= x0"), said("x0", "<=", "2"), cmp("x1 >= 1"), cmp("5 >= x1"), cmp("z1 <= 999999"),
                  Bin("=>", Bin("&&", cmp("u >= 0.5"), cmp("-3*z0 >= 0")), cmp("2*z1 + x0 <= 0.5")),
                  Bin("==", Bin("==", cmp("2*z1 >= 49"), cmp("2500*x0 < 2500.5")), cmp("-1000000*x1 - 1000000*x0 == -6000000")),
                  Count([cmp("x0 < 2.5"), cmp("-2500*x1 - x0 <= -7500"), cmp("-3*z0 < 19")], "<=", 2)],
                 [x0, x1, z0, z1, u], [], bigm=True, name="free integer past a count")


def ray_called_optimal():
    """x0 = x1 = 1 voids the implication, z1 <= -1000 and u > 0.5 keep the count at 0: z0 -> -inf.
    Searches with presolve and without it called it optimal; one with numerical care, unbounded."""
    x0, x1 = box("x0", -3, 1), box("x1", -3, 1)
    z0, z1 = Col("z0", "int", None, None, "open"), Col("z1", "int", None, None, "open")
    u = Col("u", "float", None, None, "free")
    return Model(decls([x0, x1, z0, z1, u]), "maximize", lin("-2*x0 - 3*z0 + 2*z1"),
                 [cmp("x0 >= -3"), cmp("1 >= x0"), cmp("x1 >= -3"), cmp("1 >= x1"),
                  Bin("=>", cmp("1000000*x0 + x1 < 999999"), cmp("2*z0 + x1 >= 0.5")),
                  Count([cmp("1000*z1 + 1000000*x1 >= 19"), cmp("u <= 0.5"), cmp("u <= 0")], "<=", 0),
                  Bin("||", cmp("2*z1 + x0 != 29"), cmp("1000000*z0 > -1"))],
                 [x0, x1, z0, z1, u], [], bigm=True, name="ray called optimal")



def ray_past_the_far_m():
    """z0 -> -inf keeps every row; the default big-M stops z0 at 0 and the solve at a far M called
    z0 = 0 optimal too, where the second look's solves see z0 = -999."""
    x0 = box("x0", -3, 0)
    z0 = Col("z0", "int", None, None, "open")
    v = lin("1000000*z0")
    return Model(decls([x0, z0], ["v"]), "maximize", lin("x0 - 3*z0"),
                 bounds(x0) + [pin("v", v), Count([cmp("-3*z0 + x0 == 19"), cmp("1000*v <= 0.5")], "<=", 1),
                               Bin("=>", Bin("||", cmp("z0 >= 2000000"), cmp("z0 > 1")), cmp("v != 0")),
                               Bin("=>", cmp("1000*v < 0"), cmp("1000*v <= 1000000"))],
                 [x0, z0], [("v", v)], bigm=True, name="ray past the far big-M")


def optimum_past_a_count_on_a_1e9_pin():
    """x0 = 3 (w0 near 3e9) meets the count through b0 and x1 >= 0: presolve gave 3, and a solve
    without it started from that point kept it; one from scratch found 12."""
    x0, x1, b0 = box("x0", -1, 3), box("x1", -1, 1), box("b0", 0, 1, "boolean")
    w0, w1 = lin("1000000000*x0 + 0.5*x1"), lin("1000000000*x0 + 0.25")
    return Model(decls([x0, x1, b0], ["w0", "w1"]), "maximize", lin("3*x0 - 2*x1 + 3*b0"),
                 [said("x0", ">=", "-1"), cmp("x0 <= 3"), said("x1", ">=", "-1"), cmp("x1 <= 1"), pin("w0", w0), pin("w1", w1),
                  Count([cmp("b0 != 0"), cmp("1000000*x1 >= 0"), cmp("2*w0 <= -2")], ">=", 2)],
                 [x0, x1, b0], [("w0", w0), ("w1", w1)], name="optimum past a count on a 1e9 pin")


def feasible_called_infeasible_near_3e9():
    """w0 == 1000000000*x0 + 3 under a count and two implications: every usual solve called it
    infeasible; x0 = 3, x1 = 1 keeps every row."""
    x0, x1 = box("x0", -1, 3), box("x1", -2, 1)
    w0 = lin("1000000000*x0 + 3")
    return Model(decls([x0, x1], ["w0"]), "minimize", lin("-x0 - x1 + w0/1000"),
                 [cmp("x0 >= -1"), said("x0", "<=", "3"), said("x1", ">=", "-2"), cmp("x1 <= 1"), pin("w0", w0),
                  Count([cmp("2500*x0 <= 5000"), cmp("2*w0 != 4000000005.5"), cmp("1000*x1 >= -2000")], "<=", 2),
                  Bin("=>", cmp("w0 + 1000*x1 > -1000000997"), cmp("1000000*x0 + 1000000*x1 < 2000000.5")),
                  Bin("=>", Bin("&&", cmp("2500*x0 < -2"), cmp("1000*w0 != 3000000002999")), cmp("0.5*w0 != -499998998.5"))],
                 [x0, x1], [("w0", w0)], name="feasible called infeasible near 3e9")


def slipped_pin_under_1e6():
    """x0 = -1 breaks 1000000*w1 >= -9999749999.5 by 0.5, which an integer left 5e-8 off -1
    hides: the usual solves found only that point and the checks refused it (HiGHS now finds
    -7/4 in the second look's exact search, its slips repaired at its own tolerances)."""
    x0, x1, b0 = box("x0", -2, 0), box("x1", -2, 1), box("b0", 0, 1, "boolean")
    w0 = lin("1000000000*x0 + 0.5*x1 - 0.5")
    w1 = lin("10000*x0 - x1 + 0.25 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1")
    return Model(decls([x0, x1, b0], ["w0", "w1"]), "minimize", lin("-2*x1 + w1"),
                 [said("x0", ">=", "-2"), cmp("0 >= x0"), cmp("x1 >= -2"), cmp("1 >= x1"), pin("w0", w0), pin("w1", w1),
                  cmp("1000000*w1 >= -9999749999.5"), Reif("b0", cmp("1000000000*x1 >= -3000000000"))],
                 [x0, x1, b0], [("w0", w0), ("w1", w1)], name="slipped pin under 1e6")


def worse_optimum_on_a_1e9_pin():
    """w0 == 1000000000*x1 + x0 (written as a long chain): the answer 2000002 was worse than the
    optimum 1999995.994 that other settings find."""
    x0, x1 = box("x0", 0, 4), box("x1", -3, -2)
    w0 = lin("1000000000*x1 + x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0 - x0 + x0")
    w1 = lin("2500*x0 - 1000 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1")
    return Model(decls([x0, x1], ["w0", "w1"]), "minimize", lin("-2*x0 - x1 - w0/1000"),
                 [cmp("x0 >= 0"), cmp("4 >= x0"), said("x1", ">=", "-3"), cmp("x1 <= -2"), pin("w0", w0), pin("w1", w1),
                  Bin("=>", cmp("x0 - x1 != 2"), cmp("0.5*w1 + 1000*x0 != 8499"))],
                 [x0, x1], [("w0", w0), ("w1", w1)], name="worse optimum on a 1e9 pin")

def reified_equality_at_2e9():
    """b0 == (1000000000*x0 == 2000000000) under an exact count: every solve but one with
    presolve and numerical care kept 12 for 16."""
    x0, x1, x2, b0 = box("x0", 1, 3), box("x1", -1, 2), box("x2", -1, 3), box("b0", 0, 1, "boolean")
    w0 = lin("1000000000*x1 + 2.5*x0 + 0.5")
    return Model(decls([x0, x1, x2, b0], ["w0"]), "maximize", lin("3*x0 + 2*x1 - 3*x2"),
                 [cmp("x0 >= 1"), said("x0", "<=", "3"), cmp("-1 <= x1"), cmp("2 >= x1"), cmp("-1 <= x2"), cmp("3 >= x2"),
                  pin("w0", w0), Bin("=>", cmp("w0 == 4"), cmp("w0 + x2 == 8.25")),
                  Reif("b0", cmp("1000000000*x0 == 2000000000")),
                  Count([cmp("b0 != 0"), cmp("1000000*x2 <= 1000000.5"), cmp("1000*x1 != 2000.5")], "==", 2)],
                 [x0, x1, x2, b0], [("w0", w0)], name="reified equality at 2e9")


def reified_strict_row_over_a_1e9_pin():
    """b0 == (1000*w0 + x0 < 250.5) with w0 == 1000000000*x0 + 0.25: 1 for -2 (x0 = 1, b0 = 0)."""
    x0, x1, x2, b0 = box("x0", -3, 1), box("x1", 0, 2), box("x2", 1, 2), box("b0", 0, 1, "boolean")
    w0 = lin("1000000000*x0 + 0.25")
    return Model(decls([x0, x1, x2, b0], ["w0"]), "minimize", lin("-2*x0 + 2*x1 + b0"),
                 [cmp("x0 >= -3"), cmp("x0 <= 1"), cmp("0 <= x1"), said("x1", "<=", "2"), cmp("x2 >= 1"), cmp("x2 <= 2"),
                  pin("w0", w0), Reif("b0", cmp("1000*w0 + x0 < 250.5"))],
                 [x0, x1, x2, b0], [("w0", w0)], name="reified strict row over a 1e9 pin")

def infeasible_but_for_1e14_of_x0():
    """Infeasible (w0 != -2999999998.5 leaves x0 = -2, where 1000*w0 < ... fails): the LP with the
    integers held left x0 1e-14 off -3, which the weight 1e9 turned into the strictness margin."""
    x0, x1 = box("x0", -3, -2), box("x1", 1, 2)
    ys = [box(f"y[{j}]", 0, 1) for j in (1, 2, 3)]
    w0 = lin("1000000000*x0 + 1.5")
    total = sum_of("sum(j in 1..3) d[q[j]] * y[j]", {"y[1]": -1, "y[2]": -1, "y[3]": -1})
    rows = [said("x0", ">=", "-3"), cmp("x0 <= -2"), cmp("1 <= x1"), said("x1", "<=", "2"),
            Raw("forall(j in 1..3) y[j] >= 0", lambda p: all(p[f"y[{j}]"] >= 0 for j in (1, 2, 3))),
            Raw("forall(j in 1..3) y[j] <= 1", lambda p: all(p[f"y[{j}]"] <= 1 for j in (1, 2, 3))),
            pin("w0", w0), cmp("w0 != -2999999998.5"),
            Bin("=>", Cmp(total, "<", lin("-1")), cmp("1000*w0 != -2999999998500")),
            Bin("&&", Bin("!=", cmp("2500*y[3] != 0"), cmp("w0 == -1999999998.5")), cmp("1000*w0 < -2999999998499.5")),
            Count([Cmp(total, "!=", lin("0")), cmp("1000*y[3] - y[1] < -1001")], ">=", 1)]
    return Model("dvar int x0; dvar int x1; dvar int y[1..3]; float d[1..2] = ...; int q[1..3] = ...; dvar float w0;",
                 "minimize", lin("-2*x1 - y[1] - y[3]"), rows, [x0, x1] + ys, [("w0", w0)],
                 data="d = [-1, 1000000];\nq = #[1: 1, 2: 1, 3: 1]#;\n", name="infeasible but for 1e-14 of x0")


FIXED = [
    (scaled_count, ("OPTIMAL", 1)), (lambda: scaled_either_or(True), ("OPTIMAL", -3)), (lambda: scaled_either_or(False), ("OPTIMAL", -3)),
    (trucks, ("OPTIMAL", 18)), (million_multiples, ("OPTIMAL", 2000000)), (grid_reifications, ("OPTIMAL", -1)), (not_equal_near_4e9, ("OPTIMAL", 4)),
    (implied_sum, ("OPTIMAL", 500)), (ray_u, ("UNBOUNDED", None)),
    (lambda: subscript_read(False), ("OPTIMAL", F(26, 5))), (lambda: subscript_read(True), ("OPTIMAL", F(26, 5))),
    # found by the random draw below
    (array_read_subscript, ("OPTIMAL", 6)), (pinned_plain_row, ("OPTIMAL", 0)), (pinned_strict_row, ("OPTIMAL", 0)),
    (coefficients_near_1e15, ("OPTIMAL", 4)), (parity_implication, ("OPTIMAL", 0)),
    (implication_never_applying, ("OPTIMAL", -7)), (not_equal_near_1e12, ("OPTIMAL", 3)),
    (optimum_on_a_1e9_row, ("OPTIMAL", 10)), (column_pinned_at_1e9_beside_a_reified_not_equal, ("OPTIMAL", 8)),
    (bounded_called_unbounded, ("OPTIMAL", F(3999999987, 4))), (free_integer_past_a_count, ("UNBOUNDED", None)),
    (ray_called_optimal, ("UNBOUNDED", None)), (ray_past_the_far_m, ("UNBOUNDED", None)),
    (optimum_past_a_count_on_a_1e9_pin, ("OPTIMAL", 12)), (feasible_called_infeasible_near_3e9, ("OPTIMAL", F(2999998003, 1000))),
    (slipped_pin_under_1e6, ("OPTIMAL", F(-7, 4))), (worse_optimum_on_a_1e9_pin, ("OPTIMAL", F(999997997, 500))),
    (reified_equality_at_2e9, ("OPTIMAL", 16)), (reified_strict_row_over_a_1e9_pin, ("OPTIMAL", -2)),
    (infeasible_but_for_1e14_of_x0, ("INFEASIBLE", None)),
]


# Answers that are wrong but flagged as such: no double-precision solve decides these rows, so
# the path warns (naming the row) or refuses; a regression to a silent answer fails.
HIGHS_WARNED = {"highs": "warned", "program": "warned"}
ALL_WARNED = dict(HIGHS_WARNED, gurobi="warned")
FLAGGED = {
    "1e6 times a pinned column, plain row": {"highs": "refused", "program": "refused"},
    "1e6 times a pinned column, strict": ALL_WARNED,
    "!= over terms near 1e12": ALL_WARNED,
    # Gurobi finds the optimum -7/4, but a looser solve's better point (x0 = -1, off by 0.5 as
    # written) leaves it unproven: it says no optimum is proven. HiGHS's search at the tightest
    # tolerances finds it too, and there a looser look's point that fails as written does not count.
    "slipped pin under 1e6": {"gurobi": "refused"},
    # w0 is held at -2e9 by 1e9*x0: HiGHS's "infeasible" there is checked with w0 shifted near zero,
    # whose point holds within rounding of terms of 3e12 (the model is infeasible by 1e-14 of x0):
    # an ERROR showing it, beside the warnings that no solver can decide these comparisons
    "infeasible but for 1e-14 of x0": {"highs": "warned", "program": "warned"},
}
# The default big-M on free columns: the true answer, or an ERROR naming the big-M.
EITHER = {"implication over a 1e6-weighted sum", "!= over free integers", "free integer past a count", "ray called optimal",
          "ray past the far big-M"}


@pytest.mark.parametrize("make, worked", FIXED, ids=[m().name for m, _ in FIXED])
def test_found_cases(tmp_path, make, worked):
    model = make()
    truth = enumerate_truth(model)
    assert (truth.status, truth.value) == worked  # enumeration agrees with the hand-worked truth
    expect = FLAGGED.get(model.name, {})
    got = judged(model, truth, tmp_path)
    allowed = lambda p, v: v is None or (model.name in EITHER and v == "refused")
    wrong = {p: v for p, v in got.items() if v != expect.get(p) and not (p not in expect and allowed(p, v))}
    assert not wrong, f"{wrong}\n{model.text()}{model.data}"


def test_free_integers_behind_a_not_equal(tmp_path):
    """No enumeration reaches four free columns in one row: the ray x[3] -> +inf (the others 0)
    keeps the row and drives the objective down without end."""
    model = ray_ne()
    for t in (10, 10 ** 6, 10 ** 12):
        p = {"x[1]": 0, "x[2]": 0, "x[3]": t, "x[4]": 0}
        assert model.feasible(p) and model.objective.value(p) == -t
    got = judged(model, Truth("UNBOUNDED"), tmp_path)
    wrong = {p: v for p, v in got.items() if v not in (None, "refused")}
    assert not wrong, f"{wrong}\n{model.text()}"


def run_draw(tmp_path, seed, count):
    """Draws count models from seed; returns the wrong answers (texts) and the tallies: truths,
    and per path right / warned / refused / wrong, and hangs (whole cases)."""
    rng = random.Random(seed)
    wrong, tally = [], {"unjudged": 0, "hang": 0}
    for path in PATHS:
        tally[path] = {"right": 0, "warned": 0, "refused": 0, "wrong": 0}

    def jobs():
        # drawn and judged exactly here, solved in the workers
        for n in range(count):
            model = scaled_draw.draw(random.Random(rng.getrandbits(32)))
            truth = enumerate_truth(model)
            if truth.status == "UNJUDGED":
                tally["unjudged"] += 1
                continue
            tally[truth.status] = tally.get(truth.status, 0) + 1
            yield (n, model, truth), answers_of, (model.text(), model.data, tmp_path / f"case{n}")

    for (n, model, truth), (kind, value) in bounded(jobs()):
        text = f" ({model.name})\n--- model ---\n{model.text()}--- data ---\n{model.data}--- truth: {truth.status} {truth.value}"
        if kind != "ok":
            tally[kind] = tally.get(kind, 0) + 1  # "hang" or "raise": the case fails either way
            wrong.append(f"case {n}: {kind} {value or ''}" + text)
        else:
            verdicts = {path: verdict(model, truth, *a) for path, a in value.items()}
            for path, v in verdicts.items():
                tally[path][v if v in ("warned", "refused") else "right" if v is None else "wrong"] += 1
            bad = {p: v for p, v in verdicts.items() if v not in (None, "warned", "refused")}
            if bad:
                wrong.append(f"case {n}: " + "; ".join(f"{p}: {v}" for p, v in bad.items()) + text)
        if len(wrong) >= MAX_WRONG:
            break
    return wrong, tally


@pytest.mark.parametrize("seed", SEEDS, ids=["fixed", "rotating", "extra"][:len(SEEDS)])
def test_random_scaled_models(tmp_path, seed):
    wrong, tally = run_draw(tmp_path, seed, N_MODELS)
    print(f"seed {seed}: {tally}")  # warned and refused answers are counted, shown with -s or -rP
    assert not wrong, f"seed {seed}, {tally}:\n" + "\n\n".join(wrong)
    # the draw must keep reaching every outcome, or the comparison loses its edge
    assert min(tally.get(s, 0) for s in ("OPTIMAL", "INFEASIBLE", "UNBOUNDED")) >= 1, tally
