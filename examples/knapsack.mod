/*********************************************************************
 * Knapsack with two resources: pack the most valuable set of tools
 * into a van whose load weight and volume are limited. Two of the
 * items are alternative models of the same tool.
 *
 * Optimal objective: 153
 *********************************************************************/

int nbItems = ...;
range Items = 1..nbItems;

int value[Items] = [24, 18, 31, 12, 40, 22, 29, 15, 9, 35, 27, 20];
int weight[Items] = ...;
int volume[Items] = ...;
int capacity = 60;
int maxVolume = 45;

dvar boolean take[1..nbItems];

maximize
  sum(i in Items) value[i] * take[i];

subject to {
  ctWeight: sum(i in Items) weight[i] * take[i] <= capacity;
  ctVolume: sum(i in Items) volume[i] * take[i] <= maxVolume;
  // items 3 and 7 do the same job
  ctAlternative: take[3] + take[7] <= 1;
}
