// The common part of the format objects.
#include "common/formatbase.h"

#include "Image/extensionsmanager.h"
#include "Vtrl/filesystem.h"
#include "common/formatsupport.h"
#include "common/saveparameters.h"

namespace Formats {

namespace {

// Both sides of the extension test go through this, so ".tif" and "tif" compare equal. A text of
// dots alone becomes empty.
Vtrl::CUnicodeString WithoutLeadingDots(const Vtrl::CUnicodeString& text)
{
    int first = 0;
    while (first < text.GetLength() && text[first] == u'.') {
        ++first;
    }
    return text.Mid(first);
}

} // namespace

CFileFormatBase::CFileFormatBase(int32_t id, const char16_t* name, const char16_t* mimeType,
                                 std::initializer_list<const char16_t*> extensions, int32_t priority)
    : m_id(id), m_name(name), m_mimeType(mimeType), m_priority(priority)
{
    for (const char16_t* extension : extensions) {
        m_extensions.emplace_back(extension);
    }
}

void CFileFormatBase::GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>& extensions) const
{
    for (const Vtrl::CUnicodeString& extension : m_extensions) {
        extensions.Add(extension);
    }
}

bool CFileFormatBase::CanWriteFile(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) const
{
    // The opener is used on the next line, so a null one stops here as an internal error.
    Vtrl::CheckInternal(!opener.IsNull());
    const Vtrl::CUnicodeString extension = WithoutLeadingDots(Vtrl::FileSystem::GetExt(opener->GetFileName()));
    // Without an extension there is nothing to match, and the file is refused whatever the
    // format's own list holds.
    if (extension.IsEmpty()) {
        return false;
    }
    for (const Vtrl::CUnicodeString& own : m_extensions) {
        // For "scan.TIF" and an own extension ".tif" the texts compared are "TIF" and "tif", which
        // are equal without regard to case.
        if (WithoutLeadingDots(own).EqualsNoCase(extension)) {
            return true;
        }
    }
    return false;
}

Vtrl::CPtr<Image::IImageFileWriter> CFileFormatBase::CreateFileWriter(const Vtrl::CUnicodeString& fileName)
{
    Vtrl::CheckInternal(!fileName.IsEmpty());
    // The derived format supplies CreateWriter; only the opener is made here.
    return CreateWriter(Services()->CreateFileOpener(fileName));
}

Vtrl::CPtr<Image::IImageFile> CFileFormatBase::OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    Vtrl::CheckInternal(!opener.IsNull());
    // Only the name is passed on, so the derived OpenFile starts from the file itself and not from
    // any state of the opener.
    return OpenFile(opener->GetFileName());
}

bool CFileFormatBase::CanWriteColorType(Image::TImageColorType colorType) const
{
    // These are the three types that CImageRows can read. A format that stores fewer has to
    // override this.
    return colorType == Image::ICT_RLE || colorType == Image::ICT_Gray || colorType == Image::ICT_RGB;
}

Vtrl::CPtr<Image::IImageSaveParameters> CFileFormatBase::CreateSaveParameters() const
{
    // Each call makes a new object, so parameters set for one save do not reach another.
    return Vtrl::CPtr<Image::IImageSaveParameters>(new CSaveParameters());
}

void AddFormatToCollection(const Vtrl::CPtr<Image::IImageFileFormat>& format)
{
    // The manager is obtained by its registered name, since a module does not link the library
    // that implements it.
    const Vtrl::CPtr<Image::IExtensionsManager> manager =
        Vtrl::CreateObject<Image::IExtensionsManager>(u"Image.ExtensionsManager");
    manager->GetFileFormats()->Add(format);
}

} // namespace Formats
