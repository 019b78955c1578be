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


@pytest.mark.parametrize("provider", ["openai", "google", "ollama"])
def test_every_request_carries_the_document(fake_llm, tmp_path, provider):
    fake_llm.reply(GOOD)
    zemra_standard.generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), llm_provider=provider)
    assert grammar().strip() in fake_llm.text_of(fake_llm.chats()[0])


# Forms the document promises, each in a model that must compile and solve.
PROMISED = {
    "subscripts with a comma": ("range I = 1..2; dvar float+ x[I, I]; minimize sum(i in I, j in I) x[i, j];\n"
                                "subject to { forall(i in I) x[i, 1] >= 1; }", "", 2),
    "bounds from outer iterators": ("int n = 3; dvar float+ x[1..n][1..n];\nminimize sum(i in 1..n, j in i+1..n) x[i][j];\n"
                                    "subject to { forall(i in 1..n, j in i+1..n) x[i][j] >= 1; }", "", 3),
    "indexed dexpr": ("range I = 1..2; dvar float+ x[I][I]; dexpr float load[i in I] = sum(j in I) x[i][j];\n"
                      "minimize sum(i in I) load[i]; subject to { forall(i in I) load[i] >= 1; }", "", 2),
    "keyed values in the model": ("float p[1..2] = #[1: 4.5, 2: 3.0]#; dvar float+ x[1..2];\n"
                                  "minimize sum(i in 1..2) p[i]*x[i]; subject to { forall(i in 1..2) x[i] >= 1; }", "", 7.5),
    "set of tuples with keyed data": ("tuple Arc { string orig; string dest; } {Arc} Arcs = ...; float cost[Arcs] = ...;\n"
                                      "dvar float+ f[Arcs]; minimize sum(a in Arcs) cost[a]*f[a];\n"
                                      "subject to { forall(a in Arcs) f[a] >= 1; f[<\"A\", \"B\">] >= 2; }",
                                      'Arcs = {<"A", "B">, <"B", "C">};\ncost = #[<"A", "B">: 40, <"B", "C">: 30]#;', 110),
    "range in the data, list without commas": ("range I = ...; float d[I] = ...; dvar float+ x[I];\n"
                                               "minimize sum(i in I) d[i]*x[i]; subject to { forall(i in I) x[i] >= 1; }",
                                               "I = 1..3; d = [1 2 3];", 6),
    "conditional and no objective": ("int k = 2; dvar float+ x; subject to { x >= (k > 1 ? 3 : 1); }", "", 0),
}


@pytest.mark.parametrize("name", PROMISED)
def test_the_forms_the_document_promises_compile_and_solve(tmp_path, name):
    model, data, optimum = PROMISED[name]
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "d.dat").write_text(data)
    assert zemra.solve(str(tmp_path / "m.mod"), str(tmp_path / "d.dat"))["objective_value"] == pytest.approx(optimum)
