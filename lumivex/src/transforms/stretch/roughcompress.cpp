// The rough-compress fetchers of gray and colour images.
#include "transforms/stretch/roughcompress.h"

#include <algorithm>
#include <climits>

#include "Vtrl/errors.h"
#include "imagemodel/cache/fetchband.h"
#include "toolset/stretchtables.h"

namespace Image {

namespace {

// The boxes of one axis; returns the longest.
int32_t BuildBoxes(int32_t sourceLength, int32_t targetLength, Vtrl::CMallocArray<int32_t>& boundaries)
{
    // Half the target length is the starting offset, so the longer boxes are not all pushed to one
    // end of the axis.
    SpreadEvenly(sourceLength, targetLength, targetLength / 2, boundaries);
    int32_t longest = 0;
    for (int32_t i = 0; i < targetLength; ++i) {
        // Boundaries must rise strictly: an empty box would have area 0, and FetchLines divides by
        // the area. A target longer than the source would break this.
        Vtrl::CheckInternal(boundaries[i] < boundaries[i + 1]);
        // Boundaries 0, 3, 5, 8, 10 give boxes of 3, 2, 3 and 2 pixels and a result of 3.
        longest = std::max(longest, boundaries[i + 1] - boundaries[i]);
    }
    return longest;
}

} // namespace

CRoughCompressBase::CRoughCompressBase(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight,
                                       TImageColorType resultType)
    : m_source(source), m_sizes(CheckStretchSizes(source.Get(), targetWidth, targetHeight, false)),
      m_linesPerBlock(FetchBandHeight(resultType, targetWidth))
{
    // The size check in the initialiser list has already run with enlargement refused, which
    // BuildBoxes relies on. The widest box is kept at 1 or more because the line cap divides by
    // it.
    const int32_t widest = std::max(1, BuildBoxes(m_sizes.SourceWidth, m_sizes.TargetWidth, m_columns));
    // The tallest box is not needed, since tall boxes are held by the line cap instead.
    BuildBoxes(m_sizes.SourceHeight, m_sizes.TargetHeight, m_lines);
    // The cap bounds the sum of the widest box filled with 255. For a widest box of 100 pixels it
    // is 2147483647 / 25500 = 84215 lines.
    m_lineCap = INT32_MAX / (widest * 255);
    Vtrl::CheckInternal(m_lineCap >= 1);
}

template <TImageColorType C>
CRoughCompressImpl<C>::CRoughCompressImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth, int32_t targetHeight)
    : CRoughCompressBase(source, targetWidth, targetHeight, C)
{
}

template <TImageColorType C> void CRoughCompressImpl<C>::FetchLines(int32_t y, Writer& writer)
{
    // The whole block is filled, wherever in it y lies. The sums and the reader are local to the
    // call, so no state passes from one block to the next.
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_sizes.TargetHeight);
    const int32_t values = Channels * m_sizes.SourceWidth;
    Vtrl::CMallocArray<uint32_t> row;
    row.SetSize(values);
    uint32_t* sums = row.GetPtr();
    const int32_t* columns = m_columns.GetPtr();
    const Vtrl::CPtr<typename ImageKindTraits<C>::Reader> reader = CreateReaderOf<C>(m_source);
    for (int32_t t = block.Start; t < block.End; ++t) {
        const int32_t first = m_lines[t];
        // The sum is taken in 64 bits so that adding the cap cannot overflow before the minimum is
        // chosen.
        const int32_t end = static_cast<int32_t>(std::min<int64_t>(m_lines[t + 1], int64_t{first} + m_lineCap));
        for (int32_t j = first; j < end; ++j) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(reader->LockLine(j));
            Vtrl::CheckInternal(in != nullptr);
            // The first line overwrites the row, which clears the running sums left by the
            // previous target line.
            if (j == first) {
                std::copy(in, in + values, sums);
            } else {
                for (int32_t k = 0; k < values; ++k) {
                    sums[k] += in[k];
                }
            }
            reader->UnlockLine(j);
        }
        const int64_t rows = end - first;
        // Each value adds the one a whole pixel before it, so channels stay apart, and the first
        // pixel is already its own running sum.
        for (int32_t k = Channels; k < values; ++k) {
            sums[k] += sums[k - Channels];
        }

        uint8_t* out = reinterpret_cast<uint8_t*>(writer.LockLine(t));
        Vtrl::CheckInternal(out != nullptr);
        for (int32_t c = 0; c < m_sizes.TargetWidth; ++c) {
            // The area counts the lines really added, not the height of the box, so the mean stays
            // right when the cap cuts a box short.
            const int64_t area = (columns[c + 1] - columns[c]) * rows;
            Vtrl::CheckInternal(area >= 1);
            for (int32_t channel = 0; channel < Channels; ++channel) {
                // Pixels 10, 20, 30 in one line have running sums 10, 30, 60. The box of columns 1
                // and 2 is 60 - 10 = 50, and its mean is 25. The first box has nothing before it
                // and subtracts 0.
                const uint32_t high = sums[Channels * (columns[c + 1] - 1) + channel];
                const uint32_t low = c == 0 ? 0u : sums[Channels * (columns[c] - 1) + channel];
                const int64_t mean = static_cast<int64_t>(high - low) / area;
                Vtrl::CheckInternal(mean <= 255);
                out[Channels * c + channel] = static_cast<uint8_t>(mean);
            }
        }
        writer.UnlockLine(t);
    }
}

// These match the extern template declarations of the header, and the member bodies live only
// here.
template class CRoughCompressImpl<ICT_Gray>;
template class CRoughCompressImpl<ICT_RGB>;

} // namespace Image
