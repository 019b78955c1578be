"""Gurobi generator benchmark on the transportation models of bench_matrixgen.py.

For each size n the script times GurobiCodeGenerator(ast, data).generate_code() and reports the
program's size. The program writes the data once and loops over it when it runs, so generation
should grow with the data (n*n costs), not with a per-column expansion. Sizes up to --run-up-to
are also run under gurobipy (its size-limited licence solves at most 2000 variables and
constraints, so larger sizes are generated only).

    python bench/bench_apigen.py [--sizes 100 300] [--form named|inline] [--run-up-to 30]
"""

import argparse
import contextlib
import io
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from bench_matrixgen import MODELS  # noqa: E402


def measure(n, form, run):
    from zemra.apigen import GurobiCodeGenerator

    ast, data = MODELS[form](n)
    t0 = time.perf_counter()
    code = GurobiCodeGenerator(ast, data).generate_code()
    row = {"n": n, "columns": n * n, "generate_s": time.perf_counter() - t0, "program_kib": len(code) / 1024.0}
    if run:
        ns = {"results_container": {}}
        t0 = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile(code, f"<transport {n}x{n}>", "exec"), ns)
        out = ns["results_container"]["gurobi_output"]
        row.update(run_s=time.perf_counter() - t0, status=out["status"], objective=out.get("objective_value"))
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sizes", type=int, nargs="+", default=[10, 30, 100, 300])
    ap.add_argument("--form", choices=sorted(MODELS), default="named")
    ap.add_argument("--run-up-to", type=int, default=30, help="largest n whose program is also solved")
    args = ap.parse_args()
    rows = [measure(n, args.form, n <= args.run_up_to) for n in args.sizes]
    print(f"{'n':>6} {'columns':>9} {'generate s':>11} {'program KiB':>12} {'us/column':>10}  run")
    for r in rows:
        run = f"{r['status']} {r['objective']:.6g} in {r['run_s']:.3f} s" if "run_s" in r else "(generation only)"
        print(f"{r['n']:>6} {r['columns']:>9} {r['generate_s']:>11.4f} {r['program_kib']:>12.1f} "
              f"{1e6 * r['generate_s'] / r['columns']:>10.2f}  {run}")


if __name__ == "__main__":
    main()
