// The part of Image::IImageFileFormat that every format module answers the same way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Image/imagefileformat.h"
#include "Vtrl/unicodestring.h"

namespace Formats {

// The identity of a format and the operations that follow from it: the read and write flags (0 is
// the only flag value; others answer false), the write test by file extension, the writer and opening
// by name through the image services' file opener, and new save parameters. A format derives from
// it and adds the content test, the writer and the opening.
class CFileFormatBase : public virtual Image::IImageFileFormat {
public:
    int32_t GetId() const override { return m_id; }
    Vtrl::CUnicodeString GetName() const override { return m_name; }
    void GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>& extensions) const override;
    Vtrl::CUnicodeString GetMimeType() const override { return m_mimeType; }
    bool CanRead(int32_t flags) const override { return flags == 0; }
    bool CanWrite(int32_t flags) const override { return flags == 0; }
    // True when the opener's file name ends in one of the extensions (letter case and leading dots
    // aside).
    bool CanWriteFile(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) const override;
    // CreateWriter over a file opener of the image services; an empty name is the internal error.
    Vtrl::CPtr<Image::IImageFileWriter> CreateFileWriter(const Vtrl::CUnicodeString& fileName) override;
    // OpenFile of the opener's file name.
    Vtrl::CPtr<Image::IImageFile> OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override;
    bool CanWriteColorType(Image::TImageColorType colorType) const override;
    int32_t GetPriority() const override { return m_priority; }
    Vtrl::CPtr<Image::IImageSaveParameters> CreateSaveParameters() const override;

protected:
    CFileFormatBase(int32_t id, const char16_t* name, const char16_t* mimeType,
                    std::initializer_list<const char16_t*> extensions, int32_t priority);

private:
    const int32_t m_id;
    const Vtrl::CUnicodeString m_name;
    const Vtrl::CUnicodeString m_mimeType;
    std::vector<Vtrl::CUnicodeString> m_extensions;
    const int32_t m_priority;
};

// Adds `format` to the collection of the extensions manager: the on-load step of a format module.
void AddFormatToCollection(const Vtrl::CPtr<Image::IImageFileFormat>& format);

} // namespace Formats
