// Reading page lines for the writers.
#include "common/imagerows.h"

#include "Vtrl/errors.h"
#include "common/formatsupport.h"
#include "common/rowconversions.h"
#include "rle/rlelines.h"

namespace Formats {

namespace {

// Unlocks line y of `reader` when it goes, whatever happens in between.
template <class Reader> class CLineLock {
public:
    // If LockLine throws, the object was never completed and its destructor does not run, so a
    // line that was not locked is not unlocked.
    CLineLock(Reader& reader, int32_t y) : m_reader(reader), m_y(y), m_line(reader.LockLine(y)) {}
    ~CLineLock() { m_reader.UnlockLine(m_y); }
    // A copy would unlock the same line a second time.
    CLineLock(const CLineLock&) = delete;
    CLineLock& operator=(const CLineLock&) = delete;
    const auto* Line() const { return m_line; }

private:
    Reader& m_reader;
    int32_t m_y;
    // The type is taken from LockLine itself, so one template serves readers whose lines have
    // different element types.
    decltype(std::declval<Reader&>().LockLine(0)) m_line;
};

} // namespace

CImageRows::CImageRows(const Vtrl::CPtr<Image::IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull());
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    m_type = image->GetColorType();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // The Read methods cast the width to size_t, which is right only for a positive value.
    Vtrl::CheckInternal(m_width > 0 && m_height > 0);
    // Exactly one of the three readers is set, the one that fits m_type. Each Read method
    // therefore checks m_type before it uses its pointer.
    switch (m_type) {
    case Image::ICT_RLE:
        m_rle = TypedReader<Image::IRLEImageReader>(image);
        break;
    case Image::ICT_Gray:
        m_gray = TypedReader<Image::IGrayImageReader>(image);
        break;
    case Image::ICT_RGB:
        m_rgb = TypedReader<Image::IRGBImageReader>(image);
        break;
    default:
        Vtrl::InternalError();
    }
}

void CImageRows::ReadBits(int32_t y, uint8_t* out, bool onesAreBlack)
{
    Vtrl::CheckInternal(m_type == Image::ICT_RLE);
    // The lock lasts to the end of the method, so the line stays valid during the conversion and
    // is released even if that throws. The reader gets `y` as it is, so the caller keeps it below
    // the height.
    CLineLock<Image::IRLEImageReader> lock(*m_rle, y);
    RleLineToBits(lock.Line(), out, m_width, onesAreBlack);
}

void CImageRows::ReadBrightness(int32_t y, uint8_t* out)
{
    Vtrl::CheckInternal(m_type == Image::ICT_Gray);
    CLineLock<Image::IGrayImageReader> lock(*m_gray, y);
    // Gray lines of the image run opposite to the brightness that writers store, hence the
    // inversion.
    InvertBytes(lock.Line(), out, static_cast<size_t>(m_width));
}

void CImageRows::ReadRedGreenBlue(int32_t y, uint8_t* out)
{
    Vtrl::CheckInternal(m_type == Image::ICT_RGB);
    CLineLock<Image::IRGBImageReader> lock(*m_rgb, y);
    // The conversion works on bytes, so the typed line is cast, but the length passed is in
    // pixels: a width of 100 fills 300 bytes of `out`.
    SwapRedBlue(reinterpret_cast<const uint8_t*>(lock.Line()), out, static_cast<size_t>(m_width));
}

} // namespace Formats
