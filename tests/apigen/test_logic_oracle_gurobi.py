"""The logical-constraint oracle of the sparse generator, run through this generator: the
random small models it draws must reach the enumerated status and optimum under gurobipy, and
both generators must agree on every case."""

import contextlib
import datetime
import io
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "logic_oracle"))
import models  # noqa: E402

FIXED_SEED = 20261213
ROTATING_SEED = int(datetime.date.today().strftime("%Y%m%d")) * 7 + 1


def same(a, b):
    return a[0] == b[0] and (a[1] is None) == (b[1] is None) and (a[1] is None or abs(a[1] - b[1]) <= 1e-6)


@pytest.mark.parametrize("seed", [FIXED_SEED, ROTATING_SEED], ids=["fixed", "rotating"])
def test_gurobi_matches_enumeration_and_the_sparse_generator(seed):
    wrong = []
    for n, case in enumerate(models.cases(seed, 1000)):
        want = (case.status, case.optimum)
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                got = models.solve(case, "gurobi")
                sparse = models.solve(case, "highs")
        except Exception as exc:  # a refusal is a failure too
            wrong.append(f"case {n}: raised {type(exc).__name__}: {exc}\n{case.text()}")
        else:
            if not same(got, want):
                wrong.append(f"case {n}: gurobi gave {got}\n{case.text()}")
            elif not same(got, sparse):
                wrong.append(f"case {n}: gurobi gave {got}, the sparse generator {sparse}\n{case.text()}")
        if len(wrong) >= 3:
            break
    assert not wrong, f"seed {seed}:\n" + "\n\n".join(wrong)
