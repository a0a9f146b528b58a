// The horizontal differencing predictor, both directions.
//
// The streams work in pieces of at most the rest of the current row. In a piece, the bytes of its
// first pixel take their predecessor from the previous pixel kept from the piece before (or pass
// unchanged at the start of a row); the rest take it from the piece itself, in the kernels of
// diffpredictorkernels.h. Positions are bytes, not pixels, so a piece may even begin inside a
// pixel (for pixels of more than a few kilobytes the pieces of a skip or a write do): the previous
// pixel is always the bytesPerPixel bytes of the row before the position.
#include "toolset/diffpredictor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "Vtrl/errors.h"
#include "toolset/diffpredictorkernels.h"
#include "toolset/imagestreams.h"

namespace Image {

// --- Row state -----------------------------------------------------------------------------------

CDiffPredictorState::CDiffPredictorState(int32_t pixelsPerRow, int32_t bytesPerPixel)
    : m_rowBytes(int64_t{pixelsPerRow} * bytesPerPixel), m_bytesPerPixel(bytesPerPixel)
{
    Vtrl::CheckInternal(pixelsPerRow > 0 && bytesPerPixel > 0);
    m_previous.SetSize(bytesPerPixel);
    std::memset(m_previous.GetPtr(), 0, static_cast<size_t>(bytesPerPixel));
}

int32_t CDiffPredictorState::PieceBytes(int32_t bytesPerPixel, int32_t bytes)
{
    const int64_t unit = std::lcm(int64_t{bytesPerPixel}, int64_t{12});
    const int64_t piece = unit * std::max<int64_t>(1, bytes / unit);
    Vtrl::CheckInternal(piece <= std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(piece);
}

void CDiffPredictorState::Advance(const uint8_t* row, int64_t count)
{
    const int64_t bpp = m_bytesPerPixel;
    uint8_t* previous = m_previous.GetPtr();
    if (count >= bpp) {
        std::memcpy(previous, row + count - bpp, static_cast<size_t>(bpp));
    } else {
        std::memmove(previous, previous + count, static_cast<size_t>(bpp - count));
        std::memcpy(previous + bpp - count, row, static_cast<size_t>(count));
    }
    m_rowPosition += count;
    if (m_rowPosition == m_rowBytes) {
        m_rowPosition = 0;
    }
}

void CDiffPredictorState::Decode(uint8_t* data, int64_t count)
{
    const int64_t bpp = m_bytesPerPixel;
    while (count > 0) {
        const int64_t piece = std::min(count, m_rowBytes - m_rowPosition);
        const uint8_t* previous = m_previous.GetPtr();
        // The first pixel's bytes: from the previous piece, or unchanged at the row's start.
        const int64_t head = std::min(piece, bpp);
        for (int64_t i = std::max<int64_t>(0, bpp - m_rowPosition); i < head; ++i) {
            data[i] = static_cast<uint8_t>(data[i] + previous[i]);
        }
        DiffPredictorKernels::DecodeRowBody(data, piece, m_bytesPerPixel);
        Advance(data, piece);
        data += piece;
        count -= piece;
    }
}

void CDiffPredictorState::Encode(const uint8_t* in, uint8_t* out, int64_t count)
{
    const int64_t bpp = m_bytesPerPixel;
    while (count > 0) {
        const int64_t piece = std::min(count, m_rowBytes - m_rowPosition);
        const uint8_t* previous = m_previous.GetPtr();
        const int64_t head = std::min(piece, bpp);
        const int64_t firstPredicted = std::max<int64_t>(0, bpp - m_rowPosition);
        for (int64_t i = 0; i < head; ++i) {
            out[i] = i < firstPredicted ? in[i] : static_cast<uint8_t>(in[i] - previous[i]);
        }
        DiffPredictorKernels::EncodeRowBody(in, out, piece, m_bytesPerPixel);
        Advance(in, piece);
        in += piece;
        out += piece;
        count -= piece;
    }
}

// --- Read stream ---------------------------------------------------------------------------------

CDiffPredictor::CDiffPredictor(const CReadImageStreamPtr& source, int32_t pixelsPerRow, int32_t bytesPerPixel)
    : CReadFilterStream(source), m_state(pixelsPerRow, bytesPerPixel)
{
    m_scratch.SetSize(CDiffPredictorState::PieceBytes(bytesPerPixel, 16384));
}

void CDiffPredictor::Reset()
{
    CReadFilterStream::Reset();
    m_state.Restart();
}

int32_t CDiffPredictor::Read(void* buffer, int32_t size)
{
    CheckStreamBuffer(buffer, size);
    Vtrl::CheckInternal(size % m_state.GetBytesPerPixel() == 0);
    ReadStreamExact(Source(), buffer, size);
    m_state.Decode(static_cast<uint8_t*>(buffer), size);
    return size;
}

int32_t CDiffPredictor::Skip(int32_t size)
{
    Vtrl::CheckInternal(size >= 0 && size % m_state.GetBytesPerPixel() == 0);
    uint8_t* scratch = m_scratch.GetPtr();
    for (int32_t done = 0; done < size;) {
        const int32_t step = std::min(size - done, m_scratch.GetSize());
        ReadStreamExact(Source(), scratch, step);
        m_state.Decode(scratch, step);
        done += step;
    }
    return size;
}

// --- Write stream --------------------------------------------------------------------------------

CDiffPredictorWriteStream::CDiffPredictorWriteStream(const CWriteImageStreamPtr& target, int32_t pixelsPerRow,
                                                     int32_t bytesPerPixel)
    : CWriteFilterStream(target), m_state(pixelsPerRow, bytesPerPixel)
{
    m_buffer.SetSize(CDiffPredictorState::PieceBytes(bytesPerPixel, ChunkBytes));
}

void CDiffPredictorWriteStream::Write(const void* data, int32_t size)
{
    CheckStreamBuffer(data, size);
    Vtrl::CheckInternal(size >= 1 && size % m_state.GetBytesPerPixel() == 0);
    const uint8_t* in = static_cast<const uint8_t*>(data);
    for (int32_t done = 0; done < size;) {
        const int32_t step = std::min(size - done, m_buffer.GetSize());
        m_state.Encode(in + done, m_buffer.GetPtr(), step);
        Target().Write(m_buffer.GetPtr(), step);
        done += step;
    }
}

} // namespace Image
