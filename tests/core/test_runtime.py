"""Conversion, argument checks, exception translation, logging and the line buffer."""
import subprocess
import sys
import textwrap

import pytest

from zemra import _core
from zemra.model_faults import SemanticError


class MyDict(dict):
    pass


class MyStr(str):
    pass


LONG = type("T" * 300, (), {})
WIDE = type("\u00e9" * 250, (), {})


@pytest.mark.parametrize(
    "obj, expected, allow_none, message",
    [
        ({}, "dict", False, None),
        ([], "list", False, None),
        ("", "str", False, None),
        ((), "tuple", False, None),
        (set(), "set", False, None),
        (None, "dict", True, None),
        ([], "dict", False, "Argument 'x' has incorrect type (expected dict, got list)"),
        (None, "dict", False, "Argument 'x' has incorrect type (expected dict, got NoneType)"),
        (frozenset(), "set", False, "Argument 'x' has incorrect type (expected set, got frozenset)"),
        (MyDict(), "dict", False,
         "Argument 'x' has incorrect type (expected dict, got MyDict). "
         "Subclasses of built-in types are not accepted: pass a plain dict"),
        (MyStr(), "str", True,
         "Argument 'x' has incorrect type (expected str, got MyStr). "
         "Subclasses of built-in types are not accepted: pass a plain str"),
        (True, "int", False,
         "Argument 'x' has incorrect type (expected int, got bool). "
         "Subclasses of built-in types are not accepted: pass a plain int"),
        (LONG(), "dict", False, f"Argument 'x' has incorrect type (expected dict, got {'T' * 200})"),
        (WIDE(), "dict", False, f"Argument 'x' has incorrect type (expected dict, got {chr(0xe9) * 200})"),
    ],
)
def test_exact_kind_argument_check(obj, expected, allow_none, message):
    if message is None:
        _core.check_arg(obj, "x", expected, allow_none)
        return
    with pytest.raises(TypeError) as e:
        _core.check_arg(obj, "x", expected, allow_none)
    assert str(e.value) == message


class Cycle(list):
    pass


def self_containing():
    x = []
    x.append(x)
    return x


def deep(n):
    x = []
    for _ in range(n):
        x = [x]
    return x


@pytest.mark.parametrize(
    "obj, exc, message",
    [
        ({1, 2}, TypeError, "unsupported value of type 'set'"),
        ([1, object()], TypeError, "unsupported value of type 'object'"),
        ({"a": 2**63}, OverflowError, "integer 9223372036854775808 does not fit in 64 bits"),
        (self_containing(), RecursionError, None),
        (deep(10000), RecursionError, None),
    ],
)
def test_conversion_refuses_what_it_cannot_hold(obj, exc, message):
    with pytest.raises(exc) as e:
        _core.roundtrip(obj)
    if message:
        assert str(e.value) == message


def test_conversion_allows_deep_but_finite_nesting():
    out, depth = _core.roundtrip(deep(1500)), 0
    while out:
        (out,), depth = out, depth + 1
    assert depth == 1500


def test_conversion_keeps_kinds_order_and_shared_structure_values():
    shared = [1]
    v = {"b": (1, 1.0, True, None, "\ud800"), "a": [shared, shared], 2: {}}
    out = _core.roundtrip(v)
    assert out == v and list(out) == ["b", "a", 2]
    assert [type(x) for x in out["b"]] == [int, float, bool, type(None), str]
    assert out["a"][0] is not shared  # fresh Python objects


@pytest.mark.parametrize(
    "container, key",
    [
        ({"a": 1}, "b"),
        ({"a": 1}, (1, 2)),
        ({"a": 1}, None),
        ({"a": 1}, 1.5),
        ({(1, 2): 0}, (1, 2.0)),
        ({1: "x"}, True),
        ({"a": 1}, [1]),
        ([1, 2], 2),
        ([1, 2], -3),
        ([1, 2], -1),
        ((1, 2), 5),
        ((1, 2), "0"),
        ([1], 1.0),
        (None, 0),
    ],
)
def test_subscript_and_membership_errors_match_python(container, key):
    def outcome(fn):
        try:
            return ("value", fn())
        except Exception as e:  # noqa: BLE001
            return (type(e).__name__, e.args)

    assert outcome(lambda: _core.getitem(container, key)) == outcome(lambda: container[key])
    if container is not None:
        assert outcome(lambda: _core.contains(container, key)) == outcome(lambda: key in container)


@pytest.mark.parametrize("lineno", [None, 12])
def test_semantic_error_crosses_as_the_model_faults_class(lineno):
    with pytest.raises(SemanticError) as e:
        _core.raise_semantic("Not found: variable 'x'", lineno)
    assert type(e.value) is SemanticError
    assert str(e.value) == "Not found: variable 'x'"
    assert e.value.lineno == lineno


def run_python(code, cwd):
    # A fresh interpreter, so that logging starts unconfigured; run away from the source tree.
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=True, cwd=cwd)


def test_default_handler_formats_debug_lines(tmp_path):
    r = run_python(
        """
        import logging
        logging.getLogger().setLevel(logging.DEBUG)
        from zemra import _core
        _core.log("demo", 10, "hello 100% %s")
        _core.log("demo", 30, "second")
        lg = logging.getLogger("demo")
        (h,) = lg.handlers
        print(lg.level, h.level, type(h).__name__, h.formatter._fmt)
        # the package's own loggers are left to the application: its logger has a NullHandler
        _core.log("zemra.demo", 30, "third")
        print(logging.getLogger("zemra.demo").handlers)
        """,
        tmp_path,
    )
    assert r.stderr == "[DEBUG] demo: hello 100% %s\n[WARNING] demo: second\n"
    assert r.stdout == "0 10 StreamHandler [%(levelname)s] %(name)s: %(message)s\n[]\n"


def test_no_handler_added_when_an_ancestor_has_one_and_messages_built_only_when_enabled(tmp_path):
    r = run_python(
        """
        import logging, sys
        logging.basicConfig(stream=sys.stdout, format="root %(name)s %(message)s")
        from zemra import _core
        _core.log("zemra.demo", 10, "hidden")
        _core.log("zemra.demo", 30, "shown")
        print(logging.getLogger("zemra.demo").handlers, _core.debug_built("zemra.demo", "m"))
        logging.getLogger("zemra.demo").setLevel(logging.DEBUG)
        print(_core.debug_built("zemra.demo", "m"))
        """,
        tmp_path,
    )
    assert r.stdout == "root zemra.demo shown\n[] False\nroot zemra.demo m\nTrue\n"
    assert r.stderr == ""


def test_code_lines_indent_four_spaces_per_level_without_final_newline():
    entries = [(0, "def f():"), (2, "x = 1"), (1, ""), (1, "a\nb"), (-1, "y"), (0, "")]
    assert _core.code_lines(entries) == "def f():\n        x = 1\n    \n    a\nb\ny\n"
    assert _core.code_lines([]) == ""
