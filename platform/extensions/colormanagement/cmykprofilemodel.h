// The ink model behind the built-in CMYK output profile, and the generator of that profile.
//
// Model (coated stock, in three filter bands red, green, blue):
// - dot gain: a tone t prints as t' = t + 0.8 t (1 - t) (20 % at 50 %);
// - each ink has a density per band (cyan 1.40 0.52 0.18, magenta 0.10 1.35 0.55, yellow 0.02
//   0.08 0.95, black 1.75 in all three); densities of printed tones add, and the reflectance of a
//   band relative to the paper is 10^-(sum of tone x density);
// - the band reflectances are linear sRGB values, taken to XYZ (D50) by the D50-adapted sRGB
//   matrix and then to L*a*b*, all relative to the paper (the PCS white); the paper itself is
//   reflectance 0.89, 0.90, 0.86 in the three bands (the media white point tag);
// - separation (PCS to CMYK): the densities a colour needs are split into black and CMY with gray
//   component replacement k' = g^2 (g the black tone that the common density would need, so light
//   grays keep CMY and dark ones run on black), the CMY tones solved from the remaining
//   densities, and the total ink kept to 300 % by lowering CMY.
#pragma once

#include <cstdint>
#include <vector>

namespace ColorManagement {

// L*, a*, b* (D50, paper relative) of tones c, m, y, k in 0..1.
void ModelCmykToLab(const double cmyk[4], double lab[3]);
// The separation of L*, a*, b*: tones in 0..1. Returns false when the colour lies outside what the
// inks print (it is then clipped to the nearest printable separation).
bool ModelLabToCmyk(const double lab[3], double cmyk[4]);
// The bytes of the built-in profile: ICC 2.1, output class, CMYK data, Lab PCS, D50, perceptual,
// the tags desc, cprt, wtpt, A2B0, A2B1, A2B2 (linked to A2B0), B2A0, B2A1, B2A2 (linked to
// B2A0) and gamt, dated 2004-06-21. Deterministic: the same bytes on every run. Empty when
// LittleCMS fails.
std::vector<uint8_t> BuildDefaultCmykProfile();

} // namespace ColorManagement
