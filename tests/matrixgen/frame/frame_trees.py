"""Small builders of syntax-tree records and a runner for generated programs."""

from solve_paths import run_program, solve_tree
from zemra.matrixgen import SciPyCSCCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def name(v):
    return {"type": "name", "value": v}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def idx(base, *dims):
    """An indexed name; ints become number subscripts, strs name subscripts."""
    out = []
    for d in dims:
        if isinstance(d, dict):
            out.append(d)
        elif isinstance(d, str):
            out.append({"type": "name_reference_index", "name": d})
        else:
            out.append({"type": "number_literal_index", "value": d})
    return {"type": "indexed_name", "name": base, "dimensions": out}


def slit(v):
    return {"type": "string_literal", "value": v}


def rng(start, end):
    return {"type": "range_index", "start": num(start), "end": num(end)}


def dvar(n, var_type="float+"):
    return {"type": "dvar", "name": n, "var_type": var_type}


def dvar_indexed(n, dims, var_type="float+"):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": dims}


def cons(op, left, right):
    return {"type": "constraint", "op": op, "left": left, "right": right}


def model(decls=(), objective=None, constraints=(), sense="minimize"):
    return {
        "declarations": list(decls),
        "objective": {"type": sense, "expression": objective if objective is not None else num(0)},
        "constraints": list(constraints),
    }


def run(code):
    """Executes a generated program in a fresh namespace and returns its result record."""
    return run_program(code)


def solve(ast, data=None):
    return solve_tree(ast, data)
