// The old binarizer: its transformer, cell geometry and line fetcher.
#include "binarization/oldbinarizer.h"

#include <algorithm>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/object.h"
#include "binarization/greydecisions.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "services/imageservices.h"
#include "streams/convertimageformat.h"

namespace Image {

namespace {

// Turns a gray or colour page into a black-and-white image whose lines are thresholded on request.
// Transform checks the source, brings colour to gray and hands the image services a
// CBinarizationImpl to draw lines from. That fetcher sizes its cells from the resolution and
// analyses the page in its constructor, so the stored analysis is complete before FetchLines can
// use it. FetchLines then reads the gray source again for the requested line.
const Vtrl::CClassRegistration<COldBinarizer, IImageTransformer> g_registration(OldBinarizerName);

} // namespace

CCellGeometry ComputeOldBinarizerGeometry(int32_t width, int32_t height, int32_t resolutionDpi)
{
    const int64_t r = std::clamp<int64_t>(resolutionDpi, 0, OldBinarizerMaxResolutionDpi);
    // At 300 dpi, ceil(300 / 32) is 10 and ceil(300 / 4) is 75, so cells are 80 x 75; at 0 dpi
    // both terms are 0 and the floor of 8 applies.
    const int64_t cellWidth = std::max<int64_t>(8, 8 * CeilRational(r, 32));
    const int64_t cellHeight = std::max<int64_t>(8, CeilRational(r, 4));
    return MakeCellGeometry(width, height, static_cast<int32_t>(cellWidth), static_cast<int32_t>(cellHeight));
}

Vtrl::CPtr<IImage> COldBinarizer::Transform(IImage* source, Vtrl::IObject* params,
                                            ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    Vtrl::CheckInternal(HasEqualResolutions(info));
    // Stands before the black-and-white return; placed after it, such a source would leave the
    // chain one step short.
    AppendStepConverter(*this, source, params, chain);
    if (source->GetColorType() == ICT_RLE) {
        return Vtrl::CPtr<IImage>(source);
    }
    // Tested only now, so a black-and-white source passes even with null parameters.
    Vtrl::CheckInternal(params != nullptr);
    const IOldBinarizationParams& options = *Vtrl::CheckedCast<IOldBinarizationParams>(params);
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    Vtrl::CPtr<IImage> gray;
    if (source->GetColorType() == ICT_Gray) {
        gray = Vtrl::CPtr<IImage>(source);
    } else {
        Vtrl::CheckInternal(source->GetColorType() == ICT_RGB);
        const Vtrl::CPtr<CConvertRGBToGrayImpl> converter(new CConvertRGBToGrayImpl(Vtrl::CPtr<IImage>(source)));
        // The gray lines are read by the analysis and again by FetchLines, so they come through a
        // cached image.
        gray =
            services->CreateCachedGrayImage(converter->GetResultInfo(), Vtrl::CPtr<IGrayImageFetcher>(converter.Get()));
    }
    const Vtrl::CPtr<CBinarizationImpl> fetcher(new CBinarizationImpl(gray, options.GetRefineSingleClusterCells()));
    return services->CreateCachedRLEImage(fetcher->GetResultInfo(), Vtrl::CPtr<IRLEImageFetcher>(fetcher.Get()));
}

CBinarizationImpl::CBinarizationImpl(const Vtrl::CPtr<IImage>& source, bool refine)
    : CBinarizationImpl(source, refine, OldBinarizerRowDecisions(), CGreyAnalysisSettings::Read())
{
}

CBinarizationImpl::CBinarizationImpl(const Vtrl::CPtr<IImage>& source, bool refine, const CRowDecisions& decisions,
                                     const CGreyAnalysisSettings& settings)
    : m_source(source)
{
    Vtrl::CheckInternal(!source.IsNull());
    Vtrl::CheckInternal(source->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> info = source->GetImageInfo();
    Vtrl::CheckInternal(HasEqualResolutions(info));
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    m_info = Vtrl::CPtr<IImageInfo>(new CImageInfo(info.Get(), false));
    const CCellGeometry geometry = ComputeOldBinarizerGeometry(m_width, m_height, GetImageResolution(info));
    m_analysis.Reset(new CGreyAnalysis(geometry, refine, decisions, settings));
    // This reader serves the analysis alone; FetchLines opens its own, and none is held between
    // calls.
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_source);
    m_analysis->Analyse(*reader);
}

CBinarizationImpl::~CBinarizationImpl() = default;

void CBinarizationImpl::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(m_source);
    m_analysis->BinarizeLine(y, *reader, writer);
}

} // namespace Image
