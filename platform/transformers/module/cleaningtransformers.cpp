// The painting, pixel replacement and black-and-white cleaning transformers. Each keeps its
// source's size and appends an identical converter when given a chain (the defaults of
// IImageTransformer). They take what they need of their parameters (regions as rows, the lists'
// items with their colours) when they run, so later changes to those objects do not change a result.
#include <optional>
#include <utility>
#include <vector>

#include "Image/imagetransformer.h"
#include "Image/paintregions.h"
#include "Image/transformerparams.h"
#include "Vtrl/errors.h"
#include "fetchers/cleaningfetchers.h"
#include "module/cleaningparams.h"
#include "module/transformersupport.h"

namespace Transformers {

namespace {

using Image::ICompoundCoordinatesConverter;
using Image::IImage;
using Image::IImageTransformer;
using Image::IsParamsOf;

Vtrl::CRect ImageRect(const CSource& source)
{
    return Vtrl::CRect(0, 0, source.size.cx, source.size.cy);
}

// Clipping comes first, so every rectangle handed to CRegionRows is already cut to the image. A
// region that lies wholly outside ends up with empty rows, not with an error, and PaintItemsOf
// tests for that.
CRegionRows RowsOf(const Image::IRegion& region, const Vtrl::CRect& image)
{
    const std::vector<Vtrl::CRect> rects = ClippedRects(region, image);
    return CRegionRows(rects.data(), static_cast<int32_t>(rects.size()), image);
}

// The rows of `region` inside the image, or none for a null region (the whole image).
std::optional<CRegionRows> OptionalRowsOf(const Vtrl::CPtr<Image::IRegion>& region, const CSource& source)
{
    std::optional<CRegionRows> rows;
    // No value and empty rows mean different things here. A null region leaves the optional unset,
    // so the whole image is treated, while a region with no pixels in the image gives a set
    // optional with empty rows. Folding the second into the first would clean the whole page
    // instead of nothing.
    if (region) {
        rows.emplace(RowsOf(*region, ImageRect(source)));
    }
    return rows;
}

// The items of a paint or replace list that have pixels in the image, in list order.
template <class List> std::vector<CPaintItem> PaintItemsOf(const List* list, const CSource& source)
{
    std::vector<CPaintItem> items;
    // A missing list counts as an empty one, so the callers need no null test of their own after
    // ListOf.
    if (list == nullptr) {
        return items;
    }
    const Vtrl::CRect image = ImageRect(source);
    const int32_t count = list->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const auto item = list->GetAt(i);
        Vtrl::CheckInternal(item != nullptr);
        const Vtrl::CPtr<Image::IRegion> region = item->GetRegion();
        // Unlike in OptionalRowsOf, a null region does not stand for the whole image here: each
        // item must bring its own.
        Vtrl::CheckInternal(region != nullptr);
        CRegionRows rows = RowsOf(*region, image);
        // Dropping items without pixels also lets CBWPixelReplacementTransformer see from an empty
        // vector that there is nothing to replace.
        if (!rows.IsEmpty()) {
            items.push_back({std::move(rows), item->GetColor()});
        }
    }
    return items;
}

// Tells a missing list from a wrong one: a null object gives null, but an object of another type
// fails the check, as dynamic_cast then yields null. The result is a raw pointer without a
// reference of its own, so the list has to stay alive through its owner while the caller reads it.
template <class List> const List* ListOf(const Vtrl::CPtr<Vtrl::IObject>& object)
{
    if (object == nullptr) {
        return nullptr;
    }
    const auto* list = dynamic_cast<const List*>(object.Get());
    Vtrl::CheckInternal(list != nullptr);
    return list;
}

void CheckBlackAndWhite(const CSource& source)
{
    Vtrl::CheckInternal(source.image->GetColorType() == Image::ICT_RLE);
}

// The base of the transformers here: Transform checks the source and the parameters' type and
// makes the result from Fetcher(source, params).
template <class Params, class Derived> class CCleaningTransformer : public IImageTransformer {
public:
    // Derived::Fetcher is bound at compile time, not through a virtual call: a derived class must
    // offer a static Fetcher taking the checked source and its own Params type. It only has to
    // choose and fill a fetcher; checking the source, making the image and extending the chain
    // stay here.
    Vtrl::CPtr<IImage> Transform(IImage* source, Vtrl::IObject* params,
                                 ICompoundCoordinatesConverter* chain) const override
    {
        const CSource checked = CheckSource(source);
        const auto* typed = Vtrl::CheckedCast<Params>(params);
        Vtrl::CPtr<IImage> result = CreateResultImage(checked, Derived::Fetcher(checked, *typed));
        // The chain is extended last, so an exception from the checks, the fetcher or the making
        // of the result leaves it without a step for an image that was never made.
        Image::AppendStepConverter(*this, source, params, chain);
        return result;
    }
    // Tests for the same Params type that Transform casts to, so the two cannot drift apart.
    bool AcceptsParams(const Vtrl::IObject* params) const override { return IsParamsOf<Params>(params); }
};

// "Image.PaintingTransformer" (Image::IPaintingParams).
class CPaintingTransformer final : public CCleaningTransformer<Image::IPaintingParams, CPaintingTransformer> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IPaintingParams& params)
    {
        const auto* list = ListOf<Image::IPaintRegions>(params.GetPaintRegions());
        return CreatePaintingFetcher(source.image, PaintItemsOf(list, source));
    }
};

// "Image.BWPixelReplacementTransformer" (Image::IBWPixelReplacementParams).
class CBWPixelReplacementTransformer final
    : public CCleaningTransformer<Image::IBWPixelReplacementParams, CBWPixelReplacementTransformer> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IBWPixelReplacementParams& params)
    {
        const auto* list = ListOf<Image::IReplacePaintRegions>(params.GetReplaceRegions());
        std::vector<CPaintItem> items = PaintItemsOf(list, source);
        // With nothing to replace, the companion image is not even asked for, so its absence is an
        // error only when some item has pixels in the image. A painting fetcher without items
        // paints nothing and leaves the source's pixels as they are.
        if (items.empty()) {
            return CreatePaintingFetcher(source.image, {});
        }
        const Vtrl::CPtr<IImage> companion = params.GetCompanionImage();
        Vtrl::CheckInternal(companion != nullptr);
        return CreateReplacementFetcher(source.image, companion, params.GetKind(), std::move(items));
    }
};

// "Image.IsolatedPointsFilter" (Image::IIsolatedPointsRemovalParams): the specks of one pixel,
// counted 8-connected, are exactly the isolated points.
class CIsolatedPointsFilter final
    : public CCleaningTransformer<Image::IIsolatedPointsRemovalParams, CIsolatedPointsFilter> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IIsolatedPointsRemovalParams& params)
    {
        CheckBlackAndWhite(source);
        // The false is the four-connected flag, so a black pixel touching another only at a corner
        // is not isolated and stays.
        return CreateSpeckRemovalFetcher(source.image, 1, false, OptionalRowsOf(params.GetRegion(), source));
    }
};

// The speck size that DefaultSpeckSize stands for: a square of a hundredth of an inch.
int64_t DefaultSpeckArea(const CSource& source)
{
    const int32_t dpi = source.info->GetHorizontalResolution();
    // Adding 50 before dividing by 100 rounds to the nearest pixel count. 300 dpi gives 350 / 100
    // = 3 and an area of 9; 200 dpi gives 2 and 4. At 40 dpi the division gives 0, which the
    // maximum lifts to 1. An unset or negative resolution counts as 300.
    const int64_t side = std::max<int64_t>(1, ((dpi > 0 ? dpi : 300) + 50) / 100);
    return side * side;
}

// "Image.GarbageRemovalTransformer" (Image::IGarbageRemovalParams).
class CGarbageRemovalTransformer final
    : public CCleaningTransformer<Image::IGarbageRemovalParams, CGarbageRemovalTransformer> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IGarbageRemovalParams& params)
    {
        CheckBlackAndWhite(source);
        const int32_t size = params.GetSpeckSize();
        // DefaultSpeckSize is let through by name, so it may lie outside the normal range; other
        // negative sizes fail.
        Vtrl::CheckInternal(size >= 0 || size == Image::DefaultSpeckSize);
        const int64_t area = size == Image::DefaultSpeckSize ? DefaultSpeckArea(source) : size;
        // Only an explicit size of 0 gets here, since DefaultSpeckArea is at least 1. It means
        // that no speck is removed, and the region is then not read.
        if (area == 0) {
            return CreatePaintingFetcher(source.image, {});
        }
        return CreateSpeckRemovalFetcher(source.image, area, params.GetFourConnected(),
                                         OptionalRowsOf(params.GetRegion(), source));
    }
};

// Shared by the expansion and contraction transformers, whose parameter types both have GetAmount
// and GetMode. The range check on the mode relies on SS_BothEnds and SS_EndOnly being the lowest
// and highest of its values.
template <class Params>
CAnyFetcher StrokeAmountFetcher(const CSource& source, const Params& params, TStrokeOperation op)
{
    const int32_t amount = params.GetAmount();
    const int32_t sides = params.GetMode();
    Vtrl::CheckInternal(amount >= 0 && sides >= Image::SS_BothEnds && sides <= Image::SS_EndOnly);
    // The last two arguments are the amounts for the start and the end of a stroke, and the
    // excluded side gets 0. An amount of 3 becomes 3 and 3 for both ends, 3 and 0 for
    // SS_StartOnly, 0 and 3 for SS_EndOnly.
    return CreateStrokeFetcher(source.image, op, sides == Image::SS_EndOnly ? 0 : amount,
                               sides == Image::SS_StartOnly ? 0 : amount);
}

// "Image.RLEStrokesExpansionTransformer" (Image::IRLEStrokesExpansionParams).
class CRLEStrokesExpansionTransformer final
    : public CCleaningTransformer<Image::IRLEStrokesExpansionParams, CRLEStrokesExpansionTransformer> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IRLEStrokesExpansionParams& params)
    {
        return StrokeAmountFetcher(source, params, TStrokeOperation::Widen);
    }
};

// "Image.RLEStrokesContractionTransformer" (Image::IRLEStrokesContractionParams).
class CRLEStrokesContractionTransformer final
    : public CCleaningTransformer<Image::IRLEStrokesContractionParams, CRLEStrokesContractionTransformer> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IRLEStrokesContractionParams& params)
    {
        return StrokeAmountFetcher(source, params, TStrokeOperation::Narrow);
    }
};

// "Image.RLEStrokesFilter" (Image::IRLEStrokesFiltrationParams).
class CRLEStrokesFilter final : public CCleaningTransformer<Image::IRLEStrokesFiltrationParams, CRLEStrokesFilter> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IRLEStrokesFiltrationParams& params)
    {
        const int32_t kind = params.GetKind();
        Vtrl::CheckInternal(kind == Image::SF_ShortStrokes || kind == Image::SF_ShortGaps);
        const int32_t length = params.GetLength();
        Vtrl::CheckInternal(length >= 0);
        // For these two operations the first amount carries the length limit, and the second is
        // passed as 0.
        return CreateStrokeFetcher(
            source.image, kind == Image::SF_ShortStrokes ? TStrokeOperation::KeepLong : TStrokeOperation::FillShortGaps,
            length, 0);
    }
};

// "Image.MorphologicalFilter" (Image::IMorphologicalFilteringParams).
class CMorphologicalFilter final
    : public CCleaningTransformer<Image::IMorphologicalFilteringParams, CMorphologicalFilter> {
public:
    static CAnyFetcher Fetcher(const CSource& source, const Image::IMorphologicalFilteringParams& params)
    {
        const int32_t width = params.GetElementWidth();
        const int32_t size = params.GetSize();
        const int32_t mode = params.GetMode();
        // An odd width gives the element a centre pixel and the same reach to both sides.
        Vtrl::CheckInternal(width >= 1 && width <= MaxElementWidth && width % 2 == 1);
        Vtrl::CheckInternal(size >= 0 && size <= MaxMorphologicalRepetitions);
        Vtrl::CheckInternal(mode >= Image::ME_Square && mode <= Image::ME_Vertical);
        // Repeating an element adds up its reach, so the repetitions become one larger radius:
        // width 5 and size 3 give 3 * 4 / 2 = 6. As width - 1 is even, the division leaves no
        // remainder. Size 0 or width 1 gives radius 0.
        const int32_t radius = size * (width - 1) / 2;
        TBinaryMorphology operation = TBinaryMorphology::Erosion;
        switch (params.GetOperation()) {
        case Image::MO_Erosion:
            break;
        // The analysers' masks need their black grown by about the size: a closing would only fill
        // the white gaps and leave the outlines where they are.
        case Image::MO_Dilation:
        case Image::MO_Widening:
            operation = TBinaryMorphology::Dilation;
            break;
        case Image::MO_Opening:
            operation = TBinaryMorphology::Opening;
            break;
        default:
            Vtrl::InternalError();
        }
        // The radii are horizontal, then vertical, and a zero switches its direction off. A radius
        // of 6 becomes 6 and 6 for the square, 6 and 0 for ME_Horizontal, 0 and 6 for ME_Vertical.
        return CreateBinaryMorphologyFetcher(source.image, operation, mode == Image::ME_Vertical ? 0 : radius,
                                             mode == Image::ME_Horizontal ? 0 : radius);
    }
};

using Vtrl::CClassRegistration;

// The classes sit in an unnamed namespace, so other source files cannot name them and depend on
// these registrations, made during static initialization. Every class here shares the interface
// IImageTransformer, so a class paired with the wrong name would still compile.
const CClassRegistration<CPaintingTransformer, IImageTransformer> g_painting(Image::PaintingTransformerName);
const CClassRegistration<CBWPixelReplacementTransformer, IImageTransformer>
    g_replacement(Image::BWPixelReplacementTransformerName);
const CClassRegistration<CIsolatedPointsFilter, IImageTransformer> g_isolated(Image::IsolatedPointsFilterName);
const CClassRegistration<CGarbageRemovalTransformer, IImageTransformer> g_garbage(Image::GarbageRemovalTransformerName);
const CClassRegistration<CRLEStrokesExpansionTransformer, IImageTransformer>
    g_expansion(Image::RLEStrokesExpansionTransformerName);
const CClassRegistration<CRLEStrokesContractionTransformer, IImageTransformer>
    g_contraction(Image::RLEStrokesContractionTransformerName);
const CClassRegistration<CRLEStrokesFilter, IImageTransformer> g_filter(Image::RLEStrokesFilterName);
const CClassRegistration<CMorphologicalFilter, IImageTransformer> g_morphological(Image::MorphologicalFilterName);

} // namespace

} // namespace Transformers
