"""The studio's generative assistant end to end: the real generative layer talking to the
loopback fake provider on 127.0.0.1."""
import time

import pytest

from fake_llm import OPENAI_KEY
from drafts import GOOD_DATA, GOOD_MODEL, reply
from studio_driver import pane, pump, wait_status

pytest.importorskip("zemra.genai.zemra_drafting", reason="the generative layer is not in this build")

MODEL, DATA = GOOD_MODEL, GOOD_DATA


@pytest.fixture
def live(ide, fake_llm, studio_env, monkeypatch):
    ide.genai_method_var.set("zemra_standard")
    ide._on_select_genai_model("openai", "gpt-4o-mini")
    studio_env["dialogs"].calls.clear()
    studio_env["dialogs"].yesno = True
    return fake_llm


def test_models_are_discovered_from_the_provider(ide, live):
    end = time.monotonic() + 60
    while ide._genai_loading and time.monotonic() < end:
        pump(ide, 0.05)
    ide._build_genai_model_menus_async()
    end = time.monotonic() + 60
    while ide._genai_loading and time.monotonic() < end:
        pump(ide, 0.05)
    models = ide._genai_provider_models
    assert "gpt-4o-mini" in models["openai"] and "text-embedding-3-small" not in models["openai"]
    assert "gemini-2.5-pro" in models["google"] and "llama3.1:8b" in models["ollama"]
    labels = [ide.genai_menu.entrycget(i, "label") for i in range(3)]
    assert labels == ["OpenAI", "Gemini", "Ollama"]
    assert ide.menubar.entrycget("GenAI", "state") == "normal"


def test_generate_repairs_through_the_compiler_and_loads_the_files(ide, live, monkeypatch):
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "Maximise 3x + 2y with x + y <= 4 and x <= 3.")
    ide.verbose_llm_var.set(True)
    live.reply(reply(MODEL.replace("maximize 3*x", "maximize 3 x")), reply(MODEL))
    ide.genai_generate()
    wait_status(ide, "GenAI: generation complete")
    assert ide.model_text.get("1.0", "end-1c") == MODEL
    assert ide.data_text.get("1.0", "end-1c") == DATA
    assert ide.model_file.endswith(".mod") and "gen_zemra_" in ide.model_file
    assert len(live.chats()) == 2
    assert "Maximise 3x + 2y" in live.text_of(live.chats()[0])
    assert "line 4" in pane(ide)                       # the repair round was relayed
    assert OPENAI_KEY not in pane(ide)
    assert ide.model_text.tag_ranges("ERROR") == ()
    ide.verbose_llm_var.set(False)


def test_provider_failure_is_reported_without_the_key(ide, live, monkeypatch, studio_env):
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "anything")
    live.fail(401, f"invalid api key {OPENAI_KEY}", times=3)
    ide.genai_generate()
    wait_status(ide, "GenAI: error")
    (title, detail), = studio_env["dialogs"].errors()
    assert title == "GenAI Error"
    assert "GenAI Error: " in pane(ide) and OPENAI_KEY not in pane(ide)


def test_ask_applies_a_revision(ide, live, monkeypatch):
    ide.new_model()
    ide.model_text.insert("1.0", MODEL)
    ide.data_text.insert("1.0", DATA)
    monkeypatch.setattr(ide, "_ask_prompt_with_images", lambda *a: "Tighten c2 to 2.")
    revised = MODEL.replace("c2: x <= 3;", "c2: x <= 2;")
    live.reply(reply(revised, prose="Tighten c2."))
    ide.genai_feedback()
    wait_status(ide, "GenAI: feedback complete")
    assert "\nFeedback:\nTighten c2.\n" in pane(ide)
    assert ide.model_text.get("1.0", "end-1c") == revised
    assert "c2: x <= 3;" in live.text_of(live.chats()[0])


def test_solve_and_explain(ide, live):
    ide.new_model()
    ide.model_text.insert("1.0", MODEL)
    ide.data_text.insert("1.0", DATA)
    ide.solver.set("scipy")
    live.reply("Make 3 units of x and 1 of y for a profit of 11.")
    ide._genai_solve_and_explain()
    wait_status(ide, "GenAI: explanation complete", limit=90)
    text = pane(ide)
    assert "Objective: 11" in text
    assert text.endswith("\n[GenAI] Explanation:\nMake 3 units of x and 1 of y for a profit of 11.\n")
    sent = live.text_of(live.chats()[0])
    assert "Translate the following optimization solution" in sent and "c2: x <= 3;" in sent
