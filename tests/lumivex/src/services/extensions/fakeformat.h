// In-process file formats for the tests of the collection and the format choice: each answers from a
// small description and counts the calls it receives.
#pragma once

#include <string>
#include <vector>

#include "Image/imagefileformat.h"
#include "Image/pdfformat.h"
#include "Vtrl/errors.h"
#include "Vtrl/filesystem.h"

namespace ExtensionsTest {

// Lets tests check both what a format choice returns and how it got there, without real image
// files. A fake format answers from a description fixed at construction and raises its counters as
// it is called; they are mutable because const queries count too. The files it opens write into a
// record kept inside that format, so a test reads the result from the format. The PDF variant
// keeps the same matching and adds a second way to open.
struct CFormatCalls {
    int GetId = 0;
    int GetExtensions = 0;
    int CanRead = 0;
    int CanWriteFile = 0;
    int IsFileOfFormat = 0;
    int CreateWriter = 0;
    int OpenFile = 0;
    int OpenPdfFile = 0;
    // A new counter must be added to this sum as well, since tests that expect 0 calls see only
    // what is summed here.
    int Total() const
    {
        return GetId + GetExtensions + CanRead + CanWriteFile + IsFileOfFormat + CreateWriter + OpenFile + OpenPdfFile;
    }
};

// What an opened fake file was asked.
struct CFileCalls {
    int DecreaseResolution = 0;
    // Stays at -1 until OpenPdfFile overwrites it, so -1 tells a test that the parameter never
    // arrived.
    int PdfParameter = -1;
};

class CFakeImageFile : public Image::IImageFile {
public:
    CFakeImageFile(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CUnicodeString name, CFileCalls* calls)
        : m_format(std::move(format)), m_name(std::move(name)), m_calls(calls)
    {
    }
    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_name; }
    int32_t GetPageCount() const override { return 1; }
    // The single page reported by GetPageCount has nothing behind it: both page getters return
    // null, so this file suits tests that stop at opening.
    Vtrl::CPtr<Image::IImageInfo> GetPageInfo(int32_t) override { return nullptr; }
    Vtrl::CPtr<Image::IImage> GetPage(int32_t) override { return nullptr; }
    void DecreaseResolutionOfLargePages() override { ++m_calls->DecreaseResolution; }

private:
    const Vtrl::CPtr<Image::IImageFileFormat> m_format;
    const Vtrl::CUnicodeString m_name;
    // Not owned. It points at the FileCalls of the format that opened the file, so that format
    // must outlive the last use of the file.
    CFileCalls* const m_calls;
};

class CFakeWriter : public Image::IImageFileWriter {
public:
    CFakeWriter(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CUnicodeString name)
        : m_format(std::move(format)), m_name(std::move(name))
    {
    }
    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_name; }
    int32_t GetWrittenPageCount() const override { return 0; }
    // Drops the page, and GetWrittenPageCount stays at 0 afterwards.
    void WritePage(const Vtrl::CPtr<Image::IImage>&, const Vtrl::CPtr<Image::IImageSaveParameters>&) override {}

private:
    const Vtrl::CPtr<Image::IImageFileFormat> m_format;
    const Vtrl::CUnicodeString m_name;
};

// Reads a file when its name (without folder and extension) holds `contentTag`: the file names of
// the tests stand for their content. Writes names whose extension is one of its own.
class CFakeFormat : public virtual Image::IImageFileFormat {
public:
    // Tests fill this with designated initializers, which must follow the declaration order, so
    // moving a field breaks them. Fields left out keep their defaults, such as priority 0 and
    // Reads true.
    struct CDescription {
        int32_t Id = 0;
        int32_t Priority = 0;
        std::vector<std::u16string> Extensions;
        std::u16string ContentTag;
        bool Reads = true;
        std::u16string Name;
    };
    explicit CFakeFormat(CDescription description) : m_description(std::move(description)) {}

    int32_t GetId() const override
    {
        ++Calls.GetId;
        return m_description.Id;
    }
    Vtrl::CUnicodeString GetName() const override { return m_description.Name; }
    void GetExtensions(Vtrl::CArray<Vtrl::CUnicodeString>& extensions) const override
    {
        ++Calls.GetExtensions;
        for (const std::u16string& extension : m_description.Extensions) {
            extensions.Add(extension);
        }
    }
    Vtrl::CUnicodeString GetMimeType() const override { return {}; }
    // Any flags other than 0 give false, even for a format that reads.
    bool CanRead(int32_t flags) const override
    {
        ++Calls.CanRead;
        return flags == 0 && m_description.Reads;
    }
    bool CanWrite(int32_t) const override { return true; }
    bool CanWriteFile(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) const override
    {
        ++Calls.CanWriteFile;
        std::u16string extension = Vtrl::FileSystem::GetExt(opener->GetFileName()).Std();
        // Strips leading dots: "..png" becomes "png". When there are only dots or nothing, the
        // search gives npos and the erase clears the whole string.
        extension.erase(0, extension.find_first_not_of(u'.'));
        for (std::u16string own : m_description.Extensions) {
            own.erase(0, own.find_first_not_of(u'.'));
            // The emptiness check keeps a listed "." or "" from matching a name without an
            // extension.
            if (!own.empty() && Vtrl::CUnicodeString(own).EqualsNoCase(extension)) {
                return true;
            }
        }
        return false;
    }
    bool IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const override
    {
        ++Calls.IsFileOfFormat;
        // An empty tag recognises no file. Position 0 is a match too: "pdfdata" is found at the
        // very start of "/x/pdfdata.pdf" once the folder is gone.
        return !m_description.ContentTag.empty() &&
               Vtrl::FileSystem::GetName(fileName).Find(m_description.ContentTag) >= 0;
    }
    Vtrl::CPtr<Image::IImageFileWriter> CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener) override
    {
        ++Calls.CreateWriter;
        return Vtrl::CPtr<Image::IImageFileWriter>(new CFakeWriter(this, opener->GetFileName()));
    }
    Vtrl::CPtr<Image::IImageFile> OpenFile(const Vtrl::CUnicodeString& fileName) override
    {
        ++Calls.OpenFile;
        // All files opened by one format share this record, so their counts add up.
        return Vtrl::CPtr<Image::IImageFile>(new CFakeImageFile(this, fileName, &FileCalls));
    }
    Vtrl::CPtr<Image::IImageFileWriter> CreateFileWriter(const Vtrl::CUnicodeString&) override
    {
        // Fails loudly if the code under test takes this route instead of CreateWriter.
        Vtrl::InternalError();
    }
    Vtrl::CPtr<Image::IImageFile> OpenFileFromOpener(const Vtrl::CPtr<Image::IBaseFileOpener>&) override
    {
        Vtrl::InternalError();
    }
    bool CanWriteColorType(Image::TImageColorType) const override { return true; }
    int32_t GetPriority() const override { return m_description.Priority; }
    bool SupportsMultiplePages() const override { return false; }
    Vtrl::CPtr<Image::IImageSaveParameters> CreateSaveParameters() const override { return nullptr; }

    mutable CFormatCalls Calls;
    CFileCalls FileCalls;

private:
    const CDescription m_description;
};

// OpenPdfFile has its own counter, separate from the inherited OpenFile, so a test can tell which
// of the two ways a file was opened.
class CFakePdfFormat : public CFakeFormat, public Image::IPdfImageFileFormat {
public:
    explicit CFakePdfFormat(CDescription description) : CFakeFormat(std::move(description)) {}
    int32_t GetDefaultRenderResolution() const override { return 150; }
    Vtrl::CPtr<Image::IImageFile> OpenPdfFile(const Vtrl::CUnicodeString& fileName, int32_t parameter) override
    {
        ++Calls.OpenPdfFile;
        FileCalls.PdfParameter = parameter;
        return Vtrl::CPtr<Image::IImageFile>(new CFakeImageFile(this, fileName, &FileCalls));
    }
};

} // namespace ExtensionsTest
