// The preparation of a page before it becomes a document.
#include "document/creation/buildimage.h"

#include <optional>

#include "Image/imageinfo.h"
#include "Image/imagemodification.h"
#include "Image/imageservices.h"
#include "Image/imagetransformer.h"
#include "Image/paintregions.h"
#include "Image/region.h"
#include "Image/rotationparams.h"
#include "Image/skewangles.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "document/creation/partdocuments.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/records/documentbinarization.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "services/imageservices.h"
#include "skew/skewangles.h"
#include "transforms/converters/compoundconverter.h"

namespace Image {

namespace {

// The low four skew-search flags ask for a black-and-white companion.
constexpr uint32_t SkewFlagsWantingCompanion = 0xF;

// Resolution-record flags.
constexpr uint32_t RecordPhoto = 1;
constexpr uint32_t RecordAssumedResolution = 2;
constexpr uint32_t RecordFromPaper = 4;
constexpr uint32_t RecordDoubleLow = 8;

Vtrl::CSize SizeOf(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// Sets the resolution on a wrapper around the image, so nothing is resampled: a 2000 x 1000 page
// stays 2000 x 1000 and merely reports another resolution.
Vtrl::CPtr<IImage> WithResolution(const Vtrl::CPtr<IImage>& image, int32_t resolution)
{
    const Vtrl::CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(image));
    wrapper->SetResolution(resolution);
    return Vtrl::CPtr<IImage>(wrapper.Get());
}

// The numerator is widened to 64 bits before its sign changes, so negating the smallest 32-bit
// value cannot overflow; 3/2 becomes -3/2.
Vtrl::rational Negated(const Vtrl::rational& angle)
{
    return Vtrl::rational::safeMake(-static_cast<int64_t>(angle.Numerator()), angle.Denominator());
}

// The size of the page rotated by `angle`, as the rotational transformer would make it.
Vtrl::CSize RotatedSize(Vtrl::CSize size, const Vtrl::rational& angle)
{
    // Only the result size is asked for and no image is passed, so the deskew limit can be tested
    // before any rotation is paid for.
    const Vtrl::CPtr<IImageRotationParams> params = Vtrl::CreateObject<IImageRotationParams>(RotationParamsName);
    params->SetAngle(angle);
    const Vtrl::CPtr<IImageTransformer> transformer =
        Vtrl::CreateObject<IImageTransformer>(RotationalImageTransformerName);
    Vtrl::CSize result;
    Vtrl::CheckInternal(transformer->GetResultSize(size, params.Get(), result));
    return result;
}

} // namespace

CColorDescription GetRotationBackgroundColor(const Vtrl::CPtr<IImage>& image, bool fromImage,
                                             const CColorDescription& color, int32_t option,
                                             const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!image.IsNull());
    // This test comes before the services call, so a black-and-white page never needs the
    // background analyser, even when the mode asks for the page's own colour.
    if (!fromImage || image->GetColorType() == ICT_RLE) {
        return color;
    }
    return GetImageServices()->GetImageBackgroundColor(image, option, region);
}

void PrepareImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& page, Vtrl::CPtr<IImage>& companion, bool isPhoto,
                   ICreateDocumentMode& mode, const Vtrl::CPtr<ICoordinatesConverter>& preConverter)
{
    Vtrl::CheckInternal(!page.IsNull());
    if (!companion.IsNull()) {
        // A companion belongs beside a gray or colour page only. The sizes must agree because
        // converters are collected from the page's transforms alone and have to hold for both
        // images.
        Vtrl::CheckInternal(page->GetColorType() != ICT_RLE);
        Vtrl::CheckInternal(SizeOf(companion) == SizeOf(page));
    }
    Vtrl::CPtr<CCompoundCoordinatesConverter> chain;
    if (preConverter.IsNull()) {
        chain = new CCompoundCoordinatesConverter(SizeOf(page));
    } else {
        // The chain must start in the coordinates of the handed image, not of the page as it is
        // now. If a pre-transformation turned 1000 x 800 into 800 x 1000, the chain starts at 1000
        // x 800.
        chain = new CCompoundCoordinatesConverter(preConverter->GetSourceSize());
        chain->Append(preConverter.Get());
    }
    const int32_t bits = mode.GetAttributes();
    const bool flag = (bits & CDM_RotationFlag) != 0;
    const bool backgroundFromPage = (bits & CDM_BackgroundFromPage) != 0;
    CDocumentParams& params = *document.Params;
    const Vtrl::CPtr<IImageServices> services = GetImageServices();

    uint32_t recordFlags = isPhoto ? RecordPhoto : 0u;
    recordFlags |= (bits & CDM_UseAssumedResolution) != 0 ? RecordAssumedResolution : 0u;
    recordFlags |= (bits & CDM_ResolutionFromPaper) != 0 ? RecordFromPaper : 0u;
    recordFlags |= (bits & CDM_DoubleLowResolution) != 0 ? RecordDoubleLow : 0u;
    const CCalculatedResolution record = services->CalculateResolution(
        page->GetImageInfo(), recordFlags, mode.GetResolutionX(), mode.GetResolutionY(), mode.GetPaperSize());

    // Runs even when the size stays the same, because it also puts the calculated resolution on
    // both axes, which the check below relies on. An identical converter adds nothing to the
    // mapping and is left out of the chain.
    const Vtrl::CPtr<ICoordinatesConverter> stretch =
        StretchDocumentImages(document, page, companion, Vtrl::CSize(record.Width, record.Height), record.Resolution);
    if (stretch->GetTargetSize() != stretch->GetSourceSize()) {
        chain->Append(stretch.Get());
    }
    {
        const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
        Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    }

    // Chosen at most once, then shared by both rotations.
    std::optional<CColorDescription> background;
    // Evaluated only when a rotation is about to run, so a mode that rotates nothing never calls
    // for the background analyser. The second rotation reuses the first colour and does not sample
    // corners the first one filled.
    const auto backgroundColor = [&] {
        if (!background) {
            background = GetRotationBackgroundColor(page, backgroundFromPage, mode.GetBackgroundColor(), 0);
        }
        return *background;
    };

    const Vtrl::rational angle = mode.GetRotationAngle();
    if (angle.Numerator() != 0) {
        const Vtrl::CPtr<ICoordinatesConverter> rotation =
            RotateDocumentImages(document, page, companion, angle, backgroundColor(), flag);
        chain->Append(rotation.Get());
    }
    // The mirror must follow the explicit rotation: mirroring first would turn the page the other
    // way, since rotating by an angle and then mirroring equals mirroring and then rotating by the
    // opposite angle.
    if ((bits & CDM_Mirror) != 0) {
        const Vtrl::CPtr<ICoordinatesConverter> mirror = MirrorDocumentImages(document, page, companion);
        chain->Append(mirror.Get());
    }
    if ((bits & CDM_Invert) != 0) {
        InvertDocumentImages(document, page, companion);
    }
    // The first argument selects the bit and the second gives its new value, so a mode without the
    // request clears the bit instead of leaving an earlier state.
    params.SetAttributes(DPB_TextLayerIgnored, (bits & CDM_IgnoreTextLayer) != 0 ? DPB_TextLayerIgnored : 0);

    const uint32_t skewFlags = mode.GetSkewFlags();
    const Vtrl::CPtr<ISkewAngles> given = mode.GetSkewAngles();
    if (!given.IsNull()) {
        // Given angles and a search exclude each other. The given angles are stored as they are,
        // and no deskew rotation follows in this branch.
        Vtrl::CheckInternal(skewFlags == 0);
        params.SkewAngles = given;
    } else {
        Vtrl::CPtr<ISkewAngles> angles;
        if ((bits & CDM_SkewOnFreshBinarization) == 0) {
            // With flags 0x4 a gray or colour page without a companion gets one here; with 0x10 it
            // does not. A companion made for the search stays and is deskewed and cleaned with the
            // page.
            if (companion.IsNull() && page->GetColorType() != ICT_RLE && (skewFlags & SkewFlagsWantingCompanion) != 0) {
                companion = BinarizeForDocument(document, page);
            }
            // No request bits: no search is asked for, and none is made (a build without the skew
            // subsystem must work).
            angles = skewFlags == 0 ? Vtrl::CPtr<ISkewAngles>(new CSkewAngles())
                                    : services->FindSkewAngles(page, companion, skewFlags);
        } else {
            // A black-and-white page serves as its own binarization. For other pages the new image
            // replaces any companion handed in, even when no search flags are set, and the search
            // then sees it in both image arguments.
            const Vtrl::CPtr<IImage> fresh =
                page->GetColorType() == ICT_RLE ? page : BinarizeForDocument(document, page);
            if (page->GetColorType() != ICT_RLE) {
                companion = fresh;
            }
            angles = skewFlags == 0 ? Vtrl::CPtr<ISkewAngles>(new CSkewAngles())
                                    : services->FindSkewAngles(fresh, fresh, skewFlags);
        }
        Vtrl::CheckInternal(!angles.IsNull());
        params.SkewAngles = angles;
        // The correction is the opposite of the skew found: a skew of 3/2 degrees is removed by
        // rotating by -3/2.
        const Vtrl::rational deskew = Negated(angles->GetSkewAngle());
        const Vtrl::CSize rotated = RotatedSize(SizeOf(page), deskew);
        // The limit is inclusive and holds for each side: 32512 is still rotated, 32513 is not.
        if (rotated.cx <= MaxDeskewedSide && rotated.cy <= MaxDeskewedSide) {
            if (deskew.Numerator() != 0) {
                const Vtrl::CPtr<ICoordinatesConverter> rotation =
                    RotateDocumentImages(document, page, companion, deskew, backgroundColor(), flag);
                chain->Append(rotation.Get());
            }
        } else {
            // The page stays as it was, so the angles stored a few lines above are replaced by
            // empty ones; the parameters must not describe a deskew that did not take place.
            params.SkewAngles = new CSkewAngles();
        }
    }

    IRegionsWithGarbage* regions = mode.GetRegionsWithGarbage();
    // An empty list counts as no list, so no binarization is made merely for cleaning that has
    // nothing to clean.
    if (regions != nullptr && regions->GetCount() > 0) {
        if (companion.IsNull() && page->GetColorType() != ICT_RLE) {
            companion = BinarizeForDocument(document, page);
        }
        const Vtrl::CPtr<IImageModification> modification =
            Vtrl::CreateObject<IImageModification>(u"Image.ImageModification");
        const Vtrl::CPtr<IRegionsWithGarbage> garbage = modification->GetRegionsWithGarbage();
        for (int32_t i = 0; i < regions->GetCount(); ++i) {
            const Vtrl::CPtr<IRegionWithGarbage> item = regions->GetAt(i);
            // The mode's region is copied before conversion, so the mode keeps its regions in the
            // coordinates of the handed image. The conversion may put another object into the
            // variable, hence the region is added only afterwards.
            Vtrl::CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
            region->Assign(*item->GetRegion());
            chain->ConvertRegion(region, true);
            garbage->Add(region.Get(), item->GetGarbageSize(), item->GetFlags());
        }
        // After the binarization above, a missing companion can only mean a black-and-white page,
        // which is then cleaned itself.
        if (companion.IsNull()) {
            Vtrl::CheckInternal(page->GetColorType() == ICT_RLE);
            page = services->ApplyModification(page, nullptr, modification, 2);
        } else {
            // The gray or colour page keeps its pixels: only its black-and-white form is cleaned.
            companion = services->ApplyModification(companion, nullptr, modification, 2);
        }
    }

    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    Vtrl::CheckInternal(info->GetHorizontalResolution() == info->GetVerticalResolution());
    // The working resolution served the steps so far; the stored one may differ. Only the reported
    // value changes here, on page and companion alike, so the size and the chain remain valid.
    if (info->GetHorizontalResolution() != record.PixelResolution) {
        page = WithResolution(page, record.PixelResolution);
        if (!companion.IsNull()) {
            companion = WithResolution(companion, record.PixelResolution);
        }
    }
    // Read after the last geometric step, so it includes the stretch, both rotations and any
    // pre-transformation.
    params.StoredSize = SizeOf(page);
    params.Resolution = record.PixelResolution;
    params.SourceResolution = record.Resolution;
    params.SetAttributes(DPB_ResolutionChanged, record.Changed ? DPB_ResolutionChanged : 0);
    params.SetAttributes(DPB_ResolutionUncertain, record.Doubtful ? DPB_ResolutionUncertain : 0);
    params.SetAttributes(DPB_SizeDoubled, record.Doubled ? DPB_SizeDoubled : 0);
    // The chain is simplified only now, when every converter has been appended and the garbage
    // regions have been mapped through it.
    document.Converters->Second = chain->Simplify();
}

} // namespace Image
