"""Logical comparisons with large whole coefficients over integer columns, and integer columns
that only the default big-M bounds: the program (and the in-memory path, which run_program
compares with it) must give the truth that exact enumeration gives, or, where a column has no
bound, the ERROR that names the default big-M; never a wrong optimum.

An answer where an integer column can reach past 2e9 may instead say that it may be wrong (Gurobi
does not tell whole values apart reliably there, and HiGHS's search has missed optima there); on
Gurobi the draw of free columns runs 1300 models, where the first such answer of the fixed seed
lies.

ZEMRA_GRID_MODELS sets the number of models per seed (both kinds, both solvers) and ZEMRA_GRID_SEED
adds a seed."""

import contextlib
import io
import os

import pytest

import grids
from solve_paths import run_program
from zemra.zemra_kernel import OPLCompiler

N_MODELS = int(os.environ.get("ZEMRA_GRID_MODELS", "400"))
GUROBI_FREE_MODELS = int(os.environ.get("ZEMRA_GRID_MODELS", "1300"))
SEEDS = [20261214] + ([int(os.environ["ZEMRA_GRID_SEED"])] if os.environ.get("ZEMRA_GRID_SEED") else [])


def gurobi_record(code):
    results = {}
    exec(compile(code, "<generated>", "exec"), {"__name__": "__generated__", "results_container": results})
    return results["gurobi_output"]


def said_past_2e9(record):
    return any("past 2e9" in w and "may be wrong" in w for w in record.get("warnings") or [])


def wrong_answers(seed, count, free, max_wrong=3, solver="highs"):
    compiler, wrong = OPLCompiler(), []
    for n, case in enumerate(grids.cases(seed, count, free)):
        _, code, _ = compiler.compile_model(case.model, None, solver)
        with contextlib.redirect_stdout(io.StringIO()):
            record = run_program(code) if solver == "highs" else gurobi_record(code)
        if grids.accepted(case, record) or said_past_2e9(record):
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


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("free", [False, True])
def test_gurobi_gives_the_truth_or_says_it_may_be_wrong(seed, free):
    pytest.importorskip("gurobipy")
    wrong = wrong_answers(seed, GUROBI_FREE_MODELS if free else N_MODELS, free, solver="gurobi")
    assert not wrong, "\n\n".join(wrong)
