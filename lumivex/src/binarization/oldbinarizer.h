// Image::COldBinarizer ("Image.OldBinarizer") and its line fetcher Image::CBinarizationImpl.
//
// The transformer does no pixel work: it builds the fetcher, which runs the whole grey analysis
// of the page once when constructed (greyanal.h), and has the image services wrap it in a cached
// black-and-white image; afterwards each line costs one threshold interpolation and one pass over
// its pixels.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imagetransformer.h"
#include "Image/oldbinarization.h"
#include "Vtrl/ptrowner.h"
#include "binarization/greyanalysis.h"

namespace Image {

// The highest resolution the cell geometry is computed from: cells of 1200 x 1200 pixels, whose
// per-cell sums all fit 32 bits. Higher resolutions (and damaged ones read from files) are
// taken as this one.
inline constexpr int32_t OldBinarizerMaxResolutionDpi = 4800;

// The cells of a width x height page at `resolutionDpi` (clamped to 0..4800, in 64 bits): width
// 8 x ceil(r / 32) and height ceil(r / 4), each at least 8.
CCellGeometry ComputeOldBinarizerGeometry(int32_t width, int32_t height, int32_t resolutionDpi);

class COldBinarizer final : public IImageTransformer {
public:
    // With a chain, first appends an identical converter of the source size, for every source. A
    // black-and-white source is the result itself; a colour one is converted to gray first. A
    // null source, unequal resolutions, parameters that are no IOldBinarizationParams and another
    // colour type are the internal error; a page beyond the services' size limit is
    // ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override;
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return IsParamsOf<IOldBinarizationParams>(params);
    }
};

// The old binarizer's line fetcher: analyses the gray page when constructed, then produces single
// lines. Calls on one fetcher must not overlap (they share the threshold line).
class CBinarizationImpl final : public IRLEImageFetcher {
public:
    // `source` must be gray with equal resolutions (the internal error otherwise).
    CBinarizationImpl(const Vtrl::CPtr<IImage>& source, bool refine);
    // The analysis with a given decision table and settings (for tests).
    CBinarizationImpl(const Vtrl::CPtr<IImage>& source, bool refine, const CRowDecisions& decisions,
                      const CGreyAnalysisSettings& settings);
    ~CBinarizationImpl() override;

    // Line y (0 .. height - 1, the internal error otherwise) only.
    void FetchLines(int32_t y, IRLEImageWriter& writer) override;

    // Size and resolutions of the source; metadata and property set shared with it.
    const Vtrl::CPtr<IImageInfo>& GetResultInfo() const { return m_info; }
    const CGreyAnalysis& GetAnalysis() const { return *m_analysis; }

private:
    Vtrl::CPtr<IImage> m_source;
    int32_t m_width = 0;
    int32_t m_height = 0;
    Vtrl::CPtr<IImageInfo> m_info;
    Vtrl::CPtrOwner<CGreyAnalysis> m_analysis;
};

} // namespace Image
