"""The data section: checks, normalised data, and the assignment lines of the program."""

import math

import pytest
from zemra.model_faults import SemanticError

from columns_trees import (data_section, dvar, dvar_indexed, generator, model, name, num, param, range_decl,
                           range_dim, range_named_dim, run, set_dim)

INDEX = "{v: i for i, v in enumerate(%s)}"


@pytest.mark.parametrize("data, expected", [
    ({}, [""]),
    ({"x": 0.5, "flag": True, "z": None, "s": "abc", "t": (1, "a")},
     ["# Data from .dat file", "x = 0.5", "flag = True", "z = None", "s = 'abc'", "t = (1, 'a')", ""]),
    ({"S": [1, 2, 3]}, ["# Data from .dat file", "S = [1, 2, 3]", "S_index = " + INDEX % "S", ""]),
    ({"B": [True, "a"], "F": [1.5, 2], "N": [[1, 2]], "E": []},
     ["# Data from .dat file", "B = [True, 'a']", "B_index = " + INDEX % "B", "F = [1.5, 2]", "N = [[1, 2]]",
      "E = []", ""]),
    ({"R": {"type": "range_data", "start": 1, "end": 3}, "m": {"a": 1, 2: [0.1]}},
     ["# Data from .dat file", "m = {'a': 1, 2: [0.1]}", ""]),
    ({"big": math.inf, "v": [math.nan, -math.inf], "k": {math.inf: (1e-05,)}},
     ["# Data from .dat file", "big = float('inf')", "v = [float('nan'), float('-inf')]",
      "k = {float('inf'): (1e-05,)}", ""]),
])
def test_data_lines(data, expected):
    assert data_section(generator(model([dvar("x0")]), data)[1]) == expected


def test_data_values_run_as_literals():
    tricky = "it's \"quoted\"\nnext line; import os"
    data = {"s": tricky, "inf": math.inf, "nested": {"k": [math.nan, (2,)]}, "uni": "café"}
    ns = run(generator(model([dvar("x0")]), data)[1])
    assert ns["s"] == tricky and ns["uni"] == "café"
    assert math.isinf(ns["inf"]) and math.isnan(ns["nested"]["k"][0]) and ns["nested"]["k"][1] == (2,)
    assert ns["results_container"]["scipy_output"]["status"] == "OPTIMAL"


@pytest.mark.parametrize("decls, data, bad", [
    ([], {"a b": 1}, "a b"),
    ([], {"x=1;import os;y": 1}, "x=1;import os;y"),
    ([{"type": "tuple_type", "name": "P", "fields": [{"name": "a"}]},
      {"type": "tuple_array_external", "name": "arr", "tuple_type": "P", "index_set": "import os"}],
     {"arr": [[1]]}, "import os"),
])
def test_names_that_are_no_identifiers_are_rejected(decls, data, bad):
    with pytest.raises(SemanticError) as err:
        generator(model(decls + [dvar("x0")]), data)
    assert repr(bad) in str(err.value)


def test_names_the_program_uses_are_written_under_their_own_names():
    # Keywords, names of the program template and dunder-like names keep their values without
    # touching the program's own: the program still solves, and every value is there to read.
    decls = [{"type": "typed_set", "name": "lambda", "value": [1]},
             {"type": "set_of_tuples", "name": "np", "value": [{"elements": [1, 2]}]},
             {"type": "parameter_inline_indexed", "name": "linprog", "dimensions": [range_dim(1, 1)], "value": [7]},
             {"type": "tuple_type", "name": "P", "fields": [{"name": "a"}]},
             {"type": "typed_set_external", "name": "range"},
             {"type": "tuple_array_external", "name": "c", "tuple_type": "P", "index_set": "range"}]
    data = {"class": 1, "bounds": [1], "sense": "max", "__builtins__": 2, "range": ["u"], "c": [[5]], "ok": 3}
    ns = run(generator(model(decls + [dvar("x0")]), data)[1])
    assert ns["results_container"]["scipy_output"]["status"] == "OPTIMAL"
    assert (ns["__opl_class"], ns["__opl_bounds"], ns["__opl_sense"], ns["__opl___builtins__"], ns["ok"]) == \
        (1, [1], "max", 2, 3)
    assert ns["__opl_lambda"] == [1] and ns["__opl_np"] == [(1, 2)] and ns["__opl_linprog"] == [7]
    assert ns["__opl_c"] == {"u": {"a": 5}}
    assert ns["sense"] == "minimize" and ns["c"] == [0.0]


S = {"type": "typed_set_external", "name": "S"}
S2 = {"type": "typed_set_external", "name": "S2"}
R13 = range_decl("R", 1, 3)


@pytest.mark.parametrize("decls, data, message", [
    ([S, param("p", [set_dim("S")])], {"S": ["a", "b"], "p": {"a": 1.0, "b": [2.0]}},
     "Parameter 'p' declared as 1-D over 'S' expects scalar values per key, but data provides an array "
     "for key 'b'. Use scalar values (e.g., 2.0), not [2.0]."),
    ([range_decl("R", 1, 5), param("p", [range_named_dim("R")])], {"p": [1, 2, 3, 4]},
     "Parameter 'p' has 4 items but declared range 'R' expects 5."),
    ([range_decl("R", 1, name("n")), param("p", [range_named_dim("R")])], {"n": 2, "p": [1, 2, 3]},
     "Parameter 'p' has 3 items but declared range 'R' expects 2."),
    ([S, param("p", [set_dim("S")])], {"S": {"elements": [1, 2, 3]}, "p": [1, 2]},
     "Parameter 'p' has 2 items but declared set 'S' has 3 elements."),
    ([R13, param("p", [range_named_dim("R"), range_named_dim("R")])], {"p": [[1, 2], [3]]},
     "Parameter 'p' 2-D data must be rectangular (all rows same length)."),
    ([S, R13, param("p", [set_dim("S"), range_named_dim("R")])], {"S": ["a", "b"], "p": {"a": [1, 2], "b": [4, 5, 6]}},
     "Parameter 'p' has 2 values for key 'a' but range 'R' expects 3."),
    ([S, R13, param("p", [set_dim("S"), range_named_dim("R")])], {"S": ["a", "b"], "p": [[1, 2, 3]]},
     "Parameter 'p' has 1 rows but declared set 'S' has 2 elements."),
    ([S, R13, param("p", [set_dim("S"), range_named_dim("R")])], {"S": ["a", "b"], "p": [[1, 2], [4, 5]]},
     "Parameter 'p' has 2 values for key 'a' but range 'R' expects 3."),
    ([S, S2, param("p", [set_dim("S"), set_dim("S2")])], {"S": ["a"], "S2": ["x", "y"], "p": {"a": [1]}},
     "Parameter 'p' has 1 values for key 'a' but declared set 'S2' has 2 elements."),
    ([S, S2, param("p", [set_dim("S"), set_dim("S2")])], {"S": ["a"], "S2": ["x", "y"], "p": [[1, 2], [3, 4]]},
     "Parameter 'p' has 2 rows but declared set 'S' has 1 elements."),
    ([{"type": "set_of_tuples_external", "name": "T"}, param("p", [set_dim("T"), range_named_dim("Q")])],
     {"T": [[1, 2]], "p": [[1.0]]}, "Named range 'Q' has no bounds."),
    # Every level of list data, and values written in the model, against the sizes of their dimensions.
    ([param("p", [range_dim(1, 3)])], {"p": [1, 2]}, "Parameter 'p' has 2 items but declared range '1..3' expects 3."),
    ([param("p", [range_dim(1, name("n"))])], {"n": 1, "p": [1, 2]},
     "Parameter 'p' has 2 items but declared range '1..1' expects 1."),
    ([S, param("p", [range_dim(1, 2), set_dim("S"), range_dim(0, 1)])],
     {"S": ["a", "b"], "p": [[[1, 2], [3, 4]], [[5, 6], [7]]]},
     "Parameter 'p' has 1 items at p[2]['b'] but declared range '0..1' expects 2."),
    ([{"type": "set_of_tuples_external", "name": "T"}, param("p", [range_dim(1, 2), set_dim("T")])],
     {"T": [[1, 2], [3, 4]], "p": [[1, 2], [3, 4, 5]]},
     "Parameter 'p' 2-D data must be rectangular (all rows same length)."),
    ([{"type": "set_of_tuples_external", "name": "T"}, param("p", [range_dim(1, 2), set_dim("T")])],
     {"T": [[1, 2], [3, 4]], "p": [[1], [3]]}, "Parameter 'p' has 1 items at p[1] but declared set 'T' has 2 elements."),
    ([{"type": "set_of_tuples", "name": "T", "value": [{"elements": [1, "a"]}, {"elements": [2, "b"]}]},
      {"type": "parameter_inline_indexed", "name": "p", "dimensions": [set_dim("T")], "value": [5, 6, 7]}], {},
     "Parameter 'p' has 3 items but declared set 'T' has 2 elements."),
    # keyed data names only elements of its first dimension
    ([S, param("p", [set_dim("S")])], {"S": ["a", "b"], "p": {"b": 1, "z": 3}},
     "Parameter 'p' has data for 'z', which is not in its index set 'S'."),
    ([{"type": "set_of_tuples_external", "name": "T"}, param("p", [set_dim("T"), range_dim(1, 2)])],
     {"T": [[1, 0.5], [2, 3.0]], "p": {(1, 0.5): [1, 2], (1, 3.0): [3, 4]}},
     "Parameter 'p' has data for (1, 3.0), which is not in its index set 'T'."),
    ([range_decl("R", 1, 3), param("p", [range_named_dim("R")])], {"p": {1: 5, "4": 6}},
     "Parameter 'p' has data for '4', which is not in its range 'R'."),
])
def test_shape_errors(decls, data, message):
    with pytest.raises(SemanticError) as err:
        generator(model(decls + [dvar("x0")]), data)
    assert str(err.value) == message


def test_value_that_is_no_number_stops_the_data_section():
    with pytest.raises(ValueError):
        generator(model([S, R13, param("p", [set_dim("S"), range_named_dim("R")]), dvar("x0")]),
                  {"S": ["a"], "p": {"a": [1, "n/a", 3]}})


@pytest.mark.parametrize("decls, data, expected", [
    ([S, param("p", [set_dim("S")])], {"S": ["a", "b"], "p": ["a", 1, "b", 2.5]}, {"a": 1, "b": 2.5}),
    ([S, R13, param("p", [set_dim("S"), range_named_dim("R")])],
     {"S": ["a", "b"], "p": {"a": [1, 2, 3], "b": {"2": 7, 3.9: 8}}},
     {"a": {1: 1.0, 2: 2.0, 3: 3.0}, "b": {2: 7.0, 3: 8.0}}),
    ([S, range_decl("R", 0, 1), param("p", [set_dim("S"), range_named_dim("R")])],
     {"S": [["p", 1], "q"], "p": [[1, 2], [3, 4]]}, {("p", 1): {0: 1.0, 1: 2.0}, "q": {0: 3.0, 1: 4.0}}),
    ([S, param("p", [set_dim("S"), {"type": "named_range_dimension", "name": "R", "start": num(2), "end": num(3)}])],
     {"S": ["a"], "p": [[5, 6]]}, {"a": {2: 5.0, 3: 6.0}}),
    ([S, S2, param("p", [set_dim("S"), set_dim("S2")])],
     {"S": ["a", "b"], "S2": ["x", "y"], "p": [[1, 2], [3, 4]]},
     {"a": {"x": 1.0, "y": 2.0}, "b": {"x": 3.0, "y": 4.0}}),
    ([S, S2, param("p", [set_dim("S"), set_dim("S2")])],
     {"S": ["a", "b"], "S2": ["x", "y"], "p": {"a": {"x": 1}, "b": [3, 4]}},
     {"a": {"x": 1.0}, "b": {"x": 3.0, "y": 4.0}}),
    ([{"type": "set_of_tuples_external", "name": "T"}, range_decl("R", 2, 4),
      param("p", [set_dim("T"), range_named_dim("R")])],
     {"T": [[1, 7], [2, 8]], "p": [[1, 2, 3], [4, 5, 6]]},
     {(1, 7): {2: 1.0, 3: 2.0, 4: 3.0}, (2, 8): {2: 4.0, 3: 5.0, 4: 6.0}}),
    # Over a set of tuples, list data is keyed by element at every level.
    ([{"type": "set_of_tuples_external", "name": "T"}, param("p", [range_dim(1, 2), set_dim("T")])],
     {"T": [[1, 0.5], [2, 3.0]], "p": [[1, 2], [3, 4]]}, {1: {(1, 0.5): 1, (2, 3): 2}, 2: {(1, 0.5): 3, (2, 3): 4}}),
    ([{"type": "set_of_tuples_external", "name": "T"}, {"type": "range_declaration_external", "name": "R"},
      param("p", [set_dim("T"), range_named_dim("R")])],
     {"T": [[1, 7]], "R": {"type": "range_data", "start": 0, "end": 1}, "p": [[1, 2]]},
     {(1, 7): {0: 1.0, 1: 2.0}}),
])
def test_parameter_data_is_normalised(decls, data, expected):
    g, _ = generator(model(decls + [dvar("x0")]), data)
    assert g.data_dict["p"] == expected


def test_sets_tuples_and_inline_arrays_are_written_and_stored():
    tuples = [{"elements": [1, "a"]}, {"elements": [2, "b"]}]
    decls = [
        {"type": "set_of_tuples", "name": "T", "value": tuples},
        {"type": "set_of_tuples", "name": "Empty", "value": []},
        {"type": "typed_set", "name": "N"},
        {"type": "typed_set", "name": "F", "value": [0.5, 1.5]},
        {"type": "typed_set_external", "name": "W"},
        {"type": "parameter_inline_indexed", "name": "cost", "dimensions": [set_dim("T")], "value": [5, 6]},
        {"type": "parameter_inline_indexed", "name": "q", "dimensions": [range_dim(1, 2)], "value": [3, 4]},
        dvar("x0"),
    ]
    g, code = generator(model(decls), {"W": {"elements": ["u", "v"]}})
    assert data_section(code) == [
        "T = [(1, 'a'), (2, 'b')]",
        "N = []", "N_index = " + INDEX % "N",
        "F = [0.5, 1.5]",
        "W = ['u', 'v']", "W_index = " + INDEX % "W",
        "cost = {(1, 'a'): 5, (2, 'b'): 6}",
        "q = [3, 4]",
        "# Data from .dat file",
        "W = ['u', 'v']", "W_index = " + INDEX % "W",
        "T = [(1, 'a'), (2, 'b')]",
        "N = []",
        "F = [0.5, 1.5]",
        "q = [3, 4]", "q_index = " + INDEX % "q",
        "",
    ]
    assert g.data_dict["W"] == ["u", "v"] and g.data_dict["T"] == [(1, "a"), (2, "b")]
    assert "cost" not in g.data_dict and "Empty" not in g.data_dict
    ns = run(code)
    assert ns["cost"] == {(1, "a"): 5, (2, "b"): 6} and ns["W_index"] == {"u": 0, "v": 1}


def test_typed_set_record_data_names_columns():
    g, _ = generator(model([{"type": "typed_set_external", "name": "W"}, dvar_indexed("x", [set_dim("W")])]),
                     {"W": {"elements": ["u", "v"]}})
    assert g.var_names == ["x_u", "x_v"]


def test_tuple_arrays_follow_their_index_set_and_run():
    arc = {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "dst"}, {"name": "cost"}]}
    decls = [
        {"type": "tuple_array_external", "name": "early", "tuple_type": "Arc", "index_set": "Idx"},
        arc,
        {"type": "tuple_array_external", "name": "arcs", "tuple_type": "Arc", "index_set": "Idx"},
        {"type": "tuple_array_external", "name": "loose", "tuple_type": "Arc", "index_set": "Nowhere"},
        {"type": "typed_set_external", "name": "Idx"},
        dvar("x0"),
    ]
    data = {"arcs": [[1, 2, 3.5], [2, 3, 1, 99]], "early": [[1, 2, 3]], "loose": [[7]], "Idx": ["a", "b"]}
    g, code = generator(model(decls), data)
    records = {"a": {"src": 1, "dst": 2, "cost": 3.5}, "b": {"src": 2, "dst": 3, "cost": 1}}
    assert g.data_dict["arcs"] == records
    assert g.data_dict["early"] == [[1, 2, 3]]      # declared before its type: left alone
    assert g.data_dict["loose"] == [[7]]            # no index data: raw rows kept
    out = code.split("\n")
    assert out.index("arcs_data = [{'src': 1, 'dst': 2, 'cost': 3.5}, {'src': 2, 'dst': 3, 'cost': 1}]") > \
        out.index("Idx = ['a', 'b']")
    ns = run(code)
    assert ns["arcs"] == records and ns["loose"] == [{"src": 7}]
    assert "early" not in ns


LIM = [{"type": "tuple_type", "name": "L", "fields": [{"name": "lo"}, {"name": "hi"}]},
       {"type": "typed_set_external", "name": "Idx"},
       {"type": "tuple_array_external", "name": "lim", "tuple_type": "L", "index_set": "Idx"}]


@pytest.mark.parametrize("idx", [["a", "b"], [("u", 1), ("w", 2)]])
def test_keyed_tuple_array_rows_follow_the_index_set(idx):
    rows = {idx[1]: (0, 5), idx[0]: (1, 2)}
    g, code = generator(model(LIM + [dvar("x0")]), {"Idx": idx, "lim": rows})
    records = {idx[0]: {"lo": 1, "hi": 2}, idx[1]: {"lo": 0, "hi": 5}}
    assert g.data_dict["lim"] == records and run(code)["lim"] == records


@pytest.mark.parametrize("rows, message", [
    ({"b": (0, 5)}, "Tuple array 'lim' has no data for 'a' of its index set 'Idx'."),
    ({"a": (1, 2), "b": (0, 5), "z": (3, 4)}, "Tuple array 'lim' has data for 'z', which is not in its index set 'Idx'."),
])
def test_keyed_tuple_array_rows_must_match_the_index_set(rows, message):
    with pytest.raises(SemanticError) as err:
        generator(model(LIM + [dvar("x0")]), {"Idx": ["a", "b"], "lim": rows})
    assert str(err.value) == message


T = {"type": "set_of_tuples", "name": "T", "value": [{"elements": [1, 2]}]}


@pytest.mark.parametrize("decls, data", [
    ([5], {}),
    ([{"type": "tuple_type", "name": "P"}], {}),
    ([{"type": "tuple_array", "name": "a"}], {"a": [[1]]}),
    ([{"type": "tuple_type", "name": "P", "fields": [{"name": "f"}]},
      {"type": "tuple_array", "name": "a", "tuple_type": "P", "index_set": "I"}], {"a": [5]}),
    ([T, {"type": "parameter_inline_indexed", "name": "p", "dimensions": [set_dim("T")]}], {}),
    ([param("p", "ab")], {"p": [1, 2]}),
    ([S, R13, param("p", [set_dim("S"), range_named_dim("R")])], {"S": ["a"], "p": {"a": [1, [2], 3]}}),
])
def test_malformed_declarations_and_data_raise(decls, data):
    with pytest.raises(Exception) as err:
        generator(model(decls + [dvar("x0")]), data)
    assert not isinstance(err.value, SystemError)
