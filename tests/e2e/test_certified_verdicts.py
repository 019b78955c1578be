"""Verdicts the checks must earn: UNBOUNDED needs a point and a ray as written, INFEASIBLE a proof,
OPTIMAL a bound on the model as written. Each model below came out with a wrong verdict and no
word of doubt on HiGHS (an unbounded LP called infeasible by presolve, an unbounded LP at the
answer's integer choice read as "no point", optima at the default M of models without end, an
integer program called unbounded whose own row bounds the objective). Each is run on zemra.solve
and the exported program (one record for both), on the command, and on Gurobi."""

import json
import re
import subprocess
import sys
from fractions import Fraction

import pytest

from solve_paths import solve_texts

# name: (model, truth as (status, objective), whether HiGHS may refuse it with an ERROR)
CASES = {
    # SciPy's HiGHS presolve calls it infeasible; without presolve it is unbounded
    "LP presolve calls infeasible": ("""dvar float+ a; dvar float+ b; dvar float+ d; dvar float+ y;
maximize a + d;
subject to { a + b - d <= 10; y <= 6*a + 3*b - d - 1; }
""", ("UNBOUNDED", None), False),
    # at the answer's integer choice the LP has no end: a point and a ray, not "no point"
    "LP without end at the integer choice": ("""dvar float+ p; dvar float x; dvar float y;
minimize y;
subject to { p <= 5; y + 5*p >= 4*x; y <= x; (p >= 4) || (p == 1); }
""", ("UNBOUNDED", None), False),
    # b3 = 0 leaves f[2] free to rise; SciPy's HiGHS presolve calls the LP of that integer choice
    # infeasible (its point was read as "no point fits", an ERROR)
    "LP at the integer choice called infeasible by presolve": ("""dvar boolean b1; dvar boolean b2; dvar boolean b3; dvar boolean b4;
dvar int x0; dvar int x1; dvar float+ f[1..2]; dvar float+ f_1;
maximize 2*x0 + 0.001*f[1] + 2*f[2] - f_1 + 1000000*b1 + 5*b2 + 1000000*b3 + 2.5*b4;
subject to {
  x1 <= 3;
  (b3 == 1) => (-x0 + 0.5*x1 == -1.5);
  (b3 == 1) => ((-1000*f_1 - 1000000*f[2] + 2*f[1] - 1000000*b3) != (-6005481));
}
""", ("UNBOUNDED", None), False),
    # b1 = 1 relaxes the row, and x2 falls without end past the default M
    "implication over a free column past the default M": ("""dvar int x2; dvar int+ x3; dvar boolean b1;
minimize 0.001*x2 + x3 + 1000000*b1;
subject to { (b1 == 0) => (0.005*x3 + 100000000*x2 >= 6332200000000); }
""", ("UNBOUNDED", None), False),
    # y == 1e6*x + 0.5 with x past the default M; the far solve fails inside HiGHS
    "tied column past the default M": ("""dvar int+ x; dvar float y;
minimize -0.001*y;
subject to { y - 1000000*x == 0.5; x != 1; }
""", ("UNBOUNDED", None), False),
    # free integer columns, whole coefficients: x0 = x1 + 2*t along whole steps
    "all-integer model without end": ("""dvar int x0; dvar int x1;
minimize x0 - 2*x1;
subject to {
  x0 - 2*x1 != 3;
  (x0 + x1 >= 4) || (3*x0 - x1 <= -7);
}
""", ("UNBOUNDED", None), False),
    # b1 = 1 relaxes the implication, and x2 rises with x1 at 1e3..1e10 steps of x2 to one of x1;
    # the literal choices' bounds "proved" 1599995 optimal (HiGHS called the choice with that ray
    # optimal), and the search for a point to start the ray from (rows of 1e10, no objective) ran
    # out of its time where the choices' own point held
    "ray from the point the literal choices found": ("""dvar int x1; dvar int+ x2; dvar boolean b1;
maximize -x1 + 0.001*x2 + 1000000*b1;
subject to {
  (b1 == 0) => (-50000000*x1 + 0.005*x2 <= -99999998.96);
  (0.001*x1 + 50000000*x2 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 >= 150000000.005) || ((-20000000*x1 + 0.002*x2) >= (100000000.504));
  50000000*x1 - 0.005*x2 - 1000000*b1 >= 246000000;
}

""", ("UNBOUNDED", None), False),
    # the third row bounds the objective; HiGHS calls the model unbounded at every setting, and
    # one choice of the literals so without presolve: that choice's linear relaxation bounds it
    "integer program called unbounded, bounded by its own row": ("""dvar int x1; dvar int x2; dvar boolean b1;
minimize 0.001*x1 + 0.5*x2;
subject to {
  0.005*x1 + 20000000*x2 >= -120000000;
  0.002*x1 - 100000000*b1 - 0.001*x2 <= 0.496;
  0.001*x1 + 0.5*x2 >= -3.176346;
  (0.002*x1 - 100000000*x2 <= 600000000) || (0.002*x2 + 20000000*x1 >= -100000000);
  (b1 == 1) => (0.001*x1 + 100000000*x2 <= -600000000);
}
""", ("OPTIMAL", -3.176), False),
    # b1 = 1 relaxes the row past the default M, and x1 runs up with x2 at 4e4 steps of x1 to one
    # of x2 at least: a ray of whole steps longer than the search first looks for
    "ray of long whole steps past the default M": ("""dvar int x1; dvar int+ x2; dvar boolean b1;
minimize -10*x1 + 100000*x2 + 1000000*b1;
subject to {
  -2 <= x1;
  -20000000*x2 + 0.5*x1 < -99999997.004;
  (b1 == 0) => (0.005*x2 - 20000000*x1 >= -19999998.96);
}
""", ("UNBOUNDED", None), False),
    # HiGHS calls it unbounded and its relaxation, which the default M bounds, has an optimum;
    # b1 = 1 relaxes the implication, and x1 runs down without end
    "unbounded past the default M, its relaxation bounded by it": ("""dvar int x1; dvar float+ x2; dvar int x3; dvar boolean b1;
maximize -10*x1 + 10*x2 + 0.5*x3 - 1000*b1;
subject to {
  x3 >= -5;
  4 >= x3;
  (-1000000*x3 + 20000000*x2 - 0.005*b1) >= (41000000.005);
  (b1 != 0) => (0.002*x3 + 100000000*x1 >= 300000000.008);
  100000000*x2 - 0.005*x1 >= 800000000.01;
}
""", ("UNBOUNDED", None), False),
    # the same over literals: b2 = 1 leaves f2 free, which the default M held in the relaxation
    "unbounded past the default M over literals": ("""dvar boolean b1; dvar boolean b2; dvar int x0; dvar float+ f[1..2]; dvar float+ g;
maximize 2*x0 + f[1] + f[2] - g + 1000000*b1;
subject to {
  x0 >= -2;
  1 >= x0;
  f[1] <= 1000000*b2;
  (b2 != 1) => (3750034.996 <= 10*f[1] - 0.001*f[2] + 1000000*g);
  (b1 == 0) => (b2 == 1);
  (b2 != 1) => (-1000000*g != -9750000);
}
""", ("UNBOUNDED", None), False),
    # HiGHS fails inside its search with every retry's options (z and y climb together without end)
    "integer program HiGHS fails on": ("""dvar int x0; dvar float y; dvar int z;
maximize 3*x0 + 3*z;
subject to {
  x0 >= -4;
  x0 <= 3;
  (y + 0.5*x0 != -3.25) && (1000000*y - 3*z != -2749984.5) && (3*x0 <= -7);
}
""", ("UNBOUNDED", None), False),
    # b1 = 1 relaxes both implications, and x2 falls without end with x1 rising 5e-11 a step; HiGHS
    # calls the relaxation without the default-M rows optimal at -923 (a reduced cost of 1e-8
    # within its tolerance), a "bound" that the far point -500930 beat and that proved it optimal
    "bound that a point as written beats": ("""dvar float+ x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize 10*x1 + 0.5*x2 - 1000*b1 + 1000000*b2;
subject to {
  (x1) >= (0);
  (b1 == 0) => (-1000000*x1 - 0.002*x2 < -250000.008);
  -799999999.02 >= -0.005*x2 - 100000000*x1;
  (b1 == 0) => (-50000000*x2 + 0.002*x1 < 100000000.014);
  -0.001*x1 + 50000000*x2 + 50000000*b1 <= -249000000.008;
}
""", ("UNBOUNDED", None), True),
    # x2 rises without end at a cost of -0.001 beside terms of 5e7: HiGHS calls the model and its
    # relaxation optimal (x2 = 11), a reduced cost within its tolerance
    "ray HiGHS's tolerance hides": ("""dvar int+ x1; dvar int+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 100000*x1 - 0.001*x2 - 10*x3 - 1000*b1 + 1000000*b2;
subject to {
  (x3) >= (-1);
  x3 <= 5;
  50000000*x2 - 50000000*x3 - 0.005*b1 > 251000000.015;
  (b1 == 0) => (-1000000*x1 - 0.5*x3 <= -5000001);
  (100000000*x1 + 0.005*x3 >= 699999999.02) || (-4000000.008 < -1000000*x2 - 0.002*x3);
}
""", ("UNBOUNDED", None), False),
    # x1 falls without end (b1 = 1 relaxes the implication); the repair of the answer's slips
    # ended at a branch HiGHS calls "unbounded or infeasible", left a bare ERROR where no default M
    # is in play, without a search for a ray
    "slip repair ending at a branch without end, no default M": ("""dvar int x1; dvar int x2; dvar int x3; dvar boolean b1;
minimize 0.001*x1 - 0.5*x2 + x3 + 0.5*b1;
subject to {
  x2 >= -4;
  x2 <= 2;
  x3 >= -5;
  x3 <= 1;
  -0.001*x2 - 100000000*x3 < 301000000;
  (b1 == 0) => (-100000000*x2 - 0.005*x1 > 201000000.01);
  -50000000*x1 + 0.5*x3 >= -49999999;
}
""", ("UNBOUNDED", None), False),
    # x1 reaches -1.27e11 where the second alternative holds; the first one's M over that bound
    # is too wide for HiGHS and falls back to the default, and a far model that did not relax it
    # "proved" x1 = -2 (-201004) optimal. On HiGHS the most it can give is the ERROR naming x1.
    "alternative whose bound is too wide for its M": ("""dvar int x1; dvar int x3; dvar boolean b1;
minimize 100000*x1 + x3 - 1000*b1;
subject to {
  x3 >= -4;
  x3 <= 1;
  (100000000*x1 - 0.001*x3 >= -299999998.997) || (20000000.996 < -0.002*x1 + 20000000*x3);
  -1000000*x3 - 0.002*x1 + 50000000*b1 <= 252999999.992;
}
""", ("OPTIMAL", -12699999999599999.0), True),
    # b1 = 1 relaxes the first row by the default M only, which 5e7*x1 passes at x1 = -5: the
    # optimum lies within that M in columns, not in the row's terms, and no far M reached it
    "optimum inside the default M that its row's own terms pass": ("""dvar int x1; dvar int x2; dvar boolean b1;
minimize -0.001*x1 + 100000*x2 - 1000*b1;
subject to {
  (b1 == 0) => ((50000000*x1 + 0.002*x2) >= (50000000.006));
  -20000000*x1 + 0.005*x2 - 1000000*b1 > -22999999.524;
  (b1 == 1) => (0.001*x1 - 100000000*x2 <= -300000000.005);
}
""", ("OPTIMAL", 299000.005), False),
    # called infeasible, the warning blaming values past the default M: at b1 = 1 the reified
    # row's 1e6*x2 (x2 = 293007) passes its M, which cut off every point
    "infeasible only through a reified row's M": ("""dvar int x1; dvar int+ x2; dvar boolean b1;
minimize -x1 + 0.001*x2;
subject to {
  b1 == (1000000*x2 - 0.001*x1 >= 4000000.001);
  -x1 + 0.001*x2 >= -2.993;
  1000000*x1 - 0.001*x2 - 50000000*b1 > 245000000.998;
}
""", ("OPTIMAL", -2.993), False),
    "infeasible only through the M of a reified row and an alternative": ("""dvar int+ x1; dvar int x2; dvar boolean b1; dvar boolean b2;
maximize -0.5*x1 + 0.5*x2 - 1000*b1;
subject to {
  b1 == (-50000000*x1 - 0.001*x2 <= -500000000.002);
  ((0.005*x1 + 20000000*x2) > (80000000.015)) || (50000000*x2 - 0.5*x1 > -149000003);
  100000003.496 < 0.5*x1 + 100000000*x2 - 20000000*b2;
  -0.5*x1 + 0.5*x2 - 1000*b1 <= -4996;
  100000000*x2 + 0.001*x1 >= 200000000.006;
}
""", ("OPTIMAL", -4996.0), False),
    "infeasible only through the M of an alternative and an implication": ("""dvar int x1; dvar int x2; dvar int+ x3; dvar boolean b1; dvar boolean b2;
minimize 0.5*x1 + 10*x2 + 0.5*x3 - 1000*b1 + 0.5*b2;
subject to {
  (-0.5*x3 + 50000000*x2 >= 50999999) || (-0.002*x2 - 100000000*x1 >= -200000000.008);
  100000000*x2 + 0.002*x1 + 50000000*b1 < 601000000.008;
  (b1 == 0) => (-100000000*x3 + 0.002*x2 > -499999999.996);
  0.5*x1 + 10*x2 + 0.5*x3 - 1000*b1 + 0.5*b2 >= 3981;
}
""", ("OPTIMAL", 3981.0), False),
    # without the rows written with the default M, SciPy's HiGHS presolve calls the model
    # infeasible where x1 = 2, x2 = -5, b1 = 1 holds; that verdict was taken as the proof
    "infeasible by presolve without the default M's rows": ("""dvar int x1; dvar int x2; dvar boolean b1;
minimize -10*x1 + 100000*x2 + 1000000*b1;
subject to {
  1999998.997 > -1000000*x1 - 0.001*x2;
  0.997 <= -20000000*x2 - 0.001*x1;
  -10*x1 + 100000*x2 + 1000000*b1 >= 499973;
  (-59999998.99 > -0.002*x2 - 20000000*x1) || ((-20000000*x1 - 0.002*x2) > (-40000001.006));
  (399999998.995 > 100000000*x2 - 0.001*x1) || (-0.001*x1 + 50000000*x2 >= 50000000.003);
}
""", ("OPTIMAL", 499980.0), False),
    # x1 rises without end under the first alternative; the answer HiGHS gives at the default M
    # repairs, solved again without presolve too, to a branch it calls "unbounded or infeasible",
    # which was the answer, a bare ERROR
    "slip repair ending at a branch without end": ("""dvar int x1; dvar int x2; dvar boolean b1;
minimize -10*x1 - 0.001*x2 - 1000*b1;
subject to {
  (-0.005*x2 + 1000000*x1 >= 5000000.025) || (0.001*x1 + 1000000*x2 < 2000000.493);
  1000000*x1 + 0.005*x2 >= -3000000.02;
}
""", ("UNBOUNDED", None), False),
    # the far check finds x = 5, y = 5000000.25 past the default M and cannot prove it, which was
    # an ERROR; each choice of the literals, solved without their rows, proves it
    "optimum past the default M proven choice by choice": ("""dvar int x; dvar float y; dvar int u;
maximize 0.001*y + x + 1000*u;
subject to {
  (y) == (1000000*x + 0.25);
  (u) >= (0);
  (u) <= (1);
  (y < 2000000.5) => (u == 0);
  (y <= 2999999) || (x + u <= 5);
  y >= 2000000;
}
""", ("OPTIMAL", 5005.00025), False),
    # with both literals at 0, HiGHS's presolve ends at x1 = -2 (-1038) with its bound claimed there,
    # and a proof choice by choice that took that bound called -1038 optimal
    "choice whose presolve claims a worse optimum": ("""dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize -x1 + 10*x2 + 1000000*b1 - 1000*b2;
subject to {
  -1000000*x1 + 20000000*x2 + 0.5*b2 > -80999996.5;
  -0.5*x1 - 1000000*x2 > 1.5;
  b1 == (0.005*x2 + 100000000*x1 >= 401000000.025);
  b1 == (20000000*x1 + 0.002*x2 <= -59999999.998);
}
""", ("OPTIMAL", -1040.0), False),
    # every choice of the alternative's literal is infeasible within the default M, whose M is
    # too small for its own 1e8 terms; the choices solved without those rows "proved" 0.499, where
    # x1 rises without end beside x2 rising 1 per 2e8 steps of it
    "choices' optimum that a ray refutes": ("""dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b2;
maximize 0.001*x1 - 0.001*x2 - 1000*b1 + 0.5*b2;
subject to {
  (-20000000*x1 - 0.005*x2 > -40000000.975) || (-0.005*x2 - 100000000*x1 < -398999999.995);
  50000000*x1 + 0.002*x2 > -50000000.992;
  -1000000*x2 + 0.005*x1 <= -4000000.02;
}
""", ("UNBOUNDED", None), False),
    # x2 = -10000000205, past what HiGHS searches of an integer column: it calls the model
    # infeasible with presolve and without (its relaxation "unknown"); on HiGHS an ERROR that
    # shows the point is the most it can give
    "integer program called infeasible, its point past 2e9": ("""dvar float x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize -0.001*x1 - 10*x2 + 0.5*b1;
subject to {
  -0.001*x1 - 10*x2 + 0.5*b1 >= 8.995;
  349999998.975 >= 100000000*x1 + 0.005*x2;
  (b1 == 0) => (-1000000*x1 + 0.002*x2 <= -3250000.004);
  (-175000000.99 > 0.002*x2 + 100000000*x1) || (0.5*x1 - 20000000*x2 > 99999999.75);
  x1 >= 4;
}
""", ("OPTIMAL", 100000002049.996), True),
    # b3 = 1 ties f[1] to 1000*(2.5*x0 + 1000000*f[2] - 1999998.498), below -5e14 with f[2] below
    # -500005, and the objective falls without end as f[2] falls; rows whose terms reach 5e11
    # cannot be met to HiGHS's tolerances, and it calls the model infeasible
    "integer program called infeasible, its columns held past 5e14": ("""dvar boolean b1; dvar boolean b2; dvar boolean b3; dvar boolean b4; dvar int x0; dvar float f[1..2]; dvar float+ f_1;
minimize -x0 + 0.001*f[1] - f[2] + f_1 + 2.5*b1 + 5*b2 + 5*b3;
subject to {
  (x0) >= (-2);
  x0 <= 2;
  (!(b3 == 0)) => (1999998.498 == 2.5*x0 + 1000000*f[2] - 0.001*f[1]);
  (b3 == 0) => (1000*f[1] >= -1500);
  f_1 <= 2.5*b4;
  (!(b3 == 0)) => (-0.002*f[2] > 1000.01);
  10 >= f_1;
  (!(b3 == 1)) => (b1 == 0);
  (b3 == 0) => (-f[1] - 0.5*x0 == 6);
  (b3 == 0) => (-3*f_1 <= -17.25);
  (b3 != 0) => (!(b1 == 0));
  (2*f[1] >= 3) => (b2 == 0);
}
""", ("UNBOUNDED", None), False),
    # the same tie without the default M, the objective bounded (x0 = -2, f[2] = -500005.005):
    # HiGHS calls it infeasible; an ERROR that shows a point is the least it may give
    "integer program called infeasible, bounded, its columns held past 5e14": ("""dvar int x0; dvar float f[1..2];
minimize x0 - f[2];
subject to {
  -2 <= x0; x0 <= 2;
  1999998.498 == 2.5*x0 + 1000000*f[2] - 0.001*f[1];
  -0.002*f[2] >= 1000.01;
}
""", ("OPTIMAL", 500003.005), True),
    # only x2 >= 1639999206 meets the second alternative beside the fourth row (x1 then pinned at
    # -0.609999801); HiGHS calls that literal choice infeasible with presolve and without, though
    # the optimum of its linear relaxation is whole there
    "literal choice called infeasible, its relaxation's optimum whole": ("""dvar float x1; dvar int+ x2; dvar boolean b1;
minimize 0.5*x1 + 0.5*x2;
subject to {
  (-0.005*x2 - 20000000*x1 > 70000000.461) || (1000000*x1 - 0.001*x2 <= -2249999.007);
  -100000000*x1 - 100000000*x2 + 0.001*b1 <= 251000000.002;
  (b1 != 1) => (1000000*x1 - 0.001*x2 > -4000001.008);
  -3999999.99 <= 20000000*x1 + 0.005*x2;
  0.5*x1 + 0.5*x2 >= 6.5;
}
""", ("OPTIMAL", 819999602.695), False),
    # the default M cuts off the optimum (-102995 at x1 = -1, x3 = 299); the far check finds it but
    # cannot prove it, the third row bounding the objective only at -102996: a bounded model, so the
    # point is the answer with a warning, not an ERROR saying the model may have no end
    "optimum past the default M in a model its own row bounds": ("""dvar int x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 100000*x1 - x2 - 10*x3 + 0.5*b1 - 1000*b2;
subject to {
  x2 >= 0;
  x2 <= 5;
  100000*x1 - x2 - 10*x3 + 0.5*b1 - 1000*b2 >= -102996;
  -0.001*x1 + 50000000*x3 >= -148999999.997;
  b2 == (-0.005*x1 - 20000000*x2 < -1.005);
}
""", ("OPTIMAL", -102995.0), False),
    # HiGHS calls it unbounded, and no ray holds: x1 falls only to -599999995 (its first row), far
    # past the default M of the disjunction, whose first alternative holds there
    "called unbounded without a ray, its optimum past the default M": ("""dvar int x1; dvar int+ x2; dvar boolean b1;
maximize -10*x1 + x2 - 1000*b1;
subject to {
  (100000000*x2 - 0.5*x1) < (299999997.996);
  (50000000*x2 + 0.001*x1 < 100000001) || (-0.5*x2 + 1000000*x1 >= -5000005.5);
  (b1 == 1) => (100000000*x1 + 0.002*x2 < 200000000.004);
}
""", ("OPTIMAL", 5999999950.0), False),
    # x1 = 3, x2 = 7 meets the first alternative's threshold exactly, which `>` rules out; Gurobi's
    # encoding read it `>= 7e-10` (the constant -150000000.007 as stored lies that far off its grid
    # of 0.001) and answered 700003
    "strict comparison on a grid whose constant a double cannot hold": ("""dvar int x1; dvar int+ x2; dvar boolean b1; dvar boolean b2;
minimize x1 + 100000*x2 + 1000000*b1 + 0.5*b2;
subject to {
  -1 <= x1;
  x1 <= 3;
  (b1 != 1) => (50000000*x1 - 0.001*x2 > -1.005);
  -100000000*x2 - 0.001*x1 - 50000000*b1 >= -1150000000;
  (50000000*x1 + 0.001*x2 > 150000000.007) || (20999996.5 < -0.5*x2 - 20000000*x1);
}
""", ("OPTIMAL", 800003.0), False),
    # the objective's own row bounds it at -62.5; HiGHS called the model unbounded, no ray holds,
    # and the literal choices give -70 (the optimum) without a bound that proves it: the point,
    # with a warning, not "unbounded"
    "called unbounded, the objective's own row bounding it": ("""dvar int+ x1; dvar int x2; dvar int+ x3; dvar boolean b1;
maximize 10*x1 + 10*x2 - 10*x3 + 0.5*b1;
subject to {
  b1 == (-0.005*x3 + 1000000*x2 <= -1999999.025);
  10*x1 + 10*x2 - 10*x3 + 0.5*b1 <= -62.5;
  100000000*x1 - 0.005*x2 < 900000000.481;
  (200000000.008 < 0.002*x3 + 50000000*x2) || (50000000*x2 - 0.5*x1 >= 50999998.5);
  50000000*x2 - 0.005*x3 - 100000000*b1 > 201000000;
}
""", ("OPTIMAL", -70.0), False),
    # y = 2000000 at x = 8 lies past the default M; the choice of the literals whose only point is
    # zero had no bound (linprog gives none at a point of zero), so the choices proved nothing
    "literal choice whose only point is zero": ("""dvar int+ x; dvar float y; dvar boolean b;
maximize 0.001*y + 1000*x - 5*b;
subject to {
  y - 250000*x == 0;
  (b == 1) == (y > 1);
  (y == 0) || (x <= 8.5);
}
""", ("OPTIMAL", 9995.0), False),
    # x1 rises by 2.5e10 for each step of x2: the search for a ray, scaled to its least fall, found
    # x2 at 4e-14, whole within the tolerance, and its rounding to 0 broke the ray ("the linear
    # relaxation has an optimum, so the problem is not unbounded", an ERROR)
    "ray whose integer step the tolerance passed for zero": ("""dvar float x1; dvar int+ x2; dvar boolean b1;
minimize -0.001*x1 + 0.001*x2 + 0.5*b1;
subject to {
  (b1 == 1) => (-249998.996 < 1000000*x1 + 0.002*x2);
  -0.002*x1 + 50000000*x2 >= 50000000.996;
  -100000000*x2 + 20000000*x1 + 0.5*b1 >= -510000000;
}
""", ("UNBOUNDED", None), False),
    # x2 = -4, x3 = 363999998, b1 = 1 holds, and x3 rises without end; Gurobi's search for a point
    # beyond its first answer called that row infeasible with presolve, blessing 1100000.05
    "unbounded, the point beyond the answer missed by presolve": ("""dvar float x1; dvar int x2; dvar int x3; dvar boolean b1;
minimize -x1 + 100000*x2 - 100000*x3 - 1000*b1;
subject to {
  1000002.5 <= -0.5*x2 - 20000000*x1;
  (b1 == 0) => (20000000*x3 + 0.5*x2 <= -99999997.004);
  20000000*x2 + 0.5*x3 - 1000000*b1 >= 100999999;
  b1 == (-0.5*x1 + 50000000*x2 < -150000000.5);
}
""", ("UNBOUNDED", None), False),
    # x2 falls by 1e9 for each step of x1 and 1e10 of x3 (b2 = 0): Gurobi found no optimum under
    # the bound its better point showed (it called those rows infeasible, that point meeting them)
    "unbounded, the rows under the better point's bound called infeasible": ("""dvar int x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize -x1 + 100000*x2 + 0.001*x3 + 0.5*b1 - 1000*b2;
subject to {
  x1 <= 0;
  -0.001*x2 + 1000000*x1 - 50000000*b1 <= -53000000.001;
  -20000000*x1 + 0.002*x3 <= 0.486;
  (b2 == 1) => (0.002*x2 - 100000000*x3 <= 300000000.504);
}
""", ("UNBOUNDED", None), False),
    # x1 falls without end (b1 = 1, its long flat sum 1); Gurobi's search for a point beyond its
    # answer ended with one that breaks the model as written, which proved nothing either way (an
    # ERROR)
    "unbounded, the search beyond the answer ending at a broken point": ("""dvar int x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 0.5*x1 - x2 + 0.5*x3;
subject to {
  x3 >= -5;
  x3 <= 6;
  (b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 + b1 - b1 == 0) => (1.5 <= 0.5*x3 - 20000000*x1);
  -100000000*x2 + 100000000*x3 + 0.001*b2 > -99999999.995;
  0.005*x3 + 20000000*x1 < 40000000.025;
}
""", ("UNBOUNDED", None), False),
    # x1 past 1e11 (with x3 = -3, b1 = 1) starts a ray along x1; the search below Gurobi's answer
    # 17 called that region "infeasible or unbounded", which nothing followed up
    "unbounded past 1e11, the search below the answer not followed up": ("""dvar int x1; dvar int x2; dvar int x3; dvar boolean b1;
minimize -0.5*x1 + 0.5*x2 + 10*x3;
subject to {
  -4 <= x2;
  x2 <= 1;
  (-100000000*x1 + 0.002*x2 >= -300000000.006) || (150000000.995 <= -50000000*x3 + 0.001*x1);
  (-0.001*x1 - 20000000*x3 - 20000000*b1) < (-59999999.502);
  (!(b1 == 1)) => (0.005*x1 - 1000000*x3 <= -999999.98);
}
""", ("UNBOUNDED", None), True),
    # x1 falls without end, x2 a step for each 5e8 of x1; a row our encoding scaled to 5e10*x1
    # beside x2 let HiGHS call the linear relaxation optimal and the ray search left x3 at 0 where
    # 5e7*x3 must meet 0.005*x2 (OPTIMAL -1224999.498 without a word)
    "unbounded, its ray past 1e8 steps beside a row scaled to 5e10": ("""dvar int x1; dvar int x2; dvar float+ x3; dvar boolean b1; dvar boolean b2;
maximize -0.001*x1 + 100000*x2 - 100000*x3 - 1000*b1 + 0.5*b2;
subject to {
  (x1) <= (0);
  -412499999.499 >= -50000000*x3 - 0.005*x2;
  -0.002*x1 + 1000000*x2 <= -3999999.994;
  b1 == (-0.002*x2 - 100000000*x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 < 1000000.008);
}
""", ("UNBOUNDED", None), False),
    # b[1] = b[2] = 1 is the only choice, with f[2] near -9e9; HiGHS called that choice, without
    # the rows its literals relax, infeasible with presolve and without (INFEASIBLE without a word)
    "choice of the literals called infeasible, its point at -9e9": ("""dvar boolean b[1..2]; dvar int x0; dvar int x1; dvar float f[1..2]; dvar float+ f_1;
maximize 0.5*x0 + 0.001*x1 + 0.001*f[1] + f[2] + 0.001*f_1 + 2.5*b[1] + 2.5*b[2];
subject to {
  -1 <= x0;
  3 >= x0;
  x1 >= -2;
  x1 <= 1;
  f_1 <= 100;
  (!(b[2] == 1)) => (b[1] == 1);
  (b[1] == 0) => (b[2] != 1);
  forall(j in 1..1) (b[j] == 1) => (b[j+1] == 1);
  (b[1] == 1) => (-1000000*x1 - 1000000*f[2] != -1750000);
  (b[1] == 1) => (-0.001*f[2] + 1000*x0 + 1000000*f[1] == 4249000.002);
  (b[1] == 1) => (10*x1 + 10*f[1] + 2*b[1] <= -32.5);
  (b[1] == 1) => (-4741249 == 1000000*f[1] + 1000*f_1);
}
""", ("OPTIMAL", -8987248995.503741), False),
    # x2 rises without end (b1 = 0, the `||`'s first side); the ray of the model without the rows
    # written with the default M also let x3 fall through both sides of the `||` (an ERROR)
    "unbounded, the first ray found breaking both sides of an `||`": ("""dvar float x1; dvar int x2; dvar int x3; dvar boolean b1;
maximize x1 + 0.5*x2 - 0.5*x3 + 0.5*b1;
subject to {
  b1 == (76000000.001 < -0.001*x2 + 100000000*x1);
  (1000000*x3 + 0.001*x2 >= -1999999.505) || (20000000*x3 - 0.001*x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 + x1 - x1 >= -99999998.996);
  -50000000*x1 - 0.005*x3 + 50000000*b1 >= -37499999.529;
}
""", ("UNBOUNDED", None), False),
    # f[1] rises without end with b[1] = 1, b[2] = 0; the ray of the model without the rows written
    # with the default M asked b[1] = 0, which the logical rows forbid there (an ERROR)
    "unbounded, the first ray found asking literals the logic forbids": ("""dvar boolean b[1..2]; dvar int x0; dvar float f[1..2]; dvar float+ f_1;
maximize x0 + f[1] + 0.5*f[2] - f_1 - 3*b[1];
subject to {
  x0 >= -2;
  x0 <= 2;
  (b[2] == 1) => (-10*f_1 + f[2] >= -95.75);
  (!(b[1] == 0)) => (-1000000*f[2] + f[1] + 1000000*f_1 == 7750001.75);
  (b[2] == 1) => (-10*f_1 - 3*f[1] - f[2] - 10*b[2] == -15);
  (-3.25 <= f[1]) => (b[2] == 0);
  (b[2] == 0) => (b[1] == 1);
  (!(b[1] == 0)) => (0.002*f[2] + 2*f_1 + 1000000*f[1] > -1499998.004);
  (!(b[1] == 0)) => (1000*f[1] - 1000*f[2] + 3*f_1 <= 3751.25);
}
""", ("UNBOUNDED", None), False),
    # the objective's own row holds it at -503999.723; HiGHS failed ("Solve error") in a branch of the
    # repair of its first answer's slips, and the answer was given up for that bare ERROR
    "HiGHS failing in the repair of the first answer": ("""dvar float x1; dvar int x2; dvar int x3; dvar boolean b1;
minimize 0.5*x1 - 100000*x2 + 0.001*x3 - 1000*b1;
subject to {
  (x3) >= (-3);
  x3 <= 2;
  0.5*x1 - 100000*x2 + 0.001*x3 - 1000*b1 >= -503999.723;
  (b1 == 0) => ((-0.5*x3 - 20000000*x1) < (-24999999.004));
  ((0.005*x1 + 50000000*x3) < (999999.988)) || (-0.5*x1 - 100000000*x3 > -100000000.129);
  0.005*x3 + 50000000*x2 - 100000000*b1 <= 149999999.01;
}
""", ("OPTIMAL", -503999.723), False),
    # the optimum 31.004 lies at x2 and -x3 near 9e11: its objective summed plainly gave 31.00390625,
    # below the model's own row (objective >= 31.004)
    "objective summed at columns near 9e11": ("""dvar int x1; dvar int+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 0.001*x1 + 10*x2 + 10*x3 + 0.5*b1;
subject to {
  -100000000*x3 - 0.002*x2 >= 399999998.988;
  (0.5*x2 + 50000000*x1 <= 100000003) || (-148999999 <= 50000000*x1 + 0.5*x2);
  0.001*x1 + 10*x2 + 10*x3 + 0.5*b1 >= 31.004;
}
""", ("OPTIMAL", 31.004), False),
    # the objective's own row bounds it; HiGHS called the linear relaxation unbounded (beside a row
    # our encoding scaled to 5e10*x2) and neither it nor the integer program shows a ray (UNBOUNDED,
    # with the note that no ray was found)
    "called unbounded where no ray of the relaxation either": ("""dvar int x1; dvar int+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize -x1 - 10*x2 - 0.5*x3 + 1000000*b1 - 1000*b2;
subject to {
  x3 >= -4;
  x3 <= 5;
  (600999999.996 >= 0.002*x1 + 100000000*x2) || (0.002*x3 + 1000000*x1 <= -2000000);
  -x1 - 10*x2 - 0.5*x3 + 1000000*b1 - 1000*b2 >= -1997997.846;
  x1 >= 2;
  (b1 == 1) => (150000000 > 0.5*x1 + 50000000*x3);
  (1000000*x1 + 100000000*x3 + 0.005*b2) < (394999999.005);
  -0.5*x3 + 1000000*x1 + 1000000*b1 <= 7999997;
}
""", ("OPTIMAL", -1068.5), False),
    # z past 1e9 beside the default M: the choices of the literals prove 1499998520, their integer
    # columns within 2e9 below that bound in every choice with points there, yet the rows' reach of
    # z past 2e9 elsewhere voided that proof (an ERROR)
    "choices proven where z reaches past 2e9 only above their bound": ("""dvar int x0; dvar int x1; dvar int x2; dvar int z;
maximize x0 + 3*x1 + x2 + 3*z;
subject to {
  0 <= x0;
  1 >= x0;
  (x1) >= (-2);
  3 >= x1;
  x2 >= -3;
  x2 <= 3;
  ((10*x2 < -19) && (-2 == x2)) || ((-2.5*x1 == -1) && (-0.5*x2 - 1000*x0 != -999));
  ((-0.5*x0 - 0.001*z <= -0.504) && (2000000.992 <= -0.002*z + 1000000*x1)) || ((1.006 == -0.002*z) && (3*x1 < 3));
  !((-1000000*x0 <= -1) && (0.5*z + 0.005*x0 < 0.5) && (-0.001*x0 - 2.5*x2 > -1.501) && (1000000*x1 + x0 <= 2000000));
}
""", ("OPTIMAL", 1499998520.0), False),
    # the choices prove 400050; HiGHS fails (status Not Set) on the LP that asks how far x2 falls
    # below that bound in one choice, and (status Unknown) without presolve on the one that finds
    # no point below it in another: no point lies past 2e9 either way
    "choices proven where HiGHS fails on the reach of an integer": ("""dvar int x1; dvar int x2; dvar boolean b1;
minimize -100000*x1 - 10*x2 + 0.5*b1;
subject to {
  0.005*x1 + 100000000*x2 <= -499999998.98;
  b1 == (-0.005*x1 + 20000000*x2 > 41000000.025);
  (-100000000*x1 + 0.5*x2 > 300000000) || (0.005*x1 + 1000000*x2 >= -3999999.529);
  -100000*x1 - 10*x2 + 0.5*b1 >= -199961.5;
  (0.005*x1 + 20000000*x2) <= (1000000.015);
}
""", ("OPTIMAL", 400050.0), False),
    # the optimum 4000004.5 (x1 = 4000009); the choice b1 = 1 HiGHS calls infeasible and finds no
    # point of (status 16), its relaxation's optimum far above; the best point found puts x1 at
    # 6.3e12, at the bound, where every choice keeps x1 and x2 within 2e9 below it
    "choices proven with the best point past 2e9, at their bound": ("""dvar int+ x1; dvar int+ x2; dvar boolean b1;
maximize x1 - 0.5*x2 + 1000000*b1;
subject to {
  x1 - 0.5*x2 + 1000000*b1 <= 4000004.654;
  -0.002*x2 + 100000000*x1 + 20000000*b1 > 579999998.984;
  (20000000*x1 - 0.001*x2 < 20000000.993) || (0.002*x1 + 100000000*x2 >= 901000000.008);
  -100000000*x2 + 0.002*x1 < -899999999.486;
  x1 >= -3;
}
""", ("OPTIMAL", 4000004.5), False),
    # b1 = 1 and x1 rises without end; the repair of the first answer's slip (x1 = 4.0000001)
    # branches at x1 >= 5, which HiGHS calls unbounded or infeasible (an ERROR before)
    "unbounded, the repair's branch called unbounded or infeasible": ("""dvar int+ x1; dvar int+ x2; dvar boolean b1;
maximize x1 - 0.5*x2 + 1000000*b1;
subject to {
  0.001*x2 - 50000000*x1 - 20000000*b1 < -139999998.995;
  b1 == (0.5*x2 + 50000000*x1 > 49999999.5);
  (b1 == 1) => (-0.5*x2 - 50000000*x1 < -200000004.504);
}
""", ("UNBOUNDED", None), False),
    # x3 rises without end; HiGHS fails (Solve error) on the search for a point of the repair's
    # branch with presolve, and finds one without
    "unbounded, the search in the repair's branch failing with presolve": ("""dvar int+ x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 100000*x1 - 0.5*x2 - x3 + 1000000*b1 + 1000000*b2;
subject to {
  (x2) >= (-1);
  (x2) + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 + x2 - x2 <= (4);
  (0.002*x1 + 50000000*x3 >= 200000000.012) || (0.002*x2 + 20000000*x1 >= 20000000.504);
  x1 >= -2;
  -50000000*x2 - 20000000*x3 + 0.5*b1 <= -69999998.004;
}
""", ("UNBOUNDED", None), False),
    # no point holds within the default M; the choices of the literals find 24999999247.5 at x2 =
    # 2.5e10, the optimum, past the 2e9 that lets their bounds prove it: an ERROR before, though no
    # point showed it wrong
    "the choices' point past 2e9, not proven": ("""dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize 0.5*x1 + x2 + 0.5*b1 - 1000*b2;
subject to {
  0.005*x2 - 50000000*x1 + 100000000*b2 >= 250000000.01;
  0.496 <= 0.002*x2 + 50000000*x1;
  (b2 != 1) => (0.002*x1 - 20000000*x2 > -99999999.504);
}
""", ("OPTIMAL", 24999999247.5), False),
    # Gurobi called it infeasible or unbounded, and the point of the solve without objective
    # passed a strictness margin by 2.4e-9 (on -3*f[2] + 3*b1): the verdict was left open
    "unbounded, its first point a hair past a strictness margin": ("""dvar boolean b1; dvar boolean b2; dvar boolean b3; dvar int x0; dvar float f[1..2]; dvar float+ f_1;
maximize 2*x0 - f[1] + 2*f[2] + 2.5*b1 + 5*b2;
subject to {
  x0 >= 0;
  x0 <= 3;
  (2000.5 >= 1000*x0) => (b1 == 0);
  (b3 != 0) => (1000*f_1 + 0.005*x0 + 1000*f[1] >= 7250);
  f[2] <= 1000000;
  (b3 != 0) => (-1000000*f[2] != -499995);
  (b3 != 0) => (0.015 < 0.005*x0);
  (!(b1 == 1)) => (-1000000*f[2] + 0.5*f[1] + 1000000*b1 != 4250001);
  (!(b2 == 1)) => (!(b1 == 0));
  (!(b1 == 1)) => (-3*f[2] + 3*b1 != -9.25);
}
""", ("UNBOUNDED", None), False),
    # x1 and x3 bounded by the rows, yet Gurobi calls it unbounded with presolve and without; the
    # first point that holds is at 1e9, the optimum at -1.6e11 (x3 = 160000000497)
    "called unbounded where the rows floor the objective, the optimum far below": ("""dvar int x1; dvar int+ x2; dvar int x3; dvar boolean b1;
minimize 0.5*x1 + 0.001*x2 - x3 + 1000000*b1;
subject to {
  x1 >= -4;
  x1 <= 5;
  20000000*x2 + 0.001*x3 < 160000000.498;
  (b1 == 0) => (0.005*x2 - 100000000*x3 >= 200000000.035);
  (-2000000 > 1000000*x1 + 0.001*x2) || (20000000*x1 - 0.001*x3 > -78999999.995);
}
""", ("OPTIMAL", -159999000499), False),
    # x1 rises without end; the LP's ray moves x3 by -2e-11 per step of x1 as well (along the
    # first row's edge), which breaks b1's row over 0.002*x3
    # the far check finds points past the default M (x1 down to -1.6e10 by the `||`'s second
    # side), and the objective has no bound over the columns nor in the relaxation: the choices'
    # point, the optimum, was refused as "stops only where that M allows"
    "a point past the default M without a bound or a ray": ("""dvar int x1; dvar int+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
maximize -x1 + 10*x2 + 100000*x3 + 1000000*b1 + 0.5*b2;
subject to {
  x3 >= -2;
  3 >= x3;
  (-1000000*x3 + 0.5*x1 >= 2000002) || (0.005*x1 + 20000000*x3 >= -20000000.01);
  (b2 == 1) => (1000000*x3 - 0.001*x2 > -1000001.003);
  -20000000*x2 + 0.001*x3 >= -19999999.001;
}
""", ("OPTIMAL", 16001300002.5), False),
    # x1 falls without end; the second look's solves without presolve at a loose integrality
    # tolerance (1e-4, and 3e-4 in the check of presolve's point) ran past their time limit without
    # end in HiGHS, which the exported program cannot stop
    "unbounded, HiGHS without end at a loose integrality tolerance": ("""dvar int x1; dvar int+ x2; dvar int x3; dvar int w;
maximize -3*x1 + 2*x2 + 0.001*x3 - w;
subject to {
  (w) >= (-2);
  w <= 3;
  (x2) <= (7);
  x1 != x2;
  x3 <= 8;
}
""", ("UNBOUNDED", None), False),
    "unbounded, HiGHS without end at a loose integrality tolerance, without presolve": ("""dvar int x1; dvar int+ x2; dvar int x3; dvar int w;
maximize -3*x1 + 0.001*x3 + w;
subject to {
  w >= 0;
  1 >= w;
  x3 != 7;
  x2 >= 5;
  12 != 3*w - 0.5*x1 + x2;
  x3 <= 4;
}
""", ("UNBOUNDED", None), False),
    # b's terms summed in order came to 0.0010000000000000009, and b = 1 then broke the row as
    # written: refused on both HiGHS paths (the optimum is 4)
    "a long flat sum whose like terms drift": ("""dvar boolean b; dvar int x;
maximize b + x;
subject to {
  x <= 3;
  0.001*b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b + b - b == 0.001;
}
""", ("OPTIMAL", 4), False),
    # b1 = 1 frees x2; at the answer's integer choice HiGHS called the LP unbounded where the
    # default M's row bounds it, and with no ray as written the check read "no point fits", an
    # ERROR on a model with a point
    "unbounded, the LP of the answer's choice called unbounded within the default M": ("""dvar float+ x1; dvar float+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 0.001*x1 - 0.001*x2 - x3 + 0.5*b2;
subject to {
  x3 >= -1;
  x3 <= 2;
  (b1 == 0) => (20000000*x2 - 0.5*x1 < 159999996.375);
  -100000000*x1 + 0.5*x2 <= -699999995.375;
}
""", ("UNBOUNDED", None), False),
    # x falls without end (y with it); the ray breaks rows whose literals it cannot relax, and in
    # the exported program only a solved point of each choice of the literals was tried, not the
    # answer's own point, which holds there
    "unbounded, the ray from the answer's point in a choice of the literals": ("""dvar int x; dvar float y; dvar boolean b;
maximize -y + 1000000*b;
subject to {
  (y) == (1000000*x);
  (b == 1) == (y == 1999999);
  (y == -1000000) => (x >= 0);
}
""", ("UNBOUNDED", None), False),
    "unbounded, the LP's ray along a row's edge": ("""dvar int+ x1; dvar float+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
maximize 10*x1 - 0.001*x2 - 0.5*x3 - 1000*b1 + 0.5*b2;
subject to {
  100000000*x3 + 0.002*x1 - 1000000*b2 > 303000000.5;
  (b2 != 1) => (-0.5*x1 - 50000000*x3 <= -200000001.004);
  b1 == (0.002*x3 - 1000000*x2 <= -499999.99);
}
""", ("UNBOUNDED", None), False),
    # b on both sides: the row's coefficient of b summed as 1.001 - 1 came out 0.00099999999999989,
    # and b = 1 then broke the row as written (an ERROR on both solvers)
    "a variable named on both sides of an equation": ("""dvar boolean b; dvar int x;
maximize b + x;
subject to {
  x <= 3;
  0.001*b + b == b + 0.001;
}
""", ("OPTIMAL", 4), False),
    # every variable bounded; Gurobi's look below the optimum ended "infeasible or unbounded", which
    # was read as a ray's doubt, and the search far beyond, undecided, refused the optimum (an ERROR)
    "the look below the optimum of a bounded model infeasible or unbounded": ("""dvar int x[1..3]; dvar float y; dvar boolean b;
maximize -b + 0.001*b - ((0.5)*x[2] - 1000000*y) + (x[2] - y) - -x[3];
subject to {
  forall(i in 1..3) -10 <= x[i];
  forall(i in 1..3) x[i] <= 10;
  -5 <= y;
  y <= 5;
  2*x[2] + ((0.5)*b - -y) - -x[1] - (0.5)*b + x[3] + (0.001*y - -y) + y >= 1000000*x[2] + 0;
  2*x[1] - 2*x[2] - (0.001*x[3] - 1000000*x[3]) + 2*b - 0.1*x[3] - (b - 2*b) - 0.001*x[3] >= 0.1*b + -1;
  1000000*x[3] + 1000000*x[1] == 2*y + (0.5)*b + 3;
}
""", ("OPTIMAL", -1499989), False),
    # the same inside a disjunction (Gurobi: an ERROR)
    "a variable named on both sides of a comparison in a disjunction": ("""dvar boolean b; dvar int x;
maximize b + x;
subject to {
  x <= 3;
  (0.001*b + b == b + 0.001) || (x >= 5);
}
""", ("OPTIMAL", 4), False),
    # z must be 999; Gurobi added the terms of z in order inside the conjunction's row and its
    # point then broke it as written (an ERROR)
    "a long flat sum inside a conjunction": ("""dvar int x2; dvar int z;
minimize 3*x2 - 2*z;
subject to {
  x2 >= -4;
  x2 <= 5;
  (0.001*z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z + z - z == 0.999) && (2*x2 > -1);
}
""", ("OPTIMAL", -1998), False),
    # the equation holds only at x1 = 1, y = -2, the ends of their bounds; 999992.001 rounds up, and
    # the ends of the row's range put it out of reach by 5e-11: the disjunction was encoded as
    # never holding (INFEASIBLE on HiGHS)
    "an equation in a disjunction that holds only at the ends of its columns' bounds": ("""dvar int x1; dvar int x2;
dvar boolean b;
dvar float y;
maximize x1;
subject to {
  -2 <= x1;
  x1 <= 1;
  x2 == -1;
  y >= -2.0;
  2.5 >= y;
  (-999990*x1 - 999992.001*x2 + y == 0.001) || (7*b == -2);
}
""", ("OPTIMAL", 1), False),
    # x[1]'s terms cancel in decimal (0.5 + 0.1 - 0.6); summed exactly in binary they leave 3e-17,
    # which broke the row at x[1] = 1, the optimum (Gurobi set the point aside: 0.0, warned)
    "a sum whose decimal terms of one variable cancel": ("""tuple P { int i; float w; }
{P} T = {<1, 0.5>, <1, 0.1>, <1, -0.6>, <2, 1>};
dvar int x[1..2]; dvar boolean b;
minimize x[2] - b - x[1];
subject to {
  x[1] <= 1; x[1] >= -2; x[2] >= 0; x[2] <= 3;
  (sum(t in T) t.w*x[t.i] + 7*b <= 0) || (x[2] >= 2);
}
""", ("OPTIMAL", -1), False),
    # b1 = 1 holds y at -2.95 by an equation whose other side carries an M of 3e6; HiGHS's solve at
    # its tightest tolerance left y 5e-11 off, past the rounding the check allows (an ERROR)
    "a continuous column an equation under a condition holds, off at HiGHS's tolerance": ("""dvar int x1; dvar int x2; dvar int x3;
dvar boolean b1;
dvar float y;
maximize 1000*b1 - 0.1*x1 - x2 - x3;
subject to {
  x1 >= 0; x1 <= 3;
  x2 >= -1; x2 <= 3;
  x3 >= -2; x3 <= 0;
  y >= -5.0; y <= 2.5;
  (b1 == 1) => (1000000*x1 + 1.9*x2 + 2*x3 - 2*y == 0);
}
""", ("OPTIMAL", 1003), False),
    # the terms of x cancel but for -0.001*x, so x >= -1; Gurobi added the sum's terms of x in order,
    # and its point x = -1 then broke the negated row by 2e-16 (an ERROR)
    "a variable that a sum's iterators name many times, cancelling": ("""dvar int x; dvar int z;
minimize x;
subject to {
  -3 <= x; x <= 1; z >= -5; z <= 5;
  !(sum(i in 1..3, j in 1..3: i != j) (1/3)*x - 2*(1/3)*(x + x + x) - 0.001*x > 0.001);
}
""", ("OPTIMAL", -1), False),
    # x3 falls without end at x1 = 0, x2 = -101; Gurobi called the model infeasible with presolve
    # and without, and the search for any point found none without numerical care
    "unbounded, called infeasible by Gurobi at a point near zero": ("""dvar int x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize -x1 - 100000*x2 + 0.5*x3 - 1000*b1 + 0.5*b2;
subject to {
  (20000000*x1 - 0.001*x2 < -39999998.997) || (-100000000*x1 - 0.005*x2 >= 0.501);
  -20000000*x2 + 0.5*x1 >= 999998;
  b1 == (3999999 >= 1000000*x3 + 0.5*x1);
  (-0.001*x1 + 20000000*x2) < (40000000.492);
  x1 >= 0;
}
""", ("UNBOUNDED", None), False),
    # x1 rises without end; Gurobi's solve that tells infeasible from unbounded ended in a
    # numerical error, which was the answer (an ERROR "status 12")
    "unbounded, Gurobi's numerical error telling infeasible from unbounded": ("""dvar float+ x1; dvar int x2; dvar boolean b1;
minimize -x1 - 100000*x2;
subject to {
  -1 <= x2;
  (x2) <= (4);
  (1000000*x2 + 0.001*x1 >= 0.506) || (0.005*x1 + 20000000*x2 >= 40000001.034);
  -0.001*x1 + 50000000*x2 + 50000000*b1 <= 49999998.991;
  (b1 != 1) => (190000001.5 < 20000000*x1 + 0.5*x2);
  -100000000*x2 - 0.5*x1 - 50000000*b1 <= -100000001.625;
}
""", ("UNBOUNDED", None), False),
}

# Models a solver cannot answer reliably: each path gives the truth, or an answer whose warning
# (with each of the words given) says it may be wrong.
UNCERTAIN = {
    # x1 reaches -2.7e9, past what HiGHS searches of an integer column: the choices' bounds prove
    # nothing there (they "proved" -1702000.994 at x1 = -2e9), so their point is not certified
    "choices whose integer column runs past 2e9": ("""dvar int x1; dvar int x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize 0.001*x1 + 100000*x2 - 0.001*x3 - 1000*b1 - 1000*b2;
subject to {
  x2 >= -5;
  x2 <= 3;
  -1000000*x3 + 0.001*x1 > -1000000.002;
  (-79999998.5 >= 20000000*x1 + 0.5*x3) || (-0.005*x1 + 100000000*x2 <= -99999999.985);
  -20000000*x2 - 0.001*x3 - 1000000*b1 <= -43000000.995;
  ((-50000000*x3 - 0.001*x2) < (100999999.998)) || (1000000*x2 + 0.001*x1 >= 999999.004);
}
""", ("OPTIMAL", -2701999.999), ("not certified",)),
    # y reaches 1e17 along y == 1e8*x; Gurobi proves x = 2 optimal (-2), HiGHS finds -1e9
    "integer tied to a far column": ("""dvar float x; dvar int y; dvar boolean b1;
minimize -x;
subject to { y == 100000000*x; (b1 == 1) == (y >= 200000000); x <= 1000000000; }
""", ("OPTIMAL", -1e9), ("'y' can reach", "may be wrong")),
    # y = -2999996 at x1 = -3, past the default M; HiGHS ends at 995.5 (x1 = -1, y = -998.5), short
    # even of the optimum within that M, and the far solve finds nothing better
    "optimum past the default M that no solve finds": ("""dvar int x0; dvar int x1; dvar float y;
maximize 3*x1 - y;
subject to {
  x0 >= -3;
  4 >= x0;
  (x1) >= (-3);
  1 >= x1;
  ((3*y > 14.5) && ((0.001*y + 0.001*x0) < (1.005))) || (((0.001*y - 1000*x1) >= (0.004)) && (5.989 != -2*x1 - 0.005*y));
  ((y + 1000*x1) != (0.5)) + (0.005*x0 < 1) + (1000000*y == 1499999) + (-0.005*x1 <= 0.015) <= 3;
}
""", ("OPTIMAL", 2999987.0), ("not certified", "'y' a bound")),
    # the objective's own row bounds it at the optimum -499993.5; HiGHS proves -399993.25 optimal
    "optimum HiGHS's bound passes over": ("""dvar int x1; dvar float+ x2; dvar int x3; dvar boolean b1;
minimize -0.5*x1 + x2 - 100000*x3 + 0.5*b1;
subject to {
  50000000*x3 - 0.001*x2 - 20000000*b1 <= 180000000;
  0.5*x1 - 50000000*x2 <= -212500001.504;
  b1 == (-20000000*x1 + 0.002*x3 <= 80999999.996);
  -0.5*x1 + x2 - 100000*x3 + 0.5*b1 >= -499993.5;
}
""", ("OPTIMAL", -499993.5), ("not certified",)),
    # x1 = 9, x2 = -3 holds (6); HiGHS calls 8 optimal with presolve and without, 7.5 at the
    # tightest tolerance: its own searches disagree, so no bound of its proves anything here
    "HiGHS's searches disagree": ("""dvar int+ x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize 0.5*x1 - 0.5*x2 + 1000000*b1;
subject to {
  (b2 == 1) => (0.001*x2 - 100000000*x1 < -400000000);
  50000000*x1 - 0.005*x2 > 449999999.985;
  b1 == (-0.5*x1 - 100000000*x2 < 199999996.5);
  699999999.008 > 0.002*x1 + 100000000*x2 + 50000000*b1;
}
""", ("OPTIMAL", 6.0), ("not proven optimal",)),
    # x2 = 4, x1 = 400000001 holds (-199399996.5), past the default M of the reified row; HiGHS
    # calls the choice b1 = 1 optimal at -249399995.5 with presolve and without, and that bound
    # "proved" the answer there, until a look below it found better points
    "a literal choice's bound that a point beats": ("""dvar int x1; dvar int+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
maximize -0.5*x1 + x2 + 100000*x3 - 1000*b2;
subject to {
  x3 >= -5;
  x3 <= 6;
  b1 == (50000000*x2 - 0.002*x1 < 250000000);
  0.001*x1 + 1000000*x2 > 4000000.001;
  0.5*x1 - 50000000*x2 - 100000000*b2 > 0;
}
""", ("OPTIMAL", -199399996.5), ("not certified",)),
    # every point needs x3 past 3e11 beside rows of 1e8 and 0.001 (x2 then falls without end);
    # Gurobi calls the model infeasible under every setting
    "unbounded, its points past 3e11": ("""dvar int x1; dvar float x2; dvar float x3; dvar boolean b1;
minimize -0.5*x1 - 0.5*x2 - 0.001*x3 + 1000000*b1;
subject to {
  -100000000*x1 + 0.001*x3 >= 400999999.996;
  ((0.001*x3 - 20000000*x2) > (-35000001.002)) || (-50000000*x1 - 0.005*x2 >= 150000001.019);
  -50000000*x1 - 0.001*x3 <= -249999999.999;
  (0.005*x2 - 100000000*x1 <= 501000000.015) || (-0.002*x2 + 100000000*x3 >= -499999999.004);
}
""", ("UNBOUNDED", None), ("past 1e9", "may be wrong")),
    # x2 past 8.8e9 beside x1 = -5 meets the last disjunction, and x3 rises without end; Gurobi called
    # it infeasible with presolve and without, where a search for any point without presolve finds
    # one (HiGHS: infeasible only within the default M)
    "unbounded, called infeasible by both of Gurobi's searches": ("""dvar int x1; dvar float+ x2; dvar int x3; dvar boolean b1;
maximize 0.5*x1 + 10*x2 + 100000*x3 - 1000*b1;
subject to {
  (x3) >= (-4);
  2 >= x3;
  -0.001*x2 + 50000000*x1 <= -249999999.508;
  (100000000*x3 + 0.5*x2 > -299999995.75) || ((-0.001*x1 + 100000000*x2) <= (549999999.998));
  (4000001.006 < 1000000*x1 + 0.001*x2) || (-20000000*x1 + 0.001*x3 < -39999999.998);
}
""", ("UNBOUNDED", None), ("only within",)),
    # only x1 near -2.5e19 lets x2 meet both of its last rows (the optimum 9.9e18); HiGHS calls the
    # model infeasible and its linear relaxation "unknown", with presolve and without
    "integer program called infeasible, its relaxation unsolved": ("""dvar int x1; dvar int+ x2; dvar int+ x3; dvar boolean b1;
minimize -0.5*x1 + 0.001*x2 + 0.001*x3 + 1000000*b1;
subject to {
  (!(b1 == 1)) => (-0.001*x2 + 50000000*x1 <= 99999999.997);
  x1 <= 4;
  (-0.001*x3 - 100000000*x2 < -200000000.009) || (0.002*x3 - 50000000*x1 <= 250000000.014);
  -1000000*x3 + 0.005*x2 - 50000000*b1 >= 198000000;
  1000000*x2 + 0.002*x1 - 50000000*b1 < -47999999.002;
}
""", ("OPTIMAL", 9900000012039599751.0), ("2e9", "bounds within")),
}


def _fault(status, objective, warned, truth, may_refuse):
    """None where the answer is the truth, or an allowed refusal; else what is wrong."""
    if (status, truth[0]) == ("OPTIMAL", "OPTIMAL") and objective == pytest.approx(truth[1], rel=1e-6, abs=1e-9):
        return None
    if status == truth[0] and truth[0] != "OPTIMAL":
        return None
    if may_refuse and status == "ERROR":
        return None
    return f"{status} {objective!r}{' (warned)' if warned else ''}, truth {truth}"


@pytest.mark.parametrize("name", list(CASES))
def test_in_memory_and_in_the_program(tmp_path, name):
    model, truth, may_refuse = CASES[name]
    out = solve_texts(tmp_path, model)
    assert _fault(out["status"], out.get("objective_value"), bool(out.get("warnings")), truth, may_refuse) is None, out


# Gurobi's own answer on rows spanning 1e-3..1e8, which plain gurobipy shares (a limit the README
# names): it proves a point optimal that a better one beats.
GUROBI_OWN = {"optimum inside the default M that its row's own terms pass"}
# Gurobi's own "infeasible" where the rows hold a column past 5e14: the check of HiGHS's verdict
# there does not run on Gurobi's.
GUROBI_FAR_COLUMNS = {"integer program called infeasible, its columns held past 5e14"}
# Gurobi's own search, which finds the optimum and runs on without proving it (a limit the README
# names: give a time limit)
GUROBI_SEARCHES_ON = {"called unbounded, the objective's own row bounding it"}


@pytest.mark.parametrize("name", list(CASES))
def test_on_gurobi(tmp_path, name):
    from zemra.zemra_kernel import solve

    if name in GUROBI_OWN:
        pytest.xfail("Gurobi's own answer on rows spanning 1e-3..1e8")
    if name in GUROBI_FAR_COLUMNS:
        pytest.xfail("Gurobi's own \"infeasible\" over columns held past 5e14")
    if name in GUROBI_SEARCHES_ON:
        pytest.skip("Gurobi's own search runs on without proving the optimum it found")

    model, truth, _ = CASES[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    out = solve(str(tmp_path / "m.mod"), solver="gurobi", time_limit=60.0)
    assert _fault(out["status"], out.get("objective_value"), bool(out.get("warnings")), truth, False) is None, out


@pytest.mark.parametrize("name", list(CASES))
def test_on_the_command(tmp_path, name):
    model, truth, may_refuse = CASES[name]
    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    code = "import sys; from zemra.zemra_kernel import main; sys.argv = ['zemra', 'm.mod']; sys.exit(main())"
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    status = re.search(r"^Status: (\S+)$", r.stdout, re.M)
    objective = re.search(r"^Objective: (\S+)$", r.stdout, re.M)
    assert status, (r.stdout, r.stderr)
    got = float(objective.group(1)) if objective else None
    assert _fault(status.group(1), got, False, truth, may_refuse) is None, (r.stdout, r.stderr)


@pytest.mark.parametrize("solver", ["highs", "gurobi"])
@pytest.mark.parametrize("name", list(UNCERTAIN))
def test_uncertain_answers_say_so(tmp_path, name, solver):
    if solver == "gurobi":
        pytest.importorskip("gurobipy")
    from zemra.zemra_kernel import solve

    model, truth, words = UNCERTAIN[name]
    if solver == "highs":
        out = solve_texts(tmp_path, model)
    else:
        (tmp_path / "m.mod").write_text(model, encoding="utf-8")
        out = solve(str(tmp_path / "m.mod"), solver="gurobi", time_limit=60.0)
    if _fault(out["status"], out.get("objective_value"), False, truth, False) is not None:
        assert any(all(word in w for word in words) for w in out.get("warnings", ())), out


def test_threshold_lost_in_the_rounding_of_its_big_m_says_so(tmp_path):
    # x2 reaches 7e8 beside 1e10*x2 (the row over its common factor): with its big-M of 7e18 added
    # and rounded, the row of b1 = 1 passes 103 by 1024 steps, and x1 = -1, x2 = 0 (1000010.5)
    # passed for a point that holds, without a word; the optimum is 1000010 at x1 = x2 = -1
    out = solve_texts(tmp_path, """dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b2;
maximize -10*x1 + 0.5*x2 + 0.5*b1 + 1000000*b2;
subject to {
  x1 >= -6;
  (39999999.975 >= -0.005*x1 + 20000000*x2) || (0.005*x1 + 1000000*x2 < 2000000.015);
  b1 == (0.005*x1 - 50000000*x2 >= 0.516);
  (-50000000*x1 - 0.5*x2 + 100000000*b1) > (50000001.5);
  0.5*x2 + 1000000*x1 >= -1000002;
}
""")
    x = {k: Fraction(v) for k, v in out.get("solution", {}).items()}
    holds = out["status"] == "OPTIMAL" and (x["b1"] == 1) == (Fraction("0.005") * x["x1"] - 50000000 * x["x2"] >= Fraction("0.516"))
    if not holds:
        assert any("compares terms" in w and "may be wrong" in w for w in out.get("warnings", ())), out


def test_gurobi_narrowing_a_gap_it_cannot_close_ends_without_a_time_limit(tmp_path):
    # the objective moves in whole steps; its own row bounds it at 2099990.654, 9 steps below the
    # optimum 2099999 over integers free on both sides, and the search that narrows the gap below
    # one step ran on without end where no time limit was given
    pytest.importorskip("gurobipy")
    (tmp_path / "m.mod").write_text("""dvar int x1; dvar int+ x2; dvar int x3; dvar boolean b1; dvar boolean b2;
minimize -100000*x1 - x2 + 100000*x3 + 1000000*b1;
subject to {
  20000000*x3 + 0.5*x2 - 100000000*b1 <= 401000001;
  -100000*x1 - x2 + 100000*x3 + 1000000*b1 >= 2099990.654;
  (b1 == 0) => (99999999.99 > 0.002*x3 + 100000000*x2);
  (!(b1 == 1)) => (-8999999.503 < -1000000*x2 - 0.001*x1);
  20000000*x2 - 0.001*x3 + 20000000*b2 < 20000000;
}
""", encoding="utf-8")
    code = ("import json; from zemra.zemra_kernel import solve; "
            "print(json.dumps(solve('m.mod', solver='gurobi'), default=str))")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=180)
    out = json.loads(r.stdout.strip().splitlines()[-1])
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(2099999, rel=1e-4), out
    if out["objective_value"] != 2099999:
        assert any("optimal only within Gurobi's own relative gap" in w for w in out.get("warnings", ())), out


def test_gurobi_unbounded_by_a_far_point_without_a_ray_says_so(tmp_path):
    # the optimum is -7000000019800000 at x1 = 70000000198; Gurobi calls the model unbounded, and
    # a point that holds beats its answer by far, but no ray holds: the verdict says so (HiGHS
    # refuses it, naming x1)
    pytest.importorskip("gurobipy")
    from zemra.zemra_kernel import solve

    (tmp_path / "m.mod").write_text("""dvar int x1; dvar int+ x2; dvar boolean b1;
minimize -100000*x1 + x2;
subject to {
  b1 == (-50000000*x2 - 0.005*x1 <= -350000000.995);
  -50000000*x1 - 50000000*x2 + 0.001*b1 <= -349999999.506;
  -20000000*x2 - 20000000*x1 - 0.5*b1 <= -119000000;
  b1 == (-50000000*x2 - 0.5*x1 > -249999998.5);
}
""", encoding="utf-8")
    out = solve(str(tmp_path / "m.mod"), solver="gurobi", time_limit=60.0)
    if _fault(out["status"], out.get("objective_value"), False, ("OPTIMAL", -7000000019800000.0), False) is not None:
        assert any("not certified" in w and "no ray" in w for w in out.get("warnings", ())), out


@pytest.mark.parametrize("model, truth", [
    # only the first side of each `||` together holds, with x2 near -2.6e9 beside rows of 1e8 and
    # 0.002 (the optimum 29999993968); the relaxation without the logical constraints has points at 0
    ("""dvar int x1; dvar int x2; dvar boolean b1; dvar boolean b2;
minimize -x1 - 10*x2 - 1000*b1 + 1000000*b2;
subject to {
  ((50000000*x1 + 0.002*x2) > (50999999.992)) || (-20000000*x2 - 0.001*x1 <= -79000000.004);
  -x1 - 10*x2 - 1000*b1 + 1000000*b2 >= -1997031;
  0.001*x1 - 100000000*x2 >= 500000000.001;
  (1000000*x1 + 0.002*x2 < -3999998.992) || (-0.001*x1 + 100000000*x2 > 99999999.999);
}
""", ("OPTIMAL", 29999993968.0)),
    # b1 = 1 and x2 near -3e9 meet the `||`; x1 then rises without end
    ("""dvar float x1; dvar int x2; dvar int+ x3; dvar boolean b1;
minimize -100000*x1 + 0.001*x2 + 0.001*x3 + 0.5*b1;
subject to {
  (b1 == 0) => (-199999999.998 <= -0.001*x1 + 50000000*x2);
  (-0.001*x1 + 1000000*x3 >= 8000000) || (-0.005*x2 + 20000000*x3 > 100000001.015);
  49999999.975 <= -100000000*x3 + 100000000*x1 - 0.005*b1;
  0.002*x2 + 1000000*x3 <= 1999999.002;
}
""", ("UNBOUNDED", None)),
])
def test_gurobi_infeasible_where_the_logic_asks_far_points_says_so(tmp_path, model, truth):
    # Gurobi calls both infeasible with presolve and without: the verdict names the choice of the
    # logical constraints whose points all lie past 1e9
    pytest.importorskip("gurobipy")
    from zemra.zemra_kernel import solve

    (tmp_path / "m.mod").write_text(model, encoding="utf-8")
    out = solve(str(tmp_path / "m.mod"), solver="gurobi", time_limit=60.0)
    if _fault(out["status"], out.get("objective_value"), False, truth, False) is not None:
        assert any("one choice of its logical constraints" in w and "may be wrong" in w
                   for w in out.get("warnings", ())), out


@pytest.mark.parametrize("model, certified", [
    # a point and a ray that hold as written: UNBOUNDED, and nothing to warn of
    ("""dvar float x; dvar float y;
minimize x + y;
subject to { x - y <= 3; x + y <= 100; }
""", True),
    # x <= y <= 0.9999999999*x leaves x = 0 only (its optimum 0); HiGHS's tolerance takes the ray
    # (1, 1), which breaks the second row by 1e-10
    ("""dvar float+ x; dvar float+ y;
maximize x;
subject to { x - y <= 0; y - 0.9999999999*x <= 0; }
""", False),
])
def test_linear_program_called_unbounded(tmp_path, model, certified):
    out = solve_texts(tmp_path, model)
    if certified:
        assert out["status"] == "UNBOUNDED" and not out.get("warnings"), out
    elif out["status"] != "OPTIMAL" or out["objective_value"] != pytest.approx(0.0, abs=1e-9):
        assert any("unbounded only as the solver found it" in w for w in out.get("warnings", ())), out


@pytest.mark.parametrize("model", [
    # y reaches 2e9 and more, past what HiGHS searches of an integer column, but x = 3 meets the
    # objective's floor over the columns' bounds: the answer owes nothing to that search
    """dvar int+ x; dvar int y;
minimize x;
subject to { x >= 3; y <= 5000000000; 2*y >= x + 4000000001; }
""",
    # the same beside a row written with the default M
    """dvar int+ x; dvar int y; dvar int z; dvar boolean b;
minimize x - b;
subject to { x >= 3; y <= 5000000000; 2*y >= x + 4000000001; (b == 1) => (z >= 7); }
""",
])
def test_answer_a_relaxation_proves_carries_no_doubt_of_the_search(tmp_path, model):
    out = solve_texts(tmp_path, model)
    assert out["status"] == "OPTIMAL", out
    doubts = ("may be wrong", "not proven", "not certified")
    assert not any(d in w for w in out.get("warnings", ()) for d in doubts), out
