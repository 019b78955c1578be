"""HiGHS's solver object with some of its methods replaced (each gets the real object first), in
this process, where the generated program runs HiGHS, and in the solver hosts started from then
on: processes of their own, which import a sitecustomize that wraps HiGHS the same way."""

import contextlib
import importlib
import os


def presolve_off(highs, *args):
    """setOptionValue (the in-memory path) or passOptions (SciPy's) with presolve held off."""
    if len(args) == 2:
        return highs.setOptionValue(args[0], "off" if args[0] == "presolve" else args[1])
    args[0].presolve = "off"
    return highs.passOptions(args[0])


def _moved_solution(highs):
    # each value 1e-10 above what HiGHS found (whole within the integrality tolerance)
    found = highs.getSolution()
    found.col_value = [v + 1e-10 for v in found.col_value]
    return found


def _three_trucks(at_tightest):
    """getSolution: the integer runs answer trucks = 3, cost = 3e9 at HiGHS's usual integrality
    tolerance (1e-6), and at any where `at_tightest`; the linear runs keep their own."""
    def solution(highs):
        found = highs.getSolution()
        tolerance = highs.getOptionValue("mip_feasibility_tolerance")
        tolerance = tolerance[-1] if isinstance(tolerance, tuple) else tolerance  # (status, value) in some builds
        lp = highs.getLp()
        if any(int(v) for v in lp.integrality_) and (at_tightest or tolerance > 1e-9):
            found.col_value = [3.0, 3e9]
            # every row's value at that point (and at any row a later solve adds)
            rows = [0.0] * lp.num_row_
            a = lp.a_matrix_
            for j, v in enumerate(found.col_value):
                for k in range(a.start_[j], a.start_[j + 1]):
                    rows[a.index_[k]] += a.value_[k] * v
            found.row_value = rows
        return found
    return solution


# name -> the methods it replaces, from its arguments
WRAPS = {
    "presolve_off": lambda: {"setOptionValue": presolve_off, "passOptions": presolve_off},
    "three_trucks": lambda at_tightest: {"getSolution": _three_trucks(at_tightest)},
    "stopped": lambda status: {"getModelStatus": lambda highs: getattr(type(highs.getModelStatus()), status),
                               "getSolution": _moved_solution},
}


def _wrap(set_attribute, methods):
    # SciPy's copy, and highspy's where the in-memory path takes it
    for name in ("scipy.optimize._highspy._core", "highspy._core"):
        with contextlib.suppress(ImportError):
            core = importlib.import_module(name)

            class Wrapped:
                def __init__(self, _real=core._Highs):
                    self._highs = _real()

                def __getattr__(self, name):
                    if name in methods:
                        return lambda *args: methods[name](self._highs, *args)
                    return getattr(self._highs, name)

            set_attribute(core, "_Highs", Wrapped)


def wrap_here(wrap, *args):
    """In a solver host, at its start."""
    _wrap(setattr, WRAPS[wrap](*args))


def wrap_highs(monkeypatch, tmp_path, wrap, *args):
    """Wraps HiGHS as WRAPS[wrap](*args) says, here and in the hosts started while the test runs
    (a host is started anew where the module path changes); monkeypatch undoes both."""
    _wrap(monkeypatch.setattr, WRAPS[wrap](*args))
    site = tmp_path / "host_site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(
        f"import sys\nsys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
        f"import highs_wraps\nhighs_wraps.wrap_here({wrap!r}, *{args!r})\n", encoding="utf-8")
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(filter(None, [str(site), os.environ.get("PYTHONPATH")])))
