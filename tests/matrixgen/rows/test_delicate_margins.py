"""A logical row whose strict margin (or != step) lies below the rounding of its terms: no
double-precision solve tells its sides apart, so both HiGHS paths warn, naming the row and its
line; rows on an integer grid or of ordinary size say nothing."""

import subprocess
import sys

import pytest

from solve_paths import solve_texts

PIN = "dvar int x; dvar float w;\nmaximize x;\nsubject to {\n  x >= 0; x <= 1;\n  w == 1000000*x + 0.25;\n"

WARNED = [
    ("strict", "c: (1000000*w < 1000000250000) || (x >= 5);", "'c' (line 6) compares terms up to 2e+12"),
    ("not equal", "1000*w != 1000000250;", "'c3' (line 6) compares terms up to 2e+09"),
    ("reified equal", "dvar boolean b; b == (1000000*w == 250000);", None),
]
QUIET = [
    ("integer grid", "c: (1000000000*x > 500000000) || (x >= 5);"),
    ("ordinary size", "c: (w < 2) || (x >= 5);"),
]


def margin_warnings(record):
    return [w for w in record.get("warnings") or () if "so this answer may be wrong" in w]


@pytest.mark.parametrize("row, named", [(r, n) for _, r, n in WARNED], ids=[i for i, _, _ in WARNED])
def test_rows_past_the_margin_are_warned(tmp_path, row, named):
    if row.startswith("dvar boolean"):
        decl, row = row.split("; ", 1)
        text = PIN.replace("dvar float w;", f"dvar float w; {decl};") + f"  {row}\n}}\n"
    else:
        text = PIN + f"  {row}\n}}\n"
    found = margin_warnings(solve_texts(tmp_path, text))  # both HiGHS paths, the same record
    assert len(found) == 1, found
    assert found[0].startswith("the logical constraint '") and "with a margin of 1e-05" in found[0]
    if named:
        assert named in found[0]


@pytest.mark.parametrize("row", [r for _, r in QUIET], ids=[i for i, _ in QUIET])
def test_grid_and_ordinary_rows_are_not(tmp_path, row):
    assert margin_warnings(solve_texts(tmp_path, PIN + f"  {row}\n}}\n")) == []


def test_the_command_prints_the_warning(tmp_path):
    mod = tmp_path / "m.mod"
    mod.write_text(PIN + "  " + WARNED[0][1] + "\n}\n", encoding="utf-8")
    command = "import sys; from zemra.launcher import main; sys.argv[0] = 'zemra'; sys.exit(main())"
    run = subprocess.run([sys.executable, "-c", command, str(mod), "--solver", "highs"],
                         capture_output=True, text=True, timeout=300)
    assert "warning: the logical constraint 'c' (line 6)" in run.stderr and "may be wrong" in run.stderr, run.stderr
