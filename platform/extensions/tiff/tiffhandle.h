// A libtiff handle over the module's own I/O: a byte source for reading, a framework file for writing.
//
// libtiff is C: nothing may be thrown through it. Its I/O callbacks catch every exception of the byte
// source or the file and keep it; its error handler (per handle, never the process-wide one) keeps the
// message. The C++ caller asks libtiff, looks at the result, and raises what was kept (RaiseFailure):
// the I/O exception itself when there is one, else the named error with libtiff's message.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <exception>

#include "Vtrl/errors.h"
#include "Vtrl/file.h"
#include "Vtrl/unicodestring.h"
#include "common/bytesource.h"

namespace Formats {

// The largest single allocation libtiff may make for a handle (a strip buffer, a tag array, the strip
// offsets). Sound pages stay far below it.
inline constexpr int64_t TiffMaxSingleAllocation = int64_t{256} << 20;

class CTiffHandle {
public:
    // Opens `source` for reading (mode "r"); the first directory is read. Failure raises
    // ERR_IMAGE_INVALID_IMAGE_FILE with the source's name (or the I/O exception).
    explicit CTiffHandle(const Vtrl::CPtr<CByteSource>& source);
    // Opens `file` (not owned; it lives longer than the handle) for writing with `mode` ("w" for a new
    // file, "a" to append a directory to an existing one). Failure raises ERR_IMAGE_INVALID_IMAGE_FILE
    // with the file's name.
    CTiffHandle(Vtrl::CBaseFile& file, const char* mode);
    // Frees the handle. A write handle that was not closed with Close writes nothing more: libtiff
    // would flush the directory of a page left half done, so its I/O is cut off first.
    ~CTiffHandle();
    CTiffHandle(const CTiffHandle&) = delete;
    CTiffHandle& operator=(const CTiffHandle&) = delete;

    TIFF* Get() const { return m_tiff; }
    const Vtrl::CUnicodeString& GetName() const { return m_name; }

    // Flushes and closes a write handle (TIFFFlush, then the handle is freed); failure as RaiseFailure.
    void Close(const Vtrl::CError& error);

    // Raises what made the last libtiff call fail: the kept I/O exception, else `error` with the name
    // and libtiff's message (or `fallback` when libtiff said nothing). Clears the record.
    [[noreturn]] void RaiseFailure(const Vtrl::CError& error, const char16_t* fallback);
    // Forgets the kept message and exception (before a call whose failure is expected).
    void ClearFailure();
    // How many times so far a codec warned that it filled in data it could not decode (libjpeg's
    // corrupt data and early end in JPEG pages, a CCITT page's early end or rows of a wrong length).
    int64_t GetFillWarnings() const { return m_io.FillWarnings; }

    // For the C callbacks.
    struct CIo {
        CByteSource* Source = nullptr;
        Vtrl::CBaseFile* File = nullptr;
        int64_t Position = 0;
        // Set while a write handle is abandoned: every read, write and seek fails.
        bool Discard = false;
        std::exception_ptr Error;
        char Message[512] = {};
        // Warnings of a codec that got past damaged data and filled in what it could not decode.
        int64_t FillWarnings = 0;
    };

private:
    void Open(const char* mode);

    Vtrl::CPtr<CByteSource> m_source;
    Vtrl::CUnicodeString m_name;
    CIo m_io;
    TIFF* m_tiff = nullptr;
};

} // namespace Formats
