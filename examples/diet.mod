/*********************************************************************
 * Diet: choose daily servings of six foods so that four nutrient
 * intakes stay within their recommended bands, at least cost.
 *
 * Optimal objective: 21.64888947
 *********************************************************************/

{string} Foods = ...;
{string} Nutrients = ...;

float cost[Foods] = ...;                   // price of one serving
float maxServings = ...;                   // nobody eats more of one food
float minIntake[Nutrients] = ...;
float maxIntake[Nutrients] = ...;
float content[Nutrients][Foods] = ...;     // nutrient per serving

dvar float+ servings[Foods];

minimize
  sum(f in Foods) cost[f] * servings[f];

subject to {
  forall(n in Nutrients) {
    ctMinIntake: sum(f in Foods) content[n][f] * servings[f] >= minIntake[n];
    ctMaxIntake: sum(f in Foods) content[n][f] * servings[f] <= maxIntake[n];
  }
  forall(f in Foods)
    ctVariety: servings[f] <= maxServings;
}
