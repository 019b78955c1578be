"""A boolean column tied to a formula, b == (A => B), (B => A), (A && B), (A || B), !(B) and B,
where B compares an integer or a continuous side (!=, ==, <=, <) with a threshold on a proven
bound of that side, just inside it or just outside it. The continuous column is pinned by a row,
f == S*x + C, with C up to about 1e6 and S up to 2500, and its bounds are proven from that row
(and from a cap on f that pins x further): rows relaxed by a big-M barely above the margin there
have right-hand sides that round, and nothing drawn from them may fold a comparison the wrong way.

Both senses of b in the objective, and at times b held at 0 or 1: a row missing in either
direction of the reification lets the optimum take the wrong truth. Every model is judged by
enumeration (f follows from x)."""

import itertools
import random
import re

import pytest

import models
from models import OPS, Case
from zemra.zemra_kernel import OPLCompiler

GRID = 1.0 / 512  # thresholds and pinned values are multiples of it: exact floats
FORMS = ("A => B", "B => A", "A && B", "A || B", "!(B)", "B")
FORM_TRUTH = {
    "A => B": lambda a, b: (not a) or b, "B => A": lambda a, b: (not b) or a, "A && B": lambda a, b: a and b,
    "A || B": lambda a, b: a or b, "!(B)": lambda a, b: not b, "B": lambda a, b: b,
}
POSITIONS = ("on lower", "inside lower", "outside lower", "on upper", "inside upper", "outside upper")


def reified_case(rng, form, op, side, position, b_weight):
    lo = rng.randint(-2, 0)
    hi = lo + rng.randint(1, 2)
    scale = rng.choice((1, 2500))
    offset = rng.choice((0.0, 209769.0234375, -207269.021484375, -987654.25))
    # a cap on f that leaves x its range, or pins it at its lower end or one above it
    cap = rng.choice((None, lo, min(lo + 1, hi)))
    top = hi if cap is None else cap

    def f_of(x):
        return scale * x + offset

    if side == "continuous":
        lower, upper, step, left = f_of(lo), f_of(top), GRID, "f"
    else:
        lower, upper, step, left = lo, top, rng.choice((1, 0.5)), "x"
    end, where = (lower, position[:-6]) if position.endswith("lower") else (upper, position[:-6])
    inward = 1 if position.endswith("lower") else -1
    threshold = {"on": end, "inside": end + inward * step, "outside": end - inward * step}[where.strip()]
    b_text = f"{left} {op} {threshold!r}"
    # A over an integer column, or over f at one of its ends
    a_var = rng.choice(("x", "y", "f"))
    if a_var == "f":
        a_op, a_k = rng.choice(("!=", ">=", "<")), rng.choice((f_of(lo), f_of(top)))
    else:
        a_op, a_k = rng.choice((("!=", hi), ("==", lo), ("<=", 1), (">", 0), ("!=", 1)))
    a_text = f"{a_var} {a_op} {a_k!r}"
    formula = form.replace("A", f"({a_text})").replace("B", f"({b_text})")

    wx, wy = rng.choice((-1, 1, 2)), rng.choice((-1, 1))
    rows = [f"x >= {lo};", f"x <= {hi};", "y >= 0;", "y <= 2;", "f >= -1000000;", "f <= 1000000;",
            f"f == {scale}*x + {offset!r};"]
    if cap is not None:
        rows.append(f"f <= {f_of(cap)!r};")
    rows.append(f"b == ({formula});")
    # at times b is held at one truth as well: where the formula never has it, no point fits
    pin = rng.choice((None, None, 0, 1))
    if pin is not None:
        rows.append(f"b == {pin};")
    model = ("dvar int x;\ndvar int y;\ndvar boolean b;\ndvar float f;\n"
             f"minimize {wx}*x + {wy}*y + {b_weight}*b;\nsubject to {{\n"
             + "".join(f"  {r}\n" for r in rows) + "}\n")

    best = None
    for x, y, b in itertools.product(range(lo, hi + 1), range(0, 3), (0, 1)):
        f = f_of(x)
        if cap is not None and f > f_of(cap):
            continue
        a = OPS[a_op]({"x": x, "y": y, "f": f}[a_var], a_k)
        bt = OPS[op](f if side == "continuous" else x, threshold)
        if b != int(bool(FORM_TRUTH[form](a, bt))) or (pin is not None and b != pin):
            continue
        v = wx * x + wy * y + b_weight * b
        best = v if best is None else min(best, v)
    return Case(model, "", "INFEASIBLE" if best is None else "OPTIMAL", None if best is None else float(best))


def reified_cases():
    rng = random.Random(20261214)
    for form, op, side, position, b_weight in itertools.product(
            FORMS, ("!=", "==", "<=", "<"), ("integer", "continuous"), POSITIONS, (-5, 5)):
        yield reified_case(rng, form, op, side, position, b_weight)


# The continuous oracle's case: a binary proven at 0.99999995 from a big-M row whose right-hand
# side (about -2e5 plus an M of 2e-4) had rounded was taken as 0, and the row that ties b2 to
# the implication from above was skipped.
ROUNDED_BOUND = Case("""dvar int x0;
dvar int x1;
dvar boolean b2;
dvar float f0;
dvar float g;
minimize 2*x0 + 1*x1 - 1*b2 + 2*f0 + 0.5*g - 414538.046875;
subject to {
  x0 >= 0;
  x0 <= 1;
  x1 >= -1;
  x1 <= 1;
  f0 <= 1000000;
  f0 >= -1000000;
  f0 <= 207269.0234375;
  (f0 != 207269.021484375) => (f0 <= 207269.02734375);
  g <= 1000;
  g >= 2*f0 + 2500*x0 - 414541.060546875;
  g >= 1*f0 + 0.25*x1 - 207267.12890625;
  f0 == 2500*x1 + 209769.0234375;
  g >= -1000;
  b2 == ((x1 != 1) => (f0 != 207269.0234375));
  b2 == (f0 <= 207269.029296875);
}
""", "", "INFEASIBLE", None)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_rounded_big_m_row_proves_no_bound(solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
        pytest.importorskip("zemra.apigen")
    # without its last row, b2 == 0 is the one truth left and the optimum is one worse
    cases = [ROUNDED_BOUND, Case(ROUNDED_BOUND.model.replace("  b2 == (f0 <= 207269.029296875);\n", ""), "",
                                 "OPTIMAL", -0.177734375)]
    wrong, _ = models.disagreements(cases, solver, 10, rel=1e-9)
    assert not wrong, "\n\n".join(wrong)


def test_bounds_proven_from_rows_still_fold():
    # x1 <= -1 follows from f0's cap through the row that pins f0: x1 != 1 always holds and
    # needs no truth column (one for f0 != 207269.0234375, one for the antecedent of the
    # implication above it).
    _, code, _ = OPLCompiler().compile_model(ROUNDED_BOUND.model, None, "highs")
    names = re.search(r"^var_names = (.*)$", code, re.M).group(1)
    assert names == "['x0', 'x1', 'b2', 'f0', 'g', 'implication_flag_c0', 'cmp_flag_0']", names


def test_reified_forms_match_enumeration():
    cases = list(reified_cases())
    wrong, seen = models.disagreements(cases, "highs", 10 ** 9)
    assert not wrong, f"{len(wrong)} of {len(cases)} disagree:\n" + "\n\n".join(wrong[:5])
    assert seen.get("OPTIMAL", 0) > len(cases) // 2 and seen.get("INFEASIBLE", 0) > 0, seen
