"""The grammar document the prompts carry: packaged, and its complete example compiles and
solves with our compiler."""

from importlib.resources import files

import pytest

import zemra
from zemra.genai import zemra_standard

from drafts import GOOD


def grammar():
    return files("zemra").joinpath("grammars", "Zemra grammar.md").read_text(encoding="utf-8")


def test_the_complete_example_of_the_document_solves(tmp_path):
    text = grammar()
    example = text.split("## A complete example")[1]
    model, data = (part.split("```")[0] for part in example.split("```\n")[1::2])
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    (tmp_path / "d.dat").write_text(data, encoding="utf-8")
    result = zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "d.dat"))
    # 50 chairs use 250 of the 400 wood and all 100 labour: 45 * 50.
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(2250)


def test_every_request_carries_the_document(fake_llm, tmp_path):
    fake_llm.reply(GOOD)
    zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"))
    assert grammar().strip() in fake_llm.text_of(fake_llm.chats()[0])
