/*
 * Computes a Sobel gradient image from a gray page, counts its values into an inner and an outer
 * histogram, and derives a threshold from such a histogram. CalculateInto slides a three-row
 * window down the source, hands each window to CalculateSobelRow and counts the finished row while
 * it is still locked. CalculateSobelRow only picks among row routines that must agree byte for
 * byte, so a change to the arithmetic or edge rule of one has to be made in all of them. The
 * threshold step is separate: it works from the histogram and page size it is given, and may alter
 * that histogram.
 */
#include "algorithms/gradientmagnitude.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "algorithms/imagelines.h"

namespace {

// The column indices l and r are passed in so that the caller decides the edge rule. Each of |gx|
// and |gy| is at most 4 * 255 = 1020, so the sum is at most 2040 and the shift by 3 yields at most
// 255, which fits the byte without saturation.
inline uint8_t Magnitude(const uint8_t* p, const uint8_t* c, const uint8_t* n, int32_t l, int32_t x, int32_t r)
{
    const int32_t gx = (p[r] + 2 * c[r] + n[r]) - (p[l] + 2 * c[l] + n[l]);
    const int32_t gy = (n[l] + 2 * n[x] + n[r]) - (p[l] + 2 * p[x] + p[r]);
    return static_cast<uint8_t>((std::abs(gx) + std::abs(gy)) >> 3);
}

} // namespace

void CalculateSobelRowScalar(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                             uint8_t* out)
{
    for (int32_t x = 0; x < width; ++x) {
        // Clamping the neighbours replicates the edge columns. With width 1 all three indices are
        // 0, so gx is 0 and only the vertical difference counts.
        out[x] = Magnitude(above, row, below, std::max(x - 1, 0), x, std::min(x + 1, width - 1));
    }
}

bool SobelRowUsesAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once, on the first call; later calls reuse the static value, which
    // keeps the test cheap enough to make for every row.
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

void CalculateSobelRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width, uint8_t* out)
{
    if (width < 32) {
        CalculateSobelRowScalar(above, row, below, width, out);
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    // The test must come before the call: the AVX2 routine is compiled for that instruction set
    // whatever the processor, and would fault where it is missing.
    if (SobelRowUsesAvx2()) {
        CalculateSobelRowAvx2(above, row, below, width, out);
        return;
    }
#endif
    CalculateSobelRowPortable(above, row, below, width, out);
}

void CalculateSobelRowPortable(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width,
                               uint8_t* out)
{
    if (width <= 0) {
        return;
    }
    // The kernels are separable: per column the smoothed sum s = P + 2C + N and the difference
    // d = N - P (16-bit lanes), then Gx = s[x + 1] - s[x - 1] and Gy = d[x - 1] + 2 d[x] + d[x + 1].
    // Straight loops over 16-bit arrays, which the compiler turns into vector code.
    constexpr int32_t Chunk = 1024;
    // Two extra slots hold the neighbour columns on either side of a chunk. The values fit 16
    // bits: s is at most 1020, d lies within -255..255, and the sum ax + ay below is at most 2040.
    int16_t s[Chunk + 2], d[Chunk + 2];
    for (int32_t start = 0; start < width; start += Chunk) {
        const int32_t end = std::min(start + Chunk, width);
        // A chunk also loads one column beyond each end where the page has one, so chunk borders
        // leave no seam. For width 1500 the first chunk loads columns 0..1024 into slots 1..1025,
        // and the second loads 1023..1499 into slots 0..476.
        const int32_t first = std::max(start - 1, 0), last = std::min(end, width - 1);
        // s[k], d[k] hold column start - 1 + k (edges replicated).
        const int32_t offset = start - 1;
        for (int32_t col = first; col <= last; ++col) {
            s[col - offset] = static_cast<int16_t>(above[col] + 2 * row[col] + below[col]);
            d[col - offset] = static_cast<int16_t>(below[col] - above[col]);
        }
        if (start == 0) {
            s[0] = s[1];
            d[0] = d[1];
        }
        // Only the last chunk lacks a right neighbour. In the 1500 example slot 477 is copied from
        // slot 476; a one-chunk row takes both this branch and the one above.
        if (end == width) {
            s[end - offset] = s[end - 1 - offset];
            d[end - offset] = d[end - 1 - offset];
        }
        const int32_t n = end - start;
        for (int32_t k = 1; k <= n; ++k) {
            const int16_t gx = static_cast<int16_t>(s[k + 1] - s[k - 1]);
            const int16_t gy = static_cast<int16_t>(d[k - 1] + 2 * d[k] + d[k + 1]);
            const int16_t ax = gx < 0 ? static_cast<int16_t>(-gx) : gx;
            const int16_t ay = gy < 0 ? static_cast<int16_t>(-gy) : gy;
            out[start + k - 1] = static_cast<uint8_t>(static_cast<uint16_t>(ax + ay) >> 3);
        }
    }
}

CGradientCalculator::CGradientCalculator(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CRect& inner)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == Image::ICT_Gray);
    m_image = image;
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    m_inner = inner;
    if (inner == Vtrl::CRect(0, 0, 0, 0)) {
        // A page 1000 wide gets a margin of 100 columns on each side; below 20 pixels the margin
        // is 1.
        const int32_t mx = std::max(m_width / 10, 1), my = std::max(m_height / 10, 1);
        m_inner = Vtrl::CRect(mx, my, m_width - mx, m_height - my);
    }
}

Vtrl::CPtr<Image::IImage> CGradientCalculator::Calculate(Image::IImageServices& services, int32_t (&inner)[256],
                                                         int32_t (&outer)[256], bool inMemory)
{
    const Vtrl::CPtr<Image::IImageInfo> info = m_image->GetImageInfo();
    Vtrl::CPtr<Image::IImage> target =
        inMemory ? services.CreateMemoryGrayImage(info, 16) : services.CreateMappedGrayImage(info, 16);
    CalculateInto(target, inner, outer);
    return target;
}

void CGradientCalculator::CalculateInto(const Vtrl::CPtr<Image::IImage>& target, int32_t (&inner)[256],
                                        int32_t (&outer)[256])
{
    Vtrl::CheckInternal(target != nullptr && target->GetColorType() == Image::ICT_Gray);
    const Vtrl::CPtr<Image::IImageInfo> targetInfo = target->GetImageInfo();
    Vtrl::CheckInternal(targetInfo->GetWidth() == m_width && targetInfo->GetHeight() == m_height);
    // Cleared before the early return, so an empty page still hands back zeroed histograms rather
    // than the caller's old contents.
    std::fill(std::begin(inner), std::end(inner), 0);
    std::fill(std::begin(outer), std::end(outer), 0);
    if (m_width <= 0 || m_height <= 0) {
        return;
    }
    const Vtrl::CPtr<Image::IGrayImageReader> reader = AlgorithmLines::ReaderOf<Image::IGrayImageReader>(m_image.Get());
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = AlgorithmLines::WriterOf<Image::IGrayImageWriter>(target.Get());
    // The inner columns, cut to the page; rows of the inner histogram are 1 .. bottom - 1.
    const int32_t left = std::clamp(m_inner.left, 0, m_width), right = std::clamp(m_inner.right, left, m_width);
    // These limits keep the first and last rows out of the inner histogram even if the rectangle
    // covers them. If bottom <= top, no row is inner and all counted rows go to the outer one.
    const int32_t top = std::max(m_inner.top, 1), bottom = std::min(m_height - 1, m_inner.bottom);
    // Most gradients of a page are 0 or nearly: four interleaved copies of each histogram keep
    // consecutive increments of one bin from waiting on each other; they are added at the end.
    std::vector<int32_t> copies(size_t{8} * 256, 0);
    int32_t* const innerCopies = copies.data();
    int32_t* const outerCopies = copies.data() + 4 * 256;
    const auto count = [](int32_t* h, const uint8_t* values, int32_t from, int32_t to) {
        int32_t x = from;
        for (; x + 4 <= to; x += 4) {
            ++h[values[x]];
            ++h[256 + values[x + 1]];
            ++h[512 + values[x + 2]];
            ++h[768 + values[x + 3]];
        }
        for (; x < to; ++x) {
            ++h[values[x]];
        }
    };
    // Rows y - 1, y, y + 1 (clamped), each locked once per window position it fills.
    const uint8_t* above = reader->LockLine(0);
    // Row 0 is locked a second time because it serves as both above and current at the start, and
    // each role is unlocked separately.
    const uint8_t* current = reader->LockLine(0);
    int32_t aboveRow = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        const int32_t belowRow = std::min(y + 1, m_height - 1);
        const uint8_t* below = reader->LockLine(belowRow);
        uint8_t* out = writer->LockLine(y);
        CalculateSobelRow(above, current, below, m_width, out);
        if (y > 0) {
            if (y >= top && y < bottom) {
                count(outerCopies, out, 0, left);
                count(innerCopies, out, left, right);
                count(outerCopies, out, right, m_width);
            } else {
                count(outerCopies, out, 0, m_width);
            }
        }
        writer->UnlockLine(y);
        // Only the row leaving the window is released; the other two locks move up one role. At y
        // = 0 this drops one of the two locks on row 0.
        reader->UnlockLine(aboveRow);
        above = current;
        aboveRow = y;
        current = below;
    }
    // After the loop the last row is still held twice, once as above and once as the clamped below
    // row, hence two unlocks of the same row.
    reader->UnlockLine(aboveRow);
    reader->UnlockLine(m_height - 1);
    for (int32_t i = 0; i < 256; ++i) {
        inner[i] = innerCopies[i] + innerCopies[256 + i] + innerCopies[512 + i] + innerCopies[768 + i];
        outer[i] = outerCopies[i] + outerCopies[256 + i] + outerCopies[512 + i] + outerCopies[768 + i];
    }
}

Vtrl::CPtr<Image::IImage> CalculateSobelGradientImage(Image::IImageServices& services,
                                                      const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CRect& inner,
                                                      int32_t (&innerHistogram)[256], int32_t (&outerHistogram)[256],
                                                      bool inMemory)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == Image::ICT_Gray);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info->GetWidth() >= 3 && info->GetHeight() >= 3);
    CGradientCalculator calculator(image, inner);
    return calculator.Calculate(services, innerHistogram, outerHistogram, inMemory);
}

int32_t CalculateGradientThreshold(const Vtrl::CPtr<Image::IImage>& gradient, int32_t (&h)[256], Vtrl::CSize size,
                                   bool raise, bool capLowBins)
{
    Vtrl::CheckInternal(gradient != nullptr && gradient->GetColorType() == Image::ICT_Gray);
    int32_t c = 0;
    while (c < 256 && h[c] == 0) {
        ++c;
    }
    if (c == 256) {
        return 1; // nothing to choose from: the lowest threshold, not a division by zero
    }
    // Bins at or below this count are ignored when looking for the top end e. It scales with the
    // page: 2500 x 3500 gives 100, 1000 x 1000 gives 11. If no bin exceeds it, e ends at -1.
    const int64_t limit = int64_t{size.cx} * size.cy * 100 / 8750000;
    int32_t e = 255;
    while (e >= 0 && h[e] <= limit) {
        --e;
    }
    // The low band starts at c and covers about a fiftieth of the span: c = 0 and e = 204 give f =
    // 4, so bins 0..4.
    const int32_t f = (e - c) * 5 / 255;
    const int32_t bandEnd = std::min(c + f, 255); // inclusive; empty when f < 0
    if (capLowBins) {
        // The bin just past the band is the reference. With r = 100 a bin of 600 is cut to 100,
        // not to 500, while a bin of 500 stays.
        const int32_t r = h[std::clamp(c + f + 1, 0, 255)];
        for (int32_t i = c; i <= bandEnd; ++i) {
            if (int64_t{h[i]} > 5 * int64_t{r}) {
                h[i] = r;
            }
        }
    }
    int64_t band = 0, total = 0;
    for (int32_t i = 0; i < 256; ++i) {
        total += h[i];
        if (i >= c && i <= bandEnd) {
            band += h[i];
        }
    }
    // Capping can empty the histogram: if r is 0, every filled bin of the band becomes 0. This
    // check keeps the division below from dividing by zero then.
    if (total <= 0) {
        return 1;
    }
    const int64_t share = band * 100 / total;
    // The more of the total lies in the low band, the smaller t gets. The slope meets both
    // constants, 60 at share 20 and 30 at share 60; share 40 gives 45.
    int32_t t = share <= 20 ? 60 : share >= 60 ? 30 : static_cast<int32_t>(75 - 0.75 * static_cast<double>(share));
    if (raise) {
        t += 10;
    }
    const double x = c + static_cast<double>(e - c) * t / 255.0;
    // With c = 0, e = 204 and t = 45, x is 36; with raise, t = 55 gives 44. The cap at e matters
    // only when e < c, as when all bins are sparse; e = -1 then leads to the result 1.
    const int64_t rounded = std::min<int64_t>(std::llround(x), e);
    return rounded <= 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(rounded, 255));
}
