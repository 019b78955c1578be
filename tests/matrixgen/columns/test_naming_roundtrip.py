"""Columns named from arbitrary set elements are reached again by the model's references."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from columns_trees import dvar_indexed, forall, idx, it, model, nset, num, op, param, ref, set_dim, solve, total

def _not_integer_text(t):
    # Subscripts that spell an integer are read as that integer by the evaluator.
    try:
        int(t)
    except ValueError:
        return True
    return False


# A set holds values of one type, as an OPL set does.
element_lists = st.one_of(
    st.lists(st.integers(-50, 50), min_size=1, max_size=5),
    st.lists(st.floats(-50, 50, allow_nan=False).map(lambda f: round(f, 2)), min_size=1, max_size=5),
    st.lists(st.text(st.characters(blacklist_categories=("Cs",)), max_size=6).filter(_not_integer_text),
             min_size=1, max_size=5),
)


@settings(max_examples=60, deadline=None)
@given(element_lists, st.data())
def test_each_element_column_takes_its_own_lower_bound(values, data):
    seen, elems = set(), []
    for v in values:
        if v not in seen:
            seen.add(v)
            elems.append(v)
    low = {e: data.draw(st.integers(0, 9)) for e in elems}
    xs = idx("x", ref("s"))
    ast = model([{"type": "typed_set_external", "name": "S"}, param("low", [set_dim("S")]),
                 dvar_indexed("x", [set_dim("S")], "int+")],
                total([it("s", nset("S"))], xs),
                [forall([it("s", nset("S"))], {"type": "constraint", "op": ">=", "left": xs,
                                               "right": idx("low", ref("s"))})])
    out = solve(ast, {"S": elems, "low": low})
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(sum(low.values()))
    assert len(out["solution"]) == len(elems)
