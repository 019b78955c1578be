"""Studio lifetimes: settings and session across a restart, closing, and a screenshot."""
import json
import multiprocessing
import os
import time

import pytest

from studio_driver import close_studio, open_studio, pump, ranges, type_text, wait_until

MODEL = "dvar int+ x;\ndvar int+ y;\nmaximize 3*x + 2*y;\nsubject to {\n  x + y <= 4;\n}\n"
DATA = "cap = 4;\n"


@pytest.fixture
def env(studio_env):
    """A clean working folder and settings folder for each lifetime test."""
    for d in (studio_env["work"], studio_env["config"]):
        if d.exists():
            for p in d.iterdir():
                if p.is_file():
                    p.unlink()
    studio_env["dialogs"].calls.clear()
    return studio_env


def write_settings(env, record):
    env["config"].mkdir(parents=True, exist_ok=True)
    (env["config"] / "settings.json").write_text(json.dumps(record), encoding="utf-8")


def read_settings(env):
    return json.loads((env["config"] / "settings.json").read_text(encoding="utf-8"))


def test_restart_brings_back_files_history_and_preferences(env):
    mod = env["work"] / "plan.mod"
    dat = env["work"] / "plan.dat"
    mod.write_text(MODEL, encoding="utf-8")
    dat.write_text(DATA, encoding="utf-8")
    d = env["dialogs"]
    ide = open_studio()
    try:
        d.open_answers += [str(mod), str(dat)]
        ide.open_model()
        ide.open_data()
        ide._begin_new_output_session("Solve: Solving model...")
        ide._append_output("Objective: 12\n")
        ide._begin_new_output_session("Export model...")
        older = ide._output_session_ids[1]
        ide.request_listbox.selection_clear(0, "end")
        ide.request_listbox.selection_set(1)
        ide.request_listbox.event_generate("<<ListboxSelect>>")
        ide.update()
        ide.set_theme("darkly")
        ide._change_font_size(14)
    finally:
        close_studio(ide)

    ide = open_studio()
    try:
        assert ide.model_text.get("1.0", "end-1c") == MODEL
        assert ide.data_text.get("1.0", "end-1c") == DATA
        assert (ide.model_file, ide.data_file) == (str(mod), str(dat))
        assert [ide.editor_notebook.tab(i, "text") for i in (0, 1)] == ["Model: plan.mod", "Data: plan.dat"]
        assert ide.request_listbox.size() == 2
        assert ide.request_listbox.curselection() == (1,)
        assert ide._viewing_output_session_id == older
        assert ide.output_text.get("1.0", "end-1c") == "Solve: Solving model...\nObjective: 12\n"
        assert ide.theme_var.get() == "darkly" and ide.model_text.cget("bg") == "#2b3035"
        assert ide.current_font_size == 14 and ide.font_size_var.get() == 14
        # the restored model is coloured when its tab is shown
        ide.on_tab_changed()
        assert ranges(ide.model_text, "DVAR") == ["1.0", "1.4", "2.0", "2.4"]
    finally:
        close_studio(ide)


def test_closing_notes_a_stopped_run_only_when_one_was_alive(env):
    ide = open_studio()
    ide._begin_new_output_session("Solve: Solving model...")
    sid = ide._current_output_session_id
    close_studio(ide)
    record = json.loads((env["work"] / ".zemra_session").read_text(encoding="utf-8"))
    assert record["output_sessions"][sid] == "Solve: Solving model...\n"

    ide = open_studio()
    try:
        ctx = multiprocessing.get_context("spawn")
        child = ctx.Process(target=time.sleep, args=(60,))
        child.start()
        ide._solver_process = child
        ide._set_run_menu_running(True)
        assert ide.run_menu.entrycget(0, "label") == "Stop Model"
    finally:
        close_studio(ide)
    assert not child.is_alive()
    record = json.loads((env["work"] / ".zemra_session").read_text(encoding="utf-8"))
    assert record["output_sessions"][sid] == "Solve: Solving model...\n\nExecution stopped by user.\n"


@pytest.mark.parametrize("record, font, theme, verbose, method", [
    (None, 12, "flatly", False, "zemra_drafting"),
    ({"font-size": " -14 ", "theme": "darkly"}, -14, "darkly", False, "zemra_drafting"),
    ({"font-size": 13.9, "verbose-llm-logs": "false", "genai-method": 3}, 13, "flatly", True, "zemra_drafting"),
    ({"font-size": "12pt", "theme": "darkly"}, 12, "flatly", False, "zemra_drafting"),   # bad size drops the theme
    ({"font-size": True, "genai-method": "zemra_cafa"}, 1, "flatly", False, "zemra_cafa"),
])
def test_settings_are_read_leniently(env, record, font, theme, verbose, method):
    if record is not None:
        write_settings(env, record)
    ide = open_studio()
    try:
        assert ide.current_font_size == font
        assert ide.theme_var.get() == theme
        assert ide.verbose_llm_var.get() is verbose
        assert ide.genai_method_var.get() == method
    finally:
        close_studio(ide)


def test_broken_settings_file_warns_and_starts_with_defaults(env, capsys):
    env["config"].mkdir(parents=True, exist_ok=True)
    (env["config"] / "settings.json").write_text("[1, 2", encoding="utf-8")
    ide = open_studio()
    close_studio(ide)
    assert "Warning: failed to load settings: " in capsys.readouterr().out
    assert read_settings(env) == {"theme": "flatly", "font-size": 12, "verbose-llm-logs": False,
                                  "genai-selection": "", "genai-method": "zemra_drafting"}
    text = (env["config"] / "settings.json").read_text(encoding="utf-8")
    assert text.startswith('{\n    "theme": "flatly",') and not text.endswith("\n")


def test_saved_generative_selection_survives_saves_before_a_choice(env):
    write_settings(env, {"genai-selection": "openai|gpt-x|mini", "theme": "darkly"})
    ide = open_studio()
    try:
        assert ide._desired_genai_provider == "openai" and ide._desired_genai_model == "gpt-x|mini"
        assert ide.genai_selection_var.get() == "openai|gpt-x|mini"
        assert ide.genai_provider is None
        assert read_settings(env)["genai-selection"] == "openai|gpt-x|mini"    # written by the theme step
        ide._change_font_size(16)
        assert read_settings(env)["genai-selection"] == "openai|gpt-x|mini"
    finally:
        close_studio(ide)
    assert read_settings(env)["genai-selection"] == "openai|gpt-x|mini"


def test_unwritable_settings_and_session_do_not_stop_the_close(env, capsys, tmp_path, caplog):
    blocker = tmp_path / "plain_file"
    blocker.write_text("x")
    ide = open_studio()
    ide._config_path = str(blocker / "settings.json")
    os.chdir(blocker.parent)
    try:
        (tmp_path / ".zemra_session").mkdir()       # the session file's name is taken by a folder
        ide._begin_new_output_session("x")
        close_studio(ide)
    finally:
        os.chdir(env["work"])
    assert not ide_exists(ide)
    assert "Warning: failed to save settings: " in capsys.readouterr().out
    assert "Failed to save .zemra_session" in caplog.text
    assert sorted(p.name for p in tmp_path.iterdir()) == [".zemra_session", "plain_file"]


def ide_exists(ide):
    try:
        return bool(ide.winfo_exists())
    except Exception:
        return False


def test_screenshot_of_a_highlighted_model_with_an_error(env, xdisplay, tmp_path):
    from PIL import ImageGrab

    ide = open_studio()
    try:
        ide.geometry("1000x700+0+0")
        ide.update()
        type_text(ide, ide.model_text, MODEL.replace("x + y <= 4;", "x + y <= ;"))
        assert wait_until(ide, lambda: ranges(ide.model_text, "ERROR") == ["5.0", "5.12"])
        ide._begin_new_output_session("Solve: Solving model...")
        ide._append_output("Parser Error on line 5\n")
        ide.update()
        pump(ide, 0.3)
        shot = ImageGrab.grab(xdisplay=xdisplay)
        path = tmp_path / "studio.png"
        shot.save(path)
        if os.environ.get("ZEMRA_SCREENSHOT"):
            shot.crop((0, 0, ide.winfo_width(), ide.winfo_rooty() + ide.winfo_height())).save(os.environ["ZEMRA_SCREENSHOT"])
        img = shot.convert("RGB")
        assert len(img.getcolors(1 << 20)) > 20, "the screenshot is blank"

        def pixels_in(widget, index):
            x0, y0, w, h = widget.bbox(index)
            rx, ry = widget.winfo_rootx(), widget.winfo_rooty()
            return {img.getpixel((rx + x, ry + y)) for x in range(x0, x0 + w) for y in range(y0, y0 + h)}

        m = ide.model_text
        assert (0xE0, 0x6C, 0x75) in pixels_in(m, "5.2"), "the error line is not marked"
        assert (0x56, 0xB6, 0xC2) in pixels_in(m, "1.1"), "'dvar' is not coloured"
        assert (0xFF, 0xFF, 0xFF) in pixels_in(m, "1.6"), "the editor background is not the light theme's"
        ide.set_theme("darkly")
        ide.update()
        pump(ide, 0.2)
        img = ImageGrab.grab(xdisplay=xdisplay).convert("RGB")
        assert (0x2B, 0x30, 0x35) in pixels_in(m, "1.6"), "the editor background is not the dark theme's"
        assert (0xE0, 0x6C, 0x75) in pixels_in(m, "5.2")
    finally:
        close_studio(ide)


def test_without_pillow_the_studio_starts_without_icon(env, capsys, monkeypatch):
    import zemra.workbench as wb

    monkeypatch.setattr(wb, "PILImage", None)
    ide = open_studio()
    close_studio(ide)
    assert "Pillow not installed. Cannot set application icon." in capsys.readouterr().out


def test_debug_window_logs_verbosely_by_default(env):
    import zemra.workbench as wb

    ide = wb.VEZARI(debug=1)
    try:
        assert ide.debug is True and ide.verbose_llm_var.get() is True
    finally:
        close_studio(ide)


def close_request(ide, how):
    """Asks the window to close the way a user does."""
    if how == "exit":
        bar = ide.menubar
        file_menu = ide.nametowidget(bar.entrycget(0, "menu"))
        file_menu.invoke(file_menu.index("Exit"))
    else:                                   # the window manager's close button
        ide.tk.call(ide.protocol("WM_DELETE_WINDOW"))


@pytest.mark.parametrize("how", ["exit", "close button"])
@pytest.mark.parametrize("answers, save_as, closed, on_disk", [
    (["cancel"], None, False, MODEL),
    (["discard"], None, True, MODEL),
    (["save"], None, True, MODEL + "// more\n"),
    # the never-saved data buffer: its save dialog is cancelled, so the window stays
    (["discard", "save"], "", False, MODEL),
    (["save", "save"], "new.dat", True, MODEL + "// more\n"),
])
def test_closing_asks_about_unsaved_buffers(env, how, answers, save_as, closed, on_disk):
    mod = env["work"] / "plan.mod"
    mod.write_text(MODEL, encoding="utf-8")
    d = env["dialogs"]
    ide = open_studio()
    try:
        d.open_answers.append(str(mod))
        ide.open_model()
        ide.model_text.insert("end-1c", "// more\n")
        if save_as is not None:
            ide.data_text.insert("1.0", "cap = 4;")
            if save_as:
                d.save_answers.append(str(env["work"] / save_as))
        ide.update()
        d.save_changes[:] = answers
        d.calls.clear()
        close_request(ide, how)
        asked = [c[1] for c in d.calls if c[0] == "ask_save_changes"]
        assert len(asked) == len(answers) and "plan.mod" in asked[0]
        assert ide_exists(ide) is not closed
        assert mod.read_text(encoding="utf-8") == on_disk
        if save_as:
            assert (env["work"] / save_as).read_text(encoding="utf-8") == "cap = 4;"
    finally:
        d.save_changes.clear()
        close_studio(ide)
    assert not ide_exists(ide)


def test_unchanged_buffers_close_without_a_question(env):
    ide = open_studio()
    ide.model_text.insert("1.0", "x")
    ide.model_text.delete("1.0", "end")
    ide.update()
    close_request(ide, "exit")
    assert "ask_save_changes" not in env["dialogs"].kinds() and not ide_exists(ide)


def test_screenshot_of_the_save_question_and_the_modified_mark(env, xdisplay, xdotool, tmp_path):
    import subprocess

    from PIL import ImageGrab

    import zemra.workbench as wb

    mod = env["work"] / "plan.mod"
    mod.write_text(MODEL, encoding="utf-8")
    env["dialogs"].open_answers.append(str(mod))
    ide = open_studio()
    shots = {}
    try:
        ide.geometry("1000x700+0+0")
        ide.open_model()
        ide.model_text.insert("end-1c", "// more\n")
        pump(ide, 0.3)
        assert ide.editor_notebook.tab(0, "text") == "Model: plan.mod *"

        def shoot_and_answer():
            dlg = [w for w in ide.winfo_children() if w.winfo_class() == "Toplevel" and w.title() == "Unsaved Changes"]
            shots["dialog"] = len(dlg) == 1 and dlg[0].grab_current() is not None
            img = ImageGrab.grab(xdisplay=xdisplay)
            img.save(tmp_path / "save_question.png")
            if os.environ.get("ZEMRA_SCREENSHOT_DIR"):
                img.save(os.path.join(os.environ["ZEMRA_SCREENSHOT_DIR"], "save_question.png"))
            shots["image"] = img.convert("RGB")
            # a real click on "Discard"
            button = [b for b in dlg[0].winfo_children()[-1].winfo_children() if b.cget("text") == "Discard"][0]
            x = button.winfo_rootx() + button.winfo_width() // 2
            y = button.winfo_rooty() + button.winfo_height() // 2
            subprocess.run([xdotool, "mousemove", str(x), str(y), "click", "1"], check=True)

        ide.after(600, shoot_and_answer)
        answer = env["dialogs"].real_ask_save_changes(ide, "The model in plan.mod has changes that are not saved.\n"
                                                          "Save them before closing?")
        assert answer == "discard" and shots["dialog"]
        assert len(shots["image"].getcolors(1 << 20)) > 20, "the screenshot is blank"
    finally:
        close_studio(ide)


def child_env(**changes):
    """The environment of a child process that imports the same zemra as this one, whatever
    its working folder."""
    import zemra

    root = os.path.dirname(os.path.dirname(os.path.abspath(zemra.__file__)))
    env = dict(os.environ, **changes)
    env["PYTHONPATH"] = os.pathsep.join([root] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    return env


# Each lifetime runs in a child process: a crash at exit shows as its exit status.
CHILD_START = """
import sys, time, types
import zemra.workbench as wb
"""
SLOW_CATALOGUE = """
catalogue = types.ModuleType("zemra.genai.model_catalogue")
catalogue.list_openai_models = lambda: time.sleep(30) or []
catalogue.list_gemini_models = catalogue.list_ollama_models = lambda: []
sys.modules["zemra.genai.model_catalogue"] = catalogue
"""
LIFETIMES = [
    ("closed after 100 ms", "", "ide = wb.VEZARI()\nide.after(100, ide._on_close)\nide.mainloop()\n", 0, ""),
    ("closed after 300 ms", "", "ide = wb.VEZARI()\nide.after(300, ide._on_close)\nide.mainloop()\n", 0, ""),
    ("closed during a slow listing", SLOW_CATALOGUE,
     "ide = wb.VEZARI()\nide.after(200, ide._on_close)\nide.mainloop()\n", 0, ""),
    ("error in the constructor", "",
     "wb.VEZARI._setup_status_bar = lambda self: 1 / 0\nwb.VEZARI()\n", 1, "ZeroDivisionError"),
    ("uncaught exception with the window open", "",
     "ide = wb.VEZARI()\nide.update()\nraise RuntimeError('boom')\n", 1, "RuntimeError: boom"),
    ("uncaught exception during a slow listing", SLOW_CATALOGUE,
     "ide = wb.VEZARI()\nide.update()\ntime.sleep(0.3)\nraise RuntimeError('boom')\n", 1, "RuntimeError: boom"),
]


@pytest.mark.parametrize("label, setup, body, status, stderr_has", LIFETIMES, ids=[c[0] for c in LIFETIMES])
def test_the_process_ends_without_a_crash(xdisplay, tmp_path, label, setup, body, status, stderr_has):
    import subprocess
    import sys

    env = child_env(DISPLAY=xdisplay, XDG_CONFIG_HOME=str(tmp_path / "config"))
    r = subprocess.run([sys.executable, "-c", CHILD_START + setup + body], cwd=tmp_path, env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == status, r.stderr[-2000:]
    assert stderr_has in r.stderr


@pytest.mark.parametrize("args, status, out, err", [
    (["--help"], 0, "usage: zemra-studio", ""),
    (["-h"], 0, "usage: zemra-studio", ""),
    ([], 1, "", "zemra-studio: no display: set DISPLAY"),
])
def test_command_line_without_a_display(tmp_path, args, status, out, err):
    import subprocess
    import sys

    env = child_env()
    env.pop("DISPLAY", None)
    code = "import sys\nfrom zemra.workbench import main\nsys.argv = ['zemra-studio'] + sys.argv[1:]\nsys.exit(main())\n"
    r = subprocess.run([sys.executable, "-c", code] + args, cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == status, r.stderr
    assert r.stdout.startswith(out) and "Traceback" not in r.stderr
    if err:
        assert r.stderr.startswith(err) and r.stderr.count("\n") == 1
    else:
        assert r.stderr == ""
