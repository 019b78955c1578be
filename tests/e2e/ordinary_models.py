"""Ordinary models as users write them: fixed charge, facility location (uncapacitated and
capacitated), lot-sizing and one machine, each a model text with its data drawn from a seed.
Each draw keeps its numbers, and for all but lot-sizing a judge gives the exact answer
without a MIP solver: the facility models by enumerating the open sites, the one-machine models
by enumerating the job orders, each job started as early as the order lets it.

Used by tests/e2e/test_ordinary_models.py (small draws, judged) and bench/bench_ordinary.py
(large ones, timed)."""

import itertools

import numpy as np
from scipy.optimize import linprog

# Flows and starts carry no bound of their own: what bounds them is the rows and the objective.
FIXED_CHARGE = """int n = ...;
range I = 1..n;
float fixed[I] = ...;
float cost[I] = ...;
float demand = ...;
dvar float+ x[I];
dvar boolean open[I];
minimize sum(i in I) (cost[i] * x[i] + fixed[i] * open[i]);
subject to {
  sum(i in I) x[i] >= demand;
  forall(i in I) open[i] == 0 => x[i] == 0;
}
"""

UNCAPACITATED = """int nS = ...;
int nK = ...;
range S = 1..nS;
range K = 1..nK;
float f[S] = ...;
float c[S][K] = ...;
float d[K] = ...;
dvar boolean open[S];
dvar float+ y[S][K];
minimize sum(i in S) f[i] * open[i] + sum(i in S, k in K) c[i][k] * y[i][k];
subject to {
  forall(k in K) sum(i in S) y[i][k] >= d[k];
  forall(i in S) open[i] == 0 => sum(k in K) y[i][k] <= 0;
}
"""

CAPACITATED = """int nS = ...;
int nK = ...;
range S = 1..nS;
range K = 1..nK;
float f[S] = ...;
float cap[S] = ...;
float c[S][K] = ...;
float d[K] = ...;
dvar boolean o[S];
dvar float+ x[S][K];
minimize sum(s in S) f[s] * o[s] + sum(s in S, k in K) c[s][k] * x[s][k];
subject to {
  forall(k in K) sum(s in S) x[s][k] >= d[k];
  forall(s in S) {
    sum(k in K) x[s][k] <= cap[s];
    sum(k in K) x[s][k] <= 1000000 * o[s];
  }
}
"""

LOT_SIZING = """int T = ...;
range P = 1..T;
float demand[P] = ...;
float cap[P] = ...;
float setup[P] = ...;
float unit[P] = ...;
float hold = ...;
dvar float+ x[P];
dvar float+ stock[0..T];
dvar boolean y[P];
minimize sum(t in P) (setup[t] * y[t] + unit[t] * x[t] + hold * stock[t]);
subject to {
  stock[0] == 0;
  forall(t in P) {
    stock[t - 1] + x[t] == demand[t] + stock[t];
    x[t] <= 1000000 * y[t];
    x[t] <= cap[t];
  }
}
"""

# Weighted completion plus lateness penalties; no horizon bounds the starts. With `limited`,
# at most maxLate jobs may be late, and due dates may leave no schedule at all.
MACHINE = """int n = ...;
range J = 1..n;
int dur[J] = ...;
int rel[J] = ...;
int due[J] = ...;
float pen[J] = ...;
float w[J] = ...;
{limit_decl}dvar int+ start[J];
dvar boolean late[J];
minimize sum(j in J) (w[j] * (start[j] + dur[j]) + pen[j] * late[j]);
subject to {{
  forall(j in J) {{
    start[j] >= rel[j];
    late[j] == 0 => start[j] + dur[j] <= due[j];
  }}
  forall(i in J, j in J: i < j)
    start[i] + dur[i] <= start[j] || start[j] + dur[j] <= start[i];
{limit_row}}}
"""

MAKESPAN = """int n = ...;
range J = 1..n;
int d[J] = ...;
int r[J] = ...;
dvar int+ s[J];
dvar float+ C;
minimize C;
subject to {
  forall(j in J) {
    s[j] >= r[j];
    C >= s[j] + d[j];
  }
  forall(i in J, j in J: i < j)
    s[i] + d[i] <= s[j] || s[j] + d[j] <= s[i];
}
"""


class Drawn:
    """A model text, its data text, and the numbers the judge reads."""

    def __init__(self, kind, model, data, numbers):
        self.kind, self.model, self.data, self.numbers = kind, model, data, numbers

    def text(self):
        return f"// {self.kind}\n{self.model}// data\n{self.data}"


def _lit(v):
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_lit(x) for x in v) + "]"
    return repr(v)


def _data(**values):
    return "".join(f"{k} = {_lit(v)};\n" for k, v in values.items())


def fixed_charge(rng, n):
    fixed = [rng.randint(50, 200) for _ in range(n)]
    cost = [rng.randint(1, 10) for _ in range(n)]
    demand = rng.randint(10, 100)
    return Drawn("fixed_charge", FIXED_CHARGE, _data(n=n, fixed=fixed, cost=cost, demand=demand),
                 dict(fixed=fixed, cost=cost, demand=demand))


def _sites(rng, ns, nk):
    f = [rng.randint(20, 120) for _ in range(ns)]
    c = [[rng.randint(1, 20) for _ in range(nk)] for _ in range(ns)]
    d = [rng.randint(1, 30) for _ in range(nk)]
    return f, c, d


def uncapacitated(rng, ns, nk):
    f, c, d = _sites(rng, ns, nk)
    return Drawn("uncapacitated", UNCAPACITATED, _data(nS=ns, nK=nk, f=f, c=c, d=d), dict(f=f, c=c, d=d))


def capacitated(rng, ns, nk, slack=1.5):
    """Capacities that together cover about `slack` times the demand (below 1: no plan at all)."""
    f, c, d = _sites(rng, ns, nk)
    share = slack * sum(d) / ns
    cap = [rng.randint(max(1, int(0.5 * share)), max(1, int(1.5 * share))) for _ in range(ns)]
    return Drawn("capacitated", CAPACITATED, _data(nS=ns, nK=nk, f=f, cap=cap, c=c, d=d),
                 dict(f=f, cap=cap, c=c, d=d))


def lot_sizing(rng, periods):
    demand = [rng.randint(0, 60) for _ in range(periods)]
    cap = [rng.randint(60, 150) for _ in range(periods)]
    setup = [rng.randint(100, 400) for _ in range(periods)]
    unit = [rng.randint(1, 5) for _ in range(periods)]
    return Drawn("lot_sizing", LOT_SIZING,
                 _data(T=periods, demand=demand, cap=cap, setup=setup, unit=unit, hold=1), {})


def _jobs(rng, n):
    dur = [rng.randint(1, 10) for _ in range(n)]
    rel = [rng.choice([0, 0, rng.randint(0, 15)]) for _ in range(n)]
    due = [rel[j] + dur[j] + rng.randint(0, 4 * n) for j in range(n)]
    return dur, rel, due


def machine(rng, n, limited=False):
    """Without `limited` any job may be late; with it at most 0 or 1 may, and the due dates are
    tight enough that about half the draws have no schedule."""
    dur, rel, due = _jobs(rng, n)
    if limited:
        due = [rel[j] + dur[j] + rng.randint(0, 2 * n) for j in range(n)]
    pen = [float(rng.randint(0, 20)) for _ in range(n)]
    w = [rng.choice([0.5, 1.0, 1.5, 2.0, 3.0]) for _ in range(n)]
    numbers = dict(dur=dur, rel=rel, due=due, pen=pen, w=w, max_late=None)
    values = dict(n=n, dur=dur, rel=rel, due=due, pen=pen, w=w)
    if limited:
        numbers["max_late"] = values["maxLate"] = rng.choice([0, 1])
        model = MACHINE.format(limit_decl="int maxLate = ...;\n", limit_row="  sum(j in J) late[j] <= maxLate;\n")
    else:
        model = MACHINE.format(limit_decl="", limit_row="")
    return Drawn("machine_limited" if limited else "machine", model, _data(**values), numbers)


def makespan(rng, n):
    dur, rel, _ = _jobs(rng, n)
    return Drawn("makespan", MAKESPAN, _data(n=n, d=dur, r=rel), dict(dur=dur, rel=rel))


# ---- judges: (status, objective) from the numbers alone ----

def _open_sets(n):
    for k in range(1, n + 1):
        yield from itertools.combinations(range(n), k)


def judge_fixed_charge(fixed, cost, demand):
    # With the flows unbounded, the open sites' cheapest unit cost carries all the demand.
    return "OPTIMAL", min(sum(fixed[i] for i in s) + demand * min(cost[i] for i in s) for s in _open_sets(len(fixed)))


def judge_uncapacitated(f, c, d):
    # Each client's demand goes to its cheapest open site.
    best = min(sum(f[i] for i in s) + sum(d[k] * min(c[i][k] for i in s) for k in range(len(d)))
               for s in _open_sets(len(f)))
    return "OPTIMAL", best


def judge_capacitated(f, cap, c, d):
    """The transport LP over each open set (scipy's linprog: an LP, no integer choice)."""
    ns, nk = len(f), len(d)
    best = None
    for s in _open_sets(ns):
        if sum(cap[i] for i in s) < sum(d):
            continue
        cost = [c[i][k] for i in s for k in range(nk)]
        a_ub, b_ub = [], []
        for k in range(nk):  # demand: -sum_i x[i][k] <= -d[k]
            a_ub.append([-1.0 if kk == k else 0.0 for _ in s for kk in range(nk)])
            b_ub.append(-d[k])
        for p, i in enumerate(s):  # capacity
            a_ub.append([1.0 if pp == p else 0.0 for pp in range(len(s)) for _ in range(nk)])
            b_ub.append(cap[i])
        res = linprog(cost, A_ub=np.array(a_ub), b_ub=np.array(b_ub), bounds=(0, None), method="highs")
        assert res.status == 0, res.message
        total = sum(f[i] for i in s) + res.fun
        best = total if best is None else min(best, total)
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)


def _earliest(order, dur, rel):
    """Completion times of the jobs run in `order`, each as early as its release and the job
    before it allow."""
    done, t = {}, 0
    for j in order:
        t = max(t, rel[j]) + dur[j]
        done[j] = t
    return done


def judge_machine(dur, rel, due, pen, w, max_late):
    # The objective and the count of late jobs only grow with the completion times, so each
    # order's earliest schedule is its best; a job is late exactly where it ends after its due date.
    # For the same reason, of two ways to run the same set of jobs first, one that ends no later,
    # has cost no more and has no more late jobs is never worse whatever follows: each set keeps
    # only the ways no other beats, and every order is still weighed (ten jobs in a second, where
    # walking their 3.6 million orders took a minute).
    n = len(dur)
    ways = {0: [(0, 0.0, 0)]}  # set of jobs run first -> (its end, its cost, its late jobs)
    for size in range(n):
        grown = {}
        for done, kept in ways.items():
            if bin(done).count("1") != size:
                continue
            for j in range(n):
                if done >> j & 1:
                    continue
                for t, cost, lates in kept:
                    end = max(t, rel[j]) + dur[j]
                    late = end > due[j]
                    if max_late is not None and lates + late > max_late:
                        continue
                    grown.setdefault(done | 1 << j, []).append((end, cost + w[j] * end + pen[j] * late, lates + late))
        ways = {done: _unbeaten(found) for done, found in grown.items()}
    ends = ways.get((1 << n) - 1, []) if n else [(0, 0.0, 0)]
    return ("INFEASIBLE", None) if not ends else ("OPTIMAL", min(cost for _, cost, _ in ends))


def _unbeaten(ways):
    kept = []
    for way in sorted(set(ways)):
        if not any(all(o <= x for o, x in zip(other, way)) for other in kept):
            kept.append(way)
    return kept


def judge_machine_by_orders(dur, rel, due, pen, w, max_late):
    """judge_machine by walking every order: the check of its shortcut on small draws."""
    best = None
    for order in itertools.permutations(range(len(dur))):
        done = _earliest(order, dur, rel)
        late = [done[j] > due[j] for j in range(len(dur))]
        if max_late is not None and sum(late) > max_late:
            continue
        value = sum(w[j] * done[j] + pen[j] * late[j] for j in range(len(dur)))
        best = value if best is None else min(best, value)
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)


def judge_makespan(dur, rel):
    return "OPTIMAL", min(max(_earliest(order, dur, rel).values())
                          for order in itertools.permutations(range(len(dur))))


JUDGES = {
    "fixed_charge": judge_fixed_charge,
    "uncapacitated": judge_uncapacitated,
    "capacitated": judge_capacitated,
    "machine": judge_machine,
    "machine_limited": judge_machine,
    "makespan": judge_makespan,
}


def judge(drawn):
    return JUDGES[drawn.kind](**drawn.numbers)
