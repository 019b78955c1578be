"""The generated program's frame: header, closing blocks, result record, and runs of it."""

import math

import pytest
from frame_trees import binop, cons, dvar, model, name, num, run, solve

from zemra.matrixgen import SciPyCSCCodeGenerator
from zemra.model_faults import SemanticError

HEADER = [
    "import numpy as np",
    "import time",
    "from scipy.optimize import linprog",
    "from scipy.sparse import csr_matrix",
    "try:",
    "    results_container",
    "except NameError:",
    "    results_container = {}",
]

SOLVE_BLOCK = """
{r} = {{}}
if __name__ == '__main__':
    import signal
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl-C ends the solve: HiGHS does not look
try:
    start_time = time.time()
    highs_options = {{}}
    if results_container.get('time_limit') is not None:
        highs_options['time_limit'] = results_container['time_limit']
    def solve_with(cost, **options):
        return linprog(cost, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, bounds=bounds, method='highs'{integ}, options=dict(highs_options, **options))
    res = solve_with(c)
    # HiGHS failing inside its solver is sometimes its presolve's doing.
    if res.status == 4 and '(HiGHS Status 4:' in res.message:
        res = solve_with(c, presolve=False)
    end_time = time.time()
    status_map = {{0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}}
    status_str = status_map.get(res.status, 'ERROR')
    if res.status == 1 and res.message.startswith('Time limit reached.'):
        status_str = 'TIME_LIMIT'
    message = res.message
    # 'Unbounded or infeasible': a solve without objective tells the two apart.
    if res.status == 4 and '(HiGHS Status 9:' in res.message:
        feasibility = solve_with(np.zeros(len(c)))
        if feasibility.status == 0 and feasibility.x is not None:
            status_str = 'UNBOUNDED'
            message += ' A solve without objective found a feasible point: the problem is unbounded.'
        elif feasibility.status == 2:
            status_str = 'INFEASIBLE'
            message += ' A solve without objective found no feasible point: the problem is infeasible.'
    if res.x is not None and (status_str in ('TIME_LIMIT', 'ITERATION_LIMIT') or (res.success and res.status == 0)):
        print('Optimal solution found:' if status_str == 'OPTIMAL' else 'Best solution found (' + status_str + '):')
        solution = dict(zip(var_names, res.x.tolist()))
        for name, value in solution.items():
            if abs(value) > 1e-8:
                print(f'{{name}}: {{value}}')
        # Patch: Fix objective sign for maximization
        objective_value = res.fun
        if sense == 'maximize':
            objective_value = -objective_value
        objective_value += objective_offset
        print(f'Objective value: {{objective_value}}')
        {r}['solution'] = solution
        {r}['objective_value'] = objective_value
        {r}['status'] = status_str
        stats = {{}}
        stats['status'] = res.status
        stats['message'] = res.message
        stats['nit'] = res.nit
        stats['crossover_nit'] = getattr(res, 'crossover_nit', None)
        stats['time'] = end_time - start_time
        {r}['stats'] = stats
        if status_str != 'OPTIMAL':
            {r}['message'] = message
    else:
        print('Optimization failed: ' + message)
        {r}['status'] = status_str
        {r}['message'] = message
        {r}['objective_value'] = None
except Exception as e:
    {r}['status'] = 'ERROR'
    {r}['message'] = str(e)
    {r}['objective_value'] = None
results_container['scipy_output'] = {r}"""


def short_circuit(status, objective):
    return [
        "",
        "# No decision variables: short-circuit without linprog",
        "results = {}",
        f"results['status'] = '{status}'",
        f"results['objective_value'] = {objective}",
        "results['solution'] = {}",
        "results_container['scipy_output'] = results",
    ]


def lp(sense="minimize", var_type="float+"):
    """x + y <= 4.5, y <= 2.5 with x continuous and y of the given type; objective x + 2y + 3."""
    return model(
        [dvar("x"), dvar("y", var_type)],
        binop("+", binop("+", name("x"), binop("*", num(2), name("y"))), num(3)),
        [cons("<=", binop("+", name("x"), name("y")), num(4.5)), cons("<=", name("y"), num(2.5))],
        sense=sense,
    )


@pytest.mark.parametrize(
    "objective, sense_line",
    [
        ({"type": "maximize", "expression": num(1)}, "sense = 'maximize'"),
        ({"type": "minimize", "expression": num(1)}, "sense = 'minimize'"),
        # model text is written as a literal, never as code
        ({"type": "max'\nimport os #", "expression": num(1)}, "sense = \"max'\\nimport os #\""),
    ],
)
def test_header_and_sense_line(objective, sense_line):
    code = SciPyCSCCodeGenerator({"declarations": [], "objective": objective, "constraints": []}).generate_code()
    lines = code.split("\n")
    assert lines[:8] == HEADER
    assert lines[8] == sense_line
    assert lines[9] == ""
    assert not code.endswith("\n")
    assert run(code)["status"] == "OPTIMAL"


def test_sense_defaults_to_minimize():
    # The objective pass itself needs "type"; the header line is written before it fails.
    gen = SciPyCSCCodeGenerator({"declarations": [], "objective": {"expression": num(1)}, "constraints": []})
    with pytest.raises(KeyError):
        gen.generate_code()
    assert gen.scipy_code_lines[8] == "sense = 'minimize'"


@pytest.mark.parametrize(
    "objective, status, text, value",
    [
        (num(7), "OPTIMAL", "7.0", 7.0),
        (num(2.5), "OPTIMAL", "2.5", 2.5),
        (binop("+", num(1), num(2)), "OPTIMAL", "3.0", 3.0),
        (num(float("inf")), "OPTIMAL", "float('inf')", math.inf),
    ],
)
def test_short_circuit_without_columns(objective, status, text, value):
    code = SciPyCSCCodeGenerator(model(objective=objective)).generate_code()
    lines = code.split("\n")
    assert lines[-7:] == short_circuit(status, text)
    assert "res = linprog(" not in code
    # the column lists stay where the variable pass wrote them
    assert "var_names = []" in lines
    assert run(code) == {"status": status, "objective_value": value, "solution": {}}


@pytest.mark.parametrize(
    "op, rhs, status",
    [
        ("==", 1e-10, "OPTIMAL"),
        ("==", 2e-09, "INFEASIBLE"),
        ("<=", -1e-09, "OPTIMAL"),
        ("<=", -2e-09, "INFEASIBLE"),
        (">=", 1, "INFEASIBLE"),
    ],
)
def test_short_circuit_decides_feasibility_from_right_hand_sides(op, rhs, status):
    code = SciPyCSCCodeGenerator(model(objective=num(4), constraints=[cons(op, num(0), num(rhs))])).generate_code()
    objective = "4.0" if status == "OPTIMAL" else "None"
    assert code.split("\n")[-7:] == short_circuit(status, objective)
    assert run(code) == {"status": status, "objective_value": 4.0 if status == "OPTIMAL" else None, "solution": {}}


def test_short_circuit_nan_objective_runs():
    out = run(SciPyCSCCodeGenerator(model(objective=num(float("nan")))).generate_code())
    assert out["status"] == "OPTIMAL" and math.isnan(out["objective_value"])


def test_short_circuit_model_error_in_objective_propagates():
    # An objective that names unknown data is a model error, not an optimum of 0.0.
    with pytest.raises(SemanticError, match="'missing'"):
        SciPyCSCCodeGenerator(model(objective=name("missing"))).generate_code()


def test_solve_block_text_and_column_lists():
    gen = SciPyCSCCodeGenerator(lp(var_type="int+"))
    code = gen.generate_code()
    expected = SOLVE_BLOCK.format(r="results", integ=", integrality=integrality").split("\n")
    lines = code.split("\n")
    assert lines[-len(expected):] == expected
    before = lines[: -len(expected)]
    assert before[-3:] == ["var_names = ['x', 'y']", "bounds = [[0, None], [0, 2.0]]", "integrality = [0, 1]"]
    # the passes' own column-list lines are gone: each list is assigned once
    for prefix in ("var_names = ", "bounds = ", "integrality = "):
        assert sum(line.strip().startswith(prefix) for line in lines) == 1
    assert gen.indent_level == 0


def test_solve_block_without_integral_columns_and_other_results_name():
    gen = SciPyCSCCodeGenerator(lp())
    gen.results_varname = "outcome"
    code = gen.generate_code()
    expected = SOLVE_BLOCK.format(r="outcome", integ="").split("\n")
    assert code.split("\n")[-len(expected):] == expected
    assert "integrality = [0, 0]" in code.split("\n")
    assert run(code)["status"] == "OPTIMAL"


@pytest.mark.parametrize("bad", ["results_container", "class", "x y", "", "res", "e", "linprog", "a;b"])
def test_unsafe_results_name_is_rejected(bad):
    gen = SciPyCSCCodeGenerator(lp())
    gen.results_varname = bad
    with pytest.raises(SemanticError, match="results variable"):
        gen.generate_code()


def test_results_name_must_be_text():
    gen = SciPyCSCCodeGenerator(lp())
    with pytest.raises(TypeError, match="results_varname"):
        gen.results_varname = 3


@pytest.mark.parametrize(
    "sense, var_type, objective, solution",
    [
        ("minimize", "float+", 3.0, {"x": 0.0, "y": 0.0}),
        # maximisation: the solver's minimum is turned back, then the constant added
        ("maximize", "float+", 10.0, {"x": 2.0, "y": 2.5}),
        # y integral: y = 2 leaves room for x = 2.5
        ("maximize", "int+", 9.5, {"x": 2.5, "y": 2.0}),
    ],
)
def test_models_run_to_their_optimum(sense, var_type, objective, solution):
    out = solve(lp(sense, var_type))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(objective)
    assert {k: float(v) for k, v in out["solution"].items()} == pytest.approx(solution)
    assert list(out) == ["solution", "objective_value", "status", "stats"]
    assert list(out["stats"]) == ["status", "message", "nit", "crossover_nit", "time"]


@pytest.mark.parametrize(
    "ast, status",
    [
        (model([dvar("x")], name("x"), [cons(">=", name("x"), num(5)), cons("<=", name("x"), num(3))]), "INFEASIBLE"),
        (model([dvar("x")], name("x"), [cons(">=", name("x"), num(1))], sense="maximize"), "UNBOUNDED"),
    ],
)
def test_failed_solves_report_their_status(ast, status):
    out = solve(ast)
    assert out["status"] == status
    assert out["objective_value"] is None
    assert list(out) == ["status", "message", "objective_value"]


def test_second_generate_code_returns_the_same_text_without_rebuilding():
    gen = SciPyCSCCodeGenerator(lp(var_type="int+"))
    first = gen.generate_code()
    lines = gen.scipy_code_lines
    assert gen.generate_code() == first
    assert gen.scipy_code_lines == lines
    assert gen.var_names == ["x", "y"]


@pytest.mark.parametrize("pname", ["sense", "c", "bounds", "print", "time", "lambda", "None"])
def test_data_names_that_would_rebind_program_names_leave_the_program_intact(pname):
    ast = model([{"type": "parameter_external", "name": pname}, dvar("x")], name("x"),
                [cons(">=", name("x"), name(pname))])
    assert solve(ast, {pname: 3})["objective_value"] == 3


def test_names_the_solve_block_binds_later_are_fine_for_data():
    ast = model([{"type": "parameter_external", "name": "i"}, dvar("x")], name("x"),
                [cons(">=", name("x"), name("i"))])
    assert solve(ast, {"i": 3})["objective_value"] == 3


def test_generation_that_failed_is_not_run_twice():
    gen = SciPyCSCCodeGenerator(model([dvar("x")], name("x"), [cons(">=", name("x"), name("missing"))]))
    with pytest.raises(SemanticError):
        gen.generate_code()
    # a second run would write the header and the columns again
    with pytest.raises(RuntimeError, match="make a new generator"):
        gen.generate_code()
