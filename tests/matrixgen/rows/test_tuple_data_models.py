"""Models over sets of tuples with float fields, written as OPL text and solved: every spelling of
an element finds its column, and list data is read by the element's position at every level."""

import pytest

from solve_paths import solve_files

T = "tuple T { int a; float w; }\n{T} S = ...;\n"
S = "S = {<1, 3.0>, <2, 0.5>};\n"


@pytest.mark.parametrize("model, data, optimum", [
    # <1, 3> and <1, 3.0> are the element (1, 3.0), whose column is named after it
    (T + "dvar float+ x[S];\nminimize sum(t in S) x[t];\nsubject to { x[<1, 3>] >= 2; }\n", S, 2.0),
    (T + "dvar float+ y[1..2][S];\nminimize sum(i in 1..2, t in S) y[i][t];\n"
     "subject to { y[2][<1, 3.0>] >= 2; y[1][<1, 3>] >= 3; }\n", S, 5.0),
    (T + "float p[S] = ...;\ndvar float+ x[S];\nminimize sum(t in S) x[t];\nsubject to { x[<1, 3>] >= p[<1, 3.0>]; }\n",
     S + "p = [4, 5];\n", 4.0),
    # list data with the set of tuples inside, and with it first over an explicit range
    (T + "float m[1..2][S][1..2] = ...;\ndvar float+ z;\nminimize z;\n"
     "subject to { z >= m[2][<2, 0.5>][2]; z >= m[1][<1, 3>][1]; }\n",
     S + "m = [[[1, 2], [3, 4]], [[5, 6], [7, 8]]];\n", 8.0),
    (T + "float m[S][1..2] = ...;\ndvar float+ y[S][1..2];\nminimize sum(t in S, j in 1..2) m[t][j] * y[t][j];\n"
     "subject to { forall(t in S, j in 1..2) y[t][j] >= 1; }\n", S + "m = [[1, 2], [3, 4]];\n", 10.0),
])
def test_tuple_elements_and_their_data(tmp_path, model, data, optimum):
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    (tmp_path / "m.dat").write_text(data, encoding="utf-8")
    result = solve_files(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver="highs")
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-6)
