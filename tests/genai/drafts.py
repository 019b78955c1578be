"""Model texts and replies the fake provider hands out in the generative tests."""

GOOD_MODEL = """float cap = ...;
dvar float+ x;
dvar float+ y;
maximize 3*x + 2*y;
subject to {
  c1: x + y <= cap;
  c2: x <= 3;
}
"""
GOOD_DATA = "cap = 4;\n"
GOOD_OPTIMUM = 11.0

# Line 4 lacks the operator between 3 and x.
BROKEN_MODEL = GOOD_MODEL.replace("maximize 3*x", "maximize 3 x")
BROKEN_LINE = "maximize 3 x + 2*y;"

# Compiles, but nothing satisfies it.
INFEASIBLE_MODEL = GOOD_MODEL.replace("c2: x <= 3;", "c2: x >= cap + 1;")


def reply(model, data=GOOD_DATA, prose="Here is the model."):
    return f"{prose}\n\n```opl model\n{model}```\n\n```opl data\n{data}```\n"


GOOD = reply(GOOD_MODEL)
BROKEN = reply(BROKEN_MODEL)
