// Image::CPassportHypotesis and Image::CPassportHypoteses (Image/passporthypotheses.h): the value
// holders of found passport spreads, their archives, and the order of a list of them by score.
#pragma once

#include "Image/passporthypotheses.h"
#include "Vtrl/archive.h"
#include "Vtrl/array.h"

namespace Image {

class CPassportHypotesis final : public IPassportHypotesis {
public:
    // Fold direction 1, two new pages made by name, score 0, orientation 0.
    CPassportHypotesis();

    int32_t GetFoldDirection() const override { return m_foldDirection; }
    void SetFoldDirection(int32_t direction) override { m_foldDirection = direction; }
    Vtrl::CPtr<ISheetHypotesis> GetFirstPage() const override { return m_firstPage; }
    void SetFirstPage(const Vtrl::CPtr<ISheetHypotesis>& page) override { m_firstPage = page; }
    Vtrl::CPtr<ISheetHypotesis> GetSecondPage() const override { return m_secondPage; }
    void SetSecondPage(const Vtrl::CPtr<ISheetHypotesis>& page) override { m_secondPage = page; }
    double GetScore() const override { return m_score; }
    void SetScore(double score) override { m_score = score; }
    int32_t GetOrientation() const override { return m_orientation; }
    void SetOrientation(int32_t orientation) override { m_orientation = orientation; }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    int32_t m_foldDirection = PFD_Vertical;
    Vtrl::CPtr<ISheetHypotesis> m_firstPage;
    Vtrl::CPtr<ISheetHypotesis> m_secondPage;
    double m_score = 0;
    int32_t m_orientation = 0;
};

class CPassportHypoteses final : public IPassportHypoteses {
public:
    int32_t GetCount() const override { return m_items.GetSize(); }
    Vtrl::CPtr<IPassportHypotesis> GetAt(int32_t index) const override;
    void Add(const Vtrl::CPtr<IPassportHypotesis>& hypothesis) override { m_items.Add(hypothesis); }

    void Serialize(Vtrl::CArchive& archive) override;

private:
    Vtrl::CObjectArray<IPassportHypotesis> m_items;
};

// Sorts `hypotheses` by score, largest first, NaN scores after every number; the order of equal
// scores is the framework quick sort's. A null item is the internal error, raised before anything
// moves.
void SortPassportHypothesesByScore(Vtrl::CObjectArray<IPassportHypotesis>& hypotheses);

} // namespace Image
