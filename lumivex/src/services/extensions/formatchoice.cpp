// The file-format choice.
#include "services/extensions/formatchoice.h"

#include "Image/imageerrors.h"
#include "Image/pdfformat.h"
#include "Vtrl/array.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"
#include "startup/settings.h"

namespace Image {
namespace {

// The result is a view into the caller's string and is valid only while that string lives. "..PDF"
// gives "PDF"; "." gives an empty view through the npos branch, because substr(npos) would throw.
std::u16string_view WithoutLeadingDots(std::u16string_view extension)
{
    const size_t first = extension.find_first_not_of(u'.');
    return first == std::u16string_view::npos ? std::u16string_view() : extension.substr(first);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // The sizes are equal here, so one index serves both views. Folding goes one UTF-16 unit at a
    // time.
    for (size_t i = 0; i < a.size(); ++i) {
        if (Vtrl::ToUpperUnit(a[i]) != Vtrl::ToUpperUnit(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether one of the format's extensions is `extension` (already without leading dots).
bool ListsExtension(const IImageFileFormat& format, std::u16string_view extension)
{
    // This keeps a name without an extension out of the first pass, so only its content can choose
    // the format.
    if (extension.empty()) {
        return false;
    }
    Vtrl::CArray<Vtrl::CUnicodeString> listed;
    format.GetExtensions(listed);
    for (const Vtrl::CUnicodeString& candidate : listed) {
        const std::u16string_view bare = WithoutLeadingDots(candidate.View());
        if (!bare.empty() && EqualsNoCase(bare, extension)) {
            return true;
        }
    }
    return false;
}

// The two passes shared by reading and writing: `takesPart` says whether a format is considered,
// `accepts` is its test of the file.
template <class TakesPart, class Accepts>
Vtrl::CPtr<IImageFileFormat> ChooseFormat(const IFileFormats& formats, const Vtrl::CUnicodeString& fileName,
                                          TakesPart takesPart, Accepts accepts)
{
    const Vtrl::CUnicodeString extension = Vtrl::FileSystem::GetExt(fileName);
    // A view into `extension`, which therefore has to stay a named local until the first loop
    // ends.
    const std::u16string_view bare = WithoutLeadingDots(extension.View());
    for (int32_t i = 0; i < formats.GetCount(); ++i) {
        Vtrl::CPtr<IImageFileFormat> format = formats.GetAt(i);
        // The order matters: `accepts` may read the file, so it is asked last and only of formats
        // that list the extension. With A at priority 30 and B at 20, where only B lists the
        // extension and both accept, B is returned.
        if (takesPart(*format) && ListsExtension(*format, bare) && accepts(*format)) {
            return format;
        }
    }
    for (int32_t i = 0; i < formats.GetCount(); ++i) {
        Vtrl::CPtr<IImageFileFormat> format = formats.GetAt(i);
        // A format that refused in the first loop is asked again here, so `accepts` can run twice
        // on one format and should not depend on being called once.
        if (takesPart(*format) && accepts(*format)) {
            return format;
        }
    }
    return nullptr;
}

} // namespace

Vtrl::CPtr<IImageFileFormat> FindFormatForReading(const IFileFormats* formats, const Vtrl::CUnicodeString& fileName)
{
    Vtrl::CheckInternal(formats != nullptr);
    return ChooseFormat(
        *formats, fileName, [](const IImageFileFormat& format) { return format.CanRead(0); },
        [&](const IImageFileFormat& format) { return format.IsFileOfFormat(fileName); });
}

Vtrl::CPtr<IImageFileFormat> FindFormatForWriting(const IFileFormats* formats,
                                                  const Vtrl::CPtr<IBaseFileOpener>& opener)
{
    Vtrl::CheckInternal(formats != nullptr && !opener.IsNull());
    // PDF formats are not filtered here, so the result can be one; a caller that goes on to create
    // a writer has to test for it.
    return ChooseFormat(
        *formats, opener->GetFileName(),
        [](const IImageFileFormat& format) { return !IsWriteRefusedFileFormatId(format.GetId()); },
        [&](const IImageFileFormat& format) { return format.CanWriteFile(opener); });
}

Vtrl::CPtr<IImageFile> OpenImageFileWithFormats(const IFileFormats* formats, const Vtrl::CUnicodeString& fileName,
                                                int32_t pdfParameter)
{
    Vtrl::CPtr<IImageFileFormat> format = FindFormatForReading(formats, fileName);
    if (format.IsNull()) {
        // GenerateCheck raises and does not come back, which is why `format` is used below without
        // another test.
        Vtrl::GenerateCheck(ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT, fileName);
    }
    Vtrl::CPtr<IImageFile> file;
    // The interface decides, not the format's id, so a format takes this branch by implementing
    // IPdfImageFileFormat.
    if (auto* pdf = dynamic_cast<IPdfImageFileFormat*>(format.Get())) {
        file = pdf->OpenPdfFile(fileName, pdfParameter);
        Vtrl::CheckInternal(!file.IsNull());
        // The setting is read at each opening, so a change affects files opened later, not those
        // already open.
        if (Settings::DecreaseResolutionOnLargePdf.Get()) {
            file->DecreaseResolutionOfLargePages();
        }
    } else {
        file = format->OpenFile(fileName);
        Vtrl::CheckInternal(!file.IsNull());
    }
    return file;
}

Vtrl::CPtr<IImageFileWriter> CreateImageFileWriterWithFormats(const IFileFormats* formats,
                                                              const Vtrl::CPtr<IBaseFileOpener>& opener,
                                                              int32_t formatId)
{
    Vtrl::CheckInternal(formats != nullptr && !opener.IsNull());
    const Vtrl::CUnicodeString fileName = opener->GetFileName();
    if (IsWriteRefusedFileFormatId(formatId)) {
        Vtrl::GenerateCheck(ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT, fileName);
    }
    // FindById gives null for an unknown id, which then ends in the same error as a search that
    // finds nothing.
    Vtrl::CPtr<IImageFileFormat> format =
        formatId != 0 ? formats->FindById(formatId) : FindFormatForWriting(formats, opener);
    // The search is not resumed after a PDF format: if one is the first to accept the name, the
    // call fails even when a later format would also accept it.
    if (format.IsNull() || dynamic_cast<IPdfImageFileFormat*>(format.Get()) != nullptr) {
        Vtrl::GenerateCheck(ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT, fileName);
    }
    Vtrl::CPtr<IImageFileWriter> writer = format->CreateWriter(opener);
    Vtrl::CheckInternal(!writer.IsNull());
    return writer;
}

} // namespace Image
