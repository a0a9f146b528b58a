// Tests of the region border chains against per-row chains of a dense model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Vtrl/array.h"
#include "algorithms/regionconvexhull.h"
#include "internalerror.h"
#include "regiontestutil.h"
#include "rle/region.h"

namespace {

using RegionTest::RegionOf;
using TestSupport::RaisesInternalError;
using Vtrl::CPoint;
using Vtrl::CRect;
using THullPoints = std::vector<CPoint>;

// An IRegion over a plain Rgn::CRegion offering only what the border chains may read; every other
// operation fails the test, so a chain that reads something else is caught.
class CReadOnlyRegion : public Image::IRegion {
public:
    // Takes the region by const reference and keeps its own member, so the wrapper does not refer
    // to the caller's object afterwards.
    explicit CReadOnlyRegion(const Rgn::CRegion& region) : m_region(region) {}

    // These four reads are passed on to the wrapped region. They are the whole interface the
    // border chains may depend on, so a chain that starts to need another operation must have it
    // forwarded here as well.
    bool IsEmpty() const override { return m_region.IsEmpty(); }
    void GetBandBoundingRects(Vtrl::CArray<CRect>& out) const override { m_region.GetBandBoundingRects(out); }
    CRect GetBoundingRect() const override { return m_region.GetBoundingRect(); }
    const Image::CRleStroke* GetRleLine(int32_t y) const override { return m_region.GetRleLine(y); }

    void Assign(const IRegion&) override { Unexpected(); }
    void SetFromRleLines(const Image::CRleStroke*, int32_t, CPoint) override { Unexpected(); }
    void SetFromBitSetRows(const Vtrl::CArray<Vtrl::CDynamicBitSet>&, CPoint) override { Unexpected(); }
    void SetRects(const Vtrl::CArray<CRect>&) override { Unexpected(); }
    void SetRect(const CRect&) override { Unexpected(); }
    void SetPolygonOutline(const CPoint*, int32_t) override { Unexpected(); }
    void SetPolygon(const CPoint*, int32_t) override { Unexpected(); }
    // The comma expression records the failure first and then yields a dummy value, which the
    // return type requires. The other overrides with a result work the same way.
    Vtrl::CPtr<IRegion> Duplicate() const override { return Unexpected(), nullptr; }
    bool IsEqual(const IRegion&) const override { return Unexpected(), false; }
    void GetRects(Vtrl::CArray<CRect>&) const override { Unexpected(); }
    void GetConnectedBandRects(Vtrl::CArray<CRect>&) const override { Unexpected(); }
    bool IsConnectedBandChain() const override { return Unexpected(), false; }
    void FillBandGaps() override { Unexpected(); }
    void ConnectBands() override { Unexpected(); }
    void JoinDiagonalBands() override { Unexpected(); }
    void IntersectRect(const CRect&) override { Unexpected(); }
    void Intersect(const IRegion&) override { Unexpected(); }
    void AddRect(const CRect&) override { Unexpected(); }
    void Add(const IRegion&) override { Unexpected(); }
    void XorRect(const CRect&) override { Unexpected(); }
    void Xor(const IRegion&) override { Unexpected(); }
    void SubtractRect(const CRect&) override { Unexpected(); }
    void Subtract(const IRegion&) override { Unexpected(); }
    void ScaleBy2() override { Unexpected(); }
    void ScaleByHalf() override { Unexpected(); }
    void HalveOuter() override { Unexpected(); }
    void HalveInner() override { Unexpected(); }
    void Scale(const Vtrl::rational&, const Vtrl::rational&) override { Unexpected(); }
    void Offset(int32_t, int32_t) override { Unexpected(); }
    void Inflate(int32_t, int32_t) override { Unexpected(); }
    void InflateX(int32_t) override { Unexpected(); }
    void InflateY(int32_t) override { Unexpected(); }
    bool IsRectangle() const override { return Unexpected(), false; }
    void GetConvexHull(Vtrl::CArray<CPoint>&) const override { Unexpected(); }
    int32_t GetArea() const override { return Unexpected(), 0; }
    bool IntersectsRect(const CRect&) const override { return Unexpected(), false; }
    bool IntersectsRegion(const IRegion&) const override { return Unexpected(), false; }
    bool ContainsRegion(const IRegion&) const override { return Unexpected(), false; }
    bool ContainsRect(const CRect&) const override { return Unexpected(), false; }
    bool PtInRegion(CPoint) const override { return Unexpected(), false; }
    int32_t GetAreaInRect(const CRect&) const override { return Unexpected(), 0; }
    int32_t GetIntersectionArea(const IRegion&) const override { return Unexpected(), 0; }
    void Transpose() override { Unexpected(); }
    void GetConnectedComponents(Vtrl::CObjectArray<IRegion>&) const override { Unexpected(); }
    void GetHoles(Vtrl::CObjectArray<IRegion>&) const override { Unexpected(); }
    void FillHoles() override { Unexpected(); }

private:
    // ADD_FAILURE does not throw or leave the function. The test is marked as failed and continues
    // with the dummy result, so later mismatches in the same test may only follow from this one.
    static void Unexpected() { ADD_FAILURE() << "the border chains read an operation they do not need"; }

    Rgn::CRegion m_region;
};

THullPoints ToVector(const Vtrl::CArray<CPoint>& points)
{
    return THullPoints(points.begin(), points.end());
}

Vtrl::CArray<CPoint> ToArray(const THullPoints& points)
{
    Vtrl::CArray<CPoint> array;
    for (const CPoint& p : points) {
        array.Add(p);
    }
    return array;
}

// Runs the thinning on a plain vector so that cases can be written as brace lists. It serves both
// the direct tests of the thinning and the random test, which thins its own raw chains with it.
THullPoints Simplified(const THullPoints& chain)
{
    Vtrl::CArray<CPoint> out;
    // The output starts with a stray point. If the function appended to the array instead of
    // replacing its contents, (99, 99) would appear at the front of the result and the comparison
    // would fail.
    out.Add(CPoint(99, 99));
    SimplifyBorderChain(ToArray(chain), out);
    return ToVector(out);
}

struct CChains {
    THullPoints left;
    THullPoints right;
};

// Goes through the read-only wrapper, so each test that asks for chains also checks which
// operations are read.
CChains ChainsOf(const Rgn::CRegion& region)
{
    const CReadOnlyRegion object(region);
    Vtrl::CArray<CPoint> left;
    Vtrl::CArray<CPoint> right;
    // Both outputs hold a stray point beforehand, for the same reason as in Simplified.
    left.Add(CPoint(99, 99));
    right.Add(CPoint(99, 99));
    CalculateRegionConvexHull(object, left, right);
    return {ToVector(left), ToVector(right)};
}

TEST(SimplifyBorderChain, KeepsOnlyTheEndsOfVerticalRuns)
{
    struct CCase {
        const char* name;
        THullPoints chain;
        THullPoints expected;
    };
    // A point is dropped when the points before and after it are in its column and on the adjacent
    // rows. In the run from (2, 0) to (2, 4) the three inner points go. The column 1 at rows 0, 2
    // and 4 is kept whole, because those rows do not follow one another. The last case puts the
    // column and the rows at the ends of the int32 range, where careless coordinate arithmetic
    // would overflow.
    const CCase cases[] = {
        {"one point", {{3, 4}}, {{3, 4}}},
        {"two points of one run", {{3, 4}, {3, 5}}, {{3, 4}, {3, 5}}},
        {"run of five rows", {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}, {{2, 0}, {2, 4}}},
        {"run, step aside, run", {{2, 0}, {2, 1}, {2, 2}, {5, 3}, {5, 4}, {5, 5}}, {{2, 0}, {2, 2}, {5, 3}, {5, 5}}},
        {"same column across a skipped row", {{1, 0}, {1, 2}, {1, 4}}, {{1, 0}, {1, 2}, {1, 4}}},
        {"slanted edge", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}},
        {"column at the int32 limits",
         {{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN + 1}, {INT32_MAX, INT32_MIN + 2}},
         {{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN + 2}}},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Simplified(c.chain), c.expected) << c.name;
    }
}

TEST(SimplifyBorderChain, EmptyChainIsAnInternalError)
{
    // The input is empty while the output still holds the stray point, so the error has to come
    // from the input chain.
    EXPECT_TRUE(RaisesInternalError([] { Simplified({}); }));
}

TEST(RegionConvexHull, ChainsOfTheEdgeCases)
{
    struct CCase {
        const char* name;
        std::vector<CRect> rects;
        THullPoints left;
        THullPoints right;
    };
    // Right and bottom are exclusive: the rectangle {0, 0, 4, 3} has its last column at 3 and its
    // last row at 2. A single pixel gives one point that is the same on both sides. An empty row
    // adds no point, so rows 0 and 2 stay separate ends. For the two bands, the left column 0 runs
    // on across the band boundary and keeps only rows 0 and 3, while the right side steps from 2
    // to 5 and keeps both ends of each run.
    const CCase cases[] = {
        {"rectangle", {{0, 0, 4, 3}}, {{0, 0}, {0, 2}}, {{3, 0}, {3, 2}}},
        {"single pixel", {{7, 9, 8, 10}}, {{7, 9}}, {{7, 9}}},
        {"rows 0 and 2 only", {{1, 0, 2, 1}, {1, 2, 2, 3}}, {{1, 0}, {1, 2}}, {{1, 0}, {1, 2}}},
        {"two bands in one column on the left",
         {{0, 0, 3, 2}, {0, 2, 6, 4}},
         {{0, 0}, {0, 3}},
         {{2, 0}, {2, 1}, {5, 2}, {5, 3}}},
        {"negative coordinates", {{-10, -5, -7, -3}}, {{-10, -5}, {-10, -4}}, {{-8, -5}, {-8, -4}}},
    };
    for (const CCase& c : cases) {
        const CChains chains = ChainsOf(RegionOf(c.rects));
        EXPECT_EQ(chains.left, c.left) << c.name;
        EXPECT_EQ(chains.right, c.right) << c.name;
    }
}

TEST(RegionConvexHull, EmptyRegionIsAnInternalError)
{
    // A default-constructed region has no pixels, and so no chain could have a first point.
    EXPECT_TRUE(RaisesInternalError([] { ChainsOf(Rgn::CRegion()); }));
}

// The chains are those of the plain definition: the extreme pixels of every row with pixels,
// then thinned.
TEST(RegionConvexHull, MatchesThinnedRowChainsOfRandomRegions)
{
    // A fixed seed makes the 300 trials repeatable, and the trial number printed on failure
    // identifies the region.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> coordinate(-24, 40);
    std::uniform_int_distribution<int> size(1, 9);
    std::uniform_int_distribution<int> count(1, 12);
    constexpr int Lo = -24;
    // Corners start at -24 to 40 and sizes go up to 9, so the exclusive edges reach 49 at most.
    // The grid from -24 up to 50 therefore holds each rectangle completely. Widening either
    // distribution requires moving these limits too, or the writes below leave the array.
    constexpr int Hi = 50;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<CRect> rects;
        const int n = count(random);
        for (int i = 0; i < n; ++i) {
            const int left = coordinate(random);
            const int top = coordinate(random);
            rects.push_back(CRect(left, top, left + size(random), top + size(random)));
        }
        // One byte per pixel on a grid of 74 by 74. Subtracting Lo maps coordinate -24 to index 0.
        std::vector<uint8_t> dense(static_cast<size_t>((Hi - Lo) * (Hi - Lo)), 0);
        for (const CRect& r : rects) {
            for (int y = r.top; y < r.bottom; ++y) {
                for (int x = r.left; x < r.right; ++x) {
                    // Overlapping rectangles set the same pixel again, which gives the union that
                    // the region is expected to represent.
                    dense[static_cast<size_t>((y - Lo) * (Hi - Lo) + (x - Lo))] = 1;
                }
            }
        }
        THullPoints rawLeft;
        THullPoints rawRight;
        for (int y = Lo; y < Hi; ++y) {
            // The two limits start crossed over, so a row without pixels ends with first greater
            // than last and is left out of both chains below.
            int first = INT32_MAX;
            int last = INT32_MIN;
            for (int x = Lo; x < Hi; ++x) {
                if (dense[static_cast<size_t>((y - Lo) * (Hi - Lo) + (x - Lo))] != 0) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
            if (first <= last) {
                rawLeft.push_back(CPoint(first, y));
                rawRight.push_back(CPoint(last, y));
            }
        }
        const CChains chains = ChainsOf(RegionOf(rects));
        // The expected chain is thinned by the function under test in the earlier cases, so this
        // comparison checks the row ends and relies on those cases for the thinning. The raw chain
        // is not empty, since there is at least one rectangle of at least one pixel.
        ASSERT_EQ(chains.left, Simplified(rawLeft)) << trial;
        ASSERT_EQ(chains.right, Simplified(rawRight)) << trial;
    }
}

// A column two billion rows tall is one band: its chains cost one step, not one per row.
TEST(RegionConvexHull, TallRegionCostsOneBand)
{
    // The height of 2,000,000,000 still fits into int32. A dense model such as the one in the
    // random test would be out of the question here.
    const CChains chains = ChainsOf(RegionOf({CRect(5, -1000000000, 9, 1000000000)}));
    // The bottom edge is exclusive, so the last row is 999999999, and the right side below ends at
    // column 8 for the same reason.
    EXPECT_EQ(chains.left, (THullPoints{{5, -1000000000}, {5, 999999999}}));
    EXPECT_EQ(chains.right, (THullPoints{{8, -1000000000}, {8, 999999999}}));
}

} // namespace
