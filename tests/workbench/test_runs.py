"""Solving in a child process, stopping, crashes, result display and export, through the real
studio window under Xvfb."""
import json
import multiprocessing
import os
import queue
import random
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

from studio_driver import pane, pump, wait_until

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture
def dialogs(studio_env):
    d = studio_env["dialogs"]
    d.calls.clear()
    d.save_answers.clear()
    d.open_answers.clear()
    return d


def load(ide, name, solver="scipy"):
    if solver == "gurobi":
        pytest.importorskip("zemra.apigen", reason="the Gurobi generator is not in this build")
    ide.new_model()
    ide.model_text.insert("1.0", (EXAMPLES / f"{name}.mod").read_text(encoding="utf-8"))
    ide.data_text.insert("1.0", (EXAMPLES / f"{name}.dat").read_text(encoding="utf-8"))
    ide.solver.set(solver)
    ide.update()


def wait_for_run(ide, limit=90):
    end = time.monotonic() + limit
    while ide._solver_process is not None and time.monotonic() < end:
        pump(ide, 0.05)
    assert ide._solver_process is None, "the run did not end"


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_solve_an_example_shows_result_and_history(ide, studio_env, solver):
    load(ide, "knapsack", solver)
    sessions_before = len(ide._output_session_ids)
    ide.run_model()
    assert ide.run_menu.entrycget(0, "label") == "Stop Model"
    assert ide.run_menu.entrycget(0, "accelerator") == ""
    assert ide.status_var.get().startswith("Solving model... (elapsed 00:00:0")
    wait_for_run(ide)
    text = pane(ide)
    assert text.startswith("Solve: Solving model...\n\nSolver: " + solver + "\n\nStatus: ")
    assert "Objective: 153" in text and "Solution:\n  take" in text
    assert ide.run_menu.entrycget(0, "label") == "Solve Model"
    assert ide.run_menu.entrycget(0, "accelerator") == "Ctrl+R"
    assert len(ide._output_session_ids) == sessions_before + 1

    def saved():
        record = json.loads((studio_env["work"] / ".zemra_session").read_text(encoding="utf-8"))
        return "Objective: 153" in record["output_sessions"][ide._current_output_session_id]
    assert wait_until(ide, saved)         # the file is written in batches
    # the editors were written to the run files as they hold the example, its final line feed kept
    written = (studio_env["work"] / "tmp" / "temp_model.mod").read_text(encoding="utf-8")
    assert written == (EXAMPLES / "knapsack.mod").read_text(encoding="utf-8")


def test_launch_checks_the_data_first(ide, dialogs, tmp_path):
    ide.new_model()
    ide.model_text.insert("1.0", "int n = ...;\nfloat c[1..n] = ...;\ndvar float+ x;\nminimize x;\n")
    ide.data_text.insert("1.0", "// n = 3 in a comment counts\n")
    ide.run_model()
    assert ide._solver_process is None
    assert ide.status_var.get() == "Error: Data missing for: c"
    assert pane(ide) == "Solve: Solving model...\n\nError: Data missing for: c\n"
    bad = tmp_path / "bad.dat"
    bad.write_text("n = [1, 2;", encoding="utf-8")
    ide.data_file = str(bad)
    ide.data_text.delete("1.0", "end")
    ide.data_text.insert("1.0", "n = [1, 2;")
    ide.run_model()
    assert ide._solver_process is None
    assert ide.status_var.get().startswith("Error: Data file failed to parse: ")
    assert bad.read_text(encoding="utf-8") == "n = [1, 2;"       # nothing written
    ide.data_file = None


def test_a_run_leaves_files_the_user_did_not_edit_byte_for_byte(ide, dialogs, tmp_path):
    ide.new_model()
    files = {}
    for ext in ("mod", "dat"):
        files[ext] = tmp_path / f"transport.{ext}"
        files[ext].write_bytes((EXAMPLES / f"transport.{ext}").read_bytes())     # both end in a line feed
        dialogs.open_answers.append(str(files[ext]))
    ide.open_model()
    ide.open_data()
    ide.solver.set("scipy")

    def state():
        return {ext: (p.read_bytes(), p.stat().st_ino, p.stat().st_mtime_ns) for ext, p in files.items()}

    def solve():
        ide.run_model()
        wait_for_run(ide)
        assert "Objective: " in pane(ide), pane(ide)

    untouched = state()
    solve()
    assert state() == untouched
    ide.data_text.insert("end", "\n\n")          # only line feeds at the end: still the file's text
    solve()
    assert state() == untouched
    # not written, so still unsaved: closing the tab must ask
    assert ide.editor_notebook.tab(1, "text") == "Data: transport.dat *" and ide._buffer_modified(True)
    ide.model_text.insert("1.0", "// edited\n")
    solve()
    assert files["mod"].read_text(encoding="utf-8") == "// edited\n" + untouched["mod"][0].decode()
    assert state()["dat"] == untouched["dat"]
    assert [ide.editor_notebook.tab(i, "text") for i in (0, 1)] == ["Model: transport.mod",
                                                                      "Data: transport.dat *"]
    ide.new_model()


PLAN_MODEL = """{string} Products = ...;
float profit[Products] = ...;
float hours[Products] = ...;
float maxSales[Products] = ...;
float available = ...;
dvar float+ make[Products];
maximize sum(p in Products) profit[p] * make[p];
subject to {
  ctHours: sum(p in Products) hours[p] * make[p] <= available;
  forall(p in Products)
    ctSales: make[p] <= maxSales[p];
}
"""
PLAN_DATA = """Products = {"desk", "chair"};
profit = [40, 15];
hours = [4, 1];
maxSales = [30, 60];
available = 150;
"""


def click_history_row(ide, row):
    """A real click on a row of the history list."""
    lb = ide.request_listbox
    lb.see(row)
    ide.update()
    x, y, w, h = lb.bbox(row)
    for event in ("<ButtonPress-1>", "<ButtonRelease-1>"):
        lb.event_generate(event, x=x + 2, y=y + h // 2, when="tail")
    ide.update()


@pytest.mark.parametrize("model, data, shown", [
    (PLAN_MODEL, PLAN_DATA.replace("[4, 1];", "[4, 1]"), "\nError: Data file failed to parse: "),
    (PLAN_MODEL, "", "\nError: Data missing for: "),
    (PLAN_MODEL.replace("maximize", "maximise"), PLAN_DATA, "\nError:\n"),       # a syntax error in the model
], ids=["data that does not parse", "data missing", "a model that does not parse"])
def test_every_history_entry_keeps_what_the_pane_showed(ide, dialogs, studio_env, tmp_path, model, data, shown):
    mod, dat = tmp_path / "plan.mod", tmp_path / "plan.dat"
    mod.write_text(model, encoding="utf-8")
    dat.write_text(data, encoding="utf-8")
    dialogs.open_answers += [str(mod), str(dat)]
    ide.new_session()
    ide.open_model()
    ide.open_data()
    ide.solver.set("scipy")
    ide.run_model()
    wait_for_run(ide)
    failed = pane(ide)
    assert failed.startswith("Solve: Solving model...\n" + shown), failed
    failed_id = ide._current_output_session_id

    ide.model_text.delete("1.0", "end")
    ide.model_text.insert("1.0", PLAN_MODEL)
    ide.data_text.delete("1.0", "end")
    ide.data_text.insert("1.0", PLAN_DATA)
    ide.run_model()
    wait_for_run(ide)
    solved = pane(ide)
    assert "Objective: 1800" in solved

    click_history_row(ide, 1)                         # the failed run
    assert pane(ide) == failed
    click_history_row(ide, 0)
    assert pane(ide) == solved
    record = json.loads((studio_env["work"] / ".zemra_session").read_text(encoding="utf-8"))
    assert record["output_sessions"][failed_id] == failed
    ide.new_session()


def market_split(m=4, n=30, seed=7):
    """A small integer program that branch and bound takes very long over."""
    rng = random.Random(seed)
    a = [[rng.randint(0, 99) for _ in range(n)] for _ in range(m)]
    model = ("int m = ...;\nint n = ...;\nrange R = 1..m;\nrange C = 1..n;\nint a[R][C] = ...;\nint d[R] = ...;\n"
             "dvar boolean x[C];\ndvar float+ s[R];\ndvar float+ t[R];\n"
             "minimize sum(i in R) (s[i] + t[i]);\nsubject to {\n"
             "  forall(i in R) sum(j in C) a[i][j] * x[j] + s[i] - t[i] == d[i];\n}\n")
    data = f"m = {m};\nn = {n};\na = {a};\nd = {[sum(r) // 2 for r in a]};\n"
    return model, data


def test_stop_a_long_run(ide, dialogs):
    model, data = market_split()
    ide.new_model()
    ide.model_text.insert("1.0", model)
    ide.data_text.insert("1.0", data)
    ide.solver.set("scipy")
    ide._explain_after_solve = True
    ide.run_model()
    child = ide._solver_process
    # the status counts the seconds (how soon depends on the machine's load: the bound only ends a hang)
    end = time.monotonic() + 60
    while not re.fullmatch(r"Solving model\.\.\. \(elapsed 00:00:0[2-9]\)", ide.status_var.get()) \
            and time.monotonic() < end:
        pump(ide, 0.05)
    assert re.fullmatch(r"Solving model\.\.\. \(elapsed 00:00:0[2-9]\)", ide.status_var.get())
    assert child.is_alive()
    ide.run_model()                                    # a second launch is refused
    assert dialogs.calls == [("showinfo", "Solve Model", "Model is already running.")]
    ide.run_menu.invoke(0)                             # "Stop Model"
    assert not child.is_alive()
    assert pane(ide).endswith("\nExecution stopped by user.\n")
    assert ide.status_var.get() == "Execution stopped."
    assert ide.run_menu.entrycget(0, "label") == "Solve Model"
    assert ide._explain_after_solve is False
    pump(ide, 1.2)                                      # neither the poll nor the timer comes back
    assert ide.status_var.get() == "Execution stopped."


def start_fake_run(ide, proc, q):
    ide._clear_output("Solve: Solving model...")
    ide._solver_process = proc
    ide._solver_queue = q
    ide._set_run_menu_running(True)
    ide._start_run_timer()
    ide.after(100, ide._poll_solver)


def test_a_crashing_child_is_reported_and_clears_the_explain_request(ide):
    ctx = multiprocessing.get_context("spawn")
    child = ctx.Process(target=os._exit, args=(3,))     # dies without a message
    q = ctx.Queue()
    child.start()
    ide._explain_after_solve = True
    start_fake_run(ide, child, q)
    wait_for_run(ide, 30)
    assert pane(ide).endswith("\nError: Solver process terminated unexpectedly.\n")
    assert ide.status_var.get() == "Error: Solver process terminated."
    assert ide.run_menu.entrycget(0, "label") == "Solve Model"
    assert ide._explain_after_solve is False


class LateQueue:
    """The child's message reaches the queue only after the first look finds it empty."""

    def __init__(self, message):
        self.looks = 0
        self.message = message

    def get_nowait(self):
        self.looks += 1
        if self.looks == 1:
            raise queue.Empty
        return self.message


class DeadChild:
    def is_alive(self):
        return False

    def join(self, timeout=None):
        pass


def test_a_message_sent_just_before_exit_is_not_a_crash(ide):
    start_fake_run(ide, DeadChild(), LateQueue(("success", {"status": "OPTIMAL", "objective_value": 7})))
    ide._poll_solver()
    assert "Objective: 7" in pane(ide)
    assert "terminated unexpectedly" not in pane(ide)
    assert ide.status_var.get() == "OPTIMAL"


def test_an_error_message_clears_the_explain_request(ide):
    ide._explain_after_solve = True
    start_fake_run(ide, DeadChild(), LateQueue(("error", "boom\n\nTraceback...")))
    ide._poll_solver()
    assert pane(ide).endswith("\nError:\nboom\n\nTraceback...\n")
    assert ide.status_var.get() == "Error running model"
    assert ide._explain_after_solve is False


def test_child_reports_failures_as_messages(tmp_path, monkeypatch):
    import zemra.workbench as wb
    import zemra.zemra_kernel as kernel

    mod = tmp_path / "m.mod"
    mod.write_text("dvar int+ x;\nminimize x;\nsubject to { x >= 2; }\n", encoding="utf-8")
    dat = tmp_path / "d.dat"
    dat.write_text("", encoding="utf-8")
    q = queue.Queue()
    wb._solve_wrapper(str(mod), str(dat), "scipy", q)
    kind, result = q.get_nowait()
    assert kind == "success" and result["objective_value"] == 2

    # a result that cannot cross the process boundary comes back as an error, not as silence
    monkeypatch.setattr(kernel, "solve", lambda *a, **k: {"status": "OPTIMAL", "solution": {"x": lambda: 1}})
    wb._solve_wrapper(str(mod), str(dat), "scipy", q)
    kind, text = q.get_nowait()
    assert kind == "error" and "cannot be sent back" in text

    def fail(*a, **k):
        raise RuntimeError()
    monkeypatch.setattr(kernel, "solve", fail)
    wb._solve_wrapper(str(mod), str(dat), "scipy", q)
    kind, text = q.get_nowait()
    assert kind == "error" and text.startswith("\n\nTraceback (most recent call last):") and "RuntimeError" in text

    with pytest.raises(TypeError, match="Argument 'data_file' has incorrect type"):
        wb._solve_wrapper(str(mod), None, "scipy", q)


@pytest.mark.parametrize("record, lines, status", [
    ({}, ["\nSolver: scipy\n", "\nStatus: UNKNOWN\n",
          "\nNo detailed solver statistics available from zemra.solve.\n"], "Done"),
    ({"status": "OPTIMAL", "objective_value": 0, "solution": {"z": 1.5, "a": 0}},
     ["\nSolver: scipy\n", "\nStatus: OPTIMAL\n", "Objective: 0\n", "Solution:\n", "  z: 1.5\n", "  a: 0\n",
      "\nNo detailed solver statistics available from zemra.solve.\n"], "OPTIMAL"),
    ({"status": "", "stats": [1, 2], "message": None},
     ["\nSolver: scipy\n", "\nStatus: \n", "\nSolver Statistics (from 'stats' field):\n", "[1, 2]\n",
      "Message: None\n"], ""),
    ({"objective_value": None, "message": "Solved in 3 steps"},
     ["\nSolver: scipy\n", "\nStatus: UNKNOWN\n",
      "\nNo detailed solver statistics available from zemra.solve.\n", "Message: Solved in 3 steps\n"],
     "Solved in 3 steps"),
])
def test_result_display(ide, record, lines, status):
    ide._current_solver_choice = "scipy"
    ide._clear_output("")
    ide._display_solve_results(record)
    assert pane(ide) == "".join(lines)
    assert ide.status_var.get() == status


def test_result_display_refuses_bad_records(ide):
    ide._clear_output("")
    with pytest.raises(TypeError):
        ide._display_solve_results({"status": 3})
    with pytest.raises(TypeError):
        ide._display_solve_results(type("D", (dict,), {})())
    assert pane(ide) == ""


def test_elapsed_time_status(ide):
    class Alive:
        def is_alive(self):
            return True
    ide._solver_process = Alive()
    try:
        ide._start_run_timer("Working...")
        assert ide.status_var.get() == "Working... (elapsed 00:00:00)"
        for seconds, shown in [(3599, "00:59:59"), (90061, "25:01:01"), (360000, "100:00:00"), (-5, "00:00:00")]:
            ide._run_started_at = float(ide.tk.call("clock", "seconds")) - seconds
            ide._tick_run_timer()
            assert ide.status_var.get() == f"Working... (elapsed {shown})"
    finally:
        ide._solver_process = None
        ide._stop_run_timer()
    assert ide._run_timer_after_id is None and ide._run_started_at is None


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
def test_export_and_run_the_exported_program(ide, dialogs, tmp_path, solver):
    load(ide, "knapsack", solver)
    ide.model_file = str(tmp_path / "van.load.mod")
    dest = tmp_path / f"out_{solver}.py"
    dialogs.save_answers.append(str(dest))
    ide.export_model()
    ide.model_file = None
    assert ide.status_var.get() == f"Exported model to {dest}"
    assert pane(ide) == "Export model...\n"
    program = dest.read_text(encoding="utf-8")
    assert "results_container" not in program.splitlines()[-1] and not program.endswith("\n")
    run = subprocess.run([sys.executable, str(dest)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "153" in run.stdout


def test_export_failures_are_reported(ide, dialogs):
    ide.new_model()
    ide.export_model()
    assert dialogs.calls == [("showwarning", "Export model", "Model editor is empty.")]
    dialogs.calls.clear()
    ide.model_text.insert("1.0", "dvar int x;\nminimize y;\n")
    ide.export_model()
    assert [c[:2] for c in dialogs.calls] == [("showerror", "Export model")]
    assert dialogs.calls[0][2].startswith("Export failed:\n")
    assert ide.status_var.get().startswith("Error: Export failed: ")
    assert pane(ide).startswith("Export model...\n\nExport failed:\n")
    assert pane(ide).count("name 'y' is not declared") == 2      # the detail, then the traceback text


def test_screenshot_after_a_solve(ide, xdisplay, tmp_path):
    from PIL import ImageGrab

    load(ide, "knapsack")
    ide.geometry("1000x700+0+0")
    ide.highlight(ide.model_text)
    ide.run_model()
    wait_for_run(ide)
    pump(ide, 0.3)
    shot = ImageGrab.grab(xdisplay=xdisplay)
    shot.save(tmp_path / "solved.png")
    if os.environ.get("ZEMRA_SCREENSHOT_SOLVE"):
        shot.crop((0, 0, ide.winfo_width(), ide.winfo_rooty() + ide.winfo_height())).save(os.environ["ZEMRA_SCREENSHOT_SOLVE"])
    img = shot.convert("RGB")
    out = ide.output_text
    index = out.search("Objective: 153", "1.0")
    assert index
    out.see(index)
    ide.update()
    img = ImageGrab.grab(xdisplay=xdisplay).convert("RGB")
    x0, y0, w, h = out.bbox(index)
    rx, ry = out.winfo_rootx(), out.winfo_rooty()
    line = {img.getpixel((rx + x, ry + y)) for x in range(x0, x0 + 14 * w) for y in range(y0, y0 + h)}
    assert (0xF8, 0xF9, 0xFA) in line, "the output pane is not the light theme's"
    assert any(sum(p) < 200 for p in line), "the objective line shows no text"
    lb = ide.request_listbox
    bx, by, bw, bh = lb.bbox(0)
    row = {img.getpixel((lb.winfo_rootx() + x, lb.winfo_rooty() + y)) for x in range(bx, bx + bw) for y in range(by, by + bh)}
    assert len(row) > 2, "the history row is blank"
