// Connectivity of regions: components by union-find over the segments, holes and band chains.
#include "rle/regionconnectivity.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Vtrl/errors.h"
#include "rle/regionbands.h"

namespace Rgn {

namespace {

// Labels the 4-connected components of a region in one walk over its bands. Every segment
// slot gets a record, and the records of one component are joined in a union-find whose
// roots carry the component's bounds; components are numbered in the order in which their
// surviving records were created.
class CComponentLabelling {
public:
    explicit CComponentLabelling(const CRegion& region);

    int GetComponentCount() const { return m_componentCount; }
    // Smallest rectangle holding the component.
    const Vtrl::CRect& GetBounds(int component) const { return m_bounds[component]; }
    // Appends to `out` the region of every component for which keep (component) holds, in
    // component order.
    template <class Keep> void BuildComponents(Keep keep, Vtrl::CArray<CRegion>& out) const;
    // The union of the components for which keep (component) holds.
    template <class Keep> void BuildUnion(Keep keep, CRegion& out) const;

private:
    // What the walk keeps per record besides its parent; only a root's is current.
    struct CRecord {
        // The last band with a segment of the record's component.
        int32_t lastBand;
        Vtrl::CRect bounds;
    };

    int32_t FindRoot(int32_t record);
    int ComponentOf(int slot) const { return m_componentOfRecord[m_labels[slot]]; }

    const CRegion::TBands& m_bands;
    const CRegion::TSegments& m_segments;
    // Per segment slot: its record (end markers: -1).
    Vtrl::CArray<int32_t> m_labels;
    // Per record: its parent, a root being its own; kept apart from the rest of the record,
    // so that finding roots reads only parents.
    Vtrl::CArray<int32_t> m_parents;
    Vtrl::CArray<CRecord> m_records;
    // Per record: the component of its root.
    Vtrl::CArray<int32_t> m_componentOfRecord;
    int m_componentCount = 0;
    // Per component.
    Vtrl::CArray<Vtrl::CRect> m_bounds;
    Vtrl::CArray<int32_t> m_lastBands;
};

CComponentLabelling::CComponentLabelling(const CRegion& region)
    : m_bands(region.GetBands()), m_segments(region.GetSegments())
{
    const int segmentCount = m_segments.GetSize();
    const int bandCount = m_bands.GetSize();
    Vtrl::CheckInternal(segmentCount > 0 && bandCount >= 2);
    m_labels.SetSize(segmentCount);
    m_parents.SetBufferSize(std::min(segmentCount, 1024));
    m_records.SetBufferSize(std::min(segmentCount, 1024));

    // The band above starts as an empty band: [above, aboveEnd) are its segment slots.
    const CSegment* const segments = m_segments.begin();
    int32_t* const labels = m_labels.begin();
    int above = 0;
    int aboveEnd = 0;
    for (int band = 0; band + 1 < bandCount; ++band) {
        const int first = m_bands[band].first;
        const int32_t y = m_bands[band].y;
        const int32_t nextY = m_bands[band + 1].y;
        int candidate = above;
        int slot = first;
        for (; !IsEndMarker(segments[slot]); ++slot) {
            const int32_t x0 = segments[slot].x0;
            const int32_t x1 = segments[slot].x1;
            // Segments above that end at or before s starts share no column with s, nor with
            // any later segment of this band.
            while (candidate < aboveEnd && segments[candidate].x1 <= x0) {
                ++candidate;
            }
            int32_t root = -1;
            for (int p = candidate; p < aboveEnd && segments[p].x0 < x1; ++p) {
                const int32_t other = FindRoot(labels[p]);
                if (root < 0) {
                    root = other;
                } else if (other != root) {
                    // The piece of `other` joins the one reached through the leftmost
                    // segment above, with its bounds.
                    m_parents[other] = root;
                    const CRecord& joined = m_records[other];
                    CRecord& kept = m_records[root];
                    kept.bounds.left = std::min(kept.bounds.left, joined.bounds.left);
                    kept.bounds.top = std::min(kept.bounds.top, joined.bounds.top);
                    kept.bounds.right = std::max(kept.bounds.right, joined.bounds.right);
                    kept.bounds.bottom = std::max(kept.bounds.bottom, joined.bounds.bottom);
                }
            }
            if (root < 0) {
                root = m_parents.GetSize();
                m_parents.Add(root);
                m_records.Add(CRecord{band, Vtrl::CRect(x0, y, x1, nextY)});
            } else {
                CRecord& record = m_records[root];
                record.lastBand = band;
                record.bounds.left = std::min(record.bounds.left, x0);
                record.bounds.right = std::max(record.bounds.right, x1);
                record.bounds.bottom = nextY;
            }
            labels[slot] = root;
        }
        labels[slot] = -1;
        above = first;
        aboveEnd = slot;
    }

    // Roots in creation order are the components; every record learns its root's component.
    // (A root's last band is the current band when it took its last segment, and every piece
    // it took over ended in that band or before.)
    const int recordCount = m_parents.GetSize();
    m_componentOfRecord.SetSize(recordCount);
    for (int record = 0; record < recordCount; ++record) {
        if (m_parents[record] == record) {
            m_componentOfRecord[record] = m_componentCount++;
        }
    }
    m_bounds.SetSize(m_componentCount);
    m_lastBands.SetSize(m_componentCount);
    for (int record = 0; record < recordCount; ++record) {
        const int32_t root = FindRoot(record);
        const int component = m_componentOfRecord[root];
        m_componentOfRecord[record] = component;
        if (root == record) {
            m_bounds[component] = m_records[record].bounds;
            m_lastBands[component] = m_records[record].lastBand;
        }
    }
}

int32_t CComponentLabelling::FindRoot(int32_t record)
{
    // Path halving keeps the chains short without a second pass.
    int32_t* const parents = m_parents.begin();
    while (parents[record] != record) {
        const int32_t grandParent = parents[parents[record]];
        parents[record] = grandParent;
        record = grandParent;
    }
    return record;
}

template <class Keep> void CComponentLabelling::BuildComponents(Keep keep, Vtrl::CArray<CRegion>& out) const
{
    // One walk in band order chains the slots of every kept component, each to the next one of
    // the same component, and builds each component as soon as the walk has passed its last
    // band. Its slots then lie in the bands just read, so the walk never goes back over the
    // page, however large it is. Components go to their places in `out` in component order.
    struct CComponent {
        int32_t head = -1;
        int32_t tail = -1;
        int32_t firstBand = 0;
        int32_t count = 0;
        // The next component whose last band is the same one.
        int32_t nextEnding = -1;
        // Its index in `out`.
        int32_t place = -1;
    };
    Vtrl::CArray<CComponent> components;
    components.SetSize(m_componentCount);
    const int bandCount = m_bands.GetSize();
    Vtrl::CArray<int32_t> endingAt;
    endingAt.SetSize(bandCount);
    std::fill(endingAt.begin(), endingAt.end(), -1);
    int kept = out.GetSize();
    for (int component = 0; component < m_componentCount; ++component) {
        if (keep(component)) {
            CComponent& c = components[component];
            c.place = kept++;
            c.nextEnding = endingAt[m_lastBands[component]];
            endingAt[m_lastBands[component]] = component;
        }
    }
    out.SetSize(kept);

    Vtrl::CArray<int32_t> next;
    next.SetSize(m_segments.GetSize());
    const CBand* const bands = m_bands.begin();
    const CSegment* const segments = m_segments.begin();
    int32_t* const links = next.begin();
    CRegionBuilder builder;
    for (int band = 0; band + 1 < bandCount; ++band) {
        for (int slot = bands[band].first; !IsEndMarker(segments[slot]); ++slot) {
            CComponent& c = components[ComponentOf(slot)];
            if (c.place < 0) {
                continue; // not kept
            }
            if (c.head < 0) {
                c.head = slot;
                c.firstBand = band;
            } else {
                links[c.tail] = slot;
            }
            c.tail = slot;
            ++c.count;
        }
        for (int component = endingAt[band]; component >= 0; component = components[component].nextEnding) {
            const CComponent& c = components[component];
            // A component holds pixels in every row from its top to its bottom, so it has a
            // list in every band from its first to this one; then come the empty band below
            // it, the first band and the sentinel.
            const int spanned = band - c.firstBand + 1;
            builder.Reserve(spanned + 3, c.count + spanned + 2);
            if (bands[c.firstBand].y != MinCoordinate) {
                builder.AddEmptyBand(MinCoordinate);
            }
            int at = c.firstBand;
            builder.BeginBand(bands[at].y);
            for (int slot = c.head;; slot = links[slot]) {
                while (slot >= bands[at + 1].first) {
                    builder.EndBand();
                    builder.BeginBand(bands[++at].y);
                }
                builder.AppendSegment(segments[slot]);
                if (slot == c.tail) {
                    break;
                }
            }
            builder.EndBand();
            if (bands[band + 1].y != MaxCoordinate) {
                builder.AddEmptyBand(bands[band + 1].y);
            }
            builder.AddSentinel();
            builder.MoveInto(out[c.place]);
        }
    }
}

template <class Keep> void CComponentLabelling::BuildUnion(Keep keep, CRegion& out) const
{
    CRegionBuilder builder;
    const int bandCount = m_bands.GetSize();
    for (int band = 0; band + 1 < bandCount; ++band) {
        const int first = m_bands[band].first;
        int end = first;
        while (!IsEndMarker(m_segments[end])) {
            ++end;
        }
        CSegment* list = builder.OpenBand(m_bands[band].y, end - first + 1);
        int count = 0;
        for (int slot = first; slot < end; ++slot) {
            if (keep(ComponentOf(slot))) {
                list[count++] = m_segments[slot];
            }
        }
        list[count] = SegmentEndMarker;
        builder.FinishBand(count + 1);
    }
    builder.AddSentinel();
    builder.MoveInto(out);
}

// Components of the background inside the bounding box that reach none of its sides.
struct CEnclosedTest {
    const CComponentLabelling& labelling;
    Vtrl::CRect box;
    bool operator()(int component) const
    {
        const Vtrl::CRect& bounds = labelling.GetBounds(component);
        return bounds.left != box.left && bounds.top != box.top && bounds.right != box.right &&
               bounds.bottom != box.bottom;
    }
};

CRegion BackgroundInBox(const CRegion& region, const Vtrl::CRect& box)
{
    CRegion background(box);
    background.Combine(region, TCombine::Difference);
    return background;
}

// One rectangle per band with pixels, in band order.
Vtrl::CArray<Vtrl::CRect> BandRects(const CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    region.GetBandBoundingRects(rects);
    return rects;
}

} // namespace

void GetConnectedComponents(const CRegion& region, Vtrl::CArray<CRegion>& out)
{
    out.DeleteAll();
    const CComponentLabelling labelling(region);
    out.SetBufferSize(labelling.GetComponentCount());
    labelling.BuildComponents([](int) { return true; }, out);
}

void GetHoles(const CRegion& region, Vtrl::CArray<CRegion>& out)
{
    out.DeleteAll();
    if (region.IsEmpty()) {
        return;
    }
    const Vtrl::CRect box = region.GetBoundingRect();
    const CRegion background = BackgroundInBox(region, box);
    const CComponentLabelling labelling(background);
    labelling.BuildComponents(CEnclosedTest{labelling, box}, out);
}

void FillHoles(CRegion& region)
{
    if (region.IsEmpty()) {
        return;
    }
    const Vtrl::CRect box = region.GetBoundingRect();
    const CRegion background = BackgroundInBox(region, box);
    const CComponentLabelling labelling(background);
    CRegion holes;
    labelling.BuildUnion(CEnclosedTest{labelling, box}, holes);
    region.Combine(holes, TCombine::Union);
}

void ConnectRectChain(Vtrl::CArray<Vtrl::CRect>& rects)
{
    const int count = rects.GetSize();
    int gaps = 0;
    for (int i = 1; i < count; ++i) {
        gaps += rects[i - 1].bottom < rects[i].top ? 1 : 0;
    }
    if (gaps == 0) {
        return;
    }
    Vtrl::CArray<Vtrl::CRect> chain;
    chain.SetBufferSize(CheckedSize(int64_t{count} + gaps));
    chain.Add(rects[0]);
    for (int i = 1; i < count; ++i) {
        const Vtrl::CRect& up = rects[i - 1];
        const Vtrl::CRect& down = rects[i];
        if (up.bottom < down.top) {
            const int32_t right = std::min(up.right, down.right);
            const int32_t left = std::max(up.left, down.left);
            if (right > left) {
                chain.Add(Vtrl::CRect(left, up.bottom, right, down.top));
            } else if (right == left) {
                // They meet at a column boundary: the column left of it, as the bridge
                // needs a width; a left of INT32_MIN cannot be one.
                Vtrl::CheckInternal(left != MinCoordinate);
                chain.Add(Vtrl::CRect(left - 1, up.bottom, right, down.top));
            } else {
                chain.Add(Vtrl::CRect(right, up.bottom, left, down.top));
            }
        }
        chain.Add(down);
    }
    rects = std::move(chain);
}

void JoinDiagonalRectNeighbours(Vtrl::CArray<Vtrl::CRect>& rects)
{
    const int count = rects.GetSize();
    for (int i = 1; i < count; ++i) {
        Vtrl::CheckInternal(rects[i - 1].bottom == rects[i].top);
    }
    Vtrl::CArray<Vtrl::CRect> joined;
    joined.SetBufferSize(CheckedSize(2 * int64_t{count}));
    for (int i = 0; i < count; ++i) {
        Vtrl::CRect up = rects[i];
        if (i + 1 < count) {
            const Vtrl::CRect& down = rects[i + 1];
            const bool right = down.left >= up.right;
            const bool left = down.right <= up.left;
            if (right || left) {
                const int32_t newLeft = right ? up.left : down.left;
                const int32_t newRight = right ? down.right : up.right;
                if (int64_t{up.bottom} - up.top == 1) {
                    joined.Add(Vtrl::CRect(newLeft, up.top, newRight, up.bottom));
                } else {
                    joined.Add(Vtrl::CRect(up.left, up.top, up.right, up.bottom - 1));
                    joined.Add(Vtrl::CRect(newLeft, up.bottom - 1, newRight, up.bottom));
                }
                continue;
            }
        }
        joined.Add(up);
    }
    rects = std::move(joined);
}

void GetConnectedBandRects(const CRegion& region, Vtrl::CArray<Vtrl::CRect>& out)
{
    region.GetBandBoundingRects(out);
    ConnectRectChain(out);
    JoinDiagonalRectNeighbours(out);
}

bool IsConnectedBandChain(const CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects;
    region.GetRects(rects);
    for (int i = 1; i < rects.GetSize(); ++i) {
        const Vtrl::CRect& up = rects[i - 1];
        const Vtrl::CRect& down = rects[i];
        if (up.bottom != down.top || std::max(up.left, down.left) >= std::min(up.right, down.right)) {
            return false;
        }
    }
    return true;
}

void FillBandGaps(CRegion& region)
{
    region.SetRects(BandRects(region));
}

void ConnectBands(CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects = BandRects(region);
    ConnectRectChain(rects);
    region.SetRects(rects);
}

void JoinDiagonalBands(CRegion& region)
{
    Vtrl::CArray<Vtrl::CRect> rects = BandRects(region);
    JoinDiagonalRectNeighbours(rects);
    region.SetRects(rects);
}

} // namespace Rgn
