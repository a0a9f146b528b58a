// The legacy single-file document, bitmap form: a bitmap file (the colour or gray page) followed by
// the tag "QV9II" at bfSize and a header block that locates the property set with the legacy
// records, the preview rows and the black-and-white run-length rows.
//
// Layout (little-endian; offsets from the start of the file): the 14-byte file header ("BM",
// bfSize = offset of the tag, bfOffBits = offset of the pixel rows), the 40-byte info header, the
// page's rows (top row first, padded to 4 bytes) at bfOffBits, the tag at bfSize, then seven int32
// read through a framework archive: version (at most 1), ColorDataOffset (= bfOffBits),
// PropertiesOffset, PreviewDataOffset, BWDataOffset and two reserved words. The property set holds
// "DocumentParams", "RleImageInfo", "ColorImageInfo" and "PreviewImageInfo" besides the document's
// own properties.
//
// The file comes from outside. A file without the tag, or whose header does not read, is not of
// this form (false, null: the TIFF form is tried next). Once the tag is there, every offset used
// must lie inside the file and every range (offset + data size, in 64 bits) inside it and inside
// its part (the page rows before the tag, the preview rows before the black-and-white rows), the
// records must be sound (legacyparams.h), all checked before anything is mapped or allocated; any
// failure, including damaged data inside the property set or the rows, raises
// ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE with the file name.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Properties/propertyset.h"
#include "Vtrl/archive.h"
#include "Vtrl/file.h"
#include "Vtrl/unicodestring.h"
#include "document/folder/componentimages.h"
#include "document/legacy/legacyparams.h"

namespace Image {

class CImageDocumentImpl;
class CDocumentFileStage;

inline constexpr char LegacyDocumentTag[5] = {'Q', 'V', '9', 'I', 'I'};

struct CLegacyDocumentHeader {
    int32_t Version = 1;
    int32_t ColorDataOffset = 0;
    int32_t PropertiesOffset = 0;
    int32_t PreviewDataOffset = 0;
    int32_t BWDataOffset = 0;
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;

    static constexpr int32_t CurrentVersion = 1;
    // The tag at `offset` (0 <= offset < length) and the header block behind it; false when the
    // tag is not there or the block does not read (a version above 1 included).
    bool LoadFromFile(Vtrl::CBaseFile& file, int64_t offset);
    // The seven words; a version above 1 is ERR_BAD_ARCHIVE_VERSION.
    void Serialize(Vtrl::CArchive& archive);
};

// What recognition read from a bitmap-form file.
struct CLegacyBitmapFile {
    CBitmapFileHeader FileHeader;
    CBitmapInfoHeader InfoHeader;
    CLegacyDocumentHeader Header;
    int64_t Length = 0;
};

// The recognition test on an open file: the bitmap headers, the tag at bfSize, the header block,
// ColorDataOffset equal to bfOffBits.
bool RecognizeLegacyBitmapFile(Vtrl::CBaseFile& file, CLegacyBitmapFile& found);
// Opens `path` and runs the recognition test; errors of opening the file propagate.
bool IsLegacyDocumentFile(const Vtrl::CUnicodeString& path);

// The records of a recognised file, their checks and the byte ranges of the parts they locate;
// the remaining properties are copied into `target`. False when the records or ranges are not
// as required.
bool ReadLegacyRecords(Vtrl::CBaseFile& file, const CLegacyBitmapFile& found, IPropertySet& target,
                       CLegacyDocumentRecords& records);
// The older archive form's variant: the property set read from the archive into `set`, the
// records taken out of it. False when they are not as required.
bool ReadLegacyRecordsFromArchive(Vtrl::CArchive& archive, IPropertySet& set, CLegacyDocumentRecords& records);
// The bitmap's info header against the page and black-and-white informations.
bool CheckLegacyBitmapHeader(const CBitmapInfoHeader& header, const IImageInfo& page, const IImageInfo& bw);

// A gray (BK_Gray) or colour (BK_Color) image mapped read-only over the rows at `offset` of the
// file, rows aligned to 4 bytes. The caller has checked that the rows lie inside the file.
Vtrl::CPtr<IImage> OpenLegacyMappedImage(const Vtrl::CUnicodeString& path, int64_t offset, int32_t width,
                                         int32_t height, int32_t resolution, int32_t kind);

// False when the file is not the bitmap form; true when the document's folder has been written.
bool ImportLegacyBitmapDocument(CImageDocumentImpl& document, const Vtrl::CUnicodeString& path, bool tiffPlanes,
                                bool tiffPage, bool downsampled);
Vtrl::CPtr<IImage> LoadLegacyBitmapDocumentImage(const Vtrl::CUnicodeString& path);
Vtrl::CPtr<IImage> LoadLegacyBitmapDocumentPreview(const Vtrl::CUnicodeString& path);
// The bitmap form, then the TIFF form.
Vtrl::CPtr<IImage> LoadLegacyDocumentImage(const Vtrl::CUnicodeString& path);
Vtrl::CPtr<IImage> LoadLegacyDocumentPreview(const Vtrl::CUnicodeString& path);

// Test-reads "converters.qvdat" of `folder`: the file error when it is missing, the archive errors
// of the record when it is damaged.
void ValidateDocumentConverters(const Vtrl::CUnicodeString& folder);

// Writes every component file of an imported document through one staged commit, in the order
// parameters, properties, metadata, converters, the gray or colour components (`page`, when
// given), the black-and-white page, the preview (when given); every other component file and
// every auxiliary file of the folder is removed with the commit. The folder is made when it does
// not exist. Then the property set and the metadata go to the document's images.
void WriteImportedDocument(CImageDocumentImpl& document, const Vtrl::CPtr<IImage>& page,
                           const Vtrl::CPtr<IImage>& bwPage, const Vtrl::CPtr<IImage>& preview);

} // namespace Image
