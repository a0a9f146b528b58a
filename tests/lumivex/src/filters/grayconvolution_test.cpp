// The gray convolution against an integer convolution with edge repetition, its worked values,
// kernels with values that are not finite, and the size checks of the parameters.
#include "filters/grayconvolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "filtertesting.h"
#include "internalerror.h"
#include "streamfile.h"
#include "transforms/converters/compoundconverter.h"

namespace {

using namespace FilterTesting;
using Image::IGrayConvolutionTransformerParams;
using Image::IImageTransformer;
using TestSupport::RaisesInternalError;

// Builds transformer parameters from kernel values listed row by row: the value for row r and
// column k stands at r * columns + k, the same layout IntegerConvolution reads. The count must
// equal rows x columns, or SetKernel raises an internal error.
Vtrl::CPtr<IGrayConvolutionTransformerParams> Kernel(const std::vector<double>& values, int32_t rows, int32_t columns)
{
    // Convolve creates its transformer without preparing the framework itself. That works because
    // its params argument, built here, is evaluated before its body runs.
    Prepare();
    const auto params =
        Vtrl::CreateObject<IGrayConvolutionTransformerParams>(Image::GrayConvolutionTransformerParamsName);
    Vtrl::CArray<double> kernel;
    for (const double value : values) {
        kernel.Add(value);
    }
    params->SetKernel(kernel, rows, columns);
    return params;
}

// Runs the transformer without a converter chain and returns the pixels densely. The type and size
// checks are EXPECTs, so a mismatch is reported and the caller's pixel comparison still runs.
std::vector<uint8_t> Convolve(const Vtrl::CPtr<CDenseImage>& source,
                              const Vtrl::CPtr<IGrayConvolutionTransformerParams>& params)
{
    const auto transformer = Vtrl::CreateObject<IImageTransformer>(Image::GrayConvolutionTransformerName);
    const Vtrl::CPtr<Image::IImage> result = transformer->Transform(source.Get(), params.Get(), nullptr);
    EXPECT_EQ(result->GetColorType(), ICT_Gray);
    EXPECT_EQ(SizeOf(*result), SizeOf(*source));
    return ReadPixels(result);
}

// The oracle: kernel values that are whole multiples of 1/`scale` (a power of two), summed as
// integers; the convolution's double sums of such values are exact, so the bytes must agree.
std::vector<uint8_t> IntegerConvolution(const std::vector<uint8_t>& src, int32_t width, int32_t height,
                                        const std::vector<int64_t>& kernel, int64_t scale, int32_t rows,
                                        int32_t columns)
{
    // Offset of the first kernel row from the output row. Odd sizes are centred: 3 gives 1, so
    // rows y + 1 to y - 1 are read. Even sizes reach one further back than forward: 4 also gives
    // 1, reading y + 1 to y - 2, and 2 gives 0.
    const int32_t ay = rows - rows / 2 - 1;
    const int32_t ax = columns - columns / 2 - 1;
    std::vector<uint8_t> out(src.size());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int64_t sum = 0;
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t k = 0; k < columns; ++k) {
                    // The source index falls as k rises, so the kernel is applied mirrored, as a
                    // true convolution. Clamping repeats the edge pixel: with width 4 and 3
                    // columns, x = 3 and k = 0 ask for column 4 and read column 3.
                    const int32_t sx = std::clamp(x + ax - k, 0, width - 1);
                    const int32_t sy = std::clamp(y + ay - r, 0, height - 1);
                    sum += kernel[static_cast<size_t>(r * columns + k)] * src[static_cast<size_t>(sy * width + sx)];
                }
            }
            // Half away from zero of sum / scale, limited to 0..255.
            const int64_t rounded = sum >= 0 ? (2 * sum + scale) / (2 * scale) : -((-2 * sum + scale) / (2 * scale));
            // Integer division truncates towards zero, so negative sums are negated before
            // rounding. With scale 2, a sum of 3 gives (6 + 2) / 4 = 2, and -3 gives -2, which
            // becomes 0. The limit comes before the cast, since 256 would otherwise wrap to 0.
            out[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(std::clamp<int64_t>(rounded, 0, 255));
        }
    }
    return out;
}

TEST(GrayConvolution, MatchesAnIntegerConvolutionWithEdgeRepetition)
{
    struct CCase {
        int32_t rows, columns;
        int64_t scale; // kernel values are integers / scale
    };
    // Odd, even and mixed sizes, including single rows and columns. A new case needs a power of
    // two as its scale; otherwise the double sums are inexact and may round differently from the
    // oracle near a half.
    const CCase cases[] = {{1, 1, 1},  {1, 3, 1},   {3, 1, 4}, {3, 3, 16}, {2, 2, 4}, {2, 4, 8}, {4, 3, 2},
                           {5, 5, 64}, {7, 7, 256}, {6, 1, 1}, {1, 8, 32}, {9, 2, 1}, {3, 12, 8}};
    std::mt19937 random(5);
    for (const CCase& c : cases) {
        // Some images are smaller than the kernels, so one pixel's reads can run past both edges.
        // On the 1 x 1 image every read lands on the same pixel.
        for (const auto& [width, height] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{37, 21}, std::pair{2, 40}}) {
            SCOPED_TRACE(testing::Message()
                         << c.rows << " x " << c.columns << " kernel on " << width << " x " << height);
            std::vector<int64_t> integers(static_cast<size_t>(c.rows * c.columns));
            std::vector<double> values;
            for (int64_t& v : integers) {
                // Values from -20 to 20. The cast comes before the subtraction because the
                // generator's result is unsigned and would wrap below zero.
                v = static_cast<int64_t>(random() % 41) - 20;
                values.push_back(static_cast<double>(v) / static_cast<double>(c.scale));
            }
            const std::vector<uint8_t> pixels = RandomPixels(ICT_Gray, width, height, random());
            EXPECT_EQ(Convolve(Dense(ICT_Gray, width, height, pixels), Kernel(values, c.rows, c.columns)),
                      IntegerConvolution(pixels, width, height, integers, c.scale, c.rows, c.columns));
        }
    }
}

TEST(GrayConvolution, TheWorkedValues)
{
    // 1 x 1 of 1.0 reproduces, of 0.5 halves with halves rounded up.
    const std::vector<uint8_t> pixels = {3, 0, 255, 1, 128, 7};
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 3, 2, pixels), Kernel({1.0}, 1, 1)), pixels);
    // The odd pixels land on halves: 3 gives 1.5 and so 2, 255 gives 127.5 and so 128, 1 gives 0.5
    // and so 1.
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 3, 2, pixels), Kernel({0.5}, 1, 1)),
              (std::vector<uint8_t>{2, 0, 128, 1, 64, 4}));
    // 3 x 3 of 1/9 with a black pixel in a white corner: 4 x 255 / 9 = 113.3 at the corner.
    std::vector<uint8_t> corner(25, 0);
    corner[0] = 255;
    const std::vector<double> box(9, 1.0 / 9);
    const std::vector<uint8_t> averaged = Convolve(Dense(ICT_Gray, 5, 5, corner), Kernel(box, 3, 3));
    // Edge repetition makes rows -1 and 0 and columns -1 and 0 all read the corner pixel, hence
    // four of the nine products.
    EXPECT_EQ(averaged[0], 113);
    EXPECT_EQ(averaged[1], 57); // 2 x 255 / 9 = 56.7
    EXPECT_EQ(averaged[6], 28); // 255 / 9 = 28.3
    // At x = 2 the kernel reads columns 1 to 3, so the corner is out of reach.
    EXPECT_EQ(averaged[2], 0);
    // 1, 0, 0 in one row: out(x) = src(x + 1), the last column repeated.
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 4, 1, {10, 20, 30, 40}), Kernel({1, 0, 0}, 1, 3)),
              (std::vector<uint8_t>{20, 30, 40, 40}));
    // An even size: for C = 4 the columns x + 1, x, x - 1, x - 2 meet K[0..3].
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 5, 1, {10, 20, 30, 40, 50}), Kernel({1, 0, 0, 0}, 1, 4)),
              (std::vector<uint8_t>{20, 30, 40, 50, 50}));
    // Only K[3] counts, so out(x) = src(x - 2), and the first three outputs all read column 0.
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 5, 1, {10, 20, 30, 40, 50}), Kernel({0, 0, 0, 1}, 1, 4)),
              (std::vector<uint8_t>{10, 10, 10, 20, 30}));
    // Negative sums give 0, sums above 255 saturate.
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 3, 1, {10, 200, 10}), Kernel({-1, 3, -1}, 1, 3)),
              (std::vector<uint8_t>{0, 255, 0}));
    // No kernel: every pixel 0.
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 3, 2, pixels), Kernel({}, 0, 0)), std::vector<uint8_t>(6, 0));
    // 4 x 0 also multiplies to zero values, so the empty array is accepted.
    EXPECT_EQ(Convolve(Dense(ICT_Gray, 3, 2, pixels), Kernel({}, 4, 0)), std::vector<uint8_t>(6, 0));
}

// NaN sums give 0, infinite sums are limited in floating point before the conversion, finite sums
// far outside a byte saturate.
TEST(GrayConvolution, KernelValuesThatAreNotFinite)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct CCase {
        std::vector<double> kernel;
        uint8_t expected;
    };
    // Some results arise only in the sum: inf and -inf together give NaN, and 1e308 x 9 overflows
    // to infinity.
    const CCase cases[] = {{{nan}, 0},
                           {{inf}, 255},
                           {{-inf}, 0},
                           {{inf, -inf, 0}, 0},
                           {{1e300, 0, 0}, 255},
                           {{-1e300}, 0},
                           {{1e308, 1e308, 1e308}, 255},
                           {{0.0, nan, 1.0}, 0}};
    for (const CCase& c : cases) {
        // The pixels must not be 0, since infinity times 0 is NaN and would give 0 instead of 255.
        // Equal pixels also make the kernel's direction irrelevant.
        const std::vector<uint8_t> out =
            Convolve(Dense(ICT_Gray, 3, 1, {9, 9, 9}), Kernel(c.kernel, 1, static_cast<int32_t>(c.kernel.size())));
        EXPECT_EQ(out, std::vector<uint8_t>(3, c.expected)) << c.kernel[0];
    }
    EXPECT_EQ(Image::ConvolutionSumToByte(254.49), 254);
    EXPECT_EQ(Image::ConvolutionSumToByte(254.5), 255);
    EXPECT_EQ(Image::ConvolutionSumToByte(-0.5), 0);
    EXPECT_EQ(Image::ConvolutionSumToByte(0.5), 1);
}

// The kernel size is multiplied in 64 bits: 65536 x 65536 is not the count of an empty array.
TEST(GrayConvolution, KernelSizesMustMatchTheValues)
{
    Prepare();
    const auto params =
        Vtrl::CreateObject<IGrayConvolutionTransformerParams>(Image::GrayConvolutionTransformerParamsName);
    EXPECT_EQ(params->GetRows(), 0);
    EXPECT_EQ(params->GetColumns(), 0);
    EXPECT_EQ(params->GetKernel().GetSize(), 0);
    Vtrl::CArray<double> empty;
    Vtrl::CArray<double> six;
    six.SetSize(6);
    struct CCase {
        const Vtrl::CArray<double>* kernel;
        int32_t rows, columns;
    };
    // A matching product is not enough: -2 x -3 is 6 and -1 x 0 is 0, yet negative sizes are
    // refused.
    const CCase refused[] = {{&empty, 65536, 65536}, {&empty, 1, 1},  {&six, 2, 2},         {&six, -2, -3},
                             {&six, 65536 * 2, 3},   {&empty, -1, 0}, {&six, 0x40000000, 4}};
    for (const CCase& c : refused) {
        EXPECT_TRUE(RaisesInternalError([&] { params->SetKernel(*c.kernel, c.rows, c.columns); }))
            << c.rows << " x " << c.columns;
        // One object serves all the cases, so a refused call that stored its row count would show
        // here.
        EXPECT_EQ(params->GetRows(), 0);
    }
    params->SetKernel(six, 2, 3);
    EXPECT_EQ(params->GetRows(), 2);
    EXPECT_EQ(params->GetColumns(), 3);
    EXPECT_EQ(params->GetKernel().GetSize(), 6);
}

TEST(GrayConvolution, RefusesOtherImagesAndMissingParameters)
{
    const auto transformer = Vtrl::CreateObject<IImageTransformer>(Image::GrayConvolutionTransformerName);
    const auto params = Kernel({1.0}, 1, 1);
    for (const TImageColorType type : {ICT_RLE, ICT_RGB}) {
        const auto source = RandomImage(type, 4, 4, 3);
        EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(source.Get(), params.Get(), nullptr); }));
    }
    const auto gray = RandomImage(ICT_Gray, 4, 4, 3);
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(gray.Get(), nullptr, nullptr); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->Transform(nullptr, params.Get(), nullptr); }));
    Vtrl::CSize size;
    // The parameters are required here too, although the result size equals the source size.
    EXPECT_TRUE(RaisesInternalError([&] { transformer->GetResultSize({4, 4}, nullptr, size); }));
    EXPECT_TRUE(RaisesInternalError([&] { transformer->CreateCoordinatesConverter({4, 4}, nullptr); }));
    EXPECT_TRUE(transformer->GetResultSize({4, 9}, params.Get(), size));
    EXPECT_EQ(size, Vtrl::CSize(4, 9));
    // The parameters have no archive form.
    EXPECT_TRUE(RaisesInternalError([&] { (void)TestSupport::StoredBytes(*params); }));
}

TEST(GrayConvolution, AppendsAnIdenticalConverterToTheChain)
{
    const auto transformer = Vtrl::CreateObject<IImageTransformer>(Image::GrayConvolutionTransformerName);
    const Vtrl::CPtr<Image::CCompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter({6, 5}));
    // The source has the size the chain was created with. The convolution keeps that size, so the
    // chain's target stays 6 x 5 after the converter is added.
    const auto source = RandomImage(ICT_Gray, 6, 5, 3);
    (void)transformer->Transform(source.Get(), Kernel({1.0}, 1, 1).Get(), chain.Get());
    EXPECT_EQ(chain->GetCount(), 2);
    EXPECT_EQ(chain->GetTargetSize(), Vtrl::CSize(6, 5));
}

} // namespace
