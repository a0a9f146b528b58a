// The image defect analyser as a host reaches it, by registered name: its flag word, its results
// kept after the first request, the second preparation of sparse pages, a second page on the same
// object, and the programming errors; and the difference of Gaussians through the difference
// fetcher.
#include "quality/imagedefectanalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "Image/imagedefectanalyzer.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "filters/substractimages.h"
#include "graytesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::IImageDefectAnalyzer;

using CAnalyzerGray = GrayTesting::CDenseGray;

// The transformer module is loaded here rather than in each test, so a test that builds its pages
// through this helper need not load it first.
Vtrl::CPtr<Image::IImage> AnalyzerGrayImage(const CAnalyzerGray& gray)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    return GrayTesting::MakeGrayImage(gray, 300);
}

// Copies the image row by row into one packed vector, so pixel (x, y) lands at y * width + x and
// whole pages can be compared with a plain vector. Each locked line is unlocked before the next
// one is asked for.
std::vector<uint8_t> AnalyzerReadGray(const Vtrl::CPtr<Image::IImage>& image)
{
    const Vtrl::CSize size = TestSupport::SizeOf(*image);
    // The factors are widened before the multiplication, so the product is not formed in int.
    std::vector<uint8_t> values(size_t(size.cx) * size_t(size.cy));
    const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int y = 0; y < size.cy; ++y) {
        std::copy_n(reader->LockLine(y), size.cx, values.data() + size_t(y) * size_t(size.cx));
        reader->UnlockLine(y);
    }
    return values;
}

// A text-like page (darkness): lines of word boxes on light paper, with noise of `sigma`.
CAnalyzerGray AnalyzerTextPage(int width, int height, uint32_t seed, double sigma)
{
    // Values are darkness: paper is 30 and ink 210. Neither sits at an end of the range, so
    // moderate noise can move a pixel both ways without being cut off.
    CAnalyzerGray page(width, height, 30);
    // A fixed seed makes the layout repeatable: the sequence of mt19937 is set by the standard.
    // The noise further down goes through normal_distribution, whose algorithm is left to the
    // library, so exact pixel values may differ between toolchains.
    std::mt19937 random(seed);
    // Lines are 20 rows high with 20 rows of paper between them, and a margin of at least 80 rows
    // stays free. A page 480 high gets eight lines, with tops from 80 to 360.
    for (int top = 80; top + 20 < height - 80; top += 40) {
        for (int x = 80; x < width - 120;) {
            // Words are 30 to 119 columns wide. One may start as late as width - 121, and the
            // inner loop cuts it at width - 80, so the right margin stays free too.
            const int word = 30 + int(random() % 90);
            for (int y = top; y < top + 20; ++y) {
                for (int k = x; k < std::min(x + word, width - 80); ++k) {
                    page.At(k, y) = 210;
                }
            }
            x += word + 18;
        }
    }
    std::normal_distribution<double> noise(0.0, sigma);
    for (uint8_t& v : page.values) {
        // Rounding and clamping come before the cast; otherwise a value such as 260 would wrap to
        // 4 and turn ink into paper. The bounds are long because std::clamp needs one common type
        // and lround returns long.
        v = uint8_t(std::clamp(std::lround(v + noise(random)), 0L, 255L));
    }
    return page;
}

// The services are requested first, for their effect only, and the object is then created by its
// registered name as a host would do it. It comes back without a page, with a flag word of 0.
Vtrl::CPtr<IImageDefectAnalyzer> CreateDefectAnalyzerByName()
{
    TestSupport::Services();
    return Vtrl::CreateObject<IImageDefectAnalyzer>(Image::ImageDefectAnalyzerClassName);
}

// Returned as a plain IObject, the type in which Analyze takes its parameters. That looseness is
// what lets the error test below hand over an object of the wrong kind.
Vtrl::CPtr<Vtrl::IObject> CreateDefectAnalyzerParams()
{
    return Vtrl::CreateObject<Image::IImageDefectAnalyzerParams>(Image::ImageDefectAnalyzerParamsClassName);
}

// Looks behind the interface at the size the analyser settled on. Call it only after a successful
// Analyze, since the working image is dereferenced; the reference cast throws std::bad_cast if the
// registered name yields another class.
Vtrl::CSize DefectAnalyzerWorkingSize(const Vtrl::CPtr<IImageDefectAnalyzer>& analyzer)
{
    const auto& concrete = dynamic_cast<const Image::CImageDefectAnalyzer&>(*analyzer);
    return TestSupport::SizeOf(*concrete.GetPreparation().WorkingImage);
}

// Everything a host reads of one analysis, asked for in the given order.
struct CAnalyzerReading {
    int32_t flags = 0;
    // In order: the analysed share, then the shares of classes 2, 3 and 4.
    double shares[4] = {};
    // Only the number of blocks of class 2 and of class 3 is kept, not the blocks themselves.
    int blocks[2] = {};
    bool high = false;
    double ratio = 0.0;
    bool glare = false;
    Image::CGlareEllipse ellipse;
    int32_t threshold = 0;
    bool lowContrast = false;
};

// Needs a page already analysed, because the getters raise an internal error without one. Each
// getter may add bits to the flag word, so the order of the reads matters.
CAnalyzerReading ReadDefectAnalyzer(IImageDefectAnalyzer& analyzer)
{
    CAnalyzerReading r;
    const Vtrl::CPtr<Image::IImageBlurDetectorResult> blur = analyzer.GetBlurResult();
    r.shares[0] = blur->GetAnalyzedShare();
    r.shares[1] = blur->GetClass2Share();
    r.shares[2] = blur->GetClass3Share();
    r.shares[3] = blur->GetClass4Share();
    r.blocks[0] = blur->GetClass2Blocks().GetSize();
    r.blocks[1] = blur->GetClass3Blocks().GetSize();
    const Vtrl::CPtr<Image::IImageHighNoiseLevelDetectorResult> noise = analyzer.GetHighNoiseLevelResult();
    r.high = noise->IsHighNoiseLevel();
    r.ratio = noise->GetContrastToNoiseRatio();
    const Vtrl::CPtr<Image::IImageGlareDetectorResult> glare = analyzer.GetGlareResult();
    r.glare = glare->HasGlare();
    r.ellipse = glare->GetGlareEllipse();
    r.threshold = glare->GetGlareThreshold();
    r.lowContrast = analyzer.HasLowContrastToNoise();
    // Read last, so the word holds the bits of all three detectors. Read first, it would hold only
    // what Analyze itself had set.
    r.flags = analyzer.GetFlags();
    return r;
}

// Doubles are compared exactly and not within a tolerance: both readings come from the same page
// through the same steps, so any difference means state has leaked from elsewhere.
void ExpectSameDefectReading(const CAnalyzerReading& a, const CAnalyzerReading& b)
{
    EXPECT_EQ(a.flags, b.flags);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.shares[i], b.shares[i]) << i;
    }
    EXPECT_EQ(a.blocks[0], b.blocks[0]);
    EXPECT_EQ(a.blocks[1], b.blocks[1]);
    EXPECT_EQ(a.high, b.high);
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.glare, b.glare);
    EXPECT_TRUE(a.ellipse == b.ellipse);
    EXPECT_EQ(a.threshold, b.threshold);
    EXPECT_EQ(a.lowContrast, b.lowContrast);
}

// Runs the three getters in all six orders, each on a new analyser, and follows the flag word
// after every call. This shows that no detector's bits depend on which one was asked first.
TEST(ImageDefectAnalyzer, EachGetterAddsItsBitsOnceAndKeepsItsResult)
{
    const Vtrl::CPtr<Image::IImage> page = AnalyzerGrayImage(AnalyzerTextPage(900, 1100, 5, 3.0));
    struct CGetter {
        const char* name;
        // Hands out a raw pointer so that two calls can be compared by identity. The smart pointer
        // it comes from is a temporary, so the pointer stays valid only because the analyser keeps
        // the result.
        std::function<Vtrl::IObject*(IImageDefectAnalyzer&)> get;
        // The bit that must be set once the getter has run, whatever it found.
        int32_t ran;
        // Bits the getter may set or leave clear, depending on the page.
        int32_t verdicts;
    };
    const CGetter getters[] = {
        {"blur", [](IImageDefectAnalyzer& a) { return a.GetBlurResult().Get(); }, 0x8, 0x1 | 0x2 | 0x4},
        {"noise", [](IImageDefectAnalyzer& a) { return a.GetHighNoiseLevelResult().Get(); }, 0x20, 0x10},
        {"glare", [](IImageDefectAnalyzer& a) { return a.GetGlareResult().Get(); }, 0x80, 0x40},
    };
    // Every order of the three getters ends with the same word; each getter adds only its own bits.
    std::vector<int> order = {0, 1, 2};
    // No flag word is negative here, so -1 marks that no order has finished yet and there is
    // nothing to compare with.
    int32_t finalFlags = -1;
    do {
        const Vtrl::CPtr<IImageDefectAnalyzer> analyzer = CreateDefectAnalyzerByName();
        EXPECT_EQ(analyzer->GetFlags(), 0);
        analyzer->Analyze(page, CreateDefectAnalyzerParams());
        int32_t flags = analyzer->GetFlags();
        // Analyze alone sets 0x200, and 0x100 as well when contrast to noise is low. No detector
        // bit may be present before its getter is called.
        ASSERT_TRUE(flags == 0x200 || flags == 0x300) << flags;
        for (const int g : order) {
            const CGetter& getter = getters[g];
            Vtrl::IObject* const first = getter.get(*analyzer);
            ASSERT_NE(first, nullptr) << getter.name;
            const int32_t now = analyzer->GetFlags();
            EXPECT_EQ(now & flags, flags) << getter.name;
            // Strips the bits that were there before and those the getter owns; nothing may
            // remain. If blur turns 0x200 into 0x208, the new bit is 0x8, which its own mask
            // covers.
            EXPECT_EQ(now & ~flags & ~(getter.ran | getter.verdicts), 0) << getter.name;
            EXPECT_EQ(now & getter.ran, getter.ran) << getter.name;
            // The second request must return the very same object and, as the next check shows,
            // leave the flag word alone.
            EXPECT_EQ(getter.get(*analyzer), first) << getter.name;
            EXPECT_EQ(analyzer->GetFlags(), now) << getter.name;
            flags = now;
        }
        EXPECT_EQ(flags & 0x4, 0);
        if (finalFlags >= 0) {
            EXPECT_EQ(flags, finalFlags);
        }
        finalFlags = flags;
        EXPECT_EQ(analyzer->HasLowContrastToNoise(), (flags & 0x100) != 0);
    } while (std::next_permutation(order.begin(), order.end()));
    // A clean text page: judged, sharp, not noisy and without glare.
    EXPECT_EQ(finalFlags, 0x200 | 0x8 | 0x20 | 0x80);
}

// The working image is half the page, or a quarter when the half proves too sparse and the quarter
// is not too small. The expected sizes pin both the choice and its limits.
TEST(ImageDefectAnalyzer, SparsePagesArePreparedAgainAtAQuarterAtMostOnce)
{
    // Blank pages have no edges at all: the fullest cell is empty at every size.
    struct CCase {
        int width;
        int height;
        bool blank;
        int workingWidth;
        int workingHeight;
    };
    // Each halving rounds down, so the table brackets the limit: a width of 24 gives 12 and then
    // 6, which is accepted, while 23 gives 11 and would give 5, which is refused.
    const CCase cases[] = {
        {640, 480, true, 160, 120},  // sparse: a quarter, and not an eighth
        {640, 480, false, 320, 240}, // text: the half stands
        {24, 30, true, 6, 7},        // the quarter's half is just 3 x 3
        {23, 200, true, 11, 100},    // the quarter would be too narrow: the half stands
        {200, 12, true, 100, 6},     // too low
        {12, 12, true, 6, 6},        // the smallest page
    };
    for (const CCase& c : cases) {
        const CAnalyzerGray gray =
            c.blank ? CAnalyzerGray(c.width, c.height, 30) : AnalyzerTextPage(c.width, c.height, 9, 2.0);
        const Vtrl::CPtr<IImageDefectAnalyzer> analyzer = CreateDefectAnalyzerByName();
        analyzer->Analyze(AnalyzerGrayImage(gray), CreateDefectAnalyzerParams());
        // The parentheses around the braced size are needed, since the preprocessor would
        // otherwise split the macro argument at the comma.
        EXPECT_EQ(DefectAnalyzerWorkingSize(analyzer), (Vtrl::CSize{c.workingWidth, c.workingHeight}))
            << c.width << " x " << c.height;
        // Every result of a small page is an ordinary one.
        const CAnalyzerReading reading = ReadDefectAnalyzer(*analyzer);
        // 0x2A8 is 0x200, 0x80, 0x20 and 0x8 together: the page was judged and all three detectors
        // ran, even at 6 x 6.
        EXPECT_EQ(reading.flags & 0x2A8, 0x2A8) << c.width << " x " << c.height;
        if (c.blank) {
            EXPECT_EQ(reading.flags & (0x1 | 0x2 | 0x40 | 0x100), 0) << c.width << " x " << c.height;
        }
    }
    // The training rows' preparation is the analyser's own.
    Image::CImageDefectPreparation preparation;
    // The return value tells whether the second, smaller preparation was made. The same object is
    // then used for another page, so the second call must replace the first working image.
    EXPECT_TRUE(Image::PrepareDefectInputs(AnalyzerGrayImage(CAnalyzerGray(640, 480, 30)), preparation));
    EXPECT_EQ(TestSupport::SizeOf(*preparation.WorkingImage), (Vtrl::CSize{160, 120}));
    EXPECT_FALSE(Image::PrepareDefectInputs(AnalyzerGrayImage(CAnalyzerGray(23, 40, 30)), preparation));
    EXPECT_EQ(TestSupport::SizeOf(*preparation.WorkingImage), (Vtrl::CSize{11, 20}));
}

// Compares an analyser that has already served one page with a new one that has seen only the
// second. Any result kept from the first page shows up as a difference.
TEST(ImageDefectAnalyzer, ASecondPageGetsItsOwnResults)
{
    const Vtrl::CPtr<Image::IImage> first = AnalyzerGrayImage(AnalyzerTextPage(1100, 800, 21, 1.0));
    // Noise of 30 against 1 on the first page is what drives the ratio and the 0x10 bit apart, as
    // the two assertions below require.
    const Vtrl::CPtr<Image::IImage> second = AnalyzerGrayImage(AnalyzerTextPage(800, 1300, 22, 30.0));
    const Vtrl::CPtr<IImageDefectAnalyzer> fresh = CreateDefectAnalyzerByName();
    fresh->Analyze(second, CreateDefectAnalyzerParams());
    const CAnalyzerReading expected = ReadDefectAnalyzer(*fresh);

    const Vtrl::CPtr<IImageDefectAnalyzer> reused = CreateDefectAnalyzerByName();
    reused->Analyze(first, CreateDefectAnalyzerParams());
    const CAnalyzerReading before = ReadDefectAnalyzer(*reused);
    // Holding this pointer keeps the first result alive, so its address cannot be reused for the
    // second page's result and the later identity check means something.
    const Vtrl::CPtr<Image::IImageBlurDetectorResult> firstBlur = reused->GetBlurResult();
    // The pages differ where a kept result would show.
    ASSERT_NE(before.ratio, expected.ratio);
    ASSERT_NE(before.flags & 0x10, expected.flags & 0x10);

    reused->Analyze(second, CreateDefectAnalyzerParams());
    // Taken before any getter runs: the detector bits of the first page must already be gone.
    const int32_t flags = reused->GetFlags();
    EXPECT_TRUE(flags == 0x200 || flags == 0x300) << flags;
    EXPECT_NE(reused->GetBlurResult().Get(), firstBlur.Get());
    ExpectSameDefectReading(ReadDefectAnalyzer(*reused), expected);
}

// Covers the getters without a page and Analyze with bad arguments. GetFlags is not among the
// failing calls: with no page it simply returns 0.
TEST(ImageDefectAnalyzer, ProgrammingErrorsAreInternalErrors)
{
    const Vtrl::CPtr<IImageDefectAnalyzer> analyzer = CreateDefectAnalyzerByName();
    const std::function<void()> getters[] = {
        [&] { analyzer->GetBlurResult(); },
        [&] { analyzer->GetHighNoiseLevelResult(); },
        [&] { analyzer->GetGlareResult(); },
        [&] { analyzer->HasLowContrastToNoise(); },
    };
    for (const auto& getter : getters) {
        EXPECT_TRUE(TestSupport::RaisesInternalError(getter));
    }
    const Vtrl::CPtr<Image::IImage> gray = AnalyzerGrayImage(AnalyzerTextPage(300, 300, 4, 2.0));
    // The same 300 x 300 size as the gray page, so only the kind of image can be the reason for
    // the refusal.
    const Vtrl::CPtr<Image::IImage> colour = TestSupport::Services()->CreateBlankRGBImage(
        Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(300, 300, 300, 300)), Image::CRGBColor{});
    const Vtrl::CPtr<Vtrl::IObject> goodParams =
        Vtrl::CreateObject<Image::IImageDefectAnalyzerParams>(Image::ImageDefectAnalyzerParamsClassName);
    // One wrong thing in each call: a colour image, no parameters, an object that is not a
    // parameter object, no image, and a page of 11 columns or 11 rows, one less than the smallest
    // accepted side of 12.
    const std::function<void()> analyses[] = {
        [&] { analyzer->Analyze(colour, CreateDefectAnalyzerParams()); },
        [&] { analyzer->Analyze(gray, nullptr); },
        [&] { analyzer->Analyze(gray, Vtrl::CPtr<Vtrl::IObject>(gray.Get())); },
        [&] { analyzer->Analyze(nullptr, CreateDefectAnalyzerParams()); },
        [&] { analyzer->Analyze(AnalyzerGrayImage(CAnalyzerGray(11, 200, 30)), CreateDefectAnalyzerParams()); },
        [&] { analyzer->Analyze(AnalyzerGrayImage(CAnalyzerGray(200, 11, 30)), CreateDefectAnalyzerParams()); },
    };
    for (const auto& analysis : analyses) {
        // A failed analysis leaves nothing of the page before it.
        analyzer->Analyze(gray, goodParams);
        ASSERT_EQ(analyzer->GetFlags() & 0x200, 0x200);
        EXPECT_TRUE(TestSupport::RaisesInternalError(analysis));
        EXPECT_EQ(analyzer->GetFlags(), 0);
        for (const auto& getter : getters) {
            EXPECT_TRUE(TestSupport::RaisesInternalError(getter));
        }
    }
}

TEST(ImageDefectAnalyzer, DifferenceOfGaussiansIsTheMiddleGrayDifference)
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
    // By hand: 128 + a - b, clamped at 0 and at 255.
    CAnalyzerGray a(4, 2, 0);
    CAnalyzerGray b(4, 2, 0);
    // The pairs hit both ends and the values next to them: 0 and 128 give exactly 0, 127 and 0
    // give exactly 255, and 255 and 127 give 256, which is cut to 255. In between, 10 and 20 give
    // 118.
    const uint8_t av[] = {0, 255, 100, 10, 200, 0, 127, 255};
    const uint8_t bv[] = {255, 0, 100, 20, 50, 128, 0, 127};
    const uint8_t expected[] = {0, 255, 128, 118, 255, 0, 255, 255};
    std::copy(std::begin(av), std::end(av), a.values.begin());
    std::copy(std::begin(bv), std::end(bv), b.values.begin());
    const Vtrl::CPtr<Image::IImage> ai = AnalyzerGrayImage(a);
    const Vtrl::CPtr<Image::IImage> bi = AnalyzerGrayImage(b);
    const Vtrl::CPtr<Image::IImage> difference = TestSupport::Services()->CreateCachedGrayImage(
        ai->GetImageInfo(), new Image::CSubstractImagesForGrayImpl(ai, bi));
    EXPECT_EQ(AnalyzerReadGray(difference), std::vector<uint8_t>(std::begin(expected), std::end(expected)));

    // A flat image smooths to itself at any sigma: no difference anywhere.
    const std::vector<uint8_t> flat =
        AnalyzerReadGray(Image::MakeDifferenceOfGaussians(AnalyzerGrayImage(CAnalyzerGray(7, 5, 77)), 2.0, 1.0));
    // All 35 pixels of the 7 x 5 page are 128 + 77 - 77.
    EXPECT_EQ(flat, std::vector<uint8_t>(35, 128));
}

} // namespace
