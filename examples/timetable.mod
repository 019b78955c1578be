/*********************************************************************
 * Exam timetabling with logical constraints: put eight exams into at
 * most five slots. Exams that share students never share a slot, a
 * slot holds at most as many exams as there are rooms, a lab exam in
 * the first slot pushes the theory exam to the third slot or later,
 * and the art studio is free only in the first two slots and the
 * last one.
 * Objective: finish early (five points per slot of the last exam)
 * and hold each exam early, weighted by its priority.
 *
 * Optimal objective: 53
 *********************************************************************/

{string} Exams = ...;
int nbSlots = ...;
range Slots = 1..nbSlots;
int rooms = ...;
int priority[Exams] = ...;             // cost per slot of delay

tuple Conflict {
  string exam1;
  string exam2;
}
{Conflict} Conflicts = ...;

dvar int slot[Exams];
dvar int+ lastSlot;

minimize
  5 * lastSlot + sum(e in Exams) priority[e] * slot[e];

subject to {
  forall(e in Exams) {
    ctFirstSlot: slot[e] >= 1;
    ctLastSlot: slot[e] <= lastSlot;
  }
  ctHorizon: lastSlot <= nbSlots;

  forall(c in Conflicts)
    ctApart: slot[c.exam1] != slot[c.exam2];

  forall(t in Slots)
    ctRooms: sum(e in Exams) (slot[e] == t) <= rooms;

  ctLabTheory: (slot["Lab"] == 1) => (slot["Theory"] >= 3);

  ctArtStudio: slot["Art"] <= 2 || slot["Art"] == nbSlots;
}
