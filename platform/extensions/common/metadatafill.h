// Filling the metadata tree of a page: the facts a format knows about its file, and the tags of TIFF
// structures (a TIFF file's image directory, or an EXIF block, which is a small TIFF structure).
//
// Tags are filed as the library's tree expects them (Image/metadata.h): descriptive tags of the image
// directory (orientation 274, make 271, model 272, resolutions, dates, texts) at "/ifd/{id=N}", every
// tag of the EXIF directory at "/ifd/exif/{id=N}" and of the GPS directory at "/ifd/gps/{id=N}". The
// TIFF field types are the metadata kinds, so values keep their types.
//
// The bytes come from outside: every offset and count is checked against the bytes before it is
// followed or anything is allocated, directories hold at most MaxIfdEntries entries, a value at most
// MaxTagValueBytes bytes, and only the EXIF and GPS directories of the image directory are followed
// (one level, each once), so no structure can make the parser loop or recurse. A damaged directory
// ends the filing of that directory; the tags filed before stay, and no error is raised: metadata is
// a by-product of reading a page and never makes a readable page unreadable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/metadata.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"
#include "common/bytesource.h"

namespace Formats {

inline constexpr int32_t MaxIfdEntries = 4096;
inline constexpr int64_t MaxTagValueBytes = 65536;

// Tag numbers the readers and writers use by name.
inline constexpr int32_t TagMake = 271;
inline constexpr int32_t TagModel = 272;
inline constexpr int32_t TagOrientation = 274;
inline constexpr int32_t TagSoftware = 305;
inline constexpr int32_t TagExifIfd = 34665;
inline constexpr int32_t TagGpsIfd = 34853;

// A new empty root ("Image.RootMetadata").
Vtrl::CPtr<Image::IMetadata> NewRootMetadata();

// Stores one integer of kind `type` (an integer TMetadataType) at `path`.
void SetIntegerEntry(Image::IMetadata& root, const Vtrl::CUnicodeString& path, int64_t value, int32_t type);
// Stores one text (MT_Ascii) at `path`.
void SetTextEntry(Image::IMetadata& root, const Vtrl::CUnicodeString& path, const Vtrl::CUnicodeString& text);
// "img/sourceFileFormat": the id of the format that read the page.
void SetSourceFileFormat(Image::IMetadata& root, int32_t formatId);

// The path of tag `tag` of the image directory: "/ifd/{id=tag}".
Vtrl::CUnicodeString ImageTagPath(int32_t tag);

// Where a TIFF structure lies: the byte order, classic or BigTIFF offsets, and the position in the
// source from which its offsets count (0 for a TIFF file, the TIFF header inside an EXIF block).
struct CTiffStructure {
    CByteSource* Source = nullptr;
    int64_t Base = 0;
    bool LittleEndian = true;
    bool BigTiff = false;
};

// Reads the TIFF header at `base` ("II*\0", "MM\0*", or the BigTIFF forms): false when there is none.
// On success `structure` describes it and `firstIfd` is the offset of the first directory.
bool ReadTiffHeader(CByteSource& source, int64_t base, CTiffStructure& structure, uint64_t& firstIfd);

// Files the tags of the image directory at `ifdOffset` of `structure`, then those of its EXIF and GPS
// directories, into `root`.
void FillMetadataFromIfd(const CTiffStructure& structure, uint64_t ifdOffset, Image::IMetadata& root);

// Files the tags of an EXIF block (the payload of a JPEG APP1 segment or of a PNG eXIf chunk): an
// optional "Exif\0\0" prefix, then a TIFF header and the first directory. Anything else is ignored.
void FillMetadataFromExif(const uint8_t* data, size_t size, Image::IMetadata& root);

// The integer of the entry at `path` when it holds one.
bool GetIntegerEntry(const Vtrl::CPtr<Image::IMetadata>& root, const Vtrl::CUnicodeString& path, int64_t& value);
// The first text of the entry at `path` when it holds one.
bool GetTextEntry(const Vtrl::CPtr<Image::IMetadata>& root, const Vtrl::CUnicodeString& path,
                  Vtrl::CUnicodeString& text);

} // namespace Formats
