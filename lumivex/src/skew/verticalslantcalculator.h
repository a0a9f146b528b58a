// Image::CVerticalSlantCalculator: the dominant slant of the strokes of a black-and-white image, as
// an exact fraction k / 1024 with |k| <= 31 (about 1.7 degrees at most).
//
// The strokes are widened a little and runs shorter than a typical stroke are dropped; then every
// row is projected along 63 directions and the direction whose projection varies most from row to
// row wins. Direction k (1 .. 31) cuts the row into blocks of d = 1024 / k columns: a pixel at
// column x of row y counts for row y + x / d in the positive direction and for row y - x / d in
// the negative one (integer divisions). A histogram row keeps 65 counters (260 bytes):
//
//   0           never written
//   1 .. 31     the positive directions k = 1 .. 31
//   32          the unsheared projection
//   33          never written
//   34 .. 64    the negative directions, counter 33 + k
//
// A negative target row must be above 0, not merely at least 0: row 0 never receives a negative
// projection. That rule is kept as it stands; it makes rows that reach row 0 favour the negative
// side slightly (an image of identical rows answers -1/1024, not 0).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

// The number of sheared directions on each side.
inline constexpr int32_t SlantDirectionCount = 31;
// The counter of the unsheared projection, and the first of the negative directions minus one.
inline constexpr int32_t UnshearedSlantCounter = 32;
inline constexpr int32_t NegativeSlantCounterBase = 33;
inline constexpr int32_t SlantCounterCount = 65;

// The block width of direction k (1 .. 31): 1024 / k.
constexpr int32_t SlantBlockWidth(int32_t k)
{
    return 1024 / k;
}

// The counters of one image row (see the file comment).
struct CSlantHistogramRow {
    std::array<int32_t, SlantCounterCount> Counters{};
};
static_assert(sizeof(CSlantHistogramRow) == 260);

// One row per image row, all counters 0 at the start.
using CSlantHistogram = std::vector<CSlantHistogramRow>;

class CVerticalSlantCalculator {
public:
    // `image` must be a black-and-white image (internal error otherwise, also for null) with equal
    // horizontal and vertical resolutions (internal error otherwise).
    explicit CVerticalSlantCalculator(const Vtrl::CPtr<IImage>& image);

    // The slant k / 1024: the strokes widened by GetStrokeWidening() pixels at each end, runs
    // shorter than GetFilterLength (typical stroke length of the widened image, widening) removed,
    // then FindSlantFromHistograms.
    Vtrl::rational Calculate() const;

    int32_t GetResolution() const { return m_resolutionDpi; }
    // The resolution / 100, rounded half away from zero.
    int32_t GetStrokeWidening() const;
    // max(1, typicalLength - widening): the shortest run kept after the widening.
    static int32_t GetFilterLength(int32_t typicalLength, int32_t widening);

private:
    Vtrl::CPtr<IImage> m_image;
    int32_t m_resolutionDpi = 0;
};

// The typical run length of a black-and-white image (internal error for null, another colour type
// or unequal resolutions): the shortest length j such that runs of length up to j hold 30 % of the
// black pixels, answered as max(resolution / 100, j - 1); 0 for an image without black.
int32_t MeasureTypicalStrokeLength(const Vtrl::CPtr<IImage>& image);

// The direction whose projection has the largest score, sum(v²) / n - (sum v)² / n² over the n
// image rows (64-bit, each division truncating): the unsheared one and the positive directions
// first, then the negative ones; only a strictly higher score replaces the best. The answer is
// k / 1024, negative for a negative direction. Internal error for null or another colour type.
Vtrl::rational FindSlantFromHistograms(const Vtrl::CPtr<IImage>& image);

// Adds the run [run.Start, run.End) of row y to every direction of `histogram` (one row per image
// row); targets outside the histogram, and negative targets at row 0, are skipped. The terminator
// is the internal error.
void AddRunToSlantHistograms(int32_t y, CRleStroke run, CSlantHistogram& histogram);

} // namespace Image
