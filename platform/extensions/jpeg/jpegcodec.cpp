// libjpeg behind a wall.
//
// Every function that calls into libjpeg and may be jumped back to (the Call... functions below)
// holds only plain values: a longjmp into it skips no destructor. The callbacks libjpeg calls do
// their C++ work (file reads and writes, which may raise) in functions that catch everything and
// have returned before any jump starts.
#include "jpegcodec.h"

#include <cstring>

#include <jerror.h>

#include "Image/imageerrors.h"

namespace Jpeg {

namespace {

// Size of the buffer that each reader and writer holds, and so the most that one file read or
// write moves. FillInput needs room for at least 2 bytes.
constexpr size_t BufferBytes = 65536;

// Serves compression and decompression alike, because both structures begin with the fields of
// j_common_ptr. It relies on info->err pointing at the Errors member of a CJpegCallState.
CJpegCallState& StateOf(j_common_ptr info)
{
    // The error manager is the state's first member.
    return *reinterpret_cast<CJpegCallState*>(info->err);
}

[[noreturn]] void JumpBack(j_common_ptr info)
{
    // Used after a file error. Message stays as it was, since Raise rethrows the kept exception
    // before it looks at the message.
    std::longjmp(StateOf(info).Jump, 1);
}

void ErrorExit(j_common_ptr info)
{
    // The text goes into the state, which outlives the jump, so that Raise can still report it.
    // libjpeg does not expect error_exit to return.
    CJpegCallState& state = StateOf(info);
    (*info->err->format_message)(info, state.Message);
    std::longjmp(state.Jump, 1);
}

// Warnings that mean pixels were filled in; others (extraneous bytes between markers, unknown
// revisions) lose nothing.
void EmitMessage(j_common_ptr info, int level)
{
    // libjpeg passes -1 for a warning and 0 or more for trace output.
    if (level >= 0) {
        return; // trace
    }
    switch (info->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        ++StateOf(info).Warnings;
        break;
    default:
        break;
    }
}

// Empty, because the default prints to stderr.
void OutputMessage(j_common_ptr /*info*/) {}

void ProgressMonitor(j_common_ptr info)
{
    // The test of is_decompressor guards the cast. Scan 100 still passes; at scan 101 the call
    // ends in the same way as in ErrorExit, with a message of our own.
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MaxJpegScans) {
        CJpegCallState& state = StateOf(info);
        std::snprintf(state.Message, sizeof(state.Message), "more than %d scans", MaxJpegScans);
        std::longjmp(state.Jump, 1);
    }
}

void InitState(CJpegCallState& state)
{
    // Fills in the whole error manager, so our handlers must be set after it. format_message keeps
    // its default, which ErrorExit uses.
    jpeg_std_error(&state.Errors);
    state.Errors.error_exit = &ErrorExit;
    state.Errors.emit_message = &EmitMessage;
    state.Errors.output_message = &OutputMessage;
    state.Progress.progress_monitor = &ProgressMonitor;
    state.Message[0] = '\0';
    state.Warnings = 0;
}

// --- The calls into libjpeg, each a place to come back to ---------------------------------------

bool CallCreateDecompress(j_decompress_ptr info, CJpegCallState* state)
{
    // setjmp gives 0 when it sets the jump and 1 when a callback jumps back. The jump is valid
    // only until this function returns, so each wrapper sets it again; a failing libjpeg call made
    // outside a wrapper would jump into a frame that is gone.
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    jpeg_create_decompress(info);
    return true;
}

bool CallSaveMarkers(j_decompress_ptr info, CJpegCallState* state)
{
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    // A segment's length field has 16 bits, so this limit keeps each APP1 segment whole.
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    return true;
}

bool CallReadHeader(j_decompress_ptr info, CJpegCallState* state)
{
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    // TRUE makes a stream that holds only tables and no image an error, so success means that
    // there is an image.
    jpeg_read_header(info, TRUE);
    return true;
}

// -1 on failure, else 0 or 1.
int CallHasMultipleScans(j_decompress_ptr info, CJpegCallState* state)
{
    if (setjmp(state->Jump) != 0) {
        return -1;
    }
    return jpeg_has_multiple_scans(info) ? 1 : 0;
}

bool CallStartDecompress(j_decompress_ptr info, CJpegCallState* state)
{
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    // The result can be ignored: it is FALSE only when the source suspends, and FillInput either
    // returns TRUE or jumps.
    jpeg_start_decompress(info);
    return true;
}

// The rows read, or -1 on failure.
int CallReadScanlines(j_decompress_ptr info, CJpegCallState* state, JSAMPROW* rows, JDIMENSION count)
{
    if (setjmp(state->Jump) != 0) {
        return -1;
    }
    return static_cast<int>(jpeg_read_scanlines(info, rows, count));
}

bool CallCreateCompress(j_compress_ptr info, CJpegCallState* state)
{
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    jpeg_create_compress(info);
    return true;
}

bool CallSetDefaults(j_compress_ptr info, CJpegCallState* state, int quality)
{
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    jpeg_set_defaults(info);
    // Must follow jpeg_set_defaults, which installs tables of its own default quality. TRUE keeps
    // the quantization values within 255, as baseline files need.
    jpeg_set_quality(info, quality, TRUE);
    return true;
}

bool CallStartCompress(j_compress_ptr info, CJpegCallState* state)
{
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    // TRUE writes all the tables, so the file can be decoded on its own.
    jpeg_start_compress(info, TRUE);
    return true;
}

// The rows written, or -1 on failure.
int CallWriteScanlines(j_compress_ptr info, CJpegCallState* state, JSAMPROW* rows, JDIMENSION count)
{
    if (setjmp(state->Jump) != 0) {
        return -1;
    }
    return static_cast<int>(jpeg_write_scanlines(info, rows, count));
}

bool CallFinishCompress(j_compress_ptr info, CJpegCallState* state)
{
    if (setjmp(state->Jump) != 0) {
        return false;
    }
    // Flushes the coded data and calls TermDestination, which writes what is left in the buffer.
    jpeg_finish_compress(info);
    return true;
}

} // namespace

// --- Source and destination ----------------------------------------------------------------------

struct CJpegReaderCallbacks {
    static CJpegReader& ReaderOf(j_decompress_ptr info) { return *static_cast<CJpegReader*>(info->client_data); }

    // The bytes read, or -1 after a file error (kept in the state).
    static int64_t ReadChunk(CJpegReader& reader) noexcept
    {
        // An exception must not travel through libjpeg's C frames, so it is kept here and Raise
        // throws it again later.
        try {
            return reader.m_file->Read(reader.m_buffer.data(), static_cast<int64_t>(reader.m_buffer.size()));
        } catch (...) {
            reader.m_fileError = std::current_exception();
            return -1;
        }
    }

    // Nothing to prepare: the constructor zeroed m_source, so bytes_in_buffer is 0 and libjpeg's
    // first access calls FillInput.
    static void InitSource(j_decompress_ptr /*info*/) {}

    static boolean FillInput(j_decompress_ptr info)
    {
        CJpegReader& reader = ReaderOf(info);
        int64_t count = ReadChunk(reader);
        // The jump starts here and not in ReadChunk, whose try block has ended by now; this frame
        // holds only plain values.
        if (count < 0) {
            JumpBack(reinterpret_cast<j_common_ptr>(info));
        }
        if (count == 0) {
            // The file ends early: an end-of-image marker ends the scan, and the rest is filled in.
            reader.m_buffer[0] = 0xFF;
            // An empty file also gets this marker. It is not the start-of-image marker that
            // libjpeg wants first, so ReadHeader fails.
            reader.m_buffer[1] = JPEG_EOI;
            count = 2;
            // EmitMessage decides by msg_code, so the code must be set before the call for the
            // warning to be counted.
            info->err->msg_code = JWRN_JPEG_EOF;
            (*info->err->emit_message)(reinterpret_cast<j_common_ptr>(info), -1);
        }
        reader.m_source.next_input_byte = reader.m_buffer.data();
        reader.m_source.bytes_in_buffer = static_cast<size_t>(count);
        return TRUE;
    }

    static void SkipInput(j_decompress_ptr info, long count)
    {
        if (count <= 0) {
            return;
        }
        jpeg_source_mgr& source = ReaderOf(info).m_source;
        // Skipping 50000 bytes with 30000 in the buffer leaves 20000 to skip after a refill.
        // FillInput always supplies at least 2 bytes or jumps, so the loop ends even past the end
        // of the file.
        while (static_cast<size_t>(count) > source.bytes_in_buffer) {
            count -= static_cast<long>(source.bytes_in_buffer);
            FillInput(info);
        }
        source.next_input_byte += count;
        source.bytes_in_buffer -= static_cast<size_t>(count);
    }

    static void TermSource(j_decompress_ptr /*info*/) {}
};

struct CJpegWriterCallbacks {
    static CJpegWriterCodec& WriterOf(j_compress_ptr info)
    {
        return *static_cast<CJpegWriterCodec*>(info->client_data);
    }

    static bool WriteChunk(CJpegWriterCodec& writer, size_t count) noexcept
    {
        try {
            writer.m_file.Write(writer.m_buffer.data(), static_cast<int64_t>(count));
            return true;
        } catch (...) {
            writer.m_fileError = std::current_exception();
            return false;
        }
    }

    static void InitDestination(j_compress_ptr info)
    {
        CJpegWriterCodec& writer = WriterOf(info);
        writer.m_destination.next_output_byte = writer.m_buffer.data();
        writer.m_destination.free_in_buffer = writer.m_buffer.size();
    }

    static boolean EmptyOutput(j_compress_ptr info)
    {
        CJpegWriterCodec& writer = WriterOf(info);
        // Writes the full buffer and ignores free_in_buffer, because libjpeg calls this only when
        // the buffer is full and does not keep that field exact at this point.
        if (!WriteChunk(writer, writer.m_buffer.size())) {
            JumpBack(reinterpret_cast<j_common_ptr>(info));
        }
        InitDestination(info);
        return TRUE;
    }

    static void TermDestination(j_compress_ptr info)
    {
        CJpegWriterCodec& writer = WriterOf(info);
        // Only the used part is written: with 65000 of 65536 bytes free, that is 536 bytes.
        if (!WriteChunk(writer, writer.m_buffer.size() - writer.m_destination.free_in_buffer)) {
            JumpBack(reinterpret_cast<j_common_ptr>(info));
        }
    }
};

// --- Reader --------------------------------------------------------------------------------------

CJpegReader::CJpegReader(Vtrl::CPtrOwner<Vtrl::CBaseFile> file) : m_file(std::move(file)), m_buffer(BufferBytes)
{
    std::memset(&m_info, 0, sizeof(m_info));
    std::memset(&m_source, 0, sizeof(m_source));
    InitState(m_state);
    // The error manager must be in place before the create call, which may already report a
    // failure through it.
    m_info.err = &m_state.Errors;
    if (!CallCreateDecompress(&m_info, &m_state)) {
        Raise(Image::ERR_IMAGE_JPEG_CODEC_ERROR);
    }
    m_created = true;
    m_info.client_data = this;
    // Creating the decompressor clears the structure except for err and client_data, and sets up
    // its memory manager. The progress monitor, the memory limit and the source can therefore only
    // be set afterwards.
    m_info.progress = &m_state.Progress;
    m_info.mem->max_memory_to_use = MaxJpegCoefficientBytes;
    m_source.init_source = &CJpegReaderCallbacks::InitSource;
    m_source.fill_input_buffer = &CJpegReaderCallbacks::FillInput;
    m_source.skip_input_data = &CJpegReaderCallbacks::SkipInput;
    m_source.resync_to_restart = &jpeg_resync_to_restart;
    m_source.term_source = &CJpegReaderCallbacks::TermSource;
    m_info.src = &m_source;
}

CJpegReader::~CJpegReader()
{
    if (m_created) {
        // Frees libjpeg's pools; nothing in it reports an error.
        jpeg_destroy_decompress(&m_info);
    }
}

void CJpegReader::Raise(const Vtrl::CError& error)
{
    // A file error comes first: it is the real cause, and JumpBack left no message for it.
    if (m_fileError) {
        std::rethrow_exception(m_fileError);
    }
    Vtrl::GenerateCheck(error, m_file ? m_file->GetName() : Vtrl::CUnicodeString(),
                        Vtrl::CUnicodeString::FromUtf8(m_state.Message));
}

void CJpegReader::SaveAppOneMarkers()
{
    if (!CallSaveMarkers(&m_info, &m_state)) {
        Raise(Image::ERR_IMAGE_JPEG_CODEC_ERROR);
    }
}

void CJpegReader::ReadHeader()
{
    if (!CallReadHeader(&m_info, &m_state)) {
        Raise(Image::ERR_IMAGE_INVALID_IMAGE_FILE);
    }
}

bool CJpegReader::HasMultipleScans()
{
    const int result = CallHasMultipleScans(&m_info, &m_state);
    if (result < 0) {
        Raise(Image::ERR_IMAGE_INVALID_IMAGE_FILE);
    }
    return result == 1;
}

void CJpegReader::Start(J_COLOR_SPACE outputSpace)
{
    // Must come after ReadHeader, which sets a default output colour space, and before the start,
    // which fixes the conversion.
    m_info.out_color_space = outputSpace;
    if (!CallStartDecompress(&m_info, &m_state)) {
        Raise(Image::ERR_IMAGE_JPEG_CODEC_ERROR);
    }
}

void CJpegReader::ReadRows(JSAMPROW* rows, int32_t count)
{
    // The sum is taken in 64 bits so that a large count cannot overflow. Asking for rows past the
    // end of the image fails here instead of in libjpeg.
    Vtrl::CheckInternal(count >= 0 && NextRow() + int64_t{count} <= int64_t{m_info.output_height});
    int32_t done = 0;
    while (done < count) {
        // libjpeg may give fewer rows than asked for, so the loop goes on from rows + done until
        // all are there.
        const int got = CallReadScanlines(&m_info, &m_state, rows + done, static_cast<JDIMENSION>(count - done));
        if (got < 0) {
            Raise(Image::ERR_IMAGE_JPEG_CODEC_ERROR);
        }
        // Our source never suspends, so libjpeg always gives at least one row.
        Vtrl::CheckInternal(got > 0);
        done += got;
    }
}

// --- Writer --------------------------------------------------------------------------------------

CJpegWriterCodec::CJpegWriterCodec(Vtrl::CBaseFile& file) : m_file(file), m_buffer(BufferBytes)
{
    std::memset(&m_info, 0, sizeof(m_info));
    std::memset(&m_destination, 0, sizeof(m_destination));
    InitState(m_state);
    m_info.err = &m_state.Errors;
    if (!CallCreateCompress(&m_info, &m_state)) {
        Raise();
    }
    m_created = true;
    m_info.client_data = this;
    m_destination.init_destination = &CJpegWriterCallbacks::InitDestination;
    m_destination.empty_output_buffer = &CJpegWriterCallbacks::EmptyOutput;
    m_destination.term_destination = &CJpegWriterCallbacks::TermDestination;
    // Set after creation, which clears this field. m_destination is a member, so it lives as long
    // as the compressor that points at it.
    m_info.dest = &m_destination;
}

CJpegWriterCodec::~CJpegWriterCodec()
{
    if (m_created) {
        jpeg_destroy_compress(&m_info);
    }
}

void CJpegWriterCodec::Raise()
{
    if (m_fileError) {
        std::rethrow_exception(m_fileError);
    }
    Vtrl::GenerateCheck(Image::ERR_IMAGE_JPEG_CODEC_ERROR, m_file.GetName(),
                        Vtrl::CUnicodeString::FromUtf8(m_state.Message));
}

void CJpegWriterCodec::SetDefaults(int32_t quality)
{
    // libjpeg brings a quality outside 1 to 100 into that range.
    if (!CallSetDefaults(&m_info, &m_state, quality)) {
        Raise();
    }
}

void CJpegWriterCodec::Start()
{
    if (!CallStartCompress(&m_info, &m_state)) {
        Raise();
    }
}

void CJpegWriterCodec::WriteRows(JSAMPROW* rows, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        // libjpeg takes no rows beyond image_height, so writing too many gives 0 and trips the
        // check below.
        const int got = CallWriteScanlines(&m_info, &m_state, rows + done, static_cast<JDIMENSION>(count - done));
        if (got < 0) {
            Raise();
        }
        // Our destination never suspends: every row given is taken.
        Vtrl::CheckInternal(got > 0);
        done += got;
    }
}

void CJpegWriterCodec::Finish()
{
    // Fails when fewer rows than image_height were written. The destructor writes nothing, so
    // without this call the bytes still in the buffer are lost.
    if (!CallFinishCompress(&m_info, &m_state)) {
        Raise();
    }
}

} // namespace Jpeg
