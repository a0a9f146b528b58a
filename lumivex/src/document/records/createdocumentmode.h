// Image::CCreateDocumentMode ("Image.CreateDocumentMode"): the parameters of document creation
// (Image/createdocumentmode.h).
//
// Archive, version 11 (integers are raw little-endian items; "object" is the framework's
// polymorphic form, null allowed):
//   version; attribute word (uint32); skew flags (uint32, version 3 on); rotation angle
//   (rational); assumed resolution x and y (int32); preview width and height (int32); background
//   colour as its packed word 0x00BBGGRR; the garbage-region list's own archive in place
//   (version 2 on); paper width and height (int32; versions 4, 5, 7, 9, 10 and 11); the
//   pre-transformation (object, Image::IAlgorithm; versions 5 to 7 and 10 on); the given skew
//   angles (object, Image::ISkewAngles; version 8 on); the fixed threshold (int32, version 11).
// Storing always writes version 11. Loading refuses versions 6 and 7 and those above 11
// (ERR_BAD_ARCHIVE_VERSION); versions below 3 keep the skew flags in the low six bits of the
// word. ERR_BAD_ARCHIVE: a resolution, preview or paper side below 1, a threshold outside
// -1..255 (no document could be opened with it), an object of another interface for the
// pre-transformation or the skew angles (refused before it is made), and given skew angles that
// could not be stored again (angles without a request bit). Absent items take their defaults.
// Loading fills new values and takes them only when all of them loaded.
#pragma once

#include <cstdint>

#include "Image/algorithm.h"
#include "Image/colordescription.h"
#include "Image/createdocumentmode.h"
#include "Image/paintregions.h"
#include "Image/skewangles.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"
#include "Vtrl/rational.h"

namespace Image {

class CCreateDocumentMode final : public ICreateDocumentMode {
public:
    static constexpr int CurrentVersion = 11;

    // The defaults: DefaultCreateDocumentModeBits, no rotation, skew flags 48, 300 x 300 dpi,
    // A4 paper, a 64 x 90 preview, white background, no threshold, no pre-transformation, no
    // skew angles and an empty garbage-region list.
    CCreateDocumentMode();
    // A mode with copies of `other`'s values; the garbage-region list is copied, the
    // pre-transformation and the skew angles are shared.
    CCreateDocumentMode(const CCreateDocumentMode& other);
    CCreateDocumentMode& operator=(const CCreateDocumentMode&) = delete;

    int32_t GetAttributes() const override { return m_attributes; }
    void SetAttributes(int32_t mask, int32_t value) override
    {
        m_attributes = CombineAttributes(m_attributes, mask, value);
    }
    Vtrl::rational GetRotationAngle() const override { return m_rotationAngle; }
    void SetRotationAngle(const Vtrl::rational& angle) override { m_rotationAngle = angle; }
    uint32_t GetSkewFlags() const override { return m_skewFlags; }
    void SetSkewFlags(uint32_t flags) override { m_skewFlags = flags & SkewFlagBits; }
    int32_t GetResolutionX() const override { return m_resolutionX; }
    int32_t GetResolutionY() const override { return m_resolutionY; }
    void SetResolution(int32_t x, int32_t y) override;
    void SetPaperSize(Vtrl::CSize sizeMm) override;
    void SetPaperFormat(int32_t format) override;
    Vtrl::CSize GetPaperSize() const override { return m_paperSize; }
    Vtrl::CSize GetPreviewSize() const override { return m_previewSize; }
    void SetPreviewSize(Vtrl::CSize size) override;
    CColorDescription GetBackgroundColor() const override { return m_backgroundColor; }
    void SetBackgroundColor(const CColorDescription& color) override { m_backgroundColor = color; }
    int32_t GetThreshold() const override { return m_threshold; }
    void SetThreshold(int32_t threshold) override { m_threshold = threshold; }
    IRegionsWithGarbage* GetRegionsWithGarbage() override { return m_garbageRegions.Get(); }
    Vtrl::CPtr<IAlgorithm> GetPreTransformation() const override { return m_preTransformation; }
    void SetPreTransformation(const Vtrl::CPtr<IAlgorithm>& algorithm) override { m_preTransformation = algorithm; }
    Vtrl::CPtr<ISkewAngles> GetSkewAngles() const override { return m_skewAngles; }
    void SetSkewAngles(const Vtrl::CPtr<ISkewAngles>& angles) override { m_skewAngles = angles; }
    void ResetGeometry() override;
    Vtrl::CPtr<ICreateDocumentMode> Clone() const override;

    // The mode's garbage-region list for readers (never null).
    const IRegionsWithGarbage& RegionsWithGarbage() const { return *m_garbageRegions; }

    void Serialize(Vtrl::CArchive& archive) override;

    static constexpr uint32_t SkewFlagBits = 0x3F;

private:
    int32_t m_attributes = DefaultCreateDocumentModeBits;
    Vtrl::rational m_rotationAngle;
    uint32_t m_skewFlags = 48;
    int32_t m_resolutionX = 300;
    int32_t m_resolutionY = 300;
    Vtrl::CSize m_paperSize{210, 297};
    Vtrl::CSize m_previewSize{64, 90};
    CColorDescription m_backgroundColor{255, 255, 255, 0, 1, 0x00FFFFFF};
    int32_t m_threshold = -1;
    Vtrl::CPtr<IAlgorithm> m_preTransformation;
    Vtrl::CPtr<ISkewAngles> m_skewAngles;
    // Never null.
    Vtrl::CPtr<IRegionsWithGarbage> m_garbageRegions;
};

} // namespace Image
