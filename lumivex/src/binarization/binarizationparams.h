// Image::CBinarizationParams ("Image.BinarizationParams") and Image::CBinarizationResult.
#pragma once

#include <cstdint>

#include "Image/binarization.h"
#include "Vtrl/archive.h"

namespace Image {

// Archive form, version 0:
//   version, resolution (int32), textureSmoothing, brightnessAdjustment (one byte each, 0 or 1),
//   focusRect (left, top, right, bottom, int32 each), alternativePercentiles, textLayerSource,
//   refinementPass (one byte each), the rectangle count (int32), the rectangles (16 bytes each).
// Loading refuses a boolean byte above 1 and a count that is negative or more than the remaining
// bytes hold with ERR_BAD_ARCHIVE, a newer version with ERR_BAD_ARCHIVE_VERSION; the object
// changes only when the whole archive was read.
class CBinarizationParams final : public IBinarizationParams {
public:
    static constexpr int CurrentVersion = 0;

    int32_t GetResolution() const override { return m_resolution; }
    void SetResolution(int32_t resolutionDpi) override { m_resolution = resolutionDpi; }
    bool GetTextureSmoothing() const override { return m_textureSmoothing; }
    void SetTextureSmoothing(bool value) override { m_textureSmoothing = value; }
    bool GetBrightnessAdjustment() const override { return m_brightnessAdjustment; }
    void SetBrightnessAdjustment(bool value) override { m_brightnessAdjustment = value; }
    bool GetTextLayerSource() const override { return m_textLayerSource; }
    void SetTextLayerSource(bool value) override { m_textLayerSource = value; }
    const Vtrl::CRect& GetFocusRect() const override { return m_focusRect; }
    void SetFocusRect(const Vtrl::CRect& rect) override { m_focusRect = rect; }
    bool GetAlternativePercentiles() const override { return m_alternativePercentiles; }
    void SetAlternativePercentiles(bool value) override { m_alternativePercentiles = value; }
    bool GetRefinementPass() const override { return m_refinementPass; }
    void SetRefinementPass(bool value) override { m_refinementPass = value; }
    void GetRectangles(Vtrl::CArray<Vtrl::CRect>& rects) const override;
    void SetRectangles(const Vtrl::CArray<Vtrl::CRect>& rects) override;

    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_resolution = -1;
    bool m_textureSmoothing = true;
    bool m_brightnessAdjustment = false;
    Vtrl::CRect m_focusRect{0, 0, 0, 0};
    bool m_alternativePercentiles = false;
    bool m_textLayerSource = false;
    bool m_refinementPass = false;
    Vtrl::CArray<Vtrl::CRect> m_rectangles;
};

// The holder of the line-driven binarizer's result; built directly by its producer.
class CBinarizationResult final : public IBinarizationResult {
public:
    Vtrl::CPtr<IImage> GetImage0() const override { return m_images[0]; }
    Vtrl::CPtr<IImage> GetImage1() const override { return m_images[1]; }
    Vtrl::CPtr<IImage> GetImage2() const override { return m_images[2]; }
    const Vtrl::CArray<uint8_t>& GetValues0() const override { return m_values[0]; }
    const Vtrl::CArray<uint8_t>& GetValues1() const override { return m_values[1]; }
    const Vtrl::CArray<uint8_t>& GetValues2() const override { return m_values[2]; }
    // The new image gains its reference before the old one is released, so re-setting the image
    // a slot holds keeps it alive. Null clears the slot.
    void SetImage0(IImage* image) { m_images[0] = image; }
    void SetImage1(IImage* image) { m_images[1] = image; }
    void SetImage2(IImage* image) { m_images[2] = image; }
    // The bytes are copied in; the stored array itself leaves the slot unchanged.
    void SetValues0(const Vtrl::CArray<uint8_t>& values) { SetValues(0, values); }
    void SetValues1(const Vtrl::CArray<uint8_t>& values) { SetValues(1, values); }
    void SetValues2(const Vtrl::CArray<uint8_t>& values) { SetValues(2, values); }

private:
    void SetValues(int slot, const Vtrl::CArray<uint8_t>& values);

    Vtrl::CPtr<IImage> m_images[3];
    Vtrl::CArray<uint8_t> m_values[3];
};

} // namespace Image
