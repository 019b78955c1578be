/*********************************************************************
 * Assignment: give each of six workers exactly one of six tasks so
 * that the total skill score is as high as possible. Trainees may not
 * take the tasks marked as hard.
 *
 * Optimal objective: 47
 *********************************************************************/

range Workers = ...;
int nbTasks = ...;
range Tasks = 1..nbTasks;

int score[Workers][Tasks] = ...;
int trainee[Workers] = ...;               // 1 for a trainee
int hard[Tasks] = ...;                    // 1 for a hard task

dvar boolean assign[Workers][Tasks];

maximize
  sum(w in Workers, t in Tasks) score[w][t] * assign[w][t];

subject to {
  forall(w in Workers)
    ctOneTask: sum(t in Tasks) assign[w][t] == 1;
  forall(t in Tasks)
    ctOneWorker: sum(w in Workers) assign[w][t] == 1;
  forall(w in Workers, t in Tasks: trainee[w] == 1 && hard[t] == 1)
    ctTrainee: assign[w][t] == 0;
}
