// Image::IImageCurve ("Image.ImageCurve"): the edge curve of the line, crop, passport and receipt
// analysers.
//
// A weighted polyline found in an image (the line finder makes them) or a straight "default"
// side standing in for the image border. It holds its edge points with their weights, the
// vertices of its polyline, a length, two cached end points, the default flag and two side
// colours. Coordinates are pixels of the image the curve was found in.
//
// Main axis: a curve is horizontal when |dx| of its two ends exceeds |dy| (a tie is vertical);
// order along the main axis is order by x for a horizontal curve, by y for a vertical one. The
// positive side is larger y for a horizontal curve, larger x for a vertical one.
//
// The ends are fitted lazily (a weighted least-squares line over the points) the first time
// IsHorizontal or GetEnds needs them: even the queries change the object, so a curve is used by one
// thread at a time. Only its reference count is atomic.
#pragma once

#include <cstdint>

#include "Vtrl/array.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* ImageCurveClassName = u"Image.ImageCurve";

// One edge point.
struct CImageCurvePoint {
    int32_t X = 0;
    int32_t Y = 0;
    // Edge strength 0..255; 0 for the points of a default curve.
    uint8_t Weight = 0;
    // The edge's gradient vector at the point (-127..127 as the line finder makes it).
    int32_t GradientX = 0;
    int32_t GradientY = 0;
    friend constexpr bool operator==(const CImageCurvePoint&, const CImageCurvePoint&) = default;
};

class VTRL_API IImageCurve : public virtual Vtrl::IObject {
public:
    // Sets the curve: at least two points and two vertices, a length above 0, a curve that is not
    // default (the internal error otherwise). The total weight becomes the sum of the weights and
    // the ends are fitted again when next asked for; the default flag and colours stay.
    virtual void Initialize(const Vtrl::CArray<CImageCurvePoint>& points, const Vtrl::CArray<Vtrl::CPoint>& vertices,
                            double length) = 0;
    virtual int32_t GetPointsCount() const = 0;
    // The points in curve order; valid while the curve lives.
    virtual const Vtrl::CArray<CImageCurvePoint>& GetPoints() const = 0;
    // The first and the last point (the internal error on a curve without points).
    virtual CImageCurvePoint GetFirstPoint() const = 0;
    virtual CImageCurvePoint GetLastPoint() const = 0;
    // The sum of the weights; the internal error on a default curve.
    virtual int32_t GetTotalWeight() const = 0;
    // The total weight over the point count, 0 without points; the internal error on a default curve.
    virtual double GetAverageWeight() const = 0;
    virtual double GetLength() const = 0;
    // By the main-axis rule on the ends (fitted first when needed).
    virtual bool IsHorizontal() = 0;
    virtual bool IsDefault() const = 0;
    // The two ends, in increasing order along their main axis (fitted first when needed).
    virtual void GetEnds(Vtrl::CPoint& end0, Vtrl::CPoint& end1) = 0;
    // Stores the pair ordered along its own main axis (on a tie of that coordinate `b` comes first)
    // without marking it fitted: a curve not fitted yet replaces it by its fit when next asked for,
    // and until then archives it. The internal error on a default curve.
    virtual void SetEnds(Vtrl::CPoint a, Vtrl::CPoint b) = 0;
    virtual const Vtrl::CArray<Vtrl::CPoint>& GetVertices() const = 0;
    // A new curve with points and vertices in reverse order, the same length, ends and colours; its
    // ends must be in increasing order along the main axis (the internal error otherwise).
    virtual Vtrl::CPtr<IImageCurve> CreateReversed() = 0;
    // A new curve with x and y (and the gradient components) swapped.
    virtual Vtrl::CPtr<IImageCurve> CreateTransposed() const = 0;
    // A new curve with every coordinate c at round((c + 0.5) f), half away from zero, and length
    // f times the length. `factor` above 0, and every scaled coordinate within int32: the internal
    // error otherwise.
    virtual Vtrl::CPtr<IImageCurve> CreateScaled(double factor) const = 0;
    // The colour statistics of the bands on either side; -1 until set.
    virtual int32_t GetPositiveSideColor() const = 0;
    virtual void SetPositiveSideColor(int32_t color) = 0;
    virtual int32_t GetNegativeSideColor() const = 0;
    virtual void SetNegativeSideColor(int32_t color) = 0;
    virtual void SetDefault(bool isDefault) = 0;
};

} // namespace Image
