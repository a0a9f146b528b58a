// The multiple receipts finder: the working image, its components, the solver per component and
// the cuts.
#include "passports/multiplereceiptsfinder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "Image/colordescription.h"
#include "Image/imageinfo.h"
#include "Image/imagepixels.h"
#include "Image/imageservices.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/rational.h"
#include "imagemodel/region/regionimpl.h"
#include "lines/connectedcomponentsfinder.h"
#include "passports/receiptsproblemsolver.h"
#include "passports/regionsimplifier.h"
#include "services/imageservices.h"
#include "transforms/converters/compoundconverter.h"
#include "transforms/coordinatesconverterscreator.h"

namespace Image {

namespace {

// Finds the receipts on a page and cuts each one into an image of its own. Find and
// ExtractReceipts both start with PreparePage, which yields the paper components in working-image
// coordinates, then run FindReceiptsInComponent on each; results return to page coordinates
// through the chain built for that call. Cuts are taken from the given page, not from the scaled
// working image. The parameters and timings are members that each call replaces, so calls on one
// object must not overlap, and a stage called on its own needs SetParams first.
const Vtrl::CClassRegistration<CMultipleReceiptsFinder, IMultipleReceiptsFinder>
    g_finderRegistration(MultipleReceiptsFinderClassName);
const Vtrl::CClassRegistration<CMultipleReceiptsFinderParams, IMultipleReceiptsFinderParams>
    g_paramsRegistration(MultipleReceiptsFinderParamsClassName);

constexpr double DegreesPerRadian = 180 / std::numbers::pi;
// The share of the pixels at each end of the darkness histogram left out of the threshold.
constexpr double PercentileShare = 0.01;
// The precision of the cut's rotation angle.
constexpr double AnglePrecision = 1e-6;
// The row alignment of the in-memory copies.
constexpr int32_t MemoryRowAlignment = 4;

using CClock = std::chrono::steady_clock;

double MillisecondsSince(CClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(CClock::now() - start).count();
}

Vtrl::CPtr<ICompoundCoordinatesConverter> NewChain()
{
    return Vtrl::CPtr<ICompoundCoordinatesConverter>(new CCompoundCoordinatesConverter());
}

Vtrl::CSize SizeOf(const IImage& image)
{
    const Vtrl::CPtr<IImageInfo> info = image.GetImageInfo();
    return {info->GetWidth(), info->GetHeight()};
}

// A blank image of `info` in the colour type, every pixel black.
Vtrl::CPtr<IImage> CreateBlackImage(IImageServices& services, const Vtrl::CPtr<IImageInfo>& info,
                                    TImageColorType colorType)
{
    switch (colorType) {
    case ICT_RLE:
        return services.CreateBlankRLEImage(info, false);
    case ICT_Gray:
        // Gray pixels hold darkness, so black is 255 here and zero in RGB.
        return services.CreateBlankGrayImage(info, CGrayColor{255});
    case ICT_RGB:
        return services.CreateBlankRGBImage(info, CRGBColor{0, 0, 0});
    }
    Vtrl::InternalError();
}

// The box of the corners, right and bottom at the largest coordinates (not beyond).
Vtrl::CRect CornerBox(const CReceiptQuadrangle& quadrangle)
{
    Vtrl::CRect box(quadrangle.Corners[0].x, quadrangle.Corners[0].y, quadrangle.Corners[0].x, quadrangle.Corners[0].y);
    for (const Vtrl::CPoint& p : quadrangle.Corners) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

// Changes the corners in place, so it must run exactly once on each quadrangle; a second run would
// apply the inverse mapping again.
void MapCornersBack(CReceiptQuadrangle& quadrangle, const ICoordinatesConverter& chain)
{
    for (Vtrl::CPoint& corner : quadrangle.Corners) {
        chain.ConvertPointBack(corner, false);
    }
}

} // namespace

std::optional<uint8_t> CalculatePercentileThreshold(const Vtrl::CPtr<IImage>& grayImage)
{
    Vtrl::CheckInternal(grayImage != nullptr && grayImage->GetColorType() == ICT_Gray);
    const Vtrl::CSize size = SizeOf(*grayImage);
    int64_t histogram[256] = {};
    const Vtrl::CPtr<IGrayImageReader> reader = CreateGrayImageReader(grayImage);
    for (int32_t y = 0; y < size.cy; ++y) {
        const CGrayColor* line = reader->LockLine(y);
        for (int32_t x = 0; x < size.cx; ++x) {
            ++histogram[line[x]];
        }
        reader->UnlockLine(y);
    }
    // An image of 250,000 pixels gives k = 2500. Below 50 pixels k rounds to 0, neither loop runs,
    // and the threshold is 127, halfway between 0 and 255.
    const int64_t k = std::llround(static_cast<double>(int64_t{size.cx} * size.cy) * PercentileShare);
    // Each loop stops one level past the bin that completes k pixels. If bins 20 and 200 do so
    // from the two ends, low is 21, added is 56 and high is 199, which gives the threshold 110.
    int low = 0;
    for (int64_t sum = 0; low < 256 && sum < k; ++low) {
        sum += histogram[low];
    }
    int added = 0;
    for (int64_t sum = 0; added < 256 && sum < k; ++added) {
        sum += histogram[255 - added];
    }
    const int high = 255 - added;
    // An image of values 100 and 102, half each, gives 101 for both levels and so no threshold;
    // 100 and 103 give 101 and 102, and the threshold 101.
    if (low >= high) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(std::clamp((low + high) / 2, 0, 255));
}

Vtrl::CPtr<IImage> AddBlackFrame(const Vtrl::CPtr<IImage>& image, int32_t width,
                                 const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    Vtrl::CheckInternal(image != nullptr && chain != nullptr);
    Vtrl::CheckInternal(image->GetColorType() == ICT_RLE);
    Vtrl::CheckInternal(width >= 0);
    if (width == 0) {
        return image;
    }
    const Vtrl::CSize size = SizeOf(*image);
    // The rectangle copied below must keep some width and height: a frame of 1 needs sides of at
    // least 3. Doubling in 64 bits keeps a huge width from overflowing.
    Vtrl::CheckInternal(int64_t{width} * 2 < size.cx && int64_t{width} * 2 < size.cy);
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const Vtrl::CPtr<IImage> framed =
        services->CopyImageToMemory(services->CreateBlankRLEImage(image->GetImageInfo(), false), MemoryRowAlignment);
    Vtrl::CPtr<IRegion> inside(new CRegionImpl());
    inside->SetRect(Vtrl::CRect(width, width, size.cx - width, size.cy - width));
    services->CopyImageAtOffset(image, framed, Vtrl::CPoint(0, 0), inside);
    return framed;
}

double GetReceiptCutAngleDegrees(const CReceiptQuadrangle& quadrangle)
{
    const Vtrl::CPoint p0 = quadrangle.Corners[0];
    const Vtrl::CPoint p1 = quadrangle.Corners[1];
    // Equal rows would divide by zero below; this also covers two coinciding corners.
    if (p0.y == p1.y) {
        return 0;
    }
    // The quotient is the same whichever corner comes first, so the angle stays between -90 and
    // 90. Corners (110, 100) and (100, 200) give 10 / -100, about -5.7 degrees.
    return std::atan(static_cast<double>(int64_t{p0.x} - p1.x) / static_cast<double>(int64_t{p0.y} - p1.y)) *
           DegreesPerRadian;
}

Vtrl::CPtr<IImage> CutReceiptImage(const Vtrl::CPtr<IImage>& image, const Vtrl::CPtr<IRegion>& region,
                                   const CReceiptQuadrangle& quadrangle,
                                   const Vtrl::CPtr<ICompoundCoordinatesConverter>& converter)
{
    Vtrl::CheckInternal(image != nullptr && region != nullptr);
    const Vtrl::rational angle(GetReceiptCutAngleDegrees(quadrangle), AnglePrecision);

    // The page turned on black; the rotation is computed only for the rows the copy reads.
    const Vtrl::CPtr<ICompoundCoordinatesConverter> rotation = NewChain();
    CColorDescription black;
    black.Blue = 0;
    black.Green = 0;
    black.Red = 0;
    black.Darkness = 255;
    black.IsLight = 0;
    black.Rgb = 0;
    const Vtrl::CPtr<IImage> rotated = RotateImage(image, angle, black, rotation);
    // A copy is turned, since ConvertRegion works in place and ExtractReceipts passes one mask to
    // several cuts.
    Vtrl::CPtr<IRegion> turnedRegion = region->Duplicate();
    rotation->ConvertRegion(turnedRegion, false);
    CReceiptQuadrangle turned = quadrangle;
    for (Vtrl::CPoint& corner : turned.Corners) {
        rotation->ConvertPoint(corner, false);
    }
    if (converter != nullptr) {
        // The rotation goes in before the shift added at the end, the order in which a point
        // travels from the page to the cut.
        converter->Append(rotation.Get());
    }

    // The component's pixels inside the turned quadrangle's box, on black. A box of a thin
    // receipt can have no width or height: the cut keeps at least one pixel.
    const Vtrl::CRect box = CornerBox(turned);
    const Vtrl::CPtr<IImageInfo> rotatedInfo = rotated->GetImageInfo();
    Vtrl::CheckInternal(rotatedInfo->GetHorizontalResolution() == rotatedInfo->GetVerticalResolution());
    const int32_t resolution = rotatedInfo->GetHorizontalResolution();
    const int32_t width = std::max<int32_t>(box.right - box.left, 1);
    const int32_t height = std::max<int32_t>(box.bottom - box.top, 1);
    const Vtrl::CPtr<IImageServices> services = GetImageServices();
    const Vtrl::CPtr<IImageInfo> cutInfo = services->CreateImageInfo(
        width, height, resolution, resolution, rotatedInfo->GetMetadata(), rotatedInfo->GetPropertySet());
    const Vtrl::CPtr<IImage> cut =
        services->CopyImageToMemory(CreateBlackImage(*services, cutInfo, rotated->GetColorType()), MemoryRowAlignment);
    // The negated offset brings the box's corner to (0, 0): with left 120 and top 80, the turned
    // pixel (130, 100) lands at (10, 20). Pixels outside the region keep the blank's black.
    services->CopyImageAtOffset(rotated, cut, Vtrl::CPoint(-box.left, -box.top), turnedRegion);
    if (converter != nullptr) {
        const CCoordinatesConvertersCreator creator;
        // The converter takes the box corner itself, where the copy took its negative.
        converter->Append(
            creator.CreateShiftConverter(SizeOf(*rotated), Vtrl::CSize(width, height), Vtrl::CPoint(box.left, box.top))
                .Get());
    }
    return cut;
}

void CMultipleReceiptsFinder::SetParams(const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params)
{
    Vtrl::CheckInternal(params != nullptr);
    // The caller's object is shared, not copied, so a later change to it shows in stages run
    // afterwards.
    m_params = params;
}

Vtrl::CPtr<IImage> CMultipleReceiptsFinder::PrepareWorkingImage(const Vtrl::CPtr<IImage>& image,
                                                                const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    Vtrl::CheckInternal(image != nullptr && m_params != nullptr);
    const Vtrl::CSize size = SizeOf(*image);
    const int64_t area = int64_t{size.cx} * size.cy;
    Vtrl::CheckInternal(area >= 1);
    // Small pages are enlarged as large ones are reduced: every page reaches the same working area.
    const double factor = WorkingAreaSide / std::sqrt(static_cast<double>(area));
    // A 3000 x 2000 page gets a factor of about 0.204 and becomes about 612 x 408. The later steps
    // keep the size, so the stretch alone goes into the chain.
    Vtrl::CPtr<IImage> working = StretchImage(image, factor, SM_Area, chain);
    // A working image that is already black-and-white needs no threshold and skips the contrast
    // test with it.
    if (working->GetColorType() != ICT_RLE) {
        const Vtrl::CPtr<IImage> gray = ConvertColorityToGray(working);
        const std::optional<uint8_t> threshold = CalculatePercentileThreshold(gray);
        if (!threshold) {
            return nullptr;
        }
        working = ConvertToRleImage(gray, *threshold);
    }
    // The frame is at most one pixel wide even for a larger Border, whose full width counts only
    // in GetWorkingRect. The inversion below turns the frame into background, which parts the
    // paper from the image edge. A negative Border fails the check in AddBlackFrame.
    working = AddBlackFrame(working, std::min<int32_t>(m_params->GetBorder(), 1), chain);
    const Vtrl::CSize workingSize = SizeOf(*working);
    // One limit serves both passes; 612 x 408 gives 1248 pixels.
    const int32_t garbage = static_cast<int32_t>(
        std::llround(static_cast<double>(int64_t{workingSize.cx} * workingSize.cy) * GarbageFraction));
    // Before the inversion this takes small dark marks out of the paper; the pass after it takes
    // small pieces of paper out of the background.
    working = RemoveGarbage(working, nullptr, garbage);
    // Paper becomes black.
    working = InvertImage(working, nullptr);
    return RemoveGarbage(working, nullptr, garbage);
}

Vtrl::CRect CMultipleReceiptsFinder::GetWorkingRect(const Vtrl::CPtr<IImage>& workingImage) const
{
    const Vtrl::CSize size = SizeOf(*workingImage);
    // With Border 5, a 612 x 408 working image gives (5, 5, 607, 403).
    const int32_t border = m_params->GetBorder();
    return Vtrl::CRect(border, border, size.cx - border, size.cy - border);
}

bool CMultipleReceiptsFinder::FindReceiptsInComponent(const Vtrl::CPtr<IRegion>& component,
                                                      const Vtrl::CRect& workingRect,
                                                      Vtrl::CArray<CReceiptQuadrangle>& quadrangles)
{
    Vtrl::CheckInternal(component != nullptr);
    if (component->IsEmpty()) {
        return true;
    }
    CClock::time_point start = CClock::now();
    Vtrl::CArray<Vtrl::CPoint> outline;
    SimplifyRegionToPolygon(component.Get(), m_params->GetOutlineTolerance(), m_params->GetOutlineAngleThreshold(),
                            m_params->GetOutlineAreaFraction(), outline);
    // Added up rather than set, because this runs once per component; PreparePage clears the sums
    // at the start of a call.
    m_timings.OutlinesMs += MillisecondsSince(start);

    start = CClock::now();
    CReceiptsProblemSolver solver;
    solver.SolverValueA = m_params->GetSolverValueA();
    solver.SolverValueB = m_params->GetSolverValueB();
    solver.ProblemWeightA = m_params->GetProblemWeightA();
    solver.OverlapWeight = m_params->GetOverlapWeight();
    solver.UncoveredWeight = m_params->GetUncoveredWeight();
    solver.OutsideWeight = m_params->GetOutsideWeight();
    const bool accepted = solver.Solve(outline, component, workingRect, quadrangles);
    m_timings.SolversMs += MillisecondsSince(start);
    return accepted;
}

CMultipleReceiptsFinder::CPreparedPage
CMultipleReceiptsFinder::PreparePage(const Vtrl::CPtr<IImage>& image,
                                     const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params)
{
    // This comes first, since preparing the image and its rectangle both read the held parameters.
    SetParams(params);
    m_timings = CMultipleReceiptsTimings();
    CPreparedPage page;
    page.Chain = NewChain();
    CClock::time_point start = CClock::now();
    const Vtrl::CPtr<IImage> working = PrepareWorkingImage(image, page.Chain);
    m_timings.PreparationMs = MillisecondsSince(start);
    // Without contrast the page goes back with its chain but no components, so the callers' loops
    // do not run and they return true with nothing found.
    if (working == nullptr) {
        return page;
    }
    start = CClock::now();
    FindConnectedComponents(working, page.Components);
    page.WorkingRect = GetWorkingRect(working);
    m_timings.ComponentsMs = MillisecondsSince(start);
    return page;
}

bool CMultipleReceiptsFinder::Find(const Vtrl::CPtr<IImage>& image,
                                   const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                                   Vtrl::CArray<CReceiptQuadrangle>& quadrangles)
{
    // The array must start empty because the last loop maps all of its entries; quadrangles from
    // an earlier call would be mapped a second time.
    Vtrl::CheckInternal(image != nullptr && params != nullptr && quadrangles.IsEmpty());
    const CPreparedPage page = PreparePage(image, params);
    bool result = true;
    for (const Vtrl::CPtr<IRegion>& component : page.Components) {
        // The call stands outside the && so that a refusal does not keep later components from
        // being searched. One refusal makes the result false, yet quadrangles already in the array
        // stay there.
        const bool accepted = FindReceiptsInComponent(component, page.WorkingRect, quadrangles);
        result = result && accepted;
    }
    for (CReceiptQuadrangle& quadrangle : quadrangles) {
        MapCornersBack(quadrangle, *page.Chain);
    }
    return result;
}

bool CMultipleReceiptsFinder::ExtractReceipts(const Vtrl::CPtr<IImage>& image,
                                              const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                                              Vtrl::CObjectArray<IImage>& images,
                                              Vtrl::CObjectArray<ICompoundCoordinatesConverter>& converters)
{
    Vtrl::CheckInternal(image != nullptr && params != nullptr && images.IsEmpty() && converters.IsEmpty());
    const CPreparedPage page = PreparePage(image, params);
    const ICompoundCoordinatesConverter& chain = *page.Chain;
    bool result = true;
    for (const Vtrl::CPtr<IRegion>& component : page.Components) {
        // A fresh array per component keeps its quadrangles tied to that component's mask.
        Vtrl::CArray<CReceiptQuadrangle> quadrangles;
        const bool accepted = FindReceiptsInComponent(component, page.WorkingRect, quadrangles);
        result = result && accepted;
        if (quadrangles.IsEmpty()) {
            continue;
        }
        const CClock::time_point start = CClock::now();
        // The whole component is the mask of each of its cuts: a touching neighbour's part shows.
        Vtrl::CPtr<IRegion> mask = component->Duplicate();
        // The cut reads the given page, so the mask must leave working coordinates, as the corners
        // do below.
        chain.ConvertRegionBack(mask, false);
        for (CReceiptQuadrangle& quadrangle : quadrangles) {
            MapCornersBack(quadrangle, chain);
            const Vtrl::CPtr<ICompoundCoordinatesConverter> converter = NewChain();
            // Images and converters grow together: entry i of one belongs to entry i of the other.
            images.Add(CutReceiptImage(image, mask, quadrangle, converter));
            converters.Add(converter);
        }
        m_timings.CutsMs += MillisecondsSince(start);
    }
    return result;
}

bool CMultipleReceiptsFinder::ExtractReceiptImages(const Vtrl::CPtr<IImage>& image,
                                                   const Vtrl::CPtr<IMultipleReceiptsFinderParams>& params,
                                                   Vtrl::CObjectArray<IImage>& images)
{
    Vtrl::CObjectArray<ICompoundCoordinatesConverter> converters;
    return ExtractReceipts(image, params, images, converters);
}

} // namespace Image
