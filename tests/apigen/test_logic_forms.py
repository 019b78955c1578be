"""Logical forms whose usual linearisations go wrong: each case fails on a too-small big-M, a
one-sided reification, a strict comparison without a margin, or a rebound loop variable."""

import math
import operator

import pytest

from gurobi_run import execute, generate, run
from zemra.apigen import GurobiCodeGenerator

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


COMPARE = {"==": operator.eq, "!=": operator.ne, "<=": operator.le, ">=": operator.ge, "<": operator.lt, ">": operator.gt}


@pytest.mark.parametrize("offset", [0.0, 2e-5, -2e-5], ids=["on", "above", "below"])
@pytest.mark.parametrize("op", list(COMPARE))
@pytest.mark.parametrize("form", ["=>", "||"])
def test_continuous_comparison_in_a_connective_matches_enumeration(form, op, offset):
    # f is pinned to 2500*x + c: presolve substitutes it and divides the margin by 2500. On the
    # threshold the comparison holds exactly as written; twice the margin away it is decided.
    # The implication profits from a false comparison, the disjunction from a true one.
    pin = lambda x: 2500 * x - 2.755859375
    t = pin(-3) + offset
    r = run("dvar int x; dvar float f; minimize x; subject to { x >= -3; x <= 1; f >= -10000; f <= 10000;"
            f" f == 2500*x - 2.755859375; (f {op} {t!r}) {form} (x == 0); }}")
    holds = lambda x: COMPARE[op](pin(x), t) != (form == "=>") or x == 0
    assert r["status"] == "OPTIMAL", r
    assert r["objective_value"] == min(x for x in range(-3, 2) if holds(x))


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
    from zemra.model_faults import SemanticError

    with pytest.raises(SemanticError, match="not boolean") as e:
        generate("dvar int x; dvar boolean b; minimize x;\nsubject to { x || b; }")
    assert e.value.lineno == 2


def test_auxiliary_binaries_never_share_a_name_with_model_variables():
    # Gurobi's default names (C0, C1, ...) would collide with these and lose solution values.
    model = "dvar int+ C0; dvar int+ C1; dvar int+ C2; maximize C0 + C1 + C2;" \
            "subject to { C0 <= 3; C1 <= 4; C2 <= 5; C0 != 2; (C1 >= 1) => C2 >= 2; }"
    r = run(model)
    assert r["objective_value"] == 12
    assert {k: r["solution"][k] for k in ("C0", "C1", "C2")} == {"C0": 3, "C1": 4, "C2": 5}
    assert all(k.startswith("aux$") for k in r["solution"] if k not in ("C0", "C1", "C2"))


NAMED = "dvar int x; dvar int y; dvar boolean b; dvar boolean c; dvar int z;\n"


@pytest.mark.parametrize(
    "constraint, roles",
    [
        # role suffixes of the rows each logical form writes, after the constraint's own name
        ("b == (x >= 3);", ["_reify_ge1_", "_reify_ge2_"]),
        ("b == (x == 3);", ["_reify_eq1_", "_reify_eq2_", "_reify_eq3_", "_reify_eq4_"]),
        ("b == (x < 3 && y > 1);", ["_reify_lt1_", "_reify_gt2_", "_and1_", "_and2_", "_and3_"]),
        # an implication ties its antecedent to the rows that make it fail, its consequent to those
        # that make it hold
        ("(x <= 1 || y <= 1) => x + y >= 4;", ["_reify_le2_", "_reify_ge1_", "_or1_", "_or2_", "_impl_bin"]),
        ("!(b == 1 && c == 1);", ["_and3_"]),
        ("x != y;", ["_neq1", "_neq2"]),
        ("b != c;", ["_xor"]),
        ("sum(i in 1..3) (x >= i) >= 2;", ["_card"]),
        ("sum(i in 1..3) (x >= i) > 1;", ["_card"]),
        ("z == (sum(i in 1..3) (x >= i) >= 2);", ["_reif_card1", "_reif_card2"]),
        ("(x >= 1) => (y >= 1) => (x + y >= 3);", ["_or3_", "_impl_bin"]),
    ],
)
def test_every_row_of_a_logical_form_is_named_after_its_constraint(constraint, roles):
    model = NAMED + ("minimize x + y; subject to { x >= -5; x <= 5; y >= -5; y <= 5; z >= 0; z <= 1; "
                     + constraint + " named: x + y <= 100; }")
    code = generate(model)
    r, ns = execute(code)
    assert r["status"] == "OPTIMAL", r
    m = ns["model"]
    rows = [c.ConstrName for c in m.getConstrs()] + [g.GenConstrName for g in m.getGenConstrs()]
    bounds = {"c0", "c1", "c2", "c3", "c4", "c5"}
    # No row keeps gurobipy's default name (R3, GC0, ...): each carries the constraint's name.
    assert all(n in bounds or n in ("named", "c6") or n.startswith("c6_") for n in rows), rows
    logical = [n for n in rows if n.startswith("c6_")]
    for role in roles:
        assert any(n[2:].startswith(role) for n in logical), (role, logical)
    assert "named" in rows


def test_labelled_logical_rows_take_the_label_and_comments_say_what_they_tie():
    code = generate(NAMED + "minimize x; subject to { x >= 0; x <= 4; y >= 0; y <= 4; z >= 0; z <= 1;"
                            "forall(i in 1..2) lim: b == (x >= i);"
                            "z == (sum(i in 1..3) (x >= i) > 1); }")
    assert "# Reify (x >= i) -> a binary, by indicator constraints" in code
    assert "# Reified cardinality (binop): z == (sum(comparisons) >= 2)" in code
    r, ns = execute(code)
    names = [g.GenConstrName for g in ns["model"].getGenConstrs()]
    assert any(n.startswith("lim[1]_reify_ge1_") for n in names) and any(n.startswith("lim[2]_reify_ge2_") for n in names)


@pytest.mark.parametrize(
    "model, want",
    [
        # A count is whole: a strict bound on it shifts by one, over continuous sides too.
        ("range I = 1..3; dvar float+ y[I]; minimize sum(i in I) y[i]; subject to { sum(i in I) (y[i] >= 1) > 1; }", 2),
        ("range I = 1..3; dvar float+ y[I]; maximize sum(i in I) y[i];"
         "subject to { forall(i in I) y[i] <= 5; sum(i in I) (y[i] >= 1) < 2; }", 5 + 1 + 1 - 2e-5),
        ("range I = 1..3; float k = 1.5; dvar float+ y[I]; minimize sum(i in I) y[i];"
         "subject to { sum(i in I) (y[i] >= 1) > k; }", 2),
        # A 0/1 variable that is not boolean is bound to the count's truth both ways.
        ("dvar int z; dvar int x; maximize 10 * z - x; subject to { x >= 0; x <= 3; z == (sum(i in 1..3) (x >= i) >= 2); }", 8),
        ("dvar int z; dvar int x; maximize x; subject to { x >= 0; x <= 3; z == (sum(i in 1..3) (x >= i) >= 2); z == 0; }", 1),
    ],
)
def test_counts_compared_with_a_number(model, want):
    r = run(model)
    assert r["status"] == "OPTIMAL", r
    assert math.isclose(r["objective_value"], want, abs_tol=1e-4)


def _chain(n, link=" => "):
    return link.join(["x >= 1"] * n + ["x >= 2"])


def test_long_implication_chains_compile_and_solve():
    # x >= 1 => ... => x >= 2 holds exactly when x = 0 or x >= 2.
    r = run(f"dvar int+ x; maximize x; subject to {{ x <= 1; {_chain(199)}; }}")
    assert r["status"] == "OPTIMAL" and r["objective_value"] == 0
    # Longer chains than the size-limited licence solves: the program compiles.
    compile(generate(f"dvar int+ x; maximize x; subject to {{ x <= 1; {_chain(1500)}; }}"), "<zemra model>", "exec")


def test_deep_trees_built_directly_give_programs_that_compile():
    # Trees as deep as the conversion of input values passes: 1500 right-nested implications
    # (a => (b => ...)) and 300 left-nested ones in parentheses.
    num = lambda v: {"type": "number", "value": v}
    x = {"type": "name", "value": "x"}
    ge = lambda k: {"type": "binop", "op": ">=", "left": x, "right": num(k), "sem_type": "boolean"}
    right = ge(2)
    for _ in range(1500):
        right = {"type": "implies", "left": ge(1), "right": right}
    left = ge(1)
    for _ in range(300):
        left = {"type": "parenthesized_expression", "expression": {"type": "implies", "left": left, "right": ge(1)}}

    def program(antecedent, consequent):
        return GurobiCodeGenerator({
            "declarations": [{"type": "dvar", "name": "x", "var_type": "int+"}],
            "objective": {"type": "maximize", "expression": x},
            "constraints": [{"type": "constraint", "op": "<=", "left": x, "right": num(1)},
                            {"type": "implication_constraint", "antecedent": antecedent, "consequent": consequent,
                             "lineno": 4}]}, None).generate_code()

    compile(program(ge(1), right), "<zemra model>", "exec")
    # ((x >= 1 => x >= 1) => ...) holds, so it asks for x >= 2: x = 0 is the only choice.
    r, _ = execute(program(left, ge(2)))
    assert r["status"] == "OPTIMAL" and r["objective_value"] == 0


@pytest.mark.parametrize(
    "constraint, want",
    [
        ("(z[1] != 0) || ((n < 3) => (n == -1));", 0),
        ("(z[1] == 1) || ((n > 3) => ((n > 1) => (n == 4)));", 0),
        ("z[1] >= ((n > 3) => (n == -1)) + ((n > 3) => (n == 4));", 1),
        ("forall(i in 0..2: (n > 3) => (i == 1)) z[i] == 1;", 1),
        ("z[1] >= sum(i in 0..2: (n > 3) => (i >= 2)) 1;", 1),
    ],
)
def test_implications_over_data_are_conditions(constraint, want):
    r = run("int n = 4; dvar boolean z[0..2]; minimize z[1]; subject to { " + constraint + " }")
    assert r["status"] == "OPTIMAL" and r["objective_value"] == want, r


def test_nesting_python_cannot_read_is_refused_with_the_model_line():
    from zemra.model_faults import SemanticError

    deep = "x" + " + (x" * 190 + ")" * 190
    with pytest.raises(SemanticError) as e:
        generate(f"dvar int+ x;\nminimize x;\nsubject to {{\n  {deep} >= 1;\n}}")
    assert e.value.lineno == 4
    # Repeated parentheses are written as they stand, up to what Python reads.
    assert run("dvar int+ x; minimize x; subject to { " + "(" * 190 + "x" + ")" * 190 + " >= 1; }")["objective_value"] == 1
