/*********************************************************************
 * Cyclic staffing: every employee works five consecutive days and
 * then has two days off, week after week. Choose how many employees
 * start their stretch on each weekday so that each day's need is
 * covered, at least weekly wage cost.
 *
 * Optimal objective: 11040
 *********************************************************************/

int nbDays = ...;
range Days = 1..nbDays;
int need[Days] = ...;
int shiftLength = ...;
float weeklyWage = ...;

dvar int+ start[Days];

minimize
  sum(s in Days) weeklyWage * start[s];

subject to {
  // an employee who starts on day s works on day d when d lies within
  // the shift, counting around the end of the week
  forall(d in Days)
    ctCover: sum(s in Days: (s <= d && d - s < shiftLength)
                            || (s > d && d + nbDays - s < shiftLength)) start[s] >= need[d];
}
