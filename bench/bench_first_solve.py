"""The first solve of a fresh process: zemra.solve on transport n x n (an LP), each repeat in a
process of its own.

    python bench/bench_first_solve.py                 # transport 300 x 300, 7 processes
    python bench/bench_first_solve.py --size 100 --repeat 5

Per process: the seconds of the first solve() call (the model read, compiled, its arrays made
and solved, the solver host started on the way), and of the process from its start to that
answer (the imports counted). The table gives the median and the smallest of each.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_peers import make_data, opl_data, opl_model  # noqa: E402

CHILD = """
import time
start = time.perf_counter()
from zemra import solve
t0 = time.perf_counter()
record = solve("m.mod", "m.dat")
t1 = time.perf_counter()
assert record["status"] == "OPTIMAL", record["status"]
print(t1 - t0, t1 - start, record["objective_value"])
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size", type=int, default=300)
    ap.add_argument("--repeat", type=int, default=7)
    args = ap.parse_args()
    size = str(args.size)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "m.mod"), "w", encoding="utf-8") as f:
            f.write(opl_model("transport", size))
        with open(os.path.join(work, "m.dat"), "w", encoding="utf-8") as f:
            f.write(opl_data(make_data("transport", size)))
        calls, wholes, objectives = [], [], set()
        for _ in range(args.repeat):
            out = subprocess.run([sys.executable, "-c", CHILD], cwd=work, capture_output=True, text=True, check=True)
            call, whole, objective = out.stdout.split()
            calls.append(float(call))
            wholes.append(float(whole))
            objectives.add(round(float(objective), 6))
    print(f"transport {size}x{size}, {args.repeat} fresh processes, objective {sorted(objectives)}")
    print(f"first solve() call: median {statistics.median(calls):.3f} s, best {min(calls):.3f} s")
    print(f"process to answer:  median {statistics.median(wholes):.3f} s, best {min(wholes):.3f} s")


if __name__ == "__main__":
    main()
