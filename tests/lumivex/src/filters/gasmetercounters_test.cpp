// The coloured counter band search: its profiles against dense oracles, the band search on row
// profiles (gaps, borders, the cap, running totals and the mended faults), and the whole search on
// a skewed synthetic meter photograph with the colour finder and a skew fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "Image/colordescription.h"
#include "Image/imageservices.h"
#include "Image/skewangles.h"
#include "Image/transformfunctions.h"
#include "filters/gasmetercounters.h"
#include "filtertesting.h"
#include "quality/colorfinder.h"
#include "services/doors.h"

namespace {

using namespace FilterTesting;
using namespace Image::GasCounters;
using TImage = Vtrl::CPtr<Image::IImage>;
using TBands = std::vector<CBand>;

int32_t SortedMean(std::vector<uint8_t> values)
{
    std::sort(values.begin(), values.end(), std::greater<>());
    const size_t k = std::min<size_t>(10, values.size());
    int32_t sum = 0;
    for (size_t i = 0; i < k; ++i) {
        sum += values[i];
    }
    return k == 0 ? 0 : sum / static_cast<int32_t>(k);
}

TEST(GasCounters, MeanOfLargestTenEqualsTheSort)
{
    EXPECT_EQ(MeanOfLargestTen(nullptr, 0), 0);
    const uint8_t three[3] = {10, 20, 31};
    EXPECT_EQ(MeanOfLargestTen(three, 3), 20);
    std::mt19937 random(4);
    for (const int64_t n : {1, 9, 10, 11, 63, 64, 65, 200, 4000}) {
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<uint8_t> values(static_cast<size_t>(n));
            const int spread = trial % 2 == 0 ? 256 : 4; // many ties too
            for (uint8_t& v : values) {
                v = static_cast<uint8_t>(random() % spread);
            }
            EXPECT_EQ(MeanOfLargestTen(values.data(), n), SortedMean(values)) << n;
        }
    }
}

TEST(GasCounters, ProfilesEqualDenseOracles)
{
    LoadTransformers();
    for (const Vtrl::CSize size : {Vtrl::CSize(1, 1), Vtrl::CSize(7, 3), Vtrl::CSize(37, 50), Vtrl::CSize(90, 25)}) {
        const std::vector<uint8_t> gray = RandomPixels(ICT_Gray, size.cx, size.cy, 5);
        const std::vector<uint8_t> bits = RandomPixels(ICT_RLE, size.cx, size.cy, 6, 0.3);
        const std::vector<CProfileItem> rows =
            BuildRowProfile(Dense(ICT_Gray, size.cx, size.cy, gray), Dense(ICT_RLE, size.cx, size.cy, bits));
        const std::vector<CProfileItem> columns = BuildColumnProfile(Dense(ICT_Gray, size.cx, size.cy, gray));
        ASSERT_EQ(rows.size(), static_cast<size_t>(size.cy));
        ASSERT_EQ(columns.size(), static_cast<size_t>(size.cx));
        for (int32_t y = 0; y < size.cy; ++y) {
            const auto first = gray.begin() + static_cast<std::ptrdiff_t>(y) * size.cx;
            EXPECT_EQ(rows[static_cast<size_t>(y)].Strength, SortedMean({first, first + size.cx}));
            EXPECT_EQ(rows[static_cast<size_t>(y)].BlackCount,
                      std::count(bits.begin() + (first - gray.begin()), bits.begin() + (first - gray.begin()) + size.cx,
                                 uint8_t{1}));
        }
        for (int32_t x = 0; x < size.cx; ++x) {
            std::vector<uint8_t> column;
            for (int32_t y = 0; y < size.cy; ++y) {
                column.push_back(gray[static_cast<size_t>(y) * size.cx + x]);
            }
            EXPECT_EQ(columns[static_cast<size_t>(x)].Strength, SortedMean(column));
            EXPECT_EQ(columns[static_cast<size_t>(x)].BlackCount, 0);
        }
    }
    EXPECT_TRUE(
        RaisesInternalError([] { BuildRowProfile(RandomImage(ICT_Gray, 5, 5, 1), RandomImage(ICT_RLE, 5, 6, 1)); }));
}

TEST(GasCounters, MedianIsTheUpperMiddle)
{
    const auto items = [](std::vector<int32_t> s) {
        std::vector<CProfileItem> out;
        for (const int32_t v : s) {
            out.push_back({v, 0});
        }
        return out;
    };
    EXPECT_EQ(MedianRowStrength(items({})), 0);
    EXPECT_EQ(MedianRowStrength(items({5})), 5);
    EXPECT_EQ(MedianRowStrength(items({9, 1, 4, 7})), 7);
    EXPECT_EQ(MedianRowStrength(items({9, 1, 4, 7, 2})), 4);
}

// A row profile of `height` rows of strength 0, with the given rows set; black counts 10.
std::vector<CProfileItem> Profile(int32_t height,
                                  const std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>>& runs)
{
    std::vector<CProfileItem> rows(static_cast<size_t>(height), CProfileItem{0, 10});
    for (const auto& [range, strength] : runs) {
        for (int32_t y = range.first; y < range.second; ++y) {
            rows[static_cast<size_t>(y)].Strength = strength;
        }
    }
    return rows;
}

TEST(GasCounters, MergingAndFilteringOfBands)
{
    const struct {
        const char* name;
        TBands bands;
        TBands merged;
    } merges[] = {
        {"gap 9 merges", {{20, 40}, {49, 60}}, {{20, 60}}},
        {"gap 10 stays apart", {{20, 40}, {50, 60}}, {{20, 40}, {50, 60}}},
        {"sorted by top first", {{50, 60}, {20, 40}}, {{20, 40}, {50, 60}}},
        {"overlap", {{20, 40}, {30, 70}}, {{20, 70}}},
        {"a contained band keeps the larger end", {{10, 100}, {20, 30}}, {{10, 100}}},
        {"a contained band then a near one", {{10, 100}, {20, 30}, {105, 120}}, {{10, 120}}},
        {"one band", {{3, 4}}, {{3, 4}}},
    };
    for (const auto& m : merges) {
        EXPECT_EQ(MergeCounterBands(m.bands), m.merged) << m.name;
    }
    const struct {
        const char* name;
        TBands bands;
        TBands kept;
    } filters[] = {
        {"a border band alone stays", {{0, 50}}, {{0, 50}}},
        {"a bottom band alone stays", {{150, 200}}, {{150, 200}}},
        {"a short band alone stays", {{60, 62}}, {{60, 62}}},
        {"border bands among others go", {{0, 50}, {100, 150}, {180, 200}}, {{100, 150}}},
        {"11 rows stay, 10 go", {{60, 71}, {100, 110}}, {{60, 71}}},
        {"all may go", {{0, 50}, {190, 200}}, {}},
    };
    for (const auto& f : filters) {
        EXPECT_EQ(FilterCounterBands(f.bands, 200), f.kept) << f.name;
    }
}

TEST(GasCounters, BandSearchOnRowProfiles)
{
    const struct {
        const char* name;
        int32_t height;
        std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> runs;
        TBands bands;
    } cases[] = {
        // Rows 40..59: the walks stop at 39 and 60, margin (60 - 39) / 10 = 2.
        {"one band", 200, {{{40, 60}, 200}}, {{37, 62}}},
        {"two bands", 200, {{{40, 60}, 200}, {{120, 150}, 200}}, {{37, 62}, {116, 153}}},
        {"nothing coloured", 200, {}, {}},
        // A band on the top border is dropped among others but kept alone.
        {"top border among others", 200, {{{0, 20}, 200}, {{120, 150}, 200}}, {{116, 153}}},
        {"top border alone", 200, {{{0, 20}, 200}}, {{0, 22}}},
        // The walk up from 40 looks 10 rows ahead, sees row 70 and passes the gap: [39, 90).
        {"a gap under 11 rows is walked over", 200, {{{40, 60}, 200}, {{70, 90}, 200}}, {{34, 95}}},
        // A gap of 11 is not, and bands (37, 62) and (67, 92) 5 rows apart merge.
        {"near bands merge", 200, {{{40, 60}, 200}, {{71, 90}, 200}}, {{37, 92}}},
        // The record's totals run on: after a band of 250s the weaker rows of 70 round a seed of
        // 130 no longer pass 2 x 70 > the running mean (244), so the second band is the seed's own
        // few rows and the filter drops it. Means of the second band alone would take them.
        {"totals run on", 200, {{{20, 40}, 250}, {{90, 111}, 70}, {{100, 101}, 130}}, {{17, 42}}},
        // A seed on the last row whose band ends above it: marked used, so the search goes on to
        // the next band instead of finding the same one up to the cap.
        {"seed on the last row", 100, {{{99, 100}, 200}, {{40, 60}, 150}}, {{37, 62}}},
        // A one-row photo gives the empty band [0, 0), which the caller skips.
        {"one row", 1, {{{0, 1}, 200}}, {{0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindCounterBands(Profile(c.height, c.runs), Vtrl::CSize(10, c.height)), c.bands) << c.name;
    }
    // 60 strips of 15 rows, 30 rows apart: the search stops at 50 bands, the first 50.
    std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> strips;
    for (int32_t k = 0; k < 60; ++k) {
        strips.push_back({{30 * k + 8, 30 * k + 23}, 200});
    }
    const TBands capped = FindCounterBands(Profile(1800, strips), Vtrl::CSize(10, 1800));
    ASSERT_EQ(capped.size(), 50u);
    for (int32_t k = 0; k < 50; ++k) {
        EXPECT_EQ(capped[static_cast<size_t>(k)], (CBand{30 * k + 6, 30 * k + 24})) << k;
    }
}

TEST(GasCounters, ColouredStartColumn)
{
    const auto columns = [](int32_t w, const std::function<int32_t(int32_t)>& strength) {
        std::vector<CProfileItem> out;
        for (int32_t x = 0; x < w; ++x) {
            out.push_back({strength(x), 0});
        }
        return out;
    };
    EXPECT_EQ(FindColouredStartColumn({}), 0);
    EXPECT_EQ(FindColouredStartColumn(columns(100, [](int32_t x) { return x >= 30 ? 200 : 0; })), 29);
    EXPECT_EQ(FindColouredStartColumn(columns(100, [](int32_t) { return 200; })), 0) << "starts at column 0";
    EXPECT_EQ(FindColouredStartColumn(columns(100, [](int32_t x) { return x >= 30   ? 200
                                                                          : x >= 27 ? 100
                                                                                    : 0; })), 26)
        << "columns of half the reference belong to the coloured part";
    EXPECT_EQ(FindColouredStartColumn(columns(100, [](int32_t) { return 0; })), 99) << "no colour";
}

// --- The whole search --------------------------------------------------------------------------

Image::CColorDescription White()
{
    Image::CColorDescription white;
    white.Rgb = 0xFFFFFF;
    return white;
}

// The red match of the counter search: the colour finder's image of the counters' hue window.
TImage RedMatch(const TImage& image)
{
    const uint8_t range[3] = {250, 10, 30};
    return Image::CColorFinder().FindColor(image, range, nullptr);
}

// Pixels of the red match that count as red.
constexpr uint8_t StrongRed = 128;

// A meter photograph: light noisy paper, dark digit-like marks, and red strips over `strips` rows
// from column 130 to 220; with `printed`, lines of print elsewhere (what a skew search measures).
TImage MeterPhoto(int32_t w, int32_t h, const std::vector<std::pair<int32_t, int32_t>>& strips, bool printed = false)
{
    std::mt19937 random(9);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            const uint8_t paper = static_cast<uint8_t>(200 + random() % 20);
            p[0] = p[1] = p[2] = paper;
            const bool inStrip = std::any_of(strips.begin(), strips.end(), [y](const auto& strip) {
                return y >= strip.first - 6 && y < strip.second + 6;
            });
            if (printed && !inStrip && y % 24 >= 8 && y % 24 < 16 && x >= 30 && x < w - 30 && x / 36 % 5 != 4) {
                p[0] = p[1] = p[2] = 40;
            }
            for (const auto& [top, end] : strips) {
                if (y >= top && y < end) {
                    if (x >= 130 && x < 220) {
                        p[0] = 40, p[1] = 40, p[2] = 220;
                    } else if (x >= 20 && x < 120 && x % 12 < 5 && y >= top + 3 && y < end - 3) {
                        p[0] = p[1] = p[2] = 30;
                    }
                }
            }
        }
    }
    return Dense(ICT_RGB, w, h, rgb);
}

class GasCountersWhole : public ::testing::Test {
protected:
    void SetUp() override { LoadTransformers(); }
};

TEST_F(GasCountersWhole, AStraightenedPhotoAndOneRectanglePerStrip)
{
    const TImage photo = RotateImage(MeterPhoto(720, 540, {{120, 186}, {330, 402}}, true), Vtrl::rational(3), White());
    Vtrl::CArray<Vtrl::CRect> counters;
    counters.Add(Vtrl::CRect(1, 2, 3, 4));
    const TImage straight = Image::ComputeGasCounters(photo, counters);
    // The skew the search finds with the binarized photo beside it, undone.
    const auto found = Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices")
                           ->FindSkewAngles(photo, BinarizeForCounters(photo, EstimateCounterResolution(photo)), 28);
    EXPECT_NEAR(found->GetSkewAngle().ToDouble(), 3.0, 0.1);
    EXPECT_EQ(ReadPixels(straight), ReadPixels(RotateImage(photo, -found->GetSkewAngle(), White())));
    // The strips as the finder sees them in the straightened image.
    const TImage match = RedMatch(straight);
    const Vtrl::CSize size = SizeOf(*match);
    const std::vector<uint8_t> m = ReadPixels(match);
    std::vector<std::pair<int32_t, int32_t>> strips;
    std::vector<int32_t> firstColumn;
    for (int32_t y = 0; y < size.cy; ++y) {
        const auto row = m.begin() + static_cast<std::ptrdiff_t>(y) * size.cx;
        const auto red = std::find_if(row, row + size.cx, [](uint8_t v) { return v >= StrongRed; });
        if (red == row + size.cx) {
            continue;
        }
        if (strips.empty() || strips.back().second != y) {
            strips.push_back({y, y + 1});
            firstColumn.push_back(size.cx);
        } else {
            strips.back().second = y + 1;
        }
        firstColumn.back() = std::min(firstColumn.back(), static_cast<int32_t>(red - row));
    }
    ASSERT_EQ(strips.size(), 2u);
    ASSERT_EQ(counters.GetSize(), 3);
    EXPECT_EQ(counters[0], Vtrl::CRect(1, 2, 3, 4)) << "existing items stay";
    for (int i = 0; i < 2; ++i) {
        const Vtrl::CRect& rect = counters[i + 1];
        EXPECT_EQ(rect.left, 0);
        EXPECT_LE(rect.top, strips[static_cast<size_t>(i)].first);
        EXPECT_GE(rect.bottom, strips[static_cast<size_t>(i)].second);
        // A band hugs its strip, within the band search's margins.
        EXPECT_LT(rect.bottom - rect.top,
                  strips[static_cast<size_t>(i)].second - strips[static_cast<size_t>(i)].first + 20);
        EXPECT_LE(rect.right, firstColumn[static_cast<size_t>(i)]);
        EXPECT_GE(rect.right, firstColumn[static_cast<size_t>(i)] - 6);
    }
}

TEST_F(GasCountersWhole, OtherImagesLeaveTheArrayUntouched)
{
    Vtrl::CArray<Vtrl::CRect> counters;
    counters.Add(Vtrl::CRect(1, 2, 3, 4));
    for (const TImage& image : {TImage(RandomImage(ICT_Gray, 60, 40, 1)), TImage(RandomImage(ICT_RLE, 60, 40, 2))}) {
        EXPECT_EQ(Image::ComputeGasCounters(image, counters).Get(), image.Get());
    }
    // A colour photograph without the colour: straightened, no band.
    const TImage plain = MeterPhoto(240, 180, {});
    const TImage straight = Image::ComputeGasCounters(plain, counters);
    EXPECT_EQ(ReadPixels(straight), ReadPixels(plain)) << "nothing to straighten on plain paper";
    ASSERT_EQ(counters.GetSize(), 1);
    EXPECT_EQ(counters[0], Vtrl::CRect(1, 2, 3, 4));
    EXPECT_TRUE(RaisesInternalError([&] { Image::ComputeGasCounters(nullptr, counters); }));
}

} // namespace
