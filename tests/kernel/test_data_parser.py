"""Data texts and the data dictionary forms they map to."""

import pytest

from zemra.zemra_kernel import OPLDataLexer, OPLDataParser, OPLSyntaxError


def parse_data(text):
    lexer = OPLDataLexer()
    return OPLDataParser().parse(lexer.tokenize(text), lexer=lexer)


FORMS = [
    ("n = 5;", 5),
    ("n = -5;", -5),
    ("f = 2.5;", 2.5),
    ("f = -1e-3;", -0.001),
    ("f = 3.0;", 3.0),
    ('s = "Paris";', "Paris"),
    ('s = "a\\"b";', 'a"b'),
    ("t = true;", True),
    ("c = [1, 2.5, -3];", [1, 2.5, -3]),
    ("c = [1 2 3];", [1, 2, 3]),
    ("c = [];", []),
    ("m = [[1, 2], [3, 4]];", [[1, 2], [3, 4]]),
    ('S = {"a", "b"};', ["a", "b"]),
    ("S = {};", []),
    ('S = {<1, "a">, <2, "b">};', [(1, "a"), (2, "b")]),
    # A set holds each element once: repeats are dropped, the first place kept.
    ('S = {"b", "a", "b", "a"};', ["b", "a"]),
    ("S = {2, 1.0, 1, 2};", [2, 1.0]),
    ('S = {<1, "a">, <1, "a">};', [(1, "a")]),
    ("p = <1, 2.5>;", (1, 2.5)),
    ('a = [<1, "x">, <2, "y">];', [(1, "x"), (2, "y")]),
    ('v = #["a": 1, "b": 2.5]#;', {"a": 1, "b": 2.5}),
    ("v = #[1: 10 2: 20]#;", {1: 10, 2: 20}),
    ('v = #[<1, "a">: 3, <2, "b">: 4]#;', {(1, "a"): 3, (2, "b"): 4}),
    ("v = #[1: [1, 2], 2: [3, 4]]#;", {1: [1, 2], 2: [3, 4]}),
    ("R = 1..5;", {"type": "range_data", "start": 1, "end": 5}),
    ("R = -2..-1;", {"type": "range_data", "start": -2, "end": -1}),
]


@pytest.mark.parametrize("text, value", FORMS, ids=[f[0] for f in FORMS])
def test_value_forms(text, value):
    result = parse_data(text)
    assert list(result) == [text.split("=")[0].strip()]
    (got,) = result.values()
    assert got == value
    assert type(got) is type(value)
    if isinstance(value, (list, tuple)):
        assert [type(x) for x in got] == [type(x) for x in value]


def test_statements_comments_and_order():
    text = "// data\nb = 2; /* block\n comment */ a = [1,\n 2];\n\n c = \"x\"; // end"
    assert list(parse_data(text).items()) == [("b", 2), ("a", [1, 2]), ("c", "x")]


def test_empty_and_comment_only_texts():
    assert parse_data("") == {}
    assert parse_data("  // nothing\n/* here */\n") == {}


ERRORS = [
    ("n = 5", 1, "unexpected end of input, expected ';'"),
    ("n = 5;\nm = ;", 2, "unexpected ';', expected a value"),
    ("n = 5;\nn = 6;", 2, "'n' is given twice (first on line 1)"),
    ("c = [1, 2;", 1, "unexpected ';', expected a value or ']'"),
    ("s = {1, 2", 1, "unexpected end of input, expected a value or '}'"),
    ("x = Paris;", 1, "double quotes"),
    ("R = 1..2.5;", 1, "range bounds must be integers"),
    ("v = #[1 2]#;", 1, "expected ':'"),
    ("v = #[[1]: 2]#;", 1, "an index must be"),
    ("\n\nt = <>;", 3, "empty tuple"),
    ("5 = n;", 1, "unexpected '5', expected a data name"),
]


@pytest.mark.parametrize("text, line, fragment", ERRORS, ids=[e[2] for e in ERRORS])
def test_errors_name_line_and_token(text, line, fragment):
    with pytest.raises(OPLSyntaxError) as e:
        parse_data(text)
    assert e.value.lineno == line
    assert fragment in str(e.value)


def test_deep_nesting_is_a_clear_error():
    with pytest.raises(OPLSyntaxError, match="too deep"):
        parse_data("c = " + "[" * 10000 + "]" * 10000 + ";")
    assert parse_data("c = " + "[" * 50 + "1" + "]" * 50 + ";")["c"] is not None


def test_parser_reads_python_token_lists():
    # The studio lists the tokens first and hands over an iterator.
    lexer = OPLDataLexer()
    toks = list(lexer.tokenize("a = [1, 2]; // c\n"))
    assert OPLDataParser().parse(iter(toks), lexer=lexer) == {"a": [1, 2]}
