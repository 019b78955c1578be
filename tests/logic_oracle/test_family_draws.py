"""Six families of models with logical rows (family_draw), judged exactly (exact) on every path:
zemra.solve with HiGHS, the exported HiGHS program, the `zemra` command and zemra.solve with
Gurobi, with no time limit given. A fault is a wrong answer without a warning of doubt, an
exception out of solve(), a limit status, a path past a minute, or an ERROR on a model with no
finite optimum (but the one that names the default big-M on HiGHS for an unbounded model);
refusals (an ERROR where the model has a finite optimum) may be at most 1% of the answers.

ZEMRA_FAMILY_MODELS sets the count per family (CI's below), ZEMRA_FAMILY_SEED the seed, and
ZEMRA_FAMILY_WORKERS the processes solving at once (2)."""

import os
import random
from fractions import Fraction as F

import pytest

import family_draw
import scaled_draw
from exact import PATHS, Flat, exact_truth, ruling, run_paths
from scaled import Bin, Col, Count, Model, Not, Reif, cmp, enumerate_truth, lin

pytest.importorskip("gurobipy")
pytest.importorskip("zemra.apigen")

WORKERS = int(os.environ.get("ZEMRA_FAMILY_WORKERS", "2"))
COUNT = os.environ.get("ZEMRA_FAMILY_MODELS")
SEED = os.environ.get("ZEMRA_FAMILY_SEED")
# the command costs an interpreter's start: it answers every third model
COMMAND_EVERY = 3


def judge_family(family, seed, count, folder, workers=WORKERS, command_every=COMMAND_EVERY, each=None,
                 deadline=120.0):
    """Draws `count` models of the family from `seed` and rules on every path's answer. Returns
    (cases, tally): cases the models with a fault or refusal, each (n, model, truth, {path:
    (kind, detail)}); tally the truths and, per path, right / warned / refused / fault. `each`
    sees every model as its answers are ruled on (a long run records them as it goes)."""
    rng = random.Random(seed)
    tally = {"truth": {}, **{p: {"right": 0, "warned": 0, "refused": 0, "fault": 0} for p in PATHS}}
    models, pending, cases = {}, {}, []

    def jobs():
        for n in range(count):
            model = family_draw.FAMILIES[family](random.Random(rng.getrandbits(32)))
            truth = exact_truth(model)
            tally["truth"][truth.status] = tally["truth"].get(truth.status, 0) + 1
            if truth.status == "UNJUDGED":
                continue
            paths = [p for p in PATHS if p != "command" or n % command_every == 0]
            models[n] = (model, truth)
            pending[n] = dict.fromkeys(paths)  # every path registered before the first answer comes in
            for path in paths:
                yield (n, path), (model.text(), model.data, str(folder / f"{n}-{path}"), path)

    for (n, path), a in run_paths(jobs(), workers=workers, deadline=deadline):
        model, truth = models[n]
        pending[n][path] = ruling(model, truth, path, a)
        tally[path][pending[n][path][0]] += 1
        if all(v is not None for v in pending[n].values()):
            got = pending.pop(n)
            if each:
                each(n, model, truth, got)
            if any(kind in ("fault", "refused") for kind, _ in got.values()):
                cases.append((n, model, truth, got))
    return cases, tally


def report(family, seed, cases, tally):
    out = [f"{family} seed {seed}: {tally}"]
    for n, model, truth, got in cases:
        out.append(f"--- model {n} ({model.name}), truth {truth.status} {truth.value}")
        out += [f"  {p}: {kind}: {detail}" for p, (kind, detail) in got.items() if kind != "right"]
        out.append(model.text() + model.data)
    return "\n".join(out)


# Per family: the seed and count CI draws, and the fault of the current solver the draw shows
# (the mark goes once it is fixed).
# not_equal and textbook: no fault in 375 and 325 drawn models on the current solver.
CI = {
    "literals": (7000, 7, None),
    "connectives": (8000, 25, None),
    "not_equal": (7000, 25, None),
    "wide": (7000, 15, None),
    "ties": (7000, 25, None),
    "textbook": (7000, 25, None),
}


@pytest.mark.parametrize("family", [pytest.param(f, marks=[pytest.mark.xfail(strict=False, reason=why)] if why else [])
                                    for f, (_, _, why) in CI.items()])
def test_family_on_every_path(tmp_path, family):
    seed, count, _ = CI[family]
    seed, count = int(SEED or seed), int(COUNT or count)
    cases, tally = judge_family(family, seed, count, tmp_path, deadline=75.0)
    print(report(family, seed, cases, tally))
    faults = [c for c in cases if any(kind == "fault" for kind, _ in c[3].values())]
    assert not faults, report(family, seed, faults, tally)
    answers = sum(sum(tally[p].values()) for p in PATHS)
    refused = sum(tally[p]["refused"] for p in PATHS)
    assert refused <= max(1, answers // 100), report(family, seed, cases, tally)
    # the draw keeps reaching more than one kind of truth, or it loses its edge
    assert len([s for s in tally["truth"] if s != "UNJUDGED"]) >= 2, tally


def test_exact_judge_agrees_with_enumeration():
    """The judge's truth (z3 over the model as written) is the brute-force enumeration's, on
    models whose columns enumeration can walk: box integers, pinned and open columns, rays."""
    rng = random.Random(77)
    seen = set()
    for n in range(150):
        d = scaled_draw.Draw(random.Random(rng.getrandbits(32)))
        model = d.open() if n % 2 else d.scaled()
        if any(type(r).__name__ == "Raw" for r in model.rows):
            continue
        want, got = enumerate_truth(model), exact_truth(model)
        if want.status == "UNJUDGED":
            continue
        seen.add(want.status)
        assert (got.status, got.value) == (want.status, want.value), model.text()
    assert seen == {"OPTIMAL", "INFEASIBLE", "UNBOUNDED"}


@pytest.mark.parametrize("row, tight", [
    (cmp("0.001*y != 0"), F(1, 10)),
    (Not(cmp("y <= 1")), 1 + F(1, 10 ** 4)),
    (Count([cmp("y <= 2"), cmp("y >= 5")], "==", 0), 2 + F(1, 10 ** 4)),
], ids=["!=", "not <=", "count"])
def test_margin_kept_on_every_strict_side(row, tight):
    """The generators keep their margin on whichever side of a comparison is strict: their answer
    may lie anywhere between the supremum and the optimum with that margin widened."""
    got = exact_truth(Model("", "minimize", lin("y"), [row], [Col("y", "float", 0, None, "free")], []))
    assert got.status == "SUP" and got.tight == tight, got


def free(name, kind="float"):
    return Col(name, kind, None, None, "free" if kind == "float" else "open")


@pytest.mark.parametrize("cols, objective, rows, truth", [
    # a strict row over a continuous column: a supremum no point attains
    ([free("x")], "x", [cmp("x < 2.5")], ("SUP", F(5, 2))),
    # an unbounded integer objective behind a != (z3's optimiser alone walks it a step at a time)
    ([free("x", "int"), free("y", "int")], "1000*x - 3*y",
     [Bin("=>", cmp("y >= 3"), cmp("1000*y + 2*x != 3992.5")), cmp("y <= -3")], ("UNBOUNDED", None)),
    # the alternative with a ray has no integer point: no ray of the model
    ([free("x", "int"), free("y")], "y", [Flat("||", [cmp("2*x == 1"), cmp("y <= 4")]), cmp("y <= 2*x + 7")],
     ("OPTIMAL", 4)),
], ids=["supremum", "ray behind !=", "ray without integers"])
def test_exact_judge_cases(cols, objective, rows, truth):
    got = exact_truth(Model("", "maximize", lin(objective), rows, cols, []))
    assert (got.status, got.value) == truth


def found(name, sense, objective, rows, cols):
    return Model(" ".join(f"dvar {k} {n};" for n, k in cols), sense, lin(objective), rows,
                 [Col(n, k.rstrip("+"), 0 if k.endswith("+") else None, None, "open") for n, k in cols], [], name=name)


# Drawn models of the families, reduced to the rows that kept the fault, each with the fault that
# the current solver still shows (None: fixed).
FOUND = [
    (found("free integer held at 1e9", "minimize", "10*x1 - 0.001*x2 + 0.5*b1",
           [Reif("b1", cmp("100000000*x2 + 0.002*x1 <= 899999999.996"))],
           [("x1", "int"), ("x2", "int+"), ("b1", "boolean")]),
     None),
    (found("unbounded left undecided", "maximize", "2*x0 + 0.001*f1 + 0.001*f2 + 5*b1",
           [cmp("x0 <= 2"), Bin("=>", cmp("b1 != 0"), cmp("-1000000*f2 - b1 < -999998")), cmp("f1 <= 1000*b2")],
           [("b1", "boolean"), ("b2", "boolean"), ("x0", "int"), ("f1", "float+"), ("f2", "float+")]),
     None),
]


@pytest.mark.parametrize("model", [pytest.param(m, marks=[pytest.mark.xfail(strict=False, reason=why)] if why else [],
                                                id=m.name)
                                   for m, why in FOUND])
def test_found_models(tmp_path, model):
    truth = exact_truth(model)
    assert truth.status == "UNBOUNDED"
    jobs = [(path, (model.text(), model.data, str(tmp_path / path), path)) for path in PATHS]
    got = {path: ruling(model, truth, path, a) for path, a in run_paths(jobs, deadline=75.0)}
    assert all(kind == "right" for kind, _ in got.values()), f"{got}\n{model.text()}"
