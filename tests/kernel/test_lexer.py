import pytest

from zemra.zemra_kernel import OPLDataLexer, OPLLexer, OPLSyntaxError

STUDIO_TYPES = {
    "DVAR", "INT", "FLOAT", "INT_POS", "FLOAT_POS", "BOOLEAN", "BOOLEAN_LITERAL", "RANGE", "PARAM", "SET",
    "SUBJECT_TO", "MINIMIZE", "MAXIMIZE", "SUM", "FORALL", "IN", "LE", "GE", "EQ", "NEQ", "NUMBER", "NAME",
    "ELLIPSIS", "DOTDOT", "DOT", "STRING_LITERAL", "STRING", "UMINUS", "TUPLE", "COMMENT",
}


def kinds(text):
    return [(t.type, t.value) for t in OPLLexer().tokenize(text)]


@pytest.mark.parametrize(
    "text, expected",
    [
        ("dvar int+ x;", [("DVAR", "dvar"), ("INT_POS", "int+"), ("NAME", "x"), ("SEMI", ";")]),
        ("float+ int float boolean string", [("FLOAT_POS", "float+"), ("INT", "int"), ("FLOAT", "float"),
                                             ("BOOLEAN", "boolean"), ("STRING", "string")]),
        ("range R = 1..n;", [("RANGE", "range"), ("NAME", "R"), ("ASSIGN", "="), ("NUMBER", "1"),
                             ("DOTDOT", ".."), ("NAME", "n"), ("SEMI", ";")]),
        ("= ...;", [("ASSIGN", "="), ("ELLIPSIS", "..."), ("SEMI", ";")]),
        ("subject  to {", [("SUBJECT_TO", "subject  to"), ("LBRACE", "{")]),
        ("subjective to", [("NAME", "subjective"), ("NAME", "to")]),
        ("<= >= == != < > => && || ! ?:", [("LE", "<="), ("GE", ">="), ("EQ", "=="), ("NEQ", "!="), ("LT", "<"),
                                           ("GT", ">"), ("IMPLIES", "=>"), ("AND", "&&"), ("OR", "||"),
                                           ("NOT", "!"), ("QUESTION", "?"), ("COLON", ":")]),
        ("{i | i}", [("LBRACE", "{"), ("NAME", "i"), ("BAR", "|"), ("NAME", "i"), ("RBRACE", "}")]),
        ("x - -1", [("NAME", "x"), ("MINUS", "-"), ("UMINUS", "-"), ("NUMBER", "1")]),
        ("(-x)[1]-2", [("LPAREN", "("), ("UMINUS", "-"), ("NAME", "x"), ("RPAREN", ")"), ("LBRACKET", "["),
                       ("NUMBER", "1"), ("RBRACKET", "]"), ("MINUS", "-"), ("NUMBER", "2")]),
        ("1.5e-3 2. .5 7 t.a", [("NUMBER", "1.5e-3"), ("NUMBER", "2."), ("NUMBER", ".5"), ("NUMBER", "7"),
                                ("NAME", "t"), ("DOT", "."), ("NAME", "a")]),
        ('"a \\"q\\"" true false', [("STRING_LITERAL", '"a \\"q\\""'), ("BOOLEAN_LITERAL", "true"),
                                    ("BOOLEAN_LITERAL", "false")]),
        ("sum forall in minimize maximize tuple", [("SUM", "sum"), ("FORALL", "forall"), ("IN", "in"),
                                                  ("MINIMIZE", "minimize"), ("MAXIMIZE", "maximize"),
                                                  ("TUPLE", "tuple")]),
        ("a // rest\nb /* x\n y */ c", [("NAME", "a"), ("COMMENT", "// rest"), ("NAME", "b"),
                                        ("COMMENT", "/* x\n y */"), ("NAME", "c")]),
    ],
)
def test_token_types_and_values(text, expected):
    assert kinds(text) == expected


def test_positions_are_character_offsets_and_extents_match_the_text():
    text = 'int n = 3; // é ü\r\n/* ∑\nπ */ dvar float+ x;\nsubject\n to { x >= -1.5; }\n"ß" minimize'
    toks = list(OPLLexer().tokenize(text))
    for t in toks:
        assert text[t.index:t.index + len(str(t.value))] == t.value
        assert t.lineno == text.count("\n", 0, t.index) + 1
    assert {t.type for t in toks} >= {"COMMENT", "SUBJECT_TO", "FLOAT_POS", "STRING_LITERAL", "UMINUS"}


def test_every_token_type_the_studio_colours_can_occur():
    text = ('dvar int x; int+ float float+ boolean true range subject to minimize maximize sum forall in <= >= == '
            '!= 3 n ... .. . "s" string -x tuple // c\n')
    found = {t.type for t in OPLLexer().tokenize(text)}
    assert STUDIO_TYPES - found == {"PARAM", "SET"}  # OPL models have no param/set keywords


def test_token_stream_behaves_as_a_sequence():
    toks = OPLLexer().tokenize("a b c")
    assert len(toks) == 3 and toks[-1].value == "c" and [t.value for t in toks] == ["a", "b", "c"]
    with pytest.raises(IndexError):
        toks[3]
    assert repr(toks[0]) == "LexToken(NAME,'a',1,0)"


@pytest.mark.parametrize(
    "lexer, text, line, fragment",
    [
        (OPLLexer, "int n;\n x = @;", 2, "'@'"),
        (OPLLexer, 'a\n"open string\n"', 2, "unterminated string"),
        (OPLLexer, "a /* never\nclosed", 1, "unterminated comment"),
        (OPLLexer, "x = 12abc;", 1, "malformed number"),
        (OPLDataLexer, "a = 1;\nb = $;", 2, "'$'"),
    ],
)
def test_lexer_errors_name_the_line(lexer, text, line, fragment):
    with pytest.raises(OPLSyntaxError) as e:
        lexer().tokenize(text)
    assert e.value.lineno == line
    assert fragment in str(e.value) and f"line {line}" in str(e.value)


def test_tokenize_refuses_non_text():
    with pytest.raises(TypeError):
        OPLLexer().tokenize(b"dvar int x;")
