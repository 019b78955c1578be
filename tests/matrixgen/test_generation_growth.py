"""Generation time grows with the model, not with its square: many scalar variables, each in
its own constraint, once took seconds at a few thousand declarations."""

import time

import pytest

from zemra.zemra_kernel import OPLCompiler, solve


def scalar_model(n):
    return ("".join(f"dvar float+ v{i};\n" for i in range(n)) +
            "minimize " + " + ".join(f"v{i}" for i in range(n)) + ";\nsubject to {\n" +
            "".join(f"v{i} >= {i % 7};\n" for i in range(n)) + "}\n")


def generation_seconds(n, solver):
    text = scalar_model(n)
    start = time.perf_counter()
    OPLCompiler().compile_model(text, None, solver)
    return time.perf_counter() - start


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_scalar_declarations_generate_in_linear_time(solver):
    generation_seconds(500, solver)  # warm-up: module imports
    small, large = generation_seconds(4000, solver), generation_seconds(16000, solver)
    # four times the declarations: about four times the time; a scan per reference gave sixteen
    assert large < 8 * small, (small, large)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_many_scalar_variables_solve(tmp_path, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    n = 1500  # within the size-limited Gurobi licence
    (tmp_path / "m.mod").write_text(scalar_model(n))
    out = solve(str(tmp_path / "m.mod"), solver=solver)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(sum(i % 7 for i in range(n)))
