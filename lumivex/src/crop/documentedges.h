// The document-edge records (Image/documentedges.h).
//
// Archive of the parameters, version 0: the mode as one boolean byte, then parameters 1, 2, 4 and 5
// (int32 each). Parameter 3 is not stored; loading keeps the object's own. A mode byte other than 0
// or 1 is ERR_BAD_ARCHIVE; storing a mode other than 0 or 1 (SetMode keeps any value) is the
// internal error.
//
// Archive of the result, version 0: the corners (int32 count, then x and y as int32 each), the side
// flags (int32 count, then one boolean byte each), the extra value as a small value, the points
// (int32 count, then x and y) and the rectangle (left, top, right, bottom, int32 each). Counts
// other than 4 for corners and flags, a negative count, or more points than bytes remain, are
// ERR_BAD_ARCHIVE with the archive's name. Both loads change nothing when they fail.
#pragma once

#include <array>
#include <cstdint>

#include "Image/documentedges.h"
#include "Vtrl/archive.h"

namespace Image {

class CDetectDocumentEdgesParams final : public IDetectDocumentEdgesParams {
public:
    int32_t GetMode() const override { return m_mode; }
    int32_t GetParameter1() const override { return m_parameters[0]; }
    int32_t GetParameter2() const override { return m_parameters[1]; }
    int32_t GetParameter3() const override { return m_parameters[2]; }
    int32_t GetParameter4() const override { return m_parameters[3]; }
    int32_t GetParameter5() const override { return m_parameters[4]; }
    void SetMode(int32_t mode) override { m_mode = mode; }
    void SetParameter1(int32_t value) override { m_parameters[0] = value; }
    void SetParameter2(int32_t value) override { m_parameters[1] = value; }
    void SetParameter3(int32_t value) override { m_parameters[2] = value; }
    void SetParameter4(int32_t value) override { m_parameters[3] = value; }
    void SetParameter5(int32_t value) override { m_parameters[4] = value; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_mode = 1;
    std::array<int32_t, 5> m_parameters{30, 30, 300, 40, 50};
};

class CDetectDocumentEdgesParamsCreator final : public IDetectDocumentEdgesParamsCreator {
public:
    Vtrl::CPtr<IDetectDocumentEdgesParams> Create(int32_t mode, int32_t level) override;
    Vtrl::CPtr<IDetectDocumentEdgesParams> CreateDefault() override;
};

class CDetectDocumentEdgesResult final : public IDetectDocumentEdgesResult {
public:
    static constexpr int32_t Sides = 4;

    bool AreAllSidesDefault() const override;
    bool IsSideDefault(int32_t index) const override;
    const Vtrl::CPoint& GetCorner(int32_t index) const override;
    const Vtrl::CRect& GetRect() const override { return m_rect; }
    void SetSideDefault(int32_t index, bool isDefault) override;
    void SetCorner(int32_t index, Vtrl::CPoint point) override;
    void SetRect(const Vtrl::CRect& rect) override { m_rect = rect; }
    int32_t GetExtraValue() const override { return m_extraValue; }
    const Vtrl::CArray<Vtrl::CPoint>& GetPoints() const override { return m_points; }
    void SetExtraValue(int32_t value) override { m_extraValue = value; }
    void SetPoints(const Vtrl::CArray<Vtrl::CPoint>& points) override;

    void Serialize(Vtrl::CArchive& archive) override;

private:
    std::array<Vtrl::CPoint, Sides> m_corners{};
    std::array<bool, Sides> m_sideDefault{};
    Vtrl::CRect m_rect;
    int32_t m_extraValue = 4;
    Vtrl::CArray<Vtrl::CPoint> m_points;
};

} // namespace Image
