"""Zemra's solve against four peers on the same models, from model to optimum.

Tools: zemra (zemra.solve on an OPL model and data file), pyomo (its HiGHS interface), pulp
(HiGHS through highspy), linopy (direct HiGHS) and highspy (numpy arrays handed to HiGHS).
Models: transportation n x n, capacitated facility location F x C (boolean openings), and
p-median over n sites. Every measurement runs in a process of its own, the tools interleaved
(one size at a time, one process at a time), so each peak resident size belongs to one tool.

    pip install ".[bench]"
    python bench/bench_peers.py                     # every case below
    python bench/bench_peers.py --cases transport:100 transport:300 --repeat 3

A case "model:size" is solved unless it is listed as build-only (facility 100x1000 and
200x2000): those time the build alone. Per case the table shows build, solve and total seconds
(median over the repeats), peak resident memory, and each peer's total and peak as a ratio to
Zemra's (above 1: the peer is slower or larger). Objectives must agree to 1e-6 (relative) for
LPs and to the MIP gap (1e-4) for MIPs, or the script says which disagree and exits 1.

What the times mean: build is from the model (Zemra: the .mod and .dat files on disk; peers:
the same data already in Python lists) to the moment the solver has the model; solve is the
solver call and reading its solution; total is build + solve. The peers' data is made before
their clock starts; Zemra's clock includes reading and parsing its data file.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

TOOLS = ["zemra", "highspy", "linopy", "pulp", "pyomo"]
DEFAULT_CASES = ["transport:100", "transport:300", "transport:1000", "facility:50x200", "facility:100x1000",
                 "facility:200x2000", "pmedian:100"]
BUILD_ONLY = {"facility:100x1000", "facility:200x2000"}

# ----------------------------------------------------------------------------- data


def dims(size):
    return [int(s) for s in size.split("x")]


def make_data(model, size):
    rng = np.random.default_rng(12345)
    if model == "transport":
        (n,) = dims(size)
        demand = rng.integers(10, 100, n).astype(float)
        w = rng.uniform(0.5, 1.5, n)
        supply = np.round(1.2 * demand.sum() * w / w.sum(), 2)
        cost = np.round(rng.uniform(1.0, 20.0, (n, n)), 2)
        return {"supply": supply.tolist(), "demand": demand.tolist(), "cost": cost.tolist()}
    if model == "facility":
        nf, nc = dims(size)
        fpos, cpos = rng.uniform(0, 100, (nf, 2)), rng.uniform(0, 100, (nc, 2))
        demand = rng.integers(5, 35, nc).astype(float)
        capacity = np.round(rng.uniform(2.0, 4.0, nf) * demand.sum() / nf, 1)
        fixed = np.round(rng.uniform(500, 1500, nf), 0)
        dist = np.sqrt(((fpos[:, None, :] - cpos[None, :, :]) ** 2).sum(axis=2))
        return {"fixed": fixed.tolist(), "capacity": capacity.tolist(), "demand": demand.tolist(),
                "cost": np.round(dist / 10, 2).tolist()}
    if model == "pmedian":
        (n,) = dims(size)
        pos = rng.uniform(0, 100, (n, 2))
        dist = np.round(np.sqrt(((pos[:, None, :] - pos[None, :, :]) ** 2).sum(axis=2)), 2)
        return {"p": max(2, n // 10), "dist": dist.tolist()}
    raise SystemExit(f"unknown model {model!r}")


def opl_model(model, size):
    if model == "transport":
        (n,) = dims(size)
        return (f"range Plants = 1..{n};\nrange Markets = 1..{n};\n"
                "float supply[Plants] = ...;\nfloat demand[Markets] = ...;\nfloat cost[Plants][Markets] = ...;\n"
                "dvar float+ ship[Plants][Markets];\n"
                "minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];\n"
                "subject to {\n"
                "  forall(p in Plants) ctSupply: sum(m in Markets) ship[p][m] <= supply[p];\n"
                "  forall(m in Markets) ctDemand: sum(p in Plants) ship[p][m] >= demand[m];\n}\n")
    if model == "facility":
        nf, nc = dims(size)
        return (f"range F = 1..{nf};\nrange C = 1..{nc};\n"
                "float fixed[F] = ...;\nfloat capacity[F] = ...;\nfloat demand[C] = ...;\nfloat cost[F][C] = ...;\n"
                "dvar boolean open[F];\ndvar float+ x[F][C];\n"
                "minimize sum(f in F) fixed[f] * open[f] + sum(f in F, c in C) cost[f][c] * demand[c] * x[f][c];\n"
                "subject to {\n"
                "  forall(c in C) ctServe: sum(f in F) x[f][c] == 1;\n"
                "  forall(f in F) ctCapacity: sum(c in C) demand[c] * x[f][c] <= capacity[f] * open[f];\n"
                "  forall(f in F, c in C) ctOpen: x[f][c] <= open[f];\n}\n")
    if model == "pmedian":
        (n,) = dims(size)
        return (f"range N = 1..{n};\nint p = ...;\nfloat dist[N][N] = ...;\n"
                "dvar boolean y[N];\ndvar float+ x[N][N];\n"
                "minimize sum(i in N, j in N) dist[i][j] * x[i][j];\n"
                "subject to {\n"
                "  forall(i in N) ctAssign: sum(j in N) x[i][j] == 1;\n"
                "  ctCount: sum(j in N) y[j] == p;\n"
                "  forall(i in N, j in N) ctOpen: x[i][j] <= y[j];\n}\n")
    raise SystemExit(f"unknown model {model!r}")


def opl_data(data):
    def lit(v):
        if isinstance(v, list):
            return "[" + ", ".join(lit(x) for x in v) + "]"
        return repr(v)
    return "".join(f"{k} = {lit(v)};\n" for k, v in data.items())


# ----------------------------------------------------------------------------- the tools
# Each returns (objective, seconds until the solver had the model, seconds of the solve).


def run_zemra(model, size, data, files, build_only):
    if build_only:
        # What solve does before the solver: read, parse, check and generate the arrays.
        from zemra.matrixgen import SciPyCSCCodeGenerator
        from zemra.zemra_kernel import OPLDataLexer, OPLDataParser, OPLLexer, OPLParser
        t0 = time.perf_counter()
        ast = OPLParser().parse(OPLLexer().tokenize(open(files[0], encoding="utf-8").read()))
        dlex = OPLDataLexer()
        d = OPLDataParser().parse(dlex.tokenize(open(files[1], encoding="utf-8").read()), lexer=dlex)
        SciPyCSCCodeGenerator(ast, d)._solver_arrays()
        return None, time.perf_counter() - t0, 0.0
    import scipy.optimize  # noqa: F401  (imported before the clock, as the peers' modules are)
    import scipy.sparse  # noqa: F401
    from zemra import solve
    t0 = time.perf_counter()
    r = solve(files[0], files[1], solver="highs")
    total = time.perf_counter() - t0
    if r["status"] != "OPTIMAL":
        raise SystemExit(f"zemra: {r['status']} {r.get('message')}")
    t_solve = r["stats"]["time"]
    return float(r["objective_value"]), total - t_solve, t_solve


def arrays_for(model, size, data):
    """The model as column and row arrays: c, lower, upper, integrality, CSR rows, row bounds."""
    inf = np.inf
    rows, cols, vals, rlo, rhi = [], [], [], [], []
    nrow = 0

    def add(r, c, v, lo, hi):
        nonlocal nrow
        rows.append(r + nrow)
        cols.append(c)
        vals.append(v)
        rlo.append(lo)
        rhi.append(hi)
        nrow += len(lo)

    if model == "transport":
        (n,) = dims(size)
        cost = np.asarray(data["cost"])
        idx = np.arange(n * n).reshape(n, n)
        c = cost.ravel()
        lo, hi, integ = np.zeros(n * n), np.full(n * n, inf), np.zeros(n * n, dtype=np.int32)
        add(np.repeat(np.arange(n), n), idx.ravel(), np.ones(n * n), np.full(n, -inf), np.asarray(data["supply"]))
        add(np.repeat(np.arange(n), n), idx.T.ravel(), np.ones(n * n), np.asarray(data["demand"]), np.full(n, inf))
    elif model == "facility":
        nf, nc = dims(size)
        dem, cost = np.asarray(data["demand"]), np.asarray(data["cost"])
        nx = nf * nc
        idx = nf + np.arange(nx).reshape(nf, nc)  # open[f] first, then x[f][c]
        c = np.concatenate([np.asarray(data["fixed"]), (cost * dem[None, :]).ravel()])
        lo, hi = np.zeros(nf + nx), np.concatenate([np.ones(nf), np.full(nx, inf)])
        integ = np.concatenate([np.ones(nf, dtype=np.int32), np.zeros(nx, dtype=np.int32)])
        add(np.repeat(np.arange(nc), nf), idx.T.ravel(), np.ones(nx), np.ones(nc), np.ones(nc))
        r = np.repeat(np.arange(nf), nc + 1)
        cc = np.concatenate([idx, np.arange(nf)[:, None]], axis=1).ravel()
        v = np.concatenate([np.tile(dem, (nf, 1)), -np.asarray(data["capacity"])[:, None]], axis=1).ravel()
        add(r, cc, v, np.full(nf, -inf), np.zeros(nf))
        add(np.repeat(np.arange(nx), 2), np.stack([idx.ravel(), np.repeat(np.arange(nf), nc)], axis=1).ravel(),
            np.tile([1.0, -1.0], nx), np.full(nx, -inf), np.zeros(nx))
    else:  # pmedian
        (n,) = dims(size)
        dist = np.asarray(data["dist"])
        idx = n + np.arange(n * n).reshape(n, n)  # y[j] first, then x[i][j]
        c = np.concatenate([np.zeros(n), dist.ravel()])
        lo, hi = np.zeros(n + n * n), np.concatenate([np.ones(n), np.full(n * n, inf)])
        integ = np.concatenate([np.ones(n, dtype=np.int32), np.zeros(n * n, dtype=np.int32)])
        add(np.repeat(np.arange(n), n), idx.ravel(), np.ones(n * n), np.ones(n), np.ones(n))
        add(np.zeros(n, dtype=int), np.arange(n), np.ones(n), np.array([float(data["p"])]),
            np.array([float(data["p"])]))
        add(np.repeat(np.arange(n * n), 2), np.stack([idx.ravel(), np.tile(np.arange(n), n)], axis=1).ravel(),
            np.tile([1.0, -1.0], n * n), np.full(n * n, -inf), np.zeros(n * n))
    r, cc, v = np.concatenate(rows), np.concatenate(cols), np.concatenate(vals)
    order = np.argsort(r, kind="stable")
    start = np.zeros(nrow + 1, dtype=np.int32)
    np.add.at(start, r + 1, 1)
    return (c, lo, hi, integ, np.cumsum(start).astype(np.int32), cc[order].astype(np.int32), v[order],
            np.concatenate(rlo), np.concatenate(rhi))


def run_highspy(model, size, data, files, build_only):
    import highspy
    t0 = time.perf_counter()
    c, lo, hi, integ, start, index, value, rlo, rhi = arrays_for(model, size, data)
    h = highspy.Highs()
    h.silent()
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = len(c), len(rlo)
    lp.col_cost_, lp.col_lower_, lp.col_upper_ = c, lo, hi
    lp.row_lower_, lp.row_upper_ = rlo, rhi
    lp.a_matrix_.format_ = highspy.MatrixFormat.kRowwise
    lp.a_matrix_.start_, lp.a_matrix_.index_, lp.a_matrix_.value_ = start, index, value
    if integ.any():
        lp.integrality_ = [highspy.HighsVarType.kInteger if f else highspy.HighsVarType.kContinuous for f in integ]
    h.passModel(lp)
    t1 = time.perf_counter()
    if build_only:
        return None, t1 - t0, 0.0
    h.run()
    obj = h.getInfo().objective_function_value
    _ = np.asarray(h.getSolution().col_value)
    return obj, t1 - t0, time.perf_counter() - t1


def run_linopy(model, size, data, files, build_only):
    import linopy
    import xarray as xr
    t0 = time.perf_counter()
    m = linopy.Model()
    if model == "transport":
        (n,) = dims(size)
        P, M = np.arange(n), np.arange(n)
        cost = xr.DataArray(np.asarray(data["cost"]), coords=[P, M], dims=["p", "m"])
        ship = m.add_variables(lower=0, coords=[P, M], dims=["p", "m"], name="ship")
        m.add_constraints(ship.sum("m") <= xr.DataArray(data["supply"], coords=[P], dims=["p"]), name="supply")
        m.add_constraints(ship.sum("p") >= xr.DataArray(data["demand"], coords=[M], dims=["m"]), name="demand")
        m.add_objective((cost * ship).sum())
    elif model == "facility":
        nf, nc = dims(size)
        F, C = np.arange(nf), np.arange(nc)
        dem = xr.DataArray(data["demand"], coords=[C], dims=["c"])
        cost = xr.DataArray(np.asarray(data["cost"]), coords=[F, C], dims=["f", "c"])
        op = m.add_variables(binary=True, coords=[F], dims=["f"], name="open")
        x = m.add_variables(lower=0, coords=[F, C], dims=["f", "c"], name="x")
        m.add_constraints(x.sum("f") == 1, name="serve")
        m.add_constraints((dem * x).sum("c") - xr.DataArray(data["capacity"], coords=[F], dims=["f"]) * op <= 0,
                          name="capacity")
        m.add_constraints(x - op <= 0, name="open_link")
        m.add_objective((xr.DataArray(data["fixed"], coords=[F], dims=["f"]) * op).sum() + (cost * dem * x).sum())
    else:
        (n,) = dims(size)
        N = np.arange(n)
        dist = xr.DataArray(np.asarray(data["dist"]), coords=[N, N], dims=["i", "j"])
        y = m.add_variables(binary=True, coords=[N], dims=["j"], name="y")
        x = m.add_variables(lower=0, coords=[N, N], dims=["i", "j"], name="x")
        m.add_constraints(x.sum("j") == 1, name="assign")
        m.add_constraints(y.sum() == data["p"], name="count")
        m.add_constraints(x - y <= 0, name="open_link")
        m.add_objective((dist * x).sum())
    t1 = time.perf_counter()
    if build_only:
        # The build ends where the solver has the model: hand it over without solving.
        m.to_highspy()
        return None, time.perf_counter() - t0, 0.0
    m.solve(solver_name="highs", io_api="direct", output_flag=False)
    return float(m.objective.value), t1 - t0, time.perf_counter() - t1


def run_pulp(model, size, data, files, build_only):
    import pulp
    t0 = time.perf_counter()
    prob = pulp.LpProblem("bench", pulp.LpMinimize)
    if model == "transport":
        (n,) = dims(size)
        R = range(n)
        ship = pulp.LpVariable.dicts("ship", (R, R), lowBound=0)
        cost = data["cost"]
        prob += pulp.lpSum(cost[p][m] * ship[p][m] for p in R for m in R)
        for p in R:
            prob += pulp.lpSum(ship[p][m] for m in R) <= data["supply"][p]
        for m in R:
            prob += pulp.lpSum(ship[p][m] for p in R) >= data["demand"][m]
    elif model == "facility":
        nf, nc = dims(size)
        F, C = range(nf), range(nc)
        op = pulp.LpVariable.dicts("open", F, cat="Binary")
        x = pulp.LpVariable.dicts("x", (F, C), lowBound=0)
        dem, cost = data["demand"], data["cost"]
        prob += (pulp.lpSum(data["fixed"][f] * op[f] for f in F)
                 + pulp.lpSum(cost[f][c] * dem[c] * x[f][c] for f in F for c in C))
        for c in C:
            prob += pulp.lpSum(x[f][c] for f in F) == 1
        for f in F:
            prob += pulp.lpSum(dem[c] * x[f][c] for c in C) <= data["capacity"][f] * op[f]
            for c in C:
                prob += x[f][c] <= op[f]
    else:
        (n,) = dims(size)
        N = range(n)
        y = pulp.LpVariable.dicts("y", N, cat="Binary")
        x = pulp.LpVariable.dicts("x", (N, N), lowBound=0)
        dist = data["dist"]
        prob += pulp.lpSum(dist[i][j] * x[i][j] for i in N for j in N)
        for i in N:
            prob += pulp.lpSum(x[i][j] for j in N) == 1
        prob += pulp.lpSum(y[j] for j in N) == data["p"]
        for i in N:
            for j in N:
                prob += x[i][j] <= y[j]
    t1 = time.perf_counter()
    if build_only:
        return None, t1 - t0, 0.0
    prob.solve(pulp.HiGHS(msg=False))
    return float(pulp.value(prob.objective)), t1 - t0, time.perf_counter() - t1


def run_pyomo(model, size, data, files, build_only):
    import pyomo.environ as pyo
    t0 = time.perf_counter()
    m = pyo.ConcreteModel()
    if model == "transport":
        (n,) = dims(size)
        m.P = pyo.RangeSet(0, n - 1)
        m.M = pyo.RangeSet(0, n - 1)
        m.ship = pyo.Var(m.P, m.M, domain=pyo.NonNegativeReals)
        cost = data["cost"]
        m.obj = pyo.Objective(expr=sum(cost[p][q] * m.ship[p, q] for p in m.P for q in m.M))
        m.supply = pyo.Constraint(m.P, rule=lambda m, p: sum(m.ship[p, q] for q in m.M) <= data["supply"][p])
        m.demand = pyo.Constraint(m.M, rule=lambda m, q: sum(m.ship[p, q] for p in m.P) >= data["demand"][q])
    elif model == "facility":
        nf, nc = dims(size)
        m.F = pyo.RangeSet(0, nf - 1)
        m.C = pyo.RangeSet(0, nc - 1)
        m.open = pyo.Var(m.F, domain=pyo.Binary)
        m.x = pyo.Var(m.F, m.C, domain=pyo.NonNegativeReals)
        dem, cost = data["demand"], data["cost"]
        m.obj = pyo.Objective(expr=sum(data["fixed"][f] * m.open[f] for f in m.F)
                              + sum(cost[f][c] * dem[c] * m.x[f, c] for f in m.F for c in m.C))
        m.serve = pyo.Constraint(m.C, rule=lambda m, c: sum(m.x[f, c] for f in m.F) == 1)
        m.cap = pyo.Constraint(m.F, rule=lambda m, f: sum(dem[c] * m.x[f, c] for c in m.C)
                               <= data["capacity"][f] * m.open[f])
        m.link = pyo.Constraint(m.F, m.C, rule=lambda m, f, c: m.x[f, c] <= m.open[f])
    else:
        (n,) = dims(size)
        m.N = pyo.RangeSet(0, n - 1)
        m.y = pyo.Var(m.N, domain=pyo.Binary)
        m.x = pyo.Var(m.N, m.N, domain=pyo.NonNegativeReals)
        dist = data["dist"]
        m.obj = pyo.Objective(expr=sum(dist[i][j] * m.x[i, j] for i in m.N for j in m.N))
        m.assign = pyo.Constraint(m.N, rule=lambda m, i: sum(m.x[i, j] for j in m.N) == 1)
        m.count = pyo.Constraint(expr=sum(m.y[j] for j in m.N) == data["p"])
        m.link = pyo.Constraint(m.N, m.N, rule=lambda m, i, j: m.x[i, j] <= m.y[j])
    t1 = time.perf_counter()
    if build_only:
        return None, t1 - t0, 0.0
    pyo.SolverFactory("appsi_highs").solve(m)
    return float(pyo.value(m.obj)), t1 - t0, time.perf_counter() - t1


RUNNERS = {"zemra": run_zemra, "highspy": run_highspy, "linopy": run_linopy, "pulp": run_pulp, "pyomo": run_pyomo}


def child(tool, case, workdir, build_only):
    model, size = case.split(":")
    with open(os.path.join(workdir, "data.json")) as f:
        data = json.load(f)
    files = (os.path.join(workdir, "m.mod"), os.path.join(workdir, "m.dat"))
    obj, build, solve = RUNNERS[tool](model, size, data, files, build_only)
    # zemra.solve runs each HiGHS solve in a forked child: its resident size (which counts the
    # pages it shares with this process) is the peak where it is the larger.
    peak = max(resource.getrusage(who).ru_maxrss for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN))
    peak = peak / 1024 / 1024  # GB (ru_maxrss is in KB)
    print(json.dumps({"objective": obj, "build": build, "solve": solve, "peak_gb": peak}))


# ----------------------------------------------------------------------------- the driver


def measure(tool, case, workdir, build_only):
    cmd = [sys.executable, os.path.abspath(__file__), "--child", tool, case, workdir]
    if build_only:
        cmd.append("--build-only")
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        return {"error": (p.stderr.strip().splitlines() or ["exit " + str(p.returncode)])[-1]}
    return json.loads(p.stdout.strip().splitlines()[-1])


def fmt(v, digits=2):
    return "-" if v is None else f"{v:.{digits}f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cases", nargs="*", default=DEFAULT_CASES)
    ap.add_argument("--tools", nargs="*", default=TOOLS)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--child", nargs=3, metavar=("TOOL", "CASE", "DIR"), help=argparse.SUPPRESS)
    ap.add_argument("--build-only", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        return child(*args.child, args.build_only)

    failed = False
    print("| case | tool | build s | solve s | total s | peak GB | total / zemra | peak / zemra | objective |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for case in args.cases:
        model, size = case.split(":")
        build_only = case in BUILD_ONLY
        with tempfile.TemporaryDirectory(prefix="zemra-bench-") as wd:
            data = make_data(model, size)
            with open(os.path.join(wd, "data.json"), "w") as f:
                json.dump(data, f)
            with open(os.path.join(wd, "m.mod"), "w", encoding="utf-8") as f:
                f.write(opl_model(model, size))
            with open(os.path.join(wd, "m.dat"), "w", encoding="utf-8") as f:
                f.write(opl_data(data))
            del data
            runs = {t: [] for t in args.tools}
            for _ in range(args.repeat):
                for tool in args.tools:  # interleaved: one process at a time
                    runs[tool].append(measure(tool, case, wd, build_only))
        rows = {}
        for tool, rs in runs.items():
            ok = [r for r in rs if "error" not in r]
            if not ok:
                rows[tool] = {"error": rs[0]["error"]}
                continue
            rows[tool] = {
                "build": statistics.median(r["build"] for r in ok),
                "solve": statistics.median(r["solve"] for r in ok),
                "total": statistics.median(r["build"] + r["solve"] for r in ok),
                "peak": max(r["peak_gb"] for r in ok),
                "objective": ok[0]["objective"],
            }
        base = rows.get("zemra", {})
        mip = model != "transport"
        for tool, r in rows.items():
            label = case + (" (build only)" if build_only else "")
            if "error" in r:
                print(f"| {label} | {tool} | error: {r['error'][:80]} | | | | | | |")
                failed = True
                continue
            ratio_t = r["total"] / base["total"] if base.get("total") else None
            ratio_m = r["peak"] / base["peak"] if base.get("peak") else None
            obj = r["objective"]
            print(f"| {label} | {tool} | {fmt(r['build'])} | {fmt(r['solve'])} | {fmt(r['total'])} | "
                  f"{fmt(r['peak'])} | {fmt(ratio_t)} | {fmt(ratio_m)} | {'-' if obj is None else f'{obj:.6g}'} |")
        objs = {t: r["objective"] for t, r in rows.items() if "error" not in r and r["objective"] is not None}
        if objs:
            ref = objs.get("zemra", next(iter(objs.values())))
            tol = 1e-4 if mip else 1e-6
            bad = {t: o for t, o in objs.items() if abs(o - ref) > tol * max(1.0, abs(ref))}
            if bad:
                print(f"| {case} | objectives disagree with {ref}: {bad} | | | | | | | |")
                failed = True
        sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
