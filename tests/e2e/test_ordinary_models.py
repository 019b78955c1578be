"""Ordinary models (fixed charge, facility location with and without capacities, one machine
with and without due dates that can all be met, makespan), drawn at random and small enough to
be judged exactly without a MIP solver (ordinary_models.py), run through every path a user has:
zemra.solve on HiGHS from memory, the exported HiGHS program executed, and zemra.solve on Gurobi.
Status and optimum must equal the judge's. Their flows and starts have no bound of their own,
so every logical row over them needs a big-M that the rows and the objective give; none of them
may end in ERROR.

ZEMRA_ORDINARY_MODELS sets the number of models per kind (run it at 2000 outside CI),
ZEMRA_ORDINARY_SEED adds a seed and ZEMRA_ORDINARY_ALL=1 counts every disagreement instead of
stopping at the third."""

import contextlib
import io
import os
import random
import subprocess
import sys

import pytest

import ordinary_models as om
from zemra.zemra_kernel import OPLCompiler, solve

FIXED_SEED = 20261215
N_MODELS = int(os.environ.get("ZEMRA_ORDINARY_MODELS", "30"))
EXTRA_SEED = os.environ.get("ZEMRA_ORDINARY_SEED")
MAX_WRONG = 10 ** 9 if os.environ.get("ZEMRA_ORDINARY_ALL") else 3
REL = 1e-6

# Sizes the judges enumerate quickly: at most 8 sites (256 open sets), 6 jobs (720 orders).
KINDS = {
    "fixed_charge": lambda rng: om.fixed_charge(rng, rng.randint(2, 8)),
    "uncapacitated": lambda rng: om.uncapacitated(rng, rng.randint(2, 8), rng.randint(2, 8)),
    "capacitated": lambda rng: om.capacitated(rng, rng.randint(2, 5), rng.randint(2, 6),
                                              rng.choice([0.8, 1.1, 1.5, 2.5])),
    "machine": lambda rng: om.machine(rng, rng.randint(2, 6)),
    "machine_limited": lambda rng: om.machine(rng, rng.randint(2, 6), limited=True),
    "makespan": lambda rng: om.makespan(rng, rng.randint(2, 6)),
}

# The models users reported, with their answers.
REPORTED = {
    "fixed_charge_157": ("""int n = 4; range I = 1..n;
float fixed[I] = [107, 114, 121, 128];
dvar float+ x[I]; dvar boolean open[I];
minimize sum(i in I) (x[i] + fixed[i]*open[i]);
subject to { sum(i in I) x[i] >= 50; forall(i in I) open[i] == 0 => x[i] == 0; }
""", "OPTIMAL", 157.0),
    "one_machine_77": ("""int duration[1..4] = [3, 7, 10, 1]; int release[1..4] = [0, 0, 0, 9]; int due[1..4] = [20, 10, 20, 20];
float penalty[1..4] = [1, 10, 10, 1]; float weight[1..4] = [2, 1, 2, 1];
dvar int+ start[1..4]; dvar boolean late[1..4];
minimize sum(j in 1..4) (weight[j] * (start[j] + duration[j]) + penalty[j] * late[j]);
subject to {
  forall(j in 1..4) { start[j] >= release[j]; late[j] == 0 => start[j] + duration[j] <= due[j]; }
  forall(i in 1..4, j in 1..4: i < j) start[i] + duration[i] <= start[j] || start[j] + duration[j] <= start[i];
  late[4] + late[1] <= 1;
  (late[4] == 1) => (start[1] < start[4]);
}
""", "OPTIMAL", 77.0),
    # late is 0, so each start is at most 1, and the two jobs cannot both start there.
    "infeasible_without_horizon": ("""dvar int+ start[1..2]; dvar boolean late[1..2];
minimize sum(j in 1..2) (start[j] + 10 * late[j]);
subject to {
  forall(j in 1..2) late[j] == 0 => start[j] + 5 <= 6;
  start[1] + 5 <= start[2] || start[2] + 5 <= start[1];
  sum(j in 1..2) late[j] <= 0;
}
""", "INFEASIBLE", None),
    "makespan_10": ("""int d[1..4] = [3, 3, 1, 3];
dvar int+ s[1..4]; dvar float+ C;
minimize C;
subject to {
  forall(j in 1..4) C >= s[j] + d[j];
  forall(i in 1..4, j in 1..4: i < j) s[i] + d[i] <= s[j] || s[j] + d[j] <= s[i];
}
""", "OPTIMAL", 10.0),
    # a drawn schedule whose first answer holds only through a slipped flag, repaired to 78.5: the
    # second look finds 75, also where the bounds the answer proves leave the default M no weight
    "machine_limited_75": ("""int dur[1..5] = [1, 1, 9, 3, 1]; int rel[1..5] = [0, 0, 10, 0, 0];
int due[1..5] = [6, 2, 26, 13, 10]; float pen[1..5] = [8, 15, 12, 8, 4]; float w[1..5] = [0.5, 1.5, 3, 2, 2];
dvar int+ start[1..5]; dvar boolean late[1..5];
minimize sum(j in 1..5) (w[j] * (start[j] + dur[j]) + pen[j] * late[j]);
subject to {
  forall(j in 1..5) { start[j] >= rel[j]; late[j] == 0 => start[j] + dur[j] <= due[j]; }
  forall(i in 1..5, j in 1..5: i < j) start[i] + dur[i] <= start[j] || start[j] + dur[j] <= start[i];
  sum(j in 1..5) late[j] <= 1;
}
""", "OPTIMAL", 75.0),
}

_compiler = OPLCompiler()


def _record(out):
    if out["status"] == "ERROR":
        return "ERROR", out.get("message") or out.get("stats", {}).get("message")
    return out["status"], out.get("objective_value")


def _files(tmp_path, model, data):
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    mod.write_text(model, encoding="utf-8")
    dat.write_text(data or "", encoding="utf-8")
    return str(mod), str(dat)


def via_solve(tmp_path, model, data):
    return _record(solve(*_files(tmp_path, model, data), solver="highs"))


def via_program(tmp_path, model, data):
    _, code, _ = _compiler.compile_model(model, data or None, "highs")
    results = {}
    exec(compile(code, "<generated>", "exec"), {"__name__": "__generated__", "results_container": results})
    return _record(results["scipy_output"])


def via_gurobi(tmp_path, model, data):
    return _record(solve(*_files(tmp_path, model, data), solver="gurobi"))


PATHS = {"solve": via_solve, "program": via_program, "gurobi": via_gurobi}


def _needs(path):
    if path == "gurobi":
        pytest.importorskip("gurobipy")


def outcome(path, tmp_path, model, data):
    """(status, objective), or ERROR and its message, or the exception as text."""
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            return PATHS[path](tmp_path, model, data)
    except Exception as exc:  # a refusal is a wrong answer too
        return f"{type(exc).__name__}: {exc}", None


def agrees(got, status, optimum):
    if got[0] != status:
        return False
    return optimum is None or (isinstance(got[1], float) and abs(got[1] - optimum) <= REL * max(1.0, abs(optimum)))


def seeds():
    return [FIXED_SEED] + ([int(EXTRA_SEED)] if EXTRA_SEED else [])


def draws(kind, seed, count):
    """The same models on every path: the draw depends on the kind and the seed only."""
    rng = random.Random(f"{seed}:{kind}")
    return [KINDS[kind](rng) for _ in range(count)]


# The one-machine judge keeps, for each set of jobs run first, only the ways no other beats: it
# must give what walking every order gives, late jobs limited or not, infeasible draws included.
@pytest.mark.parametrize("limited", [False, True])
def test_the_machine_judge_weighs_every_order(limited):
    rng = random.Random(f"judge:{limited}")
    for _ in range(60):
        drawn = om.machine(rng, rng.randint(1, 7), limited=limited)
        assert om.judge_machine(**drawn.numbers) == om.judge_machine_by_orders(**drawn.numbers), drawn.text()


@pytest.mark.parametrize("path", list(PATHS))
@pytest.mark.parametrize("name", list(REPORTED))
def test_reported_models(tmp_path, name, path):
    _needs(path)
    model, status, optimum = REPORTED[name]
    got = outcome(path, tmp_path, model, None)
    assert agrees(got, status, optimum), f"{name} on {path}: got {got}, expected {status} {optimum}"


@pytest.mark.parametrize("path", list(PATHS))
@pytest.mark.parametrize("kind", list(KINDS))
def test_drawn_models_match_the_judge(tmp_path, kind, path):
    _needs(path)
    wrong, tried = [], 0
    for seed in seeds():
        for n, drawn in enumerate(draws(kind, seed, N_MODELS)):
            status, optimum = om.judge(drawn)
            got = outcome(path, tmp_path, drawn.model, drawn.data)
            tried += 1
            if not agrees(got, status, optimum):
                wrong.append(f"seed {seed} model {n}: got {got[0]} {got[1]}, judge {status} {optimum}\n{drawn.text()}")
            if len(wrong) >= MAX_WRONG:
                break
        if len(wrong) >= MAX_WRONG:
            break
    assert not wrong, f"{kind} on {path}: {len(wrong)} of {tried} disagree with the judge\n\n" + "\n\n".join(wrong[:3])


# Two logical constraints whose instances lack bounds of either side: one warning for each
# constraint as written, each column named once by the bound it lacks.
SIDES_MODEL = """range I = 1..8;
dvar float x[I];
dvar float+ y[I];
dvar boolean b[I];
minimize sum(i in I) (b[i] + y[i] - x[i]);
subject to {
  forall(i in I) x[i] <= 4;
  forall(i in I) b[i] == 1 => x[i] >= 2;
  forall(i in I) b[i] == 0 => y[i] - x[i] <= 1;
}
"""
def falls_back(where):
    return f" in the logical constraint {where}; big-M falls back to 1000000"
CUT_NOTHING = ", which cuts off no point as good as the answer (proven after the solve)"


# Where the bounds every point as good as the answer meets keep the rows written with the default
# M within its reach, the warning says so (the warning where they do not: test_solve_logging.py).
@pytest.mark.parametrize("model, data, warnings", [
    # the flows of ten sites: 300 columns, one warning a line long
    (om.UNCAPACITATED, om.uncapacitated(random.Random(FIXED_SEED), 10, 30).data,
     ["no finite upper bound for 'y_1_1', 'y_1_2', 'y_1_3', 'y_1_4', 'y_1_5' and 295 more" + falls_back("'c1' (line 13)") + CUT_NOTHING]),
    (SIDES_MODEL, None,
     ["no finite lower bound for 'x_1', 'x_2', 'x_3', 'x_4', 'x_5' and 3 more" + falls_back("'c1' (line 8)") + CUT_NOTHING,
      "no finite upper bound for 'y_1', 'y_2', 'y_3', 'y_4', 'y_5' and 3 more and no finite lower bound for 'x_1', "
      "'x_2', 'x_3', 'x_4', 'x_5' and 3 more" + falls_back("'c2' (line 9)") + CUT_NOTHING]),
    # two constraints over the same columns are two places to bound them
    ("dvar float x; dvar boolean b;\nmaximize x - b;\nsubject to {\n  x <= 4;\n  b == 1 => x >= 2;\n"
     "  b == 0 => x >= 3;\n}\n", None,
     ["no finite lower bound for 'x'" + falls_back("'c1' (line 5)") + CUT_NOTHING,
      "no finite lower bound for 'x'" + falls_back("'c2' (line 6)") + CUT_NOTHING]),
], ids=["facility", "two constraints", "two constraints, one column"])
def test_the_default_m_warning_names_a_few_columns_once_for_each_constraint(tmp_path, model, data, warnings):
    mod, dat = _files(tmp_path, model, data)
    assert solve(mod, dat, solver="highs")["warnings"] == warnings
    _, code, _ = _compiler.compile_model(model, data, "highs")
    results = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<generated>", "exec"), {"__name__": "__generated__", "results_container": results})
    assert results["scipy_output"]["warnings"] == warnings
    # the command gives each once, as the solve has amended it
    command = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + sys.argv[1:]; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", command, "m.mod", "m.dat"], capture_output=True, text=True,
                       cwd=tmp_path, timeout=120)
    assert r.stderr.splitlines() == ["zemra: m.mod: warning: " + w for w in warnings], r.stderr


# Infeasible: at most one of five jobs late, with starts bounded by nothing but the rows written
# with the default M. The far model's point breaks the model as written, so nothing beyond the M
# is proven either way: the verdict stands (it was refused), with a warning naming what to bound.
LATE_SCHEDULE = ("n = 5;\ndur = [6, 2, 3, 10, 5];\nrel = [0, 0, 0, 0, 0];\ndue = [12, 4, 10, 19, 8];\n"
                 "pen = [14.0, 18.0, 7.0, 12.0, 12.0];\nw = [1.5, 2.0, 2.0, 2.0, 1.5];\nmaxLate = 1;\n")


@pytest.mark.parametrize("path", ["solve", "program"])
def test_infeasible_that_the_far_model_cannot_settle_stands_with_a_warning(tmp_path, path):
    model = om.MACHINE.format(limit_decl="int maxLate = ...;\n", limit_row="  sum(j in J) late[j] <= maxLate;\n")
    if path == "solve":
        out = solve(*_files(tmp_path, model, LATE_SCHEDULE), solver="highs")
    else:
        _, code, _ = _compiler.compile_model(model, LATE_SCHEDULE, "highs")
        results = {}
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile(code, "<generated>", "exec"), {"__name__": "__generated__", "results_container": results})
        out = results["scipy_output"]
    assert out["status"] == "INFEASIBLE", out
    assert any("infeasible only within that M; give 'start_1' a bound" in w for w in out.get("warnings", [])), out
