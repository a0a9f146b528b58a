// The fetchers that merge luminance and chroma planes into colour lines.
#include "streams/colorcomponentsmerger.h"

#include <algorithm>

#include "Image/imageinfoeditor.h"
#include "Vtrl/errors.h"
#include "imagemodel/cache/fetchband.h"
#include "streams/colorkernels.h"
#include "streams/ycbcr.h"

namespace Image {

namespace {

// Merges a luminance plane and two chroma planes, all grey images, into colour lines, a block of
// lines per request. The shared base checks the planes and keeps their size and block height; each
// derived merger then checks its chroma size and fills the block that holds the requested line.
// Full-size chroma goes row by row through the vector kernel, while halved chroma goes through a
// row merger that converts whole rows plainly and then redoes the pairs and 2 x 2 blocks that
// leave the gamut. Source and output lines stay locked only while their row or pair of rows is
// converted.
Vtrl::CSize SizeOf(const IImage& image)
{
    const Vtrl::CPtr<IImageInfo> info = image.GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// One line of a plane locked for the time of one conversion.
class CLockedLine {
public:
    // If the check raises, the destructor does not run, so a line that was never obtained is not
    // unlocked.
    CLockedLine(IGrayImageReader& reader, int32_t y) : m_reader(reader), m_y(y), m_line(reader.LockLine(y))
    {
        Vtrl::CheckInternal(m_line != nullptr);
    }
    // A copy would unlock the same line twice.
    CLockedLine(const CLockedLine&) = delete;
    CLockedLine& operator=(const CLockedLine&) = delete;
    ~CLockedLine() { m_reader.UnlockLine(m_y); }
    // The pointer is valid only while this object lives.
    const uint8_t* Get() const { return m_line; }

private:
    IGrayImageReader& m_reader;
    int32_t m_y;
    const CGrayColor* m_line;
};

// One output line for the time of one conversion.
class CWrittenLine {
public:
    // The destructor also unlocks the line when a conversion or a later lock raises. Here too, a
    // failed lock is not followed by an unlock.
    CWrittenLine(IRGBImageWriter& writer, int32_t y) : m_writer(writer), m_y(y), m_line(writer.LockLine(y))
    {
        Vtrl::CheckInternal(m_line != nullptr);
    }
    CWrittenLine(const CWrittenLine&) = delete;
    CWrittenLine& operator=(const CWrittenLine&) = delete;
    ~CWrittenLine() { m_writer.UnlockLine(m_y); }
    CRGBColor* Get() const { return m_line; }

private:
    IRGBImageWriter& m_writer;
    int32_t m_y;
    CRGBColor* m_line;
};

// The in-gamut conversion of one pixel of stored luminance g.
CRGBColor ConvertSingle(uint8_t g, uint8_t cb, uint8_t cr)
{
    double factor = 1.0;
    // Luminance is stored inverted: a stored 0 becomes 255 and a stored 255 becomes 0.
    const uint8_t ycc[3] = {static_cast<uint8_t>(255 - g), cb, cr};
    return ConvertYCbCrToBgrInGamut(ycc, factor);
}

// Whether the luminances (stored) of a pair or block all keep the plain conversion of its chroma
// in gamut, so that the plain conversion already written stands.
bool PlainStands(const CGamutRange* ranges, uint8_t darkest, uint8_t lightest, uint8_t cb, uint8_t cr)
{
    // One range per chroma pair, in a table of 65536 entries: cb 128 and cr 130 read entry 32898.
    const CGamutRange range = ranges[cb * 256 + cr];
    // Because of the inversion, the darkest pixel has the largest stored value. Stored 200 and 50
    // become 55 and 205, so the test is Low <= 55 and 205 <= High; the values between them then
    // lie in the range as well.
    return range.Low <= 255 - darkest && 255 - lightest <= range.High;
}

// The chroma of every column of a row: sample (x + h) / 2 for column x.
void SpreadChroma(const uint8_t* samples, uint8_t* row, int32_t width, int32_t h)
{
    // For width 5 the columns take samples 0, 0, 1, 1, 2 without the offset and 0, 1, 1, 2, 2 with
    // it.
    int32_t x = 0;
    if (h != 0) {
        row[0] = samples[0];
        x = 1;
    }
    const uint8_t* sample = samples + h;
    for (; x + 2 <= width; x += 2) {
        row[x] = *sample;
        row[x + 1] = *sample;
        ++sample;
    }
    if (x < width) {
        row[x] = *sample;
    }
}

// The rows of one merge: every pixel by the plain conversion first (the vector kernel, with the
// chroma spread over its columns), then the pairs and blocks that leave the gamut (found by the
// vector kernel too) again by the in-gamut rules. Most pixels of a page keep the gamut.
class CReducedRowMerger {
public:
    // The scratch buffers are sized once for the width and overwritten by each row, so one merger
    // must not serve two threads at a time.
    CReducedRowMerger(int32_t width, int32_t h) : m_width(width), m_h(h), m_ranges(GetGamutRanges())
    {
        // The first width bytes hold the spread cb row, the second width bytes the cr row.
        m_chroma.SetSize(2 * width);
        // One flag per pair or block. There are at most width / 2 of them; the extra one keeps the
        // buffer from being empty at width 1.
        m_leaves.SetSize(width / 2 + 1);
    }

    // A row of its own: column 0 alone under the horizontal offset, then pairs, then a last single
    // column.
    void MergeOne(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, CRGBColor* out)
    {
        const int32_t width = m_width;
        const int32_t h = m_h;
        Spread(cb, cr);
        // The plain conversion must come first, as it writes the whole row and would overwrite the
        // corrected pixels.
        MergeYCbCrRow(luma, m_chroma.GetPtr(), m_chroma.GetPtr() + width, out, width);
        // A single pixel is its own darkest and lightest value.
        if (h != 0 && !PlainStands(m_ranges, luma[0], luma[0], cb[0], cr[0])) {
            out[0] = ConvertSingle(luma[0], cb[0], cr[0]);
        }
        // With width 6 and offset 1 there are 2 pairs, columns 1-2 and 3-4; column 5 is left over
        // and takes chroma sample 3.
        const int32_t pairs = (width - h) / 2;
        uint8_t* leaves = m_leaves.GetPtr();
        // The same row is passed as upper and lower, so the 2 x 2 test becomes a test of
        // horizontal pairs.
        FindBlocksLeavingGamut(luma + h, luma + h, cb + h, cr + h, pairs, leaves);
        for (int32_t i = 0; i < pairs; ++i) {
            if (leaves[i] != 0) {
                const int32_t x = h + 2 * i;
                ConvertLumaPairToBgrInGamut(luma[x], luma[x + 1], cb[h + i], cr[h + i], out[x], out[x + 1]);
            }
        }
        if (width - h - 2 * pairs == 1) {
            const int32_t x = width - 1;
            if (!PlainStands(m_ranges, luma[x], luma[x], cb[h + pairs], cr[h + pairs])) {
                out[x] = ConvertSingle(luma[x], cb[h + pairs], cr[h + pairs]);
            }
        }
    }

    // Two rows sharing one chroma row: the offset column and a last single column as vertical
    // pairs (upper pixel first), the rest as 2 x 2 blocks.
    void MergeTwo(const uint8_t* upper, const uint8_t* lower, const uint8_t* cb, const uint8_t* cr, CRGBColor* out0,
                  CRGBColor* out1)
    {
        const int32_t width = m_width;
        const int32_t h = m_h;
        // Both rows use the same chroma, so it is spread once for the two conversions.
        Spread(cb, cr);
        MergeYCbCrRow(upper, m_chroma.GetPtr(), m_chroma.GetPtr() + width, out0, width);
        MergeYCbCrRow(lower, m_chroma.GetPtr(), m_chroma.GetPtr() + width, out1, width);
        // Handles one column x with chroma sample s. The larger stored value goes in as the
        // darkest.
        const auto column = [&](int32_t x, int32_t s) {
            if (!PlainStands(m_ranges, std::max(upper[x], lower[x]), std::min(upper[x], lower[x]), cb[s], cr[s])) {
                ConvertLumaPairToBgrInGamut(upper[x], lower[x], cb[s], cr[s], out0[x], out1[x]);
            }
        };
        if (h != 0) {
            column(0, 0);
        }
        const int32_t blocks = (width - h) / 2;
        uint8_t* leaves = m_leaves.GetPtr();
        // A flag stands for four pixels, and all four are rewritten together by the in-gamut rule,
        // including those that would fit alone.
        FindBlocksLeavingGamut(upper + h, lower + h, cb + h, cr + h, blocks, leaves);
        for (int32_t i = 0; i < blocks; ++i) {
            if (leaves[i] != 0) {
                const int32_t x = h + 2 * i;
                ConvertLumaQuadToBgrInGamut(upper[x], upper[x + 1], lower[x], lower[x + 1], cb[h + i], cr[h + i],
                                            out0[x], out0[x + 1], out1[x], out1[x + 1]);
            }
        }
        // With width 5 and no offset, 2 blocks cover columns 0 to 3, and column 4 takes sample 2.
        if (width - h - 2 * blocks == 1) {
            column(width - 1, h + blocks);
        }
    }

private:
    void Spread(const uint8_t* cb, const uint8_t* cr)
    {
        SpreadChroma(cb, m_chroma.GetPtr(), m_width, m_h);
        SpreadChroma(cr, m_chroma.GetPtr() + m_width, m_width, m_h);
    }

    int32_t m_width;
    int32_t m_h;
    const CGamutRange* m_ranges;
    Vtrl::CMallocArray<uint8_t> m_chroma;
    Vtrl::CMallocArray<uint8_t> m_leaves;
};

} // namespace

// The null checks come first because the colour type checks already call into the planes.
CComponentsMergerBase::CComponentsMergerBase(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                             const Vtrl::CPtr<IImage>& cr)
{
    Vtrl::CheckInternal(!luma.IsNull());
    Vtrl::CheckInternal(!cb.IsNull());
    Vtrl::CheckInternal(!cr.IsNull());
    Vtrl::CheckInternal(luma->GetColorType() == ICT_Gray && cb->GetColorType() == ICT_Gray &&
                        cr->GetColorType() == ICT_Gray);
    // The order luminance, cb, cr is relied on by both FetchLines methods, which open their
    // readers by index.
    m_planes[0] = luma;
    m_planes[1] = cb;
    m_planes[2] = cr;
    const Vtrl::CPtr<IImageInfo> info = luma->GetImageInfo();
    m_width = info->GetWidth();
    m_height = info->GetHeight();
    // The row code reads column 0 unconditionally, so an empty width is refused. A height of 0
    // passes, but then no line number is valid for FetchLines.
    Vtrl::CheckInternal(m_width >= 1 && m_height >= 0);
    m_linesPerBlock = FetchBandHeight(ICT_RGB, m_width);
    const Vtrl::CPtr<IImageInfoEditor> editor = Vtrl::CreateObject<IImageInfoEditor>(u"Image.ImageInfoEditor");
    m_info = editor->CopyImageInfo(info, false, false);
}

// Equal sizes let one line number and one width serve all three planes.
CComponentsMerger::CComponentsMerger(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                     const Vtrl::CPtr<IImage>& cr)
    : CComponentsMergerBase(luma, cb, cr)
{
    const Vtrl::CSize size{m_width, m_height};
    Vtrl::CheckInternal(SizeOf(*cb) == size && SizeOf(*cr) == size);
}

// Writes the whole block around line y, not just that line, so the writer must accept each line of
// the block.
void CComponentsMerger::FetchLines(int32_t y, IRGBImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const int32_t start = (y / m_linesPerBlock) * m_linesPerBlock;
    // The sum is taken in 64 bits so that it cannot overflow near the largest line number.
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{start} + m_linesPerBlock, m_height));
    const Vtrl::CPtr<IGrayImageReader> readers[3] = {
        CreateGrayImageReader(m_planes[0]), CreateGrayImageReader(m_planes[1]), CreateGrayImageReader(m_planes[2])};
    for (int32_t line = start; line < end; ++line) {
        const CWrittenLine out(writer, line);
        const CLockedLine luma(*readers[0], line);
        const CLockedLine cb(*readers[1], line);
        const CLockedLine cr(*readers[2], line);
        MergeYCbCrRow(luma.Get(), cb.Get(), cr.Get(), out.Get(), m_width);
    }
}

CDownsampledComponentsMerger::CDownsampledComponentsMerger(const Vtrl::CPtr<IImage>& luma, const Vtrl::CPtr<IImage>& cb,
                                                           const Vtrl::CPtr<IImage>& cr, int32_t horizontalOffset,
                                                           int32_t verticalOffset)
    : CComponentsMergerBase(luma, cb, cr)
{
    Vtrl::CheckInternal(horizontalOffset == 0 || horizontalOffset == 1);
    Vtrl::CheckInternal(verticalOffset == 0 || verticalOffset == 1);
    m_horizontal = horizontalOffset;
    m_vertical = verticalOffset;
    const Vtrl::CSize chroma = SizeOf(*cb);
    Vtrl::CheckInternal(SizeOf(*cr) == chroma);
    // Under an offset the first column or row has a chroma sample of its own. A width of 6 needs 3
    // samples without the offset and 4 with it; a width of 5 needs 3 either way.
    const int32_t reducedWidth = horizontalOffset != 0 ? m_width / 2 + 1 : (m_width + 1) / 2;
    const int32_t reducedHeight = verticalOffset != 0 ? m_height / 2 + 1 : (m_height + 1) / 2;
    Vtrl::CheckInternal(chroma.cx == reducedWidth && chroma.cy == reducedHeight);
    // Blocks of whole pairs of rows.
    m_linesPerBlock += m_linesPerBlock % 2;
}

// A request ends in one of three ways: the lone first row under the vertical offset, a lone last
// row, or a block of whole row pairs.
void CDownsampledComponentsMerger::FetchLines(int32_t y, IRGBImageWriter& writer)
{
    Vtrl::CheckInternal(y >= 0 && y < m_height);
    const int32_t v = m_vertical;
    const Vtrl::CPtr<IGrayImageReader> readers[3] = {
        CreateGrayImageReader(m_planes[0]), CreateGrayImageReader(m_planes[1]), CreateGrayImageReader(m_planes[2])};
    // Built anew for each call, so calls do not share its scratch buffers.
    CReducedRowMerger merger(m_width, m_horizontal);
    const auto single = [&](int32_t row, int32_t chromaRow) {
        const CWrittenLine out(writer, row);
        const CLockedLine luma(*readers[0], row);
        const CLockedLine cb(*readers[1], chromaRow);
        const CLockedLine cr(*readers[2], chromaRow);
        merger.MergeOne(luma.Get(), cb.Get(), cr.Get(), out.Get());
    };
    if (y == 0 && v != 0) {
        single(0, 0);
        return;
    }
    // An even distance from the first paired row makes y the upper row of a pair, and as the last
    // row it has no partner. Height 6 with offset 1 leaves row 5 alone, on chroma row 3.
    if (y == m_height - 1 && (y - v) % 2 == 0) {
        single(y, v + (y - v) / 2);
        return;
    }
    const int32_t block = m_linesPerBlock;
    // An odd block height would let a block start in the middle of a pair.
    Vtrl::CheckInternal(block % 2 == 0);
    // Blocks are counted from the first paired row: with offset 1 and blocks of 16, y = 20 gives
    // start 17.
    const int32_t start = v + ((y - v) / block) * block;
    // The end of the last whole pair. At height 30 with offset 1 it is 29, so row 29 is left to
    // the single-row case above.
    const int32_t limit = v + ((m_height - v) / 2) * 2;
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{start} + block, limit));
    Vtrl::CheckInternal((end - start) % 2 == 0);
    for (int32_t row = start; row < end; row += 2) {
        // Row 17 under offset 1 reads chroma row 9.
        const int32_t chromaRow = v + (row - v) / 2;
        // Both output lines, and both luminance lines of one reader, are held at the same time, so
        // writer and reader must support two locked lines.
        const CWrittenLine out0(writer, row);
        const CWrittenLine out1(writer, row + 1);
        const CLockedLine upper(*readers[0], row);
        const CLockedLine lower(*readers[0], row + 1);
        const CLockedLine cb(*readers[1], chromaRow);
        const CLockedLine cr(*readers[2], chromaRow);
        merger.MergeTwo(upper.Get(), lower.Get(), cb.Get(), cr.Get(), out0.Get(), out1.Get());
    }
}

} // namespace Image
