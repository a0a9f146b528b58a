// The colority map the colority layers split starts from: the target-colour map of its hue windows,
// or the page's colority map with the colour of its coloured paper damped (background
// suppression).
//
// Background suppression labels the white areas of the binarized page once, keeping every white
// run with its area; the areas' colours and the damping then walk these runs instead of the
// page's lines, so no pixel is labelled twice. The white runs are the complements of the black
// runs, line by line, so the inverted page is never made.
#include <cstring>

#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "quality/colorfinder.h"
#include "quality/coloritylayerssplitter.h"
#include "rle/rlelines.h"
#include "services/imageservices.h"
#include "toolset/bwimageoperations.h"
#include "toolset/bwimagerows.h"

namespace Image {

namespace {

// Colority from which a pixel counts as coloured, both when background colours are gathered and
// when they are damped; a damped value must end below it.
constexpr int32_t ColoredValue = 40;

} // namespace

Vtrl::CPtr<IImage> CColorityLayersSplitter::BuildTargetColorMap(const Vtrl::CPtr<IImage>& page,
                                                                const Vtrl::CPtr<IImage>& colority,
                                                                const Vtrl::CArray<CColorTriple>& targets)
{
    // An empty list is refused here; with no target colour the map comes from SuppressBackground
    // instead.
    Vtrl::CheckInternal(!targets.IsEmpty());
    CColorFinder finder;
    if (targets.GetSize() == 1) {
        const uint8_t range[3] = {targets[0].Hue, targets[0].Inner, targets[0].Outer};
        return finder.FindColor(page, range, colority);
    }
    return finder.FindColors(page, targets, colority);
}

// Binarizes the page, gathers its white runs and their areas, takes the background colours from
// the large areas and damps by them. The runs point to their areas, so `areas` must live as long
// as the colours are being collected.
Vtrl::CPtr<IImage> CColorityLayersSplitter::SuppressBackground(const Vtrl::CPtr<IImage>& page,
                                                               const Vtrl::CPtr<IImage>& colority)
{
    const Vtrl::CPtr<IImage> bw = BinarizeWithFastBinarizer(page);
    Vtrl::CTree<CWhiteConnectedArea> areas;
    Vtrl::CArray<CWhiteRun> runs;
    FindWhiteAreas(bw, areas, runs);
    const Vtrl::CArray<CRGBColor> colors = CollectBackgroundColors(areas, runs, page, colority);
    if (colors.IsEmpty()) {
        // The result is then the caller's own image and no copy, so writing to it would change the
        // colority map as well.
        return colority;
    }
    return DampBackgroundColors(colority, runs, page, colors);
}

void CColorityLayersSplitter::FindWhiteAreas(const Vtrl::CPtr<IImage>& bw, Vtrl::CTree<CWhiteConnectedArea>& areas,
                                             Vtrl::CArray<CWhiteRun>& runs)
{
    const CBWImageSize size = GetBWImageSize(bw);
    // A line of k black runs has at most k + 1 white ones: one word more than its own.
    const int64_t room = int64_t{GetBWImageRleWordCount(bw)} + size.Height;
    Vtrl::CheckInternal(room <= INT32_MAX);
    runs.SetSize(0);
    runs.SetSize(static_cast<int>(room));
    Vtrl::CArray<CRleStroke> white;
    white.SetSize(RleLineRoom(size.Width) + 1);
    CConnectedAreasBuilder<CWhiteConnectedArea> builder(areas, size.Width, &runs);
    const Vtrl::CPtr<IRLEImageReader> reader = CreateBWReader(bw);
    for (int32_t y = 0; y < size.Height; ++y) {
        {
            // The reader's row is needed only for the inversion, so its lock ends with this scope,
            // before the builder works on the inverted line.
            CLockedBWRow row(*reader, y);
            InvertRleLine(row.Get(), white.GetPtr(), size.Width);
        }
        builder.AddLine(white.GetPtr());
    }
    // Parts of one area may meet only on a lower line, as the arms of a U do, so merges are
    // settled after the last line and before a run is followed to its area.
    builder.ResolveMerges();
}

Vtrl::CArray<CRGBColor> CColorityLayersSplitter::CollectBackgroundColors(Vtrl::CTree<CWhiteConnectedArea>& areas,
                                                                         const Vtrl::CArray<CWhiteRun>& runs,
                                                                         const Vtrl::CPtr<IImage>& page,
                                                                         const Vtrl::CPtr<IImage>& colority)
{
    Vtrl::CArray<CRGBColor> colors;
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    const int64_t pagePixels = int64_t{width} * height;
    bool anyLarge = false;
    for (CWhiteConnectedArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        // On a page of 1000 x 800 an area is large from 200000 pixels on, as 4 x 200000 reaches
        // 800000; the product is 64-bit since it can pass the int32 range.
        area->Large = 4 * int64_t{area->PixelCount} >= pagePixels;
        anyLarge |= area->Large;
    }
    if (!anyLarge) {
        return colors;
    }
    const Vtrl::CPtr<IRGBImageReader> pageReader = CreateRGBImageReader(page);
    const Vtrl::CPtr<IGrayImageReader> colorityReader = CreateGrayImageReader(colority);
    const CWhiteRun* run = runs.GetPtr();
    // The run pointer moves in step with y: the inner loop stops at the line's sentinel and the
    // outer increment steps over it. A line without white runs still has its sentinel, and losing
    // one would shift the later lines.
    for (int32_t y = 0; y < height; ++y, ++run) {
        const CRGBColor* pixels = pageReader->LockLine(y);
        const CGrayColor* values = colorityReader->LockLine(y);
        for (; !run->IsSentinel(); ++run) {
            CWhiteConnectedArea& area = *run->Area;
            if (!area.Large) {
                continue;
            }
            int64_t red = 0, green = 0, blue = 0;
            int32_t count = 0;
            for (int32_t x = run->Start(), end = run->End(); x < end; ++x) {
                // Only coloured pixels enter the mean, so near-neutral pixels of the same area do
                // not pull the colour towards gray.
                if (values[x] >= ColoredValue) {
                    red += pixels[x].Red;
                    green += pixels[x].Green;
                    blue += pixels[x].Blue;
                    ++count;
                }
            }
            area.SumRed += red;
            area.SumGreen += green;
            area.SumBlue += blue;
            area.ColoredCount += count;
        }
        colorityReader->UnlockLine(y);
        pageReader->UnlockLine(y);
    }
    for (const CWhiteConnectedArea* area = areas.GetFirstChild(); area != nullptr; area = area->GetNext()) {
        const int64_t k = area->ColoredCount;
        // An area of 200000 pixels needs 20000 coloured ones; k > 0 keeps the divisions below from
        // dividing by zero. The means are truncated, and the colour's fields are given blue first.
        if (area->Large && k > 0 && 10 * k >= area->PixelCount) {
            colors.Add(CRGBColor{static_cast<uint8_t>(area->SumBlue / k), static_cast<uint8_t>(area->SumGreen / k),
                                 static_cast<uint8_t>(area->SumRed / k)});
        }
    }
    return colors;
}

Vtrl::CPtr<IImage> CColorityLayersSplitter::DampBackgroundColors(const Vtrl::CPtr<IImage>& colority,
                                                                 const Vtrl::CArray<CWhiteRun>& runs,
                                                                 const Vtrl::CPtr<IImage>& page,
                                                                 const Vtrl::CArray<CRGBColor>& colors)
{
    const Vtrl::CPtr<IImageInfo> info = colority->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    const Vtrl::CPtr<IImage> damped = GetImageServices()->CreateMappedGrayImage(info, 4);
    const Vtrl::CPtr<IRGBImageReader> pageReader = CreateRGBImageReader(page);
    const Vtrl::CPtr<IGrayImageReader> colorityReader = CreateGrayImageReader(colority);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(damped);
    const CWhiteRun* run = runs.GetPtr();
    for (int32_t y = 0; y < height; ++y, ++run) {
        const CRGBColor* pixels = pageReader->LockLine(y);
        const CGrayColor* values = colorityReader->LockLine(y);
        CGrayColor* out = writer->LockLine(y);
        std::memcpy(out, values, static_cast<size_t>(width));
        // The runs of small areas are walked too, so an enclosed patch of the paper colour is
        // damped with the rest. Pixels in black runs keep the copied value.
        for (; !run->IsSentinel(); ++run) {
            for (int32_t x = run->Start(), end = run->End(); x < end; ++x) {
                if (values[x] < ColoredValue) {
                    continue;
                }
                const int32_t b = pixels[x].Blue, g = pixels[x].Green, r = pixels[x].Red;
                for (const CRGBColor& c : colors) {
                    const int32_t db = b - c.Blue, dg = g - c.Green, dr = r - c.Red;
                    // The squared distance is compared with 50 x 50: differences of 30, 30 and 26
                    // give 2476 and match, while 30, 40 and 0 give exactly 2500 and do not.
                    if (db * db + dg * dg + dr * dr < 2500) {
                        // Even 255 becomes 25, below the coloured threshold. The value is read
                        // from the source line and the loop ends at the first match, so several
                        // near colours damp a pixel only once.
                        out[x] = static_cast<CGrayColor>(values[x] / 10);
                        break;
                    }
                }
            }
        }
        writer->UnlockLine(y);
        colorityReader->UnlockLine(y);
        pageReader->UnlockLine(y);
    }
    return damped;
}

} // namespace Image
