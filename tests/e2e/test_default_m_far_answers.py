"""Answers past the default big-M: a row written with that M that is tight at the answer is no
proof the answer is wrong, and a point beyond the M that shows it wrong (a better one, or one where
the default-M solve found none) is the answer where it is proven optimal for the model as written.

Each model below was refused (ERROR) before; its optimum is known by enumerating the branches with
no big-M. On zemra.solve and the exported program (one record for both) and on the command, each
must come out OPTIMAL at that optimum; the ones answered from beyond the M say so, naming the
column to bound."""

import re
import subprocess
import sys

import pytest

from solve_paths import solve_texts

# (model, data, optimum, the column the note past the M names, or None where the default-M answer
# stands: a default M grown by the row's bounded terms keeps most of these optima without a far look)
CASES = {
    # the default-M answer 6 is cut off at z = -3000003 + ...; x0 = -3 needs z past the M
    "heavy x0 row, optimum at the objective's floor": ("""dvar int x0; dvar int z; maximize - 3*x0;
subject to { x0 >= -3; x0 <= 0; 1000000000*x0 + z >= -3000000005;
  ((1000000*x0 + z != -3000002) != (300003 < 900000*x0 - z)) == (!(7*x0 + 1000*z < -2020.5)); }
""", None, 9.0, None),
    # infeasible within the default M: x0 = 2 needs z = 666666662
    "no point within the M": ("""dvar int x0; dvar int z; maximize 3*x0;
subject to { !((1000000000*x0 + z < -333333337) == (2500*x0 - 2500*z <= 15001));
  7*x0 + 1000000*z >= -5333320; x0 >= -1; x0 <= 2; }
""", None, 6.0, "z"),
    # z in the objective: no floor, proven by the far model's own bound
    "free column in the objective": ("""dvar int x0; dvar boolean b; dvar int z; maximize 3*x0 - 2*b - 1*z;
subject to { x0 >= -2; x0 <= 1; b == (-299996 != 300000*x0 - z);
  (300000*x0 + 2*z <= 199996) + ((600000 > 600000*x0) && (2000000*x0 - z > -2000002)) != 2;
  b == (-300000*x0 >= 600000); 2000000 >= 5000000*x0 - 1000000*z; }
""", None, 4.0, None),
    "no point within the M, small columns": ("""dvar int x0; dvar boolean b; dvar int z;
minimize 2*x0 + 1*b;
subject to { x0 >= 1; x0 <= 4; z >= -2; -1 != -5000*x0 + 2500*z; b == (-1000000*x0 - z > -1333329); -x0 < -3; }
""", None, 8.0, None),
    "continuous condition, weights of 1e6 in the data": ("""dvar int x[1..3]; dvar float u; float c[1..3] = ...;
minimize -2*x[1] - 3*x[2] - 2*x[3];
subject to {
  forall(i in 1..3) x[i] <= 100;
  ((u >= 0) && (1000000*x[1] - x[3] == 0)) => ((sum(i in 1..3) c[i] * x[i] <= 19) != (u >= 0));
}
""", "c = #[1: 1000000, 2: 2.5, 3: 1000000]#;\n", -700.0, None),
    "three conditions, one weighing x[3] by 1e6": ("""dvar int x[1..3]; dvar float u; float c[1..3] = ...;
maximize 2*x[1] + 2*x[2] + 2*x[3];
subject to {
  forall(i in 1..3) x[i] <= 5;
  (u >= 1) + (sum(i in 1..3) c[i] * x[i] > 8.5) + (1000000*x[3] - x[2] <= 0) == 0;
  (u >= 0.5) => (1000000*x[3] - x[2] == 19);
  (sum(i in 1..3) c[i] * x[i] <= 8.5) + (sum(i in 1..3) c[i] * x[i] <= 0) <= 1;
}
""", "c = [-1, 0, 2.5];\n", 30.0, None),
    # default-M rows tight at the answer, and nothing better beyond the M: the answer stands
    "tight default-M rows, answer right": ("""dvar int x[1..2]; dvar int x0; dvar float u; float c[1..2] = ...;
maximize 3*x[1] + x[2];
subject to {
  forall(i in 1..2) x[i] <= 2;
  (x0) >= (0);
  (x0) <= (3);
  (sum(i in 1..2) c[i] * x[i] == 19) + (sum(i in 1..2) c[i] * x[i] >= 2000002) + (sum(i in 1..2) c[i] * x[i] >= 2000001) == 1;
}
""", "c = [1, 1000000.0];\n", 5.0, None),
    "tight default-M row under heavy rows, answer right": ("""dvar int x0; dvar int x1; dvar boolean b; dvar int z;
minimize 3*x0 - 2*x1 + 2*b;
subject to {
  2000000000*x0 + 5000000000*x1 >= -14000000000;
  b == (1500000*x0 == -3000000);
  (b == 1) => (-x0 - 1000000000*z <= 1000000003);
  x1 <= 0; x0 >= -2; x1 >= -2;
  ((b == 1) => (-2000000*x0 > 2000001)) => (!(b == 1));
  x0 <= -1;
}
""", None, -3.0, None),
}


def _far_notes(warnings):
    return [w for w in warnings if "cut off the optimum" in w]


@pytest.mark.parametrize("name", list(CASES))
def test_in_memory_and_in_the_program(tmp_path, name):
    model, data, optimum, column = CASES[name]
    out = solve_texts(tmp_path, model, data)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", pytest.approx(optimum, rel=1e-9)), out
    notes = _far_notes(out.get("warnings", []))
    if column is None:
        assert not notes, out
    else:
        assert len(notes) == 1 and f"give '{column}' a bound" in notes[0] and "proven optimal" in notes[0], out


@pytest.mark.parametrize("name", list(CASES))
def test_on_the_command(tmp_path, name):
    model, data, optimum, column = CASES[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    args = ["m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        args.append("m.dat")
    code = f"import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra'] + {args!r}; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    objective = re.search(r"^Objective: (\S+)$", r.stdout, re.M)
    assert r.returncode == 0 and "Status: OPTIMAL" in r.stdout, (r.stdout, r.stderr)
    assert objective and float(objective.group(1)) == pytest.approx(optimum, rel=1e-9), (r.stdout, r.stderr)
    assert ("cut off the optimum" in r.stderr) == (column is not None), (r.stdout, r.stderr)
