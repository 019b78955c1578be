"""The Gurobi program's own report, the check of the point it calls optimal, and how `solve` reads
the report."""

import contextlib
import io
import sys
import time

import gurobipy
import pytest

from gurobi_run import generate
from zemra import solve


def execute(code, time_limit=None):
    """Runs a generated program; returns its record and what it printed."""
    ns = {"__name__": "__zemra_model__", "results_container": {} if time_limit is None else {"time_limit": time_limit}}
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, "<zemra model>", "exec"), ns)
    return ns["results_container"]["gurobi_output"], out.getvalue().splitlines()


def solved(tmp_path, model, data=None, time_limit=None):
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    if data is not None:
        (tmp_path / "m.dat").write_text(data, encoding="utf-8")
    return solve(tmp_path / "m.mod", tmp_path / "m.dat" if data is not None else None, solver="gurobi",
                 time_limit=time_limit)


# --------------------------------------------------------------------------- a point that breaks rows

# A model on which this gurobipy's presolve returns a point, called optimal, that breaks three rows of
# the third family by up to 2.5; without presolve the point is right.
BROKEN_BY_PRESOLVE = """
int m2 = 2 * 2 - 2;
range R1 = 0..m2;
{string} S3 = ...;
{string} S4 = {"s1", "Z", "c"};
float p5[S4] = ...;
dvar float+ z8[S3][S4];
dvar float y9[S3, S4];
dexpr float de12[i13 in R1] = sum(j14 in S3, j15 in S4: j15 == "Z") p5[j15] * z8[j14][j15] + sum(j16 in S3) sum(j17 in S4) (-z8[j16][j17]);
dexpr float de18 = sum(j19 in S3, j20 in S4) (p5[j20] * y9[j19][j20] + 2 * z8["a"][j20]) - 0.25 * m2;
float rhs25[S4][S4] = ...;
float rhs32[S3][R1] = ...;
float rhs34[S4] = ...;
subject to {
  forall(i10 in S3, i11 in S4)
    z8[i10][i11] <= 3.25;
  ct21: -(-de12[0]) - -1 * y9["d", "s1"] >= -27.75;
  forall(j22 in S4)
    forall(j23 in S4: j22 == "s1" || j22 != "s1" || j23 == "c")
      -de12[0] + (-(sum(j24 in 0..2) de12[j24]) + de18) * 1 + z8["Z"][j23] >= 4 - 0.5 - p5[j22] / 2 * de12[1] + rhs25[j22][j23];
  forall(j26 in S3, j27 in R1: j26 != "d")
    z8[j26, "s1"] + de18 + rhs32[j26][j27] <= j27 + (j26 == "Z" ? sum(j28 in S3, j29 in S4: j29 != "c" || j29 != "s1") y9[j28][j29] * (-2) : sum(j30 in S3, j31 in S4: j31 == "Z") (z8[j26][j31] + de12[j27]));
  forall(j33 in S4)
    -y9["c"][j33] <= rhs34[j33];
}
"""
BROKEN_BY_PRESOLVE_DATA = """
S3 = {"a", "d", "Z", "c"}; p5 = [1, -3.5, -2.25]; rhs25 = [[107.75, 108.75, 108], [164.875,
163.875, 161.125], [147.5625, 148.5625, 147.8125]]; rhs32 = [[-120.75, -117.75, -116.75], [0, 0, 0],
[-15.5, -16.5, -15.5], [-120, -119, -118]]; rhs34 = #["s1": 2.5, "Z": -1.75, "c": -2.5]#;
"""


def broken_rows(sol):
    """The model's constraints evaluated at a point, from the OPL text: (family, violation) of each
    row that the point breaks."""
    S3, S4, R1 = ["a", "d", "Z", "c"], ["s1", "Z", "c"], [0, 1, 2]
    p5 = dict(zip(S4, [1, -3.5, -2.25]))
    rhs25 = dict(zip(S4, (dict(zip(S4, r)) for r in
                          [[107.75, 108.75, 108], [164.875, 163.875, 161.125], [147.5625, 148.5625, 147.8125]])))
    rhs32 = dict(zip(S3, [[-120.75, -117.75, -116.75], [0, 0, 0], [-15.5, -16.5, -15.5], [-120, -119, -118]]))
    rhs34 = {"s1": 2.5, "Z": -1.75, "c": -2.5}
    z = {(i, j): sol[f"z8[{i},{j}]"] for i in S3 for j in S4}
    y = {(i, j): sol[f"y9[{i},{j}]"] for i in S3 for j in S4}
    de12 = sum(p5["Z"] * z[i, "Z"] for i in S3) - sum(z.values())
    de18 = sum(p5[j] * y[i, j] + 2 * z["a", j] for i in S3 for j in S4) - 0.5
    rows = [("bound", -v) for v in z.values()]  # as v >= 0: -v <= 0
    rows += [("cap", v - 3.25) for v in z.values()]
    rows.append(("ct21", -27.75 - (de12 + y["d", "s1"])))
    rows += [("third", 3.5 - p5[a] / 2 * de12 + rhs25[a][b] - (-de12 - 3 * de12 + de18 + z["Z", b]))
             for a in S4 for b in S4]
    rows += [("fourth", z[i, "s1"] + de18 + rhs32[i][k]
              - (k + (-2 * sum(y.values()) if i == "Z" else 4 * (z[i, "Z"] + de12))))
             for i in S3 if i != "d" for k in R1]
    rows += [("fifth", -y["c", j] - rhs34[j]) for j in S4]
    return [(name, gap) for name, gap in rows if gap > 1e-6]


@pytest.fixture(params=["matrix", "row by row"])
def check_path(request, monkeypatch):
    """The check reads the rows from the matrix, or row by row where SciPy is missing."""
    if request.param == "row by row":
        for name in ("scipy", "scipy.sparse"):
            monkeypatch.setitem(sys.modules, name, None)


@pytest.mark.usefixtures("check_path")
def test_a_point_that_presolve_breaks_is_solved_again_and_holds(tmp_path):
    r = solved(tmp_path, BROKEN_BY_PRESOLVE, BROKEN_BY_PRESOLVE_DATA)
    assert r["status"] == "OPTIMAL" and broken_rows(r["solution"]) == []
    record, printed = execute(generate(BROKEN_BY_PRESOLVE, BROKEN_BY_PRESOLVE_DATA))
    assert record["status"] == "OPTIMAL" and broken_rows(record["solution"]) == []
    assert "Optimal solution found:" in printed


class Skewed(gurobipy.Model):
    """A model whose reads of one attribute (or of its indicator rows) are off by `delta`: the point
    that the check sees breaks the model by that much. `only_with_presolve` keeps the fault to
    solves with presolve on, as a presolve fault is. Class attributes: gurobipy's own attribute
    setter takes any instance attribute for a solver attribute."""

    attr, delta, only_with_presolve = None, 0.0, False
    until_held = False  # the fault goes once every integer is held at one value
    forced_status = None
    first_status = None  # the status the first solve reports, its point kept
    objective_delta = 0.0  # the objective as the skewed point would give it
    delay = 0.0  # each solve takes this much longer
    presolve_of_solves, time_limits = [], []

    def _skewed(self):
        if self.until_held and all(v.LB == v.UB for v in self.getVars() if v.VType in "BI"):
            return False
        return not (self.only_with_presolve and self.Params.Presolve == 0)

    def optimize(self, *args):
        Skewed.presolve_of_solves.append(self.Params.Presolve)
        Skewed.time_limits.append(self.Params.TimeLimit)
        time.sleep(self.delay)
        return super().optimize(*args)

    def getAttr(self, name, objs=None):
        got = super().getAttr(name) if objs is None else super().getAttr(name, objs)
        if name == self.attr and objs is not None and self._skewed():
            got = [got[0] + self.delta] + list(got[1:])
        return got

    def getGenConstrIndicator(self, c):
        b, on, row, sense, rhs = super().getGenConstrIndicator(c)
        if self.attr == "indicator" and self._skewed():
            rhs += self.delta
        return b, on, row, sense, rhs

    @property
    def status(self):
        if self.first_status is not None and len(Skewed.presolve_of_solves) == 1:
            return self.first_status
        return self.getAttr("Status") if self.forced_status is None else self.forced_status

    @property
    def ObjVal(self):
        return self.getAttr("ObjVal") + self.objective_delta


@pytest.fixture
def skewed(monkeypatch):
    def make(attr=None, delta=0.0, only_with_presolve=False, status=None, until_held=False, objective_delta=0.0,
             delay=0.0, first_status=None):
        for k, v in dict(attr=attr, delta=delta, only_with_presolve=only_with_presolve, forced_status=status,
                         presolve_of_solves=[], time_limits=[], until_held=until_held,
                         objective_delta=objective_delta, delay=delay, first_status=first_status).items():
            monkeypatch.setattr(Skewed, k, v)
        monkeypatch.setattr(gurobipy, "Model", Skewed)
    return make


ROW = "dvar float x; minimize x; subject to { lo: x >= 1; }"
BOUND = "dvar float+ y; dvar float x; minimize x + y; subject to { x >= 1; }"
WHOLE = "dvar int+ k; minimize k; subject to { k >= 2; k <= 5; }"
BIG = "dvar float x; minimize x; subject to { big: x >= 3000000000; }"
INDICATOR = ("dvar float+ x; dvar float+ y; minimize y - x;"
             "subject to { x <= 10; y <= 10; (x >= 3) => (y >= 2); }")


@pytest.mark.parametrize(
    "model, attr, delta, fault, solves",
    [
        # a row may be off by rounding errors of its terms, not by the feasibility tolerance (1e-6)
        # nor by a billionth; a broken point is solved again without presolve. A bound may be off
        # by a billionth.
        (ROW, "RHS", 2e-6, "breaks the constraint 'lo' by", [-1, 0]),
        (ROW, "RHS", 5e-10, "breaks the constraint 'lo' by", [-1, 0]),
        (ROW, "RHS", 2e-15, None, [-1]),
        (BOUND, "LB", 1e-5, "puts 'y' at 0.0, outside its bounds [1e-05, inf]", [-1, 0]),
        (BOUND, "LB", 5e-7, "puts 'y' at 0.0, outside its bounds [5e-07, inf]", [-1, 0]),
        (BOUND, "LB", 5e-10, None, [-1]),
        # then an integer program with its integers held at the whole values it chose, then
        # branching on the integer the point leaves off its whole value: 16 repair solves at most.
        # Rounded to 3, k is worth more than the solver's optimum
        (WHOLE, "X", 0.75, "gives the integer variable 'k' the value 2.75", [-1, 0] + [0] * 16),
        # rounded to 2, the point holds and is worth the solver's optimum
        (WHOLE, "X", 0.25, None, [-1]),
        (WHOLE, "X", 1e-6, None, [-1]),
        # 1e-9 of a row's largest term is no room: 3 units here; rounding errors of 3e9 are
        (BIG, "RHS", 1.0, "breaks the constraint 'big' by 1.0", [-1, 0]),
        (BIG, "RHS", 1e-6, None, [-1]),
        (INDICATOR, "indicator", 0.5, "breaks the constraint", [-1, 0, 0]),
        # a program with logical forms: its optimum is doubted by a bounded solve without presolve
        # that looks only for a better point
        (INDICATOR, "indicator", 2e-15, None, [-1, 0]),
    ],
)
@pytest.mark.usefixtures("check_path")
def test_a_point_that_breaks_the_model_is_no_optimum(tmp_path, skewed, model, attr, delta, fault, solves):
    skewed(attr, delta)
    record, printed = execute(generate(model))
    r = solved(tmp_path, model)
    assert Skewed.presolve_of_solves == solves * 2
    if fault is None:
        assert record["status"] == r["status"] == "OPTIMAL"
        return
    message = "Gurobi returned a point that " + fault
    assert record["status"] == "ERROR" and record["message"].startswith(message) and set(record) == {"status", "message"}
    assert printed[-1] == record["message"]
    assert r["status"] == "ERROR" and r["message"].startswith(message)
    assert r["objective_value"] is None and "solution" not in r


@pytest.mark.usefixtures("check_path")
@pytest.mark.parametrize("model", ["dvar float+ x; minimize x; subject to { }", "minimize 5; subject to { }",
                                   "dvar float+ x; minimize 5; subject to { 0 * x <= 1; }"])
def test_a_model_without_rows_or_columns_is_checked_too(model):
    record, _ = execute(generate(model))
    assert record["status"] == "OPTIMAL"


def test_a_fault_of_presolve_alone_gives_the_point_solved_without_it(skewed):
    skewed("RHS", 0.5, only_with_presolve=True)
    record, _ = execute(generate(ROW))
    assert record["status"] == "OPTIMAL" and record["solution"] == {"x": 1.0}
    assert Skewed.presolve_of_solves == [-1, 0]


# --------------------------------------------------------------------------- statuses

INFEASIBLE = "dvar float+ x; minimize x; subject to { x <= -1; }"
# a ray that says nothing of feasibility: the solve without objective settles both
INT_RAY = "dvar int x; dvar int y; maximize x + y; subject to { x - y == 0; x >= 1; }"
INT_INFEASIBLE = "dvar int x; dvar int y; maximize x + y; subject to { 2*x + 2*y == 1; x - y >= 0; }"


@pytest.mark.parametrize(
    "model, printed, status, reading",
    [
        (INFEASIBLE, "Model is infeasible", "INFEASIBLE", ("INFEASIBLE", "Model is infeasible")),
        (INT_RAY, "Model is unbounded", "UNBOUNDED", ("UNBOUNDED", "Model is unbounded")),
        (INT_INFEASIBLE, "Model is infeasible", "INFEASIBLE", ("INFEASIBLE", "Model is infeasible")),
    ],
)
def test_models_without_an_optimum(tmp_path, model, printed, status, reading):
    record, lines = execute(generate(model))
    assert record == {"status": status} and lines[-1] == printed
    r = solved(tmp_path, model)
    assert (r["status"], r["message"]) == reading and r["objective_value"] is None and "solution" not in r


# Whether a model can be unbounded at all, from its bounds and linear rows: (model, floored).
FLOORS = [
    # a column pinned to bounded ones by an equality, bounded itself
    ("dvar int x; dvar float w; minimize w; subject to { x >= 1; x <= 5; w == 1000000000*x + 0.25; }", True),
    # a row caps x where y has a floor, set by a bound or by a row of its own
    ("dvar float+ x; dvar float+ y; maximize x; subject to { x + y <= 4; }", True),
    ("dvar float x; dvar float y; maximize x; subject to { x + y <= 4; y >= 0; }", True),
    ("dvar float x; dvar float y; maximize x; subject to { x + y <= 4; }", False),
    # the side the objective improves on is the one that counts
    ("dvar int x; minimize x; subject to { x >= -3; }", True),
    ("dvar int x; maximize x; subject to { x >= -3; }", False),
    # a logical row binds only where its condition holds: no floor
    ("dvar float+ x; dvar float u; maximize x; subject to { u <= 5; (u >= 1) => (x <= 3); }", False),
    (INT_RAY, False),
]


@pytest.mark.parametrize("model, floored", FLOORS)
@pytest.mark.usefixtures("check_path")
def test_whether_the_rows_floor_the_objective(model, floored):
    ns = {"__name__": "__zemra_model__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(generate(model), "<zemra model>", "exec"), ns)
    assert ns["_ZM_FLOOR"] is floored


PINNED = "dvar int x; dvar float w; minimize w; subject to { x >= 1; x <= 5; w == 1000*x + 0.25; }"


def test_an_unbounded_verdict_the_rows_rule_out_is_solved_again(skewed):
    # presolve once called a model like this unbounded with its optimum in hand: a solve without
    # it decides, and the optimum has no point far beyond (found so with presolve, and confirmed
    # without it)
    skewed(first_status=5)
    record, _ = execute(generate(PINNED))
    assert record["status"] == "OPTIMAL" and record["objective_value"] == 1000.25
    assert record["solution"] == {"x": 1.0, "w": 1000.25}
    assert Skewed.presolve_of_solves == [-1, 0, -1, 0]


@pytest.mark.parametrize("model, status", [(PINNED, "ERROR"), (INT_RAY, "UNBOUNDED")])
def test_unbounded_only_where_a_ray_can_exist(skewed, model, status):
    # every solve says unbounded: a feasible model the rows floor is no optimum found, never unbounded
    skewed(status=5)
    record, _ = execute(generate(model))
    assert record["status"] == status
    if status == "ERROR":
        assert record["message"] == ("Gurobi returned a point that holds, but the solves called the model "
                                     "unbounded, which its rows rule out: it is no optimum")


def test_a_search_without_a_floor_is_bounded_and_met_by_one_with_numerical_care(skewed):
    # a search that may run the whole limit on a ray (seen: a free integer past a count) stops
    # at the bound, where one with numerical care tells
    skewed(first_status=9)
    record, _ = execute(generate(INT_RAY), time_limit=60)
    assert record == {"status": "UNBOUNDED"}
    assert Skewed.time_limits[0] == 0.5 and 0.5 <= Skewed.time_limits[1] < 59
    # where the rows floor the objective, the first search has the whole limit
    skewed(first_status=9)
    record, _ = execute(generate(PINNED), time_limit=60)
    assert record["status"] == "OPTIMIZATION_STATUS_9" and Skewed.time_limits[0] > 59


@pytest.mark.parametrize("model, reading", [
    # a ray called optimal (seen on one thread): the solve with numerical care calls it unbounded,
    # and a point far beyond the optimum settles that
    ("dvar int k; maximize k; subject to { k >= 2; }", {"status": "UNBOUNDED"}),
    # an optimum that no row floors but a logical one: it stands
    ("dvar int k; dvar boolean b; maximize k; subject to { b == 1; (b == 1) => (k <= 5); }", {"status": "OPTIMAL", "objective_value": 5.0}),
])
def test_an_optimum_without_a_floor_meets_a_solve_with_numerical_care(skewed, model, reading):
    skewed(first_status=2)
    record, _ = execute(generate(model))
    assert {k: record.get(k) for k in reading} == reading


def test_optimal_record_keeps_its_keys_in_order(tmp_path):
    record, lines = execute(generate("dvar float+ x; minimize 2 * x; subject to { x >= 3; }"))
    assert list(record) == ["solution", "objective_value", "status", "stats"]
    assert record["solution"] == {"x": 3.0} and record["objective_value"] == 6.0 and record["status"] == "OPTIMAL"
    assert list(record["stats"]) == ["MIPGap", "Runtime", "NodeCount", "IterCount"]
    assert lines[-3:] == ["Optimal solution found:", "x: 3.0", "Objective value: 6.0"]


@pytest.mark.parametrize(
    "code, reading",
    [
        (9, ("TIME_LIMIT", "Time limit reached")),
        (11, ("INTERRUPTED", "Interrupted by Ctrl-C")),
        (7, ("ITERATION_LIMIT", "Iteration limit reached")),
        (8, ("ITERATION_LIMIT", "Node limit reached")),
        (10, ("ITERATION_LIMIT", "Solution limit reached")),
    ],
)
def test_a_stopped_run_keeps_its_best_point(tmp_path, skewed, code, reading):
    model = "dvar int+ k; minimize k; subject to { k >= 2; }"
    skewed(status=code)
    record, lines = execute(generate(model))
    assert record["status"] == f"OPTIMIZATION_STATUS_{code}" and record["solution"] == {"k": 2.0}
    assert record["objective_value"] == 2.0 and "stats" in record
    assert lines[-3:] == [f"Optimization ended with status {code}", "k: 2.0", "Objective value: 2.0"]
    r = solved(tmp_path, model)
    assert r["status"] == reading[0] and r["solution"] == {"k": 2.0} and r["objective_value"] == 2.0
    assert r["message"] == reading[1] + ": the best solution found is given, not proven optimal"


# Gurobi's presolve reads z >= 0.5 over z == 1000000 * k as k >= 5e-07 and takes k within its
# integrality tolerance as whole: it gives k = 1e-06, z = 1 (the row fails by 1 with k whole), or
# k = 0, z = 0 (z >= 0.5 fails by 0.5), either called optimal.
SLIPPING = "dvar int k; dvar float z; minimize z; subject to { k >= 0; k <= 10; z == 1000000*k; z >= 0.5; }"


@pytest.mark.parametrize("code, status, reading",
                         [(9, "TIME_LIMIT", "Time limit reached"), (11, "INTERRUPTED", "Interrupted by Ctrl-C")])
@pytest.mark.usefixtures("check_path")
def test_a_stopped_run_gets_the_check_of_an_optimal_one(tmp_path, skewed, code, status, reading):
    # a point that holds with its integers whole is given whole, with the objective there
    model = "dvar int+ k; dvar float+ y; minimize 1000 * k + y; subject to { k >= 2; k <= 5; y <= 3; }"
    skewed("X", 4e-6, status=code, objective_delta=4e-3)
    record, _ = execute(generate(model))
    r = solved(tmp_path, model)
    for got in (record, r):
        assert got["solution"] == {"k": 2.0, "y": 0.0} and got["objective_value"] == 2000.0
    assert "message" not in record
    assert r["status"] == status
    assert r["message"] == reading + ": the best solution found is given, not proven optimal"
    # one that does not is given as found, and the message says what it breaks
    skewed(status=code)
    record, _ = execute(generate(SLIPPING))
    r = solved(tmp_path, SLIPPING)
    for got, head in ((record, ""), (r, reading + ": the best solution found is given, not proven optimal; ")):
        k, z = got["solution"]["k"], got["solution"]["z"]
        assert (k, z) in ((1e-06, 1.0), (0.0, 0.0)) and got["objective_value"] == z
        assert got["message"] == head + "its values are given as found: the point breaks the constraint " + (
            "'c2' by 1.0 with its integers whole" if z else "'c3' by 0.5")


@pytest.mark.usefixtures("check_path")
def test_every_solve_gets_what_is_left_of_the_time_limit(tmp_path, skewed):
    # a point broken at every solve: solved again without presolve, then the repair, whose first
    # solve finds the limit spent; that is a stop by the limit with the point as found. (A limit
    # of 2 s: on a loaded machine compiling alone has taken most of 0.5 s.)
    skewed("X", 0.75, delay=1.2)
    for run in (lambda: execute(generate(WHOLE), time_limit=2.0)[0], lambda: solved(tmp_path, WHOLE, time_limit=2.0)):
        Skewed.time_limits.clear()
        record = run()
        first, again, held = Skewed.time_limits
        # the limit runs from the call: compiling and building spend some, the first solve 1.2 s
        assert 0 < first <= 2.0 and 0 <= again <= max(0.0, first - 1.2) and held == 0
        assert record["status"] in ("OPTIMIZATION_STATUS_9", "TIME_LIMIT") and record["solution"] == {"k": 2.75}
        assert "gives the integer variable 'k' the value 2.75" in record["message"]


@pytest.mark.parametrize("code", [12, 13, 17])
def test_other_endings_are_errors(tmp_path, skewed, code):
    skewed(status=code)
    record, lines = execute(generate("dvar int+ k; minimize k; subject to { k >= 2; }"))
    assert record == {"status": f"OPTIMIZATION_STATUS_{code}"}
    assert lines[-1] == f"Optimization ended with status {code}"
    r = solved(tmp_path, "dvar int+ k; minimize k; subject to { k >= 2; }")
    assert r == {"status": "ERROR", "objective_value": None, "message": f"Optimization ended with status {code}",
                 "warnings": []}


def test_a_stopped_run_without_a_point_reports_the_status_alone(tmp_path, skewed):
    skewed(status=9)  # stopped before any point was found
    record, lines = execute(generate(INFEASIBLE))
    assert record == {"status": "OPTIMIZATION_STATUS_9"} and lines[-1] == "Optimization ended with status 9"
    r = solved(tmp_path, INFEASIBLE)
    assert r == {"status": "TIME_LIMIT", "objective_value": None, "message": "Time limit reached", "warnings": []}


# Models whose logical forms the solve once mistreated, each with its answer worked out by hand:
# (model, status, optimum).
PRESOLVE_CORNERS = {
    # w0 = 1000 at x0 = 1 differs from 0: x0 = 1 is best, not 2
    "not_equal_over_a_scaled_integer": (
        "dvar int x0; dvar float w0; maximize -x0;\n"
        "subject to { x0 >= 0; x0 <= 3; w0 == 1000*x0; w0 != 0; }\n", "OPTIMAL", -1.0),
    # lb = 3, x1 = 2, x2 = 0 meets the equality: 72 - 49 = 23
    "equality_with_fractional_coefficients_in_a_conjunction": (
        "dvar int x1; dvar int+ lb; dvar boolean x2; minimize lb * 0.5 + 3;\n"
        "subject to { (lb <= 3) && (23 == 24*lb - 24.5*x1 + 44.5*x2); }\n", "OPTIMAL", 4.5),
    # b0 is tied both to x1 = 1 and to x1 >= 2, so x1 is -1 or 0; there the antecedent holds (at
    # x1 = -1 exactly on its threshold) and asks for x1 >= 1
    "implication_whose_antecedent_holds_on_its_threshold": (
        "dvar boolean b0; dvar int x1; dvar int x2; dvar float f0; dvar float f1; dvar float g;\n"
        "minimize 1*b0 - 1*x1 - 3*x2 - 1*f1 + 1*g + 0.169921875;\n"
        "subject to {\n  x1 >= -1; x1 <= 3; x2 >= -1; x2 <= 2;\n"
        "  f0 <= 10000; f0 >= -10000; f1 <= 10000; f1 >= -10000;\n"
        "  f0 == 1000*x1 + 3.837890625;\n  (f0 >= -997.162109375) || (f1 <= 0.171875);\n  g >= -10;\n"
        "  (f1 - f0 <= 994.33203125) => (f0 >= 1003.837890625);\n  f1 == 1*x1 - 0.830078125;\n  g <= 10;\n"
        "  b0 == (f1 <= f0 - 2002.66796875);\n  g >= 1*f0 - 1006.994140625;\n"
        "  b0 == (f1 - f0 == -1003.66796875);\n}\n", "INFEASIBLE", None),
    # the solver leaves x1 at -2 + 4e-9, where 2500 * x1 puts f1 - f0 just off a threshold it
    # meets exactly at x1 = -2 (and then b2 must be 1 and 0 at once): -15.57 through the slip;
    # branching on x1 finds x1 = -1, g = 2 * 51.498046875 - 0.5 - 105.783203125
    "integer_a_hair_off_its_value_under_a_large_coefficient": (
        "dvar boolean b0; dvar int x1; dvar boolean b2; dvar float+ f0; dvar float f1; dvar float g;\n"
        "minimize 3*b0 + 3*x1 + 2*g;\n"
        "subject to {\n  g >= 2*f0 + 0.5*x1 - 105.783203125;\n  b2 == (f1 - f0 == -5048.4140625);\n"
        "  f0 == 0.5*x1 + 51.998046875;\n  f1 == 2500*x1 + 2.583984375;\n  b2 == (f1 - f0 == -7547.9140625);\n"
        "  g <= 10; g >= -10; x1 >= -3; x1 <= -1; f0 <= 10000; f1 <= 10000; f1 >= -10000;\n}\n",
        "OPTIMAL", -9.57421875),
}


@pytest.mark.parametrize("name", list(PRESOLVE_CORNERS))
def test_logical_forms_keep_their_optimum_through_the_solve(name):
    model, status, optimum = PRESOLVE_CORNERS[name]
    record, _ = execute(generate(model))
    assert record["status"] == status, record
    if optimum is not None:
        assert record["objective_value"] == pytest.approx(optimum, abs=1e-6), record


@pytest.mark.usefixtures("check_path")
def test_an_integer_a_hair_off_is_held_whole_and_the_rest_solved_again(tmp_path, skewed):
    # A point 1e-8 off holds with its integers rounded: that exact point is the answer (after the
    # doubting solve of a program with logical forms over a fraction), without a solve of its own.
    model = "dvar int k; dvar boolean b; minimize k + b; subject to { k >= 2; k <= 5; b == (k >= 2.5); }"
    skewed("X", 1e-8, until_held=True)
    record, _ = execute(generate(model))
    assert record["status"] == "OPTIMAL" and record["objective_value"] == 2 and record["solution"]["k"] == 2
    assert Skewed.presolve_of_solves == [-1, 0]
