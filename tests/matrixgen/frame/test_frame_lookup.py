"""Names and indexed names resolved to columns and data values, seen through generated programs."""

import pytest
from frame_trees import binop, cons, dvar, dvar_indexed, idx, model, name, num, rng, slit, solve

from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.model_faults import SemanticError


def ext(n, *dims):
    return {"type": "parameter_external_indexed", "name": n, "dimensions": list(dims)}


def named_set(n):
    return {"type": "named_set_dimension", "name": n}


def lower_bound_of(ref, decls=(), data=None):
    """min x subject to x >= ref: the optimum is the value the reference reads."""
    out = solve(model([dvar("x"), *decls], name("x"), [cons(">=", name("x"), ref)]), data)
    assert out["status"] == "OPTIMAL"
    return out["objective_value"]


R02 = {"type": "range_declaration_inline", "name": "R", "start": num(0), "end": num(2)}


@pytest.mark.parametrize(
    "decls, data, ref, value",
    [
        ([ext("a", rng(0, 2))], {"a": [10, 20, 30]}, idx("a", 0), 10),
        ([ext("a", rng(1, 3))], {"a": [10, 20, 30]}, idx("a", 1), 10),
        ([ext("a", rng(5, 7))], {"a": [10, 20, 30]}, idx("a", 7), 30),
        ([R02, ext("a", {"type": "named_range_dimension", "name": "R"})], {"a": [10, 20, 30]}, idx("a", 1), 20),
        ([ext("a", rng(1, 2), rng(0, 1))], {"a": [[1, 2], [3, 4]]}, idx("a", 2, 0), 3),
        # values written in the model count from their declared start too
        ([{"type": "parameter_inline_indexed", "name": "b", "dimensions": [rng(0, 1)], "value": [5, 6]}], {},
         idx("b", 0), 5),
        ([{"type": "parameter_inline_indexed", "name": "b", "dimensions": [rng(1, 2), rng(1, 2)],
           "value": [[1, 2], [3, 4]]}], {}, idx("b", 2, 1), 3),
    ],
)
def test_list_data_is_read_from_the_declared_start(decls, data, ref, value):
    assert lower_bound_of(ref, decls, data) == value


@pytest.mark.parametrize(
    "decls, data, ref",
    [
        ([ext("a", rng(1, 3))], {"a": [10, 20, 30]}, idx("a", 0)),   # below the start: never the last item
        ([ext("a", rng(1, 3))], {"a": [10, 20, 30]}, idx("a", 4)),
        ([ext("a", rng(2, 4))], {"a": [10, 20, 30]}, idx("a", 1)),
        ([{"type": "parameter_inline_indexed", "name": "b", "dimensions": [rng(1, 2)], "value": [5, 6]}], {},
         idx("b", 0)),
        ([{"type": "parameter_inline_indexed", "name": "b", "dimensions": [rng(1, 2)], "value": [5, 6]}], {},
         idx("b", 3)),
    ],
)
def test_index_outside_the_list_is_not_found(decls, data, ref):
    with pytest.raises(SemanticError):
        lower_bound_of(ref, decls, data)


S = {"type": "typed_set", "name": "S", "value": ["a", "b"]}


@pytest.mark.parametrize(
    "data, ref, value",
    [
        ({"p": ["a", 1.0, "b", 2.0]}, idx("p", slit("b")), 2),                  # flat key/value list
        ({"p": [["a", 3], ["b", 4]]}, idx("p", slit("b")), 4),                  # pair list
        ({"p": {"a": 5, "b": 6}}, idx("p", slit("a")), 5),
        ({"p": {"a": 5}, "p__map": {"a": 7}}, idx("p", slit("a")), 7),         # "__map" preferred
        ({"p": {("a", 1): 5, ("b", 2): 7}}, idx("p", slit("b"), 2), 7),         # tuple-keyed mapping
        ({"p": [[["a", 1], 10], [["b", 2], 20]]}, idx("p", slit("b"), 2), 20),  # pairs keyed by tuples
        ({"p": {"1": 8, "2": 9}}, idx("p", slit("2")), 9),                      # text keys that read as numbers
        ({"p": {"n": 8}, "n": 4}, idx("p", slit("n")), 8),                      # ... or as a scalar's name
        ({"p": {"007": 2}}, idx("p", slit("007")), 2),
        ({"p": {("1", "a"): 6}}, idx("p", slit("1"), slit("a")), 6),
        ({"p": {(1, "a"): 6}}, idx("p", slit("1"), slit("a")), 6),              # index text "1" reads as 1
    ],
)
def test_data_shapes(data, ref, value):
    decls = [S, {"type": "parameter_external", "name": "n"}] if "n" in data else [S]
    assert lower_bound_of(ref, decls, data) == value


def test_map_entry_holding_none_hides_the_plain_entry():
    with pytest.raises(SemanticError):
        lower_bound_of(idx("p", slit("a")), [S], {"p": {"a": 5}, "p__map": None})


def test_scalars_and_inline_values():
    assert lower_bound_of(name("k"), [], {"k": 3}) == 3
    assert lower_bound_of(name("k"), [{"type": "parameter_inline", "name": "k", "value": 4.5}]) == 4.5
    assert lower_bound_of(name("k"), [{"type": "parameter_inline", "name": "k", "value": 2}], {"k": 6}) == 6
    with pytest.raises(SemanticError, match=r"Parameter or variable 'nothing' with indices None not found"):
        lower_bound_of(name("nothing"))


def test_a_column_hides_a_parameter_of_the_same_name():
    # y is both a column and a data entry: the constraint binds the column.
    out = solve(model([dvar("y")], name("y"), [cons(">=", name("y"), num(2))]), {"y": 100})
    assert out["objective_value"] == 2


def test_an_iterator_hides_data_of_the_same_name():
    it = {"iterator": "i", "range": {"type": "range_specifier", "start": num(1), "end": num(2)}}
    total = {"type": "sum", "iterators": [it], "expression": binop("*", name("i"), idx("x", "i"))}
    decls = [dvar_indexed("x", [rng(1, 2)]), {"type": "parameter_external", "name": "i"}]
    out = solve(model(decls, total, [cons(">=", idx("x", 1), num(1)), cons(">=", idx("x", 2), num(1))]), {"i": 100})
    assert out["objective_value"] == 3


@pytest.mark.parametrize(
    "dims, ref, message",
    [
        ([rng(1, 3)], idx("x", 5), r"Index \[5\] for 'x' is out of declared domain \(5 not in \[1..3\]\)"),
        ([rng(1, 3), named_set("S")], idx("x", 0, slit("z")),
         r"Index \[0, 'z'\] for 'x' is out of declared domain \(0 not in \[1..3\]; z not in S\)"),
        ([rng(1, 3)], idx("x", slit("a")), r"\(a not in \[1..3\]\)"),
    ],
)
def test_variable_index_outside_its_domain(dims, ref, message):
    decls = [S, dvar_indexed("x", dims)]
    with pytest.raises(SemanticError, match=message):
        solve(model(decls, num(0), [cons(">=", ref, num(1))]), {"S": ["a", "b"]})


def test_indexed_variable_found_by_its_column_name():
    decls = [S, dvar_indexed("x", [rng(1, 2), named_set("S")])]
    out = solve(model(decls, idx("x", 2, slit("b")), [cons(">=", idx("x", 2, slit("b")), num(1.5))]), {"S": ["a", "b"]})
    assert out["objective_value"] == 1.5
    assert out["solution"]["x_2_b"] == 1.5


INDEX_DATA = {"n": 4, "h": 2.5}
INDEX_DECLS = [S, {"type": "parameter_external", "name": "n"}, {"type": "parameter_external", "name": "h"}]


@pytest.mark.parametrize(
    "text, key",
    [
        ("n+1", 5), ("2*-n", -8), ("1--1", 2), ("n//2", 2), ("-7//2", -4), ("(n, 2)", (4, 2)),
        ("((n,),)", ((4,),)), ("h*2", 5), ("(h*2, 1)", (5.0, 1)), ("n*h", 10), ("2.5+0", 2), ("2.7*1", 2),
        ("True+1", 2), ("007", 7), ("0_7", 7), ("(1, 'a')", (1, "a")), ("-(3)", -3), ("'a' 'b'", "ab"),
        ("0x1f", 31), ("'\\x41'", "A"),
    ],
)
def test_index_text_evaluates_to_its_key(text, key):
    assert lower_bound_of(idx("p", slit(text)), INDEX_DECLS, {**INDEX_DATA, "p": {key: 1.5}}) == 1.5


@pytest.mark.parametrize(
    "text, decoy",
    [("n/2", 2), ("n%2", 0), ("n**2", 16), ("+n", 4), ("abs(n)", 4), ("n<2", False), ("n//0", 0),
     ("None+1", 1), ("[n]", (4,)), ("n if n else 0", 4), ("__import__('os')", 0)],
)
def test_other_index_text_stays_text(text, decoy):
    data = {**INDEX_DATA, "p": {text: 1.5, decoy: 9}}
    assert lower_bound_of(idx("p", slit(text)), INDEX_DECLS, data) == 1.5


def test_lookups_trace_to_the_module_logger(caplog):
    decls = [ext("a", rng(0, 2))]
    with caplog.at_level("DEBUG", logger="zemra.matrixgen"):
        assert lower_bound_of(idx("a", 1), decls, {"a": [10, 20, 30]}) == 20
        with pytest.raises(SemanticError):
            lower_bound_of(name("nothing"))
    texts = [r.getMessage() for r in caplog.records if r.name == "zemra.matrixgen"]
    assert "[resolve_parameter] Lookup param: a, indices=[1], val=[10, 20, 30], env={}" in texts
    assert "[resolve_parameter] List lookup with start=0: v[1] (len=3)" in texts
    assert "[resolve_parameter] Found numeric param: 20" in texts
    errors = [r.getMessage() for r in caplog.records if r.levelname == "ERROR"]
    assert errors and set(errors) == {"[resolve_param_value] SemanticError: Parameter or variable 'nothing' with "
                                      "indices None not found in environment."}


def test_normalize_index_is_a_static_of_the_class():
    assert SciPyCSCCodeGenerator.normalize_index([1, [2, (3, [4])]]) == (1, (2, (3, (4,))))
    key = ("a", 1)
    out = SciPyCSCCodeGenerator.normalize_index(key)
    assert out == key and type(out) is tuple
    for same in ("ab", 3, None, {"a": [1]}):
        assert SciPyCSCCodeGenerator.normalize_index(same) is same
    with pytest.raises(RecursionError):
        deep = []
        for _ in range(100000):
            deep = [deep]
        SciPyCSCCodeGenerator.normalize_index(deep)
