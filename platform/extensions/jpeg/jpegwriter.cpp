// The JPEG file writer.
//
// Lines are read top-down and handed to libjpeg in batches; colour lines go to libjpeg as they
// are (it reads blue, green, red), gray and black-and-white lines through a row buffer of
// luminance. The page's lines are locked only outside libjpeg, so an error of a lazily computed
// line never meets libjpeg's frames.
#include "jpegwriter.h"

#include <algorithm>
#include <vector>

#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "common/saveparameters.h"
#include "jpegcodec.h"

namespace Jpeg {

namespace {

// The luminance buffer and the row pointer array are both sized by this, so neither may be given a
// different count. A page of 40 lines goes out as batches of 16, 16 and 8.
constexpr int32_t RowBatch = 16;

// The result is a borrowed pointer into `reader`, which must outlive it.
template <class Reader> Reader* ReaderOf(const Vtrl::CPtr<Image::IImageReader>& reader)
{
    return Vtrl::CheckedCast<Reader>(reader.Get());
}

} // namespace

CJpegWriter::CJpegWriter(Vtrl::CPtr<Image::IImageFileFormat> format, Vtrl::CPtr<Image::IBaseFileOpener> opener)
    : m_format(std::move(format)), m_opener(std::move(opener))
{
    Vtrl::CheckInternal(!m_opener.IsNull());
}

void CJpegWriter::WritePage(const Vtrl::CPtr<Image::IImage>& image,
                            const Vtrl::CPtr<Image::IImageSaveParameters>& parameters)
{
    Vtrl::CheckInternal(!image.IsNull());
    // m_pages becomes 1 only after the file is closed, so a second page is refused here, before
    // CreateFile could touch the finished file. A call that failed midway leaves it 0.
    if (m_pages > 0) {
        Vtrl::GenerateCheck(Image::ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT, m_opener->GetFileName());
    }
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    Vtrl::CheckInternal(width > 0 && height > 0 && width <= Image::MaxImageSide && height <= Image::MaxImageSide);
    const Image::TImageColorType colorType = image->GetColorType();
    Vtrl::CheckInternal(colorType == Image::ICT_RLE || colorType == Image::ICT_Gray || colorType == Image::ICT_RGB);
    const int32_t quality = Formats::ParametersOrDefaults(parameters)->GetQuality();
    Vtrl::CheckInternal(quality >= 1 && quality <= 100);

    // The arguments are checked and the reader is made before CreateFile, so a page refused up to
    // here creates no file.
    const Vtrl::CPtr<Image::IImageReader> reader = image->CreateReader();
    Vtrl::CPtrOwner<Vtrl::CBaseFile> file = m_opener->CreateFile();
    {
        // The codec works on a reference to the file, so this inner block ends its life before
        // file->Close().
        CJpegWriterCodec codec(*file);
        jpeg_compress_struct& c = codec.Info();
        c.image_width = static_cast<JDIMENSION>(width);
        c.image_height = static_cast<JDIMENSION>(height);
        // These fields describe the incoming rows. libjpeg derives its defaults from
        // in_color_space, so they are set before SetDefaults.
        c.input_components = colorType == Image::ICT_RGB ? 3 : 1;
        c.in_color_space = colorType == Image::ICT_RGB ? JCS_EXT_BGR : JCS_GRAYSCALE;
        codec.SetDefaults(quality);
        const int32_t xDpi = info->GetHorizontalResolution();
        const int32_t yDpi = info->GetVerticalResolution();
        c.write_JFIF_header = TRUE;
        // The density is set after SetDefaults, because libjpeg's defaults include a density that
        // would overwrite it. Both values must be known: 300 x 0 is stored as 1:1 without a unit.
        if (xDpi > 0 && yDpi > 0) {
            c.density_unit = 1;
            // The JFIF field has 16 bits. Without the limit, 70000 would wrap to 4464.
            c.X_density = static_cast<UINT16>(std::min(xDpi, 65535));
            c.Y_density = static_cast<UINT16>(std::min(yDpi, 65535));
        } else {
            c.density_unit = 0;
            c.X_density = 1;
            c.Y_density = 1;
        }
        codec.Start();

        // Stays empty for colour pages, whose rows are passed on without a copy.
        std::vector<uint8_t> luminance(colorType == Image::ICT_RGB ? 0 : static_cast<size_t>(width) * RowBatch);
        Image::IRGBImageReader* rgb = nullptr;
        Image::IGrayImageReader* gray = nullptr;
        Image::IRLEImageReader* rle = nullptr;
        // Exactly one of the three pointers is set, and the row loop chooses its path by which one
        // is not null.
        switch (colorType) {
        case Image::ICT_RGB:
            rgb = ReaderOf<Image::IRGBImageReader>(reader);
            break;
        case Image::ICT_Gray:
            gray = ReaderOf<Image::IGrayImageReader>(reader);
            break;
        case Image::ICT_RLE:
            rle = ReaderOf<Image::IRLEImageReader>(reader);
            break;
        }
        JSAMPROW rows[RowBatch];
        for (int32_t first = 0; first < height; first += RowBatch) {
            const int32_t count = std::min(RowBatch, height - first);
            for (int32_t i = 0; i < count; ++i) {
                const int32_t y = first + i;
                uint8_t* row = luminance.data() + static_cast<size_t>(i) * width;
                if (rgb != nullptr) {
                    // libjpeg only reads the rows it is given.
                    rows[i] = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(rgb->LockLine(y)));
                    // The line stays locked, because libjpeg reads it in place; it is unlocked
                    // after WriteRows. Up to 16 lines are locked at once.
                    continue;
                }
                if (gray != nullptr) {
                    const Image::CGrayColor* line = gray->LockLine(y);
                    for (int32_t x = 0; x < width; ++x) {
                        // The page's gray runs opposite to luminance: 0 becomes 255 (white), 200
                        // becomes 55.
                        row[x] = static_cast<uint8_t>(255 - line[x]);
                    }
                    gray->UnlockLine(y);
                } else {
                    // The row starts white and each stroke blackens Start up to but not including
                    // End: a stroke 3 to 7 sets pixels 3, 4, 5 and 6. A line with only the
                    // terminator stays white.
                    std::fill(row, row + width, uint8_t{255});
                    for (const Image::CRleStroke* s = rle->LockLine(y); !IsRleTerminator(*s); ++s) {
                        std::fill(row + s->Start, row + s->End, uint8_t{0});
                    }
                    rle->UnlockLine(y);
                }
                rows[i] = row;
            }
            codec.WriteRows(rows, count);
            // Only now has libjpeg finished reading the colour lines of this batch.
            if (rgb != nullptr) {
                for (int32_t i = 0; i < count; ++i) {
                    rgb->UnlockLine(first + i);
                }
            }
        }
        codec.Finish();
    }
    file->Close();
    m_pages = 1;
}

} // namespace Jpeg
