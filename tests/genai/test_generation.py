"""The generative methods against the loopback fake provider: every draft goes through our
compiler, its errors (with their line) go back to the language model, and only then are the
files written."""

import importlib

import pytest

import zemra
from zemra.genai import _method_base as base
from zemra.zemra_kernel import OPLCompiler

from drafts import BROKEN, BROKEN_LINE, GOOD, GOOD_DATA, GOOD_MODEL, GOOD_OPTIMUM, INFEASIBLE_MODEL, reply

METHODS = ["zemra_drafting", "zemra_standard", "zemra_chain_of_thought", "zemra_tree_of_thoughts", "zemra_cafa",
           "zemra_chain_of_experts", "zemra_reflexion"]


def method(name):
    return importlib.import_module("zemra.genai." + name)


@pytest.fixture
def paths(tmp_path):
    return str(tmp_path / "gen.mod"), str(tmp_path / "gen.dat")


def solved_objective(model_path, data_path):
    return zemra.solve(model_path, data_path)["objective_value"]


@pytest.mark.parametrize("provider", ["openai", "google", "ollama"])
def test_a_compile_error_goes_back_with_its_line_and_the_repair_is_written(fake_llm, paths, provider):
    fake_llm.reply(BROKEN, GOOD)
    seen = []
    stats = method("zemra_standard").generative_solve(
        "Maximise 3x + 2y with x + y <= 4 and x <= 3.", *paths, llm_provider=provider,
        return_statistics=True, progress=seen.append)

    chats = fake_llm.chats()
    assert len(chats) == 2
    second = fake_llm.text_of(chats[1])
    assert "Syntax error on line 4" in second and BROKEN_LINE in second
    assert stats["compiled"] and stats["iterations"] == 2 and stats["llm_calls"] == 2
    assert stats["provider"] == provider and len(stats["errors"]) == 1
    assert open(paths[0], encoding="utf-8").read() == GOOD_MODEL
    assert open(paths[1], encoding="utf-8").read() == GOOD_DATA
    assert solved_objective(*paths) == pytest.approx(GOOD_OPTIMUM)
    assert any("line 4" in s for s in seen)


@pytest.mark.parametrize("bad, where", [
    (reply(GOOD_MODEL, data="cap = 4\n"), "The data was refused"),
    (reply(GOOD_MODEL, data="other = 4;\n"), "'cap'"),
    (reply(GOOD_MODEL.replace("x <= 3", "z <= 3")), "line 7"),
])
def test_data_and_compile_errors_go_back_too(fake_llm, paths, bad, where):
    fake_llm.reply(bad, GOOD)
    stats = method("zemra_standard").generative_solve("p", *paths, return_statistics=True)
    assert stats["compiled"] and stats["iterations"] == 2
    assert where in fake_llm.text_of(fake_llm.chats()[1])


def test_check_solve_feeds_back_an_infeasible_model(fake_llm, paths):
    fake_llm.reply(reply(INFEASIBLE_MODEL), GOOD)
    stats = method("zemra_standard").generative_solve("p", *paths, check_solve=True, return_statistics=True)
    assert "INFEASIBLE" in fake_llm.text_of(fake_llm.chats()[1])
    assert stats["solved"] is True and stats["solve_status"] == "OPTIMAL"


def test_without_check_solve_an_infeasible_model_that_compiles_is_accepted(fake_llm, paths):
    fake_llm.reply(reply(INFEASIBLE_MODEL))
    stats = method("zemra_standard").generative_solve("p", *paths, return_statistics=True)
    assert stats["compiled"] and stats["solved"] is None and len(fake_llm.chats()) == 1


def test_the_attempts_run_out_and_the_last_draft_is_reported_as_failing(fake_llm, paths):
    fake_llm.reply(BROKEN, BROKEN, BROKEN)
    std = method("zemra_standard")
    stats = std.generative_solve("p", *paths, iterations=3, return_statistics=True)
    assert len(fake_llm.chats()) == 3
    assert not stats["compiled"] and stats["iterations"] == 3 and len(stats["errors"]) == 3
    assert open(paths[0], encoding="utf-8").read() == reply_model(BROKEN)
    for iterations in (1, 0, -2):  # at least one attempt, whatever the count
        fake_llm.reply(BROKEN)
        text = std.generative_solve("p", *paths, iterations=iterations)
        assert "still fails after 1 attempt" in text and "line 4" in text


def reply_model(text):
    return text.split("```opl model\n")[1].split("```")[0]


def test_replies_without_a_model_fail_clearly_and_write_nothing(fake_llm, paths):
    fake_llm.reply("I cannot help with that.", "Still no model, sorry.")
    with pytest.raises(base.NoModelInReplyError, match="No OPL model"):
        method("zemra_standard").generative_solve("p", *paths, iterations=2)
    assert "held no model" in fake_llm.text_of(fake_llm.chats()[1])
    import os
    assert not os.path.exists(paths[0]) and not os.path.exists(paths[1])


def test_untagged_blocks_and_a_bare_model_are_read(fake_llm, paths):
    fake_llm.reply(f"Model:\n```\n{GOOD_MODEL}```\nData:\n```\n{GOOD_DATA}```")
    assert method("zemra_standard").generative_solve("p", *paths, return_statistics=True)["compiled"]
    fake_llm.reply(GOOD_MODEL.replace("float cap = ...;", "float cap = 4;"))
    assert method("zemra_standard").generative_solve("p", *paths, return_statistics=True)["compiled"]
    assert open(paths[1], encoding="utf-8").read() == ""


# How many chat calls each method makes when every draft compiles at once, and what it asks
# for first: the strategies are what their names say.
STRATEGIES = {
    "zemra_standard": ([GOOD], "Write an OPL model"),
    "zemra_chain_of_thought": ([GOOD], "step by step"),
    "zemra_cafa": ([GOOD], "comment quoting the part of the problem"),
    "zemra_drafting": (["Sets: none. Variables x, y ...", GOOD], "Draft the formulation"),
    "zemra_tree_of_thoughts": ([GOOD, GOOD, GOOD, "CHOICE: 2 - clearest."], "candidate 1 of 3"),
    "zemra_chain_of_experts": (["notes", "formulation", GOOD, "APPROVED"], "problem analyst"),
    "zemra_reflexion": ([GOOD, "NO ISSUES"], "Write an OPL model"),
}


@pytest.mark.parametrize("name", METHODS)
def test_each_method_follows_its_strategy_and_hands_back_a_compiled_model(fake_llm, paths, name):
    replies, first_ask = STRATEGIES[name]
    fake_llm.reply(*replies)
    stats = method(name).generative_solve("Maximise 3x + 2y.", *paths, return_statistics=True)
    assert len(fake_llm.chats()) == len(replies) and not fake_llm.script
    assert first_ask in fake_llm.text_of(fake_llm.chats()[0])
    assert stats["compiled"] and stats["method"] == name
    OPLCompiler().compile_model(open(paths[0]).read(), open(paths[1]).read())


def test_tree_of_thoughts_takes_the_chosen_candidate_among_those_that_compile(fake_llm, paths):
    second = GOOD_MODEL.replace("3*x + 2*y", "3*x + 2*y + 0")
    fake_llm.reply(BROKEN, GOOD, reply(second), "CHOICE: 2")
    method("zemra_tree_of_thoughts").generative_solve("p", *paths)
    judge = fake_llm.text_of(fake_llm.chats()[3])
    assert "Candidate 1" in judge and "Candidate 2" in judge and "Candidate 3" not in judge
    assert open(paths[0]).read() == second


def test_tree_of_thoughts_repairs_when_no_candidate_compiles(fake_llm, paths):
    fake_llm.reply(BROKEN, BROKEN, BROKEN, GOOD)
    stats = method("zemra_tree_of_thoughts").generative_solve("p", *paths, return_statistics=True)
    assert stats["compiled"] and stats["iterations"] == 4
    assert "line 4" in fake_llm.text_of(fake_llm.chats()[3])


def test_reflexion_revises_and_keeps_the_last_model_that_compiles(fake_llm, paths):
    revised = GOOD_MODEL.replace("c2: x <= 3;", "c2: x <= 2;")
    fake_llm.reply(GOOD, reply(revised, prose="c2 should be 2."), BROKEN, "NO ISSUES")
    stats = method("zemra_reflexion").generative_solve("p", *paths, iterations=3, return_statistics=True)
    # Written, critiqued and revised; the next critique's revision fails and the budget is spent.
    assert open(paths[0]).read() == revised
    assert stats["iterations"] == 3 and stats["compiled"]


def test_chain_of_experts_takes_the_reviewers_correction_once_it_compiles(fake_llm, paths):
    corrected = GOOD_MODEL.replace("c2: x <= 3;", "c2: x <= 1;")
    fake_llm.reply("notes", "formulation", GOOD, reply(corrected, prose="c2 is wrong."))
    method("zemra_chain_of_experts").generative_solve("p", *paths)
    assert open(paths[0]).read() == corrected


def test_the_package_root_and_the_async_entry_run_the_drafting_method(fake_llm, paths):
    import asyncio

    from zemra.genai.zemra_drafting_threadloom import generative_solve_async

    assert zemra.generative_solve is method("zemra_drafting").generative_solve
    assert zemra.generative_feedback is method("zemra_drafting").generative_feedback
    fake_llm.reply("draft", GOOD)
    stats = asyncio.run(generative_solve_async("p", *paths, model_name="gpt-4o-mini", iterations=2,
                                               return_statistics=True, llm_provider="openai"))
    assert stats["method"] == "zemra_drafting" and stats["model"] == "gpt-4o-mini" and stats["compiled"]
    assert all(c["body"]["model"] == "gpt-4o-mini" for c in fake_llm.chats())


def test_image_attachments_reach_each_provider_in_its_own_form(fake_llm, paths, tmp_path):
    png = tmp_path / "sketch.png"
    png.write_bytes(b"\x89PNG\r\n\x1a\nfake")
    prompt = {"text": "Model the sketched network.", "images": [{"path": str(png)}]}
    forms = {}
    for provider in ("openai", "google", "ollama"):
        fake_llm.reply(GOOD)
        method("zemra_standard").generative_solve(prompt, *paths, llm_provider=provider)
        forms[provider] = repr(fake_llm.chats()[-1]["body"])
    assert "data:image/png;base64,iVBORw0KGgpmYWtl" in forms["openai"]
    assert "inline_data" in forms["google"] or "inlineData" in forms["google"]
    assert "iVBORw0KGgpmYWtl" in forms["ollama"]


@pytest.mark.parametrize("kwargs, error", [
    ({"llm_provider": "mistral"}, ValueError),
    ({"iterations": "3"}, TypeError),
    ({"model_name": 5}, TypeError),
])
def test_bad_arguments_are_refused_before_any_request(fake_llm, paths, tmp_path, kwargs, error):
    with pytest.raises(error):
        method("zemra_standard").generative_solve("p", *paths, **kwargs)
    with pytest.raises(ValueError, match="empty"):
        method("zemra_standard").generative_solve("  ", *paths)
    with pytest.raises(FileNotFoundError):
        method("zemra_standard").generative_solve("p", paths[0], str(tmp_path / "no" / "such.dat"))
    assert not fake_llm.requests
