"""Models whose big-M rows meet large coefficients over wide bounds: each has a finite optimum (known
by enumerating its logical alternatives with no big-M), and each was refused before, for a number
zemra derived (a big-M of 1e18, a right-hand side of 4e20) or for a default M too small for its
own heavy term. On zemra.solve and the exported program (one record for both), on the command and
with Gurobi, each is OPTIMAL at that optimum. A number the user wrote that HiGHS cannot take is
still an ERROR naming the constraint, never an infeasible verdict or an exception."""

import re
import subprocess
import sys

import pytest

from solve_paths import solve_texts
from zemra.zemra_kernel import solve

CASES = {
    # x2 <= 1e10 weighed by 1e8: the M of the second alternative from that bound is 1e18
    "proven M past 1e15": ("""dvar float x1; dvar float x2;
minimize 0;
subject to {
  x2 <= 10000000000;
  (x1 <= 0) || (-100000000*x2 >= -1);
}
""", 0.0),
    # x2 <= 2e10 on a grid of 1e8 steps: the row's right-hand side with its M was 4e20, read as a
    # number of the model that HiGHS takes for infinite, and solve() raised
    "derived number past 1e20": ("""dvar int x1; dvar int x2; dvar boolean b1;
minimize -x1 + 100000*x2 + 1000000*b1;
subject to {
  x2 <= 20000000000;
  -x1 + 100000*x2 + 1000000*b1 >= 100999997;
  (-0.005*x1 - 100000000*x2 >= 199000000.005) || (-x1 - 20000000*x2 <= -10119999997.5);
  (b1 == 0) => (-0.005*x1 - 1000000*x2 >= 2000000.015);
}
""", 100999997.0),
    # w0 reaches 1e9 and the comparisons weigh it by 1e6 (truth at x0 = x1 = 1)
    "weighed wide column on both sides": ("""dvar int x0; dvar int x1; dvar float w0;
maximize 2*x0 + 2*x1;
subject to {
  x0 >= -1; x0 <= 1; x1 >= 0; x1 <= 1;
  w0 == 1000000000*x0 + 2.5*x1 - 0.5;
  (1000000*w0 + x0 > -500001) => (1000000*w0 + x1 > -499999);
}
""", 4.0),
    # the first alternative holds only far out; the second gives the optimum at x1 = -1.47126, where
    # the first's default M must let 20000000*x2 pass by 2e7
    "far first alternative": ("""dvar float x1; dvar int x2;
minimize 100000*x1 + x2;
subject to {
  x2 >= 506;
  100000*x1 + x2 >= -147141.4;
  (-0.001*x1 + 20000000*x2 <= 10100000000) || (50000000*x1 >= -73563000);
}
""", -146620.0),
    # x1 = 2, x2 = 304374.9, b1 = 1: the third row's default M must let 100000000*x1 reach 2e8
    "default M short of its own heavy term": ("""dvar int+ x1; dvar float+ x2; dvar boolean b1;
minimize 100000*x1 - x2 + 1000000*b1;
subject to {
  100000*x1 - x2 + 1000000*b1 >= 895625.1;
  (b1 == 1) => (-0.001*x2 + 100000000*x1 > 100000000);
  (b1 == 0) => (0.002*x2 + 100000000*x1 <= 100000001);
}
""", 895625.1),
    # the implication alone bounds the optimum (x = 7, y = 6999997): no relaxation without it has a
    # bound, and the far M's point was left unproven; settled branch by branch, as written
    "optimum bounded by its implication": ("""dvar int+ x; dvar float y;
maximize 1000*x;
subject to {
  y == 1000000*x - 3;
  (y >= 3000000) => (x <= 7);
  (y) >= (-2000000);
}
""", 7000.0),
    # at the optimum (x1 = 4, x2 = 199994, b1 = 0) the implication's 5e7 term reaches 1e13, past
    # what the default M relaxes: "infeasible" within it is refuted by the far point, and the
    # implication's branches prove its optimum
    "infeasible within the default M, optimal as written": ("""dvar int x1; dvar int x2; dvar boolean b1;
minimize 100000*x1 - 0.5*x2;
subject to {
  100000*x1 - 0.5*x2 >= 300003;
  (b1 == 1) => (0.005*x1 + 50000000*x2 < 99999999.015);
  4999997.996 < -0.5*x1 + 1000000*x2;
  99999999.5 >= -0.5*x2 - 100000000*x1;
}
""", 300003.0),
    # the last row bounds the objective at 28, reached at x1 = 99998, x2 = -1999904 beyond the
    # default M; the integer search bounds nothing where x2 may reach 7e9, the linear relaxation does
    "objective bounded by a row of its own": ("""dvar int x1; dvar int x2; dvar boolean b1;
maximize 10*x1 + 0.5*x2;
subject to {
  -20000000*x1 - 100000000*x2 + 0.001*b1 > -438999999.999;
  (b1 == 0) => (0.001*x2 + 1000000*x1 <= -3000000.004);
  (1000000*x2 - 0.002*x1 < -1000000.006) || (-0.002*x2 + 20000000*x1 >= 100000000.496);
  10*x1 + 0.5*x2 <= 28;
}
""", 28.0),
    # both alternatives' rows weigh x3 by 5e7 and 2e7; the optimum (x3 = 99998004) lies past the
    # default M, and the last row bounds the objective at it: the choices' integer bounds prove
    # nothing with x2 and x3 free past 2e9, the linear relaxation without those rows does
    "optimum at its own row past the default M": ("""dvar int x1; dvar int x2; dvar int+ x3; dvar boolean b1;
maximize -x1 - 100000*x2 + 0.001*x3 + 1000000*b1;
subject to {
  x1 >= -1;
  x1 <= 5;
  1000000*x1 + 50000000*x3 + 0.001*b1 >= 1999999.997;
  (-20000000*x3 + 0.001*x2 >= -1) || (0.001*x3 + 50000000*x1 < 100000001.001);
  -100000000*x1 + 50000000*x3 + 0.002*b1 > 299999999.992;
  -x1 - 100000*x2 + 0.001*x3 + 1000000*b1 <= -3800001.996;
}
""", -3800001.996),
    # no point holds within the default M: the optimum (x1 = 99999999007, x2 = 99999998999,
    # x3 = -7002) lies far past it, found by the choices and proven by the objective's own row
    "no point within the default M, optimum at its own row": ("""dvar int+ x1; dvar int+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 10*x1 - 10*x2 + 0.001*x3;
subject to {
  0.001*x1 + 100000000*x3 <= -400000000.993;
  (0.002*x3 + 50000000*x1 < 150000000.488) || (20000000*x2 - 0.005*x3 >= 100000000.01);
  10*x1 - 10*x2 + 0.001*x3 >= 72.998;
}
""", 72.998),
    # one machine, durations of 1e6 and 1.2e6, no horizon: the default M cuts off both orders, and
    # HiGHS's answer holds only with its order flag 1.4e-7 past its bound of 1, which the repair
    # split at that same bound again and again until it gave up; the optimum beyond the M is
    # proven within HiGHS's relative gap of 1e-4
    "order flag past its own bound": ("""float p[1..2] = [1000000, 1200000];
float rel[1..2] = [0.03, 1.79];
dvar float+ s[1..2]; dvar float+ cmax;
minimize cmax;
subject to {
  forall(i in 1..2) s[i] >= rel[i];
  (s[1] + p[1] <= s[2]) || (s[2] + p[2] <= s[1]);
  forall(i in 1..2) cmax >= s[i] + p[i];
}
""", 2200000.03, 1e-4),
}


def _command(tmp_path, model):
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra', 'm.mod']; sys.exit(main())"
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=300)


@pytest.mark.parametrize("name", list(CASES))
def test_each_path_gives_the_optimum(tmp_path, name):
    model, optimum, *gap = CASES[name]
    near = pytest.approx(optimum, rel=gap[0] if gap else 1e-9, abs=1e-9)
    out = solve_texts(tmp_path, model)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", near), out
    r = _command(tmp_path, model)
    objective = re.search(r"^Objective: (\S+)$", r.stdout, re.M)
    assert r.returncode == 0 and "Status: OPTIMAL" in r.stdout, (r.stdout, r.stderr)
    assert float(objective.group(1)) == near, r.stdout
    pytest.importorskip("gurobipy")
    g = solve(str(tmp_path / "m.mod"), solver="gurobi")
    assert (g["status"], g["objective_value"]) == ("OPTIMAL", near), g


# The model's own coefficient of 1e16: HiGHS takes none so large.
REFUSED = "dvar float x;\nmaximize x;\nsubject to {\n  x <= 1;\n  10000000000000000*x <= 20000000000000000;\n}\n"


def test_a_number_of_the_model_that_highs_refuses_is_an_error_naming_its_row(tmp_path):
    out = solve_texts(tmp_path, REFUSED)
    assert out["status"] == "ERROR", out
    message = out["message"]
    assert message.startswith("HiGHS refused the model (HiGHS Status 2: Model error): constraint ")
    assert "(line 5)" in message and "magnitude 1e15 or more" in message
    r = _command(tmp_path, REFUSED)
    assert "ERROR" in r.stdout and "HiGHS refused the model" in r.stdout + r.stderr, (r.stdout, r.stderr)
    assert "INFEASIBLE" not in r.stdout
    assert r.returncode != 0
