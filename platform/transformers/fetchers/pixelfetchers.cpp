// The fetchers whose result line is made from one source line: inversion, mirror, cut and the
// colority conversions. Each is a small kernel object over the line kernels, run by
// COneLineFetcher for the source's kind.
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "fetchers/fetchers.h"
#include "fetchers/fetchersupport.h"
#include "kernels/pixelrows.h"
#include "kernels/rlerows.h"
#include "rle/rlelines.h"

namespace Transformers {

using Image::CGrayColor;
using Image::CRGBColor;
using Image::CRleStroke;
using Image::IGrayImageFetcher;
using Image::IGrayImageReader;
using Image::IRGBImageFetcher;
using Image::IRGBImageReader;
using Image::IRLEImageFetcher;
using Image::IRLEImageReader;

namespace {

// `Fetcher` fixes the kind of the result lines and `SourceReader` the kind of the source lines, so
// between them they pick the overload of the kernel's `Line` that is used. `width` and `height`
// are the size of the result, which for a cut differs from the source's. The kernel supplies
// `SourceLine(t)`, the source line behind result line t, and `Line`, which fills the result; for
// black-and-white results `Line` returns the end of the strokes it wrote.
template <class Fetcher, class SourceReader, class Kernel>
CAnyFetcher MakeOneLineFetcher(const Vtrl::CPtr<Image::IImage>& source, int32_t width, int32_t height, Kernel kernel)
{
    Vtrl::CPtr<Fetcher> fetcher(
        new COneLineFetcher<Fetcher, SourceReader, Kernel>(source, width, height, std::move(kernel)));
    return WrapFetcher<Fetcher>(std::move(fetcher), width, height);
}

// The same fetcher kernel over a source and result of the source's own kind.
template <class Kernel>
CAnyFetcher MakeSameKindFetcher(const Vtrl::CPtr<Image::IImage>& source, const CSourceShape& shape, Kernel kernel)
{
    // The kernel is moved in one branch and that branch returns, so it is never used after the
    // move. Both template arguments change together here, which is why a kernel passed in needs a
    // `Line` from each kind to the same kind.
    switch (shape.colorType) {
    case Image::ICT_Gray:
        return MakeOneLineFetcher<IGrayImageFetcher, IGrayImageReader>(source, shape.width, shape.height,
                                                                       std::move(kernel));
    case Image::ICT_RGB:
        return MakeOneLineFetcher<IRGBImageFetcher, IRGBImageReader>(source, shape.width, shape.height,
                                                                     std::move(kernel));
    case Image::ICT_RLE:
        return MakeOneLineFetcher<IRLEImageFetcher, IRLEImageReader>(source, shape.width, shape.height,
                                                                     std::move(kernel));
    }
    Vtrl::InternalError();
}

const uint8_t* Bytes(const void* pixels)
{
    return static_cast<const uint8_t*>(pixels);
}
uint8_t* Bytes(void* pixels)
{
    return static_cast<uint8_t*>(pixels);
}

// The length comes from the line itself, since a stroke line's size depends on its content and not
// on the image width. The result points just past the copied words, the same end pointer the other
// black-and-white `Line` methods return. `out` must have room for them and must not overlap
// `line`, as `memcpy` requires.
CRleStroke* CopyRleLine(const CRleStroke* line, CRleStroke* out)
{
    const int32_t words = RleLineWords(line);
    std::memcpy(out, line, static_cast<size_t>(words) * sizeof(CRleStroke));
    return out + words;
}

// --- Inversion -----------------------------------------------------------------------------------

struct CInversion {
    int32_t width;
    int32_t pixelBytes;
    // Unset means the whole line is inverted. Its rows are looked up by result line number, so it
    // must have the size of the image.
    std::optional<CRegionRows> region;

    int32_t SourceLine(int32_t t) const { return t; }
    // One template serves gray and colour because inversion works byte by byte, whatever the
    // channel.
    template <class Pixel> void Line(const Pixel* src, int32_t t, Pixel* out) const
    {
        if (region) {
            // The runs count pixels, so width and pixel size go in separately; the whole-line call
            // below needs just their product, 300 bytes for 100 colour pixels.
            InvertBytesInRuns(Bytes(src), Bytes(out), width, pixelBytes, region->GetRow(t));
        } else {
            InvertBytes(Bytes(src), Bytes(out), static_cast<size_t>(width) * static_cast<size_t>(pixelBytes));
        }
    }
    CRleStroke* Line(const CRleStroke* src, int32_t t, CRleStroke* out) const
    {
        return region ? InvertRleLineInRuns(src, region->GetRow(t), out) : InvertRleLine(src, out, width);
    }
};

// --- Mirror --------------------------------------------------------------------------------------

struct CMirror {
    int32_t width;
    int32_t height;
    int32_t pixelBytes;
    bool leftRight;

    int32_t SourceLine(int32_t t) const { return leftRight ? t : height - 1 - t; }
    // Gray and colour have overloads of their own because a colour pixel must keep its three bytes
    // in order while the pixels change places, so a plain byte reversal would not do.
    void Line(const CGrayColor* src, int32_t, CGrayColor* out) const
    {
        leftRight ? MirrorGrayRow(src, out, width) : Copy(src, out);
    }
    void Line(const CRGBColor* src, int32_t, CRGBColor* out) const
    {
        leftRight ? MirrorRGBRow(src, out, width) : Copy(src, out);
    }
    CRleStroke* Line(const CRleStroke* src, int32_t, CRleStroke* out) const
    {
        return leftRight ? MirrorRleLine(src, width, out) : CopyRleLine(src, out);
    }
    // Takes untyped pointers so that gray and colour share it. Stroke lines can't use it, as their
    // length isn't width times pixel size.
    void Copy(const void* src, void* out) const
    {
        std::memcpy(out, src, static_cast<size_t>(width) * static_cast<size_t>(pixelBytes));
    }
};

// --- Cut -----------------------------------------------------------------------------------------

struct CCut {
    // In source coordinates, whereas the rows of `inside` count from the rectangle's top left
    // corner.
    Vtrl::CRect rect;
    CRegionRows inside;
    // The bytes of one fill pixel in memory order; a gray image uses just the first.
    // Black-and-white lines take `fillBlack` instead.
    uint8_t fill[3];
    bool fillBlack;
    int32_t pixelBytes;

    // A row whose inside is empty is fill only and reads no source line.
    int32_t SourceLine(int32_t t) const { return IsRleTerminator(inside.GetRow(t)[0]) ? -1 : rect.top + t; }
    // Result column x stands for source column `rect.left + x`: with `rect.left` 10, result pixel
    // 3 is source pixel 13. The source's size is not passed on, so `inside` must already leave out
    // the parts of the rectangle that lie beyond the source.
    template <class Pixel> void Line(const Pixel* src, int32_t t, Pixel* out) const
    {
        CopyRunsWithFill(Bytes(src), rect.left, Bytes(out), inside.GetWidth(), pixelBytes, fill, inside.GetRow(t));
    }
    CRleStroke* Line(const CRleStroke* src, int32_t t, CRleStroke* out) const
    {
        return CutRleLine(src, rect.left, inside.GetRow(t), inside.GetWidth(), fillBlack, out);
    }
};

// --- Colority conversions --------------------------------------------------------------------------

struct CToGray {
    int32_t width;
    // Gray results hold darkness, 255 for black, unless this is set; then they hold lightness, 255
    // for white. A gray source is darkness already, so it is copied or inverted: darkness 200
    // becomes lightness 55.
    bool lightness;

    int32_t SourceLine(int32_t t) const { return t; }
    void Line(const CGrayColor* src, int32_t, CGrayColor* out) const
    {
        if (lightness) {
            InvertBytes(src, out, static_cast<size_t>(width));
        } else {
            std::memcpy(out, src, static_cast<size_t>(width));
        }
    }
    void Line(const CRGBColor* src, int32_t, CGrayColor* out) const
    {
        lightness ? RGBToLightnessRow(src, out, width) : RGBToDarknessRow(src, out, width);
    }
    void Line(const CRleStroke* src, int32_t, CGrayColor* out) const
    {
        // The two values are those of black and white pixels, in that order: 255 and 0 as
        // darkness, 0 and 255 as lightness.
        RleLineToBytes(src, width, 1, lightness ? 0 : 255, lightness ? 255 : 0, out);
    }
};

struct CToRGB {
    int32_t width;

    int32_t SourceLine(int32_t t) const { return t; }
    void Line(const CGrayColor* src, int32_t, CRGBColor* out) const { GrayToRGBRow(src, out, width); }
    void Line(const CRGBColor* src, int32_t, CRGBColor* out) const
    {
        std::memcpy(out, src, 3 * static_cast<size_t>(width));
    }
    void Line(const CRleStroke* src, int32_t, CRGBColor* out) const
    {
        // Black becomes 0 and white 255 in the three channels, the reverse of the darkness values
        // `CToGray` writes by default.
        RleLineToBytes(src, width, 3, 0, 255, Bytes(out));
    }
};

struct CToRle {
    int32_t width;
    uint8_t threshold;
    // Holds one line of gray between the colour conversion and the threshold. Writing to it is why
    // the `Line` methods here are not const, so one kernel must not run on two lines at the same
    // time.
    std::vector<CGrayColor> scratch;

    int32_t SourceLine(int32_t t) const { return t; }
    CRleStroke* Line(const CGrayColor* src, int32_t, CRleStroke* out)
    {
        return ThresholdGrayRow(src, width, threshold, out);
    }
    CRleStroke* Line(const CRGBColor* src, int32_t, CRleStroke* out)
    {
        // The width is fixed, so this allocates for the first colour line and costs nothing after
        // it.
        scratch.resize(static_cast<size_t>(width));
        return ThresholdRGBRow(src, width, threshold, scratch.data(), out);
    }
    // The source is black and white already, so the threshold has no effect on it.
    CRleStroke* Line(const CRleStroke* src, int32_t, CRleStroke* out) { return CopyRleLine(src, out); }
};

// The kernel over a source of any kind, for a result of the kind Fetcher.
template <class Fetcher, class Kernel>
CAnyFetcher MakeConversionFetcher(const Vtrl::CPtr<Image::IImage>& source, const CSourceShape& shape, Kernel kernel)
{
    // Here the result kind stays fixed and just the reader changes. The three branches are all
    // compiled, so a conversion kernel needs a `Line` overload from each source kind.
    switch (shape.colorType) {
    case Image::ICT_Gray:
        return MakeOneLineFetcher<Fetcher, IGrayImageReader>(source, shape.width, shape.height, std::move(kernel));
    case Image::ICT_RGB:
        return MakeOneLineFetcher<Fetcher, IRGBImageReader>(source, shape.width, shape.height, std::move(kernel));
    case Image::ICT_RLE:
        return MakeOneLineFetcher<Fetcher, IRLEImageReader>(source, shape.width, shape.height, std::move(kernel));
    }
    Vtrl::InternalError();
}

} // namespace

CAnyFetcher CreateInversionFetcher(const Vtrl::CPtr<Image::IImage>& source, std::optional<CRegionRows> region)
{
    const CSourceShape shape = GetSourceShape(source);
    if (region) {
        // The region's rows are read with the source's line numbers and width, so a region of
        // another size would give rows that don't belong to the line.
        Vtrl::CheckInternal(region->GetWidth() == shape.width && region->GetHeight() == shape.height);
        if (region->IsFull()) {
            // A region covering the whole image is dropped, which sends the lines through the
            // simpler whole-line inversion with the same result.
            region.reset();
        }
    }
    return MakeSameKindFetcher(source, shape, CInversion{shape.width, PixelBytes(shape.colorType), std::move(region)});
}

CAnyFetcher CreateMirrorFetcher(const Vtrl::CPtr<Image::IImage>& source, bool leftRight)
{
    const CSourceShape shape = GetSourceShape(source);
    return MakeSameKindFetcher(source, shape,
                               CMirror{shape.width, shape.height, PixelBytes(shape.colorType), leftRight});
}

CAnyFetcher CreateCutFetcher(const Vtrl::CPtr<Image::IImage>& source, const Vtrl::CRect& rect, CRegionRows inside,
                             const Image::CColorDescription& fill)
{
    const CSourceShape shape = GetSourceShape(source);
    // The differences are taken in 64 bits because extreme coordinates overflow 32: from
    // -2,000,000,000 to 2,000,000,000 is 4,000,000,000.
    Vtrl::CheckInternal(int64_t{rect.right} - rect.left == inside.GetWidth() &&
                        int64_t{rect.bottom} - rect.top == inside.GetHeight());
    // A black-and-white image can't show a gray fill, so darkness 128 and above fills black and
    // 127 and below white. `inside` is moved away here; later code must ask `kernel.inside`.
    CCut kernel{rect, std::move(inside), {}, fill.Darkness > 127, PixelBytes(shape.colorType)};
    if (shape.colorType == Image::ICT_RGB) {
        // Blue, green, red is the byte order of a colour pixel, and the fill is copied bytewise.
        kernel.fill[0] = fill.Blue;
        kernel.fill[1] = fill.Green;
        kernel.fill[2] = fill.Red;
    } else {
        kernel.fill[0] = fill.Darkness;
    }
    // Read before the kernel is moved: arguments are evaluated in no fixed order, so asking
    // `kernel.inside` within the calls below could meet an emptied object. The size is the
    // rectangle's, which is why `MakeSameKindFetcher`, with its source-sized result, does not fit.
    const int32_t width = kernel.inside.GetWidth();
    const int32_t height = kernel.inside.GetHeight();
    switch (shape.colorType) {
    case Image::ICT_Gray:
        return MakeOneLineFetcher<IGrayImageFetcher, IGrayImageReader>(source, width, height, std::move(kernel));
    case Image::ICT_RGB:
        return MakeOneLineFetcher<IRGBImageFetcher, IRGBImageReader>(source, width, height, std::move(kernel));
    case Image::ICT_RLE:
        return MakeOneLineFetcher<IRLEImageFetcher, IRLEImageReader>(source, width, height, std::move(kernel));
    }
    Vtrl::InternalError();
}

CAnyFetcher CreateGrayConversionFetcher(const Vtrl::CPtr<Image::IImage>& source, bool lightness)
{
    const CSourceShape shape = GetSourceShape(source);
    return MakeConversionFetcher<IGrayImageFetcher>(source, shape, CToGray{shape.width, lightness});
}

CAnyFetcher CreateRGBConversionFetcher(const Vtrl::CPtr<Image::IImage>& source)
{
    const CSourceShape shape = GetSourceShape(source);
    return MakeConversionFetcher<IRGBImageFetcher>(source, shape, CToRGB{shape.width});
}

CAnyFetcher CreateRleConversionFetcher(const Vtrl::CPtr<Image::IImage>& source, uint8_t threshold)
{
    const CSourceShape shape = GetSourceShape(source);
    // Stroke lines have a largest width they can describe, so a wider gray or colour source is
    // refused before a line is converted.
    Vtrl::CheckInternal(shape.width <= RleMaxWidth);
    return MakeConversionFetcher<IRLEImageFetcher>(source, shape, CToRle{shape.width, threshold, {}});
}

} // namespace Transformers
