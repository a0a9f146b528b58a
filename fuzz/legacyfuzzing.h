// Shared parts of the legacy document harnesses: the modules, the input file, reading an image
// through, and the import into a temporary folder reopened as any folder.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "Image/fileformats.h"
#include "Image/image.h"
#include "Image/imagefileformat.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/module.h"
#include "document/folder/imagedocumentimpl.h"
#include "formatfuzzing.h"
#include "services/doors.h"
#include "tiff/tiffformat.h"

namespace LegacyFuzz {

// Call this before a document is created or a file is written. The work sits in the initializer of
// a function-local static, so it runs once per process and later fuzz inputs skip it.
inline void Initialize()
{
    static const bool ready = [] {
        Vtrl::InitializeModules();
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(PROPERTIES_MODULE));
        Vtrl::LoadModule(Vtrl::CUnicodeString::FromUtf8(TRANSFORMER_MODULE));
        const Vtrl::CPtr<Image::IImageServices> services =
            Vtrl::CreateObject<Image::IImageServices>(u"Image.ImageServices");
        // The lookup by id keeps a second TIFF format from being added when the modules have
        // already registered one.
        if (services->GetFileFormats()->FindById(Image::FileFormatIdTiff).IsNull()) {
            services->GetFileFormats()->Add(Vtrl::CPtr<Image::IImageFileFormat>(new Formats::CTiffFormat()));
        }
        return true;
    }();
    (void)ready;
}

// Returns the path for callers that open the input by name. The local file object is destroyed on
// return, before they do so.
inline Vtrl::CUnicodeString WriteInput(const char16_t* name, const uint8_t* data, size_t size)
{
    const Vtrl::CUnicodeString path = Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), name);
    Vtrl::CFile file(path, Vtrl::FO_Create | Vtrl::FO_Read | Vtrl::FO_Write);
    // An empty input skips the write, as `data` may then be null, but the file is still created.
    if (size > 0) {
        file.Write(data, static_cast<int64_t>(size));
    }
    return path;
}

// A null image is accepted and skipped, so a document may lack a plane or preview.
inline void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    if (!image.IsNull()) {
        FormatFuzz::ReadAllLines(image);
    }
}

inline void ReadDocument(Image::CImageDocumentImpl& document)
{
    ReadAll(document.GetBWImage());
    ReadAll(document.GetColorImage());
    ReadAll(document.GetPreview());
    // The size is discarded; the call is made only to run its code on the loaded document.
    document.GetImageSize(Image::DocumentHostSystem);
}

// Imports `path` into a new temporary folder and reads the reopened folder through.
inline void ImportAndReopen(const Vtrl::CUnicodeString& path)
{
    // Check and file errors end the run quietly; any other exception leaves the function and
    // reaches the fuzzer.
    try {
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        if (!document->ImportLegacyFile(path, Vtrl::CUnicodeString(), 0)) {
            return;
        }
        ReadDocument(*document);
        const Vtrl::CPtr<Image::CImageDocumentImpl> reopened(new Image::CImageDocumentImpl());
        // `document` stays in scope while its folder is reopened and read, since the folder is
        // temporary. A false result aborts, which the handlers below cannot swallow.
        if (!reopened->Open(document->GetFolder(), false)) {
            std::abort();
        }
        ReadDocument(*reopened);
    } catch (const Vtrl::CCheckException&) {
    } catch (const Vtrl::CFileException&) {
    }
}

} // namespace LegacyFuzz
