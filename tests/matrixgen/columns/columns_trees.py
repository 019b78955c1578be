"""Hand-made syntax trees for the variable and data sections, and a runner for the programs."""

from solve_paths import run_namespace, solve_tree
from zemra.matrixgen import SciPyCSCCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def ref(n):
    return {"type": "name_reference_index", "name": n}


def idx(n, *dims):
    return {"type": "indexed_name", "name": n, "dimensions": list(dims)}


def op(o, left, right):
    return {"type": "binop", "op": o, "left": left, "right": right}


def it(n, r):
    return {"iterator": n, "range": r}


def rng(a, b):
    return {"type": "range_specifier", "start": a if isinstance(a, dict) else num(a),
            "end": b if isinstance(b, dict) else num(b)}


def nset(n):
    return {"type": "named_set", "name": n}


def nrange(n):
    return {"type": "named_range", "name": n}


def total(iters, expr):
    return {"type": "sum", "iterators": iters, "expression": expr}


def le(left, right):
    return {"type": "constraint", "op": "<=", "left": left, "right": right}


def forall(iters, *cons):
    return {"type": "forall_constraint", "iterators": iters, "constraints": list(cons)}


def dvar(n, var_type="float+"):
    return {"type": "dvar", "name": n, "var_type": var_type}


def dvar_indexed(n, dims, var_type="float+"):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": dims}


def range_dim(a, b):
    return {"type": "range_index", "start": a if isinstance(a, dict) else num(a),
            "end": b if isinstance(b, dict) else num(b)}


def set_dim(n):
    return {"type": "named_set_dimension", "name": n}


def range_named_dim(n):
    return {"type": "named_range_dimension", "name": n}


def range_decl(n, a, b):
    return {"type": "range_declaration_inline", "name": n,
            "start": a if isinstance(a, dict) else num(a), "end": b if isinstance(b, dict) else num(b)}


def param(n, dims=None):
    if dims is None:
        return {"type": "parameter_external", "name": n}
    return {"type": "parameter_external_indexed", "name": n, "dimensions": dims}


def tuple_lit(*values):
    return {"type": "tuple_literal", "elements": [num(v) if not isinstance(v, str) else
                                                  {"type": "string_literal", "value": v} for v in values]}


def model(declarations, objective=None, constraints=(), sense="minimize"):
    return {
        "declarations": list(declarations),
        "objective": {"type": sense, "expression": objective if objective is not None else num(0)},
        "constraints": list(constraints),
    }


def generator(ast, data=None):
    g = SciPyCSCCodeGenerator(ast, data or {})
    return g, g.generate_code()


def lines(ast, data=None):
    return generator(ast, data)[1].split("\n")


def data_section(code):
    """The program lines between the header's sense line and the variable section."""
    out = code.split("\n")
    start = next(i for i, l in enumerate(out) if l.startswith("sense = ")) + 2
    end = out.index("# Build LP vectors/matrices")
    return out[start:end - 1]


def run(code):
    return run_namespace(code)


def solve(ast, data=None):
    return solve_tree(ast, data)
