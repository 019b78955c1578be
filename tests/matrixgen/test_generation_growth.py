"""Many scalar variables, each in its own constraint: they solve (their generation time, which
once grew with the square of their number, is measured in bench/bench_scalar_growth.py)."""

import pytest

from zemra.zemra_kernel import solve


def scalar_model(n):
    return ("".join(f"dvar float+ v{i};\n" for i in range(n)) +
            "minimize " + " + ".join(f"v{i}" for i in range(n)) + ";\nsubject to {\n" +
            "".join(f"v{i} >= {i % 7};\n" for i in range(n)) + "}\n")


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_many_scalar_variables_solve(tmp_path, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    n = 1500  # within the size-limited Gurobi licence
    (tmp_path / "m.mod").write_text(scalar_model(n))
    out = solve(str(tmp_path / "m.mod"), solver=solver)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(sum(i % 7 for i in range(n)))
