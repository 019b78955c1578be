/*********************************************************************
 * Single-machine scheduling with logical constraints: five jobs with
 * release dates run one at a time. A job that ends after its due date
 * is late and pays its penalty. Jobs never overlap (one of the two
 * orders holds), jobs 1 and 3 may not both be late, and when job 2 is
 * late the urgent job 4 must start before it.
 * Objective: total completion time plus the penalties of late jobs.
 *
 * Optimal objective: 73
 *********************************************************************/

int nbJobs = ...;
range Jobs = 1..nbJobs;
int duration[Jobs] = ...;
int release[Jobs] = ...;
int due[Jobs] = ...;
float penalty[Jobs] = ...;
int horizon = ...;

dvar int+ start[Jobs];
dvar boolean late[Jobs];

minimize
  sum(j in Jobs) (start[j] + duration[j] + penalty[j] * late[j]);

subject to {
  forall(j in Jobs) {
    ctRelease: start[j] >= release[j];
    ctHorizon: start[j] + duration[j] <= horizon;
    ctOnTime: late[j] == 0 => start[j] + duration[j] <= due[j];
  }

  forall(i in Jobs, j in Jobs: i < j)
    ctOneAtATime: start[i] + duration[i] <= start[j] || start[j] + duration[j] <= start[i];

  ctKeyCustomers: !(late[1] == 1 && late[3] == 1);

  ctUrgent: (late[2] == 1) => (start[4] < start[2]);
}
