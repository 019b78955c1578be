"""Builders for hand-made syntax trees and a runner for the generated programs."""

from solve_paths import solve_tree
from zemra.matrixgen import SciPyCSCCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def boolean(v):
    return {"type": "boolean_literal", "value": v}


def s(v):
    return {"type": "string_literal", "value": v}


def name(n, sem_type=None):
    node = {"type": "name", "value": n}
    if sem_type:
        node["sem_type"] = sem_type
    return node


def ref(n):
    """An identifier written as a subscript."""
    return {"type": "name_reference_index", "name": n}


def lit(v):
    return {"type": "number_literal_index", "value": v}


def idx(n, *dims):
    return {"type": "indexed_name", "name": n, "dimensions": list(dims)}


def op(o, left, right, sem_type=None):
    node = {"type": "binop", "op": o, "left": left, "right": right}
    if sem_type:
        node["sem_type"] = sem_type
    return node


def cmp(o, left, right):
    return op(o, left, right, "boolean")


def rng(a, b):
    return {"type": "range_specifier", "start": num(a), "end": num(b)}


def nset(n):
    return {"type": "named_set", "name": n}


def nrange(n):
    return {"type": "named_range", "name": n}


def it(n, r):
    return {"iterator": n, "range": r}


def total(iters, expr, where=None):
    node = {"type": "sum", "iterators": iters, "expression": expr}
    if where is not None:
        node["index_constraint"] = where
    return node


def cond(c, then, other):
    return {"type": "conditional", "condition": c, "then": then, "else": other}


def dvar(n, var_type="float+"):
    return {"type": "dvar", "name": n, "var_type": var_type}


def dvar_indexed(n, dims, var_type="float+"):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": dims}


def range_dim(a, b):
    return {"type": "range_index", "start": num(a), "end": num(b)}


def set_dim(n):
    return {"type": "named_set_dimension", "name": n}


def param(n, dims=None):
    if dims is None:
        return {"type": "parameter_external", "name": n}
    return {"type": "parameter_external_indexed", "name": n, "dimensions": dims}


def set_decl(n):
    return {"type": "set_declaration", "name": n}


def constraint(o, left, right):
    return {"type": "constraint", "op": o, "left": left, "right": right}


def model(declarations, objective, constraints=(), sense="minimize"):
    return {
        "declarations": list(declarations),
        "objective": {"type": sense, "expression": objective},
        "constraints": list(constraints),
    }


def generate(ast, data=None):
    return SciPyCSCCodeGenerator(ast, data or {}).generate_code()


def solve(ast, data=None):
    """Solves the model (program and in-memory path alike) and returns its result record."""
    return solve_tree(ast, data)


def objective_value(expr, declarations=(), data=None):
    """The objective value of a model without columns whose objective is `expr`."""
    out = solve(model(declarations, expr), data)
    assert out["status"] == "OPTIMAL", out
    return out["objective_value"]
