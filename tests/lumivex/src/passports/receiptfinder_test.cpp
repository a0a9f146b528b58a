// The single receipt finder: its parameters and their archive, the sorting of the host's text, the
// side curves' text test, the life of one finder object, and drawn receipts on wood and cloth.
#include "passports/receiptfinder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "edges/imagecurve.h"
#include "internalerror.h"
#include "modulesstarted.h"
#include "receiptphoto.h"

namespace {

// Checks the receipt finder step by step first and in whole searches after. Parameters pass
// through an in-memory archive and are compared with bytes written by hand, while text rectangles
// and side curves go straight to the finder's static functions. Photos go through Find, after
// which GetPolygon hands out the outline and uses up the lines it was made from. The order of
// calls matters: a new Find discards the search before it, and GetPolygon wants an empty list. The
// constant below exists for its initialiser, which starts the listed modules before the tests run.
const auto* const g_receiptfinderModules = TestSupport::StartModules({TRANSFORMER_MODULE});

using Image::CReceiptFinder;
using Image::CReceiptFinderParams;
using Image::CReceiptFinderValues;
using Image::CReceiptTextRect;
using Vtrl::CPoint;
using Vtrl::CPtr;
using Vtrl::CRect;

// Takes a non-const reference because the one Serialize function serves both storing and loading.
// The archive is closed before the buffer is copied, so that the bytes come from a finished
// archive.
std::vector<uint8_t> StoreReceiptParams(CReceiptFinderParams& params)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    params.Serialize(archive);
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Reads from a view of the caller's bytes and lets an error raised by Serialize pass to the
// caller, which the refusal tests depend on. It does not check that the bytes were read to their
// end.
void LoadReceiptParams(CReceiptFinderParams& params, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"receipt.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    params.Serialize(archive);
}

// The width written follows from the field's own type: 4 bytes for an int32_t, 8 for a double, in
// the machine's byte order. Changing the type of a field in CReceiptFinderValues therefore changes
// the expected archive too.
template <class T> void AppendReceiptField(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// The archive of `v` written by hand: version 0, then the fields in table order.
std::vector<uint8_t> ReceiptArchiveOf(const CReceiptFinderValues& v)
{
    // The braces make a vector of one byte with the value 0, not an empty one. The version test
    // below overwrites this first byte.
    std::vector<uint8_t> bytes{0};
    AppendReceiptField(bytes, v.MorphologySize);
    AppendReceiptField(bytes, v.ProcessingSize);
    AppendReceiptField(bytes, v.MinSegmentStrength);
    AppendReceiptField(bytes, v.MinSegmentAverageWeight);
    AppendReceiptField(bytes, v.MinSearchDistance);
    AppendReceiptField(bytes, v.SearchDistanceFactor);
    AppendReceiptField(bytes, v.LevelRadius);
    AppendReceiptField(bytes, v.GradientThreshold);
    AppendReceiptField(bytes, v.DominantDirectionPercent);
    AppendReceiptField(bytes, v.SurroundingWidth);
    AppendReceiptField(bytes, v.DirectionBins);
    AppendReceiptField(bytes, v.SuppressionRadius);
    AppendReceiptField(bytes, v.SheetEstimatorSetting);
    return bytes;
}

// Checks the defaults, then the stored bytes, then loading, in that order, because each step
// relies on the one before it.
TEST(ReceiptFinderParams, DefaultsAndTheArchiveOfThirteenFieldsIn68Bytes)
{
    CReceiptFinderParams params;
    EXPECT_EQ(params.GetMorphologySize(), 0);
    EXPECT_EQ(params.GetProcessingSize(), 355);
    EXPECT_EQ(params.GetMinSegmentStrength(), 1);
    EXPECT_EQ(params.GetMinSegmentAverageWeight(), 4.47);
    EXPECT_EQ(params.GetMinSearchDistance(), 0.9948);
    EXPECT_EQ(params.GetSearchDistanceFactor(), 0.4);
    EXPECT_EQ(params.GetLevelRadius(), 23);
    EXPECT_EQ(params.GetGradientThreshold(), 0);
    EXPECT_EQ(params.GetDominantDirectionPercent(), 43);
    EXPECT_EQ(params.GetSurroundingWidth(), 1);
    EXPECT_EQ(params.GetDirectionBins(), 26);
    EXPECT_EQ(params.GetSuppressionRadius(), 10);
    EXPECT_EQ(params.GetSheetEstimatorSetting(), 45.0);

    // Every field distinct, so that a swapped pair shows.
    const CReceiptFinderValues v{7, 400, -3, 1.25, 2.5, 0.75, 19, 5, 37, 3, 30, 4, 30.5};
    // Each value goes in through its own setter, so a setter that writes to a neighbouring field
    // shows up in the byte comparison below.
    params.SetMorphologySize(v.MorphologySize);
    params.SetProcessingSize(v.ProcessingSize);
    params.SetMinSegmentStrength(v.MinSegmentStrength);
    params.SetMinSegmentAverageWeight(v.MinSegmentAverageWeight);
    params.SetMinSearchDistance(v.MinSearchDistance);
    params.SetSearchDistanceFactor(v.SearchDistanceFactor);
    params.SetLevelRadius(v.LevelRadius);
    params.SetGradientThreshold(v.GradientThreshold);
    params.SetDominantDirectionPercent(v.DominantDirectionPercent);
    params.SetSurroundingWidth(v.SurroundingWidth);
    params.SetDirectionBins(v.DirectionBins);
    params.SetSuppressionRadius(v.SuppressionRadius);
    params.SetSheetEstimatorSetting(v.SheetEstimatorSetting);
    const std::vector<uint8_t> bytes = StoreReceiptParams(params);
    // One version byte, nine 4-byte integers (36) and four doubles (32): 1 + 68.
    ASSERT_EQ(bytes.size(), 1u + 68u);
    // Comparing with the bytes written by hand catches a wrong field order, which storing and
    // loading alone would hide because both directions would share it.
    EXPECT_EQ(bytes, ReceiptArchiveOf(v));

    // Storing the loaded object again compares all thirteen fields at once, without a getter call
    // for each.
    CReceiptFinderParams loaded;
    LoadReceiptParams(loaded, bytes);
    EXPECT_EQ(StoreReceiptParams(loaded), bytes);
}

// Loading has to be all or nothing: one bad field refuses the archive and leaves the target object
// as it was. The second half shows the other side of the limits, then damaged archives.
TEST(ReceiptFinderParams, ReadingRefusesWhatFindCouldNotUseAndKeepsTheOldValues)
{
    // One bad value per case. The change is a plain function pointer, so the lambdas in the table
    // cannot capture anything.
    struct CCase {
        const char* name;
        void (*change)(CReceiptFinderValues&);
    };
    // Values are picked so that a single rule refuses each: 1026 and -26 are even, so they fail on
    // range and not on parity, while 27 is in range and fails on parity. 1025 stands just above
    // the level radius of 1024 that is accepted further down.
    const CCase cases[] = {
        {"processing size 0", [](CReceiptFinderValues& v) { v.ProcessingSize = 0; }},
        {"processing size negative", [](CReceiptFinderValues& v) { v.ProcessingSize = -355; }},
        {"morphology above the largest element", [](CReceiptFinderValues& v) { v.MorphologySize = 201; }},
        {"level radius 0", [](CReceiptFinderValues& v) { v.LevelRadius = 0; }},
        {"level radius above 1024", [](CReceiptFinderValues& v) { v.LevelRadius = 1025; }},
        {"odd direction bins", [](CReceiptFinderValues& v) { v.DirectionBins = 27; }},
        {"direction bins 0", [](CReceiptFinderValues& v) { v.DirectionBins = 0; }},
        {"direction bins negative", [](CReceiptFinderValues& v) { v.DirectionBins = -26; }},
        {"direction bins above 1024", [](CReceiptFinderValues& v) { v.DirectionBins = 1026; }},
        {"surrounding width 0", [](CReceiptFinderValues& v) { v.SurroundingWidth = 0; }},
        {"surrounding width huge", [](CReceiptFinderValues& v) { v.SurroundingWidth = 1 << 30; }},
        {"suppression radius negative", [](CReceiptFinderValues& v) { v.SuppressionRadius = -1; }},
        {"NaN weight", [](CReceiptFinderValues& v) { v.MinSegmentAverageWeight = std::nan(""); }},
        {"infinite distance",
         [](CReceiptFinderValues& v) { v.MinSearchDistance = std::numeric_limits<double>::infinity(); }},
        {"NaN factor", [](CReceiptFinderValues& v) { v.SearchDistanceFactor = std::nan(""); }},
        {"infinite estimator angle",
         [](CReceiptFinderValues& v) { v.SheetEstimatorSetting = -std::numeric_limits<double>::infinity(); }},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults in each pass, so that the changed field is the only possible
        // reason for the refusal.
        CReceiptFinderValues bad;
        c.change(bad);
        EXPECT_FALSE(bad.IsUsable());
        CReceiptFinderParams params;
        // 17 differs from the default of 23, which the bad archive carries except where the case
        // changes the radius itself. Finding 17 afterwards rules out both a partial load and a
        // reset to the defaults.
        params.SetLevelRadius(17);
        EXPECT_EQ(TestSupport::CheckErrorOf([&] { LoadReceiptParams(params, ReceiptArchiveOf(bad)); }),
                  "ERR_BAD_ARCHIVE");
        EXPECT_EQ(params.GetLevelRadius(), 17);
    }
    // The values the finder takes at their limits, and those it never reads (any strength, any
    // threshold or percent, a morphology of 0 or less) load.
    CReceiptFinderValues edge;
    edge.MorphologySize = -5;
    edge.ProcessingSize = 1;
    edge.MinSegmentStrength = 1000;
    edge.LevelRadius = 1024;
    edge.DirectionBins = 2;
    edge.SurroundingWidth = 1024;
    edge.SuppressionRadius = 0;
    edge.GradientThreshold = -7;
    edge.DominantDirectionPercent = 400;
    CReceiptFinderParams params;
    LoadReceiptParams(params, ReceiptArchiveOf(edge));
    EXPECT_EQ(params.GetMinSegmentStrength(), 1000);
    // A strength of 1000 is kept as it is in the parameters and is limited to 255 only when the
    // line finder's values are made from them.
    EXPECT_EQ(edge.ToLineFinderValues().MinSeedStrength, 255);

    // Cut short anywhere, or of a newer version.
    const std::vector<uint8_t> whole = ReceiptArchiveOf(CReceiptFinderValues{});
    // Length 0 lacks even the version byte and length 1 has nothing else. Length 20 ends inside
    // the first double, which takes bytes 13 to 20 after the version and three integers, and the
    // last length is one byte short of the whole.
    for (size_t length : {size_t{0}, size_t{1}, size_t{20}, whole.size() - 1}) {
        EXPECT_EQ(TestSupport::CheckErrorOf(
                      [&] { LoadReceiptParams(params, std::vector<uint8_t>(whole.begin(), whole.begin() + length)); }),
                  "ERR_END_OF_ARCHIVE");
    }
    std::vector<uint8_t> newer = whole;
    // Only the version byte changes and the fields stay valid, so the error can come from nothing
    // but the version.
    newer[0] = 1;
    EXPECT_EQ(TestSupport::CheckErrorOf([&] { LoadReceiptParams(params, newer); }), "ERR_BAD_ARCHIVE_VERSION");
}

// Left and right are fixed at 10 and 90, so the height decides how an item is sorted and the top
// tells the items apart in the results.
CReceiptTextRect TextOfHeight(int32_t top, int32_t height, int32_t kind)
{
    return CReceiptTextRect{10, top, 90, top + height, kind};
}

TEST(ReceiptFinderText, TheMedianLineHeightSortsTheTextIntoMainLinesAndOtherText)
{
    // Kind-0 heights 10, 20, 30, 40: sorted 40, 30, 20, 10, the median is 20, main lines 10 .. 30
    // and kind-1 items 16 .. 24 high.
    Vtrl::CArray<CReceiptTextRect> text;
    // Items of different kinds and heights are mixed on purpose: the expected lists below keep the
    // order of the input, not the order of the sorted heights.
    text.Add(TextOfHeight(0, 40, 0));
    text.Add(TextOfHeight(100, 10, 0));
    text.Add(TextOfHeight(200, 30, 1));
    text.Add(TextOfHeight(300, 20, 0));
    text.Add(TextOfHeight(400, 15, 1));
    text.Add(TextOfHeight(500, 16, 1));
    text.Add(TextOfHeight(600, 30, 0));
    text.Add(TextOfHeight(700, 24, 1));
    text.Add(TextOfHeight(800, 25, 1));
    // As high as the median, yet expected in neither list, because its kind is neither 0 nor 1.
    text.Add(TextOfHeight(900, 20, 2));
    // With this item the sorted kind-0 heights are 40, 30, 20, 10, 9 and the middle one is still
    // 20. At 9 it falls just below the lower limit of 10.
    text.Add(TextOfHeight(1000, 9, 0));
    Vtrl::CArray<CRect> main;
    Vtrl::CArray<CRect> other;
    CReceiptFinder::ClassifyTextRects(text, main, other);
    ASSERT_EQ(main.GetSize(), 3);
    EXPECT_EQ(main[0], CRect(10, 100, 90, 110));
    EXPECT_EQ(main[1], CRect(10, 300, 90, 320));
    EXPECT_EQ(main[2], CRect(10, 600, 90, 630));
    // Kind-0 items outside the main range, 40 and 9 high, are moved here, whereas kind-1 items
    // outside their own range, 15, 25 and 30 high, are dropped.
    ASSERT_EQ(other.GetSize(), 4);
    EXPECT_EQ(other[0], CRect(10, 0, 90, 40));
    EXPECT_EQ(other[1], CRect(10, 500, 90, 516));
    EXPECT_EQ(other[2], CRect(10, 700, 90, 724));
    EXPECT_EQ(other[3], CRect(10, 1000, 90, 1009));

    // Kind 1 alone, or no text: nothing; lists that are not empty: the internal error.
    Vtrl::CArray<CReceiptTextRect> minor;
    minor.Add(TextOfHeight(0, 20, 1));
    // Both lists have to be emptied before the next call, since the function refuses lists that
    // already hold something.
    main.DeleteAll();
    other.DeleteAll();
    CReceiptFinder::ClassifyTextRects(minor, main, other);
    CReceiptFinder::ClassifyTextRects(Vtrl::CArray<CReceiptTextRect>(), main, other);
    EXPECT_EQ(main.GetSize() + other.GetSize(), 0);
    // Main is still empty here, so one filled list is enough for the refusal.
    other.Add(CRect(0, 0, 1, 1));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { CReceiptFinder::ClassifyTextRects(text, main, other); }));

    // Heights beyond int32 (a host's bottom far below a top far above) are counted in 64 bits.
    Vtrl::CArray<CReceiptTextRect> extreme;
    // The height is 4294967295, which would wrap to -1 in 32 bits. It occurs twice among three
    // items and so is the median, and the item 5 high falls far below half of it.
    extreme.Add(CReceiptTextRect{0, INT32_MIN, 10, INT32_MAX, 0});
    extreme.Add(CReceiptTextRect{0, 5, 10, 10, 0});
    extreme.Add(CReceiptTextRect{0, INT32_MIN, 10, INT32_MAX, 0});
    // Only this list needs clearing. Main must have stayed empty through the refused call above,
    // or the next call would be refused as well.
    other.DeleteAll();
    CReceiptFinder::ClassifyTextRects(extreme, main, other);
    ASSERT_EQ(main.GetSize(), 2);
    EXPECT_EQ(main[0].top, INT32_MIN);
    ASSERT_EQ(other.GetSize(), 1);
    EXPECT_EQ(other[0].top, 5);
}

// Narrowing changes left and right only and removes rectangles from the list in place. Those to be
// removed stand before, between and after the kept ones, so that a skipped neighbour would show.
TEST(ReceiptFinderText, OtherTextLosesTwoPixelsEachSideAndGoesWhenNarrowerThanSix)
{
    Vtrl::CArray<CRect> rects;
    // 9 wide becomes 5 and goes, while the next one, 10 wide, becomes exactly 6 and stays as 22 to
    // 28.
    rects.Add(CRect(0, 0, 9, 5));
    rects.Add(CRect(20, 0, 30, 5));
    rects.Add(CRect(40, 0, 49, 5));
    rects.Add(CRect(INT32_MIN, 0, INT32_MAX, 5));
    // Left lies beyond right, so the width is negative and the rectangle must go. In 32 bits the
    // two shifted edges would wrap round and look like a very wide rectangle.
    rects.Add(CRect(INT32_MAX, 0, INT32_MIN, 5));
    CReceiptFinder::NarrowOtherText(rects);
    ASSERT_EQ(rects.GetSize(), 2);
    EXPECT_EQ(rects[0], CRect(22, 0, 28, 5));
    EXPECT_EQ(rects[1], CRect(INT32_MIN + 2, 0, INT32_MAX - 2, 5));
}

// A straight curve from a to b, one point a pixel along its main axis, weight 50.
CPtr<Image::IImageCurve> StraightReceiptCurve(CPoint a, CPoint b)
{
    Vtrl::CArray<Image::CImageCurvePoint> points;
    // The number of steps along the longer axis. The two ends must differ, because n divides in
    // the loop below.
    const int32_t n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
    for (int32_t i = 0; i <= n; ++i) {
        // Multiplying before dividing keeps the rounding from adding up and makes the last point,
        // at i = n, exactly b.
        points.Add(Image::CImageCurvePoint{a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n, 50, 0, 0});
    }
    Vtrl::CArray<CPoint> vertices;
    vertices.Add(a);
    vertices.Add(b);
    const CPtr<Image::CImageCurve> curve(new Image::CImageCurve());
    // The length is the straight distance between the ends, for example 180 for the curve from
    // (40, 60) to (40, 240).
    curve->Initialize(points, vertices, std::hypot(b.x - a.x, b.y - a.y));
    return curve;
}

// A straight line that passes through a rectangle with both ends outside crosses two of its four
// edges, so testing three of them is enough to notice it.
TEST(ReceiptFinderSides, PolylineMeetsARectangleByAnEndInsideOrByCrossingThreeEdges)
{
    const CRect rect(10, 10, 20, 20);
    struct CCase {
        CPoint a, b;
        bool meets;
    };
    const CCase cases[] = {
        {{15, 15}, {40, 40}, true},  // an end inside
        {{10, 10}, {0, 0}, true},    // the top-left pixel is inside
        {{20, 15}, {30, 15}, false}, // right and bottom are exclusive
        {{15, 0}, {15, 30}, true},   // across the top and bottom edges
        {{0, 15}, {30, 15}, true},   // across the left edge
        {{0, 0}, {30, 5}, false},    // above
        {{25, 0}, {25, 30}, false},  // beside
    };
    for (const CCase& c : cases) {
        Vtrl::CArray<CPoint> line;
        line.Add(c.a);
        line.Add(c.b);
        EXPECT_EQ(CReceiptFinder::DoesPolylineMeetRect(line, rect), c.meets) << c.a.x << "," << c.a.y;
    }
    // A single point has no segment, so the answer is no even though the point lies inside the
    // rectangle.
    Vtrl::CArray<CPoint> single;
    single.Add(CPoint(15, 15));
    EXPECT_FALSE(CReceiptFinder::DoesPolylineMeetRect(single, rect));
}

// Beyond means strictly past the side: a centre exactly on it belongs to neither outside. The
// rectangles below differ by a pixel or two in width, to move the centre across the side.
TEST(ReceiptFinderSides, ARectangleIsBeyondASideByItsCentreAgainstTheSideAtThatPlace)
{
    Vtrl::CArray<CPoint> vertical;
    vertical.Add(CPoint(50, 0));
    vertical.Add(CPoint(50, 50));
    vertical.Add(CPoint(60, 100));
    // The side at the centre's row: x 50 at y 5; x 56 at y 80 (50 + 10 x 30 / 50).
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(40, 0, 59, 10), Image::RS_Left));
    EXPECT_FALSE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(40, 0, 60, 10), Image::RS_Left));
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(40, 0, 62, 10), Image::RS_Right));
    // At row 80 the centre is at 55.5 against 56. With the right edge at 62 it is exactly 56 and
    // beyond neither the left nor the right side, and with 64 it is 57, beyond the right one.
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(50, 75, 61, 85), Image::RS_Left));
    EXPECT_FALSE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(50, 75, 62, 85), Image::RS_Left));
    EXPECT_FALSE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(50, 75, 62, 85), Image::RS_Right));
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(50, 75, 64, 85), Image::RS_Right));
    // Past the ends: the nearer end.
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(60, 200, 62, 210), Image::RS_Right));
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(vertical, CRect(40, -90, 50, -80), Image::RS_Left));

    // A tilted top side from (0, 0) to (100, 50): text under its left part is inside even though
    // it lies above the side's far end.
    Vtrl::CArray<CPoint> top;
    top.Add(CPoint(0, 0));
    top.Add(CPoint(100, 50));
    // At the centre's column, x 10, the side is at y 5 and the centre at y 20 lies below it. At x
    // 90 the side is at y 45, so a centre at y 40 is beyond it and one at y 45 is not.
    EXPECT_FALSE(CReceiptFinder::IsRectBeyondCurve(top, CRect(0, 15, 20, 25), Image::RS_Top));
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(top, CRect(80, 35, 100, 45), Image::RS_Top));
    EXPECT_FALSE(CReceiptFinder::IsRectBeyondCurve(top, CRect(80, 40, 100, 50), Image::RS_Top));
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(top, CRect(0, 15, 20, 25), Image::RS_Bottom));
    EXPECT_FALSE(CReceiptFinder::IsRectBeyondCurve(top, CRect(80, 40, 100, 50), Image::RS_Bottom));
    // Centres of rectangles at the int32 limits do not overflow.
    EXPECT_FALSE(CReceiptFinder::IsRectBeyondCurve(top, CRect(INT32_MAX - 1, INT32_MAX - 1, INT32_MAX, INT32_MAX),
                                                   Image::RS_Top));
    EXPECT_TRUE(CReceiptFinder::IsRectBeyondCurve(top, CRect(INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1),
                                                  Image::RS_Top));
    // An empty curve has no nearer end to fall back on, and 4 is not accepted as a side; both
    // raise the internal error instead of giving an answer.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { CReceiptFinder::IsRectBeyondCurve(Vtrl::CArray<CPoint>(), CRect(0, 0, 1, 1), Image::RS_Left); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { CReceiptFinder::IsRectBeyondCurve(vertical, CRect(0, 0, 1, 1), 4); }));
}

// For other text a crossed rectangle counts 1/3 and one left outside 1/4, and a sum of 1 rejects
// the side. In twelfths that is 4 and 3 against 12, so 4 + 4 + 3 = 11 stays and 4 + 4 + 4 goes.
TEST(ReceiptFinderSides, TextWeighsOnTheSidesAsExactFractions)
{
    const Vtrl::CSize size(200, 300);
    // A left side along x = 40 and a top side along y = 50, both extended to the border.
    const CPtr<Image::IImageCurve> left = StraightReceiptCurve(CPoint(40, 60), CPoint(40, 240));
    const CPtr<Image::IImageCurve> top = StraightReceiptCurve(CPoint(50, 50), CPoint(150, 50));
    // Named after how they lie to the two curves: the first contains x 40 and the second y 50,
    // while the centres of the outside ones lie above the top curve or left of the left one.
    const CRect crossedByLeft(30, 100, 60, 110);
    const CRect crossedByTop(100, 45, 120, 55);
    const CRect insideBoth(60, 150, 120, 160);
    const CRect outsideTop(80, 10, 120, 20);
    const CRect outsideLeft(5, 100, 25, 110);
    // The curve is a plain pointer into the left and top objects above, which live until the end
    // of the test.
    struct CCase {
        const char* name;
        const Image::IImageCurve* curve;
        int32_t side;
        std::vector<CRect> main;
        std::vector<CRect> other;
        bool rejected;
    };
    // A crossed main line rejects either side at once, but a main line left outside rejects the
    // top and bottom and not the left. Rectangles at x 10 to 30 and 160 to 180 lie past the top
    // curve's ends at 50 and 150, so only its extension meets them.
    const CCase cases[] = {
        {"no text", left.Get(), Image::RS_Left, {}, {}, false},
        {"left touches a main line", left.Get(), Image::RS_Left, {crossedByLeft, insideBoth}, {}, true},
        {"left leaves a main line outside", left.Get(), Image::RS_Left, {outsideLeft}, {}, false},
        {"left crosses other text only", left.Get(), Image::RS_Left, {}, {crossedByLeft}, false},
        // The extension to the border reaches text beyond the curve's own ends.
        {"left extended through a main line", left.Get(), Image::RS_Left, {CRect(35, 280, 45, 290)}, {}, true},
        {"top crosses a main line", top.Get(), Image::RS_Top, {crossedByTop}, {}, true},
        {"top leaves a main line outside", top.Get(), Image::RS_Top, {outsideTop}, {}, true},
        {"top: 1/3 + 1/4 stays", top.Get(), Image::RS_Top, {insideBoth}, {crossedByTop, outsideTop}, false},
        {"top: 2/3 + 1/4 stays",
         top.Get(),
         Image::RS_Top,
         {},
         {crossedByTop, CRect(10, 40, 30, 60), outsideTop},
         false},
        {"top: three crossed make 1",
         top.Get(),
         Image::RS_Top,
         {},
         {crossedByTop, CRect(10, 40, 30, 60), CRect(160, 40, 180, 60)},
         true},
        {"top: four outside make 1",
         top.Get(),
         Image::RS_Top,
         {},
         {outsideTop, outsideTop, outsideTop, outsideTop},
         true},
        {"top: two crossed and two outside",
         top.Get(),
         Image::RS_Top,
         {},
         {crossedByTop, CRect(10, 40, 30, 60), outsideTop, outsideTop},
         true},
        {"bottom sees the top's inside as outside", top.Get(), Image::RS_Bottom, {insideBoth}, {}, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vtrl::CArray<CRect> main;
        Vtrl::CArray<CRect> other;
        for (const CRect& r : c.main) {
            main.Add(r);
        }
        for (const CRect& r : c.other) {
            other.Add(r);
        }
        EXPECT_EQ(CReceiptFinder::IsSideCurveRejected(*c.curve, c.side, size, main, other), c.rejected);
    }
}

CPtr<Image::IImage> UniformReceiptImage(int32_t width, int32_t height)
{
    return TestSupport::Services()->CreateBlankRGBImage(width, height, 300, Image::CRGBColor{200, 200, 200});
}

// Passes a new empty list each time, as GetPolygon demands. Each call takes lines from the finder,
// so two calls after one Find need not agree.
std::vector<CPoint> PolygonOf(CReceiptFinder& finder)
{
    Vtrl::CArray<CPoint> polygon;
    finder.GetPolygon(polygon);
    return std::vector<CPoint>(polygon.begin(), polygon.end());
}

// The same finder sees a black-and-white photo, a coloured one and the first one again, so the
// last empty answer proves that the coloured result was dropped.
TEST(ReceiptFinderObject, BlackAndWhitePhotosGiveNothingAndEveryFindStartsOver)
{
    const CPtr<Image::IImage> bw = TestSupport::Services()->CreateBlankRLEImage(300, 200, 300, true);
    const CPtr<Image::IImage> colour = UniformReceiptImage(300, 200);
    const Vtrl::CArray<CReceiptTextRect> noText;
    CReceiptFinder finder;
    EXPECT_TRUE(PolygonOf(finder).empty());
    finder.Find(bw, noText, nullptr);
    EXPECT_TRUE(PolygonOf(finder).empty());
    // A uniform photo has no edges: the border sides make the image rectangle.
    finder.Find(colour, noText, nullptr);
    // Clockwise from the top left, with right and bottom equal to the width and height, one past
    // the last pixel.
    const std::vector<CPoint> rect{{0, 0}, {300, 0}, {300, 200}, {0, 200}};
    EXPECT_EQ(PolygonOf(finder), rect);
    finder.Find(bw, noText, nullptr);
    EXPECT_TRUE(PolygonOf(finder).empty());

    Vtrl::CArray<CPoint> filled;
    filled.Add(CPoint(1, 1));
    // A valid search comes first, so that the error below can only be due to the list that already
    // holds a point.
    finder.Find(colour, noText, nullptr);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.GetPolygon(filled); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.Find(nullptr, noText, nullptr); }));
}

// Setters take values that loading refuses, so Find has to check them itself before it uses them.
TEST(ReceiptFinderObject, HostValuesFindCannotUseAreTheInternalErrorAndLeaveNoHalfSearch)
{
    const CPtr<Image::IImage> colour = UniformReceiptImage(60, 40);
    const Vtrl::CArray<CReceiptTextRect> noText;
    const CPtr<CReceiptFinderParams> params(new CReceiptFinderParams());
    CReceiptFinder finder;
    for (int32_t bad : {0, -1}) {
        params->SetProcessingSize(bad);
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.Find(colour, noText, params); }));
        // After a failed Find the finder refuses to give a polygon, unlike a finder that was never
        // used, which gives an empty one.
        EXPECT_TRUE(TestSupport::RaisesInternalError([&] { PolygonOf(finder); }));
    }
    // Restores a usable size, so that the odd number of direction bins is the only fault left.
    params->SetProcessingSize(355);
    params->SetDirectionBins(25);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder.Find(colour, noText, params); }));
    // The same values on a black-and-white photo are never read.
    finder.Find(TestSupport::Services()->CreateBlankRLEImage(60, 40, 300, true), noText, params);
    EXPECT_TRUE(PolygonOf(finder).empty());
}

TEST(ReceiptFinderObject, PhotosUpToTheProcessingSizeAreNotShrunk)
{
    const Vtrl::CArray<CReceiptTextRect> noText;
    struct CCase {
        int32_t width, height;
        double scale;
        Vtrl::CSize working;
    };
    // The scale is the photo's size divided by the working size: 710 / 355 = 2. The longer side
    // decides, so 200 x 300 stays as it is because 300 is below 355.
    const CCase cases[] = {
        {355, 355, 1.0, {355, 355}},
        {200, 300, 1.0, {200, 300}},
        {710, 710, 2.0, {355, 355}},
        // Too small for the line search: the border sides alone answer.
        {2, 2, 1.0, {2, 2}},
    };
    for (const CCase& c : cases) {
        CReceiptFinder finder;
        finder.Find(UniformReceiptImage(c.width, c.height), noText, nullptr);
        EXPECT_DOUBLE_EQ(finder.GetScale(), c.scale);
        EXPECT_EQ(TestSupport::SizeOf(*finder.GetWorkingImage()), c.working);
        EXPECT_EQ(PolygonOf(finder).size(), 4u);
    }
    // A processing size of 1 shrinks any photo to one pixel.
    const CPtr<CReceiptFinderParams> params(new CReceiptFinderParams());
    // At a scale of 120 the 80 rows would make less than one pixel, yet the working image keeps
    // one row. The outline is still exact in the photo's own pixels.
    params->SetProcessingSize(1);
    CReceiptFinder finder;
    finder.Find(UniformReceiptImage(120, 80), noText, params);
    EXPECT_EQ(TestSupport::SizeOf(*finder.GetWorkingImage()), Vtrl::CSize(1, 1));
    const std::vector<CPoint> rect{{0, 0}, {120, 0}, {120, 80}, {0, 80}};
    EXPECT_EQ(PolygonOf(finder), rect);
}

TEST(ReceiptFinderObject, TextArrivesInWorkingPixelsAndASecondSearchEqualsAFreshOne)
{
    TestSupport::CReceiptPhotoSpec spec;
    spec.Width = 710;
    spec.Height = 710;
    spec.StripWidthShare = 0.3;
    const TestSupport::CReceiptPhoto photo = TestSupport::MakeReceiptPhoto(spec);
    const CPtr<Image::IImage> image = photo.CreateImage();
    Vtrl::CArray<CReceiptTextRect> text = photo.Text;
    // Minor text the narrowing removes once halved: 18 wide becomes 9, then 5.
    text.Add(CReceiptTextRect{100, 40, 118, 52, 1});

    CReceiptFinder used;
    // A different photo with the same text goes first, at a scale of 1 instead of 2, so any text
    // or line left over from it would change the second answer.
    used.Find(UniformReceiptImage(300, 300), text, nullptr);
    used.Find(image, text, nullptr);
    const std::vector<CPoint> second = PolygonOf(used);
    CReceiptFinder fresh;
    fresh.Find(image, text, nullptr);
    EXPECT_EQ(PolygonOf(fresh), second);
    ASSERT_EQ(fresh.GetMainTextLines().GetSize(), photo.Text.GetSize());
    const CRect first(photo.Text[0].Left, photo.Text[0].Top, photo.Text[0].Right, photo.Text[0].Bottom);
    // Each edge is halved and rounded by itself, with halves rounded up for these coordinates: 101
    // becomes 51.
    const auto half = [](int32_t v) { return static_cast<int32_t>(std::lround(v / 2.0)); };
    EXPECT_EQ(fresh.GetMainTextLines()[0],
              CRect(half(first.left), half(first.top), half(first.right), half(first.bottom)));
    EXPECT_EQ(fresh.GetOtherText().GetSize(), 0);
}

TEST(ReceiptFinderObject, ASecondPolygonSeesOnlyTheLinesTheFirstLeft)
{
    const TestSupport::CReceiptPhoto photo = TestSupport::MakeReceiptPhoto(TestSupport::CReceiptPhotoSpec{});
    const CPtr<Image::IImage> image = photo.CreateImage();
    CReceiptFinder finder;
    finder.Find(image, photo.Text, nullptr);
    const std::vector<CPoint> first = PolygonOf(finder);
    // The receipt's edges went with the first answer: the second falls back to the border sides.
    Vtrl::CArray<CPoint> second;
    finder.GetPolygon(second);
    // The overlap is intersection over union, 1 for a perfect match, so a value below 0.5 shows
    // that the receipt itself was not found again.
    EXPECT_LT(TestSupport::ReceiptPolygonIoU(photo, second), 0.5);
    for (const CPoint& p : second) {
        // Both coordinates of a point must be within a pixel of the border, which means a corner
        // of the photo. 359 and 479 are tied to the default photo size of the spec and must change
        // with it.
        EXPECT_TRUE((p.x <= 1 || p.x >= 359) && (p.y <= 1 || p.y >= 479)) << p.x << ", " << p.y;
    }
    // Only the finder's own lines were used up, not the photo, so a new Find brings the first
    // answer back.
    finder.Find(image, photo.Text, nullptr);
    EXPECT_EQ(PolygonOf(finder), first);
}

TEST(ReceiptFinderPhotos, DrawnReceiptsOnWoodAndClothAreOutlined)
{
    struct CCase {
        TestSupport::TReceiptBackground background;
        double angle;
        double edgeLine;
        // The cases below leave this out and so keep the receipt in the middle.
        double centre = 0.5;
    };
    const CCase cases[] = {
        {TestSupport::TReceiptBackground::Wood, 5, 0},
        {TestSupport::TReceiptBackground::Wood, 10, 0},
        {TestSupport::TReceiptBackground::Wood, 15, 0},
        {TestSupport::TReceiptBackground::Cloth, 5, 0},
        {TestSupport::TReceiptBackground::Cloth, 10, 0},
        {TestSupport::TReceiptBackground::Cloth, 15, 0},
        // A heading band close under the top edge, its rectangle given as a text line: its own
        // straight edges are kept out of the search, the paper's edge above it is not.
        {TestSupport::TReceiptBackground::Wood, 8, 0.06},
        {TestSupport::TReceiptBackground::Cloth, 12, 0.06},
    };
    for (const CCase& c : cases) {
        TestSupport::CReceiptPhotoSpec spec;
        spec.Background = c.background;
        spec.AngleDegrees = c.angle;
        spec.EdgeLineShare = c.edgeLine;
        spec.CentreXShare = c.centre;
        // The seed follows from the angle, for example 35 for 5 degrees, so wood and cloth at the
        // same angle share it and each run draws the same photos.
        spec.Seed = static_cast<uint32_t>(c.angle * 7);
        const TestSupport::CReceiptPhoto photo = TestSupport::MakeReceiptPhoto(spec);
        CReceiptFinder finder;
        finder.Find(photo.CreateImage(), photo.Text, nullptr);
        Vtrl::CArray<CPoint> polygon;
        finder.GetPolygon(polygon);
        // The drawn outline is known, so the result is measured against it and not against stored
        // corner points.
        EXPECT_GE(TestSupport::ReceiptPolygonIoU(photo, polygon), 0.95)
            << (c.background == TestSupport::TReceiptBackground::Wood ? "wood " : "cloth ") << c.angle << " degrees";
    }
}

} // namespace
