/*********************************************************************
 * Fixed-charge transport with implications: depots ship goods to
 * clients. A depot that stays closed ships nothing; an open depot pays
 * its fixed charge and ships at most its capacity. The north and south
 * depots share a licence: when the north depot opens, the south one
 * stays closed.
 * Objective: fixed charges plus shipping costs.
 *
 * Optimal objective: 1550
 *********************************************************************/

{string} Depots = ...;
{string} Clients = ...;
float fixedCharge[Depots] = ...;
float capacity[Depots] = ...;
float demand[Clients] = ...;
float unitCost[Depots][Clients] = ...;

dvar float+ ship[Depots][Clients];
dvar boolean isOpen[Depots];

minimize
  sum(d in Depots) fixedCharge[d] * isOpen[d]
  + sum(d in Depots, c in Clients) unitCost[d][c] * ship[d][c];

subject to {
  forall(c in Clients)
    ctDemand: sum(d in Depots) ship[d][c] == demand[c];

  forall(d in Depots)
    ctCapacity: sum(c in Clients) ship[d][c] <= capacity[d];

  forall(d in Depots)
    ctClosed: isOpen[d] == 0 => sum(c in Clients) ship[d][c] <= 0;

  ctLicence: isOpen["North"] == 1 => isOpen["South"] == 0;
}
