// Image::CVerticalSlantCalculator: stroke slant by sheared row projections.
#include "skew/verticalslantcalculator.h"

#include <algorithm>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// The resolution of a black-and-white image whose two resolutions agree.
int32_t CheckedResolution(const Vtrl::CPtr<IImage>& image)
{
    // Must come first, as the following checks call into the image.
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    return info->GetHorizontalResolution();
}

// sum(v²) / n - (sum v)² / n², each division truncating, as a 32-bit value. The sum is at most
// 32766² and its square stays below 2^61.
int32_t ProjectionScore(int64_t sum, int64_t sumOfSquares, int64_t n)
{
    // This is the variance of the row counts, so it is high when rows alternate between full and
    // empty. Counts 0, 0, 10, 10 score 50 - 25 = 25, while 5, 5, 5, 5 score 0. The first quotient
    // is never below the second, so the score is not negative.
    return static_cast<int32_t>(sumOfSquares / n - sum * sum / (n * n));
}

} // namespace

// The image is checked while the members are initialised, so no calculator exists for an
// unsuitable one.
CVerticalSlantCalculator::CVerticalSlantCalculator(const Vtrl::CPtr<IImage>& image)
    : m_image(image), m_resolutionDpi(CheckedResolution(image))
{
}

int32_t CVerticalSlantCalculator::GetStrokeWidening() const
{
    // 300 dpi gives 3 pixels, 96 dpi gives 1, and below 50 dpi the widening is 0.
    return static_cast<int32_t>(Tolvar::DivRoundHalfAway(m_resolutionDpi, 100));
}

int32_t CVerticalSlantCalculator::GetFilterLength(int32_t typicalLength, int32_t widening)
{
    // The bound of 1 covers an image without black, whose typical length is 0, and short strokes
    // under a large widening.
    return std::max(1, typicalLength - widening);
}

// The typical length is measured on the widened image because the filter runs on that image too; a
// length taken from the original strokes would be on another scale.
Vtrl::rational CVerticalSlantCalculator::Calculate() const
{
    const int32_t widening = GetStrokeWidening();
    const Vtrl::CPtr<IImage> widened = ExpandRleStrokes(m_image, widening);
    const int32_t typicalLength = MeasureTypicalStrokeLength(widened);
    return FindSlantFromHistograms(FilterRleStrokes(widened, GetFilterLength(typicalLength, widening)));
}

// Builds a histogram of run lengths and walks it from the shortest until 30 % of the black pixels
// are covered. At 300 dpi, 10 runs of 2, 10 of 5 and 13 of 10 hold 200 pixels; length 2 covers 20
// and length 5 covers 70, past the needed 60, so the answer is max(3, 4) = 4.
int32_t MeasureTypicalStrokeLength(const Vtrl::CPtr<IImage>& image)
{
    const int32_t resolutionDpi = CheckedResolution(image);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t height = info->GetHeight();
    // Counts per run length; no run is longer than the line.
    std::vector<int64_t> counts(static_cast<size_t>(info->GetWidth()) + 1, 0);
    int64_t blackPixels = 0;
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        for (const CRleStroke* run = reader->LockLine(y); !IsRleTerminator(*run); ++run) {
            const int32_t length = run->End - run->Start;
            ++counts[static_cast<size_t>(length)];
            blackPixels += length;
        }
        reader->UnlockLine(y);
    }
    // Without this the loop below would stop at length 0, since 0 >= 0, and answer resolution /
    // 100 instead of 0.
    if (blackPixels == 0) {
        return 0;
    }
    int64_t covered = 0;
    for (size_t length = 0; length < counts.size(); ++length) {
        covered += static_cast<int64_t>(length) * counts[length];
        // Compares in whole numbers, so the 30 % limit involves no rounding.
        if (100 * covered >= 30 * blackPixels) {
            return std::max(resolutionDpi / 100, static_cast<int32_t>(length) - 1);
        }
    }
    // Not reached: at the longest run length covered equals blackPixels, which meets the
    // condition.
    Vtrl::InternalError();
}

// Cuts the run at the block borders of each direction and adds each piece to the row its block is
// sheared to. In direction 10, with blocks of 102, the run [90, 320) gives 12 pixels to block 0,
// 102 each to blocks 1 and 2, and 14 to block 3. For y = 2 the negative side keeps only blocks 0
// and 1, in rows 2 and 1.
void AddRunToSlantHistograms(int32_t y, CRleStroke run, CSlantHistogram& histogram)
{
    Vtrl::CheckInternal(!IsRleTerminator(run));
    const int32_t n = static_cast<int32_t>(histogram.size());
    const int32_t s = run.Start;
    const int32_t e = run.End;
    const int32_t length = e - s;
    CSlantHistogramRow* const rows = histogram.data();
    rows[y].Counters[UnshearedSlantCounter] += length;
    // Block b reaches row y + b while that is below n, and row y - b while that is above 0.
    const int32_t lastPositiveBlock = n - 1 - y;
    const int32_t lastNegativeBlock = y - 1;
    for (int32_t k = 1; k <= SlantDirectionCount; ++k) {
        const int32_t d = SlantBlockWidth(k);
        const int32_t first = s / d;
        const int32_t last = e / d;
        Vtrl::CheckInternal(last >= first);
        const int32_t positive = k;
        const int32_t negative = NegativeSlantCounterBase + k;
        const auto add = [&](int32_t block, int32_t pixels) {
            if (block <= lastPositiveBlock) {
                rows[y + block].Counters[positive] += pixels;
            }
            if (block <= lastNegativeBlock) {
                rows[y - block].Counters[negative] += pixels;
            }
        };
        // A run inside one block is added whole; the split below would count up to the block's end
        // and so too many pixels.
        if (first == last) {
            add(first, length);
            continue;
        }
        const int32_t firstPixels = d * (first + 1) - s;
        Vtrl::CheckInternal(firstPixels <= std::min(length, d));
        add(first, firstPixels);
        // When the run ends on a block border this is 0, and block `last`, which the run does not
        // enter, gains nothing.
        const int32_t lastPixels = e % d;
        Vtrl::CheckInternal(lastPixels <= std::min(length, d));
        // The whole blocks between, clipped to the rows each side reaches.
        for (int32_t block = first + 1, end = std::min(last, lastPositiveBlock + 1); block < end; ++block) {
            rows[y + block].Counters[positive] += d;
        }
        for (int32_t block = first + 1, end = std::min(last, lastNegativeBlock + 1); block < end; ++block) {
            rows[y - block].Counters[negative] += d;
        }
        add(last, lastPixels);
    }
}

// Projects every run into the histogram, then scores each counter column by its variance over the
// rows; the sharpest projection gives the slant.
Vtrl::rational FindSlantFromHistograms(const Vtrl::CPtr<IImage>& image)
{
    // Called for its checks alone; the resolution is not used.
    CheckedResolution(image);
    const int32_t n = image->GetImageInfo()->GetHeight();
    CSlantHistogram histogram(static_cast<size_t>(n));
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    for (int32_t y = 0; y < n; ++y) {
        for (const CRleStroke* run = reader->LockLine(y); !IsRleTerminator(*run); ++run) {
            AddRunToSlantHistograms(y, *run, histogram);
        }
        reader->UnlockLine(y);
    }
    // One pass over the rows for the sums of every counter column.
    std::array<int64_t, SlantCounterCount> sums{};
    std::array<int64_t, SlantCounterCount> sumsOfSquares{};
    for (const CSlantHistogramRow& row : histogram) {
        for (int32_t i = 0; i < SlantCounterCount; ++i) {
            // Widened to 64 bits before squaring, as the square of a row count may not fit in 32.
            const int64_t v = row.Counters[static_cast<size_t>(i)];
            sums[static_cast<size_t>(i)] += v;
            sumsOfSquares[static_cast<size_t>(i)] += v * v;
        }
    }
    const auto score = [&](int32_t counter) {
        return ProjectionScore(sums[static_cast<size_t>(counter)], sumsOfSquares[static_cast<size_t>(counter)], n);
    };
    // Below every possible score, so the unsheared projection is taken first. An image without
    // black scores 0 throughout and answers 0.
    int32_t best = -32768;
    int32_t direction = 0;
    bool negative = false;
    for (int32_t i = 0; i <= SlantDirectionCount; ++i) {
        // Index 0 stands for the unsheared projection, whose counter is 32; counter 0 is never
        // written.
        const int32_t value = score(i == 0 ? UnshearedSlantCounter : i);
        if (value > best) {
            best = value;
            direction = i;
        }
    }
    // Runs after the positive directions, so a tie goes to them or to the unsheared projection.
    // Once set, `negative` stays true, as later winners are negative too.
    for (int32_t j = 1; j <= SlantDirectionCount; ++j) {
        const int32_t value = score(NegativeSlantCounterBase + j);
        if (value > best) {
            best = value;
            direction = j;
            negative = true;
        }
    }
    return Vtrl::rational(negative ? -direction : direction, 1024);
}

} // namespace Image
