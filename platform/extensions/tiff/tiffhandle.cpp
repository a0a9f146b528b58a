// libtiff over the module's byte sources and framework files, with errors kept per handle.
#include "tiff/tiffhandle.h"

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string_view>

#include "Image/imageerrors.h"
#include "common/formatsupport.h"

namespace Formats {

namespace {

using CIo = CTiffHandle::CIo;

CIo& IoOf(thandle_t handle)
{
    return *static_cast<CIo*>(handle);
}

// Returning 1 tells libtiff that the message is handled, which keeps the process-wide handler from
// running.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    CIo& io = *static_cast<CIo*>(user);
    // The first message names the cause; later ones follow from it.
    if (io.Message[0] == '\0') {
        int used = 0;
        if (module != nullptr) {
            // The module name is cut at 200 characters, so the prefix takes at most 202 of the 512
            // bytes and the message itself always has room. Longer messages are truncated and stay
            // terminated.
            used = std::snprintf(io.Message, sizeof io.Message, "%.200s: ", module);
        }
        if (used >= 0 && static_cast<size_t>(used) < sizeof io.Message) {
            std::vsnprintf(io.Message + used, sizeof io.Message - static_cast<size_t>(used), format, arguments);
        }
    }
    return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list)
{
    // Handled: nothing reaches libtiff's process-wide handler, which would print. libtiff passes
    // libjpeg's warnings (corrupt data, data that ends early: libjpeg fills the rest in) under the
    // module "JPEGLib"; its CCITT decoders warn of an early end or a row of the wrong length, and
    // fill the row.
    const std::string_view name = module != nullptr ? module : "";
    // The unexpanded format string is searched, not the finished message, so the match depends on
    // libtiff's wording.
    const std::string_view text = format != nullptr ? format : "";
    if (name == "JPEGLib" || (name.starts_with("Fax") &&
                              (text.starts_with("Premature EOF") || text.find("at line") != std::string_view::npos))) {
        ++static_cast<CTiffHandle::CIo*>(user)->FillWarnings;
    }
    return 1;
}

// Position belongs to the handle, and the file is moved there before each read, so its own
// position does not matter. A short count goes back to libtiff as it is. An exception is kept in
// Error and becomes -1, as none may pass through C code.
tmsize_t OnRead(thandle_t handle, void* buffer, tmsize_t size) noexcept
{
    CIo& io = IoOf(handle);
    if (io.Discard) {
        return -1;
    }
    try {
        if (io.Source != nullptr) {
            const int64_t got = io.Source->ReadAt(io.Position, buffer, size);
            io.Position += got;
            return static_cast<tmsize_t>(got);
        }
        io.File->Seek(io.Position, Vtrl::SO_Begin);
        const int64_t got = io.File->Read(buffer, size);
        io.Position += got;
        return static_cast<tmsize_t>(got);
    } catch (...) {
        io.Error = std::current_exception();
        return -1;
    }
}

tmsize_t OnWrite(thandle_t handle, void* buffer, tmsize_t size) noexcept
{
    CIo& io = IoOf(handle);
    // A handle over a byte source has no File, so every write to it fails here.
    if (io.File == nullptr || io.Discard) {
        return -1;
    }
    try {
        io.File->Seek(io.Position, Vtrl::SO_Begin);
        io.File->Write(buffer, size);
        io.Position += size;
        return size;
    } catch (...) {
        io.Error = std::current_exception();
        return -1;
    }
}

toff_t OnSeek(thandle_t handle, toff_t offset, int whence) noexcept
{
    CIo& io = IoOf(handle);
    // The largest toff_t is -1 converted to unsigned, libtiff's sign of a failed seek.
    const toff_t failed = std::numeric_limits<toff_t>::max();
    if (io.Discard) {
        return failed;
    }
    try {
        int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = io.Position;
        } else if (whence == SEEK_END) {
            base = io.Source != nullptr ? io.Source->GetSize() : io.File->GetLength();
        } else if (whence != SEEK_SET) {
            return failed;
        }
        // The offset arrives unsigned, and the cast brings back negative distances: at position
        // 100, SEEK_CUR with 2^64 - 8 leads to 92. The sum is checked against overflow before it
        // is formed, and targets below zero are refused. A target past the end is accepted.
        const int64_t delta = static_cast<int64_t>(offset);
        if (delta > std::numeric_limits<int64_t>::max() - base) {
            return failed;
        }
        const int64_t target = base + delta;
        if (target < 0) {
            return failed;
        }
        io.Position = target;
        return static_cast<toff_t>(target);
    } catch (...) {
        io.Error = std::current_exception();
        return failed;
    }
}

int OnClose(thandle_t) noexcept
{
    // The handle owns neither the source nor the file.
    return 0;
}

toff_t OnSize(thandle_t handle) noexcept
{
    CIo& io = IoOf(handle);
    try {
        return static_cast<toff_t>(io.Source != nullptr ? io.Source->GetSize() : io.File->GetLength());
    } catch (...) {
        io.Error = std::current_exception();
        return 0;
    }
}

int OnMap(thandle_t, void**, toff_t*) noexcept
{
    // Zero declines the mapping, so libtiff gets its data through OnRead.
    return 0;
}

void OnUnmap(thandle_t, void*, toff_t) noexcept {}

} // namespace

// The raw pointer in m_io stays valid because m_source holds the source as long as the handle
// lives. The "m" in the mode turns memory mapping off.
CTiffHandle::CTiffHandle(const Vtrl::CPtr<CByteSource>& source) : m_source(source), m_name(source->GetName())
{
    m_io.Source = m_source.Get();
    Open("rm");
}

CTiffHandle::CTiffHandle(Vtrl::CBaseFile& file, const char* mode) : m_name(file.GetName())
{
    m_io.File = &file;
    Open(mode);
}

// libtiff keeps the address of m_io for its callbacks and both message handlers, so the object
// must stay where it is; the deleted copy operations see to that.
void CTiffHandle::Open(const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        Vtrl::GenerateCheckLastError(ENOMEM, u"libtiff");
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, TiffMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, &OnError, &m_io);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &OnWarning, &m_io);
    const std::string name = m_name.ToUtf8();
    m_tiff = TIFFClientOpenExt(name.c_str(), mode, &m_io, &OnRead, &OnWrite, &OnSeek, &OnClose, &OnSize, &OnMap,
                               &OnUnmap, options);
    // libtiff has taken over the settings by now, so the options are freed before the result is
    // looked at and do not leak when the failure is raised.
    TIFFOpenOptionsFree(options);
    if (m_tiff == nullptr) {
        RaiseFailure(Image::ERR_IMAGE_INVALID_IMAGE_FILE, u"not a readable TIFF file");
    }
}

CTiffHandle::~CTiffHandle()
{
    if (m_tiff != nullptr) {
        // Only write handles are cut off, because TIFFCleanup flushes pending data for them.
        m_io.Discard = m_io.File != nullptr;
        TIFFCleanup(m_tiff);
    }
}

// TIFFCleanup returns nothing, so an I/O error during it shows only in m_io.Error, which is
// therefore checked afterwards. m_tiff is cleared before anything can raise, which keeps the
// destructor from freeing the handle a second time.
void CTiffHandle::Close(const Vtrl::CError& error)
{
    Vtrl::CheckInternal(m_tiff != nullptr);
    const bool flushed = TIFFFlush(m_tiff) == 1;
    TIFFCleanup(m_tiff);
    m_tiff = nullptr;
    if (!flushed || m_io.Error) {
        RaiseFailure(error, u"the file could not be written");
    }
}

void CTiffHandle::RaiseFailure(const Vtrl::CError& error, const char16_t* fallback)
{
    if (m_io.Error) {
        // Copied out first, since ClearFailure drops the kept exception and the handle should
        // start its next call with an empty record.
        std::exception_ptr kept = m_io.Error;
        ClearFailure();
        std::rethrow_exception(kept);
    }
    // The text is built before ClearFailure empties the buffer it comes from.
    const Vtrl::CUnicodeString message =
        m_io.Message[0] != '\0' ? Vtrl::CUnicodeString::FromUtf8(m_io.Message) : Vtrl::CUnicodeString(fallback);
    ClearFailure();
    Vtrl::GenerateCheck(error, m_name, message);
}

// FillWarnings is left alone: it counts over the whole life of the handle.
void CTiffHandle::ClearFailure()
{
    m_io.Error = nullptr;
    m_io.Message[0] = '\0';
}

} // namespace Formats
