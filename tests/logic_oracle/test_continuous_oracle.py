"""Random small models whose logical constraints compare continuous columns with wide proven
bounds, pinned on or near the thresholds: the sparse program (both HiGHS paths) and the Gurobi
program must reach the status and optimum of enumeration plus an LP per assignment.

ZEMRA_CONTINUOUS_MODELS sets the number of models per seed (500 in CI), ZEMRA_CONTINUOUS_SEED adds
a seed and ZEMRA_CONTINUOUS_ALL=1 lists every disagreement instead of stopping at the third."""

import datetime
import os

import pytest

import continuous
import models

FIXED_SEED = 20261214
ROTATING_SEED = int(datetime.date.today().strftime("%Y%m%d")) * 11 + 3
N_MODELS = int(os.environ.get("ZEMRA_CONTINUOUS_MODELS", "500"))
EXTRA_SEED = os.environ.get("ZEMRA_CONTINUOUS_SEED")
MAX_WRONG = 10 ** 9 if os.environ.get("ZEMRA_CONTINUOUS_ALL") else 3
SEEDS = [FIXED_SEED, ROTATING_SEED] + ([int(EXTRA_SEED)] if EXTRA_SEED else [])


def check(seed, count, solver):
    wrong, seen = models.disagreements(continuous.cases(seed, count), solver, MAX_WRONG, rel=1e-9)
    assert not wrong, f"{solver}, seed {seed}:\n" + "\n\n".join(wrong)
    # the draw must keep producing both outcomes, or the comparison loses its edge
    assert seen.get("OPTIMAL", 0) >= count // 4 and seen.get("INFEASIBLE", 0) >= count // 20, seen


@pytest.mark.parametrize("seed", SEEDS, ids=["fixed", "rotating", "extra"][:len(SEEDS)])
def test_sparse_program_matches_enumeration(seed):
    check(seed, N_MODELS, "highs")


@pytest.mark.parametrize("seed", SEEDS, ids=["fixed", "rotating", "extra"][:len(SEEDS)])
def test_gurobi_program_matches_enumeration(seed):
    pytest.importorskip("gurobipy")
    pytest.importorskip("zemra.apigen")
    check(seed, N_MODELS, "gurobi")
