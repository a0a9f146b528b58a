// Tests of the colour objects analyser on hand-made colour and gray areas, with a fake classifier.
#include "algorithms/colorobjectsanalyzer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "colorlayertesting.h"
#include "internalerror.h"

namespace {

using ColorLayerTesting::CLayerPage;
using TestSupport::RaisesInternalError;

// Builds small pages of colour and gray areas, runs the colour objects analyser on them and checks
// the chain of its decisions: which gray areas are interesting, which colour areas are sure
// stamps, whether halos are to be removed, and which colour areas stay selected. The later steps
// rest on the earlier ones, so Analyze comes before their results are read. Areas are identified
// by the pointers the page returns when they are added. A fake classifier with a fixed answer
// shows both the effect of its verdict and whether it was asked at all.
constexpr Image::CRGBColor AnalyzerRed{0, 0, 255};

// Answers a fixed class and keeps what it was asked.
class CFakeClassifier final : public Image::IBinaryClassifier {
public:
    explicit CFakeClassifier(int32_t answer) : m_answer(answer) {}
    // The analyser is handed a ready classifier, so an attempt to load one from a file raises an
    // internal error and fails the test.
    void Load(const Vtrl::CUnicodeString&) override { Vtrl::InternalError(); }
    void GetFeatureIds(Vtrl::CArray<int32_t>& ids) const override
    {
        // Drops whatever the caller's array held before, so the result is exactly the eleven ids
        // 3001 to 3011 in rising order.
        ids.SetSize(0);
        for (int32_t id = 3001; id <= 3011; ++id) {
            ids.Add(id);
        }
    }
    int32_t Classify(const Image::CFeatureVector& features) const override
    {
        ++calls;
        // Keeps the ids of the latest call alone; the order is that of the feature vector, which
        // the selection test compares as well.
        lastIds.clear();
        for (const Image::CFeature& f : features) {
            lastIds.push_back(f.Id);
        }
        return m_answer;
    }
    double GetProbability(const Image::CFeatureVector& features) const override
    {
        // Goes through Classify, so a probability request also raises the call count and records
        // the ids. An answer of 1 gives 1.0, any other gives 0.0.
        return Classify(features) == 1 ? 1.0 : 0.0;
    }

    // Mutable because the classifier's methods are const, yet the tests must see how often they
    // were called.
    mutable int calls = 0;
    mutable std::vector<int32_t> lastIds;

private:
    int32_t m_answer;
};

class ColorObjectsAnalyzer : public ::testing::Test {
protected:
    void SetUp() override { ColorLayerTesting::RegisterStrokeStandIns(); }
};

// Looks the area up by its address, so the pointer must be the one the page returned. Meaningful
// once Analyze has filled the set.
bool IsInteresting(const CColorObjectsAnalyzer& analyzer, const CLayerComponent* gray)
{
    return analyzer.GetInterestingGrayAreas().Has(gray);
}

TEST_F(ColorObjectsAnalyzer, SmallGrayAreasAreNeverInteresting)
{
    for (const int dpi : {300, 600, 150}) {
        // The least size scales with the resolution: 10 pixels at 300 dpi, 20 at 600 and 5 at 150.
        // The two areas below have one pixel less than that and exactly that many, which pins the
        // limit as inclusive.
        const int least = dpi * 10 / 300;
        CLayerPage page(80, 20, dpi);
        const CLayerComponent* below = page.AddGray(CLayerPage::RectPixels({0, 0, least - 1, 1}));
        const CLayerComponent* enough = page.AddGray(CLayerPage::RectPixels({0, 5, least, 6}));
        CColorObjectsAnalyzer analyzer(page.ColorImage(), page.colors, page.grays, nullptr);
        analyzer.Analyze(*BWTesting::Services());
        EXPECT_FALSE(IsInteresting(analyzer, below)) << dpi;
        EXPECT_TRUE(IsInteresting(analyzer, enough)) << dpi;
    }
}

TEST_F(ColorObjectsAnalyzer, GrayAreasCoveredByColour)
{
    // A gray line of 10 pixels; colour areas lie on some of its pixels.
    const struct {
        int onColor;   // gray pixels on the first colour area
        int colorSize; // that area's pixel count
        bool covered;
    } cases[] = {
        {7, 100, false}, // exactly seven tenths: not more
        {8, 100, true},  {10, 100, true},
        {10, 13, false}, // about the gray area's size: |10 - 13| 3 = 9 is not above 10
        {10, 14, true},  // |10 - 14| 3 = 12
        {10, 10, false},
    };
    for (const auto& c : cases) {
        CLayerPage page(120, 20);
        const CLayerComponent* gray = page.AddGray(CLayerPage::RectPixels({0, 2, 10, 3}));
        std::vector<Vtrl::CPoint> pixels = CLayerPage::RectPixels({0, 2, c.onColor, 3});
        // Puts the rest of the colour area's pixels from column 20 and row 5 on, away from the
        // gray line, so that its size grows while the overlap stays at onColor. For {7, 100} these
        // are 93 pixels, at columns 27 to 119.
        for (int k = c.onColor; k < c.colorSize; ++k) {
            pixels.push_back({20 + k % 100, 5 + k / 100});
        }
        page.AddColor(pixels, AnalyzerRed);
        CColorObjectsAnalyzer analyzer(page.ColorImage(), page.colors, page.grays, nullptr);
        // Asked before Analyze on purpose: this judgement needs just the areas given to the
        // constructor. Both conditions must hold, an overlap above seven tenths and a size that
        // differs enough, so {10, 10} fails although all gray pixels lie on colour.
        EXPECT_EQ(analyzer.IsGrayAreaCoveredByColor(*gray), c.covered) << c.onColor << " " << c.colorSize;
        analyzer.Analyze(*BWTesting::Services());
        // Ten pixels are enough in size here, so being covered is the one thing that can make this
        // gray area uninteresting.
        EXPECT_EQ(IsInteresting(analyzer, gray), !c.covered) << c.onColor << " " << c.colorSize;
    }
}

TEST_F(ColorObjectsAnalyzer, TheColourAreasMetAreSummedOnceEach)
{
    // Two colour areas cover all 10 gray pixels: one of 8 pixels (5 on the gray, 3 elsewhere) and
    // one of 5. Each counts once: s = 13 is about e = 10, so the gray area is not covered (summed
    // per pixel met, s would be 65).
    CLayerPage page(60, 10);
    const CLayerComponent* gray = page.AddGray(CLayerPage::RectPixels({0, 0, 10, 1}));
    std::vector<Vtrl::CPoint> first = CLayerPage::RectPixels({0, 0, 5, 1});
    first.push_back({30, 5});
    first.push_back({31, 5});
    first.push_back({32, 5});
    page.AddColor(first, AnalyzerRed);
    // Takes the other five gray pixels, columns 5 to 9, so the overlap is 10 of 10 and the outcome
    // hangs on the sizes alone.
    page.AddColor(CLayerPage::RectPixels({5, 0, 10, 1}), AnalyzerRed);
    CColorObjectsAnalyzer analyzer(page.ColorImage(), page.colors, page.grays, nullptr);
    // |10 - 13| 3 = 9 is not above 10. Summing per pixel would give 5 * 8 + 5 * 5 = 65, and |10 -
    // 65| 3 = 165 would turn the answer round.
    EXPECT_FALSE(analyzer.IsGrayAreaCoveredByColor(*gray)) << "s = 8 + 5 = 13";
}

TEST_F(ColorObjectsAnalyzer, InterestingGrayImageHoldsTheirPixels)
{
    CLayerPage page(40, 12);
    page.AddGray(CLayerPage::RectPixels({0, 0, 12, 2}));
    page.AddGray(CLayerPage::RectPixels({12, 0, 20, 3})); // touching the first: one run per line
    page.AddGray(CLayerPage::RectPixels({30, 5, 31, 8})); // too small
    page.AddGray(CLayerPage::RectPixels({25, 9, 40, 12}));
    CColorObjectsAnalyzer analyzer(page.ColorImage(), page.colors, page.grays, nullptr);
    analyzer.Analyze(*BWTesting::Services());
    // The sizes are 24, 24, 3 and 45 pixels, so the column of 3 is the one left out.
    EXPECT_EQ(analyzer.GetInterestingGrayAreas().GetCount(), 3);
    // Compares the image with a page painted from the same set. The two touching areas form one
    // run from 0 to 20 on rows 0 and 1, and the small column must leave no trace.
    EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(analyzer.GetInterestingGrayImage()),
                                    page.GrayPixels(analyzer.GetInterestingGrayAreas())));
}

TEST_F(ColorObjectsAnalyzer, SureStamps)
{
    CLayerPage page(200, 120);
    // Alone: more than 30 pixels and no interesting gray area within 2 pixels.
    const CLayerComponent* alone31 = page.AddColor(CLayerPage::RectPixels({0, 0, 31, 1}), AnalyzerRed);
    // Exactly 30 pixels: the limit for an area standing alone is strict, so one pixel less than
    // its neighbour above decides.
    const CLayerComponent* alone30 = page.AddColor(CLayerPage::RectPixels({0, 10, 30, 11}), AnalyzerRed);
    // 40 pixels with an interesting gray area 2 lines below: not alone, and not large.
    const CLayerComponent* nearGray = page.AddColor(CLayerPage::RectPixels({0, 20, 40, 21}), AnalyzerRed);
    page.AddGrayRect({0, 22, 12, 23});
    // Large (501 pixels) next to gray text: a stamp while at most half of it lies under the dilated
    // gray pixels. Rows 60..64; the gray line 66, dilated, covers row 64 at columns 0..51.
    std::vector<Vtrl::CPoint> large = CLayerPage::RectPixels({0, 60, 100, 65});
    // A single pixel far to the right lifts the area from 500 to 501 pixels without adding to the
    // part under the dilated gray.
    large.push_back({150, 60});
    const CLayerComponent* largeClear = page.AddColor(large, AnalyzerRed);
    page.AddGrayRect({0, 66, 50, 67});
    // Rows 80..84 between gray lines 79 and 85: dilated, they cover four of its five rows.
    std::vector<Vtrl::CPoint> covered = CLayerPage::RectPixels({0, 80, 100, 85});
    covered.push_back({150, 80});
    const CLayerComponent* largeCovered = page.AddColor(covered, AnalyzerRed);
    page.AddGrayRect({0, 79, 100, 80});
    page.AddGrayRect({0, 85, 100, 86});
    CColorObjectsAnalyzer analyzer(page.ColorImage(), page.colors, page.grays, nullptr);
    analyzer.Analyze(*BWTesting::Services());
    const CLayerComponentSet& stamps = analyzer.GetSureStampAreas();
    EXPECT_TRUE(stamps.Has(alone31));
    EXPECT_FALSE(stamps.Has(alone30));
    EXPECT_FALSE(stamps.Has(nearGray));
    // Columns 0 to 51 of row 64: the 50 gray columns and two more on the right, as the left side
    // is cut by the page edge. Twice 52 is well below 501, so the area is still a stamp.
    EXPECT_EQ(analyzer.GetRecords().Get(largeClear)->UnderGray, 52);
    // Twice 400 is above 501, so more than half is hidden and the area is no stamp in spite of its
    // size.
    EXPECT_EQ(analyzer.GetRecords().Get(largeCovered)->UnderGray, 400);
    EXPECT_TRUE(stamps.Has(largeClear));
    EXPECT_FALSE(stamps.Has(largeCovered));
    EXPECT_TRUE(analyzer.GetRecords().Get(alone31)->SureStamp);
    EXPECT_FALSE(analyzer.GetRecords().Get(alone30)->SureStamp);
}

// Interesting gray areas of 12 pixels in a row, and a colour area of 20 pixels (not a stamp: gray
// lies within 2 of it) next to the first of them.
struct CHaloPage {
    CLayerPage page{140, 60};
    std::vector<const CLayerComponent*> grays;
    const CLayerComponent* halo = nullptr;
    const CLayerComponent* stamp = nullptr;

    explicit CHaloPage(int grayCount)
    {
        for (int k = 0; k < grayCount; ++k) {
            // Each area is 3 by 4 pixels, enough to be interesting, and they stand 25 columns
            // apart. With the halo at columns 5 to 9, the first one alone is near it.
            grays.push_back(page.AddGrayRect({5 + 25 * k, 5, 8 + 25 * k, 9}));
        }
        // Starts on row 10, two lines below the last row of the first gray area, so the two are
        // just near enough to count as neighbours.
        halo = page.AddColorRect({5, 10, 10, 14}, AnalyzerRed);
        stamp = page.AddColorRect({100, 40, 110, 44}, AnalyzerRed); // 40 pixels far from gray text
    }
};

TEST_F(ColorObjectsAnalyzer, HaloRemovalNeedsMoreThanAQuarterNearColour)
{
    // One gray area is near colour each time, so the shares are 1/4, 1/3, 1/2 and 1/1. Exactly a
    // quarter is not enough, hence removal is expected for counts below 4.
    for (const int count : {4, 3, 2, 1}) {
        CHaloPage h(count);
        CColorObjectsAnalyzer analyzer(h.page.ColorImage(), h.page.colors, h.page.grays, nullptr);
        analyzer.Analyze(*BWTesting::Services());
        EXPECT_EQ(analyzer.GetInterestingGrayAreas().GetCount(), count);
        EXPECT_TRUE(analyzer.GetSureStampAreas().Has(h.stamp));
        EXPECT_FALSE(analyzer.GetSureStampAreas().Has(h.halo));
        // The halo counts as other colour because it is not a sure stamp and is large enough.
        EXPECT_TRUE(analyzer.IsNearOtherColor(*h.grays[0]));
        if (count > 1) {
            EXPECT_FALSE(analyzer.IsNearOtherColor(*h.grays[1]));
        }
        EXPECT_EQ(analyzer.ShouldRemoveHalo(), count < 4) << count << " interesting, one near colour";
    }
}

TEST_F(ColorObjectsAnalyzer, OnlyInterestingGrayAreasTakePartInTheHaloDecision)
{
    // Four interesting gray areas, one near the halo; a small gray area (9 pixels) near the halo
    // too. Counted, it would make 2 of 5 near colour and the halos removed.
    CHaloPage h(4);
    // Nine pixels, one short of the least size, two columns to the right of the halo.
    const CLayerComponent* speck = h.page.AddGrayRect({11, 12, 14, 15});
    CColorObjectsAnalyzer analyzer(h.page.ColorImage(), h.page.colors, h.page.grays, nullptr);
    analyzer.Analyze(*BWTesting::Services());
    EXPECT_FALSE(IsInteresting(analyzer, speck));
    // Nearness is answered for uninteresting areas too; it is the halo decision that leaves them
    // out. The share therefore stays 1 of 4 and does not become 2 of 5.
    EXPECT_TRUE(analyzer.IsNearOtherColor(*speck));
    EXPECT_FALSE(analyzer.ShouldRemoveHalo());
}

TEST_F(ColorObjectsAnalyzer, SureStampsAndSmallAreasDoNotMakeGrayNearColour)
{
    CLayerPage page(100, 40);
    const CLayerComponent* gray = page.AddGrayRect({10, 10, 20, 12});
    // Lies two rows below the last gray row, the same distance as the halo in CHaloPage, so its
    // size is what keeps it from counting.
    page.AddColorRect({10, 13, 19, 14}, AnalyzerRed); // 9 pixels: too small to count
    CColorObjectsAnalyzer analyzer(page.ColorImage(), page.colors, page.grays, nullptr);
    analyzer.Analyze(*BWTesting::Services());
    EXPECT_FALSE(analyzer.IsNearOtherColor(*gray));
    EXPECT_FALSE(analyzer.ShouldRemoveHalo());
}

TEST_F(ColorObjectsAnalyzer, SelectionBySureStampAndClassifier)
{
    for (const int32_t answer : {-1, +1}) {
        // Two gray areas with one near the halo give a share of 1/2, so halo removal is on and the
        // classifier's answer matters.
        CHaloPage h(2);
        const Vtrl::CPtr<CFakeClassifier> classifier(new CFakeClassifier(answer));
        CColorObjectsAnalyzer analyzer(h.page.ColorImage(), h.page.colors, h.page.grays, classifier);
        EXPECT_TRUE(analyzer.IsSelectedArea(h.halo)) << "before the analysis halos are kept";
        analyzer.Analyze(*BWTesting::Services());
        ASSERT_TRUE(analyzer.ShouldRemoveHalo());
        EXPECT_TRUE(analyzer.IsSelectedArea(h.stamp));
        // Also covers the question put before the analysis and Analyze itself: none of them may
        // consult the classifier.
        EXPECT_EQ(classifier->calls, 0) << "a sure stamp is selected without the classifier";
        // The answer +1 drops the area as a halo and -1 keeps it.
        EXPECT_EQ(analyzer.IsSelectedArea(h.halo), answer == -1);
        EXPECT_EQ(classifier->calls, 1);
        EXPECT_EQ(classifier->lastIds,
                  (std::vector<int32_t>{3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009, 3010, 3011}));
        // An area that is not in the page's colour list has no record to judge it by, so asking
        // about it is an error and not a plain "no".
        const CLayerComponent stranger{Vtrl::CRect(0, 0, 1, 1), 1};
        EXPECT_TRUE(RaisesInternalError([&] { analyzer.IsSelectedArea(&stranger); }));
    }
}

TEST_F(ColorObjectsAnalyzer, EveryAreaIsSelectedWithoutClassifierOrHaloRemoval)
{
    {
        CHaloPage h(2);
        CColorObjectsAnalyzer analyzer(h.page.ColorImage(), h.page.colors, h.page.grays, nullptr);
        analyzer.Analyze(*BWTesting::Services());
        // Removal is decided from the areas alone, without regard to a classifier. With none to
        // ask, the halo is kept all the same.
        EXPECT_TRUE(analyzer.ShouldRemoveHalo());
        EXPECT_TRUE(analyzer.IsSelectedArea(h.halo));
        EXPECT_TRUE(analyzer.IsSelectedArea(h.stamp));
    }
    {
        CHaloPage h(4);
        // The answer +1 would drop the halo if asked. With a share of 1 in 4 removal is off, so
        // the halo stays and the call count remains 0.
        const Vtrl::CPtr<CFakeClassifier> classifier(new CFakeClassifier(+1));
        CColorObjectsAnalyzer analyzer(h.page.ColorImage(), h.page.colors, h.page.grays, classifier);
        analyzer.Analyze(*BWTesting::Services());
        EXPECT_FALSE(analyzer.ShouldRemoveHalo());
        EXPECT_TRUE(analyzer.IsSelectedArea(h.halo));
        EXPECT_EQ(classifier->calls, 0);
    }
    {
        CLayerPage page(30, 30);
        page.AddGrayRect({0, 0, 20, 2});
        const Vtrl::CPtr<CFakeClassifier> classifier(new CFakeClassifier(+1));
        CColorObjectsAnalyzer analyzer(page.ColorImage(), page.colors, page.grays, classifier);
        analyzer.Analyze(*BWTesting::Services());
        // A page without colour areas gives nothing to look up, so even a null pointer is answered
        // with true instead of an error.
        EXPECT_TRUE(analyzer.IsSelectedArea(nullptr)) << "no colour areas";
    }
}

TEST_F(ColorObjectsAnalyzer, AnalyzeStartsOver)
{
    CHaloPage h(2);
    CColorObjectsAnalyzer analyzer(h.page.ColorImage(), h.page.colors, h.page.grays, nullptr);
    analyzer.Analyze(*BWTesting::Services());
    // A second run must clear the sets and records first; results added to the old ones would show
    // in the counts below.
    analyzer.Analyze(*BWTesting::Services());
    EXPECT_EQ(analyzer.GetInterestingGrayAreas().GetCount(), 2);
    EXPECT_EQ(analyzer.GetSureStampAreas().GetCount(), 1);
    EXPECT_EQ(analyzer.GetRecords().GetCount(), 2);
    // The halo has one gray neighbour. Had the second run appended to the old record, it would be
    // listed twice.
    EXPECT_EQ(analyzer.GetRecords().Get(h.halo)->GrayAround.GetCount(), 1);
}

TEST_F(ColorObjectsAnalyzer, RefusesPagesItCannotJudge)
{
    CLayerPage page(20, 20);
    // One line taller than the first page, so its area lists do not fit the first page's image.
    CLayerPage other(20, 21);
    const auto make = [&](const Vtrl::CPtr<Image::IImage>& image, const CLayerComponentList& colors,
                          const CLayerComponentList& grays) {
        // Building the analyser is the whole test: bad input must be refused in the constructor,
        // before Analyze can be called.
        CColorObjectsAnalyzer analyzer(image, colors, grays, nullptr);
    };
    EXPECT_TRUE(RaisesInternalError([&] { make(nullptr, page.colors, page.grays); }));
    EXPECT_TRUE(RaisesInternalError([&] { make(page.ColorImage(), other.colors, page.grays); }));
    EXPECT_TRUE(RaisesInternalError([&] { make(page.ColorImage(), page.colors, other.grays); }));
    // Has the right size, 20 by 20, so the pixel format is the one thing left to refuse.
    const Vtrl::CPtr<Image::IImage> gray = DenseTest::Gray(20, 20, std::vector<uint8_t>(400, 0));
    EXPECT_TRUE(RaisesInternalError([&] { make(gray, page.colors, page.grays); }));
    // Unequal resolutions.
    const Vtrl::CPtr<Image::IImageInfo> info =
        BWTesting::Services()->CreateImageInfo(20, 20, 300, 200, nullptr, nullptr);
    const Vtrl::CPtr<Image::IImage> skewed =
        BWTesting::Services()->CreateImageWithModifiedInfo(page.ColorImage(), info);
    // The pixels and size are those of the accepted image; 300 against 200 dpi is the sole
    // difference.
    EXPECT_TRUE(RaisesInternalError([&] { make(skewed, page.colors, page.grays); }));
}

} // namespace
