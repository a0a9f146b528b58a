// libjpeg behind a wall: its failures come back to us as results and are raised as our errors.
//
// libjpeg reports a failure by calling error_exit, whose default ends the process. Ours jumps back
// (longjmp) to a small function that called into libjpeg and that holds no C++ object, so no
// destructor is ever skipped; that function returns false and its caller raises the error. File
// errors met in libjpeg's callbacks (reading the source, writing the destination) are caught
// inside the callback, kept, and raised again once the jump is over.
//
// Limits on what a file can make libjpeg do: the memory of the whole-image coefficient buffers
// (progressive and other multi-scan files) is capped by max_memory_to_use, and a progress monitor
// stops a file with more than MaxJpegScans scans. Warnings (corrupt data, a file that ends early)
// are counted, never printed.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

#include "Vtrl/errors.h"
#include "Vtrl/file.h"
#include "Vtrl/ptrowner.h"

namespace Jpeg {

// Scans a progressive file may have; real encoders use about ten.
inline constexpr int MaxJpegScans = 100;
// Bytes the coefficient buffers of a multi-scan file may take (libjpeg refuses more).
inline constexpr long MaxJpegCoefficientBytes = 1L << 30;

// What our error manager keeps of a libjpeg call. The manager comes first: libjpeg knows only it,
// and the callbacks find the rest from it (plain C data only, so the cast is sound).
struct CJpegCallState {
    jpeg_error_mgr Errors;
    jpeg_progress_mgr Progress;
    jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    int32_t Warnings;
};
static_assert(std::is_standard_layout_v<CJpegCallState>);

// A decompression over a file that it owns. Not movable: libjpeg holds pointers into it.
class CJpegReader {
public:
    explicit CJpegReader(Vtrl::CPtrOwner<Vtrl::CBaseFile> file);
    ~CJpegReader();
    CJpegReader(const CJpegReader&) = delete;
    CJpegReader& operator=(const CJpegReader&) = delete;

    jpeg_decompress_struct& Info() { return m_info; }
    // Keeps the APP1 segments (EXIF) for Info().marker_list; call before ReadHeader.
    void SaveAppOneMarkers();
    // Reads the markers up to the first scan. A file that is no JPEG or whose header is damaged
    // raises ERR_IMAGE_INVALID_IMAGE_FILE with the file name and libjpeg's message.
    void ReadHeader();
    // Whether the file has more than one scan (progressive, or sequential with the components in
    // separate scans): then Start decodes every scan first. After ReadHeader.
    bool HasMultipleScans();
    // The length of the file.
    int64_t FileLength() const { return m_file->GetLength(); }
    // Starts the decompression into `outputSpace` (for multi-scan files this reads every scan).
    // Failures raise ERR_IMAGE_JPEG_CODEC_ERROR with the file name and libjpeg's message.
    void Start(J_COLOR_SPACE outputSpace);
    // The next `count` rows into `rows` (output_components bytes a pixel); errors as Start.
    void ReadRows(JSAMPROW* rows, int32_t count);
    // The number of the next row ReadRows gives.
    int32_t NextRow() const { return static_cast<int32_t>(m_info.output_scanline); }
    // Warnings so far that mean pixels were filled in (corrupt data, a file that ends early).
    int32_t Warnings() const { return m_state.Warnings; }

private:
    friend struct CJpegReaderCallbacks;
    [[noreturn]] void Raise(const Vtrl::CError& error);

    Vtrl::CPtrOwner<Vtrl::CBaseFile> m_file;
    std::vector<uint8_t> m_buffer;
    // A file error met in a callback, raised again once libjpeg has been left.
    std::exception_ptr m_fileError;
    CJpegCallState m_state;
    jpeg_source_mgr m_source;
    jpeg_decompress_struct m_info;
    bool m_created = false;
};

// A compression into a file it does not own. Not movable.
class CJpegWriterCodec {
public:
    explicit CJpegWriterCodec(Vtrl::CBaseFile& file);
    ~CJpegWriterCodec();
    CJpegWriterCodec(const CJpegWriterCodec&) = delete;
    CJpegWriterCodec& operator=(const CJpegWriterCodec&) = delete;

    jpeg_compress_struct& Info() { return m_info; }
    // jpeg_set_defaults for the input colour space already set in Info(), then the quality.
    void SetDefaults(int32_t quality);
    void Start();
    // Writes `count` rows; the rows are not changed.
    void WriteRows(JSAMPROW* rows, int32_t count);
    // Ends the stream and writes the last bytes.
    void Finish();

private:
    friend struct CJpegWriterCallbacks;
    [[noreturn]] void Raise();

    Vtrl::CBaseFile& m_file;
    std::vector<uint8_t> m_buffer;
    std::exception_ptr m_fileError;
    CJpegCallState m_state;
    jpeg_destination_mgr m_destination;
    jpeg_compress_struct m_info;
    bool m_created = false;
};

} // namespace Jpeg
