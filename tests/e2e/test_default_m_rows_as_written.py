"""The proof that a default big-M cut nothing off reads each row as the matrix holds it, and
allows it no excess over its side beyond rounding: where the M cuts off the optimum, the answer
is the truth or the ERROR that names the column to bound, never a wrong OPTIMAL.

Two draws (default_m_rows.py) judged by enumerating the branches with no big-M, each model solved
in a worker process: a literal that stands in the row it conditions, and large terms that cancel
in a row. ZEMRA_DEFAULT_M_MODELS sets the number of models per draw and seed (run 2000 outside
CI), ZEMRA_DEFAULT_M_SEED adds a seed and ZEMRA_DEFAULT_M_ALL=1 lists every wrong answer instead
of stopping at the third."""

import datetime
import multiprocessing
import os
import random

import pytest

import default_m_rows as dm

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
