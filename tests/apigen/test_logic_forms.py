"""Logical forms whose usual linearisations go wrong: each case fails on a too-small big-M, a
one-sided reification, a strict comparison without a margin, or a rebound loop variable."""

import math

import pytest

from gurobi_run import generate, run

INT_XY = "dvar int x; dvar int y; dvar boolean b; dvar boolean c;\n"


@pytest.mark.parametrize(
    "model, want",
    [
        # A reified comparison leaves the whole domain feasible, whatever the binary means.
        (INT_XY + "maximize x; subject to { x >= 0; x <= 10; b == (x >= 3); }", 10),
        (INT_XY + "maximize x; subject to { x >= 0; x <= 10; b == (x >= 3); b == 0; }", 2),
        # No bound-derived or default M: a wide domain is not cut off.
        (INT_XY + "maximize x; subject to { x >= 0; x <= 50000000; b == (x >= 3); }", 50000000),
        (INT_XY + "maximize x - y; subject to { x >= 0; x <= 20000000; y >= -20000000; y <= 0; x != y; }", 40000000),
        # != covers both directions of the difference.
        (INT_XY + "minimize x; subject to { x >= 3; x <= 5; x != 3; }", 4),
        (INT_XY + "maximize x; subject to { x >= 3; x <= 5; x != 5; }", 4),
        # == is reified both ways: b = 0 is impossible at x = 3.
        (INT_XY + "minimize b; subject to { x == 3; b == (x == 3); }", 1),
        (INT_XY + "maximize b; subject to { x == 4; b == (x == 3); }", 0),
        # Strict comparisons: a shift over integers, a margin over continuous values.
        (INT_XY + "maximize x; subject to { x <= 9; b == (x > 4); b == 0; }", 4),
        ("dvar float x; dvar boolean b; maximize x - 10 * b;"
         "subject to { x >= 0; x <= 3; (x > 2) => b == 1; }", 2),
        ("dvar float x; dvar boolean b; minimize x + 10 * b;"
         "subject to { x >= 1; x <= 3; (x < 2) => b == 1; }", 2),
        # Implications with composite sides, both ways of an or.
        (INT_XY + "minimize x + y; subject to { x >= 0; y >= 0; x <= 5; y <= 5; (x <= 1 || y <= 1) => x + y >= 4; }", 4),
        (INT_XY + "maximize b + c; subject to { !(b == 1 && c == 1); }", 1),
        # A comparison used as a 0/1 term.
        (INT_XY + "maximize x; subject to { x >= 0; x <= 10; x + 5 * (x >= 4) <= 8; }", 3),
    ],
)
def test_exact_logical_forms(model, want):
    r = run(model)
    assert r["status"] == "OPTIMAL", r
    assert math.isclose(r["objective_value"], want, abs_tol=1e-6)


def test_counts_inside_loops_keep_the_loop_variable_and_reuse_is_encoded():
    model = """
    dvar int y[1..3]; dvar boolean b[1..3];
    maximize sum(i in 1..3) (y[i] + 10 * b[i]);
    subject to {
      forall(i in 1..3) { y[i] >= 0; y[i] <= 2; }
      forall(i in 1..3) b[i] == (sum(j in 1..3) (y[j] >= i) >= 2);
      sum(j in 1..3) (y[j] >= 2) <= 1;
      forall(i in 1..3) y[i] + sum(j in 1..3) (y[j] >= 1) <= 4 + i;
    }
    """
    r = run(model)
    # Enumerated: at most one y is 2; b[1] needs two ys >= 1, b[2] two ys >= 2 (impossible).
    best = None
    import itertools
    for ys in itertools.product(range(3), repeat=3):
        if sum(v >= 2 for v in ys) > 1:
            continue
        if any(ys[i - 1] + sum(v >= 1 for v in ys) > 4 + i for i in (1, 2, 3)):
            continue
        bs = [int(sum(v >= i for v in ys) >= 2) for i in (1, 2, 3)]
        val = sum(ys) + 10 * sum(bs)
        best = val if best is None else max(best, val)
    assert r["status"] == "OPTIMAL" and math.isclose(r["objective_value"], best)
    # The count in the loop body is a generator expression of its own, never a second
    # 'for i' statement inside the loop over i.
    code = generate(model)
    assert code.count("for i in range(1, 3 + 1):") == 3


def test_non_boolean_variable_as_condition_is_refused():
    with pytest.raises(ValueError, match="not boolean"):
        generate("dvar int x; dvar boolean b; minimize x; subject to { x || b; }")


def test_auxiliary_binaries_never_share_a_name_with_model_variables():
    # Gurobi's default names (C0, C1, ...) would collide with these and lose solution values.
    model = "dvar int+ C0; dvar int+ C1; dvar int+ C2; maximize C0 + C1 + C2;" \
            "subject to { C0 <= 3; C1 <= 4; C2 <= 5; C0 != 2; (C1 >= 1) => C2 >= 2; }"
    r = run(model)
    assert r["objective_value"] == 12
    assert {k: r["solution"][k] for k in ("C0", "C1", "C2")} == {"C0": 3, "C1": 4, "C2": 5}
    assert all(k.startswith("aux$") for k in r["solution"] if k not in ("C0", "C1", "C2"))
