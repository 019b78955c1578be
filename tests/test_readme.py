"""The README's commands and code, run as a new user runs them, so that the README cannot drift from
what works. Conventions the README keeps: a ```console block holds `$ command` lines, each followed by
the output it prints (a line `...` stands for any further lines); an ```opl block whose first line is
`// NAME` is the file NAME; ```pycon blocks run in order as one doctest."""

import doctest
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
README = (ROOT / "README.md").read_text(encoding="utf-8")
SETUP_HEADING = "## Set-up on a fresh machine"


def fenced(lang, text=README):
    return [m.group(1) for m in re.finditer(rf"^```{lang}\n(.*?)^```$", text, re.S | re.M)]


def section(heading):
    start = README.index(heading + "\n")
    end = README.find("\n## ", start + len(heading))
    return README[start:end if end >= 0 else None]


def steps(blocks):
    """(command, expected output lines) for every `$ ` line of the console blocks."""
    out = []
    for block in blocks:
        for line in block.splitlines():
            if line.startswith("$ "):
                out.append((line[2:], []))
            else:
                assert out, f"console output before any command: {line!r}"
                out[-1][1].append(line)
    return out


def run_shell(command, cwd):
    env = {**os.environ, "PATH": os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", "")}
    env.pop("PYTHONPATH", None)
    return subprocess.run(command, shell=True, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, encoding="utf-8", timeout=300)


def assert_prints(command, expected, actual):
    pattern = "\n".join("(?s:.*)" if line == "..." else re.escape(line) for line in expected)
    assert re.fullmatch(pattern, actual.rstrip("\n")), f"$ {command}\nREADME shows:\n" + "\n".join(expected) + \
        f"\nbut it prints:\n{actual}"


@pytest.fixture
def workspace(tmp_path):
    """A directory holding the README's files, next to the clone's examples."""
    for block in fenced("opl"):
        first, _, rest = block.partition("\n")
        m = re.fullmatch(r"// (\S+)", first)
        if m:
            (tmp_path / m.group(1)).write_text(block, encoding="utf-8")
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    return tmp_path


def test_two_setup_commands_one_solves_an_example_one_is_what_ci_runs(workspace):
    commands = steps(fenced("console", section(SETUP_HEADING)))
    assert len(commands) == 2
    (solve_cmd, solve_out), (test_cmd, test_out) = commands
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    for cmd in (solve_cmd, test_cmd):
        install, _, rest = cmd.partition(" && ")
        extra = re.fullmatch(r'pip install "?\.(?:\[(\w+)\])?"?', install)
        assert extra, cmd
        if extra.group(1):
            assert re.search(rf"^{extra.group(1)} = \[", pyproject, re.M)
    # CI runs exactly the test command
    ci = [line.strip() for line in (ROOT / ".ci" / "run").read_text(encoding="utf-8").splitlines()]
    assert [part.strip() for part in test_cmd.split("&&")] == [line for line in ci if line.startswith(("pip", "pytest"))]
    # the package is installed in this session: run what follows the install
    rest = solve_cmd.partition(" && ")[2]
    r = run_shell(rest, workspace)
    assert r.returncode == 0, r.stdout
    assert_prints(rest, solve_out, r.stdout)


def test_tutorial_and_command_line_examples_print_what_the_readme_shows(workspace):
    commands = [s for s in steps(fenced("console")) if not s[0].startswith("pip install")]
    assert any(cmd.startswith("zemra") and "--program" in cmd for cmd, _ in commands)
    for cmd, expected in commands:
        r = run_shell(cmd, workspace)
        assert_prints(cmd, expected, r.stdout)


def test_python_examples(workspace, monkeypatch):
    monkeypatch.chdir(workspace)
    text = "\n".join(fenced("pycon"))
    assert "compile_model" in text and "solve(" in text
    test = doctest.DocTestParser().get_doctest(text, {}, "README", "README.md", 0)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
