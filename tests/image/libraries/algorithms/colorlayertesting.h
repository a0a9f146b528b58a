// Hand-made colour pages with their colour and gray layers for the colour-area tests, and stand-ins
// for the outside stroke widening and transposition transformers that the dilation runs by name.
//
// The stand-ins take the registered names only when no module has them: stroke widening by the
// amount on both sides of every stroke (clipped to the line), and transposition of a
// black-and-white page. DilateBox gives the dense result of the two-direction widening they make.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Image/imagetransformer.h"
#include "Image/transformerparams.h"
#include "Vtrl/module.h"
#include "algorithms/colorareafeatures.h"
#include "bwimagetesting.h"
#include "densetestimage.h"

namespace ColorLayerTesting {

using BWTesting::CDensePage;

// Plain storage for the parameters of the widening. CExpandStandIn reads the amount and ignores
// the mode.
class CExpansionParams final : public Image::IRLEStrokesExpansionParams {
public:
    int32_t GetAmount() const override { return m_amount; }
    void SetAmount(int32_t amount) override { m_amount = amount; }
    int32_t GetMode() const override { return m_mode; }
    void SetMode(int32_t mode) override { m_mode = mode; }

private:
    int32_t m_amount = 1;
    int32_t m_mode = 0;
};

// Widens along rows only; a caller gets the vertical direction by transposing the page before and
// after. The input is read into a dense page, so its cost grows with the page area and not with
// the number of strokes.
class CExpandStandIn final : public Image::IImageTransformer {
public:
    Vtrl::CPtr<Image::IImage> Transform(Image::IImage* source, Vtrl::IObject* params,
                                        Image::ICompoundCoordinatesConverter*) const override
    {
        Vtrl::CheckInternal(source != nullptr);
        const int amount = Vtrl::CheckedCast<Image::IRLEStrokesExpansionParams>(params)->GetAmount();
        const CDensePage page = BWTesting::ReadPage(Vtrl::CPtr<Image::IImage>(source));
        // A separate output page is needed: widening in place would let freshly filled pixels be
        // widened again, and the strokes would run on to the right edge.
        CDensePage out(page.width, page.height);
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                if (page.At(x, y) != 0) {
                    // The right end is exclusive, hence the + 1: a pixel at x = 3 with amount 1
                    // fills columns 2 to 4. Overlaps between neighbouring pixels do no harm, as
                    // filling twice gives the same result.
                    out.Fill(std::max(0, x - amount), y, std::min(page.width, x + amount + 1), y + 1);
                }
            }
        }
        return BWTesting::MakeImage(out, source->GetImageInfo()->GetHorizontalResolution());
    }
    bool AcceptsParams(const Vtrl::IObject* params) const override
    {
        return Image::IsParamsOf<Image::IRLEStrokesExpansionParams>(params);
    }
};

// Swaps rows and columns, so the width and height of the result change places. Parameters play no
// part, which is why any object, or none, is accepted.
class CTransposeStandIn final : public Image::IImageTransformer {
public:
    Vtrl::CPtr<Image::IImage> Transform(Image::IImage* source, Vtrl::IObject*,
                                        Image::ICompoundCoordinatesConverter*) const override
    {
        Vtrl::CheckInternal(source != nullptr);
        const CDensePage page = BWTesting::ReadPage(Vtrl::CPtr<Image::IImage>(source));
        return BWTesting::MakeImage(page.Transposed(), source->GetImageInfo()->GetHorizontalResolution());
    }
    bool AcceptsParams(const Vtrl::IObject*) const override { return true; }
};

// Call this before running code that looks the transformers up by name. Repeated calls cost
// nothing, as the function-local static is initialised once, even with several threads, and the
// registrations then last until the program ends.
inline void RegisterStrokeStandIns()
{
    using Vtrl::CClassRegistration;
    // Empty pointers mean that a module already had the name. Holding the registrations by pointer
    // also keeps each one at a fixed address when the struct is returned from the lambda.
    struct CStandIns {
        std::unique_ptr<CClassRegistration<CExpandStandIn, Image::IImageTransformer>> expand;
        std::unique_ptr<CClassRegistration<CExpansionParams, Image::IRLEStrokesExpansionParams>> expandParams;
        std::unique_ptr<CClassRegistration<CTransposeStandIn, Image::IImageTransformer>> transpose;
    };
    static const CStandIns standIns = [] {
        // Comes before the name checks, so that whatever registrations this call brings about are
        // already visible to them.
        BWTesting::Services();
        CStandIns made;
        // The transformer and its parameters are registered as a pair on the strength of the
        // transformer's name alone, so the two come from the same side.
        if (!Vtrl::IsRegisteredClassName(Image::RLEStrokesExpansionTransformerName)) {
            made.expand = std::make_unique<CClassRegistration<CExpandStandIn, Image::IImageTransformer>>(
                Image::RLEStrokesExpansionTransformerName);
            made.expandParams =
                std::make_unique<CClassRegistration<CExpansionParams, Image::IRLEStrokesExpansionParams>>(
                    Image::RLEStrokesExpansionParamsName);
        }
        if (!Vtrl::IsRegisteredClassName(Image::BWImageTransposingTransformerName)) {
            made.transpose = std::make_unique<CClassRegistration<CTransposeStandIn, Image::IImageTransformer>>(
                Image::BWImageTransposingTransformerName);
        }
        return made;
    }();
    (void)standIns;
}

// The dense dilation by a (2 amount + 1) square, clipped to the page.
inline CDensePage DilateBox(const CDensePage& page, int amount)
{
    CDensePage out(page.width, page.height);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (page.At(x, y) != 0) {
                out.Fill(std::max(0, x - amount), std::max(0, y - amount), std::min(page.width, x + amount + 1),
                         std::min(page.height, y + amount + 1));
            }
        }
    }
    return out;
}

// A white colour page with its two layers. Areas are added from their pixels; an area's rectangle
// and pixel count follow from them. Pixels of a colour area are painted with its colour.
class CLayerPage {
public:
    CLayerPage(int w, int h, int dpi = 300) : width(w), height(h), m_dpi(dpi), bgr(size_t(w) * size_t(h) * 3, 255)
    {
        // Both maps get the size of the page, so a pixel has the same row and column in the colour
        // layer, the gray layer and bgr.
        colors.ResetMap(w, h);
        grays.ResetMap(w, h);
    }
    // The lists hold plain pointers to areas stored in this object's deques, so a copied page
    // would refer to the areas of the original.
    CLayerPage(const CLayerPage&) = delete;

    // Enters the area in the colour layer first, then paints its pixels into the page. The
    // returned pointer stays owned by the page and is valid for as long as the page lives.
    CLayerComponent* AddColor(const std::vector<Vtrl::CPoint>& pixels, Image::CRGBColor color)
    {
        CLayerComponent* area = Add(colors, m_colorAreas, pixels);
        for (const Vtrl::CPoint& p : pixels) {
            uint8_t* px = &bgr[(size_t(p.y) * size_t(width) + size_t(p.x)) * 3];
            px[0] = color.Blue;
            px[1] = color.Green;
            px[2] = color.Red;
        }
        return area;
    }
    CLayerComponent* AddColorRect(const Vtrl::CRect& r, Image::CRGBColor color)
    {
        return AddColor(RectPixels(r), color);
    }
    CLayerComponent* AddGray(const std::vector<Vtrl::CPoint>& pixels) { return Add(grays, m_grayAreas, pixels); }
    CLayerComponent* AddGrayRect(const Vtrl::CRect& r) { return AddGray(RectPixels(r)); }

    // The right and bottom sides are exclusive: a rectangle from (1, 1) to (3, 2) gives the pixels
    // (1, 1) and (2, 1). An empty rectangle gives no pixels.
    static std::vector<Vtrl::CPoint> RectPixels(const Vtrl::CRect& r)
    {
        std::vector<Vtrl::CPoint> pixels;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                pixels.push_back({x, y});
            }
        }
        return pixels;
    }

    Vtrl::CPtr<Image::IImage> ColorImage() const
    {
        return Vtrl::CPtr<Image::IImage>(new DenseTest::CImage(Image::ICT_RGB, width, height, bgr, m_dpi));
    }

    // The black-and-white image of the pixels of the gray areas in `set`.
    CDensePage GrayPixels(const CLayerComponentSet& set) const
    {
        CDensePage page(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const CLayerComponent* g = grays.Row(y)[x];
                // A pixel outside all gray areas has a null entry, which must be ruled out before
                // asking the set.
                page.At(x, y) = g != nullptr && set.Has(g) ? 1 : 0;
            }
        }
        return page;
    }

    int width, height;

private:
    // Declared between the size and the pixels so that the declaration order, which is the order
    // of initialisation, matches the constructor's list.
    int m_dpi;

public:
    std::vector<uint8_t> bgr;
    CLayerComponentList colors, grays;

private:
    CLayerComponent* Add(CLayerComponentList& list, std::deque<CLayerComponent>& store,
                         const std::vector<Vtrl::CPoint>& pixels)
    {
        // A deque keeps its elements in place when it grows at the end, so pointers already handed
        // out and stored in the maps stay valid; a vector could move them.
        store.emplace_back();
        CLayerComponent* area = &store.back();
        // Starting from an inverted rectangle lets the first pixel set all four sides. The pixels
        // (2, 3) and (4, 3) give left 2, top 3, right 5, bottom 4. An empty pixel list leaves it
        // inverted.
        area->Rect = Vtrl::CRect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
        for (const Vtrl::CPoint& p : pixels) {
            EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < width && p.y < height);
            // A reference to the pointer in the map, so that the assignment below records the area
            // in the layer.
            CLayerComponent*& entry = list.Row(p.y)[p.x];
            EXPECT_EQ(entry, nullptr) << "pixel " << p.x << ", " << p.y << " is in two areas of a layer";
            // A pixel listed twice is reported as a test failure but counted once, so the count
            // keeps to the distinct pixels.
            if (entry == nullptr) {
                ++area->PixelCount;
            }
            entry = area;
            area->Rect.left = std::min(area->Rect.left, p.x);
            area->Rect.top = std::min(area->Rect.top, p.y);
            area->Rect.right = std::max(area->Rect.right, p.x + 1);
            area->Rect.bottom = std::max(area->Rect.bottom, p.y + 1);
        }
        list.Components.Add(area);
        return area;
    }

    // These own the areas; the component lists and the maps only point into them.
    std::deque<CLayerComponent> m_colorAreas, m_grayAreas;
};

} // namespace ColorLayerTesting
