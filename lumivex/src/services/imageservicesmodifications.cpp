// Image::CImageServices: image modifications (RegionToBWImage to CreateBitmapFromModifiedImage) and the size of the
// bitmap of a modified page (GetModifiedBitmapBufferSize).
//
// A modification is applied as one lazy chain of transforms, each run by name, in a fixed order:
// the whole-page steps the flags ask for, then the cut to the area, painting, inversion, pixel
// replacement, speck removal and the final scale. All the arithmetic between the steps is on
// working copies of the modification's regions and lists; the caller's modification is never
// changed. The chain of converters starts with an identical converter of the page's size, so that
// the converter returned always converts, even when no step ran.
#include <climits>
#include <cstdint>

#include "Image/colordescription.h"
#include "Image/coordinatesconverter.h"
#include "Image/imageerrors.h"
#include "Image/imagemodification.h"
#include "Image/imagetransformer.h"
#include "Image/paintregions.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "document/edits/imagemodification.h"
#include "document/edits/paintregions.h"
#include "os/dib.h"
#include "services/bitmapreaders.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"
#include "transforms/stretch/stretchtransformer.h"

namespace Image {

namespace {

// Flags of ApplyModificationCore.
constexpr uint32_t FlagInvertImage = 0x1;
constexpr uint32_t FlagRemoveIsolatedPoints = 0x2;
constexpr uint32_t FlagExtendToLeftEdge = 0x4;
constexpr uint32_t FlagColorToGray = 0x8;
constexpr uint32_t FlagBackgroundFill = 0x10;
constexpr uint32_t FlagSampleOutsideCompanion = 0x20;
constexpr uint32_t FlagSampleInsideCompanion = 0x40;

// Flags of CreateBitmapFromModifiedImage.
constexpr uint32_t BitmapFlagScaleAsGray = 0x1;
constexpr uint32_t BitmapFlag16Bits = 0x2;
constexpr uint32_t BitmapFlagBandMode = 0x4;
constexpr uint32_t BitmapFlagColorToGray = 0x8;

// The sampling mode of GetImageBackgroundColor used for the fill under the area.
constexpr int32_t BackgroundSamplingMode = 1;

Vtrl::CPtr<IRegion> CreateRegion()
{
    Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    Vtrl::CheckInternal(!region.IsNull());
    return region;
}

Vtrl::CPtr<IRegion> CreateRegionFromRect(const Vtrl::CRect& rect)
{
    Vtrl::CPtr<IRegion> region = CreateRegion();
    region->SetRect(rect);
    return region;
}

Vtrl::CRect ImageRect(const IImage& image)
{
    const Vtrl::CPtr<IImageInfo> info = image.GetImageInfo();
    return {0, 0, info->GetWidth(), info->GetHeight()};
}

// The working copies of a modification's parts, limited to the area and, once the page is cut,
// moved into the cut page's coordinates.
struct CWorkingParts {
    Vtrl::CPtr<IRegion> Area;
    Vtrl::CPtr<IRegion> Inversion;
    Vtrl::CPtr<IPaintRegions> Paint;
    Vtrl::CPtr<IReplacePaintRegions> Replace0;
    Vtrl::CPtr<IReplacePaintRegions> Replace1;
    Vtrl::CPtr<IRegionsWithGarbage> Garbage;

    template <class List> static void ForEachRegion(const List& list, auto&& action)
    {
        for (int32_t i = 0; i < list.GetCount(); ++i) {
            action(*list.GetAt(i)->GetRegion());
        }
    }

    void ForEachRegion(auto&& action) const
    {
        action(*Inversion);
        ForEachRegion(*Paint, action);
        ForEachRegion(*Replace0, action);
        ForEachRegion(*Replace1, action);
        ForEachRegion(*Garbage, action);
    }
};

CWorkingParts MakeWorkingParts(const IImageModification& modification, const Vtrl::CRect& imageRect)
{
    CWorkingParts parts;
    parts.Area = modification.GetArea()->Duplicate();
    if (parts.Area->IsEmpty()) {
        parts.Area->SetRect(imageRect);
    }
    parts.Inversion = modification.GetInversionRegion()->Duplicate();
    parts.Paint = Vtrl::CPtr<IPaintRegions>(new CPaintRegions(modification.GetPaintRegions().Get()));
    parts.Replace0 =
        Vtrl::CPtr<IReplacePaintRegions>(new CReplacePaintRegions(modification.GetReplaceRegions0().Get()));
    parts.Replace1 =
        Vtrl::CPtr<IReplacePaintRegions>(new CReplacePaintRegions(modification.GetReplaceRegions1().Get()));
    // The copy constructor appends without merging: adding would join entries that differ only in
    // GRF_WholeImage and so widen a limited removal to the whole page.
    parts.Garbage =
        Vtrl::CPtr<IRegionsWithGarbage>(new CRegionsWithGarbage(modification.GetRegionsWithGarbage().Get()));
    const IRegion& area = *parts.Area;
    parts.ForEachRegion([&](IRegion& region) { region.Intersect(area); });
    for (int32_t i = 0; i < parts.Garbage->GetCount(); ++i) {
        const Vtrl::CPtr<IRegionWithGarbage> item = parts.Garbage->GetAt(i);
        if ((item->GetFlags() & GRF_WholeImage) != 0) {
            item->GetRegion()->SetRect(imageRect);
        }
    }
    return parts;
}

// Joins the garbage entries of the default speck size into one entry without and one with
// GRF_WhiteSpecks, placed after the other entries; an empty union adds nothing.
void MergeDefaultSizeGarbage(IRegionsWithGarbage& garbage)
{
    Vtrl::CPtr<IRegion> unions[2] = {CreateRegion(), CreateRegion()};
    for (int32_t i = garbage.GetCount() - 1; i >= 0; --i) {
        const Vtrl::CPtr<IRegionWithGarbage> item = garbage.GetAt(i);
        if (item->GetGarbageSize() != DefaultGarbageSize) {
            continue;
        }
        unions[(item->GetFlags() & GRF_WhiteSpecks) != 0 ? 1 : 0]->Add(*item->GetRegion());
        garbage.DeleteAt(i);
    }
    // No entry of the default size is left, so adding cannot merge these into another.
    for (int32_t white = 0; white < 2; ++white) {
        if (!unions[white]->IsEmpty()) {
            garbage.Add(unions[white].Get(), DefaultGarbageSize, white != 0 ? GRF_WhiteSpecks : 0);
        }
    }
}

// Moves the replacement entries that painting does the same on a black-and-white page into the
// paint list: light kind-0 colours (erasing ink) and dark kind-1 colours (filling paper). The rest
// would change nothing and are dropped.
void FoldReplacementIntoPainting(CWorkingParts& parts)
{
    const auto fold = [&](IReplacePaintRegions& list, int32_t lightFlag) {
        for (int32_t i = 0; i < list.GetCount(); ++i) {
            const Vtrl::CPtr<IReplacePaintRegion> item = list.GetAt(i);
            const CColorDescription color = item->GetColor();
            if (color.IsLight == lightFlag) {
                parts.Paint->Add(item->GetRegion().Get(), color);
            }
        }
        list.DeleteAll();
    };
    fold(*parts.Replace0, 1);
    fold(*parts.Replace1, 0);
}

Vtrl::CPtr<ICompoundCoordinatesConverter> CreateChain(const IImage& image)
{
    Vtrl::CPtr<ICompoundCoordinatesConverter> chain =
        Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
    Vtrl::CheckInternal(!chain.IsNull());
    const Vtrl::CRect rect = ImageRect(image);
    chain->Append(Vtrl::CreateObject<ICoordinatesConvertersCreator>(CoordinatesConvertersCreatorName)
                      ->CreateIdenticalConverter({rect.Width(), rect.Height()})
                      .Get());
    return chain;
}

} // namespace

Vtrl::CPtr<IImage> CImageServices::RegionToBWImage(const Vtrl::CPtr<IRegion>& region, Vtrl::CSize imageSize,
                                                   int32_t resolutionDpi)
{
    Vtrl::CheckInternal(!region.IsNull());
    return CreateBWImageFromRegion(*this, region, imageSize, resolutionDpi);
}

Vtrl::CPtr<IRegion> CImageServices::BWImageToRegion(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    return CreateRegionFromBWImage(image);
}

Vtrl::CPtr<IImage> CImageServices::ApplyModification(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                                                     const Vtrl::CPtr<IImageModification>& modification, uint32_t flags)
{
    Vtrl::CPtr<ICoordinatesConverter> converter;
    return ApplyModificationCore(image, bwImage, modification, flags, converter);
}

Vtrl::CPtr<IImage> CImageServices::ApplyModificationCore(const Vtrl::CPtr<IImage>& image,
                                                         const Vtrl::CPtr<IImage>& bwImage,
                                                         const Vtrl::CPtr<IImageModification>& modification,
                                                         uint32_t flags, Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain = CreateChain(*image);
    const Vtrl::CRect imageRect = ImageRect(*image);
    Vtrl::CPtr<IImage> result = image;

    if ((flags & FlagInvertImage) != 0) {
        result = InvertImage(result, CreateRegionFromRect(imageRect), chain);
    }
    if ((flags & FlagColorToGray) != 0 && result->GetColorType() == ICT_RGB) {
        result = ConvertColorityToGray(result, chain);
    }
    if (modification.IsNull()) {
        converter = Vtrl::CPtr<ICoordinatesConverter>(chain.Get());
        return result;
    }

    CWorkingParts parts = MakeWorkingParts(*modification, imageRect);
    const TImageColorType type = result->GetColorType();
    const bool bw = type == ICT_RLE;

    // The fill: the modification's colour, or the page's background under the area.
    CColorDescription fill = modification->GetDefaultPaintColor();
    const bool wantsBackground =
        ((flags & FlagBackgroundFill) != 0 && !parts.Area->IsRectangle()) || (flags & FlagExtendToLeftEdge) != 0;
    if (wantsBackground && (type == ICT_Gray || type == ICT_RGB)) {
        const Vtrl::CPtr<IRegion> sample = parts.Area->Duplicate();
        const uint32_t companionFlags = flags & (FlagSampleOutsideCompanion | FlagSampleInsideCompanion);
        if (companionFlags != 0) {
            Vtrl::CheckInternal(companionFlags != (FlagSampleOutsideCompanion | FlagSampleInsideCompanion));
            Vtrl::CheckInternal(!bwImage.IsNull());
            const Vtrl::CPtr<IRegion> ink = BWImageToRegion(bwImage);
            if (companionFlags == FlagSampleOutsideCompanion) {
                sample->Subtract(*ink);
            } else {
                sample->Intersect(*ink);
            }
        }
        if (!sample->IsEmpty()) {
            fill = GetImageBackgroundColor(result, BackgroundSamplingMode, sample);
        }
    }

    if ((flags & FlagExtendToLeftEdge) != 0) {
        const Vtrl::CRect bounds = parts.Area->GetBoundingRect();
        const Vtrl::CRect strip(0, bounds.top, bounds.left, bounds.bottom);
        if (strip.left < strip.right && strip.top < strip.bottom) {
            parts.Area->AddRect(strip);
            parts.Paint->Add(CreateRegionFromRect(strip).Get(), fill);
        }
    }

    // The page is cut to the area's bounding rectangle (after any widening), so the working
    // regions move by that rectangle's own top-left corner.
    const Vtrl::CRect areaBounds = parts.Area->GetBoundingRect();
    const bool cut = !(parts.Area->IsRectangle() && areaBounds == imageRect);
    if (cut) {
        result = CutImage(result, parts.Area, fill, chain);
        parts.ForEachRegion([&](IRegion& region) { region.Offset(-areaBounds.left, -areaBounds.top); });
    }

    if (bw) {
        MergeDefaultSizeGarbage(*parts.Garbage);
        if ((flags & FlagRemoveIsolatedPoints) != 0) {
            result = RemoveIsolatedPoints(result, nullptr, chain);
        }
        FoldReplacementIntoPainting(parts);
    }
    if (parts.Paint->GetCount() != 0) {
        result = PaintRegionOnImage(result, Vtrl::CPtr<Vtrl::IObject>(parts.Paint.Get()), chain);
    }
    if (!parts.Inversion->IsEmpty()) {
        result = InvertImage(result, parts.Inversion, chain);
    }
    if (parts.Replace0->GetCount() != 0 || parts.Replace1->GetCount() != 0) {
        // The companion selects pixels of the page as it now is: cut it the same way.
        Vtrl::CPtr<IImage> companion = bwImage;
        if (cut && !companion.IsNull()) {
            companion = CutImageToRect(companion, areaBounds);
        }
        if (parts.Replace0->GetCount() != 0) {
            result = ReplaceBWPixelsKind0(result, companion, Vtrl::CPtr<Vtrl::IObject>(parts.Replace0.Get()), chain);
        }
        if (parts.Replace1->GetCount() != 0) {
            result = ReplaceBWPixelsKind1(result, companion, Vtrl::CPtr<Vtrl::IObject>(parts.Replace1.Get()), chain);
        }
    }
    if (bw) {
        for (int32_t i = 0; i < parts.Garbage->GetCount(); ++i) {
            const Vtrl::CPtr<IRegionWithGarbage> item = parts.Garbage->GetAt(i);
            const bool white = (item->GetFlags() & GRF_WhiteSpecks) != 0;
            const Vtrl::CPtr<IRegion> whole = CreateRegionFromRect(ImageRect(*result));
            if (white) {
                result = InvertImage(result, whole, chain);
            }
            result = RemoveGarbage(result, item->GetRegion(), item->GetGarbageSize(), chain);
            if (white) {
                result = InvertImage(result, whole, chain);
            }
        }
    }
    const Vtrl::rational scale = modification->GetScale();
    if (scale != Vtrl::rational(1)) {
        result = StretchImage(result, scale.ToDouble(), modification->GetScaleMode(), chain);
    }
    converter = Vtrl::CPtr<ICoordinatesConverter>(chain.Get());
    return result;
}

Os::HBITMAP CImageServices::CreateBitmapFromModifiedImage(const Vtrl::CPtr<IImage>& image,
                                                          const Vtrl::CPtr<IImage>& bwImage,
                                                          const Vtrl::CPtr<IImageModification>& modification,
                                                          uint32_t flags, IBitmapConstructionCallback* callback)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CPtr<IImage> result = image;
    bool scaleAsGray = false;
    Vtrl::rational scale(1);
    int32_t scaleMode = 0;
    if (!modification.IsNull()) {
        const Vtrl::CPtr<IImageModification> copy(new CImageModification(*modification));
        scale = copy->GetScale();
        scaleMode = copy->GetScaleMode();
        // A black-and-white page scaled down keeps its detail as gray, not as dropped pixels.
        scaleAsGray =
            (flags & BitmapFlagScaleAsGray) != 0 && scale < Vtrl::rational(1) && image->GetColorType() == ICT_RLE;
        if (scaleAsGray) {
            copy->SetScale(Vtrl::rational(1));
        }
        result = ApplyModification(image, bwImage, copy, 0);
    }
    if (((flags & BitmapFlagColorToGray) != 0 && result->GetColorType() == ICT_RGB) || scaleAsGray) {
        result = ConvertColorityToGray(result);
        if (scaleAsGray) {
            result = StretchImage(result, scale.ToDouble(), scaleMode);
        }
    }
    Vtrl::CPtr<IBitmapConstructionCallback> wrapper;
    if (callback != nullptr) {
        wrapper = Vtrl::CPtr<IBitmapConstructionCallback>(new CBitmapConstructionCallbackWrapper(callback));
    }
    return CreateBitmapFromImage(result, (flags & BitmapFlag16Bits) != 0, (flags & BitmapFlagBandMode) != 0,
                                 wrapper.Get());
}

int32_t CImageServices::GetModifiedBitmapBufferSize(const Vtrl::CPtr<IImage>& image,
                                                    const Vtrl::CPtr<IImageModification>& modification, uint32_t flags)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CSize size(info->GetWidth(), info->GetHeight());
    Vtrl::rational scale(1);
    if (!modification.IsNull()) {
        const Vtrl::CPtr<IRegion> area = modification->GetArea();
        if (!area->IsEmpty()) {
            const Vtrl::CRect bounds = area->GetBoundingRect();
            size = Vtrl::CSize(bounds.Width(), bounds.Height());
        }
        scale = modification->GetScale();
    }
    // The stretch's own rounding (half away from zero, at least 1), so that the size is that of
    // the bitmap the modification gives.
    if (scale != Vtrl::rational(1)) {
        size = CStretchTransformer::CalculateStretchedSize(size, scale.ToDouble());
    }
    int32_t bitsPerPixel = 0;
    switch (image->GetColorType()) {
    case ICT_RLE:
        bitsPerPixel = (flags & BitmapFlagScaleAsGray) != 0 && scale < Vtrl::rational(1) ? 8 : 1;
        break;
    case ICT_Gray:
        bitsPerPixel = 8;
        break;
    case ICT_RGB:
        bitsPerPixel = (flags & BitmapFlagColorToGray) != 0 ? 8 : (flags & BitmapFlag16Bits) != 0 ? 16 : 24;
        break;
    default:
        Vtrl::InternalError();
    }
    const int64_t bytes = int64_t{size.cy} * Os::DibStride(size.cx, bitsPerPixel);
    if (bytes > INT_MAX) {
        Vtrl::GenerateCheck(ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, Vtrl::Format(u"%d x %d", size.cx, size.cy));
    }
    return static_cast<int32_t>(bytes);
}

} // namespace Image
