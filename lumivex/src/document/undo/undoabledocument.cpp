// The undoable image document: the state between a document and a held image, the edits, the
// undo events handed to the host's receiver and the notifications to its listeners.
//
// Every operation checks what it can before listeners hear "before" and before an undo event goes
// out: a refused change must leave no trace on the host's side (an event for a change that never
// happened would make the host's undo skip a real step).
#include "document/undo/undoabledocument.h"

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/imagetransformationservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/ptrowner.h"
#include "document/folder/documentfolder.h"
#include "document/folder/imagedocumentimpl.h"
#include "document/undo/undoevents.h"
#include "imagemodel/info/imagewithmodifiedinfo.h"
#include "rle/rleimagebody.h"
#include "services/imageservices.h"
#include "skew/skewangles.h"
#include "toolset/bwimageoperations.h"
#include "toolset/uniquefilename.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/converters/identicalconverter.h"

namespace Image {

namespace {

// Gives each party that keeps a chain its own copy: the event in PushUndoEvent, the build in
// MaterializeDocument, the owner in RestoreState. AppendConverter extends m_chain in place, so a
// shared object would pick up later edits.
Vtrl::CPtr<ICompoundCoordinatesConverter> CopyChain(const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    return Vtrl::DuplicateObject(chain);
}

Vtrl::CSize ImageSize(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// Compares the three colour channels only: 10, 10, 10 is gray and 10, 10, 11 is not. The other
// fields of the description are ignored.
bool IsGrayColor(const CColorDescription& color)
{
    return color.Blue == color.Green && color.Green == color.Red;
}

// An empty list counts as gray, so a modification without such regions is not pushed to colour by
// it.
template <class TList> bool AllItemsGray(const TList& list)
{
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        if (!IsGrayColor(list.GetAt(i)->GetColor())) {
            return false;
        }
    }
    return true;
}

// Black, fully dark, not light: what the rotation uncovers.
constexpr CColorDescription RotationBackground{0, 0, 0, 255, 0, 0};

// One hook serves every undoable document of the process. OnWork runs it before the copy or build
// starts, so a call does not mean that the work succeeded.
CUndoableDocumentWorkHook g_workHook = nullptr;

void OnWork(bool built)
{
    if (g_workHook != nullptr) {
        g_workHook(built);
    }
}

} // namespace

void SetUndoableDocumentWorkHook(CUndoableDocumentWorkHook hook)
{
    g_workHook = hook;
}

// --- Free functions ------------------------------------------------------------------------------

Vtrl::CPtr<ISkewAngles> TransformSkewAngles(const ISkewAngles& angles, int32_t code)
{
    // The half turn (code 2) matches neither branch below, so its result is a plain copy of the
    // angles and the attribute word.
    Vtrl::CheckInternal(code >= UTC_Rotate90 && code <= UTC_Mirror1);
    Vtrl::CArray<Vtrl::rational> list;
    angles.GetSkewAngles(list);
    Vtrl::rational main = angles.GetSkewAngle();
    // A mirror reverses the direction of every slope: a list of 2 and -1 with main angle 2 becomes
    // -2 and 1 with main angle -2.
    if (code == UTC_Mirror0 || code == UTC_Mirror1) {
        for (int32_t i = 0; i < list.GetSize(); ++i) {
            list[i] = -list[i];
        }
        main = -main;
    }
    int32_t attributes = angles.GetAttributes();
    if (code == UTC_Rotate90 || code == UTC_RotateMinus90) {
        // A quarter turn makes horizontal vertical: each (horizontal, vertical) pair swaps.
        const int32_t even = attributes & 0x15;
        const int32_t odd = attributes & 0x2A;
        // Even bits move up one place and odd bits down one, each onto its partner's position;
        // bits outside SkewRequestBits stay. With request bits 0x09, even is 0x01 and odd is 0x08,
        // giving 0x02 | 0x04 = 0x06.
        attributes = (attributes & ~SkewRequestBits) | (even << 1) | (odd >> 1);
    }
    // The result has to be a new object: PushUndoEvent hands m_skewAngles itself to the event, so
    // changing the source angles in place would also change the recorded state.
    const Vtrl::CPtr<CSkewAngles> result(new CSkewAngles());
    // The mask -1 has all bits set, so the complete word is written and not just the request bits.
    result->SetAttributes(-1, attributes);
    result->SetAngles(list, main);
    return Vtrl::CPtr<ISkewAngles>(result);
}

// The preview size is not taken from the document. Open sets it on the result before keeping it as
// m_mode, which then serves every build in MaterializeDocument.
Vtrl::CPtr<ICreateDocumentMode> CreateModeFromDocument(const Vtrl::CPtr<IImageDocument>& document)
{
    Vtrl::CheckInternal(!document.IsNull());
    const Vtrl::CPtr<ICreateDocumentMode> mode = Vtrl::CreateObject<ICreateDocumentMode>(CreateDocumentModeName);
    mode->SetSkewFlags(0);
    mode->SetAttributes(CDM_Preview, document->GetPreview().IsNull() ? 0 : CDM_Preview);
    mode->SetAttributes(CDM_FlushWhenMemoryLow, 0);
    mode->SetAttributes(CDM_OwnsFolder, CDM_OwnsFolder);
    // Both bits are in the mask, so choosing one also clears the other.
    mode->SetAttributes(CDM_Photo | CDM_NotPhoto, document->IsPhoto() ? CDM_Photo : CDM_NotPhoto);
    // These options can be read only through the concrete class. For any other document
    // implementation the bits below keep the values of the freshly created mode.
    if (const auto* impl = dynamic_cast<const CImageDocumentImpl*>(document.Get())) {
        const CDocumentParams& params = *impl->Params;
        const auto bit = [&params](int32_t parameter, int32_t modeBit) {
            return params.HasAttribute(parameter) ? modeBit : 0;
        };
        // CDM_TiffPlanesForTextualSource is in the mask but never in the value, so it is written
        // as 0. If DPB_TiffPlanes is the only one of these parameters set, the value is
        // CDM_TiffPlanes and the other four mode bits are cleared.
        mode->SetAttributes(CDM_ChromaDownsampled | CDM_TiffPlanes | CDM_TiffPlanesForTextualSource | CDM_TiffBWPage |
                                CDM_FastBinarizer,
                            bit(DPB_ChromaDownsampled, CDM_ChromaDownsampled) | bit(DPB_TiffPlanes, CDM_TiffPlanes) |
                                bit(DPB_TiffBWPage, CDM_TiffBWPage) | bit(DPB_FastBinarizer, CDM_FastBinarizer));
    }
    return mode;
}

// Gray is the lowest answer, even for a modification that paints only black and white. The default
// paint colour counts although the paint list may be empty, so a coloured default alone makes the
// result ICT_RGB.
TImageColorType GetModificationColorType(const IImageModification& modification)
{
    const bool gray =
        IsGrayColor(modification.GetDefaultPaintColor()) && AllItemsGray(*modification.GetPaintRegions()) &&
        AllItemsGray(*modification.GetReplaceRegions1()) && AllItemsGray(*modification.GetReplaceRegions0());
    return gray ? ICT_Gray : ICT_RGB;
}

Vtrl::CPtr<IImage> CreateBWDifferenceImage(const Vtrl::CPtr<IImage>& first, const Vtrl::CPtr<IImage>& second)
{
    Vtrl::CheckInternal(!first.IsNull() && !second.IsNull());
    // The run data is combined pixel by pixel, so both images must already be black-and-white and
    // equal in size; nothing is converted or scaled here.
    Vtrl::CheckInternal(first->GetColorType() == ICT_RLE && second->GetColorType() == ICT_RLE);
    Vtrl::CheckInternal(ImageSize(first) == ImageSize(second));
    CRLEImageDataPtr difference;
    // Exclusive or marks a pixel exactly where the images differ: 1 and 0 give 1, 1 and 1 give 0.
    XorRleImages(difference, CreateRleImageDataFromBWImage(first), CreateRleImageDataFromBWImage(second));
    return CreateBWImageFromRleImageData(*GetImageServices(), difference,
                                         first->GetImageInfo()->GetHorizontalResolution());
}

// --- State ---------------------------------------------------------------------------------------

void CUndoableImageDocumentImpl::CheckOpen(Vtrl::CSourceLocation where) const
{
    Vtrl::CheckInternal(m_open, where);
}

// The converter and the new chain are ready before the first member changes, so a failure while
// getting them leaves the old state complete.
void CUndoableImageDocumentImpl::SetDocument(const Vtrl::CPtr<IImageDocument>& document)
{
    Vtrl::CheckInternal(!document.IsNull());
    const Vtrl::CPtr<ICoordinatesConverter> toPage =
        document->GetCoordinatesConverter(DocumentHostSystem, DocumentPageSystem);
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
    chain->Append(toPage.Get());
    m_document = document;
    m_image.Release();
    m_skewAngles.Release();
    m_chain = chain;
}

void CUndoableImageDocumentImpl::SetImage(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    m_image = image;
    m_document.Release();
}

// Callers make the new state current first and append afterwards: SetDocument replaces m_chain, so
// an append made before it would go to the discarded chain.
void CUndoableImageDocumentImpl::AppendConverter(ICoordinatesConverter* converter)
{
    m_chain->Append(converter);
}

// Unlike GetColorImage, this never builds a document: a held image comes back in whatever colour
// type it has.
Vtrl::CPtr<IImage> CUndoableImageDocumentImpl::GetCurrentImage()
{
    return m_document.IsNull() ? m_image : m_document->GetColorImage();
}

Vtrl::CPtr<ISkewAngles> CUndoableImageDocumentImpl::GetCurrentSkewAngles()
{
    return m_document.IsNull() ? m_skewAngles : m_document->GetSkewAngles();
}

// With subfolders off the result is empty, the same value PushUndoEvent passes to CopyTo for its
// temporary copy.
Vtrl::CUnicodeString CUndoableImageDocumentImpl::NewDocumentFolder() const
{
    return m_useTemporarySubfolders ? CreateUniqueFileName(m_temporaryFolder, u"tmp") : Vtrl::CUnicodeString();
}

// Records the current state, so it must run before the edit changes anything. It may replace
// m_document and m_chain on the way, so callers read the current image and skew angles only after
// it. Without a receiver it neither records nor copies.
void CUndoableImageDocumentImpl::PushUndoEvent(int32_t kind)
{
    if (m_receiver.IsNull()) {
        return;
    }
    // Must be taken before the SetDocument call below, which restarts m_chain; the event needs the
    // chain that led to the state it records.
    const Vtrl::CPtr<ICompoundCoordinatesConverter> chain = CopyChain(m_chain);
    if (!m_document.IsNull() && !Vtrl::FileSystem::IsVirtualObject(m_document->GetFolder())) {
        // A document in a folder the host can see may be overwritten there (by Save, or by the
        // host): the event keeps a copy of its own in a temporary folder.
        OnWork(false);
        // The owner moves to the copy too, so event and owner share one document and the owner
        // lets go of the one in the host's folder. IsModified then reports true, since the folder
        // is no longer m_folderName.
        SetDocument(m_document->CopyTo(Vtrl::CUnicodeString(), 0));
    }
    const Vtrl::CPtr<CUndoableImageDocumentImpl> self(this);
    const Vtrl::CPtr<CImageDocumentUndoRedoEvent> event =
        m_document.IsNull() ? CreateImageStateEvent(self, m_image, chain, m_skewAngles, kind)
                            : CreateDocumentStateEvent(self, m_document, chain, m_skewAngles, kind);
    m_receiver->AddUndoEvent(Vtrl::CPtr<IUndoEvent>(event));
}

// Turns the held image into a document without a notification or an undo event. GetDocument and
// the image getters can therefore change which of the two is current while the page itself stays
// the same.
void CUndoableImageDocumentImpl::MaterializeDocument()
{
    Vtrl::CheckInternal(!m_image.IsNull() && m_document.IsNull());
    const Vtrl::CUnicodeString folder = NewDocumentFolder();
    const Vtrl::CPtr<CImageDocumentImpl> document(new CImageDocumentImpl());
    // m_mode is reused by every build, so the angles are only lent to it. They are taken back on
    // success and on failure alike; otherwise the next build would receive the angles of an
    // earlier page.
    m_mode->SetSkewAngles(m_skewAngles);
    try {
        // The build keeps the chain as the document's converter from the host's image: it must
        // not be the object that later edits append to.
        OnWork(true);
        document->Create({m_image, nullptr, m_mode, CopyChain(m_chain), false, false, false}, folder);
    } catch (...) {
        m_mode->SetSkewAngles(nullptr);
        throw;
    }
    m_mode->SetSkewAngles(nullptr);
    // Reached only after a successful build. If Create throws, the held image, its chain and its
    // angles are still current and the build can be tried again.
    SetDocument(Vtrl::CPtr<IImageDocument>(document));
}

// --- IUndoable -----------------------------------------------------------------------------------

void CUndoableImageDocumentImpl::SetAttachedObject(const Vtrl::CPtr<IUndoEventReceiver>& receiver)
{
    // One receiver at a time: to change receivers, detach with null first. Detaching when none is
    // attached does nothing.
    if (!receiver.IsNull()) {
        Vtrl::CheckInternal(m_receiver.IsNull());
        m_receiver = receiver;
        return;
    }
    if (m_receiver.IsNull()) {
        return;
    }
    // Before Open there is no state to build from.
    if (m_open && m_document.IsNull()) {
        // Runs before OnDetach, so if the build throws, the receiver stays attached and has not
        // been told otherwise.
        MaterializeDocument();
    }
    m_receiver->OnDetach();
    m_receiver.Release();
}

// --- Image::IUndoableImageDocument ---------------------------------------------------------------

void CUndoableImageDocumentImpl::Open(const Vtrl::CPtr<IImageDocument>& document, Vtrl::CSize previewSize,
                                      bool useTemporarySubfolders, const Vtrl::CUnicodeString& temporaryFolder)
{
    // Open succeeds once per object. The mode and the temporary folder are prepared in locals
    // before any member changes, and m_open is set last, so a failed Open leaves the object
    // closed.
    Vtrl::CheckInternal(!m_open && !document.IsNull());
    Vtrl::CheckInternal(previewSize.cx >= 1 && previewSize.cy >= 1);
    const Vtrl::CUnicodeString folder = document->GetFolder();
    Vtrl::CheckInternal(!folder.IsEmpty());
    const Vtrl::CPtr<ICreateDocumentMode> mode = CreateModeFromDocument(document);
    mode->SetPreviewSize(previewSize);
    const Vtrl::CUnicodeString temporary =
        temporaryFolder.IsEmpty() ? Vtrl::TempFile::GetTemporaryDir() : temporaryFolder;
    SetDocument(document);
    // Set only here. Save writes to this folder and IsModified compares with it, even after
    // ReplaceDocument has brought in a document from elsewhere.
    m_folderName = folder;
    m_useTemporarySubfolders = useTemporarySubfolders;
    m_temporaryFolder = temporary;
    m_mode = mode;
    m_open = true;
}

void CUndoableImageDocumentImpl::ReplaceImage(const Vtrl::CPtr<IImage>& image,
                                              const Vtrl::CPtr<ICoordinatesConverter>& converter)
{
    CheckOpen();
    Vtrl::CheckInternal(!image.IsNull() && HasEqualResolutions(image->GetImageInfo()));
    if (!converter.IsNull()) {
        // The converter continues the chain from the current image to the new one; one that does
        // not would fail the next edit's append, after its listeners and its event.
        Vtrl::CheckInternal(converter->GetSourceSize() == m_chain->GetTargetSize());
        Vtrl::CheckInternal(converter->GetTargetSize() == ImageSize(image));
    }
    Notify([this](IUndoableImageDocumentNotification& listener) { listener.OnBeforeChange(this); });
    PushUndoEvent(UEK_StateReplaced);
    if (!converter.IsNull()) {
        SetImage(image);
        AppendConverter(converter.Get());
    } else {
        // Without a converter the new image has no link to the old coordinates, so the chain
        // starts again as an identity. For a 200 x 100 image it goes from 200 x 100 to 200 x 100,
        // which gives the next appended converter a matching size.
        const Vtrl::CPtr<ICompoundCoordinatesConverter> chain(new CCompoundCoordinatesConverter());
        chain->Append(Vtrl::CPtr<ICoordinatesConverter>(new CIdenticalCoordinatesConverter(ImageSize(image))).Get());
        SetImage(image);
        m_chain = chain;
    }
    // SetImage leaves the held angles alone. They belong to the previous page, and
    // MaterializeDocument would pass them to the next build if they stayed.
    m_skewAngles.Release();
    Notify([this](IUndoableImageDocumentNotification& listener) { listener.OnAfterChange(this); });
}

void CUndoableImageDocumentImpl::ReplaceDocument(const Vtrl::CPtr<IImageDocument>& document)
{
    CheckOpen();
    Vtrl::CheckInternal(!document.IsNull());
    Notify([this](IUndoableImageDocumentNotification& listener) { listener.OnBeforeChange(this); });
    PushUndoEvent(UEK_StateReplaced);
    // Restarts the chain at the new document's own converter, so coordinates of the former page
    // are not carried over.
    SetDocument(document);
    Notify([this](IUndoableImageDocumentNotification& listener) { listener.OnAfterChange(this); });
}

void CUndoableImageDocumentImpl::ApplyModification(const Vtrl::CPtr<IImageModification>& modification)
{
    CheckOpen();
    Vtrl::CheckInternal(!modification.IsNull());
    IImageModification* edit = modification.Get();
    Notify([this, edit](IUndoableImageDocumentNotification& listener) { listener.OnBeforeModification(this, edit); });
    PushUndoEvent(UEK_Modification);

    Vtrl::CPtr<IImage> bwImage;
    // Only the replace regions need the black-and-white page. It is fetched before the current
    // image because GetBWImage may build a document and drop the held image.
    if (modification->GetReplaceRegions0()->GetCount() > 0 || modification->GetReplaceRegions1()->GetCount() > 0) {
        bwImage = GetBWImage();
    }
    Vtrl::CPtr<IImage> image = GetCurrentImage();
    Vtrl::CheckInternal(!image.IsNull());
    const TImageColorType needed = GetModificationColorType(*modification);
    // The image is only raised to the type the edit needs, never lowered: a gray edit on an RGB
    // page leaves it RGB.
    if (image->GetColorType() < needed) {
        image = needed == ICT_RGB ? ConvertColorityToRGB(image) : ConvertColorityToGray(image);
    }
    Vtrl::CheckInternal(!image.IsNull());

    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    Vtrl::CPtr<ICoordinatesConverter> converter;
    const Vtrl::CPtr<IImage> result = services->ApplyModificationCore(image, bwImage, modification, 2, converter);
    Vtrl::CheckInternal(!result.IsNull() && !converter.IsNull());

    const Vtrl::CPtr<IRegionsWithGarbage> garbage = modification->GetRegionsWithGarbage();
    // Garbage is cleaned on the black-and-white page first; the pixels that change there then form
    // the mask for inpainting the gray or colour page. This needs both pages, so the branch ends
    // with a document, while the other one ends with a held image.
    if (garbage->GetCount() > 0 && image->GetColorType() != ICT_RLE) {
        // The services may hand back the image they were given. The current state is then kept,
        // and a current document need not be built again for the GetBWImage calls below.
        if (result.Get() != image.Get()) {
            SetImage(result);
        }
        // A separate modification carrying only the garbage regions, so that the rest of the edit
        // is not applied a second time.
        const Vtrl::CPtr<IImageModification> cleaning = Vtrl::CreateObject<IImageModification>(ImageModificationName);
        const Vtrl::CPtr<IRegionsWithGarbage> items = cleaning->GetRegionsWithGarbage();
        for (int32_t i = 0; i < garbage->GetCount(); ++i) {
            items->AddItem(garbage->GetAt(i).Get());
        }
        const Vtrl::CPtr<IImage> cleaned = services->ApplyModification(GetBWImage(), nullptr, cleaning, 2);
        // Marks exactly the pixels that the cleaning changed; Inpaint takes them as its second
        // image.
        const Vtrl::CPtr<IImage> changed = CreateBWDifferenceImage(GetBWImage(), cleaned);
        const Vtrl::CPtr<IImageTransformationServices> transformations =
            Vtrl::CreateObject<IImageTransformationServices>(ImageTransformationServicesName);
        const Vtrl::CPtr<IImage> inpainted = transformations->Inpaint(result, changed, 0, 0);
        const Vtrl::CPtr<IImageDocument> document = GetDocument();
        OnWork(false);
        // Both pages go into the copy together, so the cleaned black-and-white page and the
        // inpainted page stay in step.
        SetDocument(document->CopyWithImages(NewDocumentFolder(), inpainted, cleaned));
    } else {
        SetImage(result);
    }
    // Done once for both branches, and after SetDocument, which has just replaced the chain in the
    // garbage branch.
    AppendConverter(converter.Get());
    m_skewAngles.Release();
    Notify([this, edit](IUndoableImageDocumentNotification& listener) { listener.OnAfterModification(this, edit); });
}

void CUndoableImageDocumentImpl::TransformImage(int32_t code)
{
    CheckOpen();
    Vtrl::CheckInternal(code >= UTC_Rotate90 && code <= UTC_Mirror1);
    Notify([this, code](IUndoableImageDocumentNotification& listener) { listener.OnBeforeTransform(this, code); });
    PushUndoEvent(UEK_Transform);
    // Read after the event, which may have swapped the document for a copy.
    const Vtrl::CPtr<IImage> image = GetCurrentImage();
    Vtrl::CheckInternal(!image.IsNull());
    // Must be read before SetImage: that call drops the document, and GetCurrentSkewAngles would
    // then return the held angles instead of the document's.
    const Vtrl::CPtr<ISkewAngles> skew = GetCurrentSkewAngles();
    const Vtrl::CPtr<ICompoundCoordinatesConverter> step(new CCompoundCoordinatesConverter());
    Vtrl::CPtr<IImage> result;
    switch (code) {
    case UTC_Rotate90:
        result = RotateImage(image, Vtrl::rational(90), RotationBackground, step);
        break;
    case UTC_RotateMinus90:
        result = RotateImage(image, Vtrl::rational(-90), RotationBackground, step);
        break;
    case UTC_Rotate180:
        result = RotateImage(image, Vtrl::rational(180), RotationBackground, step);
        break;
    default:
        // The difference is the mirror's index: code 3 gives 0 and code 4 gives 1.
        result = MirrorImage(image, code - UTC_Mirror0, step);
        break;
    }
    SetImage(result);
    AppendConverter(step.Get());
    // A page without skew angles stays without them; otherwise the angles follow the page through
    // the same turn or mirror.
    m_skewAngles = skew.IsNull() ? Vtrl::CPtr<ISkewAngles>() : TransformSkewAngles(*skew, code);
    Notify([this, code](IUndoableImageDocumentNotification& listener) { listener.OnAfterTransform(this, code); });
}

void CUndoableImageDocumentImpl::SetResolution(int32_t resolution)
{
    CheckOpen();
    Vtrl::CheckInternal(resolution >= 1);
    {
        const Vtrl::CPtr<IImage> image = GetCurrentImage();
        Vtrl::CheckInternal(!image.IsNull());
        // Setting the resolution the page already has is refused, before listeners or the receiver
        // hear of it. The block ends the life of this image pointer, so the one used for the edit
        // is fetched afresh.
        Vtrl::CheckInternal(GetImageResolution(image->GetImageInfo()) != resolution);
    }
    Notify([this, resolution](IUndoableImageDocumentNotification& listener) {
        listener.OnBeforeResolutionChange(this, resolution);
    });
    PushUndoEvent(UEK_ResolutionChange);
    // Read again: the event may have moved the document into a copy of its own.
    const Vtrl::CPtr<IImage> image = GetCurrentImage();
    const Vtrl::CPtr<ISkewAngles> skew = GetCurrentSkewAngles();
    // The wrapper changes what the image reports about itself, not its pixels. The page keeps its
    // size, so no converter is appended and the chain stays valid.
    const Vtrl::CPtr<CImageWithModifiedInfo> wrapper(new CImageWithModifiedInfo(image));
    wrapper->SetResolution(resolution);
    SetImage(Vtrl::CPtr<IImage>(wrapper));
    // A copy, so the held angles are independent of the object that the document or the event
    // still refers to.
    m_skewAngles = skew.IsNull() ? Vtrl::CPtr<ISkewAngles>() : Vtrl::DuplicateObject(skew);
    Notify([this, resolution](IUndoableImageDocumentNotification& listener) {
        listener.OnAfterResolutionChange(this, resolution);
    });
}

// A held image belongs to no folder yet and so always counts as modified. A document counts as
// modified when it lies outside the folder given by Open, whether or not its page differs.
bool CUndoableImageDocumentImpl::IsModified()
{
    CheckOpen();
    if (m_document.IsNull()) {
        return true;
    }
    // One folder may be spelled in many ways: a link, a relative path, a trailing separator.
    return !IsSameDocumentFolder(m_document->GetFolder(), m_folderName);
}

void CUndoableImageDocumentImpl::Save()
{
    CheckOpen();
    // Checked even when there is nothing to save, so a document opened from a virtual folder
    // cannot be saved at all.
    Vtrl::CheckInternal(!Vtrl::FileSystem::IsVirtualObject(m_folderName));
    if (!IsModified()) {
        return;
    }
    const Vtrl::CPtr<IImageDocument> document = GetDocument();
    OnWork(false);
    // The copy in the opened folder becomes current, so a second Save finds nothing to do. Saving
    // sends no undo event and no notification.
    SetDocument(document->CopyTo(m_folderName, 0));
}

Vtrl::CPtr<IImageDocument> CUndoableImageDocumentImpl::GetDocument()
{
    CheckOpen();
    if (m_document.IsNull()) {
        MaterializeDocument();
    }
    return m_document;
}

Vtrl::CPtr<IImage> CUndoableImageDocumentImpl::GetBWImage()
{
    CheckOpen();
    // A held image that is already black-and-white is returned directly. Any other type needs the
    // document's own black-and-white page, so the call builds the document and drops the held
    // image; the gray and colour getters work the same way for their types.
    if (m_document.IsNull() && m_image->GetColorType() == ICT_RLE) {
        return m_image;
    }
    return GetDocument()->GetBWImage();
}

Vtrl::CPtr<IImage> CUndoableImageDocumentImpl::GetGrayImage()
{
    CheckOpen();
    if (m_document.IsNull() && m_image->GetColorType() == ICT_Gray) {
        return m_image;
    }
    return GetDocument()->GetGrayImage();
}

Vtrl::CPtr<IImage> CUndoableImageDocumentImpl::GetColorImage()
{
    CheckOpen();
    if (m_document.IsNull() && m_image->GetColorType() == ICT_RGB) {
        return m_image;
    }
    return GetDocument()->GetColorImage();
}

// --- Restores ------------------------------------------------------------------------------------

void CUndoableImageDocumentImpl::RestoreState(const Vtrl::CPtr<IImage>& image,
                                              const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain,
                                              const Vtrl::CPtr<ISkewAngles>& skewAngles,
                                              const Vtrl::CPtr<IImageDocument>& document)
{
    CheckOpen();
    // Exactly one of the two must be given: both null or both set is refused before listeners hear
    // anything.
    Vtrl::CheckInternal(image.IsNull() != document.IsNull());
    Vtrl::CheckInternal(!chain.IsNull());
    // The owner's own copy: later edits append to it, never to the event's chain.
    const Vtrl::CPtr<ICompoundCoordinatesConverter> own = CopyChain(chain);
    Notify([this](IUndoableImageDocumentNotification& listener) { listener.OnBeforeChange(this); });
    PushUndoEvent(UEK_StateReplaced);
    // The members are set directly because SetDocument would restart the chain at the document's
    // converter and lose the chain recorded in the event.
    m_image = image;
    m_document = document;
    m_chain = own;
    m_skewAngles = skewAngles;
    Notify([this](IUndoableImageDocumentNotification& listener) { listener.OnAfterChange(this); });
}

namespace {

// A namespace-scope object, so the class is registered under its name during static
// initialization, without an explicit call.
const Vtrl::CClassRegistration<CUndoableImageDocumentImpl, IUndoableImageDocument, IUndoable,
                               INotifySource<IUndoableImageDocumentNotification>>
    g_registration(UndoableImageDocumentName);

} // namespace

} // namespace Image
