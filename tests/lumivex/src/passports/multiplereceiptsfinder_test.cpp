// Tests of the multiple receipts finder: pages without paper or contrast, the working image and
// frame, the fallback, the cut's angle and mask, and drawn photos of one to three receipts on wood
// and cloth against their truth.
#include "passports/multiplereceiptsfinder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Image/imagepixels.h"
#include "Vtrl/object.h"
#include "imagemodel/region/regionimpl.h"
#include "internalerror.h"
#include "receiptphotos.h"
#include "receiptshapes.h"
#include "services.h"
#include "transforms/converters/compoundconverter.h"

namespace {

using Image::CReceiptQuadrangle;
using ReceiptShapes::TurnedRectangle;
using TestSupport::CReceiptsPhotoSpec;
using TestSupport::TReceiptTable;

// Runs the receipts finder on generated pages and compares its quadrangles and cut images with the
// geometry the pages were made from. The helpers build the parameters, the finder and simple gray
// pages, and measure overlap as intersection over union. Tests that use a finder get it from
// NewFinder, which starts the modules first. Some then call single stages such as
// PrepareWorkingImage, which needs SetParams beforehand, while others go through Find or
// ExtractReceipts, which take the parameters as an argument. Output arrays must be empty on entry,
// so the tests declare new ones for successful calls.
void StartFinderModules()
{
    TestSupport::LoadModules({TRANSFORMER_MODULE});
}

// The border is handed on as given. Negative values must pass through here, because the tests
// expect the error from PrepareWorkingImage or Find and not from the setter.
Vtrl::CPtr<Image::IMultipleReceiptsFinderParams> FinderParams(int32_t border = 0)
{
    const Vtrl::CPtr<Image::IMultipleReceiptsFinderParams> params =
        Vtrl::CreateObject<Image::IMultipleReceiptsFinderParams>(Image::MultipleReceiptsFinderParamsClassName);
    params->SetBorder(border);
    return params;
}

Vtrl::CPtr<Image::CMultipleReceiptsFinder> NewFinder()
{
    StartFinderModules();
    return Vtrl::CPtr<Image::CMultipleReceiptsFinder>(new Image::CMultipleReceiptsFinder());
}

// A gray image of `width` x `height` whose pixel (x, y) is value(x, y).
template <class Value> Vtrl::CPtr<Image::IImage> FinderGrayImage(int32_t width, int32_t height, Value value)
{
    const Vtrl::CPtr<Image::IImage> image = TestSupport::Services()->CreateMappedGrayImage(width, height, 300, 4);
    const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
    for (int32_t y = 0; y < height; ++y) {
        Image::CGrayColor* line = writer->LockLine(y);
        for (int32_t x = 0; x < width; ++x) {
            // The callback returns a darkness, and the cast keeps one byte, so values have to stay
            // within 0 to 255.
            line[x] = static_cast<Image::CGrayColor>(value(x, y));
        }
        writer->UnlockLine(y);
    }
    return image;
}

// Darkness 20 inside the rectangle, 180 outside.
Vtrl::CPtr<Image::IImage> PaperOnDarkTable(int32_t width, int32_t height, const Vtrl::CRect& paper)
{
    return FinderGrayImage(width, height, [&](int32_t x, int32_t y) { return paper.Contains({x, y}) ? 20 : 180; });
}

double FinderIoU(const CReceiptQuadrangle& q, const ReceiptShapes::CMask& mask)
{
    // Both shapes are in page pixels, so quadrangles have to be in page coordinates, not those of
    // the working image or a cut. The region is a temporary that lives until the call has
    // returned.
    return ReceiptShapes::IntersectionOverUnion(*ReceiptShapes::PolygonRegion(q.Corners, 4), mask);
}

// A page with nothing to find is a success with empty output: Find and ExtractReceipts return
// true. False is kept for a component that had to fall back to its box, as
// RejectedComponentGivesItsBoxAndFalse shows.
TEST(MultipleReceiptsFinder, PagesWithoutPaperOrContrastGiveNothing)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    struct Case {
        const char* name;
        Vtrl::CPtr<Image::IImage> image;
    };
    const Case cases[] = {
        {"uniform", FinderGrayImage(640, 480, [](int32_t, int32_t) { return 90; })},
        // Two neighbouring levels: the darkest and lightest percent meet.
        {"two levels", FinderGrayImage(640, 480, [](int32_t x, int32_t) { return x < 320 ? 90 : 91; })},
    };
    for (const Case& c : cases) {
        // Declared inside the loop because Find raises an internal error when its output array
        // already holds something.
        Vtrl::CArray<CReceiptQuadrangle> quadrangles;
        EXPECT_TRUE(finder->Find(c.image, FinderParams(), quadrangles)) << c.name;
        EXPECT_TRUE(quadrangles.IsEmpty()) << c.name;
        Vtrl::CObjectArray<Image::IImage> images;
        Vtrl::CObjectArray<Image::ICompoundCoordinatesConverter> converters;
        EXPECT_TRUE(finder->ExtractReceipts(c.image, FinderParams(), images, converters)) << c.name;
        EXPECT_TRUE(images.IsEmpty() && converters.IsEmpty()) << c.name;
    }
    // A page of two far levels has contrast: its paper is found.
    Vtrl::CArray<CReceiptQuadrangle> quadrangles;
    EXPECT_TRUE(finder->Find(PaperOnDarkTable(640, 480, {100, 60, 400, 420}), FinderParams(), quadrangles));
    EXPECT_EQ(quadrangles.GetSize(), 1);
}

TEST(MultipleReceiptsFinder, PercentileThreshold)
{
    StartFinderModules();
    // 1 % of 100 x 100 is 100 pixels: the darkest row of 100 pixels ends the low count at level 1.
    const std::optional<uint8_t> threshold = Image::CalculatePercentileThreshold(
        FinderGrayImage(100, 100, [](int32_t, int32_t y) { return y < 50 ? y : 200; }));
    ASSERT_TRUE(threshold.has_value());
    // low = 1, high = 199: the threshold is 100.
    EXPECT_EQ(*threshold, 100);
    // Flat pages at both ends of the byte range. One step beyond 0 or 255 does not fit a uint8_t,
    // yet the answer must still be an empty optional and not a wrapped level.
    EXPECT_FALSE(Image::CalculatePercentileThreshold(FinderGrayImage(50, 50, [](int32_t, int32_t) { return 0; })));
    EXPECT_FALSE(Image::CalculatePercentileThreshold(FinderGrayImage(50, 50, [](int32_t, int32_t) { return 255; })));
    // The threshold is defined for images with levels, so a black-and-white one is an error here.
    // PrepareWorkingImage therefore has to bypass this function for such pages, which
    // BlackAndWhitePageSkipsTheThreshold covers.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [&] { Image::CalculatePercentileThreshold(TestSupport::Services()->CreateBlankRLEImage(10, 10, 300, true)); }));
}

TEST(MultipleReceiptsFinder, SmallAndLargePagesReachOneWorkingArea)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    // PrepareWorkingImage takes no parameters of its own and reads those set here.
    finder->SetParams(FinderParams());
    // All three sizes have the ratio 4:3, so they should end near 577 x 433. The first has 10800
    // pixels and must be enlarged about 4.8 times per side; the other two must shrink.
    for (const Vtrl::CSize size : {Vtrl::CSize(120, 90), Vtrl::CSize(640, 480), Vtrl::CSize(4032, 3024)}) {
        const Vtrl::CPtr<Image::IImage> page =
            PaperOnDarkTable(size.cx, size.cy, {size.cx / 4, size.cy / 4, size.cx * 3 / 4, size.cy * 3 / 4});
        const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
        const Vtrl::CPtr<Image::IImage> working = finder->PrepareWorkingImage(page, chain);
        ASSERT_NE(working, nullptr);
        const Vtrl::CSize workingSize = TestSupport::SizeOf(*working);
        // Sides are whole pixels, so the area cannot be met exactly. One pixel on both sides
        // changes it by about 577 + 433 = 1010, which the tolerance of 1500 covers.
        EXPECT_NEAR(static_cast<double>(workingSize.cx) * workingSize.cy, 250000.0, 1500.0) << size.cx;
        EXPECT_EQ(working->GetColorType(), Image::ICT_RLE);
        // Paper is black: the middle of the page.
        const Vtrl::CPtr<Image::IRegion> paper = TestSupport::Services()->BWImageToRegion(working);
        // The paper takes the middle half of each side, so the centre is paper and a point near
        // the corner is table at any scale. Together the two checks also catch an inverted result.
        EXPECT_TRUE(paper->PtInRegion(Vtrl::CPoint(workingSize.cx / 2, workingSize.cy / 2)));
        EXPECT_FALSE(paper->PtInRegion(Vtrl::CPoint(2, 2)));
    }
}

TEST(MultipleReceiptsFinder, BlackAndWhitePageSkipsTheThreshold)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    // White paper on a black table, already black-and-white.
    const Vtrl::CPtr<Image::IImage> page = TestSupport::Services()->CopyImageToMemory(
        TestSupport::Services()->CreateBlankRLEImage(800, 600, 300, false), 4);
    Vtrl::CPtr<Image::IRegion> paper(new Image::CRegionImpl());
    paper->SetRect(Vtrl::CRect(200, 100, 500, 500));
    const Vtrl::CPtr<Image::IImage> white = TestSupport::Services()->CreateBlankRLEImage(800, 600, 300, true);
    // The region acts as a stencil: white pixels are copied only inside the paper rectangle, and
    // the rest of the page stays black.
    TestSupport::Services()->CopyImageAtOffset(white, page, Vtrl::CPoint(0, 0), paper);
    Vtrl::CArray<CReceiptQuadrangle> quadrangles;
    EXPECT_TRUE(finder->Find(page, FinderParams(), quadrangles));
    ASSERT_EQ(quadrangles.GetSize(), 1);
    ReceiptShapes::CMask mask(800, 600);
    // The rectangle's right and bottom sides are exclusive while the polygon's corners are pixels
    // that belong to it, hence 499 for 500.
    ReceiptShapes::FillConvex(mask, {{200, 100}, {499, 100}, {499, 499}, {200, 499}});
    EXPECT_GT(FinderIoU(quadrangles[0], mask), 0.95);
}

// The border setting has two effects to tell apart: any positive border draws a frame of fixed
// width 1, while the working rectangle shrinks by the full border.
TEST(MultipleReceiptsFinder, BorderDrawsAFrameAndShrinksTheWorkingRectangle)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    // Paper running off the left side of the page.
    const Vtrl::CPtr<Image::IImage> page = PaperOnDarkTable(500, 500, {0, 100, 300, 400});
    for (const int32_t border : {0, 5}) {
        finder->SetParams(FinderParams(border));
        const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
        const Vtrl::CPtr<Image::IImage> working = finder->PrepareWorkingImage(page, chain);
        const Vtrl::CPtr<Image::IRegion> paper = TestSupport::Services()->BWImageToRegion(working);
        // The frame of width 1 is table: column 0 is white after the inversion, column 1 paper.
        EXPECT_EQ(paper->PtInRegion(Vtrl::CPoint(0, 250)), border == 0) << border;
        EXPECT_TRUE(paper->PtInRegion(Vtrl::CPoint(1, 250))) << border;
        // With border 5 the rectangle runs from 5 to 495 on both axes; with border 0 it is the
        // whole image.
        EXPECT_EQ(finder->GetWorkingRect(working), Vtrl::CRect(border, border, 500 - border, 500 - border));
    }
    // Setting the negative border stands outside the error check, so it must succeed; only the use
    // of the value may raise.
    finder->SetParams(FinderParams(-1));
    const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder->PrepareWorkingImage(page, chain); }));
    Vtrl::CArray<CReceiptQuadrangle> quadrangles;
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder->Find(page, FinderParams(-3), quadrangles); }));
}

TEST(MultipleReceiptsFinder, RejectedComponentGivesItsBoxAndFalse)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    // A 40 x 40 slip in the working image: no opposing edges 50 pixels apart, no candidate. Beside
    // it a receipt that is found.
    const Vtrl::CPtr<Image::IImage> page = FinderGrayImage(1000, 1000, [](int32_t x, int32_t y) {
        const bool slip = x >= 100 && x < 180 && y >= 100 && y < 180;
        const bool receipt = x >= 400 && x < 800 && y >= 300 && y < 900;
        return slip || receipt ? 20 : 180;
    });
    Vtrl::CArray<CReceiptQuadrangle> quadrangles;
    // False reports that a component was not resolved, but the output is still filled: the receipt
    // and the slip's box both come back. Callers must not take false to mean an empty result.
    EXPECT_FALSE(finder->Find(page, FinderParams(), quadrangles));
    ASSERT_EQ(quadrangles.GetSize(), 2);
    // The slip's box, corners clockwise from the top left, within the stretch's rounding.
    const CReceiptQuadrangle& box = quadrangles[0];
    // One working pixel is two page pixels here, which is where the tolerance of 2 comes from.
    EXPECT_NEAR(box.Corners[0].x, 100, 2);
    EXPECT_NEAR(box.Corners[0].y, 100, 2);
    EXPECT_NEAR(box.Corners[2].x, 180, 2);
    EXPECT_NEAR(box.Corners[2].y, 180, 2);
    // These two are exact because the fallback is an upright box: its top corners share one y and
    // its left corners one x, whatever the rounding.
    EXPECT_EQ(box.Corners[1].y, box.Corners[0].y);
    EXPECT_EQ(box.Corners[3].x, box.Corners[0].x);

    // An empty component adds nothing and passes.
    Vtrl::CArray<CReceiptQuadrangle> none;
    // An empty region is not a rejected component, so no fallback box is added and the result
    // stays true.
    EXPECT_TRUE(finder->FindReceiptsInComponent(Vtrl::CPtr<Image::IRegion>(new Image::CRegionImpl()),
                                                Vtrl::CRect(0, 0, 500, 500), none));
    EXPECT_TRUE(none.IsEmpty());
}

TEST(MultipleReceiptsFinder, CutAngleAndAnEmptyBox)
{
    struct Case {
        CReceiptQuadrangle q;
        double degrees;
    };
    // A lying and an upright rectangle both need no turn, so the angle must not become 90 for the
    // second. In the third the edge from (20, 10) to (10, 90) moves 10 pixels sideways over 80
    // rows, which gives atan(-0.125), about -7.1 degrees.
    const Case cases[] = {
        {ReceiptShapes::Quadrangle({10, 10}, {90, 10}, {90, 50}, {10, 50}), 0},
        {ReceiptShapes::Quadrangle({10, 10}, {10, 90}, {50, 90}, {50, 10}), 0},
        {ReceiptShapes::Quadrangle({20, 10}, {10, 90}, {50, 90}, {50, 10}),
         std::atan(10.0 / -80.0) * 180 / 3.14159265358979},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Image::GetReceiptCutAngleDegrees(c.q), c.degrees, 1e-9);
    }
    StartFinderModules();
    // Corners on one row: a box without height still cuts one row.
    const Vtrl::CPtr<Image::IImage> page = PaperOnDarkTable(100, 100, {0, 0, 100, 100});
    Vtrl::CPtr<Image::IRegion> all(new Image::CRegionImpl());
    // Covers the whole page, so the mask removes nothing and the cut's size depends on the
    // quadrangle alone.
    all->SetRect(Vtrl::CRect(0, 0, 100, 100));
    const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> converter(new Image::CCompoundCoordinatesConverter());
    const Vtrl::CPtr<Image::IImage> cut =
        Image::CutReceiptImage(page, all, ReceiptShapes::Quadrangle({10, 40}, {60, 40}, {60, 40}, {10, 40}), converter);
    // Width is 60 - 10 = 50. Height is 40 - 40 = 0 and has to be raised to 1, since an image needs
    // at least one row.
    EXPECT_EQ(TestSupport::SizeOf(*cut), Vtrl::CSize(50, 1));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] {
        Image::CutReceiptImage(page, nullptr, ReceiptShapes::Quadrangle({0, 0}, {1, 0}, {1, 1}, {0, 1}), nullptr);
    }));
}

// Pairs a layout with the label used in failure messages. The label leaves out the table, because
// the same three layouts are drawn on both; the test appends it.
struct CDrawnPage {
    const char* Name;
    CReceiptsPhotoSpec Spec;
};

std::vector<CDrawnPage> DrawnPages()
{
    std::vector<CDrawnPage> pages;
    for (const TReceiptTable table : {TReceiptTable::Wood, TReceiptTable::Cloth}) {
        // Tying colour to the table covers gray and colour input with six pages instead of twelve.
        const bool colour = table == TReceiptTable::Cloth;
        CReceiptsPhotoSpec one;
        one.Width = 1200;
        one.Height = 900;
        one.Table = table;
        one.Colour = colour;
        one.Receipts = {TurnedRectangle(600, 450, 300, 700, 20)};
        pages.push_back({"one turned", one});
        // Copies the first page for its size, table and colour mode; only the seed and the
        // receipts are replaced.
        CReceiptsPhotoSpec two = one;
        two.Seed = 2;
        // Edge to edge, a few degrees apart.
        two.Receipts = {TurnedRectangle(480, 460, 240, 680, -3), TurnedRectangle(738, 450, 280, 500, 3)};
        pages.push_back({"two touching", two});
        CReceiptsPhotoSpec three = one;
        three.Seed = 3;
        // The first receipt reaches x = 230 + 150 = 380 before turning and the second starts at
        // 498 - 120 = 378, so the two meet and have to be separated. The third stands clear of
        // them.
        three.Receipts = {TurnedRectangle(230, 460, 300, 720, 2), TurnedRectangle(498, 470, 240, 450, -4),
                          TurnedRectangle(930, 450, 260, 600, 20)};
        pages.push_back({"three, two touching, one turned", three});
    }
    return pages;
}

TEST(MultipleReceiptsFinder, DrawnPagesAgainstTheirTruth)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    for (const CDrawnPage& page : DrawnPages()) {
        const TestSupport::CReceiptsPhoto photo = TestSupport::MakeReceiptsPhoto(page.Spec);
        const Vtrl::CPtr<Image::IImage> image = photo.CreateImage();
        const std::string name =
            std::string(page.Name) + (page.Spec.Table == TReceiptTable::Wood ? " on wood" : " on cloth");
        Vtrl::CArray<CReceiptQuadrangle> quadrangles;
        EXPECT_TRUE(finder->Find(image, FinderParams(), quadrangles)) << name;
        // Fatal on purpose: later loops index the quadrangles together with the cuts. A wrong
        // count here also means that touching receipts were merged or one was split.
        ASSERT_EQ(quadrangles.GetSize(), static_cast<int>(page.Spec.Receipts.size())) << name;
        // Each truth against its best-matching quadrangle.
        std::vector<ReceiptShapes::CMask> masks;
        for (int r = 0; r < static_cast<int>(page.Spec.Receipts.size()); ++r) {
            // Masks are kept in the order of the spec, so the index that ReceiptAt returns later
            // can select one.
            masks.push_back(photo.MaskOf(r));
            double best = 0;
            for (const CReceiptQuadrangle& q : quadrangles) {
                // The finder's order need not follow the spec, so each receipt is compared with
                // all quadrangles and the largest overlap counts.
                best = std::max(best, FinderIoU(q, masks.back()));
            }
            EXPECT_GE(best, 0.9) << name << " receipt " << r;
        }

        Vtrl::CObjectArray<Image::IImage> images;
        Vtrl::CObjectArray<Image::ICompoundCoordinatesConverter> converters;
        EXPECT_TRUE(finder->ExtractReceipts(image, FinderParams(), images, converters)) << name;
        // Cut i, converter i and quadrangle i are treated as one receipt below. This relies on
        // ExtractReceipts and Find returning their results in the same order for the same page.
        ASSERT_EQ(images.GetSize(), quadrangles.GetSize()) << name;
        ASSERT_EQ(converters.GetSize(), quadrangles.GetSize()) << name;
        for (int i = 0; i < images.GetSize(); ++i) {
            const Vtrl::CSize size = TestSupport::SizeOf(*images[i]);
            EXPECT_EQ(images[i]->GetColorType(), image->GetColorType());
            // The cut's centre lies in the receipt whose quadrangle it was cut by.
            Vtrl::CPoint centre(size.cx / 2, size.cy / 2);
            // The converters map page to cut, so going from a cut pixel to the page takes the
            // backward direction. The point is changed in place.
            converters[i]->ConvertPointBack(centre, false);
            // Must hold before ReceiptAt is asked about the point, hence the fatal check.
            ASSERT_TRUE(centre.x >= 0 && centre.y >= 0 && centre.x < page.Spec.Width && centre.y < page.Spec.Height);
            const int owner = photo.ReceiptAt(centre.x, centre.y);
            ASSERT_GE(owner, 0) << name << " cut " << i;
            EXPECT_GE(FinderIoU(quadrangles[i], masks[static_cast<size_t>(owner)]), 0.9) << name << " cut " << i;
            // The quadrangle, turned and shifted, spans the cut.
            Vtrl::CRect box(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
            // The corner is taken by value because ConvertPoint overwrites it, and the quadrangle
            // itself must stay in page coordinates.
            for (Vtrl::CPoint corner : quadrangles[i].Corners) {
                converters[i]->ConvertPoint(corner, false);
                box.left = std::min(box.left, corner.x);
                box.top = std::min(box.top, corner.y);
                box.right = std::max(box.right, corner.x);
                box.bottom = std::max(box.bottom, corner.y);
            }
            // The turned corners should touch all four sides of the cut. One pixel is allowed
            // because coordinates are rounded to whole numbers.
            EXPECT_NEAR(box.left, 0, 1) << name;
            EXPECT_NEAR(box.top, 0, 1) << name;
            EXPECT_NEAR(box.right, size.cx, 1) << name;
            EXPECT_NEAR(box.bottom, size.cy, 1) << name;
        }
    }
}

// Reads pixel (x, y) of a gray or colour cut as a darkness.
int FinderDarknessAt(const Vtrl::CPtr<Image::IImage>& image, int32_t x, int32_t y)
{
    if (image->GetColorType() == Image::ICT_Gray) {
        const Vtrl::CPtr<Image::IGrayImageReader> reader = Image::CreateGrayImageReader(image);
        // The value is copied out before the line is unlocked, so nothing reads the line's memory
        // afterwards.
        const int value = reader->LockLine(y)[x];
        reader->UnlockLine(y);
        return value;
    }
    const Vtrl::CPtr<Image::IRGBImageReader> reader = Image::CreateRGBImageReader(image);
    const Image::CRGBColor c = reader->LockLine(y)[x];
    reader->UnlockLine(y);
    // Colour stores brightness, so the mean of the three channels is inverted to match the gray
    // scale: 245, 245, 245 gives 10.
    return 255 - (c.Red + c.Green + c.Blue) / 3;
}

TEST(MultipleReceiptsFinder, CutsShowTheComponentOnBlack)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    CReceiptsPhotoSpec spec;
    spec.Width = 1000;
    spec.Height = 800;
    // Without noise and text a pixel's darkness alone tells paper, table and black apart.
    spec.Noise = 0;
    spec.Text = false;
    spec.PaperDarkness = 10;
    spec.PaperStep = 30;
    // Two receipts edge to edge, turned apart by 6 degrees: each cut's margin reaches into the
    // table and into its neighbour.
    spec.Receipts = {TurnedRectangle(380, 410, 240, 680, -3), TurnedRectangle(638, 400, 280, 500, 3)};
    const TestSupport::CReceiptsPhoto photo = TestSupport::MakeReceiptsPhoto(spec);
    const Vtrl::CPtr<Image::IImage> image = photo.CreateImage();
    Vtrl::CObjectArray<Image::IImage> images;
    Vtrl::CObjectArray<Image::ICompoundCoordinatesConverter> converters;
    finder->ExtractReceipts(image, FinderParams(), images, converters);
    ASSERT_EQ(images.GetSize(), 2);
    // Only paper (darkness 10 or 40, with the rotation's blend at edges) and black appear: the
    // table (darkness about 130) never shows; the neighbour's paper shows in at least one cut.
    int neighbourPixels = 0;
    for (int i = 0; i < images.GetSize(); ++i) {
        const Vtrl::CSize size = TestSupport::SizeOf(*images[i]);
        int table = 0;
        // Every third pixel in both directions is enough for a share and reads only about a ninth
        // of the cut.
        for (int32_t y = 0; y < size.cy; y += 3) {
            for (int32_t x = 0; x < size.cx; x += 3) {
                const int d = FinderDarknessAt(images[i], x, y);
                Vtrl::CPoint p(x, y);
                converters[i]->ConvertPointBack(p, false);
                // A cut's margin can map to points outside the page, so the bounds come first and
                // short-circuit the lookup.
                const bool onPaper =
                    p.x >= 0 && p.y >= 0 && p.x < spec.Width && p.y < spec.Height && photo.ReceiptAt(p.x, p.y) >= 0;
                // The band surrounds the table's darkness of about 130 and leaves out both papers,
                // at 10 and 40, and black at 255.
                table += (d > 100 && d < 160) ? 1 : 0;
                neighbourPixels += (onPaper && std::abs(d - 40) < 6 && photo.ReceiptAt(p.x, p.y) != 1 - i) ? 1 : 0;
            }
        }
        // About a ninth of the pixels are sampled, so area / 900 allows 1 % of the samples. A 300
        // x 700 cut has some 23300 samples and may have 233 in the band. Zero would be too strict,
        // because blending paper with black at an edge passes through these values.
        EXPECT_LE(table, size.cx * size.cy / 900) << i;
    }
    EXPECT_GT(neighbourPixels, 0);

    Vtrl::CObjectArray<Image::IImage> alone;
    // The variant without converters must deliver the same cuts in the same order, so the earlier
    // result serves as the reference.
    finder->ExtractReceiptImages(image, FinderParams(), alone);
    ASSERT_EQ(alone.GetSize(), images.GetSize());
    for (int i = 0; i < images.GetSize(); ++i) {
        EXPECT_EQ(TestSupport::SizeOf(*alone[i]), TestSupport::SizeOf(*images[i]));
        const Vtrl::CSize size = TestSupport::SizeOf(*images[i]);
        for (int32_t y = 0; y < size.cy; y += 7) {
            for (int32_t x = 0; x < size.cx; x += 7) {
                // Fatal, so a mismatch stops at its first pixel and does not report thousands.
                ASSERT_EQ(FinderDarknessAt(alone[i], x, y), FinderDarknessAt(images[i], x, y));
            }
        }
    }
}

TEST(MultipleReceiptsFinder, BrokenRequirementsAreInternalErrors)
{
    const Vtrl::CPtr<Image::CMultipleReceiptsFinder> finder = NewFinder();
    const Vtrl::CPtr<Image::IImage> page = PaperOnDarkTable(200, 200, {50, 50, 150, 150});
    Vtrl::CArray<CReceiptQuadrangle> quadrangles;
    // The array is still empty for these two calls, so the null argument is the one requirement
    // broken in each.
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder->Find(nullptr, FinderParams(), quadrangles); }));
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder->Find(page, nullptr, quadrangles); }));
    // From here on the array is not empty, which is the only thing wrong with the next call.
    quadrangles.Add(CReceiptQuadrangle());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { finder->Find(page, FinderParams(), quadrangles); }));
    Vtrl::CObjectArray<Image::IImage> images;
    Vtrl::CObjectArray<Image::ICompoundCoordinatesConverter> converters;
    // Only the converters are filled while the images stay empty, so this shows that the second
    // output array is checked too.
    converters.Add(Vtrl::CPtr<Image::ICompoundCoordinatesConverter>(new Image::CCompoundCoordinatesConverter()));
    EXPECT_TRUE(
        TestSupport::RaisesInternalError([&] { finder->ExtractReceipts(page, FinderParams(), images, converters); }));
    // A second, non-const pointer to the same gray page; the frame is meant for black-and-white
    // images, so this one must be refused.
    Vtrl::CPtr<Image::IImage> gray = page;
    const Vtrl::CPtr<Image::ICompoundCoordinatesConverter> chain(new Image::CCompoundCoordinatesConverter());
    EXPECT_TRUE(TestSupport::RaisesInternalError([&] { Image::AddBlackFrame(gray, 1, chain); }));
}

} // namespace
