// Image::CImageLevel: rays, strength table, gradient planes and segment tracing.
#include "lines/imagelevel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Image/imageinfo.h"
#include "Image/imagereaders.h"
#include "Vtrl/errors.h"
#include "imagemodel/region/regionimpl.h"
#include "tolvar/numeric.h"

namespace Image {

// Collects the integer points whose distance from the origin lies between radius - 1/2 and radius
// + 1/2, by scanning one quadrant and mirroring it. Radius 1 gives the eight neighbours of the
// origin. The order of the points decides the ray numbers made from them by BuildRays.
void GetRingOffsets(int32_t radius, std::vector<Vtrl::CPoint>& offsets)
{
    Vtrl::CheckInternal(radius >= 1);
    Vtrl::CheckInternal(offsets.empty());
    const double inner = (radius - 0.5) * (radius - 0.5);
    const double outer = (radius + 0.5) * (radius + 0.5);
    for (int32_t i = 0; i <= radius; ++i) {
        const double ii = static_cast<double>(i) * i;
        // In the last row inner - ii is negative and its root would be NaN, so the row starts at 0
        // instead.
        const int32_t jmin = i == radius ? 0 : static_cast<int32_t>(std::ceil(std::sqrt(inner - ii)));
        const int32_t jmax = static_cast<int32_t>(std::floor(std::sqrt(outer - ii)));
        for (int32_t j = jmin; j <= jmax; ++j) {
            offsets.emplace_back(j, i);
            // Points on an axis are their own mirror image; these conditions keep them from being
            // added twice, which would give duplicate rays.
            if (j != 0) {
                offsets.emplace_back(-j, i);
            }
            if (i != 0) {
                offsets.emplace_back(j, -i);
            }
            if (i != 0 && j != 0) {
                offsets.emplace_back(-j, -i);
            }
        }
    }
}

// Sets the values Build works from. The rays and the strength table are not remade here, so a
// change takes effect only with the next Build.
void CImageLevel::Configure(int32_t radius, double ratio)
{
    Vtrl::CheckInternal(radius >= 1 && radius <= MaxImageLevelRadius);
    Vtrl::CheckInternal(ratio > 0);
    m_radius = radius;
    m_rayPointCount = radius + 1;
    m_ratio = ratio;
}

void CImageLevel::Build(const Vtrl::CPtr<IImage>& horizontal, const Vtrl::CPtr<IImage>& vertical, int32_t direction)
{
    Vtrl::CheckInternal(!horizontal.IsNull() && !vertical.IsNull());
    Vtrl::CheckInternal(horizontal->GetColorType() == ICT_Gray && vertical->GetColorType() == ICT_Gray);
    const Vtrl::CPtr<IImageInfo> hInfo = horizontal->GetImageInfo();
    const Vtrl::CPtr<IImageInfo> vInfo = vertical->GetImageInfo();
    Vtrl::CheckInternal(hInfo->GetWidth() == vInfo->GetWidth() && hInfo->GetHeight() == vInfo->GetHeight());
    // Cleared before anything is replaced and set again at the very end, so a build that fails
    // midway leaves a level that ExcludeRegion and LimitToRegion refuse.
    m_built = false;
    BuildRays(direction);
    BuildRayTables();
    m_rect = Vtrl::CRect(0, 0, hInfo->GetWidth(), hInfo->GetHeight());
    m_rayPointOffsets.resize(m_rayPoints.size());
    for (size_t k = 0; k < m_rayPoints.size(); ++k) {
        // Flat distance from the origin's index to the ray point, valid for this image width only:
        // at width 100 the point (-2, 3) becomes 298. MeasureSegment uses it to skip the
        // coordinates.
        m_rayPointOffsets[k] = static_cast<int64_t>(m_rayPoints[k].y) * m_rect.right + m_rayPoints[k].x;
    }
    LoadGradients(horizontal, vertical);
    m_built = true;
}

void CImageLevel::BuildRays(int32_t direction)
{
    Vtrl::CheckInternal(direction >= 0 && direction <= 2);
    std::vector<Vtrl::CPoint> ring;
    GetRingOffsets(m_radius, ring);
    m_rayPoints.clear();
    // The starts hold one entry more than there are rays, so ray r always covers the points from
    // entry r up to entry r + 1.
    m_rayStart.assign(1, 0);
    for (const Vtrl::CPoint offset : ring) {
        const int32_t ax = std::abs(offset.x);
        const int32_t ay = std::abs(offset.y);
        // Direction 0 keeps the rays closer to the vertical, 1 those closer to the horizontal, and
        // 2 keeps both. Exact diagonals pass only with 2.
        if ((direction == 0 && !(ax < ay)) || (direction == 1 && !(ay < ax))) {
            continue;
        }
        const int32_t a = std::max(ax, ay);
        // A ratio below 1 narrows the rays around the axes: at 0.5 the offset (4, 2) stays and (4,
        // 3) goes. From 1 up it could not exclude anything.
        if (m_ratio < 1) {
            Vtrl::CheckInternal(a > 0);
            if (!(a * m_ratio >= std::min(ax, ay))) {
                continue;
            }
        }
        Vtrl::CheckInternal(a > 0 && a < m_radius + 1);
        // (k x / a + 1/2) floored, exactly: floor((2 k x + a) / (2 a)).
        for (int32_t k = 0; k <= a; ++k) {
            // One point per step of the longer coordinate leaves no gaps: offset (5, 2) gives x 0
            // to 5 with y 0, 0, 1, 1, 2, 2. Flooring, unlike truncation, keeps the same rounding
            // rule for negative coordinates.
            m_rayPoints.emplace_back(
                static_cast<int32_t>(Tolvar::FloorDiv(2 * int64_t{k} * offset.x + a, 2 * int64_t{a})),
                static_cast<int32_t>(Tolvar::FloorDiv(2 * int64_t{k} * offset.y + a, 2 * int64_t{a})));
        }
        m_rayStart.push_back(static_cast<int32_t>(m_rayPoints.size()));
    }
}

void CImageLevel::BuildRayTables()
{
    const size_t rays = m_rayStart.size() - 1;
    m_endX.resize(rays);
    m_endY.resize(rays);
    for (size_t r = 0; r < rays; ++r) {
        // The last point of a ray is exactly its ring offset, as k = a makes the rounding exact.
        // It serves as the ray's direction in the cross products and angles.
        const Vtrl::CPoint end = m_rayPoints[m_rayStart[r + 1] - 1];
        Vtrl::CheckInternal(end.x != 0 || end.y != 0);
        m_endX[r] = end.x;
        m_endY[r] = end.y;
    }
    // |gx ey - gy ex| <= 127 (|ex| + |ey|) <= 254 R, inside (R + 1) x 255 entries.
    m_strength.resize(static_cast<size_t>(m_radius + 1) * 255);
    for (size_t m = 0; m < m_strength.size(); ++m) {
        // The index is the size of the cross product of gradient and ray end, so dividing by the
        // radius leaves roughly the gradient's part across the ray. At radius 5, end (5, 0) and
        // gradient (0, 100) give 500 and strength 100; a gradient along the ray gives 0.
        m_strength[m] = static_cast<uint8_t>(std::min<size_t>(255, m / m_radius));
    }
}

void CImageLevel::LoadGradients(const Vtrl::CPtr<IImage>& horizontal, const Vtrl::CPtr<IImage>& vertical)
{
    const int32_t width = m_rect.right;
    const int32_t height = m_rect.bottom;
    const size_t size = static_cast<size_t>(width) * height;
    m_horizontal.assign(size, 0);
    m_vertical.assign(size, 0);
    const Vtrl::CPtr<IGrayImageReader> hReader = CreateGrayImageReader(horizontal);
    const Vtrl::CPtr<IGrayImageReader> vReader = CreateGrayImageReader(vertical);
    for (int32_t y = 0; y < height; ++y) {
        const CGrayColor* h = hReader->LockLine(y);
        int8_t* hOut = &m_horizontal[static_cast<size_t>(y) * width];
        for (int32_t x = 0; x < width; ++x) {
            // Gray 127 stands for no gradient. The difference can reach 128, which does not fit
            // the signed byte, so it is cut to 127; this also keeps the bound on which the size of
            // the strength table rests.
            hOut[x] = static_cast<int8_t>(std::min(int32_t{h[x]} - 127, 127));
        }
        hReader->UnlockLine(y);
        const CGrayColor* v = vReader->LockLine(y);
        int8_t* vOut = &m_vertical[static_cast<size_t>(y) * width];
        for (int32_t x = 0; x < width; ++x) {
            vOut[x] = static_cast<int8_t>(std::min(int32_t{v[x]} - 127, 127));
        }
        vReader->UnlockLine(y);
    }
}

const Vtrl::CPoint* CImageLevel::GetRayPoints(int32_t ray, int32_t& count) const
{
    // The count includes the origin as point 0. The ray number is not checked, and the returned
    // pointer holds only until the next Build replaces the points.
    count = m_rayStart[ray + 1] - m_rayStart[ray];
    return &m_rayPoints[m_rayStart[ray]];
}

std::unique_ptr<CImageSegment> CImageLevel::TraceSegment(Vtrl::CPoint origin, int32_t ray, bool includeOrigin) const
{
    int32_t count = 0;
    const Vtrl::CPoint* points = GetRayPoints(ray, count);
    const int32_t ex = m_endX[ray];
    const int32_t ey = m_endY[ray];
    Vtrl::CArray<CImageCurvePoint> traced;
    traced.SetBufferSize(count);
    bool reachedEnd = true;
    for (int32_t k = includeOrigin ? 0 : 1; k < count; ++k) {
        // The sum is formed in 64 bits so that an origin near the integer limits cannot overflow
        // before the bounds test.
        const int64_t x = int64_t{origin.x} + points[k].x;
        const int64_t y = int64_t{origin.y} + points[k].y;
        if (x < m_rect.left || x >= m_rect.right || y < m_rect.top || y >= m_rect.bottom) {
            // The trace ends at the first point outside the image. An origin outside yields an
            // empty segment when it is included, since point 0 already fails.
            reachedEnd = false;
            break;
        }
        const size_t index = Index(static_cast<int32_t>(x), static_cast<int32_t>(y));
        const int32_t gx = m_horizontal[index];
        const int32_t gy = m_vertical[index];
        const int32_t m = gx * ey - gy * ex;
        traced.Add(CImageCurvePoint{static_cast<int32_t>(x), static_cast<int32_t>(y), m_strength[std::abs(m)], gx, gy});
    }
    auto segment = std::make_unique<CImageSegment>();
    segment->SetPoints(std::move(traced));
    segment->SetStartOpen(true);
    // The end counts as open only when the ray ran its full length; one cut off by the image
    // border is marked closed there.
    segment->SetEndOpen(reachedEnd);
    return segment;
}

void CImageLevel::GetAllSegments(Vtrl::CPoint origin, CImageSegments& segments) const
{
    for (int32_t r = 0; r < GetRayCount(); ++r) {
        std::unique_ptr<CImageSegment> segment = TraceSegment(origin, r, true);
        // Segments are appended to what the list already holds, and empty ones are dropped, so the
        // number added can be below the ray count and positions in the list need not match ray
        // numbers.
        if (segment->GetPointCount() > 0) {
            segments.push_back(std::move(segment));
        }
    }
}

bool CImageLevel::IsRayInCone(int32_t ray, Vtrl::CPoint direction, double maxAngle) const
{
    const double c = direction.x;
    const double d = direction.y;
    const double e = m_endX[ray];
    const double f = m_endY[ray];
    const double product = (e * e + f * f) * (c * c + d * d);
    double angle = 0;
    // A zero direction has no angle; it stays 0, so every ray then lies in a cone of positive
    // width.
    if (product != 0) {
        // Clamped: rounding may take the cosine of (anti)parallel vectors just past +-1, where acos
        // gives NaN, which no comparison with the cone would then reject.
        angle = std::fabs(std::acos(std::clamp((c * e + d * f) / std::sqrt(product), -1.0, 1.0)));
    }
    // The angle is in radians from 0 to pi and the comparison is strict. Rays pointing the
    // opposite way are near pi and do not count as the same direction.
    return angle < maxAngle;
}

// Gives the point count and the strength sum of the points TraceSegment would collect, without
// creating a segment. The two must keep the same stopping rule and strength formula to agree.
void CImageLevel::MeasureSegment(Vtrl::CPoint origin, int32_t ray, bool includeOrigin, int32_t& count,
                                 int64_t& sum) const
{
    int32_t rayCount = 0;
    const Vtrl::CPoint* points = GetRayPoints(ray, rayCount);
    const int32_t ex = m_endX[ray];
    const int32_t ey = m_endY[ray];
    count = 0;
    sum = 0;
    const int32_t first = includeOrigin ? 0 : 1;
    // An origin at least R pixels inside the rectangle keeps every ray inside: no bounds to check,
    // the points are flat offsets from the origin's index.
    if (origin.x >= m_rect.left + m_radius && origin.x < m_rect.right - m_radius && origin.y >= m_rect.top + m_radius &&
        origin.y < m_rect.bottom - m_radius) {
        // No ray coordinate exceeds the radius, so at width 100 and radius 5 the origins with x
        // from 5 to 94 qualify: 94 + 5 = 99 is still the last column.
        const int64_t* offsets = &m_rayPointOffsets[m_rayStart[ray]];
        const int8_t* h = &m_horizontal[Index(origin.x, origin.y)];
        const int8_t* v = &m_vertical[Index(origin.x, origin.y)];
        for (int32_t k = first; k < rayCount; ++k) {
            sum += m_strength[std::abs(h[offsets[k]] * ey - v[offsets[k]] * ex)];
        }
        count = rayCount - first;
        return;
    }
    for (int32_t k = first; k < rayCount; ++k) {
        const int64_t x = int64_t{origin.x} + points[k].x;
        const int64_t y = int64_t{origin.y} + points[k].y;
        if (x < m_rect.left || x >= m_rect.right || y < m_rect.top || y >= m_rect.bottom) {
            // Leaving here keeps the count and sum of the points inside, so a cut ray is measured
            // on its visible part and the count can be 0.
            return;
        }
        const size_t index = Index(static_cast<int32_t>(x), static_cast<int32_t>(y));
        ++count;
        sum += m_strength[std::abs(m_horizontal[index] * ey - m_vertical[index] * ex)];
    }
}

void CImageLevel::GetSegmentsInCone(Vtrl::CPoint origin, Vtrl::CPoint direction, double maxAngle,
                                    CImageSegments& segments) const
{
    for (int32_t r = 0; r < GetRayCount(); ++r) {
        if (!IsRayInCone(r, direction, maxAngle)) {
            continue;
        }
        // The origin is left out here, whereas GetAllSegments includes it.
        std::unique_ptr<CImageSegment> segment = TraceSegment(origin, r, false);
        if (segment->GetPointCount() > 0) {
            segments.push_back(std::move(segment));
        }
    }
}

// Clears both gradient planes on the region. The points remain traceable and still count in
// MeasureSegment, but with strength 0. Rows and runs are used as indexes without a bounds check,
// so the region must lie inside the image; both callers see to that.
void CImageLevel::ZeroOnRegion(const IRegion& region)
{
    if (region.IsEmpty()) {
        return;
    }
    const Vtrl::CRect bounds = region.GetBoundingRect();
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        const CRleStroke* runs = region.GetRleLine(y);
        int8_t* h = &m_horizontal[Index(0, y)];
        int8_t* v = &m_vertical[Index(0, y)];
        // Runs are half-open, and a terminator ends each row, so a row without runs stops at once.
        for (; runs->Start != RleTerminatorBoundary; ++runs) {
            std::fill(h + runs->Start, h + runs->End, int8_t{0});
            std::fill(v + runs->Start, v + runs->End, int8_t{0});
        }
    }
}

void CImageLevel::ExcludeRegion(const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!region.IsNull());
    Vtrl::CheckInternal(m_built);
    // The clipping is done on a copy, which leaves the caller's region as it was.
    const Vtrl::CPtr<IRegion> inside = region->Duplicate();
    inside->IntersectRect(m_rect);
    ZeroOnRegion(*inside);
}

void CImageLevel::LimitToRegion(const Vtrl::CPtr<IRegion>& region)
{
    Vtrl::CheckInternal(!region.IsNull());
    Vtrl::CheckInternal(m_built);
    // The complement within the image is cleared, so parts of the region beyond the border have no
    // effect. Cleared gradients come back only with Build, so a second limit leaves just the
    // overlap of both regions.
    const Vtrl::CPtr<IRegion> outside(new CRegionImpl());
    outside->SetRect(m_rect);
    outside->Subtract(*region);
    ZeroOnRegion(*outside);
}

} // namespace Image
