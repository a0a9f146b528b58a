// The TIFF form of an older image document: what marks a TIFF file as one, and the records it carries.
//
// A TIFF-form document is a multi-page TIFF file whose first directory holds the private tag
// TiffTagDocument (type UNDEFINED): one record, little-endian, of
//
//   "LVXD", version (uint16, 1), then sections, each: id (uint16), length (uint32), `length` bytes.
//
// Sections (each at most once; unknown ids are skipped, so later versions may add some):
//   1 pages        colour page index, preview page index (int32 each; -1 when there is none)
//   2 description  skew dx, skew dy (int32 each, |dx| < dy), flags (uint8): the document description
//   3 scanner      flags, photo flags (uint32), source format code (int32), the scanner record
//                  (description text, threshold uint32) and the camera record (brightness uint32,
//                  subject distance int32 / int32, light source int32, flash uint8, focal length
//                  uint32, focal-plane resolutions int32 / int32 twice, make text, model text); a text is
//                  its UTF-8 byte count (uint32) and the bytes
//   4 properties   the stored property set, in the property set's archive form
//
// Page 0 of the file is the black-and-white page; the other pages are ordinary TIFF pages. A record
// that breaks these rules (a section past the record's end or of the wrong length, a page index
// outside the file, a skew vector with |dx| >= dy) makes the file a damaged document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Image/tiffformat.h"

namespace Formats {

// In the private range of TIFF tags (65000 to 65535, for one organisation's own use).
inline constexpr uint32_t TiffTagDocument = 65421;
// The largest record read.
inline constexpr size_t MaxTiffDocumentRecordBytes = size_t{16} << 20;

struct CTiffDocumentRecord {
    bool HasPages = false;
    int32_t ColorPage = -1;
    int32_t PreviewPage = -1;
    bool Described = false;
    Image::CTiffDocumentDescription Description;
    bool HasScanner = false;
    Image::CTiffScannerRecord Scanner;
    bool HasProperties = false;
    std::vector<uint8_t> Properties;
};

// The bytes of the tag.
std::vector<uint8_t> EncodeTiffDocumentRecord(const CTiffDocumentRecord& record);

// Reads the bytes of the tag; false when they are not a sound record (see the file comment; the page
// indexes are checked against `pageCount`).
bool DecodeTiffDocumentRecord(const uint8_t* data, size_t size, int32_t pageCount, CTiffDocumentRecord& record);

} // namespace Formats
