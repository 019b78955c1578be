/*********************************************************************
 * Multi-period production planning: three products, six periods.
 * Production, storage and overtime are planned so that every demand
 * is met from stock or production, shared machine hours are respected
 * and each product ends with a safety stock.
 *
 * Optimal objective: 17845.35714
 *********************************************************************/

int nbPeriods = ...;
range Periods = 1..nbPeriods;
{string} Products = ...;

float demand[Products][Periods] = ...;
float prodCost[Products] = ...;
float holdCost[Products] = ...;
float initialStock[Products] = ...;
float hoursPerUnit[Products] = ...;
float maxBatch[Products] = ...;
float regularHours[Periods] = ...;
float overtimeCost = ...;
float maxOvertime = ...;
float safetyStock = ...;

dvar float+ make[Products][Periods];
dvar float+ stock[Products][Periods];
dvar float+ overtime[Periods];

minimize
  sum(p in Products, t in Periods) (prodCost[p] * make[p][t] + holdCost[p] * stock[p][t])
  + sum(t in Periods) overtimeCost * overtime[t];

subject to {
  // stock carried in plus production covers demand plus stock carried out
  forall(p in Products, t in Periods)
    ctBalance: (t == 1 ? initialStock[p] : stock[p][t-1]) + make[p][t]
               == demand[p][t] + stock[p][t];

  forall(t in Periods) {
    ctHours: sum(p in Products) hoursPerUnit[p] * make[p][t] <= regularHours[t] + overtime[t];
    ctOvertime: overtime[t] <= maxOvertime;
  }

  // a batch never exceeds the line limit nor twice the period's demand plus one safety stock
  forall(p in Products, t in Periods)
    ctBatch: make[p][t] <= minl(maxBatch[p], 2 * demand[p][t] + safetyStock);

  forall(p in Products)
    ctFinalStock: stock[p][nbPeriods] >= maxl(safetyStock, 0.5 * demand[p][nbPeriods]);
}
