// Image::CSheetHypotesisNew ("Image.SheetHypothesisNewClass", Image/sheethypothesisnew.h): the plain
// value holder of one scored page quadrangle.
#pragma once

#include "Image/sheethypothesisnew.h"

namespace Image {

// Carries one page quadrangle between the code that finds it and the code that uses it: corners,
// score, geometry info and the four side curves. Nothing ties these together, so setting a curve
// does not move a corner and a changed corner does not alter the score. Whoever fills the object
// must keep them consistent.
class CSheetHypotesisNew final : public ISheetHypothesisNew {
public:
    Vtrl::CPoint GetTopLeftCorner() const override { return m_topLeft; }
    Vtrl::CPoint GetTopRightCorner() const override { return m_topRight; }
    Vtrl::CPoint GetBottomLeftCorner() const override { return m_bottomLeft; }
    Vtrl::CPoint GetBottomRightCorner() const override { return m_bottomRight; }
    void SetTopLeftCorner(const Vtrl::CPoint& point) override { m_topLeft = point; }
    void SetTopRightCorner(const Vtrl::CPoint& point) override { m_topRight = point; }
    void SetBottomLeftCorner(const Vtrl::CPoint& point) override { m_bottomLeft = point; }
    void SetBottomRightCorner(const Vtrl::CPoint& point) override { m_bottomRight = point; }
    double GetScore() const override { return m_score; }
    void SetScore(double score) override { m_score = score; }
    // Curves are passed as shared pointers, so a change made to the curve object is seen by every
    // holder of it.
    Vtrl::CPtr<IImageCurve> GetTopCurve() const override { return m_topCurve; }
    void SetTopCurve(const Vtrl::CPtr<IImageCurve>& curve) override { m_topCurve = curve; }
    Vtrl::CPtr<IImageCurve> GetBottomCurve() const override { return m_bottomCurve; }
    void SetBottomCurve(const Vtrl::CPtr<IImageCurve>& curve) override { m_bottomCurve = curve; }
    Vtrl::CPtr<IImageCurve> GetLeftCurve() const override { return m_leftCurve; }
    void SetLeftCurve(const Vtrl::CPtr<IImageCurve>& curve) override { m_leftCurve = curve; }
    Vtrl::CPtr<IImageCurve> GetRightCurve() const override { return m_rightCurve; }
    void SetRightCurve(const Vtrl::CPtr<IImageCurve>& curve) override { m_rightCurve = curve; }
    CSheetGeometryInfo GetInfo() const override { return m_info; }
    void SetInfo(const CSheetGeometryInfo& info) override { m_info = info; }

private:
    Vtrl::CPoint m_topLeft{0, 0};
    Vtrl::CPoint m_topRight{0, 0};
    Vtrl::CPoint m_bottomLeft{0, 0};
    Vtrl::CPoint m_bottomRight{0, 0};
    double m_score = 0;
    // The curves are null until set, and CSheetToPolygonConverter::Convert refuses a hypothesis
    // that lacks one of them. It builds its polygon from the curves alone and does not read the
    // stored corners.
    Vtrl::CPtr<IImageCurve> m_topCurve;
    Vtrl::CPtr<IImageCurve> m_bottomCurve;
    Vtrl::CPtr<IImageCurve> m_leftCurve;
    Vtrl::CPtr<IImageCurve> m_rightCurve;
    CSheetGeometryInfo m_info;
};

} // namespace Image
