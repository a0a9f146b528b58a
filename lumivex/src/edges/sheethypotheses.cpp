// Image::CSheetHypotesis and Image::CSheetHypoteses: value holders and their archives.
#include "edges/sheethypotheses.h"

#include <utility>

#include "Vtrl/errors.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CSheetHypotesis, ISheetHypotesis> g_hypothesisRegistration(SheetHypotesisClassName,
                                                                                          Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CSheetHypoteses, ISheetHypoteses> g_listRegistration(SheetHypotesesClassName,
                                                                                    Vtrl::CF_Archive);

// The fewest bytes a stored hypothesis takes: the object marker, an empty class name and the
// hypothesis itself (every real class name is longer, so the bound never refuses a sound count).
constexpr int64_t MinStoredHypothesisBytes = 1 + 1 + CSheetHypotesis::ArchiveBytes;

} // namespace

void CSheetHypotesis::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive << m_topLeft.x << m_topLeft.y << m_topRight.x << m_topRight.y << m_bottomLeft.x << m_bottomLeft.y
                << m_bottomRight.x << m_bottomRight.y << m_score;
        return;
    }
    Vtrl::CPoint corners[4];
    for (Vtrl::CPoint& corner : corners) {
        archive >> corner.x >> corner.y;
    }
    double score = 0;
    archive >> score;
    m_topLeft = corners[0];
    m_topRight = corners[1];
    m_bottomLeft = corners[2];
    m_bottomRight = corners[3];
    m_score = score;
}

Vtrl::CPtr<ISheetHypotesis> CSheetHypoteses::GetAt(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_items.GetSize());
    return m_items[index];
}

void CSheetHypoteses::Add(const Vtrl::CPtr<ISheetHypotesis>& hypothesis)
{
    Vtrl::CheckInternal(!hypothesis.IsNull());
    m_items.Add(hypothesis);
}

void CSheetHypoteses::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.WriteCount(m_items.GetSize());
        for (const Vtrl::CPtr<ISheetHypotesis>& item : m_items) {
            archive.WriteObject(item.Get());
        }
        return;
    }
    // Read aside and take over at the end, so that a damaged archive leaves the list as it was.
    const int32_t count = archive.ReadCount(MinStoredHypothesisBytes);
    Vtrl::CObjectArray<ISheetHypotesis> items;
    if (archive.GetRemaining() >= 0) {
        items.SetBufferSize(count);
    }
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::CPtr<ISheetHypotesis> item = archive.ReadObjectAs<ISheetHypotesis>();
        if (item.IsNull()) {
            // A list never holds a null hypothesis.
            archive.RaiseError(Vtrl::ERR_BAD_ARCHIVE);
        }
        items.Add(std::move(item));
    }
    m_items = std::move(items);
}

} // namespace Image
