// The converters creator: each operation builds one new converter of its class with the arguments
// unchanged, and the constructors' checks reach the caller.
#include "transforms/coordinatesconverterscreator.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "Image/coordinatesconverterscreator.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/inverseconverter.h"
#include "transforms/converters/mirrorconverter.h"
#include "transforms/converters/projectiveconverter.h"
#include "transforms/converters/rotateconverter.h"
#include "transforms/converters/shiftconverter.h"
#include "transforms/converters/skewconverter.h"
#include "transforms/converters/stretchconverter.h"
#include "transforms/converters/transposeconverter.h"
#include "transformtesting.h"

namespace {

using Image::ICoordinatesConverter;
using TransformTesting::RaisesInternalError;
using Vtrl::CPtr;
using Vtrl::CSize;

// Checks the factory that is created by name and hands out coordinate converters. A table runs
// each creation and looks at the class, the sizes and the ownership of the result; a second test
// converts points whose results would change if an argument were swapped, lost or altered. The
// last two check that errors raised during construction pass through the factory, and that asking
// for the factory again yields a separate object. This matrix maps every point to itself, so
// projective results can be read off directly.
constexpr std::array<double, 9> Identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// GoogleTest builds a new fixture for each test, so each one starts with its own creator, obtained
// by name as client code would do.
class ConvertersCreator : public ::testing::Test {
protected:
    CPtr<Image::ICoordinatesConvertersCreator> creator =
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
};

// The factory returns interface pointers, so the class behind them is found by a run-time cast; a
// class derived from C would pass too.
template <class C> bool IsA(const CPtr<ICoordinatesConverter>& converter)
{
    return dynamic_cast<C*>(converter.Get()) != nullptr;
}

TEST_F(ConvertersCreator, EachOperationBuildsItsConverterWithTheSizesGiven)
{
    struct CCase {
        const char* what;
        // A function rather than a finished converter, because the loop calls it twice to compare
        // two results.
        std::function<CPtr<ICoordinatesConverter>()> create;
        std::function<bool(const CPtr<ICoordinatesConverter>&)> isItsClass;
        CSize source;
        CSize target;
    };
    // Declared before the table and held to the end of the test, because the inverse case passes
    // its raw pointer on each call.
    const CPtr<ICoordinatesConverter> shift = creator->CreateShiftConverter({100, 80}, {30, 20}, {10, 5});
    const CCase cases[] = {
        {"identical",
         [&] {
             return creator->CreateIdenticalConverter({64, 48});
         },
         IsA<Image::CIdenticalCoordinatesConverter>,
         {64, 48},
         {64, 48}},
        {"shift",
         [&] {
             return creator->CreateShiftConverter({100, 80}, {30, 20}, {10, 5});
         },
         IsA<Image::CShiftCoordinatesConverter>,
         {100, 80},
         {30, 20}},
        {"rotate 90",
         [&] {
             // Minus 270 degrees is the same turn as 90, so the target has the sides swapped; this
             // also shows that angles outside 0 .. 360 are brought into range.
             return creator->CreateRotateConverter({100, 50}, {50, 100}, Vtrl::rational(-270));
         },
         IsA<Image::CRotateCoordinatesConverter>,
         {100, 50},
         {50, 100}},
        {"rotate 30",
         [&] {
             return creator->CreateRotateConverter({100, 50}, {111, 93}, Vtrl::rational(30));
         },
         IsA<Image::CRotateCoordinatesConverter>,
         {100, 50},
         {111, 93}},
        {"stretch",
         [&] {
             return creator->CreateStretchConverter({100, 80}, {50, 160});
         },
         IsA<Image::CStretchCoordinatesConverter>,
         {100, 80},
         {50, 160}},
        {"mirror",
         [&] {
             return creator->CreateMirrorConverter({100, 50}, true);
         },
         IsA<Image::CMirrorCoordinatesConverter>,
         {100, 50},
         {100, 50}},
        {"transpose",
         [&] {
             return creator->CreateTransposeConverter({100, 50}, {50, 100});
         },
         IsA<Image::CTransposeCoordinatesConverter>,
         {100, 50},
         {50, 100}},
        {"inverse",
         [&] { return creator->CreateInverseConverter(shift.Get()); },
         IsA<Image::CInverseCoordinatesConverter>,
         {30, 20},
         {100, 80}},
        {"skew",
         [&] {
             // No target size is passed here; the converter derives it. The last of 50 rows moves
             // by 49 / 10 = 4.9, rounded to 5, so the width is 105.
             return creator->CreateSkewConverter({100, 50}, true, Vtrl::rational(1, 10));
         },
         IsA<Image::CSkewCoordinatesConverter>,
         {100, 50},
         {105, 50}},
        {"projective",
         [&] {
             return creator->CreateProjectiveConverter({100, 50}, {70, 40}, Identity);
         },
         IsA<Image::CProjectiveTransformationCoordinatesConverter>,
         {100, 50},
         {70, 40}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CPtr<ICoordinatesConverter> first = c.create();
        // Both converters are alive at once, so different addresses do prove different objects;
        // had the first been released, its address could come back.
        const CPtr<ICoordinatesConverter> second = c.create();
        ASSERT_TRUE(first && second);
        EXPECT_NE(first, second) << "every request builds a new converter";
        EXPECT_TRUE(c.isItsClass(first));
        EXPECT_EQ(first->GetSourceSize(), c.source);
        EXPECT_EQ(first->GetTargetSize(), c.target);
        // A higher count would mean that the factory kept a reference, and the converter would
        // then outlive the caller's pointer.
        EXPECT_EQ(first->GetRefCount(), 1) << "one reference, the caller's";
    }
}

TEST_F(ConvertersCreator, TheArgumentsReachTheConverterUnchanged)
{
    Vtrl::CPoint point(12, 7);
    // The shift gives the target's origin within the source and is subtracted: 12 - 10 = 2 and 7 -
    // 5 = 2. Its parts differ, so swapping them would show.
    creator->CreateShiftConverter({100, 80}, {30, 20}, {10, 5})->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(2, 2));
    point = {0, 7};
    // The flag set mirrors x, 99 - 0 = 99, and leaves y alone; cleared, it mirrors y, 49 - 7 = 42.
    // A lost or inverted flag fails one of the two.
    creator->CreateMirrorConverter({100, 50}, true)->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(99, 7));
    point = {0, 7};
    creator->CreateMirrorConverter({100, 50}, false)->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(0, 42));
    point = {12, 7};
    creator->CreateTransposeConverter({100, 50}, {50, 100})->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(7, 12));
    point = {33, 21};
    creator->CreateProjectiveConverter({100, 50}, {100, 50}, Identity)->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(33, 21));
    point = {0, 0};
    // The top left pixel lands in the top right corner of the 50 wide target, so a positive angle
    // turns clockwise with y pointing down.
    creator->CreateRotateConverter({100, 50}, {50, 100}, Vtrl::rational(90))->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(49, 0));
    // Any other angle: the same conversions as the class built directly, both ways.
    const CPtr<ICoordinatesConverter> created =
        creator->CreateRotateConverter({100, 50}, {111, 93}, Vtrl::rational(30));
    // Built without the factory as the reference to compare with, so no expected coordinates for
    // 30 degrees need to be written down.
    const Image::CRotateCoordinatesConverter direct({100, 50}, {111, 93}, Vtrl::rational(30));
    for (const Vtrl::CPoint p :
         {Vtrl::CPoint(0, 0), Vtrl::CPoint(99, 49), Vtrl::CPoint(37, 12), Vtrl::CPoint(-20, 70)}) {
        Vtrl::CPoint a = p;
        Vtrl::CPoint b = p;
        created->ConvertPoint(a, false);
        direct.ConvertPoint(b, false);
        EXPECT_EQ(a, b);
        // Each converter goes back from its own forward result, which the check above found equal.
        // Forward runs without clipping and back with it, and (-20, 70) starts outside the source,
        // so both settings are covered.
        created->ConvertPointBack(a, true);
        direct.ConvertPointBack(b, true);
        EXPECT_EQ(a, b);
    }
    const CPtr<ICoordinatesConverter> shift = creator->CreateShiftConverter({100, 80}, {30, 20}, {10, 5});
    point = {2, 2};
    // The inverse's forward conversion is the shift's backward one: 2 + 10 = 12 and 2 + 5 = 7,
    // undoing the first case of this test.
    creator->CreateInverseConverter(shift.Get())->ConvertPoint(point, false);
    EXPECT_EQ(point, Vtrl::CPoint(12, 7));
}

TEST_F(ConvertersCreator, TheConstructorsChecksReachTheCaller)
{
    EXPECT_TRUE(RaisesInternalError([&] { creator->CreateInverseConverter(nullptr); }));
    // Transposing 100 x 50 must give 50 x 100; an unswapped target is refused.
    EXPECT_TRUE(RaisesInternalError([&] { creator->CreateTransposeConverter({100, 50}, {100, 50}); }));
    EXPECT_TRUE(RaisesInternalError([&] { creator->CreateStretchConverter({0, 50}, {100, 50}); }));
    // Nine zeros form a matrix without an inverse, so there could be no conversion back.
    EXPECT_TRUE(RaisesInternalError([&] { creator->CreateProjectiveConverter({10, 10}, {10, 10}, {}); }));
    // Quarter turns fix the target size: 90 degrees needs the sides swapped, and 180, in the next
    // check, needs them kept. Each is given the size that fits the other.
    EXPECT_TRUE(RaisesInternalError([&] { creator->CreateRotateConverter({100, 50}, {100, 50}, Vtrl::rational(90)); }));
    EXPECT_TRUE(RaisesInternalError([&] {
        creator->CreateRotateConverter({100, 50}, {50, 100}, Vtrl::rational(180));
    }));
    // -1/10^7 degrees reduces to 3599999999/10^7, which is no 32-bit fraction.
    EXPECT_TRUE(RaisesInternalError([&] {
        creator->CreateRotateConverter({100, 50}, {100, 50}, Vtrl::rational(-1, 10000000));
    }));
    // A valid converter is put here first, so that a failed creation can be seen to leave it in
    // place.
    CPtr<ICoordinatesConverter> out = creator->CreateIdenticalConverter({1, 1});
    const ICoordinatesConverter* before = out.Get();
    EXPECT_TRUE(RaisesInternalError([&] {
        // Zero degrees must keep the size, and 51 rows do not match 50. The exception leaves the
        // right-hand side before the assignment takes place.
        out = creator->CreateRotateConverter({100, 50}, {100, 51}, Vtrl::rational(0));
    }));
    EXPECT_EQ(out.Get(), before) << "a failed construction hands out nothing";
    // Two full turns reduce to 0 degrees, for which equal sizes are right; the angle's magnitude
    // alone is no reason to refuse it.
    EXPECT_NO_THROW(creator->CreateRotateConverter({100, 50}, {100, 50}, Vtrl::rational(720)));
}

TEST_F(ConvertersCreator, EveryCreationByNameGivesANewStatelessCreator)
{
    const CPtr<Image::ICoordinatesConvertersCreator> other =
        Vtrl::CreateObject<Image::ICoordinatesConvertersCreator>(Image::CoordinatesConvertersCreatorName);
    // The fixture's creator is still held, so unequal pointers mean that the name does not lead to
    // one shared instance.
    EXPECT_NE(other, creator);
    EXPECT_NE(dynamic_cast<Image::CCoordinatesConvertersCreator*>(other.Get()), nullptr);
}

} // namespace
