// The compound converter: chain rules, conversion order, simplification.
#include <gtest/gtest.h>

#include <functional>

#include "convertertesting.h"

namespace {

using namespace ConverterTest;
using Image::CCompoundCoordinatesConverter;
using TCompound = Vtrl::CPtr<CCompoundCoordinatesConverter>;

TEST(CompoundConverter, BuiltFromASizeConvertsEverythingToItselfApartFromClipping)
{
    TCompound compound(new CCompoundCoordinatesConverter(Vtrl::CSize(100, 50)));
    EXPECT_EQ(compound->GetSourceSize(), Vtrl::CSize(100, 50));
    EXPECT_EQ(compound->GetTargetSize(), Vtrl::CSize(100, 50));
    Vtrl::CPoint point(-5, 10000);
    // Without clipping even a point far outside the 100 x 50 area is left alone. With clipping it
    // moves to the nearest valid pixel, so -5 becomes 0 and 10000 becomes 49.
    compound->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(-5, 10000));
    compound->ConvertPoint(point, true);
    EXPECT_EQ(point, Vtrl::CPoint(0, 49));
    Vtrl::CPtr<IRegion> region = RegionOfRects({Vtrl::CRect(-4, 2, 8, 9)});
    compound->ConvertRegionBack(region, false);
    EXPECT_EQ(region->GetBoundingRect(), Vtrl::CRect(-4, 2, 8, 9));
}

TEST(CompoundConverter, EmptyChainIsAnInternalErrorForEveryOperation)
{
    TCompound empty(new CCompoundCoordinatesConverter());
    Vtrl::CPoint point;
    CFPoint fpoint;
    Vtrl::CRect rect(0, 0, 1, 1);
    Vtrl::CPtr<IRegion> region = NewRegion();
    // Append and Prepend are not in the list, because they are how an empty chain gets its first
    // element. Storing and simplifying need an element just as the conversions do.
    const std::function<void()> operations[] = {
        [&] { empty->GetSourceSize(); },
        [&] { empty->GetTargetSize(); },
        [&] { empty->IsValid(); },
        [&] { empty->ConvertPoint(point, false); },
        [&] { empty->ConvertPoint(fpoint, true); },
        [&] { empty->ConvertRect(rect, false); },
        [&] { empty->ConvertRegion(region, false); },
        [&] { empty->ConvertPointBack(point, false); },
        [&] { empty->ConvertPointBack(fpoint, false); },
        [&] { empty->ConvertRectBack(rect, true); },
        [&] { empty->ConvertRegionBack(region, true); },
        [&] { empty->Simplify(); },
        [&] { StoredRecord(empty.Get()); },
    };
    for (const auto& operation : operations) {
        EXPECT_TRUE(RaisesInternalError(operation));
    }
}

TEST(CompoundConverter, AppendAndPrependKeepTheChainJoined)
{
    TCompound compound(new CCompoundCoordinatesConverter());
    // The target size differs from the source size, so the two ends of the chain cannot be
    // mistaken for each other in the checks below.
    const TConverter shift = Shift(Vtrl::CSize(100, 80), Vtrl::CSize(30, 20), Vtrl::CPoint(10, 5));
    // An empty chain accepts anything.
    compound->Append(shift.Get());
    // An appended converter must start at the chain's target, 30 x 20, and a prepended one must
    // end at its source, 100 x 80. Each converter here has the size of the wrong end. A refused
    // call leaves the count at 1.
    EXPECT_TRUE(RaisesInternalError([&] { compound->Append(Identical(Vtrl::CSize(100, 80)).Get()); }));
    EXPECT_TRUE(RaisesInternalError([&] { compound->Prepend(Identical(Vtrl::CSize(30, 20)).Get()); }));
    EXPECT_TRUE(RaisesInternalError([&] { compound->Append(nullptr); }));
    EXPECT_EQ(compound->GetCount(), 1);
    // The chain now runs from 50 x 40 through 100 x 80 and 30 x 20 to 20 x 30, and the prepended
    // stretch moves the shift to index 1.
    compound->Append(Transpose(Vtrl::CSize(30, 20)).Get());
    compound->Prepend(Stretch(Vtrl::CSize(50, 40), Vtrl::CSize(100, 80)).Get());
    EXPECT_EQ(compound->GetCount(), 3);
    EXPECT_EQ(compound->GetSourceSize(), Vtrl::CSize(50, 40));
    EXPECT_EQ(compound->GetTargetSize(), Vtrl::CSize(20, 30));
    EXPECT_EQ(compound->GetAt(1), shift.Get());
    TCompound empty(new CCompoundCoordinatesConverter());
    // An empty compound has no source size to compare with the chain's target, so it cannot become
    // an element.
    EXPECT_TRUE(RaisesInternalError([&] { compound->Append(empty.Get()); }));
}

TEST(CompoundConverter, ChainsThatWouldHoldThemselvesAreRefused)
{
    // All sizes are 10 x 10, so a refusal below can only come from the search for the chain itself
    // and not from sizes that do not join.
    TCompound outer(new CCompoundCoordinatesConverter(Vtrl::CSize(10, 10)));
    TCompound inner(new CCompoundCoordinatesConverter(Vtrl::CSize(10, 10)));
    // `inner` may hold `outer`; from here on, anything that contains `inner` would close a loop if
    // it were added to `outer`.
    inner->Append(outer.Get());
    EXPECT_TRUE(RaisesInternalError([&] { outer->Append(outer.Get()); }));
    EXPECT_TRUE(RaisesInternalError([&] { outer->Prepend(inner.Get()); }));
    // The search must look inside an inverse as well as inside a compound: this inverse wraps
    // `inner`, which holds `outer`.
    EXPECT_TRUE(RaisesInternalError([&] { outer->Append(Inverse(TConverter(inner.Get())).Get()); }));
    EXPECT_EQ(outer->GetCount(), 1);
}

TEST(CompoundConverter, ForwardAppliesTheElementsInOrderAndBackwardInReverse)
{
    const TConverter a = Shift(Vtrl::CSize(100, 80), Vtrl::CSize(60, 50), Vtrl::CPoint(10, 5));
    const TConverter b = Skew(Vtrl::CSize(60, 50), true, 1, 3);
    const TConverter compound(static_cast<ICoordinatesConverter*>(Compound({a, b}).Get()));
    std::mt19937 random(29);
    for (const bool clip : {false, true}) {
        for (const Vtrl::CPoint& p : SamplePoints(random, 100, -20, 120)) {
            Vtrl::CPoint chained = p;
            compound->ConvertPoint(chained, clip);
            Vtrl::CPoint stepwise = p;
            a->ConvertPoint(stepwise, clip);
            b->ConvertPoint(stepwise, clip);
            EXPECT_EQ(chained, stepwise);
            // The way back starts from the point just converted, in the compound and step by step
            // alike. The last converter is undone first, so `b` comes before `a`.
            compound->ConvertPointBack(chained, clip);
            b->ConvertPointBack(stepwise, clip);
            a->ConvertPointBack(stepwise, clip);
            EXPECT_EQ(chained, stepwise);
        }
    }
    // Limited by the first element before anything else.
    Vtrl::CPoint point(-5, 10000);
    const TConverter small(static_cast<ICoordinatesConverter*>(
        Compound({Identical(Vtrl::CSize(100, 50)), Mirror(Vtrl::CSize(100, 50), true)}).Get()));
    // The identical converter clips the point to (0, 49), and the mirror then takes column 0 of
    // 100 to column 99.
    small->ConvertPoint(point, true);
    EXPECT_EQ(point, Vtrl::CPoint(99, 49));
}

// --- Simplification ------------------------------------------------------------------------------

TEST(CompoundConverter, SimplifiesTheStatedChains)
{
    const Vtrl::CSize size(100, 50);
    {
        const TConverter identical = Identical(size);
        TCompound chain = Compound({identical});
        // A chain of one element simplifies to that element itself, not to a copy or to the chain.
        EXPECT_EQ(chain->Simplify().Get(), identical.Get());
    }
    {
        const TConverter shift = Shift(size, size, Vtrl::CPoint(3, 4));
        TCompound chain = Compound({Identical(size), shift, Identical(size)});
        EXPECT_EQ(chain->Simplify().Get(), shift.Get());
        // The chain is changed in place: both identical converters are gone from it, and the one
        // element left is also what is returned.
        EXPECT_EQ(chain->GetCount(), 1);
    }
    {
        const TConverter shift = Shift(size, size, Vtrl::CPoint(3, 4));
        const TConverter mirror = Mirror(size, false);
        TCompound nested = Compound({Identical(size), mirror});
        // Flattened, this is shift, identical, mirror, identical. Two elements remain without the
        // identical ones, so the chain returns itself instead of a single converter.
        TCompound chain = Compound({shift, TConverter(nested.Get()), Identical(size)});
        const TConverter simplified = chain->Simplify();
        EXPECT_EQ(simplified.Get(), static_cast<ICoordinatesConverter*>(chain.Get()));
        ASSERT_EQ(chain->GetCount(), 2);
        EXPECT_EQ(chain->GetAt(0), shift.Get());
        EXPECT_EQ(chain->GetAt(1), mirror.Get());
        // The nested compound itself is not changed.
        EXPECT_EQ(nested->GetCount(), 2);
    }
    {
        // A chain of identical converters keeps one; a nested identity disappears beside others.
        TCompound chain = Compound({Identical(size), Identical(size), Identical(size)});
        const TConverter simplified = chain->Simplify();
        EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(simplified.Get()), nullptr);
        const TConverter mirror = Mirror(size, true);
        TCompound nestedIdentity = Compound({Identical(size), Identical(size)});
        TCompound outer = Compound({mirror, TConverter(nestedIdentity.Get())});
        EXPECT_EQ(outer->Simplify().Get(), mirror.Get());
        // Here the nested identity is all there is, so one identical converter has to remain; a
        // chain with no element could not tell its sizes.
        TCompound onlyNested = Compound({TConverter(nestedIdentity.Get())});
        EXPECT_NE(dynamic_cast<Image::CIdenticalCoordinatesConverter*>(onlyNested->Simplify().Get()), nullptr);
    }
}

// Random chains over every kind of converter, nested compounds and inverses included.
class CChainMaker {
public:
    // The seed fixes the sequence of random numbers, so a failing trial comes up again in the next
    // run.
    explicit CChainMaker(uint32_t seed) : m_random(seed) {}

    // A converter from `size`, setting `size` to its target.
    TConverter Next(Vtrl::CSize& size, int depth)
    {
        // Kind 9 is the nested compound. It can be drawn only while `depth` is above 0, which ends
        // the recursion.
        const int kind = Pick(0, depth > 0 ? 9 : 8);
        // Kept apart because `size` is overwritten with the target before most of the
        // size-changing converters are built.
        const Vtrl::CSize from = size;
        TConverter converter;
        switch (kind) {
        case 0:
        case 1:
            // Two of the kinds give an identical converter, so that simplification often has
            // something to remove.
            converter = Identical(from);
            break;
        case 2:
            size = Vtrl::CSize(Pick(5, 40), Pick(5, 40));
            converter = Shift(from, size, Vtrl::CPoint(Pick(-10, 10), Pick(-10, 10)));
            break;
        case 3:
            converter = Mirror(from, Pick(0, 1) == 1);
            break;
        case 4:
            converter = Transpose(from);
            size = Vtrl::CSize(from.cy, from.cx);
            break;
        case 5:
            converter = Skew(from, Pick(0, 1) == 1, Pick(-5, 5), Pick(1, 4));
            // The target of a skew follows from its arguments, so the converter is asked for it
            // instead of working it out here.
            size = converter->GetTargetSize();
            break;
        case 6:
            size = Vtrl::CSize(Pick(5, 40), Pick(5, 40));
            converter = Stretch(from, size);
            break;
        case 7: {
            size = Vtrl::CSize(Pick(5, 40), Pick(5, 40));
            // The stretch is built from the new size to the old one, so that its inverse goes from
            // the old size to the new one and joins the chain.
            converter = Inverse(Stretch(size, from));
            break;
        }
        case 8:
            converter = Projective(from, from, {1.05, 0.01, 0.5, -0.02, 0.97, 1.5, 0.0001, -0.0002, 1});
            break;
        default: {
            TCompound nested(new Image::CCompoundCoordinatesConverter());
            // At least one element, since an empty compound could not be appended to the chain.
            const int count = Pick(1, 3);
            for (int i = 0; i < count; ++i) {
                // Each call takes the size the last one left, so the nested elements join, and at
                // the end `size` is the target of the whole compound.
                nested->Append(Next(size, depth - 1).Get());
            }
            converter = TConverter(nested.Get());
            break;
        }
        }
        return converter;
    }

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }
    std::mt19937& Random() { return m_random; }

private:
    std::mt19937 m_random;
};

// Both converters give every test value bit for bit the same result, in both directions. Empty
// rectangles count as equal: some converters clip an empty rectangle to (0, 0, 0, 0), others leave
// it as it is, and dropping an identical converter may change which one meets it first.
bool SameRect(const Vtrl::CRect& a, const Vtrl::CRect& b)
{
    return a == b || (a.IsEmpty() && b.IsEmpty());
}

// `a` and `b` may be built differently, but must not differ in sizes or in any result. The samples
// reach beyond the sizes drawn in the tests, so clipping has work to do.
void ExpectSameConversions(const ICoordinatesConverter& a, const ICoordinatesConverter& b, std::mt19937& random)
{
    ASSERT_EQ(a.GetSourceSize(), b.GetSourceSize());
    ASSERT_EQ(a.GetTargetSize(), b.GetTargetSize());
    for (const bool clip : {false, true}) {
        for (const Vtrl::CPoint& p : SamplePoints(random, 40, -10, 50)) {
            // Conversions change their argument in place, so each converter starts from its own
            // copy of the sample.
            Vtrl::CPoint x = p;
            Vtrl::CPoint y = p;
            a.ConvertPoint(x, clip);
            b.ConvertPoint(y, clip);
            EXPECT_EQ(x, y);
            x = p;
            y = p;
            a.ConvertPointBack(x, clip);
            b.ConvertPointBack(y, clip);
            EXPECT_EQ(x, y);
        }
        for (const CFPoint& p : SampleFPoints(random, 40, -10, 50)) {
            CFPoint x = p;
            CFPoint y = p;
            a.ConvertPoint(x, clip);
            b.ConvertPoint(y, clip);
            // Comparing the bits is stricter than ==, which takes 0.0 and -0.0 for equal, and it
            // also lets two identical NaN results match.
            EXPECT_EQ(std::bit_cast<uint64_t>(x.x), std::bit_cast<uint64_t>(y.x));
            EXPECT_EQ(std::bit_cast<uint64_t>(x.y), std::bit_cast<uint64_t>(y.y));
            x = p;
            y = p;
            a.ConvertPointBack(x, clip);
            b.ConvertPointBack(y, clip);
            EXPECT_EQ(std::bit_cast<uint64_t>(x.x), std::bit_cast<uint64_t>(y.x));
            EXPECT_EQ(std::bit_cast<uint64_t>(x.y), std::bit_cast<uint64_t>(y.y));
        }
        for (const Vtrl::CRect& r : SampleRects(random, 40, -10, 50)) {
            Vtrl::CRect x = r;
            Vtrl::CRect y = r;
            a.ConvertRect(x, clip);
            b.ConvertRect(y, clip);
            EXPECT_TRUE(SameRect(x, y)) << r << ": " << x << " and " << y;
            x = r;
            y = r;
            a.ConvertRectBack(x, clip);
            b.ConvertRectBack(y, clip);
            EXPECT_TRUE(SameRect(x, y)) << r << ": " << x << " and " << y;
        }
        for (int i = 0; i < 4; ++i) {
            const Vtrl::CPtr<IRegion> region = RandomRegion(random, 5, -5, 45);
            // Each conversion works on a duplicate, so the sampled region stays unchanged for the
            // other converter and for the way back.
            Vtrl::CPtr<IRegion> x = region->Duplicate();
            Vtrl::CPtr<IRegion> y = region->Duplicate();
            a.ConvertRegion(x, clip);
            b.ConvertRegion(y, clip);
            EXPECT_TRUE(x->IsEqual(*y));
            x = region->Duplicate();
            y = region->Duplicate();
            a.ConvertRegionBack(x, clip);
            b.ConvertRegionBack(y, clip);
            EXPECT_TRUE(x->IsEqual(*y));
        }
    }
}

// Looks at the direct elements. That is enough for a flattened chain, because a compound left in
// it is itself reason to return true.
bool HoldsIdenticalOrCompound(const CCompoundCoordinatesConverter& chain)
{
    for (int i = 0; i < chain.GetCount(); ++i) {
        ICoordinatesConverter* element = chain.GetAt(i);
        if (dynamic_cast<Image::CIdenticalCoordinatesConverter*>(element) != nullptr ||
            dynamic_cast<CCompoundCoordinatesConverter*>(element) != nullptr) {
            return true;
        }
    }
    return false;
}

TEST(CompoundConverter, SimplifiedChainsConvertEveryValueAsTheOriginal)
{
    CChainMaker maker(31);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        // `size` is the running end of the chain: it starts as the source, and each call to Next
        // moves it to the target of the new element.
        Vtrl::CSize size(maker.Pick(5, 40), maker.Pick(5, 40));
        TCompound chain(new CCompoundCoordinatesConverter());
        // At least 1, because simplifying an empty chain is an internal error.
        const int count = maker.Pick(1, 6);
        for (int i = 0; i < count; ++i) {
            // A depth of 2 allows a compound inside a compound.
            chain->Append(maker.Next(size, 2).Get());
        }
        // The copy shares the elements and keeps the chain as it was built.
        TCompound original(new CCompoundCoordinatesConverter(*chain));
        const TConverter simplified = chain->Simplify();
        ExpectSameConversions(*original, *simplified, maker.Random());
        // When the chain itself is returned, it must still need to be one: two or more elements,
        // none of them identical or compound. Otherwise the returned converter is the single
        // element left in the chain.
        if (simplified.Get() == static_cast<ICoordinatesConverter*>(chain.Get())) {
            EXPECT_GE(chain->GetCount(), 2);
            EXPECT_FALSE(HoldsIdenticalOrCompound(*chain));
        } else {
            EXPECT_EQ(chain->GetCount(), 1);
            EXPECT_EQ(chain->GetAt(0), simplified.Get());
        }
        // Simplifying again changes nothing.
        const int simplifiedCount = chain->GetCount();
        chain->Simplify();
        EXPECT_EQ(chain->GetCount(), simplifiedCount);
    }
}

} // namespace
