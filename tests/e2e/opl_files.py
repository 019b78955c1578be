"""Solving OPL texts the way a user does: written to files, then zemra.solve (checked against
running the generated program); and the optimum of the same model built independently as a matrix."""

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, milp

from solve_paths import solve_texts
from zemra.zemra_kernel import solve

MILP_STATUS = {0: "OPTIMAL", 2: "INFEASIBLE", 3: "UNBOUNDED"}


def run(tmp_path, model, data=None):
    return solve_texts(tmp_path, model, data, solver="highs")


def outcome(tmp_path, model, data, solver):
    """(status or the refusal as text, objective or the error's message, solution) of zemra.solve on
    the texts written to files, with either solver; a refusal is an outcome like any other."""
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    mod.write_text(model, encoding="utf-8")
    dat.write_text(data or "", encoding="utf-8")
    try:
        out = solve(str(mod), str(dat), solver=solver)
    except Exception as exc:
        return f"{type(exc).__name__}: {exc}", None, {}
    if out["status"] == "ERROR":
        return "ERROR", out.get("message") or out.get("stats", {}).get("message"), {}
    return out["status"], out.get("objective_value"), out.get("solution") or {}


def milp_optimum(sense, cost, rows, lb, ub, integral):
    """(status, optimum without constant) of a model given as {column: cost}, rows (coefficients
    by column, lower, upper) and per-column bounds and integrality, solved by scipy's milp."""
    n = len(lb)
    c = np.zeros(n)
    for col, v in cost.items():
        c[col] = v
    sign = -1 if sense == "maximize" else 1
    cons = []
    if rows:
        A = np.zeros((len(rows), n))
        for r, (coefs, _, _) in enumerate(rows):
            for col, v in coefs.items():
                A[r, col] = v
        cons = [LinearConstraint(A, [r[1] for r in rows], [r[2] for r in rows])]
    res = milp(sign * c, constraints=cons, integrality=np.array(integral), bounds=Bounds(lb, ub),
               options={"mip_rel_gap": 0})
    return MILP_STATUS.get(res.status, f"other {res.status}"), (sign * res.fun if res.status == 0 else None)
