/*********************************************************************
 * Transportation: ship a product from four plants to five markets,
 * respecting plant supplies and meeting market demands, at least
 * total freight cost.
 *
 * Optimal objective: 1292.5
 *********************************************************************/

{string} Plants = ...;
{string} Markets = ...;

float supply[Plants] = ...;
float demand[Markets] = ...;
float cost[Plants][Markets] = ...;        // freight per unit

dvar float+ ship[Plants][Markets];

minimize
  sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];

subject to {
  forall(p in Plants)
    ctSupply: sum(m in Markets) ship[p][m] <= supply[p];
  forall(m in Markets)
    ctDemand: sum(p in Plants) ship[p][m] >= demand[m];
}
