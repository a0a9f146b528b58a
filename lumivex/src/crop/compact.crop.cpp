// The compact crop engine and its parameters.
#include "crop/compact.crop.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Image/imageerrors.h"
#include "Image/transformerparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "Vtrl/format.h"
#include "crop/planemedian.h"
#include "toolset/linegeometry.h"
#include "toolset/widearithmetic.h"

namespace Image {

namespace {

// Finds a document's four corners in an image without a model, tests whether four corners form a
// convex shape, and straightens the image from them. Find turns the parameters into m_preset,
// which Search then reads, so the preset must be set first. Search cuts out the area, lets
// PrepareCompactPlane shrink it and SearchCompactPlane find four side lines, and maps their
// corners back to image pixels. Sides and their bits share one order throughout: left, top, right,
// bottom as bits 1, 2, 4, 8; corners run top left, top right, bottom right, bottom left.
const Vtrl::CClassRegistration<CCompactCrop, ICompactCrop> g_cropRegistration(CompactCropName);
const Vtrl::CClassRegistration<CCompactCropParams, ICompactCropParams> g_paramsRegistration(CompactCropParamsName);

// The level presets: colour contrast factor, median passes and radius, edge threshold, neighbour
// support and edge weight offset.
struct CLevelValues {
    // LevelTable fills these fields by position, and all have the same type, so reordering them
    // would shift the presets without a compile error.
    int32_t ColorContrastFactor;
    int32_t MedianPasses;
    int32_t MedianRadius;
    int32_t EdgeThreshold;
    int32_t NeighbourSupport;
    int32_t EdgeWeightOffset;
};

// Row level - 1 belongs to a level: level 3 reads {120, 5, 1, 8, 20, 144}, that is contrast factor
// 120, five median passes of radius 1, edge threshold 8, support 20 and offset 144.
constexpr std::array<CLevelValues, CompactCropLevels> LevelTable{{
    {150, 1, 2, 6, 18, 144},
    {150, 4, 1, 8, 14, 144},
    {120, 5, 1, 8, 20, 144},
    {150, 3, 1, 4, 14, 128},
    {150, 5, 1, 2, 20, 160},
    {140, 1, 2, 8, 16, 128},
    {150, 5, 2, 2, 4, 144},
    {150, 3, 2, 4, 10, 160},
    {150, 4, 2, 2, 8, 176},
    {150, 4, 2, 8, 16, 128},
}};

// Corner i of the array becomes corner i of the hypothesis, so callers must pass them in the order
// top left, top right, bottom right, bottom left.
Vtrl::CPtr<CCropHypothesis> MakeHypothesis(const std::array<Vtrl::CPoint, 4>& corners, uint32_t sideBits)
{
    const Vtrl::CPtr<CCropHypothesis> hypothesis(new CCropHypothesis());
    for (int32_t i = 0; i < 4; ++i) {
        hypothesis->SetCorner(i, corners[static_cast<size_t>(i)]);
    }
    hypothesis->SetSideBits(sideBits);
    return hypothesis;
}

// Four zeros, the default of the parameters, mean the whole image. Search must test this before it
// refuses empty rectangles, because this one is empty too.
bool IsAllZero(const Vtrl::CRect& rect)
{
    return rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
}

} // namespace

// Both bounds must be at least 1, and a NaN fails the comparisons as well. The initial zeros are
// outside this range, so they cannot be restored through this method. The fields change only after
// all checks.
void CCompactCropParams::SetAspectRatioRange(double minimum, double maximum)
{
    Vtrl::CheckInternal(minimum >= 1);
    Vtrl::CheckInternal(maximum >= 1);
    Vtrl::CheckInternal(minimum <= maximum);
    m_minAspectRatio = minimum;
    m_maxAspectRatio = maximum;
}

int32_t CompactWorkingSize(int32_t level)
{
    // The exponent is log10(500 / 150), about 0.523, which makes the size grow quickly at low
    // levels and slowly at high ones: level 2 gives 215.5, rounded to 216, and level 5 gives 348.
    const double exponent = (std::log(500.0) - std::log(150.0)) / std::log(10.0);
    return RoundHalfAwayFromZero(150 * std::pow(static_cast<double>(level), exponent));
}

CCompactCropPreset MakeCompactCropPreset(int32_t level, double minAspectRatio, double maxAspectRatio)
{
    Vtrl::CheckInternal(level >= 1);
    Vtrl::CheckInternal(level <= CompactCropLevels);
    const CLevelValues& values = LevelTable[static_cast<size_t>(level - 1)];
    CCompactCropPreset preset;
    preset.WorkingSize = CompactWorkingSize(level);
    preset.ColorContrastFactor = values.ColorContrastFactor;
    preset.MedianPasses = values.MedianPasses;
    preset.MedianRadius = values.MedianRadius;
    preset.EdgeThreshold = values.EdgeThreshold;
    preset.NeighbourSupport = values.NeighbourSupport;
    preset.EdgeWeightOffset = values.EdgeWeightOffset;
    preset.MinAspectRatio = minAspectRatio;
    preset.MaxAspectRatio = maxAspectRatio;
    return preset;
}

bool PrepareCompactPlane(const Vtrl::CPtr<IImage>& working, const CCompactCropPreset& preset, CPixelPlane& plane)
{
    const Vtrl::CPtr<IImageInfo> info = working->GetImageInfo();
    const int64_t w = info->GetWidth();
    const int64_t h = info->GetHeight();
    const int64_t t = preset.WorkingSize;
    // The plane is only ever a reduction: an image whose longer side is below the working size is
    // not enlarged but reported as unsearchable.
    if (t > std::max(w, h)) {
        return false;
    }
    // The longer side becomes the working size and the other follows in proportion, rounded down:
    // at size 150, 600 by 400 gives 150 by 100. A 3000 by 30 strip gives a height of 1, which the
    // next test refuses at radius 2. The products are formed in 64 bits, as they can exceed 32.
    const int64_t targetWidth = w >= h ? t : w * t / h;
    const int64_t targetHeight = w >= h ? h * t / w : t;
    // A plane this thin has no median window (or no variance): treated as too small to search.
    if (std::min(targetWidth, targetHeight) <= preset.MedianRadius) {
        return false;
    }
    const int32_t pw = static_cast<int32_t>(targetWidth);
    const int32_t ph = static_cast<int32_t>(targetHeight);
    switch (working->GetColorType()) {
    case ICT_Gray: {
        CPixelPlane rows;
        DownscaleGrayRows(working, pw, rows);
        DownscaleGrayColumns(rows, ph, plane);
        return true;
    }
    case ICT_RGB: {
        CPixelPlane rows;
        DownscaleColorRows(working, pw, rows);
        CPixelPlane color;
        CColorStatistics statistics;
        DownscaleColorColumns(rows, ph, color, plane, statistics);
        // Must follow the column pass, which supplies both the colour plane and the statistics
        // that the channel choice reads.
        ExtractChannel(color, ChooseChannel(statistics, preset.ColorContrastFactor), plane);
        return true;
    }
    default:
        Vtrl::InternalError();
    }
}

void SearchCompactPlane(CPixelPlane& plane, const CCompactCropPreset& preset, CSideLines& lines, uint32_t& sideBits)
{
    for (int32_t pass = 0; pass < preset.MedianPasses; ++pass) {
        MedianFilterPlane(plane, preset.MedianRadius);
    }
    // The edge map is built in a copy, taken after the median passes, because ChooseSides still
    // needs the filtered plane itself.
    CPixelPlane edges = plane;
    BuildEdgeMap(edges, preset.EdgeThreshold, preset.NeighbourSupport, preset.EdgeWeightOffset);
    // The odd indexes are top and bottom, the even ones left and right; Search relies on this
    // order when it reads the side bits.
    FindTopBottomLines(edges, lines[1], lines[3]);
    FindLeftRightLines(edges, lines[0], lines[2]);
    ChooseSides(lines, plane, preset, sideBits);
}

Vtrl::CPtr<ICropHypothesis>& CCompactCrop::Find(Vtrl::CPtr<ICropHypothesis>& result, const Vtrl::CPtr<IImage>& image,
                                                const Vtrl::CPtr<ICompactCropParams>& params)
{
    Vtrl::CheckInternal(!image.IsNull());
    // Defaults go into a new object held by this local pointer, so the caller's null pointer stays
    // null. They search the whole image at the default level.
    Vtrl::CPtr<ICompactCropParams> used = params;
    if (used.IsNull()) {
        used = Vtrl::CreateObject<ICompactCropParams>(CompactCropParamsName);
        const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
        used->SetSearchRect(Vtrl::CRect(0, 0, info->GetWidth(), info->GetHeight()));
    }
    m_preset = MakeCompactCropPreset(used->GetLevel(), used->GetMinAspectRatio(), used->GetMaxAspectRatio());
    // Assigned only once Search has returned; the preset above has been replaced by then in any
    // case.
    result = Search(image, used->GetSearchRect());
    return result;
}

Vtrl::CPtr<CCropHypothesis> CCompactCrop::Search(const Vtrl::CPtr<IImage>& image, const Vtrl::CRect& searchRect)
{
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    const Vtrl::CRect whole(0, 0, info->GetWidth(), info->GetHeight());
    const bool allZero = IsAllZero(searchRect);
    Vtrl::CPtr<IImage> working = image;
    // A rectangle equal to the whole image needs no cut; its origin is 0, 0, so the offsets below
    // still hold.
    if (!allZero && searchRect != whole) {
        // A rectangle with no width or height is the caller's error, reported with its
        // coordinates: 5, 5, 5, 9 is refused because right does not exceed left.
        if (searchRect.right <= searchRect.left || searchRect.bottom <= searchRect.top) {
            Vtrl::GenerateCheck(ERR_IMAGE_BAD_PARAM_CALL,
                                Vtrl::Format(u"search rectangle %d, %d, %d, %d", searchRect.left, searchRect.top,
                                             searchRect.right, searchRect.bottom));
        }
        working = CutImageToRect(image, searchRect);
    }
    const Vtrl::CPtr<IImageInfo> workingInfo = working->GetImageInfo();
    const int64_t w = workingInfo->GetWidth();
    const int64_t h = workingInfo->GetHeight();
    const int64_t ox = allZero ? 0 : searchRect.left;
    const int64_t oy = allZero ? 0 : searchRect.top;
    // Corners are computed in 64 bits and clamped here, since nearly parallel side lines can meet
    // far outside the image and adding the origin can leave the int32 range.
    const auto point = [](int64_t x, int64_t y) {
        return Vtrl::CPoint(static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)),
                            static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
    };
    CPixelPlane plane;
    if (!PrepareCompactPlane(working, m_preset, plane)) {
        // With no plane to search, the answer is the area itself, with every side marked as
        // default.
        return MakeHypothesis({point(ox, oy), point(ox + w, oy), point(ox + w, oy + h), point(ox, oy + h)},
                              CCropHypothesis::AllSidesDefault);
    }
    const int32_t pw = plane.Width;
    const int32_t ph = plane.Height;
    CSideLines lines;
    uint32_t sideBits = 0;
    SearchCompactPlane(plane, m_preset, lines, sideBits);
    const Tolvar::Geometry::CFPolygon quadrangle = MakeQuadrangleFromLines(lines);
    std::array<Vtrl::CPoint, 4> corners;
    for (int32_t i = 0; i < 4; ++i) {
        const CFPoint c = quadrangle.GetPoint(i);
        // The 0.5 moves from a plane pixel's index to its centre before scaling. With w = 600 and
        // pw = 150, plane x 10 becomes 10.5 * 4 = 42; an area starting at 100 makes it 142.
        const int64_t x = RoundHalfAwayFromZero((c.x + 0.5) * static_cast<double>(w) / pw);
        const int64_t y = RoundHalfAwayFromZero((c.y + 0.5) * static_cast<double>(h) / ph);
        corners[static_cast<size_t>(i)] = point(x + ox, y + oy);
    }
    const Vtrl::CRect area = allZero ? whole : searchRect;
    // Snapping comes after scaling, so a default side lies exactly on the border whatever the
    // rounding gave. Each bit sets one coordinate of the two corners on its side; right and bottom
    // are exclusive, so an area from 0 to 600 snaps its right side to 599.
    if ((sideBits & 1) != 0) {
        corners[0].x = corners[3].x = area.left;
    }
    if ((sideBits & 4) != 0) {
        corners[1].x = corners[2].x = area.right - 1;
    }
    if ((sideBits & 2) != 0) {
        corners[0].y = corners[1].y = area.top;
    }
    if ((sideBits & 8) != 0) {
        corners[3].y = corners[2].y = area.bottom - 1;
    }
    return MakeHypothesis(corners, sideBits);
}

// Accepts only strictly convex quadrangles, in either direction of travel. For the square (0, 0),
// (10, 0), (10, 10), (0, 10) the turn at corner 0 is 0 * -10 - (-10 * 10) = 100, and all four are
// positive. Crossing sides give mixed signs, and three corners in line or two equal neighbours
// give a zero turn; each of these fails the final test.
bool CCompactCrop::IsValidQuadrangle(const Vtrl::CPtr<ICropHypothesis>& hypothesis)
{
    Vtrl::CheckInternal(!hypothesis.IsNull());
    std::array<Vtrl::CPoint, 4> p;
    for (int32_t i = 0; i < 4; ++i) {
        hypothesis->GetCorner(i, p[static_cast<size_t>(i)]);
    }
    // The turn at corner i: cross(P[i] - P[i - 1], P[i + 1] - P[i - 1]).
    int32_t positive = 0;
    int32_t negative = 0;
    for (size_t i = 0; i < 4; ++i) {
        const Vtrl::CPoint previous = p[(i + 3) % 4];
        const Vtrl::CPoint next = p[(i + 1) % 4];
        const int64_t ux = int64_t{p[i].x} - previous.x;
        const int64_t uy = int64_t{p[i].y} - previous.y;
        const int64_t vx = int64_t{next.x} - previous.x;
        const int64_t vy = int64_t{next.y} - previous.y;
        // Differences of int32 values have 33 bits: their products fit 128 bits.
        const Toolset::Wide turn = static_cast<Toolset::Wide>(ux) * vy - static_cast<Toolset::Wide>(uy) * vx;
        positive += turn > 0 ? 1 : 0;
        negative += turn < 0 ? 1 : 0;
    }
    return positive == 4 || negative == 4;
}

Vtrl::CPtr<IImage>& CCompactCrop::RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                                    const Vtrl::CPtr<ICropHypothesis>& hypothesis, double aspectRatio,
                                                    const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!hypothesis.IsNull());
    Vtrl::CheckInternal(aspectRatio >= 0);
    const Vtrl::CPtr<IPerspectiveRemovalParams> params =
        Vtrl::CreateObject<IPerspectiveRemovalParams>(PerspectiveRemovalParamsName);
    Vtrl::CPoint corner;
    hypothesis->GetCorner(0, corner);
    params->SetTopLeft(corner);
    hypothesis->GetCorner(1, corner);
    params->SetTopRight(corner);
    // Corner 3 is the bottom left and corner 2 the bottom right, because the corners run around
    // the shape rather than row by row.
    hypothesis->GetCorner(3, corner);
    params->SetBottomLeft(corner);
    hypothesis->GetCorner(2, corner);
    params->SetBottomRight(corner);
    params->SetAspectRatio(aspectRatio);
    result = RunPerspectiveRemovalTransformer(image, params, chain);
    return result;
}

Vtrl::CPtr<IImage>& CCompactCrop::RemovePerspective(Vtrl::CPtr<IImage>& result, const Vtrl::CPtr<IImage>& image,
                                                    const Vtrl::CPtr<ICropHypothesis>& hypothesis,
                                                    const Vtrl::CPtr<ICompoundCoordinatesConverter>& chain)
{
    Vtrl::CheckInternal(!image.IsNull());
    Vtrl::CheckInternal(!hypothesis.IsNull());
    // The ratio 0 is the smallest the longer overload accepts, and it reaches the transformer
    // unchanged.
    return RemovePerspective(result, image, hypothesis, 0, chain);
}

} // namespace Image
