"""Solving OPL texts the way a user does: written to files, then zemra.solve."""

from zemra.zemra_kernel import solve


def run(tmp_path, model, data=None):
    mod = tmp_path / "m.mod"
    mod.write_text(model, encoding="utf-8")
    dat = None
    if data is not None:
        dat = tmp_path / "m.dat"
        dat.write_text(data, encoding="utf-8")
    return solve(str(mod), str(dat) if dat else None, solver="highs")
