// Image::CImageModification ("Image.ImageModification"): the record of one page edit
// (Image/imagemodification.h states the interface and the archive form).
//
// Every part is held by the record and never null. Loading reads into new parts and takes them only
// when the whole archive read, so a damaged archive leaves the record as it was.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/imagemodification.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

class CImageModification final : public IImageModification {
public:
    // The defaults: a modification that changes nothing.
    CImageModification();
    // A deep copy of `other`, which must be a CImageModification (internal error otherwise): new
    // regions and lists holding copies of the other's, so that changing one never changes the other.
    explicit CImageModification(const IImageModification& other);
    CImageModification(const CImageModification& other)
        : CImageModification(static_cast<const IImageModification&>(other))
    {
    }
    CImageModification& operator=(const CImageModification&) = delete;

    Vtrl::CPtr<IRegion> GetArea() const override { return m_area; }
    CColorDescription GetDefaultPaintColor() const override { return m_defaultPaintColor; }
    void SetDefaultPaintColor(const CColorDescription& color) override { m_defaultPaintColor = color; }
    Vtrl::CPtr<IRegion> GetInversionRegion() const override { return m_inversionRegion; }
    Vtrl::CPtr<IPaintRegions> GetPaintRegions() const override { return m_paintRegions; }
    Vtrl::CPtr<IReplacePaintRegions> GetReplaceRegions0() const override { return m_replaceRegions0; }
    Vtrl::CPtr<IReplacePaintRegions> GetReplaceRegions1() const override { return m_replaceRegions1; }
    Vtrl::CPtr<IRegionsWithGarbage> GetRegionsWithGarbage() const override { return m_regionsWithGarbage; }
    Vtrl::rational GetScale() const override { return m_scale; }
    void SetScale(const Vtrl::rational& scale) override;
    int32_t GetScaleMode() const override { return m_scaleMode; }
    void SetScaleMode(int32_t mode) override { m_scaleMode = mode; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CPtr<IRegion> m_area;
    CColorDescription m_defaultPaintColor;
    Vtrl::CPtr<IRegion> m_inversionRegion;
    Vtrl::CPtr<IPaintRegions> m_paintRegions;
    Vtrl::CPtr<IReplacePaintRegions> m_replaceRegions0;
    Vtrl::CPtr<IReplacePaintRegions> m_replaceRegions1;
    Vtrl::CPtr<IRegionsWithGarbage> m_regionsWithGarbage;
    Vtrl::rational m_scale{1};
    int32_t m_scaleMode = 0;
};

} // namespace Image
