// The horizontal differencing predictor: CDiffPredictorWriteStream writes the differences of
// rows, CDiffPredictor reads them back into the rows.
//
// A row is `pixelsPerRow` pixels of `bytesPerPixel` bytes. The first pixel of a row passes
// unchanged; every later byte is written as its difference from the byte one pixel earlier, modulo
// 256. Both streams carry their position in the row across calls, so calls may split rows at any
// pixel; what the write stream writes, the read stream with the same settings gives back, whatever
// the sizes of the single calls. Sizes are bytes and must be multiples of bytesPerPixel (the
// internal error otherwise).
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "toolset/filterstream.h"

namespace Image {

// The row position and previous pixel that both directions carry between calls, and the work on
// one piece of a row. Positions are bytes within the row; the previous pixel is the row's
// bytesPerPixel bytes just before the position.
class CDiffPredictorState {
public:
    // `pixelsPerRow` and `bytesPerPixel` above 0 (the internal error otherwise).
    CDiffPredictorState(int32_t pixelsPerRow, int32_t bytesPerPixel);

    // Undoes the differences of `count` bytes in place.
    void Decode(uint8_t* data, int64_t count);
    // Writes the differences of `count` bytes of `in` to `out` (not overlapping `in`).
    void Encode(const uint8_t* in, uint8_t* out, int64_t count);
    // Back to the start of a row.
    void Restart() { m_rowPosition = 0; }
    int32_t GetBytesPerPixel() const { return m_bytesPerPixel; }

    // The size of the pieces in which the streams pass bytes that they hold themselves (a skip, a
    // write): about `bytes`, a multiple of both the pixel and 12 bytes. The stream beside them then
    // sees only sizes that are multiples of the pixel, and of 3 and 4 bytes when the caller's sizes
    // are, as it would see them in one piece.
    static int32_t PieceBytes(int32_t bytesPerPixel, int32_t bytes);

private:
    // After a piece of `count` bytes whose row bytes (decoded, or as written) are `row`: the row
    // position moves on and the previous pixel follows it.
    void Advance(const uint8_t* row, int64_t count);

    int64_t m_rowBytes;
    int32_t m_bytesPerPixel;
    int64_t m_rowPosition = 0;
    Vtrl::CArray<uint8_t> m_previous;
};

// Reads rows whose differences the source holds.
class CDiffPredictor final : public CReadFilterStream {
public:
    // `pixelsPerRow` and `bytesPerPixel` above 0 (the internal error otherwise).
    CDiffPredictor(const CReadImageStreamPtr& source, int32_t pixelsPerRow, int32_t bytesPerPixel);

    // Restarts the source at the start of a row.
    void Reset() override;
    // Reads exactly `size` bytes from the source and returns `size`; fewer raise
    // ERR_IMAGE_INVALID_IMAGE_FILE with the source's name.
    int32_t Read(void* buffer, int32_t size) override;
    // Reads `size` bytes as Read does and drops them (so the row state stays right), in pieces
    // through a buffer made at construction: a large count never becomes a large allocation.
    int32_t Skip(int32_t size) override;

private:
    CDiffPredictorState m_state;
    Vtrl::CArray<uint8_t> m_scratch;
};

// Writes the differences of the rows written to it.
class CDiffPredictorWriteStream final : public CWriteFilterStream {
public:
    // About how many bytes go to the target in one write.
    static constexpr int32_t ChunkBytes = 10000;

    // `pixelsPerRow` and `bytesPerPixel` above 0 (the internal error otherwise).
    CDiffPredictorWriteStream(const CWriteImageStreamPtr& target, int32_t pixelsPerRow, int32_t bytesPerPixel);

    // `size` at least 1. The differences go to the target in writes of about ChunkBytes bytes
    // (CDiffPredictorState::PieceBytes), through a buffer made at construction; the caller's data
    // is not changed. There is no reset: a new block of rows needs a new stream.
    void Write(const void* data, int32_t size) override;

private:
    CDiffPredictorState m_state;
    Vtrl::CArray<uint8_t> m_buffer;
};

} // namespace Image
