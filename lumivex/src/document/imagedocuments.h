// The image documents as the image services reach them: the one small interface between the two.
//
// The services hold documents as Image::IImageDocument; the operations below make, open, build
// and store the document subsystem's own object (CImageDocumentImpl). Every operation but
// NewImageDocument and IsImageDocumentImpl takes such an object; any other document is the
// internal error.
#pragma once

#include <cstdint>

#include "Image/createdocumentmode.h"
#include "Image/image.h"
#include "Image/imagedocument.h"
#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The colour planes of a document: luma, Cb and Cr, and three attribute flags (chroma reduced,
// its horizontal and vertical phases).
struct CDocumentColorComponents {
    Vtrl::CPtr<IImage> Luma;
    Vtrl::CPtr<IImage> Cb;
    Vtrl::CPtr<IImage> Cr;
    bool Flags[3] = {false, false, false};
};

// A new, empty, unopened document.
Vtrl::CPtr<IImageDocument> NewImageDocument();
// Whether the document is the document subsystem's own object.
bool IsImageDocumentImpl(const IImageDocument& document);

// False when the folder is no valid document.
bool OpenImageDocument(IImageDocument& document, const Vtrl::CUnicodeString& folder, bool temporary);
// `folder` empty: a new temporary one. False when the file is no single-file legacy document.
bool ImportLegacyDocumentFile(IImageDocument& document, const Vtrl::CUnicodeString& file,
                              const Vtrl::CUnicodeString& folder, uint32_t flags);
// Builds every component file of the page (and its black-and-white form, or null) into `folder`.
void CreateImageDocument(IImageDocument& document, const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImage>& bwImage,
                         const Vtrl::CPtr<ICreateDocumentMode>& mode, const Vtrl::CUnicodeString& folder);
void CreatePartImageDocument(IImageDocument& document, Vtrl::CPtr<IImageDocument>& out,
                             const Vtrl::CPtr<IRegion>& region, const Vtrl::CPtr<ICreateDocumentMode>& mode,
                             uint32_t flags, const Vtrl::CUnicodeString& folder);

// The colour type of the document's best image: 0 black-and-white, 1 gray, 2 colour.
int32_t GetImageDocumentColorType(IImageDocument& document);
CDocumentColorComponents GetImageDocumentColorComponents(IImageDocument& document);

// The archive forms (documentarchive.h): the stores read an open document, the loads fill an
// empty one.
void StoreImageDocumentToArchive(IImageDocument& document, Vtrl::CArchive& archive);
void LoadImageDocumentFromArchive(IImageDocument& document, Vtrl::CArchive& archive);
void StoreImageDocumentToArchiveShared(IImageDocument& document, Vtrl::CArchive& archive);
void LoadImageDocumentFromArchiveShared(IImageDocument& document, Vtrl::CArchive& archive);

// The single-file legacy forms (legacybitmapdocument.h): whether the file is one (may raise check
// errors), and its image or preview (null when it is none or has none).
bool IsLegacyDocumentFile(const Vtrl::CUnicodeString& path);
Vtrl::CPtr<IImage> LoadLegacyDocumentImage(const Vtrl::CUnicodeString& path);
Vtrl::CPtr<IImage> LoadLegacyDocumentPreview(const Vtrl::CUnicodeString& path);

} // namespace Image
