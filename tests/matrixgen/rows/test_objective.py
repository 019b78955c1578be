"""The objective section: cost vector, offset, unrolled sums and their comment lines."""

import pytest

from zemra.model_faults import SemanticError
from rows_trees import (dvar, dvar_indexed, generate, idx, it, line, lines_from, model, name, num, op, param,
                        range_dim, ref, rng, run, solve, total)

DECLS = [dvar("x"), dvar("y"), dvar_indexed("z", [range_dim(1, 3)])]
Z_SUM = total([it("i", rng(1, 3))], op("*", num(2), idx("z", ref("i"))))


@pytest.mark.parametrize("expr, sense, c, offset", [
    (op("+", op("*", num(3), name("x")), num(5)), "minimize", "[3.0, 0.0, 0.0, 0.0, 0.0]", "5.0"),
    # maximisation negates the vector (0.0 becomes -0.0) but never the offset
    (op("+", op("*", num(3), name("x")), num(5)), "maximize", "[-3.0, -0.0, -0.0, -0.0, -0.0]", "5.0"),
    (op("+", op("*", num(3), name("x")), num(5)), "Maximize", "[3.0, 0.0, 0.0, 0.0, 0.0]", "5.0"),
    (Z_SUM, "minimize", "[0.0, 0.0, 2.0, 2.0, 2.0]", "0.0"),
    (op("-", num(10), Z_SUM), "minimize", "[0.0, 0.0, -2.0, -2.0, -2.0]", "10.0"),
    (op("-", Z_SUM, num(7)), "minimize", "[0.0, 0.0, 2.0, 2.0, 2.0]", "-7.0"),
    (op("-", Z_SUM, op("*", num(4), name("y"))), "minimize", "[0.0, -4.0, 2.0, 2.0, 2.0]", "0.0"),
    (op("-", Z_SUM, Z_SUM), "minimize", "[0.0, 0.0, 0.0, 0.0, 0.0]", "0.0"),
])
def test_objective_lines(expr, sense, c, offset):
    code = generate(model(DECLS, expr, sense=sense))
    section = lines_from(code, "# Objective vector c")
    comments = [ln for ln in section if ln.startswith("# Symbolic objective")]
    assert section[len(comments) + 1:len(comments) + 3] == ["c = " + c, "objective_offset = " + offset]


def test_sum_comment_lines_name_ranges_and_iterators():
    two = total([it("i", rng(1, name("n"))), it("j", {"type": "named_range", "name": "R"})],
                op("*", idx("w", ref("i"), ref("j")), idx("z", ref("i"))))
    decls = DECLS + [param("n"), {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(2)},
                     param("w", [range_dim(1, 3), range_dim(1, 2)])]
    code = generate(model(decls, op("-", two, Z_SUM)), {"n": 3, "w": [[1, 2], [3, 4], [5, 6]]})
    section = lines_from(code, "# Objective vector c")
    assert section[1:3] == [
        "# Symbolic objective: sum((w[i, j] * z[i]) for i in range(1, n + 1), j in R)",
        "# Symbolic objective: sum((2 * z[i]) for i in range(1, 3 + 1))",
    ]
    # z[i] collects w[i][1] + w[i][2] - 2
    assert line(code, "c = ") == "[0.0, 0.0, 1.0, 5.0, 9.0]"


def test_comment_line_keeps_model_text_on_one_line():
    evil = total([it("i\nimport os", rng(1, 2))], num(1))
    code = generate(model(DECLS, evil))
    assert not any(ln.startswith("import os") for ln in code.split("\n"))


@pytest.mark.parametrize("expr, c", [
    (op("*", Z_SUM, num(2)), "[0.0, 0.0, 4.0, 4.0, 4.0]"),
    (op("*", num(3), Z_SUM), "[0.0, 0.0, 6.0, 6.0, 6.0]"),
    (op("/", Z_SUM, num(2)), "[0.0, 0.0, 1.0, 1.0, 1.0]"),
])
def test_sum_scaled_at_the_top(expr, c):
    assert line(generate(model(DECLS, expr)), "c = ") == c


def test_number_divided_by_a_sum_is_refused():
    with pytest.raises(SemanticError):
        generate(model(DECLS, op("/", num(2), Z_SUM)))


def test_sum_filter_and_missing_data_entries():
    # cost is declared over 1..1: the summand of 2 is skipped; the filter drops i == 3.
    decls = DECLS + [param("cost", [range_dim(1, 1)])]
    body = op("*", idx("cost", ref("i")), idx("z", ref("i")))
    expr = total([it("i", rng(1, 3))], body, where=op("!=", name("i"), num(3)))
    code = generate(model(decls, expr), {"cost": {1: 4}})
    assert line(code, "c = ") == "[0.0, 0.0, 4.0, 0.0, 0.0]"
    # over 1..3, the gap at 2 is in the data, not in the model
    with pytest.raises(SemanticError, match=r"'cost' with indices \[2\] not found"):
        generate(model(DECLS + [param("cost", [range_dim(1, 3)])], expr), {"cost": {1: 4, 3: 6}})


@pytest.mark.parametrize("summand, message", [
    (op("*", idx("z", ref("i")), idx("z", ref("i"))), "nonlinear"),
    (op("/", num(1), idx("z", ref("i"))), "nonlinear"),
    (op("/", idx("z", ref("i")), num(0)), "[Dd]ivision by zero"),
    (idx("z", op("+", ref("i"), num(5))), "out of declared domain"),
    # a scalar parameter without data is not a missing entry of an indexed one
    (op("*", name("p"), idx("z", ref("i"))), "Parameter or variable 'p'"),
])
def test_summand_errors_propagate(summand, message):
    with pytest.raises(SemanticError, match=message):
        generate(model(DECLS + [param("p")], total([it("i", rng(1, 3))], summand)))


def test_indexed_parameter_without_any_data_is_an_error():
    decls = DECLS + [param("cost", [range_dim(1, 3)])]
    with pytest.raises(SemanticError, match="'cost'"):
        generate(model(decls, total([it("i", rng(1, 3))], op("*", idx("cost", ref("i")), idx("z", ref("i"))))))


def test_sum_filter_that_fails_raises():
    expr = total([it("i", rng(1, 3))], idx("z", ref("i")), where=op("<=", name("nowhere"), num(2)))
    with pytest.raises(SemanticError, match="nowhere"):
        generate(model(DECLS, expr))


def test_model_without_columns_reports_its_constant_or_its_error():
    out = solve(model([param("p")], op("+", name("p"), num(1))), {"p": 2})
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", 3.0)
    with pytest.raises(SemanticError, match="'q'"):
        generate(model([param("p")], op("+", name("q"), num(1))), {"p": 2})


def test_maximisation_with_constant_reaches_its_optimum():
    cons = [{"type": "constraint", "op": "<=", "left": op("+", name("x"), name("y")), "right": num(4)},
            {"type": "constraint", "op": "<=", "left": name("x"), "right": num(3)}]
    expr = op("+", op("+", op("*", num(3), name("x")), op("*", num(2), name("y"))), num(5))
    out = run(generate(model(DECLS[:2], expr, cons, sense="maximize")))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(16.0)
    assert out["solution"]["x"] == pytest.approx(3.0)
