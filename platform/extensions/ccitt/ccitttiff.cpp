// A libtiff handle over memory.
#include "ccitttiff.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Ccitt {

namespace {

// The handle is the address of m_io that Open gives to libtiff, so the file callbacks share one
// position and one set of counters for each CMemoryTiff.
CTiffMemoryIo& IoOf(thandle_t handle)
{
    return *static_cast<CTiffMemoryIo*>(handle);
}

void Keep(CTiffMemoryIo& io, const char* module, const char* format, va_list arguments)
{
    // Counted before the early return, so a codec that compares Messages before and after a call
    // notices later complaints too.
    ++io.Messages;
    if (!io.Message.empty()) {
        return; // the first message names the cause
    }
    char text[512];
    int used = 0;
    if (module != nullptr) {
        used = std::snprintf(text, sizeof text, "%.200s: ", module);
    }
    if (used >= 0 && static_cast<size_t>(used) < sizeof text) {
        std::vsnprintf(text + used, sizeof text - static_cast<size_t>(used), format, arguments);
    }
    try {
        io.Message = text;
    } catch (...) {
        // The count still says that something went wrong.
    }
}

// Serves errors and warnings alike, so a warning also raises the count. Returning 1 keeps libtiff
// from passing the message on to its global handlers.
int OnMessage(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    Keep(*static_cast<CTiffMemoryIo*>(user), module, format, arguments);
    return 1;
}

tmsize_t OnRead(thandle_t handle, void* buffer, tmsize_t size) noexcept
{
    CTiffMemoryIo& io = IoOf(handle);
    if (io.Data == nullptr || size < 0 || io.Position >= io.Size) {
        return 0;
    }
    // Reads stop at the end of the data: with Size 100 and Position 90, a request for 20 bytes
    // gets 10. The test above keeps the subtraction from wrapping.
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(size), io.Size - io.Position);
    std::memcpy(buffer, io.Data + io.Position, count);
    io.Position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t OnWrite(thandle_t handle, void* buffer, tmsize_t size) noexcept
{
    CTiffMemoryIo& io = IoOf(handle);
    // Set by Close: what libtiff writes while closing is reported as written but goes nowhere.
    if (io.Discard) {
        return size;
    }
    if (io.Sink == nullptr || size < 0) {
        return -1;
    }
    const uint64_t count = static_cast<uint64_t>(size);
    if (io.Position + count <= TiffHeaderBytes) {
        io.Position += count; // the header: not part of the coded data
        return size;
    }
    // The strip grows at its end only.
    if (io.Position != TiffHeaderBytes + io.StripBytes) {
        return -1;
    }
    try {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        io.Sink->insert(io.Sink->end(), bytes, bytes + count);
    } catch (...) {
        // An exception must not pass through libtiff's C code, so it is kept here and the encoder
        // rethrows it after the call.
        io.Error = std::current_exception();
        return -1;
    }
    // Counted apart from the sink's size, because the encoder empties the sink whenever its bytes
    // have been handed out.
    io.StripBytes += count;
    io.Position += count;
    return size;
}

// When writing, the header counts although it is not stored, so offsets agree with the positions
// OnWrite expects.
uint64_t SizeOf(const CTiffMemoryIo& io)
{
    return io.Data != nullptr ? io.Size : TiffHeaderBytes + io.StripBytes;
}

// An unknown `whence` leaves the position alone. A position past the end is accepted; OnRead then
// returns 0.
toff_t OnSeek(thandle_t handle, toff_t offset, int whence) noexcept
{
    CTiffMemoryIo& io = IoOf(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = io.Position;
    } else if (whence == SEEK_END) {
        base = SizeOf(io);
    } else if (whence != SEEK_SET) {
        return std::numeric_limits<toff_t>::max();
    }
    // toff_t is unsigned: a negative offset wraps, which is what libtiff means by it.
    io.Position = base + offset;
    return io.Position;
}

int OnClose(thandle_t) noexcept
{
    return 0;
}

toff_t OnSize(thandle_t handle) noexcept
{
    return SizeOf(IoOf(handle));
}

int OnMap(thandle_t handle, void** base, toff_t* size) noexcept
{
    CTiffMemoryIo& io = IoOf(handle);
    // Without data to read there is nothing to map; 0 tells libtiff to use the read callback
    // instead.
    if (io.Data == nullptr) {
        return 0;
    }
    // libtiff only reads through the mapping.
    *base = const_cast<uint8_t*>(io.Data);
    *size = io.Size;
    return 1;
}

void OnUnmap(thandle_t, void*, toff_t) noexcept {}

// Stores the low 16 bits, low byte first whatever the host's byte order: 0x0102 becomes 02 01.
void PutU16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value)
{
    PutU16(at, value & 0xFFFFu);
    PutU16(at + 2, value >> 16);
}

} // namespace

bool CMemoryTiff::Open(const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        // No handler is installed yet, so the message is set by hand.
        m_io.Message = "out of memory";
        return false;
    }
    // The fax coders allocate a few rows; nothing sound comes near this.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{64} << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(options, &OnMessage, &m_io);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &OnMessage, &m_io);
    m_tiff =
        TIFFClientOpenExt("fax", mode, &m_io, &OnRead, &OnWrite, &OnSeek, &OnClose, &OnSize, &OnMap, &OnUnmap, options);
    // libtiff has copied the settings by now, so the options are freed whether or not the open
    // succeeded. The address of m_io stays in use until Close.
    TIFFOpenOptionsFree(options);
    return m_tiff != nullptr;
}

void CMemoryTiff::Close()
{
    if (m_tiff != nullptr) {
        // Must precede TIFFClose, which still writes the directory; otherwise those bytes could
        // land in the sink behind the coded data. Coded data not flushed before this point is
        // lost.
        m_io.Discard = true;
        TIFFClose(m_tiff);
        m_tiff = nullptr;
    }
}

// Runs before m_io is destroyed, which the callbacks still use during the close. After an explicit
// Close it does nothing.
CMemoryTiff::~CMemoryTiff()
{
    Close();
}

// Expects `file` to start with TiffHeaderBytes reserved bytes followed by the coded data, which
// becomes a single strip. The directory goes behind the data and the header is filled in last,
// once the directory's offset is known.
void AppendFaxDirectory(std::vector<uint8_t>& file, uint32_t width, uint32_t height, uint16_t compression,
                        uint32_t faxOptions)
{
    constexpr uint16_t Short = 3;
    constexpr uint16_t Long = 4;
    struct CEntry {
        uint16_t Tag;
        uint16_t Type;
        uint32_t Value;
    };
    // Taken before the padding below, so the strip's length leaves out the pad byte.
    const uint32_t dataBytes = static_cast<uint32_t>(file.size() - TiffHeaderBytes);
    // TIFF wants directory entries in ascending tag order; a new one must go in its numeric place.
    const CEntry entries[] = {
        {TIFFTAG_IMAGEWIDTH, Long, width},
        {TIFFTAG_IMAGELENGTH, Long, height},
        {TIFFTAG_BITSPERSAMPLE, Short, 1},
        {TIFFTAG_COMPRESSION, Short, compression},
        {TIFFTAG_PHOTOMETRIC, Short, PHOTOMETRIC_MINISWHITE},
        {TIFFTAG_FILLORDER, Short, FILLORDER_MSB2LSB},
        {TIFFTAG_STRIPOFFSETS, Long, TiffHeaderBytes},
        {TIFFTAG_SAMPLESPERPIXEL, Short, 1},
        {TIFFTAG_ROWSPERSTRIP, Long, height},
        {TIFFTAG_STRIPBYTECOUNTS, Long, dataBytes},
        {static_cast<uint16_t>(compression == COMPRESSION_CCITTFAX3 ? TIFFTAG_T4OPTIONS : TIFFTAG_T6OPTIONS), Long,
         faxOptions},
    };
    if (file.size() % 2 != 0) {
        file.push_back(0); // a directory starts on a word boundary
    }
    const uint32_t directory = static_cast<uint32_t>(file.size());
    const size_t count = sizeof entries / sizeof entries[0];
    // A two-byte count, twelve bytes an entry and a four-byte next offset: 11 entries take 2 + 132
    // + 4 = 138 bytes. The resize may move the buffer, so `at` is taken afterwards.
    file.resize(file.size() + 2 + 12 * count + 4, 0);
    uint8_t* at = file.data() + directory;
    PutU16(at, static_cast<uint32_t>(count));
    at += 2;
    for (const CEntry& entry : entries) {
        PutU16(at, entry.Tag);
        PutU16(at + 2, entry.Type);
        // One value per entry, so it fits in the entry's own four-byte field.
        PutU32(at + 4, 1);
        if (entry.Type == Short) {
            // A short fills the first two bytes of the field; the other two stay zero from the
            // resize.
            PutU16(at + 8, entry.Value);
        } else {
            PutU32(at + 8, entry.Value);
        }
        at += 12;
    }
    // The next directory's offset (none) was zeroed by the resize.
    file[0] = 'I';
    // "II" declares little-endian order, which PutU16 and PutU32 write.
    file[1] = 'I';
    PutU16(file.data() + 2, 42);
    PutU32(file.data() + 4, directory);
}

} // namespace Ccitt
