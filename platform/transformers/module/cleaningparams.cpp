// The parameters classes of the painting, replacement and cleaning transformers.
#include "module/cleaningparams.h"

#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"

namespace Transformers {

namespace {

constexpr const char16_t* ImageServicesName = u"Image.ImageServices";

bool IsReplacementKind(int32_t kind)
{
    return kind == Image::BWR_ReplaceBlack || kind == Image::BWR_ReplaceWhite;
}

bool IsSpeckSize(int32_t size)
{
    return size >= 0 || size == Image::DefaultSpeckSize;
}

bool IsStrokeAmount(int32_t amount)
{
    return amount >= 0 && amount <= RleMaxWidth;
}

bool IsStrokeSides(int32_t sides)
{
    return sides >= Image::SS_BothEnds && sides <= Image::SS_EndOnly;
}

bool IsFilterKind(int32_t kind)
{
    return kind == Image::SF_ShortStrokes || kind == Image::SF_ShortGaps;
}

bool IsFilterLength(int32_t length)
{
    return length >= 0 && length <= RleMaxWidth + 1;
}

bool IsElementShape(int32_t mode)
{
    return mode >= Image::ME_Square && mode <= Image::ME_Vertical;
}

bool IsMorphologicalOperation(int32_t operation)
{
    return operation >= Image::MO_Erosion && operation <= Image::MO_Closing;
}

bool IsElementWidth(int32_t width)
{
    return width >= 1 && width <= MaxElementWidth && width % 2 == 1;
}

bool IsRepetitions(int32_t size)
{
    return size >= 0 && size <= MaxMorphologicalRepetitions;
}

template <class Valid> int32_t ReadChecked(Vtrl::CArchive& archive, Valid valid)
{
    int32_t value = 0;
    archive >> value;
    if (!valid(value)) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    return value;
}

// A list object of interface I (null allowed): stored polymorphically, and on loading refused
// unless it implements I.
template <class I> void SerializeList(Vtrl::CArchive& archive, Vtrl::CPtr<Vtrl::IObject>& list)
{
    if (archive.IsStoring()) {
        archive.WriteObject(list.Get());
    } else {
        list = archive.ReadObjectAs<I>();
    }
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

void CPaintingParams::SetPaintRegions(Vtrl::IObject* paintRegions)
{
    Vtrl::CheckInternal(paintRegions == nullptr || dynamic_cast<Image::IPaintRegions*>(paintRegions) != nullptr);
    m_regions = paintRegions;
}

void CPaintingParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    Vtrl::CPtr<Vtrl::IObject> regions = m_regions;
    SerializeList<Image::IPaintRegions>(archive, regions);
    m_regions = regions;
}

void CBWPixelReplacementParams::SetKind(int32_t kind)
{
    Vtrl::CheckInternal(IsReplacementKind(kind));
    m_kind = kind;
}

void CBWPixelReplacementParams::SetReplaceRegions(Vtrl::IObject* regions)
{
    Vtrl::CheckInternal(regions == nullptr || dynamic_cast<Image::IReplacePaintRegions*>(regions) != nullptr);
    m_regions = regions;
}

void CBWPixelReplacementParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_kind << (m_companion != nullptr);
        if (m_companion) {
            Vtrl::CreateObject<Image::IImageServices>(ImageServicesName)->WriteImage(archive, m_companion, 0);
        }
        archive.WriteObject(m_regions.Get());
        return;
    }
    const int32_t kind = ReadChecked(archive, IsReplacementKind);
    bool hasCompanion = false;
    archive >> hasCompanion;
    Vtrl::CPtr<Image::IImage> companion;
    if (hasCompanion) {
        companion = Vtrl::CreateObject<Image::IImageServices>(ImageServicesName)->ReadImage(archive);
        if (companion == nullptr || companion->GetColorType() != Image::ICT_RLE) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    Vtrl::CPtr<Vtrl::IObject> regions;
    SerializeList<Image::IReplacePaintRegions>(archive, regions);
    m_kind = kind;
    m_companion = companion;
    m_regions = regions;
}

void CIsolatedPointsRemovalParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    Vtrl::CPtr<Image::IRegion> region = m_region;
    SerializeRegion(archive, region);
    m_region = region;
}

void CGarbageRemovalParams::SetSpeckSize(int32_t size)
{
    Vtrl::CheckInternal(IsSpeckSize(size));
    m_size = size;
}

void CGarbageRemovalParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive.WriteObject(m_region.Get());
        archive << m_size << m_fourConnected;
        return;
    }
    Vtrl::CPtr<Image::IRegion> region;
    SerializeRegion(archive, region);
    const int32_t size = ReadChecked(archive, IsSpeckSize);
    bool fourConnected = false;
    archive >> fourConnected;
    m_region = region;
    m_size = size;
    m_fourConnected = fourConnected;
}

template <class Interface> void CStrokeAmountParams<Interface>::SetAmount(int32_t amount)
{
    Vtrl::CheckInternal(IsStrokeAmount(amount));
    m_amount = amount;
}

template <class Interface> void CStrokeAmountParams<Interface>::SetMode(int32_t sides)
{
    Vtrl::CheckInternal(IsStrokeSides(sides));
    m_sides = sides;
}

template <class Interface> void CStrokeAmountParams<Interface>::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_amount << m_sides;
        return;
    }
    const int32_t amount = ReadChecked(archive, IsStrokeAmount);
    const int32_t sides = ReadChecked(archive, IsStrokeSides);
    m_amount = amount;
    m_sides = sides;
}

template class CStrokeAmountParams<Image::IRLEStrokesExpansionParams>;
template class CStrokeAmountParams<Image::IRLEStrokesContractionParams>;

void CRLEStrokesFiltrationParams::SetKind(int32_t kind)
{
    Vtrl::CheckInternal(IsFilterKind(kind));
    m_kind = kind;
}

void CRLEStrokesFiltrationParams::SetLength(int32_t length)
{
    Vtrl::CheckInternal(IsFilterLength(length));
    m_length = length;
}

void CRLEStrokesFiltrationParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_kind << m_length;
        return;
    }
    const int32_t kind = ReadChecked(archive, IsFilterKind);
    const int32_t length = ReadChecked(archive, IsFilterLength);
    m_kind = kind;
    m_length = length;
}

void CMorphologicalFilteringParams::SetMode(int32_t mode)
{
    Vtrl::CheckInternal(IsElementShape(mode));
    m_mode = mode;
}

void CMorphologicalFilteringParams::SetOperation(int32_t operation)
{
    Vtrl::CheckInternal(IsMorphologicalOperation(operation));
    m_operation = operation;
}

void CMorphologicalFilteringParams::SetElementWidth(int32_t width)
{
    Vtrl::CheckInternal(IsElementWidth(width));
    m_width = width;
}

void CMorphologicalFilteringParams::SetSize(int32_t size)
{
    Vtrl::CheckInternal(IsRepetitions(size));
    m_size = size;
}

void CMorphologicalFilteringParams::Serialize(Vtrl::CArchive& archive)
{
    archive.SerializeVersion(0);
    if (archive.IsStoring()) {
        archive << m_mode << m_operation << m_width << m_size;
        return;
    }
    const int32_t mode = ReadChecked(archive, IsElementShape);
    const int32_t operation = ReadChecked(archive, IsMorphologicalOperation);
    const int32_t width = ReadChecked(archive, IsElementWidth);
    const int32_t size = ReadChecked(archive, IsRepetitions);
    m_mode = mode;
    m_operation = operation;
    m_width = width;
    m_size = size;
}

namespace {

using Vtrl::CClassRegistration;
using Vtrl::CF_Archive;

const CClassRegistration<CPaintingParams, Image::IPaintingParams> g_painting(Image::PaintingParamsName, CF_Archive);
const CClassRegistration<CBWPixelReplacementParams, Image::IBWPixelReplacementParams>
    g_replacement(Image::BWPixelReplacementParamsName, CF_Archive);
const CClassRegistration<CIsolatedPointsRemovalParams, Image::IIsolatedPointsRemovalParams>
    g_isolated(Image::IsolatedPointsRemovalParamsName, CF_Archive);
const CClassRegistration<CGarbageRemovalParams, Image::IGarbageRemovalParams> g_garbage(Image::GarbageRemovalParamsName,
                                                                                        CF_Archive);
const CClassRegistration<CRLEStrokesExpansionParams, Image::IRLEStrokesExpansionParams>
    g_expansion(Image::RLEStrokesExpansionParamsName, CF_Archive);
const CClassRegistration<CRLEStrokesContractionParams, Image::IRLEStrokesContractionParams>
    g_contraction(Image::RLEStrokesContractionParamsName, CF_Archive);
const CClassRegistration<CRLEStrokesFiltrationParams, Image::IRLEStrokesFiltrationParams>
    g_filtration(Image::RLEStrokesFiltrationParamsName, CF_Archive);
const CClassRegistration<CMorphologicalFilteringParams, Image::IMorphologicalFilteringParams>
    g_morphological(Image::MorphologicalFilteringParamsName, CF_Archive);

} // namespace

} // namespace Transformers
