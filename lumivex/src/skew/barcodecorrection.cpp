// Image::CBarcodeCorrection: the block of a photographed barcode found and straightened.
#include "skew/barcodecorrection.h"

#include <algorithm>
#include <cmath>

#include "Image/coordinatesconverterscreator.h"
#include "Image/imageinfo.h"
#include "Image/imageservices.h"
#include "Image/stretchparams.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "edges/curvesmerger.h"
#include "edges/sheetcropestimatornew.h"
#include "lines/linefindernew.h"
#include "lines/linefinderparams.h"

namespace Image {

namespace {

// Straightens a photographed barcode by finding the four corners of its block of bars and removing
// the perspective. CorrectBarcode pads and dilates the input until the bars merge into a block,
// shrinks that, looks for its border lines and chooses a quadrangle from them. The corners then
// travel back through the scale and the padding to input coordinates, where the transformer works
// on the original image. BuildSmallImage sets the small image and the scale converter that the
// later steps read, so it has to run before FindSides and FindQuadrangle.
const Vtrl::CClassRegistration<CBarcodeCorrection, IBarcodeCorrection> g_registration(BarcodeCorrectionClassName);

// The small image's area, pixels.
constexpr double SmallImageArea = 256.0 * 256.0;
// The gray morphology's largest element; a wider padding dilates by this much.
constexpr int32_t MaxMorphologySize = 200;
constexpr uint8_t MinSeedStrength = 20;
constexpr double MergedMinLengthRatio = 0.15;
// A side has to be at least a fifth as long as the small image in its direction: 51.2 pixels of
// 256.
constexpr double MinSideShare = 0.2;
constexpr double MinAverageWeight = 1.0;

Vtrl::CSize SizeOf(const Vtrl::CPtr<IImage>& image)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// Removes, from the end to the start, the curves shorter than `minLength` or weaker than the
// least average weight.
void FilterSide(Vtrl::CObjectArray<IImageCurve>& side, double minLength)
{
    // Going backwards, a deletion shifts only items that were already tested.
    for (int32_t i = side.GetSize() - 1; i >= 0; --i) {
        if (side[i]->GetLength() < minLength || side[i]->GetAverageWeight() < MinAverageWeight) {
            side.DeleteAt(i);
        }
    }
}

} // namespace

int32_t CBarcodeCorrection::PaddingMargin(int32_t width, int32_t height)
{
    // A 64th of the shorter side, but at least 3: 1280 x 960 gives 15, while 100 x 100 gives 1 and
    // is raised to 3.
    return std::max(3, std::min(width, height) / 64);
}

int32_t CBarcodeCorrection::OutwardMargin(int32_t padding)
{
    // A tenth of the padding, rounded down but never 0: 15 gives 1 and 40 gives 4.
    return std::max(1, padding / 10);
}

Vtrl::CPtr<IImage> CBarcodeCorrection::BuildBlockImage(const Vtrl::CPtr<IImage>& image, int32_t padding) const
{
    const Vtrl::CSize size = SizeOf(image);
    const Vtrl::CPtr<IImageServices> services = Vtrl::CreateObject<IImageServices>(u"Image.ImageServices");
    // Summed in 64 bits, since a large side plus twice the padding could overflow int32.
    const int64_t canvasWidth = int64_t{size.cx} + 2 * int64_t{padding};
    const int64_t canvasHeight = int64_t{size.cy} + 2 * int64_t{padding};
    // Sides beyond int32 are beyond the services' limit too: they refuse the clamped size.
    const Vtrl::CPtr<IImage> blank = services->CreateBlankGrayImage(
        static_cast<int32_t>(std::min<int64_t>(canvasWidth, INT32_MAX)),
        static_cast<int32_t>(std::min<int64_t>(canvasHeight, INT32_MAX)), 300, CGrayColor{0});
    const Vtrl::CPtr<IImage> canvas = services->CopyImageToMemory(blank, 4);
    // Input point (x, y) lands at (x + padding, y + padding), which leaves the block room to grow
    // on all sides; CorrectBarcode takes this offset off again.
    services->CopyImageAtOffset(ConvertColorityToGray(image), canvas, Vtrl::CPoint(padding, padding), nullptr);
    const Vtrl::CPtr<IImage> block = ApplyGrayMorphology(canvas, std::min(padding, MaxMorphologySize), 1);
    Vtrl::CheckInternal(!block.IsNull());
    return block;
}

void CBarcodeCorrection::BuildSmallImage(const Vtrl::CPtr<IImage>& block)
{
    const TImageColorType type = block->GetColorType();
    Vtrl::CheckInternal(type == ICT_Gray || type == ICT_RGB);
    const Vtrl::CSize size = SizeOf(block);
    // An empty side would make the area zero and the scale below a division by zero.
    Vtrl::CheckInternal(size.cx >= 1 && size.cy >= 1);
    // The square root spreads the area ratio over both sides and keeps the proportions: 2048 x 512
    // has 16 times the target area, so the scale is 0.25 and the result about 512 x 128. The
    // product is taken in double because it can exceed int32.
    const double scale = std::sqrt(SmallImageArea / (static_cast<double>(size.cx) * static_cast<double>(size.cy)));
    // Nothing is enlarged: a block that is already small enough is used as it is, and the
    // converter then maps between equal sizes.
    m_smallImage = scale >= 1 ? block : StretchImage(block, scale, SM_Area);
    const Vtrl::CPtr<ICoordinatesConvertersCreator> creator =
        Vtrl::CreateObject<ICoordinatesConvertersCreator>(CoordinatesConvertersCreatorName);
    // Built from the size the small image really has, so rounding in the stretch does not shift
    // the corners on the way back.
    m_scaleConverter = creator->CreateStretchConverter(size, SizeOf(m_smallImage));
}

void CBarcodeCorrection::SortSides(const Vtrl::CObjectArray<IImageCurve>& vertical,
                                   const Vtrl::CObjectArray<IImageCurve>& horizontal, Vtrl::CSize size,
                                   Vtrl::CObjectArray<IImageCurve>& left, Vtrl::CObjectArray<IImageCurve>& right,
                                   Vtrl::CObjectArray<IImageCurve>& top, Vtrl::CObjectArray<IImageCurve>& bottom)
{
    // Comparing the sum of both ends with the width tests the curve's midpoint against the image's
    // middle without halving. At width 256, ends at x = 40 and 60 sum to 100 and go left; 128 and
    // 128 sum to 256 and go right. Horizontal curves are split by y in the same way.
    for (int32_t i = 0; i < vertical.GetSize(); ++i) {
        const CImageCurvePoint first = vertical[i]->GetFirstPoint();
        const CImageCurvePoint last = vertical[i]->GetLastPoint();
        (int64_t{first.X} + last.X < size.cx ? left : right).Add(vertical[i]);
    }
    for (int32_t i = 0; i < horizontal.GetSize(); ++i) {
        const CImageCurvePoint first = horizontal[i]->GetFirstPoint();
        const CImageCurvePoint last = horizontal[i]->GetLastPoint();
        (int64_t{first.Y} + last.Y < size.cy ? top : bottom).Add(horizontal[i]);
    }
    // Left and right sides run along the height and top and bottom along the width, so each pair
    // is measured against its own dimension.
    FilterSide(left, MinSideShare * size.cy);
    FilterSide(right, MinSideShare * size.cy);
    FilterSide(top, MinSideShare * size.cx);
    FilterSide(bottom, MinSideShare * size.cx);
}

void CBarcodeCorrection::FindSides(Vtrl::CObjectArray<IImageCurve>& left, Vtrl::CObjectArray<IImageCurve>& right,
                                   Vtrl::CObjectArray<IImageCurve>& top, Vtrl::CObjectArray<IImageCurve>& bottom)
{
    const Vtrl::CPtr<CLineFinderNewParams> params(new CLineFinderNewParams());
    params->SetMinSeedStrength(MinSeedStrength);
    const Vtrl::CPtr<CLineFinderNew> verticalFinder(new CLineFinderNew());
    const Vtrl::CPtr<CLineFinderNew> horizontalFinder(new CLineFinderNew());
    m_verticalFinder = verticalFinder;
    m_horizontalFinder = horizontalFinder;

    Vtrl::CObjectArray<IImageCurve> vertical;
    Vtrl::CObjectArray<IImageCurve> horizontal;
    // One parameter object serves both searches. Its value changes only after the first finder has
    // run and handed over its lines, and it matches the direction passed to Find: 0 for vertical,
    // 1 for horizontal.
    params->SetReservedValue(0);
    verticalFinder->SetParams(params);
    verticalFinder->Find(m_smallImage, 0, nullptr);
    verticalFinder->GetLines(vertical);
    params->SetReservedValue(1);
    horizontalFinder->SetParams(params);
    horizontalFinder->Find(m_smallImage, 1, nullptr);
    horizontalFinder->GetLines(horizontal);

    const Vtrl::CSize size = SizeOf(m_smallImage);
    const Vtrl::CPtr<CCurvesMergerParams> mergerParams(new CCurvesMergerParams());
    mergerParams->SetMinLengthRatio(MergedMinLengthRatio);
    CCurvesMerger merger;
    Vtrl::CObjectArray<IImageCurve> mergedVertical;
    Vtrl::CObjectArray<IImageCurve> mergedHorizontal;
    // Merging comes before SortSides, so that a side found in several pieces is judged by its
    // joined length; the pieces alone could each fall below the minimum.
    merger.Merge(vertical, mergerParams, size, mergedVertical);
    merger.Merge(horizontal, mergerParams, size, mergedHorizontal);
    SortSides(mergedVertical, mergedHorizontal, size, left, right, top, bottom);
}

void CBarcodeCorrection::FindQuadrangle(const Vtrl::CObjectArray<IImageCurve>& left,
                                        const Vtrl::CObjectArray<IImageCurve>& right,
                                        const Vtrl::CObjectArray<IImageCurve>& top,
                                        const Vtrl::CObjectArray<IImageCurve>& bottom, Vtrl::CPoint corners[4]) const
{
    const Vtrl::CSize size = SizeOf(m_smallImage);
    const int32_t w = size.cx;
    const int32_t h = size.cy;
    const Vtrl::CPtr<CSheetCropHypotesesEstimatorParamsNew> params(new CSheetCropHypotesesEstimatorParamsNew());
    params->SetOutsideWeightFactor(3.0);
    params->SetWeightBlendRatio(0.3);
    params->SetSpareRatio(0.3);
    params->SetBorderSideFactor(0.5);
    params->SetMaxSidesAngle(20.0);
    const Vtrl::CPtr<CSheetCropHypotesesEstiamtorNew> estimator(new CSheetCropHypotesesEstiamtorNew());
    estimator->Initialize(m_smallImage, left, right, top, bottom, params);
    // The image's own borders join the candidates, so a block whose side gave no curve can still
    // be closed. The last argument names the side: 0 left, 1 top, 2 right, 3 bottom.
    estimator->AddCurve(Vtrl::CPoint(0, 0), Vtrl::CPoint(w, 0), 1);
    estimator->AddCurve(Vtrl::CPoint(0, h), Vtrl::CPoint(w, h), 3);
    estimator->AddCurve(Vtrl::CPoint(0, 0), Vtrl::CPoint(0, h), 0);
    estimator->AddCurve(Vtrl::CPoint(w, 0), Vtrl::CPoint(w, h), 2);
    Vtrl::CObjectArray<ISheetHypothesisNew> hypotheses;
    estimator->BuildHypotheses(1, hypotheses);
    // Without a hypothesis the whole small image is the quadrangle, so the caller gets four
    // corners in either case. Their order is top left, top right, bottom left, bottom right, not a
    // walk around the outline.
    if (hypotheses.GetSize() == 0) {
        corners[0] = Vtrl::CPoint(0, 0);
        corners[1] = Vtrl::CPoint(w, 0);
        corners[2] = Vtrl::CPoint(0, h);
        corners[3] = Vtrl::CPoint(w, h);
        return;
    }
    corners[0] = hypotheses[0]->GetTopLeftCorner();
    corners[1] = hypotheses[0]->GetTopRightCorner();
    corners[2] = hypotheses[0]->GetBottomLeftCorner();
    corners[3] = hypotheses[0]->GetBottomRightCorner();
}

Vtrl::CPtr<IImage> CBarcodeCorrection::CorrectBarcode(const Vtrl::CPtr<IImage>& image,
                                                      const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(image->GetColorType() != ICT_RLE);
    const Vtrl::CSize size = SizeOf(image);
    const int32_t c = PaddingMargin(size.cx, size.cy);

    BuildSmallImage(BuildBlockImage(image, c));
    Vtrl::CObjectArray<IImageCurve> left;
    Vtrl::CObjectArray<IImageCurve> right;
    Vtrl::CObjectArray<IImageCurve> top;
    Vtrl::CObjectArray<IImageCurve> bottom;
    FindSides(left, right, top, bottom);
    Vtrl::CPoint corners[4];
    FindQuadrangle(left, right, top, bottom, corners);
    // Takes the corners from the small image to the padded canvas; the padding is still included
    // and comes off below.
    for (int32_t k = 0; k < 4; ++k) {
        m_scaleConverter->ConvertPointBack(corners[k], false);
    }

    // Canvas coordinates are input coordinates plus c, and the dilation grew the block by about c
    // on every side: each corner moves to input coordinates and inward by c - t, which leaves the
    // bars' block widened by about t.
    const int32_t t = OutwardMargin(c);
    const Vtrl::CPtr<IPerspectiveRemovalParams> params =
        Vtrl::CreateObject<IPerspectiveRemovalParams>(PerspectiveRemovalParamsName);
    // On the left and top, taking off the padding c and moving inward by c - t cancel to -t; on
    // the right and bottom they add up to -2c + t. With c = 15 and t = 1, a top right corner at
    // (500, 80) becomes (471, 79). If the whole canvas was chosen, the result is the input image
    // widened by about t, so coordinates may be negative.
    m_corners[0] = Vtrl::CPoint(corners[0].x - t, corners[0].y - t);
    m_corners[1] = Vtrl::CPoint(corners[1].x - 2 * c + t, corners[1].y - t);
    m_corners[2] = Vtrl::CPoint(corners[2].x - t, corners[2].y - 2 * c + t);
    m_corners[3] = Vtrl::CPoint(corners[3].x - 2 * c + t, corners[3].y - 2 * c + t);
    params->SetTopLeft(m_corners[0]);
    params->SetTopRight(m_corners[1]);
    params->SetBottomLeft(m_corners[2]);
    params->SetBottomRight(m_corners[3]);
    params->SetFlags(1);
    // The transformer gets the caller's image: the dilated and the small one serve only to find
    // the corners, and the bars in them are no longer readable.
    return RunPerspectiveRemovalTransformer(image, params, chain);
}

} // namespace Image
