// The crop engines' pixel planes: downscaling, colour statistics, channel choice and edge map.
#include "crop/pixelplane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Vtrl/errors.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

// Shrinks gray and colour images by area averaging and turns an 8-bit plane into a map of weighted
// edges. Shrinking takes two passes: the row functions read an image through its reader into a
// plane of full height, and the column functions reduce that plane into a second one. Both take
// their spans and weights from a plan computed once, since these are the same for every line. For
// colour, the column pass also gathers the histograms whose variances decide which channel to
// search, and that channel can then overwrite the luma plane. Edge codes come from one shared
// lookup table.
constexpr int64_t One = 65536;

// Where target pixel j of a pass takes its values from: source pixels First .. Last - 1 whole
// after First weighted by FirstWeight, Last weighted by LastWeight (0 when Last is past the end);
// Inside: the interval lies in pixel First, weighted by the step.
struct CAreaSpan {
    int32_t First = 0;
    int32_t Last = 0;
    int64_t FirstWeight = 0;
    int64_t LastWeight = 0;
    bool Inside = false;
};

// Step is the source length of one target pixel and Ratio roughly its inverse, both truncated
// 16.16 values. Their product is at most 2^32, which is what keeps a scaled sum within a byte.
struct CAreaPlan {
    std::vector<CAreaSpan> Spans;
    int64_t Step = 0;
    int64_t Ratio = 0;
};

// Walks the source without gap or overlap, each span starting where the previous one ended. For n
// = 5 and m = 2 the step is 163840 (2.5 pixels): span 0 takes pixels 0 and 1 whole and pixel 2 by
// 32768, span 1 takes the other half of pixel 2 and then pixels 3 and 4 whole.
CAreaPlan MakeAreaPlan(int32_t n, int32_t m)
{
    Vtrl::CheckInternal(n >= 1 && m >= 1);
    CAreaPlan plan;
    plan.Step = int64_t{n} * One / m;
    plan.Ratio = int64_t{m} * One / n;
    plan.Spans.resize(static_cast<size_t>(m));
    int64_t a = 0;
    for (int32_t j = 0; j < m; ++j) {
        const int64_t b = a + plan.Step;
        CAreaSpan& span = plan.Spans[static_cast<size_t>(j)];
        span.First = static_cast<int32_t>(a >> 16);
        span.Last = static_cast<int32_t>(b >> 16);
        span.Inside = span.Last == span.First;
        span.FirstWeight = (span.First + 1) * One - a;
        // When the step is exact, the final span ends at n, one past the last source pixel. The
        // zero weight tells both passes not to read there.
        span.LastWeight = span.Last < n ? b - span.Last * One : 0;
        a = b;
    }
    return plan;
}

// The pass of `plan` over one line of `Channels` interleaved values (each channel on its own; the
// channels of a pixel are summed side by side).
template <int32_t Channels> void ApplyPlanToLine(const CAreaPlan& plan, const uint8_t* source, uint8_t* target)
{
    const int32_t m = static_cast<int32_t>(plan.Spans.size());
    for (int32_t j = 0; j < m; ++j) {
        const CAreaSpan& span = plan.Spans[static_cast<size_t>(j)];
        const uint8_t* first = source + span.First * Channels;
        std::array<int64_t, Channels> v;
        if (span.Inside) {
            for (int32_t c = 0; c < Channels; ++c) {
                v[c] = (first[c] * plan.Step) >> 16;
            }
        } else {
            std::array<uint64_t, Channels> whole{};
            // May point one past the line, so it is dereferenced only when LastWeight is nonzero.
            const uint8_t* end = source + span.Last * Channels;
            for (const uint8_t* s = first + Channels; s < end; s += Channels) {
                for (int32_t c = 0; c < Channels; ++c) {
                    whole[c] += s[c];
                }
            }
            for (int32_t c = 0; c < Channels; ++c) {
                v[c] = ((first[c] * span.FirstWeight) >> 16) + static_cast<int64_t>(whole[c]);
                if (span.LastWeight != 0) {
                    v[c] += (end[c] * span.LastWeight) >> 16;
                }
            }
        }
        for (int32_t c = 0; c < Channels; ++c) {
            // The weights of a span add up to Step, so v is at most 255 * Step / 65536 and the
            // scaled value cannot pass 255. Shrinking 5 pixels of 255 to 2 gives 255 + 255 + 127 =
            // 637 for the first, and 637 * 26214 >> 16 is 254.
            target[j * Channels + c] = static_cast<uint8_t>((v[c] * plan.Ratio) >> 16);
        }
    }
}

// The pass of `plan` down the columns of `plane` (every byte of a row on its own, `rowBytes` of
// them), target row j into `out`.
void ApplyPlanToColumns(const CAreaPlan& plan, const CPixelPlane& plane, int32_t rowBytes, CPixelPlane& out)
{
    // Whole rows are accumulated side by side, so memory is read in row order, and padding past
    // rowBytes is left alone. The target must not share the source's buffer: a row split between
    // two spans is read again for the next target row.
    std::vector<int64_t> sums(static_cast<size_t>(rowBytes));
    const int32_t m = static_cast<int32_t>(plan.Spans.size());
    for (int32_t j = 0; j < m; ++j) {
        const CAreaSpan& span = plan.Spans[static_cast<size_t>(j)];
        uint8_t* target = out.Row(j);
        const uint8_t* first = plane.Row(span.First);
        if (span.Inside) {
            for (int32_t x = 0; x < rowBytes; ++x) {
                target[x] = static_cast<uint8_t>((((first[x] * plan.Step) >> 16) * plan.Ratio) >> 16);
            }
            continue;
        }
        for (int32_t x = 0; x < rowBytes; ++x) {
            sums[static_cast<size_t>(x)] = (first[x] * span.FirstWeight) >> 16;
        }
        for (int32_t i = span.First + 1; i < span.Last; ++i) {
            const uint8_t* row = plane.Row(i);
            for (int32_t x = 0; x < rowBytes; ++x) {
                sums[static_cast<size_t>(x)] += row[x];
            }
        }
        if (span.LastWeight != 0) {
            const uint8_t* last = plane.Row(span.Last);
            for (int32_t x = 0; x < rowBytes; ++x) {
                sums[static_cast<size_t>(x)] += (last[x] * span.LastWeight) >> 16;
            }
        }
        for (int32_t x = 0; x < rowBytes; ++x) {
            target[x] = static_cast<uint8_t>((sums[static_cast<size_t>(x)] * plan.Ratio) >> 16);
        }
    }
}

int32_t ColorStride(int32_t width)
{
    // Rounds three bytes a pixel up to a multiple of 4: width 5 needs 15 bytes and gets 16.
    return static_cast<int32_t>((int64_t{width} * 3 + 3) & ~int64_t{3});
}

// code(dx, dy) at (dy + 255) * 512 + (dx + 255).
const std::vector<uint8_t>& EdgeCodeTable()
{
    // Filled on the first call and shared afterwards; the language runs this initialization once
    // even with several threads. The shift by 255 makes both indexes start at 0.
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> codes(512 * 512);
        for (int32_t dy = -255; dy <= 255; ++dy) {
            for (int32_t dx = -255; dx <= 255; ++dx) {
                // The cap at 63 leaves the two low bits of the byte for the direction. For (30,
                // 40) the length is 50, neither ratio test below holds and the product is
                // positive, so the code is 4 * 50 + 1 = 201.
                const int32_t magnitude = std::min(static_cast<int32_t>(std::sqrt(double(dx * dx + dy * dy))), 63);
                const int64_t ax = std::abs(dx);
                const int64_t ay = std::abs(dy);
                int32_t direction;
                // Cross-multiplying avoids a division by a zero component. (0, 0) fails both
                // strict tests and ends up with direction 1 and magnitude 0.
                if (ax * 65536 < ay * 27146) {
                    direction = 2;
                } else if (ay * 65536 < ax * 27146) {
                    direction = 0;
                } else {
                    direction = dx * dy >= 0 ? 1 : 3;
                }
                codes[static_cast<size_t>((dy + 255) * 512 + dx + 255)] =
                    static_cast<uint8_t>(4 * magnitude + direction);
            }
        }
        return codes;
    }();
    return table;
}

} // namespace

CPixelPlane::CPixelPlane(CPixelPlane&& other) noexcept
    : Pixels(std::move(other.Pixels)), Width(other.Width), Height(other.Height), BitsPerPixel(other.BitsPerPixel),
      Stride(other.Stride)
{
    // Puts the source into a known state whatever the array's own move leaves behind. BitsPerPixel
    // becomes 0, not the default 8, so a moved-from plane fails the format checks until it is
    // resized.
    other.Pixels.SetSize(0);
    other.Width = other.Height = other.BitsPerPixel = other.Stride = 0;
}

CPixelPlane& CPixelPlane::operator=(CPixelPlane&& other) noexcept
{
    // Without this test a self-move would reach the clearing below and lose the plane's own
    // pixels.
    if (this != &other) {
        Pixels = std::move(other.Pixels);
        Width = other.Width;
        Height = other.Height;
        BitsPerPixel = other.BitsPerPixel;
        Stride = other.Stride;
        other.Pixels.SetSize(0);
        other.Width = other.Height = other.BitsPerPixel = other.Stride = 0;
    }
    return *this;
}

void CPixelPlane::Resize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t stride)
{
    Vtrl::CheckInternal(width >= 0 && height >= 0 && stride >= 0 && (bitsPerPixel == 8 || bitsPerPixel == 24));
    // Multiplied in 64 bits so that the range check sees the true size before it is narrowed to
    // int. The stride is taken as given, so the caller must pass one that holds a full row.
    const int64_t bytes = int64_t{stride} * height;
    Vtrl::CheckInternal(bytes <= INT32_MAX);
    Width = width;
    Height = height;
    BitsPerPixel = bitsPerPixel;
    Stride = stride;
    Pixels.SetSize(static_cast<int>(bytes));
}

// Does the plan's arithmetic directly, one value at a time and with free spacing: a step of 1 runs
// along a gray row, a step equal to the stride runs down a column.
void AreaAveragePass(const uint8_t* source, int32_t n, int32_t step, uint8_t* target, int32_t m, int32_t outStep)
{
    Vtrl::CheckInternal(n >= 1 && m >= 1);
    const int64_t stepQ16 = int64_t{n} * One / m;
    const int64_t ratio = int64_t{m} * One / n;
    int64_t a = 0;
    for (int32_t j = 0; j < m; ++j) {
        const int64_t b = a + stepQ16;
        const int64_t i = a >> 16;
        const int64_t k = b >> 16;
        int64_t v;
        if (k > i) {
            v = (source[i * step] * ((i + 1) * One - a)) >> 16;
            for (int64_t t = i + 1; t < k; ++t) {
                v += source[t * step];
            }
            if (k < n) {
                v += (source[k * step] * (b - k * One)) >> 16;
            }
        } else {
            v = (source[i * step] * stepQ16) >> 16;
        }
        target[static_cast<int64_t>(j) * outStep] = static_cast<uint8_t>((v * ratio) >> 16);
        a = b;
    }
}

void DownscaleGrayRows(const Vtrl::CPtr<IImage>& image, int32_t newWidth, CPixelPlane& out)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // Built before out is resized, so an image width or target width below 1 fails with out
    // unchanged.
    const CAreaPlan plan = MakeAreaPlan(width, newWidth);
    out.Resize(newWidth, height, 8, newWidth);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        ApplyPlanToLine<1>(plan, line, out.Row(y));
        reader->UnlockLine(y);
    }
}

void DownscaleGrayColumns(const CPixelPlane& plane, int32_t newHeight, CPixelPlane& out)
{
    // out has to be another plane, because resizing it would change the dimensions and the buffer
    // that are still to be read.
    Vtrl::CheckInternal(plane.BitsPerPixel == 8 && &plane != &out);
    const CAreaPlan plan = MakeAreaPlan(plane.Height, newHeight);
    out.Resize(plane.Width, newHeight, 8, plane.Width);
    ApplyPlanToColumns(plan, plane, plane.Width, out);
}

void DownscaleColorRows(const Vtrl::CPtr<IImage>& image, int32_t newWidth, CPixelPlane& out)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const CAreaPlan plan = MakeAreaPlan(width, newWidth);
    out.Resize(newWidth, height, 24, ColorStride(newWidth));
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    for (int32_t y = 0; y < height; ++y) {
        const CRGBColor* line = reader->LockLine(y);
        // The cast relies on CRGBColor being three packed bytes in the order blue, green, red, the
        // order the statistics and the channel extraction also expect.
        ApplyPlanToLine<3>(plan, reinterpret_cast<const uint8_t*>(line), out.Row(y));
        reader->UnlockLine(y);
    }
}

void DownscaleColorColumns(const CPixelPlane& plane, int32_t newHeight, CPixelPlane& out, CPixelPlane& luma,
                           CColorStatistics& statistics)
{
    Vtrl::CheckInternal(plane.BitsPerPixel == 24 && &plane != &out);
    const CAreaPlan plan = MakeAreaPlan(plane.Height, newHeight);
    out.Resize(plane.Width, newHeight, 24, plane.Stride);
    ApplyPlanToColumns(plan, plane, plane.Width * 3, out);
    // luma must be a third plane: it is resized after out has been filled, and written while out
    // is being read.
    luma.Resize(plane.Width, newHeight, 8, plane.Width);
    statistics = CColorStatistics{};
    for (int32_t y = 0; y < newHeight; ++y) {
        const uint8_t* row = out.Row(y);
        uint8_t* target = luma.Row(y);
        for (int32_t x = 0; x < plane.Width; ++x) {
            const int32_t b0 = row[3 * x];
            const int32_t b1 = row[3 * x + 1];
            const int32_t b2 = row[3 * x + 2];
            ++statistics.Red[static_cast<size_t>(b2)];
            ++statistics.Green[static_cast<size_t>(b1)];
            ++statistics.Blue[static_cast<size_t>(b0)];
            // The weights sum to 256, so white stays 255 and the result is always a valid bin.
            // Blue 10, green 20, red 30 give 5600 >> 8 = 21.
            const int32_t y8 = (150 * b1 + 77 * b2 + 29 * b0) >> 8;
            ++statistics.Luma[static_cast<size_t>(y8)];
            target[x] = static_cast<uint8_t>(y8);
        }
    }
}

int32_t HistogramVariance(const std::array<int32_t, 256>& histogram)
{
    int64_t n = 0;
    int64_t s1 = 0;
    int64_t s2 = 0;
    for (int64_t i = 0; i < 256; ++i) {
        const int64_t h = histogram[static_cast<size_t>(i)];
        n += h;
        s1 += i * h;
        s2 += i * i * h;
    }
    Vtrl::CheckInternal(n > 0);
    // n is at most 2^31 pixels times 255, so n² may leave 64 bits only for planes far beyond the
    // engines' sizes; the quotient is taken in 128 bits all the same.
    const Toolset::Wide squared = static_cast<Toolset::Wide>(s1) * s1;
    const Toolset::Wide nn = static_cast<Toolset::Wide>(n) * n;
    // Mean of squares minus square of the mean, each truncated on its own; the first is never the
    // smaller, so the result is not negative. One count at 0 and one at 255 give 32512 - 16256 =
    // 16256, and a single filled bin gives 0.
    return static_cast<int32_t>(s2 / n - static_cast<int64_t>(squared / nn));
}

TPlaneChannel ChooseChannel(const CColorStatistics& statistics, int32_t factorPercent)
{
    const int32_t vR = HistogramVariance(statistics.Red);
    const int32_t vG = HistogramVariance(statistics.Green);
    const int32_t vB = HistogramVariance(statistics.Blue);
    const int32_t vY = HistogramVariance(statistics.Luma);
    const int32_t largest = std::max({vB, vG, vR});
    const double f = factorPercent;
    // The factor compares contrasts, so it is squared to compare variances: factor 150 with a luma
    // variance of 400 sets the limit at 900. The comparison is strict, so a flat image, with all
    // variances 0, stays on luma.
    if (largest > f * f * vY * 0.0001) {
        if (largest == vR) {
            return PC_Red;
        }
        return largest == vG ? PC_Green : PC_Blue;
    }
    return PC_Luma;
}

void ExtractChannel(const CPixelPlane& color, TPlaneChannel channel, CPixelPlane& plane)
{
    // The plane is expected to hold the luma already, and 3 would not be a byte offset within a
    // pixel.
    if (channel == PC_Luma) {
        return;
    }
    Vtrl::CheckInternal(color.BitsPerPixel == 24 && channel >= PC_Blue && channel <= PC_Red && &color != &plane);
    plane.Resize(color.Width, color.Height, 8, color.Width);
    for (int32_t y = 0; y < color.Height; ++y) {
        // The enum values of the colour channels are their byte offsets in a pixel, so adding the
        // channel lands on its first sample.
        const uint8_t* source = color.Row(y) + channel;
        uint8_t* target = plane.Row(y);
        for (int32_t x = 0; x < color.Width; ++x) {
            target[x] = source[3 * x];
        }
    }
}

uint8_t EdgeCode(int32_t dx, int32_t dy)
{
    Vtrl::CheckInternal(dx >= -255 && dx <= 255 && dy >= -255 && dy <= 255);
    return EdgeCodeTable()[static_cast<size_t>((dy + 255) * 512 + dx + 255)];
}

void BuildEdgeMap(CPixelPlane& plane, int32_t edgeThreshold, int32_t neighbourSupport, int32_t edgeWeightOffset)
{
    const int32_t w = plane.Width;
    const int32_t h = plane.Height;
    Vtrl::CheckInternal(plane.BitsPerPixel == 8 && w >= 2 && h >= 2);
    // Points at the entry for (0, 0), so signed differences index it directly as dy * 512 + dx.
    // Differences of two bytes stay within -255..255, so the lookups below need no range check.
    const uint8_t* const table = EdgeCodeTable().data() + 255 * 512 + 255;
    const size_t size = static_cast<size_t>(w) * h;
    // A smooths along rows (for the vertical difference), B along columns (for the horizontal).
    std::vector<uint8_t> a(size);
    std::vector<uint8_t> b(size);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = plane.Row(y);
        uint8_t* ar = a.data() + static_cast<size_t>(y) * w;
        // The end pixels lack a neighbour and are copied unsmoothed. Inside, the weights sum to 4,
        // so the shifted value still fits a byte.
        ar[0] = p[0];
        ar[w - 1] = p[w - 1];
        for (int32_t x = 1; x < w - 1; ++x) {
            ar[x] = static_cast<uint8_t>((p[x - 1] + 2 * p[x] + p[x + 1]) >> 2);
        }
        uint8_t* br = b.data() + static_cast<size_t>(y) * w;
        if (y == 0 || y == h - 1) {
            std::copy_n(p, w, br);
        } else {
            const uint8_t* up = plane.Row(y - 1);
            const uint8_t* down = plane.Row(y + 1);
            for (int32_t x = 0; x < w; ++x) {
                br[x] = static_cast<uint8_t>((up[x] + 2 * p[x] + down[x]) >> 2);
            }
        }
    }
    // The codes go into the plane.
    for (int32_t y = 0; y < h; ++y) {
        // On the first and last rows the row itself stands in for the missing neighbour. That
        // difference spans one pixel instead of two and is not rescaled: a ramp of 10 a row gives
        // 20 inside but 10 at the border. Both smoothed buffers are complete by now, so
        // overwriting the plane loses nothing.
        const uint8_t* above = a.data() + static_cast<size_t>(y > 0 ? y - 1 : y) * w;
        const uint8_t* below = a.data() + static_cast<size_t>(y < h - 1 ? y + 1 : y) * w;
        const uint8_t* br = b.data() + static_cast<size_t>(y) * w;
        uint8_t* out = plane.Row(y);
        out[0] = table[(below[0] - above[0]) * 512 + (br[1] - br[0])];
        for (int32_t x = 1; x < w - 1; ++x) {
            out[x] = table[(below[x] - above[x]) * 512 + (br[x + 1] - br[x - 1])];
        }
        out[w - 1] = table[(below[w - 1] - above[w - 1]) * 512 + (br[w - 1] - br[w - 2])];
    }
    // Non-maximum suppression into N (magnitudes; border 0).
    std::vector<uint8_t>& n = a;
    // The storage of a is reused, as the codes no longer need it. Clearing it lets the border and
    // every rejected pixel count as magnitude 0 in the support sum.
    std::fill(n.begin(), n.end(), uint8_t{0});
    // Scaled by 4 so that whole codes can be compared, whatever their direction bits: threshold 10
    // gives 40, which rejects code 39 (magnitude 9) and admits 40 to 43 (magnitude 10).
    const int32_t low = 4 * edgeThreshold;
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* up = plane.Row(y - 1);
        const uint8_t* row = plane.Row(y);
        const uint8_t* down = plane.Row(y + 1);
        uint8_t* nr = n.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t c = row[x];
            if (c < low) {
                continue;
            }
            int32_t first;
            int32_t second;
            // The direction selects the two neighbours along the gradient, that is, across the
            // edge. They are read from the plane, which still holds all codes because the results
            // go to n.
            switch (c & 3) {
            case 0:
                first = row[x - 1];
                second = row[x + 1];
                break;
            case 2:
                first = up[x];
                second = down[x];
                break;
            case 1:
                first = up[x - 1];
                second = down[x + 1];
                break;
            default:
                first = up[x + 1];
                second = down[x - 1];
                break;
            }
            // The uneven comparison thins a run of equal codes to one pixel: in 200, 200, 100
            // along a row, the first 200 fails against its right neighbour and the second is kept.
            // Direction bits take part, so equal magnitudes with different directions are not
            // ties.
            if (first <= c && second < c) {
                nr[x] = static_cast<uint8_t>(c >> 2);
            }
        }
    }
    // Support and weight, back into the plane.
    std::fill_n(plane.Row(0), w, uint8_t{0});
    std::fill_n(plane.Row(h - 1), w, uint8_t{0});
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* nu = n.data() + static_cast<size_t>(y - 1) * w;
        const uint8_t* nr = n.data() + static_cast<size_t>(y) * w;
        const uint8_t* nd = n.data() + static_cast<size_t>(y + 1) * w;
        uint8_t* out = plane.Row(y);
        out[0] = 0;
        out[w - 1] = 0;
        for (int32_t x = 1; x < w - 1; ++x) {
            if (nr[x] == 0) {
                out[x] = 0;
                continue;
            }
            // Magnitudes come from n, not from the plane, so rows already rewritten do not affect
            // later sums. The pixel's own magnitude is left out, so an isolated edge pixel has
            // support 0.
            const int32_t support =
                nu[x - 1] + nu[x] + nu[x + 1] + nr[x - 1] + nr[x + 1] + nd[x - 1] + nd[x] + nd[x + 1];
            // out[x] still holds the edge code here. Code 201 with offset 200 becomes 100 + 255 -
            // 200 = 155; since the halved code is at most 127, offsets from 127 to 255 keep the
            // sum within a byte.
            out[x] =
                support < neighbourSupport ? uint8_t{0} : static_cast<uint8_t>((out[x] >> 1) + 255 - edgeWeightOffset);
        }
    }
}

} // namespace Image
