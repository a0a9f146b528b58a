// The vector forms of the convolution kernel give the bits of the scalar form.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Nvrx/random.h"
#include "cnnkernels.h"

namespace {

using Nvrx::Kernels::CConvolutionPixel;
using Nvrx::Kernels::ConvolutionLanes;

// The scalar kernel is the reference. At each window position its output is compared with
// ConvolvePixel, and the collected outputs are then compared with one ConvolvePixels call over the
// whole run. memcmp looks at bits, so even a last-place rounding difference fails.
TEST(CnnKernels, VectorFormsGiveTheScalarBits)
{
    Nvrx::CRandom random(21);
    struct CCase {
        int channels, filters, filterHeight, filterWidth, stride;
    };
    const CCase cases[] = {{3, 8, 3, 3, 1}, {8, 16, 3, 3, 1}, {1, 1, 1, 1, 1},  {5, 27, 2, 4, 2},
                           {2, 9, 5, 5, 3}, {4, 40, 3, 1, 1}, {16, 24, 1, 3, 2}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.filters << " filters");
        const int inWidth = 23;
        const int inHeight = 7;
        // Rounds up so that a partly used last chunk still gets its full lanes. With 8 lanes, 27
        // filters would need (27 + 7) / 8 = 4 chunks, the last holding three filters.
        const int chunks = (c.filters + ConvolutionLanes - 1) / ConvolutionLanes;
        std::vector<float> in(static_cast<size_t>(inWidth * inHeight * c.channels));
        std::vector<float> packed(
            static_cast<size_t>(c.filterHeight * c.filterWidth * c.channels * chunks * ConvolutionLanes));
        std::vector<float> bias(static_cast<size_t>(chunks * ConvolutionLanes));
        // Lanes past the last filter get random values too; zeros there could hide a kernel that
        // mixes them into a result.
        for (std::vector<float>* values : {&in, &packed, &bias}) {
            for (float& v : *values) {
                v = static_cast<float>(random.Uniform(-3, 3));
            }
        }
        CConvolutionPixel p{
            in.data(),     inWidth,       c.channels,    0,           0,      0,        c.filterHeight, 0,
            c.filterWidth, c.filterWidth, packed.data(), bias.data(), chunks, c.filters};
        // Windows that fit without padding: filter width 4 and stride 2 give (23 - 4) / 2 + 1 =
        // 10, the last starting at column 18.
        const int count = (inWidth - c.filterWidth) / c.stride + 1;
        for (int top = 0; top + c.filterHeight <= inHeight; ++top) {
            p.top = top;
            p.left = 0;
            std::vector<float> vector(static_cast<size_t>(count * c.filters));
            std::vector<float> scalar(vector.size());
            Nvrx::Kernels::ConvolvePixels(p, c.stride, count, vector.data());
            for (int i = 0; i < count; ++i) {
                CConvolutionPixel single = p;
                single.left = i * c.stride;
                Nvrx::Kernels::ConvolvePixelScalar(single, scalar.data() + i * c.filters);
                std::vector<float> one(static_cast<size_t>(c.filters));
                Nvrx::Kernels::ConvolvePixel(single, one.data());
                ASSERT_EQ(std::memcmp(one.data(), scalar.data() + i * c.filters, one.size() * sizeof(float)), 0);
            }
            ASSERT_EQ(std::memcmp(vector.data(), scalar.data(), vector.size() * sizeof(float)), 0);
        }
        // A clipped window, as at padded borders.
        CConvolutionPixel clipped = p;
        // Kernel row 1 lands on input row -1 + 1 = 0, and columns likewise, so the window stays
        // inside the input. A filter one high or one wide keeps no kernel position here.
        clipped.top = -1;
        clipped.left = -1;
        clipped.firstKy = 1;
        clipped.firstKx = 1;
        std::vector<float> a(static_cast<size_t>(c.filters));
        std::vector<float> b(a.size());
        Nvrx::Kernels::ConvolvePixel(clipped, a.data());
        Nvrx::Kernels::ConvolvePixelScalar(clipped, b.data());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    }
}

} // namespace
