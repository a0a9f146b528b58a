// The old fast quality estimate.
//
// Every s-th pixel g(x, y) of every s-th line is compared with its neighbours to the left and
// above: horizontal g(x, y) - g(x - 1, y), vertical g(x, y) - g(x, y - 1), diagonal
// g(x, y) - g(x - 1, y - 1) and the other diagonal g(x - 1, y) - g(x, y - 1), each difference
// counted in a histogram of 511 bins (-255 .. 255). A histogram's tail takes k pairs of bins from
// the outside in (+255 and -255, then +254 and -254, ..., the bin of 0 taken twice as the 256th)
// until they hold T samples; its level is 255 - k. A sharp, contrasted page reaches far out.
#include "quality/fastqualitydetectorold.h"

#include <algorithm>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"

namespace Image {

namespace {

constexpr int32_t ZeroBin = 255;
constexpr int32_t BinCount = 2 * ZeroBin + 1;
constexpr int32_t PairCount = ZeroBin + 1;

struct CDifferenceHistograms {
    int32_t horizontal[BinCount] = {};
    int32_t vertical[BinCount] = {};
    int32_t diagonal[BinCount] = {};
    int32_t otherDiagonal[BinCount] = {};
};

class CLockedGrayLine {
public:
    CLockedGrayLine(IGrayImageReader& reader, int32_t y) : m_reader(reader), m_y(y), m_line(reader.LockLine(y)) {}
    ~CLockedGrayLine() { m_reader.UnlockLine(m_y); }
    CLockedGrayLine(const CLockedGrayLine&) = delete;
    CLockedGrayLine& operator=(const CLockedGrayLine&) = delete;
    const CGrayColor* Get() const { return m_line; }

private:
    IGrayImageReader& m_reader;
    const int32_t m_y;
    const CGrayColor* m_line;
};

// Counts the differences of the samples x = left, left + step, ... below right of `line`, whose
// line above is `above`; left is at least 1.
void CountLine(const CGrayColor* above, const CGrayColor* line, int32_t left, int32_t right, int32_t step,
               CDifferenceHistograms& histograms)
{
    int32_t* const horizontal = histograms.horizontal + ZeroBin;
    int32_t* const vertical = histograms.vertical + ZeroBin;
    int32_t* const diagonal = histograms.diagonal + ZeroBin;
    int32_t* const otherDiagonal = histograms.otherDiagonal + ZeroBin;
    for (int32_t x = left; x < right; x += step) {
        const int32_t here = line[x];
        const int32_t leftOf = line[x - 1];
        const int32_t up = above[x];
        const int32_t upLeft = above[x - 1];
        ++horizontal[here - leftOf];
        ++vertical[here - up];
        ++diagonal[here - upLeft];
        ++otherDiagonal[leftOf - up];
    }
}

// The number of bin pairs, from the outside in, that hold at least `wanted` samples; all 256 when
// even the last pair (the bin of 0 twice) leaves the sum short, as for shares above 1000 per mille.
int32_t TailPairs(const int32_t (&histogram)[BinCount], int64_t wanted)
{
    if (wanted <= 0) {
        return 0;
    }
    int64_t sum = 0;
    for (int32_t k = 1; k < PairCount; ++k) {
        const int32_t difference = PairCount - k;
        sum += int64_t{histogram[ZeroBin + difference]} + histogram[ZeroBin - difference];
        if (sum >= wanted) {
            return k;
        }
    }
    return PairCount;
}

} // namespace

int32_t EstimateImageQualityOld(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step, const Vtrl::CRect& rect)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_Gray);
    // The grid would not advance, and T divides by the step.
    Vtrl::CheckInternal(step >= 1);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(rect.left >= 0 && rect.left <= width && rect.right >= 0 && rect.right <= width);
    Vtrl::CheckInternal(rect.bottom >= 0 && rect.bottom <= height && rect.top >= 0 && rect.top <= height);

    // A sample reads one column to its left and one line above it: column 0 and line 0 cannot be
    // sampled, so the whole image's rectangle starts at 1.
    const int32_t left = std::max(rect.left, 1);
    const int32_t bottom = std::max(rect.bottom, 1);
    const int32_t right = rect.right;
    const int32_t top = rect.top;

    CDifferenceHistograms histograms;
    if (left < right && bottom < top) {
        // A step beyond the rectangle samples its first line or column alone; bounding it keeps
        // y + step and x + step within 32 bits.
        const int32_t lineStep = std::min(step, top - bottom);
        const int32_t columnStep = std::min(step, right - left);
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
        for (int32_t y = bottom; y < top; y += lineStep) {
            const CLockedGrayLine above(*reader, y - 1);
            const CLockedGrayLine line(*reader, y);
            CountLine(above.Get(), line.Get(), left, right, columnStep, histograms);
        }
    }

    // Integer divisions from left to right, in 64 bits: on a page of 32512 x 32512 at step 1 the
    // product before the last division passes 2^31 at a share of 3. An empty rectangle asks for
    // nothing, as a share of 0 does.
    int64_t wanted = 0;
    if (left < right && bottom < top) {
        wanted = int64_t{right - left} / step;
        wanted = wanted * (top - bottom) / step;
        wanted = wanted * a / 1000;
    }
    const int32_t kHorizontal = TailPairs(histograms.horizontal, wanted);
    const int32_t kVertical = TailPairs(histograms.vertical, wanted);
    const int32_t kDiagonal = TailPairs(histograms.diagonal, wanted);
    const int32_t kOtherDiagonal = TailPairs(histograms.otherDiagonal, wanted);
    return (2 * ZeroBin - std::max(kHorizontal, kVertical) - std::max(kDiagonal, kOtherDiagonal)) / 2;
}

int32_t EstimateImageQualityOldWithMargins(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                           int32_t marginPercent)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const int64_t mx = std::max<int64_t>(int64_t{marginPercent} * width / 100, 1);
    const int64_t my = std::max<int64_t>(int64_t{marginPercent} * height / 100, 1);
    // A margin wider than the image puts the rectangle outside it.
    Vtrl::CheckInternal(mx <= width && my <= height);
    const int32_t x = static_cast<int32_t>(mx);
    const int32_t y = static_cast<int32_t>(my);
    return EstimateImageQualityOld(image, a, step, Vtrl::CRect(x, height - y, width - x, y));
}

} // namespace Image
