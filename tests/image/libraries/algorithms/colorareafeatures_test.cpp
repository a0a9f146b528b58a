// Tests of the colour-area records and features on hand-made colour areas.
#include "algorithms/colorareafeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "algorithms/coloritymap.h"
#include "colorlayertesting.h"
#include "internalerror.h"

namespace {

using ColorLayerTesting::CLayerPage;
using TestSupport::RaisesInternalError;

// The initialisers run blue, green, red, the byte order of the page's bgr buffer, so {0, 0, 255}
// is pure red. Hues here lie on a scale of 0 to 255.
constexpr Image::CRGBColor Red{0, 0, 255};
constexpr Image::CRGBColor Hue20{0, 120, 255};  // hue 20: as near the red centre as the 40 one
constexpr Image::CRGBColor Green{0, 255, 0};    // hue 85: centre 120
constexpr Image::CRGBColor Blue{255, 0, 0};     // hue 170: centre 160
constexpr Image::CRGBColor Yellow{0, 255, 255}; // hue 42: centre 40

// Calculate builds the gray image that the tested function needs next to the two layers, so most
// tests only paint a page and read its records.
class ColorAreaFeatures : public ::testing::Test {
protected:
    void SetUp() override { ColorLayerTesting::RegisterStrokeStandIns(); }

    // Records of every colour area of `page`, with `interesting` as the interesting gray areas.
    static void Calculate(const CLayerPage& page, const CLayerComponentSet& interesting, CColorAreaFeaturesMap& records)
    {
        // The gray image is painted from the same set that is passed on as interesting, so image
        // and set agree; a test that changes one must change the other.
        const Vtrl::CPtr<Image::IImage> grayImage = BWTesting::MakeImage(page.GrayPixels(interesting));
        CalculateColorAreaFeatures(page.ColorImage(), page.colors, page.grays, interesting, grayImage, records);
    }
    // Takes all gray areas of the page as interesting, for tests where the choice does not matter.
    static void Calculate(const CLayerPage& page, CColorAreaFeaturesMap& records)
    {
        CLayerComponentSet all;
        for (const CLayerComponent* g : page.grays.Components) {
            all.Set(g);
        }
        Calculate(page, all, records);
    }
};

// Returns the feature values by position and checks on the way that the ids run 3001, 3002 and so
// on, so tests can index the result.
std::vector<double> Values(const CColorAreaFeatures& record)
{
    Image::CFeatureVector features;
    // Were GetFeatures to append instead of clearing, this entry would stay at position 0 with id
    // 1 and fail the id check below.
    features.Add(Image::CFeature(1, 1.0)); // emptied first
    record.GetFeatures(features);
    std::vector<double> values;
    for (int i = 0; i < features.GetSize(); ++i) {
        EXPECT_EQ(features[i].Id, 3001 + i);
        values.push_back(features[i].Value);
    }
    return values;
}

// Compares the function for each hue with a plain search over the five centres.
TEST_F(ColorAreaFeatures, NearestHueCentreTakesTheEarlierOfTies)
{
    for (int hue = 0; hue < 256; ++hue) {
        int best = 0, bestDistance = 1000;
        for (int c = 0; c < 5; ++c) {
            const int d = std::abs(hue - CColorAreaFeatures::HueCentres[c]);
            // Hues lie on a circle of length 255, so the way round may be shorter: hue 250 is 250
            // from centre 0 directly but 5 around. Centres 0 and 255 are therefore equally far
            // from any hue.
            const int around = std::min(d, 255 - d);
            // The strict comparison keeps the first of equally near centres, which is the rule
            // under test.
            if (around < bestDistance) {
                bestDistance = around;
                best = c;
            }
        }
        EXPECT_EQ(NearestHueCentreIndex(hue), best) << hue;
    }
    EXPECT_EQ(NearestHueCentreIndex(20), 0);
    EXPECT_EQ(NearestHueCentreIndex(255), 0) << "255 is as near 0 as 255 around the circle";
    // The valid range is 0 to 255 inclusive; one step outside at either end must raise an error.
    EXPECT_TRUE(RaisesInternalError([] { NearestHueCentreIndex(256); }));
    EXPECT_TRUE(RaisesInternalError([] { NearestHueCentreIndex(-1); }));
}

// Hue 20 is 20 away from both centre 0 and centre 40. The tie goes to the earlier centre, so the
// pixels must not be split or counted twice.
TEST_F(ColorAreaFeatures, AnAreaOfHue20IsRedOnly)
{
    CLayerPage page(30, 30);
    const CLayerComponent* area = page.AddColorRect({5, 5, 15, 12}, Hue20);
    ASSERT_EQ(ComputePixelColority(Hue20).Hue, 20);
    CColorAreaFeaturesMap records;
    Calculate(page, records);
    const CColorAreaFeatures& r = *records.Get(area);
    EXPECT_EQ(r.GetHueCount(0), 70);
    EXPECT_EQ(r.GetHueCount(40), 0);
    EXPECT_EQ(r.GetHueCount(255), 0);
    EXPECT_EQ(r.HueGroups, HG_Red);
    EXPECT_TRUE(r.IsHueGroupPresent(0));
    // Centres 0 and 255 stand for the same red group, so 255 is reported present although its own
    // count is 0.
    EXPECT_TRUE(r.IsHueGroupPresent(255));
    EXPECT_FALSE(r.IsHueGroupPresent(40));
    // Position 7 holds the number of hue groups present, here red alone.
    EXPECT_EQ(Values(r)[7], 1.0);
}

// Ten pixels put the limit at exactly one: a single green pixel is a tenth and not enough, two
// are.
TEST_F(ColorAreaFeatures, AGroupNeedsMoreThanATenthOfThePixels)
{
    for (const int green : {1, 2}) {
        CLayerPage page(20, 3);
        std::vector<Vtrl::CPoint> pixels = CLayerPage::RectPixels({0, 1, 10, 2});
        CLayerComponent* area = page.AddColor(pixels, Red);
        for (int k = 0; k < green; ++k) {
            uint8_t* px = &page.bgr[size_t(1 * 20 + k) * 3];
            px[0] = Green.Blue;
            px[1] = Green.Green;
            px[2] = Green.Red;
        }
        CColorAreaFeaturesMap records;
        Calculate(page, records);
        const CColorAreaFeatures& r = *records.Get(area);
        EXPECT_EQ(r.GetHueCount(120), green);
        EXPECT_EQ(r.IsHueGroupPresent(120), green == 2) << green << " of 10";
        EXPECT_EQ(r.HueGroups, green == 2 ? HG_Red | HG_120 : HG_Red);
    }
}

// The fill is the pixel count as a percentage of the bounding rectangle: 100 of 100 for the
// square, 10 of 10 * 10 for the diagonal.
TEST_F(ColorAreaFeatures, FillOfTheRectangle)
{
    CLayerPage page(40, 40);
    const CLayerComponent* square = page.AddColorRect({2, 2, 12, 12}, Red);
    std::vector<Vtrl::CPoint> diagonal;
    for (int i = 0; i < 10; ++i) {
        diagonal.push_back({20 + i, 20 + i});
    }
    const CLayerComponent* line = page.AddColor(diagonal, Blue);
    CColorAreaFeaturesMap records;
    Calculate(page, records);
    EXPECT_EQ(Values(*records.Get(square))[2], 100.0);
    EXPECT_EQ(Values(*records.Get(line))[2], 10.0);
    EXPECT_EQ(Values(*records.Get(line))[0], 10.0);
    EXPECT_EQ(Values(*records.Get(line))[1], 10.0);
    EXPECT_EQ(records.Get(line)->HueGroups, HG_160);
}

// Three zones around the rectangle (20, 20, 30, 30) are checked: two pixels on all sides for
// around, and three lines within its columns for above and for below. Each gray area is placed to
// fall just inside or just outside one of them.
TEST_F(ColorAreaFeatures, GrayAreasAroundAboveAndBelow)
{
    CLayerPage page(60, 60);
    const CLayerComponent* area = page.AddColorRect({20, 20, 30, 30}, Red);
    // One gray area hugging the rectangle on three sides, one pixel off: counted once around.
    std::vector<Vtrl::CPoint> u;
    for (int y = 20; y <= 30; ++y) {
        u.push_back({19, y});
        u.push_back({30, y});
    }
    for (int x = 20; x < 30; ++x) {
        u.push_back({x, 30});
    }
    page.AddGray(u);
    // Above: in lines 17..19 over the columns 20..29; 16 is too far, column 30 is outside.
    page.AddGrayRect({22, 17, 24, 18});
    page.AddGrayRect({25, 16, 27, 17});
    page.AddGrayRect({31, 18, 33, 19}); // around (within 2) but not above the columns
    // Below: lines 30..32 over the columns; the U's bottom is one, a second one is at line 32, the
    // one at line 33 is too far. Around reaches lines 18..31 and columns 18..31 only.
    page.AddGrayRect({21, 32, 23, 33});
    page.AddGrayRect({25, 33, 27, 34});
    // An uninteresting gray area right next to it counts nowhere.
    const CLayerComponent* dull = page.AddGrayRect({20, 18, 21, 19});
    CLayerComponentSet interesting;
    for (const CLayerComponent* g : page.grays.Components) {
        if (g != dull) {
            interesting.Set(g);
        }
    }
    CColorAreaFeaturesMap records;
    Calculate(page, interesting, records);
    const CColorAreaFeatures& r = *records.Get(area);
    EXPECT_EQ(r.GrayAround.GetCount(), 2) << "the U, and the one at columns 31..32";
    EXPECT_EQ(r.GrayAbove.GetCount(), 1);
    EXPECT_EQ(r.GrayBelow.GetCount(), 2);
    const std::vector<double> v = Values(r);
    // Positions 4, 5 and 6 are the counts above, below and around, in this order.
    EXPECT_EQ(v[4], 1.0);
    EXPECT_EQ(v[5], 2.0);
    EXPECT_EQ(v[6], 2.0);
}

// Checks the hue counts and the pixels under gray text against a slow pixel-by-pixel count on
// random pages. The fixed seed makes a failure repeatable.
TEST_F(ColorAreaFeatures, RandomAreasHueCountsAndPixelsUnderTheDilatedGrayText)
{
    std::mt19937 random(41);
    for (int round = 0; round < 4; ++round) {
        CLayerPage page(48, 36);
        std::vector<const CLayerComponent*> areas;
        for (int k = 0; k < 5; ++k) {
            // The ranges keep rectangles on the 48 x 36 page: x is at most 39 and the width at
            // most 8, so the right edge is at most 47.
            const int x = int(random() % 40), y = int(random() % 28);
            // Areas of one layer must not overlap: paint only free pixels.
            std::vector<Vtrl::CPoint> pixels;
            for (const Vtrl::CPoint& p :
                 CLayerPage::RectPixels({x, y, x + 1 + int(random() % 8), y + 1 + int(random() % 8)})) {
                if (page.colors.Row(p.y)[p.x] == nullptr) {
                    pixels.push_back(p);
                }
            }
            // Earlier areas may have taken all the pixels of the rectangle, and an area without
            // pixels must not be added.
            if (!pixels.empty()) {
                areas.push_back(page.AddColor(pixels, k % 2 ? Red : Yellow));
            }
        }
        for (int k = 0; k < 6; ++k) {
            const int x = int(random() % 44), y = int(random() % 32);
            std::vector<Vtrl::CPoint> pixels;
            for (const Vtrl::CPoint& p :
                 CLayerPage::RectPixels({x, y, x + 1 + int(random() % 4), y + 1 + int(random() % 4)})) {
                if (page.grays.Row(p.y)[p.x] == nullptr) {
                    pixels.push_back(p);
                }
            }
            if (!pixels.empty()) {
                page.AddGray(pixels);
            }
        }
        // Runs after painting, since it overwrites the colours that AddColor was given. Which
        // pixel belongs to which area is kept in the layer and does not change.
        for (uint8_t& v : page.bgr) {
            v = uint8_t(random()); // hues of every kind within each area
        }
        CLayerComponentSet interesting;
        // Taking every second gray area leaves others that must have no effect on the counts.
        for (int i = 0; i < page.grays.Components.GetSize(); i += 2) {
            interesting.Set(page.grays.Components[i]);
        }
        CColorAreaFeaturesMap records;
        Calculate(page, interesting, records);
        // Grows the interesting gray pixels by 2 in each direction; an area's pixels inside the
        // grown shape are those that UnderGray must count.
        const BWTesting::CDensePage dilated = ColorLayerTesting::DilateBox(page.GrayPixels(interesting), 2);
        for (const CLayerComponent* area : areas) {
            int under = 0;
            for (int y = 0; y < page.height; ++y) {
                for (int x = 0; x < page.width; ++x) {
                    under += page.colors.Row(y)[x] == area && dilated.At(x, y) ? 1 : 0;
                }
            }
            const CColorAreaFeatures& r = *records.Get(area);
            EXPECT_EQ(r.UnderGray, under);
            // The hue counts, area by area over its rectangle.
            CColorAreaFeatures expected;
            // Set before UpdateHueGroups, because a group is present only by its share of the
            // pixels.
            expected.Pixels = area->PixelCount;
            for (int y = area->Rect.top; y < area->Rect.bottom; ++y) {
                for (int x = area->Rect.left; x < area->Rect.right; ++x) {
                    // Rectangles of different areas may overlap even though their pixels do not,
                    // so membership has to be tested per pixel.
                    if (page.colors.Row(y)[x] == area) {
                        const uint8_t* px = &page.bgr[(size_t(y) * size_t(page.width) + size_t(x)) * 3];
                        expected.AddHue(ComputePixelColority({px[0], px[1], px[2]}).Hue);
                    }
                }
            }
            expected.UpdateHueGroups();
            EXPECT_EQ(std::vector<int32_t>(r.HueCounts, r.HueCounts + 5),
                      std::vector<int32_t>(expected.HueCounts, expected.HueCounts + 5));
            EXPECT_EQ(r.HueGroups, expected.HueGroups);
            EXPECT_EQ(r.Pixels, area->PixelCount);
            // Position 3 is the share of pixels under gray text, a percentage that keeps its
            // fraction, unlike the fill at position 2.
            EXPECT_DOUBLE_EQ(Values(r)[3], under * 100.0 / area->PixelCount);
        }
    }
}

// Calculating again gives a page's area a fresh record, with old counts and flags gone, while
// records of areas not on the page stay in the map.
TEST_F(ColorAreaFeatures, RecordsAreReplacedAndOthersKept)
{
    CLayerPage page(20, 20);
    const CLayerComponent* area = page.AddColorRect({1, 1, 5, 5}, Red);
    CColorAreaFeaturesMap records;
    // This component belongs to no page, so the calculation does not meet it and its record must
    // survive.
    const CLayerComponent other{};
    records.GetOrAdd(&other).Reset(new CColorAreaFeatures());
    records.GetOrAdd(area).Reset(new CColorAreaFeatures());
    // Values that a fresh calculation cannot produce here, as the page has no gray areas and no
    // flags are marked.
    records.Get(area)->UnderGray = 99;
    records.Get(area)->BoxedByStamp = true;
    Calculate(page, records);
    EXPECT_EQ(records.GetCount(), 2);
    EXPECT_EQ(records.Get(area)->UnderGray, 0);
    EXPECT_FALSE(records.Get(area)->BoxedByStamp);
    EXPECT_EQ(records.Get(area)->Pixels, 16);
}

// Fills a record by hand so that each position has a predictable value, which pins the order of
// the features.
TEST_F(ColorAreaFeatures, TheElevenFeaturesInOrder)
{
    CColorAreaFeatures r;
    r.Pixels = 30;
    r.Width = 7;
    r.Height = 9;
    r.UnderGray = 10;
    const CLayerComponent a{}, b{}, c{};
    r.GrayAbove.Set(&a);
    r.GrayBelow.Set(&a);
    r.GrayBelow.Set(&b);
    r.GrayAround.Set(&a);
    r.GrayAround.Set(&b);
    r.GrayAround.Set(&c);
    // Adding the same area again must not raise the count, so the around feature stays at 3.
    r.GrayAround.Set(&c);
    r.HueGroups = HG_Red | HG_160;
    // Needs HueGroups set first. The record has red and 160, the stamps 160 and 40; one of the
    // record's two groups is shared, which gives 50.
    r.SetSharedHuePercent(HG_160 | HG_40);
    r.BoxedByStamp = true;
    // The fill is computed in whole numbers, one division after the other: 3000 / 7 = 428, then
    // 428 / 9 = 47. The next value is a real division, 33.33.
    EXPECT_EQ(Values(r), (std::vector<double>{7, 9, 30 * 100 / 7 / 9, 1000.0 / 30, 1, 2, 3, 2, 50, 1, 0}));
    // No pixels: no division by zero.
    const CColorAreaFeatures empty;
    EXPECT_EQ(Values(empty), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The percentage is taken of the area's own groups, not the stamps', and is cut to a whole number:
// two of three give 66. No groups give 0, and bits outside the four groups match nothing.
TEST_F(ColorAreaFeatures, SharedHuePercent)
{
    const struct {
        uint8_t groups, stampGroups;
        int percent;
    } cases[] = {
        {0, HG_All, 0},
        {HG_Red, HG_Red, 100},
        {HG_Red | HG_40, HG_Red, 50},
        {HG_All, HG_120, 25},
        {HG_40 | HG_120 | HG_160, HG_40 | HG_160, 66},
        {HG_120, HG_Red, 0},
        {HG_All, 0xF0, 0},
    };
    for (const auto& c : cases) {
        CColorAreaFeatures r;
        r.HueGroups = c.groups;
        r.SetSharedHuePercent(c.stampGroups);
        EXPECT_EQ(r.SharedHuePercent, c.percent) << int(c.groups) << " " << int(c.stampGroups);
    }
}

// --- Flags ---------------------------------------------------------------------------------------

struct CFlagsPage {
    CLayerPage page{200, 160};
    CColorAreaFeaturesMap records;
    CLayerComponentSet stamps;
    uint8_t stampGroups = 0;

    // Runs the two stages in the order they depend on: the records must exist before the hue
    // groups of the sure stamps can be read and joined, and the flags need that union. Gray areas
    // play no part, so their set and image are empty.
    void Mark(const std::vector<const CLayerComponent*>& sure)
    {
        CLayerComponentSet none;
        CalculateColorAreaFeatures(page.ColorImage(), page.colors, page.grays, none,
                                   BWTesting::MakeImage(BWTesting::CDensePage(page.width, page.height)), records);
        for (const CLayerComponent* s : sure) {
            stamps.Set(s);
            stampGroups = uint8_t(stampGroups | records.Get(s)->HueGroups);
        }
        MarkColorAreaFlags(page.colors, Vtrl::CSize(page.width, page.height), stamps, stampGroups, records);
    }
    // Valid only after Mark, which creates the records.
    const CColorAreaFeatures& Of(const CLayerComponent* area) { return *records.Get(area); }
};

TEST_F(ColorAreaFeatures, BoxedByAStampOfASharedHue)
{
    // The stamp is an L with a pixel in the far corner: its rectangle is (10, 10, 60, 60), and other
    // areas inside it have pixels of their own.
    CFlagsPage f;
    std::vector<Vtrl::CPoint> corner;
    for (int i = 10; i < 60; ++i) {
        corner.push_back({i, 10});
        // The corner pixel (10, 10) is already in the top stroke, so the left one starts a line
        // lower to avoid adding it twice.
        if (i > 10) {
            corner.push_back({10, i});
        }
    }
    // The strokes alone already span the rectangle; this lone pixel puts one of the stamp's own at
    // its far corner.
    corner.push_back({59, 59});
    const CLayerComponent* stamp = f.page.AddColor(corner, Red);
    // 10 x 10 rectangles that stick out of the stamp's rectangle by one column (90 of 100 inside)
    // and by two (80 of 100 inside).
    const CLayerComponent* inside = f.page.AddColorRect({20, 20, 30, 30}, Red);
    const CLayerComponent* ninety = f.page.AddColorRect({51, 30, 61, 40}, Red);
    const CLayerComponent* eighty = f.page.AddColorRect({52, 44, 62, 54}, Red);
    // Lies wholly inside the stamp's rectangle, so only the missing common hue can keep its flags
    // off.
    const CLayerComponent* otherHue = f.page.AddColorRect({30, 30, 40, 40}, Green);
    f.Mark({stamp});
    EXPECT_TRUE(f.Of(inside).BoxedByStamp);
    EXPECT_TRUE(f.Of(ninety).BoxedByStamp);
    EXPECT_FALSE(f.Of(eighty).BoxedByStamp);
    EXPECT_FALSE(f.Of(otherHue).BoxedByStamp);
    EXPECT_FALSE(f.Of(otherHue).StampNearby);
    EXPECT_TRUE(f.Of(inside).StampNearby);
    EXPECT_EQ(f.Of(inside).SharedHuePercent, 100);
    EXPECT_EQ(f.Of(otherHue).SharedHuePercent, 0);
    // The stamp itself: marked, nothing else computed.
    EXPECT_TRUE(f.Of(stamp).SureStamp);
    // The stamp lies in its own rectangle and shares its own hue, so without an exception for sure
    // stamps these would be set.
    EXPECT_FALSE(f.Of(stamp).BoxedByStamp);
    EXPECT_FALSE(f.Of(stamp).StampNearby);
    EXPECT_EQ(f.Of(stamp).SharedHuePercent, 0);
    EXPECT_FALSE(f.Of(inside).SureStamp);
}

TEST_F(ColorAreaFeatures, AStampWithinThirtyPixels)
{
    // The stamp is a 4 x 4 square at (100, 80). Areas of one pixel row placed at distances of 30
    // (near) and 31 (not near) in each direction.
    CFlagsPage f;
    const CLayerComponent* stamp = f.page.AddColorRect({100, 80, 104, 84}, Red);
    // The limits: lines max(top - 30, 0) .. min(bottom + 30, height) - 1, and runs that end after
    // left - 30 and start before right + 30.
    const CLayerComponent* right30 = f.page.AddColorRect({133, 81, 135, 82}, Red);   // left - 30 = 103 < end 104
    const CLayerComponent* right31 = f.page.AddColorRect({134, 90, 136, 91}, Red);   // left - 30 = 104: not after
    const CLayerComponent* left30 = f.page.AddColorRect({60, 81, 71, 82}, Red);      // right + 30 = 101 > start 100
    const CLayerComponent* left31 = f.page.AddColorRect({60, 86, 70, 87}, Red);      // right + 30 = 100: not before
    const CLayerComponent* below30 = f.page.AddColorRect({101, 113, 103, 114}, Red); // top - 30 = 83: last stamp line
    const CLayerComponent* below31 = f.page.AddColorRect({106, 114, 108, 115}, Red); // top - 30 = 84
    const CLayerComponent* above30 = f.page.AddColorRect({96, 40, 97, 51}, Red);     // bottom + 30 = 81 > line 80
    const CLayerComponent* above31 = f.page.AddColorRect({92, 40, 93, 50}, Red);     // bottom + 30 = 80
    // Only 3 columns and 3 lines from the stamp, so it is the hue and not the distance that rules
    // it out.
    const CLayerComponent* otherHue = f.page.AddColorRect({106, 86, 108, 88}, Blue);
    // Only the square is a sure stamp. The other red areas lie close to one another, which must
    // not make them near a stamp.
    f.Mark({stamp});
    EXPECT_TRUE(f.Of(right30).StampNearby);
    EXPECT_FALSE(f.Of(right31).StampNearby);
    EXPECT_TRUE(f.Of(left30).StampNearby);
    EXPECT_FALSE(f.Of(left31).StampNearby);
    EXPECT_TRUE(f.Of(below30).StampNearby);
    EXPECT_FALSE(f.Of(below31).StampNearby);
    EXPECT_TRUE(f.Of(above30).StampNearby);
    EXPECT_FALSE(f.Of(above31).StampNearby);
    EXPECT_FALSE(f.Of(otherHue).StampNearby);
}

// The layers, their areas and the page must agree in size; otherwise an internal error is
// expected, as reading by position would leave the page.
TEST_F(ColorAreaFeatures, ListsOfAnotherSizeAreRefused)
{
    CLayerPage page(20, 20);
    page.AddColorRect({1, 1, 5, 5}, Red);
    // One column narrower than the colour image, the smallest mismatch in width.
    CLayerPage small(19, 20);
    CColorAreaFeaturesMap records;
    CLayerComponentSet none;
    const Vtrl::CPtr<Image::IImage> grayImage = BWTesting::MakeImage(BWTesting::CDensePage(20, 20));
    EXPECT_TRUE(RaisesInternalError(
        [&] { CalculateColorAreaFeatures(page.ColorImage(), small.colors, page.grays, none, grayImage, records); }));
    EXPECT_TRUE(RaisesInternalError(
        [&] { CalculateColorAreaFeatures(page.ColorImage(), page.colors, page.grays, none, nullptr, records); }));
    // Its right edge 21 is one past the page width of 20. It goes into the component list only,
    // with no pixels painted.
    CLayerComponent outside{Vtrl::CRect(15, 15, 21, 18), 3};
    // From here on the page's colour list is invalid, so the checks that need a good list have to
    // come before this line.
    page.colors.Components.Add(&outside);
    EXPECT_TRUE(RaisesInternalError(
        [&] { CalculateColorAreaFeatures(page.ColorImage(), page.colors, page.grays, none, grayImage, records); }));
    EXPECT_TRUE(RaisesInternalError([&] { MarkColorAreaFlags(page.colors, Vtrl::CSize(20, 20), none, 0, records); }));
}

} // namespace
