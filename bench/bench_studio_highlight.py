"""Cost of colouring in the studio: a highlighting pass over a long model, opening a file with one
very long line, and typing on long coloured lines.

Run: python bench/bench_studio_highlight.py [--quick]   (needs an X display, e.g. under xvfb-run)

Typing: the cursor at the end of the longest line of a data file (or of the one-line model of 1 MB),
one key, then 2 s of the event loop. Reported: the key (its press, release and the window's redraw) and the longest pause of the
window after it, coloured and, as the baseline measured in the same run, with colouring switched
off; the ratio is coloured over uncoloured. The studio aims at a key within about 30 ms and no pause
over about 150 ms. On the one-line model of 1 MB, Tk's own redraw of that line after a key (the
uncoloured key, over 100 ms) and after each blink of the cursor (the uncoloured pause) sets the floor.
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


def rows(n, width):
    body = ",\n".join("  [" + " ".join(str((r * 7 + k) % 1000) for k in range(width)) + "]" for r in range(n))
    return "n = 1;\nc = [\n" + body + "\n];\n"


LONG_MODEL = "dvar float+ x;\nminimize " + " + ".join(["x"] * 250_000) + ";"
TYPING = [  # (name, text, is_data)
    ("a row of 1,000 numbers", "n = 1;\nc = [" + " ".join(str(k) for k in range(1000)) + "];\n", True),
    ("a row of 1,000, commas", "n = 1;\nc = [" + ", ".join(str(k) for k in range(1000)) + "];\n", True),
    ("3 rows of 1,000", rows(3, 1000), True),
    ("a 300x400 matrix", rows(300, 400), True),
    ("a 1000x400 matrix", rows(1000, 400), True),
    ("a 1 MB one-line model", LONG_MODEL, False),
]


def timed(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


class Files:
    path = None

    def askopenfilename(self, **options):
        return self.path


def pump(ide, seconds):
    """Runs the event loop; returns the longest time one turn of it took (a pause of the window)."""
    longest = 0.0
    end = time.perf_counter() + seconds
    while True:
        t = time.perf_counter()
        if t >= end:
            return longest
        ide.update()
        longest = max(longest, time.perf_counter() - t)
        time.sleep(0.002)


def open_file(ide, path, data):
    Files.path = path
    (ide.open_data if data else ide.open_model)()
    ide.update()


def one_key(ide, ed, key="7"):
    t = time.perf_counter()
    ed.event_generate("<KeyPress>", keysym=key, when="tail")
    ed.event_generate("<KeyRelease>", keysym=key, when="tail")
    ide.update()
    return time.perf_counter() - t


def typing(ide, path, is_data, coloured, keys):
    """(median key, longest pause) over `keys` keys on the longest line of the file at `path`."""
    for name in ("highlight", "_highlight_in_slices"):
        if coloured:
            ide.__dict__.pop(name, None)
        else:
            setattr(ide, name, lambda *a, **k: None)    # the baseline: the same lines, never coloured
    open_file(ide, path, is_data)
    ed = ide.data_text if is_data else ide.model_text
    pump(ide, 2.0)                                  # the opening's own colouring settles
    lines = ed.get("1.0", "end-1c").split("\n")
    longest = max(range(len(lines)), key=lambda k: len(lines[k])) + 1
    ed.focus_force()
    ed.mark_set("insert", f"{longest}.end")
    ed.see("insert")
    pump(ide, 0.3)
    key_times, pauses = [], []
    for _ in range(keys):
        key_times.append(one_key(ide, ed))
        pauses.append(pump(ide, 2.0))
    for name in ("highlight", "_highlight_in_slices"):
        ide.__dict__.pop(name, None)
    return statistics.median(key_times), max(pauses)


def main():
    quick = "--quick" in sys.argv
    text = model(5000)
    native = timed(lambda: wb._highlight_ranges(text))
    print(f"5,000-line model, {len(text) / 1e3:.0f} kB")
    print(f"native pass (lex, parse, ranges): {native * 1e3:.1f} ms")
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY: window passes skipped")
        return
    folder = tempfile.mkdtemp()
    os.chdir(folder)
    os.environ["XDG_CONFIG_HOME"] = folder
    wb.filedialog = Files()
    ide = wb.VEZARI()
    ide.model_text.insert("1.0", text)
    ide.update()
    window = timed(lambda: ide.highlight(ide.model_text))
    print(f"window pass over the unchanged text: {window * 1e3:.1f} ms")

    path = os.path.join(folder, "long.mod")
    with open(path, "w", encoding="utf-8") as f:
        f.write(LONG_MODEL)

    def open_long(coloured):
        ide.new_model()
        ide.update()
        if not coloured:
            ide.highlight = lambda *a, **k: None
        t, cpu = time.perf_counter(), time.process_time()
        open_file(ide, path, False)
        spent = time.perf_counter() - t, time.process_time() - cpu
        ide.__dict__.pop("highlight", None)
        return spent

    plain = min(open_long(False) for _ in range(2))
    coloured = min(open_long(True) for _ in range(2))
    print(f"\nopening one line of 250,000 terms: {coloured[0] * 1e3:.0f} ms ({coloured[1] * 1e3:.0f} ms CPU); "
          f"uncoloured {plain[0] * 1e3:.0f} ms; ratio {coloured[0] / plain[0]:.2f}")
    ide.new_model()

    keys = 1 if quick else 3
    print(f"\ntyping at the end of the longest line ({keys} key(s), each followed by 2 s of the event loop)")
    print(f"{'file':<24}{'key':>10}{'pause':>10}{'key, uncoloured':>18}{'pause, uncoloured':>20}"
          f"{'key ratio':>11}{'pause ratio':>13}")
    for name, data, is_data in TYPING:
        p = os.path.join(folder, "typing.dat" if is_data else "typing.mod")
        with open(p, "w", encoding="utf-8") as f:
            f.write(data)
        base_key, base_pause = typing(ide, p, is_data, False, keys)
        key, pause = typing(ide, p, is_data, True, keys)
        print(f"{name:<24}{key * 1e3:>8.1f}ms{pause * 1e3:>8.1f}ms{base_key * 1e3:>16.1f}ms{base_pause * 1e3:>18.1f}ms"
              f"{key / base_key:>11.1f}{pause / base_pause:>13.1f}")
        ide.new_model()
    ide.destroy()


if __name__ == "__main__":
    sys.exit(main())
