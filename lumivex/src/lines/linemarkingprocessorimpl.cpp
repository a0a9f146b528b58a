// The line marking processor and its marking info.
#include "lines/linemarkingprocessorimpl.h"

#include <algorithm>
#include <climits>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "Vtrl/ptrowner.h"
#include "lines/separatorseraser.h"
#include "skew/verticalslantcalculator.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// A namespace-scope object: its constructor registers the class under this name during static
// initialisation, so no call in this file is needed.
const Vtrl::CClassRegistration<CLineMarkingProcessorImpl, ILineMarkingProcessor>
    g_registration(LineMarkingProcessorClassName);

// Wide enough for the 200 x score in EvaluateMarking, which would leave 64 bits once a score
// passes about 4.6e16. `__extension__` keeps pedantic builds from warning about the non-standard
// type.
__extension__ typedef __int128 TScoreWide;

bool IsEmptyRect(const Vtrl::CRect& rect)
{
    // Right and bottom are exclusive, so equal edges already mean no pixels; inverted edges count
    // as empty too.
    return rect.left >= rect.right || rect.top >= rect.bottom;
}

// The lower line's top less the upper line's bottom.
int64_t LineGap(const CFieldMarkingDescription& d)
{
    // Widening the first operand makes the whole subtraction 64-bit. An upper line ending at 40
    // and a lower one starting at 100 give 60; overlapping lines give a negative gap.
    return int64_t{d.GetLowerLineRect().top} - d.GetUpperLineRect().bottom;
}

// From the leftmost to the rightmost end of the two lines.
int64_t LineSpan(const CFieldMarkingDescription& d)
{
    const Vtrl::CRect& upper = d.GetUpperLineRect();
    const Vtrl::CRect& lower = d.GetLowerLineRect();
    return int64_t{std::max(upper.right, lower.right)} - std::min(upper.left, lower.left);
}

// An empty rectangle stands for a line that is absent. Test this before LineGap or LineSpan, which
// would otherwise measure from the coordinates of an empty rectangle.
bool HasBothLines(const CFieldMarkingDescription& d)
{
    return !IsEmptyRect(d.GetUpperLineRect()) && !IsEmptyRect(d.GetLowerLineRect());
}

// Whether the comb's teeth reach more than nine tenths of the way between its lines, so that it
// is a partitioned frame of `cells` cells drawn with short partitions. A gap of zero or less (the
// lines touch) is no such comb.
bool IsTallComb(const CFieldMarkingDescription& comb, int32_t cells)
{
    if (comb.GetCellCount() != cells || !HasBothLines(comb) || comb.GetTeethHeight() == -1) {
        return false;
    }
    // Integers keep the nine-tenths limit exact: for a gap of 40, teeth of 36 give 360 > 360 and
    // fail, teeth of 37 pass.
    const int64_t gap = LineGap(comb);
    return gap > 0 && 10 * int64_t{comb.GetTeethHeight()} > 9 * gap;
}

// Whether a one-cell box series is higher than wide: a box rather than a frame. Undecided (the
// score decides) unless the series has one cell and both markings both lines.
bool DecideBoxAgainstFrame(const CFieldMarkingDescription& boxes, const CFieldMarkingDescription& frame, bool& boxWins)
{
    // On a false return `boxWins` is left untouched, so callers may read it only after true.
    if (boxes.GetCellCount() != 1 || !HasBothLines(boxes) || !HasBothLines(frame)) {
        return false;
    }
    // The gap leaves out the thickness of both lines while the span runs to the outer ends, and
    // the box wins from just above ten elevenths of the span: for a span of 110 a gap of 100 loses
    // and 101 wins.
    boxWins = 11 * LineGap(boxes) > 10 * LineSpan(boxes);
    return true;
}

// Swaps the axes so that the rectangle covers the same pixels in the transposed image: {10, 20,
// 110, 24}, 100 wide and 4 high, becomes {20, 10, 24, 110}, 4 wide and 100 high.
Vtrl::CRect Transposed(const Vtrl::CRect& rect)
{
    return {rect.top, rect.left, rect.bottom, rect.right};
}

int64_t Area(const Vtrl::CRect& rect)
{
    return (int64_t{rect.right} - rect.left) * (int64_t{rect.bottom} - rect.top);
}

} // namespace

// --- Zones and the marking info ------------------------------------------------------------------

const CVerticalSeparatorZone& CVerticalSeparatorZones::GetAt(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_zones.GetSize());
    return m_zones[index];
}

// Tests both edges in 64 bits before anything moves; an empty list passes. A right edge of
// INT32_MAX - 5 refuses a dx of 10.
bool CVerticalSeparatorZones::CanOffset(int32_t dx) const
{
    return std::all_of(m_zones.begin(), m_zones.end(), [dx](const CVerticalSeparatorZone& zone) {
        const int64_t left = int64_t{zone.Left} + dx;
        const int64_t right = int64_t{zone.Right} + dx;
        return left >= INT32_MIN && left <= INT32_MAX && right >= INT32_MIN && right <= INT32_MAX;
    });
}

// Call only after CanOffset(dx) has returned true: the additions are plain int32, and signed
// overflow is undefined.
void CVerticalSeparatorZones::Offset(int32_t dx)
{
    for (CVerticalSeparatorZone& zone : m_zones) {
        zone.Left += dx;
        zone.Right += dx;
    }
}

// Keeps the caller's description rather than a copy of it, so Offset also moves what other holders
// of that description see. The getters dereference it without a test and depend on the check here.
CLineMarkingInfoImpl::CLineMarkingInfoImpl(const Vtrl::CPtr<CFieldMarkingDescription>& description)
    : m_description(description)
{
    Vtrl::CheckInternal(description != nullptr);
}

void CLineMarkingInfoImpl::GetLineRects(Vtrl::CArray<Vtrl::CRect>& rects) const
{
    rects.DeleteAll();
    for (const CMarkingRect& part : m_description->GetMarkingRects()) {
        rects.Add(part.Rect);
    }
}

void CLineMarkingInfoImpl::Offset(int32_t dx, int32_t dy)
{
    // The zones are tested first and moved last, around the description's own all-or-nothing move.
    // A refused offset therefore leaves zones and rectangles where they were, still matching each
    // other.
    Vtrl::CheckInternal(m_zones.CanOffset(dx));
    // The description checks every rectangle before it moves one.
    m_description->Offset(dx, dy);
    m_zones.Offset(dx);
}

// --- Scores --------------------------------------------------------------------------------------

int32_t GetLineWidthForResolution(int32_t resolutionDpi)
{
    // 300 dpi gives 3, 250 gives 2.5 and so 3, while 40 rounds to 0 and is lifted to 1, so that no
    // search runs with a width of zero.
    return static_cast<int32_t>(std::max<int64_t>(1, Tolvar::DivRoundHalfAway(resolutionDpi, 100)));
}

int64_t ScoreMarkingRect(CFieldMarkingImageData& data, const Vtrl::CRect& rect)
{
    const int64_t w = int64_t{rect.right} - rect.left;
    const int64_t h = int64_t{rect.bottom} - rect.top;
    // The quality is measured on upright rectangles, so a lying or square one is turned together
    // with its image; turning just one of the two would read other pixels.
    const int32_t quality =
        w < h ? MeasureLineQuality(data, rect) : MeasureLineQuality(*data.GetTransposedImageData(), Transposed(rect));
    // Quality 50 is the break-even point: a 100 x 4 part scores 400 x 30 = 12000 at quality 80 and
    // -8000 at quality 30.
    return w * h * (int64_t{quality} - 50);
}

int64_t ScoreFieldMarking(CFieldMarkingImageData& data, const CFieldMarkingDescription& description)
{
    int64_t score = 0;
    for (const CMarkingRect& part : description.GetMarkingRects()) {
        score += ScoreMarkingRect(data, part.Rect);
    }
    for (const CMissingLineArea& area : description.GetMissingAreas()) {
        // A missing area costs as much as a drawn part of the same size with quality 0. The cast
        // comes early enough for both multiplications to run in 64 bits.
        score -= 50 * int64_t{area.Width} * area.Height;
    }
    return score;
}

// The bound that EvaluateMarking divides the score by. A 100 x 4 part with a 50 x 4 missing area
// weighs 50 x 600 = 30000; at quality 80 it scores 12000 - 10000 = 2000.
int64_t GetFieldMarkingWeight(const CFieldMarkingDescription& description)
{
    int64_t total = 0;
    for (const CMarkingRect& part : description.GetMarkingRects()) {
        total += Area(part.Rect);
    }
    for (const CMissingLineArea& area : description.GetMissingAreas()) {
        total += int64_t{area.Width} * area.Height;
    }
    return 50 * total;
}

// The shape rules come before the score and bypass it, so the result is a verdict on one pair, not
// a difference to sort by. Each rule stands twice with the sign turned, so that the order of the
// arguments does not change the winner.
int64_t CompareFieldMarkings(CFieldMarkingImageData& data, const CFieldMarkingDescription& a,
                             const CFieldMarkingDescription& b)
{
    const int32_t typeA = a.GetType();
    const int32_t typeB = b.GetType();
    if (typeA == 13 && typeB == 14 && IsTallComb(a, b.GetCellCount())) {
        return -1;
    }
    if (typeA == 14 && typeB == 13 && IsTallComb(b, a.GetCellCount())) {
        return 1;
    }
    bool boxWins = false;
    if (typeA == 11 && typeB == 2 && DecideBoxAgainstFrame(a, b, boxWins)) {
        return boxWins ? 1 : -1;
    }
    if (typeA == 2 && typeB == 11 && DecideBoxAgainstFrame(b, a, boxWins)) {
        return boxWins ? -1 : 1;
    }
    return ScoreFieldMarking(data, a) - ScoreFieldMarking(data, b);
}

int64_t CountBWImagePixels(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == ICT_RLE);
    const int32_t height = image->GetImageInfo()->GetHeight();
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(image);
    int64_t pixels = 0;
    for (int32_t y = 0; y < height; ++y) {
        // The terminator ends a line and is tested before it is counted, so a blank line adds
        // nothing. Strokes are half-open: 10 to 14 is 4 pixels.
        for (const CRleStroke* stroke = reader->LockLine(y); !IsRleTerminator(*stroke); ++stroke) {
            pixels += stroke->End - stroke->Start;
        }
        reader->UnlockLine(y);
    }
    return pixels;
}

// --- The processor -------------------------------------------------------------------------------

void CLineMarkingProcessorImpl::AddMarkingType(int32_t type)
{
    // A type is kept once, so it is searched once. The order of adding matters: FindFieldMarking
    // lists its results in it, and ties go to the earlier one.
    if (!HasMarkingType(type)) {
        m_types.Add(type);
    }
}

void CLineMarkingProcessorImpl::RemoveMarkingType(int32_t type)
{
    const int32_t* const found = std::find(m_types.begin(), m_types.end(), type);
    if (found != m_types.end()) {
        m_types.DeleteAt(static_cast<int32_t>(found - m_types.begin()));
    }
}

bool CLineMarkingProcessorImpl::HasMarkingType(int32_t type) const
{
    return std::find(m_types.begin(), m_types.end(), type) != m_types.end();
}

void CLineMarkingProcessorImpl::SetImage(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // One resolution serves both axes: FindFieldMarking derives the horizontal and the vertical
    // line width from the same dpi value.
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    const Vtrl::rational slant = CVerticalSlantCalculator(image).Calculate();
    std::vector<int32_t> shifts;
    Vtrl::CPtr<CFieldMarkingImageData> slantFree = CFieldMarkingImageData(image).MakeSlantFreeImageData(slant, shifts);
    // The members change only after all steps that can fail, so an image that is refused leaves
    // the earlier image, its resolution and its shifts in place together.
    m_resolutionDpi = info->GetHorizontalResolution();
    m_data = std::move(slantFree);
    m_columnShifts = std::move(shifts);
}

void CLineMarkingProcessorImpl::GetColumnShifts(Vtrl::CArray<int32_t>& shifts) const
{
    shifts.DeleteAll();
    for (const int32_t shift : m_columnShifts) {
        shifts.Add(shift);
    }
}

Vtrl::CPtr<ILineMarkingInfo> CLineMarkingProcessorImpl::FindFieldMarking()
{
    Vtrl::CheckInternal(m_data != nullptr);
    // The widths follow the resolution: derived on the first search and again after an image of
    // another resolution, so that they never stay those of an earlier image.
    if (!m_widthsDerived || m_widthsResolutionDpi != m_resolutionDpi) {
        m_params.HorizontalWidth = GetLineWidthForResolution(m_resolutionDpi);
        m_params.VerticalWidth = m_params.HorizontalWidth;
        m_widthsResolutionDpi = m_resolutionDpi;
        m_widthsDerived = true;
    }
    std::vector<Vtrl::CPtr<CFieldMarkingDescription>> found;
    for (const int32_t type : m_types) {
        // Each type works on its own copy; cell count, teeth height and widths are shared, and
        // m_params keeps its own Type.
        CFieldMarkingParams params = m_params;
        params.Type = type;
        const Vtrl::CPtrOwner<CFieldMarkingFinder> finder = CreateFieldMarkingFinder(m_data, params);
        // AddMarkingType accepts any number, so a type that yields no finder comes to light here,
        // as the internal error.
        Vtrl::CheckInternal(finder.Get() != nullptr);
        if (finder->Find()) {
            found.push_back(finder->GetDescription());
        }
    }
    while (found.size() > 1) {
        const size_t last = found.size() - 1;
        // With A, B, C the first pass compares B and C. If C wins, B is erased and A meets C next;
        // otherwise C is popped and A meets B. Each pass removes one entry, so the loop ends.
        if (CompareFieldMarkings(*m_data, *found[last - 1], *found[last]) < 0) {
            found.erase(found.begin() + static_cast<ptrdiff_t>(last - 1));
        } else {
            found.pop_back();
        }
    }
    if (found.empty()) {
        // Null is an ordinary result: no type was added, or no finder succeeded.
        return nullptr;
    }
    return new CLineMarkingInfoImpl(found.front());
}

Vtrl::CPtr<IImage> CLineMarkingProcessorImpl::EraseLines(const CLineMarkingInfoImpl& info) const
{
    const Vtrl::CPtr<CFieldMarkingDescription>& description = info.GetDescription();
    Vtrl::CheckInternal(description != nullptr);
    Vtrl::CheckInternal(m_data != nullptr);
    // Works on the slant-free image, in whose coordinates the rectangles were found. An info moved
    // by Offset is erased at its moved position.
    CSeparatorsEraser eraser(m_data->GetImage(), description->GetMarkingRects(), description->GetHorizontalWidth(),
                             description->GetVerticalWidth());
    return eraser.Erase();
}

Vtrl::CPtr<IImage> CLineMarkingProcessorImpl::EraseMarkingLines(const Vtrl::CPtr<ILineMarkingInfo>& info)
{
    return EraseLines(*Vtrl::CheckedCast<CLineMarkingInfoImpl>(info.Get()));
}

void CLineMarkingProcessorImpl::EvaluateMarking(const Vtrl::CPtr<ILineMarkingInfo>& info, int32_t (&values)[2])
{
    const CLineMarkingInfoImpl& impl = *Vtrl::CheckedCast<CLineMarkingInfoImpl>(info.Get());
    const Vtrl::CPtr<IImage> erased = EraseLines(impl);
    // Counted after the erasing, so it relies on the eraser leaving the source image unchanged.
    // The minimum of 1 keeps a blank image from dividing by zero; its kept share is then 0.
    const int64_t before = std::max<int64_t>(1, CountBWImagePixels(m_data->GetImage()));
    const int64_t kept = CountBWImagePixels(erased) * 100 / before;
    // round(100 score / weight), halves up, from exact terms: |score| <= weight, both in 64 bits.
    const CFieldMarkingDescription& description = *impl.GetDescription();
    const TScoreWide score = ScoreFieldMarking(*m_data, description);
    const TScoreWide weight = std::max<int64_t>(1, GetFieldMarkingWeight(description));
    // floor((200 s + w) / 2w) equals floor(100 s / w + 1/2). A score of 2000 with weight 30000
    // gives 430000 / 60000, so 7 for 6.67.
    const TScoreWide numerator = 200 * score + weight;
    const TScoreWide denominator = 2 * weight;
    TScoreWide confidence = numerator / denominator;
    // C++ division truncates towards zero, but the formula needs the floor. A score of -2000 with
    // weight 30000 gives -370000 / 60000 = -6 with a remainder, corrected to -7.
    if (numerator % denominator != 0 && numerator < 0) {
        --confidence;
    }
    values[0] = static_cast<int32_t>(confidence);
    values[1] = static_cast<int32_t>(kept);
}

} // namespace Image
