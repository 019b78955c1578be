// The program's solve and report: every point the solver gives is checked with its integers
// whole, as the model states it, before it is reported; presolve is doubted where it has been
// seen to fail; a verdict of no optimum from any solve is settled; and every solve gets what is
// left of the time limit.
#include "zemra/apigen/generator.hpp"

#include <string_view>

namespace zemra::apigen {

namespace {

// Solves run under what is left of the time limit; their figures add up.
constexpr const char* kSolve = R"(
import time as _zm_time
_ZM_LIMIT = results_container.get('time_limit')
_ZM_SPENT = {'Runtime': 0.0, 'NodeCount': 0.0, 'IterCount': 0.0}
# What the answer's reader should know of how it was found.
_ZM_WARNINGS = []
# The step the objective moves in, once the model is built (_zm_step), or 0.
_ZM_STEP = [0.0]
# Whether a search that narrows the gap below that step ran out of its time.
_ZM_GAP_OPEN = [False]
# Runs that stop early with their best point.
_ZM_STOPS = (GRB.ITERATION_LIMIT, GRB.NODE_LIMIT, GRB.TIME_LIMIT, GRB.SOLUTION_LIMIT, GRB.INTERRUPTED)

def _zm_solve(bound=None, **params):
    # One solve under what is left of the time limit, or under `bound` seconds where that is
    # less. The status, and whether it was `bound` that stopped the solve.
    for name, value in params.items():
        model.setParam(name, value)
    left = GRB.INFINITY
    if _ZM_LIMIT is not None:
        left = max(0.0, _ZM_LIMIT - (_zm_time.monotonic() - _ZM_START))
    short = bound is not None and bound < left
    model.setParam(GRB.Param.TimeLimit, bound if short else left)
    model.optimize()
    for k in _ZM_SPENT:
        _ZM_SPENT[k] += getattr(model, k)
    if model.status == GRB.OPTIMAL and _ZM_STEP[0] and model.IsMIP and model.SolCount > 0:
        # The objective moves in steps: no better point exists once the gap is below one, and
        # the relative gap leaves whole steps at a large objective (1999999989 proven for
        # 1999999990). The search goes on to half a step, within what is left of the solve's
        # time and at most 10 times the time spent so far (at least 10 s), as on HiGHS: a search
        # that cannot close a step (9 steps above the bound of its objective's own row) runs on
        # without end. Where it stops, the optimum within the usual gap stands, as good or
        # better, and says so; the solves after it then stop at the usual gap too.
        gap = abs(model.ObjVal - model.ObjBound)
        if gap >= _ZM_STEP[0] * (1 - 1e-6) and gap < GRB.INFINITY and not _ZM_GAP_OPEN[0]:
            if _ZM_LIMIT is not None:
                left = max(0.0, _ZM_LIMIT - (_zm_time.monotonic() - _ZM_START))
            left = min(left, bound - model.Runtime) if short else left
            left = min(left, max(10.0, 10.0 * (_zm_time.monotonic() - _ZM_START)))
            if left > 0:
                kept = model.Params.MIPGap
                model.setParam('MIPGap', min(kept, 0.5 * _ZM_STEP[0] / max(1.0, abs(model.ObjVal))))
                model.setParam(GRB.Param.TimeLimit, left)
                model.optimize()
                model.setParam('MIPGap', kept)
                for k in _ZM_SPENT:
                    _ZM_SPENT[k] += getattr(model, k)
                if model.status == GRB.TIME_LIMIT:
                    _ZM_GAP_OPEN[0] = True
                    return GRB.OPTIMAL, False
                return model.status, False
    return model.status, short and model.status == GRB.TIME_LIMIT

def _zm_step():
    # The step the objective moves in: the finest one its costs share, all on integer variables
    # (scaled by a power of ten, within 1e-9), or 0.
    import math
    objective = model.getObjective()
    if not isinstance(objective, gp.LinExpr) or not objective.size():
        return 0.0
    costs = []
    for k in range(objective.size()):
        c = objective.getCoeff(k)
        if c == 0:
            continue
        if objective.getVar(k).VType not in 'BI':
            return 0.0
        costs.append(abs(c))
    scale = 1.0
    while costs and scale <= 1e6:
        whole = [round(c * scale) for c in costs]
        if all(w <= 9e15 and abs(c * scale - w) <= 1e-9 * max(1.0, c * scale) for c, w in zip(costs, whole)):
            g = 0
            for w in whole:
                g = math.gcd(g, int(w))
            if g > 0:
                return min(1.0, g / scale)
        scale *= 10.0
    return 0.0

def _zm_value(e, w):
    # A linear or quadratic expression at the values w (in the order of model.getVars()).
    total = 0.0
    if isinstance(e, gp.QuadExpr):
        total = sum(e.getCoeff(k) * w[e.getVar1(k).index] * w[e.getVar2(k).index] for k in range(e.size()))
        e = e.getLinExpr()
    return total + e.getConstant() + sum(e.getCoeff(k) * w[e.getVar(k).index] for k in range(e.size()))
)";

// Once a comparison is decided by the strictness margin, no row may give up more than a tenth
// of it, however large its terms: where their rounding is larger, the point cannot show that it
// lies beyond the margin, and is no answer.
constexpr const char* kCapNone = "_ZM_CAP = float('inf')";
// The generated program evaluates this expression once, when it reaches the line. It reads _ZM_EPS
// and _ZM_MARGINS, which none of the blocks here bind, so both must stand earlier in the program.
// With _ZM_EPS at 1e-5 the cap is 1e-6. _zm_break then allows a row the smaller of its rounding
// room and this cap: the room is about 3.6e-15 times the summed sizes of the terms, so the cap
// starts to bind where they reach about 2.8e8. An empty _ZM_MARGINS leaves the room uncapped.
constexpr const char* kCapMargin = "_ZM_CAP = _ZM_EPS / 10 if _ZM_MARGINS else float('inf')";

// A point travels through the later blocks as the tuple (fault, values, objective, gap) that
// _zm_point builds. A fault of None means the point holds; otherwise it is text that completes "a
// point that ...". The values follow the order of model.getVars(), so w[v.index] is the value of
// v. _zm_break returns the first fault it meets, bounds before rows. Terms that sum to 1e6 get a
// room of about 3.6e-9, terms that sum to 1 only 3.6e-15. _zm_rest works on a copy, so holding the
// integers there leaves the model's own bounds alone.
constexpr const char* kCheck = R"(
# A row holds where it is off by no more than rounding errors of its terms (a few units in the
# last place of their sum); never by a share of its largest term, as 1e-9 of 3e9 is a whole unit,
# nor by a fixed tolerance: w off its row w == 3*y + 0.5 by 1e-11 puts 1000000*w off by 1e-5,
# the strictness margin. A bound may be off by the tightest feasibility tolerance the solver
# takes, as each row is checked at the value as it is.
_ZM_TIGHT = 1e-9
def _zm_room(size):
    return 16 * 2.0 ** -52 * size

def _zm_rows(w):
    # Each row at the point w: (name, value, sense, right-hand side, sum of its terms' sizes),
    # linear rows, then indicator rows whose condition w meets, then quadratic rows.
    vs = model.getVars()
    cs = model.getConstrs()
    act, size = [0.0] * len(cs), [0.0] * len(cs)
    if cs and vs:
        try:
            import numpy
            a = model.getA().tocsr()
            ws = numpy.array(w, dtype=float)
            act = (a @ ws).tolist()
            terms = a.copy()
            terms.data = numpy.abs(a.data * ws[a.indices])
            size = numpy.asarray(terms.sum(axis=1)).ravel().tolist()
        except ImportError:  # the matrix needs SciPy: row by row
            rows = [model.getRow(c) for c in cs]
            act = [_zm_value(r, w) for r in rows]
            size = [_zm_size(r, w) for r in rows]
    yield from zip(model.getAttr('ConstrName', cs), act, model.getAttr('Sense', cs), model.getAttr('RHS', cs), size)
    for c in model.getGenConstrs():
        if c.GenConstrType == GRB.GENCONSTR_INDICATOR:
            b, on, r, s, rhs = model.getGenConstrIndicator(c)
            if round(w[b.index]) == on:
                yield c.GenConstrName, _zm_value(r, w), s, rhs, _zm_size(r, w)
    for c in model.getQConstrs():
        q = model.getQCRow(c)
        yield c.QCName, _zm_value(q, w), c.QCSense, c.QCRHS, _zm_size(q, w)

def _zm_size(e, w):
    # The sum of the sizes of an expression's terms at w.
    total = 0.0
    if isinstance(e, gp.QuadExpr):
        total = sum(abs(e.getCoeff(k) * w[e.getVar1(k).index] * w[e.getVar2(k).index]) for k in range(e.size()))
        e = e.getLinExpr()
    return total + abs(e.getConstant()) + sum(abs(e.getCoeff(k) * w[e.getVar(k).index]) for k in range(e.size()))

def _zm_break(w, exact=False):
    # What the point w breaks as the model states it (bounds, then rows), or None; `exact`: by
    # any amount, with no room for rounding.
    vs = model.getVars()
    for v, wv, lo, up in zip(vs, w, model.getAttr('LB', vs), model.getAttr('UB', vs)):
        if lo - wv > (0.0 if exact else _ZM_TIGHT + _zm_room(abs(lo))) or wv - up > (0.0 if exact else _ZM_TIGHT + _zm_room(abs(up))):
            return f'puts {v.VarName!r} at {wv!r}, outside its bounds [{lo!r}, {up!r}]'
    for name, value, sense, rhs, size in _zm_rows(w):
        gap = value - rhs if sense == GRB.LESS_EQUAL else rhs - value if sense == GRB.GREATER_EQUAL else abs(value - rhs)
        if gap > (0.0 if exact else min(_zm_room(size + abs(rhs)), _ZM_CAP)):
            return f'breaks the constraint {name!r} by {gap!r}'
    return None

def _zm_careful_point(bound):
    # After "infeasible" from every search for a point: one more with numerical care, bounded by
    # `bound` (Gurobi has called a model infeasible, with and without presolve and objective, that
    # has a point at x2 = -101 beside rows of 2e7*x2 and 0.001*x2). Its point counts only where it
    # holds exactly: one 1e-11 off a row that a logical row weighs by 1e6 has refuted a right
    # "infeasible". The status, with that point kept, or the solve's point dropped.
    focus = model.Params.NumericFocus
    model.reset()
    status, _ = _zm_solve(bound, Presolve=0, NumericFocus=3)
    model.setParam('NumericFocus', focus)
    if model.SolCount > 0 and _zm_break(_zm_rounded(model.getAttr('X', model.getVars())), exact=True) is None:
        return status
    model.reset()
    return GRB.INFEASIBLE

def _zm_rounded(x):
    # x with its integers rounded to whole values.
    vs = model.getVars()
    return [round(xv) + 0.0 if t in 'BI' else xv for xv, t in zip(x, model.getAttr('VType', vs))]

def _zm_rest(w, held='BI'):
    # The rest of the model with the integers held at the whole values of w (the binaries alone
    # with `held` 'B', the others then continuous within their bounds), as an LP (a QP where it
    # has quadratic terms) at the tightest tolerances the solver takes, without presolve, under
    # what is left of the time limit; None where no time is left or a general constraint other
    # than an indicator row stands. An indicator row is a row where its condition holds and
    # nothing where it does not. The caller disposes of it.
    left = GRB.INFINITY
    if _ZM_LIMIT is not None:
        left = _ZM_LIMIT - (_zm_time.monotonic() - _ZM_START)
        if left <= 0:
            return None
    rest = model.copy()
    rvs = rest.getVars()
    for c in rest.getGenConstrs():
        if c.GenConstrType != GRB.GENCONSTR_INDICATOR:
            rest.dispose()
            return None
        b, on, r, s, rhs = rest.getGenConstrIndicator(c)
        if round(w[b.index]) == on:
            rest.addLConstr(r, s, rhs, name=c.GenConstrName)
    rest.remove(rest.getGenConstrs())
    for v, wv, t in zip(rvs, w, model.getAttr('VType', model.getVars())):
        if t in held:
            v.VType, v.LB, v.UB = GRB.CONTINUOUS, wv, wv
        elif t in 'BI':
            v.VType = GRB.CONTINUOUS
    for name, value in (('FeasibilityTol', _ZM_TIGHT), ('OptimalityTol', _ZM_TIGHT), ('Presolve', 0),
                        ('TimeLimit', left)):
        rest.setParam(name, value)
    return rest

def _zm_fixed(w):
    # The best point of the integer choice of w (see _zm_rest), or None.
    rest = _zm_rest(w)
    if rest is None:
        return None
    try:
        rest.optimize()
        _ZM_SPENT['Runtime'] += rest.Runtime
        _ZM_SPENT['IterCount'] += rest.IterCount
        if rest.Status != GRB.OPTIMAL:
            return None
        # The LP may leave a fixed column a hair off its bound (1e-14 off -3, which a weight of
        # 1e9 makes the strictness margin): the integers are their whole values, exactly.
        whole = model.getAttr('VType', model.getVars())
        return [wv if t in 'BI' else xv + 0.0 for xv, wv, t in zip(rest.getAttr('X', rest.getVars()), w, whole)]
    finally:
        rest.dispose()

def _zm_near(a, b):
    return abs(a - b) <= max(1e-6, 1e-4 * abs(a))

def _zm_tie(value):
    # How far two values of the objective may lie apart and be one: the rounding of its terms,
    # never a share of its constant (1e-9 of 1000000072.39 would make 71.86 and 72.39 one).
    return max(1e-6, 1e-9 * abs(value - model.ObjCon))

def _zm_point():
    # The solve's point as (fault, values, objective, MIP gap). Where it holds as the model
    # states it with its integers whole, those values and the objective there. Otherwise the
    # integers are held whole and the rest solved again, and a point that holds there stands.
    # Either stands only with the solver's objective or a better one: an integer choice worse
    # than the solver's optimum is no optimum. Failing both, the values as found and what they
    # break.
    vs = model.getVars()
    x = model.getAttr('X', vs)
    try:
        gap = model.MIPGap
    except AttributeError:
        gap = None
    found = model.ObjVal + 0.0
    sense = model.ModelSense
    kept = lambda value: not model.IsMIP or _zm_near(found, value) or (found - value) * sense > 0
    w = _zm_rounded(x)
    fault = _zm_break(w)
    if fault is None:
        value = found if w == x else _zm_value(model.getObjective(), w) + 0.0
        if kept(value):
            return None, w, value, gap
        off = [(v.VarName, xv) for v, xv, wv in zip(vs, x, w) if abs(xv - wv) > model.Params.IntFeasTol]
        fault = (f'gives the integer variable {off[0][0]!r} the value {off[0][1]!r}' if off
                 else f'is worth {value!r} with its integers whole, not {found!r}')
    elif w != x:
        fault += ' with its integers whole'
    held = _zm_fixed(w)
    if held is not None and _zm_break(held) is None:
        value = _zm_value(model.getObjective(), held) + 0.0
        if kept(value):
            return None, held, value, gap
    return fault, x, found, gap

def _zm_stopped(status, *earlier):
    # A run stopped early: the best point that holds, of its own and the earlier ones; failing
    # any, its own point (else an earlier one) as found.
    own = (_zm_point(),) if model.SolCount > 0 else ()
    found = [p for p in own + earlier if p is not None]
    held = [p for p in found if p[0] is None]
    if held:
        return status, min(held, key=lambda p: p[2] * model.ModelSense)
    return status, found[0] if found else None
)";

// A point still broken without presolve, in an integer program: most often an integer left a
// hair off its whole value, which a large coefficient turns into a broken row.
constexpr const char* kRepair = R"(
def _zm_cut_choice(broken):
    # The point's integers are whole and the rest, solved at the tightest tolerances, still breaks
    # a row by more than the rounding of its terms but less than those tolerances (6.7e-11 off a
    # row over terms of 0.05): the solver cannot tell that choice of the 0/1 columns from one
    # that holds. Where every integer column is 0/1, the choice is cut off and the search goes
    # on over the others, at most 4 choices in turn; the best point that holds there stands,
    # with a warning that the choices cut off may hold a better one. Otherwise (a break the
    # solver could see is its own fault) the fault stands.
    def slight(x):
        w = _zm_rounded(x)
        if any(abs(xv - wv) > _ZM_TIGHT for xv, wv in zip(x, w)):
            return False
        for v, wv in zip(vs, w):
            if v.LB - wv > _ZM_TIGHT or wv - v.UB > _ZM_TIGHT:
                return False
        for _, value, sense, rhs, _ in _zm_rows(w):
            gap = value - rhs if sense == GRB.LESS_EQUAL else rhs - value if sense == GRB.GREATER_EQUAL else abs(value - rhs)
            if gap > _ZM_TIGHT:
                return False
        return True

    vs = model.getVars()
    whole = [v for v in vs if v.VType in 'BI']
    if any(v.LB < 0 or v.UB > 1 for v in whole) or not slight(broken[1]):
        return GRB.OPTIMAL, broken
    cuts, point, status, cut = [], broken, GRB.OPTIMAL, []
    try:
        for _ in range(4):
            w = point[1]
            cut.append(', '.join(f'{v.VarName} = {round(w[v.index])}' for v in whole))
            cuts.append(model.addLConstr(gp.quicksum(1 - v if round(w[v.index]) else v for v in whole),
                                         GRB.GREATER_EQUAL, 1, name='_zm_cut_choice'))
            model.reset()
            status, _ = _zm_solve()
            if status != GRB.OPTIMAL:
                break
            point = _zm_point()
            if point[0] is None or not slight(point[1]):
                break
    finally:
        model.remove(cuts)
        model.update()
    if status != GRB.OPTIMAL or point[0] is not None:
        return GRB.OPTIMAL, broken
    _ZM_WARNINGS.append('the integer choice' + ('s' if len(cut) > 1 else '') + ' ' + '; '.join(f'({c})' for c in cut)
                        + ' left a constraint broken by more than rounding at the tightest tolerances, and '
                        + ('were' if len(cut) > 1 else 'was') + ' set aside: the answer is the best of the others, '
                        'so it may be wrong where the constraints hold there as written')
    return GRB.OPTIMAL, point

def _zm_repair(broken):
    # Hold the integers at the whole values the point chose and solve the rest again; where no
    # point holds there, branch on an integer the points leave off their whole values, the one
    # whose rounding moves its rows most: below, at and above it, each held through its bounds,
    # where it cannot slip. Best-first: a broken optimum bounds the branch under it, as it is the
    # best of a larger set. At most 16 solves; then, or when a point breaks the model otherwise,
    # the fault stands. A stop by the time limit or Ctrl-C ends the repair with its best point.
    import heapq
    vs = model.getVars()
    home = [(v.LB, v.UB) for v in vs]
    whole = [j for j, v in enumerate(vs) if v.VType in 'BI']
    weight = {}
    for j in whole:
        col = model.getCol(vs[j])
        weight[j] = max([1.0] + [abs(col.getCoeff(k)) for k in range(col.size())])
    sense = model.ModelSense

    def slipped(x):
        moved = sorted(((abs(x[j] - round(x[j])) * weight[j], j) for j in whole), reverse=True)
        return [(j, round(x[j])) for m, j in moved if m > 1e-9]

    def solve(held):
        # Bounds are set from `home`, never read back: the model shows new ones only after its
        # next update.
        box = list(home)
        for j, lo, up in held:
            box[j] = (max(box[j][0], lo), min(box[j][1], up))
        for v, (lo, up) in zip(vs, box):
            v.LB, v.UB = lo, up
        model.reset()
        return _zm_solve()[0]

    def ended(status, point):
        for v, (lo, up) in zip(vs, home):
            v.LB, v.UB = lo, up
        return status, point

    # A branch "infeasible or unbounded" is cut off as infeasible, but the verdict is kept: the
    # answer stands only once it is settled. A branch "unbounded" has a ray, which is one of the
    # model too: the model's verdict, settled as any other.
    unsure = [False]

    def loose(status):
        if status == GRB.INF_OR_UNBD:
            _ZM_NO_BOUND[0] = unsure[0] = True
        return status == GRB.INF_OR_UNBD

    first, x = broken[2] * sense, broken[1]
    status = solve([(j, round(x[j]), round(x[j])) for j in whole])
    loose(status)
    if status == GRB.UNBOUNDED:
        return ended(status, None)
    if status in _ZM_STOPS:
        return ended(*_zm_stopped(status, broken))
    if status == GRB.OPTIMAL:
        point = _zm_point()
        if point[0] is None and _zm_near(first, point[2] * sense):
            return ended(GRB.OPTIMAL, point)
    if not slipped(x):
        ended(None, None)  # the integers free again
        return _zm_cut_choice(broken)
    heap, best, count, solves = [(first, 0, [], slipped(x))], None, 1, 1
    while heap:
        bound, _, held, off = heapq.heappop(heap)
        if best is not None and (bound >= best[2] * sense or _zm_near(best[2] * sense, bound)):
            break
        if not off:
            return ended(GRB.OPTIMAL, broken)
        j, w = off[0]
        for lo, up in ((-GRB.INFINITY, w - 1), (w, w), (w + 1, GRB.INFINITY)):
            if max(home[j][0], lo) > min(home[j][1], up):
                continue
            if solves == 16:
                return ended(GRB.OPTIMAL, broken)
            solves += 1
            branch = held + [(j, lo, up)]
            status = solve(branch)
            if status == GRB.OPTIMAL:
                point = _zm_point()
                if point[0] is None:
                    if best is None or point[2] * sense < best[2] * sense:
                        best = point
                else:
                    heapq.heappush(heap, (point[2] * sense, count, branch, slipped(point[1])))
                    count += 1
            elif status in _ZM_STOPS:
                return ended(*_zm_stopped(status, best, broken))
            elif status == GRB.UNBOUNDED:
                return ended(status, None)
            elif not loose(status) and status not in (GRB.INFEASIBLE, GRB.CUTOFF):
                return ended(GRB.OPTIMAL, broken)
    if best is None:
        return ended(GRB.INF_OR_UNBD if unsure[0] else GRB.INFEASIBLE, None)
    return ended(GRB.OPTIMAL, best)
)";

// A linear row over integer columns with whole coefficients (after a small multiplier) takes
// values on a grid: a right-hand side off it is rounded onto it, and an equality off it never
// holds. Gurobi called 2000000*x0 + 2000000*x1 == 2000001 beside a free z "infeasible or
// unbounded" and could not tell which; the sparse program holds such rows the same way.
constexpr const char* kGrid = R"(
def _zm_on_grid():
    # Rows on their grid stay as written; the others take their grid's right-hand side, over
    # coefficients divided by their common factor.
    model.update()
    vs, cs = model.getVars(), model.getConstrs()
    whole = [t in 'BI' for t in model.getAttr('VType', vs)] if vs else []
    if not cs or not any(whole):
        return
    try:
        import numpy as np
        a = model.getA().tocsr()
    except ImportError:  # the matrix needs SciPy: rows stay as written
        return
    import math
    rhs = np.asarray(model.getAttr('RHS', cs), dtype=float)
    rows = np.repeat(np.arange(len(cs)), np.diff(a.indptr))
    used = np.abs(a.data) > 1e-12
    count = np.bincount(rows[used], minlength=len(cs))
    bare = np.bincount(rows[used], weights=(~np.asarray(whole))[a.indices[used]].astype(float), minlength=len(cs))
    # the common case, whole coefficients and a right-hand side on their grid, at once
    held = np.abs(a.data) < 2.0 ** 53
    fits = used & held & (a.data == np.rint(a.data))
    fit = np.bincount(rows[fits], minlength=len(cs)) == count
    f = np.zeros(len(cs), dtype=np.int64)
    np.gcd.at(f, rows[fits], np.abs(np.rint(a.data[fits])).astype(np.int64))
    on = fit & (rhs == np.rint(rhs)) & (np.abs(rhs) < 2.0 ** 53)
    on[on] = np.fmod(rhs[on], np.maximum(f[on], 1)) == 0
    look = np.flatnonzero((count > 0) & (bare == 0) & ~on & np.isfinite(rhs))
    if not len(look):
        return
    senses = model.getAttr('Sense', cs)
    scales = (1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 25, 30, 32, 40, 50, 60, 64, 100, 120, 125, 200, 250, 500, 1000)
    near = lambda v, tol: abs(v - round(v)) <= tol
    for i in look.tolist():
        terms = [(vs[j], c) for j, c in zip(a.indices[a.indptr[i]:a.indptr[i + 1]].tolist(),
                                            a.data[a.indptr[i]:a.indptr[i + 1]].tolist()) if abs(c) > 1e-12]
        m = next((m for m in scales if all(near(c * m, 1e-9 * max(1.0, abs(c * m))) for _, c in terms)), None)
        # whole to the rounding of the product only: a coefficient 1e-10 off whole moves the row
        # by a tenth at 1e9
        if m is None or not all(near(c * m, 8 * 2.0 ** -52 * abs(c * m)) for _, c in terms):
            continue
        w = [float(round(c * m)) for _, c in terms]
        r = rhs[i] * m
        if near(r, max(1e-9, 8 * 2.0 ** -52 * abs(r))):
            r = float(round(r))
        g = 0
        for v in w:
            if abs(v) >= 2.0 ** 53:
                g = 1
                break
            g = math.gcd(g, int(abs(v)))
        g = max(g, 1)
        if r == round(r) and math.fmod(r, g) == 0:
            continue
        c = cs[i]
        if senses[i] == GRB.EQUAL:
            # off its grid an equality never holds: 0 <= -1
            for v, _ in terms:
                model.chgCoeff(c, v, 0.0)
            c.Sense, c.RHS = GRB.LESS_EQUAL, -1.0
            continue
        for (v, _), k in zip(terms, w):
            model.chgCoeff(c, v, k / g)
        if senses[i] == GRB.LESS_EQUAL:
            c.RHS = float(int(math.floor(r)) // g) if abs(r) < 2.0 ** 53 else math.floor(math.floor(r) / g)
        else:
            c.RHS = float(-(int(-math.ceil(r)) // g)) if abs(r) < 2.0 ** 53 else math.ceil(math.ceil(r) / g)
    model.update()
)";

// Whether a model can be unbounded at all, from its rows: Gurobi's presolve has called a model
// unbounded whose every column was bounded (w0 == 1000000000*x0 + 2.5*x1 + 0.25, x0 and x1 within
// rows), with its optimum in hand.
constexpr const char* kFloor = R"(
def _zm_floor():
    # Whether the bounds and linear rows alone keep the objective from improving without end:
    # every column it improves on has a bound on that side, set or implied by a row whose other
    # terms each have a bound on the side the row needs (w == 1000*x + 0.5 bounds w where x is
    # bounded; a chain of such rows carries it on). Other indicator rows and quadratic rows only
    # cut the set further, so where this holds no ray exists, whatever a solve says. Only whether a
    # bound exists is followed, never its value, so rounding cannot make one up.
    model.update()
    vs = model.getVars()
    far = 1e30  # Gurobi reads bounds this large as infinite
    lo = [b > -far for b in model.getAttr('LB', vs)]
    up = [b < far for b in model.getAttr('UB', vs)]
    rows = []
    cs = model.getConstrs()
    if cs and vs:
        try:
            a = model.getA().tocsr()
            ends = a.indptr.tolist()
            cols, coefs = a.indices.tolist(), a.data.tolist()
            terms = [[(j, c) for j, c in zip(cols[b:e], coefs[b:e]) if c] for b, e in zip(ends, ends[1:])]
        except ImportError:  # the matrix needs SciPy: row by row
            terms = []
            for c in cs:
                r = model.getRow(c)
                terms.append([(r.getVar(k).index, r.getCoeff(k)) for k in range(r.size()) if r.getCoeff(k)])
        rows = list(zip(terms, model.getAttr('Sense', cs)))
    # An indicator row whose binary is fixed on its triggering value (by its bounds, or by a row
    # over it alone, as a logical constraint that stands by itself is written) always holds: it
    # floors as a linear row does. Fixed only where the bound leaves no doubt within the
    # integrality tolerance.
    fixed = {j: lb for j, (lb, ub) in enumerate(zip(model.getAttr('LB', vs), model.getAttr('UB', vs))) if lb == ub}
    if cs:
        for (ts, sense), rhs in zip(rows, model.getAttr('RHS', cs)):
            if len(ts) == 1 and vs[ts[0][0]].VType == GRB.BINARY:
                j, c = ts[0]
                at = rhs / c
                side = sense if c > 0 or sense == GRB.EQUAL else GRB.LESS_EQUAL if sense == GRB.GREATER_EQUAL else GRB.GREATER_EQUAL
                if side in (GRB.GREATER_EQUAL, GRB.EQUAL) and at >= 0.5:
                    fixed[j] = 1.0
                elif side in (GRB.LESS_EQUAL, GRB.EQUAL) and at <= 0.5:
                    fixed[j] = 0.0
    for g in model.getGenConstrs():
        if g.GenConstrType == GRB.GENCONSTR_INDICATOR:
            binary, value, row, sense, _ = model.getGenConstrIndicator(g)
            if fixed.get(binary.index) == value:
                rows.append(([(row.getVar(k).index, row.getCoeff(k)) for k in range(row.size()) if row.getCoeff(k)], sense))
    on = [[] for _ in vs]
    for i, (ts, _) in enumerate(rows):
        for j, _ in ts:
            on[j].append(i)
    queue, queued = list(range(len(rows))), [True] * len(rows)
    while queue:
        i = queue.pop()
        queued[i] = False
        ts, sense = rows[i]
        for s in ((1,) if sense == GRB.LESS_EQUAL else (-1,) if sense == GRB.GREATER_EQUAL else (1, -1)):
            # s * row <= rhs: each term needs a floor; at most one without leaves it a ceiling
            bare = [(j, c) for j, c in ts if not (lo[j] if s * c > 0 else up[j])]
            if len(bare) > 1:
                continue
            for j, c in bare or ts:
                side = up if s * c > 0 else lo
                if not side[j]:
                    side[j] = True
                    for k in on[j]:
                        if not queued[k]:
                            queued[k] = True
                            queue.append(k)
    sense = model.ModelSense
    objective = model.getObjective()
    if isinstance(objective, gp.QuadExpr):
        for k in range(objective.size()):
            for v in (objective.getVar1(k), objective.getVar2(k)):
                if not (lo[v.index] and up[v.index]):
                    return False
    return all(lo[j] if c * sense > 0 else up[j] for j, c in enumerate(model.getAttr('Obj', vs)) if c)
)";

// Each variable's range as the bounds and linear rows imply it: the rows the margin decides and
// the integers that reach far are both measured over it.
constexpr const char* kRanges = R"(
def _zm_ranges(lo, up):
    # Each variable's bounds narrowed by a few rounds of what the linear rows imply: a bound
    # written as a row, or a column an equality defines, reaches as far as its rows let it (terms
    # over w1 <= 1000000004 written as a row were measured at the point only, and no warning said
    # that Gurobi's answer may be wrong).
    try:
        import numpy as np
        a = model.getA().tocoo()
    except ImportError:  # the matrix needs SciPy: the bounds alone
        return lo, up
    lo, up = np.array(lo, dtype=float), np.array(up, dtype=float)
    lo[lo <= -GRB.INFINITY], up[up >= GRB.INFINITY] = -np.inf, np.inf
    cs = model.getConstrs()
    sense = np.array(model.getAttr('Sense', cs) or [], dtype=object)
    keep = a.data != 0
    row, col, coef = a.row[keep], a.col[keep], a.data[keep]
    # every row as one or two rows a.x <= b: a '>' row negated, an '=' row both ways
    le, ge = sense[row] != '>', sense[row] != '<'
    r = np.concatenate([row[le], row[ge] + len(cs)])
    c = np.concatenate([col[le], col[ge]])
    v = np.concatenate([coef[le], -coef[ge]])
    rhs = np.asarray(model.getAttr('RHS', cs) or [], dtype=float)
    b = np.concatenate([rhs, -rhs])
    with np.errstate(all='ignore'):
        for _ in range(3):
            least = np.where(v > 0, v * lo[c], v * up[c])
            endless = np.isinf(least)
            finite = np.where(endless, 0.0, least)
            total = np.bincount(r, weights=finite, minlength=len(b))
            count = np.bincount(r, weights=endless.astype(float), minlength=len(b))
            # the others' least sum, where every one of them is finite, bounds each term
            bound = (b[r] - (total[r] - finite)) / v
            fits = (count[r] - endless == 0) & np.isfinite(bound)
            np.minimum.at(up, c[fits & (v > 0)], bound[fits & (v > 0)])
            np.maximum.at(lo, c[fits & (v < 0)], bound[fits & (v < 0)])
    return lo, up
)";

// Integer variables that reach past 2e9: Gurobi warns of such values itself, and there it has
// proven optima a step short of the truth, stopped short of a ray, and called a model with an
// optimum unbounded, under every setting the looks try. Where an integer variable reaches that far,
// at the answer or where a constraint over it changes, the answer says it may be wrong.
constexpr const char* kFarIntegers = R"(
_ZM_FAR_INTEGER = 2e9

def _zm_far_integers(point):
    # The integer variables that reach past _ZM_FAR_INTEGER, each with how far: at the point, at
    # an end of its range (as the rows imply it), or at a value where a row over it changes (the others held within their ranges, which must be
    # finite), within its own range.
    vs = model.getVars()
    whole = [t in 'BI' for t in model.getAttr('VType', vs)]
    if not any(whole):
        return []
    try:
        import numpy as np
    except ImportError:  # no ranges without NumPy: the point alone
        np = None
    # Bounds within it hold every integer there, at once.
    if all(not t or (-_ZM_FAR_INTEGER <= lb and ub <= _ZM_FAR_INTEGER)
           for t, lb, ub in zip(whole, model.getAttr('LB', vs), model.getAttr('UB', vs))):
        return []
    reach = [abs(x) if t else 0.0 for x, t in zip(point[1], whole)] if point is not None else [0.0] * len(vs)
    if np is not None:
        lo, up = (np.array(b, dtype=float) for b in _zm_ranges(model.getAttr('LB', vs), model.getAttr('UB', vs)))
        lo[lo <= -GRB.INFINITY], up[up >= GRB.INFINITY] = -np.inf, np.inf
        # Its range's own ends, as the rows imply them: `y == 100000000*x` with `x <= 1000000000`
        # lets y reach 1e17 though no row over y has every other term bounded, and there Gurobi
        # proved x = 2 optimal.
        with np.errstate(all='ignore'):
            ends = np.maximum(np.where(np.isfinite(lo), np.abs(lo), 0.0), np.where(np.isfinite(up), np.abs(up), 0.0))
        for col in np.flatnonzero(np.asarray(whole)).tolist():
            reach[col] = max(reach[col], float(ends[col]))
        rows, cols, coefs, rhs = [], [], [], []
        cs = model.getConstrs()
        if cs:
            try:
                a = model.getA().tocoo()
                rows, cols, coefs = a.row.tolist(), a.col.tolist(), a.data.tolist()
                rhs = model.getAttr('RHS', cs)
            except ImportError:  # the matrix needs SciPy: the indicator rows alone
                pass
        for c in model.getGenConstrs():
            if c.GenConstrType == GRB.GENCONSTR_INDICATOR:
                _, _, r, _, b = model.getGenConstrIndicator(c)
                for k in range(r.size()):
                    rows.append(len(rhs))
                    cols.append(r.getVar(k).index)
                    coefs.append(r.getCoeff(k))
                rhs.append(b - r.getConstant())
        if rows:
            r, j, v = np.array(rows), np.array(cols), np.array(coefs, dtype=float)
            keep = v != 0
            r, j, v = r[keep], j[keep], v[keep]
            b = np.asarray(rhs, dtype=float)
            with np.errstate(all='ignore'):
                least, most = np.minimum(v * lo[j], v * up[j]), np.maximum(v * lo[j], v * up[j])
                endless = ~(np.isfinite(least) & np.isfinite(most))
                count = np.bincount(r, weights=endless.astype(float), minlength=len(b))
                low = np.bincount(r, weights=np.where(endless, 0.0, least), minlength=len(b))
                high = np.bincount(r, weights=np.where(endless, 0.0, most), minlength=len(b))
                # where the row's other terms are all finite: the values of this one's variable
                # where the row changes lie between these two, and count within its range
                fits = (count[r] - endless == 0) & np.asarray(whole)[j]
                one = (b[r] - (high[r] - np.where(endless, 0.0, most))) / v
                two = (b[r] - (low[r] - np.where(endless, 0.0, least))) / v
                first, last = np.maximum(np.minimum(one, two), lo[j]), np.minimum(np.maximum(one, two), up[j])
                fits &= first <= last
                far = np.maximum(np.abs(first), np.abs(last))
            for col, size in zip(j[fits].tolist(), far[fits].tolist()):
                reach[col] = max(reach[col], size)
    return [(v.VarName, size) for v, size, t in zip(vs, reach, whole) if t and size > _ZM_FAR_INTEGER]

def _zm_warn_far(point):
    far = _zm_far_integers(point)
    if far:
        names = ', '.join(repr(n) for n, _ in far[:5]) + (f' and {len(far) - 5} more' if len(far) > 5 else '')
        most = max(size for _, size in far)
        _ZM_WARNINGS.append(f'the integer variable{"s" if len(far) > 1 else ""} {names} can reach {most:.3g} (at the answer, '
                            f'at an end of its range or where a constraint over it changes): past 2e9, Gurobi does not tell '
                            f'whole values apart reliably, so this answer may be wrong; bounds within 2e9 '
                            f'avoid it')

def _zm_far_infeasible():
    # Gurobi's "infeasible" where every point of the linear relaxation (integers continuous,
    # indicator rows left out), or of one choice of the logical constraints, puts a variable past
    # 1e9: Gurobi has called models infeasible, under every setting, whose points need x3 near
    # 5e11 beside rows of 1e8 and 0.001, or x2 near -2.6e9 where only the logical constraints ask
    # it. What has such points (see _zm_far_choice) and the variables past 1e9 at one, or None (a
    # relaxation without a point proves the verdict).
    if model.NumQConstrs or any(c.GenConstrType != GRB.GENCONSTR_INDICATOR for c in model.getGenConstrs()):
        return None
    left = GRB.INFINITY
    if _ZM_LIMIT is not None:
        left = _ZM_LIMIT - (_zm_time.monotonic() - _ZM_START)
        if left <= 0:
            return None
    relaxed = model.relax()
    try:
        relaxed.setObjective(gp.LinExpr())
        relaxed.setParam('TimeLimit', left)
        relaxed.optimize()
        _ZM_SPENT['Runtime'] += relaxed.Runtime
        if relaxed.Status != GRB.OPTIMAL:
            return None
        far = _zm_only_far(relaxed)
        if far:
            return 'its linear relaxation', far
    finally:
        relaxed.dispose()
    return _zm_far_choice()

def _zm_only_far(lp):
    # The variables past 1e9 at the point of the solved LP lp where it has none within 1e9, else None.
    far = [(v.VarName, x) for v, x in zip(model.getVars(), lp.getAttr('X', lp.getVars())) if abs(x) > 1e9]
    if not far:
        return None
    for v in lp.getVars():
        v.LB, v.UB = max(v.LB, -1e9), min(v.UB, 1e9)
    lp.reset()
    lp.optimize()
    _ZM_SPENT['Runtime'] += lp.Runtime
    return far if lp.Status == GRB.INFEASIBLE else None

def _zm_far_choice():
    # The relaxation's points within 1e9 leave the verdict to the logical constraints: each choice
    # of the binaries that indicator rows hang on (up to six), those rows written where their
    # condition holds and the rest continuous, is an LP (at Gurobi's default settings: without
    # presolve, or with NumericFocus 3, Gurobi has called such an LP infeasible at one of its
    # points). A choice whose points all lie past 1e9 doubts the verdict as the relaxation does.
    binaries = sorted({model.getGenConstrIndicator(c)[0].index for c in model.getGenConstrs()})
    if not binaries or len(binaries) > 6:
        return None
    w = [0.0] * model.NumVars
    for k in range(1 << len(binaries)):
        for j, b in enumerate(binaries):
            w[b] = float(k >> j & 1)
        lp = _zm_rest(w, held='')
        if lp is None:
            return None
        try:
            vs = lp.getVars()
            for b in binaries:
                vs[b].LB = vs[b].UB = w[b]
            lp.setObjective(gp.LinExpr())
            for name in ('FeasibilityTol', 'OptimalityTol', 'Presolve'):
                lp.setParam(name, lp.getParamInfo(name)[-1])
            lp.optimize()
            _ZM_SPENT['Runtime'] += lp.Runtime
            far = _zm_only_far(lp) if lp.Status == GRB.OPTIMAL else None
            if far:
                return 'the linear relaxation of one choice of its logical constraints', far
        finally:
            lp.dispose()
    return None
)";

// Presolve has cut feasible points off indicator rows (w != 0 over w == 1000*x lost x = 1)
// and called feasible programs infeasible (an equality with fractional coefficients under a
// conjunction); without presolve, searches that it ends at once have run on for minutes, and
// one ended in a worse optimum with a proven gap of 0. So presolve stays on, and its answers
// are doubted by a solve without it that is bounded (the first solve's time, at least
// _ZM_DOUBT seconds) and can only improve them: its point replaces the first only where it is
// better and holds. That solve gets no cutoff: a cutoff prunes by the solver's tolerances, and
// has pruned the optimum with it. An optimum over rows of whole numbers alone is not doubted
// (_zm_whole_rows): the doubt cost ordinary models (a fixed charge, one machine) two to eight
// times their solve, and found nothing there.
constexpr const char* kRun = R"(
_ZM_DOUBT = 0.5
# Whether some solve called the model unbounded (or infeasible or unbounded): an optimum found
# by another one stands only once no point far beyond it exists.
_ZM_NO_BOUND = [False]
# _zm_beyond's verdict where the rows floor the objective and a point that holds lies far beyond:
# that point, a better answer to search on from (_zm_loose)
_ZM_FARTHER = -1
# Why the last verdict "unbounded" is not certified (no ray holds as written), or None.
_ZM_RAYLESS = [None]

def _zm_first():
    # The first solve's status. A MIP whose objective has no floor in its rows may be unbounded,
    # which a search with presolve has failed to tell for a whole minute, where one with numerical
    # care told at once (a free integer voiding an implication): its search is bounded, and where
    # it ends there, that one runs for as long, then the first again for what is left. The second
    # one's "infeasible" does not stand against a point the first found.
    if _ZM_FLOOR or not model.IsMIP:
        return _zm_solve()[0]
    status, short = _zm_solve(_ZM_DOUBT)
    if not short:
        return status
    found, focus = model.SolCount > 0, model.Params.NumericFocus
    model.reset()
    status, short = _zm_solve(max(_ZM_DOUBT, _ZM_SPENT['Runtime']), NumericFocus=3)
    model.setParam('NumericFocus', focus)
    if not short and not (found and status == GRB.INFEASIBLE):
        return status
    if model.SolCount > 0:
        # Neither search ended, and the best point puts an integer past 2e9: Gurobi's search has
        # found ever farther points there (4.8e28) and run on without end, where the model was
        # unbounded. A point that holds and is better by a wide step shows it so (_zm_beyond);
        # otherwise the search goes on.
        point = _zm_point()
        whole = model.getAttr('VType', model.getVars())
        if point[0] is None and any(abs(v) > _ZM_FAR_INTEGER for v, t in zip(point[1], whole) if t in 'BI'):
            if _zm_beyond(point)[0] == GRB.UNBOUNDED:
                return GRB.UNBOUNDED
    model.reset()
    return _zm_solve()[0]

def _zm_whole_rows():
    # Whether every row, linear or indicator, has whole coefficients and a whole right-hand side,
    # each below 1e6 in size, and no other general or quadratic constraint stands. Presolve's
    # faults on indicator rows all came from a strictness margin or fractional coefficients, which
    # its tolerances blur (x >= 1e-8 read as x >= 0); on rows of whole numbers every threshold
    # lies a whole unit from the next, and an optimum found with presolve stands.
    if model.NumQConstrs or model.NumSOS:
        return False
    whole = lambda values: all(abs(v) < 1e6 and float(v).is_integer() for v in values)
    cs = model.getConstrs()
    try:
        import numpy as np
        data = model.getA().data
        rows = bool(np.all((np.abs(data) < 1e6) & (data == np.rint(data))))
    except ImportError:  # the matrix needs SciPy: row by row
        rows = all(whole([r.getCoeff(k) for k in range(r.size())]) for r in map(model.getRow, cs))
    if not (rows and whole(model.getAttr('RHS', cs) if cs else [])):
        return False
    for c in model.getGenConstrs():
        if c.GenConstrType != GRB.GENCONSTR_INDICATOR:
            return False
        _, _, r, _, rhs = model.getGenConstrIndicator(c)
        if not whole([r.getCoeff(k) for k in range(r.size())] + [rhs, r.getConstant()]):
            return False
    return True

def _zm_run():
    # The status and the point that stands (see _zm_point), or None.
    status = _zm_first()
    doubt = max(_ZM_DOUBT, _ZM_SPENT['Runtime'])
    if status == GRB.INF_OR_UNBD:
        # Without the reductions that cannot tell the two apart; past the bound, the solve
        # without objective below does; as it does where that solve fails on the numbers (Gurobi
        # has, on an unbounded model over rows of 2e7*x2 and 0.001*x1).
        _ZM_NO_BOUND[0] = True
        status, short = _zm_solve(doubt, DualReductions=0)
        if short or status == GRB.NUMERIC:
            status = GRB.INF_OR_UNBD
    if status == GRB.UNBOUNDED and _ZM_FLOOR:
        # No ray exists where the rows floor the objective: the verdict is presolve's, which has
        # called such a model unbounded with its optimum in hand. A solve without it decides; the
        # verdict still has the optimum checked for a point far beyond.
        _ZM_NO_BOUND[0] = True
        model.reset()
        status, _ = _zm_solve(Presolve=0)
    if status == GRB.INFEASIBLE and model.IsMIP and _ZM_DOUBT_PRESOLVE:
        # (only where presolve has been seen wrong: indicator rows; rows that weigh integer
        # columns heavily get the second look, which refutes it too. An ordinary integer program
        # proven infeasible is not proven again at the cost of a second solve as long.)
        model.reset()
        status, short = _zm_solve(doubt, Presolve=0)
        if status == GRB.TIME_LIMIT and model.SolCount == 0:
            return GRB.INFEASIBLE, None  # nothing found within the bound: presolve's answer stands
        if short:
            status, _ = _zm_solve()
        if status == GRB.INFEASIBLE:
            # both called it infeasible: a search for any point without presolve, bounded as the
            # doubting one, has found one that holds as written (x2 near 9e9 beside rows of
            # 5e7*x1 and 0.001*x2), which refutes them
            objective = model.getObjective()
            model.setObjective(gp.LinExpr())
            model.reset()
            if _zm_solve(doubt, Presolve=0)[0] == GRB.INFEASIBLE:
                _zm_careful_point(doubt)
            found = _zm_point() if model.SolCount > 0 else None
            model.setObjective(objective)
            model.update()
            if found is not None and found[0] is None:
                better = (None, found[1], _zm_value(objective, found[1]) + 0.0, None)
                if not _ZM_FLOOR:
                    return _zm_loose(better)
                return GRB.OPTIMAL, ('holds, but the solves called the model infeasible',) + better[1:]
    elif status == GRB.OPTIMAL and _ZM_DOUBT_PRESOLVE and model.IsMIP and not _zm_whole_rows():
        point = _zm_point()
        if point[0] is None:
            sense = model.ModelSense
            model.reset()
            # The point that holds starts the search, which then closes the rest of the MIP gap:
            # its verdict decides nothing, as only a better point that holds counts.
            model.setAttr('Start', model.getVars(), point[1])
            gap, focus = model.Params.MIPGap, model.Params.NumericFocus
            status, short = _zm_solve(doubt, Presolve=0, MIPGap=0, NumericFocus=3)
            model.setParam('MIPGap', gap)
            model.setParam('NumericFocus', focus)
            if status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
                _ZM_NO_BOUND[0] = True
            better = _zm_point() if model.SolCount > 0 else None
            if better is None or better[0] is not None or (point[2] - better[2]) * sense <= _zm_tie(point[2]):
                return GRB.INTERRUPTED if status == GRB.INTERRUPTED else GRB.OPTIMAL, point
            # A better point within the first answer's MIP gap stands as the optimum; one beyond
            # it shows presolve wrong, and its search goes on to the end.
            if status != GRB.OPTIMAL and (point[2] - better[2]) * sense <= model.Params.MIPGap * abs(point[2]):
                return GRB.INTERRUPTED if status == GRB.INTERRUPTED else GRB.OPTIMAL, better
            if short:
                status, _ = _zm_solve()
            if status in _ZM_STOPS:
                return _zm_stopped(status, better)
            if status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
                return _zm_loose(better)
            if status != GRB.OPTIMAL:
                # Two solves that disagree, one of them with a point that holds: no optimum is
                # proven.
                return GRB.OPTIMAL, (f'holds, but the solve without presolve then ended with status {status}',
                                     better[1], better[2], better[3])
    if status in _ZM_STOPS:
        return _zm_stopped(status)
    if status != GRB.OPTIMAL:
        return status, None
    point = _zm_point()
    if point[0] is None:
        return status, point
    # A point that breaks the model: solved again from scratch (not from the broken point's
    # basis) without presolve, with numerical care and the tightest tolerances.
    model.reset()
    status, _ = _zm_solve(Presolve=0, NumericFocus=3, FeasibilityTol=_ZM_TIGHT, IntFeasTol=_ZM_TIGHT)
    if status in _ZM_STOPS:
        return _zm_stopped(status, point)
    if status != GRB.OPTIMAL:
        return status, None
    point = _zm_point()
    if point[0] is None or not model.IsMIP:
        return status, point
    return _zm_repair(point)

def _zm_careful(point):
    # An optimum of a MIP whose objective has no floor in its rows may hide a ray: on one
    # thread, Gurobi has called a model unbounded in a free integer optimal, with presolve and
    # without it (at two different values), where a solve with numerical care called it
    # unbounded at its root. That solve, bounded as the doubting one; an unbounded verdict of
    # it is settled as any other, by a point far beyond the optimum. A stop by Ctrl-C is kept.
    focus = model.Params.NumericFocus
    model.reset()
    status, _ = _zm_solve(max(_ZM_DOUBT, _ZM_SPENT['Runtime']), Presolve=-1, NumericFocus=3)
    model.setParam('NumericFocus', focus)
    if status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
        _ZM_NO_BOUND[0] = True
    return GRB.INTERRUPTED if status == GRB.INTERRUPTED else GRB.OPTIMAL, point

def _zm_beyond(point, step=None):
    # Some solve called the model unbounded while another found this optimum: a point that
    # holds and is better by a wide step (by default 1 + its size) shows the model unbounded;
    # none shows the optimum.
    objective, sense = model.getObjective(), model.ModelSense
    step = 1.0 + abs(point[2]) if step is None else step
    model.setObjective(gp.LinExpr())
    row = model.addConstr(sense * objective <= sense * point[2] - step, name='_zm_beyond')
    model.reset()
    status, _ = _zm_solve(Presolve=-1, DualReductions=1)
    if status == GRB.INF_OR_UNBD:
        status = GRB.INFEASIBLE  # nothing is unbounded without an objective
    if status == GRB.INFEASIBLE:
        # "No point beyond" blesses the answer: confirmed without presolve and with numerical
        # care, which found one (x3 = 363999998 over rows weighing it 0.5 beside 2e7) where the
        # solve with presolve called the row infeasible.
        focus = model.Params.NumericFocus
        model.reset()
        status, _ = _zm_solve(Presolve=0, NumericFocus=3)
        model.setParam('NumericFocus', focus)
        if status == GRB.INF_OR_UNBD:
            status = GRB.INFEASIBLE
    far = _zm_point() if model.SolCount > 0 else None
    found = far is not None and far[0] is None
    past = False
    if not found and status == GRB.OPTIMAL and model.SolCount > 0:
        # Its point broke the model as written a hair past a threshold (x = 2 where y <= 2e7 over
        # y == 10000000*x, off by the margin): one more search, beyond that point by the step.
        # Finding none there proves nothing of the points between.
        reach = _zm_value(objective, model.getAttr('X', model.getVars()))
        model.remove(row)
        row = model.addConstr(sense * objective <= sense * reach - step, name='_zm_beyond')
        model.reset()
        status, _ = _zm_solve(Presolve=-1, DualReductions=1)
        far = _zm_point() if model.SolCount > 0 else None
        found = far is not None and far[0] is None
        past = True
    model.remove(row)
    model.setObjective(objective, sense)
    model.update()  # getObjective() reads the objective as of the last update
    if found and _ZM_FLOOR:
        # Where the rows floor the objective, that point shows the optimum wrong, not a ray.
        return _ZM_FARTHER, (None, far[1], _zm_value(objective, far[1]) + 0.0, None)
    if found:
        # A point far beyond is no ray: the optimum may lie farther still (x1 = 70000000198 over
        # rows of 5e7*x1 beside 0.005*x1). A ray that holds as written from it shows the model
        # unbounded; without one the verdict says it is not certified.
        shown = _zm_ray((None, far[1], _zm_value(objective, far[1]) + 0.0, None))
        _ZM_RAYLESS[0] = None if shown is not None and shown[0] else (
            f'The verdict UNBOUNDED is not certified: a solve called the model unbounded, and a point that holds as '
            f'written beats the best answer found by more than {step!r}, but no ray that holds as written was found '
            f'from it, so the model may have an optimum beyond that point; bounds on the variables the objective '
            f'weighs avoid it')
        return GRB.UNBOUNDED, None
    if status == GRB.INFEASIBLE and not past:
        return GRB.OPTIMAL, point
    if status in _ZM_STOPS:
        return status, point  # the time limit, or Ctrl-C: this search has no bound of its own
    # Neither a point that holds beyond it nor a proof of none (its point broke the model as
    # written): no time limit ended it, and the answer is not proven, unless a ray that holds as
    # written from it shows the model unbounded.
    if _ZM_FLOOR:
        return GRB.OPTIMAL, ('holds, but the solves called the model unbounded, which its rows rule out',
                             point[1], point[2], point[3])
    if _zm_shows_ray(point):
        return GRB.UNBOUNDED, None
    return GRB.OPTIMAL, (f'holds, but a solve called the model unbounded, and the search for a point that beats it by '
                         f'{step!r} ended with status {status} without one that holds: the model may be unbounded',
                         point[1], point[2], point[3])

def _zm_ray_of(lp):
    # Solves an LP made for _zm_ray at the tightest tolerances, without presolve (and disposes of
    # it): its status, with its ray where it is unbounded and its point where it is optimal.
    try:
        for name, value in (('InfUnbdInfo', 1), ('DualReductions', 0), ('FeasibilityTol', _ZM_TIGHT),
                            ('OptimalityTol', _ZM_TIGHT), ('Presolve', 0)):
            lp.setParam(name, value)
        lp.optimize()
        _ZM_SPENT['Runtime'] += lp.Runtime
        _ZM_SPENT['IterCount'] += lp.IterCount
        if lp.Status in (GRB.UNBOUNDED, GRB.OPTIMAL):
            return lp.Status, lp.getAttr('UnbdRay' if lp.Status == GRB.UNBOUNDED else 'X', lp.getVars())
        return lp.Status, None
    except gp.GurobiError:  # no ray to read
        return None, None
    finally:
        lp.dispose()

def _zm_ray_holds(ray, w):
    # Whether the ray shows the model unbounded from the point w (which holds): it moves each
    # column within its bounds, the integer ones by whole steps (scaled so that the least is
    # one), keeps every row w meets to within the rounding of its terms, and improves the
    # objective by more than that; and the columns it moves. None for no ray, or one whose
    # integer steps cannot all be whole. A ray that fails so is tried once more without its
    # parts below 1e-6 of its largest: an LP's ray along a row's edge (x1 by 2, x3 by -4e-11 under
    # 1e8*x3 + 0.002*x1) breaks another row (0.002*x3 >= ...) that the ray of x1 alone keeps.
    top = max([abs(r) for r in ray] + [0.0])
    first = _zm_ray_keeps([r / top if abs(r) > 1e-12 * top else 0.0 for r in ray], w)
    if first is not None and first[0]:
        return first
    trimmed = [r / top if abs(r) > 1e-6 * top else 0.0 for r in ray]
    if any(r == 0.0 and abs(q) > 1e-12 * top for r, q in zip(trimmed, ray)):
        second = _zm_ray_keeps(trimmed, w)
        if second is not None and second[0]:
            return second
    return first

def _zm_ray_keeps(ray, w):
    # _zm_ray_holds for a ray scaled to a largest part of 1.
    vs, objective = model.getVars(), model.getObjective()
    moved = [v.VarName for v, r in zip(vs, ray) if r]
    if not moved:
        return None
    whole = model.getAttr('VType', vs)
    steps = [abs(r) for r, t in zip(ray, whole) if r and t in 'BI']
    if steps:
        ray = [r / min(steps) for r in ray]
        if any(r and t in 'BI' and abs(r - round(r)) > 1e-9 * abs(r) for r, t in zip(ray, whole)):
            return None
        ray = [float(round(r)) if t in 'BI' else r for r, t in zip(ray, whole)]
    for r, lo, up in zip(ray, model.getAttr('LB', vs), model.getAttr('UB', vs)):
        if r and ((r < 0 and lo > -1e30) or (r > 0 and up < 1e30)):
            return False, moved
    rows = [(model.getRow(c), c.Sense) for c in model.getConstrs()]
    for c in model.getGenConstrs():
        b, on, e, sense, _ = model.getGenConstrIndicator(c)
        if round(w[b.index]) == on:
            rows.append((e, sense))
    for e, sense in rows:
        change, room = _zm_value(e, ray) - e.getConstant(), _zm_room(_zm_size(e, ray) - abs(e.getConstant()))
        if (sense != GRB.GREATER_EQUAL and change > room) or (sense != GRB.LESS_EQUAL and change < -room):
            return False, moved
    gain = model.ModelSense * (_zm_value(objective, ray) - objective.getConstant())
    return gain < -_zm_room(_zm_size(objective, ray) - abs(objective.getConstant())), moved

def _zm_shows_ray(point, shown=None):
    # Whether a ray that holds as written from point shows the model unbounded (the search's
    # finding `shown`, where made already): such a verdict is certified, whatever doubt an
    # earlier one left.
    shown = _zm_ray(point) if shown is None else shown
    if shown is not None and shown[0]:
        _ZM_RAYLESS[0] = None
        return True
    return False

def _zm_ray(point, held=None):
    # Gurobi's optimality tolerance (1e-6) takes a cost of 5e-7 on a free column for none, and has
    # answered an optimum where that column runs on without end, under the answer's integer choice
    # or another. With the integers held at the point (which holds), the LP at the tightest
    # optimality tolerance (`held`: its status and values, where solved already); where that is
    # bounded, the LP of its binaries alone held, then the relaxation (integers continuous,
    # indicator rows dropped), whose ray is kept
    # from the indicator rows it breaks by holding their binaries off, in a search for a point
    # that holds, bounded as the doubting solve. A ray that holds from its point (_zm_ray_holds)
    # shows the model unbounded. None where no LP is unbounded (or none can tell); otherwise
    # whether a ray holds so, and the columns it moves.
    if model.NumQConstrs or not isinstance(model.getObjective(), gp.LinExpr):
        return None
    if any(c.GenConstrType != GRB.GENCONSTR_INDICATOR for c in model.getGenConstrs()):
        return None
    if held is None:
        rest = _zm_rest(point[1])
        held = (None, None) if rest is None else _zm_ray_of(rest)
    if held[0] == GRB.UNBOUNDED:
        return _zm_ray_holds(held[1], point[1])
    if not model.IsMIP:
        return None
    if 'I' in model.getAttr('VType', model.getVars()):
        # the point's choice of the binaries, its other integers free: a ray there keeps every row
        # the point meets (u16 rising where (u16 >= 2) => ... holds at the point)
        choice = _zm_rest(point[1], 'B')
        status, ray = (None, None) if choice is None else _zm_ray_of(choice)
        if status == GRB.UNBOUNDED:
            shown = _zm_ray_holds(ray, point[1])
            if shown is not None and shown[0]:
                return shown
    left = max(_ZM_DOUBT, _ZM_SPENT['Runtime'])
    if _ZM_LIMIT is not None:
        left = min(left, _ZM_LIMIT - (_zm_time.monotonic() - _ZM_START))
    if left <= 0:
        return None
    relaxed = model.relax()
    relaxed.setParam('TimeLimit', left)
    status, ray = _zm_ray_of(relaxed)
    if status != GRB.UNBOUNDED:
        return None
    # from the point itself where the ray keeps the rows it meets; else from one the search finds
    # (which has called such rows infeasible where the point held)
    shown = _zm_ray_holds(ray, point[1])
    if shown is None or shown[0]:
        return shown
    copy = model.copy()
    try:
        cvs = copy.getVars()
        for c in copy.getGenConstrs():
            b, on, e, sense, _ = copy.getGenConstrIndicator(c)
            change = _zm_value(e, ray) - e.getConstant()
            if (sense != GRB.GREATER_EQUAL and change > 0) or (sense != GRB.LESS_EQUAL and change < 0):
                cvs[b.index].LB = cvs[b.index].UB = 1 - on
        copy.setObjective(gp.LinExpr())
        copy.setParam('TimeLimit', left)
        copy.optimize()
        _ZM_SPENT['Runtime'] += copy.Runtime
        w = _zm_rounded(copy.getAttr('X', cvs)) if copy.SolCount > 0 else None
    finally:
        copy.dispose()
    if w is None or _zm_break(w) is not None:
        return None
    return _zm_ray_holds(ray, w)

def _zm_tight(point):
    # The answer with its integer choice solved again at the tightest optimality tolerance (see
    # _zm_rest): a better point there that holds replaces it (a cost of 5e-7 left 7613.7 on a
    # column in no row); where the rows do not floor the objective, it is checked for a ray
    # (_zm_ray): one that holds turns it into "unbounded"; one that does not leaves it standing,
    # with a warning naming the columns to bound.
    objective, sense = model.getObjective(), model.ModelSense
    if model.NumQConstrs or not isinstance(objective, gp.LinExpr):
        return GRB.OPTIMAL, point
    rest = _zm_rest(point[1])
    if rest is None:
        return GRB.OPTIMAL, point
    held = _zm_ray_of(rest)
    if held[0] == GRB.OPTIMAL and model.IsMIP:
        whole = model.getAttr('VType', model.getVars())
        w = [wv if t in 'BI' else xv + 0.0 for xv, wv, t in zip(held[1], point[1], whole)]
        value = _zm_value(objective, w) + 0.0
        if (point[2] - value) * sense > _zm_tie(point[2]) and _zm_break(w) is None:
            point = (None, w, value, point[3])
    if _ZM_FLOOR:
        return GRB.OPTIMAL, point
    shown = _zm_ray(point, held)
    if shown is None:
        return GRB.OPTIMAL, point
    if _zm_shows_ray(point, shown):
        return GRB.UNBOUNDED, None
    names = ', '.join(repr(n) for n in shown[1][:5]) + (f' and {len(shown[1]) - 5} more' if len(shown[1]) > 5 else '')
    _ZM_WARNINGS.append(f'Gurobi\'s LP at the tightest tolerances is unbounded along {names}, by a ray that does not '
                        f'hold as the model is written: the model may be unbounded, so this answer may be wrong; '
                        f'bounds on those variables avoid it')
    return GRB.OPTIMAL, point

def _zm_loose(better):
    # A solve called the model unbounded (or infeasible or unbounded) once it had found `better`,
    # a point that holds and beats the first answer, so no optimum is proven. A point that holds
    # far beyond it shows the model unbounded; where none exists, the objective is bounded there,
    # and a solve under that floor gives the optimum: it stands where it holds and is no worse.
    _ZM_NO_BOUND[0] = True
    step = 1.0 + abs(better[2])
    status, point = _zm_beyond(better, step)
    for k in range(8):
        # Where the rows floor the objective, each point far beyond is a better answer: the
        # search goes on from it, each time 4 times farther, as the searches find points just
        # past their row (Gurobi has called such a model unbounded with presolve and without,
        # its optimum at -1.6e11, the first point that held at 1e9). The floor below covers
        # whatever a long step passes over.
        if status != _ZM_FARTHER:
            break
        better = point
        step = 4.0 ** (k + 1) * (1.0 + abs(better[2]))
        status, point = _zm_beyond(better, step)
    if status == _ZM_FARTHER:
        return GRB.OPTIMAL, ('holds, but a point that holds is better by more than ' + repr(step),
                             better[1], better[2], better[3])
    if status != GRB.OPTIMAL or point[0] is not None:
        return status, point  # (a search beyond that settled nothing: the floor below would bless it)
    objective, sense = model.getObjective(), model.ModelSense
    floor = model.addConstr(sense * objective >= sense * better[2] - step, name='_zm_floor')
    model.reset()
    gap = model.Params.MIPGap
    status, _ = _zm_solve(Presolve=0, MIPGap=0)
    model.setParam('MIPGap', gap)
    # Read before the floor goes: removing it drops the solve's point.
    found = None
    if status in _ZM_STOPS:
        answer = _zm_stopped(status, better)
    else:
        found = _zm_point() if status == GRB.OPTIMAL else None
        if found is not None and found[0] is None and (found[2] - better[2]) * sense <= _zm_tie(better[2]):
            answer = GRB.OPTIMAL, found
        else:
            answer = GRB.OPTIMAL, (f'holds, but the solve without presolve under the bound it shows ended with status '
                                   f'{status}' + ('' if found is None or found[0] is None else ' at a point that ' + found[0]),
                                   better[1], better[2], better[3])
    model.remove(floor)
    model.update()  # a copy keeps a row removed since the last update
    if found is not None and answer[1] is found and (found[2] - better[2]) * sense + step <= _zm_tie(found[2]):
        # An optimum on the floor is the floor's, not the model's: it holds and beats `better`
        # by the whole step, which _zm_beyond missed. A ray at it shows the model unbounded;
        # otherwise neither point is an optimum.
        if _zm_shows_ray(found):
            return GRB.UNBOUNDED, None
        return GRB.OPTIMAL, (f'holds, but a point that holds is better by {step!r}, which no solve settled'
                             + ('' if _ZM_FLOOR else ': the model may be unbounded'), better[1], better[2], better[3])
    if answer[0] == GRB.OPTIMAL and answer[1][0] is not None and not _ZM_FLOOR:
        # no optimum came of it (Gurobi has called the rows under that bound infeasible, `better`
        # itself meeting them): a ray that holds as written from `better` still shows the model
        # unbounded
        if _zm_shows_ray(better):
            return GRB.UNBOUNDED, None
    return answer

def _zm_settle():
    # "Unbounded" (a ray, which says nothing of feasibility) or "infeasible or unbounded": a
    # solve without objective tells the two apart, by a point that holds. The status, and a
    # point where the rows floor the objective, so that no ray exists.
    objective = model.getObjective()
    model.setObjective(gp.LinExpr())
    model.reset()
    status, _ = _zm_solve(Presolve=-1)
    if status == GRB.INF_OR_UNBD:
        status = GRB.INFEASIBLE  # nothing is unbounded without an objective
    if status == GRB.INFEASIBLE and model.IsMIP:
        model.reset()
        bound = max(_ZM_DOUBT, model.Runtime)
        status, _ = _zm_solve(bound, Presolve=0)
        if status == GRB.INFEASIBLE:
            status = _zm_careful_point(bound)
        if status == GRB.TIME_LIMIT and model.SolCount == 0:
            return GRB.INFEASIBLE, None
    if model.SolCount > 0 and _zm_point()[0] is not None:
        # As a broken optimum is: at the tightest tolerances too (a point a hair past a
        # strictness margin, 2.4e-9 on a row of 3*x, left the verdict open on an unbounded model)
        tolerances = model.Params.FeasibilityTol, model.Params.IntFeasTol
        model.reset()
        status, _ = _zm_solve(Presolve=0, NumericFocus=3, FeasibilityTol=_ZM_TIGHT, IntFeasTol=_ZM_TIGHT)
        model.setParam('FeasibilityTol', tolerances[0])
        model.setParam('IntFeasTol', tolerances[1])
    if model.SolCount > 0:
        point = _zm_point()
        if point[0] is not None:
            return GRB.INF_OR_UNBD, None
        # Feasible; a ray is shown only by a point that holds far beyond this one (Gurobi has
        # called a model unbounded whose row over the objective's terms floors it, where no ray
        # exists), and where none exists the solve under the floor that shows gives the optimum.
        model.setObjective(objective)
        model.update()
        return _zm_loose((None, point[1], _zm_value(objective, point[1]) + 0.0, None))
    if status == GRB.INF_OR_UNBD:
        return GRB.INFEASIBLE, None
    if status == GRB.INFEASIBLE or status in _ZM_STOPS:
        return status, None
    return GRB.INF_OR_UNBD, None

_ZM_START = results_container.get('time_limit_from', _zm_time.monotonic())
_zm_on_grid()
_ZM_FLOOR = _zm_floor()
_ZM_STEP[0] = _zm_step() if model.IsMIP else 0.0
_zm_status, _zm_answer = _zm_run())";

// Programs with logical forms: rows that the strictness margin decides, with terms so large
// beside it that the solver's tolerances decide them instead.
constexpr const char* kDelicate = R"(
# Terms this large beside the strictness margin leave a comparison to the solver's tolerances:
# Gurobi's defaults have answered 1 for 4 on 1000*w != 7 over w == 1000000*x + 0.5*y (x up to
# 4, terms up to 4e9); without presolve and with its most careful numerics, 4.
_ZM_DELICATE = 1e7
_ZM_WARNED_ROWS = set()

def _zm_delicate(status, point):
    # Where a row the margin decides has terms up to _ZM_DELICATE (at the point or at their
    # variables' ranges): a warning names it and its line, and one more solve with the settings
    # that hold there, bounded as the doubting one, gives its point where it is better and holds.
    vs = model.getVars()
    lo, up = _zm_ranges(model.getAttr('LB', vs), model.getAttr('UB', vs))
    w, sense = point[1], model.ModelSense
    seen = {}
    for row, name, line in _ZM_MARGINS:
        size = abs(row.getConstant())
        for k in range(row.size()):
            j = row.getVar(k).index
            reach = max([abs(w[j])] + [abs(b) for b in (lo[j], up[j]) if abs(b) < GRB.INFINITY])
            size += abs(row.getCoeff(k)) * reach
        if size >= _ZM_DELICATE:
            seen[name, line] = max(size, seen.get((name, line), 0.0))
    if not seen:
        return status, point
    for (name, line), size in seen.items():
        if (name, line) in _ZM_WARNED_ROWS:
            continue
        _ZM_WARNED_ROWS.add((name, line))
        at = '' if line is None else f' (line {line})'
        # Past about 3e8 the terms' rounding errors alone outgrow a tenth of the margin: no point
        # in double precision can show on which side of it a value lies.
        lost = ('; their rounding errors exceed a tenth of the margin, so this answer may be wrong'
                if _zm_room(size) >= _ZM_EPS / 10 else '')
        _ZM_WARNINGS.append(f'the logical constraint {name!r}{at} compares terms up to {size:.3g} with a margin of '
                            f'{_ZM_EPS:g}: the solver\'s tolerances decide it, so the model was also solved without '
                            f'presolve and with NumericFocus 3{lost}')
    model.reset()
    status, short = _zm_solve(max(_ZM_DOUBT, _ZM_SPENT['Runtime']), Presolve=0, NumericFocus=3)
    if status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
        _ZM_NO_BOUND[0] = True
    better = _zm_point() if model.SolCount > 0 else None
    if better is None or better[0] is not None or (point[2] - better[2]) * sense <= _zm_tie(point[2]):
        return GRB.OPTIMAL, point
    # A better point: the first answer was no optimum, and this search goes on to its end.
    if short:
        status, _ = _zm_solve()
    found = _zm_point() if status == GRB.OPTIMAL else None
    if found is not None and found[0] is None:
        return GRB.OPTIMAL, found
    if status in _ZM_STOPS:
        return _zm_stopped(status, better)
    if status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
        return _zm_loose(better)
    return GRB.OPTIMAL, (f'holds, but the solve without presolve then ended with status {status}'
                         + ('' if found is None else ' at a point that ' + found[0]), better[1], better[2], better[3])

if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and model.IsMIP:
    _zm_status, _zm_answer = _zm_delicate(_zm_status, _zm_answer))";

// Rows that weigh integer columns by 1e6 or more: Gurobi's presolve, its usual tolerances and a
// search started from the first answer have each been seen to miss the optimum of such rows (3
// for 12 where x0 weighs 1e9), or to call a feasible model infeasible. An answer there gets a
// second look: solves without a start, two without presolve (at the tightest tolerances, and at
// a looser integrality tolerance), one with it and numerical care, and one with it whose search
// seeks to prove the bound (MIPFocus 3: it alone found the optimum of two integer programs over
// terms of 5e9, where the others proved worse points optimal), each bounded as the doubting
// solve. The best of their points that holds as written replaces an optimum where it is
// better, and refutes "infeasible" (or a check's ERROR) where no look found a better point,
// holding or not: the looser look solves a relaxation. Where one did, no optimum is proven, and
// the answer says so. An optimum then gets a look below it.
constexpr const char* kSecondLook = R"(
_ZM_HEAVY = 1e6
# Each look sets all it depends on: the solves before it may have left numerical care on, under
# which the tightest look has called such a model infeasible.
_ZM_LOOKS = ({'Presolve': 0, 'NumericFocus': 0, 'FeasibilityTol': _ZM_TIGHT, 'IntFeasTol': _ZM_TIGHT, 'IntegralityFocus': 1, 'MIPFocus': 0},
             {'Presolve': 0, 'NumericFocus': 0, 'FeasibilityTol': 1e-6, 'IntFeasTol': 1e-4, 'IntegralityFocus': 0, 'MIPFocus': 0},
             {'Presolve': -1, 'NumericFocus': 3, 'FeasibilityTol': 1e-6, 'IntFeasTol': _ZM_TIGHT, 'IntegralityFocus': 1, 'MIPFocus': 0},
             {'Presolve': -1, 'NumericFocus': 0, 'FeasibilityTol': 1e-6, 'IntFeasTol': _ZM_TIGHT, 'IntegralityFocus': 1, 'MIPFocus': 3})
_ZM_OWN = {'Presolve': -1, 'NumericFocus': 0, 'FeasibilityTol': 1e-6, 'IntFeasTol': 1e-5, 'IntegralityFocus': 0, 'MIPFocus': 0}

def _zm_heavy():
    # Whether a linear or indicator row weighs an integer column by _ZM_HEAVY or more. A 0/1
    # column weighs in a linear row only as much as the rest of the row can move over the bounds
    # (those of one-column rows too), as presolve tightens it: beside x <= cap, x <= 1000000*y is
    # an M of cap.
    vs = model.getVars()
    whole = [t in 'BI' for t in model.getAttr('VType', vs)]
    if not any(whole):
        return False
    rows = []
    if model.NumConstrs:
        try:
            a = model.getA().tocsr()
            if any(whole[j] and abs(c) >= _ZM_HEAVY for j, c in zip(a.indices.tolist(), a.data.tolist())):
                import numpy as np
                lo, up = np.array(model.getAttr('LB', vs), dtype=float), np.array(model.getAttr('UB', vs), dtype=float)
                cs = model.getConstrs()
                sense, rhs = np.array(model.getAttr('Sense', cs)), np.array(model.getAttr('RHS', cs), dtype=float)
                row_lo = np.where(sense == '<', -np.inf, rhs)
                row_up = np.where(sense == '>', np.inf, rhs)
                coo = a.tocoo()
                r, j, v = coo.row, coo.col, coo.data
                for _ in range(3):  # the bounds the rows imply, as presolve finds them
                    with np.errstate(invalid='ignore'):
                        least, most = np.where(v > 0, v * lo[j], v * up[j]), np.where(v > 0, v * up[j], v * lo[j])
                        fl, fm = np.isfinite(least), np.isfinite(most)
                        sl = np.bincount(r[fl], least[fl], minlength=a.shape[0])
                        sm = np.bincount(r[fm], most[fm], minlength=a.shape[0])
                        ol, om = np.bincount(r[~fl], minlength=a.shape[0]), np.bincount(r[~fm], minlength=a.shape[0])
                        ok = np.isfinite(row_up[r]) & (ol[r] - ~fl == 0)
                        end = (row_up[r] - np.where(fl, sl[r] - least, sl[r])) / v
                        np.minimum.at(up, j[ok & (v > 0)], end[ok & (v > 0)] + 1e-9 * np.abs(end[ok & (v > 0)]))
                        np.maximum.at(lo, j[ok & (v < 0)], end[ok & (v < 0)] - 1e-9 * np.abs(end[ok & (v < 0)]))
                        ok = np.isfinite(row_lo[r]) & (om[r] - ~fm == 0)
                        end = (row_lo[r] - np.where(fm, sm[r] - most, sm[r])) / v
                        np.maximum.at(lo, j[ok & (v > 0)], end[ok & (v > 0)] - 1e-9 * np.abs(end[ok & (v > 0)]))
                        np.minimum.at(up, j[ok & (v < 0)], end[ok & (v < 0)] + 1e-9 * np.abs(end[ok & (v < 0)]))
                with np.errstate(invalid='ignore'):
                    share = np.abs(coo.data) * (up[coo.col] - lo[coo.col])
                span = np.bincount(coo.row, np.nan_to_num(share, nan=np.inf), minlength=a.shape[0])
                for i, j, v, own in zip(coo.row.tolist(), coo.col.tolist(), coo.data.tolist(), share.tolist()):
                    if whole[j] and abs(v) >= _ZM_HEAVY and not (lo[j] >= 0 and up[j] <= 1 and span[i] - own < _ZM_HEAVY):
                        return True
        except ImportError:  # the matrix needs SciPy: row by row
            rows = [model.getRow(c) for c in model.getConstrs()]
    rows += [model.getGenConstrIndicator(c)[2] for c in model.getGenConstrs() if c.GenConstrType == GRB.GENCONSTR_INDICATOR]
    return any(whole[r.getVar(k).index] and abs(r.getCoeff(k)) >= _ZM_HEAVY for r in rows for k in range(r.size()))

def _zm_look(status, point):
    # The answer after the looks: an optimum that holds (answered), or "infeasible" or a point
    # the checks refused (refutable).
    answered = status == GRB.OPTIMAL and point[0] is None
    vs, sense = model.getVars(), model.ModelSense
    kept = {name: model.getParamInfo(name)[2] for name in _ZM_LOOKS[0]}
    bound = max(_ZM_DOUBT, _ZM_SPENT['Runtime'])
    below = lambda a, b: (b - a) * sense > _zm_tie(b)
    best, ended, lowest, unsettled = None, GRB.OPTIMAL, None, None
    for look in _ZM_LOOKS:
        model.reset()
        model.setAttr('Start', vs, [GRB.UNDEFINED] * len(vs))
        try:
            to = best if best is not None else point if answered else None
            better = lambda: model.SolCount > 0 and (to is None or below(model.ObjVal, to[2]))
            found, short = _zm_solve(bound, **look)
            if short and better() and _ZM_FLOOR:
                # A better point: the answer was no optimum, and this search goes on to its end.
                found, short = _zm_solve(**look)
            ray = found in (GRB.UNBOUNDED, GRB.INF_OR_UNBD)
            if ray:
                _ZM_NO_BOUND[0] = True
            if ray or short:
                # A better point where a ray may exist (the search may never end, or has called
                # the model unbounded): where it holds, it is settled as an unbounded verdict's is.
                if better():
                    held = _zm_point()
                    if held[0] is None:
                        unsettled = held
                        break
                continue
            if found == GRB.OPTIMAL and (lowest is None or below(model.ObjVal, lowest)):
                lowest = model.ObjVal
            if found in (GRB.OPTIMAL,) + _ZM_STOPS and better():
                held = _zm_point()
                if held[0] is None and (to is None or below(held[2], to[2])):
                    best, ended = held, found
        finally:
            for name, value in kept.items():
                model.setParam(name, value)
        if found == GRB.INTERRUPTED:
            return GRB.INTERRUPTED, best if best is not None else point if answered else None
    objective = model.getObjective()
    if answered and unsettled is None and isinstance(objective, gp.LinExpr) and objective.size():
        # Gurobi's search has been seen to end at a point worse than the optimum under every
        # setting above, where the same search below that point finds it: the answer gets a look
        # below it, with the row that the objective beats it by more than the relative gap of
        # 1e-4, under Gurobi's own settings (the solves before may have left others on).
        to = best if best is not None else point
        row = model.addLConstr(objective, GRB.LESS_EQUAL if sense == GRB.MINIMIZE else GRB.GREATER_EQUAL,
                               to[2] - sense * max(1e-6, 1e-4 * abs(to[2])), name='_zm_below_answer')
        model.reset()
        model.setAttr('Start', vs, [GRB.UNDEFINED] * len(vs))
        try:
            found, short = _zm_solve(bound, **_ZM_OWN)
            if found == GRB.UNBOUNDED or (found == GRB.INF_OR_UNBD and not _ZM_FLOOR):
                # no point below the answer, or a ray: the search beyond it tells which (where the
                # rows floor the objective, no ray exists: "infeasible or unbounded" is no point)
                _ZM_NO_BOUND[0] = True
            if short and _ZM_FLOOR and model.SolCount > 0 and below(model.ObjVal, to[2]):
                # A better point: the answer was no optimum, and this search goes on to its end.
                found, short = _zm_solve(**_ZM_OWN)
            if found in (GRB.OPTIMAL,) + _ZM_STOPS and model.SolCount > 0:
                held = _zm_point()
                if held[0] is None and below(held[2], to[2]):
                    if short:
                        # its own bound ended it, where a ray may exist: settled as an unbounded
                        # verdict's is, never reported as the time limit's
                        unsettled = held
                    else:
                        best, ended = held, found
        finally:
            model.remove(row)
            model.update()
            for name, value in kept.items():
                model.setParam(name, value)
        if found == GRB.INTERRUPTED:
            return GRB.INTERRUPTED, best if best is not None else point
    if unsettled is not None:
        return _zm_loose(unsettled)
    if best is None:
        return status, point
    if ended != GRB.OPTIMAL:
        return ended, best
    if answered or not below(lowest, best[2]):
        return GRB.OPTIMAL, best
    return GRB.OPTIMAL, ('holds as written, but a solve at a looser tolerance found a better point that does not hold '
                         'as written', best[1], best[2], best[3])

_zm_unlooked = _zm_answer
if model.IsMIP and _zm_status in (GRB.OPTIMAL, GRB.INFEASIBLE) and _zm_heavy():
    _zm_status, _zm_answer = _zm_look(_zm_status, _zm_answer))";

// A point the second look put in place of the answer (or of "infeasible") meets the same measure
// of the rows the margin decides: such a point, 1e-11 off a row that a logical row weighs by 1e6,
// refuted Gurobi's right "infeasible" without a word.
constexpr const char* kDelicateAfterLook = R"(
if _zm_answer is not _zm_unlooked and _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and model.IsMIP:
    _zm_status, _zm_answer = _zm_delicate(_zm_status, _zm_answer))";

// Each of these top-level steps reads the _zm_status and _zm_answer that the one before it left,
// so their order matters. _zm_careful may set _ZM_NO_BOUND, which the next test reads. _zm_beyond
// can return the marker _ZM_FARTHER (-1) with a better point; _zm_loose follows at once and turns
// it into a real status, so the report does not have to know the marker. _zm_settle comes after
// both, so an unbounded verdict from any step before it passes through it. The status is tested
// before _zm_answer[0], as other verdicts can leave _zm_answer None.
constexpr const char* kSettle = R"(
if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and model.IsMIP and not (_ZM_FLOOR or _ZM_NO_BOUND[0]):
    _zm_status, _zm_answer = _zm_careful(_zm_answer)
if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and _ZM_NO_BOUND[0]:
    _zm_status, _zm_answer = _zm_beyond(_zm_answer)
    if _zm_status == _ZM_FARTHER:
        _zm_status, _zm_answer = _zm_loose(_zm_answer)
if _zm_status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
    _zm_status, _zm_answer = _zm_settle()
if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and (model.IsMIP or not _ZM_FLOOR):
    _zm_status, _zm_answer = _zm_tight(_zm_answer)
if model.IsMIP:
    _zm_warn_far(_zm_answer if _zm_answer is not None and _zm_answer[1] is not None else None)

results = {})";

// The point's values and objective, then (after the status) the figures of the solves.
constexpr const char* kPoint = R"(
solution = {}
for v, _zm_x in zip(model.getVars(), _zm_answer[1]):
    print(f'{v.VarName}: {_zm_x}')
    solution[v.VarName] = _zm_x
print(f'Objective value: {_zm_answer[2]}')
results['solution'] = solution
results['objective_value'] = _zm_answer[2])";

// Runtime, NodeCount and IterCount are read from _ZM_SPENT, which adds up the solves, because the
// model's own attributes tell of its last solve only: two solves of 0.5 s and 2 s are reported as
// 2.5 s. Index 3 of the answer is the gap that was read with the reported point. It is None where
// the solver has no MIPGap to give, as for a continuous model, or where the point came from a
// search without the objective, so a reader of stats must expect None. The block needs _zm_answer
// to be a tuple.
constexpr const char* kFigures = R"(
stats = {}
stats['MIPGap'] = _zm_answer[3]
stats['Runtime'] = _ZM_SPENT['Runtime']
stats['NodeCount'] = _ZM_SPENT['NodeCount']
stats['IterCount'] = _ZM_SPENT['IterCount']
results['stats'] = stats)";

// Continues the if that generate_solve_report opens, which is why the text starts with elif. The
// OPTIMAL branch here is reached only when the answer has a fault, as the opening if took those
// without one: it becomes status ERROR with a message and no solution. A fault that starts with
// "holds" tells of a point that meets the rows but is not shown to be best, so the words about
// presolve are left out for it. The last line opens an if without a body, which the lines written
// next, two levels deeper, have to supply.
constexpr const char* kOthers = R"(
elif _zm_status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif _zm_status == GRB.INFEASIBLE:
    _zm_far = _zm_far_infeasible()
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
    if _zm_far:
        _ZM_WARNINGS.append(f'Gurobi calls the model infeasible, but every point of {_zm_far[0]} puts a variable '
                            f'past 1e9 (as {_zm_far[1][0][0]!r} at {_zm_far[1][0][1]:.3g}), where Gurobi does not tell its rows '
                            f'apart reliably, so this verdict may be wrong; bounds within 1e9 avoid it')
elif _zm_status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
    if _ZM_RAYLESS[0]:
        _ZM_WARNINGS.append(_ZM_RAYLESS[0])
elif _zm_status == GRB.OPTIMAL:
    _zm_fault = 'Gurobi returned a point that ' + _zm_answer[0] + ('' if _zm_answer[0].startswith('holds') else ', also without presolve') + ': it is no optimum'
    print(_zm_fault)
    results['status'] = 'ERROR'
    results['message'] = _zm_fault
else:
    print(f'Optimization ended with status {_zm_status}')
    results['status'] = f'OPTIMIZATION_STATUS_{_zm_status}'
    # A stopped run keeps the best point it found.
    if _zm_status in _ZM_STOPS and _zm_answer is not None:)";

// The text brings eight leading spaces of its own because it is written after the indent level has
// gone back. They must equal two levels as add writes them, or Python rejects the indentation. The
// lines join the body of the if that ends kOthers, after the values and the figures. A fault such
// as "breaks the constraint 'c1' by 0.5" gives the message "its values are given as found: the
// point breaks the constraint 'c1' by 0.5". A stopped run whose point holds gets no message.
constexpr const char* kStoppedFault = R"(
        if _zm_answer[0] is not None:
            results['message'] = 'its values are given as found: the point ' + _zm_answer[0])";

}  // namespace

// Writes the last part of the generated program as text; nothing is solved here. The helper
// functions come first, then the closing lines of kRun set the shared state and start the solves,
// and the blocks after it refine _zm_status and _zm_answer until the report reads them. Python
// looks a global up when a function runs, so _zm_solve may name _ZM_START long before it is bound,
// as long as no solve starts earlier. model, gp, GRB and results_container must already exist in
// the program. The indent level ends where it began.
void GurobiCodeGenerator::generate_solve_report() {
    // Each line of a block at the current level, past the block's opening line feed.
    auto block = [&](std::string_view text) {
        // The raw literals given to this lambda open with a line feed right after the parenthesis,
        // so that their Python text starts in the first column; without this step each block would
        // begin with an empty line. Only one line feed is dropped, so a second one would be kept
        // as an intended blank line. The test for empty has to come first, as front() on an empty
        // view is undefined.
        if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
        // Cuts the text at its line feeds and makes one add call per line, so that the current
        // level applies to every line and the text keeps its own relative indentation on top of
        // it. A text of two lines gives two calls. One that ends in a line feed, as kSolve and
        // kCheck do, gives an empty line at the end, which sets the next definitions apart; kRun
        // and kSettle end without one. An empty text gives a single empty line.
        while (true) {
            // The last line has no line feed after it, so end is npos there. The copy, the exit
            // and the cut below all depend on that value.
            size_t end = text.find('\n');
            // substr limits its length to what is left, so with end at npos this takes the whole
            // rest of the text. The line is copied into a string of its own here, since the view
            // only points into the literal and the literal runs on past the cut.
            add(std::string(text.substr(0, end)));
            // The exit must stand after the add, or the last line would be lost, and before the
            // cut, because npos + 1 wraps around to 0: nothing would be removed and the last line
            // would be added without end.
            if (end == std::string_view::npos) break;
            // Drops the line together with its line feed. Here end is the index of a character in
            // the view, so end + 1 is at most its size, as remove_prefix requires. Where that line
            // feed was the last character, an empty view is left and the next pass adds the
            // closing empty line.
            text.remove_prefix(end + 1);
        }
    };
    // Parameters named in a _zm_solve call stay set on the model, so a caller that wants one for a
    // single solve puts it back, as _zm_careful does with NumericFocus. The second value returned
    // is true only when the caller's own bound stopped the solve, not the user's time limit. An
    // example for _zm_step: costs 2.5 and 4 are not whole at scale 1, but 25 and 40 at scale 10,
    // with the divisor 5, so the step is 0.5. At an answer of 1000000 the relative gap asked for
    // is then 0.5 * 0.5 / 1000000 = 2.5e-7.
    block(kSolve);
    // Exactly one of the two texts is written, so _ZM_CAP is bound in either kind of program. The
    // plain one sets infinity, under which the smaller of room and cap is always the room, and it
    // reads no other name, so a program without runtime_ needs neither _ZM_EPS nor _ZM_MARGINS.
    // _zm_break reads the cap each time it runs; the line therefore has to come before the end of
    // kRun, where the first points are checked.
    add(runtime_ ? kCapMargin : kCapNone);
    // An example of _zm_point, minimising: the solver gives an integer column the value 2.9999999
    // and an objective of 500. The column is taken as 3 and the rows are checked there. If they
    // hold, the objective is worked out again: 500.04 stands, as it lies within 1e-4 of 500, that
    // is 0.05. At 500.2 it is neither near nor better, so _zm_fixed holds the column at 3, solves
    // the rest again, and that point is checked in the same way. Where this fails too, the
    // solver's raw values are returned with the fault.
    block(kCheck);
    // _zm_run calls _zm_repair for a point that still breaks an integer model at the tightest
    // tolerances. An example of the branching: a column at 2.00000004 with a largest coefficient
    // of 1000000 scores 0.04; the highest score is split first, into at most 1, exactly 2 and at
    // least 3. The heap orders branches by objective times sense, so the smallest is best in
    // either direction, and count settles ties before any lists are compared. The first solve,
    // with all integers held, counts towards the 16. Every way out passes through ended, which
    // restores the columns' bounds.
    block(kRepair);
    // Examples over integer columns: 4*x + 6*y <= 9 has the common factor 2, which does not divide
    // 9, so it becomes 2*x + 3*y <= 4; with >= it becomes 2*x + 3*y >= 5. In 0.5*x + 1.5*y <= 2.25
    // the multiplier 2 gives 1, 3 and 4.5, and the row becomes x + 3*y <= 4. No whole point is
    // lost. An equality off its grid is turned into 0 <= -1, as no whole point meets it. The
    // model's own rows change, so kRun calls this before _zm_floor and any solve, and later checks
    // read the new rows.
    block(kGrid);
    // Follows whether a bound exists through the rows. Take w - 1000*x == 0.5 with x from 0 to 10
    // and w free. Read as <=, w is the one term without a floor, so it gets a ceiling; read as >=,
    // it gets its floor. Two terms without a floor would give nothing. Entries of lo and up only
    // go from false to true, and a row is queued again only when one of its columns gains a bound,
    // so the loop ends. The result becomes _ZM_FLOOR, which later steps use to tell a possible ray
    // from an impossible one.
    block(kFloor);
    // Written for every program, as kFarIntegers calls _zm_ranges for integer models and kDelicate
    // calls it for rows with a margin. With x + y <= 10 and both columns at least 0 but open
    // above, the least value of the other term is 0, so each column gets the upper bound 10. Where
    // another term of the row has no finite least value, the row gives no bound. Three rounds
    // carry a bound along a short chain of rows. The ranges serve only to measure how large terms
    // can get; they are not set on the model.
    block(kRanges);
    // Holds two warnings. _zm_warn_far runs at the end of kSettle and finds nothing where the
    // bounds of all integer columns lie within 2e9; otherwise it takes each column's largest
    // reach, so y == 100000000*x with x up to 1000000000 names y with 1e17. _zm_far_infeasible
    // runs in the report: it solves the relaxation without an objective, then again with every
    // column within 1e9, and a point first but none afterwards makes the warning. Failing that, it
    // tries the choices of up to six binaries, at most 64 LPs. _zm_first in kRun reads
    // _ZM_FAR_INTEGER, so this block comes first.
    block(kFarIntegers);
    // Programs with logical forms are the ones whose indicator rows presolve has mistreated.
    add(std::string("_ZM_DOUBT_PRESOLVE = ") + (runtime_ ? "True" : "False"));
    // Its closing lines depend on their order: _ZM_START is bound before any solve, from
    // time_limit_from where the host gives one, so earlier time counts too; _zm_on_grid changes
    // rows before _zm_floor reads them; _ZM_FLOOR and the step are set before _zm_run reads them.
    // An example of the doubting solve, minimising: the first answer is 100 and the second search
    // finds 99.995. That lies within 1e-4 of 100, that is 0.01, so it stands even if the search
    // did not finish. A point at 99 lies beyond it, so that search goes on to its end.
    block(kRun);
    // Needs runtime_, as it reads _ZM_MARGINS, whose entries are a row, a name and a line. An
    // example: a row that weighs w by 1000, with w up to 4000000, has the size 4e9, above 1e7, so
    // a warning names it. The rounding room there is about 1.4e-5, more than a tenth of a margin
    // of 1e-5, so the warning adds that the answer may be wrong. The extra solve replaces the
    // answer only by a point that holds and is better by more than _zm_tie. _ZM_WARNED_ROWS keeps
    // a later call from naming the same row again.
    if (runtime_) block(kDelicate);
    // The program still decides for itself: the looks run only where _zm_heavy is true. With x at
    // most 100, a 0/1 column y in x <= 1000000*y does not count, as the rest of the row moves by
    // 100 only; with x open above it does. After each look the parameters go back to the values in
    // kept, so no look inherits from another. For an answer of 500, minimising, the look below it
    // adds objective <= 499.95 and reads its point before removing that row, since removal drops
    // the solution. _zm_unlooked keeps the answer as it was before.
    if (large_numbers_) block(kSecondLook);
    // Both flags are needed: the text calls _zm_delicate from kDelicate and reads _zm_unlooked
    // from kSecondLook, and without either one the program would end with a NameError. The test
    // compares identity, not values, so it passes only where _zm_look returned a different tuple.
    // An optimum that came back untouched has had this measure in kDelicate already and is spared
    // another solve.
    if (runtime_ && large_numbers_) block(kDelicateAfterLook);
    // Has to follow every block that can change the answer. An example for _zm_beyond: from an
    // optimum of 500 its step is 1 + 500, so when minimising it asks for a point worth -1 or less.
    // _zm_tight runs after _zm_settle because that step can produce an optimum too; it returns
    // "unbounded" only with a ray that holds, so the verdict needs no further settling. A
    // continuous model whose rows floor the objective skips it. Without a point, _zm_warn_far gets
    // None and measures ranges alone. The last line binds results, so nothing before it may store
    // there.
    block(kSettle);
    // Opens the chain that kOthers continues with elif, so both have to be written at the same
    // level with nothing at that level in between. The status is tested first because _zm_answer
    // can be None for other verdicts, and indexing None would raise. With the status OPTIMAL the
    // blocks above always leave a tuple, and its first entry separates an answer that holds from
    // one with a fault, which falls through to the ERROR branch.
    add("if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None:");
    // add and block follow this counter, so everything up to the matching decrement becomes the
    // body of the if just written. The changes in this method balance, one up and one down, then
    // two up and two down; a line moved across one of them ends up in another branch of the
    // program.
    code.indent_level++;
    // What the program prints and what it stores in results are two reports of the same answer.
    // The printed text can change without touching the stored keys.
    add("print('Optimal solution found:')");
    // The values are taken from _zm_answer and not from the variables' X, because the model may
    // have been reset or solved again since the point was found, and X can hold integers a hair
    // off whole. zip pairs by position, which works as every point is in the order of
    // model.getVars() and the blocks add and remove rows on the model, never columns. Two
    // variables with one name would leave a single entry, the later one's. v and solution are
    // bound at the program's top level, where names.cpp keeps model names off them.
    block(kPoint);
    // The one place that stores this status, so it stands for a point that passed _zm_break with
    // its integers whole. A stopped run keeps its own status even when its point holds: at the
    // time limit, which is status 9 in Gurobi, it reads OPTIMIZATION_STATUS_9.
    add("results['status'] = 'OPTIMAL'");
    // _ZM_GAP_OPEN is a list of one entry so that _zm_solve can change it from inside a function
    // without a global statement; _ZM_STEP, _ZM_NO_BOUND and _ZM_RAYLESS work the same way. Once a
    // narrowing search has run out of time the entry stays true, and later solves stop at the
    // usual gap. The test belongs inside this branch, as its warning speaks of an optimal answer.
    // The level is not raised for its body, so the next lines carry four spaces in their own text.
    add("if _ZM_GAP_OPEN[0]:");
    // This and the next two calls write one Python statement: three string literals side by side
    // within one pair of parentheses, which Python joins into a single message. Every piece but
    // the last ends in a space so that the words do not run together. The doubled backslash leaves
    // one in the program, where it keeps the apostrophe from ending the single-quoted string.
    add("    _ZM_WARNINGS.append('the solve that narrows the answer\\'s gap below one step of the objective ran out of its time '");
    // The stated gap can hide many steps: at an answer of 2000000 a relative gap of 1e-4 leaves
    // room for 200, so with a step of 1 a point up to 200 steps better may exist. The figure is
    // plain text, not read from model.Params.MIPGap, so it has to be changed by hand if the
    // program ever solves with another gap. The leading spaces are for the eye only, as Python
    // ignores indentation inside parentheses.
    add("                        'before it finished: the answer is optimal only within Gurobi\\'s own relative gap of 1e-4; '");
    // Closes the parenthesis of the append call. A further piece of the message has to go before
    // this line; after it, the piece would be a statement of its own with indentation Python
    // rejects.
    add("                        'bounds on the integer variables let it finish')");
    // Written in this branch and in the stopped one, in both cases after kPoint, so results has
    // stats exactly where it has a solution. The verdicts without a point leave both keys out, and
    // so does ERROR, although its answer carries values.
    block(kFigures);
    // The level must be back at that of the opening if before kOthers is written. One level
    // deeper, its elif would follow plain statements of the body, and Python would refuse the
    // whole program.
    code.indent_level--;
    // Not just a report: the INFEASIBLE branch calls _zm_far_infeasible, which solves LPs on
    // copies of the model under what is left of the time limit. If the relaxation has a point with
    // a variable at 5e11 and none with every variable within 1e9, the status stays INFEASIBLE and
    // a warning says that the verdict may be wrong. UNBOUNDED adds the text in _ZM_RAYLESS where a
    // point far beyond was found but no ray from it. Both add to _ZM_WARNINGS, so that list must
    // not be read before this block.
    block(kOthers);
    // Two levels, because the if that ends kOthers stands inside its else: one for the else and
    // one for the if. The lines written next are its body, and Python needs at least one statement
    // there. If the end of kOthers is nested differently, this number has to change with it.
    code.indent_level += 2;
    // The text used for an optimum fits here too, as a stopped answer is the same kind of tuple.
    // It may carry a fault, though: of its own point and the earlier ones, _zm_stopped takes the
    // best that holds, by objective times sense, and only where none does falls back to one as
    // found. With 120 that holds and 90 that breaks a row, minimising, 120 is reported.
    block(kPoint);
    // The gap belongs to the point that is reported, not to the solve that was stopped: where a
    // later search is cut short at a worse point, the earlier point is given with the gap read at
    // its own solve. The other figures still count all the solves, the stopped one included.
    block(kFigures);
    // The level has to be back before the next block, whose text has both levels written into it
    // as spaces. Left raised, those lines would come out four levels deep, after statements at
    // two, and Python would refuse the program.
    code.indent_level -= 2;
    // Runs only where the enclosing if has found _zm_answer to be a tuple, so it can be indexed
    // here. The message is stored beside the solution and does not replace it, unlike the one of
    // the ERROR branch, which comes without values. A reader who wants to rely on the values of a
    // stopped run has to look for this key.
    block(kStoppedFault);
    // Stands after the whole chain and at its level, so a warning reaches results whichever
    // verdict came out, those that kOthers adds included. An empty list counts as false in Python,
    // so a run without warnings has no such key at all, and a reader must look it up with a
    // default.
    add("if _ZM_WARNINGS:");
    // Stores the list itself, with the warnings in the order in which the steps added them. No
    // step takes an entry out again, so a warning from an earlier step, such as a choice set aside
    // by _zm_cut_choice, remains even where a later solve replaced the answer it was written for.
    add("    results['warnings'] = _ZM_WARNINGS");
}

}  // namespace zemra::apigen
