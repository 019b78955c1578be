/*********************************************************************
 * Packing with counts: up to three copies of each item go into one
 * crate of limited weight. Counting constraints over comparisons
 * shape the choice: at most two kinds of fragile item are packed at
 * all, and at least four kinds of item make the crate.
 * Objective: the value of what is packed.
 *
 * Optimal objective: 81
 *********************************************************************/

int nbItems = ...;
range Items = 1..nbItems;
int weight[Items] = ...;
int value[Items] = ...;
int fragile[Items] = ...;
int crate = ...;

dvar int+ copies[Items];

maximize
  sum(i in Items) value[i] * copies[i];

subject to {
  forall(i in Items)
    ctCopies: copies[i] <= 3;

  ctWeight: sum(i in Items) weight[i] * copies[i] <= crate;

  ctFragile: sum(i in Items: fragile[i] == 1) (copies[i] >= 1) <= 2;

  ctVariety: sum(i in Items) (copies[i] >= 1) >= 4;
}
