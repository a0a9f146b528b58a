// The texture smoother transformer: the texture smoothing filter over gray pages and over each
// plane of colour pages.
#include "filters/texturesmoother.h"

#include <algorithm>
#include <vector>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Image/imageservices.h"
#include "Vtrl/errors.h"
#include "filters/texturesmoothfilter.h"
#include "services/imageservices.h"

namespace Image {

namespace {

// Transform picks a route by colour type: a black-and-white page comes back untouched, a gray page
// goes to CTextureSmoothFilter, and a colour page is smoothed plane by plane. The colour route
// drives the row engines itself: source rows enter a rolling window, each plane is smoothed into
// its own output row, and the three rows are interleaved into the result. Rows must be taken from
// top to bottom, because both the window and the engines carry state from one row to the next.
// SmoothColorTexture falls back on whole gray planes only for pages with a side below 3.
const Vtrl::CClassRegistration<CTextureSmoother, IImageTransformer> g_registration(TextureSmootherName);

// The planes of a colour line and back, over plain bytes in separate functions so that the
// stride-3 loops run in vector lanes where the processor has the shuffles.
__attribute__((target_clones("avx2", "default"))) void SplitLine(const uint8_t* __restrict bgr, size_t width,
                                                                 uint8_t* __restrict b, uint8_t* __restrict g,
                                                                 uint8_t* __restrict r)
{
    // The __restrict qualifiers promise that the buffers do not overlap; the caller keeps this by
    // giving each plane its own row. Pixel x takes three bytes, blue first, so pixel 2 is read
    // from bytes 6, 7 and 8.
    for (size_t x = 0; x < width; ++x) {
        b[x] = bgr[3 * x];
        g[x] = bgr[3 * x + 1];
        r[x] = bgr[3 * x + 2];
    }
}

__attribute__((target_clones("avx2", "default"))) void MergeLine(const uint8_t* __restrict b,
                                                                 const uint8_t* __restrict g,
                                                                 const uint8_t* __restrict r, size_t width,
                                                                 uint8_t* __restrict bgr)
{
    // The inverse of SplitLine. It writes exactly 3 * width bytes and leaves any padding after
    // them alone.
    for (size_t x = 0; x < width; ++x) {
        bgr[3 * x] = b[x];
        bgr[3 * x + 1] = g[x];
        bgr[3 * x + 2] = r[x];
    }
}

} // namespace

Vtrl::CPtr<IImage> CTextureSmoother::Transform(IImage* source, Vtrl::IObject* params,
                                               ICompoundCoordinatesConverter* chain) const
{
    Vtrl::CheckInternal(source != nullptr);
    const Vtrl::CPtr<IImage> image(source);
    Vtrl::CPtr<IImage> result;
    switch (image->GetColorType()) {
    case ICT_RLE:
        // The caller gets back the very image it passed in, so source and result are then one
        // object.
        result = image;
        break;
    case ICT_Gray:
        result = SmoothGrayTexture(image);
        break;
    case ICT_RGB:
        result = SmoothColorTexture(image);
        break;
    default:
        Vtrl::InternalError();
    }
    // After the result exists, so that a failed run leaves the chain as it was.
    AppendStepConverter(*this, source, params, chain);
    return result;
}

Vtrl::CPtr<IImage> CTextureSmoother::SmoothGrayTexture(const Vtrl::CPtr<IImage>& image)
{
    // False asks for a mapped image rather than one in memory. With a side below 3 the returned
    // pointer is the input itself.
    return CTextureSmoothFilter(image).Apply(false);
}

Vtrl::CPtr<IImage> CTextureSmoother::SmoothColorTexture(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // Small pages must leave here: the row engine rejects widths below 3, and the code below
    // splits rows 0 and 1 without testing the height. Unlike the gray route, this one yields a new
    // image.
    if (width < 3 || height < 3) {
        // Each plane comes back as it is: the page copied through its planes.
        Vtrl::CPtr<IImage> red, green, blue;
        SplitColorPlanes(image, red, green, blue);
        return MergeColorPlanes(red, green, blue);
    }
    // The same bytes as splitting the page into three gray pages, smoothing each and merging them,
    // without the six intermediate pages: each source row is split once into a ring of three rows
    // per plane, each plane runs its own row engine, and the three output rows are merged
    // straight into the result.
    const Vtrl::CPtr<IImage> result = GetImageServices()->CreateMappedRGBImage(info, 4);
    const size_t w = static_cast<size_t>(width);
    // Twelve rows of w bytes: 0 to 8 are the three rings, 9 to 11 the smoothed rows. Output is
    // kept apart because a source row is still needed unchanged as the row above when the next one
    // is smoothed.
    std::vector<uint8_t> buffer(12 * w);
    // Channels are 0 blue, 1 green, 2 red, and source row y sits in slot y % 3 of its plane:
    // ring(2, 7) is buffer row 3 * 2 + 1 = 7. Three consecutive rows never share a slot, and
    // loading row y + 1 overwrites row y - 2.
    const auto ring = [&](int32_t channel, int32_t y) { return buffer.data() + (3 * channel + y % 3) * w; };
    uint8_t* const out[3] = {buffer.data() + 9 * w, buffer.data() + 10 * w, buffer.data() + 11 * w};
    // The same threshold as in CTextureSmoothFilter, so a plane takes the path a gray page of this
    // width would take by default.
    const bool rows = width > 32;
    // Each plane needs its own engine, since an engine keeps the weights of the last row pair it
    // saw; a shared one would apply one plane's weights to another.
    CTextureSmoothRows engines[3] = {CTextureSmoothRows(width), CTextureSmoothRows(width), CTextureSmoothRows(width)};
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    const Vtrl::CPtr<IRGBImageWriter> writer = CreateRGBImageWriter(result);
    const auto split = [&](int32_t y) {
        const CRGBColor* line = reader->LockLine(y);
        // The cast relies on CRGBColor being three packed bytes in the order blue, green, red. The
        // row is copied out, so it can be unlocked at once.
        SplitLine(reinterpret_cast<const uint8_t*>(line), w, ring(0, y), ring(1, y), ring(2, y));
        reader->UnlockLine(y);
    };
    split(0);
    split(1);
    for (int32_t y = 0; y < height; ++y) {
        // Row 1 is already loaded at y = 0, and the last row has nothing below it. With height 4,
        // row 2 is split at y = 1 and row 3 at y = 2.
        if (y + 1 < height && y >= 1) {
            split(y + 1);
        }
        // Beyond the page the edge row is repeated. At y = 0 this makes the upper and centre
        // pointers equal, which the engine checks on its first call.
        const int32_t above = std::max(0, y - 1);
        const int32_t below = std::min(height - 1, y + 1);
        for (int32_t c = 0; c < 3; ++c) {
            if (rows) {
                engines[c].Smooth(ring(c, above), ring(c, y), ring(c, below), out[c]);
            } else {
                SmoothTextureRowByPixels(ring(c, above), ring(c, y), ring(c, below), width, out[c]);
            }
        }
        MergeLine(out[0], out[1], out[2], w, reinterpret_cast<uint8_t*>(writer->LockLine(y)));
        writer->UnlockLine(y);
    }
    return result;
}

void CTextureSmoother::SplitColorPlanes(const Vtrl::CPtr<IImage>& image, Vtrl::CPtr<IImage>& red,
                                        Vtrl::CPtr<IImage>& green, Vtrl::CPtr<IImage>& blue)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    // The outputs must not be the same variable as image: they are assigned before the reader
    // opens image through its reference.
    red = services->CreateMappedGrayImage(info, 4);
    green = services->CreateMappedGrayImage(info, 4);
    blue = services->CreateMappedGrayImage(info, 4);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    const Vtrl::CPtr<IGrayImageWriter> r = CreateGrayImageWriter(red);
    const Vtrl::CPtr<IGrayImageWriter> g = CreateGrayImageWriter(green);
    const Vtrl::CPtr<IGrayImageWriter> b = CreateGrayImageWriter(blue);
    for (int32_t y = 0; y < height; ++y) {
        const CRGBColor* line = reader->LockLine(y);
        CGrayColor* outR = r->LockLine(y);
        CGrayColor* outG = g->LockLine(y);
        CGrayColor* outB = b->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            outB[x] = line[x].Blue;
            outG[x] = line[x].Green;
            outR[x] = line[x].Red;
        }
        r->UnlockLine(y);
        g->UnlockLine(y);
        b->UnlockLine(y);
        reader->UnlockLine(y);
    }
}

Vtrl::CPtr<IImage> CTextureSmoother::MergeColorPlanes(const Vtrl::CPtr<IImage>& red, const Vtrl::CPtr<IImage>& green,
                                                      const Vtrl::CPtr<IImage>& blue)
{
    Vtrl::CheckInternal(!red.IsNull() && !green.IsNull() && !blue.IsNull());
    const Vtrl::CPtr<IImageInfo> info = red->GetImageInfo();
    const int32_t width = info->GetWidth();
    const int32_t height = info->GetHeight();
    // The merge loop indexes all three planes with red's width and height, so the sizes must agree
    // first. The list holds pointers to avoid copying the smart pointers.
    for (const Vtrl::CPtr<IImage>* plane : {&green, &blue}) {
        const Vtrl::CPtr<IImageInfo> other = (*plane)->GetImageInfo();
        Vtrl::CheckInternal(other->GetWidth() == width && other->GetHeight() == height);
    }
    const Vtrl::CPtr<IImage> merged = GetImageServices()->CreateMappedRGBImage(info, 4);
    const Vtrl::CPtr<IGrayImageReader> r = CreateGrayImageReader(red);
    const Vtrl::CPtr<IGrayImageReader> g = CreateGrayImageReader(green);
    const Vtrl::CPtr<IGrayImageReader> b = CreateGrayImageReader(blue);
    const Vtrl::CPtr<IRGBImageWriter> writer = CreateRGBImageWriter(merged);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* inR = r->LockLine(y);
        const CGrayColor* inG = g->LockLine(y);
        const CGrayColor* inB = b->LockLine(y);
        CRGBColor* out = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // The members are filled blue first, the reverse of the parameter order. All three
            // have the same type, so a swap would compile and exchange the colours.
            out[x] = CRGBColor{inB[x], inG[x], inR[x]};
        }
        writer->UnlockLine(y);
        r->UnlockLine(y);
        g->UnlockLine(y);
        b->UnlockLine(y);
    }
    return merged;
}

} // namespace Image
