// Hand-built bitmap fixtures: headers, tables, masks and rows written field by field, independent
// of the module's own reader and writer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace BmpFixtures {

inline void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v);
    Put16(out, v >> 16);
}

struct CBmpFixture {
    uint32_t HeaderSize = 40;
    int32_t Width = 1;
    // As stored: negative for top-down rows.
    int32_t Height = 1;
    uint16_t BitCount = 24;
    uint32_t Compression = 0;
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;
    uint32_t ColorsUsed = 0;
    // Written after a 40-byte header, inside larger ones (the first four).
    std::vector<uint32_t> Masks;
    // Blue, green, red; 3-byte entries with the 12-byte header, else 4.
    std::vector<std::array<uint8_t, 3>> Palette;
    std::vector<uint8_t> Pixels;
    bool FileHeader = true;
    // bfOffBits; -1: right after the table.
    int64_t PixelOffset = -1;

    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> info;
        Put32(info, HeaderSize);
        if (HeaderSize == 12) {
            Put16(info, static_cast<uint32_t>(Width));
            Put16(info, static_cast<uint32_t>(Height));
            Put16(info, 1);
            Put16(info, BitCount);
        } else {
            Put32(info, static_cast<uint32_t>(Width));
            Put32(info, static_cast<uint32_t>(Height));
            Put16(info, 1);
            Put16(info, BitCount);
            if (HeaderSize >= 40) {
                Put32(info, Compression);
                Put32(info, 0);
                Put32(info, static_cast<uint32_t>(XPelsPerMeter));
                Put32(info, static_cast<uint32_t>(YPelsPerMeter));
                Put32(info, ColorsUsed);
                Put32(info, 0);
            }
            if (HeaderSize > 40) {
                for (size_t i = 0; i < 4; ++i) {
                    Put32(info, i < Masks.size() ? Masks[i] : 0);
                }
            }
            info.resize(HeaderSize, 0);
        }
        if (HeaderSize == 40) {
            for (uint32_t mask : Masks) {
                Put32(info, mask);
            }
        }
        for (const auto& entry : Palette) {
            info.insert(info.end(), entry.begin(), entry.end());
            if (HeaderSize != 12) {
                info.push_back(0);
            }
        }
        std::vector<uint8_t> out;
        if (FileHeader) {
            const uint32_t offset = PixelOffset >= 0 ? static_cast<uint32_t>(PixelOffset) : 14 + info.size();
            out.push_back('B');
            out.push_back('M');
            Put32(out, static_cast<uint32_t>(14 + info.size() + Pixels.size()));
            Put32(out, 0);
            Put32(out, offset);
        }
        out.insert(out.end(), info.begin(), info.end());
        out.insert(out.end(), Pixels.begin(), Pixels.end());
        return out;
    }
};

// Stored rows of `values` (one value per pixel, rows top-down): packed most significant bits first
// up to 8 bits, little-endian 16 and 32 bits, three bytes (blue, green, red) at 24 bits; rows padded
// to 4 bytes, bottom row first unless `topDown`.
inline std::vector<uint8_t> PackRows(const std::vector<uint32_t>& values, int32_t w, int32_t h, int bitCount,
                                     bool topDown)
{
    const size_t stride = (static_cast<size_t>(w) * bitCount + 31) / 32 * 4;
    std::vector<uint8_t> out(stride * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = out.data() + stride * static_cast<size_t>(topDown ? y : h - 1 - y);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = values[static_cast<size_t>(y) * w + x];
            if (bitCount <= 8) {
                const size_t bit = static_cast<size_t>(x) * bitCount;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - bitCount - bit % 8));
            } else {
                for (int b = 0; b < bitCount / 8; ++b) {
                    row[static_cast<size_t>(x) * (bitCount / 8) + b] = static_cast<uint8_t>(v >> (8 * b));
                }
            }
        }
    }
    return out;
}

} // namespace BmpFixtures
