// The parameters classes of the painting, pixel replacement and black-and-white cleaning
// transformers, registered as "Image." plus the class name without its leading C (the conventions
// of transformerparams.h hold: setters refuse with the internal error what the transformers cannot
// do, loading refuses the same with ERR_BAD_ARCHIVE; archives are version 0).
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/rlestroke.h"
#include "Image/transformerparams.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "toolset/paramfields.h"

namespace Transformers {

// The field tables of toolset/paramfields.h.
using namespace Toolset;

// The largest element width of the morphological filter (pixels) and its largest repetition.
inline constexpr int32_t MaxElementWidth = 99;
inline constexpr int32_t MaxMorphologicalRepetitions = 500;

// The domains of the fields below.
constexpr bool IsReplacementKind(int32_t kind)
{
    return kind == Image::BWR_ReplaceBlack || kind == Image::BWR_ReplaceWhite;
}
constexpr bool IsSpeckSize(int32_t size)
{
    return size >= 0 || size == Image::DefaultSpeckSize;
}
constexpr bool IsStrokeAmount(int32_t amount)
{
    return amount >= 0 && amount <= RleMaxWidth;
}
constexpr bool IsStrokeSides(int32_t sides)
{
    return sides >= Image::SS_BothEnds && sides <= Image::SS_EndOnly;
}
constexpr bool IsFilterKind(int32_t kind)
{
    return kind == Image::SF_ShortStrokes || kind == Image::SF_ShortGaps;
}
constexpr bool IsFilterLength(int32_t length)
{
    return length >= 0 && length <= RleMaxWidth + 1;
}
constexpr bool IsElementShape(int32_t mode)
{
    return mode >= Image::ME_Square && mode <= Image::ME_Vertical;
}
constexpr bool IsMorphologicalOperation(int32_t operation)
{
    return operation >= Image::MO_Erosion && operation <= Image::MO_Widening;
}
constexpr bool IsElementWidth(int32_t width)
{
    return width >= 1 && width <= MaxElementWidth && width % 2 == 1;
}
constexpr bool IsRepetitions(int32_t size)
{
    return size >= 0 && size <= MaxMorphologicalRepetitions;
}

// The companion image of a pixel replacement: whether one follows (one byte), then the image in
// the image services' image archive; a loaded one must be black and white (ERR_BAD_ARCHIVE).
void StoreCompanionImage(Vtrl::CArchive& archive, const Vtrl::CPtr<Image::IImage>& image);
Vtrl::CPtr<Image::IImage> LoadCompanionImage(Vtrl::CArchive& archive);

template <class C> struct CCompanionImageField {
    using ValueType = Vtrl::CPtr<Image::IImage>;
    ValueType C::*Member;

    bool Accepts(const ValueType&) const { return true; }
    void Store(Vtrl::CArchive& archive, const ValueType& image) const { StoreCompanionImage(archive, image); }
    ValueType Load(Vtrl::CArchive& archive) const { return LoadCompanionImage(archive); }
};

// "Image.PaintingParams", for "Image.PaintingTransformer".
//   slots 0/1, paint list: an Image::IPaintRegions, or null (the default: nothing is painted);
//     another object is the internal error.
// Archive: version 0, the list as a polymorphic object (null allowed).
class CPaintingParams final : public Image::IPaintingParams {
    // The fields, then their table: slot and archive order, domains.
    Vtrl::CPtr<Vtrl::IObject> m_regions;

    static constexpr auto Fields()
    {
        return std::tuple{CObjectField<CPaintingParams, Image::IPaintRegions>{&CPaintingParams::m_regions}};
    }

public:
    Vtrl::CPtr<Vtrl::IObject> GetPaintRegions() const override { return m_regions; }
    void SetPaintRegions(Vtrl::IObject* paintRegions) override
    {
        SetField(*this, Fields(), &CPaintingParams::m_regions, Vtrl::CPtr<Vtrl::IObject>(paintRegions));
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.BWPixelReplacementParams", for "Image.BWPixelReplacementTransformer".
//   slots 0/1, kind: Image::BWR_ReplaceBlack (0, the default) or Image::BWR_ReplaceWhite (1);
//     another value is the internal error.
//   slots 2/3, companion: the black-and-white image whose pixels select what is replaced, or null
//     (the default); the transformer needs one of the source's size when the list holds an item.
//   slots 4/5, replace list: an Image::IReplacePaintRegions, or null (the default); another object
//     is the internal error.
// Archive: version 0, the kind as int32, whether a companion follows (one byte) and the companion
//   in the image services' image archive, then the list as a polymorphic object.
class CBWPixelReplacementParams final : public Image::IBWPixelReplacementParams {
    // The fields, then their table: slot and archive order, domains.
    int32_t m_kind = Image::BWR_ReplaceBlack;
    Vtrl::CPtr<Image::IImage> m_companion;
    Vtrl::CPtr<Vtrl::IObject> m_regions;

    static constexpr auto Fields()
    {
        using C = CBWPixelReplacementParams;
        return std::tuple{Field(&C::m_kind, IsReplacementKind), CCompanionImageField<C>{&C::m_companion},
                          CObjectField<C, Image::IReplacePaintRegions>{&C::m_regions}};
    }

public:
    int32_t GetKind() const override { return m_kind; }
    void SetKind(int32_t kind) override { SetField(*this, Fields(), &CBWPixelReplacementParams::m_kind, kind); }
    Vtrl::CPtr<Image::IImage> GetCompanionImage() const override { return m_companion; }
    void SetCompanionImage(Image::IImage* companion) override
    {
        SetField(*this, Fields(), &CBWPixelReplacementParams::m_companion, Vtrl::CPtr<Image::IImage>(companion));
    }
    Vtrl::CPtr<Vtrl::IObject> GetReplaceRegions() const override { return m_regions; }
    void SetReplaceRegions(Vtrl::IObject* regions) override
    {
        SetField(*this, Fields(), &CBWPixelReplacementParams::m_regions, Vtrl::CPtr<Vtrl::IObject>(regions));
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.IsolatedPointsRemovalParams", for "Image.IsolatedPointsFilter".
//   slots 0/1, region: where points are removed, in source coordinates; null, the default, is the
//     whole image.
// Archive: version 0, the region as a polymorphic object.
class CIsolatedPointsRemovalParams final : public Image::IIsolatedPointsRemovalParams {
    // The fields, then their table: slot and archive order, domains.
    Vtrl::CPtr<Image::IRegion> m_region;

    static constexpr auto Fields()
    {
        return std::tuple{CRegionField<CIsolatedPointsRemovalParams>{&CIsolatedPointsRemovalParams::m_region}};
    }

public:
    Vtrl::CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override
    {
        SetField(*this, Fields(), &CIsolatedPointsRemovalParams::m_region, Vtrl::CPtr<Image::IRegion>(region));
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.GarbageRemovalParams", for "Image.GarbageRemovalTransformer".
//   slots 0/1, region: where specks are removed; null, the default, is the whole image.
//   slots 2/3, speck size: the largest area removed, in pixels, at least 0 (0 removes nothing),
//     or Image::DefaultSpeckSize (-1, the default) for the square of a hundredth of an inch;
//     another value is the internal error.
//   slots 4/5, four-connected: false, the default, counts diagonal neighbours as connected.
// Archive: version 0, the region as a polymorphic object, the size as int32, the flag as a byte.
class CGarbageRemovalParams final : public Image::IGarbageRemovalParams {
    // The fields, then their table: slot and archive order, domains.
    Vtrl::CPtr<Image::IRegion> m_region;
    int32_t m_size = Image::DefaultSpeckSize;
    bool m_fourConnected = false;

    static constexpr auto Fields()
    {
        using C = CGarbageRemovalParams;
        return std::tuple{CRegionField<C>{&C::m_region}, Field(&C::m_size, IsSpeckSize), Field(&C::m_fourConnected)};
    }

public:
    Vtrl::CPtr<Image::IRegion> GetRegion() const override { return m_region; }
    void SetRegion(Image::IRegion* region) override
    {
        SetField(*this, Fields(), &CGarbageRemovalParams::m_region, Vtrl::CPtr<Image::IRegion>(region));
    }
    int32_t GetSpeckSize() const override { return m_size; }
    void SetSpeckSize(int32_t size) override { SetField(*this, Fields(), &CGarbageRemovalParams::m_size, size); }
    bool GetFourConnected() const override { return m_fourConnected; }
    void SetFourConnected(bool fourConnected) override
    {
        SetField(*this, Fields(), &CGarbageRemovalParams::m_fourConnected, fourConnected);
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.RLEStrokesExpansionParams" and "Image.RLEStrokesContractionParams", for the stroke
// widening and narrowing transformers.
//   slots 0/1, amount: pixels added to (taken from) each end of a stroke, 0 .. RleMaxWidth;
//     default 1.
//   slots 2/3, sides: an Image::TStrokeSides, 0 (both ends, the default), 1 (the start only) or
//     2 (the end only).
// Other values are the internal error. Archive: version 0, the amount and the sides as int32.
template <class Interface> class CStrokeAmountParams final : public Interface {
    // The fields, then their table: slot and archive order, domains.
    int32_t m_amount = 1;
    int32_t m_sides = Image::SS_BothEnds;

    static constexpr auto Fields()
    {
        return std::tuple{Field(&CStrokeAmountParams::m_amount, IsStrokeAmount),
                          Field(&CStrokeAmountParams::m_sides, IsStrokeSides)};
    }

public:
    int32_t GetAmount() const override { return m_amount; }
    void SetAmount(int32_t amount) override { SetField(*this, Fields(), &CStrokeAmountParams::m_amount, amount); }
    int32_t GetMode() const override { return m_sides; }
    void SetMode(int32_t sides) override { SetField(*this, Fields(), &CStrokeAmountParams::m_sides, sides); }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};
using CRLEStrokesExpansionParams = CStrokeAmountParams<Image::IRLEStrokesExpansionParams>;
using CRLEStrokesContractionParams = CStrokeAmountParams<Image::IRLEStrokesContractionParams>;

// "Image.RLEStrokesFiltrationParams", for "Image.RLEStrokesFilter".
//   slots 0/1, kind: Image::SF_ShortStrokes (0, the default) or Image::SF_ShortGaps (1).
//   slots 2/3, length: 0 .. RleMaxWidth + 1 (0 and 1 change nothing); default 3.
// Other values are the internal error. Archive: version 0, the kind and the length as int32.
class CRLEStrokesFiltrationParams final : public Image::IRLEStrokesFiltrationParams {
    // The fields, then their table: slot and archive order, domains.
    int32_t m_kind = Image::SF_ShortStrokes;
    int32_t m_length = 3;

    static constexpr auto Fields()
    {
        return std::tuple{Field(&CRLEStrokesFiltrationParams::m_kind, IsFilterKind),
                          Field(&CRLEStrokesFiltrationParams::m_length, IsFilterLength)};
    }

public:
    int32_t GetKind() const override { return m_kind; }
    void SetKind(int32_t kind) override { SetField(*this, Fields(), &CRLEStrokesFiltrationParams::m_kind, kind); }
    int32_t GetLength() const override { return m_length; }
    void SetLength(int32_t length) override
    {
        SetField(*this, Fields(), &CRLEStrokesFiltrationParams::m_length, length);
    }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

// "Image.MorphologicalFilteringParams", for "Image.MorphologicalFilter".
//   slots 0/1, mode: the element's shape, an Image::TMorphologicalElement: 0 a square (the
//     default), 1 a line along the rows, 2 a line across the rows.
//   slots 2/3, operation: an Image::TMorphologicalOperation, 0 erosion, 1 dilation, 2 opening
//     (the default), 3 widening (black grows as by the dilation).
//   slots 4/5, element width: odd, 1 .. MaxElementWidth; default 3.
//   slots 6/7, size: how often the element is applied, 0 .. MaxMorphologicalRepetitions; default 1.
//     The element of width w applied n times is one element of width n (w - 1) + 1.
// Other values are the internal error. Archive: version 0, the four values as int32.
class CMorphologicalFilteringParams final : public Image::IMorphologicalFilteringParams {
    // The fields, then their table: slot and archive order, domains.
    int32_t m_mode = Image::ME_Square;
    int32_t m_operation = Image::MO_Opening;
    int32_t m_width = 3;
    int32_t m_size = 1;

    static constexpr auto Fields()
    {
        using C = CMorphologicalFilteringParams;
        return std::tuple{Field(&C::m_mode, IsElementShape), Field(&C::m_operation, IsMorphologicalOperation),
                          Field(&C::m_width, IsElementWidth), Field(&C::m_size, IsRepetitions)};
    }

public:
    int32_t GetMode() const override { return m_mode; }
    void SetMode(int32_t mode) override { SetField(*this, Fields(), &CMorphologicalFilteringParams::m_mode, mode); }
    int32_t GetOperation() const override { return m_operation; }
    void SetOperation(int32_t operation) override
    {
        SetField(*this, Fields(), &CMorphologicalFilteringParams::m_operation, operation);
    }
    int32_t GetElementWidth() const override { return m_width; }
    void SetElementWidth(int32_t width) override
    {
        SetField(*this, Fields(), &CMorphologicalFilteringParams::m_width, width);
    }
    int32_t GetSize() const override { return m_size; }
    void SetSize(int32_t size) override { SetField(*this, Fields(), &CMorphologicalFilteringParams::m_size, size); }
    void Serialize(Vtrl::CArchive& archive) override { SerializeFields(archive, *this, Fields()); }
};

} // namespace Transformers
