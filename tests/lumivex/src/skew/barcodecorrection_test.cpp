// The barcode correction: its margins, an image without edges, refusals, the chain, and barcodes
// photographed at known homographies, straightened.
#include "skew/barcodecorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Image/coordinatesconverter.h"
#include "Image/imagereaders.h"
#include "Image/transformfunctions.h"
#include "barcodephoto.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CBarcodeCorrection;
using TestSupport::CPhotoPoint;

class BarcodeCorrectionTest : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the module is loaded a single time for all
    // of them.
    static void SetUpTestSuite() { TestSupport::LoadModules({TRANSFORMER_MODULE}); }
};

// The darkness rows of a gray image.
std::vector<std::vector<int32_t>> BarcodeRows(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(size.cy));
    for (int32_t y = 0; y < size.cy; ++y) {
        const uint8_t* line = reader->LockLine(y);
        // The line is copied between LockLine and UnlockLine, so the returned rows do not depend
        // on the reader or on locked memory.
        rows[static_cast<size_t>(y)].assign(line, line + size.cx);
        reader->UnlockLine(y);
    }
    return rows;
}

// The tilt of the bars of a straightened block, degrees: the shift that best aligns the row at a
// quarter of the height with the row at three quarters.
double BarcodeBarTiltDegrees(const Vtrl::CPtr<Image::IImage>& image)
{
    const std::vector<std::vector<int32_t>> rows = BarcodeRows(image);
    const int32_t h = static_cast<int32_t>(rows.size());
    const int32_t w = static_cast<int32_t>(rows[0].size());
    const std::vector<int32_t>& upper = rows[static_cast<size_t>(h / 4)];
    const std::vector<int32_t>& lower = rows[static_cast<size_t>(3 * h / 4)];
    int32_t bestShift = 0;
    double best = -1e300;
    // Shifts up to w / 8 and columns kept w / 8 away from both edges hold x + shift inside the
    // row. For w = 200, x runs from 25 to 174 and x + shift from 0 to 199. Each shift also sums
    // the same number of columns, so the sums can be compared.
    for (int32_t shift = -w / 8; shift <= w / 8; ++shift) {
        double sum = 0;
        for (int32_t x = w / 8; x < w - w / 8; ++x) {
            // The sum is the negated total difference, so the best match is the largest value and
            // 0 means equal rows.
            sum -= std::abs(upper[static_cast<size_t>(x)] - lower[static_cast<size_t>(x + shift)]);
        }
        // On a tie the first shift, the one furthest to the left, stays.
        if (sum > best) {
            best = sum;
            bestShift = shift;
        }
    }
    // The two rows lie h / 2 apart, and a positive tilt means that the bars move to the right on
    // the way down. For h = 200 a shift of 1 is 0.57 degrees and a shift of 2 is 1.15.
    return std::atan(static_cast<double>(bestShift) / (h / 2.0)) * 180 / M_PI;
}

TEST_F(BarcodeCorrectionTest, MarginsFollowTheSmallerSide)
{
    struct CCase {
        int32_t W, H, C, T;
    };
    // The expected values fit the smaller side / 64 rounded down, at least 3, and then a tenth of
    // that, at least 1: 480 gives 7 and 1, 1500 gives 23 and 2. The 1 x 5000 case shows the lower
    // limits at work, and that the longer side does not count.
    for (const CCase& c : {CCase{640, 480, 7, 1}, CCase{100, 100, 3, 1}, CCase{2000, 1500, 23, 2}, CCase{1, 5000, 3, 1},
                           CCase{6400, 6400, 100, 10}}) {
        EXPECT_EQ(CBarcodeCorrection::PaddingMargin(c.W, c.H), c.C) << c.W << "x" << c.H;
        EXPECT_EQ(CBarcodeCorrection::OutwardMargin(c.C), c.T) << c.W << "x" << c.H;
    }
}

TEST_F(BarcodeCorrectionTest, AnImageWithoutEdgesComesBackWhole)
{
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{100, 100}, std::pair{150, 60}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Vtrl::CPtr<Image::IImage> flat = TestSupport::Services()->CreateBlankGrayImage(w, h, 300, 0);
        CBarcodeCorrection correction;
        // No chain is passed: the correction works without one.
        const Vtrl::CPtr<Image::IImage> out = correction.CorrectBarcode(flat, nullptr);
        ASSERT_FALSE(out.IsNull());
        const int32_t t = CBarcodeCorrection::OutwardMargin(CBarcodeCorrection::PaddingMargin(w, h));
        // With no edge to hold on to, the corners are those of the image moved outwards by t, in
        // the order top-left, top-right, bottom-left, bottom-right. For 640 x 480 t is 1, and they
        // run from (-1, -1) to (641, 481).
        const Vtrl::CPoint expected[4] = {{-t, -t}, {w + t, -t}, {-t, h + t}, {w + t, h + t}};
        // Up to the rounding of the stretch converter back from the small image.
        const int32_t slack = (w * h > 256 * 256) ? 2 : 0;
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(correction.GetCorners()[k].x, expected[k].x, slack) << k;
            EXPECT_NEAR(correction.GetCorners()[k].y, expected[k].y, slack) << k;
        }
        const Vtrl::CSize size = TestSupport::SizeOf(*out);
        EXPECT_NEAR(size.cx, w + 2 * t, 2 + slack);
        EXPECT_NEAR(size.cy, h + 2 * t, 2 + slack);
    }
}

TEST_F(BarcodeCorrectionTest, RefusesWhatItCannotStraighten)
{
    EXPECT_TRUE(TestSupport::RaisesInternalError([] { CBarcodeCorrection().CorrectBarcode(nullptr, nullptr); }));
    // A run-length image is refused with an internal error, just as a null image is.
    EXPECT_TRUE(TestSupport::RaisesInternalError([] {
        CBarcodeCorrection().CorrectBarcode(TestSupport::Services()->CreateMemoryRLEImage(50, 50, 300), nullptr);
    }));
}

TEST_F(BarcodeCorrectionTest, IsCreatedByNameAndAppendsToAChain)
{
    const auto correction = Vtrl::CreateObject<Image::IBarcodeCorrection>(Image::BarcodeCorrectionClassName);
    ASSERT_FALSE(correction.IsNull());
    const TestSupport::CBarcodePhoto photo =
        TestSupport::MakeBarcodePhoto(320, 240, {{{80, 70}, {250, 64}, {256, 180}, {74, 176}}}, 3);
    const Vtrl::CPtr<Image::IImage> image = photo.CreateImage();
    const auto chain = Vtrl::CreateObject<Image::ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    const Vtrl::CPtr<Image::IImage> out = correction->CorrectBarcode(image, chain);
    // The caller's chain must lead from the photo to the straightened image, so that coordinates
    // can be carried between the two.
    EXPECT_EQ(chain->GetSourceSize(), TestSupport::SizeOf(*image));
    EXPECT_EQ(chain->GetTargetSize(), TestSupport::SizeOf(*out));
}

TEST_F(BarcodeCorrectionTest, PhotographedBarcodesComeBackStraight)
{
    // Views a few degrees off the barcode's axis: the estimator's sides-angle ramp (zero at 20
    // degrees between the left and the right side) prefers the image border to a found side that
    // leans far from the opposite one.
    struct CCase {
        int32_t W, H;
        std::array<CPhotoPoint, 4> Corners;
        bool Colour;
    };
    const CCase cases[] = {
        {640, 480, {{{180, 150}, {470, 135}, {480, 330}, {170, 340}}}, false},
        {640, 480, {{{150, 130}, {490, 150}, {480, 350}, {160, 330}}}, true},
        {800, 600, {{{250, 160}, {560, 180}, {575, 420}, {240, 440}}}, false},
        {480, 640, {{{120, 200}, {350, 210}, {360, 430}, {110, 440}}}, false},
    };
    uint32_t seed = 11;
    for (const CCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " seed " + std::to_string(seed));
        // The seed rises after use, so the trace above names the seed that this photo is made
        // with.
        const TestSupport::CBarcodePhoto photo = TestSupport::MakeBarcodePhoto(c.W, c.H, c.Corners, seed++, c.Colour);
        CBarcodeCorrection correction;
        const Vtrl::CPtr<Image::IImage> out = correction.CorrectBarcode(photo.CreateImage(), nullptr);
        // The geometric mean of the top and the left side, a size for the whole block. In the
        // first case the sides are 290.4 and 190.3, so block is about 235.
        const double block = std::sqrt(std::hypot(c.Corners[1].X - c.Corners[0].X, c.Corners[1].Y - c.Corners[0].Y) *
                                       std::hypot(c.Corners[3].X - c.Corners[0].X, c.Corners[3].Y - c.Corners[0].Y));
        // Ours are top-left, top-right, bottom-left, bottom-right; the photo's run clockwise.
        const int32_t truth[4] = {0, 1, 3, 2};
        const int32_t t = CBarcodeCorrection::OutwardMargin(CBarcodeCorrection::PaddingMargin(c.W, c.H));
        for (int32_t k = 0; k < 4; ++k) {
            const CPhotoPoint& p = c.Corners[truth[k]];
            const double error = std::hypot(correction.GetCorners()[k].x - p.X, correction.GetCorners()[k].y - p.Y);
            // Allows 2 percent of the block, plus the outward margin, which moves a corner by t
            // along both axes and so by sqrt(2) t. In the first case that is 4.7 + 1.4 = 6.1
            // pixels.
            EXPECT_LE(error, 0.02 * block + std::sqrt(2.0) * t) << "corner " << k;
        }
        // The tilt is measured on darkness rows read by a gray reader, so a colour result is
        // converted first.
        const Vtrl::CPtr<Image::IImage> gray = c.Colour ? Image::ConvertColorityToGray(out) : out;
        EXPECT_LE(std::fabs(BarcodeBarTiltDegrees(gray)), 1.0);
    }
}

} // namespace
