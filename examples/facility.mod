/*********************************************************************
 * Capacitated facility location: decide which warehouses to open and
 * how to split every customer's demand among the open ones, trading
 * fixed opening costs against delivery costs.
 *
 * Optimal objective: 3467.5
 *********************************************************************/

{string} Sites = ...;
{string} Customers = ...;

float fixedCost[Sites] = ...;
float capacity[Sites] = ...;
float demand[Customers] = ...;
float unitCost[Sites][Customers] = ...;   // delivery cost per unit

dvar boolean open[Sites];
dvar float+ share[Sites][Customers];      // fraction of a demand served

minimize
  sum(s in Sites) fixedCost[s] * open[s]
  + sum(s in Sites, c in Customers) unitCost[s][c] * demand[c] * share[s][c];

subject to {
  forall(c in Customers)
    ctServe: sum(s in Sites) share[s][c] == 1;
  forall(s in Sites) {
    ctCapacity: sum(c in Customers) demand[c] * share[s][c] <= capacity[s] * open[s];
    forall(c in Customers)
      ctOnlyIfOpen: share[s][c] <= open[s];
  }
}
