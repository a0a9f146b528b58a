// The image documents as the image services reach them: each operation checks that the document
// is the subsystem's own object and calls it.
#include "document/imagedocuments.h"

#include "Vtrl/errors.h"
#include "document/archive/documentarchive.h"
#include "document/folder/imagedocumentimpl.h"

namespace Image {

namespace {

// Forwards calls made through the IImageDocument interface to the concrete document object, or
// hands that object to the archive functions. Each forwarding function passes its argument through
// Impl, where the cast gives null for a document of another class and CheckInternal stops the call
// before the pointer is used. The reference that comes back is borrowed, so the caller keeps the
// document alive for the length of the call. No state is kept here.
CImageDocumentImpl& Impl(IImageDocument& document)
{
    auto* impl = dynamic_cast<CImageDocumentImpl*>(&document);
    Vtrl::CheckInternal(impl != nullptr);
    return *impl;
}

} // namespace

Vtrl::CPtr<IImageDocument> NewImageDocument()
{
    return Vtrl::CPtr<IImageDocument>(new CImageDocumentImpl());
}

bool IsImageDocumentImpl(const IImageDocument& document)
{
    // The pointer form of the cast gives null instead of throwing, so a foreign document is
    // answered with false here, while the forwarding functions raise the internal error for it.
    return dynamic_cast<const CImageDocumentImpl*>(&document) != nullptr;
}

bool OpenImageDocument(IImageDocument& document, const Vtrl::CUnicodeString& folder, bool temporary)
{
    return Impl(document).Open(folder, temporary);
}

bool ImportLegacyDocumentFile(IImageDocument& document, const Vtrl::CUnicodeString& file,
                              const Vtrl::CUnicodeString& folder, uint32_t flags)
{
    return Impl(document).ImportLegacyFile(file, folder, flags);
}

void CreateImageDocument(IImageDocument& document, const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                         const Vtrl::CPtr<ICreateDocumentMode>& mode, const Vtrl::CUnicodeString& folder)
{
    // The list fills CDocumentBuildArguments by position: after the mode come no source converter,
    // then NoSourceInfo, PhaseX and PhaseY as false. Reordering the three flags in the struct
    // would still compile and change their meaning.
    Impl(document).Create({image, bwImage, mode, nullptr, false, false, false}, folder);
}

void CreatePartImageDocument(IImageDocument& document, Vtrl::CPtr<IImageDocument>& out,
                             const Vtrl::CPtr<IRegion>& region, const Vtrl::CPtr<ICreateDocumentMode>& mode,
                             uint32_t flags, const Vtrl::CUnicodeString& folder)
{
    // Here `document` is the open source and the part comes back through `out`, unlike
    // CreateImageDocument, which fills `document` itself.
    Impl(document).CreatePartDocument(out, region, mode, flags, folder);
}

int32_t GetImageDocumentColorType(IImageDocument& document)
{
    return Impl(document).GetColorType();
}

CDocumentColorComponents GetImageDocumentColorComponents(IImageDocument& document)
{
    return Impl(document).GetColorComponents();
}

void StoreImageDocumentToArchive(IImageDocument& document, Vtrl::CArchive& archive)
{
    StoreDocumentToArchive(Impl(document), archive);
}

void LoadImageDocumentFromArchive(IImageDocument& document, Vtrl::CArchive& archive)
{
    LoadDocumentFromArchive(Impl(document), archive);
}

void StoreImageDocumentToArchiveShared(IImageDocument& document, Vtrl::CArchive& archive)
{
    StoreDocumentToArchiveShared(Impl(document), archive);
}

void LoadImageDocumentFromArchiveShared(IImageDocument& document, Vtrl::CArchive& archive)
{
    LoadDocumentFromArchiveShared(Impl(document), archive);
}

} // namespace Image
