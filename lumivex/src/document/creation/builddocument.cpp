// Building a document from a page.
#include "document/creation/builddocument.h"

#include <algorithm>
#include <limits>

#include "Image/algorithm.h"
#include "Image/auxiliaryimage.h"
#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/imagetransformationservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memory.h"
#include "document/creation/buildimage.h"
#include "document/creation/partdocuments.h"
#include "document/folder/documentfiles.h"
#include "document/folder/folderoperations.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/records/documentbinarization.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "imagemodel/metadata/metadataentry.h"
#include "quality/imagecolorityadjuster.h"
#include "services/imageservices.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"
#include "transforms/converters/stretchconverter.h"

namespace Image {

namespace {

// Floor of the low-memory limit, 64 MiB. It decides on machines with less than 512 MiB in total,
// where an eighth of the memory would be a smaller limit.
constexpr uint64_t MinimumLowMemory = uint64_t{64} << 20;

// Null selects the system's own figures in ShouldFlush; SetPhysicalMemoryProbe replaces or resets
// it.
CPhysicalMemoryProbe g_memoryProbe = nullptr;

Vtrl::CSize SizeOf(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// True only for an entry that exists, reads as an integer, fits in 32 signed bits and is not zero.
// Null metadata, a missing entry and a value such as 4294967296 all give false instead of an
// error.
bool ReadsAsNonZero32(const IMetadata* metadata, const char16_t* path)
{
    if (metadata == nullptr) {
        return false;
    }
    const Vtrl::CPtr<IMetadataEntry> entry = metadata->GetEntry(path);
    int64_t value = 0;
    return !entry.IsNull() && entry->GetInteger(value) && value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max() && value != 0;
}

// The image under information of its own without metadata and property set: the document's
// go to its images only once they are written.
Vtrl::CPtr<IImage> WithoutSourceInfo(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(image));
    wrapper->GetOwnImageInfo().SetMetadata(nullptr);
    wrapper->GetOwnImageInfo().SetPropertySet(nullptr);
    return Vtrl::CPtr<IImage>(wrapper.Get());
}

// Every cached auxiliary object must be an IAuxiliaryData that matches `size`; one that does not
// is the internal error. An empty cache passes. BuildDocument asks twice, since the page's size
// may change between the source image and the prepared page.
void CheckAuxiliaryObjectsAccept(const CImageDocumentImpl& document, Vtrl::CSize size)
{
    for (const auto& node : document.AuxiliaryCache) {
        const auto* data = dynamic_cast<const IAuxiliaryData*>(node.Value.Get());
        Vtrl::CheckInternal(data != nullptr && data->MatchesImageSize(size));
    }
}

// The memory figures are asked for only when the mode has CDM_FlushWhenMemoryLow; without that bit
// the answer is false whatever the memory.
bool ShouldFlush(int32_t bits)
{
    if ((bits & CDM_FlushWhenMemoryLow) == 0) {
        return false;
    }
    const CPhysicalMemoryFigures figures =
        g_memoryProbe != nullptr ? g_memoryProbe()
                                 : CPhysicalMemoryFigures{Vtrl::AvailablePhysicalMemory(), Vtrl::TotalPhysicalMemory()};
    return IsPhysicalMemoryLow(figures.Available, figures.Total);
}

// The first argument of SetAttributes is the mask of bits to change and the second their new
// values, so switching one bit off leaves the others as they were.
void SetBit(CDocumentParams& params, int32_t bit, bool on)
{
    params.SetAttributes(bit, on ? bit : 0);
}

} // namespace

// `force` wins over `never` when both are set, and the metadata entry counts only when neither is.
bool IsPhotoImage(bool force, bool never, const IMetadata* metadata)
{
    if (force) {
        return true;
    }
    if (never) {
        return false;
    }
    return ReadsAsNonZero32(metadata, u"isPhoto");
}

bool IsPdfWithTextLayer(const IMetadata* metadata)
{
    return ReadsAsNonZero32(metadata, u"isPDFWithTextLayer");
}

// With 16 GiB in total the limit is 2 GiB; with 256 MiB an eighth would be 32 MiB, so the 64 MiB
// floor applies. Exactly the limit is not low.
bool IsPhysicalMemoryLow(uint64_t available, uint64_t total)
{
    return available < std::max(total / 8, MinimumLowMemory);
}

void SetPhysicalMemoryProbe(CPhysicalMemoryProbe probe)
{
    g_memoryProbe = probe;
}

// Starts from a new root object, so entries of the document's earlier metadata do not survive a
// rebuild. The source's entries are copied first and isPhoto is set last, which lets the mode's
// decision replace a copied one.
void BuildRootMetadata(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, ICreateDocumentMode& mode,
                       bool noSourceInfo)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IMetadata> root = Vtrl::CreateObject<IMetadata>(u"Image.RootMetadata");
    const Vtrl::CPtr<IMetadata> source = image->GetImageInfo()->GetMetadata();
    if (!source.IsNull() && !noSourceInfo) {
        root->CopyFrom(source.Get());
    }
    EnsureDocumentTag(*root);
    const int32_t bits = mode.GetAttributes();
    const Vtrl::CPtr<IMetadataEntry> photo(new CMetadataEntry());
    if ((bits & CDM_Photo) != 0) {
        photo->SetInteger(1, MT_Byte);
    } else if ((bits & CDM_NotPhoto) != 0) {
        photo->SetInteger(0, MT_Byte);
    } else {
        // With neither mode bit the copied entry is brought to 0 or 1: a source value of 7 becomes
        // 1, a missing or unreadable one 0.
        photo->SetInteger(IsPhotoImage(false, false, root.Get()) ? 1 : 0, MT_Short);
    }
    root->SetEntry(u"isPhoto", photo);
    document.RootMetadata = root;
}

// Needs Converters->Second and the DPB_ChromaDownsampled bit to be set already. Both phase bits
// are cleared first, so each early return leaves them at 0 and not at the values of an earlier
// build.
void UpdateChromaPhase(CImageDocumentImpl& document, bool phaseX, bool phaseY)
{
    const Vtrl::CPtr<ICoordinatesConverter>& second = document.Converters->Second;
    Vtrl::CheckInternal(!second.IsNull());
    CDocumentParams& params = *document.Params;
    params.SetAttributes(DPB_ChromaPhaseX | DPB_ChromaPhaseY, 0);
    if (!params.HasAttribute(DPB_ChromaDownsampled) || second->GetSourceSize() != second->GetTargetSize()) {
        return;
    }
    // Where this square lands shows the shift the converter applies. An odd shift flips the phase
    // and an even one keeps it: left = 1 turns phaseX false into true, left = 2 leaves it false. A
    // converter that changes the square's size has no such shift, and the phases stay 0.
    Vtrl::CRect square(0, 0, 2, 2);
    second->ConvertRect(square, false);
    if (square.Width() != 2 || square.Height() != 2) {
        return;
    }
    // Oddness of negative values too: -3 is odd.
    SetBit(params, DPB_ChromaPhaseX, phaseX != ((square.left & 1) != 0));
    SetBit(params, DPB_ChromaPhaseY, phaseY != ((square.top & 1) != 0));
}

// Besides returning the thumbnail it replaces Converters->Third, so it has to run before
// WriteConverters.
Vtrl::CPtr<IImage> MakePreview(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& source, Vtrl::CSize size)
{
    Vtrl::CheckInternal(!source.IsNull());
    const Vtrl::CPtr<IImageTransformationServices> transforms =
        Vtrl::CreateObject<IImageTransformationServices>(ImageTransformationServicesName);
    const Vtrl::CPtr<IImage> preview = transforms->CreateThumbnail(source, size);
    // The thumbnail keeps the page's aspect ratio: the converter goes to the size it has.
    document.Converters->Third = new CStretchCoordinatesConverter(SizeOf(source), SizeOf(preview));
    return preview;
}

// Runs in three stages. The arguments are checked before the document is touched; then metadata,
// parameters, page and converters are made up in memory; last, all files are written through one
// stage and committed together. The page passes through the optional pre-transformation, the
// colour adjustment and PrepareImages, with the black-and-white companion beside it, before the
// mode decides which of the two is stored.
void BuildDocument(CImageDocumentImpl& document, const CDocumentBuildArguments& arguments)
{
    const Vtrl::CPtr<IImage>& image = arguments.Image;
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info->GetWidth() >= 1 && info->GetHeight() >= 1);
    // The companion stands for the same page in black and white, so it must be ICT_RLE and agree
    // with the image in both size and resolution.
    if (!arguments.BWImage.IsNull()) {
        const Vtrl::CPtr<IImageInfo> bwInfo = arguments.BWImage->GetImageInfo();
        Vtrl::CheckInternal(arguments.BWImage->GetColorType() == ICT_RLE);
        Vtrl::CheckInternal(bwInfo->GetWidth() == info->GetWidth() && bwInfo->GetHeight() == info->GetHeight());
        Vtrl::CheckInternal(bwInfo->GetHorizontalResolution() == info->GetHorizontalResolution() &&
                            bwInfo->GetVerticalResolution() == info->GetVerticalResolution());
    }
    Vtrl::CheckInternal(!arguments.Mode.IsNull());
    ICreateDocumentMode& mode = *arguments.Mode;
    const int32_t bits = mode.GetAttributes();
    // Refused before any work: a document with such a threshold would never open again.
    Vtrl::CheckInternal(mode.GetThreshold() >= -1 && mode.GetThreshold() <= 255);
    Vtrl::CheckInternal((bits & CDM_RotationFlag) == 0 || (bits & CDM_BackgroundFromPage) == 0);
    CheckAuxiliaryObjectsAccept(document, SizeOf(image));

    BuildRootMetadata(document, image, mode, arguments.NoSourceInfo);
    Vtrl::CheckInternal(!document.PropertySet.IsNull());
    const Vtrl::CPtr<IPropertySet> sourceProperties = info->GetPropertySet();
    if (!sourceProperties.IsNull() && !arguments.NoSourceInfo) {
        document.PropertySet->CopyFrom(sourceProperties.Get());
    }

    CDocumentParams& params = *document.Params;
    const IMetadata* root = document.RootMetadata.Get();
    // The mode's photo bits need no second look here: BuildRootMetadata has already turned them
    // into the isPhoto entry that is read back.
    SetBit(params, DPB_Photo, IsPhotoImage(false, false, root));
    const bool textual = GetSourceFileFormat(root) == 13 || IsPdfWithTextLayer(root);
    SetBit(params, DPB_TextualSource, textual);
    SetBit(params, DPB_HasPreview, (bits & CDM_Preview) != 0);
    // The textual-source variant looks at the colour type of the image as passed in, before any
    // transformation or colour adjustment, and leaves ICT_RLE input out.
    SetBit(params, DPB_TiffPlanes,
           (bits & CDM_TiffPlanes) != 0 ||
               ((bits & CDM_TiffPlanesForTextualSource) != 0 && image->GetColorType() != ICT_RLE && textual));
    SetBit(params, DPB_TiffBWPage, (bits & CDM_TiffBWPage) != 0);
    SetBit(params, DPB_ChromaDownsampled, (bits & CDM_ChromaDownsampled) != 0);
    SetBit(params, DPB_FastBinarizer, (bits & CDM_FastBinarizer) != 0);
    params.FixedThreshold = mode.GetThreshold();

    Vtrl::CPtr<IImage> page = image;
    Vtrl::CPtr<IImage> companion = arguments.BWImage;
    Vtrl::CPtr<ICoordinatesConverter> preConverter;
    const Vtrl::CPtr<IAlgorithm> preTransformation = mode.GetPreTransformation();
    // An algorithm without a transformer name counts as none. DPB_PreTransformed keeps a document
    // already marked from being transformed a second time.
    if (!preTransformation.IsNull() && !preTransformation->GetTransformerName().IsEmpty() &&
        !params.HasAttribute(DPB_PreTransformed)) {
        preConverter = RunPreTransformation(document, page, companion, preTransformation);
        params.SetAttributes(DPB_PreTransformed, DPB_PreTransformed);
    }

    page = WithoutSourceInfo(CImageColorityAdjuster(page).GetAdjustedImage());
    // The colour adjustment can decide this too, so the type is asked afterwards. A page that is
    // itself black-and-white makes the companion redundant.
    if (page->GetColorType() == ICT_RLE) {
        companion.Release();
    } else if (!companion.IsNull()) {
        companion = WithoutSourceInfo(companion);
    }

    PrepareImages(document, page, companion, params.HasAttribute(DPB_Photo), mode, preConverter);
    Vtrl::CheckInternal(!page.IsNull());
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    // Pixels are taken into memory before the folder's clearing is staged; the writes below read
    // these copies, not the source through its wrappers.
    page = services->CopyImageToMemory(page, 4);
    if (!companion.IsNull()) {
        companion = services->CopyImageToMemory(companion, 4);
    }
    CheckAuxiliaryObjectsAccept(document, SizeOf(page));
    Vtrl::CheckInternal(!document.Converters->Second.IsNull());
    // Without a source converter the first step is the identity, sized to the second converter's
    // source so that the two fit end to end.
    document.Converters->First = !arguments.SourceConverter.IsNull()
                                     ? arguments.SourceConverter
                                     : Vtrl::CPtr<ICoordinatesConverter>(new CIdenticalCoordinatesConverter(
                                           document.Converters->Second->GetSourceSize()));
    UpdateChromaPhase(document, arguments.PhaseX, arguments.PhaseY);

    // Everything below goes into one commit: until it, the folder holds the old document.
    CDocumentFileStage stage(document.GetBoundFolder());
    ClearDocumentFolder(document.GetBoundFolder(), &stage);
    // Decided once, so that all the writes and the commit use the same setting even if free memory
    // changes meanwhile.
    const bool flush = ShouldFlush(bits);
    WriteProperties(document, flush, &stage);
    WriteMetadata(document, flush, &stage);

    Vtrl::CPtr<IImage> previewSource;
    if ((bits & CDM_BWOnly) == 0) {
        Vtrl::CPtr<IImage> stored = page;
        // Only an ICT_RGB page is reduced to gray; gray and black-and-white pages are stored as
        // they are.
        if ((bits & CDM_ColorAsGray) != 0 && stored->GetColorType() == ICT_RGB) {
            stored = ConvertColorityToGray(page);
        }
        if (stored->GetColorType() == ICT_RLE) {
            WriteBWPage(document, stored, flush, &stage);
        } else {
            WriteComponents(document, stored, flush, &stage);
            // Without a companion the black-and-white page is made on first demand.
            if (!companion.IsNull()) {
                WriteBWPage(document, companion, flush, &stage);
            }
        }
        previewSource = stored;
    } else {
        // Binarizing is the last resort: a companion is taken first, then a page that is already
        // ICT_RLE.
        if (!companion.IsNull()) {
            previewSource = companion;
        } else if (page->GetColorType() == ICT_RLE) {
            previewSource = page;
        } else {
            previewSource = BinarizeForDocument(document, page);
        }
        WriteBWPage(document, previewSource, flush, &stage);
    }
    if (params.HasAttribute(DPB_HasPreview)) {
        const Vtrl::CPtr<IImage> preview = MakePreview(document, previewSource, mode.GetPreviewSize());
        WritePreview(document, preview, flush, &stage);
    } else {
        // A converter left from an earlier build with a preview must not reach WriteConverters.
        document.Converters->Third.Release();
    }
    WriteConverters(document, flush, &stage);
    StoreNewAuxiliaryObjects(document, &stage);
    // Written last: the auxiliary objects' file names are part of it.
    WriteParameters(document, flush, &stage);
    stage.Commit(flush);
    document.CommitPin.Pin(document.GetBoundFolder());

    // Follows the commit, because until now the images carried information without metadata or
    // property set.
    ApplyPropertiesToImages(document);
    ApplyMetadataToImages(document);
}

} // namespace Image
