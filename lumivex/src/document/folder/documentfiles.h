// The writers and readers of each component file of a document folder. Files written together go
// through one stage (documentcommit.h).
#pragma once

#include <cstdint>
#include <vector>

#include "Image/image.h"
#include "Image/metadata.h"
#include "Vtrl/archive.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "document/folder/documentcommit.h"

namespace Image {

class CImageDocumentImpl;
class CDocumentParams;

// --- Writers of the component files; each writes into `stage` when given, else commits its file
// alone. ---
void WriteParameters(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
// The archive bytes of the parameters record, and the record of what the document last read or
// wrote (called by the readers and writers of "parameters.qvdat").
std::vector<uint8_t> SerializeParameters(CDocumentParams& params);
void RememberParameters(CImageDocumentImpl& document);
void WriteProperties(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
void WriteMetadata(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
void WriteConverters(CImageDocumentImpl& document, bool flush, CDocumentFileStage* stage = nullptr);
// An in-memory copy of a black-and-white image becomes the document's, wrapped with the document
// resolution, no metadata and no property set; BWPagePresent = false.
void SetBWImage(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image);
void WriteBWPage(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                 CDocumentFileStage* stage = nullptr);
// The gray plane, and for a colour page the two chroma planes (reduced by parameter bit 4).
void WriteComponentFiles(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                         CDocumentFileStage* stage = nullptr);
// WriteComponentFiles, then the document's gray and colour images are those of the folder. With
// a stage, the images map the staged files (the mappings survive the renames).
void WriteComponents(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                     CDocumentFileStage* stage = nullptr);
void WritePreviewFile(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                      CDocumentFileStage* stage = nullptr);
void WritePreview(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, bool flush,
                  CDocumentFileStage* stage = nullptr);

// --- Readers (the open-time load and the loads on first demand) ---
// Adds the integer entry "doc/documentTag" = 1 (SLONG) when the metadata has none.
void EnsureDocumentTag(IMetadata& metadata);
// The root metadata of "metadata.qvdat" (version 0, present flag, the object), or null; an
// object that is not metadata is ERR_BAD_ARCHIVE. The document tag is ensured.
Vtrl::CPtr<IMetadata> ReadMetadataArchive(Vtrl::CArchive& archive);
bool ReadParameters(CImageDocumentImpl& document);
bool AreParametersValid(const CImageDocumentImpl& document);
bool LoadDocument(CImageDocumentImpl& document);
void LoadProperties(CImageDocumentImpl& document);
void LoadMetadata(CImageDocumentImpl& document);
void LoadConverters(CImageDocumentImpl& document);
Vtrl::CPtr<IImage> ReadBWPage(CImageDocumentImpl& document);
void LoadGrayComponent(CImageDocumentImpl& document);
void LoadChromaComponents(CImageDocumentImpl& document);
Vtrl::CPtr<IImage> LoadPreview(CImageDocumentImpl& document);
void BuildComponentImages(CImageDocumentImpl& document);
void EnsureBWImage(CImageDocumentImpl& document);
void ApplyPropertiesToImages(CImageDocumentImpl& document);
void ApplyPropertiesToBWImage(CImageDocumentImpl& document);
void ApplyMetadataToImages(CImageDocumentImpl& document);
void ApplyMetadataToBWImage(CImageDocumentImpl& document);

// Raises ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE (the folder, "replaced since the document was
// opened") when the folder no longer holds the commit the document pinned: a component read now
// would belong to another document, a write would mix two. Nothing when nothing is pinned.
void CheckCommitInPlace(const CImageDocumentImpl& document);

// Whether an error met while reading a page file says the data is damaged (bad archive, end of
// archive, a page that does not decode), as opposed to memory, system or file errors, which
// must pass: the stored page is kept.
bool IsDataError(const std::exception& error);

} // namespace Image
