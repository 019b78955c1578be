"""Drawn models that HiGHS's paths once answered OPTIMAL with a worse objective and no warning,
where an enumeration and Gurobi give the truth: each solved by zemra.solve and the exported
program (one record for both), the command and Gurobi."""

import subprocess
import sys

import pytest

from solve_paths import solve_texts
from zemra.zemra_kernel import solve

# name: (model, data, optimum)
DRAWN = {
    # the slip repair's cutoff was HiGHS's relative gap, 1.1 at 10998: it cut off 10997
    "cutoff below a whole step": ("""dvar int x0; dvar int x1; dvar int y[1..3]; dvar float w0; dvar float w1;
minimize 2*y[1] - 2*y[2] - w1;
subject to {
  x0 >= -2; x0 <= -1; -3 <= x1; x1 <= -1;
  forall(j in 1..3) y[j] >= 0;
  forall(j in 1..3) y[j] <= 1;
  w0 == 10000*x1 + 2.5*x0 + 1.5;
  w1 == 10000*x1 - x0 - 1000;
  (!(2*w0 + 1000*y[3] == -59007)) => ((2*w0 <= -20002) != (2500*y[2] + 1000000*y[3] == 0));
  0.5*w1 + 1000*y[1] != -5499;
}
""", None, 10997.0),
    # at x0 = 1 the reified `==` rows are tight in terms of 4e6: the check's LP at 1e-10 found no
    # point, and the answer gave way to a worse one, though its own point holds as written
    "tight rows of 4e6 the check's LP cannot meet": ("""dvar int x0; dvar int x1; dvar int x2; dvar boolean b0; dvar float w0; dvar float w1;
minimize -3*x0 - x1 + x2;
subject to {
  x0 >= 0; 2 >= x0; x1 >= -2; x1 <= 2; x2 >= -3; x2 <= 1;
  w0 == 2500*x1 + 1.5; w0 >= -5000; w0 <= 5003;
  w1 == 1000000*x0 + 0.25; w1 >= -1; w1 <= 2000002;
  (1000*x0 > 1000) => (1000*w1 <= 1000001250);
  (1000000*x2 + 1000000*x1 < -5000000) + (b0 == 0) >= 0;
  b0 == (2*w1 == 2000000.5);
}
""", None, -8.0),
    # z has no lower bound: the flat default M of 1e6 relaxed 1e6*x1 - z <= -1 only to 999999,
    # which cut off x1 = 1, z = -10 (the optimum) though z lies well within that M
    "default M beside a heavy bounded term": ("""dvar int x0; dvar int x1; dvar int x2; dvar int z;
maximize 1*x1 - 3*x2;
subject to {
  x0 >= -1; x0 <= 3; x1 >= 0; x1 <= 1; x2 >= -3; x2 <= 0;
  ((7500*x2 - 2500*z != 2500) != (-1000000*x2 + 2000000*x1 < 2000000)) => ((2500*x1 + 7*x2 >= 2478) && (-1000*x0 - x1 + 2*z == 496));
  300000*x2 + 300000*z != -1600000;
  ((1000000*x1 + 1000000*x0 < 1000001) + (2500*x0 - 2500*z == -2500) > 1.5) != ((3000000000*x0 - x2 < 8666666667) => (1000000*x1 - z != -1));
  12500*x0 - 5000*x2 + 2500*z < 22500;
}
""", None, 10.0),
    # HiGHS's presolve alone settled each of these at a worse point, its bound claimed there; a
    # solve without presolve finds the optimum. w0 == 100*x0 substituted into a strict row:
    "presolve, a free column in a strict row": ("""dvar int x0; dvar boolean b1; dvar int x2; dvar boolean b3; dvar int y[1..3]; dvar float w0; dvar float w1;
maximize - 1*x0 - 3*b1 - 1*x2 + 3*b3 - 2*y[1] - 2*y[2];
subject to { x0 >= -2; 1 >= x0; x2 >= -2; 0 >= x2; forall(i in 1..3) { y[i] >= 0; y[i] <= 2; }
  w0 == 100*x0; w1 == 100*x2; true == (!(b3)); -w0 + w0 + 0.5 >= 0.5*b3;
  (b1) => (-1.5*b3 + 2*y[1] > -w0 + 0.5*w0); b1; }
""", None, -2.0),
    # ... its point at zero, where linprog tells no node count:
    "presolve, a point at zero": ("""dvar boolean b0; dvar int x1; dvar int y[1..3]; dvar float w0;
maximize - 1*b0 - 1*x1 + 2*y[2] - 2*y[3];
subject to { x1 >= -1; 1 >= x1; forall(i in 1..3) { y[i] >= -1; y[i] <= 0; }
  w0 == 2500*x1; forall(i in 1..3) (b0) != 1; !(3*y[3] + 0.5*w0 + 2 <= y[3]); }
""", None, 1.0),
    # a free integer column in two rows, every column integral:
    "presolve, all integral": ("""dvar int x0; dvar int x1; dvar int x2; dvar boolean b; dvar int z;
minimize 2*x0 + 1*x1 + 2*x2 - 2*b;
subject to { x0 >= -1; x0 <= 3; x1 >= 1; x1 <= 3; x2 >= -3; x2 <= 1;
  300000*x1 - 300000*x0 + 300000*z > -1000000;
  (-2500*x1 > -5000) == (-6000000 < 1000000*x1 + 3000000*x2);
  1000*x0 - z >= 2002;
  b == (!(1000000000*x2 - x0 == 1000000000)); }
""", None, -2.0),
}


@pytest.mark.parametrize("name", list(DRAWN))
def test_in_memory_and_in_the_program(tmp_path, name):
    model, data, optimum = DRAWN[name]
    out = solve_texts(tmp_path, model, data)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out


@pytest.mark.parametrize("name", list(DRAWN))
def test_on_the_command(tmp_path, name):
    model, data, optimum = DRAWN[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    args = ["zemra", "m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        args.append("m.dat")
    code = f"import sys; from zemra.zemra_kernel import main; sys.argv = {args!r}; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert r.returncode == 0 and "Status: OPTIMAL" in r.stdout, (r.stdout, r.stderr)
    assert f"Objective: {optimum:g}" in r.stdout, (r.stdout, r.stderr)


@pytest.mark.parametrize("name", list(DRAWN))
def test_on_gurobi(tmp_path, name):
    pytest.importorskip("gurobipy")
    model, data, optimum = DRAWN[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    dat = None
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        dat = str(tmp_path / "m.dat")
    out = solve(str(tmp_path / "m.mod"), dat, solver="gurobi")
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum)), out
