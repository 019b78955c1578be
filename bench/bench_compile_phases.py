"""Where compile_model spends its time: each phase of compiling an OPL model, timed on its own.

Phases, each on the same model and data texts (bench_peers.py's models):
  parse      model text -> syntax tree (OPLLexer, OPLParser)
  data       data text -> data dictionary (OPLDataLexer, OPLDataParser)
  matrices   the generator's passes and the solver's arrays, no program text (what solve() hands
             HiGHS: SciPyCSCCodeGenerator(ast, data)._solver_arrays())
  program    the generator's passes with the program text (generate_code())
  compile    OPLCompiler().compile_model(model, data): parse, data, the compiler's checks of the
             data against the model, and the program
The best of --repeat runs of each phase is shown (the least disturbed by the rest of the machine);
run it on one core to compare builds, e.g. before and after a change, each with its own interpreter:

    taskset -c 2 python bench/bench_compile_phases.py
    taskset -c 2 python bench/bench_compile_phases.py --cases transport:400 facility:30x120 --repeat 5

Every case runs in a process of its own, so that one case's caches and memory do not flatter the
next. A model's own slip shows in its phase; a slip in all of them shows in parse or data.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_peers import make_data, opl_data, opl_model  # noqa: E402

DEFAULT_CASES = ["transport:100", "transport:200", "transport:400", "facility:30x120"]
PHASES = ["parse", "data", "matrices", "program", "compile"]

CHILD = """
import json, sys, time
from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.zemra_kernel import OPLCompiler, OPLDataLexer, OPLDataParser, OPLLexer, OPLParser

model = open(sys.argv[1], encoding="utf-8").read()
data = open(sys.argv[2], encoding="utf-8").read()
repeat = int(sys.argv[3])


def parse():
    return OPLParser().parse(OPLLexer().tokenize(model))


def read_data():
    lexer = OPLDataLexer()
    return OPLDataParser().parse(lexer.tokenize(data), lexer=lexer)


ast, values = parse(), read_data()
phases = {
    "parse": parse,
    "data": read_data,
    "matrices": lambda: SciPyCSCCodeGenerator(ast, values)._solver_arrays(),
    "program": lambda: SciPyCSCCodeGenerator(ast, values).generate_code(),
    "compile": lambda: OPLCompiler().compile_model(model, data),
}
best = {}
for name, phase in phases.items():
    phase()  # first run not counted: imports and first-use caches
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        phase()
        times.append(time.perf_counter() - t0)
    best[name] = min(times)
print(json.dumps(best))
"""


def run_case(case, repeat, work):
    model, size = case.split(":")
    paths = [os.path.join(work, f"{model}_{size}.{ext}") for ext in ("mod", "dat")]
    with open(paths[0], "w", encoding="utf-8") as f:
        f.write(opl_model(model, size))
    with open(paths[1], "w", encoding="utf-8") as f:
        f.write(opl_data(make_data(model, size)))
    out = subprocess.run([sys.executable, "-c", CHILD, *paths, str(repeat)], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"{case}: {out.stderr.strip()[-2000:]}")
    return json.loads(out.stdout.splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cases", nargs="+", default=DEFAULT_CASES, help="model:size, as bench_peers.py takes them")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs of each phase (the best is shown)")
    ap.add_argument("--json", action="store_true", help="one JSON object per case instead of the table")
    args = ap.parse_args()
    if not args.json:
        print(f"{'case':<18}" + "".join(f"{p:>10}" for p in PHASES) + "   (seconds, best of %d)" % args.repeat)
    with tempfile.TemporaryDirectory() as work:
        for case in args.cases:
            best = run_case(case, args.repeat, work)
            if args.json:
                print(json.dumps({"case": case, **best}))
            else:
                print(f"{case:<18}" + "".join(f"{best[p]:>10.4f}" for p in PHASES), flush=True)


if __name__ == "__main__":
    main()
