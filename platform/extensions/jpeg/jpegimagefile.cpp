// The JPEG page image: a fetcher that keeps one sequential decoder, or decodes once into a mapped image.
//
// A sequential (baseline) file is decoded as its lines are asked for: the decoder runs forward,
// writing the asked band straight into the cached image's lines and passing over the rows before
// it. A band that lies behind the decoder (the cache dropped it, or lines are asked out of order)
// cannot be reached again without starting over, so the whole page is then decoded once into a
// mapped image, which serves every later band. A multi-scan (progressive) file has decoded every
// scan before its first row, so it goes to the mapped image at once. Either way no page is decoded
// more than twice, and no band costs a decode of the rows before it again.
#include "jpegimagefile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

#include "Image/imageerrors.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "common/formatsupport.h"
#include "common/metadatafill.h"
#include "common/rowconversions.h"
#include "jpegcodec.h"

namespace Jpeg {

namespace {

// Rows handed to libjpeg per call.
constexpr int32_t RowBatch = 16;

J_COLOR_SPACE OutputSpace(int32_t components)
{
    return components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_EXT_BGR : JCS_CMYK;
}

// Lines per fetch: about 260000 bytes of lines, at least 1.
int32_t FetchBandHeight(int32_t components, int32_t width)
{
    const int64_t lineBytes = components == 1 ? int64_t{width} : 3 * int64_t{width};
    return static_cast<int32_t>(std::max<int64_t>(1, 260000 / lineBytes));
}

// CMYK rows of libjpeg (YCCK files come out as CMYK too) into colour. Adobe files store the samples
// inverted (0 full ink); once turned, 0 is no ink and the common formula applies.
void CmykToColorRow(uint8_t* cmyk, Image::CRGBColor* line, int32_t width, bool adobe)
{
    if (adobe) {
        Formats::InvertBytes(cmyk, cmyk, 4 * static_cast<size_t>(width));
    }
    Formats::CmykToBgr(cmyk, 4, line, static_cast<size_t>(width));
}

class CJpegFetcher final : public Image::IGrayImageFetcher, public Image::IRGBImageFetcher {
public:
    CJpegFetcher(Vtrl::CPtr<Image::IBaseFileOpener> opener, const CJpegHeader& header,
                 Vtrl::CPtr<Image::IImageInfo> info)
        : m_opener(std::move(opener)), m_width(header.Width), m_height(header.Height), m_components(header.Components),
          m_adobe(header.Adobe), m_multiScan(header.MultiScan), m_info(std::move(info)),
          m_band(FetchBandHeight(m_components, m_width))
    {
        m_scratch.resize(static_cast<size_t>(m_width) * 4 * RowBatch);
    }

    void FetchLines(int32_t y, Image::IGrayImageWriter& writer) override { Fetch<Image::IGrayImageReader>(y, writer); }
    void FetchLines(int32_t y, Image::IRGBImageWriter& writer) override { Fetch<Image::IRGBImageReader>(y, writer); }

private:
    template <class Reader, class Writer> void Fetch(int32_t y, Writer& writer)
    {
        Vtrl::CheckInternal(y >= 0 && y < m_height);
        // A page that failed to decode fails again at once: trying anew would cost a decode of
        // every row before the failure for each band asked.
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        const int32_t first = y / m_band * m_band;
        const int32_t last = std::min(m_height, first + m_band);
        try {
            if (!m_mapped && (m_multiScan || m_sequentialDone || (m_decoder && first < m_decoder->NextRow()))) {
                DecodeIntoMappedImage<Reader>();
            }
            if (m_mapped) {
                CopyFromMappedImage<Reader>(first, last, writer);
                return;
            }
            if (!m_decoder) {
                m_decoder = StartDecoder();
            }
            // Rows before the band are decoded and dropped.
            while (m_decoder->NextRow() < first) {
                const int32_t count = std::min(RowBatch, first - m_decoder->NextRow());
                JSAMPROW rows[RowBatch];
                for (int32_t i = 0; i < count; ++i) {
                    rows[i] = m_scratch.data();
                }
                m_decoder->ReadRows(rows, count);
            }
            DecodeRows(*m_decoder, first, last, writer);
        } catch (const Vtrl::CMemoryException&) {
            // Memory may be had later; the page is not at fault.
            m_decoder.reset();
            throw;
        } catch (...) {
            // A decoder that failed is in no state to go on.
            m_decoder.reset();
            m_failure = std::current_exception();
            throw;
        }
        if (last == m_height) {
            m_decoder.reset();
            m_sequentialDone = true;
        }
    }

    std::unique_ptr<CJpegReader> StartDecoder()
    {
        auto decoder = std::make_unique<CJpegReader>(m_opener->OpenFile());
        decoder->ReadHeader();
        const jpeg_decompress_struct& info = decoder->Info();
        if (static_cast<int64_t>(info.image_width) != m_width || static_cast<int64_t>(info.image_height) != m_height ||
            info.num_components != m_components) {
            // The file changed since it was opened.
            Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, m_opener->GetFileName());
        }
        decoder->Start(OutputSpace(m_components));
        return decoder;
    }

    // Rows first..last - 1 from `decoder` (positioned at `first`) into the lines of `writer`.
    template <class Writer> void DecodeRows(CJpegReader& decoder, int32_t first, int32_t last, Writer& writer)
    {
        for (int32_t line = first; line < last; line += RowBatch) {
            const int32_t count = std::min(RowBatch, last - line);
            uint8_t* lines[RowBatch];
            JSAMPROW rows[RowBatch];
            for (int32_t i = 0; i < count; ++i) {
                lines[i] = reinterpret_cast<uint8_t*>(writer.LockLine(line + i));
                // Colour and gray rows land in the lines themselves; CMYK rows in the scratch rows.
                rows[i] = m_components == 4 ? m_scratch.data() + static_cast<size_t>(i) * m_width * 4 : lines[i];
            }
            decoder.ReadRows(rows, count);
            if (decoder.Warnings() > 0 && m_filledFrom > line) {
                m_filledFrom = line;
            }
            for (int32_t i = 0; i < count; ++i) {
                if (m_components == 1) {
                    Formats::InvertBytes(lines[i], lines[i], static_cast<size_t>(m_width));
                } else if (m_components == 4) {
                    CmykToColorRow(rows[i], reinterpret_cast<Image::CRGBColor*>(lines[i]), m_width, m_adobe);
                }
                if (line + i >= m_filledFrom) {
                    writer.MarkWriter(line + i);
                }
                writer.UnlockLine(line + i);
            }
        }
    }

    template <class Reader> void DecodeIntoMappedImage()
    {
        using Writer = std::conditional_t<std::is_same_v<Reader, Image::IGrayImageReader>, Image::IGrayImageWriter,
                                          Image::IRGBImageWriter>;
        m_decoder.reset();
        // The decoder first: a multi-scan file that exceeds the limits fails before the mapped
        // image's file is made.
        std::unique_ptr<CJpegReader> decoder = StartDecoder();
        Vtrl::CPtr<Image::IImageServices> services = Formats::Services();
        Vtrl::CPtr<Image::IImage> mapped =
            m_components == 1 ? services->CreateMappedGrayImage(m_info, 1) : services->CreateMappedRGBImage(m_info, 1);
        {
            Vtrl::CPtr<Image::IImageWriter> writer = mapped->CreateWriter();
            auto* typed = dynamic_cast<Writer*>(writer.Get());
            Vtrl::CheckInternal(typed != nullptr);
            m_filledFrom = INT32_MAX;
            CMarkIgnored<Writer> target(*typed);
            DecodeRows(*decoder, 0, m_height, target);
        }
        Vtrl::CPtr<Image::IImageReader> reader = mapped->CreateReader();
        Vtrl::CheckInternal(dynamic_cast<Reader*>(reader.Get()) != nullptr);
        m_mappedReader = reader;
        m_mapped = mapped;
    }

    template <class Reader, class Writer> void CopyFromMappedImage(int32_t first, int32_t last, Writer& writer)
    {
        auto* reader = dynamic_cast<Reader*>(m_mappedReader.Get());
        const size_t bytes = static_cast<size_t>(m_width) * (m_components == 1 ? 1 : 3);
        for (int32_t line = first; line < last; ++line) {
            const auto* from = reinterpret_cast<const uint8_t*>(reader->LockLine(line));
            std::memcpy(writer.LockLine(line), from, bytes);
            reader->UnlockLine(line);
            if (line >= m_filledFrom) {
                writer.MarkWriter(line);
            }
            writer.UnlockLine(line);
        }
    }

    // A writer of a mapped image that keeps no mark: the mark is kept here and given to the cached
    // image's lines when they are copied.
    template <class Writer> class CMarkIgnored {
    public:
        explicit CMarkIgnored(Writer& writer) : m_writer(writer) {}
        auto* LockLine(int32_t y) { return m_writer.LockLine(y); }
        void UnlockLine(int32_t y) { m_writer.UnlockLine(y); }
        void MarkWriter(int32_t /*y*/) {}

    private:
        Writer& m_writer;
    };

    Vtrl::CPtr<Image::IBaseFileOpener> m_opener;
    int32_t m_width;
    int32_t m_height;
    int32_t m_components;
    bool m_adobe;
    bool m_multiScan;
    Vtrl::CPtr<Image::IImageInfo> m_info;
    int32_t m_band;
    std::vector<uint8_t> m_scratch;
    std::unique_ptr<CJpegReader> m_decoder;
    bool m_sequentialDone = false;
    Vtrl::CPtr<Image::IImage> m_mapped;
    Vtrl::CPtr<Image::IImageReader> m_mappedReader;
    // Lines from here on were filled in by libjpeg (corrupt data or a file that ends early).
    int32_t m_filledFrom = INT32_MAX;
    std::exception_ptr m_failure;
};

// The resolution of the EXIF tags 282 or 283 with 296 (2 inches, the default, or 3 centimetres); 0
// when missing or of another unit.
int32_t ExifResolution(const Vtrl::CPtr<Image::IMetadata>& metadata, int32_t tag)
{
    Vtrl::CPtr<Image::IMetadataEntry> entry = metadata->GetEntry(Formats::ImageTagPath(tag));
    Vtrl::rational value;
    if (!entry || !entry->GetRational(value)) {
        return 0;
    }
    int64_t unit = 2;
    Formats::GetIntegerEntry(metadata, Formats::ImageTagPath(296), unit);
    return unit == 2 || unit == 3 ? Formats::DpiFromDensity(value.ToDouble(), unit == 3 ? 2.54 : 1.0) : 0;
}

// A new root holding a copy of `source`: every page information gets a tree of its own.
Vtrl::CPtr<Image::IMetadata> CopyMetadata(const Vtrl::CPtr<Image::IMetadata>& source)
{
    Vtrl::CPtr<Image::IMetadata> root = Formats::NewRootMetadata();
    root->CopyFrom(source.Get());
    return root;
}

} // namespace

CJpegHeader ReadJpegHeader(const Vtrl::CPtr<Image::IBaseFileOpener>& opener)
{
    Vtrl::CheckInternal(!opener.IsNull());
    const Vtrl::CUnicodeString name = opener->GetFileName();
    CJpegReader reader(opener->OpenFile());
    reader.SaveAppOneMarkers();
    reader.ReadHeader();
    const jpeg_decompress_struct& info = reader.Info();

    CJpegHeader header;
    Formats::CheckPageSize(info.image_width, info.image_height, name);
    header.Width = static_cast<int32_t>(info.image_width);
    header.Height = static_cast<int32_t>(info.image_height);
    header.Components = info.num_components;
    const J_COLOR_SPACE space = info.jpeg_color_space;
    const bool known = (header.Components == 1 && space == JCS_GRAYSCALE) ||
                       (header.Components == 3 && (space == JCS_YCbCr || space == JCS_RGB)) ||
                       (header.Components == 4 && (space == JCS_CMYK || space == JCS_YCCK));
    if (!known) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, name);
    }
    // Huffman codes take at least one bit for every block of a component (its DC code): a file
    // far too short for the size it claims is damaged, and is refused before any row is made.
    if (!info.arith_code) {
        int64_t blocks = 0;
        for (int i = 0; i < info.num_components; ++i) {
            const jpeg_component_info& c = info.comp_info[i];
            blocks = std::max<int64_t>(blocks, int64_t{c.width_in_blocks} * c.height_in_blocks);
        }
        if (reader.FileLength() * 8 < blocks) {
            Formats::RaiseInvalidFile(name, u"too short for its size");
        }
    }
    header.Adobe = info.saw_Adobe_marker != 0;
    header.MultiScan = reader.HasMultipleScans();

    header.Metadata = Formats::NewRootMetadata();
    Formats::SetSourceFileFormat(*header.Metadata, Image::FileFormatIdJpeg);
    static constexpr uint8_t ExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= sizeof(ExifSignature) &&
            std::memcmp(marker->data, ExifSignature, sizeof(ExifSignature)) == 0) {
            Formats::FillMetadataFromExif(marker->data, marker->data_length, *header.Metadata);
            break; // the first EXIF segment
        }
    }

    if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2) && info.X_density > 0 &&
        info.Y_density > 0) {
        const double unitsPerInch = info.density_unit == 1 ? 1.0 : 2.54;
        header.XResolutionDpi = Formats::DpiFromDensity(info.X_density, unitsPerInch);
        header.YResolutionDpi = Formats::DpiFromDensity(info.Y_density, unitsPerInch);
    } else {
        header.XResolutionDpi = ExifResolution(header.Metadata, 282);
        header.YResolutionDpi = ExifResolution(header.Metadata, 283);
    }
    return header;
}

CJpegImageFile::CJpegImageFile(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener,
                               CJpegHeader header)
    : m_format(std::move(format)), m_opener(std::move(opener)), m_header(std::move(header))
{
}

Vtrl::CPtr<Image::IImageInfo> CJpegImageFile::GetPageInfo(int32_t index)
{
    Vtrl::CheckInternal(index == 0);
    return Formats::NewPageInfo(m_header.Width, m_header.Height, m_header.XResolutionDpi, m_header.YResolutionDpi,
                                CopyMetadata(m_header.Metadata));
}

Vtrl::CPtr<Image::IImage> CJpegImageFile::GetPage(int32_t index)
{
    Vtrl::CheckInternal(index == 0);
    Vtrl::CPtr<Image::IImageInfo> info = GetPageInfo(0);
    Vtrl::CPtr<CJpegFetcher> fetcher(new CJpegFetcher(m_opener, m_header, info));
    Vtrl::CPtr<Image::IImageServices> services = Formats::Services();
    if (m_header.Components == 1) {
        return services->CreateCachedGrayImage(info, Vtrl::CPtr<Image::IGrayImageFetcher>(fetcher.Get()));
    }
    return services->CreateCachedRGBImage(info, Vtrl::CPtr<Image::IRGBImageFetcher>(fetcher.Get()));
}

} // namespace Jpeg
