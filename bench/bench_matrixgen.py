"""Sparse generator benchmark on transportation models of growing size.

For each size n (an n x n model: n plants, n markets, n*n routes) the script builds the syntax
tree and data dictionary that the compiler core would hand over, times
SciPyCSCCodeGenerator(ast, data).generate_code(), then times running the generated program in a
fresh namespace, and reports peak memory. Each size runs in its own child process so that the
peak resident size (ru_maxrss) belongs to that size alone.

    PYTHONPATH=build/<dir> python bench/bench_matrixgen.py [--sizes 100 300 1000] [--form named|inline]
                                                            [--no-run] [--trace-run]

tracemalloc sees only allocations made through Python's allocator: the generator's own C++
memory shows in the resident peak, not in the traced peak.
"""

import argparse
import json
import random
import resource
import subprocess
import sys
import time
import tracemalloc


def num(v):
    return {"type": "number", "value": v}


def ref(name):
    return {"type": "name_reference_index", "name": name}


def indexed(name, *iters):
    return {"type": "indexed_name", "name": name, "dimensions": [ref(i) for i in iters]}


def over(iterator, range_name):
    return {"iterator": iterator, "range": {"type": "named_range", "name": range_name}}


def dim(range_name):
    return {"type": "named_range_dimension", "name": range_name}


def transport_model(n):
    """The tree of:

    range Plants = 1..n;  range Markets = 1..n;
    float supply[Plants] = ...;  float demand[Markets] = ...;  float cost[Plants][Markets] = ...;
    dvar float+ ship[Plants][Markets];
    minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];
    subject to {
      forall(p in Plants) ctSupply: sum(m in Markets) ship[p][m] <= supply[p];
      forall(m in Markets) ctDemand: sum(p in Plants) ship[p][m] >= demand[m];
    }
    """
    declarations = [
        {"type": "range_declaration_inline", "name": "Plants", "start": num(1), "end": num(n)},
        {"type": "range_declaration_inline", "name": "Markets", "start": num(1), "end": num(n)},
        {"type": "parameter_external_explicit_indexed", "name": "supply", "dimensions": [dim("Plants")]},
        {"type": "parameter_external_explicit_indexed", "name": "demand", "dimensions": [dim("Markets")]},
        {"type": "parameter_external_explicit_indexed", "name": "cost",
         "dimensions": [dim("Plants"), dim("Markets")]},
        {"type": "dvar_indexed", "name": "ship", "var_type": "float+",
         "dimensions": [dim("Plants"), dim("Markets")]},
    ]
    objective = {
        "type": "minimize",
        "expression": {
            "type": "sum",
            "iterators": [over("p", "Plants"), over("m", "Markets")],
            "expression": {"type": "binop", "op": "*", "left": indexed("cost", "p", "m"),
                           "right": indexed("ship", "p", "m")},
        },
    }

    def row_sum(outer, inner, inner_range):
        iters = (outer, inner) if outer == "p" else (inner, outer)
        return {"type": "sum", "iterators": [over(inner, inner_range)], "expression": indexed("ship", *iters)}

    constraints = [
        {"type": "forall_constraint", "iterators": [over("p", "Plants")],
         "constraint": {"type": "constraint", "op": "<=", "label": "ctSupply",
                        "left": row_sum("p", "m", "Markets"), "right": indexed("supply", "p")}},
        {"type": "forall_constraint", "iterators": [over("m", "Markets")],
         "constraint": {"type": "constraint", "op": ">=", "label": "ctDemand",
                        "left": row_sum("m", "p", "Plants"), "right": indexed("demand", "m")}},
    ]
    ast = {"declarations": declarations, "objective": objective, "constraints": constraints}

    rng = random.Random(n)
    demand = [float(rng.randint(10, 100)) for _ in range(n)]
    # Supplies cover the total demand with a 20 % margin, spread unevenly.
    weights = [rng.uniform(0.5, 1.5) for _ in range(n)]
    total = 1.2 * sum(demand)
    supply = [round(total * w / sum(weights), 2) for w in weights]
    cost = [[round(rng.uniform(1.0, 20.0), 2) for _ in range(n)] for _ in range(n)]
    data = {"supply": supply, "demand": demand, "cost": cost}
    return ast, data


def transport_model_inline(n):
    """The same model written with inline ranges over a scalar n read from the data:

    int n = ...;  float supply[1..n] = ...;  float demand[1..n] = ...;  float cost[1..n][1..n] = ...;
    dvar float+ ship[1..n][1..n];
    minimize sum(i in 1..n, j in 1..n) cost[i][j] * ship[i][j];
    subject to {
      forall(i in 1..n) sum(j in 1..n) ship[i][j] <= supply[i];
      forall(j in 1..n) sum(i in 1..n) ship[i][j] >= demand[j];
    }

    Range bounds are evaluated per combination and subscripts checked against range_index
    dimensions, paths the named-range form does not take.
    """
    def bounds():
        return {"start": num(1), "end": {"type": "name", "value": "n"}}

    def it(v):
        return {"iterator": v, "range": {"type": "range_specifier", **bounds()}}

    def dim_inline():
        return {"type": "range_index", **bounds()}

    ship = indexed("ship", "i", "j")

    def total(its, e):
        return {"type": "sum", "iterators": its, "expression": e}

    ast = {
        "declarations": [
            {"type": "parameter_external", "name": "n"},
            {"type": "parameter_external_indexed", "name": "supply", "dimensions": [dim_inline()]},
            {"type": "parameter_external_indexed", "name": "demand", "dimensions": [dim_inline()]},
            {"type": "parameter_external_indexed", "name": "cost", "dimensions": [dim_inline(), dim_inline()]},
            {"type": "dvar_indexed", "name": "ship", "var_type": "float+",
             "dimensions": [dim_inline(), dim_inline()]},
        ],
        "objective": {"type": "minimize",
                      "expression": total([it("i"), it("j")],
                                          {"type": "binop", "op": "*", "left": indexed("cost", "i", "j"),
                                           "right": ship})},
        "constraints": [
            {"type": "forall_constraint", "iterators": [it("i")],
             "constraint": {"type": "constraint", "op": "<=", "left": total([it("j")], ship),
                            "right": indexed("supply", "i")}},
            {"type": "forall_constraint", "iterators": [it("j")],
             "constraint": {"type": "constraint", "op": ">=", "left": total([it("i")], ship),
                            "right": indexed("demand", "j")}},
        ],
    }
    data = {"n": n, "supply": [n + 1] * n, "demand": [1] * n,
            "cost": [[(i * 7 + j * 3) % 11 + 1 for j in range(n)] for i in range(n)]}
    return ast, data


MODELS = {"named": transport_model, "inline": transport_model_inline}


def maxrss_mib():
    # Linux reports kilobytes.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_one(n, form, run_program, trace_run, report):
    """Fills `report` as it goes, so that a failure still leaves the stages that finished."""
    from zemra.matrixgen import SciPyCSCCodeGenerator

    # The generated program imports these; load them first so that the run time is the program's.
    import numpy  # noqa: F401
    import scipy.optimize  # noqa: F401
    import scipy.sparse  # noqa: F401

    ast, data = MODELS[form](n)
    report.update(n=n, columns=n * n, rss_before_mib=maxrss_mib())

    t0 = time.perf_counter()
    code = SciPyCSCCodeGenerator(ast, data).generate_code()
    report["generate_s"] = time.perf_counter() - t0
    report["program_kib"] = len(code) / 1024.0
    report["rss_after_generate_mib"] = maxrss_mib()

    # Traced separately: tracing slows allocation-heavy work down a lot and would distort the times.
    tracemalloc.start()
    SciPyCSCCodeGenerator(ast, data).generate_code()
    report["generate_traced_peak_mib"] = tracemalloc.get_traced_memory()[1] / 2**20
    tracemalloc.stop()

    if run_program:
        program = f"<transport {n}x{n}>"
        namespace = {"results_container": {}}
        t0 = time.perf_counter()
        exec(compile(code, program, "exec"), namespace)
        report["run_s"] = time.perf_counter() - t0
        out = namespace["results_container"].get("scipy_output", {})
        report["status"] = out.get("status")
        report["objective"] = out.get("objective_value")
        report["solver_s"] = (out.get("stats") or {}).get("time")
        report["rss_after_run_mib"] = maxrss_mib()
        del namespace, out
        if trace_run:
            tracemalloc.start()
            exec(compile(code, program, "exec"), {"results_container": {}})
            report["run_traced_peak_mib"] = tracemalloc.get_traced_memory()[1] / 2**20
            tracemalloc.stop()


def fmt(v, spec):
    width = int(spec.split(".")[0] or 0)
    return f"{'-':>{width}}" if v is None else format(v, spec)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 300, 1000])
    parser.add_argument("--no-run", action="store_true", help="only generate, do not run the program")
    parser.add_argument("--trace-run", action="store_true",
                        help="also run each program under tracemalloc for its Python-side peak (very slow)")
    parser.add_argument("--form", choices=sorted(MODELS), default="named",
                        help="named ranges (default) or inline ranges over a scalar n")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child is not None:
        # The generated program prints its solution; keep it off the report channel.
        real_stdout = sys.stdout
        sys.stdout = sys.stderr
        report = {}
        try:
            run_one(args.child, args.form, not args.no_run, args.trace_run, report)
        except Exception as exc:  # reported in the table, the other sizes still run
            tracemalloc.stop()
            report["error"] = f"{type(exc).__name__}: {exc}"
        report["maxrss_mib"] = maxrss_mib()
        sys.stdout = real_stdout
        print(json.dumps(report))
        return 0

    header = (f"{'routes':>13} {'generate s':>11} {'gen traced MiB':>15} {'program KiB':>12} "
              f"{'run s':>9} {'solver s':>9} {'run traced MiB':>15} {'maxrss MiB':>11}  result")
    print(header)
    failed = False
    for n in args.sizes:
        cmd = [sys.executable, __file__, "--child", str(n), "--form", args.form]
        cmd += ["--no-run"] if args.no_run else []
        cmd += ["--trace-run"] if args.trace_run else []
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = proc.stdout.strip().splitlines()
        r = json.loads(lines[-1]) if lines else {"error": f"child exited with status {proc.returncode}"}
        if "error" in r:
            failed = True
            result = "failed: " + r["error"]
        else:
            result = "not run" if args.no_run else f"{r['status']} {fmt(r['objective'], '.6g')}"
        print(f"{n:>5} x {n:<5} {fmt(r.get('generate_s'), '11.3f')} {fmt(r.get('generate_traced_peak_mib'), '15.1f')} "
              f"{fmt(r.get('program_kib'), '12.0f')} {fmt(r.get('run_s'), '9.3f')} {fmt(r.get('solver_s'), '9.3f')} "
              f"{fmt(r.get('run_traced_peak_mib'), '15.1f')} {fmt(r.get('maxrss_mib'), '11.0f')}  {result}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
