// Image::CCropEstimatorColorsHelper and the colour features: the working image, the strips and
// their samples.
#include "crop/cropcolorshelper.h"

#include <cmath>

#include "Image/imageinfo.h"
#include "Image/rlestroke.h"
#include "Image/stretchparams.h"
#include "Image/transformfunctions.h"
#include "Vtrl/errors.h"
#include "rle/polygonregion.h"
#include "rle/region.h"
#include "toolset/linegeometry.h"

namespace Image {

using Tolvar::Geometry::CFLine;
using Tolvar::Geometry::CHomogeneousPoint;

namespace {

// Strip corners beyond this cannot belong to a strip that meets an image (a side is at most 32766
// pixels, and the strip's corners on one border lie within the image's extent of each other), and
// stay well inside the coordinate range of the region fill.
constexpr double FarCoordinate = 1 << 28;

// Intersects an edge of a strip with a border line and rounds the crossing to integer coordinates.
// On false the crossing is too far away and point keeps its previous value.
bool Crossing(const CFLine& line, const CFLine& border, Vtrl::CPoint& point)
{
    const CHomogeneousPoint p = Tolvar::Geometry::IntersectLines(line, border);
    // The border is chosen across the line's direction: they always cross.
    Vtrl::CheckInternal(p.IsFinite());
    const double x = p.x / p.w;
    const double y = p.y / p.w;
    // The negated comparison also turns away a NaN coordinate. It has to come before the rounding,
    // because the result must fit the integer coordinates of a point.
    if (!(std::fabs(x) < FarCoordinate && std::fabs(y) < FarCoordinate)) {
        return false;
    }
    point = Vtrl::CPoint(RoundHalfAwayFromZero(x), RoundHalfAwayFromZero(y));
    return true;
}

// Scales homogeneous corners by dividing w and leaving x and y alone: with scale 0.1, (100, 40, 1)
// becomes (100, 40, 10), which is the point (10, 4). A corner at infinity has w = 0 and stays at
// infinity in the same direction.
std::vector<CHomogeneousPoint> ToWorking(std::vector<CHomogeneousPoint> corners, double scale)
{
    for (CHomogeneousPoint& p : corners) {
        p.w /= scale;
        // Negating all three coordinates denotes the same point, so the corners handed on have no
        // negative w.
        if (p.w < 0) {
            p = CHomogeneousPoint(-p.x, -p.y, -p.w);
        }
    }
    return corners;
}

} // namespace

CCropColorPlane CCropColorPlane::Read(const Vtrl::CPtr<IImage>& image)
{
    Vtrl::CheckInternal(!image.IsNull() && image->GetColorType() == ICT_RGB);
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    CCropColorPlane plane;
    plane.Width = info->GetWidth();
    plane.Height = info->GetHeight();
    plane.Pixels.resize(static_cast<size_t>(plane.Width) * static_cast<size_t>(plane.Height));
    const Vtrl::CPtr<IRGBImageReader> reader = CreateRGBImageReader(image);
    for (int32_t y = 0; y < plane.Height; ++y) {
        const CRGBColor* line = reader->LockLine(y);
        // Row y begins at y x Width without padding; CollectCropStripSamples computes its row
        // pointers the same way.
        std::copy_n(line, plane.Width, plane.Pixels.begin() + static_cast<ptrdiff_t>(y) * plane.Width);
        reader->UnlockLine(y);
    }
    return plane;
}

// Adding d to c of a unit line gives the parallel line whose points have signed distance -d from
// it. For x - 10 = 0, d1 = -2 and d2 = -6 give the lines x = 12 and x = 16, both on the positive
// side.
bool GetCropStripPolygon(const CFLine& line, double d1, double d2, const Vtrl::CRect& bounds,
                         std::array<Vtrl::CPoint, 4>& polygon)
{
    const CFLine first(line.a, line.b, line.c + d1);
    const CFLine second(line.a, line.b, line.c + d2);
    CFLine low;
    CFLine high;
    // The borders are taken across the line's main direction. The larger coefficient of a unit
    // line is at least about 0.7, so the intersection in Crossing is well conditioned; borders
    // along the line could be parallel to it.
    if (std::fabs(line.a) > std::fabs(line.b)) {
        low = CFLine(0, 1, -static_cast<double>(bounds.top));
        high = CFLine(0, 1, -static_cast<double>(bounds.bottom));
    } else {
        low = CFLine(1, 0, -static_cast<double>(bounds.left));
        high = CFLine(1, 0, -static_cast<double>(bounds.right));
    }
    // The corners run along the first line and back along the second, so the outline does not
    // cross itself. When one crossing is out of range the later ones are skipped, and polygon may
    // be partly filled.
    return Crossing(first, low, polygon[0]) && Crossing(first, high, polygon[1]) &&
           Crossing(second, high, polygon[2]) && Crossing(second, low, polygon[3]);
}

// Fills the strip polygon as a region and reads the plane under its runs. A strip too far from the
// image gives empty samples, which is an ordinary result and ends as -1 in GetMeanColor.
CCropColorSamples CollectCropStripSamples(const CCropColorPlane& plane, const CFLine& line, double d1, double d2)
{
    CCropColorSamples samples;
    const Vtrl::CRect bounds(0, 0, plane.Width, plane.Height);
    std::array<Vtrl::CPoint, 4> polygon;
    if (!GetCropStripPolygon(line, d1, d2, bounds, polygon)) {
        return samples;
    }
    Rgn::CRegion strip;
    Rgn::SetPolygon(strip, polygon.data(), static_cast<int>(polygon.size()));
    // Clipping to the image must precede the reading loop, since the runs index straight into the
    // plane's pixels without a further bounds check.
    strip.Combine(Rgn::CRegion(bounds), Rgn::TCombine::Intersection);
    const auto area = static_cast<size_t>(strip.GetArea());
    samples.Points.reserve(area);
    for (std::vector<double>& channel : samples.Channels) {
        channel.reserve(area);
    }
    const Vtrl::CRect box = strip.GetBoundingRect();
    for (int32_t y = box.top; y < box.bottom; ++y) {
        const CRGBColor* row = plane.Pixels.data() + static_cast<ptrdiff_t>(y) * plane.Width;
        for (const CRleStroke* run = strip.GetRleLine(y); !IsRleTerminator(*run); ++run) {
            // Runs are half-open, so End itself is not read. The point and its three channel
            // values are appended together, which keeps entry i of every array on the same pixel.
            for (int32_t x = run->Start; x < run->End; ++x) {
                samples.Points.emplace_back(x, y);
                samples.Channels[0].push_back(row[x].Blue);
                samples.Channels[1].push_back(row[x].Green);
                samples.Channels[2].push_back(row[x].Red);
            }
        }
    }
    return samples;
}

// Samples both strips of each candidate once and projects them together with the corners towards
// all neighbouring candidates, so that scoring a combination later is a lookup by indexes and not
// another pass over pixels.
CCropEstimatorColorsHelper::CCropEstimatorColorsHelper(const Vtrl::CPtr<IImage>& image,
                                                       const Vtrl::CPtr<CCropEstimatorGeometryHelper>& geometry,
                                                       const Vtrl::CPtr<CSidesHypotheses>& sides)
    : m_geometry(geometry)
{
    Vtrl::CheckInternal(!image.IsNull() && !geometry.IsNull() && !sides.IsNull());
    const Vtrl::CPtr<IImageInfo> info = image->GetImageInfo();
    // Width and height of the working image add up to about 512 whatever the input size: 3000 x
    // 2120 gives the scale 0.1 and about 300 x 212. The strip distances are therefore relative to
    // the size of the document image.
    m_scale = 512.0 / (static_cast<double>(info->GetWidth()) + info->GetHeight());
    Vtrl::CPtr<IImage> working = StretchImage(image, m_scale, SM_Area);
    if (working->GetColorType() != ICT_RGB) {
        working = ConvertColorityToRGB(working);
    }
    m_working = CCropColorPlane::Read(working);

    for (int32_t side = 0; side < CropSideCount; ++side) {
        const int32_t count = geometry->GetCandidateCount(side);
        // The lists are checked against the geometry helper because candidate indexes are shared
        // between them.
        Vtrl::CheckInternal(sides->Sides[static_cast<size_t>(side)].GetSize() == count);
        const int32_t previous = PreviousCropSide(side);
        const int32_t next = NextCropSide(side);
        auto& inside = m_inside[static_cast<size_t>(side)];
        auto& outside = m_outside[static_cast<size_t>(side)];
        inside.reserve(static_cast<size_t>(count) * CropColorChannelCount);
        outside.reserve(static_cast<size_t>(count) * CropColorChannelCount);
        for (int32_t j = 0; j < count; ++j) {
            const CFLine& imageLine = geometry->GetSideLine(side, j);
            // Multiplying c alone moves the line and keeps its normal a unit vector, so offsets
            // added to c count working pixels. With scale 0.1 the line (1, 0, -100), x = 100,
            // becomes (1, 0, -10), x = 10.
            const CFLine line(imageLine.a, imageLine.b, imageLine.c * m_scale);
            std::vector<CHomogeneousPoint> starts;
            for (int32_t k = 0; k < geometry->GetCandidateCount(previous); ++k) {
                // Starts are stored in the order of the previous side's candidates and ends in
                // that of the next side's. GetMeanColor relies on this when it passes hypothesis
                // indexes as start and end.
                starts.push_back(geometry->GetCorner(previous, k, j));
            }
            std::vector<CHomogeneousPoint> ends;
            for (int32_t k = 0; k < geometry->GetCandidateCount(next); ++k) {
                ends.push_back(geometry->GetCorner(side, j, k));
            }
            starts = ToWorking(std::move(starts), m_scale);
            ends = ToWorking(std::move(ends), m_scale);
            // The offsets are the negated signed distances: -2 and -6 select the pixels 2 to 6
            // inside the line, 2 and 6 those outside. The two pixels next to the line on either
            // side are left out.
            const CCropColorSamples in = CollectCropStripSamples(m_working, line, -2, -6);
            const CCropColorSamples out = CollectCropStripSamples(m_working, line, 2, 6);
            // The projections are appended candidate by candidate in channel order; At finds them
            // by that position.
            for (auto& p : CFeaturePointProjections::CreateForWeights(line, in.Points, in.Channels, starts, ends)) {
                inside.push_back(std::move(p));
            }
            for (auto& p : CFeaturePointProjections::CreateForWeights(line, out.Points, out.Channels, starts, ends)) {
                outside.push_back(std::move(p));
            }
        }
    }
}

// The neighbouring sides' candidates choose the two corners that bound the samples, so the same
// projections give different means in different hypotheses. Four samples with a total weight of
// 500 give 125.
double CCropEstimatorColorsHelper::GetMeanColor(const Vtrl::CPtr<CFeaturePointProjections>& projections,
                                                const CSideIndexes& hypothesis, int32_t side)
{
    Vtrl::CheckInternal(!projections.IsNull());
    const int32_t start = hypothesis[PreviousCropSide(side)];
    const int32_t end = hypothesis[NextCropSide(side)];
    const int32_t count = projections->GetPointsCount(start, end);
    // The early return avoids a division by zero, and -1 stays distinct from a black strip, whose
    // mean is 0.
    if (count == 0) {
        return -1;
    }
    return projections->GetPointsWeight(start, end) / count;
}

const Vtrl::CPtr<CFeaturePointProjections>& CCropEstimatorColorsHelper::At(
    const std::array<std::vector<Vtrl::CPtr<CFeaturePointProjections>>, CropSideCount>& table, int32_t side,
    int32_t index, int32_t channel)
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount && channel >= 0 && channel < CropColorChannelCount);
    const auto& list = table[static_cast<size_t>(side)];
    // Dividing the size by the channel count gives the number of candidates: 12 entries hold 4,
    // and candidate 3 with channel 2 reads the last entry, 11.
    Vtrl::CheckInternal(index >= 0 && static_cast<size_t>(index) < list.size() / CropColorChannelCount);
    return list[static_cast<size_t>(index) * CropColorChannelCount + static_cast<size_t>(channel)];
}

const Vtrl::CPtr<CFeaturePointProjections>&
CCropEstimatorColorsHelper::GetInsideProjections(int32_t side, int32_t index, int32_t channel) const
{
    return At(m_inside, side, index, channel);
}

const Vtrl::CPtr<CFeaturePointProjections>&
CCropEstimatorColorsHelper::GetOutsideProjections(int32_t side, int32_t index, int32_t channel) const
{
    return At(m_outside, side, index, channel);
}

CColorFeature::CColorFeature(const Vtrl::CPtr<CCropEstimatorColorsHelper>& colors) : m_colors(colors)
{
    // Checked once here because Colors() dereferences the pointer without a test.
    Vtrl::CheckInternal(!colors.IsNull());
}

CInsideColorFeature::CInsideColorFeature(const Vtrl::CPtr<CCropEstimatorColorsHelper>& colors, int32_t side,
                                         int32_t channel)
    : CColorFeature(colors), m_side(side), m_channel(channel)
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount && channel >= 0 && channel < CropColorChannelCount);
}

// The hypothesis is used twice: its index for this side picks the strip, and its indexes for the
// two adjacent sides limit the strip's length. The opposite side has no influence on the value.
double CInsideColorFeature::Calculate(const CSideIndexes& hypothesis) const
{
    return CCropEstimatorColorsHelper::GetMeanColor(
        Colors().GetInsideProjections(m_side, hypothesis[m_side], m_channel), hypothesis, m_side);
}

COutsideColorFeature::COutsideColorFeature(const Vtrl::CPtr<CCropEstimatorColorsHelper>& colors, int32_t side,
                                           int32_t channel)
    : CColorFeature(colors), m_side(side), m_channel(channel)
{
    Vtrl::CheckInternal(side >= 0 && side < CropSideCount && channel >= 0 && channel < CropColorChannelCount);
}

double COutsideColorFeature::Calculate(const CSideIndexes& hypothesis) const
{
    return CCropEstimatorColorsHelper::GetMeanColor(
        Colors().GetOutsideProjections(m_side, hypothesis[m_side], m_channel), hypothesis, m_side);
}

} // namespace Image
