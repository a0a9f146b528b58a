// The JPEG decoder of the codec services.
#include "jpegdecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"

namespace JpegDecoding {

namespace {

// The decoder reads a file it does not own; libjpeg's reader owns what it is given, so it is
// given this view.
class CBorrowedFile final : public Vtrl::CBaseFile {
public:
    // Holds a plain reference, so the file must outlive the reader that owns this view. Seeks and
    // reads move the position of the real file.
    explicit CBorrowedFile(Vtrl::CBaseFile& file) : m_file(file) {}
    Vtrl::CUnicodeString GetName() const override { return m_file.GetName(); }
    int64_t GetLength() const override { return m_file.GetLength(); }
    int64_t GetPosition() const override { return m_file.GetPosition(); }
    int64_t Seek(int64_t offset, int origin) override { return m_file.Seek(offset, origin); }
    int64_t Read(void* buffer, int64_t count) override { return m_file.Read(buffer, count); }
    // Decoding only reads, so a write or a change of length through the view is an internal error.
    void Write(const void*, int64_t) override { Vtrl::InternalError(); }
    void SetLength(int64_t) override { Vtrl::InternalError(); }

private:
    Vtrl::CBaseFile& m_file;
};

// Rows decoded by one libjpeg call straight into the output.
constexpr int32_t RowsPerCall = 16;

Vtrl::CUnicodeString Text(const std::string& text)
{
    return Vtrl::CUnicodeString::FromUtf8(text);
}

} // namespace

// --- Parameters ----------------------------------------------------------------------------------

void CJpegParams::SetDctMethod(int32_t method)
{
    // 0 is the accurate integer transform, 1 the fast integer one and 2 the floating-point one;
    // BeginDecoding does the mapping.
    Vtrl::CheckInternal(method >= 0 && method <= 2);
    m_dctMethod = method;
}

void CJpegParams::SetOptions(uint32_t options)
{
    // A bit outside the two known options raises the internal error instead of being ignored.
    Vtrl::CheckInternal((options & ~(Image::JO_KeepAdobeInversion | Image::JO_AcceptDamagedData)) == 0);
    m_options = options;
}

void CJpegParams::SetWidth(int32_t width)
{
    // 0 accepts a frame of any width; another value must equal the width in the JPEG header, or
    // decoding fails.
    Vtrl::CheckInternal(width >= 0);
    m_width = width;
}

void CJpegParams::SetHeight(int32_t height)
{
    Vtrl::CheckInternal(height >= 0);
    m_height = height;
}

void CJpegParams::SetMaxComponents(int32_t components)
{
    // Compared with the components of the decoded rows: 1 for gray, 3 for colour, 4 for CMYK.
    Vtrl::CheckInternal(components >= 1 && components <= 4);
    m_maxComponents = components;
}

// --- Decoder -------------------------------------------------------------------------------------

CJpegDecoder::CJpegDecoder(const Vtrl::CPtr<Image::IJpegParams>& params,
                           const Vtrl::CPtr<Image::IProcessingCallback>& callback)
    : m_callback(callback)
{
    // The settings are copied here, so changing `params` later does not affect this decoder.
    Vtrl::CheckInternal(params && m_callback);
    m_dctMethod = params->GetDctMethod();
    m_options = params->GetOptions();
    m_width = params->GetWidth();
    m_height = params->GetHeight();
    m_maxComponents = params->GetMaxComponents();
    // `params` is an interface and may come from another implementation, so the ranges checked by
    // the CJpegParams setters are checked again.
    Vtrl::CheckInternal(m_dctMethod >= 0 && m_dctMethod <= 2 && m_maxComponents >= 1 && m_maxComponents <= 4);
}

CJpegDecoder::~CJpegDecoder() = default;

// Puts the decoder in its final failed state before calling OnError, so the state is already
// consistent if the callback throws. It destroys the reader, and with it the libjpeg structure
// that `info` in BeginDecoding refers to, so callers must return at once.
void CJpegDecoder::Fail(const Vtrl::CUnicodeString& message)
{
    m_failed = true;
    m_reader.reset();
    m_carry.clear();
    m_rowsLeft = 0;
    m_callback->OnError(message);
}

// Starts over on a new stream, whatever state the last one left. The position argument is ignored
// and reading starts at byte 0. The file is only borrowed and must stay valid while DecodeInto
// still needs rows.
void CJpegDecoder::BeginDecoding(Vtrl::CBaseFile* file, int64_t /*position*/)
{
    Vtrl::CheckInternal(file != nullptr);
    // The old reader goes first, since it still refers to the previous file.
    m_reader.reset();
    m_begun = true;
    m_failed = false;
    m_carry.clear();
    m_carryOffset = 0;
    m_rowsLeft = 0;
    m_warnings = 0;
    file->Seek(0, Vtrl::SO_Begin);
    m_reader = std::make_unique<Jpeg::CJpegReader>(Vtrl::CPtrOwner<Vtrl::CBaseFile>(new CBorrowedFile(*file)));
    jpeg_decompress_struct& info = m_reader->Info();
    try {
        m_reader->ReadHeader();
    } catch (const Vtrl::CCheckException& e) {
        // Parameter 1 of the exception serves as the message, with a general text when it is
        // empty. Only check exceptions are turned into OnError; others pass through to the caller.
        Fail(e.GetParam(1).IsEmpty() ? Vtrl::CUnicodeString(u"not a JPEG stream") : e.GetParam(1));
        return;
    }
    const int64_t width = info.image_width;
    const int64_t height = info.image_height;
    if ((m_width != 0 && width != m_width) || (m_height != 0 && height != m_height)) {
        Fail(Text("the frame is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
                  std::to_string(m_width) + " x " + std::to_string(m_height)));
        return;
    }
    if (width < 1 || height < 1 || width > Image::MaxImageSide || height > Image::MaxImageSide) {
        Fail(Text("the frame size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range"));
        return;
    }
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int32_t components = 0;
    // The output space follows the file's own: libjpeg converts YCbCr to RGB and YCCK to CMYK, so
    // only three row layouts leave this decoder.
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        space = JCS_GRAYSCALE;
        components = 1;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        space = JCS_RGB;
        components = 3;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        space = JCS_CMYK;
        components = 4;
        break;
    default:
        Fail(Text("a JPEG of " + std::to_string(info.num_components) + " components in no known colour space"));
        return;
    }
    if (components > m_maxComponents) {
        Fail(Text("a JPEG of " + std::to_string(components) + " components where at most " +
                  std::to_string(m_maxComponents) + " are taken"));
        return;
    }
    // libjpeg resets this field while reading the header and uses it when decompression starts, so
    // it has to be set between the two.
    info.dct_method = m_dctMethod == 1 ? JDCT_IFAST : m_dctMethod == 2 ? JDCT_FLOAT : JDCT_ISLOW;
    // Adobe's CMYK is stored inverted (0 full ink); the library's CMYK has 0 no ink.
    m_invert = space == JCS_CMYK && info.saw_Adobe_marker && (m_options & Image::JO_KeepAdobeInversion) == 0;
    try {
        m_reader->Start(space);
    } catch (const Vtrl::CCheckException& e) {
        Fail(e.GetParam(1));
        return;
    }
    Vtrl::CheckInternal(info.output_components == components);
    m_rowBytes = static_cast<int32_t>(width * components);
    m_rowsLeft = static_cast<int32_t>(height);
    m_carry.resize(static_cast<size_t>(m_rowBytes));
    // An offset equal to the size means that no carried bytes are waiting. Left at 0, the zeros of
    // the fresh buffer would be given out as the first row.
    m_carryOffset = m_carry.size();
}

// Decodes `count` rows to `first`, which needs room for count * m_rowBytes bytes. The count may
// exceed neither RowsPerCall nor m_rowsLeft. On false, Fail has already run and the reader is
// gone.
bool CJpegDecoder::ReadRows(uint8_t* first, int32_t count)
{
    JSAMPROW rows[RowsPerCall];
    for (int32_t i = 0; i < count; ++i) {
        rows[i] = first + static_cast<size_t>(i) * static_cast<size_t>(m_rowBytes);
    }
    try {
        m_reader->ReadRows(rows, count);
    } catch (const Vtrl::CCheckException& e) {
        Fail(e.GetParam(1));
        return false;
    }
    // The count is compared with the last one seen, so each new warning is handled once. Unless
    // damaged data is accepted, the batch that raised it is dropped whole: the caller does not add
    // its bytes to the used size.
    if (m_reader->Warnings() != m_warnings) {
        m_warnings = m_reader->Warnings();
        if ((m_options & Image::JO_AcceptDamagedData) == 0) {
            Fail(u"damaged or truncated JPEG data");
            return false;
        }
    }
    m_rowsLeft -= count;
    if (m_invert) {
        const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(m_rowBytes);
        for (size_t i = 0; i < bytes; ++i) {
            first[i] = static_cast<uint8_t>(255 - first[i]);
        }
    }
    return true;
}

// Appends after the bytes already used, until the buffer is full, the rows end or decoding fails.
// With rows of 300 bytes and 1000 free, three rows are decoded in place, the fourth goes to
// m_carry and gives its first 100 bytes; the next call begins with the other 200. After a failure,
// further calls add nothing.
void CJpegDecoder::DecodeInto(Image::ICodecBuffer& output)
{
    Vtrl::CheckInternal(m_begun);
    uint8_t* data = output.GetData();
    const int32_t capacity = output.GetCapacity();
    int32_t used = output.GetUsed();
    while (used < capacity && !m_failed) {
        // Carried bytes belong before any row still to be decoded, so they go out first.
        if (m_carryOffset < m_carry.size()) {
            const size_t count = std::min(static_cast<size_t>(capacity - used), m_carry.size() - m_carryOffset);
            std::memcpy(data + used, m_carry.data() + m_carryOffset, count);
            m_carryOffset += count;
            used += static_cast<int32_t>(count);
            continue;
        }
        if (m_rowsLeft == 0) {
            break;
        }
        const int32_t whole = (capacity - used) / m_rowBytes;
        if (whole > 0) {
            // With room for 40 rows and enough left, the passes take 16, 16 and 8.
            const int32_t count = std::min({whole, m_rowsLeft, RowsPerCall});
            if (!ReadRows(data + used, count)) {
                break;
            }
            used += count * m_rowBytes;
        } else {
            // Less than one row fits, so the row is decoded aside and the next pass copies what
            // fits. The offset is reset only after success, as Fail empties m_carry.
            if (!ReadRows(m_carry.data(), 1)) {
                break;
            }
            m_carryOffset = 0;
        }
    }
    // Also reached after a failure, so rows decoded before it are still delivered.
    output.SetUsed(used);
    if (m_rowsLeft == 0 && m_carryOffset == m_carry.size()) {
        m_reader.reset(); // every row given: libjpeg's memory goes
    }
}

// --- Services ------------------------------------------------------------------------------------

int32_t CJpegServices::GetLibraryVersion() const
{
    // A constant of the libjpeg header compiled against: the API level, not the release of the
    // library loaded at run time.
    return JPEG_LIB_VERSION;
}

Vtrl::CPtr<Image::IJpegDecoder> CJpegServices::CreateDecoder(const Vtrl::CPtr<Image::IJpegParams>& params,
                                                             const Vtrl::CPtr<Image::IProcessingCallback>& callback)
{
    return Vtrl::CPtr<Image::IJpegDecoder>(new CJpegDecoder(params, callback));
}

} // namespace JpegDecoding
