// The difference-of-Gaussians transformer and its parameters.
#include "filters/dogfilter.h"

#include <cmath>

#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "filters/substractimages.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// These constants register both classes during static initialization, before any lookup by name.
// Only the parameters carry the archive flag, as they are the class with state to store.
const Vtrl::CClassRegistration<CDOGFilterParams, IDOGFilterParams> g_params(DOGFilterParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CDOGFilterTransformer, IImageTransformer> g_transformer(DOGFilterTransformerName);

// The finite test is needed because positive infinity would pass `sigma > 0`; NaN fails either
// way.
bool IsSigma(double sigma)
{
    return std::isfinite(sigma) && sigma > 0;
}

} // namespace

// Each sigma is checked alone. No order between the two is required, and equal values are
// accepted.
void CDOGFilterParams::SetSigma1(double sigma)
{
    Vtrl::CheckInternal(IsSigma(sigma));
    m_sigma1 = sigma;
}

void CDOGFilterParams::SetSigma2(double sigma)
{
    Vtrl::CheckInternal(IsSigma(sigma));
    m_sigma2 = sigma;
}

void CDOGFilterParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_sigma1 << m_sigma2;
        return;
    }
    // Both values are read into locals and checked before a member is touched, so a good first
    // sigma followed by a bad second one cannot leave the object half loaded.
    double sigma1 = 0;
    double sigma2 = 0;
    archive >> sigma1 >> sigma2;
    if (!IsSigma(sigma1) || !IsSigma(sigma2)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    m_sigma1 = sigma1;
    m_sigma2 = sigma2;
}

Vtrl::CPtr<IImage> CDOGFilterTransformer::Transform(IImage* source, Vtrl::IObject* params,
                                                    ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    Vtrl::CheckInternal(params != nullptr);
    const IDOGFilterParams* dog = Vtrl::CheckedCast<IDOGFilterParams>(params);
    // The raw pointer is wrapped once, so the black-and-white branch can return the source object
    // itself and the other branch can pass it on as a counted pointer.
    const Vtrl::CPtr<IImage> image(source);
    Vtrl::CPtr<IImage> result;
    switch (source->GetColorType()) {
    case ICT_RLE:
        result = image;
        break;
    case ICT_Gray:
    case ICT_RGB:
        result = BuildDifferenceOfGaussians(image, *dog);
        break;
    default:
        Vtrl::InternalError();
    }
    // Appended after the switch, so a refused colour type adds no step to the chain, while a
    // black-and-white source returned as it is still adds one.
    AppendStepConverter(*this, source, params, chain);
    return result;
}

Vtrl::CPtr<IImage> CDOGFilterTransformer::BuildDifferenceOfGaussians(const Vtrl::CPtr<IImage>& source,
                                                                     const IDOGFilterParams& params)
{
    Vtrl::CheckInternal(source != nullptr);
    const TImageColorType type = source->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    // Both smoothings start from the same source, not one from the other. Their order as arguments
    // of the fetchers must stay, because a difference changes sign when its operands are swapped.
    const Vtrl::CPtr<IImage> a = GaussSmoothImage(source, params.GetSigma1());
    const Vtrl::CPtr<IImage> b = GaussSmoothImage(source, params.GetSigma2());
    if (type == ICT_Gray) {
        return services->CreateCachedGrayImage(source->GetImageInfo(), new CSubstractImagesForGrayImpl(a, b));
    }
    return services->CreateCachedRGBImage(source->GetImageInfo(), new CSubstractImagesForRGBImpl(a, b));
}

} // namespace Image
