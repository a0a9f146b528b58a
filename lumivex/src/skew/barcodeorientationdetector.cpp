// Whether the bars of a small gray barcode image run vertically or horizontally.
#include "skew/barcodeorientationdetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// Decides the bar direction by comparing two contrast planes made from one copy of the pixels.
// Detect checks the image, copies it into a packed buffer and hands that to SmoothTenTimes twice,
// once for each axis. Each smoothed plane is turned in place into amplified differences across the
// other axis, and LargestAfterGauss reduces it to one number. Detect sets m_width and m_height
// first, because LargestAfterGauss takes the plane size from them.
constexpr int32_t SmoothingPasses = 10;
constexpr int32_t DecisiveDifference = 40;

// One smoothing pass down every column at once, row by row, so that the inner loop runs along
// memory: the same means as SmoothLine with a step of one row.
void SmoothColumns(const uint8_t* in, uint8_t* out, int32_t width, int32_t height)
{
    const size_t w = static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        // The neighbour rows are clamped to the plane, so no pointer leaves it at the first or
        // last row; the edge branch then averages only the two rows that exist.
        const uint8_t* above = in + size_t(y == 0 ? 0 : y - 1) * w;
        const uint8_t* line = in + size_t(y) * w;
        const uint8_t* below = in + size_t(y + 1 == height ? y : y + 1) * w;
        uint8_t* target = out + size_t(y) * w;
        if (y == 0 || y + 1 == height) {
            const uint8_t* other = y == 0 ? below : above;
            for (size_t x = 0; x < w; ++x) {
                target[x] = static_cast<uint8_t>((line[x] + other[x]) / 2);
            }
        } else {
            for (size_t x = 0; x < w; ++x) {
                target[x] = static_cast<uint8_t>((above[x] + line[x] + below[x]) / 3);
            }
        }
    }
}

// Ten smoothing passes along rows (`alongRows`) or columns of a w x h plane.
std::vector<uint8_t> SmoothTenTimes(const std::vector<uint8_t>& source, int32_t width, int32_t height, bool alongRows)
{
    std::vector<uint8_t> current = source;
    std::vector<uint8_t> next(source.size());
    // Each pass overwrites the whole of `next` before the swap makes it the input of the following
    // pass, so its old contents do not matter and two buffers serve all ten passes.
    for (int32_t pass = 0; pass < SmoothingPasses; ++pass) {
        if (alongRows) {
            for (int32_t y = 0; y < height; ++y) {
                const size_t row = size_t(y) * width;
                CBarcodeOrientationDetector::SmoothLine(current.data() + row, next.data() + row, width, 1);
            }
        } else {
            SmoothColumns(current.data(), next.data(), width, height);
        }
        current.swap(next);
    }
    return current;
}

uint8_t Amplified(int32_t difference)
{
    // The product is clamped before the narrowing cast, which would otherwise wrap: a difference
    // of 63 gives 252, while 64 would give 256 and becomes 255.
    return static_cast<uint8_t>(std::min(255, 4 * std::abs(difference)));
}

} // namespace

void CBarcodeOrientationDetector::SmoothLine(const uint8_t* in, uint8_t* out, int32_t count, int32_t step)
{
    const size_t s = static_cast<size_t>(step);
    out[0] = static_cast<uint8_t>((in[0] + in[s]) / 2);
    // With a count of 2 this loop does not run and both ends get the same mean. The sums are
    // formed in int, so three bytes cannot overflow; 10, 20 and 40 give 70 / 3 = 23.
    for (int32_t i = 1; i + 1 < count; ++i) {
        const size_t at = size_t(i) * s;
        out[at] = static_cast<uint8_t>((in[at - s] + in[at] + in[at + s]) / 3);
    }
    const size_t last = size_t(count - 1) * s;
    out[last] = static_cast<uint8_t>((in[last - s] + in[last]) / 2);
}

int32_t CBarcodeOrientationDetector::Detect(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    Vtrl::CheckInternal(m_width <= MaximalSide && m_height <= MaximalSide);
    // One resolution is passed on for both axes of the plane built in LargestAfterGauss, so the
    // two must be equal here.
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    if (m_width < 2 || m_height < 2) {
        return BO_Undecided;
    }

    // The rows are packed without gaps because the smoothing and the differences reach the next
    // row by adding the width.
    std::vector<uint8_t> source(size_t(m_width) * m_height);
    {
        const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(image);
        for (int32_t y = 0; y < m_height; ++y) {
            std::memcpy(source.data() + size_t(y) * m_width, reader->LockLine(y), size_t(m_width));
            reader->UnlockLine(y);
        }
    }

    // Plane 1: smoothed along the rows, differenced down the columns (last row 0).
    std::vector<uint8_t> rows = SmoothTenTimes(source, m_width, m_height, true);
    // The differences overwrite the plane from top to bottom, so the row below still holds
    // smoothed values when it is read. Going upward would subtract from values already
    // differenced.
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* line = rows.data() + size_t(y) * m_width;
        if (y + 1 == m_height) {
            std::fill_n(line, m_width, uint8_t{0});
            break;
        }
        const uint8_t* below = line + m_width;
        for (int32_t x = 0; x < m_width; ++x) {
            line[x] = Amplified(int32_t(below[x]) - line[x]);
        }
    }
    // Plane 2: smoothed along the columns, differenced along the rows (last column 0).
    std::vector<uint8_t> columns = SmoothTenTimes(source, m_width, m_height, false);
    for (int32_t y = 0; y < m_height; ++y) {
        uint8_t* line = columns.data() + size_t(y) * m_width;
        // Left to right for the same reason: line[x + 1] is still a smoothed value when line[x] is
        // replaced.
        for (int32_t x = 0; x + 1 < m_width; ++x) {
            line[x] = Amplified(int32_t(line[x + 1]) - line[x]);
        }
        line[m_width - 1] = 0;
    }

    // Sigma is 3% of the geometric mean of the sides, so the smoothing grows with the image: 200 x
    // 100 gives about 141.4 x 0.03 = 4.24.
    const double sigma = std::sqrt(double(m_width) * double(m_height)) * 30.0 * 0.001;
    const int32_t resolution = info->GetHorizontalResolution();
    const int32_t m1 = LargestAfterGauss(rows, resolution, sigma);
    const int32_t m2 = LargestAfterGauss(columns, resolution, sigma);
    // Vertical bars leave little change down the columns, so m1 is the smaller one. With m1 = 90
    // and m2 = 200 the gap of 110 means vertical bars; a gap of exactly 40 is still undecided.
    if (std::abs(m1 - m2) > DecisiveDifference) {
        return m1 < m2 ? BO_VerticalBars : BO_HorizontalBars;
    }
    return BO_Undecided;
}

uint8_t CBarcodeOrientationDetector::LargestAfterGauss(const std::vector<uint8_t>& pixels, int32_t resolutionDpi,
                                                       double sigma) const
{
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const Vtrl::CPtr<IImage> plane = services->CreateMemoryGrayImage(
        services->CreateImageInfo(m_width, m_height, resolutionDpi, resolutionDpi, nullptr, nullptr), 4);
    {
        const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(plane);
        for (int32_t y = 0; y < m_height; ++y) {
            std::memcpy(writer->LockLine(y), pixels.data() + size_t(y) * m_width, size_t(m_width));
            writer->UnlockLine(y);
        }
    }
    // Gauss smoothing spreads a lone strong difference thinly over its surroundings, so the
    // largest value left reflects contrast that extends over an area.
    const Vtrl::CPtr<IImage> smoothed = GaussSmoothImage(plane, sigma);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(smoothed);
    uint8_t largest = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* line = reader->LockLine(y);
        largest = std::max(largest, *std::max_element(line, line + m_width));
        reader->UnlockLine(y);
    }
    return largest;
}

} // namespace Image
