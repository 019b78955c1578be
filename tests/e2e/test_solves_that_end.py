"""Models whose HiGHS solves ran on without end, and a time limit that is one for the whole solve.

Each model is solved on every path (zemra.solve, the exported HiGHS program, the command, and
Gurobi), each in a process of its own with a timeout of a minute: a solve without end fails the
test instead of holding it. On HiGHS an unbounded model may instead be an ERROR naming the column
that only the default big-M stops, and so may a model whose rows let an integer column named in the
table pass 2e9, where HiGHS's bounds prove nothing."""

import json
import os
import re
import subprocess
import sys
import time

import pytest

# (model, status, objective, the column an ERROR past the default big-M may name on HiGHS)
CASES = {
    # on a grid of 1, 3 above its linear bound along x1 + x2: branching on x1 and x2 never closes
    # the gap below one step
    "a gap of one step that no search closes": ("""
dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b3;
minimize 10*x1 + 10*x2 + b1 - 1000*b3;
subject to {
  10*x1 + 10*x2 + b1 - 1000*b3 >= -2515253;
  !(b1 == 0) => (3*x1 >= 1806.51);
}
""", "OPTIMAL", -2515250.0, None),
    # x1 falls without end beside rows weighing it by 1e8
    "four columns, a disjunction over 1e8 terms": ("""
dvar int x1; dvar int x2; dvar float x3; dvar boolean b1;
minimize x1 + 0.5*x2 - x3 + b1;
subject to {
  x3 <= 1000000*b1 + 5;
  (100000000*x1 - 0.001*x2 <= 300000000) || (0.002*x3 + 100000000*x2 >= -500000000);
  (b1 == 1) => (100000000*x1 + 0.5*x2 <= -200000000);
}
""", "UNBOUNDED", None, "x1"),
    # unbounded along x = (-2000000, 2, 1, 1): HiGHS's search finds ever better points (-1e6, then
    # -9e11) and never ends, where its linear relaxation is unbounded at once
    "free integer columns whose sum the objective weighs": ("""
range I = 1..4;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  1000000*x[4] + 0.001*x[2] + 1000000*x[3] + 1*x[1] >= 18;
  0.001*x[1] + 100000000*x[4] + -100000000*x[3] + 1000*x[2] >= -20000;
  (x[2] >= -3) || (0.001*x[3] <= 1);
}
""", "UNBOUNDED", None, None),
    # x1 falls without end, each unit asking 2.5e-8 more of x2: HiGHS's search with presolve chases
    # ever better points (-4.2e7 after 40,000 nodes), where a run without it calls it unbounded at once
    "a free column a slope of 1e-8 lets fall": ("""
dvar float x1; dvar int+ x2; dvar int x3; dvar boolean b1;
minimize x1 + 10*x2 + x3 + 0.5*b1;
subject to {
  -20000000*x2 - 0.5*x1 <= -138999998;
  b1 == (-1000000*x3 + 0.5*x2 > 1000004.496);
  -50000000*x1 - 0.5*x3 >= -87499998;
}
""", "UNBOUNDED", None, None),
    # rows over 1e-3..1e8 that the first solve with presolve searched past a minute
    "rows over 1e-3..1e8 beside an objective row": ("""
dvar int+ x1; dvar int x2; dvar int x3; dvar boolean b1;
minimize -100000*x1 - 10*x2 + 100000*x3 - 1000*b1;
subject to {
  -100000*x1 - 10*x2 + 100000*x3 - 1000*b1 >= -1101967;
  -0.001*x3 - 20000000*x1 - 20000000*b1 <= 99999999.995;
  (b1 == 0) => (-99999997.5 <= 0.5*x1 + 50000000*x2);
  (1000000*x1 + 0.005*x2 >= 10000000.516) || (-1000000*x3 + 0.005*x1 <= 2000000.025);
}
""", "OPTIMAL", -1101960.0, None),
    # unbounded along x1 over free integer columns: HiGHS's search chases ever better points with
    # presolve and without, and only the relaxation with presolve is called unbounded
    "free integer columns that no search settles either way": ("""
dvar int x1; dvar int x2; dvar boolean b1;
minimize -x1 - 100000*x2 + 0.5*b1;
subject to {
  1000000*x1 - 0.002*x2 >= 5000001.008;
  (0.5*x1 + 50000000*x2 > -150000003) || ((-0.005*x1 + 50000000*x2) <= (-200000001.015));
  (-50000000*x2 + 0.001*x1 <= 249999998.997) || (-0.002*x1 - 100000000*x2 < -99999999.992);
}
""", "UNBOUNDED", None, None),
    # a float column the objective row holds near 998, beside rows over 1e-3..1e8 on free integers:
    # the first solve with presolve searched past a minute
    "a float column near rows over 1e-3..1e8": ("""
dvar float+ x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize -0.001*x1 + 0.001*x2 + 100000*x3 + 0.5*b2;
subject to {
  x3 >= -5;
  1 >= x3;
  -0.001*x1 + 0.001*x2 + 100000*x3 + 0.5*b2 >= -0.498;
  50000000*x2 - 0.001*x3 < 200000000;
  (b2 == 0) => (-0.001*x2 + 1000000*x3 < -4000000.002);
  (0.5*x1 - 1000000*x2 > 2000000.75) || (-0.001*x1 - 1000000*x2 <= 4999998.996);
  20000000.012 >= 0.002*x1 + 20000000*x3;
}
""", "OPTIMAL", -0.498, None),
    # the slip repair's branch, held to 1e-9 over rows our scaling weighed by 1e11, searched on
    # without end, where HiGHS's own tolerance ended at once
    "a slip repair's branch over rows of 1e11": ("""
dvar int+ x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize 10*x1 + 0.001*x2 + 0.5*b1 + 0.5*b2;
subject to {
  (0.005*x2 - 50000000*x1 < -49999999.995) || (0.001*x2 + 100000000*x1 >= 100000000.001);
  10*x1 + 0.001*x2 + 0.5*b1 + 0.5*b2 >= 12.003;
  -100000000*x2 - 0.002*x1 <= 99999999.992;
}
""", "OPTIMAL", 12.003, None),
    # the slip repair's branches over rows of 1e8 searched on without end: the repair its bound
    # ends leaves an ERROR, and the search for a ray past the default big-M shows the model unbounded
    "a slip repair that its bound ends": ("""
dvar int x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 0.001*x1 - 100000*x2 + 0.5*x3 - 1000*b2;
subject to {
  -2 <= x3;
  x3 <= 2;
  -50000000*x3 + 0.002*x2 + 50000000*b1 <= 0.008;
  (0.002*x3 - 100000000*x2 >= -500000001.004) || (-100000000*x1 + 0.002*x3 <= -399999999.502);
  4 >= x1;
}
""", "UNBOUNDED", None, None),
    # the first solve's probes ended at their nodes, and the run with presolve after them searched
    # on without end: its best point is the answer, with the warning that the search did not finish
    "a search past its probes": ("""
dvar float+ x1; dvar int x2; dvar int+ x3; dvar boolean b1; dvar boolean b2;
minimize 0.5*x1 - 0.001*x2 - x3 + 1000000*b1 - 1000*b2;
subject to {
  0.5*x1 - 0.001*x2 - x3 + 1000000*b1 - 1000*b2 >= -2004993.126;
  20000000*x1 + 0.001*x3 <= 130000000.497;
  (-1000000*x2 - 0.002*x1 >= 4999999.996) || (0.005*x3 + 1000000*x1 > 1000000.526);
}
""", "OPTIMAL", -2004993.126, None),
    # the check beyond the default M solves the model with its rows relaxed by 1e12 (terms of 1e14
    # beside x1 weighed by 1e11): SciPy's HiGHS searched that model minutes past its time limit
    # inside the exported program, through nodes that never read its clock
    "a far check's solve over rows of 1e14": ("""
dvar int+ x1; dvar float+ x2; dvar int+ x3; dvar boolean b1;
minimize 0.001*x1 + x2 + 0.001*x3 + 1000000*b1;
subject to {
  0.001*x1 + x2 + 0.001*x3 + 1000000*b1 >= -4999993.741;
  (-100000000*x1 + 0.001*x3 <= -999999999.994) || (-0.002*x2 + 20000000*x1 >= 99999999.989);
  -20000000*x3 + 0.5*x1 <= -199999998;
  -100000000*x3 + 0.005*x2 >= -298999999.968;
}
""", "OPTIMAL", 160200000006.422, None),
    # HiGHS calls the model infeasible within the default M; the search for a point beyond it, over
    # rows of 2e7 beside 0.002, ran on for minutes (x2 at -1.7e8 at the optimum, and past 2e9
    # where a row over it changes)
    "a search for a point beyond the default M": ("""
dvar float x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 100000*x1 - 100000*x2 + x3 + 1000000*b2;
subject to {
  x3 >= -4;
  2 >= x3;
  x1 >= -2;
  100000*x1 - 100000*x2 + x3 + 1000000*b2 >= -4300002.346;
  ((-0.002*x2 - 20000000*x3) >= (20000001.01)) || (-1000000*x3 + 0.001*x2 > 1000000.501);
  45999998.5 <= 20000000*x3 - 0.5*x2 - 1000000*b2;
  (-1999999.25 > 1000000*x3 + 0.5*x1) || (-1000000*x2 - 0.005*x1 <= -999999.998);
}
""", "OPTIMAL", 17199999499998.0, "x2"),
    # the probe with presolve ends at its node limit without a point; HiGHS without presolve then
    # loops on in its node queue past any limit, where the linear relaxation has no point at all
    "a search past its probes whose relaxation has no point": ("""
dvar int+ x1; dvar int+ x2; dvar boolean b1;
minimize 0.5*x1 - 0.001*x2;
subject to {
  0.5*x1 - 0.001*x2 >= 2.147;
  (b1 == 0) => (-1000000*x2 + 0.005*x1 < -8999998.955);
  0.5*x2 - 1000000*x1 <= -7999999.5;
  -100000000*x2 + 0.001*x1 > -398999999.99;
  (-0.002*x2 + 100000000*x1 <= 299999999.998) || (-20000000*x1 + 0.002*x2 >= -59999999.496);
}
""", "INFEASIBLE", None, None),
}

RUN = {
    "solve": "from zemra.zemra_kernel import solve as s; r = s('m.mod'{limit})",
    "program": "from zemra.zemra_kernel import _solve_program as s; r = s('m.mod'{limit})",
    "gurobi": "from zemra.zemra_kernel import solve as s; r = s('m.mod', solver='gurobi'{limit})",
}
SCRIPT = """import json, time
began = time.monotonic()
{run}
print('@@' + json.dumps([r['status'], r.get('objective_value'), r.get('message'), r.get('warnings', []),
                         time.monotonic() - began]))
"""


def _env():
    return {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}


def run_path(tmp_path, path, model, time_limit=None, timeout=60):
    """(status, objective, message, warnings, seconds) on one path, in a process of its own."""
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    if path == "command":
        args = ["zemra", "m.mod"] + (["--time-limit", str(time_limit)] if time_limit else [])
        code = f"import sys; from zemra.zemra_kernel import main; sys.argv = {args!r}; sys.exit(main())"
        began = time.monotonic()
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, env=_env(),
                           timeout=timeout)
        took = time.monotonic() - began
        status = re.search(r"^Status: (\S+)$", r.stdout, re.M)
        assert status, (r.stdout, r.stderr)
        objective = re.search(r"^Objective: (\S+)$", r.stdout, re.M)
        warnings = re.findall(r"warning: (.*)$", r.stderr, re.M)
        return status.group(1), objective and float(objective.group(1)), r.stdout + r.stderr, warnings, took
    limit = f", time_limit={time_limit}" if time_limit else ""
    script = SCRIPT.format(run=RUN[path].format(limit=limit))
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, env=_env(),
                       timeout=timeout)
    line = next((line for line in r.stdout.splitlines() if line.startswith("@@")), None)
    assert line is not None, r.stderr[-2000:]
    return tuple(json.loads(line[2:]))


@pytest.mark.parametrize("path", ["solve", "program", "command", "gurobi"])
@pytest.mark.parametrize("case", CASES)
def test_each_model_gets_its_truth_within_a_minute(tmp_path, case, path):
    if path == "gurobi":
        pytest.importorskip("gurobipy")
    model, status, objective, named = CASES[case]
    got, value, message, _, _ = run_path(tmp_path, path, model)
    if path != "gurobi" and got == "ERROR" and (status == "UNBOUNDED" or named is not None):
        assert "default big-M" in message and (named is None or f"'{named}'" in message), message
        return
    assert got == status, (got, value, message)
    if objective is not None:
        assert value == pytest.approx(objective, rel=1e-9), message


@pytest.mark.parametrize("path", ["solve", "program"])
def test_a_search_past_its_probes_is_no_certified_optimum(tmp_path, path):
    # the best point HiGHS's unfinished search found is the right one here, but nothing proves it
    status, value, message, warnings, _ = run_path(tmp_path, path, CASES["a search past its probes"][0])
    assert (status, value) == ("OPTIMAL", pytest.approx(-2004993.126, rel=1e-9)), message
    assert any("HiGHS's search for the optimum ran past its probes" in w for w in warnings), warnings


# The gap's re-solve cannot close one step of the objective (x1 bounded: no default big-M, whose
# box-M solve proves the answer above), and the checks after it take their time: where the limit
# ends them, the answer is no OPTIMAL they blessed, and says what they left (the gap among them).
GAP_LEFT = """
dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b3;
minimize 10*x1 + 10*x2 + b1 - 1000*b3;
subject to {
  x1 >= -1000000;
  10*x1 + 10*x2 + b1 - 1000*b3 >= -2515253;
  !(b1 == 0) => (3*x1 >= 1806.51);
}
"""
UNFINISHED = "before it finished"
GAP_NOTE = "optimal only within HiGHS's own relative gap"


@pytest.mark.parametrize("path", ["solve", "program", "command"])
def test_a_time_limit_ends_the_checks_with_a_warning(tmp_path, path):
    limit = 3
    # what a trivial model costs on this path now (a process's start, the host's, the machine's load)
    *_, start = run_path(tmp_path, path, "dvar int x; minimize x; subject to { x >= 1; }\n", time_limit=limit)
    status, value, message, warnings, took = run_path(tmp_path, path, GAP_LEFT, time_limit=limit)
    assert status in ("OPTIMAL", "TIME_LIMIT") and value == -2515250.0, message
    assert any(UNFINISHED in w for w in warnings), (warnings, message)
    assert status != "OPTIMAL" or any(GAP_NOTE in w for w in warnings), (warnings, message)
    # past the limit: a stopped point's check and the record, beside what a trivial model costs
    assert took <= limit + 1.5 + 2 * start, (took, start)


# Free integer columns that no search settles in a test's time, beside logical rows: every check
# after the first solve takes part of the same limit.
SEARCHING = """range I = 1..20;
dvar int x[I]; dvar boolean b;
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= -1000000;
  sum(i in I) (10007 * i + 3) * x[i] == 7919;
  sum(i in I) (7723 * i * i - 11) * x[i] == 104729;
  (b == 1) => (sum(i in I) (9973 + i * i * i) * x[i] == 3);
  (x[1] >= 5) || (100000000 * x[2] <= 7);
}
"""

LIMITED = """import json, time
from zemra.zemra_kernel import solve, _solve_program
# the solver host started, and SciPy imported, first: they are the process's start, not the solve's
solve('warm.mod')
_solve_program('warm.mod')
# what a trivial solve costs now, warm: the machine's load scales the margin past the limit
began = time.monotonic()
solve('warm.mod')
_solve_program('warm.mod')
took = {{'tick': time.monotonic() - began}}
for name in {names!r}:
    for path, run in (('solve', solve), ('program', _solve_program)):
        began = time.monotonic()
        r = run(name, time_limit={limit})
        took[name + ' ' + path] = [r['status'], time.monotonic() - began, r.get('warnings', [])]
print('@@' + json.dumps(took))
"""


def test_a_time_limit_bounds_the_whole_solve_checks_included(tmp_path):
    models = {"searching.mod": SEARCHING}
    models.update({f"case{k}.mod": CASES[case][0] for k, case in enumerate(CASES)})
    models["gap.mod"] = GAP_LEFT
    for name, text in models.items():
        (tmp_path / name).write_text(text, encoding="utf-8")
    (tmp_path / "warm.mod").write_text("dvar int x; minimize x; subject to { x >= 1; }\n", encoding="utf-8")
    limit = 4
    # (the program's overruns below alone have taken over 200 s on a loaded machine)
    r = subprocess.run([sys.executable, "-c", LIMITED.format(names=list(models), limit=limit)], capture_output=True,
                       text=True, cwd=tmp_path, env=_env(), timeout=600)
    line = next((line for line in r.stdout.splitlines() if line.startswith("@@")), None)
    assert line is not None, r.stderr[-2000:]
    took = json.loads(line[2:])
    tick = took.pop("tick")
    assert took["searching.mod solve"][0] == took["searching.mod program"][0] == "TIME_LIMIT", took
    # past the limit: only a stopped point's check (half a second at most) and the record; but HiGHS's
    # own search overruns its time limit on four models (one linprog call given 4 s took 8.7 s, 30 s
    # and 114 s on a loaded machine; the search whose relaxation has no point 7.4 s, in its node
    # queue), and in the program's process no solver host ends it
    overrun = {f"case{k}.mod program" for k, case in enumerate(CASES)
               if case in ("a free column a slope of 1e-8 lets fall", "a search past its probes",
                           "rows over 1e-3..1e8 beside an objective row",
                           "a search past its probes whose relaxation has no point")}
    assert all(seconds <= limit + 1.5 + 10 * tick for key, (_, seconds, _) in took.items() if key not in overrun), (took, tick)
    # the model whose checks the limit cuts short says so
    assert all(any(UNFINISHED in w for w in took[f"gap.mod {path}"][2]) for path in ("solve", "program")), took
