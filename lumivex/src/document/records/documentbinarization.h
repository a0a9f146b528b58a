// The document's black-and-white form of a gray or colour page, and the source records read
// from a page's metadata or handed over by the TIFF format module.
//
// The binarizer chosen from the parameters: a fixed threshold (0..255) wins; else attribute
// DPB_FastBinarizer runs the fast binarizer; else the main binarizer with brightness adjustment
// for photographs, the document's source resolution as its working resolution, and texture
// smoothing off with the text-layer switch on for a page of a PDF file with a text layer (unless
// DPB_TextLayerIgnored).
#pragma once

#include <cstdint>

#include "Image/binarization.h"
#include "Image/image.h"
#include "Image/metadata.h"
#include "Image/tiffformat.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "imagemodel/metadata/legacyexifinfo.h"
#include "imagemodel/metadata/legacyscannerinfo.h"

namespace Image {

class CImageDocumentImpl;

// The main binarizer's parameters for the document: loads the document's metadata first when it
// is open and the metadata is not loaded yet.
Vtrl::CPtr<IBinarizationParams> MakeDocumentBinarizationParams(CImageDocumentImpl& document);
// The black-and-white form of a gray or colour `image` as the document's parameters ask.
Vtrl::CPtr<IImage> BinarizeForDocument(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& image);

// The integer of "img/sourceFileFormat", or 0: no metadata, no entry, no integer, or a value
// outside the signed 32-bit range. Never fails.
int32_t GetSourceFileFormat(const IMetadata* metadata);

// The scanner and EXIF records are those the TIFF format hands over (Image/tiffformat.h).

// Light sources 1, 2, 3 and 17 to 22 pass; every other code is 0 (unidentified).
int32_t MapLegacyLightSource(int32_t code);

Vtrl::CPtr<ImageLegacy::CScannerInfo> CreateLegacyScannerInfo(const CLegacyScannerRecord& record);
// The record's fields, each as its setter accepts it: the light source mapped, and a distance,
// focal length or focal-plane resolution that is negative, above the signed range or has a zero
// denominator stays 0 (the record comes from a file; the setters refuse such values).
Vtrl::CPtr<ImageLegacy::CExifInfo> CreateLegacyExifInfo(const CLegacyExifRecord& record);
// A new root metadata: the scanner entries under "img", the EXIF entries under "ifd/exif" (each
// when present) and "img/sourceFileFormat" = `format`.
Vtrl::CPtr<IMetadata> BuildMetadataFromLegacyRecords(int32_t format, const CLegacyScannerRecord& scanner,
                                                     bool hasScanner, const CLegacyExifRecord& exif, bool hasExif);

} // namespace Image
