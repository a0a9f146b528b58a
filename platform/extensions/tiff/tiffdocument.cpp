// The record of a TIFF-form document: writing it, and reading it back with every length checked.
#include "tiff/tiffdocument.h"

#include <cstring>
#include <limits>
#include <string>

namespace Formats {

namespace {

// Turns a document record into a little-endian byte string and back. Encoding appends the magic,
// the version and one length-prefixed section for each part whose flag is set. Decoding checks the
// header, then takes one section at a time and reads its body through a second reader confined to
// that body, so a bad field cannot run into the next section. Read failures are sticky, which lets
// callers read a run of fields and test once at the end.
constexpr char Magic[4] = {'L', 'V', 'X', 'D'};
constexpr uint16_t Version = 1;

// These ids are stored in the record, so renumbering one would change how existing records are
// read.
enum : uint16_t { SectionPages = 1, SectionDescription = 2, SectionScanner = 3, SectionProperties = 4 };

class CRecordWriter {
public:
    void Bytes(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U16(uint16_t v)
    {
        // The low byte goes first whatever the host's byte order; U32 keeps this by writing its
        // low half first.
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void Text(const Vtrl::CUnicodeString& text)
    {
        // The count written is of UTF-8 bytes, not characters: "é" gives 2, 0, 0, 0, then C3 A9.
        const std::string utf8 = text.ToUtf8();
        U32(static_cast<uint32_t>(utf8.size()));
        Bytes(utf8.data(), utf8.size());
    }
    // Starts a section; EndSection fills in its length.
    size_t BeginSection(uint16_t id)
    {
        U16(id);
        // An offset, not a pointer, because later appends may reallocate the vector.
        const size_t at = m_bytes.size();
        U32(0);
        return at;
    }
    void EndSection(size_t at)
    {
        // The 4 subtracted is the length field itself. In a pages section right after the 6-byte
        // header, the id takes bytes 6 and 7, so at is 8; two int32 values bring the size to 20,
        // and 20 - 8 - 4 gives 8.
        const uint32_t length = static_cast<uint32_t>(m_bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i) {
            m_bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
        }
    }
    std::vector<uint8_t>& Result() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads within `size` bytes; every read past them fails the reader for good.
class CRecordReader {
public:
    // The bytes are not copied, so they must outlive the reader.
    CRecordReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Ok() const { return m_ok; }
    size_t Remaining() const { return m_size - m_at; }
    bool AtEnd() const { return m_at == m_size; }
    const uint8_t* Take(size_t count)
    {
        // Comparing with what remains avoids the overflow that m_at + count could have. m_at never
        // passes m_size, so Remaining cannot wrap.
        if (!m_ok || count > Remaining()) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_data + m_at;
        m_at += count;
        return p;
    }
    uint8_t U8()
    {
        const uint8_t* p = Take(1);
        // A failed read yields 0, which is also a valid value; only Ok tells them apart.
        return p != nullptr ? p[0] : 0;
    }
    uint16_t U16()
    {
        const uint8_t* p = Take(2);
        return p != nullptr ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
    }
    uint32_t U32()
    {
        const uint8_t* p = Take(4);
        if (p == nullptr) {
            return 0;
        }
        // Each byte is widened first, since shifting a promoted int by 24 could reach its sign
        // bit.
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    Vtrl::CUnicodeString Text()
    {
        const uint32_t length = U32();
        // If the count itself could not be read, length is 0, but Take still returns null because
        // the reader has already failed.
        const uint8_t* p = Take(length);
        if (p == nullptr) {
            return {};
        }
        return Vtrl::CUnicodeString::FromUtf8(std::string_view(reinterpret_cast<const char*>(p), length));
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_ok = true;
};

// Fields carry no tags, so their order and widths must match ReadScanner exactly; change both
// together.
void WriteScanner(CRecordWriter& w, const Image::CTiffScannerRecord& s)
{
    w.U32(s.Flags);
    w.U32(s.PhotoFlags);
    w.I32(s.SourceFormatCode);
    w.Text(s.Scanner.Description);
    w.U32(s.Scanner.Threshold);
    const Image::CLegacyExifRecord& e = s.Exif;
    w.U32(e.Brightness);
    w.I32(e.SubjectDistanceNumerator);
    w.I32(e.SubjectDistanceDenominator);
    w.I32(e.LightSource);
    w.U8(e.Flash);
    w.U32(e.FocalLength);
    w.I32(e.FocalPlaneXResolutionNumerator);
    w.I32(e.FocalPlaneXResolutionDenominator);
    w.I32(e.FocalPlaneYResolutionNumerator);
    w.I32(e.FocalPlaneYResolutionDenominator);
    w.Text(e.Make);
    w.Text(e.Model);
}

// Does not stop at a failed read: the remaining fields become zero or empty, and the caller must
// check the reader afterwards.
void ReadScanner(CRecordReader& r, Image::CTiffScannerRecord& s)
{
    s.Flags = r.U32();
    s.PhotoFlags = r.U32();
    s.SourceFormatCode = r.I32();
    s.Scanner.Description = r.Text();
    s.Scanner.Threshold = r.U32();
    Image::CLegacyExifRecord& e = s.Exif;
    e.Brightness = r.U32();
    e.SubjectDistanceNumerator = r.I32();
    e.SubjectDistanceDenominator = r.I32();
    e.LightSource = r.I32();
    e.Flash = r.U8();
    e.FocalLength = r.U32();
    e.FocalPlaneXResolutionNumerator = r.I32();
    e.FocalPlaneXResolutionDenominator = r.I32();
    e.FocalPlaneYResolutionNumerator = r.I32();
    e.FocalPlaneYResolutionDenominator = r.I32();
    e.Make = r.Text();
    e.Model = r.Text();
}

bool IsPageIndex(int32_t index, int32_t pageCount)
{
    // With pageCount 3, the values -1 to 2 pass. Page 0 passes here too; the decoder rules it out
    // separately.
    return index == -1 || (index >= 0 && index < pageCount);
}

} // namespace

std::vector<uint8_t> EncodeTiffDocumentRecord(const CTiffDocumentRecord& record)
{
    CRecordWriter w;
    w.Bytes(Magic, sizeof Magic);
    w.U16(Version);
    if (record.HasPages) {
        const size_t at = w.BeginSection(SectionPages);
        w.I32(record.ColorPage);
        w.I32(record.PreviewPage);
        w.EndSection(at);
    }
    if (record.Described) {
        const size_t at = w.BeginSection(SectionDescription);
        w.I32(record.Description.SkewDx);
        w.I32(record.Description.SkewDy);
        w.U8(record.Description.Flags);
        w.EndSection(at);
    }
    if (record.HasScanner) {
        const size_t at = w.BeginSection(SectionScanner);
        WriteScanner(w, record.Scanner);
        w.EndSection(at);
    }
    if (record.HasProperties) {
        const size_t at = w.BeginSection(SectionProperties);
        w.Bytes(record.Properties.data(), record.Properties.size());
        w.EndSection(at);
    }
    // Result returns a reference, so without the move the whole buffer would be copied.
    return std::move(w.Result());
}

// Sections may come in any order. On false, record may hold the sections read so far, so its
// contents count only when the result is true.
bool DecodeTiffDocumentRecord(const uint8_t* data, size_t size, int32_t pageCount, CTiffDocumentRecord& record)
{
    record = CTiffDocumentRecord();
    if (size > MaxTiffDocumentRecordBytes) {
        return false;
    }
    CRecordReader r(data, size);
    const uint8_t* magic = r.Take(sizeof Magic);
    // A record cut off before the version reads as 0 and is refused as a mismatch.
    if (magic == nullptr || std::memcmp(magic, Magic, sizeof Magic) != 0 || r.U16() != Version) {
        return false;
    }
    while (r.Ok() && !r.AtEnd()) {
        const uint16_t id = r.U16();
        const uint32_t length = r.U32();
        // Taking the whole body moves r to the next section, however much of it the case below
        // uses. Stray bytes too few for an id and length also end here as null.
        const uint8_t* body = r.Take(length);
        if (body == nullptr) {
            return false;
        }
        CRecordReader s(body, length);
        switch (id) {
        case SectionPages:
            // The exact length means the two reads below cannot fail, so s needs no check.
            if (record.HasPages || length != 8) {
                return false;
            }
            record.HasPages = true;
            record.ColorPage = s.I32();
            record.PreviewPage = s.I32();
            // Page 0 is the black-and-white page; the colour and preview pages are others.
            if (!IsPageIndex(record.ColorPage, pageCount) || !IsPageIndex(record.PreviewPage, pageCount) ||
                record.ColorPage == 0 || record.PreviewPage == 0) {
                return false;
            }
            break;
        case SectionDescription: {
            if (record.Described || length != 9) {
                return false;
            }
            record.Described = true;
            record.Description.SkewDx = s.I32();
            record.Description.SkewDy = s.I32();
            record.Description.Flags = s.U8();
            // Widened to 64 bits because negating the smallest int32 would overflow. A dx of -3
            // with dy 4 passes; a dy of zero or less is refused for every dx.
            const int64_t dx = record.Description.SkewDx;
            if ((dx < 0 ? -dx : dx) >= int64_t{record.Description.SkewDy}) {
                return false;
            }
            break;
        }
        case SectionScanner:
            if (record.HasScanner) {
                return false;
            }
            record.HasScanner = true;
            ReadScanner(s, record.Scanner);
            // Text makes this section's length variable, so instead of a fixed size the fields
            // must fit and use up the body exactly.
            if (!s.Ok() || !s.AtEnd()) {
                return false;
            }
            break;
        case SectionProperties:
            if (record.HasProperties) {
                return false;
            }
            record.HasProperties = true;
            // Copied, so the record does not depend on the caller's buffer.
            record.Properties.assign(body, body + length);
            break;
        default:
            break;
        }
    }
    // A bare header reaches this point with every section flag false and is accepted.
    return r.Ok();
}

} // namespace Formats
