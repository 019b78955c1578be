"""Decision-variable columns: names, bounds, integrality, the variable section's lines."""

import pytest
from zemra.model_faults import SemanticError

from columns_trees import (dvar, dvar_indexed, forall, generator, run, idx, it, le, lines, model, name, nrange,
                           nset, num, op, range_decl, range_dim, range_named_dim, ref, set_dim, solve, total)


def test_variable_types_give_bounds_and_integrality():
    decls = [dvar("b", "boolean"), dvar("ip", "int+"), dvar("i", "int"), dvar("fp", "float+"),
             dvar("f", "float"), {"type": "dvar", "name": "u"}, dvar("cased", "INT")]
    g, _ = generator(model(decls))
    assert g.var_names == ["b", "ip", "i", "fp", "f", "u", "cased"]
    assert g.bounds == [[0, 1], [0, None], [None, None], [0, None], [None, None], [None, None], [None, None]]
    assert g.integrality == [1, 1, 1, 0, 0, 0, 0]
    assert g.var_indices == {n: k for k, n in enumerate(g.var_names)}


S2 = {"type": "typed_set", "name": "S", "value": None}
TUPLES = {"type": "set_of_tuples", "name": "T", "value": [{"elements": [1, "a"]}, {"elements": [2, "b"]}]}


@pytest.mark.parametrize("decls, data, columns, comment", [
    ([dvar_indexed("x", [range_dim(1, 3)], "int+")], {}, ["x_1", "x_2", "x_3"],
     "# OPL: dvar int+ x[range(1, 3 + 1)]"),
    ([S2, dvar_indexed("x", [range_dim(1, 2), set_dim("S")], "float")], {"S": ["a", "b"]},
     ["x_1_a", "x_1_b", "x_2_a", "x_2_b"], "# OPL: dvar float x[range(1, 2 + 1), S]"),
    ([TUPLES, dvar_indexed("x", [set_dim("T")])], {}, ["x[(1, 'a')]", "x[(2, 'b')]"], None),
    ([{"type": "set_declaration", "name": "P"}, dvar_indexed("x", [set_dim("P")])], {"P": [3, 5]},
     ["x_3", "x_5"], None),
    ([{"type": "typed_set", "name": "P", "value": [3, 5]}, dvar_indexed("x", [set_dim("P")])], {},
     ["x_3", "x_5"], None),
    ([{"type": "typed_set_external", "name": "P"}, dvar_indexed("x", [set_dim("P")])],
     {"P": {"elements": [7, 8]}}, ["x_7", "x_8"], None),
    ([{"type": "typed_set", "name": "P", "value": [0.5, 1.0]}, dvar_indexed("x", [set_dim("P")])], {},
     ["x_0.5", "x_1"], None),
    ([{"type": "range_declaration_external", "name": "R"}, dvar_indexed("x", [range_named_dim("R")])],
     {"R": {"type": "range_data", "start": 2, "end": 3}}, ["x_2", "x_3"], "# OPL: dvar float+ x[range(2, 3 + 1)]"),
    ([dvar_indexed("x", [], "float")], {}, ["x_"], "# OPL: dvar float x[]"),
    ([dvar_indexed("x", [range_dim(3, 1)])], {}, [], "# OPL: dvar float+ x[range(3, 1 + 1)]"),
    ([dvar_indexed("x", [range_dim(0.9, 3.7)])], {}, ["x_0", "x_1", "x_2", "x_3"],
     "# OPL: dvar float+ x[range(0.9, 3.7 + 1)]"),
    ([range_decl("R", 1, name("n")), dvar_indexed("x", [range_named_dim("R"), range_dim(0, 1)])], {"n": 2},
     ["x_1_0", "x_1_1", "x_2_0", "x_2_1"], "# OPL: dvar float+ x[range(1, n + 1), range(0, 1 + 1)]"),
    ([{"type": "dvar_indexed", "name": "x", "dimensions": [{"type": "odd"}, range_dim(1, 2)]}], {},
     ["x_1", "x_2"], "# OPL: dvar None x[range(1, 2 + 1)]"),
])
def test_indexed_columns_and_comment_line(decls, data, columns, comment):
    g, code = generator(model(decls), data)
    assert g.var_names == columns
    opl = [l for l in code.split("\n") if l.startswith("# OPL: dvar")]
    assert opl == ([comment] if comment else [])


def test_alias_comments_and_column_lists():
    decls = [dvar("b", "boolean"), dvar_indexed("flow", [range_dim(1, 2)]), dvar("total_cost"),
             {"type": "typed_set", "name": "T", "value": [(1, "a")]}, dvar_indexed("y", [set_dim("T")])]
    g, code = generator(model(decls))
    assert g.var_names == ["b", "flow_1", "flow_2", "total_cost", "y[(1, 'a')]"]
    aliases = [l for l in code.split("\n") if l.startswith("# Alias")]
    assert aliases == ["# Alias: flow['1']", "# Alias: flow['2']", "# Alias: total['cost']"]


def test_model_without_columns_keeps_its_empty_lists():
    out = lines(model([{"type": "dexpr", "name": "d"}, {"type": "tuple_type", "name": "P", "fields": []}]))
    at = out.index("# Variable definitions")
    assert out[at + 1:at + 4] == ["var_names = []", "bounds = []", "integrality = []"]


def test_bounds_text_shows_tightened_values_and_runs():
    # x <= 10.5 tightens the upper bound; the program then solves with it.
    ast = model([dvar("x", "float+")], name("x"), [le(name("x"), num(10.5))], "maximize")
    g, code = generator(ast)
    assert g.bounds == [[0, 10.5]]
    assert "bounds = [[0, 10.5]]" in code
    assert solve(ast)["objective_value"] == pytest.approx(10.5)


def test_tuple_types_hold_the_model_types_in_order():
    fields = [{"name": "a"}, {"name": "b"}]
    decls = [{"type": "tuple_type", "name": "P", "fields": [{"name": "z"}]},
             {"type": "tuple_type", "name": "Q", "fields": fields},
             {"type": "tuple_type", "name": "P", "fields": []}]
    g, _ = generator(model(decls))
    assert g.tuple_types == {"P": [], "Q": fields}


@pytest.mark.parametrize("decl, exc, message", [
    ({"type": "Dvar", "name": "x"}, SemanticError, "Unsupported declaration type: Dvar"),
    ({"type": 5, "name": "x"}, SemanticError, "Unsupported declaration type: 5"),
    ({"name": "x"}, KeyError, "type"),
    (dvar_indexed("x", [range_named_dim("R")]), SemanticError, "Not found: range 'R'"),
    (dvar_indexed("x", [range_dim(1, op("^", num(4), num(2)))]), SemanticError,
     "Semantic Error: Unsupported operator in index bound binop: ^"),
    (dvar_indexed("x", [range_dim(1, {"type": "conditional"})]), SemanticError,
     "Semantic Error: Unsupported expr in index bound type: conditional"),
    (dvar_indexed("x", [range_dim(1, {"type": "maxl", "args": []})]), SemanticError,
     "Semantic Error: Unsupported expr in index bound type: maxl"),
    (dvar_indexed("x", [{"type": "range_index", "start": num(1), "end": "n"}]), SemanticError,
     "Semantic Error: Unsupported expr in index bound type: <class 'str'>"),
])
def test_declaration_errors(decl, exc, message):
    with pytest.raises(exc) as err:
        generator(model([{"type": "range_declaration_external", "name": "R"}, decl]))
    assert message in str(err.value)


def test_range_bounds_evaluate_from_data():
    # n from the data, an absent name counting 1, minl/maxl, unary minus, parentheses and a
    # quotient (the compiler refuses one that is not whole).
    dims = [range_dim(name("n"), op("*", name("n"), num(2))), range_dim(name("missing"), op("/", num(4), num(4))),
            range_dim({"type": "uminus", "value": num(1)},
                      {"type": "minl", "args": [num(3), {"type": "parenthesized_expression", "expression": num(0)}]})]
    g, _ = generator(model([dvar_indexed("x", dims)]), {"n": 2})
    assert g.var_names == [f"x_{a}_1_{c}" for a in (2, 3, 4) for c in (-1, 0)]


def test_duplicate_names_keep_both_columns():
    g, _ = generator(model([dvar("x"), dvar("x", "int"), {"type": "typed_set_external", "name": "S"},
                            dvar_indexed("y", [set_dim("S")])]), {"S": [3, 3]})
    assert g.var_names == ["x", "x", "y_3", "y_3"]
    assert g.var_indices == {"x": 1, "y_3": 3}
    assert g.integrality == [0, 1, 0, 0]


@pytest.mark.parametrize("dims, data, names, message", [
    ([set_dim("A")], {"A": [1, "1"]}, ["x_1", "x_1#2"],
     "Variable 'x' has distinct indices 1 and '1' that both give the column name 'x_1'; "
     "the column of '1' is named 'x_1#2' instead."),
    ([set_dim("A"), set_dim("B")], {"A": ["a", "a_b"], "B": ["b_c", "c"]},
     ["x_a_b_c", "x_a_c", "x_a_b_b_c", "x_a_b_c#2"],
     "Variable 'x' has distinct indices ('a', 'b_c') and ('a_b', 'c') that both give the column name 'x_a_b_c'; "
     "the column of ('a_b', 'c') is named 'x_a_b_c#2' instead."),
])
def test_distinct_indices_never_share_a_column(caplog, dims, data, names, message):
    # One column for two elements would silently merge two variables of the model.
    decls = [{"type": "typed_set_external", "name": "A"}, {"type": "typed_set_external", "name": "B"},
             dvar_indexed("x", dims)]
    with caplog.at_level("WARNING", logger="zemra.matrixgen"):
        g, _ = generator(model(decls), data)
    assert g.var_names == names
    assert [r.getMessage() for r in caplog.records if r.levelname == "WARNING"] == [message]


@pytest.mark.parametrize("bad", [None, [1, 2], "x", 5])
def test_malformed_declarations_raise_python_errors(bad):
    with pytest.raises(Exception) as err:
        generator({"declarations": [dvar_indexed("x", bad)], "objective": {"type": "minimize",
                                                                            "expression": num(0)}})
    assert not isinstance(err.value, SystemError)


def test_deeply_nested_bound_raises_recursion_error():
    deep = num(1)
    for _ in range(5000):
        deep = {"type": "uminus", "value": deep}
    with pytest.raises((RecursionError, SemanticError)):
        generator(model([dvar_indexed("x", [range_dim(1, deep)])]))


def test_model_text_in_comments_stays_comment():
    evil = "x\nimport os\r_1\0"
    decls = [dvar(evil, "float+"), dvar_indexed("y\nprint('owned')", [range_dim(1, 1)], "float\nraise SystemExit"),
             dvar_indexed("z", [range_dim(1, name("n\nraise SystemExit"))])]
    g, code = generator(model(decls))
    assert g.var_names[0] == evil
    assert not any(l.startswith(("import os", "print(", "raise")) for l in code.split("\n"))
    assert run(code)["results_container"]["scipy_output"]["solution"][evil] == 0


def test_absurd_index_product_fails_fast():
    dims = [range_dim(1, 10**5), range_dim(1, 10**5), range_dim(1, 10**5)]
    with pytest.raises(MemoryError):
        generator(model([dvar_indexed("x", dims)]))
