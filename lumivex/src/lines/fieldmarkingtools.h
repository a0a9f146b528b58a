// The shared tools of the form-field marking finders: the field image data (a black-and-white field
// image with every line at hand, its transposition and two projection profiles), the slant-free
// copy, row extents and the line quality measure, projections over chosen rows, the naive candidate
// finders, the cell pitch estimate and the divider builder.
//
// Profiles. A profile of a black-and-white image has width + 2 16-bit entries; entry p counts the
// image lines holding a stroke [s, e) with s <= p <= e: a stroke raises one position more than it
// covers (the entry at its exclusive end too), and the two extra entries make room for that and
// for the difference array's last decrement. So entry p counts the lines in which pixel p or pixel
// p - 1 is black. The column profile is taken over the rows (entry x: rows black at column x or
// x - 1), the row profile over the columns (entry y: columns black at row y or y - 1).
//
// Candidates are column intervals [First, Last], Last inclusive.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/imagereaders.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

// 16-bit counts, up to 2000 entries without allocation.
using CFieldProfile = Vtrl::CFastArray<int16_t, 2000>;

// A run of columns of a profile: First .. Last inclusive; Tag is 1 from every producer here.
struct CCandidate {
    int32_t First = 0;
    int32_t Last = 0;
    int32_t Tag = 1;
    friend constexpr bool operator==(const CCandidate&, const CCandidate&) = default;
};
using CCandidates = Vtrl::CFastArray<CCandidate, 128>;

// A node of a regular grid fitted to candidates: its column, and the index of the candidate it
// stands on (-1 for a node interpolated between two candidates).
struct CGridNode {
    int32_t Position = 0;
    int32_t Candidate = -1;
    friend constexpr bool operator==(const CGridNode&, const CGridNode&) = default;
};
using CGridNodes = Vtrl::CFastArray<CGridNode, 128>;

// What a field-marking finder is asked to find: the marking type, the expected cell count (-1 not
// set), the comb teeth height (-1 not set), the cell pitch in pixels (-1 not set) and the thickness
// of horizontal and vertical lines in pixels.
struct CFieldMarkingParams {
    int32_t Type = 0;
    int32_t Cells = -1;
    int32_t TeethHeight = -1;
    int32_t Pitch = -1;
    int32_t HorizontalWidth = -1;
    int32_t VerticalWidth = -1;
};

// A found line of a marking, or a divider (a vertical stroke between cells): its thickness and the
// rectangles it is made of, with their union.
class CMarkingLine {
public:
    CMarkingLine() = default;
    explicit CMarkingLine(int32_t thickness) : m_thickness(thickness) {}

    int32_t GetThickness() const { return m_thickness; }
    void SetThickness(int32_t thickness) { m_thickness = thickness; }
    int32_t GetPieceCount() const { return m_pieces.GetSize(); }
    // Piece `index`; an index outside the pieces is the internal error.
    const Vtrl::CRect& GetPiece(int32_t index) const;
    // The union of the pieces; empty (all 0) while there are none.
    const Vtrl::CRect& GetBounds() const { return m_bounds; }
    // Appends `piece` and unites it into the bounds (an empty piece leaves the bounds).
    void AddPiece(const Vtrl::CRect& piece);

private:
    int32_t m_thickness = 0;
    Vtrl::CArray<Vtrl::CRect> m_pieces;
    Vtrl::CRect m_bounds;
};
using CMarkingLines = Vtrl::CPointerArray<CMarkingLine>;

// A black-and-white field image with all its lines locked for as long as the object lives, meant for
// field-sized images (a whole page keeps every line in memory). Its transposed image, transposed
// data and profiles are made on first use and kept; they are filled without locks, so one object
// is used by one thread at a time.
class CFieldMarkingImageData : public Vtrl::IObject {
public:
    // Locks every line of `image`; a null image or one that is not black-and-white is the internal
    // error.
    explicit CFieldMarkingImageData(const Vtrl::CPtr<IImage>& image);
    ~CFieldMarkingImageData() override;
    CFieldMarkingImageData(const CFieldMarkingImageData&) = delete;
    CFieldMarkingImageData& operator=(const CFieldMarkingImageData&) = delete;

    const Vtrl::CPtr<IImage>& GetImage() const { return m_image; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The terminated strokes of line y (0 <= y < height), valid while the object lives.
    const CRleStroke* GetLine(int32_t y) const { return m_lines[static_cast<size_t>(y)]; }

    // The image with rows and columns exchanged, made on first use.
    void EnsureTransposedImage();
    const Vtrl::CPtr<IImage>& GetTransposedImage();
    // A new data object of the transposed image whose own transposed image is this image, and whose
    // profiles are this object's profiles exchanged, those computed so far.
    Vtrl::CPtr<CFieldMarkingImageData> MakeTransposedImageData();
    // MakeTransposedImageData once, then the same object every time.
    const Vtrl::CPtr<CFieldMarkingImageData>& GetTransposedImageData();

    // The column profile (width + 2 entries) and the row profile (height + 2 entries), computed on
    // first use; see the file comment.
    const CFieldProfile& GetColumnProfile();
    const CFieldProfile& GetRowProfile();

    // For every row of `rect` from top to bottom - 1, the smallest start (mins) and the largest
    // exclusive end (maxs) of the strokes from the first one ending at or after rect.left up to the
    // last one starting at or before rect.right; INT32_MAX and INT32_MIN in rows without such a
    // stroke. True when any stroke was met. The rectangle's top and bottom must lie in 0 .. height
    // (internal error otherwise).
    bool GetRowExtents(const Vtrl::CRect& rect, std::vector<int32_t>& mins, std::vector<int32_t>& maxs) const;

    // A new data object of this image with every column x moved down by round(slant x x), halves
    // up (up for a negative shift); what leaves the image is dropped. `columnShifts` receives the
    // shift of every column.
    Vtrl::CPtr<CFieldMarkingImageData> MakeSlantFreeImageData(const Vtrl::rational& slant,
                                                              std::vector<int32_t>& columnShifts);

private:
    // The columns [start, end) that share one shift.
    struct CColumnStretch {
        int32_t start;
        int32_t end;
        int32_t shift;
    };

    void ComputeRowProfile();
    // The terminator of every line, for the binary searches of GetRowExtents.
    void FindLineEnds() const;
    // Line y of the copy: over each stretch, the strokes of source row y - shift.
    void WriteShiftedLines(IRLEImageWriter& writer, const std::vector<CColumnStretch>& stretches) const;

    Vtrl::CPtr<IImage> m_image;
    Vtrl::CPtr<IImage> m_transposedImage;
    Vtrl::CPtr<CFieldMarkingImageData> m_transposedData;
    Vtrl::CPtr<IRLEImageReader> m_reader;
    std::vector<const CRleStroke*> m_lines;
    // Found on the first GetRowExtents; the lines stay locked, so the ends stay valid.
    mutable std::vector<const CRleStroke*> m_lineEnds;
    int32_t m_width = 0;
    int32_t m_height = 0;
    CFieldProfile m_columnProfile;
    CFieldProfile m_rowProfile;
};

// The profile (resized to width + 2) of the rows start .. end - 1 of a black-and-white image (internal
// error otherwise, and unless 0 <= start <= end <= height).
void ProjectRows(CFieldProfile& profile, const Vtrl::CPtr<IImage>& image, int32_t start, int32_t end);
// The same over the locked lines of a field image data.
void ProjectRows(CFieldProfile& profile, const CFieldMarkingImageData& data, int32_t start, int32_t end);
// The profile over the rows max(0, First) .. min(height, Last) - 1 of every candidate, a row counted
// once per candidate that takes it (the candidate's Last row is not taken). Internal error for an
// image that is not black-and-white.
void ProjectRowRanges(CFieldProfile& profile, const Vtrl::CPtr<IImage>& image, const CCandidates& candidates);

// The cell pitch: the parameters' pitch when set; else -1 when the cell count is not set; else the
// span over the cell count, the span running from the left side's left to the right side's right
// when both sides exist, otherwise from the first candidate's First to the last candidate's Last
// (-1 without candidates). A negative span or a cell count of 0 or less is the internal error.
int32_t EstimateCellPitch(const CMarkingLine* leftSide, const CMarkingLine* rightSide, const CCandidates& candidates,
                          const CFieldMarkingParams& params);

// How straight, even and unbroken the vertical stroke inside `rect` is, in percent (0 .. 100):
// 100 x (1 - 10 cs / H - ws / (2 w60) - 2 r / H) rounded half up and raised to 0, with H the
// rectangle's height, cs and ws the spreads of the row centres and widths (each less 1 when
// positive), w60 the 60th-percentile width and r the rows without a stroke; 0 when no row has one.
// Measure a horizontal stroke on the transposed data with the rectangle transposed.
int32_t MeasureLineQuality(const CFieldMarkingImageData& data, const Vtrl::CRect& rect);

// Cuts runs of candidate positions out of the column profile of a rectangle of a field image.
class CNaiveCandidatesFinder {
public:
    // A null image data, or a rectangle not inside its image, is the internal error.
    CNaiveCandidatesFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data, const Vtrl::CRect& rect);
    virtual ~CNaiveCandidatesFinder() = default;
    CNaiveCandidatesFinder(const CNaiveCandidatesFinder&) = delete;
    CNaiveCandidatesFinder& operator=(const CNaiveCandidatesFinder&) = delete;

    // Whether a profile value belongs to a candidate.
    virtual bool IsCandidate(int32_t value) const = 0;

    // Every maximal run of candidate positions of the cut-out's profile, extra entries included, as
    // image columns (the rectangle's left added). The list is emptied first.
    void FindAll(CCandidates& candidates) const;
    // The first such run; false when there is none.
    bool FindFirst(int32_t& first, int32_t& last) const;

    const Vtrl::CRect& GetRect() const { return m_rect; }
    const Vtrl::CPtr<CFieldMarkingImageData>& GetCutOutData() const { return m_data; }

private:
    // The run of candidate positions starting at or after `from`: [begin, end), begin = the
    // profile's size when there is none.
    void NextRun(const CFieldProfile& profile, int32_t from, int32_t& begin, int32_t& end) const;

    Vtrl::CRect m_rect;
    Vtrl::CPtr<CFieldMarkingImageData> m_data;
};

// Candidates are the columns without black: gaps between boxes.
class CNaiveGapsFinder final : public CNaiveCandidatesFinder {
public:
    using CNaiveCandidatesFinder::CNaiveCandidatesFinder;
    bool IsCandidate(int32_t value) const override { return value == 0; }
};

// Candidates are the columns with at least `threshold` black rows: comb teeth.
class CNaiveCombFinder final : public CNaiveCandidatesFinder {
public:
    CNaiveCombFinder(const Vtrl::CPtr<CFieldMarkingImageData>& data, const Vtrl::CRect& rect, int32_t threshold)
        : CNaiveCandidatesFinder(data, rect), m_threshold(threshold)
    {
    }
    bool IsCandidate(int32_t value) const override { return value >= m_threshold; }

private:
    int32_t m_threshold;
};

// Turns candidate intervals into dividers: the vertical strokes between cells, between a top row
// (found for comb teeth standing on a lower line) and a bottom row.
class CDividerBuilder {
public:
    // `top` -1 means that BuildDividers finds it; a null image data, a bottom of -1 or a width of
    // -1 is the internal error. `width` is the thickness of a comb tooth or box wall.
    CDividerBuilder(const Vtrl::CPtr<CFieldMarkingImageData>& data, int32_t top, int32_t bottom, int32_t width);

    // The row where teeth standing on the lower line begin, scanning up from bottom - width; -1 when
    // the scan reaches the image top.
    int32_t FindTop(const CCandidates& candidates);
    // One candidate per grid node: a copy of the candidate it stands on, or width + 1 columns from
    // position - width / 2 for an interpolated node.
    void ReplaceByGrid(CCandidates& candidates, const CGridNodes& nodes) const;
    // One divider per candidate whose neighbourhood (width columns on either side) holds black
    // between the top and the bottom row: the columns around the strongest one (of equal ones, the
    // nearest to the candidate's middle) down to two thirds of its count. False only when no top
    // row could be found.
    bool BuildDividers(const CCandidates& candidates, CMarkingLines& dividers);

    // The top row BuildDividers used; -1 before.
    int32_t GetUsedTop() const { return m_usedTop; }

private:
    Vtrl::CPtr<CFieldMarkingImageData> m_data;
    int32_t m_top;
    int32_t m_bottom;
    int32_t m_width;
    int32_t m_usedTop = -1;
};

} // namespace Image
