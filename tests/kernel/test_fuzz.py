"""Random and mutated texts: the lexers and parsers give a result or raise a Python
exception, never crash the interpreter."""

import pathlib

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zemra.zemra_kernel import OPLCompiler, OPLDataLexer, OPLDataParser, OPLLexer, OPLParser, OPLSyntaxError

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

MODEL = """int n = ...; range R = 1..n; {string} S = {"a", "b"};
tuple T { int a; string b; } {T} TS = ...; T arr[S] = ...;
float p[R] = [1, 2.5, 3]; dvar float+ x[R]; dvar boolean b; dvar int y;
dexpr float e = sum(i in R) x[i];
maximize sum(i in R: i > 1) p[i] * x[i] - minl(y, 2) + (n > 2 ? 1 : 0);
subject to {
  ct: x[1] <= 3;
  forall(i in R, j in R: i != j) { x[i] + x[j] <= 10; lim: x[i] >= 0; }
  b => x[2] >= 1 && y != 3;
  forall(t in TS) x[t.a] >= arr[t.b].a;
  !(b || y >= 2);
}
"""
DATA = """n = 3; // comment
TS = {<1, "a">, <2, "b">}; arr = [<1, "x">, <2, "y">];
m = [[1, 2], [3, 4]]; v = #["a": 1, <1, 2>: 3.5]#; R = 1..5; /* c */ s = "q";
"""

MODEL_WORDS = [
    "dvar", "int", "int+", "float", "float+", "boolean", "string", "range", "tuple", "dexpr", "minimize",
    "maximize", "subject to", "sum", "forall", "in", "minl", "maxl", "min", "true", "x", "y", "i", "R", "S",
    "T", "1", "2.5", "0", "..", "...", ".", ",", ";", ":", "(", ")", "[", "]", "{", "}", "<", ">", "<=", ">=",
    "==", "!=", "=", "=>", "&&", "||", "|", "!", "?", "+", "-", "*", "/", '"s"', "//c\n", "/*c*/", "\n", " ",
]
DATA_WORDS = ["a", "=", ";", "1", "-2.5", '"s"', "[", "]", "{", "}", "<", ">", "#[", "]#", ":", ",", "..",
              "true", "//c\n", "\n", " "]


def parse_model(text):
    return OPLParser().parse(OPLLexer().tokenize(text))


def parse_data(text):
    lexer = OPLDataLexer()
    return OPLDataParser().parse(lexer.tokenize(text), lexer=lexer)


def lines(text):
    """The number of lines of `text`: LF, CRLF and a lone CR each end one."""
    return text.count("\n") + text.count("\r") - text.count("\r\n") + 1


def outcome(fn, text):
    try:
        result = fn(text)
    except Exception as e:  # every rejection is an ordinary Python exception
        if hasattr(e, "lineno") and e.lineno is not None:
            assert isinstance(e.lineno, int) and 1 <= e.lineno <= lines(text)
        return e
    assert isinstance(result, dict)
    return result


def mutate(base, cuts):
    text = base
    for pos, length, insert in cuts:
        pos %= len(text) + 1
        text = text[:pos] + insert + text[pos + length:]
    return text


FUZZ = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
cuts = st.lists(st.tuples(st.integers(0, 5000), st.integers(0, 12), st.text(max_size=6)), min_size=1, max_size=6)


@FUZZ
@given(st.lists(st.sampled_from(MODEL_WORDS), max_size=80).map(" ".join))
def test_model_token_soup(text):
    outcome(parse_model, text)


@FUZZ
@given(st.lists(st.sampled_from(DATA_WORDS), max_size=80).map(" ".join))
def test_data_token_soup(text):
    outcome(parse_data, text)


@FUZZ
@given(cuts, st.sampled_from([MODEL] + sorted(p.read_text(encoding="utf-8") for p in EXAMPLES.glob("*.mod"))))
def test_mutated_models(cuts, base):
    outcome(parse_model, mutate(base, cuts))


@FUZZ
@given(cuts, st.sampled_from([DATA] + sorted(p.read_text(encoding="utf-8") for p in EXAMPLES.glob("*.dat"))))
def test_mutated_data(cuts, base):
    outcome(parse_data, mutate(base, cuts))


@FUZZ
@given(st.text(max_size=200))
def test_arbitrary_text(text):
    outcome(parse_model, text)
    outcome(parse_data, text)


@FUZZ
@given(cuts, st.sampled_from([MODEL] + sorted(p.read_text(encoding="utf-8") for p in EXAMPLES.glob("*.mod"))))
def test_a_character_the_lexer_refuses_never_hides_an_earlier_fault(cuts, base):
    text = mutate(base, cuts)
    first = outcome(parse_model, text)
    with pytest.raises(Exception) as e:
        OPLCompiler().compile_model(text + "\n'", None)
    try:
        OPLLexer().tokenize(text)
        unreadable = False
    except OPLSyntaxError:
        unreadable = True
    if unreadable:
        # the text has a fault of its own for the lexer: it, or a fault the parser meets before it
        assert e.value.lineno <= first.lineno
    elif isinstance(first, dict) or "end of input" in str(first):
        # the parser reads on to the stray quote, which is then the first fault
        assert "unexpected character" in str(e.value) and e.value.lineno == lines(text) + 1
    else:
        assert (type(e.value), str(e.value), e.value.lineno) == (type(first), str(first), first.lineno)


def test_fuzz_bases_are_valid():
    assert parse_model(MODEL)["constraints"]
    assert parse_data(DATA)["v"] == {"a": 1, (1, 2): 3.5}
