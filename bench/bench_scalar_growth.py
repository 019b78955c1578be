"""Generation time of many scalar declarations, each in its own constraint: it should grow with
the model, not with its square (a scan per reference once made a few thousand take seconds).

Prints, per solver, the time of n and of 4n declarations and their ratio: about 4 is linear,
about 16 quadratic. Both are measured in the same run, so the ratio holds on a busy machine.

    python bench/bench_scalar_growth.py [--sizes 4000 16000] [--repeat 3]
"""

import argparse
import time

from zemra.zemra_kernel import OPLCompiler


def scalar_model(n):
    return ("".join(f"dvar float+ v{i};\n" for i in range(n)) +
            "minimize " + " + ".join(f"v{i}" for i in range(n)) + ";\nsubject to {\n" +
            "".join(f"v{i} >= {i % 7};\n" for i in range(n)) + "}\n")


def generation_seconds(text, solver, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        OPLCompiler().compile_model(text, None, solver)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs=2, default=[4000, 16000])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    small, large = args.sizes
    for solver in ("highs", "gurobi"):
        generation_seconds(scalar_model(500), solver, 1)  # module imports
        a = generation_seconds(scalar_model(small), solver, args.repeat)
        b = generation_seconds(scalar_model(large), solver, args.repeat)
        print(f"{solver:7s} n={small}: {a:.3f} s  n={large}: {b:.3f} s  ratio {b / a:.1f} "
              f"(size ratio {large / small:g})")


if __name__ == "__main__":
    main()
