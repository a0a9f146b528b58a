// The new sheet hypothesis: the factory's empty object, the curve references it holds and
// releases, and the missing archive form.
#include "edges/sheethypothesisnew.h"

#include <gtest/gtest.h>

#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "edges/imagecurve.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::ISheetHypothesisNew;
using TestSupport::RaisesInternalError;

// Pins down a hypothesis that keeps four corners, a score, a geometry record and references to
// four border curves. The tests look at the object the factory makes, then set every value and
// watch a curve's reference count, and finally expect storing to be refused. A curve stays shared
// with the caller, so the counts show when a setter takes a reference and when it gives one up.
TEST(SheetHypothesisNew, TheFactoryGivesAnEmptyHypothesis)
{
    TestSupport::Services();
    const Vtrl::CPtr<ISheetHypothesisNew> h =
        Vtrl::CreateObject<ISheetHypothesisNew>(Image::SheetHypothesisNewClassName);
    for (const Vtrl::CPoint p :
         {h->GetTopLeftCorner(), h->GetTopRightCorner(), h->GetBottomLeftCorner(), h->GetBottomRightCorner()}) {
        EXPECT_EQ(p, Vtrl::CPoint(0, 0));
    }
    EXPECT_EQ(h->GetScore(), 0);
    EXPECT_TRUE(h->GetTopCurve().IsNull());
    EXPECT_TRUE(h->GetBottomCurve().IsNull());
    EXPECT_TRUE(h->GetLeftCurve().IsNull());
    EXPECT_TRUE(h->GetRightCurve().IsNull());
    EXPECT_EQ(h->GetInfo(), Image::CSheetGeometryInfo());
}

TEST(SheetHypothesisNew, SettersStoreValuesAndCurveSettersHoldAndReleaseReferences)
{
    const Vtrl::CPtr<ISheetHypothesisNew> h(new Image::CSheetHypotesisNew());
    h->SetTopLeftCorner({1, 2});
    h->SetTopRightCorner({3, 4});
    h->SetBottomLeftCorner({5, 6});
    h->SetBottomRightCorner({7, 8});
    h->SetScore(2.5);
    Image::CSheetGeometryInfo info;
    info.AreaRatio = 0.25;
    info.BottomRightAngle = 91;
    h->SetInfo(info);
    EXPECT_EQ(h->GetTopLeftCorner(), Vtrl::CPoint(1, 2));
    EXPECT_EQ(h->GetTopRightCorner(), Vtrl::CPoint(3, 4));
    EXPECT_EQ(h->GetBottomLeftCorner(), Vtrl::CPoint(5, 6));
    EXPECT_EQ(h->GetBottomRightCorner(), Vtrl::CPoint(7, 8));
    EXPECT_EQ(h->GetScore(), 2.5);
    EXPECT_EQ(h->GetInfo(), info);

    const Vtrl::CPtr<Image::IImageCurve> curve = Image::CreateTwoPointImageCurve({0, 0}, {0, 9});
    // The starting count is measured, not assumed, so the checks below depend only on what the
    // setters add or release.
    const int32_t alone = curve->GetRefCount();
    h->SetLeftCurve(curve);
    h->SetRightCurve(curve);
    h->SetTopCurve(curve);
    h->SetBottomCurve(curve);
    // The same curve sits in four slots and each slot holds its own reference.
    EXPECT_EQ(curve->GetRefCount(), alone + 4);
    EXPECT_EQ(h->GetLeftCurve().Get(), curve.Get());
    // Null is a valid argument: it empties the slot and releases that one reference, leaving
    // three.
    h->SetLeftCurve(nullptr);
    EXPECT_TRUE(h->GetLeftCurve().IsNull());
    EXPECT_EQ(curve->GetRefCount(), alone + 3);
    // Replacing a curve must release the old one just as null does. Only the right and bottom
    // slots still hold it, hence two.
    h->SetTopCurve(Image::CreateTwoPointImageCurve({0, 0}, {9, 0}));
    EXPECT_EQ(curve->GetRefCount(), alone + 2);
}

TEST(SheetHypothesisNew, HasNoArchiveForm)
{
    Image::CSheetHypotesisNew h;
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    EXPECT_TRUE(RaisesInternalError([&] { h.Serialize(archive); }));
}

} // namespace
