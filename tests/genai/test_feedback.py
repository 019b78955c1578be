"""Reviews of an existing model pair: the answer, and revisions only once they compile."""

import importlib

import pytest

from drafts import BROKEN, GOOD_DATA, GOOD_MODEL, reply


@pytest.fixture
def pair(tmp_path):
    m, d = tmp_path / "m.mod", tmp_path / "d.dat"
    m.write_text(GOOD_MODEL, encoding="utf-8")
    d.write_text(GOOD_DATA, encoding="utf-8")
    return str(m), str(d)


def feedback(name="zemra_standard"):
    return importlib.import_module("zemra.genai." + name).generative_feedback


def test_a_plain_answer_has_no_revision_and_the_request_carries_the_pair(fake_llm, pair):
    fake_llm.reply("The model maximises 3x + 2y; x is capped at 3.")
    out = feedback()("What does this model do?", *pair, llm_provider="google", progress=lambda m: None)
    assert out["feedback"] == "The model maximises 3x + 2y; x is capped at 3."
    assert out["revised_model"] == "" and out["revised_data"] == ""
    sent = fake_llm.text_of(fake_llm.chats()[0])
    assert "What does this model do?" in sent and "c2: x <= 3;" in sent and "cap = 4;" in sent
    assert "compile without errors" in sent


def test_the_compiler_verdict_on_a_broken_pair_goes_with_the_question(fake_llm, pair):
    open(pair[0], "w").write(GOOD_MODEL.replace("maximize 3*x", "maximize 3 x"))
    fake_llm.reply("Line 4 lacks a '*'.")
    feedback()("Why does it fail?", *pair)
    assert "Syntax error on line 4" in fake_llm.text_of(fake_llm.chats()[0])


def test_a_revision_that_fails_to_compile_is_repaired_before_it_is_handed_back(fake_llm, pair):
    revised = GOOD_MODEL.replace("c2: x <= 3;", "c2: x <= 2;")
    fake_llm.reply(reply(GOOD_MODEL.replace("x <= 3", "x <= 2").replace("maximize 3*x", "maximize 3 x"),
                         prose="Tighten c2."),
                   reply(revised, prose="Tighten c2 (fixed)."))
    out = feedback("zemra_reflexion")("Tighten c2 to 2.", *pair)
    assert out["revised_model"] == revised and out["revised_data"] == GOOD_DATA
    assert "line 4" in fake_llm.text_of(fake_llm.chats()[1])
    assert out["feedback"] == "Tighten c2 (fixed)."


def test_a_revision_that_never_compiles_is_left_out_with_a_note(fake_llm, pair):
    fake_llm.reply(BROKEN, BROKEN)
    out = feedback()("Improve it.", *pair, iterations=1)
    assert out["revised_model"] == "" and "left out" in out["feedback"] and "line 4" in out["feedback"]


def test_a_data_only_revision_keeps_the_model(fake_llm, pair):
    fake_llm.reply("More capacity:\n```opl data\ncap = 6;\n```")
    out = feedback()("Raise the capacity to 6.", *pair)
    assert out["revised_model"] == "" and out["revised_data"] == "cap = 6;\n"


def test_a_missing_model_file_fails_before_any_request(fake_llm, tmp_path):
    with pytest.raises(FileNotFoundError):
        feedback()("q", str(tmp_path / "nope.mod"), str(tmp_path / "nope.dat"))
    assert not fake_llm.requests
