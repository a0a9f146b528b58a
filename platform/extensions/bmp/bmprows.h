// Stored bitmap rows into image lines, and the run-length decoder of RLE8 and RLE4 bitmaps.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/imagepixels.h"
#include "Image/rlestroke.h"
#include "Vtrl/file.h"
#include "bmplayout.h"

namespace Bmp {

// Turns whole stored rows of one bitmap into lines. Indexed rows of `BitCount` bits, or rows of
// one index byte a pixel (what the run-length decoder gives), through the colour table; 16-, 24-
// and 32-bit rows through the channels.
class CBmpRowConverter {
public:
    explicit CBmpRowConverter(const CBmpLayout& layout);

    // `row` holds one stored row of `bitCount` bits a pixel (the layout's, or 8 for decoded
    // run-length rows); `out` gets Width pixels.
    void ToRgb(const uint8_t* row, int32_t bitCount, Image::CRGBColor* out) const;
    // The same for bitmaps with a gray colour table (indexed rows only): darkness bytes.
    void ToGray(const uint8_t* row, int32_t bitCount, Image::CGrayColor* out) const;
    // A 1-bit row as a run-length line into `room` (RleLineRoom(Width) words); the end of the line.
    Image::CRleStroke* ToRle(const uint8_t* row, Image::CRleStroke* room) const;

private:
    template <class Item> void Indexed(const uint8_t* row, int32_t bitCount, const Item* table, Item* out) const;

    const CBmpLayout& m_layout;
    Image::CGrayColor m_darkness[256];
    // The 32-bit rows of blue, green and red bytes with an unused fourth.
    bool m_plain32 = false;
};

// Reads bytes of one range of a file through a buffer.
class CBmpByteReader {
public:
    // The range [begin, end) of `file`, which outlives the reader.
    CBmpByteReader(Vtrl::CBaseFile& file, int64_t begin, int64_t end);
    // Positions the next read at `position` (begin <= position <= end).
    void Seek(int64_t position);
    int64_t Position() const { return m_bufferStart + m_next; }
    // The next byte; false at the end of the range. A file shorter than the range raises
    // ERR_IMAGE_INVALID_IMAGE_FILE with its name.
    bool Next(uint8_t& byte)
    {
        if (m_next == m_filled && !Fill()) {
            return false;
        }
        byte = m_buffer[static_cast<size_t>(m_next++)];
        return true;
    }

private:
    bool Fill();

    Vtrl::CBaseFile& m_file;
    int64_t m_begin;
    int64_t m_end;
    std::vector<uint8_t> m_buffer;
    int64_t m_bufferStart;
    int64_t m_filled = 0;
    int64_t m_next = 0;
};

// Decodes the rows of an RLE8 or RLE4 bitmap into index bytes, one a pixel. Rows are numbered in
// the order they are stored (the bottom row first for a bottom-up bitmap). The state at the start
// of every row decoded so far is kept, so any row can be decoded again from its own start: a row
// costs the codes of that row, after the rows before it have been gone through once.
//
// Pixels the codes skip (a delta, a line or bitmap end before the row is full, data that ends
// early) are index 0; pixels past the width are dropped. Rows that data ending before the bitmap's
// end code leaves unfinished are reported as filled in: such a file lost its end.
class CBmpRleDecoder {
public:
    // The data of `layout` in `file`, which outlives the decoder.
    CBmpRleDecoder(const CBmpLayout& layout, Vtrl::CBaseFile& file);
    // Stored row `row` (0 <= row < Height) into `indexes` (Width bytes). False when the data ended
    // before the row was finished (or before it began), without the bitmap's end code.
    bool DecodeRow(int32_t row, uint8_t* indexes);

private:
    struct CState {
        int64_t Offset = 0;
        // The row and column where the next code applies; rows before ResumeRow are all index 0.
        int32_t ResumeRow = 0;
        int32_t ResumeX = 0;
        // A bitmap end, or the end of the data, was met.
        bool Ended = false;
        // The data ended without the bitmap end code, in row CutRow, after all of its pixels or not.
        bool Cut = false;
        int32_t CutRow = 0;
        bool CutRowFull = false;
    };
    CState Decode(int32_t row, const CState& start, uint8_t* indexes);

    const CBmpLayout& m_layout;
    CBmpByteReader m_reader;
    std::vector<CState> m_rowStarts;
    std::vector<uint8_t> m_scratch;
};

} // namespace Bmp
