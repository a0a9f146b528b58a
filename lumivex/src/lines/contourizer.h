// CContourizer: builds the contour tree of a run-length page (contourimage.h) in one top-down
// sweep.
//
// The sweep compares each row with the one above along the crack line between them and cuts the
// boundary there into segments: a vertical unit edge at every run boundary of a row, and the
// horizontal edges where exactly one of the two rows is black, split at the corners where two
// black pixels touch diagonally. At every corner it links each segment arriving there to the one
// leaving it (at a diagonal corner the outline turns left, which keeps black 8-connected), so
// every outline becomes a cycle of segments; segments are numbered in sweep order, and the last
// horizontal one of a cycle is where the outline is completed and starts. At the same time the
// black runs (8-connected) and the white runs (4-connected, the page framed in white) are united
// into their areas: an outline lies between one black and one white area, which gives the tree.
//
// All storage belongs to the contourizer object, which lives for one build; the work and memory
// are linear in the runs and the crack steps.
#pragma once

#include <cstdint>
#include <vector>

#include "lines/contourimage.h"
#include "rle/rleimagebody.h"

namespace Image {

class CContourizer {
public:
    // `data` must be present and valid (IsValidRleImageData).
    explicit CContourizer(const CRLEImageDataPtr& data);
    CContourizer(const CContourizer&) = delete;
    CContourizer& operator=(const CContourizer&) = delete;

    // Sweeps the page and appends its top-level contours to `root` (with their subtrees).
    void Build(Vtrl::CTree<CContour>& root);

private:
    // 16 bytes: coordinates and lengths stay below 32767.
    struct CSegment {
        // The segment leaving the end of this one, -1 until linked.
        int32_t Next;
        // The black run a vertical segment bounds, -1 for a horizontal one.
        int32_t Run;
        // The start point of the walk along the segment.
        int16_t X;
        int16_t Y;
        // Unit steps, all of `Code` (0..3; 4 is added once the segment is walked).
        int16_t Length;
        int16_t Code;
    };

    // The sweep: every segment, linked, and the run areas united.
    void SweepRows();
    // Processes the crack line `y` between the runs `above` and `below` (terminated lines);
    // `aboveSegments` holds the vertical segments of the row above, one per boundary, and
    // `belowSegments` receives those of the row below.
    void ProcessLine(int32_t y, const CRleStroke* above, const CRleStroke* below,
                     const std::vector<int32_t>& aboveSegments, std::vector<int32_t>& belowSegments,
                     int32_t belowRunBase);
    int32_t AddSegment(int32_t x, int32_t y, int32_t length, int32_t run, int32_t code);
    // Links the segments at one corner: `in` arrive there, `out` leave it (1 or 2 of each).
    void LinkCorner(const int32_t* in, int32_t inCount, const int32_t* out, int32_t outCount);
    // Unites the black runs (8-connected) and the white runs (4-connected) of two rows.
    void UniteRows(const CRleStroke* above, const CRleStroke* below, int32_t aboveRunBase, int32_t belowRunBase,
                   int32_t aboveRow, int32_t belowRow);
    static int32_t Find(std::vector<int32_t>& parent, int32_t item);
    static void Unite(std::vector<int32_t>& parent, int32_t a, int32_t b);
    // The white run on the left of the vertical segment `segment`.
    int32_t WhiteRunOf(const CSegment& segment) const;

    CRLEImageDataPtr m_data;
    int32_t m_width;
    int32_t m_height;
    std::vector<CSegment> m_segments;
    // The first black run of each row; the white runs of row r are numbered from
    // m_runBase[r] + r, one more than its black runs.
    std::vector<int32_t> m_runBase;
    std::vector<int32_t> m_blackParent;
    std::vector<int32_t> m_whiteParent;
};

} // namespace Image
