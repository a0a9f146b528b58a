// Image::CRobertsFilterImpl: the edge strength of a gray image by the Roberts cross, as a gray line
// fetcher for a cached image of the source's size.
//
// Output pixel (x, y) = min(255, |p[x] - c[x - 1]| + |p[x - 1] - c[x]|), with c source line y and p
// source line y - 1: the two diagonal differences of the 2 x 2 square whose lower right corner is
// the pixel. Line 0 and column 0 are 0. A call fills the block of max(1, 260000 / width) lines that
// holds the line asked for, locking every source line of the block once, plus the line above it.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Vtrl/object.h"

namespace Image {

// One line of the filter: out[0] = 0, out[x] = min(255, |above[x] - line[x - 1]| + |above[x - 1] -
// line[x]|) for x in 1..width - 1. `width` at least 1.
void RobertsCrossLine(const uint8_t* above, const uint8_t* line, uint8_t* out, int32_t width);

class CRobertsFilterImpl final : public IGrayImageFetcher {
public:
    // `source`: a gray image of positive width and height (each the internal error otherwise).
    explicit CRobertsFilterImpl(const Vtrl::CPtr<IImage>& source);

    // Fills the block of lines holding y (0..height - 1, the internal error otherwise).
    void FetchLines(int32_t y, IGrayImageWriter& writer) override;

    int32_t GetLinesPerBlock() const { return m_linesPerBlock; }

private:
    Vtrl::CPtr<IImage> m_source;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_linesPerBlock = 1;
};

} // namespace Image
