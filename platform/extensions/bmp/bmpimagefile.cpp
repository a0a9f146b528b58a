// An opened bitmap: its page image over a fetcher that reads the stored rows band by band.
//
// Uncompressed rows are read straight from the file for each band asked (a band of a bottom-up
// bitmap is one run of stored rows, in reverse). Run-length rows are decoded by a decoder that
// remembers where each row starts, so a band dropped from the cache and asked again is decoded
// again from its own first row, not from the start of the data.
#include "bmpimagefile.h"

#include <algorithm>
#include <cstring>

#include "Image/imageerrors.h"
#include "Image/imagereaders.h"
#include "Vtrl/diskfile.h"
#include "Vtrl/errors.h"
#include "Vtrl/memoryfile.h"
#include "bmprows.h"
#include "common/formatsupport.h"
#include "common/metadatafill.h"

namespace Bmp {

namespace {

// Lines per fetch: about 260000 bytes of lines (run-length lines counted at their longest), at least 1.
int32_t FetchBandHeight(Image::TImageColorType colorType, int32_t width)
{
    const int64_t lineBytes = colorType == Image::ICT_Gray  ? int64_t{width}
                              : colorType == Image::ICT_RGB ? 3 * int64_t{width}
                                                            : 4 * ((int64_t{width} + 3) / 2);
    return static_cast<int32_t>(std::max<int64_t>(1, 260000 / lineBytes));
}

class CBmpFetcher final : public Image::IGrayImageFetcher,
                          public Image::IRGBImageFetcher,
                          public Image::IRLEImageFetcher {
public:
    CBmpFetcher(std::shared_ptr<const CBmpLayout> layout, const CBmpSource& source)
        : m_layout(std::move(layout)), m_bytes(source.Bytes), m_file(source.Open()), m_converter(*m_layout),
          m_band(FetchBandHeight(m_layout->ColorType, m_layout->Width))
    {
        const CBmpLayout& l = *m_layout;
        if (l.Coding == TRowCoding::Rle8 || l.Coding == TRowCoding::Rle4) {
            m_rle = std::make_unique<CBmpRleDecoder>(l, *m_file);
            m_rowBytes = l.Width;
        } else {
            m_rowBytes = l.Stride;
        }
        m_rows.resize(static_cast<size_t>(m_rowBytes * m_band));
        m_filledIn.resize(static_cast<size_t>(m_band));
    }

    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override
    {
        Fetch(y, [&](int32_t line, const uint8_t* row, int32_t bits) {
            m_converter.ToGray(row, bits, writer.LockLine(line));
            MarkIfFilledIn(line, writer);
            writer.UnlockLine(line);
        });
    }
    void FetchLines(int32_t y, Image::IRGBImageWriter& writer) override
    {
        Fetch(y, [&](int32_t line, const uint8_t* row, int32_t bits) {
            m_converter.ToRgb(row, bits, writer.LockLine(line));
            MarkIfFilledIn(line, writer);
            writer.UnlockLine(line);
        });
    }
    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        Fetch(y, [&](int32_t line, const uint8_t* row, int32_t /*bits*/) {
            writer.EndLine(line, m_converter.ToRle(row, writer.BeginLine(line)));
            MarkIfFilledIn(line, writer);
            writer.UnlockLine(line);
        });
    }

private:
    // Reads the band of line y, then hands each line of it to `emit` (line, stored row, bits a pixel).
    template <class Emit> void Fetch(int32_t y, Emit emit)
    {
        const CBmpLayout& l = *m_layout;
        Vtrl::CheckInternal(y >= 0 && y < l.Height);
        const int32_t first = y / m_band * m_band;
        const int32_t last = std::min(l.Height, first + m_band);
        // Stored row of line i: i top-down, Height - 1 - i bottom-up.
        auto stored = [&l](int32_t line) { return l.TopDown ? line : l.Height - 1 - line; };
        int32_t bits = l.BitCount;
        if (m_rle) {
            bits = 8;
            // In stored order, so that a first pass goes forwards through the data.
            for (int32_t k = 0; k < last - first; ++k) {
                const int32_t line = l.TopDown ? first + k : last - 1 - k;
                m_filledIn[static_cast<size_t>(line - first)] = !m_rle->DecodeRow(stored(line), RowOf(line - first));
            }
        } else {
            // The band's stored rows are one run; the last stored row may lack its padding.
            const int32_t lowest = std::min(stored(first), stored(last - 1));
            const int64_t begin = int64_t{lowest} * l.Stride;
            const int64_t bytes = std::min<int64_t>(int64_t{last - first} * l.Stride, l.PixelBytes - begin);
            m_file->Seek(l.PixelOffset + begin, Vtrl::SO_Begin);
            if (m_file->Read(m_rows.data(), bytes) != bytes) {
                // The file is shorter than when it was opened.
                Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, m_file->GetName());
            }
            std::fill(m_rows.begin() + bytes, m_rows.end(), uint8_t{0});
            for (int32_t line = first; line < last; ++line) {
                emit(line, RowOf(stored(line) - lowest), bits);
            }
            return;
        }
        for (int32_t line = first; line < last; ++line) {
            emit(line, RowOf(line - first), bits);
        }
    }

    uint8_t* RowOf(int32_t index) { return m_rows.data() + int64_t{index} * m_rowBytes; }

    // Line `line` of the band just read was filled in (the run-length data ended before it was
    // complete): the page says so through its writer.
    void MarkIfFilledIn(int32_t line, Image::IImageWriter& writer)
    {
        if (m_rle && m_filledIn[static_cast<size_t>(line % m_band)]) {
            writer.MarkWriter(line);
        }
    }

    std::shared_ptr<const CBmpLayout> m_layout;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes; // keeps a packed bitmap's copy alive
    Vtrl::CPtrOwner<Vtrl::CBaseFile> m_file;
    CBmpRowConverter m_converter;
    int32_t m_band;
    int64_t m_rowBytes = 0;
    std::unique_ptr<CBmpRleDecoder> m_rle;
    std::vector<uint8_t> m_rows;
    // Per line of the band, run-length data only: whether the data ended before the line was whole.
    std::vector<bool> m_filledIn;
};

} // namespace

Vtrl::CPtrOwner<Vtrl::CBaseFile> CBmpSource::Open() const
{
    if (Bytes) {
        return Vtrl::CPtrOwner<Vtrl::CBaseFile>(
            new Vtrl::CMemoryFile(Vtrl::ViewOfBytes, Bytes->data(), static_cast<int64_t>(Bytes->size())));
    }
    return Opener->OpenFile();
}

Vtrl::CUnicodeString CBmpSource::Name() const
{
    return Bytes ? Vtrl::CUnicodeString() : Opener->GetFileName();
}

CBmpImageFile::CBmpImageFile(Vtrl::CPtr<Image::IImageFileFormat> format, CBmpSource source, const CBmpLayout& layout,
                             int32_t xResolutionDpi, int32_t yResolutionDpi)
    : m_format(std::move(format)), m_source(std::move(source)), m_layout(std::make_shared<const CBmpLayout>(layout)),
      m_xResolutionDpi(xResolutionDpi), m_yResolutionDpi(yResolutionDpi)
{
}

Vtrl::CPtr<Image::IImageInfo> CBmpImageFile::GetPageInfo(int32_t index)
{
    Vtrl::CheckInternal(index == 0);
    Vtrl::CPtr<Image::IMetadata> metadata = Formats::NewRootMetadata();
    Formats::SetSourceFileFormat(*metadata, Image::FileFormatIdBmp);
    return Formats::NewPageInfo(m_layout->Width, m_layout->Height, m_xResolutionDpi, m_yResolutionDpi, metadata);
}

Vtrl::CPtr<Image::IImage> CBmpImageFile::GetPage(int32_t index)
{
    Vtrl::CheckInternal(index == 0);
    Vtrl::CPtr<Image::IImageInfo> info = GetPageInfo(0);
    Vtrl::CPtr<CBmpFetcher> fetcher(new CBmpFetcher(m_layout, m_source));
    Vtrl::CPtr<Image::IImageServices> services = Formats::Services();
    switch (m_layout->ColorType) {
    case Image::ICT_RLE:
        return services->CreateCachedRLEImage(info, Vtrl::CPtr<Image::IRLEImageFetcher>(fetcher.Get()));
    case Image::ICT_Gray:
        return services->CreateCachedGrayImage(info, Vtrl::CPtr<Image::IGrayImageFetcher>(fetcher.Get()));
    case Image::ICT_RGB:
        return services->CreateCachedRGBImage(info, Vtrl::CPtr<Image::IRGBImageFetcher>(fetcher.Get()));
    }
    Vtrl::InternalError();
}

namespace {

// The first bytes of `file` (min(length, MaxBmpHeadBytes) of them).
std::vector<uint8_t> ReadHead(Vtrl::CBaseFile& file, int64_t length)
{
    std::vector<uint8_t> head(static_cast<size_t>(std::min(length, MaxBmpHeadBytes)));
    file.SeekToBegin();
    if (file.Read(head.data(), static_cast<int64_t>(head.size())) != static_cast<int64_t>(head.size())) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, file.GetName());
    }
    return head;
}

} // namespace

Vtrl::CPtr<Image::IImageFile> OpenBmpFile(const Vtrl::CPtr<Image::IImageFileFormat>& format,
                                          const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    Vtrl::CheckInternal(!opener.IsNull());
    Vtrl::CPtrOwner<Vtrl::CBaseFile> file = opener->OpenFile();
    const int64_t length = file->GetLength();
    const std::vector<uint8_t> head = ReadHead(*file, length);
    const CBmpLayout layout =
        ReadBmpLayout(head.data(), static_cast<int64_t>(head.size()), length, true, opener->GetFileName());
    CBmpSource source;
    source.Opener = opener;
    return Vtrl::CPtr<Image::IImageFile>(
        new CBmpImageFile(format, std::move(source), layout, layout.XResolutionDpi, layout.YResolutionDpi));
}

Vtrl::CPtr<Image::IImageFile> OpenPackedBitmap(const Vtrl::CPtr<Image::IImageFileFormat>& format, const uint8_t* dib,
                                               int64_t sizeBytes, int32_t xResolutionDpi, int32_t yResolutionDpi)
{
    Vtrl::CheckInternal(dib != nullptr && sizeBytes >= 0 && xResolutionDpi >= 0 && yResolutionDpi >= 0);
    const CBmpLayout layout = ReadBmpLayout(dib, std::min(sizeBytes, MaxBmpHeadBytes), sizeBytes, false, {});
    // The bitmap's own bytes are copied: the caller may free or change the memory once this returns.
    CBmpSource source;
    source.Bytes = std::make_shared<const std::vector<uint8_t>>(dib, dib + layout.StoredBytes);
    return Vtrl::CPtr<Image::IImageFile>(new CBmpImageFile(
        format, std::move(source), layout, xResolutionDpi > 0 ? xResolutionDpi : layout.XResolutionDpi,
        yResolutionDpi > 0 ? yResolutionDpi : layout.YResolutionDpi));
}

} // namespace Bmp
