/*********************************************************************
 * Alloy blending: melt a 100-tonne batch from five raw materials so
 * that carbon, nickel and chromium stay within the grade's bands, at
 * least cost. Scrap needs flux, which is bought in whole packs of a
 * few sizes.
 *
 * Optimal objective: 21476.66667
 *********************************************************************/

{string} Raw = ...;
{string} Elements = ...;
{float} PackSizes = ...;                   // tonnes of flux per pack

float price[Raw] = ...;                    // per tonne
float available[Raw] = ...;                // tonnes in stock
float content[Raw][Elements] = ...;        // percent
float minGrade[Elements] = ...;            // percent
float maxGrade[Elements] = ...;            // percent
float packPrice[PackSizes] = ...;
float batch = ...;
float fluxRate = ...;                      // tonnes of flux per tonne of scrap

dvar float+ use[Raw];
dvar int+ packs[PackSizes];

minimize
  sum(r in Raw) price[r] * use[r] + sum(s in PackSizes) packPrice[s] * packs[s];

subject to {
  ctBatch: sum(r in Raw) use[r] == batch;
  forall(e in Elements) {
    ctMinGrade: sum(r in Raw) content[r][e] * use[r] >= minGrade[e] * batch;
    ctMaxGrade: sum(r in Raw) content[r][e] * use[r] <= maxGrade[e] * batch;
  }
  forall(r in Raw)
    ctStock: use[r] <= available[r];
  ctFlux: sum(s in PackSizes) s * packs[s] >= fluxRate * use["Scrap"];
}
