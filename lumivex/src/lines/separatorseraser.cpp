// The separators eraser, and Image::CSeparatorsConnectedArea: the line-fit sums of a connected area
// and its skew.
#include "lines/separatorseraser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// The degrees of a radian, as the skew finders convert.
constexpr double DegreesPerRadian = 57.29577951308232;
// CalculateSkew refuses an area whose fitted line leans more than this to either side.
constexpr double MaxSkewDegrees = 10;
// The least share of the fitted band, box diagonal times spread, that the pixels of an area must
// fill.
constexpr double MinFill = 0.4;

// Σ x² for x in [0, n).
int64_t SquaresBelow(int64_t n)
{
    // For n = 4 this is 3 * 4 * 7 / 6 = 14, the sum 0 + 1 + 4 + 9.
    return n <= 0 ? 0 : (n - 1) * n * (2 * n - 1) / 6;
}

} // namespace

int64_t SumOfSquares(int32_t start, int32_t end)
{
    // The end is exclusive: 2 to 5 gives 30 - 1 = 29, which is 4 + 9 + 16. It holds for start >=
    // 0, because SquaresBelow gives 0 for negative bounds.
    return SquaresBelow(end) - SquaresBelow(start);
}

void CSeparatorsConnectedArea::operator delete(CSeparatorsConnectedArea* area, std::destroying_delete_t)
{
    // A destroying delete receives the object still alive and has to run the destructor itself, so
    // the pool must be read before that. A null pool means the memory goes back to the global
    // heap.
    Vtrl::CBlockManager* const pool = area->m_pool;
    area->~CSeparatorsConnectedArea();
    if (pool != nullptr) {
        pool->Free(area);
    } else {
        ::operator delete(area);
    }
}

void CSeparatorsConnectedArea::AddRun(int32_t y, int32_t start, int32_t end)
{
    CConnectedAreaBase::AddRun(y, start, end);
    // The run is half-open, and its sums come from closed formulas without visiting pixels. For y
    // = 3 and columns 2 to 5 the length is 3, the x sum 3 * 6 / 2 = 9, and SumXY grows by 27.
    const int64_t length = end - start;
    // (end - start) and (start + end - 1) differ by 2 start - 1, so one of them is even.
    const int64_t xSum = length * (int64_t{start} + end - 1) / 2;
    SumX += xSum;
    SumY += length * y;
    SumXX += SumOfSquares(start, end);
    SumXY += xSum * y;
    SumYY += length * y * y;
}

void CSeparatorsConnectedArea::Absorb(const CSeparatorsConnectedArea& other)
{
    CConnectedAreaBase::Absorb(other);
    // All five are plain sums over pixels, so adding them gives the same totals as if the runs of
    // both areas had been added to one.
    SumX += other.SumX;
    SumY += other.SumY;
    SumXX += other.SumXX;
    SumXY += other.SumXY;
    SumYY += other.SumYY;
}

// Fits y as a straight line in x from the moment sums, then judges the area by lean and fill. The
// outputs count only when it returns true: on a refusal the angle may already be written while the
// spread is not.
bool CSeparatorsConnectedArea::CalculateSkew(double& angleDegrees, double& spread) const
{
    if (PixelCount <= 0) {
        return false;
    }
    const double n = PixelCount;
    const double mx = static_cast<double>(SumX) / n;
    const double vx = static_cast<double>(SumXX) / n - mx * mx;
    // An area one column wide has no spread in x and would divide by zero below; the negated form
    // turns away a NaN as well.
    if (!(vx > 0)) {
        return false;
    }
    const double my = static_cast<double>(SumY) / n;
    const double cxy = static_cast<double>(SumXY) / n - my * mx;
    const double slope = std::round(cxy / vx * 10000) / 10000;
    const double angleRadians = std::atan(slope);
    angleDegrees = angleRadians * DegreesPerRadian;
    if (std::fabs(angleDegrees) > MaxSkewDegrees) {
        return false;
    }
    // The variance of y about the line, turned across the line; a filled band of thickness t has
    // the variance t² / 12.
    const double residual = static_cast<double>(SumYY) / n - my * my - cxy * cxy / vx;
    const double cosine = std::cos(angleRadians);
    // The rows of a band t pixels thick have the variance (t² - 1) / 12, so times 12 plus 1 gives
    // t² back: three full rows have 2/3, hence 9 and a spread of 3. The clamp catches a residual
    // that rounding pushed below zero, and the 1 keeps the spread at 1 or more.
    spread = std::sqrt(std::fmax(residual, 0.0) * 12 * cosine * cosine + 1);
    const double width = static_cast<double>(Rect.right) - Rect.left;
    const double height = static_cast<double>(Rect.bottom) - Rect.top;
    // A full bar of 100 x 3 has 300 pixels against about 100.04 * 3 and comes close to 1. With the
    // same box and spread but only 100 pixels the share is about 0.33, and the area is refused.
    return n / (std::sqrt(width * width + height * height) * spread) >= MinFill;
}

// --- The eraser ----------------------------------------------------------------------------------

namespace {

// How far a stroke leaves the strip on one side, as a crossing code.
int32_t CrossingCode(int64_t distance)
{
    // Distances 0 and 1 do not count as a crossing, 2 to 4 are near, 5 and more are far.
    return distance > 4 ? CROSSING_FAR : distance < 2 ? CROSSING_NONE : CROSSING_NEAR;
}

// The strip's codes and measured bounds, row by row: every stroke touching [left, right] lowers the
// left bound to its start and raises the right bound to its end.
void MeasureStripRows(IRLEImageWriter& writer, const Vtrl::CRect& strip, CStripRows& rows)
{
    const size_t count = static_cast<size_t>(strip.bottom - strip.top);
    rows.LeftCodes.assign(count, CROSSING_NONE);
    rows.RightCodes.assign(count, CROSSING_NONE);
    rows.LeftBounds.assign(count, strip.left);
    rows.RightBounds.assign(count, strip.right);
    for (size_t i = 0; i < count; ++i) {
        const int32_t y = strip.top + static_cast<int32_t>(i);
        const CRleStroke* stroke = writer.LockLine(y);
        // Ends are exclusive, so a stroke that starts at strip.right or ends at strip.left merely
        // touches the strip; such strokes are measured too.
        for (; !IsRleTerminator(*stroke) && stroke->Start <= strip.right; ++stroke) {
            if (stroke->End < strip.left) {
                continue;
            }
            if (stroke->Start < strip.left) {
                rows.LeftCodes[i] = CrossingCode(int64_t{strip.left} - stroke->Start);
            }
            if (stroke->End > strip.right) {
                rows.RightCodes[i] = CrossingCode(int64_t{stroke->End} - strip.right);
            }
            // For a strip of columns 100 to 110, a stroke 90 to 105 gives a far code on the left
            // and lowers the left bound to 90. ComputeEraseBounds takes the bound back where the
            // crossing is far.
            rows.LeftBounds[i] = std::min<int32_t>(rows.LeftBounds[i], stroke->Start);
            rows.RightBounds[i] = std::max<int32_t>(rows.RightBounds[i], stroke->End);
        }
        writer.UnlockLine(y);
    }
}

// from + (to - from) (r - r0) / (r1 - r0), rounded half away from zero (r0 < r1).
int32_t Diagonal(int64_t from, int64_t to, int64_t r, int64_t r0, int64_t r1)
{
    // One division at the end, so rounding happens once: from 10 to 20 over rows 0 to 4, row 1
    // gives 50 / 4 = 12.5 and thus 13.
    return static_cast<int32_t>(Tolvar::DivRoundHalfAway(from * (r1 - r0) + (r - r0) * (to - from), r1 - r0));
}

// The bounds of the rows where a stroke entering on the left (rows [a1, a2]) leaves on the right
// (rows [b1, b2]).
void BendAlongCrossing(int32_t left, int32_t right, const CCrossingZone& entering, const CCrossingZone& leaving,
                       CStripRows& rows)
{
    const int32_t a1 = entering.First, a2 = entering.Last;
    const int32_t b1 = leaving.First, b2 = leaving.Last;
    std::vector<int32_t>& lb = rows.LeftBounds;
    std::vector<int32_t>& rb = rows.RightBounds;
    // The line from (left, a1) to (right, b1) is the upper edge of the crossing stroke. If it
    // descends, the stroke lies to the left of that edge, so erasing may begin only at the edge;
    // if it rises, the stroke lies to the right and erasing must end there. Max and min can only
    // narrow the span to erase.
    if (a1 < b1) {
        for (int32_t r = a1; r <= b1; ++r) {
            lb[size_t(r)] = std::max(lb[size_t(r)], Diagonal(left, right, r, a1, b1));
        }
    } else if (b1 < a1) {
        for (int32_t r = b1; r <= a1; ++r) {
            rb[size_t(r)] = std::min(rb[size_t(r)], Diagonal(right, left, r, b1, a1));
        }
    }
    // Where the stroke is present on both sides the bounds are set crosswise, and with the left
    // bound beyond the right one EraseStrokesBetween keeps every stroke of the row.
    for (int32_t r = std::max(a1, b1), end = std::min(a2, b2); r <= end; ++r) {
        lb[size_t(r)] = right;
        rb[size_t(r)] = left;
    }
    // The lower edge from a2 to b2 is handled the same way with the sides exchanged, because the
    // stroke now lies above the edge.
    if (a2 < b2) {
        for (int32_t r = a2; r <= b2; ++r) {
            rb[size_t(r)] = std::min(rb[size_t(r)], Diagonal(left, right, r, a2, b2));
        }
    } else if (b2 < a2) {
        for (int32_t r = b2; r <= a2; ++r) {
            lb[size_t(r)] = std::max(lb[size_t(r)], Diagonal(right, left, r, b2, a2));
        }
    }
}

Vtrl::CRect Transposed(const Vtrl::CRect& rect)
{
    // Rows and columns change places, and the half-open ends stay half-open.
    return {rect.top, rect.left, rect.bottom, rect.right};
}

int32_t HeightOf(const Vtrl::CPtr<IImage>& image)
{
    return image->GetImageInfo()->GetHeight();
}

Vtrl::CPtr<IImage> CopyToMemory(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageServices> services = Vtrl::CreateObject<IImageServices>(u"Image.ImageServices");
    return services->CopyImageToMemory(image, 4);
}

} // namespace

// Walks the rows once and joins neighbouring crossings into zones. A single row without a crossing
// does not end a zone; two in a row do, or the end of the strip.
CCrossingZones GroupCrossingRows(const std::vector<int32_t>& codes)
{
    CCrossingZones zones;
    const size_t count = codes.size();
    size_t i = 0;
    while (i < count) {
        if (codes[i] == CROSSING_NONE) {
            ++i;
            continue;
        }
        Vtrl::CheckInternal(codes[i] == CROSSING_FAR || codes[i] == CROSSING_NEAR);
        bool far = codes[i] == CROSSING_FAR;
        size_t last = count - 1;
        for (size_t k = i + 1; k < count; ++k) {
            if (codes[k] == CROSSING_NONE && k + 1 < count && codes[k + 1] == CROSSING_NONE) {
                // The first of the two empty rows still belongs to the zone. The codes none, far,
                // none, near, none, none give one zone from row 1 to row 4, and it is far.
                last = k;
                break;
            }
            far = far || codes[k] == CROSSING_FAR;
        }
        // One far row makes the whole zone far; otherwise it keeps the near code of its first row.
        zones.push_back({static_cast<int32_t>(i), static_cast<int32_t>(last), far ? CROSSING_FAR : codes[i]});
        i = last + 1;
    }
    return zones;
}

// Turns the measured bounds into the ones to erase by, in two steps: far zones get their bounds
// pulled back to the strip, then pairs of far zones are bent along the stroke that joins them. The
// order matters, since the bending narrows the bounds set before it.
void ComputeEraseBounds(int32_t left, int32_t right, CStripRows& rows)
{
    const size_t count = rows.LeftCodes.size();
    Vtrl::CheckInternal(rows.RightCodes.size() == count && rows.LeftBounds.size() == count &&
                        rows.RightBounds.size() == count);
    const CCrossingZones leftZones = GroupCrossingRows(rows.LeftCodes);
    const CCrossingZones rightZones = GroupCrossingRows(rows.RightCodes);
    for (const CCrossingZone& zone : leftZones) {
        if (zone.Code == CROSSING_FAR) {
            // A measured bound of 90 for a strip starting at 100 would erase the whole stroke; 101
            // keeps what lies outside the strip plus one column. Near zones keep their measured
            // bounds, so their short overhang goes with the separator.
            std::fill(rows.LeftBounds.begin() + zone.First, rows.LeftBounds.begin() + zone.Last + 1, left + 1);
        }
    }
    for (const CCrossingZone& zone : rightZones) {
        if (zone.Code == CROSSING_FAR) {
            std::fill(rows.RightBounds.begin() + zone.First, rows.RightBounds.begin() + zone.Last + 1, right - 1);
        }
    }
    // Each far left zone meets the right zones that overlap it, each right zone once.
    size_t j = 0;
    for (const CCrossingZone& entering : leftZones) {
        if (entering.Code != CROSSING_FAR) {
            continue;
        }
        // Both lists run in ascending row order, so j only moves forward and zones that end above
        // the current one are passed for good.
        while (j < rightZones.size() && rightZones[j].Last < entering.First) {
            ++j;
        }
        for (; j < rightZones.size() && rightZones[j].First <= entering.Last; ++j) {
            if (rightZones[j].Code == CROSSING_FAR) {
                BendAlongCrossing(left, right, entering, rightZones[j], rows);
            }
        }
    }
}

void EraseStrokesBetween(CRleStroke* line, int32_t left, int32_t right)
{
    // Writes back into the line being read. Each stroke yields at most one, so the write position
    // cannot overtake the reading, and there is room for the terminator.
    CRleStroke* out = line;
    for (const CRleStroke* stroke = line; !IsRleTerminator(*stroke); ++stroke) {
        const int32_t s = stroke->Start;
        const int32_t e = stroke->End;
        // With bounds 10 and 20, strokes that miss the span stay, 5 to 12 becomes 5 to 10, 18 to
        // 30 becomes 20 to 30, 12 to 15 disappears, and 4 to 40 stays whole because it passes
        // through on both sides.
        if (e <= left || s >= right) {
            *out++ = *stroke;
        } else if (e - s < 2) {
            continue;
        } else if (s < left) {
            *out++ = e > right ? *stroke : CRleStroke{stroke->Start, static_cast<int16_t>(left)};
        } else if (e > right) {
            *out++ = {static_cast<int16_t>(right), stroke->End};
        }
    }
    *out = RleTerminator;
}

void EraseStrip(IRLEImageWriter& writer, int32_t height, const Vtrl::CRect& strip)
{
    if (strip.IsEmpty()) {
        return;
    }
    // Rows past the image's last one are refused; a strip ending at the last row is the usual case.
    Vtrl::CheckInternal(strip.top >= 0 && strip.bottom <= height);
    CStripRows rows;
    // The strip is measured completely before a row is changed: zones reach across rows, so the
    // bounds of one row depend on the rows round it.
    MeasureStripRows(writer, strip, rows);
    ComputeEraseBounds(strip.left, strip.right, rows);
    Vtrl::CheckInternal(rows.LeftBounds.size() == static_cast<size_t>(strip.Height()));
    Vtrl::CheckInternal(rows.RightBounds.size() == static_cast<size_t>(strip.Height()));
    for (int32_t i = 0; i < strip.Height(); ++i) {
        const int32_t y = strip.top + i;
        EraseStrokesBetween(writer.LockLine(y), rows.LeftBounds[size_t(i)], rows.RightBounds[size_t(i)]);
        writer.UnlockLine(y);
    }
}

bool IsRemnant(const Vtrl::CRect& area, const CMarkingRect& mark, int32_t horizontalWidth, int32_t verticalWidth)
{
    const Vtrl::CRect& m = mark.Rect;
    // The reach within which an area counts as belonging to the mark: the mark's thickness, but at
    // least 5 pixels.
    const int64_t h = std::max<int64_t>(5, std::min<int64_t>(int64_t{m.right} - m.left, int64_t{m.bottom} - m.top));
    const int64_t width = int64_t{area.right} - area.left;
    const int64_t height = int64_t{area.bottom} - area.top;
    const auto distance = [](int64_t aStart, int64_t aEnd, int64_t mStart, int64_t mEnd) -> int64_t {
        // The gap between two half-open intervals, 0 when they touch or overlap.
        return aStart >= mEnd ? aStart - mEnd : mStart >= aEnd ? mStart - aEnd : 0;
    };
    // A speck no larger than twice the given widths needs only to lie near the mark on both axes;
    // the mark's kind plays no part.
    if (2 * int64_t{horizontalWidth} >= width && 2 * int64_t{verticalWidth} >= height &&
        distance(area.left, area.right, m.left, m.right) <= h &&
        distance(area.top, area.bottom, m.top, m.bottom) <= h) {
        return true;
    }
    // A flat area has to lie within the mark's columns, give or take h, and border on its upper or
    // lower side. For a mark with rows 50 to 53, h is 5, so an area ending at row 47 is 3 away and
    // qualifies, unless the kind flag rules that side out.
    if (height < int64_t{horizontalWidth} + 8 && area.left > m.left - h && area.right < m.right + h) {
        if ((mark.Kind & KIND_LOWER_MISSING) == 0 && std::abs(int64_t{area.bottom} - m.top) < h) {
            return true;
        }
        if ((mark.Kind & KIND_UPPER_LINE) == 0 && std::abs(int64_t{area.top} - m.bottom) < h) {
            return true;
        }
    }
    // The same test with the axes exchanged, for narrow areas beside the left or right side of a
    // mark.
    if (width < int64_t{verticalWidth} + 8 && area.top > m.top - h && area.bottom < m.bottom + h) {
        if ((mark.Kind & KIND_RIGHT_SIDE) == 0 && std::abs(int64_t{area.right} - m.left) < h) {
            return true;
        }
        if ((mark.Kind & KIND_LEFT_SIDE) == 0 && std::abs(int64_t{area.left} - m.right) < h) {
            return true;
        }
    }
    return false;
}

CSeparatorsEraser::CSeparatorsEraser(const Vtrl::CPtr<IImage>& image, const CMarkingRects& rects,
                                     int32_t horizontalWidth, int32_t verticalWidth)
    : m_image(image), m_rects(rects), m_horizontalWidth(horizontalWidth), m_verticalWidth(verticalWidth)
{
    // The erasing rewrites run-length strokes, so other image types are refused; null is tested
    // before the type is read.
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == ICT_RLE);
}

Vtrl::CPtr<IImage> CSeparatorsEraser::Erase()
{
    // The steps work on a memory copy held in m_result. The remnants come last because they are
    // looked for in what the two strip passes leave behind.
    m_result = CopyToMemory(m_image);
    EraseHorizontalRects();
    EraseVerticalRects();
    EraseRemnants();
    return m_result;
}

void CSeparatorsEraser::EraseHorizontalRects()
{
    // Without a horizontal part the two transpositions and copies are saved. A square part counts
    // as horizontal here, and EraseVerticalRects leaves it out.
    const bool any = std::any_of(m_rects.begin(), m_rects.end(), [](const CMarkingRect& part) {
        return !part.Rect.IsEmpty() && part.Rect.Width() >= part.Rect.Height();
    });
    if (!any) {
        return;
    }
    // A transposition is computed lazily and its lines may be computed again from the source when
    // memory runs short, which would undo the erasing: the rows are rewritten in a memory copy.
    const Vtrl::CPtr<IImage> transposed = TransposeBWImage(m_result);
    Vtrl::CheckInternal(transposed != nullptr);
    const Vtrl::CPtr<IImage> strips = CopyToMemory(transposed);
    {
        // The block ends the writer's life before the strips are read again for the transposition
        // back.
        const int32_t height = HeightOf(strips);
        const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(strips);
        for (const CMarkingRect& part : m_rects) {
            if (!part.Rect.IsEmpty() && part.Rect.Width() >= part.Rect.Height()) {
                // In the transposed image a horizontal separator stands upright, so the same
                // row-wise EraseStrip serves both directions.
                EraseStrip(*writer, height, Transposed(part.Rect));
            }
        }
    }
    const Vtrl::CPtr<IImage> back = TransposeBWImage(strips);
    Vtrl::CheckInternal(back != nullptr);
    // Copied once more because the later passes write into m_result, and a transposition is not a
    // lasting place for changes.
    m_result = CopyToMemory(back);
}

void CSeparatorsEraser::EraseVerticalRects()
{
    const int32_t height = HeightOf(m_result);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(m_result);
    for (const CMarkingRect& part : m_rects) {
        // The exact opposite of the horizontal test, so no part is erased twice. Empty parts that
        // get through are dropped by EraseStrip.
        if (part.Rect.Width() < part.Rect.Height()) {
            EraseStrip(*writer, height, part.Rect);
        }
    }
}

void CSeparatorsEraser::EraseRemnants()
{
    std::vector<Vtrl::CRect> remnants;
    {
        Vtrl::CTree<CConnectedArea> areas;
        // Declared after the tree and so destroyed before it: the areas are deleted on every way
        // out of the block, exceptions included.
        struct CAreasOwner {
            Vtrl::CTree<CConnectedArea>& Tree;
            ~CAreasOwner() { Tree.DeleteAllChildren(); }
        } owner{areas};
        const Vtrl::CPtr<IImageInfo> info = m_result->GetImageInfo();
        const int32_t height = info->GetHeight();
        {
            // Builder and reader live only in this block, so the areas are walked after both are
            // gone.
            CConnectedAreasBuilder<CConnectedArea> builder(areas, info->GetWidth());
            const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(m_result);
            for (int32_t y = 0; y < height; ++y) {
                builder.AddLine(reader->LockLine(y));
                reader->UnlockLine(y);
            }
        }
        const int64_t tallEnough = int64_t{m_horizontalWidth} + 8;
        const int64_t wideEnough = int64_t{m_verticalWidth} + 8;
        for (const CConnectedArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
            const Vtrl::CRect& rect = area->Rect;
            // This skip comes before IsRemnant and overrides its speck test too: with both widths
            // 20 an area of 30 x 30 is passed over, although it is within twice the widths.
            if (rect.Height() >= tallEnough && rect.Width() >= wideEnough) {
                continue;
            }
            for (const CMarkingRect& part : m_rects) {
                if (IsRemnant(rect, part, m_horizontalWidth, m_verticalWidth)) {
                    // The rectangle is copied because the areas are deleted before the erasing
                    // starts. One matching mark is enough, and the break keeps the area from being
                    // listed again.
                    remnants.push_back(rect);
                    break;
                }
            }
        }
    }
    if (remnants.empty()) {
        return;
    }
    const int32_t height = HeightOf(m_result);
    const Vtrl::CPtr<IRLEImageWriter> writer = CreateRLEImageWriter(m_result);
    for (const Vtrl::CRect& rect : remnants) {
        // A remnant's box is treated like a separator strip, so a stroke of another area that runs
        // far out of it is kept by the same crossing rules.
        EraseStrip(*writer, height, rect);
    }
}

} // namespace Image
