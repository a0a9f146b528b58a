// Image::IImageFileFormat: one image file format of an extension module, with its identity, its tests and its
// readers and writers.
//
// The library itself decodes no file format. Format modules (extension modules loaded from the
// library's folder, see extensionsmanager.h) add their formats to the process-wide collection
// (fileformats.h); the image services choose among them by file extension and content when a file is
// opened or written (IImageServices::OpenImageFile, CreateImageFileWriter).
#pragma once

#include <cstdint>

#include "Image/fileopener.h"
#include "Image/imagefile.h"
#include "Image/imagefilewriter.h"
#include "Vtrl/array.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// Format ids the library relies on. Every other id belongs to the module that defines the format;
// ids are unique across all modules and are stored in metadata ("img/sourceFileFormat").
inline constexpr int32_t FileFormatIdBmp = 1;   // implements IBmpImageFileFormat (bmpformat.h)
inline constexpr int32_t FileFormatIdPdf = 8;   // implements IPdfImageFileFormat (pdfformat.h)
inline constexpr int32_t FileFormatIdTiff = 10; // implements ITiffImageFileFormat (tiffformat.h)

// Ids of the formats of this project's own modules; the library does not rely on them, but files
// and metadata store them, so they never change.
inline constexpr int32_t FileFormatIdJpeg = 4; // lumivex-format-jpeg.so

// Ids 0 to 14 whose bit is set here are never chosen for writing: 3, 8, 12, 13 and 14.
inline constexpr uint32_t WriteRefusedFileFormatIds = 0x7108;

// Whether the image services refuse to write files of the format with this id.
constexpr bool IsWriteRefusedFileFormatId(int32_t id)
{
    return id >= 0 && id <= 14 && ((WriteRefusedFileFormatIds >> id) & 1u) != 0;
}

// One file format. Format objects live in the collection until the library unloads and are used
// from any thread once loading is over, so their operations must not change shared state without
// a lock of their own. Errors: damaged content raises ERR_IMAGE_INVALID_IMAGE_FILE with the file
// name; file failures raise Vtrl::CFileException; programming errors (null arguments, bad indexes)
// the internal error.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IImageFileFormat : public virtual Vtrl::IObject {
public:
    // 0: The format id, unique in the collection (see the constants above).
    virtual int32_t GetId() const = 0;
    // 1: A short name for people, such as "TIFF" or "JPEG 2000".
    virtual Vtrl::CUnicodeString GetName() const = 0;
    // 2: Appends the file-name extensions of the format to `extensions`, the usual one first, each
    // with or without leading dots ("tif", ".tiff"); matching ignores the dots and the letter case.
    virtual void GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>& extensions) const = 0;
    // 3: The media type of the format, such as "image/tiff"; empty when it has none.
    virtual Vtrl::CUnicodeString GetMimeType() const = 0;
    // 4: Whether the format reads files and so takes part in the choice of a format for reading.
    // `flags` is 0; other values are reserved and answer false.
    virtual bool CanRead(int32_t flags) const = 0;
    // 5: Whether the format writes files; `flags` as for CanRead.
    virtual bool CanWrite(int32_t flags) const = 0;
    // 6: Whether the format accepts writing the file of `opener` (judged from its name: an extension
    // the format does not write is refused). The file need not exist and is not touched.
    virtual bool CanWriteFile(const Vtrl::CPtr<IBaseFileOpener>& opener) const = 0;
    // 7: Whether the file's content is of this format. It reads only the few header bytes that
    // identify the format, never the whole file. A missing or unreadable file raises
    // Vtrl::CFileException; content of another format answers false.
    virtual bool IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const = 0;
    // 8: A new writer for the file of `opener`, owned by the caller. The file is created or emptied
    // when the first page is written (IBaseFileOpener::CreateFile), unless the save parameters ask to
    // append to it.
    virtual Vtrl::CPtr<IImageFileWriter> CreateWriter(const Vtrl::CPtr<IBaseFileOpener>& opener) = 0;
    // 9: Opens `fileName` for reading; a new object owned by the caller. Content that is not of this
    // format, or damaged, raises ERR_IMAGE_INVALID_IMAGE_FILE with the name.
    virtual Vtrl::CPtr<IImageFile> OpenFile(const Vtrl::CUnicodeString& fileName) = 0;
    // 10: CreateWriter for a file name (an empty name is the internal error).
    virtual Vtrl::CPtr<IImageFileWriter> CreateFileWriter(const Vtrl::CUnicodeString& fileName) = 0;
    // 11: OpenFile through an opener, for files that are reached only through one.
    virtual Vtrl::CPtr<IImageFile> OpenFileFromOpener(const Vtrl::CPtr<IBaseFileOpener>& opener) = 0;
    // 12: Whether the writer stores pages of `colorType` (ICT_RLE, ICT_Gray, ICT_RGB) without
    // converting them to another colour type.
    virtual bool CanWriteColorType(TImageColorType colorType) const = 0;
    // 13: The priority: the collection keeps formats in descending priority, and among formats that
    // recognise one file's content the first wins.
    virtual int32_t GetPriority() const = 0;
    // 14: Whether one file of the format may hold more than one page.
    virtual bool SupportsMultiplePages() const = 0;
    // 15: New save parameters with the format's defaults, owned by the caller.
    virtual Vtrl::CPtr<IImageSaveParameters> CreateSaveParameters() const = 0;
};

} // namespace Image
