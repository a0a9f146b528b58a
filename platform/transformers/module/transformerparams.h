// The parameters classes of the module's transformers, registered as "Image." plus the class name
// without its leading C.
//
// Each implements the interface of Image/transformerparams.h named I plus that name, with the
// slot meanings, defaults and refusals stated below (the values the library's callers pass are
// all accepted). Counted values (regions) are held by reference, as the caller gave them; a
// transformer takes what it needs of them when it runs, so changing a region afterwards does not
// change a result already made.
//
// Each class declares its fields once, in its table `Fields()` (toolset/paramfields.h): slot order,
// domain and archive order; the setters, the loading checks and the archive follow from it.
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
#include "kernels/gaussrows.h"
#include "toolset/paramfields.h"

namespace Transformers {

// The field tables of toolset/paramfields.h.
using namespace Toolset;

// The white colour record: the default fill of a cut.
inline constexpr Image::CColorDescription WhiteColor{255, 255, 255, 0, 1, 0x00FFFFFF};

// The largest averaging window (pixels on a side).
inline constexpr int32_t MaxAveragingWindow = 63;

// The largest gray morphology size: elements of up to 2 x 200 - 1 pixels on a side.
inline constexpr int32_t MaxMorphologySize = 200;

// The largest shadows and highlights radius (pixels).
inline constexpr int32_t MaxShadowsRadius = 4096;

// The domains of the fields below.
constexpr bool IsConversionMode(int32_t mode)
{
    return mode == Image::CCM_Darkness || mode == Image::CCM_Lightness;
}
constexpr bool IsMirrorDirection(int32_t direction)
{
    return direction == Image::MD_LeftRight || direction == Image::MD_TopBottom;
}
constexpr bool IsAveragingMode(int32_t mode)
{
    return mode == 0;
}
constexpr bool IsWindowSize(int32_t size)
{
    return size >= 1 && size <= MaxAveragingWindow && size % 2 == 1;
}
// Also false for NaN.
constexpr bool IsSigma(double sigma)
{
    return sigma > 0 && sigma <= MaxGaussSigma;
}
// Also false for NaN.
constexpr bool IsShare(double share)
{
    return share >= 0 && share <= 1;
}
constexpr bool IsShadowsRadius(int32_t radius)
{
    return radius >= 0 && radius <= MaxShadowsRadius;
}

// "Image.ColorityConversionParams", for "Image.ColorityConversionToGrayTransformer" and
// "Image.ColorityConversionToRLETransformer".
//   slots 0/1, conversion mode (to gray): Image::CCM_Darkness (0, the default) or
//     Image::CCM_Lightness (1); any other value is the internal error.
//   slots 2/3, threshold (to black and white): a pixel is black when its darkness is above it;
//     default 127.
// Archive: version 0, the mode as int32, the threshold as one byte.
class CColorityConversionParams final : public Image::IColorityConversionParams {
    // The fields, then their table: slot and archive order, domains.
    int32_t m_mode = Image::CCM_Darkness;
    uint8_t m_threshold = 127;

    static constexpr auto Fields()
    {
        return std::tuple{Field(&CColorityConversionParams::m_mode, IsConversionMode),
                          Field(&CColorityConversionParams::m_threshold)};
    }

public:
    int32_t GetConversionMode() const override { return m_mode; }
    void SetConversionMode(int32_t mode) override
    {
        SetField(*this, Fields(), &CColorityConversionParams::m_mode, mode);
    }
    uint8_t GetThreshold() const override { return m_threshold; }
    void SetThreshold(uint8_t thresholdDarkness) override
    {
        SetField(*this, Fields(), &CColorityConversionParams::m_threshold, thresholdDarkness);
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.InversionParams", for "Image.InversionTransformer".
//   slots 0/1, region: where to invert, in source coordinates (parts outside the image are
//     ignored); null, the default, inverts the whole image.
// Archive: version 0, the region as a polymorphic object.
class CInversionParams final : public Image::IInversionParams {
    // The fields, then their table: slot and archive order, domains.
    Vtrl::CPtr<Image::IRegion> m_region;

    static constexpr auto Fields() { return std::tuple{CRegionField<CInversionParams>{&CInversionParams::m_region}}; }

public:
    Vtrl::CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override
    {
        SetField(*this, Fields(), &CInversionParams::m_region, Vtrl::CPtr<Image::IRegion>(region));
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.MirrorParams", for "Image.MirrorTransformer".
//   slots 0/1, direction: Image::MD_LeftRight (0, the default) exchanges left and right,
//     Image::MD_TopBottom (1) top and bottom; any other value is the internal error.
// Archive: version 0, the direction as int32.
class CMirrorParams final : public Image::IMirrorParams {
    // The fields, then their table: slot and archive order, domains.
    int32_t m_direction = Image::MD_LeftRight;

    static constexpr auto Fields() { return std::tuple{Field(&CMirrorParams::m_direction, IsMirrorDirection)}; }

public:
    int32_t GetDirection() const override { return m_direction; }
    void SetDirection(int32_t direction) override { SetField(*this, Fields(), &CMirrorParams::m_direction, direction); }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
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
    // The fields, then their table: slot and archive order, domains.
    Vtrl::CPtr<Image::IRegion> m_region;
    Image::CColorDescription m_fill = WhiteColor;

    static constexpr auto Fields()
    {
        return std::tuple{CRegionField<CCutParams>{&CCutParams::m_region},
                          CColorField<CCutParams>{&CCutParams::m_fill}};
    }

public:
    Vtrl::CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override
    {
        SetField(*this, Fields(), &CCutParams::m_region, Vtrl::CPtr<Image::IRegion>(region));
    }
    Image::CColorDescription GetFillColor() const override { return m_fill; }
    void SetFillColor(const Image::CColorDescription& color) override
    {
        SetField(*this, Fields(), &CCutParams::m_fill, color);
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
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
    // The fields, then their table: slot and archive order, domains.
    int32_t m_mode = 0;
    int32_t m_windowSize = 3;

    static constexpr auto Fields()
    {
        return std::tuple{Field(&CAveragingParams::m_mode, IsAveragingMode),
                          Field(&CAveragingParams::m_windowSize, IsWindowSize)};
    }

public:
    int32_t GetMode() const override { return m_mode; }
    void SetMode(int32_t mode) override { SetField(*this, Fields(), &CAveragingParams::m_mode, mode); }
    int32_t GetWindowSize() const override { return m_windowSize; }
    void SetWindowSize(int32_t size) override { SetField(*this, Fields(), &CAveragingParams::m_windowSize, size); }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.GaussSmoothingParams", for "Image.GaussSmoothingTransformer" and
// "Image.GaussSmoothingIntegerCalculationsTransformer".
//   slots 0/1, sigma: the standard deviation of the Gaussian in pixels, above 0 and at most
//     MaxGaussSigma; default 1.0. Other values (and NaN) are the internal error.
// Archive: version 0, sigma as a double.
class CGaussSmoothingParams final : public Image::IGaussSmoothingParams {
    // The fields, then their table: slot and archive order, domains.
    double m_sigma = 1.0;

    static constexpr auto Fields() { return std::tuple{Field(&CGaussSmoothingParams::m_sigma, IsSigma)}; }

public:
    double GetSigma() const override { return m_sigma; }
    void SetSigma(double sigma) override { SetField(*this, Fields(), &CGaussSmoothingParams::m_sigma, sigma); }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// The operation codes of "Image.GrayMorphologyParams" (gray values are darkness: ink is high).
enum TGrayMorphologyOperation : int32_t {
    GMO_Erosion = 0,     // the minimum over the element: dark parts shrink, light ones grow
    GMO_Dilation = 1,    // the maximum: dark parts grow (bars blur into one dark block)
    GMO_Gradient = 2,    // dilation - erosion: the edges
    GMO_Closing = 3,     // erosion of the dilation: light gaps narrower than the element fill, so
                         // that letters and words melt into bars while outlines stay in place
    GMO_Opening = 4,     // dilation of the erosion: dark details narrower than the element (text
                         // on a page) go, larger dark parts and edges stay
    GMO_OpenClose = 5,   // closing of the opening
    GMO_CloseOpen = 6,   // opening of the closing
    GMO_LightTopHat = 7, // closing - image: the light details narrower than the element
    GMO_DarkTopHat = 8,  // image - opening: the dark details narrower than the element (text), on
                         // a background of 0
};

// The direction codes of "Image.GrayMorphologyParams".
enum TGrayMorphologyDirection : int32_t {
    GMD_Both = 0,       // a square element
    GMD_Horizontal = 1, // an element along the rows (x)
    GMD_Vertical = 2,   // an element across the rows (y)
};

constexpr bool IsMorphologyOperation(int32_t operation)
{
    return operation >= GMO_Erosion && operation <= GMO_DarkTopHat;
}
constexpr bool IsMorphologySize(int32_t size)
{
    return size >= 1 && size <= MaxMorphologySize;
}
constexpr bool IsMorphologyDirection(int32_t direction)
{
    return direction >= GMD_Both && direction <= GMD_Vertical;
}

// "Image.GrayMorphologyParams", for "Image.GrayMorphologyTransformer".
//   slots 0/1, operation: a TGrayMorphologyOperation, 0 .. 8; default 1 (dilation).
//   slots 2/3, size: 1 .. MaxMorphologySize; the element reaches size - 1 pixels to either side
//     of its centre (2 size - 1 pixels across; size 1 changes nothing); default 2 (3 pixels).
//   slots 4/5, direction: a TGrayMorphologyDirection, 0 .. 2; default 0.
// Other values are the internal error.
// Archive: version 0, the operation, the size and the direction as int32.
class CGrayMorphologyParams final : public Image::IGrayMorphologyParams {
    // The fields, then their table: slot and archive order, domains.
    int32_t m_operation = GMO_Dilation;
    int32_t m_size = 2;
    int32_t m_direction = GMD_Both;

    static constexpr auto Fields()
    {
        return std::tuple{Field(&CGrayMorphologyParams::m_operation, IsMorphologyOperation),
                          Field(&CGrayMorphologyParams::m_size, IsMorphologySize),
                          Field(&CGrayMorphologyParams::m_direction, IsMorphologyDirection)};
    }

public:
    int32_t GetOperation() const override { return m_operation; }
    void SetOperation(int32_t operation) override
    {
        SetField(*this, Fields(), &CGrayMorphologyParams::m_operation, operation);
    }
    int32_t GetSize() const override { return m_size; }
    void SetSize(int32_t size) override { SetField(*this, Fields(), &CGrayMorphologyParams::m_size, size); }
    int32_t GetDirection() const override { return m_direction; }
    void SetDirection(int32_t direction) override
    {
        SetField(*this, Fields(), &CGrayMorphologyParams::m_direction, direction);
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.AutoContrastParams", for "Image.AutoContrastTransformer".
//   slots 0/1, low clip: the share of the pixels, the darkest, that saturate at black; 0 .. 1,
//     default 0.005.
//   slots 2/3, high clip: the share of the pixels, the lightest, that saturate at white; 0 .. 1,
//     default 0.005.
// Other values (and NaN) are the internal error.
// Archive: version 0, the two shares as doubles.
class CAutoContrastParams final : public Image::IAutoContrastParams {
    // The fields, then their table: slot and archive order, domains.
    double m_lowClip = 0.005;
    double m_highClip = 0.005;

    static constexpr auto Fields()
    {
        return std::tuple{Field(&CAutoContrastParams::m_lowClip, IsShare),
                          Field(&CAutoContrastParams::m_highClip, IsShare)};
    }

public:
    double GetLowClipFraction() const override { return m_lowClip; }
    void SetLowClipFraction(double fraction) override
    {
        SetField(*this, Fields(), &CAutoContrastParams::m_lowClip, fraction);
    }
    double GetHighClipFraction() const override { return m_highClip; }
    void SetHighClipFraction(double fraction) override
    {
        SetField(*this, Fields(), &CAutoContrastParams::m_highClip, fraction);
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.ShadowsHighlightsParams", for "Image.ShadowsHighlightsTransformer".
//   slots 0/1, shadows amount: how far parts darker than a lit page are lifted towards it, 0 (not
//     at all) .. 1 (all the way); default 0.5.
//   slots 2/3, highlights amount: how far parts lighter than a lit page are brought down to it,
//     0 .. 1; default 0.25.
//   slots 4/5, radius: the reach of the neighbourhood whose light counts, in pixels, 1 ..
//     MaxShadowsRadius, or 0, the default, for a twentieth of width plus height.
// Other values (and NaN) are the internal error.
// Archive: version 0, the two amounts as doubles, the radius as int32.
class CShadowsHighlightsParams final : public Image::IShadowsHighlightsParams {
    // The fields, then their table: slot and archive order, domains.
    double m_shadows = 0.5;
    double m_highlights = 0.25;
    int32_t m_radius = 0;

    static constexpr auto Fields()
    {
        return std::tuple{Field(&CShadowsHighlightsParams::m_shadows, IsShare),
                          Field(&CShadowsHighlightsParams::m_highlights, IsShare),
                          Field(&CShadowsHighlightsParams::m_radius, IsShadowsRadius)};
    }

public:
    double GetShadowsAmount() const override { return m_shadows; }
    void SetShadowsAmount(double amount) override
    {
        SetField(*this, Fields(), &CShadowsHighlightsParams::m_shadows, amount);
    }
    double GetHighlightsAmount() const override { return m_highlights; }
    void SetHighlightsAmount(double amount) override
    {
        SetField(*this, Fields(), &CShadowsHighlightsParams::m_highlights, amount);
    }
    int32_t GetRadius() const override { return m_radius; }
    void SetRadius(int32_t radius) override { SetField(*this, Fields(), &CShadowsHighlightsParams::m_radius, radius); }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

} // namespace Transformers
