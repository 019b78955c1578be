"""`solve` leaves logging to the application: its warnings come back in the record, not on the
terminal. Each case runs in a fresh interpreter, where no logging is set up (pytest's own handlers
would hide the fault)."""

import json
import os
import subprocess
import sys

import pytest

CLASH = ('{string} S = {"a"};\ndvar float+ x[S];\ndvar float+ x_a;\nminimize x["a"] + x_a;\n'
         'subject to { x["a"] >= 1; x_a >= 2; }\n')
IMPLIED = "dvar float+ x; dvar float+ y;\nmaximize x;\nsubject to { (x >= 10) => (y >= 5); y <= 8; }\n"
LP = "float cap = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= cap; }\n"
NET = ('{string} Nodes = ...;\nfloat net[Nodes] = ...;\ndvar float+ x[Nodes];\nminimize sum(n in Nodes) x[n];\n'
       'subject to { forall(n in Nodes) x[n] >= net[n]; }\n')
NET_MISSING = 'Nodes = {"h", "t2"};\nnet = #[\n  "t2": -25\n]#;\n'

# solve's record, and the warnings of the record the exported program leaves (it has the key
# only where there are any)
RUN = """
import contextlib, io, json, sys, warnings
{setup}
from zemra import solve
from zemra.zemra_kernel import OPLCompiler
warnings.simplefilter("ignore")
try:
    r = solve(*sys.argv[1:])
    _, program, _ = OPLCompiler().compile_model(*[open(name, encoding="utf-8").read() for name in sys.argv[1:]])
    namespace = {{}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(program, namespace)
    print(json.dumps([r["status"], r["warnings"], namespace["results_container"]["scipy_output"].get("warnings", [])]))
except Exception as e:
    print(json.dumps([type(e).__name__, [], []]))
"""

SIDES = "dvar int x; dvar int z; dvar boolean b;\nmaximize x;\nsubject to { x <= 10; z <= 5; b == 1 => x - z <= 3; }\n"


def run_solve(tmp_path, model, data=None, setup=""):
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    args = ["m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
        args.append("m.dat")
    r = subprocess.run([sys.executable, "-c", RUN.format(setup=setup), *args], capture_output=True, text=True,
                       cwd=tmp_path, timeout=120,
                       env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout), r.stderr


@pytest.mark.parametrize("model, data, status, warnings", [
    (LP, "cap = 4;\n", "OPTIMAL", []),
    # the generator warns of a renamed column, and of a default big-M
    (CLASH, None, "OPTIMAL", ["Variable 'x_a' gives column names that another variable gives; its columns are "
                              "named 'x_a#2' instead."]),
    (IMPLIED, None, "UNBOUNDED", ["no finite upper bound for 'x' in the logical constraint 'c0' (line 3); big-M falls back to 1000000"]),
    # each column named by the bound the relaxed row needs of it: x's upper bound is there
    (SIDES, None, "OPTIMAL", ["no finite lower bound for 'z' in the logical constraint 'c2' (line 3); big-M falls back to 1000000"]),
    # the data's warnings, also given as UserWarnings, are in the record too
    (LP, "cap = 4;\ncpa = 5;\n", "OPTIMAL", ["the data (line 2) gives 'cpa', which the model does not declare; "
                                             "it is ignored"]),
    # a failed look-up the generator logs as an error before the data error is raised
    (NET, NET_MISSING, "SemanticError", []),
], ids=["none", "column names", "big-M", "big-M lower bound", "data", "failed look-up"])
def test_solve_prints_nothing_and_returns_its_warnings(tmp_path, model, data, status, warnings):
    (got_status, got_warnings, program_warnings), err = run_solve(tmp_path, model, data)
    assert got_status == status
    assert got_warnings == warnings
    # the program's record carries the same
    assert program_warnings == warnings
    assert err == ""


def test_an_application_that_sets_up_logging_gets_the_records(tmp_path):
    (status, warnings, _), err = run_solve(tmp_path, CLASH, setup="import logging; logging.basicConfig()")
    assert status == "OPTIMAL" and len(warnings) == 1
    assert "WARNING:zemra.matrixgen:" in err and "Variable 'x_a' gives column names" in err
