"""Rows that weigh integer columns by 1e6 to 1e12: HiGHS, left to itself, cut the optimum off
them (with presolve, or at its usual tolerances) and called a worse point optimal, or a feasible
model infeasible. Each truth below was worked out by hand (and by exact enumeration); both solve
paths must give it, and a point that holds only within a tolerance must never replace it."""

import os
import subprocess
import sys

import pytest
from solve_paths import solve_texts

CASES = [
    # x0 = -1 puts 0.5*w0 exactly on its bound
    ("dvar int x0; dvar int x2; dvar float w0;\nmaximize -x0 - 3*x2;\n"
     "subject to { x0 >= -1; x0 <= 0; -3 <= x2; x2 <= 0; w0 == 1000000000*x0 + x2 - 1000; 0.5*w0 >= -500000501.5; }\n",
     10.0, {"x0": -1.0, "x2": -3.0}),
    # x1 = -2 puts 1000*w0 + 2.5*x0 exactly on 1999997999505
    ("dvar int x0; dvar int x1; dvar float w0;\nminimize -3*x0 - 2*x1 + w0;\n"
     "subject to { x0 >= 0; x0 <= 2; x1 >= -3; 0 >= x1; w0 == 1000000000*x0 + 1000*x1 - 0.5;\n"
     "  w0 >= -3002; w0 <= 2000000000; 1000*w0 + 2.5*x0 >= 1999997999505; }\n",
     1999997997.5, {"x0": 2.0, "x1": -2.0}),
    # z's bounds follow from the rows (-7..5000000003): the logical rows get big-Ms near 5e12
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nminimize -3*x0 + 2*x1 + 2*b;\nsubject to {\n"
     "  x0 >= -3; x0 <= -2; x1 >= 0; x1 <= 4;\n"
     "  ((5000*x1 + 1000*x0 <= 17000) => (1000*x0 + 2*z <= -2995)) => (-2850000 > 300000*x1 + 900000*x0 + 300000*z);\n"
     "  (1000*x1 + 7*x0 + 1000*z == 3986) => (1000000000*x1 + z < 4000000002);\n"
     "  3000000000*x1 - 2000000000*x0 + 2*z < 14000000008;\n"
     "  2000*x1 + 1000*z >= 1000;\n}\n",
     6.0, {"x0": -2.0, "x1": 0.0, "b": 0.0}),
    # called infeasible: z near 2e9 is whole only beyond HiGHS's usual integrality tolerance
    ("dvar int x0; dvar boolean b; dvar int z;\nminimize 2*x0 + 1*b + 1*z;\nsubject to {\n"
     "  (-2000000000*x0 + z <= 3) && (-2000000000*x0 + 2*z > 500000004);\n"
     "  (2000000000*x0 - z < 2) || (3000000*x0 + 2*z < 5999994);\n"
     "  (-333333340 == 2000000000*x0 + 2*z) => (25006 < 12500*x0 + 2*z);\n"
     "  1000000000*x0 + 2*z > 3499999998;\n  x0 >= 0; x0 <= 3;\n}\n",
     2000000001.0, {"x0": 1.0, "z": 1999999999.0}),
    # called infeasible too
    ("dvar int x0; dvar int x1; dvar boolean b; dvar int z;\nmaximize - 1*x1 + 2*b;\nsubject to {\n"
     "  x0 >= -3; x0 <= -2; x1 >= 0; x1 <= 3;\n"
     "  b == (-x0 + 1000000*x1 + z != 666670);\n"
     "  ((3000*x0 + 2000*x1 == -6000) || (-2000000*x1 + z > -4999997)) == (!(1000*x1 - z == 1503));\n"
     "  -1000000000*x1 + 5000000000*x0 + z == -16333333333;\n"
     "  b == (-5000*x0 > 12500);\n}\n",
     0.0, {"x0": -3.0, "x1": 2.0, "b": 1.0, "z": 666666667.0}),
]


@pytest.mark.parametrize("model, optimum, point", CASES)
def test_the_optimum_on_heavy_rows(tmp_path, model, optimum, point):
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, abs=1e-9))
    assert {k: out["solution"][k] for k in point} == point


# A looser integrality tolerance lets x sit 5e-5 off a whole value: a point that holds only so is never taken.
@pytest.mark.parametrize("model, status, optimum", [
    ("dvar int x; dvar int y;\nmaximize y;\nsubject to { 0 <= x; x <= 10; 0 <= y; y <= 10; 1000000*x == 1000001*y + 50; }\n",
     "INFEASIBLE", None),
    ("dvar int x; dvar int y;\nmaximize x - y;\nsubject to { 0 <= x; x <= 10; 0 <= y; y <= 10; 1000000*x <= 1000001*y + 50; }\n",
     "OPTIMAL", 0.0),
])
def test_a_point_whole_only_within_a_tolerance_is_not_taken(tmp_path, model, status, optimum):
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == (status, optimum)


def test_a_free_column_behind_heavy_rows_still_ends(tmp_path):
    # HiGHS without presolve at integrality 1e-10 never ended on this model, whatever its time
    # limit: the second look must not take such a solve. Run apart, so a hang fails and ends.
    (tmp_path / "m.mod").write_text(
        "dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;\n"
        "minimize 1*x0 + 3*x1 + 2*x2 + 2*b - 1*z;\nsubject to {\n"
        "  x0 >= -2; x0 <= -1; x1 >= -2; x1 <= 2; x2 >= 1; x2 <= 3;\n"
        "  ((b == 1) != (1000*x0 <= -1999)) => ((-4999990 < 5000000*x1 + 7*x2 - z) => (-9999999999 < 5000000000*x1));\n"
        "  b == (!(300000*x2 - z != 599999));\n"
        "  5000000000*x1 + 1000000000*x0 + 2*z >= -6000000009;\n}\n", encoding="utf-8")
    code = "import zemra; r = zemra.solve('m.mod', None, solver='highs'); print(r['status']); print(r['message'])"
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    status, message = out.stdout.splitlines()[:2]
    # z runs to +inf: the answer is the ERROR that names the default big-M
    assert status == "ERROR" and "default big-M" in message and "'z'" in message
