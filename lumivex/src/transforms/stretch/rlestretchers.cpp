// The run-length stretchers: nearest neighbour to black and white, box shares to gray.
#include "transforms/stretch/rlestretchers.h"

#include <algorithm>
#include <cstring>

#include "Image/rlestroke.h"
#include "Vtrl/errors.h"
#include "toolset/stretchkernels.h"
#include "toolset/stretchshades.h"
#include "toolset/stretchtables.h"

namespace Image {

namespace {

int32_t LinesPerBlock(int64_t lineBytes)
{
    return static_cast<int32_t>(std::max<int64_t>(1, RleStretcherBlockBytes / lineBytes));
}

// Boxes of at most this many pixels have their shades looked up.
constexpr int64_t ShadeTableLimit = 4096;

} // namespace

// --- Nearest neighbour ---------------------------------------------------------------------------

CRleByNeighbourStretcher::CRleByNeighbourStretcher(const Vtrl::CPtr<IImage>& source, int32_t targetWidth,
                                                   int32_t targetHeight)
    : m_source(source), m_sizes(CheckStretchSizes(source.Get(), targetWidth, targetHeight, true)),
      m_linesPerBlock(LinesPerBlock(4 * int64_t{RleLineRoom(targetWidth)}))
{
    // Column boundaries round to the nearest target column, lines truncate.
    SpreadEvenly(m_sizes.TargetWidth, m_sizes.SourceWidth, m_sizes.SourceWidth / 2, m_columns);
    SpreadEvenly(m_sizes.SourceHeight, m_sizes.TargetHeight, 0, m_lines);
    Vtrl::CheckInternal(m_lines[m_sizes.TargetHeight - 1] <= m_sizes.SourceHeight - 1);
    m_lines.SetSize(m_sizes.TargetHeight);
}

void CRleByNeighbourStretcher::FetchLines(int32_t y, IRLEImageWriter& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_sizes.TargetHeight);
    const int32_t sourceWidth = m_sizes.SourceWidth;
    const int32_t* columns = m_columns.GetPtr();
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(m_source);
    for (int32_t t = block.Start; t < block.End; ++t) {
        const int32_t s = m_lines[t];
        const CRleStroke* line = reader->LockLine(s);
        Vtrl::CheckInternal(line != nullptr);
        CRleStroke* const room = writer.BeginLine(t);
        Vtrl::CheckInternal(room != nullptr);
        CRleStroke* out = room;
        for (const CRleStroke* run = line; !IsRleTerminator(*run); ++run) {
            // A damaged run is held to the line and a run that does not follow the one before is
            // merged into it, so that the words always fit the room of the target line.
            const int32_t a = std::clamp<int32_t>(run->Start, 0, sourceWidth);
            const int32_t b = std::clamp<int32_t>(run->End, 0, sourceWidth);
            if (a >= b) {
                continue;
            }
            const int16_t start = static_cast<int16_t>(columns[a]);
            const int16_t end = static_cast<int16_t>(columns[b]);
            if (start == end) {
                continue;
            }
            if (out != room && start <= out[-1].End) {
                out[-1].End = std::max(out[-1].End, end);
            } else {
                *out++ = {start, end};
            }
        }
        *out++ = RleTerminator;
        writer.EndLine(t, out);
        writer.UnlockLine(t);
        reader->UnlockLine(s);
    }
}

// --- Reduction to gray ---------------------------------------------------------------------------

CRleGrayscaleStretcher::CRleGrayscaleStretcher(const Vtrl::CPtr<IImage>& source, int32_t targetWidth,
                                               int32_t targetHeight)
    : m_source(source), m_sizes(CheckStretchSizes(source.Get(), targetWidth, targetHeight, false)),
      m_linesPerBlock(LinesPerBlock(targetWidth))
{
    const int32_t width = m_sizes.TargetWidth;
    const int32_t height = m_sizes.TargetHeight;
    SpreadEvenly(m_sizes.SourceWidth, width, width / 2, m_columns);
    SpreadEvenly(m_sizes.SourceHeight, height, height / 2, m_lines);
    m_boxOfColumn.SetSize(m_sizes.SourceWidth);
    m_longBox.SetSize(width);
    m_shortBox = m_sizes.SourceWidth / width;
    for (int32_t c = 0; c < width; ++c) {
        Vtrl::CheckInternal(m_columns[c] < m_columns[c + 1]);
        for (int32_t x = m_columns[c]; x < m_columns[c + 1]; ++x) {
            m_boxOfColumn[x] = c;
        }
        m_longBox[c] = m_columns[c + 1] - m_columns[c] > m_shortBox ? 1 : 0;
    }
    for (int32_t t = 0; t < height; ++t) {
        Vtrl::CheckInternal(m_lines[t] < m_lines[t + 1]);
    }

    // Box sides are q or q + 1 along each axis.
    const int64_t columnsShort = m_sizes.SourceWidth / width;
    const int64_t linesShort = m_sizes.SourceHeight / height;
    for (const int64_t w : {columnsShort, columnsShort + 1}) {
        for (const int64_t h : {linesShort, linesShort + 1}) {
            const int64_t area = w * h;
            if (area < 1 || area > ShadeTableLimit) {
                continue;
            }
            m_shadeArea[m_shadeAreas] = area;
            m_shadeStart[m_shadeAreas] = m_shades.GetSize();
            ++m_shadeAreas;
            for (int64_t black = 0; black <= area; ++black) {
                m_shades.Add(Shade(black, area));
            }
        }
    }
}

uint8_t CRleGrayscaleStretcher::Shade(int64_t black, int64_t area)
{
    return static_cast<uint8_t>((255 * black + area / 2) / area);
}

const uint8_t* CRleGrayscaleStretcher::ShadesOf(int64_t area) const
{
    for (int32_t i = 0; i < m_shadeAreas; ++i) {
        if (m_shadeArea[i] == area) {
            return m_shades.GetPtr() + m_shadeStart[i];
        }
    }
    return nullptr;
}

void CRleGrayscaleStretcher::FetchLines(int32_t y, IGrayImageWriter& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_sizes.TargetHeight);
    const int32_t sourceWidth = m_sizes.SourceWidth;
    const int32_t width = m_sizes.TargetWidth;
    const int32_t* columns = m_columns.GetPtr();
    const int32_t* boxOf = m_boxOfColumn.GetPtr();
    const uint8_t* longBox = m_longBox.GetPtr();
    // The black pixels of the current target line's boxes (stretchshades.h): `black` for the end
    // boxes of each run, `fullRuns` counting the runs that cover the boxes between whole. Only the
    // boxes between the first and the last touched one are shaded and cleared again. A count
    // never passes its box's area: the runs of a line are taken as disjoint (one that reaches
    // back into the run before it, in a damaged line, starts where that one ended).
    Vtrl::CMallocArray<uint32_t, Vtrl::ZeroInitArrayItemTraits<uint32_t>> blackCounts;
    blackCounts.SetSize(width + 1);
    uint32_t* black = blackCounts.GetPtr();
    Vtrl::CMallocArray<int32_t, Vtrl::ZeroInitArrayItemTraits<int32_t>> fullRunCounts;
    fullRunCounts.SetSize(width + 1);
    int32_t* fullRuns = fullRunCounts.GetPtr();
    const bool vector = StretchKernelsAvailable();
    const Vtrl::CPtr<IRLEImageReader> reader = CreateRLEImageReader(m_source);
    for (int32_t t = block.Start; t < block.End; ++t) {
        int32_t low = width;
        int32_t high = -1;
        for (int32_t j = m_lines[t]; j < m_lines[t + 1]; ++j) {
            const CRleStroke* line = reader->LockLine(j);
            Vtrl::CheckInternal(line != nullptr);
            int32_t previousEnd = 0;
            for (const CRleStroke* run = line; !IsRleTerminator(*run); ++run) {
                const int32_t a = std::max<int32_t>(run->Start, previousEnd);
                const int32_t b = std::min<int32_t>(run->End, sourceWidth);
                if (a >= b) [[unlikely]] {
                    continue;
                }
                previousEnd = b;
                // No branch on the shape of the run: the second end adds 0 when it is the first
                // box, and the boxes between (none when the ends are neighbours) are counted by
                // their first and the box after their last.
                const int32_t first = boxOf[a];
                const int32_t last = boxOf[b - 1];
                const uint32_t second = last != first ? 1u : 0u;
                black[first] += static_cast<uint32_t>(std::min(b, columns[first + 1]) - a);
                black[last] += second * static_cast<uint32_t>(b - columns[last]);
                fullRuns[first + 1] += 1;
                fullRuns[std::max(last, first + 1)] -= 1;
                low = std::min(low, first);
                high = std::max(high, last);
            }
            reader->UnlockLine(j);
        }

        CGrayColor* out = writer.LockLine(t);
        Vtrl::CheckInternal(out != nullptr);
        std::memset(out, 0, static_cast<size_t>(width));
        if (high < 0) {
            writer.UnlockLine(t);
            continue;
        }
        const int64_t rows = m_lines[t + 1] - m_lines[t];
        const int64_t areas[2] = {m_shortBox * rows, (m_shortBox + 1) * rows};
        CBoxShading shading;
        shading.ShortShades = ShadesOf(areas[0]);
        // Without long boxes their table is never read.
        shading.LongShades = m_sizes.SourceWidth % width == 0 ? shading.ShortShades : ShadesOf(areas[1]);
        shading.ShortWidth = static_cast<uint32_t>(m_shortBox);
        shading.Rows = static_cast<uint32_t>(rows);
        if (vector && areas[1] <= MaxVectorShadeArea) {
            ShadeBoxesVector(black, fullRuns, longBox, shading, low, high, out);
        } else if (shading.ShortShades != nullptr && shading.LongShades != nullptr) {
            ShadeBoxesScalar(black, fullRuns, longBox, shading, low, high, out);
        } else {
            // Boxes too large for tables: divided.
            int64_t covering = 0;
            for (int32_t c = low; c <= high; ++c) {
                covering += fullRuns[c];
                fullRuns[c] = 0;
                const int32_t kind = longBox[c];
                out[c] = Shade(black[c] + covering * (m_shortBox + kind), areas[kind]);
                black[c] = 0;
            }
            fullRuns[high + 1] = 0;
        }
        writer.UnlockLine(t);
    }
}

} // namespace Image
