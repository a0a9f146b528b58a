/*
 * Balances the ink level of a gray page by finding a gain per 64 x 64 cell and multiplying the
 * pixels by gains blended between cells. Adjust hands a page of one cell across or down straight
 * back and otherwise passes a new image to AdjustInto. AdjustInto first runs CalculateGains, which
 * turns cell histograms into levels and levels into gains, has FillLine close the gaps and leaves
 * the result in m_gains. It then goes down the page, letting SpreadAcross widen a row of cell
 * gains to one gain per column before scaling the pixels.
 */
#include "algorithms/brightnessadjuster.h"

#include <algorithm>
#include <cstring>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "algorithms/imagelines.h"

namespace {

constexpr int32_t CellSide = 64;
constexpr int32_t NeutralGain = 32768;
constexpr int32_t MissingGain = -1; // never a real gain, which is positive
constexpr int32_t HighestGain = 49152;
// Gains above 2.5 (81920 / 32768) are dropped as missing, while those from 1.5 up to 2.5 are cut
// to 1.5.
constexpr int32_t UnusableGain = 81920;

// Fills the missing entries of one line of cells (`count` entries `stride` apart).
void FillLine(int32_t* gains, int32_t count, int32_t stride)
{
    int32_t previous = -1; // index of the last gain seen
    // The extra step at i == count closes a run that reaches the end of the line, without reading
    // an entry there. A line with no gain at all fits none of the three branches and stays
    // missing.
    for (int32_t i = 0; i <= count; ++i) {
        if (i < count && gains[i * stride] == MissingGain) {
            continue;
        }
        const int32_t runStart = previous + 1, runLength = i - runStart;
        if (runLength > 0) {
            if (previous < 0 && i < count) {
                for (int32_t j = runStart; j < i; ++j) {
                    gains[j * stride] = gains[i * stride];
                }
            } else if (previous >= 0 && i == count) {
                for (int32_t j = runStart; j < i; ++j) {
                    gains[j * stride] = gains[previous * stride];
                }
            } else if (previous >= 0) {
                const int32_t left = gains[previous * stride], right = gains[i * stride];
                // For 32768, three gaps and 40960 the step is 8192 / 4 = 2048, which fills in
                // 34816, 36864 and 38912.
                const int32_t step = (right - left) / (runLength + 1);
                for (int32_t m = 0; m < runLength; ++m) {
                    gains[(runStart + m) * stride] = left + (m + 1) * step;
                }
            }
        }
        previous = i;
    }
}

} // namespace

void FindUpperQuartileBin(CBrightnessCell& cell)
{
    int64_t total = 0;
    for (int32_t v : cell.histogram) {
        total += v;
    }
    // From 10 pixels on the quarter is at least 2, so the count below cannot be satisfied by an
    // empty bin 255.
    if (total <= 9) {
        cell.level = -1;
        return;
    }
    const int64_t quarter = total / 4;
    int64_t sum = 0;
    int32_t k = 255;
    for (; k > 0; --k) {
        sum += cell.histogram[k];
        if (sum >= quarter) {
            break;
        }
    }
    cell.level = std::max(k - 1, 0);
}

CImageBrightnessAdjuster::CImageBrightnessAdjuster(const Vtrl::CPtr<Image::IImage>& image)
{
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == Image::ICT_Gray);
    m_image = image;
    const Vtrl::CPtr<Image::IImageInfo> info = image->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // Rounded up, so that a partial cell at the edge is counted too: 130 columns make 3 cells.
    m_cellsAcross = static_cast<int32_t>((int64_t{m_width} + CellSide - 1) / CellSide);
    m_cellsDown = static_cast<int32_t>((int64_t{m_height} + CellSide - 1) / CellSide);
}

Vtrl::CPtr<Image::IImage> CImageBrightnessAdjuster::Adjust(Image::IImageServices& services)
{
    if (m_cellsAcross <= 1 || m_cellsDown <= 1) {
        return m_image;
    }
    Vtrl::CPtr<Image::IImage> target = services.CreateMappedGrayImage(m_image->GetImageInfo(), 16);
    AdjustInto(target);
    return target;
}

void CImageBrightnessAdjuster::CalculateGains()
{
    const int32_t across = m_cellsAcross, down = m_cellsDown;
    Vtrl::CArray<CBrightnessCell> cells;
    cells.SetSize(across * down);
    // The histograms are only ever incremented below, so they must start from zero.
    std::memset(cells.begin(), 0, sizeof(CBrightnessCell) * size_t(cells.GetSize()));
    {
        const Vtrl::CPtr<Image::IGrayImageReader> reader =
            AlgorithmLines::ReaderOf<Image::IGrayImageReader>(m_image.Get());
        for (int32_t y = 0; y < m_height; ++y) {
            const uint8_t* line = reader->LockLine(y);
            CBrightnessCell* rowCells = cells.begin() + (y / CellSide) * across;
            for (int32_t x = 0; x < m_width; ++x) {
                ++rowCells[x / CellSide].histogram[line[x]];
            }
            reader->UnlockLine(y);
        }
    }
    for (CBrightnessCell& cell : cells) {
        FindUpperQuartileBin(cell);
    }

    // Reference: the level reached by a quarter of the inner cells, going down from the darkest.
    const int32_t i0 = (m_height / 10 + CellSide - 1) / CellSide, j0 = (m_width / 10 + CellSide - 1) / CellSide;
    int32_t levels[256] = {};
    int32_t innerCells = 0;
    for (int32_t i = i0; i < down - i0; ++i) {
        for (int32_t j = j0; j < across - j0; ++j) {
            // Cells without a level are counted as well. If too few cells have a level to make up
            // a quarter of this number, the reference stays at 255.
            ++innerCells;
            const int32_t level = cells[i * across + j].level;
            if (level >= 0) {
                ++levels[level];
            }
        }
    }
    int32_t reference = 255;
    if (innerCells / 4 > 0) {
        int32_t running = 0;
        for (int32_t k = 255; k >= 0; --k) {
            running += levels[k];
            if (running >= innerCells / 4) {
                reference = k - 1;
                break;
            }
        }
    }

    m_gains.SetSize(across * down);
    for (int32_t c = 0; c < across * down; ++c) {
        const int32_t level = cells[c].level;
        int32_t gain = MissingGain;
        if (level > 0) {
            // With a reference of 200, level 160 gives 40960 (1.25), level 100 gives 65536, cut to
            // 49152, and level 50 gives 131072, which is dropped.
            const int64_t g = int64_t{reference} * 32768 / level;
            if (g >= 0 && g <= UnusableGain) {
                gain = static_cast<int32_t>(std::min<int64_t>(g, HighestGain));
            }
        }
        m_gains[c] = gain;
    }
    // After this pass a row of cells is either complete or wholly missing, so the pass down the
    // columns only has to fill in entire rows.
    for (int32_t i = 0; i < down; ++i) {
        FillLine(m_gains.begin() + i * across, across, 1);
    }
    for (int32_t j = 0; j < across; ++j) {
        FillLine(m_gains.begin() + j, down, across);
    }
    // Only a page without any usable gain gets here with gaps: leave its pixels as they are.
    for (int32_t& gain : m_gains) {
        if (gain == MissingGain) {
            gain = NeutralGain;
        }
    }
}

void CImageBrightnessAdjuster::SpreadAcross(const int32_t* centres, int32_t* columns) const
{
    // Full cells only: a partial last cell has no centre to blend towards. For a width of 200, n
    // is 3, columns 0 to 31 take centre 0, columns 32 to 159 are blended and columns 160 to 199
    // take centre 2.
    const int32_t n = m_width / CellSide;
    const int32_t half = std::min(CellSide / 2, m_width);
    std::fill(columns, columns + half, centres[0]);
    for (int32_t k = 0; k + 1 < n; ++k) {
        const int32_t step = (centres[k + 1] - centres[k]) / CellSide;
        int32_t gain = centres[k];
        for (int32_t j = 0; j < CellSide; ++j) {
            gain += step;
            columns[CellSide / 2 + CellSide * k + j] = gain;
        }
    }
    const int32_t tailStart = n >= 1 ? CellSide / 2 + CellSide * (n - 1) : half;
    std::fill(columns + std::min(tailStart, m_width), columns + m_width, centres[n >= 1 ? n - 1 : 0]);
}

void CImageBrightnessAdjuster::AdjustInto(const Vtrl::CPtr<Image::IImage>& target)
{
    Vtrl::CheckInternal(target != nullptr && target->GetColorType() == Image::ICT_Gray);
    const Vtrl::CPtr<Image::IImageInfo> info = target->GetImageInfo();
    Vtrl::CheckInternal(info->GetWidth() == m_width && info->GetHeight() == m_height);
    if (m_width <= 0 || m_height <= 0) {
        return;
    }
    // Must come before any use of cellRow, which points into m_gains.
    CalculateGains();
    const int32_t across = m_cellsAcross, m = m_height / CellSide;
    Vtrl::CArray<int32_t> columns, centres;
    columns.SetSize(m_width);
    centres.SetSize(across);
    const Vtrl::CPtr<Image::IGrayImageReader> reader = AlgorithmLines::ReaderOf<Image::IGrayImageReader>(m_image.Get());
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = AlgorithmLines::WriterOf<Image::IGrayImageWriter>(target.Get());
    const auto cellRow = [&](int32_t i) { return m_gains.begin() + i * across; };
    const int32_t lastBandEnd = m >= 2 ? CellSide / 2 + CellSide * (m - 1) : CellSide / 2;
    for (int32_t y = 0; y < m_height; ++y) {
        if (y < CellSide / 2) {
            SpreadAcross(cellRow(0), columns.begin());
        } else if (y >= lastBandEnd) {
            SpreadAcross(cellRow(m >= 2 ? m - 1 : 0), columns.begin());
        } else {
            // Between the centres of cell rows k and k + 1: each centre steps down once per row.
            const int32_t k = (y - CellSide / 2) / CellSide, j = (y - CellSide / 2) % CellSide;
            const int32_t* upper = cellRow(k);
            const int32_t* lower = cellRow(k + 1);
            for (int32_t c = 0; c < across; ++c) {
                // The division comes first and drops the remainder, so at j = 63 the value may
                // miss the lower gain by up to 63 units of 1/32768.
                centres[c] = upper[c] + (j + 1) * ((lower[c] - upper[c]) / CellSide);
            }
            SpreadAcross(centres.begin(), columns.begin());
        }
        const uint8_t* in = reader->LockLine(y);
        uint8_t* out = writer->LockLine(y);
        for (int32_t x = 0; x < m_width; ++x) {
            // Adding 16384, half of 32768, rounds to the nearest value: 100 at gain 40960 gives
            // 125. At the highest gain 200 becomes 300, which the clamp cuts to 255.
            const int64_t v = (int64_t{columns[x]} * in[x] + 16384) >> 15;
            out[x] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
        writer->UnlockLine(y);
        reader->UnlockLine(y);
    }
}
