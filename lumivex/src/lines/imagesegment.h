// Image::CImageSegment and Image::CSegmentsLine: a traced straight segment of the image level and a
// line made of such segments, end to end.
#pragma once

#include <cstdint>
#include <memory>

#include "Image/imagecurve.h"
#include "Image/region.h"
#include "Vtrl/array.h"
#include "Vtrl/list.h"

namespace Image {

// One segment: its points in order along the ray, with their strengths (the weights) and gradient
// components, the strength sum and mean, and whether the line may still grow before and after it.
class CImageSegment : public Vtrl::CListNode<CImageSegment> {
public:
    CImageSegment() = default;
    virtual ~CImageSegment() = default;

    const Vtrl::CArray<CImageCurvePoint>& GetPoints() const { return m_points; }
    int32_t GetPointCount() const { return m_points.GetSize(); }
    // Replaces the points and recomputes the sum and the mean.
    void SetPoints(Vtrl::CArray<CImageCurvePoint>&& points);
    // Reverses the order of the points (sum and mean stay).
    void ReversePoints();
    // The first and last point; the internal error on a segment without points.
    const CImageCurvePoint& GetFirstPoint() const;
    const CImageCurvePoint& GetLastPoint() const;
    int32_t GetStrengthSum() const { return m_strengthSum; }
    // Sum over point count; 0 without points.
    double GetMean() const { return m_mean; }

    bool IsStartOpen() const { return m_startOpen; }
    bool IsEndOpen() const { return m_endOpen; }
    void SetStartOpen(bool open) { m_startOpen = open; }
    void SetEndOpen(bool open) { m_endOpen = open; }

private:
    Vtrl::CArray<CImageCurvePoint> m_points;
    int32_t m_strengthSum = 0;
    double m_mean = 0;
    bool m_startOpen = false;
    bool m_endOpen = false;
};

// A line: segments in order, owned, and the line's cover region (null until the finder sets it).
class CSegmentsLine {
public:
    CSegmentsLine() = default;
    CSegmentsLine(const CSegmentsLine&) = delete;
    CSegmentsLine& operator=(const CSegmentsLine&) = delete;
    virtual ~CSegmentsLine() { m_segments.DeleteAll(); }

    Vtrl::CList<CImageSegment>& Segments() { return m_segments; }
    const Vtrl::CList<CImageSegment>& Segments() const { return m_segments; }
    bool IsEmpty() const { return m_segments.IsEmpty(); }
    CImageSegment* GetFirst() const { return m_segments.GetFirst(); }
    CImageSegment* GetLast() const { return m_segments.GetLast(); }
    // The line takes ownership of `segment`.
    void AddLast(std::unique_ptr<CImageSegment> segment) { m_segments.AddLast(segment.release()); }
    void InsertAfter(std::unique_ptr<CImageSegment> segment, CImageSegment* after)
    {
        m_segments.InsertAfter(segment.release(), after);
    }
    void InsertBefore(std::unique_ptr<CImageSegment> segment, CImageSegment* before)
    {
        m_segments.InsertBefore(segment.release(), before);
    }
    // Unlinks and deletes one of the line's segments.
    void Delete(CImageSegment* segment)
    {
        m_segments.Detach(segment);
        delete segment;
    }

    const Vtrl::CPtr<IRegion>& GetCover() const { return m_cover; }
    void SetCover(const Vtrl::CPtr<IRegion>& cover) { m_cover = cover; }

    // The angle in degrees (0..180) between the first and the last segment, each taken from its
    // first to its last point; 0 when either has no extent. The internal error on an empty line or
    // an end segment without points.
    double GetTurnAngle() const;

private:
    Vtrl::CList<CImageSegment> m_segments;
    Vtrl::CPtr<IRegion> m_cover;
};

// The angle in degrees between the vectors u and v: 0 when either is zero, else acos of their
// cosine clamped to -1..1. The line and its builder measure turns with it.
double AngleBetweenDegrees(int64_t ux, int64_t uy, int64_t vx, int64_t vy);

} // namespace Image
