/*********************************************************************
 * Least-absolute-deviation line fit: find the intercept and slope of
 * the line that minimises the sum of absolute errors over twelve
 * measurements. The sign of both coefficients is free.
 *
 * Optimal objective: 14.02727273
 *********************************************************************/

int nbPoints = ...;
range Points = 1..nbPoints;
float x[Points] = ...;
float y[Points] = ...;

dvar float intercept;
dvar float slope;
dvar float+ above[Points];    // y above the line
dvar float+ below[Points];    // y below the line

minimize
  sum(i in Points) (above[i] + below[i]);

subject to {
  forall(i in Points)
    ctResidual: y[i] - (intercept + slope * x[i]) == above[i] - below[i];
}
