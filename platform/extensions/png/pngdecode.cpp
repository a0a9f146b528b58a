// Decoding a PNG page with libpng, once, straight into the page image.
//
// libpng reports errors by longjmp. Everything libpng may jump over is plain data: the jump lands in
// RunDecode, whose frame holds no object with a destructor, and the C callbacks (reading, errors)
// record what went wrong in the job before they let libpng jump. Back in ordinary C++, DecodePngPage
// raises the recorded error. Exceptions of our own code (the page image's writer) never cross a libpng
// frame: they leave RunDecode between libpng calls.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "common/formatsupport.h"
#include "common/pagebuilder.h"
#include "png/pngformat.h"

namespace Formats {

namespace {

// The chunk sizes libpng may allocate for the chunks it keeps (the palette, tRNS): far above any sound
// file, far below what a damaged length could ask for.
constexpr png_alloc_size_t MaxChunkBytes = 8u << 20;

enum class TRowKind {
    Bits,          // packed 1-bit rows, turned into run-length lines
    Final,         // rows libpng writes in the page's own form
    GrayIndexes,   // palette indexes mapped to darkness in place
    ColourIndexes, // palette indexes expanded to blue, green, red in place
};

// What the decoding frame and the C callbacks share.
struct CDecodeJob {
    CByteSource* Source = nullptr;
    int64_t Position = 0;
    const CPngHeader* Header = nullptr;
    CPageBuilder* Page = nullptr;
    TRowKind Kind = TRowKind::Final;
    bool OnesAreBlack = false;
    size_t RowBytes = 0;
    uint8_t GrayTable[256] = {};
    Image::CRGBColor ColourTable[256] = {};
    // Rows of an interlaced page, all held while libpng fills them in seven passes.
    std::vector<png_bytep> Rows;
    // The one row of a sequential page that is locked, -1 when none.
    int32_t LockedRow = -1;
    int32_t Y = 0;
    std::vector<uint8_t> BitRows;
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
void SetTransforms(png_structp png, CDecodeJob& job)
{
    const CPngHeader& h = *job.Header;
    const bool palette = h.ColorType == 3;
    if (job.Kind == TRowKind::Bits) {
        return;
    }
    if (palette) {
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
    if (job.Page->GetColorType() == Image::ICT_Gray) {
        png_set_invert_mono(png);
    } else {
        png_set_bgr(png);
    }
}

// Turns the row libpng wrote at `row` into the page's form (in place for gray and colour).
void FinishRow(CDecodeJob& job, int32_t y, uint8_t* row)
{
    const size_t width = static_cast<size_t>(job.Header->Width);
    switch (job.Kind) {
    case TRowKind::Bits:
        job.Page->PutBits(y, row, job.OnesAreBlack);
        break;
    case TRowKind::Final:
        break;
    case TRowKind::GrayIndexes:
        for (size_t x = 0; x < width; ++x) {
            row[x] = job.GrayTable[row[x]];
        }
        break;
    case TRowKind::ColourIndexes: {
        // Backwards, so that no index is overwritten before it is read.
        Image::CRGBColor* pixels = reinterpret_cast<Image::CRGBColor*>(row);
        for (size_t x = width; x-- > 0;) {
            pixels[x] = job.ColourTable[row[x]];
        }
        break;
    }
    }
}

uint8_t* SequentialRow(CDecodeJob& job, int32_t y)
{
    if (job.Kind == TRowKind::Bits) {
        return job.BitRows.data();
    }
    uint8_t* row = job.Page->LockLine(y);
    job.LockedRow = y;
    return row;
}

void EndSequentialRow(CDecodeJob& job, int32_t y, uint8_t* row)
{
    FinishRow(job, y, row);
    if (job.LockedRow >= 0) {
        job.LockedRow = -1;
        job.Page->UnlockLine(y);
    }
}

// The frame libpng jumps back to; plain data only (see the file comment).
bool RunDecode(png_structp png, png_infop info, CDecodeJob* job)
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
    if (job->Header->Interlaced) {
        png_read_image(png, job->Rows.data());
        return true;
    }
    for (job->Y = 0; job->Y < job->Header->Height; ++job->Y) {
        uint8_t* row = SequentialRow(*job, job->Y);
        png_read_row(png, row, nullptr);
        EndSequentialRow(*job, job->Y, row);
    }
    return true;
}

// Owns libpng's structures.
class CPngReadStruct {
public:
    explicit CPngReadStruct(CDecodeJob& job)
    {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, &OnError, &OnWarning);
        if (m_png != nullptr) {
            m_info = png_create_info_struct(m_png);
        }
        if (m_png == nullptr || m_info == nullptr) {
            Vtrl::GenerateCheckLastError(ENOMEM, u"libpng");
        }
        png_set_read_fn(m_png, &job, &OnRead);
        png_set_user_limits(m_png, Image::MaxImageSide, Image::MaxImageSide);
        png_set_chunk_malloc_max(m_png, MaxChunkBytes);
        png_set_chunk_cache_max(m_png, 1000);
        // The header reader has taken what the page needs; libpng keeps only what decoding needs.
        png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    }
    ~CPngReadStruct() { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    CPngReadStruct(const CPngReadStruct&) = delete;
    CPngReadStruct& operator=(const CPngReadStruct&) = delete;
    png_structp Png() const { return m_png; }
    png_infop Info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// Gives back every line the job still holds, whatever ended the decoding.
class CHeldRows {
public:
    explicit CHeldRows(CDecodeJob& job) : m_job(job) {}
    ~CHeldRows()
    {
        try {
            if (m_job.LockedRow >= 0) {
                m_job.Page->UnlockLine(m_job.LockedRow);
            }
            if (m_job.Kind != TRowKind::Bits) {
                for (int32_t y = 0; y < m_lockedAll; ++y) {
                    m_job.Page->UnlockLine(y);
                }
            }
        } catch (...) {
        }
    }
    CHeldRows(const CHeldRows&) = delete;
    CHeldRows& operator=(const CHeldRows&) = delete;
    void LockAll()
    {
        for (; m_lockedAll < m_job.Header->Height; ++m_lockedAll) {
            m_job.Rows.push_back(m_job.Page->LockLine(m_lockedAll));
        }
    }
    void UnlockAll()
    {
        for (; m_lockedAll > 0; --m_lockedAll) {
            m_job.Page->UnlockLine(m_lockedAll - 1);
        }
    }

private:
    CDecodeJob& m_job;
    int32_t m_lockedAll = 0;
};

} // namespace

Vtrl::CPtr<Image::IImage> DecodePngPage(CByteSource& source, const CPngHeader& header,
                                        const Vtrl::CPtr<Image::IImageInfo>& info)
{
    const Image::TImageColorType type = header.PageColorType();
    CPageBuilder page(type, info);
    CDecodeJob job;
    job.Source = &source;
    job.Header = &header;
    job.Page = &page;
    const size_t width = static_cast<size_t>(header.Width);
    if (type == Image::ICT_RLE) {
        job.Kind = TRowKind::Bits;
        job.RowBytes = (width + 7) / 8;
        // Gray: a set bit is white; a palette of white and black: a set bit is entry 1.
        job.OnesAreBlack = header.ColorType == 3 && header.PaletteColor(1).Red == 0;
    } else if (header.ColorType == 3) {
        job.Kind = type == Image::ICT_Gray ? TRowKind::GrayIndexes : TRowKind::ColourIndexes;
        job.RowBytes = width;
        for (int i = 0; i < 256; ++i) {
            job.ColourTable[i] = header.PaletteColor(i);
            job.GrayTable[i] = static_cast<uint8_t>(255 - job.ColourTable[i].Red);
        }
    } else {
        job.Kind = TRowKind::Final;
        job.RowBytes = type == Image::ICT_Gray ? width : 3 * width;
    }

    CPngReadStruct png(job);
    CHeldRows held(job);
    if (job.Kind == TRowKind::Bits) {
        // An interlaced page is filled in seven passes: all its rows are needed at once.
        const size_t rows = header.Interlaced ? static_cast<size_t>(header.Height) : 1;
        job.BitRows.assign(rows * job.RowBytes, 0);
        if (header.Interlaced) {
            for (size_t y = 0; y < rows; ++y) {
                job.Rows.push_back(job.BitRows.data() + y * job.RowBytes);
            }
        }
    } else if (header.Interlaced) {
        held.LockAll();
    }

    if (!RunDecode(png.Png(), png.Info(), &job)) {
        if (job.ReadError) {
            std::rethrow_exception(job.ReadError);
        }
        RaiseInvalidFile(source.GetName(), Vtrl::CUnicodeString::FromUtf8(job.Message));
    }
    if (header.Interlaced) {
        for (int32_t y = 0; y < header.Height; ++y) {
            FinishRow(job, y, job.Rows[static_cast<size_t>(y)]);
        }
        if (job.Kind != TRowKind::Bits) {
            held.UnlockAll();
        }
    }
    return page.TakeImage();
}

} // namespace Formats
