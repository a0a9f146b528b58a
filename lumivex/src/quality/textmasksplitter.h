// CTextMaskSplitter: a black-and-white text mask split into the colours the text is printed in.
//
// The mask's 8-connected areas are labelled, each area's mean colour is measured in the page,
// neighbouring areas of close colour are grouped (textmaskgroups.h), the groups are clustered by
// colour with the machine-learning layer's first-come clustering, clusters whose parts lie far
// apart are cut spatially, and every cluster becomes one layer: its areas' strokes, cut to their
// rectangle grown by one pixel, with the cluster's colour.
#pragma once

#include <cstdint>
#include <utility>

#include "Image/colordescription.h"
#include "Image/colortextmask.h"
#include "Image/image.h"
#include "Nvrx/clustering.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "Vtrl/tree.h"
#include "algorithms/connectedareas.h"
#include "quality/textmaskgroups.h"

namespace Image {

// Per area, the sums of its pixels' channels and their count.
struct CAreaColorSums {
    int64_t Red = 0;
    int64_t Green = 0;
    int64_t Blue = 0;
    int32_t Count = 0;

    // Each channel (sum + count / 2) / count; the area must have pixels.
    CColorDescription GetMeanColor() const;
};

// A connected area of the mask with its colour sums and its index (-1 until its first stroke is
// measured).
class CTextMaskArea final : public CConnectedAreaBase<CTextMaskArea> {
public:
    CAreaColorSums Sums;
    int32_t Index = -1;
};
using CTextMaskRun = CConnectedRun<CTextMaskArea>;

class CTextMaskSplitter {
public:
    // Appends one colour text mask (IColorTextMask) per colour layer of the text of `image` under
    // `mask` to `masks`; items already there stay, and a mask without black pixels appends nothing.
    // The clustering may give up to max(`maxLayers`, 20) layers; clusters are cut spatially only
    // while there are fewer layers than `maxLayers`. The layers come in cluster order, the clusters
    // cut off after those of the clustering. `image` is of any colour type; a null image, a mask
    // that is not black-and-white or whose size differs from the image's is the internal error.
    static void Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                      Vtrl::CObjectArray<Vtrl::IObject>& masks);

    // The stages of Split, in order, for tests and benchmarks.
    //
    // The 8-connected areas of the mask into `tree` and every run with its area; the area count.
    static int32_t LabelAreas(const Vtrl::CPtr<IImage>& mask, Vtrl::CTree<CTextMaskArea>& tree,
                              Vtrl::CArray<CTextMaskRun>& runs);
    // The areas' colours measured in the colour image `rgb` (of the mask's size), numbered in the
    // order of their first stroke, into `areas` (replaced).
    static void CollectAreaColors(const Vtrl::CPtr<IImage>& rgb, const Vtrl::CArray<CTextMaskRun>& runs,
                                  Vtrl::CArray<CColorArea>& areas);
    // The colour clusters of the areas: one for a black-and-white page (`pageColorType` 0) with
    // area 0's colour, else the clustering of the colour groups. Data of `result` holds the
    // cluster of every area.
    static void ClusterAreas(TImageColorType pageColorType, const Vtrl::CArray<CColorArea>& areas, int32_t maxLayers,
                             Nvrx::CClusteringResult& result);
    // The clustering of the colour groups of `areaCount` areas, given up to max(`maxLayers`, 20)
    // clusters; Data of `result` holds the cluster of every group.
    static void ClusterGroups(const Vtrl::CArray<CColorGroup>& groups, int32_t areaCount, int32_t maxLayers,
                              Nvrx::CClusteringResult& result);
    // Per cluster, its areas in index order and their rectangle.
    static void BuildClusterAreas(const Vtrl::CArray<CColorArea>& areas, const Nvrx::CClusteringResult& result,
                                  Vtrl::CArray<Vtrl::CRect>& rects, Vtrl::CArray<Vtrl::CArray<CColorArea>>& lists);
    // One black-and-white image of the page's size (`info`) per cluster holding the strokes of its
    // areas; `areaClusters` gives the cluster of every area index, `rects` the clusters' rectangles.
    static void WriteClusterMasks(const Vtrl::CPtr<IImageInfo>& info, const Vtrl::CArray<CTextMaskRun>& runs,
                                  const Vtrl::CArray<int>& areaClusters, const Vtrl::CArray<Vtrl::CRect>& rects,
                                  Vtrl::CObjectArray<IImage>& images);
    // Every cluster image cut to its rectangle grown by 1 within the page, appended with the
    // cluster's colour to `masks`.
    static void AppendLayers(const Vtrl::CObjectArray<IImage>& images, const Vtrl::CArray<Vtrl::CRect>& rects,
                             const Nvrx::CClusteringResult& result, int32_t width, int32_t height,
                             Vtrl::CObjectArray<Vtrl::IObject>& masks);
};

// The layer object the splitter makes.
class CColorTextMask final : public IColorTextMask {
public:
    CColorTextMask(Vtrl::CPtr<IImage> mask, Vtrl::CPoint offset, CRGBColor color)
        : m_mask(std::move(mask)), m_offset(offset), m_color(color)
    {
    }

    Vtrl::CPtr<IImage> GetMask() const override { return m_mask; }
    Vtrl::CPoint GetOffset() const override { return m_offset; }
    CRGBColor GetColor() const override { return m_color; }

private:
    const Vtrl::CPtr<IImage> m_mask;
    const Vtrl::CPoint m_offset;
    const CRGBColor m_color;
};

} // namespace Image
