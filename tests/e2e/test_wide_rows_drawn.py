"""Drawn models whose logical rows weigh columns by up to 1.25e8 over bounds out to 2e10 (see
wide_rows), judged by their logical alternatives solved with no big-M. On zemra.solve and the
exported program: no exception, no wrong answer without a warning, and no refusal for a number
zemra derived (a big-M past what HiGHS takes, read as a number of the model): every number these
models write is far below 1e15.

ZEMRA_WIDE_MODELS sets the number of models of each shape (24 in CI)."""

import os
import random
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "logic_oracle"))

import scaled  # noqa: E402
from wide_rows import Drawn, judged  # noqa: E402

pytest.importorskip("gurobipy")

N_MODELS = int(os.environ.get("ZEMRA_WIDE_MODELS", "24"))
FIXED_SEED = 20261216
TIME_LIMIT = 20.0


@pytest.mark.parametrize("shape", ["wide", "far"])
def test_drawn_models_are_answered_not_refused_for_our_own_numbers(tmp_path, shape, monkeypatch):
    monkeypatch.setattr(scaled, "TIME_LIMIT", TIME_LIMIT)
    faults, tally = [], {}
    for i in range(N_MODELS):
        model = Drawn(random.Random(FIXED_SEED * 1000 + i), shape)
        truth = model.truth()
        if truth[0] == "UNSURE":
            continue
        text = model.text()
        for path, (status, objective, _, message, warnings) in scaled.answers_of(
                text, "", tmp_path / str(i), paths=("highs", "program")).items():
            kind = "raise" if status.startswith("RAISE") else judged(truth, status, objective, warnings)
            tally[kind] = tally.get(kind, 0) + 1
            if kind in ("raise", "wrong") or scaled.REFUSED_SIZE.search(str(message)):
                faults.append(f"{path}: {status} {objective!r} {str(message)[:200]}, truth {truth}\n{text}")
    assert not faults, f"{len(faults)} faults ({tally}):\n\n" + "\n\n".join(faults[:3])
