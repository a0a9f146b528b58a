// Building a document from a page: the root metadata, the parameters' attribute bits, the page
// reduced to its minimal colour type and prepared (buildimage.h), and every component file.
//
// The whole build is one staged commit (documentfiles.h): every file is written under its
// temporary name and the old document's files are removed only at the commit, so a build that
// fails, or a process killed while building, leaves the folder holding the old document (or, once
// the commit record exists, the new one). A mode threshold outside -1..255 and the two rotation
// bits together are refused before anything is done: no document could be opened with the one,
// the other has no meaning.
#pragma once

#include <cstdint>

#include "Image/createdocumentmode.h"
#include "Image/image.h"
#include "Image/metadata.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

class CImageDocumentImpl;
struct CDocumentBuildArguments;

// Fills the bound, locked document from the arguments and writes the folder.
void BuildDocument(CImageDocumentImpl& document, const CDocumentBuildArguments& arguments);

// The document's root metadata: a new "Image.RootMetadata" holding a copy of the image's
// metadata (unless `noSourceInfo`), the document tag and "isPhoto" decided by the mode.
void BuildRootMetadata(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image, ICreateDocumentMode& mode,
                       bool noSourceInfo);

// True when `force`; false when `never` or no metadata; else whether the integer "isPhoto" is
// readable, fits 32 bits and is not 0.
bool IsPhotoImage(bool force, bool never, const IMetadata* metadata);
// Whether the integer "isPDFWithTextLayer" is readable, fits 32 bits and is not 0.
bool IsPdfWithTextLayer(const IMetadata* metadata);

// Parameter bits DPB_ChromaPhaseX and DPB_ChromaPhaseY: the given phases carried through the
// second converter when the chroma is downsampled and that converter keeps the size and maps a
// 2 x 2 square onto a 2 x 2 square; else both clear.
void UpdateChromaPhase(CImageDocumentImpl& document, bool phaseX, bool phaseY);

// The preview of `source` (gray or colour, the aspect ratio kept within `size`) and the third
// converter, from the source's size to the preview's actual size.
Vtrl::CPtr<IImage> MakePreview(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& source, Vtrl::CSize size);

// Memory is low when what is available is below max(total / 8, 64 MiB).
bool IsPhysicalMemoryLow(uint64_t available, uint64_t total);

// Test hook: the physical memory figures (available, total) the build's flush decision reads;
// null (the default) reads the system's.
struct CPhysicalMemoryFigures {
    uint64_t Available = 0;
    uint64_t Total = 0;
};
using CPhysicalMemoryProbe = CPhysicalMemoryFigures (*)();
void SetPhysicalMemoryProbe(CPhysicalMemoryProbe probe);

} // namespace Image
