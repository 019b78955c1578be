"""Studio lifetimes: settings and session across a restart, closing, and a screenshot."""
import json
import multiprocessing
import os
import time

import pytest

from studio_driver import close_studio, open_studio, pump, ranges, type_text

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
        pump(ide, 1.0)
        assert ranges(ide.model_text, "ERROR") == ["5.0", "5.12"]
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
