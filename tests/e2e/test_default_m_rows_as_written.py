"""The proof that a default big-M cut nothing off reads each row as the matrix holds it, and
allows it no excess over its side beyond rounding: where the M cuts off the optimum, the answer
is the truth or the ERROR that names the column to bound, never a wrong OPTIMAL.

Fixed models on zemra.solve, the exported program (one record for both), the command and Gurobi;
two draws (default_m_rows.py) judged by enumerating the branches with no big-M, each model solved
in a worker process: a literal that stands in the row it conditions, and large terms that cancel
in a row. ZEMRA_DEFAULT_M_MODELS sets the number of models per draw and seed (run 2000 outside
CI), ZEMRA_DEFAULT_M_SEED adds a seed and ZEMRA_DEFAULT_M_ALL=1 lists every wrong answer instead
of stopping at the third."""

import datetime
import multiprocessing
import os
import random
import re
import subprocess
import sys

import pytest

import default_m_rows as dm
from solve_paths import solve_texts
from zemra.zemra_kernel import solve

# (model, optimum, the column an ERROR must name)
FIXED = {
    # b's own 500000 merged with the -M: relaxed, the row leaves x at 500003, not 1e6 + 3
    "literal in its own row, -M": ("""dvar float+ x; dvar boolean b; dvar boolean z;
minimize x + 1000000*z;
subject to { x + 600000*z >= 600000; b == 0 => x + 500000*b <= 3; }
""", 600000.0, "x"),
    # open's own -500000 merged with the +M: relaxed (open = 0), the row leaves flow at 1e6
    "literal in its own row, +M": ("""dvar float+ flow; dvar boolean open; dvar boolean buy;
minimize flow + 1400000*buy;
subject to { flow + 1200000*buy >= 1200000; open == 1 => flow <= 500000*open; }
""", 1200000.0, "flow"),
    # at y = 1000 the relaxed row leaves x at 1e6, 1000 short of x = 1001000, in terms of 2e12
    "terms of 2e12 that cancel": ("""dvar float+ x; dvar int+ y; dvar boolean b; dvar boolean z;
minimize x + 1100000*z - 1000*y;
subject to { y <= 1000; x + 1001000*z >= 1001000; b == 1 => x + 2000000000*y <= 2000000000000; }
""", 1000.0, "x"),
}


def _right(status, objective, message, optimum, column):
    if status == "OPTIMAL":
        return objective == pytest.approx(optimum, rel=1e-9)
    return status == "ERROR" and "depends on the default big-M" in message and f"'{column}'" in message


@pytest.mark.parametrize("name", list(FIXED))
def test_fixed_models_in_memory_and_in_the_program(tmp_path, name):
    model, optimum, column = FIXED[name]
    out = solve_texts(tmp_path, model)
    message = out.get("message") or out.get("stats", {}).get("message") or ""
    assert _right(out["status"], out["objective_value"], message, optimum, column), out


@pytest.mark.parametrize("name", list(FIXED))
def test_fixed_models_on_the_command(tmp_path, name):
    model, optimum, column = FIXED[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra', 'm.mod']; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    if "Status: OPTIMAL" in r.stdout:
        objective = re.search(r"^Objective: (\S+)$", r.stdout, re.M)
        assert r.returncode == 0 and objective and float(objective.group(1)) == pytest.approx(optimum, rel=1e-9), (r.stdout, r.stderr)
    else:
        assert "ERROR" in r.stdout and r.returncode != 0, (r.stdout, r.stderr)
        assert "depends on the default big-M" in r.stdout + r.stderr and f"'{column}'" in r.stdout + r.stderr, (r.stdout, r.stderr)


@pytest.mark.parametrize("name", list(FIXED))
def test_fixed_models_on_gurobi(tmp_path, name):
    pytest.importorskip("gurobipy")
    model, optimum, _ = FIXED[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    out = solve(str(tmp_path / "m.mod"), solver="gurobi")
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, rel=1e-9)), out


FIXED_SEED = 20261216
ROTATING_SEED = int(datetime.date.today().strftime("%Y%m%d")) * 11 + 3
# Enough that each draw failed on the build that misread these rows (there one model in twenty
# of the literal in its own row was wrong, one in four of the cancelling terms).
N_MODELS = {kind: int(os.environ.get("ZEMRA_DEFAULT_M_MODELS", n)) for kind, n in (("own_row", 100), ("cancelling", 40))}
EXTRA_SEED = os.environ.get("ZEMRA_DEFAULT_M_SEED")
MAX_WRONG = 10 ** 9 if os.environ.get("ZEMRA_DEFAULT_M_ALL") else 3
SEEDS = [FIXED_SEED, ROTATING_SEED] + ([int(EXTRA_SEED)] if EXTRA_SEED else [])
WORKERS = 2
# Far above a model's three solves (a second or so): only a solve that never ends reaches it.
DEADLINE = 300.0


def run_draw(tmp_path, kind, seed, count, paths):
    """Solves `count` models of the draw in worker processes; returns the wrong answers (texts)
    and the tallies: per path right / refused (the ERROR naming the big-M) / wrong, and the
    models that took more than a minute."""
    rng = random.Random(f"{seed}:{kind}")
    drawn = [dm.DRAWS[kind](rng) for _ in range(count)]
    wrong, tally = [], {path: {"right": 0, "refused": 0, "wrong": 0} for path in paths}
    tally["past a minute"] = 0
    jobs = [(n, d.text, str(tmp_path / f"case{n}"), paths) for n, d in enumerate(drawn)]
    # spawned, not forked: a fork of a process whose solver threads hold locks may hang
    with multiprocessing.get_context("spawn").Pool(WORKERS) as pool:
        results = pool.imap_unordered(dm.timed_answers, jobs)
        for _ in jobs:
            try:
                n, seconds, got = results.next(timeout=DEADLINE)
            except multiprocessing.TimeoutError:
                wrong.append(f"no answer within {DEADLINE} s (a hang)")
                break
            tally["past a minute"] += seconds > 60
            faults = {}
            for path, answer in got.items():
                fault = drawn[n].fault(*answer, refusable=path != "gurobi")  # Gurobi answers them all
                tally[path]["wrong" if fault else "refused" if answer[0] == "ERROR" else "right"] += 1
                if fault:
                    faults[path] = fault
            if {"solve", "program"} <= set(got) and got["solve"][0] != got["program"][0]:
                # one rule on both HiGHS paths: the proof reads the same arrays alike
                faults["paths"] = f"solve() {got['solve'][0]}, the program {got['program'][0]}"
            if faults:
                wrong.append(f"model {n}: " + "; ".join(f"{p}: {f}" for p, f in faults.items())
                             + f"\n{drawn[n].text}truth {float(drawn[n].truth())!r}")
            if len(wrong) >= MAX_WRONG:
                break
    return wrong, tally


@pytest.mark.parametrize("seed", SEEDS, ids=["fixed", "rotating", "extra"][:len(SEEDS)])
@pytest.mark.parametrize("kind", list(dm.DRAWS))
def test_drawn_rows_match_the_judge(tmp_path, kind, seed):
    try:
        import gurobipy  # noqa: F401
        paths = dm.PATHS
    except ImportError:
        paths = tuple(p for p in dm.PATHS if p != "gurobi")
    wrong, tally = run_draw(tmp_path, kind, seed, N_MODELS[kind], paths)
    print(f"{kind}, seed {seed}: {tally}")
    assert not wrong, f"{kind}, seed {seed}, {tally}:\n" + "\n\n".join(wrong)
