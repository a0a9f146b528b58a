// The sketch processor over drawn difference-of-Gaussians images whose zero crossings are known:
// a step from 100 to 160 gives one edge pixel per row at the last value below 128, and a disc
// of 100 inside a patch of 160 gives a closed ring.
#include "quality/imagesketchprocessor.h"

#include <gtest/gtest.h>

#include <vector>

#include "bwimagetesting.h"
#include "imagemodel/info/imageinfoimpl.h"
#include "internalerror.h"
#include "services.h"

namespace {

using Image::CImageSketchProcessor;
using TestSupport::RaisesInternalError;
using CContour = CImageSketchProcessor::CConnectedContour;

// Shapes are drawn into a plain array, copied into a gray image and given to the sketch processor,
// and the resulting contours are checked for pixel count and class. A fresh canvas is 128
// throughout, so edges arise only where a shape puts 100 beside 160. Since the number of edge
// pixels of a segment is chosen by the test, the expected size bounds and the black pixel counts
// of the class images follow by arithmetic.
struct CSketchCanvas {
    int width;
    int height;
    std::vector<uint8_t> values;
    CSketchCanvas(int w, int h) : width(w), height(h), values(size_t(w) * size_t(h), 128) {}
    // There is no bounds check, so shapes must lie wholly inside the canvas.
    void Set(int x, int y, int v) { values[size_t(y) * size_t(width) + size_t(x)] = static_cast<uint8_t>(v); }
    // The vertical edge line of `length` pixels at column x + 3, rows y..y + length - 1.
    void Segment(int x, int y, int length)
    {
        for (int r = y; r < y + length; ++r) {
            // Four columns of 100 and four of 160 put the only step between x + 3 and x + 4. The
            // outer sides meet the 128 background, which must not add edge pixels.
            for (int c = 0; c < 8; ++c) {
                Set(x + c, r, c < 4 ? 100 : 160);
            }
        }
    }
    // A ring of edge pixels about (cx, cy).
    void Disc(int cx, int cy, int radius)
    {
        // The patch of 160 reaches 4 pixels beyond the radius, so the disc meets 160 all round and
        // not the background. Radius 9 gives a patch of 27 x 27.
        for (int y = cy - radius - 4; y <= cy + radius + 4; ++y) {
            for (int x = cx - radius - 4; x <= cx + radius + 4; ++x) {
                const int dx = x - cx;
                const int dy = y - cy;
                Set(x, y, dx * dx + dy * dy <= radius * radius ? 100 : 160);
            }
        }
    }
    Vtrl::CPtr<Image::IImage> Image() const
    {
        TestSupport::LoadModules({TRANSFORMER_MODULE});
        const Vtrl::CPtr<Image::IImage> image = BWTesting::Services()->CreateMemoryGrayImage(
            Vtrl::CPtr<Image::IImageInfo>(new Image::CImageInfo(width, height, 300, 300)), 1);
        const Vtrl::CPtr<Image::IGrayImageWriter> writer = Image::CreateGrayImageWriter(image);
        for (int y = 0; y < height; ++y) {
            uint8_t* line = writer->LockLine(y);
            // Rows are copied one at a time through the writer, each unlocked before the next is
            // locked.
            std::copy_n(values.begin() + ptrdiff_t(y) * width, width, line);
            writer->UnlockLine(y);
        }
        return image;
    }
};

// The pointers lead into the processor's own contour list, so the processor must outlive the
// vector.
std::vector<const CContour*> SketchContours(const CImageSketchProcessor& sketch)
{
    std::vector<const CContour*> out;
    for (const CContour* c = sketch.Contours().GetFirstChild(); c != nullptr; c = c->GetNext()) {
        out.push_back(c);
    }
    return out;
}

int SketchBlackPixels(const Vtrl::CPtr<Image::IImage>& image)
{
    const BWTesting::CDensePage page = BWTesting::ReadPage(image);
    return static_cast<int>(std::count(page.pixels.begin(), page.pixels.end(), 1));
}

TEST(ImageSketchProcessor, WithoutCrossingsThereIsNothingToClassify)
{
    const CImageSketchProcessor sketch(CSketchCanvas(100, 100).Image());
    EXPECT_EQ(sketch.ContourCount(), 0);
    EXPECT_EQ(sketch.Contours().GetFirstChild(), nullptr);
    EXPECT_EQ(SketchBlackPixels(sketch.GetSketchImage()), 0);
    // floor(sqrt(100^2 + 100^2)) bins.
    EXPECT_EQ(sketch.SizeHistogram().size(), 141u);
    Image::CCellMatrix cells;
    sketch.GetCellStatistics(cells);
    EXPECT_EQ(cells.Rows, 4);
    EXPECT_EQ(cells.Columns, 4);
    EXPECT_EQ(cells.Cells.GetSize(), 16);
}

TEST(ImageSketchProcessor, AStraightSegmentIsALineAndARingOfItsSizeABlob)
{
    CSketchCanvas ringOnly(120, 120);
    ringOnly.Disc(40, 60, 9);
    // The ring is measured alone first, so that the segment can be given exactly as many pixels.
    // With equal sizes, only the shape can tell the two classes apart.
    const CImageSketchProcessor ringSketch(ringOnly.Image());
    const std::vector<const CContour*> alone = SketchContours(ringSketch);
    ASSERT_EQ(alone.size(), 1u);
    const int ringPixels = alone[0]->PixelCount;
    // The segment starts at row 5 of 120, so fewer than 110 pixels keep it inside the canvas.
    ASSERT_LT(ringPixels, 110);

    CSketchCanvas canvas(120, 120);
    canvas.Disc(40, 60, 9);
    canvas.Segment(90, 5, ringPixels);
    const CImageSketchProcessor sketch(canvas.Image());
    const std::vector<const CContour*> contours = SketchContours(sketch);
    ASSERT_EQ(contours.size(), 2u);
    for (const CContour* contour : contours) {
        EXPECT_EQ(contour->PixelCount, ringPixels);
        // The segment drawn at x = 90 has its edge in column 93, and the rectangle's right side is
        // exclusive.
        const bool isSegment = contour->Rect.left == 93 && contour->Rect.right == 94;
        EXPECT_EQ(contour->Class, isSegment ? CImageSketchProcessor::ClassLine : CImageSketchProcessor::ClassBlob);
    }
    EXPECT_EQ(SketchBlackPixels(sketch.GetLineContoursImage()), ringPixels);
    EXPECT_EQ(SketchBlackPixels(sketch.GetBlobContoursImage()), ringPixels);
    EXPECT_EQ(SketchBlackPixels(sketch.GetUnclassifiedContoursImage()), 0);
    // Both getters must return the very same image object, not equal copies.
    EXPECT_EQ(sketch.GetEdgeImage().Get(), sketch.GetSketchImage().Get());
}

TEST(ImageSketchProcessor, TheLargestContoursAndTheSmallestStayUnclassified)
{
    // Twenty segments of 10 and of 30 pixels, three of 50, five of 80 and eight of 3 (at the lower
    // bound).
    CSketchCanvas canvas(500, 260);
    for (int i = 0; i < 20; ++i) {
        // Shapes are 8 wide and 12 apart, which leaves 4 background columns between them, so each
        // segment stays a contour of its own.
        canvas.Segment(10 + 12 * i, 5, 10);
        canvas.Segment(10 + 12 * i, 25, 30);
    }
    for (int i = 0; i < 5; ++i) {
        canvas.Segment(10 + 12 * i, 70, 80);
    }
    for (int i = 0; i < 8; ++i) {
        canvas.Segment(260 + 12 * i, 70, 3);
    }
    // Above every cluster of more than six contours, classified only through the largest sizes' bound.
    for (int i = 0; i < 3; ++i) {
        canvas.Segment(260 + 12 * i, 150, 50);
    }
    const CImageSketchProcessor sketch(canvas.Image());
    // 20 + 20 + 5 + 8 + 3 segments, one contour each; a merged or split contour would show here
    // first.
    ASSERT_EQ(sketch.ContourCount(), 56);
    EXPECT_EQ(sketch.LowerSizeBound(), 5);
    // The five longest hold more than four contours from bin 80 down: the bound is 80 - 1.
    EXPECT_EQ(sketch.UpperSizeBound(), 79);
    for (const CContour* contour : SketchContours(sketch)) {
        // 3 lies below the lower bound 5 and 80 above the upper bound 79. The lengths 10, 30 and
        // 50 fall between and must become lines.
        const bool outside = contour->PixelCount == 80 || contour->PixelCount == 3;
        EXPECT_EQ(contour->Class, outside ? CImageSketchProcessor::ClassUnclassified : CImageSketchProcessor::ClassLine)
            << contour->PixelCount;
    }
    EXPECT_EQ(SketchBlackPixels(sketch.GetUnclassifiedContoursImage()), 5 * 80 + 8 * 3);
    EXPECT_EQ(SketchBlackPixels(sketch.GetLineContoursImage()), 20 * 10 + 20 * 30 + 3 * 50);
    EXPECT_EQ(SketchBlackPixels(sketch.GetBlobContoursImage()), 0);
}

TEST(ImageSketchProcessor, RefusesAnImageThatIsNotGray)
{
    // Construction alone must fail here, since the lambda calls no method on the object.
    EXPECT_TRUE(TestSupport::RaisesInternalError(
        [] { CImageSketchProcessor(BWTesting::MakeImage(BWTesting::CDensePage(8, 8))); }));
}

} // namespace
