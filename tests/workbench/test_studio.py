"""The studio window under Xvfb: editing, highlighting, search, documents and output history,
driven through real widgets and Tk events. One window serves the whole module."""
import json
import os
import resource
import signal
import time
from pathlib import Path

import pytest

from studio_driver import ctrl, focus, press, pump, ranges, run_in_child_studio, type_text, wait_until

MODEL = "dvar float+ x;\ndvar float+ y;\nmaximize 3*x + 2*y;\nsubject to {\n  x + y <= 4;\n}\n"


@pytest.fixture
def dialogs(studio_env):
    d = studio_env["dialogs"]
    d.calls.clear()
    d.save_answers.clear()
    d.open_answers.clear()
    d.yesno = True
    return d


def fresh(ide):
    """Empty editors on the Model tab, no files, no find mark."""
    ide.new_model()
    ide.update()
    for ed in (ide.model_text, ide.data_text):
        ed.tag_remove("find_match", "1.0", "end")
        ed.edit_reset()


def set_text(ide, editor, text):
    editor.delete("1.0", "end")
    editor.insert("1.0", text)
    ide.update()


def menu_labels(menu):
    last = menu.index("end")
    return [menu.entrycget(i, "label") if menu.type(i) != "separator" else "-" for i in range(last + 1)]


def submenu(ide, bar_label, entry_label=None):
    bar = ide.menubar
    idx = [bar.entrycget(i, "label") for i in range(bar.index("end") + 1)].index(bar_label)
    menu = ide.nametowidget(bar.entrycget(idx, "menu"))
    if entry_label is None:
        return menu
    return ide.nametowidget(menu.entrycget(menu_labels(menu).index(entry_label), "menu"))


def test_window_as_built(ide):
    assert ide.title() == "Quorin"
    assert isinstance(ide, __import__("tkinter").Tk)
    bar = ide.menubar
    assert [bar.entrycget(i, "label") for i in range(bar.index("end") + 1)] == [
        "File", "Edit", "Solve", "GenAI", "Settings", "Help"]
    file_menu = submenu(ide, "File")
    assert menu_labels(file_menu) == ["New Model", "New Session", "-", "Open Model...", "Open Data...", "-",
                                      "Save", "Save As...", "Export model...", "-", "Exit"]
    assert file_menu.entrycget(0, "accelerator") == "Ctrl+N"
    assert submenu(ide, "Edit").entrycget(1, "accelerator") == "Shift+Ctrl+Z"
    assert menu_labels(ide.run_menu) == ["Solve Model", "Solver"]
    assert ide.solver.get() == "gurobi"
    assert [ide.editor_notebook.tab(i, "text") for i in (0, 1)] == ["Model", "Data"]
    assert ide.status_var.get() == "Syntax OK | Ln 1, Col 0"
    assert ide.output_text.cget("state") == "disabled"
    assert ide.output_text.cget("font").split()[-1] == "11"
    assert ide.model_text.cget("bg") == "#ffffff"


def test_typing_highlights_after_a_pause(ide):
    fresh(ide)
    type_text(ide, ide.model_text, "dvar int x;\nminimize x;\n")
    # the caret status follows every key at once; colouring waits for the pause
    assert ide.status_var.get() == "Syntax OK | Ln 3, Col 0"
    assert ranges(ide.model_text, "DVAR") == []
    assert wait_until(ide, lambda: ranges(ide.model_text, "DVAR") == ["1.0", "1.4"])
    assert ranges(ide.model_text, "MINIMIZE") == ["2.0", "2.8"]

    type_text(ide, ide.model_text, "subject to { x >= ; }")
    assert wait_until(ide, lambda: ranges(ide.model_text, "ERROR") == ["3.0", "3.21"])
    assert ide.status_var.get().startswith("Parser Error on line 3: ")
    assert ide.status_var.get().endswith(" | Ln 3, Col 21")


def test_data_editor_gets_a_fast_pass_then_a_checking_pass(ide):
    fresh(ide)
    ide.editor_notebook.select(ide.data_frame)
    ide.update()
    # the check waits longer here than it does for a user, so that a loaded machine cannot
    # run it before the fast pass is seen
    ide._highlight_validate_idle_ms = 3000
    try:
        type_text(ide, ide.data_text, "n = [1, 2;")
        # fast pass: numbers coloured, no check yet
        assert wait_until(ide, lambda: ranges(ide.data_text, "NUMBER") == ["1.5", "1.9"])   # "1, 2": one range
        assert ranges(ide.data_text, "ERROR") == []
        assert wait_until(ide, lambda: ranges(ide.data_text, "ERROR") == ["1.0", "1.10"])
        assert "Parser Error on line 1" in ide.status_var.get()
    finally:
        ide._highlight_validate_idle_ms = 800


def test_rejected_text_never_reads_syntax_ok(ide):
    # the parser reports the end of input beyond the last line of text
    fresh(ide)
    set_text(ide, ide.model_text, "dvar int x;\nminimize x\n\n\n")
    ide.highlight(ide.model_text)
    ide.model_text.mark_set("insert", "1.0")
    ide._update_caret_position(ide.model_text)
    assert ranges(ide.model_text, "ERROR") == ["2.0", "2.10"]
    assert ide.status_var.get().startswith("Parser Error on line 2: ")


@pytest.mark.parametrize("typed", [True, False], ids=["typed", "inserted"])
def test_a_check_after_the_pause_leaves_a_later_report_alone(ide, typed):
    # a run that ends before the pause after an edit is over keeps its outcome on the bar; the
    # check waits longer here, so that a loaded machine cannot run it before the outcome is shown
    fresh(ide)
    ide._highlight_validate_idle_ms = 3000
    try:
        if typed:
            type_text(ide, ide.model_text, "dvar int x;\nmaximize x;\n")
        else:
            ide.model_text.insert("1.0", "dvar int x;\nmaximize x;\n")
            ide.update()
        ide._display_solve_results({"status": "OPTIMAL", "objective_value": 0})
        assert wait_until(ide, lambda: ranges(ide.model_text, "DVAR") == ["1.0", "1.4"])   # the check has run
        assert ide.status_var.get() == "OPTIMAL"
    finally:
        ide._highlight_validate_idle_ms = 800


def test_undo_redo_and_select_all_keys(ide):
    fresh(ide)
    type_text(ide, ide.model_text, "dvar int x;")
    ide.model_text.edit_separator()
    type_text(ide, ide.model_text, " // note")
    ctrl(ide, ide.model_text, "z")
    assert ide.model_text.get("1.0", "end-1c") == "dvar int x;"
    ctrl(ide, ide.model_text, "Z", shift=True)
    assert ide.model_text.get("1.0", "end-1c") == "dvar int x; // note"
    ctrl(ide, ide.model_text, "a")
    assert ranges(ide.model_text, "sel") == ["1.0", "2.0"]


def open_find(ide):
    focus(ide, ide.model_text)
    ide.model_text.event_generate("<Control-f>", when="tail")
    ide.update()
    return ide._find_dialog


def test_find_next_prev_and_wraparound(ide, dialogs):
    fresh(ide)
    set_text(ide, ide.model_text, "cost Cost\nCOST cost\n")
    dlg = open_find(ide)
    try:
        assert dlg.grab_current() is not None
        type_text(ide, dlg.find_entry, "cost")
        press(ide, dlg, "Return")
        assert ranges(ide.model_text, "find_match") == ["1.0", "1.4"]
        assert ranges(ide.model_text, "sel") == ["1.0", "1.4"]
        for expected in (["1.5", "1.9"], ["2.0", "2.4"], ["2.5", "2.9"], ["1.0", "1.4"]):  # plain mode wraps
            dlg._find_next()
            assert ranges(ide.model_text, "find_match") == expected
        dlg._find_prev()  # backwards from the first occurrence wraps to the last
        assert ranges(ide.model_text, "find_match") == ["2.5", "2.9"]
        dlg.case_var.set(True)
        dlg._find_next()
        assert ranges(ide.model_text, "find_match") == ["1.0", "1.4"]
        dlg._find_next()
        assert ranges(ide.model_text, "find_match") == ["2.5", "2.9"]
        dlg.regex_var.set(True)
        dlg.find_entry.delete(0, "end")
        dlg.find_entry.insert(0, "(co")
        dlg._find_next()
        assert dialogs.errors() == [("Regex error", "Invalid regular expression")]
        assert ranges(ide.model_text, "find_match") == ["2.5", "2.9"]
    finally:
        dlg.destroy()


@pytest.mark.parametrize("is_data, text, tag, expected", [
    (False, "// \U0001F600 plan \U0001F600\U0001F600 cost\ndvar int x;\nminimize x; // \U0001F600 x\n", "COMMENT",
     ["// \U0001F600 plan \U0001F600\U0001F600 cost", "// \U0001F600 x"]),
    (False, "dvar int x;\nminimize /* \U0001F600 */ x;\n", "NAME", ["x", "x"]),
    (True, 'c = ["\U0001F600" 12 "\U0001F600\U0001F600" 345];\n', "NUMBER", ["12", "345"]),
])
def test_colours_fall_on_their_tokens_past_characters_outside_the_basic_plane(ide, is_data, text, tag, expected):
    # Tk gives such a character two columns of a line; the colours must not slide off by one.
    fresh(ide)
    ed = ide.data_text if is_data else ide.model_text
    set_text(ide, ed, text)
    ide.highlight(ed, is_data, True)
    r = ed.tag_ranges(tag)
    assert [ed.get(a, b) for a, b in zip(r[::2], r[1::2])] == expected


FIND_STEPS = """
ed = ide.model_text
ed.insert("1.0", json.loads(sys.argv[1]))
ide._open_find_replace_dialog()
dlg = ide._find_dialog
dlg.find_entry.insert(0, json.loads(sys.argv[3]))
out = []
for step, case in json.loads(sys.argv[2]):
    dlg.case_var.set(case)
    (dlg._find_next if step == "next" else dlg._find_prev)()
    first, last = ed.tag_ranges("find_match")
    out.append([len(ed.get("1.0", first)), len(ed.get("1.0", last)), ed.get(first, last), ed.get("sel.first", "sel.last")])
print(json.dumps(out))
os._exit(0)
"""


def test_find_past_characters_outside_the_basic_plane(xdisplay, tmp_path):
    # Tk's own no-case search crashes on such a text; a search starting after one on the same
    # line lands in the wrong place. Case is ignored alike in the C locale.
    import json
    import re

    text = "\U0001F600 \u00ednt x;\n\U0001F600\U0001F600 \u00cdNT y; \u00edNt\U0001F600\u00ednt z;\n"
    pattern = "\u00ednt"
    steps = [["next", False]] * 5 + [["prev", False]] * 2 + [["next", True]] * 2 + [["prev", True]]
    out = run_in_child_studio(FIND_STEPS, tmp_path, json.dumps(text), json.dumps(steps), json.dumps(pattern),
                              env={"LC_ALL": "C"})
    any_case = [m.span() for m in re.finditer(pattern, text, re.I)]
    lower = [m.span() for m in re.finditer(pattern, text)]
    expected = any_case + any_case[:1] + any_case[-1:] + any_case[-2:-1] + [lower[1], lower[0]] + [lower[-1]]
    got = json.loads(out.splitlines()[-1])
    assert [(a, b) for a, b, _, _ in got] == expected
    for a, b, marked, selected in got:
        assert marked == selected == text[a:b]


LONG_FILES = {
    # one line of 250,000 terms
    "long.mod": "dvar float+ x;\nminimize " + " + ".join(["x"] * 250_000) + ";",
    # 300 rows of 400 numbers, each on a line of its own
    "matrix.dat": "n = 1;\nc = [\n" + ",\n".join("  [" + " ".join(["17"] * 400) + "]" for _ in range(300)) + "\n];",
    # 300 rows of 300 pairs: a range for each pair
    "pairs.dat": "n = 1;\nc = [\n" + ",\n".join("  [" + " ".join(["<17 17>"] * 300) + "]" for _ in range(300)) + "\n];",
    # one row of 1,000 numbers
    "row.dat": "n = 1;\nc = [" + " ".join(str(k) for k in range(1000)) + "];",
}


@pytest.mark.parametrize("name, coloured", [
    ("long.mod", {1: 3, 2: 500}),               # the long line's first 500 ranges
    ("matrix.dat", {1: 1, 2: 0, 3: 1, 302: 1}),  # a row of numbers is one range
    ("pairs.dat", {1: 1, 2: 0, 3: 300, 24: 300, 25: 141, 26: 100, 302: 100}),   # the budget spent by line 25
    ("row.dat", {1: 1, 2: 1}),
])
def test_files_with_long_lines_open_with_their_colours(xdisplay, tmp_path, name, coloured):
    # what opening them costs is measured in bench/bench_studio_highlight.py
    path = tmp_path / name
    path.write_text(LONG_FILES[name], encoding="utf-8")
    editor = "data_text" if name.endswith(".dat") else "model_text"
    code = f"""
class Files:
    def askopenfilename(self, **options):
        return {str(path)!r}
wb.filedialog = Files()
ide.{"open_data" if editor == "data_text" else "open_model"}()
ide.update()
ed = ide.{editor}
per_line = {{}}
for tag in ed.tag_names():
    for start in ed.tag_ranges(tag)[::2]:
        line = int(str(start).split(".")[0])
        if tag not in ("sel", "ERROR"):
            per_line[line] = per_line.get(line, 0) + 1
print(json.dumps([ed.get("1.0", "end-1c") == open({str(path)!r}).read(), per_line]))
os._exit(0)
"""
    whole, per_line = json.loads(run_in_child_studio(code, tmp_path, timeout=600).splitlines()[-1])
    assert whole
    assert {line: per_line.get(str(line), 0) for line in coloured} == coloured


def full_recolour(editor, is_data):
    """The colour ranges a pass over the editor's whole text gives, as Tk holds them (ranges of one
    tag that meet are one range there)."""
    import zemra.workbench as wb

    wanted, _ = wb._highlight_ranges(editor.get("1.0", "end"), is_data, False)
    out = {}
    for tag, idx in wanted.items():
        pairs = sorted(zip((editor.index(i) for i in idx[::2]), (editor.index(i) for i in idx[1::2])),
                       key=lambda p: tuple(map(int, p[0].split("."))))
        merged = []
        for a, b in pairs:
            if merged and merged[-1][1] == a:
                merged[-1][1] = b
            else:
                merged.append([a, b])
        out[tag] = [i for p in merged for i in p]
    return out


def held_colours(editor):
    import zemra.workbench as wb

    return {tag: [editor.index(i) for i in editor.tag_ranges(tag)] for tag in wb.TOKEN_COLORS
            if editor.tag_ranges(tag)}


ROWS = "n = 1;\nc = [\n" + ",\n".join("  [" + " ".join(str((r * 31 + k) % 997) for k in range(400)) + "]"
                                       for r in range(40)) + "\n];\n"
EDITED_MODEL = ("// \U0001F600 plan\ndvar float+ x;\n/* a note */ minimize 2 * x + " + " + ".join(["x"] * 1500)
                + ";\nsubject to { c: x >= 1; }\n")


def edit_steps(ide, ed):
    """Edits as a user makes them (keys, Return, BackSpace, a paste, undo, a deletion over lines);
    yields the name of each once it is made."""
    ed.mark_set("insert", "3.end")
    press(ide, ed, "7")
    yield "a key at the end of the longest line"
    ed.mark_set("insert", "4.10")
    press(ide, ed, "5")
    yield "a key inside a number of an early line (the lines after it share the budget)"
    ed.mark_set("insert", "5.800")
    press(ide, ed, "Return")
    yield "Return splits a long line"
    press(ide, ed, "BackSpace")
    yield "BackSpace joins it again"
    ide.clipboard_clear()
    ide.clipboard_append("1 2 3\n4 5 6 /* 7 */\n")
    ed.mark_set("insert", "6.20")
    ed.event_generate("<<Paste>>")
    ide.update()
    yield "a paste of lines"
    ctrl(ide, ed, "z")
    yield "undo"
    ed.tag_add("sel", "7.100", "20.50")
    press(ide, ed, "Delete")
    yield "a selection over lines deleted"
    ed.replace("3.5", "3.30", "12 /* 3")
    ide._on_text_change(ed, ed is ide.data_text)
    yield "a replacement inside a line (as Replace makes it)"
    ed.replace("1.0", "end-1c", ed.get("1.0", "end-1c").replace("7", "77"))
    ide._on_text_change(ed, ed is ide.data_text)
    yield "the whole text replaced (as Replace All makes it)"
    ed.insert("1.0", "// \U0001F600 x\n")
    ed.mark_set("insert", "1.0 lineend")
    press(ide, ed, "9")
    yield "a key after a character outside the Basic Multilingual Plane"
    ed.delete("end-3c", "end")
    ide._on_text_change(ed, ed is ide.data_text)
    yield "the end of the text deleted"


@pytest.mark.parametrize("is_data, text", [(True, ROWS), (False, EDITED_MODEL)], ids=["data rows", "model"])
def test_typing_on_long_coloured_lines_leaves_the_colours_of_a_full_recolour(ide, is_data, text):
    fresh(ide)
    ed = ide.data_text if is_data else ide.model_text
    if is_data:
        ide.editor_notebook.select(ide.data_frame)
        ide.update()
    set_text(ide, ed, text)
    ide.highlight(ed, is_data, True)
    assert held_colours(ed) == full_recolour(ed, is_data)
    focus(ide, ed)
    for step in edit_steps(ide, ed):
        # the colours settle after the pause in typing (the bound only ends a hang)
        assert wait_until(ide, lambda: held_colours(ed) == full_recolour(ed, is_data)), step
    assert ed.get("1.0", "end-1c") != text


def test_a_paste_without_a_key_is_coloured(ide):
    # a paste by the mouse, or by the <<Paste>> event, releases no key: the change alone must
    # bring the colours, with no pass of an earlier key still waiting
    fresh(ide)
    ed = ide.data_text
    ide.editor_notebook.select(ide.data_frame)
    set_text(ide, ed, "n = 1;\nc = [1 2];\n")
    ide.highlight(ed, True, True)
    for kind in ("fast", "validate"):
        ide._cancel_scheduled_highlight(ed, kind)
    ide.clipboard_clear()
    ide.clipboard_append("m = 42;\n")
    ed.mark_set("insert", "2.0")
    ed.event_generate("<<Paste>>")
    ide.update()
    assert wait_until(ide, lambda: held_colours(ed) == full_recolour(ed, True))
    assert "2.4" in held_colours(ed).get("NUMBER", [])


def test_a_pass_over_text_edited_since_it_read_it_changes_nothing(ide):
    # the pass after a pause reads the text on a thread; colours worked out for an older text
    # would land on the wrong characters
    fresh(ide)
    ed = ide.data_text
    ide.editor_notebook.select(ide.data_frame)
    set_text(ide, ed, "a = 1;\n")
    ide.highlight(ed, True, True)
    ide._highlight_in_slices(ed, True, True)       # reads "a = 1;"
    ed.insert("1.0", "x = 5;\n")
    ide.update()
    for kind in ("fast", "validate"):               # the edit's own pass is not wanted here
        ide._cancel_scheduled_highlight(ed, kind)
    pump(ide, 2.0)
    assert ranges(ed, "NUMBER") == ["2.4", "2.5"]    # the colour moved with its number, no other
    ide._highlight_in_slices(ed, True, True)
    assert wait_until(ide, lambda: ranges(ed, "NUMBER") == ["1.4", "1.5", "2.4", "2.5"])


@pytest.mark.parametrize("find, repl, regex, case, expected", [
    ("cost", r"a\1", False, False, "a\\1 a\\1\na\\1"),      # literal replacement text
    ("cost", "price", False, True, "Cost price\nCOST"),
    ("c(o)st", r"\1", True, True, "Cost o\nCOST"),            # the case setting holds in regex mode
    ("c(o)st", r"\1", True, False, "o o\nO"),
    ("", "x", False, True, "Cost cost\nCOST"),                 # an empty pattern replaces nothing
    ("", "x", True, False, "Cost cost\nCOST"),
])
def test_replace_all_modes(ide, dialogs, find, repl, regex, case, expected):
    fresh(ide)
    set_text(ide, ide.model_text, "Cost cost\nCOST")
    dlg = open_find(ide)
    try:
        dlg.find_entry.insert(0, find)
        dlg.replace_entry.insert(0, repl)
        dlg.regex_var.set(regex)
        dlg.case_var.set(case)
        dlg._replace_all()
        assert ide.model_text.get("1.0", "end-1c") == expected
        assert dialogs.errors() == []
    finally:
        dlg.destroy()


def test_replace_one_honours_case_in_regex_mode_and_undo_in_dialog(ide):
    fresh(ide)
    set_text(ide, ide.model_text, "Cost cost")
    dlg = open_find(ide)
    try:
        dlg.find_entry.insert(0, "cost")
        dlg.replace_entry.insert(0, "price")
        dlg.regex_var.set(True)
        dlg.case_var.set(True)
        dlg._replace_one()       # no selection: finds "cost" (the case-sensitive match), then replaces it
        assert ide.model_text.get("1.0", "end-1c") == "Cost price"
        assert ranges(ide.model_text, "find_match") == []
        # a hand-made selection that holds another case is left as it is in case-sensitive mode
        ide.model_text.tag_add("sel", "1.0", "1.4")
        dlg._replace_one()
        assert ide.model_text.get("1.0", "end-1c") == "Cost price"
        dlg.case_var.set(False)
        ide.model_text.tag_add("sel", "1.0", "1.4")
        dlg._replace_one()
        assert ide.model_text.get("1.0", "end-1c") == "price price"
        ctrl(ide, dlg, "z")
        assert ide.model_text.get("1.0", "end-1c") == "Cost price"
    finally:
        dlg.destroy()


def test_save_writes_the_selected_buffer(ide, dialogs, studio_env):
    fresh(ide)
    model = studio_env["work"] / "plant.mod"
    set_text(ide, ide.model_text, MODEL + "\n\n")
    dialogs.save_answers.append(str(model))
    focus(ide, ide.model_text)
    ide.model_text.event_generate("<Control-s>", when="tail")
    ide.update()
    assert dialogs.kinds() == ["asksaveasfilename"]
    assert model.read_text(encoding="utf-8") == MODEL + "\n\n"      # trailing newlines as typed
    assert ide.model_file == str(model)
    assert ide.editor_notebook.tab(0, "text") == "Model: plant.mod"
    session = json.loads((studio_env["work"] / ".zemra_session").read_text(encoding="utf-8"))
    assert session["model_file"] == str(model)

    data = studio_env["work"] / "plant.dat"
    ide.editor_notebook.select(ide.data_frame)
    ide.update()
    set_text(ide, ide.data_text, "cap = 4;\n\n\n")
    dialogs.save_answers.append(str(data))
    ide.save_current_buffer()
    assert data.read_text(encoding="utf-8") == "cap = 4;\n\n\n"       # as typed on this tab too
    assert ide.editor_notebook.tab(1, "text") == "Data: plant.dat"
    # a second save goes to the same file without asking
    set_text(ide, ide.data_text, "cap = 5;")
    ide.save_current_buffer()
    assert data.read_text(encoding="utf-8") == "cap = 5;\n"          # the file ended a line: it still does
    assert dialogs.kinds() == ["asksaveasfilename", "asksaveasfilename"]
    assert [p.name for p in studio_env["work"].iterdir() if "tmp" in p.name] == []


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("final", ["\n", ""], ids=["ending a line", "ending without a line feed"])
def test_files_the_studio_writes_end_as_their_text_does(ide, dialogs, tmp_path, final):
    # Tk's text widget holds one newline more than the file: written once, never dropped or doubled.
    fresh(ide)
    model = (EXAMPLES / "transport.mod").read_text(encoding="utf-8").rstrip("\n") + final
    data = (EXAMPLES / "transport.dat").read_text(encoding="utf-8").rstrip("\n") + final
    mod, dat = tmp_path / "transport.mod", tmp_path / "transport.dat"
    mod.write_text(model, encoding="utf-8")
    dat.write_text(data, encoding="utf-8")
    dialogs.open_answers += [str(mod), str(dat)]
    ide.open_model()
    ide.open_data()                                   # the Data tab is selected

    ide.data_text.mark_set("insert", "1.0")
    type_text(ide, ide.data_text, "// d\n")
    ctrl(ide, ide.data_text, "s")
    assert dat.read_text(encoding="utf-8") == "// d\n" + data
    ide.editor_notebook.select(ide.model_frame)
    ide.update()
    ide.model_text.mark_set("insert", "1.0")
    type_text(ide, ide.model_text, "// m\n")
    ctrl(ide, ide.model_text, "s")
    assert mod.read_text(encoding="utf-8") == "// m\n" + model

    # a run writes both files, edited and not saved
    ide.model_text.insert("1.0", "// r\n")
    ide.data_text.insert("1.0", "// r\n")
    ide.solver.set("scipy")
    ide.run_model()
    assert ide._solver_process is not None, ide.status_var.get()
    assert mod.read_text(encoding="utf-8") == "// r\n// m\n" + model
    assert dat.read_text(encoding="utf-8") == "// r\n// d\n" + data
    end = time.monotonic() + 120
    while ide._solver_process is not None and time.monotonic() < end:
        pump(ide, 0.05)
    assert "Objective: " in ide.output_text.get("1.0", "end-1c")

    # Save As from each tab, to new files
    for frame, name, text in ((ide.model_frame, "copy.mod", "// r\n// m\n" + model),
                              (ide.data_frame, "copy.dat", "// r\n// d\n" + data)):
        ide.editor_notebook.select(frame)
        ide.update()
        dialogs.save_answers.append(str(tmp_path / name))
        ide.save_current_buffer_as()
        assert (tmp_path / name).read_text(encoding="utf-8") == text
    assert dialogs.errors() == []

    # text that ends a line keeps its one line feed; a file that ended a line keeps it when the
    # buffer's last line is emptied
    ide.editor_notebook.select(ide.model_frame)
    ide.update()
    ide.model_text.delete("end-2c", "end-1c")
    ide.save_current_buffer()
    assert (tmp_path / "copy.mod").read_text(encoding="utf-8") == ("// r\n// m\n" + model)[:-1] + final


def test_failed_save_as_keeps_the_old_path(ide, dialogs, studio_env, tmp_path):
    fresh(ide)
    good = tmp_path / "good.mod"
    set_text(ide, ide.model_text, MODEL)
    dialogs.save_answers.append(str(good))
    ide.save_current_buffer_as()
    assert ide.model_file == str(good)
    blocker = tmp_path / "plain_file"
    blocker.write_text("x")
    dialogs.save_answers.append(str(blocker / "new.mod"))     # a folder that is a file
    ide.save_current_buffer_as()
    assert [e[0] for e in dialogs.errors()] == ["Save Error"]
    assert ide.model_file == str(good)
    assert ide.editor_notebook.tab(0, "text") == "Model: good.mod"


def test_failed_data_save_opens_no_dialog_for_the_model(ide, dialogs, tmp_path):
    fresh(ide)
    blocker = tmp_path / "plain_file"
    blocker.write_text("x")
    set_text(ide, ide.model_text, MODEL)      # never saved: a save would have to ask
    ide.data_file = str(blocker / "d.dat")
    ide.editor_notebook.select(ide.data_frame)
    ide.update()
    set_text(ide, ide.data_text, "a = 1;")
    ide.save_current_buffer()
    assert dialogs.kinds() == ["showerror"]
    assert dialogs.errors()[0][0] == "Save Error"
    assert ide.model_file is None


def test_a_write_that_fails_midway_leaves_the_old_file_whole(ide, dialogs, tmp_path):
    fresh(ide)
    target = tmp_path / "big.mod"
    target.write_text("the old model\n", encoding="utf-8")
    ide.model_file = str(target)
    set_text(ide, ide.model_text, "// " + "x" * 200_000 + "\n")
    old_handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (50_000, hard))     # the disk fills up after 50 kB
    try:
        ide.save_model()
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, old_handler)
    assert target.read_text(encoding="utf-8") == "the old model\n"
    assert [e[0] for e in dialogs.errors()] == ["Save Error"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.mod"]


def test_open_model_and_data(ide, dialogs, tmp_path):
    fresh(ide)
    mod = tmp_path / "m.mod"
    mod.write_text("dvar int x;\nminimize x;\n", encoding="utf-8")
    dat = tmp_path / "d.dat"
    dat.write_text("a = 1;\n", encoding="utf-8")
    dialogs.open_answers += [str(mod), str(dat)]
    ide.open_model()
    ide.update()
    assert ide.model_text.get("1.0", "end-1c") == "dvar int x;\nminimize x;\n"
    assert ide.model_file == str(mod)
    assert ranges(ide.model_text, "DVAR") == ["1.0", "1.4"]
    assert ide.editor_notebook.tab(0, "text") == "Model: m.mod"
    ide.open_data()
    ide.update()
    assert ide.editor_notebook.index(ide.editor_notebook.select()) == 1
    assert ide.data_file == str(dat)
    assert ide.editor_notebook.tab(1, "text") == "Data: d.dat"


def test_undecodable_file_leaves_the_editor_alone(ide, dialogs, tmp_path):
    fresh(ide)
    good = tmp_path / "m.mod"
    good.write_text("dvar int x;\n", encoding="utf-8")
    bad = tmp_path / "latin1.mod"
    bad.write_bytes("// co\xfbt\ndvar int x;\n".encode("latin-1"))
    dialogs.open_answers += [str(good), str(bad)]
    ide.open_model()
    ide.open_model()
    assert ide.model_text.get("1.0", "end-1c") == "dvar int x;\n"
    assert ide.model_file == str(good)
    (title, message), = dialogs.errors()
    assert title == "Open Error" and "latin1.mod" in message and "UTF-8" in message


def read_session(studio_env):
    return json.loads((studio_env["work"] / ".zemra_session").read_text(encoding="utf-8"))


def test_output_sessions_and_batched_history_file(ide, studio_env):
    ide._begin_new_output_session("Solve: Solving model...")
    first = ide._current_output_session_id
    ide._begin_new_output_session("Export model...")
    second = ide._current_output_session_id
    assert ide._output_session_ids[:2] == [second, first]
    assert ide.request_listbox.get(0) == ide._output_session_display[second]
    assert ide.request_listbox.curselection() == (0,)
    assert ide.output_text.get("1.0", "end-1c") == "Export model...\n"
    for i in range(2000):
        ide._append_output(f"line {i} – ü\n")
    # the pane follows each append; the file is written in batches, not once per line
    assert ide.output_text.get("end-2l", "end-1c") == "line 1999 – ü\n"
    assert "line 1999" not in read_session(studio_env)["output_sessions"][second]
    assert wait_until(ide, lambda: read_session(studio_env)["output_sessions"][second].endswith("line 1999 – ü\n"))
    record = read_session(studio_env)
    assert list(record) == ["output_sessions", "output_session_ids", "output_session_display",
                            "current_output_session_id", "viewing_output_session_id", "model_file",
                            "data_file", "saved_at"]
    assert "\\u" not in (studio_env["work"] / ".zemra_session").read_text(encoding="utf-8")

    # choosing an older row shows it; appends keep going to the current session
    ide.request_listbox.selection_clear(0, "end")
    ide.request_listbox.selection_set(1)
    ide.request_listbox.event_generate("<<ListboxSelect>>")
    ide.update()
    assert ide.output_text.get("1.0", "end-1c") == "Solve: Solving model...\n"
    ide._append_output("late\n")
    assert ide.output_text.get("1.0", "end-1c") == "Solve: Solving model...\n"
    assert ide._output_sessions[second].endswith("late\n")


def test_deleting_sessions_keeps_the_history_file_right(ide, dialogs, studio_env):
    ide.new_session()
    a_id = ide._begin_new_output_session("a") or ide._current_output_session_id
    ide._begin_new_output_session("b")
    b_id = ide._current_output_session_id
    # delete the current (newest) session
    ide.request_listbox.selection_clear(0, "end")
    ide.request_listbox.selection_set(0)
    ide._delete_selected_request()
    assert dialogs.kinds() == ["askyesno"]
    record = read_session(studio_env)
    assert b_id not in record["output_sessions"] and record["output_session_ids"] == [a_id]
    assert record["current_output_session_id"] is None
    assert ide.output_text.get("1.0", "end-1c") == "a\n"
    # delete the last one left
    ide.request_listbox.selection_set(0)
    ide._delete_selected_request()
    record = read_session(studio_env)
    assert record["output_sessions"] == {} and record["output_session_ids"] == []
    assert record["viewing_output_session_id"] is None
    assert ide.output_text.get("1.0", "end-1c") == ""
    assert ide.status_var.get() == "Session deleted."


def test_new_session_clears_history_and_file(ide, studio_env):
    ide._begin_new_output_session("x")
    ide.new_session()
    assert ide._output_session_ids == [] and ide.request_listbox.size() == 0
    assert not (studio_env["work"] / ".zemra_session").exists()
    assert ide.output_text.get("1.0", "end-1c") == "Session cleared.\n"


def test_theme_switch_from_the_menu(ide, studio_env):
    themes = submenu(ide, "Settings", "Theme")
    themes.invoke(1)
    ide.update()
    assert ide.theme_var.get() == "darkly" and ide.style.theme_use() == "darkly"
    assert ide.model_text.cget("bg") == "#2b3035" and ide.model_text.cget("fg") == "#e9ecef"
    assert ide.output_text.cget("bg") == "#212529"
    assert ide.model_text.tag_cget("ERROR", "foreground") == "white"
    assert ide.editor_output_paned.cget("bg") == "#2b3035"
    settings = json.loads((studio_env["config"] / "settings.json").read_text())
    assert settings["theme"] == "darkly"
    themes.invoke(0)
    ide.update()
    assert ide.model_text.cget("bg") == "#ffffff"
    assert ide.model_text.tag_cget("ERROR", "foreground") == "black"
    assert ide.editor_output_paned.cget("bg") == "#e9ecef"
    fonts = submenu(ide, "Settings", "Font Size")
    fonts.invoke(2)
    assert ide.model_text.cget("font").split()[-1] == "14"
    assert ide.output_text.cget("font").split()[-1] == "13"
    fonts.invoke(1)
    assert json.loads((studio_env["config"] / "settings.json").read_text())["font-size"] == 12


def test_right_click_picks_the_row_for_deletion(ide, dialogs):
    ide.new_session()
    for h in ("a", "b", "c"):
        ide._begin_new_output_session(h)
    lb = ide.request_listbox
    x, y, w, h = lb.bbox(2)
    lb.event_generate("<Button-3>", x=x + 2, y=y + h // 2, rootx=lb.winfo_rootx() + x, rooty=lb.winfo_rooty() + y)
    ide.update()
    ide.request_context_menu.unpost()
    assert ide._last_request_popup_index == 2 and lb.curselection() == (2,)
    dialogs.yesno = False
    ide._delete_selected_request()
    assert lb.size() == 3
    dialogs.yesno = True
    oldest = ide._output_session_ids[2]
    ide._delete_selected_request()
    assert lb.size() == 2 and oldest not in ide._output_session_ids
    assert lb.curselection() == (1,)           # the last row takes the deleted last row's place
    assert ide.output_text.get("1.0", "end-1c") == "b\n"


def test_buffers_written_for_a_generative_call_never_follow_links(ide, dialogs, studio_env, tmp_path):
    fresh(ide)
    set_text(ide, ide.model_text, MODEL + "\n\n")
    set_text(ide, ide.data_text, "cap = 4;\n")
    tmp = studio_env["work"] / "tmp"
    tmp.mkdir(exist_ok=True)
    outside = tmp_path / "precious.txt"
    outside.write_text("keep me", encoding="utf-8")
    link = tmp / "temp_model.mod"
    if link.exists() or link.is_symlink():
        link.unlink()
    link.symlink_to(outside)
    model_path, data_path = ide._ensure_model_data_saved()
    assert (model_path, data_path) == (str(tmp / "temp_model.mod"), str(tmp / "temp_data.dat"))
    assert outside.read_text(encoding="utf-8") == "keep me"
    assert not link.is_symlink() and link.read_text(encoding="utf-8") == MODEL + "\n\n"
    assert (tmp / "temp_data.dat").read_text(encoding="utf-8") == "cap = 4;\n"
    assert ide.model_file is None and dialogs.calls == []


def tab_titles(ide):
    return [ide.editor_notebook.tab(i, "text") for i in (0, 1)]


def test_modified_buffers_are_marked_until_saved(ide, dialogs, tmp_path):
    fresh(ide)
    mod = tmp_path / "m.mod"
    mod.write_text("dvar int x;\n", encoding="utf-8")
    dialogs.open_answers.append(str(mod))
    ide.open_model()
    assert tab_titles(ide) == ["Model: m.mod", "Data"]
    ide.model_text.mark_set("insert", "1.0")
    type_text(ide, ide.model_text, "//")
    assert tab_titles(ide) == ["Model: m.mod *", "Data"]
    ide.model_text.delete("1.0", "1.2")          # back to the file's text: no mark
    ide.update()
    assert tab_titles(ide) == ["Model: m.mod", "Data"]
    ide.model_text.replace("1.0", "1.1", "D")     # as long as the file's text, but other text
    ide.update()
    assert tab_titles(ide) == ["Model: m.mod *", "Data"]
    ide.model_text.replace("1.0", "1.1", "d")
    ide.update()
    assert tab_titles(ide) == ["Model: m.mod", "Data"]
    type_text(ide, ide.model_text, "x")
    ide.save_model()
    assert tab_titles(ide) == ["Model: m.mod", "Data"]
    assert not ide._buffer_modified(False)
    ide.data_text.insert("1.0", "a = 1;")         # a buffer with no file differs from nothing saved
    ide.update()
    assert tab_titles(ide) == ["Model: m.mod", "Data *"] and ide._buffer_modified(True)
    ide.new_model()
    assert tab_titles(ide) == ["Model", "Data"]
    wide = tmp_path / "wide.mod"                  # Tk counts this character as two
    wide.write_text("// \U0001F600\ndvar int x;\n", encoding="utf-8")
    dialogs.open_answers.append(str(wide))
    ide.open_model()
    assert tab_titles(ide) == ["Model: wide.mod", "Data"]
    type_text(ide, ide.model_text, "/")
    assert tab_titles(ide) == ["Model: wide.mod *", "Data"]
    ide.new_model()


@pytest.mark.parametrize("leftover", [None, "file", "folder"])
def test_new_session_clears_everything_and_ends_on_its_status(ide, dialogs, studio_env, caplog, tmp_path, leftover):
    session = studio_env["work"] / ".zemra_session"
    mod, dat = tmp_path / "k.mod", tmp_path / "k.dat"
    mod.write_text(MODEL, encoding="utf-8")
    dat.write_text("cap = 4;", encoding="utf-8")
    dialogs.open_answers += [str(mod), str(dat)]
    ide.open_model()
    ide.open_data()                                # leaves the Data tab selected
    ide._begin_new_output_session("Solve: Solving model...")
    ide._append_output("Objective: 12\n")
    ide.update()
    if session.is_dir():
        session.rmdir()
    elif session.exists():
        session.unlink()
    if leftover == "file":
        ide._save_session()
    elif leftover == "folder":
        session.mkdir()
    caplog.clear()
    try:
        ide.new_session()
        ide.update()
        assert ide.status_var.get() == "Session cleared."
        assert ide.output_text.get("1.0", "end-1c") == "Session cleared.\n"
        assert ide.output_text.cget("state") == "disabled"
        assert dialogs.errors() == []
        assert ide._output_session_ids == [] and ide.request_listbox.size() == 0
        assert ide._current_output_session_id is None and ide._viewing_output_session_id is None
        assert (ide.model_file, ide.data_file) == (None, None)
        assert tab_titles(ide) == ["Model", "Data"]
        assert ide.editor_notebook.index(ide.editor_notebook.select()) == 0
        assert ide.model_text.get("1.0", "end-1c") == "" and ide.data_text.get("1.0", "end-1c") == ""
        assert mod.read_text(encoding="utf-8") == MODEL
        if leftover == "folder":
            assert session.is_dir()
            assert "Failed to remove .zemra_session file during new_session" in caplog.text
        else:
            assert not session.exists() and "new_session" not in caplog.text
    finally:
        if session.is_dir():
            session.rmdir()


def test_run_files_refuse_a_tmp_that_is_a_link(ide, dialogs, studio_env, tmp_path):
    fresh(ide)
    set_text(ide, ide.model_text, MODEL)
    tmp = studio_env["work"] / "tmp"
    if tmp.is_dir() and not tmp.is_symlink():
        for p in tmp.iterdir():
            p.unlink()
        tmp.rmdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    tmp.symlink_to(elsewhere)
    try:
        assert ide._ensure_model_data_saved() == (None, None)
        (title, message), = dialogs.errors()
        assert title == "Save Error" and "symbolic link" in message
        ide.solver.set("scipy")
        ide.run_model()
        assert ide.status_var.get().startswith("Error saving temp files: ") and "symbolic link" in ide.status_var.get()
        assert ide._solver_process is None
        assert list(elsewhere.iterdir()) == []
    finally:
        tmp.unlink()


def test_return_in_the_find_box_finds_the_next_match(ide, xdotool):
    import subprocess
    import time

    fresh(ide)
    set_text(ide, ide.model_text, "cost x cost y cost\n")
    dlg = open_find(ide)
    try:
        type_text(ide, dlg.find_entry, "cost")
        ide.update()
        for key, expected in (("Return", ["1.0", "1.4"]), ("KP_Enter", ["1.7", "1.11"]), ("Return", ["1.14", "1.18"])):
            dlg.find_entry.focus_force()
            ide.update()
            subprocess.run([xdotool, "key", key], check=True)      # a real key press on the X server
            assert wait_until(ide, lambda: ranges(ide.model_text, "find_match") == expected), key
    finally:
        dlg.destroy()


def _stray_files(*folders):
    return [p.name for folder in folders for p in folder.iterdir() if p.name.startswith(".") or "tmp" in p.name]


def test_a_model_or_data_file_that_is_a_link_stays_a_link(ide, dialogs, studio_env, tmp_path):
    fresh(ide)
    shared = tmp_path / "shared"
    shared.mkdir()
    (shared / "m.mod").write_text(MODEL, encoding="utf-8")
    (shared / "m.mod").chmod(0o640)
    (shared / "d.dat").write_text("cap = 4;\n", encoding="utf-8")
    mod, dat, via = tmp_path / "m.mod", tmp_path / "d.dat", tmp_path / "via.dat"
    mod.symlink_to("shared/m.mod")                   # relative
    via.symlink_to(shared / "d.dat")
    dat.symlink_to(via)                              # a chain of two
    dialogs.open_answers += [str(mod), str(dat)]
    ide.open_model()
    ide.open_data()
    ide.editor_notebook.select(ide.model_frame)
    ide.update()

    def links_hold():
        assert os.readlink(mod) == "shared/m.mod" and os.readlink(dat) == str(via)
        assert os.readlink(via) == str(shared / "d.dat")
        assert (shared / "m.mod").stat().st_mode & 0o777 == 0o640      # the target keeps its mode
        assert _stray_files(tmp_path, shared) == []

    # Save from the keyboard, on each tab
    ide.model_text.mark_set("insert", "end-1c")
    type_text(ide, ide.model_text, "// one")
    ctrl(ide, ide.model_text, "s")
    assert (shared / "m.mod").read_text(encoding="utf-8") == MODEL + "// one\n"
    ide.editor_notebook.select(ide.data_frame)
    ide.update()
    ide.data_text.mark_set("insert", "1.0")
    type_text(ide, ide.data_text, "a = 1;\n")
    ctrl(ide, ide.data_text, "s")
    assert (shared / "d.dat").read_text(encoding="utf-8") == "a = 1;\ncap = 4;\n"
    links_hold()

    # a run from the open files
    ide.model_text.insert("end", "\n// two")
    ide.solver.set("scipy")
    ide.run_model()
    assert ide._solver_process is not None, ide.status_var.get()
    assert (shared / "m.mod").read_text(encoding="utf-8") == MODEL + "// one\n// two\n"
    links_hold()
    end = time.monotonic() + 90
    while ide._solver_process is not None and time.monotonic() < end:
        pump(ide, 0.05)

    # Save As onto a link whose target does not exist yet
    other = tmp_path / "other.mod"
    other.symlink_to(shared / "other.mod")
    dialogs.save_answers.append(str(other))
    ide.editor_notebook.select(ide.model_frame)
    ide.update()
    ide.save_current_buffer_as()
    assert other.is_symlink() and (shared / "other.mod").read_text(encoding="utf-8") == MODEL + "// one\n// two\n"
    umask = os.umask(0o022)
    os.umask(umask)
    assert (shared / "other.mod").stat().st_mode & 0o777 == 0o666 & ~umask     # a new file: as open() makes it
    assert ide.model_file == str(other)
    links_hold()
    assert dialogs.errors() == []


@pytest.mark.parametrize("which", ["session", "settings"])
def test_the_session_and_settings_files_stay_links(ide, studio_env, tmp_path, which):
    shared = tmp_path / "shared"
    shared.mkdir()
    target = shared / "kept.json"
    target.write_text("{}", encoding="utf-8")
    target.chmod(0o600)
    path = studio_env["work"] / ".zemra_session" if which == "session" else Path(ide._config_path)
    saved = path.read_bytes() if path.exists() else None
    if path.exists():
        path.unlink()
    path.symlink_to(target)
    try:
        ide._save_session() if which == "session" else ide._save_settings()
        assert path.is_symlink() and os.readlink(path) == str(target)
        written = json.loads(target.read_text(encoding="utf-8"))
        assert ("output_sessions" if which == "session" else "theme") in written
        assert target.stat().st_mode & 0o777 == 0o600
        assert _stray_files(shared) == []
    finally:
        path.unlink()
        if saved is not None:
            path.write_bytes(saved)
