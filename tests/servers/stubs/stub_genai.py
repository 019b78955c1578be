"""A stand-in for the generative layer, installed into a server process before it imports:
the back ends record what they were called with and answer from the prompt.

Prompts: "fail ..." makes the generation raise; "broken ..." writes a model that does not
compile (and its record says so); "slow ..." writes a model the solver needs long for; anything else writes a small
knapsack model whose optimum is 13. The model's first line is a comment holding the prompt's
first word, and feedback reads it: "as-list" answers with a list under "feedback",
"silent" raises, others answer with a record naming what was sent.
"""

import enum
import json
import os
import sys
import types

import zemra

KNAPSACK = (
    "int n = ...; range I = 1..n; float v[I] = ...; float w[I] = ...;\n"
    "dvar boolean x[I];\n"
    "maximize sum(i in I) v[i] * x[i];\n"
    "subject to { sum(i in I) w[i] * x[i] <= 5; }\n"
)
KNAPSACK_DATA = "n = 3; v = [6, 7, 8]; w = [2, 3, 4];\n"
SLOW = (
    "range I = 1..400; range J = 1..400;\n"
    "dvar int+ x[I][J];\n"
    "minimize sum(i in I, j in J) (i + 2 * j) * x[i][j];\n"
    "subject to { forall(i in I) sum(j in J) x[i][j] >= 1; forall(j in J) sum(i in I) x[i][j] >= 1; }\n"
)


def _write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def generative_solve(prompt, model_file, data_file, iterations=5, return_statistics=False, **kwargs):
    if prompt.startswith("fail"):
        raise ConnectionError("the provider at http://127.0.0.1:9 cannot be reached")
    words = prompt.split()
    marker = f"// {words[0] if words else ''}\n"
    if prompt.startswith("broken"):
        _write(model_file, marker + "dvar float x; minimize x subject to { }\n")
    elif prompt.startswith("slow"):
        _write(model_file, marker + SLOW)
    else:
        _write(model_file, marker + KNAPSACK)
    _write(data_file, "" if prompt.startswith(("broken", "slow")) else KNAPSACK_DATA)
    return {"iterations": iterations, "return_statistics": return_statistics, "kwargs": kwargs,
            "model_file": model_file, "data_file": data_file, "compiled": not prompt.startswith("broken")}


def generative_feedback(prompt, model_file, data_file, **kwargs):
    with open(model_file, encoding="utf-8") as f:
        model = f.read()
    if model.startswith("// silent"):
        raise RuntimeError("no reply")
    if model.startswith("// as-list"):
        return {"feedback": ["first point", "second point"]}
    return {"feedback": f"{len(model)} characters reviewed", "kwargs": kwargs, "prompt": prompt}


class LLMProvider(enum.Enum):
    OPENAI = "openai"
    GOOGLE = "google"
    OLLAMA = "ollama"


def _lister(names):
    def listing(prefix=None):
        return [n for n in names if prefix is None or n.startswith(prefix)]

    return listing


def install():
    genai = types.ModuleType("zemra.genai")
    genai.__path__ = []
    base = types.ModuleType("zemra.genai._method_base")
    base.LLMProvider = LLMProvider
    base.list_openai_models = _lister(["gpt-5", "gpt-4.1", "o3"])
    base.list_gemini_models = _lister(["gemini-2.5-pro", "gemini-2.5-flash"])
    base.list_ollama_models = _lister(["llama3.1", "qwen2.5"])
    genai._method_base = base
    sys.modules["zemra.genai"] = genai
    sys.modules["zemra.genai._method_base"] = base
    zemra.genai = genai
    zemra.generative_solve = generative_solve
    zemra.generative_feedback = generative_feedback


def serve():
    install()
    from zemra.assistant_server import main

    main()


if __name__ == "__main__":
    serve()
