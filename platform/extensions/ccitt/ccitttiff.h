// A libtiff handle over memory: the way into libtiff's fax coders.
//
// libtiff codes fax data only as the strips of a TIFF file, so the decoder puts its gathered input
// into a one-strip TIFF file in memory (a header, the data, then a directory it writes itself) and
// the encoder lets libtiff write one, keeping only the strip's bytes.
//
// libtiff is C: nothing is thrown through it. The I/O callbacks work on memory and cannot fail but
// for a write that does not continue the strip; a growing sink that runs out of memory is caught
// and kept. The error and warning handlers (per handle, never libtiff's process-wide ones, which
// print) keep the first message and count them all: for the codecs any message while coding is a
// failure of the data.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Ccitt {

struct CTiffMemoryIo {
    // Reading: the whole file.
    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    // Writing: the strip's bytes are appended to Sink; the header is dropped.
    std::vector<uint8_t>* Sink = nullptr;
    uint64_t StripBytes = 0;
    // Set while a write handle is closed: libtiff's directory goes nowhere.
    bool Discard = false;
    uint64_t Position = 0;
    std::exception_ptr Error;
    int32_t Messages = 0;
    std::string Message;
};

class CMemoryTiff {
public:
    // Opens `io` for reading (mode "rm": the file is mapped, Data is used in place) or writing
    // ("w"). False when libtiff refuses; Io().Message says why.
    bool Open(const char* mode);
    ~CMemoryTiff();
    TIFF* Get() const { return m_tiff; }
    CTiffMemoryIo& Io() { return m_io; }

    // Closes a write handle without writing its directory; the strip's bytes are in the sink.
    void Close();

private:
    CTiffMemoryIo m_io;
    TIFF* m_tiff = nullptr;
};

// Bytes of the header that the decoder's file begins with; the coded data follows at once.
inline constexpr uint32_t TiffHeaderBytes = 8;

// Appends to `file` (which holds the header's room and then `dataBytes` coded bytes) the directory
// of a one-strip bilevel fax image and fills in the header: `compression` 3 or 4, `faxOptions`
// the T4Options (compression 3) or T6Options (4).
void AppendFaxDirectory(std::vector<uint8_t>& file, uint32_t width, uint32_t height, uint16_t compression,
                        uint32_t faxOptions);

} // namespace Ccitt
