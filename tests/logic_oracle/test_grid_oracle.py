"""Logical comparisons with large whole coefficients over integer columns, and integer columns
that only the default big-M bounds: the program (and the in-memory path, which run_program
compares with it) must give the truth that exact enumeration gives, or, where a column has no
bound, the ERROR that names the default big-M; never a wrong optimum.

ZEMRA_GRID_MODELS sets the number of models per seed and ZEMRA_GRID_SEED adds a seed."""

import contextlib
import io
import os

import pytest

import grids
from solve_paths import run_program
from zemra.zemra_kernel import OPLCompiler

N_MODELS = int(os.environ.get("ZEMRA_GRID_MODELS", "400"))
SEEDS = [20261214] + ([int(os.environ["ZEMRA_GRID_SEED"])] if os.environ.get("ZEMRA_GRID_SEED") else [])


def wrong_answers(seed, count, free, max_wrong=3):
    compiler, wrong = OPLCompiler(), []
    for n, case in enumerate(grids.cases(seed, count, free)):
        _, code, _ = compiler.compile_model(case.model, None, "highs")
        with contextlib.redirect_stdout(io.StringIO()):
            record = run_program(code)
        if grids.accepted(case, record):
            continue
        wrong.append(f"case {n}: got {record['status']} {record.get('objective_value')} "
                     f"{record.get('message', '')}\n{case.text()}")
        if len(wrong) >= max_wrong:
            break
    return wrong


@pytest.mark.parametrize("seed", SEEDS)
def test_large_whole_coefficients_match_enumeration(seed):
    wrong = wrong_answers(seed, N_MODELS, free=False)
    assert not wrong, "\n\n".join(wrong)


@pytest.mark.parametrize("seed", SEEDS)
def test_free_integer_columns_give_the_truth_or_name_the_default_big_m(seed):
    # An optimum short of the truth is wrong as any other: the better point may lie beyond the
    # default big-M in a branch the solve did not end in.
    wrong = wrong_answers(seed, N_MODELS, free=True)
    assert not wrong, "\n\n".join(wrong)
