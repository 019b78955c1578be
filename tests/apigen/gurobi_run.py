"""Compile OPL texts for gurobipy and run the program the way zemra.solve does."""

import contextlib
import io

from zemra.zemra_kernel import OPLCompiler


def generate(model, data=None):
    return OPLCompiler().compile_model(model, data, solver="gurobi")[1]


def execute(code):
    """Runs a generated program; returns (result record, namespace)."""
    ns = {"__name__": "__zemra_model__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<zemra model>", "exec"), ns)
    return ns["results_container"]["gurobi_output"], ns


def run(model, data=None):
    return execute(generate(model, data))[0]


def run_both(model, data=None):
    """The record of the gurobipy program and of the sparse program for the same texts."""
    g = run(model, data)
    _, code, _ = OPLCompiler().compile_model(model, data, solver="highs")
    ns = {"__name__": "__zemra_model__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<zemra model>", "exec"), ns)
    return g, ns["results_container"]["scipy_output"]
