// The TIFF format object, its opened files (with the TIFF-form document) and its writer.
#include "tiff/tiffformat.h"

#include <cstring>

#include "Properties/propertysetimpl.h"
#include "Vtrl/archive.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/filesystem.h"
#include "Vtrl/memoryfile.h"
#include "common/formatsupport.h"
#include "common/metadatafill.h"
#include "common/saveparameters.h"

namespace Formats {

namespace {

// One open file. The constructor does all the work on the document record, and the methods that
// report on it read the stored result without the lock. Whatever touches libtiff's current
// directory takes the lock, selects the page and only then reads tags or decodes.
class CTiffFile final : public Image::ITiffImageFile {
public:
    // The handle is built from m_source, not from the parameter, which has been moved from by
    // then; this relies on m_source being declared before m_handle. If a check in the body raises,
    // the members already built are released by their own destructors.
    CTiffFile(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<CByteSource> source)
        : m_format(std::move(format)), m_source(std::move(source)), m_handle(m_source)
    {
        uint64_t firstIfd = 0;
        if (!ReadTiffHeader(*m_source, 0, m_structure, firstIfd)) {
            RaiseInvalidFile(GetFileName(), u"no TIFF header");
        }
        const tdir_t pages = TIFFNumberOfDirectories(m_handle.Get());
        // The upper bound keeps the cast to int32_t below from turning a huge count negative.
        if (pages < 1 || pages > static_cast<tdir_t>(INT32_MAX)) {
            RaiseInvalidFile(GetFileName(), u"no pages");
        }
        m_pageCount = static_cast<int32_t>(pages);
        // TIFFNumberOfDirectories leaves the current directory where it was: the first.
        ReadDocumentRecord();
    }

    // IImageFile
    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_source->GetName(); }
    int32_t GetPageCount() const override { return m_pageCount; }
    Vtrl::CPtr<Image::IImageInfo> GetPageInfo(int32_t index) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SelectPage(index);
        return NewInfo();
    }
    // Decoding starts from the shared handle's current directory, so the lock is held from the
    // selection until DecodeTiffPage returns.
    Vtrl::CPtr<Image::IImage> GetPage(int32_t index) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SelectPage(index);
        return DecodeTiffPage(m_handle, m_source, NewInfo());
    }
    void DecreaseResolutionOfLargePages() override {}

    // ITiffImageFile
    bool GetDocumentPages(int32_t& colorPage, int32_t& previewPage, bool& described) override
    {
        if (m_document == TDocument::None) {
            return false;
        }
        if (m_document == TDocument::Damaged) {
            RaiseInvalidFile(GetFileName(), u"damaged document record");
        }
        colorPage = m_record.ColorPage;
        previewPage = m_record.PreviewPage;
        described = m_record.Described;
        return true;
    }
    // The pointer leads into this object and is valid only as long as the file object lives. A
    // damaged record gives null here and does not raise, unlike in GetDocumentPages.
    const Image::CTiffDocumentDescription* GetDocumentDescription() const override
    {
        return m_document == TDocument::Valid && m_record.Described ? &m_record.Description : nullptr;
    }
    // The pointer is never null, so callers have to look at valid before using what it points to.
    const Image::CTiffScannerRecord* GetScannerRecord(bool& valid) const override
    {
        valid = m_document == TDocument::Valid && m_record.HasScanner;
        return &m_record.Scanner;
    }
    // Reads the stored bytes into a set of its own first, so damaged data raises before the
    // caller's set has been changed. An empty target takes over the whole set; otherwise the
    // values are set one by one by name. Without a valid record or stored properties the call does
    // nothing.
    void GetStoredProperties(IPropertySet* properties) override
    {
        Vtrl::CheckInternal(properties != nullptr);
        if (m_document != TDocument::Valid || !m_record.HasProperties) {
            return;
        }
        Vtrl::CPtr<CPropertySetImpl> stored(new CPropertySetImpl());
        try {
            Vtrl::CMemoryFile bytes(Vtrl::ViewOfBytes, m_record.Properties.data(),
                                    static_cast<int64_t>(m_record.Properties.size()), GetFileName());
            Vtrl::CArchive archive(bytes, Vtrl::CArchive::Load);
            stored->Serialize(archive);
        } catch (const Vtrl::CCheckException&) {
            RaiseInvalidFile(GetFileName(), u"damaged stored properties");
        }
        if (!properties->HasProperties()) {
            properties->CopyFrom(stored.Get());
            return;
        }
        // Into a set that holds something already: the stored values of registered classes join it.
        Vtrl::CArray<Vtrl::CUnicodeString> names;
        stored->GetPropertyNames(names);
        for (const Vtrl::CUnicodeString& name : names) {
            // Names without a value are skipped, so they cannot replace something the caller's set
            // holds.
            if (Vtrl::IObject* value = stored->GetProperty(name)) {
                properties->SetProperty(name, value);
            }
        }
    }
    // Const for callers, yet it may move the handle to another directory, which is why the mutex
    // and the handle are mutable.
    int32_t GetPageCompression(int32_t index) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SelectPage(index);
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(m_handle.Get(), TIFFTAG_COMPRESSION, &compression);
        return compression;
    }
    // A page number out of range and a page that fails its checks or decoding both give null
    // instead of an exception. The lock is not taken here because GetPage takes it, and std::mutex
    // must not be locked twice by one thread.
    Vtrl::CPtr<Image::IImage> GetColorPage(int32_t colorPage, const Vtrl::CPtr<Image::IImage>&) override
    {
        // Colour pages are stored whole: page 0 has nothing to add.
        if (colorPage < 0 || colorPage >= m_pageCount) {
            return nullptr;
        }
        try {
            return GetPage(colorPage);
        } catch (const Vtrl::CCheckException&) {
            return nullptr;
        }
    }

private:
    enum class TDocument { None, Valid, Damaged };

    // With m_mutex held.
    void SelectPage(int32_t index) const
    {
        Vtrl::CheckInternal(index >= 0 && index < m_pageCount);
        TIFF* tif = m_handle.Get();
        // Staying on the current page saves reading its directory again.
        if (TIFFCurrentDirectory(tif) == static_cast<tdir_t>(index)) {
            return;
        }
        // Drops any message kept from earlier calls, since the handle keeps only the first one and
        // would otherwise report an old cause for this failure.
        m_handle.ClearFailure();
        if (TIFFSetDirectory(tif, static_cast<tdir_t>(index)) != 1) {
            m_handle.RaiseFailure(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"damaged page directory");
        }
    }

    // The current page's information, with its metadata. With m_mutex held.
    Vtrl::CPtr<Image::IImageInfo> NewInfo() const
    {
        TIFF* tif = m_handle.Get();
        // A missing size tag leaves its zero, and CheckPageSize gets to see it before anything
        // else uses the size.
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        CheckPageSize(width, height, GetFileName());
        float x = 0;
        float y = 0;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        int32_t xDpi = 0;
        int32_t yDpi = 0;
        // Any other unit gives no absolute density, so both resolutions stay 0. For centimetres
        // the factor is 2.54: 100 dots per centimetre are 254 per inch.
        if (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) {
            const double perInch = unit == RESUNIT_INCH ? 1.0 : 2.54;
            if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1) {
                xDpi = DpiFromDensity(x, perInch);
            }
            if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1) {
                yDpi = DpiFromDensity(y, perInch);
            }
        }
        Vtrl::CPtr<Image::IMetadata> metadata = NewRootMetadata();
        SetSourceFileFormat(*metadata, Image::FileFormatIdTiff);
        // The metadata is read from the file's own structure at the offset of libtiff's current
        // directory, so the right page must have been selected before.
        FillMetadataFromIfd(m_structure, TIFFCurrentDirOffset(tif), *metadata);
        return NewPageInfo(static_cast<int32_t>(width), static_cast<int32_t>(height), xDpi, yDpi, metadata);
    }

    // The document record of the first page, with the first page current.
    void ReadDocumentRecord()
    {
        TIFF* tif = m_handle.Get();
        // libtiff makes up a field entry for an unknown tag when it meets one in a directory. No
        // entry therefore means no record, and m_document stays None.
        const TIFFField* field = TIFFFindField(tif, TiffTagDocument, TIFF_ANY);
        if (field == nullptr) {
            return;
        }
        // An unregistered tag carries the type word of the file, which need not name a member of
        // TIFFDataType: it is compared as the integer it is.
        const int type = static_cast<int>(TIFFFieldDataType(field));
        uint32_t count = 0;
        void* data = nullptr;
        // TIFFGetField is variadic, and the field entry decides which pointers it expects. Only a
        // variable field with a 32-bit count that is passed to the caller matches the two
        // arguments used below; anything else would write through the wrong types, so it counts as
        // damaged.
        if ((type != TIFF_UNDEFINED && type != TIFF_BYTE) || TIFFFieldReadCount(field) != TIFF_VARIABLE2 ||
            TIFFFieldPassCount(field) == 0) {
            m_document = TDocument::Damaged;
            return;
        }
        // The field is known but this directory does not carry it: that is no record, not a
        // damaged one.
        if (TIFFGetField(tif, TiffTagDocument, &count, &data) != 1) {
            return;
        }
        m_document =
            data != nullptr && DecodeTiffDocumentRecord(static_cast<const uint8_t*>(data), count, m_pageCount, m_record)
                ? TDocument::Valid
                : TDocument::Damaged;
    }

    // m_format and m_source never change after construction, so they are read without the lock.
    const Vtrl::CPtr<Image::IImageFileFormat> m_format;
    const Vtrl::CPtr<CByteSource> m_source;
    CTiffStructure m_structure;
    // One libtiff handle for the file: its current directory is the page being read, so every use
    // is under the lock.
    mutable std::mutex m_mutex;
    mutable CTiffHandle m_handle;
    int32_t m_pageCount = 0;
    TDocument m_document = TDocument::None;
    // Meaningful only while m_document is Valid.
    CTiffDocumentRecord m_record;
};

class CTiffWriter final : public Image::IImageFileWriter {
public:
    CTiffWriter(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener)
        : m_format(std::move(format)), m_opener(std::move(opener))
    {
    }

    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_opener->GetFileName(); }
    int32_t GetWrittenPageCount() const override { return m_pages; }

    // Each page opens the file, adds one directory and closes it again, so the file is complete
    // between pages; a page that fails leaves the file as it was before it.
    void WritePage(const Vtrl::CPtr<Image::IImage>& image,
                   const Vtrl::CPtr<Image::IImageSaveParameters>& parameters) override
    {
        Vtrl::CheckInternal(!image.IsNull());
        const Vtrl::CPtr<Image::IImageSaveParameters> used = ParametersOrDefaults(parameters);
        // Built before any file is opened or created, so an image that is refused here leaves the
        // disk alone.
        CImageRows rows(image);
        const Vtrl::CUnicodeString name = GetFileName();
        const bool append = m_pages > 0 || (used->GetAppend() && IsExistingTiff(name));
        Vtrl::CPtrOwner<Vtrl::CBaseFile> file;
        int64_t before = 0;
        if (append) {
            file.Reset(new Vtrl::CFile(name, Vtrl::FO_Read | Vtrl::FO_Write | Vtrl::FO_ShareWrite));
            before = file->GetLength();
        } else {
            file = m_opener->CreateFile();
        }
        // The handle lives inside the try block, so on failure its destructor has run, and libtiff
        // has let go of the file, before the handlers below touch it.
        try {
            CTiffHandle handle(*file, append ? "a" : "w");
            EncodeTiffPage(handle, rows, image->GetImageInfo(), *used);
            handle.Close(Image::ERR_IMAGE_INVALID_IMAGE_FILE);
            file->Close();
        } catch (...) {
            try {
                if (append) {
                    file->SetLength(before);
                    file->Close();
                } else {
                    // The file object is released before its name is removed.
                    file.Reset();
                    Vtrl::FileSystem::Remove(name);
                }
            } catch (...) {
            }
            throw;
        }
        // Reached only after the file was closed without error. A failed first page leaves the
        // count at 0, and the next attempt starts the file anew.
        ++m_pages;
    }

private:
    static bool IsExistingTiff(const Vtrl::CUnicodeString& name)
    {
        if (!Vtrl::FileSystem::AccessFile(name)) {
            return false;
        }
        const std::vector<uint8_t> header = ReadFileHeader(name, 8);
        return IsTiffHeader(header.data(), header.size());
    }

    const Vtrl::CPtr<Image::IImageFileFormat> m_format;
    const Vtrl::CPtr<Image::IBaseFileOpener> m_opener;
    int32_t m_pages = 0;
};

} // namespace

bool IsTiffHeader(const uint8_t* header, size_t size)
{
    if (size < 4) {
        return false;
    }
    // "II" marks little-endian and "MM" big-endian files, and the version number follows in that
    // byte order: 42 for classic TIFF, 43 for BigTIFF. Thus 'I' 'I' 42 0 and 'M' 'M' 0 42 are
    // accepted, while 'I' 'I' 0 42 is not.
    return (header[0] == 'I' && header[1] == 'I' && (header[2] == 42 || header[2] == 43) && header[3] == 0) ||
           (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && (header[3] == 42 || header[3] == 43));
}

CTiffFormat::CTiffFormat() : CFileFormatBase(Image::FileFormatIdTiff, u"TIFF", u"image/tiff", {u"tif", u"tiff"}, 0) {}

bool CTiffFormat::IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const
{
    const std::vector<uint8_t> header = ReadFileHeader(fileName, 8);
    return IsTiffHeader(header.data(), header.size());
}

Vtrl::CPtr<Image::IImageFileWriter> CTiffFormat::CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    Vtrl::CheckInternal(!opener.IsNull());
    return Vtrl::CPtr<Image::IImageFileWriter>(new CTiffWriter(Vtrl::CPtr<Image::IImageFileFormat>(this), opener));
}

Vtrl::CPtr<Image::IImageFile> CTiffFormat::OpenFile(const Vtrl::CUnicodeString& fileName)
{
    // The temporary returned by OpenTiffFile lives until the new pointer has been built, so the
    // object is held throughout.
    return Vtrl::CPtr<Image::IImageFile>(OpenTiffFile(fileName).Get());
}

Vtrl::CPtr<Image::ITiffImageFile> CTiffFormat::OpenTiffFile(const Vtrl::CUnicodeString& fileName)
{
    return OpenSource(OpenFileSource(fileName));
}

Vtrl::CPtr<Image::ITiffImageFile> CTiffFormat::OpenSource(const Vtrl::CPtr<CByteSource>& source)
{
    return Vtrl::CPtr<Image::ITiffImageFile>(
        new CTiffFile(Vtrl::CPtr<Image::IImageFileFormat>(static_cast<Image::ITiffImageFileFormat*>(this)), source));
}

// The header test answers false for other formats without an exception. After it the file is
// really opened, so a broken TIFF, or one with a damaged document record, raises instead of giving
// false.
bool CTiffFormat::IsDocumentFile(const Vtrl::CUnicodeString& fileName)
{
    if (!IsFileOfFormat(fileName)) {
        return false;
    }
    int32_t colorPage = -1;
    int32_t previewPage = -1;
    bool described = false;
    return OpenTiffFile(fileName)->GetDocumentPages(colorPage, previewPage, described);
}

} // namespace Formats
