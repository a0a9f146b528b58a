// The shading pass of the reduction of black-and-white lines to gray: per box of a target line,
// its count of black pixels to the gray of its share, looked up in a table.
//
// A target line's boxes are whole source columns (a short width or one more) of a row of source
// lines. The runs of those lines have been added in two arrays: `counts[c]`, the black pixels of
// the runs' end boxes, and `fullRuns`, a difference array of the boxes between a run's ends
// (+1 at the first box a run covers whole, -1 after the last), so that a long run costs two
// additions instead of one per box. The pass forms, for each box c, black = counts[c] + n(c) x
// width(c), n(c) being the running sum of fullRuns up to c, and writes its shade (255 black +
// area / 2) / area, area = width(c) x rows. The scalar pass looks the shades up in tables; the
// vectorised one divides in single precision, which is exact here: numerators below 2^24 are
// exact floats, an exact quotient is exact, and any other lies at least 1 / area below the next
// integer, far more than the rounding of one division, so truncation gives the integer quotient.
#pragma once

#include <cstdint>

namespace Image {

struct CBoxShading {
    // Shades by black count of a short and of a long box (the short width + 1), for the scalar
    // pass. Every count the pass forms must lie in its table.
    const uint8_t* ShortShades = nullptr;
    const uint8_t* LongShades = nullptr;
    uint32_t ShortWidth = 0;
    // Source lines of the boxes.
    uint32_t Rows = 0;
};

// The largest box the vectorised pass shades: 255 x area + area / 2 must stay below 2^24.
inline constexpr uint32_t MaxVectorShadeArea = 65535;

// Boxes low..high (low <= high + 1): out[c] = shade of counts[c] + n(c) x (ShortWidth +
// longBox[c]) from LongShades when longBox[c] is 1, else from ShortShades. counts[low..high] and
// fullRuns[low..high + 1] are left 0.
void ShadeBoxesScalar(uint32_t* counts, int32_t* fullRuns, const uint8_t* longBox, const CBoxShading& shading,
                      int32_t low, int32_t high, uint8_t* out);

// The same bytes, eight boxes at a time, by division; the tables are not read. Boxes of at most
// MaxVectorShadeArea pixels; only when StretchKernelsAvailable() (stretchkernels.h).
void ShadeBoxesVector(uint32_t* counts, int32_t* fullRuns, const uint8_t* longBox, const CBoxShading& shading,
                      int32_t low, int32_t high, uint8_t* out);

} // namespace Image
