"""A model HiGHS refuses (a coefficient of magnitude 1e15 or more: here a big-M from proven
bounds) is an ERROR that says so and names the constraint, never an infeasible verdict: on both
solve paths and through the command."""

import subprocess
import sys

from solve_paths import solve_texts

# w0 reaches 1e9 and the comparisons weigh it by 1e6: the big-M from its bounds passes 1e15
# (truth 4 at x0 = x1 = 1).
REFUSED = ("dvar int x0; dvar int x1; dvar float w0;\nmaximize 2*x0 + 2*x1;\nsubject to {\n"
           "  x0 >= -1; x0 <= 1; x1 >= 0; x1 <= 1;\n  w0 == 1000000000*x0 + 2.5*x1 - 0.5;\n"
           "  (1000000*w0 + x0 > -500001) => (1000000*w0 + x1 > -499999);\n}\n")


def test_a_refused_model_is_an_error_naming_its_row(tmp_path):
    out = solve_texts(tmp_path, REFUSED)
    assert out["status"] == "ERROR", out
    message = out["message"]
    assert message.startswith("HiGHS refused the model (HiGHS Status 2: Model error): constraint ")
    assert "(line 6)" in message and "magnitude 1e15 or more" in message


def test_the_command_reports_the_refusal(tmp_path):
    (tmp_path / "m.mod").write_text(REFUSED, encoding="utf-8")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra', 'm.mod']; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert "ERROR" in r.stdout and "HiGHS refused the model" in r.stdout + r.stderr, (r.stdout, r.stderr)
    assert "INFEASIBLE" not in r.stdout
    assert r.returncode != 0
