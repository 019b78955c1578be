"""Models a practitioner writes, solved end to end and compared with an optimum computed here from the
same numbers (SciPy built by hand, or brute force for tiny integer models)."""

import itertools

import numpy as np
import pytest
from scipy.optimize import Bounds, LinearConstraint, milp

from zemra.model_faults import SemanticError
from zemra.zemra_kernel import OPLSyntaxError

from opl_files import run


class Ref:
    """A hand-built MILP: named columns, rows as {column: coefficient}."""

    def __init__(self):
        self.cols, self.lb, self.ub, self.integ, self.rows = {}, [], [], [], []

    def var(self, name, lb=0.0, ub=np.inf, integer=False):
        self.cols[name] = len(self.cols)
        self.lb.append(lb)
        self.ub.append(ub)
        self.integ.append(1 if integer else 0)
        return name

    def row(self, coefs, lo=-np.inf, hi=np.inf):
        self.rows.append((coefs, lo, hi))

    def eq(self, coefs, rhs):
        self.row(coefs, rhs, rhs)

    def solve(self, obj, constant=0.0, maximize=False):
        n = len(self.cols)
        c = np.zeros(n)
        for k, v in obj.items():
            c[self.cols[k]] += v
        sign = -1.0 if maximize else 1.0
        cons = []
        if self.rows:
            a = np.zeros((len(self.rows), n))
            for r, (coefs, _, _) in enumerate(self.rows):
                for k, v in coefs.items():
                    a[r, self.cols[k]] += v
            cons = [LinearConstraint(a, [r[1] for r in self.rows], [r[2] for r in self.rows])]
        res = milp(sign * c, constraints=cons, integrality=np.array(self.integ),
                   bounds=Bounds(self.lb, self.ub))
        assert res.status == 0, res.message
        return sign * res.fun + constant


def optimal(tmp_path, model, data, expected):
    result = run(tmp_path, model, data)
    assert result["status"] == "OPTIMAL", result["message"]
    assert result["objective_value"] == pytest.approx(expected, rel=1e-7, abs=1e-6)
    return result


def lst(values):
    return "[" + ", ".join(repr(v) for v in values) + "]"


def strs(values):
    return "{" + ", ".join(f'"{v}"' for v in values) + "}"


# --- multi-period production with inventory balance ----------------------------------------------

DEMAND = [30, 55, 20, 70, 45]
CAPACITY = [50, 50, 60, 40, 50]
UNIT_COST = [4.0, 5.5, 3.0, 6.0, 5.0]
HOLD = 0.75
INITIAL = 12

PRODUCTION_HEAD = """int T = ...;
range Periods = 1..T;
float demand[Periods] = ...;
float capacity[Periods] = ...;
float unitCost[Periods] = ...;
float hold = ...;
float initial = ...;
dvar float+ make[Periods];
dvar float+ stock[Periods];
minimize sum(t in Periods) (unitCost[t] * make[t] + hold * stock[t]);
subject to {
  forall(t in Periods) ctCap: make[t] <= capacity[t];
"""

# The first period is handled either by a separate constraint or by a filter on the forall.
FIRST_PERIOD_FORMS = [
    pytest.param("  ctFirst: initial + make[1] == demand[1] + stock[1];\n"
                 "  forall(t in 2..T) ctBal: stock[t-1] + make[t] == demand[t] + stock[t];\n}\n",
                 id="separate first period"),
    pytest.param("  forall(t in Periods: t == 1) ctFirst: initial + make[t] == demand[t] + stock[t];\n"
                 "  forall(t in Periods: t > 1) ctBal: stock[t-1] + make[t] == demand[t] + stock[t];\n}\n",
                 id="filtered foralls"),
    pytest.param("  forall(t in Periods)\n"
                 "    ctBal: (t == 1 ? initial : 0) + sum(u in Periods: u == t - 1) stock[u] + make[t]\n"
                 "           == demand[t] + stock[t];\n}\n",
                 id="conditional carry-in"),
]


@pytest.mark.parametrize("balance", FIRST_PERIOD_FORMS)
def test_multi_period_production_with_inventory(tmp_path, balance):
    T = len(DEMAND)
    data = (f"T = {T};\ndemand = {lst(DEMAND)};\ncapacity = {lst(CAPACITY)};\n"
            f"unitCost = {lst(UNIT_COST)};\nhold = {HOLD};\ninitial = {INITIAL};\n")
    ref = Ref()
    for t in range(T):
        ref.var(f"m{t}", ub=CAPACITY[t])
        ref.var(f"s{t}")
    for t in range(T):
        coefs = {f"m{t}": 1, f"s{t}": -1}
        rhs = DEMAND[t] - (INITIAL if t == 0 else 0)
        if t > 0:
            coefs[f"s{t - 1}"] = 1
        ref.eq(coefs, rhs)
    expected = ref.solve({**{f"m{t}": UNIT_COST[t] for t in range(T)}, **{f"s{t}": HOLD for t in range(T)}})
    result = optimal(tmp_path, PRODUCTION_HEAD + balance, data, expected)
    # Stock is carried: period 4 demand exceeds its capacity, so something is built earlier.
    assert result["solution"].get("stock_3", 0) > 0


# --- multi-commodity flow over tuple arcs --------------------------------------------------------

NODES = ["s", "a", "b", "t"]
ARCS = [("s", "a", 12, 2.0), ("s", "b", 8, 3.0), ("a", "b", 6, 1.0), ("a", "t", 10, 4.0),
        ("b", "t", 14, 2.5), ("s", "t", 5, 9.0)]
COMMODITIES = {"oil": {"s": 9, "t": -9}, "gas": {"s": 6, "a": 3, "t": -9}}


def test_multi_commodity_flow_over_tuple_arcs(tmp_path):
    model = """{string} Nodes = ...;
{string} Goods = ...;
tuple Arc { string orig; string dest; float cap; float cost; }
{Arc} Arcs = ...;
float supply[Goods][Nodes] = ...;
dvar float+ flow[Goods][Arcs];
minimize sum(k in Goods, a in Arcs) a.cost * flow[k][a];
subject to {
  forall(k in Goods, n in Nodes)
    ctBal: sum(a in Arcs: a.orig == n) flow[k][a] - sum(a in Arcs: a.dest == n) flow[k][a] == supply[k][n];
  forall(a in Arcs)
    ctJoint: sum(k in Goods) flow[k][a] <= a.cap;
}
"""
    goods = list(COMMODITIES)
    supply = [[COMMODITIES[k].get(n, 0) for n in NODES] for k in goods]
    data = (f"Nodes = {strs(NODES)};\nGoods = {strs(goods)};\n"
            "Arcs = {" + ", ".join(f'<"{o}", "{d}", {c}, {w}>' for o, d, c, w in ARCS) + "};\n"
            f"supply = [{', '.join(lst(r) for r in supply)}];\n")
    ref = Ref()
    for k in goods:
        for i in range(len(ARCS)):
            ref.var((k, i))
    for k in goods:
        for n in NODES:
            coefs = {}
            for i, (o, d, _, _) in enumerate(ARCS):
                if o == n:
                    coefs[(k, i)] = coefs.get((k, i), 0) + 1
                if d == n:
                    coefs[(k, i)] = coefs.get((k, i), 0) - 1
            ref.eq(coefs, COMMODITIES[k].get(n, 0))
    for i, arc in enumerate(ARCS):
        ref.row({(k, i): 1 for k in goods}, hi=arc[2])
    expected = ref.solve({(k, i): ARCS[i][3] for k in goods for i in range(len(ARCS))})
    optimal(tmp_path, model, data, expected)


# --- staff roster with string sets and 2-D keyed data --------------------------------------------

STAFF = ["Ann", "Bob", "Cem", "Dia"]
SHIFTS = ["early", "late", "night"]
PREF = {"Ann": {"early": 1, "late": 4, "night": 9}, "Bob": {"early": 5, "late": 2, "night": 3},
        "Cem": {"early": 2, "late": 2, "night": 6}, "Dia": {"early": 7, "late": 1, "night": 2}}
NEED = {"early": 2, "late": 1, "night": 2}
MAX_SHIFTS = 2


def test_staff_roster_with_keyed_preferences(tmp_path):
    model = """{string} Staff = ...;
{string} Shifts = ...;
float pref[Staff][Shifts] = ...;
int need[Shifts] = ...;
int maxShifts = ...;
dvar boolean work[Staff][Shifts];
minimize sum(s in Staff, h in Shifts) pref[s][h] * work[s][h];
subject to {
  forall(h in Shifts) ctCover: sum(s in Staff) work[s][h] >= need[h];
  forall(s in Staff) ctLoad: sum(h in Shifts) work[s][h] <= maxShifts;
  // nobody works the night and then the early shift
  forall(s in Staff) ctRest: work[s]["night"] + work[s]["early"] <= 1;
}
"""
    # keys deliberately out of declaration order
    pref = "#[" + ", ".join(
        f'"{s}": #[' + ", ".join(f'"{h}": {PREF[s][h]}' for h in reversed(SHIFTS)) + "]#"
        for s in reversed(STAFF)) + "]#"
    need = "#[" + ", ".join(f'"{h}": {NEED[h]}' for h in reversed(SHIFTS)) + "]#"
    data = (f"Staff = {strs(STAFF)};\nShifts = {strs(SHIFTS)};\npref = {pref};\nneed = {need};\n"
            f"maxShifts = {MAX_SHIFTS};\n")
    best = np.inf
    cells = [(s, h) for s in STAFF for h in SHIFTS]
    for pick in itertools.product((0, 1), repeat=len(cells)):
        w = dict(zip(cells, pick))
        if all(sum(w[s, h] for s in STAFF) >= NEED[h] for h in SHIFTS) and \
           all(sum(w[s, h] for h in SHIFTS) <= MAX_SHIFTS and w[s, "night"] + w[s, "early"] <= 1
               for s in STAFF):
            best = min(best, sum(PREF[s][h] * w[s, h] for s, h in cells))
    optimal(tmp_path, model, data, best)


# --- blending with data-dependent coefficients ---------------------------------------------------

RAW = ["r1", "r2", "r3", "r4"]
PURITY = [0.35, 0.55, 0.80, 0.95]
PRICE = [10.0, 14.0, 21.0, 30.0]
STOCK = [60, 40, 35, 50]
BATCH, TARGET, PREMIUM, CAP = 100, 0.7, 1.2, 45


def test_blending_with_conditional_and_minl_maxl_coefficients(tmp_path):
    model = """{string} Raw = ...;
float purity[Raw] = ...;
float price[Raw] = ...;
float stock[Raw] = ...;
float batch = ...;
float target = ...;
float premium = ...;
float cap = ...;
dvar float+ use[Raw];
// high-purity raws carry a premium; the excess purity above the target is credited
minimize sum(r in Raw) ((purity[r] >= 0.75 ? premium * price[r] : price[r])
                        - 5 * maxl(0, purity[r] - target)) * use[r];
subject to {
  ctBatch: sum(r in Raw) use[r] == batch;
  ctPurity: sum(r in Raw) purity[r] * use[r] >= target * batch;
  forall(r in Raw) ctAvail: use[r] <= minl(stock[r], cap);
}
"""
    data = (f"Raw = {strs(RAW)};\npurity = {lst(PURITY)};\nprice = {lst(PRICE)};\nstock = {lst(STOCK)};\n"
            f"batch = {BATCH};\ntarget = {TARGET};\npremium = {PREMIUM};\ncap = {CAP};\n")
    ref = Ref()
    for i in range(len(RAW)):
        ref.var(i, ub=min(STOCK[i], CAP))
    ref.eq({i: 1 for i in range(len(RAW))}, BATCH)
    ref.row({i: PURITY[i] for i in range(len(RAW))}, lo=TARGET * BATCH)
    obj = {i: (PREMIUM * PRICE[i] if PURITY[i] >= 0.75 else PRICE[i]) - 5 * max(0, PURITY[i] - TARGET)
           for i in range(len(RAW))}
    optimal(tmp_path, model, data, ref.solve(obj))


# --- capacitated lot sizing with setup binaries -------------------------------------------------

LOT_DEMAND = [20, 0, 35, 15, 40, 10]
SETUP = [50, 60, 45, 70, 55, 40]
LOT_CAP = [45, 45, 45, 30, 45, 45]
LOT_UNIT, LOT_HOLD = 2.0, 1.5


def test_capacitated_lot_sizing(tmp_path):
    model = """int T = ...;
range P = 1..T;
float demand[P] = ...;
float setup[P] = ...;
float bigM[P] = ...;
float unit = ...;
float hold = ...;
dvar float+ x[P];
dvar float+ s[P];
dvar boolean y[P];
minimize sum(t in P) (unit * x[t] + setup[t] * y[t] + hold * s[t]);
subject to {
  forall(t in P) {
    ctSetup: x[t] <= bigM[t] * y[t];
    ctBal: (t > 1 ? 1 : 0) * s[maxl(t - 1, 1)] + x[t] == demand[t] + s[t];
  }
}
"""
    T = len(LOT_DEMAND)
    data = (f"T = {T};\ndemand = {lst(LOT_DEMAND)};\nsetup = {lst(SETUP)};\nbigM = {lst(LOT_CAP)};\n"
            f"unit = {LOT_UNIT};\nhold = {LOT_HOLD};\n")
    # brute force over setup patterns, each an LP
    best = np.inf
    for pattern in itertools.product((0, 1), repeat=T):
        ref = Ref()
        for t in range(T):
            ref.var(f"x{t}", ub=LOT_CAP[t] * pattern[t])
            ref.var(f"s{t}")
        for t in range(T):
            coefs = {f"x{t}": 1, f"s{t}": -1}
            if t > 0:
                coefs[f"s{t - 1}"] = 1
            ref.eq(coefs, LOT_DEMAND[t])
        try:
            value = ref.solve({**{f"x{t}": LOT_UNIT for t in range(T)}, **{f"s{t}": LOT_HOLD for t in range(T)}},
                              constant=sum(SETUP[t] * pattern[t] for t in range(T)))
        except AssertionError:
            continue
        best = min(best, value)
    optimal(tmp_path, model, data, best)


# --- transportation over routes with external ranges --------------------------------------------

ROUTES = {(1, 1): 4.0, (1, 2): 6.5, (1, 3): 9.0, (2, 2): 3.0, (2, 3): 5.0, (3, 1): 7.5, (3, 3): 2.0}
SUP = [40, 35, 30]
DEM = [25, 40, 35]


def bug(reason):
    return pytest.mark.xfail(strict=True, reason=reason)


OFFSET_ARRAY = ("float d[P] = ...;\ndvar float+ x[P];\nminimize sum(t in P) d[t] * x[t];\n"
                "subject to { forall(t in P) x[t] >= t; }\n")


# A list for an array follows the order of its range, whatever the range's first value.
@pytest.mark.parametrize("model, data", [
    pytest.param("range P = 3..5;\n" + OFFSET_ARRAY, "d = [1, 2, 3];\n", id="range in the model"),
    pytest.param("range P = ...;\n" + OFFSET_ARRAY, "P = 3..5;\nd = [1, 2, 3];\n", id="range in the data"),
])
def test_array_over_a_range_not_starting_at_one(tmp_path, model, data):
    optimal(tmp_path, model, data, 1 * 3 + 2 * 4 + 3 * 5)


def test_production_beyond_capacity_is_infeasible(tmp_path):
    data = (f"T = 2;\ndemand = [30, 90];\ncapacity = [40, 40];\nunitCost = [1, 1];\nhold = 0.5;\n"
            f"initial = 0;\n")
    result = run(tmp_path, PRODUCTION_HEAD + FIRST_PERIOD_FORMS[0].values[0], data)
    assert result["status"] == "INFEASIBLE" and result["objective_value"] is None


def test_transportation_over_sparse_routes(tmp_path):
    model = """range Sources = ...;
range Sinks = ...;
tuple Route { int i; int j; }
{Route} Routes = ...;
float freight[Routes] = ...;
float sup[Sources] = ...;
float dem[Sinks] = ...;
dvar float+ ship[Routes];
minimize sum(r in Routes) freight[r] * ship[r];
subject to {
  forall(i in Sources) ctSup: sum(r in Routes: r.i == i) ship[r] <= sup[i];
  forall(j in Sinks) ctDem: sum(r in Routes: r.j == j) ship[r] >= dem[j];
}
"""
    routes = list(ROUTES)
    data = ("Sources = 1..3;\nSinks = 1..3;\n"
            "Routes = {" + ", ".join(f"<{i}, {j}>" for i, j in routes) + "};\n"
            "freight = #[" + ", ".join(f"<{i}, {j}>: {ROUTES[i, j]}" for i, j in reversed(routes)) + "]#;\n"
            f"sup = {lst(SUP)};\ndem = {lst(DEM)};\n")
    ref = Ref()
    for r in routes:
        ref.var(r)
    for i in (1, 2, 3):
        ref.row({r: 1 for r in routes if r[0] == i}, hi=SUP[i - 1])
    for j in (1, 2, 3):
        ref.row({r: 1 for r in routes if r[1] == j}, lo=DEM[j - 1])
    optimal(tmp_path, model, data, ref.solve(ROUTES))


# --- dexpr, free variables, equalities, maximisation with constants ------------------------------

def _dexpr_reference():
    ref = Ref()
    for i in range(3):
        ref.var(i, ub=12)
    ref.row({0: 2, 1: 1.5, 2: 1}, hi=30)
    ref.row({0: 1, 1: -1, 2: -1}, hi=0)
    return ref.solve({0: 5 - 1, 1: 4 - 0.75, 2: 3 - 0.5}, maximize=True)


def _free_reference():
    ref = Ref()
    ref.var("x", lb=-5)
    ref.var("y", lb=-2.5)
    ref.row({"x": 1, "y": 1}, lo=-6)
    return ref.solve({"x": 2, "y": 3})


def _equality_reference():
    ref = Ref()
    ref.var("x", lb=-np.inf, ub=8)
    ref.var("y", lb=-np.inf)
    ref.var("z", lb=-1)
    ref.eq({"x": 1, "y": 1, "z": 1}, 10)
    ref.eq({"x": 1, "y": -1}, 2)
    return ref.solve({"x": 3, "y": 2, "z": -1}, constant=10, maximize=True)


def _chain_reference():
    ref = Ref()
    ref.var(1, lb=1)
    ref.var(2)
    ref.row({1: 1, 2: 2}, lo=4)
    ref.var("y", lb=1)
    ref.row({1: 1, 2: 1, "y": -3}, lo=0)
    return ref.solve({1: 3 * 1 - 1, 2: 3 * 2, "y": 1})


def _int_brute():
    return max(7 - x - 2 * y + 4 for x in range(-3, 30) for y in range(-1, 30)
               if 3 * x + 2 * y >= 7 and x - y <= 2)


SMALL_MODELS = [
    pytest.param("""float price[1..3] = [5, 4, 3];
float use[1..3] = [2, 1.5, 1];
dvar float+ x[1..3];
dexpr float revenue = sum(i in 1..3) price[i] * x[i];
dexpr float material = sum(i in 1..3) use[i] * x[i];
maximize revenue - 0.5 * material;
subject to {
  ctMat: material <= 30;
  ctMix: x[1] <= x[2] + x[3];
  forall(i in 1..3) ctMax: x[i] <= 12;
}
""", _dexpr_reference, id="dexpr in objective and constraints"),
    pytest.param("""dvar float x;
dvar float y;
minimize 2 * x + 3 * y;
subject to {
  x >= -5;
  y >= -2.5;
  x + y >= -6;
}
""", _free_reference, id="free variables with negative bounds"),
    pytest.param("""dvar float x;
dvar float y;
dvar float z;
maximize 3 * x + 2 * y - z + 10;
subject to {
  x + y + z == 10;
  x - y == 2;
  z >= -1;
  x <= 8;
}
""", _equality_reference, id="equalities and maximisation with a constant"),
    pytest.param("""int k = 4;
dvar int x;
dvar int y;
maximize 7 - x - 2 * y + k;
subject to {
  3 * x + 2 * y >= 7;
  x >= -3;
  y >= -1;
  x - y <= 2;
}
""", _int_brute, id="integer variables with negative lower bounds"),
    pytest.param("""dvar float+ x[1..2];
dvar float+ y;
dexpr float load = x[1] + 2 * x[2];
dexpr float cost = 3 * load - x[1];
minimize cost + y;
subject to {
  load >= 4;
  x[1] >= 1;
  y >= 1;
  sum(i in 1..2) x[i] >= sum(i in 1..2: i == 1) (2 * y) - (1 - y) + 1;
}
""", _chain_reference, id="dexpr built on a dexpr and sums on both sides"),
]


@pytest.mark.parametrize("model, reference", SMALL_MODELS)
def test_small_model_matches_hand_reference(tmp_path, model, reference):
    optimal(tmp_path, model, None, reference())


# --- malformed inputs --------------------------------------------------------------------------

MALFORMED = [
    pytest.param("dvar float+ x[1..3][1..2];\nminimize x[1];\n", None, SemanticError, ["x"],
                 id="two-dimensional variable used with one index"),
    pytest.param("tuple Arc { string o; string d; }\n{Arc} A = {<\"a\", \"b\">};\ndvar float+ f[A];\n"
                 "minimize sum(a in A) f[a];\nsubject to { forall(a in A) f[a] >= a.cost; }\n", None,
                 SemanticError, ["cost"], id="unknown tuple field"),
    pytest.param("dvar float+ x;\ndvar float+ x;\nminimize x;\n", None, SemanticError, ["x"],
                 id="variable declared twice"),
    pytest.param("dvar float+ x[1..3];\nminimize sum(i in 1..3) x[j];\n", None, SemanticError, ["j"],
                 id="unknown iterator in a sum"),
    pytest.param("range R = ...;\ndvar float+ x[R];\nminimize sum(i in R) x[i];\n", "R = {1, 2};\n",
                 SemanticError, ["R"], id="set given for a range"),
    pytest.param("dvar float+ x;\nminimize x;\nsubject to {\n  x >= 1\n  x <= 4;\n}\n", None,
                 OPLSyntaxError, ["line 5"], id="missing semicolon inside subject to"),
    pytest.param("float w[1..2] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= w[1]; }\n",
                 "w = [1, 2;\n", OPLSyntaxError, ["line 1"], id="unclosed list in the data"),
    pytest.param("tuple T { int a; int b; }\n{T} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n"
                 "subject to { forall(s in S) x[s] >= s.b; }\n", "S = {<1, 2>, <3>};\n", SemanticError, ["S"],
                 id="tuple with a missing field"),
    pytest.param("tuple T { int a; int b; }\n{T} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n"
                 "subject to { forall(s in S) x[s] >= s.b; }\n", "S = {<1, 2>, <3, 4, 5>};\n", SemanticError,
                 ["S"], id="tuple with an extra field"),
    pytest.param("tuple T { int a; string b; }\n{T} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n"
                 "subject to { forall(s in S: s.b == \"2\") x[s] >= 1; }\n", "S = {<1, 2>};\n", SemanticError,
                 ["S"], id="number for a string field"),
    pytest.param("float a = -4;\ndvar float+ x;\nminimize x;\nsubject to {\n  x >= abs(a);\n}\n", None,
                 SemanticError, ["Function 'abs' is not supported"], id="function call in a constraint"),
    pytest.param("int n = 2;\nrange R = 1..abs(n);\ndvar float+ x[R];\nminimize sum(r in R) x[r];\n", None,
                 SemanticError, ["Function 'abs' is not supported"], id="function call in a range bound"),
]


@pytest.mark.parametrize("model, data, kind, fragments", MALFORMED)
def test_malformed_input_names_its_culprit(tmp_path, model, data, kind, fragments):
    with pytest.raises(kind) as err:
        run(tmp_path, model, data)
    assert all(f in str(err.value) for f in fragments), str(err.value)
