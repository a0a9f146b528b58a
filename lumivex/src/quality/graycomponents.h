// The connected components of a gray map (colority or grayness weights) for the colority layers
// split, and the row steps that widen its colority map.
//
// A pixel is a seed when its value is at least the rule's seed value; two 8-neighbouring seeds
// are connected when their values differ by at most the rule's step. A component is a maximal
// set of seeds joined by connected pairs. Components are numbered in the order in which a
// row-major scan (rows from the top, pixels from the left) meets their first pixel.
//
// Labelling runs in one pass over the map's rows: a seed takes the provisional label of its first
// connected neighbour among upper-left, upper, upper-right and left, and labels met through
// further connected neighbours are united (union-find over the labels, the older label the root,
// so that the roots come in component order); a second pass, only over the stretch of each row
// that holds seeds and only when labels were united, points every pixel at its root. The only
// per-pixel storage is the component map of the layer list (one pointer a pixel), which the
// colour objects analyser takes as it is.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "algorithms/colorareafeatures.h"

namespace Image {

// Which pixels are seeds and which neighbouring seeds belong together.
struct CGrayConnectivity {
    // A seed has a value of at least this.
    int32_t SeedValue = 0;
    // Neighbouring seeds whose values differ by at most this are connected.
    int32_t MaxStep = 0;
};

// The colority map's rule: colority of at least 40 marks a coloured pixel.
inline constexpr CGrayConnectivity ColorityConnectivity{40, 100};
// The grayness map's rule.
inline constexpr CGrayConnectivity GraynessConnectivity{100, 100};

// One component with its labelling state and its mark (membership of a set of components).
struct CGrayComponent : CLayerComponent {
    // The label this one was united into (the root of its set once labelling is done; null for a
    // root).
    CGrayComponent* Parent = nullptr;
    // The order of creation while labelling; the component's index in the list once done.
    int32_t Index = 0;
    // In the set a row step asks about.
    bool Marked = false;
};

// The components of one map: the layer list (components in order, the pixel map) and the
// storage of the components, which stay at their addresses for the object's life.
class CGrayComponents {
public:
    CGrayComponents() = default;
    CGrayComponents(const CGrayComponents&) = delete;
    CGrayComponents& operator=(const CGrayComponents&) = delete;

    const CLayerComponentList& GetList() const { return m_list; }
    int GetCount() const { return m_list.Components.GetSize(); }
    const CGrayComponent& Get(int index) const { return *static_cast<const CGrayComponent*>(m_list.Components[index]); }
    // The component of the list's entry `entry` (not null).
    static const CGrayComponent& Of(const CLayerComponent* entry) { return *static_cast<const CGrayComponent*>(entry); }

    // Marks the components of `set` (and clears every other mark).
    void MarkSet(const CLayerComponentSet& set);
    // Marks the component `index`.
    void Mark(int index) { static_cast<CGrayComponent*>(m_list.Components[index])->Marked = true; }
    void ClearMarks();

    // Labels the `width` x `height` map (width, height >= 1) read row by row through `reader`.
    void Find(IGrayImageReader& reader, int32_t width, int32_t height, CGrayConnectivity rule);

private:
    CGrayComponent* NewComponent();

    CLayerComponentList m_list;
    // Blocks of components; a block never grows past its first capacity, so its items keep their
    // addresses when more blocks are added.
    Vtrl::CArray<Vtrl::CArray<CGrayComponent>> m_blocks;
    int32_t m_created = 0;
};

// The components of the gray `map` under `rule` into `components` (emptied first). A null,
// non-gray or empty map is the internal error.
void FindGrayComponents(const Vtrl::CPtr<IImage>& map, CGrayConnectivity rule, CGrayComponents& components);

// out[x] = source[x] where the pixel's component is marked, else floor(source[x] / 4).
void ScaleRowByMarks(const CLayerComponent* const* labels, const uint8_t* source, uint8_t* out, int32_t width);
// out[x] = max(above[x], row[x], below[x]).
void MaxOfThreeRows(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out, int32_t width);
// One row of the widened colority map from the colority rows (b) and grayness rows (a) above, at
// and below it: where no grayness value of the 3 x 3 window reaches 60, the largest colority
// value of the window; elsewhere the pixel's own colority. The window is clipped to the row.
// `workA` and `workB` hold `width` bytes each.
void ExpandRow(const uint8_t* const (&b)[3], const uint8_t* const (&a)[3], uint8_t* out, int32_t width, uint8_t* workA,
               uint8_t* workB);

} // namespace Image
