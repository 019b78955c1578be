"""Zemra: OPL models and data turned into runnable SciPy/HiGHS and Gurobi programs."""

import logging

__all__ = ["solve", "generative_solve", "generative_feedback"]

# Logging is the application's to set up: the package's records go nowhere until it does.
logging.getLogger(__name__).addHandler(logging.NullHandler())


def __getattr__(name):
    # Loaded on first use so that importing the package never requires the compiler core
    # or the language-model clients.
    if name == "solve":
        from .zemra_kernel import solve

        return solve
    if name in ("generative_solve", "generative_feedback"):
        from .genai import zemra_drafting

        return getattr(zemra_drafting, name)
    raise AttributeError(f"module 'zemra' has no attribute {name!r}")
