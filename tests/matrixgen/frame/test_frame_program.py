"""The generated program's frame: header, closing blocks, result record, and runs of it."""

import math

import pytest
from frame_trees import binop, cons, dvar, model, name, num, run, solve

from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.model_faults import SemanticError

HEADER = [
    "import numpy as np",
    "import time",
    "from scipy.optimize import linprog",
    "from scipy.sparse import csr_matrix",
    "try:",
    "    results_container",
    "except NameError:",
    "    results_container = {}",
]

SOLVE_BLOCK_LINEAR = """
{r} = {{}}
if __name__ == '__main__':
    import signal
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl-C ends the solve: HiGHS does not look
try:
    start_time = time.time()
    def solve_with(cost, **options):
        # Every solve gets what is left of the time limit.
        if results_container.get('time_limit') is not None and 'time_limit' not in options:
            options['time_limit'] = max(0.0, results_container['time_limit'] - (time.time() - start_time))
        return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs', options=options)
    def solve_once(cost):
        res = solve_with(cost)
        if res.status == 2:
            # "infeasible" from presolve is confirmed without it (SciPy's HiGHS presolve has called
            # an unbounded LP infeasible): a check, bounded by the time spent so far (at least
            # 0.5 s); where that bound ends it, or it cannot tell infeasible from
            # unbounded, presolve's verdict stands
            spent = time.time() - start_time
            limit = max(0.5, spent)
            if results_container.get('time_limit') is not None:
                limit = min(limit, max(0.0, results_container['time_limit'] - spent))
            confirmed = solve_with(cost, presolve=False, time_limit=limit)
            out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
            if not (confirmed.status == 1 and confirmed.message.startswith('Time limit reached.') and not out_of_time) and '(HiGHS Status 9:' not in confirmed.message:
                res = confirmed
        # HiGHS failing inside its solver is sometimes its presolve's doing.
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, presolve=False)
            if res.status == 4 and '(HiGHS Status 4:' in res.message:
                # still failing: the tightest tolerance HiGHS takes, with presolve and without
                res = solve_with(cost, primal_feasibility_tolerance=1e-10)
                if res.status == 4 and '(HiGHS Status 4:' in res.message:
                    res = solve_with(cost, presolve=False, primal_feasibility_tolerance=1e-10)
        return res
    row_origin_starts = [0, 1]
    row_origin_texts = ["constraint 'c0'", "constraint 'c1'"]
    def refused(message):
        text = 'HiGHS refused the model ' + message
        first = 0
        for A, b in ((A_ub, b_ub), (A_eq, b_eq)):
            if A is not None and A.nnz:
                rows = np.repeat(np.arange(A.shape[0]), np.diff(A.indptr))
                big = np.flatnonzero(np.abs(A.data) >= 1e15)
                if len(big):
                    k = big[np.lexsort((A.indices[big], rows[big]))[0]]
                    at = int(np.searchsorted(row_origin_starts, first + rows[k], side='right')) - 1
                    where = row_origin_texts[at] if at >= 0 else 'row ' + str(first + int(rows[k]))
                    return text + ': ' + where + ' has a coefficient of ' + repr(float(A.data[k])) + ", and HiGHS takes none of magnitude 1e15 or more"
            first += len(b)
        return text
    first_started = time.time()
    res = solve_once(c)
    first_time = time.time() - first_started
    verdict = None
    # what the verdict on "unbounded or infeasible" could not certify
    settle_notes = []
    undecided = False  # that verdict, or a repair its bound ended, was left an ERROR
    no_ray = False  # that verdict is "unbounded", and no ray holds as written
    if res.status == 2 and '(HiGHS Status 2:' in res.message:
        verdict = ('ERROR', refused(res.message))
    # 'Unbounded or infeasible': a solve without objective tells the two apart; so it does for an
    # integer program HiGHS calls unbounded (its presolve and tolerances have called one unbounded
    # whose own rows bound the objective), or fails on with every retry's options (it has been
    # unbounded).
    if verdict is None and ((res.status == 4 and '(HiGHS Status 9:' in res.message)):
        zero = np.zeros(len(c))
        feasibility = solve_once(zero)
        if feasibility.status == 0 and feasibility.x is not None:
            verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
        elif feasibility.status == 2:
            verdict = ('INFEASIBLE', res.message + ' A solve without objective found no feasible point: the problem is infeasible.')
        else:
            verdict = ('TIME_LIMIT' if feasibility.message.startswith('Time limit reached.') else 'ERROR', res.message + ' A solve without objective did not tell the two apart (' + feasibility.message + ').')
    def unbounded_as_written():
        # a point without objective, solved at the tightest tolerance HiGHS takes, that holds as
        # written (every row within a few units of rounding of its terms), and a ray: with each
        # row's side moved to 0 and the objective falling by 1e-6 at least, the columns free where
        # their bounds are; both solves a check's, bounded by the time spent so far (at least
        # 0.5 s), within what is left of the time limit
        from scipy.sparse import vstack
        until = time.time() + max(0.5, time.time() - start_time)
        if results_container.get('time_limit') is not None:
            until = min(until, start_time + results_container['time_limit'])
        def breaks(x, sides):
            for A, b, eq in ((A_ub, sides[0], False), (A_eq, sides[1], True)):
                if A is not None:
                    off = A @ x - np.asarray(b, dtype=float)
                    off = np.abs(off) if eq else np.maximum(off, 0.0)
                    if np.any(off > 16.0 * np.finfo(float).eps * (abs(A) @ np.abs(x) + np.abs(np.asarray(b, dtype=float)))):
                        return True
            return False
        at = solve_with(np.zeros(len(c)), primal_feasibility_tolerance=1e-10, time_limit=max(0.0, until - time.time()))
        if at.status != 0 or at.x is None:
            return False
        lower = np.array([-np.inf if lo is None else float(lo) for lo, _ in bounds])
        upper = np.array([np.inf if hi is None else float(hi) for _, hi in bounds])
        if breaks(np.minimum(np.maximum(at.x, lower), upper), (b_ub, b_eq)):
            return False
        costs = np.asarray(c, dtype=float)
        priced = np.flatnonzero(costs)
        if not len(priced):
            return False
        falls = csr_matrix((costs[priced], (np.zeros(len(priced), dtype=int), priced)), shape=(1, len(c)))
        ray_box = [(0.0 if np.isfinite(lo) else -np.inf, 0.0 if np.isfinite(hi) else np.inf) for lo, hi in zip(lower, upper)]
        r = linprog(np.zeros(len(c)), A_ub=falls if A_ub is None else vstack([A_ub, falls], format='csr'), b_ub=[0.0] * len(b_ub) + [-1e-6], A_eq=A_eq, b_eq=[0.0] * len(b_eq) if b_eq else None, bounds=ray_box, method='highs', options={{'presolve': False, 'primal_feasibility_tolerance': 1e-10, 'time_limit': max(0.0, until - time.time())}})
        if r.status != 0 or r.x is None:
            return False
        d = np.minimum(np.maximum(np.asarray(r.x, dtype=float), [lo for lo, _ in ray_box]), [hi for _, hi in ray_box])
        return float(np.dot(costs, d)) < 0 and not breaks(d, ([0.0] * len(b_ub), [0.0] * len(b_eq)))
    if (res.status == 3 if verdict is None else verdict[0] == 'UNBOUNDED') and not unbounded_as_written():
        settle_notes.append('The problem is unbounded only as the solver found it: no point and ray that hold as written (every row within a few units of rounding of its terms) were found beside it; bound the columns the objective weighs')
    end_time = time.time()
    status_map = {{0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}}
    status_str = status_map.get(res.status, 'ERROR')
    if res.status == 1 and res.message.startswith('Time limit reached.'):
        status_str = 'TIME_LIMIT'
    message = res.message
    if verdict is not None:
        status_str, message = verdict
    if verdict is None and res.x is not None and (status_str in ('TIME_LIMIT', 'ITERATION_LIMIT') or (res.success and res.status == 0)):
        print('Optimal solution found:' if status_str == 'OPTIMAL' else 'Best solution found (' + status_str + '):')
        solution = dict(zip(var_names, res.x.tolist()))
        for name, value in solution.items():
            if abs(value) > 1e-8:
                print(f'{{name}}: {{value}}')
        # the objective of the point given, its terms summed exactly: at columns near 9e11 a plain
        # sum lost 1e-4 (31.00390625 where the point gives 31.004)
        import math
        objective_value = math.fsum((np.asarray(c, dtype=float) * np.asarray(res.x, dtype=float)).tolist())
        if sense == 'maximize':
            objective_value = -objective_value
        objective_value += objective_offset
        print(f'Objective value: {{objective_value}}')
        {r}['solution'] = solution
        {r}['objective_value'] = objective_value
        {r}['status'] = status_str
        stats = {{}}
        stats['status'] = res.status
        stats['message'] = res.message
        stats['nit'] = res.nit
        stats['crossover_nit'] = getattr(res, 'crossover_nit', None)
        stats['time'] = end_time - start_time
        {r}['stats'] = stats
        if status_str != 'OPTIMAL':
            {r}['message'] = message
    else:
        print('Optimization failed: ' + message)
        {r}['status'] = status_str
        {r}['message'] = message
        {r}['objective_value'] = None
    if settle_notes:
        {r}['warnings'] = {r}.get('warnings', []) + settle_notes
except Exception as e:
    {r}['status'] = 'ERROR'
    {r}['message'] = str(e)
    {r}['objective_value'] = None
results_container['scipy_output'] = {r}"""

# With integer columns the answer is checked against slips of the integrality tolerance.
SOLVE_BLOCK_INTEGRAL = """
{r} = {{}}
if __name__ == '__main__':
    import signal
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl-C ends the solve: HiGHS does not look
try:
    start_time = time.time()
    # the second look's repair of its exact look's point: every solve at the tightest tolerances
    repairing_exactly = False
    # the second look's end (time.time()): its solves share one budget
    look_until = None
    # the far check's end (time.time()), as the second look's
    check_until = None
    # the node limit of a branch of the slip repair held to 1e-9 (solve_held), and of the first
    # solve's last run (first_solve); None: none
    node_cap = None
    def solve_with(cost, box=bounds, integral=True, cuts=(), tight=False, probe=None, **options):
        import warnings
        from scipy.sparse import vstack
        # Every solve gets what is left of the time limit.
        if results_container.get('time_limit') is not None and 'time_limit' not in options:
            options['time_limit'] = max(0.0, results_container['time_limit'] - (time.time() - start_time))
        if look_until is not None:
            # a second look's solve: 10000 nodes at most, within what is left of the look's time
            options['time_limit'] = min(options.get('time_limit', np.inf), max(0.0, look_until - time.time()))
            if integral:
                options['mip_max_nodes'] = 10000
        if check_until is not None:
            options['time_limit'] = min(options.get('time_limit', np.inf), max(0.0, check_until - time.time()))
        if node_cap is not None and integral:
            options['mip_max_nodes'] = node_cap
        # the first solve's probe (first_solve): HiGHS's own run gets at most `probe` seconds and
        # 10000 nodes (its clock has run 80 s past a limit of 10 s, through nodes that
        # solve no LP), and where they end it, not the time limit, nothing more is run
        probing = probe is not None and options.get('time_limit', np.inf) > probe
        if repairing_exactly:
            options.update(mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
        elif tight:
            # the slip repair's: HiGHS's default of 1e-6, times a big-M of 100, lets a binary
            # slip past the strictness margin of 1e-5
            options['mip_feasibility_tolerance'] = 1e-9
        A_side, b_side = A_ub, b_ub
        if cuts:
            # rows the slip repair adds, under the model's `<=` rows
            added = csr_matrix((np.concatenate([cut[1] for cut in cuts]), (np.repeat(np.arange(len(cuts)), [len(cut[0]) for cut in cuts]), np.concatenate([cut[0] for cut in cuts]))), shape=(len(cuts), len(cost)))
            A_side = added if A_ub is None else vstack([A_ub, added], format='csr')
            b_side = list(b_ub) + [cut[2] for cut in cuts]
        with warnings.catch_warnings():
            # linprog hands the options it does not know to HiGHS, and says so
            warnings.filterwarnings('ignore', 'Unrecognized options')
            res = linprog(cost, A_ub=A_side, b_ub=b_side if b_side else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=box, method='highs', integrality=integrality if integral else None, options=dict(options, time_limit=probe, mip_max_nodes=10000) if probing else options)
        if probing and ((res.status == 1 and res.message.startswith('Time limit reached.')) or '(HiGHS Status 16:' in res.message):
            res.probe_ended = True
            return res
        if integral and res.status == 0 and res.x is not None and 'mip_dual_bound' not in res:
            # linprog gives the dual bound only with a point off zero: at zero, HiGHS's optimum
            # (cost @ x = 0) is within its gap of it, which bounds it as surely (a choice of the
            # literals whose only point is zero was read as a choice without a bound)
            res.mip_dual_bound = -1e-4
        # HiGHS closes its gap relative to cost @ x, without objective_offset: where the offset
        # cancels most of it, that gap is wide on the model's objective. Such an answer is
        # solved again with the gap the model's objective calls for.
        if integral and res.status == 0 and 'mip_rel_gap' not in options:
            total = (-res.fun if sense == 'maximize' else res.fun) + objective_offset
            # linprog gives the dual bound only with a point off zero; at zero, cost @ x is 0
            gap = abs(res.fun - res.mip_dual_bound) if abs(total) < abs(res.fun) else 0.0
            narrow = None
            if gap > max(1e-6, 1e-4 * max(1.0, abs(total))):
                narrow = 1e-4 * max(1.0, abs(total) - gap) / max(1.0, abs(res.fun))
            if narrow is not None:
                # it only narrows the gap of an answer HiGHS calls optimal at its own: bounded as the
                # second look is (at most 10.0 times the time spent so far, at least 10.0 s),
                # so that an ordinary search closes its steps; a search that cannot close a step (an
                # objective on a grid of 1 over free integer columns, 3 above its linear bound) runs on
                # without end. Where the bound or the time limit ends it, the answer stands at HiGHS's
                # usual gap, at the re-solve's point where that is better, and says so (res.gap_open)
                bound = max(10.0, 10.0 * (time.time() - start_time))
                began = time.time()
                alt = solve_with(cost, box, integral, cuts, tight, **dict(options, mip_rel_gap=narrow, time_limit=min(options.get('time_limit', np.inf), bound)))
                if not (alt.status == 1 and alt.message.startswith('Time limit reached.')):
                    return alt
                if alt.x is not None and alt.fun < res.fun:
                    res.x, res.fun = alt.x, alt.fun
                res.gap_open, res.gap_time = True, time.time() - began
        if integral and res.status == 0 and options.get('presolve', True) is not False and res.x is not None:
            res = past_postsolve(res, cost, box, cuts, tight, options)
        return res
    def past_postsolve(res, cost, box, cuts, tight, options):
        # HiGHS's postsolve has handed back a point worse than the bound it proved on the
        # presolved model (25720 beside a dual bound of 25715.14, the gap closed there): an
        # optimum whose own point lies beyond HiGHS's gap from its bound is solved again without
        # presolve, a check bounded as one, and its point taken where better. So is an optimum
        # that presolve reached alone, no node searched, where a column has no bound either way:
        # HiGHS's presolve, eliminating such a column, has ended small models at a worse point with
        # its bound claimed there (3 where 2 holds, w0 of w0 == 100*x0 in a strict row; -1 where -2
        # holds, z in two rows). linprog gives the dual bound and the node count only with a point
        # off zero: a point at zero is checked.
        beyond = np.any(res.x) and res.fun - res.mip_dual_bound > max(1e-6, 1e-4 * max(1.0, abs(res.fun)))
        free = any((lo is None or lo == -np.inf) and (hi is None or hi == np.inf) for lo, hi in box)
        if not (beyond or (free and getattr(res, 'mip_node_count', 0) == 0)):
            return res
        # (at HiGHS's own integrality tolerance where a second look's is looser: without presolve,
        # HiGHS has searched past its time limit without end at 3e-4 on a five-column model)
        again = {{k: v for k, v in options.items() if k not in ('mip_rel_gap', 'time_limit') and not (k == 'mip_feasibility_tolerance' and v > 1e-6)}}
        alt = solve_with(cost, box, True, cuts, tight, **dict(again, presolve=False, time_limit=extra_limit()))
        if alt.status == 0 and alt.x is not None and alt.fun < res.fun - 1e-9 * max(1.0, abs(res.fun)):
            return alt
        return res
    def extra_limit():
        # a check's extra solve is bounded by the time the solve has taken so far (at least
        # 0.5 s), within what is left of the time limit
        spent = time.time() - start_time
        bound = max(0.5, spent)
        if results_container.get('time_limit') is not None:
            bound = min(bound, max(0.0, results_container['time_limit'] - spent))
        return bound
    def confirmed_infeasible(res, cost, box, integral, cuts, tight):
        # the confirmation of "infeasible" without presolve is a check: where its bound ends it,
        # or it cannot tell infeasible from unbounded, presolve's verdict (HiGHS's own) stands
        # (without presolve it has run on without end over free integer columns where presolve
        # answered at once, and its "unbounded or infeasible" sent the model to a search for a
        # point that never ended)
        confirmed = solve_with(cost, box, integral, cuts, tight, presolve=False, time_limit=extra_limit())
        out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
        if confirmed.status == 1 and confirmed.message.startswith('Time limit reached.') and not out_of_time:
            return res
        if '(HiGHS Status 9:' in confirmed.message:
            return res
        return confirmed
    def still_failing(res, cost, box, integral, cuts, tight):
        # rows with large coefficients can leave HiGHS no point it accepts at its usual
        # tolerances: first its integrality held tighter (binaries within 1e-6 of whole, times a
        # big-M, break a row past what HiGHS's own final check allows), then the tightest
        # tolerances it takes, with presolve and without
        if integral and not tight:
            res = solve_with(cost, box, integral, cuts, True)
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
        return res
    def solve_once(cost, box=bounds, integral=True, cuts=(), tight=False, probe=None):
        res = solve_with(cost, box, integral, cuts, tight, probe)
        # HiGHS failing inside its solver is sometimes its presolve's doing.
        if res.status == 4 and '(HiGHS Status 4:' in res.message:
            res = solve_with(cost, box, integral, cuts, tight, presolve=False)
            if res.status == 4 and '(HiGHS Status 4:' in res.message:
                res = still_failing(res, cost, box, integral, cuts, tight)
        return res
    integral_columns = np.flatnonzero(integrality)
    row_origin_starts = [0, 1]
    row_origin_texts = ["constraint 'c0'", "constraint 'c1'"]
    def find_slip(x):
        # A row that holds at the solver's point and fails at the rounded one beyond the
        # feasibility tolerance holds only through an integer column off its whole value.
        whole = x.copy()
        whole[integral_columns] = np.round(x[integral_columns])
        first = 0
        for A, b, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
            if A is not None:
                off, off_whole = A @ x - b, A @ whole - b
                if eq:
                    off, off_whole = np.abs(off), np.abs(off_whole)
                else:
                    off, off_whole = np.maximum(off, 0.0), np.maximum(off_whole, 0.0)
                failing = np.flatnonzero(off_whole > off + 1e-6)
                if len(failing):
                    row = int(failing[0])
                    cols = A.indices[A.indptr[row]:A.indptr[row + 1]]
                    moved = np.abs(A.data[A.indptr[row]:A.indptr[row + 1]] * (whole[cols] - x[cols]))
                    return first + row, int(cols[np.argmax(moved)])
            first += len(b)
        return None
    def slip_text(slip, x):
        k = int(np.searchsorted(row_origin_starts, slip[0], side='right')) - 1
        where = row_origin_texts[k] if k >= 0 else 'row ' + str(slip[0])
        return "the integer column '" + var_names[slip[1]] + "' at " + repr(float(x[slip[1]])) + ', whole within the integrality tolerance, where ' + where + ' fails with it whole'
    def solve_below(cost, box, cuts, tight):
        # A solve with the cutoff row: its answer, whether that is a probe, and a point presolve
        # found that the probe replaced. Where presolve is in doubt (the model's first solve checks
        # it by a solve without), its "infeasible", or its point, is checked by a solve without
        # presolve. Without presolve the slips that the cutoff row shut out come back: a better
        # point that holds is taken; one that holds only through a slip is a probe, whose branches
        # are searched one level deep (a presolve that missed a point, and a point that a slip of
        # one column hides).
        res = solve_once(cost, box, True, cuts, tight)
        if not cuts or not False:
            return res, False, None
        if not (res.status == 2 or (False and res.status == 0 and res.x is not None)):
            return res, False, None
        alt = solve_with(cost, box, True, cuts, tight, presolve=False)
        if alt.status != 0 or alt.x is None:
            return res, False, None
        holds = find_slip(alt.x) is None
        if res.status == 2:
            return alt, not holds, None
        if not alt.fun < res.fun - 1e-9 * max(1.0, abs(res.fun)):
            return res, False, None
        if holds:
            return alt, False, None
        return alt, True, res
    def solve_held(cost, box, cuts):
        # A branch's solve, with integrality and rows held to 1e-9. Held so, rows with large
        # coefficients can leave a feasible problem no point, or only worse ones: an "infeasible"
        # is confirmed at HiGHS's own tolerance.
        # So is a held search that runs past 10000 nodes, outside a second look (whose
        # solves have that limit already): held to 1e-9 over rows of 1e11, one searched on without
        # end where HiGHS's own tolerance ended at once, and the looser solve is a relaxation of
        # the held one, so its optimum bounds the branch all the same. That solve stops at
        # 30000 nodes (HiGHS has searched 26 s past its time limit there, through nodes that
        # solve no LP), and its end so ends the repair as its bound would.
        global node_cap
        probed = look_until is None
        node_cap = 10000 if probed else None
        try:
            below = solve_below(cost, box, cuts, True)
        finally:
            node_cap = None
        if below[0].status == 2 or (probed and '(HiGHS Status 16:' in below[0].message):
            node_cap = 30000 if probed else None
            try:
                below = solve_below(cost, box, cuts, False)
            finally:
                node_cap = None
        return below
    def ray_of(cost, box, integral, **limit):
        # A ray of the model as written: a direction along which every row holds (to a few units
        # of rounding of its terms, as a point is checked), within the columns' bounds, whole on
        # the integer columns, and along which the objective falls; None where the search finds
        # none. Searched with each row's side moved to 0 and the objective falling by 1e-6 at
        # least: the continuous columns free where their bounds are, the integer ones within 1000
        # a side, then within 1e8 (an integer ray scaled to whole steps may need more than 1, and
        # rows over 0.5*x1 and 20000000*x2 need 4e4 steps of x1 to one of x2; a continuous column
        # may need a far longer step, y of y == 1e6*x).
        global b_ub, b_eq
        costs = np.asarray(cost, dtype=float)
        priced = np.flatnonzero(costs)
        if not len(priced):
            return None
        whole_steps = integral and any(integrality[j] for j in range(len(box)))
        exact = {{'mip_feasibility_tolerance': 1e-10}} if integral else {{}}
        def search_in(ray_box, integral, fall):
            # a direction scaled down to the least fall is whole only within the integrality
            # tolerance: x2 at 4e-14 passed for 0 where the ray needs x2 = 1 beside x1 = 2.5e10;
            # and it meets its rows only within the search's feasibility tolerance: x3 left at 0
            # beside 5e7*x3 >= 0.005*x2 with x2 at -2.5e-12. Where such a step rounded to 0 or
            # such a row breaks the direction, it is searched again with the fall scaled so that
            # step would be a half and that row's excess 1e-6, which the search cannot pass over.
            # (None, its time ran out) where no direction is found.
            for attempt in range(3):
                r = solve_with(np.zeros(len(cost)), ray_box, integral, [(priced.tolist(), costs[priced].tolist(), -fall)], False, presolve=False, mip_rel_gap=1e-4, primal_feasibility_tolerance=1e-10, **(exact if integral else {{}}), **limit)
                if r.status == 1:
                    return None, True
                if r.status != 0 or r.x is None:
                    break
                raw = np.asarray(r.x, dtype=float)
                d = raw.copy()
                if integral:
                    d[integral_columns] = np.round(d[integral_columns])
                d = np.minimum(np.maximum(d, [lo for lo, _ in ray_box]), [hi for _, hi in ray_box])
                excess = 0.0
                for A, eq in ((A_ub, False), (A_eq, True)):
                    if A is not None:
                        act = np.abs(A @ d) if eq else A @ d
                        broken = act > 16.0 * np.finfo(float).eps * (abs(A) @ np.abs(d))
                        if np.any(broken):
                            excess = max(excess, float(np.max(act[broken])))
                if float(np.dot(costs, d)) < 0 and not excess:
                    return d, False
                gone = [abs(raw[j]) for j in integral_columns if raw[j] != 0 and d[j] == 0] if integral else []
                scale = 0.5 / min(gone) if gone else 1.0
                if 0.0 < excess < 1e-7:
                    scale = max(scale, 1e-6 / excess)
                if not 1.0 < scale < 1e15:
                    break
                fall *= scale
            return None, False
        def box_within(reach):
            return [(0.0 if lo is not None and np.isfinite(lo) else -(reach if integral and integrality[j] else np.inf),
                     0.0 if hi is not None and np.isfinite(hi) else (reach if integral and integrality[j] else np.inf)) for j, (lo, hi) in enumerate(box)]
        kept = b_ub, b_eq
        b_ub, b_eq = [0.0] * len(b_ub), [0.0] * len(b_eq)
        try:
            if not whole_steps:
                return search_in(box_within(np.inf), integral, 1e-6)[0]
            for step in (1000.0, 1e8):
                d, stopped = search_in(box_within(step), True, 1e-6)
                if d is not None or stopped:
                    return d
            # past 1e8, a ray of the linear relaxation scaled to whole steps: its least integer
            # step made 1 where the others come whole with it (x1 5e8 steps to one of x2 over
            # rows of 0.002*x1 and 1e6*x2), the continuous columns searched again with the
            # integer ones held there
            ray_box = box_within(np.inf)
            d, _ = search_in(ray_box, False, 1e-6)
            if d is None:
                return None
            steps = np.abs(d[integral_columns])
            most = float(np.max(steps)) if len(steps) else 0.0
            least = float(np.min(steps[steps > 1e-12 * most])) if most > 0 else np.inf
            if not np.isfinite(least) or not most / least <= 1e12:
                return None
            for j in integral_columns:
                v = d[j] / least
                w = 0.0 if abs(v) < 1e-9 * most / least else float(np.round(v))
                if abs(v - w) > 1e-6 * max(1.0, abs(v)):
                    return None
                ray_box[j] = (w, w)
            return search_in(ray_box, True, 1e-6 * 0.5 / least)[0]
        finally:
            b_ub, b_eq = kept
    def as_written(res, cost, time_limit=None):
        # The answer checked as the user wrote it: its integer columns held at their whole
        # values and the rest solved again at the tightest tolerance HiGHS takes (which also
        # gives the objective of that integer choice), every bound then held exactly and every
        # row within a few units of rounding of its terms (a tolerance scaled with a row's
        # largest term would pass a whole unit at 3e9). ('holds', the answer at that point),
        # ('fails', row or -1 where no point fits those whole values) or ('stopped', the solve).
        checked_from = time.time()
        whole = np.round(res.x[integral_columns])
        box = list(bounds)
        for j, v in zip(integral_columns, whole):
            lo, hi = bounds[j]
            lo, hi = -np.inf if lo is None else float(lo), np.inf if hi is None else float(hi)
            if not lo <= v <= hi:
                return 'fails', -1
            box[j] = (float(v), float(v))
        # the answer's own point, its integer columns whole and the rest within their bounds
        lower = np.array([-np.inf if lo is None else float(lo) for lo, _ in bounds])
        upper = np.array([np.inf if hi is None else float(hi) for _, hi in bounds])
        own = np.minimum(np.maximum(res.x, lower), upper)
        own[integral_columns] = whole
        def failing_row(x):
            # the first row x breaks as written, or -1
            first = 0
            for A, b, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
                if A is not None:
                    off = A @ x - np.asarray(b, dtype=float)
                    off = np.abs(off) if eq else np.maximum(off, 0.0)
                    size = abs(A) @ np.abs(x) + np.abs(np.asarray(b, dtype=float))
                    failing = np.flatnonzero(off > 16.0 * np.finfo(float).eps * size)
                    if len(failing):
                        return first + int(failing[0])
                first += len(b)
            return -1
        def refined(x):
            # HiGHS meets rows to its tolerance, the check to rounding: the rows x breaks held at
            # their sides exactly, by the continuous columns inside their bounds, in one step of
            # least squares (2*y beside a row's M of 1e7 left y = -2.95 off by 5e-11). A small
            # system only; the caller checks the point it gives.
            movable = (lower < x) & (x < upper)
            movable[integral_columns] = False
            free = np.flatnonzero(movable)
            parts, gaps = [], []
            for A, b, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
                if A is not None and len(free):
                    b = np.asarray(b, dtype=float)
                    off = A @ x - b
                    size = abs(A) @ np.abs(x) + np.abs(b)
                    near = np.flatnonzero((np.abs(off) if eq else off) > 16.0 * np.finfo(float).eps * size)
                    parts.append(A[near][:, free])
                    gaps.append(-off[near])
            rows = sum(part.shape[0] for part in parts)
            if not rows or rows * len(free) > 250000:
                return x
            from scipy.sparse import vstack as stacked
            step = np.linalg.lstsq(stacked(parts).toarray(), np.concatenate(gaps), rcond=None)[0]
            y = x.copy()
            y[free] = np.minimum(np.maximum(x[free] + step, lower[free]), upper[free])
            return y
        x = own.copy()
        if len(integral_columns) < len(bounds):
            # (with every column integral, nothing is left to solve; a point stopped by the time
            # limit is checked in a moment of its own: time_limit)
            limit = {{}} if time_limit is None else {{'time_limit': time_limit}}
            settings = {{}}
            lp = solve_with(cost, box, False, (), False, primal_feasibility_tolerance=1e-10, **limit)
            if lp.status == 4 and '(HiGHS Status 4:' in lp.message:
                if time_limit is not None:
                    limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                lp = solve_with(cost, box, False, (), False, presolve=False, primal_feasibility_tolerance=1e-10, **limit)
            if lp.status in (2, 4) and not lp.message.startswith('Time limit reached.'):
                # at 1e-10 a row whose terms reach 4e6, tight at the point, rounds past the
                # tolerance and the LP finds none: solved again at HiGHS's own, its point then
                # checked as written all the same
                if time_limit is not None:
                    limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                lp = solve_with(cost, box, False, (), False, **limit)
                if lp.status == 4 and '(HiGHS Status 4:' in lp.message:
                    if time_limit is not None:
                        limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                    lp = solve_with(cost, box, False, (), False, presolve=False, **limit)
                elif lp.status == 2 and not lp.message.startswith('Time limit reached.'):
                    # HiGHS's presolve has called the LP of an integer choice infeasible where it
                    # is unbounded (a column the rows let rise without end): confirmed without it,
                    # and that choice's point then found without it too
                    if time_limit is not None:
                        limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                    lp = solve_with(cost, box, False, (), False, presolve=False, **limit)
                    if lp.status == 3:
                        settings['presolve'] = False
            if lp.status == 3:
                # a point of that integer choice (its LP without objective) and a ray of that LP:
                # the model is unbounded there
                at = solve_with(np.zeros(len(cost)), box, False, (), False, primal_feasibility_tolerance=1e-10, **settings, **limit)
                if (at.status != 0 or at.x is None) and not at.message.startswith('Time limit reached.'):
                    # at 1e-10 beside a row of 1e8*x1 HiGHS found no point where the LP is
                    # unbounded: solved again at its own tolerance, the point checked as written
                    # all the same
                    if time_limit is not None:
                        limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                    at = solve_with(np.zeros(len(cost)), box, False, (), False, **settings, **limit)
                if at.status != 0 or at.x is None:
                    return 'fails', -1
                x = np.minimum(np.maximum(at.x, lower), upper)
                x[integral_columns] = whole
                if failing_row(x) >= 0:
                    return 'fails', -1
                if ray_of(cost, box, False, **limit) is not None:
                    held = res
                    held.x = x
                    held.fun = float(np.dot(np.asarray(cost, dtype=float), x))
                    return 'unbounded', held
                # a point and no ray as written: HiGHS called the LP unbounded beside a row of
                # 1e8*x1 where the rows bound it. Solved again at its own tolerance without
                # presolve, its optimum then checked as written as any other.
                if time_limit is not None:
                    limit['time_limit'] = max(0.0, time_limit - (time.time() - checked_from))
                lp = solve_with(cost, box, False, (), False, presolve=False, **limit)
            if lp.status != 0 or lp.x is None:
                return ('stopped', lp) if lp.message.startswith('Time limit reached.') else ('fails', -1)
            x = np.minimum(np.maximum(lp.x, lower), upper)
            x[integral_columns] = whole
            if failing_row(x) >= 0:
                x = refined(x)
        # the better of the two points that hold; the solve's first, the exact one of that integer
        # choice. The answer's own point stands where it holds and is better: at a row weighing a
        # column by 1e9, HiGHS's dual tolerance has taken a point whose objective moves by 1e-9 a
        # unit for optimal, and the check made a right answer worse (1e-3 to 1e-14).
        cost_of = lambda x: float(np.dot(np.asarray(cost, dtype=float), x))
        failing = failing_row(x)
        if (failing >= 0 or cost_of(own) < cost_of(x) - 1e-9 * max(1.0, abs(cost_of(x)))) and failing_row(own) < 0:
            x, failing = own, -1
        if failing >= 0:
            return 'fails', failing
        held = res
        held.x = x
        held.fun = float(np.dot(np.asarray(cost, dtype=float), x))
        return 'holds', held
    def gap_at(fun):
        # HiGHS's gaps as it now closes them: on the model's objective where that is smaller
        total = (-fun if sense == 'maximize' else fun) + objective_offset
        return max(1e-6, 1e-4 * min(abs(fun), abs(total)))
    def branch_sides(box, j, v):
        # the two branches on integer column j at v: at most the whole value below, at least the
        # one above (a side left empty is left out); every whole value stays in one of them
        lo, hi = box[j]
        lo, hi = -np.inf if lo is None else float(lo), np.inf if hi is None else float(hi)
        # a value past the column's own bound (HiGHS's bound tolerance let it out) splits at that
        # bound's whole value, held there on one side: else one side is the whole range again
        below, above = float(np.floor(v)), float(np.ceil(v))
        if v > hi:
            above = float(np.floor(hi))
            below = above - 1.0
        elif v < lo:
            below = float(np.ceil(lo))
            above = below + 1.0
        return [side for side in ((lo, min(hi, below)), (max(lo, above), hi)) if side[0] <= side[1]]
    def held_whole(x):
        # x with its integer columns whole, the bounds that hold those columns there, and whether
        # each whole value lies within its column's own bounds
        whole = x.copy()
        whole[integral_columns] = np.round(x[integral_columns])
        box, inside = list(bounds), True
        for j in integral_columns:
            lo, hi = bounds[j]
            lo, hi = -np.inf if lo is None else float(lo), np.inf if hi is None else float(hi)
            inside = inside and lo <= whole[j] <= hi
            box[j] = (float(whole[j]), float(whole[j]))
        return whole, box, inside
    REPAIR_RAN_OUT = 'the repair that held such columns whole ran out of its time'
    REPAIR_FAILED = 'HiGHS failed in the repair that held such columns whole'
    def repair_slips(res, cost):
        # The repair's solves share a bound of their own, as a check's: at most 10.0 times
        # the time spent before it, at least 10.0 s (a branch held to 1e-9 over rows of 1e11
        # searched on without end, and at HiGHS's own tolerance too). Where that bound, not the
        # caller's, ends it, the answer is no answer: an ERROR naming the slip, which the checks
        # after it may yet refute with a point that holds.
        global check_until
        slip = find_slip(res.x)
        if slip is None:
            return res, None
        outer = check_until
        until = time.time() + max(10.0, 10.0 * (time.time() - start_time))
        check_until = until if outer is None else min(outer, until)
        try:
            fixed, verdict = repair_within(res, cost)
        finally:
            check_until = outer
        out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
        if verdict is None and ((fixed.status == 1 and fixed.message.startswith('Time limit reached.')) or '(HiGHS Status 16:' in fixed.message) and not out_of_time and (outer is None or time.time() < outer):
            verdict = ('ERROR', "The solver's answer holds only with " + slip_text(slip, res.x) + '; ' + REPAIR_RAN_OUT + ' (at most ' + str(10.0) + ' times the time spent before it, at least ' + str(10.0) + ' s) before it found an answer that holds without')
        elif verdict is None and fixed.status == 4 and '(HiGHS Status 4:' in fixed.message:
            # HiGHS failing in a solve of the repair says nothing of the model (its answer was
            # given up for a bare "Solve error"): as one the repair's bound ended
            verdict = ('ERROR', "The solver's answer holds only with " + slip_text(slip, res.x) + '; ' + REPAIR_FAILED + ' (' + fixed.message + ')')
        return fixed, verdict
    def tell_branch(box, cost):
        # HiGHS calls a branch of the repair (the model within box) unbounded, or that or
        # infeasible: a search for any point of it tells the two apart (without presolve where
        # HiGHS fails with it). None where it has no point (HiGHS's word confirmed without
        # presolve); a point that holds as written where the objective falls without end there
        # along a ray with whole steps on the integer columns (the model is unbounded); else
        # False, the branch not told apart
        point = solve_with(np.zeros(len(cost)), box, True, (), False)
        if (point.status == 2 and '(HiGHS Status 8:' in point.message) or (point.status == 4 and '(HiGHS Status 4:' in point.message):
            point = solve_with(np.zeros(len(cost)), box, True, (), False, presolve=False)
            if point.status == 2 and '(HiGHS Status 8:' in point.message:
                return None
        if point.status != 0 or point.x is None:
            return False
        kind, held = as_written(point, cost)
        if kind == 'unbounded' or (kind == 'holds' and ray_of(cost, box, True) is not None):
            return held
        return False
    UNBOUNDED_BRANCH = "The problem is unbounded: a branch of the repair of the solver's answer, which HiGHS calls unbounded or infeasible, has a point that holds as written, and the objective falls without end along a ray with whole steps on the integer columns that keeps every row."
    def repair_within(res, cost):
        # First the integer columns are held at the whole values the point chose and the rest solved
        # again: where that point holds, it is the answer to beat, and the whole problem is solved
        # again at HiGHS's own tolerance with the row that its objective beats that answer by more
        # than the gaps. HiGHS's presolve tightens the big-M rows against the bounds that row gives,
        # where slips hide in the rows' full range: n pairs kept apart, which searched one column at
        # a time open 2^n branches below the answer, are settled by that one solve. Where its answer
        # still slips, branches hold the slipped column through its bounds at most at the whole
        # value below it, or at least at the one above: there it cannot slip back, and the two keep
        # every whole value of the column. A branch is solved with integrality and rows held to 1e-9
        # (solve_held), where a big-M of 100 cannot slip past the strictness margin, and with the
        # cutoff row once an answer is in hand; of a probe's branches (see solve_below) only those
        # that hold count. A branch found infeasible is infeasible without slips too (a slip only
        # widens what passes), so with no branch left and no answer that holds, no point is
        # feasible, or none better than the answer. No branch's answer is worse than its best point:
        # an answer that holds is optimal once no open branch beats it by more than HiGHS's own
        # gaps.
        slip = find_slip(res.x)
        if slip is None:
            return res, None
        found = slip_text(slip, res.x)
        best = None
        _, box_held, inside = held_whole(res.x)
        if inside:
            held = solve_held(cost, box_held, [])[0]
            if held.status == 0 and held.x is not None:
                if find_slip(held.x) is None:
                    best = held
            elif held.status != 2:
                return held, None
        # the row that a point beat the answer in hand: cost @ x <= answer - half the objective's
        # step, else HiGHS's gap (a relative gap of 1e-4 at 10998 passes over 10997)
        costs = np.asarray(cost, dtype=float)
        priced = np.flatnonzero(costs)
        def cut_below(answer):
            if len(priced):
                return [(priced.tolist(), costs[priced].tolist(), answer.fun - gap_at(answer.fun))]
            return []
        cutoff = cut_below(best) if best is not None else []
        root = (res.fun, 0, res, bounds, slip, False)
        if cutoff:
            # the whole problem at HiGHS's own tolerance, below the answer in hand
            below, probe, held = solve_below(cost, bounds, cutoff, False)
            if held is not None and find_slip(held.x) is None and held.fun < cutoff[0][2] - 1e-6:
                best = held
                cutoff = cut_below(best)
            if below.status == 2:
                return best, None
            if below.status != 0 or below.x is None:
                return below, None
            slip = find_slip(below.x)
            if slip is None:
                # a point on the cutoff row may pass it by the row tolerance: the held answer then stands
                return (below if below.fun < cutoff[0][2] - 1e-6 else best), None
            root = (below.fun, 0, below, bounds, slip, probe)
        branches = [root]
        made = repairs = 0
        while branches:
            k = min(range(len(branches)), key=lambda k: (branches[k][0], -branches[k][1]))
            fun, _, node, box, slip, probing = branches[k]
            if best is not None and best.fun <= fun + gap_at(fun):
                return best, None
            if repairs == 16:
                return node, ('ERROR', "The solver's answer holds only with " + slip_text(slip, node.x) + '; 16 repairs that held such columns whole found no answer that holds without')
            branches.pop(k)
            repairs += 1
            j = slip[1]
            for side in branch_sides(box, j, node.x[j]):
                box_side = list(box)
                box_side[j] = side
                branch, probe, held = solve_held(cost, box_side, cutoff)
                made += 1
                if held is not None and find_slip(held.x) is None and held.fun < cutoff[0][2] - 1e-6:
                    best = held
                    cutoff = cut_below(best)
                if branch.status == 0 and branch.x is not None:
                    slip = find_slip(branch.x)
                    if slip is not None:
                        if not probing:
                            branches.append((branch.fun, made, branch, box_side, slip, probe))
                    elif best is None or branch.fun < (cutoff[0][2] - 1e-6 if cutoff else best.fun):
                        # (a point on the cutoff row may pass it by the row tolerance: no better answer)
                        best = branch
                        cutoff = cut_below(best)
                elif branch.status != 2 and not (probing and branch.status == 4):
                    if branch.status == 3 or (branch.status == 4 and '(HiGHS Status 9:' in branch.message):
                        told = tell_branch(box_side, cost)
                        if told is None:
                            continue  # no point there
                        if told is not False:
                            return told, ('UNBOUNDED', UNBOUNDED_BRANCH)
                    # (a probe's branch that fails is passed over: it was to find an answer that holds)
                    return branch, None
        if best is not None:
            return best, None
        return res, ('INFEASIBLE', "The problem is infeasible: the solver's answer held only with " + found + ', and with the integer columns held whole no point is feasible.')
    def refused(message):
        text = 'HiGHS refused the model ' + message
        first = 0
        for A, b in ((A_ub, b_ub), (A_eq, b_eq)):
            if A is not None and A.nnz:
                rows = np.repeat(np.arange(A.shape[0]), np.diff(A.indptr))
                big = np.flatnonzero(np.abs(A.data) >= 1e15)
                if len(big):
                    k = big[np.lexsort((A.indices[big], rows[big]))[0]]
                    at = int(np.searchsorted(row_origin_starts, first + rows[k], side='right')) - 1
                    where = row_origin_texts[at] if at >= 0 else 'row ' + str(first + int(rows[k]))
                    return text + ': ' + where + ' has a coefficient of ' + repr(float(A.data[k])) + ", and HiGHS takes none of magnitude 1e15 or more"
            first += len(b)
        return text
    first_started = time.time()
    res = None
    # An integer program whose objective has no floor over the columns' bounds, whose linear
    # relaxation is unbounded (with presolve and without) and which has a point, is unbounded:
    # yet HiGHS's search for its optimum chases ever better points without end. The relaxation's
    # answer then stands for the first solve's, and the verdict on an unbounded integer program
    # settles it below (it finds its point again and certifies the ray). Where no point is found,
    # the model is solved as any other (presolve proves such a model infeasible at once).
    costs = np.asarray(c, dtype=float)
    if any((bounds[j][0] if costs[j] > 0 else bounds[j][1]) is None for j in np.flatnonzero(costs)):
        relaxed = solve_with(c, bounds, False)
        if relaxed.status == 3 and solve_with(c, bounds, False, presolve=False).status == 3:
            if solve_with(np.zeros(len(c)), bounds, True).status == 0:
                res = relaxed
    res = res if res is not None else solve_once(c)
    first_time = time.time() - first_started
    # (a re-solve to a narrower gap that its bound ended, and runs a probe ended, are no measure
    # of the model: the checks' budgets, a multiple of this, would grow with them)
    first_time -= getattr(res, 'gap_time', 0.0) + getattr(res, 'probe_time', 0.0)
    first_gap_open = getattr(res, 'gap_open', False)
    first_unfinished = getattr(res, 'unfinished', False)
    verdict = None
    # what the verdict on "unbounded or infeasible" could not certify
    settle_notes = []
    undecided = False  # that verdict, or a repair its bound ended, was left an ERROR
    no_ray = False  # that verdict is "unbounded", and no ray holds as written
    if res.status == 2 and '(HiGHS Status 2:' in res.message:
        verdict = ('ERROR', refused(res.message))
    # a repair of the answer's slips may end where HiGHS calls a branch unbounded, or unbounded or
    # infeasible: that is settled as such a first solve is, not left a bare ERROR
    if verdict is None and res.status == 0 and res.x is not None:
        res, verdict = repair_slips(res, c)
        # (a repair its bound ended: the search for a ray past the default M below may yet settle it)
        undecided = verdict is not None and (REPAIR_RAN_OUT in verdict[1] or REPAIR_FAILED in verdict[1])
    # 'Unbounded or infeasible': a solve without objective tells the two apart; so it does for an
    # integer program HiGHS calls unbounded (its presolve and tolerances have called one unbounded
    # whose own rows bound the objective), or fails on with every retry's options (it has been
    # unbounded).
    if verdict is None and ((res.status == 4 and '(HiGHS Status 9:' in res.message) or res.status == 3 or (res.status == 4 and '(HiGHS Status 4:' in res.message)):
        zero = np.zeros(len(c))
        feasibility = solve_once(zero)
        found = None
        if feasibility.status == 2:
            # HiGHS has called a feasible integer program infeasible, with presolve and without,
            # where any z1 >= 1e-11 would do (1000*v != 0 over v == 1000*z1): a point found at the
            # tightest tolerances without presolve refutes it where it holds as written, or where
            # one of the two branches on its integer column furthest from a whole value (at most
            # the whole value below, at least the one above) finds one that holds
            again = solve_with(zero, bounds, True, (), False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
            if again.status == 0 and again.x is not None:
                if as_written(again, zero)[0] == 'holds':
                    feasibility = again
                else:
                    off = np.abs(again.x[integral_columns] - np.round(again.x[integral_columns]))
                    if np.max(off) > 0:
                        j = integral_columns[int(np.argmax(off))]
                        for side in branch_sides(bounds, j, again.x[j]):
                            box = list(bounds)
                            box[j] = side
                            branch = solve_with(zero, box, True, (), False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
                            if branch.status == 0 and branch.x is not None and as_written(branch, zero)[0] == 'holds':
                                feasibility = branch
                                break
        if feasibility.status == 0 and feasibility.x is not None:
            feasibility, found = repair_slips(feasibility, zero)
        if found is None and feasibility.status == 0 and feasibility.x is not None:
            # the point must hold as written: one whole only within the tolerances (a column 1e-11
            # off zero beside a margin of 1e-5) has called an infeasible program unbounded
            kind, held = as_written(feasibility, zero)
            if kind == 'fails':
                k = int(np.searchsorted(row_origin_starts, held, side='right')) - 1
                where = ((row_origin_texts[k] if k >= 0 else 'row ' + str(held)) + ' fails') if held >= 0 else 'no point fits its rows and bounds'
                verdict = ('ERROR', res.message + ' A solve without objective found only a point that does not hold as written (with its integer columns whole, ' + where + '): the two could not be told apart.')
            else:
                # unbounded as written only along a ray with whole steps on the integer columns:
                # where the search finds none, the verdict says so. Where its relaxation shows no
                # ray either, "unbounded" rests on nothing (HiGHS called a relaxation so whose own
                # objective row bounds it, beside a row scaled to 5e10*x2): the model is solved
                # again without presolve as below, and the verdict stands only where that solve
                # gives no answer
                rests_on_nothing = False
                if solve_once(c, integral=False).status != 0:
                    rayless = ray_of(c, bounds, True, time_limit=extra_limit()) is None
                    rests_on_nothing = rayless and ray_of(c, bounds, False, time_limit=extra_limit()) is None
                    if not rests_on_nothing:
                        if rayless:
                            settle_notes.append('The problem is unbounded only as the solver found it: a point holds as written, but no ray with whole steps on the integer columns was found along which every row holds; bound the columns the objective weighs')
                            no_ray = True
                        verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
                if verdict is None:
                    # a point makes it unbounded only beside a ray of its linear relaxation, and
                    # that relaxation has an optimum: no ray. Presolve's verdict (HiGHS's, over an
                    # integer column a row bounds near 2e9) is put aside and the model solved again
                    # without presolve, its answer checked as any other. That solve is bounded as
                    # the second look is (10.0 times the first solve's time, at least
                    # 10.0 s); one its bound ends settles nothing.
                    bound = max(10.0, 10.0 * first_time)
                    if results_container.get('time_limit') is not None:
                        bound = min(bound, max(0.0, results_container['time_limit'] - (time.time() - start_time)))
                    again = solve_with(c, bounds, True, (), False, presolve=False, time_limit=bound)
                    out_of_time = results_container.get('time_limit') is not None and time.time() - start_time >= results_container['time_limit']
                    # HiGHS's relaxation has been seen optimal where the integer program without
                    # presolve is unbounded: a ray with whole steps beside the point that holds as
                    # written settles it
                    if again.status == 3 and not rests_on_nothing and ray_of(c, bounds, True, time_limit=extra_limit()) is not None:
                        verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
                    elif rests_on_nothing and (again.status != 0 or again.x is None):
                        settle_notes.append('The problem is unbounded only as the solver found it: a point holds as written, but no ray with whole steps on the integer columns was found along which every row holds; bound the columns the objective weighs')
                        no_ray = True
                        verdict = ('UNBOUNDED', res.message + ' A solve without objective found a feasible point: the problem is unbounded.')
                    elif again.status in (2, 3, 4) or (again.status == 1 and not out_of_time):
                        verdict = ('ERROR', res.message + ' A solve without objective found a feasible point, but the linear relaxation has an optimum, so the problem is not unbounded; a solve without presolve did not settle it (' + again.message + ').')
                    else:
                        res = again
        elif feasibility.status == 2 or (found is not None and found[0] == 'INFEASIBLE'):
            verdict = ('INFEASIBLE', res.message + ' A solve without objective found no feasible point: the problem is infeasible.')
        elif solve_once(zero, integral=False).status == 2:
            verdict = ('INFEASIBLE', res.message + ' Its linear relaxation has no feasible point: the problem is infeasible.')
        else:
            verdict = ('TIME_LIMIT' if feasibility.message.startswith('Time limit reached.') else 'ERROR', res.message + ' Neither a solve without objective (' + (found[1] if found else feasibility.message) + ') nor its linear relaxation told the two apart.')
        undecided = verdict is not None and verdict[0] == 'ERROR'
    if verdict is None and res.status == 0 and res.x is not None:
        res, verdict = repair_slips(res, c)
        undecided = undecided or (verdict is not None and (REPAIR_RAN_OUT in verdict[1] or REPAIR_FAILED in verdict[1]))
        # the answer solved again in settle's place repairs to such a branch too: the two are not
        # told apart, and the search for a ray past the default M below may yet settle it
        if verdict is None and ((res.status == 4 and '(HiGHS Status 9:' in res.message) or res.status == 3):
            verdict, undecided = ('ERROR', res.message + " The repair of the answer's slips ended at a branch HiGHS calls so, and the two could not be told apart" + "."), True
    # the answer's integer choice may leave an LP without end: a point that holds as written and a
    # ray that keeps every row make the model unbounded
    unbounded_at_choice = ('UNBOUNDED', 'The problem is unbounded: at the integer columns\\' values of the solver\\'s answer, a point holds as written and the objective falls without end along a ray that keeps every row.')
    if verdict is None and res.status == 0 and res.x is not None:
        kind, held = as_written(res, c)
        if kind == 'unbounded':
            verdict = unbounded_at_choice
        elif kind == 'fails':
            row = held
            again = solve_with(c, bounds, True, (), False, presolve=False, mip_feasibility_tolerance=1e-10, primal_feasibility_tolerance=1e-10)
            if again.status == 0 and again.x is not None:
                again, verdict = repair_slips(again, c)
                if verdict is None:
                    if again.status == 0 and again.x is not None:
                        kind, held = as_written(again, c)
                    elif again.message.startswith('Time limit reached.'):
                        kind, held = 'stopped', again
            elif again.message.startswith('Time limit reached.'):
                kind, held = 'stopped', again
            if verdict is None and kind == 'unbounded':
                verdict = unbounded_at_choice
            if verdict is None and kind == 'fails':
                k = int(np.searchsorted(row_origin_starts, row, side='right')) - 1
                where = (row_origin_texts[k] if k >= 0 else 'row ' + str(row)) + ' fails' if row >= 0 else 'no point fits its rows and bounds'
                verdict = ('ERROR', "The solver's answer does not hold as written: with its integer columns whole and the rest solved again at the tightest tolerance, " + where + '; a solve at that tolerance without presolve found no answer that holds either')
        if verdict is None:
            if kind == 'holds':
                res.x, res.fun = held.x, held.fun
            else:
                res.status, res.message = held.status, held.message
    # the answer (its point as written, never the solver's slipped one) is the optimum, proven, where
    # no point of the model can beat it by more than the solve's own gap: where it reaches the
    # objective's floor over the columns' bounds. Then nothing is solved again.
    certified = False
    if verdict is None and res.status == 0 and res.x is not None:
        costs = np.asarray(c, dtype=float)
        floor = 0.0
        for j in np.flatnonzero(costs):
            end = bounds[j][0] if costs[j] > 0 else bounds[j][1]
            floor = (floor + float(costs[j]) * float(end)) if end is not None else -np.inf
        certified = bool(np.isfinite(floor)) and res.fun - floor <= gap_at(res.fun)
    def implied_ranges():
        # HiGHS holds an integer column's range in 32-bit integers where it fixes columns by their
        # reduced costs: a bound beyond that range, given or implied by the rows (HiGHS's own
        # propagation finds those too), or a range wider than it, has been seen to make that loop
        # run on past any time limit. Each column's bounds narrowed by three rounds of what the
        # rows imply:
        lo = np.array([-np.inf if b[0] is None else b[0] for b in bounds], dtype=float)
        up = np.array([np.inf if b[1] is None else b[1] for b in bounds], dtype=float)
        # every row as a.x <= b, once: the `==` rows both ways
        parts = [(A, np.asarray(b, dtype=float)) for A, b in ((A_ub, b_ub), (A_eq, b_eq)) if A is not None and len(b)]
        parts += [(-A_eq, -np.asarray(b_eq, dtype=float))] if A_eq is not None and len(b_eq) else []
        r, j, a, b, shift = [], [], [], [], 0
        for A, rhs in parts:
            entries = A.tocoo()
            used = entries.data != 0
            r.append(entries.row[used] + shift)
            j.append(entries.col[used])
            a.append(entries.data[used])
            b.append(rhs)
            shift += len(rhs)
        r, j, a, b = (np.concatenate(x) if parts else np.zeros(0) for x in (r, j, a, b))
        r, j = r.astype(np.int64), j.astype(np.int64)
        with np.errstate(all='ignore'):
            for _ in range(3 if parts else 0):
                least = np.where(a > 0, a * lo[j], a * up[j])
                endless = ~np.isfinite(least)
                finite = np.where(endless, 0.0, least)
                total = np.bincount(r, weights=finite, minlength=len(b))
                count = np.bincount(r, weights=endless.astype(float), minlength=len(b))
                # a*x <= b - (the others' least), where every one of them is finite
                bound = (b[r] - (total[r] - finite)) / a
                fits = (count[r] - endless == 0) & np.isfinite(bound)
                np.minimum.at(up, j[fits & (a > 0)], bound[fits & (a > 0)])
                np.maximum.at(lo, j[fits & (a < 0)], bound[fits & (a < 0)])
        return lo, up
    end_time = time.time()
    status_map = {{0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}}
    status_str = status_map.get(res.status, 'ERROR')
    if res.status == 1 and res.message.startswith('Time limit reached.'):
        status_str = 'TIME_LIMIT'
    def unbounded_beyond(m_rows, m_terms, answer=None):
        # a ray (whole steps on the integer columns) of the model without the rows m_rows, from a
        # point that holds as written with each of those rows the ray breaks relaxed by its literal
        # (as written it then asks nothing there; the answer's point where it has one, else one
        # solved for): the model is unbounded
        global A_ub, b_ub
        kept_rows = A_ub, b_ub
        keep = np.setdiff1d(np.arange(len(b_ub)), m_rows)
        A_ub, b_ub = (A_ub[keep] if len(keep) else None), np.asarray(b_ub, dtype=float)[keep].tolist()
        try:
            # (the LP first: a ray of the rest is a ray of its LP, and most models have none; where
            # HiGHS calls that LP optimal, its ray is searched for all the same: HiGHS has called
            # one with a ray optimal, a cost of 1e-3 beside terms of 5e7 within its tolerance)
            if solve_with(c, bounds, False).status != 3 and ray_of(c, bounds, False) is None:
                return False
            ray = ray_of(c, bounds, True)
        finally:
            A_ub, b_ub = kept_rows
        if ray is None:
            return False
        box = list(bounds)
        broken = []
        relaxable = True
        for row in sorted(set(int(r) for r in m_rows)):
            entries = A_ub.indices[A_ub.indptr[row]:A_ub.indptr[row + 1]]
            values = A_ub.data[A_ub.indptr[row]:A_ub.indptr[row + 1]] * ray[entries]
            if not float(np.sum(values)) > 16.0 * np.finfo(float).eps * float(np.sum(np.abs(values))):
                continue
            broken.append(row)
            term = next(((j, coef) for r, j, coef in m_terms if r == row), None)
            if term is None:
                relaxable = False
                break
            v = 0.0 if term[1] > 0 else 1.0
            lo, hi = box[term[0]]
            if (lo is not None and lo > v) or (hi is not None and hi < v):
                # another row asks the other value
                relaxable = False
                break
            box[term[0]] = (v, v)
        zero = np.zeros(len(c))
        kept_box = list(bounds)
        def holds_in():
            bounds[:] = box
            try:
                # (the answer's own point first: a search without objective over rows of 1e10 has
                # run out of its time where the answer, its literals already so, held)
                if answer is not None and as_written(answer, zero)[0] == 'holds':
                    return True
            finally:
                bounds[:] = kept_box
            at = solve_once(zero, box)
            if at.status != 0 or at.x is None:
                return False
            bounds[:] = box
            try:
                return as_written(at, zero)[0] == 'holds'
            finally:
                bounds[:] = kept_box
        def by_choices():
            # a ray that breaks both sides of a literal (x3 falling through both alternatives of
            # an `||`, where x2 alone rises without end), or one from which no point holds (its
            # literals there asking what the logical rows forbid), is none of the model's: each
            # choice of the literals, the rows it relaxes left out and its literals held, is
            # searched for a ray of its own, from a point of it that holds as written
            global A_ub, b_ub
            literals = sorted({{j for _, j, _ in m_terms}})
            if not literals or len(literals) > 6:
                return False
            for mask in range(1 << len(literals)):
                value = {{j: float((mask >> k) & 1) for k, j in enumerate(literals)}}
                relaxed = sorted({{row for row, j, coef in m_terms if (coef > 0) == (value[j] == 0.0)}})
                part = list(bounds)
                inside = True
                for j in literals:
                    lo, hi = bounds[j]
                    inside = inside and (lo is None or lo <= value[j]) and (hi is None or value[j] <= hi)
                    part[j] = (value[j], value[j])
                if not inside:
                    continue
                keep = np.setdiff1d(np.arange(len(b_ub)), relaxed)
                A_ub, b_ub = (A_ub[keep] if len(keep) else None), np.asarray(b_ub, dtype=float)[keep].tolist()
                bounds[:] = part
                try:
                    if ray_of(c, part, True) is None:
                        continue
                    # (the answer's own point first, as above)
                    if answer is not None and as_written(answer, zero)[0] == 'holds':
                        return True
                    at = solve_once(zero, part)
                    if at.status == 0 and at.x is not None and as_written(at, zero)[0] == 'holds':
                        return True
                finally:
                    A_ub, b_ub = kept_rows
                    bounds[:] = kept_box
            return False
        if relaxable and holds_in():
            return True
        if relaxable and broken:
            # else without the rows so relaxed: as written they ask nothing there, while their M,
            # too small for a row's own terms, may still cut off every point (x1 <= 2.25 beside
            # x1 >= 3.99)
            keep = np.setdiff1d(np.arange(len(b_ub)), broken)
            A_ub, b_ub = (A_ub[keep] if len(keep) else None), np.asarray(b_ub, dtype=float)[keep].tolist()
            try:
                if holds_in():
                    return True
            finally:
                A_ub, b_ub = kept_rows
        return by_choices()
    # so it decides where "unbounded or infeasible" was left an ERROR, past the default M (the
    # relaxation's optimum, which that M gives it, said "not unbounded")
    # The search runs here, and again after the checks below where it had no answer to start from
    # and they turn a verdict of no answer into an optimum (ray_looked).
    def ray_check(start=None):
        # (start: a point that holds as written where no answer stands, to start the ray from)
        global verdict, check_until, ray_looked, ray_found
        # (a search without an answer to start from runs again once the checks below give one)
        answer = start if start is not None else res if verdict is None and status_str == 'OPTIMAL' and res.x is not None else None
        ray_looked = answer is not None
        # a check: its solves bounded as one
        check_until = time.time() + extra_limit()
        try:
            if unbounded_beyond([], [], answer):
                ray_found = True
                verdict = ('UNBOUNDED', 'The problem is unbounded: from a point that holds as written, the objective falls without end along a ray with whole steps on the integer columns that keeps every row.')
        finally:
            check_until = None
    costs = np.asarray(c, dtype=float)
    floor = 0.0
    for j in np.flatnonzero(costs):
        end = bounds[j][0] if costs[j] > 0 else bounds[j][1]
        floor = (floor + float(costs[j]) * float(end)) if end is not None else -np.inf
    no_floor = not np.isfinite(floor)
    ray_looked = False
    # the verdict is a ray that holds as written
    ray_found = False
    if no_floor and ((verdict is None and status_str == 'OPTIMAL' and res.x is not None) or (undecided and verdict is not None and verdict[0] == 'ERROR')):
        ray_check()

    far_relaxed = None
    relaxation_unsolved = False  # HiGHS solved that relaxation neither with presolve nor without
    if (status_str if verdict is None else verdict[0]) == 'INFEASIBLE' and not all(lo is not None and hi is not None and -2000000000.0 <= lo and hi <= 2000000000.0 for (lo, hi), whole in zip(bounds, integrality) if whole):
        zero = np.zeros(len(c))
        check_until = time.time() + extra_limit()
        try:
            relaxed = solve_with(zero, bounds, False)
            if not (relaxed.status == 0 and relaxed.x is not None) and not (relaxed.status == 2 and '(HiGHS Status 8:' in relaxed.message):
                # (it ended "unknown", with presolve and without, where x1 = -2.5e19 holds)
                relaxed = solve_with(zero, bounds, False, presolve=False)
                relaxation_unsolved = not (relaxed.status == 0 and relaxed.x is not None) and not (relaxed.status == 2 and '(HiGHS Status 8:' in relaxed.message)
            if relaxed.status == 0 and relaxed.x is not None and any(whole and abs(v) > 2000000000.0 for v, whole in zip(relaxed.x, integrality)):
                far_relaxed = relaxed.x
                point = solve_once(zero)
                if point.status == 0 and point.x is not None and as_written(point, zero)[0] == 'holds':
                    far_names = [(name, float(v)) for name, v, whole in zip(var_names, point.x, integrality) if whole and abs(v) > 2000000000.0]
                    verdict = ('ERROR', 'HiGHS calls the model infeasible, but a point holds as written' + (", with '" + far_names[0][0] + "' at " + str(float(round(far_names[0][1]))) + ': past 2e9, HiGHS does not search integer values reliably; bounds within 1e9 avoid it' if far_names else '') + '.')
                    far_relaxed = None
        finally:
            check_until = None

    far_columns_note = None
    if (status_str if verdict is None else verdict[0]) == 'INFEASIBLE':
        weighed = np.zeros(len(c), dtype=bool)
        for A in (A_ub, A_eq):
            if A is not None:
                weighed |= A.getnnz(axis=0) > 0
        shift = np.zeros(len(c))
        far_lo, far_up = implied_ranges()
        for j, (lo, hi) in enumerate(zip(far_lo, far_up)):
            near = lo if lo > 0 else hi if hi < 0 else 0.0
            if weighed[j] and np.isfinite(near) and abs(near) >= 100000000.0:
                shift[j] = np.round(near) if integrality[j] else near
        with np.errstate(invalid='ignore'):
            if np.any(far_lo - far_up > 1e-06 * np.maximum(1.0, np.maximum(np.abs(far_lo), np.abs(far_up)))):
                # a range the rows imply empty beyond its rounding: no point, whatever HiGHS's tolerances
                shift[:] = 0.0
        if np.any(shift):
            far = int(np.argmax(np.abs(shift)))
            where = "'" + var_names[far] + "' at " + str(float(shift[far])) + (' or below' if shift[far] < 0 else ' or above')
            zero = np.zeros(len(c))
            kept = b_ub, b_eq
            if A_ub is not None:
                b_ub = list(np.asarray(b_ub, dtype=float) - A_ub @ shift)
            if A_eq is not None:
                b_eq = list(np.asarray(b_eq, dtype=float) - A_eq @ shift)
            check_until = time.time() + extra_limit()
            try:
                point = solve_once(zero, [(None if lo is None else lo - s, None if hi is None else hi - s) for (lo, hi), s in zip(bounds, shift)])
            finally:
                b_ub, b_eq = kept
                check_until = None
            held = False
            if point.status == 0 and point.x is not None:
                x = np.asarray(point.x, dtype=float) + shift
                x[integral_columns] = np.round(x[integral_columns])
                lower = np.array([-np.inf if lo is None else float(lo) for lo, _ in bounds])
                upper = np.array([np.inf if hi is None else float(hi) for _, hi in bounds])
                held = all(lower[j] <= x[j] <= upper[j] for j in integral_columns)
                x = np.minimum(np.maximum(x, lower), upper)
                for A, rhs, eq in ((A_ub, b_ub, False), (A_eq, b_eq, True)):
                    if held and A is not None:
                        off = A @ x - np.asarray(rhs, dtype=float)
                        off = np.abs(off) if eq else np.maximum(off, 0.0)
                        held = not np.any(off > 16.0 * np.finfo(float).eps * (abs(A) @ np.abs(x) + np.abs(np.asarray(rhs, dtype=float))))
            if held:
                found = "HiGHS calls the model infeasible, but a point holds as written, with " + where + ' (found with the columns the model holds that far from zero shifted to their bounds)'
                if ray_of(c, bounds, True, time_limit=extra_limit()) is not None:
                    verdict = ('UNBOUNDED', found + ', and the objective falls without end along a ray that keeps every row: the problem is unbounded.')
                else:
                    verdict = ('ERROR', found + '.')
            else:
                far_columns_note = 'HiGHS calls the model infeasible, but every point of it holds ' + where + ', where its tolerances cannot tell a point from none, and a solve with such columns shifted to their bounds found none either: the verdict is not certified.'

    if verdict is None and res.x is not None and status_str in ('TIME_LIMIT', 'ITERATION_LIMIT'):
        slip = find_slip(res.x)
        if slip is None:
            # then checked as written too, its solve given a moment past the limit: a tenth of
            # the time limit, at most half a second
            kind, held = as_written(res, c, 0.5 if results_container.get('time_limit') is None else min(0.5, results_container['time_limit'] / 10))
            if kind == 'holds':
                res.x, res.fun = held.x, held.fun
            elif kind == 'fails':
                res.message = res.message + ' The point found does not hold as written: with its integer columns whole, ' + ((row_origin_texts[int(np.searchsorted(row_origin_starts, held, side='right')) - 1] if int(np.searchsorted(row_origin_starts, held, side='right')) > 0 else 'row ' + str(held)) + ' fails' if held >= 0 else 'no point fits its rows and bounds') + '.'
            else:
                res.x = res.x.copy()
                res.x[integral_columns] = np.round(res.x[integral_columns])
                res.fun = float(np.dot(np.asarray(c, dtype=float), res.x))
        else:
            res.message = res.message + ' The point found holds only with ' + slip_text(slip, res.x) + '.'
    message = res.message
    if verdict is not None:
        status_str, message = verdict
    if verdict is None and res.x is not None and (status_str in ('TIME_LIMIT', 'ITERATION_LIMIT') or (res.success and res.status == 0)):
        print('Optimal solution found:' if status_str == 'OPTIMAL' else 'Best solution found (' + status_str + '):')
        solution = dict(zip(var_names, res.x.tolist()))
        for name, value in solution.items():
            if abs(value) > 1e-8:
                print(f'{{name}}: {{value}}')
        # the objective of the point given, its terms summed exactly: at columns near 9e11 a plain
        # sum lost 1e-4 (31.00390625 where the point gives 31.004)
        import math
        objective_value = math.fsum((np.asarray(c, dtype=float) * np.asarray(res.x, dtype=float)).tolist())
        if sense == 'maximize':
            objective_value = -objective_value
        objective_value += objective_offset
        print(f'Objective value: {{objective_value}}')
        {r}['solution'] = solution
        {r}['objective_value'] = objective_value
        {r}['status'] = status_str
        stats = {{}}
        stats['status'] = res.status
        stats['message'] = res.message
        stats['nit'] = res.nit
        stats['crossover_nit'] = getattr(res, 'crossover_nit', None)
        stats['time'] = end_time - start_time
        {r}['stats'] = stats
        if status_str != 'OPTIMAL':
            {r}['message'] = message
    else:
        print('Optimization failed: ' + message)
        {r}['status'] = status_str
        {r}['message'] = message
        {r}['objective_value'] = None
    if settle_notes:
        {r}['warnings'] = {r}.get('warnings', []) + settle_notes
    if first_gap_open and verdict is None and status_str == 'OPTIMAL' and not certified:
        {r}['warnings'] = {r}.get('warnings', []) + ["the solve that narrows the answer's gap (below one step of the objective, or to 1e-4 of it with its constant) ran out of its time before it finished: the answer is optimal only within HiGHS's own relative gap of 1e-4; bounds on the integer variables let it finish"]
    if first_unfinished and verdict is None and status_str == 'OPTIMAL' and not certified:
        {r}['warnings'] = {r}.get('warnings', []) + ["The solution is not certified: HiGHS's search for the optimum ran past its probes and the time after them without closing its gap, and no bound on the model as written meets the answer, which is the best point it found; bounds on the integer variables let it finish"]
    if relaxation_unsolved and (status_str if verdict is None else verdict[0]) == 'INFEASIBLE':
        {r}['warnings'] = {r}.get('warnings', []) + ["HiGHS calls the model infeasible, but it could not solve the model's linear relaxation, where integer variables can pass 2e9, with presolve or without, so the verdict is not certified; bounds within 1e9 avoid it"]
    if far_columns_note is not None:
        {r}['warnings'] = {r}.get('warnings', []) + [far_columns_note]
except Exception as e:
    {r}['status'] = 'ERROR'
    {r}['message'] = str(e)
    {r}['objective_value'] = None
results_container['scipy_output'] = {r}"""


def short_circuit(status, objective):
    return [
        "",
        "# No decision variables: short-circuit without linprog",
        "results = {}",
        f"results['status'] = '{status}'",
        f"results['objective_value'] = {objective}",
        "results['solution'] = {}",
        "results_container['scipy_output'] = results",
    ]


def lp(sense="minimize", var_type="float+"):
    """x + y <= 4.5, y <= 2.5 with x continuous and y of the given type; objective x + 2y + 3."""
    return model(
        [dvar("x"), dvar("y", var_type)],
        binop("+", binop("+", name("x"), binop("*", num(2), name("y"))), num(3)),
        [cons("<=", binop("+", name("x"), name("y")), num(4.5)), cons("<=", name("y"), num(2.5))],
        sense=sense,
    )


@pytest.mark.parametrize(
    "objective, sense_line",
    [
        ({"type": "maximize", "expression": num(1)}, "sense = 'maximize'"),
        ({"type": "minimize", "expression": num(1)}, "sense = 'minimize'"),
        # model text is written as a literal, never as code
        ({"type": "max'\nimport os #", "expression": num(1)}, "sense = \"max'\\nimport os #\""),
    ],
)
def test_header_and_sense_line(objective, sense_line):
    code = SciPyCSCCodeGenerator({"declarations": [], "objective": objective, "constraints": []}).generate_code()
    lines = code.split("\n")
    assert lines[:8] == HEADER
    assert lines[8] == sense_line
    assert lines[9] == ""
    assert not code.endswith("\n")
    assert run(code)["status"] == "OPTIMAL"


def test_sense_defaults_to_minimize():
    # The objective pass itself needs "type"; the header line is written before it fails.
    gen = SciPyCSCCodeGenerator({"declarations": [], "objective": {"expression": num(1)}, "constraints": []})
    with pytest.raises(KeyError):
        gen.generate_code()
    assert gen.scipy_code_lines[8] == "sense = 'minimize'"


@pytest.mark.parametrize(
    "objective, status, text, value",
    [
        (num(7), "OPTIMAL", "7.0", 7.0),
        (num(2.5), "OPTIMAL", "2.5", 2.5),
        (binop("+", num(1), num(2)), "OPTIMAL", "3.0", 3.0),
        (num(float("inf")), "OPTIMAL", "float('inf')", math.inf),
    ],
)
def test_short_circuit_without_columns(objective, status, text, value):
    code = SciPyCSCCodeGenerator(model(objective=objective)).generate_code()
    lines = code.split("\n")
    assert lines[-7:] == short_circuit(status, text)
    assert "res = linprog(" not in code
    # the column lists stay where the variable pass wrote them
    assert "var_names = []" in lines
    assert run(code) == {"status": status, "objective_value": value, "solution": {}}


@pytest.mark.parametrize(
    "op, rhs, status",
    [
        ("==", 1e-10, "OPTIMAL"),
        ("==", 2e-09, "INFEASIBLE"),
        ("<=", -1e-09, "OPTIMAL"),
        ("<=", -2e-09, "INFEASIBLE"),
        (">=", 1, "INFEASIBLE"),
    ],
)
def test_short_circuit_decides_feasibility_from_right_hand_sides(op, rhs, status):
    code = SciPyCSCCodeGenerator(model(objective=num(4), constraints=[cons(op, num(0), num(rhs))])).generate_code()
    objective = "4.0" if status == "OPTIMAL" else "None"
    assert code.split("\n")[-7:] == short_circuit(status, objective)
    assert run(code) == {"status": status, "objective_value": 4.0 if status == "OPTIMAL" else None, "solution": {}}


def test_short_circuit_nan_objective_is_a_model_error():
    with pytest.raises(SemanticError, match="^The value nan in the objective is not a number$"):
        SciPyCSCCodeGenerator(model(objective=num(float("nan")))).generate_code()


def test_short_circuit_model_error_in_objective_propagates():
    # An objective that names unknown data is a model error, not an optimum of 0.0.
    with pytest.raises(SemanticError, match="'missing'"):
        SciPyCSCCodeGenerator(model(objective=name("missing"))).generate_code()


def test_solve_block_text_and_column_lists():
    gen = SciPyCSCCodeGenerator(lp(var_type="int+"))
    code = gen.generate_code()
    expected = SOLVE_BLOCK_INTEGRAL.format(r="results").split("\n")
    lines = code.split("\n")
    assert lines[-len(expected):] == expected
    before = lines[: -len(expected)]
    assert before[-3:] == ["var_names = ['x', 'y']", "bounds = [[0, None], [0, 2.0]]", "integrality = [0, 1]"]
    # the passes' own column-list lines are gone: each list is assigned once
    for prefix in ("var_names = ", "bounds = ", "integrality = "):
        assert sum(line.strip().startswith(prefix) for line in lines) == 1
    assert gen.indent_level == 0


def test_solve_block_without_integral_columns_and_other_results_name():
    gen = SciPyCSCCodeGenerator(lp())
    gen.results_varname = "outcome"
    code = gen.generate_code()
    expected = SOLVE_BLOCK_LINEAR.format(r="outcome").split("\n")
    assert code.split("\n")[-len(expected):] == expected
    assert "integrality = [0, 0]" in code.split("\n")
    assert run(code)["status"] == "OPTIMAL"


@pytest.mark.parametrize("bad", ["results_container", "class", "x y", "", "res", "e", "linprog", "a;b"])
def test_unsafe_results_name_is_rejected(bad):
    gen = SciPyCSCCodeGenerator(lp())
    gen.results_varname = bad
    with pytest.raises(SemanticError, match="results variable"):
        gen.generate_code()


# Ordinary words are free as the results name wherever the program's module neither reads nor
# binds them (a helper function's own locals and parameters are its own: k, where, text in the
# refusal's helper); a name the program's module uses is still refused.
@pytest.mark.parametrize("var_type, free, bound", [
    ("float+", ["k", "where", "text", "box", "best", "look", "side", "j", "R", "f", "x"],
     ["res", "message", "solve_with", "status_str", "e"]),
    ("int+", ["best", "look", "step", "R", "f"], ["res", "message", "status_str", "integral_columns"]),
])
def test_results_name_is_refused_only_where_the_program_uses_it(var_type, free, bound):
    for word in free:
        gen = SciPyCSCCodeGenerator(lp("maximize", var_type))
        gen.results_varname = word
        namespace = {}
        exec(gen.generate_code(), namespace)
        record = namespace["results_container"]["scipy_output"]
        assert namespace[word] is record and record["status"] == "OPTIMAL", word
    for word in bound:
        gen = SciPyCSCCodeGenerator(lp("maximize", var_type))
        gen.results_varname = word
        with pytest.raises(SemanticError, match=f"'{word}': it is a name the generated program uses"):
            gen.generate_code()


def test_results_name_must_be_text():
    gen = SciPyCSCCodeGenerator(lp())
    with pytest.raises(TypeError, match="results_varname"):
        gen.results_varname = 3


@pytest.mark.parametrize(
    "sense, var_type, objective, solution",
    [
        ("minimize", "float+", 3.0, {"x": 0.0, "y": 0.0}),
        # maximisation: the solver's minimum is turned back, then the constant added
        ("maximize", "float+", 10.0, {"x": 2.0, "y": 2.5}),
        # y integral: y = 2 leaves room for x = 2.5
        ("maximize", "int+", 9.5, {"x": 2.5, "y": 2.0}),
    ],
)
def test_models_run_to_their_optimum(sense, var_type, objective, solution):
    out = solve(lp(sense, var_type))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(objective)
    assert {k: float(v) for k, v in out["solution"].items()} == pytest.approx(solution)
    assert list(out) == ["solution", "objective_value", "status", "stats"]
    assert list(out["stats"]) == ["status", "message", "nit", "crossover_nit", "time"]


@pytest.mark.parametrize(
    "ast, status",
    [
        (model([dvar("x")], name("x"), [cons(">=", name("x"), num(5)), cons("<=", name("x"), num(3))]), "INFEASIBLE"),
        (model([dvar("x")], name("x"), [cons(">=", name("x"), num(1))], sense="maximize"), "UNBOUNDED"),
    ],
)
def test_failed_solves_report_their_status(ast, status):
    out = solve(ast)
    assert out["status"] == status
    assert out["objective_value"] is None
    assert list(out) == ["status", "message", "objective_value"]


def test_second_generate_code_returns_the_same_text_without_rebuilding():
    gen = SciPyCSCCodeGenerator(lp(var_type="int+"))
    first = gen.generate_code()
    lines = gen.scipy_code_lines
    assert gen.generate_code() == first
    assert gen.scipy_code_lines == lines
    assert gen.var_names == ["x", "y"]


@pytest.mark.parametrize("pname", ["sense", "c", "bounds", "print", "time", "lambda", "None"])
def test_data_names_that_would_rebind_program_names_leave_the_program_intact(pname):
    ast = model([{"type": "parameter_external", "name": pname}, dvar("x")], name("x"),
                [cons(">=", name("x"), name(pname))])
    assert solve(ast, {pname: 3})["objective_value"] == 3


def test_names_the_solve_block_binds_later_are_fine_for_data():
    ast = model([{"type": "parameter_external", "name": "i"}, dvar("x")], name("x"),
                [cons(">=", name("x"), name("i"))])
    assert solve(ast, {"i": 3})["objective_value"] == 3


def test_generation_that_failed_is_not_run_twice():
    gen = SciPyCSCCodeGenerator(model([dvar("x")], name("x"), [cons(">=", name("x"), name("missing"))]))
    with pytest.raises(SemanticError):
        gen.generate_code()
    # a second run would write the header and the columns again
    with pytest.raises(RuntimeError, match="make a new generator"):
        gen.generate_code()
