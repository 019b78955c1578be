/*********************************************************************
 * Minimum-cost network flow over a set of tuples: move goods from two
 * factories through depots to three cities along arcs with capacities.
 * Each node's supply, handling cost and throughput limit come from a
 * tuple array; one link is under maintenance.
 *
 * Optimal objective: 783
 *********************************************************************/

{string} Nodes = ...;

tuple Arc {
  string orig;
  string dest;
}
{Arc} Arcs = ...;

tuple NodeData {
  float supply;        // positive at factories, negative at cities
  float handling;      // cost per unit arriving at the node
  float throughput;    // limit on arriving units, used when handling > 0
}
NodeData info[Nodes] = ...;

float cost[Arcs] = ...;
float cap[Arcs] = ...;
float maintenanceLimit = 8;

dvar float+ flow[Arcs];

minimize
  sum(a in Arcs) cost[a] * flow[a]
  + sum(a in Arcs) info[a.dest].handling * flow[a];

subject to {
  forall(n in Nodes)
    ctBalance: sum(a in Arcs: a.orig == n) flow[a] - sum(a in Arcs: a.dest == n) flow[a]
               == info[n].supply;

  forall(a in Arcs)
    ctCapacity: flow[a] <= cap[a];

  forall(n in Nodes: info[n].handling > 0 && !(info[n].supply > 0))
    ctThroughput: sum(a in Arcs: a.dest == n) flow[a] <= info[n].throughput;

  ctMaintenance: flow[<"Leeds", "York">] <= maintenanceLimit;
}
