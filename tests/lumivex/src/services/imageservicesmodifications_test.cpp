// Image modifications through the image services: the region and black-and-white image
// conversions, the application of a modification against a dense model of black-and-white pages,
// the fill from the background, pixel replacement with a companion image, speck removal, the
// converter, and the bitmap of a modified page with its size told in advance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "Image/bitmapconstruction.h"
#include "Image/coordinatesconverter.h"
#include "Image/image.h"
#include "Image/imageerrors.h"
#include "Image/imagemodification.h"
#include "Image/imageservices.h"
#include "Image/paintregions.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/module.h"
#include "bwimagetesting.h"
#include "internalerror.h"
#include "modulesstarted.h"
#include "os/dib.h"
#include "os/gdi.h"
#include "services.h"
#include "services/doors.h"
#include "streamfile.h"
#include "tolvar/bitmaptools.h"

namespace {

using BWTesting::CDensePage;
using Image::CColorDescription;
using Image::ICoordinatesConverter;
using Image::ICT_Gray;
using Image::ICT_RGB;
using Image::ICT_RLE;
using Image::IImage;
using Image::IImageModification;
using Image::IImageServices;
using Image::IRegion;
using Image::TImageColorType;
using Vtrl::CPtr;
using Vtrl::CRect;

// The steps run in the outside transformer module, loaded by path as a host loads it.
const auto* const g_imageservicesmodificationsModules = TestSupport::StartModules({TRANSFORMER_MODULE});

// Gray samples count darkness: painting a gray page with ModificationBlack gives 255 and with
// ModificationWhite 0, as the replacement test on gray expects. On the dense black-and-white pages
// ink is 1 and paper 0.
const CColorDescription ModificationWhite{255, 255, 255, 0, 1, 0x00FFFFFF};
const CColorDescription ModificationBlack{0, 0, 0, 255, 0, 0};

// These bits belong to ApplyModification and ApplyModificationCore. The bitmap functions give some
// of the same values another meaning: there 0x1 turns a black-and-white page gray instead of
// inverting it, and 0x4 delivers bands instead of widening the area.
constexpr uint32_t FInvert = 0x1, FExtendLeft = 0x4, FToGray = 0x8, FBackground = 0x10, FOutsideInk = 0x20,
                   FInsideInk = 0x40;

using TestSupport::Services;

CPtr<IImageModification> NewModification()
{
    return Vtrl::CreateObject<IImageModification>(Image::ImageModificationName);
}

// The region is the union of the rectangles. An empty list gives an empty region, which as an area
// means the whole page; CCase::Modification relies on this for cases without an area.
CPtr<IRegion> RegionOf(const std::vector<CRect>& rects)
{
    CPtr<IRegion> region = Vtrl::CreateObject<IRegion>(u"Image.Region");
    for (const CRect& r : rects) {
        region->AddRect(r);
    }
    return region;
}

// A dense mask of a set of rectangles over a page, for the model.
struct CMask {
    // One byte per point, row after row: point (x, y) is at y * width + x. It is slow but plain,
    // so the model shares no region arithmetic with the code it checks.
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
    CMask(int w, int h) : width(w), height(h), bits(size_t(w) * size_t(h), 0) {}
    // Points outside count as not covered. The range tests stand before the index, so a coordinate
    // outside the page does not read past the vector.
    bool At(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && bits[size_t(y * width + x)]; }
    // Right and bottom are exclusive and the rectangle is clipped to the page, so parts outside
    // and empty rectangles add nothing. On a 12 x 8 mask {3, 3, 9, 7} sets columns 3 to 8 of rows
    // 3 to 6.
    void Add(const CRect& r)
    {
        for (int y = std::max(0, r.top); y < std::min(height, r.bottom); ++y) {
            for (int x = std::max(0, r.left); x < std::min(width, r.right); ++x) {
                bits[size_t(y * width + x)] = 1;
            }
        }
    }
    static CMask Of(int w, int h, const std::vector<CRect>& rects)
    {
        CMask m(w, h);
        for (const CRect& r : rects) {
            m.Add(r);
        }
        return m;
    }
    CRect Bounds() const
    {
        // Starts inside out, so the first covered point sets all four sides. With no covered
        // point, left stays at width and right at 0, and that left >= right is how IsEmpty
        // recognises an empty mask.
        CRect b(width, height, 0, 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (At(x, y)) {
                    // The + 1 makes right and bottom exclusive: a single point at (4, 2) gives {4,
                    // 2, 5, 3}.
                    b = CRect(std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1),
                              std::max(b.bottom, y + 1));
                }
            }
        }
        return b;
    }
    bool IsEmpty() const { return Bounds().left >= Bounds().right; }
};

// Draws two corners from -slack to w + slack and h + slack, sorts them and adds one on the right
// and bottom, so the rectangle is never empty. Because of that extra one, callers wanting a
// rectangle inside the page pass w - 1 and h - 1: for a width of 8 the right side is then at most
// 8.
CRect RandomRect(std::mt19937& random, int w, int h, int slack = 0)
{
    std::uniform_int_distribution<int> xs(-slack, w + slack), ys(-slack, h + slack);
    int l = xs(random), r = xs(random), t = ys(random), b = ys(random);
    if (l > r) {
        std::swap(l, r);
    }
    if (t > b) {
        std::swap(t, b);
    }
    return CRect(l, t, r + 1, b + 1);
}

// ================================================================================================
// Regions and black-and-white images
// ================================================================================================

TEST(Modifications, RegionAndBWImageRoundTrip)
{
    const CPtr<IImageServices> s = Services();
    // The rectangles touch at row 3 and share columns 3 and 4 there, so the region is one stepped
    // shape and not a plain box.
    const CPtr<IRegion> region = RegionOf({{1, 1, 5, 3}, {3, 3, 9, 7}});
    const CPtr<IImage> image = s->RegionToBWImage(region, {12, 8}, 200);
    EXPECT_EQ(image->GetColorType(), ICT_RLE);
    EXPECT_EQ(image->GetImageInfo()->GetWidth(), 12);
    EXPECT_EQ(image->GetImageInfo()->GetHeight(), 8);
    EXPECT_EQ(image->GetImageInfo()->GetHorizontalResolution(), 200);
    // The image is checked point by point against the mask before it is converted back; two
    // conversions with the same mistake could otherwise cancel each other out.
    const CDensePage page = BWTesting::ReadPage(image);
    const CMask mask = CMask::Of(12, 8, {{1, 1, 5, 3}, {3, 3, 9, 7}});
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(page.At(x, y) != 0, mask.At(x, y)) << x << ", " << y;
        }
    }
    EXPECT_TRUE(s->BWImageToRegion(image)->IsEqual(*region));
}

TEST(Modifications, RegionOperationsRefuseMissingOrWrongArguments)
{
    const CPtr<IImageServices> s = Services();
    // A valid image in every way but its colour type, so the refusal of BWImageToRegion can only
    // come from that.
    const CPtr<IImage> gray = s->CreateMappedGrayImage(4, 4, 300, 1);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->RegionToBWImage(nullptr, {4, 4}, 300); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->BWImageToRegion(nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->BWImageToRegion(gray); }));
    // The region must lie inside the image.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->RegionToBWImage(RegionOf({{0, 0, 5, 5}}), {4, 4}, 300); }));
}

// ================================================================================================
// Applying a modification
// ================================================================================================

// Every point of `points` maps through the converter to itself moved by `shift`.
void ExpectMapsWithShift(const ICoordinatesConverter& converter, const CMask& points, Vtrl::CPoint shift)
{
    // `shift` is the top left of the shown rectangle, so the converter must subtract it: with {10,
    // 4}, page point (12, 6) has to land on (2, 2). Points outside the mask are not tested. A
    // failed ASSERT leaves this helper only, and the calling test goes on.
    for (int y = 0; y < points.height; ++y) {
        for (int x = 0; x < points.width; ++x) {
            if (!points.At(x, y)) {
                continue;
            }
            Vtrl::CPoint p(x, y);
            converter.ConvertPoint(p, false);
            ASSERT_EQ(p, Vtrl::CPoint(x - shift.x, y - shift.y)) << x << ", " << y;
        }
    }
}

TEST(Modifications, NoneOrAnEmptyOneChangesNothingAndMapsEveryPointToItself)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(5);
    const CDensePage page = BWTesting::RandomPage(random, 37, 23);
    const CPtr<IImage> image = BWTesting::MakeImage(page);
    // A null modification and one with nothing set must behave alike, so both run through the same
    // checks.
    for (const bool withModification : {false, true}) {
        SCOPED_TRACE(withModification);
        CPtr<ICoordinatesConverter> converter;
        const CPtr<IImage> result =
            s->ApplyModificationCore(image, nullptr, withModification ? NewModification() : nullptr, 0, converter);
        EXPECT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(result), page));
        // The converter is an output argument and is dereferenced next, hence ASSERT.
        ASSERT_NE(converter, nullptr);
        // An identical converter of the page's size, not an empty chain.
        EXPECT_TRUE(converter->IsValid());
        EXPECT_EQ(converter->GetSourceSize(), Vtrl::CSize(37, 23));
        EXPECT_EQ(converter->GetTargetSize(), Vtrl::CSize(37, 23));
        CMask all(37, 23);
        all.Add({0, 0, 37, 23});
        ExpectMapsWithShift(*converter, all, {0, 0});
        CRect rect(2, 3, 30, 20);
        converter->ConvertRect(rect, true);
        EXPECT_EQ(rect, CRect(2, 3, 30, 20));
    }
    // Flags 0x1 and 0x8 work without a modification too.
    CPtr<ICoordinatesConverter> converter;
    // Dense pixels are 0 or 1, so 1 - p is the inverted pixel.
    const CDensePage inverted =
        BWTesting::ReadPage(s->ApplyModificationCore(image, nullptr, nullptr, FInvert, converter));
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        ASSERT_EQ(inverted.pixels[i], 1 - page.pixels[i]);
    }
    // Its pixels are not written, since only the colour type of the results is looked at: gray
    // with the flag, still RGB without it.
    const CPtr<IImage> colour = s->CreateMappedRGBImage(5, 4, 300, 1);
    EXPECT_EQ(s->ApplyModification(colour, nullptr, nullptr, FToGray)->GetColorType(), ICT_Gray);
    EXPECT_EQ(s->ApplyModification(colour, nullptr, NewModification(), 0)->GetColorType(), ICT_RGB);
}

// One random modification of a black-and-white page and the model of its result.
struct CCase {
    // The fields describe one case twice over: Modification() turns them into the object for the
    // services, Expected() computes the result by hand. A new field has to go into both, or the
    // two sides stop describing the same thing.
    CDensePage page;
    // Empty means no area, which stands for the whole page.
    std::vector<CRect> area;
    bool fillWhite = true;
    uint32_t flags = 0;
    // `light` chooses the paint: true for white, false for black.
    struct CItem {
        CRect rect;
        bool light;
    };
    std::vector<CItem> paint, replace0, replace1;
    std::vector<CRect> inversion;

    // Every item goes in as a region of its own, in list order. The order matters because a later
    // item wins where two overlap, and Expected paints in the same order.
    CPtr<IImageModification> Modification() const
    {
        CPtr<IImageModification> m = NewModification();
        m->GetArea()->Assign(*RegionOf(area));
        m->SetDefaultPaintColor(fillWhite ? ModificationWhite : ModificationBlack);
        for (const CItem& item : paint) {
            m->GetPaintRegions()->Add(RegionOf({item.rect}).Get(), item.light ? ModificationWhite : ModificationBlack);
        }
        for (const CItem& item : replace0) {
            m->GetReplaceRegions0()->Add(RegionOf({item.rect}).Get(),
                                         item.light ? ModificationWhite : ModificationBlack, 0);
        }
        for (const CItem& item : replace1) {
            m->GetReplaceRegions1()->Add(RegionOf({item.rect}).Get(),
                                         item.light ? ModificationWhite : ModificationBlack, 0);
        }
        m->GetInversionRegion()->Assign(*RegionOf(inversion));
        return m;
    }

    // The dense result and the page's rectangle it shows.
    CDensePage Expected(CRect& shown, CMask& keptArea) const
    {
        const int w = page.width, h = page.height;
        // The inversion flag acts on the page before anything is painted, so painted pixels keep
        // the colour they were given. The inversion region is a separate step and comes last.
        CDensePage source = page;
        if ((flags & FInvert) != 0) {
            for (uint8_t& p : source.pixels) {
                p = static_cast<uint8_t>(1 - p);
            }
        }
        CMask a = CMask::Of(w, h, area);
        // Without an area the mask becomes the whole page. Its bounds then start at column 0, so
        // the strip of FExtendLeft is empty and changes nothing.
        const bool areaGiven = !a.IsEmpty();
        if (!areaGiven) {
            a.Add({0, 0, w, h});
        }
        std::vector<std::pair<CMask, bool>> painting;
        // Cuts a rectangle to the area. It captures `a` by reference and so sees the area as it is
        // at the time of the call: all uses must stay above the point where the strip is added to
        // it.
        const auto limited = [&](const CRect& r) {
            CMask m = CMask::Of(w, h, {r});
            for (size_t i = 0; i < m.bits.size(); ++i) {
                m.bits[i] &= a.bits[i];
            }
            return m;
        };
        for (const CItem& item : paint) {
            painting.emplace_back(limited(item.rect), item.light);
        }
        // Computed before the strip is added as well, so an inversion rectangle reaching into the
        // strip does not invert it.
        const CMask inverted = [&] {
            CMask m(w, h);
            for (const CRect& r : inversion) {
                m.Add(r);
            }
            for (size_t i = 0; i < m.bits.size(); ++i) {
                m.bits[i] &= a.bits[i];
            }
            return m;
        }();
        // Every region is limited to the area as given, before the strip widens it.
        std::vector<std::pair<CMask, bool>> replacing;
        // Kind 0 replaces ink and kind 1 replaces paper. On a black-and-white page black on ink
        // and white on paper change nothing, so only the light items of kind 0 and the dark ones
        // of kind 1 count, and these amount to painting the whole rectangle.
        for (const CItem& item : replace0) {
            if (item.light) {
                replacing.emplace_back(limited(item.rect), true);
            }
        }
        for (const CItem& item : replace1) {
            if (!item.light) {
                replacing.emplace_back(limited(item.rect), false);
            }
        }
        if ((flags & FExtendLeft) != 0) {
            // The strip runs from the left edge to the area's bounds over their full height, even
            // if the area itself is not a rectangle. An area of {10, 4, 25, 16} gives the strip
            // {0, 4, 10, 16}.
            const CRect b = a.Bounds();
            const CRect strip(0, b.top, b.left, b.bottom);
            a.Add(strip);
            // Added behind the paint items and ahead of the replacements. The items were cut to
            // the narrower area, so none of them reaches into the strip and the fill stays whole
            // there.
            painting.emplace_back(CMask::Of(w, h, {strip}), fillWhite);
        }
        // Replacements go last and therefore win over paint where the two overlap.
        painting.insert(painting.end(), replacing.begin(), replacing.end());
        // Taken after the widening: the test checks the converter on every point of this mask, and
        // the strip's points belong to it.
        keptArea = a;
        shown = a.Bounds();
        CDensePage out(shown.Width(), shown.Height());
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const int gx = x + shown.left, gy = y + shown.top;
                // The result shows the bounds of the area, so a shape that is not a rectangle
                // leaves points inside the bounds but outside the area. Those get the fill: 0 for
                // white, 1 for black.
                uint8_t v = a.At(gx, gy) ? source.At(gx, gy) : uint8_t(fillWhite ? 0 : 1);
                // No early exit: the last mask that covers the point decides.
                for (const auto& [mask, light] : painting) {
                    if (mask.At(gx, gy)) {
                        v = light ? 0 : 1;
                    }
                }
                // Inverts what has been painted too: a point painted white ends up as ink.
                if (inverted.At(gx, gy)) {
                    v = static_cast<uint8_t>(1 - v);
                }
                out.At(x, y) = v;
            }
        }
        return out;
    }
};

CCase RandomCase(std::mt19937& random)
{
    CCase c;
    // Sides of 8 to 40 keep the dense model quick. With `kind` running from 0 to 3, a quarter of
    // the cases have no area, a quarter a rectangle and half a shape of one to four rectangles.
    std::uniform_int_distribution<int> side(8, 40), count(0, 3), coin(0, 1), kind(0, 3);
    const int w = side(random), h = side(random);
    c.page = BWTesting::RandomPage(random, w, h);
    switch (kind(random)) {
    case 0: // no area
        break;
    case 1: // a rectangle inside the page
        c.area = {RandomRect(random, w - 1, h - 1)};
        break;
    default: // a shape of rectangles, away from the left edge
        for (int i = 1 + count(random); i > 0; --i) {
            CRect r = RandomRect(random, w - 1, h - 1);
            // Keeps the shape off the left edge, so FExtendLeft has a strip at least two columns
            // wide to add. A rectangle over column 0 only, left 0 and right 1, is moved to left 2
            // and right 3; the right side is then held to the page's width.
            r.left = std::max(r.left, 2);
            r.right = std::max(r.right, r.left + 1);
            r.right = std::min(r.right, w);
            if (r.left < r.right) {
                c.area.push_back(r);
            }
        }
    }
    c.fillWhite = coin(random) != 0;
    // The area is widened in about half of the cases and the page inverted in about a quarter, so
    // each flag is met alone and together with the other.
    c.flags = (coin(random) != 0 ? FExtendLeft : 0) | (coin(random) != 0 && coin(random) != 0 ? FInvert : 0);
    // The slack of 3 lets rectangles stick out of the page, which exercises the clipping; each
    // list gets none to three items.
    for (auto* list : {&c.paint, &c.replace0, &c.replace1}) {
        for (int i = count(random); i > 0; --i) {
            list->push_back({RandomRect(random, w, h, 3), coin(random) != 0});
        }
    }
    // Halving a count of 0 to 3 gives 0, 0, 1 or 1, so about half of the cases have one inversion
    // rectangle and the others none.
    for (int i = count(random) / 2; i > 0; --i) {
        c.inversion.push_back(RandomRect(random, w, h, 3));
    }
    return c;
}

TEST(Modifications, RandomBWPagesFollowTheModel)
{
    const CPtr<IImageServices> s = Services();
    // A fixed seed repeats the same run, and SCOPED_TRACE names the round that failed.
    std::mt19937 random(44);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const CCase c = RandomCase(random);
        CRect shown;
        // A placeholder; Expected overwrites it together with `shown`.
        CMask kept(0, 0);
        const CDensePage expected = c.Expected(shown, kept);
        const CPtr<IImageModification> modification = c.Modification();
        // Taken before the call and compared at the end. A service that cut or shifted the
        // caller's regions in place would give the right page and still fail here.
        const std::vector<uint8_t> before = TestSupport::StoredBytes(*modification);
        CPtr<ICoordinatesConverter> converter;
        const CPtr<IImage> result =
            s->ApplyModificationCore(BWTesting::MakeImage(c.page), nullptr, modification, c.flags, converter);
        ASSERT_TRUE(BWTesting::SamePage(BWTesting::ReadPage(result), expected));
        ASSERT_NE(converter, nullptr);
        EXPECT_EQ(converter->GetTargetSize(), Vtrl::CSize(shown.Width(), shown.Height()));
        // Checks the points of the widened area only; for the other points of the page the model
        // makes no claim.
        ExpectMapsWithShift(*converter, kept, {shown.left, shown.top});
        // The caller's modification is never changed.
        EXPECT_EQ(TestSupport::StoredBytes(*modification), before);
    }
}

// The strip added on the left is painted with the fill, and the other regions move with the
// widened area: a paint region right of the strip lands where the page had it.
TEST(Modifications, ExtendingToTheLeftEdgeShiftsByTheWidenedArea)
{
    const CPtr<IImageServices> s = Services();
    // The page is all ink, so both the white strip and the white paint show up as zeros.
    CDensePage page(30, 20);
    page.Fill(0, 0, 30, 20);
    const CPtr<IImageModification> m = NewModification();
    // The area grows from {10, 4, 25, 16} to {0, 4, 25, 16}, hence a result of 25 x 12. Its top
    // left is (0, 4), so the paint {12, 6, 14, 8} lands on columns 12 to 13 and rows 2 to 3.
    // Shifting by the area as given would wrongly put it at column 2.
    m->GetArea()->SetRect({10, 4, 25, 16});
    m->GetPaintRegions()->Add(RegionOf({{12, 6, 14, 8}}).Get(), ModificationWhite);
    const CDensePage result =
        BWTesting::ReadPage(s->ApplyModification(BWTesting::MakeImage(page), nullptr, m, FExtendLeft));
    ASSERT_EQ(result.width, 25);
    ASSERT_EQ(result.height, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 25; ++x) {
            const bool strip = x < 10;
            const bool painted = x >= 12 && x < 14 && y >= 2 && y < 4;
            EXPECT_EQ(result.At(x, y), strip || painted ? 0 : 1) << x << ", " << y;
        }
    }
}

TEST(Modifications, RectangularAreaCutsAndShiftsEveryRegion)
{
    const CPtr<IImageServices> s = Services();
    CDensePage page(20, 16);
    const CPtr<IImageModification> m = NewModification();
    m->GetArea()->SetRect({4, 3, 18, 14});
    m->GetPaintRegions()->Add(RegionOf({{0, 0, 6, 6}}).Get(), ModificationBlack);         // limited to the area
    m->GetInversionRegion()->SetRect({10, 10, 12, 20});                                   // limited to the area
    m->GetReplaceRegions1()->Add(RegionOf({{16, 3, 17, 4}}).Get(), ModificationBlack, 0); // dark kind 1 paints
    const CDensePage result = BWTesting::ReadPage(s->ApplyModification(BWTesting::MakeImage(page), nullptr, m, 0));
    ASSERT_EQ(result.width, 14);
    ASSERT_EQ(result.height, 11);
    // Each region is cut to {4, 3, 18, 14} and moved by (-4, -3). The paint becomes {4, 3, 6, 6}
    // and then {0, 0, 2, 3}; the inversion {10, 10, 12, 14} and then {6, 7, 8, 11}; the
    // replacement {12, 0, 13, 1}.
    CDensePage expected(14, 11);
    expected.Fill(0, 0, 2, 3);
    expected.Fill(6, 7, 8, 11);
    expected.Fill(12, 0, 13, 1);
    EXPECT_TRUE(BWTesting::SamePage(result, expected));
}

TEST(Modifications, LightKind0ReplacementPaintsAndADarkOneHasNoEffectOnBW)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(3);
    const CDensePage page = BWTesting::RandomPage(random, 24, 18);
    const CPtr<IImageModification> m = NewModification();
    m->GetReplaceRegions0()->Add(RegionOf({{2, 2, 9, 9}}).Get(), ModificationWhite, 0);
    // Black on ink, and white on paper in the next entry, leave the pixels as they are. The
    // expected page therefore changes only in the first entry's square.
    m->GetReplaceRegions0()->Add(RegionOf({{12, 4, 20, 15}}).Get(), ModificationBlack, 0);
    m->GetReplaceRegions1()->Add(RegionOf({{0, 12, 6, 18}}).Get(), ModificationWhite, 0);
    // No companion is needed: on black-and-white pages the replacement is painting.
    const CDensePage result = BWTesting::ReadPage(s->ApplyModification(BWTesting::MakeImage(page), nullptr, m, 0));
    CDensePage expected = page;
    for (int y = 2; y < 9; ++y) {
        for (int x = 2; x < 9; ++x) {
            expected.At(x, y) = 0;
        }
    }
    EXPECT_TRUE(BWTesting::SamePage(result, expected));
}

TEST(Modifications, GarbageWithWhiteSpecksFlagRemovesWhiteSpecks)
{
    const CPtr<IImageServices> s = Services();
    CDensePage page(30, 30);
    page.Fill(0, 0, 30, 30);
    // One pixel, well within the size of 4 given below, and inside the entry's first rectangle.
    page.At(5, 5) = 0;  // a white speck
    page.At(20, 3) = 0; // another, outside the entry's region
    for (int y = 15; y < 25; ++y) {
        for (int x = 15; x < 25; ++x) {
            page.At(x, y) = 0; // a white area far above the speck size
        }
    }
    const CPtr<IImageModification> m = NewModification();
    // The second rectangle starts at row 10, so the speck at (20, 3) lies just outside and must
    // stay. The white square of 100 pixels is inside it and stays because of its size.
    m->GetRegionsWithGarbage()->Add(RegionOf({{0, 0, 12, 30}, {12, 10, 30, 30}}).Get(), 4, Image::GRF_WhiteSpecks);
    const CDensePage result = BWTesting::ReadPage(s->ApplyModification(BWTesting::MakeImage(page), nullptr, m, 0));
    CDensePage expected = page;
    expected.At(5, 5) = 1;
    EXPECT_TRUE(BWTesting::SamePage(result, expected));

    // ModificationBlack specks without the flag; the whole-page flag reaches beyond the entry's region, and
    // entries of the default size are joined.
    CDensePage specks(40, 20);
    specks.At(3, 3) = 1;
    specks.At(36, 18) = 1;
    specks.Fill(10, 5, 30, 15);
    const CPtr<IImageModification> g = NewModification();
    g->GetRegionsWithGarbage()->Add(RegionOf({{0, 0, 8, 8}}).Get(), 3, 0);
    // The region of this entry is a single pixel and does not contain the speck at (36, 18); only
    // GRF_WholeImage reaches it. The speck at (3, 3) lies in the first entry's region, and the 20
    // x 10 block is too large for either.
    g->GetRegionsWithGarbage()->Add(RegionOf({{0, 0, 1, 1}}).Get(), Image::DefaultGarbageSize, Image::GRF_WholeImage);
    const CDensePage cleaned = BWTesting::ReadPage(s->ApplyModification(BWTesting::MakeImage(specks), nullptr, g, 0));
    CDensePage block(40, 20);
    block.Fill(10, 5, 30, 15);
    EXPECT_TRUE(BWTesting::SamePage(cleaned, block));
    // The caller's list still has its two entries.
    EXPECT_EQ(g->GetRegionsWithGarbage()->GetCount(), 2);
}

// ---- Gray and colour pages ----------------------------------------------------------------------

CPtr<IImage> RGBImage(int w, int h, const std::function<Image::CRGBColor(int, int)>& colour)
{
    // Builds a page from a function of column and row. Every pixel is written, so no leftover
    // content of the new image can reach a comparison. Each line is locked, filled and unlocked
    // before the next one.
    const CPtr<IImage> image = Services()->CreateMappedRGBImage(w, h, 300, 1);
    const CPtr<Image::IRGBImageWriter> writer = Image::CreateRGBImageWriter(image);
    for (int y = 0; y < h; ++y) {
        Image::CRGBColor* line = writer->LockLine(y);
        for (int x = 0; x < w; ++x) {
            line[x] = colour(x, y);
        }
        writer->UnlockLine(y);
    }
    return image;
}

// The gray counterpart of RGBImage. The values are darkness levels: 0 is white and 255 black.
CPtr<IImage> ModificationGrayImage(int w, int h, const std::function<uint8_t(int, int)>& value)
{
    const CPtr<IImage> image = Services()->CreateMappedGrayImage(w, h, 300, 1);
    const CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int y = 0; y < h; ++y) {
        Image::CGrayColor* line = writer->LockLine(y);
        for (int x = 0; x < w; ++x) {
            line[x] = value(x, y);
        }
        writer->UnlockLine(y);
    }
    return image;
}

// Copies the page into one vector without gaps between rows, so pixel (x, y) is at y * w + x
// whatever the image's own row length is.
std::vector<Image::CRGBColor> ReadRGB(const CPtr<IImage>& image)
{
    const int w = image->GetImageInfo()->GetWidth(), h = image->GetImageInfo()->GetHeight();
    std::vector<Image::CRGBColor> out(size_t(w) * size_t(h));
    const CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    for (int y = 0; y < h; ++y) {
        // The 3 is the size of a colour pixel in bytes, which must match CRGBColor. The copy is
        // made while the line is locked.
        std::memcpy(out.data() + size_t(y) * size_t(w), reader->LockLine(y), size_t(w) * 3);
        reader->UnlockLine(y);
    }
    return out;
}

// Works like ReadRGB with one byte per pixel.
std::vector<uint8_t> ReadGray(const CPtr<IImage>& image)
{
    const int w = image->GetImageInfo()->GetWidth(), h = image->GetImageInfo()->GetHeight();
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    const CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
    for (int y = 0; y < h; ++y) {
        std::memcpy(out.data() + size_t(y) * size_t(w), reader->LockLine(y), size_t(w));
        reader->UnlockLine(y);
    }
    return out;
}

TEST(Modifications, NonRectangularAreaOnColourFillsWithTheBackgroundUnderIt)
{
    const CPtr<IImageServices> s = Services();
    const Image::CRGBColor paper{180, 190, 200};
    const CPtr<IImage> image = RGBImage(40, 30, [&](int x, int y) {
        return (x >= 8 && x < 11 && y >= 8 && y < 11) ? Image::CRGBColor{20, 30, 40} : paper;
    });
    // An L shape with bounds {5, 5, 25, 25}. The corner {15, 15, 25, 25} is missing from it, and
    // in the 20 x 20 result that is the square from (10, 10) on, where the fill shows.
    const CPtr<IRegion> area = RegionOf({{5, 5, 25, 15}, {5, 15, 15, 25}});
    // The expected colour comes from the service's own background function, so the test pins down
    // which region is sampled and not how the colour is worked out.
    const CColorDescription background = s->GetImageBackgroundColor(image, 1, area);
    // If the background were white, the runs with and without the flag would look the same and
    // prove nothing.
    ASSERT_NE(background, ModificationWhite);
    for (const bool withBackgroundFlag : {false, true}) {
        SCOPED_TRACE(withBackgroundFlag);
        const CPtr<IImageModification> m = NewModification();
        m->GetArea()->Assign(*area);
        const CPtr<IImage> result = s->ApplyModification(image, nullptr, m, withBackgroundFlag ? FBackground : 0);
        ASSERT_EQ(result->GetImageInfo()->GetWidth(), 20);
        ASSERT_EQ(result->GetImageInfo()->GetHeight(), 20);
        const std::vector<Image::CRGBColor> pixels = ReadRGB(result);
        const CColorDescription fill = withBackgroundFlag ? background : ModificationWhite;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                const Image::CRGBColor p = pixels[size_t(y * 20 + x)];
                if (x >= 10 && y >= 10) {
                    // The braces list blue first, since that is the order of the pixel's members.
                    ASSERT_EQ(p, (Image::CRGBColor{fill.Blue, fill.Green, fill.Red})) << x << ", " << y;
                } else if (!(x >= 3 && x < 6 && y >= 3 && y < 6)) {
                    ASSERT_EQ(p, paper) << x << ", " << y;
                }
            }
        }
    }
}

TEST(Modifications, BackgroundSamplingWithTheCompanion)
{
    const CPtr<IImageServices> s = Services();
    // The page is light left of x = 20 and dark right of it; the companion's ink is the dark half.
    const CPtr<IImage> image = ModificationGrayImage(40, 20, [](int x, int) { return uint8_t(x < 20 ? 30 : 220); });
    const CPtr<IImage> companion = s->RegionToBWImage(RegionOf({{20, 0, 40, 20}}), {40, 20}, 300);
    // Its bounds are the whole page, so the result keeps 40 x 20 pixels; only the corner {30, 10,
    // 40, 20} is outside the area and gets filled.
    const CPtr<IRegion> area = RegionOf({{0, 0, 40, 10}, {0, 10, 30, 20}});
    const auto fillOf = [&](uint32_t flags) {
        const CPtr<IImageModification> m = NewModification();
        m->GetArea()->Assign(*area);
        // Row 19, column 35 lies in that missing corner, so it holds the pure fill. The index
        // counts 40 pixels to a row.
        return ReadGray(s->ApplyModification(image, companion, m, FBackground | flags))[size_t(19 * 40 + 35)];
    };
    // The area without the companion's ink is the left half {0, 0, 20, 20}. The ink part inside
    // the area, used for the next check, is the right half less the missing corner.
    EXPECT_EQ(fillOf(FOutsideInk), s->GetImageBackgroundColor(image, 1, RegionOf({{0, 0, 20, 20}})).Darkness);
    EXPECT_EQ(fillOf(FInsideInk),
              s->GetImageBackgroundColor(image, 1, RegionOf({{20, 0, 40, 10}, {20, 10, 30, 20}})).Darkness);
    // Each side is one level, so its background is that level.
    EXPECT_EQ(fillOf(FOutsideInk), 30);
    EXPECT_EQ(fillOf(FInsideInk), 220);
    // Both sampling flags together, or either without a companion, are programming errors.
    const CPtr<IImageModification> m = NewModification();
    m->GetArea()->Assign(*area);
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { s->ApplyModification(image, companion, m, FBackground | FOutsideInk | FInsideInk); }));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { s->ApplyModification(image, nullptr, m, FBackground | FInsideInk); }));
}

// The companion selects pixels of the cut page: it is cut to the same rectangle first.
TEST(Modifications, ReplacementOnGrayUsesTheCompanionInTheCutPagesPlace)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(9);
    const CDensePage ink = BWTesting::RandomPage(random, 30, 20);
    const CPtr<IImage> companion = BWTesting::MakeImage(ink);
    // The levels reach 3 * 29 + 19 = 106 at most, so they neither wrap around nor meet 255, and
    // level 0 occurs only at (0, 0), outside the area. A replaced pixel can thus be told from an
    // untouched one.
    const CPtr<IImage> image = ModificationGrayImage(30, 20, [](int x, int y) { return uint8_t(3 * x + y); });
    const CPtr<IImageModification> m = NewModification();
    // Gives a result of 19 x 14. The loop adds 7 and 4 to come back to page coordinates, and asks
    // the uncut companion there; a companion that was not cut along with the page would choose the
    // wrong pixels.
    m->GetArea()->SetRect({7, 4, 26, 18});
    m->GetReplaceRegions0()->Add(RegionOf({{9, 5, 20, 15}}).Get(), ModificationBlack, 0);   // ink becomes black
    m->GetReplaceRegions1()->Add(RegionOf({{15, 10, 30, 20}}).Get(), ModificationWhite, 0); // paper becomes white
    const CPtr<IImage> result = s->ApplyModification(image, companion, m, 0);
    ASSERT_EQ(result->GetImageInfo()->GetWidth(), 19);
    ASSERT_EQ(result->GetImageInfo()->GetHeight(), 14);
    const std::vector<uint8_t> pixels = ReadGray(result);
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 19; ++x) {
            const int gx = x + 7, gy = y + 4;
            uint8_t v = uint8_t(3 * gx + gy);
            if (gx >= 9 && gx < 20 && gy >= 5 && gy < 15 && ink.At(gx, gy) != 0) {
                v = 255;
            }
            // This region reaches beyond the area on the right and bottom, so two bounds are
            // enough. It overlaps the first region, but one condition needs ink and the other
            // paper, so at most one of them applies and their order does not matter.
            if (gx >= 15 && gy >= 10 && ink.At(gx, gy) == 0) {
                v = 0;
            }
            ASSERT_EQ(pixels[size_t(y * 19 + x)], v) << x << ", " << y;
        }
    }
}

TEST(Modifications, ScaleStretchesWithTheModesRounding)
{
    const CPtr<IImageServices> s = Services();
    const CPtr<IImage> image = ModificationGrayImage(7, 5, [](int x, int y) { return uint8_t(x * 30 + y); });
    const CPtr<IImageModification> m = NewModification();
    // A third of 7 is 2.33 and of 5 is 1.67. Both become 2, so sizes are rounded to the nearest
    // number; cutting off would give a height of 1.
    m->SetScale(Vtrl::rational(1, 3));
    m->SetScaleMode(Image::SM_NearestNeighbour);
    CPtr<ICoordinatesConverter> converter;
    const CPtr<IImage> result = s->ApplyModificationCore(image, nullptr, m, 0, converter);
    EXPECT_EQ(result->GetImageInfo()->GetWidth(), 2);
    EXPECT_EQ(result->GetImageInfo()->GetHeight(), 2);
    EXPECT_EQ(converter->GetTargetSize(), Vtrl::CSize(2, 2));
    // A mode the stretch does not know is its error, raised when the scale is applied.
    m->SetScaleMode(9);
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->ApplyModification(image, nullptr, m, 0); }));
}

TEST(Modifications, MissingImageIsAnInternalError)
{
    const CPtr<IImageServices> s = Services();
    CPtr<ICoordinatesConverter> converter;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->ApplyModification(nullptr, nullptr, nullptr, 0); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { s->ApplyModificationCore(nullptr, nullptr, NewModification(), 0, converter); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { s->CreateBitmapFromModifiedImage(nullptr, nullptr, nullptr, 0, nullptr); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { s->GetModifiedBitmapBufferSize(nullptr, nullptr, 0); }));
}

// ================================================================================================
// Bitmaps of modified pages
// ================================================================================================

// The section's row bytes, bits per pixel and size.
struct CSectionFacts {
    int64_t bytes = 0;
    int bitsPerPixel = 0;
    int width = 0;
    int height = 0;
};

CSectionFacts Facts(Os::HBITMAP bitmap)
{
    Os::DIBSECTION section{};
    // GetObject returns the number of bytes it filled in. The full DIBSECTION size comes back only
    // for a DIB section, so this also checks the kind of bitmap.
    EXPECT_EQ(Os::GetObjectW(bitmap, sizeof(section), &section), int(sizeof(section)));
    // One factor is widened first, so the product is computed in 64 bits.
    return {int64_t{section.dsBm.bmWidthBytes} * section.dsBm.bmHeight, section.dsBm.bmBitsPixel,
            int(section.dsBm.bmWidth), int(section.dsBm.bmHeight)};
}

// The content depends only on type and size, the random page included, as its seed is made from
// the size. A failing combination can be run again alone.
CPtr<IImage> PageOfType(TImageColorType type, int w, int h)
{
    switch (type) {
    case ICT_RLE: {
        std::mt19937 random(uint32_t(w * 31 + h));
        return BWTesting::MakeImage(BWTesting::RandomPage(random, w, h));
    }
    case ICT_Gray:
        return ModificationGrayImage(w, h, [](int x, int y) { return uint8_t(x * 7 + y * 3); });
    default:
        return RGBImage(w, h, [](int x, int y) { return Image::CRGBColor{uint8_t(x), uint8_t(y), uint8_t(x + y)}; });
    }
}

TEST(Modifications, ToldBitmapSizeIsTheBitmapsOwn)
{
    const CPtr<IImageServices> s = Services();
    // Widths that do not fill a multiple of four bytes bring in the row padding: 33
    // black-and-white pixels need 5 bytes but take 8. The 1 x 1 page tries the smallest size at
    // every scale.
    const Vtrl::CSize sizes[] = {{7, 5}, {33, 9}, {1, 1}, {10, 3}};
    const Vtrl::rational scales[] = {Vtrl::rational(1), Vtrl::rational(1, 3), Vtrl::rational(1, 2),
                                     Vtrl::rational(3, 2), Vtrl::rational(2, 7)};
    // Bit 0x4 is left out: in band mode the function returns no bitmap, so there would be nothing
    // to measure.
    const uint32_t flagSets[] = {0, 0x1, 0x2, 0x8, 0x9, 0x3, 0xB};
    for (const TImageColorType type : {ICT_RLE, ICT_Gray, ICT_RGB}) {
        for (const Vtrl::CSize size : sizes) {
            const CPtr<IImage> image = PageOfType(type, size.cx, size.cy);
            for (const Vtrl::rational& scale : scales) {
                for (const bool withArea : {false, true}) {
                    for (const uint32_t flags : flagSets) {
                        SCOPED_TRACE(testing::Message() << "type " << type << " size " << size.cx << "x" << size.cy
                                                        << " scale " << scale.Numerator() << "/" << scale.Denominator()
                                                        << " area " << withArea << " flags " << flags);
                        const CPtr<IImageModification> m = NewModification();
                        m->SetScale(scale);
                        // Smaller pages are skipped because the rectangle would be empty: for a
                        // height of 1 it would run from row 1 to row 0. The 10 x 3 page still gets
                        // an area of 9 x 1.
                        if (withArea && size.cx > 2 && size.cy > 2) {
                            m->GetArea()->SetRect({1, 1, size.cx, size.cy - 1});
                        }
                        const Os::HBITMAP bitmap = s->CreateBitmapFromModifiedImage(image, nullptr, m, flags, nullptr);
                        ASSERT_NE(bitmap, nullptr);
                        // Frees the bitmap at the end of each pass. The loops make hundreds of
                        // them, so without the holder they would pile up.
                        const Tolvar::CGdiObjectHolder holder(bitmap);
                        const CSectionFacts facts = Facts(bitmap);
                        EXPECT_EQ(s->GetModifiedBitmapBufferSize(image, m, flags), facts.bytes);
                    }
                }
            }
            // Without a modification.
            for (const uint32_t flags : flagSets) {
                const Os::HBITMAP bitmap = s->CreateBitmapFromModifiedImage(image, nullptr, nullptr, flags, nullptr);
                const Tolvar::CGdiObjectHolder holder(bitmap);
                EXPECT_EQ(s->GetModifiedBitmapBufferSize(image, nullptr, flags), Facts(bitmap).bytes) << flags;
            }
        }
    }
}

TEST(Modifications, ToldSizeUsesTheStretchsRoundingAndRefusesHugeSizes)
{
    const CPtr<IImageServices> s = Services();
    const CPtr<IImage> image = ModificationGrayImage(7, 7, [](int, int) { return uint8_t(0); });
    const CPtr<IImageModification> m = NewModification();
    m->SetScale(Vtrl::rational(1, 3));
    EXPECT_EQ(s->GetModifiedBitmapBufferSize(image, m, 0), 2 * 4); // 2 x 2, rows of 4 bytes
    const CPtr<IImage> wide = Services()->CreateBlankGrayImage(30000, 30000, 300, 0);
    // Three times 30000 is 90000 a side, or 8.1 thousand million bytes for a gray bitmap. That is
    // far more than 32 bits can count, so the size has to be refused and not wrapped around.
    m->SetScale(Vtrl::rational(3));
    try {
        s->GetModifiedBitmapBufferSize(wide, m, 0);
        // Needed because a call that returns normally would skip the catch block and pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Vtrl::CCheckException& error) {
        // The error code is checked by hand, since EXPECT_THROW compares only the exception's
        // type.
        EXPECT_TRUE(error.Is(Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG));
    }
}

TEST(Modifications, HalfScaleOfBWWithBit0GivesAGrayBitmapOfHalfSize)
{
    const CPtr<IImageServices> s = Services();
    std::mt19937 random(12);
    const CPtr<IImage> image = BWTesting::MakeImage(BWTesting::RandomPage(random, 40, 26));
    const CPtr<IImageModification> m = NewModification();
    m->SetScale(Vtrl::rational(1, 2));
    // Bit 0x1 asks for gray here: 8 bits per pixel, with 40 x 26 halved to 20 x 13.
    const Os::HBITMAP bitmap = s->CreateBitmapFromModifiedImage(image, nullptr, m, 0x1, nullptr);
    const Tolvar::CGdiObjectHolder holder(bitmap);
    const CSectionFacts facts = Facts(bitmap);
    EXPECT_EQ(facts.bitsPerPixel, 8);
    EXPECT_EQ(facts.width, 20);
    EXPECT_EQ(facts.height, 13);
    // The rows are those of the gray page stretched, bottom-up.
    const std::vector<uint8_t> gray = ReadGray(Image::StretchImage(Image::ConvertColorityToGray(image), 0.5, 0));
    Os::DIBSECTION section{};
    Os::GetObjectW(bitmap, sizeof(section), &section);
    // Points into the bitmap's own memory, so it may be used only while `holder` keeps the bitmap
    // alive.
    const auto* bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
    for (int y = 0; y < 13; ++y) {
        // Row y of the page is row 12 - y in memory. Rows are stepped by the bitmap's own row
        // length, while only the 20 pixel bytes are compared, so any padding stays out of it.
        ASSERT_EQ(std::memcmp(bits + (12 - y) * section.dsBm.bmWidthBytes, gray.data() + y * 20, 20), 0) << y;
    }
    // The caller's modification keeps its scale; without bit 0 the bitmap stays black-and-white.
    EXPECT_EQ(m->GetScale(), Vtrl::rational(1, 2));
    const Os::HBITMAP bw = s->CreateBitmapFromModifiedImage(image, nullptr, m, 0, nullptr);
    const Tolvar::CGdiObjectHolder bwHolder(bw);
    EXPECT_EQ(Facts(bw).bitsPerPixel, 1);
    EXPECT_EQ(Facts(bw).width, 20);
}

class CBandCounter final : public Image::IBitmapConstructionCallback {
public:
    // Each band arrives as a bitmap that the callback has to free. Only the totals are kept, so
    // the test can compare the rows with the area's height.
    void OnBitmapBand(const Vtrl::CRect& band, Os::HBITMAP bitmap) override
    {
        Os::DeleteObject(bitmap);
        rows += band.Height();
        ++bands;
    }
    int rows = 0;
    int bands = 0;
};

TEST(Modifications, BandModeGoesThroughTheCallback)
{
    const CPtr<IImageServices> s = Services();
    const CPtr<IImage> image = PageOfType(ICT_RGB, 12, 40);
    const CPtr<IImageModification> m = NewModification();
    // Rows 2 to 36, 35 in all. The bands together must add up to the cut page and not to the 40
    // rows of the image.
    m->GetArea()->SetRect({0, 2, 12, 37});
    const CPtr<CBandCounter> counter(new CBandCounter());
    // The null result is no failure in this mode: the pixels went to the callback. That is why
    // leaving out the callback, as below, is an internal error.
    EXPECT_EQ(s->CreateBitmapFromModifiedImage(image, nullptr, m, 0x4, counter.Get()), nullptr);
    EXPECT_EQ(counter->rows, 35);
    EXPECT_EQ(counter->bands, 3);
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { s->CreateBitmapFromModifiedImage(image, nullptr, m, 0x4, nullptr); }));
}

} // namespace
