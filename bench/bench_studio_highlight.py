"""Time of one highlighting pass over a 5,000-line model in the studio.

Run: python bench/bench_studio_highlight.py   (needs an X display, e.g. under xvfb-run)
Reports the pass inside the real window (tokens, parse, tag updates) and the native pass alone.
"""
import os
import statistics
import sys
import tempfile
import time

from zemra import workbench as wb


def model(lines):
    out = ["// a long model to colour", "range I = 1..100;", "dvar float+ x[I];", "dvar int+ y[I];",
           "minimize sum(i in I) (3 * x[i] + 2 * y[i]);", "subject to {"]
    k = 0
    while len(out) < lines - 1:
        i, j = k % 100 + 1, (k * 7) % 100 + 1
        out.append(f"  c{k}: x[{i}] + 2.5 * y[{j}] - x[{j}] >= {k % 13};  // row {k}")
        k += 1
    out.append("}")
    return "\n".join(out) + "\n"


def timed(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    text = model(5000)
    native = timed(lambda: wb._highlight_ranges(text))
    print(f"5,000-line model, {len(text) / 1e3:.0f} kB")
    print(f"native pass (lex, parse, ranges): {native * 1e3:.1f} ms")
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: window pass skipped")
        return
    os.chdir(tempfile.mkdtemp())
    os.environ["XDG_CONFIG_HOME"] = os.getcwd()
    ide = wb.VEZARI()
    ide.model_text.insert("1.0", text)
    ide.update()
    window = timed(lambda: ide.highlight(ide.model_text))
    print(f"window pass (tags cleared and re-applied): {window * 1e3:.1f} ms")
    ide.destroy()


if __name__ == "__main__":
    sys.exit(main())
