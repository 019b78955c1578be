"""Random models over the corners of the language that models written by scripts reach: names that
meet once flattened (x_1 beside x[1], names the generated program uses), ranges that depend on an
outer iterator, long flat sums and bounds written as expressions. Each is solved through zemra and,
independently, as a matrix built from the same random numbers with scipy.optimize.milp."""

import math
import random

import pytest

from opl_files import milp_optimum, outcome, run

N_MODELS = 120
# Parameter names a script may well choose, among them names of the generated program and keywords.
NAMES = ["n", "c", "np", "lambda", "A_ub", "bounds", "sense", "from", "cost", "print"]


class Corners:
    def __init__(self, seed):
        rng = self.rng = random.Random(seed)
        self.decls, self.data, self.cons = [], [], []
        self.lb, self.ub, self.integral, self.keys = [], [], [], []
        self.rows, self.obj = [], {}
        names = rng.sample(NAMES, 2)
        self.nname, self.cname = names
        self.n, self.k = rng.randint(2, 4), rng.randint(0, 2)
        self.R = list(range(-self.k, self.n))  # -k .. n-1

    def column(self, key, kind, lo, hi):
        self.keys.append(key)
        self.integral.append(1 if kind == "int" else 0)
        self.lb.append(lo)
        self.ub.append(hi)
        return len(self.keys) - 1

    def declare(self):
        rng, k, nn = self.rng, self.k, self.nname
        self.decls.append(f"int {nn} = ...;")
        self.data.append(f"{nn} = {self.n};")
        bound = rng.choice([f"(-{k})..({nn} - 1)", f"-({k})..{nn} - 1", f"(0 - {k})..maxl({nn} - 1, -{k})",
                            f"-{k}..(({nn}) - (1))"])
        self.decls.append(f"range R = {bound};")
        self.costs = {e: rng.randint(-4, 5) for e in self.R}
        self.decls.append(f"float {self.cname}[R] = ...;")
        self.data.append(f"{self.cname} = [{', '.join(str(self.costs[e]) for e in self.R)}];")
        # x[R] and scalars x_<e> for some elements e >= 0, declared before or after it; y[R][1..2]
        # beside y_<e>[1..2]: their flattened column names meet.
        kind = rng.choice(["int", "float"])
        decls = [f"dvar {kind} x[R];"]
        self.x = {e: self.column(f"x[{e}]", kind, -rng.randint(0, 3), rng.randint(1, 4)) for e in self.R}
        self.xs = {}
        for e in rng.sample([e for e in self.R if e >= 0], rng.randint(1, 2)):
            skind = rng.choice(["int", "float"])
            decls.insert(rng.randint(0, len(decls)), f"dvar {skind} x_{e};")
            self.xs[e] = self.column(f"x_{e}", skind, -rng.randint(0, 2), rng.randint(1, 3))
        self.y, self.ys = {}, {}
        if rng.random() < 0.6:
            decls.append("dvar int+ y[R][1..2];")
            self.y = {(e, j): self.column(f"y[{e}][{j}]", "int", 0, rng.randint(1, 3)) for e in self.R for j in (1, 2)}
            e = rng.choice([e for e in self.R if e >= 0])
            decls.insert(rng.randint(0, len(decls)), f"dvar float+ y_{e}[1..2];")
            self.ys = {(e, j): self.column(f"y_{e}[{j}]", "float", 0, rng.randint(1, 3)) for j in (1, 2)}
        self.decls += decls
        # Bounds as constraints, one per column, written the way each reference reads.
        for e, col in self.x.items():
            self.cons.append(f"x[{e}] <= {self.ub[col]}; x[{e}] >= {self.lb[col]};")
        for e, col in self.xs.items():
            self.cons.append(f"x_{e} <= {self.ub[col]}; -(x_{e}) <= {-self.lb[col]};")
        for (e, j), col in self.y.items():
            self.cons.append(f"y[{e}][{j}] <= {self.ub[col]};")
        for (e, j), col in self.ys.items():
            self.cons.append(f"y_{e}[{j}] <= {self.ub[col]};")

    def ref(self, col):
        return self.keys[col]  # keys are written as the model refers to the column

    def rhs(self, coefs):
        span = sum(abs(v) * max(abs(self.lb[c]), abs(self.ub[c])) for c, v in coefs.items())
        return self.rng.randint(-span // 2 - 1, span // 2 + 1)

    def add_row(self, coefs, op, rhs):
        lo, hi = {"<=": (-math.inf, rhs), ">=": (rhs, math.inf), "==": (rhs, rhs)}[op]
        self.rows.append(({c: v for c, v in coefs.items() if v}, lo, hi))

    def dependent_rows(self):
        """forall(i in R: i >= t) sum(j in i..n - 1) x[j] (+ x_e) op rhs_i, inner range from i."""
        rng = self.rng
        t = rng.choice(self.R)
        e = rng.choice(list(self.xs))
        a = rng.choice([-2, -1, 1, 3])
        op = rng.choice(["<=", ">="])
        form = rng.choice(["(i)..({n} - 1)", "i..{n}-1", "(i + 0)..maxl(i, {n} - 1)"]).format(n=self.nname)
        rhs = {}
        for i in self.R:
            if i < t:
                continue
            coefs = {self.x[j]: 1 for j in self.R if j >= i}
            coefs[self.xs[e]] = coefs.get(self.xs[e], 0) + a
            rhs[i] = self.rhs(coefs)
            self.add_row(coefs, op, rhs[i])
        # The right-hand sides come from data, by position over R.
        name = f"r{len(self.rows)}"
        self.decls.append(f"int {name}[R] = ...;")
        self.data.append(f"{name} = [{', '.join(str(rhs.get(i, 0)) for i in self.R)}];")
        self.cons.append(f"forall(i in R: i >= {t}) sum(j in {form}) x[j] + {a} * x_{e} {op} {name}[i];")

    def long_chain(self):
        """An explicit sum of 40-120 terms with mixed signs over every column."""
        rng = self.rng
        cols = list(range(len(self.keys)))
        coefs, text = {}, []
        for _ in range(rng.randint(40, 120)):
            col = rng.choice(cols)
            a = rng.choice([-3, -2, -1, 1, 1, 2])
            coefs[col] = coefs.get(col, 0) + a
            term = self.ref(col) if abs(a) == 1 else f"{abs(a)} * {self.ref(col)}"
            text.append(("- " if a < 0 else "+ ") + term)
        op = rng.choice(["<=", ">=", "=="] if rng.random() < 0.2 else ["<=", ">="])
        rhs = self.rhs(coefs)
        self.add_row(coefs, op, rhs)
        body = " ".join(text)
        self.cons.append(f"{body[2:] if body.startswith('+') else body} {op} {rhs};")

    def objective(self):
        """sum(i in R) sum(j in -k..i) c[j] * x[j]: x[j] counts once for every i >= j; plus a chain."""
        rng = self.rng
        form = rng.choice(["-{k}..i", "(-{k})..(i)", "(0 - {k})..i"]).format(k=self.k)
        parts = [f"sum(i in R) sum(j in {form}) {self.cname}[j] * x[j]"]
        for j in self.R:
            self.obj[self.x[j]] = self.costs[j] * sum(1 for i in self.R if i >= j)
        for col in range(len(self.keys)):
            if col in self.x.values() and rng.random() < 0.5:
                continue
            a = rng.randint(-3, 3)
            if a:
                parts.append(f"{a} * {self.ref(col)}")
                self.obj[col] = self.obj.get(col, 0) + a
        sense = rng.choice(["minimize", "maximize"])
        return sense, f"{sense} " + " + ".join(parts).replace("+ -", "- ") + ";"

    def build(self):
        self.declare()
        for _ in range(self.rng.randint(1, 2)):
            self.dependent_rows()
        for _ in range(self.rng.randint(1, 2)):
            self.long_chain()
        sense, obj = self.objective()
        model = "\n".join(self.decls) + "\n" + obj + "\nsubject to {\n  " + "\n  ".join(self.cons) + "\n}\n"
        return sense, model, "\n".join(self.data) + "\n"

    def reference(self, sense):
        return milp_optimum(sense, self.obj, self.rows, self.lb, self.ub, self.integral)


def test_odd_corners_match_an_independent_formulation(tmp_path):
    outcomes = {}
    for seed in range(N_MODELS):
        b = Corners(seed)
        sense, model, data = b.build()
        where = f"seed {seed}\n--- model\n{model}--- data\n{data}"
        want_status, want_value = b.reference(sense)
        try:
            result = run(tmp_path, model, data)
        except Exception as e:  # show the model that was refused
            pytest.fail(f"{type(e).__name__}: {e}\n{where}")
        where += f"--- got\n{result}\n--- expected\n{want_status} {want_value}"
        assert result["status"] == want_status, where
        outcomes[want_status] = outcomes.get(want_status, 0) + 1
        if want_status == "OPTIMAL":
            assert result["objective_value"] == pytest.approx(want_value, rel=1e-6, abs=1e-6), where
            # Every variable keeps a column of its own.
            assert len(result["solution"]) == len(b.keys), where
    assert outcomes.get("OPTIMAL", 0) >= N_MODELS // 4 and outcomes.get("INFEASIBLE", 0) >= 5, outcomes


# Small models for the corners a random draw across both generators found wrong, refused or
# crashing. The verdict of each is worked out by hand: (model, data, status, optimum, strict
# pairs the solution must keep apart, columns an honest refusal may name instead of UNBOUNDED).
HAND_CASES = {
    "string_elements_that_read_as_numbers_keyed": (
        '{string} S = {"1", "-1", "07", "b"};\nint p[S] = ...;\ndvar float+ x[S];\n'
        "maximize sum(s in S) p[s] * x[s];\nsubject to { forall(s in S) x[s] <= 1; }\n",
        'p = #["1": 2, "-1": 4, "07": 8, "b": 1]#;\n', "OPTIMAL", 15.0, (), ()),
    "string_elements_that_read_as_numbers_literal": (
        '{string} S = {"1", "-1", "07", "b"};\nint p[S] = [2, 4, 8, 1];\ndvar float+ x[S];\n'
        'maximize p["1"] * x["1"] + p["-1"] * x["-1"] + p["07"] * x["07"] + x["b"];\n'
        "subject to { forall(s in S) x[s] <= 1; }\n", None, "OPTIMAL", 15.0, (), ()),
    # 1 + 2 + 4 = 7: a row of data is added up, not counted
    "constant_row_holds": (
        "int p[1..3] = [1, 2, 4];\ndvar int x;\nminimize x;\n"
        "subject to { x >= 1; x <= 5; sum(i in 1..3) p[i] >= 7; }\n", None, "OPTIMAL", 1.0, (), ()),
    "constant_row_fails": (
        "int p[1..3] = [1, 2, 4];\ndvar int x;\nminimize x;\n"
        "subject to { x >= 1; x <= 5; sum(i in 1..3) p[i] <= 3; }\n", None, "INFEASIBLE", None, (), ()),
    "constant_dexpr": (
        "int p[1..3] = [1, 2, 4];\ndexpr int d = sum(i in 1..3) p[i];\ndvar int x;\nminimize x;\n"
        "subject to { x >= 1; x <= 5; d == 7; }\n", None, "OPTIMAL", 1.0, (), ()),
    # d = 7 holds, so the disjunction holds without x >= 3
    "constant_dexpr_in_a_disjunction": (
        "int p[1..3] = [1, 2, 4];\ndexpr float d = sum(i in 1..3) p[i];\ndvar int x;\nminimize x;\n"
        "subject to { x >= 1; x <= 5; (d >= 7) || (x >= 3); }\n", None, "OPTIMAL", 1.0, (), ()),
    # t.k = 1 gives x[1] + x[2] + x[3], t.k = 2 gives x[2] + x[3]
    "tuple_field_as_range_bound": (
        "tuple T { int k; int w; }\n{T} S = {<1, 2>, <2, 3>};\ndvar int x[1..3];\n"
        "maximize sum(t in S) sum(j in t.k..3) x[j];\n"
        "subject to { forall(i in 1..3) { x[i] >= 0; x[i] <= 1; } }\n", None, "OPTIMAL", 5.0, (), ()),
    "tuple_field_through_a_dexpr_argument": (
        "tuple T { int k; int w; }\n{T} S = {<1, 2>, <2, 3>};\ndvar int x[1..3];\n"
        "dexpr float d[i in 1..3] = sum(j in i..3) x[j];\nmaximize sum(t in S) d[t.k];\n"
        "subject to { forall(i in 1..3) { x[i] >= 0; x[i] <= 1; } }\n", None, "OPTIMAL", 5.0, (), ()),
    "keyed_empty_rows_over_an_empty_set": (
        "{int} E = {};\nint p[1..2][E] = ...;\ndvar int x[1..2];\n"
        "maximize sum(i in 1..2) x[i] + sum(i in 1..2, e in E) p[i][e];\n"
        "subject to { forall(i in 1..2) { x[i] <= 3; x[i] >= 0; } forall(i in 1..2, e in E) x[i] <= p[i][e]; }\n",
        "p = #[2: [], 1: []]#;\n", "OPTIMAL", 6.0, (), ()),
    # x[a][b_c] and x[a_b][c] meet once joined by underscores
    "names_that_meet_inside_one_variable": (
        '{string} A = {"a", "a_b"};\n{string} B = {"c", "b_c"};\ndvar float+ x[A][B];\n'
        'maximize sum(a in A, b in B) x[a][b] + x["a"]["b_c"];\n'
        'subject to { forall(a in A, b in B) x[a][b] <= 1; x["a_b"]["c"] <= 0.5; }\n', None, "OPTIMAL", 4.5, (), ()),
    "keyed_rows_over_a_range_with_an_expression_bound": (
        'int n = ...;\nrange R = 1..n - 1;\n{string} S = {"a", "b"};\nint q[S][R] = ...;\ndvar int+ x[S][R];\n'
        "maximize sum(s in S, r in R) q[s][r] * x[s][r];\nsubject to { forall(s in S, r in R) x[s][r] <= 1; }\n",
        'n = 3;\nq = #["b": [3, 4], "a": [1, 2]]#;\n', "OPTIMAL", 10.0, (), ()),
    # the keyed data filters the inner sum: q[1][2] = -1 leaves x[1][2] out
    "keyed_data_in_an_inner_filter": (
        "int n = 3;\nrange R = 1..n - 1;\nint q[1..2][R] = ...;\ndvar int+ x[1..2][R];\n"
        "maximize sum(k in 1..2) sum(l in R: q[k][l] >= 1) q[k][l] * x[k][l] - x[1][2];\n"
        "subject to { forall(k in 1..2, l in R) x[k][l] <= 1; }\n",
        "q = #[2: [2, 3], 1: [1, -1]]#;\n", "OPTIMAL", 6.0, (), ()),
    # keyed rows over a range with parenthesised bounds, read in the inner filter
    "keyed_rows_in_an_inner_filter_over_a_parenthesised_range": (
        "range R = (0)..(1);\nint q[R][1..2] = #[1: [2, 3], 0: [1, -1]]#;\ndvar int+ x[R][1..2];\n"
        "maximize sum(k in R) sum(l in 1..2: q[k][l] >= 1) q[k][l] * x[k][l] - x[0][2];\n"
        "subject to { forall(k in R, l in 1..2) x[k][l] <= 1; }\n", None, "OPTIMAL", 6.0, (), ()),
    # at least two of three y reach 1: the count is integral, so > is exact
    "strict_count_over_continuous_columns": (
        "range I = 1..3;\ndvar float+ y[I];\nminimize sum(i in I) y[i];\n"
        "subject to { forall(i in I) y[i] <= 2; sum(i in I) (y[i] >= 1) > 1; }\n", None, "OPTIMAL", 2.0, (), ()),
    "strict_count_below": (
        "range I = 1..3;\ndvar float+ y[I];\nminimize sum(i in I) y[i];\n"
        "subject to { forall(i in I) { y[i] <= 2; y[i] >= 0.5; } sum(i in I) (y[i] >= 1) < 2; }\n",
        None, "OPTIMAL", 1.5, (), ()),
    "dexpr_over_tuples_called_with_a_tuple_literal": (
        "tuple T { int id; int w; }\n{T} S = {<1, 2>, <2, 5>};\ndvar int+ x[S];\n"
        "dexpr float d[t in S] = t.w * x[t];\nmaximize d[<2, 5>] + d[<1, 2>];\n"
        "subject to { forall(t in S) x[t] <= 1; }\n", None, "OPTIMAL", 7.0, (), ()),
    "empty_forall_body": (
        "range I = 1..3;\ndvar int+ x[I];\nminimize sum(i in I) x[i];\n"
        "subject to { forall(i in I) { } forall(i in I) x[i] >= 1; }\n", None, "OPTIMAL", 3.0, (), ()),
    # the infimum 0 is not attained: any optimum keeps x and y apart
    "continuous_not_equal_over_a_span_of_ten": (
        "dvar float+ x;\ndvar float+ y;\nminimize x + y;\nsubject to { x <= 10; y <= 10; x != y; }\n",
        None, "OPTIMAL", 0.0, (("x", "y", "!="),), ()),
    "continuous_negated_comparison_over_a_span_of_1e4": (
        "dvar float+ x;\ndvar float+ y;\nminimize x + y;\nsubject to { x <= 10000; y <= 10000; !(x >= y); }\n",
        None, "OPTIMAL", 0.0, (("x", "y", "<"),), ()),
    # the implication over data is false, so the disjunction asks for z[1]
    "implication_over_data_in_a_disjunction": (
        "int n = 4;\ndvar boolean z[0..2];\nmaximize z[2] - z[1];\n"
        "subject to { (z[1] != 0) || ((n > 3) => (n == -1)); }\n", None, "OPTIMAL", 0.0, (), ()),
    # f1 lies on the threshold at x0 = -3, where the implication then fails: x0 = -2 is best
    "continuous_threshold_reached_through_a_large_coefficient": (
        "dvar int x0;\ndvar float f0;\ndvar float f1;\nminimize 3*x0 + 2*f0 + 8.8984375;\nsubject to {\n"
        "  (f1 == -7502.755859375) => (x0 == 0);\n  f1 == 2500*x0 - 2.755859375;\n"
        "  (f0 <= -3.44921875) && (x0 != 0);\n  f0 == -4.44921875;\n"
        "  x0 >= -3; x0 <= 1; f0 <= 10; f0 >= -10; f1 <= 10000; f1 >= -10000;\n}\n", None, "OPTIMAL", -6.0, (), ()),
    "unbounded_integer_model": (
        "dvar int+ u;\ndvar int x;\nmaximize u + x;\nsubject to { x <= 3; x >= 0; }\n",
        None, "UNBOUNDED", None, (), ()),
    # 3 a + 5 b = 7 has no solution in nonnegative integers, though the relaxation is unbounded in u
    "infeasible_integer_model_with_an_unbounded_relaxation": (
        "dvar int u;\ndvar int+ a;\ndvar int+ b;\nmaximize u;\nsubject to { 3 * a + 5 * b == 7; u >= 0; }\n",
        None, "INFEASIBLE", None, (), ()),
    "unbounded_direction_behind_an_implication": (
        "dvar float+ x;\ndvar float+ y;\nmaximize x;\nsubject to { (x >= 10) => (y >= 5); y <= 8; }\n",
        None, "UNBOUNDED", None, (), ("x",)),
}


@pytest.mark.parametrize("solver", ["scipy", "gurobi"])
@pytest.mark.parametrize("name", list(HAND_CASES))
def test_found_corners_by_hand(tmp_path, name, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    model, data, status, optimum, strict, may_name = HAND_CASES[name]
    got, value, solution = outcome(tmp_path, model, data, solver)
    where = f"{solver}: {got} {value} {solution}\n--- model\n{model}--- data\n{data}"
    if status == "UNBOUNDED" and may_name and solver == "scipy" and got not in ("OPTIMAL", "UNBOUNDED"):
        # asking for a bound on the column instead of trusting a default big-M is honest too
        assert any(n in f"{got} {value}" for n in may_name), where
        return
    assert got == status, where
    if optimum is not None:
        # strict forms over continuous columns keep a small margin from the open bound
        assert value == pytest.approx(optimum, abs=1e-3 if strict else 1e-6), where
    for a, b, op in strict:
        va, vb = float(solution[a]), float(solution[b])
        assert (va != vb) if op == "!=" else (va < vb), where


# A parameter and a variable whose flattened names meet (p[1] and p_1, p["a"] and p_a, p[1][2] and
# p_1_2): each reference must reach what it was declared as. (model, optimum worked out by hand)
B01 = "dvar boolean b;\n"
MEETING_NAMES = {
    # p[1] >= 5 holds in the data; read as the column p_1 it would force b = 1
    "parameter_array_beside_scalar_variable_in_rows_and_logic": (
        "int p[1..2] = [6, 7];\ndvar int p_1;\n" + B01 + "minimize p_1 + 10 * b;\n"
        "subject to { p_1 >= 0; p_1 <= 10; forall(i in 1..2) p[i] >= 5; b == (p_1 >= 5); }\n", 0.0),
    "parameter_array_beside_scalar_variable_in_an_implication": (
        "int p[1..2] = [6, 7];\ndvar int p_1;\ndvar int x;\nminimize x + p_1;\n"
        "subject to { p_1 >= 0; p_1 <= 10; x >= 0; x <= 10; (p[1] >= 5) => (x >= 3); }\n", 3.0),
    "variable_array_beside_scalar_parameter_in_a_row": (
        "int p_1 = 3;\ndvar int p[1..2];\nminimize p[1] + p[2];\n"
        "subject to { forall(i in 1..2) { p[i] >= 0; p[i] <= 10; } p[1] + p_1 >= 4; }\n", 1.0),
    "variable_array_beside_scalar_parameter_in_the_objective": (
        "int p_1 = 5;\ndvar int p[1..2];\nminimize p_1 + p[1] + p[2];\n"
        "subject to { forall(i in 1..2) { p[i] >= 0; p[i] <= 3; } p[1] + p[2] >= 1; }\n", 6.0),
    "variable_array_beside_scalar_parameter_in_a_sum": (
        "int p_2 = 5;\ndvar int p[1..3];\nminimize sum(i in 1..3) p[i] + p_2;\n"
        "subject to { forall(i in 1..3) { p[i] >= 0; p[i] <= 4; } sum(i in 1..3) p[i] >= p_2; }\n", 10.0),
    "variable_array_beside_scalar_parameter_in_an_implication": (
        "int p_1 = 6;\ndvar int p[1..2];\nminimize p[1] + p[2];\n"
        "subject to { forall(i in 1..2) { p[i] >= 0; p[i] <= 10; } (p_1 >= 5) => (p[2] >= 3); }\n", 3.0),
    # p_1 >= 5 holds in the data and bounds nothing: not the column of p[1], nor its big-M
    "variable_array_beside_scalar_parameter_in_a_constant_row_and_logic": (
        "int p_1 = 6;\ndvar int p[1..2];\n" + B01 + "minimize p[1] + p[2] + 10 * b;\n"
        "subject to { forall(i in 1..2) { p[i] >= 0; p[i] <= 10; } p_1 >= 5; b == (p[1] >= 1); }\n", 0.0),
    "string_keyed_parameter_beside_scalar_variable": (
        '{string} S = {"a", "b"};\nint p[S] = [6, 9];\ndvar int p_a;\n' + B01 +
        'minimize p_a + 10 * b + p["a"];\n'
        "subject to { p_a >= 0; p_a <= 10; forall(s in S) p[s] >= 5; b == (p_a >= 5); }\n", 6.0),
    "string_keyed_variable_beside_scalar_parameter": (
        '{string} S = {"a", "b"};\nint p_a = 4;\ndvar int p[S];\nminimize sum(s in S) p[s] + p_a;\n'
        'subject to { forall(s in S) { p[s] >= 0; p[s] <= 9; } p["a"] + p["b"] >= p_a; }\n', 8.0),
    "two_dimensional_parameter_beside_scalar_variable": (
        "int p[1..2][1..2] = [[1, 6], [2, 3]];\ndvar int p_1_2;\n" + B01 + "minimize p_1_2 + 10 * b;\n"
        "subject to { p_1_2 >= 0; p_1_2 <= 10; forall(i in 1..2, j in 1..2) p[i][j] >= 1;"
        " b == (p_1_2 >= 1); }\n", 0.0),
    "two_dimensional_variable_beside_scalar_parameter": (
        "int p_1_2 = 4;\ndvar int p[1..2][1..2];\nminimize sum(i in 1..2, j in 1..2) p[i][j] + p_1_2;\n"
        "subject to { forall(i in 1..2, j in 1..2) { p[i][j] >= 0; p[i][j] <= 5; }"
        " sum(i in 1..2, j in 1..2) p[i][j] >= p_1_2; }\n", 8.0),
    # p_1[i] >= 3 bounds p_1's own elements, not the column of p[1]
    "variable_array_beside_variable_array_named_like_its_column": (
        "dvar int p[1..2];\ndvar int p_1[1..2];\n" + B01 + "minimize p[1] + p[2] + 10 * b + p_1[1] + p_1[2];\n"
        "subject to { forall(i in 1..2) { p_1[i] >= 3; p_1[i] <= 10; p[i] >= 0; p[i] <= 10; }"
        " b == (p[1] >= 1); }\n", 6.0),
    # a dexpr and a set named like a column of p
    "dexpr_beside_variable_array": (
        "dvar int p[1..2];\ndexpr int p_1 = 2 * p[2];\nminimize p[1] + p_1;\n"
        "subject to { forall(i in 1..2) { p[i] >= 0; p[i] <= 5; } p[1] + p[2] >= 3; }\n", 3.0),
    "set_beside_variable_array": (
        "{int} p_1 = {2, 3};\ndvar int p[1..3];\nminimize sum(i in 1..3) p[i] + sum(i in p_1) p[i];\n"
        "subject to { forall(i in 1..3) { p[i] >= 0; p[i] <= 5; } forall(i in p_1) p[i] >= 2; }\n", 8.0),
    # the disjunction adds a binary column or_flag_0 before or_flag[0] is read
    "parameter_named_like_a_column_an_encoder_adds": (
        "int or_flag[0..1] = [4, 5];\ndvar int x;\ndvar int y;\nminimize x + y;\n"
        "subject to { x >= 0; x <= 10; y >= 0; y <= 10; (x >= 2) || (y >= 3); x + or_flag[0] >= 6; }\n", 2.0),
}


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("name", list(MEETING_NAMES))
def test_names_that_meet_once_flattened(tmp_path, name, solver):
    model, optimum = MEETING_NAMES[name]
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
        got, value, solution = outcome(tmp_path, model, None, "gurobi")
        result = {"status": got, "objective_value": value}
    else:
        result = run(tmp_path, model)  # the program and the in-memory path, compared
    assert result["status"] == "OPTIMAL", f"{result}\n{model}"
    assert result["objective_value"] == pytest.approx(optimum, abs=1e-6), f"{result}\n{model}"
