// Stored bitmap rows into image lines, and the run-length decoder.
#include "bmprows.h"

#include <algorithm>
#include <cstring>

#include "Image/imageerrors.h"
#include "Vtrl/errors.h"
#include "rle/rlelines.h"

namespace Bmp {

// The layout is kept by reference, so it must outlive the converter. What is computed here depends
// on the layout alone and is reused for every row.
CBmpRowConverter::CBmpRowConverter(const CBmpLayout& layout) : m_layout(layout)
{
    for (int i = 0; i < 256; ++i) {
        // Darkness runs opposite to brightness: a black entry (0) becomes 255, a white one (255)
        // becomes 0. Red can stand for the whole entry because this table serves gray colour
        // tables, where the three components are equal.
        m_darkness[i] = static_cast<Image::CGrayColor>(255 - layout.Palette[i].Red);
    }
    const CBmpChannel* c = layout.Channels;
    // With these shifts a little-endian pixel is stored as blue, green, red and a fourth byte, so
    // ToRgb can pick the bytes directly, without masks or scaling.
    m_plain32 = layout.BitCount == 32 && c[0].Shift == 16 && c[0].Bits == 8 && c[1].Shift == 8 && c[1].Bits == 8 &&
                c[2].Shift == 0 && c[2].Bits == 8;
}

// Within a byte the leftmost pixel takes the highest bits. The table needs 2^bitCount entries,
// since indexes are not checked against it. Reading stops after Width pixels, so row padding is
// left alone.
template <class Item>
void CBmpRowConverter::Indexed(const uint8_t* row, int32_t bitCount, const Item* table, Item* out) const
{
    const int32_t width = m_layout.Width;
    switch (bitCount) {
    case 8:
        for (int32_t x = 0; x < width; ++x) {
            out[x] = table[row[x]];
        }
        return;
    case 4: {
        int32_t x = 0;
        for (; x + 1 < width; x += 2) {
            const uint8_t b = row[x >> 1];
            out[x] = table[b >> 4];
            out[x + 1] = table[b & 15];
        }
        // An odd width leaves one pixel in the high half of the last byte. For width 5 the loop
        // fills pixels 0 to 3 and pixel 4 comes from row[2].
        if (x < width) {
            out[x] = table[row[x >> 1] >> 4];
        }
        return;
    }
    case 2:
        for (int32_t x = 0; x < width; ++x) {
            // Pixel 5 is in byte 1 with x & 3 = 1, so the shift is 4 and bits 5 and 4 are its
            // index.
            out[x] = table[(row[x >> 2] >> (6 - 2 * (x & 3))) & 3];
        }
        return;
    case 1:
        for (int32_t x = 0; x < width; ++x) {
            // Pixel 10 is in byte 1 with x & 7 = 2, so the shift is 5.
            out[x] = table[(row[x >> 3] >> (7 - (x & 7))) & 1];
        }
        return;
    default:
        Vtrl::InternalError();
    }
}

// The bit count is a parameter because decoded run-length rows come with 8 bits a pixel even when
// the layout says 4.
void CBmpRowConverter::ToRgb(const uint8_t* row, int32_t bitCount, Image::CRGBColor* out) const
{
    const int32_t width = m_layout.Width;
    if (bitCount <= 8) {
        Indexed(row, bitCount, m_layout.Palette, out);
        return;
    }
    if (bitCount == 24) {
        // A stored pixel has the same three bytes, blue first, as CRGBColor, so the row is copied
        // whole.
        std::memcpy(out, row, static_cast<size_t>(width) * 3);
        return;
    }
    const CBmpChannel& r = m_layout.Channels[0];
    const CBmpChannel& g = m_layout.Channels[1];
    const CBmpChannel& b = m_layout.Channels[2];
    // A 5-bit channel gives mask 31 and an 8-bit one 255, which keeps the index inside the 256
    // entries of Scale. A channel of 0 bits gives mask 0 and reads Scale[0].
    const uint32_t rMask = (1u << r.Bits) - 1;
    const uint32_t gMask = (1u << g.Bits) - 1;
    const uint32_t bMask = (1u << b.Bits) - 1;
    if (bitCount == 16) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = ReadLe16(row + 2 * x);
            out[x] = Image::CRGBColor{b.Scale[(v >> b.Shift) & bMask], g.Scale[(v >> g.Shift) & gMask],
                                      r.Scale[(v >> r.Shift) & rMask]};
        }
        return;
    }
    Vtrl::CheckInternal(bitCount == 32);
    if (m_plain32) {
        for (int32_t x = 0; x < width; ++x) {
            out[x] = Image::CRGBColor{row[4 * x], row[4 * x + 1], row[4 * x + 2]};
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = ReadLe32(row + 4 * x);
        out[x] = Image::CRGBColor{b.Scale[(v >> b.Shift) & bMask], g.Scale[(v >> g.Shift) & gMask],
                                  r.Scale[(v >> r.Shift) & rMask]};
    }
}

void CBmpRowConverter::ToGray(const uint8_t* row, int32_t bitCount, Image::CGrayColor* out) const
{
    Vtrl::CheckInternal(bitCount <= 8);
    Indexed(row, bitCount, m_darkness, out);
}

Image::CRleStroke* CBmpRowConverter::ToRle(const uint8_t* row, Image::CRleStroke* room) const
{
    return BitsToRleLine(row, m_layout.Width, room, m_layout.OnesAreBlack);
}

// --- Byte reader ---------------------------------------------------------------------------------

namespace {
constexpr int64_t ReaderBufferBytes = 65536;
}

CBmpByteReader::CBmpByteReader(Vtrl::CBaseFile& file, int64_t begin, int64_t end)
    : m_file(file), m_begin(begin), m_end(end), m_bufferStart(begin)
{
    Vtrl::CheckInternal(begin >= 0 && begin <= end);
}

// A target inside the buffered bytes, or just past them, moves the cursor without touching the
// file. Any other target empties the buffer, and the read is put off until Next finds m_next equal
// to m_filled.
void CBmpByteReader::Seek(int64_t position)
{
    Vtrl::CheckInternal(position >= m_begin && position <= m_end);
    if (position >= m_bufferStart && position <= m_bufferStart + m_filled) {
        m_next = position - m_bufferStart;
        return;
    }
    m_bufferStart = position;
    m_filled = 0;
    m_next = 0;
}

// Called when the buffer is used up, so the next bytes begin at m_bufferStart + m_filled. At the
// end of the range nothing changes, and Position() stays at the end.
bool CBmpByteReader::Fill()
{
    const int64_t start = m_bufferStart + m_filled;
    const int64_t count = std::min(ReaderBufferBytes, m_end - start);
    if (count <= 0) {
        return false;
    }
    if (m_buffer.empty()) {
        m_buffer.resize(static_cast<size_t>(ReaderBufferBytes));
    }
    m_file.Seek(start, Vtrl::SO_Begin);
    if (m_file.Read(m_buffer.data(), count) != count) {
        // The file is shorter than when it was opened.
        Vtrl::GenerateCheck(Image::ERR_IMAGE_INVALID_IMAGE_FILE, m_file.GetName());
    }
    m_bufferStart = start;
    m_filled = count;
    m_next = 0;
    return true;
}

// --- Run-length decoder --------------------------------------------------------------------------

CBmpRleDecoder::CBmpRleDecoder(const CBmpLayout& layout, Vtrl::CBaseFile& file)
    : m_layout(layout), m_reader(file, layout.PixelOffset, layout.PixelOffset + layout.PixelBytes)
{
    Vtrl::CheckInternal(layout.Coding == TRowCoding::Rle8 || layout.Coding == TRowCoding::Rle4);
    CState start;
    start.Offset = layout.PixelOffset;
    // Entry i of m_rowStarts is the state in which row i begins. Row 0 is known from the start, so
    // the list is never empty.
    m_rowStarts.push_back(start);
}

bool CBmpRleDecoder::DecodeRow(int32_t row, uint8_t* indexes)
{
    Vtrl::CheckInternal(row >= 0 && row < m_layout.Height);
    // Rows not gone through yet are decoded once, to learn where the next one starts.
    while (static_cast<int32_t>(m_rowStarts.size()) <= row) {
        m_scratch.resize(static_cast<size_t>(m_layout.Width));
        const int32_t known = static_cast<int32_t>(m_rowStarts.size()) - 1;
        // If just row 0 is known and row 5 is asked for, rows 0 to 4 are decoded into the scratch
        // line, each giving the start of the next.
        m_rowStarts.push_back(Decode(known, m_rowStarts.back(), m_scratch.data()));
    }
    const CState next = Decode(row, m_rowStarts[static_cast<size_t>(row)], indexes);
    // Keeping the state reached here lets rows read in order be decoded once each. The check
    // against Height keeps the list from growing past the last row.
    if (static_cast<int32_t>(m_rowStarts.size()) == row + 1 && row + 1 < m_layout.Height) {
        m_rowStarts.push_back(next);
    }
    // The row the data ended in is whole when every pixel of it came before the end.
    return !next.Cut || (next.CutRow == row && next.CutRowFull);
}

CBmpRleDecoder::CState CBmpRleDecoder::Decode(int32_t row, const CState& start, uint8_t* indexes)
{
    const int32_t width = m_layout.Width;
    const bool four = m_layout.Coding == TRowCoding::Rle4;
    // Clearing comes before the early return, so rows jumped over by a move or lying after the end
    // come out as index 0.
    std::memset(indexes, 0, static_cast<size_t>(width));
    if (start.Ended || start.ResumeRow > row) {
        return start;
    }
    CState state = start;
    // A move down may resume in the middle of a row; after an end of row the column is 0.
    int64_t x = start.ResumeRow == row ? start.ResumeX : 0;
    m_reader.Seek(start.Offset);
    auto ended = [&] {
        state.Offset = m_reader.Position();
        state.Ended = true;
        return state;
    };
    // x is captured by reference, so fullness is judged by the column reached when the data ran
    // out.
    auto cut = [&] {
        state.Cut = true;
        state.CutRow = row;
        state.CutRowFull = x >= width;
        return ended();
    };
    // Reaching the width does not end the row: further codes are still consumed, with their pixels
    // dropped, until a code or the end of the data ends it.
    for (;;) {
        uint8_t count = 0;
        uint8_t value = 0;
        if (!m_reader.Next(count) || !m_reader.Next(value)) {
            return cut();
        }
        if (count > 0) {
            // A run: one index, or two alternating ones in 4-bit data.
            const int64_t end = std::min<int64_t>(x + count, width);
            if (four) {
                const uint8_t pair[2] = {static_cast<uint8_t>(value >> 4), static_cast<uint8_t>(value & 15)};
                for (int64_t i = x; i < end; ++i) {
                    // In 4-bit data, count 5 with value 0x37 gives 3, 7, 3, 7, 3.
                    indexes[i] = pair[(i - x) & 1];
                }
            } else if (x < end) {
                std::memset(indexes + x, value, static_cast<size_t>(end - x));
            }
            x = std::min<int64_t>(x + count, width);
            continue;
        }
        switch (value) {
        case 0: // end of the row
            state.Offset = m_reader.Position();
            state.ResumeRow = row + 1;
            state.ResumeX = 0;
            return state;
        case 1: // end of the bitmap
            return ended();
        case 2: { // a move right and down
            uint8_t dx = 0;
            uint8_t dy = 0;
            if (!m_reader.Next(dx) || !m_reader.Next(dy)) {
                return cut();
            }
            x = std::min<int64_t>(x + dx, width);
            if (dy > 0) {
                state.Offset = m_reader.Position();
                // Rows between this one and ResumeRow return their start state unchanged, so the
                // move passes along m_rowStarts until its row is reached. A target beyond the last
                // row leaves the rest at index 0.
                state.ResumeRow = row + dy;
                state.ResumeX = static_cast<int32_t>(x);
                return state;
            }
            continue;
        }
        default: { // `value` indexes stored as they are, padded to a 16-bit boundary
            const int32_t pixels = value;
            // In 4-bit data 5 pixels take 3 bytes, and the low half of the third is skipped by the
            // inner loop's condition.
            const int32_t bytes = four ? (pixels + 1) / 2 : pixels;
            uint8_t b = 0;
            for (int32_t i = 0; i < bytes; ++i) {
                if (!m_reader.Next(b)) {
                    return cut();
                }
                if (four) {
                    for (int32_t k = 0; k < 2 && 2 * i + k < pixels; ++k) {
                        if (x < width) {
                            indexes[x] = static_cast<uint8_t>(k == 0 ? b >> 4 : b & 15);
                        }
                        x = std::min<int64_t>(x + 1, width);
                    }
                } else {
                    if (x < width) {
                        indexes[x] = b;
                    }
                    x = std::min<int64_t>(x + 1, width);
                }
            }
            // The padding depends on the number of bytes, not pixels: 5 pixels of 4 bits take 3
            // bytes plus one of padding, while 7 take 4 and need none.
            if ((bytes & 1) != 0 && !m_reader.Next(b)) {
                return cut();
            }
            continue;
        }
        }
    }
}

} // namespace Bmp
