// The program's solve and report: every point the solver gives is checked with its integers
// whole before it is reported, presolve is doubted where it has been seen to fail, and every
// solve gets what is left of the time limit.
#include "zemra/apigen/generator.hpp"

#include <string_view>

namespace zemra::apigen {

namespace {

// Solves run under what is left of the time limit; their figures add up.
constexpr const char* kSolve = R"(
import time as _zm_time
_ZM_LIMIT = results_container.get('time_limit')
_ZM_SPENT = {'Runtime': 0.0, 'NodeCount': 0.0, 'IterCount': 0.0}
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
    return model.status, short and model.status == GRB.TIME_LIMIT

def _zm_value(e, w):
    # A linear or quadratic expression at the values w (in the order of model.getVars()).
    total = 0.0
    if isinstance(e, gp.QuadExpr):
        total = sum(e.getCoeff(k) * w[e.getVar1(k).index] * w[e.getVar2(k).index] for k in range(e.size()))
        e = e.getLinExpr()
    return total + e.getConstant() + sum(e.getCoeff(k) * w[e.getVar(k).index] for k in range(e.size()))
)";

constexpr const char* kCheckHead = R"(
def _zm_check(x, loose=False):
    # What the point x breaks with its integers rounded to whole values, or None, and that
    # point: bounds, integrality, then linear, indicator and quadratic rows. A row may be off by
    # the feasibility tolerance, and by rounding errors of its largest term; `loose`, by the
    # tolerance scaled by that term, as the solver's scaling lets it be (up to `cap` either
    # way). An integer a hair off whole times a large coefficient holds a row that no whole
    # value holds, and so can one that presolve rounds within the solver's scaled tolerance
    # (k <= 0.9999995 read as k <= 1).
    tol = model.Params.FeasibilityTol)";

// Once a comparison is decided by the strictness margin, no row may give up more than a tenth
// of it, or a point on a threshold could pass for one beyond the margin.
constexpr const char* kCapNone = "    cap = float('inf')";
constexpr const char* kCapMargin = "    cap = _ZM_EPS / 10 if _ZM_MARGIN[0] else float('inf')";

constexpr const char* kCheckRest = R"(
    vs = model.getVars()
    w = list(x)
    for j, (v, xv, lo, up, t) in enumerate(zip(vs, x, model.getAttr('LB', vs), model.getAttr('UB', vs), model.getAttr('VType', vs))):
        if t in 'BI':
            if abs(xv - round(xv)) > model.Params.IntFeasTol:
                return f'gives the integer variable {v.VarName!r} the value {xv!r}', w
            w[j] = round(xv) + 0.0
        if lo - w[j] > min(tol * max(1.0, abs(lo)), cap) or w[j] - up > min(tol * max(1.0, abs(up)), cap):
            return f'puts {v.VarName!r} at {w[j]!r}, outside its bounds [{lo!r}, {up!r}]', w
    cs = model.getConstrs()
    # each row at the whole point, at the point as found, and its largest term
    act, was, big = [0.0] * len(cs), [0.0] * len(cs), [0.0] * len(cs)
    if cs and vs:
        try:
            import numpy
            a = model.getA().tocsr()
            ws = numpy.array(w, dtype=float)
            act = (a @ ws).tolist()
            was = act if w == x else (a @ numpy.array(x, dtype=float)).tolist()
            terms = a.copy()
            terms.data = numpy.abs(a.data * ws[a.indices])
            big = terms.max(axis=1).toarray().ravel().tolist()
        except ImportError:  # the matrix needs SciPy: row by row
            rows = [model.getRow(c) for c in cs]
            act = [_zm_value(r, w) for r in rows]
            was = act if w == x else [_zm_value(r, x) for r in rows]
            big = [max([0.0] + [abs(r.getCoeff(k) * w[r.getVar(k).index]) for k in range(r.size())]) for r in rows]

    def checked():
        yield from zip(model.getAttr('ConstrName', cs), act, was, model.getAttr('Sense', cs), model.getAttr('RHS', cs), big)
        for c in model.getGenConstrs():
            if c.GenConstrType == GRB.GENCONSTR_INDICATOR:
                b, on, r, s, rhs = model.getGenConstrIndicator(c)
                if round(w[b.index]) == on:
                    yield (c.GenConstrName, _zm_value(r, w), _zm_value(r, x), s, rhs,
                           max([0.0] + [abs(r.getCoeff(k) * w[r.getVar(k).index]) for k in range(r.size())]))
        for c in model.getQConstrs():
            q = model.getQCRow(c)
            yield (c.QCName, _zm_value(q, w), _zm_value(q, x), c.QCSense, c.QCRHS, 0.0)

    def off(value, sense, rhs):
        return value - rhs if sense == GRB.LESS_EQUAL else rhs - value if sense == GRB.GREATER_EQUAL else abs(value - rhs)

    # Beyond the tolerance, or (however large its terms) further off than the point as found
    # by more than rounding errors: a row that only an integer off its whole value holds.
    for name, value, value_x, sense, rhs, size in checked():
        gap = off(value, sense, rhs)
        room = tol * max(1.0, abs(rhs), size) if loose else max(tol, 1e-9 * max(abs(rhs), size))
        if gap > min(room, cap) or gap > max(0.0, off(value_x, sense, rhs)) + max(tol, 1e-9 * size):
            return f'breaks the constraint {name!r} by {gap!r}' + ('' if w == x else ' with its integers whole'), w
    return None, w

def _zm_point(loose=False):
    # The solve's point as (fault, values, objective, MIP gap): where the point holds with its
    # integers whole, those values and the objective there; otherwise the values as found and
    # what they break.
    vs = model.getVars()
    x = model.getAttr('X', vs)
    fault, w = _zm_check(x, loose)
    try:
        gap = model.MIPGap
    except AttributeError:
        gap = None
    if fault is not None:
        return fault, x, model.ObjVal + 0.0, gap
    return None, w, (model.ObjVal if w == x else _zm_value(model.getObjective(), w)) + 0.0, gap

def _zm_stopped(status, *earlier):
    # A run stopped early: the best point that holds (within the solver's own scaled tolerance,
    # as no solve follows), of its own and the earlier ones; failing any, its own point (else an
    # earlier one) as found.
    own = ()
    if model.SolCount > 0:
        own = (_zm_point(),)
        if own[0][0] is not None:
            held = _zm_point(loose=True)
            own = (held,) if held[0] is None else own
    found = [p for p in own + earlier if p is not None]
    held = [p for p in found if p[0] is None]
    if held:
        return status, min(held, key=lambda p: p[2] * model.ModelSense)
    return status, found[0] if found else None
)";

// A point still broken without presolve, in an integer program: most often an integer left a
// hair off its whole value, which a large coefficient turns into a broken row.
constexpr const char* kRepair = R"(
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
    near = lambda a, b: abs(a - b) <= max(1e-6, 1e-4 * abs(a))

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

    first, x = broken[2] * sense, broken[1]
    status = solve([(j, round(x[j]), round(x[j])) for j in whole])
    if status in _ZM_STOPS:
        return ended(*_zm_stopped(status, broken))
    if status == GRB.OPTIMAL:
        point = _zm_point()
        if point[0] is None and near(first, point[2] * sense):
            return ended(GRB.OPTIMAL, point)
    heap, best, count, solves = [(first, 0, [], slipped(x))], None, 1, 1
    while heap:
        bound, _, held, off = heapq.heappop(heap)
        if best is not None and (bound >= best[2] * sense or near(best[2] * sense, bound)):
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
            elif status not in (GRB.INFEASIBLE, GRB.INF_OR_UNBD, GRB.CUTOFF):
                return ended(GRB.OPTIMAL, broken)
    if best is None:
        return ended(GRB.INFEASIBLE, None)
    return ended(GRB.OPTIMAL, best)
)";

// Presolve has cut feasible points off indicator rows (w != 0 over w == 1000*x lost x = 1)
// and called feasible programs infeasible (an equality with fractional coefficients under a
// conjunction); without presolve, searches that it ends at once have run on for minutes, and
// one ended in a worse optimum with a proven gap of 0. So presolve stays on, and its answers
// are doubted by a solve without it that is bounded (the first solve's time, at least
// _ZM_DOUBT seconds) and can only improve them: one that looks only for a point better than
// the optimum (which may also close the rest of its MIP gap), or for any point where presolve
// found none.
constexpr const char* kRun = R"(
_ZM_DOUBT = 0.5

def _zm_run():
    # The status and the point that stands (see _zm_point), or None.
    status, _ = _zm_solve()
    doubt = max(_ZM_DOUBT, _ZM_SPENT['Runtime'])
    if status == GRB.INF_OR_UNBD:
        # Without the reductions that cannot tell the two apart; past the bound, the solve
        # without objective below does.
        status, short = _zm_solve(doubt, DualReductions=0)
        if short:
            status = GRB.INF_OR_UNBD
    if status == GRB.INFEASIBLE and model.IsMIP:
        model.reset()
        status, short = _zm_solve(doubt, Presolve=0)
        if status == GRB.TIME_LIMIT and model.SolCount == 0:
            return GRB.INFEASIBLE, None  # nothing found within the bound: presolve's answer stands
        if short:
            status, _ = _zm_solve()
    elif status == GRB.OPTIMAL and _ZM_DOUBT_PRESOLVE and model.IsMIP:
        point = _zm_point()
        if point[0] is None:
            sense = model.ModelSense
            cut = point[2] - sense * max(1e-6, 1e-9 * abs(point[2]))
            model.reset()
            status, short = _zm_solve(doubt, Presolve=0, Cutoff=cut)
            better = _zm_point() if model.SolCount > 0 else None
            if better is None or better[0] is not None or (better[2] - cut) * sense > 0:
                return GRB.INTERRUPTED if status == GRB.INTERRUPTED else GRB.OPTIMAL, point
            # A better point within the first answer's MIP gap stands as the optimum; one beyond
            # it shows presolve wrong, and its search goes on to the end.
            if status != GRB.OPTIMAL and (point[2] - better[2]) * sense <= model.Params.MIPGap * abs(point[2]):
                return GRB.INTERRUPTED if status == GRB.INTERRUPTED else GRB.OPTIMAL, better
            if short:
                status, _ = _zm_solve()
            if status != GRB.OPTIMAL:
                return _zm_stopped(status, better) if status in _ZM_STOPS else (status, None)
    if status in _ZM_STOPS:
        return _zm_stopped(status)
    if status != GRB.OPTIMAL:
        return status, None
    point = _zm_point()
    if point[0] is None:
        return status, point
    # A point that breaks the model: solved again from scratch (not from the broken point's
    # basis) without presolve and with numerical care. Where it holds within the solver's own
    # scaled tolerance, that solve is bounded, and the point stands unless it ends otherwise.
    first = _zm_point(loose=True)
    model.reset()
    status, short = _zm_solve(doubt if first[0] is None else None, Presolve=0, NumericFocus=3,
                              Cutoff=model.ModelSense * GRB.INFINITY)
    if first[0] is None and (short or status in _ZM_STOPS):
        return GRB.INTERRUPTED if status == GRB.INTERRUPTED else GRB.OPTIMAL, first
    if status in _ZM_STOPS:
        return _zm_stopped(status, point)
    if status != GRB.OPTIMAL:
        return status, None
    point = _zm_point()
    if point[0] is None:
        return status, point
    # A point off only within the solver's own scaled tolerance, also without presolve, stands.
    held = _zm_point(loose=True)
    if held[0] is None or not model.IsMIP:
        return status, held
    return _zm_repair(point)

def _zm_settle():
    # "Unbounded" (a ray, which says nothing of feasibility) or "infeasible or unbounded": a
    # solve without objective tells the two apart, by a point that holds.
    model.setObjective(gp.LinExpr())
    model.reset()
    status, _ = _zm_solve(Presolve=-1)
    if status == GRB.INFEASIBLE and model.IsMIP:
        model.reset()
        status, _ = _zm_solve(max(_ZM_DOUBT, model.Runtime), Presolve=0)
        if status == GRB.TIME_LIMIT and model.SolCount == 0:
            return GRB.INFEASIBLE
    if model.SolCount > 0 and _zm_point()[0] is not None:
        model.reset()
        status, _ = _zm_solve(Presolve=0, NumericFocus=3)
    if model.SolCount > 0:
        return GRB.UNBOUNDED if _zm_point()[0] is None else GRB.INF_OR_UNBD
    if status == GRB.INFEASIBLE or status in _ZM_STOPS:
        return status
    return GRB.INF_OR_UNBD

_ZM_START = results_container.get('time_limit_from', _zm_time.monotonic())
_zm_status, _zm_answer = _zm_run()
if _zm_status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
    _zm_status, _zm_answer = _zm_settle(), None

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

constexpr const char* kFigures = R"(
stats = {}
stats['MIPGap'] = _zm_answer[3]
stats['Runtime'] = _ZM_SPENT['Runtime']
stats['NodeCount'] = _ZM_SPENT['NodeCount']
stats['IterCount'] = _ZM_SPENT['IterCount']
results['stats'] = stats)";

constexpr const char* kOthers = R"(
elif _zm_status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif _zm_status == GRB.INFEASIBLE:
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
elif _zm_status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
elif _zm_status == GRB.OPTIMAL:
    _zm_fault = 'Gurobi returned a point that ' + _zm_answer[0] + ', also without presolve: it is no optimum'
    print(_zm_fault)
    results['status'] = 'ERROR'
    results['message'] = _zm_fault
else:
    print(f'Optimization ended with status {_zm_status}')
    results['status'] = f'OPTIMIZATION_STATUS_{_zm_status}'
    # A stopped run keeps the best point it found.
    if _zm_status in _ZM_STOPS and _zm_answer is not None:)";

constexpr const char* kStoppedFault = R"(
        if _zm_answer[0] is not None:
            results['message'] = 'its values are given as found: the point ' + _zm_answer[0])";

}  // namespace

void GurobiCodeGenerator::generate_solve_report() {
    // Each line of a block at the current level, past the block's opening line feed.
    auto block = [&](std::string_view text) {
        if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
        while (true) {
            size_t end = text.find('\n');
            add(std::string(text.substr(0, end)));
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    };
    block(kSolve);
    block(kCheckHead);
    add(runtime_ ? kCapMargin : kCapNone);
    block(kCheckRest);
    block(kRepair);
    // Programs with logical forms are the ones whose indicator rows presolve has mistreated.
    add(std::string("_ZM_DOUBT_PRESOLVE = ") + (runtime_ ? "True" : "False"));
    block(kRun);
    add("if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None:");
    code.indent_level++;
    add("print('Optimal solution found:')");
    block(kPoint);
    add("results['status'] = 'OPTIMAL'");
    block(kFigures);
    code.indent_level--;
    block(kOthers);
    code.indent_level += 2;
    block(kPoint);
    block(kFigures);
    code.indent_level -= 2;
    block(kStoppedFault);
}

}  // namespace zemra::apigen
