// The scalar shading pass of the reduction of black-and-white lines to gray (the reference).
#include "toolset/stretchshades.h"

namespace Image {

void ShadeBoxesScalar(uint32_t* counts, int32_t* fullRuns, const uint8_t* longBox, const CBoxShading& shading,
                      int32_t low, int32_t high, uint8_t* out)
{
    int32_t covering = 0;
    for (int32_t c = low; c <= high; ++c) {
        covering += fullRuns[c];
        fullRuns[c] = 0;
        const uint32_t kind = longBox[c];
        const uint32_t black = counts[c] + static_cast<uint32_t>(covering) * (shading.ShortWidth + kind);
        counts[c] = 0;
        out[c] = (kind != 0 ? shading.LongShades : shading.ShortShades)[black];
    }
    fullRuns[high + 1] = 0;
}

} // namespace Image
