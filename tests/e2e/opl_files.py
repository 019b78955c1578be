"""Solving OPL texts the way a user does: written to files, then zemra.solve; and the optimum of
the same model built independently as a matrix."""

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, milp

from zemra.zemra_kernel import solve

MILP_STATUS = {0: "OPTIMAL", 2: "INFEASIBLE", 3: "UNBOUNDED"}


def run(tmp_path, model, data=None):
    mod = tmp_path / "m.mod"
    mod.write_text(model, encoding="utf-8")
    dat = None
    if data is not None:
        dat = tmp_path / "m.dat"
        dat.write_text(data, encoding="utf-8")
    return solve(str(mod), str(dat) if dat else None, solver="highs")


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
