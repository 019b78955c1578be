"""Parsing speed of the compiler core: a 10 MB data file and a 10,000-line model.

Run with the built package on the path, e.g.
    PYTHONPATH=build/<dir> python bench/bench_parse.py
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from parse_inputs import big_data, long_model  # noqa: E402

from zemra.zemra_kernel import OPLDataLexer, OPLDataParser, OPLLexer, OPLParser  # noqa: E402


def best_of(fn, repeat=3):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    data = big_data()
    model = long_model()

    def parse_data():
        lexer = OPLDataLexer()
        return OPLDataParser().parse(lexer.tokenize(data), lexer=lexer)

    def parse_model():
        return OPLParser().parse(OPLLexer().tokenize(model))

    t, d = best_of(parse_data)
    print(f"data:  {len(data) / 1e6:6.1f} MB, {len(d['cost'])} x {len(d['cost'][0])} values   {t:6.3f} s")
    t, tree = best_of(parse_model)
    print(f"model: {model.count(chr(10)):6d} lines, {len(tree['constraints'])} constraints      {t:6.3f} s")


if __name__ == "__main__":
    main()
