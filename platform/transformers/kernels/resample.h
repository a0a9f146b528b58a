// Smoothing and scale-by-two kernels over dense byte rows: box averaging, halving, doubling.
//
// Rows hold `width` pixels of `pixelBytes` bytes (1 gray, 3 colour); every byte is worked on as a
// channel of its own. Black-and-white images go through the same kernels as rows of 0 and 255
// bytes, thresholded back at 127, so a black-and-white result is the majority (ties black) of
// what the gray kernel averages. Outside the image the border pixels repeat.
//
// Geometry of the scale-by-two kernels (pixel x covers [x, x + 1)):
//   - halving: result pixel X covers source pixels 2X and 2X + 1; the box halving averages them,
//     the smooth halving weighs source pixels 2X - 1 .. 2X + 2 by 1, 3, 3, 1 (the box and a
//     half-pixel of its neighbours on either side);
//   - doubling: result pixels 2x and 2x + 1 cover the left and right halves of source pixel x and
//     take 3/4 of it and 1/4 of its neighbour on that side (linear interpolation between pixel
//     centres). Both directions alike.
// Every weighted mean is rounded to nearest, halves up.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/rlestroke.h"

namespace Transformers {

// floor(x / n) for x below 2^21 and n in 1..4096 by a multiply and a shift.
class CExactDivider {
public:
    explicit CExactDivider(uint32_t n);
    uint32_t operator()(uint32_t x) const { return static_cast<uint32_t>((uint64_t{x} * m_multiplier) >> 40); }

private:
    uint64_t m_multiplier;
};

// Box mean over a square window of size x size pixels (size odd, 1..MaxBoxSize), computed from
// running column sums: the fetcher adds the window's rows once, then slides it down a line at a
// time by adding the row that enters and removing the row that leaves.
class CBoxAverager {
public:
    static constexpr int32_t MaxBoxSize = 63;

    CBoxAverager(int32_t width, int32_t pixelBytes, int32_t size);

    void Clear();
    void AddRow(const uint8_t* row);
    void RemoveRow(const uint8_t* row);
    // The mean of the `size` rows added (each with its multiplicity) over the window around every
    // pixel, into `out` (width pixels).
    void GetRow(uint8_t* out) const;

private:
    int32_t m_width;
    int32_t m_pixelBytes;
    int32_t m_size;
    CExactDivider m_divide;
    std::vector<uint32_t> m_sums;
};

// The box halving of two source rows (the result line's two source lines, the second repeating the
// first on the last line of an odd height) of `sourceWidth` pixels into `resultWidth` pixels
// (at most (sourceWidth + 1) / 2).
void HalveBoxRows(const uint8_t* row0, const uint8_t* row1, int32_t sourceWidth, int32_t pixelBytes,
                  int32_t resultWidth, uint8_t* out);

// The smooth halving of four source rows (lines 2Y - 1 .. 2Y + 2, the border lines repeated);
// `scratch` holds sourceWidth x pixelBytes values.
void HalveSmoothRows(const uint8_t* const rows[4], int32_t sourceWidth, int32_t pixelBytes, int32_t resultWidth,
                     uint16_t* scratch, uint8_t* out);

// A result row of the doubling: `near` is the source line the result line lies in, `far` its
// neighbour on the result line's side (the line itself at the border). `out` holds 2 x width pixels;
// `scratch` holds width x pixelBytes values.
void DoubleRows(const uint8_t* nearRow, const uint8_t* farRow, int32_t width, int32_t pixelBytes, uint16_t* scratch,
                uint8_t* out);

} // namespace Transformers
