// The frame finder: line pieces along a fitted edge, the band search, the four candidate lists and
// the choice of the best combination.
//
// Coordinates: vertical sides are searched in the field image data itself, horizontal lines in its
// transposed data, where the search rectangle (from, 0, to, width) covers the image rows
// [from, to) and every image column. A line leaves its searcher transposed back, so every line the
// finder holds is in image coordinates; its quality is measured where it was searched.
//
// The choice scores up to 4 x 4 x 17 x 17 quadruples; every candidate's quality is measured once
// before (a quality depends on the line's bounds alone, so sides found again for another pair of
// lines are not measured twice), and a quadruple costs only its corner arithmetic.
#include "lines/framefieldmarkingfinder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "Vtrl/errors.h"
#include "tolvar/numeric.h"

namespace Image {

namespace {

// Wide enough for n * sum(xy): with int32 coordinates and an int32 count, the product stays below
// about 2^124. 64 bits would already overflow on the sum of a few large products.
__extension__ typedef __int128 TFitWide;

// The side numbers are also shift counts: AddLineCandidates passes 1 << side as the kind of a
// missing area, 2 for the lower side and 8 for the upper. Renumbering them changes the kinds
// reported there.
constexpr int32_t LowerSide = 1;
constexpr int32_t UpperSide = 3;

// Types accepted here get both bands of lines and both sides searched. For any other type
// CollectCandidates returns before the side search.
bool IsFrameType(int32_t type)
{
    return type == 2 || type == 11 || type == 13 || type == 14;
}

// Types 1 and 12 have a lower line but no frame, so their single line is searched over the whole
// height instead of below the mean row.
bool HasLowerLine(int32_t type)
{
    return IsFrameType(type) || type == 1 || type == 12;
}

// Swapping the axes is its own inverse, so the same function takes pieces out to image coordinates
// and takes a line's bounds back to the transposed data for measuring.
Vtrl::CRect Transposed(const Vtrl::CRect& rect)
{
    return {rect.top, rect.left, rect.bottom, rect.right};
}

// The check guarantees a positive width and height, which CornerPenalty needs because it divides
// by the shorter of two such lengths. The reference points into the line and lives no longer than
// it does.
const Vtrl::CRect& BoundsOf(const CMarkingLine* line)
{
    Vtrl::CheckInternal(!line->GetBounds().IsEmpty());
    return line->GetBounds();
}

// 2 (|dx| + |dy|) / length: how far a side's end misses a line's end, relative to the shorter.
double CornerPenalty(int64_t dx, int64_t dy, int64_t length)
{
    Vtrl::CheckInternal(length > 0);
    // A side that misses the line's end by 3 columns and 1 row, where the shorter of the two is
    // 200 long, costs 2 * 4 / 200 = 0.04.
    return 2.0 * static_cast<double>(std::abs(dx) + std::abs(dy)) / static_cast<double>(length);
}

// A measured quality of 85 costs 0.15. A null line is charged as if it had absentQuality, so 10
// costs 0.9 and 0 costs the full 1.0.
double QualityPenalty(const CMarkingLine* line, int32_t quality, int32_t absentQuality)
{
    return (100 - (line != nullptr ? quality : absentQuality)) * 0.01;
}

// The first and the last run of columns at or above half the strongest column of the whole
// image: what the comb candidate finder gives on the whole image, whose cut-out would be a copy
// of the image with the same column profile, taken from that profile without the copy. False
// when there is no such column.
bool FindStrongColumnRuns(const CFieldProfile& profile, CCandidate& firstRun, CCandidate& lastRun)
{
    const int32_t size = profile.GetSize();
    // The size test keeps max_element's end iterator from being dereferenced on an empty profile.
    // Halving truncates, so a maximum of 9 gives a threshold of 4.
    const int32_t threshold = size == 0 ? 0 : *std::max_element(profile.begin(), profile.end()) / 2;
    int32_t first = 0;
    while (first < size && profile[first] < threshold) {
        ++first;
    }
    if (first == size) {
        return false;
    }
    int32_t end = first;
    while (end < size && profile[end] >= threshold) {
        ++end;
    }
    firstRun = {first, end - 1, 1};
    int32_t last = size - 1;
    // This loop needs no lower bound: the scan from the left has already found a column at or
    // above the threshold, so it stops there at the latest. When there is a single run, both
    // results describe that run.
    while (profile[last] < threshold) {
        --last;
    }
    int32_t start = last;
    while (start > 0 && profile[start - 1] >= threshold) {
        --start;
    }
    lastRun = {start, last, 1};
    return true;
}

} // namespace

// --- Line fit and pieces -------------------------------------------------------------------------

CLineFit FitLineToPoints(const Vtrl::CPoint* points, int32_t count)
{
    // Fits x as a function of y, since the edges run along the rows and a vertical edge would have
    // no finite slope the other way round. Points (10,0), (11,1), (12,2) give nSxy = 6 and nSyy =
    // 6, so slope 1 and intercept 11 - 1 * 1 = 10.
    Vtrl::CheckInternal(count > 0);
    // n Sxy = n sum(xy) - sum(x) sum(y) and n Syy likewise, exact in 128 bits for any int32 points.
    TFitWide sumX = 0, sumY = 0, sumXY = 0, sumYY = 0;
    for (int32_t i = 0; i < count; ++i) {
        const TFitWide x = points[i].x;
        const TFitWide y = points[i].y;
        sumX += x;
        sumY += y;
        sumXY += x * y;
        sumYY += y * y;
    }
    const TFitWide n = count;
    const TFitWide nSxy = n * sumXY - sumX * sumY;
    const TFitWide nSyy = n * sumYY - sumY * sumY;
    const double meanX = static_cast<double>(sumX) / static_cast<double>(count);
    const double meanY = static_cast<double>(sumY) / static_cast<double>(count);
    // Zero means that all points share one row, so no slope exists and dividing would fail. The
    // value returned here is the mean row, not a column; callers must look at Kind before using
    // it, as BuildLinePieces does.
    if (nSyy == 0) {
        return {meanY, 0, LINE_FIT_DEGENERATE};
    }
    // The comparison is exact because the sums are integers, so an edge without any trend gets the
    // mean column and no rounding noise in its slope.
    if (nSxy == 0) {
        return {meanX, 0, LINE_FIT_CONSTANT};
    }
    const double slope = static_cast<double>(nSxy) / static_cast<double>(nSyy);
    return {meanX - slope * meanY, slope, LINE_FIT_SLOPED};
}

// Turns per-row extents into rectangles that follow a fitted edge. Entry i of mins and maxs
// belongs to row firstRow + i, and startEdge picks which of the two ends is fitted. Pieces are
// appended to the array, and thickness can be set even when the result is false.
bool BuildLinePieces(const Vtrl::CRect& rect, const std::vector<int32_t>& mins, const std::vector<int32_t>& maxs,
                     int32_t firstRow, bool startEdge, int32_t& thickness, Vtrl::CArray<Vtrl::CRect>& pieces)
{
    Vtrl::CheckInternal(mins.size() == maxs.size());
    std::vector<Vtrl::CPoint> points;
    std::vector<int32_t> widths;
    for (size_t i = 0; i < mins.size(); ++i) {
        // Rows whose extent is empty or a single column are left out of both the fit and the
        // thickness. The extents are inclusive, hence the + 1 in the width.
        if (mins[i] < maxs[i]) {
            points.push_back({startEdge ? mins[i] : maxs[i], firstRow + static_cast<int32_t>(i)});
            widths.push_back(maxs[i] - mins[i] + 1);
        }
    }
    if (points.empty()) {
        return false;
    }
    // The median keeps a few rows widened by crossing strokes from inflating the thickness. For an
    // even count it is the upper middle value: widths 2, 3, 3, 9 give 3.
    std::nth_element(widths.begin(), widths.begin() + static_cast<ptrdiff_t>(widths.size() / 2), widths.end());
    const int32_t median = widths[widths.size() / 2];
    Vtrl::CheckInternal(median >= 0);
    thickness = std::min(median, rect.Width());

    const CLineFit fit = FitLineToPoints(points.data(), static_cast<int32_t>(points.size()));
    // All usable rows coincide, so there is no direction to lay pieces along.
    if (fit.Kind == LINE_FIT_DEGENERATE) {
        return false;
    }
    const int32_t y1 = points.front().y;
    const int32_t y2 = points.back().y;
    int32_t rows = y2 - y1 + 1;
    if (fit.Kind == LINE_FIT_SLOPED) {
        // Cut where the edge would drift by a pixel within a piece.
        const double drift = std::abs(fit.Slope) * (y2 - y1);
        // With slope 0.02 from row 0 to row 100 the drift is 2, so the 101 rows are cut to 101 / 3
        // = 33 per piece and each piece drifts about 0.66 columns. Below half a column the line
        // stays in one piece.
        if (drift >= 0.5) {
            rows = std::min(rows, static_cast<int32_t>(rows / (drift + 1)));
        }
    }
    // A slope above 1 can bring rows down to 0, and with a step of 0 the loop below would never
    // end.
    const int32_t step = std::max(1, rows);
    const double left = rect.left;
    const double right = rect.right;
    const int32_t before = pieces.GetSize();
    // y is 64 bits wide so that y + step cannot overflow near the end of the int32 range.
    for (int64_t y = y1; y < y2; y += step) {
        const double x = fit.Kind == LINE_FIT_CONSTANT ? fit.Intercept : fit.Intercept + fit.Slope * y;
        // The edge is taken at the piece's top row and the span is rounded outwards: a starting
        // edge at 10.3 with thickness 3 covers [10, 14). Clamping happens in double, so by the
        // time to > from holds both values lie within the rectangle and the casts below are in
        // range.
        const double from = std::max(left, std::floor(startEdge ? x : x - thickness));
        const double to = std::min(right, std::ceil(startEdge ? x + thickness : x));
        const int64_t top = std::max<int64_t>(y, rect.top);
        const int64_t bottom = std::min<int64_t>({y + step, y2, rect.bottom});
        if (to > from && bottom > top) {
            pieces.Add({static_cast<int32_t>(from), static_cast<int32_t>(top), static_cast<int32_t>(to),
                        static_cast<int32_t>(bottom)});
        }
    }
    // Compared with the count on entry, because the array may have held pieces before.
    return pieces.GetSize() > before;
}

// --- CLineSearcher -------------------------------------------------------------------------------

CLineSearcher::CLineSearcher(const Vtrl::CPtr<CFieldMarkingImageData>& data, const Vtrl::CRect& rect, bool startEdge,
                             int32_t threshold)
    : m_rect(rect), m_data(data), m_startEdge(startEdge), m_threshold(threshold)
{
    Vtrl::CheckInternal(data != nullptr);
}

// Finds the strongest column of the rectangle, widens it to a narrow band and builds pieces from
// the row extents in that band. It must succeed before MakeLine is called. Old pieces are dropped
// first, so a failed search leaves none behind.
bool CLineSearcher::Search()
{
    m_pieces.DeleteAll();
    const CFieldProfile& profile = m_data->GetColumnProfile();
    const int32_t length = profile.GetSize();
    int32_t peak = -1;
    int32_t peakValue = 0;
    // Only the columns are limited to the rectangle here; the profile belongs to the image data as
    // a whole, and the rectangle's rows come in with GetRowExtents below. On equal values the
    // leftmost column wins.
    for (int32_t x = std::max(0, m_rect.left), end = std::min(length, m_rect.right); x < end; ++x) {
        if (profile[x] > peakValue) {
            peakValue = profile[x];
            peak = x;
        }
    }
    // The peak has to exceed the threshold, not just reach it. With a threshold of 0 a column
    // without any black still fails, because peakValue starts at 0.
    if (peak == -1 || peakValue <= m_threshold) {
        return false;
    }
    // Widens the peak by at most three columns to the left, and may stop on the first column below
    // the threshold. With threshold 50 and columns 38 to 42 holding 20, 60, 90, 70, 10, the peak
    // is 40, first becomes 38 and end becomes 42, which is exclusive. The band may leave m_rect;
    // BuildLinePieces clips the pieces to it.
    int32_t first = peak;
    for (int32_t steps = 0; first > 0 && profile[first] >= m_threshold && steps < 3; ++steps) {
        --first;
    }
    int32_t end = peak;
    while (end < length && profile[end] >= m_threshold && end - peak < 3) {
        ++end;
    }
    std::vector<int32_t> mins, maxs;
    if (!m_data->GetRowExtents({first, m_rect.top, end, m_rect.bottom}, mins, maxs)) {
        return false;
    }
    return BuildLinePieces(m_rect, mins, maxs, m_rect.top, m_startEdge, m_thickness, m_pieces);
}

// Builds a new line owned by the caller from the pieces of the last successful search. Pass true
// when the searcher ran on transposed data, so that the line ends up in image coordinates.
Vtrl::CPtrOwner<CMarkingLine> CLineSearcher::MakeLine(bool transpose) const
{
    Vtrl::CheckInternal(!m_pieces.IsEmpty());
    Vtrl::CPtrOwner<CMarkingLine> line(new CMarkingLine(m_thickness));
    for (const Vtrl::CRect& piece : m_pieces) {
        line->AddPiece(transpose ? Transposed(piece) : piece);
    }
    return line;
}

// --- Scoring -------------------------------------------------------------------------------------

double ScoreFrameCombination(const CFrameSides& sides, const CFrameQualities& qualities)
{
    // Adds up to four corner penalties and four quality penalties, and maps a sum of 0 to a score
    // of 1. Four lines of quality 90 that meet exactly cost 0.4 and score 11.6 / 12, about 0.97.
    // Large corner misses can push the score below 0.
    const CMarkingLine* const lower = sides.Lower;
    const CMarkingLine* const upper = sides.Upper;
    const CMarkingLine* const left = sides.Left;
    const CMarkingLine* const right = sides.Right;
    double penalties = 0;
    // A corner is charged only when both of its lines exist; a missing line is paid for once,
    // through its quality penalty.
    if (lower != nullptr && left != nullptr) {
        const Vtrl::CRect& lo = BoundsOf(lower);
        const Vtrl::CRect& le = BoundsOf(left);
        penalties += CornerPenalty(int64_t{le.bottom} - lo.bottom, int64_t{lo.left} - le.left,
                                   std::min(lo.Width(), le.Height()));
    }
    if (lower != nullptr && right != nullptr) {
        const Vtrl::CRect& lo = BoundsOf(lower);
        const Vtrl::CRect& ri = BoundsOf(right);
        penalties += CornerPenalty(int64_t{ri.bottom} - lo.bottom, int64_t{lo.right} - ri.right,
                                   std::min(lo.Width(), ri.Height()));
    }
    if (upper != nullptr && left != nullptr) {
        const Vtrl::CRect& up = BoundsOf(upper);
        const Vtrl::CRect& le = BoundsOf(left);
        penalties +=
            CornerPenalty(int64_t{le.top} - up.top, int64_t{up.left} - le.left, std::min(up.Width(), le.Height()));
    }
    if (upper != nullptr && right != nullptr) {
        const Vtrl::CRect& up = BoundsOf(upper);
        const Vtrl::CRect& ri = BoundsOf(right);
        penalties +=
            CornerPenalty(int64_t{ri.top} - up.top, int64_t{up.right} - ri.right, std::min(up.Width(), ri.Height()));
    }
    // Sides that cross or leave no column between them cannot form a frame. A score of 0 rules the
    // combination out, because ChooseBestCombination takes only scores above 0. The bounds are
    // half-open, so a left side ending at 50 and a right side starting at 50 are rejected too.
    if (left != nullptr && right != nullptr && BoundsOf(left).right >= BoundsOf(right).left) {
        return 0;
    }
    if (upper != nullptr && lower != nullptr && BoundsOf(upper).bottom >= BoundsOf(lower).top) {
        return 0;
    }
    penalties += QualityPenalty(lower, qualities.Lower, 10);
    penalties += QualityPenalty(upper, qualities.Upper, 0);
    penalties += QualityPenalty(left, qualities.Left, 10);
    penalties += QualityPenalty(right, qualities.Right, 10);
    return (12 - penalties) / 12;
}

// --- CFrameCandidateList -------------------------------------------------------------------------

CFrameCandidateList::CFrameCandidateList()
{
    // Entry 0 stands for "no line here", so a combination may leave any side out. It makes a count
    // of 1 mean that nothing was found, and loops over real lines start at 1. Both arrays must
    // grow together, since they share their index.
    m_lines.Add(Vtrl::CPtrOwner<CMarkingLine>());
    m_qualities.Add(0);
}

void CFrameCandidateList::Add(Vtrl::CPtrOwner<CMarkingLine> line)
{
    Vtrl::CheckInternal(line.Get() != nullptr);
    // A placeholder until MeasureCandidateQualities has run; scoring before that would treat the
    // line as worthless.
    m_qualities.Add(0);
    m_lines.Add(std::move(line));
}

void CFrameCandidateList::SetChosenIndex(int32_t index)
{
    // -1 is accepted and means that nothing is chosen, which GetChosen and TakeChosen refuse.
    // Index 0 is a valid choice and stands for no line.
    Vtrl::CheckInternal(index >= -1 && index < m_lines.GetSize());
    m_chosen = index;
}

const CMarkingLine* CFrameCandidateList::GetChosen() const
{
    // A null result means that entry 0 was chosen, so callers have to test for it; the check only
    // catches a choice that was never made.
    Vtrl::CheckInternal(m_chosen != -1);
    return m_lines[m_chosen].Get();
}

Vtrl::CPtrOwner<CMarkingLine> CFrameCandidateList::TakeChosen()
{
    Vtrl::CheckInternal(m_chosen != -1);
    // Ownership leaves the list, so anything still needed from the chosen line through the list
    // has to be read before this call.
    return std::move(m_lines[m_chosen]);
}

// --- CFrameFieldMarkingFinder --------------------------------------------------------------------

CFrameFieldMarkingFinder::CFrameFieldMarkingFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data,
                                                   const CFieldMarkingParams& params)
    : CFieldMarkingFinder(data, params)
{
}

CFrameFieldMarkingFinder::~CFrameFieldMarkingFinder() = default;

// Runs once per finder, as the check enforces. Candidates must be collected before they are
// measured, and measured before they are scored, since the scores use the stored qualities. If no
// lines are taken, the members stay empty and IsTooSmall turns that into false.
bool CFrameFieldMarkingFinder::Find()
{
    Vtrl::CheckInternal(!m_searched);
    m_searched = true;
    CFrameCandidateLists lists;
    CollectCandidates(lists);
    MeasureCandidateQualities(lists);
    if (ChooseBestCombination(lists)) {
        TakeChosenLines(lists);
    }
    return !IsTooSmall();
}

void CFrameFieldMarkingFinder::CollectCandidates(CFrameCandidateLists& lists)
{
    const int32_t type = GetParams().Type;
    const bool frame = IsFrameType(type);
    // A frame is split at its mean black row, with the lower line sought below and the upper line
    // above. Types 1 and 12 use 0, which makes the lower band the whole image. The -1 is never
    // used as a row, because both searches below are skipped for those types.
    const int32_t split = frame ? GetMeanRow() : (type == 1 || type == 12) ? 0 : -1;
    const int32_t maxRowProfile = GetMaxRowProfile();
    const int32_t height = GetImageData()->GetHeight();
    if (HasLowerLine(type) && height - split > 0) {
        AddLineCandidates(lists.Lower, split, height, maxRowProfile, LowerSide);
    }
    if (frame && split > 0) {
        AddLineCandidates(lists.Upper, 0, split, maxRowProfile, UpperSide);
    }
    if (!frame) {
        return;
    }
    const int32_t width = GetImageData()->GetWidth();
    // Each pair of lower and upper candidates, including "no line", gets its own side search,
    // because the lines decide where a side is expected and how tall it should be. The pair is
    // handed over through the chosen indices, which stay on the last pair afterwards until
    // ChooseBestCombination sets them again.
    for (CFrameCandidateList* const sideList : {&lists.Left, &lists.Right}) {
        const bool left = sideList == &lists.Left;
        for (int32_t lower = 0; lower < lists.Lower.GetCount(); ++lower) {
            lists.Lower.SetChosenIndex(lower);
            for (int32_t upper = 0; upper < lists.Upper.GetCount(); ++upper) {
                lists.Upper.SetChosenIndex(upper);
                Vtrl::CPtrOwner<CMarkingLine> side = left ? FindLeftSide(lists) : FindRightSide(lists);
                if (side) {
                    sideList->Add(std::move(side));
                }
            }
        }
        // Only the "no line" entry is present, so no pair of lines led to this side and the whole
        // image is recorded as its missing area.
        if (sideList->GetCount() == 1) {
            AddMissingArea({0, 0, width, height}, width, height, left ? KIND_LEFT_SIDE : KIND_RIGHT_SIDE);
        }
    }
}

void CFrameFieldMarkingFinder::MeasureCandidateQualities(CFrameCandidateLists& lists) const
{
    const Vtrl::CPtr<CFieldMarkingImageData>& data = GetImageData();
    const Vtrl::CPtr<CFieldMarkingImageData>& transposed = data->GetTransposedImageData();
    for (CFrameCandidateList* const list : {&lists.Lower, &lists.Upper, &lists.Left, &lists.Right}) {
        const bool horizontal = list == &lists.Lower || list == &lists.Upper;
        // Going upwards matters: the quality copied from an earlier equal candidate has already
        // been set by the time it is read. When no earlier bounds match, same stops at i and the
        // line is measured.
        for (int32_t i = 1; i < list->GetCount(); ++i) {
            // A side found again for another pair of lines has the same bounds, so the same quality.
            const Vtrl::CRect& bounds = list->GetLine(i)->GetBounds();
            int32_t same = 1;
            while (same < i && list->GetLine(same)->GetBounds() != bounds) {
                ++same;
            }
            // Bounds are in image coordinates, so those of horizontal lines have to be turned back
            // before they are measured in the transposed data.
            list->SetQuality(i, same < i     ? list->GetQuality(same)
                                : horizontal ? MeasureLineQuality(*transposed, Transposed(bounds))
                                             : MeasureLineQuality(*data, bounds));
        }
    }
}

bool CFrameFieldMarkingFinder::ChooseBestCombination(CFrameCandidateLists& lists)
{
    // Lower outermost, right innermost; the first strictly best from 0 wins.
    double best = 0;
    int32_t chosen[4] = {-1, -1, -1, -1};
    int64_t scored = 0;
    for (int32_t lo = 0; lo < lists.Lower.GetCount(); ++lo) {
        for (int32_t up = 0; up < lists.Upper.GetCount(); ++up) {
            for (int32_t le = 0; le < lists.Left.GetCount(); ++le) {
                for (int32_t ri = 0; ri < lists.Right.GetCount(); ++ri) {
                    const CFrameSides sides{lists.Lower.GetLine(lo), lists.Upper.GetLine(up), lists.Left.GetLine(le),
                                            lists.Right.GetLine(ri)};
                    const CFrameQualities qualities{lists.Lower.GetQuality(lo), lists.Upper.GetQuality(up),
                                                    lists.Left.GetQuality(le), lists.Right.GetQuality(ri)};
                    const double score = ScoreFrameCombination(sides, qualities);
                    ++scored;
                    // The combination without any line is scored first, at (12 - 3.7) / 12, about
                    // 0.69, and found lines have to beat it. On a tie the earlier one stays, so a
                    // lone lower line of quality 10 is not taken: it costs the same 0.9 as having
                    // none.
                    if (score > best) {
                        best = score;
                        chosen[0] = lo;
                        chosen[1] = up;
                        chosen[2] = le;
                        chosen[3] = ri;
                    }
                }
            }
        }
    }
    m_combinationsScored = scored;
    if (chosen[0] == -1) {
        return false;
    }
    // TakeChosenLines reads the result through these indices, and the collection has left other
    // values in the lower and upper lists.
    lists.Lower.SetChosenIndex(chosen[0]);
    lists.Upper.SetChosenIndex(chosen[1]);
    lists.Left.SetChosenIndex(chosen[2]);
    lists.Right.SetChosenIndex(chosen[3]);
    return true;
}

void CFrameFieldMarkingFinder::TakeChosenLines(CFrameCandidateLists& lists)
{
    // The thicknesses have to be read before the lines are moved out, since both helpers look at
    // the chosen entries of the lists. Where neither line of a direction was chosen, the width
    // already in the parameters is kept.
    Params().HorizontalWidth = GetHorizontalThickness(lists);
    Params().VerticalWidth = GetVerticalThickness(lists);
    m_lower = lists.Lower.TakeChosen();
    m_upper = lists.Upper.TakeChosen();
    m_left = lists.Left.TakeChosen();
    m_right = lists.Right.TakeChosen();
}

// Measures the inner opening between the lines, with the image border standing in for a missing
// one. It is too small when it is no larger than a line width: a left side ending at 10, a right
// side starting at 14 and a vertical width of 4 fail. Without any line there is no frame at all.
bool CFrameFieldMarkingFinder::IsTooSmall() const
{
    if (!m_lower && !m_upper && !m_left && !m_right) {
        return true;
    }
    const int64_t xl = m_left ? m_left->GetBounds().right : 0;
    const int64_t xr = m_right ? m_right->GetBounds().left : GetImageData()->GetWidth();
    const int64_t yt = m_upper ? m_upper->GetBounds().bottom : 0;
    const int64_t yb = m_lower ? m_lower->GetBounds().top : GetImageData()->GetHeight();
    return GetParams().VerticalWidth >= xr - xl || GetParams().HorizontalWidth >= yb - yt;
}

Vtrl::CPtr<CFieldMarkingDescription> CFrameFieldMarkingFinder::GetDescription() const
{
    Vtrl::CPtr<CFieldMarkingDescription> description = CFieldMarkingFinder::GetDescription();
    CMarkingRects& rects = description->GetMarkingRects();
    // The base class's rectangles are discarded, so the result holds only the rectangles of the
    // four lines found here.
    rects.DeleteAll();
    AppendLineRects(m_lower.Get(), KIND_LOWER_LINE, rects, true);
    AppendLineRects(m_upper.Get(), KIND_UPPER_LINE, rects, true);
    AppendLineRects(m_left.Get(), KIND_LEFT_SIDE, rects, false);
    AppendLineRects(m_right.Get(), KIND_RIGHT_SIDE, rects, false);
    if (m_upper) {
        description->SetUpperLineRect(m_upper->GetBounds());
    }
    if (m_lower) {
        description->SetLowerLineRect(m_lower->GetBounds());
    }
    return description;
}

// --- Line searches -------------------------------------------------------------------------------

Vtrl::CPtrOwner<CMarkingLine> CFrameFieldMarkingFinder::FindHorizontalLine(int32_t from, int32_t to,
                                                                           int32_t maxRowProfile, int32_t side) const
{
    // Image rows [from, to) are columns of the transposed data; the upper line's top edge is its
    // starting edge there, the lower line's bottom edge its ending edge.
    const Vtrl::CPtr<CFieldMarkingImageData>& transposed = GetImageData()->GetTransposedImageData();
    // A line has to be stronger than half of the strongest row of the whole image, not of its
    // band, so a band holding only weak rows yields nothing. With a strongest row of 120 the peak
    // must exceed 60.
    CLineSearcher searcher(transposed, {from, 0, to, GetImageData()->GetWidth()}, side == UpperSide,
                           maxRowProfile * 50 / 100);
    if (!searcher.Search()) {
        return {};
    }
    return searcher.MakeLine(true);
}

// Adds up to three lines for one band, which with the "no line" entry makes at most four per list.
// The later searches exist because the strongest row may be text or a ruling rather than the frame
// line, and the scoring can then prefer a weaker neighbour.
void CFrameFieldMarkingFinder::AddLineCandidates(CFrameCandidateList& list, int32_t from, int32_t to,
                                                 int32_t maxRowProfile, int32_t side)
{
    Vtrl::CheckInternal(from < to);
    Vtrl::CPtrOwner<CMarkingLine> strongest = FindHorizontalLine(from, to, maxRowProfile, side);
    if (!strongest) {
        const int32_t width = GetImageData()->GetWidth();
        AddMissingArea({0, from, width, to}, width, to - from, 1 << side);
        return;
    }
    // The strongest line lies inside [from, to), so the rows above and below it are ranges of the
    // band; either is empty when the line touches the band's edge, and an empty one holds nothing.
    const Vtrl::CRect bounds = strongest->GetBounds();
    // The bounds were copied before this move because the ranges above and below still need them.
    // For a band [0, 100) and a strongest line in [40, 44), those ranges are [0, 40) and [44,
    // 100).
    list.Add(std::move(strongest));
    if (from < bounds.top) {
        if (Vtrl::CPtrOwner<CMarkingLine> above = FindHorizontalLine(from, bounds.top, maxRowProfile, side)) {
            list.Add(std::move(above));
        }
    }
    if (bounds.bottom < to) {
        if (Vtrl::CPtrOwner<CMarkingLine> below = FindHorizontalLine(bounds.bottom, to, maxRowProfile, side)) {
            list.Add(std::move(below));
        }
    }
}

// Searches the given rectangle for a side covering more than 90 % of the expected height, then
// retries near the lines' end with 50 %. For an expected height of 200 the column must exceed 180
// first, then 100. An expected height of 0 lets any column with black pass.
Vtrl::CPtrOwner<CMarkingLine> CFrameFieldMarkingFinder::FindSide(const Vtrl::CRect& rect, bool startEdge,
                                                                 int32_t expectedHeight, bool lineChosen, int32_t edge,
                                                                 int32_t thickness) const
{
    const Vtrl::CPtr<CFieldMarkingImageData>& data = GetImageData();
    CLineSearcher searcher(data, rect, startEdge, expectedHeight * 90 / 100);
    if (searcher.Search()) {
        return searcher.MakeLine(false);
    }
    // Without a line, edge is just its initial 0 and says nothing about where the side is, so
    // there is no place for a second try.
    if (!lineChosen) {
        return {};
    }
    // Near the end of the lines, with half the threshold: a side broken into short pieces.
    const int64_t reach = 2 * int64_t{thickness};
    // Two thicknesses to each side of the edge, clipped to the image: an edge at 30 with thickness
    // 4 gives columns [22, 38). The rows stay those of the first search.
    const Vtrl::CRect nearEdge{static_cast<int32_t>(std::max<int64_t>(0, edge - reach)), rect.top,
                               static_cast<int32_t>(std::min<int64_t>(edge + reach, data->GetWidth())), rect.bottom};
    CLineSearcher nearSearcher(data, nearEdge, startEdge, expectedHeight * 50 / 100);
    if (nearSearcher.Search()) {
        return nearSearcher.MakeLine(false);
    }
    return {};
}

// Derives the search rectangle from the chosen lower and upper lines, so the caller must have set
// both indices. A missing line leaves the rectangle open to the image border on its side.
Vtrl::CPtrOwner<CMarkingLine> CFrameFieldMarkingFinder::FindLeftSide(const CFrameCandidateLists& lists) const
{
    const Vtrl::CPtr<CFieldMarkingImageData>& data = GetImageData();
    const int32_t width = data->GetWidth();
    const int32_t height = data->GetHeight();
    const CMarkingLine* const lower = lists.Lower.GetChosen();
    const CMarkingLine* const upper = lists.Upper.GetChosen();
    const int32_t expectedHeight = GetExpectedSideHeight(lists);
    const int32_t thickness = GetHorizontalThickness(lists);
    // Rows between the chosen lines; columns up to three line thicknesses right of their start.
    Vtrl::CRect rect{0, 0, width, height};
    int32_t edge = 0;
    if (lower != nullptr && upper != nullptr) {
        const Vtrl::CRect& lo = BoundsOf(lower);
        const Vtrl::CRect& up = BoundsOf(upper);
        // The line reaching further left sets the edge. The rectangle starts at column 0, so a
        // side standing left of the lines is still found; with an edge at 30 and a thickness of 4
        // it ends at column 42.
        edge = std::min(lo.left, up.left);
        rect = {0, up.top, static_cast<int32_t>(std::min<int64_t>(edge + 3 * int64_t{lower->GetThickness()}, width)),
                lo.bottom};
    } else if (lower != nullptr) {
        const Vtrl::CRect& lo = BoundsOf(lower);
        edge = lo.left;
        rect = {0, 0, static_cast<int32_t>(std::min<int64_t>(edge + 3 * int64_t{lower->GetThickness()}, width)),
                lo.bottom};
    } else if (upper != nullptr) {
        const Vtrl::CRect& up = BoundsOf(upper);
        edge = up.left;
        rect = {0, up.top, static_cast<int32_t>(std::min<int64_t>(edge + 3 * int64_t{upper->GetThickness()}, width)),
                height};
    } else {
        // No line to start from: up to the first strong column run, as far again to its right.
        CCandidate firstRun, lastRun;
        // A first strong run over columns 10 to 14 gives 2 * 14 - 10 = 18 as the right limit.
        // Without such a run the left quarter of the image is searched.
        rect.right = FindStrongColumnRuns(data->GetColumnProfile(), firstRun, lastRun)
                         ? static_cast<int32_t>(std::min<int64_t>(2 * int64_t{firstRun.Last} - firstRun.First, width))
                         : width / 4;
    }
    // A left side is fitted along its starting edge, which is the outer edge of the frame;
    // FindRightSide passes false for the same reason.
    return FindSide(rect, true, expectedHeight, lower != nullptr || upper != nullptr, edge, thickness);
}

// Mirrors FindLeftSide: the edge is the rightmost end of the chosen lines, and the rectangle runs
// from three thicknesses left of it to the image border. Changes to one of the two usually belong
// in the other.
Vtrl::CPtrOwner<CMarkingLine> CFrameFieldMarkingFinder::FindRightSide(const CFrameCandidateLists& lists) const
{
    const Vtrl::CPtr<CFieldMarkingImageData>& data = GetImageData();
    const int32_t width = data->GetWidth();
    const int32_t height = data->GetHeight();
    const CMarkingLine* const lower = lists.Lower.GetChosen();
    const CMarkingLine* const upper = lists.Upper.GetChosen();
    const int32_t expectedHeight = GetExpectedSideHeight(lists);
    const int32_t thickness = GetHorizontalThickness(lists);
    Vtrl::CRect rect{0, 0, width, height};
    int32_t edge = 0;
    if (lower != nullptr && upper != nullptr) {
        const Vtrl::CRect& lo = BoundsOf(lower);
        const Vtrl::CRect& up = BoundsOf(upper);
        edge = std::max(lo.right, up.right);
        rect = {static_cast<int32_t>(std::max<int64_t>(0, edge - 3 * int64_t{lower->GetThickness()})), up.top, width,
                lo.bottom};
    } else if (lower != nullptr) {
        const Vtrl::CRect& lo = BoundsOf(lower);
        edge = lo.right;
        rect = {static_cast<int32_t>(std::max<int64_t>(0, edge - 3 * int64_t{lower->GetThickness()})), 0, width,
                lo.bottom};
    } else if (upper != nullptr) {
        const Vtrl::CRect& up = BoundsOf(upper);
        edge = up.right;
        rect = {static_cast<int32_t>(std::max<int64_t>(0, edge - 3 * int64_t{upper->GetThickness()})), up.top, width,
                height};
    } else {
        // No line to start from: from the last strong column run, as far again to its left.
        CCandidate firstRun, lastRun;
        // A last run ending in column 0 would give a left limit of 0 and thus the whole width, so
        // the right quarter is searched instead. A run over columns 180 to 184 gives 2 * 180 - 184
        // = 176.
        if (!FindStrongColumnRuns(data->GetColumnProfile(), firstRun, lastRun) || lastRun.Last == 0) {
            rect.left = 3 * width / 4;
        } else {
            rect.left = static_cast<int32_t>(std::max<int64_t>(0, 2 * int64_t{lastRun.First} - lastRun.Last));
        }
    }
    return FindSide(rect, false, expectedHeight, lower != nullptr || upper != nullptr, edge, thickness);
}

// --- Measures of the chosen candidates -----------------------------------------------------------

int32_t CFrameFieldMarkingFinder::GetExpectedSideHeight(const CFrameCandidateLists& lists) const
{
    const CMarkingLine* const lower = lists.Lower.GetChosen();
    const CMarkingLine* const upper = lists.Upper.GetChosen();
    if (lower != nullptr && upper != nullptr) {
        // Measured between the outer edges of the two lines, since a side of a closed frame spans
        // both line thicknesses as well.
        return BoundsOf(lower).bottom - BoundsOf(upper).top;
    }
    // The rows with more black than three line widths, from the first to the last.
    const CFieldProfile& profile = GetImageData()->GetRowProfile();
    // The width is still the one the finder was given, because TakeChosenLines replaces it only
    // after the side searches. With a width of 2, rows need more than 6; if the first such row is
    // 12 and the last 211, the height is 200.
    const int64_t limit = 3 * int64_t{GetParams().HorizontalWidth};
    int32_t first = profile.GetSize();
    int32_t last = -1;
    for (int32_t row = 0; row < profile.GetSize(); ++row) {
        if (profile[row] > limit) {
            first = std::min(first, row);
            last = row;
        }
    }
    return last == -1 ? 0 : last - first + 1;
}

// Serves both the reach of the second side search and the final HorizontalWidth. The mean of two
// lines is truncated, so 3 and 4 give 3; the sum is formed in 64 bits.
int32_t CFrameFieldMarkingFinder::GetHorizontalThickness(const CFrameCandidateLists& lists) const
{
    const CMarkingLine* const lower = lists.Lower.GetChosen();
    const CMarkingLine* const upper = lists.Upper.GetChosen();
    if (lower != nullptr && upper != nullptr) {
        return static_cast<int32_t>((int64_t{lower->GetThickness()} + upper->GetThickness()) / 2);
    }
    if (lower != nullptr) {
        return lower->GetThickness();
    }
    return upper != nullptr ? upper->GetThickness() : GetParams().HorizontalWidth;
}

// Needs a choice in the left and right lists, so it can run only after ChooseBestCombination has
// succeeded.
int32_t CFrameFieldMarkingFinder::GetVerticalThickness(const CFrameCandidateLists& lists) const
{
    const CMarkingLine* const left = lists.Left.GetChosen();
    const CMarkingLine* const right = lists.Right.GetChosen();
    if (left != nullptr && right != nullptr) {
        return static_cast<int32_t>((int64_t{left->GetThickness()} + right->GetThickness()) / 2);
    }
    if (left != nullptr) {
        return left->GetThickness();
    }
    return right != nullptr ? right->GetThickness() : GetParams().VerticalWidth;
}

// An empty profile gives 0, which lowers the line threshold to 0 as well.
int32_t CFrameFieldMarkingFinder::GetMaxRowProfile() const
{
    const CFieldProfile& profile = GetImageData()->GetRowProfile();
    int32_t strongest = 0;
    for (const int16_t value : profile) {
        strongest = std::max<int32_t>(strongest, value);
    }
    return strongest;
}

int32_t CFrameFieldMarkingFinder::GetMeanRow() const
{
    // sum(i R[i]) reaches about 1.5e10 on a page-sized field: 64 bits.
    const CFieldProfile& profile = GetImageData()->GetRowProfile();
    int64_t weighted = 0;
    int64_t total = 0;
    for (int32_t row = 0; row < profile.GetSize(); ++row) {
        weighted += int64_t{row} * profile[row];
        total += profile[row];
    }
    // The mean is weighted by the black in each row: 100 in row 10 and 50 in row 90 give 5500 /
    // 150, rounded to 37. An image without black gives 0, which leaves no upper band and makes the
    // lower band the whole height.
    return total == 0 ? 0 : static_cast<int32_t>(Tolvar::DivRoundHalfAway(weighted, total));
}

// --- Grid operations -----------------------------------------------------------------------------

void CFrameFieldMarkingFinder::ExtendGridToFrame(CGridNodes& nodes) const
{
    // Continues the grid's mean period outwards to the frame's edges. Nodes must be in increasing
    // position. At least two are needed to have a period, otherwise the grid is left as it is.
    const int32_t count = nodes.GetSize();
    if (count < 2) {
        return;
    }
    // The period P = span / steps as an exact fraction; positions k periods away are
    // (position steps + k span) / steps, rounded half up.
    const int64_t first = nodes[0].Position;
    const int64_t last = nodes[count - 1].Position;
    const int64_t span = last - first;
    const int64_t steps = count - 1;
    // Nodes in increasing position are at least a period of 1 apart on average; anything else
    // would never advance.
    if (span < steps) {
        return;
    }
    // The frame's edges: the sides, else the ends of the horizontal lines.
    int64_t xl = GetImageData()->GetWidth();
    // These starting values are inverted on purpose of the arithmetic below: with neither a line
    // nor a side on one end, the count of added periods there comes out negative and is clamped to
    // 0.
    int64_t xr = 0;
    if (m_upper || m_lower) {
        xl = INT64_MAX;
        xr = INT64_MIN;
        for (const CMarkingLine* line : {m_upper.Get(), m_lower.Get()}) {
            if (line != nullptr) {
                xl = std::min<int64_t>(xl, line->GetBounds().left);
                xr = std::max<int64_t>(xr, line->GetBounds().right);
            }
        }
    }
    // A found side is the better witness of the frame's edge, so it replaces the end taken from
    // the horizontal lines.
    if (m_left) {
        xl = m_left->GetBounds().left;
    }
    if (m_right) {
        xr = m_right->GetBounds().right;
    }
    // A quarter of the period, rounded half up, is the slack by which an added node may lie beyond
    // the frame's edge. A span of 100 over 4 steps has period 25 and gives 108 / 16 = 6.
    const int64_t quarter = Tolvar::FloorDiv(span + 2 * steps, 4 * steps);
    // Computing from the exact fraction keeps rounding errors from adding up over many periods.
    // With span 10 and 3 steps, one period after 10 is 83 / 6, floored to 13. FloorDiv keeps the
    // rounding direction the same for negative positions.
    const auto roundedAt = [&](int64_t base, int64_t k) {
        return static_cast<int32_t>(Tolvar::FloorDiv(2 * (base * steps + k * span) + steps, 2 * steps));
    };
    // k periods fit left of the first node while first - k P >= xl - q, right of the last while
    // last + k P <= xr + q.
    const int64_t before = std::max<int64_t>(0, Tolvar::FloorDiv((first - xl + quarter) * steps, span));
    const int64_t after = std::max<int64_t>(0, Tolvar::FloorDiv((xr + quarter - last) * steps, span));
    CGridNodes extended;
    // Counting down adds the farthest node first, so the extended list stays in increasing
    // position.
    for (int64_t k = before; k >= 1; --k) {
        extended.Add({roundedAt(first, -k), -1});
    }
    for (const CGridNode& node : nodes) {
        extended.Add(node);
    }
    for (int64_t k = 1; k <= after; ++k) {
        extended.Add({roundedAt(last, k), -1});
    }
    extended.MoveTo(nodes);
}

// Compacts the array in place and keeps the order. kept never passes i, so no candidate is
// overwritten before it has been examined. A side that was not found removes nothing.
void CFrameFieldMarkingFinder::RemoveCandidatesOutsideSides(CCandidates& candidates) const
{
    int32_t kept = 0;
    for (int32_t i = 0; i < candidates.GetSize(); ++i) {
        const CCandidate& candidate = candidates[i];
        // The side's right bound is exclusive and First is inclusive: with a left side ending at
        // 12, a candidate starting at 12 stays and one starting at 11 goes.
        if (m_left && candidate.First < m_left->GetBounds().right) {
            continue;
        }
        if (m_right && candidate.Last > m_right->GetBounds().left) {
            continue;
        }
        candidates[kept++] = candidate;
    }
    candidates.SetSize(kept);
}

} // namespace Image
