"""Mutated examples through every path: each input ends in a result or in the toolkit's own error
(SemanticError, OPLSyntaxError), never in a bare Python error from a generator or a generated
program.

A mutation edits the tokens of an example's model or data the way careless hands do: a name, a
number or an operator swapped for another, a token dropped or doubled, a line lost. Each input
goes through compile_model and the generated program on both solvers, and through solve() on
both (the in-memory HiGHS path, the Gurobi program).

As a script, for long runs outside the test suite:

    python tests/e2e/mutations.py --count 5000 --jobs 4 [--first 0] [--out findings/]

It prints one line per finding (seed, path, error) and writes each finding's texts to --out.
The same seed always gives the same input.
"""

import argparse
import contextlib
import io
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
TOKEN = re.compile(r'"(?:[^"\\\n]|\\.)*"|\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|\.\.\.|\.\.|[A-Za-z_]\w*\+?|'
                   r'<=|>=|==|!=|=>|&&|\|\||#\[|\]#|\S')
NUMBERS = ["0", "1", "-1", "2.5", "7", "0.5", "100", "1e999", "-1e999", "3"]
OPERATORS = ["<=", ">=", "==", "=", "<", ">", "!=", "+", "-", "*", "/", "=>", "&&", "||", ":", ",", ";", "..", "."]
# Errors that the program's size-limited Gurobi licence raises for a model grown too large.
LICENCE = "size-limited"


def examples():
    return sorted(p.stem for p in EXAMPLES.glob("*.mod") if (EXAMPLES / f"{p.stem}.dat").exists())


def mutate_text(text, rng):
    """One careless edit of `text`, mostly at the level of its tokens."""
    toks = [(m.start(), m.end(), m.group()) for m in TOKEN.finditer(text)]
    if not toks:
        return text
    i = rng.randrange(len(toks))
    a, b, tok = toks[i]
    kind = rng.choices(["name", "number", "token", "drop", "double", "operator", "line", "chars"],
                       weights=[35, 15, 15, 10, 5, 5, 5, 10])[0]
    if kind == "name":  # a name of the same text in place of another, such as one set for another
        names = [t for _, _, t in toks if t[0].isalpha() or t[0] == "_"]
        spots = [k for k, (_, _, t) in enumerate(toks) if t[0].isalpha() or t[0] == "_"]
        if spots:
            a, b, tok = toks[rng.choice(spots)]
        new = rng.choice(names) if names else tok
    elif kind == "number":
        spots = [k for k, (_, _, t) in enumerate(toks) if t[0].isdigit()] or [i]
        a, b, tok = toks[rng.choice(spots)]
        new = rng.choice(NUMBERS)
    elif kind == "token":
        new = rng.choice(toks)[2]
    elif kind == "drop":
        new = ""
    elif kind == "double":
        new = tok + " " + tok if not tok[0].isalnum() else tok + ", " + tok
    elif kind == "operator":
        new = rng.choice(OPERATORS)
    elif kind == "line":
        start = text.rfind("\n", 0, a) + 1
        end = text.find("\n", b)
        return text[:start] + (text[end + 1:] if end >= 0 else "")
    else:  # characters cut out and others typed in their place
        pos = rng.randrange(len(text) + 1)
        typed = "".join(rng.choice('a1.;,[]{}<>"=+-*/ \n#:') for _ in range(rng.randrange(4)))
        return text[:pos] + typed + text[pos + rng.randrange(6):]
    return text[:a] + new + text[b:]


def make_input(seed):
    """(example, model text, data text) for `seed`."""
    rng = random.Random(seed)
    name = rng.choice(examples())
    model = (EXAMPLES / f"{name}.mod").read_text(encoding="utf-8")
    data = (EXAMPLES / f"{name}.dat").read_text(encoding="utf-8")
    where = rng.choice(["model", "data", "both"])
    for _ in range(rng.choice([1, 1, 1, 1, 2, 3])):
        if where in ("model", "both"):
            model = mutate_text(model, rng)
        if where in ("data", "both"):
            data = mutate_text(data, rng)
    return name, model, data


def own_error(e):
    from zemra.model_faults import SemanticError
    from zemra.zemra_kernel import OPLSyntaxError

    if isinstance(e, (SemanticError, OPLSyntaxError)):
        return True
    return type(e).__name__ == "GurobiError" and LICENCE in str(e)


def run_program(code, solver):
    record = {"time_limit": 20} if solver == "gurobi" else {}
    ns = {"__name__": "__zemra_model__", "results_container": record}
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        exec(compile(code, "<zemra model>", "exec"), ns)


def check_input(seed, solvers=("highs", "gurobi")):
    """The findings for one input: (path, error type, message) of each bare error."""
    import zemra
    from zemra.zemra_kernel import OPLCompiler

    _, model, data = make_input(seed)
    findings = []

    def attempt(path, f):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return f()
        except Exception as e:  # the point: which errors escape
            if not own_error(e):
                findings.append((path, type(e).__name__, str(e)[:300]))
        return None

    with tempfile.TemporaryDirectory() as d:
        (Path(d) / "m.mod").write_text(model, encoding="utf-8")
        (Path(d) / "m.dat").write_text(data, encoding="utf-8")
        for solver in solvers:
            out = attempt(f"compile {solver}", lambda: OPLCompiler().compile_model(model, data, solver=solver))
            if out is not None:
                attempt(f"program {solver}", lambda: run_program(out[1], solver))
                attempt(f"solve {solver}", lambda: zemra.solve(str(Path(d) / "m.mod"), str(Path(d) / "m.dat"),
                                                               solver=solver, time_limit=20))
    return findings


def worker(first, count, step, progress):
    """Checks seeds first, first + step, ...; one JSON line per finding on stdout."""
    try:
        import gurobipy  # noqa: F401
        solvers = ("highs", "gurobi")
    except ImportError:
        solvers = ("highs",)
    for seed in range(first, first + count * step, step):
        Path(progress).write_text(str(seed))
        for path, kind, message in check_input(seed, solvers):
            print(json.dumps({"seed": seed, "path": path, "type": kind, "message": message}), flush=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=3600, help="seconds for the whole run")
    ap.add_argument("--out", type=Path, help="folder for the texts of each finding")
    ap.add_argument("--worker", nargs=4, help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    if args.worker:
        first, count, step, progress = args.worker
        worker(int(first), int(count), int(step), progress)
        return 0
    jobs = max(1, min(args.jobs, args.count))
    tmp = Path(tempfile.mkdtemp(prefix="mutations-"))
    procs = []
    for j in range(jobs):
        n = len(range(j, args.count, jobs))
        progress = tmp / f"progress-{j}"
        procs.append((subprocess.Popen([sys.executable, __file__, "--worker", str(args.first + j), str(n), str(jobs),
                                        str(progress)], stdout=subprocess.PIPE, text=True), progress))
    deadline = time.monotonic() + args.timeout
    findings = []
    for p, progress in procs:
        try:
            out, _ = p.communicate(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
            seed = progress.read_text() if progress.exists() else "?"
            findings.append({"seed": seed, "path": "timeout", "type": "Timeout", "message": "still running"})
        findings += [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        if p.returncode not in (0, None) and p.returncode != -9:
            findings.append({"seed": progress.read_text() if progress.exists() else "?", "path": "worker",
                             "type": "Crash", "message": f"exit {p.returncode}"})
    for f in sorted(findings, key=lambda f: str(f["seed"])):
        print(f"seed {f['seed']}: {f['path']}: {f['type']}: {f['message']}")
        if args.out and str(f["seed"]).isdigit():
            args.out.mkdir(parents=True, exist_ok=True)
            name, model, data = make_input(int(f["seed"]))
            (args.out / f"{f['seed']}-{name}.mod").write_text(model, encoding="utf-8")
            (args.out / f"{f['seed']}-{name}.dat").write_text(data, encoding="utf-8")
    print(f"{args.count} inputs, {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
