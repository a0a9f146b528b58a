// Image::CImageLevel: the geometric core of the line finder. For one radius R it holds a fan of
// straight digital rays from the origin to every integer point at distance R (within R +- 1/2) and
// the two signed gradient components of the image; from any origin pixel it traces a segment along
// a ray, giving every pixel a strength, the part of the gradient across the ray.
//
// Rays are admitted by direction (0: steep offsets |x| < |y|, for vertical lines; 1: flat offsets
// |y| < |x|; 2: all) and, with a ratio below 1, only where min(|x|, |y|) <= max(|x|, |y|) x ratio. A
// ray to the offset (x, y) with a = max(|x|, |y|) has the a + 1 points (floor(k x / a + 1/2),
// floor(k y / a + 1/2)), k = 0 .. a, exact. The strength of a traced pixel is
// t[|gx ey - gy ex|] with (ex, ey) the ray's end and t[m] = min(255, m div R): two products and a
// look-up, no division.
//
// The planes hold the gray values v of the two component images as v - 127, clamped to
// -127..127 (a stored 255 would otherwise index past the strength table), one byte each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Image/image.h"
#include "Image/region.h"
#include "Vtrl/geometry.h"
#include "lines/imagesegment.h"

namespace Image {

// The largest radius a level takes: the fan holds about 2 pi R rays of R + 1 points, so a radius
// from a host's parameters must not reach the allocator unchecked. The line finder's callers use 22
// to 27.
inline constexpr int32_t MaxImageLevelRadius = 1024;

using CImageSegments = std::vector<std::unique_ptr<CImageSegment>>;

// Every integer offset whose distance from the origin lies between R - 1/2 and R + 1/2, in ring
// order: for row offset i = 0 .. R and column offset j from ceil(sqrt((R - 1/2)^2 - i^2)) (0 when
// i = R) to floor(sqrt((R + 1/2)^2 - i^2)): (j, i), (-j, i) when j != 0, (j, -i) when i != 0,
// (-j, -i) when both are. R at least 1 and `offsets` empty (the internal error otherwise).
void GetRingOffsets(int32_t radius, std::vector<Vtrl::CPoint>& offsets);

class CImageLevel {
public:
    // Radius 1 .. MaxImageLevelRadius and ratio above 0 (the internal error otherwise).
    void Configure(int32_t radius, double ratio);
    // Two gray images of one size: builds the rays for `direction` (0, 1 or 2), the strength table,
    // the rectangle (the whole image) and the planes.
    void Build(const Vtrl::CPtr<IImage>& horizontal, const Vtrl::CPtr<IImage>& vertical, int32_t direction);
    bool IsBuilt() const { return m_built; }

    int32_t GetRadius() const { return m_radius; }
    // The traced area: the whole image of the last Build.
    const Vtrl::CRect& GetRect() const { return m_rect; }
    int32_t GetRayCount() const { return static_cast<int32_t>(m_endX.size()); }
    // The points of ray `ray`, the origin first.
    const Vtrl::CPoint* GetRayPoints(int32_t ray, int32_t& count) const;
    Vtrl::CPoint GetRayEnd(int32_t ray) const { return Vtrl::CPoint(m_endX[ray], m_endY[ray]); }

    // One segment along every ray, the origin included; empty ones left out.
    void GetAllSegments(Vtrl::CPoint origin, CImageSegments& segments) const;
    // The segment from `origin` along `ray` (the origin itself only with `includeOrigin`): the walk
    // stops at the first pixel outside the rectangle; end-open when it reached the ray's end.
    std::unique_ptr<CImageSegment> TraceSegment(Vtrl::CPoint origin, int32_t ray, bool includeOrigin) const;
    // Segments without the origin along the rays whose end makes an angle below `maxAngle`
    // (radians) with `direction`; empty ones left out.
    void GetSegmentsInCone(Vtrl::CPoint origin, Vtrl::CPoint direction, double maxAngle,
                           CImageSegments& segments) const;
    // Whether ray `ray`'s end makes an angle below `maxAngle` with `direction` (the cone test of
    // GetSegmentsInCone).
    bool IsRayInCone(int32_t ray, Vtrl::CPoint direction, double maxAngle) const;
    // The point count and strength sum TraceSegment would give, without making the segment: the
    // line builder measures every candidate and makes only those it keeps.
    void MeasureSegment(Vtrl::CPoint origin, int32_t ray, bool includeOrigin, int32_t& count, int64_t& sum) const;
    // Both planes set to 0 inside (Exclude) or outside (Limit) the region; a built level required.
    void ExcludeRegion(const Vtrl::CPtr<IRegion>& region);
    void LimitToRegion(const Vtrl::CPtr<IRegion>& region);

    // The plane values at (x, y), inside the rectangle.
    int32_t GetHorizontalComponent(int32_t x, int32_t y) const { return m_horizontal[Index(x, y)]; }
    int32_t GetVerticalComponent(int32_t x, int32_t y) const { return m_vertical[Index(x, y)]; }

private:
    size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * m_rect.right + x; }
    void BuildRays(int32_t direction);
    void BuildRayTables();
    void LoadGradients(const Vtrl::CPtr<IImage>& horizontal, const Vtrl::CPtr<IImage>& vertical);
    // Zeroes both planes on the runs of `region`, which lies inside the rectangle.
    void ZeroOnRegion(const IRegion& region);

    int32_t m_radius = 1;
    int32_t m_rayPointCount = 2;
    double m_ratio = 1;
    bool m_built = false;
    Vtrl::CRect m_rect{0, 0, 0, 0};
    // The points of every ray, one after another; ray r holds [m_rayStart[r], m_rayStart[r + 1]).
    std::vector<Vtrl::CPoint> m_rayPoints;
    std::vector<int32_t> m_rayStart;
    // The ray points as offsets in the planes' row-major index.
    std::vector<int64_t> m_rayPointOffsets;
    std::vector<int32_t> m_endX;
    std::vector<int32_t> m_endY;
    std::vector<uint8_t> m_strength;
    std::vector<int8_t> m_horizontal;
    std::vector<int8_t> m_vertical;
};

} // namespace Image
