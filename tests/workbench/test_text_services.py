"""Highlighting ranges, search and replace: the studio's text services without a window."""
import re

import pytest

from zemra import workbench as wb


def test_model_ranges_follow_lexer_tokens():
    ranges, fault = wb._highlight_ranges("dvar float+ x;\nminimize 2 * x; // cost\n")
    assert fault is None
    assert ranges["DVAR"] == ["1.0", "1.4"]
    assert ranges["NAME"] == ["1.12", "1.13", "2.13", "2.14"]
    assert ranges["NUMBER"] == ["2.9", "2.10"]
    assert ranges["COMMENT"] == ["2.16", "2.23"]
    # Punctuation has no colour of its own.
    assert "SEMI" not in ranges and "TIMES" not in ranges


def test_non_ascii_text_counts_characters_not_bytes():
    ranges, fault = wb._highlight_ranges("// café ü\ndvar int x;\nminimize x;\n")
    assert fault is None
    assert ranges["COMMENT"] == ["1.0", "1.9"]
    assert ranges["DVAR"] == ["2.0", "2.4"]


def _coloured_per_line(ranges):
    """Line number -> sorted columns where coloured ranges start (columns are plain here)."""
    per_line = {}
    for idx in ranges.values():
        for start in idx[::2]:
            line, col = map(int, start.split("."))
            per_line.setdefault(line, []).append(col)
    return {line: sorted(cols) for line, cols in per_line.items()}


def _row(numbers, name="c"):
    return name + " = [" + " ".join(["7"] * numbers) + "];"


def _pairs(pairs, name="c"):
    """A line with a colour range for each pair."""
    return name + " = [" + " ".join(["<7 7>"] * pairs) + "];"


@pytest.mark.parametrize("is_data, lines, expected", [
    # ordinary long lines are coloured in full
    (True, [_pairs(101)], [101]),
    (True, ["p = #[" + ", ".join(f"{i}: {i}" for i in range(100, 160)) + "]#;"], [61]),  # 60 keyed pairs
    (False, ["dvar float+ x[1..50];", "minimize " + " + ".join(f"{i} * x[{i}]" for i in range(1, 51)) + ";"],
     [6, 1 + 50 * 3]),                                                                  # 50 terms
    # a row of numbers is one range, however long
    (True, [_row(1000), _row(5000, "d")], [1, 1]),
    # a longer line keeps its first 500 colours
    (True, [_pairs(1000)], [500]),
    (False, ["dvar float+ x;", "minimize " + " + ".join(["x"] * 250_000) + ";"], [3, 500]),
    # the pass's budget pays for eight lines of 500 (500 * 500 each); later long lines keep
    # their first 100, short ones everything
    (True, [_pairs(500, name) for name in "abcdefghi"] + [_pairs(300, "p"), _pairs(99, "q")],
     [500] * 8 + [100, 100, 99]),
    (True, [_pairs(300, "r" * k) for k in range(1, 31)], [300] * 22 + [141] + [100] * 7),
])
def test_long_lines_keep_their_first_colours_within_a_budget(is_data, lines, expected):
    ranges, fault = wb._highlight_ranges("\n".join(lines) + "\n", is_data)
    assert fault is None
    per_line = _coloured_per_line(ranges)
    assert [len(per_line.get(n, [])) for n in range(1, len(lines) + 1)] == expected
    # the ones coloured are the first of their line
    for n, cols in per_line.items():
        if " = [" in lines[n - 1]:   # a range starts at a 7 after neither a 7, a blank nor a comma
            assert cols == [m.start() for m in re.finditer(r"(?<![7 ,])7", lines[n - 1])][:len(cols)]
        elif lines[n - 1].startswith("minimize x + x"):
            assert cols == [0] + [9 + 4 * k for k in range(len(cols) - 1)]


@pytest.mark.parametrize("is_data, text, tag, expected", [
    # blanks, and in data commas, join numbers; anything else parts them
    (True, "c = [1 2, 3,4\t5];\nd = <1 x 2> [6] 7;\n", "NUMBER", ["1 2, 3,4\t5", "1", "2", "6", "7"]),
    (True, "b = true true, false;\n", "BOOLEAN", ["true true", "false"]),
    (False, "float p[1..2] = [1, 2];\ndvar float+ x;\nminimize x y   x;\n", "NUMBER", ["1", "2", "1", "2"]),
    (False, "dvar float+ x;\nminimize x y   x;\n", "NAME", ["x", "x y   x"]),
    (False, "/* a */ /* b */\n", "COMMENT", ["/* a */", "/* b */"]),   # an italic blank is not the same
])
def test_a_run_of_one_colour_is_one_range(is_data, text, tag, expected):
    # Tk's redraw of a line grows with its ranges; a blank looks alike in any colour
    ranges, _ = wb._highlight_ranges(text, is_data)
    lines = text.split("\n")

    def at(index):
        line, col = map(int, index.split("."))
        return sum(len(x) + 1 for x in lines[:line - 1]) + col

    idx = ranges.get(tag, [])
    assert [text[at(a):at(b)] for a, b in zip(idx[::2], idx[1::2])] == expected


@pytest.mark.parametrize("text, line, prefix", [
    # rejected by the parser at the end of input: the mark stays on the last line with text,
    # not on the empty lines after it (which could carry no visible mark)
    ("dvar int x;\nminimize x\n\n\n", 2, "Parser Error on line 2: "),
    ("dvar int x;\nminimize x;\nsubject to { x >= ; }\n", 3, "Parser Error on line 3: "),
    ("dvar int x;\nminimize x;\n\"open string\n", 3, "Lexer Error on line 3: "),
    ("dvar int x;\nminimize y;\n", 2, "Parser Error on line 2: "),   # undeclared name
])
def test_model_errors_mark_a_line_inside_the_text(text, line, prefix):
    ranges, fault = wb._highlight_ranges(text)
    assert fault[0] == line
    assert fault[1].startswith(prefix)
    # the core's own line prefix is not repeated in the message
    assert "Syntax error on line" not in fault[1]


def test_lexer_error_leaves_no_colours():
    ranges, fault = wb._highlight_ranges('dvar int x;\n"unterminated\n')
    assert fault[1].startswith("Lexer Error")
    assert ranges == {}


@pytest.mark.parametrize("text, expected", [
    ("x = 3.14;", {"NUMBER": ["1.4", "1.8"]}),
    ("v = 1.2.3;", {"NUMBER": ["1.4", "1.7", "1.8", "1.9"]}),
    ("x1 = 5.;", {"NUMBER": ["1.1", "1.2", "1.5", "1.6"]}),
    ("params = true; b = FALSE;", {"BOOLEAN": ["1.9", "1.13"]}),
    ("set S = {1};", {"SET": ["1.0", "1.3"], "NUMBER": ["1.9", "1.10"]}),
    ("// param in a comment\n", {"PARAM": ["1.3", "1.8"]}),
])
def test_data_colouring_rules(text, expected):
    ranges, _ = wb._highlight_ranges(text + "\n", is_data=True, validate=False)
    assert ranges == expected


def test_data_validation_reports_parser_errors():
    _, fault = wb._highlight_ranges("a = 1;\nb = [1, 2;\n\n", is_data=True, validate=True)
    assert fault[0] == 2 and fault[1].startswith("Parser Error on line 2")
    _, fault = wb._highlight_ranges("a = 1;\nb = [1, 2;\n", is_data=True, validate=False)
    assert fault is None


@pytest.mark.parametrize("text, pattern, regex, case, expected", [
    ("aaaa", "aa", False, True, [(0, 2), (2, 4)]),          # never overlapping
    ("Cost cost COST", "cost", False, False, [(0, 4), (5, 9), (10, 14)]),
    ("Cost cost COST", "cost", False, True, [(5, 9)]),
    ("x1 y22 z", r"\d+", True, True, [(1, 2), (4, 6)]),
    ("Ab ab", "a(b)", True, False, [(0, 2), (3, 5)]),
    ("a.b", ".", False, True, [(1, 2)]),                      # plain mode is literal
    ("é1 é2", "é", False, True, [(0, 1), (3, 4)]),            # offsets in characters
    ("abc", "", False, True, []),
])
def test_find_all(text, pattern, regex, case, expected):
    assert wb._find_all(text, pattern, regex, case) == expected


@pytest.mark.parametrize("text, pattern, repl, regex, case, expected", [
    ("Cost cost", "cost", r"\1", False, False, (r"\1 \1", 2)),          # typed text goes in as is
    ("Cost cost", "cost", "price", False, True, ("Cost price", 1)),
    ("x1 y22", r"([a-z])(\d+)", r"\2\1", True, True, ("1x 22y", 2)),
    ("x1 y22", r"([a-z])(\d+)", r"\g<2>-\g<0>", True, True, ("1-x1 22-y22", 2)),
    ("a b", " ", r"\n", True, True, ("a\nb", 1)),
    # the case setting applies to regular expressions too
    ("Ab ab", "ab", "X", True, True, ("Ab X", 1)),
    ("Ab ab", "ab", "X", True, False, ("X X", 2)),
])
def test_replace_all(text, pattern, repl, regex, case, expected):
    assert wb._replace_all(text, pattern, repl, regex, case) == expected


@pytest.mark.parametrize("pattern, repl", [("(a", "x"), ("a", r"\2"), ("a", r"\q"), ("a", "x\\")])
def test_bad_patterns_and_templates_are_errors(pattern, repl):
    with pytest.raises(ValueError):
        wb._replace_all("aaa", pattern, repl, True, True)


def test_output_history_ids_stay_unique_when_the_clock_repeats_or_steps_back():
    h = wb._OutputHistory()
    t = 1_700_000_000_000_000
    a = h.begin("first", t)
    b = h.begin("second", t)              # same microsecond
    c = h.begin("third", t + 1)           # taken by b's bump
    d = h.begin("after DST", t)           # the clock stepped back onto a used id
    assert len({a, b, c, d}) == 4
    assert h.ids == [d, c, b, a]
    assert all(len(i) == 26 for i in h.ids)


def test_missing_data_names_stay_within_one_declaration():
    model = "int a[1..2]; float b[1..2] = ...;\nint n = ...;\n{string} S = ...;\n"
    assert wb._missing_data_names(model, "n = 3;") == ["b"]
    assert wb._missing_data_names(model, "b = [1, 2];\nn=1;") == []


@pytest.mark.parametrize("model, missing", [
    ("float c[I][J] = ...;", ["c"]),
    ("float c[I]  [J]\n  =\n  ...;", ["c"]),        # line feeds after the index part count
    ("float c[I\n] = ...;", []),                      # brackets that enclose a line feed do not
    ("float c[I]\n   [J] = ...;", []),
    ("float c[I]; float d[J] = 3; int e = ...;", ["e"]),  # never across statements
])
def test_indexed_declarations_are_found_on_one_line(model, missing):
    assert wb._missing_data_names(model, "") == missing


# Each line runs in a child process: a native stack overflow kills the child, not pytest.
HUGE = "x" * 10**6
HUGE_LINE_CASES = [
    ("find .*", "wb._find_all(HUGE, '.*', True, True)", [(0, 10**6), (10**6, 10**6)]),
    ("lazy find", "len(wb._find_all('a' + HUGE + 'b', 'a(.*?)b', True, False))", 1),
    ("replace", "wb._replace_all('<' + HUGE + '>', '<(.*)>', r'[\\1]', True, True)[0] == '[' + HUGE + ']'", True),
    ("bearer token", "wb._redact('Authorization: Bearer ' + HUGE)", "Authorization: [redacted]"),
    ("key token", "wb._redact('sk-' + HUGE + ' done')", "[redacted] done"),
    ("api key header", "wb._redact('x-api-key: ' + HUGE)", "x-api-key: [redacted]"),
    ("data check", "wb._missing_data_names('int a[' + HUGE + '] = ...;', 'b = 1;')", ["a"]),
    ("stamp", "wb._strip_ts_suffix(HUGE + '_2025-01-31_09-05-07')", HUGE),
]


@pytest.mark.parametrize("label, expr, expected", HUGE_LINE_CASES, ids=[c[0] for c in HUGE_LINE_CASES])
def test_regular_expressions_on_a_million_character_line(label, expr, expected):
    import subprocess
    import sys

    code = f"import zemra.workbench as wb\nHUGE = 'x' * 10**6\nprint(repr({expr}))\n"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    assert eval(r.stdout) == expected
