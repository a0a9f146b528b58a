// The PNG format object, its opened files and its writer.
#include "png/pngformat.h"

#include <cstring>

#include "Vtrl/filesystem.h"
#include "common/formatsupport.h"
#include "common/metadatafill.h"
#include "common/saveparameters.h"

namespace Formats {

namespace {

// The high first byte and the CR LF and lone LF pairs are the PNG standard's signature; they show
// up a file damaged by a text-mode transfer.
constexpr uint8_t Signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Parses the header once, when the file is opened, so a damaged header makes opening fail. Page
// info and pixels are produced later from the stored header and the same source.
class CPngFile final : public Image::IImageFile {
public:
    // The header is read through m_source, as the parameter has been moved from by then. This
    // needs m_source to stay declared before m_header.
    CPngFile(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<CByteSource> source)
        : m_format(std::move(format)), m_source(std::move(source)), m_header(ReadPngHeader(*m_source))
    {
    }

    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_source->GetName(); }
    int32_t GetPageCount() const override { return 1; }
    Vtrl::CPtr<Image::IImageInfo> GetPageInfo(int32_t index) override
    {
        Vtrl::CheckInternal(index == 0);
        return NewInfo();
    }
    Vtrl::CPtr<Image::IImage> GetPage(int32_t index) override
    {
        Vtrl::CheckInternal(index == 0);
        return DecodePngPage(m_source, m_header, NewInfo());
    }
    void DecreaseResolutionOfLargePages() override {}

private:
    Vtrl::CPtr<Image::IImageInfo> NewInfo()
    {
        Vtrl::CPtr<Image::IMetadata> metadata = NewRootMetadata();
        SetSourceFileFormat(*metadata, FileFormatIdPng);
        // ExifOffset is -1 when the header walk met no usable eXIf chunk. When the read fails, the
        // page simply has no EXIF tags; opening it still works.
        if (m_header.ExifOffset >= 0) {
            std::vector<uint8_t> exif(m_header.ExifLength);
            if (m_source->ReadExactAt(m_header.ExifOffset, exif.data(), static_cast<int64_t>(exif.size()))) {
                FillMetadataFromExif(exif.data(), exif.size(), *metadata);
            }
        }
        // Both stay 0 when the file states no metric density. For example, 11811 pixels per metre
        // correspond to 300 dpi.
        int32_t horizontal = 0;
        int32_t vertical = 0;
        // Without a unit, pHYs gives only the pixel's aspect.
        if (m_header.HasDensity && m_header.DensityUnit == 1) {
            horizontal = DpiFromPixelsPerMetre(m_header.DensityX);
            vertical = DpiFromPixelsPerMetre(m_header.DensityY);
        }
        return NewPageInfo(m_header.Width, m_header.Height, horizontal, vertical, metadata);
    }

    const Vtrl::CPtr<Image::IImageFileFormat> m_format;
    const Vtrl::CPtr<CByteSource> m_source;
    const CPngHeader m_header;
};

class CPngWriter final : public Image::IImageFileWriter {
public:
    CPngWriter(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener)
        : m_format(std::move(format)), m_opener(std::move(opener))
    {
    }

    Vtrl::CPtr<Image::IImageFileFormat> GetFileFormat() const override { return m_format; }
    Vtrl::CUnicodeString GetFileName() const override { return m_opener->GetFileName(); }
    int32_t GetWrittenPageCount() const override { return m_pages; }
    void WritePage(const Vtrl::CPtr<Image::IImage>& image,
                   const Vtrl::CPtr<Image::IImageSaveParameters>& parameters) override
    {
        Vtrl::CheckInternal(!image.IsNull());
        // Tested before CreateFile, so that a refused second page does not touch the file the
        // first one was written to.
        if (m_pages > 0) {
            Vtrl::GenerateCheck(Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, GetFileName());
        }
        // EncodePngFile calls through the parameters without a null test, so it is given this
        // object and not the caller's pointer.
        const Vtrl::CPtr<Image::IImageSaveParameters> used = ParametersOrDefaults(parameters);
        Vtrl::CPtrOwner<Vtrl::CBaseFile> file = m_opener->CreateFile();
        try {
            EncodePngFile(image, used, *file);
            // Closing belongs inside the try: an error raised while closing makes the file as
            // useless as a failed write, and it is removed too.
            file->Close();
        } catch (...) {
            // A half-written file is no PNG: none is left behind.
            file.Reset();
            // A failure to remove the file is swallowed, so that the caller gets the error that
            // stopped the encoding.
            try {
                Vtrl::FileSystem::Remove(GetFileName());
            } catch (...) {
            }
            // Raises the encoding error again; the inner handler has ended by now, so this is the
            // outer exception.
            throw;
        }
        // Counted after success alone: when writing failed, the count is still 0 and the page may
        // be written again.
        ++m_pages;
    }

private:
    const Vtrl::CPtr<Image::IImageFileFormat> m_format;
    const Vtrl::CPtr<Image::IBaseFileOpener> m_opener;
    int32_t m_pages = 0;
};

} // namespace

CPngFormat::CPngFormat() : CFileFormatBase(FileFormatIdPng, u"PNG", u"image/png", {u"png"}, 0) {}

bool CPngFormat::IsFileOfFormat(const Vtrl::CUnicodeString& fileName) const
{
    const std::vector<uint8_t> header = ReadFileHeader(fileName, sizeof Signature);
    // The size is compared first, because memcmp would read past a header shorter than eight
    // bytes.
    return header.size() == sizeof Signature && std::memcmp(header.data(), Signature, sizeof Signature) == 0;
}

Vtrl::CPtr<Image::IImageFileWriter> CPngFormat::CreateWriter(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    Vtrl::CheckInternal(!opener.IsNull());
    return Vtrl::CPtr<Image::IImageFileWriter>(new CPngWriter(this, opener));
}

Vtrl::CPtr<Image::IImageFile> CPngFormat::OpenFile(const Vtrl::CUnicodeString& fileName)
{
    return OpenSource(OpenFileSource(fileName));
}

Vtrl::CPtr<Image::IImageFile> CPngFormat::OpenSource(const Vtrl::CPtr<CByteSource>& source)
{
    return Vtrl::CPtr<Image::IImageFile>(new CPngFile(this, source));
}

} // namespace Formats
