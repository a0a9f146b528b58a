// The pending doors of the transformation services: the definitions of classes and functions of
// subsystems not built yet, and the table of fakes they consult (pendingtable.h).
//
// Each definition hands its arguments to the fake stored under its name, or raises the internal
// error "not available yet". When a class arrives, its definitions leave this file.
#include <any>
#include <string>
#include <utility>

#include "Vtrl/memory.h"
#include "lines/bwimagecontoursmoother.h"
#include "quality/colorfinder.h"
#include "quality/coloritylayerssplitter.h"
#include "quality/fastqualitydetectorold.h"
#include "quality/imagecolortypedetector.h"
#include "quality/textmasksplitter.h"
#include "services/neighbourentries.h"
#include "transforms/services/pendingtable.h"

namespace Image {

namespace PendingDoors {

// The fakes live in the neighbour-entry table under a prefix of their own, so a door's fake never
// meets a seam entry of the same name.
namespace {

std::u16string FakeKey(const char16_t* name)
{
    return std::u16string(u"pending door: ") + name;
}

} // namespace

std::any Get(const char16_t* name)
{
    return NeighbourEntries::Get(FakeKey(name).c_str());
}

std::any Exchange(const char16_t* name, std::any function)
{
    return NeighbourEntries::Exchange(FakeKey(name).c_str(), std::move(function));
}

void RaiseNotAvailable(const char16_t* name)
{
    Vtrl::GenerateInternalError(0, Vtrl::CUnicodeString(name), u"not available yet", __FILE__, __LINE__, 0);
}

} // namespace PendingDoors

using namespace PendingDoors;

// --- Lines, segments and fields: contour smoothing ----------------------------------------------

CBWImageContourSmoother::CBWImageContourSmoother(int32_t medianRadius, double sigma1, double sigma2, int32_t kernelSize,
                                                 int32_t zoom)
    : m_medianRadius(medianRadius), m_sigma1(sigma1), m_sigma2(sigma2), m_kernelSize(kernelSize), m_zoom(zoom)
{
}

CRLEImageDataPtr CBWImageContourSmoother::Smooth(const CRLEImageDataPtr& source) const
{
    return Call<TContourSmoother>(ContourSmootherName, m_medianRadius, m_sigma1, m_sigma2, m_kernelSize, m_zoom,
                                  source);
}

// --- Image quality and colour analysis ----------------------------------------------------------

CImageColorTypeDetector::CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region)
    : m_image(image), m_region(region)
{
}

CImageColorTypeDetector::CImageColorTypeDetector(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& secondImage,
                                                 const Vtrl::CPtr<ICoordinatesConverter>& converter)
    : m_image(image), m_secondImage(secondImage), m_converter(converter)
{
}

int32_t CImageColorTypeDetector::Detect(uint32_t flags) const
{
    return Call<TColorTypeDetector>(ColorTypeDetectorName, m_image, m_secondImage, m_converter, m_region, flags);
}

void CColorityLayersSplitter::InitBlendTable()
{
    Call<TBlendTable>(BlendTableName);
}

void CColorityLayersSplitter::Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params,
                                    Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                                    Vtrl::CPtr<IImage>& colorFreeImage)
{
    Call<TLayersSplit>(LayersSplitName, image, params, grayLayer, colorLayer, colorFreeImage);
}

Vtrl::CPtr<IImage> CColorFinder::FindColor(const Vtrl::CPtr<IImage>& image, const uint8_t (&range)[3],
                                           const CColorityMap* map)
{
    return Call<TColorFinder>(ColorFinderName, image, range, map);
}

int32_t EstimateImageQualityOld(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step, const Vtrl::CRect& rect)
{
    return Call<TQualityOld>(QualityOldName, image, a, step, rect);
}

int32_t EstimateImageQualityOldWithMargins(const Vtrl::CPtr<IImage>& image, int32_t a, int32_t step,
                                           int32_t marginPercent)
{
    return Call<TQualityOldMargins>(QualityOldMarginsName, image, a, step, marginPercent);
}

void CTextMaskSplitter::Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& mask, int32_t maxLayers,
                              Vtrl::CObjectArray<Vtrl::IObject>& masks)
{
    Call<TTextMaskSplit>(TextMaskSplitName, image, mask, maxLayers, masks);
}

} // namespace Image
