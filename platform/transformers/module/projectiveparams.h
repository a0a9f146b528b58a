// The parameters classes of the two projective transformers, registered as "Image." plus the
// class name without its leading C, beside module/transformerparams.h.
//
// Archive forms start with the framework's version mark, version 0; a value outside its slot's
// domain in a loaded archive is ERR_BAD_ARCHIVE. Matrices and corners are not judged by the
// parameters: they come from detection, and the transformers refuse a singular matrix or a
// degenerate quadrangle with ERR_IMAGE_MATH_LA_SINGULAR_MATRIX when they run.
#pragma once

#include <array>
#include <cstdint>

#include "Image/colordescription.h"
#include "Image/transformerparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/geometry.h"
#include "toolset/paramfields.h"

namespace Transformers {

// The field tables of toolset/paramfields.h.
using namespace Toolset;

// The black colour record: the default fill of the projective transformers, as perspective
// removal fills by default.
inline constexpr Image::CColorDescription BlackColor{0, 0, 0, 255, 0, 0};

// Bits of IPerspectiveRemovalParams::SetFlags.
enum TPerspectiveRemovalFlags : int32_t {
    // Output pixels whose sample falls outside the source repeat the nearest border pixel of the
    // source instead of taking the fill. The barcode correction sets it: its corners may lie
    // outside the input (the image border standing in for a missing side, corners moved outward
    // by a margin), and a filled frame round the straightened block would read as a bar, while
    // the repeated border keeps the quiet zone of the block's own paper.
    PRF_ReplicateBorder = 1,
};

// The domains of the fields below.
constexpr bool IsAspectRatio(double ratio)
{
    return ratio == 0.0 || ratio >= 1.0;
}
constexpr bool IsPerspectiveFlags(int32_t flags)
{
    return (flags & ~int32_t{PRF_ReplicateBorder}) == 0;
}

// "Image.ProjectiveTransformationParams", for "Image.ProjectiveTransformation".
//   slots 0/1, matrix: nine doubles, row-major, from source to output coordinates; the
//     identity by default.
//   slots 2/3, output size: 0 x 0 by default, which a run refuses (the internal error, as for
//     any side below 1); a side above 32512 makes the run raise ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG.
//     A negative side is the internal error of the setter.
//   slots 4/5, fill colour: black by default. Gray results take its darkness byte, colour
//     results its blue, green and red, black-and-white results white when it is light, else
//     black.
// Archive: version 0, the nine doubles, the size as two int32 (negative: ERR_BAD_ARCHIVE), then
//   the fill: blue, green, red and darkness as one byte each, the light flag and the packed
//   colour as int32.
class CProjectiveTransformationParams final : public Image::IProjectiveTransformationParams {
    // The fields, then their table: slot and archive order, domains.
    std::array<double, 9> m_matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vtrl::CSize m_size{0, 0};
    Image::CColorDescription m_fill = BlackColor;

    static constexpr auto Fields()
    {
        using C = CProjectiveTransformationParams;
        return std::tuple{CDoublesField<C, std::array<double, 9>>{&C::m_matrix}, CSizeField<C>{&C::m_size},
                          CColorField<C>{&C::m_fill}};
    }

public:
    std::array<double, 9> GetMatrix() const override { return m_matrix; }
    void SetMatrix(const std::array<double, 9>& matrix) override
    {
        SetField(*this, Fields(), &CProjectiveTransformationParams::m_matrix, matrix);
    }
    Vtrl::CSize GetOutputSize() const override { return m_size; }
    void SetOutputSize(Vtrl::CSize size) override
    {
        SetField(*this, Fields(), &CProjectiveTransformationParams::m_size, size);
    }
    Image::CColorDescription GetFillColor() const override { return m_fill; }
    void SetFillColor(const Image::CColorDescription& color) override
    {
        SetField(*this, Fields(), &CProjectiveTransformationParams::m_fill, color);
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.PerspectiveRemovalParams", for "Image.PerspectiveRemovalTransformer".
//   slots 0/1, 2/3, 4/5, 6/7, the corners top-left, top-right, bottom-left, bottom-right of the
//     quadrangle in source pixels (any int32 values; (0, 0) by default). Note the order: the
//     crop code holds its corners clockwise and passes its corners 0, 1, 3, 2.
//   slots 8/9, fill colour: black by default, as for the projective transformation.
//   slots 10/11, aspect ratio: 0 (the default) takes the ratio the quadrangle shows in
//     perspective; a value of at least 1 is the real page's long side over its short side,
//     oriented like the picture. Anything else (NaN included) is the internal error.
//   slots 12/13, flags: 0 (the default) or PRF_ReplicateBorder; other bits are the internal error.
// Archive: version 0, the four corners as int32 x, y, the fill as for the projective
//   transformation, the aspect ratio as a double and the flags as int32 (values the setters
//   refuse: ERR_BAD_ARCHIVE).
class CPerspectiveRemovalParams final : public Image::IPerspectiveRemovalParams {
    // The fields, then their table: slot and archive order, domains.
    Vtrl::CPoint m_topLeft{0, 0};
    Vtrl::CPoint m_topRight{0, 0};
    Vtrl::CPoint m_bottomLeft{0, 0};
    Vtrl::CPoint m_bottomRight{0, 0};
    Image::CColorDescription m_fill = BlackColor;
    double m_aspectRatio = 0;
    int32_t m_flags = 0;

    static constexpr auto Fields()
    {
        using C = CPerspectiveRemovalParams;
        return std::tuple{CPointField<C>{&C::m_topLeft},
                          CPointField<C>{&C::m_topRight},
                          CPointField<C>{&C::m_bottomLeft},
                          CPointField<C>{&C::m_bottomRight},
                          CColorField<C>{&C::m_fill},
                          Field(&C::m_aspectRatio, IsAspectRatio),
                          Field(&C::m_flags, IsPerspectiveFlags)};
    }

public:
    Vtrl::CPoint GetTopLeft() const override { return m_topLeft; }
    void SetTopLeft(Vtrl::CPoint corner) override
    {
        SetField(*this, Fields(), &CPerspectiveRemovalParams::m_topLeft, corner);
    }
    Vtrl::CPoint GetTopRight() const override { return m_topRight; }
    void SetTopRight(Vtrl::CPoint corner) override
    {
        SetField(*this, Fields(), &CPerspectiveRemovalParams::m_topRight, corner);
    }
    Vtrl::CPoint GetBottomLeft() const override { return m_bottomLeft; }
    void SetBottomLeft(Vtrl::CPoint corner) override
    {
        SetField(*this, Fields(), &CPerspectiveRemovalParams::m_bottomLeft, corner);
    }
    Vtrl::CPoint GetBottomRight() const override { return m_bottomRight; }
    void SetBottomRight(Vtrl::CPoint corner) override
    {
        SetField(*this, Fields(), &CPerspectiveRemovalParams::m_bottomRight, corner);
    }
    Image::CColorDescription GetFillColor() const override { return m_fill; }
    void SetFillColor(const Image::CColorDescription& color) override
    {
        SetField(*this, Fields(), &CPerspectiveRemovalParams::m_fill, color);
    }
    double GetAspectRatio() const override { return m_aspectRatio; }
    void SetAspectRatio(double ratio) override
    {
        SetField(*this, Fields(), &CPerspectiveRemovalParams::m_aspectRatio, ratio);
    }
    int32_t GetFlags() const override { return m_flags; }
    void SetFlags(int32_t flags) override { SetField(*this, Fields(), &CPerspectiveRemovalParams::m_flags, flags); }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

} // namespace Transformers
