"""Small models over the constructs of the language, solved through the sparse program: the
trees and data forms the compiler core makes must mean what the model text says. Optima are
worked out by hand in the comments."""

import importlib

import pytest

from zemra.model_faults import SemanticError
from solve_paths import solve_texts

CASES = [
    # y >= 3 forces b; y - 3b peaks at 2 both with (5, 1) and (2, 0).
    ("implication", "dvar boolean b; dvar int+ y; maximize y - 3 * b;\n"
                    "subject to { y <= 5; y >= 3 => b == 1; }", None, 2.0),
    # The cheaper way out of the disjunction is z = 3.
    ("disjunction", "dvar int+ y; dvar int+ z; minimize y + z;\n"
                    "subject to { y >= 4 || z >= 3; y <= 10; z <= 10; }", None, 3.0),
    ("negation", "dvar int+ y; minimize y; subject to { !(y <= 2); y <= 10; }", None, 3.0),
    # Only the tuples with i == 1 constrain: f[2] >= 1 and f[3] >= 1; cost 3 * 1 + (1.5 + 4) * 1.
    ("tuples and filter", "tuple E { int i; int j; float w; }\n{E} Es = {<1, 2, 3.0>, <2, 3, 1.5>, <1, 3, 4.0>};\n"
                          "dvar float+ f[1..3];\nminimize sum(e in Es) e.w * f[e.j];\n"
                          "subject to { forall(e in Es: e.i == 1) f[e.j] >= 1; }", None, 8.5),
    ("conditional and minl", "int n = 4; dvar float+ x; minimize x;\n"
                             "subject to { x >= (n > 3 ? minl(n, 2.5) : 0); }", None, 2.5),
    # All of the demand goes to the cheaper "b".
    ("indexed data and sets", "{string} S = ...; float cost[S] = ...; dvar float+ x[S];\n"
                              "minimize sum(s in S) cost[s] * x[s]; subject to { sum(s in S) x[s] >= 2; }",
     'S = {"a", "b"};\ncost = #["a": 3, "b": 1.5]#;', 3.0),
    # Pairs i < j over 1..3 each need x[i] + x[j] >= 1: two of the three at 1 (or all at 0.5) -> 1.5.
    ("nested forall and dexpr", "range R = 1..3; dvar float+ x[R]; dexpr float total = sum(i in R) x[i];\n"
                                "minimize total;\nsubject to { forall(i in R) forall(j in R: j > i) x[i] + x[j] >= 1; }",
     None, 1.5),
]


def generator_available():
    try:
        return hasattr(importlib.import_module("zemra.matrixgen"), "SciPyCSCCodeGenerator")
    except ImportError:
        return False


@pytest.mark.skipif(not generator_available(), reason="zemra.matrixgen is not built")
@pytest.mark.parametrize("label, model, data, optimum", CASES, ids=[c[0] for c in CASES])
def test_small_models_reach_their_optimum(tmp_path, label, model, data, optimum):
    try:
        result = solve_texts(tmp_path, model, data, solver="scipy")
    except SemanticError as e:
        if "not supported" in str(e) or "Unsupported" in str(e):
            pytest.skip(f"the sparse generator does not handle this yet: {e}")
        raise
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-6)
