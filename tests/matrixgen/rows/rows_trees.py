"""Hand-built syntax trees and a runner for the generated sparse programs."""

from solve_paths import run_program, solve_tree
from zemra.matrixgen import SciPyCSCCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def name(v):
    return {"type": "name", "value": v}


def ref(n):
    return {"type": "name_reference_index", "name": n}


def lit(v):
    return {"type": "number_literal_index", "value": v}


def idx(base, *dims):
    return {"type": "indexed_name", "name": base, "dimensions": list(dims)}


def op(o, left, right):
    node = {"type": "binop", "op": o, "left": left, "right": right}
    if o in ("==", "!=", "<=", ">=", "<", ">"):
        node["sem_type"] = "boolean"
    return node


def paren(e):
    return {"type": "parenthesized_expression", "expression": e}


def rng(start, end):
    start = num(start) if isinstance(start, (int, float)) else start
    end = num(end) if isinstance(end, (int, float)) else end
    return {"type": "range_specifier", "start": start, "end": end}


def it(var, r):
    return {"iterator": var, "range": r}


def total(iterators, expr, where=None):
    node = {"type": "sum", "iterators": iterators, "expression": expr}
    if where is not None:
        node["index_constraint"] = where
    return node


def con(o, left, right, **extra):
    return {"type": "constraint", "op": o, "left": left, "right": right, **extra}


def forall(iterators, body, where=None):
    node = {"type": "forall_constraint", "iterators": iterators}
    node["constraints" if isinstance(body, list) else "constraint"] = body
    if where is not None:
        node["index_constraint"] = where
    return node


def dvar(n, var_type="float+"):
    return {"type": "dvar", "name": n, "var_type": var_type}


def range_dim(start, end):
    return {"type": "range_index", "start": num(start), "end": num(end)}


def dvar_indexed(n, dims, var_type="float+"):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": dims}


def param(n, dims=None):
    if dims is None:
        return {"type": "parameter_external", "name": n}
    return {"type": "parameter_external_indexed", "name": n, "dimensions": dims}


def model(decls, objective, constraints=(), sense="minimize"):
    return {"declarations": list(decls), "objective": {"type": sense, "expression": objective},
            "constraints": list(constraints)}


def generate(ast, data=None):
    return SciPyCSCCodeGenerator(ast, data or {}).generate_code()


def run(code):
    return run_program(code)


def solve(ast, data=None):
    return solve_tree(ast, data)


def line(code, prefix):
    """The one program line that starts with `prefix` (without the prefix)."""
    found = [ln[len(prefix):] for ln in code.split("\n") if ln.startswith(prefix)]
    assert len(found) == 1, (prefix, found)
    return found[0]


def lines_from(code, first):
    out = code.split("\n")
    return out[out.index(first):]


MATRIX_NAMES = ("A_eq_rows", "A_eq_cols", "A_eq_data", "b_eq", "A_ub_rows", "A_ub_cols", "A_ub_data", "b_ub")


def matrices(code):
    """The eight row lists of the program's constraint section, read back as values."""
    ns = {}
    for n in MATRIX_NAMES:
        exec(n + " = " + line(code, n + " = "), {"float": float}, ns)
    return ns
