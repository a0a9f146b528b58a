// Encoding one page as a PNG file with libpng. The longjmp discipline is the decoder's (pngdecode.cpp):
// libpng jumps only into RunEncode, whose frame holds plain data, and the C callbacks record errors.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <vector>

#include "common/formatsupport.h"
#include "common/imagerows.h"
#include "common/metadatafill.h"
#include "png/pngformat.h"

namespace Formats {

namespace {

struct CEncodeJob {
    Vtrl::CBaseFile* File = nullptr;
    CImageRows* Rows = nullptr;
    int Level = 6;
    bool Filters = true;
    uint32_t PixelsPerMetreX = 0;
    uint32_t PixelsPerMetreY = 0;
    // An eXIf chunk carrying the page's orientation, empty when it has none.
    std::vector<uint8_t> Exif;
    std::vector<uint8_t> Row;
    int32_t Y = 0;
    // An exception of the writing callback or of the page's reader, raised again once libpng is left.
    std::exception_ptr Error;
    char Message[256] = {};
};

void OnError(png_structp png, png_const_charp message)
{
    CEncodeJob* job = static_cast<CEncodeJob*>(png_get_error_ptr(png));
    std::snprintf(job->Message, sizeof job->Message, "%s", message != nullptr ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

bool WriteBytes(CEncodeJob& job, png_bytep data, size_t length) noexcept
{
    try {
        job.File->Write(data, static_cast<int64_t>(length));
        return true;
    } catch (...) {
        job.Error = std::current_exception();
        return false;
    }
}

void OnWrite(png_structp png, png_bytep data, size_t length)
{
    CEncodeJob* job = static_cast<CEncodeJob*>(png_get_io_ptr(png));
    if (!WriteBytes(*job, data, length)) {
        png_error(png, "write failed");
    }
}

void OnFlush(png_structp) {}

// Line y of the page in PNG's form; false when reading the page failed (the error is in the job).
bool ReadRow(CEncodeJob& job, int32_t y) noexcept
{
    try {
        CImageRows& rows = *job.Rows;
        switch (rows.GetColorType()) {
        case Image::ICT_RLE:
            // PNG gray: a set bit is white.
            rows.ReadBits(y, job.Row.data(), false);
            break;
        case Image::ICT_Gray:
            rows.ReadBrightness(y, job.Row.data());
            break;
        default:
            rows.ReadRedGreenBlue(y, job.Row.data());
            break;
        }
        return true;
    } catch (...) {
        job.Error = std::current_exception();
        return false;
    }
}

bool RunEncode(png_structp png, png_infop info, CEncodeJob* job)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    const CImageRows& rows = *job->Rows;
    int depth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    if (rows.GetColorType() == Image::ICT_RLE) {
        depth = 1;
    } else if (rows.GetColorType() == Image::ICT_RGB) {
        colorType = PNG_COLOR_TYPE_RGB;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.GetWidth()), static_cast<png_uint_32>(rows.GetHeight()),
                 depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->PixelsPerMetreX != 0 && job->PixelsPerMetreY != 0) {
        png_set_pHYs(png, info, job->PixelsPerMetreX, job->PixelsPerMetreY, PNG_RESOLUTION_METER);
    }
    if (!job->Exif.empty()) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(job->Exif.size()), job->Exif.data());
    }
    png_set_compression_level(png, job->Level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, job->Filters ? PNG_ALL_FILTERS : PNG_FILTER_NONE);
    png_write_info(png, info);
    for (job->Y = 0; job->Y < rows.GetHeight(); ++job->Y) {
        if (!ReadRow(*job, job->Y)) {
            return false;
        }
        png_write_row(png, job->Row.data());
    }
    png_write_end(png, info);
    return true;
}

class CPngWriteStruct {
public:
    explicit CPngWriteStruct(CEncodeJob& job)
    {
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, &OnError, &OnWarning);
        if (m_png != nullptr) {
            m_info = png_create_info_struct(m_png);
        }
        if (m_png == nullptr || m_info == nullptr) {
            Vtrl::GenerateCheckLastError(ENOMEM, u"libpng");
        }
        png_set_write_fn(m_png, &job, &OnWrite, &OnFlush);
    }
    ~CPngWriteStruct() { png_destroy_write_struct(&m_png, &m_info); }
    CPngWriteStruct(const CPngWriteStruct&) = delete;
    CPngWriteStruct& operator=(const CPngWriteStruct&) = delete;
    png_structp Png() const { return m_png; }
    png_infop Info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// The EXIF block of one tag, the orientation (1 to 8): little-endian, one directory, no others.
std::vector<uint8_t> OrientationExif(uint16_t orientation)
{
    return {'I',  'I',  42, 0, 8, 0, 0, 0,                                             // header, first directory at 8
            1,    0,                                                                   // one entry
            0x12, 0x01, 3,  0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0, // 274, SHORT, 1
            0,    0,    0,  0};                                                        // no next directory
}

} // namespace

void EncodePngFile(const Vtrl::CPtr<Image::IImage>& image, const Vtrl::CPtr<Image::IImageSaveParameters>& parameters,
                   Vtrl::CBaseFile& file)
{
    CImageRows rows(image);
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    CEncodeJob job;
    job.File = &file;
    job.Rows = &rows;
    const int32_t compression = parameters->GetCompression();
    // PNG is always deflate; "no compression" is deflate's stored blocks.
    job.Level = compression == Image::IC_None ? 0 : parameters->GetCompressionLevel();
    job.Filters =
        rows.GetColorType() != Image::ICT_RLE && (parameters->GetPredictor() || compression == Image::IC_Default);
    job.PixelsPerMetreX = PixelsPerMetreFromDpi(info->GetHorizontalResolution());
    job.PixelsPerMetreY = PixelsPerMetreFromDpi(info->GetVerticalResolution());
    int64_t orientation = 0;
    if (GetIntegerEntry(info->GetMetadata(), ImageTagPath(TagOrientation), orientation) && orientation >= 2 &&
        orientation <= 8) {
        job.Exif = OrientationExif(static_cast<uint16_t>(orientation));
    }
    switch (rows.GetColorType()) {
    case Image::ICT_RLE:
        job.Row.resize(CImageRows::BitRowRoom(rows.GetWidth()));
        break;
    case Image::ICT_Gray:
        job.Row.resize(static_cast<size_t>(rows.GetWidth()));
        break;
    default:
        job.Row.resize(3 * static_cast<size_t>(rows.GetWidth()));
        break;
    }
    CPngWriteStruct png(job);
    if (!RunEncode(png.Png(), png.Info(), &job)) {
        if (job.Error) {
            std::rethrow_exception(job.Error);
        }
        Vtrl::GenerateCheck(Image::ERR_IMAGE_ZIP_CODEC_ERROR, file.GetName(),
                            Vtrl::CUnicodeString::FromUtf8(job.Message));
    }
}

} // namespace Formats
