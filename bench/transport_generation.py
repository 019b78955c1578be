"""Generation time of an n x n transportation model (sparse generator), default n = 1000.

    PYTHONPATH=build/<dir> python bench/transport_generation.py [n]
"""

import sys
import time

from zemra.matrixgen import SciPyCSCCodeGenerator


def transport(n):
    def ref(v):
        return {"type": "name_reference_index", "name": v}

    def idx(b, *d):
        return {"type": "indexed_name", "name": b, "dimensions": list(d)}

    def it(v):
        return {"iterator": v, "range": {"type": "range_specifier", "start": {"type": "number", "value": 1},
                                         "end": {"type": "name", "value": "n"}}}

    def dim():
        return {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}}

    ship = idx("ship", ref("i"), ref("j"))
    total = lambda its, e: {"type": "sum", "iterators": its, "expression": e}
    binop = lambda o, l, r: {"type": "binop", "op": o, "left": l, "right": r}
    ast = {
        "declarations": [
            {"type": "parameter_external", "name": "n"},
            {"type": "parameter_external_indexed", "name": "supply", "dimensions": [dim()]},
            {"type": "parameter_external_indexed", "name": "demand", "dimensions": [dim()]},
            {"type": "parameter_external_indexed", "name": "cost", "dimensions": [dim(), dim()]},
            {"type": "dvar_indexed", "name": "ship", "var_type": "float+", "dimensions": [dim(), dim()]},
        ],
        "objective": {"type": "minimize",
                      "expression": total([it("i"), it("j")], binop("*", idx("cost", ref("i"), ref("j")), ship))},
        "constraints": [
            {"type": "forall_constraint", "iterators": [it("i")],
             "constraint": {"type": "constraint", "op": "<=", "left": total([it("j")], ship),
                            "right": idx("supply", ref("i"))}},
            {"type": "forall_constraint", "iterators": [it("j")],
             "constraint": {"type": "constraint", "op": ">=", "left": total([it("i")], ship),
                            "right": idx("demand", ref("j"))}},
        ],
    }
    data = {"n": n, "supply": [n + 1] * n, "demand": [1] * n,
            "cost": [[(i * 7 + j * 3) % 11 + 1 for j in range(n)] for i in range(n)]}
    return ast, data


if __name__ == "__main__":
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    ast, data = transport(n)
    t0 = time.perf_counter()
    code = SciPyCSCCodeGenerator(ast, data).generate_code()
    t1 = time.perf_counter()
    print(f"n={n}: generated {len(code) / 1e6:.1f} MB in {t1 - t0:.2f} s")
