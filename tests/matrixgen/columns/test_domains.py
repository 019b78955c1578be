"""Iterator domains, range bounds under outer iterators and indexed names, by solving models."""

import pytest
from zemra.model_faults import SemanticError

from columns_trees import (dvar_indexed, forall, generator, run, idx, it, le, model, name, nrange, nset, num, op,
                           param, range_decl, range_dim, range_named_dim, ref, rng, set_dim, solve, total)


def x_ij():
    return idx("x", ref("i"), ref("j"))


@pytest.mark.parametrize("iters, expected", [
    ([it("i", rng(1, 3)), it("j", rng(name("i"), 3))], 6),                     # triangle
    ([it("i", rng(1, 3)), it("j", rng(op("+", name("i"), num(1)), name("n")))], 3),
    # a quotient is a true one: whole here (a fraction is the model's mistake)
    ([it("i", rng(1, 3)), it("j", rng(1, op("/", op("*", name("i"), num(2)), num(2))))], 6),
    ([it("i", nrange("R")), it("j", rng(name("i"), name("R")))], 6),           # a range name is its end
    ([it("i", rng(1, 3)), it("j", rng(name("i"), {"type": "minl", "args": [name("i"), num(2)]}))], 2),
    ([it("i", nset("S")), it("j", rng(name("i"), 3))], 3),                     # S = {2, 3} from a record
    ([it("i", nrange("E")), it("j", rng(name("i"), name("i")))], 2),           # range from the data
    ([it("i", nset("R")), it("j", {"type": "named_set_dimension", "name": "S"})], 6),
    ([it("i", nset("Empty")), it("j", rng(1, 3))], 0),
])
def test_objective_sums_enumerate_dependent_domains(iters, expected):
    decls = [range_decl("R", 1, 3), {"type": "typed_set_external", "name": "S"},
             {"type": "range_declaration_external", "name": "E"}, {"type": "typed_set", "name": "Empty"},
             dvar_indexed("x", [range_dim(1, 3), range_dim(1, 3)], "boolean")]
    out = solve(model(decls, total(iters, x_ij()), sense="maximize"), {"n": 3, "S": {"elements": [2, 3]},
                                                                     "E": {"type": "range_data", "start": 2, "end": 3}})
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(expected)


def test_transport_over_sets_ranges_and_tuples():
    # Capacities per (set element, range value) given as list rows; routes as a set of tuples.
    decls = [
        {"type": "typed_set_external", "name": "S"},
        range_decl("R", 0, name("last")),
        param("cap", [set_dim("S"), range_named_dim("R")]),
        {"type": "set_of_tuples_external", "name": "Routes"},
        dvar_indexed("x", [set_dim("S"), range_named_dim("R")], "int+"),
        dvar_indexed("y", [set_dim("Routes")], "float+"),
    ]
    cons = [
        forall([it("s", nset("S")), it("r", nrange("R"))],
               le(idx("x", ref("s"), ref("r")), idx("cap", ref("s"), ref("r")))),
        forall([it("t", nset("Routes"))], le(idx("y", ref("t")), num(2.5))),
    ]
    objective = op("+", total([it("s", nset("S")), it("r", nrange("R"))], idx("x", ref("s"), ref("r"))),
                   total([it("t", nset("Routes"))], idx("y", ref("t"))))
    data = {"S": ["a", "b"], "last": 1, "cap": [[1.5, 2], [3, 4]], "Routes": [["a", 1], ["b", 2], ["b", 3]]}
    g, code = generator(model(decls, objective, cons, "maximize"), data)
    assert g.var_names == ["x_a_0", "x_a_1", "x_b_0", "x_b_1", "y[('a', 1)]", "y[('b', 2)]", "y[('b', 3)]"]
    assert g.data_dict["cap"] == {"a": {0: 1.5, 1: 2.0}, "b": {0: 3.0, 1: 4.0}}
    out = run(code)["results_container"]["scipy_output"]
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(1 + 2 + 3 + 4 + 3 * 2.5)


@pytest.mark.parametrize("where", ["forall", "objective"])
@pytest.mark.parametrize("rec", [nset("Q"), nrange("Q"), nrange("Ext")])
def test_undeclared_domain_is_an_error_not_an_empty_loop(where, rec):
    # Q is declared nowhere; Ext is an external range the data does not supply.
    term = idx("x", ref("i"))
    ast = model([{"type": "range_declaration_external", "name": "Ext"}, dvar_indexed("x", [range_dim(1, 2)])],
                total([it("i", rec)], term) if where == "objective" else num(0),
                [forall([it("i", rec)], le(term, num(1)))] if where == "forall" else [])
    with pytest.raises(SemanticError) as err:
        generator(ast)
    assert str(err.value) == f"Not found: range or set '{rec['name']}'"


def test_named_set_iterator_over_a_range_declaration():
    # A named_set record that names an inline range iterates the range's integers.
    ast = model([range_decl("R", 1, 2), dvar_indexed("x", [range_dim(1, 2)])],
                total([it("i", nrange("R"))], idx("x", ref("i"))), [
                    forall([it("i", nset("R"))], le(idx("x", ref("i")), name("i")))], "maximize")
    assert solve(ast)["objective_value"] == pytest.approx(3)


def test_dynamic_bound_errors():
    decls = [dvar_indexed("x", [range_dim(1, 3), range_dim(1, 3)])]
    bad_name = total([it("i", rng(1, 2)), it("j", rng(1, name("L")))], x_ij())
    with pytest.raises(SemanticError, match="Unsupported name in index bound type: L"):
        generator(model(decls, bad_name), {"L": [1, 2]})
    text_value = total([it("i", nset("S")), it("j", rng(name("i"), 3))], x_ij())
    with pytest.raises(ValueError):
        generator(model(decls + [{"type": "typed_set", "name": "S", "value": ["a"]}], text_value))


def test_float_set_elements_name_reachable_columns():
    # y[s] for s = 1.0 reaches the column of element 1.0; cost s * y[s] with y[s] >= 1.
    decls = [{"type": "typed_set_external", "name": "P"}, dvar_indexed("y", [set_dim("P")], "int+")]
    ys = idx("y", ref("s"))
    ast = model(decls, total([it("s", nset("P"))], op("*", name("s"), ys)),
                [forall([it("s", nset("P"))], {"type": "constraint", "op": ">=", "left": ys, "right": num(1)})])
    out = solve(ast, {"P": [0.25, 1.0, 2.0]})
    assert out["objective_value"] == pytest.approx(3.25)
    assert sorted(out["solution"]) == ["y_0.25", "y_1", "y_2"]
