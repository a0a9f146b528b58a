// The HOG descriptor against a straightforward reference, and the parameter checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "algorithms/hogfeaturescalculator.h"
#include "internalerror.h"

namespace {

using Image::CHOGFeaturesCalculator;
using Image::CHOGFeaturesParams;

// Compares the HOG descriptor computed by the calculator with a slow reference in double
// precision. A deterministic generator paints an image, the reference walks its blocks, cells and
// pixels, and the first test puts both results side by side for random windows and parameters. The
// second test checks the default parameters for size, block length, a buffer with a negative
// stride and a flat image. The last one changes one default set at a time and expects the
// constructor to refuse it. The pointer, the stride and the clamping in the reference all assume a
// square picture of this side.
constexpr int Side = 256;

// A 256 x 256 image with a stride of 300 bytes: smooth ramps, a few edges and noise.
std::vector<uint8_t> TestImage(uint32_t seed)
{
    // Columns 256 to 299 of each row keep the value 0xEE. The reference clamps x to 255 and does
    // not see them, so a calculator that reads past the picture's right edge gets other gradients
    // and fails the comparison.
    std::vector<uint8_t> pixels(static_cast<size_t>(300) * Side, 0xEE);
    uint32_t state = seed;
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same picture on
            // every platform.
            state = state * 1664525u + 1013904223u;
            // The ramp reaches (765 + 510) / 4 = 318 in the last corner and the top four bits add
            // noise of 0 to 15, so the value can pass 255.
            int value = (x * 3 + y * 2) / 4 + static_cast<int>(state >> 28);
            // Tiles of 37 by 23 pixels are inverted along every third diagonal. These sizes do not
            // divide evenly into cells of 4 or 8, so the edges fall at varying places inside the
            // cells.
            if ((x / 37 + y / 23) % 3 == 0) {
                value = 255 - value;
            }
            // The mask wraps values outside 0 to 255 instead of clamping them: 318 becomes 62, and
            // the inverted 255 - 318 = -63 becomes 193. The wraps add further sharp edges.
            pixels[static_cast<size_t>(y) * 300 + x] = static_cast<uint8_t>(value & 255);
        }
    }
    return pixels;
}

// The descriptor from its definition, block by block, cell by cell, pixel by pixel, in double.
std::vector<double> ReferenceHog(const std::vector<uint8_t>& image, const CHOGFeaturesParams& p)
{
    // Coordinates outside the picture repeat the border pixel, so the gradient at x = 0 is at(1) -
    // at(0). The clamp is to the picture and not to the window: a window inside the image takes
    // its real neighbours.
    const auto at = [&](int x, int y) {
        x = std::min(std::max(x, 0), Side - 1);
        y = std::min(std::max(y, 0), Side - 1);
        return static_cast<double>(image[static_cast<size_t>(y) * 300 + x]);
    };
    const int cell = p.CellSize;
    const int blockSide = p.BlockSize * cell;
    // Overlapping blocks advance by one cell, others by their full side. With cells of 8 and
    // blocks of 2 that is 8 or 16 pixels.
    const int stride = p.OverlappingBlocks ? cell : blockSide;
    const double binWidth = 180.0 / p.Bins;
    std::vector<double> descriptor;
    for (int by = 0; by + blockSide <= p.WindowHeight; by += stride) {
        for (int bx = 0; bx + blockSide <= p.WindowWidth; bx += stride) {
            std::vector<double> block(static_cast<size_t>(p.BlockSize * p.BlockSize * p.Bins), 0.0);
            for (int cy = 0; cy < p.BlockSize; ++cy) {
                for (int cx = 0; cx < p.BlockSize; ++cx) {
                    for (int py = 0; py < cell; ++py) {
                        for (int px = 0; px < cell; ++px) {
                            const int u = cx * cell + px;
                            const int v = cy * cell + py;
                            const int x = p.WindowLeft + bx + u;
                            const int y = p.WindowTop + by + v;
                            const double gx = at(x + 1, y) - at(x - 1, y);
                            const double gy = at(x, y + 1) - at(x, y - 1);
                            const double magnitude = std::sqrt(gx * gx + gy * gy);
                            double angle = std::atan2(gy, gx) * 180.0 / 3.14159265358979323846;
                            // Opposite directions count as one orientation, so the angle is folded
                            // into 0 to 180. The next line is still needed: atan2 can give exactly
                            // 180, and a tiny negative angle rounds to 180 after the addition.
                            angle = angle < 0 ? angle + 180.0 : angle;
                            angle = angle >= 180.0 ? angle - 180.0 : angle;
                            // Bin centres lie at half bin widths. With 8 bins of 22.5 degrees an
                            // angle of 0 gives -0.5, so lower is -1 and the vote is split evenly
                            // between bins 7 and 0.
                            const double position = angle / binWidth - 0.5;
                            // A plain cast would truncate -0.5 to 0 and lose the wrap to the last
                            // bin, hence the floor.
                            const int lower = static_cast<int>(std::floor(position));
                            const double fraction = position - lower;
                            const double half = blockSide / 2.0;
                            // Distances are measured from the block centre in units of half the
                            // block side. For a side of 16, u = 0 gives (0.5 - 8) / 8 = -0.9375,
                            // and a corner pixel weighs about exp(-0.879) = 0.415.
                            const double dx = (u + 0.5 - half) / half;
                            const double dy = (v + 0.5 - half) / half;
                            const double weight = std::exp(-(dx * dx + dy * dy) / 2.0);
                            // A pixel votes only in its own cell. The interpolation is between
                            // orientations, not between neighbouring cells.
                            double* histogram = block.data() + (cy * p.BlockSize + cx) * p.Bins;
                            // Adding Bins before the modulo keeps the index non-negative when
                            // lower is -1. With a single bin both shares land in bin 0.
                            histogram[(lower + p.Bins) % p.Bins] += magnitude * weight * (1 - fraction);
                            histogram[(lower + 1) % p.Bins] += magnitude * weight * fraction;
                        }
                    }
                }
            }
            // The term grows with the block, 3.2e-5 for 32 values, and keeps the divisor above
            // zero for a block without gradients.
            const double eps = 1e-6 * static_cast<double>(block.size());
            // The first pass normalises and clips, the second normalises again without clipping,
            // so final values may exceed the threshold.
            for (int pass = 0; pass < 2; ++pass) {
                double sum = 0;
                for (double value : block) {
                    sum += value * value;
                }
                for (double& value : block) {
                    value /= std::sqrt(sum + eps);
                    if (pass == 0) {
                        value = std::min(value, static_cast<double>(p.ClippingThreshold));
                    }
                }
            }
            descriptor.insert(descriptor.end(), block.begin(), block.end());
        }
    }
    return descriptor;
}

TEST(HOGFeaturesCalculator, MatchesTheReferenceOnRandomWindows)
{
    const std::vector<uint8_t> image = TestImage(17);
    uint32_t state = 99;
    const auto next = [&](int bound) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator have short periods, so the lowest eight are dropped.
        // The bound must be positive, and the result lies in 0 to bound - 1.
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(bound));
    };
    for (int trial = 0; trial < 24; ++trial) {
        CHOGFeaturesParams p;
        p.CellSize = trial % 3 == 0 ? 4 : 8;
        p.Bins = 1 + next(12);
        p.OverlappingBlocks = trial % 2 == 1;
        // After the first normalisation no value exceeds 1, so a threshold of 1 switches the
        // clipping off in effect.
        p.ClippingThreshold = trial % 4 == 0 ? 1.0f : 0.2f;
        const int unit = p.OverlappingBlocks ? p.CellSize : 2 * p.CellSize;
        // One block plus a whole number of strides, so the size is valid for either overlap mode.
        // For cells of 8 with overlap, next(15) gives at most 14 and the width at most 16 + 8 * 14
        // = 128.
        p.WindowWidth = 2 * p.CellSize + unit * next((Side - 2 * p.CellSize) / unit / 2);
        p.WindowHeight = 2 * p.CellSize + unit * next((Side - 2 * p.CellSize) / unit / 2);
        // The + 1 lets the window end flush with the right edge of the image.
        p.WindowLeft = next(Side - p.WindowWidth + 1);
        p.WindowTop = next(Side - p.WindowHeight + 1);
        SCOPED_TRACE(testing::Message() << "window " << p.WindowLeft << "," << p.WindowTop << " " << p.WindowWidth
                                        << "x" << p.WindowHeight << " cell " << p.CellSize << " bins " << p.Bins
                                        << " overlap " << p.OverlappingBlocks);
        const CHOGFeaturesCalculator calculator(image.data(), 300, p);
        Vtrl::CArray<float> descriptor;
        // A leftover value shows that Calculate replaces the contents of the array: if it
        // appended, the size check below would be off by one.
        descriptor.Add(42.0f);
        calculator.Calculate(descriptor);
        const std::vector<double> expected = ReferenceHog(image, p);
        ASSERT_EQ(descriptor.GetSize(), static_cast<int>(expected.size()));
        ASSERT_EQ(descriptor.GetSize(), calculator.GetDescriptorSize());
        for (int i = 0; i < descriptor.GetSize(); ++i) {
            // The tolerance covers the difference between float results and the reference in
            // double.
            ASSERT_NEAR(descriptor[i], expected[static_cast<size_t>(i)], 2e-5) << i;
        }
    }
}

TEST(HOGFeaturesCalculator, CropLaunchCriteriaDescriptor)
{
    const std::vector<uint8_t> image = TestImage(3);
    const CHOGFeaturesParams p;
    Vtrl::CArray<float> descriptor;
    CHOGFeaturesCalculator(image.data(), 300, p).Calculate(descriptor);
    ASSERT_EQ(descriptor.GetSize(), 8192);
    // L2-Hys blocks of 32 values have unit length (or are zero).
    for (int block = 0; block < 256; ++block) {
        // The sum stays slightly below 1 because of the term added under the root, which the
        // tolerance allows for.
        double sum = 0;
        for (int i = 0; i < 32; ++i) {
            sum += static_cast<double>(descriptor[block * 32 + i]) * descriptor[block * 32 + i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-3) << block;
    }
    // The same image in a bottom-up buffer, reached with a negative stride.
    std::vector<uint8_t> flipped(image.size());
    for (int y = 0; y < Side; ++y) {
        // Whole rows of 300 bytes are moved, padding included, so row y lands at row 255 - y.
        std::copy_n(image.begin() + y * 300, 300, flipped.begin() + (Side - 1 - y) * 300);
    }
    Vtrl::CArray<float> fromBottomUp;
    // The pointer addresses the top row, which is the last one in memory, and each step of -300
    // goes back to the next lower row of the picture.
    CHOGFeaturesCalculator(flipped.data() + (Side - 1) * 300, -300, p).Calculate(fromBottomUp);
    ASSERT_EQ(fromBottomUp.GetSize(), descriptor.GetSize());
    // Equality is exact here, since both buffers present the same pixels in the same order.
    EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), fromBottomUp.begin()));
    // A flat image has no gradients at all.
    const std::vector<uint8_t> flat(static_cast<size_t>(Side) * Side, 128);
    // The descriptor still holds 8192 non-zero results, so zeros left by this call must have been
    // written by it. The stride equals the width, which also covers rows without padding.
    CHOGFeaturesCalculator(flat.data(), Side, p).Calculate(descriptor);
    for (float value : descriptor) {
        ASSERT_EQ(value, 0.0f);
    }
}

TEST(HOGFeaturesCalculator, RefusesParametersOutsideTheirValues)
{
    const std::vector<uint8_t> image(static_cast<size_t>(Side) * Side);
    struct CCase {
        const char* what;
        // The lambdas below capture nothing, so they convert to a plain function pointer.
        void (*change)(CHOGFeaturesParams&);
    };
    const CCase cases[] = {
        {"window leaving the image", [](CHOGFeaturesParams& p) { p.WindowLeft = 8; }},
        {"window below the image",
         [](CHOGFeaturesParams& p) {
             p.WindowTop = 16;
             p.WindowHeight = 248;
         }},
        {"negative position",
         [](CHOGFeaturesParams& p) {
             // The right edge is at -16 + 64 = 48, inside the image, so only the negative left
             // side is at fault.
             p.WindowLeft = -16;
             p.WindowWidth = 64;
         }},
        {"empty window", [](CHOGFeaturesParams& p) { p.WindowWidth = 0; }},
        {"cell size 6", [](CHOGFeaturesParams& p) { p.CellSize = 6; }},
        {"odd cell size",
         [](CHOGFeaturesParams& p) {
             p.CellSize = 5;
             // 160 is 16 blocks of 10 pixels, so the window fits and the cell size alone is
             // refused.
             p.WindowWidth = 160;
             p.WindowHeight = 160;
         }},
        {"no bins", [](CHOGFeaturesParams& p) { p.Bins = 0; }},
        {"implementation 0", [](CHOGFeaturesParams& p) { p.Implementation = 0; }},
        {"implementation 2", [](CHOGFeaturesParams& p) { p.Implementation = 2; }},
        {"signed gradients", [](CHOGFeaturesParams& p) { p.SignedGradients = true; }},
        {"block of 3 cells",
         [](CHOGFeaturesParams& p) {
             p.BlockSize = 3;
             // 240 is 10 blocks of 24 pixels, which leaves the block size as the only fault.
             p.WindowWidth = 240;
             p.WindowHeight = 240;
         }},
        {"L2 normalisation", [](CHOGFeaturesParams& p) { p.BlockNormalization = 0; }},
        {"window smaller than a block", [](CHOGFeaturesParams& p) { p.WindowWidth = 8; }},
        {"window not a multiple of the stride", [](CHOGFeaturesParams& p) { p.WindowWidth = 248; }},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        CHOGFeaturesParams p;
        c.change(p);
        // Only the constructor runs, so the parameters have to be refused before any call to
        // Calculate.
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CHOGFeaturesCalculator(image.data(), Side, p); }));
    }
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CHOGFeaturesCalculator(nullptr, Side, CHOGFeaturesParams()); }));
    // With overlapping blocks the stride is one cell: 248 is a multiple of 8.
    CHOGFeaturesParams overlap;
    overlap.OverlappingBlocks = true;
    overlap.WindowWidth = 248;
    // Columns are (248 - 16) / 8 + 1 = 30, rows (256 - 16) / 8 + 1 = 31, and a block has 4 cells
    // of 8 bins.
    EXPECT_EQ(CHOGFeaturesCalculator(image.data(), Side, overlap).GetDescriptorSize(), 30 * 31 * 32);
}

} // namespace
