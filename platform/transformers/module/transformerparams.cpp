// The parameters classes: setters that refuse what the transformers cannot do, and archive forms
// that refuse the same on loading.
#include "module/transformerparams.h"

#include "Vtrl/errors.h"

namespace Transformers {

namespace {

bool IsMirrorDirection(int32_t direction)
{
    return direction == Image::MD_LeftRight || direction == Image::MD_TopBottom;
}

bool IsConversionMode(int32_t mode)
{
    return mode == Image::CCM_Darkness || mode == Image::CCM_Lightness;
}

bool IsWindowSize(int32_t size)
{
    return size >= 1 && size <= MaxAveragingWindow && size % 2 == 1;
}

bool IsSigma(double sigma)
{
    return sigma > 0 && sigma <= MaxGaussSigma;
}

bool IsMorphologyOperation(int32_t operation)
{
    return operation >= GMO_Erosion && operation <= GMO_DarkTopHat;
}

bool IsMorphologySize(int32_t size)
{
    return size >= 1 && size <= MaxMorphologySize;
}

bool IsMorphologyDirection(int32_t direction)
{
    return direction >= GMD_Both && direction <= GMD_Vertical;
}

// Also false for NaN.
bool IsShare(double share)
{
    return share >= 0 && share <= 1;
}

bool IsShadowsRadius(int32_t radius)
{
    return radius >= 0 && radius <= MaxShadowsRadius;
}

// A double that must pass `valid`, or ERR_BAD_ARCHIVE.
template <class Valid> double ReadCheckedDouble(Vtrl::CArchive& archive, Valid valid)
{
    double value = 0;
    archive >> value;
    if (!valid(value)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return value;
}

// An int32 that must pass `valid`, or ERR_BAD_ARCHIVE.
template <class Valid> int32_t ReadChecked(Vtrl::CArchive& archive, Valid valid)
{
    int32_t value = 0;
    archive >> value;
    if (!valid(value)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return value;
}

void SerializeRegion(Vtrl::CArchive& archive, Vtrl::CPtr<Image::IRegion>& region)
{
    if (archive.IsStoring()) {
        archive.WriteObject(region.Get());
    } else {
        region = archive.ReadObjectAs<Image::IRegion>();
    }
}

} // namespace

void CColorityConversionParams::SetConversionMode(int32_t mode)
{
    Vtrl::CheckInternal(IsConversionMode(mode));
    m_mode = mode;
}

void CColorityConversionParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_mode << m_threshold;
        return;
    }
    const int32_t mode = ReadChecked(archive, IsConversionMode);
    uint8_t threshold = 0;
    archive >> threshold;
    m_mode = mode;
    m_threshold = threshold;
}

void CInversionParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    SerializeRegion(archive, m_region);
}

void CMirrorParams::SetDirection(int32_t direction)
{
    Vtrl::CheckInternal(IsMirrorDirection(direction));
    m_direction = direction;
}

void CMirrorParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_direction;
        return;
    }
    m_direction = ReadChecked(archive, IsMirrorDirection);
}

void CCutParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive.WriteObject(m_region.Get());
        archive << m_fill.Blue << m_fill.Green << m_fill.Red << m_fill.Darkness << m_fill.IsLight << m_fill.Rgb;
        return;
    }
    Vtrl::CPtr<Image::IRegion> region;
    SerializeRegion(archive, region);
    Image::CColorDescription fill;
    archive >> fill.Blue >> fill.Green >> fill.Red >> fill.Darkness >> fill.IsLight >> fill.Rgb;
    m_region = region;
    m_fill = fill;
}

void CAveragingParams::SetMode(int32_t mode)
{
    Vtrl::CheckInternal(mode == 0);
    m_mode = mode;
}

void CAveragingParams::SetWindowSize(int32_t size)
{
    Vtrl::CheckInternal(IsWindowSize(size));
    m_windowSize = size;
}

void CAveragingParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_mode << m_windowSize;
        return;
    }
    const int32_t mode = ReadChecked(archive, [](int32_t value) { return value == 0; });
    const int32_t size = ReadChecked(archive, IsWindowSize);
    m_mode = mode;
    m_windowSize = size;
}

void CGaussSmoothingParams::SetSigma(double sigma)
{
    Vtrl::CheckInternal(IsSigma(sigma));
    m_sigma = sigma;
}

void CGaussSmoothingParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_sigma;
        return;
    }
    m_sigma = ReadCheckedDouble(archive, IsSigma);
}

void CGrayMorphologyParams::SetOperation(int32_t operation)
{
    Vtrl::CheckInternal(IsMorphologyOperation(operation));
    m_operation = operation;
}

void CGrayMorphologyParams::SetSize(int32_t size)
{
    Vtrl::CheckInternal(IsMorphologySize(size));
    m_size = size;
}

void CGrayMorphologyParams::SetDirection(int32_t direction)
{
    Vtrl::CheckInternal(IsMorphologyDirection(direction));
    m_direction = direction;
}

void CGrayMorphologyParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_operation << m_size << m_direction;
        return;
    }
    const int32_t operation = ReadChecked(archive, IsMorphologyOperation);
    const int32_t size = ReadChecked(archive, IsMorphologySize);
    const int32_t direction = ReadChecked(archive, IsMorphologyDirection);
    m_operation = operation;
    m_size = size;
    m_direction = direction;
}

void CAutoContrastParams::SetLowClipFraction(double fraction)
{
    Vtrl::CheckInternal(IsShare(fraction));
    m_lowClip = fraction;
}

void CAutoContrastParams::SetHighClipFraction(double fraction)
{
    Vtrl::CheckInternal(IsShare(fraction));
    m_highClip = fraction;
}

void CAutoContrastParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_lowClip << m_highClip;
        return;
    }
    const double low = ReadCheckedDouble(archive, IsShare);
    const double high = ReadCheckedDouble(archive, IsShare);
    m_lowClip = low;
    m_highClip = high;
}

void CShadowsHighlightsParams::SetShadowsAmount(double amount)
{
    Vtrl::CheckInternal(IsShare(amount));
    m_shadows = amount;
}

void CShadowsHighlightsParams::SetHighlightsAmount(double amount)
{
    Vtrl::CheckInternal(IsShare(amount));
    m_highlights = amount;
}

void CShadowsHighlightsParams::SetRadius(int32_t radius)
{
    Vtrl::CheckInternal(IsShadowsRadius(radius));
    m_radius = radius;
}

void CShadowsHighlightsParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_shadows << m_highlights << m_radius;
        return;
    }
    const double shadows = ReadCheckedDouble(archive, IsShare);
    const double highlights = ReadCheckedDouble(archive, IsShare);
    const int32_t radius = ReadChecked(archive, IsShadowsRadius);
    m_shadows = shadows;
    m_highlights = highlights;
    m_radius = radius;
}

const Vtrl::CClassRegistration<CColorityConversionParams, Image::IColorityConversionParams>
    g_colorityConversionParams(Image::ColorityConversionParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CInversionParams, Image::IInversionParams> g_inversionParams(Image::InversionParamsName,
                                                                                            Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CMirrorParams, Image::IMirrorParams> g_mirrorParams(Image::MirrorParamsName,
                                                                                   Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CCutParams, Image::ICutParams> g_cutParams(Image::CutParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CAveragingParams, Image::IAveragingParams> g_averagingParams(Image::AveragingParamsName,
                                                                                            Vtrl::CF_Archive);

const Vtrl::CClassRegistration<CGaussSmoothingParams, Image::IGaussSmoothingParams>
    g_gaussSmoothingParams(Image::GaussSmoothingParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CGrayMorphologyParams, Image::IGrayMorphologyParams>
    g_grayMorphologyParams(Image::GrayMorphologyParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CAutoContrastParams, Image::IAutoContrastParams>
    g_autoContrastParams(Image::AutoContrastParamsName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CShadowsHighlightsParams, Image::IShadowsHighlightsParams>
    g_shadowsHighlightsParams(Image::ShadowsHighlightsParamsName, Vtrl::CF_Archive);

} // namespace Transformers
