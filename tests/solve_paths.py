"""The two ways a model is solved, compared on every model the tests solve.

zemra.solve hands the generator's arrays to the solver from memory; the generated program is
the reference. Tests that solve a model call these helpers instead of either path: each runs
both and requires the same result record (floats to 1e-9, the timing left out) or the same
error, then returns the in-memory record.
"""

import collections
import copy
import math

import numpy as np

from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.zemra_kernel import _solve_generator, _solve_program, solve

TOL = 1e-9

# Free integer columns: neither solver finishes in a time a test can wait for (time limits, Ctrl-C).
HARD = """range I = 1..20;
dvar int x[I];
minimize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] >= -1000000;
  sum(i in I) (10007 * i + 3) * x[i] == 7919;
  sum(i in I) (7723 * i * i - 11) * x[i] == 104729;
  sum(i in I) (9973 + i * i * i) * x[i] == 3;
}
"""


def _same(a, b, where):
    if isinstance(a, dict) and isinstance(b, dict):
        assert list(a) == list(b), f"{where}: keys {list(a)} != {list(b)}"
        for k in a:
            if where == "stats" and k == "time":
                continue
            _same(a[k], b[k], f"{where}.{k}" if where else str(k))
        return
    if isinstance(a, (float, np.floating)) or isinstance(b, (float, np.floating)):
        assert type(a) is type(b), f"{where}: {type(a).__name__} != {type(b).__name__}"
        if math.isnan(a) or math.isnan(b):
            assert math.isnan(a) and math.isnan(b), f"{where}: {a!r} != {b!r}"
            return
        if math.isinf(a) or math.isinf(b):
            assert a == b, f"{where}: {a!r} != {b!r}"
            return
        assert abs(a - b) <= TOL * max(1.0, abs(a), abs(b)), f"{where}: {a!r} != {b!r}"
        return
    assert type(a) is type(b) and a == b, f"{where}: {a!r} != {b!r}"


def assert_same_record(fast, reference):
    """The in-memory record matches the program's record."""
    _same(fast, reference, "")


def _both(fast, reference):
    try:
        ref = reference()
    except Exception as e:
        try:
            fast()
        except Exception as f:
            assert (type(f), str(f)) == (type(e), str(e)), "the two paths fail differently"
            raise
        raise AssertionError(f"the program failed ({type(e).__name__}: {e}) but the in-memory path did not")
    got = fast()
    assert_same_record(got, ref)
    return got


def solve_files(model_path, data_path=None, solver="highs"):
    """zemra.solve on two files, checked against running the generated program."""
    return _both(lambda: solve(model_path, data_path, solver=solver),
                 lambda: _solve_program(model_path, data_path, solver=solver))


def solve_texts(tmp_path, model, data=None, solver="highs"):
    """Writes the texts to files as a user would and solves them (both paths)."""
    mod = tmp_path / "m.mod"
    mod.write_text(model, encoding="utf-8")
    dat = None
    if data is not None:
        dat = tmp_path / "m.dat"
        dat.write_text(data, encoding="utf-8")
    return solve_files(str(mod), str(dat) if dat else None, solver)


# Program text -> (tree, data, proven bounds, the data's warnings) it was generated from, so that a test which
# generates a program and runs it later still gets the in-memory path compared with it.
_TREES = {}
_generate_code = SciPyCSCCodeGenerator.generate_code
_add_proven_bounds = SciPyCSCCodeGenerator._add_proven_bounds
# Bounds the compiler proved for a generator before it generated: a generator made again for
# the comparison needs them too, or it writes another program. Keyed by id, with the generator
# held so that its id cannot pass to another one: the in-memory path proves bounds and never
# generates, and a later generator at the same address took its bounds (a model solved with
# another model's bounds). Only the last few are held; a generator generates right after.
_PROVEN = collections.OrderedDict()
_PROVEN_HELD = 16


def _remember_proven(self, bounds):
    _add_proven_bounds(self, bounds)
    held = _PROVEN.setdefault(id(self), (self, {}))
    assert held[0] is self
    held[1].update(copy.deepcopy(bounds))
    _PROVEN.move_to_end(id(self))
    while len(_PROVEN) > _PROVEN_HELD:
        _PROVEN.popitem(last=False)


def _generate_and_remember(self):
    held = _PROVEN.pop(id(self), None)
    proven = held[1] if held is not None and held[0] is self else None
    try:
        tree = (copy.deepcopy(self.ast), copy.deepcopy(self.data_dict), proven, self._data_warnings)
    except RecursionError:  # deeper than copy.deepcopy can walk: that program is not compared
        return _generate_code(self)
    code = _generate_code(self)
    _TREES[code] = tree
    return code


SciPyCSCCodeGenerator.generate_code = _generate_and_remember
SciPyCSCCodeGenerator._add_proven_bounds = _remember_proven


def _made_again(ast, data, proven, data_warnings):
    g = SciPyCSCCodeGenerator(ast, data)
    if proven:
        _add_proven_bounds(g, proven)
    g._data_warnings = data_warnings  # the compiler's, which the program's record carries
    return g


def run_namespace(code):
    """Executes a generated program in a fresh namespace and returns the namespace; when the
    program came from a generator in this session, its record is checked against the
    in-memory path."""
    ns = {"results_container": {}}
    exec(compile(code, "<generated>", "exec"), ns)
    tree = _TREES.get(code)
    if tree is not None:
        assert_same_record(_solve_generator(_made_again(*tree)),
                           ns["results_container"]["scipy_output"])
    return ns


def run_program(code):
    """As run_namespace, returning the program's result record."""
    return run_namespace(code)["results_container"]["scipy_output"]


def solve_tree(ast, data=None):
    """Solves a syntax tree with its data dictionary by both paths, each on its own generator."""
    return _both(lambda: _solve_generator(SciPyCSCCodeGenerator(ast, data or {})),
                 lambda: _run(_generate_code(SciPyCSCCodeGenerator(ast, data or {}))))


def _run(code):
    ns = {"results_container": {}}
    exec(compile(code, "<generated>", "exec"), ns)
    return ns["results_container"]["scipy_output"]


def run_command(folder, model, data=None, *args, timeout=300):
    """The `zemra` command on the texts, written to files in `folder` as a user would, in a
    process of its own. Returns (completed process, status, objective or None) as it printed them."""
    import re
    import subprocess
    import sys

    (folder / "m.mod").write_text(model, encoding="utf-8")
    argv = ["zemra", "m.mod"]
    if data is not None:
        (folder / "m.dat").write_text(data, encoding="utf-8")
        argv.append("m.dat")
    argv += list(args)
    code = f"import sys; from zemra.zemra_kernel import main; sys.argv = {argv!r}; sys.exit(main())"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=folder, timeout=timeout)
    status = re.search(r"^Status: (\S+)$", run.stdout, re.M)
    objective = re.search(r"^Objective: (\S+)$", run.stdout, re.M)
    return run, status and status.group(1), objective and float(objective.group(1))
