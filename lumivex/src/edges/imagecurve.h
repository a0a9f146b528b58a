// Image::CImageCurve ("Image.ImageCurve"): the edge curve (Image/imagecurve.h) and the two-point
// curve of a side that follows the image border.
//
// Archive, version 0: total weight (int32), default (bool), the point count (int32) and the points
// (x, y int32, weight byte, gradient x, y int32), the length (double), the two cached ends (4 x
// int32), whether they are fitted (bool), the vertex count (int32) and the vertices (x, y int32),
// the positive and the negative side colour (int32). Loading restores every field as stored, the
// total weight and the ends included. A count that is negative or exceeds the bytes left, or a
// curve that Initialize could not have made (fewer than two points or vertices, a length that is
// not a finite number above 0, or, with ends not fitted yet and three or more points, no line to
// fit them to), is ERR_BAD_ARCHIVE; so is an empty curve's archive with anything but no points, no
// vertices and length 0. Such a curve would otherwise fail far from its cause, in a later query.
#pragma once

#include <cstdint>

#include "Image/imagecurve.h"
#include "Vtrl/archive.h"

namespace Image {

class CImageCurve final : public IImageCurve {
public:
    CImageCurve() = default;

    void Initialize(const Vtrl::CArray<CImageCurvePoint>& points, const Vtrl::CArray<Vtrl::CPoint>& vertices,
                    double length) override;
    int32_t GetPointsCount() const override { return m_points.GetSize(); }
    const Vtrl::CArray<CImageCurvePoint>& GetPoints() const override { return m_points; }
    CImageCurvePoint GetFirstPoint() const override;
    CImageCurvePoint GetLastPoint() const override;
    int32_t GetTotalWeight() const override;
    double GetAverageWeight() const override;
    double GetLength() const override { return m_length; }
    bool IsHorizontal() override;
    bool IsDefault() const override { return m_default; }
    void GetEnds(Vtrl::CPoint& end0, Vtrl::CPoint& end1) override;
    void SetEnds(Vtrl::CPoint a, Vtrl::CPoint b) override;
    const Vtrl::CArray<Vtrl::CPoint>& GetVertices() const override { return m_vertices; }
    Vtrl::CPtr<IImageCurve> CreateReversed() override;
    Vtrl::CPtr<IImageCurve> CreateTransposed() const override;
    Vtrl::CPtr<IImageCurve> CreateScaled(double factor) const override;
    int32_t GetPositiveSideColor() const override { return m_positiveSideColor; }
    void SetPositiveSideColor(int32_t color) override { m_positiveSideColor = color; }
    int32_t GetNegativeSideColor() const override { return m_negativeSideColor; }
    void SetNegativeSideColor(int32_t color) override { m_negativeSideColor = color; }
    void SetDefault(bool isDefault) override { m_default = isDefault; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    // Fills the ends cache from the points when it is not valid.
    void EnsureEnds();
    // The copy's ends and colours, as every creator passes them on.
    void FinishCopy(CImageCurve& copy, Vtrl::CPoint end0, Vtrl::CPoint end1) const;

    int32_t m_totalWeight = 0;
    bool m_default = false;
    Vtrl::CArray<CImageCurvePoint> m_points;
    double m_length = 0;
    Vtrl::CPoint m_end0{0, 0};
    Vtrl::CPoint m_end1{0, 0};
    bool m_endsValid = false;
    Vtrl::CArray<Vtrl::CPoint> m_vertices;
    int32_t m_positiveSideColor = -1;
    int32_t m_negativeSideColor = -1;
};

// A new default curve from `a` to `b` (which must differ): points and vertices [a, b] with weight
// and gradients 0, length |ab|, ends a and b in that order.
Vtrl::CPtr<IImageCurve> CreateTwoPointImageCurve(Vtrl::CPoint a, Vtrl::CPoint b);

// The ends a weighted least-squares line gives `points` (at least two): for two points the points
// themselves, as stored; for more, the line v = g + b u (u along the axis on which the first and
// the last point differ more, weights weight / 256) taken at the first and the last point's u, in
// increasing order along the pair's own main axis. False when no such line exists (every weight 0,
// every u equal) or an end falls outside int32.
bool FitImageCurveEnds(const Vtrl::CArray<CImageCurvePoint>& points, Vtrl::CPoint& end0, Vtrl::CPoint& end1);

// Sorts the curves (none null) by point count, largest first, with the framework's quick sort
// (the order of equal counts is its fixed tie order).
void SortImageCurvesByPointCount(Vtrl::CObjectArray<IImageCurve>& curves);

} // namespace Image
