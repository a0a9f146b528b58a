// Image::CSheetFinderParams, Image::CSheetFinder and Image::CSheetFinderNew.
//
// The crop engine orders corners clockwise (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left);
// sheets order them top-left, top-right, bottom-left, bottom-right.
#include "crop/sheetfinder.h"

#include "Vtrl/errors.h"
#include "crop/crophypothesis.h"
#include "edges/imagecurve.h"
#include "edges/sheethypotheses.h"
#include "edges/sheethypothesisnew.h"

namespace Image {

namespace {

// Puts the crop engine behind the sheet interfaces and registers the three classes under their
// names. A search translates the sheet parameters into crop parameters, runs the engine and copies
// each hypothesis into a sheet, in the order the engine returned them. CropSheet goes the other
// way and packs a sheet's corners into a hypothesis from which the engine removes the perspective.
// CSheetFinder fills a sheet collection and remembers its last crop parameters; CSheetFinderNew
// fills an array, adds border curves and remembers nothing of the call. Both searches require an
// empty destination.
const Vtrl::CClassRegistration<CSheetFinderParams, ISheetFinderParams> g_paramsRegistration(SheetFinderParamsName,
                                                                                            Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CSheetFinder, ISheetFinder> g_finderRegistration(SheetFinderName);
const Vtrl::CClassRegistration<CSheetFinderNew, ISheetFinderNew> g_finderNewRegistration(SheetFinderNewName);

// The engine's reserved mode of each crop mode.
constexpr int32_t ReservedModeOfCropMode[CSheetFinderParams::MaxCropMode + 1] = {0, 2, 1, 3, 4};

// The sheet's corners in the engine's clockwise order.
enum : int32_t { CornerTopLeft = 0, CornerTopRight = 1, CornerBottomRight = 2, CornerBottomLeft = 3 };

// Holds the corners by name, so that code filling a sheet need not translate between the clockwise
// numbers of the engine and the sheet order, where bottom-left comes before bottom-right.
struct CSheetCorners {
    Vtrl::CPoint TopLeft;
    Vtrl::CPoint TopRight;
    Vtrl::CPoint BottomLeft;
    Vtrl::CPoint BottomRight;
};

// Both searches read corners through this one mapping. CropSheet writes the reverse mapping
// itself, so a change to the corner numbering has to keep the two in step.
CSheetCorners CornersOf(const ICropHypothesis& hypothesis)
{
    CSheetCorners corners;
    hypothesis.GetCorner(CornerTopLeft, corners.TopLeft);
    hypothesis.GetCorner(CornerTopRight, corners.TopRight);
    hypothesis.GetCorner(CornerBottomLeft, corners.BottomLeft);
    hypothesis.GetCorner(CornerBottomRight, corners.BottomRight);
    return corners;
}

// Counts, from 0 to 4, the sides the engine reports as default. CSheetFinder stores the count as
// the sheet's tag; CSheetFinderNew does not pass it on.
int32_t DefaultSides(const ICropHypothesis& hypothesis)
{
    int32_t count = 0;
    for (int32_t side = 0; side < 4; ++side) {
        count += hypothesis.IsSideDefault(side) ? 1 : 0;
    }
    return count;
}

// The straight border curve from a to b; none where the two coincide (a one-pixel-wide fallback
// quadrangle has such sides), which a sheet allows.
Vtrl::CPtr<IImageCurve> StraightSide(Vtrl::CPoint a, Vtrl::CPoint b)
{
    if (a == b) {
        return nullptr;
    }
    return CreateTwoPointImageCurve(a, b);
}

// A null engine marks a default-constructed finder. The engine created for it is not stored in the
// finder, so the next call starts with a new one, while a caller's engine is used again with
// whatever state it holds.
Vtrl::CPtr<ICrop> EngineOr(const Vtrl::CPtr<ICrop>& engine)
{
    return engine.IsNull() ? Vtrl::CreateObject<ICrop>(CropName) : engine;
}

// Checks the whole list before either search builds a sheet, so a null entry is reported while the
// destination is still empty.
void FindCropHypotheses(const Vtrl::CPtr<ICrop>& engine, const Vtrl::CPtr<IImage>& image,
                        const Vtrl::CPtr<ICropParams>& cropParams, Vtrl::CObjectArray<ICropHypothesis>& hypotheses)
{
    EngineOr(engine)->FindHypotheses(image, cropParams, hypotheses);
    for (const Vtrl::CPtr<ICropHypothesis>& hypothesis : hypotheses) {
        Vtrl::CheckInternal(!hypothesis.IsNull());
    }
}

} // namespace

// --- Parameters ----------------------------------------------------------------------------------

void CSheetFinderParams::Serialize(Vtrl::CArchive& archive)
{
    // These three values in this order are the whole stored form, and the reading branch has to
    // mirror it. Loading leaves the other members, such as the aspect ratio, the text and the
    // converter, as they were in the object.
    if (archive.IsStoring()) {
        archive << m_hypothesesCount;
        archive.WriteSmallValue(m_cropMode);
        archive.WriteSmallValue(m_reservedInt1);
        return;
    }
    // Read into locals and assigned only after the mode has been checked, so a rejected archive
    // leaves the object unchanged.
    int32_t count = 0;
    archive >> count;
    const int32_t cropMode = archive.ReadSmallValue();
    const int32_t reservedInt1 = archive.ReadSmallValue();
    // A stored mode no search accepts would only fail later, inside FindSheets.
    if (cropMode < 0 || cropMode > MaxCropMode) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_hypothesesCount = count;
    m_cropMode = cropMode;
    m_reservedInt1 = reservedInt1;
}

Vtrl::CPtr<ICropParams> CreateSheetCropParams(const ISheetFinderParams& params)
{
    const Vtrl::CPtr<CCropParams> crop(new CCropParams());
    crop->SetHypothesesCount(params.GetHypothesesCount());
    // The filters are only ever switched on here; when the flag is off, the defaults of the new
    // parameters stay in force.
    if (params.GetUseContrastFilters()) {
        crop->SetOutsideHigherFilter(true);
        crop->SetContrastFilter(true);
    }
    // Passed on only when one was set, because an unset ratio reads as 0.0 in CSheetFinderParams
    // and would otherwise replace the default.
    if (params.HasAspectRatio()) {
        crop->SetAspectRatio(params.GetAspectRatio());
    }
    crop->SetOutputMode(params.GetRectangleOutput() ? 2 : 0);
    crop->SetCoordinatesConverter(params.GetCoordinatesConverter());
    const int32_t mode = params.GetCropMode();
    // SetCropMode accepts any number, so the range is checked here, before it indexes the table.
    // Crop mode 1 becomes reserved mode 2 and 2 becomes 1; 0, 3 and 4 keep their number.
    Vtrl::CheckInternal(mode >= 0 && mode <= CSheetFinderParams::MaxCropMode);
    crop->SetReservedMode(ReservedModeOfCropMode[mode]);
    return crop;
}

// --- CSheetFinder --------------------------------------------------------------------------------

CSheetFinder::CSheetFinder(const Vtrl::CPtr<ICrop>& engine) : m_engine(engine)
{
    // A null engine must be refused here, since EngineOr would otherwise quietly replace it with a
    // new default one.
    Vtrl::CheckInternal(!engine.IsNull());
}

void CSheetFinder::FindSheets(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ISheetFinderParams>& params,
                              const Vtrl::CPtr<ISheetHypoteses>& sheets)
{
    Vtrl::CheckInternal(!params.IsNull());
    // Stored before the remaining checks and the search, so GetCropParams shows the parameters of
    // this call even when a later step fails.
    m_cropParams = CreateSheetCropParams(*params);
    // Checked before the search rather than after it: the search is the expensive part.
    Vtrl::CheckInternal(!sheets.IsNull());
    Vtrl::CheckInternal(sheets->GetCount() == 0);
    Vtrl::CObjectArray<ICropHypothesis> hypotheses;
    FindCropHypotheses(m_engine, image, m_cropParams, hypotheses);
    for (const Vtrl::CPtr<ICropHypothesis>& hypothesis : hypotheses) {
        const CSheetCorners corners = CornersOf(*hypothesis);
        const Vtrl::CPtr<CSheetHypotesis> sheet(new CSheetHypotesis());
        sheet->SetTopLeftCorner(corners.TopLeft);
        sheet->SetTopRightCorner(corners.TopRight);
        sheet->SetBottomLeftCorner(corners.BottomLeft);
        sheet->SetBottomRightCorner(corners.BottomRight);
        sheet->SetScore(hypothesis->GetConfidence());
        sheet->SetTag(DefaultSides(*hypothesis));
        sheets->Add(Vtrl::CPtr<ISheetHypotesis>(sheet.Get()));
    }
}

void CSheetFinder::CropSheet(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                             const Vtrl::CPtr<ISheetHypotesis>& sheet)
{
    Vtrl::CheckInternal(!sheet.IsNull());
    const Vtrl::CPtr<CCropHypothesis> hypothesis(new CCropHypothesis());
    hypothesis->SetCorner(CornerTopLeft, sheet->GetTopLeftCorner());
    hypothesis->SetCorner(CornerTopRight, sheet->GetTopRightCorner());
    hypothesis->SetCorner(CornerBottomRight, sheet->GetBottomRightCorner());
    hypothesis->SetCorner(CornerBottomLeft, sheet->GetBottomLeftCorner());
    hypothesis->SetConfidence(sheet->GetScore());
    // A sheet has nothing to fill these from: the tag set by FindSheets says how many sides were
    // default, not which ones.
    hypothesis->SetSideBits(0);
    hypothesis->SetAspectRatio(0);
    EngineOr(m_engine)->RemovePerspective(result, image, Vtrl::CPtr<ICropHypothesis>(hypothesis.Get()), nullptr);
}

// --- CSheetFinderNew -----------------------------------------------------------------------------

CSheetFinderNew::CSheetFinderNew(const Vtrl::CPtr<ICrop>& engine) : m_engine(engine)
{
    // Refused for the same reason as in CSheetFinder: null is the sign for creating an engine per
    // call.
    Vtrl::CheckInternal(!engine.IsNull());
}

void CSheetFinderNew::FindSheets(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<ISheetFinderParams>& params,
                                 Vtrl::CObjectArray<ISheetHypothesisNew>& sheets)
{
    Vtrl::CheckInternal(!params.IsNull());
    Vtrl::CheckInternal(sheets.IsEmpty());
    // Kept local, unlike in CSheetFinder, so a search changes no member of this finder.
    const Vtrl::CPtr<ICropParams> cropParams = CreateSheetCropParams(*params);
    Vtrl::CObjectArray<ICropHypothesis> hypotheses;
    FindCropHypotheses(m_engine, image, cropParams, hypotheses);
    for (const Vtrl::CPtr<ICropHypothesis>& hypothesis : hypotheses) {
        const CSheetCorners c = CornersOf(*hypothesis);
        const Vtrl::CPtr<CSheetHypotesisNew> sheet(new CSheetHypotesisNew());
        sheet->SetTopLeftCorner(c.TopLeft);
        sheet->SetTopRightCorner(c.TopRight);
        sheet->SetBottomLeftCorner(c.BottomLeft);
        sheet->SetBottomRightCorner(c.BottomRight);
        sheet->SetScore(hypothesis->GetConfidence());
        // Opposite curves run the same way, left and right downward, top and bottom rightward,
        // instead of following the outline around. If the top corners are both (5, 0), the top
        // curve is null while the left one can still exist.
        sheet->SetLeftCurve(StraightSide(c.TopLeft, c.BottomLeft));
        sheet->SetRightCurve(StraightSide(c.TopRight, c.BottomRight));
        sheet->SetTopCurve(StraightSide(c.TopLeft, c.TopRight));
        sheet->SetBottomCurve(StraightSide(c.BottomLeft, c.BottomRight));
        sheets.Add(sheet.Get());
    }
}

} // namespace Image
