// Decoding a PNG page with libpng.
//
// Black-and-white pages are decoded at once into a memory run-length page. Gray and colour pages are
// sequential pages (sequentialpage.h) over a libpng decoder, except interlaced ones: their seven passes
// need every row at once, so they are decoded at once into a mapped page.
//
// libpng reports errors by longjmp. Everything libpng may jump over is plain data: the jumps land in
// the Run... functions, whose frames hold no object with a destructor, and the C callbacks (reading,
// errors) record what went wrong in the job before they let libpng jump. Back in ordinary C++, the
// decoder raises the recorded error. Exceptions of our own code never cross a libpng frame: they
// leave between libpng calls.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "common/formatsupport.h"
#include "common/pagebuilder.h"
#include "common/sequentialpage.h"
#include "png/pngformat.h"

namespace Formats {

namespace {

// The chunk sizes libpng may allocate for the chunks it keeps (the palette, tRNS): far above any sound
// file, far below what a damaged length could ask for.
constexpr png_alloc_size_t MaxChunkBytes = 8u << 20;

enum class TRowKind {
    Bits,          // packed 1-bit rows, turned into run-length lines by the caller
    Final,         // rows libpng writes in the page's own form
    GrayIndexes,   // palette indexes mapped to darkness in place
    ColourIndexes, // palette indexes expanded to blue, green, red in place
};

// What the decoding frames and the C callbacks share.
struct CDecodeJob {
    CByteSource* Source = nullptr;
    int64_t Position = 0;
    const CPngHeader* Header = nullptr;
    TRowKind Kind = TRowKind::Final;
    Image::TImageColorType PageType = Image::ICT_Gray;
    size_t RowBytes = 0;
    // An exception of the reading callback, raised again once libpng is left.
    std::exception_ptr ReadError;
    char Message[256] = {};
};

void OnError(png_structp png, png_const_charp message)
{
    CDecodeJob* job = static_cast<CDecodeJob*>(png_get_error_ptr(png));
    std::snprintf(job->Message, sizeof job->Message, "%s", message != nullptr ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

bool ReadBytes(CDecodeJob& job, png_bytep data, size_t length) noexcept
{
    try {
        const int64_t count = static_cast<int64_t>(length);
        if (job.Source->ReadAt(job.Position, data, count) != count) {
            return false;
        }
        job.Position += count;
        return true;
    } catch (...) {
        job.ReadError = std::current_exception();
        return false;
    }
}

void OnRead(png_structp png, png_bytep data, size_t length)
{
    CDecodeJob* job = static_cast<CDecodeJob*>(png_get_io_ptr(png));
    if (!ReadBytes(*job, data, length)) {
        png_error(png, "unexpected end of the file");
    }
}

// The transforms that make libpng give rows of the job's kind.
void SetTransforms(png_structp png, const CDecodeJob& job)
{
    const CPngHeader& h = *job.Header;
    if (job.Kind == TRowKind::Bits) {
        return;
    }
    if (h.ColorType == 3) {
        png_set_packing(png);
        return;
    }
    if (h.BitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (h.BitDepth == 16) {
        png_set_scale_16(png);
    }
    const bool alpha = h.ColorType == 4 || h.ColorType == 6 || h.HasTransparentValue;
    if (h.HasTransparentValue) {
        png_set_tRNS_to_alpha(png);
    }
    if (alpha) {
        // White in the 8-bit samples of the output, no gamma: v = (c a + 255 (255 - a)) / 255.
        png_color_16 white{};
        white.red = white.green = white.blue = white.gray = 255;
        png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
    }
    if (job.PageType == Image::ICT_Gray) {
        png_set_invert_mono(png);
    } else {
        png_set_bgr(png);
    }
}

// The frames libpng jumps back to; plain data only (see the file comment).
bool RunStart(png_structp png, png_infop info, const CDecodeJob* job)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_info(png, info);
    SetTransforms(png, *job);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != job->RowBytes) {
        png_error(png, "unexpected row size");
    }
    return true;
}

bool RunRow(png_structp png, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_row(png, row, nullptr);
    return true;
}

bool RunImage(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

// One libpng decoder of one page, with its own position in the file.
class CPngDecoder final : public CRowDecoder {
public:
    CPngDecoder(Vtrl::CPtr<CByteSource> source, const CPngHeader& header)
        : m_source(std::move(source)), m_header(header)
    {
        m_job.Source = m_source.Get();
        m_job.Header = &m_header;
        m_job.PageType = header.PageColorType();
        const size_t width = static_cast<size_t>(header.Width);
        if (m_job.PageType == Image::ICT_RLE) {
            m_job.Kind = TRowKind::Bits;
            m_job.RowBytes = (width + 7) / 8;
        } else if (header.ColorType == 3) {
            m_job.Kind = m_job.PageType == Image::ICT_Gray ? TRowKind::GrayIndexes : TRowKind::ColourIndexes;
            m_job.RowBytes = width;
            for (int i = 0; i < 256; ++i) {
                m_colours[i] = header.PaletteColor(i);
                m_grays[i] = static_cast<uint8_t>(255 - m_colours[i].Red);
            }
        } else {
            m_job.Kind = TRowKind::Final;
            m_job.RowBytes = m_job.PageType == Image::ICT_Gray ? width : 3 * width;
        }
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_job, &OnError, &OnWarning);
        if (m_png != nullptr) {
            m_info = png_create_info_struct(m_png);
        }
        if (m_png == nullptr || m_info == nullptr) {
            png_destroy_read_struct(&m_png, &m_info, nullptr);
            Vtrl::GenerateCheckLastError(ENOMEM, u"libpng");
        }
        png_set_read_fn(m_png, &m_job, &OnRead);
        png_set_user_limits(m_png, Image::MaxImageSide, Image::MaxImageSide);
        png_set_chunk_malloc_max(m_png, MaxChunkBytes);
        png_set_chunk_cache_max(m_png, 1000);
        // The header reader has taken what the page needs: libpng keeps only what decoding needs, and
        // with gamma and colour chunks ignored the samples stay as they are.
        png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        if (!RunStart(m_png, m_info, &m_job)) {
            png_destroy_read_struct(&m_png, &m_info, nullptr);
            Fail();
        }
    }
    ~CPngDecoder() override { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    CPngDecoder(const CPngDecoder&) = delete;
    CPngDecoder& operator=(const CPngDecoder&) = delete;

    TRowKind Kind() const { return m_job.Kind; }
    size_t RowBytes() const { return m_job.RowBytes; }

    void ReadRow(uint8_t* out) override
    {
        if (!RunRow(m_png, out)) {
            Fail();
        }
        Finish(out);
    }

    // Every row at once (interlaced pages); FinishRow turns them into the page's form.
    void ReadImage(std::vector<png_bytep>& rows)
    {
        if (!RunImage(m_png, rows.data())) {
            Fail();
        }
    }
    void Finish(uint8_t* row) const
    {
        const size_t width = static_cast<size_t>(m_header.Width);
        if (m_job.Kind == TRowKind::GrayIndexes) {
            for (size_t x = 0; x < width; ++x) {
                row[x] = m_grays[row[x]];
            }
        } else if (m_job.Kind == TRowKind::ColourIndexes) {
            // Backwards, so that no index is overwritten before it is read.
            Image::CRGBColor* pixels = reinterpret_cast<Image::CRGBColor*>(row);
            for (size_t x = width; x-- > 0;) {
                pixels[x] = m_colours[row[x]];
            }
        }
    }

private:
    [[noreturn]] void Fail()
    {
        if (m_job.ReadError) {
            std::rethrow_exception(m_job.ReadError);
        }
        RaiseInvalidFile(m_source->GetName(), Vtrl::CUnicodeString::FromUtf8(m_job.Message));
    }

    Vtrl::CPtr<CByteSource> m_source;
    const CPngHeader m_header;
    CDecodeJob m_job;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    uint8_t m_grays[256] = {};
    Image::CRGBColor m_colours[256] = {};
};

// Gives back every line held while an interlaced page is decoded, whatever ends the decoding.
class CHeldRows {
public:
    explicit CHeldRows(CPageBuilder& page) : m_page(page) {}
    ~CHeldRows()
    {
        try {
            UnlockAll();
        } catch (...) {
        }
    }
    CHeldRows(const CHeldRows&) = delete;
    CHeldRows& operator=(const CHeldRows&) = delete;
    std::vector<png_bytep>& LockAll()
    {
        for (; m_locked < m_page.GetHeight(); ++m_locked) {
            m_rows.push_back(m_page.LockLine(m_locked));
        }
        return m_rows;
    }
    void UnlockAll()
    {
        for (; m_locked > 0; --m_locked) {
            m_page.UnlockLine(m_locked - 1);
        }
    }

private:
    CPageBuilder& m_page;
    std::vector<png_bytep> m_rows;
    int32_t m_locked = 0;
};

Vtrl::CPtr<Image::IImage> DecodeBilevel(CPngDecoder& decoder, const CPngHeader& header,
                                        const Vtrl::CPtr<Image::IImageInfo>& info)
{
    CPageBuilder page(Image::ICT_RLE, info);
    // Gray: a set bit is white; a palette of white and black: a set bit is entry 1.
    const bool onesAreBlack = header.ColorType == 3 && header.PaletteColor(1).Red == 0;
    const size_t rowBytes = decoder.RowBytes();
    if (!header.Interlaced) {
        std::vector<uint8_t> row(rowBytes);
        for (int32_t y = 0; y < header.Height; ++y) {
            decoder.ReadRow(row.data());
            page.PutBits(y, row.data(), onesAreBlack);
        }
        return page.TakeImage();
    }
    // An interlaced page is filled in seven passes: all its rows are needed at once.
    std::vector<uint8_t> bits(rowBytes * static_cast<size_t>(header.Height));
    std::vector<png_bytep> rows;
    for (int32_t y = 0; y < header.Height; ++y) {
        rows.push_back(bits.data() + static_cast<size_t>(y) * rowBytes);
    }
    decoder.ReadImage(rows);
    for (int32_t y = 0; y < header.Height; ++y) {
        page.PutBits(y, rows[static_cast<size_t>(y)], onesAreBlack);
    }
    return page.TakeImage();
}

Vtrl::CPtr<Image::IImage> DecodeInterlaced(CPngDecoder& decoder, Image::TImageColorType type,
                                           const Vtrl::CPtr<Image::IImageInfo>& info)
{
    CPageBuilder page(type, info);
    {
        CHeldRows held(page);
        std::vector<png_bytep>& rows = held.LockAll();
        decoder.ReadImage(rows);
        for (png_bytep row : rows) {
            decoder.Finish(row);
        }
        held.UnlockAll();
    }
    return page.TakeImage();
}

} // namespace

Vtrl::CPtr<Image::IImage> DecodePngPage(const Vtrl::CPtr<CByteSource>& source, const CPngHeader& header,
                                        const Vtrl::CPtr<Image::IImageInfo>& info)
{
    const Image::TImageColorType type = header.PageColorType();
    auto decoder = std::make_unique<CPngDecoder>(source, header);
    if (type == Image::ICT_RLE) {
        return DecodeBilevel(*decoder, header, info);
    }
    if (header.Interlaced) {
        return DecodeInterlaced(*decoder, type, info);
    }
    return NewSequentialPage(type, info, std::move(decoder), [source, header]() -> std::unique_ptr<CRowDecoder> {
        return std::make_unique<CPngDecoder>(source, header);
    });
}

} // namespace Formats
