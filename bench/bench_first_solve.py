"""The first solve of a fresh process: zemra.solve on transport n x n (an LP), each repeat in a
process of its own; then a warm solve, what starting the solver host costs, and highspy fed the
same LP as arrays beside it (the baseline).

    python bench/bench_first_solve.py                 # transport 300 x 300, 7 processes
    python bench/bench_first_solve.py --size 100 --repeat 5
    python bench/bench_first_solve.py --python /other/venv/bin/python   # another build, compared

Per process: the seconds of the first solve() call (the model read, compiled, its arrays made
and solved, the solver host started on the way), of the process from its start to that answer
(the imports counted), and of a second solve() of the same files (warm: the host is there). The
host's start: the first solve of a one-variable model less its second, where compiling hides
nothing of the start. The baseline, in a process of its own after each of zemra's: the seconds
from its start to the answer of a plain highspy user who reads the same data (as JSON), makes
the LP's column-wise arrays with NumPy and hands them to highspy's passModel (the imports
counted). The table gives the median and the smallest of each, and the median process to answer
as a multiple of the baseline's. The repeats interleave zemra and the baseline, so that a busy
machine weighs on both alike.
"""

import argparse
import json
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
again = solve("m.mod", "m.dat")
t2 = time.perf_counter()
assert again["objective_value"] == record["objective_value"]
print(t1 - t0, t1 - start, t2 - t1, record["objective_value"])
"""

HIGHSPY = """
import time
start = time.perf_counter()
import json
import numpy as np
import highspy
with open("m.json", encoding="utf-8") as f:
    data = json.load(f)
cost = np.asarray(data["cost"])
n = len(data["supply"])
# column (p, m) lies in row p (supply, <=) and row n + m (demand, >=)
col_start = np.arange(0, 2 * n * n + 1, 2, dtype=np.int32)
index = np.stack([np.repeat(np.arange(n), n), n + np.tile(np.arange(n), n)], axis=1).ravel().astype(np.int32)
row_lower = np.concatenate([np.full(n, -np.inf), data["demand"]])
row_upper = np.concatenate([data["supply"], np.full(n, np.inf)])
h = highspy.Highs()
h.setOptionValue("output_flag", False)
h.passModel(n * n, 2 * n, 2 * n * n, 1, 1, 0.0, cost.ravel(), np.zeros(n * n), np.full(n * n, np.inf), row_lower,
            row_upper, col_start, index, np.ones(2 * n * n), np.zeros(n * n, dtype=np.int32))
h.run()
objective = h.getInfo().objective_function_value
x = np.asarray(h.getSolution().col_value)
print(time.perf_counter() - start, objective)
"""

HOST_START = """
import time
from zemra import solve
t0 = time.perf_counter()
solve("tiny.mod")
t1 = time.perf_counter()
solve("tiny.mod")
t2 = time.perf_counter()
print((t1 - t0) - (t2 - t1))
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size", type=int, default=300)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--python", default=sys.executable, help="the interpreter (and so the zemra build) to run")
    args = ap.parse_args()
    size = str(args.size)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "m.mod"), "w", encoding="utf-8") as f:
            f.write(opl_model("transport", size))
        data = make_data("transport", size)
        with open(os.path.join(work, "m.dat"), "w", encoding="utf-8") as f:
            f.write(opl_data(data))
        with open(os.path.join(work, "m.json"), "w", encoding="utf-8") as f:
            json.dump(data, f)
        with open(os.path.join(work, "tiny.mod"), "w", encoding="utf-8") as f:
            f.write("dvar float+ x; minimize x; subject to { x >= 1; }\n")
        calls, wholes, warms, starts, peers, objectives = [], [], [], [], [], set()
        for _ in range(args.repeat):
            out = subprocess.run([args.python, "-c", CHILD], cwd=work, capture_output=True, text=True, check=True)
            call, whole, warm, objective = out.stdout.split()
            calls.append(float(call))
            wholes.append(float(whole))
            warms.append(float(warm))
            objectives.add(round(float(objective), 6))
            out = subprocess.run([args.python, "-c", HOST_START], cwd=work, capture_output=True, text=True, check=True)
            starts.append(float(out.stdout))
            out = subprocess.run([args.python, "-c", HIGHSPY], cwd=work, capture_output=True, text=True, check=True)
            peer, objective = out.stdout.split()[-2:]
            peers.append(float(peer))
            objectives.add(round(float(objective), 6))
    print(f"transport {size}x{size}, {args.repeat} fresh processes, objective {sorted(objectives)}")
    for name, seconds in (("first solve() call", calls), ("process to answer", wholes), ("warm solve() call", warms),
                          ("solver host start", starts), ("highspy with arrays", peers)):
        print(f"{name + ':':21s}median {statistics.median(seconds):.3f} s, best {min(seconds):.3f} s")
    print(f"process to answer / highspy with arrays: {statistics.median(wholes) / statistics.median(peers):.2f}")


if __name__ == "__main__":
    main()
