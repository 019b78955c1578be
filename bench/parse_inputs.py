"""Generated inputs for bench_parse.py: a large data file and a long model."""

import random


def big_data(target_bytes=10_000_000, seed=7):
    """A data text of about target_bytes: one large two-dimensional parameter and a few scalars."""
    rng = random.Random(seed)
    cols = 1000
    row_text = lambda: "[" + ", ".join(f"{rng.uniform(0, 1000):.6f}" for _ in range(cols)) + "]"
    sample = row_text()
    rows = max(1, target_bytes // (len(sample) + 3))
    parts = [f"nbRows = {rows};\nnbCols = {cols};\n// costs\ncost = [\n", sample]
    parts += [",\n" + row_text() for _ in range(rows - 1)]
    parts.append("\n];\n")
    return "".join(parts)


def long_model(lines=10_000):
    """A model of `lines` lines: declarations, then one labelled constraint per line."""
    head = [
        "int n = 50;",
        "range R = 1..n;",
        "{string} S = {\"a\", \"b\", \"c\"};",
        "float w[R][S] = ...;",
        "dvar float+ x[R][S];",
        "dvar boolean y[R];",
        "minimize sum(i in R, s in S) w[i][s] * x[i][s];",
        "subject to {",
    ]
    body = []
    k = 0
    while len(head) + len(body) + 1 < lines:
        i = k % 50 + 1
        body.append(f"  c{k}: forall(s in S: s != \"b\") x[{i}][s] + 2 * y[{i}] <= {k % 17 + 1} + w[{i}][s]; // row {k}")
        k += 1
    return "\n".join(head + body + ["}"]) + "\n"
