// Image::CPassportHypotesis and Image::CPassportHypoteses: value holders, their archives and the
// order by score.
#include "passports/passporthypotheses.h"

#include <cmath>
#include <utility>

#include "Vtrl/errors.h"
#include "Vtrl/sort.h"

namespace Image {

namespace {

const Vtrl::CClassRegistration<CPassportHypotesis, IPassportHypotesis>
    g_hypothesisRegistration(PassportHypotesisClassName, Vtrl::CF_Archive);
const Vtrl::CClassRegistration<CPassportHypoteses, IPassportHypoteses> g_listRegistration(PassportHypotesesClassName,
                                                                                          Vtrl::CF_Archive);

// The fewest bytes a stored item takes: a null object, one small value.
constexpr int64_t MinStoredItemBytes = 1;

} // namespace

CPassportHypotesis::CPassportHypotesis()
    : m_firstPage(Vtrl::CreateObject<ISheetHypotesis>(SheetHypotesisClassName)),
      m_secondPage(Vtrl::CreateObject<ISheetHypotesis>(SheetHypotesisClassName))
{
}

void CPassportHypotesis::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.WriteSmallValue(m_foldDirection);
        archive.WriteSmallValue(m_orientation);
        archive.WriteObject(m_firstPage.Get());
        archive.WriteObject(m_secondPage.Get());
        archive << m_score;
        return;
    }
    // Read aside and take over at the end, so that a damaged archive leaves the hypothesis as it was.
    const int32_t foldDirection = archive.ReadSmallValue();
    const int32_t orientation = archive.ReadSmallValue();
    Vtrl::CPtr<ISheetHypotesis> firstPage;
    Vtrl::ReadObject(archive, firstPage);
    Vtrl::CPtr<ISheetHypotesis> secondPage;
    Vtrl::ReadObject(archive, secondPage);
    double score = 0;
    archive >> score;
    m_foldDirection = foldDirection;
    m_orientation = orientation;
    m_firstPage = std::move(firstPage);
    m_secondPage = std::move(secondPage);
    m_score = score;
}

Vtrl::CPtr<IPassportHypotesis> CPassportHypoteses::GetAt(int32_t index) const
{
    Vtrl::CheckInternal(index >= 0 && index < m_items.GetSize());
    return m_items[index];
}

void CPassportHypoteses::Serialize(Vtrl::CArchive& archive)
{
    if (archive.IsStoring()) {
        archive.WriteCount(m_items.GetSize());
        for (const Vtrl::CPtr<IPassportHypotesis>& item : m_items) {
            archive.WriteObject(item.Get());
        }
        return;
    }
    // The list is emptied first and filled in place: after damage it holds what was read before.
    m_items.DeleteAll();
    const int32_t count = archive.ReadCount(MinStoredItemBytes);
    if (archive.GetRemaining() < 0) {
        // The count could not be checked against the bytes: grow while reading.
        for (int32_t i = 0; i < count; ++i) {
            Vtrl::CPtr<IPassportHypotesis> item;
            Vtrl::ReadObject(archive, item);
            m_items.Add(std::move(item));
        }
        return;
    }
    m_items.SetSize(count);
    for (int32_t i = 0; i < count; ++i) {
        Vtrl::ReadObject(archive, m_items[i]);
    }
}

void SortPassportHypothesesByScore(Vtrl::CObjectArray<IPassportHypotesis>& hypotheses)
{
    for (const Vtrl::CPtr<IPassportHypotesis>& item : hypotheses) {
        Vtrl::CheckInternal(!item.IsNull());
    }
    // NaN ranks after every number and equal to another NaN, so the order stays strict and the
    // partition's scans stop inside the range.
    Vtrl::QuickSort(hypotheses.begin(), hypotheses.GetSize(),
                    [](const Vtrl::CPtr<IPassportHypotesis>& a, const Vtrl::CPtr<IPassportHypotesis>& b) {
                        const double sa = a->GetScore();
                        const double sb = b->GetScore();
                        return sa > sb || (std::isnan(sb) && !std::isnan(sa));
                    });
}

} // namespace Image
