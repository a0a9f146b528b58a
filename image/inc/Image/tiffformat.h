// Image::ITiffImageFileFormat and Image::ITiffImageFile: the TIFF file format (id FileFormatIdTiff), which also
// reads the multi-page TIFF form of older image documents.
//
// A TIFF-form document is a multi-page TIFF file: page 0 is the black-and-white page, another page
// may hold the colour page and another a preview, and the file may carry a document description
// (the skew of the scan, scanner and camera records, stored properties). The records below are what
// the TIFF format hands to the image document when it imports such a file.
#pragma once

#include <cstdint>

#include "Image/imagefile.h"
#include "Image/imagefileformat.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

class IPropertySet;

namespace Image {

// The scanner record of an older document: the scanner's description and the threshold it
// binarized with.
struct CLegacyScannerRecord {
    Vtrl::CUnicodeString Description;
    uint32_t Threshold = 0;
};

// The camera record of an older document (values as EXIF gives them).
struct CLegacyExifRecord {
    uint32_t Brightness = 0;
    int32_t SubjectDistanceNumerator = 0;
    int32_t SubjectDistanceDenominator = 1;
    int32_t LightSource = 0;
    // Non-zero: the flash fired.
    uint8_t Flash = 0;
    uint32_t FocalLength = 0;
    int32_t FocalPlaneXResolutionNumerator = 0;
    int32_t FocalPlaneXResolutionDenominator = 1;
    int32_t FocalPlaneYResolutionNumerator = 0;
    int32_t FocalPlaneYResolutionDenominator = 1;
    Vtrl::CUnicodeString Make;
    Vtrl::CUnicodeString Model;
};

// Bits of CTiffScannerRecord::Flags.
inline constexpr uint32_t TiffScannerFormatCodeValid = 0x2; // SourceFormatCode holds a code
inline constexpr uint32_t TiffScannerBlockPresent = 0x4;    // Scanner holds the scanner record
inline constexpr uint32_t TiffScannerExifPresent = 0x8;     // Exif holds the camera record
// Bits of CTiffScannerRecord::PhotoFlags.
inline constexpr uint32_t TiffPageIsPhoto = 0x4;    // the page is a photograph (forced)
inline constexpr uint32_t TiffPageIsNotPhoto = 0x8; // the page is not a photograph (forced)

// Where the page of a TIFF-form document came from.
struct CTiffScannerRecord {
    uint32_t Flags = 0;
    uint32_t PhotoFlags = 0;
    // The legacy code of the scanned source's file format, 1 to 42 (valid with TiffScannerFormatCodeValid).
    int32_t SourceFormatCode = 0;
    CLegacyScannerRecord Scanner;
    CLegacyExifRecord Exif;
};

// Bit of CTiffDocumentDescription::Flags: the skew angle is not put into the document's list of
// skew angles.
inline constexpr uint8_t TiffDescriptionSkewNotListed = 0x1;

// The document description of a TIFF-form document.
struct CTiffDocumentDescription {
    // The skew of the scan as a vector (dx, dy) with abs(dx) < dy: the angle is atan(dx / dy).
    int32_t SkewDx = 0;
    int32_t SkewDy = 1;
    uint8_t Flags = 0;
};

// An opened TIFF file (the IImageFile that the TIFF format opens also implements this interface).
// The operations are in their fixed slot order; the number before each is its slot (after the six
// of IImageFile).
class VTRL_API ITiffImageFile : public virtual IImageFile {
public:
    // 6: Whether the file is a TIFF-form document. Then `colorPage` and `previewPage` receive the
    // indexes of the colour and preview pages (-1 when there is none) and `described` whether a
    // document description is stored; otherwise the outputs are left as they are.
    virtual bool GetDocumentPages(int32_t& colorPage, int32_t& previewPage, bool& described) = 0;
    // 7: The document description; null when none is stored. The record belongs to the file object.
    virtual const CTiffDocumentDescription* GetDocumentDescription() const = 0;
    // 8: The scanner record; `valid` tells whether the file holds one (the record is meaningful
    // only then). The record belongs to the file object.
    virtual const CTiffScannerRecord* GetScannerRecord(bool& valid) const = 0;
    // 9: Puts the properties stored in the file into `properties` (not null, else the internal
    // error); a file without stored properties leaves it unchanged.
    virtual void GetStoredProperties(IPropertySet* properties) = 0;
    // 10: The TIFF compression code (tag 259) of page `index` (0 <= index < GetPageCount(), else the
    // internal error), such as 1 (none), 4 (CCITT Group 4) or 8 (Deflate).
    virtual int32_t GetPageCompression(int32_t index) const = 0;
    // 11: The colour page at `colorPage` as an image, given page 0 (`firstPage`, the black-and-white
    // page of the document) so that a colour page stored in parts can be completed; null when the
    // page cannot be made. A new image owned by the caller.
    virtual Vtrl::CPtr<IImage> GetColorPage(int32_t colorPage, const Vtrl::CPtr<IImage>& firstPage) = 0;
};

// The format with id FileFormatIdTiff implements this interface.
// The operations are in their fixed slot order; the number before each is its slot (after the
// sixteen of IImageFileFormat).
class VTRL_API ITiffImageFileFormat : public virtual IImageFileFormat {
public:
    // 16: OpenFile with the TIFF interface of the result.
    virtual Vtrl::CPtr<ITiffImageFile> OpenTiffFile(const Vtrl::CUnicodeString& fileName) = 0;
    // 17: Whether `fileName` is a TIFF-form document (ITiffImageFile::GetDocumentPages). A file that
    // is no TIFF answers false; a missing file raises Vtrl::CFileException.
    virtual bool IsDocumentFile(const Vtrl::CUnicodeString& fileName) = 0;
};

} // namespace Image
