"""Zemra: OPL models and data turned into runnable SciPy/HiGHS and Gurobi programs."""

__all__ = ["solve"]


def __getattr__(name):
    # Loaded on first use so that importing the package never requires the compiler core.
    if name == "solve":
        from .zemra_kernel import solve

        return solve
    raise AttributeError(f"module 'zemra' has no attribute {name!r}")
