// The projective matrix that maps four source points exactly onto four target points, in plain
// doubles, for every layer that needs one (the library's transformation services, the outside
// transformer module's perspective removal).
//
// The matrix is nine doubles, row-major, with the last entry 1: a source point (x, y) maps to
//   u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1),  v = (h3 x + h4 y + h5) / (h6 x + h7 y + 1).
// The eight unknowns solve the 8 x 8 system of the four pairs, row 2i (x, y, 1, 0, 0, 0, -x u,
// -y u) = u and row 2i + 1 (0, 0, 0, x, y, 1, -x v, -y v) = v, through the QR inverse of
// math/squarerealmatrix.h.
#pragma once

// `matrix` = the projective matrix taking (sourceX[i], sourceY[i]) to (targetX[i], targetY[i]),
// i = 0 .. 3. The points usually come from detected corners, so points that no projective matrix
// maps onto the targets are bad data: a singular system (two equal source points, three collinear
// ones), a coordinate that is not finite, a result that is not finite, or a solution that does not
// take every source point onto its target within 1e-6 of the largest target coordinate (at least
// 1) - what three collinear source points with targets that are not collinear give - raise
// ERR_IMAGE_MATH_LA_SINGULAR_MATRIX, and `matrix` is left untouched.
void SolveProjectiveMatrix(const double (&sourceX)[4], const double (&sourceY)[4], const double (&targetX)[4],
                           const double (&targetY)[4], double (&matrix)[9]);
