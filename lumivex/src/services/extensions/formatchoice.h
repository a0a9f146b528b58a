// The choice of a file format for reading and for writing a file, and the opening and writing through it.
//
// Reading: pass 1 walks the formats that read (in collection order, so by priority) and takes the
// first whose extension list holds the file's extension and whose content test accepts the file;
// a format whose extension matches but whose test refuses is left at once, its other extensions
// untried. Pass 2 takes the first reading format whose content test accepts the file. So a file
// under a wrong extension is still found by its content, and an extension match wins over a
// higher priority. Extensions match without their leading dots and without regard to letter case;
// an empty extension (none, or a name ending in a dot) matches nothing.
// Writing: the same two passes over the name's extension with the formats' write test, skipping the
// ids the library never writes (IsWriteRefusedFileFormatId); PDF is refused after the choice.
#pragma once

#include <cstdint>

#include "Image/fileformats.h"
#include "Image/fileopener.h"
#include "Image/imagefile.h"
#include "Image/imagefileformat.h"
#include "Image/imagefilewriter.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

// The format that reads `fileName`, or null. `formats` must not be null (internal error).
// Errors of the formats' content tests (a missing file) pass through.
Vtrl::CPtr<IImageFileFormat> FindFormatForReading(const IFileFormats* formats, const Vtrl::CUnicodeString& fileName);

// The format that writes the file of `opener`, chosen by its name, or null. Both must be given.
Vtrl::CPtr<IImageFileFormat> FindFormatForWriting(const IFileFormats* formats,
                                                  const Vtrl::CPtr<IBaseFileOpener>& opener);

// Opens `fileName` with the format FindFormatForReading chooses; none raises
// ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT with the name. A PDF format opens it through
// IPdfImageFileFormat::OpenPdfFile with `pdfParameter` and, when the setting
// "DecreaseResolutionOnLargePdf" is on, lowers the resolution of its large pages; no other format
// sees the parameter. The format's own errors pass through; nothing is retried with another.
Vtrl::CPtr<IImageFile> OpenImageFileWithFormats(const IFileFormats* formats, const Vtrl::CUnicodeString& fileName,
                                                int32_t pdfParameter);

// A writer for the file of `opener` from the format with id `formatId`, or, for id 0, from the format
// FindFormatForWriting chooses. A refused id (IsWriteRefusedFileFormatId), no format, or a PDF
// format raises ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT with the file name; a refused id is
// refused before any format is asked. A format chosen by id is not asked CanWriteFile.
Vtrl::CPtr<IImageFileWriter> CreateImageFileWriterWithFormats(const IFileFormats* formats,
                                                              const Vtrl::CPtr<IBaseFileOpener>& opener,
                                                              int32_t formatId);

} // namespace Image
