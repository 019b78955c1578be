"""Random small models with logical constraints: the generated program (SciPy/HiGHS, and the
Gurobi one where gurobipy is installed) must reach the status and optimum that enumerating every
point gives. One fixed seed, and one that changes daily; a failure prints the model as OPL text.

ZEMRA_LOGIC_MODELS sets the number of models per seed (1500 in CI) and ZEMRA_LOGIC_SEED adds a seed."""

import datetime
import os

import pytest

import models

FIXED_SEED = 20261213
ROTATING_SEED = int(datetime.date.today().strftime("%Y%m%d")) * 7 + 1
N_MODELS = int(os.environ.get("ZEMRA_LOGIC_MODELS", "1500"))
EXTRA_SEED = os.environ.get("ZEMRA_LOGIC_SEED")
SEEDS = [FIXED_SEED, ROTATING_SEED] + ([int(EXTRA_SEED)] if EXTRA_SEED else [])


def check(seed, count, solver="highs", continuous=True):
    wrong, _ = models.disagreements(models.cases(seed, count, continuous), solver)
    assert not wrong, f"{solver}, seed {seed}:\n" + "\n\n".join(wrong)


@pytest.mark.parametrize("seed", SEEDS, ids=["fixed", "rotating", "extra"][:len(SEEDS)])
def test_generated_program_matches_enumeration(seed):
    check(seed, N_MODELS)


def test_gurobi_program_matches_enumeration():
    pytest.importorskip("gurobipy")
    pytest.importorskip("zemra.apigen")
    # The Gurobi generator still refuses a strict comparison of a count whose conditions are
    # over continuous columns: its models keep integer sides until it states them.
    for seed in SEEDS[::2]:  # the fixed one, and the one asked for
        check(seed, N_MODELS, solver="gurobi", continuous=False)
