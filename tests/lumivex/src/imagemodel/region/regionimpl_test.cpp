// Tests of the region object "Image.Region" through Image::IRegion against a dense pixel model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Image/region.h"
#include "Image/rlestroke.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/object.h"
#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "rle/region.h"
#include "tolvar/polygon.h"

namespace {

using Image::IRegion;
using TestSupport::RaisesInternalError;
using TestSupport::RaisesInternalErrorIn;
using Vtrl::CPoint;
using Vtrl::CPtr;
using Vtrl::CRect;
using TRects = std::vector<CRect>;

// --- Dense model --------------------------------------------------------------------------------

// The pixels of the window [Lo, Hi)^2: the obviously correct model of a region.
struct CDense {
    // The window starts below zero because several tests place or shift pixels to negative
    // coordinates, down to -40 in the hull test.
    static constexpr int Lo = -48;
    // Exclusive. It leaves room for results that grow: rectangles below 40 reach 80 when scaled by
    // 2.
    static constexpr int Hi = 128;
    // 176 pixels a side, thus 30976 bytes in each model.
    static constexpr int Side = Hi - Lo;
    // One byte per pixel, 0 or 1, row after row; pixel (-48, -48) is at index 0.
    std::vector<uint8_t> bits = std::vector<uint8_t>(static_cast<size_t>(Side * Side), 0);

    static bool Inside(int x, int y) { return x >= Lo && x < Hi && y >= Lo && y < Hi; }
    // A pixel outside the window reads as unset, so transforms may probe neighbours beyond the
    // edge without a check of their own.
    bool Get(int x, int y) const { return Inside(x, y) && bits[static_cast<size_t>((y - Lo) * Side + (x - Lo))] != 0; }
    // A pixel outside the window fails the test and is not written. The fatal assertion leaves
    // only this function, so loops that call it carry on.
    void Set(int x, int y, bool value = true)
    {
        ASSERT_TRUE(Inside(x, y)) << x << "," << y;
        bits[static_cast<size_t>((y - Lo) * Side + (x - Lo))] = value ? 1 : 0;
    }
    // Right and bottom are exclusive, so a rectangle without width or height sets nothing, and
    // overlapping rectangles set shared pixels just once.
    void Fill(const CRect& r)
    {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                Set(x, y);
            }
        }
    }
    // Counts bytes equal to 1, which works because Set stores nothing but 0 and 1.
    int64_t Count() const { return std::count(bits.begin(), bits.end(), uint8_t{1}); }
    // Builds a model by asking a predicate for each pixel of the window. This is how expected
    // results are written: as a rule for one target pixel.
    template <class F> static CDense Of(F pixel)
    {
        CDense d;
        for (int y = Lo; y < Hi; ++y) {
            for (int x = Lo; x < Hi; ++x) {
                if (pixel(x, y)) {
                    d.Set(x, y);
                }
            }
        }
        return d;
    }
    // Every pixel as single-row rectangles, in row order.
    TRects RowRuns() const
    {
        TRects rects;
        for (int y = Lo; y < Hi; ++y) {
            for (int x = Lo; x < Hi; ++x) {
                if (Get(x, y)) {
                    const int start = x;
                    // Ends at the first unset pixel or at the window's edge, where Get answers
                    // false. For pixels 2, 3 and 4 it stops with x at 5, the exclusive right side
                    // of the run.
                    while (Get(x, y)) {
                        ++x;
                    }
                    rects.push_back(CRect(start, y, x, y + 1));
                }
            }
        }
        return rects;
    }
    // The bounds are static, so the comparison covers the pixel bytes alone.
    friend bool operator==(const CDense&, const CDense&) = default;
};

Vtrl::CArray<CRect> ToArray(const TRects& rects)
{
    Vtrl::CArray<CRect> array;
    for (const CRect& r : rects) {
        array.Add(r);
    }
    return array;
}

// The result is the union of the rectangles, whatever their order or overlap.
CDense DenseOf(const TRects& rects)
{
    CDense d;
    for (const CRect& r : rects) {
        d.Fill(r);
    }
    return d;
}

// The region's pixels read through its rectangle list.
CDense DenseOf(const IRegion& region)
{
    Vtrl::CArray<CRect> rects;
    region.GetRects(rects);
    // The model cannot tell whether the listed rectangles overlap or are split needlessly, so
    // tests that care also ask IsCanonical and IsEqual.
    return DenseOf(TRects(rects.begin(), rects.end()));
}

bool IsCanonical(const IRegion& region)
{
    // Reaches through the interface to the region held by the implementation, as the interface
    // offers no such query.
    return Image::CRegionImpl::RegionOf(region).IsCanonical();
}

CPtr<IRegion> NewRegion()
{
    return Vtrl::CreateObject<IRegion>(u"Image.Region");
}

// Builds through SetRects, which many tests use as the reference for other ways to build a region.
CPtr<IRegion> RegionOf(const TRects& rects)
{
    CPtr<IRegion> region = NewRegion();
    region->SetRects(ToArray(rects));
    return region;
}

CPtr<IRegion> RegionOf(const CDense& dense)
{
    // Builds from one-row rectangles. The same pixels thus arrive in other pieces than in the
    // original list, which makes IsEqual a real test of the canonical form.
    return RegionOf(dense.RowRuns());
}

// Yields 0 to 10 rectangles that may overlap. Left and top stay below `hi` and sizes start at 1,
// so none is empty. Sides are cut at `hi`: left 38 with size 7 ends at 40, not 45.
TRects RandomRects(std::mt19937& random, int lo = 0, int hi = 40)
{
    std::uniform_int_distribution<int> count(0, 10);
    std::uniform_int_distribution<int> coordinate(lo, hi - 1);
    std::uniform_int_distribution<int> size(1, 10);
    TRects rects;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
        const int left = coordinate(random);
        const int top = coordinate(random);
        rects.push_back(CRect(left, top, std::min(hi, left + size(random)), std::min(hi, top + size(random))));
    }
    return rects;
}

// --- Creation -----------------------------------------------------------------------------------

TEST(RegionObject, CreatedByNameIsEmpty)
{
    CPtr<IRegion> region = NewRegion();
    ASSERT_TRUE(region);
    EXPECT_NE(dynamic_cast<Image::CRegionImpl*>(region.Get()), nullptr);
    EXPECT_EQ(Vtrl::GetObjectClassName(region.Get()), Vtrl::CUnicodeString(u"Image.Region"));
    EXPECT_NE(NewRegion(), region);
    EXPECT_TRUE(region->IsEmpty());
    // An empty region counts as a rectangle, and its bounding box is all zeros.
    EXPECT_TRUE(region->IsRectangle());
    EXPECT_EQ(region->GetArea(), 0);
    EXPECT_EQ(region->GetBoundingRect(), CRect(0, 0, 0, 0));
    Vtrl::CArray<CRect> rects;
    // Put in beforehand to show that GetRects replaces the caller's array and does not append to
    // it.
    rects.Add(CRect(1, 1, 2, 2));
    region->GetRects(rects);
    EXPECT_TRUE(rects.IsEmpty());
}

TEST(RegionObject, ConstructorsFromLinesAndFromAnotherRegion)
{
    // Three rows: one run, none, two runs. An empty row is a lone terminator and still counts
    // towards the 3 passed below.
    const Image::CRleStroke lines[] = {{2, 5}, RleTerminator, RleTerminator, {0, 1}, {3, 4}, RleTerminator};
    CPtr<Image::CRegionImpl> fromLines(new Image::CRegionImpl(lines, 3, CPoint(10, 20)));
    // The origin is added to runs and rows: run 2 to 5 of the first line becomes 12 to 15 in row
    // 20, row 21 is empty, and the third line lands in row 22.
    EXPECT_EQ(DenseOf(*fromLines), DenseOf({CRect(12, 20, 15, 21), CRect(10, 22, 11, 23), CRect(13, 22, 14, 23)}));
    // The cast selects the constructor that takes the interface, which would otherwise lose to one
    // taking the class itself.
    CPtr<Image::CRegionImpl> copy(new Image::CRegionImpl(static_cast<const IRegion&>(*fromLines)));
    EXPECT_TRUE(copy->IsEqual(*fromLines));
}

// --- Set operations and queries against the dense model ----------------------------------------

TEST(RegionObject, SetOperationsMatchTheDenseModel)
{
    // Pairs a region operation with its truth table for a single pixel, where `a` is the changed
    // region and `b` the operand.
    struct COperation {
        const char* name;
        std::function<void(IRegion&, const IRegion&, const CRect&)> apply;
        bool (*pixel)(bool, bool);
        // Chooses the operand of the expected result: the single rectangle when true, the second
        // region when false.
        bool withRect;
    };
    const COperation operations[] = {
        {"Intersect", [](IRegion& a, const IRegion& b, const CRect&) { a.Intersect(b); },
         [](bool a, bool b) { return a && b; }, false},
        {"Add", [](IRegion& a, const IRegion& b, const CRect&) { a.Add(b); }, [](bool a, bool b) { return a || b; },
         false},
        {"Xor", [](IRegion& a, const IRegion& b, const CRect&) { a.Xor(b); }, [](bool a, bool b) { return a != b; },
         false},
        {"Subtract", [](IRegion& a, const IRegion& b, const CRect&) { a.Subtract(b); },
         [](bool a, bool b) { return a && !b; }, false},
        {"IntersectRect", [](IRegion& a, const IRegion&, const CRect& r) { a.IntersectRect(r); },
         [](bool a, bool b) { return a && b; }, true},
        {"AddRect", [](IRegion& a, const IRegion&, const CRect& r) { a.AddRect(r); },
         [](bool a, bool b) { return a || b; }, true},
        {"XorRect", [](IRegion& a, const IRegion&, const CRect& r) { a.XorRect(r); },
         [](bool a, bool b) { return a != b; }, true},
        {"SubtractRect", [](IRegion& a, const IRegion&, const CRect& r) { a.SubtractRect(r); },
         [](bool a, bool b) { return a && !b; }, true},
    };
    // The seed is fixed, so a failing trial number leads back to the same rectangles on the next
    // run.
    std::mt19937 random(7);
    for (int trial = 0; trial < 150; ++trial) {
        const TRects first = RandomRects(random);
        const TRects second = RandomRects(random);
        const TRects one = RandomRects(random);
        // When no rectangle was drawn, one of zero width stands in, so the rectangle forms also
        // meet an empty operand.
        const CRect rect = one.empty() ? CRect(5, 5, 5, 9) : one[0];
        const CDense a = DenseOf(first);
        const CDense b = DenseOf(second);
        const CDense r = DenseOf(TRects{rect});
        for (const COperation& operation : operations) {
            SCOPED_TRACE(std::string(operation.name) + " trial " + std::to_string(trial));
            // Operations change the region in place, so each one starts from a newly built pair.
            CPtr<IRegion> region = RegionOf(first);
            CPtr<IRegion> other = RegionOf(second);
            operation.apply(*region, *other, rect);
            const CDense& with = operation.withRect ? r : b;
            const CDense expected =
                CDense::Of([&](int x, int y) { return operation.pixel(a.Get(x, y), with.Get(x, y)); });
            ASSERT_EQ(DenseOf(*region), expected);
            // Canonical: in the canonical form, and so equal to the same pixels built another way.
            EXPECT_TRUE(IsCanonical(*region));
            EXPECT_TRUE(region->IsEqual(*RegionOf(expected)));
            // The operand must come out of the operation unchanged.
            EXPECT_EQ(DenseOf(*other), b);
        }
    }
}

TEST(RegionObject, QueriesMatchTheDenseModel)
{
    std::mt19937 random(11);
    // Reaches beyond the 0 to 40 range of the regions, so query rectangles may lie partly or
    // wholly outside; sizes from 0 add empty ones.
    std::uniform_int_distribution<int> coordinate(-4, 44);
    std::uniform_int_distribution<int> size(0, 12);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const CDense a = DenseOf(RandomRects(random));
        const CDense b = DenseOf(RandomRects(random));
        CPtr<IRegion> region = RegionOf(a);
        CPtr<IRegion> other = RegionOf(b);

        // Starts inverted, so the first set pixel replaces all four sides. Without pixels the
        // values stay inverted, which is why the checks below look at `empty` first.
        int left = CDense::Hi, top = CDense::Hi, right = CDense::Lo, bottom = CDense::Lo;
        int64_t shared = 0;
        bool containsOther = true;
        for (int y = CDense::Lo; y < CDense::Hi; ++y) {
            for (int x = CDense::Lo; x < CDense::Hi; ++x) {
                ASSERT_EQ(region->PtInRegion(CPoint(x, y)), a.Get(x, y)) << x << "," << y;
                if (a.Get(x, y)) {
                    left = std::min(left, x), top = std::min(top, y);
                    // The sides are exclusive, hence one past the pixel.
                    right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
                }
                shared += a.Get(x, y) && b.Get(x, y);
                // Turns false at the first pixel that the other region has and this one lacks. An
                // empty other region never does this and so counts as contained.
                containsOther = containsOther && (!b.Get(x, y) || a.Get(x, y));
            }
        }
        const bool empty = a.Count() == 0;
        EXPECT_EQ(region->IsEmpty(), empty);
        EXPECT_EQ(region->GetArea(), a.Count());
        EXPECT_EQ(region->GetBoundingRect(), empty ? CRect() : CRect(left, top, right, bottom));
        // A region is a rectangle exactly when it fills its bounding box; the empty case is
        // answered first because the box is not valid then.
        EXPECT_EQ(region->IsRectangle(), empty || a.Count() == int64_t{right - left} * (bottom - top));
        EXPECT_EQ(region->GetIntersectionArea(*other), shared);
        EXPECT_EQ(region->IntersectsRegion(*other), shared > 0);
        EXPECT_EQ(region->ContainsRegion(*other), containsOther);

        for (int k = 0; k < 20; ++k) {
            const int l = coordinate(random);
            const int t = coordinate(random);
            const CRect rect(l, t, l + size(random), t + size(random));
            int64_t inside = 0;
            for (int y = rect.top; y < rect.bottom; ++y) {
                for (int x = rect.left; x < rect.right; ++x) {
                    inside += a.Get(x, y);
                }
            }
            const int64_t rectArea = int64_t{rect.Width()} * rect.Height();
            EXPECT_EQ(region->GetAreaInRect(rect), inside);
            EXPECT_EQ(region->IntersectsRect(rect), inside > 0);
            // For an empty rectangle both numbers are 0: it is contained in the region, though it
            // does not intersect it.
            EXPECT_EQ(region->ContainsRect(rect), inside == rectArea);
        }
    }
}

// --- Transforms against the dense model ---------------------------------------------------------

int FloorDiv2(int v)
{
    // Rounds down, where plain division rounds towards zero: -3 gives -2, not -1. Doubling needs
    // this, since target pixels -4 and -3 both come from source pixel -2.
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

// The model works backwards: for a target pixel it names the source pixels that decide it. Offset
// by (3, -2), for example, reads the source at (x - 3, y + 2).
TEST(RegionObject, TransformsMatchTheDenseModel)
{
    // Window of dilation or erosion along one axis.
    auto along = [](const CDense& d, int x, int y, int amount, bool horizontal) {
        const int reach = amount < 0 ? -amount : amount;
        bool any = false;
        bool all = true;
        // Looks at 2 * reach + 1 pixels centred on the target, so growth and shrinking act on both
        // ends of a run.
        for (int k = -reach; k <= reach; ++k) {
            const bool p = horizontal ? d.Get(x + k, y) : d.Get(x, y + k);
            any = any || p;
            all = all && p;
        }
        // Growing needs one set pixel in the window, shrinking needs them all. The run 2 to 5
        // becomes 0 to 7 for amount 2 and 3 to 4 for amount -1.
        return amount > 0 ? any : all;
    };
    // Couples a call on the object with the rule that tells whether a target pixel is set, given
    // the source model.
    struct CTransform {
        const char* name;
        std::function<void(IRegion&)> apply;
        std::function<bool(const CDense&, int, int)> pixel;
    };
    const CTransform transforms[] = {
        {"Offset", [](IRegion& r) { r.Offset(3, -2); },
         [](const CDense& d, int x, int y) { return d.Get(x - 3, y + 2); }},
        {"Transpose", [](IRegion& r) { r.Transpose(); }, [](const CDense& d, int x, int y) { return d.Get(y, x); }},
        {"ScaleBy2", [](IRegion& r) { r.ScaleBy2(); },
         [](const CDense& d, int x, int y) { return d.Get(FloorDiv2(x), FloorDiv2(y)); }},
        {"HalveOuter", [](IRegion& r) { r.HalveOuter(); },
         [](const CDense& d, int x, int y) {
             // A target pixel covers a 2 by 2 block of the source; the outer form sets it if at
             // least one of the four is set.
             return d.Get(2 * x, 2 * y) || d.Get(2 * x + 1, 2 * y) || d.Get(2 * x, 2 * y + 1) ||
                    d.Get(2 * x + 1, 2 * y + 1);
         }},
        {"HalveInner", [](IRegion& r) { r.HalveInner(); },
         [](const CDense& d, int x, int y) {
             // The inner form sets it only if the whole block is set, so a lone pixel disappears.
             return d.Get(2 * x, 2 * y) && d.Get(2 * x + 1, 2 * y) && d.Get(2 * x, 2 * y + 1) &&
                    d.Get(2 * x + 1, 2 * y + 1);
         }},
        {"InflateX grows", [](IRegion& r) { r.InflateX(2); },
         [&](const CDense& d, int x, int y) { return along(d, x, y, 2, true); }},
        {"InflateX shrinks", [](IRegion& r) { r.InflateX(-1); },
         [&](const CDense& d, int x, int y) { return along(d, x, y, -1, true); }},
        {"InflateY grows", [](IRegion& r) { r.InflateY(3); },
         [&](const CDense& d, int x, int y) { return along(d, x, y, 3, false); }},
        {"InflateY shrinks", [](IRegion& r) { r.InflateY(-2); },
         [&](const CDense& d, int x, int y) { return along(d, x, y, -2, false); }},
        {"Inflate grows both", [](IRegion& r) { r.Inflate(1, 2); },
         [&](const CDense& d, int x, int y) {
             // Growth in both directions looks for a set pixel in a window 3 wide and 5 high.
             for (int k = -2; k <= 2; ++k) {
                 if (along(d, x, y + k, 1, true)) {
                     return true;
                 }
             }
             return false;
         }},
        {"Inflate grows x, shrinks y", [](IRegion& r) { r.Inflate(2, -1); },
         [&](const CDense& d, int x, int y) {
             // Growth in x comes before shrinking in y, and the order shows: pixels (0,0), (1,1)
             // and (0,2) grow into rows that share columns -1 to 2, so row 1 keeps those.
             // Shrinking first would leave nothing.
             return along(d, x, y - 1, 2, true) && along(d, x, y, 2, true) && along(d, x, y + 1, 2, true);
         }},
    };
    std::mt19937 random(5);
    for (int trial = 0; trial < 60; ++trial) {
        const TRects rects = RandomRects(random);
        const CDense source = DenseOf(rects);
        for (const CTransform& transform : transforms) {
            SCOPED_TRACE(std::string(transform.name) + " trial " + std::to_string(trial));
            CPtr<IRegion> region = RegionOf(rects);
            transform.apply(*region);
            // Compared with the untouched source model, not with an earlier result, so the
            // transforms are tested apart from each other.
            ASSERT_EQ(DenseOf(*region), CDense::Of([&](int x, int y) { return transform.pixel(source, x, y); }));
            EXPECT_TRUE(IsCanonical(*region));
            EXPECT_TRUE(region->IsEqual(*RegionOf(DenseOf(*region))));
        }
    }
}

// Scaling by fractions rounds whole rectangles; the object gives what the region algebra gives.
TEST(RegionObject, ScalingByFractionsIsTheAlgebrasScaling)
{
    std::mt19937 random(3);
    for (int trial = 0; trial < 40; ++trial) {
        const TRects rects = RandomRects(random);
        // Separate factors for x and y, so that one axis can shrink while the other grows.
        struct CFactors {
            Vtrl::rational x;
            Vtrl::rational y;
        };
        for (const CFactors& f : {CFactors{Vtrl::rational(1, 2), Vtrl::rational(1, 2)},
                                  CFactors{Vtrl::rational(2, 3), Vtrl::rational(3, 2)},
                                  CFactors{Vtrl::rational(1, 3), Vtrl::rational(5, 4)}}) {
            // The reference is computed by the algebra class directly. The dense model would not
            // do, because rounding acts on the sides of rectangles and not on single pixels.
            Rgn::CRegion expected;
            expected.SetRects(rects.data(), static_cast<int>(rects.size()));
            expected.Scale(f.x, f.y);
            CPtr<IRegion> region = RegionOf(rects);
            region->Scale(f.x, f.y);
            EXPECT_TRUE(dynamic_cast<Image::CRegionImpl&>(*region).GetRegion().IsEqual(expected)) << trial;
        }
        Rgn::CRegion half;
        half.SetRects(rects.data(), static_cast<int>(rects.size()));
        half.Scale(Vtrl::rational(1, 2), Vtrl::rational(1, 2));
        CPtr<IRegion> region = RegionOf(rects);
        // Must equal Scale with 1/2 on both axes.
        region->ScaleByHalf();
        EXPECT_TRUE(dynamic_cast<Image::CRegionImpl&>(*region).GetRegion().IsEqual(half)) << trial;
    }
}

// --- Edge cases of the object -------------------------------------------------------------------

TEST(RegionObject, DuplicateIsEqualAndIndependent)
{
    CPtr<IRegion> region = RegionOf({CRect(0, 0, 4, 4), CRect(6, 2, 9, 8)});
    CPtr<IRegion> copy = region->Duplicate();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, region);
    EXPECT_NE(dynamic_cast<Image::CRegionImpl*>(copy.Get()), nullptr);
    EXPECT_TRUE(copy->IsEqual(*region));
    const CDense before = DenseOf(*region);
    // Changes the copy only; the original's pixels are compared with the snapshot taken before.
    copy->SubtractRect(CRect(0, 0, 2, 2));
    EXPECT_FALSE(copy->IsEqual(*region));
    EXPECT_EQ(DenseOf(*region), before);
}

TEST(RegionObject, AssignCopiesAndSelfAssignmentKeepsTheRegion)
{
    CPtr<IRegion> region = RegionOf({CRect(1, 1, 3, 3)});
    CPtr<IRegion> other = RegionOf({CRect(10, 0, 20, 5), CRect(0, 10, 5, 12)});
    region->Assign(*other);
    EXPECT_TRUE(region->IsEqual(*other));
    // Changing the source after the assignment must not reach the region that took its value.
    other->SetRect(CRect(0, 0, 1, 1));
    // 10 * 5 plus 5 * 2, the two rectangles assigned above.
    EXPECT_EQ(region->GetArea(), 60);
    // Source and target are one object here. Clearing the target before reading the source would
    // lose the region.
    region->Assign(*region);
    EXPECT_EQ(DenseOf(*region), DenseOf({CRect(10, 0, 20, 5), CRect(0, 10, 5, 12)}));
}

// Rectangles arrive with tops that never go up again. Adding them one by one must give the same
// canonical region as handing over the list at once.
TEST(RegionObject, AddRectFromTheTopDownBuildsWhatSetRectsBuilds)
{
    std::mt19937 random(13);
    std::uniform_int_distribution<int> coordinate(0, 30);
    std::uniform_int_distribution<int> height(0, 3);
    for (int trial = 0; trial < 50; ++trial) {
        TRects rects;
        int y = coordinate(random) - 15;
        for (int i = 0; i < 12; ++i) {
            const int left = coordinate(random);
            // A height of 0 is possible, and so is a width of 0 below, so empty rectangles are
            // mixed into the sequence.
            const int bottom = y + height(random);
            rects.push_back(CRect(left, y, left + coordinate(random) % 9, bottom));
            // The next top is either the last bottom or one row below it, so neighbours touch or
            // leave a gap of one row.
            y = bottom + height(random) % 2;
        }
        CPtr<IRegion> added = NewRegion();
        for (const CRect& r : rects) {
            added->AddRect(r);
        }
        EXPECT_TRUE(added->IsEqual(*RegionOf(rects))) << trial;
    }
}

TEST(RegionObject, EmptyingOperations)
{
    CPtr<IRegion> region = RegionOf({CRect(0, 0, 4, 4), CRect(6, 2, 9, 8)});
    region->SubtractRect(region->GetBoundingRect());
    EXPECT_TRUE(region->IsEmpty());
    region = RegionOf({CRect(0, 0, 4, 4)});
    // The rectangle has zero width, so nothing is shared and the region becomes empty.
    region->IntersectRect(CRect(1, 1, 1, 3));
    EXPECT_TRUE(region->IsEmpty());
    region = RegionOf({CRect(0, 0, 4, 4)});
    // Operand and target are the same object, so the operation must cope with its input being the
    // region it writes.
    region->Xor(*region);
    EXPECT_TRUE(region->IsEmpty());
    region = RegionOf({CRect(0, 0, 4, 4)});
    region->SetRect(CRect(3, 3, 3, 9));
    EXPECT_TRUE(region->IsEmpty());
}

// --- Row lines ----------------------------------------------------------------------------------

std::vector<Image::CRleStroke> LineOf(const Image::CRleStroke* line)
{
    std::vector<Image::CRleStroke> words;
    // The line carries no length; its end is found by the terminator alone.
    for (; !IsRleTerminator(*line); ++line) {
        words.push_back(*line);
    }
    // Keeps the terminator, so an empty row gives a list of one word and not an empty list.
    words.push_back(*line);
    return words;
}

TEST(RegionObject, RleLinesHoldTheRowsRuns)
{
    std::mt19937 random(17);
    for (int trial = 0; trial < 40; ++trial) {
        const CDense dense = DenseOf(RandomRects(random));
        CPtr<IRegion> region = RegionOf(dense);
        // Goes past the range 0 to 40 on both sides; rows there must answer a lone terminator.
        for (int y = -3; y < 45; ++y) {
            std::vector<Image::CRleStroke> expected;
            for (const CRect& r : dense.RowRuns()) {
                if (r.top == y) {
                    // A stroke holds the first column and the exclusive last one in 16 bits, which
                    // coordinates of this window fit.
                    expected.push_back(Image::CRleStroke{static_cast<int16_t>(r.left), static_cast<int16_t>(r.right)});
                }
            }
            expected.push_back(RleTerminator);
            ASSERT_EQ(LineOf(region->GetRleLine(y)), expected) << trial << " row " << y;
        }
    }
}

TEST(RegionObject, RleLineIsKeptForTheRowsOfOneBand)
{
    CPtr<IRegion> region = RegionOf({CRect(2, 0, 5, 10), CRect(8, 3, 9, 6)});
    // Rows 3 to 5 form one band, with runs 2 to 5 and 8 to 9. Asking for row 5 must return the
    // same pointer, so the line is not built again within a band.
    const Image::CRleStroke* first = region->GetRleLine(3);
    EXPECT_EQ(region->GetRleLine(5), first);
    EXPECT_EQ(LineOf(first), (std::vector<Image::CRleStroke>{{2, 5}, {8, 9}, RleTerminator}));
    // Moving the region must drop the kept line; otherwise row 4 would still show the old columns.
    region->Offset(1, 0);
    EXPECT_EQ(LineOf(region->GetRleLine(4)), (std::vector<Image::CRleStroke>{{3, 6}, {9, 10}, RleTerminator}));
    EXPECT_EQ(LineOf(region->GetRleLine(100)), (std::vector<Image::CRleStroke>{RleTerminator}));
    // The runs now start at -7 and -1. A line with negative columns is refused with an internal
    // error instead of being returned.
    region->Offset(-10, 0);
    EXPECT_TRUE(RaisesInternalError([&] { region->GetRleLine(4); }));
}

// --- Convex hull --------------------------------------------------------------------------------

std::vector<CPoint> HullOf(const IRegion& region)
{
    Vtrl::CArray<CPoint> out;
    // Put in beforehand to show that the output is replaced, even for an empty region.
    out.Add(CPoint(99, 99));
    region.GetConvexHull(out);
    return std::vector<CPoint>(out.begin(), out.end());
}

// The hull runs through pixel coordinates, not rectangle sides: a 4 by 3 rectangle has its far
// corner at (3, 2). One pixel gives a single point, and a column gives its two ends.
TEST(RegionObject, ConvexHullEdgeCases)
{
    EXPECT_TRUE(HullOf(*NewRegion()).empty());
    EXPECT_EQ(HullOf(*RegionOf({CRect(0, 0, 4, 3)})), (std::vector<CPoint>{{0, 0}, {3, 0}, {3, 2}, {0, 2}}));
    EXPECT_EQ(HullOf(*RegionOf({CRect(5, 6, 6, 7)})), (std::vector<CPoint>{{5, 6}}));
    EXPECT_EQ(HullOf(*RegionOf({CRect(5, 6, 6, 9)})), (std::vector<CPoint>{{5, 6}, {5, 8}}));
}

// The hull of the border chains is the hull of every pixel of the region, at any position.
TEST(RegionObject, ConvexHullIsTheHullOfAllPixels)
{
    std::mt19937 random(19);
    for (int trial = 0; trial < 120; ++trial) {
        // Even trials draw from 0 to 40 and odd ones from -40 to 0, so both signs of coordinates
        // are covered.
        const TRects rects = RandomRects(random, trial % 2 == 0 ? 0 : -40, trial % 2 == 0 ? 40 : 0);
        const CDense dense = DenseOf(rects);
        std::vector<CPoint> pixels;
        for (int y = CDense::Lo; y < CDense::Hi; ++y) {
            for (int x = CDense::Lo; x < CDense::Hi; ++x) {
                if (dense.Get(x, y)) {
                    pixels.push_back(CPoint(x, y));
                }
            }
        }
        Tolvar::Geometry::CPolygon expected;
        // The polygon library gets each set pixel, far more points than needed, as an independent
        // reference.
        Tolvar::Geometry::BuildConvexHull(expected, pixels.data(), static_cast<int>(pixels.size()));
        const CPoint* points = expected.GetPoints();
        const std::vector<CPoint> hull(points, points + expected.GetPointCount());
        // Compares the lists element by element, so the starting point and the direction of the
        // hull must agree too.
        EXPECT_EQ(HullOf(*RegionOf(rects)), hull) << trial;
    }
}

// --- Connectivity -------------------------------------------------------------------------------

// The 4-connected pieces of the pixels where `keep` holds, by flood fill, each as a dense set.
template <class Keep> std::vector<CDense> FloodPieces(Keep keep)
{
    std::vector<CDense> pieces;
    CDense seen;
    for (int y = CDense::Lo; y < CDense::Hi; ++y) {
        for (int x = CDense::Lo; x < CDense::Hi; ++x) {
            if (!keep(x, y) || seen.Get(x, y)) {
                continue;
            }
            CDense piece;
            std::vector<CPoint> stack{CPoint(x, y)};
            // Marked when pushed, not when taken off, so no pixel enters the stack twice.
            seen.Set(x, y);
            while (!stack.empty()) {
                const CPoint p = stack.back();
                stack.pop_back();
                piece.Set(p.x, p.y);
                // Only side neighbours are followed; pixels that touch at a corner belong to
                // different pieces.
                for (const CPoint& n :
                     {CPoint(p.x + 1, p.y), CPoint(p.x - 1, p.y), CPoint(p.x, p.y + 1), CPoint(p.x, p.y - 1)}) {
                    // The window check comes first because Set fails the test for a pixel outside.
                    if (CDense::Inside(n.x, n.y) && keep(n.x, n.y) && !seen.Get(n.x, n.y)) {
                        seen.Set(n.x, n.y);
                        stack.push_back(n);
                    }
                }
            }
            pieces.push_back(piece);
        }
    }
    return pieces;
}

// Disjoint pieces in the order of their first pixel in the window.
std::vector<CDense> Sorted(std::vector<CDense> pieces)
{
    // Position of the first set pixel in row order. Disjoint pieces cannot share it, so sorting
    // gives one definite order and lists from two sources can be compared directly.
    auto first = [](const CDense& d) { return std::find(d.bits.begin(), d.bits.end(), uint8_t{1}) - d.bits.begin(); };
    std::sort(pieces.begin(), pieces.end(), [&](const CDense& a, const CDense& b) { return first(a) < first(b); });
    return pieces;
}

std::vector<CDense> DenseOf(const Vtrl::CObjectArray<IRegion>& regions)
{
    std::vector<CDense> pieces;
    for (const CPtr<IRegion>& region : regions) {
        // The array holds the only reference, so a returned piece is not shared with another
        // owner.
        EXPECT_EQ(region->GetRefCount(), 1);
        EXPECT_NE(dynamic_cast<Image::CRegionImpl*>(region.Get()), nullptr);
        pieces.push_back(DenseOf(*region));
    }
    return pieces;
}

TEST(RegionObject, ComponentsAndHolesMatchAFloodFill)
{
    std::mt19937 random(23);
    for (int trial = 0; trial < 80; ++trial) {
        SCOPED_TRACE(trial);
        const CDense dense = DenseOf(RandomRects(random));
        CPtr<IRegion> region = RegionOf(dense);
        Vtrl::CObjectArray<IRegion> out;
        // A stale element that GetConnectedComponents must remove; left in place, it would show up
        // as an extra, empty piece.
        out.Add(NewRegion().Get());
        region->GetConnectedComponents(out);
        EXPECT_EQ(Sorted(DenseOf(out)), Sorted(FloodPieces([&](int x, int y) { return dense.Get(x, y); })));

        // Holes: background pieces inside the bounding box that reach none of its sides.
        const CRect box = region->GetBoundingRect();
        std::vector<CDense> holes;
        for (const CDense& piece :
             FloodPieces([&](int x, int y) { return box.Contains(CPoint(x, y)) && !dense.Get(x, y); })) {
            // A background piece that reaches the box's edge is open to the outside and is not a
            // hole.
            bool touches = false;
            for (int y = box.top; y < box.bottom; ++y) {
                // The last column inside the box is right - 1, as the side itself is exclusive.
                touches = touches || piece.Get(box.left, y) || piece.Get(box.right - 1, y);
            }
            for (int x = box.left; x < box.right; ++x) {
                touches = touches || piece.Get(x, box.top) || piece.Get(x, box.bottom - 1);
            }
            if (!touches) {
                holes.push_back(piece);
            }
        }
        // The array still holds the components found above, so this call also has to replace them.
        region->GetHoles(out);
        EXPECT_EQ(Sorted(DenseOf(out)), Sorted(holes));

        CDense filled = dense;
        for (const CDense& hole : holes) {
            // The predicate reads the old `filled` while a separate model is built; the assignment
            // happens once that model is complete.
            filled = CDense::Of([&](int x, int y) { return filled.Get(x, y) || hole.Get(x, y); });
        }
        region->FillHoles();
        EXPECT_EQ(DenseOf(*region), filled);
    }
}

TEST(RegionObject, HoleOfASquareWithoutItsCentre)
{
    // The ring of eight pixels around the centre is a single component, and the centre pixel is
    // the one hole. Filling it gives back the full square.
    CPtr<IRegion> region = RegionOf({CRect(0, 0, 3, 3)});
    region->SubtractRect(CRect(1, 1, 2, 2));
    Vtrl::CObjectArray<IRegion> holes;
    region->GetHoles(holes);
    ASSERT_EQ(holes.GetSize(), 1);
    EXPECT_EQ(DenseOf(*holes[0]), DenseOf({CRect(1, 1, 2, 2)}));
    Vtrl::CObjectArray<IRegion> components;
    region->GetConnectedComponents(components);
    EXPECT_EQ(components.GetSize(), 1);
    region->FillHoles();
    EXPECT_TRUE(region->IsEqual(*RegionOf({CRect(0, 0, 3, 3)})));
    // An empty region has no holes and must still clear the array filled above.
    NewRegion()->GetHoles(holes);
    EXPECT_TRUE(holes.IsEmpty());
}

// --- Building from input ------------------------------------------------------------------------

TEST(RegionObject, SetFromRleLinesAndBitSetRows)
{
    std::mt19937 random(29);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const CDense dense = DenseOf(RandomRects(random));
        // Offsets run from -3 to 3 in x and -2 to 2 in y, so built regions also reach negative
        // coordinates.
        const CPoint origin(trial % 7 - 3, trial % 5 - 2);
        std::vector<Image::CRleStroke> lines;
        Vtrl::CArray<Vtrl::CDynamicBitSet> rows;
        rows.SetSize(40);
        for (int y = 0; y < 40; ++y) {
            for (const CRect& r : dense.RowRuns()) {
                if (r.top == y) {
                    lines.push_back(Image::CRleStroke{static_cast<int16_t>(r.left), static_cast<int16_t>(r.right)});
                }
            }
            // Each row ends with a terminator, empty ones included. The 40 passed below counts
            // these lines, not the strokes.
            lines.push_back(RleTerminator);
            for (int x = 0; x < 40; ++x) {
                if (dense.Get(x, y)) {
                    // The bit index is the column before the origin is added, and the array index
                    // is the row.
                    rows[y].Set(x);
                }
            }
        }
        const CDense expected = CDense::Of([&](int x, int y) { return dense.Get(x - origin.x, y - origin.y); });
        CPtr<IRegion> region = NewRegion();
        region->SetFromRleLines(lines.data(), 40, origin);
        EXPECT_EQ(DenseOf(*region), expected);
        // Overwrites the first result, so the second build cannot pass by leaving the region as it
        // was.
        region->SetRect(CRect(0, 0, 1, 1));
        region->SetFromBitSetRows(rows, origin);
        EXPECT_EQ(DenseOf(*region), expected);
    }
}

// Three refused inputs: a null pointer with a count of 1, a count of 0, and an outline with one
// vertex. The final check shows that the region was not touched before the refusal.
TEST(RegionObject, FailedBuildsKeepTheRegion)
{
    CPtr<IRegion> region = RegionOf({CRect(0, 0, 4, 4)});
    const CPoint vertex(3, 3);
    EXPECT_TRUE(RaisesInternalError([&] { region->SetFromRleLines(nullptr, 1, CPoint()); }));
    EXPECT_TRUE(RaisesInternalError([&] { region->SetFromRleLines(&RleTerminator, 0, CPoint()); }));
    EXPECT_TRUE(RaisesInternalError([&] { region->SetPolygonOutline(&vertex, 1); }));
    EXPECT_EQ(DenseOf(*region), DenseOf({CRect(0, 0, 4, 4)}));
}

TEST(RegionObject, PolygonFills)
{
    // Vertices are pixels that belong to the figure, so a corner at 10 gives a rectangle whose
    // exclusive side is 11.
    const CPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    CPtr<IRegion> region = NewRegion();
    region->SetPolygon(square, 4);
    EXPECT_TRUE(region->IsEqual(*RegionOf({CRect(0, 0, 11, 11)})));
    CPtr<IRegion> outline = NewRegion();
    outline->SetPolygonOutline(square, 4);
    EXPECT_TRUE(outline->IsEqual(*region));

    const CPoint segment[] = {{0, 0}, {5, 0}};
    outline->SetPolygonOutline(segment, 2);
    EXPECT_TRUE(outline->IsEqual(*RegionOf({CRect(0, 0, 6, 1)})));
    // The outline of a diagonal step covers the whole 2 by 2 block, not just the two end pixels.
    const CPoint diagonal[] = {{0, 0}, {1, 1}};
    outline->SetPolygonOutline(diagonal, 2);
    EXPECT_TRUE(outline->IsEqual(*RegionOf({CRect(0, 0, 2, 2)})));

    // In row 2 the slanted edge is at column 2, which is included, so the run is 0 to 3.
    const CPoint triangle[] = {{0, 0}, {4, 4}, {0, 4}};
    region->SetPolygon(triangle, 3);
    EXPECT_EQ(LineOf(region->GetRleLine(2)), (std::vector<Image::CRleStroke>{{0, 3}, RleTerminator}));
    // No vertices is a valid input here and empties the region.
    region->SetPolygon(nullptr, 0);
    EXPECT_TRUE(region->IsEmpty());
}

// --- Band chains --------------------------------------------------------------------------------

TEST(RegionObject, BandChainOperations)
{
    std::mt19937 random(31);
    for (int trial = 0; trial < 40; ++trial) {
        const CDense dense = DenseOf(RandomRects(random));
        CPtr<IRegion> region = RegionOf(dense);
        region->FillBandGaps();
        // A pixel is expected when its row has a set pixel at or before it and another at or after
        // it. This fills each row from its first to its last pixel and leaves empty rows empty.
        const CDense expected = CDense::Of([&](int x, int y) {
            bool before = false;
            bool after = false;
            for (int k = CDense::Lo; k <= x; ++k) {
                before = before || dense.Get(k, y);
            }
            for (int k = x; k < CDense::Hi; ++k) {
                after = after || dense.Get(k, y);
            }
            return before && after;
        });
        EXPECT_EQ(DenseOf(*region), expected) << trial;
    }

    // Two bands with rows 1 and 2 empty between them and columns 2 to 5 free between their runs.
    CPtr<IRegion> gap = RegionOf({CRect(0, 0, 2, 1), CRect(5, 3, 7, 4)});
    Vtrl::CArray<CRect> rects;
    gap->GetConnectedBandRects(rects);
    EXPECT_FALSE(gap->IsConnectedBandChain());
    EXPECT_TRUE(RegionOf(TRects(rects.begin(), rects.end()))->IsConnectedBandChain());
    CPtr<IRegion> connected = gap->Duplicate();
    connected->ConnectBands();
    // The added rectangle spans exactly the missing rows and columns, so it meets the two bands at
    // corners only.
    EXPECT_TRUE(connected->IsEqual(*RegionOf({CRect(0, 0, 2, 1), CRect(2, 1, 5, 3), CRect(5, 3, 7, 4)})));
    // Joining needs bands that follow each other without empty rows; the gap here raises an
    // internal error.
    EXPECT_TRUE(RaisesInternalError([&] { gap->JoinDiagonalBands(); }));

    CPtr<IRegion> diagonal = RegionOf({CRect(0, 0, 2, 1), CRect(2, 1, 4, 2)});
    EXPECT_FALSE(diagonal->IsConnectedBandChain());
    diagonal->JoinDiagonalBands();
    // The upper band is widened from 2 to 4, so that it lies above the lower one and shares a side
    // with it, not just a corner.
    EXPECT_TRUE(diagonal->IsEqual(*RegionOf({CRect(0, 0, 4, 1), CRect(2, 1, 4, 2)})));
    EXPECT_TRUE(diagonal->IsConnectedBandChain());
}

// --- Archive form -------------------------------------------------------------------------------

std::vector<uint8_t> StoredBytes(const std::function<void(Vtrl::CArchive&)>& store)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    store(archive);
    // The archive works through a buffer of its own, so it is closed before the file's bytes are
    // read.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

// Loads from a file named "region.bin", the name that the test of damaged archives expects in the
// error. A small buffer size makes values cross buffer limits.
void LoadBytes(const std::vector<uint8_t>& bytes, const std::function<void(Vtrl::CArchive&)>& load,
               int bufferSize = Vtrl::CArchive::DefaultBufferSize)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"region.bin");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load, bufferSize);
    load(archive);
}

// Takes the count apart from the list, so that a test can write a count that does not fit the
// rectangles behind it.
std::vector<uint8_t> RectArchive(int32_t count, const TRects& rects)
{
    return StoredBytes([&](Vtrl::CArchive& archive) {
        archive << count;
        for (const CRect& r : rects) {
            archive << r.left << r.top << r.right << r.bottom;
        }
    });
}

TEST(RegionArchive, FormIsTheRectangleList)
{
    // An empty region is a count of 0 and nothing else, four bytes in all.
    EXPECT_EQ(StoredBytes([](Vtrl::CArchive& a) { NewRegion()->Serialize(a); }), (std::vector<uint8_t>{0, 0, 0, 0}));
    CPtr<IRegion> region = RegionOf({CRect(0, 0, 2, 2), CRect(4, 0, 5, 2), CRect(-3, 2, 1, 3)});
    EXPECT_EQ(StoredBytes([&](Vtrl::CArchive& a) { region->Serialize(a); }),
              RectArchive(3, {CRect(0, 0, 2, 2), CRect(4, 0, 5, 2), CRect(-3, 2, 1, 3)}));
}

TEST(RegionArchive, RoundTripsThroughTheObjectReader)
{
    std::mt19937 random(37);
    for (int trial = 0; trial < 40; ++trial) {
        CPtr<IRegion> region = RegionOf(RandomRects(random, -30, 30));
        const std::vector<uint8_t> bytes = StoredBytes([&](Vtrl::CArchive& a) { a.WriteObject(region.Get()); });
        // With buffers of 1 and 5 bytes the four-byte coordinates are split between refills; 4096
        // is the ordinary case.
        for (int bufferSize : {1, 5, 4096}) {
            CPtr<IRegion> loaded;
            LoadBytes(
                bytes, [&](Vtrl::CArchive& a) { loaded = a.ReadObjectAs<IRegion>(); }, bufferSize);
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(loaded->IsEqual(*region));
            EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded.Get(), region.Get()));
        }
    }
}

TEST(RegionArchive, AnyRectangleListLoadsCanonically)
{
    // Overlapping, out of order and with an empty rectangle among them: the loader must accept
    // this and bring it to the form that SetRects gives.
    const TRects rects = {CRect(5, 0, 9, 4), CRect(0, 2, 6, 3), CRect(5, 5, 5, 9), CRect(0, 0, 3, 3)};
    CPtr<IRegion> loaded = NewRegion();
    LoadBytes(RectArchive(4, rects), [&](Vtrl::CArchive& a) { loaded->Serialize(a); });
    EXPECT_TRUE(loaded->IsEqual(*RegionOf(rects)));
    EXPECT_TRUE(Vtrl::IsEqualBySerialization(loaded.Get(), RegionOf(rects).Get()));

    // Loads into the region filled above. The only rectangle is empty, so the old content must
    // vanish and nothing replaces it.
    LoadBytes(RectArchive(1, {CRect(5, 5, 5, 9)}), [&](Vtrl::CArchive& a) { loaded->Serialize(a); });
    EXPECT_TRUE(loaded->IsEmpty());
}

// Each case must raise a check exception and leave the region as it was, so a loader may only
// replace the region once the whole list has been read and checked.
TEST(RegionArchive, DamagedArchivesAreRefusedAndKeepTheRegion)
{
    struct CCase {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> truncated = RectArchive(2, {CRect(0, 0, 1, 1), CRect(2, 2, 3, 3)});
    // Two rectangles take 4 + 32 bytes. Cutting 3 leaves the last coordinate with a single byte.
    truncated.resize(truncated.size() - 3);
    const CCase cases[] = {
        {"right before left", RectArchive(1, {CRect(5, 5, 4, 9)})},
        {"bottom above top", RectArchive(2, {CRect(0, 0, 1, 1), CRect(0, 9, 1, 8)})},
        {"count beyond the bytes", RectArchive(1000, {CRect(0, 0, 1, 1)})},
        {"huge count", RectArchive(INT32_MAX, {})},
        {"negative count", RectArchive(-1, {CRect(0, 0, 1, 1)})},
        {"truncated rectangle", truncated},
        {"truncated count", {1, 0}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPtr<IRegion> region = RegionOf({CRect(1, 2, 3, 4)});
        EXPECT_THROW(LoadBytes(c.bytes, [&](Vtrl::CArchive& a) { region->Serialize(a); }), Vtrl::CCheckException);
        EXPECT_TRUE(region->IsEqual(*RegionOf({CRect(1, 2, 3, 4)})));
    }
    CPtr<IRegion> region = NewRegion();
    try {
        LoadBytes(RectArchive(1, {CRect(5, 5, 4, 9)}), [&](Vtrl::CArchive& a) { region->Serialize(a); });
        ADD_FAILURE() << "loaded";
    } catch (const Vtrl::CCheckException& error) {
        // Checks the kind of error and that its first parameter names the archive file.
        EXPECT_TRUE(error.Is(Vtrl::ERR_BAD_ARCHIVE));
        EXPECT_EQ(error.GetParam(0), Vtrl::CUnicodeString(u"region.bin"));
    }
}

// --- Foreign implementations --------------------------------------------------------------------

// Another implementation of the interface: accepted by nothing.
class CForeignRegion : public IRegion {
public:
    // The changing methods do nothing and the queries give harmless answers, such as area 1 or
    // true. Code that used this object through the interface would therefore get a result, and
    // only a check of its class can refuse it.
    void Assign(const IRegion&) override {}
    void SetFromRleLines(const Image::CRleStroke*, int32_t, CPoint) override {}
    void SetFromBitSetRows(const Vtrl::CArray<Vtrl::CDynamicBitSet>&, CPoint) override {}
    void SetRects(const Vtrl::CArray<CRect>&) override {}
    void SetRect(const CRect&) override {}
    void SetPolygonOutline(const CPoint*, int32_t) override {}
    void SetPolygon(const CPoint*, int32_t) override {}
    CPtr<IRegion> Duplicate() const override { return nullptr; }
    bool IsEqual(const IRegion&) const override { return true; }
    void GetRects(Vtrl::CArray<CRect>& out) const override { out.DeleteAll(); }
    void GetBandBoundingRects(Vtrl::CArray<CRect>& out) const override { out.DeleteAll(); }
    void GetConnectedBandRects(Vtrl::CArray<CRect>& out) const override { out.DeleteAll(); }
    bool IsConnectedBandChain() const override { return true; }
    void FillBandGaps() override {}
    void ConnectBands() override {}
    void JoinDiagonalBands() override {}
    void IntersectRect(const CRect&) override {}
    void Intersect(const IRegion&) override {}
    void AddRect(const CRect&) override {}
    void Add(const IRegion&) override {}
    void XorRect(const CRect&) override {}
    void Xor(const IRegion&) override {}
    void SubtractRect(const CRect&) override {}
    void Subtract(const IRegion&) override {}
    void ScaleBy2() override {}
    void ScaleByHalf() override {}
    void HalveOuter() override {}
    void HalveInner() override {}
    void Scale(const Vtrl::rational&, const Vtrl::rational&) override {}
    void Offset(int32_t, int32_t) override {}
    void Inflate(int32_t, int32_t) override {}
    void InflateX(int32_t) override {}
    void InflateY(int32_t) override {}
    bool IsEmpty() const override { return false; }
    bool IsRectangle() const override { return true; }
    CRect GetBoundingRect() const override { return CRect(0, 0, 1, 1); }
    void GetConvexHull(Vtrl::CArray<CPoint>& out) const override { out.DeleteAll(); }
    int32_t GetArea() const override { return 1; }
    bool IntersectsRect(const CRect&) const override { return true; }
    bool IntersectsRegion(const IRegion&) const override { return true; }
    bool ContainsRegion(const IRegion&) const override { return true; }
    bool ContainsRect(const CRect&) const override { return true; }
    bool PtInRegion(CPoint) const override { return true; }
    int32_t GetAreaInRect(const CRect&) const override { return 1; }
    int32_t GetIntersectionArea(const IRegion&) const override { return 1; }
    const Image::CRleStroke* GetRleLine(int32_t) const override { return &RleTerminator; }
    void Transpose() override {}
    void GetConnectedComponents(Vtrl::CObjectArray<IRegion>& out) const override { out.DeleteAll(); }
    void GetHoles(Vtrl::CObjectArray<IRegion>& out) const override { out.DeleteAll(); }
    void FillHoles() override {}
};

// Covers the operations that take another region. Each must refuse an object of a different class
// with an internal error.
TEST(RegionObject, ForeignRegionArgumentsAreInternalErrors)
{
    CPtr<IRegion> foreign(new CForeignRegion());
    const std::pair<const char*, std::function<void(IRegion&)>> calls[] = {
        {"Assign", [&](IRegion& r) { r.Assign(*foreign); }},
        {"IsEqual", [&](IRegion& r) { r.IsEqual(*foreign); }},
        {"Intersect", [&](IRegion& r) { r.Intersect(*foreign); }},
        {"Add", [&](IRegion& r) { r.Add(*foreign); }},
        {"Xor", [&](IRegion& r) { r.Xor(*foreign); }},
        {"Subtract", [&](IRegion& r) { r.Subtract(*foreign); }},
        {"IntersectsRegion", [&](IRegion& r) { r.IntersectsRegion(*foreign); }},
        {"ContainsRegion", [&](IRegion& r) { r.ContainsRegion(*foreign); }},
        {"GetIntersectionArea", [&](IRegion& r) { r.GetIntersectionArea(*foreign); }},
        {"copy constructor", [&](IRegion&) { CPtr<IRegion> copy(new Image::CRegionImpl(*foreign)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        CPtr<IRegion> region = RegionOf({CRect(0, 0, 4, 4)});
        // The error must be raised in regionimpl.cpp itself, so a failure deeper in the algebra
        // does not count as the refusal.
        EXPECT_TRUE(RaisesInternalErrorIn("regionimpl.cpp", [&] { call(*region); }));
        // The refusal must come before the target is changed.
        EXPECT_EQ(DenseOf(*region), DenseOf({CRect(0, 0, 4, 4)}));
    }
}

} // namespace
