"""Model errors found while evaluating expressions reach the caller of generate_code()."""

import pytest
from zemra.model_faults import SemanticError

from eval_nodes import (cmp, cond, constraint, dvar, dvar_indexed, generate, idx, it, model, name, num,
                        objective_value, op,
                        param, range_dim, ref, rng, s, total)

DECLS = [dvar("x"), dvar("y"), dvar_indexed("z", [range_dim(1, 3)]),
         param("p", [range_dim(1, 3)]), param("word")]
DATA = {"p": [1, 2, 3], "word": "abc"}


def minl(*args):
    return {"type": "minl", "args": list(args)}


def over_i(expr, where=None, last=3):
    # Negated, so that the sum is expanded by the evaluator and not by the objective pass.
    return {"type": "uminus", "value": total([it("i", rng(1, last))], expr, where)}


ERRORS = [
    ("product of two variables", op("*", name("x"), name("y")),
     "Semantic Error: Unsupported nonlinear term type: variable * variable (x * y)"),
    ("division by a variable", op("/", num(1), name("y")),
     "Semantic Error: Unsupported nonlinear term type: division by variable (1 / y)"),
    ("division by zero", op("/", name("x"), num(1e-13)), "Division by zero"),
    # Text wins in a product only over ground sides: the columns must not vanish.
    ("word times a variable", op("*", name("word"), name("x")),
     "Semantic Error: Unsupported product type: non-numeric operand with decision variables"),
    ("variable over a word", op("/", name("x"), name("word")),
     "Semantic Error: Unsupported division type: non-numeric operand with decision variables"),
    ("unknown operator", op("%", num(5), num(2)), "Semantic Error: Unsupported operator in binop: %"),
    ("node without a type", {"value": 3}, "Semantic Error: Unsupported expr type: missing or non-string 'type'"),
    ("condition over a variable", cond(name("x"), num(1), num(2)),
     "Semantic Error: Unsupported conditional type: non-ground condition"),
    ("comparison over a variable", op("+", name("x"), cmp("<=", name("x"), num(3))),
     "Non-ground boolean comparison outside constraint build context"),
    # A fresh column for the exclusive or would be tied by no row.
    ("exclusive or over variables",
     op("+", name("x"), cmp("!=", cmp("<=", name("x"), num(1)), cmp(">=", name("y"), num(2)))),
     "Non-ground boolean comparison outside constraint build context"),
    ("== over a variable", cmp("==", name("x"), num(1)), "Non-ground boolean == outside constraint build context"),
    ("not over a variable", {"type": "not", "value": name("x")},
     "Non-ground boolean NOT outside constraint build context"),
    ("word against a number", cmp("<", name("word"), num(2)), "Operand abc is not a number and cannot be ordered against one (<)"),
    ("minl over a variable", minl(op("-", name("x"), name("x"))), "Non-ground argument in minl()"),
    ("minl of a word", minl(num(1), name("word")), "Non-numeric argument 'abc' in minl()"),
    ("minl of nothing", minl(), "minl() requires at least one argument"),
    ("tuple in maxl", {"type": "maxl", "args": [{"type": "tuple_literal", "elements": [num(1)]}]},
     "Unsupported argument type in maxl(): <class 'tuple'>"),
    ("unresolved subscript arithmetic", idx("z", op("/", ref("i"), num(2))), None),
    # Inside a sum only a missing entry of a parameter that has data is skipped.
    ("filter that fails", op("+", name("x"), over_i(name("i"), name("undefined"))), "undefined"),
    ("filter over a variable", over_i(name("i"), idx("z", ref("i"))),
     "Semantic Error: Unsupported sum filter type: non-ground condition"),
    ("summand with two variables", over_i(op("*", idx("z", ref("i")), name("x"))),
     "Semantic Error: Unsupported nonlinear term type: variable * variable"),
    ("summand dividing by zero", over_i(op("/", idx("z", ref("i")), op("-", name("i"), num(2)))),
     "Division by zero"),
    ("summand outside the variable's domain", over_i(idx("z", ref("i")), last=4), "out of declared domain"),
    ("summand with an undefined name", over_i(op("+", idx("z", ref("i")), name("undefined"))), "undefined"),
    ("summand with a parameter without data", over_i(idx("nodata", ref("i"))), "nodata"),
]


@pytest.mark.parametrize("expr, message", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_model_error_is_raised(expr, message):
    decls = DECLS + [param("nodata", [range_dim(1, 3)])]
    with pytest.raises(SemanticError) as err:
        generate(model(decls, expr), DATA)
    if message:
        assert message in str(err.value)


def test_unsupported_node_type_is_named():
    expr = op("+", name("x"), {"type": "tuple_pattern", "elements": []})
    with pytest.raises(NotImplementedError,
                       match="Expression type 'tuple_pattern' is not supported by the SciPy code generator."):
        generate(model(DECLS, expr), DATA)
    expr = op("+", name("x"), {"type": "funcall", "name": "sqrt", "args": [num(4)], "lineno": 7})
    with pytest.raises(SemanticError) as err:
        generate(model(DECLS, expr), DATA)
    assert str(err.value) == "Function 'sqrt' is not supported by the SciPy code generator."
    assert err.value.lineno == 7


def test_condition_over_variables_inside_a_constraint_is_refused():
    # Inside the constraint pass the comparison comes back as text; a conditional must still
    # refuse it rather than take the "then" branch.
    side = op("+", name("x"), cond(cmp("<=", name("x"), num(3)), num(1), num(0)))
    with pytest.raises(SemanticError, match="non-ground condition"):
        generate(model(DECLS, name("x"), [constraint("<=", side, num(5))]), DATA)


@pytest.mark.parametrize("reified", [
    cmp("!=", cmp("<=", name("x"), num(3)), cmp(">=", name("y"), num(2))),
    cmp("==", cmp("<=", name("x"), num(3)), num(1)),
], ids=["!= of two comparisons", "== of a comparison"])
def test_comparisons_over_variables_never_fold_inside_a_constraint(reified):
    # Comparing two comparisons over variables must not fold to a constant: each comparison
    # gets a truth column that the row uses.
    code = generate(model(DECLS, name("x"), [constraint("<=", op("+", name("x"), reified), num(5))]), DATA)
    assert "'cmp_flag_0'" in code


@pytest.mark.parametrize("expr, error", [
    (op("+", num(1), {"type": "binop", "op": "+", "left": num(1)}), KeyError),
    (op("+", num(1), 5), TypeError),
    ({"type": "sum", "iterators": 7, "expression": num(1)}, TypeError),
    (idx("p", {"type": "sum"}), SemanticError),
])
def test_malformed_trees_raise(expr, error):
    with pytest.raises(error):
        generate(model(DECLS, op("+", name("x"), expr)), DATA)


@pytest.mark.parametrize("depth", [300, 5000])
def test_deep_nesting_evaluates_or_raises_instead_of_crashing(depth):
    expr = num(1)
    for _ in range(depth):
        expr = {"type": "uminus", "value": expr}
    if depth < 400:
        assert objective_value(expr) == 1.0
    else:
        with pytest.raises(RecursionError):
            generate(model(DECLS, op("+", name("x"), expr)), DATA)
