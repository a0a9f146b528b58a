// Image::CSheetHypotesis and Image::CSheetHypoteses (Image/sheethypotheses.h): the value holders of
// found sheets and their archives.
#pragma once

#include "Image/sheethypotheses.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"

namespace Image {

// Holds found sheets as plain values: a hypothesis keeps four corners, a score, a tag and geometry
// info, and a list keeps hypotheses in the order they were added. Setters store what they are
// given without checking that the corners form a quadrangle. Only the corners and the score go
// through the archive; after loading, the tag and the info are what they were before.
class CSheetHypotesis final : public ISheetHypotesis {
public:
    // The bytes of one stored hypothesis: four corners of two int32 and a double.
    static constexpr int64_t ArchiveBytes = 4 * 2 * 4 + 8;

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
    int32_t GetTag() const override { return m_tag; }
    void SetTag(int32_t tag) override { m_tag = tag; }
    CSheetGeometryInfo GetInfo() const override { return m_info; }
    void SetInfo(const CSheetGeometryInfo& info) override { m_info = info; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CPoint m_topLeft{0, 0};
    Vtrl::CPoint m_topRight{0, 0};
    Vtrl::CPoint m_bottomLeft{0, 0};
    Vtrl::CPoint m_bottomRight{0, 0};
    double m_score = 0;
    int32_t m_tag = 0;
    CSheetGeometryInfo m_info;
};

// The list shares its hypotheses with the callers: changing one obtained from GetAt changes the
// one in the list. Add refuses null, so users of GetAt need no null test.
class CSheetHypoteses final : public ISheetHypoteses {
public:
    int32_t GetCount() const override { return m_items.GetSize(); }
    Vtrl::CPtr<ISheetHypotesis> GetAt(int32_t index) const override;
    void Add(const Vtrl::CPtr<ISheetHypotesis>& hypothesis) override;
    void Clear() override { m_items.DeleteAll(); }

    // Loading replaces the whole list instead of appending to it.
    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CObjectArray<ISheetHypotesis> m_items;
};

} // namespace Image
