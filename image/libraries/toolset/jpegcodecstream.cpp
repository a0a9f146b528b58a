// Image::CReadStreamWithJpegCodec.
#include "toolset/jpegcodecstream.h"

#include <algorithm>

#include "Vtrl/errors.h"
#include "toolset/codecbuffers.h"

namespace Image {

namespace {

// Bounds the stack space one Skip takes: skipping 40000 bytes makes Reads of 16384, 16384 and
// 7232.
constexpr int32_t SkipChunkBytes = 16384;

} // namespace

CReadStreamWithJpegCodec::CReadStreamWithJpegCodec(const Vtrl::CPtr<IBaseFileOpener>& opener, int64_t /*position*/,
                                                   const Vtrl::CPtr<IJpegDecoderCreator>& creator)
    : m_creator(creator)
{
    Vtrl::CheckInternal(opener && m_creator);
    m_file = opener->OpenFile();
    Vtrl::CheckInternal(m_file.Get() != nullptr);
    m_name = m_file->GetName();
}

CReadStreamWithJpegCodec::~CReadStreamWithJpegCodec()
{
    // The decoder reads the file: it goes first.
    m_decoder.Release();
}

void CReadStreamWithJpegCodec::Reset()
{
    // m_decoder stays null until BeginDecoding has returned. If creating or beginning the new
    // decoder throws, the next Read finds no decoder and calls Reset again instead of using one
    // that was never properly begun.
    m_decoder.Release();
    Vtrl::CPtr<IJpegDecoder> decoder = m_creator->CreateCodec();
    decoder->BeginDecoding(m_file.Get(), 0);
    m_decoder = decoder;
}

int32_t CReadStreamWithJpegCodec::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    if (size == 0) {
        return 0;
    }
    if (!m_decoder) {
        Reset();
    }
    CCodecBufferInMemory output(buffer, size);
    m_decoder->DecodeInto(output);
    return output.GetUsed();
}

int32_t CReadStreamWithJpegCodec::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0);
    uint8_t chunk[SkipChunkBytes];
    int32_t skipped = 0;
    while (skipped < size) {
        const int32_t want = std::min(size - skipped, SkipChunkBytes);
        const int32_t got = Read(chunk, want);
        skipped += got;
        // A short Read marks the end of the image. Stopping here also keeps the loop from running
        // forever once Read returns 0, and the caller gets the count really dropped.
        if (got < want) {
            break;
        }
    }
    return skipped;
}

} // namespace Image
