// Fuzz harness for opening a document folder.
//
// Input: the nine component files in their fixed order, each a little-endian uint32 length and
// that many bytes (a length beyond the input takes what remains; a file whose length is
// 0xFFFFFFFF is left out). The folder is opened and every image read, the black-and-white page
// rebuilt when it is missing, the converters, metadata and properties loaded. Damaged files must
// end in a check error or a file error, never in a crash or an internal error.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/guid.h"
#include "Vtrl/module.h"
#include "document/folder/documentfolder.h"
#include "document/folder/imagedocumentimpl.h"
#include "documentfuzzing.h"
#include "formatfuzzing.h"

namespace {

void ReadAll(const Vtrl::CPtr<Image::IImage>& image)
{
    if (!image.IsNull()) {
        FormatFuzz::ReadAllLines(image);
    }
}

Vtrl::CUnicodeString Folder()
{
    static const Vtrl::CUnicodeString root = [] {
        Vtrl::CUnicodeString name(u"docfuzz-");
        name += Vtrl::CreateGuidText();
        return Vtrl::FileSystem::Merge(Vtrl::FileSystem::GetVirtualRootDir(), name);
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        DocumentFuzz::Start();
        return true;
    }();
    (void)ready;
    const Vtrl::CUnicodeString folder = Folder();
    if (Vtrl::FileSystem::AccessDir(folder)) {
        Vtrl::FileSystem::DelTree(folder);
    }
    Vtrl::FileSystem::MakeDir(folder, true);
    size_t at = 0;
    for (const char16_t* name : Image::DocumentComponentFileNames) {
        if (size - at < 4) {
            break;
        }
        const uint32_t length = uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                                uint32_t{data[at + 3]} << 24;
        at += 4;
        if (length == 0xFFFFFFFFu) {
            continue;
        }
        const size_t taken = std::min<size_t>(length, size - at);
        std::ofstream(Vtrl::FileSystem::Merge(folder, name).ToUtf8(), std::ios::binary)
            .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(taken));
        at += taken;
    }
    try {
        const Vtrl::CPtr<Image::CImageDocumentImpl> document(new Image::CImageDocumentImpl());
        if (!document->Open(folder, false)) {
            return 0;
        }
        ReadAll(document->GetPreview());
        ReadAll(document->GetColorImage());
        ReadAll(document->GetGrayImage());
        ReadAll(document->GetBWImage());
        document->GetImageSize(Image::DCS_Host);
        Vtrl::CArray<Vtrl::CUnicodeString> names;
        document->GetPropertyNames(names);
        (void)document->RootMetadata->GetEntry(u"doc/documentTag");
    } catch (const Vtrl::CCheckException&) {
    } catch (const Vtrl::CSystemException&) {
    }
    return 0;
}
