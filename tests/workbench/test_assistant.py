"""The generative assistant in the studio window: the GenAI menu, the prompt dialog, Generate,
Ask with revisions, and Solve & Explain. The back end here is a stand-in method module, so
these tests pin the studio's side of the contract."""
import json
import logging
import re
import sys
import threading
import time
import types
from pathlib import Path

import pytest

from studio_driver import pane, pump, ranges, wait_status

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
MODEL = "dvar int+ x;\nmaximize x;\nsubject to { x <= 3; }\n"
SECRET = "sk-test-0123456789abcdefSECRET"


class StandIn:
    """A method module that records its calls and answers from a script."""

    def __init__(self, name):
        self.module = types.ModuleType(name)
        self.module.generative_solve = self.generative_solve
        self.module.generative_feedback = self.generative_feedback
        self.calls = []
        self.fail = None
        self.feedback = {"feedback": "Looks right."}
        self.delay = 0.0
        self.log = logging.getLogger(name)

    def generative_solve(self, prompt, model_path, data_path, model_name=None, llm_provider=None, progress=None):
        self.calls.append(("solve", prompt, model_path, data_path, model_name, llm_provider))
        progress("drafting")
        self.log.debug("POST /v1/chat/completions Authorization: Bearer %s", SECRET)
        time.sleep(self.delay)
        if self.fail:
            raise self.fail
        Path(model_path).write_text(MODEL, encoding="utf-8")
        Path(data_path).write_text("", encoding="utf-8")
        return "compiles and solves"

    def generative_feedback(self, prompt, model_path, data_path, model_name=None, llm_provider=None, progress=None):
        self.calls.append(("feedback", prompt, model_path, data_path, model_name, llm_provider))
        if progress:
            progress("reviewing")
        if self.fail:
            raise self.fail
        return self.feedback


@pytest.fixture
def backend(monkeypatch, ide, studio_env):
    genai = types.ModuleType("zemra.genai")
    genai.__path__ = []
    drafting = StandIn("zemra.genai.zemra_drafting")
    catalogue = types.ModuleType("zemra.genai.model_catalogue")
    catalogue.list_openai_models = lambda: ["gpt-b", "gpt-a"]

    def broken():
        raise ConnectionError("no route")
    catalogue.list_gemini_models = broken
    catalogue.list_ollama_models = lambda: ["llama3.1:8b"]
    monkeypatch.setitem(sys.modules, "zemra.genai", genai)
    monkeypatch.setitem(sys.modules, "zemra.genai.zemra_drafting", drafting.module)
    monkeypatch.setitem(sys.modules, "zemra.genai.model_catalogue", catalogue)
    ide.genai_method_var.set("zemra_drafting")
    ide.verbose_llm_var.set(False)
    ide._on_select_genai_model("openai", "gpt-b")
    d = studio_env["dialogs"]
    d.calls.clear()
    d.yesno = True
    return drafting


def menu_labels(menu):
    return [menu.entrycget(i, "label") if menu.type(i) != "separator" else "-" for i in range(menu.index("end") + 1)]


def test_discovery_fills_the_menu_and_picks_the_first_listed_model(ide, backend, studio_env):
    def settle():
        end = time.monotonic() + 60
        while ide._genai_loading and time.monotonic() < end:
            pump(ide, 0.05)
    settle()                    # the discovery that the window started when it was built
    ide.genai_provider = ide.genai_model = None
    ide._desired_genai_provider = ide._desired_genai_model = None
    ide._build_genai_model_menus_async()
    assert menu_labels(ide.genai_menu) == ["Loading models..."]
    settle()
    assert menu_labels(ide.genai_menu) == ["OpenAI", "Ollama", "-", "Method", "Generate Model & Data...", "Ask...",
                                           "-", "Solve & Explain"]
    assert ide.genai_menu.entrycget(4, "accelerator") == "Ctrl+G"
    assert ide.menubar.entrycget("GenAI", "state") == "normal"
    openai = ide._genai_provider_submenus["openai"]
    assert menu_labels(openai) == ["gpt-a", "gpt-b"]                      # shown sorted
    assert (ide.genai_provider, ide.genai_model) == ("openai", "gpt-b")   # the first one listed
    assert ide.status_var.get() == "GenAI selected: openai \u2022 gpt-b"
    assert json.loads((studio_env["config"] / "settings.json").read_text())["genai-selection"] == "openai|gpt-b"
    openai.invoke(0)
    assert ide.genai_selection_var.get() == "openai|gpt-a" and ide.genai_model == "gpt-a"
    methods = ide.nametowidget(ide.genai_menu.entrycget(3, "menu"))
    methods.invoke(2)
    assert ide.genai_method_var.get() == "zemra_chain_of_thought"
    assert ide.status_var.get() == "GenAI method: Chain of Thought"


def test_saved_choice_wins_and_no_models_disables_the_menu(ide, backend):
    ide.genai_provider = ide.genai_model = None
    ide._desired_genai_provider, ide._desired_genai_model = "ollama", "llama3.1:8b"
    ide._populate_genai_model_menus({"openai": ["gpt-b"], "google": [], "ollama": ["llama3.1:8b"]})
    assert (ide.genai_provider, ide.genai_model) == ("ollama", "llama3.1:8b")
    ide._populate_genai_model_menus({"openai": [], "google": [], "ollama": []})
    assert menu_labels(ide.genai_menu) == ["No models available"]
    assert ide.menubar.entrycget("GenAI", "state") == "disabled"
    with pytest.raises(TypeError):
        ide._populate_genai_model_menus([("openai", ["x"])])


def test_unknown_method_falls_back_to_the_default(ide, backend, caplog):
    ide.genai_method_var.set("zemra_no_such_method")
    module = ide._import_selected_genai_module()
    assert module is backend.module
    assert ide.genai_method_var.get() == "zemra_drafting"
    assert "Falling back to zemra_drafting due to import error: " in caplog.text
    assert ide._label_for_method("zemra_cafa") == "CAFA" and ide._label_for_method("ZEMRA_CAFA") == "Weftline"


def test_generate_loads_the_files_and_relays_progress_without_secrets(ide, backend, monkeypatch):
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "a small model")
    ide.verbose_llm_var.set(True)
    log = logging.getLogger("zemra.genai.zemra_drafting")
    handlers_before, level_before = list(log.handlers), log.level
    ide.genai_generate()
    assert ide.status_var.get() == "GenAI: generating with openai \u2022 gpt-b \u2022 method=Weftline ..."
    wait_status(ide, "GenAI: generation complete")
    _, prompt, model_path, data_path, model_name, provider = backend.calls[-1]
    assert (prompt, model_name, provider) == ("a small model", "gpt-b", "openai")
    stamp = ide._output_session_display[ide._current_output_session_id].replace(":", "-").replace(" ", "_")
    assert Path(model_path).name == f"gen_zemra_{stamp}.mod" and Path(model_path).parent.name == "tmp"
    assert ide.model_text.get("1.0", "end-1c") == MODEL and ide.model_file == model_path
    assert ide.editor_notebook.tab(0, "text") == f"Model: gen_zemra_{stamp}.mod"
    assert ranges(ide.model_text, "DVAR") == ["1.0", "1.4"]
    text = pane(ide)
    assert text.startswith("GenAI: Generating model and data...\ndrafting\n")
    assert "Authorization: [redacted]" in text and SECRET not in text
    assert text.endswith("\nGenAI: Generation complete.\n\nAssessment:\ncompiles and solves\n")
    assert log.handlers == handlers_before and log.level == level_before


def test_generations_in_the_same_second_get_their_own_files(ide, backend, monkeypatch):
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "twice")
    backend.delay = 0.3
    labels = []
    for _ in range(2):
        ide.genai_generate()
        labels.append(ide._output_session_display[ide._current_output_session_id])
    end = time.monotonic() + 60
    while len([c for c in backend.calls if c[1] == "twice"]) < 2 and time.monotonic() < end:
        pump(ide, 0.05)
    wait_status(ide, "GenAI: generation complete")
    pump(ide, 0.5)
    paths = [c[2] for c in backend.calls if c[1] == "twice"]
    assert len(set(paths)) == 2
    if labels[0] == labels[1]:
        assert sorted(Path(p).name.endswith("_1.mod") for p in paths) == [False, True]


def test_generate_error_is_reported_and_the_relay_removed(ide, backend, monkeypatch, studio_env):
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: {"text": "", "images": [{"path": "a.png"}]})
    ide.verbose_llm_var.set(True)
    backend.fail = ValueError(f"provider refused key {SECRET}")
    log = logging.getLogger("zemra.genai.zemra_drafting")
    before = list(log.handlers)
    ide.genai_generate()
    wait_status(ide, "GenAI: error")
    assert studio_env["dialogs"].errors() == [("GenAI Error", "ValueError")]
    assert pane(ide).endswith("\nGenAI Error: provider refused key [redacted]\n")
    assert log.handlers == before


def test_generate_guards(ide, backend, monkeypatch, studio_env):
    sessions = len(ide._output_session_ids)
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "  \n ")
    ide.genai_generate()
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: None)
    ide.genai_generate()
    assert len(ide._output_session_ids) == sessions
    ide.genai_model = None
    ide.genai_feedback()
    assert studio_env["dialogs"].calls == [("showwarning", "GenAI", "No GenAI model selected.")]


def test_ask_shows_feedback_and_applies_revisions(ide, backend, monkeypatch, studio_env, tmp_path):
    plan = tmp_path / "plan.mod"
    plan.write_text(MODEL, encoding="utf-8")
    ide.new_model()
    ide.model_text.insert("1.0", MODEL)
    ide.model_file = str(plan)
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "is it right?")
    revised = MODEL.replace("3", "5")
    backend.feedback = {"feedback": "Raise the bound.", "revised_model": revised, "revised_data": "n = 1;"}
    ide.genai_feedback()
    wait_status(ide, "GenAI: feedback complete")
    _, prompt, model_path, data_path, *_ = backend.calls[-1]
    assert (prompt, model_path) == ("is it right?", str(plan))
    stamp = ide._output_session_display[ide._current_output_session_id].replace(":", "-").replace(" ", "_")
    assert ("askyesno", "Apply Revisions?",
            "GenAI returned revised model/data. Apply these revisions to the editors?") in studio_env["dialogs"].calls
    tmp = studio_env["work"] / "tmp"
    assert Path(ide.model_file) == tmp / f"plan_{stamp}.mod"
    assert Path(ide.data_file) == tmp / f"plan_{stamp}.dat"           # no data file before: named after the model
    assert (tmp / f"plan_{stamp}.mod").read_text(encoding="utf-8") == revised
    assert ide.model_text.get("1.0", "end-1c") == revised and ide.data_text.get("1.0", "end-1c") == "n = 1;"
    assert plan.read_text(encoding="utf-8") == MODEL      # the buffer as sent for review, its final line feed kept
    assert "\nFeedback:\nRaise the bound.\n" in pane(ide) and pane(ide).endswith("\nRevisions applied to editors.\n")

    # the answer No keeps everything as it is
    studio_env["dialogs"].yesno = False
    before = (ide.model_file, ide.model_text.get("1.0", "end-1c"))
    ide.genai_feedback()
    wait_status(ide, "GenAI: feedback complete")
    pump(ide, 0.1)
    assert (ide.model_file, ide.model_text.get("1.0", "end-1c")) == before


def test_ask_error_shows_the_text(ide, backend, monkeypatch, studio_env):
    ide.new_model()
    ide.model_text.insert("1.0", MODEL)
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "why?")
    backend.fail = RuntimeError("quota exceeded")
    ide.genai_feedback()
    wait_status(ide, "GenAI: error")
    assert studio_env["dialogs"].errors() == [("GenAI Error", "quota exceeded")]


def test_solve_and_explain(ide, backend):
    ide.new_model()
    ide.model_text.insert("1.0", (EXAMPLES / "knapsack.mod").read_text(encoding="utf-8"))
    ide.data_text.insert("1.0", (EXAMPLES / "knapsack.dat").read_text(encoding="utf-8"))
    ide.solver.set("scipy")
    backend.feedback = {"feedback": "Pack items 2, 3, 5, 6, 8 and 11."}
    ide._genai_solve_and_explain()
    assert ide._explain_after_solve is True
    assert Path(ide.model_file).name == "temp_model.mod" and ide._last_solved_model_file == ide.model_file
    wait_status(ide, "GenAI: explanation complete", limit=90)
    text = pane(ide)
    assert "Objective: 153" in text
    assert text.index("\n[GenAI] Requesting explanation...\n") < text.index("\n[GenAI] Explanation:\n")
    assert text.endswith("\n[GenAI] Explanation:\nPack items 2, 3, 5, 6, 8 and 11.\n")
    kind, prompt, model_path, data_path, model_name, provider = backend.calls[-1]
    assert kind == "feedback" and prompt.startswith("Translate the following optimization solution")
    assert '"objective_value": 153' in prompt and (model_name, provider) == ("gpt-b", "openai")
    assert ide._explain_after_solve is False
    # a later plain solve does not ask the provider again
    calls = len(backend.calls)
    ide.run_model()
    end = time.monotonic() + 60
    while ide._solver_process is not None and time.monotonic() < end:
        pump(ide, 0.05)
    pump(ide, 0.3)
    assert len(backend.calls) == calls


def test_prompt_dialog_with_attached_images(ide, studio_env):
    d = studio_env["dialogs"]
    d.open_answers.append(("/img/a.png", "/img/b.png", "/img/a.png"))

    def drive():
        dlg = [w for w in ide.winfo_children() if w.winfo_class() == "Toplevel"][-1]
        txt = [w for w in dlg.winfo_children()[0].winfo_children() if w.winfo_class() == "Frame"][0]
        text = [w for w in txt.winfo_children() if w.winfo_class() == "Text"][0]
        text.insert("1.0", "  describe this  \n\n")
        menu = [w for w in dlg.winfo_children() if w.winfo_class() == "Menu"][0]
        menu.invoke(0)                                       # Attach Images...
        dlg.event_generate("<Control-Return>")

    ide.after(300, drive)
    answer = ide._ask_prompt_with_images("GenAI: Ask...", "Enter your question:")
    assert answer == {"text": "  describe this", "images": [{"path": "/img/a.png"}, {"path": "/img/b.png"}]}

    ide.after(300, lambda: [w for w in ide.winfo_children() if w.winfo_class() == "Toplevel"][-1]
              .event_generate("<Escape>"))
    assert ide._ask_prompt_with_images("t", "p") is None
    with pytest.raises(TypeError):
        ide._ask_prompt_with_images(None, "p")


@pytest.mark.parametrize("text", [
    f"Authorization: Bearer {SECRET}",
    "headers={'x-goog-api-key': 'AIzaSyD-0123456789abcdefghij'}",
    "GET https://host/v1beta/models?key=AIzaSyD-0123456789abcdefghij&alt=json",
    "api_key=abcd1234efgh5678",
])
def test_redaction(text, monkeypatch):
    import zemra.workbench as wb
    out = wb._redact(text)
    assert "[redacted]" in out
    assert not re.search(r"(sk-test|AIzaSy|abcd1234)", out)


@pytest.mark.parametrize("stem, expected", [
    ("plan", "plan"),
    ("plan_2024-05-01_13-45-10", "plan"),
    ("plan_2024-05-01_13-45-10_2", "plan"),
    ("gen_zemra_2024-05-01_13-45-10", "gen_zemra"),
    ("_2024-05-01_13-45-10", "_2024-05-01_13-45-10"),
    ("a_2024-05-01_13-45-10_2024-05-02_09-00-00", "a_2024-05-01_13-45-10"),
])
def test_revision_stems(stem, expected):
    import zemra.workbench as wb
    assert wb._strip_ts_suffix(stem) == expected
