// Connected black areas of black-and-white images, labelled in one pass over the runs.
//
// The labeller takes the run-length lines of an image from the top down and gives every run an
// area; runs of neighbouring lines that overlap or meet at a corner (a run [s1, e1) above a run
// [s2, e2) with e1 >= s2 and e2 >= s1) share one, so the areas are the 8-connected components.
// Each area keeps its bounding rectangle and three counters (runs, pixels, vertical contacts).
//
// How merging works. A run that touches runs of the line above takes the area of the first of
// them; when it touches runs of two different areas, those are united: the younger area points
// at the older one (its merged-into link) and the older one survives, so the surviving areas stay
// in the order of each component's first run (from the top, left to right). At the end of a line
// that merged, the merged areas hand their counters to their survivor and leave the output tree
// for the builder's merged list, and the runs of the line are re-pointed at the survivors, so the
// links followed on the next line are short.
//
// Area types. The builder is a template over the area type T, which derives from
// CConnectedAreaBase<T> (and so is a node of a framework tree of T). CConnectedArea is the plain
// one; an analyser that needs more per area derives its own type, may hide AddRun and Absorb
// (calling the base's) to keep its own sums, and may give the builder a creator that places its
// areas on a pool. The builder deletes areas with `delete`, so a pooled type gives itself the
// matching operator delete.
//
// Survivor option. SetMergeSurvivor(CMergeSurvivor::LeftmostTouched) makes the area of the
// leftmost run a new run touches survive instead (the others merge into it, even when older), so
// the live areas are then in the order in which the survivors were started; the default keeps
// the older area.
//
// The builder is used by one thread at a time. Bad lines (not ascending, touching strokes, a
// stroke past the width) are the internal error, raised before the line changes any area.
#pragma once

#include <cstdint>
#include <limits>

#include "Image/image.h"
#include "Image/rlestroke.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/geometry.h"
#include "Vtrl/tree.h"
#include "toolset/bwimageoperations.h"
#include "toolset/bwimagerows.h"

namespace Image {

// The fields every connected area has. T is the area type itself (the node type of the tree).
template <class T> class CConnectedAreaBase : public Vtrl::CTree<T> {
public:
    // left = least run start, top = first line, right = greatest run end, bottom = last line + 1;
    // a new area starts with the empty (INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN).
    Vtrl::CRect Rect{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                     std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
    // Null for a live area; the area it was merged into (or, once links are shortened, the
    // survivor) otherwise.
    T* MergedInto = nullptr;
    // Runs of the area.
    int32_t RunCount = 0;
    // Sum of the run lengths.
    int32_t PixelCount = 0;
    // For each run, the sum over the touching runs of the line above of
    // min(end, end above) - max(start, start above): the run's pixels with a black pixel directly
    // above. Runs meeting only at a corner add 0.
    int32_t VerticalContacts = 0;
    // The order of creation (0 for the first area of a labelling); the older area survives a merge.
    int32_t Serial = 0;

    // The run [start, end) of line y joins the area.
    void AddRun(int32_t y, int32_t start, int32_t end)
    {
        Rect.left = start < Rect.left ? start : Rect.left;
        Rect.top = y < Rect.top ? y : Rect.top;
        Rect.right = end > Rect.right ? end : Rect.right;
        Rect.bottom = y + 1 > Rect.bottom ? y + 1 : Rect.bottom;
        ++RunCount;
        PixelCount += end - start;
    }

    // The area `other`, merged into this one, hands over its rectangle and counters.
    void Absorb(const T& other)
    {
        Rect.left = other.Rect.left < Rect.left ? other.Rect.left : Rect.left;
        Rect.top = other.Rect.top < Rect.top ? other.Rect.top : Rect.top;
        Rect.right = other.Rect.right > Rect.right ? other.Rect.right : Rect.right;
        Rect.bottom = other.Rect.bottom > Rect.bottom ? other.Rect.bottom : Rect.bottom;
        RunCount += other.RunCount;
        PixelCount += other.PixelCount;
        VerticalContacts += other.VerticalContacts;
    }
};

// The plain connected area.
class CConnectedArea final : public CConnectedAreaBase<CConnectedArea> {};

// A run as the labeller stores it: the stroke word (start in the low 16 bits, end exclusive in the
// high 16 bits) and its area. A line of records ends with a sentinel record whose word is the
// run-length terminator and whose area is null.
template <class T> struct CConnectedRun {
    uint32_t Word = RleTerminatorWord;
    T* Area = nullptr;

    int32_t Start() const { return static_cast<int32_t>(Word & 0xFFFFu); }
    // The terminator's end reads 65535 here, above every start.
    int32_t End() const { return static_cast<int32_t>(Word >> 16); }
    bool IsSentinel() const { return Word == RleTerminatorWord; }
};

// Which area survives when a run unites two areas.
enum class CMergeSurvivor {
    // The area created first.
    Older,
    // The area of the leftmost run of the line above that the new run touches.
    LeftmostTouched,
};

// The default creator of areas: `new T`.
template <class T> struct CNewConnectedArea {
    T* operator()() const { return new T(); }
};

// The one-pass labeller. The caller owns the output tree; the areas in it are the live ones, in
// order of their first run. With run storage, every run of the image is kept with its area, each
// line ended by a sentinel record, for a walk over the pixels of one area afterwards (call
// ResolveMerges after the last line); without it, two line buffers are reused and merged areas are
// deleted line by line.
template <class T, class Create = CNewConnectedArea<T>> class CConnectedAreasBuilder {
public:
    using CRun = CConnectedRun<T>;

    // Labels lines of `width` pixels (1 to RleMaxWidth) into `output`. `storage`, when given, must
    // already hold room for every record to come (the image's stroke words, terminators
    // included); lines are written into it from its start.
    CConnectedAreasBuilder(Vtrl::CTree<T>& output, int32_t width, Vtrl::CArray<CRun>* storage = nullptr,
                           Create create = Create())
        : m_output(output), m_width(width), m_create(create)
    {
        Vtrl::CheckInternal(width >= 1 && width <= RleMaxWidth);
        if (storage != nullptr) {
            m_storage = storage;
            m_current = storage->GetPtr();
            m_currentLimit = m_current + storage->GetSize();
        } else {
            const int32_t room = RleLineRoom(width);
            m_lineA.SetSize(room);
            m_lineB.SetSize(room);
            m_current = m_lineA.GetPtr();
            m_currentLimit = m_current + room;
            m_lineB[0] = CRun{};
        }
        m_previous = storage != nullptr ? &m_firstSentinel : m_lineB.GetPtr();
    }
    ~CConnectedAreasBuilder() = default;
    CConnectedAreasBuilder(const CConnectedAreasBuilder&) = delete;
    CConnectedAreasBuilder& operator=(const CConnectedAreasBuilder&) = delete;

    // Chooses the survivor of later merges (CMergeSurvivor::Older until set).
    void SetMergeSurvivor(CMergeSurvivor survivor) { m_survivor = survivor; }

    // Labels the next line (terminated run-length line, valid for the width).
    void AddLine(const CRleStroke* line);
    // With run storage, after the last line: points every stored record at its live area and
    // deletes the merged areas. Without run storage there is nothing left to do.
    void ResolveMerges();

    // Live areas (created minus merged away).
    int32_t GetAreaCount() const { return m_areaCount; }
    // The y of the next line.
    int32_t GetLineIndex() const { return m_lineIndex; }
    // The records of the line added last (a single sentinel before the first line), each pointing
    // at its live area; valid until the next AddLine.
    const CRun* GetLastLine() const { return m_previous; }
    // Whether any line merged areas.
    bool HasMerged() const { return m_anyMerge; }

    // The live area of `area`: follows the merged-into links, shortening them on the way.
    static T* FindLive(T* area)
    {
        while (area->MergedInto != nullptr) {
            T* next = area->MergedInto;
            if (next->MergedInto != nullptr) {
                area->MergedInto = next->MergedInto;
            }
            area = next;
        }
        return area;
    }

private:
    T* NewArea()
    {
        T* area = m_create();
        area->Serial = m_created++;
        m_output.AddLastChild(area);
        ++m_areaCount;
        return area;
    }

    // Unites the live areas a (reached through the leftmost touched run) and b (different); the
    // survivor is returned.
    T* Unite(T* a, T* b) const
    {
        if (m_survivor == CMergeSurvivor::Older && b->Serial < a->Serial) {
            a->MergedInto = b;
            return b;
        }
        b->MergedInto = a;
        return a;
    }

    void FinishMergingLine(CRun* current, CRun* currentEnd);

    Vtrl::CTree<T>& m_output;
    int32_t m_width;
    Create m_create;
    Vtrl::CArray<CRun>* m_storage = nullptr;
    Vtrl::CFastArray<CRun, 64> m_lineA;
    Vtrl::CFastArray<CRun, 64> m_lineB;
    CRun m_firstSentinel{};
    CRun* m_current = nullptr;
    CRun* m_currentLimit = nullptr;
    const CRun* m_previous = nullptr;
    // Areas merged away, kept while stored records may still point at them.
    Vtrl::CTree<T> m_merged;
    int32_t m_areaCount = 0;
    int32_t m_created = 0;
    int32_t m_lineIndex = 0;
    bool m_anyMerge = false;
    CMergeSurvivor m_survivor = CMergeSurvivor::Older;
};

template <class T, class Create> void CConnectedAreasBuilder<T, Create>::AddLine(const CRleStroke* line)
{
    Vtrl::CheckInternal(line != nullptr);
    const int32_t y = m_lineIndex;
    // Checked first, so that a bad line changes nothing.
    {
        int32_t lastEnd = -1;
        int64_t runs = 0;
        for (const CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
            const uint32_t word = RleWord(*s);
            const int32_t start = static_cast<int32_t>(word & 0xFFFFu);
            const int32_t end = static_cast<int32_t>(word >> 16);
            Vtrl::CheckInternal(start > lastEnd && end > start && end <= m_width);
            lastEnd = end;
            ++runs;
        }
        Vtrl::CheckInternal(runs < m_currentLimit - m_current);
    }

    CRun* out = m_current;
    const CRun* above = m_previous;
    bool merged = false;
    for (const CRleStroke* s = line; !IsRleTerminator(*s); ++s) {
        const uint32_t word = RleWord(*s);
        const int32_t start = static_cast<int32_t>(word & 0xFFFFu);
        const int32_t end = static_cast<int32_t>(word >> 16);
        // Runs above that end before this one starts touch neither it nor any later run. The
        // sentinel's end (65535) stops the walk.
        while (above->End() < start) {
            ++above;
        }
        T* area;
        int32_t contacts = 0;
        // A valid run ends before the sentinel's start (32767), so the sentinel never touches.
        if (end < above->Start()) {
            area = NewArea();
        } else {
            area = FindLive(above->Area);
            contacts = (end < above->End() ? end : above->End()) - (start > above->Start() ? start : above->Start());
            for (const CRun* next = above + 1; next->Start() <= end; ++next) {
                contacts += (end < next->End() ? end : next->End()) - next->Start();
                T* other = FindLive(next->Area);
                if (other != area) {
                    area = Unite(area, other);
                    merged = true;
                }
            }
        }
        area->AddRun(y, start, end);
        area->VerticalContacts += contacts;
        *out++ = CRun{word, area};
    }
    CRun* const currentEnd = out;
    *out++ = CRun{};

    if (merged) {
        m_anyMerge = true;
        FinishMergingLine(m_current, currentEnd);
    }
    if (m_storage != nullptr) {
        m_previous = m_current;
        m_current = out;
    } else {
        m_previous = m_current;
        m_current = m_current == m_lineA.GetPtr() ? m_lineB.GetPtr() : m_lineA.GetPtr();
        m_currentLimit = m_current + m_lineA.GetSize();
        m_merged.DeleteAllChildren();
    }
    ++m_lineIndex;
}

template <class T, class Create>
void CConnectedAreasBuilder<T, Create>::FinishMergingLine(CRun* current, CRun* currentEnd)
{
    // Every area merged in this line was live at its start, so a record of the line above points
    // at it; each hands its counters to its survivor once.
    for (const CRun* above = m_previous; !above->IsSentinel(); ++above) {
        T* area = above->Area;
        if (area->MergedInto == nullptr || area->GetParent() == &m_merged) {
            continue;
        }
        FindLive(area)->Absorb(*area);
        --m_areaCount;
        area->Detach();
        m_merged.AddLastChild(area);
    }
    for (CRun* run = current; run != currentEnd; ++run) {
        run->Area = FindLive(run->Area);
    }
}

template <class T, class Create> void CConnectedAreasBuilder<T, Create>::ResolveMerges()
{
    if (m_storage == nullptr || !m_merged.HasChildren()) {
        m_merged.DeleteAllChildren();
        return;
    }
    for (CRun* run = m_storage->GetPtr(); run != m_current; ++run) {
        if (!run->IsSentinel() && run->Area->MergedInto != nullptr) {
            T* live = FindLive(run->Area);
            // Every area on the way now points at the live one directly.
            for (T* area = run->Area; area != live;) {
                T* next = area->MergedInto;
                area->MergedInto = live;
                area = next;
            }
            run->Area = live;
        }
    }
    m_merged.DeleteAllChildren();
}

// Labels the 8-connected black areas of a black-and-white image into `output` (appended after
// what it holds) with every run stored in `runs`: the array is sized to the image's stroke words,
// terminators included (GetBWImageRleWordCount), and holds each line's records followed by a
// sentinel record, every record pointing at its live area. The image is read from the top through
// its run-length reader, one line locked at a time. Returns the number of areas labelled.
// A null or non-black-and-white image is the internal error.
template <class T, class Create = CNewConnectedArea<T>>
int32_t LabelRleConnectedAreas(const Vtrl::CPtr<IImage>& image, Vtrl::CTree<T>& output,
                               Vtrl::CArray<CConnectedRun<T>>& runs, Create create = Create())
{
    const CBWImageSize size = GetBWImageSize(image);
    runs.SetSize(GetBWImageRleWordCount(image));
    CConnectedAreasBuilder<T, Create> builder(output, size.Width, &runs, create);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(image);
    for (int32_t y = 0; y < size.Height; ++y) {
        CLockedBWRow row(*reader, y);
        builder.AddLine(row.Get());
    }
    if (builder.HasMerged()) {
        builder.ResolveMerges();
    }
    return builder.GetAreaCount();
}

} // namespace Image
