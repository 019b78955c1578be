"""The program text where its form is fixed: the frame, declaration and data lines, names."""

import pytest

from gurobi_run import generate
from zemra.apigen import GurobiCodeGenerator
from zemra.model_faults import SemanticError

HEAD = [
    "import gurobipy as gp",
    "from gurobipy import GRB",
    "import itertools  # needed for multi-index forall",
    "import math  # for math.sqrt and friends",
    "",
    "try:",
    "    results_container",
    "except NameError:",
    "    results_container = {}",
    "",
    "def _safe_get(container, key, default=0):",
    "    try:",
    "        return container[key]",
    "    except Exception:",
    "        return default",
    "",
]

TAIL = """_ZM_START = results_container.get('time_limit_from', _zm_time.monotonic())
_zm_on_grid()
_ZM_FLOOR = _zm_floor()
_ZM_STEP[0] = _zm_step() if model.IsMIP else 0.0
_zm_status, _zm_answer = _zm_run()
if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and model.IsMIP and not (_ZM_FLOOR or _ZM_NO_BOUND[0]):
    _zm_status, _zm_answer = _zm_careful(_zm_answer)
if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and _ZM_NO_BOUND[0]:
    _zm_status, _zm_answer = _zm_beyond(_zm_answer)
    if _zm_status == _ZM_FARTHER:
        _zm_status, _zm_answer = _zm_loose(_zm_answer)
if _zm_status in (GRB.UNBOUNDED, GRB.INF_OR_UNBD):
    _zm_status, _zm_answer = _zm_settle()
if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None and (model.IsMIP or not _ZM_FLOOR):
    _zm_status, _zm_answer = _zm_tight(_zm_answer)
if model.IsMIP:
    _zm_warn_far(_zm_answer if _zm_answer is not None and _zm_answer[1] is not None else None)

results = {}
if _zm_status == GRB.OPTIMAL and _zm_answer[0] is None:
    print('Optimal solution found:')
    solution = {}
    for v, _zm_x in zip(model.getVars(), _zm_answer[1]):
        print(f'{v.VarName}: {_zm_x}')
        solution[v.VarName] = _zm_x
    print(f'Objective value: {_zm_answer[2]}')
    results['solution'] = solution
    results['objective_value'] = _zm_answer[2]
    results['status'] = 'OPTIMAL'
    if _ZM_GAP_OPEN[0]:
        _ZM_WARNINGS.append('the solve that narrows the answer\\'s gap below one step of the objective ran out of its time '
                            'before it finished: the answer is optimal only within Gurobi\\'s own relative gap of 1e-4; '
                            'bounds on the integer variables let it finish')
    stats = {}
    stats['MIPGap'] = _zm_answer[3]
    stats['Runtime'] = _ZM_SPENT['Runtime']
    stats['NodeCount'] = _ZM_SPENT['NodeCount']
    stats['IterCount'] = _ZM_SPENT['IterCount']
    results['stats'] = stats
elif _zm_status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif _zm_status == GRB.INFEASIBLE:
    _zm_far = _zm_far_infeasible()
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
    if _zm_far:
        _ZM_WARNINGS.append(f'Gurobi calls the model infeasible, but every point of {_zm_far[0]} puts a variable '
                            f'past 1e9 (as {_zm_far[1][0][0]!r} at {_zm_far[1][0][1]:.3g}), where Gurobi does not tell its rows '
                            f'apart reliably, so this verdict may be wrong; bounds within 1e9 avoid it')
elif _zm_status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
    if _ZM_RAYLESS[0]:
        _ZM_WARNINGS.append(_ZM_RAYLESS[0])
elif _zm_status == GRB.OPTIMAL:
    _zm_fault = 'Gurobi returned a point that ' + _zm_answer[0] + ('' if _zm_answer[0].startswith('holds') else ', also without presolve') + ': it is no optimum'
    print(_zm_fault)
    results['status'] = 'ERROR'
    results['message'] = _zm_fault
else:
    print(f'Optimization ended with status {_zm_status}')
    results['status'] = f'OPTIMIZATION_STATUS_{_zm_status}'
    # A stopped run keeps the best point it found.
    if _zm_status in _ZM_STOPS and _zm_answer is not None:
        solution = {}
        for v, _zm_x in zip(model.getVars(), _zm_answer[1]):
            print(f'{v.VarName}: {_zm_x}')
            solution[v.VarName] = _zm_x
        print(f'Objective value: {_zm_answer[2]}')
        results['solution'] = solution
        results['objective_value'] = _zm_answer[2]
        stats = {}
        stats['MIPGap'] = _zm_answer[3]
        stats['Runtime'] = _ZM_SPENT['Runtime']
        stats['NodeCount'] = _ZM_SPENT['NodeCount']
        stats['IterCount'] = _ZM_SPENT['IterCount']
        results['stats'] = stats
        if _zm_answer[0] is not None:
            results['message'] = 'its values are given as found: the point ' + _zm_answer[0]
if _ZM_WARNINGS:
    results['warnings'] = _ZM_WARNINGS
results_container['gurobi_output'] = results"""


def section(code, start, end):
    return code.split(start + "\n", 1)[1].split("\n" + end, 1)[0].split("\n")


def test_frame_of_a_program_without_declarations():
    code = generate("minimize 5; subject to { }")
    assert code.split("\n")[: len(HEAD) + 1] == HEAD + ["# Data from .dat file"]
    assert code.endswith("\n" + TAIL) and not code.endswith("\n")
    assert section(code, "# Data from .dat file", "# Constraints") == [
        "model = gp.Model('OPLModel')", "", "# Decision Variables and Parameters", "", "model.update()", "",
        "model.setObjective(5, GRB.MINIMIZE)", ""]
    assert section(code, "# Constraints", SOLVE) == [""]

SOLVE = "import time as _zm_time"


@pytest.mark.parametrize(
    "decl, line",
    [
        ("dvar boolean b;", "b = model.addVar(vtype=GRB.BINARY, name='b')"),
        ("dvar int k;", "k = model.addVar(vtype=GRB.INTEGER, name='k', lb=-GRB.INFINITY)"),
        ("dvar int+ k;", "k = model.addVar(vtype=GRB.INTEGER, name='k', lb=0)"),
        ("dvar float f;", "f = model.addVar(vtype=GRB.CONTINUOUS, name='f', lb=-GRB.INFINITY)"),
        ("dvar float+ f;", "f = model.addVar(vtype=GRB.CONTINUOUS, name='f', lb=0)"),
        ("int n = 4; dvar boolean y[1..n];", "y = model.addVars(range(1, n + 1), vtype=GRB.BINARY, name='y')"),
        ("{string} S = {\"a\"}; dvar float+ y[S];", "y = model.addVars(S, vtype=GRB.CONTINUOUS, name='y', lb=0)"),
        ("range R = 2..5; dvar int y[R];", "y = model.addVars(range(2, 5 + 1), vtype=GRB.INTEGER, name='y', lb=-GRB.INFINITY)"),
        ("{string} S = {\"a\"}; dvar int+ y[1..3][S];",
         "y = model.addVars(itertools.product(range(1, 3 + 1), S), vtype=GRB.INTEGER, name='y', lb=0)"),
    ],
)
def test_declaration_lines(decl, line):
    code = generate(decl + " minimize 0; subject to { }")
    assert line in section(code, "# Decision Variables and Parameters", "model.update()")


@pytest.mark.parametrize(
    "decls, data, lines",
    [
        ("{string} S = ...;", 'S = {"a", "b c"};',
         ["S = ['a', 'b c']", "S_index = {'a': 0, 'b c': 1}", "# Data from .dat file"]),
        ("{int} S = {3, 1};", None, ["S = [3, 1]", "S_index = {3: 0, 1: 1}", "# Data from .dat file"]),
        ("tuple T { int a; string b; } {T} P = ...;", 'P = {<1, "x">, <2, "y">};',
         ["P = [(1, 'x'), (2, 'y')]", "P_index = {(1, 'x'): 0, (2, 'y'): 1}", "# Data from .dat file"]),
        ("int n = ...; float c[1..n] = ...;", "n = 2; c = [1.5, 2];", ["# Data from .dat file", "n = 2", "c = [1.5, 2]"]),
        ("float c[1..2] = #[2: 1.0, 1: 3]#;", None, ["# Data from .dat file", "c = {2: 1.0, 1: 3}"]),
        ("float d[1..2][1..2] = ...;", "d = [[1, 2], [3, 4]];", ["# Data from .dat file", "d = [[1, 2], [3, 4]]"]),
        ("{string} S = {\"u\", \"w\"}; tuple T { float lo; float hi; } T lim[S] = ...;",
         "lim = [<0, 1>, <2, 3.5>];",
         ["S = ['u', 'w']", "S_index = {'u': 0, 'w': 1}", "lim = {'u': (0, 1), 'w': (2, 3.5)}",
          "# Data from .dat file"]),
        ("range R = ...;", "R = 3..7;", ["# Data from .dat file", "R = 7"]),
    ],
)
def test_data_lines(decls, data, lines):
    code = generate(decls + " minimize 0; subject to { }", data)
    # Sets and tuple arrays stand before the data header, parameters after it.
    assert section(code, "        return default\n", "model = gp.Model('OPLModel')") == lines


@pytest.mark.parametrize(
    "constraints, lines",
    [
        ("x <= 5; y >= 1;", ["model.addConstr(x <= 5, name='c0')", "model.addConstr(y >= 1, name='c1')"]),
        ("cap: x <= 5;", ["model.addConstr(x <= 5, name='cap')"]),
        ("forall(i in 1..2) z[i] <= x;",
         ["for i in range(1, 2 + 1):", "    model.addConstr(z[i] <= x, name='c0_i')"]),
        ("forall(i in 1..2) ct: z[i] <= x;",
         ["for i in range(1, 2 + 1):",
          "    model.addConstr(z[i] <= x, name=('ct' + '[' + ','.join(str(v) for v in [i]) + ']'))"]),
        ("forall(i in 1..2, j in 1..2: i != j) { z[i] <= x + j; z[j] >= y; }",
         ["import itertools  # needed for multi-index forall",
          "for i, j in itertools.product(range(1, 2 + 1), range(1, 2 + 1)):",
          "    if (i != j):",
          "        model.addConstr(z[i] <= (x + j), name='c0_i_j_0')",
          "        model.addConstr(z[j] >= y, name='c0_i_j_1')"]),
        # A range that uses an earlier loop variable: one loop per variable.
        ("forall(i in 1..2, j in i..2) z[j] >= i;",
         ["for i in range(1, 2 + 1):", "    for j in range(i, 2 + 1):",
          "        model.addConstr(z[j] >= i, name='c0_i_j')"]),
        ("sum(i in 1..2: i > 1) 3 * z[i] == x;",
         ["model.addConstr(gp.quicksum((3 * z[i]) for i in range(1, 2 + 1) if (i > 1)) == x, name='c0')"]),
        # Brackets stay as the model wrote them.
        ("forall(i in 1..2) z[i] >= ((i));",
         ["for i in range(1, 2 + 1):", "    model.addConstr(z[i] >= ((i)), name='c0_i')"]),
    ],
)
def test_constraint_lines_and_names(constraints, lines):
    code = generate("dvar int+ x; dvar int+ y; dvar int+ z[1..2]; minimize x; subject to { " + constraints + " }")
    assert section(code, "# Constraints", SOLVE)[:-1] == lines


@pytest.mark.parametrize(
    "decls, expr, text",
    [
        ("float p[1..3] = ...;", "p[i]", "p[((i) - 1)]"),
        ("float p[0..3] = ...;", "p[i]", "p[((i) - 0)]"),
        ("float p[1..3] = #[1: 2, 2: 3, 3: 4]#;", "p[i]", "(p[i] if isinstance(p, dict) else p[((i) - 1)])"),
        ("{string} S = {\"a\"}; float p[S] = ...;", "p[s]", "p[S_index[s]]"),
        ("float q[1..3][1..3] = #[<1, 1>: 2, <2, 2>: 3, <3, 3>: 4]#;", "q[i][i]",
         "(q[(i, i)] if isinstance(q, dict) and ((i, i)) in q else (q[i][((i) - 1)] if isinstance(q, dict) and i in q "
         "and isinstance(q[i], (list,tuple)) else q[((i) - 1)][((i) - 1)]))"),
    ],
)
def test_data_subscripts(decls, expr, text):
    data = {"float p[1..3] = ...;": "p = [1, 2, 3];", "float p[0..3] = ...;": "p = [1, 2, 3, 4];",
            '{string} S = {"a"}; float p[S] = ...;': "p = [1];"}.get(decls)
    it = "s in S" if "S" in decls else "i in 1..3"
    code = generate(decls + f" dvar float+ x; minimize x; subject to {{ forall({it}) x >= {expr}; }}", data)
    assert f"model.addConstr(x >= {text}, name=" in code


@pytest.mark.parametrize(
    "prefix, suffix, text",
    [("c0", "_card", "'c0_card'"), ("c0", "", "'c0'"), ("it's", "", '"it\'s"'), ("a'\"b", "", "'a\\'\"b'")],
)
def test_name_texts(prefix, suffix, text):
    assert GurobiCodeGenerator({"declarations": []})._format_name_expr(prefix, suffix) == text


@pytest.mark.parametrize(
    "template, text",
    [
        ({"name": "ct", "iterators": ["i", "j"]}, "('ct' + '[' + ','.join(str(v) for v in [i, j]) + ']')"),
        ({"iterators": ["k"]}, "('ct' + '[' + ','.join(str(v) for v in [k]) + ']')"),
        ({"name": "ct", "iterators": []}, "'ct'"),
        ({"name": "ct"}, "'ct'"),
    ],
)
def test_label_templates(template, text):
    assert GurobiCodeGenerator({"declarations": []})._compute_label_expr(template) == text


def test_generator_keeps_its_own_data_with_inline_parameters():
    ast = {"declarations": [
        {"type": "parameter_inline", "name": "p", "value": 5},
        {"type": "parameter_inline", "name": "q", "value": 1},
        {"type": "parameter_inline", "name": "q", "value": 2},
        {"type": "parameter_inline_indexed", "name": "r", "value": [1, 2],
         "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                         "end": {"type": "number", "value": 2}}]},
        {"type": "tuple_type", "name": "T", "fields": [{"name": "a", "type": "int"}]},
    ], "objective": {"type": "minimize", "expression": {"type": "name", "value": "p"}}, "constraints": []}
    data = {"p": 7}
    g = GurobiCodeGenerator(ast, data)
    assert g.data_dict == {"p": 7, "q": 1} and data == {"p": 7}
    assert GurobiCodeGenerator(ast).data_dict == {"p": 5, "q": 1}
    code = g.generate_code()
    assert "model.setObjective(p, GRB.MINIMIZE)" in code and "\np = 7\n" in code and "\nr = [1, 2]\n" in code
    assert g.tuple_types == {"T": [{"name": "a", "type": "int"}]} and g.dict_params == set()
    # One generator, one program: a second call returns the same text.
    assert g.generate_code() == code


def test_debug_records_go_to_the_module_logger_without_a_handler_of_its_own(caplog):
    import logging

    import zemra.apigen

    assert not logging.getLogger("zemra.apigen").handlers
    with caplog.at_level(logging.DEBUG, logger="zemra.apigen"):
        generate("int n = 2; dvar int+ x; minimize x; subject to { x >= n; }")
    messages = [r.getMessage() for r in caplog.records if r.name == "zemra.apigen"]
    assert messages[:2] == ["Entering _generate_data_declarations", "Entering _generate_declarations"]
    assert "_generate_declarations: Emitting parameter 'n' type=parameter_inline inline=None external=None" in messages


def test_module_constants_and_the_data_query():
    import zemra.apigen as apigen

    assert (apigen.EPS, apigen.EQ_TOL) == (1e-5, 1e-6)
    g = GurobiCodeGenerator({"declarations": [{"type": "parameter_inline", "name": "n", "value": 2}]}, {"p": [1]})
    assert g._is_data_array("n") and g._is_data_array("p") and not g._is_data_array("x")


def test_sums_are_traced_and_name_their_own_range_errors(caplog):
    import logging

    with caplog.at_level(logging.DEBUG, logger="zemra.apigen"):
        generate("int p[1..2] = [1, 2]; dvar int+ x[1..2]; minimize sum(i in 1..2: i > 1) p[i] * x[i]; subject to { }")
    messages = [r.getMessage() for r in caplog.records if r.name == "zemra.apigen"]
    sums = [m for m in messages if m.startswith("[GurobiCodeGen] SUM")]
    assert [m.split(":")[0].split("=")[0] for m in sums] == [
        "[GurobiCodeGen] SUM", "[GurobiCodeGen] SUM iterator", "[GurobiCodeGen] SUM loop_vars",
        "[GurobiCodeGen] SUM inner_expr_str", "[GurobiCodeGen] SUM cond_str", "[GurobiCodeGen] SUM generated quicksum"]
    assert "loop_ranges=['range(1, 2 + 1)']" in sums[2]
    assert sums[-1].endswith("gp.quicksum((p[((i) - 1)] * x[i]) for i in range(1, 2 + 1) if (i > 1))")
    num = {"type": "number", "value": 1}
    ast = {"declarations": [], "constraints": [],
           "objective": {"type": "minimize", "expression": {"type": "sum", "expression": num, "iterators": [
               {"iterator": "i", "range": {"type": "range_index", "start": num, "end": num}}]}}}
    with pytest.raises(SemanticError, match="Unsupported range type for sum: range_index"):
        GurobiCodeGenerator(ast).generate_code()


_T = {"type": "set_of_tuples", "name": "S"}


@pytest.mark.parametrize(
    "data, decls, want",
    [
        ({"S": {"elements": [[1, 10], [2, 20]]}}, [], [(1, 10), (2, 20)]),
        ({"S": [[1, [2, 3]], [4, [5, 6]]]}, [], [(1, (2, 3)), (4, (5, 6))]),
        ({"S": [{"elements": [1, 2]}]}, [], [(1, 2)]),
        ({"S": [[1], [2]]}, [], [(1,), (2,)]),
        ({"S": [[1, 2], [1, 2]]}, [], [(1, 2), (1, 2)]),
        # a single value is a tuple of one field (the shape the sparse generator reads)
        ({"S": [1, "ab"]}, [], [(1,), ("ab",)]),
        # another shape comes back as it is, without a look at the declaration
        ({"S": (1, 2)}, [dict(_T, value=[[3, 4]])], (1, 2)),
        ({"S": 5}, [], 5),
        ({"S": None}, [dict(_T, value=[[3, 4]])], None),
        ({"S": {"a": 1}}, [], {"a": 1}),
        ({}, [dict(_T, value=[{"elements": [1, 10]}, [2, 20]])], [(1, 10), (2, 20)]),
        ({}, [dict(_T, value=None), dict(_T, value=[[7, 8]])], [(7, 8)]),
        ({}, [_T, dict(_T, value=[[7, 8]])], [(7, 8)]),
        ({}, [{"type": "set_of_tuples_external", "name": "S", "value": [[1, 2]]}], []),
        ({"T": [[1]]}, [], []),
    ],
)
def test_tuple_set_helper(data, decls, want):
    from zemra.apigen import TupleSetHelper

    got = TupleSetHelper.get_tuple_set("S", {"declarations": decls}, data)
    assert got == want and type(got) is type(want)
    assert TupleSetHelper.get_tuple_set(set_name="S", ast={}, data_dict={}) == []
