"""A small, fixed share of the mutation run (mutations.py): mutated examples end in a result or in
the toolkit's own error on every path of both solvers. Longer runs go through the script."""

import pytest

from mutations import check_input, make_input

SEEDS = range(120)


def test_mutations_differ_and_are_repeatable():
    inputs = [make_input(seed) for seed in SEEDS]
    assert len({(m, d) for _, m, d in inputs}) > 0.9 * len(inputs)
    assert make_input(7) == make_input(7)


@pytest.mark.parametrize("first", range(0, len(SEEDS), 20))
def test_mutated_examples_end_in_a_result_or_a_model_error(first):
    pytest.importorskip("gurobipy")
    findings = {seed: check_input(seed) for seed in SEEDS[first:first + 20]}
    assert {seed: f for seed, f in findings.items() if f} == {}
