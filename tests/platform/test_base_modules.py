"""The three base modules the generators import: model_faults, matrixgen_common, record_sets."""
import ast as pyast
import pickle

import pytest

from zemra.matrixgen_common import SciPyCodeGeneratorBase
from zemra.model_faults import SemanticError
from zemra.record_sets import TupleSetHelper


@pytest.mark.parametrize(
    "args, kwargs, text, lineno",
    [
        (("Not found: parameter 'p'",), {}, "Not found: parameter 'p'", None),
        (("bad", 7), {}, "bad", 7),
        (("bad",), {"lineno": 3}, "bad", 3),
        ((), {"message": "m", "lineno": None}, "m", None),
    ],
)
def test_semantic_error(args, kwargs, text, lineno):
    e = SemanticError(*args, **kwargs)
    assert isinstance(e, Exception)
    assert str(e) == text and e.lineno == lineno
    with pytest.raises(Exception) as caught:  # the general handlers of callers catch it
        raise e
    assert caught.value is e
    copy = pickle.loads(pickle.dumps(e))  # crosses process boundaries intact
    assert type(copy) is SemanticError and str(copy) == text and copy.lineno == lineno
    assert SemanticError.__module__ == "zemra.model_faults" and SemanticError.__name__ == "SemanticError"


def test_semantic_error_call_shape():
    with pytest.raises(TypeError):
        SemanticError()
    with pytest.raises(TypeError):
        SemanticError("m", 1, 2)


def test_generator_base_is_a_plain_base_class():
    class Derived(SciPyCodeGeneratorBase):
        pass

    assert isinstance(Derived(), SciPyCodeGeneratorBase)
    assert isinstance(SciPyCodeGeneratorBase(), SciPyCodeGeneratorBase)


def rec(*values):
    return {"elements": list(values)}


def decl(name, kind, value):
    return {"type": kind, "name": name, "value": value}


ARCS_MODEL = {"declarations": [decl("arcs", "set_of_tuples", [rec("a", 1), rec("b", 2.5)])]}

CASES = [
    # data dictionary entries, first choice
    ("a list of tuples", "S", {}, {"S": [("a", 1), ("b", 2)]}, [("a", 1), ("b", 2)]),
    ("a list of lists", "S", {}, {"S": [["a", 1], ["b", 2]]}, [("a", 1), ("b", 2)]),
    ("element records", "S", {}, {"S": [rec("a", 1), rec("b", 2)]}, [("a", 1), ("b", 2)]),
    ("a set record", "S", {}, {"S": rec(["x", 1], ("y", 2), rec("z", 3))}, [("x", 1), ("y", 2), ("z", 3)]),
    ("a scalar element", "S", {}, {"S": [5, (6,)]}, [(5,), (6,)]),
    ("an empty list", "arcs", ARCS_MODEL, {"arcs": []}, []),
    ("data before the model", "arcs", ARCS_MODEL, {"arcs": [("c", 3)]}, [("c", 3)]),
    ("None in the data falls back to the model", "arcs", ARCS_MODEL, {"arcs": None}, [("a", 1), ("b", 2.5)]),
    # the model's declaration
    ("a declared set of tuples", "arcs", ARCS_MODEL, {}, [("a", 1), ("b", 2.5)]),
    ("a declared set record", "arcs",
     {"declarations": [decl("arcs", "set_of_tuples", rec(rec("a", 1), rec("b", 2)))]}, {},
     [("a", 1), ("b", 2)]),
    ("an external declaration", "arcs",
     {"declarations": [decl("arcs", "set_of_tuples_external", [rec("a", 1)])]}, {}, [("a", 1)]),
    ("an external declaration without value", "arcs",
     {"declarations": [{"type": "set_of_tuples_external", "name": "arcs"}]}, {}, []),
    ("the first matching declaration", "arcs",
     {"declarations": [decl("arcs", "typed_set", ["no"]), decl("other", "set_of_tuples", [rec(0)]),
                       decl("arcs", "set_of_tuples", [rec("yes")]), decl("arcs", "set_of_tuples", [rec(1)])]},
     {}, [("yes",)]),
    # nothing known
    ("an unknown name", "missing", ARCS_MODEL, {"other": [(1,)]}, []),
    ("a model without declarations", "arcs", {}, {}, []),
    ("a data entry that is no set", "S", {}, {"S": {"type": "range_data", "start": 1, "end": 3}}, []),
]


@pytest.mark.parametrize("what, name, model, data, expected", CASES, ids=[c[0] for c in CASES])
def test_get_tuple_set(what, name, model, data, expected):
    got = TupleSetHelper.get_tuple_set(name, model, data)
    assert got == expected
    assert all(type(t) is tuple for t in got)
    # The printed form is written into generated programs: it must read back as the same value.
    assert pyast.literal_eval(repr(got)) == expected


def test_get_tuple_set_leaves_its_inputs_alone():
    model = pickle.loads(pickle.dumps(ARCS_MODEL))
    data = {"S": [["a", 1]]}
    TupleSetHelper.get_tuple_set("S", model, data)
    TupleSetHelper.get_tuple_set("arcs", model, data)
    assert model == ARCS_MODEL and data == {"S": [["a", 1]]}


def test_get_tuple_set_name_must_be_a_str():
    with pytest.raises(TypeError, match=r"^Argument 'set_name' has incorrect type \(expected str, got int\)$"):
        TupleSetHelper.get_tuple_set(1, {}, {})
