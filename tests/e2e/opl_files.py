"""Solving OPL texts the way a user does: written to files, then zemra.solve (checked against
running the generated program)."""

from solve_paths import solve_texts


def run(tmp_path, model, data=None):
    return solve_texts(tmp_path, model, data, solver="highs")
