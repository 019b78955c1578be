"""Large sums and forall blocks of simple rows are compiled into typed nodes; the evaluator and
the translator stay the definition. With DEBUG tracing on, every sum and block takes them, so the
program text generated both ways must be the same, byte for byte, for every form below
(compiled or declined)."""

import logging

import pytest

from solve_paths import solve_texts
from zemra.zemra_kernel import OPLCompiler

HEAD = "range I = 2..4;\nrange J = 0..2;\nfloat w[I][J] = ...;\nfloat d[J] = ...;\nfloat e[1..3] = ...;\n" \
       "dvar float+ x[I][J];\ndvar float y[1..3];\ndvar float+ z[J];\n"
DATA = "w = [[1.5, -2, 3], [4, 0.1, 6], [7, 8, 9.25]];\nd = [0.3, -1, 2];\ne = [1, 2, 3];\n"

FORMS = [
    "minimize sum(i in I, j in J) w[i][j] * x[i][j];",
    "maximize sum(i in I, j in J) x[i][j] * w[i][j] * d[j];",
    "minimize sum(j in J, i in I) w[i][j] * (d[j] * x[i][j]);",
    "minimize sum(i in I, j in J) 2 * w[i][j] * d[j] * x[i][j] + sum(k in 1..3) -e[k] * y[k];",
    "minimize sum(i in I, j in J) (0.1 * x[i][j]) * 3 - sum(j in J) z[j];",
    "minimize sum(j in J) x[3][j] + sum(k in 1..3) e[k] * y[k];",
    "minimize sum(i in I, j in J: i != j) w[i][j] * x[i][j];",          # a filter: evaluator
    "minimize sum(i in I, j in J) w[i][j] * x[i][(j + 1) mod 3];" if False else
    "minimize sum(i in I, j in 0..1) w[i][j + 1] * x[i][j];",             # index arithmetic: evaluator
]
CONSTRAINTS = """
subject to {
  forall(i in I) sum(j in J) w[i][j] * x[i][j] <= 10 + i;
  forall(j in J) ctD: sum(i in I) x[i][j] >= d[j] + 1;
  forall(k in 1..3) sum(j in J) d[j] * z[j] + y[k] >= e[k] - sum(i in I) x[i][0];
  forall(i in I, j in J) x[i][j] <= 5;
  sum(k in 1..3) y[k] == 2;
  forall(i in I, j in J) ctLink: x[i][j] <= z[j];
  forall(i in I, j in J) 2 * x[i][j] <= w[i][j] * z[j];
  forall(j in J) z[j] == x[2][j];
  forall(k in 1..3) y[k] >= e[k];
  forall(j in J) 0.5 * z[j] >= -2;
  forall(j in J) z[j] <= 2 * z[j];
  forall(j in J) (d[j] * z[j]) <= 4;
}
"""


def program(model, data, traced):
    log = logging.getLogger("zemra.matrixgen")
    level = log.level
    log.setLevel(logging.DEBUG if traced else logging.WARNING)
    try:
        return OPLCompiler().compile_model(model, data, solver="scipy")[1]
    finally:
        log.setLevel(level)


@pytest.mark.parametrize("objective", FORMS)
def test_compiled_sums_write_the_evaluators_program(objective, tmp_path):
    model = HEAD + objective + "\n" + CONSTRAINTS
    assert program(model, DATA, traced=False) == program(model, DATA, traced=True)
    assert solve_texts(tmp_path, model, DATA)["status"] in ("OPTIMAL", "UNBOUNDED", "INFEASIBLE")


@pytest.mark.parametrize("model, data, message", [
    # An index outside the variable's range is the evaluator's error, compiled or not.
    (HEAD + "minimize sum(j in 0..3) x[2][j];", DATA, "not"),
    # A parameter whose data is short is refused (naming its dimension) before any sum is read.
    (HEAD + "minimize sum(i in I, j in J) w[i][j] * x[i][j];", DATA.replace(", 9.25]", "]"), "its dimension"),
])
def test_declined_sums_keep_the_evaluators_errors(model, data, message):
    errors = []
    for traced in (False, True):
        with pytest.raises(Exception) as info:
            program(model, data, traced)
        errors.append((type(info.value), str(info.value)))
    assert errors[0] == errors[1] and message in errors[0][1]
