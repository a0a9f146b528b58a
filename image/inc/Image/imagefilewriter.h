// Image::IImageFileWriter and Image::IImageSaveParameters: writing pages into an image file of one format.
//
// A writer is made by a file format (IImageFileFormat::CreateWriter, CreateFileWriter) or by the
// image services, which choose the format (IImageServices::CreateImageFileWriter). The save
// parameters say how a page is encoded; a format reads the parameters it understands and ignores
// the others, and values it cannot honour are replaced by its nearest choice, never refused.
#pragma once

#include <cstdint>

#include "Image/image.h"
#include "Vtrl/defs.h"
#include "Vtrl/object.h"
#include "Vtrl/unicodestring.h"

namespace Image {

class IImageFileFormat;

// Compression schemes of the save parameters. Not every format offers every scheme; the values
// are stored by callers and never change.
enum TImageCompression : int32_t {
    IC_Default = 0,     // the format's own choice for the page's colour type
    IC_None = 1,        // uncompressed
    IC_CcittRle = 2,    // CCITT modified Huffman (black-and-white)
    IC_CcittGroup3 = 3, // CCITT Group 3 fax (black-and-white)
    IC_CcittGroup4 = 4, // CCITT Group 4 fax (black-and-white)
    IC_Lzw = 5,         // LZW
    IC_PackBits = 6,    // PackBits run lengths
    IC_Jpeg = 7,        // baseline JPEG (gray and colour; lossy, see the quality)
    IC_Jbig2 = 8,       // JBIG2 generic region (black-and-white)
    IC_Jpeg2000 = 9,    // JPEG 2000
    IC_JpegXr = 10,     // JPEG XR
    IC_Lossless = 11,   // the library's own lossless coding
    IC_Deflate = 12,    // Deflate (zlib), see the compression level and the predictor
};

// How a page is encoded. A new object holds the defaults named below.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IImageSaveParameters : public virtual Vtrl::IObject {
public:
    // 0, 1: Whether WritePage adds the page to the pages already in an existing file of a
    // multi-page format (true) instead of replacing the file (false, the default).
    virtual bool GetAppend() const = 0;
    virtual void SetAppend(bool append) = 0;
    // 2, 3: The compression scheme, a TImageCompression value (default IC_Default). Other values
    // are the internal error.
    virtual int32_t GetCompression() const = 0;
    virtual void SetCompression(int32_t compression) = 0;
    // 4, 5: The quality of lossy schemes, 1 (smallest file) to 100 (best picture); default 75.
    // Other values are the internal error.
    virtual int32_t GetQuality() const = 0;
    virtual void SetQuality(int32_t quality) = 0;
    // 6, 7: The effort of IC_Deflate, 1 (fastest) to 9 (smallest); default 6. Other values are
    // the internal error.
    virtual int32_t GetCompressionLevel() const = 0;
    virtual void SetCompressionLevel(int32_t level) = 0;
    // 8, 9: Whether lossless schemes code the differences between neighbouring samples of a row
    // (a horizontal predictor), which shrinks smooth gray and colour pages; default false.
    virtual bool GetPredictor() const = 0;
    virtual void SetPredictor(bool predictor) = 0;
};

// Writes pages into one file. After WritePage returns, the file on disk is complete and holds every
// page written so far, so a writer may be released at any time; its file is closed then.
// The operations are in their fixed slot order; the number before each is its slot.
class VTRL_API IImageFileWriter : public virtual Vtrl::IObject {
public:
    // 0: The format that made the writer, with an added reference.
    virtual Vtrl::CPtr<IImageFileFormat> GetFileFormat() const = 0;
    // 1: The name of the file being written (a copy).
    virtual Vtrl::CUnicodeString GetFileName() const = 0;
    // 2: The number of pages written through this writer so far.
    virtual int32_t GetWrittenPageCount() const = 0;
    // 3: Writes `image` (any colour type the format can store; a null image is the internal error)
    // as the next page, encoded by `parameters` (null: the format's defaults, as a new
    // IImageFileFormat::CreateSaveParameters object). The image's size and resolutions are stored;
    // the format converts colour types it cannot store to the nearest one it can. A second page for
    // a single-page format raises ERR_IMAGE_UNSUPPORTED_IMAGE_FILE_FORMAT with the file name. File
    // failures raise Vtrl::CFileException.
    virtual void WritePage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IImageSaveParameters>& parameters) = 0;
};

} // namespace Image
