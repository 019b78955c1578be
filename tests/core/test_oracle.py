"""The value runtime held against the interpreter itself, on generated cases."""
import json
import math

from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from zemra import _core

MANY = settings(max_examples=3000, deadline=None, suppress_health_check=[HealthCheck.too_slow])
SOME = settings(max_examples=800, deadline=None, suppress_health_check=[HealthCheck.too_slow])

INT64 = st.integers(min_value=-(2**63), max_value=2**63 - 1)
FLOATS = st.one_of(
    st.floats(),
    st.floats(min_value=1e15, max_value=1e17),  # both sides of the switch to exponent form
    st.floats(min_value=1e-5, max_value=1e-3),
    st.floats(min_value=-1e-4, max_value=1e-4),
    st.floats(max_value=1e-300, min_value=-1e-300),  # subnormals
    st.integers(-(10**6), 10**6).map(lambda i: i / 100),  # short decimals
    st.sampled_from([0.0, -0.0, 1e16, 1e-4, 9999999999999998.0, 1e22, 5e-324, 1.7976931348623157e308]),
)
# Surrogates included: they survive the trip into the runtime and back.
TEXT = st.one_of(
    st.text(),
    st.text(st.characters(exclude_categories=())),
    st.text(alphabet="'\"\\\t\n\r\x00\x07\x1b\x7f ab"),
)
SCALARS = st.one_of(st.none(), st.booleans(), INT64, FLOATS, TEXT)
KEYS_FLAT = st.one_of(SCALARS, st.lists(SCALARS, max_size=3).map(tuple))
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4),
        st.lists(inner, max_size=4).map(tuple),
        st.dictionaries(KEYS_FLAT, inner, max_size=4),
    ),
    max_leaves=8,
)
NESTED = settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@MANY
@given(st.one_of(FLOATS, INT64, st.booleans(), st.none()))
@example(float("nan"))
@example(float("-inf"))
def test_number_repr_and_str(x):
    assert _core.repr(x) == repr(x)
    assert _core.str(x) == str(x)


@MANY
@given(TEXT)
def test_string_repr_str_and_len(s):
    assert _core.repr(s) == repr(s)
    assert _core.str(s) == s
    assert _core.len(s) == len(s)


@NESTED
@given(VALUES)
@example({(1, "a"): [None, (2.5,)], "b": {}})
@example({1: "x", (): ()})
def test_nested_text_forms_and_roundtrip(v):
    assert _core.truthy(v) == bool(v)
    assert _core.repr(v) == repr(v)
    assert _core.str(v) == str(v)
    assert repr(_core.roundtrip(v)) == repr(v)
    try:
        expected = json.dumps(v)
    except TypeError as e:  # tuple keys
        assert outcome(_core.json_dumps, v) == ("raise", "TypeError", str(e))
    else:
        assert _core.json_dumps(v) == expected


# Keys that Python merges: 1, 1.0 and True; 0, 0.0, -0.0 and False; tuples of them.
NUMERIC_KEYS = st.one_of(
    st.sampled_from([0, 1, 2, -1, True, False, 0.0, -0.0, 1.0, 2.0, -1.0, 0.5, 2**53, 2.0**53, 2**53 + 1,
                     2**63 - 1, 2.0**63, -(2**63), -(2.0**63), float("inf"), "1", "", None]),
    st.integers(-3, 3),
    st.integers(-3, 3).map(float),
)
KEYS = st.one_of(
    NUMERIC_KEYS,
    st.lists(NUMERIC_KEYS, max_size=3).map(tuple),
    st.tuples(NUMERIC_KEYS, st.lists(NUMERIC_KEYS, max_size=2).map(tuple)),
)


@settings(max_examples=1000, deadline=None)
@given(st.lists(KEYS, max_size=6))
def test_dict_keys_merge_equal_and_hash_like_python(keys):
    pairs = [(k, i) for i, k in enumerate(keys)]
    built = _core.build_dict(pairs)
    expected = dict(pairs)
    # repr shows which key object survived, the order and the last value of each key.
    assert repr(built) == repr(expected)
    assert _core.len(built) == len(expected)
    for a in keys:
        for b in keys:
            assert _core.equal(a, b) == (a == b), (a, b)
            if a == b:
                assert _core.hash_equal(a, b), (a, b)


STEPS = st.lists(
    st.one_of(
        st.tuples(st.just("set"), st.integers(0, 40), st.integers(0, 9)),
        st.tuples(st.just("pop"), st.integers(0, 40)),
    ),
    max_size=150,
)


@settings(max_examples=300, deadline=None)
@given(STEPS)
@example([("set", k, 1) for k in range(60)] + [("pop", k) for k in range(0, 60, 2)]
         + [("pop", k) for k in range(1, 20, 2)] + [("set", k, 2) for k in range(10)])
def test_dict_order_through_inserts_and_deletes(steps):
    expected = {}
    for step in steps:
        if step[0] == "set":
            expected[step[1]] = step[2]
        else:
            expected.pop(step[1], None)
    assert list(_core.dict_script(steps).items()) == list(expected.items())


def outcome(fn, *args):
    """The result, or the exception's type and message."""
    try:
        r = fn(*args)
    except Exception as e:  # noqa: BLE001
        return ("raise", type(e).__name__, str(e))
    return ("value", type(r).__name__, repr(r))


def fits(r):
    return not isinstance(r, int) or isinstance(r, bool) or -(2**63) <= r < 2**63


OPS = {
    "+": lambda a, b: a + b,
    "-": lambda a, b: a - b,
    "*": lambda a, b: a * b,
    "/": lambda a, b: a / b,
    "//": lambda a, b: a // b,
    "%": lambda a, b: a % b,
    "<": lambda a, b: a < b,
    "<=": lambda a, b: a <= b,
    ">": lambda a, b: a > b,
    ">=": lambda a, b: a >= b,
    "==": lambda a, b: a == b,
    "!=": lambda a, b: a != b,
}
NUMBERS = st.one_of(INT64, st.integers(-20, 20), st.booleans(), FLOATS, st.sampled_from([0, 0.0, -0.0, -1]))
# Short operands for repetition and concatenation.
OPERANDS = st.one_of(
    st.integers(-3, 3),
    st.booleans(),
    FLOATS,
    st.none(),
    st.text(max_size=3),
    st.lists(st.integers(0, 3), max_size=3),
    st.lists(st.one_of(st.integers(0, 3), st.text(max_size=1)), max_size=3).map(tuple),
    st.dictionaries(st.integers(0, 3), st.integers(0, 3), max_size=2),
)


def check_binop(op, a, b):
    expected = outcome(OPS[op], a, b)
    if expected[0] == "value" and not fits(OPS[op](a, b)):
        expected = ("raise", "OverflowError")
    got = outcome(_core.binop, op, a, b)
    assert got[: len(expected)] == expected, (op, a, b)


@settings(max_examples=2000, deadline=None)
@given(NUMBERS, NUMBERS)
@example(2**63 - 1, 3)
@example(-(2**63), 2**53 + 1)
@example(0, -(2**60))
@example(-(2**63), -1)
@example(-7, 2.5)
def test_arithmetic_and_comparison_of_numbers(a, b):
    for op in OPS:
        check_binop(op, a, b)


@SOME
@given(OPERANDS, OPERANDS)
def test_operators_across_kinds(a, b):
    for op in OPS:
        if op == "%" and isinstance(a, str):
            continue  # string formatting
        check_binop(op, a, b)


@SOME
@given(st.one_of(NUMBERS, st.none(), st.text(max_size=2), st.lists(INT64, max_size=1)))
def test_negation_and_number_conversions(x):
    for fn, native in ((lambda v: -v, _core.neg), (int, _core.int_), (float, _core.float_)):
        expected = outcome(fn, x)
        if expected[0] == "value" and not fits(fn(x)):
            expected = ("raise", "OverflowError")
        got = outcome(native, x)
        assert got[: len(expected)] == expected, x


NUMERIC_TEXT = st.one_of(
    st.text(alphabet="0123456789_+-.eE \t\n\x0b\x0c\r\x1c\x1f", max_size=12),
    st.text(alphabet="0123456789infatyINFATY+-. ", max_size=10),
    # Well-formed numbers: sign, digit groups joined by "_", fraction, exponent, spaces.
    st.tuples(
        st.sampled_from(["", " ", "\t\n"]),
        st.sampled_from(["", "+", "-"]),
        st.lists(st.text("0123456789", min_size=1, max_size=4), max_size=3).map("_".join),
        st.sampled_from(["", ".", ".5", ".0_1", "._1"]),
        st.sampled_from(["", "e3", "E-7", "e+400", "e-330", "e", "e1_0"]),
        st.sampled_from(["", " ", "\x0b\x0c\r"]),
    ).map("".join),
    st.tuples(st.sampled_from(["", "+", "-"]), st.sampled_from(["inf", "Infinity", "iNF", "nan", "NaN", "infinit"]))
    .map("".join),
    # Unicode digits and spaces, which the interpreter accepts as well.
    st.text(alphabet="0123456789\u0663\u0664\u09ea\uff11\u00a0\u2003\u3000\u0085.-e", max_size=8),
    st.text(max_size=6),
)


@settings(max_examples=2000, deadline=None)
@given(NUMERIC_TEXT)
@example("1" * 40)
@example("0_0")
@example("1e400")
@example("-1e-400")
@example("4.9e-324")
@example("2.2250738585072011e-308")
@example("-nan")
def test_int_and_float_of_strings(s):
    for fn, native in ((int, _core.int_), (float, _core.float_)):
        try:
            expected = fn(s)
        except ValueError as e:
            try:
                native(s)
            except ValueError as got:
                assert str(got) == str(e)
            else:
                raise AssertionError(f"{fn.__name__}({s!r}) should fail")
            continue
        if not fits(expected):
            assert outcome(native, s)[:2] == ("raise", "OverflowError")
            continue
        got = native(s)
        assert type(got) is type(expected) and repr(got) == repr(expected), s
        if isinstance(got, float):
            assert math.copysign(1, got) == math.copysign(1, expected)
