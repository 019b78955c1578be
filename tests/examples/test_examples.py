"""The example models: an independent SciPy formulation of each one, and the pipeline end to end.

Each formulation below is written by hand from the model's text with the numbers of its data
file, and solved with SciPy's HiGHS directly; it must reach the optimum that optima.json and
the model's header state. The end-to-end test then asks zemra for the same optimum.
"""

import itertools
import json
import math
import pathlib
import re

import numpy as np
import pytest
from scipy.optimize import Bounds, LinearConstraint, milp

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
OPTIMA_FILE = json.loads((EXAMPLES / "optima.json").read_text(encoding="utf-8"))
OPTIMA = OPTIMA_FILE["optima"]
LOGICAL = set(OPTIMA_FILE["logical"])


def close(value, expected):
    return value is not None and abs(value - expected) <= 1e-6 * max(1.0, abs(expected))


class Lp:
    """A small model builder: named columns, rows as {column: coefficient} and one milp call."""

    def __init__(self, sense="min"):
        self.sense = sense
        self.cols = {}
        self.lb, self.ub, self.integer, self.cost = [], [], [], []
        self.rows = []  # (coefs, lo, hi)

    def var(self, name, lb=0.0, ub=math.inf, integer=False, cost=0.0):
        self.cols[name] = len(self.lb)
        self.lb.append(lb)
        self.ub.append(ub)
        self.integer.append(1 if integer else 0)
        self.cost.append(cost)
        return name

    def binary(self, name, cost=0.0):
        return self.var(name, 0.0, 1.0, True, cost)

    def row(self, coefs, lo=-math.inf, hi=math.inf):
        self.rows.append((coefs, lo, hi))

    def solve(self):
        n = len(self.lb)
        c = np.array(self.cost, dtype=float)
        if self.sense == "max":
            c = -c
        cons = []
        if self.rows:
            a = np.zeros((len(self.rows), n))
            lo = np.empty(len(self.rows))
            hi = np.empty(len(self.rows))
            for r, (coefs, rlo, rhi) in enumerate(self.rows):
                for name, v in coefs.items():
                    a[r, self.cols[name]] += v
                lo[r], hi[r] = rlo, rhi
            cons.append(LinearConstraint(a, lo, hi))
        res = milp(c, constraints=cons, integrality=np.array(self.integer),
                   bounds=Bounds(np.array(self.lb), np.array(self.ub)))
        assert res.status == 0, res.message
        return -res.fun if self.sense == "max" else res.fun


# ---------------------------------------------------------------- independent formulations


def diet():
    foods = ["Bread", "Milk", "Cheese", "Potato", "Fish", "Yogurt"]
    cost = [0.8, 1.2, 2.4, 1.1, 4.5, 1.6]
    lo, hi = [2000, 90, 800, 60], [2500, 150, 1200, 200]
    content = [[65.0, 146.0, 113.0, 160.0, 208.0, 98.0],
               [2.2, 8.0, 7.0, 4.3, 22.0, 4.0],
               [20.0, 276.0, 202.0, 20.0, 25.0, 120.0],
               [0.0, 0.0, 0.0, 20.0, 0.0, 1.0]]
    m = Lp()
    for f, k in zip(foods, cost):
        m.var(f, 0, 5, cost=k)
    for n in range(4):
        m.row(dict(zip(foods, content[n])), lo[n], hi[n])
    return m.solve()


def transport():
    supply = [350, 600, 400, 300]
    demand = [325, 300, 275, 250, 300]
    cost = [[2.5, 2.7, 1.9, 1.7, 0.4], [2.9, 2.3, 1.4, 0.3, 1.1],
            [1.9, 1.5, 0.7, 0.6, 1.0], [0.9, 0.7, 0.9, 1.7, 2.0]]
    m = Lp()
    for p, q in itertools.product(range(4), range(5)):
        m.var((p, q), cost=cost[p][q])
    for p in range(4):
        m.row({(p, q): 1 for q in range(5)}, hi=supply[p])
    for q in range(5):
        m.row({(p, q): 1 for p in range(4)}, lo=demand[q])
    return m.solve()


def assignment():
    score = [[7, 5, 9, 8, 4, 6], [6, 8, 7, 9, 5, 7], [9, 6, 8, 7, 6, 5],
             [5, 7, 6, 4, 9, 8], [8, 9, 5, 6, 7, 9], [4, 6, 7, 9, 8, 6]]
    trainee = [0, 0, 1, 0, 1, 0]
    hard = [1, 0, 1, 0, 0, 1]
    m = Lp("max")
    for w, t in itertools.product(range(6), range(6)):
        m.binary((w, t), cost=score[w][t])
        if trainee[w] and hard[t]:
            m.ub[-1] = 0.0
    for k in range(6):
        m.row({(k, t): 1 for t in range(6)}, 1, 1)
        m.row({(w, k): 1 for w in range(6)}, 1, 1)
    return m.solve()


def knapsack():
    value = [24, 18, 31, 12, 40, 22, 29, 15, 9, 35, 27, 20]
    weight = [10, 7, 12, 5, 16, 9, 11, 6, 4, 14, 10, 8]
    volume = [6, 9, 5, 8, 12, 4, 10, 3, 5, 9, 7, 6]
    m = Lp("max")
    for i in range(12):
        m.binary(i, cost=value[i])
    m.row(dict(enumerate(weight)), hi=60)
    m.row(dict(enumerate(volume)), hi=45)
    m.row({2: 1, 6: 1}, hi=1)
    best = m.solve()
    # Twelve items are few enough to enumerate: the optimum must match exhaustive search.
    brute = max(
        sum(v for v, t in zip(value, pick) if t)
        for pick in itertools.product((0, 1), repeat=12)
        if sum(w for w, t in zip(weight, pick) if t) <= 60
        and sum(v for v, t in zip(volume, pick) if t) <= 45
        and pick[2] + pick[6] <= 1
    )
    assert close(best, brute)
    return best


def facility():
    fixed = [1200, 1000, 900, 1100, 800]
    capacity = [160, 140, 120, 150, 100]
    demand = [80, 45, 40, 30, 35, 25, 30, 20]
    unit = [[4.0, 3.0, 5.5, 6.5, 4.0, 2.0, 5.5, 4.5],
            [2.5, 8.5, 7.5, 5.0, 9.5, 4.5, 2.0, 3.5],
            [3.5, 8.0, 3.0, 1.5, 9.0, 5.5, 4.0, 6.5],
            [6.5, 3.5, 2.0, 5.0, 4.5, 6.0, 7.0, 8.0],
            [4.5, 6.5, 8.0, 7.5, 6.5, 2.5, 5.5, 1.5]]
    m = Lp()
    for s in range(5):
        m.binary(("open", s), cost=fixed[s])
        for c in range(8):
            m.var((s, c), cost=unit[s][c] * demand[c])
    for c in range(8):
        m.row({(s, c): 1 for s in range(5)}, 1, 1)
    for s in range(5):
        row = {(s, c): demand[c] for c in range(8)}
        row[("open", s)] = -capacity[s]
        m.row(row, hi=0)
        for c in range(8):
            m.row({(s, c): 1, ("open", s): -1}, hi=0)
    return m.solve()


def production():
    demand = [[40, 60, 80, 70, 50, 90], [20, 25, 30, 45, 40, 35], [10, 15, 25, 20, 30, 15]]
    prod_cost, hold_cost = [12.0, 30.0, 45.0], [1.0, 2.5, 3.0]
    initial, hours = [10, 5, 0], [1.0, 2.5, 3.5]
    max_batch = [100, 60, 40]
    regular = [240, 240, 220, 240, 240, 200]
    safety = 10
    m = Lp()
    for p, t in itertools.product(range(3), range(6)):
        m.var(("make", p, t), 0, min(max_batch[p], 2 * demand[p][t] + safety), cost=prod_cost[p])
        m.var(("stock", p, t), cost=hold_cost[p])
    for t in range(6):
        m.var(("ot", t), 0, 40, cost=25.0)
    for p, t in itertools.product(range(3), range(6)):
        row = {("make", p, t): 1, ("stock", p, t): -1}
        if t > 0:
            row[("stock", p, t - 1)] = 1
        rhs = demand[p][t] - (initial[p] if t == 0 else 0)
        m.row(row, rhs, rhs)
    for t in range(6):
        row = {("make", p, t): hours[p] for p in range(3)}
        row[("ot", t)] = -1
        m.row(row, hi=regular[t])
    for p in range(3):
        m.lb[m.cols[("stock", p, 5)]] = max(safety, 0.5 * demand[p][5])
    return m.solve()


def blending():
    raw = ["PigIron", "CastIron", "Scrap", "Nickel", "FerroChrome"]
    price = [210, 240, 180, 12000, 3000]
    available = [60, 60, 20, 5, 5]
    content = [[2.5, 0.0, 0.0], [3.0, 0.3, 0.0], [0.3, 8.0, 18.0], [0.0, 95.0, 0.0], [0.1, 0.0, 68.0]]
    lo, hi = [2.0, 0.5, 1.0], [3.0, 1.5, 2.5]
    packs = {0.25: 40, 0.5: 70, 1.0: 120}
    m = Lp()
    for r, p, a in zip(raw, price, available):
        m.var(r, 0, a, cost=p)
    for s, p in packs.items():
        m.var(("pack", s), integer=True, cost=p)
    m.row({r: 1 for r in raw}, 100, 100)
    for e in range(3):
        m.row({r: content[i][e] for i, r in enumerate(raw)}, lo[e] * 100, hi[e] * 100)
    row = {("pack", s): s for s in packs}
    row["Scrap"] = -0.05
    m.row(row, lo=0)
    return m.solve()


def setcover():
    districts = list(range(101, 111))
    cost = [42, 35, 50, 28, 33, 47, 38, 30]
    reaches = [[1, 1, 0, 0, 0, 0, 0, 1, 0, 0], [0, 1, 1, 1, 0, 0, 0, 0, 0, 0],
               [1, 0, 1, 0, 1, 1, 0, 0, 0, 1], [0, 0, 0, 1, 1, 0, 0, 0, 1, 0],
               [0, 0, 1, 0, 0, 1, 1, 0, 0, 0], [0, 0, 0, 0, 0, 0, 1, 1, 1, 1],
               [1, 0, 0, 0, 0, 0, 1, 0, 0, 1], [0, 1, 0, 0, 1, 0, 0, 1, 1, 0]]
    critical = {103, 107}
    m = Lp()
    for s in range(8):
        m.binary(s, cost=cost[s])
    for j, d in enumerate(districts):
        m.row({s: 1 for s in range(8) if reaches[s][j]}, lo=2 if d in critical else 1)
    return m.solve()


def timetable():
    exams = ["Math", "Physics", "Chemistry", "Biology", "Lab", "Theory", "History", "Art"]
    conflicts = [("Math", "Physics"), ("Math", "Chemistry"), ("Physics", "Chemistry"),
                 ("Chemistry", "Biology"), ("Biology", "Lab"), ("Physics", "Theory"),
                 ("History", "Art"), ("Math", "History"), ("Math", "Art"), ("Biology", "Art")]
    priority = dict(zip(exams, [3, 1, 4, 3, 5, 3, 2, 1]))
    slots, rooms = range(1, 6), 3
    # One binary per (exam, slot); the exam's slot number is the weighted sum of its binaries.
    m = Lp()
    m.var("last", 0, 5, integer=True, cost=5)
    for e, t in itertools.product(exams, slots):
        m.binary((e, t), cost=priority[e] * t)
    for e in exams:
        m.row({(e, t): 1 for t in slots}, 1, 1)
        row = {(e, t): t for t in slots}
        row["last"] = -1
        m.row(row, hi=0)
    for (a, b), t in itertools.product(conflicts, slots):
        m.row({(a, t): 1, (b, t): 1}, hi=1)
    for t in slots:
        m.row({(e, t): 1 for e in exams}, hi=rooms)
    # Lab in slot 1 implies Theory in slot 3 or later.
    m.row({("Lab", 1): 1, ("Theory", 1): 1, ("Theory", 2): 1}, hi=1)
    # Art in slot 1, 2 or 5.
    m.row({("Art", 3): 1, ("Art", 4): 1}, 0, 0)
    best = m.solve()

    # Exhaustive check straight from the model's constraints (5^8 slot vectors).
    idx = {e: i for i, e in enumerate(exams)}
    pairs = [(idx[a], idx[b]) for a, b in conflicts]
    brute = math.inf
    for s in itertools.product(slots, repeat=len(exams)):
        if any(s[a] == s[b] for a, b in pairs):
            continue
        if any(sum(v == t for v in s) > rooms for t in slots):
            continue
        if s[idx["Lab"]] == 1 and not s[idx["Theory"]] >= 3:
            continue
        if not (s[idx["Art"]] <= 2 or s[idx["Art"]] == 5):
            continue
        brute = min(brute, 5 * max(s) + sum(priority[e] * s[idx[e]] for e in exams))
    assert close(best, brute)
    return best


def network():
    nodes = ["Sheffield", "Hull", "Leeds", "York", "Newcastle", "Carlisle", "Durham"]
    info = {"Sheffield": (40, 0, 0), "Hull": (30, 0, 0), "Leeds": (0, 1.5, 45),
            "York": (0, 1.0, 55), "Newcastle": (-35, 0.5, 60), "Carlisle": (-25, 0, 0),
            "Durham": (-10, 0.8, 25)}
    arcs = [("Sheffield", "Leeds", 4, 40), ("Sheffield", "York", 6, 30),
            ("Hull", "Leeds", 2, 25), ("Hull", "York", 5, 30),
            ("Leeds", "York", 1, 20), ("Leeds", "Newcastle", 9, 30), ("Leeds", "Carlisle", 7, 25),
            ("York", "Newcastle", 4, 30), ("York", "Durham", 3, 20),
            ("Durham", "Newcastle", 2, 15), ("Newcastle", "Carlisle", 6, 20)]
    m = Lp()
    for a, b, c, cap in arcs:
        ub = min(cap, 8) if (a, b) == ("Leeds", "York") else cap
        m.var((a, b), 0, ub, cost=c + info[b][1])
    for n in nodes:
        row = {}
        for a, b, _, _ in arcs:
            if a == n:
                row[(a, b)] = row.get((a, b), 0) + 1
            if b == n:
                row[(a, b)] = row.get((a, b), 0) - 1
        m.row(row, info[n][0], info[n][0])
        supply, handling, throughput = info[n]
        if handling > 0 and not supply > 0:
            m.row({(a, b): 1 for a, b, _, _ in arcs if b == n}, hi=throughput)
    return m.solve()


def fit():
    x = [-3.0, -2.0, -1.5, 0.0, 1.0, 2.0, 2.5, 4.0, 5.0, 6.5, 7.0, 8.0]
    y = [12.1, 11.0, 10.2, 8.1, 7.3, 5.9, 5.2, 3.1, 14.0, 0.2, -0.9, -2.4]
    m = Lp()
    m.var("a", -math.inf)
    m.var("b", -math.inf)
    for i in range(12):
        m.var(("up", i), cost=1)
        m.var(("down", i), cost=1)
        # a + b x_i + up_i - down_i = y_i
        m.row({"a": 1, "b": x[i], ("up", i): 1, ("down", i): -1}, y[i], y[i])
    best = m.solve()
    # An L1 line fit passes through two of the points: check every such line.
    brute = min(
        sum(abs(yk - (y[i] + (y[j] - y[i]) / (x[j] - x[i]) * (xk - x[i]))) for xk, yk in zip(x, y))
        for i, j in itertools.combinations(range(12), 2)
    )
    assert close(best, brute)
    return best


def staffing():
    need = [17, 13, 15, 19, 14, 16, 11]
    m = Lp()
    for s in range(7):
        m.var(s, integer=True, cost=480.0)
    for d in range(7):
        # Starting on one of the five days up to d (cyclically) covers day d.
        m.row({(d - k) % 7: 1 for k in range(5)}, lo=need[d])
    return m.solve()


def jobs():
    duration = [4, 3, 6, 2, 5]
    release = [0, 2, 1, 5, 3]
    due = [6, 6, 13, 15, 14]
    penalty = [2, 10, 5, 2, 12]
    horizon = big_m = 25  # every start and end lies in [0, horizon]
    n = 5
    m = Lp()
    for j in range(n):
        m.var(("start", j), release[j], horizon - duration[j], integer=True, cost=1)
        m.binary(("late", j), cost=penalty[j])
    # late[j] == 0 => start + duration <= due
    for j in range(n):
        m.row({("start", j): 1, ("late", j): -big_m}, hi=due[j] - duration[j])
    # before[i, j] == 1: i ends before j starts; 0: j ends before i starts
    for i, j in itertools.combinations(range(n), 2):
        m.binary(("before", i, j))
        m.row({("start", i): 1, ("start", j): -1, ("before", i, j): big_m}, hi=big_m - duration[i])
        m.row({("start", j): 1, ("start", i): -1, ("before", i, j): -big_m}, hi=-duration[j])
    m.row({("late", 0): 1, ("late", 2): 1}, hi=1)
    # late[2] == 1 => start[4] + 1 <= start[2] (integral starts)
    m.row({("start", 3): 1, ("start", 1): -1, ("late", 1): big_m}, hi=big_m - 1)
    best = m.solve() + sum(duration)

    # Exhaustive check: for a fixed order, starting every job as early as possible minimises each
    # completion and each lateness at once, so the best order with earliest starts is optimal.
    brute = math.inf
    for order in itertools.permutations(range(n)):
        t, start = 0, {}
        for j in order:
            start[j] = max(t, release[j])
            t = start[j] + duration[j]
        if t > horizon:
            continue
        late = [start[j] + duration[j] > due[j] for j in range(n)]
        if late[0] and late[2]:
            continue
        if late[1] and not start[3] < start[1]:
            continue
        brute = min(brute, sum(start[j] + duration[j] + penalty[j] * late[j] for j in range(n)))
    assert close(best, brute)
    return best


def fixedcharge():
    fixed = [500, 450, 600, 400]
    capacity = [120, 100, 150, 90]
    demand = [40, 35, 50, 30, 45]
    unit = [[2, 4, 5, 3, 6], [3, 2, 4, 6, 5], [6, 5, 2, 4, 3], [4, 6, 3, 2, 4]]
    m = Lp()
    for d in range(4):
        m.binary(("open", d), cost=fixed[d])
        for c in range(5):
            m.var((d, c), cost=unit[d][c])
    for c in range(5):
        m.row({(d, c): 1 for d in range(4)}, demand[c], demand[c])
    for d in range(4):
        # a closed depot ships nothing, an open one at most its capacity
        row = {(d, c): 1 for c in range(5)}
        row[("open", d)] = -capacity[d]
        m.row(row, hi=0)
    m.row({("open", 0): 1, ("open", 1): 1}, hi=1)  # North open => South closed
    return m.solve()


def packing():
    weight = [4, 7, 3, 5, 6, 2]
    value = [10, 19, 7, 13, 17, 4]
    fragile = [0, 1, 1, 0, 1, 1]
    crate = 30
    m = Lp("max")
    for i in range(6):
        m.var(("copies", i), 0, 3, integer=True, cost=value[i])
        m.binary(("used", i))
        # used[i] == 1 exactly when at least one copy is packed
        m.row({("copies", i): 1, ("used", i): -3}, hi=0)
        m.row({("copies", i): 1, ("used", i): -1}, lo=0)
    m.row({("copies", i): weight[i] for i in range(6)}, hi=crate)
    m.row({("used", i): 1 for i in range(6) if fragile[i]}, hi=2)
    m.row({("used", i): 1 for i in range(6)}, lo=4)
    best = m.solve()
    brute = max(
        sum(v * k for v, k in zip(value, pick))
        for pick in itertools.product(range(4), repeat=6)
        if sum(w * k for w, k in zip(weight, pick)) <= crate
        and sum(1 for f, k in zip(fragile, pick) if f and k >= 1) <= 2
        and sum(1 for k in pick if k >= 1) >= 4
    )
    assert close(best, brute)
    return best


FORMULATIONS = {f.__name__: f for f in (diet, transport, assignment, knapsack, facility, production,
                                        blending, setcover, timetable, network, fit, staffing, jobs,
                                        fixedcharge, packing)}


def test_every_example_has_a_formulation_and_files():
    assert set(OPTIMA) == set(FORMULATIONS)
    assert LOGICAL <= set(OPTIMA) and LOGICAL
    on_disk = {p.stem for p in EXAMPLES.glob("*.mod")}
    assert on_disk == set(OPTIMA)
    for name in OPTIMA:
        assert (EXAMPLES / f"{name}.dat").is_file(), name


@pytest.mark.parametrize("name", sorted(FORMULATIONS))
def test_independent_formulation_reaches_stated_optimum(name):
    header = (EXAMPLES / f"{name}.mod").read_text(encoding="utf-8")
    stated = re.search(r"Optimal objective:\s*(-?[0-9.]+(?:[eE][-+]?\d+)?)", header)
    assert stated, f"{name}.mod states no optimum in its header"
    assert close(float(stated.group(1)), OPTIMA[name]), "header and optima.json disagree"
    assert close(FORMULATIONS[name](), OPTIMA[name])


# ---------------------------------------------------------------- end to end


def _pipeline_missing():
    try:
        from zemra import matrixgen, zemra_kernel
    except ImportError as exc:
        return f"zemra's compiled modules are not importable: {exc}"
    missing = []
    if not hasattr(zemra_kernel, "solve"):
        missing.append("zemra.zemra_kernel.solve")
    if not hasattr(matrixgen, "SciPyCSCCodeGenerator"):
        missing.append("zemra.matrixgen.SciPyCSCCodeGenerator")
    return "pipeline not built yet: missing " + ", ".join(missing) if missing else None


@pytest.fixture(scope="module")
def pipeline():
    reason = _pipeline_missing()
    if reason:
        pytest.skip(reason)
    import zemra

    return zemra


@pytest.mark.parametrize("name", sorted(OPTIMA))
def test_zemra_solves_example_to_stated_optimum(pipeline, name):
    from solve_paths import solve_files

    result = solve_files(str(EXAMPLES / f"{name}.mod"), str(EXAMPLES / f"{name}.dat"), solver="highs")
    assert result["status"] == "OPTIMAL", result
    assert close(result["objective_value"], OPTIMA[name]), (result["objective_value"], OPTIMA[name])
    # an ordinary model has no row whose margin its terms' rounding outgrows
    assert not [w for w in result.get("warnings") or () if "may be wrong" in w], result["warnings"]
