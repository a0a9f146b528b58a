/*
 * Splits an RGB page into a gray layer, a colour layer on white and, on request, the page with its
 * colour replaced by the background. Split builds the colority maps, picks the one that says how
 * coloured each pixel is, and finds its connected components along with those of the grayness map.
 * An analyser marks components in both lists, and those marks steer ExpandColorityMap, which
 * yields one blend weight per pixel. MakeLayers then mixes page, darkness and background colour by
 * that weight in 15-bit fixed point. The marks must therefore be set before the map is expanded
 * and before the background is estimated.
 */
#include "quality/coloritylayerssplitter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Image/imageservices.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "algorithms/coloritymap.h"
#include "algorithms/colorobjectsanalyzer.h"
#include "quality/graycomponents.h"
#include "services/imageservices.h"

namespace Image {

namespace {

using CBlendTable = std::array<CColorityLayersSplitter::CBlendEntry, 256>;

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, whatever the current floating-point
// rounding mode.
int32_t RoundHalfAway(double v)
{
    return static_cast<int32_t>(std::round(v));
}

const CBlendTable& BlendTable()
{
    // A function-local static: filled once, and safely when two threads ask first at once.
    static const CBlendTable table = [] {
        CBlendTable t{};
        // Entry i holds the share i / 255 in units of 1 / 32768, the rest of that share, and the
        // rest times 255 (8355840 = 255 x 32768). For i = 51 the share is 0.2 and the entry 6554,
        // 26214, 6684672. The first two add up to 32768 for each i, so blending two equal values
        // gives that value back.
        for (int32_t i = 0; i < 256; ++i) {
            const double x = i * (1.0 / 255);
            t[static_cast<size_t>(i)] = {RoundHalfAway(32768 * x), RoundHalfAway(32768 * (1 - x)),
                                         RoundHalfAway(8355840 * (1 - x))};
        }
        return t;
    }();
    return table;
}

// (v + 16384) >> 15 of a non-negative Q15 value.
inline uint8_t R15(int32_t v)
{
    // The cast keeps eight bits, so the weighted sum must not round above 255. The weights of a
    // blend add up to 32768, which bounds the sum near 255 x 32768 = 8355840, and that gives
    // exactly 255.
    return static_cast<uint8_t>((v + 16384) >> 15);
}

// The three weights add up to 32768, so a neutral colour keeps its level: 200, 200, 200 gives 200
// and white gives 255.
int32_t LumaOf(CRGBColor c)
{
    return (3735 * c.Blue + 19235 * c.Green + 9798 * c.Red + 16384) >> 15;
}

constexpr CRGBColor White{255, 255, 255};
// Pixels added on each side of a component's rectangle when its surroundings are averaged. Both
// background functions use it and must agree on it.
constexpr int32_t LocalMargin = 10;

// The rows of a gray image a row step reads: row y of the source through a derivation, kept in a
// ring of three so that each source row is read and derived once. `Derive` (y, source row, out
// row) makes the derived row y.
template <class Derive> class CDerivedRows {
public:
    CDerivedRows(const Vtrl::CPtr<IImage>& image, int32_t width, int32_t height, Derive derive)
        : m_reader(CreateGrayImageReader(image)), m_width(width), m_height(height), m_derive(derive)
    {
        // Three rows are enough because deriving row y + 1 overwrites row y - 2, which no later
        // step reads. At y = 3, row 4 takes slot 1 from row 1, while rows 2 and 3 stay in slots 2
        // and 0.
        m_rows.SetSize(3 * width);
    }

    // Rows y - 1, y, y + 1 (the row itself beyond the edges); called for y = 0, 1, 2... in turn.
    void Advance(int32_t y, const uint8_t* (&rows)[3])
    {
        // Later calls find row y already derived by the call before, so skipping or repeating a y
        // would hand out stale rows.
        if (y == 0) {
            Derived(0);
        }
        if (y + 1 < m_height) {
            Derived(y + 1);
        }
        // The pointers lead into the ring and hold until the next Advance, which may reuse the
        // slot of row y - 1. At the top and bottom edge the current row stands in for its missing
        // neighbour; on a page one row high all three pointers are the same.
        rows[1] = Row(y);
        rows[0] = y > 0 ? Row(y - 1) : rows[1];
        rows[2] = y + 1 < m_height ? Row(y + 1) : rows[1];
    }

private:
    uint8_t* Row(int32_t y) { return m_rows.GetPtr() + (y % 3) * m_width; }
    void Derived(int32_t y)
    {
        const CGrayColor* line = m_reader->LockLine(y);
        m_derive(y, line, Row(y));
        m_reader->UnlockLine(y);
    }

    Vtrl::CPtr<IGrayImageReader> m_reader;
    int32_t m_width;
    int32_t m_height;
    Derive m_derive;
    Vtrl::CArray<uint8_t> m_rows;
};

} // namespace

// Asking for the table once fills the static behind it, so that later callers just read it.
void CColorityLayersSplitter::InitBlendTable()
{
    (void)BlendTable();
}

// The pointer leads to 256 entries of static storage, indexed by a pixel's expanded colority; the
// caller does not own it.
const CColorityLayersSplitter::CBlendEntry* CColorityLayersSplitter::GetBlendTable()
{
    return BlendTable().data();
}

Vtrl::CArray<CColorTriple> CColorityLayersSplitter::CollectTargets(const IColorityLayersSplittingParams& params)
{
    Vtrl::CArray<int32_t> hues;
    GetHueBoundsOfColorKinds(params.GetColorKinds(), hues);
    Vtrl::CArray<CColorTriple> targets;
    for (const int32_t hue : hues) {
        // A hue from a colour kind gets the fixed inner tolerance 20 and outer tolerance 40, so
        // hue 100 becomes the triple 100, 20, 40. The caller's own targets below keep their
        // tolerances, and duplicates between the two sources stay in the list.
        targets.Add(CColorTriple{static_cast<uint8_t>(hue), 20, 40});
    }
    for (const CColorTriple& target : params.GetTargetColors()) {
        targets.Add(target);
    }
    return targets;
}

// The outputs are assigned only after the images for them are complete, either in the early return
// or at the end of MakeLayers, so an exception on the way leaves them as they were.
void CColorityLayersSplitter::Split(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<Vtrl::IObject>& params,
                                    Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                                    Vtrl::CPtr<IImage>& colorFreeImage)
{
    InitColorityTables();
    Vtrl::CheckInternal(image != nullptr && image->GetColorType() == ICT_RGB);
    const IColorityLayersSplittingParams& settings = *Vtrl::CheckedCast<IColorityLayersSplittingParams>(params.Get());
    const Vtrl::CPtr<IImageServices> services = GetImageServices();

    Vtrl::CPtr<IImage> grayness, colority, darkness;
    CColorityMap().Build(*services, image, grayness, colority, darkness);

    Vtrl::CPtr<IImage> chosen;
    // With neither colour kinds nor target colours given, colour of any hue counts and just the
    // background is suppressed. Otherwise the map is built for the wanted hues.
    if (settings.GetColorKinds().IsEmpty() && settings.GetTargetColors().IsEmpty()) {
        chosen = SuppressBackground(image, colority);
    } else {
        chosen = BuildTargetColorMap(image, colority, CollectTargets(settings));
    }
    colority = nullptr;

    CGrayComponents colors;
    FindGrayComponents(chosen, ColorityConnectivity, colors);
    // With no colour component there is nothing to separate: the colour layer is blank white and
    // the colour-free image is the input object itself, not a copy. It is set here even when the
    // settings do not ask for it.
    if (colors.GetCount() == 0) {
        Vtrl::CPtr<IImage> gray = ConvertColorityToGray(image);
        Vtrl::CPtr<IImage> white = services->CreateBlankRGBImage(image->GetImageInfo(), White);
        grayLayer = std::move(gray);
        colorLayer = std::move(white);
        colorFreeImage = image;
        return;
    }
    CGrayComponents grays;
    FindGrayComponents(grayness, GraynessConnectivity, grays);

    const Vtrl::CPtr<IBinaryClassifier> classifier = settings.GetClassifier();
    bool filtering = false;
    {
        CColorObjectsAnalyzer analyzer(image, colors.GetList(), grays.GetList(), classifier);
        analyzer.Analyze(*services);
        grays.MarkSet(analyzer.GetInterestingGrayAreas());
        // Colour components are filtered only when there is a classifier and the analyser asks for
        // halo removal. Otherwise no colour component is marked here, and the null list and false
        // flag passed below make the later steps take them all.
        filtering = classifier != nullptr && analyzer.ShouldRemoveHalo();
        if (filtering) {
            for (int i = 0; i < colors.GetCount(); ++i) {
                // The analyser knows a component by its address, so the colour list must not be
                // rebuilt between its construction and this loop. The marks are stored in the
                // components and outlive the analyser.
                if (analyzer.IsSelectedArea(&colors.Get(i))) {
                    colors.Mark(i);
                }
            }
        }
    }
    Vtrl::CPtr<IImage> expanded = ExpandColorityMap(chosen, grayness, grays, filtering ? &colors : nullptr);
    chosen = nullptr;
    grayness = nullptr;
    const CRGBColor background = settings.HasBackgroundColor()
                                     ? settings.GetBackgroundColor()
                                     : EstimateBackgroundColor(image, colors, grays, filtering);
    MakeLayers(image, darkness, expanded, background, grayLayer, colorLayer, colorFreeImage,
               settings.IsColorFreeImageNeeded());
}

// Prepares both maps row by row according to the component marks and lets ExpandRow combine three
// rows of each into one output row. A null `colors` means the chosen map is used unscaled.
Vtrl::CPtr<IImage> CColorityLayersSplitter::ExpandColorityMap(const Vtrl::CPtr<IImage>& chosen,
                                                              const Vtrl::CPtr<IImage>& grayness,
                                                              const CGrayComponents& grays,
                                                              const CGrayComponents* colors)
{
    const Vtrl::CPtr<IImageInfo> info = chosen->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    Vtrl::CheckInternal(width >= 1 && height >= 1);
    Vtrl::CheckInternal(grays.GetList().Width == width && grays.GetList().Height == height);
    // The row lambdas index the component lists with the maps' coordinates, so lists of another
    // size would be read out of bounds.
    Vtrl::CheckInternal(colors == nullptr || (colors->GetList().Width == width && colors->GetList().Height == height));
    const CLayerComponentList& grayList = grays.GetList();
    CDerivedRows a(grayness, width, height, [&grayList, width](int32_t y, const uint8_t* line, uint8_t* out) {
        ScaleRowByMarks(grayList.Row(y), line, out, width);
    });
    const CLayerComponentList* colorList = colors != nullptr ? &colors->GetList() : nullptr;
    CDerivedRows b(chosen, width, height, [colorList, width](int32_t y, const uint8_t* line, uint8_t* out) {
        if (colorList != nullptr) {
            ScaleRowByMarks(colorList->Row(y), line, out, width);
        } else {
            std::copy(line, line + width, out);
        }
    });
    Vtrl::CArray<uint8_t> work;
    // Two scratch rows in one allocation; ExpandRow gets the halves as separate buffers.
    work.SetSize(2 * width);
    const Vtrl::CPtr<IImage> expanded = GetImageServices()->CreateMappedGrayImage(info, 4);
    const Vtrl::CPtr<IGrayImageWriter> writer = CreateGrayImageWriter(expanded);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* aRows[3];
        const uint8_t* bRows[3];
        // Both rings advance once per row, even though they are independent, because each needs
        // its calls for y = 0, 1, 2 in turn.
        a.Advance(y, aRows);
        b.Advance(y, bRows);
        CGrayColor* out = writer->LockLine(y);
        ExpandRow(bRows, aRows, out, width, work.GetPtr(), work.GetPtr() + width);
        writer->UnlockLine(y);
    }
    return expanded;
}

// Averages the page around one component, over the pixels that belong to no colour and no gray
// component. EstimateBackgroundColor reaches the same value per component through row sums, so a
// change to the window or the rounding belongs in both.
CRGBColor CColorityLayersSplitter::GetLocalBackgroundColor(const Vtrl::CPtr<IImage>& page,
                                                           const CGrayComponents& colors, const CGrayComponents& grays,
                                                           int index)
{
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    const Vtrl::CRect& r = colors.Get(index).Rect;
    // The window is clipped to the page and its far ends are exclusive. With a page width of 35, a
    // rectangle from 4 to 30 gives columns 0 to 34.
    const int32_t top = std::max(0, r.top - LocalMargin), bottom = std::min(height, r.bottom + LocalMargin);
    const int32_t left = std::max(0, r.left - LocalMargin), right = std::min(width, r.right + LocalMargin);
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(page);
    int64_t blue = 0, green = 0, red = 0, k = 0;
    for (int32_t y = top; y < bottom; ++y) {
        const CRGBColor* pixels = reader->LockLine(y);
        CLayerComponent* const* c = colors.GetList().Row(y);
        CLayerComponent* const* g = grays.GetList().Row(y);
        for (int32_t x = left; x < right; ++x) {
            if (c[x] == nullptr && g[x] == nullptr) {
                blue += pixels[x].Blue;
                green += pixels[x].Green;
                red += pixels[x].Red;
                ++k;
            }
        }
        reader->UnlockLine(y);
    }
    // A window fully covered by components has nothing to average, and white also avoids the
    // division by 0.
    if (k == 0) {
        return White;
    }
    return CRGBColor{static_cast<uint8_t>(blue / k), static_cast<uint8_t>(green / k), static_cast<uint8_t>(red / k)};
}

// Averages the local background of the components, weighted by their pixel counts, so a large
// component counts for more than a speck. With `onlyMarked` the unmarked components have no say.
CRGBColor CColorityLayersSplitter::EstimateBackgroundColor(const Vtrl::CPtr<IImage>& page,
                                                           const CGrayComponents& colors, const CGrayComponents& grays,
                                                           bool onlyMarked)
{
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    Vtrl::CheckInternal(colors.GetList().Width == width && colors.GetList().Height == height);
    Vtrl::CheckInternal(grays.GetList().Width == width && grays.GetList().Height == height);

    // Every component's window, swept from the top: a component's window is open on the rows
    // from its top - 10 to its bottom + 10, and on each such row takes the free pixels of its
    // columns from one prefix sum of the row. Components come in the order of their first row,
    // so the windows open in order. The work is the page once plus the windows' heights.
    struct CWindow {
        // The index into `colors`, kept because skipped components make window and component
        // indices differ.
        int32_t Component;
        int32_t Top, Bottom, Left, Right;
        int64_t Blue = 0, Green = 0, Red = 0, Count = 0;
    };
    Vtrl::CArray<CWindow> windows;
    for (int i = 0; i < colors.GetCount(); ++i) {
        const CGrayComponent& component = colors.Get(i);
        if (onlyMarked && !component.Marked) {
            continue;
        }
        const Vtrl::CRect& r = component.Rect;
        windows.Add(CWindow{i, std::max(0, r.top - LocalMargin), std::min(height, r.bottom + LocalMargin),
                            std::max(0, r.left - LocalMargin), std::min(width, r.right + LocalMargin)});
    }
    // Past this point at least one component contributes to the weighted average below.
    if (windows.IsEmpty()) {
        return White;
    }
    // Prefix sums of the free pixels of one row: count, blue, green, red at 4 x + channel.
    Vtrl::CArray<int32_t> prefix;
    // Entry x holds the sums over the columns before x, hence one entry more than the width: the
    // sum over Left to Right - 1 is entry Right minus entry Left. A single row's sums fit 32 bits,
    // while the windows add up many rows in 64.
    prefix.SetSize(4 * (width + 1));
    Vtrl::CArray<int32_t> open;
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(page);
    int next = 0;
    for (int32_t y = 0; y < height && (next < windows.GetSize() || !open.IsEmpty()); ++y) {
        // Clipping at 0 keeps the tops in order: components starting at rows 3 and 8 both open at
        // row 0.
        while (next < windows.GetSize() && windows[next].Top <= y) {
            open.Add(next++);
        }
        // Rows between windows are passed over without reading the page.
        if (open.IsEmpty()) {
            continue;
        }
        {
            const CRGBColor* pixels = reader->LockLine(y);
            CLayerComponent* const* c = colors.GetList().Row(y);
            CLayerComponent* const* g = grays.GetList().Row(y);
            int32_t* p = prefix.GetPtr();
            p[0] = p[1] = p[2] = p[3] = 0;
            for (int32_t x = 0; x < width; ++x) {
                // The 0 or 1 multiplies the channels, so a covered pixel repeats the previous sums
                // and adds nothing.
                const int32_t free = c[x] == nullptr && g[x] == nullptr ? 1 : 0;
                int32_t* q = p + 4 * x;
                q[4] = q[0] + free;
                q[5] = q[1] + free * pixels[x].Blue;
                q[6] = q[2] + free * pixels[x].Green;
                q[7] = q[3] + free * pixels[x].Red;
            }
            reader->UnlockLine(y);
        }
        const int32_t* p = prefix.GetPtr();
        for (int k = 0; k < open.GetSize();) {
            CWindow& w = windows[open[k]];
            const int32_t* l = p + 4 * w.Left;
            const int32_t* r = p + 4 * w.Right;
            w.Count += r[0] - l[0];
            w.Blue += r[1] - l[1];
            w.Green += r[2] - l[2];
            w.Red += r[3] - l[3];
            // Bottom is exclusive, so a window with Bottom 40 closes after row 39 has been added.
            // The last open window moves into the freed place and k stays put, so that the moved
            // one still gets this row; the order within `open` does not matter.
            if (w.Bottom <= y + 1) {
                open[k] = open[open.GetSize() - 1];
                open.SetSize(open.GetSize() - 1);
            } else {
                ++k;
            }
        }
    }
    int64_t blue = 0, green = 0, red = 0, total = 0;
    for (const CWindow& w : windows) {
        // 300 pixels with a local blue of 240 and 100 pixels with 200 give (72000 + 20000) / 400 =
        // 230. The local averages are truncated to whole levels before they are weighted.
        const int64_t n = colors.Get(w.Component).PixelCount;
        const CRGBColor local =
            w.Count == 0 ? White
                         : CRGBColor{static_cast<uint8_t>(w.Blue / w.Count), static_cast<uint8_t>(w.Green / w.Count),
                                     static_cast<uint8_t>(w.Red / w.Count)};
        blue += n * local.Blue;
        green += n * local.Green;
        red += n * local.Red;
        total += n;
    }
    return CRGBColor{static_cast<uint8_t>(blue / total), static_cast<uint8_t>(green / total),
                     static_cast<uint8_t>(red / total)};
}

// Blends each pixel by its expanded colority: 0 leaves it wholly to the gray layer, 255 wholly to
// the colour layer, and values between share it out.
void CColorityLayersSplitter::MakeLayers(const Vtrl::CPtr<IImage>& page, const Vtrl::CPtr<IImage>& darkness,
                                         const Vtrl::CPtr<IImage>& expanded, CRGBColor background,
                                         Vtrl::CPtr<IImage>& grayLayer, Vtrl::CPtr<IImage>& colorLayer,
                                         Vtrl::CPtr<IImage>& colorFreeImage, bool colorFreeNeeded)
{
    const Vtrl::CPtr<IImageInfo> info = page->GetImageInfo();
    const int32_t width = info->GetWidth(), height = info->GetHeight();
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    Vtrl::CPtr<IImage> gray = services->CreateMappedGrayImage(info, 4);
    Vtrl::CPtr<IImage> color = services->CreateMappedRGBImage(info, 4);
    Vtrl::CPtr<IImage> free = colorFreeNeeded ? services->CreateMappedRGBImage(info, 4) : nullptr;
    const CBlendEntry* table = GetBlendTable();
    // The gray layer needs the background as one level, the colour-free image needs it per
    // channel.
    const int32_t bg = LumaOf(background);
    const int32_t bgBlue = background.Blue, bgGreen = background.Green, bgRed = background.Red;
    {
        // Readers and writers live in this block alone, so they are released before the images are
        // handed over.
        const Vtrl::CPtr<IRGBImageReader> pageReader = CreateRGBImageReader(page);
        const Vtrl::CPtr<IGrayImageReader> darknessReader = CreateGrayImageReader(darkness);
        const Vtrl::CPtr<IGrayImageReader> expandedReader = CreateGrayImageReader(expanded);
        const Vtrl::CPtr<IGrayImageWriter> grayWriter = CreateGrayImageWriter(gray);
        const Vtrl::CPtr<IRGBImageWriter> colorWriter = CreateRGBImageWriter(color);
        const Vtrl::CPtr<IRGBImageWriter> freeWriter = free != nullptr ? CreateRGBImageWriter(free) : nullptr;
        for (int32_t y = 0; y < height; ++y) {
            const CRGBColor* pixels = pageReader->LockLine(y);
            const CGrayColor* d = darknessReader->LockLine(y);
            const CGrayColor* e = expandedReader->LockLine(y);
            CGrayColor* g = grayWriter->LockLine(y);
            CRGBColor* c = colorWriter->LockLine(y);
            for (int32_t x = 0; x < width; ++x) {
                if (e[x] == 0) {
                    // Neutral (most of a page): the darkness and white, which the blend gives exactly.
                    g[x] = d[x];
                    c[x] = White;
                    continue;
                }
                const CBlendEntry& t = table[e[x]];
                const CRGBColor p = pixels[x];
                // Darkness is turned into lightness, mixed with the background's luma and turned
                // back, so colour fades into the background instead of leaving a hole. With e =
                // 51, darkness 200 and luma 250, 55 x 0.8 + 250 x 0.2 = 94 gives a darkness of
                // 161.
                g[x] = static_cast<CGrayColor>(255 - R15((255 - d[x]) * t.Complement + t.Weight * bg));
                // Here the mix is with white: at e = 51 a channel of 100 becomes 255 x 0.8 + 100 x
                // 0.2 = 224, and at 255 the pixel is kept exactly.
                c[x] =
                    CRGBColor{R15(t.WhiteComplement + t.Weight * p.Blue), R15(t.WhiteComplement + t.Weight * p.Green),
                              R15(t.WhiteComplement + t.Weight * p.Red)};
            }
            if (freeWriter != nullptr) {
                CRGBColor* f = freeWriter->LockLine(y);
                for (int32_t x = 0; x < width; ++x) {
                    if (e[x] == 0) {
                        f[x] = pixels[x];
                        continue;
                    }
                    // The weights are exchanged against the colour layer: the pixel gets the
                    // complement and the background the weight. At e = 51 a channel of 100 over a
                    // background of 250 gives 80 + 50 = 130, and at 255 the background replaces
                    // the pixel.
                    const CBlendEntry& t = table[e[x]];
                    const CRGBColor p = pixels[x];
                    f[x] = CRGBColor{R15(t.Complement * p.Blue + t.Weight * bgBlue),
                                     R15(t.Complement * p.Green + t.Weight * bgGreen),
                                     R15(t.Complement * p.Red + t.Weight * bgRed)};
                }
                freeWriter->UnlockLine(y);
            }
            colorWriter->UnlockLine(y);
            grayWriter->UnlockLine(y);
            expandedReader->UnlockLine(y);
            darknessReader->UnlockLine(y);
            pageReader->UnlockLine(y);
        }
    }
    grayLayer = std::move(gray);
    colorLayer = std::move(color);
    // When the colour-free image was not asked for, this sets the output to null, replacing what
    // the caller had in it.
    colorFreeImage = std::move(free);
}

} // namespace Image
