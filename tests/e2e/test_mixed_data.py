"""Parameter data over two and three dimensions written as any mix of lists and keyed rows
(#[key: ...]#) at each level must read the same values in both generators: the objective at a
solution fixed by the constraints is checked against a direct computation."""

import random

import pytest

from zemra.zemra_kernel import solve

def lit(v):
    if isinstance(v, tuple):
        return "<" + ", ".join(lit(x) for x in v) + ">"
    return f'"{v}"' if isinstance(v, str) else str(v)


def draw_dim(rng, k, decls):
    """(OPL text of the dimension, its elements in order)."""
    kind = rng.choice(["range", "offset", "named", "strings", "tuples"])
    n = rng.randint(1, 3)
    if kind == "range":
        return f"1..{n}", list(range(1, n + 1))
    if kind == "offset":
        lo = rng.randint(-2, 4)
        return f"{lo}..{lo + n - 1}", list(range(lo, lo + n))
    if kind == "named":
        lo = rng.randint(0, 3)
        decls.append(f"range R{k} = {lo}..{lo + n - 1};")
        return f"R{k}", list(range(lo, lo + n))
    if kind == "strings":
        elems = rng.sample(["a", "b", "c", "d", "e"], n)
        decls.append(f"{{string}} S{k} = {{{', '.join(lit(e) for e in elems)}}};")
        return f"S{k}", elems
    elems = [(i + 1, rng.choice("pq") + str(i)) for i in range(n)]
    decls.append(f"{{T}} U{k} = {{{', '.join(lit(e) for e in elems)}}};")
    return f"U{k}", elems


def write(rng, dims, level, values, prefix):
    """The data of one level, as a list or keyed by element, chosen at random."""
    elems = dims[level][1]
    parts = []
    for e in elems:
        key = prefix + (e,)
        inner = str(values[key]) if level + 1 == len(dims) else write(rng, dims, level + 1, values, key)
        parts.append(inner)
    if rng.random() < 0.5:
        return "[" + ", ".join(parts) + "]"
    order = list(range(len(elems)))
    rng.shuffle(order)
    return "#[" + ", ".join(f"{lit(elems[i])}: {parts[i]}" for i in order) + "]#"


def draw(seed):
    rng = random.Random(seed)
    decls = ["tuple T { int a; string b; }"]
    dims = [draw_dim(rng, k, decls) for k in range(rng.choice([2, 3]))]
    keys = [()]
    for _, elems in dims:
        keys = [k + (e,) for k in keys for e in elems]
    p = {k: rng.randint(-5, 9) for k in keys}
    fixed = {k: rng.randint(1, 4) for k in keys}
    its = [f"i{k}" for k in range(len(dims))]
    over = ", ".join(f"{it} in {d[0]}" for it, d in zip(its, dims))
    sub = "".join(f"[{it}]" for it in its)
    shape = "".join(f"[{d[0]}]" for d in dims)
    # x is fixed through a second parameter, its data plain nested lists
    def nested(level, prefix):
        if level == len(dims):
            return str(fixed[prefix])
        return "[" + ", ".join(nested(level + 1, prefix + (e,)) for e in dims[level][1]) + "]"
    p_text = write(rng, dims, 0, p, ())
    inline = rng.random() < 0.3  # the values written in the model instead of the data
    model = "\n".join(decls) + f"""
float p{shape} = {p_text if inline else "..."};
float f{shape} = ...;
dvar float x{shape};
minimize sum({over}) p{sub} * x{sub};
subject to {{ forall({over}) x{sub} == f{sub}; }}
"""
    data = ("" if inline else f"p = {p_text};\n") + f"f = {nested(0, ())};\n"
    return model, data, sum(p[k] * fixed[k] for k in keys)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
def test_mixed_list_and_keyed_data_read_alike(tmp_path, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    for seed in range(60):
        model, data, want = draw(seed)
        mod.write_text(model, encoding="utf-8")
        dat.write_text(data, encoding="utf-8")
        out = solve(str(mod), str(dat), solver=solver)
        assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(want), (
            f"seed {seed}\n{model}\n{data}\n{out}")


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("data", [
    'p = [#["a": 1, "b": 2]#, #["a": 3, "b": 4]#];',
    "p = #[1: [1, 2], 2: [3, 4]]#;",
])
def test_list_of_keyed_rows_and_keyed_lists(tmp_path, solver, data):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text("""{string} S = {"a", "b"};
float p[1..2][S] = ...;
dvar float x[1..2][S];
minimize sum(i in 1..2, j in S) p[i][j] * x[i][j];
subject to { forall(i in 1..2, j in S) x[i][j] == 1; }
""")
    (tmp_path / "m.dat").write_text(data)
    out = solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), solver=solver)
    assert out["objective_value"] == pytest.approx(10.0)


def test_mixed_values_written_in_the_model_are_read(tmp_path):
    (tmp_path / "m.mod").write_text("""{string} S = {"a", "b"};
float p[1..2][S] = [#["a": 1, "b": 2]#, #["a": 3, "b": 4]#];
dvar float x[1..2][S];
minimize sum(i in 1..2, j in S) p[i][j] * x[i][j];
subject to { forall(i in 1..2, j in S) x[i][j] == 1; }
""")
    assert solve(str(tmp_path / "m.mod"), solver="highs")["objective_value"] == pytest.approx(10.0)
    pytest.importorskip("gurobipy")
    assert solve(str(tmp_path / "m.mod"), solver="gurobi")["objective_value"] == pytest.approx(10.0)
