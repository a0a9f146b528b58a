// Image::CRegionImpl: the counted region object "Image.Region" over one Rgn::CRegion.
//
// The object adds nothing to the region algebra but the interface: every operation forwards to
// the member region (rle/region.h) or to the connectivity and polygon code built on it. Region
// arguments are cast to CRegionImpl once, where they enter; another implementation of
// Image::IRegion is the internal error. Operations that build a new pixel set from input build it
// in a temporary region and move it in only when building succeeded.
#pragma once

#include <cstdint>
#include <utility>

#include "Image/region.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"
#include "Vtrl/object.h"
#include "rle/region.h"

namespace Image {

class CRegionImpl : public IRegion {
public:
    // The empty region; the factory of "Image.Region".
    CRegionImpl() = default;
    // The region of `count` run-length lines (see IRegion::SetFromRleLines).
    CRegionImpl(const CRleStroke* lines, int32_t count, Vtrl::CPoint origin);
    // A copy of another region object, which must be a CRegionImpl (internal error otherwise).
    explicit CRegionImpl(const IRegion& other);
    CRegionImpl(const CRegionImpl& other) : IObject(other), IRegion(other), m_region(other.m_region) {}
    // The object of a region value.
    explicit CRegionImpl(const Rgn::CRegion& region) : m_region(region) {}
    explicit CRegionImpl(Rgn::CRegion&& region) noexcept : m_region(std::move(region)) {}
    CRegionImpl& operator=(const CRegionImpl&) = delete;
    ~CRegionImpl() override = default;

    // The member region of a region argument; another implementation of IRegion is the internal
    // error, reported at `where`.
    static const Rgn::CRegion& RegionOf(const IRegion& region,
                                        Vtrl::CSourceLocation where = Vtrl::CSourceLocation::current());

    const Rgn::CRegion& GetRegion() const { return m_region; }
    Rgn::CRegion& GetRegion() { return m_region; }

    // The rectangle list of the region (see region.h for the form and its checks).
    void Serialize(Vtrl::CArchive& archive) override;

    void Assign(const IRegion& other) override;
    void SetFromRleLines(const CRleStroke* lines, int32_t count, Vtrl::CPoint origin) override;
    void SetFromBitSetRows(const Vtrl::CArray<Vtrl::CDynamicBitSet>& rows, Vtrl::CPoint origin) override;
    void SetRects(const Vtrl::CArray<Vtrl::CRect>& rects) override;
    void SetRect(const Vtrl::CRect& rect) override;
    void SetPolygonOutline(const Vtrl::CPoint* vertices, int32_t count) override;
    void SetPolygon(const Vtrl::CPoint* vertices, int32_t count) override;
    Vtrl::CPtr<IRegion> Duplicate() const override;
    bool IsEqual(const IRegion& other) const override;
    void GetRects(Vtrl::CArray<Vtrl::CRect>& out) const override;
    void GetBandBoundingRects(Vtrl::CArray<Vtrl::CRect>& out) const override;
    void GetConnectedBandRects(Vtrl::CArray<Vtrl::CRect>& out) const override;
    bool IsConnectedBandChain() const override;
    void FillBandGaps() override;
    void ConnectBands() override;
    void JoinDiagonalBands() override;
    void IntersectRect(const Vtrl::CRect& rect) override;
    void Intersect(const IRegion& other) override;
    void AddRect(const Vtrl::CRect& rect) override;
    void Add(const IRegion& other) override;
    void XorRect(const Vtrl::CRect& rect) override;
    void Xor(const IRegion& other) override;
    void SubtractRect(const Vtrl::CRect& rect) override;
    void Subtract(const IRegion& other) override;
    void ScaleBy2() override;
    void ScaleByHalf() override;
    void HalveOuter() override;
    void HalveInner() override;
    void Scale(const Vtrl::rational& xFactor, const Vtrl::rational& yFactor) override;
    void Offset(int32_t dx, int32_t dy) override;
    void Inflate(int32_t dx, int32_t dy) override;
    void InflateX(int32_t dx) override;
    void InflateY(int32_t dy) override;
    bool IsEmpty() const override;
    bool IsRectangle() const override;
    Vtrl::CRect GetBoundingRect() const override;
    void GetConvexHull(Vtrl::CArray<Vtrl::CPoint>& out) const override;
    int32_t GetArea() const override;
    bool IntersectsRect(const Vtrl::CRect& rect) const override;
    bool IntersectsRegion(const IRegion& other) const override;
    bool ContainsRegion(const IRegion& other) const override;
    bool ContainsRect(const Vtrl::CRect& rect) const override;
    bool PtInRegion(Vtrl::CPoint point) const override;
    int32_t GetAreaInRect(const Vtrl::CRect& rect) const override;
    int32_t GetIntersectionArea(const IRegion& other) const override;
    const CRleStroke* GetRleLine(int32_t y) const override;
    void Transpose() override;
    void GetConnectedComponents(Vtrl::CObjectArray<IRegion>& out) const override;
    void GetHoles(Vtrl::CObjectArray<IRegion>& out) const override;
    void FillHoles() override;

private:
    // This becomes this OP the rectangle's region.
    void CombineRect(const Vtrl::CRect& rect, Rgn::TCombine operation);
    // Replaces the pixel set by the union of the rectangles.
    void SetRectsFrom(const Vtrl::CArray<Vtrl::CRect>& rects);

    Rgn::CRegion m_region;
};

} // namespace Image
