"""How long a run under a time limit takes on the HiGHS paths, and what the examples cost.

Part one runs a model on which HiGHS dives without end (tests/e2e/test_answers_hold_as_written.py,
ENDLESS) under each limit, through zemra.solve (in memory) and through the generated program, and
reports the wall time over the limit. HiGHS stops its search at the limit, then turns the nodes of
its dive back into open nodes, which takes time that grows with the dive's depth: the overrun is
HiGHS's own and grows with the limit; the checks after it are bounded (half a second at most).

Part two times each example through both paths (best of --repeat), to compare with a baseline taken
in the same run on another build.

    python bench/bench_time_limit.py [--limits 1 2 5] [--repeat 5] [--no-examples]
"""

import argparse
import contextlib
import glob
import io
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "e2e"), os.path.join(ROOT, "tests")]


def endless_files(folder):
    from test_answers_hold_as_written import ENDLESS, ENDLESS_DATA

    mod, dat = os.path.join(folder, "m.mod"), os.path.join(folder, "m.dat")
    with open(mod, "w", encoding="utf-8") as f:
        f.write(ENDLESS)
    with open(dat, "w", encoding="utf-8") as f:
        f.write(ENDLESS_DATA)
    return mod, dat


def timed(fn, *args, **kwargs):
    t0 = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        record = fn(*args, **kwargs)
    return time.perf_counter() - t0, record


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limits", type=float, nargs="+", default=[1, 2, 5])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-examples", action="store_true")
    args = parser.parse_args()
    from zemra.zemra_kernel import _solve_program, solve

    with tempfile.TemporaryDirectory() as folder:
        mod, dat = endless_files(folder)
        for path in (solve, _solve_program):  # imports and first calls, outside the timings
            timed(path, mod, dat, solver="highs", time_limit=0.1)
        for limit in args.limits:
            for label, path in (("solve", solve), ("program", _solve_program)):
                took, record = timed(path, mod, dat, solver="highs", time_limit=limit)
                print(f"limit {limit:5.1f}s  {label:8s} {record['status']:10s} {record.get('objective_value')}  "
                      f"took {took:6.2f}s  over by {took - limit:+.2f}s")
    if args.no_examples:
        return
    total = {"solve": 0.0, "program": 0.0}
    for mod in sorted(glob.glob(os.path.join(ROOT, "examples", "*.mod"))):
        dat = mod[:-4] + ".dat"
        best = {}
        for label, path in (("solve", solve), ("program", _solve_program)):
            best[label] = min(timed(path, mod, dat, solver="highs")[0] for _ in range(args.repeat))
            total[label] += best[label]
        print(f"{os.path.basename(mod)[:-4]:12s} solve {best['solve'] * 1000:8.1f} ms  program {best['program'] * 1000:8.1f} ms")
    print(f"{'total':12s} solve {total['solve'] * 1000:8.1f} ms  program {total['program'] * 1000:8.1f} ms")


if __name__ == "__main__":
    main()
