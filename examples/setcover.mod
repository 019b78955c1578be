/*********************************************************************
 * Set covering: choose ambulance stations so that every district is
 * reached in time by at least one station, and the two critical
 * districts by at least two, at least building cost.
 *
 * Optimal objective: 136
 *********************************************************************/

{int} Districts = ...;
int nbStations = ...;
range Stations = 1..nbStations;

float buildCost[Stations] = ...;
int reaches[Stations][Districts] = ...;   // 1 when the station reaches the district in time
int critical[Districts] = ...;

dvar boolean build[Stations];

minimize
  sum(s in Stations) buildCost[s] * build[s];

subject to {
  forall(d in Districts)
    ctCover: sum(s in Stations: reaches[s][d] == 1) build[s] >= (critical[d] == 1 ? 2 : 1);
}
