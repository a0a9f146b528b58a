// The parameters classes of the module's transformers, registered as "Image." plus the class name
// without its leading C.
//
// Each implements the interface of Image/transformerparams.h named I plus that name, with the
// slot meanings, defaults and refusals stated below (the values the library's callers pass are
// all accepted). Counted values (regions) are held by reference, as the caller gave them; a
// transformer takes what it needs of them when it runs, so changing a region afterwards does not
// change a result already made.
//
// Archive forms start with the framework's version mark, version 0. A region is stored as a
// polymorphic object (null allowed); a value outside its slot's domain in a loaded archive is
// ERR_BAD_ARCHIVE, so a damaged archive never gives parameters the setters would refuse.
#pragma once

#include <cstdint>

#include "Image/colordescription.h"
#include "Image/region.h"
#include "Image/transformerparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"

namespace Transformers {

// The white colour record: the default fill of a cut.
inline constexpr Image::CColorDescription WhiteColor{255, 255, 255, 0, 1, 0x00FFFFFF};

// The largest averaging window (pixels on a side).
inline constexpr int32_t MaxAveragingWindow = 63;

// "Image.ColorityConversionParams", for "Image.ColorityConversionToGrayTransformer" and
// "Image.ColorityConversionToRLETransformer".
//   slots 0/1, conversion mode (to gray): Image::CCM_Darkness (0, the default) or
//     Image::CCM_Lightness (1); any other value is the internal error.
//   slots 2/3, threshold (to black and white): a pixel is black when its darkness is above it;
//     default 127.
// Archive: version 0, the mode as int32, the threshold as one byte.
class CColorityConversionParams final : public Image::IColorityConversionParams {
public:
    int32_t GetConversionMode() const override { return m_mode; }
    void SetConversionMode(int32_t mode) override;
    uint8_t GetThreshold() const override { return m_threshold; }
    void SetThreshold(uint8_t thresholdDarkness) override { m_threshold = thresholdDarkness; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_mode = Image::CCM_Darkness;
    uint8_t m_threshold = 127;
};

// "Image.InversionParams", for "Image.InversionTransformer".
//   slots 0/1, region: where to invert, in source coordinates (parts outside the image are
//     ignored); null, the default, inverts the whole image.
// Archive: version 0, the region as a polymorphic object.
class CInversionParams final : public Image::IInversionParams {
public:
    Vtrl::CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override { m_region = region; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CPtr<Image::IRegion> m_region;
};

// "Image.MirrorParams", for "Image.MirrorTransformer".
//   slots 0/1, direction: Image::MD_LeftRight (0, the default) exchanges left and right,
//     Image::MD_TopBottom (1) top and bottom; any other value is the internal error.
// Archive: version 0, the direction as int32.
class CMirrorParams final : public Image::IMirrorParams {
public:
    int32_t GetDirection() const override { return m_direction; }
    void SetDirection(int32_t direction) override;
    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_direction = Image::MD_LeftRight;
};

// "Image.CutParams", for "Image.CutTransformer".
//   slots 0/1, region: the area to cut, in source coordinates; the result is its bounding
//     rectangle. Null by default: a cut needs a region that is not empty (the transformer raises
//     the internal error otherwise).
//   slots 2/3, fill colour: the colour of result pixels outside the region or outside the
//     source; white by default. Gray results take its darkness byte, colour results its blue,
//     green and red bytes, black-and-white results black when its darkness is above 127.
// Archive: version 0, the region as a polymorphic object, then the fill: blue, green, red and
//   darkness as one byte each, the light flag and the packed colour as int32.
class CCutParams final : public Image::ICutParams {
public:
    Vtrl::CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override { m_region = region; }
    Image::CColorDescription GetFillColor() const override { return m_fill; }
    void SetFillColor(const Image::CColorDescription& color) override { m_fill = color; }
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CPtr<Image::IRegion> m_region;
    Image::CColorDescription m_fill = WhiteColor;
};

// "Image.AveragingParams", for "Image.AveragingTransformer".
//   slots 0/1, mode: 0, the box mean over the window (the only mode, the default); any other
//     value is the internal error.
//   slots 2/3, window size: the side of the square window in pixels, odd, 1 to
//     MaxAveragingWindow; default 3. Other values are the internal error.
// Gray and colour results are the window's mean, rounded to nearest; black-and-white results
// the window's majority. Outside the image the border pixels repeat.
// Archive: version 0, the mode and the window size as int32.
class CAveragingParams final : public Image::IAveragingParams {
public:
    int32_t GetMode() const override { return m_mode; }
    void SetMode(int32_t mode) override;
    int32_t GetWindowSize() const override { return m_windowSize; }
    void SetWindowSize(int32_t size) override;
    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_mode = 0;
    int32_t m_windowSize = 3;
};

} // namespace Transformers
