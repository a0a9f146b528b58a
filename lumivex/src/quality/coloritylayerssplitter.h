// CColorityLayersSplitter: a colour page split into its colority layers.
//
// The page's colority map (algorithms/coloritymap.h) gives three gray images: the achromatic
// (grayness) weight A, the colority weight B (at least 40 marks a coloured pixel) and the
// darkness C. The split
//   1. chooses the colour to take: B' is the target-colour map of the parameters' hue windows
//      (colorfinder.h), or, when the parameters name no colour, B with the colour of large
//      coloured paper areas damped below 40 (background suppression);
//   2. cuts B' and A into connected components (graycomponents.h) and lets the colour objects
//      analyser pick the interesting gray areas and, with a classifier, the colour areas to keep;
//   3. widens B' into E: a coloured pixel away from gray content spreads its colority over its
//      3 x 3 neighbourhood, so the soft edges of coloured marks go with them;
//   4. blends the page into the three layers with the colour weight e = E / 255 per pixel, in Q15
//      through a 256-entry table of (w, c, W) = (round(32768 e), round(32768 (1 - e)),
//      round(8355840 (1 - e))), R15(v) = (v + 16384) >> 15 for v >= 0:
//        gray layer          255 - R15((255 - d) c + w luma(background)),
//        colour layer        R15(W + w channel)             (white where e = 0),
//        colour-free image   R15(c channel + w background channel).
// The background colour is the parameters' one when set, else the mean of the colours around the
// colour components, each weighed by its pixel count (white when none contributes).
//
// Gray values are darkness (0 white, 255 black). Every intermediate image has the page's size and
// information and is a mapped image of the image services.
#pragma once

#include <cstdint>

#include "Image/coloritylayerssplitting.h"
#include "Image/image.h"
#include "Image/imagepixels.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "algorithms/connectedareas.h"

namespace Image {

class CGrayComponents;

class CColorityLayersSplitter {
public:
    // One entry of the blend table (see the file comment).
    struct CBlendEntry {
        int32_t Weight;
        int32_t Complement;
        int32_t WhiteComplement;
    };

    // A connected area of white pixels of the binarized page, with the colour of its coloured
    // pixels. Its pixel count, rectangle and merging are those of every connected area.
    class CWhiteConnectedArea final : public CConnectedAreaBase<CWhiteConnectedArea> {
    public:
        // At least a quarter of the page.
        bool Large = false;
        int64_t SumRed = 0;
        int64_t SumGreen = 0;
        int64_t SumBlue = 0;
        // Pixels of the area with a colority of at least 40.
        int32_t ColoredCount = 0;
    };
    using CWhiteRun = CConnectedRun<CWhiteConnectedArea>;

    // Fills the splitter's 256-entry blend table; the split fills it itself before its first use,
    // once per process and safely when several threads start at once.
    static void InitBlendTable();
    // The filled blend table.
    static const CBlendEntry* GetBlendTable();

    // The colour layer of the parameters' target colours (or of the non-background when none are
    // given), the gray layer and the colour-free image of the colour `image`; each output replaced
    // (see IImageTransformationServices::SplitColorityLayers). `params` must be an
    // IColorityLayersSplittingParams (the internal error otherwise, as are a null or non-colour
    // image and colour kinds none of which is 0..6 with no target colour).
    static void Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params,
                      Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                      Vtrl::CPtr<IImage>& colorFreeImage);

    // The steps of the split, public for their tests and benchmarks.

    // The hue windows of the parameters: every hue of the colour kinds as {hue, 20, 40}, in the
    // order of the kinds, then the target colours.
    static Vtrl::CArray<CColorTriple> CollectTargets(const IColorityLayersSplittingParams& params);
    // B' by the colour finder from the page and its colority map B: one window through the
    // single-window finder, more through the multi-window one; none is the internal error.
    static Vtrl::CPtr<IImage> BuildTargetColorMap(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& colority,
                                                  const Vtrl::CArray<CColorTriple>& targets);
    // B' by background suppression: B itself when the page has no large coloured white area,
    // else B with the coloured pixels of white areas near a background colour damped.
    static Vtrl::CPtr<IImage> SuppressBackground(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& colority);
    // The white areas of the black-and-white `bw` (8-connected) into `areas`, with every white run
    // of the page, line by line, each line closed by a sentinel, in `runs`.
    static void FindWhiteAreas(const Vtrl::CPtr<IImage>& bw, Vtrl::CTree<CWhiteConnectedArea>& areas,
                               Vtrl::CArray<CWhiteRun>& runs);
    // The mean colours of the large white areas whose pixels are coloured (B >= 40) in at least a
    // tenth of them, in the order of the areas.
    static Vtrl::CArray<CRGBColor> CollectBackgroundColors(Vtrl::CTree<CWhiteConnectedArea>& areas,
                                                           const Vtrl::CArray<CWhiteRun>& runs,
                                                           const Vtrl::CPtr<IImage>& page,
                                                           const Vtrl::CPtr<IImage>& colority);
    // A copy of B in which every coloured pixel of a white run whose colour lies nearer than 50
    // (Euclidean, over blue, green and red) to one of `colors` has a tenth of its colority.
    static Vtrl::CPtr<IImage> DampBackgroundColors(const Vtrl::CPtr<IImage>& colority,
                                                   const Vtrl::CArray<CWhiteRun>& runs, const Vtrl::CPtr<IImage>& page,
                                                   const Vtrl::CArray<CRGBColor>& colors);

    // E from B' and A. The grayness rows are A where the pixel's grayness component is marked
    // (the interesting gray areas) and a quarter of A elsewhere; with `colors`, the colority rows
    // are likewise B' where the pixel's colority component is marked (the kept set) and a quarter
    // of B' elsewhere; without, B' itself.
    static Vtrl::CPtr<IImage> ExpandColorityMap(const Vtrl::CPtr<IImage>& chosen, const Vtrl::CPtr<IImage>& grayness,
                                                const CGrayComponents& grays, const CGrayComponents* colors);

    // The background colour of the page around its colour components (only the marked ones when
    // `onlyMarked`): the local colour of every such component weighed by its pixel count; white
    // when none contributes.
    static CRGBColor EstimateBackgroundColor(const Vtrl::CPtr<IImage>& page, const CGrayComponents& colors,
                                             const CGrayComponents& grays, bool onlyMarked);
    // The local colour of colour component `index`: the mean colour of the pixels within 10 of its
    // rectangle that belong to no colour and no gray component; white when there are none.
    // The direct form of one component; EstimateBackgroundColor takes all of them in one sweep.
    static CRGBColor GetLocalBackgroundColor(const Vtrl::CPtr<IImage>& page, const CGrayComponents& colors,
                                             const CGrayComponents& grays, int index);

    // The three layers of `page` from its darkness C, the widened map E and the background colour.
    // The colour-free image is made only when `colorFreeNeeded`, and is null otherwise.
    static void MakeLayers(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& darkness,
                           const Vtrl::CPtr<IImage>& expanded, CRGBColor background, Vtrl::CPtr<IImage>& grayLayer,
                           Vtrl::CPtr<IImage>& colorLayer, Vtrl::CPtr<IImage>& colorFreeImage, bool colorFreeNeeded);
};

} // namespace Image
