"""The module frame and the generator object: constants, loggers, construction, data copy."""

import logging

import pytest
from frame_trees import model, num

from zemra import matrixgen
from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.matrixgen_common import SciPyCodeGeneratorBase
from zemra.model_faults import SemanticError


def inline(name, value):
    return {"type": "parameter_inline", "name": name, "value": value}


def test_module_frame():
    assert type(matrixgen.BIG_M_DEFAULT) is float and matrixgen.BIG_M_DEFAULT == 1e6
    assert type(matrixgen.BOOL_EPS) is float and matrixgen.BOOL_EPS == 1e-6
    assert issubclass(SciPyCSCCodeGenerator, SciPyCodeGeneratorBase)
    assert matrixgen.SemanticError is SemanticError
    assert matrixgen.logger is logging.getLogger("zemra.matrixgen")
    assert matrixgen.logger.level == logging.NOTSET
    gen = SciPyCSCCodeGenerator({})
    assert matrixgen.ExpressionEvaluator(gen).parent is not None


def test_new_generator_state():
    gen = SciPyCSCCodeGenerator({})
    assert gen.data_dict == {} and gen.data == {}
    for attr in ("scipy_code_lines", "var_names", "bounds", "c", "A_eq", "b_eq", "A_ub", "b_ub", "lower_bounds",
                 "upper_bounds", "var_bounds", "var_integrality"):
        assert getattr(gen, attr) == [], attr
    for attr in ("var_indices", "_comparison_truth_cache", "_bool_subtree_cache", "var_index_map",
                 "var_index_tuple_map"):
        assert getattr(gen, attr) == {}, attr
    assert gen.indent_level == 0
    assert gen.results_varname == "results"
    assert type(gen.obj_const_offset) is float and gen.obj_const_offset == 0.0
    for attr in ("integrality", "tuple_types", "aux_created", "no_such_attribute"):
        with pytest.raises(AttributeError):
            getattr(gen, attr)


@pytest.mark.parametrize(
    "decls, data, expected",
    [
        ([inline("n", 3)], None, {"n": 3}),
        ([inline("n", 3)], {"n": 5}, {"n": 5}),          # the caller's data wins
        ([inline("n", 3)], {"n": None}, {"n": None}),
        ([inline("n", 3), inline("n", 4)], {}, {"n": 3}),  # first inline value kept
        ([{"type": "parameter_inline_indexed", "name": "a", "value": [1, 2]}], {}, {}),
        ([{"type": "dvar", "name": "x"}, {"name": "untyped"}], {"k": 1}, {"k": 1}),
    ],
)
def test_inline_parameters_join_the_data_copy(decls, data, expected):
    before = None if data is None else dict(data)
    gen = SciPyCSCCodeGenerator({"declarations": decls}, data)
    assert gen.data_dict == expected
    assert data == before  # the caller's mapping is untouched


def test_generator_keeps_its_own_data_and_the_callers_tree():
    ast = {"declarations": [inline("n", 3)]}
    data = {"m": 1}
    gen = SciPyCSCCodeGenerator(ast, data)
    data["late"] = 2
    assert "late" not in gen.data_dict
    assert data == {"m": 1, "late": 2}
    assert gen.ast is ast and ast == {"declarations": [inline("n", 3)]}


class DictChild(dict):
    pass


@pytest.mark.parametrize(
    "args, argname",
    [
        (([],), "ast"),
        ((None,), "ast"),
        ((DictChild(),), "ast"),
        (({}, []), "data_dict"),
        (({}, DictChild()), "data_dict"),
        (([], []), "ast"),  # ast is checked first
    ],
)
def test_constructor_refuses_wrong_kinds(args, argname):
    with pytest.raises(TypeError, match=f"Argument '{argname}' has incorrect type"):
        SciPyCSCCodeGenerator(*args)


@pytest.mark.parametrize(
    "decls, error",
    [
        (5, TypeError),
        ({"parameter_inline": 1}, AttributeError),
        ("p", AttributeError),
        ([["parameter_inline"]], AttributeError),
        ([{"type": "parameter_inline", "value": 1}], KeyError),
        ([{"type": "parameter_inline", "name": "p"}], KeyError),
    ],
)
def test_malformed_declarations_fail_construction(decls, error):
    with pytest.raises(error):
        SciPyCSCCodeGenerator({"declarations": decls})


def test_trees_that_cannot_be_read_raise():
    deep = num(1)
    for _ in range(5000):
        deep = {"type": "uminus", "value": deep}
    with pytest.raises(RecursionError):
        SciPyCSCCodeGenerator(model(objective=deep))
    loop = {"type": "uminus"}
    loop["value"] = loop
    with pytest.raises(RecursionError):
        SciPyCSCCodeGenerator(model(objective=loop))
    with pytest.raises(TypeError):
        SciPyCSCCodeGenerator({"declarations": [], "objective": {1, 2}})


@pytest.mark.parametrize(
    "tree, error",
    [
        ({"declarations": [], "objective": None, "constraints": []}, AttributeError),
        ({"declarations": [], "constraints": []}, KeyError),
        ({"declarations": [], "objective": {"type": "minimize"}, "constraints": []}, KeyError),
        (model(objective={"type": "uminus"}), Exception),
        (model(objective={"value": 1}), SemanticError),
    ],
)
def test_malformed_trees_raise_python_exceptions(tree, error):
    with pytest.raises(error):
        SciPyCSCCodeGenerator(tree).generate_code()


def test_instance_logger():
    mine = logging.getLogger("frame-test-own")
    mine.setLevel(logging.WARNING)
    assert SciPyCSCCodeGenerator({}, None, mine).logger is mine
    assert mine.handlers == [] and mine.level == logging.WARNING

    shared = logging.getLogger("SciPyCSCCodeGenerator")
    shared.setLevel(logging.DEBUG)
    first = SciPyCSCCodeGenerator({})
    second = SciPyCSCCodeGenerator(ast={}, data_dict={})
    assert first.logger is second.logger is shared
    assert shared.level == logging.INFO
    assert len(shared.handlers) <= 1
