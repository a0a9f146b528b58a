/*
 * Labels the connected seeds of a gray map and offers row steps that use the result. Find gives
 * each seed a provisional label while it scans, then folds united labels into their roots, which
 * become the component list, and finally redirects the pixel map. The map, the list and the Parent
 * links are raw pointers into the blocks of the same object, so a new Find invalidates them. Marks
 * set on the components are read by ScaleRowByMarks through the pixel map and so must be set
 * first.
 */
#include "quality/graycomponents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Vtrl/errors.h"

namespace Image {

namespace {

constexpr int BlockSize = 4096;

// Shortens the chain while climbing it: with a -> b -> c -> d and d the root, one call leaves a
// pointing at c and b at d, and returns d.
CGrayComponent* FindRoot(CGrayComponent* label)
{
    while (label->Parent != nullptr) {
        CGrayComponent* parent = label->Parent;
        if (parent->Parent != nullptr) {
            label->Parent = parent->Parent; // path halving
        }
        label = parent;
    }
    return label;
}

// Unites the sets of a and b; the older root stays the root. Returns whether they were apart.
bool Unite(CGrayComponent* a, CGrayComponent* b)
{
    a = FindRoot(a);
    b = FindRoot(b);
    if (a == b) {
        return false;
    }
    // A parent is thus older than its children, which rules out cycles and lets the sweep in Find
    // meet a root before the labels under it.
    if (b->Index < a->Index) {
        a->Parent = b;
    } else {
        b->Parent = a;
    }
    return true;
}

bool Connected(int32_t a, int32_t b, int32_t maxStep)
{
    return std::abs(a - b) <= maxStep;
}

} // namespace

CGrayComponent* CGrayComponents::NewComponent()
{
    // Label 4097 opens a second block instead of growing the first, because pointers to the
    // earlier labels are already in use.
    if (m_blocks.IsEmpty() || m_blocks[m_blocks.GetSize() - 1].GetSize() == BlockSize) {
        m_blocks.SetSize(m_blocks.GetSize() + 1);
        m_blocks[m_blocks.GetSize() - 1].SetBufferSize(BlockSize);
    }
    Vtrl::CArray<CGrayComponent>& block = m_blocks[m_blocks.GetSize() - 1];
    block.Add(CGrayComponent{});
    CGrayComponent* component = &block[block.GetSize() - 1];
    // An inverted, empty rectangle: the first pixel's min and max replace all four values, so
    // pixel (5, 2) gives 5, 2, 6, 3.
    component->Rect = Vtrl::CRect(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                                  std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min());
    component->Index = m_created++;
    return component;
}

void CGrayComponents::MarkSet(const CLayerComponentSet& set)
{
    // The list is enough: after Find the pixel map points at roots alone, and the list holds them
    // all.
    for (CLayerComponent* entry : m_list.Components) {
        static_cast<CGrayComponent*>(entry)->Marked = set.Has(entry);
    }
}

void CGrayComponents::ClearMarks()
{
    for (CLayerComponent* entry : m_list.Components) {
        static_cast<CGrayComponent*>(entry)->Marked = false;
    }
}

void CGrayComponents::Find(IGrayImageReader& reader, int32_t width, int32_t height, CGrayConnectivity rule)
{
    // The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32 bits and pass.
    Vtrl::CheckInternal(width >= 1 && height >= 1 && int64_t{width} * height <= std::numeric_limits<int32_t>::max());
    m_list.Components.DeleteAll();
    m_blocks.DeleteAll();
    m_created = 0;
    m_list.Width = width;
    m_list.Height = height;
    // Every entry is written by the labelling pass, so the map is not cleared first.
    m_list.PixelMap.SetSize(0);
    m_list.PixelMap.SetSize(width * height);
    // The columns of each row from its first to its last seed (first > last: no seed).
    Vtrl::CArray<int32_t> seedSpans;
    seedSpans.SetSize(2 * height);
    Vtrl::CArray<uint8_t> values;
    values.SetSize(2 * width);
    const int32_t seed = rule.SeedValue, step = rule.MaxStep;
    bool united = false;

    for (int32_t y = 0; y < height; ++y) {
        // The two halves of `values` alternate by row parity, so the previous row stays readable
        // without holding its reader line locked.
        uint8_t* v = values.GetPtr() + (y & 1) * width;
        const uint8_t* pv = values.GetPtr() + ((y + 1) & 1) * width;
        {
            const CGrayColor* line = reader.LockLine(y);
            std::memcpy(v, line, static_cast<size_t>(width));
            reader.UnlockLine(y);
        }
        CLayerComponent** labels = m_list.Row(y);
        CLayerComponent* const* up = y > 0 ? m_list.Row(y - 1) : nullptr;
        // A row without seeds keeps first = width and last = -1, and the final pass skips it.
        int32_t first = width, last = -1;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t a = v[x];
            if (a < seed) {
                labels[x] = nullptr;
                continue;
            }
            if (first == width) {
                first = x;
            }
            last = x;
            CGrayComponent* label = nullptr;
            // The first connected neighbour supplies the label; a later one with a different label
            // causes a union. A null neighbour is a pixel below the seed value.
            const auto join = [&](CLayerComponent* neighbour, int32_t value) {
                if (neighbour == nullptr || !Connected(a, value, step)) {
                    return;
                }
                CGrayComponent* other = static_cast<CGrayComponent*>(neighbour);
                if (label == nullptr) {
                    label = other;
                } else if (other != label) {
                    // The |= runs Unite each time; a short-circuiting form would drop the unions
                    // after the first.
                    united |= Unite(label, other);
                }
            };
            // Right and lower neighbours have no label yet; they test the pair themselves when the
            // scan reaches them.
            if (up != nullptr) {
                if (x > 0) {
                    join(up[x - 1], pv[x - 1]);
                }
                join(up[x], pv[x]);
                if (x + 1 < width) {
                    join(up[x + 1], pv[x + 1]);
                }
            }
            if (x > 0) {
                join(labels[x - 1], v[x - 1]);
            }
            if (label == nullptr) {
                label = NewComponent();
            }
            labels[x] = label;
            Vtrl::CRect& r = label->Rect;
            r.left = std::min(r.left, x);
            r.top = std::min(r.top, y);
            r.right = std::max(r.right, x + 1);
            r.bottom = std::max(r.bottom, y + 1);
            ++label->PixelCount;
        }
        seedSpans[2 * y] = first;
        seedSpans[2 * y + 1] = last;
    }

    // The labels in order of creation: a root keeps its place, every other label hands its pixels
    // to its root and points at it directly.
    for (Vtrl::CArray<CGrayComponent>& block : m_blocks) {
        for (CGrayComponent& label : block) {
            // With labels 0, 1, 2 and 2 united into 0, the list gets 0 and 1, and 2 adds its box
            // and pixel count to 0. Index changes here from creation number to list position, so
            // no union may follow.
            CGrayComponent* root = FindRoot(&label);
            if (root == &label) {
                label.Index = m_list.Components.GetSize();
                m_list.Components.Add(&label);
                continue;
            }
            label.Parent = root;
            Vtrl::CRect& r = root->Rect;
            r.left = std::min(r.left, label.Rect.left);
            r.top = std::min(r.top, label.Rect.top);
            r.right = std::max(r.right, label.Rect.right);
            r.bottom = std::max(r.bottom, label.Rect.bottom);
            root->PixelCount += label.PixelCount;
        }
    }
    if (!united) {
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        CLayerComponent** labels = m_list.Row(y);
        for (int32_t x = seedSpans[2 * y], last = seedSpans[2 * y + 1]; x <= last; ++x) {
            if (labels[x] != nullptr) {
                CGrayComponent* label = static_cast<CGrayComponent*>(labels[x]);
                // One hop suffices, because the sweep above pointed each absorbed label straight
                // at its root.
                if (label->Parent != nullptr) {
                    labels[x] = label->Parent;
                }
            }
        }
    }
}

void FindGrayComponents(const Vtrl::CPtr<IImage>& map, CGrayConnectivity rule, CGrayComponents& components)
{
    Vtrl::CheckInternal(map != nullptr && map->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = map->GetImageInfo();
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(map);
    components.Find(*reader, info->GetWidth(), info->GetHeight(), rule);
}

void ScaleRowByMarks(const CLayerComponent* const* labels, const uint8_t* source, uint8_t* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        // A pixel without a component counts as unmarked, so its 200 becomes 50.
        const bool marked = labels[x] != nullptr && CGrayComponents::Of(labels[x]).Marked;
        out[x] = marked ? source[x] : static_cast<uint8_t>(source[x] >> 2);
    }
}

void MaxOfThreeRows(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out, int32_t width)
{
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t m = above[x] > row[x] ? above[x] : row[x];
        out[x] = m > below[x] ? m : below[x];
    }
}

void ExpandRow(const uint8_t* const (&b)[3], const uint8_t* const (&a)[3], uint8_t* out, int32_t width, uint8_t* workA,
               uint8_t* workB)
{
    constexpr uint8_t GrayLimit = 60;
    // Column maxima first, then the maximum of three neighbouring columns, give the 3 x 3 maximum.
    // All three rows are read in full, so the caller must supply valid rows at the map's top and
    // bottom too.
    MaxOfThreeRows(a[0], a[1], a[2], workA, width);
    MaxOfThreeRows(b[0], b[1], b[2], workB, width);
    const uint8_t* own = b[1];
    // The edge formulas below read a second column, which a row of width 1 lacks.
    if (width == 1) {
        out[0] = workA[0] < GrayLimit ? workB[0] : own[0];
        return;
    }
    const auto max2 = [](uint8_t p, uint8_t q) { return p > q ? p : q; };
    out[0] = max2(workA[0], workA[1]) < GrayLimit ? max2(workB[0], workB[1]) : own[0];
    for (int32_t x = 1; x + 1 < width; ++x) {
        // A grayness maximum of 59 still widens the colority; 60 keeps the pixel's own value.
        const uint8_t ma = max2(max2(workA[x - 1], workA[x]), workA[x + 1]);
        const uint8_t mb = max2(max2(workB[x - 1], workB[x]), workB[x + 1]);
        out[x] = ma < GrayLimit ? mb : own[x];
    }
    const int32_t l = width - 1;
    out[l] = max2(workA[l - 1], workA[l]) < GrayLimit ? max2(workB[l - 1], workB[l]) : own[l];
}

} // namespace Image
