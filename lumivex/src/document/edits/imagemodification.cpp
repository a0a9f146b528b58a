// The record of one page edit and its archive form.
#include "document/edits/imagemodification.h"

#include <utility>

#include "Image/colordescription.h"
#include "Image/stretchparams.h"
#include "Vtrl/errors.h"
#include "document/edits/paintregions.h"
#include "imagemodel/region/regionimpl.h"

namespace Image {

namespace {

// Keeps one page edit as a set of parts the record owns: regions, paint lists, a default colour, a
// scale and a stretch mode. The default constructor makes every part empty, and the copy
// constructor clones each part. Serialize writes the parts in one fixed order after a version
// mark. On loading it reads them in that same order into locals, checks the scale and the mode,
// and only then moves everything into the members.
constexpr CColorDescription White{255, 255, 255, 0, 1, 0x00FFFFFF};

// Version 2 added the stretch mode.
constexpr int CurrentVersion = 2;
// An archive of version 1 ends at the scale, so Serialize must not read a mode from it.
constexpr int FirstVersionWithScaleMode = 2;

Vtrl::CPtr<IRegion> CopyRegion(const IRegion& region)
{
    return Vtrl::CPtr<IRegion>(new CRegionImpl(region));
}

template <class Part> void StorePart(Vtrl::CArchive& archive, const Vtrl::CPtr<Part>& part)
{
    // Loading reads every part unconditionally, so a part left out here would shift all the values
    // after it.
    Vtrl::CheckInternal(!part.IsNull());
    part->Serialize(archive);
}

// A new part of class C read in place.
template <class C, class Part> Vtrl::CPtr<Part> LoadPart(Vtrl::CArchive& archive)
{
    // StorePart puts nothing of its own in front of a part, so the caller has to name the class C
    // that fits this place in the order.
    Vtrl::CPtr<Part> part(new C());
    part->Serialize(archive);
    return part;
}

} // namespace

// The scale of 1 and the mode of 0 come from the initialisers in the class.
CImageModification::CImageModification()
    : m_area(new CRegionImpl()), m_defaultPaintColor(White), m_inversionRegion(new CRegionImpl()),
      m_paintRegions(new CPaintRegions()), m_replaceRegions0(new CReplacePaintRegions()),
      m_replaceRegions1(new CReplacePaintRegions()), m_regionsWithGarbage(new CRegionsWithGarbage())
{
}

CImageModification::CImageModification(const IImageModification& other)
{
    const auto* source = dynamic_cast<const CImageModification*>(&other);
    // The copy reads the private members directly, so another implementation of the interface
    // cannot serve as a source.
    Vtrl::CheckInternal(source != nullptr);
    m_area = CopyRegion(*source->m_area);
    m_defaultPaintColor = source->m_defaultPaintColor;
    m_inversionRegion = CopyRegion(*source->m_inversionRegion);
    m_paintRegions = Vtrl::CPtr<IPaintRegions>(new CPaintRegions(source->m_paintRegions.Get()));
    m_replaceRegions0 = Vtrl::CPtr<IReplacePaintRegions>(new CReplacePaintRegions(source->m_replaceRegions0.Get()));
    m_replaceRegions1 = Vtrl::CPtr<IReplacePaintRegions>(new CReplacePaintRegions(source->m_replaceRegions1.Get()));
    m_regionsWithGarbage = Vtrl::CPtr<IRegionsWithGarbage>(new CRegionsWithGarbage(source->m_regionsWithGarbage.Get()));
    // This needs no check like the one in SetScale: the source's scale is the default 1, or it
    // passed the test there or in Serialize.
    m_scale = source->m_scale;
    m_scaleMode = source->m_scaleMode;
}

void CImageModification::SetScale(const Vtrl::rational& scale)
{
    // Only the numerator is tested, so it must carry the sign: 3/2 passes, while 0 and -1/2 are
    // internal errors.
    Vtrl::CheckInternal(scale.Numerator() > 0);
    m_scale = scale;
}

void CImageModification::Serialize(Vtrl::CArchive& archive)
{
    const int version = archive.SerializeVersion(CurrentVersion);
    if (archive.IsStoring()) {
        // The load branch below has to follow any change to this order.
        StorePart(archive, m_area);
        WriteColorDescription(archive, m_defaultPaintColor);
        StorePart(archive, m_inversionRegion);
        StorePart(archive, m_paintRegions);
        StorePart(archive, m_replaceRegions0);
        StorePart(archive, m_replaceRegions1);
        StorePart(archive, m_regionsWithGarbage);
        archive << m_scale;
        archive.WriteSmallValue(m_scaleMode);
        return;
    }
    Vtrl::CPtr<IRegion> area = LoadPart<CRegionImpl, IRegion>(archive);
    const CColorDescription color = ReadColorDescription(archive);
    Vtrl::CPtr<IRegion> inversion = LoadPart<CRegionImpl, IRegion>(archive);
    Vtrl::CPtr<IPaintRegions> paint = LoadPart<CPaintRegions, IPaintRegions>(archive);
    Vtrl::CPtr<IReplacePaintRegions> replace0 = LoadPart<CReplacePaintRegions, IReplacePaintRegions>(archive);
    Vtrl::CPtr<IReplacePaintRegions> replace1 = LoadPart<CReplacePaintRegions, IReplacePaintRegions>(archive);
    Vtrl::CPtr<IRegionsWithGarbage> garbage = LoadPart<CRegionsWithGarbage, IRegionsWithGarbage>(archive);
    Vtrl::rational scale;
    archive >> scale;
    // A scale that is not above 0 would only fail later, inside the stretch, as a programming error.
    if (scale.Numerator() <= 0) {
        archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
    }
    int32_t mode = SM_Area;
    if (version >= FirstVersionWithScaleMode) {
        mode = archive.ReadSmallValue();
        if (mode != SM_Area && mode != SM_NearestNeighbour) {
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
    }
    // A load replaces the part objects instead of refilling them, so a region or list fetched
    // through a getter before the load is no longer the one held here.
    m_area = std::move(area);
    m_defaultPaintColor = color;
    m_inversionRegion = std::move(inversion);
    m_paintRegions = std::move(paint);
    m_replaceRegions0 = std::move(replace0);
    m_replaceRegions1 = std::move(replace1);
    m_regionsWithGarbage = std::move(garbage);
    m_scale = scale;
    m_scaleMode = mode;
}

namespace {

const Vtrl::CClassRegistration<CImageModification, IImageModification> g_registration(ImageModificationName,
                                                                                      Vtrl::CF_Archive);

} // namespace

} // namespace Image
