// CBestSheetGenerator: the best page quadrangles of one curve per side out of four side lists,
// found best-first instead of by trying every combination; with the two tools it is built from,
// CSimpleGenerator (combinations of one item per list in order of decreasing sum) and CHeapQueue
// (the bounded min-heap of the best records).
//
// Every curve is ranked by its best weight: the largest edge support it gives as a side between
// any two of its possible corners. Combinations come out in order of decreasing sum of best
// weights; each is scored by geometry (at most 1) times the sum of its four side weights (each at
// most the side's best weight), so the sum of best weights still to come bounds every later score,
// and the search stops once that bound does not exceed the lowest of the kept records, or after
// MaxTries combinations.
//
// Corners are crossings of the straight lines through the curves' ends. Lines that are parallel,
// or that meet beyond int32, have no corner: a pair without a corner gives no best weight, and a
// combination with a missing corner is counted as a try but not scored.
#pragma once

#include <cstdint>

#include "Image/sheetcropestimator.h"
#include "Image/sheethypothesisnew.h"
#include "Vtrl/array.h"
#include "edges/sheetcropgeometryestimator.h"
#include "edges/sheetcropweights.h"

namespace Image {

// Combinations of one item per list, out of four lists of values, in order of non-increasing sum,
// each exactly once. A combination is four positions into the lists as given.
//
// The lists are ranked largest value first and cut to MaxItems. A state is a chain of "steps":
// list k moved from its first item to position p changes the sum by value[p] - value[0] <= 0. The
// first steps (every list at position 1) are ranked by their change, and each returned state
// queues up to three successors (the same list one further; the next-ranked step added; at
// position 1, the next-ranked step in its place), none worth more than itself, so that every
// combination has exactly one predecessor and a queue ordered by value gives them best first.
class CSimpleGenerator {
public:
    static constexpr int32_t Lists = 4;
    static constexpr int32_t MaxItems = 64;

    struct CState {
        int16_t List = 0;
        int16_t Position = 0;
        // The change of this state's list, and the sum of the changes along its chain.
        double StepValue = 0;
        double Value = 0;
        // Index into the history, -1 for none.
        int32_t Parent = -1;
        int16_t Rank = 0;
    };

    // Takes the four lists (every one with at least one item: the internal error otherwise).
    void Initialize(const Vtrl::CArray<double> (&values)[Lists]);

    bool HasMore() const { return m_hasMore; }
    // No combination still to come sums to more: the sum of the first items before the first
    // call, then that sum plus the best queued change, and 0 when nothing is queued.
    double GetUpperBound() const;
    // The next combination (positions into the lists as given); false when there is none.
    bool Next(int32_t (&positions)[Lists]);

private:
    void Queue(const CState& state);
    void Positions(const CState& state, int32_t historyIndex, int32_t (&positions)[Lists]) const;
    double ParentValue(const CState& state) const { return state.Parent < 0 ? 0 : m_history[state.Parent].Value; }

    // Per list: the original positions ranked by value, largest first, and their values.
    Vtrl::CArray<int32_t> m_order[Lists];
    Vtrl::CArray<double> m_values[Lists];
    double m_total = 0;
    Vtrl::CArray<CState> m_firstSteps;
    // Ascending by value; equal values in the order queued, so the back is the best, queued last.
    Vtrl::CArray<CState> m_queue;
    Vtrl::CArray<CState> m_history;
    bool m_started = false;
    bool m_hasMore = false;
};

// One kept combination: positions in the lists given to CBestSheetGenerator::Initialize.
struct CSheetRecord {
    int32_t Left = -1;
    int32_t Right = -1;
    int32_t Top = -1;
    int32_t Bottom = -1;
    double Score = 0;
    CSheetGeometryInfo Info;
};

// At most Capacity records, the lowest score at the root. Equal scores move up on insertion and
// stop a replaced root from moving down, so an equal newcomer never displaces a kept record.
class CHeapQueue {
public:
    static constexpr int32_t Capacity = 20;

    int32_t GetSize() const { return m_records.GetSize(); }
    bool IsFull() const { return m_records.GetSize() >= Capacity; }
    // The lowest kept record; the heap must not be empty.
    const CSheetRecord& GetLowest() const;
    // Adds a record to a heap that is not full (the internal error otherwise).
    void Insert(const CSheetRecord& record);
    // Puts `record` in place of the lowest one (the heap must not be empty).
    void ReplaceLowest(const CSheetRecord& record);
    // The records in heap order.
    const Vtrl::CArray<CSheetRecord>& GetRecords() const { return m_records; }
    void Clear() { m_records.DeleteAll(); }

private:
    Vtrl::CArray<CSheetRecord> m_records;
};

// What one CBestSheetGenerator::Generate run did: the combinations taken from the enumeration,
// and those of them that had four corners and were scored.
struct CBestSheetTries {
    int32_t Tried = 0;
    int32_t Scored = 0;
};

class CBestSheetGenerator {
public:
    static constexpr int32_t MaxTries = 500;
    static constexpr int32_t KeptSheets = CHeapQueue::Capacity;

    // One curve of one side list.
    struct CSideCandidate {
        Vtrl::CPtr<IImageCurve> Curve;
        Vtrl::CPtr<CCurveCumulativeWeights> Weights;
        double BestWeight = 0;
        // The curve's position in the list given to Initialize.
        int32_t Index = -1;
    };

    // A corner table entry; Present is false where the two lines have no corner.
    struct CCorner {
        Vtrl::CPoint Point{0, 0};
        bool Present = false;
    };

    // Prepares the corner tables and the ranked side candidates for `image` (required) and the
    // four lists of curves (no null curve: the internal error), replacing what an earlier call
    // prepared. `params` (required) gives the geometry ramps of area and sides, the weights'
    // outside factor, blend ratio and border-side factor, and the aspect test's target and mode.
    void Initialize(const Vtrl::CPtr<IImage>& image, const Vtrl::CObjectArray<IImageCurve>& left,
                    const Vtrl::CObjectArray<IImageCurve>& right, const Vtrl::CObjectArray<IImageCurve>& top,
                    const Vtrl::CObjectArray<IImageCurve>& bottom,
                    const Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew>& params);
    // Appends up to KeptSheets new hypotheses to `list`, best first, and leaves what it held. Nothing
    // when a side list is empty. Every run scores with the aspect test on, target 1.5 in mode 0
    // (width / height near 2/3), whatever the parameters say.
    CBestSheetTries Generate(Vtrl::CObjectArray<ISheetHypothesisNew>& list);

    // The side candidates of side 0 left, 1 right, 2 top, 3 bottom, best weight first.
    const Vtrl::CArray<CSideCandidate>& GetCandidates(int32_t side) const;
    // The corner of top curve t and left curve l (and likewise for the other three).
    const CCorner& TopLeft(int32_t t, int32_t l) const { return m_topLeft[Cell(t, l, m_counts[0])]; }
    const CCorner& TopRight(int32_t t, int32_t r) const { return m_topRight[Cell(t, r, m_counts[1])]; }
    const CCorner& BottomLeft(int32_t b, int32_t l) const { return m_bottomLeft[Cell(b, l, m_counts[0])]; }
    const CCorner& BottomRight(int32_t b, int32_t r) const { return m_bottomRight[Cell(b, r, m_counts[1])]; }

private:
    static int64_t Cell(int32_t row, int32_t column, int32_t columns) { return int64_t{row} * columns + column; }
    void Configure();
    void FillCorners(Vtrl::CArray<CCorner>& table, const Vtrl::CObjectArray<IImageCurve>& rows,
                     const Vtrl::CObjectArray<IImageCurve>& columns);
    void FillCandidates(int32_t side, const Vtrl::CObjectArray<IImageCurve>& curves);
    double BestWeight(int32_t side, int32_t index, const CCurveCumulativeWeights& weights) const;

    Vtrl::CSize m_imageSize{0, 0};
    Vtrl::CPtr<ISheetCropHypotesesEstimatorParamsNew> m_params;
    CSheetCropGeometryEstimator m_geometry;
    CSheetCropWeightsEstimator m_weights;
    // Rows top (or bottom) curves, columns left (or right) curves.
    Vtrl::CArray<CCorner> m_topLeft;
    Vtrl::CArray<CCorner> m_topRight;
    Vtrl::CArray<CCorner> m_bottomLeft;
    Vtrl::CArray<CCorner> m_bottomRight;
    // The list sizes: left, right, top, bottom.
    int32_t m_counts[4] = {0, 0, 0, 0};
    Vtrl::CObjectArray<IImageCurve> m_curves[4];
    Vtrl::CArray<CSideCandidate> m_candidates[4];
};

} // namespace Image
