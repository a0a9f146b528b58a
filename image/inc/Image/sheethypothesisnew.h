// Image::ISheetHypothesisNew ("Image.SheetHypothesisNewClass"): one candidate page quadrangle of
// the sheet-crop search, with its score, the side curves it was built from and its measured
// geometry.
//
// Corners follow image coordinates (x to the right, y downwards) and are named top-left, top-right,
// bottom-left, bottom-right; the left side joins top-left and bottom-left, the right side top-right
// and bottom-right, the top side top-left and top-right, the bottom side bottom-left and
// bottom-right. A hypothesis is a plain value holder: nothing checks that its corners, curves and
// measurements agree. It has no archive form (writing it is the internal error).
//
// The operations are virtual in the order given, which is fixed.
#pragma once

#include "Image/imagecurve.h"
#include "Vtrl/geometry.h"
#include "Vtrl/object.h"

namespace Image {

inline constexpr const char16_t* SheetHypothesisNewClassName = u"Image.SheetHypothesisNewClass";

// The geometry measured on one quadrangle, as the sheet-crop scorers compute it. Width and height
// are those of the image the corners belong to.
struct CSheetGeometryInfo {
    // Interior angles at the four corners, degrees.
    double TopLeftAngle = 0;
    double TopRightAngle = 0;
    double BottomLeftAngle = 0;
    double BottomRightAngle = 0;
    // Side lengths over the image height (left, right) or width (top, bottom).
    double LeftSideRatio = 0;
    double RightSideRatio = 0;
    double TopSideRatio = 0;
    double BottomSideRatio = 0;
    // The quadrangle's area over width x height.
    double AreaRatio = 0;
    // Width over height of the rectangle the quadrangle shows under perspective; measured only
    // when the scorer's aspect test is on, 0 otherwise.
    double AspectRatioEstimate = 0;
    friend constexpr bool operator==(const CSheetGeometryInfo&, const CSheetGeometryInfo&) = default;
};

// A new hypothesis (the registered factory) has every corner (0, 0), score 0, no curves and a zero
// geometry record.
class VTRL_API ISheetHypothesisNew : public virtual Vtrl::IObject {
public:
    virtual Vtrl::CPoint GetTopLeftCorner() const = 0;
    virtual Vtrl::CPoint GetTopRightCorner() const = 0;
    virtual Vtrl::CPoint GetBottomLeftCorner() const = 0;
    virtual Vtrl::CPoint GetBottomRightCorner() const = 0;
    virtual void SetTopLeftCorner(const Vtrl::CPoint& point) = 0;
    virtual void SetTopRightCorner(const Vtrl::CPoint& point) = 0;
    virtual void SetBottomLeftCorner(const Vtrl::CPoint& point) = 0;
    virtual void SetBottomRightCorner(const Vtrl::CPoint& point) = 0;
    // The owner's score; larger is better.
    virtual double GetScore() const = 0;
    virtual void SetScore(double score) = 0;
    // The side curves: a getter returns a new reference or null; a setter takes a curve or null,
    // holds a reference to it and releases the one it replaces.
    virtual Vtrl::CPtr<IImageCurve> GetTopCurve() const = 0;
    virtual void SetTopCurve(const Vtrl::CPtr<IImageCurve>& curve) = 0;
    virtual Vtrl::CPtr<IImageCurve> GetBottomCurve() const = 0;
    virtual void SetBottomCurve(const Vtrl::CPtr<IImageCurve>& curve) = 0;
    virtual Vtrl::CPtr<IImageCurve> GetLeftCurve() const = 0;
    virtual void SetLeftCurve(const Vtrl::CPtr<IImageCurve>& curve) = 0;
    virtual Vtrl::CPtr<IImageCurve> GetRightCurve() const = 0;
    virtual void SetRightCurve(const Vtrl::CPtr<IImageCurve>& curve) = 0;
    // A copy of the geometry record, and storing one.
    virtual CSheetGeometryInfo GetInfo() const = 0;
    virtual void SetInfo(const CSheetGeometryInfo& info) = 0;
};

} // namespace Image
