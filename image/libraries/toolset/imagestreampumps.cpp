// Whole images to and from streams, row by row, and the colour image fed lazily by a stream.
#include "toolset/imagestreampumps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "Image/imageerrors.h"
#include "Image/imageservices.h"
#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "rle/rlelines.h"
#include "toolset/codecstreams.h"
#include "toolset/imagestreams.h"

// The stream form of a run-length row is little-endian words; the rows are moved as they lie in
// memory.
static_assert(std::endian::native == std::endian::little, "run-length rows are moved as little-endian words");

namespace Image {

namespace {

// The image's reader or writer, cast to the typed interface. The typed functions of image.h live
// in the library above this toolset, so the toolset casts for itself.
template <class Typed, class Handed> Vtrl::CPtr<Typed> Cast(Vtrl::CPtr<Handed> handed)
{
    Typed* typed = dynamic_cast<Typed*>(handed.Get());
    if (typed == nullptr) {
        handed.Release();
        Vtrl::InternalError();
    }
    return Vtrl::CPtr<Typed>(typed);
}

// Width and height of an image of colour type `type`, both at least 1; the internal error
// otherwise.
void CheckImage(const Vtrl::CPtr<IImage>& image, TImageColorType type, int32_t& width, int32_t& height)
{
    Vtrl::CheckInternal(image != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == type);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    Vtrl::CheckInternal(info != nullptr);
    width = info->GetWidth();
    height = info->GetHeight();
    Vtrl::CheckInternal(width >= 1 && height >= 1);
}

// Bytes of one gray or colour row, which a single stream call must be able to move.
int32_t RowBytes(int64_t bytes)
{
    Vtrl::CheckInternal(bytes > 0 && bytes <= std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(bytes);
}

// Holds line y of a reader or writer until it is given back, also when an error passes.
template <class Access> class CHeldLine {
public:
    CHeldLine(Access& access, int32_t y) : m_access(access), m_y(y) {}
    ~CHeldLine()
    {
        if (m_held) {
            try {
                m_access.UnlockLine(m_y);
            } catch (...) {
            }
        }
    }
    CHeldLine(const CHeldLine&) = delete;
    CHeldLine& operator=(const CHeldLine&) = delete;
    void Unlock()
    {
        m_held = false;
        m_access.UnlockLine(m_y);
    }

private:
    Access& m_access;
    int32_t m_y;
    bool m_held = true;
};

[[noreturn]] void RaiseInvalidFile(const CReadImageStream& stream)
{
    Vtrl::GenerateCheck(ERR_IMAGE_INVALID_IMAGE_FILE, stream.GetName(), {}, {});
}

template <class Reader>
void WriteRows(const Vtrl::CPtr<IImage>& image, CWriteImageStream& stream, TImageColorType type, int64_t pixelBytes)
{
    int32_t width = 0;
    int32_t height = 0;
    CheckImage(image, type, width, height);
    const int32_t rowBytes = RowBytes(pixelBytes * width);
    const Vtrl::CPtr<Reader> reader = Cast<Reader>(image->CreateReader());
    stream.Start();
    for (int32_t y = 0; y < height; ++y) {
        CHeldLine<Reader> held(*reader, y);
        stream.Write(reader->LockLine(y), rowBytes);
        held.Unlock();
    }
    stream.Finish();
}

template <class Writer>
void ReadRows(const Vtrl::CPtr<IImage>& image, CReadImageStream& stream, TImageColorType type, int64_t pixelBytes)
{
    int32_t width = 0;
    int32_t height = 0;
    CheckImage(image, type, width, height);
    const int32_t rowBytes = RowBytes(pixelBytes * width);
    const Vtrl::CPtr<Writer> writer = Cast<Writer>(image->CreateWriter());
    for (int32_t y = 0; y < height; ++y) {
        CHeldLine<Writer> held(*writer, y);
        if (stream.Read(writer->LockLine(y), rowBytes) != rowBytes) {
            RaiseInvalidFile(stream);
        }
        held.Unlock();
    }
}

} // namespace

// --- Write pumps ---------------------------------------------------------------------------------

void WriteBWImageToStream(const Vtrl::CPtr<IImage>& image, CWriteImageStream& stream)
{
    int32_t width = 0;
    int32_t height = 0;
    CheckImage(image, ICT_RLE, width, height);
    const int32_t room = RleLineRoom(width);
    const Vtrl::CPtr<IRLEImageReader> reader = Cast<IRLEImageReader>(image->CreateReader());
    stream.Start();
    for (int32_t y = 0; y < height; ++y) {
        CHeldLine<IRLEImageReader> held(*reader, y);
        const CRleStroke* row = reader->LockLine(y);
        int32_t words = 0;
        while (words < room && !IsRleTerminator(row[words])) {
            ++words;
        }
        // A row of the image without its terminator within the room is a broken image.
        Vtrl::CheckInternal(words < room);
        stream.Write(row, 4 * (words + 1));
        held.Unlock();
    }
    stream.Finish();
}

void WriteGrayImageToStream(const Vtrl::CPtr<IImage>& image, CWriteImageStream& stream)
{
    WriteRows<IGrayImageReader>(image, stream, ICT_Gray, 1);
}

void WriteRGBImageToStream(const Vtrl::CPtr<IImage>& image, CWriteImageStream& stream)
{
    WriteRows<IRGBImageReader>(image, stream, ICT_RGB, 3);
}

// --- Read pumps ----------------------------------------------------------------------------------

void ReadGrayImageFromStream(const Vtrl::CPtr<IImage>& image, CReadImageStream& stream)
{
    ReadRows<IGrayImageWriter>(image, stream, ICT_Gray, 1);
}

void ReadRGBImageFromStream(const Vtrl::CPtr<IImage>& image, CReadImageStream& stream)
{
    ReadRows<IRGBImageWriter>(image, stream, ICT_RGB, 3);
}

namespace {

// The check of one run-length row as its words arrive (the rule of CheckRleLines): strokes in
// order with a white pixel between them, each 0 <= start < end <= width, up to the terminator.
class CRowCheck {
public:
    explicit CRowCheck(int32_t width) : m_width(width) {}
    // Takes the next word; true once it is the terminator.
    bool Take(CRleStroke word)
    {
        if (IsRleTerminator(word)) {
            return true;
        }
        m_valid &= (word.Start > m_previousEnd) & (word.End > word.Start) & (word.End <= m_width);
        m_previousEnd = word.End;
        return false;
    }
    bool Valid() const { return m_valid; }

private:
    int32_t m_width;
    int32_t m_previousEnd = -1;
    bool m_valid = true;
};

// Moves the words of the row that lie decoded ahead in `decoded` into `row` from word `words` on,
// checking them, up to the terminator or the room; returns the count moved. Exactly what one Read
// of 4 bytes after another would move, without a call per word.
int32_t TakeDecodedWords(CReadStreamWithSimpleCodec& decoded, CRleStroke* row, int32_t words, int32_t room,
                         CRowCheck& check, bool& terminated)
{
    int32_t bytes = 0;
    const uint8_t* ahead = decoded.PeekAhead(bytes);
    const int32_t count = std::min(bytes / 4, room - words);
    CRleStroke* out = row + words;
    int32_t k = 0;
    while (k < count) {
        CRleStroke word;
        std::memcpy(&word, ahead + 4 * static_cast<size_t>(k), 4);
        out[k++] = word;
        if (check.Take(word)) {
            terminated = true;
            break;
        }
    }
    decoded.TakeAhead(4 * k);
    return k;
}

} // namespace

void ReadBWImageFromStream(const Vtrl::CPtr<IImage>& image, CReadImageStream& stream)
{
    int32_t width = 0;
    int32_t height = 0;
    CheckImage(image, ICT_RLE, width, height);
    const int32_t room = RleLineRoom(width);
    const Vtrl::CPtr<IRLEImageWriter> writer = Cast<IRLEImageWriter>(image->CreateWriter());
    // A decoding stream shows the words it has decoded ahead: a row is taken from them in one
    // move, the stream left exactly where word-by-word reading leaves it.
    auto* const decoded = dynamic_cast<CReadStreamWithSimpleCodec*>(&stream);
    // No row of a wider image is valid.
    const bool widthValid = width <= RleMaxWidth;
    for (int32_t y = 0; y < height; ++y) {
        CRleStroke* row = writer->BeginLine(y);
        // A row that fails never reaches the image as it came (a reader would run off an
        // unterminated row or misread touching strokes): it is stored white.
        const auto storeWhite = [&] {
            try {
                row[0] = RleTerminator;
                writer->EndLine(y, row + 1);
                writer->UnlockLine(y);
            } catch (...) {
            }
        };
        int32_t words = 0;
        bool terminated = false;
        CRowCheck check(width);
        try {
            // One word per call otherwise: the row's length is known only at its terminator, and
            // a word beyond it belongs to the next row.
            while (words < room) {
                if (decoded != nullptr) {
                    words += TakeDecodedWords(*decoded, row, words, room, check, terminated);
                    if (terminated || words == room) {
                        break;
                    }
                }
                if (stream.Read(row + words, 4) != 4) {
                    break;
                }
                if (check.Take(row[words++])) {
                    terminated = true;
                    break;
                }
            }
        } catch (...) {
            storeWhite();
            throw;
        }
        if (!terminated || !check.Valid() || !widthValid) {
            storeWhite();
            RaiseInvalidFile(stream);
        }
        writer->EndLine(y, row + words);
        writer->UnlockLine(y);
    }
}

// --- The stream-fed fetcher ----------------------------------------------------------------------

template <class Fetcher>
CSimpleImageFetcher<Fetcher>::CSimpleImageFetcher(const CReadImageStreamPtr& stream, const Vtrl::CPtr<IImageInfo>& info)
    : m_stream(stream)
{
    Vtrl::CheckInternal(static_cast<bool>(m_stream));
    Vtrl::CheckInternal(info != nullptr);
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    Vtrl::CheckInternal(m_width > 0 && m_height > 0);
    m_rowBytes = RowBytes(int64_t{sizeof(typename ImageKindTraits<FetcherColorType<Fetcher>>::Item)} * m_width);
}

template <class Fetcher> void CSimpleImageFetcher<Fetcher>::FetchLines(int32_t y, Writer& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    CReadImageStream& stream = *m_stream;
    if (y < m_nextRow) {
        stream.Reset();
        m_nextRow = 0;
    }
    while (m_nextRow < y) {
        stream.Skip(m_rowBytes);
        ++m_nextRow;
    }
    // On a short row the line stays handed out: the cached image drops what is half written.
    if (stream.Read(writer.LockLine(y), m_rowBytes) != m_rowBytes) {
        m_nextRow = std::numeric_limits<int32_t>::max(); // the stream's position is unknown now
        RaiseInvalidFile(stream);
    }
    writer.UnlockLine(y);
    m_nextRow = y + 1;
    if (y == m_height - 1) {
        stream.Reset();
        m_nextRow = 0;
    }
}

template class CSimpleImageFetcher<IGrayImageFetcher>;
template class CSimpleImageFetcher<IRGBImageFetcher>;

Vtrl::CPtr<IImage> CreateRGBImageFromStream(IImageServices& services, const Vtrl::CPtr<IImageInfo>& info,
                                            const CReadImageStreamPtr& stream)
{
    const Vtrl::CPtr<IRGBImageFetcher> fetcher(new CSimpleImageFetcher<IRGBImageFetcher>(stream, info));
    return services.CreateCachedRGBImage(info, fetcher);
}

} // namespace Image
