"""Draws of logical rows that weigh columns by 1e5..1e8 beside terms of 1e-3, over bounds out to
2e10 or none, and their judge.

Each model has three columns (x1, x2 of any numeric kind, a boolean b1), plain rows that bound
x2 (and x1) wide, often a row that bounds the objective from below near a drawn point, and one or
two logical rows: `(A) || (B)` or `(b1 == v) => (A)`, each comparison with one heavy and one light
term. The judge enumerates the logical alternatives (which side of each `||` holds; the condition
false, or it true and its consequence held) and solves each branch as a plain MILP with gurobipy at
its tightest tolerances, no big-M anywhere: the best branch is the optimum, an unbounded branch
makes the model unbounded, none feasible makes it infeasible."""

import itertools

BIG = [1e5, 1e6, 2e7, 5e7, 1e8, 1.25e8]
SMALL = [0.001, 0.002, 0.005, 0.5, 1]
KINDS = ["float", "int", "int+", "float+"]


def _number(v):
    return str(int(v)) if float(v).is_integer() and abs(v) < 1e16 else repr(float(v))


def _form(terms):
    out = ""
    for k, c in terms.items():
        if c == 0:
            continue
        s = k if abs(c) == 1 else _number(abs(c)) + "*" + k
        out += (("-" if c < 0 else "") + s) if not out else ((" - " if c < 0 else " + ") + s)
    return out or "0"


class Drawn:
    def __init__(self, rng, shape):
        """shape "wide": x2 (and maybe x1) bounded out to 2e10; "far": x2 held at 5 or more only."""
        r = rng
        self.kinds = {"x1": r.choice(KINDS), "x2": r.choice(KINDS), "b1": "boolean"}
        self.plain = []  # (terms, op, side)
        if shape == "wide":
            self.plain.append(({"x2": 1}, "<=", r.choice([1e9, 1e10, 5e9, 2e10])))
            if r.random() < 0.5:
                self.plain.append(({"x2": 1}, ">=", -r.choice([1e9, 1e10, 0, 5])))
            if r.random() < 0.5:
                self.plain.append(({"x1": 1}, "<=", r.choice([1e9, 1e10, 100])))
        else:
            self.plain.append(({"x2": 1}, ">=", r.choice([5, 100, 506, 1000])))
        self.cost = {k: r.choice([0, 0, 1, -1, 0.001, 1e5, 1e6, -1e5]) for k in self.kinds}
        if any(self.cost.values()) and r.random() < 0.7:
            p = {"x1": r.choice([-2, 0, 1, 2, 3]), "x2": r.choice([0, 1, 506, 1000]), "b1": r.choice([0, 1])}
            floor = sum(self.cost[k] * p[k] for k in self.kinds) - r.choice([0, 0.4, 1, 15.3, 100])
            self.plain.append((dict(self.cost), ">=", round(floor, 3)))

        def comparison():
            a, b = r.sample(["x1", "x2"], 2)
            heavy = r.choice(BIG) * r.choice([1, -1])
            light = r.choice(SMALL) * r.choice([1, -1])
            terms = {a: light, b: heavy} if r.random() < 0.8 else {b: heavy}
            p = {"x1": r.choice([-3, -1, 0, 1, 2]), "x2": r.choice([-2, 0, 1, 3, 506])}
            at = sum(c * p[k] for k, c in terms.items())
            side = round(at + r.choice([-1, 0, 1]) * r.choice([0.5, 1, 1e6, 1e8, 1e10]), 3)
            return terms, r.choice(["<=", ">="]), side

        self.logic = []  # ("or", A, B) or ("imp", (column, value), A)
        for _ in range(r.choice([1, 1, 2])):
            if r.random() < 0.5:
                self.logic.append(("or", comparison(), comparison()))
            else:
                self.logic.append(("imp", ("b1", r.choice([0, 1])), comparison()))

    def text(self):
        rows = [f"{_form(t)} {op} {_number(s)};" for t, op, s in self.plain]
        cmp = lambda c: f"{_form(c[0])} {c[1]} {_number(c[2])}"
        for kind, a, b in self.logic:
            rows.append(f"({cmp(a)}) || ({cmp(b)});" if kind == "or" else f"({a[0]} == {a[1]}) => ({cmp(b)});")
        return ("".join(f"dvar {t} {k}; " for k, t in self.kinds.items()) + f"\nminimize {_form(self.cost)};\n"
                "subject to {\n" + "".join(f"  {row}\n" for row in rows) + "}\n")

    def truth(self):
        """("OPTIMAL", value), ("UNBOUNDED", None), ("INFEASIBLE", None), or ("UNSURE", None) where a
        branch ends without a verdict."""
        import gurobipy as gp

        best, unbounded = None, False
        for pick in itertools.product((0, 1), repeat=len(self.logic)):
            with gp.Env(params={"OutputFlag": 0}) as env, gp.Model(env=env) as m:
                for name, v in (("DualReductions", 0), ("NumericFocus", 3), ("FeasibilityTol", 1e-9),
                                ("IntFeasTol", 1e-9), ("OptimalityTol", 1e-9), ("MIPGap", 0), ("MIPGapAbs", 0),
                                ("TimeLimit", 30)):
                    m.setParam(name, v)
                x = {}
                for k, t in self.kinds.items():
                    lb = 0 if t in ("int+", "float+", "boolean") else -gp.GRB.INFINITY
                    x[k] = m.addVar(lb=lb, ub=1 if t == "boolean" else gp.GRB.INFINITY,
                                    vtype=gp.GRB.CONTINUOUS if t.startswith("float") else gp.GRB.INTEGER)

                def row(c):
                    e = gp.quicksum(v * x[k] for k, v in c[0].items())
                    m.addConstr(e <= c[2] if c[1] == "<=" else e >= c[2])

                for c in self.plain:
                    row(c)
                for (kind, a, b), side in zip(self.logic, pick):
                    if kind == "or":
                        row(a if side == 0 else b)
                    elif side == 0:
                        m.addConstr(x[a[0]] == 1 - a[1])
                    else:
                        m.addConstr(x[a[0]] == a[1])
                        row(b)
                m.setObjective(gp.quicksum(v * x[k] for k, v in self.cost.items()), gp.GRB.MINIMIZE)
                m.optimize()
                if m.Status == gp.GRB.OPTIMAL:
                    best = m.ObjVal if best is None else min(best, m.ObjVal)
                elif m.Status == gp.GRB.UNBOUNDED:
                    unbounded = True
                elif m.Status != gp.GRB.INFEASIBLE:
                    return "UNSURE", None
        if unbounded:
            return "UNBOUNDED", None
        return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)


def judged(truth, status, objective, warnings):
    """"right"; "refused" (an ERROR, or a limit, where the optimum is finite); "error" (the same
    where it is not); "warned" (a wrong answer with a warning); else "wrong"."""
    kind, value = truth
    if status == kind and (kind != "OPTIMAL" or (objective is not None and
                                                  abs(objective - value) <= 1e-6 * max(1.0, abs(value)))):
        return "right"
    if status in ("ERROR", "TIME_LIMIT", "ITERATION_LIMIT"):
        return "refused" if kind == "OPTIMAL" else "error"
    return "warned" if warnings else "wrong"
