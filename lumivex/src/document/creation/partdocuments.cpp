// The six edits of a document's page and the building of part documents.
#include "document/creation/partdocuments.h"

#include <functional>
#include <utility>
#include <vector>

#include "Image/auxiliaryimage.h"
#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/rotationparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "document/creation/buildimage.h"
#include "document/folder/folderoperations.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/records/documentparams.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace Image {

namespace {

Vtrl::CSize SizeOf(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// An empty chain for a transform to fill with its own converters; no source size is given here.
Vtrl::CPtr<ICompoundCoordinatesConverter> NewChain()
{
    return Vtrl::CreateObject<ICompoundCoordinatesConverter>(u"Image.CompoundCoordinatesConverter");
}

// Every cached auxiliary object is replaced by its edited copy; those that cannot follow leave the
// document when the walk is done.
void EditAuxiliaryObjects(CImageDocumentImpl& document, Vtrl::CSize newSize,
                          const std::function<Vtrl::CPtr<IAuxiliaryData>(const IAuxiliaryData&)>& edit)
{
    // The loop below writes into the cache, so it walks a copied list instead of the container
    // being changed. The copied pointers also keep each object alive while its replacement is
    // made.
    std::vector<std::pair<Vtrl::CUnicodeString, Vtrl::CPtr<Vtrl::IObject>>> cached;
    for (const auto& node : document.AuxiliaryCache) {
        cached.emplace_back(node.Key, node.Value);
    }
    std::vector<Vtrl::CUnicodeString> dropped;
    for (const auto& [name, object] : cached) {
        const auto* data = dynamic_cast<const IAuxiliaryData*>(object.Get());
        // The cache holds plain objects, but each must support the edits; one that does not stops
        // the edit instead of staying behind with the old geometry.
        Vtrl::CheckInternal(data != nullptr);
        const Vtrl::CPtr<IAuxiliaryData> copy = edit(*data);
        if (copy.IsNull()) {
            dropped.push_back(name);
            continue;
        }
        // Checked before the cache is written, so a copy of the wrong size never replaces the old
        // object.
        Vtrl::CheckInternal(copy->MatchesImageSize(newSize));
        document.AuxiliaryCache.Set(name, Vtrl::CPtr<Vtrl::IObject>(copy));
    }
    for (const Vtrl::CUnicodeString& name : dropped) {
        document.SetAuxiliaryObject(name, nullptr);
    }
}

} // namespace

Vtrl::CPtr<ICoordinatesConverter> StretchDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                        Vtrl::CPtr<IImage>& companion, Vtrl::CSize size,
                                                        int32_t resolution)
{
    Vtrl::CheckInternal(!image.IsNull());
    // Taken before the image is replaced, because the doubling test and the returned converter
    // both need the old size.
    const Vtrl::CSize old = SizeOf(image);
    // Both sides must double exactly: 1000 x 700 to 2000 x 1400 goes this way, while 2000 x 1401
    // takes the general stretch. The doubling call takes no resolution, so a wrapper sets it
    // afterwards.
    if (size == Vtrl::CSize(2 * old.cx, 2 * old.cy) && image->GetColorType() != ICT_RLE) {
        const Vtrl::CPtr<CImageWithModifiedInfo> doubled(new CImageWithModifiedInfo(StretchImageTwice(image)));
        doubled->SetResolution(resolution);
        image = Vtrl::CPtr<IImage>(doubled.Get());
    } else {
        // Also reached when the size is unchanged; the call still carries the new resolution to
        // the page.
        image = StretchImageToSize(image, size, resolution, resolution, 0);
    }
    if (!companion.IsNull()) {
        companion = StretchImageToSize(companion, size, resolution, resolution, 0);
    }
    Vtrl::CheckInternal(SizeOf(image) == size);
    EditAuxiliaryObjects(document, size, [&](const IAuxiliaryData& data) { return data.Stretch(size, resolution); });
    if (size == old) {
        return Vtrl::CPtr<ICoordinatesConverter>(new CIdenticalCoordinatesConverter(old));
    }
    return Vtrl::CPtr<ICoordinatesConverter>(new CStretchCoordinatesConverter(old, size));
}

Vtrl::CPtr<ICoordinatesConverter> RotateDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                       Vtrl::CPtr<IImage>& companion,
                                                       const Vtrl::rational& angleDegrees,
                                                       const CColorDescription& background, bool preserveBackground)
{
    Vtrl::CheckInternal(!image.IsNull());
    // One parameter object serves both images, so page and companion get the same angle, border
    // and background and stay aligned.
    const Vtrl::CPtr<IImageRotationParams> params = Vtrl::CreateObject<IImageRotationParams>(RotationParamsName);
    params->SetPlainBorder(true);
    params->SetPreserveBackground(preserveBackground);
    params->SetBackgroundColor(background);
    params->SetAngle(angleDegrees);
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain = NewChain();
    image = RotateImageByParams(image, params, chain);
    // The companion passes no chain: its geometry is the page's, and collecting a second converter
    // would apply the rotation twice.
    if (!companion.IsNull()) {
        companion = RotateImageByParams(companion, params, nullptr);
    }
    // The new size is known only from the rotated image, so the auxiliary objects must come after
    // it.
    EditAuxiliaryObjects(document, SizeOf(image),
                         [&](const IAuxiliaryData& data) { return data.Rotate(angleDegrees); });
    return Vtrl::CPtr<ICoordinatesConverter>(chain);
}

Vtrl::CPtr<ICoordinatesConverter> MirrorDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                       Vtrl::CPtr<IImage>& companion)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CSize size = SizeOf(image);
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain = NewChain();
    image = MirrorImage(image, 0, chain);
    if (!companion.IsNull()) {
        companion = MirrorImage(companion, 0, nullptr);
    }
    // A mirror moves columns but keeps the size: on a page 100 wide, column 0 changes places with
    // column 99. The check guards the old size that the auxiliary objects are matched against.
    Vtrl::CheckInternal(SizeOf(image) == size);
    EditAuxiliaryObjects(document, size, [](const IAuxiliaryData& data) { return data.Mirror(0); });
    return Vtrl::CPtr<ICoordinatesConverter>(chain);
}

void InvertDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image, Vtrl::CPtr<IImage>& companion)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CSize size = SizeOf(image);
    image = InvertImage(image, nullptr, nullptr);
    if (!companion.IsNull()) {
        companion = InvertImage(companion, nullptr, nullptr);
    }
    Vtrl::CheckInternal(SizeOf(image) == size);
    // Auxiliary objects are asked even though no point moves, since their content may depend on
    // the pixel values.
    EditAuxiliaryObjects(document, size, [](const IAuxiliaryData& data) { return data.Invert(); });
}

Vtrl::CPtr<ICoordinatesConverter> RunPreTransformation(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                       Vtrl::CPtr<IImage>& companion,
                                                       const Vtrl::CPtr<IAlgorithm>& algorithm)
{
    Vtrl::CheckInternal(!image.IsNull() && !algorithm.IsNull());
    // Auxiliary objects have no form of an arbitrary transform: it runs before they exist.
    Vtrl::CheckInternal(document.AuxiliaryCache.GetCount() == 0 && document.Params->AuxiliaryFiles.GetCount() == 0);
    // This chain is created with the image's size, since PrepareImages reads the source size of
    // the returned converter to start its own chain.
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter(SizeOf(image)));
    image = RunAlgorithm(image, algorithm, chain);
    if (!companion.IsNull()) {
        companion = RunAlgorithm(companion, algorithm, nullptr);
    }
    return Vtrl::CPtr<ICoordinatesConverter>(chain);
}

Vtrl::CPtr<ICoordinatesConverter> CutDocumentImages(CImageDocumentImpl& document, Vtrl::CPtr<IImage>& image,
                                                    Vtrl::CPtr<IImage>& companion, const Vtrl::CPtr<IRegion>& region,
                                                    const CColorDescription& background)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!region.IsNull());
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain = NewChain();
    image = CutImage(image, region, background, chain);
    if (!companion.IsNull()) {
        companion = CutImage(companion, region, background, nullptr);
    }
    // Auxiliary objects receive only the bounding rectangle, not the region's shape or the
    // background. An L-shaped region spanning 10,20 to 110,70 gives a 100 x 50 page, and their
    // copies must fit that size.
    const Vtrl::CRect rect = region->GetBoundingRect();
    EditAuxiliaryObjects(document, SizeOf(image), [&](const IAuxiliaryData& data) { return data.Cut(rect); });
    return Vtrl::CPtr<ICoordinatesConverter>(chain);
}

// Picks the page form the mode asks for, cuts it with its companion and the auxiliary objects
// inside a new document, then adapts the cloned mode to the part's coordinates. Nothing is created
// in a folder yet; BuildPartDocument does that from the returned arguments.
CPartDocumentBuild PreparePartDocument(CImageDocumentImpl& document, const Vtrl::CPtr<IRegion>& region,
                                       const Vtrl::CPtr<ICreateDocumentMode>& mode, uint32_t flags)
{
    Vtrl::CheckInternal(!region.IsNull());
    Vtrl::CheckInternal(!mode.IsNull());
    // The caller's mode is not changed.
    const Vtrl::CPtr<ICreateDocumentMode> m = mode->Clone();
    const int32_t bits = m->GetAttributes();
    Vtrl::CPtr<IImage> source;
    // The order decides when both bits are set: black-and-white wins over gray.
    if ((bits & CDM_BWOnly) != 0) {
        source = document.GetBWImageLocked();
    } else if ((bits & CDM_ColorAsGray) != 0) {
        source = document.GetGrayImageLocked();
    } else {
        source = document.GetColorImageLocked();
    }
    Vtrl::CPtr<IImage> companion;
    // A black-and-white source needs no companion, and PrepareImages refuses one beside it.
    if (source->GetColorType() != ICT_RLE && (flags & PDF_NoBWPage) == 0) {
        companion = document.GetBWImageLocked();
    }
    const Vtrl::CRect rect = region->GetBoundingRect();
    const Vtrl::CSize size = SizeOf(source);
    // The right and bottom edges are exclusive, so on a page 1000 wide a right edge of 1000 is
    // allowed and 1001 is not.
    Vtrl::CheckInternal(rect.left >= 0 && rect.top >= 0 && rect.right <= size.cx && rect.bottom <= size.cy);

    // Objects that exist only as files must be in the cache first, or the loop below would miss
    // them and the part would lack them.
    LoadAllAuxiliaryObjects(document);
    const Vtrl::CPtr<CImageDocumentImpl> part(new CImageDocumentImpl());
    for (const auto& node : document.AuxiliaryCache) {
        part->SetAuxiliaryObject(node.Key, node.Value);
    }
    // Chosen before the cut, while the source is whole and the region still matches its
    // coordinates.
    const CColorDescription background =
        GetRotationBackgroundColor(source, (bits & CDM_BackgroundFromPage) != 0, m->GetBackgroundColor(), 0, region);
    // The edit runs on the part, so the cut copies go into the part's cache and the parent's cache
    // keeps its full-size objects.
    const Vtrl::CPtr<ICoordinatesConverter> converter = CutDocumentImages(*part, source, companion, region, background);

    if ((flags & PDF_KeepChromaBit) == 0) {
        m->SetAttributes(CDM_ChromaDownsampled,
                         document.Params->HasAttribute(DPB_ChromaDownsampled) ? CDM_ChromaDownsampled : 0);
    }
    bool phaseX = false;
    bool phaseY = false;
    // Tests the mode after the parent's choice was merged in, not the bits read at the start,
    // which may be outdated.
    if ((m->GetAttributes() & CDM_ChromaDownsampled) != 0) {
        // The part's chroma cells lie on the parent's grid.
        phaseX = ((rect.left & 1) != 0) != document.Params->HasAttribute(DPB_ChromaPhaseX);
        phaseY = ((rect.top & 1) != 0) != document.Params->HasAttribute(DPB_ChromaPhaseY);
    }
    if (IRegionsWithGarbage* garbage = m->GetRegionsWithGarbage()) {
        for (int32_t i = 0; i < garbage->GetCount(); ++i) {
            const Vtrl::CPtr<IRegion> held = garbage->GetAt(i)->GetRegion();
            // The conversion may work in place or put a new region into the variable. Only a new
            // one has to be copied back into the region held by the mode's list.
            Vtrl::CPtr<IRegion> converted = held;
            converter->ConvertRegion(converted, false);
            if (converted.Get() != held.Get()) {
                held->Assign(*converted);
            }
        }
    }
    // PrepareImages would hand this bit on to the resolution calculation; clearing it means no
    // doubling is requested for the part, whatever the caller's mode says.
    m->SetAttributes(CDM_DoubleLowResolution, 0);
    // The arguments are filled by position, so their order here must follow the fields of
    // CDocumentBuildArguments.
    return {part, {source, companion, m, converter, (flags & PDF_NoSourceInfo) != 0, phaseX, phaseY}};
}

void BuildPartDocument(CImageDocumentImpl& document, Vtrl::CPtr<IImageDocument>& out, const Vtrl::CPtr<IRegion>& region,
                       const Vtrl::CPtr<ICreateDocumentMode>& mode, uint32_t flags, const Vtrl::CUnicodeString& folder)
{
    const CPartDocumentBuild build = PreparePartDocument(document, region, mode, flags);
    build.Part->Create(build.Arguments, folder);
    // Assigned only after the creation has returned, so if it throws, the caller's pointer keeps
    // its former value.
    out = Vtrl::CPtr<IImageDocument>(build.Part.Get());
}

} // namespace Image
