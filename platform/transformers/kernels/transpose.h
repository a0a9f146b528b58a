// Transposition kernels: pixel (x, y) of the source becomes pixel (y, x) of the result.
//
// A fetcher produces a band of result lines, which are a band of source columns; it hands the
// source lines to these kernels a group at a time, so that it never holds more than a group of
// source lines locked and every kernel call works on a tile that stays in the processor cache.
#pragma once

#include <cstdint>
#include <vector>

#include "Image/imagepixels.h"
#include "Image/rlestroke.h"

namespace Transformers {

// For i in 0..rows - 1 and j in 0..columns - 1: dst[j][dstX + i] = src[i][srcX + j].
void TransposeGrayBlock(const Image::CGrayColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                        Image::CGrayColor* const* dst, int32_t dstX);
void TransposeRGBBlock(const Image::CRGBColor* const* src, int32_t rows, int32_t srcX, int32_t columns,
                       Image::CRGBColor* const* dst, int32_t dstX);

// Builds the run-length lines of a band of columns of a black-and-white image from its lines,
// which are given top to bottom. The work follows the places where a column changes colour
// from one line to the next, so it is proportional to the strokes' ends, not to the pixels, and
// each column's line takes only the words it needs: a fetcher can take wide bands, which is what
// makes the transposition cheap, since every band reads every line of the image.
class CRleColumnBuilder {
public:
    // Columns first .. first + count - 1 of an image of `height` lines; first at least 0, count
    // at least 1, height 1..RleMaxWidth.
    void Begin(int32_t first, int32_t count, int32_t height);
    // The next line of the image (line 0 first).
    void AddLine(const Image::CRleStroke* line);
    // After the last line: closes the columns' lines.
    void Finish();

    // Column first + j as a terminated run-length line of `height` pixels, valid until the next Begin.
    const Image::CRleStroke* GetLine(int32_t j) const { return m_columns[static_cast<size_t>(j)].data(); }
    // Its words, terminator included.
    int32_t GetWords(int32_t j) const { return static_cast<int32_t>(m_columns[static_cast<size_t>(j)].size()); }

private:
    // The boundaries (start, end, start, end ...) of a line's strokes inside the band, relative
    // to its first column.
    void ClipLine(const Image::CRleStroke* line, std::vector<int32_t>& out) const;
    void Toggle(int32_t from, int32_t to);

    int32_t m_first = 0;
    int32_t m_count = 0;
    int32_t m_height = 0;
    int32_t m_row = 0;
    // Per column: where its current black run began, or -1 while it is white.
    std::vector<int32_t> m_open;
    // Per column: its line so far. Kept from band to band, so that their room is reused.
    std::vector<std::vector<Image::CRleStroke>> m_columns;
    std::vector<int32_t> m_previous;
    std::vector<int32_t> m_current;
};

} // namespace Transformers
