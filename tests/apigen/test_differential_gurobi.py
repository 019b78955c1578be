"""The random linear and integer models of the sparse generator's differential test, solved
through both generators: the same status and the same optimum."""

import math

import pytest

from gurobi_run import run_both
from test_differential import Builder

N_MODELS = 400


def test_random_models_agree_across_generators():
    seen = {}
    for seed in range(N_MODELS):
        sense, model, data = Builder(seed).build()
        g, s = run_both(model, data)
        where = f"seed {seed}\n--- model\n{model}--- data\n{data}"
        assert g["status"] == s["status"], where + f"\ngurobi {g}\nscipy {s['status']}"
        if g["status"] == "OPTIMAL":
            assert math.isclose(g["objective_value"], s["objective_value"], rel_tol=1e-6, abs_tol=1e-6), where
        seen[g["status"]] = seen.get(g["status"], 0) + 1
    # The draw covers both outcomes, so a generator that always fails cannot pass.
    assert seen.get("OPTIMAL", 0) > N_MODELS // 3 and seen.get("INFEASIBLE", 0) > 0, seen
