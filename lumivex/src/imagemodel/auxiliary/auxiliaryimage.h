// Image::CAuxiliaryImage ("Image.AuxiliaryImage"): an image that follows the edits of a page.
#pragma once

#include <cstdint>

#include "Image/auxiliaryimage.h"
#include "Image/colordescription.h"
#include "Image/image.h"
#include "Vtrl/archive.h"

namespace Image {

// Immutable once made or loaded; edits make new objects (auxiliaryimage.h of Image).
class CAuxiliaryImage final : public IAuxiliaryImage {
public:
    // The object of the registered factory, to be loaded: no image, mode 0, a black background
    // (blue, green, red 0, darkness 255, not light, packed 0).
    CAuxiliaryImage();
    // An object holding `image` (not null: internal error otherwise), archived with `mode`
    // (0 uncompressed, 1 compressed; only storing tests it) on `background`.
    CAuxiliaryImage(Vtrl::CPtr<IImage> image, int32_t mode, const CColorDescription& background);

    bool IsPersistent() const override { return true; }
    bool MatchesImageSize(Vtrl::CSize size) const override;
    Vtrl::CPtr<IAuxiliaryData> Stretch(Vtrl::CSize size, int32_t resolutionDpi) const override;
    Vtrl::CPtr<IAuxiliaryData> Rotate(const Vtrl::rational& angleDegrees) const override;
    Vtrl::CPtr<IAuxiliaryData> Mirror(int32_t direction) const override;
    Vtrl::CPtr<IAuxiliaryData> Invert() const override;
    Vtrl::CPtr<IAuxiliaryData> Cut(const Vtrl::CRect& rect) const override;
    Vtrl::CPtr<IImage> GetImage() const override;

    int32_t GetMode() const { return m_mode; }
    const CColorDescription& GetBackground() const { return m_background; }

    // Version 0 (auxiliaryimage.h of Image). Storing an object without image, or with a mode other
    // than 0 and 1, is the internal error, raised before anything is written. Loading keeps the
    // object as it was when it fails.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    // The held image; the internal error when there is none.
    const Vtrl::CPtr<IImage>& HeldImage(Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current()) const;
    // A new object holding `edited` with this object's mode and background.
    Vtrl::CPtr<IAuxiliaryData> Edited(Vtrl::CPtr<IImage> edited) const;

    Vtrl::CPtr<IImage> m_image;
    int32_t m_mode = 0;
    CColorDescription m_background{0, 0, 0, 255, 0, 0};
};

} // namespace Image
