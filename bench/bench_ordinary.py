"""Ordinary models, as users write them, timed through Zemra against one plain solve of the same
model: what the checks around the solve cost on fixed charge (4-3,000 unbounded flows), capacitated
facility location (12x40-40x200, M = 1e6 beside the capacity), uncapacitated facility location
(20x50-40x200, unbounded flows), lot-sizing (40, 80, 120 periods, M = 1e6 beside the capacity) and
one machine (6-10 jobs, no horizon). The models and their drawn data (fixed seeds) are in
tests/e2e/ordinary_models.py.

HiGHS: zemra.solve (from memory, wall time from the files to the record) against one run of
HiGHS on the generator's arrays (_solver_arrays(): the columns, bounds and rows zemra.solve hands
over, the default big-M where the model leaves one), on the HiGHS core zemra.solve uses (SciPy's
copy unless the installed highspy is the same version), with HiGHS's default options.
Gurobi: zemra.solve(solver="gurobi") (the generated gurobipy program) against one gurobipy solve
of the same arrays. The size-limited gurobipy licence takes at most 2000 columns and 2000 rows:
larger cases are skipped on Gurobi and the table says so.

Each time is the best of --repeat; the ratio is Zemra's over the plain solve's (goal: at most
1.3). Zemra's time includes reading and compiling the model: the compile column is one
compile_model of the texts for that solver (which writes the program text too), what a small
model's ratio mostly is. A status or optimum that differs from the plain solve's is marked: the
plain solve takes the default big-M (1e6) where the model gives a column no bound, and a binary
column that is whole only within the integrality tolerance lets a row written with that M fail
by M times the tolerance: a better objective than the model has (the one-machine models), which
is what Zemra's checks are there to catch. The one-machine answers are therefore judged against a
tight encoding of the same schedule solved by HiGHS (every start below the horizon an earliest
schedule keeps to, each M the reach of its row within it), not against the slipped plain solve.

The runs column counts the HiGHS runs of one zemra.solve from memory (zemra_kernel._highs_runs()):
MIP runs + LP runs, and "r" the linear relaxations solved to prove bounds while compiling.

    python bench/bench_ordinary.py [--quick] [--cases NAME ...] [--solvers highs gurobi]
                                   [--repeat 3] [--time-limit 600] [--list]
"""

import argparse
import contextlib
import io
import math
import os
import random
import sys
import tempfile
import time

import numpy as np
import scipy.sparse as sp

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "e2e")]

import ordinary_models as om  # noqa: E402

SEED = 20261215
GUROBI_SIZE = 2000  # columns and rows the size-limited licence accepts

# name -> builder of the drawn model from its own random generator
CASES = {
    "fixed_charge_4": lambda rng: om.fixed_charge(rng, 4),
    "fixed_charge_10": lambda rng: om.fixed_charge(rng, 10),
    "fixed_charge_20": lambda rng: om.fixed_charge(rng, 20),
    "fixed_charge_50": lambda rng: om.fixed_charge(rng, 50),
    "fixed_charge_300": lambda rng: om.fixed_charge(rng, 300),
    "fixed_charge_3000": lambda rng: om.fixed_charge(rng, 3000),
    "capacitated_12x40": lambda rng: om.capacitated(rng, 12, 40),
    "capacitated_20x80": lambda rng: om.capacitated(rng, 20, 80),
    "capacitated_40x200": lambda rng: om.capacitated(rng, 40, 200),
    "uncapacitated_20x50": lambda rng: om.uncapacitated(rng, 20, 50),
    "uncapacitated_30x120": lambda rng: om.uncapacitated(rng, 30, 120),
    "uncapacitated_40x200": lambda rng: om.uncapacitated(rng, 40, 200),
    "lot_sizing_40": lambda rng: om.lot_sizing(rng, 40),
    "lot_sizing_80": lambda rng: om.lot_sizing(rng, 80),
    "lot_sizing_120": lambda rng: om.lot_sizing(rng, 120),
    "machine_6": lambda rng: om.machine(rng, 6),
    "machine_7": lambda rng: om.machine(rng, 7),
    "machine_8": lambda rng: om.machine(rng, 8),
    "machine_10": lambda rng: om.machine(rng, 10),
}
QUICK = ["fixed_charge_4", "fixed_charge_20", "capacitated_12x40", "uncapacitated_20x50", "lot_sizing_40", "machine_6"]


def drawn(name):
    return CASES[name](random.Random(f"{SEED}:{name}"))


def timed(fn, repeat):
    """(best wall time, the last result) of `repeat` calls, their output swallowed."""
    best, out = math.inf, None
    for _ in range(repeat):
        t0 = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def solver_arrays(model, data):
    """The arrays a fresh generator hands to the solver for this model and data."""
    from zemra.matrixgen import SciPyCSCCodeGenerator
    from zemra.zemra_kernel import OPLCompiler

    ast, _, values = OPLCompiler().compile_model(model, data, "highs")
    return SciPyCSCCodeGenerator(ast, values)._solver_arrays()


class Matrix:
    """The arrays as one minimisation: columns with bounds and integrality, rows lo <= A x <= hi."""

    def __init__(self, a):
        self.c = np.asarray(a["c"], dtype=float)
        n = len(self.c)
        b = np.asarray(a["bounds"], dtype=float).reshape(n, 2)
        self.lo = np.where(np.isnan(b[:, 0]), -np.inf, b[:, 0])
        self.hi = np.where(np.isnan(b[:, 1]), np.inf, b[:, 1])
        self.integral = np.zeros(n, dtype=bool) if a["integrality"] is None else np.asarray(a["integrality"]) != 0
        b_ub, b_eq = np.asarray(a["b_ub"], dtype=float), np.asarray(a["b_eq"], dtype=float)
        ub = sp.coo_matrix((a["A_ub_data"], (a["A_ub_rows"], a["A_ub_cols"])), shape=(len(b_ub), n))
        eq = sp.coo_matrix((a["A_eq_data"], (a["A_eq_rows"], a["A_eq_cols"])), shape=(len(b_eq), n))
        self.a = sp.vstack([ub, eq]).tocsc()
        self.row_lo = np.concatenate([np.full(len(b_ub), -np.inf), b_eq])
        self.row_hi = np.concatenate([b_ub, b_eq])
        self.maximize, self.offset = bool(a["maximize"]), float(a["objective_offset"])
        self.ub, self.eq = ub.tocsr(), eq.tocsr()
        self.b_ub, self.b_eq = b_ub, b_eq

    def reported(self, objective):
        """The user's objective from the minimised one (costs are negated for maximize)."""
        return (-objective if self.maximize else objective) + self.offset


def tight_machine(dur, rel, due, pen, w, max_late):
    """The one-machine model with a horizon of its own and each big-M the reach of its row: an
    earliest schedule (the optimum is one, ordinary_models.judge_machine) starts every job by
    H = latest release + all durations, so starts bounded by H cut off no optimum. Columns: the
    starts, the late flags, then one order flag a pair (1: i before j)."""
    n = len(dur)
    horizon = max(rel) + sum(dur)
    pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
    cols = 2 * n + len(pairs)
    c = np.zeros(cols)
    c[:n] = w
    c[n:2 * n] = pen
    offset = sum(w[j] * dur[j] for j in range(n))
    lo = np.zeros(cols)
    hi = np.ones(cols)
    lo[:n], hi[:n] = rel, horizon
    rows, b = [], []
    for j in range(n):  # late[j] == 0 => start[j] + dur[j] <= due[j]
        m = horizon + dur[j] - due[j]
        if m > 0:
            rows.append({j: 1.0, n + j: -m})
            b.append(due[j] - dur[j])
    for k, (i, j) in enumerate(pairs):
        z = 2 * n + k
        # z = 1: start[i] + dur[i] <= start[j]; z = 0: start[j] + dur[j] <= start[i]
        m = horizon + dur[i] - rel[j]
        rows.append({i: 1.0, j: -1.0, z: m})
        b.append(m - dur[i])
        m = horizon + dur[j] - rel[i]
        rows.append({j: 1.0, i: -1.0, z: -m})
        b.append(-dur[j])
    if max_late is not None:
        rows.append({n + j: 1.0 for j in range(n)})
        b.append(max_late)
    r_, c_, v_ = zip(*[(r, col, v) for r, row in enumerate(rows) for col, v in row.items()])
    return Matrix({"c": c, "bounds": np.column_stack([lo, hi]).ravel(), "integrality": [1] * cols,
                   "A_ub_data": v_, "A_ub_rows": r_, "A_ub_cols": c_, "b_ub": b,
                   "A_eq_data": [], "A_eq_rows": [], "A_eq_cols": [], "b_eq": [],
                   "maximize": False, "objective_offset": offset})


def reference(d, time_limit):
    """(answer, its source, its time) a case is judged against where the plain solve's is not the
    one: the tight encoding's for one machine."""
    if d.kind in ("machine", "machine_limited"):
        t, answer = timed(lambda: plain_highs(tight_machine(**d.numbers), time_limit), 1)
        return answer, "tight", t
    return None, "plain", None


def highs_core():
    """The HiGHS zemra.solve runs: highspy where it is SciPy's version, else SciPy's copy."""
    from scipy.optimize._highspy import _core as scipy_core

    try:
        import highspy._core as own
        if own._Highs().version() == scipy_core._Highs().version():
            return own, "highspy"
    except ImportError:
        pass
    return scipy_core, "scipy"


def plain_highs(m, time_limit):
    """One HiGHS run on the matrix with default options: (status, objective)."""
    core, _ = highs_core()
    h = core._Highs()
    h.setOptionValue("output_flag", False)
    if time_limit:
        h.setOptionValue("time_limit", float(time_limit))
    lp = core.HighsLp()
    lp.num_col_, lp.num_row_ = len(m.c), m.a.shape[0]
    lp.col_cost_, lp.col_lower_, lp.col_upper_ = m.c, m.lo, m.hi
    lp.row_lower_, lp.row_upper_ = m.row_lo, m.row_hi
    lp.a_matrix_.format_ = core.MatrixFormat.kColwise
    lp.a_matrix_.num_col_, lp.a_matrix_.num_row_ = lp.num_col_, lp.num_row_
    lp.a_matrix_.start_ = m.a.indptr.astype(np.int32)
    lp.a_matrix_.index_ = m.a.indices.astype(np.int32)
    lp.a_matrix_.value_ = m.a.data.astype(float)
    if m.integral.any():
        lp.integrality_ = [core.HighsVarType.kInteger if f else core.HighsVarType.kContinuous for f in m.integral]
    h.passModel(lp)
    h.run()
    status = h.modelStatusToString(h.getModelStatus())
    if status == "Optimal":
        return "OPTIMAL", m.reported(h.getInfo().objective_function_value)
    return status.upper().replace(" ", "_"), None


def plain_gurobi(m, time_limit):
    import gurobipy as gp

    env = gp.Env(params={"OutputFlag": 0})
    g = gp.Model(env=env)
    vtype = np.where(m.integral, gp.GRB.INTEGER, gp.GRB.CONTINUOUS)
    x = g.addMVar(len(m.c), lb=m.lo, ub=m.hi, vtype=vtype)
    if m.ub.shape[0]:
        g.addMConstr(m.ub, x, "<", m.b_ub)
    if m.eq.shape[0]:
        g.addMConstr(m.eq, x, "=", m.b_eq)
    g.setObjective(m.c @ x)
    if time_limit:
        g.Params.TimeLimit = float(time_limit)
    g.optimize()
    if g.Status == gp.GRB.OPTIMAL:
        out = "OPTIMAL", m.reported(g.ObjVal)
    else:
        out = {gp.GRB.INFEASIBLE: "INFEASIBLE", gp.GRB.UNBOUNDED: "UNBOUNDED",
               gp.GRB.TIME_LIMIT: "TIME_LIMIT"}.get(g.Status, f"status {g.Status}"), None
    g.dispose()
    env.dispose()
    return out


def compile_only(d, solver):
    from zemra.zemra_kernel import OPLCompiler

    OPLCompiler().compile_model(d.model, d.data, solver)


def highs_runs():
    from zemra.zemra_kernel import _highs_runs

    return _highs_runs()


def zemra_solve(mod, dat, solver, time_limit):
    from zemra.zemra_kernel import solve

    try:
        out = solve(mod, dat, solver=solver, time_limit=time_limit)
    except Exception as exc:  # a refusal is an outcome
        return type(exc).__name__, None
    return out["status"], out.get("objective_value")


def same(a, b):
    if a[0] != b[0]:
        return False
    return a[1] is None or b[1] is None or abs(a[1] - b[1]) <= 1e-6 * max(1.0, abs(b[1]))


def show(v):
    return f"{v:.10g}" if isinstance(v, float) else str(v)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", nargs="+", choices=list(CASES), metavar="NAME", help="cases to run (--list names them)")
    parser.add_argument("--solvers", nargs="+", choices=["highs", "gurobi"], default=["highs", "gurobi"])
    parser.add_argument("--repeat", type=int, help="runs of each, the best counted (3; 1 with --quick)")
    parser.add_argument("--time-limit", type=float, default=600.0, help="seconds, for each solve on either side")
    parser.add_argument("--quick", action="store_true", help=f"one run each of {', '.join(QUICK)}")
    parser.add_argument("--list", action="store_true", help="list the cases and their sizes")
    args = parser.parse_args()
    names = args.cases or (QUICK if args.quick else list(CASES))
    repeat = args.repeat or (1 if args.quick else 3)
    if "gurobi" in args.solvers:
        try:
            import gurobipy  # noqa: F401
        except ImportError:
            print("gurobipy is not installed: Gurobi left out")
            args.solvers = [s for s in args.solvers if s != "gurobi"]

    _, core = highs_core()
    print(f"plain HiGHS: {core}'s core; best of {repeat}; time limit {args.time_limit:g} s per solve")
    header = (f"{'case':22s} {'solver':7s} {'cols':>5s} {'rows':>5s} {'compile s':>9s} {'zemra s':>9s} {'plain s':>9s} "
              f"{'ratio':>7s} {'runs':>10s}  answer")
    print(header)
    print("-" * len(header))
    ratios = {}
    with tempfile.TemporaryDirectory() as folder:
        mod, dat = os.path.join(folder, "m.mod"), os.path.join(folder, "m.dat")
        warm = om.fixed_charge(random.Random(0), 3)  # imports and first calls, outside the timings
        for solver in args.solvers:
            with open(mod, "w", encoding="utf-8") as f:
                f.write(warm.model)
            with open(dat, "w", encoding="utf-8") as f:
                f.write(warm.data)
            timed(lambda: zemra_solve(mod, dat, solver, None), 1)
        for name in names:
            d = drawn(name)
            with open(mod, "w", encoding="utf-8") as f:
                f.write(d.model)
            with open(dat, "w", encoding="utf-8") as f:
                f.write(d.data)
            m = Matrix(solver_arrays(d.model, d.data))
            cols, rows = len(m.c), m.a.shape[0]
            judge, judged_by, t_judge = reference(d, args.time_limit)
            for solver in args.solvers:
                line = f"{name:22s} {solver:7s} {cols:5d} {rows:5d}"
                if solver == "gurobi" and max(cols, rows) > GUROBI_SIZE:
                    print(f"{line}  skipped: larger than the gurobipy licence's {GUROBI_SIZE} columns or rows")
                    continue
                plain = plain_highs if solver == "highs" else plain_gurobi
                t_compile, _ = timed(lambda: compile_only(d, solver), repeat)
                t_plain, ref = timed(lambda: plain(m, args.time_limit), repeat)
                before = highs_runs()
                t_zemra, got = timed(lambda: zemra_solve(mod, dat, solver, args.time_limit), repeat)
                after = highs_runs()
                runs = "-"
                if solver == "highs":  # Gurobi's runs are the generated program's, not counted
                    per = {k: (after[k] - before[k]) / repeat for k in after}
                    runs = f"{per['mip']:g}+{per['lp']:g} r{per['relaxation']:g}"
                ratio = t_zemra / t_plain
                ratios.setdefault(solver, []).append(ratio)
                answer = f"{got[0]} {show(got[1])}"
                if judge is None:
                    if not same(got, ref):
                        answer += f"  DIFFERS: plain {ref[0]} {show(ref[1])}"
                else:
                    if not same(got, judge):
                        answer += f"  DIFFERS: {judged_by} {judge[0]} {show(judge[1])}"
                    if not same(ref, judge):
                        answer += f"  (plain {ref[0]} {show(ref[1])}, slipped)"
                    if solver == "highs":
                        answer += f"  ({judged_by} encoding {t_judge:.3f} s)"
                flag = "" if ratio <= 1.3 else "  > 1.3"
                print(f"{line} {t_compile:9.3f} {t_zemra:9.3f} {t_plain:9.3f} {ratio:7.2f} {runs:>10s}  {answer}{flag}")
                sys.stdout.flush()
    for solver, rs in ratios.items():
        print(f"{solver}: worst ratio {max(rs):.2f}, geometric mean {math.exp(sum(map(math.log, rs)) / len(rs)):.2f}, "
              f"{sum(r > 1.3 for r in rs)} of {len(rs)} above 1.3")


if __name__ == "__main__":
    main()
