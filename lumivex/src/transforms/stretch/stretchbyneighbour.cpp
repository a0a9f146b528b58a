// The nearest-neighbour fetchers of gray and colour images.
#include "transforms/stretch/stretchbyneighbour.h"

#include "Vtrl/errors.h"
#include "imagemodel/cache/fetchband.h"
#include "toolset/stretchtables.h"

namespace Image {

// Stretches gray and colour images by copying pixels through two index tables, one per axis. The
// constructor checks the sizes first, because the tables are built from them, and a fetch then
// only reads the tables. Each call fills one whole block of target lines: the vertical table picks
// the source line, the horizontal table picks the pixel in it, and no arithmetic is done on the
// values.
CStretchByNeighbourImplBase::CStretchByNeighbourImplBase(const Vtrl::CPtr<IImage>& source, int32_t targetWidth,
                                                         int32_t targetHeight, TImageColorType resultType)
    : m_source(source), m_sizes(CheckStretchSizes(source.Get(), targetWidth, targetHeight, true)),
      m_linesPerBlock(FetchBandHeight(resultType, targetWidth))
{
    BuildNeighbourIndexes(m_sizes.SourceWidth, m_sizes.TargetWidth, m_horizontal);
    BuildNeighbourIndexes(m_sizes.SourceHeight, m_sizes.TargetHeight, m_vertical);
}

template <TImageColorType C>
CStretchByNeighbourImpl<C>::CStretchByNeighbourImpl(const Vtrl::CPtr<IImage>& source, int32_t targetWidth,
                                                    int32_t targetHeight)
    : CStretchByNeighbourImplBase(source, targetWidth, targetHeight, C)
{
}

template <TImageColorType C> void CStretchByNeighbourImpl<C>::FetchLines(int32_t y, Writer& writer)
{
    const CLineBlock block = BlockOfLine(y, m_linesPerBlock, m_sizes.TargetHeight);
    const int32_t* columns = m_horizontal.GetPtr();
    const int32_t width = m_sizes.TargetWidth;
    CSourceLine<C> source(m_source);
    for (int32_t t = block.Start; t < block.End; ++t) {
        // When enlarging, neighbouring target lines often name the same source line, so the line
        // is asked for through an object that outlives the loop step.
        const Item* in = source.Move(m_vertical[t]);
        Item* out = writer.LockLine(t);
        Vtrl::CheckInternal(out != nullptr);
        for (int32_t c = 0; c < width; ++c) {
            // An item is a whole pixel, so the channels of a colour pixel move together and the
            // table needs no scaling by channel.
            out[c] = in[columns[c]];
        }
        writer.UnlockLine(t);
    }
    source.Release();
}

template class CStretchByNeighbourImpl<ICT_Gray>;
template class CStretchByNeighbourImpl<ICT_RGB>;

} // namespace Image
