// Edge objects: the connected black parts of an edge or threshold image that the binarizers judge
// before accepting them into the page, with the container that keeps them and their runs.
//
// One record serves the extractor, the classifier and the binarizers. The extractor fills the
// geometry and the run counters; the classifier the score, the nesting and border counts and the
// flags; the binarizers their levels, edge-sign counts and gradient sums. Where the binarizers and
// the classifier speak of the same quantity it is one field (the line-candidate flag is Flagged,
// the verdict DirectionFlag, the mean gradient LineValue, the weak-edge penalty LinePenalty, the
// in-rectangle count PixelsInFocus, the skip flag BinarizerMark).
//
// Ownership. A CEdgeObjects owns its objects: they are carved from the container's own block pool
// and live until Clear or the container's end, also when they leave the object list, so a run
// never points at freed memory. One container serves one binarization on one thread; containers
// share nothing, so binarizations on different threads do not meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "Vtrl/errors.h"
#include "Vtrl/geometry.h"
#include "Vtrl/memory.h"
#include "algorithms/connectedareas.h"

namespace Image {

// The states of an edge object (its class, as the binarizers call it).
enum TEdgeObjectState : int32_t {
    EOS_Dropped = 0,
    // Scored above the local threshold of a 64 x 64 cell it touches.
    EOS_AboveLocalThreshold = 1,
    EOS_Kept = 2,
    EOS_Undecided = 3,
};

// One edge object. A plain record: the extractor and the classifier set the fields documented as
// theirs, everything else is the caller's to fill and read.
struct CEdgeObject {
    // The object this one was merged into while labelling; null for a live object.
    CEdgeObject* MergedInto = nullptr;
    // Sum of the run lengths (the binarizers' area).
    int32_t Pixels = 0;
    // Bounding rectangle, right and bottom exclusive; empty (INT32_MAX, INT32_MAX, INT32_MIN,
    // INT32_MIN) before the first run.
    Vtrl::CRect Rect{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                     std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
    // Number of runs.
    int32_t Runs = 0;
    // For each run, its pixels without a black pixel of the object's line above directly above.
    int32_t TopEdgePixels = 0;
    // Penalty points; 100 or more drops the object.
    int32_t Score = 0;
    // A TEdgeObjectState.
    int32_t State = EOS_Undecided;
    // At most the classifier's small limit of pixels.
    bool Tiny = false;
    // 1 + the number of other objects nested in this one; -1 unset (see GetCountMinusOne).
    int32_t NestingCount = -1;
    // The caller's counters: A and C are added on merge, B is combined like the nesting count.
    int32_t CounterA = 0;
    int32_t CounterB = -1;
    // Set by the scoring for line-like or frame-like objects (the binarizers' line candidate).
    bool Flagged = false;
    // The binarizers' verdict: 0 or 1 after UpdateCombinedFlag, 2 undetermined.
    int32_t DirectionFlag = 2;
    // Edge-sign counts of flagged objects: the first pair across (rising, falling brightness from
    // left to right), the second pair down.
    int32_t HorizontalRising = 0;
    int32_t HorizontalFalling = 0;
    int32_t VerticalRising = 0;
    int32_t VerticalFalling = 0;
    // The shorter rectangle side is at most 32.
    bool SmallSide = false;
    // Set by the binarizers (their skip flag: left out of the coverage check).
    bool BinarizerMark = false;
    // Set by the binarizers when they dump their objects.
    bool DumpFlag = false;
    // Pixels inside the caller's focus rectangle (the line-driven binarizer's in-rectangle count).
    int32_t PixelsInFocus = 0;
    int32_t CounterC = 0;
    // The line-driven binarizer's value of the object (its mean gradient); -1 unset.
    int32_t LineValue = -1;
    // Points given by the line rule of the focus scoring (the weak-edge penalty).
    int32_t LinePenalty = 0;
    // Pixels in the object's own 4-pixel border strips (or all, for narrow objects), counted for
    // objects with a nested object.
    int32_t BorderPixels = 0;
    // The main binarizer's sum of gray values over the object's pixels, and its mean gray times
    // 4096 (-1 unset).
    int64_t LevelSum = 0;
    int32_t Level = -1;
    // The line-driven binarizer's sum of gradient values over the object's pixels.
    int64_t GradientSum = 0;
    // Order of creation in its container since the last Clear (set by CEdgeObjects::AddObject);
    // the older object survives a merge.
    int32_t Serial = 0;
    // Scratch of the classifier's local thresholds: the cell the object was last counted in.
    int64_t CountedCell = -1;

    int32_t Width() const { return Rect.right - Rect.left; }
    int32_t Height() const { return Rect.bottom - Rect.top; }

    // Takes `other` into this object: pixels, runs, top edge pixels, score, counters A and C,
    // pixels in focus, line penalty, border pixels and the level and gradient sums are added; the
    // rectangles are united; the nesting count, counter B, the line value and the level are
    // combined (an unset -1 of either side takes the other's value, two set values add).
    void Merge(const CEdgeObject& other);
    // The number of other objects nested in this one: the nesting count minus 1, 0 when unset.
    int32_t GetCountMinusOne() const { return NestingCount < 0 ? 0 : NestingCount - 1; }
    // Sets DirectionFlag from the edge-sign counts: 2 for an object that is not flagged; else a
    // pair (a, b) is balanced when min(a, b) > 100 and 3 min(a, b) >= max(a, b); an object without
    // a nested object or with a shorter side of at most 10 takes the balance of the second pair
    // when it is wider than high, of the first pair otherwise; the others need both pairs balanced.
    // Balanced gives 1, unbalanced 0.
    void UpdateCombinedFlag();
};

static_assert(std::is_trivially_destructible_v<CEdgeObject>, "pooled edge objects are never destroyed one by one");

// A stored run: the stroke word (start in the low 16 bits, end exclusive in the high 16 bits) and
// its object. Each line's runs are followed by a sentinel record (the run-length terminator word,
// no object).
using CEdgeRun = CConnectedRun<CEdgeObject>;

// The edge objects of one image: the live objects in order of creation, every run of the image
// with its object, and the row index.
class CEdgeObjects {
public:
    // Objects are carved from pages of this many bytes of the default memory manager.
    static constexpr size_t PoolPageBytes = 0x2c000;

    CEdgeObjects();
    ~CEdgeObjects();
    CEdgeObjects(const CEdgeObjects&) = delete;
    CEdgeObjects& operator=(const CEdgeObjects&) = delete;

    // The live objects in order of creation.
    const std::vector<CEdgeObject*>& GetObjects() const { return m_objects; }
    int32_t GetObjectCount() const { return static_cast<int32_t>(m_objects.size()); }
    // A new object with the initial values and the next serial, appended to the list. Owned by
    // the container.
    CEdgeObject* AddObject();
    // Takes every object for which `drop(const CEdgeObject&)` is true out of the list, keeping the
    // order of the others. The objects stay valid until Clear, so runs may point at them until
    // the caller re-points them.
    template <class Predicate> void RemoveObjects(Predicate drop)
    {
        size_t kept = 0;
        for (CEdgeObject* object : m_objects) {
            if (!drop(static_cast<const CEdgeObject&>(*object))) {
                m_objects[kept++] = object;
            }
        }
        m_objects.resize(kept);
    }
    // Drops every object, run and row; every object pointer handed out becomes invalid.
    void Clear();

    // Every run of the image, line by line, each line ended by a sentinel record.
    std::vector<CEdgeRun>& GetRuns() { return m_runs; }
    const std::vector<CEdgeRun>& GetRuns() const { return m_runs; }

    // Builds the row index from the run array: row y starts after the y-th sentinel.
    void BuildRowIndex();
    // Rows in the index (the image's height after an extraction).
    int32_t GetRowCount() const { return static_cast<int32_t>(m_rowStarts.size()); }
    // The first record of row y (0 <= y < GetRowCount(), the internal error otherwise); the row
    // ends at its sentinel.
    const CEdgeRun* GetRow(int32_t y) const
    {
        Vtrl::CheckInternal(y >= 0 && y < GetRowCount());
        return m_runs.data() + m_rowStarts[static_cast<size_t>(y)];
    }
    CEdgeRun* GetRow(int32_t y)
    {
        Vtrl::CheckInternal(y >= 0 && y < GetRowCount());
        return m_runs.data() + m_rowStarts[static_cast<size_t>(y)];
    }

    // Objects held by the pool: every object made since the last Clear, also those merged away
    // while labelling and those taken out of the list.
    int64_t GetPooledObjectCount() const { return m_pool.LiveBlocks(); }

private:
    Vtrl::CBlockManager m_pool;
    std::vector<CEdgeObject*> m_objects;
    std::vector<CEdgeRun> m_runs;
    std::vector<size_t> m_rowStarts;
};

} // namespace Image
