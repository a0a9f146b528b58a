// Fuzz harness for the contour image built from run-length data a host hands over.
//
// Input: byte 0 picks the form (bit 0: 0 raw body, 1 bitmap); bytes 1-2 the width and bytes 3-4
// the line count (little-endian). Raw: the rest are the body's stroke words as they stand (the
// stored width and line count as given, so out-of-range sizes reach the check too); such data
// must be refused with the internal error or traced. Bitmap: the width is taken modulo 256 plus 1
// and the line count modulo 64 plus 1, the rest is a bitmap of that size, row by row, one bit per
// pixel, turned into a valid body; it must trace, and every outline must be closed with codes in
// 0..3 and a start inside the page's corners. A bitmap is then smoothed: bits 1-2 of byte 0 give
// the zoom - 1, bits 3-4 the median radius, bit 5 sigma 0 or 1.5, bits 6-7 the cutoff (0.1, 0.01,
// 0.24, or 0, which only outlines below 7 vertices pass), the width the low-pass order (1..12);
// the result must be valid run-length data of the zoomed size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vtrl/errors.h"
#include "lines/bwimagecontoursmoother.h"
#include "lines/contourimage.h"

namespace {

void CheckContours(const Image::CContour* contour, int32_t width, int32_t height)
{
    static const int dx[4] = {1, 0, -1, 0};
    static const int dy[4] = {0, 1, 0, -1};
    for (; contour != nullptr; contour = contour->GetNext()) {
        int64_t x = contour->GetStartX();
        int64_t y = contour->GetStartY();
        if (x < 0 || y < 0 || x > width || y > height) {
            std::abort();
        }
        for (int32_t k = 0; k < contour->GetCodeCount(); ++k) {
            const int32_t code = contour->GetCodes()[k];
            if (code < 0 || code > 3) {
                std::abort();
            }
            x += dx[code];
            y += dy[code];
        }
        if (x != contour->GetStartX() || y != contour->GetStartY()) {
            std::abort();
        }
        CheckContours(contour->GetFirstChild(), width, height);
    }
}

CRLEImageDataPtr FromBitmap(int32_t width, int32_t height, const uint8_t* bits, size_t size)
{
    std::vector<Image::CRleStroke> words;
    for (int32_t y = 0; y < height; ++y) {
        auto black = [&](int32_t x) {
            const size_t bit = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            return bit / 8 < size && ((bits[bit / 8] >> (bit % 8)) & 1) != 0;
        };
        for (int32_t x = 0; x < width;) {
            if (!black(x)) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < width && black(x)) {
                ++x;
            }
            words.push_back({static_cast<int16_t>(start), static_cast<int16_t>(x)});
        }
        words.push_back(RleTerminator);
    }
    CRLEImageDataPtr data = CRLEImageData::Create(width, height, static_cast<int32_t>(words.size()));
    std::copy(words.begin(), words.end(), data->GetStrokes());
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > (1u << 20)) {
        return 0;
    }
    const bool bitmap = (data[0] & 1) != 0;
    int32_t width = static_cast<int16_t>(data[1] | (data[2] << 8));
    int32_t height = static_cast<int16_t>(data[3] | (data[4] << 8));
    CRLEImageDataPtr body;
    if (bitmap) {
        width = (width & 0xFF) + 1;
        height = (height & 0x3F) + 1;
        body = FromBitmap(width, height, data + 5, size - 5);
    } else {
        const auto wordCount = static_cast<int32_t>((size - 5) / 4);
        body = CRLEImageData::Create(width, height, wordCount);
        std::memcpy(body->GetStrokes(), data + 5, static_cast<size_t>(wordCount) * 4);
    }
    try {
        const Vtrl::CPtr<Image::CContourImage> image(new Image::CContourImage(body));
        CheckContours(image->GetContours().GetFirstChild(), width, height);
    } catch (const Vtrl::CInternalError&) {
        if (bitmap) {
            std::abort(); // valid data never reaches an invariant check
        }
        return 0;
    }
    if (!bitmap) {
        return 0;
    }
    static const double cutoffs[4] = {0.1, 0.01, 0.24, 0.0};
    const int32_t zoom = 1 + ((data[0] >> 1) & 3);
    const double cutoff = cutoffs[(data[0] >> 6) & 3];
    try {
        const CRLEImageDataPtr smoothed =
            Image::CBWImageContourSmoother((data[0] >> 3) & 3, (data[0] & 0x20) != 0 ? 1.5 : 0.0, cutoff,
                                           1 + width % 12, zoom)
                .Smooth(body);
        if (!IsValidRleImageData(smoothed) || GetRleDataWidth(smoothed) != width * zoom ||
            GetRleDataHeight(smoothed) != height * zoom) {
            std::abort();
        }
    } catch (const Vtrl::CInternalError&) {
        if (cutoff != 0.0) {
            std::abort(); // with taps every outline smooths
        }
    }
    return 0;
}
