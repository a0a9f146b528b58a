// The sheet finders over a scripted crop engine: the crop parameters made from sheet-finder
// parameters (defaults, the crop-mode table, filters, ratio, rectangle output), the parameters'
// archive, the conversion of engine hypotheses into sheets of both kinds (corner order, score,
// tag, straight side curves, coinciding corners), the cut-out's hypothesis, and the calls refused.
#include "crop/sheetfinder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Image/imageservices.h"
#include "Vtrl/archive.h"
#include "Vtrl/memoryfile.h"
#include "Vtrl/module.h"
#include "crop/crophypothesis.h"
#include "edges/sheethypotheses.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CCropHypothesis;
using Image::CSheetFinder;
using Image::CSheetFinderNew;
using Image::CSheetFinderParams;
using Image::ICropHypothesis;
using Image::ICropParams;
using TestSupport::CheckErrorOf;
using TestSupport::RaisesInternalErrorIn;
using Vtrl::CObjectArray;
using Vtrl::CPoint;
using Vtrl::CPtr;

// An engine that answers with the hypotheses it was given and records what it was asked.
class CScriptedSheetCrop final : public Image::ICrop {
public:
    // The image is ignored. The parameters are kept by pointer, so a test can check that the
    // finder exposes the very object it passed on, and the scripted answers are appended in order.
    void FindHypotheses(const CPtr<Image::IImage>&, const CPtr<ICropParams>& params,
                        CObjectArray<ICropHypothesis>& hypotheses) override
    {
        Params = params;
        for (const CPtr<ICropHypothesis>& h : Answer) {
            hypotheses.Add(h);
        }
    }
    // Records the hypothesis and whether a converter came with it. The result is the input image
    // itself, which lets the test recognise it by its address.
    void RemovePerspective(CPtr<Image::IImage>& result, const CPtr<Image::IImage>& image,
                           const CPtr<ICropHypothesis>& hypothesis,
                           const CPtr<Image::ICompoundCoordinatesConverter>& chain) override
    {
        Cut = hypothesis;
        ChainGiven = !chain.IsNull();
        result = image;
    }
    // Neither this method nor Crop records anything; they are here because the interface requires
    // them.
    CPtr<ICropHypothesis> FindBest(const CPtr<Image::IImage>&, const CPtr<ICropParams>&) override { return nullptr; }
    void Crop(CPtr<Image::IImage>& result, const CPtr<Image::IImage>& image, const CPtr<ICropParams>&,
              const CPtr<Image::ICompoundCoordinatesConverter>&) override
    {
        result = image;
    }

    CObjectArray<ICropHypothesis> Answer;
    // Stays null until FindHypotheses has been called.
    CPtr<ICropParams> Params;
    CPtr<ICropHypothesis> Cut;
    bool ChainGiven = false;
};

// A hypothesis in the engine's clockwise order.
CPtr<ICropHypothesis> EngineHypothesis(CPoint tl, CPoint tr, CPoint br, CPoint bl, double confidence, uint32_t bits)
{
    // Corner indices run 0 top left, 1 top right, 2 bottom right, 3 bottom left. Sheets name their
    // corners instead, so a finder that confuses 2 and 3 swaps the bottom corners.
    const CPtr<CCropHypothesis> h(new CCropHypothesis());
    h->SetCorner(0, tl);
    h->SetCorner(1, tr);
    h->SetCorner(2, br);
    h->SetCorner(3, bl);
    h->SetConfidence(confidence);
    h->SetSideBits(bits);
    return CPtr<ICropHypothesis>(h.Get());
}

std::vector<uint8_t> StoreFinderParams(CSheetFinderParams& params)
{
    Vtrl::CMemoryFile file;
    Vtrl::CArchive archive(file, Vtrl::CArchive::Store);
    params.Serialize(archive);
    // The archive is closed before the buffer is read, so that whatever it still holds has reached
    // the file.
    archive.Close();
    return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

void LoadFinderParams(CSheetFinderParams& params, const std::vector<uint8_t>& bytes)
{
    Vtrl::CMemoryFile file(Vtrl::ViewOfBytes, bytes.data(), static_cast<int64_t>(bytes.size()), u"finder.arc");
    Vtrl::CArchive archive(file, Vtrl::CArchive::Load);
    // Serialize serves both directions; the archive's mode decides whether it writes or reads.
    params.Serialize(archive);
}

// GoogleTest builds a new fixture for each test, so the engine's answers and records do not carry
// over from one to the next.
class SheetFinder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The modules are initialised before Params asks for an object by name.
        Vtrl::InitializeModules();
        Engine = new CScriptedSheetCrop();
    }
    CPtr<Image::IImage> Page() { return TestSupport::Services()->CreateBlankGrayImage(120, 90, 300, 0); }
    CPtr<Image::ISheetFinderParams> Params()
    {
        return Vtrl::CreateObject<Image::ISheetFinderParams>(Image::SheetFinderParamsName);
    }
    CPtr<CScriptedSheetCrop> Engine;
};

TEST_F(SheetFinder, DefaultParametersAskForOneSheetOfTheWholeSearch)
{
    const CPtr<Image::ISheetFinderParams> p = Params();
    EXPECT_EQ(p->GetHypothesesCount(), 1);
    EXPECT_EQ(p->GetCropMode(), 4);
    EXPECT_EQ(p->GetReservedInt1(), 3);
    EXPECT_EQ(p->GetReservedInt2(), 2);
    EXPECT_EQ(p->GetReservedInt3(), 2);
    EXPECT_FALSE(p->GetReservedFlag());
    EXPECT_FALSE(p->HasAspectRatio());
    // A ratio of 0 goes together with HasAspectRatio being false, and the crop parameters below
    // carry the same 0.
    EXPECT_EQ(p->GetAspectRatio(), 0);
    EXPECT_FALSE(p->IsTextSet());
    EXPECT_TRUE(p->GetText().IsEmpty());
    EXPECT_FALSE(p->GetRectangleOutput());
    EXPECT_TRUE(p->GetCoordinatesConverter().IsNull());
    EXPECT_FALSE(p->GetUseContrastFilters());
    p->SetText(u"x");
    EXPECT_TRUE(p->IsTextSet());

    // Params makes a fresh object, so the text set on p above plays no part here.
    const CPtr<ICropParams> crop = Image::CreateSheetCropParams(*Params());
    EXPECT_EQ(crop->GetHypothesesCount(), 1);
    EXPECT_FALSE(crop->GetOutsideHigherFilter());
    EXPECT_FALSE(crop->GetContrastFilter());
    EXPECT_EQ(crop->GetAspectRatio(), 0);
    EXPECT_EQ(crop->GetOutputMode(), 0);
    EXPECT_TRUE(crop->GetCoordinatesConverter().IsNull());
    EXPECT_EQ(crop->GetReservedMode(), 4);
}

TEST_F(SheetFinder, CropParametersFollowTheSheetFinderParameters)
{
    // Modes 1 and 2 change places and the others keep their number. A finder that merely copied
    // the mode would pass for 0, 3 and 4.
    const struct {
        int32_t CropMode;
        int32_t ReservedMode;
    } modes[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}, {4, 4}};
    for (const auto& m : modes) {
        const CPtr<Image::ISheetFinderParams> p = Params();
        p->SetCropMode(m.CropMode);
        EXPECT_EQ(Image::CreateSheetCropParams(*p)->GetReservedMode(), m.ReservedMode) << m.CropMode;
    }
    for (const int32_t bad : {5, -1}) {
        const CPtr<Image::ISheetFinderParams> p = Params();
        // The setter takes any number; the mode is checked when the crop parameters are made.
        p->SetCropMode(bad);
        EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] { Image::CreateSheetCropParams(*p); })) << bad;
    }
    const CPtr<Image::ISheetFinderParams> p = Params();
    p->SetHypothesesCount(5);
    // This one flag switches on both the outside-higher filter and the contrast filter.
    p->SetUseContrastFilters(true);
    p->SetAspectRatio(1.41);
    p->SetRectangleOutput(true);
    const CPtr<ICropParams> crop = Image::CreateSheetCropParams(*p);
    EXPECT_EQ(crop->GetHypothesesCount(), 5);
    EXPECT_TRUE(crop->GetOutsideHigherFilter());
    EXPECT_TRUE(crop->GetContrastFilter());
    EXPECT_EQ(crop->GetAspectRatio(), 1.41);
    // Rectangle output becomes output mode 2; without it the mode is 0, as the defaults show.
    EXPECT_EQ(crop->GetOutputMode(), 2);
}

TEST_F(SheetFinder, TheParametersArchiveHoldsThreeIntegers)
{
    CSheetFinderParams written;
    written.SetHypothesesCount(-3);
    written.SetCropMode(2);
    written.SetReservedInt1(200);
    // The ratio and the second reserved integer are set to show that they are not stored: after
    // loading, there is no ratio and the integer is back at its default of 2.
    written.SetAspectRatio(1.5);
    written.SetReservedInt2(9);
    const std::vector<uint8_t> bytes = StoreFinderParams(written);
    // int32 -3, small value 2, small value 200 (two bytes).
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFD, 0xFF, 0xFF, 0xFF, 2, 0xC8, 0x01}));
    CSheetFinderParams read;
    LoadFinderParams(read, bytes);
    EXPECT_EQ(read.GetHypothesesCount(), -3);
    EXPECT_EQ(read.GetCropMode(), 2);
    EXPECT_EQ(read.GetReservedInt1(), 200);
    EXPECT_FALSE(read.HasAspectRatio());
    EXPECT_EQ(read.GetReservedInt2(), 2);

    // A crop mode no search accepts is refused when read, and nothing changes.
    for (const uint8_t mode : {5, 0x7F}) {
        CSheetFinderParams refused;
        EXPECT_EQ(CheckErrorOf([&] { LoadFinderParams(refused, {7, 0, 0, 0, mode, 1}); }), "ERR_BAD_ARCHIVE");
        // The count of 7 precedes the bad mode in the archive, so the reader must hold back its
        // values until the mode has been checked.
        EXPECT_EQ(refused.GetHypothesesCount(), 1);
        EXPECT_EQ(refused.GetCropMode(), 4);
        EXPECT_EQ(refused.GetReservedInt1(), 3);
    }
    CSheetFinderParams cut;
    // The bytes end after the mode, so reading the third integer fails. The count already read
    // must not remain in the object.
    EXPECT_EQ(CheckErrorOf([&] { LoadFinderParams(cut, {7, 0, 0, 0, 1}); }), "ERR_END_OF_ARCHIVE");
    EXPECT_EQ(cut.GetHypothesesCount(), 1);
}

TEST_F(SheetFinder, EngineHypothesesBecomeSheetsInOrder)
{
    // The four corners form no rectangle, so any two of them exchanged would show up below.
    Engine->Answer.Add(EngineHypothesis({10, 5}, {100, 8}, {95, 80}, {12, 70}, 0.8, 0b0101));
    Engine->Answer.Add(EngineHypothesis({0, 0}, {120, 0}, {120, 90}, {0, 90}, 0, 0xF));
    CSheetFinder finder(Engine.Get());
    // There are no crop parameters before the first search.
    EXPECT_TRUE(finder.GetCropParams().IsNull());
    const CPtr<Image::ISheetFinderParams> params = Params();
    params->SetHypothesesCount(2);
    const CPtr<Image::ISheetHypoteses> sheets(new Image::CSheetHypoteses());
    finder.FindSheets(Page(), params, sheets);
    ASSERT_EQ(sheets->GetCount(), 2);
    const CPtr<Image::ISheetHypotesis> first = sheets->GetAt(0);
    EXPECT_EQ(first->GetTopLeftCorner(), CPoint(10, 5));
    EXPECT_EQ(first->GetTopRightCorner(), CPoint(100, 8));
    // Corners 3 and 2 of the engine's order, in that sequence.
    EXPECT_EQ(first->GetBottomLeftCorner(), CPoint(12, 70));
    EXPECT_EQ(first->GetBottomRightCorner(), CPoint(95, 80));
    EXPECT_EQ(first->GetScore(), 0.8);
    // The tag is the number of side bits set, not their value: 0b0101 gives 2, and 0xF in the
    // second sheet gives 4.
    EXPECT_EQ(first->GetTag(), 2);
    EXPECT_EQ(sheets->GetAt(1)->GetTag(), 4);
    EXPECT_EQ(sheets->GetAt(1)->GetScore(), 0);
    ASSERT_FALSE(finder.GetCropParams().IsNull());
    // Addresses are compared: the finder keeps the same object that the engine received.
    EXPECT_EQ(finder.GetCropParams().Get(), Engine->Params.Get());
    EXPECT_EQ(Engine->Params->GetHypothesesCount(), 2);

    // A collection that already holds a sheet, or none, or no parameters.
    EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] { finder.FindSheets(Page(), params, sheets); }));
    EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] { finder.FindSheets(Page(), params, nullptr); }));
    EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] {
        finder.FindSheets(Page(), nullptr, CPtr<Image::ISheetHypoteses>(new Image::CSheetHypoteses()));
    }));
    // The bad mode is set last because params is shared. Set earlier, it could be the cause of the
    // refusals above and hide a missing check.
    params->SetCropMode(7);
    EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] {
        finder.FindSheets(Page(), params, CPtr<Image::ISheetHypoteses>(new Image::CSheetHypoteses()));
    }));
}

TEST_F(SheetFinder, CropSheetHandsTheEngineTheSheetInClockwiseOrder)
{
    CSheetFinder finder(Engine.Get());
    const CPtr<Image::CSheetHypotesis> sheet(new Image::CSheetHypotesis());
    sheet->SetTopLeftCorner({11, 12});
    sheet->SetTopRightCorner({101, 13});
    sheet->SetBottomLeftCorner({14, 81});
    sheet->SetBottomRightCorner({99, 85});
    sheet->SetScore(0.6);
    const CPtr<Image::IImage> page = Page();
    CPtr<Image::IImage> result;
    finder.CropSheet(result, page, CPtr<Image::ISheetHypotesis>(sheet.Get()));
    EXPECT_EQ(result.Get(), page.Get());
    ASSERT_FALSE(Engine->Cut.IsNull());
    EXPECT_FALSE(Engine->ChainGiven);
    // The sheet's corners are set by rows, the engine expects them clockwise, so the bottom right
    // comes before the bottom left.
    const CPoint expected[4] = {{11, 12}, {101, 13}, {99, 85}, {14, 81}};
    for (int32_t k = 0; k < 4; ++k) {
        CPoint corner;
        Engine->Cut->GetCorner(k, corner);
        EXPECT_EQ(corner, expected[k]) << k;
        // In a cut-out no side is marked as default, and below the ratio stays 0 instead of being
        // worked out from the corners.
        EXPECT_FALSE(Engine->Cut->IsSideDefault(k));
    }
    EXPECT_EQ(Engine->Cut->GetConfidence(), 0.6);
    EXPECT_EQ(Engine->Cut->GetAspectRatio(), 0);
    EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] { finder.CropSheet(result, page, nullptr); }));
}

TEST_F(SheetFinder, TheNewFinderGivesStraightDefaultSides)
{
    // The side bits are 0 here, yet each curve below reports itself as default, so that flag does
    // not come from the engine's bits.
    Engine->Answer.Add(EngineHypothesis({10, 5}, {100, 8}, {95, 80}, {12, 70}, 0.8, 0));
    // The fallback quadrangle of a one-pixel-wide source: left and right corners coincide.
    Engine->Answer.Add(EngineHypothesis({0, 0}, {0, 0}, {0, 90}, {0, 90}, 0, 0xF));
    CSheetFinderNew finder(Engine.Get());
    CObjectArray<Image::ISheetHypothesisNew> sheets;
    finder.FindSheets(Page(), Params(), sheets);
    // An assertion that ends the test, since the elements are dereferenced next.
    ASSERT_EQ(sheets.GetSize(), 2);
    const Image::ISheetHypothesisNew& first = *sheets[0];
    EXPECT_EQ(first.GetTopLeftCorner(), CPoint(10, 5));
    EXPECT_EQ(first.GetBottomLeftCorner(), CPoint(12, 70));
    EXPECT_EQ(first.GetBottomRightCorner(), CPoint(95, 80));
    EXPECT_EQ(first.GetScore(), 0.8);
    // Left and right curves run from top to bottom, top and bottom curves from left to right. The
    // left and bottom ones therefore run against the engine's clockwise order.
    const struct {
        CPtr<Image::IImageCurve> Curve;
        CPoint From, To;
    } sides[] = {{first.GetLeftCurve(), {10, 5}, {12, 70}},
                 {first.GetRightCurve(), {100, 8}, {95, 80}},
                 {first.GetTopCurve(), {10, 5}, {100, 8}},
                 {first.GetBottomCurve(), {12, 70}, {95, 80}}};
    for (const auto& side : sides) {
        ASSERT_FALSE(side.Curve.IsNull());
        EXPECT_TRUE(side.Curve->IsDefault());
        // A straight side consists of just its two end points.
        EXPECT_EQ(side.Curve->GetPoints().GetSize(), 2);
        CPoint a, b;
        side.Curve->GetEnds(a, b);
        EXPECT_EQ(a, side.From);
        EXPECT_EQ(b, side.To);
    }
    const Image::ISheetHypothesisNew& thin = *sheets[1];
    EXPECT_FALSE(thin.GetLeftCurve().IsNull());
    EXPECT_FALSE(thin.GetRightCurve().IsNull());
    // The top side would join (0, 0) to itself and the bottom side (0, 90) to itself. Such a side
    // has no curve, so users of a sheet must expect null here.
    EXPECT_TRUE(thin.GetTopCurve().IsNull());
    EXPECT_TRUE(thin.GetBottomCurve().IsNull());

    // The collection still holds the two sheets found above, so it is refused rather than
    // extended.
    EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] { finder.FindSheets(Page(), Params(), sheets); }));
    // A fresh collection leaves the null parameters as the one reason for the refusal.
    CObjectArray<Image::ISheetHypothesisNew> empty;
    EXPECT_TRUE(RaisesInternalErrorIn("sheetfinder.cpp", [&] { finder.FindSheets(Page(), nullptr, empty); }));
}

} // namespace
