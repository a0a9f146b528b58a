// The crop engines' median filter: worked cases, the radius limits, and random planes (narrower
// than the window too) against a sorting oracle with replicated borders; beside OpenCV's medianBlur
// when the test program has it.
#include "crop/planemedian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "internalerror.h"

#ifdef LUMIVEX_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Image::CPixelPlane;
using TestSupport::RaisesInternalError;

// Packs test bytes into a plane. The source is read at w bytes per row whatever the stride, so row
// y starts at y * w and bytes must hold at least w * h values. A stride of 0 stands for w; a
// larger one leaves the bytes after each row unwritten.
CPixelPlane MedianTestPlane(int32_t w, int32_t h, const std::vector<uint8_t>& bytes, int32_t stride = 0)
{
    CPixelPlane plane;
    plane.Resize(w, h, 8, stride == 0 ? w : stride);
    for (int32_t y = 0; y < h; ++y) {
        std::copy_n(&bytes[static_cast<size_t>(y) * w], w, plane.Row(y));
    }
    return plane;
}

// The way back from a plane to packed bytes. It copies Width bytes per row, not Stride, so padding
// stays out of the comparison with the expected bytes.
std::vector<uint8_t> MedianTestBytes(const CPixelPlane& plane)
{
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < plane.Height; ++y) {
        bytes.insert(bytes.end(), plane.Row(y), plane.Row(y) + plane.Width);
    }
    return bytes;
}

// The oracle gathers and sorts the full window anew for each pixel. It is slow, but shares no code
// with the filter it checks.
std::vector<uint8_t> SortedWindowMedians(int32_t w, int32_t h, const std::vector<uint8_t>& bytes, int32_t r)
{
    std::vector<uint8_t> out(bytes.size());
    std::vector<uint8_t> window;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            window.clear();
            for (int32_t j = -r; j <= r; ++j) {
                for (int32_t i = -r; i <= r; ++i) {
                    // Clamping repeats the border pixels, so the window keeps (2r + 1)^2 entries
                    // everywhere. At x = 0 with r = 1 the columns read are 0, 0, 1.
                    window.push_back(
                        bytes[static_cast<size_t>(std::clamp(y + j, 0, h - 1)) * w + std::clamp(x + i, 0, w - 1)]);
                }
            }
            std::sort(window.begin(), window.end());
            // The window size is odd, so this index is the exact middle: 9 entries give index 4.
            out[static_cast<size_t>(y) * w + x] = window[(window.size() - 1) / 2];
        }
    }
    return out;
}

TEST(PlaneMedian, WorkedCases)
{
    CPixelPlane nine = MedianTestPlane(3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    Image::MedianFilterPlane(nine, 1);
    EXPECT_EQ(nine.Row(1)[1], 4);
    // With replicated borders the corner sees 0, 0, 1, 0, 0, 1, 3, 3, 4. Sorted, the fifth value
    // is 1.
    EXPECT_EQ(nine.Row(0)[0], 1);

    for (int32_t r : {1, 2, 3}) {
        CPixelPlane constant = MedianTestPlane(9, 8, std::vector<uint8_t>(72, 200));
        Image::MedianFilterPlane(constant, r);
        EXPECT_EQ(MedianTestBytes(constant), std::vector<uint8_t>(72, 200)) << r;
    }
    std::vector<uint8_t> dark(49, 10);
    // Index 24 is row 3, column 3, the centre of the 7 x 7 plane. A single bright value among nine
    // sorts to the end and cannot reach the middle.
    dark[24] = 250;
    CPixelPlane spot = MedianTestPlane(7, 7, dark);
    Image::MedianFilterPlane(spot, 1);
    EXPECT_EQ(MedianTestBytes(spot), std::vector<uint8_t>(49, 10));
}

TEST(PlaneMedian, RadiusLimitsLeaveThePlaneAlone)
{
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6};
    // The plane is 3 wide and 2 high, so r = 2 is refused because of the height. The random planes
    // below show that a radius beyond the width is accepted.
    for (int32_t r : {0, -1, 2, 3}) {
        CPixelPlane plane = MedianTestPlane(3, 2, bytes);
        EXPECT_TRUE(RaisesInternalError([&] { Image::MedianFilterPlane(plane, r); })) << r;
        // A refusal has to come before the first write, or the caller would be left with a
        // half-filtered plane.
        EXPECT_EQ(MedianTestBytes(plane), bytes) << r;
        EXPECT_EQ(plane.Width, 3);
    }
}

TEST(PlaneMedian, RandomPlanesEqualTheSortedWindow)
{
    std::mt19937 random(1222);
    struct CSize {
        int32_t w;
        int32_t h;
    };
    const CSize sizes[] = {{1, 5}, {2, 6}, {3, 4}, {4, 9}, {5, 3}, {17, 11}, {64, 40}};
    for (const CSize& size : sizes) {
        // The radius stays below the height, but not below the width: the 1 x 5 plane runs up to r
        // = 4, a window nine columns wide over a single one.
        for (int32_t r = 1; r < size.h && r <= 4; ++r) {
            std::vector<uint8_t> bytes(static_cast<size_t>(size.w) * size.h);
            // Few distinct values give ties; the full range exercises every coarse group.
            const uint32_t range = r % 2 == 0 ? 4u : 256u;
            for (uint8_t& v : bytes) {
                // Even radii draw from 0, 60, 120 and 180; odd radii draw from all byte values.
                v = static_cast<uint8_t>(random() % range * (range == 4 ? 60 : 1));
            }
            // Three spare bytes per row make a filter that steps by Width instead of Stride fail.
            CPixelPlane plane = MedianTestPlane(size.w, size.h, bytes, size.w + 3);
            Image::MedianFilterPlane(plane, r);
            EXPECT_EQ(plane.Stride, size.w + 3);
            EXPECT_EQ(MedianTestBytes(plane), SortedWindowMedians(size.w, size.h, bytes, r))
                << size.w << " x " << size.h << " r " << r;
        }
    }
}

#ifdef LUMIVEX_HAVE_OPENCV
TEST(PlaneMedian, EqualsOpenCvMedianBlur)
{
    std::mt19937 random(9);
    const int32_t w = 97;
    const int32_t h = 61;
    std::vector<uint8_t> bytes(static_cast<size_t>(w) * h);
    for (uint8_t& v : bytes) {
        v = static_cast<uint8_t>(random());
    }
    for (int32_t r : {1, 2}) {
        CPixelPlane plane = MedianTestPlane(w, h, bytes);
        Image::MedianFilterPlane(plane, r);
        // The matrix wraps bytes without copying them. MedianTestPlane made its own copy, so
        // filtering the plane has not changed this source.
        const cv::Mat source(h, w, CV_8UC1, bytes.data());
        cv::Mat peer;
        // OpenCV takes the window's side, not its radius, and replicates the border as well, so
        // edge pixels can be compared too.
        cv::medianBlur(source, peer, 2 * r + 1);
        EXPECT_EQ(MedianTestBytes(plane), std::vector<uint8_t>(peer.data, peer.data + bytes.size())) << r;
    }
}
#endif

} // namespace
