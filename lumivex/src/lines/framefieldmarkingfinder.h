// The frame finder of form fields: an upper and a lower horizontal line and a left and a right
// vertical side, each possibly absent, in a black-and-white field image. It is the finder of the
// underline (type 1) and frame (type 2) markings and the first stage of the box, comb and
// partitioned frame finders, which derive from it.
//
// A line is a run of rectangular pieces along an edge fitted by least squares to the strokes of a
// band around the strongest profile column; the starting edge (smallest coordinate) or the ending
// edge is fitted and the piece reaches the measured thickness away from it. Horizontal lines are
// searched as vertical ones in the transposed image data and transposed back. Up to three
// candidates are kept per horizontal line, a side is searched for every pair of them, and the
// quadruple of candidates (absent ones included) that scores best wins; the score rewards straight,
// steady, unbroken lines that meet at the corners.
#pragma once

#include <cstdint>
#include <vector>

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/ptrowner.h"
#include "lines/fieldmarkingfinder.h"
#include "lines/fieldmarkingtools.h"

namespace Image {

// The kinds of a least-squares fit x = a + b y.
constexpr int32_t LINE_FIT_DEGENERATE = 0; // all points on one row: a is that row, b = 0
constexpr int32_t LINE_FIT_CONSTANT = 1;   // x does not change with y: a is the mean x, b = 0
constexpr int32_t LINE_FIT_SLOPED = 2;

struct CLineFit {
    double Intercept = 0;
    double Slope = 0;
    int32_t Kind = LINE_FIT_DEGENERATE;
};

// The least-squares line x = a + b y through `count` points (at least one, internal error
// otherwise). The kind is decided on exact integer sums.
CLineFit FitLineToPoints(const Vtrl::CPoint* points, int32_t count);

// The pieces of a line in `rect` from the row extents `mins` / `maxs` (GetRowExtents) of a band
// whose first row is `firstRow`: the starting edges (`startEdge`) or the ending edges of the rows
// are fitted, `thickness` becomes the median row width (the exclusive end less the start, plus
// one) lowered to the rectangle's width, and pieces of rows cut so that the fitted edge drifts by
// less than a pixel within one are appended to `pieces`, each `thickness` wide away from the edge
// and clipped to the rectangle. The last observed row is left out. False when no piece was made
// (no row holds a stroke, or they all lie in one row). Extents of unequal lengths are the
// internal error.
bool BuildLinePieces(const Vtrl::CRect& rect, const std::vector<int32_t>& mins, const std::vector<int32_t>& maxs,
                     int32_t firstRow, bool startEdge, int32_t& thickness, Vtrl::CArray<Vtrl::CRect>& pieces);

// One search for a vertical line in a rectangle of a field image data.
class CLineSearcher {
public:
    // `rect` in the data's coordinates, its rows inside the image; `startEdge` fits the line's
    // starting edge (left), otherwise its ending edge (right); the strongest column must exceed
    // `threshold`.
    CLineSearcher(const Vtrl::CPtr<CFieldMarkingImageData>& data, const Vtrl::CRect& rect, bool startEdge,
                  int32_t threshold);

    // Finds the strongest column of the column profile in the rectangle, widens it by up to three
    // columns each way while the profile stays at the threshold, and builds the pieces of the
    // strokes touching that band. False when there is no such column or no piece.
    bool Search();
    int32_t GetThickness() const { return m_thickness; }
    const Vtrl::CArray<Vtrl::CRect>& GetPieces() const { return m_pieces; }
    // A new line of the found pieces and thickness, rows and columns exchanged when `transpose`;
    // without pieces the internal error.
    Vtrl::CPtrOwner<CMarkingLine> MakeLine(bool transpose) const;

private:
    Vtrl::CRect m_rect;
    Vtrl::CPtr<CFieldMarkingImageData> m_data;
    bool m_startEdge;
    int32_t m_threshold;
    int32_t m_thickness = 1;
    Vtrl::CArray<Vtrl::CRect> m_pieces;
};

// The four lines of a frame, each null when absent.
struct CFrameSides {
    const CMarkingLine* Lower = nullptr;
    const CMarkingLine* Upper = nullptr;
    const CMarkingLine* Left = nullptr;
    const CMarkingLine* Right = nullptr;
};

// The line qualities (MeasureLineQuality, percent) of the four lines of a frame; the value of an
// absent line is not read.
struct CFrameQualities {
    int32_t Lower = 0;
    int32_t Upper = 0;
    int32_t Left = 0;
    int32_t Right = 0;
};

// The score of a combination: (12 - penalties) / 12. Corners where a horizontal line and a side
// meet cost 2 (|dx| + |dy|) / min(line width, side height) on their bounds; every line costs
// (100 - quality) / 100, an absent one as quality 10, an absent upper line as quality 0. A left
// side reaching the right side, or an upper line reaching the lower one, scores 0. Lines with
// empty bounds are the internal error.
double ScoreFrameCombination(const CFrameSides& sides, const CFrameQualities& qualities);

// The candidates of one line of a frame: owned lines, the first entry null (no line), each with
// its quality once measured, and the chosen index (-1 none).
class CFrameCandidateList {
public:
    CFrameCandidateList();

    int32_t GetCount() const { return m_lines.GetSize(); }
    const CMarkingLine* GetLine(int32_t index) const { return m_lines[index].Get(); }
    int32_t GetQuality(int32_t index) const { return m_qualities[index]; }
    void SetQuality(int32_t index, int32_t quality) { m_qualities[index] = quality; }
    // Takes `line` (not null).
    void Add(Vtrl::CPtrOwner<CMarkingLine> line);

    int32_t GetChosenIndex() const { return m_chosen; }
    void SetChosenIndex(int32_t index);
    // The chosen line, null for the null entry; no choice made is the internal error.
    const CMarkingLine* GetChosen() const;
    // Moves the chosen line out of the list (its entry stays, null).
    Vtrl::CPtrOwner<CMarkingLine> TakeChosen();

private:
    int32_t m_chosen = -1;
    Vtrl::CArray<Vtrl::CPtrOwner<CMarkingLine>> m_lines;
    Vtrl::CArray<int32_t> m_qualities;
};

// The candidate lists of one search: lower line, upper line, left side, right side.
struct CFrameCandidateLists {
    CFrameCandidateList Lower;
    CFrameCandidateList Upper;
    CFrameCandidateList Left;
    CFrameCandidateList Right;
};

class CFrameFieldMarkingFinder : public CFieldMarkingFinder {
public:
    CFrameFieldMarkingFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data, const CFieldMarkingParams& params);
    ~CFrameFieldMarkingFinder() override;

    // Searches the lines the marking type asks for (type 1 the lower line over the whole height;
    // types 2, 11, 13 and 14 both lines split at the mean row and both sides; 12 the lower line;
    // 0 and 10 nothing), records the areas where a line was missed, chooses the best combination,
    // replaces both widths by the measured thicknesses and keeps the chosen lines. True when a line
    // is kept and the frame is wider and higher than the line thicknesses. It replaces what it was
    // made with, so it runs once: a second call is the internal error.
    bool Find() override;
    // The base description with the lower line's pieces (kind 10), the upper line's pieces (8),
    // the left side's bounds (4), the right side's bounds (1) and both line rectangles.
    Vtrl::CPtr<CFieldMarkingDescription> GetDescription() const override;

    // Extends a regular grid (at least two nodes, in increasing position) by whole periods to the
    // frame's left and right edges, less a quarter period; new nodes are interpolated (index -1).
    void ExtendGridToFrame(CGridNodes& nodes) const;
    // Removes the candidates reaching left of the left side's right edge or right of the right
    // side's left edge.
    void RemoveCandidatesOutsideSides(CCandidates& candidates) const;

    const CMarkingLine* GetLowerLine() const { return m_lower.Get(); }
    const CMarkingLine* GetUpperLine() const { return m_upper.Get(); }
    const CMarkingLine* GetLeftSide() const { return m_left.Get(); }
    const CMarkingLine* GetRightSide() const { return m_right.Get(); }

    // The largest row-profile value (0 for an empty profile).
    int32_t GetMaxRowProfile() const;
    // The mean row of the row profile, sum(i R[i]) / sum(R[i]) rounded half away from zero; 0 for
    // an all-white image.
    int32_t GetMeanRow() const;
    // The combinations the last choice scored.
    int64_t GetCombinationsScored() const { return m_combinationsScored; }

protected:
    // The stages of Find, in order.
    void CollectCandidates(CFrameCandidateLists& lists);
    void MeasureCandidateQualities(CFrameCandidateLists& lists) const;
    bool ChooseBestCombination(CFrameCandidateLists& lists);
    void TakeChosenLines(CFrameCandidateLists& lists);
    bool IsTooSmall() const;

private:
    Vtrl::CPtrOwner<CMarkingLine> FindHorizontalLine(int32_t from, int32_t to, int32_t maxRowProfile,
                                                     int32_t side) const;
    void AddLineCandidates(CFrameCandidateList& list, int32_t from, int32_t to, int32_t maxRowProfile, int32_t side);
    Vtrl::CPtrOwner<CMarkingLine> FindLeftSide(const CFrameCandidateLists& lists) const;
    Vtrl::CPtrOwner<CMarkingLine> FindRightSide(const CFrameCandidateLists& lists) const;
    // The side found with the edge flag in `rect`, else (when a horizontal line is chosen) near
    // `edge` at half the threshold.
    Vtrl::CPtrOwner<CMarkingLine> FindSide(const Vtrl::CRect& rect, bool startEdge, int32_t expectedHeight,
                                           bool lineChosen, int32_t edge, int32_t thickness) const;
    int32_t GetExpectedSideHeight(const CFrameCandidateLists& lists) const;
    int32_t GetHorizontalThickness(const CFrameCandidateLists& lists) const;
    int32_t GetVerticalThickness(const CFrameCandidateLists& lists) const;

    bool m_searched = false;
    int64_t m_combinationsScored = 0;
    Vtrl::CPtrOwner<CMarkingLine> m_lower;
    Vtrl::CPtrOwner<CMarkingLine> m_upper;
    Vtrl::CPtrOwner<CMarkingLine> m_left;
    Vtrl::CPtrOwner<CMarkingLine> m_right;
};

} // namespace Image
