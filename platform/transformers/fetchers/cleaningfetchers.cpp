// The painting, replacement and black-and-white cleaning fetchers. Painting keeps the source's
// kind; the others read and write run-length lines only.
#include "fetchers/cleaningfetchers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "fetchers/fetchersupport.h"
#include "kernels/pixelrows.h"
#include "kernels/rlerows.h"
#include "kernels/speckfinder.h"
#include "kernels/strokerows.h"
#include "rle/rlelines.h"

namespace Transformers {

using Image::CRleStroke;
using Image::IRLEImageFetcher;
using Image::IRLEImageReader;

namespace {

// Room for one line of `width` pixels, with a spare word.
size_t LineRoom(int32_t width)
{
    return static_cast<size_t>(RleLineRoom(width)) + 1;
}

// RleLineWords counts the terminator too, so the copy is a complete line by itself. The returned
// pointer is one past the last word written, the end that WriteLine's callback reports for
// run-length lines.
CRleStroke* CopyLine(const CRleStroke* line, CRleStroke* out)
{
    const int32_t words = RleLineWords(line);
    std::memcpy(out, line, static_cast<size_t>(words) * sizeof(CRleStroke));
    return out + words;
}

// --- Painting and replacement ----------------------------------------------------------------------

template <class Fetcher, class Reader> class CPaintFetcher final : public Fetcher {
public:
    using Traits = Image::ImageKindTraits<Image::FetcherColorType<Fetcher>>;
    static constexpr Image::TImageColorType C = Traits::ColorType;

    // The scratch lines are sized once here and reused by each later line and item, so two fetches
    // on one object must not overlap.
    CPaintFetcher(Vtrl::CPtr<Image::IImage> source, Vtrl::CPtr<Image::IImage> companion, int32_t kind,
                  const CSourceShape& shape, std::vector<CPaintItem> items)
        : m_source(std::move(source)), m_companion(std::move(companion)), m_kind(kind), m_shape(shape),
          m_items(std::move(items))
    {
        const size_t room = LineRoom(shape.width);
        m_mask.resize(room);
        m_inverse.resize(room);
        m_lines[0].resize(room);
        m_lines[1].resize(room);
    }

    void FetchLines(int32_t y, typename Traits::Writer& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        // A request for line y produces the whole band that contains it, not just y.
        const CBand band = BandOf(y, BandHeight(C, m_shape.width), m_shape.height);
        CLineLocks<Reader> lines(*m_source);
        std::optional<CLineLocks<IRLEImageReader>> companion;
        if (m_companion) {
            companion.emplace(*m_companion);
        }
        for (int32_t t = band.first; t < band.end; ++t) {
            const auto* src = lines.Lock(t);
            const CRleStroke* companionLine = companion ? companion->Lock(t) : nullptr;
            if (companionLine != nullptr && m_kind == 1) {
                InvertRleLine(companionLine, m_inverse.data(), m_shape.width);
                companionLine = m_inverse.data();
            }
            // The type of src picks the overload: gray and colour lines go to the template, which
            // fills bytes and returns nothing, run-length lines to the one that returns the end of
            // its output. Both read src and the companion line in place, so the unlocks have to
            // come after this call.
            WriteLine<Fetcher>(writer, t, [&](auto* out) { return Paint(src, companionLine, t, out); });
            if (companion) {
                companion->Unlock(t);
            }
            lines.Unlock(t);
        }
    }

private:
    // The runs of item i on line t: its rows, within the companion's selected pixels if any.
    // Null when the item has nothing on the line.
    const CRleStroke* Mask(const CPaintItem& item, const CRleStroke* selected, int32_t t)
    {
        // The result points either into the item's own rows or at m_mask, and the next call
        // overwrites m_mask. A caller therefore has to finish with one item's runs before asking
        // for the next item's.
        const CRleStroke* rows = item.rows.GetRow(t);
        if (IsRleTerminator(rows[0])) {
            return nullptr;
        }
        if (selected == nullptr) {
            return rows;
        }
        IntersectRleLines(rows, selected, m_mask.data());
        // An item whose rows miss the selected pixels is reported like an item with no rows here,
        // so both Paint overloads need just one test to skip it.
        return IsRleTerminator(m_mask[0]) ? nullptr : m_mask.data();
    }

    // The source row is copied whole and the runs are then filled over it. Items go in list order,
    // so where two overlap the later fill replaces the earlier one.
    template <class Pixel> void Paint(const Pixel* src, const CRleStroke* selected, int32_t t, Pixel* out)
    {
        const int32_t pixelBytes = PixelBytes(C);
        auto* bytes = reinterpret_cast<uint8_t*>(out);
        std::memcpy(bytes, src, static_cast<size_t>(m_shape.width) * static_cast<size_t>(pixelBytes));
        for (const CPaintItem& item : m_items) {
            const CRleStroke* runs = Mask(item, selected, t);
            if (runs == nullptr) {
                continue;
            }
            // The bytes stand in the pixel's memory order, blue first. A gray pixel takes just the
            // first byte, which is why that entry holds the darkness unless the kind is RGB.
            const uint8_t fill[3] = {C == Image::ICT_RGB ? item.color.Blue : item.color.Darkness, item.color.Green,
                                     item.color.Red};
            for (; !IsRleTerminator(*runs); ++runs) {
                // Runs count pixels and the pointer counts bytes: a run 4..7 in a three-byte row
                // starts at byte 12 and fills 3 pixels. End is exclusive, so the difference is the
                // pixel count.
                FillPixels(bytes + static_cast<ptrdiff_t>(runs->Start) * pixelBytes, runs->End - runs->Start,
                           pixelBytes, fill);
            }
        }
    }

    // Each item rewrites the line that the previous item left, going back and forth between two
    // buffers so that input and output stay apart. With three items that touch the line, the first
    // reads src and writes m_lines[0], the second reads that and writes m_lines[1], and the third
    // writes m_lines[0] again. Skipped items do not switch buffers.
    CRleStroke* Paint(const CRleStroke* src, const CRleStroke* selected, int32_t t, CRleStroke* out)
    {
        const CRleStroke* line = src;
        int current = 0;
        for (const CPaintItem& item : m_items) {
            const CRleStroke* runs = Mask(item, selected, t);
            if (runs == nullptr) {
                continue;
            }
            PaintRleRuns(line, runs, item.color.IsLight == 0, m_lines[current].data());
            line = m_lines[current].data();
            current = 1 - current;
        }
        // If no item touched the line, `line` is still src and the source's runs are copied
        // unchanged.
        return CopyLine(line, out);
    }

    Vtrl::CPtr<Image::IImage> m_source;
    Vtrl::CPtr<Image::IImage> m_companion;
    int32_t m_kind;
    CSourceShape m_shape;
    std::vector<CPaintItem> m_items;
    std::vector<CRleStroke> m_mask;
    std::vector<CRleStroke> m_inverse;
    std::vector<CRleStroke> m_lines[2];
};

// Both paint factories end here. The size check matters because Mask takes an item's row by the
// image's line number and Paint uses its run ends as pixel positions without clipping them to the
// width.
CAnyFetcher MakePaintFetcher(const Vtrl::CPtr<Image::IImage>& source, const Vtrl::CPtr<Image::IImage>& companion,
                             int32_t kind, std::vector<CPaintItem> items)
{
    const CSourceShape shape = GetSourceShape(source);
    for (const CPaintItem& item : items) {
        Vtrl::CheckInternal(item.rows.GetWidth() == shape.width && item.rows.GetHeight() == shape.height);
    }
    switch (shape.colorType) {
    case Image::ICT_Gray: {
        using F = CPaintFetcher<Image::IGrayImageFetcher, Image::IGrayImageReader>;
        return WrapFetcher<Image::IGrayImageFetcher>(
            Vtrl::CPtr<Image::IGrayImageFetcher>(new F(source, companion, kind, shape, std::move(items))), shape.width,
            shape.height);
    }
    case Image::ICT_RGB: {
        using F = CPaintFetcher<Image::IRGBImageFetcher, Image::IRGBImageReader>;
        return WrapFetcher<Image::IRGBImageFetcher>(
            Vtrl::CPtr<Image::IRGBImageFetcher>(new F(source, companion, kind, shape, std::move(items))), shape.width,
            shape.height);
    }
    case Image::ICT_RLE: {
        using F = CPaintFetcher<IRLEImageFetcher, IRLEImageReader>;
        return WrapFetcher<IRLEImageFetcher>(
            Vtrl::CPtr<IRLEImageFetcher>(new F(source, companion, kind, shape, std::move(items))), shape.width,
            shape.height);
    }
    }
    // Each case returns, so this is reached just for a colour type with no paint fetcher.
    Vtrl::InternalError();
}

// --- Strokes ---------------------------------------------------------------------------------------

struct CStroke {
    // The meaning of the amounts depends on the operation: Widen and Narrow use `before` for the
    // left side and `after` for the right, while KeepLong and FillShortGaps read `before` as a
    // length limit and ignore `after`.
    TStrokeOperation operation;
    int32_t width;
    int32_t before;
    int32_t after;

    // An operation along the line needs no neighbours, so result line t is made from source line t
    // alone.
    int32_t SourceLine(int32_t t) const { return t; }
    // Widen is the one operation that can push a run past the right edge, so it alone is given the
    // width. For the limits, KeepLong with `before` 5 drops the run 10..14, which has 4 pixels,
    // and keeps 10..15.
    CRleStroke* Line(const CRleStroke* src, int32_t, CRleStroke* out) const
    {
        switch (operation) {
        case TStrokeOperation::Widen:
            return WidenRleLine(src, width, before, after, out);
        case TStrokeOperation::Narrow:
            return NarrowRleLine(src, before, after, out);
        case TStrokeOperation::KeepLong:
            return KeepLongRuns(src, before, out);
        case TStrokeOperation::FillShortGaps:
            return FillShortGaps(src, before, out);
        }
        Vtrl::InternalError();
    }
};

CSourceShape CheckBlackAndWhite(const Vtrl::CPtr<Image::IImage>& source)
{
    const CSourceShape shape = GetSourceShape(source);
    Vtrl::CheckInternal(shape.colorType == Image::ICT_RLE);
    return shape;
}

// --- Binary morphology -----------------------------------------------------------------------------

// Lines of a band with the lines around it, as owned word vectors: line y is lines[y - lo].
struct CLineWindow {
    // The range is lo inclusive to hi exclusive, and each vector ends with its terminator, so its
    // data() can be passed to the line kernels directly.
    int32_t lo = 0;
    int32_t hi = 0;
    std::vector<std::vector<CRleStroke>> lines;
};

// A fetch copies a band of source lines plus a margin, then runs the steps over that window. Each
// step uses up radiusY lines on a side that is not the image's edge, and what remains covers the
// band.
class CBinaryMorphologyFetcher final : public IRLEImageFetcher {
public:
    CBinaryMorphologyFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, TBinaryMorphology operation,
                             int32_t radiusX, int32_t radiusY)
        // An element reaching past the image means the same as one that just reaches across it.
        : m_source(std::move(source)), m_shape(shape), m_radiusX(std::min(radiusX, shape.width)),
          m_radiusY(std::min(radiusY, shape.height))
    {
        // An opening or a closing is two plain steps in order, and swapping them would turn one
        // into the other. The number of steps also sets the margin in FetchLines.
        switch (operation) {
        case TBinaryMorphology::Erosion:
            m_steps = {false};
            break;
        case TBinaryMorphology::Dilation:
            m_steps = {true};
            break;
        case TBinaryMorphology::Opening:
            m_steps = {false, true};
            break;
        case TBinaryMorphology::Closing:
            m_steps = {true, false};
            break;
        }
        const size_t room = LineRoom(shape.width);
        m_a.resize(room);
        m_b.resize(room);
    }

    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        // Every step needs radiusY more lines above and below than it yields. For an opening with
        // radiusY 5 the margin is 10: the band 100..120 of a tall image reads 90..130, the erosion
        // leaves 95..125 and the dilation exactly 100..120.
        const int64_t margin = int64_t{m_radiusY} * static_cast<int64_t>(m_steps.size());
        // Bands of at least twice the margin: the lines read around a band never cost more than
        // the band itself, however large the element.
        const auto bandHeight = static_cast<int32_t>(std::max<int64_t>(BandHeight(Image::ICT_RLE, m_shape.width),
                                                                       std::min<int64_t>(2 * margin, m_shape.height)));
        const CBand band = BandOf(y, bandHeight, m_shape.height);
        CLineWindow window;
        window.lo = static_cast<int32_t>(std::max<int64_t>(0, band.first - margin));
        window.hi = static_cast<int32_t>(std::min<int64_t>(m_shape.height, band.end + margin));
        {
            // The lines are copied into the window so that each source line can be given back at
            // once. The block ends the locks' life before the morphology starts.
            CLineLocks<IRLEImageReader> lines(*m_source);
            window.lines.resize(static_cast<size_t>(window.hi - window.lo));
            for (int32_t t = window.lo; t < window.hi; ++t) {
                const CRleStroke* line = lines.Lock(t);
                window.lines[static_cast<size_t>(t - window.lo)].assign(line, line + RleLineWords(line));
                lines.Unlock(t);
            }
        }
        for (const bool dilate : m_steps) {
            window = Step(window, dilate);
        }
        // The window may still hold lines beyond the band, since a side at the image's edge does
        // not shrink. Lines are therefore found by their distance from window.lo, and just the
        // band's are written.
        for (int32_t t = band.first; t < band.end; ++t) {
            const std::vector<CRleStroke>& line = window.lines[static_cast<size_t>(t - window.lo)];
            WriteRleWords(writer, t, line.data(), static_cast<int32_t>(line.size()));
        }
    }

private:
    // One erosion or dilation of the lines of `in`; the result holds the lines whose window of
    // 2 radiusY + 1 lines (clipped to the image) lies in `in`.
    CLineWindow Step(const CLineWindow& in, bool dilate)
    {
        const int32_t width = m_shape.width;
        // A rectangle can be applied one direction at a time: each line is first treated alone
        // with radiusX, then the results are combined over the lines within radiusY. Radius (1, 1)
        // thus gives the 3 by 3 square from two passes of length 3.
        std::vector<std::vector<CRleStroke>> along(in.lines.size());
        for (size_t i = 0; i < in.lines.size(); ++i) {
            const CRleStroke* line = in.lines[i].data();
            // Both kernels need the width because the image's edge is special. An erosion with
            // radiusX 2 turns the run 0..10 into 0..8, leaving its left end in place, since what
            // lies outside counts as black.
            CRleStroke* end = dilate ? WidenRleLine(line, width, m_radiusX, m_radiusX, m_a.data())
                                     : ErodeRleLine(line, width, m_radiusX, m_a.data());
            along[i].assign(m_a.data(), end);
        }
        CLineWindow out;
        // A side at the image's edge keeps its lines, as the rows missing beyond it have no
        // effect. Any other side gives up the radiusY lines whose windows are incomplete: 90..130
        // with radiusY 5 becomes 95..125.
        out.lo = in.lo == 0 ? 0 : in.lo + m_radiusY;
        out.hi = in.hi == m_shape.height ? in.hi : in.hi - m_radiusY;
        out.lines.resize(static_cast<size_t>(std::max(0, out.hi - out.lo)));
        // Both ways give the same lines. The cost of AcrossSmall grows with the radius, up to 6
        // combinations a line at radius 3, while that of AcrossLarge does not, but it has to store
        // a prefix and a suffix for every padded line.
        if (m_radiusY <= SmallRadius) {
            AcrossSmall(in, along, dilate, out);
        } else {
            AcrossLarge(in, along, dilate, out);
        }
        return out;
    }

    // The union (dilation) or intersection (erosion) of `a` and `b` into `target`.
    static CRleStroke* Combine(bool dilate, const CRleStroke* a, const CRleStroke* b, CRleStroke* target)
    {
        // Each caller passes a target that is neither input, and has to keep doing so, as the
        // inputs are still being read while the target is written. The target needs room for a
        // full line.
        return dilate ? UniteRleLines(a, b, target) : IntersectRleLines(a, b, target);
    }

    // Each result line combines the 2 radiusY + 1 lines of its window one by one (clipped to the image).
    void AcrossSmall(const CLineWindow& in, const std::vector<std::vector<CRleStroke>>& along, bool dilate,
                     CLineWindow& out)
    {
        for (int32_t t = out.lo; t < out.hi; ++t) {
            // Clipping to the image is enough to stay inside `along`: out.lo is either 0 or
            // radiusY past in.lo, so first - in.lo cannot be negative, and the same holds for
            // `last` at the other end.
            const int32_t first = std::max(0, t - m_radiusY);
            const int32_t last = std::min(m_shape.height - 1, t + m_radiusY);
            const CRleStroke* acc = along[static_cast<size_t>(first - in.lo)].data();
            // The result so far lies in one buffer while the next is written to the other. Before
            // the first combination it is the line in `along` itself, which must not be changed
            // because neighbouring windows read it too.
            std::vector<CRleStroke>* buffers[2] = {&m_a, &m_b};
            int current = 0;
            // An erosion can stop once the intersection is empty, since further lines cannot bring
            // pixels back. A dilation has to go on, because a later line can still add black to an
            // empty result.
            for (int32_t k = first + 1; k <= last && !(IsRleTerminator(acc[0]) && !dilate); ++k) {
                CRleStroke* target = buffers[current]->data();
                Combine(dilate, acc, along[static_cast<size_t>(k - in.lo)].data(), target);
                acc = target;
                current = 1 - current;
            }
            out.lines[static_cast<size_t>(t - out.lo)].assign(acc, acc + RleLineWords(acc));
        }
    }

    // Large windows in two combinations a line, whatever the radius (the van Herk / Gil-Werman
    // scheme of the gray morphology, on lines): the lines, padded by radiusY neutral lines on
    // either side (empty for a dilation, full for an erosion: outside the image nothing counts),
    // are cut into blocks of the window's length; a window is the suffix of one block from its
    // first line, combined with the prefix of the next block up to its last line.
    void AcrossLarge(const CLineWindow& in, const std::vector<std::vector<CRleStroke>>& along, bool dilate,
                     CLineWindow& out)
    {
        // With radiusY 4 and 12 lines, the length is 9 and the padded count 20, so the blocks are
        // 0..8, 9..17 and the short 18..19.
        const int64_t length = 2 * int64_t{m_radiusY} + 1;
        const auto count = static_cast<int64_t>(along.size()) + 2 * int64_t{m_radiusY};
        const std::vector<CRleStroke> neutral =
            dilate ? std::vector<CRleStroke>{RleTerminator}
                   : std::vector<CRleStroke>{{0, static_cast<int16_t>(m_shape.width)}, RleTerminator};
        // Padded position p stands for entry p - radiusY of `along`. The neutral line affects
        // results just at the image's edges, because on other sides out.lo and out.hi already
        // leave out the windows that would reach the padding. References are returned, so no line
        // is copied here.
        const auto line = [&](int64_t p) -> const std::vector<CRleStroke>& {
            const int64_t i = p - m_radiusY;
            return i >= 0 && i < static_cast<int64_t>(along.size()) ? along[static_cast<size_t>(i)] : neutral;
        };
        std::vector<std::vector<CRleStroke>> suffix(static_cast<size_t>(count));
        std::vector<std::vector<CRleStroke>> prefix(static_cast<size_t>(count));
        for (int64_t p = 0; p < count; ++p) {
            // prefix[p] combines the positions from the start of p's block up to p, so the run of
            // combinations starts anew at each block.
            if (p % length == 0) {
                prefix[static_cast<size_t>(p)] = line(p);
            } else {
                CRleStroke* end =
                    Combine(dilate, prefix[static_cast<size_t>(p - 1)].data(), line(p).data(), m_a.data());
                prefix[static_cast<size_t>(p)].assign(m_a.data(), end);
            }
        }
        // This goes backwards because suffix[p] is built from suffix[p + 1]. The second test
        // starts the last block when it is short: with count 20 and length 9, position 19 is not
        // the end of a full block but has nothing after it.
        for (int64_t p = count - 1; p >= 0; --p) {
            if (p % length == length - 1 || p == count - 1) {
                suffix[static_cast<size_t>(p)] = line(p);
            } else {
                CRleStroke* end =
                    Combine(dilate, line(p).data(), suffix[static_cast<size_t>(p + 1)].data(), m_a.data());
                suffix[static_cast<size_t>(p)].assign(m_a.data(), end);
            }
        }
        for (int32_t t = out.lo; t < out.hi; ++t) {
            // The window of t starts at padded position t - in.lo (its row t - radiusY).
            const int64_t first = int64_t{t} - in.lo;
            // For t = in.lo + 5 in the example with radiusY 4, the window is 5..13: suffix[5]
            // covers 5..8 and prefix[13] covers 9..13. The padding on the far side keeps `last`
            // below count even for the image's bottom line.
            const int64_t last = first + length - 1;
            std::vector<CRleStroke>& target = out.lines[static_cast<size_t>(t - out.lo)];
            // A window that starts a block is that whole block, so its suffix is already the full
            // result and there is nothing left to combine.
            if (first % length == 0) {
                target = suffix[static_cast<size_t>(first)];
            } else {
                CRleStroke* end = Combine(dilate, suffix[static_cast<size_t>(first)].data(),
                                          prefix[static_cast<size_t>(last)].data(), m_a.data());
                target.assign(m_a.data(), end);
            }
        }
    }

    // Windows up to this radius are combined line by line.
    static constexpr int32_t SmallRadius = 3;

    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    // Both radii are already cut to the image's size, which also bounds the margin and the padding
    // worked out from them.
    int32_t m_radiusX;
    int32_t m_radiusY;
    // The steps in order, true for a dilation.
    std::vector<bool> m_steps;
    // Scratch lines that Step and its helpers overwrite freely; whatever has to last is copied out
    // into a vector of its own length.
    std::vector<CRleStroke> m_a;
    std::vector<CRleStroke> m_b;
};

// --- Specks ----------------------------------------------------------------------------------------

class CSpeckRemovalFetcher final : public IRLEImageFetcher {
public:
    CSpeckRemovalFetcher(Vtrl::CPtr<Image::IImage> source, const CSourceShape& shape, int64_t maxArea,
                         bool fourConnected, std::optional<CRegionRows> inside)
        : m_source(std::move(source)), m_shape(shape), m_maxArea(maxArea), m_fourConnected(fourConnected),
          m_inside(std::move(inside))
    {
    }

    void FetchLines(int32_t y, Image::IRLEImageWriter& writer) override
    {
        Vtrl::CheckInternal(y >= 0 && y < m_shape.height);
        // The search runs once and its result serves all later fetches, whichever band comes
        // first. It comes before this method makes its own locks, so the two passes over the
        // source do not overlap.
        if (!m_specks) {
            FindSpecks();
        }
        const CBand band = BandOf(y, BandHeight(Image::ICT_RLE, m_shape.width), m_shape.height);
        CLineLocks<IRLEImageReader> lines(*m_source);
        for (int32_t t = band.first; t < band.end; ++t) {
            const CRleStroke* line = lines.Lock(t);
            // Just the runs found to belong to specks are taken out of the line, so larger areas
            // keep their exact shape.
            WriteLine<IRLEImageFetcher>(
                writer, t, [&](CRleStroke* out) { return DropRuns(line, m_specks->GetSpeckRuns(t), out); });
            lines.Unlock(t);
        }
    }

private:
    void FindSpecks()
    {
        // The finder gets a pointer to the region held in this object rather than a copy, or null
        // when specks may lie anywhere.
        auto specks = std::make_unique<CSpeckFinder>(m_maxArea, m_fourConnected, m_inside ? &*m_inside : nullptr);
        CLineLocks<IRLEImageReader> lines(*m_source);
        // Lines go in from top to bottom, since an area's size and extent depend on how later
        // lines join it. Areas still open on the last line can be settled only by Finish, so the
        // speck runs must not be asked for earlier.
        for (int32_t t = 0; t < m_shape.height; ++t) {
            specks->AddLine(t, lines.Lock(t));
            lines.Unlock(t);
        }
        specks->Finish();
        // The finder is stored only when complete. If reading a line throws, m_specks stays null
        // and the next fetch searches again from the top.
        m_specks = std::move(specks);
    }

    Vtrl::CPtr<Image::IImage> m_source;
    CSourceShape m_shape;
    int64_t m_maxArea;
    bool m_fourConnected;
    std::optional<CRegionRows> m_inside;
    // Declared after m_inside, so it is destroyed first and its pointer to the region does not
    // outlive it.
    std::unique_ptr<CSpeckFinder> m_specks;
};

} // namespace

CAnyFetcher CreatePaintingFetcher(const Vtrl::CPtr<Image::IImage>& source, std::vector<CPaintItem> items)
{
    // Without a companion, Mask returns an item's rows as they are and the kind is not looked at,
    // so the 0 has no effect.
    return MakePaintFetcher(source, nullptr, 0, std::move(items));
}

CAnyFetcher CreateReplacementFetcher(const Vtrl::CPtr<Image::IImage>& source,
                                     const Vtrl::CPtr<Image::IImage>& companion, int32_t kind,
                                     std::vector<CPaintItem> items)
{
    Vtrl::CheckInternal(kind == 0 || kind == 1);
    const CSourceShape shape = GetSourceShape(source);
    const CSourceShape companionShape = CheckBlackAndWhite(companion);
    // Line t of the companion is intersected with line t of an item's rows, so the two images have
    // to share one coordinate grid.
    Vtrl::CheckInternal(companionShape.width == shape.width && companionShape.height == shape.height);
    return MakePaintFetcher(source, companion, kind, std::move(items));
}

CAnyFetcher CreateStrokeFetcher(const Vtrl::CPtr<Image::IImage>& source, TStrokeOperation operation, int32_t before,
                                int32_t after)
{
    const CSourceShape shape = CheckBlackAndWhite(source);
    Vtrl::CheckInternal(before >= 0 && after >= 0);
    // Amounts and lengths past the widest line mean the same as the widest line; the cap keeps the
    // kernels' sums within int32.
    before = std::min(before, RleMaxWidth + 1);
    after = std::min(after, RleMaxWidth + 1);
    using F = COneLineFetcher<IRLEImageFetcher, IRLEImageReader, CStroke>;
    // CStroke is filled by position, so this list must follow the order of its fields; a swap of
    // the two amounts would still compile.
    return WrapFetcher<IRLEImageFetcher>(
        Vtrl::CPtr<IRLEImageFetcher>(new F(source, shape.width, shape.height, {operation, shape.width, before, after})),
        shape.width, shape.height);
}

CAnyFetcher CreateBinaryMorphologyFetcher(const Vtrl::CPtr<Image::IImage>& source, TBinaryMorphology operation,
                                          int32_t radiusX, int32_t radiusY)
{
    const CSourceShape shape = CheckBlackAndWhite(source);
    // A radius of 0 is allowed and leaves that direction one pixel across. No upper limit is
    // needed here, as the constructor cuts the radii to the image.
    Vtrl::CheckInternal(radiusX >= 0 && radiusY >= 0);
    return WrapFetcher<IRLEImageFetcher>(
        Vtrl::CPtr<IRLEImageFetcher>(new CBinaryMorphologyFetcher(source, shape, operation, radiusX, radiusY)),
        shape.width, shape.height);
}

CAnyFetcher CreateSpeckRemovalFetcher(const Vtrl::CPtr<Image::IImage>& source, int64_t maxArea, bool fourConnected,
                                      std::optional<CRegionRows> inside)
{
    const CSourceShape shape = CheckBlackAndWhite(source);
    // The region is optional, but when given it has to match the source's size, because its rows
    // are matched with the source's lines by number.
    Vtrl::CheckInternal(maxArea >= 1);
    if (inside) {
        Vtrl::CheckInternal(inside->GetWidth() == shape.width && inside->GetHeight() == shape.height);
    }
    return WrapFetcher<IRLEImageFetcher>(Vtrl::CPtr<IRLEImageFetcher>(new CSpeckRemovalFetcher(
                                             source, shape, maxArea, fourConnected, std::move(inside))),
                                         shape.width, shape.height);
}

} // namespace Transformers
